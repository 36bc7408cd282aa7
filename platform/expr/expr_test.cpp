/*
 * Runs the expression language end to end and then its value type alone. Two tables send source
 * texts through Eval against the environment of TestEnv and compare the result, as Show prints it,
 * or the exact failure text. Further tests compile or bind once and then change the environment,
 * to pin down when names are read and what a called function may replace during a run. The last
 * tests build values directly and check their text form, ownership, key order and views. Tests
 * share no state, since each builds its own environment or values, so they can run in any order.
 */
#include "platform/expr/expr.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/expr/fixed_record.h"

namespace tarnwick::expr {
namespace {

Value Texts(std::vector<std::string> l) { return Value::TextList(l); }

// The tables below depend on these exact values and on which names are missing: unknown, foo and a
// must stay unbound, and changing a value changes expected results.
Env TestEnv() {
  Env env;
  env["i32"] = Value::Int(-5);
  env["u8"] = Value::Uint(200);
  // This is 9223372036854775813, past the largest int64_t, so it exists only as a uint. Adding i32
  // gives 9223372036854775808, which still does not fit an int.
  env["big"] = Value::Uint((uint64_t{1} << 63) + 5);
  env["umax"] = Value::Uint(std::numeric_limits<uint64_t>::max());
  env["text"] = Value::Text("abc");
  env["list"] = Value::List({Value::Int(1), Value::Int(2), Value::Int(3)});
  env["names"] = Texts({"a", "b"});
  // The keys are given out of order, so MapOf has to sort them. The zero under b lets a present
  // key with value 0 be told from a missing one, which reads as nil.
  env["m"] = Value::MapOf({{Value::Text("b"), Value::Uint(0)}, {Value::Text("a"), Value::Uint(1)}});
  // A null record turns into nil here, so absent.Type fails as a fetch from nil and not as a
  // record without that field.
  env["absent"] = Value::RecordOf(nullptr);
  // Mpi is a member whose value is nil, so rec.Mpi == nil holds, while rec.Nope fails because the
  // record has no such member.
  env["rec"] = Value::RecordOf(std::make_shared<FixedRecord>(
      "Volume", std::vector<std::pair<std::string, Value>>{
                    {"Type", Value::Text("PERSISTENT")},
                    {"Mpi", Value::RecordOf(nullptr)},
                    {"Devices", Value::MapOf({{Value::Text("gpu"), Value::Uint(2)}})}}));
  // The parameter list of the lambda fixes both the argument count and the conversions. A call
  // with two arguments or with a text fails without reaching the body.
  env["isEven"] = TypedFunc("isEven", [](int64_t i) { return i % 2 == 0; });
  env["join"] = TypedFunc("join", [](std::vector<std::string> l, std::string sep) {
    std::string out;
    for (size_t i = 0; i < l.size(); ++i) {
      if (i > 0) out += sep;
      out += l[i];
    }
    return out;
  });
  // Returning a Result lets a typed function fail. The error holds just the message; the place and
  // source line seen in the failure table are added for the call.
  env["fail"] = TypedFunc("fail", [](int64_t) -> Result<bool> { return Error("boom"); });
  return env;
}

// Puts the type before the text, because String alone prints Int(1) and Uint(1) alike; with it
// they read int:1 and uint:1.
std::string Show(const Value& v) { return v.TypeName() + ":" + v.String(); }

TEST(Eval, Results) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Some rows check more than a value. list has three items, so the lazy rows would fail if
  // list[10] were evaluated. len counts characters: the text with the two-byte letter has six
  // bytes and length 5. An expected text is split before AA because A is a hex digit and would
  // otherwise join the escape in front of it.
  const Case cases[] = {
      // precedence and associativity
      {"1 + 2 * 3", "int:7"},
      {"(1 + 2) * 3", "int:9"},
      {"10 - 2 - 3", "int:5"},
      {"-2 * 3", "int:-6"},
      {"7 / 2", "int:3"},
      {"7 % 3", "int:1"},
      {"7.0 / 2", "float:3.5"},
      {"1 + 2 == 3 and 2 < 3", "bool:true"},
      {"true or false and false", "bool:true"},
      {"true || false && false", "bool:true"},
      {"not true == false", "bool:true"},
      {"!false && !(1 > 2)", "bool:true"},
      {"'ab' + \"c\"", "text:abc"},
      {"'it\\'s' + \"\\t\"", "text:it's\t"},
      {"'caf\\u00e9' + '\\x41\\101'", "text:caf\xC3\xA9" "AA"},
      // the conditional, right-associative and lazy
      {"len(text) == 0 ? true : text == 'abc'", "bool:true"},
      {"false ? 1 : true ? 2 : 3", "int:2"},
      {"true ? 1 : list[10]", "int:1"},
      {"false and list[10] == 1", "bool:false"},
      // membership
      {"'b' in names", "bool:true"},
      {"'c' in names", "bool:false"},
      {"'c' not in names", "bool:true"},
      {"'a' in m", "bool:true"},
      {"2 in list", "bool:true"},
      {"u8 in [1, 200]", "bool:true"},
      // quantifiers with #
      {"all(list, {# > 0})", "bool:true"},
      {"all(list, {# > 1})", "bool:false"},
      {"all([], {# > 1})", "bool:true"},
      {"any(list, {# == 3})", "bool:true"},
      {"none(list, {# > 3})", "bool:true"},
      {"all(names, {# in m})", "bool:true"},
      {"all([[1, 2], [3]], {len(#) > 0 and all(#, {# > 0})})", "bool:true"},
      // nil and absent records
      {"nil == nil", "bool:true"},
      {"absent == nil", "bool:true"},
      {"rec.Mpi == nil", "bool:true"},
      {"rec != nil", "bool:true"},
      {"nil != 0", "bool:true"},
      {"m['z'] == nil", "bool:true"},
      // numbers compare by value whatever their width and signedness
      {"u8 > i32", "bool:true"},
      {"i32 < u8", "bool:true"},
      {"big > i32", "bool:true"},
      {"big == 9223372036854775813", "bool:true"},
      {"u8 == 200.0", "bool:true"},
      {"big + i32", "uint:9223372036854775808"},
      {"umax * 1", "uint:18446744073709551615"},
      {"-9223372036854775808", "int:-9223372036854775808"},
      {"m['a'] == 1", "bool:true"},
      // indexing and members
      {"list[0]", "int:1"},
      {"m['b']", "uint:0"},
      {"m.a", "uint:1"},
      {"rec.Type == 'PERSISTENT'", "bool:true"},
      {"rec['Type']", "text:PERSISTENT"},
      {"rec.Devices['gpu'] > 0", "bool:true"},
      // calls and len
      {"isEven(4)", "bool:true"},
      {"join(names, ', ')", "text:a, b"},
      {"len('h\xC3\xA9llo')", "int:5"},
      {"len(m) + len(list)", "int:5"},
      {"1.5e3", "float:1500"},
  };
  const Env env = TestEnv();
  for (const auto& c : cases) {
    auto r = Eval(c.text, env);
    // The assertion ends the test at the first row that fails to evaluate, since the next line
    // reads the result. A wrong value there lets the remaining rows run.
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().Text();
    EXPECT_EQ(Show(*r), c.want) << c.text;
  }
}

TEST(Eval, Failures) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Columns count from 1 and the caret follows column minus one dots, so 1 / 0 fails at 1:3 under
  // two dots. Operators are marked at their sign, indexing at the bracket, member access at the
  // member's name and calls at the function's name. With several source lines, just the one at
  // fault is shown.
  const Case cases[] = {
      // compile time
      {"unknown + 1", "unknown name unknown (1:1)\n | unknown + 1\n | ^"},
      {"1 +", "unexpected end of input (1:4)\n | 1 +\n | ...^"},
      {"", "unexpected end of input (1:1)\n | \n | ^"},
      {"(1 + 2", "unexpected end of input (1:7)\n | (1 + 2\n | ......^"},
      {"1 2", "unexpected token 2 (1:3)\n | 1 2\n | ..^"},
      {"'abc", "unterminated text (1:1)\n | 'abc\n | ^"},
      {"'a\\qb'", "invalid escape in text (1:3)\n | 'a\\qb'\n | ..^"},
      {"a @ b", "unexpected character '@' (1:3)\n | a @ b\n | ..^"},
      {"# > 1", "# outside of a predicate (1:1)\n | # > 1\n | ^"},
      {"all(list)", "all takes a list and a predicate {...} (1:1)\n | all(list)\n | ^"},
      {"isEven({# > 0})", "a predicate {...} is only allowed in all, any and none (1:8)\n | isEven({# > 0})\n | .......^"},
      {"len", "len must be called (1:1)\n | len\n | ^"},
      {"isEven(1, 2)", "too many arguments to call isEven (1:1)\n | isEven(1, 2)\n | ^"},
      {"join(names)", "not enough arguments to call join (1:1)\n | join(names)\n | ^"},
      {"names(1)", "names is not a function (1:1)\n | names(1)\n | ^"},
      {"1 +\n  foo", "unknown name foo (2:3)\n |   foo\n | ..^"},
      {"99999999999999999999", "integer 99999999999999999999 is out of range (1:1)\n | 99999999999999999999\n | ^"},
      // run time
      {"fail(1)", "boom (1:1)\n | fail(1)\n | ^"},
      {"1 == 1 and fail(2)", "boom (1:12)\n | 1 == 1 and fail(2)\n | ...........^"},
      {"isEven('x')", "argument 1: cannot use text as int (1:1)\n | isEven('x')\n | ^"},
      {"text < 1", "invalid operation: text < int (1:6)\n | text < 1\n | .....^"},
      {"list[5]", "index out of range: 5 (length 3) (1:5)\n | list[5]\n | ....^"},
      {"1 / 0", "integer divide by zero (1:3)\n | 1 / 0\n | ..^"},
      {"big * big", "integer overflow (1:5)\n | big * big\n | ....^"},
      {"umax * umax", "integer overflow (1:6)\n | umax * umax\n | .....^"},
      {"umax * i32", "integer overflow (1:6)\n | umax * i32\n | .....^"},
      {"rec.Nope", "type Volume has no field Nope (1:5)\n | rec.Nope\n | ....^"},
      {"absent.Type", "cannot fetch Type from nil (1:8)\n | absent.Type\n | .......^"},
      {"1 ? 2 : 3", "the condition of ?: needs a bool, not int (1:3)\n | 1 ? 2 : 3\n | ..^"},
      {"1 and true", "and needs a bool, not int (1:3)\n | 1 and true\n | ..^"},
      {"len(1)", "invalid argument for len: int (1:1)\n | len(1)\n | ^"},
      {"all(list, {#})", "predicate of all must yield a bool, not int (1:11)\n | all(list, {#})\n | ..........^"},
      {"'a' in text", "invalid operation: text in text (1:5)\n | 'a' in text\n | ....^"},
  };
  const Env env = TestEnv();
  for (const auto& c : cases) {
    auto r = Eval(c.text, env);
    // The streamed text is evaluated only when the assertion fails, which is when r holds a value,
    // so reading it here is valid.
    ASSERT_FALSE(r.ok()) << c.text << " gave " << Show(*r);
    EXPECT_EQ(r.error().Text(), c.want) << c.text;
  }
}

