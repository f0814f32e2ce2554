// PNG and JPEG loaders, fed files that libpng and libjpeg wrote.
#include "VnImageFixtures.h"
#include "core/VnCore.h"
#include "image/VnImage.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>

using namespace Vornel;
using namespace VnFixtures;

namespace {

// Odd sides keep rows off byte boundaries at low depths: 9 pixels at 1 bit take 2 bytes with 7
// bits of padding.
const int kW = 9, kH = 5;

uint16_t SampleAt(int x, int y, int channel, int bits)
{
    // The coordinates and channel are mixed by a 32-bit multiply, then bits 11 and up are masked
    // to the depth, so every sample fits; with bits = 2 the result is 0 to 3.
    uint32_t v = (uint32_t)(x * 37 + y * 101 + channel * 59) * 2654435761u;
    return (uint16_t)((v >> 11) & ((1u << bits) - 1));
}

uint32_t Widen(uint16_t sample, int bits)
{
    // 16-bit samples keep their high byte; others scale so the largest value gives 255, e.g. 2 at
    // 2 bits gives 2 * 255 / 3 = 170.
    return bits == 16 ? sample >> 8 : sample * 255u / ((1u << bits) - 1);
}

// bytesPerPixel is the layout the loader should choose, and want is the ARGB picture it should
// produce.
struct PngCase {
    const char *what;
    PngLayout layout;
    int bytesPerPixel;
    Picture want;
};

PngCase GreyCase(const char *what, int bits, bool alpha, bool key)
{
    // Grey with alpha or with a colour key expects 2 bytes per pixel and plain grey 1; colour type
    // 4 is grey with alpha and 0 is plain grey.
    PngCase c{what, {}, alpha || key ? 2 : 1, {}};
    c.layout.width = kW;
    c.layout.height = kH;
    c.layout.colourType = alpha ? 4 : 0;
    c.layout.bitDepth = bits;
    c.layout.colourKey = key;
    // The key is the grey value of pixel (0, 0), though the wanted picture stays opaque there.
    c.layout.keyGrey = SampleAt(0, 0, 0, bits);
    c.want.width = kW;
    c.want.height = kH;
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            uint16_t s = SampleAt(x, y, 0, bits);
            c.layout.samples.push_back(s);
            if (alpha)
                c.layout.samples.push_back(SampleAt(x, y, 1, bits));
            // Multiplying by 0x010101 copies the widened grey into red, green and blue, so 4-bit
            // sample 10 becomes 170 and then 0xFFAAAAAA.
            c.want.pixels.push_back(0xFF000000u | Widen(s, bits) * 0x010101u);
        }
    }
    return c;
}

PngCase ColourCase(const char *what, int bits, bool alpha, bool key, bool interlace)
{
    // Alpha or a key makes 4 bytes per pixel, else 3; the key is the colour of pixel (1, 1).
    PngCase c{what, {}, alpha || key ? 4 : 3, {}};
    c.layout.width = kW;
    c.layout.height = kH;
    c.layout.colourType = alpha ? 6 : 2;
    c.layout.bitDepth = bits;
    c.layout.interlace = interlace;
    c.layout.colourKey = key;
    c.layout.keyRed = SampleAt(1, 1, 0, bits);
    c.layout.keyGreen = SampleAt(1, 1, 1, bits);
    c.layout.keyBlue = SampleAt(1, 1, 2, bits);
    c.want.width = kW;
    c.want.height = kH;
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            uint32_t argb = 0;
            for (int ch = 0; ch < 3; ch++) {
                c.layout.samples.push_back(SampleAt(x, y, ch, bits));
                // Channel 0 lands at bit 16, 1 at bit 8 and 2 at bit 0: the red, green and blue of
                // ARGB.
                argb |= Widen(SampleAt(x, y, ch, bits), bits) << (16 - 8 * ch);
            }
            uint32_t a = 255;
            if (alpha) {
                c.layout.samples.push_back(SampleAt(x, y, 3, bits));
                a = Widen(SampleAt(x, y, 3, bits), bits);
            } else if (key) {
                // With a key, only pixel (1, 1) is expected to be transparent.
                a = (x == 1 && y == 1) ? 0 : 255;
            }
            c.want.pixels.push_back(a << 24 | argb);
        }
    }
    return c;
}

