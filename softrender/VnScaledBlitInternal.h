// Scaled blit: the per-call working record, the one stepping rule that every
// kernel walks by, and the per-source-pixel kernels. The per-channel rules
// are the unscaled blit's (BlitRule); what differs here is the walk and
// which pixels are left out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "softrender/VnBlitInternal.h"

namespace Vornel {

// Values computed once by RasterBlitImageScaled and read by every kernel.
struct ScaledBlitContext {
    uint8_t *targetRow;          // first target pixel of the current row
    ptrdiff_t targetPitch;
    const uint8_t *sourceRow;    // source pixel shown by the row's first target pixel
    ptrdiff_t sourceColumnStep;  // +- source bytes per pixel
    ptrdiff_t sourceRowStep;     // +- source pitch
    const uint8_t *blendRow;     // blend byte at the source row's position, or null
    ptrdiff_t blendColumnStep, blendRowStep;
    int32_t ratioX, ratioY;      // 16.16 target pixels per source pixel, 1 .. 2^31 - 65536
    int32_t columnCounterStart;  // column counter at every row's first pixel, 1 .. ratioX
    int32_t rowCounter;          // row counter at the first row, 1 .. ratioY
    int clippedWidth, clippedHeight;
    uint32_t colourKey;
    const uint8_t *palette;      // the source body's palette block
    // Draw state and table rows, named as BlitRule reads them.
    int mode, param;
    const int32_t *productRow, *signedRow;
    const int32_t *brightRow[3];
    bool keyOn, hasBlend, brightWhite, sourcePalette, sourceAlpha, mmx;
};

// Copy of the last palette source's palette (at most 256 entries of 2 or 4
// bytes); the full-strength subtract kernels read their colours from it.
extern uint8_t ScaledBlitPalette[1024];

void ScaledPixels16(const ScaledBlitContext &c);
void ScaledPixels32(const ScaledBlitContext &c);

// The stepping rule. A target pixel shows the source pixel under the column
// counter; the counter drops by 65536 per target pixel and, once it is 0 or
// below, gains ratioX per source step until it is above 0 again. The kernel
// gets each source pixel once with the run of target pixels that show it
// (run(source, blend, target, count)); rows step the same way with ratioY.
template <int TARGET_BYTES, bool BLEND, class Kernel> void ScaledWalk(const ScaledBlitContext &c, const Kernel &kernel)
{
    uint8_t *targetRow = c.targetRow;
    const uint8_t *sourceRow = c.sourceRow, *blendRow = c.blendRow;
    const ptrdiff_t columnStep = c.sourceColumnStep, blendColumnStep = c.blendColumnStep;
    const int32_t ratioX = c.ratioX;
    int32_t rowCounter = c.rowCounter;
    for (int rows = c.clippedHeight; rows > 0; rows--) {
        uint8_t *target = targetRow;
        const uint8_t *source = sourceRow, *blend = blendRow;
        int32_t counter = c.columnCounterStart;
        int left = c.clippedWidth;
        for (;;) {
            // The counter is 1 .. ratioX here, so the run is 1 .. 32767 long.
            int run = (int)((counter - 1) >> 16) + 1;
            if (run > left)
                run = left;
            kernel.Run(source, blend, target, run);
            left -= run;
            if (left == 0)
                break;
            target += (ptrdiff_t)run * TARGET_BYTES;
            counter -= run << 16;
            do {
                source += columnStep;
                if constexpr (BLEND)
                    blend += blendColumnStep;
                counter += ratioX;
            } while (counter <= 0);
        }
        if (rows == 1)
            break;
        targetRow += c.targetPitch;
        for (rowCounter -= 65536; rowCounter <= 0; rowCounter += c.ratioY) {
            sourceRow += c.sourceRowStep;
            if constexpr (BLEND)
                blendRow += c.blendRowStep;
        }
    }
}

// One source pixel onto the run of target pixels that show it: the key or
// alpha decision is taken once for the run. With the key on, an alpha
// source leaves alpha 0 out in every mode and draws alpha 255 unweighted;
// with it off every alpha pixel is weighted.
template <class TF, class Src, class Rule, bool KEY, bool BLEND> struct ScaledPixelKernel {
    typedef typename TF::Word Word;
    Rule rule;
    const uint8_t *palette;
    uint32_t key;

    void Run(const uint8_t *s, const uint8_t *bl, uint8_t *d, int count) const
    {
        uint32_t sv;
        int t;
        if (!FetchSourcePixel<Src, KEY, BLEND>(s, bl, palette, key, sv, t))
            return;
        if constexpr (Src::HAS_ALPHA) {
            const int a = Src::Alpha(s);
            if (KEY && a == 0)
                return;
            if (!KEY || a != 255) {
                for (int i = 0; i < count; i++, d += TF::BYTES)
                    StorePixel<Word>(d, (Word)rule.Alpha(sv, LoadPixel<Word>(d), a, t));
                return;
            }
        }
        for (int i = 0; i < count; i++, d += TF::BYTES)
            StorePixel<Word>(d, (Word)rule.Opaque(sv, LoadPixel<Word>(d), t));
    }
};

// The general kernels of one mode for a fixed blend-image and bright
// choice: source family and key flag each chosen once.
template <class TF, bool BLEND, class Src, class Rule>
void ScaledWalkKeyed(const ScaledBlitContext &c, const Rule &rule, const uint8_t *palette)
{
    if (c.keyOn)
        ScaledWalk<TF::BYTES, BLEND>(c, ScaledPixelKernel<TF, Src, Rule, true, BLEND>{rule, palette, c.colourKey});
    else
        ScaledWalk<TF::BYTES, BLEND>(c, ScaledPixelKernel<TF, Src, Rule, false, BLEND>{rule, palette, c.colourKey});
}

template <class TF, int MODE, bool BLEND, bool WHITE> void ScaledGeneralRule(const ScaledBlitContext &c)
{
    const BlitRule<TF, MODE, BLEND, WHITE> rule(c);
    WithSourceReader<TF>(c, [&](auto reader) { ScaledWalkKeyed<TF, BLEND, decltype(reader)>(c, rule, c.palette); });
}

template <class TF, int MODE> void ScaledGeneral(const ScaledBlitContext &c)
{
    WithBlendAndBright(c, [&](auto blend, auto white) {
        ScaledGeneralRule<TF, MODE, decltype(blend)::value, decltype(white)::value>(c);
    });
}

// The full-strength subtract: Q is the source colour itself.
template <class TF> struct FullSubtractRule {
    uint32_t Opaque(uint32_t s, uint32_t d, int) const { return PackedSubtract<TF>(s, d); }
};

// Mode 3 at p = 255 without blend image, bright or alpha flag has its own
// kernel pair; palette colours come from the palette copy.
inline bool ScaledIsFullSubtract(const ScaledBlitContext &c)
{
    return c.param == 255 && !c.hasBlend && c.brightWhite && (c.sourcePalette || !c.sourceAlpha);
}

template <class TF, class Rule> void ScaledWalkFullSubtract(const ScaledBlitContext &c, const Rule &rule)
{
    if (c.sourcePalette)
        ScaledWalkKeyed<TF, false, PaletteSource<TF>>(c, rule, ScaledBlitPalette);
    else
        ScaledWalkKeyed<TF, false, DirectSource<TF>>(c, rule, nullptr);
}

// The kernels of one target depth; Subtract runs mode 3 (the full-strength
// pair has a depth of its own on 32 bits).
template <class TF, class FullSubtract> void ScaledFamily(const ScaledBlitContext &c, FullSubtract &&fullSubtract)
{
    switch (ResolveBlitMode(c)) {
    case BLENDMODE_NONE:
        return ScaledGeneral<TF, BLENDMODE_NONE>(c);
    case BLENDMODE_ALPHA:
        return ScaledGeneral<TF, BLENDMODE_ALPHA>(c);
    case BLENDMODE_ADD:
        return ScaledGeneral<TF, BLENDMODE_ADD>(c);
    case BLENDMODE_SUB:
        if (ScaledIsFullSubtract(c))
            return fullSubtract(c);
        return ScaledGeneral<TF, BLENDMODE_SUB>(c);
    case BLENDMODE_MUL:
        return ScaledGeneral<TF, BLENDMODE_MUL>(c);
    case BLENDMODE_INVSRC:
        return ScaledGeneral<TF, BLENDMODE_INVSRC>(c);
    case BLENDMODE_MUL_ALPHA:
        return ScaledGeneral<TF, BLENDMODE_MUL_ALPHA>(c);
    default:
        return;
    }
}

} // namespace Vornel
