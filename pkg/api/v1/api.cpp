#include "pkg/api/v1/api.h"

#include <google/protobuf/descriptor.h>
#include <re2/re2.h>

#include <map>
#include <mutex>

#include "async.pb.h"
#include "data.pb.h"
#include "federation.pb.h"
#include "iam.pb.h"
#include "iamtypes.pb.h"
#include "image.pb.h"
#include "keelwork.pb.h"
#include "log.pb.h"
#include "metadata.pb.h"
#include "provision.pb.h"
#include "schedule.pb.h"
#include "secret.pb.h"
#include "version.pb.h"
#include "volume.pb.h"
#include "workflow.pb.h"
#include "workflow_definition.pb.h"
#include "workflow_gateway.pb.h"
#include "pkg/api/v1/wire/wire.h"

namespace tarnwick::api::v1 {

namespace {

namespace pb = google::protobuf;

constexpr std::string_view kPackage = "tarnwick.api.v1";

struct SchemaFile {
  const char* name;
  // Touches one message of the file: links its object in and builds the
  // file (and the files it imports) in the generated pool.
  const pb::FileDescriptor* (*build)();
};

template <typename M>
const pb::FileDescriptor* FileOf() {
  return M::descriptor()->file();
}

// Registration order: by file name, which puts every file after the schema
// files it imports except where the import step of the build itself takes
// care of it.
const SchemaFile kSchemaFiles[] = {
    {"async.proto", FileOf<CompletionOptions>},
    {"data.proto", FileOf<DataCopySpec>},
    {"federation.proto", FileOf<FederationConfiguration>},
    {"iam.proto", FileOf<Policy>},
    {"iamtypes.proto", FileOf<IamObject>},
    {"image.proto", FileOf<ImageFsInfo>},
    {"keelwork.proto", FileOf<Resource>},
    {"log.proto", FileOf<LogShow>},
    {"metadata.proto", FileOf<MetadataWorkflow>},
    {"provision.proto", FileOf<ProvisionDefinition>},
    {"schedule.proto", FileOf<ScheduleRequest>},
    {"secret.proto", FileOf<SecretSpecification>},
    {"version.proto", FileOf<VersionGetRequest>},
    {"volume.proto", FileOf<VolumeCreateRequest>},
    {"workflow.proto", FileOf<Workflow>},
    {"workflow_definition.proto", FileOf<WorkflowDefinition>},
    // The after_workflow_definition hook runs here.
    {"workflow_gateway.proto", FileOf<WorkflowGatewayExecRequest>},
};

struct EnumTables {
  EnumNames names;
  EnumValues values;
};

using AllTables = std::map<std::string, EnumTables, std::less<>>;

void FillEnum(AllTables& all, const pb::EnumDescriptor* e) {
  std::string_view full = e->full_name();
  EnumTables& t = all[std::string(full.substr(kPackage.size() + 1))];
  for (int i = 0; i < e->value_count(); ++i) {
    const pb::EnumValueDescriptor* v = e->value(i);
    t.names.emplace(v->number(), v->name());
    t.values.emplace(v->name(), v->number());
  }
}

void FillEnums(AllTables& all, const pb::Descriptor* m) {
  for (int i = 0; i < m->enum_type_count(); ++i) FillEnum(all, m->enum_type(i));
  for (int i = 0; i < m->nested_type_count(); ++i) FillEnums(all, m->nested_type(i));
}

// Building a file's descriptors from its serialized form is the costly part
// of registration; the run time does it on first use, imports first. Doing
// it for all seventeen files on every start would more than double the
// start-up time of a command that touches none of them, so the file list and
// the enum tables are built when first asked for.
const std::vector<const pb::FileDescriptor*>& BuiltFiles() {
  static const auto* files = [] {
    auto* v = new std::vector<const pb::FileDescriptor*>();
    for (const SchemaFile& f : kSchemaFiles) v->push_back(f.build());
    return v;
  }();
  return *files;
}

const AllTables& AllEnumTables() {
  static const AllTables* tables = [] {
    auto* all = new AllTables();
    for (const pb::FileDescriptor* fd : BuiltFiles()) {
      for (int i = 0; i < fd->enum_type_count(); ++i) FillEnum(*all, fd->enum_type(i));
      for (int i = 0; i < fd->message_type_count(); ++i) FillEnums(*all, fd->message_type(i));
    }
    return all;
  }();
  return *tables;
}

const EnumTables& TablesOf(std::string_view name) {
  static const EnumTables empty;
  const AllTables& all = AllEnumTables();
  auto it = all.find(name);
  return it == all.end() ? empty : it->second;
}

}  // namespace

void Init(StartupHook after_workflow_definition) {
  static std::once_flag once;
  std::call_once(once, [after_workflow_definition] {
    wire::SilenceProtobufLog();
    // kSchemaFiles references one message of every file, which keeps every
    // generated object in the link; their static initialisers have handed
    // the serialized files to the run time's registry by now.
    if (after_workflow_definition != nullptr) after_workflow_definition();
  });
}

const std::vector<const pb::FileDescriptor*>& SchemaFiles() { return BuiltFiles(); }

const EnumNames& EnumNameTable(std::string_view name) { return TablesOf(name).names; }
const EnumValues& EnumValueTable(std::string_view name) { return TablesOf(name).values; }

#define TARNWICK_ENUM_TABLES(ident, name)                                   \
  const EnumNames& ident##_name() { return EnumNameTable(name); }         \
  const EnumValues& ident##_value() { return EnumValueTable(name); }

TARNWICK_ENUM_TABLES(DataCopyStatus, "DataCopyStatus")
TARNWICK_ENUM_TABLES(ImagePullStatus, "ImagePullStatus")
TARNWICK_ENUM_TABLES(LogCommand, "LogCommand")
TARNWICK_ENUM_TABLES(MetadataStatus, "MetadataStatus")
TARNWICK_ENUM_TABLES(ProvisionResourceStatus, "ProvisionResourceStatus")
TARNWICK_ENUM_TABLES(ProvisionProvider, "ProvisionProvider")
TARNWICK_ENUM_TABLES(ContainerStatus, "ContainerStatus")
TARNWICK_ENUM_TABLES(ContainerLogCommand, "ContainerLogCommand")
TARNWICK_ENUM_TABLES(CpuAffinity, "CpuAffinity")
TARNWICK_ENUM_TABLES(PortMapping_Protocol, "PortMapping.Protocol")
TARNWICK_ENUM_TABLES(StageStatus, "StageStatus")
TARNWICK_ENUM_TABLES(StageKind, "StageKind")
TARNWICK_ENUM_TABLES(WorkflowGatewayLogCommand, "WorkflowGatewayLogCommand")

#undef TARNWICK_ENUM_TABLES

const re2::RE2& envvar() {
  static const re2::RE2* re = new re2::RE2(R"(\w+=.+)");
  return *re;
}

}  // namespace tarnwick::api::v1
