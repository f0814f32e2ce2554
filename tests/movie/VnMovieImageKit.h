// Shared pieces of the movie image tests: the engine started on a path and
// depth, and the drawn image read back from the draw target.
#pragma once

#include "VnMovieHandleKit.h"
#include "../graphics/images/VnImagesTestKit.h"

namespace VnMovieTest {

class MovieImagesWindowTest : public VnImagesTest::ImagesWindowTest {
protected:
    void StartWith(Path path, int bits)
    {
        Vornel::AllowDirect3D(path == PATH_SOFTWARE ? 0 : 1);
        Vornel::g_ScreenSettings.ColorBits = bits;
        ASSERT_EQ(0, Vornel::StartEngine());
        if (path != PATH_SOFTWARE && !Vornel::g_ScreenSettings.Direct3DInUse)
            GTEST_SKIP() << "no Direct3D";
        ASSERT_EQ(0, Vornel::SelectDrawTarget(Vornel::DRAWTARGET_BACK_BUFFER));
    }
    // Draws the image at the origin and reads width x height of the target
    // back (0x00RRGGBB, rows top first).
    static std::vector<uint32_t> DrawAndReadBack(int image, int width, int height)
    {
        EXPECT_EQ(0, Vornel::DrawImageAt(0, 0, image, 0));
        std::vector<uint32_t> out;
        const int32_t rect[4] = {0, 0, width, height};
        Vornel::BASEIMAGE view;
        EXPECT_EQ(0, Vornel::LockTargetPixels(rect, &view));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                out.push_back(Vornel::ReadBaseImageArgb(&view, x, y) & 0xFFFFFF);
        Vornel::UnlockTargetPixels();
        return out;
    }
};

} // namespace VnMovieTest
