// Graph work with a time limit: a call that a broken parser may hold for
// good runs on a thread of its own, and the caller gives up on it.
#include "dshow/VnDShowKit.h"

#include <new>

namespace Vornel {

namespace {

// Shared by the caller and the thread; whichever lets go last frees it.
struct BoundedRun {
    V_BoundedJob job;
    volatile LONG holders;
};

DWORD WINAPI BoundedThread(void *p)
{
    BoundedRun *run = static_cast<BoundedRun *>(p);
    HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    run->job.work(run->job.context);
    // The caller gave up on us: what the work made is ours to dispose of.
    if (InterlockedDecrement(&run->holders) == 0) {
        if (run->job.abandoned != nullptr)
            run->job.abandoned(run->job.context);
        delete run;
    }
    if (SUCCEEDED(co))
        CoUninitialize();
    return 0;
}

} // namespace

V_BoundedResult V_RunBounded(const V_BoundedJob &job, DWORD limitMs, DWORD graceMs)
{
    BoundedRun *run = new (std::nothrow) BoundedRun{job, 2};
    if (run == nullptr)
        return V_BOUNDED_NO_THREAD;
    HANDLE thread = CreateThread(nullptr, 0, BoundedThread, run, 0, nullptr);
    if (thread == nullptr) {
        delete run;
        return V_BOUNDED_NO_THREAD;
    }
    V_BoundedResult result = V_BOUNDED_DONE;
    if (WaitForSingleObject(thread, limitMs) != WAIT_OBJECT_0) {
        result = V_BOUNDED_LATE;
        if (job.cut != nullptr)
            job.cut(job.context);
        if (graceMs != 0)
            WaitForSingleObject(thread, graceMs);
    }
    CloseHandle(thread);
    if (InterlockedDecrement(&run->holders) != 0)
        return V_BOUNDED_ABANDONED;
    delete run;
    return result;
}

} // namespace Vornel
