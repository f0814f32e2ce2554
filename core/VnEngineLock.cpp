// The engine-wide lock: recursive for its owner, waiters served strictly in
// arrival order, each sleeping on its own event.
#include "core/VnSystemState.h"
#include "core/VnCoreInternal.h"

namespace Vornel {

namespace {

// Locked, Owner and RecursionCount describe the holder, and Queue[0..WaiterCount-1] lists waiting
// threads in arrival order. Every slot keeps an Event, even when empty, from the first lock until
// DisposeEngineLock.
ApiLockState g_Lock;

// The guard lives for the whole process and is made once, race-free; only
// the events come and go with the lock's created state.
CRITICAL_SECTION g_LockGuard;
INIT_ONCE g_LockGuardOnce = INIT_ONCE_STATIC_INIT;

// InitOnceExecuteOnce runs this once, so two threads entering the guard together never initialise
// the critical section twice.
BOOL CALLBACK CreateLockGuard(PINIT_ONCE, PVOID, PVOID *)
{
    InitializeCriticalSection(&g_LockGuard);
    return TRUE;
}

void EnterGuard()
{
    InitOnceExecuteOnce(&g_LockGuardOnce, CreateLockGuard, nullptr, nullptr);
    EnterCriticalSection(&g_LockGuard);
}

void LeaveGuard() { LeaveCriticalSection(&g_LockGuard); }

// Removes the head of the queue, recycling its event into the last slot.
void PopQueueHead()
{
    // Saving the head's event before shifting keeps each handle in exactly one slot. For example,
    // three waiters holding events A, B and C end as B, C, A with a count of 2. With one waiter
    // nothing moves and slot 0 keeps its event.
    int count = g_Lock.WaiterCount;
    if (count != 1) {
        HANDLE kept = g_Lock.Queue[0].Event;
        for (int i = 1; i < count; ++i)
            g_Lock.Queue[i - 1] = g_Lock.Queue[i];
        g_Lock.Queue[count - 1].Event = kept;
        g_Lock.Queue[count - 1].ThreadId = 0;
    }
    --g_Lock.WaiterCount;
}

// A held lock admits only its owner, which gives recursion. A free lock with no waiters admits
// anyone. Otherwise only the queue's head gets in, leaving the queue as it does, so a newcomer
// cannot pass threads already waiting.
bool MayTakeLock(DWORD caller)
{
    if (g_Lock.Locked)
        return g_Lock.Owner == caller;
    if (g_Lock.WaiterCount == 0 || g_Lock.Owner == caller)
        return true;
    if (g_Lock.Queue[0].ThreadId == caller) {
        PopQueueHead();
        return true;
    }
    return false;
}

} // namespace

void LockEngineApi()
{
    EnterGuard();
    // The first lock after start, or after DisposeEngineLock, creates all 4096 manual-reset
    // events, unsignalled.
    if (!g_Lock.Created) {
        g_Lock.Created = 1;
        for (int i = 0; i < API_LOCK_QUEUE_SIZE; ++i)
            g_Lock.Queue[i].Event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    LeaveGuard();

    DWORD caller = GetCurrentThreadId();
    // Each pass tests again under the guard. A woken waiter must come round and pass MayTakeLock
    // like anyone else.
    for (;;) {
        EnterGuard();
        if (MayTakeLock(caller)) {
            g_Lock.Locked = 1;
            g_Lock.Owner = caller;
            ++g_Lock.RecursionCount;
            LeaveGuard();
            return;
        }
        // With the queue full, the caller polls with 1 ms sleeps instead of queuing.
        if (g_Lock.WaiterCount == API_LOCK_QUEUE_SIZE) {
            LeaveGuard();
            Sleep(1);
            continue;
        }
        ApiLockEntry &entry = g_Lock.Queue[g_Lock.WaiterCount];
        entry.ThreadId = caller;
        // The handle is read under the guard. Later pops move entries, but this thread waits on
        // the event its own slot held when it queued.
        HANDLE event = entry.Event;
        ++g_Lock.WaiterCount;
        LeaveGuard();
        WaitForSingleObject(event, INFINITE);
        // The event is manual-reset, so it stays signalled until reset here. Without this it would
        // wake the next thread that waits on it at once.
        ResetEvent(event);
    }
}

// Only the outermost release frees the lock and signals Queue[0]'s event. That is the head
// waiter's own event, and it is set after the guard is left. Sleep(0) gives up the time slice so
// the woken thread can run.
void UnlockEngineApi()
{
    EnterGuard();
    bool wake = false;
    if (g_Lock.RecursionCount == 1) {
        g_Lock.Locked = 0;
        g_Lock.Owner = 0xFFFFFFFFu;
        wake = g_Lock.WaiterCount > 0;
    }
    --g_Lock.RecursionCount;
    LeaveGuard();
    if (wake) {
        SetEvent(g_Lock.Queue[0].Event);
        Sleep(0);
    }
}

// Closes every event and clears Created. The next LockEngineApi makes a fresh set.
void DisposeEngineLock()
{
    EnterGuard();
    if (g_Lock.Created) {
        g_Lock.Created = 0;
        for (int i = 0; i < API_LOCK_QUEUE_SIZE; ++i) {
            if (g_Lock.Queue[i].Event != nullptr) {
                CloseHandle(g_Lock.Queue[i].Event);
                g_Lock.Queue[i].Event = nullptr;
            }
        }
    }
    LeaveGuard();
}

int GetEngineLockWaiterCount()
{
    EnterGuard();
    int count = g_Lock.WaiterCount;
    LeaveGuard();
    return count;
}

DWORD GetEngineLockOwner()
{
    EnterGuard();
    // A free lock reports 0 rather than the 0xFFFFFFFF marker left by UnlockEngineApi.
    DWORD owner = g_Lock.Locked ? g_Lock.Owner : 0;
    LeaveGuard();
    return owner;
}

int GetEngineLockCreated()
{
    EnterGuard();
    int created = g_Lock.Created;
    LeaveGuard();
    return created;
}

} // namespace Vornel
