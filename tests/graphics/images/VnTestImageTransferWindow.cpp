// Pixel transfer: repeated edge texels, uploads outside the image, DXT
// block copies and the DXT refusal, own and generated mip chains, and the
// palette key of memory images.
#include "VnImagesTestKit.h"
#include "../VnRecordingDevice.h"
#include "system/VnSystemInternal.h"

using namespace Vornel;
using namespace VnImagesTest;
using VnTest::FindLine;

namespace {

const char DXT_LINE[] = "DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません";

// Runs each test once per path, with the integer parameter cast straight to Path by PathOf; the
// instantiation below supplies 0 and 1.
class ImageTransferWindow : public ImagesWindowTest, public ::testing::WithParamInterface<int> {
protected:
    Path PathOf() const { return (Path)GetParam(); }
};

// New textures come filled with a mark, so every texel the load neither
// writes nor clears shows.
TEST_P(ImageTransferWindow, EdgeTexelsRepeatTheLastColumnAndRow)
{
    Start(PathOf());
    ArgbPicture picture(100, 100);
    IDirect3DDevice9 *real = g_GraphicsDevice.Device;
    VnTest::RecordingDevice *proxy = new VnTest::RecordingDevice(real);
    // Every byte of each texture created through the proxy is set to 0xA7, so any texel the load
    // leaves unwritten reads back as that mark instead of zero.
    proxy->FillNewTextures = 0xA7;
    // The proxy is in place only while this one image is made, and the real device is restored
    // before the proxy's reference is dropped.
    SwapDeviceForTest(proxy);
    const int image = MakeImageFromPixels(&picture.Image, nullptr, 0, 0, 0);
    SwapDeviceForTest(real);
    proxy->Release();
    ASSERT_NE(-1, image);
    const ImageTextureTile &t = Tiles(image)[0];
    // The 100 x 100 picture is placed in a texture rounded up to the next power of two, 128 x 128.
    ASSERT_EQ(128, t.TexWidth);
    ASSERT_EQ(128, t.TexHeight);
    TexelReader texels;
    ASSERT_TRUE(texels.Read(t));
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            // Column 100 and row 100 repeat the picture's last column and row (clamped to 99), and
            // everything past them must be cleared to 0. For example, (100, 5) expects
            // PatternArgb(99, 5), (101, 5) expects 0, and (100, 100) expects PatternArgb(99, 99).
            const uint32_t expected = x <= 100 && y <= 100 ? PatternArgb(std::min(x, 99), std::min(y, 99)) : 0u;
            ASSERT_EQ(expected, texels.Argb(x, y)) << x << "," << y;
        }
}

TEST_P(ImageTransferWindow, PartialUploadsLandInTheirRectangle)
{
    Start(PathOf());
    const int image = CreateBlankImage(40, 30, 0);
    ArgbPicture picture(20, 20);
    // The rectangle covers picture columns 2 to 11 and rows 3 to 8, which is 10 x 6 texels. It is
    // placed at destination (5, 7), so its last texel lands at (14, 12).
    const int32_t rect[4] = {2, 3, 12, 9};
    ASSERT_EQ(0, UploadImageRegionFromBase(nullptr, nullptr, nullptr, nullptr, 0, &picture.Image, nullptr, rect, 5,
                                           7, image, 0));
    // The expected values are the rectangle's corner minus the destination: 2 - 5 = -3 and 3 - 7 =
    // -4.
    EXPECT_EQ(-3, Record(image)->SourceX);
    EXPECT_EQ(-4, Record(image)->SourceY);
    TexelReader texels;
    ASSERT_TRUE(texels.Read(Tiles(image)[0]));
    EXPECT_EQ(PatternArgb(2, 3), texels.Argb(5, 7));
    EXPECT_EQ(PatternArgb(11, 8), texels.Argb(14, 12));
    // The texels just left of the placed block (x = 4) and just right of it (x = 5 + 10 = 15) stay
    // zero.
    EXPECT_EQ(0u, texels.Argb(4, 7));
    EXPECT_EQ(0u, texels.Argb(15, 12));
    // A rectangle reaching past the picture is cut to it.
    const int32_t wide[4] = {15, 15, 40, 40};
    // Cut to the 20 x 20 picture, this becomes columns and rows 15 to 19 placed at (0, 0). Picture
    // texel (19, 19) therefore lands at (4, 4).
    ASSERT_EQ(0, UploadImageRegionFromBase(nullptr, nullptr, nullptr, nullptr, 0, &picture.Image, nullptr, wide, 0,
                                           0, image, 0));
    ASSERT_TRUE(texels.Read(Tiles(image)[0]));
    EXPECT_EQ(PatternArgb(19, 19), texels.Argb(4, 4));
    // The second upload reaches only texels 0 to 4, so the first upload's texel at (5, 7) is
    // untouched.
    EXPECT_EQ(PatternArgb(2, 3), texels.Argb(5, 7));
}

