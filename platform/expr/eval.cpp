/*
 * Compiles expression text into a checked tree and evaluates it against named values. Compile
 * parses, checks names and argument counts, then marks the tree with name slots and call flags.
 * Run walks the tree recursively through Eval, which hands back an Operand that either refers to
 * an existing value or owns a new one. Bind resolves names to pointers once, so repeated runs can
 * skip the lookup by name. A failing step records its message and position in the Context and
 * returns false, and Evaluate turns that into a located error.
 */
#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/expr/expr.h"
#include "platform/expr/internal.h"

namespace tarnwick::expr {

// Filled by Compile. A node's slot is an index into names, so their order must stay as Mark left
// it.
struct Program::Impl {
  std::string source;
  internal::Node root;
  std::vector<std::string> names;  // by slot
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
      // kids[0] is the callee: f(a, b) has three kids and two arguments.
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
      // A name bound to nil passes here, and Call judges what it holds at run time.
      fail = {n.kids[0].name + " is not a function", n.pos};
      return false;
    }
  }
  for (const auto& k : n.kids) {
    if (!Check(k, env, fail)) return false;
  }
  return true;
}

// One run's state, passed by reference through the whole recursion. A predicate must therefore put
// element back when done, and failure means something only after a step returned false.
struct Context {
  const Env& env;
  // The values of the program's names by slot, when it was bound; a null
  // one is looked up.
  const Value* const* slots = nullptr;
  const Value* element = nullptr;  // the # of the innermost predicate
  Failure failure;
  // The names read, by their bits, when the caller asks.
  uint64_t* read = nullptr;
};

// Slot 3 gives 8. From slot 64 on every bit is set, so the mask may name too many names but does
// not miss one.
uint64_t SlotBit(uint32_t slot) { return slot < 64 ? uint64_t(1) << slot : ~uint64_t(0); }

// What an operator works on: a value that is already there (a literal's,
// a name's, the current element's) by reference, or one made here.
class Operand {
 public:
  const Value& get() const { return ref_ != nullptr ? *ref_ : own_; }
  const Value* operator->() const { return &get(); }
  // stable: the value outlives the run whatever is rebound (a literal,
  // an element of a list held for the run).
  void Refer(const Value* v, bool stable = false) {
    ref_ = v;
    stable_ = stable;
  }
  void Own(Value&& v) {
    own_ = std::move(v);
    ref_ = nullptr;
  }
  // The value where it is, when nothing a call does can take it away.
  const Value* Stable() const { return ref_ != nullptr && stable_ ? ref_ : nullptr; }
  // A value of its own, for an operand that must outlive what it refers to.
  void Keep() {
    if (ref_ != nullptr) Own(Value(*ref_));
  }
  // A referred value is copied, since it belongs to the tree, the environment or a list; only an
  // owned one is moved out.
  Value Take() && { return ref_ != nullptr ? *ref_ : std::move(own_); }

 private:
  const Value* ref_ = nullptr;
  bool stable_ = false;
  Value own_;
};

// Records the place of the innermost failure; outer nodes pass it on.
bool Fail(Context& ctx, const Node& n, std::string message) {
  ctx.failure = {std::move(message), n.pos};
  return false;
}

// Evaluates one node into out. On false, ctx.failure is set and out must not be used.
bool Eval(const Node& n, Context& ctx, Operand& out);

// Both operands of a binary node; the first kept apart from any name the
// second might rebind.
bool Pair(const Node& n, Context& ctx, Operand& a, Operand& b) {
  if (!Eval(n.kids[0], ctx, a)) return false;
  // In x + f(), f may rebind x, so x is copied before f runs. With no call on the right the
  // reference is enough and the copy is saved.
  if (n.kids[1].calls) a.Keep();
  return Eval(n.kids[1], ctx, b);
}

bool Mismatch(Context& ctx, const Node& n, const Value& a, const Value& b) {
  return Fail(ctx, n, "invalid operation: " + a.TypeName() + " " + OpText(n.op) + " " + b.TypeName());
}

