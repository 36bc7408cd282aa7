/*
 * Reads JSON in two layers. Lexer moves a pointer over the text one token at a time and, at a
 * fault, keeps the reason; Reader loops over those tokens, holds the open containers in a string
 * used as a stack, and tells the Events handler what it finds. A refusal, a skipped member or too
 * much nesting only silences the telling, while the syntax check goes on. Finish and Fail turn the
 * final state into a ReadResult. The number functions convert the text a handler is given.
 */
#include "platform/json/read.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/utf8/utf8.h"

namespace tarnwick::json {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Fills from the right and pads with zeros, so 0x1F at width 4 gives "001F"; digits beyond the
// width are dropped, so the caller picks one that fits.
std::string Hex(uint32_t v, int width) {
  static const char* digits = "0123456789ABCDEF";
  std::string out(static_cast<size_t>(width), '0');
  for (int i = width - 1; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = digits[v & 0xF];
  return out;
}

// The byte at p as an error names it: a printable ASCII character quoted,
// any other character as its code point, a byte that starts no UTF-8
// sequence as a byte.
std::string Shown(const char* p, const char* end) {
  // Needs p before end. Control characters and 0x7F skip the quoted form and come out as code
  // points, such as U+0000 for a NUL.
  const auto c = static_cast<unsigned char>(*p);
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  char32_t r = c;
  if (c >= 0x80 && utf8::Decode(std::string_view(p, static_cast<size_t>(end - p)), 0, r) == 0) {
    return "byte 0x" + Hex(c, 2);
  }
  return "U+" + Hex(static_cast<uint32_t>(r), r > 0xFFFFF ? 6 : r > 0xFFFF ? 5 : 4);
}

}  // namespace

// ---- the pieces ----

bool Lexer::Fault(std::string why) {
  why_ = std::move(why);
  return false;
}

bool Lexer::Unexpected(std::string_view context) {
  if (p_ == end_) return Fault("unexpected end of input");
  std::string why = "unexpected " + Shown(p_, end_);
  why += context;
  return Fault(std::move(why));
}

// Checks the word alone, not what follows it: "truex" passes here, and the x is refused by
// whatever the caller expects next.
bool Lexer::Literal(std::string_view word) {
  for (char c : word) {
    if (p_ == end_ || *p_ != c) return Unexpected(" in literal " + std::string(word));
    ++p_;
  }
  return true;
}

bool Lexer::Hex4(uint32_t* out) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (p_ == end_) return Fault("unexpected end of input");
    const int digit = utf8::HexDigit(*p_);
    if (digit < 0) return Unexpected(" in \\u escape, expecting a hexadecimal digit");
    v = (v << 4) | static_cast<uint32_t>(digit);
    ++p_;
  }
  *out = v;
  return true;
}

// p on the backslash.
bool Lexer::Escape() {
  const char* backslash = p_++;
  if (p_ == end_) return Fault("unexpected end of input");
  switch (*p_) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      ++p_;
      return true;
    case 'u': {
      ++p_;
      uint32_t u;
      if (!Hex4(&u)) return false;
      // Outside the surrogate range the escape stands for a whole character and needs no partner.
      if (u < 0xD800 || u > 0xDFFF) return true;
      // A high surrogate takes a low one right after it.
      if (u <= 0xDBFF && end_ - p_ >= 2 && p_[0] == '\\' && p_[1] == 'u') {
        p_ += 2;
        uint32_t low;
        if (!Hex4(&low)) return false;
        // A complete pair leaves p past both escapes. Any other second escape falls through, and
        // the first one is blamed.
        if (low >= 0xDC00 && low <= 0xDFFF) return true;
      }
      // Going back to the backslash makes the reported position that of the unpaired escape rather
      // than of the text after it.
      p_ = backslash;
      return Fault("unpaired surrogate \\u" + Hex(u, 4) + " in string");
    }
    default:
      return Unexpected(" after a backslash in string");
  }
}

