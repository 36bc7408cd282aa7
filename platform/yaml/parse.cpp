#include "platform/yaml/parse.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <cstring>
#include <istream>
#include <streambuf>
#include <algorithm>
#include <unordered_map>

namespace tarnwick::yaml {

const Error& ErrEOF() {
  static const Error e = Error::Sentinel("EOF");
  return e;
}

std::string Node::ShortTag() const {
  switch (tag) {
    case Tag::kNull: return "!!null";
    case Tag::kBool: return "!!bool";
    case Tag::kInt: return "!!int";
    case Tag::kFloat: return "!!float";
    case Tag::kStr: return "!!str";
    case Tag::kBinary: return "!!binary";
    case Tag::kSeq: return "!!seq";
    case Tag::kMap: return "!!map";
    case Tag::kOther: break;
  }
  return std::string(other_tag);
}

void* Document::Allocate(size_t bytes, size_t align) {
  size_t pad = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
  if (next_ == nullptr || pad + bytes > left_) {
    constexpr size_t kBlock = 64 * 1024;
    size_t size = bytes + align > kBlock ? bytes + align : kBlock;
    blocks_.push_back(std::make_unique<char[]>(size));
    next_ = blocks_.back().get();
    left_ = size;
    pad = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
  }
  char* p = next_ + pad;
  next_ = p + bytes;
  left_ -= pad + bytes;
  return p;
}

std::string_view Document::Store(std::string_view text) {
  if (text.empty()) return {};
  char* p = static_cast<char*>(Allocate(text.size(), 1));
  std::memcpy(p, text.data(), text.size());
  return {p, text.size()};
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool AllOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool IsFloat(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s == ".inf" || s == ".Inf" || s == ".INF") return true;
  size_t i = 0;
  size_t intDigits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++intDigits;
  size_t fracDigits = 0;
  bool dot = false;
  if (i < s.size() && s[i] == '.') {
    dot = true;
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++fracDigits;
  }
  // [0-9]+(\.[0-9]*)? or \.[0-9]+
  if (intDigits == 0 && (!dot || fracDigits == 0)) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

// A read-only stream over text that is not copied.
class MemBuf : public std::streambuf {
 public:
  MemBuf(const char* begin, const char* end) {
    char* b = const_cast<char*>(begin);
    setg(b, b, const_cast<char*>(end));
  }
};

// Refuses what the parser should never see: bytes that are not UTF-8 and
// characters YAML does not allow in a text.
Error CheckText(std::string_view text) {
  int line = 1;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      if (c == '\n') {
        ++line;
      } else if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7f) {
        return Error("yaml: line " + std::to_string(line) + ": control characters are not allowed");
      }
      ++p;
      continue;
    }
    int n = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return Error("yaml: line " + std::to_string(line) + ": invalid UTF-8");
    }
    if (end - p <= n) return Error("yaml: line " + std::to_string(line) + ": invalid UTF-8");
    for (int k = 1; k <= n; ++k) {
      if ((p[k] & 0xC0) != 0x80) return Error("yaml: line " + std::to_string(line) + ": invalid UTF-8");
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return Error("yaml: line " + std::to_string(line) + ": invalid UTF-8");
    }
    bool printable = cp == 0x85 || (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
    if (!printable) return Error("yaml: line " + std::to_string(line) + ": control characters are not allowed");
    p += n + 1;
  }
  return Error();
}

}  // namespace

Tag ResolvePlain(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Tag::kNull;
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") return Tag::kBool;
  char c = s[0];
  if (!IsDigit(c) && c != '-' && c != '+' && c != '.') return Tag::kStr;
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && AllOf(s.substr(2), [](char d) { return d >= '0' && d <= '7'; })) {
    return Tag::kInt;
  }
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && AllOf(s.substr(2), IsHex)) return Tag::kInt;
  std::string_view digits = (c == '-' || c == '+') ? s.substr(1) : s;
  if (AllOf(digits, IsDigit)) return Tag::kInt;
  if (IsFloat(s) || s == ".nan" || s == ".NaN" || s == ".NAN") return Tag::kFloat;
  return Tag::kStr;
}

// Builds the node tree from the parser's events.
class Builder : public YAML::EventHandler {
 public:
  Builder(Document& doc, const Limits& limits) : doc_(doc), limits_(limits) {}