INSTANTIATE_TEST_SUITE_P(Paths, ImageTransferWindow, ::testing::Values(0, 1), [](const auto &info) {
    return std::string(info.param == 0 ? "Direct3D9Ex" : "Direct3D9");
});

class ImageTransferOnceWindow : public ImagesWindowTest {};

TEST_F(ImageTransferOnceWindow, UploadOutsideTheImageGivesZeroOnDirect3DAndMinusOneInSoftware)
{
    ArgbPicture picture(10, 10);
    const int32_t rect[4] = {0, 0, 10, 10};
    // The engine is started and shut down once per path inside the loop, so each path begins from
    // a fresh start.
    for (Path path : {PATH_9EX, PATH_SOFTWARE}) {
        SCOPED_TRACE(PathName(path));
        Start(path);
        const int image = CreateBlankImage(50, 50, 0);
        // A destination x of 60 lies wholly right of the 50-wide image. The software path reports
        // -1 and Direct3D reports 0.
        EXPECT_EQ(path == PATH_SOFTWARE ? -1 : 0,
                  UploadImageRegionFromBase(nullptr, nullptr, nullptr, nullptr, 0, &picture.Image, nullptr, rect, 60,
                                            0, image, 0));
        // A destination y of 50 equals the height, so the first row would already be below the
        // image.
        EXPECT_EQ(path == PATH_SOFTWARE ? -1 : 0,
                  UploadImageRegionFromBase(nullptr, nullptr, nullptr, nullptr, 0, &picture.Image, nullptr, rect, 0,
                                            50, image, 0));
        // An empty source rectangle transfers nothing on both paths.
        const int32_t empty[4] = {4, 4, 4, 9};
        // Left and right are both 4, giving zero width.
        EXPECT_EQ(0, UploadImageRegionFromBase(nullptr, nullptr, nullptr, nullptr, 0, &picture.Image, nullptr, empty,
                                               0, 0, image, 0));
        // A null rectangle is the whole colour picture.
        EXPECT_EQ(0, UploadImageRegionFromBase(nullptr, nullptr, nullptr, nullptr, 0, &picture.Image, nullptr,
                                               nullptr, 45, 45, image, 0));
        // image + 1 is a handle this test never created, so both paths refuse it.
        EXPECT_EQ(-1, UploadImageRegionFromBase(nullptr, nullptr, nullptr, nullptr, 0, &picture.Image, nullptr, rect,
                                                0, 0, image + 1, 0));
        ShutdownEngine();
    }
}

// ---- DXT pictures and mip chains ----

struct DxtFile {
    // File holds the whole DDS with its header, while Data holds only the block bytes that the
    // texture's levels are compared with.
    VnFixtures::Bytes File, Data;
    // LevelOffsets holds the start of each level inside Data. The last level runs to the end of
    // Data.
    std::vector<size_t> LevelOffsets;
};

