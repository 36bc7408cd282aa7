/*
 * Turns the source text of an expression into a tree of Nodes, or into a message and byte offset
 * that Locate renders as line, column and caret. Lexer hands out one token at a time as Parser
 * asks for it. Parser has one method per precedence level, each calling the next tighter one, from
 * Conditional through Or, And, Comparison, Additive, Multiplicative and Unary down to Postfix and
 * Primary; Expr restarts at the top for anything bracketed. The first failure is put into fail_,
 * false travels up through the callers, and ParseAll copies fail_ out. The tree's calls and slot
 * fields keep their defaults here.
 */
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "platform/expr/internal.h"
#include "platform/utf8/utf8.h"

namespace tarnwick::expr::internal {

namespace {

enum class Tok { kEnd, kNumber, kText, kIdent, kPunct };

struct Token {
  Tok kind = Tok::kEnd;
  size_t pos = 0;
  std::string text;  // identifier, punctuation, or the literal as written
  Value value;       // number and text literals
};

// The cast is needed because isalpha is defined only for unsigned char values and EOF, and a plain
// char may be negative.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  // At the end of the source this succeeds with a kEnd token whose pos is the source's size, so
  // errors about missing input still have a place to point at.
  bool Next(Token& tok, Failure& fail) {
    while (i_ < src_.size() && std::isspace(static_cast<unsigned char>(src_[i_]))) ++i_;
    tok = Token{};
    tok.pos = i_;
    if (i_ >= src_.size()) return true;
    char c = src_[i_];
    if (IsIdentStart(c)) {
      size_t s = i_;
      while (i_ < src_.size() && IsIdentChar(src_[i_])) ++i_;
      tok.kind = Tok::kIdent;
      tok.text = std::string(src_.substr(s, i_ - s));
      return true;
    }
    if (IsDigit(c) || (c == '.' && i_ + 1 < src_.size() && IsDigit(src_[i_ + 1]))) return Number(tok, fail);
    if (c == '\'' || c == '"') return Text(tok, fail);
    // Two-character operators are tried first, or <= would split into < and a stray =. A lone =, &
    // or | is in neither table and fails as an unexpected character.
    static constexpr std::string_view kTwo[] = {"==", "!=", "<=", ">=", "&&", "||"};
    for (auto op : kTwo) {
      if (src_.substr(i_, 2) == op) {
        tok.kind = Tok::kPunct;
        tok.text = std::string(op);
        i_ += 2;
        return true;
      }
    }
    static constexpr std::string_view kOne = "<>!+-*/%()[]{},.?:#";
    if (kOne.find(c) != std::string_view::npos) {
      tok.kind = Tok::kPunct;
      tok.text = std::string(1, c);
      ++i_;
      return true;
    }
    fail = {"unexpected character '" + std::string(1, c) + "'", i_};
    return false;
  }

