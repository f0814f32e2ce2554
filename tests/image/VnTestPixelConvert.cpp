// The pixel-format converter, path by path.
#include "VnTestBaseImageFormats.h"
#include "image/VnImageInternal.h"

#include <gtest/gtest.h>

#include <string.h>

using namespace Vornel;
using namespace VnTest;

namespace {

// The key RunCases passes; keyed cases expect matching pixels to lose their alpha, and the 5-6-5
// pixel 0xF81F counts as a match though it widens to 0xF800F8.
const uint32_t kMagenta = 0x00FF00FF;

// Palette whose entry 0 is an orange and entry 1 magenta.
PixelFormatInfo FmtPalOrange()
{
    PixelFormatInfo f = FmtPal();
    // Entry fields run blue, green, red, as the expected 0xFF8040 for entry 0 shows; entry 1 is
    // the key colour.
    f.palette[0] = PaletteEntry{0x40, 0x80, 0xFF, 0};
    f.palette[1] = PaletteEntry{0xFF, 0x00, 0xFF, 0};
    return f;
}

// A single-channel 8-bit layout, as blend images use.
PixelFormatInfo FmtSingle8()
{
    // Every channel mask is the same byte; the test further down expects the source's red to land
    // in it.
    PixelFormatInfo f = {};
    f.depth = 8;
    f.bytesPerPixel = 1;
    f.redBits = f.greenBits = f.blueBits = f.alphaBits = 8;
    f.redMask = f.greenMask = f.blueMask = f.alphaMask = 0xFF;
    return f;
}

// One table row: src and dst are format factories called per case, in holds values in the source
// layout, and keyToAlpha turns key handling on with kMagenta as the key.
struct ConvertCase {
    const char *name;
    PixelFormatInfo (*src)();
    std::vector<uint32_t> in;
    PixelFormatInfo (*dst)();
    int keyToAlpha;
    std::vector<uint32_t> expected;
};

void RunCases(const std::vector<ConvertCase> &cases)
{
    for (const ConvertCase &c : cases) {
        SCOPED_TRACE(c.name);
        RowResult r = ConvertRow(c.src(), c.in, c.dst(), 0, c.keyToAlpha, kMagenta);
        EXPECT_EQ(r.result, 0);
        // An ASSERT failure here returns from RunCases, so values is never indexed past its end,
        // but the remaining cases are then skipped.
        ASSERT_EQ(r.values.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); i++)
            EXPECT_EQ(r.values[i], c.expected[i]) << "pixel " << i << std::hex << " got 0x" << r.values[i];
    }
}

} // namespace

