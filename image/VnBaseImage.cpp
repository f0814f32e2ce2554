// BASEIMAGE allocation and release, the standard pixel formats, and packing
// and unpacking colours for a format.
#include "image/VnImageInternal.h"

#include <string.h>

namespace Vornel {

namespace {

// Option word for 16-bit DIBs and the converter's dither mode; nothing sets it.
int g_sixteenBitDibOption = 0;

// Lowest run of set bits of a mask: its position and length.
void FindMaskRun(uint32_t mask, uint8_t *shift, uint8_t *bits)
{
    // The scan starts at the lowest set bit and counts only the unbroken run above it, so 0x07E0
    // gives shift 5 and bits 6, and set bits after a gap are ignored. A zero mask skips both loops
    // and yields shift 0 and bits 0.
    int s = 0, n = 0;
    if (mask != 0) {
        // This loop ends only because the mask is known to be nonzero here. A zero mask would
        // shift past bit 31.
        while (((mask >> s) & 1) == 0)
            s++;
        while (s + n < 32 && ((mask >> (s + n)) & 1) != 0)
            n++;
    }
    *shift = (uint8_t)s;
    *bits = (uint8_t)n;
}

// The standard layouts share 8-bit red, green and blue at 16, 8 and 0.
void SetupStandard(PixelFormatInfo *f, int depth, int bytes, uint32_t alphaMask, uint32_t unusedMask)
{
    f->depth = (uint16_t)depth;
    f->bytesPerPixel = (uint16_t)bytes;
    f->redMask = 0x00FF0000;
    f->greenMask = 0x0000FF00;
    f->blueMask = 0x000000FF;
    f->alphaMask = alphaMask;
    f->redShift = 16;
    f->greenShift = 8;
    f->blueShift = 0;
    f->redBits = f->greenBits = f->blueBits = 8;
    // Alpha gets shift 24 and 8 bits only when a mask is passed. unusedShift and unusedBits are
    // not touched here, so callers that need them set them themselves.
    f->alphaShift = alphaMask ? 24 : 0;
    f->alphaBits = alphaMask ? 8 : 0;
    f->unusedMask = unusedMask;
    f->dxtCode = 0;
}

int AllocPixels(int32_t width, int32_t height, BASEIMAGE *image)
{
    // Rows are padded up to a multiple of 4 bytes: a width of 5 at 3 bytes is 15 bytes, and (15 +
    // 3) & ~3 gives 16. The sum is done in 64 bits so a huge width cannot wrap before the size
    // check.
    int64_t pitch = ((int64_t)width * image->format.bytesPerPixel + 3) & ~(int64_t)3;
    image->width = width;
    image->height = height;
    image->pitch = (int32_t)pitch;
    // Width, height and pitch are stored before the check, but pixels is cleared first, so a
    // refused or failed allocation leaves a null pointer rather than an old one.
    image->pixels = nullptr;
    int64_t size = pitch * height;
    // Sizes come from image files: refuse what the allocator cannot express.
    if (width < 0 || height < 0 || pitch > INT32_MAX || size > INT32_MAX)
        return -1;
    image->pixels = TrackedAlloc((int)size, nullptr, 0);
    if (image->pixels == nullptr)
        return -1;
    // mipCount is reset only when the allocation succeeds.
    image->mipCount = 0;
    return 0;
}

// A channel's top w bits of an 8-bit value at its place; wider channels give 0.
uint32_t PackChannel(uint32_t c, int bits, int shift)
{
    // Worked example: c = 200 for a 5-bit channel at shift 11 gives 200 >> 3 = 25, then 25 << 11 =
    // 0xC800. A channel with 0 bits shifts the byte out entirely and gives 0.
    if (bits > 8 || shift >= 32)
        return 0;
    return ((c & 0xFF) >> (8 - bits)) << shift;
}

uint32_t ScaleChannel(uint32_t value, uint32_t mask, int shift, int bits)
{
    // A channel with no bits returns 0 before the divide by ChannelMax(bits) is reached.
    if (bits == 0)
        return 0;
    uint64_t c = (uint64_t)(value & mask) >> shift;
    return (uint32_t)(c * 255 / ChannelMax(bits));
}

} // namespace

int SetupPalette8Format(PixelFormatInfo *format)
{
    // The masks are the standard ones even though the pixel is a palette index. The palette itself
    // is left as it was for the caller to fill.
    SetupStandard(format, 8, 1, 0, 0xFF000000);
    return 0;
}

int SetupGrey8Format(PixelFormatInfo *format)
{
    SetupStandard(format, 8, 1, 0, 0xFF000000);
    // The palette becomes a grey ramp: entry i holds red, green and blue all equal to i.
    for (int i = 0; i < 256; i++) {
        PaletteEntry &e = format->palette[i];
        e.blue = e.green = e.red = (uint8_t)i;
        e.reserved = 0;
    }
    return 0;
}

int SetupRgb24Format(PixelFormatInfo *format)
{
    SetupStandard(format, 24, 3, 0, 0);
    return 0;
}

int SetupXrgb32Format(PixelFormatInfo *format)
{
    SetupStandard(format, 32, 4, 0, 0xFF000000);
    // SetupStandard leaves the unused run unset, so the padding byte's position is filled in by
    // hand.
    format->unusedShift = 24;
    format->unusedBits = 8;
    return 0;
}

int SetupArgb32Format(PixelFormatInfo *format)
{
    SetupStandard(format, 32, 4, 0xFF000000, 0);
    return 0;
}

int SetupFormatFromMasks(PixelFormatInfo *format, int32_t depth, uint32_t redMask, uint32_t greenMask,
                         uint32_t blueMask, uint32_t alphaMask)
{
    format->dxtCode = 0;
    format->depth = (uint16_t)depth;
    // Bytes per pixel truncate: a depth of 15 gives 1.
    format->bytesPerPixel = (uint16_t)(depth / 8);
    format->redMask = redMask;
    format->greenMask = greenMask;
    format->blueMask = blueMask;
    format->alphaMask = alphaMask;
    // The unused mask is every bit within the depth that no channel claims. For depth 32 with
    // masks 0xFF0000, 0xFF00, 0xFF and 0, it is 0xFF000000, and its run is found as shift 24, bits
    // 8.
    uint32_t all = depth >= 32 ? 0xFFFFFFFFu : depth <= 0 ? 0 : (uint32_t)ChannelMax(depth);
    format->unusedMask = all & ~(redMask | greenMask | blueMask | alphaMask);
    FindMaskRun(redMask, &format->redShift, &format->redBits);
    FindMaskRun(greenMask, &format->greenShift, &format->greenBits);
    FindMaskRun(blueMask, &format->blueShift, &format->blueBits);
    FindMaskRun(alphaMask, &format->alphaShift, &format->alphaBits);
    FindMaskRun(format->unusedMask, &format->unusedShift, &format->unusedBits);
    return 0;
}

PixelFormatInfo *RecomputeUnusedBitsMask(PixelFormatInfo *format)
{
    // When the channel widths fill the depth, there is no padding. Otherwise the mask is rebuilt,
    // but unusedShift and unusedBits keep their old values. The format is returned so the call can
    // be chained.
    int sum = format->redBits + format->greenBits + format->blueBits + format->alphaBits;
    if (sum == format->depth) {
        format->unusedMask = 0;
    } else {
        uint32_t all = format->depth >= 32 ? 0xFFFFFFFFu : (uint32_t)ChannelMax(format->depth);
        format->unusedMask =
            all & ~(format->redMask | format->greenMask | format->blueMask | format->alphaMask);
    }
    return format;
}

int GetSixteenBitDibOption() { return g_sixteenBitDibOption; }

int AllocBaseImageArgb32(int32_t width, int32_t height, BASEIMAGE *image)
{
    // The format must be set before AllocPixels, because the pitch is derived from bytesPerPixel.
    SetupArgb32Format(&image->format);
    return AllocPixels(width, height, image);
}

int AllocBaseImageXrgb32(int32_t width, int32_t height, BASEIMAGE *image)
{
    SetupXrgb32Format(&image->format);
    return AllocPixels(width, height, image);
}

int AllocBaseImageLike(int32_t width, int32_t height, const BASEIMAGE *model, BASEIMAGE *image)
{
    // The whole format is copied, including the palette and dxtCode.
    image->format = model->format;
    return AllocPixels(width, height, image);
}

int ReleaseBaseImagePixels(BASEIMAGE *image)
{
    if (image->pixels != nullptr)
        TrackedFree(image->pixels);
    // The whole structure is cleared, format included, so the image must be set up again before
    // reuse. A null pixels pointer is accepted.
    memset(image, 0, sizeof(*image));
    return 0;
}

int DisposeBaseImage(BASEIMAGE *image) { return ReleaseBaseImagePixels(image); }

uint32_t PackColorForFormat(const PixelFormatInfo *format, uint32_t red, uint32_t green, uint32_t blue,
                            uint32_t alpha)
{
    if (format->bytesPerPixel == 1) {
        // Nearest palette entry; ties go to the lowest index.
        uint32_t best = 0xFFFFFF, bestIndex = 0;
        for (uint32_t i = 0; i < 256; i++) {
            const PaletteEntry &e = format->palette[i];
            // Unsigned differences wrap, but their squares modulo 2^32 equal the true squares. For
            // example, red 10 against an entry of 250 still gives 57600. With 8-bit inputs, any
            // distance is below the starting best, so some entry is always chosen.
            uint32_t dr = e.red - red, dg = e.green - green, db = e.blue - blue;
            uint32_t d = dr * dr + dg * dg + db * db;
            if (d < best) {
                best = d;
                bestIndex = i;
            }
        }
        return bestIndex;
    }
    // Padding bits are forced on: packing red 1, green 2 and blue 3 for XRGB32 gives 0xFF010203.
    uint32_t v = PackChannel(red, format->redBits, format->redShift) |
                 PackChannel(green, format->greenBits, format->greenShift) |
                 PackChannel(blue, format->blueBits, format->blueShift) | format->unusedMask;
    // Alpha is packed only when the format has alpha bits, so a format without them drops the
    // alpha argument.
    if (format->alphaBits != 0)
        v |= PackChannel(alpha, format->alphaBits, format->alphaShift);
    return v;
}

int UnpackColorFromFormat(const PixelFormatInfo *format, uint32_t value, uint32_t *red, uint32_t *green,
                          uint32_t *blue, uint32_t *alpha)
{
    const PixelFormatInfo &f = *format;
    // When red, green and blue are all 8 bits wide, the channels are read raw. Any other width is
    // rescaled to 0..255 by ScaleChannel.
    bool plain = f.redBits == 8 && f.greenBits == 8 && f.blueBits == 8;
    if (red)
        *red = plain ? (value & f.redMask) >> f.redShift : ScaleChannel(value, f.redMask, f.redShift, f.redBits);
    if (green)
        *green = plain ? (value & f.greenMask) >> f.greenShift
                       : ScaleChannel(value, f.greenMask, f.greenShift, f.greenBits);
    if (blue)
        *blue = plain ? (value & f.blueMask) >> f.blueShift
                      : ScaleChannel(value, f.blueMask, f.blueShift, f.blueBits);
    if (alpha) {
        // Alpha is read raw only in the all-8-bit case. Otherwise it is scaled, and a format with
        // no alpha bits reports 0.
        if (plain && f.alphaBits == 8)
            *alpha = (value & f.alphaMask) >> f.alphaShift;
        else
            *alpha = ScaleChannel(value, f.alphaMask, f.alphaShift, f.alphaBits);
    }
    return 0;
}

} // namespace Vornel
