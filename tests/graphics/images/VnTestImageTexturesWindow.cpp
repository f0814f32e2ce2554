// Texture tiles: the tiling of a picture wider than the screen, draw
// information of sub-images, square-only devices, drawable images, the
// device-object rebuild pair and the tile limit.
#include "VnImagesTestKit.h"
#include "../VnRecordingDevice.h"

using namespace Vornel;
using namespace VnImagesTest;
using VnTest::FindLine;

namespace {

class ImageTexturesWindow : public ImagesWindowTest {
protected:
    void CheckNewTexturesAreClearedButDxtOnesAreNot(Path path);
    // Every texel of every tile's part against the picture's pattern.
    void ExpectTilesHoldThePicture(int image, int width, int height)
    {
        // Only each tile's part, PartWidth by PartHeight, is compared; texture padding is ignored.
        // The summed area must equal width x height, so no part is counted twice or missed. The
        // first wrong texel stops the check.
        const SharedImageData *data = Shared(image);
        int64_t covered = 0;
        for (int i = 0; i < data->TileCount; ++i) {
            const ImageTextureTile &t = Tiles(image)[i];
            TexelReader texels;
            ASSERT_TRUE(texels.Read(t));
            ASSERT_EQ(t.TexWidth, texels.Width);
            ASSERT_EQ(t.TexHeight, texels.Height);
            for (int y = 0; y < t.PartHeight; ++y)
                for (int x = 0; x < t.PartWidth; ++x)
                    if (texels.Argb(x, y) != PatternArgb(t.X + x, t.Y + y)) {
                        ADD_FAILURE() << "tile " << i << " texel " << x << "," << y;
                        return;
                    }
            covered += (int64_t)t.PartWidth * t.PartHeight;
        }
        EXPECT_EQ((int64_t)width * height, covered);
    }
};

// Corner side by the diagonal from bottom-left to top-right.
uint8_t ReferenceSide(int w, int h, float x, float y) { return (double)h - ((double)h / w) * x >= y ? 1 : 0; }

TEST_F(ImageTexturesWindow, TilesJoinSeamlesslyAndSubImagesGetOneEntryPerTouchedTile)
{
    Start(PATH_9);
    ArgbPicture picture(700, 40);
    const int image = MakeImageFromPixels(&picture.Image, nullptr, 0, 0, 0);
    ASSERT_NE(-1, image);
    const SharedImageData *data = Shared(image);
    ASSERT_GE(data->TileCount, 2);
    int x = 0;
    for (int i = 0; i < data->TileCount; ++i) {
        const ImageTextureTile &t = Tiles(image)[i];
        SCOPED_TRACE(i);
        // Tiles run left to right with no gap: each X is the previous X plus the previous
        // TexWidth.
        EXPECT_EQ(x, t.X);
        EXPECT_EQ(0, t.Y);
        EXPECT_EQ(0, t.TexWidth & (t.TexWidth - 1));
        // Each part is cut where the 700 columns end.
        EXPECT_EQ(std::min(700 - t.X, t.TexWidth), t.PartWidth);
        EXPECT_EQ(40, t.PartHeight);
        x += t.TexWidth;
    }
    EXPECT_GE(x, 700);
    ExpectTilesHoldThePicture(image, 700, 40);

    // A sub-image across the first border: two entries that join.
    const int border = Tiles(image)[1].X;
    // Starting 12 columns before the border, the 60 columns split into 12 in tile 0 and 48 in tile
    // 1.
    const int sub = CreateSubImage(border - 12, 5, 60, 10, image);
    ImageRecord *r = Record(sub);
    ASSERT_EQ(2, r->DrawInfoCount);
    const TileDrawInfo *d = ImageDrawInfo(r);
    EXPECT_EQ(0, d[0].DstX);
    EXPECT_EQ(border - 12, d[0].SrcX);
    EXPECT_EQ(12, d[0].Width);
    EXPECT_EQ(12, d[1].DstX);
    EXPECT_EQ(0, d[1].SrcX);
    EXPECT_EQ(48, d[1].Width);
    for (int e = 0; e < 2; ++e) {
        EXPECT_EQ(0, d[e].DstY);
        EXPECT_EQ(5, d[e].SrcY);
        EXPECT_EQ(10, d[e].Height);
        EXPECT_EQ(&Tiles(image)[e], d[e].Tile);
        const float tw = (float)d[e].Tile->TexWidth, th = (float)d[e].Tile->TexHeight;
        for (int c = 0; c < 4; ++c) {
            // Bit 0 of c picks the right edge and bit 1 the bottom: 0 top-left, 1 top-right, 2
            // bottom-left, 3 bottom-right.
            const int right = c & 1, bottom = c >> 1;
            const TileCorner &k = d[e].Corners[c];
            EXPECT_EQ((float)(d[e].DstX + right * d[e].Width), k.X);
            EXPECT_EQ((float)(d[e].DstY + bottom * d[e].Height), k.Y);
            // U and V are source positions divided by the tile's texture size.
            EXPECT_EQ((float)(d[e].SrcX + right * d[e].Width) / tw, k.U);
            EXPECT_EQ((float)(d[e].SrcY + bottom * d[e].Height) / th, k.V);
            // Sides are judged in the sub-image's own 60x10 coordinates from each corner's X and
            // Y.
            EXPECT_EQ(ReferenceSide(60, 10, k.X, k.Y), d[e].CornerSides[c]) << e << " " << c;
        }
    }
    // Inside one tile: one entry.
    const int inside = CreateSubImage(3, 3, 20, 20, image);
    EXPECT_EQ(1, Record(inside)->DrawInfoCount);
}

TEST_F(ImageTexturesWindow, SquareOnlyDevicesCutTilesIntoSquares)
{
    Start(PATH_9);
    g_GraphicsDevice.Caps.TextureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
    ArgbPicture picture(64, 16);
    const int image = MakeImageFromPixels(&picture.Image, nullptr, 0, 0, 0);
    ASSERT_NE(-1, image);
    ASSERT_EQ(4, Shared(image)->TileCount);
    for (int i = 0; i < 4; ++i) {
        const ImageTextureTile &t = Tiles(image)[i];
        EXPECT_EQ(16 * i, t.X);
        EXPECT_EQ(16, t.TexWidth);
        EXPECT_EQ(16, t.TexHeight);
        EXPECT_EQ(16, t.PartWidth);
    }
    ExpectTilesHoldThePicture(image, 64, 16);
    const int sub = CreateSubImage(10, 0, 30, 16, image);
    // Columns 10 to 40 touch the tiles starting at 0, 16 and 32.
    EXPECT_EQ(3, Record(sub)->DrawInfoCount);
    // A tall tile is cut downwards.
    ArgbPicture tall(8, 40);
    const int column = MakeImageFromPixels(&tall.Image, nullptr, 0, 0, 0);
    ASSERT_NE(-1, column);
    // Eight tiles stepping 8 rows reach row 64. Tiles 5 to 7 start at row 40 or later, past the
    // 40-row picture.
    ASSERT_EQ(8, Shared(column)->TileCount);
    EXPECT_EQ(8, Tiles(column)[1].Y);
    EXPECT_EQ(0, Tiles(column)[1].X);
    EXPECT_EQ(0, Tiles(column)[5].PartHeight); // past the picture's bottom
    ExpectTilesHoldThePicture(column, 8, 40);
}

TEST_F(ImageTexturesWindow, DrawableImagesAreOneTextureClearedToTransparentBlack)
{
    Start(PATH_9EX);
    SetNewImageDrawable(1);
    const int image = CreateBlankImage(700, 300, 0);
    ASSERT_NE(-1, image);
    const SharedImageData *data = Shared(image);
    ASSERT_EQ(1, data->TileCount);
    EXPECT_EQ(1, data->Flags.Drawable);
    // 700x300 is held in a single 1024x512 texture, although a plain image this wide is split into
    // tiles.
    EXPECT_EQ(1024, Tiles(image)[0].TexWidth);
    EXPECT_EQ(512, Tiles(image)[0].TexHeight);
    EXPECT_EQ(nullptr, Tiles(image)[0].Twin);
    TexelReader texels;
    ASSERT_TRUE(texels.Read(Tiles(image)[0]));
    // X8R8G8B8: no alpha byte to clear.
    for (int y = 0; y < texels.Height; ++y)
        for (int x = 0; x < texels.Width; ++x)
            ASSERT_EQ(0u, texels.Argb(x, y) & 0xFFFFFF) << x << "," << y;
    // Pixels reach a drawable image through the staging surface.
    ArgbPicture picture(30, 20);
    const int32_t rect[4] = {0, 0, 30, 20};
    EXPECT_EQ(0, UploadImageRegionFromBase(nullptr, nullptr, nullptr, nullptr, 0, &picture.Image, nullptr, rect, 650,
                                           100, image, 0));
    ASSERT_TRUE(texels.Read(Tiles(image)[0]));
    EXPECT_EQ(PatternArgb(0, 0), texels.Argb(650, 100));
    EXPECT_EQ(PatternArgb(29, 19), texels.Argb(679, 119));
    // Column 680 is just past the 30 uploaded columns and stays cleared.
    EXPECT_EQ(0u, texels.Argb(680, 100) & 0xFFFFFF);
}

// New textures are cleared, but for DXT ones: the recording proxy marks every
// texture it makes, and the mark survives only where nothing cleared it.
void ImageTexturesWindow::CheckNewTexturesAreClearedButDxtOnesAreNot(Path path)
{
    {
        // DXT1 stores 8 bytes per 4x4 block, so an 8x8 picture is 4 blocks, the 32 bytes written.
        // formatFlags 0x4 marks fourCC as the format.
        VnFixtures::DdsOptions dds;
        dds.width = dds.height = 8;
        dds.formatFlags = 0x4;
        dds.fourCC = VnFixtures::FourCC("DXT1");
        dds.bits = 0;
        memset(dds.masks, 0, sizeof dds.masks);
        Write("blocks.dds", VnFixtures::WriteDds(dds, VnFixtures::Bytes(4 * 8, 0x55)));
        Write("plain.bmp", Bmp24(8, 8));
        Start(path);
        // Start may end in a fatal failure. The test stops there instead of running on without a
        // device.
        if (HasFatalFailure())
            return;
        const int dxt = LoadImageFile("blocks.dds", 0), plain = LoadImageFile("plain.bmp", 0);
        ASSERT_NE(-1, dxt);
        ASSERT_NE(-1, plain);
        ASSERT_EQ(1, Shared(dxt)->Flags.DxtKind);
        // Objects are released before the swap, so the recreation goes through the proxy.
        ReleaseAllImageDeviceObjects();
        IDirect3DDevice9 *real = g_GraphicsDevice.Device;
        VnTest::RecordingDevice *proxy = new VnTest::RecordingDevice(real);
        // Every texture the proxy makes starts as 0xA7. A cleared one reads 0, while an uncleared
        // DXT one keeps 0xA7.
        proxy->FillNewTextures = 0xA7;
        SwapDeviceForTest(proxy);
        RecreateAllImageDeviceObjects();
        // The real device is put back before the texels are read.
        SwapDeviceForTest(real);
        // One texture per image, so at least two.
        EXPECT_GE(proxy->Count("CreateTexture"), 2);
        // Drops the test's own reference to the proxy.
        proxy->Release();
        TexelReader texels;
        ASSERT_TRUE(texels.Read(Tiles(dxt)[0]));
        ASSERT_EQ(D3DFMT_DXT1, texels.Format);
        for (uint8_t b : texels.Bytes)
            ASSERT_EQ(0xA7, b) << "a DXT texture is left as made";
        ASSERT_TRUE(texels.Read(Tiles(plain)[0]));
        for (uint8_t b : texels.Bytes)
            ASSERT_EQ(0, b) << "a plain texture is cleared";
    }
}

TEST_F(ImageTexturesWindow, NewTexturesAreClearedButDxtOnesAreNot9Ex) { CheckNewTexturesAreClearedButDxtOnesAreNot(PATH_9EX); }

TEST_F(ImageTexturesWindow, NewTexturesAreClearedButDxtOnesAreNot9) { CheckNewTexturesAreClearedButDxtOnesAreNot(PATH_9); }

TEST_F(ImageTexturesWindow, ReleasingAndRecreatingDeviceObjectsLeavesClearedTexturesAndTheDrawInformation)
{
    Start(PATH_9EX);
    ArgbPicture picture(700, 30);
    const int image = MakeImageFromPixels(&picture.Image, nullptr, 0, 0, 0);
    const int sub = CreateSubImage(500, 2, 100, 20, image);
    // The entries are copied as raw bytes, so any change to corners, sides or tile pointers fails
    // the comparison.
    auto drawInfo = [](int handle) {
        ImageRecord *r = Record(handle);
        const uint8_t *p = (const uint8_t *)ImageDrawInfo(r);
        return std::vector<uint8_t>(p, p + r->DrawInfoCount * sizeof(TileDrawInfo));
    };
    const std::vector<uint8_t> before = drawInfo(image), subBefore = drawInfo(sub);
    EXPECT_EQ(0, ReleaseAllImageDeviceObjects());
    for (int i = 0; i < Shared(image)->TileCount; ++i) {
        EXPECT_EQ(nullptr, Tiles(image)[i].Texture);
        EXPECT_EQ(nullptr, Tiles(image)[i].Twin);
        EXPECT_EQ(nullptr, Tiles(image)[i].Surface);
    }
    EXPECT_EQ(0, RecreateAllImageDeviceObjects());
    for (int i = 0; i < Shared(image)->TileCount; ++i) {
        ASSERT_NE(nullptr, Tiles(image)[i].Texture);
        TexelReader texels;
        ASSERT_TRUE(texels.Read(Tiles(image)[i]));
        // Recreation gives zeroed textures, not the picture, while the draw information stays as
        // it was.
        for (uint8_t b : texels.Bytes)
            ASSERT_EQ(0, b);
    }
    EXPECT_EQ(before, drawInfo(image));
    EXPECT_EQ(subBefore, drawInfo(sub));
}

TEST_F(ImageTexturesWindow, PicturesPastTheTileLimitAreRefusedWithoutACrash)
{
    // With 32-wide tiles, a one-row picture 32 x 256 wide needs exactly 256 tiles, and one column
    // more needs 257.
    g_DeviceTestHooks.MaxTextureSize = 32; // PNG rows stay below the loader's 16384
    auto row = [](int width) {
        VnFixtures::PngLayout png;
        png.width = width;
        png.height = 1;
        png.samples.assign((size_t)width * 3, 0x40);
        return VnFixtures::WritePng(png);
    };
    Write("limit.png", row(32 * 256));
    Write("past.png", row(32 * 256 + 1));
    Start(PATH_9);
    // Taken after Start, so refused images must leave no live record behind.
    const int live = g_ScreenSettings.Images.LiveCount; // the default font's glyph cache
    const int atLimit = LoadImageFile("limit.png", 0);
    ASSERT_NE(-1, atLimit);
    EXPECT_EQ(256, Shared(atLimit)->TileCount);
    DeleteImage(atLimit);
    EXPECT_EQ(-1, LoadImageFile("past.png", 0));
    EXPECT_EQ(-1, CreateBlankImage(32 * 256 + 1, 1, 0));
    // A zero width is refused as well.
    EXPECT_EQ(-1, CreateBlankImage(0, 10, 0));
    EXPECT_EQ(live, g_ScreenSettings.Images.LiveCount);
    const std::vector<std::string> lines = StopAndReadLog();
    const int first = FindLine(lines, "画像のテクスチャ分割数が上限の２５６を越えるため作成できません");
    EXPECT_GE(first, 0);
    // The over-limit line must appear a second time after the first match, from two separate
    // refusals.
    EXPECT_GE(FindLine(lines, "画像のテクスチャ分割数が上限の２５６を越えるため作成できません", first + 1), 0);
}

} // namespace
