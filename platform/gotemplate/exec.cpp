#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/gotemplate/template.h"
#include "platform/gotemplate/utf8.h"

namespace tarnwick::gotemplate {

namespace {

using parse::Node;
using parse::NodePtr;
using parse::NodeType;

// Kept well below what the call stack holds; templates that recurse
// further are runaway recursion anyway.
constexpr int kMaxExecDepth = 1000;

// Below this address the executor stops rather than overflow the stack:
// control structures nested in recursive templates, or deep parentheses in
// a build with large frames, reach the stack's end well before the template
// depth limit. A quarter of the stack stays for the work under the last
// check. Zero when the thread's stack is unknown.
uintptr_t StackFloor() {
  thread_local const uintptr_t floor = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t{0};
    void* low = nullptr;
    size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || low == nullptr) return uintptr_t{0};
    return reinterpret_cast<uintptr_t>(low) + size / 4;
  }();
  return floor;
}

bool StackExhausted() {
  uintptr_t floor = StackFloor();
  return floor != 0 && reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < floor;
}

enum class ParamType { None, Any, Reflect, String, Int, Float, Bool };

std::string ParamTypeName(ParamType t) {
  switch (t) {
    case ParamType::Reflect:
      return "reflect.Value";
    case ParamType::String:
      return "string";
    case ParamType::Int:
      return "int";
    case ParamType::Float:
      return "float64";
    case ParamType::Bool:
      return "bool";
    default:
      return "interface {}";
  }
}

ParamType FromArgType(ArgType t) {
  switch (t) {
    case ArgType::String:
      return ParamType::String;
    case ArgType::Int:
      return ParamType::Int;
    case ArgType::Float:
      return ParamType::Float;
    case ArgType::Bool:
      return ParamType::Bool;
    case ArgType::Any:
      break;
  }
  return ParamType::Any;
}

using Args = std::vector<Value>;

struct Callable {
  std::vector<ParamType> params;
  bool variadic = false;
  std::function<Result<Value>(const Args&)> call;
};

// ---- built-in functions ----

Result<Value> Length(const Args& a) {
  Value item = a[0];
  if (item.IsNil()) return Error("len of nil pointer");
  item = item.Unboxed();
  switch (item.kind()) {
    case Value::Kind::String:
      return Value::Int(static_cast<int64_t>(item.AsString().size()));
    case Value::Kind::List:
      return Value::Int(static_cast<int64_t>(item.AsList().size()));
    case Value::Kind::Map:
      return Value::Int(static_cast<int64_t>(item.AsMap().size()));
    case Value::Kind::Invalid:
      return Error("len of nil pointer");
    default:
      return Error("len of type " + item.TypeName());
  }
}

Result<int64_t> IndexArg(const Value& index_in, size_t cap) {
  Value index = index_in.Unboxed();
  int64_t x;
  switch (index.kind()) {
    case Value::Kind::Int:
      x = index.AsInt();
      break;
    case Value::Kind::Uint:
      x = static_cast<int64_t>(index.AsUint());
      break;
    case Value::Kind::Invalid:
      return Error("cannot index slice/array with nil");
    default:
      return Error("cannot index slice/array with type " + index.TypeName());
  }
  if (x < 0 || static_cast<uint64_t>(x) > cap) return Error("index out of range: " + std::to_string(x));
  return x;
}

Result<Value> Index(const Args& a) {
  Value item = a[0].Unboxed();
  if (!item.IsValid()) return Error("index of untyped nil");
  for (size_t i = 1; i < a.size(); ++i) {
    if (item.IsNil()) return Error("index of nil pointer");
    item = item.Unboxed();
    switch (item.kind()) {
      case Value::Kind::List:
      case Value::Kind::String: {
        size_t len = item.kind() == Value::Kind::List ? item.AsList().size() : item.AsString().size();
        auto x = IndexArg(a[i], len);
        if (!x.ok()) return x.error();
        if (static_cast<size_t>(*x) >= len) return Error("index out of range: " + std::to_string(*x));
        if (item.kind() == Value::Kind::List) {
          item = item.AsList()[static_cast<size_t>(*x)].Boxed();
        } else {
          item = Value::Byte(static_cast<uint8_t>(item.AsString()[static_cast<size_t>(*x)]));
        }
        break;
      }
      case Value::Kind::Map: {
        Value key = a[i].Unboxed();
        if (!key.IsValid()) return Error("value is nil; should be of type string");
        const Map& m = item.AsMap();
        auto it = m.find(key);
        item = it == m.end() ? Value::Nil() : it->second.Boxed();
        break;
      }
      default:
        return Error("can't index item of type " + item.TypeName());
    }
  }
  return item;
}

