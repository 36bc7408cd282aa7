#pragma once

// The lexer, the parse tree and the parser of the template language.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace tarnwick::gotemplate::parse {

enum class ItemType {
  Error,
  Bool,
  Char,
  CharConstant,
  Comment,
  Complex,
  Assign,
  Declare,
  Eof,
  Field,
  Identifier,
  LeftDelim,
  LeftParen,
  Number,
  Pipe,
  RawString,
  RightDelim,
  RightParen,
  Space,
  String,
  Text,
  Variable,
  // Keywords follow.
  Keyword,
  Block,
  Break,
  Continue,
  Dot,
  Define,
  Else,
  End,
  If,
  Nil,
  Range,
  Template,
  With,
};

struct Item {
  ItemType type = ItemType::Eof;
  size_t pos = 0;
  std::string val;
  int line = 0;
  std::string String() const;
};

// The whole token stream of a text; after an error item only EOF follows.
std::vector<Item> Lex(std::string_view input, std::string_view left_delim, std::string_view right_delim);

enum class NodeType {
  Text,
  Action,
  Bool,
  Chain,
  Command,
  Dot,
  Field,
  Identifier,
  If,
  List,
  Nil,
  Number,
  Pipe,
  Range,
  String,
  Template,
  Variable,
  With,
  Comment,
  Break,
  Continue,
  Else,
  End,
};

struct Node {
  Node(NodeType t, size_t p) : type(t), pos(p) {}
  virtual ~Node() = default;
  // The node written back in the language, always with "{{" and "}}", as
  // error texts show it.
  virtual void WriteTo(std::string& out) const = 0;
  std::string String() const {
    std::string s;
    WriteTo(s);
    return s;
  }
  NodeType type;
  size_t pos;
};

using NodePtr = std::unique_ptr<Node>;

struct ListNode : Node {
  explicit ListNode(size_t p) : Node(NodeType::List, p) {}
  void WriteTo(std::string& out) const override {
    for (const auto& n : nodes) n->WriteTo(out);
  }
  std::vector<NodePtr> nodes;
};

struct TextNode : Node {
  TextNode(size_t p, std::string t) : Node(NodeType::Text, p), text(std::move(t)) {}
  void WriteTo(std::string& out) const override { out += text; }
  std::string text;
};

struct CommentNode : Node {
  CommentNode(size_t p, std::string t) : Node(NodeType::Comment, p), text(std::move(t)) {}
  void WriteTo(std::string& out) const override { out += "{{" + text + "}}"; }
  std::string text;
};

struct IdentifierNode : Node {
  IdentifierNode(size_t p, std::string i) : Node(NodeType::Identifier, p), ident(std::move(i)) {}
  void WriteTo(std::string& out) const override { out += ident; }
  std::string ident;
};

// $x, or $x.a.b with the fields after the variable.
struct VariableNode : Node {
  VariableNode(size_t p, std::vector<std::string> i) : Node(NodeType::Variable, p), ident(std::move(i)) {}
  void WriteTo(std::string& out) const override;
  std::vector<std::string> ident;
};

struct DotNode : Node {
  explicit DotNode(size_t p) : Node(NodeType::Dot, p) {}
  void WriteTo(std::string& out) const override { out += "."; }
};

struct NilNode : Node {
  explicit NilNode(size_t p) : Node(NodeType::Nil, p) {}
  void WriteTo(std::string& out) const override { out += "nil"; }
};

// .a.b: the names without dots.
struct FieldNode : Node {
  FieldNode(size_t p, std::vector<std::string> i) : Node(NodeType::Field, p), ident(std::move(i)) {}
  void WriteTo(std::string& out) const override {
    for (const auto& i : ident) out += "." + i;
  }
  std::vector<std::string> ident;
};

// (pipeline).a.b
struct ChainNode : Node {
  ChainNode(size_t p, NodePtr n) : Node(NodeType::Chain, p), node(std::move(n)) {}
  void WriteTo(std::string& out) const override;
  NodePtr node;
  std::vector<std::string> field;
};

struct BoolNode : Node {
  BoolNode(size_t p, bool v) : Node(NodeType::Bool, p), value(v) {}
  void WriteTo(std::string& out) const override { out += value ? "true" : "false"; }
  bool value;
};

struct NumberNode : Node {
  NumberNode(size_t p, std::string t) : Node(NodeType::Number, p), text(std::move(t)) {}
  void WriteTo(std::string& out) const override { out += text; }
  bool is_int = false, is_uint = false, is_float = false;
  int64_t int64 = 0;
  uint64_t uint64 = 0;
  double float64 = 0;
  std::string text;
};

struct StringNode : Node {
  StringNode(size_t p, std::string q, std::string t)
      : Node(NodeType::String, p), quoted(std::move(q)), text(std::move(t)) {}
  void WriteTo(std::string& out) const override { out += quoted; }
  std::string quoted;
  std::string text;
};

struct CommandNode : Node {
  explicit CommandNode(size_t p) : Node(NodeType::Command, p) {}
  void WriteTo(std::string& out) const override;
  std::vector<NodePtr> args;
};

struct PipeNode : Node {
  PipeNode(size_t p, int l) : Node(NodeType::Pipe, p), line(l) {}
  void WriteTo(std::string& out) const override;
  int line;
  bool is_assign = false;
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
};

struct ActionNode : Node {
  ActionNode(size_t p, int l, std::unique_ptr<PipeNode> pp) : Node(NodeType::Action, p), line(l), pipe(std::move(pp)) {}
  void WriteTo(std::string& out) const override {
    out += "{{";
    pipe->WriteTo(out);
    out += "}}";
  }
  int line;
  std::unique_ptr<PipeNode> pipe;
};

// if, range and with.
struct BranchNode : Node {
  BranchNode(NodeType t, size_t p, int l) : Node(t, p), line(l) {}
  void WriteTo(std::string& out) const override;
  int line;
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> else_list;
};

struct TemplateNode : Node {
  TemplateNode(size_t p, int l, std::string n, std::unique_ptr<PipeNode> pp)
      : Node(NodeType::Template, p), line(l), name(std::move(n)), pipe(std::move(pp)) {}
  void WriteTo(std::string& out) const override;
  int line;
  std::string name;
  std::unique_ptr<PipeNode> pipe;
};

struct SimpleNode : Node {
  SimpleNode(NodeType t, size_t p, int l) : Node(t, p), line(l) {}
  void WriteTo(std::string& out) const override;
  int line;
};

struct Tree {
  std::string name;
  // The name of the template whose text this tree was parsed from; error
  // locations name it.
  std::string parse_name;
  std::unique_ptr<ListNode> root;
  std::shared_ptr<const std::string> text;
};

using TreeSet = std::map<std::string, std::shared_ptr<Tree>, std::less<>>;

// Whether a tree holds nothing but blanks and comments.
bool IsEmptyTree(const Node* n);

// Parses text into the template named name and the templates it defines,
// adding them to trees. has_function says which identifiers are functions.
Error Parse(std::string_view name, std::shared_ptr<const std::string> text, std::string_view left_delim,
            std::string_view right_delim, const std::function<bool(std::string_view)>& has_function,
            TreeSet& trees);

// strconv.Unquote of a quoted text ("...", `...` or '...').
bool Unquote(std::string_view quoted, std::string& out);

}  // namespace tarnwick::gotemplate::parse
