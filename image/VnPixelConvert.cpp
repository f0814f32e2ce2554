// The one converter through which every change of pixel layout goes: fast
// paths for the common 16-, 24- and 32-bit transfers, a general per-channel
// path for everything else.
#include "image/VnImageInternal.h"
#include "core/VnSystemState.h"

#include <mmintrin.h>
#include <string.h>

namespace Vornel {

namespace {

// -1 defers to IsMmxAvailable; 0 and 1 come only from SetConverterMmxOverride.
int g_mmxOverride = -1;

// The packed 16-bit rows call this once per row, so a changed override takes effect from the next
// row.
bool UseMmx() { return g_mmxOverride >= 0 ? g_mmxOverride == 1 : IsMmxAvailable() == 1; }

// Everything one call works with, gathered once.
struct ConvertJob {
    uint8_t *dst;
    int32_t dstPitch;
    const PixelFormatInfo *df;
    const uint8_t *src;
    int32_t srcPitch;
    const PixelFormatInfo *sf;
    const uint8_t *alpha;
    int32_t alphaPitch;
    const PixelFormatInfo *af;
    // Destination origin, source rectangle origin and the rectangle's size. Width and height come
    // from the rectangle's right and bottom minus its left and top.
    int32_t dstX, dstY, left, top, width, height;
    // These are the flags as ConvertPixelsBetweenFormats narrowed them: keyToAlpha and
    // skipKeyPixels may be 0 here even though the caller passed them set.
    int mirror, keyToAlpha, ditherMode, blackColour, alphaFromRed, skipKeyPixels;
    // Holds 0x00RRGGBB: the paths take red from bits 16-23 and blue from the low byte.
    uint32_t keyColour;
    // Alpha is taken from the red channel of the separate alpha image. This is set only when the
    // destination has alpha and the source has none.
    bool alphaFromImage;
};

// Offsets are widened to intptr_t before adding, so row times pitch is not computed in int.
inline const uint8_t *SrcRow(const ConvertJob &j, int y)
{
    return j.src + (intptr_t)(j.top + y) * j.srcPitch + (intptr_t)j.left * j.sf->bytesPerPixel;
}

inline const uint8_t *AlphaRow(const ConvertJob &j, int y)
{
    return j.alpha + (intptr_t)(j.top + y) * j.alphaPitch + (intptr_t)j.left * j.af->bytesPerPixel;
}

inline uint8_t *DstRow(const ConvertJob &j, int y)
{
    // Rows start at the destination origin; mirroring happens inside the row through DstColumn.
    return j.dst + (intptr_t)(j.dstY + y) * j.dstPitch + (intptr_t)j.dstX * j.df->bytesPerPixel;
}

// Destination column of rectangle column x, mirrored or not.
inline int DstColumn(const ConvertJob &j, int x) { return j.mirror ? j.width - 1 - x : x; }

// Cuts the key to the bytes a pixel of this depth holds, so it compares with what LoadPixelValue
// returns. At depth 16 the key 0x00FF00FF becomes 0x00FF.
inline uint32_t KeyCut(uint32_t key, int depth)
{
    switch (depth) {
    case 8: return key & 0xFF;
    case 16: return key & 0xFFFF;
    case 24: return key & 0xFFFFFF;
    default: return key;
    }
}

// ---- A: palette to palette through the nearest colour ----
int RemapPalette(const ConvertJob &j)
{
    // -1 marks an index not yet looked up, so each palette entry is matched to the destination at
    // most once per call. An int16_t holds both -1 and 0-255.
    int16_t map[256];
    for (int i = 0; i < 256; i++)
        map[i] = -1;
    for (int y = 0; y < j.height; y++) {
        const uint8_t *s = SrcRow(j, y);
        uint8_t *d = DstRow(j, y);
        for (int x = 0; x < j.width; x++) {
            uint8_t i = s[x];
            if (map[i] < 0) {
                const PaletteEntry &e = j.sf->palette[i];
                map[i] = (int16_t)PackColorForFormat(j.df, e.red, e.green, e.blue, 0);
            }
            d[DstColumn(j, x)] = (uint8_t)map[i];
        }
    }
    return 0;
}

// ---- B: direct colour to palette ----
int DirectToPalette(const ConvertJob &j)
{
    const PixelFormatInfo &f = *j.sf;
    int bytes = PixelValueBytes(f.depth);
    // A one-byte or unknown source depth returns success having written nothing.
    if (bytes < 2)
        return 0;
    for (int y = 0; y < j.height; y++) {
        const uint8_t *s = SrcRow(j, y);
        uint8_t *d = DstRow(j, y);
        for (int x = 0; x < j.width; x++) {
            // Reads only the bytes the depth needs, stepping by bytesPerPixel.
            uint32_t v = LoadPixelValue(s + x * f.bytesPerPixel, bytes);
            uint32_t r, g, b, a;
            // Narrow channels are brought to 0-255 so they match the palette's scale.
            UnpackColorFromFormat(&f, v, &r, &g, &b, &a);
            d[DstColumn(j, x)] = (uint8_t)PackColorForFormat(j.df, r, g, b, a);
        }
    }
    return 0;
}

// ---- C: index copy; the result is the highest index written ----
int CopyIndices(const ConvertJob &j)
{
    if (j.sf->depth != 8)
        return -1;
    // The highest index seen: a rectangle holding 3, 7 and 2 returns 7, and all-zero data returns
    // 0.
    int highest = 0;
    for (int y = 0; y < j.height; y++) {
        const uint8_t *s = SrcRow(j, y);
        uint8_t *d = DstRow(j, y);
        for (int x = 0; x < j.width; x++) {
            d[DstColumn(j, x)] = s[x];
            if (s[x] > highest)
                highest = s[x];
        }
    }
    return highest;
}

// ---- D: same layout, byte for byte ----
int CopySameLayout(const ConvertJob &j)
{
    int bpp = j.sf->bytesPerPixel;
    int bytes = PixelValueBytes(j.sf->depth);
    uint32_t key = KeyCut(j.keyColour, j.sf->depth);
    for (int y = 0; y < j.height; y++) {
        const uint8_t *s = SrcRow(j, y);
        uint8_t *d = DstRow(j, y);
        // Mirroring copies pixel by pixel into reversed columns. skipKeyPixels is never set
        // together with mirror.
        if (j.mirror) {
            for (int x = 0; x < j.width; x++)
                memcpy(d + DstColumn(j, x) * bpp, s + x * bpp, bpp);
        } else if (j.skipKeyPixels && bytes != 0) {
            for (int x = 0; x < j.width; x++)
                if (LoadPixelValue(s + x * bpp, bytes) != key)
                    memcpy(d + x * bpp, s + x * bpp, bpp);
        } else {
            memcpy(d, s, (size_t)j.width * bpp);
        }
    }
    return 0;
}

// ---- E: same colour layout, colour key becomes alpha ----
int KeyToAlphaSameLayout(const ConvertJob &j)
{
    const PixelFormatInfo &f = *j.df;
    int bytes = PixelValueBytes(f.depth);
    if (bytes == 0)
        return 0;
    // The key is packed in the destination layout with full alpha, then cut to the pixel's bytes.
    uint32_t key = KeyCut(PackColorForFormat(&f, (j.keyColour >> 16) & 0xFF, (j.keyColour >> 8) & 0xFF,
                                             j.keyColour & 0xFF, 255),
                          f.depth);
    uint32_t nonColour = KeyCut(~(f.redMask | f.greenMask | f.blueMask), f.depth);
    // At 16 and 32 bits, every bit outside the colour masks is set before the compare, so a source
    // pixel's alpha and spare bits do not decide whether it matches the key. 8- and 24-bit pixels
    // are compared as they are.
    bool fillNonColour = f.depth == 16 || f.depth == 32;
    int sbpp = j.sf->bytesPerPixel, dbpp = f.bytesPerPixel;
    for (int y = 0; y < j.height; y++) {
        const uint8_t *s = SrcRow(j, y);
        uint8_t *d = DstRow(j, y);
        for (int x = 0; x < j.width; x++) {
            uint32_t v = LoadPixelValue(s + x * sbpp, bytes);
            if (fillNonColour)
                v |= nonColour;
            // A match clears the alpha bits and keeps the colour; anything else gets full alpha.
            // With alpha mask 0xFF000000, a value 0xFFFF00FF equal to the key is stored as
            // 0x00FF00FF.
            v = v == key ? (v & ~f.alphaMask) : (v | f.alphaMask);
            StorePixelValue(d + DstColumn(j, x) * dbpp, bytes, v);
        }
    }
    return 0;
}

// ---- F to M: fixed layouts ----

enum Layout { LAY_PAL8, LAY_565, LAY_X555, LAY_A555, LAY_RGB24, LAY_XRGB32, LAY_ARGB32, LAY_RGB32_ANY };

bool HasMasks(const PixelFormatInfo &f, int depth, uint32_t r, uint32_t g, uint32_t b)
{
    return f.depth == depth && f.redMask == r && f.greenMask == g && f.blueMask == b;
}

// X555 and A555 differ only in the alpha mask. RGB24 ignores the alpha mask and RGB32_ANY accepts
// any, so one row serves both 32-bit destinations.
bool MatchesLayout(const PixelFormatInfo &f, Layout l)
{
    switch (l) {
    case LAY_PAL8: return f.depth == 8;
    case LAY_565: return HasMasks(f, 16, 0xF800, 0x07E0, 0x001F) && f.alphaMask == 0;
    case LAY_X555: return HasMasks(f, 16, 0x7C00, 0x03E0, 0x001F) && f.alphaMask == 0;
    case LAY_A555: return HasMasks(f, 16, 0x7C00, 0x03E0, 0x001F) && f.alphaMask == 0x8000;
    case LAY_RGB24: return HasMasks(f, 24, 0xFF0000, 0xFF00, 0xFF);
    case LAY_XRGB32: return HasMasks(f, 32, 0xFF0000, 0xFF00, 0xFF) && f.alphaMask == 0;
    case LAY_ARGB32: return HasMasks(f, 32, 0xFF0000, 0xFF00, 0xFF) && f.alphaMask == 0xFF000000;
    case LAY_RGB32_ANY: return HasMasks(f, 32, 0xFF0000, 0xFF00, 0xFF);
    }
    return false;
}

// What a per-pixel formula sees besides the pixel value.
struct FixedCtx {
    const PaletteEntry *palette;
    uint32_t key;    // 0x00RRGGBB
    // Keys from 5-6-5 sources are compared in 5-5-5, so green's lowest bit does not count. The key
    // 0x00FF00FF gives 0x7C1F.
    uint32_t key555; // the key cut to 5-5-5
};

typedef uint32_t (*PixelOp)(uint32_t v, const FixedCtx &c);

// Keeps the top 5, 6 and 5 bits of each channel: white gives 0xFFFF here and 0x7FFF with To555.
uint32_t To565(uint32_t r, uint32_t g, uint32_t b) { return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3); }
uint32_t To555(uint32_t r, uint32_t g, uint32_t b) { return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3); }
inline uint32_t R8(uint32_t v) { return (v >> 16) & 0xFF; }
inline uint32_t G8(uint32_t v) { return (v >> 8) & 0xFF; }
inline uint32_t B8(uint32_t v) { return v & 0xFF; }
// Blue stays while red and green move down one bit, dropping green's lowest, so 0xFFFF gives
// 0x7FFF.
inline uint32_t Squeeze565To555(uint32_t v) { return (v & 0x1F) | ((v & 0xFFC0) >> 1); }
// The low bits of each widened channel stay zero and there is no alpha byte, so 0xFFFF gives
// 0xF8FCF8.
inline uint32_t Widen565To888(uint32_t v) { return ((v & 0x1F) << 3) | ((v & 0x07E0) << 5) | ((v & 0xF800) << 8); }

