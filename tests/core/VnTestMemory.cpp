/*
 * Exercises the tracked allocator. Each block carries an AllocHeader linked into a list whose head
 * is the newest block. The tests check header fields, the log text written for allocations, frees,
 * dumps and damaged headers, the running size and count totals, refused sizes, sharing between
 * threads, and a countdown that fails a chosen allocation. The TrackedMemory fixture saves the
 * process's tracker settings and installs a quiet set, so only what a test enables reaches the
 * captured log; TearDown restores the saved settings. Most tests compare totals against a baseline
 * taken at their start, but the dump tests require an empty list.
 */
#include "VnLogCapture.h"

#include "core/VnCore.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

using namespace Vornel;
using VornelTest::LogCaptureTest;

namespace {

// Builds the record text the tracker is expected to log for one block: size in bytes and
// kilobytes, source name, line, ID, the address as hex digits, then data. Callers pass data
// already formatted as the printable prefix, '>', and the hex bytes. The address goes through
// uintptr_t to unsigned, so only its low 32 bits appear, and a size of 2048 prints as 2.000kb.
std::string RecordLine(const void *memory, int size, const char *name, int line, int id, const char *data)
{
    char head[256];
    snprintf(head, sizeof(head), "\tsize:%d(%.3fkb)  file:%s  line:%d  ID:%d  addr:%08x  data:<", size,
             size / 1024.0, name, line, id, (unsigned)(uintptr_t)memory);
    return std::string(head) + data + "\r\n";
}

// Every header from the head to the end node, newest first.
std::vector<const AllocHeader *> ListedHeaders()
{
    std::vector<const AllocHeader *> list;
    // The walk stops at null as well as at the end node, so a broken link cannot run past the
    // list; the end node itself is never added.
    for (const AllocHeader *h = GetTrackedHead(); h != nullptr && h != GetTrackerEndNode(); h = h->Next)
        list.push_back(h);
    return list;
}

} // namespace

class TrackedMemory : public LogCaptureTest {
protected:
    void SetUp() override
    {
        LogCaptureTest::SetUp();
        // Saved before any change so that TearDown can restore the settings this test found.
        savedSettings_ = GetTrackerSettings();
        // Size 0 is traced by default; a size no test uses keeps the log quiet.
        quiet_ = TrackerSettings{0, 0, 0, INT_MAX};
        SetTrackerSettings(quiet_);
    }
    void TearDown() override
    {
        SetTrackerSettings(savedSettings_);
        LogCaptureTest::TearDown();
    }
    TrackerSettings savedSettings_;
    TrackerSettings quiet_;
};

// Each case logs one block directly. The expected data shows that at most 16 bytes are dumped,
// that tab and 0x80 print as '.' while 0x7f prints as itself, and that an empty block yields only
// '> ]'.
TEST_F(TrackedMemory, RecordLineShowsFieldsPrintableBytesAndHex)
{
    struct Case {
        const char *bytes;
        int size;
        const char *data;
    };
    const Case cases[] = {
        {"hello", 5, "hello> [68 65 6c 6c 6f]"},
        {"a\tb\x7f\x80", 5, "a.b\x7f.> [61 09 62 7f 80]"},
        {"0123456789ABCDEFGHIJ", 20, "0123456789ABCDEF> [30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46]"},
        {"", 0, "> ]"},
    };
    for (const Case &c : cases) {
        // A fresh log file for each case, so ReadLog returns only this case's record.
        CreateLogFile();
        void *p = TrackedAlloc(c.size, "abc.cpp", 12);
        ASSERT_NE(nullptr, p);
        memcpy(p, c.bytes, (size_t)c.size);
        LogAllocRecord(HeaderOfTracked(p));
        // The Id is read back from the header rather than predicted, because IDs depend on how
        // many allocations ran before this one.
        EXPECT_EQ(RecordLine(p, c.size, "abc.cpp", 12, HeaderOfTracked(p)->Id, c.data), ReadLog()) << c.data;
        TrackedFree(p);
    }
}

