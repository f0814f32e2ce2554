// Drawable images as draw targets on the Direct3D path: the device draws
// into the level-0 surface of the image's texture, and the screen targets
// take the back buffer again.
#include "VnImagesTestKit.h"

using namespace Vornel;
using namespace VnImagesTest;

namespace {

class ImageTargetWindow : public ImagesWindowTest {};

TEST_F(ImageTargetWindow, DrawsLandInTheImagesTextureAndNotOnTheScreen)
{
    Start(PATH_9EX);
    ASSERT_EQ(0, SetNewImageDrawable(1));
    const int image = CreateBlankImage(64, 32, 0);
    ASSERT_NE(-1, image);
    ASSERT_TRUE(Shared(image)->Flags.Drawable);
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    ASSERT_EQ(0, ClearDrawTarget());

    ASSERT_EQ(0, SelectDrawTarget(image));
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