// A DXT DDS of the size with the levels, its blocks written one by one
// (level i: max(1, w >> i) x max(1, h >> i) in 4 x 4 blocks).
DxtFile MakeDxtFile(int kind, int width, int height, int levels)
{
    DxtFile f;
    // DXT1 blocks take 8 bytes and the other kinds take 16.
    const int block = kind == 1 ? 8 : 16;
    for (int i = 0; i < levels; ++i) {
        f.LevelOffsets.push_back(f.Data.size());
        const int w = std::max(1, width >> i), h = std::max(1, height >> i);
        // For 16 x 8 with five levels the sizes are 16x8, 8x4, 4x2, 2x1 and 1x1. These give 4 x 2
        // = 8 blocks, then 2, 1, 1 and 1, because a level smaller than 4 still fills one whole
        // block.
        const int blocks = ((w + 3) / 4) * ((h + 3) / 4);
        // Each byte depends on the level, the block and its position, so a block copied to the
        // wrong place or level does not compare equal.
        for (int b = 0; b < blocks; ++b)
            for (int k = 0; k < block; ++k)
                f.Data.push_back((uint8_t)(i * 61 + b * 7 + k * 13 + kind));
    }
    VnFixtures::DdsOptions o;
    o.width = (uint32_t)width;
    o.height = (uint32_t)height;
    // In the DDS pixel format, flag 0x4 means the fourCC field holds the format.
    o.formatFlags = 0x4;
    // The code is "DXT" followed by the kind's digit, for example DXT5 for kind 5.
    const char code[5] = {'D', 'X', 'T', (char)('0' + kind), 0};
    o.fourCC = VnFixtures::FourCC(code);
    o.bits = 0;
    memset(o.masks, 0, sizeof o.masks);
    if (levels > 1) {
        // These are the standard DDS mip-count flag and the complex, texture and mipmap caps, set
        // only when the file holds more than one level.
        o.headerFlags |= 0x20000;
        o.caps = 0x401008;
        o.mipCount = (uint32_t)levels;
    }
    f.File = VnFixtures::WriteDds(o, f.Data);
    return f;
}

// The block rows of one level of a texture, without the pitch's padding.
std::vector<uint8_t> LevelBlocks(const ImageTextureTile &tile, int level, int kind)
{
    TexelReader texels;
    EXPECT_TRUE(texels.Read(tile, level));
    // The used bytes of a block row are the block columns times the block size, for example 16
    // wide in DXT1 gives 4 x 8 = 32. The lock's pitch may be larger, and the extra bytes are
    // skipped.
    const int rowBytes = ((texels.Width + 3) / 4) * (kind == 1 ? 8 : 16);
    std::vector<uint8_t> out;
    for (int r = 0; r < (texels.Height + 3) / 4; ++r)
        out.insert(out.end(), texels.Bytes.begin() + (ptrdiff_t)r * texels.Pitch,
                   texels.Bytes.begin() + (ptrdiff_t)r * texels.Pitch + rowBytes);
    return out;
}

TEST_F(ImageTransferOnceWindow, DxtPicturesAreCopiedBlockForBlockAtEveryLevel)
{
    struct Case {
        int Kind, Width, Height, Levels;
    };
    // The cases cover kinds 1 to 5, single levels and full chains, and wide as well as tall sizes,
    // so one side reaches 1 before the other.
    const Case cases[] = {{1, 16, 16, 1}, {1, 16, 8, 5}, {2, 16, 8, 5}, {3, 32, 16, 6},
                          {4, 16, 16, 5}, {5, 16, 8, 5}, {5, 8, 16, 5}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const std::string name = "dxt" + std::to_string(i) + ".dds";
        // Every file is written before the engine starts and is loaded by name afterwards.
        Write(name.c_str(), MakeDxtFile(cases[i].Kind, cases[i].Width, cases[i].Height, cases[i].Levels).File);
    }
    Start(PATH_9);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << "DXT" << c.Kind << " " << c.Width << "x" << c.Height << " " << c.Levels);
        // The generator has no randomness, so building the file again gives the same bytes that
        // were written to disk.
        const DxtFile f = MakeDxtFile(c.Kind, c.Width, c.Height, c.Levels);
        const int image = LoadImageFile(("dxt" + std::to_string(i) + ".dds").c_str(), 0);
        ASSERT_NE(-1, image);
        // The test expects the five DXT format slots to follow one another from FORMAT_SLOT_DXT1.
        EXPECT_EQ(FORMAT_SLOT_DXT1 + c.Kind - 1, Shared(image)->FormatIndex);
        ASSERT_EQ(c.Levels, Shared(image)->MipLevels);
        const ImageTextureTile &t = Tiles(image)[0];
        for (int level = 0; level < c.Levels; ++level) {
            const size_t start = f.LevelOffsets[level];
            const size_t end = level + 1 < c.Levels ? f.LevelOffsets[level + 1] : f.Data.size();
            const std::vector<uint8_t> want(f.Data.begin() + start, f.Data.begin() + end);
            EXPECT_EQ(want, LevelBlocks(t, level, c.Kind)) << "level " << level;
        }
        DeleteImage(image);
    }
}

