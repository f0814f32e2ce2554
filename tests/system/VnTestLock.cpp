/*
 * Tests the engine's API lock: a lock that one thread can hold nested, that queues waiting threads
 * and that hands over in arrival order. It also tests the StartEngine and ShutdownEngine entry
 * points that use the lock. Worker threads run VisitLocked, which takes the lock, appends its name
 * to g_Order while holding it, and may signal or wait on events, so the order string records who
 * held the lock and when. Tests start waiters one by one through WaitForWaiters, so each thread is
 * known to be queued before the next one starts. The EngineEntryWindow tests at the end do a real
 * start-up with log capture.
 */
#include <gtest/gtest.h>

#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <string>

using namespace Vornel;

namespace {

// Every wait in this file is bounded, so a broken lock fails the test instead of hanging it.
const DWORD WATCHDOG_MS = 10000;

// Waits (yielding) until the lock has that many queued threads.
bool WaitForWaiters(int count)
{
    DWORD start = GetTickCount();
    while (GetEngineLockWaiterCount() != count) {
        if (GetTickCount() - start > WATCHDOG_MS)
            return false;
        // Yields between polls rather than sleeping for a fixed time.
        SwitchToThread();
    }
    return true;
}

// Order in which threads got the lock; written only while holding it.
std::string g_Order;

struct Visitor {
    char Name;
    HANDLE Acquired; // set once the lock is held (may be null)
    HANDLE Release;  // waited on before releasing (may be null)
};

DWORD WINAPI VisitLocked(LPVOID param)
{
    Visitor *v = (Visitor *)param;
    LockEngineApi();
    g_Order += v->Name;
    if (v->Acquired)
        SetEvent(v->Acquired);
    if (v->Release)
        WaitForSingleObject(v->Release, WATCHDOG_MS);
    UnlockEngineApi();
    return 0;
}

HANDLE StartVisitor(Visitor *v) { return CreateThread(nullptr, 0, VisitLocked, v, 0, nullptr); }

bool Join(HANDLE thread)
{
    // The handle is closed whether or not the thread ended; the result is false after 10 s.
    bool ended = WaitForSingleObject(thread, WATCHDOG_MS) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

} // namespace

class EngineLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_Order.clear();
        // Each test must start with an empty queue, so a thread left waiting by an earlier test
        // fails here.
        ASSERT_EQ(0, GetEngineLockWaiterCount());
    }
};

TEST_F(EngineLock, NestedHoldsNeedAsManyUnlocksAndOnlyTheLastWakes)
{
    LockEngineApi();
    LockEngineApi();
    LockEngineApi();
    // The owner is the holder's thread id, and 0 once the lock is free, as checked below.
    EXPECT_EQ(GetCurrentThreadId(), GetEngineLockOwner());

    HANDLE acquired = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Visitor b = {'B', acquired, nullptr};
    HANDLE thread = StartVisitor(&b);
    ASSERT_TRUE(WaitForWaiters(1));

    UnlockEngineApi();
    UnlockEngineApi();
    // Still held once: the waiter was not woken.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(acquired, 0));
    EXPECT_EQ(GetCurrentThreadId(), GetEngineLockOwner());
    EXPECT_EQ(1, GetEngineLockWaiterCount());

    UnlockEngineApi();
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(acquired, WATCHDOG_MS));
    EXPECT_TRUE(Join(thread));
    EXPECT_EQ("B", g_Order);
    EXPECT_EQ(0u, GetEngineLockOwner());
    CloseHandle(acquired);
}

