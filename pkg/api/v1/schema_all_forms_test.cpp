// The text form, the JSON print form and the validation walk over the
// provisioning, scheduling, node-agent and internal service messages, where
// they hold what the other files lack: oneofs of messages and scalars, maps
// with number keys or message values, timestamps, durations, wrappers,
// 32-bit floats, explicit JSON names.

#include <google/protobuf/duration.pb.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async.pb.h"
#include "data.pb.h"
#include "keelwork.pb.h"
#include "log.pb.h"
#include "metadata.pb.h"
#include "pkg/api/v1/api.h"
#include "pkg/api/v1/print_json.h"
#include "pkg/api/v1/text.h"
#include "pkg/api/v1/validate.h"
#include "provision.pb.h"
#include "schedule.pb.h"
#include "volume.pb.h"

namespace tarnwick::api::v1 {
namespace {

namespace pb = google::protobuf;

// Builds messages by hand and compares what String, WriteMessageJSON and Walk make of them with
// fixed expected results. The text and JSON tests pair a message pointer with its expected text
// and check the pairs in one loop. The validation tests record the visiting order through Entered,
// then run Validate and ValidateAll on the same messages. Init runs once before the first test,
// and the tests share no other state.
class SchemaAllFormsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Init(); }
};

// The writer fills out, so out is declared before it and must outlive it. A write error is a
// non-fatal failure: the text written so far still goes back to the caller and is compared.
std::string JSON(const pb::Message& m) {
  std::string out;
  json::Writer w(out);
  Error err = WriteMessageJSON(w, m);
  EXPECT_FALSE(err) << err.Text();
  return out;
}

pb::Timestamp Time(int64_t seconds, int32_t nanos) {
  pb::Timestamp t;
  t.set_seconds(seconds);
  t.set_nanos(nanos);
  return t;
}

