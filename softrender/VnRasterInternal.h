// Shared conventions of the software raster kernels: table rows, pixel
// access, per-format channel rules and the per-mode pixel operations.
// Kernels run on the game thread only; nothing here is re-entrant-safe by
// design, and nothing here keeps state between calls.
#pragma once

#include <string.h>

#include "graphics/VnGraphics.h"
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

// ---- Pixel access ----------------------------------------------------------

// Caller-supplied pitches may be odd, so pixels go through memcpy.
template <class W> inline W LoadPixel(const uint8_t *at)
{
    W v;
    memcpy(&v, at, sizeof v);
    return v;
}

template <class W> inline void StorePixel(uint8_t *at, W v) { memcpy(at, &v, sizeof v); }

inline int MemImageBytesPerPixel(const MEMIMG *img) { return img->Body->Format->bytesPerPixel; }

inline uint8_t *MemImagePixelAt(const MEMIMG *img, int x, int y, int bytesPerPixel)
{
    return img->Pixels + (ptrdiff_t)x * bytesPerPixel + (ptrdiff_t)y * img->Body->Pitch;
}

// Palette targets hold 1-byte pixels and kind-0 alpha targets 4-byte ones,
// neither of which the 16/32-bit primitive loops address correctly.
inline bool IsPlainColourTarget(const MEMIMG *target)
{
    return !target->Body->PaletteFlag && !target->Body->AlphaFlag;
}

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

// ---- Per-channel and packed blend rules (reference forms) ----------------------

// Mode 2: saturating add of an already scaled source, all channels at once.
template <class PF> inline uint32_t PackedAdd(uint32_t s, uint32_t d)
{
    const uint32_t sum = (s & PF::PACK_MASK) + (d & PF::PACK_MASK);
    const uint32_t carry = sum & PF::GUARD_BITS;
    return (sum | (carry - (carry >> PF::GUARD_STEP)) | ((s | d) & PF::LOW_BITS)) & PF::WORD_MASK;
}

// Mode 3: saturating subtract of an already scaled source.
template <class PF> inline uint32_t PackedSubtract(uint32_t s, uint32_t d)
{
    const uint32_t diff = (d | PF::GUARD_BITS) - (s & PF::PACK_MASK);
    const uint32_t keep = diff & PF::GUARD_BITS;
    return diff & (keep - (keep >> PF::GUARD_STEP)) & PF::WORD_MASK;
}

// Scales every channel by ProductTable255 row (modes 2 and 3, image brights).
template <class PF> inline uint32_t ScaleChannels(uint32_t s, const int32_t *row)
{
    return PackChannels<PF>(row[ChannelR<PF>(s)], row[ChannelG<PF>(s)], row[ChannelB<PF>(s)]);
}

template <class PF> inline uint32_t InvertChannels(uint32_t s)
{
    return PackChannels<PF>(PF::R_MAX - ChannelR<PF>(s), PF::G_MAX - ChannelG<PF>(s),
                            PF::B_MAX - ChannelB<PF>(s));
}

template <class PF> inline uint32_t LerpChannels(uint32_t s, uint32_t d, int p, const int32_t *signedRow)
{
    return PackChannels<PF>(PF::Lerp(ChannelR<PF>(s), ChannelR<PF>(d), p, signedRow),
                            PF::Lerp(ChannelG<PF>(s), ChannelG<PF>(d), p, signedRow),
                            PF::Lerp(ChannelB<PF>(s), ChannelB<PF>(d), p, signedRow)) |
           PF::Extra(d);
}

template <class PF> inline int MultiplyR(uint32_t s, uint32_t d)
{
    return (ChannelR<PF>(s) * ChannelR<PF>(d)) >> PF::R_MUL_SHIFT;
}
template <class PF> inline int MultiplyG(uint32_t s, uint32_t d)
{
    return (ChannelG<PF>(s) * ChannelG<PF>(d)) >> PF::G_MUL_SHIFT;
}
template <class PF> inline int MultiplyB(uint32_t s, uint32_t d)
{
    return (ChannelB<PF>(s) * ChannelB<PF>(d)) >> PF::B_MUL_SHIFT;
}

template <class PF> inline uint32_t MultiplyChannels(uint32_t s, uint32_t d)
{
    return PackChannels<PF>(MultiplyR<PF>(s, d), MultiplyG<PF>(s, d), MultiplyB<PF>(s, d)) | PF::Extra(d);
}

// Primitive bright colour: c * b / 256 on the channel values, fourth byte kept.
template <class PF> inline uint32_t ApplyPrimitiveBright(uint32_t colour, uint32_t bright)
{
    if ((bright & 0xFFFFFF) == 0xFFFFFF)
        return colour;
    const int br = (int)((bright >> 16) & 0xFF), bg = (int)((bright >> 8) & 0xFF), bb = (int)(bright & 0xFF);
    return PackChannels<PF>((ChannelR<PF>(colour) * br) >> 8, (ChannelG<PF>(colour) * bg) >> 8,
                            (ChannelB<PF>(colour) * bb) >> 8) |
           PF::Extra(colour);
}

