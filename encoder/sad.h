// Block difference measures: sums of absolute differences for the motion
// search and sums of squared differences for the decisions' error. A plain
// reference and an SSE2 variant, chosen once from the processor
// (VEXO_NO_SIMD=1 forces the plain one).
#pragma once

#include <cstdint>

using SadFunction = uint32_t (*)(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride);

struct SadFunctions {
  SadFunction sad8x8;
  SadFunction sad16x16;
  SadFunction ssd8x8;
  SadFunction ssd16x16;
};

// The functions in use.
const SadFunctions& SadGet();
// Every variant this build has, the plain one first (for tests and benches).
int SadVariantCount();
const SadFunctions& SadVariant(int index);
const char* SadVariantName(int index);
