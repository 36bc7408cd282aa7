/*
 * Keeps string settings in one mutex-guarded map shared by the whole process; Init fills it
 * through SetDefault, and Get and All hand out copies made under the lock.
 */
#include "pkg/config/config.h"

#include <mutex>

namespace tarnwick::config {

namespace {

struct Store {
  std::mutex mu;
  // The transparent comparator lets Get look up a string_view without building a std::string.
  std::map<std::string, std::string, std::less<>> values;
};

Store& TheStore() {
  static Store s;
  return s;
}

}  // namespace

void SetDefault(std::string_view key, std::string_view value) {
  Store& s = TheStore();
  std::lock_guard lock(s.mu);
  s.values.insert_or_assign(std::string(key), std::string(value));
}

std::optional<std::string> Get(std::string_view key) {
  Store& s = TheStore();
  std::lock_guard lock(s.mu);
  auto it = s.values.find(key);
  if (it == s.values.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> All() {
  Store& s = TheStore();
  std::lock_guard lock(s.mu);
  // The two map types differ in their comparator, so the entries are copied as a range.
  return {s.values.begin(), s.values.end()};
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The second grpc pair is the one that stays.
    SetDefault("grpc.host", "0.0.0.0");
    SetDefault("grpc.port", "7331");
    SetDefault("http.host", "0.0.0.0");
    SetDefault("http.port", "7332");
    SetDefault("grpc.host", "0.0.0.0");
    SetDefault("grpc.port", "7333");
  });
}

}  // namespace tarnwick::config
