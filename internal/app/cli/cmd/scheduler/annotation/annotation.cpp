/*
 * Turns command-line options and "key[=value]" arguments into annotation requests for the schedule
 * service. VerifyFlags and ParseArgs check and parse the input, and GetFilterOpts turns the
 * selecting options into a FilterKind. The public set and remove functions each pick a stub method
 * and hand it to one of two helpers, which fill the request and send it through CallAndPrint.
 * Requests are selected by the path of the address, resources by a filter inside the message.
 * AnnotateCommand assembles the command group around actions supplied by its caller.
 */
#include "internal/app/cli/cmd/scheduler/annotation/annotation.h"

#include <cctype>

#include "platform/fmt/fmt.h"

namespace tarnwick::cli::cmd::scheduler::annotation {

namespace {

namespace v1 = api::v1;
using Stub = v1::ScheduleService::Stub;

// A template because the annotation maps of three different messages are filled with it; existing
// keys would be overwritten.
template <typename Map>
void fill(Map* out, const Annotations& annotations) {
  for (const auto& [k, v] : annotations) (*out)[k] = v;
}

using RequestMethod = grpc::Status (Stub::*)(grpc::ClientContext*, const v1::ScheduleRequestAnnotationRequest&,
                                             v1::ScheduleAnnotationResponse*);
using ResourceMethod = grpc::Status (Stub::*)(grpc::ClientContext*, const v1::ScheduleResourceAnnotationRequest&,
                                              v1::ScheduleAnnotationResponse*);

// The id travels as the address path, which CallAndPrint adds, so only the annotations are filled
// in here.
Error requestAnnotation(RequestMethod method, const std::string& id, const Annotations& annotations) {
  v1::ScheduleRequestAnnotationRequest request;
  fill(request.mutable_annotations(), annotations);
  return CallAndPrint(method, std::move(request), "request", id);
}

Error resourceAnnotation(ResourceMethod method, const FilterKind& kind, const Annotations& annotations, bool wildcard) {
  // A bad annotation filter is refused before any connection.
  auto request = getResourceAnnotationFilter(kind, wildcard);
  if (!request) return request.error();
  fill(request->mutable_annotations(), annotations);
  // The path is empty because the filter already in the request selects the resources.
  return CallAndPrint(method, std::move(*request), "resource", "");
}

}  // namespace

// Counts the non-empty options, so none (0) and two or more fail with the same message. An option
// given as an empty string counts as not given.
Error VerifyFlags(const CommandLine& ctx) {
  int set = 0;
  for (const char* name : {"id", "hostname", "annotation"}) {
    if (!ctx.String(name).empty()) ++set;
  }
  if (set != 1) return Error("only one of --id, --hostname OR --annotation should be used");
  return {};
}

// The options are checked first, so their error is the one reported when the arguments are
// malformed too.
Result<Annotations> ParseArgs(const CommandLine& ctx) {
  if (Error err = VerifyFlags(ctx); err) return err;
  return ParseAnnotationSlice(ctx.Args());
}

// "gpu=a100" gives key gpu with value a100, and "gpu=" gives the same entry as "gpu". "a=b=c" is
// refused, and the entries parsed before it are dropped with it. An empty list gives an empty map,
// not an error.
Result<Annotations> ParseAnnotationSlice(const std::vector<std::string>& items) {
  Annotations out;
  for (const auto& item : items) {
    auto eq = item.find('=');
    if (eq == std::string::npos) {
      out[item] = "";
      continue;
    }
    if (item.find('=', eq + 1) != std::string::npos) {
      return Error(fmt::Sprintf("improper annotation value %q, should be of format %q", item, "key[=value]"));
    }
    out[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return out;
}

// The order of the tests decides when several are set; after VerifyFlags only one can be. With all
// three empty the result is an annotation filter with empty text.
FilterKind GetFilterOpts(const std::string& id, const std::string& hostname, const std::string& annotation) {
  if (!id.empty()) return FilterID{id};
  if (!hostname.empty()) return FilterHostname{hostname};
  return FilterAnnotation{annotation};
}

// Exactly one filter member is set for each kind. The final branch can use std::get without a
// test, since the variant has only three alternatives and the first two were ruled out.
Result<v1::ScheduleResourceAnnotationRequest> getResourceAnnotationFilter(const FilterKind& kind, bool wildcard) {
  v1::ScheduleResourceAnnotationRequest r;
  if (const auto* f = std::get_if<FilterID>(&kind)) {
    r.mutable_id()->set_id(f->id);
  } else if (const auto* h = std::get_if<FilterHostname>(&kind)) {
    r.mutable_hostname()->set_hostname(h->hostname);
  } else {
    // The filter text is wrapped as a one-item list, so it follows the same syntax as the
    // arguments and fails in the same way.
    auto parsed = ParseAnnotationSlice({std::get<FilterAnnotation>(kind).annotation});
    if (!parsed) return parsed.error();
    auto* sel = r.mutable_annotation_filter();
    fill(sel->mutable_annotations(), *parsed);
    sel->set_wildcard(wildcard);
    sel->set_match_all(false);
  }
  return r;
}

Error RequestAnnotationSet(const std::string& id, const Annotations& annotations) {
  return requestAnnotation(&Stub::ScheduleRequestAnnotationSet, id, annotations);
}

Error RequestAnnotationRemove(const std::string& id, const Annotations& annotations) {
  return requestAnnotation(&Stub::ScheduleRequestAnnotationRemove, id, annotations);
}

Error ResourceAnnotationSet(const FilterKind& kind, const Annotations& annotations, bool wildcard) {
  return resourceAnnotation(&Stub::ScheduleResourceAnnotationSet, kind, annotations, wildcard);
}

Error ResourceAnnotationRemove(const FilterKind& kind, const Annotations& annotations, bool wildcard) {
  return resourceAnnotation(&Stub::ScheduleResourceAnnotationRemove, kind, annotations, wildcard);
}

// Has no hostname option, unlike the resource set below; a hostname selects only resources.
std::vector<Flag> GetAnnotateCommonRequestFlags() {
  return {Flag::String("id", "id of the resource"), Flag::String("annotation", "annotation of the resource"),
          Flag::Bool("wildcard", "enable wildcards")};
}

std::vector<Flag> GetAnnotateCommonResourceFlags() {
  return {Flag::String("id", "id of the resource"), Flag::String("annotation", "annotation of the resource"),
          Flag::String("hostname", "the hostname of the resource"),
          Flag::Bool("wildcard", "enable wildcards, which only works for the value of an annotations")};
}

// flags is a function, not a list, so set and remove each receive newly made option objects. The
// two actions are moved into their commands, as nothing here uses them afterwards.
Command AnnotateCommand(std::string usage, const std::string& noun, std::vector<Flag> (*flags)(), Action set,
                        Action remove) {
  // The upper-case noun becomes the argument placeholder in the help of list: "request" gives
  // REQUEST_ID.
  std::string id = noun;
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Command c;
  c.name = "annotate";
  c.usage = std::move(usage);
  c.subcommands = {
      Command{.name = "list",
              .usage = "list annotations for a " + noun,
              .args_usage = id + "_ID",
              .action = [](CommandLine& ctx) { return common::VerifyArg(ctx, 1); }},
      Command{.name = "set",
              .usage = "set an annotation for a " + noun,
              .args_usage = "KEY=VALUE ...",
              .flags = flags(),
              .action = std::move(set)},
      Command{.name = "remove",
              .usage = "remove an annotation key from a " + noun,
              .args_usage = "KEY ...",
              .flags = flags(),
              .action = std::move(remove)},
  };
  return c;
}

}  // namespace tarnwick::cli::cmd::scheduler::annotation
