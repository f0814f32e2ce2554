// Draw calls on the software path, pixel for pixel on 32- and 16-bit
// screens: images plain, keyed, mirrored, stretched, in part and as a
// region; fills, frames and thin segments; the clear and the image fill;
// the refusal of a too-small blend image.
#include "VnSoftScreenTestKit.h"

using namespace Vornel;
using namespace VnImagesTest;

namespace {

class SoftDrawWindow : public SoftScreenTest {
protected:
    void SetUp() override
    {
        SoftScreenTest::SetUp();
        // If the base setup failed, the screen is not touched.
        if (HasFatalFailure())
            return;
        bpp_ = Screen().Body->Format->bytesPerPixel;
        // 0x1234 fits both depths and is ExpectScreen's default wiped value.
        Wipe(0x1234);
    }
    // A distinct pixel value per position, never the key.
    int64_t Value(int x, int y) const
    {
        // Example: (0, 0) gives v = 0x171560, so Value is 0x171561 at 32 bits and 0x1561 at 16.
        // The int64 result leaves -1 free as ExpectScreen's wiped marker.
        const uint32_t v = (uint32_t)(x * 131 + y * 977 + 5) * 2654435761u >> 8;
        return bpp_ == 2 ? (v & 0xFFFF) | 1 : (v & 0xFFFFFF) | 1;
    }
    static uint32_t Pixel(const MEMIMG &m, int x, int y)
    {
        uint32_t v = 0;
        memcpy(&v, m.Pixels + (ptrdiff_t)y * m.Body->Pitch + (ptrdiff_t)x * m.Body->Format->bytesPerPixel,
               m.Body->Format->bytesPerPixel);
        // 2-byte pixels fill the low bytes of the zeroed v; 4-byte ones drop the top byte, so
        // comparisons use 24 bits.
        return m.Body->Format->bytesPerPixel == 4 ? v & 0xFFFFFF : v;
    }
    static void Put(const MEMIMG &m, int x, int y, uint32_t v)
    {
        // Only the low bytesPerPixel bytes of v are written.
        memcpy(m.Pixels + (ptrdiff_t)y * m.Body->Pitch + (ptrdiff_t)x * m.Body->Format->bytesPerPixel, &v,
               m.Body->Format->bytesPerPixel);
    }
    void Wipe(uint32_t v) const
    {
        for (int y = 0; y < Screen().Height; ++y)
            for (int x = 0; x < Screen().Width; ++x)
                Put(Screen(), x, y, v);
    }
    int MakeImage(int w, int h)
    {
        const int image = CreateBlankImage(w, h, 0);
        const MEMIMG &view = Record(image)->View;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                Put(view, x, y, (uint32_t)Value(x, y));
        return image;
    }
    // Every screen pixel equals expected(x, y), or the wiped value where it
    // gives -1.
    template <class F> void ExpectScreen(F expected, uint32_t wiped = 0x1234)
    {
        // At most five mismatches are reported per call.
        int errors = 0;
        for (int y = 0; y < Screen().Height && errors < 5; ++y)
            for (int x = 0; x < Screen().Width && errors < 5; ++x) {
                const int64_t e = expected(x, y);
                const uint32_t want = e < 0 ? wiped : (uint32_t)e;
                if (Pixel(Screen(), x, y) != want) {
                    ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << Pixel(Screen(), x, y)
                                  << " instead of " << want;
                    ++errors;
                }
            }
    }
    static bool Inside(int x, int y, int x1, int y1, int x2, int y2) { return x >= x1 && x < x2 && y >= y1 && y < y2; }
    int bpp_ = 0;
};

TEST_P(SoftDrawWindow, ImagesPlainKeyedMirroredAndStretched)
{
    const int image = MakeImage(24, 16);
    const MEMIMG &view = Record(image)->View;
    // The 24x16 image covers 30..54 by 40..56.
    ASSERT_EQ(0, DrawImageAt(30, 40, image, 0));
    ExpectScreen([&](int x, int y) -> int64_t {
        return Inside(x, y, 30, 40, 54, 56) ? Value(x - 30, y - 40) : -1;
    });

    // Keyed: key-coloured pixels leave the target alone.
    Wipe(0x1234);
    const uint32_t key = view.Body->ColorKey;
    // The key is put in every third column of row 5.
    for (int x = 0; x < 24; x += 3)
        Put(view, x, 5, key);
    // At x = -4 the first four columns are clipped, and screen x shows image column x + 4; keyed
    // columns are those where (x + 4) % 3 == 0.
    ASSERT_EQ(0, DrawImageAt(-4, 0, image, 1));
    ExpectScreen([&](int x, int y) -> int64_t {
        if (!Inside(x, y, -4, 0, 20, 16) || (y == 5 && (x + 4) % 3 == 0))
            return -1;
        return Value(x + 4, y);
    });
    ASSERT_EQ(0, DrawImageAt(0, 100, image, 0)); // opaque: the key is drawn
    // Pixel returns 24 or 16 bits, so the key is masked to the depth.
    EXPECT_EQ(key & (bpp_ == 4 ? 0xFFFFFFu : 0xFFFFu), Pixel(Screen(), 0, 105));

    Wipe(0x1234);
    // Row 5 is restored so that later draws compare against Value alone.
    for (int x = 0; x < 24; x += 3)
        Put(view, x, 5, (uint32_t)Value(x, 5));
    ASSERT_EQ(0, DrawImageMirrored(100, 10, image, 0));
    ExpectScreen([&](int x, int y) -> int64_t {
        // Columns run right to left: screen 100 shows image column 23.
        return Inside(x, y, 100, 10, 124, 26) ? Value(23 - (x - 100), y - 10) : -1;
    });

    Wipe(0x1234);
    ASSERT_EQ(0, DrawImageStretched(200, 300, 248, 332, image, 0));
    ExpectScreen([&](int x, int y) -> int64_t {
        // 24x16 stretched to 48x32 doubles each pixel: screen (x, y) shows source ((x - 200) / 2,
        // (y - 300) / 2).
        return Inside(x, y, 200, 300, 248, 332) ? Value((x - 200) / 2, (y - 300) / 2) : -1;
    });
    Wipe(0x1234);
    ASSERT_EQ(0, DrawImageStretchedF(10.9f, 20.2f, 58.7f, 52.0f, image, 0)); // truncated to 10, 20, 58, 52
    ExpectScreen([&](int x, int y) -> int64_t {
        return Inside(x, y, 10, 20, 58, 52) ? Value((x - 10) / 2, (y - 20) / 2) : -1;
    });

    // The draw area clips; an empty one draws nothing and answers 0.
    Wipe(0x1234);
    // Only the 5x5 part inside the area is drawn, still offset from the image's origin at 30, 40.
    SetClipArea(35, 45, 40, 50);
    ASSERT_EQ(0, DrawImageAt(30, 40, image, 0));
    ExpectScreen([&](int x, int y) -> int64_t {
        return Inside(x, y, 35, 45, 40, 50) ? Value(x - 30, y - 40) : -1;
    });
    // Zero width makes the area empty.
    SetClipArea(35, 45, 35, 50);
    Wipe(0x1234);
    EXPECT_EQ(0, DrawImageAt(30, 40, image, 0));
    EXPECT_EQ(0, DrawImageAt(30, 40, image + 1, 0)); // nothing to do comes first
    ExpectScreen([](int, int) -> int64_t { return -1; });
    SetClipArea(0, 0, 640, 480);
    // With a non-empty area, the invalid handle is refused.
    EXPECT_EQ(-1, DrawImageAt(30, 40, image + 1, 0));
    EXPECT_EQ(-1, DrawImageStretched(0, 0, 5, 5, image + 1, 0));
    DeleteImage(image);
}

TEST_P(SoftDrawWindow, PartAndRegionRestoreTheDrawArea)
{
    const int image = MakeImage(32, 20);
    SetClipArea(0, 0, 600, 400);
    struct Case {
        int mirror;
        int handleDelta;
        int result;
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, -1}, {1, 1, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mirror * 10 + c.handleDelta);
        Wipe(0x1234);
        // A 10x6 block at source (8, 4) lands at (50, 60), covering 50..60 by 60..66.
        EXPECT_EQ(c.result, DrawImagePart(50, 60, 8, 4, 10, 6, image + c.handleDelta, 0, c.mirror));
        const RECT a = g_DrawSettings.DrawArea;
        EXPECT_EQ(600, a.right);
        EXPECT_EQ(400, a.bottom);
        EXPECT_EQ(400.0f, g_DrawSettings.DrawAreaF[3]);
        ExpectScreen([&](int x, int y) -> int64_t {
            if (c.result != 0 || !Inside(x, y, 50, 60, 60, 66))
                return -1;
            // Mirrored: source column 8 + 10 - 1 lands on column 50.
            const int sx = c.mirror ? 17 - (x - 50) : 8 + (x - 50);
            return Value(sx, 4 + (y - 60));
        });
    }
    const int live = g_ScreenSettings.Images.LiveCount;
    Wipe(0x1234);
    // The 10x6 region is stretched to 20x12, doubling each source pixel.
    EXPECT_EQ(0, DrawImageRegion(100.0f, 100.0f, 120.0f, 112.0f, 8, 4, 10, 6, image, 0));
    EXPECT_EQ(live, g_ScreenSettings.Images.LiveCount); // the sub-image is gone
    ExpectScreen([&](int x, int y) -> int64_t {
        return Inside(x, y, 100, 100, 120, 112) ? Value(8 + (x - 100) / 2, 4 + (y - 100) / 2) : -1;
    });
    EXPECT_EQ(0, DrawImageRegion(0.0f, 0.0f, 10.0f, 10.0f, 0, 0, 4, 4, image + 1, 0));
    DeleteImage(image);
}