TEST(Eval, DeepOrLongSourcesAreRefusedAndShortOnesRun) {
  const Env env = TestEnv();
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string text;
    const char* want;  // the start of the failure
  };
  // The brackets are never closed, so the depth limit has to stop the parser before it meets the
  // end of input. A hundred opening brackets pass and the next one, at column 101, is refused.
  const Case refused[] = {
      {repeat("(", 1000) + "1", "expression nested too deeply (1:101)"},
      {repeat("!", 5000) + "true", "expression nested too deeply (1:100)"},
      {repeat("[", 200) + "1", "expression nested too deeply (1:101)"},
      {std::string("1").append(repeat(" + 1", 5000)), "expression too long"},
  };
  for (const auto& c : refused) {
    auto r = Eval(c.text, env);
    ASSERT_FALSE(r.ok()) << c.text.substr(0, 20);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The full failure may quote a source line thousands of characters long.
    EXPECT_EQ(r.error().Text().rfind(c.want, 0), 0u) << r.error().Text().substr(0, 80);
  }
  auto nested = Eval(repeat("(", 90).append("1").append(repeat(")", 90)), env);
  ASSERT_TRUE(nested.ok()) << nested.error().Text().substr(0, 80);
  EXPECT_EQ(Show(*nested), "int:1");
  // A chain of 1500 additions is far beyond the nesting limit in operators yet must run: operators
  // side by side do not count as nesting the way brackets do.
  auto chain = Eval(std::string("0").append(repeat(" + 1", 1500)), env);
  ASSERT_TRUE(chain.ok()) << chain.error().Text().substr(0, 80);
  EXPECT_EQ(Show(*chain), "int:1500");
}

