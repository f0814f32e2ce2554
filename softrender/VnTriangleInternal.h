// Triangle rasteriser: the per-call record, the one row loop that every
// kernel runs, and the kernel families. The pixel rules are the blit's
// (BlitRule over the shared source readers); the triangles keep their own
// alpha gate, which weighs an alpha source whenever the key is off.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "softrender/VnBlitInternal.h"

namespace Vornel {

// 14.18 fixed point: one whole pixel or texel.
const int32_t TRIANGLE_ONE = 1 << 18;

// Whole pixels of a 14.18 value, truncated toward zero (not a shift: -0.5
// becomes 0). Values wrap as 32-bit two's complement.
inline int32_t TriangleWhole(uint32_t fixed) { return (int32_t)fixed / TRIANGLE_ONE; }

struct EdgeSegment {
    uint32_t x, y; // start, 14.18
    uint32_t step; // x per row, 14.18
    int32_t rows;
};

// One side of the triangle: one segment (index 1 only) or two.
struct EdgeWalker {
    int segment;
    EdgeSegment seg[2];
    uint32_t x, step;
    int32_t rowsLeft;

    void Enter(int index)
    {
        segment = index;
        x = seg[index].x;
        step = seg[index].step;
        rowsLeft = seg[index].rows;
    }
};

// What a textured kernel reads of its source, blend image and draw state,
// filled once per call. Field names follow the blit's records, whose rules
// and dispatch helpers read them. The rotated blit fills one too.
struct TexelSetup {
    const uint8_t *source;
    ptrdiff_t sourcePitch;
    uint32_t boundU, boundV;
    uint32_t colourKey;
    const uint8_t *palette;
    const uint8_t *blend;
    ptrdiff_t blendPitch;
    int mode, param;
    const int32_t *productRow, *signedRow;
    const int32_t *brightRow[3];
    bool keyOn, hasBlend, brightWhite, sourcePalette, sourceAlpha;
};

// Source, key and blend-image facts (source may be null), then the draw
// state's mode, parameter and table rows.
void TakeTexelSource(TexelSetup &s, const MEMIMG *source, int useColourKey, const MEMIMG *blend);

// Everything a triangle kernel reads, on the caller's stack.
struct TriangleSetup : TexelSetup {
    int32_t Ux, Uy, Vx, Vy; // 14.18 texels per pixel along a row / per row
    int32_t ax, ay;         // anchor, whole pixels
    int32_t au, av;         // anchor's texture position, 14.18
    EdgeWalker left, right;
    int32_t areaLeft, areaTop, areaRight, areaBottom;
    uint8_t *target;
    ptrdiff_t targetPitch;
    uint32_t flatColour; // colour argument with the bright colour applied
    int32_t row, x, count; // first span: row, left pixel, right - left
};

// Calls to RasterTriangle since the program started, for tests that must
// tell a call that drew nothing from no call.
uint32_t RasterTriangleCallCount();

void TrianglePixels16(const TriangleSetup &s);
void TrianglePixels32(const TriangleSetup &s);

// The row loop. Each span is clipped on the left, its u and v are taken
// from the anchor at the clipped start, and every pixel inside the source
// (textured) reaches body(at, u, v) or body(at). Rows outside the draw area
// are walked but not drawn.
template <int BYTES, bool TEXTURED, class Body> void TriangleWalk(const TriangleSetup &s, const Body &body)
{
    EdgeWalker left = s.left, right = s.right;
    int32_t row = s.row, x = s.x, count = s.count;
    const int32_t areaLeft = s.areaLeft, areaTop = s.areaTop, areaRight = s.areaRight, areaBottom = s.areaBottom;
    for (;;) {
        int32_t d = x, r = count;
        if (d < areaLeft) {
            r -= areaLeft - d;
            d = areaLeft;
        }
        r += 1;
        if (row >= areaTop && row < areaBottom && d < areaRight && r > 0) {
            int32_t n = areaRight - d < r ? areaRight - d : r;
            uint8_t *at = s.target + (ptrdiff_t)row * s.targetPitch + (ptrdiff_t)d * BYTES;
            if constexpr (TEXTURED) {
                const uint32_t dx = (uint32_t)(d - s.ax), dy = (uint32_t)(row - s.ay);
                const uint32_t stepU = (uint32_t)s.Ux, stepV = (uint32_t)s.Vx;
                const uint32_t boundU = s.boundU, boundV = s.boundV;
                uint32_t u = dx * stepU + dy * (uint32_t)s.Uy + (uint32_t)s.au;
                uint32_t v = dx * stepV + dy * (uint32_t)s.Vy + (uint32_t)s.av;
                for (; n > 0; n--, at += BYTES, u += stepU, v += stepV)
                    if (u < boundU && v < boundV)
                        body(at, u, v);
            } else {
                for (; n > 0; n--, at += BYTES)
                    body(at);
            }
        } else if (row >= areaBottom && left.segment == 1) {
            return; // rows only grow from here on
        }
        right.x += right.step;
        left.x += left.step;
        x = TriangleWhole(left.x);
        count = TriangleWhole(right.x) - x;
        row++;
        left.rowsLeft--;
        right.rowsLeft--;
        if (left.rowsLeft <= 0) {
            if (left.segment == 1)
                return;
            // The bend's row is taken again, from the middle vertex.
            left.Enter(1);
            x = TriangleWhole(left.x);
            row = TriangleWhole(left.seg[1].y);
            count = TriangleWhole(right.x) - x;
        }
        if (right.rowsLeft <= 0) {
            if (right.segment == 1)
                return;
            right.Enter(1);
            count = TriangleWhole(right.x) - x;
        }
    }
}

// One textured pixel: texel and blend byte at (u, v) >> 18, then the shared
// key test, alpha gate and rule of the mode.
template <class TF, class Src, class Rule, bool KEY, bool BLEND> struct TriangleTexel {
    Rule rule;
    const uint8_t *source;
    ptrdiff_t sourcePitch;
    const uint8_t *blend;
    ptrdiff_t blendPitch;
    const uint8_t *palette;
    uint32_t key;

    void operator()(uint8_t *at, uint32_t u, uint32_t v) const
    {
        const ptrdiff_t tx = (ptrdiff_t)(u >> 18), ty = (ptrdiff_t)(v >> 18);
        const uint8_t *bl = nullptr;
        if constexpr (BLEND)
            bl = blend + ty * blendPitch + tx;
        BlitOnePixel<TF, Src, Rule, KEY, BLEND, false>(rule, palette, key, source + ty * sourcePitch + tx * Src::BYTES,
                                                        at, bl);
    }
};

// The texel steps of one mode: blend image, bright colour, source family
// and key flag each chosen once; walk(texel) runs one over the pixels.
template <class TF, int MODE, class Walk> void TexelGeneral(const TexelSetup &s, const Walk &walk)
{
    WithBlendAndBright(s, [&](auto blend, auto white) {
        constexpr bool BLEND = decltype(blend)::value;
        typedef BlitRule<TF, MODE, BLEND, decltype(white)::value> Rule;
        const Rule rule(s);
        WithSourceReader<TF>(s, [&](auto reader) {
            auto keyed = [&](auto key) {
                const TriangleTexel<TF, decltype(reader), Rule, decltype(key)::value, BLEND> texel{
                    rule, s.source, s.sourcePitch, s.blend, s.blendPitch, s.palette, s.colourKey};
                walk(texel);
            };
            if (s.keyOn)
                keyed(std::true_type());
            else
                keyed(std::false_type());
        });
    });
}

// The textured kernels of one target depth, after the parameter shortcuts;
// modes without a kernel draw nothing.
template <class TF, class Walk> void TexelFamily(const TexelSetup &s, const Walk &walk)
{
    switch (ResolveBlitMode(s)) {
    case BLENDMODE_NONE:
        return TexelGeneral<TF, BLENDMODE_NONE>(s, walk);
    case BLENDMODE_ALPHA:
        return TexelGeneral<TF, BLENDMODE_ALPHA>(s, walk);
    case BLENDMODE_ADD:
        return TexelGeneral<TF, BLENDMODE_ADD>(s, walk);
    case BLENDMODE_SUB:
        return TexelGeneral<TF, BLENDMODE_SUB>(s, walk);
    case BLENDMODE_MUL:
        return TexelGeneral<TF, BLENDMODE_MUL>(s, walk);
    case BLENDMODE_INVSRC:
        return TexelGeneral<TF, BLENDMODE_INVSRC>(s, walk);
    case BLENDMODE_MUL_ALPHA:
        return TexelGeneral<TF, BLENDMODE_MUL_ALPHA>(s, walk);
    default:
        return;
    }
}

// Flat triangles: the operation of the mode on the prepared colour, with
// the parameter shortcuts of the primitives.
template <class TF> void TriangleFlat(const TriangleSetup &s)
{
    DispatchColourOps<TF>(s.flatColour, [&](auto op) {
        TriangleWalk<TF::BYTES, false>(s, [op](uint8_t *at) { ApplyAt(op, at); });
    });
}

// The kernels of one target depth.
template <class TF> void TriangleFamily(const TriangleSetup &s)
{
    if (!s.source)
        return TriangleFlat<TF>(s);
    TexelFamily<TF>(s, [&](const auto &texel) { TriangleWalk<TF::BYTES, true>(s, texel); });
}

} // namespace Vornel
