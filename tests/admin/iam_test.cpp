/*
 * Runs the built binary's iam commands against a fake cluster and checks both ends: what the user
 * sees and which request arrives. A test first sets the fake's replies, then runs the words of a
 * command, then compares the exit status, the output and the recorded request in one-line text
 * form. Replies stay in force until replaced, while recorded calls pile up until ClearCalls, so
 * the order of these steps matters. Tests of refused input also check that nothing was sent.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "iam.pb.h"
#include "pkg/api/v1/nest_test.h"
#include "pkg/api/v1/wire/wire.h"
#include "tests/admin/cluster.h"

namespace tarnwick::admin_test {
namespace {

// The realm is a parameter so that a test can choose one that differs from the context's
// "realm-1", or leave it empty.
v1::SelfIdentityGetResponse Identity(const std::string& realm) {
  v1::SelfIdentityGetResponse id;
  id.set_uuid("me-1");
  id.set_realm(realm);
  id.add_identity("user:ann");
  id.add_identity("group:ops");
  return id;
}

TEST(Whoami, TextListsAccountsOfTheIdentitysRealm) {
  Cluster c;
  c.fake.Reply("SelfIdentityGet", Identity("acme"));
  v1::AccountGetResponse accounts;
  accounts.add_accounts()->set_name("main");
  accounts.mutable_accounts(0)->set_internal_uuid("u1");
  accounts.add_accounts()->set_name("spare");
  accounts.mutable_accounts(1)->set_internal_uuid("u2");
  c.fake.Reply("AccountGet", accounts);

  RunResult r = c.Run({"iam", "whoami"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "UUID: me-1\n"
            "Accounts: main ( u1 )\n\tspare ( u2 )\n"
            "Subjects:\n\tuser:ann\n\tgroup:ops\n"
            "Adjectives:\n\t\n");
  // The realm comes from the identity just received: "acme", not the "realm-1" of the active
  // context. This is why SelfIdentityGet has to be answered before AccountGet can be asked.
  EXPECT_EQ(c.Sent("AccountGet"), "address:{realm_id:\"acme\" service:\"account\" resource:\"realm\"}");

  // An empty account list still prints its label, with the blank after the colon. The comparison
  // stops at "Subjects", as the rest does not depend on the accounts.
  c.fake.Reply("AccountGet", v1::AccountGetResponse());
  c.fake.Reply("SelfIdentityGet", v1::SelfIdentityGetResponse(Identity("acme")));
  r = c.Run({"iam", "whoami"});
  EXPECT_EQ(r.out.substr(0, r.out.find("Subjects")), "UUID: me-1\nAccounts: \n");
}

TEST(Whoami, JSONIsTheIdentityAloneAndTextNeedsARealm) {
  Cluster c;
  c.fake.Reply("SelfIdentityGet", Identity("acme"));
  const std::string json =
      "{\n  \"uuid\": \"me-1\",\n  \"realm\": \"acme\",\n  \"identity\": [\n    \"user:ann\",\n"
      "    \"group:ops\"\n  ]\n}\n";
  RunResult r = c.Run({"--json", "iam", "whoami"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, json);
  // The flag works after the command as well as before it, and the surplus word x changes nothing.
  EXPECT_EQ(c.Run({"iam", "whoami", "x", "--json"}).out, json);
  EXPECT_TRUE(c.fake.Calls("AccountGet").empty());

  // The missing realm is found after the identity arrives but before any account request. JSON
  // output needs no realm, so only the text form fails here.
  c.fake.Reply("SelfIdentityGet", Identity(""));
  ExpectFailure(c.Run({"iam", "whoami"}), "Realm must be specified");
  EXPECT_TRUE(c.fake.Calls("AccountGet").empty());

  c.fake.Fail("SelfIdentityGet", grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "who are you"));
  ExpectFailure(c.Run({"iam", "whoami"}), "rpc error: code = Unauthenticated desc = who are you");
}

TEST(PolicyPut, DefaultRealmFillsPoliciesWithoutOne) {
  Cluster c;
  c.fake.Reply("PoliciesPut", v1::PoliciesPutResponse());
  // Policy a names its own realm and keeps it; b has none and gets "acme". The explicit false of
  // invert_subject is sent as a present wrapper, {}, whereas the null adjective is left out. Field
  // names are read in both spellings, and the int64 written as the text "7" arrives as the number
  // 7.
  std::string file = c.box.WriteFile("policies.json", R"({
    "defaultRealm": "acme",
    "policies": [
      {"name": "a", "realm": "other", "subject": "user:ann", "verb": "get", "allow": true,
       "invert_subject": false, "adjective": null},
      {"name": "b", "objectAdjective": "hot",
       "conditions": [{"operator": {"operator": "Eq", "operands": [{"string": "x"}, {"int64": "7"}]}}]}
    ]
  })");
  RunResult r = c.Run({"iam", "policy", "put", file, "ignored"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "2 policies successfully inserted\n");
  EXPECT_EQ(c.Sent("PoliciesPut"),
            "default_realm:\"acme\" "
            "policies:{name:\"a\" realm:\"other\" subject:\"user:ann\" verb:\"get\" allow:true invert_subject:{}} "
            "policies:{name:\"b\" realm:\"acme\" object_adjective:{value:\"hot\"} "
            "conditions:{operator:{operator:\"Eq\" operands:{string:\"x\"} operands:{int64:7}}}}");
}

TEST(PolicyPut, UnreadableOrUndecodableFileSendsNothing) {
  Cluster c;
  // The misspelt key must fail, not be skipped: a policy stored without its name would differ from
  // what the file's author meant.
  std::string bad = c.box.WriteFile("bad.json", R"({"policies": [{"nmae": "a"}]})");
  RunResult r = c.Run({"iam", "policy", "put", bad});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("nmae"), std::string::npos) << r.out;
  ExpectFailure(c.Run({"iam", "policy", "put", c.box.Root() + "/none.json"}),
                "open " + c.box.Root() + "/none.json: no such file or directory");
  ExpectFailure(c.Run({"iam", "policy", "put"}), "need one argument");
  EXPECT_TRUE(c.fake.Calls().empty());
}

// Each of these once stored a policy its author did not write, or crashed.
TEST(PolicyPut, OnlyTheCanonicalFormIsReadAndNothingElseIsSent) {
  Cluster c;
  c.fake.Reply("PoliciesPut", v1::PoliciesPutResponse());
  // Each operator accounts for two levels on top of the first two, so this file reaches 10,002
  // levels, just past the limit of 10,000.
  const std::string deep = v1::nesting::NestedPolicyFile(2 + 2 * 5000);  // 5,000 operators
  // Refused at the last operator's object, 10,001 levels down.
  size_t last = 0;
  // Each round starts one character after the previous match, so after 5000 rounds last is the
  // offset of the innermost operator.
  for (int i = 0; i < 5000; ++i) last = deep.find(R"({"operator": {)", last + 1);
  // The key's prefix is 13 characters long, and columns count from 1, so this is the column of the
  // brace that opens the operator's value.
  const size_t column = last + std::string(R"({"operator": )").size() + 1;
  // Two cases share a prefix of 27 characters and a million brackets. Closed, they are valid JSON
  // and fail on the second bracket, column 29, as a list within a list. Left open, they fail as
  // JSON at column 27 + 1000000 + 1 = 1000028, although the list within a list stands earlier. The
  // case with the NUL appends it as a single char, so the string keeps it and the text after it.
  struct Case {
    std::string file;
    std::string error;
  } cases[] = {
      {R"({"policies":{"name":"p","subject":"user:ann","verb":"delete","allow":true,"invertVerb":true,"invert_verb":false}})",
       "json: line 1, column 13: policies: a list is written as a JSON array, not an object"},
      {R"({"policies":[{"name":"p","invertVerb":true,"invert_verb":false}]})",
       "json: line 1, column 56: policies[0].invert_verb: field invert_verb given twice"},
      {R"({"policies":[{"adjective":{"value":"x"}}]})",
       "json: line 1, column 27: policies[0].adjective: a wrapper takes its bare value, not an object"},
      {R"({"policies":[{"name":"p"},null]})", "json: line 1, column 30: policies[1]: a list holds no null elements"},
      {R"({"policies":[{"allow":"true"}]})",
       "json: line 1, column 28: policies[0].allow: a bool field takes true or false, not \"true\""},
      {R"({"policies":[{"invertSubject":"yes"}]})",
       "json: line 1, column 35: policies[0].invertSubject: a bool field takes true or false, not \"yes\""},
      {deep, "json: line 1, column " + std::to_string(column) +
                 ": policies[0].conditions[0]...[0].operator.operands[0].operator.operands[0].operator: "
                 "messages nest deeper than 10000 levels"},
      {R"({"policies":[{"conditions":)" + std::string(1000000, '[') + std::string(1000000, ']') + "}]}",
       "json: line 1, column 29: policies[0].conditions[0]: a list holds no lists"},
      // A text that is no JSON is refused as such: the fault comes first,
      // wherever it stands, and what comes after a NUL byte counts too.
      {R"({"policies":[{"conditions":)" + std::string(1000000, '['),
       "json: parse error at line 1, column 1000028: unexpected end of input"},
      {std::string(R"({"policies":[{"name":"p1","allow":true}]})") + '\0' + R"({"policies": [garbage)",
       "json: parse error at line 1, column 42: unexpected U+0000 after the value"},
      {R"({"defaultRealm": -01})", "json: parse error at line 1, column 20: leading zero in number"},
      {R"({"policies": {"name": "p"}, "x": })",
       "json: parse error at line 1, column 34: unexpected '}', expecting a value"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.file.substr(0, 80));
    RunResult r = c.Run({"iam", "policy", "put", c.box.WriteFile("p.json", cs.file)});
    ExpectFailure(r, cs.error);
    EXPECT_EQ(r.err, "");
  }
  // This device never reaches an end of file, so the command has to stop at a size bound of its
  // own instead of reading until the end.
  ExpectFailure(c.Run({"iam", "policy", "put", "/dev/zero"}), "read /dev/zero: file is too large");
  // Looked at once, after the loop and the device: no case clears the record, so a request from
  // any of them would show here.
  EXPECT_TRUE(c.fake.Arrivals().empty());
}

// The peer's run time takes messages nested 10,000 levels deep; so does
// the client, both ways.
TEST(PolicyPut, ATreeAsDeepAsTheWireAllowsGoesThereAndBack) {
  Cluster c;
  // Both handlers share this reply and its lock. They run on the server's threads, hence the
  // mutex. They are held by shared pointers because c is declared first and destroyed last, so the
  // handlers can outlive this function's other locals.
  auto stored = std::make_shared<v1::PoliciesGetResponse>();
  auto mu = std::make_shared<std::mutex>();
  c.fake.OnUnary<v1::PoliciesPutRequest, v1::PoliciesPutResponse>(
      "PoliciesPut", [stored, mu](const v1::PoliciesPutRequest& req, v1::PoliciesPutResponse*) {
        std::lock_guard<std::mutex> lock(*mu);
        *stored->mutable_policies() = req.policies();
        return grpc::Status::OK;
      });
  c.fake.OnUnary<v1::PoliciesGetRequest, v1::PoliciesGetResponse>(
      "PoliciesGet", [stored, mu](const v1::PoliciesGetRequest&, v1::PoliciesGetResponse* resp) {
        std::lock_guard<std::mutex> lock(*mu);
        *resp = *stored;
        return grpc::Status::OK;
      });

  // Exactly at the limit the policy must still pass, which pins the bound from below; the refusals
  // of deeper trees pin it from above.
  const int limit = v1::wire::kRecursionLimit;
  RunResult r = c.Run({"iam", "policy", "put", c.box.WriteFile("deep.json", v1::nesting::NestedPolicyFile(limit))});
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 300);
  EXPECT_EQ(r.out, "1 policies successfully inserted\n");
  // Depth is measured on the request as the fake received it, so a tree cut short on the way would
  // be noticed.
  EXPECT_EQ(v1::nesting::NestedDepth(c.fake.Calls("PoliciesPut").at(0).Request<v1::PoliciesPutRequest>()), limit);

  // Printed with its indentation, the whole tree would take some 800 MB; a
  // tenth of the depth shows the way back.
  r = c.Run({"iam", "policy", "put", c.box.WriteFile("deep.json", v1::nesting::NestedPolicyFile(limit / 10))});
  // The handler assigns the policies rather than appending them, so this second put replaces the
  // deep tree and the get below prints the shallower one only.
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 300);
  r = c.Run({"iam", "policy", "get", "*"});
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 300);
  EXPECT_EQ(r.err, "");
  size_t operators = 0;
  for (size_t at = r.out.find("\"Operator\": {"); at != std::string::npos; at = r.out.find("\"Operator\": {", at + 1)) {
    ++operators;
  }
  // With a limit of 10000 the file is 1000 levels deep: two go to the frame around the conditions
  // and two to each operator, which gives (1000 - 2) / 2 = 499.
  EXPECT_EQ(operators, static_cast<size_t>(limit / 10 - 2) / 2);
  // Searching backwards from position 0 can match only at the start, so this is a test of the
  // prefix.
  EXPECT_EQ(r.out.rfind("{\n  \"policies\": [\n    {\n      \"conditions\": [\n        {\n          \"Type\": {\n", 0),
            0u);
}

TEST(PolicyGet, AReplyThatCannotBeDecodedIsInternal) {
  Cluster c;
  v1::PoliciesGetResponse too_deep;
  // One level past what the client decodes. The other reply fails for a different reason, as the
  // byte 0xFF cannot occur in UTF-8, which a proto3 string must be. Both have to end in the same
  // Internal error, with no partial output taken for a result.
  v1::nesting::AddNestedPolicy(&too_deep, v1::wire::kRecursionLimit + 1);
  v1::PoliciesGetResponse not_text;
  not_text.add_policies()->set_name("p\xff");
  for (const auto* reply : {&too_deep, &not_text}) {
    c.fake.Reply("PoliciesGet", *reply);
    RunResult r = c.Run({"iam", "policy", "get", "*"});
    ExpectFailure(r, "rpc error: code = Internal desc = grpc: failed to unmarshal the received message");
    EXPECT_EQ(r.err, "");
  }
}

TEST(PolicyGetAndDelete, FilterAndRealmMakeTheAddress) {
  Cluster c;
  v1::PoliciesGetResponse policies;
  auto* p = policies.add_policies();
  p->set_name("p");
  // One condition holds an explicit false and the next holds nothing. The printed form must keep
  // them apart: "Bool": false against "Type": null.
  p->add_conditions()->set_bool_(false);
  p->add_conditions();
  c.fake.Reply("PoliciesGet", policies);
  c.fake.Reply("PoliciesDelete", v1::PoliciesDeleteResponse());

  // An empty filter means path "*" for get, but delete sends no path at all, so the two commands
  // must not share that default. An empty -r falls back to the context's realm, and words after
  // the filter are ignored.
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string sent;
  } cases[] = {
      {{"get", ""}, "PoliciesGet", "address:{realm_id:\"realm-1\" service:\"iam\" path:\"*\" resource:\"policy\"}"},
      {{"get", "-e", "-r", "", "a*"}, "PoliciesGet",
       "address:{realm_id:\"realm-1\" service:\"iam\" path:\"a*\" resource:\"policy\"} expanded:true"},
      {{"get", "--realm", "other", "x", "y"}, "PoliciesGet",
       "address:{realm_id:\"other\" service:\"iam\" path:\"x\" resource:\"policy\"}"},
      {{"delete", ""}, "PoliciesDelete", "address:{realm_id:\"realm-1\" service:\"iam\" resource:\"policy\"}"},
      {{"delete", "-r", "other", "p*"}, "PoliciesDelete",
       "address:{realm_id:\"other\" service:\"iam\" path:\"p*\" resource:\"policy\"}"},
  };
  for (const auto& cs : cases) {
    // Several cases call the same method, so earlier requests are dropped before each run. The
    // replies set above remain.
    c.fake.ClearCalls();
    std::vector<std::string> args{"iam", "policy"};
    args.insert(args.end(), cs.args.begin(), cs.args.end());
    RunResult r = c.Run(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(c.Sent(cs.method), cs.sent);
    if (cs.method == "PoliciesDelete") {
      EXPECT_EQ(r.out, "{}\n");
    }
  }
  RunResult r = c.Run({"iam", "policy", "get", "*"});
  EXPECT_EQ(r.out,
            "{\n  \"policies\": [\n    {\n      \"name\": \"p\",\n      \"conditions\": [\n        {\n"
            "          \"Type\": {\n            \"Bool\": false\n          }\n        },\n        {\n"
            "          \"Type\": null\n        }\n      ]\n    }\n  ]\n}\n");
  // A missing filter is an error even though an empty one is accepted above.
  ExpectFailure(c.Run({"iam", "policy", "delete"}), "need one argument");
  ExpectFailure(c.Run({"iam", "policy", "get"}), "need one argument");
}

TEST(PolicyValidate, ParsesTheObjectAndPrintsTheVerdict) {
  Cluster c;
  v1::PolicyValidateResponse yes;
  yes.set_result(true);
  c.fake.Reply("PolicyValidate", yes);
  // Each --subjects adds one entry and is not split at commas, so "a,b" stays whole, and an empty
  // adjective is still sent as an entry. The object is cut at colons: after the prefix come realm
  // acme, account u1, service workflow, path wf1 and resource workflow, and what remains (run, 7)
  // becomes the details.
  RunResult r = c.Run({"iam", "policy", "validate", "--subjects", "user:ann", "--subjects", "a,b", "--adjectives", "",
                       "--verb", "get", "--object", "zuq:acme:u1:workflow:wf1:workflow:run:7"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "OK\n");
  EXPECT_EQ(c.Sent("PolicyValidate"),
            "subjects:\"user:ann\" subjects:\"a,b\" adjectives:\"\" verb:\"get\" "
            "object:{realm_id:\"acme\" account_id:\"u1\" service:\"workflow\" path:\"wf1\" resource:\"workflow\" "
            "details:\"run\" details:\"7\"}");

  // An unset result is false, hence "Denied". The object here leaves account and path empty
  // between its colons and still parses.
  c.fake.Reply("PolicyValidate", v1::PolicyValidateResponse());
  r = c.Run({"iam", "policy", "validate", "--subjects", "s", "--adjectives", "a", "--verb", "v", "--object",
             "zuq:acme::iam::policy"});
  EXPECT_EQ(r.out, "Denied\n");

  // Drops the requests of the two runs above, so that the last check speaks only of the failures
  // that follow.
  c.fake.ClearCalls();
  ExpectFailure(c.Run({"iam", "policy", "validate", "--subjects", "s", "--adjectives", "a", "--verb", "v", "--object",
                       "acme:u1"}),
                "unable to parse object: acme:u1");
  // The message names all the missing flags at once and leaves out verb, which was given. Here the
  // help comes before the failure line.
  ExpectHelpThenFailure(c.Run({"iam", "policy", "validate", "--verb", "v"}),
                        "Required flags \"subjects, adjectives, object\" not set");
  EXPECT_TRUE(c.fake.Calls().empty());
}

}  // namespace
}  // namespace tarnwick::admin_test
