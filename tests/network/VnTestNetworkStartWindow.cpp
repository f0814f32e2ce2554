// Start and stop of the network, its hidden window, and events before any start.
#include "VnNetworkTestKit.h"

using namespace Vornel;
using namespace VnNetworkTest;

namespace {

// The start and stop lines exactly as logged, including the spaces before some CR LF pairs; the
// logs are compared byte for byte.
const char START_LINES[] = "ネットワーク関連を初期化します\r\n初期化を完了しました \r\n";
const char STOP_LINES[] = "ネットワーク関連の終了処理を行います \r\nネットワーク関連の終了処理は完了しました\r\n";

// Needs no window: nothing here starts the network.
using NetworkUnstarted = NetworkTest;

// Before any start, both stopping and pumping return 0 at once and write nothing to the log.
TEST_F(NetworkUnstarted, StopAndPumpReturnAtOnceLoggingNothing)
{
    EXPECT_EQ(0, StopNetwork());
    EXPECT_EQ(0, PumpSocketMessages(1));
    EXPECT_EQ(0, PumpSocketMessages(0));
    EXPECT_EQ("", ReadLog());
}

TEST_F(NetworkUnstarted, StrayEventLogsTheLineAndReturnsZero)
{
    // Without a started network, any event (socket 1234 or 0, read or accept) logs the same error
    // line once and returns 0.
    EXPECT_EQ(0, HandleSocketEvent(nullptr, SOCKET_EVENT_MESSAGE, 1234, FD_READ));
    EXPECT_EQ(0, HandleSocketEvent(nullptr, SOCKET_EVENT_MESSAGE, 0, FD_ACCEPT));
    EXPECT_EQ("通信エラー No.1\r\n通信エラー No.1\r\n", ReadLog());
}

TEST_F(NetworkUnstarted, PumpsRefuseEveryHandle)
{
    // Every handle call returns -1 before a start, and unlike a stray event it logs nothing.
    EXPECT_EQ(-1, RecvSocket(MakeNetworkHandle(0, 0)));
    EXPECT_EQ(-1, SendSocket(MakeNetworkHandle(0, 0)));
    EXPECT_EQ(-1, AcceptNetWork());
    EXPECT_EQ(-1, CloseTcpSocket(MakeNetworkHandle(0, 0)));
    EXPECT_EQ(-1, CloseUdpSocket(MakeNetworkHandle(0, 0)));
    EXPECT_EQ("", ReadLog());
}

TEST_F(NetworkUnstarted, ErrorLineAppendsTheWinSockErrorAndStaysWithinItsBuffer)
{
    // The last WinSock error set here is appended in brackets; the call itself returns -1.
    WSASetLastError(10054);
    EXPECT_EQ(-1, LogNetworkError("%sに失敗しました", "accept"));
    EXPECT_EQ("ネットワークログ。acceptに失敗しました[10054]\r\n", ReadLog());

    // A text longer than the 1024-byte buffers is cut, not overrun.
    const std::string longText(3000, 'x');
    LogNetworkError("%s", longText.c_str());
    const std::string log = ReadLog();
    // ReadLog returns the whole log so far, so the first line is still the accept line and the
    // long line starts after its CR LF.
    const size_t second = log.find("\r\n") + 2;
    const std::string line = log.substr(second);
    EXPECT_EQ(0u, line.find("ネットワークログ。xxx"));
    // The cut line holds at most 1024 bytes of text plus its CR LF, and its only CR LF is at the
    // end.
    EXPECT_LE(line.size(), 1024u + 2u);
    EXPECT_EQ(line.size() - 2, line.find("\r\n")) << "one line";
}

using NetworkStartWindow = NetworkTest;

TEST_F(NetworkStartWindow, StartAndStopLogInOrderAndLeaveNothing)
{
    ASSERT_EQ(0, StartNetwork(nullptr));
    EXPECT_EQ(1, g_Network.started);
    HWND window = g_Network.hiddenWindow;
    ASSERT_NE(nullptr, window);
    char name[32] = {};
    GetClassNameA(window, name, sizeof(name));
    EXPECT_STREQ("WinSockProc", name);
    EXPECT_FALSE(IsWindowVisible(window));
    // The second start returns 0 without logging: the final log holds START_LINES only once.
    EXPECT_EQ(0, StartNetwork(nullptr)) << "a second start runs nothing";

    EXPECT_EQ(0, StopNetwork());
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(0, g_Network.started);
    EXPECT_EQ(nullptr, g_Network.hiddenWindow);
    // An empty list has the head linked straight to the tail sentinel.
    EXPECT_EQ(&g_Network.listTail, g_Network.listHead.next) << "the list is left empty and linked";
    EXPECT_EQ(std::string(START_LINES) + STOP_LINES, ReadLog());
    // After the stop an event finds no record, as before the start.
    EXPECT_EQ(0, HandleSocketEvent(nullptr, SOCKET_EVENT_MESSAGE, 77, FD_READ));
}

TEST_F(NetworkStartWindow, RestartsAndServesEventsAfterTheRestart)
{
    // Three full start/stop rounds, then a fourth start through Start(), which the test never
    // stops; the log therefore expects four start blocks and three stop blocks.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(0, StartNetwork(nullptr)) << "round " << round;
        ASSERT_NE(nullptr, g_Network.hiddenWindow);
        ASSERT_EQ(0, StopNetwork());
    }
    Start();
    uint16_t port = 0;
    ASSERT_GE(ListenLoopbackForTest(&port), 0);
    // The peer connects and then holds the connection open until testStage becomes 1, after the
    // accept has been seen.
    Peer peer([&](Peer &p) {
        p.Connect(port);
        p.WaitFor(p.testStage, 1);
    });
    // The first slot of the table filling up shows that the listener, opened after the restarts,
    // accepted the peer.
    EXPECT_TRUE(PumpUntil([] { return g_Network.table[0] != nullptr; })) << "no accept after the restart";
    peer.testStage = 1;
    EXPECT_TRUE(peer.Join());
    std::string expected;
    for (int i = 0; i < 4; ++i)
        expected += START_LINES + std::string(i < 3 ? STOP_LINES : "");
    EXPECT_EQ(expected, ReadLog());
}