TEST(Program, CompiledOnceRunsAgainstOtherValues) {
  Env env{{"value", Value::Int(1)}};
  auto p = Compile("value > 0", env);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  // The qualifier is needed: inside a test body the unqualified name finds the Run member of the
  // test base class first.
  EXPECT_TRUE(expr::Run(*p, env)->AsBool());
  env["value"] = Value::Uint(0);
  EXPECT_FALSE(expr::Run(*p, env)->AsBool());
  // The same program now meets a text. Compiling checked names and not types, so the mismatch
  // appears at run time, still with its place in the source.
  env["value"] = Value::Text("x");
  EXPECT_EQ(expr::Run(*p, env).error().Text(), "invalid operation: text > int (1:7)\n | value > 0\n | ......^");
  EXPECT_EQ(p->Source(), "value > 0");
}

TEST(Program, FunctionMayRebindItsOwnName) {
  // A called function may replace its own binding while it runs; the call
  // must not lose the function under it.
  Env env;
  // The first assignment drops the environment's reference to the function being executed. The
  // next line still reads the captured env from that closure, so the run must hold its own
  // reference until the call returns.
  env["f"] = Func("f", 0, 0, [&env](std::span<const Value>) -> Result<Value> {
    env["f"] = Value();
    env["late"] = Value::Int(1);
    return Value::Text("done");
  });
  auto r = Eval("f()", env);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->AsText(), "done");
}

