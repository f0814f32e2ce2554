// Draw targets: the target values, image targets and their refusal, the
// draw area across switches and its clamping, the target-pixels lock and
// the copy of the target into images, on the software path and (where the
// device takes part) the Direct3D path.
#include "../images/VnImagesTestKit.h"

using namespace Vornel;
using namespace VnImagesTest;

namespace {

class DrawTargetWindow : public ImagesWindowTest {
protected:
    // Both helpers read the engine's stored globals rather than call results; ExpectArea compares
    // the integer area fully but only the left and bottom of its float copy.
    static RECT Area() { return g_DrawSettings.DrawArea; }
    static void ExpectArea(int x1, int y1, int x2, int y2)
    {
        const RECT a = Area();
        EXPECT_EQ(x1, a.left);
        EXPECT_EQ(y1, a.top);
        EXPECT_EQ(x2, a.right);
        EXPECT_EQ(y2, a.bottom);
        EXPECT_EQ((float)x1, g_DrawSettings.DrawAreaF[0]);
        EXPECT_EQ((float)y2, g_DrawSettings.DrawAreaF[3]);
    }
    // Writes the pattern into a 32-bit memory image through its raw pixels.
    static void FillPattern(const MEMIMG &m, uint32_t salt)
    {
        // Rows are stepped by Pitch, not Width * 4, so any row padding is skipped; each pixel
        // takes 4 bytes, which is why the screen's depth is asserted before use.
        for (int y = 0; y < m.Height; ++y)
            for (int x = 0; x < m.Width; ++x) {
                // A non-zero salt makes an image's contents differ from the screen's pattern, so a
                // read from the wrong surface shows up.
                const uint32_t v = PatternArgb(x, y) ^ salt;
                memcpy(m.Pixels + (ptrdiff_t)y * m.Body->Pitch + (ptrdiff_t)x * 4, &v, 4);
            }
    }
};

TEST_F(DrawTargetWindow, TargetValuesSizesAndImageTargetsOnTheSoftwarePath)
{
    Start(PATH_SOFTWARE);
    EXPECT_EQ(DRAWTARGET_FRONT_BUFFER, GetDrawTarget()); // the start-up's last choice
    const int image = CreateBlankImage(40, 30, 0);
    ASSERT_GT(image, 0);
    int w = -1, h = -1;
    EXPECT_EQ(0, GetTargetSize(image, &w, &h));
    EXPECT_EQ(40, w);
    EXPECT_EQ(30, h);
    // A null width pointer is accepted; only the height is written.
    EXPECT_EQ(0, GetTargetSize(DRAWTARGET_BACK_BUFFER, nullptr, &h));
    EXPECT_EQ(480, h);

    struct Case {
        int target;
        int result;
    } cases[] = {{-1, -1}, {-6, -1}, {0, -1}, {image + 1, -1}, {-3, 0}, {-5, 0}, {-2, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        w = h = 77;
        EXPECT_EQ(c.target >= -5 && c.target <= -2 && c.target != -3 && c.target != -5 ? 0 : -1,
                  GetTargetSize(c.target, &w, &h));
        const int before = GetDrawTarget();
        EXPECT_EQ(c.result, SelectDrawTarget(c.target));
        EXPECT_EQ(c.result == 0 ? c.target : before, GetDrawTarget());
        // On the software path every accepted negative target still draws into the one screen
        // image.
        EXPECT_EQ(&g_SoftwareScreens.Screen, g_SoftwareScreens.DrawTarget);
        // -3 and -5 have no size of their own: the screen's stays.
        EXPECT_EQ(640, g_DrawSettings.TargetWidth);
    }

    // Selecting an image points the software target at the record's View, takes the image's size
    // and resets the draw area to the whole image.
    ASSERT_EQ(0, SelectDrawTarget(image));
    EXPECT_EQ(image, GetDrawTarget());
    EXPECT_EQ(&Record(image)->View, g_SoftwareScreens.DrawTarget);
    EXPECT_EQ(40, g_DrawSettings.TargetWidth);
    EXPECT_EQ(30, g_DrawSettings.TargetHeight);
    ExpectArea(0, 0, 40, 30);
    // Corners are sorted and clamped to the 40x30 target: x -5..100 becomes 0..40, and y 50..10 is
    // sorted to 10..50 and clamped to 10..30.
    EXPECT_EQ(0, SetClipArea(-5, 50, 100, 10));
    ExpectArea(0, 10, 40, 30);

    // The screen's size differs from the image's, so the area is reset to the full 640x480.
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    EXPECT_EQ(&g_SoftwareScreens.Screen, g_SoftwareScreens.DrawTarget);
    ExpectArea(0, 0, 640, 480);
    // A deleted image is no target any more, and the draw area keeps its
    // last good value when the current target's handle went stale.
    ASSERT_EQ(0, SelectDrawTarget(image));
    EXPECT_EQ(0, DeleteImage(image));
    EXPECT_EQ(-1, SetClipArea(1, 1, 2, 2));
    ExpectArea(0, 0, 40, 30);
    // Draws into the deleted target touch nothing.
    const int sprite = CreateBlankImage(8, 8, 0);
    // With a stale target these calls still answer 0.
    EXPECT_EQ(0, DrawImageAt(0, 0, sprite, 0));
    EXPECT_EQ(0, FillRectangle(0, 0, 10, 10, 0));
    EXPECT_EQ(0, ClearDrawTarget());
    DeleteImage(sprite);
    // The deleted handle cannot be selected again; the back buffer is reselected so it stays
    // current afterwards.
    EXPECT_EQ(-1, SelectDrawTarget(image));
    EXPECT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
}

TEST_F(DrawTargetWindow, NonDrawableImageRefusedAndScreenValuesOnTheDirect3DPath)
{
    Start(PATH_9EX);
    // -3 and -5 draw into the back buffer like -2 and keep the screen's size.
    ASSERT_TRUE(SUCCEEDED(g_GraphicsDevice.Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0)));
    for (int target : {-3, -5, -2}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(0, SelectDrawTarget(target));
        EXPECT_EQ(640, g_DrawSettings.TargetWidth);
        // x is 70 for -3, 110 for -5 and 50 for -2. The strips are 4 pixels wide and 16 or more
        // apart, so x - 1 never falls inside an earlier strip even though all three land in the
        // same back buffer.
        const int x = 10 - target * 20;
        ASSERT_EQ(0, FillRectangle(x, 5, x + 4, 9, ColorFromRgb(0, 255, 0)));
        BASEIMAGE view;
        // A 2x1 lock: view pixel 0 is x - 1, outside the strip, and pixel 1 is x, its first filled
        // column.
        const int32_t spot[4] = {x - 1, 5, x + 1, 6};
        ASSERT_EQ(0, LockTargetPixels(spot, &view));
        EXPECT_EQ(0u, ReadBaseImageArgb(&view, 0, 0) & 0xFFFFFF);
        EXPECT_EQ(0x00FF00u, ReadBaseImageArgb(&view, 1, 0) & 0xFFFFFF);
        UnlockTargetPixels();
    }
    // The drawable flag applies to images created while it is set; it is cleared again so later
    // images are plain.
    const int plain = CreateBlankImage(16, 16, 0);
    SetNewImageDrawable(1);
    const int drawable = CreateBlankImage(16, 16, 0);
    SetNewImageDrawable(0);
    ASSERT_GT(plain, 0);
    ASSERT_GT(drawable, 0);
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    // On this path a plain image is refused, and the target and its width stay the back buffer's.
    EXPECT_EQ(-1, SelectDrawTarget(plain));
    EXPECT_EQ(DRAWTARGET_BACK_BUFFER, GetDrawTarget());
    EXPECT_EQ(640, g_DrawSettings.TargetWidth);
    EXPECT_EQ(0, SelectDrawTarget(drawable));
    EXPECT_EQ(drawable, GetDrawTarget());
    EXPECT_EQ(16, g_DrawSettings.TargetWidth);
    EXPECT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
}

TEST_F(DrawTargetWindow, DrawAreaIsKeptOnSameSizeSwitchesAndClampedSortedAndFlagged)
{
    Start(PATH_SOFTWARE);
    ASSERT_EQ(0, SetClipArea(10, 20, 300, 200));
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    ExpectArea(10, 20, 300, 200);
    const int same = CreateBlankImage(640, 480, 0);
    ASSERT_EQ(0, SelectDrawTarget(same));
    ExpectArea(10, 20, 300, 200);
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));

    struct Case {
        int in[4];
        int out[4];
        int empty;
    } cases[] = {
        {{700, 500, -10, 20}, {0, 20, 640, 480}, 0},
        {{10, 10, 10, 200}, {10, 10, 10, 200}, 1},
        {{5, 7, 6, 7}, {5, 7, 6, 7}, 1},
        {{-50, -50, -1, -1}, {0, 0, 0, 0}, 1},
        {{639, 479, 640, 480}, {639, 479, 640, 480}, 0},
    };
    // Cases: the first sorts to -10..700, 20..500 and clamps to 0..640, 20..480. The second (zero
    // width) and third (zero height) are kept as given but flagged empty. The fourth lies wholly
    // outside, collapses to 0,0,0,0 and is flagged. The last is a single corner pixel, which is
    // not empty.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in[0]);
        // An empty area is still accepted with 0.
        EXPECT_EQ(0, SetClipArea(c.in[0], c.in[1], c.in[2], c.in[3]));
        ExpectArea(c.out[0], c.out[1], c.out[2], c.out[3]);
        EXPECT_EQ(c.empty, g_DrawSettings.EmptyDrawArea);
        // The saved request is also unsorted: the first case stores 700, 500, -10, 20 as given.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.in[i], g_System.SavedClipArea[i]); // the request, before clamping
    }
    DeleteImage(same);
}

