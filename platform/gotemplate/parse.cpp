/*
 * Turns Go-style template text into syntax trees whose nodes live in an arena, and writes nodes
 * back out as template source. Parse runs one Parser over the text; tokens come from the lexer
 * through a three-slot lookahead, and a recursive descent goes from lists of items to actions,
 * pipelines, commands, operands and terms. Child lists grow on shared stacks and are copied into
 * the arena when complete. Errors are recorded rather than thrown, so callers check err_ after a
 * step before using its result. Trees reach the caller's set once the whole text has parsed.
 */
#include "platform/gotemplate/parse.h"

#include <sys/mman.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#include "platform/fmt/fmt.h"
#include "platform/gotemplate/stack.h"
#include "platform/utf8/utf8.h"

namespace tarnwick::gotemplate::parse {

// Starts a fresh block and makes it current with nothing used. Sizes double from 16 KiB up to 4
// MiB, and at_least overrides that when a single request is larger. The blocks themselves stay put
// when the list of them grows, so pointers to nodes remain valid.
void Arena::NewBlock(size_t at_least) {
  constexpr size_t kHuge = size_t{2} << 20;
  size_t want = blocks_.empty() ? size_t{16} << 10 : std::min(blocks_.back().size * 2, size_t{4} << 20);
  want = std::max(want, at_least);
  char* p = nullptr;
  if (want >= kHuge) {
    // Large blocks in huge pages where the system offers them: a large
    // text's nodes then cost far fewer page faults.
    want = (want + kHuge - 1) / kHuge * kHuge;
    // aligned_alloc wants a size that is a multiple of the alignment, which the rounding above
    // provides: a 3 MiB request becomes 4 MiB. madvise is a hint, so its result is ignored.
    p = static_cast<char*>(std::aligned_alloc(kHuge, want));
    if (p) ::madvise(p, want, MADV_HUGEPAGE);
  } else {
    p = static_cast<char*>(std::malloc(want));
  }
  if (p == nullptr) throw std::bad_alloc();
  blocks_.push_back({std::unique_ptr<char[], Free>(p), want});
  block_ = blocks_.size() - 1;
  used_ = 0;
}

namespace {

// A field chain needs the dot in front as well (.a.b), while a variable's first name carries its
// own $ and starts bare ($x.a).
void WriteNames(std::string& out, Names names, bool leading_dot) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (leading_dot || i) out += '.';
    out += names[i];
  }
}

// Leaves out the surrounding delimiters or parentheses; callers add them, since the same kind of
// pipe stands in actions, control clauses and parentheses.
void WritePipe(std::string& out, const PipeNode* p) {
  if (!p->decl.empty()) {
    for (size_t i = 0; i < p->decl.size(); ++i) {
      if (i) out += ", ";
      p->decl[i]->WriteTo(out);
    }
    out += p->is_assign ? " = " : " := ";
  }
  for (size_t i = 0; i < p->cmds.size(); ++i) {
    if (i) out += " | ";
    p->cmds[i]->WriteTo(out);
  }
}

}  // namespace

// Rebuilds source text from the tree rather than slicing the input: delimiters come out as {{ and
// }} whatever the lexer was given, and arguments are separated by one blank. The type tag picks
// the static_cast, so a node's tag must match its class.
void Node::WriteTo(std::string& out) const {
  switch (type) {
    case NodeType::List:
      for (const Node* n : static_cast<const ListNode*>(this)->nodes) n->WriteTo(out);
      return;
    case NodeType::Text:
      out += static_cast<const TextNode*>(this)->text;
      return;
    case NodeType::Identifier:
      out += static_cast<const IdentifierNode*>(this)->ident;
      return;
    case NodeType::Variable:
      WriteNames(out, static_cast<const VariableNode*>(this)->ident, false);
      return;
    case NodeType::Dot:
      out += '.';
      return;
    case NodeType::Nil:
      out += "nil";
      return;
    case NodeType::Field:
      WriteNames(out, static_cast<const FieldNode*>(this)->ident, true);
      return;
    case NodeType::Chain: {
      auto* c = static_cast<const ChainNode*>(this);
      // Parentheses have no node of their own; a pipe as the base of a chain is the sign that they
      // were there. Without them (f .x).y would come out as f .x.y, which means something else.
      if (c->node->type == NodeType::Pipe) {
        out += '(';
        c->node->WriteTo(out);
        out += ')';
      } else {
        c->node->WriteTo(out);
      }
      WriteNames(out, c->field, true);
      return;
    }
    case NodeType::Bool:
      out += static_cast<const BoolNode*>(this)->value ? "true" : "false";
      return;
    case NodeType::Number:
      out += static_cast<const NumberNode*>(this)->text;
      return;
    case NodeType::String:
      out += static_cast<const StringNode*>(this)->quoted;
      return;
    case NodeType::Command: {
      const Nodes& args = static_cast<const CommandNode*>(this)->args;
      for (size_t i = 0; i < args.size(); ++i) {
        if (i) out += ' ';
        if (args[i]->type == NodeType::Pipe) {
          out += '(';
          args[i]->WriteTo(out);
          out += ')';
          continue;
        }
        args[i]->WriteTo(out);
      }
      return;
    }
    case NodeType::Pipe:
      WritePipe(out, static_cast<const PipeNode*>(this));
      return;
    case NodeType::Action:
      out += "{{";
      WritePipe(out, static_cast<const ActionNode*>(this)->pipe);
      out += "}}";
      return;
    case NodeType::If:
    case NodeType::Range:
    case NodeType::With: {
      auto* b = static_cast<const BranchNode*>(this);
      out += "{{";
      out += type == NodeType::If ? "if" : type == NodeType::Range ? "range" : "with";
      out += ' ';
      WritePipe(out, b->pipe);
      out += "}}";
      b->list->WriteTo(out);
      // An else if was stored as an else list holding another If, so {{if .a}}x{{else if
      // .b}}y{{end}} comes out as {{if .a}}x{{else}}{{if .b}}y{{end}}{{end}}: longer than the
      // source, with the same meaning.
      if (b->else_list) {
        out += "{{else}}";
        b->else_list->WriteTo(out);
      }
      out += "{{end}}";
      return;
    }
    case NodeType::Template: {
      auto* t = static_cast<const TemplateNode*>(this);
      out += "{{template ";
      out += fmt::Quote(t->name);
      if (t->pipe) {
        out += ' ';
        WritePipe(out, t->pipe);
      }
      out += "}}";
      return;
    }
    case NodeType::Break:
      out += "{{break}}";
      return;
    case NodeType::Continue:
      out += "{{continue}}";
      return;
    case NodeType::Else:
      out += "{{else}}";
      return;
    case NodeType::End:
      out += "{{end}}";
      return;
    // Prints the same as an ActionNode holding one field, so the folding done in Action does not
    // show in the output.
    case NodeType::FieldAction:
      out += "{{";
      static_cast<const FieldActionNode*>(this)->field.WriteTo(out);
      out += "}}";
      return;
  }
}

