#include "platform/yaml/parse.h"

#include <yaml.h>

#include "platform/yaml/guard.h"
#include "platform/yaml/internal.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace tarnwick::yaml {

const Error& ErrEOF() {
  static const Error e = Error::Sentinel("EOF");
  return e;
}

std::string Node::ShortTag() const { return internal::ShortTag(tag, other_tag()); }

std::string internal::ShortTag(Tag tag, std::string_view other) {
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
  return std::string(other);
}

void* Document::Allocate(size_t bytes, size_t align) {
  // align is a power of two.
  size_t pad = (0 - reinterpret_cast<uintptr_t>(next_)) & (align - 1);
  if (next_ == nullptr || pad + bytes > left_) {
    // Blocks grow with the document, so that a large one is held in few
    // (each freed block costs the allocator some tidying).
    const size_t block = size_t(4096) << std::min<size_t>(blocks_.size(), 8);
    size_t size = bytes + align > block ? bytes + align : block;
    blocks_.push_back(std::unique_ptr<char[]>(new char[size]));
    next_ = blocks_.back().get();
    left_ = size;
    pad = (0 - reinterpret_cast<uintptr_t>(next_)) & (align - 1);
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

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The parser would read a text marked as UTF-16 in that encoding, but
// what reads the text before it (templates above all) takes it as UTF-8:
// such a text is refused, named, rather than read two ways. Without the
// mark the parser reads any text as UTF-8, and the zero bytes of these
// encodings are refused as control characters.
Error CheckEncoding(std::string_view text) {
  const auto starts = [&](std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; };
  const char* found = nullptr;
  if (starts(std::string_view("\xFF\xFE\0\0", 4)) || starts(std::string_view("\0\0\xFE\xFF", 4))) {
    found = "UTF-32";
  } else if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    found = "UTF-16";
  }
  if (found == nullptr) return Error();
  return Error(std::string("yaml: text is ") + found + ", only UTF-8 is read");
}

// Whether the bytes before p end a line, as the parser counts lines.
bool AfterLineBreak(const unsigned char* begin, const unsigned char* p) {
  const std::string_view before(reinterpret_cast<const char*>(begin), static_cast<size_t>(p - begin));
  const auto ends = [&](std::string_view s) {
    return before.size() >= s.size() && before.substr(before.size() - s.size()) == s;
  };
  return ends("\n") || ends("\r") || ends("\xC2\x85") || ends("\xE2\x80\xA8") || ends("\xE2\x80\xA9");
}

// Refuses what the parser should never see: bytes that are not UTF-8,
// characters YAML does not allow in a text, and a byte-order mark at the
// start of a line past the first mark, which the parser passes over while
// counting it as a column: the indentation of everything after it would
// be read one column off (a root mapping ending after its first key, the
// rest of the text unread).
Error CheckText(std::string_view text) {
  int line = 1;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* begin = p;
  // The parser removes one mark at the very start; the text begins after it.
  const auto* first = p + (text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0);
  while (p < end) {
    // Most of a document is printable ASCII: take it eight bytes at a
    // time, counting the line breaks among them; anything else goes the
    // byte-by-byte way below. No sum carries from one byte into the next,
    // as every byte is below 0x80 by then.
    while (end - p >= 8) {
      constexpr uint64_t kOnes = 0x0101010101010101ULL;
      constexpr uint64_t kHigh = kOnes * 0x80;
      constexpr uint64_t kLow = kOnes * 0x7f;
      uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & kHigh) != 0) break;
      const uint64_t printable = (w + kOnes * 0x60) & kHigh;  // 0x20 and up
      const uint64_t del = (w + kOnes) & kHigh;               // 0x7f
      const uint64_t nl = w ^ (kOnes * '\n');
      const uint64_t isNl = ~(((nl & kLow) + kLow) | nl) & kHigh;
      if (((~printable & kHigh & ~isNl) | del) != 0) break;
      // One high bit per line break: their sum lands in the top byte.
      line += static_cast<int>(((isNl >> 7) * kOnes) >> 56);
      p += 8;
    }
    if (p >= end) break;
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
    if (cp == 0xFEFF && p != begin && (p == first || AfterLineBreak(begin, p))) {
      return Error("yaml: line " + std::to_string(line) + ": byte-order mark at the start of a line");
    }
    p += n + 1;
  }
  return Error();
}

}  // namespace

