// Fixture and graph helpers of the DirectShow tests.
#pragma once

#include <gtest/gtest.h>

#include "VnDShowTestFilters.h"
#include "sound/VnMp3DirectShow.h"
#include "system/VnSystemInternal.h"

namespace VornelTest {

// COM for the test's thread, and no tracked block left behind.
class DShowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_blocksBefore = Vornel::GetTrackedBlockCount();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override
    {
        CoUninitialize();
        EXPECT_EQ(Vornel::GetTrackedBlockCount(), m_blocksBefore) << "tracked blocks leaked";
    }
    int32_t m_blocksBefore = 0;
};

// One counted reference on a kit object for the test's lifetime.
template <class T> class Held {
public:
    explicit Held(T *object) : m_object(object)
    {
        if (m_object)
            m_object->AddRef();
    }
    ~Held() { Reset(); }
    void Reset()
    {
        if (m_object)
            m_object->Release();
        m_object = nullptr;
    }
    T *operator->() const { return m_object; }
    T *get() const { return m_object; }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

private:
    T *m_object;
};

// A filter graph with its control and event interfaces, run unclocked; the
// engine's record releases it.
struct TestGraph : Vornel::FilterGraphRecord {
    TestGraph()
    {
        if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                    (void **)&graph)))
            return;
        graph->QueryInterface(IID_IMediaControl, (void **)&control);
        graph->QueryInterface(IID_IMediaEvent, (void **)&events);
        IMediaFilter *filter = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, (void **)&filter))) {
            filter->SetSyncSource(nullptr);
            filter->Release();
        }
    }
    HRESULT Add(IBaseFilter *filter, const wchar_t *name) { return graph->AddFilter(filter, name); }
    HRESULT Connect(IPin *out, IPin *in) { return graph->ConnectDirect(out, in, nullptr); }
    // The event code of a run to its end (-1 when the wait failed).
    long RunToCompletion(DWORD timeoutMs = 20000)
    {
        IMediaFilter *filter = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, (void **)&filter))) {
            filter->SetSyncSource(nullptr);
            filter->Release();
        }
        // Events of an earlier run (its EC_COMPLETE) stay queued until read.
        long code = 0;
        LONG_PTR param1, param2;
        while (events->GetEvent(&code, &param1, &param2, 0) == S_OK)
            events->FreeEventParams(code, param1, param2);
        if (FAILED(control->Run()))
            return -1;
        if (events->WaitForCompletion((long)timeoutMs, &code) != S_OK)
            return -1;
        return code;
    }
};

// True when the pin is connected to something.
inline bool IsPinConnected(IPin *pin)
{
    IPin *peer = nullptr;
    if (pin->ConnectedTo(&peer) != S_OK)
        return false;
    peer->Release();
    return true;
}

} // namespace VornelTest
