// The depth-only drawing bracket: what it switches on and what it gives
// back, the 3D values included when they differ from the 2D ones.
#include "../images/VnImagesTestKit.h"

using namespace Vornel;
using namespace VnImagesTest;

namespace {

class DepthOnlyWindow : public ImagesWindowTest {};

TEST_F(DepthOnlyWindow, BeginSwitchesAndEndRestoresEveryValue)
{
    Start(PATH_SOFTWARE);
    DrawSettings &d = g_DrawSettings;
    for (int farFlag : {0, 1}) {
        SCOPED_TRACE(farFlag);
        SetBlendModeParam(BLENDMODE_ADD, 77);
        d.Z2D = 0.25f;
        d.DepthWrite2D = 0;
        d.DepthWrite3D = 1;
        d.DepthCompare2D = 4;
        d.DepthCompare3D = 6;
        EXPECT_EQ(0, BeginDepthOnlyDrawing(farFlag));
        EXPECT_EQ(farFlag ? 0.9f : 0.0f, d.Z2D);
        EXPECT_EQ(BLENDMODE_KEEP_TARGET, d.BlendMode);
        EXPECT_EQ(255, d.BlendParam);
        EXPECT_EQ(1, d.DepthWrite2D);
        EXPECT_EQ(1, d.DepthWrite3D);
        EXPECT_EQ(8, d.DepthCompare2D);
        EXPECT_EQ(8, d.DepthCompare3D);
        EXPECT_EQ(0, EndDepthOnlyDrawing());
        EXPECT_EQ(0.25f, d.Z2D);
        EXPECT_EQ(BLENDMODE_ADD, d.BlendMode);
        EXPECT_EQ(77, d.BlendParam);
        EXPECT_EQ(0, d.DepthWrite2D);
        EXPECT_EQ(1, d.DepthWrite3D);
        EXPECT_EQ(4, d.DepthCompare2D);
        EXPECT_EQ(6, d.DepthCompare3D);
    }
}

} // namespace
