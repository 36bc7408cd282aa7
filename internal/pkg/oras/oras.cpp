/*
 * Creates the package's sentinel error once, at start-up.
 */
#include "internal/pkg/oras/oras.h"

namespace tarnwick::oras {

Error ErrNoSIFConfig;

void Init() {
  // A set error counts as true, so it doubles as the start-up mark.
  if (ErrNoSIFConfig) return;
  ErrNoSIFConfig = Error::Sentinel("SIF config not found");
}

}  // namespace tarnwick::oras