TEST_F(DrawTargetWindow, LockBoundsSecondLockAndThePixelsOfEachTarget)
{
    Start(PATH_SOFTWARE);
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    const MEMIMG &screen = g_SoftwareScreens.Screen;
    // FillPattern writes 4-byte pixels, so the depth must be checked first.
    ASSERT_EQ(4, screen.Body->Format->bytesPerPixel);
    FillPattern(screen, 0);
    BASEIMAGE view;
    struct Case {
        int32_t rect[4];
        int result;
    } cases[] = {
        {{0, 0, 641, 480}, -1}, {{0, 0, 640, 481}, -1}, {{-1, 0, 10, 10}, -1}, {{5, 0, 5, 10}, -1},
        {{6, 0, 5, 10}, -1},    {{0, 3, 10, 3}, -1},    {{0, 0, 640, 480}, 0},  {{630, 470, 640, 480}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rect[2]);
        EXPECT_EQ(c.result, LockTargetPixels(c.rect, &view));
        if (c.result == 0) {
            EXPECT_EQ(c.rect[2] - c.rect[0], view.width);
            EXPECT_EQ(c.rect[3] - c.rect[1], view.height);
            EXPECT_EQ(0, view.mipCount);
            EXPECT_EQ(32, view.format.depth);
            // The four corners of the view are checked: view (x, y) is target pixel (rect[0] + x,
            // rect[1] + y).
            for (int y : {0, view.height - 1})
                for (int x : {0, view.width - 1})
                    EXPECT_EQ(PatternArgb(c.rect[0] + x, c.rect[1] + y) & 0xFFFFFF,
                              ReadBaseImageArgb(&view, x, y) & 0xFFFFFF);
            const int32_t again[4] = {0, 0, 1, 1};
            // A second lock while one is held is refused; the unlock after it answers 0.
            EXPECT_EQ(-1, LockTargetPixels(again, &view));
            EXPECT_EQ(0, UnlockTargetPixels());
        }
    }
    EXPECT_EQ(0, UnlockTargetPixels()); // not locked: nothing to do

    const int image = CreateBlankImage(20, 10, 0);
    // The image's pattern is salted so that the lock reads the image, not the screen.
    FillPattern(Record(image)->View, 0x00ABCDEF);
    ASSERT_EQ(0, SelectDrawTarget(image));
    // Lock bounds follow the selected target's size: right 21 exceeds the 20-pixel width.
    const int32_t outside[4] = {0, 0, 21, 10};
    EXPECT_EQ(-1, LockTargetPixels(outside, &view));
    const int32_t inner[4] = {3, 2, 20, 10};
    ASSERT_EQ(0, LockTargetPixels(inner, &view));
    // View (16, 7) is image (3 + 16, 2 + 7) = (19, 9), the image's last pixel.
    EXPECT_EQ((PatternArgb(19, 9) ^ 0xABCDEF) & 0xFFFFFF, ReadBaseImageArgb(&view, 16, 7) & 0xFFFFFF);
    UnlockTargetPixels();
    SelectDrawTarget(DRAWTARGET_BACK_BUFFER);
    DeleteImage(image);
}

