/*
 * Tests the engine's global record g_System: the start-up reset, the choice of character set, the
 * window scale, the desktop metrics, the simple getters and the client rectangle with a toolbar.
 * Each test first builds a SavedSystem, which copies the whole record and assigns the copy back
 * when the test's scope ends, so a test may overwrite any field or wipe the record. The reset test
 * uses the KEPT_FIELDS table of byte ranges to tell the bytes that ResetSystemState must leave
 * alone from the bytes it must clear.
 */
#include "VnLogCapture.h"

#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <stddef.h>
#include <string.h>
#include <memory>
#include <vector>

using namespace Vornel;
using VornelTest::LogCaptureTest;

namespace {

// Byte range of one SystemState field, with its name for failure messages.
struct FieldRange {
    size_t Offset, Size;
    const char *Name;
};

// sizeof does not evaluate its operand, so the member access through a null pointer only yields
// the field's size; #field turns the field into its name.
#define KEPT(field) FieldRange{offsetof(SystemState, field), sizeof(((SystemState *)nullptr)->field), #field}

// The settings and state that must outlive the start-up reset.
const FieldRange KEPT_FIELDS[] = {
    KEPT(SystemInfoText), KEPT(PhysMemAvailable), KEPT(PhysMemTotal), KEPT(MainWindow), KEPT(DwmLibrary),
    KEPT(DwmEnableCompositionFunc), KEPT(WindowRegion), KEPT(WindowStyleIndex), KEPT(UserWindow),
    KEPT(WindowMode), KEPT(UserModeSwitch), KEPT(ModeSwitchCallback), KEPT(ModeSwitchCallbackValue),
    KEPT(CloseByProgramOnly), KEPT(NoQuitMessage), KEPT(KeepFpu), KEPT(ComStarted), KEPT(AllowDoubleStart),
    KEPT(PlainFilesOnly), KEPT(LogNoTimeStamp), KEPT(BackgroundColorSet), KEPT(BackgroundRed),
    KEPT(BackgroundGreen), KEPT(BackgroundBlue), KEPT(StartupInProgress), KEPT(StartupFolder), KEPT(WindowText),
    KEPT(ClassName), KEPT(LogOff), KEPT(LogDateName), KEPT(LogFileName), KEPT(RunWhileInactive),
    KEPT(IconResource), KEPT(AcceleratorTable), KEPT(SizableFrame), KEPT(WindowScaleX), KEPT(WindowScaleY),
    KEPT(UserResizable), KEPT(RequestedClientWidth), KEPT(RequestedClientHeight), KEPT(RequestedClientSet),
    KEPT(RequestedPosX), KEPT(RequestedPosY), KEPT(RequestedPosSet), KEPT(TransparentWindow),
    KEPT(ClipCursorSetting), KEPT(ResourceModule), KEPT(LayeredWindow), KEPT(DirectXVersion), KEPT(OsVersion),
    KEPT(MmxAvailable), KEPT(SseAvailable), KEPT(Sse2Available), KEPT(UseCpuCounter), KEPT(CpuCyclesPerSecond),
    KEPT(CpuSpeedMhz), KEPT(CpuName), KEPT(MessageHookCallback), KEPT(LogStartTime), KEPT(NoWindow),
    KEPT(NoGraphics), KEPT(NoSound), KEPT(NoInput), KEPT(CharSet), KEPT(CodePage), KEPT(Menu),
    KEPT(MenuEnabled), KEPT(MenuHidden), KEPT(FullScreenMenu), KEPT(MenuCommandCallback),
    KEPT(NamedMenuCommandCallback),
};

// The copy lives on the heap and is assigned back in the destructor, so the record is restored
// even when an ASSERT leaves the test early.
class SavedSystem {
public:
    SavedSystem() : saved_(new SystemState(g_System)) {}
    ~SavedSystem() { g_System = *saved_; }

private:
    std::unique_ptr<SystemState> saved_;
};

} // namespace