// Plus joins two texts or two lists; all else needs two numbers. Two integers are worked in 128
// bits and then narrowed by FromInt128, which fails rather than wraps. A float on either side
// moves the operation to double.
bool Arithmetic(Context& ctx, const Node& n, const Value& a, const Value& b, Operand& out) {
  if (n.op == Op::kAdd && a.kind() == Kind::kText && b.kind() == Kind::kText) {
    std::string joined;
    joined.reserve(a.AsText().size() + b.AsText().size());
    joined.append(a.AsText()).append(b.AsText());
    out.Own(Value::Text(joined));
    return true;
  }
  if (n.op == Op::kAdd && a.kind() == Kind::kList && b.kind() == Kind::kList) {
    std::vector<Value> items = a.AsList();
    items.insert(items.end(), b.AsList().begin(), b.AsList().end());
    out.Own(Value::List(std::move(items)));
    return true;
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
        // Division truncates toward zero and the remainder takes the sign of the dividend: -7 / 2
        // is -3 and -7 % 2 is -1.
        z = n.op == Op::kDiv ? x / y : x % y;
        break;
      default: break;
    }
    auto v = FromInt128(z);
    if (!v.ok()) return Fail(ctx, n, v.error().Text());
    out.Own(std::move(*v));
    return true;
  }
  double x = a.kind() == Kind::kFloat ? a.AsFloat() : static_cast<double>(AsInt128(a));
  double y = b.kind() == Kind::kFloat ? b.AsFloat() : static_cast<double>(AsInt128(b));
  switch (n.op) {
    case Op::kAdd: out.Own(Value::Float(x + y)); return true;
    case Op::kSub: out.Own(Value::Float(x - y)); return true;
    case Op::kMul: out.Own(Value::Float(x * y)); return true;
    // No zero check here: with IEEE doubles 1.0 / 0 is infinity, while the integer path fails.
    case Op::kDiv: out.Own(Value::Float(x / y)); return true;
    case Op::kMod: out.Own(Value::Float(std::fmod(x, y))); return true;
    default: return Mismatch(ctx, n, a, b);
  }
}

// Reduces both sides to one sign, which the operator then reads. Numbers compare with numbers and
// text with text, byte by byte; any other pairing fails. NaN has no order, so all four operators
// give false for it.
bool Compare(Context& ctx, const Node& n, const Value& a, const Value& b, Operand& out) {
  std::optional<int> c;
  if (a.IsNumber() && b.IsNumber()) {
    c = CompareNumbers(a, b);
    if (!c) {  // NaN
      out.Own(Value::Bool(false));
      return true;
    }
  } else if (a.kind() == Kind::kText && b.kind() == Kind::kText) {
    int r = a.AsText().compare(b.AsText());
    c = r < 0 ? -1 : r > 0 ? 1 : 0;
  } else {
    return Mismatch(ctx, n, a, b);
  }
  switch (n.op) {
    case Op::kLt: out.Own(Value::Bool(*c < 0)); break;
    case Op::kLe: out.Own(Value::Bool(*c <= 0)); break;
    case Op::kGt: out.Own(Value::Bool(*c > 0)); break;
    default: out.Own(Value::Bool(*c >= 0)); break;
  }
  return true;
}

// A list is scanned with Equal up to the first hit; a map is asked for the key, not for a value.
// The negated form runs the same search and flips the answer.
bool Contains(Context& ctx, const Node& n, const Value& item, const Value& in, Operand& out) {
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
  out.Own(Value::Bool(n.op == Op::kIn ? found : !found));
  return true;
}

// Evaluates operand but places a wrong type at n, the operator that needed the bool. A failure
// inside the operand keeps its own place. On false *result is left as it was.
bool Bool(Context& ctx, const Node& n, const Node& operand, std::string_view what, bool* result) {
  Operand v;
  if (!Eval(operand, ctx, v)) return false;
  if (v->kind() != Kind::kBool) {
    return Fail(ctx, n, std::string(what) + " needs a bool, not " + v->TypeName());
  }
  *result = v->AsBool();
  return true;
}

