// Triangle kernels onto 5-6-5 targets.
#include "softrender/VnTriangleInternal.h"

namespace Vornel {

void TrianglePixels16(const TriangleSetup &s) { TriangleFamily<Rgb565Pixel>(s); }

} // namespace Vornel
