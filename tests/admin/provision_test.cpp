/*
 * Runs the provision commands of the admin binary against a fake server and checks the request
 * that reaches it, the printed output and the exit status. A test registers a reply or a failure
 * under the RPC's method name, runs a command line through a Cluster, then compares the recorded
 * request in protobuf text form. The fake's replies and recorded calls last as long as its
 * Cluster, so tests that reuse one clear the calls before they inspect new ones. Refusal tests
 * register no reply and finish by checking that nothing was recorded.
 */
#include <gtest/gtest.h>

#include "provision.pb.h"
#include "tests/admin/cluster.h"
#include "tests/support/table.h"

namespace tarnwick::admin_test {
namespace {

using testing::Rows;
using testing::Table;

// The help alone and status 1: no error line.
void ExpectHelpExit(const RunResult& r) {
  EXPECT_EQ(r.status, 1);
  // The newline in front means that Usage has to stand on a line of its own below some other text.
  EXPECT_NE(r.out.find("\nUsage:\n"), std::string::npos) << r.out;
  // Error messages in these tests start with the binary's name and a colon. Their absence tells
  // this outcome from the help followed by an error, which ExpectHelpThenFailure covers.
  EXPECT_EQ(r.out.find(kBinary + ":"), std::string::npos) << r.out;
}

// The address that the test context supplies by default, in the order in which the text form
// prints its fields. Cases append the path after a space; cases that pass another realm or account
// spell out the whole address instead.
const std::string kAddr = "realm_id:\"realm-1\" account_id:\"acc-1\"";

// Covers how the words become fields. The provider is matched without regard to case, so "AWS" and
// "Aws" send the same value, and "kube" stands for KUBERNETES. An empty --realm counts as not
// given: the request falls back to realm-1.
TEST(DefinitionCreate, ProviderTagsDevicesAndAddress) {
  v1::ProvisionDefinitionCreateResponse reply;
  reply.mutable_resource()->set_path("web");
  struct Case {
    std::vector<std::string> args;
    // Expected request. Map entries stand in key order, not flag order: "=" comes last among the
    // tags but its entry, with empty key and value, is first. A repeated key keeps its last value,
    // so a=1 followed by a=2 leaves one entry with "2".
    std::string sent;
  } cases[] = {
      {{"web", "AWS"}, "definition:{" + kAddr + " path:\"web\"} provider:PROVISION_PROVIDER_AWS"},
      {{"web", "Aws"}, "definition:{" + kAddr + " path:\"web\"} provider:PROVISION_PROVIDER_AWS"},
      {{"web", "kube"}, "definition:{" + kAddr + " path:\"web\"} provider:PROVISION_PROVIDER_KUBERNETES"},
      {{"--tag", "a=1", "--tag", "a=2", "--tag", "=", "--device", "x.io/gpu=2", "web", "docker"},
       "definition:{" + kAddr + " path:\"web\"} provider:PROVISION_PROVIDER_DOCKER tags:{key:\"\" value:\"\"} "
       "tags:{key:\"a\" value:\"2\"} devices:{key:\"x.io/gpu\" value:2}"},
      {{"--realm", "far", "web", "azure"},
       "definition:{realm_id:\"far\" account_id:\"acc-1\" path:\"web\"} provider:PROVISION_PROVIDER_AZURE"},
      {{"--account", "acc-9", "--realm", "", "web", "azure"},
       "definition:{realm_id:\"realm-1\" account_id:\"acc-9\" path:\"web\"} provider:PROVISION_PROVIDER_AZURE"},
  };
  for (const auto& cs : cases) {
    Cluster c;
    // The reply is the same for all cases, so the printed JSON is constant and only the request
    // depends on the arguments.
    c.fake.Reply("ProvisionDefinitionCreate", reply);
    ExpectSent(c, Words({"provision", "definition", "create"}, cs.args), "ProvisionDefinitionCreate", cs.sent,
               "{\n  \"resource\": {\n    \"path\": \"web\"\n  }\n}\n");
  }
}

// Each run must stop during argument checks. "a" begins both aws and azure yet is refused, so that
// prefix does not pick a provider. A device count must parse as a number without a minus sign:
// gpu=-1 fails, while a count of 0 is accepted by update below.
TEST(DefinitionCreate, RefusalsSendNothing) {
  Cluster c;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"web", "k8s"}, "provider k8s does not exist"},
      {{"web", "unspecified"}, "provider unspecified does not exist"},
      {{"web", "a"}, "provider a does not exist"},
      // Tags, then devices, then the provider.
      {{"--tag", "bad", "--device", "gpu", "web", "k8s"}, "improper tag value bad, should be of format 'key=value'"},
      {{"--device", "gpu", "web", "k8s"}, "improper device [gpu], should be of format 'key=value'"},
      {{"--device", "gpu=-1", "web", "aws"}, "-1 value is not a valid integer: parsing \"-1\": invalid syntax"},
  };
  for (const auto& cs : cases) {
    std::vector<std::string> args{"provision", "definition", "create"};
    args.insert(args.end(), cs.args.begin(), cs.args.end());
    RunResult r = c.Run(args);
    // Compares the whole output, so help text printed before the message would fail the test.
    EXPECT_EQ(r.out, kBinary + ": " + cs.message + "\n");
    EXPECT_EQ(r.status, 1);
  }
  // Create needs exactly two words. A --tag placed after them ends in the bare help as well, not
  // in the message about flag order that the schedule commands print. The loop copies each vector
  // because the command words are inserted at its front.
  for (auto args : std::vector<std::vector<std::string>>{{"web"}, {"web", "aws", "x"}, {"web", "aws", "--tag", "a=b"}}) {
    args.insert(args.begin(), {"provision", "definition", "create"});
    ExpectHelpExit(c.Run(args));
  }
  for (auto args : std::vector<std::vector<std::string>>{{"delete"}, {"get", "a", "b"}, {"update"}}) {
    args.insert(args.begin(), {"provision", "definition"});
    ExpectHelpExit(c.Run(args));
  }
  // Calls add up over all runs on this Cluster, so one check at the end covers every refusal
  // above.
  EXPECT_TRUE(c.fake.Calls().empty());

  // With false the context has no accounts. Naming one with --account does not help: the command
  // still fails before it sends anything.
  Cluster none(false);
  ExpectFailure(none.Run({"provision", "definition", "create", "--account", "acc-9", "web", "aws"}),
                "context \"test\" has no accounts");
  EXPECT_TRUE(none.fake.Calls().empty());
}

