// The extra displays of the test desktop (scripts/test.sh): suites named
// "Depth16Window" run on a 16-bit desktop, "ModesWindow" ones on a 640x480
// desktop where Wine can switch modes. Without them (ctest run by hand on
// one display) these checks are skipped.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

namespace {

struct Screen
{
    int width, height, bits;
};

Screen CurrentScreen()
{
    HDC dc = GetDC(nullptr);
    Screen screen = {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                     dc ? GetDeviceCaps(dc, BITSPIXEL) : 0};
    if (dc)
        ReleaseDC(nullptr, dc);
    return screen;
}

bool HasDisplay(const char *variable)
{
    const char *value = getenv(variable);
    return value != nullptr && value[0] != '\0';
}

} // namespace

TEST(HarnessDepth16Window, DesktopIs16BitsPerPixel)
{
    if (!HasDisplay("VORNEL_DISPLAY_DEPTH16"))
        GTEST_SKIP() << "no 16-bit test display";
    Screen screen = CurrentScreen();
    EXPECT_EQ(16, screen.bits);
    EXPECT_EQ(1280, screen.width);
    EXPECT_EQ(1024, screen.height);
}

TEST(HarnessModesWindow, DesktopIs640x480AndSwitchesDepthAndBack)
{
    if (!HasDisplay("VORNEL_DISPLAY_MODES"))
        GTEST_SKIP() << "no test display for mode switches";
    Screen screen = CurrentScreen();
    EXPECT_EQ(640, screen.width);
    EXPECT_EQ(480, screen.height);
    EXPECT_EQ(32, screen.bits);

    DEVMODEA mode = {};
    mode.dmSize = sizeof(mode);
    mode.dmPelsWidth = 640;
    mode.dmPelsHeight = 480;
    mode.dmBitsPerPel = 16;
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
    ASSERT_EQ(DISP_CHANGE_SUCCESSFUL, ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN));
    EXPECT_EQ(16, CurrentScreen().bits);
    ASSERT_EQ(DISP_CHANGE_SUCCESSFUL, ChangeDisplaySettingsA(nullptr, 0));
    EXPECT_EQ(32, CurrentScreen().bits);
}
