// The whole API schema as registered at start-up: the files with their
// imports and counts, the services and call kinds, and the wire forms that
// the provisioning, scheduling and node-agent files fix.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "async.pb.h"
#include "data.pb.h"
#include "graphql.pb.h"
#include "keelwork.pb.h"
#include "log.pb.h"
#include "metadata.pb.h"
#include "pkg/api/v1/api.h"
#include "provision.pb.h"
#include "schedule.pb.h"
#include "volume.pb.h"

namespace tarnwick::api::v1 {
namespace {

namespace pb = google::protobuf;

// Reads the registered descriptors and compares them with tables of expected names, counts,
// positions and options. File looks a schema file up in SchemaFiles, while other tests ask the
// generated descriptor pool by full name. The counting helpers descend into nested messages, so a
// change inside a nested type shows up in the totals as well. WireForms and EnumTables leave the
// descriptors aside and check serialized bytes and the generated name tables. Init runs once,
// before any test reads the schema.
class SchemaAllTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Init(); }

  // Compares the whole registered name, such as async.proto, and gives null when no file has it.
  // The callers check for null with a fatal assertion before they use the result.
  static const pb::FileDescriptor* File(const std::string& name) {
    for (const pb::FileDescriptor* f : SchemaFiles()) {
      if (f->name() == name) return f;
    }
    return nullptr;
  }
};

// Counts the message itself and everything nested in it, map entry types included.
// ProvisionDefinition, with its two map entries, therefore counts as 3.
int CountMessages(const pb::Descriptor* m) {
  int n = 1;
  for (int i = 0; i < m->nested_type_count(); ++i) n += CountMessages(m->nested_type(i));
  return n;
}

// Adds the enums declared directly in the message, then those of its nested messages. It appends
// to out and does not clear it, so one list can gather a whole file.
void CollectEnums(const pb::Descriptor* m, std::vector<const pb::EnumDescriptor*>& out) {
  for (int i = 0; i < m->enum_type_count(); ++i) out.push_back(m->enum_type(i));
  for (int i = 0; i < m->nested_type_count(); ++i) CollectEnums(m->nested_type(i), out);
}

// Top-level enums come first, then those found inside messages. For keelwork.proto three top-level
// enums and PortMapping.Protocol make the 4 in the table below.
std::vector<const pb::EnumDescriptor*> Enums(const pb::FileDescriptor* f) {
  std::vector<const pb::EnumDescriptor*> out;
  for (int i = 0; i < f->enum_type_count(); ++i) out.push_back(f->enum_type(i));
  for (int i = 0; i < f->message_type_count(); ++i) CollectEnums(f->message_type(i), out);
  return out;
}

// Messages other than map entries, and how many of them hold a field of a
// message type (well-known types included, maps by their values): those are
// the ones whose validation walks anything.
void CountWalking(const pb::Descriptor* m, int& messages, int& walking) {
  // Map entries are not counted, but the recursion at the end sits outside this condition and
  // still runs for them. The counters are added to and never reset, so the caller starts them at
  // zero.
  if (!m->options().map_entry()) {
    ++messages;
    for (int i = 0; i < m->field_count(); ++i) {
      const pb::FieldDescriptor* f = m->field(i);
      // A map field is itself a repeated message of entries, so without this step a map from
      // string to string would count as holding a message. The type of the map's value decides
      // instead.
      if (f->is_map()) f = f->message_type()->map_value();
      if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
        ++walking;
        // One such field is enough; going on would count the same message again.
        break;
      }
    }
  }
  for (int i = 0; i < m->nested_type_count(); ++i) CountWalking(m->nested_type(i), messages, walking);
}

int CountMessages(const pb::FileDescriptor* f) {
  int n = 0;
  for (int i = 0; i < f->message_type_count(); ++i) n += CountMessages(f->message_type(i));
  return n;
}

// Keeps the order in which the file declares its imports, so the lists in the table must follow
// that order too.
std::vector<std::string> Imports(const pb::FileDescriptor* f) {
  std::vector<std::string> out;
  for (int i = 0; i < f->dependency_count(); ++i) out.push_back(f->dependency(i)->name());
  return out;
}

