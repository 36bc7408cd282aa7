/*
 * Pins how a stored workflow text is decoded. One case compares the whole decoded message with its
 * text form; the other runs a table of malformed texts and wants a failure with a non-empty
 * message for each. Only decodeSpecification is exercised.
 */
#include "internal/app/cli/cmd/workflow/specification.h"

#include <gtest/gtest.h>

#include "pkg/api/v1/text.h"

namespace tarnwick::cli::cmd::workflow {
namespace {

// The null in command becomes an empty string, Task_Array still lands in task_array,
// from_a_newer_cluster is dropped, and a null completed leaves that field unset.
TEST(DecodeSpecificationTest, ReadsTheStoredForm) {
  auto def = decodeSpecification(R"({
    "version": "v1",
    "volumes": {"data": {"name": "data", "type": "EPHEMERAL", "named_volume": "x"}},
    "jobs": {"a": {"name": "a", "command": ["sh", null], "requires": ["b"],
                   "resource": {"cpu": {"cores": 4, "threads": true}, "devices": {"gpu": 2}},
                   "network": {"isolated": true, "expose_tcp": [80, 443]},
                   "Task_Array": {"start": 1, "end": 3},
                   "from_a_newer_cluster": {"anything": [1, 2]}}},
    "completed": null
  })");
  ASSERT_TRUE(def.ok()) << def.error().Text();
  // The text follows the message's field order, not the input's: task_array prints before network.
  EXPECT_EQ(api::v1::String(*def),
            "version:\"v1\" volumes:{key:\"data\" value:{name:\"data\" type:\"EPHEMERAL\" named_volume:\"x\"}} "
            "jobs:{key:\"a\" value:{name:\"a\" command:\"sh\" command:\"\" requires:\"b\" "
            "resource:{cpu:{cores:4 threads:true} devices:{key:\"gpu\" value:2}} task_array:{start:1 end:3} "
            "network:{isolated:true expose_tcp:80 expose_tcp:443}}}");
}

// The three nodes values fail as negative, as fractional and, with 4294967296 or 2^32, as one past
// what 32 unsigned bits hold.
TEST(DecodeSpecificationTest, RefusesWhatDoesNotFit) {
  for (const char* text : {
           "",                                            // nothing stored
           "{\"version\": ",                              // cut short
           "[]",                                          // not an object
           "{\"version\": 1}",                            // number for a text
           "{\"jobs\": {\"a\": {\"command\": \"sh\"}}}",  // text for a list
           "{\"jobs\": {\"a\": {\"mpi\": {\"nodes\": -1}}}}",
           "{\"jobs\": {\"a\": {\"mpi\": {\"nodes\": 1.5}}}}",
           "{\"jobs\": {\"a\": {\"mpi\": {\"nodes\": 4294967296}}}}",
           "{\"jobs\": []}",
       }) {
    auto def = decodeSpecification(text);
    EXPECT_FALSE(def.ok()) << text;
    if (!def.ok()) {
      EXPECT_FALSE(def.error().Text().empty());
    }
  }
}

}  // namespace
}  // namespace tarnwick::cli::cmd::workflow
