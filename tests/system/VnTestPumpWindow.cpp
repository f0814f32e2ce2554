// The message pump and the waits built on it, on a running engine.
#include "VnTestWindowSupport.h"

#include "VnImageFixtures.h"

#include <atomic>
#include <ctype.h>
#include <string>

using namespace Vornel;

namespace {

std::atomic<int> g_AppMessages;
std::atomic<int> g_RepostsLeft;

LRESULT CountAppMessages(HWND window, UINT message, WPARAM, LPARAM)
{
    if (message == WM_APP) {
        ++g_AppMessages;
        if (g_RepostsLeft > 0) {
            --g_RepostsLeft;
            PostMessageA(window, WM_APP, 0, 0);
        }
    }
    return 0;
}

class PumpWindow : public VnTest::EngineWindowTest {
protected:
    void SetUp() override
    {
        VnTest::EngineWindowTest::SetUp();
        VnTest::DrainQueue();
        g_AppMessages = 0;
        g_RepostsLeft = 0;
        g_System.MessageHookCallback = CountAppMessages;
    }
    void PostApp(int count)
    {
        for (int i = 0; i < count; ++i)
            PostMessageA(GetEngineWindow(), WM_APP, 0, 0);
    }
};

// A thread that posts to the window after a delay (the pump is blocked
// meanwhile, so the test cannot post itself).
struct DelayedPost {
    HWND Window;
    UINT Message;
    WPARAM WParam;
    DWORD Delay;
    int Count;
};

DWORD WINAPI PostLater(void *arg)
{
    DelayedPost *post = (DelayedPost *)arg;
    Sleep(post->Delay);
    for (int i = 0; i < post->Count; ++i)
        PostMessageA(post->Window, post->Message, post->WParam, 0);
    return 0;
}

HANDLE StartPostLater(DelayedPost *post) { return CreateThread(nullptr, 0, PostLater, post, 0, nullptr); }

void Join(HANDLE thread)
{
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

TEST_F(PumpWindow, DispatchesAtMostFiveMessagesPerCall)
{
    PostApp(12);
    EXPECT_EQ(0, PumpWindowMessages());
    EXPECT_EQ(5, g_AppMessages);
    EXPECT_EQ(0, PumpWindowMessages());
    EXPECT_EQ(10, g_AppMessages);
    EXPECT_EQ(0, PumpWindowMessages());
    EXPECT_EQ(12, g_AppMessages);
    EXPECT_EQ(0, PumpWindowMessages());
    EXPECT_EQ(12, g_AppMessages);
}

TEST_F(PumpWindow, MessagesPostedWhileDispatchingAreLeftForTheNextCall)
{
    // Every dispatch queues another: the queue never runs dry.
    PostApp(1);
    g_RepostsLeft = 100;
    EXPECT_EQ(0, PumpWindowMessages());
    EXPECT_EQ(5, g_AppMessages);
    EXPECT_EQ(0, PumpWindowMessages());
    EXPECT_EQ(10, g_AppMessages);
    g_RepostsLeft = 0;
}

TEST_F(PumpWindow, CloseMakesThePumpReportQuitFromThenOn)
{
    PostMessageA(GetEngineWindow(), WM_CLOSE, 0, 0);
    int result = 0;
    for (int i = 0; i < 10 && result == 0; ++i)
        result = PumpWindowMessages();
    EXPECT_EQ(-1, result);
    EXPECT_EQ(1, IsQuitFlagSet());
    EXPECT_EQ(1, g_System.WindowDestroyed);
    EXPECT_EQ(4, g_System.EndState); // closed while running
    EXPECT_EQ(-1, PumpWindowMessages());
    EXPECT_EQ(-1, PumpWindowMessagesLocked());

    // Shutting down after the user closed the window still ends cleanly.
    EXPECT_EQ(0, ShutdownEngine());
    EXPECT_EQ(nullptr, GetEngineWindow());
    EXPECT_EQ(0, GetTrackedBlockCount());
}

TEST_F(PumpWindow, CallFromTheTextEntryStepReturnsWithoutDispatching)
{
    PostApp(3);
    g_System.QuitFlag = 1;
    g_PumpReentry = 1;
    int nested = PumpWindowMessages();
    g_PumpReentry = 0;
    g_System.QuitFlag = 0;
    EXPECT_EQ(0, nested);
    EXPECT_EQ(0, g_AppMessages);
    EXPECT_EQ(0, PumpWindowMessages());
    EXPECT_EQ(3, g_AppMessages);
}

// The pump's steps into the layers above, recorded: a letter each, upper
// case while the pump holds its re-entry flag.
std::string g_Steps;
int NoteStep(char step)
{
    g_Steps += g_PumpReentry ? (char)toupper(step) : step;
    return 0;
}
int MidiStep() { return NoteStep('m'); }
int KeysStep() { return NoteStep('k'); }
int PadsStep() { return NoteStep('p'); }
int SocketsStep(int closeLost) { return NoteStep(closeLost == 1 ? 's' : '?'); }
int TextEntryStep() { return NoteStep('t'); }
int OverlaysStep() { return NoteStep('o'); }
int WaitEndStep() { return NoteStep('w'); }

class PumpStepsWindow : public PumpWindow {
protected:
    void SetUp() override
    {
        PumpWindow::SetUp();
        m_Saved = g_PumpHooks;
        g_PumpHooks.PollMidi = MidiStep;
        g_PumpHooks.RefreshKeys = KeysStep;
        g_PumpHooks.TickPads = PadsStep;
        g_PumpHooks.PumpSockets = SocketsStep;
        g_PumpHooks.ProcessTextEntry = TextEntryStep;
        g_PumpHooks.RefreshMovieOverlays = OverlaysStep;
        g_PumpHooks.InactiveWaitEnded = WaitEndStep;
        g_Steps.clear();
    }
    void TearDown() override
    {
        g_PumpHooks = m_Saved;
        PumpWindow::TearDown();
    }
    PumpHooks m_Saved;
};

TEST_F(PumpStepsWindow, EachCallRunsTheStepsAfterTheMessagesInOrder)
{
    PostApp(3);
    EXPECT_EQ(0, PumpWindowMessages());
    EXPECT_EQ(3, g_AppMessages);
    EXPECT_EQ("mKpsT", g_Steps);
    EXPECT_EQ(0, g_PumpReentry);

    // An empty table: the messages still go and nothing else runs.
    g_PumpHooks = PumpHooks();
    PostApp(3);
    EXPECT_EQ(0, PumpWindowMessages());
    EXPECT_EQ(6, g_AppMessages);
    EXPECT_EQ("mKpsT", g_Steps);
    EXPECT_EQ(0, g_PumpReentry);
}

TEST_F(PumpStepsWindow, InactivePassesServeSocketsAndOverlaysAndTheWaitEndIsNoted)
{
    SendMessageA(GetEngineWindow(), WM_ACTIVATEAPP, FALSE, 0);
    ASSERT_EQ(0, IsAppActive());
    g_Steps.clear();
    DelayedPost activate = {GetEngineWindow(), WM_ACTIVATEAPP, TRUE, 100, 1};
    HANDLE thread = StartPostLater(&activate);
    WaitWhileInactive();
    Join(thread);
    EXPECT_EQ(1, IsAppActive());
    // Sockets, then overlays, each pass while inactive; the call's steps once
    // active again; the end of the wait last.
    const std::string tail = "mKpsTw";
    ASSERT_GT(g_Steps.size(), tail.size());
    std::string passes = g_Steps.substr(0, g_Steps.size() - tail.size());
    EXPECT_EQ(tail, g_Steps.substr(passes.size()));
    ASSERT_FALSE(passes.empty());
    for (size_t i = 0; i < passes.size(); i += 2)
        EXPECT_EQ("so", passes.substr(i, 2)) << g_Steps;
}

TEST_F(PumpWindow, InactiveWindowHoldsThePumpUntilReactivated)
{
    SendMessageA(GetEngineWindow(), WM_ACTIVATEAPP, FALSE, 0);
    ASSERT_EQ(0, IsAppActive());
    // A windowed software-path window is not minimised on focus loss.
    EXPECT_FALSE(IsIconic(GetEngineWindow()));

    PostApp(8);
    DelayedPost activate = {GetEngineWindow(), WM_ACTIVATEAPP, TRUE, 100, 1};
    HANDLE thread = StartPostLater(&activate);
    DWORD start = GetTickCount();
    EXPECT_EQ(0, PumpWindowMessages());
    DWORD elapsed = GetTickCount() - start;
    Join(thread);
    EXPECT_EQ(1, IsAppActive());
    EXPECT_GE(elapsed, 50u);
    // While inactive the five-message limit does not end the call.
    EXPECT_EQ(8, g_AppMessages);
}

TEST_F(PumpWindow, CloseEndsTheInactiveWait)
{
    SendMessageA(GetEngineWindow(), WM_ACTIVATE, WA_INACTIVE, 0);
    ASSERT_EQ(0, IsAppActive());
    DelayedPost close = {GetEngineWindow(), WM_CLOSE, 0, 50, 1};
    HANDLE thread = StartPostLater(&close);
    int result = 0;
    for (int i = 0; i < 10 && result == 0; ++i)
        result = PumpWindowMessages();
    Join(thread);
    EXPECT_EQ(-1, result);
    EXPECT_EQ(1, IsQuitFlagSet());
}

TEST_F(PumpWindow, WaitWhileInactiveReturnsOnActivation)
{
    WaitWhileInactive(); // active: returns at once
    SendMessageA(GetEngineWindow(), WM_ACTIVATE, WA_INACTIVE, 0);
    DelayedPost activate = {GetEngineWindow(), WM_ACTIVATEAPP, TRUE, 50, 1};
    HANDLE thread = StartPostLater(&activate);
    WaitWhileInactive();
    Join(thread);
    EXPECT_EQ(1, IsAppActive());
}

TEST_F(PumpWindow, RunWhileInactiveKeepsAWindowGoingButNotFullScreen)
{
    SendMessageA(GetEngineWindow(), WM_ACTIVATE, WA_INACTIVE, 0);
    g_System.RunWhileInactive = 1;
    PostApp(8);
    EXPECT_EQ(0, PumpWindowMessages()); // does not wait, keeps the limit
    EXPECT_EQ(5, g_AppMessages);
    WaitWhileInactive(); // windowed: returns at once
    EXPECT_EQ(0, IsAppActive());

    // Full screen waits whatever the setting says. (The activation carries
    // the minimised flag: a full-screen activation otherwise rebuilds the
    // device, which this pretend full-screen window does not have.)
    g_System.WindowMode = 0;
    DelayedPost activate = {GetEngineWindow(), WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 1), 50, 1};
    HANDLE thread = StartPostLater(&activate);
    WaitWhileInactive();
    Join(thread);
    g_System.WindowMode = 1;
    g_System.RunWhileInactive = 0;
    EXPECT_EQ(1, IsAppActive());
}

// Key events through the system's input queue, as a user's keys arrive.
void SendKey(WORD key, bool down)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = (WORD)MapVirtualKeyA(key, MAPVK_VK_TO_VSC);
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof(input));
}

