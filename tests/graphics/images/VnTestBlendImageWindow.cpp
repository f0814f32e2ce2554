// The blend image with real images: its texture and size on the Direct3D
// path, its weights (one byte per pixel) on the software path; the same
// assignment again does no work, and a device rebuild hands the new texture
// to the cache.
#include "VnImagesTestKit.h"

#include <algorithm>
#include <cstdlib>

using namespace Vornel;
using namespace VnImagesTest;

namespace {

class BlendImageWindow : public ImagesWindowTest {
protected:
    // Vertices waiting in the batch: any flush shows as a count of 0.
    void QueueVertices()
    {
        ASSERT_EQ(0, FillRectangle(0, 0, 4, 4, ColorFromRgb(1, 2, 3)));
        ASSERT_GT(g_GraphicsDevice.Batch.Count, 0);
    }
};

TEST_F(BlendImageWindow, Direct3DTakesTheTextureAndItsSizeOnceForTheSameValues)
{
    Start(PATH_9EX);
    const int first = CreateBlankImage(100, 40, 0), second = CreateBlankImage(20, 20, 0);
    ASSERT_NE(-1, first);
    ASSERT_NE(-1, second);
    IDirect3DBaseTexture9 *texture = nullptr;
    int width = 0, height = 0;
    ASSERT_EQ(0, GetImageBlendTexture(first, &texture, &width, &height));
    DeviceStateCache &c = g_DeviceStateCache;
    const VertexBatch &b = g_GraphicsDevice.Batch;

    ASSERT_EQ(0, AssignBlendImage(first, 10, 100));
    EXPECT_EQ(first, g_DrawSettings.BlendImage);
    EXPECT_EQ(texture, c.BlendTexture);
    EXPECT_EQ(10, c.BorderParam);
    EXPECT_EQ(100, c.BorderRange);
    EXPECT_EQ((float)width, b.BlendTexWidth);
    EXPECT_EQ((float)height, b.BlendTexHeight);
    EXPECT_EQ(1.0f / (float)width, b.BlendTexInvWidth);

    // The same values again: no flush, nothing marked for sending.
    QueueVertices();
    const int queued = b.Count;
    c.BlendDirty = c.TextureDirty = 0;
    EXPECT_EQ(0, AssignBlendImage(first, 10, 100));
    EXPECT_EQ(queued, b.Count);
    EXPECT_EQ(0, c.BlendDirty);
    EXPECT_EQ(0, c.TextureDirty);

    // Another border or another image: flushed and marked.
    EXPECT_EQ(0, AssignBlendImage(first, 11, 100));
    EXPECT_EQ(0, b.Count);
    EXPECT_EQ(1, c.BlendDirty);
    c.BlendDirty = c.TextureDirty = 0;
    QueueVertices();
    EXPECT_EQ(0, AssignBlendImage(second, 11, 100));
    EXPECT_EQ(0, b.Count);
    EXPECT_EQ(1, c.BlendDirty);
    EXPECT_EQ(1, c.TextureDirty);
    EXPECT_NE(texture, c.BlendTexture);

    // A rebuild makes the texture anew; the cache takes the new one.
    ASSERT_EQ(0, OnDeviceLost());
    ASSERT_EQ(0, GetImageBlendTexture(second, &texture, &width, &height));
    EXPECT_EQ(texture, c.BlendTexture);
    EXPECT_EQ(second, g_DrawSettings.BlendImage);

    EXPECT_EQ(0, AssignBlendImage(-1, 11, 100));
    EXPECT_EQ(nullptr, c.BlendTexture);
}

// The kernels read one byte per pixel: an ordinary image goes to them as
// its weights, of its own size.
TEST_F(BlendImageWindow, SoftwareTakesTheImagesWeights)
{
    Start(PATH_SOFTWARE);
    const int image = CreateBlankImage(30, 20, 0);
    ASSERT_NE(-1, image);
    ASSERT_EQ(0, AssignBlendImage(image, 0, 255));
    EXPECT_EQ(&g_SoftwareScreens.BlendWeights, g_SoftwareScreens.BlendImage);
    ASSERT_NE(nullptr, g_SoftwareScreens.BlendImage);
    EXPECT_EQ(MEMIMG_KIND_ALPHA8, g_SoftwareScreens.BlendImage->Body->Kind);
    EXPECT_EQ(30, g_SoftwareScreens.BlendImage->Width);
    EXPECT_EQ(20, g_SoftwareScreens.BlendImage->Height);
    g_SoftwareScreens.BlendImage = nullptr;
    EXPECT_EQ(0, AssignBlendImage(image, 0, 255));
    EXPECT_EQ(nullptr, g_SoftwareScreens.BlendImage) << "the same values again do nothing";
    EXPECT_EQ(0, AssignBlendImage(-1, 0, 255));
    EXPECT_EQ(nullptr, g_SoftwareScreens.BlendImage);
}

} // namespace


