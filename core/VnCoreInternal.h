// Engine-internal declarations of the core and the engine-wide records: the
// tracker's settings and records, the log file's path, the engine lock's
// record, and the setters the tests use for states that no public call
// reaches. Not part of the game's API.
#pragma once

#include "core/VnSystemState.h"

namespace Vornel {

// The shut-down of the whole engine that the fatal stop runs before the
// process ends; the shell fills it. Unset: the stop only ends the process.
struct FatalStopHooks {
    int (*RunShutdown)();
};
extern FatalStopHooks g_FatalStopHooks;

struct TrackerSettings {
    int32_t TraceAll;
    int32_t TotalsEachTime;
    int32_t CheckEachTime;
    int32_t TraceSize; // negative: every operation; otherwise operations of that size
};
void SetTrackerSettings(const TrackerSettings &settings);
TrackerSettings GetTrackerSettings();
// Allocation-failure countdown: with count N > 0 the Nth following tracked
// allocation (TrackedAlloc, TrackedAllocZero, a growing TrackedRealloc) fails
// as if the heap refused, and the countdown turns itself off; 0 is off.
// Allocations of every thread count. A tag (kept by pointer, compared by
// text) counts only allocations with that source name.
void SetAllocFailCountdown(int32_t count, const char *sourceTag = nullptr);
int32_t GetAllocFailCountdown();
int32_t GetTrackedTotalSize();
// Largest total since the last reset (a reset starts it at the current total).
int32_t GetTrackedPeakSize();
void ResetTrackedPeakSize();
int32_t GetTrackedBlockCount();
const AllocHeader *GetTrackedHead();
const AllocHeader *GetTrackerEndNode();
const AllocHeader *HeaderOfTracked(const void *memory);

// Test hooks for states no public call reaches before start-up.
void SetStartupFolderForTest(const char *folder);
void SetLogDateNameForTest(int flag);
void SetLogNoTimeStampForTest(int flag);
void SetDesktopColorBitsOverrideForTest(int bits); // 0: the real desktop

// Path of the log file: the start-up folder, a separator unless the folder
// already ends with one, then the log file name; cut to fit the buffer.
int BuildLogFilePath(char *out, int size);

// Desktop colour depth as the start-up check sees it (honours the override).
int QueryDesktopColorBits();

enum { API_LOCK_QUEUE_SIZE = 4096 };

struct ApiLockEntry {
    DWORD ThreadId;
    HANDLE Event; // owned by the slot, travels with the entry
};

struct ApiLockState {
    int32_t RecursionCount;
    int32_t Locked;
    DWORD Owner;
    ApiLockEntry Queue[API_LOCK_QUEUE_SIZE];
    int32_t Created;
    int32_t WaiterCount;
};

// Snapshot of the lock under its guard (tests wait on these for handshakes).
int GetEngineLockWaiterCount();
DWORD GetEngineLockOwner();
int GetEngineLockCreated();

// The clock fields of a SYSTEMTIME, as the engine records dates (the local
// date and file times).
void SystemTimeToDateTimeRecord(const SYSTEMTIME &st, DateTimeRecord *out);

} // namespace Vornel
