/*
 * Pins down the exact texts and results of the shared helpers: key=value parsing, the marked job
 * errors, the JSON layout and the log prefix. Error messages and JSON are compared in full, so a
 * change of wording, key order or indentation fails here. An Error converts to true when it holds
 * a failure, hence ASSERT_FALSE around calls that must succeed.
 */
#include "internal/app/cli/cmd/common/common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>

#include "iamtypes.pb.h"

namespace tarnwick::cli::cmd::common {
namespace {

TEST(ParseTagsSlice, Items) {
  auto ok = ParseTagsSlice({"a=b", "=x", "k=", "a=c"});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (TagMap{{"a", "c"}, {"", "x"}, {"k", ""}}));
  EXPECT_TRUE(ParseTagsSlice({})->empty());
  // A good item precedes the bad one, which shows that one bad item fails the whole list.
  for (std::string bad : {"a=b=c", "ab", ""}) {
    auto r = ParseTagsSlice({"x=y", bad});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "improper tag value " + bad + ", should be of format 'key=value'");
  }
}

TEST(ParseDevicesSlice, Items) {
  // "gpu" appears twice and keeps the later count, here the largest one allowed. "007" is read as
  // decimal 7.
  auto ok = ParseDevicesSlice({"gpu=2", "=0", "gpu=4294967295", "nic=007"});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (DeviceMap{{"gpu", 4294967295u}, {"", 0}, {"nic", 7}}));
  struct Case {
    std::string in, want;
  } cases[] = {
      {"gpu", "improper device [gpu], should be of format 'key=value'"},
      {"gpu=-1", "-1 value is not a valid integer: parsing \"-1\": invalid syntax"},
      {"gpu=+2", "+2 value is not a valid integer: parsing \"+2\": invalid syntax"},
      {"gpu=", " value is not a valid integer: parsing \"\": invalid syntax"},
      {"gpu=1=2", "1=2 value is not a valid integer: parsing \"1=2\": invalid syntax"},
      {"gpu=4294967296", "4294967296 value is not a valid integer: parsing \"4294967296\": value out of range"},
      {"gpu=99999999999999999999999", "99999999999999999999999 value is not a valid integer: parsing \"99999999999999999999999\": value out of range"},
  };
  for (const auto& c : cases) {
    auto r = ParseDevicesSlice({c.in});
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST(JobError, Texts) {
  EXPECT_EQ(JobError::New("job failed").String(), "\xE2\x81\xA3job failed");
  auto w = JobError::Wrap(Error("exit 3"), "job train");
  // Both the wrapping text and the wrapped one carry the mark. The literal is split before "exit"
  // because the 'e' would otherwise be taken as a further hex digit of the escape.
  EXPECT_EQ(w.Error(), "\xE2\x81\xA3job train: \xE2\x81\xA3" "exit 3");
  EXPECT_EQ(w.Err().Text(), w.String());
}

// Has the void form of WriteJSON, for records whose encoding cannot fail.
struct Account {
  std::string id, alias;
  void WriteJSON(json::Writer& w) const {
    w.BeginObject();
    w.Key("AccountID");
    w.String(id);
    w.Key("AccountAlias");
    w.String(alias);
    w.EndObject();
  }
};

// Has the form that returns Error, so a number the writer refuses reaches the caller.
struct Measured {
  double v;
  Error WriteJSON(json::Writer& w) const {
    w.BeginObject();
    w.Key("v");
    if (!w.Double(v)) return Error("json: unsupported value");
    w.EndObject();
    return {};
  }
};

TEST(WriteJSON, RecordsAndValues) {
  std::ostringstream out;
  ASSERT_FALSE(WriteJSON(out, Account{"a1", ""}));
  EXPECT_EQ(out.str(), "{\n  \"AccountID\": \"a1\",\n  \"AccountAlias\": \"\"\n}\n");

  out.str("");
  JSONValue::Object values{{"b", JSONValue::Array{1, "x<y", nullptr}}, {"a", JSONValue::Object{}}, {"c", true}};
  // The largest uint64_t shows that unsigned values keep their own type; as int64_t it would print
  // as -1. The keys are given unsorted and must come out sorted.
  JSONValue rec = JSONValue::Object{{"Status", "started"}, {"Name", "wf"}, {"Values", values}, {"N", uint64_t{18446744073709551615u}}};
  ASSERT_FALSE(WriteJSON(out, rec));
  EXPECT_EQ(out.str(),
            "{\n  \"N\": 18446744073709551615,\n  \"Name\": \"wf\",\n  \"Status\": \"started\",\n  \"Values\": {\n"
            "    \"a\": {},\n    \"b\": [\n      1,\n      \"x\\u003cy\",\n      null\n    ],\n    \"c\": true\n  }\n}\n");

  // An encoding failure writes nothing.
  out.str("");
  EXPECT_TRUE(WriteJSON(out, Measured{std::nan("")}));
  EXPECT_TRUE(WriteJSON(out, JSONValue(JSONValue::Array{1, INFINITY})));
  EXPECT_EQ(out.str(), "");

  std::ostringstream bad;
  // Encoding works here, so the error can only come from the stream.
  bad.setstate(std::ios::badbit);
  EXPECT_TRUE(WriteJSON(bad, Measured{1}));
}

TEST(WriteJSON, ApiMessagesShareTheLayout) {
  tarnwick::api::v1::IamObject obj;
  obj.set_realm_id("r1");
  obj.set_path("wf<1>");
  std::ostringstream out;
  ASSERT_FALSE(WriteJSON(out, obj));
  EXPECT_EQ(out.str(), "{\n  \"realm_id\": \"r1\",\n  \"path\": \"wf\\u003c1\\u003e\"\n}\n");
  out.str("");
  ASSERT_FALSE(WriteJSON(out, tarnwick::api::v1::IamObject()));
  EXPECT_EQ(out.str(), "{}\n");
}

TEST(Logger, Prefix) {
  // Only the shape is matched, as the time and zone differ from run to run.
  EXPECT_TRUE(std::regex_match(LogPrefix(std::time(nullptr)), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )")));
}

}  // namespace
}  // namespace tarnwick::cli::cmd::common