// Operands are read in place where that is safe: what a later call
// rebinds does not change what was read before it, nor the list a
// predicate walks. Bound or not, a run sees the names' current values.
TEST(Program, CallsRebindingNamesLeaveWhatWasReadBefore) {
  Env env{{"x", Value::Int(1)}, {"xs", Value::List({Value::Int(1), Value::Int(2)})}};
  // Without an argument it returns 2, the new value of x; with one it tells whether the argument
  // is positive. Either way it replaces both names, releasing the environment's hold on the list a
  // predicate may be walking.
  env["rebind"] = Func("rebind", 0, 1, [&env](std::span<const Value> a) -> Result<Value> {
    env["x"] = Value::Int(2);
    env["xs"] = Value::List({});
    return a.empty() ? Value::Int(2) : Value::Bool(a[0].AsInt() > 0);
  });
  // x is read as 1 before the call sets it to 2 and returns 2, so the comparison is false. Reading
  // x after the call would give 2 == 2.
  EXPECT_FALSE(Eval("x == rebind()", env)->AsBool());
  EXPECT_TRUE(Eval("x == 2", env)->AsBool());
  // The call above emptied xs, so the list is put back for the predicate to have something to
  // walk.
  env["xs"] = Value::List({Value::Int(1), Value::Int(2)});
  EXPECT_TRUE(Eval("all(xs, {rebind(#)})", env)->AsBool());
  EXPECT_EQ(Eval("len(xs)", env)->AsInt(), 0);

  auto p = Compile("x + 1", env);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  Bound b = Bind(*p, env);
  // x was 2 when bound, left so by rebind. A value captured at that point would give 3 instead of
  // 42.
  env["x"] = Value::Int(41);
  EXPECT_EQ(expr::Run(b)->AsInt(), 42);
  // A name the environment lacked when bound is looked up at each run.
  Env other{{"y", Value::Int(1)}};
  auto q = Compile("y", other);
  ASSERT_TRUE(q.ok());
  // Binding does not fail on the missing name; the run reports it. Once y is added, the same bound
  // program finds it without a new Bind.
  Bound late = Bind(*q, env);
  EXPECT_EQ(expr::Run(late).error().Text(), "unknown name y (1:1)\n | y\n | ^");
  env["y"] = Value::Int(7);
  EXPECT_EQ(expr::Run(late)->AsInt(), 7);
}

// What a run read, by name bits: the test "read nothing but value" that
// lets a caller reuse a verdict must never pass by accident, also past
// the 64 names that have bits of their own.
TEST(Program, RunsReportTheNamesTheyRead) {
  Env env{{"x", Value::Int(1)}, {"y", Value::Int(2)}, {"value", Value::Int(0)}};
  auto p = Compile("value > 0 ? y : x", env);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  Bound b = Bind(*p, env);
  // A run adds bits and clears none, so the caller must start from zero, as is done again before
  // the second run.
  uint64_t read = 0;
  ASSERT_TRUE(expr::Run(b, &read).ok());
  // value is 0, so the condition is false and x is read. The bit of y must be absent although the
  // program mentions it.
  EXPECT_EQ(read, NameBit(b, "value") | NameBit(b, "x"));
  EXPECT_EQ(NameBit(b, "absent"), 0u);

  std::string many;
  // Seventy names before value make it the 71st, beyond the 64 that have their own bits.
  for (int i = 0; i < 70; ++i) {
    std::string name = "n";
    name += std::to_string(i);
    env[name] = Value::Int(i);
    many += name;
    many += " + ";
  }
  auto q = Compile(many + "value", env);
  ASSERT_TRUE(q.ok()) << q.error().Text();
  Bound c = Bind(*q, env);
  read = 0;
  ASSERT_TRUE(expr::Run(c, &read).ok());
  EXPECT_EQ(NameBit(c, "value"), 0u);
  // Since value has no bit, masking it removes nothing, and the bits left over keep a check for
  // "nothing but value" from succeeding. Masking n0 as well takes away just one bit.
  EXPECT_NE(read & ~(NameBit(c, "value") | NameBit(c, "n0")), 0u);
}

