#include "platform/gotemplate/parse.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/gotemplate/format.h"
#include "platform/gotemplate/utf8.h"

namespace tarnwick::gotemplate::parse {

void VariableNode::WriteTo(std::string& out) const {
  for (size_t i = 0; i < ident.size(); ++i) {
    if (i) out += '.';
    out += ident[i];
  }
}

void ChainNode::WriteTo(std::string& out) const {
  if (node->type == NodeType::Pipe) {
    out += '(';
    node->WriteTo(out);
    out += ')';
  } else {
    node->WriteTo(out);
  }
  for (const auto& f : field) out += "." + f;
}

void CommandNode::WriteTo(std::string& out) const {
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
}

void PipeNode::WriteTo(std::string& out) const {
  if (!decl.empty()) {
    for (size_t i = 0; i < decl.size(); ++i) {
      if (i) out += ", ";
      decl[i]->WriteTo(out);
    }
    out += is_assign ? " = " : " := ";
  }
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (i) out += " | ";
    cmds[i]->WriteTo(out);
  }
}

void BranchNode::WriteTo(std::string& out) const {
  const char* name = type == NodeType::If ? "if" : type == NodeType::Range ? "range" : "with";
  out += "{{";
  out += name;
  out += ' ';
  pipe->WriteTo(out);
  out += "}}";
  list->WriteTo(out);
  if (else_list) {
    out += "{{else}}";
    else_list->WriteTo(out);
  }
  out += "{{end}}";
}

void TemplateNode::WriteTo(std::string& out) const {
  out += "{{template " + Quote(name);
  if (pipe) {
    out += ' ';
    pipe->WriteTo(out);
  }
  out += "}}";
}

void SimpleNode::WriteTo(std::string& out) const {
  switch (type) {
    case NodeType::Break:
      out += "{{break}}";
      break;
    case NodeType::Continue:
      out += "{{continue}}";
      break;
    case NodeType::Else:
      out += "{{else}}";
      break;
    default:
      out += "{{end}}";
      break;
  }
}

bool IsEmptyTree(const Node* n) {
  if (n == nullptr) return true;
  switch (n->type) {
    case NodeType::Comment:
      return true;
    case NodeType::List:
      for (const auto& c : static_cast<const ListNode*>(n)->nodes) {
        if (!IsEmptyTree(c.get())) return false;
      }
      return true;
    case NodeType::Text: {
      const std::string& t = static_cast<const TextNode*>(n)->text;
      return t.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
    }
    default:
      return false;
  }
}

namespace {

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// strconv.UnquoteChar: one possibly escaped character of s at i.
bool UnquoteChar(std::string_view s, size_t& i, char quote, std::string& out) {
  if (i >= s.size()) return false;
  char c = s[i];
  if (c == quote && (quote == '\'' || quote == '"')) return false;
  if (static_cast<unsigned char>(c) >= 0x80) {
    auto [r, w] = DecodeRune(s, i);
    out.append(s.substr(i, w));
    (void)r;
    i += w;
    return true;
  }
  if (c != '\\') {
    out += c;
    ++i;
    return true;
  }
  if (i + 1 >= s.size()) return false;
  char e = s[i + 1];
  i += 2;
  switch (e) {
    case 'a':
      out += '\a';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'v':
      out += '\v';
      return true;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (i + n > s.size()) return false;
      uint32_t v = 0;
      for (size_t k = 0; k < n; ++k) {
        int h = HexVal(s[i + k]);
        if (h < 0) return false;
        v = (v << 4) | static_cast<uint32_t>(h);
      }
      i += n;
      if (e == 'x') {
        out += static_cast<char>(v);
        return true;
      }
      if (!ValidRune(v)) return false;
      AppendRune(out, v);
      return true;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      if (i + 2 > s.size()) return false;
      uint32_t v = static_cast<uint32_t>(e - '0');
      for (size_t k = 0; k < 2; ++k) {
        char d = s[i + k];
        if (d < '0' || d > '7') return false;
        v = v * 8 + static_cast<uint32_t>(d - '0');
      }
      if (v > 255) return false;
      i += 2;
      out += static_cast<char>(v);
      return true;
    }
    case '\\':
      out += '\\';
      return true;
    case '\'':
    case '"':
      if (e != quote) return false;
      out += e;
      return true;
    default:
      return false;
  }
}

}  // namespace

