// Drawable images as draw targets on the Direct3D path: the device draws
// into the level-0 surface of the image's texture, and the screen targets
// take the back buffer again.
#include "VnImagesTestKit.h"

#include <algorithm>
#include <string>

using namespace Vornel;
using namespace VnImagesTest;

namespace {

class ImageTargetWindow : public ImagesWindowTest {};

TEST_F(ImageTargetWindow, DrawsLandInTheImagesTextureAndNotOnTheScreen)
{
    Start(PATH_9EX);
    // The drawable setting is left on for the rest of this test, so any image created afterwards
    // would also be drawable.
    ASSERT_EQ(0, SetNewImageDrawable(1));
    const int image = CreateBlankImage(64, 32, 0);
    ASSERT_NE(-1, image);
    ASSERT_TRUE(Shared(image)->Flags.Drawable);
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    ASSERT_EQ(0, ClearDrawTarget());

    ASSERT_EQ(0, SelectDrawTarget(image));
    // Selecting the image makes its first tile's surface the render target. The target size is the
    // image's 64x32, not the texture's.
    EXPECT_EQ(Tiles(image)[0].Surface, g_GraphicsDevice.RenderTarget);
    EXPECT_EQ(64, g_DrawSettings.TargetWidth);
    EXPECT_EQ(32, g_DrawSettings.TargetHeight);
    EXPECT_EQ(0, FillRectangle(4, 4, 10, 10, ColorFromRgb(255, 0, 0)));
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    EXPECT_EQ(g_GraphicsDevice.BackBuffer, g_GraphicsDevice.RenderTarget);

    EXPECT_EQ(0xFF0000u, ImagePixel(image, 5, 5) & 0xFFFFFF);
    EXPECT_EQ(0xFF0000u, ImagePixel(image, 9, 9) & 0xFFFFFF);
    EXPECT_EQ(0u, ImagePixel(image, 10, 10) & 0xFFFFFF);
    EXPECT_EQ(0u, BackBufferPixel(5, 5)) << "the screen is untouched";
}

} // namespace

namespace {

// ExpectRefusalLogged looks for this text as a substring of any log line.
const char TOO_LARGE_LINE[] = "描画可能画像のサイズがテクスチャの最大サイズを越えるため描画対象にできません";

// A device as the tests make it: the path (0 Direct3D 9Ex, 2 software),
// the largest texture side its caps report (0: its own) and whether it
// takes square textures only.
struct TestDevice {
    const char *Name;
    int Path;
    // 0 leaves the hook unset, so the device's own caps decide the limit.
    int MaxTexture;
    bool SquareOnly;
};

const TestDevice DIRECT3D = {"Direct3D", 0, 0, false};
const TestDevice MAX_256 = {"Max256", 0, 256, false};
const TestDevice MAX_128 = {"Max128", 0, 128, false};
const TestDevice MAX_64 = {"Max64", 0, 64, false};
const TestDevice SQUARE_ONLY = {"SquareOnly", 0, 0, true};
const TestDevice SOFTWARE = {"Software", 2, 0, false};

// Used as the suffix of each instantiated test's name, so Name must be usable in a test name.
std::string DeviceName(const ::testing::TestParamInfo<TestDevice> &info) { return info.param.Name; }
// Lets gtest print the parameter by its name instead of its raw bytes.
void PrintTo(const TestDevice &device, std::ostream *out) { *out << device.Name; }

uint32_t Rgb(uint32_t argb) { return argb & 0xFFFFFF; }

// The largest difference of one channel between two pictures of 0x00RRGGBB.
int LargestDifference(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b)
{
    // A size mismatch returns 256, more than any channel difference can be. An empty picture from
    // a failed read therefore never counts as a match.
    if (a.size() != b.size())
        return 256;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = (int)(a[i] >> shift & 0xFF) - (int)(b[i] >> shift & 0xFF);
            largest = std::max(largest, d < 0 ? -d : d);
        }
    return largest;
}

