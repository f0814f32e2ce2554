// Per-pixel blit kernels onto 5-6-5 targets.
#include "softrender/VnBlitInternal.h"

namespace Vornel {

namespace {

typedef Rgb565Pixel PF16;

// Two 5-6-5 words per 32-bit operation, the first pixel in the low half.
// The halves are not fully independent: the carry (or borrow) out of the
// first pixel's red reaches the second pixel's blue, which is left out of
// the masked operands for that reason.
struct PairAdd {
    static uint32_t Single(uint32_t s, uint32_t d) { return PackedAddNoOr<PF16>(s, d); }
    static uint32_t Pair(uint32_t s, uint32_t d)
    {
        const uint64_t wide = (uint64_t)(s & 0xF7DEF7DFu) + (d & 0xF7DEF7DFu);
        const uint32_t sum = (uint32_t)wide;
        const uint32_t topCarry = (uint32_t)(wide >> 32);
        const uint32_t carry = sum & 0x08210820u;
        return sum | (carry - ((carry >> 5) | (topCarry << 27)));
    }
};

struct PairSubtract {
    static uint32_t Single(uint32_t s, uint32_t d) { return PackedSubtract<PF16>(s, d); }
    static uint32_t Pair(uint32_t s, uint32_t d)
    {
        const uint32_t guarded = d | 0x08210820u, taken = s & 0xF7DEF7DFu;
        const uint32_t diff = guarded - taken;
        const uint32_t keep = diff & 0x08210820u;
        const uint32_t topMask = guarded < taken ? 0 : 0xF8000000u;
        return diff & ((keep - (keep >> 5)) | topMask);
    }
};

// Mode 2 or 3 at p = 255: pairs of pixels, a pair with one keyed pixel
// takes its other pixel alone, and so does the last pixel of an odd row.
template <class Src, class Op, bool KEY> void PairWalk(const BlitSetup &b)
{
    const uint8_t *src = b.src;
    uint8_t *dst = b.dst;
    const uint8_t *const palette = b.palette;
    const uint32_t key = b.keyCompare;
    for (int row = b.height; row > 0; row--) {
        int x = 0;
        for (; x + 1 < b.width; x += 2, src += 2 * Src::BYTES, dst += 4) {
            const bool skip1 = KEY && Src::Key(src) == key;
            const bool skip2 = KEY && Src::Key(src + Src::BYTES) == key;
            const uint32_t s1 = Src::Colour(src, palette), s2 = Src::Colour(src + Src::BYTES, palette);
            const uint32_t d1 = LoadPixel<uint16_t>(dst), d2 = LoadPixel<uint16_t>(dst + 2);
            if (!skip1 && !skip2) {
                StorePixel<uint32_t>(dst, Op::Pair(s1 | s2 << 16, d1 | d2 << 16));
            } else if (!skip1) {
                StorePixel<uint16_t>(dst, (uint16_t)Op::Single(s1, d1));
            } else if (!skip2) {
                StorePixel<uint16_t>(dst + 2, (uint16_t)Op::Single(s2, d2));
            }
        }
        if (x < b.width) {
            if (!(KEY && Src::Key(src) == key))
                StorePixel<uint16_t>(dst, (uint16_t)Op::Single(Src::Colour(src, palette), LoadPixel<uint16_t>(dst)));
            src += Src::BYTES;
            dst += 2;
        }
        src += b.srcSkip;
        dst += b.dstSkip;
    }
}

template <class Op> void PairDraw(BlitSetup &b)
{
    b.keyCompare = BlitPatternKey(b, b.sourcePalette ? 1 : 2);
    if (b.sourcePalette)
        b.keyOn ? PairWalk<PaletteSource<PF16>, Op, true>(b) : PairWalk<PaletteSource<PF16>, Op, false>(b);
    else
        b.keyOn ? PairWalk<DirectSource<PF16>, Op, true>(b) : PairWalk<DirectSource<PF16>, Op, false>(b);
}

void Copy16(BlitSetup &b)
{
    if (!BlitIsPlain(b))
        return BlitGeneral<PF16, BLENDMODE_NONE>(b);
    b.keyCompare = BlitPatternKey(b, b.sourcePalette ? 1 : 2);
    BlitWalkPlain<PF16, true>(b, BlitRule<PF16, BLENDMODE_NONE, false, true>(b));
}

void Alpha16(BlitSetup &b)
{
    if (!BlitIsPlain(b))
        return BlitGeneral<PF16, BLENDMODE_ALPHA>(b);
    b.keyCompare = BlitPatternKey(b, b.sourcePalette ? 1 : 2);
    if (b.param == 128)
        BlitWalkPlain<PF16>(b, HalveRule<PF16>());
    else
        BlitWalkPlain<PF16>(b, LerpRule16(b));
}

} // namespace

void BlitPixels16(BlitSetup &b)
{
    const bool full = b.param == 255 && BlitIsPlain(b);
    switch (ResolveBlitMode(b)) {
    case BLENDMODE_NONE:
        return Copy16(b);
    case BLENDMODE_ALPHA:
        return Alpha16(b);
    case BLENDMODE_ADD:
        return full ? PairDraw<PairAdd>(b) : BlitGeneral<PF16, BLENDMODE_ADD>(b);
    case BLENDMODE_SUB:
        return full ? PairDraw<PairSubtract>(b) : BlitGeneral<PF16, BLENDMODE_SUB>(b);
    case BLENDMODE_MUL:
        return BlitGeneral<PF16, BLENDMODE_MUL>(b);
    case BLENDMODE_INVSRC:
        return BlitGeneral<PF16, BLENDMODE_INVSRC>(b);
    case BLENDMODE_MUL_ALPHA:
        return BlitGeneral<PF16, BLENDMODE_MUL_ALPHA>(b);
    default:
        return;
    }
}

} // namespace Vornel
