// The layer over real sockets on 127.0.0.1: a blocking peer on a second
// thread, the test thread pumping the socket window until a condition holds.
#include "VnNetworkTestKit.h"

using namespace Vornel;
using namespace VnNetworkTest;

namespace {

const char REFUSAL_LINE[] = "空きソケットデータがなかったので accept を拒否しました \r\n";

// Fixture: each test starts the network and opens a loopback listener on a port the system picks,
// so every test body begins with a live listener handle and its port. A failed listen or a zero
// port stops the test in SetUp, before any peer tries to connect.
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
        // Pumps socket messages until the accept event fills the slot, then returns the handle id
        // kept in the record's list node. On timeout it returns -1, which the callers' ASSERT_GE
        // catches.
        if (!PumpUntil([slot] { return g_Network.table[slot] != nullptr; }))
            return -1;
        return g_Network.table[slot]->node.value;
    }
    // The list holds just the listener.
    void ExpectOnlyTheListenerListed()
    {
        // Starts from the head sentinel: the first node must be the listener and its next the tail
        // sentinel, so exactly one entry is listed.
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
    // Setting the counter to 2047 makes the first accept take check 2047 and the second wrap: the
    // second record gets check 0 and nextCheck becomes 1, as checked below.
    g_Network.nextCheck = 2047;
    // The peer reaches stage 1 once connected, which publishes its local port. It then stays
    // connected until testStage is set, so the record is not closed during the checks.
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
    // With slot 0 and check 2047 the handle must equal the id built from kind, check and slot.
    EXPECT_EQ(MakeHandleId(HANDLEKIND_NETWORK, 2047, 0), handle);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    EXPECT_EQ(0, memcmp(loopback, record->peerAddress, 4));
    // localPort is known only after the peer thread reaches stage 1, so the test waits for that
    // before comparing ports.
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
    // New records are linked right after the head sentinel, so the second accept comes first in
    // the list.
    EXPECT_EQ(next, g_Network.listHead.next->value) << "newest first";
    // Releases both peer threads so that their destructors can join them.
    first.testStage = second.testStage = 1;
}

TEST_F(NetworkLoopbackWindow, FullTableRefusesTheConnectionAndChangesNothing)
{
    // Keeps the counter so the refusal can be shown to have used no check number.
    const int check = g_Network.nextCheck;
    // Puts one placeholder record in every slot, so the accept finds no free slot.
    FillSlotsForTest(0, NETWORK_SLOT_COUNT);
    SocketRecord *placeholder = g_Network.table[0];
    Peer peer([&](Peer &p) {
        p.Connect(port_);
        p.WaitFor(p.testStage, 1);
    });
    EXPECT_TRUE(PumpUntil([&] { return CountInLog(REFUSAL_LINE) >= 1; }));
    // Every slot still holds the placeholder: the refusal wrote nothing into the table.
    for (int slot = 0; slot < NETWORK_SLOT_COUNT; ++slot)
        ASSERT_EQ(placeholder, g_Network.table[slot]) << slot;
    ExpectOnlyTheListenerListed();
    EXPECT_EQ(check, g_Network.nextCheck);
    ClearPlaceholdersForTest();
    peer.testStage = 1;
}

// One forced failure: the accept error or the WSAAsyncSelect error the script returns, the log
// line expected, and how many closes the script counts.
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
    // Routes the layer's socket calls through FakeCalls, whose script injects each case's error.
    SetSocketCallsForTest(&FakeCalls());
    for (const ForcedAcceptFailure &c : cases) {
        SCOPED_TRACE(c.name);
        Script().acceptError = c.acceptError;
        Script().selectError = c.selectError;
        // The close count is reset per case, so each expectation counts only that case's closes.
        Script().closes = 0;
        Peer peer([&](Peer &p) {
            p.Connect(port_);
            p.WaitFor(p.testStage, 1);
        });
        EXPECT_TRUE(PumpUntil([&] { return CountInLog(c.line) >= 1; }));
        // After either failure, slot 0 is empty, only the listener is listed and no check number
        // was used.
        EXPECT_EQ(nullptr, g_Network.table[0]);
        ExpectOnlyTheListenerListed();
        EXPECT_EQ(check, g_Network.nextCheck);
        EXPECT_EQ(c.closes, Script().closes);
        peer.testStage = 1;
    }
}