// A full-screen blend image (255 left of x 560, 0 from there; border 128,
// range 0) over a full-screen red picture: red exactly where the blend image
// is 255, on the software path and on Direct3D however the blend image is
// held (two tiles on every device as wide as the screen; more at a smaller
// largest texture; squares), drawn at the origin, stretched onto itself and
// across the left edge. A sub-image as the blend image is read from its own
// place in its picture; a two-colour palette file (black index 0, white
// index 1) as the colours of its indices.
namespace {

const int kScreenW = 640, kScreenH = 480, kBlendEdge = 560;

enum BlendSource { FROM_PIXELS, SUB_IMAGE, PALETTE_FILE };

struct BlendTilingCase {
    const char *name;
    int path; // ImagesWindowTest::Path
    int maxTexture;
    bool squareOnly, tilingOff;
    BlendSource source;
};

class FullScreenBlendWindow : public ImagesWindowTest, public ::testing::WithParamInterface<BlendTilingCase> {
protected:
    // The blend image: on its own, cut from a wider picture at x 384, or
    // loaded from a 1-bit file.
    int MakeBlendImage(BlendSource source)
    {
        if (source == PALETTE_FILE) {
            VnFixtures::IndexedPicture p;
            p.width = kScreenW;
            p.height = kScreenH;
            p.palette = {0x000000, 0xFFFFFF};
            for (int y = 0; y < kScreenH; ++y)
                for (int x = 0; x < kScreenW; ++x)
                    p.indices.push_back(x < kBlendEdge ? 1 : 0);
            Write("blend.bmp", VnFixtures::WriteBmpIndexed(p, 1, false, false));
            return LoadImageFile(File("blend.bmp").c_str(), 0);
        }
        const bool subImage = source == SUB_IMAGE;
        const int offset = subImage ? 384 : 0;
        ArgbPicture picture(kScreenW + offset, kScreenH, [offset](int x, int) {
            return x >= offset && x - offset < kBlendEdge ? 0xFFFFFFFFu : 0xFF000000u;
        }, false);
        const int whole = MakeImageFromPixelsPlain(&picture.Image);
        return subImage ? CreateSubImage(offset, 0, kScreenW, kScreenH, whole) : whole;
    }
};

struct BlendDraw {
    const char *name;
    int x;
    bool stretched;
};

} // namespace

