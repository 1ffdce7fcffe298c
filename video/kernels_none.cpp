// Targets without x86 SIMD: only the plain kernels exist.
#include "video/kernels.h"

const VideoKernels* VideoKernelsSse2() { return nullptr; }
const VideoKernels* VideoKernelsAvx2() { return nullptr; }
