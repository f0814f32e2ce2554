// Scaled blit kernels for 32-bit sources, with the MMX form of the
// full-strength subtract that the system's MMX flag selects.
#include "softrender/VnScaledBlitInternal.h"

namespace Vornel {

namespace {

typedef Xrgb32Pixel PF32;

// Every byte of the target becomes max(d - s, 0), the fourth byte included;
// the target pixels showing one source pixel go two at a time.
template <class Src, bool KEY> struct MmxFullSubtractKernel {
    const uint8_t *palette;
    uint32_t key;

    void Run(const uint8_t *s, const uint8_t *, uint8_t *d, int count) const
    {
        if (KEY && Src::Key(s) == key)
            return;
        const uint32_t sv = Src::Colour(s, palette);
        const __m64 pair = MmxPixelPair(sv, sv);
        for (; count >= 2; count -= 2, d += 8)
            StorePixel<__m64>(d, MmxSubtractBytesSaturated(pair, LoadPixel<__m64>(d)));
        if (count)
            StorePixel<uint32_t>(d, MmxLowPixel(MmxSubtractBytesSaturated(pair, MmxPixel(LoadPixel<uint32_t>(d)))));
    }
};

template <class Src> void MmxFullSubtract(const ScaledBlitContext &c, const uint8_t *palette)
{
    if (c.keyOn)
        ScaledWalk<PF32::BYTES, false>(c, MmxFullSubtractKernel<Src, true>{palette, c.colourKey});
    else
        ScaledWalk<PF32::BYTES, false>(c, MmxFullSubtractKernel<Src, false>{palette, c.colourKey});
    _mm_empty();
}

void FullSubtract32(const ScaledBlitContext &c)
{
    if (!c.mmx)
        return ScaledWalkFullSubtract<PF32>(c, FullSubtractRule<PF32>());
    if (c.sourcePalette)
        MmxFullSubtract<PaletteSource<PF32>>(c, ScaledBlitPalette);
    else
        MmxFullSubtract<DirectSource<PF32>>(c, nullptr);
}

} // namespace

void ScaledPixels32(const ScaledBlitContext &c) { ScaledFamily<PF32>(c, FullSubtract32); }

} // namespace Vornel