TEST_P(FullScreenBlendWindow, RedShowsExactlyWhereTheBlendImageIs255)
{
    const BlendTilingCase &c = GetParam();
    g_DeviceTestHooks.MaxTextureSize = c.maxTexture;
    Start((Path)c.path);
    if (c.squareOnly)
        g_GraphicsDevice.Caps.TextureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    if (c.tilingOff)
        ASSERT_EQ(0, AllowTextureTiling(0));
    ArgbPicture red(kScreenW, kScreenH, [](int, int) { return 0xFFFF0000u; }, false);
    const int picture = MakeImageFromPixelsPlain(&red.Image), blend = MakeBlendImage(c.source);
    ASSERT_NE(-1, picture);
    ASSERT_NE(-1, blend);
    AllowTextureTiling(1);
    const int blendTiles = Record(blend)->Shared->Flags.Texture ? Record(blend)->DrawInfoCount : 0;
    const BlendDraw draws[] = {{"at the origin", 0, false}, {"stretched onto itself", 0, true},
                               {"across the left edge", -100, false}};
    for (const BlendDraw &d : draws) {
        SCOPED_TRACE(d.name);
        ASSERT_EQ(0, ClearDrawTarget());
        ASSERT_EQ(0, AssignBlendImage(blend, 128, 0));
        if (d.stretched)
            ASSERT_EQ(0, DrawImageStretched(0, 0, kScreenW, kScreenH, picture, 0));
        else
            ASSERT_EQ(0, DrawImageAt(d.x, 0, picture, 0));
        ASSERT_EQ(0, AssignBlendImage(-1, 0, 0));
        const int32_t rect[4] = {0, 0, kScreenW, kScreenH};
        BASEIMAGE view;
        ASSERT_EQ(0, LockTargetPixels(rect, &view));
        // The software blend of weight 255 keeps 255 / 256 of the source.
        const uint32_t fullRed = c.path == PATH_SOFTWARE ? 0xFE0000u : 0xFF0000u;
        int redWhere0 = 0, missingWhere255 = 0, largest = 0;
        for (int y = 0; y < kScreenH; ++y)
            for (int x = 0; x < kScreenW; ++x) {
                const int ix = x - d.x;
                const bool wantRed = ix >= 0 && ix < kBlendEdge;
                const uint32_t got = ReadBaseImageArgb(&view, x, y) & 0xFFFFFF, want = wantRed ? fullRed : 0u;
                redWhere0 += !wantRed && ix < kScreenW && (got >> 16 & 0xFF) > 128;
                missingWhere255 += wantRed && got != want;
                for (int k = 0; k < 24; k += 8)
                    largest = std::max(largest, std::abs((int)(got >> k & 0xFF) - (int)(want >> k & 0xFF)));
            }
        UnlockTargetPixels();
        printf("%s, blend image in %d tiles, %s: red in %d pixels where the blend image is 0, missing in %d where it "
               "is 255, largest difference %d\n",
               c.name, blendTiles, d.name, redWhere0, missingWhere255, largest);
        EXPECT_EQ(0, largest);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tilings, FullScreenBlendWindow,
    ::testing::Values(BlendTilingCase{"Software", 2, 0, false, false, FROM_PIXELS},
                      BlendTilingCase{"SoftwareSubImage", 2, 0, false, false, SUB_IMAGE},
                      BlendTilingCase{"SoftwarePaletteFile", 2, 0, false, false, PALETTE_FILE},
                      BlendTilingCase{"Direct3DTilingOff", 0, 0, false, true, FROM_PIXELS},
                      BlendTilingCase{"Direct3D", 0, 0, false, false, FROM_PIXELS},
                      BlendTilingCase{"Direct3DMax256", 0, 256, false, false, FROM_PIXELS},
                      BlendTilingCase{"Direct3DMax128", 0, 128, false, false, FROM_PIXELS},
                      BlendTilingCase{"Direct3DMax64", 0, 64, false, false, FROM_PIXELS},
                      BlendTilingCase{"Direct3DSquareOnly", 0, 0, true, false, FROM_PIXELS},
                      BlendTilingCase{"Direct3DSubImage", 0, 0, false, true, SUB_IMAGE},
                      BlendTilingCase{"Direct3DSubImageMax128", 0, 128, false, false, SUB_IMAGE},
                      BlendTilingCase{"Direct3DPaletteFile", 0, 0, false, false, PALETTE_FILE}),
    [](const ::testing::TestParamInfo<BlendTilingCase> &info) { return std::string(info.param.name); });

// The other Direct3D image draws with a blend image in two tiles (a
// checkerboard, so that a part read at a wrong place shows) over a picture
// of distinct colours: the same pixels as with the blend image in one
// texture, but for a few that fall on a square's edge, where the other
// tile's own scale rounds the other way (seen: 5 of 128,198 in the shape
// that is not a parallelogram).
namespace {

struct SplitDraw {
    const char *name;
    std::function<void(int)> draw;
};

std::vector<uint32_t> ReadScreen()
{
    std::vector<uint32_t> pixels;
    const int32_t rect[4] = {0, 0, kScreenW, kScreenH};
    BASEIMAGE view;
    if (LockTargetPixels(rect, &view) != 0)
        return pixels;
    for (int y = 0; y < kScreenH; ++y)
        for (int x = 0; x < kScreenW; ++x)
            pixels.push_back(ReadBaseImageArgb(&view, x, y) & 0xFFFFFF);
    UnlockTargetPixels();
    return pixels;
}

} // namespace

TEST_F(BlendImageWindow, Direct3DDrawsOverTwoBlendTilesMatchOneTexture)
{
    Start(PATH_9EX);
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    ArgbPicture colours(kScreenW, kScreenH, PatternArgb, false);
    ArgbPicture checks(kScreenW, kScreenH, [](int x, int y) {
        return (x / 37 + y / 23) % 2 == 0 ? 0xFFFFFFFFu : 0xFF000000u;
    }, false);
    const int picture = MakeImageFromPixelsPlain(&colours.Image), tiled = MakeImageFromPixelsPlain(&checks.Image);
    ASSERT_EQ(0, AllowTextureTiling(0));
    const int single = MakeImageFromPixelsPlain(&checks.Image);
    ASSERT_EQ(0, AllowTextureTiling(1));
    ASSERT_EQ(2, Record(tiled)->DrawInfoCount);
    ASSERT_EQ(1, Record(single)->DrawInfoCount);
    ImageRecord *p = Record(picture);
    const SplitDraw draws[] = {
        {"a quarter turn", [p](int) { G_D3D_DrawImageRotated(320, 240, 1.0, 1.5707963267948966, p, 0, 0); }},
        {"turned and scaled", [p](int) { G_D3D_DrawImageRotated(300.5f, 200.25f, 0.75, 0.3, p, 0, 0); }},
        {"a parallelogram", [](int i) { DrawImageFourCorners(40, 20, 600, 60, 560, 460, 0, 420, i, 0); }},
        {"a four-sided shape", [](int i) { DrawImageFourCorners(10, 10, 630, 40, 600, 470, 30, 440, i, 0); }},
        {"scaled down", [](int i) { DrawImageStretched(17, 9, 337, 249, i, 0); }},
    };
    for (const SplitDraw &d : draws) {
        std::vector<uint32_t> shots[2];
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(0, ClearDrawTarget());
            ASSERT_EQ(0, AssignBlendImage(k == 0 ? single : tiled, 128, 0));
            d.draw(picture);
            FlushVertexBatch();
            ASSERT_EQ(0, AssignBlendImage(-1, 0, 0));
            shots[k] = ReadScreen();
        }
        ASSERT_EQ(shots[0].size(), shots[1].size());
        int differ = 0, lit = 0;
        for (size_t i = 0; i < shots[0].size(); ++i) {
            differ += shots[0][i] != shots[1][i];
            lit += shots[0][i] != 0;
        }
        printf("%s: %d pixels drawn through one texture, %d differ with two tiles\n", d.name, lit, differ);
        EXPECT_GT(lit, 10000) << d.name;
        EXPECT_LE(differ, 16) << d.name;
    }
}