 private:
  bool Number(Token& tok, Failure& fail) {
    size_t s = i_;
    bool is_float = false;
    while (i_ < src_.size() && IsDigit(src_[i_])) ++i_;
    // The dot belongs to the number only when a digit follows, so 1.x leaves it as a token of its
    // own. For .5 the loop above took nothing and the number starts here.
    if (i_ < src_.size() && src_[i_] == '.' && i_ + 1 < src_.size() && IsDigit(src_[i_ + 1])) {
      is_float = true;
      ++i_;
      while (i_ < src_.size() && IsDigit(src_[i_])) ++i_;
    }
    if (i_ < src_.size() && (src_[i_] == 'e' || src_[i_] == 'E')) {
      // j looks ahead so that i_ moves only once an exponent digit is found. With 1e+ it stays on
      // the e, and the next check rejects 1e.
      size_t j = i_ + 1;
      if (j < src_.size() && (src_[j] == '+' || src_[j] == '-')) ++j;
      if (j < src_.size() && IsDigit(src_[j])) {
        is_float = true;
        i_ = j;
        while (i_ < src_.size() && IsDigit(src_[i_])) ++i_;
      }
    }
    // A number may not run into a name: 0x1F and 1_000 are rejected whole instead of splitting
    // into a number and an identifier.
    if (i_ < src_.size() && IsIdentChar(src_[i_])) {
      while (i_ < src_.size() && IsIdentChar(src_[i_])) ++i_;
      fail = {"invalid number " + std::string(src_.substr(s, i_ - s)), s};
      return false;
    }
    tok.kind = Tok::kNumber;
    tok.text = std::string(src_.substr(s, i_ - s));
    if (is_float) {
      tok.value = Value::Float(std::strtod(tok.text.c_str(), nullptr));
      return true;
    }
    // The sign is never part of the token, so parsing is unsigned and reaches
    // 18446744073709551615. Up to 9223372036854775807 the value is an Int, and from
    // 9223372036854775808 on a Uint.
    uint64_t u = 0;
    auto res = std::from_chars(tok.text.data(), tok.text.data() + tok.text.size(), u);
    if (res.ec != std::errc()) {
      fail = {"integer " + tok.text + " is out of range", s};
      return false;
    }
    tok.value = u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? Value::Int(static_cast<int64_t>(u))
                                                                                 : Value::Uint(u);
    return true;
  }

  // tok.value gets the decoded text, while tok.text keeps the quotes and escapes as written, which
  // is what an unexpected token message shows.
  bool Text(Token& tok, Failure& fail) {
    size_t s = i_;
    char quote = src_[i_++];
    std::string out;
    while (true) {
      if (i_ >= src_.size()) {
        fail = {"unterminated text", s};
        return false;
      }
      char c = src_[i_];
      if (c == quote) {
        ++i_;
        break;
      }
      if (c != '\\') {
        out.push_back(c);
        ++i_;
        continue;
      }
      // A backslash as the last byte has nothing to escape, so this counts as a missing end quote
      // and is reported at the opening one.
      if (i_ + 1 >= src_.size()) {
        fail = {"unterminated text", s};
        return false;
      }
      if (!utf8::Unescape(src_, i_, out)) {
        fail = {"invalid escape in text", i_};
        return false;
      }
    }
    tok.kind = Tok::kText;
    tok.text = std::string(src_.substr(s, i_ - s));
    tok.value = Value::Text(std::move(out));
    return true;
  }

  std::string_view src_;
  size_t i_ = 0;
};

Node Make(Op op, size_t pos, std::vector<Node> kids = {}) {
  Node n;
  n.op = op;
  n.pos = pos;
  n.kids = std::move(kids);
  return n;
}

// A method that parses a construct starts with tok_ on its first token and, on success, leaves
// tok_ on the first token after it. There is no recovery after a failure, so state such as
// predicate_depth_ need not be restored then.
class Parser {
 public:
  explicit Parser(std::string_view src) : lex_(src) {}

  bool ParseAll(Node& root, Failure& fail) {
    if (!Advance()) return Fail(fail);
    if (tok_.kind == Tok::kEnd) {
      fail_ = {"unexpected end of input", tok_.pos};
      return Fail(fail);
    }
    if (!Expr(root)) return Fail(fail);
    // Expr stops at the first token it can't use. In "a b" it returns a, and the leftover b is
    // reported here.
    if (tok_.kind != Tok::kEnd) {
      Unexpected();
      return Fail(fail);
    }
    return true;
  }

 private:
  bool Fail(Failure& fail) {
    fail = fail_;
    return false;
  }

  // The end token counts too, so a source may have at most 3999 tokens of its own. A peeked token
  // is counted only here, when it becomes tok_, and so only once.
  bool Advance() {
    // Rules are short; the bound keeps the tree, and the walks over it,
    // far from the end of the stack.
    if (++tokens_ > kMaxTokens) {
      fail_ = {"expression too long", tok_.pos};
      return false;
    }
    if (have_peek_) {
      tok_ = std::move(peek_);
      have_peek_ = false;
      return true;
    }
    return lex_.Next(tok_, fail_);
  }
  // Reads one token past tok_ without consuming anything. The pointer refers to peek_, so its
  // contents are good only until the next Advance moves them out.
  bool Peek(const Token*& out) {
    if (!have_peek_) {
      if (!lex_.Next(peek_, fail_)) return false;
      have_peek_ = true;
    }
    out = &peek_;
    return true;
  }

