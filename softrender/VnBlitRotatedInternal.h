// Rotated blit: the per-call record and the walk over the clipped box. The
// pixels are the triangles' texel steps, so the key test, alpha gate and
// mode rules are the blit's.
#pragma once

#include "softrender/VnTriangleInternal.h"

namespace Vornel {

struct RotatedSetup : TexelSetup {
    uint8_t *target; // the box's top-left pixel
    ptrdiff_t targetPitch;
    int32_t width, rows; // the box
    // 14.18 source position of the box's top-left pixel and its steps per
    // pixel and per row; all of it wraps as 32-bit two's complement.
    uint32_t u, v, stepU, stepV, rowStepU, rowStepV;
};

void RotatedPixels16(const RotatedSetup &s);
void RotatedPixels32(const RotatedSetup &s);

// Every box pixel whose source position lies inside the source (compared
// unsigned, so negative positions fail too) reaches texel(at, u, v).
template <int BYTES, class Texel> void RotatedWalk(const RotatedSetup &s, const Texel &texel)
{
    const uint32_t stepU = s.stepU, stepV = s.stepV, boundU = s.boundU, boundV = s.boundV;
    uint8_t *row = s.target;
    uint32_t rowU = s.u, rowV = s.v;
    for (int32_t j = 0; j < s.rows; j++, row += s.targetPitch, rowU += s.rowStepU, rowV += s.rowStepV) {
        uint8_t *at = row;
        uint32_t u = rowU, v = rowV;
        for (int32_t i = 0; i < s.width; i++, at += BYTES, u += stepU, v += stepV)
            if (u < boundU && v < boundV)
                texel(at, u, v);
    }
}

template <class TF> void RotatedFamily(const RotatedSetup &s)
{
    TexelFamily<TF>(s, [&](const auto &texel) { RotatedWalk<TF::BYTES>(s, texel); });
}

} // namespace Vornel
