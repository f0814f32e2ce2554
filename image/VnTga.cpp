// TGA loader: colour-mapped and true-colour files, plain or run-length coded,
// 16, 24 or 32 bits a pixel. The format has no signature: the header checks
// alone recognise it, so they must reject everything else.
#include "image/VnImageLoadInternal.h"

#include <string.h>

namespace Vornel {

namespace {

struct TgaHeader {
    unsigned idLength, mapType, type;
    unsigned mapFirst, mapLength, mapBits;
    unsigned width, height, depth, descriptor;
    unsigned bytes; // bytes a pixel of the output
};

int ParseTgaHeader(const uint8_t *h, TgaHeader *t)
{
    t->idLength = h[0];
    t->mapType = h[1];
    t->type = h[2];
    t->mapFirst = LoadLe16(h + 3);
    t->mapLength = LoadLe16(h + 5);
    t->mapBits = h[7];
    t->width = LoadLe16(h + 12);
    t->height = LoadLe16(h + 14);
    t->depth = h[16];
    t->descriptor = h[17];
    if (t->type != 1 && t->type != 2 && t->type != 9 && t->type != 10)
        return -1;
    if (LoadLe16(h + 8) != 0 || LoadLe16(h + 10) != 0)
        return -1;
    if (t->width == 0 || t->height == 0 || t->width > 8192 || t->height > 8192)
        return -1;
    unsigned bits = (t->type == 1 || t->type == 9) ? t->mapBits : t->depth;
    if (bits != 16 && bits != 24 && bits != 32)
        return -1;
    t->bytes = bits / 8;
    return 0;
}

void SetupTgaFormat(unsigned bytes, PixelFormatInfo *format)
{
    if (bytes == 2)
        SetupFormatFromMasks(format, 16, 0x7C00, 0x03E0, 0x001F, 0); // the attribute bit stays unused
    else if (bytes == 3)
        SetupFormatFromMasks(format, 24, 0xFF0000, 0x00FF00, 0x0000FF, 0);
    else
        SetupFormatFromMasks(format, 32, 0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000u);
}

// True when the file ends with a version 2 footer without an extension area:
// then run-length data stops where the footer begins.
bool HasPlainTgaFooter(StreamSource *source, int size)
{
    uint8_t footer[26];
    if (size < 18 + 26 || LoaderSeek(source, size - 26, 0) != 0 || LoaderReadExact(source, footer, 26) != 0)
        return false;
    return LoadLe32(footer) == 0 && memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0;
}

// Run-length packets into pixels; colour-mapped values go through map. Stops
// at the end of the data or once every pixel is produced.
void DecodeTgaRle(const uint8_t *data, size_t length, const TgaHeader &t, const uint8_t *map, uint8_t *out)
{
    size_t total = (size_t)t.width * t.height;
    size_t valueBytes = map ? 1 : t.bytes;
    size_t produced = 0, at = 0;
    auto emit = [&](const uint8_t *value) {
        const uint8_t *pixel = map ? map + (size_t)value[0] * t.bytes : value;
        memcpy(out + produced * t.bytes, pixel, t.bytes);
        produced++;
    };
    while (produced < total && at < length) {
        unsigned head = data[at++];
        size_t count = (head & 0x7F) + 1;
        if (count > total - produced)
            count = total - produced;
        if (head & 0x80) {
            if (valueBytes > length - at)
                return;
            for (size_t k = 0; k < count; k++)
                emit(data + at);
            at += valueBytes;
        } else {
            for (size_t k = 0; k < count; k++) {
                if (valueBytes > length - at)
                    return;
                emit(data + at);
                at += valueBytes;
            }
        }
    }
}

// Reads the colour map into a zeroed 256-entry table; entries past 255 are dropped.
uint8_t *ReadTgaColourMap(StreamSource *source, const TgaHeader &t)
{
    size_t fileBytes = (size_t)t.mapLength * t.bytes;
    uint8_t *map = LoaderAllocZero(256 * t.bytes);
    uint8_t *raw = fileBytes ? LoaderAlloc(fileBytes) : nullptr;
    if (!map || (fileBytes && (!raw || LoaderReadExact(source, raw, fileBytes) != 0))) {
        LoaderFree(map);
        LoaderFree(raw);
        return nullptr;
    }
    for (unsigned i = 0; i < t.mapLength && t.mapFirst + i < 256; i++)
        memcpy(map + (t.mapFirst + i) * t.bytes, raw + (size_t)i * t.bytes, t.bytes);
    LoaderFree(raw);
    return map;
}

// Reads the pixel data after the header, ID field and colour map into out.
int ReadTgaPixels(StreamSource *source, int size, bool footer, const TgaHeader &t, const uint8_t *map, uint8_t *out)
{
    size_t count = (size_t)t.width * t.height;
    if (t.type == 2)
        return LoaderReadExact(source, out, count * t.bytes);
    if (t.type == 1) {
        uint8_t *indices = LoaderAlloc(count);
        if (!indices || LoaderReadExact(source, indices, count) != 0) {
            LoaderFree(indices);
            return -1;
        }
        for (size_t i = 0; i < count; i++)
            memcpy(out + i * t.bytes, map + (size_t)indices[i] * t.bytes, t.bytes);
        LoaderFree(indices);
        return 0;
    }
    int end = footer ? size - 26 : size;
    int length = end - LoaderTell(source);
    if (length <= 0)
        return -1;
    uint8_t *data = LoaderAlloc((uint64_t)length);
    if (!data || LoaderReadExact(source, data, (size_t)length) != 0) {
        LoaderFree(data);
        return -1;
    }
    DecodeTgaRle(data, (size_t)length, t, map, out);
    LoaderFree(data);
    return 0;
}

// Puts the rows top first and the pixels left to right; null when out of memory.
uint8_t *OrientTgaPixels(uint8_t *decoded, const TgaHeader &t)
{
    bool rightToLeft = (t.descriptor & 0x10) != 0;
    bool topDown = (t.descriptor & 0x20) != 0;
    if (!rightToLeft && topDown)
        return decoded;
    size_t pitch = (size_t)t.width * t.bytes;
    uint8_t *out = LoaderAlloc(pitch * t.height);
    if (!out)
        return nullptr;
    for (unsigned row = 0; row < t.height; row++) {
        const uint8_t *src = decoded + row * pitch;
        uint8_t *dst = out + (topDown ? row : t.height - 1 - row) * pitch;
        if (!rightToLeft) {
            memcpy(dst, src, pitch);
            continue;
        }
        for (unsigned x = 0; x < t.width; x++)
            memcpy(dst + (t.width - 1 - x) * t.bytes, src + (size_t)x * t.bytes, t.bytes);
    }
    LoaderFree(decoded);
    return out;
}

} // namespace

int ReadTgaIntoBaseImage(StreamSource *source, BASEIMAGE *image)
{
    int size = LoaderStreamSize(source);
    if (size < 18)
        return -1;
    bool footer = HasPlainTgaFooter(source, size);
    uint8_t raw[18];
    TgaHeader t;
    if (LoaderSeek(source, 0, 0) != 0 || LoaderReadExact(source, raw, 18) != 0 || ParseTgaHeader(raw, &t) != 0)
        return -1;
    bool mapped = t.type == 1 || t.type == 9;
    uint64_t skip = t.idLength;
    if (!mapped && t.mapType == 1)
        skip += (uint64_t)t.mapLength * ((t.mapBits + 7) / 8);
    uint64_t pixelBytes = (uint64_t)t.width * t.height * t.bytes;
    // Plain data (the colour map included) must be all there; checked before
    // the map and the pixel block are made.
    uint64_t mapBytes = mapped ? (uint64_t)t.mapLength * t.bytes : 0;
    uint64_t needed = 18 + skip + mapBytes + (t.type == 1 ? pixelBytes / t.bytes : t.type == 2 ? pixelBytes : 1);
    if (needed > (uint64_t)size || LoaderSeek(source, (int)(18 + skip), 0) != 0)
        return -1;
    uint8_t *map = nullptr;
    if (mapped && !(map = ReadTgaColourMap(source, t)))
        return -1;
    uint8_t *pixels = LoaderAllocZero(pixelBytes);
    int result = pixels ? ReadTgaPixels(source, size, footer, t, map, pixels) : -1;
    LoaderFree(map);
    uint8_t *oriented = result == 0 ? OrientTgaPixels(pixels, t) : nullptr;
    if (!oriented) {
        LoaderFree(pixels);
        return -1;
    }
    SetupTgaFormat(t.bytes, &image->format);
    image->width = (int32_t)t.width;
    image->height = (int32_t)t.height;
    image->pitch = (int32_t)(t.width * t.bytes);
    image->pixels = oriented;
    image->mipCount = 0;
    return 0;
}

} // namespace Vornel