PngCase PaletteCase(const char *what, int bits, int colours, bool transparency)
{
    // Transparency entries expect 4 bytes per pixel; otherwise the pixels stay 1-byte palette
    // indices.
    PngCase c{what, {}, transparency ? 4 : 1, {}};
    c.layout.width = kW;
    c.layout.height = kH;
    c.layout.colourType = 3;
    c.layout.bitDepth = bits;
    for (int i = 0; i < colours; i++) {
        // Entries are kept to 24 bits of RGB, and entry i gets alpha i * 40, so 7 entries reach
        // 240 without wrapping.
        c.layout.palette.push_back((uint32_t)(i * 0x3F1D27 + 0x102030) & 0xFFFFFF);
        if (transparency)
            c.layout.paletteAlpha.push_back((uint8_t)(i * 40));
    }
    c.want.width = kW;
    c.want.height = kH;
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            // Indices wrap with % colours so each one names an entry; at 1 bit with 2 colours the
            // sample is already 0 or 1.
            uint16_t index = (uint16_t)(SampleAt(x, y, 0, bits) % colours);
            c.layout.samples.push_back(index);
            uint32_t a = transparency ? (uint32_t)(index * 40) & 255 : 255;
            c.want.pixels.push_back(a << 24 | c.layout.palette[index]);
        }
    }
    return c;
}

TEST(LoadPng, EveryColourTypeAndDepthDecodes)
{
    const PngCase cases[] = {
        PaletteCase("palette, 8 bits", 8, 200, false),
        PaletteCase("palette, 4 bits", 4, 16, false),
        PaletteCase("palette, 2 colours", 1, 2, false),
        PaletteCase("palette with transparency", 8, 7, true),
        GreyCase("grey, 1 bit", 1, false, false),
        GreyCase("grey, 2 bits", 2, false, false),
        GreyCase("grey, 4 bits", 4, false, false),
        GreyCase("grey, 8 bits", 8, false, false),
        GreyCase("grey, 16 bits", 16, false, false),
        GreyCase("grey with alpha", 8, true, false),
        GreyCase("grey with alpha, 16 bits", 16, true, false),
        GreyCase("grey with a colour key", 8, false, true),
        ColourCase("RGB", 8, false, false, false),
        ColourCase("RGB, 16 bits", 16, false, false, false),
        ColourCase("RGB with a colour key", 8, false, true, false),
        ColourCase("RGBA", 8, true, false, false),
        ColourCase("RGBA, 16 bits", 16, true, false, false),
        ColourCase("RGB interlaced", 8, false, false, true),
        ColourCase("RGBA interlaced", 8, true, false, true),
    };
    for (const PngCase &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = WritePng(c.layout);
        ASSERT_FALSE(file.empty());
        DecodedImage out;
        ASSERT_EQ(0, RunLoaderOnBytes(ReadPngIntoBaseImage, file, &out.image));
        EXPECT_EQ(c.bytesPerPixel, out.image.format.bytesPerPixel);
        EXPECT_EQ(kW * c.bytesPerPixel, out.image.pitch);
        EXPECT_TRUE(SamePicture(out.image, c.want));
        // The leak dump names the codec glue as the owner of the pixels.
        const AllocHeader *tag = (const AllocHeader *)out.image.pixels - 1;
        EXPECT_STREQ("VnUseCLib", tag->Name);
        EXPECT_EQ(261, tag->Line);
        if (c.bytesPerPixel == 2) {
            // The second byte is the alpha sample, carried as unused bits.
            EXPECT_EQ(0xFF00u, out.image.format.unusedMask);
            EXPECT_EQ(0u, out.image.format.alphaMask);
        }
        if (c.bytesPerPixel == 4) {
            EXPECT_EQ(0xFF000000u, out.image.format.alphaMask);
        }
    }
}

TEST(LoadPng, PaletteEntriesPastTheFileAreZero)
{
    PngCase c = PaletteCase("two colours", 1, 2, false);
    DecodedImage out;
    ASSERT_EQ(0, RunLoaderOnBytes(ReadPngIntoBaseImage, WritePng(c.layout), &out.image));
    // Entry 1 is present in the file, so its blue byte is the low byte of the RGB value.
    EXPECT_EQ(c.layout.palette[1] & 0xFF, out.image.format.palette[1].blue);
    // All 254 later slots must read zero in every field.
    for (int i = 2; i < 256; i++) {
        const PaletteEntry &e = out.image.format.palette[i];
        EXPECT_EQ(0, e.red | e.green | e.blue | e.reserved) << i;
    }
}