TEST_F(ImageTransferOnceWindow, PlainPicturesIntoDxtTexturesGiveTheDxtLineAndChangeNothing)
{
    Write("dxt.dds", MakeDxtFile(1, 16, 16, 1).File);
    Write("chain.dds", MakeDxtFile(3, 16, 16, 5).File);
    Start(PATH_9);
    ArgbPicture plain(16, 16);
    for (const char *file : {"dxt.dds", "chain.dds"}) {
        SCOPED_TRACE(file);
        const int image = LoadImageFile(file, 0);
        ASSERT_NE(-1, image);
        // The texture's own DXT kind chooses the 8- or 16-byte block size for reading it back.
        const int kind = Shared(image)->Flags.DxtKind;
        const std::vector<uint8_t> before = LevelBlocks(Tiles(image)[0], 0, kind);
        // The refusal still returns 0; only the log and the unchanged blocks show that nothing was
        // written.
        EXPECT_EQ(0, UploadImageRegionFromBase(nullptr, nullptr, nullptr, nullptr, 0, &plain.Image, nullptr, nullptr,
                                               0, 0, image, 0));
        EXPECT_EQ(before, LevelBlocks(Tiles(image)[0], 0, kind));
    }
    const std::vector<std::string> lines = StopAndReadLog();
    // The line must appear at least twice, once per file, because the second search starts after
    // the first match.
    const int first = FindLine(lines, DXT_LINE);
    EXPECT_GE(first, 0);
    EXPECT_GE(FindLine(lines, DXT_LINE, first + 1), 0);
}

// A picture with its own chain of levels in one tracked block, each level
// filled by the function.
struct ChainPicture {
    // The pixel format and other fields start zeroed before the constructor fills them.
    BASEIMAGE Image = {};
    std::vector<size_t> Offsets;
    ChainPicture(int width, int height, int levels, int bits, const std::function<uint32_t(int, int, int)> &pixel)
    {
        if (bits == 32)
            SetupArgb32Format(&Image.format);
        else
            SetupFormatFromMasks(&Image.format, 16, 0xF800, 0x07E0, 0x001F, 0);
        const int bpp = bits / 8;
        size_t total = 0;
        for (int i = 0; i < levels; ++i) {
            Offsets.push_back(total);
            // For 16 x 8, five levels at 32 bits, the levels take 512, 128, 32, 8 and 4 bytes.
            // That gives offsets 0, 512, 640, 672 and 680 in one block of 684 bytes.
            total += (size_t)std::max(1, width >> i) * std::max(1, height >> i) * bpp;
        }
        Image.pixels = TrackedAlloc((int)total, nullptr, 0);
        Image.width = width;
        Image.height = height;
        // The pitch describes level 0 only; each later level is packed with rows w * bpp bytes
        // long.
        Image.pitch = width * bpp;
        Image.mipCount = levels;
        for (int i = 0; i < levels; ++i) {
            const int w = std::max(1, width >> i), h = std::max(1, height >> i);
            uint8_t *p = (uint8_t *)Image.pixels + Offsets[i];
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint32_t value = pixel(i, x, y);
                    // Only the low bpp bytes of the value are copied, so on little-endian x86 a
                    // 16-bit colour must sit in the low half.
                    memcpy(p + ((size_t)y * w + x) * bpp, &value, (size_t)bpp);
                }
        }
    }
    ~ChainPicture() { DisposeBaseImage(&Image); }
};

