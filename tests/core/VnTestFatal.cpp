// The fatal stop ends the process, so each case runs in a child: this
// executable again, filtered to one FatalStopChild test, with the log folder
// passed in VORNEL_FATAL_CHILD.
#include "VnLogCapture.h"
#include "VnTestWindowSupport.h"

#include "core/VnCore.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <stdio.h>
#include <string>

using namespace Vornel;
using VornelTest::LogCaptureTest;

namespace {

const char CHILD_VARIABLE[] = "VORNEL_FATAL_CHILD";

std::string ChildFolder() { return VnTest::ChildTestFolder(CHILD_VARIABLE); }

// Runs one child test with the folder; returns its exit code, or 0x7777
// when it had to be killed by the watchdog.
DWORD RunChild(const char *testName, const std::string &folder)
{
    return VnTest::RunChildTest(testName, CHILD_VARIABLE, folder);
}

void EnterChildFolder(const std::string &folder)
{
    SetCurrentDirectoryA(folder.c_str());
    g_System.CharSet = CHARSET_SHIFTJIS;
    SetLogNoTimeStampForTest(1);
}

size_t Find(const std::string &log, const char *text, size_t from = 0) { return log.find(text, from); }

} // namespace

// ---- the children ----------------------------------------------------------

TEST(FatalStopChild, BeforeStartup)
{
    std::string folder = ChildFolder();
    if (folder.empty())
        GTEST_SKIP() << "runs only as the child of FatalStop";
    EnterChildFolder(folder);
    SetStartupFolderForTest(folder.c_str());
    CreateLogFile();
    TrackedAlloc(7, "kept.cpp", 3);
    LockEngineApi(); // a stop inside the lock still ends the process
    AbortWithLog("ソフトイメージの数が許容量を越えました終了します");
}

TEST(FatalStopChildWindow, AfterStartup)
{
    std::string folder = ChildFolder();
    if (folder.empty())
        GTEST_SKIP() << "runs only as the child of FatalStopWindow";
    EnterChildFolder(folder);
    g_System.WindowMode = 1;
    if (StartEngine() != 0)
        ExitProcess(0x5555);
    TrackedAlloc(5, "leak.cpp", 42);
    AbortWithLogFormat("漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )", 1234);
}

// ---- the parents -----------------------------------------------------------

class FatalStop : public LogCaptureTest {};

TEST_F(FatalStop, BeforeStartupLogsTheReasonAndEndsWithoutShutdown)
{
    DeleteFileA(PathInFolder("Log.txt").c_str());
    EXPECT_EQ(0xFFFFFFFFu, RunChild("FatalStopChild.BeforeStartup", folder_));
    // The shut-down sequence does nothing before start-up: no dump.
    EXPECT_EQ("ソフトイメージの数が許容量を越えました終了します\r\n", ReadLog());
}

class FatalStopWindow : public LogCaptureTest {};

TEST_F(FatalStopWindow, AfterStartupRunsTheShutdownAndDumps)
{
    DeleteFileA(PathInFolder("Log.txt").c_str());
    DWORD code = RunChild("FatalStopChildWindow.AfterStartup", folder_);
    std::string log = ReadLog();
    EXPECT_EQ(0xFFFFFFFFu, code) << log;

    size_t reason = Find(log, "漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ 1234 バイト )\r\n");
    ASSERT_NE(std::string::npos, reason) << log;
    size_t com = Find(log, "ＣＯＭを終了... 完了\r\n", reason);
    EXPECT_NE(std::string::npos, com) << log;
    size_t dump = Find(log, "\r\nAlloc memory dump\r\n", com);
    ASSERT_NE(std::string::npos, dump) << log;
    EXPECT_NE(std::string::npos, Find(log, "  file:leak.cpp  line:42  ", dump));
    // The dump is the last thing written.
    EXPECT_EQ(log.size() - 2, log.rfind("\r\n\r\n") + 2);
}
