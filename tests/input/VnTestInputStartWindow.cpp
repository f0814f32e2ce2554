// Input start-up and shut-down under Wine: the DirectInput 7, DirectInput 8
// and no-DirectInput paths as the log shows them, a failed keyboard event,
// a device that cannot be made (fatal, in a child process) and the
// re-acquisition on activation changes.
#include "VnChildProcess.h"
#include "VnInputTestKit.h"

#include <stdlib.h>
#include <string.h>

using namespace Vornel;
using VnInputTest::Excerpt;

namespace {

// Set only in the child's environment to the folder it runs in; without it the child test skips.
const char CHILD_VARIABLE[] = "VN_TEST_INPUT_FATAL_CHILD";

class InputStartWindow : public VnInputTest::InputWindowTest {
protected:
    void TearDown() override
    {
        // The switches are reset after the base TearDown has shut the engine down, so the next
        // start takes the default path.
        VnInputTest::InputWindowTest::TearDown();
        SetNoDirectInputForTest(0);
        SetDirectInputUnavailableForTest(0);
        SetInputFailureForTest(INPUT_FAIL_NONE);
    }
};

// The lines expected from the first to the last input start-up message when DirectInput 7 is
// taken, with their \r\n endings.
const char *const DIRECTINPUT_7_LOG = "DirectInput関係初期化処理\r\n"
                                      "\tDirectInput7 の取得中... 成功\r\n"
                                      "\t\t引き続き初期化処理... 初期化成功\r\n"
                                      "\tジョイパッドの初期化... ジョイパッドの初期化は正常に終了しました\r\n"
                                      "\tマウスデバイスの初期化... 初期化成功\r\n"
                                      "\tキーボードデバイスの初期化... 初期化成功\r\n"
                                      "DirectInput 関連の初期化は正常に終了しました\r\n";

TEST_F(InputStartWindow, DirectInput7PathLogsItsStepsAndEnds)
{
    EXPECT_EQ(0, g_Input.DirectInput8InUse);
    EXPECT_EQ(1, IsDirectInputStarted());
    EXPECT_NE(nullptr, g_Input.Mouse);
    EXPECT_NE(nullptr, g_Input.Keyboard);
    EXPECT_NE(nullptr, g_Input.KeyboardEvent);
    EXPECT_EQ(0, g_Input.PadCount); // no pad under Wine
    EXPECT_EQ(0, EndInput());
    EXPECT_EQ(0, IsInputStarted());
    // EndInput on input that is not started still returns 0.
    EXPECT_EQ(0, EndInput()); // not started: nothing more
    std::string log = Log();
    EXPECT_EQ(DIRECTINPUT_7_LOG,
              Excerpt(log, "DirectInput関係初期化処理", "DirectInput 関連の初期化は正常に終了しました"));
    EXPECT_NE(std::string::npos, log.find("\r\nDirectInput 関連の終了処理... 完了\r\n"));
    // The default key-to-pad table: pad 1 only.
    EXPECT_EQ(0x50, g_Input.KeyToPadTable[0][0][0]);
    EXPECT_EQ(0xD0, g_Input.KeyToPadTable[0][0][1]);
    EXPECT_EQ(-1, g_Input.KeyToPadTable[0][0][2]);
    EXPECT_EQ(0x39, g_Input.KeyToPadTable[0][13][0]);
    EXPECT_EQ(-1, g_Input.KeyToPadTable[0][14][0]);
    EXPECT_EQ(-1, g_Input.KeyToPadTable[1][0][0]);
}

class InputStartDirectInput8Window : public InputStartWindow {
    // 1 makes only the DirectInput 7 attempt fail; the no-DirectInput fixture's 3 makes both fail.
    void BeforeStart() override { SetDirectInputUnavailableForTest(1); }
};

TEST_F(InputStartDirectInput8Window, SecondAttemptTakesDirectInput8)
{
    EXPECT_EQ(1, g_Input.DirectInput8InUse);
    EXPECT_NE(nullptr, g_Input.Keyboard);
    EXPECT_EQ(0, g_Input.PadCount);
    // The failed DirectInput 7 attempt logs its error code and a blank line before DirectInput 8
    // is tried.
    EXPECT_EQ("DirectInput関係初期化処理\r\n"
              "\tDirectInput7 の取得中... 取得に失敗。\r\n"
              "\tエラーコード 0x80040154\r\n"
              "\r\n"
              "\tDirectInput8 の取得を試みます...成功\r\n"
              "\t\t引き続き初期化処理... 初期化成功\r\n"
              "\tジョイパッドの初期化... ジョイパッドの初期化は正常に終了しました\r\n"
              "\tマウスデバイスの初期化... 初期化成功\r\n"
              "\tキーボードデバイスの初期化... 初期化成功\r\n"
              "DirectInput 関連の初期化は正常に終了しました\r\n",
              Excerpt(Log(), "DirectInput関係初期化処理", "DirectInput 関連の初期化は正常に終了しました"));
}

class InputStartNoDirectInputWindow : public InputStartWindow {
    void BeforeStart() override { SetDirectInputUnavailableForTest(3); }
};

TEST_F(InputStartNoDirectInputWindow, BothAttemptsFailAndWinmmTakesOver)
{
    EXPECT_EQ(1, IsInputStarted());
    EXPECT_EQ(0, IsDirectInputStarted());
    EXPECT_EQ(1, g_Input.NoDirectInput);
    EXPECT_EQ(PAD_MAX, g_Input.PadCount); // every identifier is polled
    EXPECT_EQ(nullptr, g_Input.Keyboard);
    EXPECT_EQ(0, EndInput());
    std::string log = Log();
    // Without DirectInput no device lines appear; the pad count and a different closing line
    // follow instead.
    EXPECT_EQ("DirectInput関係初期化処理\r\n"
              "\tDirectInput7 の取得中... 取得に失敗。\r\n"
              "\tエラーコード 0x80040154\r\n"
              "\r\n"
              "\tDirectInput8 の取得を試みます...取得に失敗。DirectInput を使用しません。\r\n"
              "\tパッドの数は 0 個です\r\n"
              "\r\n"
              "入力関連の初期化をしました\r\n",
              Excerpt(log, "DirectInput関係初期化処理", "入力関連の初期化をしました"));
    EXPECT_NE(std::string::npos, log.find("\r\n入力関連の終了処理... 完了\r\n"));

    // The switch is kept: a new start goes straight to winmm.
    EXPECT_EQ(0, StartInput());
    EXPECT_EQ(1, g_Input.NoDirectInput);
    EXPECT_EQ(log.size() + strlen("\tパッドの数は 0 個です\r\n\r\n入力関連の初期化をしました\r\n"), Log().size());
}

// Not built on InputWindowTest, whose SetUp asserts that StartEngine succeeds; here it must fail.
class InputStartEventFailureWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetInputFailureForTest(INPUT_FAIL_NONE);
        ShutdownEngine();
    }
    VnTest::Watchdog watchdog_{VnTest::kHungTestMs};
    VnTest::ScopedWorkFolder folder_;
};

