/*
 * Checks the conversions between API messages and the policy model by writing the input as
 * protobuf text and comparing the resulting fields. Addresses are taken in both directions, and
 * conditions are inspected node by node and then partly evaluated, to show that the built trees
 * work in the model. Refusals are compared by their exact error text, for the list of conditions
 * as well as for a whole policy.
 */
#include "pkg/api/v1/converter/converter.h"

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>

namespace tarnwick::api::v1::converter {
namespace {

namespace model = iam::iamtypes;

// Text that does not parse marks the test as failed but does not stop it, and the message is
// returned all the same.
template <typename M>
M Parse(const std::string& text) {
  M m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// The text is that of a policy, so conditions are written as conditions { ... }. The result must
// be a copy, since the list belongs to a temporary policy that is gone when the function returns.
google::protobuf::RepeatedPtrField<Condition> Conds(const std::string& text) {
  return Parse<Policy>(text).conditions();
}

TEST(Address, BothDirectionsKeepTheFields) {
  auto msg = Parse<IamObject>(
      R"pb(realm_id: "r1" service: "workflow" path: "wf1" resource: "workflow" details: "a" details: "b")pb");
  auto obj = ToInternal(&msg);
  ASSERT_TRUE(obj.ok()) << obj.error().Text();
  // The account is not set, which leaves nothing between the two colons after r1.
  EXPECT_EQ(obj->ToString(), "zuq:r1::workflow:wf1:workflow:a:b");

  auto back = IamObjectToAPI(*obj);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*back, msg)) << back->ShortDebugString();
}

TEST(Address, ParsedStringConvertsForTheService) {
  auto obj = model::ParseResourceObject("zuq:r1:acct:svc:scheme://h:80/x:res:d1:d2");
  ASSERT_TRUE(obj.ok());
  auto msg = IamObjectToAPI(*obj);
  ASSERT_TRUE(msg.ok());
  EXPECT_EQ(msg->ShortDebugString(),
            R"pb(realm_id: "r1" account_id: "acct" service: "svc" path: "scheme://h:80/x" resource: "res" )pb"
            R"pb(details: "d1" details: "d2")pb");
}

TEST(Address, EmptyRealmIsRefused) {
  model::IamObject realmAddr{"", "", "account", "", "realm", {}};
  auto toApi = IamObjectToAPI(realmAddr);
  ASSERT_FALSE(toApi.ok());
  EXPECT_EQ(toApi.error().Text(), "Realm must be specified");

  auto msg = Parse<IamObject>(R"pb(account_id: "a" service: "s" resource: "r")pb");
  // A null pointer and a message without a realm must give the same error.
  for (const IamObject* m : {static_cast<const IamObject*>(&msg), static_cast<const IamObject*>(nullptr)}) {
    auto got = ToInternal(m);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Text(), "Realm must be specified");
  }
}

