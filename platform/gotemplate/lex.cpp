/*
 * Cuts template source into items on demand. Next runs one state at a time through Step until a
 * state has queued something in pending_, then hands the queue out. Text and actions alternate:
 * LexText runs up to a left delimiter, LexInsideAction picks a state by the first rune of what
 * follows, and LexRightDelim leads back to text. The states share pos_ and start_, which bound the
 * item being read, so each must leave both right for the next. An error queues its item and an Eof
 * and ends the run. ScanFieldAction is a shortcut past this machinery for actions that are just a
 * chain of fields.
 */
#include <cstring>
#include <map>

#include "platform/gotemplate/parse.h"

#include "platform/fmt/fmt.h"
#include "platform/gotemplate/format.h"
#include "platform/utf8/utf8.h"

namespace tarnwick::gotemplate::parse {

namespace {

constexpr char kTrimMarker = '-';
constexpr size_t kTrimMarkerLen = 2;  // the marker and the blank beside it
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
// Lies above the last Unicode code point, 0x10FFFF, so it cannot be mistaken for a real character.
constexpr char32_t kEof = 0xFFFFFFFF;

// Letters and digits of identifiers: ASCII ones, and any printable rune
// beyond ASCII.
bool IsLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  return utf8::IsPrint(r);
}

// A rune as %#U shows it in the lexer's errors: U+0041 'A'.
std::string RuneText(char32_t r) { return Sprintf("%#U", {Value::Int(static_cast<int64_t>(r))}); }

// Newlines count as blanks, so an action may span lines and a trim marker eats line breaks too.
bool IsSpace(char32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }
bool IsAlphaNumeric(char32_t r) { return r == '_' || (r >= '0' && r <= '9') || IsLetter(r); }

// Whether d stands at in[i]: delimiters are a few bytes, compared in place.
inline bool At(std::string_view in, size_t i, std::string_view d) {
  // The first test keeps in.size() - i from wrapping around when i is past the end.
  if (i > in.size() || in.size() - i < d.size()) return false;
  for (size_t k = 0; k < d.size(); ++k) {
    if (in[i + k] != d[k]) return false;
  }
  return true;
}

// The first d in in at or after pos.
size_t Find(std::string_view in, size_t pos, std::string_view d) {
  // Here d must not be empty, since d[0] is read. memchr looks only at places where d still fits:
  // with 10 bytes of input, a 2-byte d and pos 3 it gets 10 - 2 + 1 - 3 = 6 bytes, positions 3 to
  // 8.
  while (pos + d.size() <= in.size()) {
    const void* p = std::memchr(in.data() + pos, d[0], in.size() - d.size() + 1 - pos);
    if (p == nullptr) return std::string_view::npos;
    pos = static_cast<size_t>(static_cast<const char*>(p) - in.data());
    if (At(in, pos, d)) return pos;
    ++pos;
  }
  return std::string_view::npos;
}

bool HasLeftTrimMarker(std::string_view s) {
  // The blank is required: "- 3" after a left delimiter trims, while "-3" is a negative number.
  return s.size() >= 2 && s[0] == kTrimMarker && IsSpace(static_cast<unsigned char>(s[1]));
}
bool HasRightTrimMarker(std::string_view s) {
  return s.size() >= 2 && IsSpace(static_cast<unsigned char>(s[0])) && s[1] == kTrimMarker;
}
size_t RightTrimLength(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsSpace(static_cast<unsigned char>(s[n - 1]))) --n;
  return s.size() - n;
}
size_t LeftTrimLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsSpace(static_cast<unsigned char>(s[n]))) ++n;
  return n;
}

// ItemType::Error stands for "no keyword" here and reports no failure.
ItemType Keyword(std::string_view word) {
  static const std::map<std::string_view, ItemType> kKeys = {
      {".", ItemType::Dot},     {"block", ItemType::Block}, {"break", ItemType::Break},
      {"continue", ItemType::Continue}, {"define", ItemType::Define}, {"else", ItemType::Else},
      {"end", ItemType::End},   {"if", ItemType::If},       {"range", ItemType::Range},
      {"nil", ItemType::Nil},   {"template", ItemType::Template}, {"with", ItemType::With},
  };
  auto it = kKeys.find(word);
  return it == kKeys.end() ? ItemType::Error : it->second;
}

}  // namespace

// Empty delimiters select the defaults, which also gives Find the non-empty left_ it needs.
Lexer::Lexer(std::string_view input, std::string_view left, std::string_view right)
    : input_(input), left_(left.empty() ? "{{" : left), right_(right.empty() ? "}}" : right) {}

