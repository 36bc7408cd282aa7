// The expression language of the field rules: compiling a text against an
// environment of every kind of value, and running it.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/expr/expr.h"
#include "platform/expr/fixed_record.h"
#include "tests/fuzz/fuzz.h"

namespace {

using tarnwick::expr::Env;
using tarnwick::expr::FixedRecord;
using tarnwick::expr::TypedFunc;
using tarnwick::expr::Value;

// Builds the names a fuzzed text can refer to, picked so that operators meet mixed kinds, range
// limits and failures.
Env MakeEnv() {
  Env env;
  env["value"] = Value::Uint(4);
  env["i"] = Value::Int(-5);
  env["u"] = Value::Uint(200);
  // The ends of the integer ranges, where one more step no longer fits: imax + 1 and -imin both
  // exceed int64_t.
  env["imax"] = Value::Int(std::numeric_limits<int64_t>::max());
  env["imin"] = Value::Int(std::numeric_limits<int64_t>::min());
  env["umax"] = Value::Uint(std::numeric_limits<uint64_t>::max());
  env["f"] = Value::Float(1.5);
  env["inf"] = Value::Float(std::numeric_limits<double>::infinity());
  env["nan"] = Value::Float(std::numeric_limits<double>::quiet_NaN());
  env["text"] = Value::Text("PERSISTENT");
  // Not valid UTF-8: \xff can start no character, and \xe2\x82 is a three-byte sequence cut short
  // after two.
  env["bad"] = Value::Text("\xff\xe2\x82");
  env["list"] = Value::List({Value::Uint(1), Value::Uint(80), Value::Uint(65536)});
  env["volumeTypes"] = Value::TextList({"PERSISTENT", "EPHEMERAL"});
  // fpga is present with a zero count, which is different from a key that is missing.
  env["m"] = Value::MapOf({{Value::Text("gpu"), Value::Uint(2)}, {Value::Text("fpga"), Value::Uint(0)}});
  // A record value with no record behind it. Mpi and TaskArray below repeat this inside struct,
  // where a text reaches it through a field.
  env["absent"] = Value::RecordOf(nullptr);
  auto inner = std::make_shared<FixedRecord>(
      "Cpu", std::vector<std::pair<std::string, Value>>{{"Affinity", Value::Text("CORE")}, {"Cores", Value::Uint(2)}});
  env["struct"] = Value::RecordOf(std::make_shared<FixedRecord>(
      "Job",
      std::vector<std::pair<std::string, Value>>{{"Type", Value::Text("PERSISTENT")},
                                                 {"Start", Value::Uint(1)},
                                                 {"End", Value::Uint(4)},
                                                 {"Mpi", Value::RecordOf(nullptr)},
                                                 {"TaskArray", Value::RecordOf(nullptr)},
                                                 {"Cpu", Value::RecordOf(inner)},
                                                 {"Devices", Value::MapOf({{Value::Text("gpu"), Value::Uint(2)}})},
                                                 {"Env", Value::TextList({"A=1", "B"})}}));
  // Separators go between items only: {"A=1", "B"} with "," gives "A=1,B", and an empty list gives
  // "".
  env["strjoin"] = TypedFunc("strjoin", [](std::vector<std::string> l, std::string sep) {
    std::string out;
    for (size_t i = 0; i < l.size(); ++i) {
      if (i > 0) out += sep;
      out += l[i];
    }
    return out;
  });
  env["abspath"] = TypedFunc("abspath", [](std::string p) { return !p.empty() && p[0] == '/'; });
  // Takes a plain Value, so the kind is checked here before AsMap; anything but a map becomes an
  // error result.
  env["mapkey"] = TypedFunc("mapkey", [](Value m) -> tarnwick::Result<Value> {
    if (m.kind() != tarnwick::expr::Kind::kMap) return tarnwick::Error("not a map");
    std::vector<Value> keys;
    for (const auto& [k, v] : m.AsMap().entries) keys.push_back(k);
    return Value::List(std::move(keys));
  });
  // Two sources of errors: fail produces one when it is called, while err already holds one as its
  // value.
  env["fail"] = TypedFunc("fail", [](int64_t) -> tarnwick::Result<bool> { return tarnwick::Error("boom"); });
  env["err"] = Value::Err(tarnwick::Error("stored"));
  return env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once and then shared by all inputs, so it is const and each text starts from the same
  // values.
  static const Env env = MakeEnv();
  auto program = tarnwick::expr::Compile(tarnwick::fuzz::Text(data, size), env);
  if (!program.ok()) return 0;
  auto result = tarnwick::expr::Run(*program, env);
  // Nothing is compared here; rendering the result just puts the printing code under test as well.
  if (result.ok()) (void)result->String();
  return 0;
}