// The top-left w x h of the screen as the path holds it, 0x00RRGGBB.
std::vector<uint32_t> ScreenPixels(int w, int h)
{
    std::vector<uint32_t> pixels;
    // The software path keeps the screen in memory and reads it pixel by pixel.
    if (!g_ScreenSettings.Direct3DInUse) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels.push_back(Rgb(MemImageArgb(g_SoftwareScreens.Screen, x, y)));
        return pixels;
    }
    // Pending batched vertices are flushed and the scene is ended, so the back buffer holds every
    // draw before it is copied.
    FlushVertexBatch();
    EndSceneIfBegun();
    IDirect3DDevice9 *device = g_GraphicsDevice.Device;
    D3DSURFACE_DESC desc = {};
    g_GraphicsDevice.BackBuffer->GetDesc(&desc);
    IDirect3DSurface9 *copy = nullptr;
    // GetRenderTargetData needs a system-memory surface with the back buffer's size and format. If
    // that surface cannot be made, an empty vector is returned, and LargestDifference then gives
    // 256.
    if (FAILED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                    nullptr)))
        return pixels;
    D3DLOCKED_RECT lock = {};
    if (SUCCEEDED(device->GetRenderTargetData(g_GraphicsDevice.BackBuffer, copy)) &&
        SUCCEEDED(copy->LockRect(&lock, nullptr, D3DLOCK_READONLY))) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels.push_back(Rgb(((const uint32_t *)((const uint8_t *)lock.pBits + (size_t)y * lock.Pitch))[x]));
        copy->UnlockRect();
    }
    // The copy is released whether or not the read and lock succeeded.
    copy->Release();
    return pixels;
}

// Every pixel of an image as its form holds it, 0x00RRGGBB: each tile's
// texels read once.
std::vector<uint32_t> ImagePixels(int image)
{
    FlushVertexBatch();
    EndSceneIfBegun();
    ImageRecord *r = Record(image);
    // 0xDEAD marks pixels that no draw entry covers, so a gap shows as a mismatch instead of
    // passing as black.
    std::vector<uint32_t> pixels((size_t)r->Width * r->Height, 0xDEAD);
    if (!r->Shared->Flags.Texture) {
        for (int y = 0; y < r->Height; ++y)
            for (int x = 0; x < r->Width; ++x)
                pixels[(size_t)y * r->Width + x] = Rgb(MemImageArgb(r->View, x, y));
        return pixels;
    }
    // Walks the draw entries instead of the tiles. Each entry maps its tile's source rectangle to
    // its place in the image, so a sub-image reads only its own part. An entry whose tile cannot
    // be read leaves 0xDEAD behind.
    for (int i = 0; i < r->DrawInfoCount; ++i) {
        const TileDrawInfo &d = ImageDrawInfo(r)[i];
        TexelReader texels;
        if (!texels.Read(*d.Tile))
            continue;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x)
                pixels[(size_t)(d.DstY + y) * r->Width + d.DstX + x] = Rgb(texels.Argb(d.SrcX + x, d.SrcY + y));
    }
    return pixels;
}

// A picture of the function over w x h.
std::vector<uint32_t> Expected(int w, int h, const std::function<uint32_t(int, int)> &pixel)
{
    // Row-major, in the same order ScreenPixels and ImagePixels use, so the vectors compare index
    // by index.
    std::vector<uint32_t> pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels.push_back(pixel(x, y));
    return pixels;
}

bool Inside(int x, int y, int left, int top, int w, int h)
{
    // Half-open: left and top are inside, left + w and top + h are not.
    return x >= left && x < left + w && y >= top && y < top + h;
}

