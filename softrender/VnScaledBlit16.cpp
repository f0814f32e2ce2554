// Scaled blit kernels for 5-6-5 sources.
#include "softrender/VnScaledBlitInternal.h"

namespace Vornel {

void ScaledPixels16(const ScaledBlitContext &c)
{
    ScaledFamily<Rgb565Pixel>(c, [](const ScaledBlitContext &full) {
        ScaledWalkFullSubtract<Rgb565Pixel>(full, FullSubtractRule<Rgb565Pixel>());
    });
}

} // namespace Vornel
