// SSE2 loops of the unscaled blit onto 32-bit targets, four pixels per
// step, for direct sources without blend image and with white bright: the
// keyed copy, the constant blend, the halving, the p = 255 add and
// subtract (byte-saturating with the MMX flag, packed without it), the
// add and subtract of the scaled source at other p, modes 4, 10 and 11,
// and the per-pixel alpha of modes 0 to 3; and the run path of every
// mode (modes 4, 10 and 11 from sources without alpha).
// The MMX loops (halving, saturating add and subtract) are served here
// with their own results: the same byte operations on four pixels.
#include "softrender/VnBlitSimd.h"

namespace Vornel {

namespace {

using namespace Simd;

inline __m128i Spread(uint32_t v) { return _mm_set1_epi32((int)v); }

// ---- Whole-pixel operations ------------------------------------------------------

struct SaturatedAddOp {
    __m128i operator()(__m128i s, __m128i d) const { return _mm_adds_epu8(d, s); }
};

struct SaturatedSubtractOp {
    __m128i operator()(__m128i s, __m128i d) const { return _mm_subs_epu8(d, s); }
};

// Fourth byte 0, as HalveRule.
struct HalveOp {
    __m128i operator()(__m128i s, __m128i d) const
    {
        const __m128i m = Spread(0x7F7F7F);
        return _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(s, 1), m), _mm_and_si128(_mm_srli_epi32(d, 1), m));
    }
};

// PackedAddNoOr and PackedSubtract of Xrgb32Pixel in 32-bit lanes.
struct PackedAddNoOrOp {
    __m128i operator()(__m128i s, __m128i d) const
    {
        const __m128i pack = Spread(Xrgb32Pixel::PACK_MASK);
        const __m128i sum = _mm_add_epi32(_mm_and_si128(s, pack), _mm_and_si128(d, pack));
        const __m128i carry = _mm_and_si128(sum, Spread(Xrgb32Pixel::GUARD_BITS));
        return _mm_or_si128(sum, _mm_sub_epi32(carry, _mm_srli_epi32(carry, 8)));
    }
};

struct PackedSubtractOp {
    __m128i operator()(__m128i s, __m128i d) const
    {
        const __m128i guard = Spread(Xrgb32Pixel::GUARD_BITS);
        const __m128i diff = _mm_sub_epi32(_mm_or_si128(d, guard), _mm_and_si128(s, Spread(Xrgb32Pixel::PACK_MASK)));
        const __m128i keep = _mm_and_si128(diff, guard);
        return _mm_and_si128(diff, _mm_sub_epi32(keep, _mm_srli_epi32(keep, 8)));
    }
};

// PackedAdd of Xrgb32Pixel: the add above with the OR of the lowest bits.
struct PackedAddOp {
    __m128i operator()(__m128i s, __m128i d) const
    {
        return _mm_or_si128(PackedAddNoOrOp()(s, d), _mm_and_si128(_mm_or_si128(s, d), Spread(Xrgb32Pixel::LOW_BITS)));
    }
};

// Modes 2 and 3 below p = 255: every byte scaled to floor(c * p / 255)
// (byte 3 takes no part in the packed add or subtract), then Op.
template <class Op> struct ScaledSourceOp {
    __m128i p;
    Op op;
    explicit ScaledSourceOp(int param) : p(_mm_set1_epi16((short)param)), op() {}
    __m128i operator()(__m128i s, __m128i d) const
    {
        const __m128i z = _mm_setzero_si128();
        const __m128i scaled = _mm_packus_epi16(DivideBy255(_mm_mullo_epi16(_mm_unpacklo_epi8(s, z), p)),
                                                DivideBy255(_mm_mullo_epi16(_mm_unpackhi_epi8(s, z), p)));
        return op(scaled, d);
    }
};

// Mode 1 general form: d + floor((s - d) * p / 256) per channel, byte 3 kept.
struct ConstantBlendOp {
    __m128i w; // 2p in the channel lanes, 0 in the fourth byte's
    explicit ConstantBlendOp(int p)
        : w(_mm_set_epi16(0, (short)(2 * p), (short)(2 * p), (short)(2 * p), 0, (short)(2 * p), (short)(2 * p),
                          (short)(2 * p)))
    {
    }
    __m128i operator()(__m128i s, __m128i d) const
    {
        const __m128i z = _mm_setzero_si128();
        return _mm_packus_epi16(LerpByte(_mm_unpacklo_epi8(s, z), _mm_unpacklo_epi8(d, z), w),
                                LerpByte(_mm_unpackhi_epi8(s, z), _mm_unpackhi_epi8(d, z), w));
    }
};