// A missing map key yields nil, but a missing record field fails. So for a map m without a, m.a is
// nil and m.a.b fails on fetching b from nil.
bool Member(Context& ctx, const Node& n, const Value& obj, Operand& out) {
  switch (obj.kind()) {
    case Kind::kRecord: {
      auto m = obj.AsRecord().Member(n.name);
      if (!m) return Fail(ctx, n, "type " + obj.TypeName() + " has no field " + n.name);
      out.Own(std::move(*m));
      return true;
    }
    case Kind::kMap: {
      const Value* v = obj.AsMap().Find(Value::TextView(n.name));
      // Copied, because obj may be a temporary that ends with the caller's Operand.
      out.Own(v ? Value(*v) : Value());
      return true;
    }
    case Kind::kNil: return Fail(ctx, n, "cannot fetch " + n.name + " from nil");
    default: return Fail(ctx, n, "cannot fetch " + n.name + " from " + obj.TypeName());
  }
}

bool Index(Context& ctx, const Node& n, const Value& obj, const Value& idx, Operand& out) {
  switch (obj.kind()) {
    case Kind::kList: {
      if (!idx.IsInteger()) return Fail(ctx, n, "list index must be an integer, not " + idx.TypeName());
      const auto& l = obj.AsList();
      // Compared in 128 bits before the cast to size_t, so a huge index cannot wrap into range.
      // With length 3, index 2 passes while 3 and -1 fail; negatives do not count from the end.
      Int128 i = AsInt128(idx);
      if (i < 0 || i >= static_cast<Int128>(l.size())) {
        return Fail(ctx, n, "index out of range: " + idx.String() + " (length " + std::to_string(l.size()) + ")");
      }
      out.Own(Value(l[static_cast<size_t>(i)]));
      return true;
    }
    case Kind::kMap: {
      const Value* v = obj.AsMap().Find(idx);
      out.Own(v ? Value(*v) : Value());
      return true;
    }
    case Kind::kRecord: {
      if (idx.kind() != Kind::kText) return Fail(ctx, n, "field name must be text, not " + idx.TypeName());
      auto m = obj.AsRecord().Member(idx.AsText());
      if (!m) return Fail(ctx, n, "type " + obj.TypeName() + " has no field " + std::string(idx.AsText()));
      out.Own(std::move(*m));
      return true;
    }
    default: return Fail(ctx, n, "cannot index " + obj.TypeName());
  }
}

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. For the
// bytes C3 A9, C3 & C0 is C0 and counts, A9 & C0 is 80 and does not, so the length is 1.
size_t CountChars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Runs the predicate item by item and stops at the first that decides: a false for all, a true for
// any and none. Items after it are not evaluated, so a failure they would cause does not show.
bool Quantifier(Context& ctx, const Node& n, Operand& out) {
  Operand list;
  if (!Eval(n.kids[0], ctx, list)) return false;
  const char* name = n.op == Op::kAll ? "all" : n.op == Op::kAny ? "any" : "none";
  if (list->kind() != Kind::kList) {
    return Fail(ctx, n, std::string(name) + " needs a list, not " + list->TypeName());
  }
  // The items stay alive while the predicate runs, whatever it rebinds.
  const Node& pred = n.kids[1].kids[0];
  if (pred.calls) list.Keep();
  // Kept for nested quantifiers: the inner one points # at its own items and must hand the outer
  // item back.
  const Value* outer = ctx.element;
  for (const auto& item : list->AsList()) {
    ctx.element = &item;
    Operand r;
    bool ok = Eval(pred, ctx, r);
    // Restored before the failure check, so each way out leaves the element as it was.
    ctx.element = outer;
    if (!ok) return false;
    if (r->kind() != Kind::kBool) {
      return Fail(ctx, n.kids[1], std::string("predicate of ") + name + " must yield a bool, not " + r->TypeName());
    }
    bool b = r->AsBool();
    if ((n.op == Op::kAll && !b) || (n.op == Op::kNone && b)) {
      out.Own(Value::Bool(false));
      return true;
    }
    if (n.op == Op::kAny && b) {
      out.Own(Value::Bool(true));
      return true;
    }
  }
  // No item decided. An empty list lands here too: true for all and none, false for any.
  out.Own(Value::Bool(n.op != Op::kAny));
  return true;
}

