// Targets without x86 SIMD: the SIMD path is absent and every copy uses the
// plain converters.
#include "pixels/converters.h"

const SimdBulkTable* PixelBulkSse2() { return nullptr; }
const SimdBulkTable* PixelBulkAvx2() { return nullptr; }
