// Tracked allocator over the process heap: every block is listed newest
// first with a header and its shadow copy, so leaks and overwritten headers
// show up in the log.
#include "core/VnCore.h"
#include "core/VnCoreInternal.h"

#include <stdio.h>
#include <string.h>

namespace Vornel {

namespace {

// The single global instance. Head is the newest block, the list ends at the EndNode sentinel held
// here rather than on the heap, and a null Head means nothing has been allocated yet.
struct TrackerState {
    AllocHeader EndNode;
    AllocHeader *Head;
    // A 16-bit counter, so IDs wrap after 65536 allocations and can repeat.
    uint16_t NextId;
    int32_t TotalSize;
    int32_t PeakSize; // largest TotalSize since the last reset
    int32_t BlockCount;
    TrackerSettings Settings;
    int32_t FailCountdown;   // test hook: the Nth counted allocation fails; 0 off
    const char *FailTag;     // null: every allocation counts
    // Set while DumpAllocations runs, so a failed allocation made by the log writer during a dump
    // returns quietly instead of dumping again.
    int32_t Dumping; // a dump that needs memory must not start another
};

TrackerState g_Tracker;
CRITICAL_SECTION g_TrackerLock;
INIT_ONCE g_TrackerLockOnce = INIT_ONCE_STATIC_INIT;

// Run once through InitOnceExecuteOnce, so the critical section exists before the first lock
// whatever the order of static initialisation.
BOOL CALLBACK CreateTrackerLock(PINIT_ONCE, PVOID, PVOID *)
{
    InitializeCriticalSection(&g_TrackerLock);
    return TRUE;
}

// Held for the whole of each operation; re-entered when the log writer
// allocates on the same thread.
struct TrackerLock {
    TrackerLock()
    {
        InitOnceExecuteOnce(&g_TrackerLockOnce, CreateTrackerLock, nullptr, nullptr);
        EnterCriticalSection(&g_TrackerLock);
    }
    ~TrackerLock() { LeaveCriticalSection(&g_TrackerLock); }
    TrackerLock(const TrackerLock &) = delete;
    TrackerLock &operator=(const TrackerLock &) = delete;
};

// User memory begins HEADER_SIZE bytes into each heap block, since callers receive header + 1.
const size_t HEADER_SIZE = sizeof(AllocHeader);

void RenewShadow(AllocHeader *header)
{
    // The first ALLOC_FIELD_BYTES are copied into Shadow for CheckAllocations to compare; it must
    // be renewed after any change to those fields, including a neighbour's links.
    if (header != nullptr)
        memcpy(header->Shadow, header, ALLOC_FIELD_BYTES);
}

// Only meaningful for pointers this tracker returned.
AllocHeader *HeaderOf(const void *memory) { return (AllocHeader *)((const char *)memory - HEADER_SIZE); }

void FillTag(AllocHeader *header, const char *sourceName, int line)
{
    // Name is zero-filled, and a longer source name keeps only its last 15 characters: a
    // 20-character path keeps characters 5 to 19.
    memset(header->Name, 0, sizeof(header->Name));
    if (sourceName != nullptr) {
        size_t length = strlen(sourceName);
        const char *tail = length > 15 ? sourceName + length - 15 : sourceName;
        memcpy(header->Name, tail, strlen(tail));
    }
    // The line number is cut to 16 bits.
    header->Line = (uint16_t)line;
    header->Id = g_Tracker.NextId++;
}

// Sizes whose header sum would not fit an int are refused before the heap.
bool SizeAcceptable(int size) { return size >= 0 && (size_t)size <= (size_t)INT32_MAX - HEADER_SIZE; }

void AddTotal(int32_t delta)
{
    // The sum wraps through unsigned arithmetic rather than overflowing a signed int; a negative
    // delta subtracts.
    g_Tracker.TotalSize = (int32_t)((uint32_t)g_Tracker.TotalSize + (uint32_t)delta);
    if (g_Tracker.TotalSize > g_Tracker.PeakSize)
        g_Tracker.PeakSize = g_Tracker.TotalSize;
}

void TraceOperation(const char *what, const AllocHeader *header)
{
    const TrackerSettings &s = g_Tracker.Settings;
    // A negative TraceSize traces every block; otherwise only blocks of exactly that size are
    // traced, unless TraceAll is 1.
    if (s.TraceSize < 0 || s.TraceSize == header->Size || s.TraceAll == 1) {
        AppendLog(what);
        LogAllocRecord(header);
    }
}

void AfterOperation()
{
    if (g_Tracker.Settings.TotalsEachTime == 1)
        LogAllocTotals();
    if (g_Tracker.Settings.CheckEachTime == 1)
        CheckAllocations();
}

// Counts one allocation against the test countdown (under the lock); true
// when this one is to fail as if the heap had refused it.
bool CountdownRefuses(const char *sourceName)
{
    // With a countdown of 3 and no tag, the third counted allocation fails. With a tag, only calls
    // whose sourceName equals it exactly are counted. Firing clears the tag, and the countdown
    // then stays at 0, which is off.
    if (g_Tracker.FailCountdown <= 0)
        return false;
    if (g_Tracker.FailTag != nullptr && (sourceName == nullptr || strcmp(sourceName, g_Tracker.FailTag) != 0))
        return false;
    if (--g_Tracker.FailCountdown != 0)
        return false;
    g_Tracker.FailTag = nullptr;
    return true;
}

void *AllocTracked(int size, const char *sourceName, int line, bool zero)
{
    // Rejected before taking the lock: null is returned with nothing logged.
    if (!SizeAcceptable(size))
        return nullptr;
    TrackerLock lock;
    size_t total = HEADER_SIZE + (size_t)size;
    AllocHeader *header = nullptr;
    if (!CountdownRefuses(sourceName))
        header = (AllocHeader *)(zero ? ProcessHeapAllocZero(total) : ProcessHeapAlloc(total));
    // A refusal from the countdown takes the same path as a heap failure: live blocks are dumped
    // and checked, then null is returned.
    if (header == nullptr) {
        DumpAllocations();
        CheckAllocations();
        return nullptr;
    }
    header->Size = size;
    FillTag(header, sourceName, line);

    // The first allocation links EndNode in as the tail.
    if (g_Tracker.Head == nullptr) {
        RenewShadow(&g_Tracker.EndNode);
        g_Tracker.Head = &g_Tracker.EndNode;
    }
    g_Tracker.Head->Prev = header;
    header->Next = g_Tracker.Head;
    header->Prev = nullptr;
    g_Tracker.Head = header;
    RenewShadow(header);
    // The old head's Prev changed, so its shadow must be refreshed too, or the next check would
    // report it as damaged.
    RenewShadow(header->Next);

    AddTotal(size);
    ++g_Tracker.BlockCount;
    TraceOperation("mem alloc  ", header);
    AfterOperation();
    return header + 1;
}

} // namespace

void *TrackedAlloc(int size, const char *sourceName, int line) { return AllocTracked(size, sourceName, line, false); }

void *TrackedAllocZero(int size, const char *sourceName, int line) { return AllocTracked(size, sourceName, line, true); }

void *TrackedRealloc(void *memory, int size, const char *sourceName, int line)
{
    if (memory == nullptr)
        return TrackedAlloc(size, sourceName, line);
    if (!SizeAcceptable(size))
        return nullptr;
    TrackerLock lock;
    AllocHeader *old = HeaderOf(memory);
    // Read before the heap call, because the block may move and old must not be dereferenced
    // afterwards.
    bool wasHead = old == g_Tracker.Head;
    int32_t oldSize = old->Size;
    AllocHeader *header = nullptr;
    // Shrinking, or keeping the same size, never counts against the fail countdown.
    if (size <= oldSize || !CountdownRefuses(sourceName))
        header = (AllocHeader *)ProcessHeapReAllocZero(old, HEADER_SIZE + (size_t)size);
    // On failure the original block stays listed and unchanged, so nothing is unlinked.
    if (header == nullptr) {
        DumpAllocations();
        return nullptr;
    }
    FillTag(header, sourceName, line);
    // The block may have moved, so the neighbours are pointed at its new address; the copied Next
    // and Prev still hold the old neighbours.
    if (header->Next != nullptr)
        header->Next->Prev = header;
    if (header->Prev != nullptr)
        header->Prev->Next = header;
    if (wasHead)
        g_Tracker.Head = header;
    // The delta is taken before Size is overwritten.
    AddTotal(size - oldSize);
    header->Size = size;
    RenewShadow(header);
    RenewShadow(header->Next);
    RenewShadow(header->Prev);

    TraceOperation("mem realloc  ", header);
    AfterOperation();
    return header + 1;
}

void TrackedFree(void *memory)
{
    if (memory == nullptr)
        return;
    TrackerLock lock;
    AllocHeader *header = HeaderOf(memory);
    AddTotal(-header->Size);
    --g_Tracker.BlockCount;
    // Runs while the block is still listed, so its own header is checked too.
    if (g_Tracker.Settings.CheckEachTime == 1)
        CheckAllocations();

    if (header->Next != nullptr)
        header->Next->Prev = header->Prev;
    if (header->Prev != nullptr)
        header->Prev->Next = header->Next;
    if (header == g_Tracker.Head)
        g_Tracker.Head = header->Next;
    RenewShadow(header->Prev);
    RenewShadow(header->Next);

    // Traced after unlinking but before the heap free, while the header is still readable.
    TraceOperation("mem free  ", header);
    if (g_Tracker.Settings.TotalsEachTime == 1)
        LogAllocTotals();
    ProcessHeapFree(header);
}

int LogAllocRecord(const AllocHeader *header)
{
    // Holds the fixed prefix plus up to 16 shown characters and 16 three-character hex pairs.
    char line[512];
    char name[sizeof(header->Name)];
    memcpy(name, header->Name, sizeof(name));
    // Forces a terminator in case the stored name fills all of Name.
    name[sizeof(name) - 1] = '\0';
    const unsigned char *data = (const unsigned char *)(header + 1);
    int n = snprintf(line, sizeof(line), "\tsize:%d(%.3fkb)  file:%s  line:%d  ID:%d  addr:%08x  data:<",
                     header->Size, (double)(uint32_t)header->Size / 1024.0, name, (int)header->Line,
                     (int)header->Id, (unsigned)(uint32_t)(uintptr_t)data);
    size_t pos = (size_t)n;
    size_t count = (uint32_t)header->Size < 16 ? (uint32_t)header->Size : 16;
    for (size_t i = 0; i < count; ++i)
        line[pos++] = (data[i] >= 0x20 && data[i] <= 0x7F) ? (char)data[i] : '.';
    memcpy(line + pos, "> [", 3);
    pos += 3;
    for (size_t i = 0; i < count; ++i)
        pos += (size_t)snprintf(line + pos, sizeof(line) - pos, "%02x ", data[i]);
    // The last character (the blank, or the bracket itself) gives way.
    memcpy(line + pos - 1, "]\n", 3);
    return AppendLog(line);
}

int LogAllocTotals()
{
    return AppendLogFormat("\tTotal size:%d(%.3fkb)  Alloc num:%d", g_Tracker.TotalSize,
                           (double)g_Tracker.TotalSize / 1024.0, g_Tracker.BlockCount);
}

void DumpAllocations()
{
    TrackerLock lock;
    // The lock is recursive, so this flag is what stops a dump from starting again on the same
    // thread.
    if (g_Tracker.Dumping)
        return;
    g_Tracker.Dumping = 1;
    AppendLog("\n");
    AppendLog("Alloc memory dump\n");
    // Walks from newest to oldest and stops at the sentinel; with a null Head no records are
    // printed.
    for (AllocHeader *h = g_Tracker.Head; h != nullptr && h != &g_Tracker.EndNode; h = h->Next)
        LogAllocRecord(h);
    LogAllocTotals();
    AppendLog("\n");
    g_Tracker.Dumping = 0;
}

int CheckAllocations()
{
    TrackerLock lock;
    for (AllocHeader *h = g_Tracker.Head; h != nullptr && h != &g_Tracker.EndNode; h = h->Next) {
        // Stops at the first header that differs from its shadow, logs it and returns -1.
        if (memcmp(h, h->Shadow, ALLOC_FIELD_BYTES) != 0) {
            AppendLog("以下のメモリ確保情報が破損しました");
            LogAllocRecord(h);
            return -1;
        }
    }
    return 0;
}

void SetTrackerSettings(const TrackerSettings &settings)
{
    TrackerLock lock;
    g_Tracker.Settings = settings;
}

void SetAllocFailCountdown(int32_t count, const char *sourceTag)
{
    TrackerLock lock;
    // A count of zero or below turns the countdown off and drops the tag. The tag pointer is
    // stored as given, so its string must outlive the countdown.
    g_Tracker.FailCountdown = count > 0 ? count : 0;
    g_Tracker.FailTag = count > 0 ? sourceTag : nullptr;
}

int32_t GetAllocFailCountdown()
{
    TrackerLock lock;
    return g_Tracker.FailCountdown;
}

TrackerSettings GetTrackerSettings()
{
    TrackerLock lock;
    return g_Tracker.Settings;
}

int32_t GetTrackedTotalSize()
{
    TrackerLock lock;
    return g_Tracker.TotalSize;
}

int32_t GetTrackedPeakSize()
{
    TrackerLock lock;
    return g_Tracker.PeakSize;
}

void ResetTrackedPeakSize()
{
    TrackerLock lock;
    // The peak restarts from the current total rather than from zero.
    g_Tracker.PeakSize = g_Tracker.TotalSize;
}

int32_t GetTrackedBlockCount()
{
    TrackerLock lock;
    return g_Tracker.BlockCount;
}

const AllocHeader *GetTrackedHead()
{
    TrackerLock lock;
    // The caller walks the list after the lock is released, so later calls may change it during
    // the walk.
    return g_Tracker.Head;
}

// No lock is needed, because the sentinel's address never changes.
const AllocHeader *GetTrackerEndNode() { return &g_Tracker.EndNode; }

const AllocHeader *HeaderOfTracked(const void *memory) { return HeaderOf(memory); }

} // namespace Vornel