TEST_F(SchemaAllTest, EveryFileRegistersWithItsImportsAndCounts) {
  struct Row {
    std::string file;
    std::vector<std::string> imports;
    int messages, enums, services;
  };
  const std::string ts = "google/protobuf/timestamp.proto", wr = "google/protobuf/wrappers.proto",
                    em = "google/protobuf/empty.proto", du = "google/protobuf/duration.proto";
  const std::vector<Row> rows = {
      {"async.proto", {du, ts}, 1, 0, 0},
      {"data.proto", {"async.proto"}, 13, 1, 1},
      {"federation.proto", {wr}, 7, 0, 1},
      {"iam.proto", {wr, "graphql.proto", "iamtypes.proto"}, 55, 0, 1},
      {"iamtypes.proto", {}, 1, 0, 0},
      {"image.proto", {"async.proto", ts}, 13, 1, 1},
      {"keelwork.proto", {em, ts}, 66, 4, 1},
      {"log.proto", {em}, 5, 1, 1},
      {"metadata.proto", {ts, wr, "iamtypes.proto"}, 26, 1, 1},
      {"provision.proto", {ts, wr, "graphql.proto", "iamtypes.proto"}, 29, 2, 1},
      {"schedule.proto", {"async.proto", "graphql.proto", "iamtypes.proto", "keelwork.proto"}, 41, 0, 1},
      {"secret.proto", {em, ts, wr, "graphql.proto", "iamtypes.proto"}, 8, 0, 1},
      {"version.proto", {"graphql.proto"}, 2, 0, 1},
      {"volume.proto", {"async.proto"}, 6, 0, 1},
      {"workflow.proto", {ts, "graphql.proto", "iamtypes.proto", "workflow_definition.proto"}, 12, 2, 1},
      {"workflow_definition.proto", {"tagger/tagger.proto"}, 22, 0, 0},
      {"workflow_gateway.proto", {"graphql.proto", "iamtypes.proto"}, 10, 1, 1},
  };
  // Equal sizes catch a registered file that the table does not name; the loop then catches a
  // table row without a registered file.
  ASSERT_EQ(SchemaFiles().size(), rows.size());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    const pb::FileDescriptor* f = File(r.file);
    // Fatal, because the checks below go through the pointer.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->package(), "tarnwick.api.v1");
    EXPECT_EQ(f->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(f->options().go_package(), "pkg/api/v1;api");
    EXPECT_EQ(Imports(f), r.imports);
    EXPECT_EQ(CountMessages(f), r.messages);
    EXPECT_EQ(static_cast<int>(Enums(f).size()), r.enums);
    EXPECT_EQ(f->service_count(), r.services);
  }
}

TEST_F(SchemaAllTest, SchemaTotalsAndCallKinds) {
  int messages = 0, enums = 0, values = 0, services = 0, methods = 0;
  int unary = 0, server_streaming = 0, bidi = 0, client_only = 0;
  int plain_messages = 0, walking = 0;
  for (const pb::FileDescriptor* f : SchemaFiles()) {
    messages += CountMessages(f);
    for (int i = 0; i < f->message_type_count(); ++i) CountWalking(f->message_type(i), plain_messages, walking);
    for (const pb::EnumDescriptor* e : Enums(f)) {
      ++enums;
      values += e->value_count();
    }
    services += f->service_count();
    for (int s = 0; s < f->service_count(); ++s) {
      const pb::ServiceDescriptor* svc = f->service(s);
      methods += svc->method_count();
      for (int m = 0; m < svc->method_count(); ++m) {
        const pb::MethodDescriptor* md = svc->method(m);
        // Both flags have to be tested together first. In any later place a bidirectional method
        // would already have been taken for a one-way stream.
        if (md->client_streaming() && md->server_streaming()) {
          ++bidi;
        } else if (md->server_streaming()) {
          ++server_streaming;
        } else if (md->client_streaming()) {
          ++client_only;
        } else {
          ++unary;
        }
      }
    }
  }
  // This equals the sum of the message column in the table of files above, so a new message
  // changes both places.
  EXPECT_EQ(messages, 317);
  EXPECT_EQ(enums, 13);
  EXPECT_EQ(values, 48);
  EXPECT_EQ(services, 14);
  EXPECT_EQ(methods, 105);
  // The four kinds add up to the method total: 92 + 6 + 7 + 0 = 105.
  EXPECT_EQ(unary, 92);
  EXPECT_EQ(server_streaming, 6);
  EXPECT_EQ(bidi, 7);
  EXPECT_EQ(client_only, 0);
  // Map entries are left out here, so the difference to the full count, 317 - 286 = 31, is the
  // number of map entry types in the schema.
  EXPECT_EQ(plain_messages, 286);
  EXPECT_EQ(walking, 144);
}