// Evaluates the callee, then the arguments from left to right, and checks the count again, since
// the function Check saw may have been replaced by the time of the run.
bool Call(Context& ctx, const Node& n, Operand& out) {
  Operand callee;
  if (!Eval(n.kids[0], ctx, callee)) return false;
  auto name = [&n]() -> std::string {
    return n.kids[0].op == Op::kName || n.kids[0].op == Op::kMember ? n.kids[0].name : "value";
  };
  if (callee->kind() != Kind::kFunction) return Fail(ctx, n, name() + " is not a function");
  // Keep the function alive while it runs: it may rebind its own name.
  std::shared_ptr<const Function> fn = callee->AsFunction();
  // The arguments: a single one that stays where it is goes as it is;
  // the others are made here, a few of them without a list of their own.
  const size_t count = n.kids.size() - 1;
  constexpr size_t kInline = 4;
  alignas(Value) unsigned char inline_args[kInline * sizeof(Value)];
  Value* made = reinterpret_cast<Value*>(inline_args);
  size_t made_count = 0;
  // count refers to made_count, so if the third argument fails, exactly the two values already
  // built are destroyed. The raw storage would not do this by itself.
  struct Destroy {
    Value* values;
    const size_t& count;
    ~Destroy() { std::destroy_n(values, count); }
  } destroy{made, made_count};
  std::vector<Value> more;
  const Value* args = made;
  for (size_t i = 0; i < count; ++i) {
    Operand a;
    if (!Eval(n.kids[i + 1], ctx, a)) return false;
    // A lone literal or # is passed without a copy; the pointer leads to the tree or the held
    // list, so it outlasts a. A name is not stable, as the function may rebind it, and is copied
    // below.
    if (count == 1 && a.Stable() != nullptr) {
      args = a.Stable();
    } else if (count > kInline) {
      more.push_back(std::move(a).Take());
    } else {
      new (made + i) Value(std::move(a).Take());
      // Raised only after construction, so a copy that throws leaves no unbuilt value to destroy.
      ++made_count;
    }
  }
  // Taken after the loop, because push_back may move the storage.
  if (count > kInline) args = more.data();
  const int given = static_cast<int>(count);
  if (given < fn->min_args) return Fail(ctx, n, "not enough arguments to call " + name());
  if (fn->max_args >= 0 && given > fn->max_args) return Fail(ctx, n, "too many arguments to call " + name());
  if (!fn->call) return Fail(ctx, n, name() + " is not callable");
  Result<Value> r = fn->call(std::span<const Value>(args, count));
  if (!r.ok()) return Fail(ctx, n, r.error().Text());
  out.Own(std::move(*r));
  return true;
}

