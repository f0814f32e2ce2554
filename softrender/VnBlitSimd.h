// SSE2 loops of the unscaled blit: the exact integer identities they rest
// on, the group walker shared by the per-pixel and the run paths, and the
// entry points the kernel families try first when the processor's SSE2
// flag is set. Every loop gives the bytes of the plain kernel it replaces,
// the fourth byte included; the plain kernels stay as the reference and
// the fallback.
#pragma once

#include <emmintrin.h>

#include "softrender/VnBlitInternal.h"

namespace Vornel {

// True when an SSE2 loop drew the call; false leaves it to the plain kernels.
bool BlitSimd32(BlitSetup &b);
bool BlitSimd16(BlitSetup &b);
bool BlitRunsSimd32(const BlitSetup &b);
bool BlitRunsSimd16(const BlitSetup &b);

namespace Simd {

// ---- Exact identities (each checked over its whole input range by a test) ------

// 16-bit lanes, s and d 0..255, w2 = 2 * w with w 0..256:
// d + floor((s - d) * w / 256) = d + floor(((s - d) << 7) * w2 / 65536);
// (s - d) << 7 and w2 both fit signed 16 bits, so the signed high
// product is exact and floors. LerpMove is the second term alone.
inline __m128i LerpMove(__m128i s, __m128i d, __m128i w2)
{
    return _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(s, d), 7), w2);
}

inline __m128i LerpByte(__m128i s, __m128i d, __m128i w2) { return _mm_add_epi16(d, LerpMove(s, d, w2)); }

// 16-bit lanes, x -255..255 (any signed 16-bit value), q 0..65535 taken
// unsigned: floor(x * q / 65536). The signed high product sees q - 65536
// when q's top bit is set, which is x too little.
inline __m128i ScaleHigh(__m128i x, __m128i q)
{
    return _mm_add_epi16(_mm_mulhi_epi16(x, q), _mm_and_si128(x, _mm_srai_epi16(q, 15)));
}

// 16-bit lanes, x 0..65279: floor(x / 255).
inline __m128i DivideBy255(__m128i x)
{
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
}

// 16-bit lanes, x 0..3969 (63 * 63): floor(x / 63) = floor(x * 33289 / 2^21).
inline __m128i DivideBy63(__m128i x) { return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16((short)33289)), 5); }

// 16-bit lanes, x -16065..16065: x / 255 truncated toward zero.
inline __m128i TruncDivideBy255(__m128i x)
{
    const __m128i sign = _mm_srai_epi16(x, 15);
    const __m128i q = DivideBy255(_mm_sub_epi16(_mm_xor_si128(x, sign), sign));
    return _mm_sub_epi16(_mm_xor_si128(q, sign), sign);
}

// ---- Lane helpers --------------------------------------------------------------

inline __m128i Load(const uint8_t *at) { return _mm_loadu_si128((const __m128i *)at); }
inline void Store(uint8_t *at, __m128i v) { _mm_storeu_si128((__m128i *)at, v); }
// mask ? a : b, bit by bit.
inline __m128i Select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// ---- Copies ----------------------------------------------------------------------

// n bytes with 16-byte moves; what is left after the last whole move, or a
// copy of fewer than 16 bytes, is one or two overlapping moves from the
// end. A row of a sprite is a few hundred bytes: inline moves cost less
// than a call to memcpy and its set-up, whose price long rows pay back.
inline void CopyBytes(const uint8_t *s, uint8_t *d, size_t n)
{
    if (n >= 16) {
        // One move up to the target's next 16-byte boundary, then whole
        // moves to aligned places: no store is split across cache lines.
        Store(d, Load(s));
        size_t i = 16 - ((uintptr_t)d & 15);
        for (; i + 64 <= n; i += 64) {
            const __m128i a = Load(s + i), b = Load(s + i + 16), c = Load(s + i + 32), e = Load(s + i + 48);
            _mm_store_si128((__m128i *)(d + i), a), _mm_store_si128((__m128i *)(d + i + 16), b);
            _mm_store_si128((__m128i *)(d + i + 32), c), _mm_store_si128((__m128i *)(d + i + 48), e);
        }
        for (; i + 16 <= n; i += 16)
            _mm_store_si128((__m128i *)(d + i), Load(s + i));
        if (i < n)
            Store(d + n - 16, Load(s + n - 16));
    } else if (n >= 8) {
        const __m128i a = _mm_loadl_epi64((const __m128i *)s), b = _mm_loadl_epi64((const __m128i *)(s + n - 8));
        _mm_storel_epi64((__m128i *)d, a);
        _mm_storel_epi64((__m128i *)(d + n - 8), b);
    } else if (n >= 4) {
        uint32_t a, b;
        memcpy(&a, s, 4), memcpy(&b, s + n - 4, 4);
        memcpy(d, &a, 4), memcpy(d + n - 4, &b, 4);
    } else if (n >= 2) {
        uint16_t a, b;
        memcpy(&a, s, 2), memcpy(&b, s + n - 2, 2);
        memcpy(d, &a, 2), memcpy(d + n - 2, &b, 2);
    } else if (n == 1) {
        *d = *s;
    }
}

