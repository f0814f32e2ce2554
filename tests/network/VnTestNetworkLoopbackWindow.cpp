// The layer over real sockets on 127.0.0.1: a blocking peer on a second
// thread, the test thread pumping the socket window until a condition holds.
#include "VnNetworkTestKit.h"

using namespace Vornel;
using namespace VnNetworkTest;

namespace {

const char REFUSAL_LINE[] = "空きソケットデータがなかったので accept を拒否しました \r\n";

class NetworkLoopbackWindow : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        Start();
        listener_ = ListenLoopbackForTest(&port_);
        ASSERT_GE(listener_, 0);
        ASSERT_NE(0, port_);
    }
    // The handle accepted into the slot, once the accept event has come.
    HandleId Accepted(int slot = 0)
    {
        if (!PumpUntil([slot] { return g_Network.table[slot] != nullptr; }))
            return -1;
        return g_Network.table[slot]->node.value;
    }
    // The list holds just the listener.
    void ExpectOnlyTheListenerListed()
    {
        const LinkNode *first = g_Network.listHead.next;
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(listener_, first->value);
        EXPECT_EQ(&g_Network.listTail, first->next);
    }

    HandleId listener_ = -1;
    uint16_t port_ = 0;
};

TEST_F(NetworkLoopbackWindow, AcceptMakesAMessageRecordAndCheckNumbersWrapAfter2047)
{
    g_Network.nextCheck = 2047;
    Peer first([&](Peer &p) {
        p.Connect(port_);
        p.Reach(1);
        p.WaitFor(p.testStage, 1);
    });
    const HandleId handle = Accepted(0);
    ASSERT_GE(handle, 0);
    const SocketRecord *record = GetTcpSocketRecord(handle);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(0, record->udp);
    EXPECT_EQ(1, record->valid);
    EXPECT_EQ(0, record->error);
    EXPECT_EQ(1, record->connected);
    EXPECT_EQ(0, record->lossReported);
    EXPECT_EQ(0, record->reservedA);
    EXPECT_EQ(1, record->reservedB);
    EXPECT_EQ(1, record->messageMode);
    EXPECT_EQ(1, record->autoClose);
    EXPECT_EQ(2047, record->check);
    EXPECT_EQ(MakeHandleId(HANDLEKIND_NETWORK, 2047, 0), handle);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    EXPECT_EQ(0, memcmp(loopback, record->peerAddress, 4));
    EXPECT_TRUE(PumpUntil([&] { return first.Stage() >= 1; }));
    EXPECT_EQ((int32_t)htons(first.localPort), record->peerPort) << "kept in network order";

    // The settings turn message mode and auto close off for the next one.
    g_Network.messageModeOff = 1;
    g_Network.autoCloseOff = 1;
    Peer second([&](Peer &p) {
        p.Connect(port_);
        p.WaitFor(p.testStage, 1);
    });
    const HandleId next = Accepted(1);
    ASSERT_GE(next, 0);
    EXPECT_EQ(0, GetTcpSocketRecord(next)->check);
    EXPECT_EQ(0, GetTcpSocketRecord(next)->messageMode);
    EXPECT_EQ(0, GetTcpSocketRecord(next)->autoClose);
    EXPECT_EQ(1, g_Network.nextCheck);
    EXPECT_EQ(next, g_Network.listHead.next->value) << "newest first";
    first.testStage = second.testStage = 1;
}

TEST_F(NetworkLoopbackWindow, FullTableRefusesTheConnectionAndChangesNothing)
{
    const int check = g_Network.nextCheck;
    FillSlotsForTest(0, NETWORK_SLOT_COUNT);
    SocketRecord *placeholder = g_Network.table[0];
    Peer peer([&](Peer &p) {
        p.Connect(port_);
        p.WaitFor(p.testStage, 1);
    });
    EXPECT_TRUE(PumpUntil([&] { return CountInLog(REFUSAL_LINE) >= 1; }));
    for (int slot = 0; slot < NETWORK_SLOT_COUNT; ++slot)
        ASSERT_EQ(placeholder, g_Network.table[slot]) << slot;
    ExpectOnlyTheListenerListed();
    EXPECT_EQ(check, g_Network.nextCheck);
    ClearPlaceholdersForTest();
    peer.testStage = 1;
}