// Loops because some states queue nothing and only name the next one. The indexes are reset only
// once the queue is drained, so no item is lost. After Done, further calls keep returning Eof at
// the end of the input.
Item Lexer::Next() {
  while (next_pending_ == npending_) {
    if (state_ == State::Done) return Item{ItemType::Eof, input_.size(), {}};
    npending_ = next_pending_ = 0;
    state_ = Step(state_);
  }
  return pending_[next_pending_++];
}

// Records the rune's size in width_ for Backup. There is one width_, so only the latest read can
// be undone; at the end of input it is 0 and pos_ stays put.
char32_t Lexer::NextRune() {
  if (pos_ >= input_.size()) {
    width_ = 0;
    return kEof;
  }
  char32_t r;
  width_ = utf8::DecodeRune(input_, pos_, r);
  pos_ += width_;
  return r;
}

char32_t Lexer::Peek() {
  char32_t r = NextRune();
  Backup();
  return r;
}

bool Lexer::Accept(std::string_view valid) {
  char32_t r = NextRune();
  // The r < 0x80 test comes before the cast: U+0130 cut down to a char would be 0x30 and pass for
  // the digit 0.
  if (r != kEof && r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) return true;
  Backup();
  return false;
}

void Lexer::AcceptRun(std::string_view valid) {
  while (Accept(valid)) {
  }
}

// Takes the bytes from start_ to pos_ as the item's text and starts the next item at pos_.
// Anything not meant to be in the text must be dropped with Ignore first.
Lexer::State Lexer::Emit(ItemType t) {
  pending_[npending_++] = Item{t, start_, input_.substr(start_, pos_ - start_)};
  start_ = pos_;
  return State::Done;  // callers return their next state themselves
}

// The error is placed at start_, the beginning of the item being read, not at the rune that
// failed. These two items are the most a single step queues.
Lexer::State Lexer::Errorf(std::string msg) {
  error_ = std::move(msg);
  pending_[npending_++] = Item{ItemType::Error, start_, error_};
  pending_[npending_++] = Item{ItemType::Eof, input_.size(), {}};
  return State::Done;
}

// At a right delimiter, possibly preceded by a trim marker.
std::pair<bool, bool> Lexer::AtRightDelim() const {
  // Returns whether a delimiter is here and whether it trims: " -}}" gives true, true and "}}"
  // gives true, false. Nothing is consumed.
  std::string_view rest = input_.substr(pos_);
  if (HasRightTrimMarker(rest) && At(rest, kTrimMarkerLen, right_)) return {true, true};
  if (At(rest, 0, right_)) return {true, false};
  return {false, false};
}

// Tells whether a word may end at pos_. It peeks and so overwrites width_; callers must do their
// own Backup before calling it.
bool Lexer::AtTerminator() {
  char32_t r = Peek();
  if (IsSpace(r)) return true;
  switch (r) {
    case kEof:
    case '.':
    case ',':
    case '|':
    case ':':
    case ')':
    case '(':
      return true;
    default:
      break;
  }
  return At(input_, pos_, right_);
}

Lexer::State Lexer::Step(State s) {
  switch (s) {
    case State::Text:
      return LexText();
    case State::LeftDelim:
      return LexLeftDelim();
    case State::Comment:
      return LexComment();
    case State::RightDelim:
      return LexRightDelim();
    case State::InsideAction:
      return LexInsideAction();
    case State::Space:
      return LexSpace();
    case State::Identifier:
      return LexIdentifier();
    case State::Field:
      return LexFieldOrVariable(ItemType::Field);
    case State::Variable:
      if (AtTerminator()) {
        Emit(ItemType::Variable);
        return State::InsideAction;
      }
      return LexFieldOrVariable(ItemType::Variable);
    case State::Char:
      return LexQuoted('\'', "unterminated character constant", ItemType::CharConstant);
    case State::Number:
      return LexNumber();
    case State::Quote:
      return LexQuoted('"', "unterminated quoted string", ItemType::String);
    case State::RawQuote:
      return LexRawQuote();
    case State::Done:
      break;
  }
  return State::Done;
}

