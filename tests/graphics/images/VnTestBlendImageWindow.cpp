// The blend image with real images: its texture and size on the Direct3D
// path, its memory image on the software path; the same assignment again
// does no work, and a device rebuild hands the new texture to the cache.
#include "VnImagesTestKit.h"

using namespace Vornel;
using namespace VnImagesTest;

namespace {

class BlendImageWindow : public ImagesWindowTest {
protected:
    // Vertices waiting in the batch: any flush shows as a count of 0.
    void QueueVertices()
    {
        ASSERT_EQ(0, FillRectangle(0, 0, 4, 4, ColorFromRgb(1, 2, 3)));
        ASSERT_GT(g_GraphicsDevice.Batch.Count, 0);
    }
};

TEST_F(BlendImageWindow, Direct3DTakesTheTextureAndItsSizeOnceForTheSameValues)
{
    Start(PATH_9EX);
    const int first = CreateBlankImage(100, 40, 0), second = CreateBlankImage(20, 20, 0);
    ASSERT_NE(-1, first);
    ASSERT_NE(-1, second);
    IDirect3DBaseTexture9 *texture = nullptr;
    int width = 0, height = 0;
    ASSERT_EQ(0, GetImageBlendTexture(first, &texture, &width, &height));
    DeviceStateCache &c = g_DeviceStateCache;
    const VertexBatch &b = g_GraphicsDevice.Batch;

    ASSERT_EQ(0, AssignBlendImage(first, 10, 100));
    EXPECT_EQ(first, g_DrawSettings.BlendImage);
    EXPECT_EQ(texture, c.BlendTexture);
    EXPECT_EQ(10, c.BorderParam);
    EXPECT_EQ(100, c.BorderRange);
    EXPECT_EQ((float)width, b.BlendTexWidth);
    EXPECT_EQ((float)height, b.BlendTexHeight);
    EXPECT_EQ(1.0f / (float)width, b.BlendTexInvWidth);

    // The same values again: no flush, nothing marked for sending.
    QueueVertices();
    const int queued = b.Count;
    c.BlendDirty = c.TextureDirty = 0;
    EXPECT_EQ(0, AssignBlendImage(first, 10, 100));
    EXPECT_EQ(queued, b.Count);
    EXPECT_EQ(0, c.BlendDirty);
    EXPECT_EQ(0, c.TextureDirty);

    // Another border or another image: flushed and marked.
    EXPECT_EQ(0, AssignBlendImage(first, 11, 100));
    EXPECT_EQ(0, b.Count);
    EXPECT_EQ(1, c.BlendDirty);
    c.BlendDirty = c.TextureDirty = 0;
    QueueVertices();
    EXPECT_EQ(0, AssignBlendImage(second, 11, 100));
    EXPECT_EQ(0, b.Count);
    EXPECT_EQ(1, c.BlendDirty);
    EXPECT_EQ(1, c.TextureDirty);
    EXPECT_NE(texture, c.BlendTexture);

    // A rebuild makes the texture anew; the cache takes the new one.
    ASSERT_EQ(0, OnDeviceLost());
    ASSERT_EQ(0, GetImageBlendTexture(second, &texture, &width, &height));
    EXPECT_EQ(texture, c.BlendTexture);
    EXPECT_EQ(second, g_DrawSettings.BlendImage);

    EXPECT_EQ(0, AssignBlendImage(-1, 11, 100));
    EXPECT_EQ(nullptr, c.BlendTexture);
}

TEST_F(BlendImageWindow, SoftwareTakesTheMemoryImage)
{
    Start(PATH_SOFTWARE);
    const int image = CreateBlankImage(30, 30, 0);
    ASSERT_NE(-1, image);
    ASSERT_EQ(0, AssignBlendImage(image, 0, 255));
    EXPECT_EQ(GetImageMemImage(image), g_SoftwareScreens.BlendImage);
    EXPECT_NE(nullptr, g_SoftwareScreens.BlendImage);
    g_SoftwareScreens.BlendImage = nullptr;
    EXPECT_EQ(0, AssignBlendImage(image, 0, 255));
    EXPECT_EQ(nullptr, g_SoftwareScreens.BlendImage) << "the same values again do nothing";
    EXPECT_EQ(0, AssignBlendImage(-1, 0, 255));
    EXPECT_EQ(nullptr, g_SoftwareScreens.BlendImage);
}

} // namespace
