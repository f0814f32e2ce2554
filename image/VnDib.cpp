// Base images as GDI DIB bits, and DIB sections made from any header and bits.
#include "image/VnImageInternal.h"

#include <windows.h>
#include <string.h>

namespace Vornel {

namespace {

// Forces 24-bit sections for 16-bit formats; nothing sets it.
int g_sixteenBitDibForced = 0;

// The header is zeroed first, so every field not set here, such as the image size and the colour
// counts, stays 0.
void FillDibHeader(BITMAPINFOHEADER *h, int32_t width, int32_t height, int bits, DWORD compression)
{
    memset(h, 0, sizeof(*h));
    h->biSize = sizeof(BITMAPINFOHEADER);
    h->biWidth = width;
    h->biHeight = -height; // top-down
    h->biPlanes = 1;
    h->biBitCount = (WORD)bits;
    h->biCompression = compression;
}

// Rows of rowBytes each from the image's rows; padding stays as allocated.
void *CopyRows(const BASEIMAGE *image, int64_t dibPitch, size_t rowBytes)
{
    // The product is 64-bit, and TrackedAlloc takes an int, so anything above INT32_MAX gives null
    // (pitch 4000 with height 600000 is 2.4e9 bytes).
    int64_t size = dibPitch * image->height;
    if (size > INT32_MAX)
        return nullptr;
    uint8_t *bits = (uint8_t *)TrackedAlloc((int)size, nullptr, 0);
    if (bits == nullptr)
        return nullptr;
    for (int32_t y = 0; y < image->height; y++)
        memcpy(bits + y * dibPitch, (const uint8_t *)image->pixels + (intptr_t)y * image->pitch, rowBytes);
    return bits;
}

// True only for the byte order B, G, R of a 24-bit GDI DIB, so rows in this layout can be handed
// out or copied without conversion.
bool IsRgb24(const PixelFormatInfo &f)
{
    return f.depth == 24 && f.redMask == 0xFF0000 && f.greenMask == 0xFF00 && f.blueMask == 0xFF;
}

} // namespace

int ConvertBaseImageToDibBits(const BASEIMAGE *image, tagBITMAPINFO *header, void **bits, int copy, int force24)
{
    int32_t w = image->width, h = image->height;
    // Palette images stay 8-bit unless force24. The 256 PaletteEntry records copy byte for byte,
    // since they share the RGBQUAD layout.
    if (image->format.depth == 8 && !force24) {
        FillDibHeader(&header->bmiHeader, w, h, 8, BI_RGB);
        memcpy(header->bmiColors, image->format.palette, 256 * sizeof(RGBQUAD));
        // DIB rows are padded to whole DWORDs: width 10 gives 12 bytes.
        int64_t r = ((int64_t)w + 3) & ~(int64_t)3;
        // The image's own pixels are shared only when copy is not 1 and their pitch already equals
        // the DIB stride. In that case the copy argument is returned unchanged.
        if (copy == 1 || r != image->pitch) {
            *bits = CopyRows(image, r, (size_t)w);
            return *bits ? 1 : -1;
        }
        *bits = image->pixels;
        return copy;
    }
    FillDibHeader(&header->bmiHeader, w, h, 24, BI_RGB);
    // Three bytes a pixel rounded up to four: width 10 gives 30 + 3 = 33, masked to 32.
    int64_t r = ((int64_t)w * 3 + 3) & ~(int64_t)3;
    if (IsRgb24(image->format) && copy != 1) {
        if (r == image->pitch) {
            *bits = image->pixels;
            return copy;
        }
        *bits = CopyRows(image, r, (size_t)w * 3);
        return *bits ? 1 : -1;
    }
    // Any other layout is converted into a new RGB24 block, which the caller then owns.
    int64_t size = r * h;
    void *out = size > INT32_MAX ? nullptr : TrackedAlloc((int)size, nullptr, 0);
    if (out == nullptr)
        return -1;
    PixelFormatInfo rgb = {};
    SetupRgb24Format(&rgb);
    // The rectangle covers the whole image, with right and bottom exclusive. The arguments after
    // it give no alpha source, destination 0,0, no mirroring, keying or dithering.
    int32_t rect[4] = {0, 0, w, h};
    ConvertPixelsBetweenFormats(out, (int32_t)r, &rgb, image->pixels, image->pitch, &image->format, nullptr, 0,
                                nullptr, 0, 0, rect, 0, 0, 0, 0, 0, 0, 0, 0);
    *bits = out;
    return 1;
}

// Makes a top-down DIB section whose layout comes from format, then has GDI draw the source bits
// into it. On the paths that produce a 24-bit section, format is rewritten to RGB24.
HBITMAP CreateDIBGraph(const BITMAPINFO *source, const void *bits, int mirror, PixelFormatInfo *format)
{
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr)
        return nullptr;
    int srcBits = source->bmiHeader.biBitCount;
    int bitCount = 24, extra = 0;
    DWORD compression = BI_RGB;
    bool sixteenAs24 = format && format->depth == 16 && (g_sixteenBitDibForced == 1 || GetSixteenBitDibOption() != 0);
    // With no format, or 16 bits forced to 24, an 8-bit source keeps 8 bits with its own
    // compression and colour table. Anything else becomes 24-bit.
    if (format == nullptr || sixteenAs24) {
        if (srcBits == 8) {
            bitCount = 8;
            compression = source->bmiHeader.biCompression;
            extra = 256 * sizeof(RGBQUAD);
        } else if (format) {
            SetupRgb24Format(format);
        }
    } else if (format->depth == 16 || (format->depth > 24 && srcBits != 24)) {
        bitCount = format->depth;
        compression = BI_BITFIELDS;
        extra = 3 * sizeof(DWORD);
    } else if (format->depth == 32) {
        SetupRgb24Format(format);
    } else {
        bitCount = format->depth;
        // An 8-bit section takes the source's colours.
        if (bitCount == 8)
            extra = 256 * sizeof(RGBQUAD);
    }

