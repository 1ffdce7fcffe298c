// Internal: the decoder's hot kernels as one table per SIMD level, a plain
// reference beside them. The decoder takes the table chosen once, on first
// use, from PlatformCpuFeatures(); tests take every level the processor has.
#pragma once

#include <cstdint>

struct VideoKernels {
  const char* name;  // "plain", "sse2", "avx2"
  // The inverse transform of one block (raster order, DC included) with a
  // dequantisation table into 64 bytes: the low 8 bits of each result.
  void (*transform)(const int16_t coef[64], const int32_t table[64], uint8_t out[64]);
  // The same transform added to a prediction (8 bytes per row, contiguous),
  // modulo 256, written as an 8x8 block at dst.
  void (*transformAdd)(uint8_t* dst, uint32_t stride, const int16_t coef[64], const int32_t table[64],
                       const uint8_t prediction[64]);
  // The same transform's whole results, before the cut to 8 bits (the
  // encoder's reconstruction and range check).
  void (*transformWide)(const int16_t coef[64], const int32_t table[64], int32_t out[64]);
};

// The plain reference; always there.
const VideoKernels& VideoKernelsPlain();
// The SIMD tables; null where the target has no such code. Only to be used
// when the processor has the level.
const VideoKernels* VideoKernelsSse2();
const VideoKernels* VideoKernelsAvx2();
// The best table for a feature mask (CpuSse2, CpuAvx2 bits).
const VideoKernels& VideoKernelsFor(uint32_t cpuFeatures);
// The table for PlatformCpuFeatures(), chosen on the first call.
const VideoKernels& VideoKernelsActive();
