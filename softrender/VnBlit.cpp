// Unscaled image blit: refusals, clipping, the per-call set-up and the
// choice among the per-pixel and transparent-run kernel families.
#include <limits.h>

#include "softrender/VnBlitSimd.h"
#include "core/VnSystemState.h"

namespace Vornel {

uint8_t BlitPaletteScratch[1024];

namespace {

int32_t SaturatedEnd(int32_t start, int32_t size)
{
    const int64_t end = (int64_t)start + size;
    return end > INT32_MAX ? INT32_MAX : (int32_t)end;
}

// The transparent-run codes describe the body's rows from its first pixel,
// so only an unclipped draw of a whole body may follow them.
bool UsesRunPath(const MEMIMG *source, const BlitSetup &b, int useColourKey)
{
    const MemImageBody *body = source->Body;
    return useColourKey == 1 && body->RunTableValid == 1 && body->RunTable && b.width == source->Width &&
           b.height == source->Height && source->Pixels == body->Pixels && source->Width == body->Width &&
           source->Height == body->Height;
}

void TakeDrawState(BlitSetup &b)
{
    TakeBlendRows(b);
    b.lerpPlane = Lerp6Table[b.param >> 2];
}

void TakeKeyAndPalette(BlitSetup &b, const MemImageBody *body)
{
    const uint32_t key = body->ColorKey;
    b.colourKey = key;
    b.keyCompare = key;
    if (body->PaletteFlag == 1) {
        b.keyPattern = key | key << 8 | key << 16 | key << 24;
        const int count = body->PaletteCount < 256 ? body->PaletteCount : 256;
        if (count > 0)
            memcpy(BlitPaletteScratch, body->PaletteBlock, (size_t)count * (body->Kind == MEMIMG_KIND_RGB565 ? 2 : 4));
    } else {
        b.keyPattern = body->Kind == MEMIMG_KIND_RGB565 ? (key | key << 16) : key;
    }
}

} // namespace

void RasterBlitImage(MEMIMG *target, const MEMIMG *source, int32_t x, int32_t y, int useColourKey,
                     const MEMIMG *blend)
{
    const MemImageBody *tb = target->Body, *sb = source->Body;
    if (sb->Kind != tb->Kind || tb->PaletteFlag == 1 || tb->AlphaFlag == 1)
        return;

    // A blend image is read at the source's positions; where it is smaller
    // than the source, only the part it covers is drawn.
    int32_t sourceWidth = source->Width, sourceHeight = source->Height;
    if (blend) {
        sourceWidth = blend->Width < sourceWidth ? blend->Width : sourceWidth;
        sourceHeight = blend->Height < sourceHeight ? blend->Height : sourceHeight;
    }
    RECT r = {x, y, SaturatedEnd(x, sourceWidth), SaturatedEnd(y, sourceHeight)};
    IntersectRectInPlace(&r, &g_DrawSettings.DrawArea);

    BlitSetup b;
    b.width = (int)(r.right - r.left);
    b.height = (int)(r.bottom - r.top);
    if (b.width <= 0 || b.height <= 0)
        return;
    // Inside the source now, so no overflow whatever x and y were.
    b.clipX = (int)((int64_t)r.left - x);
    b.clipY = (int)((int64_t)r.top - y);
    if (tb->Kind != MEMIMG_KIND_RGB565 && tb->Kind != MEMIMG_KIND_RGB32)
        return;
    b.runPath = UsesRunPath(source, b, useColourKey);

    const int sourceBytes = sb->Format->bytesPerPixel, targetBytes = tb->Format->bytesPerPixel;
    b.src = source->Pixels + (ptrdiff_t)b.clipY * sb->Pitch + (ptrdiff_t)b.clipX * sourceBytes;
    b.srcSkip = sb->Pitch - (ptrdiff_t)b.width * sourceBytes;
    b.dst = target->Pixels + (ptrdiff_t)r.top * tb->Pitch + (ptrdiff_t)r.left * targetBytes;
    b.dstSkip = tb->Pitch - (ptrdiff_t)b.width * targetBytes;
    b.blend = nullptr;
    b.blendSkip = 0;
    if (blend) {
        b.blend = blend->Pixels + (ptrdiff_t)b.clipY * blend->Body->Pitch + b.clipX;
        b.blendSkip = blend->Body->Pitch - (ptrdiff_t)b.width;
    }
    b.runCodes = sb->RunTable;
    b.palette = sb->PaletteBlock;
    TakeDrawState(b);
    TakeKeyAndPalette(b, sb);

    b.keyOn = useColourKey != 0;
    b.hasBlend = blend != nullptr;
    b.sourcePalette = sb->PaletteFlag == 1;
    b.sourceAlpha = sb->AlphaFlag == 1;
    b.mmx = IsMmxAvailable() == 1;

    // The SSE2 loops, chosen by the processor flag read at start-up, take
    // the combinations they have; the plain kernels take the rest.
    const bool sixteen = tb->Kind == MEMIMG_KIND_RGB565, simd = g_System.Sse2Available == 1;
    if (b.runPath) {
        if (!(simd && (sixteen ? BlitRunsSimd16(b) : BlitRunsSimd32(b))))
            sixteen ? BlitRuns16(b) : BlitRuns32(b);
    } else if (!(simd && (sixteen ? BlitSimd16(b) : BlitSimd32(b)))) {
        sixteen ? BlitPixels16(b) : BlitPixels32(b);
    }
}

} // namespace Vornel