TEST_F(SchemaAllTest, ServicesOfTheseFiles) {
  struct Row {
    std::string service;
    int methods;
    std::map<std::string, std::string> streaming;  // method -> "server" or "bidi"
  };
  const std::vector<Row> rows = {
      {"ProvisionService", 9, {}},
      {"ScheduleService", 12, {}},
      {"KeelworkService",
       19,
       {{"ContainerExec", "bidi"},
        {"ContainerAttach", "bidi"},
        {"ContainerLog", "server"},
        {"ContainerPortForward", "bidi"}}},
      {"MetadataService",
       8,
       {{"MetadataWorkflowJobsList", "server"}, {"MetadataWorkflowList", "server"}}},
      {"LogService", 3, {{"LogView", "server"}}},
      {"ImageService", 6, {}},
      {"DataService", 4, {}},
      {"VolumeService", 2, {}},
  };
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.service);
    const pb::ServiceDescriptor* svc = pool->FindServiceByName("tarnwick.api.v1." + r.service);
    ASSERT_NE(svc, nullptr);
    EXPECT_EQ(svc->method_count(), r.methods);
    for (int m = 0; m < svc->method_count(); ++m) {
      const pb::MethodDescriptor* md = svc->method(m);
      // A method that is not in the streaming map is expected to be unary, so the table lists just
      // the exceptions.
      auto it = r.streaming.find(md->name());
      std::string kind = md->client_streaming() && md->server_streaming() ? "bidi"
                         : md->server_streaming()                         ? "server"
                         : md->client_streaming()                         ? "client"
                                                                          : "unary";
      EXPECT_EQ(kind, it == r.streaming.end() ? "unary" : it->second) << md->name();
    }
  }
}

// Options of the methods: the internal services declare every method with an
// empty block; the provisioning and scheduling services carry the GraphQL
// options on their read methods.
TEST_F(SchemaAllTest, MethodOptions) {
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  for (const char* name : {"KeelworkService", "MetadataService", "LogService", "ImageService",
                           "DataService", "VolumeService"}) {
    SCOPED_TRACE(name);
    const pb::ServiceDescriptor* svc = pool->FindServiceByName(std::string("tarnwick.api.v1.") + name);
    ASSERT_NE(svc, nullptr);
    pb::ServiceDescriptorProto proto;
    // The descriptor's options() returns a default object when nothing was declared, which looks
    // the same as an empty block. The copied proto keeps the difference in has_options, so the
    // checks go through it.
    svc->CopyTo(&proto);
    EXPECT_FALSE(proto.has_options());
    for (const pb::MethodDescriptorProto& m : proto.method()) {
      EXPECT_TRUE(m.has_options()) << m.name();
      // Together with the check above this means present but empty. Unknown options would add
      // bytes as well and so be noticed.
      EXPECT_EQ(m.options().ByteSizeLong(), 0u) << m.name();
    }
  }

  struct Row {
    std::string service;
    std::vector<std::string> queries;
    bool empty_blocks;  // the other methods still carry an empty options record
  };
  const std::vector<Row> rows = {
      {"ProvisionService",
       {"ProvisionResourceGet", "ProvisionResourceList", "ProvisionDefinitionGet",
        "ProvisionDefinitionList"},
       true},
      {"ScheduleService",
       {"ScheduleRequestQueueList", "ScheduleRequestList", "ScheduleRequestGet",
        "ScheduleResourceList", "ScheduleResourceGet"},
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.service);
    const pb::ServiceDescriptor* svc = pool->FindServiceByName("tarnwick.api.v1." + r.service);
    ASSERT_NE(svc, nullptr);
    // GetExtension returns a default when the option is absent, so its presence is checked on its
    // own first.
    ASSERT_TRUE(svc->options().HasExtension(graphql::svc));
    EXPECT_EQ(svc->options().GetExtension(graphql::svc).name(), "");
    std::vector<std::string> queries;
    for (int m = 0; m < svc->method_count(); ++m) {
      const pb::MethodDescriptor* md = svc->method(m);
      if (md->options().HasExtension(graphql::rpc)) {
        EXPECT_EQ(md->options().GetExtension(graphql::rpc).type(), graphql::QUERY) << md->name();
        queries.push_back(md->name());
        // A query method has options by definition, so it skips the check for empty blocks below.
        continue;
      }
      pb::MethodDescriptorProto proto;
      md->CopyTo(&proto);
      // For the provisioning service the other five of nine methods must have an options record;
      // for the scheduling service the other seven of twelve must have none.
      EXPECT_EQ(proto.has_options(), r.empty_blocks) << md->name();
    }
    // The names were gathered in declaration order, so the table fixes the order of the query
    // methods as well as the set.
    EXPECT_EQ(queries, r.queries);
  }

  int schema_queries = 0;
  for (const pb::FileDescriptor* f : SchemaFiles()) {
    for (int s = 0; s < f->service_count(); ++s) {
      for (int m = 0; m < f->service(s)->method_count(); ++m) {
        if (f->service(s)->method(m)->options().HasExtension(graphql::rpc)) ++schema_queries;
      }
    }
  }
  // Nine of these belong to the two services above, four and five; the other 20 are in services
  // this test does not list by name.
  EXPECT_EQ(schema_queries, 29);
}