// Every kept byte is marked 1 in a map the size of the record, the whole record is filled with
// 0x5A, and after the reset each kept byte must still be 0x5A and every other byte 0; padding
// bytes count as not kept, so the reset has to clear the whole record rather than field by field.
TEST(SystemRecord, ResetKeepsExactlyTheKeptFields)
{
    SavedSystem saved;
    std::vector<char> kept(sizeof(SystemState), 0);
    for (const FieldRange &f : KEPT_FIELDS)
        memset(&kept[f.Offset], 1, f.Size);

    // Every byte marked, so a field dropped from either side shows up.
    memset(&g_System, 0x5A, sizeof(g_System));
    ResetSystemState();
    const unsigned char *bytes = (const unsigned char *)&g_System;
    for (const FieldRange &f : KEPT_FIELDS) {
        for (size_t i = 0; i < f.Size; ++i)
            ASSERT_EQ(0x5A, bytes[f.Offset + i]) << f.Name << " lost in the reset";
    }
    for (size_t i = 0; i < sizeof(SystemState); ++i) {
        if (!kept[i]) {
            // ASSERT stops at the first byte that survived and reports its offset.
            ASSERT_EQ(0, bytes[i]) << "byte " << i << " survived the reset";
        }
    }
}

// Settings made before start survive the reset (caption, log switch, window mode), while run-time
// state (quit flag, log indent, Initialised) goes back to 0.
TEST(SystemRecord, SettingsMadeBeforeStartSurviveTheReset)
{
    SavedSystem saved;
    memset(&g_System, 0, sizeof(g_System));
    strcpy(g_System.WindowText, "ドッジ");
    // Turning the log file off with 0 sets LogOff to 1, the inverted field the check below reads.
    SetLogFileEnabled(0);
    g_System.WindowMode = 1;
    g_System.QuitFlag = 1;
    g_System.LogIndent = 3;
    g_System.Initialised = 1;
    ResetSystemState();
    EXPECT_STREQ("ドッジ", g_System.WindowText);
    EXPECT_EQ(1, g_System.LogOff);
    EXPECT_EQ(1, g_System.WindowMode);
    EXPECT_EQ(0, g_System.QuitFlag);
    EXPECT_EQ(0, g_System.LogIndent);
    EXPECT_EQ(0, g_System.Initialised);
}

// With CharSet and CodePage both 0, the OEM code page picks both: 932, 949, 950 and 936 map to
// their own character set with the same code page, and any other page, such as 437 or 1252, gives
// CHARSET_SHIFTJIS with code page 0.
TEST(SystemRecord, CharacterSetComesFromTheOemCodePageWhenUnset)
{
    SavedSystem saved;
    struct Case {
        unsigned oem;
        int charSet, codePage;
    };
    const Case cases[] = {
        {932, CHARSET_SHIFTJIS, 932}, {949, CHARSET_HANGUL, 949}, {950, CHARSET_BIG5, 950},
        {936, CHARSET_GB, 936},       {437, CHARSET_SHIFTJIS, 0}, {1252, CHARSET_SHIFTJIS, 0},
    };
    for (const Case &c : cases) {
        g_System.CharSet = 0;
        g_System.CodePage = 0;
        ChooseCharSet(c.oem);
        EXPECT_EQ(c.charSet, g_System.CharSet) << c.oem;
        EXPECT_EQ(c.codePage, g_System.CodePage) << c.oem;
    }
    // A character set already chosen is left as it is, even when the OEM page would pick another.
    g_System.CharSet = CHARSET_BIG5;
    g_System.CodePage = 950;
    ChooseCharSet(932);
    EXPECT_EQ(CHARSET_BIG5, g_System.CharSet);
    EXPECT_EQ(950, g_System.CodePage);
}

TEST(SystemRecord, WindowScaleIsOneInFullScreenAndDefaultsToOne)
{
    SavedSystem saved;
    double x = 0, y = 0;
    g_System.WindowMode = 0;
    g_System.WindowScaleX = 2.0;
    g_System.WindowScaleY = 3.0;
    EXPECT_EQ(1.0, GetWindowScale(&x, &y));
    EXPECT_EQ(1.0, x);
    EXPECT_EQ(1.0, y);
    EXPECT_EQ(2.0, g_System.WindowScaleX);

    g_System.WindowMode = 1;
    EXPECT_EQ(2.0, GetWindowScale(&x, &y));
    EXPECT_EQ(3.0, y);

    // A scale of 0.0 or -1.0 is written back as 1.0 in the record itself, and a null pointer for X
    // is accepted.
    g_System.WindowScaleX = 0.0;
    g_System.WindowScaleY = -1.0;
    EXPECT_EQ(1.0, GetWindowScale(nullptr, &y));
    EXPECT_EQ(1.0, y);
    EXPECT_EQ(1.0, g_System.WindowScaleX);
    EXPECT_EQ(1.0, g_System.WindowScaleY);
}

