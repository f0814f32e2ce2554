// Subtraction on a device without reverse subtraction: the two inversion
// passes around a textured draw on the Direct3D path, the draw state they
// leave, and the draws that do not take them.
#include "../images/VnImagesTestKit.h"
#include "graphics/VnGraphicsInternal.h"

using namespace Vornel;
using namespace VnImagesTest;

namespace {

class InvertPassWindow : public ImagesWindowTest {
protected:
    void SetUp() override
    {
        ImagesWindowTest::SetUp();
        Start(PATH_9EX);
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
        savedBlendOp_ = g_GraphicsDevice.BlendOpSupported;
        g_GraphicsDevice.BlendOpSupported = 0;
        IDirect3DDevice9 *device = g_GraphicsDevice.Device;
        const D3DRECT box = {100, 50, 110, 60};
        ASSERT_TRUE(SUCCEEDED(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0)));
        ASSERT_TRUE(SUCCEEDED(device->Clear(1, &box, D3DCLEAR_TARGET, 0xFFC08040, 1.0f, 0)));
    }
    void TearDown() override
    {
        g_GraphicsDevice.BlendOpSupported = savedBlendOp_;
        ImagesWindowTest::TearDown();
    }
    // The back buffer at (x, y) as 0x00RRGGBB, after the batch reached it.
    static uint32_t Pixel(int x, int y)
    {
        FlushVertexBatch();
        const int32_t rect[4] = {x, y, x + 1, y + 1};
        BASEIMAGE view;
        EXPECT_EQ(0, LockTargetPixels(rect, &view));
        const uint32_t v = ReadBaseImageArgb(&view, 0, 0) & 0xFFFFFF;
        UnlockTargetPixels();
        return v;
    }
    static void ExpectState(int mode, int param, uint32_t bright)
    {
        EXPECT_EQ(mode, g_DrawSettings.BlendMode);
        EXPECT_EQ(param, g_DrawSettings.BlendParam);
        EXPECT_EQ(bright, g_DrawSettings.BrightColor);
    }
    int32_t savedBlendOp_ = 1;
};

TEST_F(InvertPassWindow, EachPassInvertsTheRectangleAndSetsItsMode)
{
    SetBlendModeParam(BLENDMODE_SUB, 100);
    SetBrightPacked(0x405060);
    const RECT rect = {95, 45, 105, 55};
    ASSERT_EQ(0, BeginInvertPass(&rect));
    ExpectState(BLENDMODE_ADD_ALT, 100, 0x405060);
    EXPECT_EQ(0xEFDFCFu, Pixel(96, 46));  // 0xFFFFFF - 0x102030
    EXPECT_EQ(0x3F7FBFu, Pixel(104, 54)); // 0xFFFFFF - 0xC08040
    EXPECT_EQ(0x102030u, Pixel(105, 46)); // outside
    ASSERT_EQ(0, EndInvertPass(&rect));
    ExpectState(BLENDMODE_SUB, 100, 0x405060);
    EXPECT_EQ(0x102030u, Pixel(96, 46));
    EXPECT_EQ(0xC08040u, Pixel(104, 54));
}

TEST_F(InvertPassWindow, TexturedSubtractiveDrawsLeaveTheStateAsFound)
{
    const int image = CreateBlankImage(10, 10, 0);
    struct Case {
        int mode;
        bool textured;
    } cases[] = {{BLENDMODE_SUB, true}, {BLENDMODE_SUB, false}, {BLENDMODE_ADD, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode * 10 + c.textured);
        SetBlendModeParam(c.mode, 77);
        SetBrightPacked(0x112233);
        if (c.textured) {
            EXPECT_EQ(0, DrawImageAt(100, 50, image, 0));
            EXPECT_EQ(0, DrawImageStretched(90, 40, 130, 70, image, 0));
            EXPECT_EQ(0, DrawImageFourCorners(90, 40, 130, 40, 130, 70, 90, 70, image, 0));
        } else {
            EXPECT_EQ(0, FillRectangle(0, 0, 5, 5, ColorFromRgb(0, 0, 0)));
        }
        ExpectState(c.mode, 77, 0x112233);
        // The target is where the draw left it after both passes.
        EXPECT_EQ(0xC08040u, Pixel(104, 54));
        EXPECT_EQ(0x102030u, Pixel(120, 65));
    }
    DeleteImage(image);
}

} // namespace