TEST_P(SoftDrawWindow, FillsFramesSegmentsClearAndImageFill)
{
    const ColorValue c = ColorFromRgb(255, 0, 255);
    // At 32 bits the colour is compared in 24 bits; at 16 bits it is compared as is.
    const int64_t cv = bpp_ == 4 ? c & 0xFFFFFF : c;
    EXPECT_EQ(0, FillRectangle(20, 15, 10, 10, c)); // corners given in any order
    ExpectScreen([&](int x, int y) -> int64_t { return Inside(x, y, 10, 10, 20, 15) ? cv : -1; });

    Wipe(0x1234);
    EXPECT_EQ(0, DrawRectangle(10, 10, 20, 15, c, 0));
    ExpectScreen([&](int x, int y) -> int64_t {
        // The outline's far edges are 19 and 14, one inside the given right and bottom.
        const bool edge = (Inside(x, y, 10, 10, 20, 15)) && (x == 10 || x == 19 || y == 10 || y == 14);
        return edge ? cv : -1;
    });

    Wipe(0x1234);
    EXPECT_EQ(0, DrawSegment(100, 50, 140, 50, c, 1));
    // Only the interior 101..138 is asserted; the rows above and below stay wiped, so the segment
    // is one pixel thick.
    for (int x = 101; x < 139; ++x)
        EXPECT_EQ(cv, Pixel(Screen(), x, 50)) << x;
    for (int x = 95; x < 145; ++x) {
        EXPECT_EQ(0x1234u, Pixel(Screen(), x, 49));
        EXPECT_EQ(0x1234u, Pixel(Screen(), x, 51));
    }
    EXPECT_EQ(0, DrawSegment(5, 5, 5, 5, c, 3)); // a thick segment with equal ends draws nothing
    EXPECT_EQ(0x1234u, Pixel(Screen(), 5, 5));

    // The clear ignores the draw area and uses black.
    SetClipArea(100, 100, 110, 110);
    EXPECT_EQ(0, ClearDrawTarget());
    ExpectScreen([](int, int) -> int64_t { return 0; });
    Wipe(0x1234);
    const RECT part = {630, 470, 700, 500};
    // The rectangle is clipped to the screen: 630..640 by 470..480.
    EXPECT_EQ(0, ClearDrawTargetRect(&part));
    ExpectScreen([](int x, int y) -> int64_t { return Inside(x, y, 630, 470, 640, 480) ? 0 : -1; });
    SetClipArea(0, 0, 640, 480);

    const int image = MakeImage(8, 6);
    // 300 and -5 clamp to 255 and 0, giving the same magenta as c, so the pixels match cv.
    EXPECT_EQ(0, FillImageColor(image, 300, -5, 255, 0)); // clamped
    EXPECT_EQ(-1, FillImageColor(image + 1, 0, 0, 0, 0));
    const MEMIMG &view = Record(image)->View;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(cv, Pixel(view, x, y));

    // An image as the target: draws land in it, the screen stays.
    Wipe(0x1234);
    ASSERT_EQ(0, SelectDrawTarget(image));
    // The fill covers (2,2) and (3,2) only; (4,2) keeps magenta.
    EXPECT_EQ(0, FillRectangle(2, 2, 4, 3, ColorFromRgb(0, 0, 0)));
    EXPECT_EQ(0u, Pixel(view, 3, 2));
    EXPECT_EQ(cv, Pixel(view, 4, 2));
    EXPECT_EQ(0x1234u, Pixel(Screen(), 3, 2));
    SelectDrawTarget(DRAWTARGET_BACK_BUFFER);
    DeleteImage(image);
}