// Before start the metrics are read live, with the depth as planes times bits per pixel and null
// outputs allowed; once Initialised is 1, the values noted in the record (1234, 567, 16) are
// returned instead of the live ones.
TEST(SystemRecordWindow, DesktopMetricsAreLiveBeforeStartAndNotedAfter)
{
    SavedSystem saved;
    g_System.Initialised = 0;
    int w = 0, h = 0, bits = 0;
    EXPECT_EQ(0, GetDesktopMetrics(&w, &h, &bits));
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), w);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), h);
    HDC dc = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL), bits);
    ReleaseDC(nullptr, dc);
    EXPECT_EQ(0, GetDesktopMetrics(nullptr, nullptr, nullptr));

    g_System.Initialised = 1;
    g_System.DesktopWidth = 1234;
    g_System.DesktopHeight = 567;
    g_System.DesktopColorBits = 16;
    EXPECT_EQ(0, GetDesktopMetrics(&w, nullptr, &bits));
    EXPECT_EQ(1234, w);
    EXPECT_EQ(16, bits);
}

// Each getter returns its field as set, the window handle as stored; after the whole record is
// zeroed, they return 0 and null.
TEST(SystemRecord, GettersReadTheirFields)
{
    SavedSystem saved;
    g_System.QuitFlag = 1;
    g_System.Active = 1;
    g_System.WindowMode = 1;
    g_System.MmxAvailable = 1;
    g_System.CloseRequested = 1;
    g_System.RunWhileInactive = 1;
    g_System.CursorVisibleSetting = 1;
    g_System.MainWindow = (HWND)(uintptr_t)0x1230;
    EXPECT_EQ(1, IsQuitFlagSet());
    EXPECT_EQ(1, IsAppActive());
    EXPECT_EQ(1, IsMainWindowActive());
    EXPECT_EQ(1, IsWindowedMode());
    EXPECT_EQ(1, IsMmxAvailable());
    EXPECT_EQ(1, IsCloseRequested());
    EXPECT_EQ(1, IsRunWhileInactive());
    EXPECT_EQ(1, GetCursorVisibleSetting());
    EXPECT_EQ((HWND)(uintptr_t)0x1230, GetEngineWindow());
    memset(&g_System, 0, sizeof(g_System));
    EXPECT_EQ(0, IsQuitFlagSet());
    EXPECT_EQ(0, IsAppActive());
    EXPECT_EQ(nullptr, GetEngineWindow());
}

// With the client rectangle noted as {100, 50, 740, 530}, a 28-pixel-high toolbar moves top and
// bottom down to 78 and 558 and leaves left and right unchanged.
TEST(SystemRecordWindow, ClientRectangleMovesDownByTheToolbar)
{
    SavedSystem saved;
    g_System.ClientRect = RECT{100, 50, 740, 530};
    RECT rect;
    EXPECT_EQ(0, GetClientScreenRect(&rect));
    EXPECT_EQ(50, rect.top);
    EXPECT_EQ(530, rect.bottom);

    HWND toolbar = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 300, 28, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, toolbar);
    SetToolbarWindowForTest(toolbar);
    EXPECT_EQ(0, GetClientScreenRect(&rect));
    // The toolbar is unset before it is destroyed, so the record never holds a destroyed handle.
    SetToolbarWindowForTest(nullptr);
    DestroyWindow(toolbar);
    EXPECT_EQ(100, rect.left);
    EXPECT_EQ(740, rect.right);
    EXPECT_EQ(50 + 28, rect.top);
    EXPECT_EQ(530 + 28, rect.bottom);
}
