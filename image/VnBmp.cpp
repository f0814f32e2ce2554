// BMP loader: palette, 24 and 32-bit files are decoded here; 1-bit, 16-bit
// and bit-field files are drawn into a 24-bit DIB section by GDI.
#include "image/VnImageLoadInternal.h"

#include <limits.h>
#include <string.h>
#include <windows.h>

namespace Vornel {

namespace {

// The 40-byte header followed by room for 256 colour entries (or three masks):
// the block GDI reads when it converts the odd layouts.
const size_t kBmpHeaderBlock = 40 + 256 * 4;

struct BmpLayout {
    int width;
    int rows;      // absolute height
    bool bottomUp; // positive stored height
    unsigned bitCount;
    unsigned compression;
    uint64_t stride; // file row size
};

// Validates the information header; 0 when the loader can take the layout.
int CheckBmpLayout(const uint8_t *info, BmpLayout *layout)
{
    uint32_t headerSize = LoadLe32(info);
    int32_t width = (int32_t)LoadLe32(info + 4);
    int32_t height = (int32_t)LoadLe32(info + 8);
    unsigned bits = LoadLe16(info + 14);
    unsigned compression = LoadLe32(info + 16);
    // Headers shorter than 40 bytes (the old core header) lay their fields out differently.
    if (headerSize < 40 || width <= 0 || height == 0 || height == INT_MIN)
        return -1;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return -1;
    // Run-length codes only with their own depth, masks only with 16 or 32 bits:
    // anything else has no data size we could check before GDI reads it.
    bool ok = compression == 0 || (compression == 1 && bits == 8) || (compression == 2 && bits == 4) ||
              (compression == 3 && (bits == 16 || bits == 32));
    if (!ok)
        return -1;
    layout->width = width;
    layout->rows = height < 0 ? -height : height;
    layout->bottomUp = height > 0;
    layout->bitCount = bits;
    layout->compression = compression;
    layout->stride = ((uint64_t)bits * (uint64_t)width + 31) / 32 * 4;
    if (layout->stride * (uint64_t)layout->rows > kLoaderMaxBytes)
        return -1;
    return 0;
}

// Reads the colour table (bit counts up to 8) or the masks after the header into
// the block, and makes the header one GDI can read in full.
int ReadBmpTables(StreamSource *source, int streamSize, uint32_t headerSize, const BmpLayout &layout, uint8_t *block)
{
    if (layout.bitCount <= 8) {
        // The table follows the header as stored; entries the file lacks stay 0.
        uint64_t at = 14 + (uint64_t)headerSize;
        uint64_t want = (uint64_t)4 << layout.bitCount;
        uint64_t have = at < (uint64_t)streamSize ? (uint64_t)streamSize - at : 0;
        size_t take = (size_t)(want < have ? want : have);
        memset(block + 40, 0, kBmpHeaderBlock - 40);
        if (take > 0 && (LoaderSeek(source, (int)at, 0) != 0 || LoaderReadExact(source, block + 40, take) != 0))
            return -1;
    } else if (layout.compression == 3) {
        // Red mask already came with the header; green and blue follow.
        if (LoaderSeek(source, 58, 0) != 0 || LoaderReadExact(source, block + 44, 8) != 0)
            return -1;
    }
    uint32_t forty = 40;
    memcpy(block, &forty, 4);
    memset(block + 20, 0, 4); // image size: GDI must not trust it
    memset(block + 32, 0, 8); // colours used and important: the table holds 2^bits entries
    return 0;
}

// Run-length codes of 8-bit (nibbles false) or 4-bit files, one index byte a
// pixel; runs, deltas and line ends are clipped to the image and reading stops
// at the end of the data.
void DecodeBmpRle(const uint8_t *data, size_t length, bool nibbles, const BmpLayout &layout, uint8_t *out, size_t pitch)
{
    int fileRow = 0;
    int64_t x = 0;
    size_t at = 0;
    auto put = [&](uint8_t value) {
        if (x < layout.width && fileRow < layout.rows) {
            int row = layout.bottomUp ? layout.rows - 1 - fileRow : fileRow;
            out[(size_t)row * pitch + (size_t)x] = value;
        }
        x++;
    };
    while (at + 2 <= length && fileRow < layout.rows) {
        unsigned n = data[at], v = data[at + 1];
        at += 2;
        if (n > 0) {
            for (unsigned k = 0; k < n && x < layout.width; k++)
                put(nibbles ? (uint8_t)((k & 1) ? (v & 15) : (v >> 4)) : (uint8_t)v);
        } else if (v == 0) {
            fileRow++;
            x = 0;
        } else if (v == 1) {
            break;
        } else if (v == 2) {
            if (at + 2 > length)
                break;
            x += data[at];
            fileRow += data[at + 1];
            at += 2;
        } else {
            size_t bytes = nibbles ? (v + 1) / 2 : v;
            if (bytes > length - at)
                break;
            for (unsigned k = 0; k < v && x < layout.width; k++) {
                uint8_t b = data[at + (nibbles ? k / 2 : k)];
                put(nibbles ? (uint8_t)((k & 1) ? (b & 15) : (b >> 4)) : b);
            }
            at += (bytes + 1) & ~(size_t)1;
        }
    }
}

void CopyBmpPalette(const uint8_t *block, PixelFormatInfo *format)
{
    static_assert(sizeof(format->palette) == 1024, "palette holds 256 four-byte entries");
    uint8_t *palette = (uint8_t *)&format->palette;
    memcpy(palette, block + 40, 1024);
    for (int i = 0; i < 256; i++)
        palette[i * 4 + 3] = 0;
}

// Draws the file's rows into a top-down 24-bit section and copies its bits out.
int ConvertBmpThroughGdi(const uint8_t *block, const uint8_t *data, const BmpLayout &layout, BASEIMAGE *image)
{
    uint64_t rowBytes = ((uint64_t)layout.width * 24 + 31) / 32 * 4;
    if (rowBytes * (uint64_t)layout.rows > kLoaderMaxBytes)
        return -1;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return AppendLog("ＤＩＢの作成に失敗しました3\n");
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof header;
    header.biWidth = layout.width;
    header.biHeight = -layout.rows;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP section = CreateDIBSection(dc, (BITMAPINFO *)&header, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!section || !bits) {
        if (section)
            DeleteObject(section);
        DeleteDC(dc);
        return AppendLog("ＤＩＢの作成に失敗しました3\n");
    }
    HGDIOBJ previous = SelectObject(dc, section);
    SetDIBitsToDevice(dc, 0, 0, (DWORD)layout.width, (DWORD)layout.rows, 0, 0, 0, (UINT)layout.rows, data,
                      (const BITMAPINFO *)block, DIB_RGB_COLORS);
    SelectObject(dc, previous);
    DeleteDC(dc);
    GdiFlush();
    size_t total = (size_t)(rowBytes * (uint64_t)layout.rows);
    uint8_t *pixels = LoaderAlloc(total);
    if (!pixels) {
        DeleteObject(section);
        return AppendLog("２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
    }
    memcpy(pixels, bits, total);
    DeleteObject(section);
    SetupRgb24Format(&image->format);
    image->pixels = pixels;
    image->pitch = (int)rowBytes;
    return 0;
}

// One index byte a pixel from 4-bit rows or run-length codes; rows padded to 4.
int DecodeBmpIndices(const uint8_t *block, const uint8_t *data, size_t length, const BmpLayout &layout,
                     BASEIMAGE *image)
{
    uint64_t pitch = ((uint64_t)layout.width + 3) & ~(uint64_t)3;
    uint8_t *out = LoaderAllocZero(pitch * (uint64_t)layout.rows);
    if (!out)
        return -1;
    if (layout.compression != 0) {
        DecodeBmpRle(data, length, layout.compression == 2, layout, out, (size_t)pitch);
    } else {
        for (int r = 0; r < layout.rows; r++) {
            const uint8_t *src = data + (size_t)(layout.bottomUp ? layout.rows - 1 - r : r) * (size_t)layout.stride;
            uint8_t *dst = out + (size_t)r * (size_t)pitch;
            for (int x = 0; x < layout.width; x++)
                dst[x] = (x & 1) ? (src[x / 2] & 15) : (src[x / 2] >> 4);
        }
    }
    SetupPalette8Format(&image->format);
    CopyBmpPalette(block, &image->format);
    image->pixels = out;
    image->pitch = (int)pitch;
    return 0;
}

// Decodes the pixel data into image; top-down 8, 24 and 32-bit data becomes
// the pixels as it is (dataTaken).
int DecodeBmpPixels(const uint8_t *block, uint8_t *data, size_t length, const BmpLayout &layout, BASEIMAGE *image,
                    bool *dataTaken)
{
    *dataTaken = false;
    if (layout.compression == 1 || layout.compression == 2)
        return DecodeBmpIndices(block, data, length, layout, image);
    // Plain rows must all be there: short data is never handed on as pixels.
    uint64_t plainBytes = layout.stride * (uint64_t)layout.rows;
    if ((uint64_t)length < plainBytes)
        return -1;
    if (layout.compression != 0 || layout.bitCount == 1 || layout.bitCount == 16)
        return ConvertBmpThroughGdi(block, data, layout, image);
    if (layout.bitCount == 4)
        return DecodeBmpIndices(block, data, length, layout, image);
    size_t stride = (size_t)layout.stride;
    uint8_t *out = data;
    if (layout.bottomUp) {
        out = LoaderAlloc(plainBytes);
        if (!out)
            return -1;
        for (int r = 0; r < layout.rows; r++)
            memcpy(out + (size_t)r * stride, data + (size_t)(layout.rows - 1 - r) * stride, stride);
    } else {
        *dataTaken = true;
    }
    if (layout.bitCount == 8) {
        SetupPalette8Format(&image->format);
        CopyBmpPalette(block, &image->format);
    } else if (layout.bitCount == 24) {
        SetupRgb24Format(&image->format);
    } else {
        SetupArgb32Format(&image->format);
    }
    image->pixels = out;
    image->pitch = (int)stride;
    return 0;
}

} // namespace

int ReadBmpIntoBaseImage(StreamSource *source, BASEIMAGE *image)
{
    int streamSize = LoaderStreamSize(source);
    uint8_t fileHeader[14];
    alignas(8) uint8_t block[kBmpHeaderBlock] = {};
    if (streamSize < 0 || LoaderReadExact(source, fileHeader, 14) != 0 || fileHeader[0] != 'B' || fileHeader[1] != 'M')
        return -1;
    if (LoaderReadExact(source, block, 44) != 0)
        return -1;
    BmpLayout layout;
    if (CheckBmpLayout(block, &layout) != 0)
        return -1;
    if (ReadBmpTables(source, streamSize, LoadLe32(block), layout, block) != 0)
        return -1;
    uint32_t dataOffset = LoadLe32(fileHeader + 10);
    if (dataOffset >= (uint32_t)streamSize || LoaderSeek(source, (int)dataOffset, 0) != 0)
        return -1;
    size_t length = (size_t)((uint32_t)streamSize - dataOffset);
    uint8_t *data = LoaderAlloc(length);
    if (!data)
        return -1;
    if (LoaderReadExact(source, data, length) != 0) {
        LoaderFree(data);
        return -1;
    }
    bool dataTaken = false;
    int result = DecodeBmpPixels(block, data, length, layout, image, &dataTaken);
    if (!dataTaken)
        LoaderFree(data);
    if (result != 0) {
        image->pixels = nullptr;
        return -1;
    }
    image->width = layout.width;
    image->height = layout.rows;
    image->mipCount = 0;
    return 0;
}

} // namespace Vornel