class TestDeviceWindow : public ImagesWindowTest, public ::testing::WithParamInterface<TestDevice> {
protected:
    void StartDevice()
    {
        const TestDevice &d = GetParam();
        // The hook is set before Start so the device the start creates sees the limit.
        g_DeviceTestHooks.MaxTextureSize = d.MaxTexture;
        Start((Path)d.Path);
        // The square-only bit is ORed into the caps that Start filled in, so it is set afterwards.
        if (d.SquareOnly)
            g_GraphicsDevice.Caps.TextureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
        // Every device gets the same filter mode, because the comparisons below expect a
        // difference of 0.
        ASSERT_EQ(0, SetFilterMode(0));
    }
    // An ordinary image of the pattern, with an alpha channel or without.
    static int PatternImage(int w, int h, bool alpha = true)
    {
        ArgbPicture picture(w, h, PatternArgb, alpha);
        return MakeImageFromPixels(&picture.Image, nullptr, 0, 0, 0);
    }
    static int DrawableImage(int w, int h)
    {
        // The drawable setting is switched off again at once, so only this image is drawable.
        SetNewImageDrawable(1);
        const int image = CreateBlankImage(w, h, 0);
        SetNewImageDrawable(0);
        return image;
    }
    // True when a draw target of that size is more than the device's
    // largest texture.
    bool TooLarge(int w, int h) const
    {
        // For example, Max256 refuses 320x240 and 600x440 but takes 200x120. Max128 refuses all
        // three sizes, since 200 > 128. Max64 refuses every size.
        const int m = GetParam().MaxTexture;
        return m != 0 && (w > m || h > m);
    }
    void ExpectRefusalLogged()
    {
        bool found = false;
        // StopAndReadLog ends the run, so this is called only after the other checks.
        for (const std::string &line : StopAndReadLog())
            found = found || line.find(TOO_LARGE_LINE) != std::string::npos;
        EXPECT_TRUE(found) << "the refusal is logged";
    }
    static void Report(const std::string &what, int difference)
    {
        printf("%s: largest difference %d\n", what.c_str(), difference);
    }
};

// 600x440 needs larger textures than the other two, so each limited device refuses at a different
// point.
const int TARGET_SIZES[][2] = {{320, 240}, {600, 440}, {200, 120}};

// Draws into a draw target land all over it, whatever the device's texture
// limits, or the target is refused when no texture can hold it.
class DrawTargetTilingWindow : public TestDeviceWindow {};

