/*
 * Sets the nil-options error at start-up; a set value makes Init return.
 */
#include "internal/pkg/async/async.h"

namespace tarnwick::async {

Error ErrNilOptions;

void Init() {
  if (ErrNilOptions) return;
  ErrNilOptions = Error::Sentinel("nil options supplied");
}

}  // namespace tarnwick::async
