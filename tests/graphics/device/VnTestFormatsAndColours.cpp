// Texture tile sizes, device format records and colour values: pure
// functions of the device facts and screen settings, set here by hand.
#include "graphics/VnGraphicsInternal.h"
#include "system/VnSystemInternal.h"

#include <gtest/gtest.h>
#include <vector>

using namespace Vornel;

namespace {

// Device facts the functions read, put back after each test.
class DeviceFactsTest : public ::testing::Test {
protected:
    // Saves the device facts and screen settings the cases overwrite; TearDown writes them back so
    // no test sees another's values.
    void SetUp() override
    {
        savedMax_ = g_GraphicsDevice.MaxTextureSize;
        savedSlots_ = g_GraphicsDevice.Formats;
        savedWidth_ = g_ScreenSettings.ScreenWidth;
        savedBits_ = g_ScreenSettings.ColorBits;
        savedInUse_ = g_ScreenSettings.Direct3DInUse;
    }
    void TearDown() override
    {
        g_GraphicsDevice.MaxTextureSize = savedMax_;
        g_GraphicsDevice.Formats = savedSlots_;
        g_ScreenSettings.ScreenWidth = savedWidth_;
        g_ScreenSettings.ColorBits = savedBits_;
        g_ScreenSettings.Direct3DInUse = savedInUse_;
    }

private:
    int32_t savedMax_, savedWidth_, savedBits_, savedInUse_;
    DeviceFormatTable savedSlots_;
};

// A programMax of 0 sets no program maximum. `tiles` holds the expected tile sides in order.
struct SplitCase {
    const char *what;
    int deviceMax, programMax, tilingOff, screenWidth, single, size;
    std::vector<int32_t> tiles;
};

class TileSplit : public DeviceFactsTest {};

TEST_F(TileSplit, SizesFollowTheMaximumTilingSwitchAndScreenWidth)
{
    // Traces: 700 on a 640 screen splits greedily into 512 + 128 + 64. With maximum 256, size 300
    // would end 256, 32, 8, 8; the equal 8s merge into 16. For 1024 at 256, merging two 256s would
    // give 512, above the maximum, so four 256s stay. With tiling off, 3000 gives 2048, then 952
    // rounds up to one 1024.
    const SplitCase cases[] = {
        {"eight or less is one tile of 8", 2048, 0, 0, 640, 0, 8, {8}},
        {"one pixel", 2048, 0, 0, 640, 0, 1, {8}},
        {"narrower than the screen: one tile", 2048, 0, 0, 640, 0, 300, {512}},
        {"power of two narrower than the screen", 2048, 0, 0, 640, 0, 256, {256}},
        {"wider than the screen: greedy split", 2048, 0, 0, 640, 0, 700, {512, 128, 64}},
        {"a small screen splits what a wide one keeps whole", 2048, 0, 0, 320, 0, 600, {512, 64, 16, 8}},
        {"tiling off: one tile up to the maximum", 2048, 0, 1, 640, 0, 1500, {2048}},
        {"tiling off beyond the maximum still splits", 2048, 0, 1, 640, 0, 3000, {2048, 1024}},
        {"the single flag acts as tiling off", 2048, 0, 0, 640, 1, 1500, {2048}},
        {"equal last tiles merge", 256, 0, 0, 100, 0, 300, {256, 32, 16}},
        {"merge refused above the maximum", 256, 0, 0, 100, 0, 1024, {256, 256, 256, 256}},
        {"a program maximum disables the narrow-screen tile", 2048, 512, 0, 640, 0, 300, {256, 32, 16}},
        {"a program maximum replaces the device's", 2048, 512, 1, 640, 0, 1500, {512, 512, 512}},
    };
    // Both format slots are written on every case, so no case inherits another's program maximum
    // or tiling switch.
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.what);
        g_GraphicsDevice.MaxTextureSize = c.deviceMax;
        g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_PROGRAM_MAX_TEXTURE] = (uint32_t)c.programMax;
        g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_TILING_OFF] = (uint32_t)c.tilingOff;
        g_ScreenSettings.ScreenWidth = c.screenWidth;
        int32_t tiles[256] = {};
        const int n = SplitTextureTileSizes(c.size, tiles, 256, c.single);
        // A count of zero or less compares as an empty list.
        EXPECT_EQ(c.tiles, std::vector<int32_t>(tiles, tiles + (n > 0 ? n : 0)));
    }
}