  const Error& error() const { return err_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnAnchor(const YAML::Mark&, const std::string& name) override { pendingAnchor_ = name; }

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (err_) return;
    Node* n = NewNode(mark, anchor);
    n->tag = Tag::kNull;
    // The parser marks an empty value where the next token starts; one that
    // starts left of its key belongs on the key's line.
    if (!stack_.empty() && stack_.back().node->kind == Kind::kMapping && pending_[stack_.size() - 1].size() % 2 == 1) {
      const Node* key = LastKey();
      if (n->line > key->line && n->column <= key->column) {
        n->line = key->line;
        n->column = key->column;
      }
    }
    Attach(n);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (err_) return;
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      Fail(mark, "unknown anchor");
      return;
    }
    if (it->second.open) {
      Fail(mark, "anchor '" + it->second.name + "' value contains itself");
      return;
    }
    Node* n = NewNode(mark, 0);
    n->kind = Kind::kAlias;
    n->target = it->second.node;
    n->anchor = doc_.Store(it->second.name);
    n->tag = n->target->tag;
    Attach(n);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    if (err_) return;
    Node* n = NewNode(mark, anchor);
    n->value = doc_.Store(value);
    if (tag == "?") {
      n->tag = ResolvePlain(value);
    } else if (tag == "!") {
      n->tag = Tag::kStr;
    } else {
      SetExplicitTag(n, tag, Tag::kStr);
    }
    Attach(n);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(mark, tag, anchor, Kind::kSequence, Tag::kSeq);
  }
  void OnSequenceEnd() override { Close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(mark, tag, anchor, Kind::kMapping, Tag::kMap);
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Anchor {
    Node* node;
    std::string name;
    bool open;
  };

  void Fail(const YAML::Mark& mark, const std::string& msg) {
    if (!err_) err_ = Error("yaml: line " + std::to_string(mark.line + 1) + ": " + msg);
  }

  Node* NewNode(const YAML::Mark& mark, YAML::anchor_t anchor) {
    Node* n = new (doc_.Allocate(sizeof(Node), alignof(Node))) Node();
    ++doc_.count_;
    n->line = mark.line + 1;
    n->column = mark.column + 1;
    if (anchor != 0) {
      anchors_[anchor] = Anchor{n, pendingAnchor_, false};
      pendingAnchor_.clear();
    }
    return n;
  }

  void SetExplicitTag(Node* n, const std::string& tag, Tag fallback) {
    static const std::unordered_map<std::string, Tag> kCore = {
        {"tag:yaml.org,2002:null", Tag::kNull}, {"tag:yaml.org,2002:bool", Tag::kBool},
        {"tag:yaml.org,2002:int", Tag::kInt},   {"tag:yaml.org,2002:float", Tag::kFloat},
        {"tag:yaml.org,2002:str", Tag::kStr},   {"tag:yaml.org,2002:binary", Tag::kBinary},
        {"tag:yaml.org,2002:seq", Tag::kSeq},   {"tag:yaml.org,2002:map", Tag::kMap},
    };
    if (tag == "?" || tag == "!") {
      n->tag = fallback;
      return;
    }
    auto it = kCore.find(tag);
    if (it != kCore.end()) {
      n->tag = it->second;
      return;
    }
    n->tag = Tag::kOther;
    const std::string prefix = "tag:yaml.org,2002:";
    n->other_tag = doc_.Store(tag.compare(0, prefix.size(), prefix) == 0 ? "!!" + tag.substr(prefix.size()) : tag);
  }

  // Children gather in per-level buffers, reused from one collection to
  // the next, and move into the document when their collection closes.
  void Attach(Node* n) {
    if (stack_.empty()) {
      if (doc_.root_ == nullptr) doc_.root_ = n;
      return;
    }
    Pending(stack_.size() - 1).push_back(n);
  }

  std::vector<const Node*>& Pending(size_t level) {
    while (pending_.size() <= level) pending_.emplace_back();
    return pending_[level];
  }

  const Node* LastKey() const {
    const auto& p = pending_[stack_.size() - 1];
    return p.back();
  }

  void Open(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor, Kind kind, Tag core) {
    if (err_) return;
    if (static_cast<int>(stack_.size()) >= limits_.max_depth) {
      Fail(mark, "nesting deeper than " + std::to_string(limits_.max_depth) + " levels");
      return;
    }
    Node* n = NewNode(mark, anchor);
    n->kind = kind;
    SetExplicitTag(n, tag, core);
    Attach(n);
    stack_.push_back({n, anchor});
    Pending(stack_.size() - 1).clear();
    if (anchor != 0) anchors_[anchor].open = true;
  }

  void Close() {
    if (err_ || stack_.empty()) return;
    Open_ top = stack_.back();
    auto& kids = pending_[stack_.size() - 1];
    if (!kids.empty()) {
      auto* list = static_cast<const Node**>(doc_.Allocate(kids.size() * sizeof(const Node*), alignof(const Node*)));
      std::copy(kids.begin(), kids.end(), list);
      top.node->children = std::span<const Node* const>(list, kids.size());
      kids.clear();
    }
    if (top.anchor != 0) anchors_[top.anchor].open = false;
    stack_.pop_back();
  }

  struct Open_ {
    Node* node;
    YAML::anchor_t anchor;
  };

  Document& doc_;
  const Limits& limits_;
  std::vector<Open_> stack_;
  std::vector<std::vector<const Node*>> pending_;
  std::unordered_map<YAML::anchor_t, Anchor> anchors_;
  std::string pendingAnchor_;
  Error err_;
};

Error ErrTooLarge(const Limits& limits) {
  return Error("yaml: document larger than " + std::to_string(limits.max_bytes) + " bytes");
}

Result<Document> Parse(std::string_view text, const Limits& limits) {
  if (text.size() > limits.max_bytes) return ErrTooLarge(limits);
  if (auto err = CheckText(text); err) return err;
  Document doc;
  Builder builder(doc, limits);
  MemBuf buf(text.data(), text.data() + text.size());
  std::istream in(&buf);
  bool found = false;
  try {
    YAML::Parser parser(in);
    found = parser.HandleNextDocument(builder);
  } catch (const YAML::Exception& e) {
    if (builder.error()) return builder.error();
    if (e.mark.is_null()) return Error("yaml: " + e.msg);
    return Error("yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  } catch (const std::exception& e) {
    return Error(std::string("yaml: ") + e.what());
  }
  if (builder.error()) return builder.error();
  if (!found) return ErrEOF();
  return doc;
}

}  // namespace tarnwick::yaml