TEST_F(SchemaAllFormsTest, TextForm) {
  // Calling mutable_deadline is enough to choose that member, so it prints as deadline:{} although
  // the timestamp inside is zero.
  CompletionOptions zero_deadline;
  zero_deadline.set_token("t");
  zero_deadline.mutable_deadline();
  CompletionOptions duration;
  duration.mutable_duration()->set_seconds(5);

  // The value 7 has no name in the enum. A proto3 enum field keeps it, and the text form falls
  // back to the digits.
  CpuResource unnamed_affinity;
  unnamed_affinity.set_affinity(static_cast<CpuAffinity>(7));

  // The device keys go in as b, then a, and must come out sorted, not in the order of insertion.
  Resource resource;
  resource.mutable_mem()->set_bytes(1024);
  resource.mutable_mem()->set_by_core(true);
  (*resource.mutable_devices())["b"] = 2;
  (*resource.mutable_devices())["a"] = 1;

  ProvisionResource provisioned;
  provisioned.mutable_iam_object()->set_path("r1");
  provisioned.set_current_status(PROVISION_RESOURCE_STATUS_ERROR);
  provisioned.mutable_ip()->set_value("10.0.0.1");
  provisioned.mutable_error_msg();
  *provisioned.mutable_creating() = Time(60, 5);

  MetadataJob job;
  job.mutable_rank();
  job.mutable_host();

  // This is the zero value, yet the field records that it was set and so prints. The same holds
  // for the exit code of 0 below.
  LogViewRequest zero_command;
  zero_command.set_command(LOG_COMMAND_UNSPECIFIED);
  LogViewRequest unnamed_command;
  unnamed_command.set_command(static_cast<LogCommand>(5));

  // Number keys sort by value here, unlike the JSON print form.
  PageStats pages;
  (*pages.mutable_nodes())[300] = 1;
  (*pages.mutable_nodes())[5] = 2;

  // The field is a 32-bit float and must print with float precision. Widened to double first, 0.1f
  // would read 0.10000000149011612.
  ScheduleRequestWeightSetRequest weight;
  weight.mutable_set()->set_weight(0.1f);

  // -0 is set: its bits are not those of 0.
  ScheduleRequest negative_zero;
  negative_zero.set_priority(-0.0);

  ContainerExecResponse exit_zero;
  exit_zero.set_exit_code(0);

  CpusetStats cpuset;
  cpuset.set_sched_relax_domain_level(-1);

  // Numbers 3 and 4 are no fields of the message: kept and written by number.
  ScheduleResourceAnnotationRequest unknown;
  // The length 4 is needed because the last byte is zero, where a plain C string would stop. 0x18
  // is field 3 as a varint, here 5; 0x32 is field 6, the host name, with length 0. The known field
  // prints first although it comes second in the bytes.
  ASSERT_TRUE(unknown.ParseFromString(std::string("\x18\x05\x32\x00", 4)));

  DataCopySpec s3;
  s3.set_uri("s3://b");
  s3.mutable_s3_opts()->set_region("eu");

  // The rows hold plain pointers to the locals above, so those messages must stay alive until the
  // loop is done.
  const std::vector<std::pair<const pb::Message*, std::string>> rows = {
      {&zero_deadline, R"(token:"t" deadline:{})"},
      {&duration, "duration:{seconds:5}"},
      {&unnamed_affinity, "affinity:7"},
      {&resource, R"(mem:{bytes:1024 by_core:true} devices:{key:"a" value:1} devices:{key:"b" value:2})"},
      {&provisioned,
       R"(iam_object:{path:"r1"} current_status:PROVISION_RESOURCE_STATUS_ERROR ip:{value:"10.0.0.1"} error_msg:{} creating:{seconds:60 nanos:5})"},
      {&job, "rank:{} host:{}"},
      {&zero_command, "command:LOG_COMMAND_UNSPECIFIED"},
      {&unnamed_command, "command:5"},
      {&pages, "nodes:{key:5 value:2} nodes:{key:300 value:1}"},
      {&weight, "set:{weight:0.1}"},
      {&negative_zero, "priority:-0"},
      {&exit_zero, "exit_code:0"},
      {&cpuset, "sched_relax_domain_level:-1"},
      {&unknown, "hostname:{} 3:5"},
      {&s3, R"(uri:"s3://b" s3_opts:{region:"eu"})"},
  };
  for (const auto& [msg, text] : rows) EXPECT_EQ(String(*msg), text) << msg->GetTypeName();

  // A null message reads <nil> and a message with nothing set reads as empty text, so the two stay
  // distinct.
  EXPECT_EQ(String(static_cast<const Resource*>(nullptr)), "<nil>");
  EXPECT_EQ(String(Resource()), "");
  EXPECT_EQ(EnumString(PROVISION_RESOURCE_STATUS_ERROR), "PROVISION_RESOURCE_STATUS_ERROR");
  EXPECT_EQ(EnumString(static_cast<ProvisionResourceStatus>(9)), "9");
  EXPECT_EQ(EnumString(CONTAINER_STATUS_RUNNING), "CONTAINER_STATUS_RUNNING");
  EXPECT_EQ(EnumString(PortMapping_Protocol_PROTOCOL_TCP), "PROTOCOL_TCP");
}

TEST_F(SchemaAllFormsTest, JSONPrintForm) {
  struct Row {
    std::string name;
    std::string json;
  };

  // The token is a bytes field and prints in base64: the single byte t becomes dA==. The oneof
  // prints as an object under its own name, TimeLimit, which holds the chosen member.
  CompletionOptions zero_deadline;
  zero_deadline.set_token("t");
  zero_deadline.mutable_deadline();

  // The tags go in as z, then a, and come out sorted. The status prints as the number 2, where the
  // text form writes its name.
  ProvisionResource provisioned;
  provisioned.mutable_iam_object()->set_path("r1");
  (*provisioned.mutable_tags())["z"] = "1";
  (*provisioned.mutable_tags())["a"] = "2";
  provisioned.set_current_status(PROVISION_RESOURCE_STATUS_RUNNING);
  provisioned.mutable_ip()->set_value("10.0.0.1");
  provisioned.mutable_error_msg();
  *provisioned.mutable_creating() = Time(60, 5);

  // Wrappers print as ordinary messages with a value key, not as the bare value of the standard
  // mapping. A wrapped false is a zero, so inactive becomes {}.
  ProvisionDefinitionListRequest wrappers;
  wrappers.mutable_inactive()->set_value(false);
  wrappers.mutable_path()->set_value("gpu");

  ScheduleRequestWeightSetRequest weight;
  weight.set_weight(0.5);
  weight.mutable_set()->set_weight(0.1f);

  // -0 is a zero and left out; a oneof member prints even then.
  ScheduleRequestWeightSetRequest zeros;
  zeros.set_weight(-0.0);
  zeros.mutable_increment()->set_weight(-0.0f);

  // With no member chosen, the oneof is not dropped like a zero field: its name prints with null.
  ScheduleRequestListRequest no_selector;
  no_selector.mutable_address()->set_service("schedule");

  VolumeCreateRequest ephemeral;
  ephemeral.mutable_ephemeral();
  ephemeral.mutable_options()->mutable_duration()->set_seconds(1);

  // Map keys sort as texts, numbers included.
  PageStats pages;
  (*pages.mutable_nodes())[300] = 1;
  (*pages.mutable_nodes())[5] = 2;

  // The keys are the schema's field names, not the explicit JSON names: per_cpu_usage stays so,
  // although its JSON name is percpu_usage.
  CpuUsage usage;
  usage.set_total_usage(7);
  usage.add_per_cpu_usage(1);
  usage.add_per_cpu_usage(2);

  ContainerStatResponse stats;
  (*stats.mutable_hugetlb_stats())["2MB"].set_usage(3);

  const std::vector<std::pair<const pb::Message*, std::string>> rows = {
      {&zero_deadline, R"({
  "token": "dA==",
  "TimeLimit": {
    "Deadline": {}
  }
})"},
      {&provisioned, R"({
  "iam_object": {
    "path": "r1"
  },
  "tags": {
    "a": "2",
    "z": "1"
  },
  "current_status": 2,
  "ip": {
    "value": "10.0.0.1"
  },
  "error_msg": {},
  "creating": {
    "seconds": 60,
    "nanos": 5
  }
})"},
      {&wrappers, R"({
  "inactive": {},
  "path": {
    "value": "gpu"
  }
})"},
      {&zeros, R"({
  "Op": {
    "Increment": {}
  }
})"},
      {&weight, R"({
  "weight": 0.5,
  "Op": {
    "Set": {
      "weight": 0.1
    }
  }
})"},
      {&no_selector, R"({
  "address": {
    "service": "schedule"
  },
  "Selector": null
})"},
      {&ephemeral, R"({
  "Type": {
    "Ephemeral": {}
  },
  "options": {
    "TimeLimit": {
      "Duration": {
        "seconds": 1
      }
    }
  }
})"},
      {&pages, R"({
  "nodes": {
    "300": 1,
    "5": 2
  }
})"},
      {&usage, R"({
  "total_usage": 7,
  "per_cpu_usage": [
    1,
    2
  ]
})"},
      {&stats, R"({
  "hugetlb_stats": {
    "2MB": {
      "usage": 3
    }
  }
})"},
  };
  for (const auto& [msg, text] : rows) EXPECT_EQ(JSON(*msg), text) << msg->GetTypeName();
  EXPECT_EQ(JSON(ProvisionDefinitionUpdateResponse()), "{}");
}