// Decides in Add whether a definition may be replaced. A missing tree and one of nothing but blank
// text count as empty; an action or control counts as content even if it would print nothing.
bool IsEmptyTree(const Node* n) {
  if (n == nullptr) return true;
  switch (n->type) {
    case NodeType::List:
      for (const Node* c : static_cast<const ListNode*>(n)->nodes) {
        if (!IsEmptyTree(c)) return false;
      }
      return true;
    case NodeType::Text: {
      std::string_view t = static_cast<const TextNode*>(n)->text;
      return t.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
    }
    default:
      return false;
  }
}

namespace {

// Underscores may only separate digits (or follow a base prefix).
bool UnderscoreOK(std::string_view s) {
  // The kind of the last character: ^ at the start, 0 for a digit or base prefix, _ for an
  // underscore, ! for anything else. An underscore needs 0 before it and a digit after it, so
  // 1_000 and 0x_f pass while 1__0, 1_.5 and 1_ do not.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char c = static_cast<char>(s[1] | 0x20);
    if (c == 'x' || c == 'o' || c == 'b') {
      i = 2;
      saw = '0';
      hex = c == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    char lc = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && lc >= 'a' && lc <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// The check runs on the original text because removing the underscores destroys the positions it
// looks at. A misplaced one gives ok = false and an empty string.
std::string StripUnderscores(std::string_view s, bool& ok) {
  ok = true;
  if (s.find('_') == std::string_view::npos) return std::string(s);
  if (!UnderscoreOK(s)) {
    ok = false;
    return "";
  }
  std::string out;
  for (char c : s) {
    if (c != '_') out += c;
  }
  return out;
}

// strconv.ParseUint(s, 0, 64).
bool ParseUint0(std::string_view s0, uint64_t& out) {
  bool ok;
  std::string s = StripUnderscores(s0, ok);
  if (!ok || s.empty()) return false;
  int base = 10;
  size_t i = 0;
  // The prefix picks the base: 0x1F is 31, 0o17 and 017 are both 15, 0b101 is 5. A bare 0x is
  // shorter than three characters, so it lands in the octal branch and fails there on the x.
  if (s[0] == '0') {
    if (s.size() >= 3 && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      i = 2;
    } else if (s.size() >= 3 && (s[1] == 'o' || s[1] == 'O')) {
      base = 8;
      i = 2;
    } else if (s.size() >= 3 && (s[1] == 'b' || s[1] == 'B')) {
      base = 2;
      i = 2;
    } else if (s.size() >= 2) {
      base = 8;
      i = 1;
    }
  }
  if (i >= s.size() && !(i == 0 && s == "0")) {
    if (s != "0") return false;
  }
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    int d = utf8::HexDigit(s[i]);
    if (d < 0 || d >= base) return false;
    // Asks whether v * base + d would pass the maximum without computing it. In base 10 with v =
    // 1844674407370955161, a next digit of 5 gives exactly the maximum and passes, while 6 is
    // refused.
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      return false;
    }
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // Written on success alone, so a caller must not read its variable after a false return.
  out = v;
  return true;
}

// strconv.ParseInt(s, 0, 64).
bool ParseInt0(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t u;
  if (!ParseUint0(s, u)) return false;
  if (!neg && u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  if (neg && u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) return false;
  // The negative side reaches one further than the positive, hence the + 1 above. Negating as
  // unsigned avoids signed overflow there: for u = 2^63, ~u + 1 is 2^63 again, which converts to
  // the lowest int64.
  out = neg ? static_cast<int64_t>(~u + 1) : static_cast<int64_t>(u);
  return true;
}

// kRange is kept apart from kSyntax for the wording of FloatError; ReadNumber treats both as not a
// float.
enum class FloatStatus { kOk, kSyntax, kRange };

// strconv.ParseFloat(s, 64) for the forms the lexer lets through.
FloatStatus ParseFloat(std::string_view s0, double& out) {
  bool ok;
  std::string s = StripUnderscores(s0, ok);
  if (!ok || s.empty()) return FloatStatus::kSyntax;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
  bool hex = body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'o' || body[1] == 'O' || body[1] == 'b' || body[1] == 'B')) {
    return FloatStatus::kSyntax;
  }
  // A hex mantissa needs its p exponent.
  if (hex && s.find_first_of("pP") == std::string::npos) return FloatStatus::kSyntax;
  // Letters strtod would read as words (inf, nan) are no number here.
  if (!body.empty() && !(body[0] == '.' || (body[0] >= '0' && body[0] <= '9'))) return FloatStatus::kSyntax;
  // strtod sets errno on a range error but does not clear it on success, so an old value would be
  // mistaken for its own.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // strtod stops at the first character it cannot use, so anything left over, as in 1.5x, makes
  // the text invalid. A lone sign fails here too, since nothing is consumed.
  if (end != s.c_str() + s.size()) return FloatStatus::kSyntax;
  // ERANGE can also report a result too small to hold; that tiny or zero value is accepted, and
  // just an overflow to infinity is refused.
  if (errno == ERANGE && std::isinf(v)) return FloatStatus::kRange;
  out = v;
  return FloatStatus::kOk;
}

// strconv's error for a float that did not parse.
std::string FloatError(std::string_view s, FloatStatus st) {
  return "strconv.ParseFloat: parsing " + fmt::Quote(s) + ": " +
         (st == FloatStatus::kRange ? "value out of range" : "invalid syntax");
}

// A complex constant such as 1+2i, read as fmt.Sscan reads a complex128:
// a float, a sign, a float and an i. Fails with Sscan's error text.
bool ScanComplex(std::string_view s, std::complex<double>& out, std::string& err) {
  size_t i = 0;
  auto accept = [&](std::string_view set) {
    if (i < s.size() && set.find(s[i]) != std::string_view::npos) {
      ++i;
      return true;
    }
    return false;
  };
  // Takes a stretch with the rough shape of a float and leaves the judgement to ParseFloat, so the
  // token may be empty or incomplete, such as 1e.
  auto float_token = [&]() {
    size_t start = i;
    if (accept("nN") && accept("aA") && accept("nN")) return s.substr(start, i - start);
    accept("+-");
    if (accept("iI") && accept("nN") && accept("fF")) return s.substr(start, i - start);
    std::string_view digits = "0123456789_";
    std::string_view exp = "eEpP";
    // After 0x the letter e is a digit, so the exponent mark narrows to p.
    if (accept("0") && accept("xX")) {
      digits = "0123456789aAbBcCdDeEfF_";
      exp = "pP";
    }
    while (accept(digits)) {
    }
    if (accept(".")) {
      while (accept(digits)) {
      }
    }
    if (accept(exp)) {
      accept("+-");
      while (accept("0123456789_")) {
      }
    }
    return s.substr(start, i - start);
  };
  const std::string syntax = "syntax error scanning complex number";
  bool parens = accept("(");
  std::string_view re = float_token();
  // The sign between the parts belongs to the imaginary one. For 1+2i, re is 1, sign is 1 and im
  // is +2; the closing i is checked but left out of im.
  size_t sign = i;
  if (!accept("+-")) {
    err = syntax;
    return false;
  }
  float_token();
  std::string_view im = s.substr(sign, i - sign);
  if (!accept("i") || (parens && !accept(")"))) {
    err = syntax;
    return false;
  }
  double r = 0, m = 0;
  for (auto [text, v] : {std::pair{re, &r}, std::pair{im, &m}}) {
    FloatStatus st = ParseFloat(text, *v);
    if (st != FloatStatus::kOk) {
      err = FloatError(text, st);
      return false;
    }
  }
  out = {r, m};
  return true;
}

// Nested parentheses and control structures each take a few frames of the
// call stack when parsed, executed and freed; this bound keeps all three
// far from its end.
constexpr int kMaxNestingDepth = 1000;

// Zero could not mean "no action", since an action can start at the very beginning of the text.
constexpr size_t kNoAction = std::numeric_limits<size_t>::max();

// What a template body must not share with the text around it. A define or block body gets a fresh
// one, so outer variables are out of reach and an outer range does not permit a break. The lexer
// is not part of it and runs on, so states may be exchanged only while no token is waiting to be
// read again.
struct TreeState {
  // Filled back to front: Next returns token[peek_count - 1], so token[0] holds the token furthest
  // along in the text, the one lexed last.
  Item token[3];
  int peek_count = 0;
  // Names in scope. Declarations append to it, and ControlBody cuts it back to the length it
  // found, which ends the scope of what was declared inside.
  std::vector<std::string_view> vars{"$"};
  int range_depth = 0;
  // Where the action being parsed started, for errors inside it.
  size_t action_pos = kNoAction;
};

// Good for one text: after an error the stacks and the state are left as they stood. The
// list-building methods share one discipline: take a mark, push, then freeze back down to the mark
// before an enclosing list is frozen.
class Parser {
 public:
  // has_function and trees are kept as references and must outlive the parser.
  Parser(std::string_view parse_name, std::string_view text, std::shared_ptr<const std::string> owner,
         std::string_view left, std::string_view right, const Resolver& has_function, TreeSet& trees)
      : parse_name_(parse_name), text_(text), owner_(std::move(owner)), lex_(text, left, right),
        has_function_(has_function), trees_(trees), arena_(std::make_shared<Arena>()), a_(*arena_) {}