TEST_F(EngineLock, WaitersAreServedInArrivalOrderAndTheReleaserQueuesBehind)
{
    LockEngineApi();
    Visitor b = {'B', nullptr, nullptr};
    Visitor c = {'C', nullptr, nullptr};
    HANDLE tb = StartVisitor(&b);
    ASSERT_TRUE(WaitForWaiters(1));
    HANDLE tc = StartVisitor(&c);
    ASSERT_TRUE(WaitForWaiters(2));

    // Asking again right after the release: B and C came first.
    UnlockEngineApi();
    LockEngineApi();
    g_Order += 'A';
    UnlockEngineApi();

    EXPECT_TRUE(Join(tb));
    EXPECT_TRUE(Join(tc));
    // The lock is handed to the head of the queue, so A, although it asks while running, is served
    // after B and C.
    EXPECT_EQ("BCA", g_Order);
}

TEST_F(EngineLock, LongQueueKeepsItsOrder)
{
    const int count = 12;
    LockEngineApi();
    Visitor visitors[count];
    HANDLE threads[count];
    // Each thread starts only after the one before it is counted as waiting, which fixes the
    // arrival order as a to l.
    for (int i = 0; i < count; ++i) {
        visitors[i] = Visitor{(char)('a' + i), nullptr, nullptr};
        threads[i] = StartVisitor(&visitors[i]);
        ASSERT_TRUE(WaitForWaiters(i + 1));
    }
    UnlockEngineApi();
    for (HANDLE t : threads)
        EXPECT_TRUE(Join(t));
    EXPECT_EQ("abcdefghijkl", g_Order);
    EXPECT_EQ(0, GetEngineLockWaiterCount());
}

namespace {

long g_Counter;

// Each round takes the lock nested twice, then reads, yields and writes, so any overlap between
// holders would lose an increment; 4 threads × 500 rounds must give exactly 2000.
DWORD WINAPI CountUnderLock(LPVOID)
{
    for (int i = 0; i < 500; ++i) {
        LockEngineApi();
        LockEngineApi();
        long seen = g_Counter;
        SwitchToThread();
        g_Counter = seen + 1;
        UnlockEngineApi();
        UnlockEngineApi();
    }
    return 0;
}

} // namespace

TEST_F(EngineLock, HoldersExcludeEachOther)
{
    g_Counter = 0;
    HANDLE threads[4];
    for (HANDLE &t : threads)
        t = CreateThread(nullptr, 0, CountUnderLock, nullptr, 0, nullptr);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(4, threads, TRUE, 60000));
    for (HANDLE t : threads)
        CloseHandle(t);
    EXPECT_EQ(2000, g_Counter);
    EXPECT_EQ(0, GetEngineLockWaiterCount());
}

// Disposing sets the created flag to 0, and a second dispose changes nothing. The next
// LockEngineApi creates the lock again, and queuing must work on the new lock.
TEST_F(EngineLock, DisposedLockIsCreatedAgainOnNextUse)
{
    LockEngineApi();
    UnlockEngineApi();
    EXPECT_EQ(1, GetEngineLockCreated());
    DisposeEngineLock();
    EXPECT_EQ(0, GetEngineLockCreated());
    DisposeEngineLock(); // harmless twice

    LockEngineApi();
    EXPECT_EQ(1, GetEngineLockCreated());
    Visitor b = {'B', nullptr, nullptr};
    HANDLE thread = StartVisitor(&b);
    ASSERT_TRUE(WaitForWaiters(1));
    UnlockEngineApi();
    EXPECT_TRUE(Join(thread));
    EXPECT_EQ("B", g_Order);
}

namespace {

// Stores StartEngine's return value where the main thread can read it after joining.
DWORD WINAPI CallStartEngine(LPVOID result)
{
    *(int *)result = StartEngine();
    return 0;
}

} // namespace

