// Message framing over the scripted sockets: exact bytes out, exact ring
// and record state after every event.
#include "VnNetworkTestKit.h"

using namespace Vornel;
using namespace VnNetworkTest;

namespace {

using NetworkFramingWindow = ScriptedSocketTest;

// ---- Receiving ----

TEST_F(NetworkFramingWindow, MessageInPiecesOfOneTwoOrThreeBytesCountsOnlyWhenWhole)
{
    const Bytes body = Pattern(10, 7);
    const Bytes wire = Message(body);
    for (int piece = 1; piece <= 3; ++piece) {
        SCOPED_TRACE(piece);
        for (size_t at = 0; at < wire.size(); at += (size_t)piece) {
            const size_t end = std::min(wire.size(), at + (size_t)piece);
            Arrive(Bytes(wire.begin() + at, wire.begin() + end));
            EXPECT_EQ(1, Event(FD_READ));
            const int32_t got = (int32_t)end;
            // Header bytes wait in the record; the size is set only once all 4 are in.
            EXPECT_EQ(got < 4 ? got : 0, record_->recvHeaderCount);
            EXPECT_EQ(got < 4 ? 0 : 4 + 10 - got, record_->recvRemaining);
            if (got >= 4) {
                EXPECT_EQ(10, record_->recvMessageSize);
            }
            EXPECT_EQ(got < 4 ? 0 : got - 4, record_->recvRing.held);
            EXPECT_EQ(got == (int32_t)wire.size() ? 10 : 0, record_->recvMessageBytes);
        }
        EXPECT_EQ(body, Take(100));
        EXPECT_EQ(0, record_->recvMessageBytes);
        EXPECT_EQ(0, record_->error);
    }
}

TEST_F(NetworkFramingWindow, TwoOfFourHeaderBytesWaitWithoutTouchingTheRing)
{
    const Bytes wire = Message(Pattern(300, 1));
    Arrive(Bytes(wire.begin(), wire.begin() + 2));
    Event(FD_READ);
    EXPECT_EQ(2, record_->recvHeaderCount);
    EXPECT_EQ(0, record_->recvRemaining);
    EXPECT_EQ(nullptr, record_->recvRing.storage) << "no room reserved before the size is known";
    EXPECT_EQ(1, Fake().recvCalls);

    Arrive(Bytes(wire.begin() + 2, wire.end()));
    Event(FD_READ);
    EXPECT_EQ(0, record_->recvHeaderCount);
    EXPECT_EQ(300, record_->recvMessageBytes);
    EXPECT_EQ(Pattern(300, 1), Take(300));
}

TEST_F(NetworkFramingWindow, SeveralMessagesInOneSegmentAreAllStored)
{
    Arrive(Join({Message(Pattern(5, 1)), Message(Pattern(7, 2)), Message(Pattern(1, 3))}));
    Event(FD_READ);
    EXPECT_EQ(13, record_->recvMessageBytes);
    EXPECT_EQ(Join({Pattern(5, 1), Pattern(7, 2), Pattern(1, 3)}), Take(13));
}

// The pump's own nested dispatch would take (and refuse) the read event
// WinSock posts for the bytes after an empty message: it reads on instead.
TEST_F(NetworkFramingWindow, ZeroLengthMessageIsConsumedAndReadingGoesOn)
{
    Arrive(Join({Header(0), Message(Pattern(3, 9)), Header(0)}));
    Event(FD_READ);
    EXPECT_EQ(3, record_->recvMessageBytes);
    EXPECT_EQ(0, record_->recvRemaining);
    EXPECT_TRUE(Fake().incoming.empty());
    EXPECT_EQ(Pattern(3, 9), Take(3));
}

// A read event for the same handle refused while its pump dispatched
// messages makes the pump read once more instead of waiting for an event
// that will not come again.
TEST_F(NetworkFramingWindow, OwnReadEventRefusedDuringThePumpIsNotLost)
{
    const Bytes wire = Message(Pattern(20, 4));
    Arrive(Bytes(wire.begin(), wire.begin() + 10));
    // The rest arrives during the body's first recv, and WinSock posts its
    // event, which the pump after that recv dispatches.
    Fake().onRecv = [&] {
        Fake().onRecv = [&] {
            Arrive(Bytes(wire.begin() + 10, wire.end()));
            PostMessageA(g_Network.hiddenWindow, SOCKET_EVENT_MESSAGE, SOCKET_A, FD_READ);
        };
    };
    Event(FD_READ);
    EXPECT_EQ(2, record_->readEvents) << "the posted event came, refused";
    EXPECT_EQ(20, record_->recvMessageBytes);
    EXPECT_EQ(Pattern(20, 4), Take(20));
}

TEST_F(NetworkFramingWindow, BodyWrappingTheRingResumesAfterShortFirstAndSecondPieces)
{
    Arrive(Message(Pattern(1000)));
    Event(FD_READ);
    ASSERT_EQ(2000, record_->recvRing.capacity);
    ASSERT_EQ(Pattern(1000), Take(1000));
    ASSERT_EQ(1000, record_->recvRing.writePos);

    const Bytes body = Pattern(1500, 50);
    // 600 to the end's 1000: a short first piece.
    Arrive(Join({Header(1500), Bytes(body.begin(), body.begin() + 600)}));
    Event(FD_READ);
    EXPECT_EQ(1600, record_->recvRing.writePos);
    EXPECT_EQ(900, record_->recvRemaining);
    EXPECT_EQ(600, record_->recvRing.held);
    EXPECT_EQ(2000, record_->recvRing.capacity) << "the room was there";
    // The 400 to the end, then 200 of the 500 at the start: a short second piece.
    Arrive(Bytes(body.begin() + 600, body.begin() + 1200));
    Event(FD_READ);
    EXPECT_EQ(200, record_->recvRing.writePos);
    EXPECT_EQ(300, record_->recvRemaining);
    EXPECT_EQ(1200, record_->recvRing.held);
    EXPECT_EQ(0, record_->recvMessageBytes);
    Arrive(Bytes(body.begin() + 1200, body.end()));
    Event(FD_READ);
    EXPECT_EQ(500, record_->recvRing.writePos);
    EXPECT_EQ(0, record_->recvRemaining);
    EXPECT_EQ(1500, record_->recvMessageBytes);
    EXPECT_EQ(body, Take(1500));
}

struct ReceiveErrorCase {
    const char *name;
    std::vector<FakeStep> steps;
    int32_t headerCount, remaining, held, writePos;
};

TEST_F(NetworkFramingWindow, ReceiveErrorsAtEachStepStopQuietlyAndResume)
{
    const Bytes body = Pattern(40, 3);
    // Capacity 1040 (a first message of 40 reserved 40 + 1000), writing at
    // 1020 after it was taken: a 40-byte body wraps after 20.
    const std::vector<ReceiveErrorCase> cases = {
        {"would block before the header", {{{}, WSAEWOULDBLOCK}}, 0, 0, 0, 1020},
        {"reset before the header", {{{}, WSAECONNRESET}}, 0, 0, 0, 1020},
        {"3 of 4 header bytes", {{{0x28, 0, 0}, 0}}, 3, 0, 0, 1020},
        {"error before the body", {{Header(40), 0}, {{}, WSAEWOULDBLOCK}}, 0, 40, 0, 1020},
        {"error on the second piece", {{Join({Header(40), Bytes(body.begin(), body.begin() + 20)}), 0}, {{}, WSAENOBUFS}},
         0, 20, 20, 0},
    };
    for (const ReceiveErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseReceiveSide(record_); // as a fresh record
        Arrive(Message(Pattern(40)));
        Event(FD_READ);
        ASSERT_EQ(40, (int)Take(40).size());
        // Move both positions to 1020 with a message taken away.
        Arrive(Message(Pattern(980)));
        Event(FD_READ);
        ASSERT_EQ(980, (int)Take(980).size());
        ASSERT_EQ(1040, record_->recvRing.capacity);
        ASSERT_EQ(1020, record_->recvRing.writePos);

        for (const FakeStep &step : c.steps)
            Fake().incoming.push_back(step);
        EXPECT_EQ(1, Event(FD_READ));
        EXPECT_EQ(0, record_->error) << "socket errors are not the record's";
        EXPECT_EQ(c.headerCount, record_->recvHeaderCount);
        EXPECT_EQ(c.remaining, record_->recvRemaining);
        EXPECT_EQ(c.held, record_->recvRing.held);
        EXPECT_EQ(c.writePos, record_->recvRing.writePos);
        EXPECT_TRUE(Fake().incoming.empty());

        // The rest of the wire then completes the same message.
        const size_t sent = c.remaining > 0 ? (size_t)(4 + 40 - c.remaining) : (size_t)c.headerCount;
        const Bytes wire = Message(body);
        Arrive(Bytes(wire.begin() + (long)sent, wire.end()));
        Event(FD_READ);
        EXPECT_EQ(40, record_->recvMessageBytes);
        EXPECT_EQ(body, Take(40));
    }
}

TEST_F(NetworkFramingWindow, MessageModeZeroMovesNothing)
{
    record_->messageMode = 0;
    Arrive(Message(Pattern(8)));
    Event(FD_READ);
    EXPECT_EQ(0, Fake().recvCalls);
    ASSERT_EQ(0, QueueBytesForTest(handle_, Pattern(8).data(), 8));
    Event(FD_WRITE);
    EXPECT_EQ(0, Fake().sendCalls);
    EXPECT_EQ(8, record_->sendRing.held);
    ReleaseSendSide(record_); // the close would wait for it
}

// ---- Sending ----

TEST_F(NetworkFramingWindow, PiecesQueuedBeforeAWriteEventTravelAsOneMessage)
{
    QueueBlocked(Pattern(10, 1));
    QueueBlocked(Pattern(20, 2));
    EXPECT_TRUE(Fake().written.empty());
    EXPECT_EQ(0, record_->sendRemaining) << "a refused header is due again";
    Event(FD_WRITE);
    EXPECT_EQ(Message(Join({Pattern(10, 1), Pattern(20, 2)})), Fake().written);
    EXPECT_EQ(0, record_->sendRing.held);
    EXPECT_EQ(0, record_->sendRemaining);
}

// A send that takes n bytes and then one that would block (a socket that
// takes nothing stops the pump by itself).
std::deque<int> ShortThenBlocked(int n) { return n > 0 ? std::deque<int>{n, -1} : std::deque<int>{0}; }

TEST_F(NetworkFramingWindow, ShortHeaderSendsResumeWithNoByteTwiceOrMissing)
{
    for (int first = 0; first < 4; ++first) {
        SCOPED_TRACE(first);
        Fake().written.clear();
        Fake().sendLimits = ShortThenBlocked(first);
        const Bytes body = Pattern(6, (uint8_t)first);
        ASSERT_EQ(0, QueueBytesForTest(handle_, body.data(), 6));
        EXPECT_EQ(4 - first, record_->headerUnsent);
        EXPECT_EQ(6, record_->sendRemaining) << "the header value stays while it goes out";
        const Bytes header = Header(6);
        EXPECT_EQ(Bytes(header.begin(), header.begin() + first), Fake().written);
        // Another 1 of the rest (none for the last), then all.
        Fake().sendLimits = ShortThenBlocked(first < 3 ? 1 : 0);
        Event(FD_WRITE);
        EXPECT_EQ(first < 3 ? 3 - first : 4 - first, record_->headerUnsent);
        Event(FD_WRITE);
        EXPECT_EQ(0, record_->headerUnsent);
        EXPECT_EQ(Message(body), Fake().written);
        EXPECT_EQ(0, record_->sendRing.held);
    }
}

TEST_F(NetworkFramingWindow, BodyWrappingTheRingGoesInTwoSendsAndResumesAfterAShortSecond)
{
    const Bytes first = Pattern(1000, 1);
    ASSERT_EQ(0, QueueBytesForTest(handle_, first.data(), 1000));
    ASSERT_EQ(2000, record_->sendRing.capacity);
    ASSERT_EQ(1000, record_->sendRing.readPos);
    Fake().written.clear();
    Fake().sendCalls = 0;

    // 1500 bytes from 1000: 1000 to the end, 500 from the start; the
    // second send takes 200 of them, the next would block.
    const Bytes body = Pattern(1500, 2);
    Fake().sendLimits = {4, 1000, 200, -1};
    ASSERT_EQ(0, QueueBytesForTest(handle_, body.data(), 1500));
    EXPECT_EQ(2000, record_->sendRing.capacity) << "no growth needed";
    EXPECT_EQ(200, record_->sendRing.readPos);
    EXPECT_EQ(300, record_->sendRemaining);
    EXPECT_EQ(300, record_->sendRing.held);
    EXPECT_EQ(4, Fake().sendCalls) << "header, first piece, second piece, the refused rest";
    Event(FD_WRITE);
    EXPECT_EQ(Message(body), Fake().written);
    EXPECT_EQ(500, record_->sendRing.readPos);
    EXPECT_EQ(0, record_->sendRemaining);
}

struct SendErrorCase {
    const char *name;
    std::deque<int> limits;
    size_t written;
    int32_t remaining, unsent, held, readPos;
};

TEST_F(NetworkFramingWindow, SendErrorsAtEachStepStopQuietlyAndResume)
{
    // Ring of capacity 1040 reading at 1020 (see the receive table), 40
    // bytes to send: a wrapping body.
    const Bytes body = Pattern(40, 5);
    const std::vector<SendErrorCase> cases = {
        {"refused header", {-1}, 0, 0, 0, 40, 1020},
        {"header sent, body refused", {4, -1}, 4, 40, 0, 40, 1020},
        {"first piece short", {4, 5, -1}, 9, 35, 0, 35, 1025},
        {"second piece refused", {4, 20, -1}, 24, 20, 0, 20, 0},
    };
    for (const SendErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseSendSide(record_);
        ASSERT_EQ(0, QueueBytesForTest(handle_, Pattern(40).data(), 40));
        ASSERT_EQ(0, QueueBytesForTest(handle_, Pattern(980).data(), 980));
        ASSERT_EQ(1040, record_->sendRing.capacity);
        ASSERT_EQ(1020, record_->sendRing.readPos);
        Fake().written.clear();

        Fake().sendLimits = c.limits;
        ASSERT_EQ(0, QueueBytesForTest(handle_, body.data(), 40));
        EXPECT_EQ(0, record_->error);
        EXPECT_EQ(c.written, Fake().written.size());
        EXPECT_EQ(c.remaining, record_->sendRemaining);
        EXPECT_EQ(c.unsent, record_->headerUnsent);
        EXPECT_EQ(c.held, record_->sendRing.held);
        EXPECT_EQ(c.readPos, record_->sendRing.readPos);
        EXPECT_TRUE(Fake().sendLimits.empty());
        Event(FD_WRITE);
        EXPECT_EQ(Message(body), Fake().written);
        EXPECT_EQ(0, record_->sendRing.held);
    }
}

// A send that takes part of what it was given, without saying it would
// block, arms no write event: the pump sends on until the socket says so.
TEST_F(NetworkFramingWindow, ShortSendsGoOnUntilTheSocketWouldBlock)
{
    const Bytes body = Pattern(3000, 7);
    // Header 2 + 1 + 1, body 1000 + 50, then the rest in one.
    Fake().sendLimits = {2, 1, 100, 1000, 50};
    ASSERT_EQ(0, QueueBytesForTest(handle_, body.data(), 3000));
    EXPECT_EQ(Message(body), Fake().written);
    EXPECT_EQ(6, Fake().sendCalls);
    EXPECT_EQ(0, record_->sendRing.held);
    EXPECT_EQ(0, record_->sendRemaining);
    EXPECT_EQ(0, record_->headerUnsent);

    // A short piece and then a refusal: the pump stops there and the next
    // write event goes on.
    Fake().written.clear();
    Fake().sendLimits = {4, 10, -1};
    ASSERT_EQ(0, QueueBytesForTest(handle_, body.data(), 100));
    EXPECT_EQ(90, record_->sendRemaining);
    Event(FD_WRITE);
    EXPECT_EQ(Message(Bytes(body.begin(), body.begin() + 100)), Fake().written);
}

// Pieces queued together join into one message, but never into one larger
// than a receiver takes: the rest goes as the next message.
TEST_F(NetworkFramingWindow, JoinedPiecesNeverMakeAMessageLargerThanAReceiverTakes)
{
    g_Network.maxMessageSize = 100;
    const Bytes all = Join({Pattern(60, 1), Pattern(70, 2), Pattern(120, 3)});
    QueueBlocked(Bytes(all.begin(), all.begin() + 60));
    QueueBlocked(Bytes(all.begin() + 60, all.begin() + 130));
    QueueBlocked(Bytes(all.begin() + 130, all.end()));
    Event(FD_WRITE);
    const Bytes wire = Join({Message(Bytes(all.begin(), all.begin() + 100)),
                             Message(Bytes(all.begin() + 100, all.begin() + 200)),
                             Message(Bytes(all.begin() + 200, all.end()))});
    EXPECT_EQ(wire, Fake().written);
    EXPECT_EQ(0, record_->sendRing.held);

    // A receiver with the same limit takes all of it.
    const HandleId receiver = Adopt(SOCKET_B);
    Arrive(wire, SOCKET_B);
    Event(FD_READ, SOCKET_B);
    SocketRecord *record = GetTcpSocketRecord(receiver);
    EXPECT_EQ(0, record->error);
    ASSERT_EQ(250, record->recvMessageBytes);
    Bytes got(250);
    EXPECT_EQ(250, TakeBytesForTest(receiver, got.data(), 250));
    EXPECT_EQ(all, got);
}

// ---- Re-entry ----

// A nested event of another handle is refused, as the busy flag says, and
// the pump holding the flag serves it before it ends: WinSock posts no
// second event for bytes that wait unread, nor for room that waits unused.
TEST_F(NetworkFramingWindow, NestedEventForAnotherHandleIsRefusedAndServedBeforeThePumpEnds)
{
    const HandleId other = Adopt(SOCKET_B);
    ASSERT_GE(other, 0);
    SocketRecord *otherRecord = GetTcpSocketRecord(other);
    Arrive(Message(Pattern(4, 1)), SOCKET_B);
    int nested = 0;
    int recvCallsThen = -1;
    Fake(SOCKET_A).onRecv = [&] {
        nested = RecvSocket(other);
        recvCallsThen = Fake(SOCKET_B).recvCalls;
    };
    Arrive(Message(Pattern(2, 2)));
    Event(FD_READ);
    EXPECT_EQ(-1, nested);
    EXPECT_EQ(0, recvCallsThen) << "refused before any recv";
    EXPECT_EQ(2, record_->recvMessageBytes);
    EXPECT_EQ(4, otherRecord->recvMessageBytes) << "read with no second event";
    EXPECT_EQ(Pattern(4, 1), [&] {
        Bytes out(4);
        TakeBytesForTest(other, out.data(), 4);
        return out;
    }());

    // The same for sending.
    Fake(SOCKET_B).sendLimits = {-1};
    ASSERT_EQ(0, QueueBytesForTest(other, Pattern(5, 4).data(), 5));
    int nestedSend = 0;
    size_t writtenThen = 99;
    Fake(SOCKET_A).onSend = [&] {
        nestedSend = SendSocket(other);
        writtenThen = Fake(SOCKET_B).written.size();
    };
    ASSERT_EQ(0, QueueBytesForTest(handle_, Pattern(3, 5).data(), 3));
    EXPECT_EQ(-1, nestedSend);
    EXPECT_EQ(0u, writtenThen) << "refused before any send";
    EXPECT_EQ(Message(Pattern(3, 5)), Fake(SOCKET_A).written);
    EXPECT_EQ(0, otherRecord->sendRing.held) << "written with no second event";
    EXPECT_EQ(Message(Pattern(5, 4)), Fake(SOCKET_B).written);
}

struct RefusedEventsCase {
    const char *name;
    int event;    // FD_READ or FD_WRITE
    bool chained; // each served handle's pump meets the next one's event
};

// Many handles' events dispatched during one pump (all at once, or each
// during the pump that serves the one before): every one is served before
// the outer pump returns, and each handle's bytes move whole.
TEST_F(NetworkFramingWindow, EveryEventRefusedDuringAPumpIsServed)
{
    const int count = 40;
    const RefusedEventsCase cases[] = {
        {"reads at once", FD_READ, false},
        {"reads chained", FD_READ, true},
        {"writes at once", FD_WRITE, false},
        {"writes chained", FD_WRITE, true},
    };
    SOCKET next = FAKE_SOCKET_BASE + 100;
    for (const RefusedEventsCase &c : cases) {
        SCOPED_TRACE(c.name);
        const bool reading = c.event == FD_READ;
        std::vector<SOCKET> sockets;
        std::vector<HandleId> handles;
        for (int i = 0; i < count; ++i) {
            sockets.push_back(next++);
            handles.push_back(Adopt(sockets.back()));
            ASSERT_GE(handles.back(), 0);
        }
        for (int i = 0; i < count; ++i) {
            const Bytes body = Pattern(10 + (size_t)i, (uint8_t)i);
            if (reading) {
                Arrive(Message(body), sockets[i]);
            } else {
                Fake(sockets[i]).sendLimits = {-1};
                ASSERT_EQ(0, QueueBytesForTest(handles[i], body.data(), (int32_t)body.size()));
                ASSERT_EQ(0u, Fake(sockets[i]).written.size());
            }
        }
        auto post = [&](int i) { PostMessageA(g_Network.hiddenWindow, SOCKET_EVENT_MESSAGE, sockets[i], c.event); };
        for (int i = 0; i < count; ++i) {
            if (c.chained && i + 1 < count) {
                std::function<void()> &hook = reading ? Fake(sockets[i]).onRecv : Fake(sockets[i]).onSend;
                hook = [&post, i] { post(i + 1); };
            }
            if (!c.chained || i == 0)
                post(i);
        }
        // The outer pump is the scripted handle's own; its first dispatch
        // meets the posted events.
        if (reading) {
            Arrive(Message(Pattern(1)));
            Event(FD_READ);
            EXPECT_EQ(Pattern(1), Take(1));
        } else {
            ASSERT_EQ(0, QueueBytesForTest(handle_, Pattern(1).data(), 1));
        }
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            const Bytes body = Pattern(10 + (size_t)i, (uint8_t)i);
            SocketRecord *record = GetTcpSocketRecord(handles[i]);
            if (reading) {
                ASSERT_EQ((int32_t)body.size(), record->recvMessageBytes);
                Bytes got(body.size());
                TakeBytesForTest(handles[i], got.data(), (int32_t)got.size());
                EXPECT_EQ(body, got);
            } else {
                EXPECT_EQ(Message(body), Fake(sockets[i]).written);
            }
            EXPECT_EQ(0, record->readDeferred + record->writeDeferred);
            ASSERT_EQ(0, CloseTcpSocket(handles[i]));
        }
        Fake().written.clear();
    }
}