// Rows up to this many bytes are copied by CopyBytes, longer ones by
// memcpy: the inline moves win clearly up to rows of a few hundred bytes
// and still on the 1280 bytes of a 640-pixel 5-6-5 row; at 2560 bytes the
// two are even.
const int SHORT_ROW_BYTES = 4096;

// The whole-row copy of mode 0 (source and target pixels of the same
// size): true when the rows were short enough to copy here.
inline bool CopyShortRows(const BlitSetup &b, int pixelBytes)
{
    const size_t rowBytes = (size_t)b.width * (size_t)pixelBytes;
    if (rowBytes > (size_t)SHORT_ROW_BYTES)
        return false;
    const uint8_t *src = b.src;
    uint8_t *dst = b.dst;
    const ptrdiff_t srcRow = (ptrdiff_t)rowBytes + b.srcSkip, dstRow = (ptrdiff_t)rowBytes + b.dstSkip;
    for (int row = b.height; row > 0; row--, src += srcRow, dst += dstRow)
        CopyBytes(src, dst, rowBytes);
    return true;
}

// ---- Group walker --------------------------------------------------------------

// Byte masks of the first n bytes of a group: KeepMask(n, v) is the mask of
// the group's v-th 16 bytes, n from 0 to 32.
alignas(16) inline constexpr uint8_t KEEP_MASK_BYTES[64] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
inline __m128i KeepMask(int n, int v) { return Load(KEEP_MASK_BYTES + 32 - n + 16 * v); }

// The last n pixels (fewer than a group) of a run whose row goes on for at
// least a group: the step runs on the row itself, and the target bytes
// past the run get their own values back.
template <class K> inline void MaskedStep(const K &k, const uint8_t *src, uint8_t *dst, int n)
{
    enum { V = K::GROUP * K::DST_BYTES / 16 };
    static_assert(V * 16 == K::GROUP * K::DST_BYTES, "a group fills whole vectors");
    __m128i before[V];
    for (int v = 0; v < V; v++)
        before[v] = Load(dst + 16 * v);
    k.Step(src, dst);
    const int kept = n * K::DST_BYTES;
    for (int v = 0; v < V; v++)
        Store(dst + 16 * v, Select(KeepMask(kept, v), Load(dst + 16 * v), before[v]));
}

// Draws n pixels of one row with a kernel that takes GROUP pixels per step.
// The last partial group goes through the same step, so a row of any width
// gets the same arithmetic; only its n pixels are written. room is how
// many pixels the row has from src on (n or more): with a whole group of
// room the partial group is stepped in place, else on copies.
template <class K> inline void Span(const K &k, const uint8_t *src, uint8_t *dst, int n, int room)
{
    enum { G = K::GROUP, SB = K::SRC_BYTES, DB = K::DST_BYTES };
    // Two groups per pass: the loop's own work is a fair share of a step.
    for (; n >= 2 * G; n -= 2 * G, room -= 2 * G, src += 2 * G * SB, dst += 2 * G * DB) {
        k.Step(src, dst);
        k.Step(src + G * SB, dst + G * DB);
    }
    if (n >= G) {
        k.Step(src, dst);
        n -= G, room -= G, src += G * SB, dst += G * DB;
    }
    if (n > 0 && room >= G)
        return MaskedStep(k, src, dst, n);
    if (n > 0) {
        // Pixel by pixel with fixed sizes, which compile to plain moves: the
        // partial runs of sprites are mostly a few pixels long.
        uint8_t s[G * SB] = {}, d[G * DB] = {};
        for (int i = 0; i < n; i++) {
            memcpy(s + i * SB, src + i * SB, SB);
            memcpy(d + i * DB, dst + i * DB, DB);
        }
        k.Step(s, d);
        for (int i = 0; i < n; i++)
            memcpy(dst + i * DB, d + i * DB, DB);
    }
}

template <class K> void Rows(const BlitSetup &b, const K &k)
{
    const uint8_t *src = b.src;
    uint8_t *dst = b.dst;
    const ptrdiff_t srcRow = (ptrdiff_t)b.width * K::SRC_BYTES + b.srcSkip;
    const ptrdiff_t dstRow = (ptrdiff_t)b.width * K::DST_BYTES + b.dstSkip;
    for (int row = b.height; row > 0; row--, src += srcRow, dst += dstRow)
        Span(k, src, dst, b.width, b.width);
}

// A group kernel as a run drawer, and the copy of opaque runs.
template <class K> struct SpanRun {
    K k;
    void operator()(const uint8_t *s, uint8_t *d, int n, int room) const { Span(k, s, d, n, room); }
};

template <class K> SpanRun<K> SpanOf(const K &k) { return SpanRun<K>{k}; }

