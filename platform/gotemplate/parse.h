#pragma once

// The lexer, the parse tree and the parser of the template language.
//
// Nodes live in an arena owned by the trees of one parse, and refer to the
// parsed text by string_view: the trees keep the text (or are told that it
// outlives them).

#include <complex>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/gotemplate/value.h"

namespace tarnwick::gotemplate::builtin {
struct Builtin;
}

namespace tarnwick::gotemplate::parse {

enum class ItemType {
  Error,
  Bool,
  Char,
  CharConstant,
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

// A token; val views the input (or, for an error, the lexer's message).
struct Item {
  ItemType type = ItemType::Eof;
  size_t pos = 0;
  std::string_view val;
  std::string String() const;
};

// Tokens one at a time, as the parser asks for them; after an error item
// only EOF follows. Comments are dropped.
class Lexer {
 public:
  Lexer(std::string_view input, std::string_view left_delim, std::string_view right_delim);
  Item Next();

  // Right after a left delimiter has been handed out: when the action is a
  // field chain alone in plain ASCII (" .a.b -"), takes it up to and with
  // its right delimiter, as the tokens would have, and gives the names, the
  // position of the first field and of the node (the second field when
  // there are more). Otherwise takes nothing.
  bool ScanFieldAction(std::vector<std::string_view>& names, size_t& first, size_t& node_pos);

 private:
  enum class State {
    Text, LeftDelim, Comment, RightDelim, InsideAction, Space, Identifier, Field, Variable, Char, Number, Quote,
    RawQuote, Done
  };
  State Step(State s);
  State LexText();
  State LexLeftDelim();
  State LexComment();
  State LexRightDelim();
  State LexInsideAction();
  State LexSpace();
  State LexIdentifier();
  State LexFieldOrVariable(ItemType t);
  State LexQuoted(char32_t quote, const char* unterminated, ItemType t);
  State LexRawQuote();
  State LexNumber();
  bool ScanNumber();

  char32_t NextRune();
  void Backup() { pos_ -= width_; }
  char32_t Peek();
  bool Accept(std::string_view valid);
  void AcceptRun(std::string_view valid);
  State Emit(ItemType t);
  void Ignore() { start_ = pos_; }
  State Errorf(std::string msg);
  std::pair<bool, bool> AtRightDelim() const;
  bool AtTerminator();

  std::string_view input_;
  std::string left_, right_;
  size_t pos_ = 0, start_ = 0, width_ = 0;
  int paren_depth_ = 0;
  State state_ = State::Text;
  // At most two tokens wait: an error and the EOF behind it.
  Item pending_[4];
  int npending_ = 0, next_pending_ = 0;
  std::string error_;
};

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
  Break,
  Continue,
  Else,
  End,
  // An action that is a field chain alone, {{.a.b}}: the most common kind,
  // kept in one node.
  FieldAction,
};

struct Node {
  Node(NodeType t, size_t p) : type(t), pos(p) {}
  // The node written back in the language, always with "{{" and "}}", as
  // error texts show it.
  void WriteTo(std::string& out) const;
  std::string String() const {
    std::string s;
    WriteTo(s);
    return s;
  }
  NodeType type;
  size_t pos;
};

// Lists of children and names, laid out in the arena once complete.
using Nodes = std::span<Node* const>;
using Names = std::span<const std::string_view>;

// Owns the nodes of one parse: most hold only views and pointers and go
// with the arena's memory; the few that own something are destroyed here.
// What was allocated after a mark can be given back, while nothing owning
// was made since.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (auto it = owners_.rbegin(); it != owners_.rend(); ++it) it->destroy(it->node);
  }

  template <typename T, typename... A>
  T* New(A&&... args) {
    T* n = new (Allocate(sizeof(T), alignof(T))) T(std::forward<A>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      owners_.push_back({n, [](void* p) { static_cast<T*>(p)->~T(); }});
    }
    return n;
  }
  template <typename T>
  std::span<T> Copy(std::span<const T> items) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (items.empty()) return {};
    T* data = static_cast<T*>(Allocate(items.size() * sizeof(T), alignof(T)));
    std::memcpy(static_cast<void*>(data), items.data(), items.size() * sizeof(T));
    return {data, items.size()};
  }

  struct Mark {
    size_t block, used, owners;
  };
  Mark Here() const { return {block_, used_, owners_.size()}; }
  // Gives back what was allocated since the mark; false (and nothing given
  // back) when something owning was made since.
  bool Rollback(const Mark& m) {
    if (owners_.size() != m.owners) return false;
    block_ = m.block;
    used_ = m.used;
    return true;
  }

 private:
  void* Allocate(size_t size, size_t align) {
    for (;;) {
      if (block_ < blocks_.size()) {
        size_t at = (used_ + align - 1) & ~(align - 1);
        if (at + size <= blocks_[block_].size) {
          used_ = at + size;
          return blocks_[block_].data.get() + at;
        }
        if (block_ + 1 < blocks_.size()) {
          ++block_;
          used_ = 0;
          continue;
        }
      }
      NewBlock(size + align);
    }
  }
  // Blocks double up to a few MiB, and are larger for one large list.
  void NewBlock(size_t at_least);
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  struct Block {
    std::unique_ptr<char[], Free> data;
    size_t size;
  };
  struct Owner {
    void* node;
    void (*destroy)(void*);
  };
  std::vector<Block> blocks_;
  size_t block_ = 0, used_ = 0;
  std::vector<Owner> owners_;
};