Lexer::State Lexer::LexText() {
  size_t x = Find(input_, pos_, left_);
  if (x != std::string_view::npos) {
    if (x > pos_) {
      // For "a  {{- .X}}" pos_ becomes 3 and trim 2, so the text item is "a". Then pos_ returns to
      // 3 and Ignore drops the blanks. Text made only of blanks shrinks to nothing and yields no
      // item.
      pos_ = x;
      size_t trim = 0;
      size_t delim_end = pos_ + left_.size();
      if (HasLeftTrimMarker(input_.substr(delim_end))) trim = RightTrimLength(input_.substr(start_, pos_ - start_));
      pos_ -= trim;
      if (pos_ > start_) {
        Emit(ItemType::Text);
      }
      pos_ += trim;
      Ignore();
    }
    return State::LeftDelim;
  }
  pos_ = input_.size();
  if (pos_ > start_) {
    Emit(ItemType::Text);
    // The next step finds nothing left and emits the Eof.
    return State::Text;
  }
  Emit(ItemType::Eof);
  return State::Done;
}

// Looks for a comment before emitting, so a comment leaves no delimiter item behind. The trim
// marker is only skipped here; LexText has already shortened the text before it.
Lexer::State Lexer::LexLeftDelim() {
  pos_ += left_.size();
  bool trim = HasLeftTrimMarker(input_.substr(pos_));
  size_t after = trim ? kTrimMarkerLen : 0;
  if (input_.substr(pos_ + after).starts_with(kLeftComment)) {
    pos_ += after;
    Ignore();
    return State::Comment;
  }
  Emit(ItemType::LeftDelim);
  pos_ += after;
  Ignore();
  paren_depth_ = 0;
  return State::InsideAction;
}

Lexer::State Lexer::LexComment() {
  // Searching starts behind the opener, so its star cannot also serve as the star of the closer.
  pos_ += kLeftComment.size();
  size_t x = input_.find(kRightComment, pos_);
  if (x == std::string_view::npos) return Errorf("unclosed comment");
  pos_ = x + kRightComment.size();
  auto [delim, trim] = AtRightDelim();
  // The delimiter must follow the comment directly; only the blank and "-" of a trim marker may
  // stand between.
  if (!delim) return Errorf("comment ends before closing delimiter");
  // Comments are dropped from the stream; the parser never needs them.
  if (trim) pos_ += kTrimMarkerLen;
  pos_ += right_.size();
  if (trim) pos_ += LeftTrimLength(input_.substr(pos_));
  Ignore();
  return State::Text;
}

// Matches from pos_ to the right delimiter, whatever was read before, so call it right after the
// left delimiter if the whole action is meant. On success the names are appended without their
// dots, as views into the input. On failure names, pos_ and state_ are as before and the normal
// states can read the action, but first and node_pos may have been overwritten.
bool Lexer::ScanFieldAction(std::vector<std::string_view>& names, size_t& first, size_t& node_pos) {
  // Undelivered items would be overtaken by the jump, and an open paren must still be closed, so
  // both rule the shortcut out.
  if (state_ != State::InsideAction || next_pending_ != npending_ || paren_depth_ != 0) return false;
  // ASCII only; OR with 0x20 folds capitals to small letters. A name with other letters stops the
  // scan short of the delimiter and is left to the normal states.
  auto word = [](char c) { return c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); };
  const std::string_view in = input_;
  size_t i = pos_;
  while (i < in.size() && IsSpace(static_cast<unsigned char>(in[i]))) ++i;
  const size_t mark = names.size();
  size_t count = 0;
  // Each field: a dot and a word that does not start with a digit, unless
  // the delimiter stands there.
  while (i + 1 < in.size() && in[i] == '.' && word(in[i + 1]) && !(in[i + 1] >= '0' && in[i + 1] <= '9') &&
         !At(in, i, right_)) {
    size_t start = i;
    i += 1;
    while (i < in.size() && word(in[i])) ++i;
    if (count == 0) first = start;
    // The dot of the second field, or of the first if there is just one. With pos_ 10 at "
    // .A.B}}", first is 11 and node_pos is 13.
    if (count == 1) node_pos = start;
    ++count;
    names.push_back(in.substr(start + 1, i - start - 1));
  }
  auto give_up = [&] {
    names.resize(mark);
    return false;
  };
  if (count == 0) return give_up();
  if (count == 1) node_pos = first;
  // Blanks, then the right delimiter; a blank and "-" before it trim.
  bool trim = false;
  size_t blanks = i;
  while (i < in.size() && IsSpace(static_cast<unsigned char>(in[i]))) ++i;
  // Without a blank before it, "-" is no trim marker, so ".X-}}" is given up.
  if (i > blanks && i < in.size() && in[i] == kTrimMarker && At(in, i + 1, right_)) {
    trim = true;
    i += 1;
  } else if (!At(in, i, right_)) {
    return give_up();
  }
  i += right_.size();
  if (trim) i += LeftTrimLength(in.substr(i));
  // Leaves the lexer as LexRightDelim would, but with no RightDelim item queued; the caller must
  // not wait for one.
  pos_ = start_ = i;
  state_ = State::Text;
  return true;
}

