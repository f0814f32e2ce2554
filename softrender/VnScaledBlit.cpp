// Scaled blit: ordering and mirroring of the rectangle, the hand-over of
// exact-size draws to the unscaled blit, the refusals, the clip, the start
// counters and the choice of the kernel family.
#include "softrender/VnScaledBlitInternal.h"
#include "core/VnSystemState.h"

namespace Vornel {

uint8_t ScaledBlitPalette[1024];

namespace {

// Rectangles this wide or high would overflow the signed 16.16 products.
const int64_t SCALED_RECT_LIMIT = 32768;

struct ScaledAxis {
    int32_t start, end; // ordered, end exclusive
    bool mirrored;
};

ScaledAxis OrderAxis(int32_t a, int32_t b)
{
    return b < a ? ScaledAxis{b, a, true} : ScaledAxis{a, b, false};
}

// 16.16 target pixels per source pixel, or 0 when the source is more than
// 65536 times larger, or when the last target pixel would sample past the
// source's edge (sources over 65536 pixels can round that way).
int32_t AxisRatio(int64_t size, int32_t sourceSize)
{
    const uint32_t ratio = (uint32_t)(size * 65536) / (uint32_t)sourceSize;
    if (ratio == 0 || (uint64_t)(size - 1) * 65536 / ratio >= (uint64_t)sourceSize)
        return 0;
    return (int32_t)ratio;
}

// Source index of the first drawn pixel and its counter, offset pixels in.
void StartOfAxis(int32_t offset, int32_t ratio, int32_t &index, int32_t &counter)
{
    const int32_t scaled = offset * 65536; // offset < 32768
    index = scaled / ratio;
    counter = ratio - scaled % ratio;
}

bool KindsFit(const MEMIMG *target, const MEMIMG *source, const MEMIMG *blend)
{
    const MemImageBody *tb = target->Body, *sb = source->Body;
    if (sb->Kind != MEMIMG_KIND_RGB565 && sb->Kind != MEMIMG_KIND_RGB32)
        return false;
    // The kernels write pixels of the source's size class.
    const int pixelBytes = sb->Kind == MEMIMG_KIND_RGB565 ? 2 : 4;
    if (tb->Kind != sb->Kind || tb->Format->bytesPerPixel != pixelBytes)
        return false;
    // The blend image is read at source coordinates.
    return !blend || (blend->Width >= source->Width && blend->Height >= source->Height);
}

void TakeScaledDrawState(ScaledBlitContext &c, const MemImageBody *sb, int useColourKey, const MEMIMG *blend)
{
    TakeBlendRows(c);
    c.colourKey = sb->ColorKey;
    c.palette = sb->PaletteBlock;
    c.keyOn = useColourKey != 0;
    c.hasBlend = blend != nullptr;
    c.sourcePalette = sb->PaletteFlag == 1;
    c.sourceAlpha = sb->AlphaFlag == 1;
    c.mmx = IsMmxAvailable() == 1;
}

void CopyScaledPalette(const MemImageBody *sb)
{
    if (sb->PaletteFlag != 1)
        return;
    // The count comes from the image body; the copy holds 256 entries.
    const int count = sb->PaletteCount < 256 ? sb->PaletteCount : 256;
    if (count > 0)
        memcpy(ScaledBlitPalette, sb->PaletteBlock, (size_t)count * (sb->Kind == MEMIMG_KIND_RGB565 ? 2 : 4));
}

} // namespace

void RasterBlitImageScaled(MEMIMG *target, const MEMIMG *source, const int32_t *rect, int useColourKey,
                           const MEMIMG *blend)
{
    const ScaledAxis x = OrderAxis(rect[0], rect[2]), y = OrderAxis(rect[1], rect[3]);
    const int64_t width = (int64_t)x.end - x.start, height = (int64_t)y.end - y.start;
    if (width == 0 || height == 0)
        return;
    if (width == source->Width && height == source->Height && !x.mirrored && !y.mirrored)
        return RasterBlitImage(target, source, x.start, y.start, useColourKey, blend);

    const MemImageBody *sb = source->Body;
    if (width >= SCALED_RECT_LIMIT || height >= SCALED_RECT_LIMIT || source->Width <= 0 || source->Height <= 0 ||
        !KindsFit(target, source, blend))
        return;
    ScaledBlitContext c;
    c.ratioX = AxisRatio(width, source->Width);
    c.ratioY = AxisRatio(height, source->Height);
    if (c.ratioX == 0 || c.ratioY == 0)
        return;

    RECT clipped = {x.start, y.start, x.end, y.end};
    const RECT area = DrawAreaWithin(target);
    IntersectRectInPlace(&clipped, &area);
    c.clippedWidth = (int)(clipped.right - clipped.left);
    c.clippedHeight = (int)(clipped.bottom - clipped.top);
    if (c.clippedWidth <= 0 || c.clippedHeight <= 0)
        return;
    int32_t column, row;
    StartOfAxis((int32_t)(clipped.left - x.start), c.ratioX, column, c.columnCounterStart);
    StartOfAxis((int32_t)(clipped.top - y.start), c.ratioY, row, c.rowCounter);
    if (x.mirrored)
        column = source->Width - 1 - column;
    if (y.mirrored)
        row = source->Height - 1 - row;

    const int sourceBytes = sb->Format->bytesPerPixel;
    c.sourceRow = source->Pixels + (ptrdiff_t)column * sourceBytes + (ptrdiff_t)row * sb->Pitch;
    c.sourceColumnStep = x.mirrored ? -sourceBytes : sourceBytes;
    c.sourceRowStep = y.mirrored ? -(ptrdiff_t)sb->Pitch : sb->Pitch;
    c.blendRow = nullptr;
    c.blendColumnStep = c.blendRowStep = 0;
    if (blend) {
        const ptrdiff_t blendPitch = blend->Body->Pitch;
        c.blendRow = blend->Pixels + column + (ptrdiff_t)row * blendPitch;
        c.blendColumnStep = x.mirrored ? -1 : 1;
        c.blendRowStep = y.mirrored ? -blendPitch : blendPitch;
    }
    const MemImageBody *tb = target->Body;
    c.targetPitch = tb->Pitch;
    c.targetRow = target->Pixels + (ptrdiff_t)clipped.left * tb->Format->bytesPerPixel +
                  (ptrdiff_t)clipped.top * tb->Pitch;

    TakeScaledDrawState(c, sb, useColourKey, blend);
    CopyScaledPalette(sb);
    if (sb->Kind == MEMIMG_KIND_RGB565)
        ScaledPixels16(c);
    else
        ScaledPixels32(c);
}

} // namespace Vornel