TEST_F(ImageTransferOnceWindow, OwnChainsOfTheTextureFormatAreCopiedOthersConverted)
{
    Start(PATH_9);
    // 16 x 8 with five levels: one side reaches 1 before the other.
    auto marked = [](int level, int x, int y) { return 0xFF000000u | (uint32_t)level << 20 | (uint32_t)(x * 16 + y); };
    // The level number goes in bits 20 and up, and x * 16 + y goes in the low bits. This makes
    // each texel of each level distinct, which shows that 32-bit levels are copied as given.
    ChainPicture own(16, 8, 5, 32, marked);
    const int image = MakeImageFromPixels(&own.Image, nullptr, 0, 0, 0);
    ASSERT_NE(-1, image);
    ASSERT_EQ(5, Shared(image)->MipLevels);
    const ImageTextureTile &t = Tiles(image)[0];
    ASSERT_EQ(16, t.TexWidth);
    ASSERT_EQ(8, t.TexHeight);
    for (int level = 0; level < 5; ++level) {
        TexelReader texels;
        ASSERT_TRUE(texels.Read(t, level));
        for (int y = 0; y < texels.Height; ++y)
            for (int x = 0; x < texels.Width; ++x)
                ASSERT_EQ(marked(level, x, y), texels.Argb(x, y)) << level << ": " << x << "," << y;
    }

    // The same chain in 5-6-5: level 0 converted, the others made from it.
    auto split = [](int level, int x, int) -> uint32_t { return level > 0 ? 0x07E0u : x < 8 ? 0xF800u : 0x001Fu; };
    // Level 0 is red in its left half and blue in its right half; all later levels are pure green.
    ChainPicture other(16, 8, 5, 16, split);
    const int converted = MakeImageFromPixels(&other.Image, nullptr, 0, 0, 0);
    ASSERT_NE(-1, converted);
    const ImageTextureTile &c = Tiles(converted)[0];
    TexelReader level0, level1, level4;
    ASSERT_TRUE(level0.Read(c, 0));
    ASSERT_TRUE(level1.Read(c, 1));
    ASSERT_TRUE(level4.Read(c, 4));
    const uint32_t red = level0.Argb(0, 0), blue = level0.Argb(15, 7);
    // A 5-bit red of 0x1F widened to eight bits must give at least 0xF8, with no green or blue.
    EXPECT_EQ(0xFF000000u, red & 0xFF00FFFF);
    EXPECT_GE((red >> 16) & 0xFF, 0xF8u);
    EXPECT_EQ(0xFF000000u, blue & 0xFFFFFF00);
    EXPECT_GE(blue & 0xFF, 0xF8u);
    // Level 1 texel (3, 3) comes from level-0 columns 6 and 7, which are red. Texel (4, 0) comes
    // from columns 8 and 9, which are blue.
    EXPECT_EQ(red, level1.Argb(3, 3)); // not the picture's own green level
    EXPECT_EQ(blue, level1.Argb(4, 0));
    // The single texel of level 4 averages the whole picture, half red and half blue, so each
    // channel is about half and green is zero.
    const uint32_t mixed = level4.Argb(0, 0);
    EXPECT_EQ(0u, mixed & 0x00FF00);
    EXPECT_NEAR((int)((red >> 16) & 0xFF) / 2, (int)((mixed >> 16) & 0xFF), 1);
    EXPECT_NEAR((int)(blue & 0xFF) / 2, (int)(mixed & 0xFF), 1);
}

TEST_F(ImageTransferOnceWindow, GeneratedLevelsRepeatThePicturesEdgeIntoThePadding)
{
    Start(PATH_9);
    SetNewImageMipLevels(1, -1);
    // Columns from 8 on and rows from 4 on hold one colour, so the padding
    // beyond the 12 x 6 picture must average to exactly that colour.
    const uint32_t edge = 0xFF3060A0;
    // The 12 x 6 picture sits in a 16 x 8 texture.
    ArgbPicture picture(12, 6, [&](int x, int y) { return x >= 8 || y >= 4 ? edge : PatternArgb(x, y); });
    const int image = MakeImageFromPixels(&picture.Image, nullptr, 0, 0, 0);
    ASSERT_NE(-1, image);
    const ImageTextureTile &t = Tiles(image)[0];
    ASSERT_EQ(16, t.TexWidth);
    ASSERT_EQ(8, t.TexHeight);
    ASSERT_EQ(4, Shared(image)->MipLevels);
    TexelReader level0, level1, level2;
    ASSERT_TRUE(level0.Read(t, 0));
    ASSERT_TRUE(level1.Read(t, 1));
    ASSERT_TRUE(level2.Read(t, 2));
    EXPECT_EQ(PatternArgb(3, 2), level0.Argb(3, 2));
    // The padding's corner (15, 7) repeats the edge colour.
    EXPECT_EQ(edge, level0.Argb(15, 7));
    // Level-1 columns 4 to 7 come from level-0 columns 8 to 15, which hold the edge colour or
    // padding copied from it.
    for (int y = 0; y < 4; ++y)
        for (int x = 4; x < 8; ++x)
            EXPECT_EQ(edge, level1.Argb(x, y)) << x << "," << y;
    // Level-2 texels (3, 1) and (2, 1) come from level-0 columns 12 to 15 and 8 to 11, rows 4 to
    // 7, all of which hold the edge colour.
    EXPECT_EQ(edge, level2.Argb(3, 1));
    EXPECT_EQ(edge, level2.Argb(2, 1));
}

