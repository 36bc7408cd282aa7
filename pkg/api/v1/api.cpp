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

// Node-based, so the references handed out stay valid while it fills.
std::map<std::string, EnumTables, std::less<>>& AllEnumTables() {
  static auto* tables = new std::map<std::string, EnumTables, std::less<>>();
  return *tables;
}

EnumTables& TablesOf(std::string_view name) {
  auto& all = AllEnumTables();
  auto it = all.find(name);
  if (it == all.end()) it = all.emplace(std::string(name), EnumTables{}).first;
  return it->second;
}

void FillEnum(const pb::EnumDescriptor* e) {
  std::string_view full = e->full_name();
  EnumTables& t = TablesOf(full.substr(kPackage.size() + 1));
  for (int i = 0; i < e->value_count(); ++i) {
    const pb::EnumValueDescriptor* v = e->value(i);
    t.names.emplace(v->number(), v->name());
    t.values.emplace(v->name(), v->number());
  }
}

void FillEnums(const pb::Descriptor* m) {
  for (int i = 0; i < m->enum_type_count(); ++i) FillEnum(m->enum_type(i));
  for (int i = 0; i < m->nested_type_count(); ++i) FillEnums(m->nested_type(i));
}

std::vector<const pb::FileDescriptor*>& Files() {
  static auto* files = new std::vector<const pb::FileDescriptor*>();
  return *files;
}

}  // namespace

void Init(StartupHook after_workflow_definition) {
  static std::once_flag once;
  std::call_once(once, [after_workflow_definition] {
    envvar();
    for (const SchemaFile& f : kSchemaFiles) {
      const pb::FileDescriptor* fd = f.build();
      Files().push_back(fd);
      for (int i = 0; i < fd->enum_type_count(); ++i) FillEnum(fd->enum_type(i));
      for (int i = 0; i < fd->message_type_count(); ++i) FillEnums(fd->message_type(i));
      if (after_workflow_definition != nullptr && fd->name() == "workflow_definition.proto") {
        after_workflow_definition();
      }
    }
  });
}

const std::vector<const pb::FileDescriptor*>& SchemaFiles() { return Files(); }

const EnumNames& EnumNameTable(std::string_view name) { return TablesOf(name).names; }
const EnumValues& EnumValueTable(std::string_view name) { return TablesOf(name).values; }

#define TARNWICK_ENUM_TABLES(ident, name)                    \
  const EnumNames& ident##_name = EnumNameTable(name);     \
  const EnumValues& ident##_value = EnumValueTable(name);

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
