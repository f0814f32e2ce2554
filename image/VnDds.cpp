// DDS loader (DXT blocks kept compressed, uncompressed layouts by masks or by
// Direct3D format number, with mip levels) and the engine's raw "BGRA" format.
#include "image/VnImageLoadInternal.h"

#include <string.h>

namespace Vornel {

namespace {

struct DdsFormatRow {
    int32_t number;
    int32_t bits;
    uint32_t red, green, blue, alpha;
};

const DdsFormatRow DdsFormatTable[] = {
    {20, 24, 0x00FF0000, 0x0000FF00, 0x000000FF, 0},          // R8G8B8
    {21, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, // A8R8G8B8
    {22, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0},          // X8R8G8B8
    {23, 16, 0xF800, 0x07E0, 0x001F, 0},                      // R5G6B5
    {24, 16, 0x7C00, 0x03E0, 0x001F, 0},                      // X1R5G5B5
    {25, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},                 // A1R5G5B5
    {26, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},                 // A4R4G4B4
    {27, 8, 0xE0, 0x1C, 0x03, 0},                             // R3G3B2
    {29, 16, 0x00E0, 0x001C, 0x0003, 0xFF00},                 // A8R3G3B2
    {30, 16, 0x0F00, 0x00F0, 0x000F, 0},                      // X4R4G4B4
    {31, 32, 0x000003FF, 0x000FFC00, 0x3FF00000, 0xC0000000}, // A2B10G10R10
    {32, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, // A8B8G8R8
    {33, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0},          // X8B8G8R8
    {35, 32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, // A2R10G10B10
    {-1, 0, 0, 0, 0, 0},
};

enum : uint32_t {
    DDSD_PITCH = 0x8,
    DDSD_MIPMAPCOUNT = 0x20000,
    DDPF_ALPHAPIXELS = 0x1,
    DDPF_FOURCC = 0x4,
    DDPF_RGB = 0x40,
    DDSCAPS_COMPLEX = 0x8,
    DDSCAPS_MIPMAP = 0x400000,
};

// Channel masks must lie inside the pixel.
bool MasksFitDepth(uint32_t bits, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha)
{
    uint32_t all = red | green | blue | alpha;
    return bits == 32 || (all >> bits) == 0;
}

// Picks the pixel format; returns the DXT code (0 for plain pixels), or -1 to refuse.
int ChooseDdsFormat(const uint8_t *h, PixelFormatInfo *format)
{
    uint32_t flags = LoadLe32(h + 80), fourcc = LoadLe32(h + 84), bits = LoadLe32(h + 88);
    uint32_t red = LoadLe32(h + 92), green = LoadLe32(h + 96), blue = LoadLe32(h + 100), alpha = LoadLe32(h + 104);
    if (flags & DDPF_FOURCC) {
        if (flags == DDPF_FOURCC) {
            for (const DdsFormatRow *row = DdsFormatTable; row->number >= 0; row++) {
                if ((uint32_t)row->number == fourcc) {
                    SetupFormatFromMasks(format, row->bits, row->red, row->green, row->blue, row->alpha);
                    return 0;
                }
            }
        }
        if (memcmp(h + 84, "DXT", 3) != 0 || h[87] < '1' || h[87] > '5')
            return -1;
        int code = h[87] - '0';
        memset(format, 0, sizeof *format);
        SetupFormatFromMasks(format, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000u);
        format->depth = code == 1 ? 4 : 8;
        format->dxtCode = (uint32_t)code;
        return code;
    }
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return -1;
    // Opaque RGB layouts carry no alpha, whatever the alpha field holds.
    if ((flags & DDPF_RGB) && !(flags & DDPF_ALPHAPIXELS))
        alpha = 0;
    if (!MasksFitDepth(bits, red, green, blue, alpha))
        return -1;
    SetupFormatFromMasks(format, (int32_t)bits, red, green, blue, alpha);
    return 0;
}

// Never more levels than halving the longer side allows.
uint32_t CapMipCount(uint32_t count, uint32_t width, uint32_t height)
{
    uint32_t side = width > height ? width : height, levels = 1;
    while (side > 1) {
        side >>= 1;
        levels++;
    }
    return count < levels ? count : levels;
}

// Bytes of all levels. Level 0 of a DXT picture counts whole blocks only
// (at least one), as the block decoder reads it. Each further level halves
// each side on its own, down to one pixel; a DXT level rounds each side up
// to whole blocks, a plain level has unpadded rows. (A quarter of the level
// before goes wrong once one side has reached 1 and the other has not.)
uint64_t DdsDataSize(int code, uint32_t width, uint32_t height, uint64_t pitch, uint64_t pixelBytes,
                     uint32_t mips)
{
    const uint64_t blockBytes = code == 1 ? 8 : 16;
    uint64_t total = code > 0 ? (uint64_t)(width / 4) * (height / 4) * blockBytes : (uint64_t)height * pitch;
    if (code > 0 && total < blockBytes)
        total = blockBytes;
    for (uint32_t i = 1; i < mips && total <= kLoaderMaxBytes; i++) {
        const uint64_t w = width >> i > 0 ? width >> i : 1, h = height >> i > 0 ? height >> i : 1;
        total += code > 0 ? ((w + 3) / 4) * ((h + 3) / 4) * blockBytes : h * w * pixelBytes;
    }
    return total;
}

} // namespace

int ReadDdsIntoBaseImage(StreamSource *source, BASEIMAGE *image)
{
    uint8_t h[128];
    if (LoaderReadExact(source, h, 128) != 0 || memcmp(h, "DDS", 3) != 0)
        return -1;
    uint32_t height = LoadLe32(h + 12), width = LoadLe32(h + 16);
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return -1;
    int code = ChooseDdsFormat(h, &image->format);
    if (code < 0)
        return -1;
    uint32_t headerFlags = LoadLe32(h + 8), caps = LoadLe32(h + 108);
    uint32_t mips = 0;
    if ((headerFlags & DDSD_MIPMAPCOUNT) && (caps & DDSCAPS_COMPLEX) && (caps & DDSCAPS_MIPMAP))
        mips = CapMipCount(LoadLe32(h + 28), width, height);
    uint64_t pitch = 0;
    if (code == 0) {
        uint64_t minimum = (uint64_t)width * image->format.bytesPerPixel;
        pitch = (headerFlags & DDSD_PITCH) ? (uint64_t)(int32_t)LoadLe32(h + 20) : minimum;
        if ((int64_t)pitch < (int64_t)minimum || pitch > 0x7FFFFFFF)
            return -1;
    }
    uint64_t total = DdsDataSize(code, width, height, pitch, image->format.bytesPerPixel, mips);
    // Blocks become 4 bytes a pixel when decoded, and rounding lets one block
    // stand for a tall, thin picture: its decoded size meets the ceiling here.
    if (total > kLoaderMaxBytes || (code > 0 && (uint64_t)width * height * 4 > kLoaderMaxBytes))
        return -1;
    // Measured first, so a crafted size never makes a large block for nothing.
    int size = LoaderStreamSize(source);
    if (size < 128 || total > (uint64_t)(size - 128) || LoaderSeek(source, 128, 0) != 0)
        return -1;
    uint8_t *pixels = LoaderAlloc(total);
    if (!pixels)
        return -1;
    if (LoaderReadExact(source, pixels, (size_t)total) != 0) {
        LoaderFree(pixels);
        return -1;
    }
    image->pixels = pixels;
    image->width = (int32_t)width;
    image->height = (int32_t)height;
    image->pitch = (int32_t)pitch;
    image->mipCount = (int32_t)mips;
    return 0;
}

int ReadBgraIntoBaseImage(StreamSource *source, BASEIMAGE *image)
{
    uint8_t h[16];
    if (LoaderReadExact(source, h, 16) != 0 || memcmp(h, "BGRA", 4) != 0)
        return -1;
    uint32_t channels = LoadLe32(h + 4);
    int32_t width = (int32_t)LoadLe32(h + 8), height = (int32_t)LoadLe32(h + 12);
    if ((channels != 0x08080808u && channels != 0x10101010u) || width <= 0 || height <= 0)
        return -1;
    uint64_t pitch = (uint64_t)width * 4;
    if (pitch * (uint64_t)height > kLoaderMaxBytes)
        return -1;
    int size = LoaderStreamSize(source);
    uint64_t fileBytes = pitch * (uint64_t)height * (channels == 0x08080808u ? 1 : 2);
    if (size < 16 || fileBytes > (uint64_t)(size - 16) || LoaderSeek(source, 16, 0) != 0)
        return -1;
    uint8_t *pixels = LoaderAlloc(pitch * (uint64_t)height);
    if (!pixels)
        return -1;
    int result = 0;
    if (channels == 0x08080808u) {
        result = LoaderReadExact(source, pixels, (size_t)(pitch * (uint64_t)height));
    } else {
        // 16 bits a channel: keep the high byte of each.
        uint8_t *row = LoaderAlloc(pitch * 2);
        result = row ? 0 : -1;
        for (int32_t y = 0; y < height && result == 0; y++) {
            result = LoaderReadExact(source, row, (size_t)pitch * 2);
            uint8_t *dst = pixels + (size_t)y * (size_t)pitch;
            for (size_t i = 0; i < (size_t)pitch && result == 0; i++)
                dst[i] = row[i * 2 + 1];
        }
        LoaderFree(row);
    }
    if (result != 0) {
        LoaderFree(pixels);
        return -1;
    }
    SetupLoaderArgb32(&image->format);
    image->pixels = pixels;
    image->width = width;
    image->height = height;
    image->pitch = (int32_t)pitch;
    image->mipCount = 0;
    return 0;
}

} // namespace Vornel