  bool Is(std::string_view punct) const { return tok_.kind == Tok::kPunct && tok_.text == punct; }
  bool IsWord(std::string_view word) const { return tok_.kind == Tok::kIdent && tok_.text == word; }

  bool Unexpected() {
    if (tok_.kind == Tok::kEnd) {
      fail_ = {"unexpected end of input", tok_.pos};
    } else {
      fail_ = {"unexpected token " + tok_.text, tok_.pos};
    }
    return false;
  }
  bool Expect(std::string_view punct) {
    if (!Is(punct)) return Unexpected();
    return Advance();
  }

  bool Expr(Node& out) {
    Nesting guard(*this);
    return guard.ok() && Conditional(out);
  }

  // Both branches recurse into this level, so a ? b : c ? d : e groups as a ? b : (c ? d : e). The
  // kids are condition, then, else, in that order.
  bool Conditional(Node& out) {
    Node cond;
    if (!Or(cond)) return false;
    if (!Is("?")) {
      out = std::move(cond);
      return true;
    }
    size_t pos = tok_.pos;
    Node a, b;
    if (!Advance() || !Conditional(a) || !Expect(":") || !Conditional(b)) return false;
    out = Make(Op::kCond, pos, {});
    out.kids.push_back(std::move(cond));
    out.kids.push_back(std::move(a));
    out.kids.push_back(std::move(b));
    return true;
  }

  bool Or(Node& out) {
    if (!And(out)) return false;
    while (Is("||") || IsWord("or")) {
      size_t pos = tok_.pos;
      Node r;
      if (!Advance() || !And(r)) return false;
      out = Binary(Op::kOr, pos, std::move(out), std::move(r));
    }
    return true;
  }

  bool And(Node& out) {
    if (!Comparison(out)) return false;
    while (Is("&&") || IsWord("and")) {
      size_t pos = tok_.pos;
      Node r;
      if (!Advance() || !Comparison(r)) return false;
      out = Binary(Op::kAnd, pos, std::move(out), std::move(r));
    }
    return true;
  }

  // Only tests tok_ and consumes nothing. False means either that no comparison follows or that
  // peeking past "not" hit a lexer error; the caller tells them apart by fail_.
  bool ComparisonOp(Op& op) {
    if (tok_.kind == Tok::kPunct) {
      static const std::pair<std::string_view, Op> kOps[] = {{"==", Op::kEq}, {"!=", Op::kNe}, {"<", Op::kLt},
                                                             {"<=", Op::kLe}, {">", Op::kGt},  {">=", Op::kGe}};
      for (const auto& [text, o] : kOps) {
        if (tok_.text == text) {
          op = o;
          return true;
        }
      }
      return false;
    }
    if (IsWord("in")) {
      op = Op::kIn;
      return true;
    }
    if (IsWord("not")) {
      const Token* next = nullptr;
      if (!Peek(next)) return false;
      if (next->kind == Tok::kIdent && next->text == "in") {
        op = Op::kNotIn;
        return true;
      }
    }
    return false;
  }

  bool Comparison(Node& out) {
    if (!Additive(out)) return false;
    while (true) {
      Op op;
      if (!ComparisonOp(op)) {
        // This relies on fail_ being empty until something really fails. Setting it on a path that
        // then goes on would end the parse here.
        if (!fail_.message.empty()) return false;
        return true;
      }
      size_t pos = tok_.pos;
      // "not in" is two tokens: this drops "not", and the Advance below drops "in".
      if (op == Op::kNotIn && !Advance()) return false;
      Node r;
      if (!Advance() || !Additive(r)) return false;
      out = Binary(op, pos, std::move(out), std::move(r));
    }
  }

