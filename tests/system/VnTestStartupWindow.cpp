// Start-up and shut-down of the engine with its real window under Wine.
#include "VnChildProcess.h"
#include "VnTestWindowSupport.h"

#include <stdlib.h>

using namespace Vornel;
using VnTest::ExpectLinesInOrder;
using VnTest::FindLine;
using VnTest::ReadLogLines;

namespace {

// The parent test sets this variable to the caption it started with, and the child test reads it;
// without the variable the child test skips itself.
const char *const DOUBLE_START_ENV = "VN_TEST_DOUBLE_START_CAPTION";

// The buffer starts zeroed, so a failed call yields an empty string; captions longer than 255
// characters come back cut short.
std::string WindowText(HWND window)
{
    char text[256] = {0};
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

// Same as WindowText, for the window class name, with the same limit of 255 characters.
std::string ClassOf(HWND window)
{
    char name[256] = {0};
    GetClassNameA(window, name, sizeof(name));
    return name;
}

// Each test gets its own work folder and a watchdog for hung runs; watchdog_ is declared first, so
// it is built before the folder and destroyed after it.
class StartupWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Runs even when the test has already shut the engine down, so a second shut-down must be
        // harmless.
        ShutdownEngine();
        // Puts the desktop depth override back to 0 so that the 24-bit value one test sets does
        // not reach the next test.
        SetDesktopColorBitsOverrideForTest(0);
    }
    // The engine's log is read from Log.txt in this test's work folder.
    std::string LogPath() const { return folder_.File("Log.txt"); }

    VnTest::Watchdog watchdog_{VnTest::kHungTestMs};
    VnTest::ScopedWorkFolder folder_;
};

// The name passed to ResetEngineSettings becomes both the class name and the caption, which
// FindWindowA checks with the same string for each.
TEST_F(StartupWindow, OpensCaptionedWindowLogsInOrderAndClosesWithEmptyLeakDump)
{
    VnTest::ResetEngineSettings("VnTestStartup");
    ASSERT_EQ(0, StartEngine());
    HWND window = GetEngineWindow();
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(window, FindWindowA("VnTestStartup", "VnTestStartup"));
    EXPECT_TRUE(IsWindowVisible(window));
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(640, client.right);
    EXPECT_EQ(480, client.bottom);
    EXPECT_EQ(1, IsAppActive());
    EXPECT_EQ(1, g_System.ComStarted);

    // A second start while running runs nothing.
    EXPECT_EQ(0, StartEngine());
    EXPECT_EQ(window, GetEngineWindow());

    ASSERT_EQ(0, ShutdownEngine());
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(nullptr, GetEngineWindow());
    EXPECT_EQ(nullptr, FindWindowA("VnTestStartup", nullptr));
    EXPECT_EQ(0, g_System.ComStarted);
    // Zero tracked blocks after shut-down means every block the engine tracked has been freed.
    EXPECT_EQ(0, GetTrackedBlockCount());

    std::vector<std::string> lines = ReadLogLines(LogPath());
    // The lines must appear in this order, with other lines allowed in between; the list ends with
    // the memory dump heading, and the next check requires that dump to list nothing.
    ExpectLinesInOrder(lines, {
                                  "ＣＯＭの初期化... 成功しました",
                                  "ソフトの二重起動検査... 二重起動はされていませんでした",
                                  "ウインドウクラスを登録します... 登録に成功しました",
                                  "ウインドウモード起動用のウインドウを作成します",
                                  "ウインドウの作成に成功しました",
                                  "ＩＭＥを無効にしました",
                                  "文字コードバッファの初期化を行います... 完了しました",
                                  "ウインドウを閉じようとしています",
                                  "ウインドウが破棄されようとしています",
                                  "ソフトを終了する準備が整いました",
                                  "ＣＯＭを終了... 完了",
                                  "Alloc memory dump",
                              });
    VnTest::ExpectEmptyLeakDump(lines);
}

TEST_F(StartupWindow, UnnamedEngineUsesDefaultClassAndCaption)
{
    // An empty name makes the engine fall back to its default class name and caption.
    VnTest::ResetEngineSettings("");
    ASSERT_EQ(0, StartEngine());
    HWND window = GetEngineWindow();
    EXPECT_EQ("V845302N", ClassOf(window));
    EXPECT_EQ("Vornel", WindowText(window));

    // The caption follows SetWindowCaption while running.
    EXPECT_EQ(0, SetWindowCaption("VnTestRenamed"));
    EXPECT_EQ("VnTestRenamed", WindowText(window));
}

