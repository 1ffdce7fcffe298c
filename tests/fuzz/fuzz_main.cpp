// The libFuzzer entry of one harness; VEXO_FUZZ_TARGET names its function
// (set per executable in CMakeLists.txt).
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_targets.h"

void FuzzCheckFailed(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return VEXO_FUZZ_TARGET(data, size); }
