// Loading and creation: the alpha companion, mirroring, archives, missing
// and unreadable files, mismatched alpha pictures, the creation options and
// the transparent colour, on both paths.
#include "VnImagesTestKit.h"
#include "tools/vnapack/lib/VnArchiveWriter.h"

using namespace Vornel;
using namespace VnImagesTest;
using VnTest::FindLine;

namespace {

// Opaque grey whose level is (x*16 + y*9) & 0xFF in all three channels. For (1,1) the level is 25,
// giving 0xFF191919.
uint32_t Grey(int x, int y) { return 0xFF000000u | 0x010101u * (uint32_t)((x * 16 + y * 9) & 0xFF); }

class ImageLoadWindow : public ImagesWindowTest, public ::testing::WithParamInterface<int> {
protected:
    Path PathOf() const { return (Path)GetParam(); }
};

TEST_P(ImageLoadWindow, AlphaCompanionSuppliesTheAlphaChannel)
{
    // The _a file beside pict.bmp is its alpha companion. plain.bmp has no companion and serves as
    // the control.
    Write("pict.bmp", Bmp24(12, 10));
    Write("pict_a.bmp", Bmp24(12, 10, Grey));
    Write("plain.bmp", Bmp24(12, 10));
    Start(PathOf());
    const int image = LoadImageFile("pict.bmp", 0);
    ASSERT_NE(-1, image);
    EXPECT_EQ(1, Shared(image)->Flags.Alpha);
    // The loops sample every third row and fifth column. The expected alpha is the companion's low
    // byte, its grey level, shifted into the top byte over the colour picture's RGB.
    for (int y = 0; y < 10; y += 3)
        for (int x = 0; x < 12; x += 5)
            EXPECT_EQ((PatternArgb(x, y) & 0xFFFFFF) | (Grey(x, y) << 24), ImagePixel(image, x, y)) << x << "," << y;
    const int plain = LoadImageFile("plain.bmp", 0);
    EXPECT_EQ(0, Shared(plain)->Flags.Alpha);
    EXPECT_EQ(PatternArgb(3, 4), ImagePixel(plain, 3, 4));
    // The source name is the colour file, not the companion.
    EXPECT_EQ(File("pict.bmp"), std::string(Record(image)->SourceName->Path));
}

TEST_P(ImageLoadWindow, MirrorsAndReadsThroughArchives)
{
    // Builds an archive in memory that holds inner.bmp and writes it as pack.vna. The load below
    // reaches it as if pack were a folder.
    VnaWriterItem root;
    root.isFolder = true;
    VnaAddPath(root, "inner.bmp", Bmp24(9, 5));
    std::vector<uint8_t> archive;
    ASSERT_EQ(0, VnaWriteArchive(root, VnaWriterOptions(), archive));
    Write("pack.vna", archive);
    Write("pict.bmp", Bmp24(9, 5));
    Start(PathOf());
    // The third argument asks for mirroring. The 9-wide picture is flipped left to right, so
    // column 0 shows source column 8 and column 8 shows source column 0.
    const int mirrored = LoadImageFileToHandle("pict.bmp", 0, 1, 0);
    ASSERT_NE(-1, mirrored);
    EXPECT_EQ(1, Record(mirrored)->SourceMirrored);
    EXPECT_EQ(PatternArgb(8, 0), ImagePixel(mirrored, 0, 0));
    EXPECT_EQ(PatternArgb(0, 4), ImagePixel(mirrored, 8, 4));
    // A path through the archive loads like a plain file and is not mirrored.
    const int packed = LoadImageFile("pack\\inner.bmp", 0);
    ASSERT_NE(-1, packed);
    EXPECT_EQ(0, Record(packed)->SourceMirrored);
    EXPECT_EQ(PatternArgb(7, 3), ImagePixel(packed, 7, 3));
}

TEST_P(ImageLoadWindow, MissingUnreadableAndMismatchedFilesLeaveNoHandle)
{
    // 300 bytes of 'x' named .bmp cannot be decoded. The pair's alpha companion is 8x7 against an
    // 8x8 picture.
    Write("text.bmp", VnFixtures::Bytes(300, 'x'));
    Write("pair.bmp", Bmp24(8, 8));
    Write("pair_a.bmp", Bmp24(8, 7, Grey));
    Start(PathOf());
    // The 6x5 alpha picture does not match the 6x6 colour one, so both pixel-based creations must
    // fail.
    ArgbPicture colour(6, 6), alpha(6, 5, Grey);
    // The tracked block count is taken before the failures, so memory left behind by a failed load
    // shows as a difference.
    const int blocks = GetTrackedBlockCount();
    // The default font's glyph cache may hold images already.
    const int live = g_ScreenSettings.Images.LiveCount, used = g_ScreenSettings.Images.UsedLength;
    EXPECT_EQ(-1, LoadImageFile("nothing.png", 0));
    EXPECT_EQ(-1, LoadImageFile("text.bmp", 0));
    EXPECT_EQ(-1, LoadImageFile("pair.bmp", 0));
    EXPECT_EQ(-1, MakeImageFromPixels(&colour.Image, &alpha.Image, 0, 0, 0));
    EXPECT_EQ(-1, CreateImageFromPixels(&colour.Image, &alpha.Image, 0));
    EXPECT_EQ(live, g_ScreenSettings.Images.LiveCount);
    EXPECT_EQ(used, g_ScreenSettings.Images.UsedLength);
    EXPECT_EQ(blocks, GetTrackedBlockCount());
    const std::vector<std::string> lines = StopAndReadLog();
    // Only the missing file and the undecodable file are looked for in the log.
    EXPECT_GE(FindLine(lines, "グラフィックファイル nothing.png がありません"), 0);
    EXPECT_GE(FindLine(lines, "右記のグラフィックファイルのロードに失敗しました：text.bmp "), 0);
}

TEST_P(ImageLoadWindow, TransparentColourIsKeyAndBecomesAlpha)
{
    const uint32_t magenta = 0xFFFF00FF;
    // Pixels whose x + y is a multiple of 3 carry the key colour, including (0,0) and (3,0).
    auto keyed = [&](int x, int y) { return (x + y) % 3 == 0 ? magenta : PatternArgb(x, y); };
    Write("keyed.bmp", Bmp24(9, 9, keyed));
    Start(PathOf());
    EXPECT_EQ(0, ChooseTransparentColor(255, 0, 255));
    // The transparent colour is stored as 24-bit RGB without alpha.
    EXPECT_EQ(0xFF00FFu, g_DrawSettings.Transparency.TransparentColor);
    const int image = LoadImageFile("keyed.bmp", 0);
    ASSERT_NE(-1, image);
    EXPECT_EQ(0xFF00FFu, Shared(image)->TransparentColor);
    // The software path keeps the pixel as loaded and records the key in the body's ColorKey
    // instead.
    if (PathOf() == PATH_SOFTWARE) {
        const MemImageBody *body = Record(image)->View.Body;
        EXPECT_EQ(0x00FF00FFu, body->ColorKey & 0x00FFFFFF);
        EXPECT_EQ(magenta, ImagePixel(image, 0, 0));
        return;
    }
    // Alpha-test textures turn the key into alpha 0 unless that is switched off.
    EXPECT_EQ(0x00FF00FFu, ImagePixel(image, 0, 0));
    // (1,0) is not a key pixel, so it keeps its colour and full alpha.
    EXPECT_EQ(PatternArgb(1, 0), ImagePixel(image, 1, 0));
    // With the switch off, the key pixel stays opaque magenta. The switch is turned back on before
    // the next case.
    AllowTransparentToAlpha(0);
    const int opaque = LoadImageFile("keyed.bmp", 0);
    EXPECT_EQ(magenta, ImagePixel(opaque, 0, 0));
    AllowTransparentToAlpha(1);
    // With black as the key, magenta at (3,0) is an ordinary colour and stays opaque.
    ChooseTransparentColor(0, 0, 0);
    const int black = LoadImageFile("keyed.bmp", 0);
    EXPECT_EQ(magenta, ImagePixel(black, 3, 0));
}

// All three parameters run, labelled Direct3D9Ex, Direct3D9 and Software.
INSTANTIATE_TEST_SUITE_P(Paths, ImageLoadWindow, ::testing::Values(0, 1, 2), [](const auto &info) {
    return std::string(info.param == 0 ? "Direct3D9Ex" : info.param == 1 ? "Direct3D9" : "Software");
});

// ---- the creation options on the Direct3D path ----

class ImageOptionsWindow : public ImagesWindowTest {};

TEST_F(ImageOptionsWindow, OptionsChooseFormatPoolAndLevels)
{
    Start(PATH_9);
    // Each case sets one option and lists the texture format slot, drawable and write-only flags,
    // level count and pool it must produce.
    struct Case {
        const char *Name;
        std::function<void()> Set;
        int Alpha; // of the picture
        int FormatIndex, Drawable, WriteOnly, Levels;
        D3DPOOL Pool;
    };
    // A -1 level count asks for the full chain, which is six levels for 40x20: 40x20, 20x10, 10x5,
    // 5x2, 2x1 and 1x1. A first argument of 0 leaves one level whatever the count. Write-only
    // textures go in the default pool and the rest in the managed pool.
    const Case cases[] = {
        {"defaults", [] {}, 0, FORMAT_SLOT_ALPHATEST32, 0, 0, 1, D3DPOOL_MANAGED},
        {"no alpha test", [] { SetNewImageAlphaTest(0); }, 0, FORMAT_SLOT_COLOR32, 0, 0, 1, D3DPOOL_MANAGED},
        {"alpha picture", [] {}, 1, FORMAT_SLOT_ALPHA32, 0, 0, 1, D3DPOOL_MANAGED},
        {"16 bits", [] { SetNewImageBitDepth(16); }, 0, FORMAT_SLOT_ALPHATEST16, 0, 0, 1, D3DPOOL_MANAGED},
        {"16 bits alpha", [] { SetNewImageBitDepth(16); }, 1, FORMAT_SLOT_ALPHA16, 0, 0, 1, D3DPOOL_MANAGED},
        {"write-only", [] { SetNewImageWriteOnly(1); }, 0, FORMAT_SLOT_ALPHATEST32, 0, 1, 1, D3DPOOL_DEFAULT},
        {"drawable", [] { SetNewImageDrawable(1); }, 1, FORMAT_SLOT_DRAWABLE32, 1, 1, 1, D3DPOOL_DEFAULT},
        {"full chain", [] { SetNewImageMipLevels(1, -1); }, 0, FORMAT_SLOT_ALPHATEST32, 0, 0, 6, D3DPOOL_MANAGED},
        {"three levels", [] { SetNewImageMipLevels(1, 3); }, 0, FORMAT_SLOT_ALPHATEST32, 0, 0, 3, D3DPOOL_MANAGED},
        {"chain not used", [] { SetNewImageMipLevels(0, 5); }, 0, FORMAT_SLOT_ALPHATEST32, 0, 0, 1,
         D3DPOOL_MANAGED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // Options carry over between images, so each case starts from the defaults with no mip
        // chain before applying its own setter.
        ResetRenderDefaults();
        SetNewImageMipLevels(0, 0);
        c.Set();
        ArgbPicture picture(40, 20, PatternArgb, c.Alpha == 1);
        const int image = MakeImageFromPixels(&picture.Image, nullptr, 0, 0, 0);
        ASSERT_NE(-1, image);
        const SharedImageData *data = Shared(image);
        EXPECT_EQ(c.FormatIndex, data->FormatIndex);
        EXPECT_EQ(c.Drawable, data->Flags.Drawable);
        EXPECT_EQ(c.WriteOnly, data->Flags.WriteOnly);
        EXPECT_EQ(c.Levels, data->MipLevels);
        ASSERT_EQ(1, data->TileCount);
        const ImageTextureTile &t = Tiles(image)[0];
        // Only write-only textures that are not drawable get a twin.
        EXPECT_EQ(c.WriteOnly && !c.Drawable, t.Twin != nullptr);
        D3DSURFACE_DESC desc;
        t.Texture->GetLevelDesc(0, &desc);
        EXPECT_EQ(c.Pool, desc.Pool);
        // The format slot index must map to the actual texture format through the device's slot
        // table.
        EXPECT_EQ((D3DFORMAT)g_GraphicsDevice.Formats.Slots[c.FormatIndex], desc.Format);
        EXPECT_EQ((DWORD)c.Levels, t.Texture->GetLevelCount());
        // Deleting each image keeps the cases from sharing table state.
        DeleteImage(image);
    }
}

TEST_F(ImageOptionsWindow, BlankImagesTakeTheBlankAlphaOptionAndGettersAnswer)
{
    Start(PATH_9EX);
    // Blank images default to no alpha.
    EXPECT_EQ(0, GetBlankImageAlpha());
    const int plain = CreateBlankImage(30, 30, 0);
    EXPECT_EQ(0, Shared(plain)->Flags.Alpha);
    SetBlankImageAlpha(1);
    EXPECT_EQ(1, GetBlankImageAlpha());
    const int alpha = CreateBlankImage(30, 30, 0);
    EXPECT_EQ(1, Shared(alpha)->Flags.Alpha);
    EXPECT_EQ(FORMAT_SLOT_ALPHA32, Shared(alpha)->FormatIndex);
    // On 9Ex every texture is write-only with a twin, whatever the option.
    EXPECT_EQ(1, Shared(alpha)->Flags.WriteOnly);
    EXPECT_NE(nullptr, Tiles(alpha)[0].Twin);
    EXPECT_EQ(0, GetNewImageDrawable());
    SetNewImageDrawable(1);
    EXPECT_EQ(1, GetNewImageDrawable());
    EXPECT_EQ(1, GetNewImageAlphaTest());
    SetNewImageAlphaTest(0);
    EXPECT_EQ(0, GetNewImageAlphaTest());
    SetNewImageBitDepth(16);
    EXPECT_EQ(16, GetNewImageBitDepth());
    // ResetRenderDefaults restores all four options checked below, including the blank-image
    // alpha.
    ResetRenderDefaults();
    EXPECT_EQ(0, GetNewImageDrawable());
    EXPECT_EQ(1, GetNewImageAlphaTest());
    EXPECT_EQ(0, GetNewImageBitDepth());
    EXPECT_EQ(0, GetBlankImageAlpha());
}

TEST_F(ImageOptionsWindow, SoftwareImagesAreDrawableMemoryImagesAndPalettesStayIndices)
{
    // A 16-colour picture is saved as an 8-bit indexed BMP.
    VnFixtures::IndexedPicture indexed = VnFixtures::MakeIndexedPicture(10, 6, 16);
    Write("indexed.bmp", VnFixtures::WriteBmpIndexed(indexed, 8, false, false));
    Start(PATH_SOFTWARE);
    const int image = LoadImageFile("indexed.bmp", 0);
    ASSERT_NE(-1, image);
    const SharedImageData *data = Shared(image);
    EXPECT_EQ(1, data->Flags.MemoryImage);
    EXPECT_EQ(1, data->Flags.Drawable);
    EXPECT_EQ(1, data->Flags.Palette);
    // The format indices are fixed: 17 for a palette picture here, and 18 for the ARGB picture
    // below.
    EXPECT_EQ(17, data->FormatIndex);
    const MEMIMG &view = Record(image)->View;
    EXPECT_EQ(1, view.Body->PaletteFlag);
    // Each stored byte must equal the picture's palette index, read row by row using the body's
    // pitch.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(indexed.indices[(size_t)y * 10 + x], view.Pixels[(ptrdiff_t)y * view.Body->Pitch + x]);
    ArgbPicture picture(5, 5);
    const int argb = MakeImageFromPixels(&picture.Image, nullptr, 0, 0, 0);
    EXPECT_EQ(18, Shared(argb)->FormatIndex);
    // An ARGB picture gives a body with its alpha flag set.
    EXPECT_EQ(1, Record(argb)->View.Body->AlphaFlag);
}

} // namespace

namespace {

class ImageBleedWindow : public ImagesWindowTest {};

// Reference of the bleed: key pixels take alpha 0 and the colour of the
// last opaque 4-neighbour visited (row by row, left, up, right, down).
std::vector<uint32_t> ReferenceBleed(const std::vector<uint32_t> &in, int w, int h, uint32_t key)
{
    // First pass: every pixel keeps its RGB, with alpha 0 if that RGB is the key and 0xFF
    // otherwise.
    std::vector<uint32_t> out(in.size());
    auto isKey = [&](int x, int y) { return (in[(size_t)y * w + x] & 0xFFFFFF) == key; };
    for (int i = 0; i < w * h; ++i)
        out[(size_t)i] = (in[(size_t)i] & 0xFFFFFF) | ((in[(size_t)i] & 0xFFFFFF) == key ? 0 : 0xFF000000u);
    const int steps[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (isKey(x, y))
                continue;
            // Later writes win, so the order of visits decides the colour. In the 7x5 test
            // picture, key pixel (3,1) is written from (2,1), then (4,1), then from (3,2) in the
            // next row, and ends with (3,2)'s colour. Alpha stays 0 because only the RGB is
            // written.
            for (const auto &s : steps) {
                const int nx = x + s[0], ny = y + s[1];
                if (nx >= 0 && ny >= 0 && nx < w && ny < h && isKey(nx, ny))
                    out[(size_t)ny * w + nx] = in[(size_t)y * w + x] & 0xFFFFFF;
            }
        }
    return out;
}

TEST_F(ImageBleedWindow, TransparentToAlphaBleedsOpaqueColoursIntoKeyPixelsInsideThePicture)
{
    Start(PATH_SOFTWARE);
    ChooseTransparentColor(255, 0, 255);
    g_DrawSettings.Transparency.TransparentToAlpha = 1; // no setter: the field itself
    const int w = 7, h = 5;
    std::vector<uint32_t> pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels.push_back((x == 0 || y == 0 || x == w - 1 || y == h - 1 || (x + y) % 4 == 0) ? 0xFFFF00FFu
                                                                                                  : PatternArgb(x, y));
    ArgbPicture picture(w, h, [&](int x, int y) { return pixels[(size_t)y * w + x]; }, false);
    const int image = MakeImageFromPixels(&picture.Image, nullptr, 0, 0, 0);
    ASSERT_NE(-1, image);
    EXPECT_EQ(1, Shared(image)->Flags.Alpha);
    const std::vector<uint32_t> want = ReferenceBleed(pixels, w, h, 0xFF00FF);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(want[(size_t)y * w + x], MemImageArgb(Record(image)->View, x, y)) << x << "," << y;
    // The caller's picture is left as it was.
    EXPECT_EQ(0xFFFF00FFu, picture.At(0, 0) | 0xFF000000u);
}

} // namespace

namespace {

class ImageSixteenBitWindow : public ImagesWindowTest {};

TEST_F(ImageSixteenBitWindow, SoftwareImagesOfASixteenBitScreenAre565WithThePackedKey)
{
    AllowDirect3D(0);
    // The colour depth is set before StartEngine, so the engine starts on a 16-bit screen.
    g_ScreenSettings.ColorBits = 16;
    ASSERT_EQ(0, StartEngine());
    ChooseTransparentColor(255, 0, 255);
    ArgbPicture picture(6, 4, PatternArgb, false);
    const int image = MakeImageFromPixels(&picture.Image, nullptr, 0, 0, 0);
    ASSERT_NE(-1, image);
    EXPECT_EQ(15, Shared(image)->FormatIndex);
    EXPECT_EQ(16, Shared(image)->Flags.ColorBits);
    const MEMIMG &view = Record(image)->View;
    EXPECT_EQ((int)MEMIMG_KIND_RGB565, view.Body->Kind);
    // The key 255,0,255 packs to 0xF81F: red's top 5 bits fill 0xF800, green's 0 adds nothing, and
    // blue's top 5 bits fill 0x001F.
    EXPECT_EQ(0xF81Fu, view.Body->ColorKey & 0xFFFF);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const uint32_t c = PatternArgb(x, y);
            // Puts the top 5 bits of red in bits 11 to 15, the top 6 of green in bits 5 to 10, and
            // the top 5 of blue in bits 0 to 4.
            const uint16_t want = (uint16_t)(((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x001F));
            uint16_t got;
            // The pixel sits at byte offset y * pitch + x * 2. memcpy reads its two bytes without
            // a 16-bit load through a possibly unaligned pointer.
            memcpy(&got, view.Pixels + (ptrdiff_t)y * view.Body->Pitch + x * 2, 2);
            EXPECT_EQ(want, got) << x << "," << y;
        }
}

} // namespace