// The colour part of a palette entry decides the key; the reserved byte does not.
inline bool EntryIsKey(uint32_t e, const FixedCtx &c) { return (e & 0xFFFFFF) == (c.key & 0xFFFFFF); }

uint32_t OpPalTo565(uint32_t e, const FixedCtx &) { return To565(R8(e), G8(e), B8(e)); }
// The top bit is set here although the X555 layout has no alpha mask.
uint32_t OpPalToX555(uint32_t e, const FixedCtx &) { return To555(R8(e), G8(e), B8(e)) | 0x8000; }
// The entry's reserved byte is replaced by 0xFF.
uint32_t OpPalToX8888(uint32_t e, const FixedCtx &) { return e | 0xFF000000; }
uint32_t OpPalKeyToA555(uint32_t e, const FixedCtx &c)
{
    return To555(R8(e), G8(e), B8(e)) | (EntryIsKey(e, c) ? 0 : 0x8000);
}
uint32_t OpPalKeyToA8888(uint32_t e, const FixedCtx &c)
{
    // The key entry keeps its colour with alpha 0.
    return EntryIsKey(e, c) ? (e & 0xFFFFFF) : (e | 0xFF000000);
}
uint32_t OpRgbTo565(uint32_t v, const FixedCtx &) { return To565(R8(v), G8(v), B8(v)); }
uint32_t OpRgbToX555(uint32_t v, const FixedCtx &) { return To555(R8(v), G8(v), B8(v)) | 0x8000; }
// A three-byte load leaves the top byte 0, so the OR gives full alpha.
uint32_t OpRgbTo8888(uint32_t v, const FixedCtx &) { return v | 0xFF000000; }
uint32_t OpRgbKeyToA555(uint32_t v, const FixedCtx &c)
{
    return To555(R8(v), G8(v), B8(v)) | (v == c.key ? 0 : 0x8000);
}
uint32_t OpRgbKeyToA8888(uint32_t v, const FixedCtx &c) { return v == c.key ? v : (v | 0xFF000000); }
uint32_t OpXrgbTo565(uint32_t v, const FixedCtx &)
{
    // Picks each channel's top bits in place and drops the top byte. 0x00FF8040 gives 0xFC08, the
    // same as To565(255, 128, 64).
    return ((v & 0xF80000) >> 8) | ((v & 0xFC00) >> 5) | ((v & 0xF8) >> 3);
}
uint32_t Op565KeyToA555(uint32_t v, const FixedCtx &c)
{
    uint32_t s = Squeeze565To555(v);
    return s == c.key555 ? s : (s | 0x8000);
}
uint32_t Op565KeyToA8888(uint32_t v, const FixedCtx &c)
{
    return Widen565To888(v) | (Squeeze565To555(v) == c.key555 ? 0 : 0xFF000000);
}
uint32_t Op565To888(uint32_t v, const FixedCtx &) { return Widen565To888(v); }

