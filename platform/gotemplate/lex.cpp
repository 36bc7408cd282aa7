#include <algorithm>

#include "platform/gotemplate/format.h"
#include "platform/gotemplate/parse.h"
#include "platform/gotemplate/utf8.h"

namespace tarnwick::gotemplate::parse {

namespace {

constexpr char kTrimMarker = '-';
constexpr size_t kTrimMarkerLen = 2;  // the marker and the blank beside it
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
constexpr char32_t kEof = 0xFFFFFFFF;

bool IsSpace(char32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }
bool IsAlphaNumeric(char32_t r) { return r == '_' || (r >= '0' && r <= '9') || IsLetter(r); }

bool HasLeftTrimMarker(std::string_view s) {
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

class Lexer {
 public:
  Lexer(std::string_view input, std::string_view left, std::string_view right)
      : input_(input), left_(left.empty() ? "{{" : left), right_(right.empty() ? "}}" : right) {}

  std::vector<Item> Run() {
    State state = State::Text;
    while (state != State::Done) state = Step(state);
    return std::move(items_);
  }

 private:
  enum class State { Text, LeftDelim, Comment, RightDelim, InsideAction, Space, Identifier, Field, Variable,
                     Char, Number, Quote, RawQuote, Done };

  // Counts on from the last position asked for: tokens come in order, and
  // counting from the start each time made long texts quadratic.
  int LineAt(size_t pos) {
    if (pos < counted_to_) {
      counted_to_ = 0;
      newlines_ = 0;
    }
    newlines_ += std::count(input_.begin() + static_cast<long>(counted_to_), input_.begin() + static_cast<long>(pos), '\n');
    counted_to_ = pos;
    return 1 + static_cast<int>(newlines_);
  }

  char32_t Next() {
    if (pos_ >= input_.size()) {
      width_ = 0;
      return kEof;
    }
    auto [r, w] = DecodeRune(input_, pos_);
    width_ = w;
    pos_ += w;
    return r;
  }
  void Backup() { pos_ -= width_; }
  char32_t Peek() {
    char32_t r = Next();
    Backup();
    return r;
  }
  bool Accept(std::string_view valid) {
    char32_t r = Next();
    if (r != kEof && r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) return true;
    Backup();
    return false;
  }
  void AcceptRun(std::string_view valid) {
    while (Accept(valid)) {
    }
  }

  State Emit(ItemType t) {
    items_.push_back(Item{t, start_, std::string(input_.substr(start_, pos_ - start_)), LineAt(start_)});
    start_ = pos_;
    return State::Done;  // callers return their next state themselves
  }
  void Ignore() { start_ = pos_; }

  State Errorf(std::string msg) {
    int line = LineAt(start_);
    items_.push_back(Item{ItemType::Error, start_, std::move(msg), line});
    items_.push_back(Item{ItemType::Eof, input_.size(), "", line});
    return State::Done;
  }

  // At a right delimiter, possibly preceded by a trim marker.
  std::pair<bool, bool> AtRightDelim() const {
    std::string_view rest = input_.substr(pos_);
    if (HasRightTrimMarker(rest) && rest.substr(kTrimMarkerLen).starts_with(right_)) return {true, true};
    if (rest.starts_with(right_)) return {true, false};
    return {false, false};
  }

  bool AtTerminator() {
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
    return input_.substr(pos_).starts_with(right_);
  }

  State Step(State s) {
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

  State LexText() {
    size_t x = input_.find(left_, pos_);
    if (x != std::string_view::npos) {
      if (x > pos_) {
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
      return State::Text;
    }
    Emit(ItemType::Eof);
    return State::Done;
  }

  State LexLeftDelim() {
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

  State LexComment() {
    pos_ += kLeftComment.size();
    size_t x = input_.find(kRightComment, pos_);
    if (x == std::string_view::npos) return Errorf("unclosed comment");
    pos_ = x + kRightComment.size();
    auto [delim, trim] = AtRightDelim();
    if (!delim) return Errorf("comment ends before closing delimiter");
    // Comments are dropped from the stream; the parser never needs them.
    if (trim) pos_ += kTrimMarkerLen;
    pos_ += right_.size();
    if (trim) pos_ += LeftTrimLength(input_.substr(pos_));
    Ignore();
    return State::Text;
  }

  State LexRightDelim() {
    auto [delim, trim] = AtRightDelim();
    (void)delim;
    if (trim) {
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

  State LexInsideAction() {
    auto [delim, trim] = AtRightDelim();
    (void)trim;
    if (delim) {
      if (paren_depth_ == 0) return State::RightDelim;
      return Errorf("unclosed left paren");
    }
    char32_t r = Next();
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
        if (Next() != '=') return Errorf("expected :=");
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
    if (r < 0x80 && r > 0x20 && r != 0x7F) {
      Emit(ItemType::Char);
      return State::InsideAction;
    }
    return Errorf("unrecognized character in action: " + Sprintf("%#U", {Value::Int(static_cast<int64_t>(r))}));
  }

  State LexSpace() {
    int num_spaces = 0;
    while (IsSpace(Peek())) {
      Next();
      ++num_spaces;
    }
    // A blank followed by "-" and the right delimiter is a trim marker, not
    // a separator.
    if (HasRightTrimMarker(input_.substr(pos_ - 1)) &&
        input_.substr(pos_ - 1 + kTrimMarkerLen).starts_with(right_)) {
      --pos_;
      if (num_spaces == 1) return State::RightDelim;
    }
    Emit(ItemType::Space);
    return State::InsideAction;
  }

  State LexIdentifier() {
    for (;;) {
      char32_t r = Next();
      if (IsAlphaNumeric(r)) continue;
      Backup();
      std::string_view word = input_.substr(start_, pos_ - start_);
      if (!AtTerminator()) return Errorf("bad character " + Sprintf("%#U", {Value::Int(static_cast<int64_t>(r))}));
      ItemType key = Keyword(word);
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

  State LexFieldOrVariable(ItemType t) {
    if (AtTerminator()) {
      Emit(t == ItemType::Variable ? ItemType::Variable : ItemType::Dot);
      return State::InsideAction;
    }
    char32_t r;
    for (;;) {
      r = Next();
      if (!IsAlphaNumeric(r)) {
        Backup();
        break;
      }
    }
    if (!AtTerminator()) return Errorf("bad character " + Sprintf("%#U", {Value::Int(static_cast<int64_t>(r))}));
    Emit(t);
    return State::InsideAction;
  }

  State LexQuoted(char32_t quote, const char* unterminated, ItemType t) {
    for (;;) {
      char32_t r = Next();
      if (r == '\\') {
        r = Next();
        if (r != kEof && r != '\n') continue;
        return Errorf(unterminated);
      }
      if (r == kEof || r == '\n') return Errorf(unterminated);
      if (r == quote) break;
    }
    Emit(t);
    return State::InsideAction;
  }

  State LexRawQuote() {
    for (;;) {
      char32_t r = Next();
      if (r == kEof) return Errorf("unterminated raw quoted string");
      if (r == '`') break;
    }
    Emit(ItemType::RawString);
    return State::InsideAction;
  }

  bool ScanNumber() {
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
      Next();
      return false;
    }
    return true;
  }

  State LexNumber() {
    if (!ScanNumber()) return Errorf("bad number syntax: " + Quote(input_.substr(start_, pos_ - start_)));
    char32_t sign = Peek();
    if (sign == '+' || sign == '-') {
      if (!ScanNumber() || input_[pos_ - 1] != 'i') {
        return Errorf("bad number syntax: " + Quote(input_.substr(start_, pos_ - start_)));
      }
      Emit(ItemType::Complex);
    } else {
      Emit(ItemType::Number);
    }
    return State::InsideAction;
  }

  std::string_view input_;
  std::string left_, right_;
  size_t pos_ = 0, start_ = 0, width_ = 0;
  int paren_depth_ = 0;
  size_t counted_to_ = 0;
  long newlines_ = 0;
  std::vector<Item> items_;
};

}  // namespace

std::string Item::String() const {
  if (type == ItemType::Eof) return "EOF";
  if (type == ItemType::Error) return val;
  if (type > ItemType::Keyword) return "<" + val + ">";
  if (RuneCount(val) > 10) {
    size_t i = 0;
    for (int n = 0; n < 10; ++n) i += DecodeRune(val, i).second;
    return Quote(std::string_view(val).substr(0, i)) + "...";
  }
  return Quote(val);
}

std::vector<Item> Lex(std::string_view input, std::string_view left_delim, std::string_view right_delim) {
  return Lexer(input, left_delim, right_delim).Run();
}

}  // namespace tarnwick::gotemplate::parse