// Index paths of messages and enums in their files, which the descriptor
// access hands out with the file.
TEST_F(SchemaAllTest, DeclarationPositions) {
  auto path_of = [](const pb::Descriptor* d) {
    std::vector<int> path;
    // Climbs from the type to the outermost message and puts each index in front. For
    // ContainerSpec.AnnotationsEntry the path is first {0}, then {14, 0}.
    for (; d != nullptr; d = d->containing_type()) path.insert(path.begin(), d->index());
    return path;
  };
  auto enum_path_of = [&](const pb::EnumDescriptor* e) {
    // A top-level enum has no containing message. path_of then gets null and returns an empty
    // path, so the result is the enum's own index; PortMapping.Protocol gives {31, 0}.
    std::vector<int> path = path_of(e->containing_type());
    path.push_back(e->index());
    return path;
  };
  const std::vector<std::pair<std::string, std::vector<int>>> messages = {
      {"CompletionOptions", {0}},
      {"LeaseGrantRequest", {2}},
      {"ContainerStateResponse", {9}},
      {"ContainerStateResponse.AnnotationsEntry", {9, 0}},
      {"ContainerSpec.AnnotationsEntry", {14, 0}},
      {"ContainerCreateRequest", {15}},
      {"ContainerListResponse", {19}},
      {"WindowSize", {20}},
      {"ContainerLogResponse", {27}},
      {"ContainerStatResponse", {28}},
      {"InterfaceStatus", {29}},
      {"NetworkInterface.CniArgsEntry", {33, 0}},
      {"ContainerPortForwardResponse", {35}},
      {"HugetlbStats", {36}},
      {"PidsStats", {48}},
      {"CpuResource", {49}},
      {"ResourceShowResponse", {52}},
      {"NumaNode", {55}},
      {"BootstrapInfoResponse", {57}},
      {"ProvisionResource", {8}},
      {"ProvisionDefinition", {20}},
      {"ScheduleResource", {20}},
      {"ScheduleAnnotated", {33}},
      {"MetadataWorkflowUpdate", {6}},
      {"MetadataWorkflowGetRequest", {11}},
      {"MetadataVolume", {25}},
      {"LogDeleteRequest", {4}},
      {"S3Opts", {5}},
      {"VolumeDeleteResponse", {5}},
  };
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  for (const auto& [name, path] : messages) {
    const pb::Descriptor* d = pool->FindMessageTypeByName("tarnwick.api.v1." + name);
    ASSERT_NE(d, nullptr) << name;
    EXPECT_EQ(path_of(d), path) << name;
  }
  const std::vector<std::pair<const pb::EnumDescriptor*, std::vector<int>>> enums = {
      {ContainerStatus_descriptor(), {0}},
      {ContainerLogCommand_descriptor(), {1}},
      {CpuAffinity_descriptor(), {2}},
      {PortMapping_Protocol_descriptor(), {31, 0}},
      {ProvisionResourceStatus_descriptor(), {0}},
      {ProvisionProvider_descriptor(), {1}},
  };
  for (const auto& [e, path] : enums) EXPECT_EQ(enum_path_of(e), path) << e->full_name();

  // Map entries follow the messages that own them, in field order.
  const pb::Descriptor* def = ProvisionDefinition::descriptor();
  // Fatal, because the next lines index both nested types.
  ASSERT_EQ(def->nested_type_count(), 2);
  EXPECT_EQ(def->nested_type(0)->name(), "DevicesEntry");
  EXPECT_EQ(def->nested_type(1)->name(), "TagsEntry");
  EXPECT_EQ(ScheduleAnnotationAnnotation::descriptor()->nested_type(0)->name(), "AnnotateEntry");
}

