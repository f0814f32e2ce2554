// Per-pixel blit kernels onto 32-bit targets, with the MMX loops that the
// system's MMX flag selects.
#include <mmintrin.h>

#include "softrender/VnBlitInternal.h"

namespace Vornel {

namespace {

typedef Xrgb32Pixel PF32;

// Byte-wise operations on two pixels at once, the fourth byte included.
struct MmxAddSaturate {
    static __m64 Apply(__m64 s, __m64 d) { return MmxAddBytesSaturated(s, d); }
};

struct MmxSubtractSaturate {
    static __m64 Apply(__m64 s, __m64 d) { return MmxSubtractBytesSaturated(s, d); }
};

// Same values as HalveRule: the fourth byte of the result is 0.
struct MmxHalve {
    static __m64 Apply(__m64 s, __m64 d)
    {
        const __m64 mask = _mm_set1_pi32(0x007F7F7F);
        return _mm_add_pi32(_mm_and_si64(_mm_srli_pi32(s, 1), mask), _mm_and_si64(_mm_srli_pi32(d, 1), mask));
    }
};

// Two pixels per step; a keyed pixel of a pair is not written, and the last
// pixel of an odd row goes alone.
template <class Src, class Op, bool KEY> void MmxWalk(const BlitSetup &b)
{
    const uint8_t *src = b.src;
    uint8_t *dst = b.dst;
    const uint8_t *const palette = b.palette;
    const uint32_t key = b.keyCompare;
    for (int row = b.height; row > 0; row--) {
        int x = 0;
        for (; x + 1 < b.width; x += 2, src += 2 * Src::BYTES, dst += 8) {
            const bool skip1 = KEY && Src::Key(src) == key;
            const bool skip2 = KEY && Src::Key(src + Src::BYTES) == key;
            if (skip1 && skip2)
                continue;
            const __m64 r = Op::Apply(MmxPixelPair(Src::Colour(src, palette), Src::Colour(src + Src::BYTES, palette)),
                                      MmxPixelPair(LoadPixel<uint32_t>(dst), LoadPixel<uint32_t>(dst + 4)));
            if (!skip1)
                StorePixel<uint32_t>(dst, MmxLowPixel(r));
            if (!skip2)
                StorePixel<uint32_t>(dst + 4, MmxHighPixel(r));
        }
        if (x < b.width) {
            if (!(KEY && Src::Key(src) == key)) {
                const __m64 r = Op::Apply(MmxPixel(Src::Colour(src, palette)), MmxPixel(LoadPixel<uint32_t>(dst)));
                StorePixel<uint32_t>(dst, MmxLowPixel(r));
            }
            src += Src::BYTES;
            dst += 4;
        }
        src += b.srcSkip;
        dst += b.dstSkip;
    }
    _mm_empty();
}

template <class Op> void MmxDraw(const BlitSetup &b)
{
    if (b.sourcePalette)
        b.keyOn ? MmxWalk<PaletteSource<PF32>, Op, true>(b) : MmxWalk<PaletteSource<PF32>, Op, false>(b);
    else
        b.keyOn ? MmxWalk<DirectSource<PF32>, Op, true>(b) : MmxWalk<DirectSource<PF32>, Op, false>(b);
}

// Palette indices in the special loops compare with the pattern's low
// byte; direct pixels always compare whole.
void UsePlainKey(BlitSetup &b) { b.keyCompare = b.sourcePalette ? BlitPatternKey(b, 1) : b.colourKey; }

void Copy32(BlitSetup &b)
{
    if (!BlitIsPlain(b))
        return BlitGeneral<PF32, BLENDMODE_NONE>(b);
    UsePlainKey(b);
    BlitWalkPlain<PF32, true>(b, BlitRule<PF32, BLENDMODE_NONE, false, true>(b));
}

void Alpha32(BlitSetup &b)
{
    if (!BlitIsPlain(b) || b.param != 128)
        return BlitGeneral<PF32, BLENDMODE_ALPHA>(b);
    UsePlainKey(b);
    if (b.mmx && !b.sourcePalette)
        MmxDraw<MmxHalve>(b);
    else
        BlitWalkPlain<PF32>(b, HalveRule<PF32>());
}

void Add32(BlitSetup &b)
{
    if (!BlitIsPlain(b) || b.param != 255)
        return BlitGeneral<PF32, BLENDMODE_ADD>(b);
    UsePlainKey(b);
    if (b.mmx)
        MmxDraw<MmxAddSaturate>(b);
    else
        BlitWalkPlain<PF32>(b, AddNoOrRule<PF32>());
}

// Without MMX the p = 255 subtract is the general form with u = s.
void Subtract32(BlitSetup &b)
{
    if (!BlitIsPlain(b) || b.param != 255)
        return BlitGeneral<PF32, BLENDMODE_SUB>(b);
    UsePlainKey(b);
    if (b.mmx)
        MmxDraw<MmxSubtractSaturate>(b);
    else
        BlitWalkPlain<PF32>(b, BlitRule<PF32, BLENDMODE_SUB, false, true>(b));
}

} // namespace

void BlitPixels32(BlitSetup &b)
{
    switch (ResolveBlitMode(b)) {
    case BLENDMODE_NONE:
        return Copy32(b);
    case BLENDMODE_ALPHA:
        return Alpha32(b);
    case BLENDMODE_ADD:
        return Add32(b);
    case BLENDMODE_SUB:
        return Subtract32(b);
    case BLENDMODE_MUL:
        return BlitGeneral<PF32, BLENDMODE_MUL>(b);
    case BLENDMODE_INVSRC:
        return BlitGeneral<PF32, BLENDMODE_INVSRC>(b);
    case BLENDMODE_MUL_ALPHA:
        return BlitGeneral<PF32, BLENDMODE_MUL_ALPHA>(b);
    default:
        return;
    }
}

} // namespace Vornel