TEST_F(DrawTargetWindow, CopyTargetToImageOnTheSoftwarePath)
{
    Start(PATH_SOFTWARE);
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    FillPattern(g_SoftwareScreens.Screen, 0);
    const int image = CreateBlankImage(30, 20, 0);
    // The rectangle must match the destination's 30x20 size; 31 wide is refused.
    EXPECT_EQ(-1, CopyTargetToImage(0, 0, 31, 20, image));
    // image + 1 is not a live image, so the copy is refused.
    EXPECT_EQ(-1, CopyTargetToImage(0, 0, 30, 20, image + 1));
    // This rectangle is the right size but runs past the 640-pixel screen.
    EXPECT_EQ(-1, CopyTargetToImage(620, 0, 650, 20, image));
    ASSERT_EQ(0, CopyTargetToImage(100, 50, 130, 70, image));
    const MEMIMG &view = Record(image)->View;
    // Only the four corners (0 and 29, 0 and 19) are compared, at the source offset 100, 50.
    for (int y = 0; y < 20; y += 19)
        for (int x = 0; x < 30; x += 29)
            EXPECT_EQ(PatternArgb(100 + x, 50 + y) & 0xFFFFFF, MemImageArgb(view, x, y) & 0xFFFFFF);
    DeleteImage(image);
}