struct ForcedAcceptFailure {
    const char *name;
    int acceptError, selectError;
    const char *line;
    int closes; // the accepted socket, closed again
};

TEST_F(NetworkLoopbackWindow, ForcedAcceptFailuresLogTheWinSockErrorAndLeaveNoTrace)
{
    // The select case first: a refused accept leaves the connection queued,
    // and WinSock reports no further accept event until accept is called.
    const ForcedAcceptFailure cases[] = {
        {"select", 0, WSAENOBUFS, "ネットワークログ。WSAAsyncSelectのエラー in AcceptNetWork[10055]\r\n", 1},
        {"accept", WSAEMFILE, 0, "ネットワークログ。acceptに失敗しました[10024]\r\n", 0},
    };
    const int check = g_Network.nextCheck;
    SetSocketCallsForTest(&FakeCalls());
    for (const ForcedAcceptFailure &c : cases) {
        SCOPED_TRACE(c.name);
        Script().acceptError = c.acceptError;
        Script().selectError = c.selectError;
        Script().closes = 0;
        Peer peer([&](Peer &p) {
            p.Connect(port_);
            p.WaitFor(p.testStage, 1);
        });
        EXPECT_TRUE(PumpUntil([&] { return CountInLog(c.line) >= 1; }));
        EXPECT_EQ(nullptr, g_Network.table[0]);
        ExpectOnlyTheListenerListed();
        EXPECT_EQ(check, g_Network.nextCheck);
        EXPECT_EQ(c.closes, Script().closes);
        peer.testStage = 1;
    }
}

TEST_F(NetworkLoopbackWindow, MessagesTravelBothWaysWithASplitHeader)
{
    const Bytes body = Pattern(5000, 3);
    const Bytes several = Join({Message(Pattern(3, 1)), Message(Pattern(0)), Message(Pattern(9, 2))});
    Bytes echoed;
    Peer peer([&](Peer &p) {
        if (!p.Connect(port_))
            return;
        const Bytes wire = Message(body);
        p.SendAll(Bytes(wire.begin(), wire.begin() + 2));
        Sleep(300);
        p.SendAll(Bytes(wire.begin() + 2, wire.end()));
        p.Reach(1);
        p.WaitFor(p.testStage, 1);
        p.SendAll(several); // one segment
        p.Reach(2);
        echoed = p.Receive(4 + 30);
        p.Reach(3);
        p.WaitFor(p.testStage, 2);
    });
    const HandleId handle = Accepted();
    ASSERT_GE(handle, 0);
    SocketRecord *record = GetTcpSocketRecord(handle);
    EXPECT_TRUE(PumpUntil([&] { return record->recvMessageBytes == 5000; }));
    EXPECT_LE(record->readEvents, 4) << "bytes left waiting in the socket would repeat the event";
    Bytes got(5000);
    EXPECT_EQ(5000, TakeBytesForTest(handle, got.data(), 5000));
    EXPECT_EQ(body, got);

    peer.testStage = 1;
    EXPECT_TRUE(PumpUntil([&] { return record->recvMessageBytes == 12; }));
    got.assign(12, 0);
    EXPECT_EQ(12, TakeBytesForTest(handle, got.data(), 12));
    EXPECT_EQ(Join({Pattern(3, 1), Pattern(9, 2)}), got);

    const Bytes out = Pattern(30, 4);
    ASSERT_EQ(0, QueueBytesForTest(handle, out.data(), 30));
    EXPECT_TRUE(PumpUntil([&] { return peer.Stage() >= 3; }));
    EXPECT_EQ(Message(out), echoed);
    peer.testStage = 2;
}