// Forms that choose what to evaluate (and, or, ?:, the quantifiers) handle their operands inside
// this switch. Binary operators leave it and have both sides evaluated by Pair first.
bool Eval(const Node& n, Context& ctx, Operand& out) {
  switch (n.op) {
    case Op::kLiteral: out.Refer(&n.literal, true); return true;
    case Op::kName: {
      // Noted before the lookup, so a name that then fails to resolve still counts as read.
      if (ctx.read != nullptr) *ctx.read |= SlotBit(n.slot);
      if (ctx.slots != nullptr && ctx.slots[n.slot] != nullptr) {
        // Not marked stable: a called function may rebind the name, so Pair and Call copy where
        // that matters.
        out.Refer(ctx.slots[n.slot]);
        return true;
      }
      auto it = ctx.env.find(n.name);
      if (it == ctx.env.end()) return Fail(ctx, n, "unknown name " + n.name);
      out.Refer(&it->second);
      return true;
    }
    case Op::kElement: out.Refer(ctx.element, true); return true;
    case Op::kPredicate: return Fail(ctx, n, "a predicate cannot be evaluated on its own");
    case Op::kMember: {
      Operand obj;
      if (!Eval(n.kids[0], ctx, obj)) return false;
      return Member(ctx, n, obj.get(), out);
    }
    case Op::kIndex: {
      Operand obj, idx;
      if (!Pair(n, ctx, obj, idx)) return false;
      return Index(ctx, n, obj.get(), idx.get(), out);
    }
    case Op::kCall: return Call(ctx, n, out);
    case Op::kLen: {
      Operand v;
      if (!Eval(n.kids[0], ctx, v)) return false;
      switch (v->kind()) {
        case Kind::kText: out.Own(Value::Int(static_cast<int64_t>(CountChars(v->AsText())))); return true;
        case Kind::kList: out.Own(Value::Int(static_cast<int64_t>(v->AsList().size()))); return true;
        case Kind::kMap: out.Own(Value::Int(static_cast<int64_t>(v->AsMap().entries.size()))); return true;
        default: return Fail(ctx, n, "invalid argument for len: " + v->TypeName());
      }
    }
    case Op::kAll:
    case Op::kAny:
    case Op::kNone: return Quantifier(ctx, n, out);
    case Op::kList: {
      std::vector<Value> items;
      items.reserve(n.kids.size());
      for (const auto& k : n.kids) {
        Operand v;
        if (!Eval(k, ctx, v)) return false;
        items.push_back(std::move(v).Take());
      }
      out.Own(Value::List(std::move(items)));
      return true;
    }
    case Op::kNot: {
      bool b = false;
      if (!Bool(ctx, n, n.kids[0], "not", &b)) return false;
      out.Own(Value::Bool(!b));
      return true;
    }
    case Op::kNeg:
    case Op::kPlus: {
      Operand v;
      if (!Eval(n.kids[0], ctx, v)) return false;
      if (!v->IsNumber()) return Fail(ctx, n, std::string("invalid operation: ") + OpText(n.op) + v->TypeName());
      if (n.op == Op::kPlus) {
        // Passes the operand on with its reference and stable mark, so a unary plus copies nothing
        // that was only referred to.
        out = std::move(v);
        return true;
      }
      if (v->kind() == Kind::kFloat) {
        out.Own(Value::Float(-v->AsFloat()));
        return true;
      }
      // Negated in 128 bits, where the negative of -2^63 is simply 2^63; FromInt128 then decides
      // whether the result is accepted.
      auto r = FromInt128(-AsInt128(v.get()));
      if (!r.ok()) return Fail(ctx, n, r.error().Text());
      out.Own(std::move(*r));
      return true;
    }
    case Op::kAnd:
    case Op::kOr: {
      bool l = false;
      if (!Bool(ctx, n, n.kids[0], OpText(n.op), &l)) return false;
      // The left side alone decides when it is true for or, false for and. The right side is then
      // skipped with its failures: false and (1 / 0 == 1) gives false, not a division error.
      if (l == (n.op == Op::kOr)) {
        out.Own(Value::Bool(l));
        return true;
      }
      bool r = false;
      if (!Bool(ctx, n, n.kids[1], OpText(n.op), &r)) return false;
      out.Own(Value::Bool(r));
      return true;
    }
    case Op::kCond: {
      bool c = false;
      if (!Bool(ctx, n, n.kids[0], "the condition of ?:", &c)) return false;
      // Only the chosen branch runs, so the other may hold something that would fail.
      return Eval(n.kids[c ? 1 : 2], ctx, out);
    }
    default: break;
  }
  // Binary operators.
  Operand a, b;
  if (!Pair(n, ctx, a, b)) return false;
  switch (n.op) {
    // Equal takes operands of any kinds, so unlike < a mixed pair is no mismatch here.
    case Op::kEq: out.Own(Value::Bool(Equal(a.get(), b.get()))); return true;
    case Op::kNe: out.Own(Value::Bool(!Equal(a.get(), b.get()))); return true;
    case Op::kLt:
    case Op::kLe:
    case Op::kGt:
    case Op::kGe: return Compare(ctx, n, a.get(), b.get(), out);
    case Op::kIn:
    case Op::kNotIn: return Contains(ctx, n, a.get(), b.get(), out);
    default: return Arithmetic(ctx, n, a.get(), b.get(), out);
  }
}

