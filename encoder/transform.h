// The forward counterpart of the decoder's inverse transform (whose tables and
// reference form come from video/video.h), and the writers of the bit-plane
// coded coefficients and residuals.
#pragma once

#include <cstdint>

#include "encoder/bit_writer.h"

// Forward transform: real-valued coefficients w such that, at table q,
// coefficient p = w[p] / table[p] reproduces `pixels` through the inverse.
void TransformForward(const float pixels[64], float w[64]);

// Lowers AC coefficients toward zero, one step at a time from the last in
// coding order, wherever the error added (from the forward coefficients w,
// as TransformForward gives them, times `errorScale`) costs less than
// `lambda` times the bits the coding saves, counted by CoefficientsWrite.
void CoefficientsOptimise(const float w[64], const int32_t table[64], double lambda, double errorScale,
                          int16_t coefficients[64]);

// Writes the 63 AC coefficients (list-coded bit planes). Magnitudes must be
// below 32768. A writer may stop once it holds more than `stopAbove` bits
// (for estimates that only need to know the coding is dearer than that).
void CoefficientsWrite(const int16_t coefficients[64], BitWriter& out, uint64_t stopAbove = UINT64_MAX);

// The number of bits CoefficientsWrite writes for these coefficients,
// worked out without the walk.
uint32_t CoefficientBits(const int16_t coefficients[64]);

// Writes a residual of 64 signed values, first its 7-bit event limit; the
// decoder stops after the limit, so at most 128 changes get through. Returns
// in `decoded` what the decoder will rebuild (equal to `residual` when the
// limit suffices).
void ResidualWrite(const int8_t residual[64], BitWriter& out, int8_t decoded[64]);

// The events a full coding of a residual takes: one per value that becomes
// nonzero and one per later magnitude bit that is set, so the set bits of
// every magnitude.
uint32_t ResidualEvents(const int8_t residual[64]);