TEST(Definition, DeleteGetAndUpdate) {
  Cluster c;
  v1::ProvisionDefinitionGetResponse got;
  got.mutable_definition()->set_cpus(4);
  // JSON output prints enums as numbers, so DOCKER appears as 3 in the get case below.
  got.mutable_definition()->set_provider(v1::PROVISION_PROVIDER_DOCKER);
  c.fake.Reply("ProvisionDefinitionGet", got);
  c.fake.Reply("ProvisionDefinitionDelete", v1::ProvisionDefinitionDeleteResponse());
  c.fake.Reply("ProvisionDefinitionUpdate", v1::ProvisionDefinitionUpdateResponse());
  // Arguments after the common command words, then method, request and output. Update puts the
  // inactive wrapper in the request even without its flag, as "inactive:{}" for false, while the
  // provider wrapper is present only when --provider is given. The device d=0 shows that a zero
  // count is kept as an entry and not dropped.
  const SentCase cases[] = {
      {{"get", "--realm", "far", "web"}, "ProvisionDefinitionGet",
       "resource:{realm_id:\"far\" account_id:\"acc-1\" path:\"web\"}",
       "{\n  \"definition\": {\n    \"cpus\": 4,\n    \"provider\": 3\n  }\n}\n"},
      {{"delete", "web"}, "ProvisionDefinitionDelete", "resource:{" + kAddr + " path:\"web\"}", "{}\n"},
      {{"update", "web"}, "ProvisionDefinitionUpdate", "resource:{" + kAddr + " path:\"web\"} inactive:{}", "{}\n"},
      {{"update", "--provider", "KUBERNETES", "--inactive", "--tag", "t=1", "--device", "d=0", "web"},
       "ProvisionDefinitionUpdate",
       "resource:{" + kAddr + " path:\"web\"} provider:{value:PROVISION_PROVIDER_KUBERNETES} "
       "tags:{key:\"t\" value:\"1\"} inactive:{value:true} devices:{key:\"d\" value:0}",
       "{}\n"},
  };
  for (const auto& cs : cases) ExpectSent(c, {"provision", "definition"}, cs);
  // The cases above have recorded calls, which would make the empty check below fail.
  c.fake.ClearCalls();
  ExpectFailure(c.Run({"provision", "definition", "update", "--provider", "k8s", "web"}), "provider k8s does not exist");
  // update has no realm or account option.
  ExpectHelpThenFailure(c.Run({"provision", "definition", "update", "--realm", "far", "web"}),
                        "flag provided but not defined: -realm");
  EXPECT_TRUE(c.fake.Calls().empty());

  // Takes over from the reply registered for this method at the start. The status code is printed
  // in its mixed-case form, NotFound, followed by the server's message.
  c.fake.Fail("ProvisionDefinitionGet", grpc::Status(grpc::StatusCode::NOT_FOUND, "no definition web"));
  ExpectFailure(c.Run({"provision", "definition", "get", "web"}), "rpc error: code = NotFound desc = no definition web");
}

