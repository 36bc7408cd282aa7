/*
 * Implements the JSON and table writers, generating the pair for each listed reply type from one
 * macro.
 */
#include "pkg/api/v1/formatter.h"

#include "pkg/api/v1/print_json.h"
#include "platform/json/json.h"

namespace tarnwick::api::v1 {

Error writeJSON(std::ostream& out, const google::protobuf::Message& m) {
  std::string text;
  json::Writer w(text);
  // The text is completed in memory first, so a message that cannot be encoded leaves out
  // untouched.
  if (Error err = WriteMessageJSON(w, m); err) return err;
  return json::WriteDocument(out, text);
}

#define TARNWICK_API_FORMATTED_DEF(T)                                               \
  Error WriteJSON(const T& m, std::ostream& out) { return writeJSON(out, m); }      \
  Error WriteTable(const T&, std::ostream&) { return Error("not yet implemented"); }
TARNWICK_API_FORMATTED_ALL(TARNWICK_API_FORMATTED_DEF)

}  // namespace tarnwick::api::v1