TEST_F(TileSplit, SplitNeedingMoreEntriesThanTheArrayHoldsFails)
{
    g_GraphicsDevice.MaxTextureSize = 256;
    g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_PROGRAM_MAX_TEXTURE] = 0;
    g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_TILING_OFF] = 0;
    g_ScreenSettings.ScreenWidth = 640;
    // tiles[4] holds -7 to show that no entry beyond the given capacity is written. 1024 at
    // maximum 256 needs exactly four entries, so a capacity of 3 fails and 4 succeeds. A capacity
    // of 0 fails even for a side of 4.
    int32_t tiles[5] = {0, 0, 0, 0, -7};
    EXPECT_EQ(-1, SplitTextureTileSizes(1024, tiles, 3, 0));
    EXPECT_EQ(-7, tiles[4]);
    EXPECT_EQ(4, SplitTextureTileSizes(1024, tiles, 4, 0));
    EXPECT_EQ(-7, tiles[4]);
    EXPECT_EQ(-1, SplitTextureTileSizes(4, tiles, 0, 0));
    // The largest side a file can give, at the smallest maximum.
    std::vector<int32_t> many(256);
    // 65536 at maximum 256 is exactly 256 tiles, filling the array; one more pixel would need a
    // 257th.
    EXPECT_EQ(-1, SplitTextureTileSizes(256 * 256 + 1, many.data(), 256, 0));
    EXPECT_EQ(256, SplitTextureTileSizes(256 * 256, many.data(), 256, 0));
}

struct IndexCase {
    int dxt, alpha, alphaTest, bits32, drawable, index;
};

TEST(DeviceFormats, ImageFlagsMapToTheFormatIndexAndItsNominalRecord)
{
    // Per the cases, a DXT code wins over every flag: codes 1, 2 and 5 give indexes 6, 7 and 10,
    // even with drawable set, and code 6 gives -1. Alpha together with alpha test gives alpha's
    // index 2. Drawable maps to 11 to 13.
    const IndexCase cases[] = {
        {0, 0, 0, 0, 0, 0},  {0, 0, 0, 1, 0, 1},  {0, 1, 0, 0, 0, 2},  {0, 1, 0, 1, 0, 3},  {0, 0, 1, 0, 0, 4},
        {0, 0, 1, 1, 0, 5},  {0, 1, 1, 0, 0, 2},  {1, 0, 0, 0, 0, 6},  {2, 1, 0, 1, 0, 7},  {5, 0, 0, 0, 1, 10},
        {0, 0, 0, 0, 1, 11}, {0, 0, 0, 1, 1, 12}, {0, 1, 0, 0, 1, 13}, {0, 0, 1, 1, 1, 13}, {6, 0, 0, 0, 0, -1},
    };
    for (const IndexCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "dxt " << c.dxt << " alpha " << c.alpha << " test " << c.alphaTest
                                        << " 32 " << c.bits32 << " drawable " << c.drawable);
        EXPECT_EQ(c.index, GetDeviceFormatIndex(c.dxt, c.alpha, c.alphaTest, c.bits32, c.drawable));
        // DXT cases are skipped because FindPixelFormatRecord takes no DXT argument.
        if (c.dxt == 0) {
            EXPECT_EQ(GetPixelFormatRecord(c.index), FindPixelFormatRecord(c.alpha, c.alphaTest, c.bits32, c.drawable));
        }
    }

    struct RecordCase {
        int index, depth, bytes;
        uint32_t red, green, blue, alpha, dxt;
    };
    // The non-DXT records checked are 5-6-5 (0), 4-4-4-4 (2), 1-5-5-5 (4) and 8-8-8-8 (5, 12, 13;
    // 12 has no alpha mask). The DXT records report depth 4 or 8 with their code.
    const RecordCase records[] = {
        {0, 16, 2, 0xF800, 0x07E0, 0x001F, 0, 0},
        {2, 16, 2, 0x0F00, 0x00F0, 0x000F, 0xF000, 0},
        {4, 16, 2, 0x7C00, 0x03E0, 0x001F, 0x8000, 0},
        {5, 32, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0},
        {6, 4, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 1},
        {9, 8, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 4},
        {12, 32, 4, 0xFF0000, 0xFF00, 0xFF, 0, 0},
        {13, 32, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0},
    };
    for (const RecordCase &r : records) {
        SCOPED_TRACE(r.index);
        const PixelFormatInfo *f = GetPixelFormatRecord(r.index);
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(r.depth, f->depth);
        EXPECT_EQ(r.bytes, f->bytesPerPixel);
        EXPECT_EQ(r.red, f->redMask);
        EXPECT_EQ(r.green, f->greenMask);
        EXPECT_EQ(r.blue, f->blueMask);
        EXPECT_EQ(r.alpha, f->alphaMask);
        EXPECT_EQ(r.dxt, f->dxtCode);
    }
    // The checked records end at index 13; 14 and -1 both give null.
    EXPECT_EQ(nullptr, GetPixelFormatRecord(14));
    EXPECT_EQ(nullptr, GetPixelFormatRecord(-1));
}