// The list command follows only the --json given after its own name. The switch in front of the
// command words does not change its output.
TEST(DefinitionList, TableUnlessItsOwnJSONSwitch) {
  Cluster c;
  v1::ProvisionDefinitionListResponse list;
  auto* d = list.add_definitions();
  d->mutable_iam_object()->set_path("web");
  d->set_provider(v1::PROVISION_PROVIDER_AWS);
  d->set_cpus(8);
  d->set_cpu_type("graviton");
  d->set_memory("16GiB");
  (*d->mutable_devices())["gpu"] = 1;
  (*d->mutable_tags())["a"] = "1";
  (*d->mutable_tags())["b"] = "2";
  // An entry with almost nothing set. Value 7 has no enum name here, so the table prints the
  // number; the absent object gives an empty name and the unset cpus give 0.
  auto* odd = list.add_definitions();
  odd->set_provider(static_cast<v1::ProvisionProvider>(7));
  odd->set_inactive(true);
  c.fake.Reply("ProvisionDefinitionList", list);

  // DEVICES and TAGS hold entry counts, not contents: one device and two tags give 1 and 2. ACTIVE
  // is the opposite of the inactive field, so the first row, which leaves it unset, shows true.
  const std::string table = Table({{"NAME", "PROVIDER", "CPUS", "CPU_TYPE", "MEMORY", "DEVICES", "TAGS", "ACTIVE"},
                                   {"web", "aws", "8", "graviton", "16GiB", "1", "2", "true"},
                                   {"", "7", "0", "", "", "0", "0", "false"}});
  RunResult r = c.Run({"provision", "definition", "list"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, table);
  EXPECT_EQ(c.Run({"--json", "provision", "definition", "list", "--json=false"}).out, table);
  // The first 35 characters reach just into the name of the first field, which is enough to tell
  // JSON from the table without fixing the rest.
  EXPECT_EQ(c.Run({"provision", "definition", "list", "--json"}).out.substr(0, 35), "{\n  \"definitions\": [\n    {\n      \"i");

  auto calls = c.fake.Calls("ProvisionDefinitionList");
  // Three list runs came before this. The assertion stops the test on a wrong count, so calls[0]
  // cannot be out of range.
  ASSERT_EQ(calls.size(), 3u);
  // List sends realm and account as wrapped filters and not as an address. A path filter appears
  // only when --path is given.
  EXPECT_EQ(v1::String(*calls[0].requests[0]),
            "inactive:{} realm_id:{value:\"realm-1\"} account_id:{value:\"acc-1\"}");

  c.fake.ClearCalls();
  // An empty list still prints the header row.
  c.fake.Reply("ProvisionDefinitionList", v1::ProvisionDefinitionListResponse());
  EXPECT_EQ(c.Run({"provision", "definition", "list", "--inactive", "--path", "w*", "--realm", "far", "--account", "x"}).out,
            Table({{"NAME", "PROVIDER", "CPUS", "CPU_TYPE", "MEMORY", "DEVICES", "TAGS", "ACTIVE"}}));
  // The pattern w* is sent as typed; the client does not expand it.
  EXPECT_EQ(c.Sent("ProvisionDefinitionList"),
            "inactive:{value:true} realm_id:{value:\"far\"} account_id:{value:\"x\"} path:{value:\"w*\"}");
  EXPECT_EQ(c.Run({"provision", "definition", "list", "--json", "stray"}).out, "{}\n");
}

// Create takes the name of a definition, while delete and get take the name of a resource. The
// request field that carries the address differs accordingly.
TEST(Resource, CreateDeleteAndGet) {
  Cluster c;
  v1::ProvisionResourceCreateResponse created;
  // The printed name r-17 comes from this reply, not from the arguments.
  created.mutable_resource()->set_path("r-17");
  c.fake.Reply("ProvisionResourceCreate", created);
  c.fake.Reply("ProvisionResourceDelete", v1::ProvisionResourceDeleteResponse());
  v1::ProvisionResourceGetResponse got;
  got.mutable_resource()->set_definition_name("web");
  got.mutable_resource()->mutable_ip()->set_value("10.0.0.1");
  c.fake.Reply("ProvisionResourceGet", got);
  const SentCase cases[] = {
      {{"create", "web"}, "ProvisionResourceCreate", "definition:{" + kAddr + " path:\"web\"}",
       "{\n  \"resource\": {\n    \"path\": \"r-17\"\n  }\n}\n"},
      {{"create", "--tag", "k=v", "--account", "acc-9", "web"}, "ProvisionResourceCreate",
       "definition:{realm_id:\"realm-1\" account_id:\"acc-9\" path:\"web\"} tags:{key:\"k\" value:\"v\"}",
       "{\n  \"resource\": {\n    \"path\": \"r-17\"\n  }\n}\n"},
      {{"delete", "r-17"}, "ProvisionResourceDelete", "resource:{" + kAddr + " path:\"r-17\"}", "{}\n"},
      {{"get", "--realm", "far", "r-17"}, "ProvisionResourceGet",
       "resource:{realm_id:\"far\" account_id:\"acc-1\" path:\"r-17\"}",
       "{\n  \"resource\": {\n    \"definition_name\": \"web\",\n    \"ip\": {\n      \"value\": \"10.0.0.1\"\n    }\n  }\n}\n"},
  };
  for (const auto& cs : cases) ExpectSent(c, {"provision", "resource"}, cs);
  c.fake.ClearCalls();
  // A tag needs exactly one equals sign. "bad" has none and a=b=c has two, so both are refused,
  // although "=" with both sides empty passes.
  ExpectFailure(c.Run({"provision", "resource", "create", "--tag", "a=b=c", "web"}),
                "improper tag value a=b=c, should be of format 'key=value'");
  for (auto args : std::vector<std::vector<std::string>>{{"create"}, {"create", "web", "--tag", "a=b"}, {"delete"}, {"get", "a", "b"}}) {
    args.insert(args.begin(), {"provision", "resource"});
    ExpectHelpExit(c.Run(args));
  }
  EXPECT_TRUE(c.fake.Calls().empty());
}

TEST(ResourceList, StatusesAndTable) {
  Cluster c;
  v1::ProvisionResourceListResponse list;
  auto* a = list.add_resources();
  a->mutable_iam_object()->set_path("r-1");
  a->set_current_status(v1::PROVISION_RESOURCE_STATUS_RUNNING);
  a->set_definition_name("web");
  a->mutable_ip()->set_value("10.0.0.1");
  a->mutable_creating()->set_seconds(5);
  a->set_created_by("ann");
  auto* b = list.add_resources();
  b->mutable_iam_object()->set_path("r-2");
  // 9 is a status without a name here, so the table falls back to the number.
  b->set_current_status(static_cast<v1::ProvisionResourceStatus>(9));
  b->mutable_error_msg()->set_value("quota");
  auto* z = list.add_resources();
  z->mutable_creating()->set_nanos(3);
  auto* zero = list.add_resources();
  // Calling the mutable accessor is enough to mark the field as present. An empty timestamp prints
  // as an empty cell, while the absent one of r-2 prints as "<nil>".
  zero->mutable_creating();
  c.fake.Reply("ProvisionResourceList", list);

  // Neither the leading --json nor the extra word has an effect: the output is still the table.
  RunResult r = c.Run({"--json", "provision", "resource", "list", "stray"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, Table({{"NAME", "STATUS", "DEFINITION", "IP", "CREATING_TIME", "CREATED_BY", "ERROR"},
                          {"r-1", "PROVISION_RESOURCE_STATUS_RUNNING", "web", "10.0.0.1", "seconds:5", "ann", ""},
                          {"r-2", "9", "", "", "<nil>", "", "quota"},
                          {"", "PROVISION_RESOURCE_STATUS_UNSPECIFIED", "", "", "nanos:3", "", ""},
                          {"", "PROVISION_RESOURCE_STATUS_UNSPECIFIED", "", "", "", "", ""}}));
  // Without --all only CREATING and RUNNING are asked for. With it, DELETED and ERROR follow them
  // in the same repeated field, and the comparison depends on that order.
  EXPECT_EQ(c.Sent("ProvisionResourceList"),
            "included_status:PROVISION_RESOURCE_STATUS_CREATING included_status:PROVISION_RESOURCE_STATUS_RUNNING "
            "realm_id:{value:\"realm-1\"} account_id:{value:\"acc-1\"}");

  c.fake.ClearCalls();
  c.fake.Reply("ProvisionResourceList", v1::ProvisionResourceListResponse());
  EXPECT_EQ(c.Run({"provision", "resource", "list", "--all", "--json", "--realm", "far"}).out, "{}\n");
  EXPECT_EQ(c.Sent("ProvisionResourceList"),
            "included_status:PROVISION_RESOURCE_STATUS_CREATING included_status:PROVISION_RESOURCE_STATUS_RUNNING "
            "included_status:PROVISION_RESOURCE_STATUS_DELETED included_status:PROVISION_RESOURCE_STATUS_ERROR "
            "realm_id:{value:\"far\"} account_id:{value:\"acc-1\"}");
  EXPECT_EQ(c.Run({"provision", "resource", "list"}).out,
            Table({{"NAME", "STATUS", "DEFINITION", "IP", "CREATING_TIME", "CREATED_BY", "ERROR"}}));
}

}  // namespace
}  // namespace tarnwick::admin_test
