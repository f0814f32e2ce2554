// SSE2 loops of the unscaled blit onto 5-6-5 targets, eight pixels per
// step, for direct sources without blend image and with white bright: the
// keyed copy, the halving, the 6-bit lerp, the pair add and subtract, the
// add and subtract of the scaled source at other p, modes 4, 10 and 11,
// the per-pixel alpha of modes 0 to 3; and the run path of every mode
// (modes 4, 10 and 11 from sources without alpha).
#include "softrender/VnBlitSimd.h"

namespace Vornel {

namespace {

using namespace Simd;

inline __m128i Spread16(int v) { return _mm_set1_epi16((short)v); }
inline __m128i Spread32(uint32_t v) { return _mm_set1_epi32((int)v); }

// ---- Sources ------------------------------------------------------------------------

struct Direct16 {
    enum { BYTES = 2 };
    static __m128i Colour(const uint8_t *s) { return Load(s); }
};

// Four bytes per pixel: the colour word, the alpha, a spare byte.
struct Alpha16 {
    enum { BYTES = 4 };
    // Low words sign-extended, so the signed pack keeps their bits.
    static __m128i Colour(const uint8_t *s)
    {
        return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(Load(s), 16), 16),
                               _mm_srai_epi32(_mm_slli_epi32(Load(s + 16), 16), 16));
    }
    static __m128i Alpha(const uint8_t *s)
    {
        return _mm_packs_epi32(_mm_srli_epi32(_mm_slli_epi32(Load(s), 8), 24),
                               _mm_srli_epi32(_mm_slli_epi32(Load(s + 16), 8), 24));
    }
};

// ---- Channels ---------------------------------------------------------------------

struct Channels {
    __m128i r, g, b;
    explicit Channels(__m128i v)
        : r(_mm_srli_epi16(v, 11)), g(_mm_and_si128(_mm_srli_epi16(v, 5), Spread16(63))),
          b(_mm_and_si128(v, Spread16(31)))
    {
    }
    Channels(__m128i r_, __m128i g_, __m128i b_) : r(r_), g(g_), b(b_) {}
    __m128i Pack() const { return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 11), _mm_slli_epi16(g, 5)), b); }
};

template <class F> inline __m128i PerChannel(__m128i s, __m128i d, F f)
{
    const Channels cs(s), cd(d);
    return Channels(f(cs.r, cd.r), f(cs.g, cd.g), f(cs.b, cd.b)).Pack();
}

// ---- Whole-word operations ---------------------------------------------------------

struct HalveOp {
    __m128i operator()(__m128i s, __m128i d) const
    {
        const __m128i m = Spread16(0x7BEF);
        return _mm_add_epi16(_mm_and_si128(_mm_srli_epi16(s, 1), m), _mm_and_si128(_mm_srli_epi16(d, 1), m));
    }
};

// Lerp6Table[i][s][d] = floor((i * s + (63 - i) * d) / 63), i = p >> 2.
struct Lerp6Op {
    __m128i i, rest;
    explicit Lerp6Op(int p) : i(Spread16(p >> 2)), rest(Spread16(63 - (p >> 2))) {}
    __m128i operator()(__m128i s, __m128i d) const
    {
        return PerChannel(s, d, [this](__m128i x, __m128i y) {
            return DivideBy63(_mm_add_epi16(_mm_mullo_epi16(x, i), _mm_mullo_epi16(y, rest)));
        });
    }
};

// Mode 1 general form: d + SignedProductTable255[p][s - d] = d + trunc(p * (s - d) / 255).
struct SignedLerpOp {
    __m128i p;
    explicit SignedLerpOp(int param) : p(Spread16(param)) {}
    __m128i operator()(__m128i s, __m128i d) const
    {
        return PerChannel(s, d, [this](__m128i x, __m128i y) {
            return _mm_add_epi16(y, TruncDivideBy255(_mm_mullo_epi16(_mm_sub_epi16(x, y), p)));
        });
    }
};

// The pair add and subtract of PairAdd and PairSubtract on four pairs in
// 32-bit lanes, first pixel low. Carry and borrow out of bit 31 are
// worked out from the halved operands and an unsigned compare.
const uint32_t PAIR_MASK = 0xF7DEF7DFu, PAIR_GUARDS = 0x08210820u;