TEST_F(TrackedMemory, SizeZeroIsTracedByDefault)
{
    // A last field of 0 traces only size-0 blocks, so the 8-byte block below logs nothing.
    SetTrackerSettings(TrackerSettings{0, 0, 0, 0});
    void *p = TrackedAlloc(0, nullptr, -1);
    ASSERT_NE(nullptr, p);
    void *q = TrackedAlloc(0, nullptr, -1);
    // Two zero-size allocations still get distinct pointers.
    EXPECT_NE(p, q);
    int idP = HeaderOfTracked(p)->Id, idQ = HeaderOfTracked(q)->Id;
    void *big = TrackedAlloc(8, nullptr, -1); // not traced
    TrackedFree(big);
    TrackedFree(q);
    TrackedFree(p);
    // A null name is logged as empty, and line -1 as 65535 because only 16 bits of the line are
    // kept. Frees log in call order with the same record, prefixed by 'mem free  '.
    EXPECT_EQ("mem alloc  " + RecordLine(p, 0, "", 65535, idP, "> ]") +
                  "mem alloc  " + RecordLine(q, 0, "", 65535, idQ, "> ]") +
                  "mem free  " + RecordLine(q, 0, "", 65535, idQ, "> ]") +
                  "mem free  " + RecordLine(p, 0, "", 65535, idP, "> ]"),
              ReadLog());
}

// Names longer than 15 characters keep only their tail; a null name is stored as an empty string.
TEST_F(TrackedMemory, SourceNameKeepsItsLast15Characters)
{
    struct Case {
        const char *name;
        const char *stored;
    };
    const Case cases[] = {
        {"abcdefghijklmnopqrstuvwxyz0123456789ABCD", "z0123456789ABCD"},
        {"abcdefghijklmn", "abcdefghijklmn"},
        {"abcdefghijklmno", "abcdefghijklmno"},
        {"abcdefghijklmnop", "bcdefghijklmnop"},
        {nullptr, ""},
    };
    for (const Case &c : cases) {
        void *p = TrackedAlloc(4, c.name, 70000);
        ASSERT_NE(nullptr, p);
        EXPECT_STREQ(c.stored, HeaderOfTracked(p)->Name);
        // The line is stored in 16 bits, so 70000 becomes 70000 - 65536 = 4464.
        EXPECT_EQ(70000 & 0xFFFF, HeaderOfTracked(p)->Line);
        TrackedFree(p);
    }
    // Confirms that the first case's name really has 40 characters, so the tail-keeping path is
    // exercised.
    ASSERT_EQ(40u, strlen(cases[0].name));
}

