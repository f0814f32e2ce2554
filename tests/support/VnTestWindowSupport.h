// Shared pieces of the window tests: a fresh working folder per test (the
// log goes there), reading the log back, a watchdog, and an engine fixture.
#pragma once

#include "app/VnApp.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"
#include "graphics/VnGraphics.h"
#include "VnLogCapture.h"
#include "VnTestFolders.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace VnTest {

// A new empty folder under the temporary folder, made current for the test
// and removed with everything in it afterwards.
class ScopedWorkFolder {
public:
    ScopedWorkFolder()
    {
        GetCurrentDirectoryA(sizeof(previous_), previous_);
        const std::string path = MakeFreshTempFolder("vn_window_");
        snprintf(path_, sizeof(path_), "%s", path.c_str());
        SetCurrentDirectoryA(path_);
    }
    ~ScopedWorkFolder()
    {
        SetCurrentDirectoryA(previous_);
        RemoveFolderTree(path_);
    }
    const char *Path() const { return path_; }
    std::string File(const char *name) const { return std::string(path_) + "\\" + name; }

private:
    char previous_[MAX_PATH];
    char path_[MAX_PATH];
};

// The log's lines without their time prefix, indent and leading blanks (the
// timer report leaves a blank that opens the next line), in code page 932.
inline std::vector<std::string> ReadLogLines(const std::string &path)
{
    std::vector<std::string> lines;
    const std::string text = VornelTest::ReadFileBytes(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        size_t colon = line.find(':');
        if (colon != std::string::npos && line.find_first_not_of("0123456789") == colon)
            line = line.substr(colon + 1);
        size_t body = line.find_first_not_of("\t ");
        lines.push_back(body == std::string::npos ? std::string() : line.substr(body));
        start = end + 2;
    }
    return lines;
}

inline int FindLine(const std::vector<std::string> &lines, const std::string &text, int from = 0)
{
    for (size_t i = (size_t)from; i < lines.size(); ++i)
        if (lines[i] == text)
            return (int)i;
    return -1;
}

// Each text must be a whole line, in this order.
inline void ExpectLinesInOrder(const std::vector<std::string> &lines, const std::vector<std::string> &texts)
{
    int at = 0;
    for (const std::string &text : texts) {
        int found = FindLine(lines, text, at);
        EXPECT_GE(found, 0) << "missing or out of order: " << text;
        if (found >= 0)
            at = found + 1;
    }
}

// The leak dump comes last in the log and lists no block.
inline void ExpectEmptyLeakDump(const std::vector<std::string> &lines)
{
    const int dump = FindLine(lines, "Alloc memory dump");
    ASSERT_GE(dump, 0);
    ASSERT_LT(dump + 1, (int)lines.size());
    EXPECT_NE(std::string::npos, lines[dump + 1].find("Alloc num:0")) << lines[dump + 1];
    for (size_t i = (size_t)dump + 2; i < lines.size(); ++i)
        EXPECT_EQ("", lines[i]);
}

// How long a test may run before its watchdog calls it hung: after the
// wrapper's hang report (75 s), so that a hang prints its stacks first, and
// short of CTest's limit (120 s).
const DWORD kHungTestMs = 100000;

// Ends the process if a test hangs (a pump that never returns, a lost
// window message): better a failed run than a stuck one.
class Watchdog {
public:
    explicit Watchdog(DWORD milliseconds)
    {
        done_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        limit_ = milliseconds;
        thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    }
    ~Watchdog()
    {
        SetEvent(done_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(done_);
    }

private:
    static DWORD WINAPI Run(void *self)
    {
        Watchdog *w = (Watchdog *)self;
        if (WaitForSingleObject(w->done_, w->limit_) == WAIT_TIMEOUT) {
            fprintf(stderr, "watchdog: test hung, ending the process\n");
            fflush(stderr);
            ExitProcess(3);
        }
        return 0;
    }
    HANDLE done_, thread_;
    DWORD limit_;
};

// Whether the desktop has this size and depth (0: any). The suites whose
// names hold "Depth16Window" or "ModesWindow" are run on displays of their
// own by the test script; run by hand elsewhere they skip.
inline bool DesktopIs(int width, int height, int bits)
{
    HDC dc = GetDC(nullptr);
    int depth = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
    ReleaseDC(nullptr, dc);
    return (width == 0 || GetSystemMetrics(SM_CXSCREEN) == width) &&
           (height == 0 || GetSystemMetrics(SM_CYSCREEN) == height) && (bits == 0 || depth == bits);
}

#define VN_REQUIRE_DESKTOP(width, height, bits)                                                                    \
    do {                                                                                                           \
        if (!VnTest::DesktopIs(width, height, bits))                                                               \
            GTEST_SKIP() << "needs a desktop of " << (width) << "x" << (height) << " at " << (bits)                \
                         << " bits (0: any); scripts/test.sh runs this suite on such a display";                   \
    } while (0)

// Settings every window test starts from: windowed, log on, the real
// desktop, no class name left over from an earlier run in this process.
inline void ResetEngineSettings(const char *caption)
{
    Vornel::g_System.ClassName[0] = '\0';
    Vornel::SetWindowCaption(caption);
    Vornel::ChangeWindowMode(1);
    Vornel::SetLogFileEnabled(1);
    Vornel::SetDesktopColorBitsOverrideForTest(0);
    Vornel::g_System.WindowScaleX = Vornel::g_System.WindowScaleY = 0.0;
    Vornel::g_System.MessageHookCallback = nullptr;
    Vornel::g_System.RunWhileInactive = 0;
}

// Dispatches whatever Wine queued for the thread, so counts start at zero.
inline void DrainQueue()
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// A running engine in a fresh folder, shut down after the test.
class EngineWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetEngineSettings(CaptionForTest());
        ASSERT_EQ(0, Vornel::StartEngine());
        ASSERT_NE(nullptr, Vornel::GetEngineWindow());
    }
    void TearDown() override
    {
        Vornel::g_System.MessageHookCallback = nullptr;
        Vornel::ShutdownEngine();
    }
    virtual const char *CaptionForTest() { return "VnTestWindow"; }
    std::string LogPath() const { return folder_.File("Log.txt"); }

    Watchdog watchdog_{kHungTestMs};
    ScopedWorkFolder folder_;
};

} // namespace VnTest
