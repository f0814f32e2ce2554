/*
 * Exercises the engine's ring buffer and its linked list through their public calls, and checks
 * the RingBuffer fields directly after each step. The Ring fixture gives each test a zeroed record
 * and releases it in TearDown. It also offers Pattern, which makes distinct bytes, and Read, which
 * fails the test whenever ReadRingBuffer does not return 0. Tests either set readPos and writePos
 * by hand or drain the ring to put the wrap point where they want it, then grow, peek and read
 * across it. RingLog repeats refused growths under log capture, and LinkList walks a list held
 * between two sentinel nodes.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "VnLogCapture.h"
#include "core/VnCore.h"

using namespace Vornel;

namespace {

// A ring released at the end of every test, and a byte pattern to move.
class Ring : public ::testing::Test {
protected:
    void TearDown() override { ReleaseRingBuffer(&ring); }

    // Byte i is start + 13 * i cut to 8 bits. Because 13 is odd, any 256 consecutive bytes all
    // differ; for example, Pattern(3, 1) gives 1, 14, 27.
    static std::vector<uint8_t> Pattern(int count, int start)
    {
        std::vector<uint8_t> v((size_t)count);
        for (int i = 0; i < count; ++i)
            v[(size_t)i] = (uint8_t)(start + i * 13);
        return v;
    }

    // A nonzero peek reads without consuming. If the read fails, the test is marked failed and the
    // zero-filled vector is returned.
    std::vector<uint8_t> Read(int count, int peek = 0)
    {
        std::vector<uint8_t> v((size_t)count);
        EXPECT_EQ(0, ReadRingBuffer(&ring, v.data(), count, peek));
        return v;
    }

    RingBuffer ring = {};
};

TEST_F(Ring, FreshRingReadsNothing)
{
    uint8_t byte = 0x55;
    // A zero-count read from the empty ring succeeds, while the one-byte read is refused and
    // leaves the destination untouched.
    EXPECT_EQ(0, ReadRingBuffer(&ring, &byte, 0, 0));
    EXPECT_EQ(-1, ReadRingBuffer(&ring, &byte, 1, 0));
    EXPECT_EQ(0x55, byte);
    // Reserving zero bytes succeeds without allocating any storage.
    EXPECT_EQ(0, ReserveRingBuffer(&ring, 0));
    EXPECT_EQ(nullptr, ring.storage);
}

TEST_F(Ring, FirstReservationAddsSlack)
{
    EXPECT_EQ(0, ReserveRingBuffer(&ring, 10));
    EXPECT_NE(nullptr, ring.storage);
    // Ten bytes requested becomes a capacity of 1010, because the first allocation adds 1000 bytes
    // of slack.
    EXPECT_EQ(1010, ring.capacity);
    EXPECT_EQ(0, ring.readPos);
    EXPECT_EQ(0, ring.writePos);
    EXPECT_EQ(0, ring.held);
    uint8_t *storage = ring.storage;
    EXPECT_EQ(0, ReserveRingBuffer(&ring, 1010)); // fits: no regrowth
    EXPECT_EQ(storage, ring.storage);
}

// Capacity 1010 holding 600 bytes from offset 700, wrapped at the end.
TEST_F(Ring, GrowthUnwrapsHeldBytesInOrder)
{
    ASSERT_EQ(0, ReserveRingBuffer(&ring, 10));
    // With both positions at 700, only 310 bytes remain before the end. So 310 of the 600 bytes go
    // there and the other 290 wrap to offset 0, which leaves writePos at 290 and data[310] at
    // storage[0].
    ring.readPos = ring.writePos = 700;
    const std::vector<uint8_t> data = Pattern(600, 1);
    ASSERT_EQ(0, WriteRingBuffer(&ring, data.data(), 600));
    ASSERT_EQ(1010, ring.capacity);
    EXPECT_EQ(290, ring.writePos);
    EXPECT_EQ(data[310], ring.storage[0]);

    // 500 more bytes on top of the 600 held do not fit in 1010, so the ring grows to 2400 and
    // copies the held bytes to the start in read order.
    EXPECT_EQ(0, ReserveRingBuffer(&ring, 500));
    EXPECT_EQ(2400, ring.capacity);
    EXPECT_EQ(0, ring.readPos);
    EXPECT_EQ(600, ring.writePos);
    EXPECT_EQ(600, ring.held);
    EXPECT_EQ(0, memcmp(data.data(), ring.storage, 600));
    EXPECT_EQ(data, Read(600));
}

TEST_F(Ring, PeekLeavesBytesInPlace)
{
    const std::vector<uint8_t> data = Pattern(8, 3);
    ASSERT_EQ(0, WriteRingBuffer(&ring, data.data(), 8));
    // Peeking twice returns the same first four bytes and held stays at 8; only the read without
    // peek consumes them.
    const std::vector<uint8_t> first = Read(4, 1);
    EXPECT_EQ(first, Read(4, 1));
    EXPECT_EQ(8, ring.held);
    EXPECT_EQ(first, Read(4));
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 4, data.end()), Read(4));
    EXPECT_EQ(0, ring.held);
}

// A read ending exactly at the end of storage parks the read position at
// the capacity; the next read folds it back to offset 0.
TEST_F(Ring, ReadWrapsAtEndOfStorage)
{
    ASSERT_EQ(0, ReserveRingBuffer(&ring, 10)); // capacity 1010
    const std::vector<uint8_t> first = Pattern(1000, 0);
    ASSERT_EQ(0, WriteRingBuffer(&ring, first.data(), 1000));
    EXPECT_EQ(first, Read(1000));
    const std::vector<uint8_t> second = Pattern(10, 77);
    ASSERT_EQ(0, WriteRingBuffer(&ring, second.data(), 10));
    // The write ends exactly at the capacity, so writePos stays at 1010 instead of folding to 0.
    EXPECT_EQ(1010, ring.writePos);
    EXPECT_EQ(second, Read(10));
    EXPECT_EQ(1010, ring.readPos);

    const std::vector<uint8_t> third = Pattern(20, 5);
    ASSERT_EQ(0, WriteRingBuffer(&ring, third.data(), 20));
    EXPECT_EQ(1010, ring.capacity);
    // Both positions are parked at 1010 with nothing held, so 20 bytes fit without growth. They
    // come back from offset 0, leaving readPos at 20.
    EXPECT_EQ(third, Read(20));
    EXPECT_EQ(20, ring.readPos);
}

TEST_F(Ring, ReadAcrossTheWrap)
{
    ASSERT_EQ(0, ReserveRingBuffer(&ring, 10));
    std::vector<uint8_t> filler(1000);
    ASSERT_EQ(0, WriteRingBuffer(&ring, filler.data(), 1000));
    // Draining 1000 bytes puts both positions at 1000, which is 10 bytes before the end of the
    // 1010-byte storage.
    Read(1000);
    const std::vector<uint8_t> data = Pattern(30, 9);
    ASSERT_EQ(0, WriteRingBuffer(&ring, data.data(), 30)); // 10 at the end, 20 at the start
    EXPECT_EQ(20, ring.writePos);
    // The peek gathers both pieces but leaves readPos at 1000; the real read that follows ends at
    // 20.
    EXPECT_EQ(data, Read(30, 1));
    EXPECT_EQ(1000, ring.readPos);
    EXPECT_EQ(data, Read(30));
    EXPECT_EQ(20, ring.readPos);
}

// Streams many odd-sized chunks through a ring that regrows while wrapped.
TEST_F(Ring, StreamSurvivesRegrowth)
{
    const std::vector<uint8_t> data = Pattern(50000, 1);
    size_t written = 0, read = 0;
    int step = 0;
    while (read < data.size()) {
        // Write and read sizes cycle with different strides, and reads are capped at what was
        // written. Held bytes therefore pile up, the wrap point moves, and the ring regrows while
        // wrapped. Step 0 moves nothing.
        const size_t w = std::min(data.size() - written, (size_t)(step * 37 % 1500));
        ASSERT_EQ(0, WriteRingBuffer(&ring, data.data() + written, (int32_t)w));
        written += w;
        const size_t r = std::min(written - read, (size_t)(step * 53 % 900));
        const std::vector<uint8_t> got = Read((int)r);
        // The message reports the stream offset where the copy first went wrong.
        ASSERT_EQ(0, memcmp(data.data() + read, got.data(), r)) << "at " << read;
        read += r;
        ++step;
    }
    EXPECT_EQ(0, ring.held);
}

TEST_F(Ring, RefusesNegativeAndOversizedCounts)
{
    const std::vector<uint8_t> data = Pattern(100, 4);
    ASSERT_EQ(0, WriteRingBuffer(&ring, data.data(), 100));
    // Copies the whole record so that every field can be checked unchanged after the refused
    // calls.
    const RingBuffer before = ring;
    uint8_t byte = 0;
    EXPECT_EQ(-1, ReadRingBuffer(&ring, &byte, -1, 0));
    EXPECT_EQ(-1, ReadRingBuffer(&ring, &byte, 101, 0));
    EXPECT_EQ(-1, ReserveRingBuffer(&ring, -1));
    EXPECT_EQ(-1, ReserveRingBuffer(&ring, INT32_MIN));
    // 100 held: count + 150 + 1000 passes INT32_MAX long before 32-bit overflow would hide it.
    EXPECT_EQ(-1, ReserveRingBuffer(&ring, INT32_MAX));
    // This count makes the total pass INT32_MAX by exactly one; RingLog checks the resulting size
    // in the log.
    EXPECT_EQ(-1, ReserveRingBuffer(&ring, INT32_MAX - 1149));
    EXPECT_EQ(-1, WriteRingBuffer(&ring, data.data(), -5));
    EXPECT_EQ(before.storage, ring.storage);
    EXPECT_EQ(before.capacity, ring.capacity);
    EXPECT_EQ(before.readPos, ring.readPos);
    EXPECT_EQ(before.writePos, ring.writePos);
    EXPECT_EQ(before.held, ring.held);
    EXPECT_EQ(data, Read(100)); // nothing was lost
}

TEST_F(Ring, ReleaseAndResetZeroTheRecord)
{
    // Release frees the storage and also zeroes capacity and held.
    ASSERT_EQ(0, ReserveRingBuffer(&ring, 5));
    EXPECT_EQ(0, ReleaseRingBuffer(&ring));
    EXPECT_EQ(nullptr, ring.storage);
    EXPECT_EQ(0, ring.capacity);
    EXPECT_EQ(0, ring.held);
    RingBuffer other;
    // The record is filled with 0x5A bytes, yet Reset succeeds and zeroes every field.
    memset(&other, 0x5A, sizeof other);
    EXPECT_EQ(0, ResetRingBuffer(&other));
    EXPECT_EQ(nullptr, other.storage);
    EXPECT_EQ(0, other.readPos | other.writePos | other.held | other.capacity);
}

// A refused growth names the size that was asked for; a negative count is
// refused quietly.
class RingLog : public VornelTest::LogCaptureTest {
protected:
    void TearDown() override
    {
        ReleaseRingBuffer(&ring);
        LogCaptureTest::TearDown();
    }
    RingBuffer ring = {};
};

TEST_F(RingLog, OversizedGrowthIsLogged)
{
    const uint8_t data[100] = {1};
    ASSERT_EQ(0, WriteRingBuffer(&ring, data, 100));
    // A negative count fails without writing anything to the log.
    EXPECT_EQ(-1, ReserveRingBuffer(&ring, -1));
    EXPECT_EQ("", ReadLog());
    EXPECT_EQ(-1, ReserveRingBuffer(&ring, INT32_MAX - 1149));
    // The logged size is the requested count plus 1150: 2147482498 + 1150 = 2147483648, one past
    // INT32_MAX, followed by a CRLF.
    EXPECT_EQ("リングバッファの再確保に失敗しました(確保しようとしたサイズ 2147483648 byte)\r\n",
              ReadLog());
}

// Collects the values between the sentinels. It starts after head and stops at the node whose next
// is null, so neither head nor tail is included.
std::vector<int32_t> Walk(const LinkNode *head)
{
    std::vector<int32_t> values;
    for (const LinkNode *n = head->next; n->next != nullptr; n = n->next)
        values.push_back(n->value);
    return values;
}

TEST(LinkList, InsertAfterHeadKeepsNewestFirst)
{
    LinkNode head, tail, a, b, c;
    int recordA = 0;
    // InitLinkList links the two sentinels to each other, gives both the value -1, and leaves
    // head.previous null.
    EXPECT_EQ(0, InitLinkList(&head, &tail));
    EXPECT_EQ(-1, head.value);
    EXPECT_EQ(-1, tail.value);
    EXPECT_EQ(nullptr, head.previous);
    EXPECT_EQ(&head, tail.previous);
    EXPECT_TRUE(Walk(&head).empty());

    // Each insert goes right after the given node, so inserting after head puts the newest value
    // first. The last argument is stored as the node's record, and null is allowed.
    EXPECT_EQ(0, InsertLinkNode(&head, &a, 1, &recordA));
    EXPECT_EQ(0, InsertLinkNode(&head, &b, 2, nullptr));
    EXPECT_EQ(std::vector<int32_t>({2, 1}), Walk(&head));
    EXPECT_EQ(&recordA, a.record);
    EXPECT_EQ(&b, a.previous);
    EXPECT_EQ(&a, tail.previous);

    EXPECT_EQ(0, InsertLinkNode(&b, &c, 3, nullptr)); // in the middle
    EXPECT_EQ(std::vector<int32_t>({2, 3, 1}), Walk(&head));

    // Removing a node joins its two neighbours in both directions, as the head and tail links
    // checked next show.
    EXPECT_EQ(0, RemoveLinkNode(&b));
    EXPECT_EQ(&c, head.next);
    EXPECT_EQ(&head, c.previous);
    EXPECT_EQ(0, RemoveLinkNode(&a));
    EXPECT_EQ(&c, tail.previous);
    EXPECT_EQ(std::vector<int32_t>({3}), Walk(&head));
    EXPECT_EQ(0, RemoveLinkNode(&c));
    EXPECT_EQ(&tail, head.next);
    EXPECT_TRUE(Walk(&head).empty());
}

} // namespace
