// The block transform as the decoder computes it (dequantisation tables and
// the fixed-point inverse), its forward counterpart, and the writers of the
// bit-plane coded coefficients and residuals.
#pragma once

#include <cstdint>

#include "encoder/bit_writer.h"

// Dequantisation factor of raster position p in table q (0..15).
int32_t DequantIntraGet(int q, int p);
int32_t DequantInterGet(int q, int p);
// Raster position of list index k.
int CoefficientOrderGet(int k);

// Inverse transform of a coefficient block (raster order, DC included) with a
// dequantisation table: the 8x8 results before they are cut to 8 bits.
void TransformInverse(const int16_t coefficients[64], const int32_t table[64], int32_t out[64]);
// The table of kind (intra when true) and index q as 64 factors.
const int32_t* DequantTable(bool intra, int q);

// Forward transform: real-valued coefficients w such that, at table q,
// coefficient p = w[p] / table[p] reproduces `pixels` through the inverse.
void TransformForward(const float pixels[64], float w[64]);

// Writes the 63 AC coefficients (list-coded bit planes). Magnitudes must be
// below 32768.
void CoefficientsWrite(const int16_t coefficients[64], BitWriter& out);

// Writes a residual of 64 signed values, first its 7-bit event limit; the
// decoder stops after the limit, so at most 128 changes get through. Returns
// in `decoded` what the decoder will rebuild (equal to `residual` when the
// limit suffices).
void ResidualWrite(const int8_t residual[64], BitWriter& out, int8_t decoded[64]);
