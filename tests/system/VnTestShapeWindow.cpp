// Window shapes cut from pictures and frames shown as a layered window: the
// pixel rules as tables, then the real window region and frame bitmap.
#include "VnTestWindowSupport.h"
#include "VnImageFixtures.h"
#include "graphics/VnGraphics.h"
#include "image/VnImage.h"

#include <set>
#include <tuple>
#include <vector>

using namespace Vornel;

namespace {

// One run per row: a row index with the left and exclusive right x of a covered span, so a set of
// these compares two regions however GDI happened to group their rectangles.
typedef std::tuple<int, int, int> RowRun; // row, left, right (exclusive)

// The region as one-row runs: GDI may join equal runs of adjacent rows into
// one rectangle, so each rectangle is split back into its rows.
std::set<RowRun> RegionRuns(HRGN region)
{
    std::set<RowRun> runs;
    // The first call with no buffer only reports the byte size needed; a size of 0 or a failed
    // second call gives an empty set.
    DWORD size = GetRegionData(region, 0, nullptr);
    if (size == 0)
        return runs;
    std::vector<char> data(size);
    RGNDATA *rgn = (RGNDATA *)data.data();
    if (GetRegionData(region, size, rgn) == 0)
        return runs;
    // The rectangles follow the header in Buffer, nCount of them; each is cut into one run per row
    // from top up to but not including bottom.
    const RECT *rects = (const RECT *)rgn->Buffer;
    for (DWORD i = 0; i < rgn->rdh.nCount; ++i)
        for (int y = rects[i].top; y < rects[i].bottom; ++y)
            runs.insert(RowRun(y, rects[i].left, rects[i].right));
    return runs;
}

std::set<RowRun> Built(int width, int height, const std::vector<uint8_t> &pixels, int pitch, int bytesPerPixel)
{
    // The region is read and then deleted here, so each case frees its own handle; the check for
    // non-null also covers the empty-result cases, where a region is still expected but holds no
    // rectangles.
    HRGN region = BuildRegionFromPixels(width, height, pixels.data(), pitch, bytesPerPixel);
    EXPECT_NE(nullptr, region);
    std::set<RowRun> runs = RegionRuns(region);
    DeleteObject(region);
    return runs;
}

TEST(ShapeRegion, RunsOfNonZeroPixelsAtEveryDepth)
{
    struct Case {
        const char *Name;
        int Width, Height, Pitch, BytesPerPixel;
        std::vector<uint8_t> Pixels;
        std::set<RowRun> Runs;
    };
    // Traced example, first case: width 4, pitch 4, row 0 is {0,1,1,0}, giving run (0,1,3); row 1
    // is {1,0,0,9}, giving (1,0,1) and (1,3,4), the last reaching the right edge. In the padding
    // case the width is 3 with pitch 4, so each row's fourth byte, 7, is never read.
    const Case cases[] = {
        {"8-bit, a run reaching the right edge", 4, 2, 4, 1, {0, 1, 1, 0, 1, 0, 0, 9}, {{0, 1, 3}, {1, 0, 1}, {1, 3, 4}}},
        {"8-bit, padding bytes ignored", 3, 2, 4, 1, {0, 0, 0, 7, 5, 0, 5, 7}, {{1, 0, 1}, {1, 2, 3}}},
        {"16-bit, a high byte alone counts", 3, 1, 6, 2, {0, 0, 0, 1, 0, 0}, {{0, 1, 2}}},
        {"24-bit, pure red and near-black stay", 4, 1, 12, 3, {0, 0, 255, 0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 0, 1}, {0, 2, 4}}},
        {"24-bit, blue only stays", 2, 1, 8, 3, {0, 0, 0, 9, 0, 0, 0, 0}, {{0, 1, 2}}},
        {"32-bit, alpha alone counts", 2, 1, 8, 4, {0, 0, 0, 0, 0, 0, 0, 1}, {{0, 1, 2}}},
        {"32-bit, a hole in the middle of every row", 3, 2, 12, 4,
         {1, 1, 1, 1, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 2, 2, 2, 2},
         {{0, 0, 1}, {0, 2, 3}, {1, 0, 1}, {1, 2, 3}}},
        {"all black", 3, 2, 4, 1, {0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {"no rows", 3, 0, 4, 1, {1, 1, 1, 1}, {}},
        {"0 bytes per pixel", 2, 1, 4, 0, {1, 1, 1, 1}, {}},
        {"5 bytes per pixel", 1, 1, 8, 5, {1, 1, 1, 1, 1, 0, 0, 0}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // The tail cases, with height 0 and with 0 or 5 bytes per pixel, all expect no runs even
        // though their bytes are non-zero.
        EXPECT_EQ(c.Runs, Built(c.Width, c.Height, c.Pixels, c.Pitch, c.BytesPerPixel));
    }
}

TEST(LayeredPixels, KeyedThirtyTwoBitRows)
{
    struct Case {
        uint32_t Key, Source, Result;
    };
    const Case cases[] = {
        {0x000000, 0x00000000, 0},          {0x000000, 0x00010000, 0xFF010000},
        {0x000000, 0xAB000000, 0},          // the unused byte does not count
        {0x000000, 0x00123456, 0xFF123456}, {0xFF00FF, 0x00FF00FF, 0},
        {0xFF00FF, 0x00000000, 0xFF000000}, {0xFF00FF, 0x00FF00FE, 0xFFFF00FE},
    };
    for (const Case &c : cases) {
        // The output starts as a non-zero pattern so a pixel the row function skipped would show
        // up as a mismatch.
        uint32_t out = 0x12345678;
        // One pixel per case: a source whose low 24 bits equal the key becomes 0, anything else
        // gets alpha 0xFF over its own colour, so 0x00FF00FE next to a 0xFF00FF key stays
        // 0xFFFF00FE.
        LayeredKeyXrgb32Row(&c.Source, &out, 1, c.Key);
        EXPECT_EQ(c.Result, out) << std::hex << c.Key << " " << c.Source;
    }
}

TEST(LayeredPixels, FiveSixFiveRowsOfEveryWidth)
{
    // Key magenta reduces to 0xF81F; the low bits of each widened channel stay 0.
    const uint16_t source[] = {0xF81F, 0xFFFF, 0x0000, 0x07E0, 0x001F, 0xF800, 0x0821};
    // Each channel is widened by shifting alone: 0x0821 has red 1, green 1, blue 1, which become
    // 0x08, 0x04 and 0x08; 0x07E0 has green 63, which becomes 0xFC.
    const uint32_t expected[] = {0, 0xFFF8FCF8, 0xFF000000, 0xFF00FC00, 0xFF0000F8, 0xFFF80000, 0xFF080408};
    for (int width = 0; width <= 7; ++width) {
        SCOPED_TRACE(width);
        uint32_t out[8];
        for (uint32_t &o : out)
            o = 0xDEADBEEF;
        // Widths 0 through 7 run over any fast path and its leftover pixels; out has eight slots,
        // so out[width] always exists to act as the untouched sentinel.
        LayeredKey565Row(source, out, width, 0xFF00FF);
        for (int i = 0; i < width; ++i)
            EXPECT_EQ(expected[i], out[i]) << i;
        EXPECT_EQ(0xDEADBEEF, out[width]); // nothing past the row
    }
}

TEST(LayeredPixels, AlphaRowsArePremultiplied)
{
    struct Case {
        uint32_t Source;
        int KeyHoles;
        uint32_t Result;
    };
    const Case cases[] = {
        {0x80C86432, 1, 0x80643219}, // alpha 128 over (200, 100, 50)
        {0x00FFFFFF, 0, 0},          {0xFF123456, 0, 0xFF123456}, {0x01FFFFFF, 0, 0x01000000},
        {0xFFFF00FF, 1, 0},          // the key is a hole on the direct path
        {0xFFFF00FF, 0, 0xFFFF00FF}, // after the converter the key became alpha 0 already
        {0x40FF00FF, 1, 0},
    };
    for (const Case &c : cases) {
        uint32_t out = 0x12345678;
        LayeredPremultiplyRow(&c.Source, &out, 1, 0xFF00FF, c.KeyHoles);
        EXPECT_EQ(c.Result, out) << std::hex << c.Source;
    }
}

HRGN WindowRegion()
{
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    // GetWindowRgn reports ERROR when the window has no region, which is returned as null;
    // otherwise the caller owns the region it gets back.
    if (GetWindowRgn(GetEngineWindow(), region) == ERROR) {
        DeleteObject(region);
        return nullptr;
    }
    return region;
}

std::set<RowRun> WindowRuns()
{
    HRGN region = WindowRegion();
    if (region == nullptr)
        return {{-1, -1, -1}};
    std::set<RowRun> runs = RegionRuns(region);
    DeleteObject(region);
    return runs;
}

// A white picture with a black column at x = 3, pure red at (7, 0).
VnFixtures::Picture ShapePicture()
{
    // 8 by 3 pixels: the black column at x = 3 is cut out of each row, and the red pixel shows
    // that a colour with only one channel set still counts as solid.
    VnFixtures::Picture picture;
    picture.width = 8;
    picture.height = 3;
    picture.pixels.assign(24, 0xFFFFFFFF);
    for (int y = 0; y < 3; ++y)
        picture.pixels[(size_t)y * 8 + 3] = 0xFF000000;
    picture.pixels[7] = 0xFFFF0000;
    return picture;
}

class ShapeWindow : public VnTest::EngineWindowTest {
protected:
    std::string Write(const char *name, const VnFixtures::Bytes &bytes)
    {
        // Writes the bytes into the fixture's folder and returns the full path for the loaders.
        std::string path = folder_.File(name);
        EXPECT_TRUE(VnFixtures::WriteFileBytes(path, bytes));
        return path;
    }
};

TEST_F(ShapeWindow, PicturesCutTheWindowAndShutDownRemovesTheShape)
{
    std::string colour = Write("shape24.bmp", VnFixtures::WriteBmpColour(ShapePicture(), 24, false, false));
    ASSERT_EQ(0, SetWindowShapeImage(colour.c_str()));
    std::set<RowRun> split;
    for (int y = 0; y < 3; ++y) {
        // Each row loses only x = 3, so runs 0..3 and 4..8 remain in all three rows.
        split.insert(RowRun(y, 0, 3));
        split.insert(RowRun(y, 4, 8));
    }
    EXPECT_EQ(split, WindowRuns());

    // 8-bit: palette index 0 is clear whatever its colour.
    VnFixtures::IndexedPicture indexed;
    // Row 0 is indices {0,1,2,0,0}, giving run 1..3; row 1 is {3,0,0,0,1}, giving 0..1 and 4..5.
    // Index 0 is white yet clear, while index 1 is black yet solid.
    indexed.width = 5;
    indexed.height = 2;
    indexed.indices = {0, 1, 2, 0, 0, 3, 0, 0, 0, 1};
    indexed.palette = {0xFFFFFF, 0x000000, 0x00FF00, 0x0000FF};
    std::string mapped = Write("shape8.bmp", VnFixtures::WriteBmpIndexed(indexed, 8, false, true));
    ASSERT_EQ(0, SetWindowShapeImage(mapped.c_str()));
    EXPECT_EQ((std::set<RowRun>{{0, 1, 3}, {1, 0, 1}, {1, 4, 5}}), WindowRuns());

    // A picture that cannot be loaded changes nothing.
    HRGN kept = g_System.WindowRegion;
    // A failed load must leave both the kept handle and the window's actual shape as they were.
    EXPECT_EQ(-1, SetWindowShapeImage(folder_.File("missing.bmp").c_str()));
    EXPECT_EQ(kept, g_System.WindowRegion);
    EXPECT_EQ((std::set<RowRun>{{0, 1, 3}, {1, 0, 1}, {1, 4, 5}}), WindowRuns());

    ShutdownEngine();
    // Shutting down releases the region and clears the field.
    EXPECT_EQ(nullptr, g_System.WindowRegion);
}

TEST_F(ShapeWindow, DroppingTheShapeMakesTheWindowWholeAgain)
{
    std::string black = Write("black.bmp", VnFixtures::WriteBmpColour(VnFixtures::Picture{2, 2, {0, 0, 0, 0}},
                                                                         24, false, false));
    ASSERT_EQ(0, SetWindowShapeImage(black.c_str()));
    // The region exists, so the set is empty rather than the no-region run.
    EXPECT_EQ(std::set<RowRun>{}, WindowRuns()); // an all-black picture leaves no window
    EXPECT_EQ(0, SetWindowShapeImage(nullptr));
    EXPECT_EQ(nullptr, g_System.WindowRegion);
    EXPECT_EQ(nullptr, WindowRegion());
}

// A shape set before start-up is handed to the window when it is made; one
// no window received is deleted when dropped.
class ShapeBeforeStartWindow : public ShapeWindow {
protected:
    void SetUp() override
    {
        // Settings are reset and the shape is set twice before StartEngine, so the first region
        // never reaches a window; GetObjectType returning 0 shows its handle was deleted.
        VnTest::ResetEngineSettings(CaptionForTest());
        std::string path = Write("early.bmp", VnFixtures::WriteBmpColour(ShapePicture(), 24, false, false));
        ASSERT_EQ(0, SetWindowShapeImage(path.c_str()));
        HRGN first = g_System.WindowRegion;
        ASSERT_EQ(0, SetWindowShapeImage(path.c_str()));
        EXPECT_EQ(0, GetObjectType(first)); // never given to a window: deleted
        ASSERT_EQ(0, StartEngine());
    }
};

TEST_F(ShapeBeforeStartWindow, WindowTakesTheKeptShape)
{
    // Three rows with two runs each, from the picture set before start-up.
    EXPECT_EQ(6u, WindowRuns().size());
}

BASEIMAGE MakeImage(int width, int height, const PixelFormatInfo *format, const std::vector<uint32_t> &pixels)
{
    // The model only carries the format for AllocBaseImageLike; each pixel then gets the low-order
    // bytesPerPixel bytes of its uint32 value, on this little-endian platform, and rows are
    // stepped by the image's own pitch. The caller must dispose of the image.
    BASEIMAGE model, image;
    memset(&model, 0, sizeof(model));
    memset(&image, 0, sizeof(image));
    model.format = *format;
    EXPECT_EQ(0, AllocBaseImageLike(width, height, &model, &image));
    int bytes = format->bytesPerPixel;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            memcpy((uint8_t *)image.pixels + (size_t)y * image.pitch + (size_t)x * bytes,
                   &pixels[(size_t)y * width + x], (size_t)bytes);
    return image;
}

class LayeredWindow : public VnTest::EngineWindowTest {
protected:
    void SetUp() override
    {
        // The layered flag is set before the base SetUp starts the engine, so the window is
        // created layered.
        SetLayeredWindowForTest(1);
        VnTest::EngineWindowTest::SetUp();
    }
    void TearDown() override
    {
        // Key colour, OS version and the bitmap failure flag go back to their defaults before
        // shut-down, which must release the frame bitmap.
        ChooseTransparentColor(0, 0, 0);
        SetOsVersionForTest(-1);
        FailLayeredBitmapForTest(0);
        VnTest::EngineWindowTest::TearDown();
        EXPECT_EQ(nullptr, g_System.LayeredBitmap);
        SetLayeredWindowForTest(0);
    }
    // The frame bitmap's pixel at (x, y) of the image (below the frame-top rows).
    uint32_t Frame(int x, int y)
    {
        // The frame bitmap is 32 bits per pixel, LayeredWidth pixels per row, with CaptionOffset
        // rows above the image, so image row y sits at bitmap row y + CaptionOffset.
        const uint32_t *bits = (const uint32_t *)g_System.LayeredBits;
        return bits[(size_t)(y + g_System.CaptionOffset) * g_System.LayeredWidth + x];
    }
    void ExpectFrameTop(uint32_t value)
    {
        const uint32_t *bits = (const uint32_t *)g_System.LayeredBits;
        for (int i = 0; i < g_System.CaptionOffset * g_System.LayeredWidth; ++i)
            ASSERT_EQ(value, bits[i]) << i;
    }
    void Show(const PixelFormatInfo &format, const std::vector<uint32_t> &pixels, int alpha, int width = 3)
    {
        // The height comes from the pixel count divided by the width; the image is freed right
        // after the update, so the checks that follow read pixels the frame bitmap holds itself.
        BASEIMAGE image = MakeImage(width, (int)pixels.size() / width, &format, pixels);
        UpdateLayeredWindowImage(&image, nullptr, alpha);
        DisposeBaseImage(&image);
    }
};

TEST_F(LayeredWindow, KeyedFramesOnTheCommonFormats)
{
    ASSERT_NE(nullptr, g_System.UpdateLayeredWindowFunc);
    EXPECT_NE(0, GetWindowLongPtrA(GetEngineWindow(), GWL_EXSTYLE) & WS_EX_LAYERED);
    ASSERT_GT(g_System.CaptionOffset, 0);
    PixelFormatInfo xrgb, rgb565, rgb24;
    SetupXrgb32Format(&xrgb);
    SetupFormatFromMasks(&rgb565, 16, 0xF800, 0x7E0, 0x1F, 0);
    SetupRgb24Format(&rgb24);

    // With the default black key, 0x000000 becomes 0, while 0x010000 differs in one bit and stays
    // opaque.
    Show(xrgb, {0x000000, 0x010000, 0xFFFFFF}, 0);
    ASSERT_NE(nullptr, g_System.LayeredBitmap);
    EXPECT_EQ(3, g_System.LayeredWidth);
    EXPECT_EQ(1, g_System.LayeredHeight);
    ExpectFrameTop(0);
    EXPECT_EQ(0u, Frame(0, 0));
    EXPECT_EQ(0xFF010000u, Frame(1, 0)); // near-black stays opaque
    EXPECT_EQ(0xFFFFFFFFu, Frame(2, 0));

    // The same size keeps the bitmap; the 5-6-5 loop keys its reduced colour.
    HBITMAP first = g_System.LayeredBitmap;
    // With the key now magenta, 0xF81F is its 5-6-5 form and turns clear, and black becomes
    // opaque.
    ChooseTransparentColor(255, 0, 255);
    Show(rgb565, {0xF81F, 0x07E0, 0x0000}, 0);
    EXPECT_EQ(first, g_System.LayeredBitmap);
    EXPECT_EQ(0u, Frame(0, 0));
    EXPECT_EQ(0xFF00FC00u, Frame(1, 0));
    EXPECT_EQ(0xFF000000u, Frame(2, 0));

    // Another size makes a new bitmap; other formats go through the converter.
    Show(rgb24, {0xFF00FF, 0x102030, 0x000000, 0x000001, 0xFF00FE, 0xFF00FF}, 0);
    // Going from 3x1 to 3x2 replaces the bitmap and deletes the old one; 24-bit pixels are keyed
    // the same way, so both 0xFF00FF pixels turn clear but 0xFF00FE does not.
    EXPECT_NE(first, g_System.LayeredBitmap);
    EXPECT_EQ(0, GetObjectType(first));
    EXPECT_EQ(2, g_System.LayeredHeight);
    ExpectFrameTop(0);
    const uint32_t expected[] = {0, 0xFF102030, 0xFF000000, 0xFF000001, 0xFFFF00FE, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(expected[i], Frame(i % 3, i / 3)) << i;
}

TEST_F(LayeredWindow, AlphaFramesArePremultiplied)
{
    PixelFormatInfo argb, rgb24;
    SetupArgb32Format(&argb);
    SetupRgb24Format(&rgb24);
    // Alpha mode on 32-bit ARGB: alpha 0 gives 0, black is the key so it is a hole even at alpha
    // 0xFF, and opaque colours pass unchanged.
    Show(argb, {0x80C86432, 0x00FFFFFF, 0xFF000000, 0xFF123456}, 1, 4);
    const uint32_t direct[] = {0x80643219, 0, 0, 0xFF123456}; // black is the key
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(direct[i], Frame(i, 0)) << i;

    // Without an alpha channel the key becomes alpha 0 and the rest opaque.
    Show(rgb24, {0x000000, 0x203040, 0x000001, 0xFFFFFF}, 1, 4);
    // The 24-bit image has no alpha, so after conversion only the key is clear and even near-black
    // 0x000001 is fully opaque.
    const uint32_t converted[] = {0, 0xFF203040, 0xFF000001, 0xFFFFFFFF};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(converted[i], Frame(i, 0)) << i;
}

TEST_F(LayeredWindow, OlderSystemsUseTheColourKey)
{
    // On XP the colour-key path is taken: the caption rows are filled with the key colour and
    // pixels keep their colour, so only the low 24 bits are compared.
    SetOsVersionForTest(OSVER_XP);
    ChooseTransparentColor(0, 255, 0);
    PixelFormatInfo xrgb;
    SetupXrgb32Format(&xrgb);
    Show(xrgb, {0x00FF00, 0x123456, 0x000000}, 0);
    ExpectFrameTop(0x00FF00);
    const uint32_t expected[] = {0x00FF00, 0x123456, 0x000000}; // the key stays a colour
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(expected[i], Frame(i, 0) & 0xFFFFFF) << i;
}

TEST_F(LayeredWindow, FailedBitmapDrawsNothingAndTheNextFrameTriesAgain)
{
    PixelFormatInfo xrgb;
    SetupXrgb32Format(&xrgb);
    FailLayeredBitmapForTest(1);
    Show(xrgb, {1, 2, 3}, 0);
    // A failed bitmap leaves no bitmap, no bits and a width of 0, so nothing is drawn.
    EXPECT_EQ(nullptr, g_System.LayeredBitmap);
    EXPECT_EQ(nullptr, g_System.LayeredBits);
    EXPECT_EQ(0, g_System.LayeredWidth);
    FailLayeredBitmapForTest(0);
    Show(xrgb, {1, 2, 3}, 0);
    ASSERT_NE(nullptr, g_System.LayeredBitmap);
    // The retry succeeds: pixel value 3 comes out opaque as 0xFF000003.
    EXPECT_EQ(0xFF000003u, Frame(2, 0));

    // A frame from a device context takes the colour-key path and no bitmap.
    HBITMAP kept = g_System.LayeredBitmap;
    HDC windowDC = GetDC(GetEngineWindow());
    HDC dc = CreateCompatibleDC(windowDC);
    HBITMAP screen = CreateCompatibleBitmap(windowDC, 640, 480);
    HGDIOBJ old = SelectObject(dc, screen);
    // With no image and only a device context, the update goes through the colour-key path and
    // leaves the existing bitmap in place.
    UpdateLayeredWindowImage(nullptr, dc, 0);
    SelectObject(dc, old);
    DeleteObject(screen);
    DeleteDC(dc);
    ReleaseDC(GetEngineWindow(), windowDC);
    EXPECT_EQ(kept, g_System.LayeredBitmap);
}

} // namespace