// The Direct3D path: a drawable destination by device copy, a plain one
// through the locked target; both read back through the image target.
TEST_F(DrawTargetWindow, CopyTargetToImageAndLockOnTheDirect3DPath)
{
    Start(PATH_9EX);
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    IDirect3DDevice9 *device = g_GraphicsDevice.Device;
    const D3DRECT box = {100, 50, 110, 60};
    ASSERT_TRUE(SUCCEEDED(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0)));
    // The box covers 100..110 by 50..60; a D3DRECT's right and bottom edges are exclusive.
    ASSERT_TRUE(SUCCEEDED(device->Clear(1, &box, D3DCLEAR_TARGET, 0xFFC08040, 1.0f, 0)));

    BASEIMAGE view;
    // View (0,0) is screen (95,45), the background; (5,5) is (100,50), the box's first pixel;
    // (14,14) is (109,59), its last; (15,15) is (110,60), just past it.
    const int32_t rect[4] = {95, 45, 115, 65};
    ASSERT_EQ(0, LockTargetPixels(rect, &view));
    EXPECT_EQ(0x102030u, ReadBaseImageArgb(&view, 0, 0) & 0xFFFFFF);
    EXPECT_EQ(0xC08040u, ReadBaseImageArgb(&view, 5, 5) & 0xFFFFFF);
    EXPECT_EQ(0xC08040u, ReadBaseImageArgb(&view, 14, 14) & 0xFFFFFF);
    EXPECT_EQ(0x102030u, ReadBaseImageArgb(&view, 15, 15) & 0xFFFFFF);
    UnlockTargetPixels();

    SetNewImageDrawable(1);
    const int drawable = CreateBlankImage(20, 20, 0);
    SetNewImageDrawable(0);
    const int plain = CreateBlankImage(20, 20, 0);
    // 19 wide into a 20x20 image is refused.
    EXPECT_EQ(-1, CopyTargetToImage(95, 45, 114, 65, plain));
    for (int image : {drawable, plain}) {
        SCOPED_TRACE(image == plain ? "plain" : "drawable");
        // Both kinds of destination accept the copy and are read back from their first tile at the
        // same offsets as the lock.
        ASSERT_EQ(0, CopyTargetToImage(95, 45, 115, 65, image));
        TexelReader texels;
        ASSERT_TRUE(texels.Read(Tiles(image)[0]));
        EXPECT_EQ(0x102030u, texels.Argb(0, 0) & 0xFFFFFF);
        EXPECT_EQ(0xC08040u, texels.Argb(5, 5) & 0xFFFFFF);
        EXPECT_EQ(0x102030u, texels.Argb(19, 19) & 0xFFFFFF);
    }
    // While the target is locked a plain destination cannot take its pixels:
    // refused, and nothing is converted into it.
    ASSERT_TRUE(SUCCEEDED(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF445566, 1.0f, 0)));
    const int32_t held[4] = {0, 0, 8, 8};
    ASSERT_EQ(0, LockTargetPixels(held, &view));
    EXPECT_EQ(-1, CopyTargetToImage(95, 45, 115, 65, plain));
    UnlockTargetPixels();
    {
        TexelReader texels;
        ASSERT_TRUE(texels.Read(Tiles(plain)[0]));
        EXPECT_EQ(0x102030u, texels.Argb(0, 0) & 0xFFFFFF);
        EXPECT_EQ(0xC08040u, texels.Argb(5, 5) & 0xFFFFFF);
    }
    // The drawable image as the target reads back the same way.
    ASSERT_EQ(0, SelectDrawTarget(drawable));
    const int32_t whole[4] = {0, 0, 20, 20};
    ASSERT_EQ(0, LockTargetPixels(whole, &view));
    EXPECT_EQ(0xC08040u, ReadBaseImageArgb(&view, 14, 14) & 0xFFFFFF);
    UnlockTargetPixels();
    SelectDrawTarget(DRAWTARGET_BACK_BUFFER);
    DeleteImage(drawable);
    DeleteImage(plain);
}

} // namespace