typedef void (*FixedRowFunc)(uint8_t *d, const uint8_t *s, int width, const FixedCtx &c);

// One row of a fixed path: read SrcBytes (a palette index when 1), apply the
// formula, store DstBytes.
template <int SrcBytes, int DstBytes, PixelOp Op>
void FixedRow(uint8_t *d, const uint8_t *s, int width, const FixedCtx &c)
{
    // SrcBytes is a template constant, so the choice between palette lookup and value load is
    // fixed at compile time for each row type.
    for (int x = 0; x < width; x++) {
        uint32_t v = SrcBytes == 1 ? PaletteEntryValue(c.palette[s[x]]) : LoadPixelValue(s + x * SrcBytes, SrcBytes);
        StorePixelValue(d + x * DstBytes, DstBytes, Op(v, c));
    }
}

// 16-bit to 16-bit rows that have a packed form: four pixels at a time with
// MMX, else two in a 32-bit word; both give what the per-pixel formula gives.
struct Pack565To555 {
    // Two little-endian pixels share one word. Masking before the shift keeps the upper pixel's
    // bits from moving into the lower one.
    static uint32_t Pair(uint32_t w) { return (w & 0x001F001F) | ((w & 0xFFC0FFC0) >> 1); }
    static __m64 Quad(__m64 q)
    {
        return _mm_or_si64(_mm_and_si64(q, _mm_set1_pi16(0x001F)),
                           _mm_srli_pi16(_mm_and_si64(q, _mm_set1_pi16((short)0xFFC0)), 1));
    }
    static uint32_t One(uint32_t v) { return Squeeze565To555(v); }
};

