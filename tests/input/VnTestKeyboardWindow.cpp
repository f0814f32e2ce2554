// Keyboard state, any-input test, pad bits from keys and mouse buttons on
// a running engine, with keys and clicks injected through the system.
#include "VnInputTestKit.h"

#include <atomic>

using namespace Vornel;
using VnInputTest::Inject;
using VnInputTest::Key;
using VnInputTest::PollFor;

namespace {

std::atomic<DWORD> g_FixedClock;
DWORD FixedClock() { return g_FixedClock; }

int g_AppMessages;
LRESULT CountAppMessages(HWND, UINT message, WPARAM, LPARAM)
{
    if (message == WM_APP)
        ++g_AppMessages;
    return 0;
}

class KeyboardWindow : public VnInputTest::InputWindowTest {
protected:
    void TearDown() override
    {
        // Nothing stays held for the next test.
        Inject({Key('Z', false), Key('X', false), Key('A', false), Key('S', false), Key(VK_CAPITAL, false),
                VnInputTest::MouseButton(false)});
        g_System.MessageHookCallback = nullptr;
        VnInputTest::InputWindowTest::TearDown();
        SetDirectInputOnVistaForTest(0);
    }
};

TEST_F(KeyboardWindow, HeldZReadsOneOnTheKeyStatePathAndZeroWhenReleased)
{
    ASSERT_GE(g_System.OsVersion, OSVER_VISTA); // Wine reports Windows 7
    Inject({Key('Z', true)});
    EXPECT_EQ(1, PollFor(1, [] { return IsKeyDown(0x2C); }));
    EXPECT_EQ(0, IsKeyDown(0x2D));
    EXPECT_EQ(1, g_Input.MouseFromKeyStateValid); // this path read the key state
    Inject({Key('Z', false)});
    EXPECT_EQ(0, PollFor(0, [] { return IsKeyDown(0x2C); }));
}

class KeyboardDirectInputWindow : public KeyboardWindow {
    void BeforeStart() override { SetDirectInputOnVistaForTest(1); }
};

TEST_F(KeyboardDirectInputWindow, HeldZReadsOneFromTheDirectInputKeyboard)
{
    g_Input.MouseFromKeyStateValid = 0;
    Inject({Key('Z', true)});
    EXPECT_EQ(1, PollFor(1, [] { return IsKeyDown(0x2C); }));
    EXPECT_EQ(0, g_Input.MouseFromKeyStateValid); // the key state was not the source
    Inject({Key('Z', false)});
    EXPECT_EQ(0, PollFor(0, [] { return IsKeyDown(0x2C); }));
}

// Wine tells the right Shift key from the left one by the extended flag of
// the injected event, not by its scan code.
void ExpectExtendedAndShiftKeysMapToTheirScanCodes()
{
    struct Case {
        WORD VirtualKey;
        bool Extended;
        int ScanCode;
    };
    const Case cases[] = {
        {VK_LEFT, true, 0xCB},    {VK_UP, true, 0xC8},     {VK_RIGHT, true, 0xCD},   {VK_DOWN, true, 0xD0},
        {VK_RETURN, false, 0x1C}, {VK_RETURN, true, 0x9C}, {VK_RSHIFT, true, 0x36},  {VK_LSHIFT, false, 0x2A},
    };
    for (const Case &c : cases) {
        Inject({Key(c.VirtualKey, true, c.Extended)});
        int code = c.ScanCode;
        EXPECT_EQ(1, PollFor(1, [code] { return IsKeyDown(code); })) << std::hex << code;
        Inject({Key(c.VirtualKey, false, c.Extended)});
        EXPECT_EQ(0, PollFor(0, [code] { return IsKeyDown(code); })) << std::hex << code;
    }
}

TEST_F(KeyboardWindow, ExtendedAndShiftKeysMapToTheirScanCodes) { ExpectExtendedAndShiftKeysMapToTheirScanCodes(); }

TEST_F(KeyboardDirectInputWindow, ExtendedAndShiftKeysMapToTheirScanCodes)
{
    g_Input.MouseFromKeyStateValid = 0;
    ExpectExtendedAndShiftKeysMapToTheirScanCodes();
    EXPECT_EQ(0, g_Input.MouseFromKeyStateValid);
}

TEST_F(KeyboardWindow, CallsWithinOneMillisecondPumpOnce)
{
    SetInputClockForTest(FixedClock);
    g_FixedClock = 1000;
    g_AppMessages = 0;
    g_System.MessageHookCallback = CountAppMessages;
    PostMessageA(GetEngineWindow(), WM_APP, 0, 0);
    IsKeyDown(0x2C);
    EXPECT_EQ(1, g_AppMessages);
    PostMessageA(GetEngineWindow(), WM_APP, 0, 0);
    IsKeyDown(0x2C); // same millisecond: answers from the table
    IsKeyDown(0x2D);
    EXPECT_EQ(1, g_AppMessages);
    g_FixedClock = 1001;
    IsKeyDown(0x2C);
    EXPECT_EQ(2, g_AppMessages);
}

TEST_F(KeyboardWindow, UnstartedInputAnswersZeroAndStartsOnlyWithoutACloseRequest)
{
    Inject({Key('Z', true)});
    ASSERT_EQ(1, PollFor(1, [] { return IsKeyDown(0x2C); }));
    ASSERT_EQ(0, EndInput());

    g_System.CloseRequested = 1;
    EXPECT_EQ(0, IsKeyDown(0x2C));
    EXPECT_EQ(0, IsInputStarted());
    g_System.CloseRequested = 0;

    // The lazy start reports nothing held, then the key is read.
    EXPECT_EQ(0, IsKeyDown(0x2C));
    EXPECT_EQ(1, IsInputStarted());
    EXPECT_EQ(1, PollFor(1, [] { return IsKeyDown(0x2C); }));

    // A lazy start that fails answers 0, not its -1, for every poll.
    ASSERT_EQ(0, EndInput());
    SetInputFailureForTest(INPUT_FAIL_KEYBOARD_EVENT);
    EXPECT_EQ(0, IsKeyDown(0x2C));
    EXPECT_EQ(0, CheckAnyInput(1));
    EXPECT_EQ(0, GetPadInputBits(1 | PAD_WITH_KEYS));
    EXPECT_EQ(0, HaltPadRumble(1));
    EXPECT_EQ(0, IsInputStarted());
    SetInputFailureForTest(INPUT_FAIL_NONE);
}

TEST_F(KeyboardWindow, CodesOutsideTheTableAnswerZero)
{
    Inject({Key('Z', true)});
    ASSERT_EQ(1, PollFor(1, [] { return IsKeyDown(0x2C); }));
    for (int code : {-1, 256, 0x7FFFFFFF, (int)0x80000000, 0x2C + 256})
        EXPECT_EQ(0, IsKeyDown(code)) << code;
}

TEST_F(KeyboardWindow, AnyInputGivesTheLowestHeldKeyAndSkipsLockKeys)
{
    // Wait for the key itself: a poll for "nothing reported" ends at once,
    // before the injected key may have arrived.
    Inject({Key(VK_CAPITAL, true)});
    ASSERT_EQ(1, PollFor(1, [] { return IsKeyDown(0x3A); }));
    EXPECT_EQ(0, CheckAnyInput(1)); // held, yet not reported
    Inject({Key(VK_CAPITAL, false), Key(VK_CAPITAL, true), Key(VK_CAPITAL, false)}); // toggle back
    Inject({Key('S', true), Key('A', true)});
    EXPECT_EQ(0x1E, PollFor(0x1E, [] { return CheckAnyInput(1); }));
    Inject({Key('S', false), Key('A', false)});
    EXPECT_EQ(0, PollFor(0, [] { return CheckAnyInput(1); }));

    // Kana and Kanji are skipped as Caps Lock is.
    g_FixedClock = 5;
    SetInputClockForTest(FixedClock);
    IsKeyDown(0);
    g_Input.KeyTable[0x70] = g_Input.KeyTable[0x94] = 0x80;
    EXPECT_EQ(0, CheckAnyInput(1));
    g_Input.KeyTable[0x70] = g_Input.KeyTable[0x94] = 0;
}

TEST_F(KeyboardWindow, HeldF10FromItsMessageIsReported)
{
    HWND window = GetEngineWindow();
    SendMessageA(window, WM_USER + 111, 1, 0);
    EXPECT_EQ(0x44, CheckAnyInput(1));
    EXPECT_EQ(0, CheckAnyInput(4)); // keyboard only
    SendMessageA(window, WM_USER + 111, 0, 0);
    EXPECT_EQ(0, CheckAnyInput(1));
    SendMessageA(window, WM_USER + 112, 1, 0);
    EXPECT_EQ(1, g_Input.HookKey2Held);
    SendMessageA(window, WM_USER + 112, 2, 0);
    EXPECT_EQ(0, g_Input.HookKey2Held);
}

TEST_F(KeyboardWindow, MouseButtonCountsInsideTheClientAreaOnly)
{
    RECT client;
    GetClientScreenRect(&client);
    SetCursorPos(client.left + 100, client.top + 80);
    Inject({VnInputTest::MouseButton(true)});
    EXPECT_EQ(1, PollFor(1, [] { return GetMouseButtons(); }));
    EXPECT_EQ(-1, CheckAnyInput(4));
    Inject({VnInputTest::MouseButton(false)});
    EXPECT_EQ(0, PollFor(0, [] { return GetMouseButtons(); }));

    // Held outside the client area: not this window's input.
    g_FixedClock = 7;
    SetInputClockForTest(FixedClock);
    IsKeyDown(0);
    g_Input.MouseLeft = 1;
    SetCursorPos(client.left - 5, client.top + 80);
    EXPECT_EQ(1, GetMouseButtons());
    EXPECT_EQ(0, CheckAnyInput(4));
    SetCursorPos(client.left + 10, client.top + 10);
    EXPECT_EQ(-1, CheckAnyInput(4));
    g_Input.MouseLeft = 0;
}

TEST_F(KeyboardWindow, PadBitsMergeTheDefaultKeysOfPadOne)
{
    // Keys set straight into the table: a fixed clock keeps the refresh away.
    g_FixedClock = 9;
    SetInputClockForTest(FixedClock);
    IsKeyDown(0);
    struct Case {
        int ScanCode;
        int Bits;
    };
    const Case cases[] = {
        {0xD0, 0x1}, {0x50, 0x1}, {0xCB, 0x2}, {0x4B, 0x2}, {0xCD, 0x4}, {0x4D, 0x4}, {0xC8, 0x8},
        {0x48, 0x8}, {0x2C, 0x10}, {0x2D, 0x20}, {0x2E, 0x40}, {0x1E, 0x80}, {0x1F, 0x100}, {0x20, 0x200},
        {0x10, 0x400}, {0x11, 0x800}, {0x01, 0x1000}, {0x39, 0x2000}, {0x15, 0},
    };
    for (const Case &c : cases) {
        g_Input.KeyTable[c.ScanCode] = 0x80;
        EXPECT_EQ(c.Bits, GetPadInputBits(1 | PAD_WITH_KEYS)) << std::hex << c.ScanCode;
        EXPECT_EQ(c.Bits, GetPadInputBits(PAD_WITH_KEYS)); // pad 0 reads pad 1's keys
        EXPECT_EQ(0, GetPadInputBits(2 | PAD_WITH_KEYS)); // pad 2 has none
        EXPECT_EQ(0, GetPadInputBits(1));                 // no pad, no keys asked
        g_Input.KeyTable[c.ScanCode] = 0;
    }
    g_Input.KeyTable[0x2C] = g_Input.KeyTable[0xCB] = 0x80;
    EXPECT_EQ(0x12, GetPadInputBits(1 | PAD_WITH_KEYS));
    // Numbers past the table merge nothing and read nothing beyond it.
    for (int pad : {17, 18, 0xFFF, -2})
        EXPECT_EQ(0, GetPadInputBits(pad | PAD_WITH_KEYS)) << pad;
    EXPECT_EQ(0, HaltPadRumble(1)); // no pad: nothing to stop
}

// The winmm branch polls all sixteen identifiers and finds no joystick.
class KeyboardWinmmWindow : public KeyboardWindow {
    void BeforeStart() override { SetNoDirectInputForTest(1); }
    void TearDown() override
    {
        KeyboardWindow::TearDown();
        SetNoDirectInputForTest(0);
    }
};

TEST_F(KeyboardWinmmWindow, PadsReadZeroAndKeysStillMerge)
{
    EXPECT_EQ(PAD_MAX, g_Input.PadCount);
    for (int pad = 1; pad <= PAD_MAX; ++pad)
        EXPECT_EQ(0, GetPadInputBits(pad)) << pad;
    EXPECT_EQ(-1, RefreshPadState(16));
    Inject({Key('Z', true)});
    EXPECT_EQ(0x10, PollFor(0x10, [] { return GetPadInputBits(1 | PAD_WITH_KEYS); }));
    EXPECT_EQ(0x2C, CheckAnyInput(1));
    EXPECT_EQ(0, GetMouseButtons());
    Inject({Key('Z', false)});
    EXPECT_EQ(0, PollFor(0, [] { return CheckAnyInput(1); }));
}

} // namespace