inline __m128i PairAdd4(__m128i p, __m128i q)
{
    const __m128i a = _mm_and_si128(p, Spread32(PAIR_MASK)), c = _mm_and_si128(q, Spread32(PAIR_MASK));
    const __m128i sum = _mm_add_epi32(a, c);
    const __m128i half = _mm_add_epi32(_mm_add_epi32(_mm_srli_epi32(a, 1), _mm_srli_epi32(c, 1)),
                                       _mm_and_si128(_mm_and_si128(a, c), Spread32(1)));
    const __m128i top = _mm_slli_epi32(_mm_srli_epi32(half, 31), 27);
    const __m128i carry = _mm_and_si128(sum, Spread32(PAIR_GUARDS));
    return _mm_or_si128(sum, _mm_sub_epi32(carry, _mm_or_si128(_mm_srli_epi32(carry, 5), top)));
}

inline __m128i PairSubtract4(__m128i p, __m128i q)
{
    const __m128i guarded = _mm_or_si128(q, Spread32(PAIR_GUARDS)), taken = _mm_and_si128(p, Spread32(PAIR_MASK));
    const __m128i diff = _mm_sub_epi32(guarded, taken);
    const __m128i keep = _mm_and_si128(diff, Spread32(PAIR_GUARDS));
    const __m128i flip = Spread32(0x80000000u);
    const __m128i borrow = _mm_cmpgt_epi32(_mm_xor_si128(taken, flip), _mm_xor_si128(guarded, flip));
    const __m128i top = _mm_andnot_si128(borrow, Spread32(0xF8000000u));
    return _mm_and_si128(diff, _mm_or_si128(_mm_sub_epi32(keep, _mm_srli_epi32(keep, 5)), top));
}

// Mode 4: (s * d) >> 5, >> 6 and >> 5 on the channels.
struct Multiply16Op {
    __m128i operator()(__m128i s, __m128i d) const
    {
        const Channels cs(s), cd(d);
        return Channels(_mm_srli_epi16(_mm_mullo_epi16(cs.r, cd.r), 5), _mm_srli_epi16(_mm_mullo_epi16(cs.g, cd.g), 6),
                        _mm_srli_epi16(_mm_mullo_epi16(cs.b, cd.b), 5))
            .Pack();
    }
};

// Modes 10 and 11: the signed-table lerp toward the inverted colour, or
// toward the product.
template <bool PRODUCT> struct LerpToward16Op {
    SignedLerpOp lerp;
    explicit LerpToward16Op(int p) : lerp(p) {}
    __m128i operator()(__m128i s, __m128i d) const
    {
        return lerp(PRODUCT ? Multiply16Op()(s, d) : _mm_xor_si128(s, Spread16(0xFFFF)), d);
    }
};

// PackedAdd and PackedSubtract of Rgb565Pixel on eight words. The bit
// above the word is worked out on its own: the red carry is a sum of the
// halved red channels of 16 or more, the red guard survives when the
// guarded target is not below the source.
struct PackedAdd16Op {
    __m128i operator()(__m128i s, __m128i d) const
    {
        const __m128i sum = _mm_add_epi16(_mm_and_si128(s, Spread16(0xF7DF)), _mm_and_si128(d, Spread16(0xF7DF)));
        const __m128i low = _mm_and_si128(sum, Spread16(0x0820));
        const __m128i red = _mm_cmpgt_epi16(_mm_add_epi16(_mm_srli_epi16(s, 12), _mm_srli_epi16(d, 12)), Spread16(15));
        const __m128i mask = _mm_sub_epi16(_mm_sub_epi16(low, _mm_srli_epi16(low, 5)), _mm_and_si128(red, Spread16(0x0800)));
        return _mm_or_si128(_mm_or_si128(sum, mask), _mm_and_si128(_mm_or_si128(s, d), Spread16(0x0820)));
    }
};

struct PackedSubtract16Op {
    __m128i operator()(__m128i s, __m128i d) const
    {
        const __m128i guarded = _mm_or_si128(d, Spread16(0x0820)), taken = _mm_and_si128(s, Spread16(0xF7DF));
        const __m128i diff = _mm_sub_epi16(guarded, taken);
        const __m128i keep = _mm_and_si128(diff, Spread16(0x0820));
        const __m128i red = _mm_cmpeq_epi16(_mm_subs_epu16(taken, guarded), _mm_setzero_si128());
        const __m128i mask = _mm_sub_epi16(_mm_sub_epi16(keep, _mm_srli_epi16(keep, 5)), _mm_and_si128(red, Spread16(0x0800)));
        return _mm_and_si128(diff, mask);
    }
};

