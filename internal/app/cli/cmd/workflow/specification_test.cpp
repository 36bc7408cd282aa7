#include "internal/app/cli/cmd/workflow/specification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/app/cli/cmd/workflow/portforward.h"
#include "tests/support/json_texts.h"

namespace tarnwick::cli::cmd::workflow {
namespace {

// The JSON reader's refusals: a text that is no JSON, or nests too deep.
bool ReadersRefusal(const std::string& text) {
  return text.rfind("parse error at line ", 0) == 0 || text.rfind("JSON nested deeper than ", 0) == 0;
}

// list's check, port-forward's decoding and get's view over the table of
// JSON texts and the stored definitions the tests use: one verdict from
// list and port-forward, in the decoder's words, and get showing exactly
// the texts that are JSON.
TEST(Specification, ListPortForwardAndGetAgree) {
  std::vector<testing::JSONText> texts = testing::JSONTexts();
  const auto stored = testing::StoredSpecifications(TARNWICK_SOURCE_DIR);
  EXPECT_GT(stored.size(), 20u);
  for (const std::string& s : stored) texts.push_back({testing::JSONVerdict::kEither, "stored: " + s.substr(0, 60), s});
  for (const auto& t : texts) {
    // Not stored at all: get shows null, as it always has.
    if (t.text.empty()) continue;
    SCOPED_TRACE(t.name);
    const Error listed = checkSpecification(t.text);
    auto decoded = decodeSpecification(t.text);
    auto shown = viewSpecification(t.text);
    EXPECT_EQ(listed.Text(), decoded.error().Text());
    EXPECT_EQ(!shown.ok(), ReadersRefusal(listed.Text())) << listed.Text();
    if (!shown.ok()) {
      EXPECT_EQ(shown.error().Text(), listed.Text());
    }
    EXPECT_EQ(listed.Text().find("exception"), std::string::npos) << listed.Text();
    const Error preflight = checkIsolatedNetwork(t.text, "web");
    if (decoded.ok()) {
      EXPECT_EQ(preflight.Text().find("error parsing specification"), std::string::npos) << preflight.Text();
    } else {
      EXPECT_EQ(preflight.Text(), "error parsing specification: " + listed.Text());
    }
    if (t.verdict == testing::JSONVerdict::kMust) {
      EXPECT_TRUE(shown.ok()) << shown.error().Text();
    } else if (t.verdict == testing::JSONVerdict::kMustNot) {
      EXPECT_TRUE(ReadersRefusal(listed.Text())) << listed.Text();
    }
  }
}

// The texts of the fault: once listed but refused by port-forward, or
// refused by get but listed.
TEST(Specification, OnceDisagreed) {
  const std::string huge =
      R"({"version":"v1","x":[1.5e+9999],"jobs":{"web":{"name":"web","network":{"isolated":true}}}})";
  EXPECT_FALSE(checkSpecification(huge));
  EXPECT_FALSE(checkIsolatedNetwork(huge, "web"));
  EXPECT_EQ(*viewSpecification(huge),
            "jobs:\n  web:\n    name: web\n    network:\n      isolated: true\nversion: v1\nx:\n- .inf\n");
  const std::string nul = std::string("{}\0garbage", 10);
  const std::string refusal = "parse error at line 1, column 3: unexpected U+0000 after the value";
  EXPECT_EQ(checkSpecification(nul).Text(), refusal);
  EXPECT_EQ(checkIsolatedNetwork(nul, "web").Text(), "error parsing specification: " + refusal);
  EXPECT_EQ(viewSpecification(nul).error().Text(), refusal);
  const std::string pair = R"({"version":"v1","jobs":{"web":{"name":"web","command":["\ud83d\ude00"]}}})";
  EXPECT_FALSE(checkSpecification(pair));
  EXPECT_EQ(*viewSpecification(pair),
            "jobs:\n  web:\n    command:\n    - \xF0\x9F\x98\x80\n    name: web\nversion: v1\n");
}

}  // namespace
}  // namespace tarnwick::cli::cmd::workflow
