/*
 * Tests of memory images: SetupMemImage derives the pixel format, pitch, palette block, colour key
 * and extra planes from the kind, palette and alpha flags, GetMemImagePixelFormat hands out one
 * shared descriptor per combination, and FreeMemImage clears the view. Views share a
 * reference-counted body through ShareMemImageRegion, with pixel pointers offset from the view
 * they came from, so the body outlives any single view. Further tests cover refusal to set up a
 * view twice, clean failure on oversized images, caller-owned pixel buffers, NewMemImage and
 * NewDepthMemImage, and the screen-depth hook that NewMemImage consults for the kind.
 */
#include <vector>

#include "VnSoftRenderTestUtil.h"

using namespace Vornel;
using VornelTest::ScopedMemImage;

namespace {

class MemImage : public VornelTest::SoftRenderTest {};

// Each case gives kind, palette and alpha flags, width and requested pitch (-1 to have it
// computed), then the expected bytes per pixel, pitch, Log2Pitch (-1 in some cases) and the alpha
// and palette flags.
TEST_F(MemImage, PitchRuleAndLayoutPerKind)
{
    struct Case {
        int kind, palette, alpha, width, pitchArg;
        int bytes, pitch, log2, alphaFlag, paletteFlag;
    } cases[] = {
        {0, 0, 0, 4, -1, 2, 16, -1, 0, 0},   // 8 bytes round up to 16
        {0, 0, 0, 6, -1, 2, 16, 4, 0, 0},    // 12 bytes: next power 16
        {1, 0, 0, 20, -1, 4, 80, -1, 0, 0},
        {1, 0, 0, 32, -1, 4, 128, 7, 0, 0},
        {0, 0, 1, 5, -1, 4, 32, 5, 1, 0},    // kind 0 with alpha: 4 bytes a pixel
        {1, 1, 1, 10, -1, 1, 16, 4, 0, 1},   // the palette wins over alpha
        {2, 1, 1, 17, -1, 1, 32, 5, 0, 0},   // single channel: no palette, no alpha
        {3, 0, 0, 8, -1, 2, 16, 4, 0, 0},
        {1, 0, 0, 10, 100, 4, 100, -1, 0, 0}, // given pitch kept as is
        {1, 0, 0, 16, 64, 4, 64, 6, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " width " << c.width << " pitch " << c.pitchArg);
        MEMIMG img = {};
        // Height 3 and colour key 7 are fixed; the ninth argument 0 asks for no extra planes.
        ASSERT_EQ(0, SetupMemImage(&img, c.width, 3, c.pitchArg, 7, c.kind, c.palette, c.alpha, 0, nullptr));
        EXPECT_EQ(1, IsMemImageValid(&img));
        EXPECT_EQ(MEMIMG_MAGIC, img.Magic);
        EXPECT_EQ(c.bytes, img.Body->Format->bytesPerPixel);
        EXPECT_EQ(c.pitch, img.Body->Pitch);
        EXPECT_EQ(c.log2, img.Body->Log2Pitch);
        EXPECT_EQ(c.alphaFlag, img.Body->AlphaFlag);
        EXPECT_EQ(c.paletteFlag, img.Body->PaletteFlag);
        // A new body starts with one reference, held by this view.
        EXPECT_EQ(1, img.Body->RefCount);
        EXPECT_EQ(7u, img.Body->ColorKey);
        EXPECT_EQ(img.Body->Pixels, img.Pixels);
        EXPECT_EQ(c.paletteFlag != 0, img.Body->PaletteBlock != nullptr);
        if (c.paletteFlag) {
            // The palette copy starts 1024 bytes after the palette block.
            EXPECT_EQ(img.Body->PaletteBlock + 1024, img.Body->PaletteCopy);
        }
        // Freeing the only view clears its magic and body pointer.
        FreeMemImage(&img);
        EXPECT_EQ(0u, img.Magic);
        EXPECT_EQ(nullptr, img.Body);
    }
}

TEST_F(MemImage, SharedFormatDescriptors)
{
    // Kinds outside 0 to 3 have no descriptor.
    EXPECT_EQ(nullptr, GetMemImagePixelFormat(4, 0, 0));
    EXPECT_EQ(nullptr, GetMemImagePixelFormat(-1, 0, 0));

    struct Case {
        int kind, alpha, palette, depth, bytes;
        uint32_t red, green, blue, alphaMask;
    } cases[] = {
        {0, 0, 0, 16, 2, 0xF800, 0x07E0, 0x001F, 0},
        {0, 1, 0, 32, 4, 0xF800, 0x07E0, 0x001F, 0x00FF0000},
        {0, 0, 1, 8, 1, 0xF800, 0x07E0, 0x001F, 0},
        {0, 1, 1, 8, 1, 0xF800, 0x07E0, 0x001F, 0x00FF0000},
        {1, 0, 0, 32, 4, 0xFF0000, 0xFF00, 0xFF, 0},
        {1, 1, 0, 32, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        {1, 0, 1, 8, 1, 0xFF0000, 0xFF00, 0xFF, 0},
        {1, 1, 1, 8, 1, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        {2, 0, 0, 8, 1, 0xFF, 0xFF, 0xFF, 0xFF},
        {3, 0, 0, 16, 2, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " alpha " << c.alpha << " palette " << c.palette);
        const PixelFormatInfo *f = GetMemImagePixelFormat(c.kind, c.alpha, c.palette);
        ASSERT_NE(nullptr, f);
        // A second call returns the same pointer, so descriptors are shared rather than made per
        // call.
        EXPECT_EQ(f, GetMemImagePixelFormat(c.kind, c.alpha, c.palette));
        EXPECT_EQ(c.depth, f->depth);
        EXPECT_EQ(c.bytes, f->bytesPerPixel);
        EXPECT_EQ(c.red, f->redMask);
        EXPECT_EQ(c.green, f->greenMask);
        EXPECT_EQ(c.blue, f->blueMask);
        EXPECT_EQ(c.alphaMask, f->alphaMask);
    }
    // The single-channel descriptor uses all 8 bits at shift 0 for colour and alpha alike.
    const PixelFormatInfo *grey = GetMemImagePixelFormat(2, 0, 0);
    EXPECT_EQ(8, grey->redBits);
    EXPECT_EQ(8, grey->alphaBits);
    EXPECT_EQ(0, grey->redShift);
    EXPECT_EQ(0u, grey->unusedMask);
    const PixelFormatInfo *rgb565 = GetMemImagePixelFormat(0, 0, 0);
    // Red shift 11 matches the 0xF800 red mask of the 5-6-5 layout.
    EXPECT_EQ(11, rgb565->redShift);
    EXPECT_EQ(6, rgb565->greenBits);
    // Kinds 2 and 3 share one descriptor whatever the flags ask for.
    EXPECT_EQ(GetMemImagePixelFormat(3, 0, 0), GetMemImagePixelFormat(3, 1, 1));
}

TEST_F(MemImage, SetupRefusesASetUpView)
{
    // An 8 by 8 kind 1 image, as the checks below confirm.
    ScopedMemImage a(8, 8, 1);
    MemImageBody *body = a.img.Body;
    // Setting up again over a valid view returns -1 and leaves the view and its body as they were.
    EXPECT_EQ(-1, SetupMemImage(&a.img, 16, 16, -1, 0, 0, 0, 0, 0, nullptr));
    EXPECT_EQ(body, a.img.Body);
    EXPECT_EQ(8, a.img.Width);
    EXPECT_EQ(1, body->Kind);
}

TEST_F(MemImage, FailedSetupLeavesNothingBehind)
{
    MEMIMG img = {};
    // Height times pitch exceeds what the allocator can give.
    EXPECT_EQ(-1, SetupMemImage(&img, 70000, 70000, -1, 0, 1, 0, 0, 0, nullptr));
    // With kind 1's 4 bytes a pixel a row needs at least 280000 bytes, so 70000 rows pass 19 GB;
    // the failed call leaves the view invalid and without a body.
    EXPECT_EQ(0, IsMemImageValid(&img));
    EXPECT_EQ(nullptr, img.Body);
    // A later, smaller set-up of the same view gets planes of its own size.
    ASSERT_EQ(0, SetupMemImage(&img, 4, 4, -1, 0, 1, 1, 0, 1, nullptr));
    EXPECT_EQ(4, img.Body->Width);
    EXPECT_NE(nullptr, img.Body->RunTable);
    FreeMemImage(&img);
}

// The ninth argument 1 asks for extra planes: the second plane appears only with alpha on kinds 0
// and 1, and the run table on every kind listed but 2.
TEST_F(MemImage, ExtraPlanesByKindAndAlpha)
{
    struct Case {
        int kind, alpha;
        bool secondPlane, runTable;
    } cases[] = {
        {1, 1, true, true},
        {0, 1, true, true},
        {1, 0, false, true},
        {3, 0, false, true},
        {2, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " alpha " << c.alpha);
        MEMIMG img = {};
        ASSERT_EQ(0, SetupMemImage(&img, 5, 3, -1, 0, c.kind, 0, c.alpha, 1, nullptr));
        EXPECT_EQ(c.secondPlane, img.Body->SecondPlane != nullptr);
        EXPECT_EQ(c.secondPlane, img.SecondPlane != nullptr);
        EXPECT_EQ(c.runTable, img.Body->RunTable != nullptr);
        FreeMemImage(&img);
    }
}

TEST_F(MemImage, SharedRegionsKeepTheBodyAlive)
{
    MEMIMG source = {}, whole = {}, part = {}, inner = {}, outside = {};
    ASSERT_EQ(0, SetupMemImage(&source, 10, 8, -1, 0, 1, 0, 1, 1, nullptr));
    const int pitch = source.Body->Pitch;

    ShareMemImageRegion(&outside, &source, 1, 0, 10, 8); // one pixel beyond the right edge
    // Each of these regions overruns the source, below it or left of it at x -1, so the view stays
    // unset.
    ShareMemImageRegion(&outside, &source, 0, 1, 10, 8);
    ShareMemImageRegion(&outside, &source, -1, 0, 2, 2);
    EXPECT_EQ(0u, outside.Magic);
    EXPECT_EQ(nullptr, outside.Body);

    // Each successful share adds one reference to the body.
    ShareMemImageRegion(&whole, &source, 0, 0, 10, 8);
    EXPECT_EQ(2, source.Body->RefCount);
    ShareMemImageRegion(&part, &source, 3, 2, 5, 4);
    // Kind 1 has 4 bytes a pixel, so (3,2) lies 3 * 4 bytes and 2 pitches in; the second plane
    // uses the same offsets.
    EXPECT_EQ(source.Pixels + 3 * 4 + 2 * pitch, part.Pixels);
    EXPECT_EQ(source.SecondPlane + 3 * 4 + 2 * pitch, part.SecondPlane);
    EXPECT_EQ(5, part.Width);
    // A view of a view is offset from the view, not from the body.
    ShareMemImageRegion(&inner, &part, 1, 1, 2, 2);
    // (1,1) of part is (4,3) of source; source, whole, part and inner now hold the body.
    EXPECT_EQ(source.Pixels + 4 * 4 + 3 * pitch, inner.Pixels);
    EXPECT_EQ(4, source.Body->RefCount);

    MemImageBody *body = source.Body;
    // Freeing the source view drops the count to 3 but keeps the body, so the other views still
    // reach their pixels.
    FreeMemImage(&source);
    EXPECT_EQ(0, IsMemImageValid(&source));
    EXPECT_EQ(1, IsMemImageValid(&whole));
    EXPECT_EQ(3, body->RefCount);
    VornelTest::WritePixel(whole, 9, 7, 0x12345678); // pixels still owned
    FreeMemImage(&inner);
    FreeMemImage(&part);
    FreeMemImage(&whole);
    FreeMemImage(&whole); // twice is harmless
    EXPECT_EQ(0u, whole.Magic);
}

TEST_F(MemImage, ExternalPixelsStayTheCallers)
{
    // The buffer holds 4 rows of the given 64-byte pitch, filled with 0xA5 so any write would
    // show.
    std::vector<uint8_t> buffer(64 * 4, 0xA5);
    MEMIMG img = {};
    ASSERT_EQ(0, SetupMemImage(&img, 8, 4, 64, 0, 0, 0, 0, 0, buffer.data()));
    EXPECT_EQ(buffer.data(), img.Pixels);
    // The body marks the pixels as external, and freeing the image leaves every byte of the buffer
    // as it was.
    EXPECT_EQ(1, img.Body->ExternalPixels);
    FreeMemImage(&img);
    for (uint8_t b : buffer)
        ASSERT_EQ(0xA5, b);
}

TEST_F(MemImage, NewImagesAreZeroedPlainViews)
{
    MEMIMG img;
    memset(&img, 0x5A, sizeof img); // garbage: NewMemImage zeroes the view itself
    ASSERT_EQ(0, NewMemImage(&img, 6, 5, -1));
    // The kind follows the screen depth: 0 on a 16-bit screen, 1 otherwise.
    EXPECT_EQ(GetScreenColorBits() == 16 ? 0 : 1, img.Body->Kind);
    EXPECT_EQ(0u, img.Body->ColorKey);
    EXPECT_EQ(nullptr, img.Body->RunTable);
    FreeMemImage(&img);

    memset(&img, 0x5A, sizeof img);
    ASSERT_EQ(0, NewDepthMemImage(&img, 6, 5));
    // Depth images are kind 3 with 2 bytes a pixel.
    EXPECT_EQ(3, img.Body->Kind);
    EXPECT_EQ(2, img.Body->Format->bytesPerPixel);
    FreeMemImage(&img);
}

// Kind -1 asks the layer above for the screen depth; with nothing there to
// ask, no image is made.
int SixteenBitScreen() { return 16; }
int ThirtyTwoBitScreen() { return 32; }

TEST_F(MemImage, ScreenKindFollowsTheDepthHook)
{
    // The installed hooks are saved here and restored at the end so later tests see them
    // unchanged.
    const SoftRenderHooks installed = g_SoftRenderHooks;
    const struct {
        int (*depth)();
        int result, kind;
    } cases[] = {
        {SixteenBitScreen, 0, MEMIMG_KIND_RGB565},
        {ThirtyTwoBitScreen, 0, MEMIMG_KIND_RGB32},
        {nullptr, -1, -1},
    };
    for (const auto &c : cases) {
        // Each case swaps in one depth function; with none, NewMemImage returns -1 and the view is
        // not valid.
        g_SoftRenderHooks.ScreenColorBits = c.depth;
        MEMIMG img;
        memset(&img, 0x5A, sizeof img);
        EXPECT_EQ(c.result, NewMemImage(&img, 6, 5, -1));
        EXPECT_EQ(c.result == 0 ? 1 : 0, IsMemImageValid(&img));
        if (c.result == 0)
            EXPECT_EQ(c.kind, img.Body->Kind);
        FreeMemImage(&img);
    }
    g_SoftRenderHooks = installed;
}

} // namespace
