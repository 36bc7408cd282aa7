/*
 * Evaluates the expression trees of policy conditions. Eval reduces the operands of an operator
 * node first, requires them all to be of one kind and then applies the operator; EvalMatch runs a
 * whole tree and insists on a boolean. The first error ends the evaluation and is passed up
 * through Result. A result may be a new leaf, a shared operand or a borrowed pointer to the node
 * itself, so the tree must outlive what Eval returns.
 */
#include <cstdio>
#include <ctime>

#include "internal/pkg/iam/iamtypes/iamtypes.h"
#include "platform/fmt/fmt.h"

namespace tarnwick::iam::iamtypes {

namespace {

using Leaf = std::shared_ptr<const Node>;

// A result that points into the caller's tree without owning it.
Leaf Borrow(const Node* n) { return Leaf(Leaf(), n); }

Leaf NewBool(bool v) {
  auto n = std::make_shared<Node>();
  n->Typeof = TypeOf::Bool;
  n->Bool = v;
  return n;
}

Leaf NewInt(int64_t v) {
  auto n = std::make_shared<Node>();
  n->Typeof = TypeOf::Int;
  n->Int = v;
  return n;
}

// Typeof is left at the default of a new Node, so this relies on that default being String.
Leaf NewString(std::string v) {
  auto n = std::make_shared<Node>();
  n->String = std::move(v);
  return n;
}

// The node written out as a record literal, operands by address.
std::string RecordLiteral(const Node& n) {
  std::string out = "iamtypes.Node{Typeof:" + std::to_string(static_cast<int>(n.Typeof)) + ", String:" + fmt::Quote(n.String) +
                    ", Bool:" + (n.Bool ? "true" : "false") + ", Int:" + std::to_string(n.Int) +
                    ", Operator:" + std::to_string(static_cast<int>(n.Operator)) + ", Operands:[]*iamtypes.Node{";
  char buf[32];
  for (size_t i = 0; i < n.Operands.size(); ++i) {
    if (i > 0) out += ", ";
    if (n.Operands[i]) {
      std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(n.Operands[i].get()));
      out += std::string("(*iamtypes.Node)(") + buf + ")";
    } else {
      out += "(*iamtypes.Node)(nil)";
    }
  }
  out += "}}";
  return out;
}

// Policy patterns go to RE2 only: matching stays linear in the text whatever
// the pattern.
Result<bool> Search(const std::string& pattern, const std::string& text) {
  RE2::Options opts;
  // A bad pattern is reported through the returned error, so RE2 need not log it too.
  opts.set_log_errors(false);
  RE2 re(pattern, opts);
  if (!re.ok()) return Error("unable to properly glob");
  // PartialMatch finds the pattern anywhere in the text: "bc" matches "abcd" unless the pattern
  // carries its own anchors.
  return RE2::PartialMatch(text, re);
}

// Translates the glob into a regular expression, "*" to ".*" and "?" to ".", so "a*c?" is searched
// as "a.*c.". Globs with grouping, class, plus or comma characters are refused before that.
Result<bool> GlobSearch(const std::string& glob, const std::string& text) {
  if (glob.find_first_of("()+,[]") != std::string::npos) {
    return Error("regex not suitable for glob, use * and/or ? instead");
  }
  std::string pattern;
  // Each character becomes two at most, so the pattern does not have to grow.
  pattern.reserve(glob.size() * 2);
  for (char c : glob) {
    if (c == '*') {
      pattern += ".*";
    } else if (c == '?') {
      pattern += '.';
    } else {
      pattern += c;
    }
  }
  return Search(pattern, text);
}

// Gives local time with its offset from UTC, written as "Z" when the offset is zero.
std::string NowISO8601() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off first so that the divisions work on a positive number: -12600 seconds
  // becomes 12600, giving 3 hours and 210 % 60 = 30 minutes, printed as "-03:30".
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
  return out + buf;
}