// The serialized descriptors of these files are fixed byte for byte; their
// lengths catch any drift in a name, number, type or JSON name.
TEST_F(SchemaAllTest, SerializedDescriptorLengths) {
  const std::map<std::string, size_t> lengths = {
      {"async.proto", 294}, {"metadata.proto", 4956}, {"log.proto", 752},
      {"image.proto", 2013}, {"data.proto", 1946},    {"volume.proto", 759},
  };
  for (const auto& [name, length] : lengths) {
    const pb::FileDescriptor* f = File(name);
    ASSERT_NE(f, nullptr) << name;
    pb::FileDescriptorProto proto;
    f->CopyTo(&proto);
    // CopyTo leaves the JSON names out. Without this second call the proto would be shorter than
    // the expected length, and a changed JSON name would go unnoticed.
    f->CopyJsonNameTo(&proto);
    EXPECT_EQ(proto.ByteSizeLong(), length) << name;
  }
}

TEST_F(SchemaAllTest, CpuUsageJsonNames) {
  const pb::Descriptor* d = CpuUsage::descriptor();
  // The first name is the usual camel case form. The others are set explicitly: per_cpu_usage
  // would otherwise become perCpuUsage.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"total_usage", "totalUsage"},
      {"per_cpu_usage", "percpu_usage"},
      {"per_cpu_usage_kernel_mode", "percpu_usage_in_kernelmode"},
      {"per_cpu_usage_user_mode", "percpu_usage_in_usermode"},
      {"usage_kernel_mode", "usage_in_kernelmode"},
      {"usage_user_mode", "usage_in_usermode"},
  };
  // Guards the loop, which uses the field index to read names. The table therefore has to list the
  // fields in declaration order.
  ASSERT_EQ(d->field_count(), static_cast<int>(names.size()));
  for (int i = 0; i < d->field_count(); ++i) {
    EXPECT_EQ(d->field(i)->name(), names[i].first);
    EXPECT_EQ(d->field(i)->json_name(), names[i].second);
  }
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The bytes are read as unsigned. With a signed char a byte of 0x80 or above would be negative
  // and c >> 4 would index before the digits; as unsigned, 0xac gives the digits a and c.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Wire forms that depend on the numbers, types and oneofs of these files.