TEST_F(EngineLock, EntryPointsReturnAtOnceWithoutTheLockWhenNothingIsToDo)
{
    // Saved, because the test fakes Initialised and must put the real value back.
    int32_t savedInitialised = g_System.Initialised;
    LockEngineApi();
    // StartEngine on a started engine must not wait for the held lock.
    g_System.Initialised = 1;
    int result = -5;
    HANDLE thread = CreateThread(nullptr, 0, CallStartEngine, &result, 0, nullptr);
    // This thread holds the lock, so the worker can finish only if StartEngine on a started engine
    // returns without taking the lock.
    DWORD wait = WaitForSingleObject(thread, WATCHDOG_MS);
    g_System.Initialised = savedInitialised;
    UnlockEngineApi();
    EXPECT_EQ(WAIT_OBJECT_0, wait) << "StartEngine on a started engine waited for the lock";
    // If the first wait timed out, this one lets the worker end after the unlock, before its
    // handle is closed.
    WaitForSingleObject(thread, WATCHDOG_MS);
    CloseHandle(thread);
    EXPECT_EQ(0, result);

    // Not started: ShutdownEngine returns 0 and disposes nothing.
    g_System.Initialised = 0;
    LockEngineApi();
    UnlockEngineApi();
    EXPECT_EQ(0, ShutdownEngine());
    // Shutting down an engine that was never started leaves the lock created.
    EXPECT_EQ(1, GetEngineLockCreated());
    g_System.Initialised = savedInitialised;
}

// ---- entry points over a real start-up ------------------------------------

#include "VnLogCapture.h"

// Each start is a real start-up in windowed mode with the log captured. TearDown clears the colour
// override and shuts down, so a test that stops early still leaves the engine ended.
class EngineEntryWindow : public VornelTest::LogCaptureTest {
protected:
    void SetUp() override
    {
        LogCaptureTest::SetUp();
        g_System.WindowMode = 1;
    }
    void TearDown() override
    {
        SetDesktopColorBitsOverrideForTest(0);
        ShutdownEngine();
        LogCaptureTest::TearDown();
    }
};

TEST_F(EngineEntryWindow, SecondStartDoesNothingAndShutdownDisposesTheLock)
{
    ASSERT_EQ(0, StartEngine());
    EXPECT_EQ(1, g_System.Initialised);
    EXPECT_EQ(0u, GetEngineLockOwner()) << "the lock is released after start-up";
    std::string afterStart = ReadLog();
    EXPECT_NE(std::string::npos, afterStart.find("ＣＯＭの初期化... 成功しました\r\n"));

    EXPECT_EQ(0, StartEngine());
    // A second start must add nothing to the log.
    EXPECT_EQ(afterStart, ReadLog());

    EXPECT_EQ(0, ShutdownEngine());
    EXPECT_EQ(0, g_System.Initialised);
    EXPECT_EQ(0, GetEngineLockCreated());
    std::string afterEnd = ReadLog();
    size_t com = afterEnd.find("ＣＯＭを終了... 完了\r\n");
    EXPECT_NE(std::string::npos, com);
    // The leak dump must come after the COM shut-down line.
    EXPECT_NE(std::string::npos, afterEnd.find("Alloc memory dump\r\n", com));

    // Ended: a second shut-down changes nothing; a new start works again.
    EXPECT_EQ(0, ShutdownEngine());
    EXPECT_EQ(afterEnd, ReadLog());
    ASSERT_EQ(0, StartEngine());
    EXPECT_EQ(1, GetEngineLockCreated());
    EXPECT_EQ(0, ShutdownEngine());
}

TEST_F(EngineEntryWindow, RefusedStartReturnsMinusOneAndMayBeRetried)
{
    // The override reports a 24-bit desktop. StartEngine refuses it with one log line and leaves
    // Initialised, StartupInProgress and the lock owner at 0, so a retry with the override cleared
    // succeeds.
    SetDesktopColorBitsOverrideForTest(24);
    EXPECT_EQ(-1, StartEngine());
    EXPECT_EQ(0, g_System.Initialised);
    EXPECT_EQ(0, g_System.StartupInProgress);
    EXPECT_EQ("ＶＮライブラリは２４ビットカラーモードに対応していません\r\n", ReadLog());
    EXPECT_EQ(0u, GetEngineLockOwner());

    SetDesktopColorBitsOverrideForTest(0);
    EXPECT_EQ(0, StartEngine());
    EXPECT_EQ(0, ShutdownEngine());
}