template <int BYTES> struct CopyRun {
    void operator()(const uint8_t *s, uint8_t *d, int n, int) const { CopyBytes(s, d, (size_t)n * BYTES); }
};

struct TakeSourceOp {
    __m128i operator()(__m128i s, __m128i) const { return s; }
};

// KEYED: alpha 0 is left out and 255 takes the opaque form (key on);
// ALPHA_FORM: every pixel weighted by its alpha (key off, partial runs);
// OPAQUE_FORM: every pixel opaque whatever its alpha (opaque runs).
enum AlphaForm { KEYED, ALPHA_FORM, OPAQUE_FORM };

// Modes 0 to 3 from a source with alpha; F::Alpha<WITH_P, FORM> is the
// group kernel of modes 0 and 1, F::ROWS_COPIED tells that mode 0 without
// key copies whole pixels, by rows, and F::AlphaAddOrSubtract draws
// modes 2 and 3.
template <class F> bool DrawAlphaSource(const BlitSetup &b, int mode)
{
    if (mode == BLENDMODE_NONE) {
        if (b.keyOn) {
            Rows(b, typename F::template Alpha<false, KEYED>(0));
        } else {
            if constexpr (F::ROWS_COPIED)
                return CopyShortRows(b, 4);
            else
                Rows(b, typename F::template Alpha<false, OPAQUE_FORM>(0));
        }
    } else if (mode == BLENDMODE_ALPHA) {
        if (b.keyOn)
            Rows(b, typename F::template Alpha<true, KEYED>(b.param));
        else
            Rows(b, typename F::template Alpha<true, ALPHA_FORM>(b.param));
    } else if (mode == BLENDMODE_ADD || mode == BLENDMODE_SUB) {
        F::AlphaAddOrSubtract(b, mode == BLENDMODE_ADD);
    } else {
        return false;
    }
    return true;
}

// Modes 2 and 3 from a source with alpha: a group kernel G<Op, KEYED_FORM>
// (alpha 0 left out and 255 unweighted with the key on, every pixel
// weighted with it off) around the packed add or subtract.
template <template <class, bool> class G, class AddOp, class SubtractOp>
void DrawAlphaAmounts(const BlitSetup &b, bool add)
{
    if (add)
        b.keyOn ? Rows(b, G<AddOp, true>(b.param)) : Rows(b, G<AddOp, false>(b.param));
    else
        b.keyOn ? Rows(b, G<SubtractOp, true>(b.param)) : Rows(b, G<SubtractOp, false>(b.param));
}

// The SSE2 loops cover direct sources without blend image, with white bright.
inline bool SimdCovers(const BlitSetup &b) { return !b.hasBlend && b.brightWhite && !b.sourcePalette; }

// The choice of loop shared by both target depths, in the plain kernels'
// order; F supplies the loops of one depth.
template <class F> bool ChooseLoop(BlitSetup &b)
{
    if (!SimdCovers(b))
        return false;
    const int mode = ResolveBlitMode(b);
    if (b.sourceAlpha)
        return DrawAlphaSource<F>(b, mode);
    switch (mode) {
    case BLENDMODE_NONE:
        if (!b.keyOn) // long rows by memcpy, as the plain kernel
            return CopyShortRows(b, F::BYTES);
        F::KeyedCopy(b);
        return true;
    case BLENDMODE_ALPHA:
        b.param == 128 ? F::Halve(b) : F::Blend(b);
        return true;
    case BLENDMODE_ADD:
    case BLENDMODE_SUB:
        if (b.param != 255) {
            F::ScaledAddOrSubtract(b, mode == BLENDMODE_ADD);
            return true;
        }
        F::AddOrSubtract(b, mode == BLENDMODE_ADD);
        return true;
    case BLENDMODE_MUL:
    case BLENDMODE_INVSRC:
    case BLENDMODE_MUL_ALPHA:
        F::MultiplyOrInvert(b, mode);
        return true;
    default:
        return false;
    }
}

// Walks the transparent-run codes: transparent runs are stepped over,
// opaque runs go to opaque(src, dst, n, room) and partial runs to
// partial(...), room being the pixels left in the row from the run on.
template <int SB, int DB, class Opaque, class Partial>
void WalkRuns(const BlitSetup &b, const Opaque &opaque, const Partial &partial)
{
    const uint8_t *code = b.runCodes;
    const uint8_t *src = b.src;
    uint8_t *dst = b.dst;
    int room = b.width;
    for (int row = b.height; row > 0;) {
        const int c = *code++;
        if (c >> 6 == 3) {
            src += b.srcSkip;
            dst += b.dstSkip;
            room = b.width;
            row--;
            continue;
        }
        const int count = (c & 63) + 1;
        if (c >> 6 == 1)
            opaque(src, dst, count, room);
        else if (c >> 6 == 2)
            partial(src, dst, count, room);
        src += (ptrdiff_t)count * SB;
        dst += (ptrdiff_t)count * DB;
        room -= count;
    }
}

} // namespace Simd

} // namespace Vornel
