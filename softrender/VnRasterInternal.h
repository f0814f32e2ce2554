// Shared conventions of the software raster kernels: pixel access, the
// per-format channel rules and the per-mode pixel operations. The packed
// arithmetic they build on is in VnPackedPixel.h.
// Kernels run on the game thread only; nothing here is re-entrant-safe by
// design, and nothing here keeps state between calls.
#pragma once

#include <string.h>

#include "softrender/VnDrawSettings.h"
#include "softrender/VnPackedPixel.h"
#include "softrender/VnSoftRender.h"

namespace Vornel {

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

// ---- Per-channel and packed blend rules (reference forms) ----------------------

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

// Resolves blend mode and the parameter shortcuts for a colour that already
// carries the bright colour, then calls draw(op) with the operation of the
// mode; draws nothing for modes 5 to 9, values above 11 and the empty
// shortcuts. Shared by the primitives and the flat triangles.
template <class PF, class Draw> void DispatchColourOps(uint32_t s, Draw &&draw)
{
    const DrawSettings &ds = g_DrawSettings;
    const uint32_t mode = (uint32_t)ds.BlendMode;
    const int p = ds.BlendParam;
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

// The primitives' own bright step (c * b / 256), then the mode's operation.
template <class PF, class Draw> void DispatchPrimitiveModes(uint32_t colour, Draw &&draw)
{
    DispatchColourOps<PF>(ApplyPrimitiveBright<PF>(colour, g_DrawSettings.BrightColor), draw);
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
