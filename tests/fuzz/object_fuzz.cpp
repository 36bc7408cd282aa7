// The long string form of an object address, as the policy validate
// command reads it. What parses prints back to text that parses to the
// same address.

#include "internal/pkg/iam/iamtypes/iamtypes.h"
#include "tests/fuzz/fuzz.h"

namespace iamtypes = tarnwick::iam::iamtypes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto obj = iamtypes::ParseResourceObject(tarnwick::fuzz::Text(data, size));
  if (!obj.ok()) return 0;
  auto again = iamtypes::ParseResourceObject(obj->ToString());
  tarnwick::fuzz::Check(again.ok() && *again == *obj, "the printed address reads back the same");
  return 0;
}
