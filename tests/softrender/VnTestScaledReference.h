// Slow reference model of the scaled blit: which source pixel a target
// pixel shows comes from the closed form of point sampling (no counters),
// and every pixel from the per-channel formulas evaluated in 64 bits.
#pragma once

#include "VnTestBlitReference.h"

namespace VornelTest {

// Source index shown by target index j (0 <= j < size) of an axis that
// stretches sourceSize pixels over size; counted from the far edge when
// mirrored. -1 when the draw would not happen on this axis.
int ScaledSourceIndex(int j, int size, int sourceSize, bool mirrored);

// Draws as the scaled blit does; rect is x1, y1, x2, y2.
void RefBlitScaled(BlitRefTarget &target, const BlitRefSource &source, const int rect[4], int useColourKey,
                   const BlitRefBlend *blend, const BlitRefState &st);

} // namespace VornelTest