TEST_F(ImageTransferOnceWindow, PaletteMemoryImagesKeyTheTransparentColoursIndex)
{
    VnFixtures::IndexedPicture indexed = VnFixtures::MakeIndexedPicture(8, 8, 16);
    // Index 5 gets the colour that is chosen as transparent below.
    indexed.palette[5] = 0x123456;
    // Any other entry that already had that colour is changed, so index 5 is the only match.
    for (size_t i = 0; i < indexed.palette.size(); ++i)
        if (i != 5 && indexed.palette[i] == 0x123456)
            indexed.palette[i] = 0x010203;
    Write("indexed.bmp", VnFixtures::WriteBmpIndexed(indexed, 8, false, false));
    Start(PATH_SOFTWARE);
    // The transparent colour must be chosen before the load for the key to be set from it.
    ChooseTransparentColor(0x12, 0x34, 0x56);
    const int keyed = LoadImageFile("indexed.bmp", 0);
    ASSERT_NE(-1, keyed);
    EXPECT_EQ(1, Record(keyed)->View.Body->PaletteFlag);
    // The key stored is the palette index, 5, not the colour itself.
    EXPECT_EQ(5u, Record(keyed)->View.Body->ColorKey);
    // This colour is in no palette entry, and the key is expected to be 0.
    ChooseTransparentColor(0xFE, 0xFD, 0xFC);
    const int unkeyed = LoadImageFile("indexed.bmp", 0);
    EXPECT_EQ(0u, Record(unkeyed)->View.Body->ColorKey);
}

TEST_F(ImageTransferOnceWindow, BitmapBitsUploadAndBitmapsWithoutBitsAreRefused)
{
    Start(PATH_9);
    const int image = CreateBlankImage(16, 16, 0);
    PixelFormatInfo format = {};
    SetupArgb32Format(&format);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 8;
    // A negative height makes the DIB top-down, so the first 8 values of bits are the picture's
    // top row.
    info.bmiHeader.biHeight = -8;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(nullptr, section);
    for (int i = 0; i < 64; ++i)
        ((uint32_t *)bits)[i] = PatternArgb(i % 8, i / 8);
    const int32_t rect[4] = {0, 0, 8, 8};
    EXPECT_EQ(0, UploadImageRegionFromBase(&format, section, nullptr, nullptr, 1, nullptr, nullptr, rect, 4, 4, image,
                                           0));
    TexelReader texels;
    ASSERT_TRUE(texels.Read(Tiles(image)[0]));
    EXPECT_EQ(PatternArgb(0, 0), texels.Argb(4, 4));
    // Picture texel (7, 7) placed at (4, 4) lands at (11, 11).
    EXPECT_EQ(PatternArgb(7, 7), texels.Argb(11, 11));
    HDC screen = GetDC(nullptr);
    // A compatible bitmap is device-dependent and has no DIB bits to read, so the upload refuses
    // it.
    HBITMAP device = CreateCompatibleBitmap(screen, 8, 8);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(-1, UploadImageRegionFromBase(&format, device, nullptr, nullptr, 1, nullptr, nullptr, rect, 0, 0, image,
                                            0));
    DeleteObject(device);
    DeleteObject(section);
}

} // namespace