struct KeyScript {
    DWORD ReleaseAfter, PressAfter;
};

DWORD WINAPI ReleaseThenPress(void *arg)
{
    KeyScript *script = (KeyScript *)arg;
    Sleep(script->ReleaseAfter);
    SendKey('X', false);
    Sleep(script->PressAfter);
    SendKey('Z', true);
    return 0;
}

TEST_F(PumpWindow, WaitForInputWaitsForReleaseThenANewPress)
{
    SendKey('X', true); // held from before the wait
    KeyScript script = {100, 100};
    HANDLE thread = CreateThread(nullptr, 0, ReleaseThenPress, &script, 0, nullptr);
    DWORD start = GetTickCount();
    int code = WaitForInput();
    DWORD elapsed = GetTickCount() - start;
    Join(thread);
    SendKey('Z', false);
    EXPECT_EQ((int)MapVirtualKeyA('Z', MAPVK_VK_TO_VSC), code);
    EXPECT_GE(elapsed, 150u); // did not take the held X
}

TEST_F(PumpWindow, WaitForInputReturnsZeroOnceTheWindowClosed)
{
    DelayedPost close = {GetEngineWindow(), WM_CLOSE, 0, 50, 1};
    HANDLE thread = StartPostLater(&close);
    EXPECT_EQ(0, WaitForInput());
    Join(thread);
    EXPECT_EQ(1, IsQuitFlagSet());
}

} // namespace