  bool Additive(Node& out) {
    if (!Multiplicative(out)) return false;
    while (Is("+") || Is("-")) {
      Op op = Is("+") ? Op::kAdd : Op::kSub;
      size_t pos = tok_.pos;
      Node r;
      if (!Advance() || !Multiplicative(r)) return false;
      // The tree so far becomes the left kid, so 8 - 3 - 2 groups as (8 - 3) - 2. The other binary
      // levels do the same.
      out = Binary(op, pos, std::move(out), std::move(r));
    }
    return true;
  }

  bool Multiplicative(Node& out) {
    if (!Unary(out)) return false;
    while (Is("*") || Is("/") || Is("%")) {
      Op op = Is("*") ? Op::kMul : Is("/") ? Op::kDiv : Op::kMod;
      size_t pos = tok_.pos;
      Node r;
      if (!Advance() || !Unary(r)) return false;
      out = Binary(op, pos, std::move(out), std::move(r));
    }
    return true;
  }

  // Prefix operators bind tighter than comparisons and looser than postfix forms: "not a == b" is
  // (not a) == b, and -a.b negates a.b.
  bool Unary(Node& out) {
    Op op;
    if (Is("!") || IsWord("not")) {
      op = Op::kNot;
    } else if (Is("-")) {
      op = Op::kNeg;
    } else if (Is("+")) {
      op = Op::kPlus;
    } else {
      return Postfix(out);
    }
    size_t pos = tok_.pos;
    Node operand;
    // Unary calls itself without going through Expr, so a run such as ----x needs its own guard to
    // be bounded.
    Nesting guard(*this);
    if (!guard.ok() || !Advance() || !Unary(operand)) return false;
    // Fold a negative literal so that the smallest int64 can be written.
    if (op == Op::kNeg && operand.op == Op::kLiteral && operand.literal.IsNumber()) {
      if (operand.literal.kind() == Kind::kFloat) {
        operand.literal = Value::Float(-operand.literal.AsFloat());
      } else {
        // 9223372036854775808 arrives as a Uint and is negated in 128 bits, giving the smallest
        // int64. A result that FromInt128 can't represent is reported at the sign.
        auto v = FromInt128(-AsInt128(operand.literal));
        if (!v.ok()) {
          fail_ = {v.error().Text(), pos};
          return false;
        }
        operand.literal = *v;
      }
      operand.pos = pos;
      out = std::move(operand);
      return true;
    }
    out = Make(op, pos);
    out.kids.push_back(std::move(operand));
    return true;
  }

  bool Postfix(Node& out) {
    if (!Primary(out)) return false;
    while (true) {
      if (Is(".")) {
        if (!Advance()) return false;
        // Any identifier is accepted after a dot, keywords and builtin names included, so a.in and
        // a.len are plain members.
        if (tok_.kind != Tok::kIdent) return Unexpected();
        Node m = Make(Op::kMember, tok_.pos);
        m.name = tok_.text;
        m.kids.push_back(std::move(out));
        out = std::move(m);
        if (!Advance()) return false;
      } else if (Is("[")) {
        size_t pos = tok_.pos;
        Node index;
        if (!Advance() || !Expr(index) || !Expect("]")) return false;
        out = Binary(Op::kIndex, pos, std::move(out), std::move(index));
      } else if (Is("(")) {
        if (!Call(out)) return false;
      } else {
        return true;
      }
    }
  }

  static bool IsBuiltin(std::string_view name, Op& op) {
    if (name == "len") op = Op::kLen;
    else if (name == "all") op = Op::kAll;
    else if (name == "any") op = Op::kAny;
    else if (name == "none") op = Op::kNone;
    else return false;
    return true;
  }

