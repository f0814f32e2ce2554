// The engine started on the software path with its screen at the test
// parameter's depth (32 or 16 bits) as the draw target.
#pragma once

#include "../images/VnImagesTestKit.h"

namespace VnImagesTest {

class SoftScreenTest : public ImagesWindowTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        ImagesWindowTest::SetUp();
        AllowDirect3D(0);
        g_ScreenSettings.ColorBits = GetParam();
        ASSERT_EQ(0, StartEngine());
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
        ASSERT_EQ(GetParam() / 8, Screen().Body->Format->bytesPerPixel);
    }
    static const MEMIMG &Screen() { return g_SoftwareScreens.Screen; }
};

} // namespace VnImagesTest
