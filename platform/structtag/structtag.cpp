/*
 * Reads values out of struct-tag text and fetches that text from a protobuf field's options.
 * Lookup walks the key:"value" pairs from left to right and passes only the matching value to
 * Unquote. FieldTags supplies the text through reflection, so it needs no generated accessor for
 * the extension.
 */
#include "platform/structtag/structtag.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>

#include "platform/utf8/utf8.h"

namespace tarnwick::structtag {

namespace {

constexpr int kTagsExtension = 847939;

// Unquotes the body of a double-quoted literal (without its quotes).
std::optional<std::string> Unquote(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\\') {
      out.push_back(s[i++]);
      continue;
    }
    // Unescape has to move i past the escape, since nothing else on this path does.
    if (!utf8::Unescape(s, i, out)) return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<std::string> Lookup(std::string_view tag, std::string_view key) {
  size_t i = 0;
  while (i < tag.size()) {
    while (i < tag.size() && tag[i] == ' ') ++i;
    if (i >= tag.size()) break;
    // The name runs up to the colon; control characters, blanks and quotes
    // end a malformed tag.
    size_t start = i;
    while (i < tag.size() && tag[i] > ' ' && tag[i] != ':' && tag[i] != '"' && tag[i] != 0x7f) ++i;
    // Needs a nonempty name followed directly by :" and so rejects b:2, where no quote opens the
    // value.
    if (i == start || i + 1 >= tag.size() || tag[i] != ':' || tag[i + 1] != '"') return std::nullopt;
    std::string_view name = tag.substr(start, i - start);
    i += 2;
    size_t vstart = i;
    while (i < tag.size() && tag[i] != '"') {
      // Steps over the escaped character, so \" does not end the value. A trailing backslash can
      // push i past the end, which the >= test below catches.
      if (tag[i] == '\\') ++i;
      ++i;
    }
    if (i >= tag.size()) return std::nullopt;
    std::string_view quoted = tag.substr(vstart, i - vstart);
    ++i;
    // The first of several equal keys wins, and a bad escape in another key's value does no harm
    // because that value is never unquoted.
    if (name == key) return Unquote(quoted);
  }
  return std::nullopt;
}

std::string FieldTags(const google::protobuf::FieldDescriptor* field) {
  if (field == nullptr) return {};
  // Looked up once per process; a null result is kept as well.
  static const google::protobuf::FieldDescriptor* ext =
      google::protobuf::DescriptorPool::generated_pool()->FindExtensionByNumber(
          google::protobuf::FieldOptions::descriptor(), kTagsExtension);
  if (ext == nullptr || ext->type() != google::protobuf::FieldDescriptor::TYPE_STRING) return {};
  const google::protobuf::FieldOptions& opts = field->options();
  const google::protobuf::Reflection* r = opts.GetReflection();
  if (!r->HasField(opts, ext)) return {};
  return r->GetString(opts, ext);
}

}  // namespace tarnwick::structtag