bool Unquote(std::string_view q, std::string& out) {
  out.clear();
  if (q.size() < 2) return false;
  char quote = q.front();
  if (quote != q.back()) return false;
  std::string_view body = q.substr(1, q.size() - 2);
  if (quote == '`') {
    if (body.find('`') != std::string_view::npos) return false;
    for (char c : body) {
      if (c != '\r') out += c;
    }
    return true;
  }
  if (quote != '"' && quote != '\'') return false;
  if (body.find('\n') != std::string_view::npos) return false;
  size_t i = 0;
  int runes = 0;
  while (i < body.size()) {
    if (!UnquoteChar(body, i, quote, out)) return false;
    ++runes;
  }
  if (quote == '\'' && runes != 1) return false;
  return true;
}

namespace {

// Underscores may only separate digits (or follow a base prefix).
bool UnderscoreOK(std::string_view s) {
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
    int d = HexVal(s[i]);
    if (d < 0 || d >= base) return false;
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      return false;
    }
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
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
  out = neg ? static_cast<int64_t>(~u + 1) : static_cast<int64_t>(u);
  return true;
}

// strconv.ParseFloat(s, 64) for the forms the lexer lets through.
bool ParseFloat(std::string_view s0, double& out) {
  bool ok;
  std::string s = StripUnderscores(s0, ok);
  if (!ok || s.empty()) return false;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
  bool hex = body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'o' || body[1] == 'O' || body[1] == 'b' || body[1] == 'B')) {
    return false;
  }
  // A hex mantissa needs its p exponent.
  if (hex && s.find_first_of("pP") == std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return false;
  if (errno == ERANGE && std::isinf(v)) return false;
  out = v;
  return true;
}

// Nested parentheses and control structures each take a few frames of the
// call stack when parsed, executed and freed; this bound keeps all three
// far from its end.
constexpr int kMaxNestingDepth = 1000;

struct TreeState {
  Item token[3];
  int peek_count = 0;
  std::vector<std::string> vars{"$"};
  int range_depth = 0;
  int action_line = 0;
};

class Parser {
 public:
  Parser(std::string_view parse_name, std::shared_ptr<const std::string> text, std::vector<Item> items,
         const std::function<bool(std::string_view)>& has_function, TreeSet& trees)
      : parse_name_(parse_name), text_(std::move(text)), items_(std::move(items)), has_function_(has_function),
        trees_(trees) {}

  Error ParseTop(std::string name) {
    auto tree = NewTree(std::move(name));
    st_ = TreeState{};
    tree->root = std::make_unique<ListNode>(Peek().pos);
    while (Peek().type != ItemType::Eof) {
      if (Peek().type == ItemType::LeftDelim) {
        Item delim = Next();
        if (NextNonSpace().type == ItemType::Define) {
          TreeState saved = st_;
          st_ = TreeState{};
          ParseDefinition();
          st_ = saved;
          if (err_) return err_;
          continue;
        }
        Backup2(delim);
      }
      NodePtr n = TextOrAction();
      if (err_) return err_;
      if (n->type == NodeType::End || n->type == NodeType::Else) {
        Errorf("unexpected " + n->String());
        return err_;
      }
      tree->root->nodes.push_back(std::move(n));
    }
    Add(tree);
    return err_;
  }

 private:
  std::shared_ptr<Tree> NewTree(std::string name) {
    auto t = std::make_shared<Tree>();
    t->name = std::move(name);
    t->parse_name = parse_name_;
    t->text = text_;
    return t;
  }

  // Records the first error; the parse unwinds from there.
  void Errorf(const std::string& msg) {
    if (err_) return;
    err_ = Error("template: " + parse_name_ + ":" + std::to_string(st_.token[0].line) + ": " + msg);
  }

  void Unexpected(const Item& token, const std::string& context) {
    if (token.type == ItemType::Error) {
      std::string extra;
      if (st_.action_line != 0 && st_.action_line != token.line) {
        extra = " in action started at " + parse_name_ + ":" + std::to_string(st_.action_line);
        if (token.val.ends_with(" action")) extra = extra.substr(std::string(" in action").size());
      }
      Errorf(token.String() + extra);
      return;
    }
    Errorf("unexpected " + token.String() + " in " + context);
  }