Result<Value> Slice(const Args& a) {
  Value item = a[0].Unboxed();
  if (!item.IsValid()) return Error("slice of untyped nil");
  size_t nidx = a.size() - 1;
  if (nidx > 3) return Error("too many slice indexes: " + std::to_string(nidx));
  size_t cap;
  switch (item.kind()) {
    case Value::Kind::String:
      if (nidx == 3) return Error("cannot 3-index slice a string");
      cap = item.AsString().size();
      break;
    case Value::Kind::List:
      cap = item.AsList().size();
      break;
    default:
      return Error("can't slice item of type " + item.TypeName());
  }
  int64_t idx[3] = {0, static_cast<int64_t>(cap), 0};
  for (size_t i = 0; i < nidx; ++i) {
    auto x = IndexArg(a[i + 1], cap);
    if (!x.ok()) return x.error();
    idx[i] = *x;
  }
  if (idx[0] > idx[1]) {
    return Error("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  }
  if (nidx == 3 && idx[1] > idx[2]) {
    return Error("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
  }
  auto from = static_cast<size_t>(idx[0]), to = static_cast<size_t>(idx[1]);
  if (item.kind() == Value::Kind::String) return Value::String(item.AsString().substr(from, to - from));
  const List& l = item.AsList();
  return Value::ListOf(List(l.begin() + static_cast<long>(from), l.begin() + static_cast<long>(to)));
}

enum class BasicKind { Invalid, Bool, Complex, Int, Float, String, Uint };

BasicKind Basic(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool:
      return BasicKind::Bool;
    case Value::Kind::Int:
      return BasicKind::Int;
    case Value::Kind::Uint:
      return BasicKind::Uint;
    case Value::Kind::Float:
      return BasicKind::Float;
    case Value::Kind::String:
      return BasicKind::String;
    default:
      return BasicKind::Invalid;
  }
}

const char* kTooDeep = "template nested too deeply to execute";

const char* kBadComparisonType = "invalid type for comparison";
const char* kBadComparison = "incompatible types for comparison";

Result<bool> Eq(const Args& a) {
  Value arg1 = a[0].Unboxed();
  if (a.size() < 2) return Error("missing argument for comparison");
  BasicKind k1 = Basic(arg1);
  for (size_t i = 1; i < a.size(); ++i) {
    Value arg = a[i].Unboxed();
    BasicKind k2 = Basic(arg);
    bool truth = false;
    if (k1 != k2) {
      if (k1 == BasicKind::Int && k2 == BasicKind::Uint) {
        truth = arg1.AsInt() >= 0 && static_cast<uint64_t>(arg1.AsInt()) == arg.AsUint();
      } else if (k1 == BasicKind::Uint && k2 == BasicKind::Int) {
        truth = arg.AsInt() >= 0 && arg1.AsUint() == static_cast<uint64_t>(arg.AsInt());
      } else if (arg1.IsValid() && arg.IsValid()) {
        return Error(kBadComparison);
      }
    } else {
      switch (k1) {
        case BasicKind::Bool:
          truth = arg1.AsBool() == arg.AsBool();
          break;
        case BasicKind::Float:
          truth = arg1.AsFloat() == arg.AsFloat();
          break;
        case BasicKind::Int:
          truth = arg1.AsInt() == arg.AsInt();
          break;
        case BasicKind::String:
          truth = arg1.AsString() == arg.AsString();
          break;
        case BasicKind::Uint:
          truth = arg1.AsUint() == arg.AsUint();
          break;
        default:
          if (!arg1.IsValid() || !arg.IsValid()) {
            truth = arg1.IsValid() == arg.IsValid();
          } else if (arg1.TypeName() != arg.TypeName()) {
            return Error("non-comparable types " + Sprint({arg1}) + ": " + arg1.TypeName() + ", " + arg.TypeName() +
                         ": " + Sprint({arg}));
          } else {
            return Error("non-comparable type " + Sprint({arg}) + ": " + arg.TypeName());
          }
      }
    }
    if (truth) return true;
  }
  return false;
}

Result<bool> Lt(const Value& a1, const Value& a2) {
  Value arg1 = a1.Unboxed(), arg2 = a2.Unboxed();
  BasicKind k1 = Basic(arg1);
  if (k1 == BasicKind::Invalid) return Error(kBadComparisonType);
  BasicKind k2 = Basic(arg2);
  if (k2 == BasicKind::Invalid) return Error(kBadComparisonType);
  if (k1 != k2) {
    if (k1 == BasicKind::Int && k2 == BasicKind::Uint) {
      return arg1.AsInt() < 0 || static_cast<uint64_t>(arg1.AsInt()) < arg2.AsUint();
    }
    if (k1 == BasicKind::Uint && k2 == BasicKind::Int) {
      return arg2.AsInt() >= 0 && arg1.AsUint() < static_cast<uint64_t>(arg2.AsInt());
    }
    return Error(kBadComparison);
  }
  switch (k1) {
    case BasicKind::Float:
      return arg1.AsFloat() < arg2.AsFloat();
    case BasicKind::Int:
      return arg1.AsInt() < arg2.AsInt();
    case BasicKind::String:
      return arg1.AsString() < arg2.AsString();
    case BasicKind::Uint:
      return arg1.AsUint() < arg2.AsUint();
    default:
      return Error(kBadComparisonType);
  }
}

Result<bool> Le(const Value& a, const Value& b) {
  auto lt = Lt(a, b);
  if (!lt.ok() || *lt) return lt;
  return Eq({a, b});
}

Result<Value> FromBool(const Result<bool>& r) {
  if (!r.ok()) return r.error();
  return Value::Bool(*r);
}

// The text of html, js and urlquery: one text as it is, anything else
// printed as print would, no value as "<no value>".
std::string EvalArgs(const Args& a) {
  if (a.size() == 1 && a[0].Unboxed().kind() == Value::Kind::String) return a[0].Unboxed().AsString();
  Args printable;
  for (const auto& v : a) {
    Value u = v.Unboxed();
    printable.push_back(u.IsValid() ? u : Value::String("<no value>"));
  }
  return Sprint(printable);
}

std::string HTMLEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string JSEscape(std::string_view s) {
  const char* hex = "0123456789ABCDEF";
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\'':
          out += "\\'";
          break;
        case '"':
          out += "\\\"";
          break;
        case '<':
          out += "\\u003C";
          break;
        case '>':
          out += "\\u003E";
          break;
        case '&':
          out += "\\u0026";
          break;
        case '=':
          out += "\\u003D";
          break;
        default:
          if (c < ' ') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    auto [r, w] = DecodeRune(s, i);
    if (IsPrint(r)) {
      out.append(s.substr(i, w));
    } else {
      out += Sprintf("\\u%04X", {Value::Int(r)});
    }
    i += w;
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// call's own checks of the function value and its arguments.
Result<Value> CallFunc(const Args& a) {
  const std::string& name = a[0].AsString();
  Value fn = a[1].Unboxed();
  if (!fn.IsValid()) return Error("call of nil");
  if (fn.kind() != Value::Kind::Func) return Error("non-function " + name + " of type " + fn.TypeName());
  const Function& f = fn.AsFunc();
  size_t num_in = f.params.size();
  size_t nargs = a.size() - 2;
  if (f.variadic) {
    if (nargs < num_in - 1) {
      return Error("wrong number of args for " + name + ": got " + std::to_string(nargs) + " want at least " +
                   std::to_string(num_in - 1));
    }
  } else if (nargs != num_in) {
    return Error("wrong number of args for " + name + ": got " + std::to_string(nargs) + " want " +
                 std::to_string(num_in));
  }
  Args argv;
  for (size_t i = 0; i < nargs; ++i) {
    Value arg = a[i + 2].Unboxed();
    ArgType t = (!f.variadic || i < num_in - 1) ? f.params[i] : f.params.back();
    ParamType pt = FromArgType(t);
    std::string tname = ParamTypeName(pt);
    if (!arg.IsValid()) {
      if (pt != ParamType::Any) {
        return Error("arg " + std::to_string(i) + ": value is nil; should be of type " + tname);
      }
      arg = Value::Nil();
    } else if (pt != ParamType::Any && arg.TypeName() != tname) {
      return Error("arg " + std::to_string(i) + ": value has type " + arg.TypeName() + "; should be " + tname);
    }
    argv.push_back(arg);
  }
  return f.call(argv);
}

const std::map<std::string, Callable, std::less<>>& Builtins() {
  using P = ParamType;
  static const auto* builtins = new std::map<std::string, Callable, std::less<>>{
      // and and or are evaluated lazily by the executor; these entries give
      // their signatures.
      {"and", {{P::Reflect, P::Reflect}, true, nullptr}},
      {"or", {{P::Reflect, P::Reflect}, true, nullptr}},
      {"call", {{P::Reflect, P::Reflect}, true, CallFunc}},
      {"html", {{P::Any}, true, [](const Args& a) -> Result<Value> { return Value::String(HTMLEscape(EvalArgs(a))); }}},
      {"index", {{P::Reflect, P::Reflect}, true, Index}},
      {"slice", {{P::Reflect, P::Reflect}, true, Slice}},
      {"js", {{P::Any}, true, [](const Args& a) -> Result<Value> { return Value::String(JSEscape(EvalArgs(a))); }}},
      {"len", {{P::Reflect}, false, Length}},
      {"not", {{P::Reflect}, false, [](const Args& a) -> Result<Value> { return Value::Bool(!a[0].Truth()); }}},
      {"print", {{P::Any}, true, [](const Args& a) -> Result<Value> { return Value::String(Sprint(a)); }}},
      {"printf",
       {{P::String, P::Any},
        true,
        [](const Args& a) -> Result<Value> {
          return Value::String(Sprintf(a[0].AsString(), Args(a.begin() + 1, a.end())));
        }}},
      {"println", {{P::Any}, true, [](const Args& a) -> Result<Value> { return Value::String(Sprintln(a)); }}},
      {"urlquery",
       {{P::Any}, true, [](const Args& a) -> Result<Value> { return Value::String(QueryEscape(EvalArgs(a))); }}},
      {"eq", {{P::Reflect, P::Reflect}, true, [](const Args& a) { return FromBool(Eq(a)); }}},
      {"ge",
       {{P::Reflect, P::Reflect},
        false,
        [](const Args& a) -> Result<Value> {
          auto lt = Lt(a[0], a[1]);
          if (!lt.ok()) return lt.error();
          return Value::Bool(!*lt);
        }}},
      {"gt",
       {{P::Reflect, P::Reflect},
        false,
        [](const Args& a) -> Result<Value> {
          auto le = Le(a[0], a[1]);
          if (!le.ok()) return le.error();
          return Value::Bool(!*le);
        }}},
      {"le", {{P::Reflect, P::Reflect}, false, [](const Args& a) { return FromBool(Le(a[0], a[1])); }}},
      {"lt", {{P::Reflect, P::Reflect}, false, [](const Args& a) { return FromBool(Lt(a[0], a[1])); }}},
      {"ne",
       {{P::Reflect, P::Reflect},
        false,
        [](const Args& a) -> Result<Value> {
          auto eq = Eq(a);
          if (!eq.ok()) return eq.error();
          return Value::Bool(!*eq);
        }}},
  };
  return *builtins;
}

// ---- the executor ----

struct Env {
  const parse::TreeSet* trees;
  const FuncMap* funcs;
  MissingKey missing_key;
};

class State {
 public:
  State(const Env& env, const parse::Tree* tree, std::string* out, int depth)
      : env_(env), tree_(tree), out_(out), depth_(depth) {}

  Error Run(const Value& data) {
    vars_.push_back({"$", data});
    if (!tree_ || !tree_->root) return Errorf(Quote(tree_ ? tree_->name : "") + " is an incomplete or empty template");
    return Walk(data, tree_->root.get());
  }

  // Long actions are cut to their first 20 characters, as the language's
  // own messages show them.
  static std::string Context(std::string text) {
    if (text.size() <= 20) return text;
    size_t i = 0;
    for (int n = 0; n < 20 && i < text.size(); ++n) i += DecodeRune(text, i).second;
    text.resize(i);
    return text + "...";
  }

  Error Errorf(const std::string& msg) const {
    const std::string& name = tree_ ? tree_->name : std::string();
    if (!node_) return Error("template: " + name + ": " + msg);
    const std::string& text = *tree_->text;
    size_t pos = std::min(node_->pos, text.size());
    size_t nl = text.rfind('\n', pos == 0 ? 0 : pos - 1);
    size_t byte_num = (nl == std::string::npos || pos == 0) ? pos : pos - (nl + 1);
    int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(pos), '\n'));
    std::string location = tree_->parse_name + ":" + std::to_string(line) + ":" + std::to_string(byte_num);
    return Error("template: " + location + ": executing " + Quote(name) + " at <" + Context(node_->String()) + ">: " +
                 msg);
  }

 private:
  struct Var {
    std::string name;
    Value value;
  };
  enum class Flow { Normal, Break, Continue };
  using Final = std::optional<Value>;
  using NodeList = std::vector<NodePtr>;

  void At(const Node* n) { node_ = n; }

  Result<Value> VarValue(const std::string& name) {
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].name == name) return vars_[i].value;
    }
    return Errorf("undefined variable: " + name);
  }

  Error SetVar(const std::string& name, const Value& v) {
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].name == name) {
        vars_[i].value = v;
        return {};
      }
    }
    return Errorf("undefined variable: " + name);
  }

  void SetTopVar(size_t n, const Value& v) { vars_[vars_.size() - n].value = v; }

  Error Walk(const Value& dot, const Node* node) {
    At(node);
    if (StackExhausted()) return Errorf(kTooDeep);
    switch (node->type) {
      case NodeType::Action: {
        auto* a = static_cast<const parse::ActionNode*>(node);
        auto val = EvalPipeline(dot, a->pipe.get());
        if (!val.ok()) return val.error();
        if (a->pipe->decl.empty()) return PrintValue(node, *val);
        return {};
      }
      case NodeType::Break:
        flow_ = Flow::Break;
        return {};
      case NodeType::Continue:
        flow_ = Flow::Continue;
        return {};
      case NodeType::Comment:
        return {};
      case NodeType::If:
      case NodeType::With:
        return WalkIfOrWith(dot, static_cast<const parse::BranchNode*>(node));
      case NodeType::List:
        for (const auto& n : static_cast<const parse::ListNode*>(node)->nodes) {
          if (Error err = Walk(dot, n.get()); err) return err;
          if (flow_ != Flow::Normal) return {};
        }
        return {};
      case NodeType::Range:
        return WalkRange(dot, static_cast<const parse::BranchNode*>(node));
      case NodeType::Template:
        return WalkTemplate(dot, static_cast<const parse::TemplateNode*>(node));
      case NodeType::Text:
        *out_ += static_cast<const parse::TextNode*>(node)->text;
        return {};
      default:
        return Errorf("unknown node: " + node->String());
    }
  }

  Error PrintValue(const Node* n, const Value& v) {
    At(n);
    if (v.kind() == Value::Kind::Func) return Errorf("can't print " + n->String() + " of type " + v.TypeName());
    if (!v.IsValid()) {
      *out_ += "<no value>";
      return {};
    }
    *out_ += Sprint({v});
    return {};
  }

  Error WalkIfOrWith(const Value& dot, const parse::BranchNode* b) {
    size_t mark = vars_.size();
    auto val = EvalPipeline(dot, b->pipe.get());
    if (!val.ok()) return val.error();
    Error err;
    if (val->Truth()) {
      err = Walk(b->type == NodeType::With ? *val : dot, b->list.get());
    } else if (b->else_list) {
      err = Walk(dot, b->else_list.get());
    }
    vars_.resize(mark);
    return err;
  }

  Error WalkRange(const Value& dot, const parse::BranchNode* r) {
    At(r);
    size_t outer_mark = vars_.size();
    auto piped = EvalPipeline(dot, r->pipe.get());
    if (!piped.ok()) return piped.error();
    Value val = piped->Unboxed();
    size_t mark = vars_.size();
    const auto& decl = r->pipe->decl;

    // Runs the body once; false ends the loop (break or an error).
    Error err;
    auto one_iteration = [&](const Value& index, const Value& elem) -> bool {
      if (!decl.empty()) {
        if (r->pipe->is_assign) {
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
          SetTopVar(2, index);
        }
      }
      err = Walk(elem, r->list.get());
      vars_.resize(mark);
      if (err) return false;
      Flow f = flow_;
      flow_ = Flow::Normal;
      return f != Flow::Break;
    };

    bool ran = false;
    switch (val.kind()) {
      case Value::Kind::List: {
        const List& items = val.AsList();
        for (size_t i = 0; i < items.size(); ++i) {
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
        uint64_t n = is_uint ? val.AsUint() : (val.AsInt() < 0 ? 0 : static_cast<uint64_t>(val.AsInt()));
        for (uint64_t i = 0; i < n; ++i) {
          ran = true;
          Value v = is_uint ? Value::Uint(i) : Value::Int(static_cast<int64_t>(i));
          if (!one_iteration(v, v)) break;
        }
        break;
      }
      case Value::Kind::Invalid:
        break;
      default:
        return Errorf("range can't iterate over " + Sprint({val}));
    }
    if (err) return err;
    if (!ran && r->else_list) {
      if (Error e = Walk(dot, r->else_list.get()); e) return e;
    }
    vars_.resize(outer_mark);
    return {};
  }

  Error WalkTemplate(const Value& dot, const parse::TemplateNode* t) {
    At(t);
    auto it = env_.trees->find(t->name);
    if (it == env_.trees->end()) return Errorf("template " + Quote(t->name) + " not defined");
    if (depth_ >= kMaxExecDepth) return Errorf("exceeded maximum template depth (" + std::to_string(kMaxExecDepth) + ")");
    auto d = EvalPipeline(dot, t->pipe.get());
    if (!d.ok()) return d.error();
    // No dynamic scoping: the template sees only $.
    State inner(env_, it->second.get(), out_, depth_ + 1);
    inner.vars_.push_back({"$", *d});
    return inner.Walk(*d, it->second->root.get());
  }

  Result<Value> EvalPipeline(const Value& dot, const parse::PipeNode* pipe) {
    if (!pipe) return Value();
    At(pipe);
    if (StackExhausted()) return Errorf(kTooDeep);
    Final value;
    for (const auto& cmd : pipe->cmds) {
      auto v = EvalCommand(dot, cmd.get(), value);
      if (!v.ok()) return v.error();
      // A value taken out of an interface{} is the value inside it.
      value = v->Unboxed();
    }
    Value result = value.value_or(Value());
    for (const auto& var : pipe->decl) {
      if (pipe->is_assign) {
        if (Error err = SetVar(var->ident[0], result); err) return err;
      } else {
        vars_.push_back({var->ident[0], result});
      }
    }
    return result;
  }

  Error NotAFunction(const NodeList* args, const Final& final) {
    if ((args && args->size() > 1) || final) {
      return Errorf("can't give argument to non-function " + (args ? (*args)[0]->String() : node_->String()));
    }
    return {};
  }

  Result<Value> EvalCommand(const Value& dot, const parse::CommandNode* cmd, const Final& final) {
    const Node* first = cmd->args[0].get();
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
        return EvalVariableNode(dot, static_cast<const parse::VariableNode*>(first), &cmd->args, final);
      default:
        break;
    }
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
        return Value::String(static_cast<const parse::StringNode*>(first)->text);
      default:
        return Errorf("can't evaluate command " + Quote(first->String()));
    }
  }

  Result<Value> IdealConstant(const parse::NumberNode* c) {
    At(c);
    const std::string& t = c->text;
    bool hex_int = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') && t.find_first_of("pP") == std::string::npos;
    bool rune_int = !t.empty() && t[0] == '\'';
    if (c->is_float && !hex_int && !rune_int && t.find_first_of(".eEpP") != std::string::npos) {
      return Value::Float(c->float64);
    }
    if (c->is_int) return Value::Int(c->int64);
    if (c->is_uint) return Errorf(t + " overflows int");
    return Value();
  }

  Result<Value> EvalFieldNode(const Value& dot, const parse::FieldNode* field, const NodeList* args, const Final& final) {
    At(field);
    return EvalFieldChain(dot, dot, field, field->ident, args, final);
  }

  Result<Value> EvalChainNode(const Value& dot, const parse::ChainNode* chain, const NodeList* args, const Final& final) {
    At(chain);
    if (chain->field.empty()) return Errorf("internal error: no fields in evalChainNode");
    if (chain->node->type == NodeType::Nil) return Errorf("indirection through explicit nil in " + chain->String());
    auto pipe = EvalArg(dot, ParamType::None, chain->node.get());
    if (!pipe.ok()) return pipe.error();
    return EvalFieldChain(dot, *pipe, chain, chain->field, args, final);
  }

  Result<Value> EvalVariableNode(const Value& dot, const parse::VariableNode* v, const NodeList* args,
                                 const Final& final) {
    At(v);
    auto value = VarValue(v->ident[0]);
    if (!value.ok()) return value;
    if (v->ident.size() == 1) {
      if (Error err = NotAFunction(args, final); err) return err;
      return value;
    }
    std::vector<std::string> rest(v->ident.begin() + 1, v->ident.end());
    return EvalFieldChain(dot, *value, v, rest, args, final);
  }

  Result<Value> EvalFieldChain(const Value& dot, Value receiver, const Node* node, const std::vector<std::string>& ident,
                               const NodeList* args, const Final& final) {
    size_t n = ident.size();
    for (size_t i = 0; i + 1 < n; ++i) {
      auto r = EvalField(dot, ident[i], node, nullptr, std::nullopt, receiver);
      if (!r.ok()) return r;
      receiver = *r;
    }
    return EvalField(dot, ident[n - 1], node, args, final, receiver);
  }

  Result<Value> EvalField(const Value&, const std::string& name, const Node*, const NodeList* args, const Final& final,
                          const Value& receiver) {
    if (!receiver.IsValid()) {
      if (env_.missing_key == MissingKey::Error) return Errorf("nil data; no entry for key " + Quote(name));
      return Value();
    }
    std::string typ = receiver.StaticTypeName();
    if (receiver.IsNil()) return Errorf("nil pointer evaluating " + typ + "." + name);
    Value inner = receiver.Unboxed();
    bool has_args = (args && args->size() > 1) || final;
    if (inner.kind() == Value::Kind::Map) {
      if (has_args) return Errorf(name + " is not a method but has arguments");
      const Map& m = inner.AsMap();
      auto it = m.find(Value::String(name));
      if (it != m.end()) return it->second.Boxed();
      switch (env_.missing_key) {
        case MissingKey::Invalid:
          return Value();
        case MissingKey::Zero:
          return Value::Nil();
        case MissingKey::Error:
          return Errorf("map has no entry for key " + Quote(name));
      }
    }
    return Errorf("can't evaluate field " + name + " in type " + typ);
  }

  Result<Value> EvalFunction(const Value& dot, const parse::IdentifierNode* node, const Node* cmd, const NodeList* args,
                             const Final& final) {
    At(node);
    const std::string& name = node->ident;
    Callable fn;
    bool is_builtin = false;
    if (auto it = env_.funcs->find(name); it != env_.funcs->end()) {
      for (ArgType t : it->second.params) fn.params.push_back(FromArgType(t));
      fn.variadic = it->second.variadic;
      fn.call = it->second.call;
    } else if (auto bt = Builtins().find(name); bt != Builtins().end()) {
      fn = bt->second;
      is_builtin = true;
    } else {
      return Errorf(Quote(name) + " is not a defined function");
    }
    return EvalCall(dot, fn, is_builtin, cmd, name, args, final);
  }

  Result<Value> EvalCall(const Value& dot, const Callable& fn, bool is_builtin, const Node* node,
                         const std::string& name, const NodeList* args, const Final& final) {
    std::vector<const Node*> arg_nodes;
    if (args) {
      for (size_t i = 1; i < args->size(); ++i) arg_nodes.push_back((*args)[i].get());
    }
    size_t num_in = arg_nodes.size() + (final ? 1 : 0);
    size_t num_fixed = arg_nodes.size();
    const size_t nparams = fn.params.size();
    if (fn.variadic) {
      num_fixed = nparams - 1;
      if (num_in < num_fixed) {
        return Errorf("wrong number of args for " + name + ": want at least " + std::to_string(nparams - 1) + " got " +
                      std::to_string(arg_nodes.size()));
      }
    } else if (num_in != nparams) {
      return Errorf("wrong number of args for " + name + ": want " + std::to_string(nparams) + " got " +
                    std::to_string(num_in));
    }

    if (is_builtin && (name == "and" || name == "or")) {
      Value v;
      for (const Node* arg : arg_nodes) {
        auto r = EvalArg(dot, ParamType::Reflect, arg);
        if (!r.ok()) return r;
        v = *r;
        if (v.Truth() == (name == "or")) return v;
      }
      if (final) {
        auto r = ValidateType(*final, ParamType::Reflect);
        if (!r.ok()) return r;
        v = *r;
      }
      return v;
    }

    Args argv;
    size_t i = 0;
    for (; i < num_fixed && i < arg_nodes.size(); ++i) {
      auto r = EvalArg(dot, fn.params[i], arg_nodes[i]);
      if (!r.ok()) return r;
      argv.push_back(*r);
    }
    if (fn.variadic) {
      for (; i < arg_nodes.size(); ++i) {
        auto r = EvalArg(dot, fn.params.back(), arg_nodes[i]);
        if (!r.ok()) return r;
        argv.push_back(*r);
      }
    }
    if (final) {
      ParamType t = fn.params.back();
      if (fn.variadic && num_in - 1 < num_fixed) t = fn.params[num_in - 1];
      auto r = ValidateType(*final, t);
      if (!r.ok()) return r;
      argv.push_back(*r);
    }
    if (is_builtin && name == "call") {
      std::string callee = arg_nodes.empty() ? Sprint({*final}) : arg_nodes[0]->String();
      argv.insert(argv.begin(), Value::String(callee));
    }
    auto result = fn.call(argv);
    if (!result.ok()) {
      At(node);
      return Errorf("error calling " + name + ": " + result.error().Text());
    }
    return result;
  }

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
    Value::Kind want = typ == ParamType::String ? Value::Kind::String
                       : typ == ParamType::Int  ? Value::Kind::Int
                       : typ == ParamType::Float ? Value::Kind::Float
                                                 : Value::Kind::Bool;
    if (inner.kind() == want) return inner;
    std::string got = value.IsNil() ? "interface {}" : inner.TypeName();
    return Errorf("wrong type for value; expected " + ParamTypeName(typ) + "; got " + got);
  }

  Result<Value> EvalArg(const Value& dot, ParamType typ, const Node* n) {
    At(n);
    switch (n->type) {
      case NodeType::Dot:
        return ValidateType(dot, typ);
      case NodeType::Nil:
        if (typ == ParamType::Any) return Value::Nil();
        return Errorf("cannot assign nil to " + ParamTypeName(typ));
      case NodeType::Field: {
        auto v = EvalFieldNode(dot, static_cast<const parse::FieldNode*>(n), nullptr, std::nullopt);
        if (!v.ok()) return v;
        return ValidateType(*v, typ);
      }
      case NodeType::Variable: {
        auto v = EvalVariableNode(dot, static_cast<const parse::VariableNode*>(n), nullptr, std::nullopt);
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
        if (n->type == NodeType::String) return Value::String(static_cast<const parse::StringNode*>(n)->text);
        return Errorf("expected string; found " + n->String());
      case ParamType::Int:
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
        if (n->type == NodeType::String) return Value::String(static_cast<const parse::StringNode*>(n)->text);
        return Errorf("can't handle assignment of " + n->String() + " to empty interface argument");
      case ParamType::None:
        break;
    }
    return Errorf("can't handle " + n->String() + " for arg of type " + ParamTypeName(typ));
  }

  const Env& env_;
  const parse::Tree* tree_;
  std::string* out_;
  int depth_;
  std::vector<Var> vars_;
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
  for (const auto& [n, f] : funcs) common_->funcs[n] = f;
  return *this;
}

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
  auto shared_text = std::make_shared<const std::string>(text);
  const Common& common = *common_;
  std::function<bool(std::string_view)> has_function = [&common](std::string_view name) {
    return common.funcs.find(name) != common.funcs.end() || Builtins().find(name) != Builtins().end();
  };
  parse::TreeSet parsed;
  if (Error err = parse::Parse(name_, shared_text, left_, right_, has_function, parsed); err) return err;
  for (auto& [n, tree] : parsed) {
    // An empty body does not replace a template that exists.
    auto it = common_->trees.find(n);
    if (it != common_->trees.end() && parse::IsEmptyTree(tree->root.get())) continue;
    common_->trees[n] = tree;
  }
  return {};
}

bool Template::Lookup(std::string_view name) const { return common_->trees.find(name) != common_->trees.end(); }

Error Template::ExecuteTree(std::string& out, const std::string& name, const Value& data) const {
  Env env{&common_->trees, &common_->funcs, common_->missing_key};
  auto it = common_->trees.find(name);
  const parse::Tree* tree = it == common_->trees.end() ? nullptr : it->second.get();
  if (!tree) {
    return Error("template: " + name + ": " + Quote(name) + " is an incomplete or empty template");
  }
  State state(env, tree, &out, 0);
  return state.Run(data);
}

Error Template::Execute(std::string& out, const Value& data) const { return ExecuteTree(out, name_, data); }

Error Template::ExecuteTemplate(std::string& out, std::string_view name, const Value& data) const {
  if (!Lookup(name)) {
    return Error("template: no template " + Quote(name) + " associated with template " + Quote(name_));
  }
  return ExecuteTree(out, std::string(name), data);
}

}  // namespace tarnwick::gotemplate