// Modes 2 and 3 below p = 255: each channel scaled to floor(c * p / 255), then Op.
template <class Op> struct ScaledSourceOp {
    __m128i p;
    Op op;
    explicit ScaledSourceOp(int param) : p(Spread16(param)), op() {}
    __m128i operator()(__m128i s, __m128i d) const
    {
        const Channels c(s);
        const Channels scaled(DivideBy255(_mm_mullo_epi16(c.r, p)), DivideBy255(_mm_mullo_epi16(c.g, p)),
                              DivideBy255(_mm_mullo_epi16(c.b, p)));
        return op(scaled.Pack(), d);
    }
};

// ---- Direct-source groups ----------------------------------------------------------

// Eight words through a whole-word operation; with KEY, words equal to the
// key keep the target. PAIRS adds the copy loop's test of word pairs
// (from the row's first pixel) against the whole key pattern.
template <class Op, bool KEY, bool PAIRS = false> struct PlainGroup {
    enum { GROUP = 8, SRC_BYTES = 2, DST_BYTES = 2 };
    Op op;
    __m128i key, pattern;
    void Step(const uint8_t *s, uint8_t *d) const
    {
        const __m128i sv = Load(s);
        if (!KEY)
            return Store(d, op(sv, Load(d)));
        __m128i keyed = _mm_cmpeq_epi16(sv, key);
        if (PAIRS)
            keyed = _mm_or_si128(keyed, _mm_cmpeq_epi32(sv, pattern));
        if (_mm_movemask_epi8(keyed) == 0xFFFF)
            return;
        const __m128i dv = Load(d);
        Store(d, Select(keyed, dv, op(sv, dv)));
    }
};

template <bool PAIRS = false, class Op> void DrawPlain(const BlitSetup &b, Op op)
{
    const __m128i key = Spread16((int)BlitPatternKey(b, 2)), pattern = Spread32(b.keyPattern);
    if (b.keyOn)
        Rows(b, PlainGroup<Op, true, PAIRS>{op, key, pattern});
    else
        Rows(b, PlainGroup<Op, false, PAIRS>{op, key, pattern});
}

// The general kernels' key test: the whole key against the zero-extended
// word, so a key above 16 bits leaves every pixel in.
template <class Op> void DrawGeneralKeyed(const BlitSetup &b, Op op)
{
    const __m128i key = Spread16((int)(b.colourKey & 0xFFFF));
    if (b.keyOn && b.colourKey <= 0xFFFF)
        Rows(b, PlainGroup<Op, true>{op, key, key});
    else
        Rows(b, PlainGroup<Op, false>{op, key, key});
}

// Pairs from the row's first pixel. A keyed first pixel leaves the second
// to the single-pixel form, which is the low half of the pair operation
// applied to the second pixel alone.
template <bool ADD, bool KEY> struct PairGroup {
    enum { GROUP = 8, SRC_BYTES = 2, DST_BYTES = 2 };
    __m128i key;
    static __m128i Apply(__m128i p, __m128i q) { return ADD ? PairAdd4(p, q) : PairSubtract4(p, q); }
    void Step(const uint8_t *s, uint8_t *d) const
    {
        const __m128i sv = Load(s);
        if (!KEY)
            return Store(d, Apply(sv, Load(d)));
        const __m128i keyed = _mm_cmpeq_epi16(sv, key);
        if (_mm_movemask_epi8(keyed) == 0xFFFF)
            return;
        const __m128i dv = Load(d);
        const __m128i pair = Apply(sv, dv);
        const __m128i second = _mm_slli_epi32(Apply(_mm_srli_epi32(sv, 16), _mm_srli_epi32(dv, 16)), 16);
        const __m128i firstKeyed = _mm_slli_epi32(keyed, 16); // in the second pixel's half
        const __m128i r = Select(firstKeyed, second, pair);
        Store(d, Select(keyed, dv, r));
    }
};

template <bool ADD> void DrawPairs(const BlitSetup &b)
{
    const __m128i key = Spread16((int)BlitPatternKey(b, 2));
    if (b.keyOn)
        Rows(b, PairGroup<ADD, true>{key});
    else
        Rows(b, PairGroup<ADD, false>{key});
}

// ---- Per-pixel alpha -----------------------------------------------------------------

