// The software rotated-image adapter, which nothing in the engine calls:
// in the started engine it draws exactly what the rotated blit kernel draws
// with x and y truncated, the transparency and mirror flags passed on and
// the assigned blend image, on 32- and 16-bit screens.
#include <vector>

#include "VnSoftScreenTestKit.h"
#include "graphics/VnGraphicsInternal.h"

using namespace Vornel;
using namespace VnImagesTest;

namespace {

// The fixture makes a 13 by 9 image whose pixels are distinct except for column 4, which holds
// only the colour key. The image is freed in TearDown even when a test fails.
class SoftRotatedWindow : public SoftScreenTest {
protected:
    void SetUp() override
    {
        SoftScreenTest::SetUp();
        if (HasFatalFailure())
            return;
        image_ = CreateBlankImage(13, 9, 0);
        ASSERT_GE(image_, 0);
        const MEMIMG &view = Record(image_)->View;
        const int bytes = view.Body->Format->bytesPerPixel;
        // Distinct pixels, with a column of key pixels.
        for (int y = 0; y < view.Height; ++y)
            for (int x = 0; x < view.Width; ++x) {
                // OR-ing in 1 makes every value odd. A value that matches the key gets bit 1
                // flipped, so only column 4 is transparent. memcpy writes only the image's bytes
                // per pixel.
                uint32_t v = ((uint32_t)(x * 37 + y * 101 + 7) * 2654435761u >> 9) | 1;
                if (v == view.Body->ColorKey)
                    v ^= 2;
                if (x == 4)
                    v = view.Body->ColorKey;
                memcpy(view.Pixels + (ptrdiff_t)y * view.Body->Pitch + (ptrdiff_t)x * bytes, &v, bytes);
            }
    }
    void TearDown() override
    {
        // The blend image is taken away before the fixture's image and the base screen go.
        AssignBlendImage(-1, 0, 0);
        if (image_ >= 0)
            DeleteImage(image_);
        SoftScreenTest::TearDown();
    }
    // The screen after a wipe and one draw.
    template <class F> std::vector<uint8_t> After(F draw)
    {
        const MEMIMG &s = Screen();
        for (int y = 0; y < s.Height; ++y)
            memset(s.Pixels + (ptrdiff_t)y * s.Body->Pitch, 0x5C, (size_t)s.Width * s.Body->Format->bytesPerPixel);
        draw();
        std::vector<uint8_t> out;
        for (int y = 0; y < s.Height; ++y) {
            const uint8_t *row = s.Pixels + (ptrdiff_t)y * s.Body->Pitch;
            out.insert(out.end(), row, row + (size_t)s.Width * s.Body->Format->bytesPerPixel);
        }
        return out;
    }
    // The rotated blit kernel is called straight on the software screen. Its output is the
    // reference the adapter must reproduce byte for byte.
    std::vector<uint8_t> Kernel(int x, int y, float angle, float scale, int key, int mirror, const MEMIMG *blend)
    {
        return After([&] {
            RasterBlitImageRotated(&g_SoftwareScreens.Screen, &Record(image_)->View, x, y, angle, scale, key, mirror,
                                   blend);
        });
    }
    int image_ = -1;
};

struct AdapterCase {
    const char *name;
    float x, y;
    double scale, angle;
    int trans, mirror;
    // Expected integer position after truncation toward zero, for example -3.7 becomes -3, and
    // 80.99 becomes 80.
    int truncatedX, truncatedY;
};

TEST_P(SoftRotatedWindow, AdapterDrawsWhatTheKernelDraws)
{
    const AdapterCase cases[] = {
        {"plain", 40.9f, 30.2f, 1.0, 0.0, 0, 0, 40, 30},
        {"keyed, turned and scaled", 100.7f, 80.99f, 2.5, 0.123456789012345, 1, 0, 100, 80},
        {"negative position", -3.7f, 12.5f, 1.5, -0.8, 0, 0, -3, 12},
        {"mirrored", 60.5f, 60.5f, 1.75, 2.2, 1, 1, 60, 60},
    };
    // A wipe with no draw, used to prove each adapter draw changes something.
    const std::vector<uint8_t> blank = After([] {});
    for (int withBlend = 0; withBlend < 2; ++withBlend) {
        int blendImage = -1;
        if (withBlend) {
            blendImage = CreateBlankImage(13, 9, 0);
            ASSERT_GE(blendImage, 0);
            ASSERT_EQ(0, AssignBlendImage(blendImage, 128, 255)); // tone = byte
            ASSERT_NE(nullptr, g_SoftwareScreens.BlendImage);
            const MEMIMG *b = g_SoftwareScreens.BlendImage;
            // Each blend-image byte gets its own tone pattern, so dropping the blend image changes
            // the result.
            for (int y = 0; y < b->Height; ++y)
                for (int x = 0; x < b->Width; ++x)
                    b->Pixels[(ptrdiff_t)y * b->Body->Pitch + x] = (uint8_t)(x * 19 + y * 7);
        }
        const MEMIMG *blend = g_SoftwareScreens.BlendImage;
        for (const AdapterCase &c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << ", blend image " << withBlend);
            const std::vector<uint8_t> got = After([&] {
                EXPECT_EQ(0, SoftDrawImageRotated(c.x, c.y, c.scale, c.angle, Record(image_), c.trans, c.mirror));
            });
            EXPECT_TRUE(blank != got) << "the draw must show";
            // The kernel takes floats, so angle and scale get the same conversion the adapter must
            // apply.
            const float angle = (float)c.angle, scale = (float)c.scale;
            EXPECT_TRUE(Kernel(c.truncatedX, c.truncatedY, angle, scale, c.trans, c.mirror, blend) == got);
            // Each argument shows: a pixel over, the other flags, no blend image.
            EXPECT_TRUE(Kernel(c.truncatedX + 1, c.truncatedY, angle, scale, c.trans, c.mirror, blend) != got);
            EXPECT_TRUE(Kernel(c.truncatedX, c.truncatedY, angle, scale, !c.trans, c.mirror, blend) != got);
            EXPECT_TRUE(Kernel(c.truncatedX, c.truncatedY, angle, scale, c.trans, !c.mirror, blend) != got);
            if (withBlend) {
                // Only in the blend pass: drawing without the blend image must give a different
                // screen, which shows the adapter passes it on.
                EXPECT_TRUE(Kernel(c.truncatedX, c.truncatedY, angle, scale, c.trans, c.mirror, nullptr) != got);
            }
        }
        if (withBlend) {
            // The blend image is taken away before its image is deleted, so the second pass leaves
            // nothing assigned.
            AssignBlendImage(-1, 0, 0);
            DeleteImage(blendImage);
        }
    }
}

// The adapter is compared with the kernel on both 32-bit and 16-bit screens.
INSTANTIATE_TEST_SUITE_P(Depths, SoftRotatedWindow, ::testing::Values(32, 16));

} // namespace
