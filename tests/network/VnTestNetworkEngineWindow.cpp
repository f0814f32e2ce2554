// Socket events that reach the engine's main window, before and after the
// network starts, and the network's end inside the engine's shut-down.
#include "VnNetworkTestKit.h"

using namespace Vornel;
using namespace VnNetworkTest;

namespace {

using NetworkEngineWindow = VnTest::EngineWindowTest;

// Runs the engine's pump until the condition holds, bounded.
bool PumpEngineUntil(const std::function<bool()> &done, int timeoutMs = 5000)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (PumpWindowMessages() != 0 || (int)(GetTickCount() - start) > timeoutMs)
            return false;
        Sleep(1);
    }
    return true;
}

int CountLines(const std::vector<std::string> &lines, const std::string &text)
{
    int count = 0;
    for (const std::string &line : lines)
        count += line == text;
    return count;
}

TEST_F(NetworkEngineWindow, MainWindowPassesSocketEventsOnBeforeAndAfterTheStart)
{
    HWND main = GetEngineWindow();
    const std::string stray = "通信エラー No.1";
    auto strayLines = [&] { return CountLines(VnTest::ReadLogLines(LogPath()), stray); };

    // Before the start: the list is empty (its sentinels linked), no crash.
    ASSERT_TRUE(PostMessageA(main, SOCKET_EVENT_MESSAGE, 4321, FD_READ));
    EXPECT_TRUE(PumpEngineUntil([&] { return strayLines() == 1; }));

    ASSERT_EQ(0, StartNetwork(nullptr));
    EXPECT_EQ(main, GetParent(g_Network.hiddenWindow)) << "a child of the main window";
    EXPECT_TRUE(GetWindowLongA(g_Network.hiddenWindow, GWL_STYLE) & WS_CHILD);
    uint16_t port = 0;
    const HandleId udp = MakeUdpRecordForTest(&port);
    ASSERT_GE(udp, 0);
    SocketRecord *record = SocketRecordForTest(udp);
    record->udpReadable = 0;
    ASSERT_TRUE(PostMessageA(main, SOCKET_EVENT_MESSAGE, (WPARAM)record->socket, FD_READ));
    EXPECT_TRUE(PumpEngineUntil([&] { return record->udpReadable == 1; }));
    ASSERT_TRUE(PostMessageA(main, SOCKET_EVENT_MESSAGE, 4321, FD_WRITE));
    EXPECT_TRUE(PumpEngineUntil([&] { return strayLines() == 2; }));

    // The shut-down stops the network, which closes the handle.
    ASSERT_EQ(0, ShutdownEngine());
    EXPECT_EQ(0, g_Network.started);
    const std::vector<std::string> lines = VnTest::ReadLogLines(LogPath());
    VnTest::ExpectLinesInOrder(lines, {"ネットワーク関連を初期化します", "初期化を完了しました ",
                                       "ネットワーク関連の終了処理を行います ",
                                       "ネットワーク関連の終了処理は完了しました"});
    VnTest::ExpectEmptyLeakDump(lines);
}

} // namespace
