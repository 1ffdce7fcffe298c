#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

namespace {

uint32_t DetectCpuFeatures() {
  uint32_t mask = 0;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) mask |= CpuSse2;
  // AVX2 kernels are only ever chosen above SSE2, so a level needs the one below it.
  if ((mask & CpuSse2) && __builtin_cpu_supports("avx2")) mask |= CpuAvx2;
#endif
  return mask;
}

}  // namespace

uint32_t PlatformCpuFeatures() {
  // Read once: a SIMD choice made before a change of the environment must stay
  // the choice of every later caller, or two tables could disagree.
  static const uint32_t mask = [] {
    const char* off = std::getenv("VEXO_NO_SIMD");
    const bool plain = off != nullptr && off[0] != 0 && std::strcmp(off, "0") != 0;
    return plain ? 0u : DetectCpuFeatures();
  }();
  return mask;
}

uint32_t PlatformCpuFeaturesDetected() {
  static const uint32_t mask = DetectCpuFeatures();
  return mask;
}