struct Pack555To565 {
    // Green's lowest 5-5-5 bit stays at bit 5 and is also copied to bit 6, so 5-bit green g
    // becomes 2g + (g & 1): 1 gives 3 and 31 gives 63. Bit 15 is dropped.
    static uint32_t Pair(uint32_t w) { return (w & 0x003F003F) | ((w & 0x7FE07FE0) << 1); }
    static __m64 Quad(__m64 q)
    {
        return _mm_or_si64(_mm_and_si64(q, _mm_set1_pi16(0x003F)),
                           _mm_slli_pi16(_mm_and_si64(q, _mm_set1_pi16(0x7FE0)), 1));
    }
    static uint32_t One(uint32_t v) { return (v & 0x3F) | ((v & 0x7FE0) << 1); }
};

template <class P> void PackedRow16(uint8_t *d, const uint8_t *s, int width, const FixedCtx &)
{
    int x = 0;
    if (UseMmx()) {
        for (; x + 4 <= width; x += 4) {
            __m64 q;
            // memcpy loads and stores avoid unaligned access through __m64 and uint32_t pointers.
            memcpy(&q, s + x * 2, 8);
            q = P::Quad(q);
            memcpy(d + x * 2, &q, 8);
        }
        // Clears the MMX state so later x87 floating-point code works.
        _mm_empty();
    } else {
        for (; x + 2 <= width; x += 2) {
            uint32_t w;
            memcpy(&w, s + x * 2, 4);
            w = P::Pair(w);
            memcpy(d + x * 2, &w, 4);
        }
    }
    // The pixels left over, up to three after the MMX loop and at most one after the word loop, go
    // through the per-pixel formula.
    for (; x < width; x++)
        StorePixelValue(d + x * 2, 2, P::One(LoadPixelValue(s + x * 2, 2)));
}

struct FixedPath {
    Layout src;
    int key;
    Layout dst;
    FixedRowFunc row;
};

