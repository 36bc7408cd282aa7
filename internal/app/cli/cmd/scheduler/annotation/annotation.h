#pragma once

// Annotations of scheduler requests and resources: the "key[=value]"
// arguments, the one-of test of the selecting options, the resource
// filters, the four annotation calls and the option sets of the annotate
// commands.

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "internal/app/cli/cmd/common/client.h"
#include "internal/app/cli/cmd/common/common.h"
#include "pkg/api/v1/rpc.h"
#include "platform/cli/cli.h"
#include "platform/error/error.h"
#include "schedule.grpc.pb.h"

namespace tarnwick::cli::cmd::scheduler::annotation {

using Annotations = std::map<std::string, std::string>;

// How resources are selected: by identifier, host name or one annotation.
struct FilterID {
  std::string id;
};
struct FilterHostname {
  std::string hostname;
};
struct FilterAnnotation {
  std::string annotation;  // one "key[=value]" item
};
using FilterKind = std::variant<FilterID, FilterHostname, FilterAnnotation>;

// Exactly one of the options id, hostname and annotation non-empty (an
// option the command lacks reads as empty).
Error VerifyFlags(const CommandLine& ctx);
// VerifyFlags, then the positional arguments as annotations.
Result<Annotations> ParseArgs(const CommandLine& ctx);
// "key" maps to the empty value, "key=value" to the value; more than one
// "=" fails. A later key replaces an earlier one.
Result<Annotations> ParseAnnotationSlice(const std::vector<std::string>& items);

// The first non-empty of id, hostname and annotation.
FilterKind GetFilterOpts(const std::string& id, const std::string& hostname, const std::string& annotation);
// The request's filter member for the kind; wildcard only affects the
// annotation filter.
Result<api::v1::ScheduleResourceAnnotationRequest> getResourceAnnotationFilter(const FilterKind& kind, bool wildcard);

// One call each, the reply printed as JSON.
Error RequestAnnotationSet(const std::string& id, const Annotations& annotations);
Error RequestAnnotationRemove(const std::string& id, const Annotations& annotations);
Error ResourceAnnotationSet(const FilterKind& kind, const Annotations& annotations, bool wildcard);
Error ResourceAnnotationRemove(const FilterKind& kind, const Annotations& annotations, bool wildcard);

// The one call of a schedule command: connects, addresses the request (its
// `address`) in the context's realm and first account with service
// "schedule", the path and the resource kind, sends it and prints the reply
// as JSON.
template <typename Req, typename Reply>
Error CallAndPrint(grpc::Status (api::v1::ScheduleService::Stub::*method)(grpc::ClientContext*, const Req&, Reply*),
                   Req request, const std::string& resource, const std::string& path) {
  return common::CallAndPrint(&api::v1::client::ClientService::Schedule, method,
                              [&](Req& r, const config::Context& context) -> Error {
                                auto address = common::ContextAddress(context, "schedule", resource, path);
                                if (!address) return address.error();
                                r = std::move(request);
                                *r.mutable_address() = std::move(*address);
                                return {};
                              });
}

// New option objects on each call.
std::vector<Flag> GetAnnotateCommonRequestFlags();
std::vector<Flag> GetAnnotateCommonResourceFlags();

// The `annotate` group of requests or of resources: list (the argument
// check only), set and remove. noun is "request" or "resource"; flags are
// the option set of set and remove.
Command AnnotateCommand(std::string usage, const std::string& noun, std::vector<Flag> (*flags)(), Action set,
                        Action remove);

}  // namespace tarnwick::cli::cmd::scheduler::annotation