TEST_F(NetworkLoopbackWindow, MessagesTravelBothWaysWithASplitHeader)
{
    // The 5000-byte body goes out with its header split after 2 bytes and a 300 ms pause, so the
    // record holds a partial header between two reads.
    const Bytes body = Pattern(5000, 3);
    // Three messages in one segment, the middle one empty: the record should end up holding 3 + 9
    // = 12 bytes.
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
        // The peer reads the 4 header bytes plus the 30-byte body the test queues below.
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

    // Stage 1 lets the peer send the segment; stage 2 at the end lets its thread return.
    peer.testStage = 1;
    EXPECT_TRUE(PumpUntil([&] { return record->recvMessageBytes == 12; }));
    got.assign(12, 0);
    EXPECT_EQ(12, TakeBytesForTest(handle, got.data(), 12));
    EXPECT_EQ(Join({Pattern(3, 1), Pattern(9, 2)}), got);

    const Bytes out = Pattern(30, 4);
    ASSERT_EQ(0, QueueBytesForTest(handle, out.data(), 30));
    EXPECT_TRUE(PumpUntil([&] { return peer.Stage() >= 3; }));
    // The peer reaches stage 3 only after Receive returns, so echoed is complete when compared.
    EXPECT_EQ(Message(out), echoed);
    peer.testStage = 2;
}

TEST_F(NetworkLoopbackWindow, ConnectedRecordTalksToTheAcceptedOne)
{
    // The client dials the fixture's own listener; its record takes slot 0, so the accepted one
    // lands in slot 1. Connected stays 0 until pumping dispatches the connect event.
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
    // Closing the server handle reaches the client as a close event, which clears connected.
    EXPECT_TRUE(PumpUntil([&] { return clientRecord->connected == 0; }));
    EXPECT_EQ(clientRecord, GetTcpSocketRecord(client)) << "a peer's close does not close the handle";
}

TEST_F(NetworkLoopbackWindow, UdpRecordSeesADatagram)
{
    uint16_t udpPort = 0;
    const HandleId udp = MakeUdpRecordForTest(&udpPort);
    ASSERT_GE(udp, 0);
    // A plain WinSock UDP socket outside the layer sends three bytes to the record's port. Only
    // the readable flag is checked; the datagram is never read.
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
        // The peer reads the framed 8 MiB, then expects end of stream from the handle's close.
        received = p.Receive(4 + (size_t)LARGE);
        sawEnd = p.Receive(1).empty();
    });
    const HandleId handle = Accepted();
    ASSERT_GE(handle, 0);
    const Bytes body = Pattern((size_t)LARGE, 8);
    ASSERT_EQ(0, QueueBytesForTest(handle, body.data(), LARGE));
    // Bytes still held in the ring mean the close has to drain them before closing.
    EXPECT_GT(GetTcpSocketRecord(handle)->sendRing.held, 0) << "all went into the buffers at once";
    // The peer starts reading only now, so CloseTcpSocket must keep sending while it reads.
    peer.testStage = 1;
    EXPECT_EQ(0, CloseTcpSocket(handle));
    EXPECT_EQ(nullptr, g_Network.table[0]);
    // Joining the peer thread first makes received and sawEnd final before they are read.
    EXPECT_TRUE(peer.Join());
    EXPECT_TRUE(received == Message(body)) << "received " << received.size() << " bytes";
    EXPECT_TRUE(sawEnd);
}