    // The block is zeroed, so an 8-bit colour table not copied below stays all black.
    BITMAPINFO *info = (BITMAPINFO *)TrackedAllocZero((int)(sizeof(BITMAPINFOHEADER) + extra), nullptr, 0);
    if (info == nullptr) {
        AppendLog("メモリの確保に失敗しました in CreateDIBGraph \n");
        DeleteDC(dc);
        return nullptr;
    }
    // The source may be top-down (negative height); the section always uses the absolute height.
    LONG height = source->bmiHeader.biHeight < 0 ? -source->bmiHeader.biHeight : source->bmiHeader.biHeight;
    LONG width = source->bmiHeader.biWidth;
    FillDibHeader(&info->bmiHeader, width, height, bitCount, compression);
    if (compression == BI_BITFIELDS) {
        DWORD *masks = (DWORD *)info->bmiColors;
        masks[0] = format->redMask;
        masks[1] = format->greenMask;
        masks[2] = format->blueMask;
    } else if (bitCount == 8) {
        // Only an 8-bit source carries a colour table to copy.
        if (srcBits == 8)
            memcpy(info->bmiColors, source->bmiColors, 256 * sizeof(RGBQUAD));
    }

    void *sectionBits = nullptr;
    HBITMAP section = CreateDIBSection(dc, info, DIB_RGB_COLORS, &sectionBits, nullptr, 0);
    TrackedFree(info);
    if (section == nullptr) {
        AppendLog("ＤＩＢの作成に失敗しました3\n");
        DeleteDC(dc);
        return nullptr;
    }
    if (sectionBits == nullptr) {
        AppendLog("ＤＩＢの作成に失敗しました2\n");
        DeleteObject(section);
        DeleteDC(dc);
        return nullptr;
    }
    // The section is selected so the draw lands in it, with GDI converting the source layout to
    // the section's.
    HGDIOBJ old = SelectObject(dc, section);
    // StretchDIBits reads from column width - 1 with a negative width, which flips the picture
    // left to right.
    if (!mirror)
        SetDIBitsToDevice(dc, 0, 0, width, height, 0, 0, 0, height, bits, source, DIB_RGB_COLORS);
    else
        StretchDIBits(dc, 0, 0, width, height, width - 1, 0, -width, height, bits, source, DIB_RGB_COLORS,
                      SRCCOPY);
    // The previous object is put back before the DC is deleted, and the section goes to the
    // caller.
    SelectObject(dc, old);
    DeleteDC(dc);
    return section;
}

} // namespace Vornel