Lexer::State Lexer::LexRightDelim() {
  auto [delim, trim] = AtRightDelim();
  (void)delim;
  if (trim) {
    // Skipped before Emit so that the item's text is the bare delimiter.
    pos_ += kTrimMarkerLen;
    Ignore();
  }
  pos_ += right_.size();
  Emit(ItemType::RightDelim);
  if (trim) {
    pos_ += LeftTrimLength(input_.substr(pos_));
    Ignore();
  }
  return State::Text;
}

Lexer::State Lexer::LexInsideAction() {
  // Tested before any rune is read, so a delimiter made of characters such as "|" or ")" is not
  // taken for an operator.
  auto [delim, trim] = AtRightDelim();
  (void)trim;
  if (delim) {
    if (paren_depth_ == 0) return State::RightDelim;
    return Errorf("unclosed left paren");
  }
  char32_t r = NextRune();
  if (r == kEof) return Errorf("unclosed action");
  if (IsSpace(r)) {
    Backup();
    return State::Space;
  }
  switch (r) {
    case '=':
      Emit(ItemType::Assign);
      return State::InsideAction;
    case ':':
      if (NextRune() != '=') return Errorf("expected :=");
      Emit(ItemType::Declare);
      return State::InsideAction;
    case '|':
      Emit(ItemType::Pipe);
      return State::InsideAction;
    case '"':
      return State::Quote;
    case '`':
      return State::RawQuote;
    case '$':
      return State::Variable;
    case '\'':
      return State::Char;
    case '.':
      // A digit after the dot means a number such as ".5"; otherwise it is a field or, as in
      // "{{.}}", the bare dot, which LexFieldOrVariable tells apart.
      if (pos_ < input_.size()) {
        char c = input_[pos_];
        if (c < '0' || c > '9') return State::Field;
      }
      Backup();
      return State::Number;
    case '(':
      Emit(ItemType::LeftParen);
      ++paren_depth_;
      return State::InsideAction;
    case ')':
      if (--paren_depth_ < 0) return Errorf("unexpected right paren");
      Emit(ItemType::RightParen);
      return State::InsideAction;
    default:
      break;
  }
  if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
    Backup();
    return State::Number;
  }
  if (IsAlphaNumeric(r)) {
    Backup();
    return State::Identifier;
  }
  // Other visible ASCII characters, such as a comma, go out as they are in a Char item.
  if (r < 0x80 && r > 0x20 && r != 0x7F) {
    Emit(ItemType::Char);
    return State::InsideAction;
  }
  return Errorf("unrecognized character in action: " + RuneText(r));
}

Lexer::State Lexer::LexSpace() {
  int num_spaces = 0;
  while (IsSpace(Peek())) {
    NextRune();
    ++num_spaces;
  }
  // A blank followed by "-" and the right delimiter is a trim marker, not
  // a separator.
  if (HasRightTrimMarker(input_.substr(pos_ - 1)) &&
      At(input_, pos_ - 1 + kTrimMarkerLen, right_)) {
    // Gives the last blank back, as it belongs to the trim marker. With two blanks before "-}}"
    // the first becomes the Space item and the second is read again as part of the delimiter.
    --pos_;
    if (num_spaces == 1) return State::RightDelim;
  }
  Emit(ItemType::Space);
  return State::InsideAction;
}

Lexer::State Lexer::LexIdentifier() {
  for (;;) {
    char32_t r = NextRune();
    if (IsAlphaNumeric(r)) continue;
    Backup();
    std::string_view word = input_.substr(start_, pos_ - start_);
    if (!AtTerminator()) return Errorf("bad character " + RuneText(r));
    ItemType key = Keyword(word);
    // Relies on the order of ItemType: keywords come after the Keyword value, and Error marks a
    // miss.
    if (key != ItemType::Error && key > ItemType::Keyword) {
      Emit(key);
    } else if (word[0] == '.') {
      Emit(ItemType::Field);
    } else if (word == "true" || word == "false") {
      Emit(ItemType::Bool);
    } else {
      Emit(ItemType::Identifier);
    }
    return State::InsideAction;
  }
}