// Mode 4: (s * d) >> 8 per channel, byte 3 kept.
struct MultiplyBytesOp {
    __m128i operator()(__m128i s, __m128i d) const
    {
        const __m128i z = _mm_setzero_si128();
        const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s, z), _mm_unpacklo_epi8(d, z)), 8);
        const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s, z), _mm_unpackhi_epi8(d, z)), 8);
        return Select(Spread(0xFF000000u), d, _mm_packus_epi16(lo, hi));
    }
};

// Modes 10 and 11: the constant blend toward the inverted colour, or
// toward the product; the blend keeps byte 3.
template <bool PRODUCT> struct BlendTowardOp {
    ConstantBlendOp blend;
    explicit BlendTowardOp(int p) : blend(p) {}
    __m128i operator()(__m128i s, __m128i d) const
    {
        return blend(PRODUCT ? MultiplyBytesOp()(s, d) : _mm_xor_si128(s, Spread(0x00FFFFFF)), d);
    }
};

// Four source pixels through a whole-pixel operation. With KEY, pixels
// equal to the key keep the target (rewritten with its own value), and a
// group of four keyed pixels is not touched.
template <class Op, bool KEY> struct PlainGroup {
    enum { GROUP = 4, SRC_BYTES = 4, DST_BYTES = 4 };
    Op op;
    __m128i key;
    void Step(const uint8_t *s, uint8_t *d) const
    {
        const __m128i sv = Load(s);
        if (!KEY)
            return Store(d, op(sv, Load(d)));
        const __m128i keyed = _mm_cmpeq_epi32(sv, key);
        if (_mm_movemask_epi8(keyed) == 0xFFFF)
            return;
        const __m128i dv = Load(d);
        Store(d, Select(keyed, dv, op(sv, dv)));
    }
};

template <class Op> void DrawPlain(const BlitSetup &b, Op op)
{
    const __m128i key = Spread(b.colourKey);
    if (b.keyOn)
        Rows(b, PlainGroup<Op, true>{op, key});
    else
        Rows(b, PlainGroup<Op, false>{op, key});
}

// ---- Per-pixel alpha --------------------------------------------------------------