// Moves p over the bytes that need no look inside a string: ASCII other
// than the quote, the backslash and controls. Eight at a time while no
// such byte is among them.
void Lexer::SkipPlain() {
  // Multiplying kOnes by a byte repeats it in all eight lanes, and kHigh picks each lane's top
  // bit, where the tests below leave their answer.
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  while (end_ - p_ >= 8) {
    uint64_t x;
    // Copying with memcpy allows a read at any alignment. Byte order does not matter, since the
    // word is only asked whether a stop byte is in it, not where.
    std::memcpy(&x, p_, 8);
    const uint64_t quote = x ^ (kOnes * '"'), backslash = x ^ (kOnes * '\\');
    // XOR turns a matching byte into 0, and subtracting 1 from 0 borrows into the top bit.
    // Subtracting 0x20 does the same for controls, as 0x1F gives 0xFF, and x itself marks bytes
    // from 0x80 up. A borrow can mark higher lanes too, but it starts only at a real stop byte, so
    // a word without one passes.
    const uint64_t stop = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | (x - kOnes * 0x20) | x;
    if ((stop & kHigh) != 0) break;
    p_ += 8;
  }
  // Finds the exact stop byte in a word that was refused, and handles the last bytes when fewer
  // than eight remain.
  while (p_ < end_) {
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++p_;
  }
}

// raw is a view into the input with its escapes still in place, so nothing is copied here; when
// escaped is set, Unescape gives the real text. Either pointer may be null. SkipPlain stops at the
// end or at a byte that needs a decision, and the loop settles that byte and resumes.
bool Lexer::String(std::string_view* raw, bool* escaped) {
  ++p_;
  const char* start = p_;
  bool esc = false;
  for (;;) {
    SkipPlain();
    if (p_ == end_) return Fault("unexpected end of input");
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (raw != nullptr) *raw = std::string_view(start, static_cast<size_t>(p_ - start));
      if (escaped != nullptr) *escaped = esc;
      ++p_;
      return true;
    }
    if (c < 0x20) return Fault("control character U+" + Hex(c, 4) + " in string");
    if (c == '\\') {
      esc = true;
      if (!Escape()) return false;
      continue;
    }
    char32_t r;
    const size_t n = utf8::Decode(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0, r);
    if (n == 0) return Fault("invalid UTF-8 byte 0x" + Hex(c, 2) + " in string");
    p_ += n;
  }
}

// Expects a fresh Number, since the flags and magnitude are only added to. The magnitude covers
// the digits before any fraction or exponent, without the sign, and text is set on success alone.
bool Lexer::ReadNumber(Number* n) {
  const char* start = p_;
  n->negative = Eat('-');
  if (p_ == end_ || !IsDigit(*p_)) return Unexpected(" in number, expecting a digit");
  if (*p_ == '0') {
    ++p_;
    // p is already past the zero, so the error points at the digit behind it: column 2 for "01".
    if (p_ < end_ && IsDigit(*p_)) return Fault("leading zero in number");
  } else {
    while (p_ < end_ && IsDigit(*p_)) {
      const auto d = static_cast<uint64_t>(*p_ - '0');
      // Tests before multiplying, as the product would wrap. With 1844674407370955161 read so far,
      // a 5 still fits and reaches UINT64_MAX, while a 6 sets overflow. Reading goes on either
      // way, because the text stays valid JSON.
      if (n->magnitude > (UINT64_MAX - d) / 10) n->overflow = true;
      n->magnitude = n->magnitude * 10 + d;
      ++p_;
    }
  }
  if (Eat('.')) {
    n->whole = false;
    if (p_ == end_ || !IsDigit(*p_)) return Unexpected(" in number, expecting a digit");
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    n->whole = false;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !IsDigit(*p_)) return Unexpected(" in number, expecting a digit");
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  n->text = std::string_view(start, static_cast<size_t>(p_ - start));
  return true;
}

// Takes only what Lexer::String accepted: the indexing relies on each backslash having its full
// escape behind it and each high surrogate its low one. Whole runs between backslashes are
// appended at once.
void Unescape(std::string_view raw, std::string* out) {
  out->clear();
  auto hex4 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = (v << 4) | static_cast<uint32_t>(utf8::HexDigit(raw[at + k]));
    return v;
  };
  for (size_t i = 0; i < raw.size();) {
    const size_t next = raw.find('\\', i);
    out->append(raw.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i));
    if (next == std::string_view::npos) break;
    i = next + 1;
    const char c = raw[i++];
    switch (c) {
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'u': {
        char32_t r = hex4(i);
        i += 4;
        if (r >= 0xD800 && r <= 0xDBFF) {
          r = 0x10000 + ((r - 0xD800) << 10) + (hex4(i + 2) - 0xDC00);
          i += 6;
        }
        utf8::Append(*out, r);
        break;
      }
      default:
        out->push_back(c);  // the quote, the backslash and the slash
    }
  }
}

