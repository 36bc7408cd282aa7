/*
 * Exercises ReadMessageJSON from outside, checking the filled messages, the refusals and the exact
 * error texts. Policy requests carry most of the cases, because they combine lists, wrappers, a
 * oneof and recursive conditions; workflow messages add maps, enums, bytes, times and unsigned
 * numbers. The texts cover one-line refusals, a shared table of JSON samples, and inputs of a
 * million brackets that would exhaust a recursive reader.
 */
#include "pkg/api/v1/read_json.h"

#include <gtest/gtest.h>

#include <string>

#include "iam.pb.h"
#include "pkg/api/v1/nest_test.h"
#include "pkg/api/v1/text.h"
#include "pkg/api/v1/wire/wire.h"
#include "tests/support/json_texts.h"
#include "workflow.pb.h"
#include "workflow_definition.pb.h"
#include "workflow_gateway.pb.h"

namespace tarnwick::api::v1 {
namespace {

// Mixes both spellings, default_realm beside invertSubject, and separates absent from empty: a
// null adjective stays unset, whereas "" for adverb and false for invertSubject create their
// wrappers, so the has_ checks hold although the values are defaults. In the second condition the
// null bool does not compete with string for the oneof, and {} still counts as a third element.
TEST(ReadJSON, PolicyFile) {
  PoliciesPutRequest m;
  Error err = ReadMessageJSON(R"js({
    "default_realm": "r",
    "policies": [
      {"name": "p", "adjective": null, "adverb": "", "invertSubject": false, "objectAdjective": "o",
       "conditions": [
         {"operator": {"operator": "GreaterThan", "operands": [
           {"operator": {"operator": "Macro", "operands": [{"string": "now()"}]}},
           {"int64": "42"}]}},
         {"string": "s", "bool": null},
         {}
       ]}
    ]
  })js",
                              &m);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(m.default_realm(), "r");
  ASSERT_EQ(m.policies_size(), 1);
  const Policy& p = m.policies(0);
  EXPECT_FALSE(p.has_adjective());
  EXPECT_TRUE(p.has_adverb());
  EXPECT_TRUE(p.has_invert_subject());
  EXPECT_FALSE(p.invert_subject().value());
  EXPECT_FALSE(p.has_invert_verb());
  EXPECT_EQ(p.object_adjective().value(), "o");
  ASSERT_EQ(p.conditions_size(), 3);
  EXPECT_EQ(p.conditions(0).operator_().operands(1).int64(), 42);
  EXPECT_EQ(p.conditions(1).string(), "s");
  EXPECT_EQ(p.conditions(2).type_case(), Condition::TYPE_NOT_SET);

  // Reuses the filled message on purpose: the old policy must be gone, which shows that the target
  // is cleared before reading.
  EXPECT_FALSE(ReadMessageJSON("{}", &m));
  EXPECT_EQ(m.policies_size(), 0);
}

// Asserts just that an error comes back; the wording is pinned in RefusalsSayWhereAndWhy. Some
// texts fail as JSON, such as the one with x after the closing brace, and others are valid JSON in
// a shape the message does not take. The string "9223372036854775808" is one past the largest
// int64.
TEST(ReadJSON, RefusesEveryOtherShape) {
  const char* refused[] = {
      R"({"defaultRealm": "a", "default_realm": "b"})",
      R"({"policies": [{"invertVerb": true, "invert_verb": false}]})",
      R"({"policies": [{"name": "a", "name": "b"}]})",
      R"({"policies": [{"conditions": [{"string": "x", "bool": true}]}]})",
      R"({"policies": [{"conditions": [{"int64": 42.5}]}]})",
      R"({"policies": [{"adjective": {"value": "x"}}]})",
      R"({"policies": [null]})",
      R"({"policies": [{"Name": "x"}]})",
      R"({"unknown": 1})",
      R"({} x)",
      R"({"policies": [)",
      // Every field in its canonical shape only.
      R"({"policies": {"name": "p", "subject": "user:ann", "verb": "delete", "allow": true}})",
      R"({"policies": {"name": "p", "invertVerb": true, "invert_verb": false}})",
      R"({"policies": [[]]})",
      R"({"policies": "p"})",
      R"({"policies": [{"allow": "true"}]})",
      R"({"policies": [{"allow": "yes"}]})",
      R"({"policies": [{"allow": 1}]})",
      R"({"policies": [{"invertVerb": "true"}]})",
      R"({"policies": [{"invertVerb": {"value": true}}]})",
      R"({"policies": [{"adjective": ["x"]}]})",
      R"({"policies": [{"name": 5}]})",
      R"({"policies": [{"conditions": {"string": "x"}}]})",
      R"({"policies": [{"conditions": [{"operator": "Eq"}]}]})",
      R"({"policies": [{"conditions": [{"operator": {"operands": {"bool": true}}}]}]})",
      R"({"policies": [{"conditions": [{"operator": {"operands": [null]}}]}]})",
      R"({"policies": [{"conditions": [{"bool": true, "operator": {}}]}]})",
      R"({"policies": [{"conditions": [{"int64": "4x"}]}]})",
      R"({"policies": [{"conditions": [{"int64": 1e30}]}]})",
      R"({"policies": [{"conditions": [{"int64": "9223372036854775808"}]}]})",
      R"({"policies": [{"conditions": [{"int64": true}]}]})",
      R"([])",
      R"(null)",
      R"("policies")",
      R"({"policies": []} {})",
  };
  for (const char* text : refused) {
    PoliciesPutRequest m;
    EXPECT_TRUE(ReadMessageJSON(text, &m)) << text;
  }
}

