// Memory images: the shared body, its views, formats and copies.
#include <limits.h>

#include "softrender/VnRasterInternal.h"
#include "softrender/VnSoftRender.h"

namespace Vornel {

// NewMemImage asks ScreenColorBits for the kind when it is given kind -1; while that hook is null,
// kind -1 reaches SetupMemImage unchanged and fails its range test.
SoftRenderHooks g_SoftRenderHooks;

namespace {

// The block holds two 1024-byte halves: CopyPaletteToBody writes 256 entries of at most 4 bytes
// into the first and copies them to PaletteCopy at the second.
const int PALETTE_BLOCK_BYTES = 2048;
const int PALETTE_HALF_BYTES = 1024;

// Ten shared descriptors: kinds 0 and 1 by (alpha, palette), then kinds 2 and 3.
struct MemImageFormatStore {
    PixelFormatInfo Formats[10];
    int Built[10];
};
MemImageFormatStore g_MemImageFormats;

struct ColourKindMasks {
    uint32_t Red, Green, Blue, Alpha;
};
// Indexed by kind 0 and 1. The kind-0 alpha mask selects the third byte of a 4-byte pixel, since
// the 5-6-5 word fills the first two.
const ColourKindMasks COLOUR_KIND_MASKS[2] = {
    {0xF800, 0x07E0, 0x001F, 0x00FF0000},
    {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
};

// Every channel gets the same bit count and mask, 0xFF for 8 bits and 0xFFFF otherwise, so readers
// of any channel see the single value.
void BuildSingleChannelFormat(PixelFormatInfo *f, int bits)
{
    const uint32_t mask = (bits == 8) ? 0xFFu : 0xFFFFu;
    f->depth = (uint16_t)bits;
    f->bytesPerPixel = (uint16_t)(bits / 8);
    f->redBits = f->greenBits = f->blueBits = f->alphaBits = (uint8_t)bits;
    f->redMask = f->greenMask = f->blueMask = f->alphaMask = mask;
}

// A palette forces 1 byte per pixel. A kind-0 image with alpha takes 4 bytes: the 5-6-5 word and
// the alpha byte at offset 2. For example, kind 0 with alpha and no palette gives 4.
int BytesPerPixelFor(int kind, int palette, int alpha)
{
    static const int KIND_BYTES[4] = {2, 4, 1, 2};
    int bytes = KIND_BYTES[kind];
    if (palette)
        bytes = 1;
    if (alpha && kind == MEMIMG_KIND_RGB565)
        bytes = 4;
    return bytes;
}

// Finds the smallest k with 2^k >= rowBytes, then keeps k only if the pitch is exactly 2^k. For
// example, a 1024-byte row with pitch 1024 gives 10, while a 1280-byte row with pitch 1280 gives
// -1.
int Log2PitchFor(int32_t rowBytes, int32_t pitch)
{
    int k = 0;
    while (k < 31 && ((int64_t)1 << k) < rowBytes)
        k++;
    return ((int64_t)pitch == ((int64_t)1 << k)) ? k : -1;
}

// Tracked allocation of a byte count that may not fit the allocator's int.
uint8_t *AllocPlane(int64_t bytes, int zero)
{
    // The range is checked in 64 bits before narrowing to the allocator's int, so an oversized
    // plane fails instead of wrapping.
    if (bytes < 0 || bytes > INT_MAX)
        return nullptr;
    void *p = zero ? TrackedAllocZero((int)bytes, nullptr, 0) : TrackedAlloc((int)bytes, nullptr, 0);
    return (uint8_t *)p;
}

// Caller-supplied pixels are left to their owner. PaletteCopy points into PaletteBlock, so it is
// only nulled and never freed.
void FreeBodyBuffers(MemImageBody *body)
{
    if (body->Pixels && !body->ExternalPixels)
        TrackedFree(body->Pixels);
    if (body->SecondPlane)
        TrackedFree(body->SecondPlane);
    if (body->RunTable)
        TrackedFree(body->RunTable);
    if (body->PaletteBlock)
        TrackedFree(body->PaletteBlock);
    body->Pixels = body->SecondPlane = body->RunTable = body->PaletteBlock = body->PaletteCopy = nullptr;
}

// A failed set-up releases everything, so a later set-up of the view starts
// afresh instead of reusing planes sized for other dimensions.
int FailSetup(MEMIMG *view)
{
    // Magic is still unset here and Body is null, so the view stays invalid and a retry allocates
    // a new body.
    FreeBodyBuffers(view->Body);
    TrackedFree(view->Body);
    view->Body = nullptr;
    return -1;
}

} // namespace

PixelFormatInfo *GetMemImagePixelFormat(int kind, int alpha, int palette)
{
    if (kind < 0 || kind > 3)
        return nullptr;
    // Slots 0 to 7 serve kinds 0 and 1 by alpha and palette, and kinds 2 and 3 take slots 8 and 9.
    // For example, kind 1 with alpha and no palette uses slot 5.
    const int slot = (kind <= MEMIMG_KIND_RGB32) ? kind * 4 + (alpha ? 1 : 0) + (palette ? 2 : 0) : kind + 6;
    PixelFormatInfo *f = &g_MemImageFormats.Formats[slot];
    // Each descriptor is built once and then shared by every body of that slot.
    if (g_MemImageFormats.Built[slot])
        return f;
    if (kind == MEMIMG_KIND_ALPHA8) {
        BuildSingleChannelFormat(f, 8);
    } else if (kind == MEMIMG_KIND_DEPTH16) {
        BuildSingleChannelFormat(f, 16);
    } else {
        const ColourKindMasks &m = COLOUR_KIND_MASKS[kind];
        // Depth follows BytesPerPixelFor: 8 with a palette, 16 for plain kind 0, and 32 otherwise,
        // including kind 0 with alpha.
        const int depth = palette ? 8 : (kind == MEMIMG_KIND_RGB565 && !alpha) ? 16 : 32;
        SetupFormatFromMasks(f, depth, m.Red, m.Green, m.Blue, alpha ? m.Alpha : 0);
    }
    g_MemImageFormats.Built[slot] = 1;
    return f;
}

int SetupMemImage(MEMIMG *view, int32_t width, int32_t height, int32_t pitch, uint32_t colorKey, int kind,
                  int palette, int alpha, int extraPlanes, void *externalPixels)
{
    // A view already set up is refused; the New functions zero the view first so this test passes.
    if (view->Magic == MEMIMG_MAGIC)
        return -1;
    if (kind < 0 || kind > 3)
        return -1;
    if (view->Body) {
        // Left over by an interrupted set-up: start from a clean body.
        FreeBodyBuffers(view->Body);
        memset(view->Body, 0, sizeof *view->Body);
    } else {
        view->Body = (MemImageBody *)TrackedAllocZero((int)sizeof(MemImageBody), nullptr, 0);
        if (!view->Body)
            return -1;
    }
    MemImageBody *body = view->Body;

    // A palette excludes alpha, and single-channel kinds take neither flag. BytesPerPixelFor and
    // the format slot rely on this.
    palette = palette ? 1 : 0;
    alpha = (alpha && !palette) ? 1 : 0;
    if (kind >= MEMIMG_KIND_ALPHA8)
        palette = alpha = 0;

    body->RefCount = 1;
    body->Width = width;
    body->Height = height;
    body->ColorKey = colorKey;
    body->Kind = kind;
    body->PaletteFlag = palette;
    body->AlphaFlag = alpha;
    body->SecondPlaneFilled = 0;
    body->RunTableValid = 0;

    if (palette) {
        body->PaletteBlock = AllocPlane(PALETTE_BLOCK_BYTES, 1);
        if (!body->PaletteBlock)
            return FailSetup(view);
        body->PaletteCopy = body->PaletteBlock + PALETTE_HALF_BYTES;
    }

    // The row width is computed in 64 bits. The limit keeps the round-up to 16 inside int32. For
    // example, width 10 of kind 0 is 20 bytes, which becomes pitch 32.
    const int64_t rowBytes = (int64_t)width * BytesPerPixelFor(kind, palette, alpha);
    if (rowBytes > INT_MAX - 15)
        return FailSetup(view);
    // A caller's pitch is used as given.
    body->Pitch = (pitch == -1) ? (int32_t)((rowBytes + 15) & ~(int64_t)15) : pitch;
    body->Log2Pitch = Log2PitchFor(pitch == -1 ? (int32_t)rowBytes : pitch, body->Pitch);
    body->Format = GetMemImagePixelFormat(kind, alpha, palette);

    // The plane size stays 64-bit so that AllocPlane can reject sizes above INT_MAX.
    const int64_t planeBytes = (int64_t)height * body->Pitch;
    if (externalPixels) {
        body->Pixels = (uint8_t *)externalPixels;
        body->ExternalPixels = 1;
    } else {
        body->ExternalPixels = 0;
        body->Pixels = AllocPlane(planeBytes, 0);
        if (!body->Pixels)
            return FailSetup(view);
    }
    // The second plane matches the pixel plane in size and is made only for alpha bodies, whose
    // pixels are 4 bytes wide as FillSecondPlane expects.
    if (alpha && extraPlanes && !body->SecondPlane) {
        body->SecondPlane = AllocPlane(planeBytes, 0);
        if (!body->SecondPlane)
            return FailSetup(view);
    }
    // BuildRunTable writes at most one code per pixel plus one end byte per row, so width + 5
    // bytes per row is enough.
    if (kind != MEMIMG_KIND_ALPHA8 && extraPlanes && !body->RunTable) {
        body->RunTable = AllocPlane(((int64_t)width + 5) * height, 0);
        if (!body->RunTable)
            return FailSetup(view);
    }

    // The magic is set only after every allocation succeeds, so any failure above leaves the view
    // invalid.
    view->Magic = MEMIMG_MAGIC;
    view->Width = width;
    view->Height = height;
    view->Pixels = body->Pixels;
    view->SecondPlane = body->SecondPlane;
    return 0;
}

int NewMemImage(MEMIMG *view, int32_t width, int32_t height, int kind)
{
    // Zeroing clears Magic and Body, so SetupMemImage neither refuses the view nor reuses a stale
    // body.
    memset(view, 0, sizeof *view);
    if (kind == -1 && g_SoftRenderHooks.ScreenColorBits)
        kind = (g_SoftRenderHooks.ScreenColorBits() == 16) ? MEMIMG_KIND_RGB565 : MEMIMG_KIND_RGB32;
    return SetupMemImage(view, width, height, -1, 0, kind, 0, 0, 0, nullptr);
}

int NewDepthMemImage(MEMIMG *view, int32_t width, int32_t height)
{
    memset(view, 0, sizeof *view);
    return SetupMemImage(view, width, height, -1, 0, MEMIMG_KIND_DEPTH16, 0, 0, 0, nullptr);
}

void ShareMemImageRegion(MEMIMG *view, const MEMIMG *source, int32_t x, int32_t y, int32_t width,
                         int32_t height)
{
    if (!IsMemImageValid(source))
        return;
    if (x < 0 || y < 0 || (int64_t)x + width > source->Width || (int64_t)y + height > source->Height)
        return;
    MemImageBody *body = source->Body;
    // The offset is added to the source view's own pointer, so a region of a region lands at the
    // combined position. The body's pitch is shared.
    const ptrdiff_t offset = (ptrdiff_t)x * body->Format->bytesPerPixel + (ptrdiff_t)y * body->Pitch;
    view->Magic = MEMIMG_MAGIC;
    view->Width = width;
    view->Height = height;
    view->Pixels = source->Pixels + offset;
    view->SecondPlane = body->SecondPlane ? source->SecondPlane + offset : nullptr;
    view->Body = body;
    // Each sharing view holds one reference; FreeMemImage frees the buffers when the last
    // reference is released.
    body->RefCount++;
}

int CopyMemImageRegion(MEMIMG *target, const MEMIMG *source, const RECT *sourceRect, int32_t x, int32_t y)
{
    // With no rectangle, the whole source is copied. The target's position comes from x and y, and
    // the converter's result is returned.
    int32_t rect[4] = {0, 0, source->Width, source->Height};
    if (sourceRect) {
        rect[0] = (int32_t)sourceRect->left;
        rect[1] = (int32_t)sourceRect->top;
        rect[2] = (int32_t)sourceRect->right;
        rect[3] = (int32_t)sourceRect->bottom;
    }
    const MemImageBody *tb = target->Body, *sb = source->Body;
    return ConvertPixelsBetweenFormats(target->Pixels, tb->Pitch, tb->Format, source->Pixels, sb->Pitch,
                                       sb->Format, nullptr, 0, nullptr, x, y, rect, 0, 0, 0, 0, 0, 0, 0, 0);
}

int IsMemImageValid(const MEMIMG *view)
{
    return (view->Magic == MEMIMG_MAGIC && view->Body) ? 1 : 0;
}

// Only views that are set up are freed. Clearing Magic makes a second free of the same view do
// nothing.
void FreeMemImage(MEMIMG *view)
{
    if (view->Magic != MEMIMG_MAGIC)
        return;
    MemImageBody *body = view->Body;
    if (body && --body->RefCount == 0) {
        FreeBodyBuffers(body);
        TrackedFree(body);
    }
    view->Body = nullptr;
    view->Magic = 0;
}

} // namespace Vornel
