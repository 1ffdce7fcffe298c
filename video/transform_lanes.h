// Internal: the inverse transform's one-dimensional step, written once for
// the plain form (one int32_t) and the SIMD forms (a vector of eight 32-bit
// lanes). Each form declares Add, Sub and MulShift for its type before
// including this (wrapping 32-bit arithmetic, arithmetic shift), so every
// form runs the same steps and the results agree bit for bit.
//
// 11-bit constants: 2896 = sqrt(2) x 2048, 3784 = 1.8478 x 2048,
// 2217 = 1.0824 x 2048, 5352 = 2.6131 x 2048.
#pragma once

template <class V>
inline void TransformLanes(V x[8]) {
  V a0 = Add(x[0], x[4]);
  V a1 = Sub(x[0], x[4]);
  V a2 = Add(x[2], x[6]);
  V a3 = Sub(MulShift(Sub(x[2], x[6]), 2896), a2);
  V e0 = Add(a0, a2), e3 = Sub(a0, a2);
  V e1 = Add(a1, a3), e2 = Sub(a1, a3);
  V z11 = Add(x[1], x[7]), z12 = Sub(x[1], x[7]);
  V z13 = Add(x[5], x[3]), z10 = Sub(x[5], x[3]);
  V t7 = Add(z11, z13);
  V t11 = MulShift(Sub(z11, z13), 2896);
  V z5 = MulShift(Add(z10, z12), 3784);
  V t10 = Sub(MulShift(z12, 2217), z5);
  V t12 = Add(MulShift(Sub(x[3], x[5]), 5352), z5);
  V t6 = Sub(t12, t7);
  V t5 = Sub(t11, t6);
  V t4 = Add(t10, t5);
  x[0] = Add(e0, t7);
  x[7] = Sub(e0, t7);
  x[1] = Add(e1, t6);
  x[6] = Sub(e1, t6);
  x[2] = Add(e2, t5);
  x[5] = Sub(e2, t5);
  x[4] = Add(e3, t4);
  x[3] = Sub(e3, t4);
}