// Mode 0 (WITH_P false): d + floor((s - d) * A / 256), the opaque form the
// colour word; mode 1: d + floor((s - d) * A * p / 65536), the opaque form
// the signed-table lerp. KEYED: alpha 0 left out, 255 opaque.
template <bool WITH_P, AlphaForm FORM> struct AlphaGroup {
    enum { GROUP = 8, SRC_BYTES = 4, DST_BYTES = 2 };
    __m128i p;
    SignedLerpOp opaque;
    explicit AlphaGroup(int param) : p(Spread16(param)), opaque(param) {}

    void Step(const uint8_t *s, uint8_t *d) const
    {
        const __m128i sv = Alpha16::Colour(s);
        if (FORM == OPAQUE_FORM)
            return Store(d, WITH_P ? opaque(sv, Load(d)) : sv);
        const __m128i a = Alpha16::Alpha(s);
        const __m128i full = _mm_cmpeq_epi16(a, Spread16(255));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(a, _mm_setzero_si128())) == 0xFFFF)
            return;
        if (!WITH_P && FORM == KEYED && _mm_movemask_epi8(full) == 0xFFFF)
            return Store(d, sv);
        const __m128i dv = Load(d);
        __m128i r;
        if (!WITH_P) {
            __m128i w = FORM == KEYED ? _mm_sub_epi16(a, full) : a; // 255 -> 256: the source
            w = _mm_add_epi16(w, w);                                  // LerpByte takes 2 * w
            r = PerChannel(sv, dv, [w](__m128i x, __m128i y) { return LerpByte(x, y, w); });
        } else {
            const __m128i q = _mm_mullo_epi16(a, p);
            r = PerChannel(sv, dv, [q](__m128i x, __m128i y) { return _mm_add_epi16(y, ScaleHigh(_mm_sub_epi16(x, y), q)); });
            if (FORM == KEYED)
                r = Select(full, opaque(sv, dv), r);
        }
        Store(d, r);
    }
};

// Modes 2 and 3 from a source with alpha: the amount floor(floor(c * A /
// 256) * p / 255) per channel, or floor(c * p / 255) for alpha 255 in the
// keyed form, then the packed operation.
template <class Op, bool KEYED_FORM> struct AlphaAmountGroup {
    enum { GROUP = 8, SRC_BYTES = 4, DST_BYTES = 2 };
    __m128i p;
    Op op;
    explicit AlphaAmountGroup(int param) : p(Spread16(param)), op() {}

    __m128i Amount(__m128i c, __m128i a, __m128i full) const
    {
        const __m128i amount = DivideBy255(_mm_mullo_epi16(_mm_srli_epi16(_mm_mullo_epi16(c, a), 8), p));
        if (!KEYED_FORM)
            return amount;
        return Select(full, DivideBy255(_mm_mullo_epi16(c, p)), amount);
    }

    void Step(const uint8_t *s, uint8_t *d) const
    {
        const __m128i a = Alpha16::Alpha(s);
        const __m128i none = _mm_cmpeq_epi16(a, _mm_setzero_si128()), full = _mm_cmpeq_epi16(a, Spread16(255));
        if (KEYED_FORM && _mm_movemask_epi8(none) == 0xFFFF)
            return;
        const Channels c(Alpha16::Colour(s));
        const Channels amount(Amount(c.r, a, full), Amount(c.g, a, full), Amount(c.b, a, full));
        const __m128i dv = Load(d), r = op(amount.Pack(), dv);
        Store(d, KEYED_FORM ? Select(none, dv, r) : r);
    }
};

struct Loops16 {
    template <bool WITH_P, AlphaForm FORM> using Alpha = AlphaGroup<WITH_P, FORM>;
    enum { BYTES = 2 };
    static const bool ROWS_COPIED = false;
    static void KeyedCopy(const BlitSetup &b) { DrawPlain<true>(b, TakeSourceOp()); }
    static void Halve(const BlitSetup &b) { DrawPlain(b, HalveOp()); }
    static void Blend(const BlitSetup &b) { DrawPlain(b, Lerp6Op(b.param)); }
    static void AddOrSubtract(const BlitSetup &b, bool add) { add ? DrawPairs<true>(b) : DrawPairs<false>(b); }
    static void AlphaAddOrSubtract(const BlitSetup &b, bool add)
    {
        DrawAlphaAmounts<AlphaAmountGroup, PackedAdd16Op, PackedSubtract16Op>(b, add);
    }
    static void ScaledAddOrSubtract(const BlitSetup &b, bool add)
    {
        add ? DrawGeneralKeyed(b, ScaledSourceOp<PackedAdd16Op>(b.param))
            : DrawGeneralKeyed(b, ScaledSourceOp<PackedSubtract16Op>(b.param));
    }
    static void MultiplyOrInvert(const BlitSetup &b, int mode)
    {
        if (mode == BLENDMODE_MUL)
            DrawGeneralKeyed(b, Multiply16Op());
        else if (mode == BLENDMODE_INVSRC)
            DrawGeneralKeyed(b, LerpToward16Op<false>(b.param));
        else
            DrawGeneralKeyed(b, LerpToward16Op<true>(b.param));
    }
};

