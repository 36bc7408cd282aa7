/*
 * Compares the protobuf descriptors linked into the test binary with tables written out by hand
 * here, so that a change to a .proto file shows up as a failing case. The tests look files,
 * services, messages and fields up by name in the generated descriptor pool, which Init() is
 * called to set up before any test runs. From there they check imports, type counts, method
 * signatures, streaming kinds, options, oneofs and enum tables. The workflow document gets a
 * closer look: its fields are walked recursively and their struct tags read through structtag. A
 * deliberate schema change therefore needs the matching table or number changed here too.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "graphql.pb.h"
#include "pkg/api/v1/api.h"
#include "platform/structtag/structtag.h"
#include "workflow_definition.pb.h"

namespace tarnwick::api::v1 {
namespace {

namespace pb = google::protobuf;

// GoogleTest calls SetUp once before the first test of a run, so the tests need no Init() call of
// their own and can run in any order or alone through a filter.
class InitEnv : public ::testing::Environment {
 public:
  void SetUp() override { Init(); }
};
// Registration happens during static initialization, ahead of RUN_ALL_TESTS. GoogleTest takes
// ownership of the environment and deletes it, so nothing here may free the pointer.
[[maybe_unused]] auto* const kInitEnv = ::testing::AddGlobalTestEnvironment(new InitEnv);

// Returns null when the pool has no file of that name. The pool owns the descriptor, and callers
// check the pointer before using it.
const pb::FileDescriptor* File(const std::string& name) {
  return pb::DescriptorPool::generated_pool()->FindFileByName(name);
}

// Counts the message itself and everything nested in it at any depth. Protobuf adds a nested entry
// type for each map field and that is counted too: a message with one map field and no other
// nested type gives 2.
int CountMessages(const pb::Descriptor* m) {
  int n = 1;
  for (int i = 0; i < m->nested_type_count(); ++i) n += CountMessages(m->nested_type(i));
  return n;
}

// Sees enums declared inside messages, at any depth. Enums declared at file level belong to no
// message, so FileCounts adds those separately.
int CountEnums(const pb::Descriptor* m) {
  int n = m->enum_type_count();
  for (int i = 0; i < m->nested_type_count(); ++i) n += CountEnums(m->nested_type(i));
  return n;
}

TEST(Schema, FileCounts) {
  struct Case {
    std::string file;
    std::vector<std::string> imports;
    int messages, enums, services;
  };
  // Imports are compared as a vector, so they must stand in the order in which the .proto file
  // lists them. The message totals include nested types and map entries, as CountMessages counts
  // them.
  const Case cases[] = {
      {"federation.proto", {"google/protobuf/wrappers.proto"}, 7, 0, 1},
      {"iam.proto", {"google/protobuf/wrappers.proto", "graphql.proto", "iamtypes.proto"}, 55, 0, 1},
      {"iamtypes.proto", {}, 1, 0, 0},
      {"secret.proto",
       {"google/protobuf/empty.proto", "google/protobuf/timestamp.proto", "google/protobuf/wrappers.proto",
        "graphql.proto", "iamtypes.proto"},
       8, 0, 1},
      {"version.proto", {"graphql.proto"}, 2, 0, 1},
      {"workflow.proto",
       {"google/protobuf/timestamp.proto", "graphql.proto", "iamtypes.proto", "workflow_definition.proto"},
       12, 2, 1},
      {"workflow_definition.proto", {"tagger/tagger.proto"}, 22, 0, 0},
      {"workflow_gateway.proto", {"graphql.proto", "iamtypes.proto"}, 10, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const pb::FileDescriptor* fd = File(c.file);
    // A fatal check, since the lines below dereference fd. It ends the whole test, so files later
    // in the table go unchecked after a missing one.
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->package(), "tarnwick.api.v1");
    EXPECT_EQ(fd->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(fd->options().go_package(), "pkg/api/v1;api");
    std::vector<std::string> imports;
    for (int i = 0; i < fd->dependency_count(); ++i) imports.push_back(fd->dependency(i)->name());
    EXPECT_EQ(imports, c.imports);
    // Starts from the file-level enums; the loop adds those nested in messages.
    int messages = 0, enums = fd->enum_type_count();
    for (int i = 0; i < fd->message_type_count(); ++i) {
      messages += CountMessages(fd->message_type(i));
      enums += CountEnums(fd->message_type(i));
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(enums, c.enums);
    EXPECT_EQ(fd->service_count(), c.services);
  }
}

TEST(Schema, InitRegistersEveryFileOnce) {
  Init();  // a second call changes nothing
  std::set<std::string> names;
  for (const pb::FileDescriptor* fd : SchemaFiles()) {
    // insert().second is false when the name is already in the set, which is how a file listed
    // twice is caught.
    EXPECT_TRUE(names.insert(fd->name()).second) << fd->name();
    // Comparing pointers is enough, because a pool keeps one descriptor per file name. A copy
    // built in another pool would fail here.
    EXPECT_EQ(File(fd->name()), fd);
  }
  // Requires these names to be present but does not limit the list to them, so SchemaFiles() may
  // also return files that they import.
  for (const char* f : {"federation.proto", "iam.proto", "iamtypes.proto", "secret.proto", "version.proto",
                        "workflow.proto", "workflow_definition.proto", "workflow_gateway.proto"}) {
    EXPECT_EQ(names.count(f), 1u) << f;
  }
}

enum class Kind { kUnary, kServerStream, kBidi };

// Looks at the client side first, so kServerStream means that the server alone streams, and kBidi
// is returned for a streaming client without consulting the server flag.
Kind KindOf(const pb::MethodDescriptor* m) {
  if (m->client_streaming()) return Kind::kBidi;
  return m->server_streaming() ? Kind::kServerStream : Kind::kUnary;
}

// Builds the path form gRPC uses to address a method, such as
// /tarnwick.api.v1.VersionService/VersionGet.
std::string Path(const pb::MethodDescriptor* m) { return "/" + m->service()->full_name() + "/" + m->name(); }

TEST(Schema, ServicesMethodsAndKinds) {
  struct Method {
    std::string name, request, reply;
    Kind kind;
    bool query;
  };
  constexpr Kind U = Kind::kUnary, S = Kind::kServerStream, B = Kind::kBidi;
  // Methods are matched by index, so each list must follow the declaration order in the .proto
  // file. The order of the services does not matter, as they are found by name.
  const std::map<std::string, std::vector<Method>> services = {
      {"VersionService", {{"VersionGet", "VersionGetRequest", "VersionGetResponse", U, true}}},
      {"WorkflowService",
       {{"WorkflowStart", "WorkflowStartRequest", "WorkflowIDResponse", U, false},
        {"WorkflowStatus", "WorkflowIDRequest", "WorkflowStatusResponse", U, true},
        {"WorkflowStop", "WorkflowIDRequest", "WorkflowIDResponse", U, false},
        {"WorkflowList", "WorkflowListRequest", "WorkflowListResponse", S, true},
        {"WorkflowGet", "WorkflowGetRequest", "WorkflowGetResponse", U, true}}},
      {"WorkflowGatewayService",
       {{"WorkflowGatewayExec", "WorkflowGatewayExecRequest", "WorkflowGatewayExecResponse", B, false},
        {"WorkflowGatewayAttach", "WorkflowGatewayAttachRequest", "WorkflowGatewayAttachResponse", B, false},
        {"WorkflowGatewayLog", "WorkflowGatewayLogRequest", "WorkflowGatewayLogResponse", S, false},
        {"WorkflowGatewayPortForward", "WorkflowGatewayPortForwardRequest", "WorkflowGatewayPortForwardResponse",
         B, false}}},
      {"IamService",
       {{"SelfIdentityGet", "SelfIdentityGetRequest", "SelfIdentityGetResponse", U, true},
        {"SelfPoliciesGet", "SelfPoliciesGetRequest", "SelfPoliciesGetResponse", U, true},
        {"SystemVerbsGet", "SystemVerbsGetRequest", "SystemVerbsGetResponse", U, true},
        {"PoliciesPut", "PoliciesPutRequest", "PoliciesPutResponse", U, false},
        {"PoliciesGet", "PoliciesGetRequest", "PoliciesGetResponse", U, true},
        {"PoliciesDelete", "PoliciesDeleteRequest", "PoliciesDeleteResponse", U, false},
        {"PolicyValidate", "PolicyValidateRequest", "PolicyValidateResponse", U, true},
        {"BulkPolicyValidate", "PolicyValidateRequest", "PolicyValidateResponse", B, true},
        {"PolicySpeculativeValidate", "PolicySpeculativeValidateRequest", "PolicySpeculativeValidateResponse", U,
         true},
        {"PolicyRefresh", "PolicyRefreshRequest", "PolicyRefreshResponse", U, false},
        {"AccountGet", "AccountGetRequest", "AccountGetResponse", U, true},
        {"AccountPut", "AccountPutRequest", "AccountPutResponse", U, false},
        {"AccountExist", "AccountExistRequest", "AccountExistResponse", U, true},
        {"AccountDelete", "AccountDeleteRequest", "AccountDeleteResponse", U, false},
        {"AccountEnable", "AccountEnableRequest", "AccountEnableResponse", U, false},
        {"RealmPut", "Realm", "RealmPutResponse", U, false},
        {"RealmGet", "RealmGetRequest", "RealmGetResponse", U, true},
        {"RealmList", "RealmListRequest", "RealmListResponse", U, true},
        {"RealmLookup", "RealmLookupRequest", "RealmLookupResponse", U, true},
        {"RealmDelete", "RealmDeleteRequest", "RealmDeleteResponse", U, false},
        {"RealmEnable", "RealmEnableRequest", "RealmEnableResponse", U, false},
        {"RealmPolicyPriorityPut", "RealmPriority", "RealmPolicyPriorityPutResult", U, false},
        {"RealmPolicyPriorityGet", "RealmPolicyPriorityGetRequest", "RealmPriority", U, true},
        {"RealmAddNote", "RealmAddNoteRequest", "RealmAddNoteResult", U, false}}},
      {"SecretService",
       {{"SecretGet", "SecretKeySpecification", "SecretSpecification", U, true},
        {"SecretExists", "SecretKeySpecification", "SecretExistsResponse", U, true},
        {"SecretList", "SecretListRequest", "SecretListResponse", U, true},
        {"SecretPut", "SecretSpecification", "google.protobuf.Empty", U, false},
        {"SecretDelete", "SecretKeySpecification", "google.protobuf.Empty", U, false}}},
      {"FederationService",
       {{"FederationPoliciesConfigurationPut", "FederationPoliciesConfigurationPutRequest",
         "FederationPoliciesConfigurationPutResponse", U, false},
        {"FederationPoliciesConfigurationGet", "FederationPoliciesConfigurationGetRequest",
         "FederationPoliciesConfigurationGetResponse", U, false},
        {"FederationPoliciesConfigurationDelete", "FederationPoliciesConfigurationDeleteRequest",
         "FederationPoliciesConfigurationDeleteResponse", U, false}}},
  };
  // Names starting with "google." are already complete and stay as they are; others get the
  // package in front. Realm becomes tarnwick.api.v1.Realm, while google.protobuf.Empty is
  // unchanged.
  auto qualified = [](const std::string& n) {
    return n.rfind("google.", 0) == 0 ? n : "tarnwick.api.v1." + n;
  };
  for (const auto& [service, methods] : services) {
    SCOPED_TRACE(service);
    const pb::ServiceDescriptor* sd =
        pb::DescriptorPool::generated_pool()->FindServiceByName("tarnwick.api.v1." + service);
    ASSERT_NE(sd, nullptr);
    // Every client-side service carries the service option with an empty
    // name; the federation service carries none.
    EXPECT_EQ(sd->options().HasExtension(graphql::svc), service != "FederationService");
    // GetExtension returns the default instance when the option is absent, so this line also holds
    // for the service without one.
    EXPECT_EQ(sd->options().GetExtension(graphql::svc).name(), "");
    // Must be fatal: the loop indexes methods by the descriptor's count and would run past the end
    // of a shorter list.
    ASSERT_EQ(sd->method_count(), static_cast<int>(methods.size()));
    for (int i = 0; i < sd->method_count(); ++i) {
      const pb::MethodDescriptor* m = sd->method(i);
      const Method& want = methods[static_cast<size_t>(i)];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(m->name(), want.name);
      EXPECT_EQ(Path(m), "/tarnwick.api.v1." + service + "/" + want.name);
      EXPECT_EQ(m->input_type()->full_name(), qualified(want.request));
      EXPECT_EQ(m->output_type()->full_name(), qualified(want.reply));
      EXPECT_EQ(KindOf(m), want.kind);
      // A method counts as a query only if the option is present and says so. Testing for presence
      // first keeps the option's default type from deciding for methods that carry none, which
      // come out false.
      bool query = m->options().HasExtension(graphql::rpc) &&
                   m->options().GetExtension(graphql::rpc).type() == graphql::QUERY;
      EXPECT_EQ(query, want.query);
    }
  }
}

// The name tables map number to text and the value tables map text to number. at() throws on a
// missing key, which GoogleTest reports as a failure of this test.
TEST(Schema, EnumsAndTheirTables) {
  EXPECT_EQ(StageKind_name().size(), 6u);
  EXPECT_EQ(StageKind_name().at(2), "STAGE_KIND_JOB");
  EXPECT_EQ(StageKind_value().at("STAGE_KIND_VOLUME"), 5);
  EXPECT_EQ(StageStatus_value().at("STAGE_STATUS_FINISHED"), 2);
  EXPECT_EQ(StageStatus_name().size(), 3u);
  EXPECT_EQ(WorkflowGatewayLogCommand_name().at(0), "WORKFLOW_GATEWAY_LOG_COMMAND_UNSPECIFIED");
  // An unknown enum name gives an empty table rather than an error.
  EXPECT_TRUE(EnumNameTable("NoSuchEnum").empty());
}

TEST(Schema, Oneofs) {
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  struct Case {
    std::string message, oneof;
    std::vector<std::string> members;
  };
  const Case cases[] = {
      {"Condition", "type", {"operator", "string", "bool", "int64"}},
      {"WorkflowGatewayExecResponse", "stream", {"output", "error", "exit_code"}},
      {"WorkflowGatewayAttachRequest", "stream", {"input", "ws"}},
      {"WorkflowGatewayAttachResponse", "stream", {"output", "error"}},
      {"WorkflowGatewayLogRequest", "request", {"show", "command"}},
      {"FederationPoliciesConfigurationGetResponse", "answer", {"msg", "config"}},
  };
  for (const Case& c : cases) {
    const pb::Descriptor* d = pool->FindMessageTypeByName("tarnwick.api.v1." + c.message);
    ASSERT_NE(d, nullptr) << c.message;
    // Protobuf also counts the synthetic oneof it makes for a proto3 optional field, so adding
    // such a field to one of these messages fails here as well. The check is fatal because
    // oneof_decl(0) is read next.
    ASSERT_EQ(d->oneof_decl_count(), 1) << c.message;
    std::vector<std::string> members;
    for (int i = 0; i < d->oneof_decl(0)->field_count(); ++i) members.push_back(d->oneof_decl(0)->field(i)->name());
    EXPECT_EQ(d->oneof_decl(0)->name(), c.oneof);
    EXPECT_EQ(members, c.members) << c.message;
  }
  // The number identifies the field on the wire, so renumbering it would break peers built from
  // the earlier schema.
  EXPECT_EQ(pool->FindFieldByName("tarnwick.api.v1.WorkflowGatewayExecRequest.address")->number(), 1000);
}

// Walks the workflow document's messages, map entries apart.
void ForEachDocumentField(const pb::Descriptor* d, const std::function<void(const pb::FieldDescriptor*)>& fn) {
  // A map entry type holds just the generated key and value fields, which carry no tags of the
  // document. The map field itself is still visited, as a field of the message that declares it.
  if (d->options().map_entry()) return;
  for (int i = 0; i < d->field_count(); ++i) fn(d->field(i));
  // Descends through nested declarations and not through field types. Types declared outside the
  // document are thus left out, and messages that refer to each other cannot cause an endless
  // walk.
  for (int i = 0; i < d->nested_type_count(); ++i) ForEachDocumentField(d->nested_type(i), fn);
}

TEST(Schema, WorkflowDocumentTags) {
  int fields = 0, ruled = 0;
  ForEachDocumentField(WorkflowDefinition::descriptor(), [&](const pb::FieldDescriptor* f) {
    ++fields;
    std::string tags = structtag::FieldTags(f);
    auto yaml = structtag::Lookup(tags, "yaml");
    // Inside the lambda a fatal failure returns from the callback alone, so the walk goes on and
    // reports other untagged fields too.
    ASSERT_TRUE(yaml.has_value()) << f->full_name();
    EXPECT_TRUE(yaml->ends_with(",omitempty")) << f->full_name();
    // Tests whether the key exists, not its text, so a rule with an empty text would still be
    // counted.
    if (structtag::Lookup(tags, "assert")) {
      ++ruled;
      // Exactly one kind of failure text goes with a rule.
      EXPECT_NE(structtag::Lookup(tags, "assertError").has_value(),
                structtag::Lookup(tags, "assertErrorf").has_value())
          << f->full_name();
    }
  });
  // Both totals change when a document field is added or removed, or gains or loses a rule.
  EXPECT_EQ(fields, 51);
  EXPECT_EQ(ruled, 29);

  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  // Takes a path relative to WorkflowDefinition, with dots for nesting: Job.Network.expose_udp is
  // field expose_udp of Network inside Job.
  auto tags = [&](const std::string& field) {
    return structtag::FieldTags(pool->FindFieldByName("tarnwick.api.v1.WorkflowDefinition." + field));
  };
  // Compares the complete tag text, so the order of the keys and the spaces between them count as
  // well as the values.
  EXPECT_EQ(tags("version"), R"(yaml:"version,omitempty" assert:"value == 'v1'" assertError:"must be equal to v1")");
  // The yaml key need not follow the field name: status is written as completed here.
  EXPECT_EQ(tags("Completed.status"), R"(yaml:"completed,omitempty")");
  // The two raw literals join into one string; the space at the end of the first separates the
  // assert and assertErrorf entries.
  EXPECT_EQ(tags("Volume.named_volume"),
            R"(yaml:"namedVolume,omitempty" assert:"struct.Type != volumeTypes[0] ? true : len(value) > 0" )"
            R"(assertErrorf:"'is required with %s type', volumeTypes[0]")");
  EXPECT_EQ(structtag::Lookup(tags("Job.env"), "assertError"),
            "bad environment variable(s), expected format is NAME=value");
  EXPECT_EQ(structtag::Lookup(tags("Job.task_array"), "yaml"), "task-array,omitempty");
  // The rule holds commas, braces and spaces, so this also shows that Lookup returns a quoted
  // value whole.
  EXPECT_EQ(structtag::Lookup(tags("Job.Network.expose_udp"), "assert"),
            "len(value) == 0 ? true : all(value, {# > 0 and # < 65536})");
  EXPECT_EQ(structtag::Lookup(tags("Job.Resource.Memory.by_core"), "yaml"), "by-core,omitempty");
}

TEST(Schema, Envvar) {
  EXPECT_TRUE(RE2::PartialMatch("NAME=value", envvar()));
  // PartialMatch searches anywhere in the text, so A_1=v is found despite what stands before it.
  EXPECT_TRUE(RE2::PartialMatch("  x A_1=v", envvar()));
  // Both sides of the equals sign need at least one character, and a line break alone does not
  // count as a value.
  EXPECT_FALSE(RE2::PartialMatch("NAME=", envvar()));
  EXPECT_FALSE(RE2::PartialMatch("=value", envvar()));
  EXPECT_FALSE(RE2::PartialMatch("NAME=\n", envvar()));
}

}  // namespace
}  // namespace tarnwick::api::v1