// ---- the reader ----

class Reader {
 public:
  Reader(std::string_view text, Events* events, const ReadOptions& options)
      : text_(text), lx_(text), events_(events), options_(options) {}

  ReadResult Run();

 private:
  static constexpr size_t kNone = SIZE_MAX;

  // All telling hangs on this test. told_ does not come back once false, whereas a skip ends with
  // the value it covers.
  bool Live() const { return events_ != nullptr && told_ && skip_level_ == kNone; }

  template <typename F>
  void Tell(size_t offset, F&& tell) {
    if (!Live()) return;
    events_->offset_ = offset;
    if (!tell()) told_ = false;
  }

  // An unescaped result lives in buf_, which the next escaped key or string overwrites; without
  // escapes the view points into the input.
  std::string_view Text(std::string_view raw, bool escaped) {
    if (!escaped) return raw;
    Unescape(raw, &buf_);
    return buf_;
  }

  // Only the first bracket past the bound is recorded. Clearing told_ here, before the caller's
  // Tell, keeps that container from the handler. The stack keeps growing, because the brackets
  // must still be matched.
  void Open(char c, size_t at) {
    stack_.push_back(c);
    if (stack_.size() > options_.max_depth && deep_at_ == kNone) {
      deep_at_ = at;
      told_ = false;
    }
  }

  bool Member();
  ReadResult Finish();
  ReadResult Fail();

  std::string_view text_;
  Lexer lx_;
  Events* events_;
  const ReadOptions& options_;
  // The open containers, '{' or '[' each.
  std::string stack_;
  // While a value is passed over: the depth it stands at.
  size_t skip_level_ = kNone;
  size_t deep_at_ = kNone;
  bool told_ = true;
  std::string buf_;
};

// p after an object's opening brace or a comma in it, and blanks.
bool Reader::Member() {
  if (lx_.AtEnd() || lx_.Peek() != '"') return lx_.Unexpected(", expecting a string key");
  std::string_view raw;
  bool escaped = false;
  if (!lx_.String(&raw, &escaped)) return false;
  if (Live()) {
    events_->offset_ = lx_.offset() - 1;
    // Cleared before the call so that a SkipValue from some earlier event does not hide this
    // member.
    events_->skip_ = false;
    if (!events_->Key(Text(raw, escaped))) told_ = false;
    // The depth noted is that of the enclosing object. Containers inside the value raise the stack
    // above it, so coming back to this size means the value is over.
    if (events_->skip_) skip_level_ = stack_.size();
    events_->skip_ = false;
  }
  lx_.Space();
  if (!lx_.Eat(':')) return lx_.Unexpected(", expecting ':' after the key");
  lx_.Space();
  return true;
}