// A whole run: the value, or the failure placed in the source.
Result<Value> Evaluate(const std::string& source, const Node& root, Context& ctx) {
  Operand out;
  if (!Eval(root, ctx, out)) return Error(Locate(source, ctx.failure.pos, ctx.failure.message));
  // Take copies a value that merely refers to the tree or environment, so the caller gets no
  // reference into either.
  return std::move(out).Take();
}

// Marks the nodes that call a function, themselves or below, and gives
// each name its slot.
bool Mark(Node& n, std::vector<std::string>& names) {
  if (n.op == Op::kName) {
    // A repeated name shares its first slot: a + b + a gets slots 0, 1, 0 and names holds a, b.
    auto it = std::find(names.begin(), names.end(), n.name);
    n.slot = static_cast<uint32_t>(it - names.begin());
    if (it == names.end()) names.push_back(n.name);
  }
  bool calls = n.op == Op::kCall;
  // Mark stands left of || so that each kid is visited. The other way round, kids after the first
  // call would be skipped and their names left without slots.
  for (auto& k : n.kids) calls = Mark(k, names) || calls;
  n.calls = calls;
  return calls;
}

}  // namespace
}  // namespace internal

// Mark runs only on a tree that passed both Parse and Check. The environment serves the checks
// alone and is not kept, so the program can run against another one.
Result<Program> Compile(std::string_view text, const Env& env) {
  auto impl = std::make_shared<Program::Impl>();
  impl->source = std::string(text);
  internal::Failure fail;
  if (!internal::Parse(impl->source, impl->root, fail) || !internal::Check(impl->root, env, fail)) {
    return Error(internal::Locate(impl->source, fail.pos, fail.message));
  }
  internal::Mark(impl->root, impl->names);
  return Program(std::move(impl));
}

Result<Value> Run(const Program& program, const Env& env) {
  // No slots here, so a name is looked up in env each time it is read.
  internal::Context ctx{env, nullptr, {}, {}};
  return internal::Evaluate(program.impl_->source, program.impl_->root, ctx);
}

// Slots follow the order of names, matching each node's slot, and point into env. Hence env must
// outlive the Bound and its entries must stay where they are. A name without an entry gets null,
// which Eval looks up by name.
Bound Bind(const Program& program, const Env& env) {
  Bound b(program, env);
  for (const auto& name : program.impl_->names) {
    auto it = env.find(name);
    b.slots_.push_back(it == env.end() ? nullptr : &it->second);
  }
  return b;
}

Result<Value> Run(const Bound& bound) { return Run(bound, nullptr); }

uint64_t NameBit(const Bound& bound, std::string_view name) {
  const auto& names = bound.program_.impl_->names;
  auto it = std::find(names.begin(), names.end(), name);
  // Past 64 names a read sets every bit, so a later name has no bit of its
  // own: none, which keeps a test of "read nothing but these" on the safe side.
  const auto slot = static_cast<size_t>(it - names.begin());
  // A name the program does not use gives 0 as well.
  return it == names.end() || slot >= 64 ? 0 : internal::SlotBit(static_cast<uint32_t>(slot));
}

// Bits are only ORed into *read, so the caller must clear it first, or may leave it to gather
// several runs. Names in skipped branches are not recorded. A null read turns this off.
Result<Value> Run(const Bound& bound, uint64_t* read) {
  const Program& program = bound.program_;
  internal::Context ctx{*bound.env_, bound.slots_.data(), {}, {}, read};
  return internal::Evaluate(program.impl_->source, program.impl_->root, ctx);
}

// The tree is parsed, checked and dropped within one call; for repeated use, Compile once and Run.
Result<Value> Eval(std::string_view text, const Env& env) {
  auto p = Compile(text, env);
  if (!p.ok()) return p.error();
  return Run(*p, env);
}

}  // namespace tarnwick::expr