// The refusal comes before COM is started and leaves Initialised and StartupInProgress at 0, so a
// later start with a 32-bit depth goes through.
TEST_F(StartupWindow, TwentyFourBitDesktopIsRefusedThenALaterStartSucceeds)
{
    VnTest::ResetEngineSettings("VnTestDepth");
    SetDesktopColorBitsOverrideForTest(24);
    EXPECT_EQ(-1, StartEngine());
    EXPECT_EQ(nullptr, GetEngineWindow());
    EXPECT_EQ(nullptr, FindWindowA("VnTestDepth", nullptr));
    EXPECT_EQ(0, g_System.Initialised);
    EXPECT_EQ(0, g_System.StartupInProgress);
    std::vector<std::string> lines = ReadLogLines(LogPath());
    ASSERT_FALSE(lines.empty());
    EXPECT_GE(FindLine(lines, "ＶＮライブラリは２４ビットカラーモードに対応していません"), 0);
    EXPECT_EQ(-1, FindLine(lines, "ＣＯＭの初期化... 成功しました")); // nothing after the refusal

    SetDesktopColorBitsOverrideForTest(32);
    ASSERT_EQ(0, StartEngine());
    EXPECT_NE(nullptr, FindWindowA("VnTestDepth", "VnTestDepth"));
}

// ChangeWindowMode(0) before the start asks for full screen; the engine starts windowed instead,
// with a caption, and logs only the windowed creation line.
TEST_F(StartupWindow, FullScreenRequestWithoutAMatchingDisplayModeStartsWindowed)
{
    VnTest::ResetEngineSettings("VnTestFallback");
    ChangeWindowMode(0);
    ASSERT_EQ(0, IsWindowedMode());
    ASSERT_EQ(0, StartEngine());
    EXPECT_EQ(1, IsWindowedMode());
    LONG_PTR style = GetWindowLongPtrA(GetEngineWindow(), GWL_STYLE);
    EXPECT_NE(0, style & WS_CAPTION);
    std::vector<std::string> lines = ReadLogLines(LogPath());
    EXPECT_GE(FindLine(lines, "ウインドウモード起動用のウインドウを作成します"), 0);
    EXPECT_EQ(-1, FindLine(lines, "フルスクリーンモード用のウインドウを作成します"));
}

// The parent holds the caption's window open while a child process runs the test below in a folder
// of its own, with the caption passed through the environment.
TEST_F(StartupWindow, SecondProcessWithTheSameCaptionIsRefused)
{
    const char *caption = "VnTestDoubleStart";
    VnTest::ResetEngineSettings(caption);
    ASSERT_EQ(0, StartEngine());

    // The child runs the test below in a folder of its own.
    VnTest::ScopedWorkFolder childFolder;
    // The first instance keeps serving its window while the child looks.
    DWORD exitCode = VornelTest::RunTestChild("StartupWindowChild.RefusedAsSecondInstance", childFolder.Path(),
                                              {{DOUBLE_START_ENV, caption}}, 45000, [] { PumpWindowMessages(); });
    // These two values mean the child never ran or was killed at the 45000 ms limit; any other
    // value is the child's own exit code, which is 0 when its tests pass.
    ASSERT_NE(VornelTest::CHILD_NOT_STARTED, exitCode);
    ASSERT_NE(VornelTest::CHILD_KILLED, exitCode);
    EXPECT_EQ(0u, exitCode);

    std::vector<std::string> lines = ReadLogLines(childFolder.File("Log.txt"));
    EXPECT_GE(FindLine(lines, "ソフトの二重起動検査... 二重起動されています、ソフトを終了します"), 0);
    // No class registration line, so the refusal comes before the window class is registered.
    EXPECT_EQ(-1, FindLine(lines, "ウインドウクラスを登録します... 登録に成功しました"));
    // The first instance runs on.
    EXPECT_TRUE(IsWindow(GetEngineWindow()));
}

// Runs only as the child of the test above.
TEST(StartupWindowChild, RefusedAsSecondInstance)
{
    char caption[256];
    // GetEnvironmentVariableA returns 0 when the variable is unset, which is the case whenever
    // this test runs on its own.
    if (GetEnvironmentVariableA(DOUBLE_START_ENV, caption, sizeof(caption)) == 0)
        GTEST_SKIP() << "runs as the child of SecondProcessWithTheSameCaptionIsRefused";
    // The same 45000 ms as the parent's limit for the child.
    VnTest::Watchdog watchdog(45000);
    VnTest::ResetEngineSettings(caption);
    EXPECT_EQ(-1, StartEngine());
    EXPECT_EQ(nullptr, GetEngineWindow());
    // A refused second start sets the quit flag as well as returning -1.
    EXPECT_EQ(1, IsQuitFlagSet());
    // A failed start leaves COM as it was: the program is expected to end.
    EXPECT_EQ(1, g_System.ComStarted);
}

} // namespace