// The parentheses are part of the name, which must match exactly, and an unknown name is an error
// rather than an empty value. now() and zero() give integers and the rest give strings, which
// matters because operands of different kinds cannot be combined.
Result<Leaf> RunMacro(const std::string& name, const Request& req, const ClientContext& ctx) {
  if (name == "now()") return NewInt(static_cast<int64_t>(std::time(nullptr)));
  if (name == "zero()") return NewInt(0);
  if (name == "nowISO8601()") return NewString(NowISO8601());
  if (name == "verb()") return NewString(req.Verb);
  if (name == "subject()") return NewString(req.Subject);
  if (name == "realm()" || name == "sourceRealm()") return NewString(ctx.SourceRealm);
  if (name == "account()" || name == "sourceAccount()") return NewString(ctx.SourcingAccount);
  if (name == "destinationRealm()") return NewString(ctx.DestinationRealm);
  if (name == "destinationAccount()") return NewString(ctx.DestinationAccount);
  return Error("macro call not understood: " + name);
}

// Equal values of a kind that has values; other kinds are never equal.
bool SameValue(const Node& a, const Node& b, bool& comparable) {
  comparable = true;
  switch (a.Typeof) {
    case TypeOf::String: return a.String == b.String;
    case TypeOf::Bool: return a.Bool == b.Bool;
    case TypeOf::Int: return a.Int == b.Int;
    default: comparable = false; return false;
  }
}

// Sums and differences are computed unsigned, where overflow is defined, and turned back here. The
// largest int64_t plus 1 thus becomes the smallest one.
int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }

}  // namespace