TEST_F(TrackedMemory, ResizeNewestAndOldestKeepsListAndShadows)
{
    int32_t baseTotal = GetTrackedTotalSize();
    int32_t baseCount = GetTrackedBlockCount();
    char *oldest = (char *)TrackedAlloc(10, "a", 1);
    char *middle = (char *)TrackedAlloc(20, "b", 2);
    char *newest = (char *)TrackedAlloc(30, "c", 3);
    ASSERT_TRUE(oldest && middle && newest);
    memcpy(newest, "newest", 7);
    memcpy(oldest, "oldest", 7);
    int oldId = HeaderOfTracked(newest)->Id;

    newest = (char *)TrackedRealloc(newest, 4000, "c2", 33);
    ASSERT_NE(nullptr, newest);
    EXPECT_STREQ("newest", newest);
    // Growing the newest block leaves its new header at the head, with a new ID and the name
    // passed to realloc.
    EXPECT_EQ(HeaderOfTracked(newest), GetTrackedHead());
    EXPECT_NE(oldId, HeaderOfTracked(newest)->Id);
    EXPECT_STREQ("c2", HeaderOfTracked(newest)->Name);
    // Added bytes are zero.
    EXPECT_EQ(0, newest[3999]);

    oldest = (char *)TrackedRealloc(oldest, 5000, nullptr, 0);
    ASSERT_NE(nullptr, oldest);
    EXPECT_STREQ("oldest", oldest);
    // After the oldest block grows it is still third: realloc keeps each block's list position
    // rather than moving it to the head.
    std::vector<const AllocHeader *> list = ListedHeaders();
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(HeaderOfTracked(newest), list[0]);
    EXPECT_EQ(HeaderOfTracked(middle), list[1]);
    EXPECT_EQ(HeaderOfTracked(oldest), list[2]);
    // Blocks left by other code may sit behind these three; otherwise the oldest block links to
    // the end node.
    EXPECT_EQ(HeaderOfTracked(oldest)->Next, list.size() == 3 ? GetTrackerEndNode() : list[3]);
    // Every Prev link must mirror the Next link of the block before it.
    for (size_t i = 1; i < list.size(); ++i)
        EXPECT_EQ(list[i - 1], list[i]->Prev);
    EXPECT_EQ(0, CheckAllocations());

    // Shrinks to 1 byte. The total is then baseline + 4000 + 5000 + 1, and the count is baseline +
    // 3.
    middle = (char *)TrackedRealloc(middle, 1, nullptr, 0);
    EXPECT_EQ(0, CheckAllocations());
    EXPECT_EQ(baseTotal + 4000 + 5000 + 1, GetTrackedTotalSize());
    EXPECT_EQ(baseCount + 3, GetTrackedBlockCount());

    TrackedFree(middle);
    EXPECT_EQ(0, CheckAllocations());
    TrackedFree(newest);
    TrackedFree(oldest);
    EXPECT_EQ(baseTotal, GetTrackedTotalSize());
    EXPECT_EQ(baseCount, GetTrackedBlockCount());
    // With quiet settings, none of these operations wrote to the log.
    EXPECT_EQ("", ReadLog());
}

// Changing Size in a live header makes CheckAllocations return -1 and log a fixed message,
// followed by the block's record drawn with the altered size, so only two bytes appear.
TEST_F(TrackedMemory, DamagedHeaderIsReported)
{
    // The older block keeps the victim from being the only block in the list.
    void *older = TrackedAlloc(8, "older", 1);
    char *p = (char *)TrackedAlloc(3, "victim.cpp", 77);
    memcpy(p, "abc", 3);
    AllocHeader *header = const_cast<AllocHeader *>(HeaderOfTracked(p));
    int id = header->Id;
    header->Size = 2; // a stray write below the block
    EXPECT_EQ(-1, CheckAllocations());
    EXPECT_EQ("以下のメモリ確保情報が破損しました" + RecordLine(p, 2, "victim.cpp", 77, id, "ab> [61 62]"),
              ReadLog());
    // Putting the size back makes the check pass again, so detection depends on the header
    // contents alone.
    header->Size = 3;
    EXPECT_EQ(0, CheckAllocations());
    TrackedFree(p);
    TrackedFree(older);
}

// On an empty list the dump writes a blank line, the title, a zero totals line and another blank
// line.
TEST_F(TrackedMemory, EmptyDumpWritesFourLines)
{
    ASSERT_EQ(0, GetTrackedBlockCount()) << "a test before this one leaked";
    DumpAllocations();
    EXPECT_EQ("\r\nAlloc memory dump\r\n\tTotal size:0(0.000kb)  Alloc num:0\r\n\r\n", ReadLog());
}

