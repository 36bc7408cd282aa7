// The policy file of the policy put command: the canonical JSON reading of
// the request, the default realm filled in, the structural validation, and
// each policy turned into the policy model with its condition trees
// evaluated against one request.

#include "iam.pb.h"
#include "internal/pkg/iam/iamtypes/iamtypes.h"
#include "pkg/api/v1/converter/converter.h"
#include "pkg/api/v1/read_json.h"
#include "pkg/api/v1/validate.h"
#include "tests/fuzz/fuzz.h"

namespace v1 = tarnwick::api::v1;
namespace iamtypes = tarnwick::iam::iamtypes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const iamtypes::Request request{"alice", {"admin"}, "read", {"now"}, "zuq:r:a:workflow:p:workflow", {"x"}};
  static const iamtypes::ClientContext context{"src-acct", "dst-acct", "src-realm", "dst-realm"};
  v1::PoliciesPutRequest put;
  if (v1::ReadMessageJSON(tarnwick::fuzz::Text(data, size), &put)) return 0;
  for (auto& p : *put.mutable_policies()) {
    if (p.realm().empty()) p.set_realm(put.default_realm());
  }
  (void)v1::ValidateAll(&put);
  for (const auto& p : put.policies()) {
    auto policy = v1::converter::ToInternal(p);
    if (!policy.ok()) continue;
    for (const auto& condition : policy->Conditions) (void)condition.EvalMatch(request, context);
  }
  return 0;
}