TEST(LoadPng, TruncatedAndDamagedFilesAreRefused)
{
    Bytes file = WritePng(ColourCase("RGBA", 8, true, false, false).layout);
    struct Case {
        const char *what;
        Bytes bytes;
    };
    Bytes damaged = file;
    damaged[45] ^= 0x55; // inside the image data: its checksum fails
    // The cut copies drop the last 30 bytes, or keep only 12: the 8-byte signature and part of the
    // next chunk.
    const Case cases[] = {
        {"cut inside the image data", Bytes(file.begin(), file.begin() + (long)file.size() - 30)},
        {"cut after the signature", Bytes(file.begin(), file.begin() + 12)},
        {"empty", Bytes()},
        {"damaged image data", damaged},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DecodedImage out;
        EXPECT_EQ(-1, RunLoaderOnBytes(ReadPngIntoBaseImage, c.bytes, &out.image));
        // A refused file must leave no pixel block behind.
        EXPECT_EQ(nullptr, out.image.pixels);
    }
    // A side beyond the loader's limit is refused before any pixel memory is made.
    PngLayout wide;
    // The width alone exceeds the limit; 20000 samples are supplied to cover it.
    wide.width = 20000;
    wide.colourType = 0;
    wide.samples.assign(20000, 7);
    DecodedImage out;
    EXPECT_EQ(-1, RunLoaderOnBytes(ReadPngIntoBaseImage, WritePng(wide), &out.image));
}

// Flat 16 x 16 squares, so that lossy coding gives the colours back closely.
Bytes SquareSamples(int width, int height, int components, const std::vector<uint8_t> &colours)
{
    Bytes samples;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < components; c++)
                samples.push_back(colours[(size_t)(((x / 16 + y / 16) % 2) * components + c)]);
    return samples;
}

TEST(LoadJpeg, GreyColourAndInkFilesDecode)
{
    struct Case {
        const char *what;
        int width, height, components;
        std::vector<uint8_t> colours; // two squares' samples as written
        uint32_t want[2];             // their colours as decoded
        int bytesPerPixel, pitch;
    };
    // Pitch is width times bytes per pixel with no padding, e.g. 5 colour pixels give 15 and 13
    // grey pixels give 13; four-component ink comes out as 3-byte colour. The width-5 case fits
    // inside one square, so its second colour is never checked.
    const Case cases[] = {
        {"grey, width 13", 13, 9, 1, {40, 200}, {0xFF282828, 0xFFC8C8C8}, 1, 13},
        {"colour, width 5", 5, 3, 3, {250, 20, 90, 0, 0, 0}, {0xFFFA145A, 0}, 3, 15},
        {"colour squares", 32, 16, 3, {250, 20, 90, 30, 160, 220}, {0xFFFA145A, 0xFF1EA0DC}, 3, 96},
        // Adobe-marked ink is stored inverted: 255 is no ink.
        {"ink", 32, 16, 4, {255, 255, 255, 255, 0, 255, 255, 255}, {0xFFFFFFFF, 0xFF00FFFF}, 3, 96},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = WriteJpeg(c.width, c.height, c.components, SquareSamples(c.width, c.height, c.components, c.colours));
        DecodedImage out;
        ASSERT_EQ(0, RunLoaderOnBytes(ReadJpegIntoBaseImage, file, &out.image));
        EXPECT_EQ(c.width, out.image.width);
        EXPECT_EQ(c.bytesPerPixel, out.image.format.bytesPerPixel);
        EXPECT_EQ(c.pitch, out.image.pitch);
        EXPECT_EQ(712, ((const AllocHeader *)out.image.pixels - 1)->Line);
        // (2, 2) lies in the first square and (20, 2) in the second; lossy coding can shift each
        // channel a little, so a distance of up to 3 is allowed.
        EXPECT_LE(ColourDistance(c.want[0], DecodedArgb(out.image, 2, 2)), 3);
        if (c.width > 16) {
            EXPECT_LE(ColourDistance(c.want[1], DecodedArgb(out.image, 20, 2)), 3);
        }
    }
}

