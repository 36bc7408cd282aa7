#pragma once

// Start-up of the API schema `tarnwick.api.v1` and the tables built from its
// descriptors.
//
// The generated .pb.cc objects register their files with the protobuf run
// time from static initialisers, but a static link drops every object that
// nothing references. Init() references one message of every schema file,
// so all of them are linked in and registered, then builds the enum tables.
// main() calls it once, before anything reads the registry.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace google::protobuf {
class FileDescriptor;
}
namespace re2 {
class RE2;
}

namespace tarnwick::api::v1 {

// Runs between the registration of "workflow_definition.proto" and that of
// "workflow_gateway.proto"; the workflow document's rule lists are filled
// there.
using StartupHook = void (*)();

// Registers every schema file (each after the schema files it imports) and
// fills the enum tables. Only the first call does anything; later calls,
// whatever hook they pass, return at once.
void Init(StartupHook after_workflow_definition = nullptr);

// The schema's files in registration order, as registered by Init().
const std::vector<const google::protobuf::FileDescriptor*>& SchemaFiles();

// Number -> value name and value name -> number of one enum, holding every
// value the enum declares. Filled by Init() and read-only afterwards.
using EnumNames = std::unordered_map<int32_t, std::string>;
using EnumValues = std::unordered_map<std::string, int32_t>;

// The tables of an enum by its name inside the package ("StageKind",
// "PortMapping.Protocol"); empty tables for a name the schema lacks.
const EnumNames& EnumNameTable(std::string_view name);
const EnumValues& EnumValueTable(std::string_view name);

extern const EnumNames& DataCopyStatus_name;
extern const EnumValues& DataCopyStatus_value;
extern const EnumNames& ImagePullStatus_name;
extern const EnumValues& ImagePullStatus_value;
extern const EnumNames& LogCommand_name;
extern const EnumValues& LogCommand_value;
extern const EnumNames& MetadataStatus_name;
extern const EnumValues& MetadataStatus_value;
extern const EnumNames& ProvisionResourceStatus_name;
extern const EnumValues& ProvisionResourceStatus_value;
extern const EnumNames& ProvisionProvider_name;
extern const EnumValues& ProvisionProvider_value;
extern const EnumNames& ContainerStatus_name;
extern const EnumValues& ContainerStatus_value;
extern const EnumNames& ContainerLogCommand_name;
extern const EnumValues& ContainerLogCommand_value;
extern const EnumNames& CpuAffinity_name;
extern const EnumValues& CpuAffinity_value;
extern const EnumNames& PortMapping_Protocol_name;
extern const EnumValues& PortMapping_Protocol_value;
extern const EnumNames& StageStatus_name;
extern const EnumValues& StageStatus_value;
extern const EnumNames& StageKind_name;
extern const EnumValues& StageKind_value;
extern const EnumNames& WorkflowGatewayLogCommand_name;
extern const EnumValues& WorkflowGatewayLogCommand_value;

// The pattern of an environment entry, NAME=value: "\w+=.+", searched
// anywhere in the entry.
const re2::RE2& envvar();

}  // namespace tarnwick::api::v1
