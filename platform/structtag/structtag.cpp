#include "platform/structtag/structtag.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>

namespace tarnwick::structtag {

namespace {

constexpr int kTagsExtension = 847939;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Unquotes the body of a double-quoted literal (without its quotes).
std::optional<std::string> Unquote(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    char e = s[i];
    switch (e) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case '\'': out.push_back('\''); break;
      case 'x':
      case 'u':
      case 'U': {
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        uint32_t v = 0;
        for (size_t k = 1; k <= n; ++k) {
          if (i + k >= s.size()) return std::nullopt;
          int d = HexDigit(s[i + k]);
          if (d < 0) return std::nullopt;
          v = v * 16 + static_cast<uint32_t>(d);
        }
        i += n;
        if (e == 'x') {
          out.push_back(static_cast<char>(v));
        } else {
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
          AppendUtf8(out, v);
        }
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          if (i + 2 >= s.size()) return std::nullopt;
          uint32_t v = 0;
          for (size_t k = 0; k < 3; ++k) {
            char d = s[i + k];
            if (d < '0' || d > '7') return std::nullopt;
            v = v * 8 + static_cast<uint32_t>(d - '0');
          }
          if (v > 255) return std::nullopt;
          out.push_back(static_cast<char>(v));
          i += 2;
          break;
        }
        return std::nullopt;
    }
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
    if (i == start || i + 1 >= tag.size() || tag[i] != ':' || tag[i + 1] != '"') return std::nullopt;
    std::string_view name = tag.substr(start, i - start);
    i += 2;
    size_t vstart = i;
    while (i < tag.size() && tag[i] != '"') {
      if (tag[i] == '\\') ++i;
      ++i;
    }
    if (i >= tag.size()) return std::nullopt;
    std::string_view quoted = tag.substr(vstart, i - vstart);
    ++i;
    if (name == key) return Unquote(quoted);
  }
  return std::nullopt;
}

std::string FieldTags(const google::protobuf::FieldDescriptor* field) {
  if (field == nullptr) return {};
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
