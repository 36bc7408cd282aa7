#include "pkg/api/v1/read_json.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::api::v1 {

namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

// A JSON value that keeps every member of an object, repeated keys
// included, which the protobuf reader would silently merge.
struct Node {
  // Not a std::pair: clang cannot check a pair's constructors while Node is
  // still incomplete.
  struct Member;
  enum Kind { kNull, kScalar, kObject, kArray } kind = kScalar;
  std::vector<Member> members;
  std::vector<Node> elements;
};
struct Node::Member {
  std::string first;
  Node second;
};

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root;

  bool null() override { return Add(Node::kNull); }
  bool boolean(bool) override { return Add(Node::kScalar); }
  bool number_integer(number_integer_t) override { return Add(Node::kScalar); }
  bool number_unsigned(number_unsigned_t) override { return Add(Node::kScalar); }
  bool number_float(number_float_t, const string_t&) override { return Add(Node::kScalar); }
  bool string(string_t&) override { return Add(Node::kScalar); }
  bool binary(binary_t&) override { return Add(Node::kScalar); }
  bool start_object(std::size_t) override { return Open(Node::kObject); }
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Node::kArray); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

  std::string error;

 private:
  Node* Place() {
    if (stack_.empty()) return &root;
    Node* top = stack_.back();
    if (top->kind == Node::kObject) {
      top->members.push_back({key_, Node{}});
      return &top->members.back().second;
    }
    top->elements.emplace_back();
    return &top->elements.back();
  }
  bool Add(Node::Kind k) {
    Place()->kind = k;
    return true;
  }
  bool Open(Node::Kind k) {
    Node* n = Place();
    n->kind = k;
    stack_.push_back(n);
    return true;
  }
  bool Close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Node*> stack_;
  std::string key_;
};

bool IsWrapper(const pb::Descriptor* d) {
  static const std::set<std::string> wrappers = {
      "google.protobuf.DoubleValue", "google.protobuf.FloatValue", "google.protobuf.Int64Value",
      "google.protobuf.UInt64Value", "google.protobuf.Int32Value", "google.protobuf.UInt32Value",
      "google.protobuf.BoolValue",   "google.protobuf.StringValue", "google.protobuf.BytesValue",
  };
  return wrappers.count(d->full_name()) > 0;
}

const FD* FieldByKey(const pb::Descriptor* d, const std::string& key) {
  for (int i = 0; i < d->field_count(); ++i) {
    const FD* f = d->field(i);
    if (f->name() == key || f->json_name() == key) return f;
  }
  return nullptr;
}

// What the protobuf reader lets through and the canonical form refuses.
Error Check(const Node& n, const pb::Descriptor* d, const std::string& path);

Error CheckValue(const Node& v, const FD* f, const std::string& path) {
  if (f->cpp_type() != FD::CPPTYPE_MESSAGE) return {};
  const pb::Descriptor* d = f->message_type();
  if (IsWrapper(d)) {
    if (v.kind == Node::kObject || v.kind == Node::kArray) return Error(path + ": a wrapper takes a bare value");
    return {};
  }
  if (v.kind == Node::kObject && d->file()->package() != "google.protobuf") return Check(v, d, path);
  return {};
}

Error Check(const Node& n, const pb::Descriptor* d, const std::string& path) {
  std::set<const FD*> seen;
  for (const auto& [key, v] : n.members) {
    const FD* f = FieldByKey(d, key);
    if (f == nullptr) continue;  // the protobuf reader names it
    std::string here = path.empty() ? key : path + "." + key;
    if (!seen.insert(f).second) return Error(here + ": field " + f->name() + " given twice");
    if (v.kind == Node::kNull) continue;
    if (f->is_map()) {
      if (v.kind != Node::kObject) continue;
      for (const auto& [k, e] : v.members) {
        if (auto err = CheckValue(e, f->message_type()->map_value(), here + "[" + k + "]"); err) return err;
      }
    } else if (f->is_repeated()) {
      if (v.kind != Node::kArray) continue;
      for (size_t i = 0; i < v.elements.size(); ++i) {
        std::string at = here + "[" + std::to_string(i) + "]";
        if (v.elements[i].kind == Node::kNull) return Error(at + ": null element in a list");
        if (auto err = CheckValue(v.elements[i], f, at); err) return err;
      }
    } else if (auto err = CheckValue(v, f, here); err) {
      return err;
    }
  }
  return {};
}

}  // namespace

Error ReadMessageJSON(std::string_view text, pb::Message* m) {
  m->Clear();
  TreeBuilder tree;
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &tree)) return Error(tree.error);
  if (tree.root.kind == Node::kObject) {
    if (auto err = Check(tree.root, m->GetDescriptor(), ""); err) return err;
  }
  pb::util::JsonParseOptions opts;
  auto status = pb::util::JsonStringToMessage(pb::StringPiece(text.data(), text.size()), m, opts);
  if (!status.ok()) return Error(std::string(status.message()));
  return {};
}

}  // namespace tarnwick::api::v1
