/*
 * Checks how condition trees reduce to a single leaf or an error, by building small trees in
 * memory and comparing the outcome with tables of expected values and texts. Trees are evaluated
 * against one fixed request and one fixed client context, so the account, realm, subject and verb
 * macros must give back fields of those constants. Separate tests cover what the tables do not
 * hold: the identity of returned leaves, a message that contains an address, and clock macros that
 * depend on the time and the process time zone. The last test adds EvalMatch, which accepts only a
 * bool result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "internal/pkg/iam/iamtypes/iamtypes.h"

namespace tarnwick::iam::iamtypes {
namespace {

using NodeP = std::shared_ptr<const Node>;

// Typeof is left alone because a new Node starts as TypeOf::String. The other builders must set
// it, or the node would evaluate as an empty string leaf.
NodeP S(std::string v) {
  auto n = std::make_shared<Node>();
  n->String = std::move(v);
  return n;
}
NodeP B(bool v) {
  auto n = std::make_shared<Node>();
  n->Typeof = TypeOf::Bool;
  n->Bool = v;
  return n;
}
NodeP I(int64_t v) {
  auto n = std::make_shared<Node>();
  n->Typeof = TypeOf::Int;
  n->Int = v;
  return n;
}
// Neither the number nor the kinds of the operands are checked here, which lets the failure cases
// build malformed trees, null operands included.
NodeP Op(Operator op, std::vector<NodeP> operands) {
  auto n = std::make_shared<Node>();
  n->Typeof = TypeOf::Operator;
  n->Operator = op;
  n->Operands = std::move(operands);
  return n;
}
NodeP Op(int op, std::vector<NodeP> operands) { return Op(static_cast<Operator>(op), std::move(operands)); }
// The name, parentheses included, is an operand and not the node's own String. Operands are
// evaluated first, so a name may also be put together by a Concat.
NodeP M(std::string name) { return Op(Operator::Macro, {S(std::move(name))}); }

// Both constants are filled by position, so the values must follow the field order of Request and
// ClientContext. The two accounts and two realms differ from each other, so a macro that reads the
// wrong field gives a visibly wrong string.
const Request kReq{"alice", {}, "read", {}, "zuq:r::s:p:res", {}};
const ClientContext kCtx{"src-acct", "dst-acct", "src-realm", "dst-realm"};

// One slot for each kind of value. Unused slots keep the defaults of a fresh Node, so comparing
// them all also shows that an operator leaves no stray value in its result.
struct Want {
  TypeOf kind;
  std::string s;
  bool b = false;
  int64_t i = 0;
};
Want WS(std::string v) { return {TypeOf::String, std::move(v)}; }
Want WB(bool v) { return {TypeOf::Bool, "", v}; }
Want WI(int64_t v) { return {TypeOf::Int, "", false, v}; }

TEST(Eval, Operators) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* name;
    NodeP tree;
    Want want;
  };
  // Some rows fix behaviour that is easy to change by accident. The second string of "eq strings
  // differ" is the two bytes a and NUL, so comparison must go by length. A glob matches anywhere
  // in the text, as a*c does in xxabcyy, and a dot in it still stands for any character. The
  // largest int64 plus 1 gives the smallest, so sums must wrap without signed overflow, which C++
  // leaves undefined. Strings are ordered by unsigned byte: z is 0x7a and comes before 0xc3.
  const std::vector<Case> cases = {
      {"string leaf", S("x"), WS("x")},
      {"bool leaf", B(true), WB(true)},
      {"int leaf", I(-4), WI(-4)},
      {"eq strings", Op(Operator::Eq, {S("a"), S("a")}), WB(true)},
      {"eq strings differ", Op(Operator::Eq, {S("a"), S(std::string("a\0", 2))}), WB(false)},
      {"eq bools", Op(Operator::Eq, {B(false), B(false)}), WB(true)},
      {"eq ints", Op(Operator::Eq, {I(1), I(2)}), WB(false)},
      {"neq ints", Op(Operator::Neq, {I(1), I(2)}), WB(true)},
      {"neq strings", Op(Operator::Neq, {S("a"), S("a")}), WB(false)},
      {"id", Op(Operator::Id, {I(7)}), WI(7)},
      {"id of tree", Op(Operator::Id, {Op(Operator::Not, {B(true)})}), WB(false)},
      {"concat", Op(Operator::Concat, {S("ab"), S(""), S("c")}), WS("abc")},
      {"concat single", Op(Operator::Concat, {S("x")}), WS("x")},
      {"reeq unanchored", Op(Operator::ReEq, {S("b"), S("abc")}), WB(true)},
      {"reeq anchored", Op(Operator::ReEq, {S("^b"), S("abc")}), WB(false)},
      {"reeq empty pattern", Op(Operator::ReEq, {S(""), S("abc")}), WB(true)},
      {"reeq lazy and classes", Op(Operator::ReEq, {S(R"(^\d+?x[[:alpha:]]$)"), S("12xq")}), WB(true)},
      {"globeq star", Op(Operator::GlobEq, {S("a*c"), S("xxabcyy")}), WB(true)},
      {"globeq question", Op(Operator::GlobEq, {S("a?c"), S("abc")}), WB(true)},
      {"globeq dot kept", Op(Operator::GlobEq, {S("a.c"), S("abc")}), WB(true)},
      {"globeq no match", Op(Operator::GlobEq, {S("^a*z$"), S("abc")}), WB(false)},
      {"not", Op(Operator::Not, {B(false)}), WB(true)},
      {"xor same", Op(Operator::Xor, {B(true), B(true)}), WB(false)},
      {"xor differ", Op(Operator::Xor, {B(true), B(false)}), WB(true)},
      {"or", Op(Operator::Or, {B(false), B(true)}), WB(true)},
      {"or single", Op(Operator::Or, {B(false)}), WB(false)},
      {"exists", Op(Operator::Exists, {B(false), B(true)}), WB(true)},
      {"exists none", Op(Operator::Exists, {B(false), B(false)}), WB(false)},
      {"and", Op(Operator::And, {B(true), B(false), B(true)}), WB(false)},
      {"and all", Op(Operator::And, {B(true), B(true)}), WB(true)},
      {"add", Op(Operator::Add, {I(1), I(2), I(3)}), WI(6)},
      {"add single", Op(Operator::Add, {I(9)}), WI(9)},
      {"add wraps", Op(Operator::Add, {I(kMax), I(1)}), WI(kMin)},
      {"subtract", Op(Operator::Subtract, {I(5), I(7)}), WI(-2)},
      {"subtract wraps", Op(Operator::Subtract, {I(kMin), I(1)}), WI(kMax)},
      {"lt strings", Op(Operator::LessThan, {S("abc"), S("abd")}), WB(true)},
      {"lt capitals first", Op(Operator::LessThan, {S("B"), S("a")}), WB(true)},
      {"lt prefix", Op(Operator::LessThan, {S("ab"), S("abc")}), WB(true)},
      {"lt bytes unsigned", Op(Operator::LessThan, {S("z"), S("\xc3\xa9")}), WB(true)},
      {"lt ints", Op(Operator::LessThan, {I(2), I(1)}), WB(false)},
      {"gt ints", Op(Operator::GreaterThan, {I(2), I(1)}), WB(true)},
      {"gt strings", Op(Operator::GreaterThan, {S("a"), S("b")}), WB(false)},
      {"lte equal", Op(Operator::LessThanEqual, {I(3), I(3)}), WB(true)},
      {"lte greater", Op(Operator::LessThanEqual, {I(4), I(3)}), WB(false)},
      {"gte equal", Op(Operator::GreaterThanEqual, {I(3), I(3)}), WB(true)},
      {"gte less", Op(Operator::GreaterThanEqual, {I(2), I(3)}), WB(false)},
      {"macro zero", M("zero()"), WI(0)},
      {"macro verb", M("verb()"), WS("read")},
      {"macro subject", M("subject()"), WS("alice")},
      {"macro realm", M("realm()"), WS("src-realm")},
      {"macro sourceRealm", M("sourceRealm()"), WS("src-realm")},
      {"macro account", M("account()"), WS("src-acct")},
      {"macro sourceAccount", M("sourceAccount()"), WS("src-acct")},
      {"macro destinationRealm", M("destinationRealm()"), WS("dst-realm")},
      {"macro destinationAccount", M("destinationAccount()"), WS("dst-acct")},
      {"macro built name", Op(Operator::Macro, {Op(Operator::Concat, {S("zero"), S("()")})}), WI(0)},
      {"verb is read and not false",
       Op(Operator::And, {Op(Operator::Eq, {M("verb()"), S("read")}), Op(Operator::Not, {B(false)})}), WB(true)},
  };
  for (const auto& c : cases) {
    auto got = c.tree->Eval(kReq, kCtx);
    // A failing ASSERT returns from the test, so the dereference below is reached only with a
    // value. The EXPECT checks let the remaining rows run.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    const Node& n = **got;
    EXPECT_EQ(n.Typeof, c.want.kind) << c.name;
    EXPECT_EQ(n.String, c.want.s) << c.name;
    EXPECT_EQ(n.Bool, c.want.b) << c.name;
    EXPECT_EQ(n.Int, c.want.i) << c.name;
    EXPECT_TRUE(n.Operands.empty()) << c.name;
  }
}

TEST(Eval, Failures) {
  struct Case {
    NodeP tree;
    std::string want;
  };
  // The rows also fix the order of the checks. Without operands a node is deformed even if its
  // operator number, such as 99, is unknown. Mixed kinds are reported before a wrong count: 1,
  // true and "x" under Eq give the tree's type error, while three equal strings reach the arity
  // error of Eq. For GlobEq a comma, bracket or plus is refused as unsuitable, but a{1001} gets as
  // far as being compiled and fails there, since RE2 allows at most 1000 repeats.
  const std::vector<Case> cases = {
      {Op(Operator::And, {}), "deformed tree"},
      {Op(99, {}), "deformed tree"},
      {Op(Operator::Eq, {I(1), B(true)}), "type error in tree"},
      {Op(Operator::Eq, {I(1), B(true), S("x")}), "type error in tree"},
      {Op(Operator::Eq, {S("a"), S("a"), S("a")}), "eq: arity error"},
      {Op(Operator::Neq, {S("a")}), "neq: arity error"},
      {Op(Operator::Id, {I(1), I(2)}), "id: arity error"},
      {Op(Operator::Concat, {I(1), I(2)}), "concat: type error"},
      {Op(Operator::ReEq, {S("a")}), "reeq: arity error"},
      {Op(Operator::ReEq, {I(1), I(2)}), "reeq: type error, need strings"},
      {Op(Operator::ReEq, {S("("), S("x")}), "unable to properly glob"},
      {Op(Operator::GlobEq, {S("a"), S("b"), S("c")}), "globeq: arity error"},
      {Op(Operator::GlobEq, {B(true), B(true)}), "globeq: type error, need strings"},
      {Op(Operator::GlobEq, {S("a,b"), S("x")}), "regex not suitable for glob, use * and/or ? instead"},
      {Op(Operator::GlobEq, {S("[ab]"), S("x")}), "regex not suitable for glob, use * and/or ? instead"},
      {Op(Operator::GlobEq, {S("a+"), S("x")}), "regex not suitable for glob, use * and/or ? instead"},
      {Op(Operator::GlobEq, {S("a{1001}"), S("x")}), "unable to properly glob"},
      {Op(Operator::GlobEq, {S("a\\"), S("x")}), "unable to properly glob"},
      {Op(Operator::Not, {B(true), B(false)}), "not: arity error"},
      {Op(Operator::Not, {I(1)}), "not: type error"},
      {Op(Operator::Xor, {B(true), B(true), B(true)}), "xor: arity error"},
      {Op(Operator::Xor, {I(1), I(1)}), "xor: bad type"},
      {Op(Operator::Or, {S("a")}), "or: type error"},
      {Op(Operator::And, {I(1)}), "and: type error"},
      {Op(Operator::Exists, {S("")}), "exists: type error"},
      {Op(Operator::Add, {S("1")}), "add: type error"},
      {Op(Operator::Subtract, {I(1)}), "sub: arity error"},
      {Op(Operator::Subtract, {B(true), B(true)}), "sub: bad type"},
      {Op(Operator::LessThan, {I(1)}), "lt: arity error"},
      {Op(Operator::LessThan, {B(true), B(false)}), "lt: bad type"},
      {Op(Operator::GreaterThan, {I(1), I(2), I(3)}), "gt: arity error"},
      {Op(Operator::GreaterThan, {B(true), B(false)}), "gt: bad type"},
      {Op(Operator::LessThanEqual, {I(1)}), "lte: arity error"},
      {Op(Operator::LessThanEqual, {S("a"), S("b")}), "lte: bad type"},
      {Op(Operator::GreaterThanEqual, {I(1)}), "gte: arity error"},
      {Op(Operator::GreaterThanEqual, {S("a"), S("b")}), "gte: bad type"},
      {Op(Operator::Macro, {S("now()"), S("now()")}), "macro: arity error"},
      {Op(Operator::Macro, {I(1)}), "macro op incorrect"},
      {M("Now()"), "macro call not understood: Now()"},
      {M("now( )"), "macro call not understood: now( )"},
      {M(" zero()"), "macro call not understood:  zero()"},
      // The first failing operand wins; the third one would fail otherwise.
      {Op(Operator::And, {B(true), Op(Operator::Not, {I(1)}), M("bogus")}), "not: type error"},
      // An absent node is refused instead of being dereferenced.
      {Op(Operator::Or, {B(true), nullptr}), "absent operand in tree"},
      {Op(Operator::Not, {Op(Operator::Not, {nullptr})}), "absent operand in tree"},
  };
  for (const auto& c : cases) {
    auto got = c.tree->Eval(kReq, kCtx);
    ASSERT_FALSE(got.ok()) << c.want;
    // The whole text is compared. A macro name is echoed untrimmed, which is why the message for "
    // zero()" has two spaces after the colon.
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(Eval, LeavesComeBackFromTheTree) {
  auto leaf = S("x");
  auto root = Op(Operator::Id, {leaf});
  auto got = root->Eval(kReq, kCtx);
  ASSERT_TRUE(got.ok());
  // Addresses are compared, not contents: Id must hand back the very leaf it was given, and an
  // equal copy would fail.
  EXPECT_EQ(got->get(), leaf.get());
  auto self = leaf->Eval(kReq, kCtx);
  ASSERT_TRUE(self.ok());
  EXPECT_EQ(self->get(), leaf.get());
}

// Kind 7 is not in TypeOf, and a node that is not TypeOf::Operator counts as a leaf. Eq and Neq
// both give false here although the two leaves have identical fields, so Neq cannot be written as
// the negation of Eq.
TEST(Eval, LeafOfUnknownKindIsNeverEqual) {
  auto odd1 = std::make_shared<Node>();
  odd1->Typeof = static_cast<TypeOf>(7);
  auto odd2 = std::make_shared<Node>(*odd1);
  for (Operator op : {Operator::Eq, Operator::Neq}) {
    // The root is a temporary that is gone after this statement. The result can still be read
    // because a comparison gives a new leaf that the result owns, unlike Id, which points into the
    // tree.
    auto got = Op(op, {odd1, odd2})->Eval(kReq, kCtx);
    ASSERT_TRUE(got.ok());
    EXPECT_FALSE((*got)->Bool);
  }
}

TEST(Eval, UnknownOperatorNumberShowsTheNode) {
  // 18 is one past Macro, and -1 is Operator::Invalid. The node needs an operand, since without
  // one it would already fail as a deformed tree.
  for (int op : {18, -1}) {
    auto leaf = S("x");
    // Op returns a pointer to const, so the node is copied to make String writable. The copy
    // shares its operand, so the address in the message is still that of leaf.
    auto tree = std::make_shared<Node>(*Op(op, {leaf}));
    tree->String = "q\"\n";
    auto got = tree->Eval(kReq, kCtx);
    ASSERT_FALSE(got.ok());
    char addr[32];
    std::snprintf(addr, sizeof addr, "%p", static_cast<const void*>(leaf.get()));
    EXPECT_EQ(got.error().Text(), "should not be able to reach here: iamtypes.Node{Typeof:3, String:\"q\\\"\\n\", Bool:false, "
                                  "Int:0, Operator:" + std::to_string(op) +
                                      ", Operands:[]*iamtypes.Node{(*iamtypes.Node)(" + addr + ")}}");
  }
}

TEST(Eval, TimeMacros) {
  // Read before the evaluation, so the macro cannot give less. The 5 seconds allowed above it
  // absorb a slow run or a second that ticks over in between.
  const int64_t before = std::time(nullptr);
  auto now = M("now()")->Eval(kReq, kCtx);
  ASSERT_TRUE(now.ok());
  EXPECT_EQ((*now)->Typeof, TypeOf::Int);
  EXPECT_GE((*now)->Int, before);
  EXPECT_LE((*now)->Int, before + 5);

  auto iso = M("nowISO8601()")->Eval(kReq, kCtx);
  ASSERT_TRUE(iso.ok());
  RE2 form(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)");
  EXPECT_TRUE(RE2::FullMatch((*iso)->String, form)) << (*iso)->String;
}

TEST(Eval, TimeMacroZoneOffset) {
  const char* old = std::getenv("TZ");
  // Copied because the pointer from getenv may not survive the setenv calls below.
  std::string saved = old ? old : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  auto iso = M("nowISO8601()")->Eval(kReq, kCtx);
  // POSIX zone strings count offsets westward, so -5:30 lies east of UTC and must print as +05:30.
  setenv("TZ", "IST-5:30", 1);
  tzset();
  auto india = M("nowISO8601()")->Eval(kReq, kCtx);
  // TZ is restored before the first ASSERT, because a failing one returns early and would leave
  // the changed zone to later tests in the process.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_TRUE(iso.ok());
  EXPECT_EQ((*iso)->String.back(), 'Z');
  ASSERT_TRUE(india.ok());
  // A date and time in the form yyyy-mm-ddThh:mm:ss takes 19 characters, so what follows is the
  // offset alone.
  EXPECT_EQ((*india)->String.substr(19), "+05:30");
}

TEST(EvalMatch, DemandsBool) {
  auto t = B(true)->EvalMatch(kReq, kCtx);
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(*t);
  // The verb in kReq is "read", so this gives a successful result that holds false, which must
  // stay distinct from an error.
  auto f = Op(Operator::Eq, {M("verb()"), S("write")})->EvalMatch(kReq, kCtx);
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(*f);
  for (const NodeP& n : {I(1), S("true")}) {
    auto r = n->EvalMatch(kReq, kCtx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "condition type failure");
  }
  // An error raised inside the tree keeps its own text and is not replaced by "condition type
  // failure".
  auto e = Op(Operator::Not, {})->EvalMatch(kReq, kCtx);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().Text(), "deformed tree");
}

}  // namespace
}  // namespace tarnwick::iam::iamtypes
