/*
 * Runs the admin commands of the built binary against a fake cluster and checks the exit status,
 * the output and the request that arrived. A test scripts a reply under the method's name, runs
 * the words and compares what was sent in one-line text form. Commands that must be refused are
 * also checked to have sent nothing. The last test swaps the cluster for a home without a context,
 * to see whether the connection or the command's own input is looked at first.
 */
#include <gtest/gtest.h>

#include "iam.pb.h"
#include "tests/admin/cluster.h"

namespace tarnwick::admin_test {
namespace {

// The start of the request for commands that act on a realm. Listing and adding accounts use it
// too, as no single account is named yet.
const std::string kRealm = "address:{realm_id:\"r1\" service:\"account\" resource:\"realm\"}";
// Used once --uuid names the account: get-account and exists-account call the same method and
// differ just in this address.
const std::string kAccount = "address:{realm_id:\"r1\" account_id:\"u1\" service:\"account\" resource:\"account\"}";

TEST(Admin, EachCommandSendsItsRequestAndPrintsTheReplyAsJSON) {
  v1::RealmGetResponse realm;
  auto* org = realm.mutable_organization();
  // Fields left unset, such as the realm's id, do not appear in the expected JSON.
  org->mutable_realm()->set_priority(3);
  org->mutable_realm()->set_enabled(true);
  org->add_accounts()->set_name("main");
  v1::RealmPriority priority;
  priority.set_priority(-4);
  v1::AccountPutResponse put;
  put.set_account_id("u9");
  v1::AccountGetResponse accounts;
  accounts.add_accounts()->set_internal_uuid("u1");
  accounts.mutable_accounts(0)->set_enabled(true);
  v1::RealmLookupResponse lookup;
  lookup.mutable_address()->set_realm_id("r1");

  struct Case {
    std::vector<std::string> args;
    std::string method;
    // A message base class cannot be held by value, so the case refers to its reply. The
    // temporaries in the list below live as long as the array because they are bound in its
    // braces; copying the cases into a container that outlives it would leave the references
    // dangling.
    const google::protobuf::Message& reply;
    std::string sent;
    std::string out;
  } cases[] = {
      {{"add-realm", "--realm", "r1"}, "RealmPut", v1::RealmPutResponse(),
       kRealm + " enabled:true notes:\"creation: \"", "{}\n"},
      {{"add-realm", "--realm", "r1", "--notes", "big customer"}, "RealmPut", v1::RealmPutResponse(),
       kRealm + " enabled:true notes:\"creation: big customer\"", "{}\n"},
      {{"get-realm", "--realm", "r1"}, "RealmGet", realm, kRealm,
       "{\n  \"organization\": {\n    \"realm\": {\n      \"priority\": 3,\n      \"enabled\": true\n    },\n"
       "    \"accounts\": [\n      {\n        \"name\": \"main\"\n      }\n    ]\n  }\n}\n"},
      {{"lookup-realm", "--account", "u1"}, "RealmLookup", lookup, "account_id:\"u1\"",
       "{\n  \"address\": {\n    \"realm_id\": \"r1\"\n  }\n}\n"},
      {{"enable-realm", "--realm", "r1"}, "RealmEnable", v1::RealmEnableResponse(), kRealm, "{}\n"},
      {{"disable-realm", "--realm", "r1"}, "RealmDelete", v1::RealmDeleteResponse(), kRealm, "{}\n"},
      {{"put-policy-priority-realm", "--realm", "r1", "--priority", "-7"}, "RealmPolicyPriorityPut",
       v1::RealmPolicyPriorityPutResult(), kRealm + " priority:-7", "{}\n"},
      {{"put-policy-priority-realm", "--realm", "r1", "--priority", "2147483647"}, "RealmPolicyPriorityPut",
       v1::RealmPolicyPriorityPutResult(), kRealm + " priority:2147483647", "{}\n"},
      {{"get-policy-priority-realm", "--realm", "r1"}, "RealmPolicyPriorityGet", priority, kRealm,
       "{\n  \"priority\": -4\n}\n"},
      {{"add-note-realm", "--realm", "r1", "--note", "moved"}, "RealmAddNote", v1::RealmAddNoteResult(),
       kRealm + " note:\"moved\"", "{}\n"},
      {{"add-account", "--realm", "r1", "--alias", "ops"}, "AccountPut", put, kRealm + " human_name:\"ops\"",
       "{\n  \"account_id\": \"u9\"\n}\n"},
      {{"get-account", "--realm", "r1"}, "AccountGet", accounts, kRealm,
       "{\n  \"accounts\": [\n    {\n      \"enabled\": true,\n      \"internal_uuid\": \"u1\"\n    }\n  ]\n}\n"},
      {{"exists-account", "--realm", "r1", "--uuid", "u1"}, "AccountGet", accounts, kAccount,
       "{\n  \"accounts\": [\n    {\n      \"enabled\": true,\n      \"internal_uuid\": \"u1\"\n    }\n  ]\n}\n"},
      {{"delete-account", "--realm", "r1", "--uuid", "u1"}, "AccountDelete", v1::AccountDeleteResponse(), kAccount,
       "{}\n"},
      {{"enable-account", "--realm", "r1", "--uuid", "u1"}, "AccountEnable", v1::AccountEnableResponse(), kAccount,
       "{}\n"},
  };
  for (const auto& c : cases) {
    // The output is JSON whatever the global switch says; arguments are
    // ignored.
    for (bool json : {false, true}) {
      // A new cluster for each run, so that the count of calls below covers this command alone.
      Cluster cl;
      cl.fake.Reply(c.method, c.reply);
      std::vector<std::string> args{"admin"};
      // The global switch has to stand before the group's name, hence the insertion at the front.
      if (json) args.insert(args.begin(), "--json");
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back("stray");
      RunResult r = cl.Run(args);
      EXPECT_EQ(r.status, 0) << c.args[0] << r.out;
      EXPECT_EQ(r.out, c.out) << c.args[0];
      EXPECT_EQ(cl.Sent(c.method), c.sent) << c.args[0];
      // Exactly one call of any method: a command that also asked for something else would fail
      // here, though its own request matched.
      EXPECT_EQ(cl.fake.Calls().size(), 1u) << c.args[0];
    }
  }
}

// Parsing comes before the check for required flags: lookup-realm with --realm is told of the
// unknown flag, not of the account it lacks. Several absent flags are named in one message, in the
// plural.
TEST(Admin, RequiredFlagsShowTheHelpAndSendNothing) {
  Cluster cl;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"get-realm"}, "Required flag \"realm\" not set"},
      {{"lookup-realm", "--realm", "r1"}, "flag provided but not defined: -realm"},
      {{"lookup-realm"}, "Required flag \"account\" not set"},
      {{"add-note-realm"}, "Required flags \"realm, note\" not set"},
      {{"put-policy-priority-realm", "--realm", "r"}, "Required flag \"priority\" not set"},
      {{"delete-account", "--uuid", "u"}, "Required flag \"realm\" not set"},
      {{"put-policy-priority-realm", "--realm", "r", "--priority", "high"},
       "invalid value \"high\" for flag -priority: parse error"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"admin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ExpectHelpThenFailure(cl.Run(args), c.message);
  }
  // The cases share one cluster, so this single check covers them all.
  EXPECT_TRUE(cl.fake.Calls().empty());
}