// ---- Records and dispatch ----

TEST_F(NetworkFramingWindow, ConnectEventSetsConnectedOnlyWithoutAnError)
{
    record_->connected = 0;
    Event(FD_CONNECT, SOCKET_A, WSAECONNREFUSED);
    EXPECT_EQ(0, record_->connected);
    Event(FD_CONNECT);
    EXPECT_EQ(1, record_->connected);
    record_->lossReported = 1;
    Event(FD_CLOSE);
    EXPECT_EQ(0, record_->connected);
    EXPECT_EQ(0, record_->lossReported);
    // A peer's close alone does not close the handle.
    PumpSocketMessages(1);
    EXPECT_EQ(record_, GetTcpSocketRecord(handle_));
}

TEST_F(NetworkFramingWindow, UdpEventsSetTheirFlags)
{
    const HandleId udp = Adopt(SOCKET_B, 1);
    SocketRecord *record = SocketRecordForTest(udp);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(1, Event(FD_READ, SOCKET_B));
    EXPECT_EQ(1, record->udpReadable);
    EXPECT_EQ(0, record->udpWritable);
    EXPECT_EQ(1, Event(FD_WRITE, SOCKET_B));
    EXPECT_EQ(1, record->udpWritable);
    EXPECT_EQ(0, Fake(SOCKET_B).recvCalls);
}

