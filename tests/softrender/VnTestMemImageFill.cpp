/*
 * Tests of FillMemImageFromBaseImage, which converts a rectangle of a base image into a memory
 * image at a given position, and of CopyMemImageRegion. MakeRow builds one-row base images in a
 * chosen format through AllocBaseImageLike, either packing each colour or storing palette indices,
 * and ChannelOf pulls one channel out of a packed pixel so results can be checked per channel. The
 * tests cover conversion between formats, the colour key turned into alpha, a separate alpha
 * image, single-channel and palette targets, the run table and premultiplied second plane built on
 * full fills, partial and failing fills that leave run state alone, and DXT1 sources decoded
 * before conversion.
 */
#include <algorithm>
#include <vector>

#include "VnSoftRenderTestUtil.h"

using namespace Vornel;
using VornelTest::ReadPixel;

namespace {

class MemImageFill : public VornelTest::SoftRenderTest {};

// A base image that releases its pixels.
struct ScopedBase {
    BASEIMAGE img = {};
    // The destructor releases the pixels even when an ASSERT returns early from a test.
    ~ScopedBase() { ReleaseBaseImagePixels(&img); }
};

typedef void (*FormatSetup)(PixelFormatInfo *);

// 5-6-5 and 5-5-5 layouts from explicit masks, with no alpha.
void Setup565(PixelFormatInfo *f) { SetupFormatFromMasks(f, 16, 0xF800, 0x07E0, 0x001F, 0); }
void Setup555(PixelFormatInfo *f) { SetupFormatFromMasks(f, 16, 0x7C00, 0x03E0, 0x001F, 0); }
void SetupXrgb(PixelFormatInfo *f) { SetupXrgb32Format(f); }
void SetupArgb(PixelFormatInfo *f) { SetupArgb32Format(f); }
void SetupRgb24(PixelFormatInfo *f) { SetupRgb24Format(f); }
void SetupGrey(PixelFormatInfo *f) { SetupGrey8Format(f); }

// One row of 0xAARRGGBB colours in the given format (palette formats get
// the colours as their first entries and index i at pixel i).
void MakeRow(ScopedBase &base, FormatSetup setup, const std::vector<uint32_t> &argb)
{
    BASEIMAGE model = {};
    // Only the format of model is set; AllocBaseImageLike then sizes the real image as argb.size()
    // by 1 in that format.
    setup(&model.format);
    const bool indexed = model.format.bytesPerPixel == 1;
    // A one-byte format whose entry 1 has red 0 counts as an unfilled palette: the colours go into
    // it and pixel i stores index i. Any other format, one-byte ones with entry 1 red set
    // included, gets each colour packed by PackColorForFormat.
    if (indexed && model.format.palette[1].red == 0) // a plain palette: fill it
        for (size_t i = 0; i < argb.size(); i++)
            model.format.palette[i] = PaletteEntry{(uint8_t)argb[i], (uint8_t)(argb[i] >> 8), (uint8_t)(argb[i] >> 16), 0};
    ASSERT_EQ(0, AllocBaseImageLike((int32_t)argb.size(), 1, &model, &base.img));
    for (size_t i = 0; i < argb.size(); i++) {
        const uint32_t c = argb[i];
        const uint32_t v = indexed && model.format.palette[1].red == 0
                               ? (uint32_t)i
                               : PackColorForFormat(&base.img.format, (c >> 16) & 255, (c >> 8) & 255, c & 255, c >> 24);
        // Copies the low bytesPerPixel bytes of v in memory order, so 16-bit formats take two
        // bytes and 24-bit formats three.
        memcpy((uint8_t *)base.img.pixels + i * base.img.format.bytesPerPixel, &v, base.img.format.bytesPerPixel);
    }
}

// The channel under mask, shifted down.
uint32_t ChannelOf(uint32_t v, uint32_t mask)
{
    // A zero mask returns 0 at once; the loop below would never end on it.
    if (!mask)
        return 0;
    // Shifts value and mask together until the mask's lowest bit is set: v 0xF81F under 0x07E0
    // shifts by 5 to 0x7C0 and masks to 0, while under 0xF800 it gives 0x1F.
    while (!(mask & 1)) {
        mask >>= 1;
        v >>= 1;
    }
    return v & mask;
}

// Each channel is 0 or 255, so every format holds it exactly as all bits off or all bits on.
const std::vector<uint32_t> PURE_COLOURS = {0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFF00FF};
// Only black and white, for the same reason.
const std::vector<uint32_t> GREYS = {0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000};

// Six source formats into kinds 0 and 1, with and without alpha; each fill copies the 6 by 1 row
// to (2,1) of an 8 by 2 image.
TEST_F(MemImageFill, EverySourceFormatIntoEveryColourKind)
{
    struct Source {
        const char *name;
        FormatSetup setup;
        bool grey;
    } sources[] = {
        {"X8R8G8B8", SetupXrgb, false}, {"A8R8G8B8", SetupArgb, false}, {"R8G8B8", SetupRgb24, false},
        {"R5G6B5", Setup565, false},    {"X1R5G5B5", Setup555, false},  {"grey", SetupGrey, true},
    };
    struct Target {
        int kind, alpha;
    } targets[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const Source &src : sources)
        for (const Target &t : targets) {
            SCOPED_TRACE(testing::Message() << src.name << " into kind " << t.kind << " alpha " << t.alpha);
            ScopedBase base;
            const std::vector<uint32_t> &colours = src.grey ? GREYS : PURE_COLOURS;
            MakeRow(base, src.setup, colours);
            MEMIMG img = {};
            ASSERT_EQ(0, SetupMemImage(&img, 8, 2, -1, 0, t.kind, 0, t.alpha, 0, nullptr));
            ASSERT_GE(FillMemImageFromBaseImage(&base.img, nullptr, &img, 0, 0, 6, 1, 2, 1, 0), 0);
            const PixelFormatInfo *f = img.Body->Format;
            for (int i = 0; i < 6; i++) {
                const uint32_t want = colours[i];
                const uint32_t v = ReadPixel(img, 2 + i, 1);
                // Widening conversions need not fill the low bits: compare the
                // bits both formats hold.
                const PixelFormatInfo &sf = base.img.format;
                // Only the top shared bits are compared: R5G6B5 into kind 1 shares 5 red bits, so
                // the 8-bit red shifted down by 3 must be 31 for a red pixel and 0 otherwise.
                const int shared[3] = {std::min<int>(src.grey ? 8 : sf.redBits, f->redBits),
                                       std::min<int>(src.grey ? 8 : sf.greenBits, f->greenBits),
                                       std::min<int>(src.grey ? 8 : sf.blueBits, f->blueBits)};
                const uint32_t masks[3] = {f->redMask, f->greenMask, f->blueMask};
                const int bits[3] = {f->redBits, f->greenBits, f->blueBits};
                const uint32_t on[3] = {want >> 16 & 255, want >> 8 & 255, want & 255};
                for (int c = 0; c < 3; c++)
                    EXPECT_EQ(on[c] ? (1u << shared[c]) - 1 : 0, ChannelOf(v, masks[c]) >> (bits[c] - shared[c]))
                        << "pixel " << i << " channel " << c;
                // Alpha targets must come out opaque, since every test colour has alpha 255.
                if (t.alpha) {
                    EXPECT_EQ(255u, ChannelOf(v, f->alphaMask)) << i;
                }
            }
            // Set up without extra planes, the image keeps its run table marked invalid after the
            // fill.
            EXPECT_EQ(0, img.Body->RunTableValid);
            FreeMemImage(&img);
        }
}

TEST_F(MemImageFill, ColourKeyBecomesAlpha)
{
    struct Case {
        const char *what;
        int kind;
        uint32_t key;
        FormatSetup source;
        int transparency;
    } cases[] = {
        {"32-bit key", 1, 0x00FF00FF, SetupXrgb, 1},
        {"32-bit key from 24-bit source", 1, 0x00FF00FF, SetupRgb24, 1},
        {"5-6-5 key", 0, 0xF81F, SetupXrgb, 1},
        {"5-6-5 key from 5-6-5 source", 0, 0xF81F, Setup565, 1},
        {"option off", 1, 0x00FF00FF, SetupXrgb, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedBase base;
        MakeRow(base, c.source, PURE_COLOURS);
        MEMIMG img = {};
        // Both keys stand for 0xFFFF00FF, the last of PURE_COLOURS: 0xF81F is full red and full
        // blue in 5-6-5.
        ASSERT_EQ(0, SetupMemImage(&img, 6, 1, -1, c.key, c.kind, 0, 1, 0, nullptr));
        ASSERT_GE(FillMemImageFromBaseImage(&base.img, nullptr, &img, 0, 0, 6, 1, 0, 0, c.transparency), 0);
        const PixelFormatInfo *f = img.Body->Format;
        for (int i = 0; i < 6; i++) {
            // Only the key colour loses its alpha, and only with the transparency option on.
            const bool keyed = c.transparency && PURE_COLOURS[i] == 0xFFFF00FF;
            EXPECT_EQ(keyed ? 0u : 255u, ChannelOf(ReadPixel(img, i, 0), f->alphaMask)) << i;
        }
        FreeMemImage(&img);
    }
}

TEST_F(MemImageFill, SeparateAlphaImageAndSingleChannelTargets)
{
    ScopedBase colour, alpha;
    // With a separate alpha image, pixel 0 gets alpha 0 from the black alpha pixel and pixel 1
    // alpha 255 from the white one, colour bits unchanged.
    MakeRow(colour, SetupXrgb, {0xFFC86432, 0xFF10FF20, 0xFF000000});
    MakeRow(alpha, SetupGrey, {0xFF000000, 0xFFFFFFFF, 0xFF000000});
    MEMIMG img = {};
    ASSERT_EQ(0, SetupMemImage(&img, 3, 1, -1, 0, 1, 0, 1, 0, nullptr));
    ASSERT_GE(FillMemImageFromBaseImage(&colour.img, &alpha.img, &img, 0, 0, 3, 1, 0, 0, 1), 0);
    EXPECT_EQ(0x00C86432u, ReadPixel(img, 0, 0));
    EXPECT_EQ(0xFF10FF20u, ReadPixel(img, 1, 0));
    FreeMemImage(&img);

    // Blend and depth images take the source's red channel.
    for (int kind = 2; kind <= 3; kind++) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(0, SetupMemImage(&img, 3, 1, -1, 0, kind, 0, 0, 0, nullptr));
        FillMemImageFromBaseImage(&colour.img, nullptr, &img, 0, 0, 3, 1, 0, 0, 0);
        // 0xC8 and 0x10 are the red bytes of 0xFFC86432 and 0xFF10FF20.
        EXPECT_EQ(0xC8u, ReadPixel(img, 0, 0));
        EXPECT_EQ(0x10u, ReadPixel(img, 1, 0));
        EXPECT_EQ(0u, ReadPixel(img, 2, 0));
        FreeMemImage(&img);
    }
}

TEST_F(MemImageFill, PaletteImagesCopyIndicesAndPalette)
{
    ScopedBase base;
    // The lambda converts to FormatSetup because it captures nothing.
    MakeRow(base, [](PixelFormatInfo *f) { SetupPalette8Format(f); }, {0x000A141E, 0x00FFFFFF, 0x00F80408});
    for (int kind = 0; kind <= 1; kind++) {
        SCOPED_TRACE(kind);
        MEMIMG img = {};
        ASSERT_EQ(0, SetupMemImage(&img, 3, 1, -1, 0, kind, 1, 0, 0, nullptr));
        ASSERT_GE(FillMemImageFromBaseImage(&base.img, nullptr, &img, 0, 0, 3, 1, 0, 0, 0), 0);
        // Indices are copied as they are: pixel 2 holds index 2.
        EXPECT_EQ(2u, ReadPixel(img, 2, 0));
        EXPECT_EQ(3, img.Body->PaletteCount);
        const uint8_t *pal = img.Body->PaletteBlock;
        uint32_t entry0 = 0, entry2 = 0;
        if (kind == 0) {
            // Kind 0 stores 2-byte entries, so entry 2 starts at byte 4.
            memcpy(&entry0, pal, 2);
            memcpy(&entry2, pal + 4, 2);
            // Entry 0 in 5-6-5: blue 0x1E >> 3 = 3, green 0x14 >> 2 = 5, red 0x0A >> 3 = 1, giving
            // 0x08A3.
            EXPECT_EQ((uint32_t)((0x1E >> 3) | (0x14 >> 2) << 5 | (0x0A >> 3) << 11), entry0);
            EXPECT_EQ((uint32_t)((0x08 >> 3) | (0x04 >> 2) << 5 | (0xF8 >> 3) << 11), entry2);
            // The copy matches 256 two-byte entries, 512 bytes; kind 1 uses 4-byte entries and so
            // 1024.
            EXPECT_EQ(0, memcmp(pal, img.Body->PaletteCopy, 512));
        } else {
            memcpy(&entry0, pal, 4);
            memcpy(&entry2, pal + 8, 4);
            EXPECT_EQ(0x000A141Eu, entry0);
            EXPECT_EQ(0x00F80408u, entry2);
            EXPECT_EQ(0, memcmp(pal, img.Body->PaletteCopy, 1024));
        }
        FreeMemImage(&img);
    }
}

// Fills a one-row image with extra planes and returns its run codes.
std::vector<uint8_t> RunsOf(BASEIMAGE &base, int kind, int palette, int alpha, uint32_t key)
{
    MEMIMG img = {};
    // The ninth argument 1 asks for the run table; the key is passed for the keyed cases.
    EXPECT_EQ(0, SetupMemImage(&img, base.width, 1, -1, key, kind, palette, alpha, 1, nullptr));
    EXPECT_GE(FillMemImageFromBaseImage(&base, nullptr, &img, 0, 0, base.width, 1, 0, 0, 0), 0);
    // EXPECT rather than ASSERT, since this helper returns a value.
    EXPECT_EQ(1, img.Body->RunTableValid);
    std::vector<uint8_t> codes;
    // Reads codes up to and including MEMIMG_RUN_END; the empty check makes the first code always
    // read.
    for (const uint8_t *p = img.Body->RunTable; codes.empty() || codes.back() != MEMIMG_RUN_END; p++)
        codes.push_back(*p);
    FreeMemImage(&img);
    return codes;
}

TEST_F(MemImageFill, RunTables)
{
    ScopedBase opaque, indexed, translucent, keyed;
    MakeRow(opaque, SetupXrgb, std::vector<uint32_t>(130, 0xFF123456));
    // 130 identical opaque pixels take three codes before the end code.
    EXPECT_EQ((std::vector<uint8_t>{127, 127, 65, 192}), RunsOf(opaque.img, 1, 0, 0, 0));

    // The palette row is made 8 wide, then cut to 5 and given indices by hand; with key 5 the two
    // leading pixels are keyed.
    MakeRow(indexed, [](PixelFormatInfo *f) { SetupPalette8Format(f); }, {0, 0, 0, 0, 0, 0, 0, 0});
    const uint8_t indices[] = {5, 5, 7, 7, 7};
    indexed.img.width = 5;
    memcpy(indexed.img.pixels, indices, 5);
    EXPECT_EQ((std::vector<uint8_t>{1, 66, 192}), RunsOf(indexed.img, 1, 1, 0, 5));

    MakeRow(translucent, SetupArgb, {0x00112233, 0x00112233, 0xFF112233, 0x80112233, 0xFF112233});
    // Alpha 0, 0, 255, 128, 255 gives the same codes for kind 1 and kind 0.
    EXPECT_EQ((std::vector<uint8_t>{1, 64, 128, 64, 192}), RunsOf(translucent.img, 1, 0, 1, 0));
    EXPECT_EQ((std::vector<uint8_t>{1, 64, 128, 64, 192}), RunsOf(translucent.img, 0, 0, 1, 0));

    MakeRow(keyed, Setup565, {0xFF000000, 0xFFFF00FF, 0xFF000000});
    // Key 0xF81F matches only the middle pixel of this 5-6-5 row.
    EXPECT_EQ((std::vector<uint8_t>{64, 0, 64, 192}), RunsOf(keyed.img, 0, 0, 0, 0xF81F));
}

TEST_F(MemImageFill, SecondPlaneIsPremultiplied)
{
    ScopedBase base;
    MakeRow(base, SetupArgb, {0x80FF8040, 0xFFFFFFFF});
    for (int kind = 0; kind <= 1; kind++) {
        SCOPED_TRACE(kind);
        MEMIMG img = {};
        ASSERT_EQ(0, SetupMemImage(&img, 2, 1, -1, 0, kind, 0, 1, 1, nullptr));
        ASSERT_GE(FillMemImageFromBaseImage(&base.img, nullptr, &img, 0, 0, 2, 1, 0, 0, 0), 0);
        EXPECT_EQ(1, img.Body->SecondPlaneFilled);
        uint32_t premul = 0;
        memcpy(&premul, img.SecondPlane, 4);
        // kind 1: bytes 0x20, 0x40, 0x7F, 0x80; kind 0: the 5-6-5 word 0xFC08
        // scaled by 0x80 / 256 channel by channel, alpha in byte 2.
        EXPECT_EQ(kind == 1 ? 0x807F4020u : 0x00807A04u, premul);
        FreeMemImage(&img);
    }
}

TEST_F(MemImageFill, PartialFillsBuildNoRuns)
{
    ScopedBase base;
    MakeRow(base, SetupXrgb, std::vector<uint32_t>(20, 0xFF00FF00));
    MEMIMG img = {}, region = {};
    ASSERT_EQ(0, SetupMemImage(&img, 20, 20, -1, 0, 1, 0, 0, 1, nullptr));
    ASSERT_GE(FillMemImageFromBaseImage(&base.img, nullptr, &img, 0, 0, 20, 1, 0, 0, 0), 0);
    EXPECT_EQ(0, img.Body->RunTableValid); // 20 by 1 of a 20 by 20 image
    // Fills the run table with 0xEE so any later write to it shows.
    memset(img.Body->RunTable, 0xEE, 25 * 20);

    ShareMemImageRegion(&region, &img, 0, 0, 10, 1);
    // A fill through a region view leaves the run table both invalid and untouched.
    ASSERT_GE(FillMemImageFromBaseImage(&base.img, nullptr, &region, 0, 0, 10, 1, 0, 0, 0), 0);
    EXPECT_EQ(0, img.Body->RunTableValid);
    for (int i = 0; i < 25 * 20; i++)
        ASSERT_EQ(0xEE, img.Body->RunTable[i]) << i;
    FreeMemImage(&region);
    FreeMemImage(&img);
}

TEST_F(MemImageFill, FailedConversionKeepsTheRunState)
{
    ScopedBase base;
    MakeRow(base, SetupXrgb, std::vector<uint32_t>(4, 0xFF00FF00));
    MEMIMG img = {};
    ASSERT_EQ(0, SetupMemImage(&img, 4, 1, -1, 0, 1, 0, 0, 1, nullptr));
    ASSERT_GE(FillMemImageFromBaseImage(&base.img, nullptr, &img, 0, 0, 4, 1, 0, 0, 0), 0);
    ASSERT_EQ(1, img.Body->RunTableValid);
    EXPECT_LT(FillMemImageFromBaseImage(&base.img, nullptr, &img, 0, 0, 0, 1, 0, 0, 0), 0); // empty rectangle
    // A failing fill leaves the valid run table of the earlier full fill alone.
    EXPECT_EQ(1, img.Body->RunTableValid);
    FreeMemImage(&img);
}

TEST_F(MemImageFill, DxtSourcesAreDecodedFirst)
{
    // One DXT1 block: colour 0 red, colour 1 black, every texel index 0.
    ScopedBase base;
    base.img.format.dxtCode = 1;
    base.img.format.depth = 4;
    base.img.format.bytesPerPixel = 4;
    base.img.width = 4;
    base.img.height = 4;
    // Read little-endian, bytes 0x00, 0xF8 make colour 0 the word 0xF800.
    const uint8_t block[8] = {0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0};
    base.img.pixels = TrackedAlloc(8, nullptr, 0);
    ASSERT_NE(nullptr, base.img.pixels);
    memcpy(base.img.pixels, block, 8);
    MEMIMG img = {};
    ASSERT_EQ(0, SetupMemImage(&img, 4, 4, -1, 0, 0, 0, 0, 0, nullptr));
    ASSERT_GE(FillMemImageFromBaseImage(&base.img, nullptr, &img, 0, 0, 4, 4, 0, 0, 0), 0);
    // The fill clears the base image's dxtCode, so the source is left decoded.
    EXPECT_EQ(0u, base.img.format.dxtCode);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            ASSERT_EQ(0xF800u, ReadPixel(img, x, y)) << x << "," << y;
    FreeMemImage(&img);
}

TEST_F(MemImageFill, CopyRegionConvertsBetweenKinds)
{
    MEMIMG wide = {}, narrow = {};
    ASSERT_EQ(0, SetupMemImage(&wide, 4, 3, -1, 0, 1, 0, 0, 0, nullptr));
    ASSERT_EQ(0, SetupMemImage(&narrow, 4, 3, -1, 0, 0, 0, 0, 0, nullptr));
    VornelTest::FillImage(wide, 0xFF000000);
    VornelTest::FillImage(narrow, 0);
    VornelTest::WritePixel(wide, 1, 1, 0xFFFF0000);
    VornelTest::WritePixel(wide, 2, 1, 0xFF0000FF);
    // The rectangle covers (1,1) and (2,1) of wide and lands at (0,2) of narrow.
    const RECT rect = {1, 1, 3, 2};
    EXPECT_GE(CopyMemImageRegion(&narrow, &wide, &rect, 0, 2), 0);
    // Red and blue narrow to 0xF800 and 0x001F; (2,2) and row 1 keep their 0.
    EXPECT_EQ(0xF800u, ReadPixel(narrow, 0, 2));
    EXPECT_EQ(0x001Fu, ReadPixel(narrow, 1, 2));
    EXPECT_EQ(0u, ReadPixel(narrow, 2, 2));
    EXPECT_EQ(0u, ReadPixel(narrow, 0, 1));
    FreeMemImage(&narrow);
    FreeMemImage(&wide);
}

} // namespace
