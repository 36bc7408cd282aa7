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

// Registers every schema file with the protobuf run time (which builds each
// file, after the files it imports, when it is first used) and runs the
// hook. Only the first call does anything; later calls, whatever hook they
// pass, return at once.
void Init(StartupHook after_workflow_definition = nullptr);

// The schema's files in registration order, built on the first call.
const std::vector<const google::protobuf::FileDescriptor*>& SchemaFiles();

// Number -> value name and value name -> number of one enum, holding every
// value the enum declares. Filled on first use and read-only afterwards.
using EnumNames = std::unordered_map<int32_t, std::string>;
using EnumValues = std::unordered_map<std::string, int32_t>;

// The tables of an enum by its name inside the package ("StageKind",
// "PortMapping.Protocol"); empty tables for a name the schema lacks.
const EnumNames& EnumNameTable(std::string_view name);
const EnumValues& EnumValueTable(std::string_view name);

const EnumNames& DataCopyStatus_name();
const EnumValues& DataCopyStatus_value();
const EnumNames& ImagePullStatus_name();
const EnumValues& ImagePullStatus_value();
const EnumNames& LogCommand_name();
const EnumValues& LogCommand_value();
const EnumNames& MetadataStatus_name();
const EnumValues& MetadataStatus_value();
const EnumNames& ProvisionResourceStatus_name();
const EnumValues& ProvisionResourceStatus_value();
const EnumNames& ProvisionProvider_name();
const EnumValues& ProvisionProvider_value();
const EnumNames& ContainerStatus_name();
const EnumValues& ContainerStatus_value();
const EnumNames& ContainerLogCommand_name();
const EnumValues& ContainerLogCommand_value();
const EnumNames& CpuAffinity_name();
const EnumValues& CpuAffinity_value();
const EnumNames& PortMapping_Protocol_name();
const EnumValues& PortMapping_Protocol_value();
const EnumNames& StageStatus_name();
const EnumValues& StageStatus_value();
const EnumNames& StageKind_name();
const EnumValues& StageKind_value();
const EnumNames& WorkflowGatewayLogCommand_name();
const EnumValues& WorkflowGatewayLogCommand_value();

// The pattern of an environment entry, NAME=value: "\w+=.+", searched
// anywhere in the entry.
const re2::RE2& envvar();

}  // namespace tarnwick::api::v1