// Mode 0 (WITH_P false): d + floor((s - d) * A / 256); mode 1: d + floor((s
// - d) * A * p / 65536); byte 3 kept. The opaque form of mode 0 is the whole
// source pixel, of mode 1 the constant blend. Alpha 0 leaves the pixel in
// every form, so such a group is not touched. The keyed form takes eight
// pixels per step (sprites are mostly wide opaque and transparent areas),
// the alpha form, which draws the short partial runs, four. The alphas of
// a step go into one register of 16-bit lanes: one test each for the
// whole-group shortcuts and one weight computation, spread to each pixel's
// pair of lanes by an unpack. The channels go as two halves of 16-bit
// lanes, blue and red in one, green and byte 3 in the other, so a pixel's
// pair of lanes serves both.
template <bool WITH_P, AlphaForm FORM> struct AlphaGroup {
    static_assert(FORM != OPAQUE_FORM, "opaque runs are copied or blended whole");
    static const bool WIDE = FORM == KEYED;
    enum { GROUP = WIDE ? 8 : 4, SRC_BYTES = 4, DST_BYTES = 4 };
    __m128i p, p8;  // p and p << 8
    __m128i fourth; // what the green-and-byte-3 lanes keep of the weight

    explicit AlphaGroup(int param) : p(_mm_set1_epi16((short)param)), p8(_mm_set1_epi16((short)(param << 8)))
    {
        // Mode 0 keyed: the doubled weight 512 (alpha 255) copies byte 3 too.
        const uint32_t keep = !WITH_P && FORM == KEYED ? 0xFE00u : 0;
        fourth = Spread(keep << 16 | 0xFFFF);
    }

    // LerpByte's doubled weight in mode 0 (alpha 255 keyed as 256), A * p
    // for ScaleHigh in mode 1 (alpha 255 keyed as the constant blend's p << 8).
    __m128i Weights(__m128i alpha, __m128i full) const
    {
        if (!WITH_P) {
            const __m128i w = FORM == KEYED ? _mm_sub_epi16(alpha, full) : alpha;
            return _mm_add_epi16(w, w);
        }
        const __m128i q = _mm_mullo_epi16(alpha, p);
        return FORM == KEYED ? Select(full, p8, q) : q;
    }

    // How far the blend moves each channel from d.
    static __m128i Move(__m128i s, __m128i d, __m128i w)
    {
        return WITH_P ? ScaleHigh(_mm_sub_epi16(s, d), w) : LerpMove(s, d, w);
    }

    void Step(const uint8_t *s, uint8_t *d) const
    {
        // A four-pixel step sees its alphas twice.
        const __m128i s0 = Load(s), s1 = WIDE ? Load(s + 16) : s0;
        const __m128i alpha = _mm_packs_epi32(_mm_srli_epi32(s0, 24), _mm_srli_epi32(s1, 24));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(alpha, _mm_setzero_si128())) == 0xFFFF)
            return;
        const __m128i full = _mm_cmpeq_epi16(alpha, _mm_set1_epi16(255));
        if (!WITH_P && FORM == KEYED && _mm_movemask_epi8(full) == 0xFFFF) {
            Store(d, s0);
            return Store(d + 16, s1);
        }
        const __m128i w = Weights(alpha, full);
        Four(s0, d, _mm_unpacklo_epi16(w, w));
        if (WIDE)
            Four(s1, d + 16, _mm_unpackhi_epi16(w, w));
    }

    void Four(__m128i sv, uint8_t *d, __m128i w) const
    {
        const __m128i dv = Load(d), low = Spread(0x00FF00FF);
        const __m128i blueRed = Move(_mm_and_si128(sv, low), _mm_and_si128(dv, low), w);
        const __m128i greenFourth = Move(_mm_srli_epi16(sv, 8), _mm_srli_epi16(dv, 8), _mm_and_si128(w, fourth));
        // Every result lies between d and s, so it stays in its byte: the
        // moves of a lane's two bytes add to the target with no carry
        // between them.
        Store(d, _mm_add_epi16(dv, _mm_add_epi16(blueRed, _mm_slli_epi16(greenFourth, 8))));
    }
};

// Modes 2 and 3 from a source with alpha: the amount floor(c * A * p /
// 65536) per channel, or floor(c * p / 255) for alpha 255 in the keyed
// form, then the packed operation; byte 3 of the amount takes no part.
template <class Op, bool KEYED_FORM> struct AlphaAmountGroup {
    enum { GROUP = 4, SRC_BYTES = 4, DST_BYTES = 4 };
    __m128i p;
    Op op;
    explicit AlphaAmountGroup(int param) : p(_mm_set1_epi16((short)param)), op() {}

    // Two pixels in 16-bit lanes; c * A fits an unsigned lane.
    __m128i Amount(__m128i s) const
    {
        const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
        const __m128i amount = _mm_mulhi_epu16(_mm_mullo_epi16(s, a), p);
        if (!KEYED_FORM)
            return amount;
        return Select(_mm_cmpeq_epi16(a, _mm_set1_epi16(255)), DivideBy255(_mm_mullo_epi16(s, p)), amount);
    }

    void Step(const uint8_t *s, uint8_t *d) const
    {
        const __m128i sv = Load(s), z = _mm_setzero_si128();
        const __m128i none = _mm_cmpeq_epi32(_mm_srli_epi32(sv, 24), z);
        if (KEYED_FORM && _mm_movemask_epi8(none) == 0xFFFF)
            return;
        const __m128i dv = Load(d);
        const __m128i r = op(_mm_packus_epi16(Amount(_mm_unpacklo_epi8(sv, z)), Amount(_mm_unpackhi_epi8(sv, z))), dv);
        Store(d, KEYED_FORM ? Select(none, dv, r) : r);
    }
};