ReadResult Reader::Run() {
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
    // Advancing, rather than cutting the mark off, keeps offsets relative to the whole text: a
    // fault right behind the mark is at column 4.
    for (int i = 0; i < 3; ++i) lx_.Advance();
  }
  lx_.Space();
  for (;;) {
    // p on a value.
    if (lx_.AtEnd()) {
      lx_.Unexpected("");
      return Fail();
    }
    const size_t at = lx_.offset();
    const char c = lx_.Peek();
    switch (c) {
      case '{':
      case '[': {
        const bool object = c == '{';
        Open(c, at);
        Tell(at, [&] { return object ? events_->BeginObject() : events_->BeginArray(); });
        lx_.Advance();
        lx_.Space();
        // An empty container is settled here because, further on, a closing bracket is not
        // accepted where a value or key is due. That is also why "[1,]" is refused.
        if (!lx_.AtEnd() && lx_.Peek() == (object ? '}' : ']')) {
          const size_t close = lx_.offset();
          lx_.Advance();
          stack_.pop_back();
          Tell(close, [&] { return object ? events_->EndObject() : events_->EndArray(); });
          break;
        }
        if (object && !Member()) return Fail();
        // Goes round to read the first element or member value; the container is closed later by
        // the inner loop.
        continue;
      }
      case '"': {
        std::string_view raw;
        bool escaped = false;
        if (!lx_.String(&raw, &escaped)) return Fail();
        Tell(lx_.offset() - 1, [&] { return events_->String(Text(raw, escaped)); });
        break;
      }
      case 't':
      case 'f':
      case 'n': {
        if (!lx_.Literal(c == 't' ? "true" : c == 'f' ? "false" : "null")) return Fail();
        Tell(lx_.offset() - 1, [&] { return c == 'n' ? events_->Null() : events_->Bool(c == 't'); });
        break;
      }
      default: {
        if (c != '-' && !IsDigit(c)) {
          lx_.Unexpected(", expecting a value");
          return Fail();
        }
        Lexer::Number n;
        if (!lx_.ReadNumber(&n)) return Fail();
        // A number has no closing byte of its own: "12," gives offset 2, the comma, while "12" at
        // the end of the text gives 1, the last digit.
        Tell(lx_.AtEnd() ? lx_.offset() - 1 : lx_.offset(), [&] { return events_->Number(n.text); });
      }
    }
    // A value is complete: close what ends here, or go on after a comma.
    for (;;) {
      // Runs after the closing bracket's Tell, so the end of a skipped container is not told
      // either. kNone cannot equal a real depth.
      if (skip_level_ == stack_.size()) skip_level_ = kNone;
      if (stack_.empty()) return Finish();
      lx_.Space();
      const bool object = stack_.back() == '{';
      if (lx_.Eat(',')) {
        lx_.Space();
        if (object && !Member()) return Fail();
        break;
      }
      if (!lx_.AtEnd() && lx_.Peek() == (object ? '}' : ']')) {
        const size_t close = lx_.offset();
        lx_.Advance();
        stack_.pop_back();
        Tell(close, [&] { return object ? events_->EndObject() : events_->EndArray(); });
        // The container just closed is itself a complete value in its parent, so the same checks
        // run again; this loop takes the place of recursion.
        continue;
      }
      lx_.Unexpected(object ? ", expecting ',' or '}'" : ", expecting ',' or ']'");
      return Fail();
    }
  }
}

ReadResult Reader::Finish() {
  ReadResult r;
  // Taken before trailing blanks are passed, so end is just behind the value itself.
  r.end = lx_.offset();
  if (!options_.first_value) {
    lx_.Space();
    if (!lx_.AtEnd()) {
      lx_.Unexpected(" after the value");
      return Fail();
    }
  }
  // Reported only now, when the text has proved to be JSON; a syntax error would have gone through
  // Fail instead.
  if (deep_at_ != kNone) {
    r.error = Error("JSON nested deeper than " + std::to_string(options_.max_depth) + " levels at " +
                    Position(text_, deep_at_));
  }
  return r;
}

ReadResult Reader::Fail() {
  ReadResult r;
  // The lexer still stands where the fault was found, so being at the end means the text ran out.
  r.cut = lx_.AtEnd();
  r.end = lx_.offset();
  r.error = Error("parse error at " + Position(text_, lx_.offset()) + ": " + lx_.Why());
  return r;
}

ReadResult Read(std::string_view text, Events* events, const ReadOptions& options) {
  return Reader(text, events, options).Run();
}

std::string Position(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  const size_t line =
      1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
  const size_t bol = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  const size_t column = bol == std::string_view::npos ? offset + 1 : offset - bol;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// ---- numbers ----

namespace {

bool Whole(std::string_view number) { return number.find_first_of(".eE") == std::string_view::npos; }

template <typename T>
std::optional<T> Integer(std::string_view number) {
  if (number.empty() || !Whole(number)) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  // Both checks are needed: ec catches a value too large for T, and end catches text left over.
  // "-1" has no uint64_t form, as from_chars takes a minus only for signed types.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<int64_t> ToInt64(std::string_view number) { return Integer<int64_t>(number); }
std::optional<uint64_t> ToUint64(std::string_view number) { return Integer<uint64_t>(number); }

double ToDouble(std::string_view number) {
  double d = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
  // from_chars leaves d as it was in this case, so its 0 says nothing about the direction. strtod
  // gives infinity for 1e400 and minus infinity for -1e400; it needs the terminated copy.
  if (ec == std::errc::result_out_of_range) {
    // Past the range either way: strtod tells which, with the sign.
    return std::strtod(std::string(number).c_str(), nullptr);
  }
  return ec == std::errc() ? d : 0;
}

}  // namespace tarnwick::json