TEST(DeviceFormats, Direct3DFormatsHaveTheirDescriptorsAndOthersNone)
{
    struct Case {
        D3DFORMAT format;
        int depth, bytes;
        uint32_t red, blue, alpha;
    };
    const Case cases[] = {
        {D3DFMT_R8G8B8, 24, 3, 0xFF0000, 0xFF, 0},
        {D3DFMT_X8R8G8B8, 32, 4, 0xFF0000, 0xFF, 0},
        {D3DFMT_R5G6B5, 16, 2, 0xF800, 0x1F, 0},
        {D3DFMT_A1R5G5B5, 16, 2, 0x7C00, 0x1F, 0x8000},
        {D3DFMT_R3G3B2, 8, 1, 0xE0, 0x03, 0},
        {D3DFMT_A8R3G3B2, 16, 2, 0xE0, 0x03, 0xFF00},
        {D3DFMT_A2B10G10R10, 32, 4, 0x3FF, 0x3FF00000, 0xC0000000},
        {D3DFMT_X8B8G8R8, 32, 4, 0xFF, 0xFF0000, 0},
        {D3DFMT_A2R10G10B10, 32, 4, 0x3FF00000, 0x3FF, 0xC0000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((int)c.format);
        const PixelFormatInfo *f = GetPixelFormatForD3DFormat(c.format);
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(c.depth, f->depth);
        EXPECT_EQ(c.bytes, f->bytesPerPixel);
        EXPECT_EQ(c.red, f->redMask);
        EXPECT_EQ(c.blue, f->blueMask);
        EXPECT_EQ(c.alpha, f->alphaMask);
    }
    // Alpha-only, compressed, depth and unknown formats, and the bare value 34, all have no
    // descriptor.
    for (D3DFORMAT other : {D3DFMT_A8, D3DFMT_DXT1, D3DFMT_DXT5, D3DFMT_UNKNOWN, D3DFMT_D16, (D3DFORMAT)34})
        EXPECT_EQ(nullptr, GetPixelFormatForD3DFormat(other)) << (int)other;
}

// The four formats a colour value can take: Direct3D or software path,
// 16-bit or 32-bit screen.
class ColorValues : public DeviceFactsTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        DeviceFactsTest::SetUp();
        // Bit 0 of the parameter picks the Direct3D path and bit 1 picks a 32-bit screen, so 0 to
        // 3 cover all four pairings.
        g_ScreenSettings.Direct3DInUse = GetParam() & 1;
        g_ScreenSettings.ColorBits = (GetParam() & 2) ? 32 : 16;
    }
    bool Sixteen() const { return (GetParam() & 2) == 0; }
};

TEST_P(ColorValues, PackDropsLowBitsAndAddsTheUnusedBits)
{
    struct Case {
        int r, g, b;
        uint32_t sixteen, thirtyTwo;
    };
    // 16-bit trace for 0x12, 0x34, 0x56: the fields are 0x12>>3 = 2, 0x34>>2 = 0x0D and 0x56>>3 =
    // 0x0A, giving 2<<11 | 0x0D<<5 | 0x0A = 0x11AA. 32-bit values add 0xFF000000. The expected
    // value depends only on the bit depth, not on the path.
    const Case cases[] = {
        {255, 255, 255, 0xFFFF, 0xFFFFFFFF},
        {0, 0, 0, 0x0000, 0xFF000000},
        {7, 3, 7, 0x0000, 0xFF070307},
        {0x12, 0x34, 0x56, 0x11AA, 0xFF123456},
        {256, 0x1FF, -1, 0x07FF, 0xFF00FFFF}, // only the low byte counts
        {255, 0, 0, 0xF800, 0xFFFF0000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
        EXPECT_EQ(Sixteen() ? c.sixteen : c.thirtyTwo, ColorFromRgb(c.r, c.g, c.b));
    }
}

TEST_P(ColorValues, UnpackScalesEachFieldToAByte)
{
    int r = -1, g = -1, b = -1;
    if (Sixteen()) {
        // Red field 16 scales as 16 × 255 / 31 = 131.6, truncated to 131. From 128, green becomes
        // field 32, and 32 × 255 / 63 gives 129.
        EXPECT_EQ(0, RgbFromColor(16u << 11, &r, &g, &b));
        EXPECT_EQ(131, r); // 16 x 255 / 31
        EXPECT_EQ(0, g);
        RgbFromColor(ColorFromRgb(128, 128, 128), &r, &g, &b);
        EXPECT_EQ(131, r); // lossy round trip
        EXPECT_EQ(129, g);
        EXPECT_EQ(131, b);
    } else {
        RgbFromColor(ColorFromRgb(128, 1, 254), &r, &g, &b);
        EXPECT_EQ(128, r);
        EXPECT_EQ(1, g);
        EXPECT_EQ(254, b);
        RgbFromColor(0x00123456, &r, &g, &b); // the unused byte is ignored
        EXPECT_EQ(0x12, r);
    }
    RgbFromColor(ColorFromRgb(255, 255, 0), &r, &g, &b);
    EXPECT_EQ(255, r);
    EXPECT_EQ(255, g);
    EXPECT_EQ(0, b);
    // Null outputs are accepted and the call still returns 0.
    EXPECT_EQ(0, RgbFromColor(0, nullptr, nullptr, nullptr));
}

std::string FormatName(const ::testing::TestParamInfo<int> &info)
{
    // The names are indexed by the parameter, matching its Direct3D and 32-bit bits.
    static const char *const NAMES[] = {"Software16", "Direct3D16", "Software32", "Direct3D32"};
    return NAMES[info.param];
}

INSTANTIATE_TEST_SUITE_P(AllFormats, ColorValues, ::testing::Values(0, 1, 2, 3), FormatName);

} // namespace