TEST_F(NetworkLoopbackWindow, CloseGivesUpAfterASecondEachWayWhenThePeerStops)
{
    Peer peer([&](Peer &p) {
        if (!p.Connect(port_, 10000))
            return;
        // The header promises 100 bytes but only 10 follow, so the record waits for 90 more. The
        // peer also never reads, so neither direction can finish.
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
    // One second for each direction gives about two seconds in all; the 1900 lower bound leaves
    // room for timer slack.
    EXPECT_GE(elapsed, 1900);
    EXPECT_LE(elapsed, 5000);
    EXPECT_EQ(nullptr, g_Network.table[0]);
    peer.testStage = 1;
}

// ---- Many peers, slow readers, large amounts ----

// Peer i's messages: bodies of its own pattern, so that any byte landing
// with the wrong peer or out of place shows.
Bytes PeerBody(int peer, int message)
{
    // Lengths run from 50 to 349 and differ per peer and message. For example, peer 2's message 1
    // is 50 + 15 % 300 = 65 bytes with fill 3.
    return Pattern(50 + (size_t)(peer * 7 + message) % 300, (uint8_t)(peer + message));
}

struct SimultaneousCase {
    int peers;
    int messages;
};

// All peers send while the test thread does not pump, so that every read
// event is queued before the first is dispatched: the first handle's
// receive pump then dispatches the others'.
TEST_F(NetworkLoopbackWindow, PeersSendingAtTheSameMomentAreAllReadAndClosed)
{
    // One small case and one of forty peers sending five messages each.
    const SimultaneousCase cases[] = {{2, 1}, {40, 5}};
    for (const SimultaneousCase &c : cases) {
        SCOPED_TRACE(c.peers);
        std::vector<std::unique_ptr<Peer>> peers;
        for (int i = 0; i < c.peers; ++i)
            peers.push_back(std::make_unique<Peer>([&c, i, this](Peer &p) {
                if (!p.Connect(port_))
                    return;
                p.WaitFor(p.testStage, 1);
                Bytes wire;
                for (int m = 0; m < c.messages; ++m)
                    wire = Join({wire, Message(PeerBody(i, m))});
                p.SendAll(wire);
                p.Reach(1);
                p.WaitFor(p.testStage, 2);
                p.CloseSocket();
            }));
        // All connections must be accepted before any peer is allowed to send.
        ASSERT_TRUE(PumpUntil([&] { return (int)AcceptedRecords().size() == c.peers; }));
        for (auto &peer : peers)
            peer->testStage = 1;
        ASSERT_TRUE(VornelTest::WaitUntil([&] {
            for (auto &peer : peers)
                if (peer->Stage() < 1)
                    return false;
            return true;
        }));
        Sleep(100); // WinSock posts the read events meanwhile

        // Bytes taken from the handles, keyed by the peer's local port.
        std::map<uint16_t, Bytes> received;
        size_t expected = 0;
        for (int i = 0; i < c.peers; ++i)
            for (int m = 0; m < c.messages; ++m)
                expected += PeerBody(i, m).size();
        auto total = [&] {
            size_t sum = 0;
            for (const auto &entry : received)
                sum += entry.second.size();
            return sum;
        };
        // ServeHandles runs inside each pump round, taking bytes as they arrive until every peer's
        // total is in.
        EXPECT_TRUE(PumpUntil([&] {
            EXPECT_TRUE(ServeHandles(&received));
            return total() >= expected;
        })) << total() << " of " << expected << " bytes";
        for (int i = 0; i < c.peers; ++i) {
            Bytes wanted;
            for (int m = 0; m < c.messages; ++m)
                wanted = Join({wanted, PeerBody(i, m)});
            EXPECT_TRUE(received[peers[(size_t)i]->localPort] == wanted) << "peer " << i;
        }

        for (auto &peer : peers)
            peer->testStage = 2;
        // After the peers close, pumping goes on until auto close has removed every accepted
        // record.
        EXPECT_TRUE(PumpUntil([&] {
            EXPECT_TRUE(ServeHandles(&received));
            return AcceptedRecords().empty();
        })) << AcceptedRecords().size() << " handles left open";
        for (SocketRecord *record : AcceptedRecords())
            CloseTcpSocket(record->node.value); // so that the next case starts clean
        EXPECT_EQ(expected, total()) << "nothing more, nothing twice";
        for (auto &peer : peers)
            EXPECT_TRUE(peer->Join());
    }
}

// Peers on several threads connect, send one message and close, over and
// over: every message arrives and every handle closes.
TEST_F(NetworkLoopbackWindow, ConnectSendCloseCyclesDeliverEveryMessage)
{
    // 4 threads × 50 cycles = 200 connections. Each message body starts with the id t*cycles + n;
    // for thread 2, cycle 3 that is 103.
    const int threads = 4;
    const int cycles = 50;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int t = 0; t < threads; ++t)
        peers.push_back(std::make_unique<Peer>([t, this](Peer &own) {
            for (int n = 0; n < cycles; ++n) {
                PeerSocket p;
                if (!p.Connect(port_))
                    return;
                const uint32_t id = (uint32_t)(t * cycles + n);
                // The inner header carries the id, so each received body begins with the id and
                // then the peer body.
                p.SendAll(Message(Join({Header(id), PeerBody(t, n)})));
                p.CloseSocket();
                own.Reach(n + 1);
            }
        }));
    std::map<uint16_t, Bytes> received;
    std::vector<int> seen(threads * cycles, 0);
    int intact = 0;
    // For each port, collect parses whole id-plus-body messages from the front of the bytes and
    // erases them. It skips partial data until a later round.
    auto collect = [&] {
        EXPECT_TRUE(ServeHandles(&received));
        for (auto &entry : received) {
            Bytes &bytes = entry.second;
            if (bytes.size() < 4)
                continue;
            const uint32_t id = HeaderValue(bytes.data());
            // An id outside the table is left unparsed rather than counted.
            if (id >= seen.size())
                continue;
            const Bytes body = PeerBody((int)id / cycles, (int)id % cycles);
            if (bytes.size() < 4 + body.size())
                continue;
            ++seen[id];
            intact += Bytes(bytes.begin() + 4, bytes.begin() + 4 + (long)body.size()) == body;
            bytes.erase(bytes.begin(), bytes.begin() + 4 + (long)body.size());
        }
        // Done only when every thread has finished all its cycles, every id has been seen and no
        // accepted handle is left open.
        for (auto &peer : peers)
            if (peer->Stage() < cycles)
                return false;
        for (int count : seen)
            if (count == 0)
                return false;
        return AcceptedRecords().empty();
    };
    EXPECT_TRUE(PumpUntil(collect, 30000)) << AcceptedRecords().size() << " handles left open";
    // Every id must arrive exactly once and with its body intact.
    int once = 0;
    for (int count : seen)
        once += count == 1;
    EXPECT_EQ(threads * cycles, once);
    EXPECT_EQ(threads * cycles, intact);
    for (auto &peer : peers)
        EXPECT_TRUE(peer->Join());
}

// A peer reads nothing while many megabytes are queued for it, then reads
// everything: every byte arrives, in order.
TEST_F(NetworkLoopbackWindow, SlowReaderGetsEveryQueuedByte)
{
    // 24 pieces of 1 MiB, each with its own fill, 24 MiB in all.
    const int pieces = 24;
    const int32_t piece = 1024 * 1024;
    Bytes all;
    for (int i = 0; i < pieces; ++i)
        all = Join({all, Pattern((size_t)piece, (uint8_t)i)});
    Bytes bodies;
    Peer peer([&](Peer &p) {
        if (!p.Connect(port_, 10000))
            return;
        p.WaitFor(p.testStage, 1);
        // The peer waits before reading, so the socket buffers fill and the ring holds the rest.
        Sleep(500);
        Bytes body;
        // Message boundaries may differ from the queued pieces, so only the joined bodies are
        // compared.
        while (bodies.size() < all.size() && p.ReceiveMessage(&body))
            bodies.insert(bodies.end(), body.begin(), body.end());
        p.Reach(1);
    });
    const HandleId handle = Accepted();
    ASSERT_GE(handle, 0);
    for (int i = 0; i < pieces; ++i)
        ASSERT_EQ(0, QueueBytesForTest(handle, all.data() + (size_t)i * piece, piece));
    peer.testStage = 1;
    EXPECT_TRUE(PumpUntil([&] { return peer.Stage() >= 1; }, 20000));
    EXPECT_TRUE(peer.Join());
    EXPECT_EQ(all.size(), bodies.size());
    EXPECT_TRUE(bodies == all);
    // Once the peer has read everything, nothing is left in the send ring.
    EXPECT_EQ(0, GetTcpSocketRecord(handle)->sendRing.held);
}

// More than a receiver takes as one message, queued in pieces before the
// socket could take any: the receiving handle takes all of it.
TEST_F(NetworkLoopbackWindow, QueuedPiecesBeyondTheMessageLimitReachAnEngineReceiver)
{
    const HandleId client = ConnectLoopbackForTest(port_);
    ASSERT_GE(client, 0);
    const HandleId server = Accepted(1);
    ASSERT_GE(server, 0);
    SocketRecord *clientRecord = GetTcpSocketRecord(client);
    SocketRecord *serverRecord = GetTcpSocketRecord(server);
    ASSERT_TRUE(PumpUntil([&] { return clientRecord->connected == 1; }));

    const int32_t piece = 4 * 1024 * 1024 + 1;
    const int pieces = 5; // 20 MiB and 5 bytes, over the 16 MiB a receiver takes
    for (int i = 0; i < pieces; ++i) {
        const Bytes body = Pattern((size_t)piece, (uint8_t)i);
        // The first four pieces go straight into the ring without sending, so they wait together.
        // The last goes through QueueBytesForTest, which starts the send.
        if (i + 1 < pieces)
            ASSERT_EQ(0, WriteRingBuffer(&clientRecord->sendRing, body.data(), piece));
        else
            ASSERT_EQ(0, QueueBytesForTest(client, body.data(), piece));
    }
    Bytes got;
    EXPECT_TRUE(PumpUntil(
        [&] {
            // Taking the bytes each round empties the record's store so it can receive more.
            if (serverRecord->recvMessageBytes > 0) {
                Bytes part((size_t)serverRecord->recvMessageBytes);
                TakeBytesForTest(server, part.data(), (int32_t)part.size());
                got.insert(got.end(), part.begin(), part.end());
            }
            // Stopping on an error makes a failure show as an error instead of a timeout.
            return serverRecord->error || got.size() >= (size_t)piece * pieces;
        },
        20000));
    EXPECT_EQ(0, serverRecord->error);
    // The receiver must log no resize failure.
    EXPECT_EQ(0, CountInLog("リサイズに失敗しました"));
    ASSERT_EQ((size_t)piece * pieces, got.size());
    for (int i = 0; i < pieces; ++i)
        EXPECT_TRUE(Bytes(got.begin() + (long)i * piece, got.begin() + (long)(i + 1) * piece) ==
                    Pattern((size_t)piece, (uint8_t)i))
            << i;
}

} // namespace