// ---- Per-mode pixel operations with a fixed source -------------------------------
// Each takes the target pixel and returns its new value; the kernels
// instantiate their loops once per operation type.

template <class PF> struct CopyOp {
    typedef PF Format;
    enum { IS_COPY = 1 };
    uint32_t s;
    uint32_t operator()(uint32_t) const { return s; }
};

template <class PF> struct AlphaOp {
    typedef PF Format;
    enum { IS_COPY = 0 };
    uint32_t s;
    int p;
    const int32_t *signedRow;
    uint32_t operator()(uint32_t d) const { return LerpChannels<PF>(s, d, p, signedRow); }
};

template <class PF> struct AddOp {
    typedef PF Format;
    enum { IS_COPY = 0 };
    uint32_t scaled;
    uint32_t operator()(uint32_t d) const { return PackedAdd<PF>(scaled, d); }
};

template <class PF> struct SubtractOp {
    typedef PF Format;
    enum { IS_COPY = 0 };
    uint32_t scaled;
    uint32_t operator()(uint32_t d) const { return PackedSubtract<PF>(scaled, d); }
};

template <class PF> struct MultiplyOp {
    typedef PF Format;
    enum { IS_COPY = 0 };
    uint32_t s;
    uint32_t operator()(uint32_t d) const { return MultiplyChannels<PF>(s, d); }
};

template <class PF> struct MultiplyAlphaOp {
    typedef PF Format;
    enum { IS_COPY = 0 };
    uint32_t s;
    int p;
    const int32_t *signedRow;
    uint32_t operator()(uint32_t d) const
    {
        return LerpChannels<PF>(MultiplyChannels<PF>(s, d), d, p, signedRow);
    }
};

// Applies an operation to one pixel in memory.
template <class Op> inline void ApplyAt(const Op &op, uint8_t *at)
{
    typedef typename Op::Format::Word Word;
    StorePixel<Word>(at, (Word)op(LoadPixel<Word>(at)));
}

// Resolves bright colour, blend mode and the parameter shortcuts of the
// primitive kernels, then calls draw(op) with the operation of the mode;
// draws nothing for modes 5 to 9, values above 11 and the empty shortcuts.
template <class PF, class Draw> void DispatchPrimitiveModes(uint32_t colour, Draw &&draw)
{
    const DrawSettings &ds = g_DrawSettings;
    const uint32_t mode = (uint32_t)ds.BlendMode;
    const int p = ds.BlendParam;
    const uint32_t s = ApplyPrimitiveBright<PF>(colour, ds.BrightColor);
    switch (mode) {
    case BLENDMODE_NONE:
        draw(CopyOp<PF>{s});
        break;
    case BLENDMODE_ALPHA:
        if (p == 255)
            draw(CopyOp<PF>{s});
        else if (p != 0)
            draw(AlphaOp<PF>{s, p, SignedProductRow(p)});
        break;
    case BLENDMODE_ADD:
        if (p != 0)
            draw(AddOp<PF>{ScaleChannels<PF>(s, ProductRow(p))});
        break;
    case BLENDMODE_SUB:
        if (p != 0)
            draw(SubtractOp<PF>{ScaleChannels<PF>(s, ProductRow(p))});
        break;
    case BLENDMODE_MUL:
        draw(MultiplyOp<PF>{s});
        break;
    case BLENDMODE_INVSRC:
        draw(AlphaOp<PF>{InvertChannels<PF>(s), p, SignedProductRow(p)});
        break;
    case BLENDMODE_MUL_ALPHA:
        draw(MultiplyAlphaOp<PF>{s, p, SignedProductRow(p)});
        break;
    default:
        break;
    }
}

// Chooses the 16- or 32-bit loops by target kind; other kinds draw nothing.
template <class Draw> void DispatchPrimitive(int kind, uint32_t colour, Draw &&draw)
{
    if (kind == MEMIMG_KIND_RGB565)
        DispatchPrimitiveModes<Rgb565Pixel>(colour, draw);
    else if (kind == MEMIMG_KIND_RGB32)
        DispatchPrimitiveModes<Xrgb32Pixel>(colour, draw);
}

// The draw area, right and bottom exclusive. The front-end keeps it inside
// the target; it is cut to the target view as well so that a stale area
// (another target's size) can never address memory outside the view.
inline RECT DrawAreaWithin(const MEMIMG *target)
{
    RECT a = g_DrawSettings.DrawArea;
    const RECT view = {0, 0, target->Width, target->Height};
    IntersectRectInPlace(&a, &view);
    return a;
}

struct DrawClip {
    int left, top, right, bottom;
};

inline DrawClip CurrentDrawClip(const MEMIMG *target)
{
    const RECT a = DrawAreaWithin(target);
    return DrawClip{(int)a.left, (int)a.top, (int)a.right, (int)a.bottom};
}

} // namespace Vornel
