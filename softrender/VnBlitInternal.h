// Unscaled image blit: the per-call working record, the source readers, the
// per-mode pixel rules and the generic row walkers that the 16- and 32-bit
// families and the transparent-run path instantiate. Every choice that is
// fixed for a call is a template parameter, so inner loops test only the
// pixel's own key or alpha.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "softrender/VnRasterInternal.h"

namespace Vornel {

// Working values computed once by RasterBlitImage and read by every kernel.
struct BlitSetup {
    int width, height;   // clipped size; height is the row counter
    int clipX, clipY;    // first drawn source pixel
    const uint8_t *src;
    ptrdiff_t srcSkip;   // bytes added after each row
    uint8_t *dst;
    ptrdiff_t dstSkip;
    const uint8_t *blend; // null without a blend image
    ptrdiff_t blendSkip;
    uint32_t colourKey;  // as the source body stores it
    uint32_t keyPattern; // the key repeated over 32 bits
    const uint8_t *palette;
    const uint8_t *runCodes;
    const int32_t *productRow; // ProductTable255 row p
    const int32_t *signedRow;  // SignedProductTable255 row p at difference 0
    const int32_t *brightRow[3]; // ProductTable255 rows of bright red, green, blue
    const uint8_t (*lerpPlane)[64]; // Lerp6Table plane p >> 2
    bool runPath;
    // Draw state and source facts, read once.
    int mode, param;
    bool keyOn, hasBlend, brightWhite, sourcePalette, sourceAlpha, mmx;
    // What a one-pixel key test compares with: the whole key, or the low
    // bits of the key pattern in the loops that work on pixel groups.
    uint32_t keyCompare;
};

// Palette of the source, copied at the start of every palette draw.
extern uint8_t BlitPaletteScratch[1024];

void BlitPixels16(BlitSetup &b);
void BlitPixels32(BlitSetup &b);
void BlitRuns16(const BlitSetup &b);
void BlitRuns32(const BlitSetup &b);

// The mode a kernel really draws after the parameter shortcuts, or -1 for
// nothing. Mode 3 at p = 0 still subtracts from a palette source. The
// scaled blit shares the rule, so any record with these fields serves.
template <class Setup> inline int ResolveBlitMode(const Setup &b)
{
    const int p = b.param;
    switch ((uint32_t)b.mode) {
    case BLENDMODE_NONE:
    case BLENDMODE_MUL:
    case BLENDMODE_INVSRC:
    case BLENDMODE_MUL_ALPHA:
        return b.mode;
    case BLENDMODE_ALPHA:
        return p == 255 ? BLENDMODE_NONE : p == 0 ? -1 : BLENDMODE_ALPHA;
    case BLENDMODE_ADD:
        return p == 0 ? -1 : BLENDMODE_ADD;
    case BLENDMODE_SUB:
        return p == 0 && !b.sourcePalette ? -1 : BLENDMODE_SUB;
    default:
        return -1;
    }
}

// Blend mode, parameter and the table rows of p and of the bright colour,
// read from the draw state into a per-call record (either blit's).
template <class Setup> inline void TakeBlendRows(Setup &b)
{
    const DrawSettings &ds = g_DrawSettings;
    const int p = ds.BlendParam;
    const uint32_t bright = ds.BrightColor;
    b.mode = ds.BlendMode;
    b.param = p;
    b.productRow = ProductRow(p);
    b.signedRow = SignedProductRow(p);
    b.brightRow[0] = ProductRow((int)((bright >> 16) & 0xFF));
    b.brightRow[1] = ProductRow((int)((bright >> 8) & 0xFF));
    b.brightRow[2] = ProductRow((int)(bright & 0xFF));
    b.brightWhite = (bright & 0xFFFFFF) == 0xFFFFFF;
}

// ---- Channel layout -------------------------------------------------------------

// Channels indexed 0 red, 1 green, 2 blue.
template <class TF> struct BlitChannels {
    static constexpr int SHIFT[3] = {TF::R_SHIFT, TF::G_SHIFT, TF::B_SHIFT};
    static constexpr int MAX[3] = {TF::R_MAX, TF::G_MAX, TF::B_MAX};
    static constexpr int WIDTH[3] = {TF::R_MUL_SHIFT, TF::G_MUL_SHIFT, TF::B_MUL_SHIFT};
    static int Get(uint32_t v, int c) { return (int)((v >> SHIFT[c]) & (uint32_t)MAX[c]); }
};

template <class TF> constexpr bool IsWord16() { return TF::BYTES == 2; }

// ---- Source readers ---------------------------------------------------------------

template <class TF> struct PaletteSource {
    enum { BYTES = 1, HAS_ALPHA = 0, COPIES_ROWS = 0 };
    static uint32_t Key(const uint8_t *at) { return *at; }
    static uint32_t Colour(const uint8_t *at, const uint8_t *palette)
    {
        return LoadPixel<typename TF::Word>(palette + (size_t)*at * TF::BYTES);
    }
};

template <class TF> struct DirectSource {
    enum { BYTES = TF::BYTES, HAS_ALPHA = 0, COPIES_ROWS = 1 };
    static uint32_t Key(const uint8_t *at) { return LoadPixel<typename TF::Word>(at); }
    static uint32_t Colour(const uint8_t *at, const uint8_t *) { return LoadPixel<typename TF::Word>(at); }
};

// 16-bit: colour word, alpha byte, spare byte. 32-bit: B, G, R, A; the
// colour keeps its alpha byte because the whole-pixel copy writes it.
template <class TF> struct AlphaSource {
    enum { BYTES = 4, HAS_ALPHA = 1, COPIES_ROWS = !IsWord16<TF>() };
    enum { ALPHA_BYTE = IsWord16<TF>() ? 2 : 3 };
    static uint32_t Colour(const uint8_t *at, const uint8_t *) { return LoadPixel<typename TF::Word>(at); }
    static int Alpha(const uint8_t *at) { return at[ALPHA_BYTE]; }
};

// ---- Pixel rules ------------------------------------------------------------------

struct BlitRuleTraits {
    static const bool SKIPS_ALPHA_ZERO = true; // key on: alpha 0 is left out
    static const bool KEYOFF_OPAQUE = false;   // key off: alpha ignored
    static const bool WHOLE_COPY = false;      // the target becomes the source pixel
};

// The general forms of one mode for a fixed blend-image and bright choice.
// Opaque is the form of a keyless source (and of alpha 255), Alpha the form
// weighted by the source alpha.
template <class TF, int MODE, bool BLEND, bool WHITE> struct BlitRule : BlitRuleTraits {
    static const bool SKIPS_ALPHA_ZERO = MODE != BLENDMODE_MUL && MODE != BLENDMODE_MUL_ALPHA;
    static const bool KEYOFF_OPAQUE = MODE == BLENDMODE_NONE && !BLEND && WHITE;
    static const bool WHOLE_COPY = KEYOFF_OPAQUE;
    typedef BlitChannels<TF> Ch;

    int p;
    const int32_t *productRow, *signedRow;
    const int32_t *brightRow[3];

    // From the table rows of a per-call record (the unscaled or scaled blit's).
    template <class Setup>
    explicit BlitRule(const Setup &b)
        : p(b.param), productRow(b.productRow), signedRow(b.signedRow),
          brightRow{b.brightRow[0], b.brightRow[1], b.brightRow[2]}
    {
    }

    uint32_t Opaque(uint32_t s, uint32_t d, int t) const { return Form<false>(s, d, 255, t); }
    uint32_t Alpha(uint32_t s, uint32_t d, int a, int t) const { return Form<true>(s, d, a, t); }

private:
    int Bright(int c, int v) const { return WHITE ? v : brightRow[c][v]; }

    // Source channel after the inversion of mode 10 and the bright colour.
    int Source(uint32_t s, int c) const
    {
        int v = Ch::Get(s, c);
        if (MODE == BLENDMODE_INVSRC)
            v = Ch::MAX[c] - v;
        return Bright(c, v);
    }

    // d + floor((x - d) * weight * p^withP / 2^shift) over the factors
    // present; three factors and a difference need 64 bits.
    template <bool ALPHA, bool WITH_P> static int Weighted(int x, int d, int a, int t, int p)
    {
        typedef typename std::conditional<BLEND && ALPHA && WITH_P, int64_t, int32_t>::type Wide;
        Wide w = (Wide)(x - d);
        if (BLEND)
            w *= t;
        if (ALPHA)
            w *= a;
        if (WITH_P)
            w *= p;
        return d + (int)(w >> (8 * (BLEND + ALPHA + WITH_P)));
    }

    // Mode 1 and its relatives: the keyless form goes through the format's
    // own rounding (signed table on 16 bits, floor shift on 32).
    template <bool ALPHA> int AlphaBlend(int x, int d, int a, int t) const
    {
        if (!BLEND && !ALPHA)
            return TF::Lerp(x, d, p, signedRow);
        return Weighted<ALPHA, true>(x, d, a, t, p);
    }

    // Modes 2 and 3: the source term before the packed add or subtract.
    template <bool ALPHA> int SourceTerm(uint32_t s, int c, int a, int t) const
    {
        if (!BLEND && !ALPHA)
            return productRow[Source(s, c)];
        if (IsWord16<TF>()) {
            // 16 bits: alpha goes before bright, and p is a table step last.
            if (!BLEND)
                return productRow[Bright(c, (Ch::Get(s, c) * a) >> 8)];
            if (!ALPHA)
                return productRow[(Source(s, c) * t) >> 8];
            return productRow[(Source(s, c) * a * t) >> 16];
        }
        uint32_t w = (uint32_t)Source(s, c) * (uint32_t)p;
        if (BLEND)
            w *= (uint32_t)t;
        if (ALPHA)
            w *= (uint32_t)a;
        return (int)(w >> (8 * (1 + BLEND + ALPHA)));
    }

    // Mode 4: the product never goes negative and fits 32 unsigned bits.
    template <bool ALPHA> static int Multiply(int x, int d, int c, int a, int t)
    {
        if (!BLEND && !ALPHA)
            return (x * d) >> Ch::WIDTH[c];
        uint32_t w = (uint32_t)x * (uint32_t)d;
        if (BLEND)
            w *= (uint32_t)t;
        if (ALPHA)
            w *= (uint32_t)a;
        return (int)(w >> (Ch::WIDTH[c] + 8 * (BLEND + ALPHA)));
    }

    template <bool ALPHA> int Channel(uint32_t s, int d, int c, int a, int t) const
    {
        const int x = Source(s, c);
        switch (MODE) {
        case BLENDMODE_NONE:
            if (!BLEND && !ALPHA)
                return x;
            return Weighted<ALPHA, false>(x, d, a, t, 0);
        case BLENDMODE_MUL:
            return Multiply<ALPHA>(x, d, c, a, t);
        case BLENDMODE_MUL_ALPHA:
            if (IsWord16<TF>() && ALPHA && !BLEND && WHITE && c == 1) {
                // Green keeps five more bits of its product here.
                const int fine = ((32 * x) * (32 * d)) >> 11;
                return d + (((fine - 32 * d) * a * p) >> 21);
            }
            return AlphaBlend<ALPHA>((x * d) >> Ch::WIDTH[c], d, a, t);
        default: // modes 1 and 10
            return AlphaBlend<ALPHA>(x, d, a, t);
        }
    }

    template <bool ALPHA> uint32_t Form(uint32_t s, uint32_t d, int a, int t) const
    {
        if (MODE == BLENDMODE_NONE && !BLEND && !ALPHA && WHITE)
            return s;
        uint32_t out = 0;
        for (int c = 0; c < 3; c++) {
            const int v = (MODE == BLENDMODE_ADD || MODE == BLENDMODE_SUB)
                              ? SourceTerm<ALPHA>(s, c, a, t)
                              : Channel<ALPHA>(s, Ch::Get(d, c), c, a, t);
            out |= (uint32_t)v << Ch::SHIFT[c];
        }
        if (MODE == BLENDMODE_ADD)
            return PackedAdd<TF>(out, d);
        if (MODE == BLENDMODE_SUB)
            return PackedSubtract<TF>(out, d);
        return out | TF::Extra(d);
    }
};

// Mode 1 at p = 128 without blend image, bright or alpha: floor halves.
// On 32 bits the fourth byte becomes 0.
template <class TF> struct HalveRule : BlitRuleTraits {
    static const uint32_t MASK = IsWord16<TF>() ? 0x7BEF : 0x7F7F7F;
    uint32_t Opaque(uint32_t s, uint32_t d, int) const { return ((s >> 1) & MASK) + ((d >> 1) & MASK); }
};

// Mode 1 on 16 bits at other p: 6-bit lerp by p >> 2 on the raw channels.
struct LerpRule16 : BlitRuleTraits {
    const uint8_t (*plane)[64];
    explicit LerpRule16(const BlitSetup &b) : plane(b.lerpPlane) {}
    uint32_t Opaque(uint32_t s, uint32_t d, int) const
    {
        typedef Rgb565Pixel PF;
        return PackChannels<PF>(plane[ChannelR<PF>(s)][ChannelR<PF>(d)], plane[ChannelG<PF>(s)][ChannelG<PF>(d)],
                                plane[ChannelB<PF>(s)][ChannelB<PF>(d)]);
    }
};

template <class TF> struct AddNoOrRule : BlitRuleTraits {
    uint32_t Opaque(uint32_t s, uint32_t d, int) const { return PackedAddNoOr<TF>(s, d); }
};

// A source pixel's colour and blend weight (0 without a blend image), or
// false when the key leaves it out; sources with alpha are never keyed.
template <class Src, bool KEY, bool BLEND>
inline bool FetchSourcePixel(const uint8_t *s, const uint8_t *bl, const uint8_t *palette, uint32_t key,
                             uint32_t &colour, int &tone)
{
    if constexpr (!Src::HAS_ALPHA) {
        if (KEY && Src::Key(s) == key)
            return false;
    }
    tone = 0;
    if constexpr (BLEND)
        tone = BlendImageToneTable[*bl];
    colour = Src::Colour(s, palette);
    return true;
}

// ---- Row walkers ----------------------------------------------------------------

// One source pixel onto one target pixel; a left-out pixel is not written.
// The walkers hand in locals: target stores are byte stores, which the
// compiler must assume could change anything reached through a pointer.
// KEYOFF_OPAQUE: with the key off an alpha source is drawn as opaque (the
// blit's rule for its whole-value copy); the triangles weigh it instead.
template <class TF, class Src, class Rule, bool KEY, bool BLEND, bool KEYOFF_OPAQUE = Rule::KEYOFF_OPAQUE>
inline void BlitOnePixel(const Rule &rule, const uint8_t *palette, uint32_t key, const uint8_t *s, uint8_t *d,
                         const uint8_t *bl)
{
    typedef typename TF::Word Word;
    uint32_t sv;
    int t;
    if (!FetchSourcePixel<Src, KEY, BLEND>(s, bl, palette, key, sv, t))
        return;
    const uint32_t dv = LoadPixel<Word>(d);
    uint32_t out;
    if constexpr (!Src::HAS_ALPHA) {
        out = rule.Opaque(sv, dv, t);
    } else {
        const int a = Src::Alpha(s);
        if constexpr (KEY) {
            if (a == 255)
                out = rule.Opaque(sv, dv, t);
            else if (a == 0 && Rule::SKIPS_ALPHA_ZERO)
                return;
            else
                out = rule.Alpha(sv, dv, a, t);
        } else if constexpr (KEYOFF_OPAQUE) {
            out = rule.Opaque(sv, dv, t);
        } else {
            out = rule.Alpha(sv, dv, a, t);
        }
    }
    StorePixel<Word>(d, (Word)out);
}

// The per-pixel loop. GROUP > 1 first skips whole groups of GROUP source
// pixels (4 bytes) equal to the key pattern, then tests single pixels.
template <class TF, class Src, class Rule, bool KEY, bool BLEND, int GROUP>
void BlitWalk(const BlitSetup &b, const Rule &ruleArg)
{
    const Rule rule = ruleArg;
    const uint8_t *src = b.src;
    uint8_t *dst = b.dst;
    const uint8_t *bl = b.blend;
    const uint8_t *const palette = b.palette;
    const uint32_t key = b.keyCompare, pattern = b.keyPattern;
    const ptrdiff_t srcSkip = b.srcSkip, dstSkip = b.dstSkip, blendSkip = b.blendSkip;
    const int width = b.width;
    for (int row = b.height; row > 0; row--) {
        int x = 0;
        if constexpr (Rule::WHOLE_COPY && !KEY && !BLEND && (bool)Src::COPIES_ROWS && (int)Src::BYTES == TF::BYTES) {
            memcpy(dst, src, (size_t)width * TF::BYTES);
            x = width;
            src += (ptrdiff_t)width * Src::BYTES;
            dst += (ptrdiff_t)width * TF::BYTES;
        }
        if constexpr (GROUP > 1 && KEY) {
            static_assert(GROUP * Src::BYTES == 4, "a group fills one 32-bit word");
            for (; x + GROUP <= width; x += GROUP) {
                if (LoadPixel<uint32_t>(src) != pattern)
                    for (int g = 0; g < GROUP; g++) {
                        const uint8_t *gb = nullptr;
                        if constexpr (BLEND)
                            gb = bl + g;
                        BlitOnePixel<TF, Src, Rule, KEY, BLEND>(rule, palette, key, src + g * Src::BYTES,
                                                                 dst + g * TF::BYTES, gb);
                    }
                src += GROUP * Src::BYTES;
                dst += GROUP * TF::BYTES;
                if constexpr (BLEND)
                    bl += GROUP;
            }
        }
        for (; x < width; x++) {
            BlitOnePixel<TF, Src, Rule, KEY, BLEND>(rule, palette, key, src, dst, bl);
            src += Src::BYTES;
            dst += TF::BYTES;
            if constexpr (BLEND)
                bl++;
        }
        src += srcSkip;
        dst += dstSkip;
        if constexpr (BLEND)
            bl += blendSkip;
    }
}

template <class TF, class Src, bool BLEND, int GROUP = 1, class Rule>
void BlitWalkKeyed(const BlitSetup &b, const Rule &rule)
{
    if (b.keyOn)
        BlitWalk<TF, Src, Rule, true, BLEND, GROUP>(b, rule);
    else
        BlitWalk<TF, Src, Rule, false, BLEND, GROUP>(b, rule);
}

// A special loop's rule over a palette or keyless direct source. GROUPED
// skips whole key-pattern words: four indices, or two 16-bit words (32-bit
// pixels are compared one by one anyway).
template <class TF, bool GROUPED = false, class Rule> void BlitWalkPlain(const BlitSetup &b, const Rule &rule)
{
    if (b.sourcePalette)
        BlitWalkKeyed<TF, PaletteSource<TF>, false, GROUPED ? 4 : 1>(b, rule);
    else
        BlitWalkKeyed<TF, DirectSource<TF>, false, GROUPED ? 4 / TF::BYTES : 1>(b, rule);
}

// Calls body(blend, white) with std::bool_constant values for the record's
// blend-image and bright choice, so that each pair is its own instantiation.
template <class Setup, class Body> inline void WithBlendAndBright(const Setup &b, Body &&body)
{
    if (b.hasBlend) {
        if (b.brightWhite)
            body(std::true_type(), std::true_type());
        else
            body(std::true_type(), std::false_type());
    } else if (b.brightWhite) {
        body(std::false_type(), std::true_type());
    } else {
        body(std::false_type(), std::false_type());
    }
}

// Calls body(reader) with the source reader of the record's source family.
template <class TF, class Setup, class Body> inline void WithSourceReader(const Setup &b, Body &&body)
{
    if (b.sourcePalette)
        body(PaletteSource<TF>());
    else if (b.sourceAlpha)
        body(AlphaSource<TF>());
    else
        body(DirectSource<TF>());
}

// The general loops of one mode: source family, blend image, bright colour
// and key flag each chosen once.
template <class TF, int MODE, bool BLEND, bool WHITE> void BlitGeneralRule(const BlitSetup &b)
{
    const BlitRule<TF, MODE, BLEND, WHITE> rule(b);
    WithSourceReader<TF>(b, [&](auto reader) { BlitWalkKeyed<TF, decltype(reader), BLEND>(b, rule); });
}

template <class TF, int MODE> void BlitGeneral(BlitSetup &b)
{
    b.keyCompare = b.colourKey;
    WithBlendAndBright(b, [&](auto blend, auto white) {
        BlitGeneralRule<TF, MODE, decltype(blend)::value, decltype(white)::value>(b);
    });
}

// The special loops apply only without blend image, with white bright and
// to sources without alpha.
inline bool BlitIsPlain(const BlitSetup &b)
{
    return !b.hasBlend && b.brightWhite && (b.sourcePalette || !b.sourceAlpha);
}

// Low bits of the key pattern, as the group loops compare single pixels.
inline uint32_t BlitPatternKey(const BlitSetup &b, int sourceBytes)
{
    return sourceBytes == 1 ? (b.keyPattern & 0xFF) : sourceBytes == 2 ? (b.keyPattern & 0xFFFF) : b.keyPattern;
}

} // namespace Vornel