  Item LexNext() {
    if (next_item_ < items_.size()) return items_[next_item_++];
    Item eof;
    eof.type = ItemType::Eof;
    eof.pos = text_->size();
    eof.line = items_.empty() ? 1 : items_.back().line;
    return eof;
  }
  Item Next() {
    if (st_.peek_count > 0) {
      --st_.peek_count;
    } else {
      st_.token[0] = LexNext();
    }
    return st_.token[st_.peek_count];
  }
  void Backup() { ++st_.peek_count; }
  void Backup2(const Item& t1) {
    st_.token[1] = t1;
    st_.peek_count = 2;
  }
  void Backup3(const Item& t2, const Item& t1) {
    st_.token[1] = t1;
    st_.token[2] = t2;
    st_.peek_count = 3;
  }
  Item Peek() {
    if (st_.peek_count > 0) return st_.token[st_.peek_count - 1];
    st_.peek_count = 1;
    st_.token[0] = LexNext();
    return st_.token[0];
  }
  Item NextNonSpace() {
    Item t;
    do {
      t = Next();
    } while (t.type == ItemType::Space);
    return t;
  }
  Item PeekNonSpace() {
    Item t = NextNonSpace();
    Backup();
    return t;
  }
  Item Expect(ItemType expected, const std::string& context) {
    Item t = NextNonSpace();
    if (t.type != expected) Unexpected(t, context);
    return t;
  }

  void Add(const std::shared_ptr<Tree>& tree) {
    if (err_) return;
    auto it = trees_.find(tree->name);
    if (it == trees_.end() || IsEmptyTree(it->second->root.get())) {
      trees_[tree->name] = tree;
      return;
    }
    if (!IsEmptyTree(tree->root.get())) Errorf("template: multiple definition of template " + Quote(tree->name));
  }

  void ParseDefinition() {
    const std::string context = "define clause";
    Item name = NextNonSpace();
    if (name.type != ItemType::String && name.type != ItemType::RawString) {
      Unexpected(name, context);
      return;
    }
    std::string unquoted;
    if (!Unquote(name.val, unquoted)) {
      Errorf("invalid syntax");
      return;
    }
    auto tree = NewTree(unquoted);
    Expect(ItemType::RightDelim, context);
    if (err_) return;
    auto [list, end] = ItemList();
    if (err_) return;
    if (end->type != NodeType::End) {
      Errorf("unexpected " + end->String() + " in " + context);
      return;
    }
    tree->root = std::move(list);
    Add(tree);
  }

  std::pair<std::unique_ptr<ListNode>, NodePtr> ItemList() {
    auto list = std::make_unique<ListNode>(PeekNonSpace().pos);
    while (PeekNonSpace().type != ItemType::Eof) {
      NodePtr n = TextOrAction();
      if (err_) return {nullptr, nullptr};
      if (n->type == NodeType::End || n->type == NodeType::Else) return {std::move(list), std::move(n)};
      list->nodes.push_back(std::move(n));
    }
    Errorf("unexpected EOF");
    return {nullptr, nullptr};
  }

  NodePtr TextOrAction() {
    Item token = NextNonSpace();
    switch (token.type) {
      case ItemType::Text:
        return std::make_unique<TextNode>(token.pos, token.val);
      case ItemType::LeftDelim: {
        st_.action_line = token.line;
        NodePtr n = Action();
        st_.action_line = 0;
        return n;
      }
      case ItemType::Comment:
        return std::make_unique<CommentNode>(token.pos, token.val);
      default:
        Unexpected(token, "input");
        return nullptr;
    }
  }

  NodePtr Action() {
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
    Backup();
    Item t = Peek();
    auto pipe = Pipeline("command", ItemType::RightDelim);
    if (err_) return nullptr;
    return std::make_unique<ActionNode>(t.pos, t.line, std::move(pipe));
  }

  NodePtr BreakControl(const Item& keyword) {
    bool is_break = keyword.type == ItemType::Break;
    const char* name = is_break ? "{{break}}" : "{{continue}}";
    Item token = NextNonSpace();
    if (token.type != ItemType::RightDelim) {
      Unexpected(token, name);
      return nullptr;
    }
    if (st_.range_depth == 0) {
      Errorf(std::string(name) + " outside {{range}}");
      return nullptr;
    }
    return std::make_unique<SimpleNode>(is_break ? NodeType::Break : NodeType::Continue, keyword.pos, keyword.line);
  }