TEST_F(TrackedMemory, DumpListsBlocksNewestFirstWithTotals)
{
    ASSERT_EQ(0, GetTrackedBlockCount()) << "a test before this one leaked";
    // Zero-filled bytes print as '.' in the dump; 2048 + 4 = 2052 bytes gives 2.004kb in the
    // totals line.
    char *a = (char *)TrackedAllocZero(2048, "first", 1);
    char *b = (char *)TrackedAlloc(2, "second", 2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(0, a[2047]);
    memcpy(b, "hi", 2);
    b = (char *)TrackedRealloc(b, 4, "second", 3);
    memcpy(b + 2, "!!", 2);
    int idA = HeaderOfTracked(a)->Id, idB = HeaderOfTracked(b)->Id;
    DumpAllocations();
    EXPECT_EQ("\r\nAlloc memory dump\r\n" + RecordLine(b, 4, "second", 3, idB, "hi!!> [68 69 21 21]") +
                  RecordLine(a, 2048, "first", 1, idA,
                             "................> [00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00]") +
                  "\tTotal size:2052(2.004kb)  Alloc num:2\r\n\r\n",
              ReadLog());
    TrackedFree(a);
    TrackedFree(b);
}

TEST_F(TrackedMemory, SettingsTraceTotalsAndCheckEachOperation)
{
    // The first three fields set to 1 make the allocation log its record first, as the find at
    // position 0 shows, and also write a totals line.
    SetTrackerSettings(TrackerSettings{1, 1, 1, INT_MAX});
    void *p = TrackedAlloc(16, "t", 5);
    // Read while the block is live, so they match the totals written for this allocation.
    int32_t total = GetTrackedTotalSize();
    int32_t count = GetTrackedBlockCount();
    SetTrackerSettings(quiet_);
    char totals[128];
    snprintf(totals, sizeof(totals), "\tTotal size:%d(%.3fkb)  Alloc num:%d\r\n", total, total / 1024.0, count);
    std::string log = ReadLog();
    EXPECT_EQ(0u, log.find("mem alloc  \tsize:16(0.016kb)  file:t  line:5"));
    EXPECT_NE(std::string::npos, log.find(totals));
    TrackedFree(p);
}

// Negative sizes and sizes near INT_MAX return null without changing the count. A refused realloc
// leaves the old block intact and tracked, and freeing null logs nothing.
TEST_F(TrackedMemory, RefusedSizesNeverReachTheHeap)
{
    int32_t count = GetTrackedBlockCount();
    EXPECT_EQ(nullptr, TrackedAlloc(-1, nullptr, 0));
    EXPECT_EQ(nullptr, TrackedAlloc(INT_MIN, nullptr, 0));
    EXPECT_EQ(nullptr, TrackedAlloc(INT_MAX, nullptr, 0));
    EXPECT_EQ(nullptr, TrackedAllocZero(INT_MAX - 8, nullptr, 0));
    char *p = (char *)TrackedAlloc(4, nullptr, 0);
    memcpy(p, "keep", 4);
    EXPECT_EQ(nullptr, TrackedRealloc(p, -4, nullptr, 0));
    EXPECT_EQ(nullptr, TrackedRealloc(p, INT_MAX, nullptr, 0));
    // The original bytes survive both refused reallocs.
    EXPECT_EQ(0, memcmp(p, "keep", 4));
    EXPECT_EQ(count + 1, GetTrackedBlockCount());
    TrackedFree(p);
    TrackedFree(nullptr);
    EXPECT_EQ(count, GetTrackedBlockCount());
    EXPECT_EQ(0, CheckAllocations());
    EXPECT_EQ("", ReadLog());
}

TEST_F(TrackedMemory, ReallocOfNullAllocates)
{
    // A realloc of null acts as a fresh allocation: the block gets the requested size and becomes
    // the head.
    void *p = TrackedRealloc(nullptr, 12, "n", 9);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(12, HeaderOfTracked(p)->Size);
    EXPECT_EQ(HeaderOfTracked(p), GetTrackedHead());
    TrackedFree(p);
}

namespace {

// Each thread runs 200 rounds: it allocates 64 blocks of 1 to 100 bytes (i = 3 in round 5 gives 1
// + 26 % 100 = 27), grows every even block to 200 bytes, then frees all 64 in reverse order.
DWORD WINAPI AllocateAndFreeMany(LPVOID)
{
    void *blocks[64];
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 64; ++i)
            blocks[i] = TrackedAlloc(1 + (i * 7 + round) % 100, "thread", i);
        for (int i = 0; i < 64; i += 2)
            blocks[i] = TrackedRealloc(blocks[i], 200, "thread", i);
        for (int i = 63; i >= 0; --i)
            TrackedFree(blocks[i]);
    }
    return 0;
}

} // namespace

