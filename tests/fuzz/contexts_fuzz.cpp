// The contexts file: reading it, the lookups every command makes, and
// writing it back. What reads writes out to a text that reads back to the
// same contexts, so a save never changes a value.

#include <string>

#include "internal/app/cli/config/config.h"
#include "tests/fuzz/fuzz.h"

namespace config = tarnwick::cli::config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto cfg = config::Decode(std::string(tarnwick::fuzz::Text(data, size)));
  if (!cfg.ok()) return 0;
  if (auto active = cfg->GetActive(); active.ok()) {
    (void)(*active)->GetAccountID();
    (void)(*active)->GetAccountAlias();
  }
  auto text = config::Encode(*cfg);
  if (!text.ok()) return 0;
  auto again = config::Decode(*text);
  tarnwick::fuzz::Check(again.ok(), "the written file reads back");
  auto text_again = config::Encode(*again);
  tarnwick::fuzz::Check(text_again.ok() && *text_again == *text, "the written file reads back the same");
  return 0;
}
