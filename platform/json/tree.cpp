/*
 * Builds an nlohmann tree from the events of the strict reader. ReadTree runs Read with a
 * TreeBuilder, whose callbacks put each value straight into its final place. Opening a container
 * pushes a pointer to it and closing it pops that pointer, so the top of the stack is where the
 * next value belongs.
 */
#include "platform/json/tree.h"

#include <utility>
#include <vector>

namespace tarnwick::json {

namespace {

class TreeBuilder : public Events {
 public:
  explicit TreeBuilder(nlohmann::json* root) : root_(root) {}

  bool BeginObject() override {
    open_.push_back(Place(nlohmann::json::object()));
    return true;
  }
  bool BeginArray() override {
    open_.push_back(Place(nlohmann::json::array()));
    return true;
  }
  bool EndObject() override { return End(); }
  bool EndArray() override { return End(); }
  bool Key(std::string_view k) override {
    key_.assign(k);
    return true;
  }
  bool String(std::string_view s) override {
    Place(std::string(s));
    return true;
  }
  bool Number(std::string_view n) override {
    // The sign picks the integer type to try. 18446744073709551615 fits uint64 and stays whole,
    // while 1.5 or 1e400 fits neither and falls through to the double.
    if (n[0] == '-') {
      if (auto i = ToInt64(n)) return Put(*i);
    } else if (auto u = ToUint64(n)) {
      return Put(*u);
    }
    return Put(ToDouble(n));
  }
  bool Bool(bool b) override { return Put(b); }
  bool Null() override { return Put(nullptr); }

 private:
  template <typename T>
  bool Put(T v) {
    Place(nlohmann::json(v));
    return true;
  }

  bool End() {
    open_.pop_back();
    return true;
  }

  // Where a new value goes; the container it is put in does not grow while
  // a value inside it is open, so the pointers kept stay valid.
  nlohmann::json* Place(nlohmann::json v) {
    if (open_.empty()) {
      *root_ = std::move(v);
      return root_;
    }
    nlohmann::json* top = open_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    // operator[] adds a missing member or finds the existing one, so assigning to it makes the
    // last value win.
    nlohmann::json& slot = (*top)[key_];
    slot = std::move(v);
    return &slot;
  }

  nlohmann::json* root_;
  std::vector<nlohmann::json*> open_;
  // One key is enough: a nested container is placed under it before its own keys overwrite it.
  std::string key_;
};

}  // namespace

ReadResult ReadTree(std::string_view text, nlohmann::json* out, const ReadOptions& options) {
  nlohmann::json root;
  TreeBuilder builder(&root);
  ReadResult r = Read(text, &builder, options);
  if (!r.error) *out = std::move(root);
  return r;
}

}  // namespace tarnwick::json
