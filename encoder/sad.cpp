/*
 * Plain block difference functions and the choice between sets: SadGet returns the SSE2 set when
 * the processor features include SSE2, otherwise the plain one, and SadVariant reaches each set by
 * index.
 */
#include "encoder/sad.h"

#include "platform/platform.h"

const SadFunctions& SadSse2Functions();

namespace {

template <int N>
uint32_t SadPlain(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride) {
  uint32_t sum = 0;
  for (int y = 0; y < N; ++y, a += aStride, b += bStride)
    for (int x = 0; x < N; ++x) sum += uint32_t(a[x] > b[x] ? a[x] - b[x] : b[x] - a[x]);
  return sum;
}

template <int N>
uint32_t SsdPlain(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride) {
  uint32_t sum = 0;
  for (int y = 0; y < N; ++y, a += aStride, b += bStride)
    for (int x = 0; x < N; ++x) {
      const int d = int(a[x]) - int(b[x]);
      // d lies in -255..255, so a 16x16 sum is at most 256 x 65025 = 16,646,400, well inside 32
      // bits.
      sum += uint32_t(d * d);
    }
  return sum;
}

const SadFunctions kPlain = {SadPlain<8>, SadPlain<16>, SsdPlain<8>, SsdPlain<16>};

const SadFunctions& Choose() {
  return (PlatformCpuFeatures() & CpuSse2) ? SadSse2Functions() : kPlain;
}

}  // namespace

const SadFunctions& SadGet() {
  // The static reference is bound on the first call only, so the feature test runs once per
  // process.
  static const SadFunctions& chosen = Choose();
  return chosen;
}

int SadVariantCount() { return (PlatformCpuFeaturesDetected() & CpuSse2) ? 2 : 1; }

const SadFunctions& SadVariant(int index) { return index == 1 ? SadSse2Functions() : kPlain; }
const char* SadVariantName(int index) { return index == 1 ? "sse2" : "plain"; }
