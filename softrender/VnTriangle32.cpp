// Triangle kernels onto 32-bit targets.
#include "softrender/VnTriangleInternal.h"

namespace Vornel {

void TrianglePixels32(const TriangleSetup &s) { TriangleFamily<Xrgb32Pixel>(s); }

} // namespace Vornel
