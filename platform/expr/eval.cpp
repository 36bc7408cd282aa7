#include <cmath>

#include "platform/expr/expr.h"
#include "platform/expr/internal.h"

namespace tarnwick::expr {

struct Program::Impl {
  std::string source;
  internal::Node root;
};

const std::string& Program::Source() const { return impl_->source; }

namespace internal {
namespace {

// Names are checked against the compile environment; a function bound
// there also has its number of arguments checked.
bool Check(const Node& n, const Env& env, Failure& fail) {
  if (n.op == Op::kName) {
    if (env.find(n.name) == env.end()) {
      fail = {"unknown name " + n.name, n.pos};
      return false;
    }
  }
  if (n.op == Op::kCall && n.kids[0].op == Op::kName) {
    auto it = env.find(n.kids[0].name);
    if (it != env.end() && it->second.kind() == Kind::kFunction) {
      const Function& fn = *it->second.AsFunction();
      int args = static_cast<int>(n.kids.size()) - 1;
      if (args < fn.min_args) {
        fail = {"not enough arguments to call " + n.kids[0].name, n.pos};
        return false;
      }
      if (fn.max_args >= 0 && args > fn.max_args) {
        fail = {"too many arguments to call " + n.kids[0].name, n.pos};
        return false;
      }
    } else if (it != env.end() && !it->second.IsNil()) {
      fail = {n.kids[0].name + " is not a function", n.pos};
      return false;
    }
  }
  for (const auto& k : n.kids) {
    if (!Check(k, env, fail)) return false;
  }
  return true;
}

struct Context {
  const Env& env;
  std::vector<const Value*> elements;  // the # of each enclosing predicate
  Failure failure;
};

using R = Result<Value>;

// Records the place of the innermost failure; outer nodes pass it on.
R Fail(Context& ctx, const Node& n, std::string message) {
  ctx.failure = {std::move(message), n.pos};
  return Error("failed");
}

R Eval(const Node& n, Context& ctx);

R Mismatch(Context& ctx, const Node& n, const Value& a, const Value& b) {
  return Fail(ctx, n, "invalid operation: " + a.TypeName() + " " + OpText(n.op) + " " + b.TypeName());
}

R Arithmetic(Context& ctx, const Node& n, const Value& a, const Value& b) {
  if (n.op == Op::kAdd && a.kind() == Kind::kText && b.kind() == Kind::kText) {
    return Value::Text(a.AsText() + b.AsText());
  }
  if (n.op == Op::kAdd && a.kind() == Kind::kList && b.kind() == Kind::kList) {
    std::vector<Value> out = a.AsList();
    out.insert(out.end(), b.AsList().begin(), b.AsList().end());
    return Value::List(std::move(out));
  }
  if (!a.IsNumber() || !b.IsNumber()) return Mismatch(ctx, n, a, b);
  if (a.IsInteger() && b.IsInteger()) {
    Int128 x = AsInt128(a), y = AsInt128(b), z = 0;
    switch (n.op) {
      case Op::kAdd: z = x + y; break;
      case Op::kSub: z = x - y; break;
      case Op::kMul:
        // Two unsigned 64-bit factors can pass the signed 128-bit range.
        if (__builtin_mul_overflow(x, y, &z)) return Fail(ctx, n, "integer overflow");
        break;
      case Op::kDiv:
      case Op::kMod:
        if (y == 0) return Fail(ctx, n, "integer divide by zero");
        z = n.op == Op::kDiv ? x / y : x % y;
        break;
      default: break;
    }
    auto v = FromInt128(z);
    if (!v.ok()) return Fail(ctx, n, v.error().Text());
    return v;
  }
  double x = a.kind() == Kind::kFloat ? a.AsFloat() : static_cast<double>(AsInt128(a));
  double y = b.kind() == Kind::kFloat ? b.AsFloat() : static_cast<double>(AsInt128(b));
  switch (n.op) {
    case Op::kAdd: return Value::Float(x + y);
    case Op::kSub: return Value::Float(x - y);
    case Op::kMul: return Value::Float(x * y);
    case Op::kDiv: return Value::Float(x / y);
    case Op::kMod: return Value::Float(std::fmod(x, y));
    default: return Mismatch(ctx, n, a, b);
  }
}

R Compare(Context& ctx, const Node& n, const Value& a, const Value& b) {
  std::optional<int> c;
  if (a.IsNumber() && b.IsNumber()) {
    c = CompareNumbers(a, b);
    if (!c) return Value::Bool(false);  // NaN
  } else if (a.kind() == Kind::kText && b.kind() == Kind::kText) {
    int r = a.AsText().compare(b.AsText());
    c = r < 0 ? -1 : r > 0 ? 1 : 0;
  } else {
    return Mismatch(ctx, n, a, b);
  }
  switch (n.op) {
    case Op::kLt: return Value::Bool(*c < 0);
    case Op::kLe: return Value::Bool(*c <= 0);
    case Op::kGt: return Value::Bool(*c > 0);
    default: return Value::Bool(*c >= 0);
  }
}

R Contains(Context& ctx, const Node& n, const Value& item, const Value& in) {
  bool found = false;
  if (in.kind() == Kind::kList) {
    for (const auto& v : in.AsList()) {
      if (Equal(item, v)) {
        found = true;
        break;
      }
    }
  } else if (in.kind() == Kind::kMap) {
    found = in.AsMap().Find(item) != nullptr;
  } else {
    return Mismatch(ctx, n, item, in);
  }
  return Value::Bool(n.op == Op::kIn ? found : !found);
}

R Bool(Context& ctx, const Node& n, const Node& operand, std::string_view what) {
  R v = Eval(operand, ctx);
  if (!v.ok()) return v;
  if (v->kind() != Kind::kBool) {
    return Fail(ctx, n, std::string(what) + " needs a bool, not " + v->TypeName());
  }
  return v;
}

R Member(Context& ctx, const Node& n, const Value& obj) {
  switch (obj.kind()) {
    case Kind::kRecord: {
      auto m = obj.AsRecord().Member(n.name);
      if (!m) return Fail(ctx, n, "type " + obj.TypeName() + " has no field " + n.name);
      return std::move(*m);
    }
    case Kind::kMap: {
      const Value* v = obj.AsMap().Find(Value::Text(n.name));
      return v ? *v : Value();
    }
    case Kind::kNil: return Fail(ctx, n, "cannot fetch " + n.name + " from nil");
    default: return Fail(ctx, n, "cannot fetch " + n.name + " from " + obj.TypeName());
  }
}

R Index(Context& ctx, const Node& n, const Value& obj, const Value& idx) {
  switch (obj.kind()) {
    case Kind::kList: {
      if (!idx.IsInteger()) return Fail(ctx, n, "list index must be an integer, not " + idx.TypeName());
      const auto& l = obj.AsList();
      Int128 i = AsInt128(idx);
      if (i < 0 || i >= static_cast<Int128>(l.size())) {
        return Fail(ctx, n, "index out of range: " + idx.String() + " (length " + std::to_string(l.size()) + ")");
      }
      return l[static_cast<size_t>(i)];
    }
    case Kind::kMap: {
      const Value* v = obj.AsMap().Find(idx);
      return v ? *v : Value();
    }
    case Kind::kRecord: {
      if (idx.kind() != Kind::kText) return Fail(ctx, n, "field name must be text, not " + idx.TypeName());
      auto m = obj.AsRecord().Member(idx.AsText());
      if (!m) return Fail(ctx, n, "type " + obj.TypeName() + " has no field " + idx.AsText());
      return std::move(*m);
    }
    default: return Fail(ctx, n, "cannot index " + obj.TypeName());
  }
}

size_t CountChars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

R Quantifier(Context& ctx, const Node& n) {
  R list = Eval(n.kids[0], ctx);
  if (!list.ok()) return list;
  const char* name = n.op == Op::kAll ? "all" : n.op == Op::kAny ? "any" : "none";
  if (list->kind() != Kind::kList) {
    return Fail(ctx, n, std::string(name) + " needs a list, not " + list->TypeName());
  }
  const Node& pred = n.kids[1].kids[0];
  for (const auto& item : list->AsList()) {
    ctx.elements.push_back(&item);
    R r = Eval(pred, ctx);
    ctx.elements.pop_back();
    if (!r.ok()) return r;
    if (r->kind() != Kind::kBool) {
      return Fail(ctx, n.kids[1], std::string("predicate of ") + name + " must yield a bool, not " + r->TypeName());
    }
    bool b = r->AsBool();
    if (n.op == Op::kAll && !b) return Value::Bool(false);
    if (n.op == Op::kAny && b) return Value::Bool(true);
    if (n.op == Op::kNone && b) return Value::Bool(false);
  }
  return Value::Bool(n.op != Op::kAny);
}

R Call(Context& ctx, const Node& n) {
  R callee = Eval(n.kids[0], ctx);
  if (!callee.ok()) return callee;
  std::string name = n.kids[0].op == Op::kName || n.kids[0].op == Op::kMember ? n.kids[0].name : "value";
  if (callee->kind() != Kind::kFunction) return Fail(ctx, n, name + " is not a function");
  // Keep the function alive while it runs: it may rebind its own name.
  std::shared_ptr<const Function> fn = callee->AsFunction();
  std::vector<Value> args;
  args.reserve(n.kids.size() - 1);
  for (size_t i = 1; i < n.kids.size(); ++i) {
    R a = Eval(n.kids[i], ctx);
    if (!a.ok()) return a;
    args.push_back(std::move(*a));
  }
  int count = static_cast<int>(args.size());
  if (count < fn->min_args) return Fail(ctx, n, "not enough arguments to call " + name);
  if (fn->max_args >= 0 && count > fn->max_args) return Fail(ctx, n, "too many arguments to call " + name);
  if (!fn->call) return Fail(ctx, n, name + " is not callable");
  R r = fn->call(std::span<const Value>(args));
  if (!r.ok()) return Fail(ctx, n, r.error().Text());
  return r;
}

R Eval(const Node& n, Context& ctx) {
  switch (n.op) {
    case Op::kLiteral: return n.literal;
    case Op::kName: {
      auto it = ctx.env.find(n.name);
      if (it == ctx.env.end()) return Fail(ctx, n, "unknown name " + n.name);
      return it->second;
    }
    case Op::kElement: return *ctx.elements.back();
    case Op::kPredicate: return Fail(ctx, n, "a predicate cannot be evaluated on its own");
    case Op::kMember: {
      R obj = Eval(n.kids[0], ctx);
      if (!obj.ok()) return obj;
      return Member(ctx, n, *obj);
    }
    case Op::kIndex: {
      R obj = Eval(n.kids[0], ctx);
      if (!obj.ok()) return obj;
      R idx = Eval(n.kids[1], ctx);
      if (!idx.ok()) return idx;
      return Index(ctx, n, *obj, *idx);
    }
    case Op::kCall: return Call(ctx, n);
    case Op::kLen: {
      R v = Eval(n.kids[0], ctx);
      if (!v.ok()) return v;
      switch (v->kind()) {
        case Kind::kText: return Value::Int(static_cast<int64_t>(CountChars(v->AsText())));
        case Kind::kList: return Value::Int(static_cast<int64_t>(v->AsList().size()));
        case Kind::kMap: return Value::Int(static_cast<int64_t>(v->AsMap().entries.size()));
        default: return Fail(ctx, n, "invalid argument for len: " + v->TypeName());
      }
    }
    case Op::kAll:
    case Op::kAny:
    case Op::kNone: return Quantifier(ctx, n);
    case Op::kList: {
      std::vector<Value> items;
      items.reserve(n.kids.size());
      for (const auto& k : n.kids) {
        R v = Eval(k, ctx);
        if (!v.ok()) return v;
        items.push_back(std::move(*v));
      }
      return Value::List(std::move(items));
    }
    case Op::kNot: {
      R v = Bool(ctx, n, n.kids[0], "not");
      if (!v.ok()) return v;
      return Value::Bool(!v->AsBool());
    }
    case Op::kNeg:
    case Op::kPlus: {
      R v = Eval(n.kids[0], ctx);
      if (!v.ok()) return v;
      if (!v->IsNumber()) return Fail(ctx, n, std::string("invalid operation: ") + OpText(n.op) + v->TypeName());
      if (n.op == Op::kPlus) return v;
      if (v->kind() == Kind::kFloat) return Value::Float(-v->AsFloat());
      auto r = FromInt128(-AsInt128(*v));
      if (!r.ok()) return Fail(ctx, n, r.error().Text());
      return r;
    }
    case Op::kAnd:
    case Op::kOr: {
      R l = Bool(ctx, n, n.kids[0], OpText(n.op));
      if (!l.ok()) return l;
      if (l->AsBool() == (n.op == Op::kOr)) return l;
      return Bool(ctx, n, n.kids[1], OpText(n.op));
    }
    case Op::kCond: {
      R c = Bool(ctx, n, n.kids[0], "the condition of ?:");
      if (!c.ok()) return c;
      return Eval(n.kids[c->AsBool() ? 1 : 2], ctx);
    }
    default: break;
  }
  // Binary operators.
  R a = Eval(n.kids[0], ctx);
  if (!a.ok()) return a;
  R b = Eval(n.kids[1], ctx);
  if (!b.ok()) return b;
  switch (n.op) {
    case Op::kEq: return Value::Bool(Equal(*a, *b));
    case Op::kNe: return Value::Bool(!Equal(*a, *b));
    case Op::kLt:
    case Op::kLe:
    case Op::kGt:
    case Op::kGe: return Compare(ctx, n, *a, *b);
    case Op::kIn:
    case Op::kNotIn: return Contains(ctx, n, *a, *b);
    default: return Arithmetic(ctx, n, *a, *b);
  }
}

}  // namespace
}  // namespace internal

Result<Program> Compile(std::string_view text, const Env& env) {
  auto impl = std::make_shared<Program::Impl>();
  impl->source = std::string(text);
  internal::Failure fail;
  if (!internal::Parse(impl->source, impl->root, fail) || !internal::Check(impl->root, env, fail)) {
    return Error(internal::Locate(impl->source, fail.pos, fail.message));
  }
  return Program(std::move(impl));
}

Result<Value> Run(const Program& program, const Env& env) {
  internal::Context ctx{env, {}, {}};
  auto r = internal::Eval(program.impl_->root, ctx);
  if (!r.ok()) return Error(internal::Locate(program.impl_->source, ctx.failure.pos, ctx.failure.message));
  return r;
}

Result<Value> Eval(std::string_view text, const Env& env) {
  auto p = Compile(text, env);
  if (!p.ok()) return p.error();
  return Run(*p, env);
}

}  // namespace tarnwick::expr