// Every text that is JSON is read as JSON (its shape may still be refused);
// every other one gets the syntax error.
TEST(ReadJSON, TheTableOfTexts) {
  for (const auto& t : testing::JSONTexts()) {
    PoliciesPutRequest m;
    const std::string got = ReadMessageJSON(t.text, &m).Text();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Texts with a verdict other than kMust and kMustNot are still read, but either outcome is
    // accepted for them.
    const bool syntax = got.rfind("json: parse error at line ", 0) == 0;
    if (t.verdict == testing::JSONVerdict::kMust) {
      EXPECT_FALSE(syntax) << t.name << ": " << got;
    } else if (t.verdict == testing::JSONVerdict::kMustNot) {
      EXPECT_TRUE(syntax) << t.name << ": " << got;
    }
  }
}

// Compares whole messages, so a change to wording, path or position shows up here. A refused
// string, literal or bracket is reported at its last character: "nmae" spans columns 16 to 21 and
// gives 21. A refused number is reported one character after its end: 42.5 spans 41 to 44 and
// gives 45.
TEST(ReadJSON, RefusalsSayWhereAndWhy) {
  struct Case {
    // A std::string and not a C string, because some texts contain a NUL byte and must keep what
    // follows it.
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"policies": [{"nmae": "a"}]})",
       "json: line 1, column 21: policies[0].nmae: unknown field in tarnwick.api.v1.Policy"},
      {"{\n  \"policies\": [{\"name\": \"p\"},\n    {\"allow\": \"yes\"}]}",
       "json: line 3, column 19: policies[1].allow: a bool field takes true or false, not \"yes\""},
      {R"({"policies": {"name": "p"}})",
       "json: line 1, column 14: policies: a list is written as a JSON array, not an object"},
      {R"({"policies": [{"invertVerb": true, "invert_verb": false}]})",
       "json: line 1, column 48: policies[0].invert_verb: field invert_verb given twice"},
      {R"({"policies": [{"conditions": [{"string": "x", "bool": true}]}]})",
       "json: line 1, column 58: policies[0].conditions[0].bool: oneof type already holds string"},
      {R"({"policies": [{"adjective": {"value": "x"}}]})",
       "json: line 1, column 29: policies[0].adjective: a wrapper takes its bare value, not an object"},
      {R"({"policies": [null]})", "json: line 1, column 18: policies[0]: a list holds no null elements"},
      {R"({"policies": [{"conditions": [{"int64": 42.5}]}]})",
       "json: line 1, column 45: policies[0].conditions[0].int64: 42.5 is not an integer"},
      {R"({"policies": []} x)", "json: parse error at line 1, column 18: unexpected 'x' after the value"},
      // The whole text is read: a NUL byte ends nothing.
      {std::string(R"({"policies":[{"name":"p1","allow":true}]})") + '\0' + R"({"policies": [garbage)",
       "json: parse error at line 1, column 42: unexpected U+0000 after the value"},
      {std::string("{}\0garbage", 10), "json: parse error at line 1, column 3: unexpected U+0000 after the value"},
      // A text that is not JSON is refused as such, whatever its shape.
      {R"({"defaultRealm": -01})", "json: parse error at line 1, column 20: leading zero in number"},
      {R"([{"policies": 1}, x])", "json: parse error at line 1, column 19: unexpected 'x', expecting a value"},
      {R"({"nmae": "a", "policies": [)", "json: parse error at line 1, column 28: unexpected end of input"},
      // Numbers past what a field holds.
      {R"({"policies": [{"conditions": [{"int64": 1.5e+9999}]}]})",
       "json: line 1, column 50: policies[0].conditions[0].int64: 1.5e+9999 is out of range"},
      {R"({"defaultRealm": 1.5e+9999})",
       "json: line 1, column 27: defaultRealm: a string field takes a string, not 1.5e+9999"},
  };
  for (const auto& c : cases) {
    PoliciesPutRequest m;
    EXPECT_EQ(ReadMessageJSON(c.text, &m).Text(), c.error) << c.text;
  }

  // What the refusal quotes of the input stays short.
  const std::string long_text(100000, 'x');
  // The run of 100000 characters stands in turn as an unknown key, as a value ahead of a syntax
  // error, as a key inside an object and as a refused value. The bound of 320 bytes leaves room
  // for the position, the path and a shortened quotation, but not for the input itself.
  PoliciesPutRequest m;
  for (const std::string& text :
       {R"({")" + long_text + R"(": 1})", R"({"policies": [{"name": ")" + long_text + R"("}] x)",
        R"({"jobs": {")" + long_text + R"(": 1}})", R"({"policies": [{"allow": ")" + long_text + R"("}]})"}) {
    Error err = ReadMessageJSON(text, &m);
    ASSERT_TRUE(err);
    EXPECT_LT(err.Text().size(), 320u) << err.Text().substr(0, 400);
  }
}

