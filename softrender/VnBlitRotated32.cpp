// Rotated blit kernels onto 32-bit targets.
#include "softrender/VnBlitRotatedInternal.h"

namespace Vornel {

void RotatedPixels32(const RotatedSetup &s) { RotatedFamily<Xrgb32Pixel>(s); }

} // namespace Vornel
