// AVX2 kernels (work in progress: not built yet).
#include "audio/kernels.h"

const AudioKernelTable* AudioKernelsAvx2() { return nullptr; }