TEST(Conditions, LeavesAndOperators) {
  auto nodes = ConditionsToNodes(Conds(R"pb(
      conditions { string: "s" }
      conditions { bool: false }
      conditions { int64: -9 }
      conditions { }
      conditions { operator { operator: "Or" } }
      conditions { operator { operator: "GreaterThan" operands {
          operator { operator: "Macro" operands { string: "now()" } } } operands { int64: 0 } } }
  )pb"));
  ASSERT_TRUE(nodes.ok()) << nodes.error().Text();
  // Stops here on a wrong count, because the checks below index up to n[5].
  ASSERT_EQ(nodes->size(), 6u);
  const auto& n = *nodes;
  EXPECT_EQ(n[0].Typeof, model::TypeOf::String);
  EXPECT_EQ(n[0].String, "s");
  EXPECT_EQ(n[1].Typeof, model::TypeOf::Bool);
  EXPECT_FALSE(n[1].Bool);
  EXPECT_EQ(n[2].Typeof, model::TypeOf::Int);
  EXPECT_EQ(n[2].Int, -9);
  // A condition without member is an empty string leaf.
  EXPECT_EQ(n[3].Typeof, model::TypeOf::String);
  EXPECT_EQ(n[3].String, "");
  EXPECT_EQ(n[4].Typeof, model::TypeOf::Operator);
  EXPECT_EQ(n[4].Operator, model::Operator::Or);
  // An operator without operands converts without complaint; its shape is judged only at
  // evaluation, where it fails below with "deformed tree".
  EXPECT_TRUE(n[4].Operands.empty());
  EXPECT_EQ(n[5].Operator, model::Operator::GreaterThan);
  ASSERT_EQ(n[5].Operands.size(), 2u);
  EXPECT_EQ(n[5].Operands[0]->Operator, model::Operator::Macro);

  const model::Request req;
  const model::ClientContext ctx;
  auto empty = n[3].Eval(req, ctx);
  ASSERT_TRUE(empty.ok());
  // Evaluating a leaf gives back the very node, not a copy, hence the comparison of addresses.
  EXPECT_EQ(empty->get(), &n[3]);
  // The left operand is itself an operator, so this match also depends on the nested node having
  // been built and linked properly.
  auto later = n[5].EvalMatch(req, ctx);
  ASSERT_TRUE(later.ok()) << later.error().Text();
  EXPECT_TRUE(*later);
  auto deformed = n[4].Eval(req, ctx);
  ASSERT_FALSE(deformed.ok());
  EXPECT_EQ(deformed.error().Text(), "deformed tree");
}

// The rows cover a name in the wrong case, a bad condition after a good one, a bad operator below
// a good one, and an empty name. One bad node is enough to refuse the whole list.
TEST(Conditions, UnknownOperatorRefusesTheTree) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"pb(conditions { operator { operator: "eq" } })pb", R"pb(unknown operator "eq" in condition)pb"},
      {R"pb(conditions { bool: true } conditions { operator { operator: "Equal" } })pb",
       R"pb(unknown operator "Equal" in condition)pb"},
      {R"pb(conditions { operator { operator: "And" operands { bool: true }
           operands { operator { operator: "Foo" operands { bool: true } } } } })pb",
       R"pb(unknown operator "Foo" in condition)pb"},
      {R"pb(conditions { operator { } })pb", R"pb(unknown operator "" in condition)pb"},
  };
  for (const auto& c : cases) {
    auto got = ConditionsToNodes(Conds(c.text));
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().Text(), c.want);
    // The policy conversion must pass the same error on without adding to it.
    auto policy = ToInternal(Parse<Policy>(c.text));
    ASSERT_FALSE(policy.ok());
    EXPECT_EQ(policy.error().Text(), c.want);
  }
}

TEST(PolicyConversion, FieldsAndWrappers) {
  auto p = ToInternal(Parse<Policy>(R"pb(
      name: "n" realm: "r" subject: "user" verb: "read" object: "zuq:r::s:p:res" allow: true
      adverb { value: "" } object_adjective { value: "shared" }
      invert_subject { value: true } invert_object { value: false }
      conditions { bool: true }
  )pb"));
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_EQ(p->Realm, "r");
  EXPECT_EQ(p->Name, "n");
  EXPECT_EQ(p->Subject, "user");
  EXPECT_EQ(p->Verb, "read");
  EXPECT_EQ(p->Object, "zuq:r::s:p:res");
  EXPECT_TRUE(p->Allow);
  // The three wrappers differ on purpose: adjective is absent and stays unset, adverb is present
  // but empty and holds "", and object_adjective carries a value.
  EXPECT_EQ(p->Adjective, std::nullopt);
  EXPECT_EQ(p->Adverb, std::optional<std::string>(""));
  EXPECT_EQ(p->ObjectAdjective, std::optional<std::string>("shared"));
  EXPECT_TRUE(p->InvertSubject);
  // invert_verb is absent and invert_object is present with false; both must read as false.
  EXPECT_FALSE(p->InvertVerb);
  EXPECT_FALSE(p->InvertObject);
  ASSERT_EQ(p->Conditions.size(), 1u);
  EXPECT_TRUE(p->Conditions[0].Bool);

  // Unlike an address, a policy with an empty realm is accepted.
  auto bare = ToInternal(Policy());
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->Realm, "");
  EXPECT_TRUE(bare->Conditions.empty());
  EXPECT_FALSE(bare->Allow);
}

}  // namespace
}  // namespace tarnwick::api::v1::converter