// The library's own R, G, B rows of a file, each triple reversed: what the
// colour pixels must be byte for byte.
Bytes ReferenceBgrRows(const Bytes &file, int *width, int *height)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    // libjpeg's standard error manager is used, and the output is set to RGB before decompression
    // starts.
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    *width = (int)cinfo.output_width;
    *height = (int)cinfo.output_height;
    Bytes rows((size_t)*width * 3 * *height);
    // One scanline per call, written at the row offset given by output_scanline.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &rows[(size_t)cinfo.output_scanline * *width * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // Swapping bytes 0 and 2 of every triple turns RGB into blue, green, red.
    for (size_t i = 0; i < rows.size(); i += 3) {
        uint8_t red = rows[i];
        rows[i] = rows[i + 2];
        rows[i + 2] = red;
    }
    return rows;
}

TEST(LoadJpeg, ColourRowsAreTheLibrarysRgbReversed)
{
    struct Case {
        int width, height;
        bool progressive, fullChroma;
    };
    const Case cases[] = {
        {1, 1, false, false}, {5, 3, false, false}, {13, 9, false, true},
        {33, 17, true, false}, {64, 48, true, true}, {31, 50, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << (c.progressive ? " progressive" : "")
                                          << (c.fullChroma ? " full chroma" : ""));
        Bytes samples;
        uint32_t state = 777;
        // A fixed seed gives the same file on every run; channel k gets k * 80 plus 0 to 95, so
        // red stays within 0-95, green 80-175 and blue 160-255.
        for (int i = 0; i < c.width * c.height * 3; i++) {
            state = state * 1103515245u + 12345u;
            samples.push_back((uint8_t)((i % 3) * 80 + (state >> 24) % 96));
        }
        Bytes file = WriteJpeg(c.width, c.height, 3, samples, c.progressive, c.fullChroma);
        int width = 0, height = 0;
        Bytes want = ReferenceBgrRows(file, &width, &height);
        DecodedImage out;
        ASSERT_EQ(0, RunLoaderOnBytes(ReadJpegIntoBaseImage, file, &out.image));
        ASSERT_EQ(width, out.image.width);
        ASSERT_EQ(height, out.image.height);
        ASSERT_EQ(width * 3, out.image.pitch);
        // The pixels must equal libjpeg's own RGB decode byte for byte, for every size,
        // progressive or full-chroma file.
        EXPECT_EQ(0, memcmp(want.data(), out.image.pixels, want.size()));
    }
}

TEST(LoadJpeg, TruncatedDataDecodesAsFarAsItGoes)
{
    // A flat top band, then noise that makes up most of the file.
    Bytes samples = SquareSamples(64, 64, 3, {250, 20, 90, 250, 20, 90});
    uint32_t state = 12345;
    // The first 16 rows are 64 * 16 * 3 samples; everything after them is overwritten with noise.
    for (size_t i = 64 * 16 * 3; i < samples.size(); i++) {
        state = state * 1103515245u + 12345u;
        samples[i] = (uint8_t)(state >> 16);
    }
    Bytes file = WriteJpeg(64, 64, 3, samples);
    // Keeping two thirds of the file cuts into the noisy rows, yet the full height of 64 and the
    // top band's colour must still come through.
    file.resize(file.size() * 2 / 3);
    DecodedImage out;
    ASSERT_EQ(0, RunLoaderOnBytes(ReadJpegIntoBaseImage, file, &out.image));
    EXPECT_EQ(64, out.image.height);
    EXPECT_LE(ColourDistance(0xFFFA145A, DecodedArgb(out.image, 2, 2)), 3);
}

TEST(LoadJpeg, FilesWithoutAnImageAreRefused)
{
    Bytes file = WriteJpeg(16, 16, 3, SquareSamples(16, 16, 3, {1, 2, 3, 4, 5, 6}));
    // A PNG file is refused too, along with the cut headers and the empty input.
    const Bytes cases[] = {
        Bytes(file.begin(), file.begin() + 100), // cut inside the headers: the error exit runs
        Bytes(),                                 // empty
        WritePng(ColourCase("RGB", 8, false, false, false).layout),
    };
    for (const Bytes &bytes : cases) {
        DecodedImage out;
        EXPECT_EQ(-1, RunLoaderOnBytes(ReadJpegIntoBaseImage, bytes, &out.image));
        // Each refusal leaves no pixels.
        EXPECT_EQ(nullptr, out.image.pixels);
    }
}

} // namespace
