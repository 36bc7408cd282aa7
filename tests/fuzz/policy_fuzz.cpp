// The policy file of the policy put command: the canonical JSON reading of
// the request, the default realm filled in, the structural validation, and
// each policy turned into the policy model with its condition trees
// evaluated against one request. A text that is no JSON gets the syntax
// error, and only such a text.

#include "iam.pb.h"
#include "internal/pkg/iam/iamtypes/iamtypes.h"
#include "pkg/api/v1/converter/converter.h"
#include "pkg/api/v1/read_json.h"
#include "pkg/api/v1/validate.h"
#include "platform/json/read.h"
#include "tests/fuzz/fuzz.h"

namespace v1 = tarnwick::api::v1;
namespace iamtypes = tarnwick::iam::iamtypes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const iamtypes::Request request{"alice", {"admin"}, "read", {"now"}, "zuq:r:a:workflow:p:workflow", {"x"}};
  static const iamtypes::ClientContext context{"src-acct", "dst-acct", "src-realm", "dst-realm"};
  const std::string_view text = tarnwick::fuzz::Text(data, size);
  v1::PoliciesPutRequest put;
  const tarnwick::Error err = v1::ReadMessageJSON(text, &put);
  tarnwick::json::ReadOptions unbounded;
  unbounded.max_depth = SIZE_MAX;
  const bool json = !tarnwick::json::Read(text, nullptr, unbounded).error;
  tarnwick::fuzz::Check(json == (err.Text().rfind("json: parse error at ", 0) != 0), "syntax errors for no JSON only");
  if (err) return 0;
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
