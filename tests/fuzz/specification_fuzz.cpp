// A stored workflow's specification as list, get and port-forward read it:
// list's one-pass check, port-forward's decoding into the definition, and
// the YAML view of get. The check gives the decoder's verdict to the
// letter, and get refuses a text exactly when the other two find it no
// JSON, with the same words.

#include <string>

#include "internal/app/cli/cmd/workflow/specification.h"
#include "tests/fuzz/fuzz.h"

namespace {

bool ReadersRefusal(const std::string& text) {
  return text.rfind("parse error at line ", 0) == 0 || text.rfind("JSON nested deeper than ", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace workflow = tarnwick::cli::cmd::workflow;
  const std::string_view text = tarnwick::fuzz::Text(data, size);
  const auto decoded = workflow::decodeSpecification(text);
  const tarnwick::Error checked = workflow::checkSpecification(text);
  tarnwick::fuzz::Check(checked.Text() == decoded.error().Text(), "the check gives the decoder's verdict");
  const auto shown = workflow::viewSpecification(text);
  if (!text.empty()) {
    tarnwick::fuzz::Check(shown.ok() != ReadersRefusal(checked.Text()), "get shows what is JSON to the other two");
    tarnwick::fuzz::Check(shown.ok() || shown.error().Text() == checked.Text(), "get refuses in the readers' words");
  }
  return 0;
}