namespace {

TEST_F(PumpWindow, InactivePictureIsReplacedAndReleasedWithTheWindow)
{
    EXPECT_EQ(0, SetInactivePicture(nullptr, nullptr, 0)); // nothing given: nothing changes
    EXPECT_EQ(0, HasInactivePicture());
    EXPECT_EQ(-1, SetInactivePicture("no_such_picture.bmp", nullptr, 0));
    EXPECT_EQ(0, HasInactivePicture());

    int blocks = GetTrackedBlockCount();
    VnFixtures::Bytes first = VnFixtures::WriteBmpColour(VnFixtures::MakePicture(8, 6, false), 24, false, false);
    VnFixtures::Bytes second = VnFixtures::WriteBmpColour(VnFixtures::MakePicture(4, 4, false, 7), 32, false, true);
    ASSERT_EQ(0, SetInactivePicture(nullptr, first.data(), (int)first.size()));
    EXPECT_EQ(1, HasInactivePicture());
    int withFirst = GetTrackedBlockCount();
    EXPECT_GT(withFirst, blocks);
    ASSERT_EQ(0, SetInactivePicture(nullptr, second.data(), (int)second.size()));
    EXPECT_EQ(withFirst, GetTrackedBlockCount()); // the first picture went

    ASSERT_EQ(0, ShutdownEngine());
    EXPECT_EQ(0, HasInactivePicture());
    EXPECT_EQ(0, GetTrackedBlockCount());
}

} // namespace