// The fixed layouts only shift channels; each row of the table is one path.
TEST(PixelConvertFixedPaths, WriteTheShiftedChannels)
{
    // Worked: orange 0xFF8040 keeps its top 5, 6 and 5 bits, 31 << 11 | 32 << 5 | 8 = 0xFC08; in
    // X1R5G5B5 it is 31 << 10 | 16 << 5 | 8 = 0x7E08, with the unused top bit set from palette and
    // 24-bit sources (0xFE08) but clear from 5-6-5. Widening shifts without filling low bits
    // (0xFFFF gives 0xF8FCF8), and X1R5G5B5 to 5-6-5 turns green g into 2g plus its low bit
    // (0x0020 gives 0x0060).
    std::vector<ConvertCase> cases = {
        {"palette to 5-6-5", FmtPalOrange, {0}, Fmt565, 0, {0xFC08}},
        {"palette to X1R5G5B5", FmtPalOrange, {0}, FmtX555, 0, {0xFE08}},
        {"palette to X8R8G8B8", FmtPalOrange, {0}, FmtXrgb, 0, {0xFFFF8040}},
        {"palette keyed to A1R5G5B5", FmtPalOrange, {0, 1}, FmtA555, 1, {0xFE08, 0x7C1F}},
        {"palette keyed to A8R8G8B8", FmtPalOrange, {0, 1}, FmtArgb, 1, {0xFFFF8040, 0x00FF00FF}},
        {"R8G8B8 to 5-6-5", FmtRgb24, {0xFF8040}, Fmt565, 0, {0xFC08}},
        {"R8G8B8 to X1R5G5B5", FmtRgb24, {0xFF8040}, FmtX555, 0, {0xFE08}},
        {"R8G8B8 to A8R8G8B8", FmtRgb24, {0xFF8040, 0}, FmtArgb, 0, {0xFFFF8040, 0xFF000000}},
        {"R8G8B8 to X8R8G8B8", FmtRgb24, {0xFF8040}, FmtXrgb, 0, {0xFFFF8040}},
        {"R8G8B8 keyed to A1R5G5B5", FmtRgb24, {0xFF8040, kMagenta}, FmtA555, 1, {0xFE08, 0x7C1F}},
        {"R8G8B8 keyed to A8R8G8B8", FmtRgb24, {0xFF8040, kMagenta}, FmtArgb, 1, {0xFFFF8040, 0x00FF00FF}},
        {"X8R8G8B8 to 5-6-5", FmtXrgb, {0xFFFF8040, 0xFFFFFFFF}, Fmt565, 0, {0xFC08, 0xFFFF}},
        {"5-6-5 keyed to A1R5G5B5", Fmt565, {0xFC08, 0xF81F}, FmtA555, 1, {0xFE08, 0x7C1F}},
        {"5-6-5 keyed to A8R8G8B8", Fmt565, {0xFC08, 0xF81F, 0xFFFF}, FmtArgb, 1,
         {0xFFF88040, 0x00F800F8, 0xFFF8FCF8}},
        {"5-6-5 to R8G8B8", Fmt565, {0xFC08, 0xFFFF}, FmtRgb24, 0, {0xF88040, 0xF8FCF8}},
        {"5-6-5 to X8R8G8B8 (top byte 0)", Fmt565, {0xFC08}, FmtXrgb, 0, {0x00F88040}},
        {"5-6-5 to X1R5G5B5 (top bit 0)", Fmt565, {0xFC08, 0xFFFF}, FmtX555, 0, {0x7E08, 0x7FFF}},
        {"X1R5G5B5 to 5-6-5", FmtX555, {0x7FFF, 0x0020}, Fmt565, 0, {0xFFFF, 0x0060}},
    };
    // In the keyed rows the key pixel keeps its colour with alpha cleared, 0x7C1F in A1R5G5B5 and
    // 0x00FF00FF in A8R8G8B8, while other pixels get full alpha.
    RunCases(cases);
}

// The general path stretches narrow channels to the full range, builds
// alpha and handles every layout the fixed paths do not.
TEST(PixelConvertGeneralPath, ConvertsEveryChannel)
{
    // Unlike the fixed rows, 5-6-5 white widens to 0xFFFFFFFF here; 4-4-4-4 keeps each channel's
    // top nibble (0x80FF8040 gives 0x8F84), A1R5G5B5's alpha bit is set from 0x80 but not 0x7F,
    // and a source without alpha gets full alpha. With key to alpha on, white that misses the key
    // comes out as the shifted 0xFFF8FCF8.
    std::vector<ConvertCase> cases = {
        {"5-6-5 white to A8R8G8B8 stretches", Fmt565, {0xFFFF, 0x0000}, FmtArgb, 0, {0xFFFFFFFF, 0xFF000000}},
        {"A8R8G8B8 to 4-4-4-4", FmtArgb, {0x80FF8040, 0x00000000}, Fmt4444, 0, {0x8F84, 0x0000}},
        {"A8R8G8B8 to A1R5G5B5", FmtArgb, {0x80FFFFFF, 0x7FFF0000}, FmtA555, 0, {0xFFFF, 0x7C00}},
        {"A8R8G8B8 to 5-6-5", FmtArgb, {0xFFFFFFFF, 0x00FF8040}, Fmt565, 0, {0xFFFF, 0xFC08}},
        {"R8G8B8 to 4-4-4-4 gets full alpha", FmtRgb24, {0xFF8040}, Fmt4444, 0, {0xFF84}},
        {"palette to A8R8G8B8", FmtPalOrange, {0}, FmtArgb, 0, {0xFFFF8040}},
        {"X1R5G5B5 keyed to A8R8G8B8", FmtX555, {0x7C1F, 0x0000}, FmtArgb, 1, {0x00FF00FF, 0xFF000000}},
        {"5-6-5 keyed to 4-4-4-4", Fmt565, {0xF81F, 0xFFFF}, Fmt4444, 1, {0x0F0F, 0xFFFF}},
        {"5-6-5 to A8R8G8B8 with a key the pixel misses", Fmt565, {0xFFFF}, FmtArgb, 1, {0xFFF8FCF8}},
    };
    RunCases(cases);
}