TEST(Value, DefaultTextForm) {
  struct Case {
    Value v;
    const char* want;
  };
  const Case cases[] = {
      {Value(), "<nil>"},
      {Value::RecordOf(nullptr), "<nil>"},
      {Value::Bool(false), "false"},
      {Value::Int(-3), "-3"},
      {Value::Uint(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Value::Float(0.5), "0.5"},
      {Value::Float(100000), "100000"},
      {Value::Float(1e6), "1e+06"},
      {Value::Float(1.25e-7), "1.25e-07"},
      {Value::Text("a b"), "a b"},
      {Texts({}), "[]"},
      {Texts({"DEBUG", "X=1"}), "[DEBUG X=1]"},
      {Value::MapOf({}), "map[]"},
      {Value::MapOf({{Value::Text("b"), Value::Int(2)}, {Value::Text("a"), Texts({"x"})}}), "map[a:[x] b:2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.String(), c.want);
}

// Copies and moves of every kind keep what it holds; an owned text lives
// as long as its last copy, a moved-from value is nil.
TEST(Value, CopiesAndMovesKeepWhatTheyHold) {
  // The list covers every kind and each way a value is stored: plain words, a counted text block
  // and a shared pointer. The view refers to a literal, whose characters last for the whole
  // program.
  const Value kinds[] = {
      Value(),
      Value::Bool(true),
      Value::Int(-7),
      Value::Uint(7),
      Value::Float(2.5),
      Value::Text("owned"),
      Value::TextView("viewed"),
      Texts({"a", "b"}),
      Value::MapOf({{Value::Text("k"), Value::Int(1)}}),
      Value::RecordOf(std::make_shared<FixedRecord>("R", std::vector<std::pair<std::string, Value>>{})),
      TypedFunc("f", [](int64_t i) { return i; }),
      Value::Err(Error("e")),
  };
  for (const auto& v : kinds) {
    const std::string want = Show(v);
    Value copy = v;
    Value moved = std::move(copy);
    EXPECT_EQ(Show(moved), want);
    EXPECT_TRUE(Equal(moved, v)) << want;
    // Starting from an owned text gives the assignment something to release first.
    Value assigned = Value::Text("replaced");
    assigned = moved;
    const Value& alias = assigned;
    // Assigns the value to itself through a second name; the operator compares addresses and
    // leaves what is held untouched.
    assigned = alias;
    EXPECT_EQ(Show(assigned), want);
    // Both sides refer to the same content here, so releasing the target must give up one share
    // and leave the source's intact.
    assigned = std::move(moved);
    EXPECT_EQ(Show(assigned), want);
    // Moving out of an owned text or a shared kind leaves nil, whereas scalars and views are
    // copied as words and the source keeps them. Both outcomes are accepted.
    EXPECT_TRUE(moved.IsNil() || moved.kind() == v.kind()) << want;
  }
  Value kept;
  {
    std::string s(40, 'x');
    Value t = Value::Text(s);
    // When the block ends, kept is the last owner. The source string is overwritten meanwhile, so
    // a value that merely referred to it would not show the x characters afterwards.
    kept = t;
    s.assign(40, 'y');
  }
  EXPECT_EQ(kept.AsText(), std::string(40, 'x'));
}

// Maps keep their keys in order and the last of equal keys, texts by their
// bytes past any common head and numbers by value whatever their kind.
TEST(Value, MapsOrderTheirKeys) {
  auto text = [](std::string_view s) { return Value::Text(s); };
  // The length is given because construction from the literal alone would stop at the zero byte;
  // this key has nine bytes.
  const std::string nul("abcdefgh\0", 9);
  // Four keys share the eight bytes abcdefgh, so length or the ninth byte decides: the bare text,
  // then the zero byte, then i. job10 precedes job9 because bytes are compared, not numbers. The
  // view of job9 equals the owned one and comes later, so 7 replaces 4.
  Value texts = Value::MapOf({{text("job10"), Value::Int(1)},
                              {text("abcdefghij"), Value::Int(2)},
                              {text(nul), Value::Int(3)},
                              {text("job9"), Value::Int(4)},
                              {text(""), Value::Int(5)},
                              {text("abcdefgh"), Value::Int(6)},
                              {Value::TextView("job9"), Value::Int(7)},
                              {text("abcdefghi"), Value::Int(8)}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : texts.AsMap().entries) keys.push_back(std::string(k.AsText()) + "=" + v.String());
  EXPECT_EQ(keys, (std::vector<std::string>{"=5", "abcdefgh=6", nul + "=3", "abcdefghi=8", "abcdefghij=2", "job10=1",
                                            "job9=7"}));
  // Uint 3 and Int 3 are one key and the later entry wins, leaving five of six. Bools sort before
  // numbers and numbers before texts, with 2.5 between -1 and 3.
  Value mixed = Value::MapOf({{Value::Uint(3), text("u3")},
                              {text("a"), text("a")},
                              {Value::Int(-1), text("i-1")},
                              {Value::Float(2.5), text("f")},
                              {Value::Int(3), text("i3")},
                              {Value::Bool(true), text("t")}});
  EXPECT_EQ(mixed.String(), "map[true:t -1:i-1 2.5:f 3:i3 a:a]");
  // The entries arrive already sorted, so repeated keys must be dropped even when there is nothing
  // to reorder.
  Value inOrder = Value::MapOf(
      {{text("a"), Value::Int(1)}, {text("a"), Value::Int(2)}, {text("b"), Value::Int(3)}, {text("b"), Value::Int(4)}});
  EXPECT_EQ(inOrder.String(), "map[a:2 b:4]");
}

// A text over characters it does not own is the owned text of the same
// bytes wherever a text goes: operators, map keys, arguments, text forms.
TEST(Value, TextViewsAreTexts) {
  // Declared before env so that it is destroyed after it; the views in env point into these
  // characters.
  const std::string chars = "gpu";
  Env env;
  env["v"] = Value::TextView(chars);
  env["o"] = Value::Text("gpu");
  env["byOwned"] = Value::MapOf({{Value::Text("gpu"), Value::Int(1)}});
  // The view and the owned text are the same key, so one entry remains, holding the later value 3.
  env["byView"] = Value::MapOf({{Value::TextView(chars), Value::Int(2)}, {Value::Text("gpu"), Value::Int(3)}});
  env["views"] = Value::List({Value::TextView(chars)});
  // Taking a std::string gives the function its own copy, so changing letters in place leaves
  // chars as it was. The arithmetic holds for lowercase ASCII letters, which is all this test
  // passes.
  env["upper"] = TypedFunc("upper", [](std::string s) {
    for (auto& c : s) c = static_cast<char>(c - 'a' + 'A');
    return s;
  });
  // The parameter reads the characters in place. The cast makes the result an int, as the expected
  // int:3 requires.
  env["size"] = TypedFunc("size", [](std::string_view s) { return static_cast<int64_t>(s.size()); });
  const std::pair<const char*, const char*> cases[] = {
      {"v == o and o == v", "bool:true"},
      {"v < o or v > o", "bool:false"},
      {"v + o", "text:gpugpu"},
      {"len(v)", "int:3"},
      {"byOwned[v]", "int:1"},
      {"byView[o]", "int:3"},
      {"len(byView)", "int:1"},
      {"o in views and v in ['gpu']", "bool:true"},
      {"upper(v)", "text:GPU"},
      {"size(v)", "int:3"},
  };
  for (const auto& [text, want] : cases) {
    auto r = Eval(text, env);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().Text();
    EXPECT_EQ(Show(*r), want) << text;
  }
  const Value& v = env["v"];
  const Value& o = env["o"];
  EXPECT_EQ(v.kind(), Kind::kText);
  EXPECT_EQ(Show(v), Show(o));
  EXPECT_TRUE(Equal(v, o));
  // Neither sorting before the other is what makes two keys equal to a map.
  EXPECT_FALSE(KeyLess(v, o) || KeyLess(o, v));
  // This compares addresses, not characters: after being stored and used in the runs, the view
  // still refers to the original bytes.
  EXPECT_EQ(v.AsText().data(), chars.data());
}

}  // namespace
}  // namespace tarnwick::expr
