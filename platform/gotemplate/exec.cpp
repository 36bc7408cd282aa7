/*
 * Parses texts into a shared set of trees and runs them by walking their nodes. Functions must be
 * registered before a text that uses them is parsed, because names are resolved then. A run makes
 * one Env of settings and one Spent with output, variables and counters, then a State for the
 * template and a nested State for a template it calls. State evaluates pipelines to Values and
 * writes them out; the first error is handed back up and ends the run. Nested templates share the
 * counters, so the limits hold for the run as a whole.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/fmt/fmt.h"
#include "platform/gotemplate/builtins.h"
#include "platform/gotemplate/stack.h"
#include "platform/gotemplate/template.h"
#include "platform/utf8/utf8.h"

namespace tarnwick::gotemplate {

namespace {

using builtin::ParamType;
using builtin::ParamTypeName;
using parse::Node;
using parse::NodeType;

// A call's arguments: in place for the usual few, on the heap past them.
class ArgList {
 public:
  ArgList() = default;
  ArgList(const ArgList&) = delete;
  ArgList& operator=(const ArgList&) = delete;
  // Only the values built in the buffer need an explicit destructor call; the vector destroys its
  // own. After a move to the heap the buffer still holds live values, and in_place_ still counts
  // them.
  ~ArgList() {
    for (size_t i = 0; i < in_place_; ++i) Slot(i)->~Value();
  }
  // Must come before the first Push. Reserving heap space here makes the capacity nonzero, which
  // sends even the first Push to the heap and spares a later copy out of the buffer.
  void Reserve(size_t n) {
    if (n > kInPlace) heap_.reserve(n);
  }
  void Push(Value v) {
    if (heap_.capacity() == 0 && in_place_ < kInPlace) {
      new (Slot(in_place_++)) Value(std::move(v));
      return;
    }
    // Reached at the seventh Push if nothing was reserved: the six values in the buffer are copied
    // over first, so that Span sees one contiguous run in the original order. After a Reserve of
    // more than six, in_place_ is 0 and nothing is copied.
    if (heap_.empty()) {
      for (size_t i = 0; i < in_place_; ++i) heap_.push_back(*Slot(i));
    }
    heap_.push_back(std::move(v));
  }
  // The span points into this object, so it is valid until the next Push or the end of the list's
  // life.
  std::span<const Value> Span() const {
    if (!heap_.empty()) return heap_;
    return {reinterpret_cast<const Value*>(buf_), in_place_};
  }

 private:
  static constexpr size_t kInPlace = 6;
  Value* Slot(size_t i) { return reinterpret_cast<Value*>(buf_) + i; }
  // Raw storage, so no Value exists until Push builds one with placement new; alignas makes the
  // address fit for that.
  alignas(Value) unsigned char buf_[kInPlace * sizeof(Value)];
  size_t in_place_ = 0;
  std::vector<Value> heap_;
};

// Kept well below what the call stack holds; templates that recurse
// further are runaway recursion anyway.
constexpr int kMaxExecDepth = 1000;

const char* kTooDeep = "template nested too deeply to execute";

// 64 MiB, or the bytes when not a whole number of MiB.
std::string SizeText(size_t n) {
  constexpr size_t kMiB = size_t{1} << 20;
  // 67108864 becomes "64 MiB", while 1000 becomes "1000 bytes".
  if (n % kMiB == 0) return std::to_string(n / kMiB) + " MiB";
  return std::to_string(n) + " bytes";
}

struct Env {
  const parse::TreeSet* trees;
  const FuncMap* funcs;
  MissingKey missing_key;
  Limits limits;
};

struct Var {
  // A view, not a copy: names come from the parsed tree or are the literal "$", so the tree must
  // outlive the variables.
  std::string_view name;
  Value value;
};

// What one execution has spent, shared by the templates it calls.
struct Spent {
  // Where output goes; nullptr drops it (it is still counted).
  std::string* out = nullptr;
  // The variables of every template being run, each one's above its
  // caller's.
  std::vector<Var> vars;
  // Output bytes counted so far, from zero for each run, so text already in out beforehand does
  // not count against the limit.
  size_t written = 0;
  uint64_t steps = 0;
  // Bytes of texts and lists made by functions. It never passes max_made, which lets EvalCall
  // subtract the two without wrapping.
  size_t made = 0;
  // Where PrintValue formats a value when there is no output, just to learn its length; it is cut
  // back after each use.
  std::string scratch;
};

// A function to call: a built-in or one of the caller's.
struct Callee {
  // When set, this one is used and user is ignored; when null, user must be set, as the methods
  // below do not check.
  const builtin::Builtin* builtin = nullptr;
  const Function* user = nullptr;

  size_t NumParams() const { return builtin ? builtin->params.size() : user->params.size(); }
  ParamType Param(size_t i) const {
    return builtin ? builtin->params[i] : builtin::FromArgType(user->params[i]);
  }
  bool Variadic() const { return builtin ? builtin->variadic : user->variadic; }
};

// Found once at startup, so EvalCall can spot these three by pointer instead of by name. Find
// builds its table on first call, so the order in which files initialise their statics does not
// matter.
const builtin::Builtin* const kAnd = builtin::Find("and");
const builtin::Builtin* const kOr = builtin::Find("or");
const builtin::Builtin* const kCall = builtin::Find("call");

// Runs one template. It owns the variables from base_ upward in the shared stack and removes them
// in its destructor, so code that returns early on an error may leave variables behind.
class State {
 public:
  State(const Env& env, Spent& spent, const parse::Tree* tree, int depth)
      : env_(env), spent_(spent), vars_(spent.vars), base_(spent.vars.size()), tree_(tree), depth_(depth) {}
  // No dynamic scoping: a template sees only its own variables.
  ~State() { vars_.resize(base_); }

  Error Run(const Value& data) {
    // "$" becomes the template's lowest variable and stays for the whole run; blocks above it cut
    // the stack back only to marks taken later.
    vars_.push_back({"$", data});
    if (!tree_ || !tree_->root) {
      return Errorf(fmt::Quote(tree_ ? tree_->name : "") + " is an incomplete or empty template");
    }
    return Walk(data, tree_->root);
  }

  // Long actions are cut to their first 20 characters, as the language's
  // own messages show them.
  static std::string Context(std::string text) {
    if (text.size() <= 20) return text;
    size_t i = 0;
    char32_t r;
    // Counts decoded characters rather than bytes, so the cut cannot fall inside a multi-byte one.
    for (int n = 0; n < 20 && i < text.size(); ++n) i += utf8::DecodeRune(text, i, r);
    text.resize(i);
    return text + "...";
  }

  Error Errorf(const std::string& msg) const {
    const std::string& name = tree_ ? tree_->name : std::string();
    // No node has been visited yet, so there is no position to report. This test also guards the
    // uses of tree_ below, which may be null here.
    if (!node_) return Error("template: " + name + ": " + msg);
    std::string_view text = tree_->text;
    size_t pos = std::min(node_->pos, text.size());
    // Searches before pos, so a node that starts on a newline still belongs to the line it ends.
    // For the text "ab\ncd" and pos 4, the newline is at 2, the byte number is 4 - 3 = 1 and the
    // line is 2.
    size_t nl = text.rfind('\n', pos == 0 ? 0 : pos - 1);
    size_t byte_num = (nl == std::string_view::npos || pos == 0) ? pos : pos - (nl + 1);
    int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(pos), '\n'));
    std::string location = tree_->parse_name + ":" + std::to_string(line) + ":" + std::to_string(byte_num);
    return Error("template: " + location + ": executing " + fmt::Quote(name) + " at <" + Context(node_->String()) +
                 ">: " + msg);
  }

 private:
  // How break and continue travel up: Walk returns without an error but leaves flow_ set, lists
  // stop at once, and the enclosing range sets it back to Normal.
  enum class Flow { Normal, Break, Continue };
  using Final = std::optional<Value>;
  using NodeList = parse::Nodes;

  // Errorf takes its position from the last node set here, so code that evaluates other nodes must
  // set its own again before reporting an error.
  void At(const Node* n) { node_ = n; }

  bool Step(uint64_t n = 1) {
    // Adds first, then compares, so a run may use exactly max_steps. Once over the limit it stays
    // over, as nothing lowers the count.
    spent_.steps += n;
    return spent_.steps <= env_.limits.max_steps;
  }
  Error WorkError() const {
    return Errorf("work larger than the limit of " + std::to_string(env_.limits.max_steps) + " steps");
  }
  Error MadeError() const {
    return Errorf("texts made by functions larger than the limit of " + SizeText(env_.limits.max_made));
  }
  Error TextError() const {
    return Errorf("text made by a function larger than the limit of " + SizeText(env_.limits.max_output));
  }
  Error OutputError() const {
    return Errorf("output larger than the limit of " + SizeText(env_.limits.max_output));
  }

  Error Write(std::string_view s) {
    // Compares with the space left instead of adding the sizes, which could overflow. The
    // subtraction cannot wrap because written grows only after a check like this one. A text that
    // does not fit is dropped whole.
    if (s.size() > env_.limits.max_output - spent_.written) return OutputError();
    spent_.written += s.size();
    if (spent_.out) spent_.out->append(s);
    return {};
  }

  Result<Value> VarValue(std::string_view name) {
    // Goes from the newest variable down, so an inner declaration hides an outer one of the same
    // name. It stops after base_, so the caller's variables stay out of reach.
    for (size_t i = vars_.size(); i-- > base_;) {
      if (vars_[i].name == name) return vars_[i].value;
    }
    return Errorf("undefined variable: " + std::string(name));
  }

  Error SetVar(std::string_view name, const Value& v) {
    for (size_t i = vars_.size(); i-- > base_;) {
      if (vars_[i].name == name) {
        vars_[i].value = v;
        return {};
      }
    }
    return Errorf("undefined variable: " + std::string(name));
  }

  // Counts from the top of the stack starting at 1, so n = 1 is the variable pushed last.
  void SetTopVar(size_t n, const Value& v) { vars_[vars_.size() - n].value = v; }

  Error Walk(const Value& dot, const Node* node) {
    At(node);
    // Checks the real call stack, since nested blocks deepen it without adding to the template
    // depth that WalkTemplate counts.
    if (StackExhausted()) return Errorf(kTooDeep);
    // A list's members count, not the list.
    if (node->type != NodeType::List && !Step()) return WorkError();
    switch (node->type) {
      case NodeType::Action: {
        auto* a = static_cast<const parse::ActionNode*>(node);
        auto val = EvalPipeline(dot, a->pipe);
        if (!val.ok()) return val.error();
        if (a->pipe->decl.empty()) return PrintValue(node, *val);
        return {};
      }
      case NodeType::FieldAction: {
        auto* a = static_cast<const parse::FieldActionNode*>(node);
        // Down maps that hold every key, nothing is copied; anything else
        // takes the full road, which also gives the errors.
        const Value* v = &dot;
        // Follows pointers into the maps, so .a.b reads two entries without copying either. The
        // first step that is not a map or lacks the key sets v to null and drops to the general
        // evaluation below.
        for (std::string_view name : a->field.ident) {
          if (v->kind() != Value::Kind::Map) {
            v = nullptr;
            break;
          }
          const Map& m = v->AsMap();
          auto it = m.find(name);
          if (it == m.end()) {
            v = nullptr;
            break;
          }
          v = &it->second;
        }
        // Charged whether or not the quick way worked, so long field chains count against the
        // limit in both cases.
        if (!Step(a->field.ident.size())) return WorkError();
        static const Value kNoValue;
        // A nil entry is swapped for an empty Value, so that PrintValue writes <no value>.
        if (v != nullptr) return PrintValue(node, v->IsNil() ? kNoValue : *v);
        auto val = EvalFieldNode(dot, &a->field, nullptr, std::nullopt);
        if (!val.ok()) return val.error();
        return PrintValue(node, val->Unboxed());
      }
      case NodeType::Break:
        flow_ = Flow::Break;
        return {};
      case NodeType::Continue:
        flow_ = Flow::Continue;
        return {};
      case NodeType::If:
      case NodeType::With:
        return WalkIfOrWith(dot, static_cast<const parse::BranchNode*>(node));
      case NodeType::List:
        for (const Node* n : static_cast<const parse::ListNode*>(node)->nodes) {
          if (Error err = Walk(dot, n); err) return err;
          // After a break or continue the rest of the list is skipped; flow_ stays set so that the
          // lists around this one stop too.
          if (flow_ != Flow::Normal) return {};
        }
        return {};
      case NodeType::Range:
        return WalkRange(dot, static_cast<const parse::BranchNode*>(node));
      case NodeType::Template:
        return WalkTemplate(dot, static_cast<const parse::TemplateNode*>(node));
      case NodeType::Text:
        return Write(static_cast<const parse::TextNode*>(node)->text);
      default:
        return Errorf("unknown node: " + node->String());
    }
  }

  Error PrintValue(const Node* n, const Value& v) {
    At(n);
    switch (v.kind()) {
      case Value::Kind::Invalid:
        return Write("<no value>");
      case Value::Kind::Func:
        return Errorf("can't print " + n->String() + " of type " + v.TypeName());
      case Value::Kind::String:
        return Write(v.AsString());
      default:
        break;
    }
    // Formats straight into the output to save a copy; without an output, the scratch buffer takes
    // its place.
    std::string& buf = spent_.out ? *spent_.out : spent_.scratch;
    const size_t before = buf.size();
    const size_t room = env_.limits.max_output - spent_.written;
    // AppendPrint's limit is on the whole buffer, so what it already holds is added to the room.
    // With 100 bytes in it and 960 left, the limit is 1060. The comparison keeps that sum from
    // wrapping by falling back to kNoLimit.
    const size_t limit = room > kNoLimit - before ? kNoLimit : before + room;
    bool fits = AppendPrint(buf, v, limit) && buf.size() - before <= room;
    size_t n_written = buf.size() - before;
    // A value that does not fit is removed entirely, so no half-printed value stays in the output;
    // without an output the text was needed only for its length.
    if (!spent_.out || !fits) buf.resize(before);
    if (!fits) return OutputError();
    spent_.written += n_written;
    return {};
  }

  Error WalkIfOrWith(const Value& dot, const parse::BranchNode* b) {
    // Taken before the pipeline runs, so a variable declared in the condition is seen by both
    // branches and gone after the block.
    size_t mark = vars_.size();
    auto val = EvalPipeline(dot, b->pipe);
    if (!val.ok()) return val.error();
    Error err;
    if (val->Truth()) {
      // With makes the value the new dot for its body, while if keeps the old one; an else branch
      // keeps the old dot in both.
      err = Walk(b->type == NodeType::With ? *val : dot, b->list);
    } else if (b->else_list) {
      err = Walk(dot, b->else_list);
    }
    vars_.resize(mark);
    return err;
  }

  Error WalkRange(const Value& dot, const parse::BranchNode* r) {
    At(r);
    size_t outer_mark = vars_.size();
    auto piped = EvalPipeline(dot, r->pipe);
    if (!piped.ok()) return piped.error();
    Value val = piped->Unboxed();
    // The second mark lies above the loop's own variables and the first below them. Each pass cuts
    // back to the second, dropping what the body declared but keeping index and element; the end
    // of the loop cuts back to the first.
    size_t mark = vars_.size();
    const auto& decl = r->pipe->decl;

    // Runs the body once; false ends the loop (break or an error).
    Error err;
    auto one_iteration = [&](const Value& index, const Value& elem) -> bool {
      // A pass costs a step even with an empty body, because lists themselves are free. Without
      // it, a range over a huge number would run on uncounted.
      if (!Step()) {
        // The previous pass left node_ inside the body, so the range is set again for the error's
        // position.
        At(r);
        err = WorkError();
        return false;
      }
      if (!decl.empty()) {
        if (r->pipe->is_assign) {
          // A single variable receives the element; with two, the first receives the index or key
          // and the second the element.
          err = SetVar(decl[0]->ident[0], decl.size() > 1 ? index : elem);
          if (err) return false;
        } else {
          SetTopVar(1, elem);
        }
      }
      if (decl.size() > 1) {
        if (r->pipe->is_assign) {
          err = SetVar(decl[1]->ident[0], elem);
          if (err) return false;
        } else {
          // The pipeline pushed the index variable first and the element second, so the element is
          // on top and the index is second from it.
          SetTopVar(2, index);
        }
      }
      err = Walk(elem, r->list);
      vars_.resize(mark);
      if (err) return false;
      Flow f = flow_;
      // The signal ends at this loop. Left set, it would stop the lists outside the range as well.
      flow_ = Flow::Normal;
      return f != Flow::Break;
    };

    bool ran = false;
    switch (val.kind()) {
      case Value::Kind::List: {
        const List& items = val.AsList();
        for (size_t i = 0; i < items.size(); ++i) {
          // Set before the body runs, so a break in the very first pass still counts as a run and
          // keeps the else branch from executing.
          ran = true;
          if (!one_iteration(Value::Int(static_cast<int64_t>(i)), items[i].Boxed())) break;
        }
        break;
      }
      case Value::Kind::Map:
        for (const auto& [k, v] : val.AsMap()) {
          ran = true;
          if (!one_iteration(k, v.Boxed())) break;
        }
        break;
      case Value::Kind::Int:
      case Value::Kind::Uint: {
        if (decl.size() > 1) {
          return Errorf("can't use " + Sprint({val}) + " to iterate over more than one variable");
        }
        bool is_uint = val.kind() == Value::Kind::Uint;
        // A negative number gives no passes, so the else branch runs; 3 gives 0, 1 and 2, in the
        // same signedness as the number itself.
        uint64_t n = is_uint ? val.AsUint() : (val.AsInt() < 0 ? 0 : static_cast<uint64_t>(val.AsInt()));
        for (uint64_t i = 0; i < n; ++i) {
          ran = true;
          Value v = is_uint ? Value::Uint(i) : Value::Int(static_cast<int64_t>(i));
          if (!one_iteration(v, v)) break;
        }
        break;
      }
      // No value behaves like an empty list: no passes, then the else branch.
      case Value::Kind::Invalid:
        break;
      default:
        return Errorf("range can't iterate over " + Sprint({val}));
    }
    if (err) return err;
    if (!ran && r->else_list) {
      // Runs before the final cut, so the variables declared by the range still exist in the else
      // branch.
      if (Error e = Walk(dot, r->else_list); e) return e;
    }
    vars_.resize(outer_mark);
    return {};
  }

  Error WalkTemplate(const Value& dot, const parse::TemplateNode* t) {
    At(t);
    auto it = env_.trees->find(t->name);
    if (it == env_.trees->end()) return Errorf("template " + fmt::Quote(t->name) + " not defined");
    // The outermost template has depth 0, so a call is refused once 1000 are nested below it. This
    // comes before the argument is evaluated.
    if (depth_ >= kMaxExecDepth) return Errorf("exceeded maximum template depth (" + std::to_string(kMaxExecDepth) + ")");
    // The argument must be evaluated before the inner State exists: it may use or push the
    // caller's variables, and the inner State takes the stack's size at its creation as the start
    // of its own.
    auto d = EvalPipeline(dot, t->pipe);
    if (!d.ok()) return d.error();
    State inner(env_, spent_, it->second.get(), depth_ + 1);
    inner.vars_.push_back({"$", *d});
    return inner.Walk(*d, it->second->root);
  }

  Result<Value> EvalPipeline(const Value& dot, const parse::PipeNode* pipe) {
    if (!pipe) return Value();
    At(pipe);
    if (StackExhausted()) return Errorf(kTooDeep);
    if (!Step(pipe->cmds.size())) return WorkError();
    // Empty for the first command, which is how it is told apart from a piped value that is nil.
    // Later commands receive the previous result as their last argument: in .x | printf "%d", the
    // value of .x comes after the format.
    Final value;
    for (const parse::CommandNode* cmd : pipe->cmds) {
      auto v = EvalCommand(dot, cmd, value);
      if (!v.ok()) return v.error();
      // A value taken out of an interface{} is the value inside it.
      value = v->Unboxed();
    }
    Value result = value ? std::move(*value) : Value();
    // Every declared variable gets the whole result here. In a range WalkRange then overwrites
    // them in each pass.
    for (const parse::VariableNode* var : pipe->decl) {
      if (pipe->is_assign) {
        if (Error err = SetVar(var->ident[0], result); err) return err;
      } else {
        vars_.push_back({var->ident[0], result});
      }
    }
    return result;
  }

  Error NotAFunction(const NodeList* args, const Final& final) {
    // The first entry of args is the operand itself, so more than one entry means real arguments.
    // A piped value counts as an argument too.
    if ((args && args->size() > 1) || final) {
      return Errorf("can't give argument to non-function " + (args ? (*args)[0]->String() : node_->String()));
    }
    return {};
  }

  Result<Value> EvalCommand(const Value& dot, const parse::CommandNode* cmd, const Final& final) {
    // Relies on a command having at least one node; there is no check for an empty one.
    const Node* first = cmd->args[0];
    switch (first->type) {
      case NodeType::Field:
        return EvalFieldNode(dot, static_cast<const parse::FieldNode*>(first), &cmd->args, final);
      case NodeType::Chain:
        return EvalChainNode(dot, static_cast<const parse::ChainNode*>(first), &cmd->args, final);
      case NodeType::Identifier:
        return EvalFunction(dot, static_cast<const parse::IdentifierNode*>(first), cmd, &cmd->args, final);
      case NodeType::Pipe:
        if (Error err = NotAFunction(&cmd->args, final); err) return err;
        return EvalPipeline(dot, static_cast<const parse::PipeNode*>(first));
      case NodeType::Variable:
        return EvalVariableNode(static_cast<const parse::VariableNode*>(first), &cmd->args, final);
      default:
        break;
    }
    // The cases above set their own position; what is left are dot and literals, which take no
    // arguments.
    At(first);
    if (Error err = NotAFunction(&cmd->args, final); err) return err;
    switch (first->type) {
      case NodeType::Bool:
        return Value::Bool(static_cast<const parse::BoolNode*>(first)->value);
      case NodeType::Dot:
        return dot;
      case NodeType::Nil:
        return Errorf("nil is not a command");
      case NodeType::Number:
        return IdealConstant(static_cast<const parse::NumberNode*>(first));
      case NodeType::String:
        return static_cast<const parse::StringNode*>(first)->text;
      default:
        return Errorf("can't evaluate command " + fmt::Quote(first->String()));
    }
  }

  Result<Value> IdealConstant(const parse::NumberNode* c) {
    At(c);
    switch (c->ideal) {
      case parse::NumberNode::Ideal::Complex:
        return Value::Complex(c->complex128);
      case parse::NumberNode::Ideal::Float:
        return Value::Float(c->float64);
      case parse::NumberNode::Ideal::Int:
        return Value::Int(c->int64);
      case parse::NumberNode::Ideal::Overflow:
        return Errorf(std::string(c->text) + " overflows int");
      case parse::NumberNode::Ideal::None:
        break;
    }
    return Value();
  }

  Result<Value> EvalFieldNode(const Value& dot, const parse::FieldNode* field, const NodeList* args, const Final& final) {
    At(field);
    return EvalFieldChain(dot, field->ident, args, final);
  }

  Result<Value> EvalChainNode(const Value& dot, const parse::ChainNode* chain, const NodeList* args, const Final& final) {
    At(chain);
    if (chain->field.empty()) return Errorf("internal error: no fields in evalChainNode");
    if (chain->node->type == NodeType::Nil) return Errorf("indirection through explicit nil in " + chain->String());
    // Asks for type None so that the value in front of the fields comes back unchecked, even when
    // it is no value; EvalField then decides what that means.
    auto pipe = EvalArg(dot, ParamType::None, chain->node);
    if (!pipe.ok()) return pipe.error();
    return EvalFieldChain(*pipe, chain->field, args, final);
  }

  Result<Value> EvalVariableNode(const parse::VariableNode* v, const NodeList* args, const Final& final) {
    At(v);
    auto value = VarValue(v->ident[0]);
    if (!value.ok()) return value;
    if (v->ident.size() == 1) {
      if (Error err = NotAFunction(args, final); err) return err;
      return value;
    }
    // The first name is the variable and the rest are fields: $x.a.b looks up $x, then follows a
    // and b.
    return EvalFieldChain(*value, std::span(v->ident).subspan(1), args, final);
  }

  Result<Value> EvalFieldChain(const Value& receiver_in, std::span<const std::string_view> ident, const NodeList* args,
                               const Final& final) {
    size_t n = ident.size();
    if (!Step(n)) return WorkError();
    if (n == 1) return EvalField(ident[0], args, final, receiver_in);
    Value receiver = receiver_in;
    for (size_t i = 0; i + 1 < n; ++i) {
      auto r = EvalField(ident[i], nullptr, std::nullopt, receiver);
      if (!r.ok()) return r;
      receiver = std::move(*r);
    }
    // Arguments and the piped value go to the last field alone; the ones before it are plain
    // lookups.
    return EvalField(ident[n - 1], args, final, receiver);
  }

  Result<Value> EvalField(std::string_view name, const NodeList* args, const Final& final, const Value& receiver) {
    // No value comes before the nil test and is forgiven unless the option is Error, so .a.b with
    // a missing a gives no value again under Invalid. Under Zero the missing a is a nil, and
    // looking up b in it is an error.
    if (!receiver.IsValid()) {
      if (env_.missing_key == MissingKey::Error) return Errorf("nil data; no entry for key " + fmt::Quote(name));
      return Value();
    }
    if (receiver.IsNil()) return Errorf("nil pointer evaluating " + receiver.StaticTypeName() + "." + std::string(name));
    if (receiver.kind() == Value::Kind::Map) {
      bool has_args = (args && args->size() > 1) || final;
      if (has_args) return Errorf(std::string(name) + " is not a method but has arguments");
      const Map& m = receiver.AsMap();
      auto it = m.find(name);
      if (it != m.end()) return it->second.Boxed();
      switch (env_.missing_key) {
        case MissingKey::Invalid:
          return Value();
        case MissingKey::Zero:
          return Value::Nil();
        case MissingKey::Error:
          return Errorf("map has no entry for key " + fmt::Quote(name));
      }
    }
    return Errorf("can't evaluate field " + std::string(name) + " in type " + receiver.StaticTypeName());
  }

  Result<Value> EvalFunction(const Value& dot, const parse::IdentifierNode* node, const Node* cmd, const NodeList* args,
                             const Final& final) {
    At(node);
    std::string_view name = node->ident;
    // Both pointers were filled in when the template was parsed; nothing is looked up by name at
    // run time.
    Callee fn{node->builtin, node->user};
    if (!fn.builtin && !fn.user) return Errorf(fmt::Quote(name) + " is not a defined function");
    return EvalCall(dot, fn, cmd, name, args, final);
  }

  Result<Value> EvalCall(const Value& dot, const Callee& fn, const Node* node, std::string_view name,
                         const NodeList* args, const Final& final) {
    // The arguments after the function's own node.
    const size_t nargs = args && !args->empty() ? args->size() - 1 : 0;
    auto arg_node = [&](size_t i) { return (*args)[i + 1]; };
    size_t num_in = nargs + (final ? 1 : 0);
    size_t num_fixed = nargs;
    const size_t nparams = fn.NumParams();
    if (fn.Variadic()) {
      // The last parameter of a variadic function may match nothing, so one less than the listed
      // number is required. For printf, with two parameters, that is 1, and a piped value counts
      // towards it.
      num_fixed = nparams - 1;
      if (num_in < num_fixed) {
        return Errorf("wrong number of args for " + std::string(name) + ": want at least " +
                      std::to_string(nparams - 1) + " got " + std::to_string(nargs));
      }
    } else if (num_in != nparams) {
      return Errorf("wrong number of args for " + std::string(name) + ": want " + std::to_string(nparams) + " got " +
                    std::to_string(num_in));
    }
    if (!Step()) return WorkError();

    // Arguments are evaluated one at a time and the first that settles the answer is returned
    // itself, not a boolean: and stops at a false one, or at a true one, and later arguments are
    // never evaluated.
    if (fn.builtin == kAnd || fn.builtin == kOr) {
      const bool is_or = fn.builtin == kOr;
      Value v;
      for (size_t i = 0; i < nargs; ++i) {
        auto r = EvalArg(dot, ParamType::Reflect, arg_node(i));
        if (!r.ok()) return r;
        v = std::move(*r);
        if (v.Truth() == is_or) return v;
      }
      // The piped value was computed before this call, so it cannot be skipped; it simply takes
      // the last place.
      if (final) {
        auto r = ValidateType(*final, ParamType::Reflect);
        if (!r.ok()) return r;
        v = std::move(*r);
      }
      return v;
    }

    ArgList argv;
    argv.Reserve(num_in + (fn.builtin == kCall ? 1 : 0));
    if (fn.builtin == kCall) {
      // CallFunc expects the callee's text in front, for its messages. With no written argument
      // the function itself was piped in, so its printed value is used; the count check above
      // guarantees that final is set then.
      argv.Push(Value::String(nargs == 0 ? Sprint({*final}) : arg_node(0)->String()));
    }
    size_t i = 0;
    for (; i < num_fixed && i < nargs; ++i) {
      auto r = EvalArg(dot, fn.Param(i), arg_node(i));
      if (!r.ok()) return r;
      argv.Push(std::move(*r));
    }
    if (fn.Variadic()) {
      const ParamType last = fn.Param(nparams - 1);
      for (; i < nargs; ++i) {
        auto r = EvalArg(dot, last, arg_node(i));
        if (!r.ok()) return r;
        argv.Push(std::move(*r));
      }
    }
    if (final) {
      ParamType t = fn.Param(nparams - 1);
      // The piped value may fill a fixed parameter instead of the repeating one. In "x" | printf,
      // num_in is 1 and num_fixed is 1, so it is checked against parameter 0, the format.
      if (fn.Variadic() && num_in - 1 < num_fixed) t = fn.Param(num_in - 1);
      auto r = ValidateType(*final, t);
      if (!r.ok()) return r;
      argv.Push(std::move(*r));
    }

    Result<Value> result = Value();
    if (fn.builtin) {
      // One text may not pass the output limit (it could never be
      // printed), nor all of them together their own.
      builtin::Budget budget;
      const size_t left = env_.limits.max_made - spent_.made;
      // Remembers which of the two limits is the tighter one, so that an overflow is reported as
      // the right one.
      const bool one = env_.limits.max_output < left;
      budget.room = one ? env_.limits.max_output : left;
      result = fn.builtin->call(budget, argv.Span());
      spent_.made += budget.made;
      // Evaluating the arguments moved the position; errors from here on belong to the call.
      At(node);
      // Must come before any look at result, which holds just a placeholder after an overflow.
      if (budget.overflow) return one ? TextError() : MadeError();
      if (!Step(budget.cost)) return WorkError();
    } else {
      const auto args_span = argv.Span();
      result = fn.user->call(std::vector<Value>(args_span.begin(), args_span.end()));
      At(node);
      if (result.ok() && result->kind() == Value::Kind::String) {
        // A user function has no budget, so its text can be measured only after it exists; a text
        // over the remaining total ends the run.
        const size_t size = result->AsString().size();
        if (size > env_.limits.max_made - spent_.made) return MadeError();
        spent_.made += size;
      }
    }
    if (!result.ok()) return Errorf("error calling " + std::string(name) + ": " + result.error().Text());
    return result;
  }

  // Checks a computed value against a parameter without converting it, so an Int given for a Float
  // is an error. No value becomes nil for Any, stays no value for None, and is refused by the
  // rest.
  Result<Value> ValidateType(const Value& value, ParamType typ) {
    if (!value.IsValid()) {
      if (typ == ParamType::None) return Value();
      if (typ == ParamType::Any) return Value::Nil();
      return Errorf("invalid value; expected " + ParamTypeName(typ));
    }
    switch (typ) {
      case ParamType::None:
      case ParamType::Any:
      case ParamType::Reflect:
        return value;
      default:
        break;
    }
    Value inner = value.Unboxed();
    Value::Kind want = typ == ParamType::String  ? Value::Kind::String
                       : typ == ParamType::Int   ? Value::Kind::Int
                       : typ == ParamType::Float ? Value::Kind::Float
                                                 : Value::Kind::Bool;
    if (inner.kind() == want) return inner;
    std::string got = value.IsNil() ? "interface {}" : inner.TypeName();
    return Errorf("wrong type for value; expected " + ParamTypeName(typ) + "; got " + got);
  }

  // Works in two stages. Nodes whose value is known only at run time are evaluated and then
  // checked by ValidateType; literals fall through to the second switch, where the parameter's
  // type decides which kind of literal is allowed.
  Result<Value> EvalArg(const Value& dot, ParamType typ, const Node* n) {
    At(n);
    if (!Step()) return WorkError();
    switch (n->type) {
      case NodeType::Dot:
        return ValidateType(dot, typ);
      case NodeType::Nil:
        // A written nil is accepted for Any alone; a Reflect parameter refuses it, so comparing
        // with a literal nil through eq is an error.
        if (typ == ParamType::Any) return Value::Nil();
        return Errorf("cannot assign nil to " + ParamTypeName(typ));
      case NodeType::Field: {
        auto v = EvalFieldNode(dot, static_cast<const parse::FieldNode*>(n), nullptr, std::nullopt);
        if (!v.ok()) return v;
        return ValidateType(*v, typ);
      }
      case NodeType::Variable: {
        auto v = EvalVariableNode(static_cast<const parse::VariableNode*>(n), nullptr, std::nullopt);
        if (!v.ok()) return v;
        return ValidateType(*v, typ);
      }
      case NodeType::Pipe: {
        auto v = EvalPipeline(dot, static_cast<const parse::PipeNode*>(n));
        if (!v.ok()) return v;
        return ValidateType(*v, typ);
      }
      case NodeType::Identifier: {
        auto v = EvalFunction(dot, static_cast<const parse::IdentifierNode*>(n), n, nullptr, std::nullopt);
        if (!v.ok()) return v;
        return ValidateType(*v, typ);
      }
      case NodeType::Chain: {
        auto v = EvalChainNode(dot, static_cast<const parse::ChainNode*>(n), nullptr, std::nullopt);
        if (!v.ok()) return v;
        return ValidateType(*v, typ);
      }
      default:
        break;
    }
    switch (typ) {
      case ParamType::Bool:
        if (n->type == NodeType::Bool) return Value::Bool(static_cast<const parse::BoolNode*>(n)->value);
        return Errorf("expected bool; found " + n->String());
      case ParamType::String:
        if (n->type == NodeType::String) return static_cast<const parse::StringNode*>(n)->text;
        return Errorf("expected string; found " + n->String());
      case ParamType::Int:
        // Goes by the node's is_int flag rather than its ideal kind, which matters just for
        // parameters without a fixed number type.
        if (n->type == NodeType::Number && static_cast<const parse::NumberNode*>(n)->is_int) {
          return Value::Int(static_cast<const parse::NumberNode*>(n)->int64);
        }
        return Errorf("expected integer; found " + n->String());
      case ParamType::Float:
        if (n->type == NodeType::Number && static_cast<const parse::NumberNode*>(n)->is_float) {
          return Value::Float(static_cast<const parse::NumberNode*>(n)->float64);
        }
        return Errorf("expected float; found " + n->String());
      case ParamType::Any:
      case ParamType::Reflect:
        At(n);
        if (n->type == NodeType::Bool) return Value::Bool(static_cast<const parse::BoolNode*>(n)->value);
        if (n->type == NodeType::Number) return IdealConstant(static_cast<const parse::NumberNode*>(n));
        if (n->type == NodeType::String) return static_cast<const parse::StringNode*>(n)->text;
        return Errorf("can't handle assignment of " + n->String() + " to empty interface argument");
      // Only dots, fields, variables, calls, chains and pipelines can stand where no type is asked
      // for; a bare literal ends in the error below.
      case ParamType::None:
        break;
    }
    return Errorf("can't handle " + n->String() + " for arg of type " + ParamTypeName(typ));
  }

  const Env& env_;
  Spent& spent_;
  // Shared with nested templates and free to reallocate on a push, so values are copied out of it;
  // a reference into it would not survive the next declaration.
  std::vector<Var>& vars_;
  const size_t base_;
  const parse::Tree* tree_;
  int depth_;
  const Node* node_ = nullptr;
  Flow flow_ = Flow::Normal;
};

}  // namespace

Template::Template(std::string name) : name_(std::move(name)), common_(std::make_shared<Common>()) {}

Template& Template::Delims(std::string_view left, std::string_view right) {
  left_ = left;
  right_ = right;
  return *this;
}

Template& Template::Funcs(const FuncMap& funcs) {
  // Assigns into an existing entry, so nodes parsed earlier that point to it call the new function
  // from then on.
  for (const auto& [n, f] : funcs) common_->funcs[n] = f;
  return *this;
}

Template& Template::SetLimits(const Limits& limits) {
  common_->limits = limits;
  return *this;
}

// An unknown option returns an error and leaves the current setting alone; "default" is another
// word for "invalid".
Error Template::Option(std::string_view option) {
  if (option.starts_with("missingkey=")) {
    std::string_view v = option.substr(std::string_view("missingkey=").size());
    if (v == "invalid" || v == "default") {
      common_->missing_key = MissingKey::Invalid;
      return {};
    }
    if (v == "zero") {
      common_->missing_key = MissingKey::Zero;
      return {};
    }
    if (v == "error") {
      common_->missing_key = MissingKey::Error;
      return {};
    }
  }
  return Error("unrecognized option: " + std::string(option));
}

Error Template::Parse(std::string_view text) {
  // Makes a copy that the trees can share, so the caller's text may go away after parsing.
  auto owner = std::make_shared<const std::string>(text);
  return ParseText(*owner, owner);
}

// With no owner passed, nothing here keeps the text alive; the caller must do so for as long as
// the parsed templates are used.
Error Template::ParseBorrowed(std::string_view text) { return ParseText(text, nullptr); }

Error Template::ParseText(std::string_view text, std::shared_ptr<const std::string> owner) {
  const Common& common = *common_;
  parse::Resolver has_function = [&common](parse::IdentifierNode& id) {
    // The caller's functions are tried first, so one with a built-in's name replaces it. The node
    // keeps a pointer to the map entry, so entries must not be removed while parsed trees remain.
    if (auto it = common.funcs.find(id.ident); it != common.funcs.end()) {
      id.user = &it->second;
      return true;
    }
    id.builtin = builtin::Find(id.ident);
    return id.builtin != nullptr;
  };
  // Parsing fills a separate set, so a text with an error leaves the existing templates unchanged.
  parse::TreeSet parsed;
  if (Error err = parse::Parse(name_, text, std::move(owner), left_, right_, has_function, parsed); err) return err;
  for (auto& [n, tree] : parsed) {
    // An empty body does not replace a template that exists.
    auto it = common_->trees.find(n);
    if (it != common_->trees.end() && parse::IsEmptyTree(tree->root)) continue;
    common_->trees[n] = tree;
  }
  return {};
}

bool Template::Lookup(std::string_view name) const { return common_->trees.find(name) != common_->trees.end(); }

Error Template::ExecuteTree(std::string* out, const std::string& name, const Value& data) const {
  // Settings are copied but the trees are reached by pointer, so templates must not be added or
  // replaced during a run.
  Env env{&common_->trees, &common_->funcs, common_->missing_key, common_->limits};
  auto it = common_->trees.find(name);
  const parse::Tree* tree = it == common_->trees.end() ? nullptr : it->second.get();
  if (!tree) {
    return Error("template: " + name + ": " + fmt::Quote(name) + " is an incomplete or empty template");
  }
  Spent spent;
  // Output is appended directly and not taken back, so after an error out keeps what was written
  // before it.
  spent.out = out;
  // The output is mostly the template's own text: room for it up front
  // saves growing a large output many times.
  if (out) out->reserve(out->size() + std::min(tree->text.size(), env.limits.max_output));
  State state(env, spent, tree, 0);
  return state.Run(data);
}

Error Template::Execute(std::string& out, const Value& data) const { return ExecuteTree(&out, name_, data); }

// A full run without an output: functions are called and the limits apply, so it reports the same
// errors as Execute, side effects of functions included.
Error Template::Check(const Value& data) const { return ExecuteTree(nullptr, name_, data); }

Error Template::ExecuteTemplate(std::string& out, std::string_view name, const Value& data) const {
  // Tested here so that an unknown name gets its own message, which also names the template it was
  // asked of.
  if (!Lookup(name)) {
    return Error("template: no template " + fmt::Quote(name) + " associated with template " + fmt::Quote(name_));
  }
  return ExecuteTree(&out, std::string(name), data);
}

}  // namespace tarnwick::gotemplate