// Key to alpha in one layout: magenta loses its alpha whatever the unused byte held.
TEST(PixelConvertKeyToAlpha, SameLayoutClearsAlphaOfKeyPixels)
{
    // 0xFFFF00FF becomes 0x00FF00FF and 0x00123456 becomes 0xFF123456: the alpha follows the key
    // test alone.
    RowResult r = ConvertRow(FmtXrgb(), {0xFFFF00FF, 0x00123456, 0x00FF00FF}, FmtArgb(), 0, 1, kMagenta);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.values, (std::vector<uint32_t>{0x00FF00FF, 0xFF123456, 0x00FF00FF}));
}

TEST(PixelConvertKeyToAlpha, SourceAlphaWinsOverTheKey)
{
    // Neither pixel changes: a source with its own alpha keeps it even on a key-coloured pixel.
    RowResult r = ConvertRow(FmtArgb(), {0x80FF00FF, 0x12345678}, FmtArgb(), 0, 1, kMagenta);
    EXPECT_EQ(r.values, (std::vector<uint32_t>{0x80FF00FF, 0x12345678}));
}

TEST(PixelConvertRect, EmptyRectangleFailsAndWritesNothing)
{
    PixelFormatInfo f = FmtXrgb();
    uint32_t src = 0x11223344, dst = 0xCDCDCDCD;
    // Rectangles read left, top, right, bottom; the first has zero width and the second zero
    // height, and each must return -1 with dst untouched.
    int32_t rects[2][4] = {{1, 0, 1, 1}, {0, 1, 1, 0}};
    for (auto &rect : rects) {
        EXPECT_EQ(ConvertPixelsBetweenFormats(&dst, 4, &f, &src, 4, &f, nullptr, 0, nullptr, 0, 0, rect, 0, 0, 0, 0,
                                              0, 0, 0, 0),
                  -1);
        EXPECT_EQ(dst, 0xCDCDCDCDu);
    }
}

// The rectangle's origin, the destination position and both pitches.
TEST(PixelConvertRect, PlacesTheRectangleAtTheDestinationPosition)
{
    PixelFormatInfo s = Fmt565(), d = FmtXrgb();
    uint16_t src[3][4];
    // Each source pixel holds red y * 4 + x (0 to 11 in five bits) and full blue.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            src[y][x] = (uint16_t)(((y * 4 + x) << 11) | 0x1F);
    uint32_t dst[4][5];
    memset(dst, 0, sizeof(dst));
    int32_t rect[4] = {1, 1, 3, 3};
    // The rectangle x 1 to 2, y 1 to 2 goes to destination (2, 1), with row pitches of 20 and 8
    // bytes.
    ASSERT_EQ(ConvertPixelsBetweenFormats(dst, sizeof(dst[0]), &d, src, sizeof(src[0]), &s, nullptr, 0, nullptr, 2, 1,
                                          rect, 0, 0, 0, 0, 0, 0, 0, 0),
              0);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 5; x++) {
            bool inside = y >= 1 && y < 3 && x >= 2 && x < 4;
            // Inside, destination (x, y) takes source (x - 1, y); e.g. (2, 1) takes red 5, shifted
            // to 0x28, and blue 0xF8, giving 0x002800F8 with top byte 0.
            uint32_t want = inside ? ((uint32_t)((y * 4 + (x - 1)) << 3) << 16) | 0xF8 : 0;
            EXPECT_EQ(dst[y][x], want) << x << "," << y;
        }
}

