/*
 * Declares a pair of overloads, WriteJSON and WriteTable, for a fixed list of reply types. The
 * list is a macro that takes another macro and applies it to each type: here it yields the
 * declarations, and formatter.cpp applies its own macro to the same list for the definitions. The
 * WriteJSON overloads all end in writeJSON, which works on any message through the base class.
 */
#pragma once

// Output of the replies that the server-side tools print: the JSON print
// form for each, and a table form that none has yet. No client command
// calls these.

#include <ostream>

#include "data.pb.h"
#include "image.pb.h"
#include "keelwork.pb.h"
#include "metadata.pb.h"
#include "platform/error/error.h"
#include "provision.pb.h"
#include "volume.pb.h"

namespace google::protobuf {
// writeJSON takes the message by reference, so this declaration is enough for it.
class Message;
}

namespace tarnwick::api::v1 {

// The message in the JSON print form, then "\n" as a second write; the
// first failure.
Error writeJSON(std::ostream& out, const google::protobuf::Message& m);

// The message comes first and the stream second, the reverse of writeJSON. The overloads take
// concrete types, so a caller holding only a base Message reference has to use writeJSON.
#define TARNWICK_API_FORMATTED(T)                  \
  Error WriteJSON(const T& m, std::ostream& out);  \
  Error WriteTable(const T& m, std::ostream& out);
// The single place where a type joins or leaves the set: one line here changes declarations and
// definitions together. A type must be declared by one of the headers included above and may
// appear only once, since a second entry would define the same functions twice. Lines other than
// the last need the trailing backslash, or the list ends early.
#define TARNWICK_API_FORMATTED_ALL(X)                                                                                    \
  X(ResourceShowResponse)                                                                                               \
  X(ProvisionResourceCreateResponse)                                                                                    \
  X(ProvisionResourceDeleteResponse)                                                                                    \
  X(ProvisionResourceGetResponse)                                                                                       \
  X(ProvisionResourceListResponse)                                                                                      \
  X(ProvisionDefinitionListResponse)                                                                                    \
  X(LeaseIDResponse)                                                                                                    \
  X(LeaseShowResponse)                                                                                                  \
  X(LeaseListResponse)                                                                                                  \
  X(ContainerIDResponse)                                                                                                \
  X(ContainerListResponse)                                                                                              \
  X(ContainerStateResponse)                                                                                             \
  X(ContainerStatResponse)                                                                                              \
  X(BootstrapInfoResponse)                                                                                              \
  X(DataCopyResponse)                                                                                                   \
  X(VolumeCreateResponse)                                                                                               \
  X(VolumeDeleteResponse)                                                                                               \
  X(ImagePullResponse)                                                                                                  \
  X(ImageRemoveResponse)                                                                                                \
  X(ImageListResponse)                                                                                                  \
  X(ImageInfoResponse)                                                                                                  \
  X(MetadataWorkflowDescribeResponse)                                                                                   \
  X(MetadataWorkflow)                                                                                                   \
  X(MetadataJob)

// WriteJSON is writeJSON; WriteTable fails with "not yet implemented".
TARNWICK_API_FORMATTED_ALL(TARNWICK_API_FORMATTED)

}  // namespace tarnwick::api::v1