TEST_F(NetworkLoopbackWindow, ConnectedRecordTalksToTheAcceptedOne)
{
    const HandleId client = ConnectLoopbackForTest(port_);
    ASSERT_GE(client, 0);
    SocketRecord *clientRecord = GetTcpSocketRecord(client);
    EXPECT_EQ(0, clientRecord->connected) << "until the connect event";
    const HandleId server = Accepted(1);
    ASSERT_GE(server, 0);
    EXPECT_TRUE(PumpUntil([&] { return clientRecord->connected == 1; }));
    const Bytes body = Pattern(100, 6);
    ASSERT_EQ(0, QueueBytesForTest(client, body.data(), 100));
    SocketRecord *serverRecord = GetTcpSocketRecord(server);
    EXPECT_TRUE(PumpUntil([&] { return serverRecord->recvMessageBytes == 100; }));
    Bytes got(100);
    EXPECT_EQ(100, TakeBytesForTest(server, got.data(), 100));
    EXPECT_EQ(body, got);

    // The server's close reaches the client as a close event.
    ASSERT_EQ(0, CloseTcpSocket(server));
    EXPECT_TRUE(PumpUntil([&] { return clientRecord->connected == 0; }));
    EXPECT_EQ(clientRecord, GetTcpSocketRecord(client)) << "a peer's close does not close the handle";
}

TEST_F(NetworkLoopbackWindow, UdpRecordSeesADatagram)
{
    uint16_t udpPort = 0;
    const HandleId udp = MakeUdpRecordForTest(&udpPort);
    ASSERT_GE(udp, 0);
    SOCKET sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(udpPort);
    EXPECT_EQ(3, sendto(sender, "abc", 3, 0, (sockaddr *)&to, sizeof(to)));
    closesocket(sender);
    SocketRecord *record = SocketRecordForTest(udp);
    EXPECT_TRUE(PumpUntil([&] { return record->udpReadable == 1; }));
    EXPECT_EQ(1, record->udp);
}

// More than the loopback buffers hold, so that the close has to drain.
const int32_t LARGE = 8 * 1024 * 1024;

TEST_F(NetworkLoopbackWindow, CloseDeliversTheQueuedBytesWhileThePeerReads)
{
    Bytes received;
    bool sawEnd = false;
    Peer peer([&](Peer &p) {
        if (!p.Connect(port_, 10000))
            return;
        p.WaitFor(p.testStage, 1);
        received = p.Receive(4 + (size_t)LARGE);
        sawEnd = p.Receive(1).empty();
    });
    const HandleId handle = Accepted();
    ASSERT_GE(handle, 0);
    const Bytes body = Pattern((size_t)LARGE, 8);
    ASSERT_EQ(0, QueueBytesForTest(handle, body.data(), LARGE));
    EXPECT_GT(GetTcpSocketRecord(handle)->sendRing.held, 0) << "all went into the buffers at once";
    peer.testStage = 1;
    EXPECT_EQ(0, CloseTcpSocket(handle));
    EXPECT_EQ(nullptr, g_Network.table[0]);
    EXPECT_TRUE(peer.Join());
    EXPECT_TRUE(received == Message(body)) << "received " << received.size() << " bytes";
    EXPECT_TRUE(sawEnd);
}

TEST_F(NetworkLoopbackWindow, CloseGivesUpAfterASecondEachWayWhenThePeerStops)
{
    Peer peer([&](Peer &p) {
        if (!p.Connect(port_, 10000))
            return;
        p.SendAll(Join({Header(100), Pattern(10)})); // a message it never ends
        p.Reach(1);
        p.WaitFor(p.testStage, 1, 15000);
    });
    const HandleId handle = Accepted();
    ASSERT_GE(handle, 0);
    SocketRecord *record = GetTcpSocketRecord(handle);
    EXPECT_TRUE(PumpUntil([&] { return record->recvRemaining == 90; }));
    const Bytes body = Pattern((size_t)LARGE, 9);
    ASSERT_EQ(0, QueueBytesForTest(handle, body.data(), LARGE));
    EXPECT_GT(record->sendRing.held, 0);
    const int start = GetMilliCount();
    EXPECT_EQ(0, CloseTcpSocket(handle));
    const int elapsed = GetMilliCount() - start;
    EXPECT_GE(elapsed, 1900);
    EXPECT_LE(elapsed, 5000);
    EXPECT_EQ(nullptr, g_Network.table[0]);
    peer.testStage = 1;
}

} // namespace