// Four threads share the list. Afterwards the totals must equal the starting values and the list
// must pass its check; a lost update would break one or the other.
TEST_F(TrackedMemory, ThreadsShareTheListSafely)
{
    int32_t total = GetTrackedTotalSize();
    int32_t count = GetTrackedBlockCount();
    HANDLE threads[4];
    for (HANDLE &t : threads)
        t = CreateThread(nullptr, 0, AllocateAndFreeMany, nullptr, 0, nullptr);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(4, threads, TRUE, 60000));
    for (HANDLE t : threads)
        CloseHandle(t);
    EXPECT_EQ(total, GetTrackedTotalSize());
    EXPECT_EQ(count, GetTrackedBlockCount());
    EXPECT_EQ(0, CheckAllocations());
}

// The failure countdown: which allocation fails, then off by itself.
TEST_F(TrackedMemory, CountdownFailsExactlyTheNthAllocation)
{
    int32_t count = GetTrackedBlockCount();
    // Countdown 3: a and b use counts 1 and 2, c is the third and fails, and the countdown then
    // reads 0, so d succeeds. TrackedAllocZero counts like TrackedAlloc.
    SetAllocFailCountdown(3);
    void *a = TrackedAlloc(8, nullptr, 0);
    void *b = TrackedAllocZero(8, nullptr, 0);
    void *c = TrackedAlloc(8, nullptr, 0);
    void *d = TrackedAlloc(8, nullptr, 0);
    EXPECT_NE(nullptr, a);
    EXPECT_NE(nullptr, b);
    EXPECT_EQ(nullptr, c);
    EXPECT_NE(nullptr, d);
    EXPECT_EQ(0, GetAllocFailCountdown());
    // A growing realloc counts and keeps the block; shrinking never counts.
    memcpy(a, "keepkeep", 8);
    SetAllocFailCountdown(1);
    // With countdown 1 the shrink succeeds without using the count, and the next growth is the one
    // that fails.
    EXPECT_NE(nullptr, (a = TrackedRealloc(a, 4, nullptr, 0)));
    // The failed growth returns null, but a keeps pointing at the still-tracked block.
    EXPECT_EQ(nullptr, TrackedRealloc(a, 64, nullptr, 0));
    EXPECT_EQ(0, memcmp(a, "keep", 4));
    // 0 is off: nothing fails.
    SetAllocFailCountdown(0);
    void *more[8];
    for (void *&m : more)
        EXPECT_NE(nullptr, m = TrackedAlloc(4, nullptr, 0));
    for (void *m : more)
        TrackedFree(m);
    TrackedFree(a);
    TrackedFree(b);
    TrackedFree(d);
    EXPECT_EQ(count, GetTrackedBlockCount());
    EXPECT_EQ(0, CheckAllocations());
}

TEST_F(TrackedMemory, CountdownWithATagCountsOnlyMatchingAllocations)
{
    // With a tag, only allocations whose name equals the tag are counted: tagged1 is first,
    // tagged2 is second and fails, and allocations with other or null names are not counted.
    SetAllocFailCountdown(2, "VnUseCLibOgg");
    void *other1 = TrackedAlloc(8, "other", 1);
    void *tagged1 = TrackedAlloc(8, "VnUseCLibOgg", 2);
    void *other2 = TrackedAlloc(8, nullptr, 3);
    void *tagged2 = TrackedAlloc(8, "VnUseCLibOgg", 4);
    void *tagged3 = TrackedAlloc(8, "VnUseCLibOgg", 5);
    EXPECT_NE(nullptr, other1);
    EXPECT_NE(nullptr, tagged1);
    EXPECT_NE(nullptr, other2);
    EXPECT_EQ(nullptr, tagged2);
    EXPECT_NE(nullptr, tagged3);
    EXPECT_EQ(0, GetAllocFailCountdown());
    // tagged2 is null, so it is left out of the frees.
    for (void *m : {other1, tagged1, other2, tagged3})
        TrackedFree(m);
}