TEST_P(DrawTargetTilingWindow, DrawsIntoATargetShowAsTheSameDrawsUntiled)
{
    StartDevice();
    const int pattern = PatternImage(40, 30);
    ASSERT_NE(-1, pattern);
    bool refused = false;
    for (const auto &size : TARGET_SIZES) {
        const int w = size[0], h = size[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const int target = DrawableImage(w, h);
        ASSERT_NE(-1, target);
        // Kept to show that a refused selection leaves the previous target in place.
        const int before = GetDrawTarget();
        const int selected = SelectDrawTarget(target);
        if (TooLarge(w, h)) {
            EXPECT_EQ(-1, selected) << "no texture holds the target";
            refused = true;
        } else {
            ASSERT_EQ(0, selected);
            // A target that is taken is a single texture tile, even on a square-only device.
            EXPECT_EQ(1, Shared(target)->TileCount);
        }
        // Only a refusal gets here, because the other branch asserted success.
        if (selected != 0) {
            EXPECT_EQ(before, GetDrawTarget()) << "a refused target leaves the target as it was";
            DeleteImage(target);
            continue;
        }
        ASSERT_EQ(0, ClearDrawTarget());
        ASSERT_EQ(0, FillRectangle(0, 0, w, h, ColorFromRgb(255, 0, 0)));
        // FillRectangle takes two corners. For 320x240 the green rectangle is (80, 60) to (240,
        // 180), which is why the expectation uses a w/2 by h/2 rectangle at (w/4, h/4).
        ASSERT_EQ(0, FillRectangle(w / 4, h / 4, 3 * w / 4, 3 * h / 4, ColorFromRgb(0, 255, 0)));
        // The 40x30 pattern fits entirely: for 320x240 it covers (270, 200) to (310, 230).
        ASSERT_EQ(0, DrawImageAt(w - 50, h - 40, pattern, 0));
        ASSERT_EQ(0, DrawImageAt(w - 20, 10, pattern, 0)); // cut at the target's right edge
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
        ASSERT_EQ(0, ClearDrawTarget());
        // The target is shown on the screen to compare what landed in it. Only the top-left w x h
        // of the screen is read.
        ASSERT_EQ(0, DrawImageAt(0, 0, target, 0));
        const std::vector<uint32_t> want = Expected(w, h, [&](int x, int y) -> uint32_t {
            if (Inside(x, y, w - 20, 10, 40, 30))
                return Rgb(PatternArgb(x - (w - 20), y - 10));
            if (Inside(x, y, w - 50, h - 40, 40, 30))
                return Rgb(PatternArgb(x - (w - 50), y - (h - 40)));
            return Inside(x, y, w / 4, h / 4, w / 2, h / 2) ? 0x00FF00u : 0xFF0000u;
        });
        const int difference = LargestDifference(ScreenPixels(w, h), want);
        Report(std::string(GetParam().Name) + " target " + std::to_string(w) + "x" + std::to_string(h), difference);
        EXPECT_EQ(0, difference);
        DeleteImage(target);
    }
    // The log is checked only when some size was refused on this device.
    if (refused)
        ExpectRefusalLogged();
}

// Also into a drawable image too large for one texture: each tile takes
// its part.
TEST_P(DrawTargetTilingWindow, CopyTargetToImageFillsTheWholeTarget)
{
    StartDevice();
    for (const auto &size : TARGET_SIZES) {
        const int w = size[0], h = size[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const int target = DrawableImage(w, h);
        ASSERT_NE(-1, target);
        const int pattern = PatternImage(w, h);
        ASSERT_NE(-1, pattern);
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
        ASSERT_EQ(0, ClearDrawTarget());
        // The pattern goes to the screen. The copy then takes the screen rectangle (0, 0) to (w,
        // h) into the target.
        ASSERT_EQ(0, DrawImageAt(0, 0, pattern, 0));
        EXPECT_EQ(0, CopyTargetToImage(0, 0, w, h, target));
        // The screen is cleared before drawing the target, so only the copied pixels can match.
        ASSERT_EQ(0, ClearDrawTarget());
        ASSERT_EQ(0, DrawImageAt(0, 0, target, 0));
        const int difference =
            LargestDifference(ScreenPixels(w, h), Expected(w, h, [](int x, int y) { return Rgb(PatternArgb(x, y)); }));
        Report(std::string(GetParam().Name) + " copy into " + std::to_string(w) + "x" + std::to_string(h),
               difference);
        EXPECT_EQ(0, difference);
        DeleteImage(target);
        DeleteImage(pattern);
    }
}

// SOFTWARE is left out here, as it sets no texture limits.
INSTANTIATE_TEST_SUITE_P(Devices, DrawTargetTilingWindow,
                         ::testing::Values(DIRECT3D, MAX_256, MAX_128, MAX_64, SQUARE_ONLY), DeviceName);

// A drawable sub-image as the draw target and as the copy's destination:
// everything lands at its place in the parent and nowhere else.
class SubImageTargetWindow : public TestDeviceWindow {};

TEST_P(SubImageTargetWindow, DrawsAndClearsLandAtTheSubImagesPlace)
{
    StartDevice();
    const int parent = DrawableImage(256, 256);
    ASSERT_NE(-1, parent);
    const int sub = CreateSubImage(128, 128, 64, 64, parent);
    ASSERT_NE(-1, sub);
    const int pattern = PatternImage(40, 40);
    ASSERT_NE(-1, pattern);
    ASSERT_EQ(0, SelectDrawTarget(parent));
    // The parent is blue everywhere, so any pixel outside the sub-image that is not blue was drawn
    // past the sub-image.
    ASSERT_EQ(0, FillRectangle(0, 0, 256, 256, ColorFromRgb(0, 0, 255)));
    ASSERT_EQ(0, SelectDrawTarget(sub));
    EXPECT_EQ(64, g_DrawSettings.TargetWidth);
    // Only the sub-image's 64x64 is cleared, which is why the expectation's last case inside it is
    // 0.
    ASSERT_EQ(0, ClearDrawTarget());
    ASSERT_EQ(0, FillRectangle(0, 0, 32, 64, ColorFromRgb(0, 255, 0)));
    // Cut at the sub-image's right and bottom edges, not the parent's.
    ASSERT_EQ(0, DrawImageAt(40, 40, pattern, 0));
    // The segment runs to x 200, well past the sub-image's 64 columns. Yellow is expected only on
    // row 10 inside the sub-image.
    ASSERT_EQ(0, DrawSegment(0, 10, 200, 10, ColorFromRgb(255, 255, 0), 1));
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    const std::vector<uint32_t> want = Expected(256, 256, [](int x, int y) -> uint32_t {
        if (!Inside(x, y, 128, 128, 64, 64))
            return 0x0000FFu;
        const int sx = x - 128, sy = y - 128;
        if (sy == 10)
            return 0xFFFF00u;
        // The 40x40 pattern at (40, 40) is cut to 24x24 by the sub-image's edge at 64.
        if (Inside(sx, sy, 40, 40, 24, 24))
            return Rgb(PatternArgb(sx - 40, sy - 40));
        return sx < 32 ? 0x00FF00u : 0u;
    });
    // Reads the parent rather than the screen, so places outside the sub-image are checked too.
    const int difference = LargestDifference(ImagePixels(parent), want);
    Report(std::string(GetParam().Name) + " sub-image target", difference);
    EXPECT_EQ(0, difference);
}

TEST_P(SubImageTargetWindow, TargetPixelsAndCopiesUseTheSubImagesPlace)
{
    StartDevice();
    const int parent = DrawableImage(256, 256);
    ASSERT_NE(-1, parent);
    const int pattern = PatternImage(64, 64);
    ASSERT_NE(-1, pattern);
    const int destination = CreateSubImage(64, 0, 64, 64, parent);
    ASSERT_NE(-1, destination);
    // The copy's destination at (64, 0) of its parent.
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    ASSERT_EQ(0, ClearDrawTarget());
    ASSERT_EQ(0, DrawImageAt(0, 0, pattern, 0));
    // Everywhere but the destination is expected as 0, the drawable parent's initial clear.
    EXPECT_EQ(0, CopyTargetToImage(0, 0, 64, 64, destination));
    std::vector<uint32_t> want = Expected(256, 256, [](int x, int y) -> uint32_t {
        return Inside(x, y, 64, 0, 64, 64) ? Rgb(PatternArgb(x - 64, y)) : 0u;
    });
    int difference = LargestDifference(ImagePixels(parent), want);
    Report(std::string(GetParam().Name) + " copy into a sub-image", difference);
    EXPECT_EQ(0, difference);
    // The sub-image as the target: its pixels read and copied from its place.
    ASSERT_EQ(0, SelectDrawTarget(parent));
    ASSERT_EQ(0, ClearDrawTarget());
    // The pattern is drawn at the sub-image's origin (64, 0), so the sub-image's (x, y) holds
    // Pattern(x, y).
    ASSERT_EQ(0, DrawImageAt(64, 0, pattern, 0));
    ASSERT_EQ(0, SelectDrawTarget(destination));
    // Corners (8, 4) to (24, 20) give a 16x16 area in the sub-image's coordinates. So locked pixel
    // (x, y) should be Pattern(8 + x, 4 + y).
    const int32_t rect[4] = {8, 4, 24, 20};
    BASEIMAGE view;
    ASSERT_EQ(0, LockTargetPixels(rect, &view));
    int worst = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint32_t v = 0;
            // Rows are stepped by pitch at four bytes a pixel. memcpy reads each value without
            // assuming alignment.
            memcpy(&v, (const uint8_t *)view.pixels + (size_t)y * view.pitch + (size_t)x * 4, 4);
            worst = std::max(worst, LargestDifference({Rgb(v)}, {Rgb(PatternArgb(8 + x, 4 + y))}));
        }
    // Unlocked before the next draw or copy uses the target.
    UnlockTargetPixels();
    Report(std::string(GetParam().Name) + " pixels of a sub-image target", worst);
    EXPECT_EQ(0, worst);
    const int copy = DrawableImage(16, 16);
    ASSERT_NE(-1, copy);
    // The same rectangle is copied into a 16x16 drawable image, which must match the locked
    // pixels.
    EXPECT_EQ(0, CopyTargetToImage(8, 4, 24, 20, copy));
    difference =
        LargestDifference(ImagePixels(copy), Expected(16, 16, [](int x, int y) {
                              return Rgb(PatternArgb(8 + x, 4 + y));
                          }));
    Report(std::string(GetParam().Name) + " copy from a sub-image target", difference);
    EXPECT_EQ(0, difference);
}

// The 256x256 parent fits Max256. SOFTWARE is included, so the sub-image place is checked on both
// paths.
INSTANTIATE_TEST_SUITE_P(Devices, SubImageTargetWindow, ::testing::Values(DIRECT3D, MAX_256, SQUARE_ONLY, SOFTWARE),
                         DeviceName);

// FillImageColor fills an ordinary image on either path, over every tile,
// and a sub-image only at its place.
class FillImageColorWindow : public TestDeviceWindow {};

TEST_P(FillImageColorWindow, OrdinaryImagesAreFilledOverEveryTile)
{
    StartDevice();
    // Made without alpha, so FillImageColor changes it. On Max128, 320x240 spreads over several
    // tiles.
    const int image = PatternImage(320, 240, false);
    ASSERT_NE(-1, image);
    ASSERT_EQ(0, Shared(image)->Flags.Alpha);
    EXPECT_EQ(0, FillImageColor(image, 0, 0, 255, 255));
    int difference = LargestDifference(ImagePixels(image), Expected(320, 240, [](int, int) { return 0x0000FFu; }));
    Report(std::string(GetParam().Name) + " fill of an ordinary image", difference);
    EXPECT_EQ(0, difference);
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    ASSERT_EQ(0, ClearDrawTarget());
    ASSERT_EQ(0, DrawImageAt(0, 0, image, 0));
    difference = LargestDifference(ScreenPixels(320, 240), Expected(320, 240, [](int, int) { return 0x0000FFu; }));
    Report(std::string(GetParam().Name) + " fill of an ordinary image, drawn", difference);
    EXPECT_EQ(0, difference);
    // The sub-image covers (200, 100) to (300, 220), fully inside 320x240.
    const int sub = CreateSubImage(200, 100, 100, 120, image);
    ASSERT_NE(-1, sub);
    EXPECT_EQ(0, FillImageColor(sub, 255, 0, 0, 255));
    difference = LargestDifference(ImagePixels(image), Expected(320, 240, [](int x, int y) {
                                       return Inside(x, y, 200, 100, 100, 120) ? 0xFF0000u : 0x0000FFu;
                                   }));
    Report(std::string(GetParam().Name) + " fill of an ordinary sub-image", difference);
    EXPECT_EQ(0, difference);
    // An image with an alpha channel is left as it is on both paths.
    const int alpha = PatternImage(64, 64);
    ASSERT_NE(-1, alpha);
    ASSERT_EQ(1, Shared(alpha)->Flags.Alpha);
    // Returns 0 even though an image with alpha is left unchanged.
    EXPECT_EQ(0, FillImageColor(alpha, 0, 0, 255, 255));
    const std::vector<uint32_t> kept = Expected(64, 64, [](int x, int y) { return Rgb(PatternArgb(x, y)); });
    EXPECT_EQ(0, LargestDifference(ImagePixels(alpha), kept));
}

INSTANTIATE_TEST_SUITE_P(Devices, FillImageColorWindow, ::testing::Values(DIRECT3D, MAX_128, SQUARE_ONLY, SOFTWARE),
                         DeviceName);

} // namespace
