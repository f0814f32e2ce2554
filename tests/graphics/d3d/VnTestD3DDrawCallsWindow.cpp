// The public draw calls on the Direct3D path: subtraction emulated through
// the inversion passes on a device without reverse subtraction, and thick
// segments, read back in pixels.
#include "VnD3DStateKit.h"

using namespace Vornel;

namespace {

class D3DDrawCallsWindow : public VnTest::D3DStateTest {
protected:
    void Start(bool blendOp)
    {
        g_ScreenSettings.ColorBits = 32;
        if (!blendOp)
            g_DeviceTestHooks.CapsClearPrimitiveMisc = D3DPMISCCAPS_BLENDOP;
        StartWithProxy();
        ASSERT_EQ(blendOp ? 1 : 0, g_GraphicsDevice.BlendOpSupported);
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
        ASSERT_EQ(0, SetFilterMode(0));
        ASSERT_EQ(0, SetBlendModeParam(BLENDMODE_NONE, 255));
    }
    // Every pixel of the top-left w x h: want inside the rectangle, background outside.
    void ExpectArea(int w, int h, const RECT &r, uint32_t inside, uint32_t outside)
    {
        FlushVertexBatch();
        const std::vector<uint32_t> pixels = ReadBack(w, h);
        ASSERT_EQ((size_t)(w * h), pixels.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
                ASSERT_EQ(in ? inside : outside, pixels[(size_t)(y * w + x)]) << x << "," << y;
            }
    }
};

TEST_F(D3DDrawCallsWindow, SubtractionWithoutBlendOperationGoesThroughTheInversionPasses)
{
    for (const bool blendOp : {false, true}) {
        SCOPED_TRACE(blendOp ? "reverse subtraction" : "inversion passes");
        Start(blendOp);
        const int image = MakeImage(16, 8, [](int, int) { return 0xFF203040u; });
        ASSERT_EQ(0, FillRectangle(0, 0, 40, 30, ColorFromRgb(0x80, 0xC0, 0xF0)));
        ASSERT_EQ(0, SetBlendModeParam(BLENDMODE_SUB, 255));
        ASSERT_EQ(0, DrawImageAt(4, 5, image, 0));
        ExpectArea(40, 30, RECT{4, 5, 20, 13}, 0x6090B0, 0x80C0F0);
        // The mode and its parameter come back after the passes.
        EXPECT_EQ(BLENDMODE_SUB, g_DrawSettings.BlendMode);
        EXPECT_EQ(255, g_DrawSettings.BlendParam);
        EXPECT_EQ(0xFFFFFFu, g_DrawSettings.BrightColor);
        // Only textured draws go through the passes; a fill subtracts only
        // where the device can.
        if (blendOp) {
            ASSERT_EQ(0, FillRectangle(22, 2, 30, 12, ColorFromRgb(0x10, 0x20, 0x30)));
            FlushVertexBatch();
            const std::vector<uint32_t> pixels = ReadBack(40, 30);
            ASSERT_EQ(1200u, pixels.size());
            EXPECT_EQ(0x70A0C0u, pixels[(size_t)(5 * 40 + 25)]);
            EXPECT_EQ(0x80C0F0u, pixels[(size_t)(15 * 40 + 25)]);
        }
        ASSERT_EQ(0, SetBlendModeParam(BLENDMODE_SUB, 128));
        ASSERT_EQ(0, SetBrightRgb(10, 20, 30));
        ASSERT_EQ(0, DrawImageAt(4, 5, image, 0));
        EXPECT_EQ(BLENDMODE_SUB, g_DrawSettings.BlendMode);
        EXPECT_EQ(128, g_DrawSettings.BlendParam);
        EXPECT_EQ(0x0A141Eu, g_DrawSettings.BrightColor);
        EXPECT_EQ(0x800A141Eu, g_GraphicsDevice.Batch.VertexColor);
        ASSERT_EQ(0, SetBrightRgb(255, 255, 255));
        ASSERT_EQ(0, SetBlendModeParam(BLENDMODE_NONE, 255));
        DeleteImage(image);
        RemoveProxy();
        ShutdownEngine();
        VnTest::ResetGraphicsRequest();
    }
}

TEST_F(D3DDrawCallsWindow, ThickSegmentsCoverTheirBand)
{
    Start(true);
    real_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    // Thickness 2 along y = 20: the band from y 19 to 21.
    ASSERT_EQ(0, DrawSegment(10, 20, 40, 20, ColorFromRgb(0x11, 0x22, 0x33), 2));
    ExpectArea(50, 30, RECT{10, 19, 40, 21}, 0x112233, 0);
    real_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ASSERT_EQ(0, DrawSegment(5, 2, 5, 12, ColorFromRgb(0x44, 0x55, 0x66), 4));
    ExpectArea(50, 30, RECT{3, 2, 7, 12}, 0x445566, 0);
}

} // namespace