  NodePtr ElseControl() {
    Item peek = PeekNonSpace();
    // "else if" and "else with" leave the keyword pending for the enclosing
    // control to pick up.
    if (peek.type == ItemType::If || peek.type == ItemType::With) {
      return std::make_unique<SimpleNode>(NodeType::Else, peek.pos, peek.line);
    }
    Item token = Expect(ItemType::RightDelim, "else");
    if (err_) return nullptr;
    return std::make_unique<SimpleNode>(NodeType::Else, token.pos, token.line);
  }

  NodePtr EndControl() {
    Item token = Expect(ItemType::RightDelim, "end");
    if (err_) return nullptr;
    return std::make_unique<SimpleNode>(NodeType::End, token.pos, 0);
  }

  bool Nest() {
    if (depth_ >= kMaxNestingDepth) {
      Errorf("max expression depth exceeded");
      return false;
    }
    ++depth_;
    return true;
  }

  NodePtr Control(NodeType type, const std::string& context) {
    if (!Nest()) return nullptr;
    NodePtr n = ControlBody(type, context);
    --depth_;
    return n;
  }

  NodePtr ControlBody(NodeType type, const std::string& context) {
    size_t vars_mark = st_.vars.size();
    auto pipe = Pipeline(context, ItemType::RightDelim);
    if (err_) return nullptr;
    if (type == NodeType::Range) ++st_.range_depth;
    auto [list, next] = ItemList();
    if (type == NodeType::Range) --st_.range_depth;
    if (err_) return nullptr;
    std::unique_ptr<ListNode> else_list;
    if (next->type == NodeType::Else) {
      if (type == NodeType::If && Peek().type == ItemType::If) {
        Next();
        else_list = std::make_unique<ListNode>(next->pos);
        NodePtr n = Control(NodeType::If, "if");
        if (err_) return nullptr;
        else_list->nodes.push_back(std::move(n));
      } else if (type == NodeType::With && Peek().type == ItemType::With) {
        Next();
        else_list = std::make_unique<ListNode>(next->pos);
        NodePtr n = Control(NodeType::With, "with");
        if (err_) return nullptr;
        else_list->nodes.push_back(std::move(n));
      } else {
        auto [elist, enext] = ItemList();
        if (err_) return nullptr;
        if (enext->type != NodeType::End) {
          Errorf("expected end; found " + enext->String());
          return nullptr;
        }
        else_list = std::move(elist);
      }
    }
    st_.vars.resize(vars_mark);
    auto node = std::make_unique<BranchNode>(type, pipe->pos, pipe->line);
    node->pipe = std::move(pipe);
    node->list = std::move(list);
    node->else_list = std::move(else_list);
    return node;
  }

  std::string TemplateName(const Item& token, const std::string& context) {
    if (token.type != ItemType::String && token.type != ItemType::RawString) {
      Unexpected(token, context);
      return "";
    }
    std::string s;
    if (!Unquote(token.val, s)) Errorf("invalid syntax");
    return s;
  }

  NodePtr TemplateControl() {
    const std::string context = "template clause";
    Item token = NextNonSpace();
    std::string name = TemplateName(token, context);
    if (err_) return nullptr;
    std::unique_ptr<PipeNode> pipe;
    if (NextNonSpace().type != ItemType::RightDelim) {
      Backup();
      pipe = Pipeline(context, ItemType::RightDelim);
      if (err_) return nullptr;
    }
    return std::make_unique<TemplateNode>(token.pos, token.line, name, std::move(pipe));
  }

  NodePtr BlockControl() {
    if (!Nest()) return nullptr;
    NodePtr n = BlockBody();
    --depth_;
    return n;
  }

  NodePtr BlockBody() {
    const std::string context = "block clause";
    Item token = NextNonSpace();
    std::string name = TemplateName(token, context);
    if (err_) return nullptr;
    auto pipe = Pipeline(context, ItemType::RightDelim);
    if (err_) return nullptr;
    auto block = NewTree(name);
    TreeState saved = st_;
    st_ = TreeState{};
    auto [list, end] = ItemList();
    TreeState inner = st_;
    st_ = saved;
    if (err_) return nullptr;
    if (end->type != NodeType::End) {
      Errorf("unexpected " + end->String() + " in " + context);
      return nullptr;
    }
    block->root = std::move(list);
    // The block's own add reports with its own position.
    std::swap(st_, inner);
    Add(block);
    std::swap(st_, inner);
    if (err_) return nullptr;
    return std::make_unique<TemplateNode>(token.pos, token.line, name, std::move(pipe));
  }

