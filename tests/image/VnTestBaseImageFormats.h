// Pixel formats and small images shared by the base-image tests.
#pragma once

#include "image/VnImage.h"

#include <vector>

namespace VnTest {

using Vornel::PixelFormatInfo;

// An allocated image released at the end of the test.
struct ScopedImage {
    Vornel::BASEIMAGE img = {};
    ~ScopedImage() { Vornel::ReleaseBaseImagePixels(&img); }
};

inline PixelFormatInfo MaskFormat(int depth, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    PixelFormatInfo f = {};
    Vornel::SetupFormatFromMasks(&f, depth, r, g, b, a);
    return f;
}
inline PixelFormatInfo Fmt565() { return MaskFormat(16, 0xF800, 0x07E0, 0x001F, 0); }
inline PixelFormatInfo FmtX555() { return MaskFormat(16, 0x7C00, 0x03E0, 0x001F, 0); }
inline PixelFormatInfo FmtA555() { return MaskFormat(16, 0x7C00, 0x03E0, 0x001F, 0x8000); }
inline PixelFormatInfo Fmt4444() { return MaskFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000); }
inline PixelFormatInfo FmtRgb24()
{
    PixelFormatInfo f = {};
    Vornel::SetupRgb24Format(&f);
    return f;
}
inline PixelFormatInfo FmtXrgb()
{
    PixelFormatInfo f = {};
    Vornel::SetupXrgb32Format(&f);
    return f;
}
inline PixelFormatInfo FmtArgb()
{
    PixelFormatInfo f = {};
    Vornel::SetupArgb32Format(&f);
    return f;
}
// Entry i of the palette is (i, 255 - i, i / 2) unless set otherwise.
inline PixelFormatInfo FmtPal()
{
    PixelFormatInfo f = {};
    Vornel::SetupPalette8Format(&f);
    for (int i = 0; i < 256; i++)
        f.palette[i] = Vornel::PaletteEntry{(uint8_t)(i / 2), (uint8_t)(255 - i), (uint8_t)i, 0};
    return f;
}

inline int ValueBytes(const PixelFormatInfo &f) { return f.depth / 8; }

// A row of pixel values packed into bytes as the format stores them.
inline std::vector<uint8_t> PackRow(const PixelFormatInfo &f, const std::vector<uint32_t> &values)
{
    int n = f.bytesPerPixel;
    std::vector<uint8_t> out(values.size() * n + 4, 0);
    for (size_t i = 0; i < values.size(); i++)
        for (int b = 0; b < n; b++)
            out[i * n + b] = (uint8_t)(values[i] >> (8 * b));
    return out;
}

inline uint32_t ValueAt(const PixelFormatInfo &f, const std::vector<uint8_t> &row, size_t i)
{
    uint32_t v = 0;
    for (int b = 0; b < ValueBytes(f); b++)
        v |= (uint32_t)row[i * f.bytesPerPixel + b] << (8 * b);
    return v;
}

// Converts one row of values with the given options; returns the result and
// the destination values.
struct RowResult {
    int result;
    std::vector<uint32_t> values;
};

inline RowResult ConvertRow(const PixelFormatInfo &src, const std::vector<uint32_t> &in, const PixelFormatInfo &dst,
                            int mirror = 0, int keyToAlpha = 0, uint32_t key = 0, int dither = 0)
{
    std::vector<uint8_t> s = PackRow(src, in);
    std::vector<uint8_t> d(in.size() * dst.bytesPerPixel + 4, 0xCD);
    int32_t rect[4] = {0, 0, (int32_t)in.size(), 1};
    RowResult r;
    r.result = Vornel::ConvertPixelsBetweenFormats(d.data(), (int32_t)d.size(), &dst, s.data(), (int32_t)s.size(),
                                                   &src, nullptr, 0, nullptr, 0, 0, rect, mirror, keyToAlpha, key,
                                                   dither, 0, 0, 0, 0);
    for (size_t i = 0; i < in.size(); i++)
        r.values.push_back(ValueAt(dst, d, i));
    return r;
}

} // namespace VnTest
