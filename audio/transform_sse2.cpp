// SSE2 kernels (work in progress: not built yet).
#include "audio/kernels.h"

const AudioKernelTable* AudioKernelsSse2() { return nullptr; }