// Rows of one source layout and key setting sit together; the first row
// whose destination matches does the work.
const FixedPath kFixedPaths[] = {
    {LAY_PAL8, 0, LAY_565, FixedRow<1, 2, OpPalTo565>},
    {LAY_PAL8, 0, LAY_X555, FixedRow<1, 2, OpPalToX555>},
    {LAY_PAL8, 0, LAY_XRGB32, FixedRow<1, 4, OpPalToX8888>},
    {LAY_PAL8, 1, LAY_A555, FixedRow<1, 2, OpPalKeyToA555>},
    {LAY_PAL8, 1, LAY_ARGB32, FixedRow<1, 4, OpPalKeyToA8888>},
    {LAY_RGB24, 0, LAY_565, FixedRow<3, 2, OpRgbTo565>},
    {LAY_RGB24, 0, LAY_X555, FixedRow<3, 2, OpRgbToX555>},
    {LAY_RGB24, 0, LAY_RGB32_ANY, FixedRow<3, 4, OpRgbTo8888>},
    {LAY_RGB24, 1, LAY_A555, FixedRow<3, 2, OpRgbKeyToA555>},
    {LAY_RGB24, 1, LAY_ARGB32, FixedRow<3, 4, OpRgbKeyToA8888>},
    {LAY_XRGB32, 0, LAY_565, FixedRow<4, 2, OpXrgbTo565>},
    {LAY_565, 1, LAY_A555, FixedRow<2, 2, Op565KeyToA555>},
    {LAY_565, 1, LAY_ARGB32, FixedRow<2, 4, Op565KeyToA8888>},
    {LAY_565, 0, LAY_RGB24, FixedRow<2, 3, Op565To888>},
    {LAY_565, 0, LAY_XRGB32, FixedRow<2, 4, Op565To888>},
    {LAY_565, 0, LAY_X555, PackedRow16<Pack565To555>},
    {LAY_X555, 0, LAY_565, PackedRow16<Pack555To565>},
};

// Source layouts in the order the fixed paths are tried.
const Layout kFixedSources[] = {LAY_PAL8, LAY_RGB24, LAY_XRGB32, LAY_565, LAY_X555};

// Only the first matching source layout is used. If it has rows for this key setting but none for
// the destination, null sends the call to the general path; a layout with no such rows lets later
// layouts be tried. For example, a 5-6-5 source without a key going to an A8R8G8B8 destination
// finds 5-6-5 rows, but none match, so the result is null.
const FixedPath *FindFixedPath(const ConvertJob &j)
{
    for (Layout src : kFixedSources) {
        if (!MatchesLayout(*j.sf, src))
            continue;
        bool sourceHasRows = false;
        for (const FixedPath &p : kFixedPaths) {
            if (p.src != src || p.key != j.keyToAlpha)
                continue;
            sourceHasRows = true;
            if (MatchesLayout(*j.df, p.dst))
                return &p;
        }
        if (sourceHasRows)
            return nullptr; // that path's rows do not include this destination
    }
    return nullptr;
}

int RunFixedPath(const ConvertJob &j, const FixedPath &p)
{
    // The palette is taken from the source format on every path; only rows reading one byte use
    // it.
    FixedCtx c;
    c.palette = j.sf->palette;
    c.key = j.keyColour;
    // The key is cut to 5-5-5 once per call for the 5-6-5 key rows.
    c.key555 = To555((j.keyColour >> 16) & 0xFF, (j.keyColour >> 8) & 0xFF, j.keyColour & 0xFF);
    for (int y = 0; y < j.height; y++)
        p.row(DstRow(j, y), SrcRow(j, y), j.width, c);
    return 0;
}

// ---- General path ----

struct Channel {
    uint32_t srcMask;
    int srcShift;
    uint64_t srcMax;
    uint32_t dstMask;
    int dstShift;
    // An 8-bit source to a 5-bit destination gives 3; 5 bits to 8 gives -3.
    int d;            // source width minus destination width
    // 7 when d is -3.
    uint64_t fill;    // 2^(-d) - 1 when the channel gains bits
    // An 8-bit channel at shift 16 narrowed to 5 bits gives 0x70000.
    uint32_t dropped; // source bits a narrowing drops, at their place
    // For each matrix cell, the dither value scaled to d bits and placed at the source shift.
    uint32_t threshold[16];
    // Running remainder for dither mode 2. The channels are built once per call, so it carries
    // across all pixels and rows.
    uint32_t error;
};

