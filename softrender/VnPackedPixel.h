// Packed-pixel arithmetic shared by every software kernel family (the
// primitives, the unscaled, scaled, triangle and rotated blits): the two
// colour layouts, the product-table rows, the packed saturating add and
// subtract with their guard bits, and the byte-wise saturating forms of the
// MMX loops. One copy of each operation; the kernels differ only in how
// they feed it.
#pragma once

#include <mmintrin.h>
#include <stdint.h>

#include "softrender/VnSoftRender.h"

namespace Vornel {

// ---- Table rows ------------------------------------------------------------

// Column of difference 0 in a SignedProductTable255 row. Every kernel reads
// the signed table through SignedProductRow, so the layout lives here only.
const int SIGNED_PRODUCT_ZERO = 256;

// Row p of SignedProductTable255 positioned at d = 0; index with d in -255..255.
inline const int32_t *SignedProductRow(int p)
{
    return &SignedProductTable255[p][SIGNED_PRODUCT_ZERO];
}

inline const int32_t *ProductRow(int a) { return ProductTable255[a]; }

// ---- Pixel formats of the colour kinds ---------------------------------------

// Kind 0: 5-6-5 word. The packed add/subtract use the lowest bits of green
// and red as carry/borrow guards, hence the masks below.
struct Rgb565Pixel {
    typedef uint16_t Word;
    enum { BYTES = 2, KIND = MEMIMG_KIND_RGB565 };
    enum { R_SHIFT = 11, G_SHIFT = 5, B_SHIFT = 0 };
    enum { R_MAX = 31, G_MAX = 63, B_MAX = 31 };
    enum { R_MUL_SHIFT = 5, G_MUL_SHIFT = 6, B_MUL_SHIFT = 5 };
    static const uint32_t PACK_MASK = 0xF7DF;   // channels without the guard bits
    static const uint32_t GUARD_BITS = 0x10820; // carry/borrow out of each channel
    static const uint32_t LOW_BITS = 0x0820;    // lowest bits of green and red
    static const int GUARD_STEP = 5;
    static const uint32_t WORD_MASK = 0xFFFF;
    static uint32_t Extra(uint32_t) { return 0; }
    // Mode 1 on 5- and 6-bit channels goes through the signed product table.
    static int Lerp(int s, int d, int, const int32_t *signedRow) { return d + signedRow[s - d]; }
};

// Kind 1: bytes B, G, R and a fourth byte that the blends keep.
struct Xrgb32Pixel {
    typedef uint32_t Word;
    enum { BYTES = 4, KIND = MEMIMG_KIND_RGB32 };
    enum { R_SHIFT = 16, G_SHIFT = 8, B_SHIFT = 0 };
    enum { R_MAX = 255, G_MAX = 255, B_MAX = 255 };
    enum { R_MUL_SHIFT = 8, G_MUL_SHIFT = 8, B_MUL_SHIFT = 8 };
    static const uint32_t PACK_MASK = 0x00FEFEFF;
    static const uint32_t GUARD_BITS = 0x01010100;
    static const uint32_t LOW_BITS = 0x00010100;
    static const int GUARD_STEP = 8;
    static const uint32_t WORD_MASK = 0xFFFFFFFF;
    static uint32_t Extra(uint32_t d) { return d & 0xFF000000u; }
    // (s - d) * p + 256 * d = s * p + d * (256 - p) is never negative for p <= 255.
    static int Lerp(int s, int d, int p, const int32_t *) { return ((s - d) * p + 256 * d) >> 8; }
};

template <class PF> inline int ChannelR(uint32_t v) { return (int)((v >> PF::R_SHIFT) & PF::R_MAX); }
template <class PF> inline int ChannelG(uint32_t v) { return (int)((v >> PF::G_SHIFT) & PF::G_MAX); }
template <class PF> inline int ChannelB(uint32_t v) { return (int)((v >> PF::B_SHIFT) & PF::B_MAX); }

template <class PF> inline uint32_t PackChannels(int r, int g, int b)
{
    return ((uint32_t)r << PF::R_SHIFT) | ((uint32_t)g << PF::G_SHIFT) | ((uint32_t)b << PF::B_SHIFT);
}

// ---- Packed saturating add and subtract -----------------------------------------
// s is the source amount, d the target pixel. Green and red add (or
// subtract) without their lowest bit, which catches the carry (or borrow)
// of the channel below; a channel that overflows becomes all ones, one that
// underflows 0. On 32 bits the fourth byte of the result is the carry out
// of red (add) or 0 (subtract), whatever either operand's fourth byte was.

// Mode 2: the lowest bits of green and red also take the operands' OR.
template <class PF> inline uint32_t PackedAdd(uint32_t s, uint32_t d)
{
    const uint32_t sum = (s & PF::PACK_MASK) + (d & PF::PACK_MASK);
    const uint32_t carry = sum & PF::GUARD_BITS;
    return (sum | (carry - (carry >> PF::GUARD_STEP)) | ((s | d) & PF::LOW_BITS)) & PF::WORD_MASK;
}

// The add without the OR step: the lowest bits of green and red are only
// carries from the channel below.
template <class PF> inline uint32_t PackedAddNoOr(uint32_t s, uint32_t d)
{
    const uint32_t sum = (s & PF::PACK_MASK) + (d & PF::PACK_MASK);
    const uint32_t carry = sum & PF::GUARD_BITS;
    return (sum | (carry - (carry >> PF::GUARD_STEP))) & PF::WORD_MASK;
}

// Mode 3.
template <class PF> inline uint32_t PackedSubtract(uint32_t s, uint32_t d)
{
    const uint32_t diff = (d | PF::GUARD_BITS) - (s & PF::PACK_MASK);
    const uint32_t keep = diff & PF::GUARD_BITS;
    return diff & (keep - (keep >> PF::GUARD_STEP)) & PF::WORD_MASK;
}

// ---- Byte-wise saturating forms (MMX loops) -------------------------------------
// Every byte on its own, the fourth byte included: min(d + s, 255) and
// max(d - s, 0). The MMX forms take two pixels per 64-bit value; whoever
// uses them calls _mm_empty before floating-point code can run again.

inline __m64 MmxAddBytesSaturated(__m64 s, __m64 d) { return _mm_adds_pu8(d, s); }
inline __m64 MmxSubtractBytesSaturated(__m64 s, __m64 d) { return _mm_subs_pu8(d, s); }

// Two 32-bit pixels in one MMX value, the first in the low half.
inline __m64 MmxPixelPair(uint32_t first, uint32_t second) { return _mm_set_pi32((int)second, (int)first); }
inline __m64 MmxPixel(uint32_t v) { return _mm_cvtsi32_si64((int)v); }
inline uint32_t MmxLowPixel(__m64 v) { return (uint32_t)_mm_cvtsi64_si32(v); }
inline uint32_t MmxHighPixel(__m64 v) { return (uint32_t)_mm_cvtsi64_si32(_mm_srli_si64(v, 32)); }

} // namespace Vornel