  // Predicates are let through in any position, and Call decides whether they belong there. A
  // trailing comma is fine, as in f(a,), but f(,) fails because Expr finds no operand.
  bool Arguments(std::vector<Node>& args) {
    if (!Advance()) return false;  // (
    while (!Is(")")) {
      Node a;
      if (Is("{")) {
        if (!Predicate(a)) return false;
      } else if (!Expr(a)) {
        return false;
      }
      args.push_back(std::move(a));
      if (Is(",")) {
        if (!Advance()) return false;
      } else if (!Is(")")) {
        return Unexpected();
      }
    }
    return Advance();
  }

  // pos is saved first because callee is moved into the new node. For a.b(x) it is the place of b.
  bool Call(Node& callee) {
    size_t pos = callee.pos;
    std::vector<Node> args;
    if (!Arguments(args)) return false;
    Op builtin;
    // Only a bare name can be a builtin. A member called len, as in a.len(x), becomes an ordinary
    // kCall whose first kid is the callee and whose other kids are the arguments.
    if (callee.op == Op::kName && IsBuiltin(callee.name, builtin)) {
      bool ok = builtin == Op::kLen ? args.size() == 1 && args[0].op != Op::kPredicate
                                    : args.size() == 2 && args[0].op != Op::kPredicate &&
                                          args[1].op == Op::kPredicate;
      if (!ok) {
        fail_ = {builtin == Op::kLen ? "len takes one argument"
                                     : callee.name + " takes a list and a predicate {...}",
                 pos};
        return false;
      }
      Node n = Make(builtin, pos, std::move(args));
      callee = std::move(n);
      return true;
    }
    for (const auto& a : args) {
      if (a.op == Op::kPredicate) {
        fail_ = {"a predicate {...} is only allowed in all, any and none", a.pos};
        return false;
      }
    }
    Node n = Make(Op::kCall, pos);
    n.kids.push_back(std::move(callee));
    for (auto& a : args) n.kids.push_back(std::move(a));
    callee = std::move(n);
    return true;
  }

  bool Predicate(Node& out) {
    size_t pos = tok_.pos;
    // A counter rather than a flag, so that # is still accepted in an outer predicate after an
    // inner one has closed.
    ++predicate_depth_;
    Node body;
    if (!Advance() || !Expr(body) || !Expect("}")) return false;
    --predicate_depth_;
    out = Make(Op::kPredicate, pos);
    out.kids.push_back(std::move(body));
    return true;
  }

  bool Primary(Node& out) {
    switch (tok_.kind) {
      case Tok::kEnd:
        return Unexpected();
      case Tok::kNumber:
      case Tok::kText:
        out = Make(Op::kLiteral, tok_.pos);
        out.literal = tok_.value;
        return Advance();
      case Tok::kIdent: {
        // w refers into tok_, so it must not be used after Advance replaces the token; the name is
        // copied into out before that.
        const std::string& w = tok_.text;
        if (w == "nil" || w == "true" || w == "false") {
          out = Make(Op::kLiteral, tok_.pos);
          if (w != "nil") out.literal = Value::Bool(w == "true");
          return Advance();
        }
        if (w == "and" || w == "or" || w == "in" || w == "not") return Unexpected();
        out = Make(Op::kName, tok_.pos);
        out.name = w;
        if (!Advance()) return false;
        Op builtin;
        // Builtin names are reserved: len alone is an error, which also keeps them from being read
        // as names from the environment.
        if (IsBuiltin(out.name, builtin) && !Is("(")) {
          fail_ = {out.name + " must be called", out.pos};
          return false;
        }
        return true;
      }
      case Tok::kPunct:
        break;
    }
    // Parentheses leave no node, only grouping. That is why -(5) still folds to a literal in
    // Unary.
    if (Is("(")) {
      if (!Advance() || !Expr(out)) return false;
      return Expect(")");
    }
    if (Is("#")) {
      if (predicate_depth_ == 0) {
        fail_ = {"# outside of a predicate", tok_.pos};
        return false;
      }
      out = Make(Op::kElement, tok_.pos);
      return Advance();
    }
    if (Is("[")) {
      out = Make(Op::kList, tok_.pos);
      if (!Advance()) return false;
      while (!Is("]")) {
        Node item;
        if (!Expr(item)) return false;
        out.kids.push_back(std::move(item));
        if (Is(",")) {
          if (!Advance()) return false;
        } else if (!Is("]")) {
          return Unexpected();
        }
      }
      return Advance();
    }
    // Arguments takes a brace that starts an argument before Primary sees it, so one that gets
    // here is out of place.
    if (Is("{")) {
      fail_ = {"a predicate {...} is only allowed in all, any and none", tok_.pos};
      return false;
    }
    return Unexpected();
  }

