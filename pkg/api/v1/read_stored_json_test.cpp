/*
 * Holds ReadStoredJSON and CheckStoredJSON to one outcome on fixed cases, on a shared table of
 * texts and on randomly edited ones. Read and Check turn an outcome into a string, "ok" or the
 * error's words, so a single equality compares verdict and wording together. CheckStoredJSON hands
 * a text that its one-pass check refuses to ReadStoredJSON, so a difference between the two
 * strings means the pass accepted something the decoder refuses. The values of decoded fields are
 * compared in the first test alone.
 */
#include "pkg/api/v1/read_stored_json.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pkg/api/v1/text.h"
#include "tests/support/json_texts.h"
#include "workflow_definition.pb.h"

namespace tarnwick::api::v1 {
namespace {

// Only success or the error's words come back; the filled message is dropped on return.
std::string Read(std::string_view text) {
  WorkflowDefinition def;
  Error err = ReadStoredJSON(text, &def);
  return err ? err.Text() : "ok";
}

// Names the same message type as Read, by its descriptor, because error texts spell out the full
// type name and have to match to the letter.
std::string Check(std::string_view text) {
  Error err = CheckStoredJSON(text, WorkflowDefinition::descriptor());
  return err ? err.Text() : "ok";
}

// A stored definition that uses every kind of field the schema has.
const char* const kStored = R"({
  "version": "v1",
  "volumes": {"data": {"name": "data", "type": "EPHEMERAL", "named_volume": "x",
                       "ingress": [{"source": {"uri": "s3://b/k", "secrets": {"key": "${{ secret \"k\" }}$"}},
                                    "destination": {"uri": "file:///d"}, "policy": {"retry": {"attempts": -3}}}]}},
  "jobs": {"a": {"name": "a", "command": ["sh", null, "\u00e9\ud83d\ude00\n"], "requires": ["b"],
                 "resource": {"cpu": {"cores": 4, "threads": true}, "devices": {"gpu": 2, "fpga": null},
                              "exclusive": false, "memory": {"size": "1GiB", "by_core": true}},
                 "network": {"isolated": true, "expose_tcp": [80, 443], "expose_udp": []},
                 "Task_Array": {"start": 1, "end": 4294967295, "concurrency": 0},
                 "mpi": null,
                 "from_a_newer_cluster": {"anything": [1, -2.5e3, {"deep": [[[]]]}, "x", true, null]}}},
  "completed": {"status": "done"}
})";

TEST(ReadStoredJSON, ReadsTheStoredForm) {
  WorkflowDefinition def;
  ASSERT_FALSE(ReadStoredJSON(kStored, &def));
  EXPECT_EQ(String(def),
            "version:\"v1\" volumes:{key:\"data\" value:{name:\"data\" type:\"EPHEMERAL\" ingress:{source:{uri:\"s3://b/k\" "
            "secrets:{key:\"key\" value:\"${{ secret \\\"k\\\" }}$\"}} destination:{uri:\"file:///d\"} "
            "policy:{retry:{attempts:-3}}} named_volume:\"x\"}} "
            "jobs:{key:\"a\" value:{name:\"a\" command:\"sh\" command:\"\" command:\"é😀\\n\" requires:\"b\" "
            "resource:{cpu:{cores:4 threads:true} memory:{size:\"1GiB\" by_core:true} devices:{key:\"fpga\" value:0} "
            "devices:{key:\"gpu\" value:2}} task_array:{start:1 end:4294967295} network:{isolated:true expose_tcp:80 "
            "expose_tcp:443}}} completed:{status:\"done\"}");
  EXPECT_EQ(Check(kStored), "ok");
}