struct StartFailureCase {
    int step;
    const char *line; // as logged: indented, CR LF
};

TEST_F(NetworkStartWindow, EachFailedStepLogsLeavesNothingAndALaterStartWorks)
{
    // Each case makes start fail at one step, from the WinSock start-up to the window creation.
    const StartFailureCase cases[] = {
        {NETWORK_START_FAIL_WSASTARTUP, "\tWinSock.DLLが導入されていません\r\n"},
        {NETWORK_START_FAIL_VERSION, "\tWinsock.DLLのバージョンが違います\r\n"},
        {NETWORK_START_FAIL_REGISTER, "\tネットワーク処理用の子ウインドウクラスの登録に失敗しました\r\n"},
        {NETWORK_START_FAIL_WINDOW, "\tネットワーク処理用の子ウインドウの作成に失敗しました\r\n"},
    };
    std::string expected;
    for (const StartFailureCase &c : cases) {
        SCOPED_TRACE(c.line);
        SetNetworkStartFailureForTest(c.step);
        EXPECT_EQ(-1, StartNetwork(nullptr));
        EXPECT_EQ(0, g_Network.started);
        EXPECT_EQ(nullptr, g_Network.hiddenWindow);
        EXPECT_EQ(0, PumpSocketMessages(1));
        EXPECT_EQ(0, StopNetwork()) << "nothing to stop";
        // A failed start logs only the opening line and its indented failure line, never the
        // completion line.
        expected += std::string("ネットワーク関連を初期化します\r\n") + c.line;

        // The class and WinSock were given back: the next start succeeds,
        // and its lines are no longer indented.
        SetNetworkStartFailureForTest(NETWORK_START_OK);
        ASSERT_EQ(0, StartNetwork(nullptr));
        ASSERT_NE(nullptr, g_Network.hiddenWindow);
        ASSERT_EQ(0, StopNetwork());
        expected += std::string(START_LINES) + STOP_LINES;
    }
    EXPECT_EQ(expected, ReadLog());
}

} // namespace