  static Node Binary(Op op, size_t pos, Node l, Node r) {
    Node n = Make(op, pos);
    n.kids.push_back(std::move(l));
    n.kids.push_back(std::move(r));
    return n;
  }

  // The outermost Expr uses one level, so a name may stand in 99 pairs of parentheses, and the
  // hundredth pair fails.
  static constexpr int kMaxNesting = 100;
  static constexpr size_t kMaxTokens = 4000;

  // One level of parentheses, brackets or prefix operators while it lives.
  class Nesting {
   public:
    // The destructor runs even when the limit is exceeded, so the count must go up in either case.
    // Users must check ok() before parsing on.
    explicit Nesting(Parser& p) : p_(p) {
      if (++p_.nesting_ > kMaxNesting) p_.fail_ = {"expression nested too deeply", p_.tok_.pos};
    }
    ~Nesting() { --p_.nesting_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    bool ok() const { return p_.nesting_ <= kMaxNesting; }

   private:
    Parser& p_;
  };

  Lexer lex_;
  Token tok_;
  Token peek_;
  bool have_peek_ = false;
  Failure fail_;
  int predicate_depth_ = 0;
  int nesting_ = 0;
  size_t tokens_ = 0;
};

}  // namespace

// On failure root may already hold a tree, as when a token is left over after a full expression.
// On success failure is not touched.
bool Parse(std::string_view source, Node& root, Failure& failure) {
  Parser p(source);
  return p.ParseAll(root, failure);
}

// For "a +\nb *" and pos 7, the end, the last line starts at byte 4, giving (2:4), the line "b *"
// and three dots before the caret.
std::string Locate(std::string_view source, size_t pos, std::string_view message) {
  if (pos > source.size()) pos = source.size();
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < pos; ++i) {
    if (source[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  size_t line_end = source.find('\n', line_start);
  if (line_end == std::string_view::npos) line_end = source.size();
  // Columns count characters, not bytes.
  size_t column = 1;
  // UTF-8 continuation bytes have 10 as their top bits and are skipped: right after a two-byte
  // character at the line's start, the column is 2, not 3.
  for (size_t i = line_start; i < pos; ++i) {
    if ((static_cast<unsigned char>(source[i]) & 0xC0) != 0x80) ++column;
  }
  std::string out(message);
  out += " (" + std::to_string(line) + ":" + std::to_string(column) + ")";
  out += "\n | ";
  out += source.substr(line_start, line_end - line_start);
  out += "\n | ";
  out += std::string(column - 1, '.');
  out += "^";
  return out;
}

// Gives one spelling per operator, so && in the source comes back as "and". Ops that aren't
// listed, such as kCall, give "?".
const char* OpText(Op op) {
  switch (op) {
    case Op::kEq: return "==";
    case Op::kNe: return "!=";
    case Op::kLt: return "<";
    case Op::kLe: return "<=";
    case Op::kGt: return ">";
    case Op::kGe: return ">=";
    case Op::kIn: return "in";
    case Op::kNotIn: return "not in";
    case Op::kAdd: return "+";
    case Op::kSub: return "-";
    case Op::kMul: return "*";
    case Op::kDiv: return "/";
    case Op::kMod: return "%";
    case Op::kAnd: return "and";
    case Op::kOr: return "or";
    case Op::kNot: return "not";
    case Op::kNeg: return "-";
    case Op::kPlus: return "+";
    default: return "?";
  }
}

}  // namespace tarnwick::expr::internal