struct ListNode : Node {
  explicit ListNode(size_t p) : Node(NodeType::List, p) {}
  Nodes nodes;
};

struct TextNode : Node {
  TextNode(size_t p, std::string_view t) : Node(NodeType::Text, p), text(t) {}
  std::string_view text;
};

struct IdentifierNode : Node {
  IdentifierNode(size_t p, std::string_view i) : Node(NodeType::Identifier, p), ident(i) {}
  std::string_view ident;
  // The function it names, found when parsed: the caller's or a built-in.
  const Function* user = nullptr;
  const builtin::Builtin* builtin = nullptr;
};

// $x, or $x.a.b with the fields after the variable.
struct VariableNode : Node {
  VariableNode(size_t p, Names i) : Node(NodeType::Variable, p), ident(i) {}
  Names ident;
};

struct DotNode : Node {
  explicit DotNode(size_t p) : Node(NodeType::Dot, p) {}
};

struct NilNode : Node {
  explicit NilNode(size_t p) : Node(NodeType::Nil, p) {}
};

// .a.b: the names without dots.
struct FieldNode : Node {
  FieldNode(size_t p, Names i) : Node(NodeType::Field, p), ident(i) {}
  Names ident;
};

// (pipeline).a.b
struct ChainNode : Node {
  ChainNode(size_t p, Node* n, Names f) : Node(NodeType::Chain, p), node(n), field(f) {}
  Node* node;
  Names field;
};

struct BoolNode : Node {
  BoolNode(size_t p, bool v) : Node(NodeType::Bool, p), value(v) {}
  bool value;
};

struct NumberNode : Node {
  NumberNode(size_t p, std::string_view t) : Node(NodeType::Number, p), text(t) {}
  // What the constant is where nothing asks for a type: Go's choice from
  // its syntax.
  enum class Ideal : uint8_t { None, Int, Float, Complex, Overflow };
  Ideal ideal = Ideal::None;
  bool is_int = false, is_uint = false, is_float = false, is_complex = false;
  int64_t int64 = 0;
  uint64_t uint64 = 0;
  double float64 = 0;
  std::complex<double> complex128;
  std::string_view text;
};

struct StringNode : Node {
  StringNode(size_t p, std::string_view q, Value t) : Node(NodeType::String, p), quoted(q), text(std::move(t)) {}
  std::string_view quoted;
  // The unquoted text, made once.
  Value text;
};

struct CommandNode : Node {
  explicit CommandNode(size_t p) : Node(NodeType::Command, p) {}
  Nodes args;
};

struct PipeNode : Node {
  explicit PipeNode(size_t p) : Node(NodeType::Pipe, p) {}
  bool is_assign = false;
  std::span<VariableNode* const> decl;
  std::span<CommandNode* const> cmds;
};

struct ActionNode : Node {
  ActionNode(size_t p, PipeNode* pp) : Node(NodeType::Action, p), pipe(pp) {}
  PipeNode* pipe;
};

// if, range and with.
struct BranchNode : Node {
  BranchNode(NodeType t, size_t p) : Node(t, p) {}
  PipeNode* pipe = nullptr;
  ListNode* list = nullptr;
  ListNode* else_list = nullptr;
};

struct TemplateNode : Node {
  TemplateNode(size_t p, std::string n, PipeNode* pp) : Node(NodeType::Template, p), name(std::move(n)), pipe(pp) {}
  std::string name;
  PipeNode* pipe;
};

// break, continue, else and end.
struct SimpleNode : Node {
  SimpleNode(NodeType t, size_t p) : Node(t, p) {}
};

// {{.a.b}}: the action, its pipeline and its command stand at pos, the
// field where its own node would.
struct FieldActionNode : Node {
  FieldActionNode(size_t p, size_t field_pos, Names names)
      : Node(NodeType::FieldAction, p), field(field_pos, names) {}
  FieldNode field;
};

struct Tree {
  std::string name;
  // The name of the template whose text this tree was parsed from; error
  // locations name it.
  std::string parse_name;
  ListNode* root = nullptr;
  std::string_view text;
  // The text's owner, unless the caller keeps it alive.
  std::shared_ptr<const std::string> text_owner;
  std::shared_ptr<Arena> arena;
};

using TreeSet = std::map<std::string, std::shared_ptr<Tree>, std::less<>>;

// Whether a tree holds nothing but blanks.
bool IsEmptyTree(const Node* n);

// Parses text into the template named name and the templates it defines,
// adding them to trees. resolve fills in the function an identifier names
// and says whether there is one. owner, when set, holds text.
using Resolver = std::function<bool(IdentifierNode&)>;
Error Parse(std::string_view name, std::string_view text, std::shared_ptr<const std::string> owner,
            std::string_view left_delim, std::string_view right_delim, const Resolver& resolve, TreeSet& trees);

}  // namespace tarnwick::gotemplate::parse