TEST_F(SchemaAllTest, WireForms) {
  // A repeated enum is packed into one record: 0a is field 1 with a length, 02 the length, then
  // the values 1 and 2 without tags of their own.
  ProvisionResourceListRequest statuses;
  statuses.add_included_status(PROVISION_RESOURCE_STATUS_CREATING);
  statuses.add_included_status(PROVISION_RESOURCE_STATUS_RUNNING);

  // A submessage that is present but empty still costs two bytes: 12 is field 2 with a length, 00
  // the length.
  ProvisionResourceListRequest empty_realm;
  empty_realm.mutable_realm_id();

  ProvisionDefinitionUpdateRequest unspecified_provider;
  unspecified_provider.mutable_provider();

  // The zero stays, because elements of a list are written whatever their value: 12 02 00 01 holds
  // both threads.
  Core core;
  core.add_hardware_threads(0);
  core.add_hardware_threads(1);

  ContainerUser user;
  user.add_additional_gids(5);

  // The false is written as 30 00, field 6 with value 0, because the field records that it was
  // set.
  LeaseGrantRequest grant_is_group;
  grant_is_group.set_is_group(false);
  // The same name has different numbers in the two messages: 2a is field 5 in the request, 22 is
  // field 4 in the response.
  LeaseGrantRequest grant_group_id;
  grant_group_id.set_group_id("g");
  LeaseShowResponse show_group_id;
  show_group_id.set_group_id("g");

  // The numbers differ between the stored request and the create request: ttl is field 4 against
  // 1, and the workflow address field 8 against 6.
  ScheduleRequest request_ttl;
  request_ttl.set_ttl(1);
  request_ttl.mutable_workflow_address();
  ScheduleRequestCreateRequest create_ttl;
  create_ttl.set_ttl(1);
  create_ttl.mutable_workflow_address();

  // 11 is field 2 with eight bytes, the double 1.0 in little-endian order. 1a 05 opens field 3
  // with five bytes: 0d, field 1 with four bytes, and the float 1.0.
  ScheduleRequestWeightSetRequest weight;
  weight.set_weight(1);
  weight.mutable_set()->set_weight(1);

  ScheduleResourceAnnotationRequest empty_filter;
  empty_filter.mutable_annotation_filter();

  // 58 is field 11 as a varint. A negative number is extended to 64 bits first, so -1 takes ten
  // bytes; a zigzag type would need one.
  CpusetStats cpuset;
  cpuset.set_sched_relax_domain_level(-1);

  // A map entry is a small message: 12 05 is field 2 with five bytes, 08 ac 02 the key and 10 01
  // the value. The key reads as 0x2c + 2 * 128 = 300. With a single entry the result does not
  // depend on the map's order.
  PageStats pages;
  (*pages.mutable_nodes())[300] = 1;

  CompletionOptions zero_deadline;
  zero_deadline.mutable_deadline();

  ContainerExecResponse exit_zero;
  exit_zero.set_exit_code(0);

  ContainerAttachRequest empty_ws;
  empty_ws.mutable_ws();

  MetadataJob rank_zero;
  rank_zero.mutable_rank();

  // Setting the id is what counts: the tag and a length of zero are written, so the receiver sees
  // this member as chosen.
  MetadataWorkflowGetRequest empty_id;
  empty_id.set_id("");

  MetadataWorkflowUpdateRequest empty_payload;
  empty_payload.mutable_volume();

  LogViewRequest unspecified_command;
  unspecified_command.set_command(LOG_COMMAND_UNSPECIFIED);

  DataCopySpec empty_file_opts;
  empty_file_opts.mutable_file_opts();

  VolumeCreateRequest ephemeral;
  ephemeral.mutable_ephemeral();

  const std::vector<std::pair<const pb::Message*, std::string>> rows = {
      {&statuses, "0a 02 01 02"},
      {&empty_realm, "12 00"},
      {&unspecified_provider, "12 00"},
      {&core, "12 02 00 01"},
      {&user, "22 01 05"},
      {&grant_is_group, "30 00"},
      {&grant_group_id, "2a 01 67"},
      {&show_group_id, "22 01 67"},
      {&request_ttl, "20 01 42 00"},
      {&create_ttl, "08 01 32 00"},
      // The request's weight is a double, the member's a 32-bit float.
      {&weight, "11 00 00 00 00 00 00 f0 3f 1a 05 0d 00 00 80 3f"},
      {&empty_filter, "3a 00"},
      {&cpuset, "58 ff ff ff ff ff ff ff ff ff 01"},
      {&pages, "12 05 08 ac 02 10 01"},
      {&zero_deadline, "12 00"},
      {&exit_zero, "18 00"},
      {&empty_ws, "22 00"},
      {&rank_zero, "3a 00"},
      {&empty_id, "0a 00"},
      {&empty_payload, "32 00"},
      {&unspecified_command, "18 00"},
      {&empty_file_opts, "12 00"},
      {&ephemeral, "0a 00"},
  };
  // The bytes are compared as text, so a failure shows both sides in readable hex next to the type
  // name.
  for (const auto& [msg, hex] : rows) {
    EXPECT_EQ(Hex(msg->SerializeAsString()), hex) << msg->GetTypeName();
  }
}

TEST_F(SchemaAllTest, EnumTables) {
  EXPECT_EQ(ProvisionProvider_value().size(), 5u);
  auto it = ProvisionProvider_value().find("PROVISION_PROVIDER_AWS");
  // Fatal, because the next line goes through the iterator.
  ASSERT_NE(it, ProvisionProvider_value().end());
  EXPECT_EQ(it->second, 1);
  EXPECT_EQ(ProvisionProvider_name().at(1), "PROVISION_PROVIDER_AWS");
  // The table knows full names alone; the short form without the prefix is not a key.
  EXPECT_EQ(ProvisionProvider_value().count("AWS"), 0u);

  // The rows point at the generated tables and do not copy them.
  const std::vector<std::pair<const EnumNames*, size_t>> sizes = {
      {&DataCopyStatus_name(), 4},      {&ImagePullStatus_name(), 4},
      {&LogCommand_name(), 1},          {&MetadataStatus_name(), 3},
      {&ProvisionResourceStatus_name(), 5}, {&ContainerStatus_name(), 6},
      {&ContainerLogCommand_name(), 3}, {&CpuAffinity_name(), 4},
      {&PortMapping_Protocol_name(), 3},
  };
  for (const auto& [table, size] : sizes) EXPECT_EQ(table->size(), size);
  // A nested enum's table uses the plain value name, without the name of the message around it.
  EXPECT_EQ(PortMapping_Protocol_value().at("PROTOCOL_UDP"), 2);
  EXPECT_EQ(CpuAffinity_name().at(3), "CPU_AFFINITY_CORE");
}

}  // namespace
}  // namespace tarnwick::api::v1
