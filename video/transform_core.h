// Internal: the wrapping 32-bit helpers and the one-dimensional transform
// shared by the plain form and the tests.
#pragma once

#include <cstdint>

inline int32_t WrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) + uint32_t(b)); }
inline int32_t WrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) - uint32_t(b)); }
inline int32_t WrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) * uint32_t(b)); }
// Product with an 11-bit constant, scaled back.
inline int32_t MulShift(int32_t a, int32_t c) { return WrapMul(a, c) >> 11; }

// 8-point inverse transform in place, 11-bit constants:
// 2896 = sqrt(2) x 2048, 3784 = 1.8478 x 2048, 2217 = 1.0824 x 2048,
// 5352 = 2.6131 x 2048.
inline void TransformOne(int32_t x[8]) {
  int32_t a0 = WrapAdd(x[0], x[4]);
  int32_t a1 = WrapSub(x[0], x[4]);
  int32_t a2 = WrapAdd(x[2], x[6]);
  int32_t a3 = WrapSub(MulShift(WrapSub(x[2], x[6]), 2896), a2);
  int32_t e0 = WrapAdd(a0, a2), e3 = WrapSub(a0, a2);
  int32_t e1 = WrapAdd(a1, a3), e2 = WrapSub(a1, a3);
  int32_t z11 = WrapAdd(x[1], x[7]), z12 = WrapSub(x[1], x[7]);
  int32_t z13 = WrapAdd(x[5], x[3]), z10 = WrapSub(x[5], x[3]);
  int32_t t7 = WrapAdd(z11, z13);
  int32_t t11 = MulShift(WrapSub(z11, z13), 2896);
  int32_t z5 = MulShift(WrapAdd(z10, z12), 3784);
  int32_t t10 = WrapSub(MulShift(z12, 2217), z5);
  int32_t t12 = WrapAdd(MulShift(WrapSub(x[3], x[5]), 5352), z5);
  int32_t t6 = WrapSub(t12, t7);
  int32_t t5 = WrapSub(t11, t6);
  int32_t t4 = WrapAdd(t10, t5);
  x[0] = WrapAdd(e0, t7);
  x[7] = WrapSub(e0, t7);
  x[1] = WrapAdd(e1, t6);
  x[6] = WrapSub(e1, t6);
  x[2] = WrapAdd(e2, t5);
  x[5] = WrapSub(e2, t5);
  x[4] = WrapAdd(e3, t4);
  x[3] = WrapSub(e3, t4);
}