// A 4 x 4 ordered-dither matrix holding 0 to 15 once each, indexed by (y & 3) * 4 + (x & 3).
const uint32_t kDitherMatrix[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

void SetupChannel(Channel &c, uint32_t srcMask, int srcShift, int srcBits, uint32_t dstMask, int dstShift,
                  int dstBits)
{
    c.srcMask = srcMask;
    c.srcShift = srcShift;
    // The largest source value, such as 31 for a 5-bit mask. 0 marks an absent channel, which
    // converts to 0.
    c.srcMax = srcBits ? (uint64_t)(srcMask >> srcShift) : 0;
    c.dstMask = dstMask;
    c.dstShift = dstShift;
    c.d = srcBits - dstBits;
    c.fill = c.d < 0 ? ChannelMax(-c.d) : 0;
    c.dropped = c.d > 0 ? (uint32_t)(ChannelMax(c.d) << srcShift) : 0;
    // Scales the cell's 0-15 value to d bits: with d = 3, cell 8 gives 64 >> 4 = 4.
    for (int i = 0; i < 16; i++)
        c.threshold[i] = c.d > 0 ? (uint32_t)(((kDitherMatrix[i] << c.d) >> 4) << srcShift) : 0;
    c.error = 0;
}

// A channel value from the source's width to the destination's.
uint32_t ConvertChannel(const Channel &c, uint64_t x)
{
    // Narrowing drops the low bits. Widening shifts up and fills the new low bits in proportion to
    // the value, so 0 and the source maximum map to 0 and the destination maximum. From 5 to 8
    // bits, 31 becomes 248 + 7 = 255 and 16 becomes 128 + 3 = 131.
    if (c.srcMax == 0)
        return 0;
    if (c.d > 0)
        return (uint32_t)(x >> c.d);
    if (c.d < 0)
        return (uint32_t)((x << -c.d) + x * c.fill / c.srcMax);
    return (uint32_t)x;
}

// Rounds a part up where the dropped bits call for it, then keeps it in its mask.
uint32_t DitherPart(const ConvertJob &j, Channel &c, uint32_t part, uint32_t tested, int i)
{
    // part is the converted channel at its destination place, and tested is the raw source value;
    // lost keeps the source bits the narrowing dropped. Mode 1 adds one step when lost exceeds the
    // cell's threshold. Mode 2 adds one when the accumulated error passes the dropped mask, then
    // keeps the remainder. With 7 as the mask, lost 5 then 5 gives no step at first, then error
    // 10, a step, and 2 left.
    if (c.d > 0) {
        uint32_t lost = tested & c.dropped;
        if (j.ditherMode == 1 && c.threshold[i] < lost) {
            part += 1u << c.dstShift;
        } else if (j.ditherMode == 2) {
            c.error += lost;
            if (c.error > c.dropped)
                part += 1u << c.dstShift;
            c.error &= c.dropped;
        }
    }
    // At the channel's maximum the added step lands above the mask, so the clamp keeps the value
    // at the maximum instead of spilling into the next field.
    return part > c.dstMask ? c.dstMask : part;
}

inline uint32_t ReadValue(const uint8_t *row, int x, const PixelFormatInfo &f, int bytes)
{
    // A one-byte format is read as a palette index. The channels are then cut from the entry's
    // 32-bit value with the format's masks.
    if (bytes == 1)
        return PaletteEntryValue(f.palette[row[x]]);
    return LoadPixelValue(row + x * f.bytesPerPixel, bytes);
}

int GeneralPath(const ConvertJob &j)
{
    const PixelFormatInfo &s = *j.sf, &d = *j.df, &a = *j.af;
    int sbytes = PixelValueBytes(s.depth), dbytes = PixelValueBytes(d.depth);
    int abytes = j.alphaFromImage ? PixelValueBytes(a.depth) : 0;
    // An unknown source depth, or an unknown alpha-image depth, refuses the whole call.
    if (sbytes == 0 || (j.alphaFromImage && abytes == 0))
        return -1;
    bool dstHasAlpha = d.alphaBits != 0, srcHasAlpha = s.alphaBits != 0;
    // Dithering runs only when some channel width differs. An alpha image counts only its red
    // width against the destination alpha.
    bool widthsDiffer = s.redBits != d.redBits || s.greenBits != d.greenBits || s.blueBits != d.blueBits ||
                        (j.alphaFromImage && a.redBits != d.alphaBits);
    Channel ch[4]; // red, green, blue, alpha
    SetupChannel(ch[0], s.redMask, s.redShift, s.redBits, d.redMask, d.redShift, d.redBits);
    SetupChannel(ch[1], s.greenMask, s.greenShift, s.greenBits, d.greenMask, d.greenShift, d.greenBits);
    SetupChannel(ch[2], s.blueMask, s.blueShift, s.blueBits, d.blueMask, d.blueShift, d.blueBits);
    if (j.alphaFromImage)
        SetupChannel(ch[3], a.redMask, a.redShift, a.redBits, d.alphaMask, d.alphaShift, d.alphaBits);
    else
        SetupChannel(ch[3], s.alphaMask, s.alphaShift, s.alphaBits, d.alphaMask, d.alphaShift, d.alphaBits);
    // Full alpha in destination units, such as 255 for an 8-bit mask at shift 24; 0 when the
    // destination has no alpha.
    uint32_t dstAlphaMax = d.alphaBits ? (uint32_t)((uint64_t)d.alphaMask >> d.alphaShift) : 0;
    uint32_t allDstMasks = d.redMask | d.greenMask | d.blueMask | d.alphaMask;

    // The key in source units, for the key-to-alpha test.
    uint32_t kr = 0, kg = 0, kb = 0;
    // The key is packed in source units. For a palette source that gives an index, and that entry
    // supplies the colour compared.
    if (j.keyToAlpha) {
        uint32_t k = PackColorForFormat(&s, (j.keyColour >> 16) & 0xFF, (j.keyColour >> 8) & 0xFF,
                                        j.keyColour & 0xFF, 255);
        if (sbytes == 1)
            k = PaletteEntryValue(s.palette[k & 0xFF]);
        kr = (k & s.redMask) >> s.redShift;
        kg = (k & s.greenMask) >> s.greenShift;
        kb = (k & s.blueMask) >> s.blueShift;
    }
    // Raw key for skipping: a palette source compares its index byte with the key's low byte.
    uint32_t skipKey = KeyCut(j.keyColour, s.depth);

    for (int y = 0; y < j.height; y++) {
        const uint8_t *srow = SrcRow(j, y);
        const uint8_t *arow = j.alphaFromImage ? AlphaRow(j, y) : nullptr;
        uint8_t *drow = DstRow(j, y);
        // Key-skipped pixels leave their destination untouched.
        for (int x = 0; x < j.width; x++) {
            // A palette source is keyed by its index, the others by their value.
            if (j.skipKeyPixels &&
                (sbytes == 1 ? srow[x] : LoadPixelValue(srow + x * s.bytesPerPixel, sbytes)) == skipKey)
                continue;
            uint32_t v = ReadValue(srow, x, s, sbytes);
            uint32_t av = arow ? ReadValue(arow, x, a, abytes) : 0;
            uint32_t r = (v & s.redMask) >> s.redShift;
            uint32_t g = (v & s.greenMask) >> s.greenShift;
            uint32_t b = (v & s.blueMask) >> s.blueShift;
            uint32_t al;
            bool alphaConverted = false;
            // Alpha is chosen in this order: the key test, then the alpha image, then full alpha
            // for a source without alpha, then 0 when the destination has none, else the source's
            // own alpha converted. alphaFromRed then overrides with the red value, still in source
            // units and undithered; key-to-alpha is never set together with it.
            if (dstHasAlpha && j.keyToAlpha) {
                al = (r == kr && g == kg && b == kb) ? 0 : dstAlphaMax;
            } else {
                if (j.alphaFromImage) {
                    al = ConvertChannel(ch[3], (av & a.redMask) >> a.redShift);
                    alphaConverted = true;
                } else if (!srcHasAlpha) {
                    al = dstAlphaMax;
                } else if (!dstHasAlpha) {
                    al = 0;
                } else {
                    al = ConvertChannel(ch[3], (v & s.alphaMask) >> s.alphaShift);
                    alphaConverted = true;
                }
                if (j.alphaFromRed) {
                    al = r;
                    alphaConverted = false;
                }
            }
            r = ConvertChannel(ch[0], r);
            g = ConvertChannel(ch[1], g);
            b = ConvertChannel(ch[2], b);
            // Only colour is cleared; the alpha chosen above is kept.
            if (j.blackColour)
                r = g = b = 0;
            uint32_t p = (uint32_t)(((uint64_t)r << d.redShift) | ((uint64_t)b << d.blueShift) |
                                    ((uint64_t)g << d.greenShift));
            // Alpha is masked so a wider value cannot reach other fields.
            p |= (uint32_t)((uint64_t)al << d.alphaShift) & d.alphaMask;
            if (widthsDiffer) {
                // Matrix cell of this pixel: x = 5, y = 6 gives 2 * 4 + 1 = 9.
                int i = (y & 3) * 4 + (x & 3);
                uint32_t parts = 0;
                for (int c = 0; c < 3; c++)
                    parts |= DitherPart(j, ch[c], p & ch[c].dstMask, v, i);
                // Only alpha converted through its channel is dithered. Key, full, zero and
                // red-derived alpha are kept exactly.
                if (alphaConverted)
                    parts |= DitherPart(j, ch[3], p & d.alphaMask, j.alphaFromImage ? av : v, i);
                else
                    parts |= p & d.alphaMask;
                p = (p & ~allDstMasks) | parts;
            }
            uint8_t *out = drow + DstColumn(j, x) * d.bytesPerPixel;
            // Spare bits of 16- and 32-bit destinations are set.
            if (d.depth == 16 || d.depth == 32)
                p |= d.unusedMask;
            StorePixelValue(out, dbytes, p);
        }
    }
    return 0;
}

} // namespace

