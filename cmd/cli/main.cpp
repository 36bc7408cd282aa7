#include <cstdio>

#include "internal/pkg/version/version.h"

int main() {
  std::printf("tarnwick %s\n", tarnwick::version::Version().c_str());
  return 0;
}
