/*
 * Small checks on texts, paths and expression values; they keep no state, though IsFile asks the
 * file system.
 */
#include "quilvane/helper/helper.h"

#include <arpa/inet.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tarnwick::quilvane::helper {

bool IsIP(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string s(text);
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

bool IsFile(std::string_view path) {
  if (path.empty()) return false;
  // With an error code, a failed lookup gives false instead of an exception.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(path), ec) && !ec;
}

bool IsAbsPath(std::string_view text) { return !text.empty() && text[0] == '/'; }

Result<expr::Value> Deref(const expr::Value& value) {
  if (value.IsNil()) return Error("cannot dereference nil");
  return value;
}

expr::Value MapKey(const expr::Value& value) {
  std::vector<expr::Value> keys;
  if (value.kind() == expr::Kind::kMap) {
    for (const auto& [k, v] : value.AsMap().entries) {
      // One key that is no text empties the whole result, even after others were collected.
      if (k.kind() != expr::Kind::kText) return expr::Value::List({});
      keys.push_back(k);
    }
  }
  return expr::Value::List(std::move(keys));
}

}  // namespace tarnwick::quilvane::helper
