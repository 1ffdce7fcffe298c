// Internal: the coefficient and residual readers and the inverse transform in
// its output forms (the tables and the plain reference form are in video.h).
#pragma once

#include <cstdint>

#include "video/bit_reader.h"
#include "video/kernels.h"
#include "video/video.h"

// Reads the 63 AC coefficients of a block into coef[1..63] (raster order);
// coef[0] is left for the caller's DC. Returns the number of bit planes: 0
// means every AC coefficient is 0.
unsigned ReadCoefficients(BitReader& reader, int16_t coef[64]);

// Reads a residual block of 64 values (raster order, modulo 256) with at
// most limit + 1 coded events.
void ReadResidual(BitReader& reader, uint32_t limit, uint8_t residual[64]);

// The inverse transform of one block into 64 bytes (raster order, low 8
// bits of each result), with the kernels chosen for this processor.
void TransformBlock(const int16_t coef[64], const int32_t table[64], uint8_t out[64]);
// Name of the kernels TransformBlock uses ("plain", "sse2" or "avx2").
const char* TransformVariantName();

// The value of every pixel of a block whose AC coefficients are all 0: the
// transform then gives the dequantised DC in every position.
uint8_t TransformDcValue(int16_t dc, const int32_t table[64]);

// The output forms, with the given kernels (by default those chosen for
// this processor).
// Writes an 8x8 block at dst.
void TransformPut(uint8_t* dst, uint32_t stride, const int16_t coef[64], const int32_t table[64],
                  const VideoKernels& kernels = VideoKernelsActive());
// Writes a 16x16 area at dst, each result pixel as a 2x2 square.
void TransformPutDoubled(uint8_t* dst, uint32_t stride, const int16_t coef[64], const int32_t table[64],
                         const VideoKernels& kernels = VideoKernelsActive());
// Writes prediction (8 bytes per row, contiguous) + result, modulo 256.
void TransformAdd(uint8_t* dst, uint32_t stride, const int16_t coef[64], const int32_t table[64],
                  const uint8_t prediction[64], const VideoKernels& kernels = VideoKernelsActive());
// Writes prediction + residual, modulo 256.
void AddResidual(uint8_t* dst, uint32_t stride, const uint8_t residual[64], const uint8_t prediction[64]);