void SetConverterMmxOverride(int mode) { g_mmxOverride = mode; }

// Returns -1 for an empty rectangle, block-compressed formats or an unreadable depth. Otherwise it
// returns the result of the one path chosen: the index copy gives the highest index written, and
// the others give 0. The tests run in a fixed order, and later paths see only what earlier ones
// let through.
int ConvertPixelsBetweenFormats(void *dstPixels, int32_t dstPitch, const PixelFormatInfo *dstFormat,
                                const void *srcPixels, int32_t srcPitch, const PixelFormatInfo *srcFormat,
                                const void *alphaPixels, int32_t alphaPitch,
                                const PixelFormatInfo *alphaFormat, int32_t dstX, int32_t dstY,
                                const int32_t *srcRect, int mirror, int keyToAlpha, uint32_t keyColour,
                                int ditherMode, int blackColour, int alphaFromRed, int skipKeyPixels,
                                int remapPalette)
{
    // Without an alpha format, j.af points at a zeroed format, so its fields can always be read
    // and give 0.
    static const PixelFormatInfo kNoFormat = {};
    ConvertJob j;
    j.dst = (uint8_t *)dstPixels;
    j.dstPitch = dstPitch;
    j.df = dstFormat;
    j.src = (const uint8_t *)srcPixels;
    j.srcPitch = srcPitch;
    j.sf = srcFormat;
    j.alpha = (const uint8_t *)alphaPixels;
    j.alphaPitch = alphaPitch;
    j.af = alphaFormat ? alphaFormat : &kNoFormat;
    j.dstX = dstX;
    j.dstY = dstY;
    j.left = srcRect[0];
    j.top = srcRect[1];
    // The rectangle's right and bottom are exclusive: {2, 3, 10, 7} gives 8 x 4 pixels.
    j.width = srcRect[2] - srcRect[0];
    j.height = srcRect[3] - srcRect[1];
    j.mirror = mirror;
    j.keyColour = keyColour;
    j.ditherMode = ditherMode;
    j.blackColour = blackColour;
    j.alphaFromRed = alphaFromRed;

    const PixelFormatInfo &s = *srcFormat, &d = *dstFormat;
    bool dstHasAlpha = d.alphaBits != 0;
    // True when destination alpha is fed by the alpha image or by the source's own alpha;
    // key-to-alpha then yields to it.
    bool alphaWritten = dstHasAlpha && (alphaPixels != nullptr || s.alphaBits != 0);
    // An alpha image is ignored when the source has alpha of its own.
    j.alphaFromImage = dstHasAlpha && alphaPixels != nullptr && s.alphaBits == 0;
    j.keyToAlpha = (keyToAlpha && !alphaWritten && dstHasAlpha && !alphaFromRed) ? 1 : 0;
    // Key skipping is dropped when mirroring.
    j.skipKeyPixels = (skipKeyPixels && !mirror) ? 1 : 0;

    // Catches empty and inverted rectangles before any row is touched.
    if (j.width <= 0 || j.height <= 0)
        return -1;
    // Block-compressed data has no pixels to move; callers decode it first.
    if (s.dxtCode != 0 || d.dxtCode != 0 || (j.alphaFromImage && j.af->dxtCode != 0))
        return -1;

    bool sameRgbMasks = s.redMask == d.redMask && s.greenMask == d.greenMask && s.blueMask == d.blueMask;
    // The whole palette arrays are compared; identical palettes fall through to the plain index
    // copy.
    if (remapPalette && s.bytesPerPixel == 1 && d.bytesPerPixel == 1 &&
        memcmp(s.palette, d.palette, sizeof(s.palette)) != 0)
        return RemapPalette(j);
    if (d.depth == 8 && s.depth != 8 && !alphaFromRed)
        return DirectToPalette(j);
    // Sources reaching here are 8-bit, since DirectToPalette took the others. The copy handles
    // mirroring, but key skipping and black colour send the call on.
    if (d.depth == 8 && !blackColour && !j.skipKeyPixels && !alphaFromRed)
        return CopyIndices(j);
    // The raw byte copy needs identical masks and no change to alpha.
    if (!j.keyToAlpha && !j.alphaFromImage && !blackColour && !alphaFromRed && s.depth == d.depth &&
        sameRgbMasks && s.alphaMask == d.alphaMask)
        return CopySameLayout(j);
    if (!j.skipKeyPixels && dstHasAlpha && j.keyToAlpha && !blackColour && !alphaFromRed &&
        s.depth == d.depth && sameRgbMasks)
        return KeyToAlphaSameLayout(j);
    // Fixed rows cannot mirror, dither, skip, blacken or read an alpha image, so any of these
    // sends the call to the general path.
    if (!j.skipKeyPixels && !ditherMode && !blackColour && !alphaFromRed && !mirror && alphaPixels == nullptr) {
        const FixedPath *p = FindFixedPath(j);
        if (p != nullptr)
            return RunFixedPath(j, *p);
    }
    return GeneralPath(j);
}

} // namespace Vornel