// Eight colour words of a source with alpha through a whole-word operation.
template <class Op> struct AlphaColourGroup {
    enum { GROUP = 8, SRC_BYTES = 4, DST_BYTES = 2 };
    Op op;
    void Step(const uint8_t *s, uint8_t *d) const { Store(d, op(Alpha16::Colour(s), Load(d))); }
};

template <class Op> SpanRun<PlainGroup<Op, false>> OpaqueRuns(const Op &op)
{
    return SpanOf(PlainGroup<Op, false>{op, __m128i(), __m128i()});
}

// Modes 2 and 3 by runs: opaque runs add or subtract the scaled colour,
// partial runs the weighted amount.
template <class Op> bool AmountRuns(const BlitSetup &b)
{
    const ScaledSourceOp<Op> scaled(b.param);
    if (b.sourceAlpha) {
        WalkRuns<4, 2>(b, SpanOf(AlphaColourGroup<ScaledSourceOp<Op>>{scaled}),
                       SpanOf(AlphaAmountGroup<Op, false>(b.param)));
    } else {
        WalkRuns<2, 2>(b, OpaqueRuns(scaled), OpaqueRuns(scaled));
    }
    return true;
}

// Modes 4, 10 and 11 by runs, from sources without alpha only.
bool OtherRuns(const BlitSetup &b, int mode)
{
    if (b.sourceAlpha)
        return false;
    if (mode == BLENDMODE_MUL)
        WalkRuns<2, 2>(b, OpaqueRuns(Multiply16Op()), OpaqueRuns(Multiply16Op()));
    else if (mode == BLENDMODE_INVSRC)
        WalkRuns<2, 2>(b, OpaqueRuns(LerpToward16Op<false>(b.param)), OpaqueRuns(LerpToward16Op<false>(b.param)));
    else if (mode == BLENDMODE_MUL_ALPHA)
        WalkRuns<2, 2>(b, OpaqueRuns(LerpToward16Op<true>(b.param)), OpaqueRuns(LerpToward16Op<true>(b.param)));
    else
        return false;
    return true;
}

} // namespace

bool BlitSimd16(BlitSetup &b) { return ChooseLoop<Loops16>(b); }

// Opaque runs of mode 0 from a direct source are copied; everything else
// as the general forms: colour words, alpha form, signed-table lerp, the
// packed add and subtract of the scaled colour or the weighted amount.
bool BlitRunsSimd16(const BlitSetup &b)
{
    if (!SimdCovers(b))
        return false;
    const int mode = ResolveBlitMode(b);
    if (mode == BLENDMODE_ADD)
        return AmountRuns<PackedAdd16Op>(b);
    if (mode == BLENDMODE_SUB)
        return AmountRuns<PackedSubtract16Op>(b);
    if (mode != BLENDMODE_NONE && mode != BLENDMODE_ALPHA)
        return OtherRuns(b, mode);
    const bool copy = mode == BLENDMODE_NONE;
    if (b.sourceAlpha) {
        if (copy)
            WalkRuns<4, 2>(b, SpanOf(AlphaGroup<false, OPAQUE_FORM>(0)), SpanOf(AlphaGroup<false, ALPHA_FORM>(0)));
        else
            WalkRuns<4, 2>(b, SpanOf(AlphaGroup<true, OPAQUE_FORM>(b.param)),
                           SpanOf(AlphaGroup<true, ALPHA_FORM>(b.param)));
    } else if (copy) {
        WalkRuns<2, 2>(b, CopyRun<2>(), CopyRun<2>());
    } else {
        const auto lerp = OpaqueRuns(SignedLerpOp(b.param));
        WalkRuns<2, 2>(b, lerp, lerp);
    }
    return true;
}

} // namespace Vornel