Error UnmarshalErrors(const Guard& guard, const std::vector<std::string>& failures) {
  if (guard.fatal()) return guard.fatal();
  return UnmarshalErrors(failures);
}

Error UnmarshalErrors(const std::vector<std::string>& failures) {
  if (failures.empty()) return Error();
  std::string text = "yaml: unmarshal errors:";
  for (const auto& f : failures) text += "\n  " + f;
  return Error(text);
}

Tag ResolvePlain(std::string_view s) {
  if (s.empty()) return Tag::kNull;
  // Most plain scalars are words that none of the forms below can start.
  switch (s[0]) {
    case '~': case 'n': case 'N': case 't': case 'T': case 'f': case 'F':
    case '-': case '+': case '.':
      break;
    default:
      if (!IsDigit(s[0])) return Tag::kStr;
  }
  if (s == "~" || s == "null" || s == "Null" || s == "NULL") return Tag::kNull;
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

namespace {

const std::string_view kCorePrefix = "tag:yaml.org,2002:";

// libyaml's strings are NUL-terminated bytes.
std::string_view View(const yaml_char_t* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// Owns the parser and the event in hand, so every way out frees both.
class EventReader {
 public:
  EventReader(std::string_view text) {
    ok_ = yaml_parser_initialize(&parser_) != 0;
    if (!ok_) return;
    // No encoding is set: the parser's own detection removes a leading
    // byte-order mark (CheckEncoding has refused any other encoding).
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~EventReader() {
    Release();
    if (ok_) yaml_parser_delete(&parser_);
  }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // The next event, or nullptr after a failure (see Failure).
  const yaml_event_t* Next() {
    Release();
    if (!ok_ || yaml_parser_parse(&parser_, &event_) == 0) return nullptr;
    held_ = true;
    return &event_;
  }

  // libyaml's problem as "yaml: line N: PROBLEM".
  Error Failure(std::string_view text) const {
    if (!ok_ || parser_.error == YAML_MEMORY_ERROR) return Error("yaml: out of memory");
    std::string problem = parser_.problem != nullptr ? parser_.problem : "unknown problem parsing YAML content";
    size_t line = 0;
    if (parser_.error == YAML_READER_ERROR) {
      // The reader reports a byte offset only.
      size_t end = std::min(parser_.problem_offset, text.size());
      line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    } else {
      line = parser_.problem_mark.line + 1;
      // Where the text ended too early, the line of the construct left
      // open (an unclosed quote, say) tells more than the last line.
      if (parser_.context != nullptr && parser_.problem_mark.index >= text.size() &&
          parser_.context_mark.index < parser_.problem_mark.index) {
        line = parser_.context_mark.line + 1;
      }
    }
    return Error("yaml: line " + std::to_string(line) + ": " + problem);
  }

 private:
  void Release() {
    if (held_) yaml_event_delete(&event_);
    held_ = false;
  }

  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool ok_ = false;
  bool held_ = false;
};

// Checks the text, then reads up to the first document's start: ErrEOF
// for a stream without one.
Error OpenDocument(EventReader& events, std::string_view text, const Limits& limits) {
  if (text.size() > limits.max_bytes) return TooLarge(limits);
  if (Error err = CheckEncoding(text); err) return err;
  if (Error err = CheckText(text); err) return err;
  for (;;) {
    const yaml_event_t* e = events.Next();
    if (e == nullptr) return events.Failure(text);
    if (e->type == YAML_STREAM_END_EVENT) return ErrEOF();
    if (e->type == YAML_DOCUMENT_START_EVENT) return Error();
  }
}

}  // namespace

// Builds the node tree from the parser's events, in one pass.
class Builder {
 public:
  Builder(Document& doc, const Limits& limits) : doc_(doc), limits_(limits) {}

  // Reads the first document; none at all is ErrEOF.
  Error Run(std::string_view text) {
    doc_.text_bytes_ = text.size();
    EventReader events(text);
    if (Error err = OpenDocument(events, text, limits_); err) return err;
    for (;;) {
      const yaml_event_t* e = events.Next();
      if (e == nullptr) return events.Failure(text);
      // The rest of the text is not read.
      if (e->type == YAML_DOCUMENT_END_EVENT) return err_;
      Event(*e);
      if (err_) return err_;
    }
  }

  // One event of a node into the tree.
  void Event(const yaml_event_t& e) {
    switch (e.type) {
      case YAML_SCALAR_EVENT: Scalar(e); break;
      case YAML_ALIAS_EVENT: Alias(e); break;
      case YAML_SEQUENCE_START_EVENT:
        Open(e, e.data.sequence_start.tag, e.data.sequence_start.anchor, Kind::kSequence, Tag::kSeq);
        break;
      case YAML_MAPPING_START_EVENT:
        Open(e, e.data.mapping_start.tag, e.data.mapping_start.anchor, Kind::kMapping, Tag::kMap);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: Close(); break;
      default: break;
    }
  }

  // Whether a collection is open: what follows belongs to the tree.
  bool building() const { return !stack_.empty(); }
  const Error& error() const { return err_; }

  // The node an alias event names; nullptr (and the failure kept) when no
  // anchor of that name is complete.
  const Node* Lookup(const yaml_event_t& e) {
    std::string_view name = View(e.data.alias.anchor);
    auto it = anchors_.find(std::string(name));
    if (it == anchors_.end()) {
      Fail(e.start_mark, "found undefined alias");
      return nullptr;
    }
    if (it->second.open) {
      Fail(e.start_mark, "anchor '" + std::string(name) + "' value contains itself");
      return nullptr;
    }
    return it->second.node;
  }

  // The core tag a tag given in the text names, else kOther with the tag's
  // short form in other.
  static Tag ExplicitTag(std::string_view tag, Tag fallback, std::string* other) {
    // "!" alone asks for no particular type.
    if (tag == "!") return fallback;
    if (tag.substr(0, kCorePrefix.size()) == kCorePrefix) {
      static const std::unordered_map<std::string_view, Tag> kCore = {
          {"null", Tag::kNull}, {"bool", Tag::kBool}, {"int", Tag::kInt},       {"float", Tag::kFloat},
          {"str", Tag::kStr},   {"binary", Tag::kBinary}, {"seq", Tag::kSeq}, {"map", Tag::kMap},
      };
      std::string_view name = tag.substr(kCorePrefix.size());
      if (auto it = kCore.find(name); it != kCore.end()) return it->second;
      *other = "!!" + std::string(name);
      return Tag::kOther;
    }
    *other = std::string(tag);
    return Tag::kOther;
  }

 private:
  struct Anchor {
    Node* node;
    bool open;
  };
  struct Open_ {
    Node* node;
    Anchor* anchor;
  };

  void Fail(const yaml_mark_t& mark, const std::string& msg) {
    if (!err_) err_ = Error("yaml: line " + std::to_string(mark.line + 1) + ": " + msg);
  }

  // A node that has an anchor or a tag of its own gets room for them just
  // before it.
  Node* NewNode(const yaml_event_t& e, bool extra) {
    static_assert(sizeof(Node::Extra) % alignof(Node) == 0 && alignof(Node::Extra) <= alignof(Node));
    Node* n;
    if (extra) {
      char* p = static_cast<char*>(doc_.Allocate(sizeof(Node::Extra) + sizeof(Node), alignof(Node)));
      new (p) Node::Extra();
      n = new (p + sizeof(Node::Extra)) Node();
      n->hasExtra_ = true;
    } else {
      n = new (doc_.Allocate(sizeof(Node), alignof(Node))) Node();
    }
    ++doc_.count_;
    n->line = static_cast<int>(e.start_mark.line + 1);
    n->column = static_cast<int>(e.start_mark.column + 1);
    return n;
  }

  static_assert(sizeof(Node) == 24, "a node should stay small");

  static Node::Extra* MutableExtra(Node* n) { return const_cast<Node::Extra*>(n->extra()); }

  // Records the anchor a node carries; a later anchor of the same name
  // takes over from there on.
  Anchor* Define(const yaml_char_t* name, Node* n, bool open) {
    if (name == nullptr) return nullptr;
    auto [it, fresh] = anchors_.try_emplace(std::string(View(name)));
    it->second = Anchor{n, open};
    MutableExtra(n)->anchor = doc_.Store(it->first);
    return &it->second;
  }

  void Scalar(const yaml_event_t& e) {
    const auto& s = e.data.scalar;
    Node* n = NewNode(e, s.anchor != nullptr || s.tag != nullptr);
    std::string_view value = doc_.Store(std::string_view(reinterpret_cast<const char*>(s.value), s.length));
    n->data_ = value.data();
    n->size_ = static_cast<uint32_t>(value.size());
    if (s.tag == nullptr) {
      n->tag = s.style == YAML_PLAIN_SCALAR_STYLE ? ResolvePlain(value) : Tag::kStr;
    } else {
      SetExplicitTag(n, View(s.tag), Tag::kStr);
    }
    Define(s.anchor, n, false);
    Attach(n);
  }

  void Alias(const yaml_event_t& e) {
    const Node* target = Lookup(e);
    if (target == nullptr) return;
    Node* n = NewNode(e, true);
    n->kind = Kind::kAlias;
    n->data_ = target;
    *MutableExtra(n) = *target->extra();
    n->tag = target->tag;
    Attach(n);
  }

  void SetExplicitTag(Node* n, std::string_view tag, Tag fallback) {
    std::string other;
    n->tag = ExplicitTag(tag, fallback, &other);
    if (n->tag == Tag::kOther) MutableExtra(n)->other_tag = doc_.Store(other);
  }

  // Children gather in per-level buffers, reused from one collection to
  // the next, and move into the document when their collection closes.
  void Attach(Node* n) {
    if (stack_.empty()) {
      if (doc_.root_ == nullptr) doc_.root_ = n;
      return;
    }
    pending_[stack_.size() - 1].push_back(n);
  }

  void Open(const yaml_event_t& e, const yaml_char_t* tag, const yaml_char_t* anchor, Kind kind, Tag core) {
    if (static_cast<int>(stack_.size()) >= limits_.max_depth) {
      Fail(e.start_mark, "nesting deeper than " + std::to_string(limits_.max_depth) + " levels");
      return;
    }
    Node* n = NewNode(e, tag != nullptr || anchor != nullptr);
    n->kind = kind;
    n->tag = core;
    if (tag != nullptr) SetExplicitTag(n, View(tag), core);
    Attach(n);
    stack_.push_back({n, Define(anchor, n, true)});
    if (pending_.size() < stack_.size()) pending_.emplace_back();
    pending_[stack_.size() - 1].clear();
  }

  void Close() {
    if (stack_.empty()) return;
    Open_ top = stack_.back();
    auto& kids = pending_[stack_.size() - 1];
    if (!kids.empty()) {
      auto* list = static_cast<const Node**>(doc_.Allocate(kids.size() * sizeof(const Node*), alignof(const Node*)));
      std::copy(kids.begin(), kids.end(), list);
      top.node->data_ = list;
      top.node->size_ = static_cast<uint32_t>(kids.size());
      kids.clear();
    }
    // Only if the anchor was not taken over by a later one inside.
    if (top.anchor != nullptr && top.anchor->node == top.node) top.anchor->open = false;
    stack_.pop_back();
  }

  Document& doc_;
  const Limits& limits_;
  std::vector<Open_> stack_;
  std::vector<std::vector<const Node*>> pending_;
  // Node-based, so pointers to entries stay valid as it grows.
  std::unordered_map<std::string, Anchor> anchors_;
  Error err_;
};

Error TooLarge(const Limits& limits) {
  return Error("yaml: document larger than " + std::to_string(limits.max_bytes) + " bytes");
}

Result<Document> Parse(std::string_view text, const Limits& limits) {
  Document doc;
  Builder builder(doc, limits);
  if (Error err = builder.Run(text); err) return err;
  return doc;
}

// ---- reading step by step ----

namespace internal {

struct Cursor::Impl {
  Impl(std::string_view text, const Limits& limits)
      : text(text), limits(limits), events(std::make_unique<EventReader>(text)), builder(anchored, limits),
        byteBudget(limits.alias_bytes + 10 * text.size()) {}
  Impl(const Document& doc, const Limits& limits)
      : limits(limits), builder(anchored, limits), source(&doc), replayNodes(doc.size()),
        byteBudget(limits.alias_bytes + 10 * doc.text_bytes()) {}

  struct Frame {
    const Node* node;
    size_t next;
  };

  std::string_view text;
  Limits limits;
  // Live reading; none over a document already read.
  std::unique_ptr<EventReader> events;
  // What anchors name, the only part of the text kept.
  Document anchored;
  Builder builder;
  const Document* source = nullptr;
  // Collections being read again, innermost last.
  std::vector<Frame> frames;
  Step step;
  std::string otherTag;
  int depth = 0;
  bool skipping = false;
  // Nodes read from the text, or in the document read before: what the
  // steps through aliases are weighed against.
  size_t liveNodes = 0;
  size_t replayNodes = 0;
  size_t visits = 0;
  size_t bytes = 0;
  size_t byteBudget;
  Error err;

  const Step& End() {
    step = Step();
    return step;
  }

  const Step& Fail(Error e) {
    if (!err) err = std::move(e);
    frames.clear();
    return End();
  }

  // A node of the tree as a step; a collection is then read from its
  // children.
  const Step& Emit(const Node* raw, int written) {
    const Node* n = raw->Resolved();
    // Aliases let a small text stand for a huge tree: stop well before it
    // costs much more than reading the text itself.
    bytes += n->value().size();
    if (++visits > limits.alias_visits + 10 * (liveNodes + replayNodes) || bytes > byteBudget) {
      return Fail(Error("yaml: document contains excessive aliasing"));
    }
    step = Step();
    step.tag = n->tag;
    step.line = n->line;
    step.written_line = written;
    step.other_tag = n->other_tag();
    switch (n->kind) {
      case Kind::kSequence: step.type = Step::kSequence; break;
      case Kind::kMapping: step.type = Step::kMapping; break;
      default:
        step.type = Step::kScalar;
        step.value = n->value();
        return step;
    }
    frames.push_back({n, 0});
    return step;
  }

  const Step& Replayed() {
    Frame& f = frames.back();
    const auto kids = f.node->children();
    if (f.next < kids.size()) {
      const Node* kid = kids[f.next++];
      return Emit(kid, kid->line);
    }
    frames.pop_back();
    return End();
  }

  // The tag of a node's event, the other tag kept in otherTag.
  Tag EventTag(const yaml_char_t* tag, Tag fallback) {
    return tag == nullptr ? fallback : Builder::ExplicitTag(View(tag), fallback, &otherTag);
  }

  const Step& Live() {
    for (;;) {
      const yaml_event_t* e = events->Next();
      if (e == nullptr) return Fail(events->Failure(text));
      const int line = static_cast<int>(e->start_mark.line + 1);
      const yaml_char_t* anchor = nullptr;
      switch (e->type) {
        case YAML_SCALAR_EVENT: anchor = e->data.scalar.anchor; break;
        case YAML_SEQUENCE_START_EVENT: anchor = e->data.sequence_start.anchor; break;
        case YAML_MAPPING_START_EVENT: anchor = e->data.mapping_start.anchor; break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
        case YAML_ALIAS_EVENT: break;
        case YAML_STREAM_START_EVENT:
        case YAML_DOCUMENT_START_EVENT: continue;
        // Past the document's end: nothing more to read.
        default: return End();
      }
      const bool opens = e->type == YAML_SEQUENCE_START_EVENT || e->type == YAML_MAPPING_START_EVENT;
      if (opens && depth >= limits.max_depth) {
        return Fail(Error("yaml: line " + std::to_string(line) + ": nesting deeper than " +
                          std::to_string(limits.max_depth) + " levels"));
      }
      const Node* target = nullptr;
      if (e->type == YAML_ALIAS_EVENT) {
        target = builder.Lookup(*e);
        if (target == nullptr) return Fail(builder.error());
      }
      // What an anchor names is kept, to be read again at its aliases.
      if (anchor != nullptr || builder.building()) {
        builder.Event(*e);
        if (builder.error()) return Fail(builder.error());
      }
      if (e->type != YAML_SEQUENCE_END_EVENT && e->type != YAML_MAPPING_END_EVENT) ++liveNodes;
      step = Step();
      step.line = step.written_line = line;
      otherTag.clear();
      switch (e->type) {
        case YAML_SCALAR_EVENT: {
          const auto& sc = e->data.scalar;
          step.type = Step::kScalar;
          step.value = std::string_view(reinterpret_cast<const char*>(sc.value), sc.length);
          if (sc.tag == nullptr) {
            step.tag = sc.style == YAML_PLAIN_SCALAR_STYLE ? ResolvePlain(step.value) : Tag::kStr;
          } else {
            step.tag = EventTag(sc.tag, Tag::kStr);
          }
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
          ++depth;
          step.type = Step::kSequence;
          step.tag = EventTag(e->data.sequence_start.tag, Tag::kSeq);
          break;
        case YAML_MAPPING_START_EVENT:
          ++depth;
          step.type = Step::kMapping;
          step.tag = EventTag(e->data.mapping_start.tag, Tag::kMap);
          break;
        case YAML_ALIAS_EVENT:
          // Passed over unread, or read again in its place.
          if (skipping) {
            step.type = Step::kScalar;
            return step;
          }
          return Emit(target, line);
        default:
          --depth;
          return End();
      }
      step.other_tag = otherTag;
      return step;
    }
  }

  const Step& Next() {
    if (err) return End();
    if (!frames.empty()) return Replayed();
    if (events == nullptr) return End();
    return Live();
  }
};

Cursor::Cursor(std::string_view text, const Limits& limits) : impl_(std::make_unique<Impl>(text, limits)) {}
Cursor::Cursor(const Document& doc, const Limits& limits) : impl_(std::make_unique<Impl>(doc, limits)) {}
Cursor::~Cursor() = default;

const Error& Cursor::error() const { return impl_->err; }

const Step* Cursor::Start() {
  Impl& m = *impl_;
  if (m.events == nullptr) {
    if (m.source->root() == nullptr) {
      m.Fail(ErrEOF());
      return nullptr;
    }
    return &m.Emit(m.source->root(), m.source->root()->line);
  }
  if (Error e = OpenDocument(*m.events, m.text, m.limits); e) {
    m.Fail(std::move(e));
    return nullptr;
  }
  const Step& root = m.Live();
  return m.err ? nullptr : &root;
}

const Step& Cursor::Next() { return impl_->Next(); }

void Cursor::Skip(const Step& opened) {
  Impl& m = *impl_;
  if (!opened.IsCollection() || m.err) return;
  // A collection read again: its frame is the last.
  if (!m.frames.empty()) {
    m.frames.pop_back();
    return;
  }
  m.skipping = true;
  for (int open = 1; open > 0 && !m.err;) {
    const Step& s = m.Live();
    if (s.IsCollection()) ++open;
    if (s.type == Step::kEnd) --open;
  }
  m.skipping = false;
}

void Cursor::Finish() {
  Impl& m = *impl_;
  if (m.err || m.events == nullptr) return;
  for (;;) {
    const yaml_event_t* e = m.events->Next();
    if (e == nullptr) {
      m.Fail(m.events->Failure(m.text));
      return;
    }
    if (e->type == YAML_DOCUMENT_END_EVENT) return;
  }
}

std::string CannotUnmarshal(const Step& s, const std::string& into) {
  return CannotUnmarshalText(s.line, ShortTag(s.tag, s.other_tag), s.type == Step::kScalar, s.value, into);
}

}  // namespace internal

}  // namespace tarnwick::yaml
