#include <cstdio>

#include "internal/pkg/version/version.h"
#include "pkg/api/v1/api.h"

int main() {
  tarnwick::api::v1::Init();
  std::printf("tarnwick %s\n", tarnwick::version::Version().c_str());
  return 0;
}
