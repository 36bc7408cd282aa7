// Reading policy files and checking requests before they are sent, each
// against a floor in the same run:
//  - the strict policy-file reader against a bare JSON pass over the same
//    text (nlohmann's event parser with a handler that does nothing) and
//    against protobuf's own JSON reader, for a file of many policies and
//    for one condition tree as deep as the wire allows;
//  - the UTF-8 check of an outgoing request against encoding it.
// Compare the times of a row with its floor's; absolute times vary.

#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>

#include <string>

#include "bench/floor/bare_json.h"
#include "iam.pb.h"
#include "pkg/api/v1/nest_test.h"
#include "pkg/api/v1/read_json.h"
#include "pkg/api/v1/wire/wire.h"

namespace {

namespace v1 = tarnwick::api::v1;

std::string WideFile(int policies) {
  std::string out = R"({"defaultRealm": "acme", "policies": [)";
  for (int i = 0; i < policies; ++i) {
    if (i > 0) out += ",";
    const std::string n = std::to_string(i);
    out += R"({"name": "p)" + n + R"(", "subject": "user:u)" + n +
           R"(", "verb": "get", "object": "zuq:acme:a:workflow:wf:workflow", "allow": true, "invertVerb": false,
             "adjective": "x", "conditions": [{"operator": {"operator": "And", "operands": [
               {"string": "s"}, {"int64": "5"}, {"bool": true}]}}]})";
  }
  return out + "]}";
}

const std::string& Text(int which) {
  static const std::string wide = WideFile(10000);
  static const std::string deep = v1::nesting::NestedPolicyFile(v1::wire::kRecursionLimit);
  return which == 0 ? wide : deep;
}

void SetLabel(benchmark::State& state) {
  state.SetLabel(state.range(0) == 0 ? "10,000 policies" : "10,000 levels");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Text(static_cast<int>(state.range(0))).size()));
}

void BM_Floor_BareJsonPass(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tarnwick::bench::BareJSONPass(text));
  SetLabel(state);
}
BENCHMARK(BM_Floor_BareJsonPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PolicyFileReader(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    v1::PoliciesPutRequest m;
    if (auto err = v1::ReadMessageJSON(text, &m); err) state.SkipWithError(err.Text().c_str());
    benchmark::DoNotOptimize(m);
  }
  SetLabel(state);
}
BENCHMARK(BM_PolicyFileReader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Protobuf's reader stops at 100 levels, so only the wide file.
void BM_Reference_ProtobufJsonReader(benchmark::State& state) {
  const std::string& text = Text(0);
  for (auto _ : state) {
    v1::PoliciesPutRequest m;
    benchmark::DoNotOptimize(google::protobuf::util::JsonStringToMessage(text, &m));
  }
  SetLabel(state);
}
BENCHMARK(BM_Reference_ProtobufJsonReader)->Arg(0)->Unit(benchmark::kMillisecond);

const v1::PoliciesPutRequest& Request() {
  static const v1::PoliciesPutRequest request = [] {
    v1::PoliciesPutRequest m;
    (void)v1::ReadMessageJSON(Text(0), &m);
    return m;
  }();
  return request;
}

void BM_Floor_Encode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Request().SerializeAsString());
}
BENCHMARK(BM_Floor_Encode)->Unit(benchmark::kMillisecond);

void BM_OutgoingUTF8Check(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(v1::wire::CheckOutgoing(Request()));
}
BENCHMARK(BM_OutgoingUTF8Check)->Unit(benchmark::kMillisecond);

}  // namespace