// The canonical forms of the types the policy file does not use: maps,
// enums, unsigned and floating numbers, bytes and times.
TEST(ReadJSON, OtherTypesTakeTheirCanonicalForm) {
  WorkflowDefinition d;
  ASSERT_FALSE(ReadMessageJSON(R"({"jobs": {"b": {"name": "x", "requires": ["a"]}, "a": {}},
                                   "volumes": {"v": {}}})", &d));
  EXPECT_EQ(d.jobs().at("b").requires_size(), 1);
  EXPECT_EQ(d.volumes().size(), 1u);
  // A repeated key, a null value and an array in place of the object are each refused for a map.
  EXPECT_TRUE(ReadMessageJSON(R"({"jobs": {"a": {}, "a": {}}})", &d));
  EXPECT_TRUE(ReadMessageJSON(R"({"jobs": {"a": null}})", &d));
  EXPECT_TRUE(ReadMessageJSON(R"({"jobs": [{"a": {}}]})", &d));

  // Covers an enum given by name and by number, and a time as text: one minute past the epoch plus
  // five nanoseconds has to come out as seconds 60 and nanos 5.
  WorkflowStage stage;
  ASSERT_FALSE(ReadMessageJSON(
      R"({"kind": "STAGE_KIND_JOB", "status": 2, "created": "1970-01-01T00:01:00.000000005Z"})", &stage));
  EXPECT_EQ(String(stage),
            "status:" + EnumString(StageStatus_descriptor(), 2) + " kind:STAGE_KIND_JOB created:{seconds:60 nanos:5}");
  for (const char* bad : {R"({"kind": "JOB"})", R"({"kind": 2.5})", R"({"created": 60})", R"({"created": "yesterday"})",
                          R"({"created": {"seconds": 60}})"}) {
    EXPECT_TRUE(ReadMessageJSON(bad, &stage)) << bad;
  }

  // The text "/w==" decodes to the single byte 0xff. Unsigned fields take the decimal string "24"
  // and the integral number 8e1, which is 80. Among the refused values, 4294967296 is 2^32, one
  // more than a uint32 holds.
  WorkflowGatewayExecRequest exec;
  ASSERT_FALSE(ReadMessageJSON(R"({"input": "/w==", "ws": {"rows": "24", "cols": 8e1}})", &exec));
  EXPECT_EQ(exec.input(), "\xff");
  EXPECT_EQ(exec.ws().rows(), 24u);
  EXPECT_EQ(exec.ws().cols(), 80u);
  for (const char* bad : {R"({"input": "/w=="=})", R"({"input": "!!"})", R"({"ws": {"rows": -1}})",
                          R"({"ws": {"rows": 4294967296}})", R"({"ws": {"rows": "1.5"}})"}) {
    EXPECT_TRUE(ReadMessageJSON(bad, &exec)) << bad;
  }
}

// The limit itself must be readable, and one level more must not be. The other depth, 2 * 5000 +
// 2, is 10002, two past the 10000 that the expected message names. The size bound also checks that
// a path thousands of parts long is shortened in the middle.
TEST(ReadJSON, NestingIsBoundedWithoutTheMachineStack) {
  PoliciesPutRequest m;
  ASSERT_FALSE(ReadMessageJSON(nesting::NestedPolicyFile(wire::kRecursionLimit), &m));
  EXPECT_EQ(nesting::NestedDepth(m), wire::kRecursionLimit);

  for (int levels : {wire::kRecursionLimit + 1, 2 * 5000 + 2}) {
    Error err = ReadMessageJSON(nesting::NestedPolicyFile(levels), &m);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find(": messages nest deeper than 10000 levels"), std::string::npos)
        << err.Text().substr(0, 300);
    EXPECT_LT(err.Text().size(), 400u);
  }

  // Nesting the messages do not have is refused where it starts, once the
  // text is known to be JSON.
  const std::string million(1000000, '[');
  // With its brackets closed the text is valid JSON, so the builder's refusal at the first bracket
  // is reported. Left open, the same brackets give a syntax error at column 1000001, just past the
  // end, although the builder refuses the first one here too.
  EXPECT_EQ(ReadMessageJSON(million + std::string(1000000, ']'), &m).Text(),
            "json: line 1, column 1: a message is written as a JSON object, not an array");
  EXPECT_EQ(ReadMessageJSON(million, &m).Text(),
            "json: parse error at line 1, column 1000001: unexpected end of input");
  EXPECT_TRUE(ReadMessageJSON(R"({"policies": [{"conditions": [{"operator": {"operands": )" + million, &m));
  // A million objects opened and not closed, each under a key x; what counts is that the call
  // returns an error instead of running out of machine stack.
  std::string objects;
  for (int i = 0; i < 1000000; ++i) objects += R"({"x":)";
  EXPECT_TRUE(ReadMessageJSON(objects, &m));
}

}  // namespace
}  // namespace tarnwick::api::v1
