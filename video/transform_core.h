// Internal: the wrapping 32-bit helpers and the one-dimensional transform of
// the plain form (the same steps the SIMD forms run lane by lane).
#pragma once

#include <cstdint>

inline int32_t WrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) + uint32_t(b)); }
inline int32_t WrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) - uint32_t(b)); }
inline int32_t WrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) * uint32_t(b)); }

// The lane operations TransformLanes needs, for one lane.
inline int32_t Add(int32_t a, int32_t b) { return WrapAdd(a, b); }
inline int32_t Sub(int32_t a, int32_t b) { return WrapSub(a, b); }
// Product with an 11-bit constant, scaled back.
inline int32_t MulShift(int32_t a, int32_t c) { return WrapMul(a, c) >> 11; }

#include "video/transform_lanes.h"

// 8-point inverse transform in place.
inline void TransformOne(int32_t x[8]) { TransformLanes(x); }