TEST_P(SoftDrawWindow, TooSmallOrInvalidBlendImageRefusesImageDraws)
{
    const int image = MakeImage(16, 16);
    const int narrow = CreateBlankImage(15, 16, 0);
    const int big = CreateBlankImage(16, 16, 0);
    // The blend image is checked against the source image's size: 15 wide is too narrow and big +
    // 0x10000 is no image, so every draw is refused and the screen stays wiped. The 16x16 one
    // passes, even for the 32x32 stretch.
    for (int blend : {narrow, big + 0x10000, big}) {
        SCOPED_TRACE(blend);
        g_DrawSettings.BlendImage = blend;
        Wipe(0x1234);
        const int expected = blend == big ? 0 : -1;
        EXPECT_EQ(expected, DrawImageAt(0, 0, image, 0));
        EXPECT_EQ(expected, DrawImageStretched(0, 0, 32, 32, image, 0));
        EXPECT_EQ(expected, DrawImageMirrored(0, 0, image, 0));
        if (expected < 0)
            ExpectScreen([](int, int) -> int64_t { return -1; });
    }
    // BlendImage is set back to -1 before the images are deleted.
    g_DrawSettings.BlendImage = -1;
    DeleteImage(image);
    DeleteImage(narrow);
    DeleteImage(big);
}

// Every test runs once on a 32-bit screen and once on a 16-bit one.
INSTANTIATE_TEST_SUITE_P(Depths, SoftDrawWindow, ::testing::Values(32, 16));

} // namespace