struct Loops32 {
    template <bool WITH_P, AlphaForm FORM> using Alpha = AlphaGroup<WITH_P, FORM>;
    enum { BYTES = 4 };
    static const bool ROWS_COPIED = true;
    static void KeyedCopy(const BlitSetup &b) { DrawPlain(b, TakeSourceOp()); }
    static void Halve(const BlitSetup &b) { DrawPlain(b, HalveOp()); }
    static void Blend(const BlitSetup &b) { DrawPlain(b, ConstantBlendOp(b.param)); }
    static void AddOrSubtract(const BlitSetup &b, bool add)
    {
        if (add)
            b.mmx ? DrawPlain(b, SaturatedAddOp()) : DrawPlain(b, PackedAddNoOrOp());
        else
            b.mmx ? DrawPlain(b, SaturatedSubtractOp()) : DrawPlain(b, PackedSubtractOp());
    }
    static void AlphaAddOrSubtract(const BlitSetup &b, bool add)
    {
        DrawAlphaAmounts<AlphaAmountGroup, PackedAddOp, PackedSubtractOp>(b, add);
    }
    static void MultiplyOrInvert(const BlitSetup &b, int mode)
    {
        if (mode == BLENDMODE_MUL)
            DrawPlain(b, MultiplyBytesOp());
        else if (mode == BLENDMODE_INVSRC)
            DrawPlain(b, BlendTowardOp<false>(b.param));
        else
            DrawPlain(b, BlendTowardOp<true>(b.param));
    }
    static void ScaledAddOrSubtract(const BlitSetup &b, bool add)
    {
        add ? DrawPlain(b, ScaledSourceOp<PackedAddOp>(b.param)) : DrawPlain(b, ScaledSourceOp<PackedSubtractOp>(b.param));
    }
};

// Opaque runs through a whole-pixel operation.
template <class Op> SpanRun<PlainGroup<Op, false>> OpaqueRuns(const Op &op)
{
    return SpanOf(PlainGroup<Op, false>{op, __m128i()});
}

// Modes 2 and 3 by runs: opaque runs add or subtract the scaled colour,
// partial runs the weighted amount.
template <class Op> bool AmountRuns(const BlitSetup &b)
{
    const auto opaque = OpaqueRuns(ScaledSourceOp<Op>(b.param));
    if (b.sourceAlpha)
        WalkRuns<4, 4>(b, opaque, SpanOf(AlphaAmountGroup<Op, false>(b.param)));
    else
        WalkRuns<4, 4>(b, opaque, opaque);
    return true;
}

} // namespace

bool BlitSimd32(BlitSetup &b) { return ChooseLoop<Loops32>(b); }

// Opaque runs of mode 0 are whole source pixels, so copied; partial runs
// take the alpha form. Runs of the other modes take the general forms,
// never the halving or the p = 255 loops.
bool BlitRunsSimd32(const BlitSetup &b)
{
    if (!SimdCovers(b))
        return false;
    const int mode = ResolveBlitMode(b);
    if (mode == BLENDMODE_NONE) {
        if (b.sourceAlpha)
            WalkRuns<4, 4>(b, CopyRun<4>(), SpanOf(AlphaGroup<false, ALPHA_FORM>(0)));
        else
            WalkRuns<4, 4>(b, CopyRun<4>(), CopyRun<4>());
        return true;
    }
    if (mode == BLENDMODE_ALPHA) {
        const auto opaque = OpaqueRuns(ConstantBlendOp(b.param));
        if (b.sourceAlpha)
            WalkRuns<4, 4>(b, opaque, SpanOf(AlphaGroup<true, ALPHA_FORM>(b.param)));
        else
            WalkRuns<4, 4>(b, opaque, opaque);
        return true;
    }
    if (mode == BLENDMODE_ADD)
        return AmountRuns<PackedAddOp>(b);
    if (mode == BLENDMODE_SUB)
        return AmountRuns<PackedSubtractOp>(b);
    // Modes 4, 10 and 11 have no alpha loops here.
    if (b.sourceAlpha)
        return false;
    if (mode == BLENDMODE_MUL)
        WalkRuns<4, 4>(b, OpaqueRuns(MultiplyBytesOp()), OpaqueRuns(MultiplyBytesOp()));
    else if (mode == BLENDMODE_INVSRC)
        WalkRuns<4, 4>(b, OpaqueRuns(BlendTowardOp<false>(b.param)), OpaqueRuns(BlendTowardOp<false>(b.param)));
    else if (mode == BLENDMODE_MUL_ALPHA)
        WalkRuns<4, 4>(b, OpaqueRuns(BlendTowardOp<true>(b.param)), OpaqueRuns(BlendTowardOp<true>(b.param)));
    else
        return false;
    return true;
}

} // namespace Vornel