TEST_F(InputStartEventFailureWindow, FailedKeyboardEventFailsTheStartAndLeavesInputUnstarted)
{
    VnTest::ResetEngineSettings("VnTestInputEvent");
    SetLogNoTimeStampForTest(1);
    SetInputFailureForTest(INPUT_FAIL_KEYBOARD_EVENT);
    // A failed keyboard event makes StartEngine return -1 with the mouse and keyboard pointers
    // null.
    EXPECT_EQ(-1, StartEngine());
    EXPECT_EQ(0, IsInputStarted());
    EXPECT_EQ(nullptr, g_Input.Mouse);
    EXPECT_EQ(nullptr, g_Input.Keyboard);
    std::string log = VnInputTest::ReadBytes(folder_.File("Log.txt"));
    EXPECT_NE(std::string::npos,
              log.find("\tキーボードデバイスの初期化... キーボードイベントのセットアップが失敗しました\r\n"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("DirectInput 関連の初期化は正常に終了しました"));
    // Start-up stops at input, so the character-buffer step is never logged.
    EXPECT_EQ(std::string::npos, log.find("文字コードバッファの初期化")); // nothing after input
}

// ---- a device that cannot be made ends the process -------------------------

std::string ChildFolder() { return VornelTest::ChildVariable(CHILD_VARIABLE); }

TEST(InputFatalChildWindow, DeviceCannotBeMade)
{
    std::string folder = ChildFolder();
    if (folder.empty())
        GTEST_SKIP() << "runs only as the child of InputFatalWindow";
    // 45000 ms, below the 50000 the parent passes to RunTestChild.
    VnTest::Watchdog watchdog(45000);
    // The parent reads Log.txt from this folder.
    SetCurrentDirectoryA(folder.c_str());
    char failure[16] = {0};
    GetEnvironmentVariableA("VN_TEST_INPUT_FAILURE", failure, sizeof(failure));
    VnTest::ResetEngineSettings("VnTestInputFatal");
    SetLogNoTimeStampForTest(1);
    // An unset variable leaves the buffer empty and atoi gives 0.
    SetInputFailureForTest(atoi(failure));
    StartEngine();
    ExitProcess(0x5555); // not reached when the stop works
}

DWORD RunFatalChild(const std::string &folder, int failure)
{
    return VornelTest::RunTestChild("InputFatalChildWindow.DeviceCannotBeMade", folder,
                                    {{CHILD_VARIABLE, folder}, {"VN_TEST_INPUT_FAILURE", std::to_string(failure)}},
                                    50000);
}

TEST(InputFatalWindow, DeviceThatCannotBeMadeStopsTheProcessWithItsLine)
{
    struct Case {
        int Failure;
        const char *Line;
    };
    const Case cases[] = {
        {INPUT_FAIL_MOUSE_DEVICE, "\tマウスデバイスの初期化... マウスデバイスの取得に失敗しました\r\n"},
        {INPUT_FAIL_KEYBOARD_DEVICE, "\tキーボードデバイスの初期化... キーボードデバイスの取得に失敗しました\r\n"},
    };
    // A fresh folder per case keeps each log to one run; exit code 0xFFFFFFFF rather than 0x5555
    // shows the engine ended the process, after logging the device line and no success line.
    for (const Case &c : cases) {
        VnTest::ScopedWorkFolder folder;
        DWORD code = RunFatalChild(folder.Path(), c.Failure);
        std::string log = VnInputTest::ReadBytes(folder.File("Log.txt"));
        EXPECT_EQ(0xFFFFFFFFu, code) << log;
        EXPECT_NE(std::string::npos, log.find(c.Line)) << log;
        EXPECT_EQ(std::string::npos, log.find("DirectInput 関連の初期化は正常に終了しました"));
    }
}

// ---- activation changes ------------------------------------------------------

TEST_F(InputStartWindow, ActivationChangesReacquireTheKeyboard)
{
    BYTE keys[256];
    const UINT messages[] = {WA_INACTIVE, WA_ACTIVE};
    for (UINT state : messages) {
        // After Unacquire GetDeviceState fails; both an inactive and an active WM_ACTIVATE must
        // make it succeed again.
        g_Input.Keyboard->Unacquire();
        ASSERT_NE(DI_OK, g_Input.Keyboard->GetDeviceState(sizeof(keys), keys));
        SendMessageA(GetEngineWindow(), WM_ACTIVATE, state, 0);
        EXPECT_EQ(DI_OK, g_Input.Keyboard->GetDeviceState(sizeof(keys), keys)) << state;
    }
    // The last message sent was WA_ACTIVE.
    EXPECT_EQ(1, IsAppActive());
}

TEST_F(InputStartWindow, ReacquireWithoutDirectInputDoesNothing)
{
    EndInput();
    // With input ended there is nothing to reacquire: the call returns 0 and does not restart
    // input.
    EXPECT_EQ(0, ReacquireInputDevices());
    EXPECT_EQ(0, IsInputStarted());
}

TEST_F(InputStartWindow, ShutdownEndsInputAndLeavesAnEmptyLeakDump)
{
    // ShutdownEngine ends input itself; the end line must precede the allocation dump, which
    // reports zero blocks.
    ASSERT_EQ(0, ShutdownEngine());
    EXPECT_EQ(0, IsInputStarted());
    std::string log = Log();
    size_t end = log.find("\r\nDirectInput 関連の終了処理... 完了\r\n");
    size_t dump = log.find("Alloc memory dump");
    EXPECT_NE(std::string::npos, end);
    ASSERT_NE(std::string::npos, dump);
    EXPECT_LT(end, dump);
    EXPECT_NE(std::string::npos, log.find("Alloc num:0", dump));
}

} // namespace