  // The one place where define is accepted; within a control or block body, Action has no case for
  // it and it ends as an unexpected token. The text's own tree is added after its definitions, so
  // a text of nothing but defines does not displace one that shares its name.
  Error ParseTop(std::string name) {
    auto tree = NewTree(std::move(name));
    st_ = TreeState{};
    tree->root = a_.New<ListNode>(Peek().pos);
    const size_t mark = stack_.size();
    while (Peek().type != ItemType::Eof) {
      if (Peek().type == ItemType::LeftDelim) {
        Item delim = Next();
        // Reads directly from the lexer's position, so it has to be tried while the delimiter is
        // the last token taken, before NextNonSpace looks further.
        if (Node* n = FieldAction()) {
          stack_.push_back(n);
          continue;
        }
        if (NextNonSpace().type == ItemType::Define) {
          // Copied after the define keyword is taken, when nothing is buffered; restoring it later
          // cannot bring back a token that was already used.
          TreeState saved = st_;
          st_ = TreeState{};
          ParseDefinition();
          st_ = saved;
          if (err_) return err_;
          continue;
        }
        // Not a define: the delimiter and the token after it go back. TextOrAction reads the
        // delimiter again, and because a token is still buffered then, it goes through Action
        // instead of FieldAction.
        Backup2(delim);
      }
      Node* n = TextOrAction();
      if (err_) return err_;
      if (n->type == NodeType::End || n->type == NodeType::Else) {
        Errorf("unexpected " + n->String());
        return err_;
      }
      stack_.push_back(n);
    }
    tree->root->nodes = Freeze<Node>(mark);
    Add(tree);
    return err_;
  }

 private:
  // Trees from one text share its arena and its owner, so one tree kept on its own still holds its
  // nodes and the characters their names point at.
  std::shared_ptr<Tree> NewTree(std::string name) {
    auto t = std::make_shared<Tree>();
    t->name = std::move(name);
    t->parse_name = parse_name_;
    t->text = text_;
    t->text_owner = owner_;
    t->arena = arena_;
    return t;
  }