TEST_F(NetworkFramingWindow, ClosesRefuseTheOtherKindAndChangeNothing)
{
    const HandleId udp = Adopt(SOCKET_B, 1);
    ASSERT_GE(udp, 0);
    EXPECT_EQ(-1, CloseTcpSocket(udp));
    EXPECT_EQ(-1, CloseUdpSocket(handle_));
    EXPECT_EQ(0, Script().closes);
    EXPECT_NE(nullptr, SocketRecordForTest(udp));
    EXPECT_EQ(record_, GetTcpSocketRecord(handle_));
    EXPECT_EQ(0, CloseUdpSocket(udp));
    EXPECT_EQ(nullptr, SocketRecordForTest(udp));
    EXPECT_EQ(1, Script().closes);
}

TEST_F(NetworkFramingWindow, OldHandleStaysInvalidOnceItsSlotIsReused)
{
    const int slot = HandleSlotOf(handle_);
    ASSERT_EQ(0, CloseTcpSocket(handle_));
    const HandleId again = Adopt(SOCKET_B);
    EXPECT_EQ(slot, HandleSlotOf(again));
    EXPECT_NE(handle_, again);
    EXPECT_EQ(nullptr, GetTcpSocketRecord(handle_));
    EXPECT_EQ(-1, CloseTcpSocket(handle_));
    EXPECT_EQ(-1, RecvSocket(handle_));
    EXPECT_NE(nullptr, GetTcpSocketRecord(again));
}

TEST_F(NetworkFramingWindow, ErrorFlaggedHandleIsClosedWhateverItsAutoClose)
{
    record_->autoClose = 0;
    record_->error = 1;
    // Would keep a drain busy for a second if the error did not end it.
    record_->recvRemaining = 10;
    ASSERT_EQ(0, WriteRingBuffer(&record_->sendRing, Pattern(10).data(), 10));
    const int start = GetMilliCount();
    PumpSocketMessages(1);
    EXPECT_LT(GetMilliCount() - start, 500);
    EXPECT_EQ(nullptr, GetTcpSocketRecord(handle_));
    EXPECT_EQ(0, CountInLog("エラーが発生しています"));
}

TEST_F(NetworkFramingWindow, LostHandleWithAutoCloseIsClosed)
{
    record_->connected = 0;
    record_->lossReported = 1;
    record_->autoClose = 0;
    PumpSocketMessages(1);
    EXPECT_EQ(record_, GetTcpSocketRecord(handle_)) << "no auto close";
    record_->autoClose = 1;
    PumpSocketMessages(1);
    EXPECT_EQ(nullptr, GetTcpSocketRecord(handle_));
}

} // namespace
