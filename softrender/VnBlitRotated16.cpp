// Rotated blit kernels onto 5-6-5 targets.
#include "softrender/VnBlitRotatedInternal.h"

namespace Vornel {

void RotatedPixels16(const RotatedSetup &s) { RotatedFamily<Rgb565Pixel>(s); }

} // namespace Vornel