// A flag given with an empty value counts as set. The empty realm id is then left out of the text
// form, and the address shows just its service and resource.
TEST(Admin, EmptyRequiredValueIsSent) {
  Cluster c;
  c.fake.Reply("RealmGet", v1::RealmGetResponse());
  RunResult r = c.Run({"admin", "get-realm", "--realm", ""});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "{}\n");
  EXPECT_EQ(c.Sent("RealmGet"), "address:{service:\"account\" resource:\"realm\"}");
}

// These values are numbers, so flag parsing accepts them and the command itself refuses them. Cut
// to 32 bits, 4294967297 would silently become 1; the other two lie one step outside either end of
// the range. The largest value allowed, 2147483647, is sent in the first test.
TEST(Admin, PriorityOutside32BitsIsRefused) {
  Cluster c;
  for (const char* p : {"4294967297", "2147483648", "-2147483649"}) {
    RunResult r = c.Run({"admin", "put-policy-priority-realm", "--realm", "r1", "--priority", p});
    ExpectFailure(r, std::string("priority ") + p + " is out of range (-2147483648 to 2147483647)");
  }
  EXPECT_TRUE(c.fake.Calls().empty());
}

TEST(Admin, RemoteAndConnectionErrorsPassThrough) {
  Cluster c;
  // The status code and text reach the user unchanged, with the code written as a name.
  c.fake.Fail("RealmGet", grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not an admin"));
  ExpectFailure(c.Run({"admin", "get-realm", "--realm", "r1"}), "rpc error: code = PermissionDenied desc = not an admin");

}

TEST(Connection, SetUpComesBeforeWhatTheCommandReadsItself) {
  // A bare home without any context, so a command that tries to connect fails there.
  testing::Sandbox empty;
  const std::string noContext = "while getting active cluster context: no active context exists";
  // Most cases carry a second mistake, such as a priority out of range, a file that does not exist
  // or an object that cannot be parsed. Where the expected message is the absent context, that
  // mistake was not reached. The secret file and the malformed annotation are the exceptions: they
  // are reported first, so they are read before connecting.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"admin", "put-policy-priority-realm", "--realm", "r", "--priority", "4294967296"}, noContext},
      {{"iam", "whoami"}, noContext},
      {{"iam", "policy", "put", "/no/such/file"}, noContext},
      {{"iam", "policy", "validate", "--subjects", "s", "--adjectives", "a", "--verb", "v", "--object", "x"}, noContext},
      {{"secret", "list", "p"}, noContext},
      {{"secret", "put", "--from-literal", "", "--from-file", "/no/such/file", "db"},
       "could not read secret value file : open /no/such/file: no such file or directory"},
      {{"provision", "definition", "create", "--tag", "bad", "web", "k8s"}, noContext},
      {{"provision", "resource", "list"}, noContext},
      {{"schedule", "request", "queue"}, noContext},
      {{"schedule", "resource", "cordon", "--annotation", "a=b=c"},
       "improper annotation value \"a=b=c\", should be of format \"key[=value]\""},
      {{"schedule", "resource", "cordon", "--hostname", "h"}, noContext},
  };
  for (const auto& c : cases) {
    RunResult r = empty.Run(c.args);
    EXPECT_EQ(r.status, 1);
    // Compares the whole output, not just its last line, so a printed help text would fail too.
    // The trace reads two words, which each case must have.
    EXPECT_EQ(r.out, kBinary + ": " + c.message + "\n") << c.args[0] << " " << c.args[1];
  }
}

}  // namespace
}  // namespace tarnwick::admin_test
