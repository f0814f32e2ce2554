// Graphics start on a 16-bit desktop: the back buffer and the 16-bit
// drawable slot follow the R5G6B5 desktop.
#include "../VnGraphicsTestKit.h"

using namespace Vornel;
using VnTest::ExpectLinesInOrder;

namespace {

class GraphicsStartDepth16Window : public VnTest::GraphicsEngineTest {
protected:
    void SetUp() override
    {
        VN_REQUIRE_DESKTOP(0, 0, 16);
        VnTest::GraphicsEngineTest::SetUp();
    }
};

TEST_F(GraphicsStartDepth16Window, BackBufferAndDrawableSlotFollowTheR5G6B5Desktop)
{
    g_ScreenSettings.ColorBits = 32;
    ASSERT_EQ(0, StartEngine());
    ASSERT_EQ(1, g_ScreenSettings.Direct3DInUse);
    EXPECT_EQ(16, g_ScreenSettings.ColorBits); // a window takes the desktop's depth
    EXPECT_EQ(D3DFMT_R5G6B5, g_GraphicsDevice.BackBufferFormat);
    const uint32_t *slots = g_GraphicsDevice.Formats.Slots;
    EXPECT_EQ((uint32_t)D3DFMT_R5G6B5, slots[FORMAT_SLOT_DRAWABLE16]);
    EXPECT_EQ(slots[FORMAT_SLOT_DRAWABLE16], slots[FORMAT_SLOT_SCREEN_DRAWABLE]);
    EXPECT_EQ(slots[FORMAT_SLOT_ALPHATEST16], slots[FORMAT_SLOT_SCREEN_ALPHATEST]);
    EXPECT_EQ(0xFFFFu, ColorFromRgb(255, 255, 255));
    EXPECT_EQ(0xF800u, ColorFromRgb(255, 0, 0));
    ExpectLinesInOrder(StopAndReadLog(), {
                                             "画面のフォーマットは D3DFMT_R5G6B5 です",
                                             "描画用 16bit カラーフォーマットは D3DFMT_R5G6B5 です",
                                         });
}

TEST_F(GraphicsStartDepth16Window, WithoutR5G6B5TheDrawableSlotTriesTheOtherFormats)
{
    // R5G6B5 refused as a drawable texture: the back buffer's format comes
    // first, then X1R5G5B5 under its 5-5-5 name.
    g_DeviceTestHooks.VetoFormats[g_DeviceTestHooks.VetoCount++] = D3DFMT_R5G6B5;
    g_DeviceTestHooks.VetoOnlyDrawable = 1;
    ASSERT_EQ(0, StartEngine());
    ASSERT_EQ(1, g_ScreenSettings.Direct3DInUse);
    EXPECT_EQ((uint32_t)D3DFMT_X1R5G5B5, g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_DRAWABLE16]);
    EXPECT_EQ((uint32_t)D3DFMT_X8R8G8B8, g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_DRAWABLE32]);
    ExpectLinesInOrder(StopAndReadLog(), {"描画用 16bit カラーフォーマットは D3DFMT_R5G5B5 です"});
}

} // namespace