// The check gives what the decoder gives, to the letter, for texts it reads
// and texts it refuses.
TEST(CheckStoredJSON, GivesTheDecodersVerdict) {
  struct Case {
    // A std::string, so that a text can hold a zero byte when built with its length: "{}", the
    // zero byte and "garbage" make 10 bytes, where a bare literal would end after 2.
    std::string text;
    // Expected of both functions. In the nesting cases the outer brace is level 1, so 511 brackets
    // reach level 512 and still read; the 512th bracket is level 513, and its column is 518
    // because six characters stand before the first bracket.
    std::string want;
  } cases[] = {
      // read
      {"{}", "ok"},
      {" \t\r\n{\"version\":\"v1\"}\n", "ok"},
      {"null", "ok"},
      {"{\"VERSION\": \"v1\", \"Jobs\": {}}", "ok"},
      {"{\"\\u0076ersion\": \"v1\"}", "ok"},
      {"{\"version\": 1, \"version\": \"v1\"}", "ok"},
      {"{\"jobs\": {\"a\": {\"mpi\": {\"nodes\": -0}}}}", "ok"},
      {"{\"jobs\": {\"a\": {\"mpi\": {\"nodes\": 4294967295}}}}", "ok"},
      {"{\"jobs\": {\"a\": {\"policy\": {\"retry\": {\"attempts\": -2147483648}}}}}", "ok"},
      {"{\"unknown\": [[[[{\"a\": [1, {}]}]]]], \"other\": -1.5E+2}", "ok"},
      {"\xEF\xBB\xBF{}", "ok"},
      {"{\"version\":\"v1\",\"x\":[1.5e+9999],\"jobs\":{\"a\":{\"future\": -1e-99999}}}", "ok"},
      {"{\"jobs\": {\"a\": {\"mpi\": {\"nodes\": 4294967295.0e0, \"other\": 1}, \"more\": [[[[]]]]}}}",
       "cannot decode number into field tarnwick.api.v1.WorkflowDefinition.Job.MPI.nodes of type uint32"},
      // refused by the JSON reader, whatever the text holds after the fault
      {"", "parse error at line 1, column 1: unexpected end of input"},
      {"{\"version\": ", "parse error at line 1, column 13: unexpected end of input"},
      {"{\"version\": \"v1\"} x", "parse error at line 1, column 19: unexpected 'x' after the value"},
      {"{\"version\": \"\xC3\"}", "parse error at line 1, column 14: invalid UTF-8 byte 0xC3 in string"},
      {"{\"version\": \"\\udc00\"}", "parse error at line 1, column 14: unpaired surrogate \\uDC00 in string"},
      {"{\"version\": 01}", "parse error at line 1, column 14: leading zero in number"},
      {{"{}\0garbage", 10}, "parse error at line 1, column 3: unexpected U+0000 after the value"},
      {{"{\"version\": \"v1\"\0}", 18}, "parse error at line 1, column 17: unexpected U+0000, expecting ',' or '}'"},
      // a syntax error comes before a kind that does not fit
      {"{\"version\": 1, \"jobs\": ", "parse error at line 1, column 24: unexpected end of input"},
      {"{\"version\": 1, \"jobs\": [}", "parse error at line 1, column 25: unexpected '}', expecting a value"},
      // nesting, in keys the decoder knows or not, is bounded alike
      {"{\"x\": " + std::string(511, '[') + std::string(511, ']') + "}", "ok"},
      {"{\"x\": " + std::string(512, '[') + std::string(512, ']') + "}",
       "JSON nested deeper than 512 levels at line 1, column 518"},
      // refused by the decoder
      {"[]", "cannot decode array into tarnwick.api.v1.WorkflowDefinition"},
      {"{\"version\": 1}", "cannot decode number into field tarnwick.api.v1.WorkflowDefinition.version of type string"},
      {"{\"jobs\": {\"a\": {\"command\": \"sh\"}}}",
       "cannot decode string into field tarnwick.api.v1.WorkflowDefinition.Job.command of type string"},
      {"{\"jobs\": []}", "cannot decode array into field tarnwick.api.v1.WorkflowDefinition.jobs of type message"},
      {"{\"jobs\": {\"a\": 1}}", "cannot decode number into tarnwick.api.v1.WorkflowDefinition.Job"},
      {"{\"completed\": \"yes\"}", "cannot decode string into tarnwick.api.v1.WorkflowDefinition.Completed"},
      {"{\"jobs\": {\"a\": {\"network\": {\"isolated\": 1}}}}",
       "cannot decode number into field tarnwick.api.v1.WorkflowDefinition.Job.Network.isolated of type bool"},
      {"{\"jobs\": {\"a\": {\"mpi\": {\"nodes\": -1}}}}",
       "cannot decode number into field tarnwick.api.v1.WorkflowDefinition.Job.MPI.nodes of type uint32"},
      {"{\"jobs\": {\"a\": {\"mpi\": {\"nodes\": 1.5}}}}",
       "cannot decode number into field tarnwick.api.v1.WorkflowDefinition.Job.MPI.nodes of type uint32"},
      {"{\"jobs\": {\"a\": {\"mpi\": {\"nodes\": 4294967296}}}}",
       "cannot decode number into field tarnwick.api.v1.WorkflowDefinition.Job.MPI.nodes of type uint32"},
      {"{\"jobs\": {\"a\": {\"policy\": {\"retry\": {\"attempts\": 2147483648}}}}}",
       "cannot decode number into field tarnwick.api.v1.WorkflowDefinition.Policy.Retry.attempts of type int32"},
      {"{\"jobs\": {\"a\": {\"policy\": {\"retry\": {\"attempts\": 1e2}}}}}",
       "cannot decode number into field tarnwick.api.v1.WorkflowDefinition.Policy.Retry.attempts of type int32"},
      {"{\"jobs\": {\"a\": {\"network\": {\"expose_tcp\": [80, \"443\"]}}}}",
       "cannot decode string into field tarnwick.api.v1.WorkflowDefinition.Job.Network.expose_tcp of type uint32"},
      {"{\"jobs\": {\"a\": {\"resource\": {\"devices\": {\"gpu\": true}}}}}",
       "cannot decode bool into field tarnwick.api.v1.WorkflowDefinition.Job.Resource.DevicesEntry.value of type "
       "uint32"},
      {"{\"jobs\": {\"a\": {\"resource\": {\"devices\": [1]}}}}",
       "cannot decode array into field tarnwick.api.v1.WorkflowDefinition.Job.Resource.devices of type message"},
      // the first failure in key order, as the decoder walks its tree
      {"{\"version\": 1, \"jobs\": []}",
       "cannot decode array into field tarnwick.api.v1.WorkflowDefinition.jobs of type message"},
  };
  // Some texts reach their result only through the second reading. With version given as 1 and
  // then as "v1", the one-pass check stops at the 1, while the decoder sees just the later value
  // and succeeds. With version 1 and jobs [], the check stops at version too, yet the error names
  // jobs, since the tree is walked in sorted key order.
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.text), c.want) << c.text;
    // Compared with the written text, not with Read's result, so the two changing together still
    // fails.
    EXPECT_EQ(Check(c.text), c.want) << c.text;
  }
}