// The walk enters every message a value holds, in the order it is visited.
std::vector<std::string> Entered(const pb::Message& m) {
  std::vector<std::string> out;
  // With true the walk would go on after a failure; the callback returns none, so the list covers
  // the whole walk.
  Error err = Walk(&m, true, [&out](const pb::Message& e) {
    std::string name = e.GetDescriptor()->name();
    // Map values of one type look alike by name, so the usage tells them apart, as in
    // HugetlbStats/3.
    if (const auto* h = dynamic_cast<const HugetlbStats*>(&e)) name += "/" + std::to_string(h->usage());
    out.push_back(name);
    return Error();
  });
  EXPECT_FALSE(err);
  return out;
}

TEST_F(SchemaAllFormsTest, ValidationVisitsHugetlbStatsInKeyOrder) {
  ContainerStatResponse stats;
  stats.mutable_cpu_stats()->mutable_cpu_usage();
  stats.mutable_memory_stats()->mutable_usage();
  stats.mutable_pids_stats();
  stats.mutable_blkio_stats()->add_io_time_recursive()->set_value(2);
  stats.mutable_blkio_stats()->add_io_service_bytes_recursive()->set_value(1);
  stats.mutable_cpuset_stats();
  // Upper case before lower case, a key before the longer keys it begins.
  auto& huge = *stats.mutable_hugetlb_stats();
  // The keys go in from last to first. The usage is the place the key must take in byte order: the
  // empty key 1, B 2, a 3, ab 4, b 5.
  huge["b"].set_usage(5);
  huge["ab"].set_usage(4);
  huge["a"].set_usage(3);
  huge["B"].set_usage(2);
  huge[""].set_usage(1);

  // The map values come before CpusetStats although that field was filled earlier, so the order
  // does not depend on the calls that set the fields.
  EXPECT_EQ(Entered(stats), (std::vector<std::string>{
                                "ContainerStatResponse", "CpuStats", "CpuUsage", "MemoryStats", "MemoryData",
                                "PidsStats", "BlkioStats", "BlkioStatEntry", "BlkioStatEntry", "HugetlbStats/1",
                                "HugetlbStats/2", "HugetlbStats/3", "HugetlbStats/4", "HugetlbStats/5",
                                "CpusetStats"}));

  EXPECT_FALSE(Validate(&stats));
  EXPECT_FALSE(ValidateAll(&stats));
  EXPECT_FALSE(Validate(static_cast<const ContainerStatResponse*>(nullptr)));
  ContainerStatResponse empty;
  EXPECT_FALSE(ValidateAll(&empty));
  EXPECT_EQ(Entered(empty), std::vector<std::string>{"ContainerStatResponse"});

  // A failing check shows the same order: the first failure stops the walk,
  // collecting them all keeps it.
  auto fail_huge = [](const pb::Message& e) {
    if (const auto* h = dynamic_cast<const HugetlbStats*>(&e)) return Error("huge " + std::to_string(h->usage()));
    return Error();
  };
  auto failed = [](const std::string& key, int usage) {
    return "invalid ContainerStatResponse.HugetlbStats[" + key +
           "]: embedded message failed validation | caused by: huge " + std::to_string(usage);
  };
  // Stopping at the first failure must report the empty key, which sorts first.
  EXPECT_EQ(Walk(&stats, false, fail_huge).Text(), failed("", 1));
  EXPECT_EQ(Walk(&stats, true, fail_huge).Text(), failed("", 1) + "; " + failed("B", 2) + "; " + failed("a", 3) +
                                                       "; " + failed("ab", 4) + "; " + failed("b", 5));
}

