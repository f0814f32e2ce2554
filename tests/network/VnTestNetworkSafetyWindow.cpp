// Peer-chosen lengths: a header asking for too much flags the handle, costs
// no large allocation and leads to a quick close.
#include "VnNetworkTestKit.h"

using namespace Vornel;
using namespace VnNetworkTest;

namespace {

using NetworkSafetyWindow = ScriptedSocketTest;

// Builds the exact line logged when a header length is refused, with the size in decimal, so each
// case looks for its own value in the log.
std::string ResizeLine(uint32_t size)
{
    return "受信データを保存するリングバッファのリサイズに失敗しました(データサイズ " + std::to_string(size) +
           " byte)\r\n";
}

// One refused header length, with a label that SCOPED_TRACE prints when a check fails.
struct HugeHeaderCase {
    const char *name;
    uint32_t value;
};

TEST_F(NetworkSafetyWindow, HugeHeadersFlagTheHandleWithoutALargeAllocation)
{
    // Covers values that are negative when read as int32 and positive values past the limit; the
    // last case is the smallest length that must be refused.
    const HugeHeaderCase cases[] = {
        {"top bit set", 0x80000000u},
        {"all bits set", 0xFFFFFFFFu},
        {"largest positive", 0x7FFFFFFFu},
        {"just above the message limit", (uint32_t)NETWORK_DEFAULT_MAX_MESSAGE + 1},
    };
    int round = 0;
    for (const HugeHeaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        // Each round adopts its own fake socket, so a record from an earlier round is never
        // reused.
        const SOCKET s = FAKE_SOCKET_BASE + 10 + (SOCKET)round;
        const HandleId handle = Adopt(s);
        ASSERT_GE(handle, 0);
        SocketRecord *record = GetTcpSocketRecord(handle);
        // With automatic close off, the record stays readable after the error; the pump at the end
        // of the round is still expected to remove it.
        record->autoClose = 0;

        // The peak is reset just before the data arrives, so the 64 KiB bound covers only this
        // read, including any block that was freed again.
        ResetTrackedPeakSize();
        const int32_t before = GetTrackedTotalSize();
        Arrive(Join({Header(c.value), Pattern(64)}), s);
        Event(FD_READ, s);
        EXPECT_LT(GetTrackedPeakSize() - before, 64 * 1024) << "a large block was allocated, even if freed";
        // Error set, nothing left to receive and no ring storage: the header was refused before
        // any buffer of that size existed.
        EXPECT_EQ(1, record->error);
        EXPECT_EQ(0, record->recvRemaining);
        EXPECT_EQ(nullptr, record->recvRing.storage);
        EXPECT_EQ(1, CountInLog(ResizeLine(c.value)));

        EXPECT_EQ(-1, RecvSocket(handle));
        // The log is kept across rounds, so this line has appeared once per round so far, not once
        // in all.
        EXPECT_EQ(round, CountInLog("このネットワークハンドルにはエラーが発生しています in RecvSocket\r\n"));

        // Closed by the next pump, with no drain of its half-read message.
        const int start = GetMilliCount();
        // The closing pump must finish within 500 ms and must not wait for the 64 pattern bytes
        // that follow the header.
        PumpSocketMessages(1);
        EXPECT_LT(GetMilliCount() - start, 500);
        EXPECT_EQ(nullptr, SocketRecordForTest(handle));
    }
}

TEST_F(NetworkSafetyWindow, ReceiveCapRefusesTheMessageThatWouldPassIt)
{
    // The three bodies below total 4096 + 4096 + 1808 = 10000, exactly the cap, and each one fits
    // the 4096 message limit.
    g_Network.maxMessageSize = 4096;
    g_Network.receiveCap = 10000;
    Arrive(Message(Pattern(4096)));
    Arrive(Message(Pattern(4096)));
    Arrive(Message(Pattern(1808)));
    Event(FD_READ);
    ASSERT_EQ(0, record_->error);
    ASSERT_EQ(10000, record_->recvRing.held);
    // An empty message adds nothing, so the ring stays at the cap and is not refused.
    Arrive(Header(0));
    Event(FD_READ);
    EXPECT_EQ(0, record_->error) << "an empty message fits at the cap";
    // A one-byte body would bring the ring to 10001 bytes, over the cap, so it is refused and
    // logged with size 1.
    Arrive(Join({Header(1), Pattern(1)}));
    Event(FD_READ);
    EXPECT_EQ(1, record_->error);
    EXPECT_EQ(1, CountInLog(ResizeLine(1)));
    EXPECT_EQ(10000, record_->recvRing.held) << "what arrived whole stays readable";

    // A second handle checks the per-message limit on its own: 4097 is one past maxMessageSize and
    // is refused even with an empty ring.
    const HandleId other = Adopt(SOCKET_B);
    Arrive(Header(4097), SOCKET_B);
    Event(FD_READ, SOCKET_B);
    EXPECT_EQ(1, GetTcpSocketRecord(other)->error);
    EXPECT_EQ(1, CountInLog(ResizeLine(4097)));
}

TEST_F(NetworkSafetyWindow, RingFilledToItsCapNeverGrowsBeyondHalfAgainPlus1000)
{
    g_Network.maxMessageSize = 4096;
    g_Network.receiveCap = 10000;
    // 10000 * 3 / 2 + 1000 = 16000 bytes, the largest capacity the ring may reach.
    const int32_t bound = 10000 * 3 / 2 + 1000;
    // Each fill totals exactly 10000: full-size messages, ten of 1000, tiny messages between full
    // ones, and tiny messages grouped in the middle.
    const std::vector<std::vector<int>> fills = {
        {4096, 4096, 1808},
        {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000},
        {1, 4096, 1, 4096, 1, 1805},
        {4096, 1, 1, 1, 4096, 1805},
    };
    int round = 0;
    for (const std::vector<int> &sizes : fills) {
        SCOPED_TRACE(round);
        const SOCKET s = FAKE_SOCKET_BASE + 20 + (SOCKET)round++;
        const HandleId handle = Adopt(s);
        SocketRecord *record = GetTcpSocketRecord(handle);
        int32_t total = 0;
        for (int size : sizes) {
            Arrive(Message(Pattern((size_t)size)), s);
            Event(FD_READ, s);
            total += size;
            ASSERT_EQ(0, record->error);
            // recvMessageBytes grows by each body's size, with no error, even when the last
            // message brings the total exactly to the cap.
            ASSERT_EQ(total, record->recvMessageBytes);
            EXPECT_LE(record->recvRing.capacity, bound);
        }
        EXPECT_EQ(10000, total);
        ASSERT_EQ(0, CloseTcpSocket(handle));
    }
}

} // namespace