Result<std::shared_ptr<const Node>> Node::Eval(const Request& req, const ClientContext& ctx) const {
  // A leaf is its own value. The returned pointer does not own it and is valid just as long as
  // this node.
  if (Typeof != TypeOf::Operator) return Borrow(this);
  if (Operands.empty()) return Error("deformed tree");

  std::vector<Leaf> args;
  args.reserve(Operands.size());
  // Every operand is evaluated before the operator is looked at, so there is no short circuit: an
  // error in the second operand of an "or" fails the whole node even if the first is true.
  for (const auto& operand : Operands) {
    if (!operand) return Error("absent operand in tree");
    if (operand->Typeof != TypeOf::Operator) {
      // A leaf operand is shared instead of evaluated, which keeps it alive independently of this
      // node.
      args.push_back(operand);
      continue;
    }
    auto r = operand->Eval(req, ctx);
    if (!r.ok()) return r.error();
    args.push_back(std::move(*r));
  }
  // The operand list is known not to be empty here, so args[0] exists. Checking the kinds once
  // lets the cases below test just this one.
  const TypeOf kind = args[0]->Typeof;
  for (const auto& a : args) {
    if (a->Typeof != kind) return Error("type error in tree");
  }
  const size_t n = args.size();
  const bool strings = kind == TypeOf::String;
  const bool bools = kind == TypeOf::Bool;
  const bool ints = kind == TypeOf::Int;

  switch (Operator) {
    case iamtypes::Operator::Eq:
    case iamtypes::Operator::Neq: {
      const bool eq = Operator == iamtypes::Operator::Eq;
      if (n != 2) return Error(eq ? "eq: arity error" : "neq: arity error");
      bool comparable = false;
      bool same = SameValue(*args[0], *args[1], comparable);
      // For kinds without a comparable value both eq and neq give false, so neq is not simply the
      // opposite of eq.
      return NewBool(comparable && (eq ? same : !same));
    }
    case iamtypes::Operator::Id:
      if (n != 1) return Error("id: arity error");
      return args[0];
    case iamtypes::Operator::Concat: {
      if (!strings) return Error("concat: type error");
      std::string out;
      for (const auto& a : args) out += a->String;
      return NewString(std::move(out));
    }
    case iamtypes::Operator::ReEq:
    case iamtypes::Operator::GlobEq: {
      const bool glob = Operator == iamtypes::Operator::GlobEq;
      if (n != 2) return Error(glob ? "globeq: arity error" : "reeq: arity error");
      if (!strings) return Error(glob ? "globeq: type error, need strings" : "reeq: type error, need strings");
      // The first operand is the pattern and the second is the text to search.
      auto m = glob ? GlobSearch(args[0]->String, args[1]->String) : Search(args[0]->String, args[1]->String);
      if (!m.ok()) return m.error();
      return NewBool(*m);
    }
    case iamtypes::Operator::Not:
      if (n != 1) return Error("not: arity error");
      if (!bools) return Error("not: type error");
      return NewBool(!args[0]->Bool);
    case iamtypes::Operator::Xor:
      if (n != 2) return Error("xor: arity error");
      if (!bools) return Error("xor: bad type");
      return NewBool(args[0]->Bool != args[1]->Bool);
    case iamtypes::Operator::Or:
    // Exists gives the same result as Or; just the error text differs.
    case iamtypes::Operator::Exists: {
      if (!bools) return Error(Operator == iamtypes::Operator::Or ? "or: type error" : "exists: type error");
      bool any = false;
      for (const auto& a : args) any = any || a->Bool;
      return NewBool(any);
    }
    case iamtypes::Operator::And: {
      if (!bools) return Error("and: type error");
      bool all = true;
      for (const auto& a : args) all = all && a->Bool;
      return NewBool(all);
    }
    case iamtypes::Operator::Add: {
      if (!ints) return Error("add: type error");
      uint64_t sum = 0;
      for (const auto& a : args) sum += static_cast<uint64_t>(a->Int);
      return NewInt(Wrap(sum));
    }
    case iamtypes::Operator::Subtract:
      if (n != 2) return Error("sub: arity error");
      if (!ints) return Error("sub: bad type");
      // For 0 - 1 the unsigned difference is 2^64 - 1, which converts back to -1.
      return NewInt(Wrap(static_cast<uint64_t>(args[0]->Int) - static_cast<uint64_t>(args[1]->Int)));
    case iamtypes::Operator::LessThan:
    case iamtypes::Operator::GreaterThan: {
      const bool lt = Operator == iamtypes::Operator::LessThan;
      if (n != 2) return Error(lt ? "lt: arity error" : "gt: arity error");
      const Node& a = *args[0];
      const Node& b = *args[1];
      if (ints) return NewBool(lt ? a.Int < b.Int : a.Int > b.Int);
      // std::string compares as unsigned bytes.
      if (strings) return NewBool(lt ? a.String < b.String : a.String > b.String);
      return Error(lt ? "lt: bad type" : "gt: bad type");
    }
    case iamtypes::Operator::LessThanEqual:
    case iamtypes::Operator::GreaterThanEqual: {
      const bool le = Operator == iamtypes::Operator::LessThanEqual;
      if (n != 2) return Error(le ? "lte: arity error" : "gte: arity error");
      // Strings are refused here, although lt and gt accept them.
      if (!ints) return Error(le ? "lte: bad type" : "gte: bad type");
      return NewBool(le ? args[0]->Int <= args[1]->Int : args[0]->Int >= args[1]->Int);
    }
    case iamtypes::Operator::Macro:
      if (n != 1) return Error("macro: arity error");
      if (!strings) return Error("macro op incorrect");
      // The name is an evaluated operand, so another operator such as concat may have produced it.
      return RunMacro(args[0]->String, req, ctx);
    default:
      break;
  }
  // Reached for an operator value that has no case above; the text shows this node's own fields to
  // help find it.
  return Error("should not be able to reach here: " + RecordLiteral(*this));
}

Result<bool> Node::EvalMatch(const Request& req, const ClientContext& ctx) const {
  auto r = Eval(req, ctx);
  if (!r.ok()) return r.error();
  // A condition that yields a string or a number is an error and not a false, so callers have to
  // check for failure before they read the answer.
  if ((*r)->Typeof != TypeOf::Bool) return Error("condition type failure");
  return (*r)->Bool;
}

}  // namespace tarnwick::iam::iamtypes