// Every path writes a mirrored row as the plain row reversed.
TEST(PixelConvertMirror, EveryPathReversesTheRow)
{
    PixelFormatInfo palRev = FmtPal();
    // palRev holds FmtPal's colours in reverse, giving the remap case a target palette unlike the
    // source's.
    for (int i = 0; i < 256; i++)
        palRev.palette[i] = FmtPal().palette[255 - i];
    struct Case {
        const char *name;
        PixelFormatInfo src;
        std::vector<uint32_t> in;
        PixelFormatInfo dst;
        int keyToAlpha, remap;
    } cases[] = {
        {"same layout", FmtXrgb(), {0xFF010203, 0xFF040506, 0xFF070809}, FmtXrgb(), 0, 0},
        {"same 24-bit layout", FmtRgb24(), {0x010203, 0x040506, 0x070809}, FmtRgb24(), 0, 0},
        {"key in same layout", FmtXrgb(), {0xFFFF00FF, 0xFF040506, 0xFF070809}, FmtArgb(), 1, 0},
        {"index copy", FmtPal(), {3, 9, 27}, FmtPal(), 0, 0},
        {"palette remap", FmtPal(), {3, 9, 27}, palRev, 0, 1},
        {"direct to palette", FmtXrgb(), {0xFF03FC01, 0xFF09F604, 0xFF1BE40D}, FmtPal(), 0, 0},
        {"fixed layout taken by the general path", FmtRgb24(), {0x102030, 0x405060, 0x708090}, Fmt565(), 0, 0},
        {"general", FmtX555(), {0x1234, 0x5678, 0x1ABC}, FmtArgb(), 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> s = PackRow(c.src, c.in);
        // A 16-byte row fits three pixels of up to four bytes; the two calls differ only in the
        // mirror argument.
        std::vector<uint8_t> plain(16, 0), mirrored(16, 0);
        int32_t rect[4] = {0, 0, 3, 1};
        int r1 = ConvertPixelsBetweenFormats(plain.data(), 16, &c.dst, s.data(), 16, &c.src, nullptr, 0, nullptr, 0,
                                             0, rect, 0, c.keyToAlpha, kMagenta, 0, 0, 0, 0, c.remap);
        int r2 = ConvertPixelsBetweenFormats(mirrored.data(), 16, &c.dst, s.data(), 16, &c.src, nullptr, 0, nullptr,
                                             0, 0, rect, 1, c.keyToAlpha, kMagenta, 0, 0, 0, 0, c.remap);
        EXPECT_GE(r1, 0);
        EXPECT_EQ(r1, r2);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(ValueAt(c.dst, mirrored, i), ValueAt(c.dst, plain, 2 - i)) << i;
        // The plain row's ends differ, so a mirror that did nothing would fail the comparison
        // above.
        EXPECT_NE(ValueAt(c.dst, plain, 0), ValueAt(c.dst, plain, 2));
    }
}

TEST(PixelConvertSameLayout, CopiesWholeRowsOfThreeBytePixels)
{
    PixelFormatInfo f = FmtRgb24();
    uint8_t src[2][12], dst[2][12];
    for (int i = 0; i < 24; i++)
        src[i / 12][i % 12] = (uint8_t)(i + 1);
    // Widths 2 and 3 copy 6 and 9 bytes of each 12-byte row; bytes past 3 * w must stay 0, so only
    // the rectangle is copied, not the whole pitch.
    for (int w = 2; w <= 3; w++) {
        SCOPED_TRACE(w);
        memset(dst, 0, sizeof(dst));
        int32_t rect[4] = {0, 0, w, 2};
        ASSERT_EQ(ConvertPixelsBetweenFormats(dst, 12, &f, src, 12, &f, nullptr, 0, nullptr, 0, 0, rect, 0, 0, 0, 0, 0,
                                              0, 0, 0),
                  0);
        for (int y = 0; y < 2; y++)
            for (int i = 0; i < 12; i++)
                EXPECT_EQ(dst[y][i], i < 3 * w ? src[y][i] : 0) << y << "," << i;
    }
}

TEST(PixelConvertSameLayout, SkipsKeyPixelsWhenAsked)
{
    PixelFormatInfo f = FmtXrgb();
    uint32_t src[3] = {0x11111111, 0xFFFF00FF, 0x22222222};
    uint32_t dst[3] = {0xCDCDCDCD, 0xCDCDCDCD, 0xCDCDCDCD};
    int32_t rect[4] = {0, 0, 3, 1};
    ASSERT_EQ(ConvertPixelsBetweenFormats(dst, 12, &f, src, 12, &f, nullptr, 0, nullptr, 0, 0, rect, 0, 0, 0xFFFF00FF,
                                          0, 0, 0, 1, 0),
              0);
    // The key-coloured middle pixel is skipped and keeps dst's fill; the others are copied.
    EXPECT_EQ(dst[0], 0x11111111u);
    EXPECT_EQ(dst[1], 0xCDCDCDCDu);
    EXPECT_EQ(dst[2], 0x22222222u);
}

// Between palettes: the index copy reports the highest index, the remap
// maps to the nearest colour of the other palette.
TEST(PixelConvertPalette, IndexCopyAndRemap)
{
    PixelFormatInfo pal = FmtPal(), rev = FmtPal();
    for (int i = 0; i < 256; i++)
        rev.palette[i] = pal.palette[255 - i];
    RowResult copy = ConvertRow(pal, {3, 200, 7}, pal);
    EXPECT_EQ(copy.result, 200);
    EXPECT_EQ(copy.values, (std::vector<uint32_t>{3, 200, 7}));

    std::vector<uint8_t> s = {3, 200, 7, 0};
    int32_t rect[4] = {0, 0, 3, 1};
    uint8_t d[4] = {};
    // With the same palette on both sides the remap flag still yields the copy's 200.
    EXPECT_EQ(ConvertPixelsBetweenFormats(d, 4, &pal, s.data(), 4, &pal, nullptr, 0, nullptr, 0, 0, rect, 0, 0, 0, 0,
                                          0, 0, 0, 1),
              200);
    // Colour i of pal sits at 255 - i in rev, so 3, 200 and 7 remap to 252, 55 and 248, and the
    // call returns 0.
    EXPECT_EQ(ConvertPixelsBetweenFormats(d, 4, &rev, s.data(), 4, &pal, nullptr, 0, nullptr, 0, 0, rect, 0, 0, 0, 0,
                                          0, 0, 0, 1),
              0);
    EXPECT_EQ(d[0], 252);
    EXPECT_EQ(d[1], 55);
    EXPECT_EQ(d[2], 248);
}

// Direct colour into a palette picks the nearest entry; narrow channels are
// compared at full scale.
TEST(PixelConvertPalette, DirectColourTakesTheNearestEntry)
{
    PixelFormatInfo grey = {};
    SetupGrey8Format(&grey);
    // 0xFF4E4C4D is one off grey 0x4D in two channels and still maps to it.
    EXPECT_EQ(ConvertRow(FmtXrgb(), {0xFF4D4D4D, 0xFF4E4C4D}, grey).values, (std::vector<uint32_t>{0x4D, 0x4D}));
    // 0xFFFF must reach entry 255, which the shifted value 0xF8 would miss.
    EXPECT_EQ(ConvertRow(Fmt565(), {0xFFFF, 0x8410, 0}, grey).values, (std::vector<uint32_t>{255, 130, 0}));
}

// Ordered dither: red 4 in 8 bits is half-way to red 1 in 5 bits.
TEST(PixelConvertDither, OrderedMatrixRoundsUpHalfTheCell)
{
    static const int kMatrix[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    PixelFormatInfo s = FmtArgb(), d = Fmt565();
    uint32_t src[4][4];
    for (auto &row : src)
        for (auto &p : row)
            p = 0xFF040000;
    for (int mode = 0; mode <= 1; mode++) {
        SCOPED_TRACE(mode);
        uint16_t dst[4][4] = {};
        int32_t rect[4] = {0, 0, 4, 4};
        ASSERT_EQ(ConvertPixelsBetweenFormats(dst, 8, &d, src, 16, &s, nullptr, 0, nullptr, 0, 0, rect, 0, 0, 0, mode,
                                              0, 0, 0, 0),
                  0);
        // Red 4 is 0.5 in five bits: mode 0 truncates all sixteen to 0, while mode 1 rounds up to
        // red 1 (0x0800) exactly the eight cells whose matrix value is at most 7.
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(dst[i / 4][i % 4], (mode == 1 && kMatrix[i] <= 7) ? 0x0800 : 0) << i;
    }
}

TEST(PixelConvertDither, CarriedErrorRoundsUpEverySecondPixel)
{
    RowResult r = ConvertRow(FmtArgb(), {0xFF040000, 0xFF040000, 0xFF040000, 0xFF040000}, Fmt565(), 0, 0, 0, 2);
    // Mode 2 carries each pixel's half step into the next, so every second pixel rounds up: 0,
    // 0x0800, 0, 0x0800.
    EXPECT_EQ(r.values, (std::vector<uint32_t>{0, 0x0800, 0, 0x0800}));
}

TEST(PixelConvertAlphaSource, AlphaImageSuppliesTheAlpha)
{
    PixelFormatInfo s = FmtXrgb(), grey = {};
    SetupGrey8Format(&grey);
    uint32_t src[2] = {0xFF102030, 0xFF405060};
    // The alpha row's first two bytes, 0x80 and 0xFF, become the two pixels' alpha in place of the
    // source's 0xFF.
    uint8_t alpha[4] = {0x80, 0xFF, 0, 0};
    // In 4-4-4-4 each channel keeps its top nibble, so 0x80102030 becomes 0x8123.
    struct {
        PixelFormatInfo dst;
        uint32_t want[2];
    } cases[] = {{FmtArgb(), {0x80102030, 0xFF405060}}, {Fmt4444(), {0x8123, 0xF456}}};
    for (auto &c : cases) {
        uint8_t dst[8] = {};
        int32_t rect[4] = {0, 0, 2, 1};
        ASSERT_EQ(ConvertPixelsBetweenFormats(dst, 8, &c.dst, src, 8, &s, alpha, 4, &grey, 0, 0, rect, 0, 0, 0, 0, 0,
                                              0, 0, 0),
                  0);
        std::vector<uint8_t> row(dst, dst + 8);
        EXPECT_EQ(ValueAt(c.dst, row, 0), c.want[0]);
        EXPECT_EQ(ValueAt(c.dst, row, 1), c.want[1]);
    }
}

// Single-channel targets take the source's red.
TEST(PixelConvertAlphaSource, BlackColourWithAlphaFromRedKeepsOnlyRed)
{
    PixelFormatInfo s = FmtArgb(), d = FmtSingle8();
    uint32_t src[2] = {0x11AA2233, 0xFF05FFFF};
    uint8_t dst[2] = {};
    int32_t rect[4] = {0, 0, 2, 1};
    ASSERT_EQ(ConvertPixelsBetweenFormats(dst, 2, &d, src, 8, &s, nullptr, 0, nullptr, 0, 0, rect, 0, 1, 0, 0, 1, 1, 0,
                                          0),
              0);
    // Only red is written: 0xAA and 0x05, with the alpha 0x11 and other channels dropped.
    EXPECT_EQ(dst[0], 0xAA);
    EXPECT_EQ(dst[1], 0x05);
}

// Channels as wide as the whole pixel convert without overflow.
TEST(PixelConvertGeneralPath, ThirtyTwoBitChannels)
{
    PixelFormatInfo wide = MaskFormat(32, 0, 0, 0, 0xFFFFFFFF);
    // The one channel fills all 32 bits: narrowing keeps its top byte (0x80000000 gives alpha
    // 0x80) and widening alpha 0xFF gives all ones.
    EXPECT_EQ(wide.alphaBits, 32);
    EXPECT_EQ(ConvertRow(wide, {0xFFFFFFFF, 0x80000000}, FmtArgb()).values,
              (std::vector<uint32_t>{0xFF000000, 0x80000000}));
    EXPECT_EQ(ConvertRow(FmtArgb(), {0xFF000000, 0x00FFFFFF}, wide).values,
              (std::vector<uint32_t>{0xFFFFFFFF, 0}));
}

// The packed 16-bit rows give the per-pixel result with and without MMX,
// for every remainder of a row.
TEST(PixelConvertMmx, PackedRowsMatchThePerPixelFormula)
{
    // 5-6-5 to X1R5G5B5 keeps blue and shifts red and green's top five bits down one, dropping
    // green's low bit; the reverse shifts them up and copies green's low bit.
    struct Case {
        PixelFormatInfo src, dst;
        uint32_t (*formula)(uint32_t);
    } cases[] = {
        {Fmt565(), FmtX555(), [](uint32_t v) { return (v & 0x1F) | ((v & 0xFFC0) >> 1); }},
        {FmtX555(), Fmt565(), [](uint32_t v) { return (v & 0x3F) | ((v & 0x7FE0) << 1); }},
    };
    for (int mmx = 0; mmx <= 1; mmx++) {
        // The override is global converter state; the -1 call after the loops, always reached
        // since only EXPECTs run inside, ends it before later tests.
        SetConverterMmxOverride(mmx);
        for (const Case &c : cases)
            for (int width = 1; width <= 9; width++) {
                SCOPED_TRACE(testing::Message() << "mmx " << mmx << " width " << width);
                std::vector<uint32_t> in;
                for (int i = 0; i < width; i++)
                    in.push_back((uint32_t)(0x9E37 * (i + 1) + width * 0x1111) & 0xFFFF);
                RowResult r = ConvertRow(c.src, in, c.dst);
                for (int i = 0; i < width; i++)
                    EXPECT_EQ(r.values[i], c.formula(in[i])) << i;
            }
    }
    SetConverterMmxOverride(-1);
}