  // Lines are counted only for errors.
  int Line(size_t pos) const {
    pos = std::min(pos, text_.size());
    return 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + static_cast<long>(pos), '\n'));
  }

  // Lists are gathered on these stacks, nested ones above the lists they
  // belong to, and laid out in the arena once complete.
  template <typename T>
  std::span<T* const> Freeze(size_t mark) {
    // Takes everything above mark, so that stretch must consist of T nodes, with lists nested
    // inside them already frozen.
    std::span<T*> out = a_.Copy<T*>({reinterpret_cast<T* const*>(stack_.data() + mark), stack_.size() - mark});
    stack_.resize(mark);
    return out;
  }
  Names FreezeNames(size_t mark) {
    Names out = a_.Copy<std::string_view>({names_.data() + mark, names_.size() - mark});
    names_.resize(mark);
    return out;
  }

  // Records the first error; the parse unwinds from there.
  void Errorf(const std::string& msg) {
    // Later errors are usually consequences of the first and are dropped. The line reported is
    // that of token[0], the token lexed last, which after lookahead can lie beyond the one
    // complained about.
    if (err_) return;
    err_ = Error("template: " + parse_name_ + ":" + std::to_string(Line(st_.token[0].pos)) + ": " + msg);
  }

  void Unexpected(const Item& token, const std::string& context) {
    if (token.type == ItemType::Error) {
      std::string extra;
      // The start of the action is worth naming just when it is on another line than the error.
      if (st_.action_pos != kNoAction && Line(st_.action_pos) != Line(token.pos)) {
        extra = " in action started at " + parse_name_ + ":" + std::to_string(Line(st_.action_pos));
        // Avoids saying "action" twice: a message ending in "unclosed action" continues with "
        // started at t:1" rather than " in action started at t:1".
        if (token.val.ends_with(" action")) extra = extra.substr(std::string(" in action").size());
      }
      Errorf(token.String() + extra);
      return;
    }
    Errorf("unexpected " + token.String() + " in " + context);
  }

  Item Next() {
    if (st_.peek_count > 0) {
      --st_.peek_count;
    } else {
      st_.token[0] = lex_.Next();
    }
    return st_.token[st_.peek_count];
  }
  // Works because Next leaves the token in its slot; raising the count makes the same slot current
  // again.
  void Backup() { ++st_.peek_count; }
  // Puts t1 in front of the token still in token[0], so t1 is read first.
  void Backup2(const Item& t1) {
    st_.token[1] = t1;
    st_.peek_count = 2;
  }
  // Reads back as t2, t1, token[0]: the first argument is the earliest token.
  void Backup3(const Item& t2, const Item& t1) {
    st_.token[1] = t1;
    st_.token[2] = t2;
    st_.peek_count = 3;
  }
  Item Peek() {
    if (st_.peek_count > 0) return st_.token[st_.peek_count - 1];
    st_.peek_count = 1;
    st_.token[0] = lex_.Next();
    return st_.token[0];
  }
  Item NextNonSpace() {
    Item t;
    do {
      t = Next();
    } while (t.type == ItemType::Space);
    return t;
  }
  // Blanks skipped on the way are lost. Where a blank matters, as in Pipeline, Peek has to come
  // first.
  Item PeekNonSpace() {
    Item t = NextNonSpace();
    Backup();
    return t;
  }
  // Returns the token even when it is the wrong one; the mismatch shows in err_ alone.
  Item Expect(ItemType expected, const std::string& context) {
    Item t = NextNonSpace();
    if (t.type != expected) Unexpected(t, context);
    return t;
  }

  // An empty definition gives way to a later one, and an empty one arriving after a definition
  // with content is ignored without an error. Two with content under one name are an error.
  void Add(const std::shared_ptr<Tree>& tree) {
    if (err_) return;
    auto it = trees_.find(tree->name);
    if (it == trees_.end() || IsEmptyTree(it->second->root)) {
      trees_[tree->name] = tree;
      return;
    }
    if (!IsEmptyTree(tree->root)) Errorf("template: multiple definition of template " + fmt::Quote(tree->name));
  }

  void ParseDefinition() {
    const std::string context = "define clause";
    Item name = NextNonSpace();
    if (name.type != ItemType::String && name.type != ItemType::RawString) {
      Unexpected(name, context);
      return;
    }
    std::string unquoted;
    if (!fmt::Unquote(name.val, unquoted)) {
      Errorf("invalid syntax");
      return;
    }
    auto tree = NewTree(unquoted);
    Expect(ItemType::RightDelim, context);
    if (err_) return;
    auto [list, end] = ItemList();
    if (err_) return;
    // ItemList stops at an else as well, which a define has no use for.
    if (end->type != NodeType::End) {
      Errorf("unexpected " + end->String() + " in " + context);
      return;
    }
    tree->root = list;
    Add(tree);
  }

  // Gathers items up to the end or else that closes them and returns that node beside the list,
  // because the caller decides whether an else is acceptable. Running out of text is an error
  // here, unlike in ParseTop.
  std::pair<ListNode*, Node*> ItemList() {
    auto* list = a_.New<ListNode>(PeekNonSpace().pos);
    const size_t mark = stack_.size();
    while (PeekNonSpace().type != ItemType::Eof) {
      Node* n = TextOrAction();
      if (err_) return {nullptr, nullptr};
      if (n->type == NodeType::End || n->type == NodeType::Else) {
        list->nodes = Freeze<Node>(mark);
        return {list, n};
      }
      stack_.push_back(n);
    }
    Errorf("unexpected EOF");
    return {nullptr, nullptr};
  }

  Node* TextOrAction() {
    Item token = NextNonSpace();
    switch (token.type) {
      case ItemType::Text:
        return a_.New<TextNode>(token.pos, token.val);
      case ItemType::LeftDelim: {
        if (Node* n = FieldAction()) return n;
        // Set for the length of Action so that Unexpected can say where an action spanning several
        // lines began.
        st_.action_pos = token.pos;
        Node* n = Action();
        st_.action_pos = kNoAction;
        return n;
      }
      default:
        Unexpected(token, "input");
        return nullptr;
    }
  }

  // The common {{.a.b}} read straight from the text, when nothing of the
  // action has been looked at yet; nullptr otherwise.
  Node* FieldAction() {
    // A buffered token means the lexer has already moved past the place where the scan would have
    // to start.
    if (st_.peek_count != 0) return nullptr;
    const size_t mark = names_.size();
    size_t first = 0, node_pos = 0;
    if (!lex_.ScanFieldAction(names_, first, node_pos)) return nullptr;
    return a_.New<FieldActionNode>(first, node_pos, FreezeNames(mark));
  }

  Node* Action() {
    Item token = NextNonSpace();
    switch (token.type) {
      case ItemType::Block:
        return BlockControl();
      case ItemType::Break:
      case ItemType::Continue:
        return BreakControl(token);
      case ItemType::Else:
        return ElseControl();
      case ItemType::End:
        return EndControl();
      case ItemType::If:
        return Control(NodeType::If, "if");
      case ItemType::Range:
        return Control(NodeType::Range, "range");
      case ItemType::Template:
        return TemplateControl();
      case ItemType::With:
        return Control(NodeType::With, "with");
      default:
        break;
    }
    // Not a control keyword, so the token is the first of a pipeline and goes back.
    Backup();
    Item t = Peek();
    // Taken before the pipeline allocates anything, so rolling back to it gives up the nodes made
    // for the pipeline.
    const Arena::Mark mark = a_.Here();
    PipeNode* pipe = Pipeline("command", ItemType::RightDelim);
    if (err_) return nullptr;
    if (pipe->decl.empty() && pipe->cmds.size() == 1 && pipe->cmds[0]->args.size() == 1 &&
        pipe->cmds[0]->args[0]->type == NodeType::Field) {
      // A field chain alone: one node instead of four.
      auto* field = static_cast<const FieldNode*>(pipe->cmds[0]->args[0]);
      // Position and names are copied out first, since pipe and field lie in the memory about to
      // be given up. If the arena declines the rollback both are still valid: the copied names are
      // dropped and an ordinary ActionNode is built.
      const size_t field_pos = field->pos;
      const size_t names = names_.size();
      names_.insert(names_.end(), field->ident.begin(), field->ident.end());
      if (a_.Rollback(mark)) return a_.New<FieldActionNode>(t.pos, field_pos, FreezeNames(names));
      names_.resize(names);
    }
    return a_.New<ActionNode>(t.pos, pipe);
  }

  Node* BreakControl(const Item& keyword) {
    bool is_break = keyword.type == ItemType::Break;
    const char* name = is_break ? "{{break}}" : "{{continue}}";
    Item token = NextNonSpace();
    if (token.type != ItemType::RightDelim) {
      Unexpected(token, name);
      return nullptr;
    }
    // Counts range bodies open within the current template body; a block body starts again at zero
    // even when the block itself stands in a range.
    if (st_.range_depth == 0) {
      Errorf(std::string(name) + " outside {{range}}");
      return nullptr;
    }
    return a_.New<SimpleNode>(is_break ? NodeType::Break : NodeType::Continue, keyword.pos);
  }

  Node* ElseControl() {
    Item peek = PeekNonSpace();
    // "else if" and "else with" leave the keyword pending for the enclosing
    // control to pick up.
    if (peek.type == ItemType::If || peek.type == ItemType::With) return a_.New<SimpleNode>(NodeType::Else, peek.pos);
    Item token = Expect(ItemType::RightDelim, "else");
    if (err_) return nullptr;
    return a_.New<SimpleNode>(NodeType::Else, token.pos);
  }

  Node* EndControl() {
    Item token = Expect(ItemType::RightDelim, "end");
    if (err_) return nullptr;
    return a_.New<SimpleNode>(NodeType::End, token.pos);
  }

  // Call before descending, and lower depth_ again after a true result. The count is not part of
  // TreeState, because a block body still runs on the call stack of whatever surrounds it.
  bool Nest() {
    if (depth_ >= kMaxNestingDepth || StackExhausted()) {
      Errorf("max expression depth exceeded");
      return false;
    }
    ++depth_;
    return true;
  }

  // ControlBody has many ways out; lowering the depth here covers them together. BlockControl does
  // the same for BlockBody.
  Node* Control(NodeType type, const std::string& context) {
    if (!Nest()) return nullptr;
    Node* n = ControlBody(type, context);
    --depth_;
    return n;
  }

  Node* ControlBody(NodeType type, const std::string& context) {
    size_t vars_mark = st_.vars.size();
    PipeNode* pipe = Pipeline(context, ItemType::RightDelim);
    if (err_) return nullptr;
    // Raised for the main list alone: a break in the else part of a range belongs to an outer
    // range, if there is one.
    if (type == NodeType::Range) ++st_.range_depth;
    auto [list, next] = ItemList();
    if (type == NodeType::Range) --st_.range_depth;
    if (err_) return nullptr;
    ListNode* else_list = nullptr;
    if (next->type == NodeType::Else) {
      // ElseControl left the second keyword unread. The nested Control reads through to the shared
      // {{end}}, so this level must not look for one of its own. Each else if therefore adds a
      // nesting level and counts towards the depth limit. An if takes else if and a with takes
      // else with; other pairings fail in ItemList on the pending keyword.
      if ((type == NodeType::If && Peek().type == ItemType::If) ||
          (type == NodeType::With && Peek().type == ItemType::With)) {
        Next();
        else_list = a_.New<ListNode>(next->pos);
        Node* n = Control(type, type == NodeType::If ? "if" : "with");
        if (err_) return nullptr;
        else_list->nodes = a_.Copy<Node*>(std::span<Node* const>(&n, 1));
      } else {
        auto [elist, enext] = ItemList();
        if (err_) return nullptr;
        if (enext->type != NodeType::End) {
          Errorf("expected end; found " + enext->String());
          return nullptr;
        }
        else_list = elist;
      }
    }
    // Drops variables declared in the clause and in both lists. They stay visible in the else
    // part, which was parsed before this.
    st_.vars.resize(vars_mark);
    auto* node = a_.New<BranchNode>(type, pipe->pos);
    node->pipe = pipe;
    node->list = list;
    node->else_list = else_list;
    return node;
  }

  std::string TemplateName(const Item& token, const std::string& context) {
    if (token.type != ItemType::String && token.type != ItemType::RawString) {
      Unexpected(token, context);
      return "";
    }
    std::string s;
    if (!fmt::Unquote(token.val, s)) Errorf("invalid syntax");
    return s;
  }

  Node* TemplateControl() {
    const std::string context = "template clause";
    Item token = NextNonSpace();
    std::string name = TemplateName(token, context);
    if (err_) return nullptr;
    PipeNode* pipe = nullptr;
    // The argument is optional; without one pipe stays null, which WriteTo relies on to leave it
    // out.
    if (NextNonSpace().type != ItemType::RightDelim) {
      Backup();
      pipe = Pipeline(context, ItemType::RightDelim);
      if (err_) return nullptr;
    }
    return a_.New<TemplateNode>(token.pos, std::move(name), pipe);
  }

  Node* BlockControl() {
    if (!Nest()) return nullptr;
    Node* n = BlockBody();
    --depth_;
    return n;
  }

  // A definition and a call in one: the body is added as a tree under name, and the node returned
  // is the kind a template action gives. The pipeline is parsed before the state is exchanged, so
  // it sees the outer variables, while the body does not.
  Node* BlockBody() {
    const std::string context = "block clause";
    Item token = NextNonSpace();
    std::string name = TemplateName(token, context);
    if (err_) return nullptr;
    PipeNode* pipe = Pipeline(context, ItemType::RightDelim);
    if (err_) return nullptr;
    auto block = NewTree(name);
    TreeState saved = st_;
    st_ = TreeState{};
    auto [list, end] = ItemList();
    // Keeps the tokens the body ended on, so a duplicate definition is reported at the line where
    // the block closes rather than where it opens.
    TreeState inner = st_;
    st_ = saved;
    if (err_) return nullptr;
    if (end->type != NodeType::End) {
      Errorf("unexpected " + end->String() + " in " + context);
      return nullptr;
    }
    block->root = list;
    // The block's own add reports with its own position.
    std::swap(st_, inner);
    Add(block);
    std::swap(st_, inner);
    if (err_) return nullptr;
    return a_.New<TemplateNode>(token.pos, std::move(name), pipe);
  }

  VariableNode* NewVariable(const Item& v) {
    const size_t mark = names_.size();
    names_.push_back(v.val);
    return a_.New<VariableNode>(v.pos, FreezeNames(mark));
  }

  // Reads up to and including end. Declarations and commands share stack_, with the commands above
  // the declarations. context words the error messages, but the value range also changes the parse
  // by allowing a second variable.
  PipeNode* Pipeline(const std::string& context, ItemType end) {
    Item token = PeekNonSpace();
    auto* pipe = a_.New<PipeNode>(token.pos);
    // The declarations, then the commands.
    const size_t mark = stack_.size();
    for (;;) {
      Item v = PeekNonSpace();
      if (v.type != ItemType::Variable) break;
      Next();
      // "$x foo" is an argument, "$x :=" a declaration: look past the blank.
      Item after_variable = Peek();
      Item next = PeekNonSpace();
      if (next.type == ItemType::Assign || next.type == ItemType::Declare) {
        pipe->is_assign = next.type == ItemType::Assign;
        NextNonSpace();
        stack_.push_back(NewVariable(v));
        // The name is in scope from here on, including in the commands that give it its value.
        st_.vars.push_back(v.val);
      } else if (next.type == ItemType::Char && next.val == ",") {
        NextNonSpace();
        stack_.push_back(NewVariable(v));
        st_.vars.push_back(v.val);
        // For range $i, $v := .x the size is 1 at the comma, so the loop goes round for $v, whose
        // := ends the declarations. A second comma would find size 2 and be refused.
        if (context == "range" && stack_.size() - mark < 2) {
          ItemType t = PeekNonSpace().type;
          if (t == ItemType::Variable || t == ItemType::RightDelim || t == ItemType::RightParen) continue;
          Errorf("range can only initialize variables");
          return nullptr;
        }
        Errorf("too many declarations in " + context);
        return nullptr;
      } else if (after_variable.type == ItemType::Space) {
        // The blank has to go back too: Command uses it to separate arguments, and without it the
        // foo in $x foo would be an unexpected token.
        Backup3(v, after_variable);
      } else {
        Backup2(v);
      }
      break;
    }
    const size_t decls = stack_.size() - mark;
    for (;;) {
      Item t = NextNonSpace();
      if (t.type == end) {
        // Commands first, since a freeze takes everything down to its mark; the declarations are
        // then on top.
        pipe->cmds = Freeze<CommandNode>(mark + decls);
        pipe->decl = Freeze<VariableNode>(mark);
        CheckPipeline(*pipe, context);
        if (err_) return nullptr;
        return pipe;
      }
      switch (t.type) {
        case ItemType::Bool:
        case ItemType::CharConstant:
        case ItemType::Complex:
        case ItemType::Dot:
        case ItemType::Field:
        case ItemType::Identifier:
        case ItemType::Number:
        case ItemType::Nil:
        case ItemType::RawString:
        case ItemType::String:
        case ItemType::Variable:
        case ItemType::LeftParen: {
          // The token was read just to tell a command from a stray token; Command reads it again.
          Backup();
          CommandNode* cmd = Command();
          if (err_) return nullptr;
          stack_.push_back(cmd);
          break;
        }
        default:
          Unexpected(t, context);
          return nullptr;
      }
    }
  }

  void CheckPipeline(const PipeNode& pipe, const std::string& context) {
    if (pipe.cmds.empty()) {
      Errorf("missing value for " + context);
      return;
    }
    // The first stage may be a plain value, but later ones receive the result before them and so
    // cannot be constants or the dot: {{.x | 3}} fails with "pipeline stage 2". args[0] exists
    // because Command refuses an empty command.
    for (size_t i = 1; i < pipe.cmds.size(); ++i) {
      switch (pipe.cmds[i]->args[0]->type) {
        case NodeType::Bool:
        case NodeType::Dot:
        case NodeType::Nil:
        case NodeType::Number:
        case NodeType::String:
          Errorf("non executable command in pipeline stage " + std::to_string(i + 1));
          return;
        default:
          break;
      }
    }
  }

  // Collects operands separated by blanks. A | is consumed here, so Pipeline's next token begins
  // the next command.
  CommandNode* Command() {
    auto* cmd = a_.New<CommandNode>(PeekNonSpace().pos);
    const size_t mark = stack_.size();
    for (;;) {
      PeekNonSpace();
      Node* operand = Operand();
      if (err_) return nullptr;
      // Null without an error means the next token is no operand, as after the trailing blank in
      // {{.a }}; the token read below then ends the command.
      if (operand) stack_.push_back(operand);
      Item token = Next();
      if (token.type == ItemType::Space) continue;
      if (token.type == ItemType::RightDelim || token.type == ItemType::RightParen) {
        // Left for Pipeline, which knows whether a delimiter or a parenthesis is the right end.
        Backup();
      } else if (token.type != ItemType::Pipe) {
        Unexpected(token, "operand");
        return nullptr;
      }
      break;
    }
    cmd->args = Freeze<Node>(mark);
    if (cmd->args.empty()) {
      Errorf("empty command");
      return nullptr;
    }
    return cmd;
  }

  Node* Operand() {
    Node* node = Term();
    if (err_ || !node) return node;
    // Peek does not skip blanks, which is what separates $x.a, one operand, from $x .a, two.
    if (Peek().type != ItemType::Field) return node;
    // Fields after the term: they join a field or variable chain, whose
    // position becomes that of the first field added.
    size_t pos = Peek().pos;
    const size_t mark = names_.size();
    switch (node->type) {
      case NodeType::Field:
        for (auto n : static_cast<FieldNode*>(node)->ident) names_.push_back(n);
        break;
      case NodeType::Variable:
        for (auto n : static_cast<VariableNode*>(node)->ident) names_.push_back(n);
        break;
      case NodeType::Bool:
      case NodeType::String:
      case NodeType::Number:
      case NodeType::Nil:
      case NodeType::Dot:
        Errorf("unexpected . after term " + fmt::Quote(node->String()));
        return nullptr;
      default:
        break;
    }
    while (Peek().type == ItemType::Field) names_.push_back(Next().val.substr(1));
    Names names = FreezeNames(mark);
    if (node->type == NodeType::Field) return a_.New<FieldNode>(pos, names);
    if (node->type == NodeType::Variable) return a_.New<VariableNode>(pos, names);
    // What remains is a function name or a parenthesized pipeline, as in (f .x).y; the fields hang
    // off its result.
    return a_.New<ChainNode>(pos, node, names);
  }

  Node* Term() {
    Item token = NextNonSpace();
    switch (token.type) {
      case ItemType::Identifier:
      {
        auto* id = a_.New<IdentifierNode>(token.pos, token.val);
        // Functions are looked up while parsing, so an unknown name fails the parse instead of a
        // later run.
        if (!has_function_(*id)) {
          Errorf("function " + fmt::Quote(token.val) + " not defined");
          return nullptr;
        }
        return id;
      }
      case ItemType::Dot:
        return a_.New<DotNode>(token.pos);
      case ItemType::Nil:
        return a_.New<NilNode>(token.pos);
      case ItemType::Variable:
        return UseVar(token);
      case ItemType::Field: {
        // The whole chain at once; with more than one field the node stands
        // where the second one does.
        const size_t mark = names_.size();
        names_.push_back(token.val.substr(1));
        size_t pos = token.pos;
        if (Peek().type == ItemType::Field) pos = Peek().pos;
        while (Peek().type == ItemType::Field) names_.push_back(Next().val.substr(1));
        return a_.New<FieldNode>(pos, FreezeNames(mark));
      }
      case ItemType::Bool:
        return a_.New<BoolNode>(token.pos, token.val == "true");
      case ItemType::CharConstant:
      case ItemType::Complex:
      case ItemType::Number:
        return NewNumber(token);
      case ItemType::LeftParen: {
        if (!Nest()) return nullptr;
        PipeNode* pipe = Pipeline("parenthesized pipeline", ItemType::RightParen);
        --depth_;
        return pipe;
      }
      case ItemType::String:
      case ItemType::RawString: {
        std::string s;
        if (!fmt::Unquote(token.val, s)) {
          Errorf("invalid syntax");
          return nullptr;
        }
        // Keeps the quoted source for WriteTo beside the unquoted value.
        return a_.New<StringNode>(token.pos, token.val, Value::String(std::move(s)));
      }
      default:
        // No operand starts here. The token goes back and no error is recorded, so Command can
        // decide what it means.
        Backup();
        return nullptr;
    }
  }

  Node* UseVar(const Item& token) {
    for (auto v : st_.vars) {
      if (v == token.val) return NewVariable(token);
    }
    Errorf("undefined variable " + fmt::Quote(token.val));
    return nullptr;
  }

  // The integer and unsigned forms of a whole float, where they hold it.
  static void WholeFloat(NumberNode* n, double f) {
    // Also turns away NaN, which compares unequal to itself; infinities pass here and fail the
    // range tests below.
    if (std::trunc(f) != f) return;
    // The upper bounds are 2^63 and 2^64, which a double holds exactly, and are excluded because
    // converting them would overflow. So 1e3 gets both forms, 1e19 just the unsigned and -2.0 just
    // the signed. A form already set is kept.
    if (!n->is_int && f >= -9223372036854775808.0 && f < 9223372036854775808.0) {
      n->is_int = true;
      n->int64 = static_cast<int64_t>(f);
    }
    if (!n->is_uint && f >= 0 && f < 18446744073709551616.0) {
      n->is_uint = true;
      n->uint64 = static_cast<uint64_t>(f);
    }
  }

  // A complex constant stays complex; with no imaginary part it can also
  // stand where a float or an integer is asked for.
  static NumberNode* Complex(NumberNode* n, std::complex<double> c) {
    n->is_complex = true;
    n->complex128 = c;
    if (c.imag() == 0) {
      n->is_float = true;
      n->float64 = c.real();
      WholeFloat(n, c.real());
    }
    return n;
  }

  // Go's choice for an untyped constant: complex when written so, float
  // when it has a point or exponent (hex integers and runes apart), else an
  // int when it fits.
  static NumberNode* Ideal(NumberNode* n) {
    // ReadNumber gives null after an error, and NewNumber passes it straight in.
    if (n == nullptr) return n;
    std::string_view t = n->text;
    // In 0x1e the e is a digit, not an exponent, and the same letter can stand in a rune constant
    // such as 'e'. Both would otherwise be taken for floats by the search below.
    bool hex_int = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') &&
                   t.find_first_of("pP") == std::string_view::npos;
    bool rune_int = !t.empty() && t[0] == '\'';
    if (n->is_complex) {
      n->ideal = NumberNode::Ideal::Complex;
    } else if (n->is_float && !hex_int && !rune_int && t.find_first_of(".eEpP") != std::string_view::npos) {
      n->ideal = NumberNode::Ideal::Float;
    } else if (n->is_int) {
      n->ideal = NumberNode::Ideal::Int;
    } else if (n->is_uint) {
      // Too large for int64 but not for uint64, such as 9223372036854775808.
      n->ideal = NumberNode::Ideal::Overflow;
    }
    return n;
  }

  Node* NewNumber(const Item& token) { return Ideal(ReadNumber(token)); }

  // Records the numeric forms the constant can take side by side; Ideal then picks the one used
  // when no type is asked for.
  NumberNode* ReadNumber(const Item& token) {
    auto* n = a_.New<NumberNode>(token.pos, token.val);
    std::string_view text = token.val;
    if (token.type == ItemType::CharConstant) {
      // Starts behind the opening quote. UnquoteChar moves i past one character or escape, after
      // which just the closing quote may be left. 'a' yields 97 in the three forms.
      size_t i = 1;
      char32_t r;
      bool multibyte;
      if (!utf8::UnquoteChar(text, i, '\'', r, multibyte)) {
        Errorf("invalid syntax");
        return nullptr;
      }
      if (text.substr(i) != "'") {
        Errorf("malformed character constant: " + std::string(text));
        return nullptr;
      }
      n->int64 = r;
      n->is_int = true;
      n->uint64 = r;
      n->is_uint = true;
      n->float64 = r;
      n->is_float = true;
      return n;
    }
    if (token.type == ItemType::Complex) {
      std::complex<double> c;
      std::string err;
      if (!ScanComplex(text, c, err)) {
        Errorf(err);
        return nullptr;
      }
      return Complex(n, c);
    }
    if (!text.empty() && text.back() == 'i') {
      double f;
      // An imaginary constant: 3i becomes 0+3i. When the front part is no float, control falls
      // through and the text ends as an illegal number.
      if (ParseFloat(text.substr(0, text.size() - 1), f) == FloatStatus::kOk) return Complex(n, {0, f});
    }
    uint64_t u = 0;
    if (ParseUint0(text, u)) {
      n->is_uint = true;
      n->uint64 = u;
    }
    int64_t i = 0;
    if (ParseInt0(text, i)) {
      n->is_int = true;
      n->int64 = i;
      // Covers -0 and +0, whose sign keeps ParseUint0 from accepting them.
      if (i == 0) {
        n->is_uint = true;
        n->uint64 = 0;
      }
    }
    // Integers can also serve as floats, rounded where a double lacks the precision; int64 and
    // uint64 keep the exact value.
    if (n->is_int) {
      n->is_float = true;
      n->float64 = static_cast<double>(n->int64);
    } else if (n->is_uint) {
      n->is_float = true;
      n->float64 = static_cast<double>(n->uint64);
    } else {
      double f;
      if (ParseFloat(text, f) == FloatStatus::kOk) {
        // Without a point or exponent the text was meant as an integer, and both integer readings
        // have failed: 18446744073709551616 stops here instead of quietly becoming a float.
        if (text.find_first_of(".eEpP") == std::string_view::npos) {
          Errorf("integer overflow: " + fmt::Quote(text));
          return nullptr;
        }
        n->is_float = true;
        n->float64 = f;
        WholeFloat(n, f);
      }
    }
    // Reached with no form set by malformed text and by floats beyond the range of a double, such
    // as 1e999.
    if (!n->is_int && !n->is_uint && !n->is_float) {
      Errorf("illegal number syntax: " + fmt::Quote(text));
      return nullptr;
    }
    return n;
  }

  std::string parse_name_;
  std::string_view text_;
  std::shared_ptr<const std::string> owner_;
  Lexer lex_;
  const Resolver& has_function_;
  TreeSet& trees_;
  // Declared before a_, because members are initialised in declaration order and a_ is bound to
  // what this points at.
  std::shared_ptr<Arena> arena_;
  Arena& a_;
  TreeState st_;
  std::vector<Node*> stack_;
  std::vector<std::string_view> names_;
  // Open parentheses, controls and blocks together; Nest raises it.
  int depth_ = 0;
  Error err_;
};

}  // namespace

// Node names are views, so owner must keep the characters behind text alive; the trees hold on to
// it. On an error trees is left as it was.
Error Parse(std::string_view name, std::string_view text, std::shared_ptr<const std::string> owner,
            std::string_view left_delim, std::string_view right_delim, const Resolver& has_function,
            TreeSet& trees) {
  // Nothing of a text that fails to parse is kept.
  TreeSet parsed;
  Parser p(name, text, std::move(owner), left_delim, right_delim, has_function, parsed);
  if (Error err = p.ParseTop(std::string(name)); err) return err;
  // An entry already in trees under the same name is replaced. The duplicate check in Add has seen
  // just the definitions within this text.
  for (auto& [n, t] : parsed) trees[n] = t;
  return {};
}

}  // namespace tarnwick::gotemplate::parse