// Fields outside the oneofs first, in declaration order, then the set
// member; well-known types are not entered.
TEST_F(SchemaAllFormsTest, ValidationWalkOrder) {
  ContainerCreateRequest create;
  create.mutable_image();
  create.add_network_interfaces()->add_port_mappings();
  create.mutable_network_interfaces(0)->mutable_bandwidth();
  create.mutable_spec()->mutable_process()->mutable_user();
  create.mutable_spec()->add_mounts();

  // The persistent member is set first but entered last, because it belongs to a oneof.
  // CompletionOptions is entered, the timestamp inside it is not.
  VolumeCreateRequest volume;
  volume.mutable_persistent();
  volume.mutable_options()->mutable_deadline();

  // The creation time is a timestamp and the rank a wrapper, so neither shows up in the expected
  // list.
  MetadataWorkflowDescribeResponse describe;
  describe.mutable_workflow()->mutable_address();
  describe.mutable_workflow()->mutable_created();
  describe.add_jobs()->mutable_rank();
  describe.add_volumes();

  // The chosen member is a plain string, so nothing below the request is entered.
  ContainerCreateRequest oci;
  oci.set_oci_spec("{}");

  const std::vector<std::pair<const pb::Message*, std::vector<std::string>>> rows = {
      {&create,
       {"ContainerCreateRequest", "ContainerImage", "NetworkInterface", "PortMapping", "Bandwidth", "ContainerSpec",
        "ContainerMount", "ContainerProcess", "ContainerUser"}},
      {&volume, {"VolumeCreateRequest", "CompletionOptions", "VolumeCreatePersistent"}},
      {&describe, {"MetadataWorkflowDescribeResponse", "MetadataWorkflow", "IamObject", "MetadataJob", "MetadataVolume"}},
      {&oci, {"ContainerCreateRequest"}},
  };
  for (const auto& [msg, entered] : rows) {
    EXPECT_EQ(Entered(*msg), entered) << msg->GetTypeName();
    EXPECT_FALSE(Validate(msg)) << msg->GetTypeName();
    EXPECT_FALSE(ValidateAll(msg)) << msg->GetTypeName();
  }
}

}  // namespace
}  // namespace tarnwick::api::v1
