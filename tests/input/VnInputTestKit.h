// Shared pieces of the input tests: an engine with its window and a log
// without time stamps, keys and mouse buttons injected from a helper
// thread while the engine's thread pumps, and log excerpts.
#pragma once

#include "VnLogCapture.h"
#include "VnTestWindowSupport.h"

#include "input/VnInputInternal.h"

#include <string>
#include <vector>

namespace VnInputTest {

// The log file's bytes.
inline std::string ReadBytes(const std::string &path) { return VornelTest::ReadFileBytes(path); }

// The bytes from the line holding first up to the end of the line holding last.
inline std::string Excerpt(const std::string &log, const std::string &first, const std::string &last)
{
    size_t from = log.find(first);
    if (from == std::string::npos)
        return "<missing: " + first + ">";
    from = log.rfind("\r\n", from);
    from = from == std::string::npos ? 0 : from + 2;
    size_t to = log.find(last, from);
    if (to == std::string::npos)
        return "<missing: " + last + ">";
    to = log.find("\r\n", to);
    return log.substr(from, to == std::string::npos ? std::string::npos : to + 2 - from);
}

struct Injection {
    std::vector<INPUT> Inputs;
};

inline DWORD WINAPI SendInjection(void *arg)
{
    Injection *injection = (Injection *)arg;
    for (INPUT &input : injection->Inputs)
        SendInput(1, &input, sizeof(input));
    return 0;
}

// Sends the inputs from a helper thread while this thread pumps, then pumps
// a little more so the queued messages reach the key state.
inline void Inject(const std::vector<INPUT> &inputs)
{
    Injection injection = {inputs};
    HANDLE thread = CreateThread(nullptr, 0, SendInjection, &injection, 0, nullptr);
    while (WaitForSingleObject(thread, 1) == WAIT_TIMEOUT)
        Vornel::PumpWindowMessages();
    CloseHandle(thread);
    for (int i = 0; i < 20; ++i)
        Vornel::PumpWindowMessages();
}

inline INPUT Key(WORD virtualKey, bool down, bool extended = false)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.wScan = (WORD)MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC);
    input.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) | (extended ? KEYEVENTF_EXTENDEDKEY : 0);
    return input;
}

inline INPUT MouseButton(bool down)
{
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    return input;
}

// Polls until the answer is the one wanted (the key state follows the queue).
template <class F> int PollFor(int wanted, F ask)
{
    DWORD start = GetTickCount();
    int got = ask();
    while (got != wanted && GetTickCount() - start < 3000) {
        Vornel::PumpWindowMessages();
        got = ask();
    }
    return got;
}

// Engine fixture: a log without time stamps, every input hook reset.
class InputWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VnTest::ResetEngineSettings("VnTestInputWindow");
        Vornel::SetLogNoTimeStampForTest(1);
        Vornel::g_System.CharSet = Vornel::CHARSET_SHIFTJIS;
        BeforeStart();
        ASSERT_EQ(0, Vornel::StartEngine());
        ASSERT_NE(nullptr, Vornel::GetEngineWindow());
        VnTest::DrainQueue();
    }
    void TearDown() override
    {
        Vornel::ShutdownEngine();
        Vornel::SetInputClockForTest(nullptr);
        Vornel::SetImeApiForTest(nullptr);
        EXPECT_EQ(0, Vornel::GetTrackedBlockCount());
    }
    // Hooks that must be set before the engine starts.
    virtual void BeforeStart() {}
    std::string Log() const { return ReadBytes(folder_.File("Log.txt")); }

    VnTest::Watchdog watchdog_{VnTest::kHungTestMs};
    VnTest::ScopedWorkFolder folder_;
};

} // namespace VnInputTest