// Entered with the "." or "$" already read and start_ on it, so the item keeps that sign. A dot
// ends a word, so ".A.B" comes out as two items, ".A" and ".B".
Lexer::State Lexer::LexFieldOrVariable(ItemType t) {
  if (AtTerminator()) {
    Emit(t == ItemType::Variable ? ItemType::Variable : ItemType::Dot);
    return State::InsideAction;
  }
  char32_t r;
  for (;;) {
    r = NextRune();
    if (!IsAlphaNumeric(r)) {
      Backup();
      break;
    }
  }
  if (!AtTerminator()) return Errorf("bad character " + RuneText(r));
  Emit(t);
  return State::InsideAction;
}

// The opening quote is already read. A backslash takes the next rune with it, so an escaped quote
// does not end the text. Escapes are not decoded: the item holds the source text with its quotes.
Lexer::State Lexer::LexQuoted(char32_t quote, const char* unterminated, ItemType t) {
  for (;;) {
    char32_t r = NextRune();
    if (r == '\\') {
      r = NextRune();
      if (r != kEof && r != '\n') continue;
      return Errorf(unterminated);
    }
    if (r == kEof || r == '\n') return Errorf(unterminated);
    if (r == quote) break;
  }
  Emit(t);
  return State::InsideAction;
}

// Backslashes mean nothing here and newlines are allowed; only a backquote ends it.
Lexer::State Lexer::LexRawQuote() {
  for (;;) {
    char32_t r = NextRune();
    if (r == kEof) return Errorf("unterminated raw quoted string");
    if (r == '`') break;
  }
  Emit(ItemType::RawString);
  return State::InsideAction;
}

// Finds where a number ends without fully checking it: "0x" and "1__2" pass. It fails only if a
// letter, digit or underscore follows, and takes that rune in so the error shows it: "12ab" is
// reported as "12a".
bool Lexer::ScanNumber() {
  Accept("+-");
  std::string_view digits = "0123456789_";
  if (Accept("0")) {
    if (Accept("xX")) {
      digits = "0123456789abcdefABCDEF_";
    } else if (Accept("oO")) {
      digits = "01234567_";
    } else if (Accept("bB")) {
      digits = "01_";
    }
  }
  AcceptRun(digits);
  if (Accept(".")) AcceptRun(digits);
  // The length of the digit set tells the base: 11 is decimal, 23 is hexadecimal. Hexadecimal
  // numbers use "p" for the exponent, as "e" is one of their digits. Changing a set's length
  // breaks these tests.
  if (digits.size() == 10 + 1 && Accept("eE")) {
    Accept("+-");
    AcceptRun("0123456789_");
  }
  if (digits.size() == 16 + 6 + 1 && Accept("pP")) {
    Accept("+-");
    AcceptRun("0123456789_");
  }
  Accept("i");
  if (IsAlphaNumeric(Peek())) {
    NextRune();
    return false;
  }
  return true;
}

Lexer::State Lexer::LexNumber() {
  if (!ScanNumber()) return Errorf("bad number syntax: " + fmt::Quote(input_.substr(start_, pos_ - start_)));
  char32_t sign = Peek();
  if (sign == '+' || sign == '-') {
    // The second scan takes the sign itself, and start_ has not moved, so "1+2i" becomes one
    // Complex item. "1+2" is an error, as the second part must end in "i".
    if (!ScanNumber() || input_[pos_ - 1] != 'i') {
      return Errorf("bad number syntax: " + fmt::Quote(input_.substr(start_, pos_ - start_)));
    }
    Emit(ItemType::Complex);
  } else {
    Emit(ItemType::Number);
  }
  return State::InsideAction;
}

std::string Item::String() const {
  if (type == ItemType::Eof) return "EOF";
  if (type == ItemType::Error) return std::string(val);
  if (type > ItemType::Keyword) {
    std::string s(1, '<');
    s.append(val);
    s.push_back('>');
    return s;
  }
  // Counts runes, not bytes, so the cut never splits a character. A text of exactly 10 runes is
  // shown whole.
  if (utf8::RuneCount(val) > 10) {
    size_t i = 0;
    char32_t r;
    for (int n = 0; n < 10; ++n) i += utf8::DecodeRune(val, i, r);
    return fmt::Quote(val.substr(0, i)) + "...";
  }
  return fmt::Quote(val);
}

}  // namespace tarnwick::gotemplate::parse