  std::unique_ptr<PipeNode> Pipeline(const std::string& context, ItemType end) {
    Item token = PeekNonSpace();
    auto pipe = std::make_unique<PipeNode>(token.pos, token.line);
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
        pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, std::vector<std::string>{v.val}));
        st_.vars.push_back(v.val);
      } else if (next.type == ItemType::Char && next.val == ",") {
        NextNonSpace();
        pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, std::vector<std::string>{v.val}));
        st_.vars.push_back(v.val);
        if (context == "range" && pipe->decl.size() < 2) {
          ItemType t = PeekNonSpace().type;
          if (t == ItemType::Variable || t == ItemType::RightDelim || t == ItemType::RightParen) continue;
          Errorf("range can only initialize variables");
          return nullptr;
        }
        Errorf("too many declarations in " + context);
        return nullptr;
      } else if (after_variable.type == ItemType::Space) {
        Backup3(v, after_variable);
      } else {
        Backup2(v);
      }
      break;
    }
    for (;;) {
      Item t = NextNonSpace();
      if (t.type == end) {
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
          Backup();
          auto cmd = Command();
          if (err_) return nullptr;
          pipe->cmds.push_back(std::move(cmd));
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

  std::unique_ptr<CommandNode> Command() {
    auto cmd = std::make_unique<CommandNode>(PeekNonSpace().pos);
    for (;;) {
      PeekNonSpace();
      NodePtr operand = Operand();
      if (err_) return nullptr;
      if (operand) cmd->args.push_back(std::move(operand));
      Item token = Next();
      if (token.type == ItemType::Space) continue;
      if (token.type == ItemType::RightDelim || token.type == ItemType::RightParen) {
        Backup();
      } else if (token.type != ItemType::Pipe) {
        Unexpected(token, "operand");
        return nullptr;
      }
      break;
    }
    if (cmd->args.empty()) {
      Errorf("empty command");
      return nullptr;
    }
    return cmd;
  }

  NodePtr Operand() {
    NodePtr node = Term();
    if (err_ || !node) return node;
    if (Peek().type == ItemType::Field) {
      auto chain = std::make_unique<ChainNode>(Peek().pos, nullptr);
      std::vector<std::string> fields;
      while (Peek().type == ItemType::Field) fields.push_back(Next().val.substr(1));
      switch (node->type) {
        case NodeType::Field: {
          auto* f = static_cast<FieldNode*>(node.get());
          std::vector<std::string> ident = f->ident;
          ident.insert(ident.end(), fields.begin(), fields.end());
          return std::make_unique<FieldNode>(chain->pos, std::move(ident));
        }
        case NodeType::Variable: {
          auto* v = static_cast<VariableNode*>(node.get());
          std::vector<std::string> ident = v->ident;
          ident.insert(ident.end(), fields.begin(), fields.end());
          return std::make_unique<VariableNode>(chain->pos, std::move(ident));
        }
        case NodeType::Bool:
        case NodeType::String:
        case NodeType::Number:
        case NodeType::Nil:
        case NodeType::Dot:
          Errorf("unexpected . after term " + Quote(node->String()));
          return nullptr;
        default:
          chain->node = std::move(node);
          chain->field = std::move(fields);
          return chain;
      }
    }
    return node;
  }

  NodePtr Term() {
    Item token = NextNonSpace();
    switch (token.type) {
      case ItemType::Identifier:
        if (!has_function_(token.val)) {
          Errorf("function " + Quote(token.val) + " not defined");
          return nullptr;
        }
        return std::make_unique<IdentifierNode>(token.pos, token.val);
      case ItemType::Dot:
        return std::make_unique<DotNode>(token.pos);
      case ItemType::Nil:
        return std::make_unique<NilNode>(token.pos);
      case ItemType::Variable:
        return UseVar(token.pos, token.val);
      case ItemType::Field:
        return std::make_unique<FieldNode>(token.pos, std::vector<std::string>{token.val.substr(1)});
      case ItemType::Bool:
        return std::make_unique<BoolNode>(token.pos, token.val == "true");
      case ItemType::CharConstant:
      case ItemType::Complex:
      case ItemType::Number:
        return NewNumber(token);
      case ItemType::LeftParen: {
        if (!Nest()) return nullptr;
        auto pipe = Pipeline("parenthesized pipeline", ItemType::RightParen);
        --depth_;
        return pipe;
      }
      case ItemType::String:
      case ItemType::RawString: {
        std::string s;
        if (!Unquote(token.val, s)) {
          Errorf("invalid syntax");
          return nullptr;
        }
        return std::make_unique<StringNode>(token.pos, token.val, s);
      }
      default:
        Backup();
        return nullptr;
    }
  }

  NodePtr UseVar(size_t pos, const std::string& name) {
    std::vector<std::string> ident{name};
    for (const auto& v : st_.vars) {
      if (v == name) return std::make_unique<VariableNode>(pos, std::move(ident));
    }
    Errorf("undefined variable " + Quote(name));
    return nullptr;
  }

  NodePtr NewNumber(const Item& token) {
    auto n = std::make_unique<NumberNode>(token.pos, token.val);
    const std::string& text = token.val;
    if (token.type == ItemType::CharConstant) {
      std::string body;
      size_t i = 1;
      if (!UnquoteChar(text, i, '\'', body)) {
        Errorf("invalid syntax");
        return nullptr;
      }
      if (std::string_view(text).substr(i) != "'") {
        Errorf("malformed character constant: " + text);
        return nullptr;
      }
      auto [r, w] = DecodeRune(body, 0);
      (void)w;
      if (body.size() == 1) r = static_cast<unsigned char>(body[0]);
      n->int64 = r;
      n->is_int = true;
      n->uint64 = r;
      n->is_uint = true;
      n->float64 = r;
      n->is_float = true;
      return n;
    }
    if (token.type == ItemType::Complex || (!text.empty() && text.back() == 'i')) {
      // No complex numbers here: nothing in a workflow can use them.
      Errorf("illegal number syntax: " + Quote(text));
      return nullptr;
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
      if (i == 0) {
        n->is_uint = true;
        n->uint64 = 0;
      }
    }
    if (n->is_int) {
      n->is_float = true;
      n->float64 = static_cast<double>(n->int64);
    } else if (n->is_uint) {
      n->is_float = true;
      n->float64 = static_cast<double>(n->uint64);
    } else {
      double f;
      if (ParseFloat(text, f)) {
        if (text.find_first_of(".eEpP") == std::string::npos) {
          Errorf("integer overflow: " + Quote(text));
          return nullptr;
        }
        n->is_float = true;
        n->float64 = f;
        if (std::trunc(f) == f && f >= -9223372036854775808.0 && f < 9223372036854775808.0) {
          n->is_int = true;
          n->int64 = static_cast<int64_t>(f);
        }
        if (std::trunc(f) == f && f >= 0 && f < 18446744073709551616.0) {
          n->is_uint = true;
          n->uint64 = static_cast<uint64_t>(f);
        }
      }
    }
    if (!n->is_int && !n->is_uint && !n->is_float) {
      Errorf("illegal number syntax: " + Quote(text));
      return nullptr;
    }
    return n;
  }

  std::string parse_name_;
  std::shared_ptr<const std::string> text_;
  std::vector<Item> items_;
  size_t next_item_ = 0;
  const std::function<bool(std::string_view)>& has_function_;
  TreeSet& trees_;
  TreeState st_;
  int depth_ = 0;
  Error err_;
};

}  // namespace

Error Parse(std::string_view name, std::shared_ptr<const std::string> text, std::string_view left_delim,
            std::string_view right_delim, const std::function<bool(std::string_view)>& has_function,
            TreeSet& trees) {
  std::vector<Item> items = Lex(*text, left_delim, right_delim);
  // Nothing of a text that fails to parse is kept.
  TreeSet parsed;
  Parser p(name, text, std::move(items), has_function, parsed);
  if (Error err = p.ParseTop(std::string(name)); err) return err;
  for (auto& [n, t] : parsed) trees[n] = t;
  return {};
}

}  // namespace tarnwick::gotemplate::parse
