// Shared pieces of the graphics tests that start the engine: a clean screen
// request and hook set before each test, and the checks every shut-down
// must pass (no tracked block, every device object released, d3d9.dll gone).
#pragma once

#include "VnTestWindowSupport.h"
#include "graphics/VnGraphicsInternal.h"

#include <string>
#include <vector>

namespace VnTest {

inline void ResetGraphicsRequest()
{
    using namespace Vornel;
    ResetDeviceTestHooks();
    ScreenSettings &s = g_ScreenSettings;
    s.ScreenWidth = s.ScreenHeight = s.ColorBits = s.RefreshRate = 0;
    s.Direct3DForbidden = 0;
    g_GraphicsDevice.DoubledScreen = 0;
    g_DrawSettings.LowResDoubling = 0;
    g_DrawSettings.VBlankWaitOff = 0;
    g_System.BackgroundRed = g_System.BackgroundGreen = g_System.BackgroundBlue = 0;
}

inline void ExpectEverythingReleased()
{
    using namespace Vornel;
    EXPECT_EQ(0, GetTrackedBlockCount());
    EXPECT_EQ(0u, g_DeviceTestHooks.LastDeviceRelease);
    EXPECT_EQ(0u, g_DeviceTestHooks.LastDirect3DRelease);
    EXPECT_EQ(0u, g_DeviceTestHooks.LastDirectDrawRelease);
    EXPECT_EQ(nullptr, g_GraphicsDevice.Device);
    EXPECT_EQ(nullptr, g_GraphicsDevice.Direct3D);
    EXPECT_EQ(nullptr, g_GraphicsDevice.DirectDraw);
    EXPECT_EQ(nullptr, g_GraphicsDevice.D3d9Module);
    EXPECT_EQ(nullptr, GetModuleHandleA("d3d9.dll"));
    EXPECT_EQ(nullptr, g_DisplayModes.Entries);
    EXPECT_EQ(0, g_DisplayModes.Count);
}

// An engine started by the test itself (the request is set first), shut
// down and checked afterwards.
class GraphicsEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetEngineSettings("VnTestGraphics");
        ResetGraphicsRequest();
    }
    void TearDown() override
    {
        Vornel::ShutdownEngine();
        if (!IsSkipped())
            ExpectEverythingReleased();
        ResetGraphicsRequest();
        Vornel::ChangeWindowMode(1);
    }
    std::vector<std::string> Lines() const { return ReadLogLines(folder_.File("Log.txt")); }
    // Stops the engine and reads its whole log.
    std::vector<std::string> StopAndReadLog()
    {
        Vornel::ShutdownEngine();
        return Lines();
    }

    Watchdog watchdog_{kHungTestMs};
    ScopedWorkFolder folder_;
};

// The index of the first line starting with the text, or -1.
inline int FindLineStarting(const std::vector<std::string> &lines, const std::string &text, int from = 0)
{
    for (size_t i = (size_t)from; i < lines.size(); ++i)
        if (lines[i].compare(0, text.size(), text) == 0)
            return (int)i;
    return -1;
}

} // namespace VnTest