// One verdict on every text of the table, and every JSON text read as JSON.
TEST(CheckStoredJSON, OneVerdictOnTheTableOfTexts) {
  for (const auto& t : testing::JSONTexts()) {
    const std::string read = Read(t.text);
    EXPECT_EQ(Check(t.text), read) << t.name;
    // True only when the message starts with this prefix. A "cannot decode" error is not a syntax
    // error, nor is the one for nesting too deep, which carries its line and column at the end.
    const bool syntax = read.rfind("parse error at line ", 0) == 0;
    // Valid JSON may still be refused for its kind, as "[]" is for a message, so only a syntax
    // error counts against it. Texts with neither verdict are held to the comparison above alone.
    if (t.verdict == testing::JSONVerdict::kMust) {
      EXPECT_FALSE(syntax) << t.name << ": " << read;
    } else if (t.verdict == testing::JSONVerdict::kMustNot) {
      EXPECT_TRUE(syntax) << t.name << ": " << read;
    }
  }
}

// Texts a byte or two away from a valid one: the check must never pass one
// the decoder refuses.
TEST(CheckStoredJSON, AgreesWithTheDecoderOnMangledTexts) {
  const std::string base = kStored;
  // Brackets, separators, pieces of numbers and literals, control bytes, and high bytes that are
  // valid UTF-8 only in the right sequence. The zero byte is appended separately because a string
  // built from a literal stops at the first one.
  const std::string alphabet = std::string("{}[]:,\"\\ -+.eE0179tfnulx\x01\x7f\xC3\xA9\xED\xA0\x80") + '\0';
  // The fixed seed makes a failing text come up again on the next run with the same standard
  // library.
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<std::size_t> pos(0, base.size() - 1), pick(0, alphabet.size() - 1), op(0, 2);
  for (int i = 0; i < 20000; ++i) {
    std::string text = base;
    // Even rounds make one edit, odd rounds two.
    for (int edits = 1 + i % 2; edits > 0; --edits) {
      // Positions are drawn for the length of base, but an earlier erase may have shortened the
      // text by one; the remainder then wraps the last position to 0 and keeps the index in range.
      std::size_t at = pos(rng) % text.size();
      switch (op(rng)) {
        case 0: text[at] = alphabet[pick(rng)]; break;
        case 1: text.insert(at, 1, alphabet[pick(rng)]); break;
        default: text.erase(at, 1); break;
      }
    }
    // Stops at the first disagreement and prints its text, instead of going on through the
    // remaining rounds.
    ASSERT_EQ(Check(text), Read(text)) << text;
  }
}

}  // namespace
}  // namespace tarnwick::api::v1
