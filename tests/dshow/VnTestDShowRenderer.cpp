// The kit's video renderer seen apart from any graph: a minimal renderer
// that counts, a sample fake, a clock the test moves and a graph stand-in
// that records events; then the movie renderer's checks, copies and
// hand-over on synthetic types and samples.
#include "VnDShowTestKit.h"
#include "VnTestWait.h"

#include "movie/VnMovieRender.h"

#include <atomic>
#include <string.h>
#include <thread>
#include <vector>

using namespace VornelTest;
using namespace Vornel;

namespace {

const REFERENCE_TIME kMs = 10000; // 100-ns units per millisecond

// A clock that stands still until the test moves it.
class TestClock : public IReferenceClock {
public:
    // Hands out only IUnknown and IReferenceClock, both as this object.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IUnknown || iid == IID_IReferenceClock) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count only moves up and down and never deletes; the clock lives in the fixture, and
    // TearDown checks the count is back to 1.
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&m_refs); }
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)InterlockedDecrement(&m_refs); }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME *time) override
    {
        V_CAutoLock lock(&m_lock);
        *time = m_now;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, HEVENT event,
                                         DWORD_PTR *cookie) override
    {
        V_CAutoLock lock(&m_lock);
        *cookie = m_nextCookie++;
        // Advice already due fires at once and is not stored, so a later Unadvise on its cookie
        // returns S_FALSE.
        if (base + offset <= m_now)
            SetEvent((HANDLE)event);
        else
            m_advice.push_back({base + offset, (HANDLE)event, *cookie});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR *) override
    {
        return E_NOTIMPL;
    }
    // Removes the first pending advice with the cookie; S_FALSE when it already fired or was
    // removed.
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR cookie) override
    {
        V_CAutoLock lock(&m_lock);
        for (size_t i = 0; i < m_advice.size(); i++)
            if (m_advice[i].cookie == cookie) {
                m_advice.erase(m_advice.begin() + i);
                return S_OK;
            }
        return S_FALSE;
    }
    // Sets the time and fires every advice due at or before it, removing each: with one due at 250
    // ms, moving to 249 ms keeps it, 250 ms fires it.
    void MoveTo(REFERENCE_TIME now)
    {
        V_CAutoLock lock(&m_lock);
        m_now = now;
        // The index only advances when nothing was erased, so the element moved into slot i is
        // checked too.
        for (size_t i = 0; i < m_advice.size();)
            if (m_advice[i].due <= now) {
                SetEvent(m_advice[i].event);
                m_advice.erase(m_advice.begin() + i);
            } else {
                i++;
            }
    }
    size_t Pending()
    {
        V_CAutoLock lock(&m_lock);
        return m_advice.size();
    }
    LONG Refs() const { return m_refs; }

private:
    struct Advice {
        REFERENCE_TIME due;
        HANDLE event;
        DWORD_PTR cookie;
    };
    volatile LONG m_refs = 1;
    V_CCritSec m_lock;
    REFERENCE_TIME m_now = 0;
    // Cookies start at 1, so none handed out is zero.
    DWORD_PTR m_nextCookie = 1;
    std::vector<Advice> m_advice;
};

// A sample with bytes, an optional time and an optional new media type,
// read through IMediaSample2 as the kit's and Wine's samples are.
class FakeSample : public IMediaSample2 {
public:
    // m_data is declared before m_actual, so the size read here is already the moved-in vector's.
    explicit FakeSample(std::vector<BYTE> data) : m_data(std::move(data)), m_actual((LONG)m_data.size()) {}
    // The type copy from SetNewType belongs to the sample and is freed with it.
    ~FakeSample() { V_DeleteMediaType(m_type); }
    void SetStart(REFERENCE_TIME start)
    {
        m_timed = true;
        m_start = start;
    }
    void SetNewType(const AM_MEDIA_TYPE &type) { m_type = V_NewMediaTypeCopy(&type); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IUnknown || iid == IID_IMediaSample || iid == IID_IMediaSample2) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts: the sample's life is its scope, not its references.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Copies at most size bytes of the properties; the flags follow whether a time and a new type
    // were set.
    HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE *out) override
    {
        AM_SAMPLE2_PROPERTIES props;
        memset(&props, 0, sizeof(props));
        props.cbData = sizeof(props);
        props.dwSampleFlags = (m_timed ? AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID : 0) |
                              (m_type ? AM_SAMPLE_TYPECHANGED : 0);
        props.lActual = m_actual;
        GetTime(&props.tStart, &props.tStop);
        props.dwStreamId = AM_STREAM_MEDIA;
        props.pMediaType = m_type;
        props.pbBuffer = m_data.data();
        props.cbBuffer = (LONG)m_data.size();
        memcpy(out, &props, size < sizeof(props) ? size : sizeof(props));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProperties(DWORD, const BYTE *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE **buffer) override
    {
        *buffer = m_data.data();
        return S_OK;
    }
    LONG STDMETHODCALLTYPE GetSize() override { return (LONG)m_data.size(); }
    // An untimed sample reports VFW_E_SAMPLE_TIME_NOT_SET and leaves both outputs as they were; a
    // timed one lasts 100 ms from its start.
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME *start, REFERENCE_TIME *stop) override
    {
        if (!m_timed)
            return VFW_E_SAMPLE_TIME_NOT_SET;
        *start = m_start;
        *stop = m_start + 100 * kMs;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME *, REFERENCE_TIME *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetPreroll(WINBOOL) override { return E_NOTIMPL; }
    LONG STDMETHODCALLTYPE GetActualDataLength() override { return m_actual; }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override
    {
        m_actual = length;
        return S_OK;
    }
    // Hands back a fresh copy the caller frees, or null with S_FALSE when the sample has no new
    // type.
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE **type) override
    {
        *type = m_type ? V_NewMediaTypeCopy(m_type) : nullptr;
        return m_type ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG *, LONGLONG *) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG *, LONGLONG *) override { return E_NOTIMPL; }

    std::vector<BYTE> m_data;

private:
    LONG m_actual;
    bool m_timed = false;
    REFERENCE_TIME m_start = 0;
    AM_MEDIA_TYPE *m_type = nullptr;
};

// Stands in for the graph a filter joins: it only takes events.
class EventGraph : public IFilterGraph, public IMediaEventSink {
public:
    // IUnknown maps to the IFilterGraph base, so both bases resolve to one identity.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IMediaEventSink)
            *out = static_cast<IMediaEventSink *>(this);
        else if (iid == IID_IUnknown || iid == IID_IFilterGraph)
            *out = static_cast<IFilterGraph *>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter *, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin *, IPin *, const AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reconnect(IPin *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disconnect(IPin *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return E_NOTIMPL; }
    // Records every event with its parameters under the lock; nothing is acted on.
    HRESULT STDMETHODCALLTYPE Notify(long code, LONG_PTR param1, LONG_PTR param2) override
    {
        V_CAutoLock lock(&m_lock);
        m_events.push_back({code, param1, param2});
        return S_OK;
    }
    struct Event {
        long code;
        LONG_PTR param1, param2;
    };
    // Returns a copy, so callers read it without holding the lock.
    std::vector<Event> Events()
    {
        V_CAutoLock lock(&m_lock);
        return m_events;
    }

private:
    V_CCritSec m_lock;
    std::vector<Event> m_events;
};

// The smallest renderer: a fixed answer to the type check, counts of what
// it was given.
class CountingRenderer : public V_CBaseVideoRenderer {
public:
    // m_check is the fixed answer every type check gets, whatever the type.
    CountingRenderer(HRESULT check, HRESULT *result)
        : V_CBaseVideoRenderer(CLSID_NULL, L"Counting renderer", nullptr, result), m_check(check)
    {
    }
    HRESULT CheckMediaType(const V_CMediaType *) override { return m_check; }
    HRESULT SetMediaType(const V_CMediaType *) override
    {
        m_typesSet++;
        return S_OK;
    }
    HRESULT DoRenderSample(IMediaSample *) override
    {
        m_rendered++;
        return S_OK;
    }
    HRESULT m_check;
    // Atomic because Receive on a Delivery thread renders while the test reads the counts.
    std::atomic<int> m_rendered{0}, m_typesSet{0};
};

// The header always says 24 bits, whatever the subtype; formatSize 0 leaves the type with no
// format block, and a smaller size keeps only that many leading header bytes, e.g. 8.
V_CMediaType VideoType(LONG width, LONG height, const GUID &subtype = MEDIASUBTYPE_RGB24,
                       ULONG formatSize = sizeof(VIDEOINFOHEADER))
{
    V_CMediaType type;
    type.majortype = MEDIATYPE_Video;
    type.subtype = subtype;
    type.formattype = FORMAT_VideoInfo;
    // At least one byte, so data() is usable even when formatSize is 0.
    std::vector<BYTE> format(formatSize ? formatSize : 1);
    VIDEOINFOHEADER info;
    memset(&info, 0, sizeof(info));
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    memcpy(format.data(), &info, formatSize < sizeof(info) ? formatSize : sizeof(info));
    if (formatSize)
        type.SetFormat(format.data(), formatSize);
    return type;
}

// Runs a Receive on a thread of its own; Result() waits for it.
class Delivery {
public:
    // The thread starts in the constructor; m_done and m_result are declared before m_thread, so
    // they are set up before it runs.
    Delivery(IMemInputPin *pin, IMediaSample *sample)
        : m_thread([this, pin, sample] {
              m_result = pin->Receive(sample);
              m_done = true;
          })
    {
    }
    // Joins if Result has not, so the destructor waits for the Receive to return.
    ~Delivery()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    bool Done() const { return m_done; }
    // True when the delivery ended within the time.
    bool WaitDone(DWORD milliseconds)
    {
        return WaitUntil([this] { return m_done.load(); }, milliseconds);
    }
    // Blocks until the Receive returns; it joins the thread, so it can be called only once.
    HRESULT Result()
    {
        m_thread.join();
        return m_result;
    }

private:
    std::atomic<bool> m_done{false};
    HRESULT m_result = E_UNEXPECTED;
    std::thread m_thread;
};

// A counting renderer connected to a source pin, in the stand-in graph,
// with the test clock.
class DShowRendererBase : public DShowTest {
protected:
    // The renderer's input is connected straight to a PCM source pin with a 4 × 2 video type; no
    // real graph is involved.
    void SetUp() override
    {
        DShowTest::SetUp();
        HRESULT hr;
        m_renderer = V_NewObject<CountingRenderer>(&hr, S_OK);
        ASSERT_TRUE(m_renderer) << std::hex << hr;
        m_renderer->AddRef();
        // No audio bytes and one-byte chunks: the source is there only for its pin.
        m_source = new PcmSource(PcmMediaType(2, 44100, 16), {}, 1);
        m_source->AddRef();
        V_CMediaType type = VideoType(4, 2);
        ASSERT_EQ(m_renderer->InputPin()->ReceiveConnection(m_source->Pin(), &type), S_OK);
        ASSERT_EQ(m_renderer->JoinFilterGraph(&m_graph, L"renderer"), S_OK);
        ASSERT_EQ(m_renderer->SetSyncSource(&m_clock), S_OK);
        m_pin = m_renderer->InputPin();
    }
    // Stop, disconnect, clock and graph are dropped before the last Release, which must reach
    // zero; the clock's count back at 1 shows the renderer let go of every reference it took.
    void TearDown() override
    {
        if (m_renderer) {
            m_renderer->Stop();
            m_renderer->InputPin()->Disconnect();
            m_renderer->SetSyncSource(nullptr);
            m_renderer->JoinFilterGraph(nullptr, nullptr);
            EXPECT_EQ(m_renderer->Release(), 0u);
        }
        if (m_source)
            EXPECT_EQ(m_source->Release(), 0u);
        EXPECT_EQ(m_clock.Refs(), 1);
        DShowTest::TearDown();
    }
    std::vector<long> EventCodes()
    {
        std::vector<long> codes;
        for (const EventGraph::Event &e : m_graph.Events())
            codes.push_back(e.code);
        return codes;
    }

    TestClock m_clock;
    EventGraph m_graph;
    CountingRenderer *m_renderer = nullptr;
    PcmSource *m_source = nullptr;
    V_CRendererInputPin *m_pin = nullptr;
    // 24 bytes of 0x5A with no time until a test calls SetStart.
    FakeSample m_sample{std::vector<BYTE>(24, 0x5A)};
};

} // namespace

// ---- The renderer base ------------------------------------------------------------------

TEST_F(DShowTest, RendererBaseAcceptsATypeOnlyWhenTheCheckReturnsZero)
{
    struct Case {
        HRESULT check;
        bool accepted;
    } cases[] = {{S_OK, true}, {S_FALSE, false}, {VFW_S_NO_MORE_ITEMS, false}, {E_FAIL, false}};
    Held<PcmSource> source(new PcmSource(PcmMediaType(2, 44100, 16), {}, 1));
    for (const Case &c : cases) {
        HRESULT hr;
        Held<CountingRenderer> renderer(V_NewObject<CountingRenderer>(&hr, c.check));
        ASSERT_TRUE(renderer.get());
        IPin *pin = renderer->InputPin();
        V_CMediaType type = VideoType(4, 2);
        EXPECT_EQ(pin->QueryAccept(&type), c.accepted ? S_OK : S_FALSE) << std::hex << c.check;
        HRESULT connect = pin->ReceiveConnection(source->Pin(), &type);
        EXPECT_EQ(connect, c.accepted ? S_OK : VFW_E_TYPE_NOT_ACCEPTED) << std::hex << c.check;
        EXPECT_EQ(IsPinConnected(pin), c.accepted);
        // SetMediaType is called only for an accepted type.
        EXPECT_EQ(renderer->m_typesSet.load(), c.accepted ? 1 : 0);
        pin->Disconnect();
    }
}

TEST_F(DShowRendererBase, SampleAheadWaitsForTheClock)
{
    m_clock.MoveTo(50 * kMs);
    // The stream starts at 50 ms clock time, so a sample stamped 200 ms is due at 250 ms on the
    // clock.
    ASSERT_EQ(m_renderer->Run(50 * kMs), S_OK);
    m_sample.SetStart(200 * kMs);
    Delivery delivery(m_pin, &m_sample);
    // Waits until the renderer has asked the clock for advice, so the moves below are not missed.
    ASSERT_TRUE(WaitUntil([&] { return m_clock.Pending() == 1; }));
    m_clock.MoveTo(249 * kMs);
    // Gives the delivery thread time to render early if it were going to.
    Sleep(50);
    EXPECT_EQ(m_renderer->m_rendered.load(), 0);
    EXPECT_FALSE(delivery.Done());
    m_clock.MoveTo(250 * kMs);
    EXPECT_EQ(delivery.Result(), S_OK);
    EXPECT_EQ(m_renderer->m_rendered.load(), 1);
}

TEST_F(DShowRendererBase, SamplesWithoutATimeOrAClockShowAtOnce)
{
    // The first sample has no time, so it is shown while running without any clock advice.
    ASSERT_EQ(m_renderer->Run(0), S_OK);
    EXPECT_EQ(m_pin->Receive(&m_sample), S_OK); // no time
    EXPECT_EQ(m_renderer->m_rendered.load(), 1);
    ASSERT_EQ(m_renderer->Stop(), S_OK);
    // With no clock, even a timed sample has nothing to wait on.
    ASSERT_EQ(m_renderer->SetSyncSource(nullptr), S_OK);
    ASSERT_EQ(m_renderer->Run(0), S_OK);
    m_sample.SetStart(10000 * kMs); // ten seconds ahead, but nothing to wait on
    EXPECT_EQ(m_pin->Receive(&m_sample), S_OK);
    EXPECT_EQ(m_renderer->m_rendered.load(), 2);
}

TEST_F(DShowRendererBase, StopPauseAndFlushEndTheWait)
{
    enum Action { STOP, PAUSE, FLUSH };
    for (Action action : {STOP, PAUSE, FLUSH}) {
        SCOPED_TRACE(action);
        // The same renderer and sample serve every action, so the count and clock start over each
        // time.
        m_renderer->m_rendered = 0;
        m_clock.MoveTo(0);
        ASSERT_EQ(m_renderer->Run(0), S_OK);
        m_sample.SetStart(200 * kMs);
        Delivery delivery(m_pin, &m_sample);
        ASSERT_TRUE(WaitUntil([&] { return m_clock.Pending() == 1; }));
        if (action == STOP) {
            ASSERT_EQ(m_renderer->Stop(), S_OK);
            EXPECT_TRUE(delivery.WaitDone(1000));
            // A stop ends the wait with VFW_E_WRONG_STATE.
            EXPECT_EQ(delivery.Result(), VFW_E_WRONG_STATE);
        } else if (action == FLUSH) {
            ASSERT_EQ(m_pin->BeginFlush(), S_OK);
            EXPECT_TRUE(delivery.WaitDone(1000));
            // A flush ends the wait with S_FALSE.
            EXPECT_EQ(delivery.Result(), S_FALSE);
            ASSERT_EQ(m_pin->EndFlush(), S_OK);
        } else {
            // A pause gives up the clock's advice: the waiting sample becomes
            // the pause's picture, shown at once, and is not shown again on Run.
            ASSERT_EQ(m_renderer->Pause(), S_OK);
            EXPECT_TRUE(delivery.WaitDone(1000));
            EXPECT_EQ(delivery.Result(), S_OK);
            EXPECT_EQ(m_clock.Pending(), 0u);
            EXPECT_EQ(m_renderer->m_rendered.load(), 1);
            FILTER_STATE state;
            EXPECT_EQ(m_renderer->GetState(0, &state), S_OK);
            ASSERT_EQ(m_renderer->Run(0), S_OK);
            EXPECT_EQ(m_renderer->m_rendered.load(), 1);
            ASSERT_EQ(m_renderer->Stop(), S_OK);
            continue;
        }
        // After a stop or a flush the advice is gone and nothing was shown.
        EXPECT_EQ(m_clock.Pending(), 0u);
        EXPECT_EQ(m_renderer->m_rendered.load(), 0);
        ASSERT_EQ(m_renderer->Stop(), S_OK);
    }
}

TEST_F(DShowRendererBase, PauseIsIntermediateUntilTheFirstSample)
{
    FILTER_STATE state;
    // A pause with no sample yet is reported as intermediate.
    ASSERT_EQ(m_renderer->Pause(), S_OK);
    EXPECT_EQ(m_renderer->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(state, State_Paused);
    // Waiting 30 ms does not finish it without a sample.
    EXPECT_EQ(m_renderer->GetState(30, &state), VFW_S_STATE_INTERMEDIATE);
    // The pause's sample is shown at once, whatever its time.
    m_sample.SetStart(500 * kMs);
    EXPECT_EQ(m_pin->Receive(&m_sample), S_OK);
    EXPECT_EQ(m_renderer->m_rendered.load(), 1);
    EXPECT_EQ(m_renderer->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    // A flush starts the preroll over (a seek while paused), as does a stop.
    m_pin->BeginFlush();
    m_pin->EndFlush();
    EXPECT_EQ(m_renderer->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    // End of stream completes a pause too.
    EXPECT_EQ(m_pin->EndOfStream(), S_OK);
    EXPECT_EQ(m_renderer->GetState(0, &state), S_OK);
    ASSERT_EQ(m_renderer->Stop(), S_OK);
    ASSERT_EQ(m_renderer->Pause(), S_OK);
    EXPECT_EQ(m_renderer->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    // A later sample in the pause is held until the run.
    ASSERT_EQ(m_pin->Receive(&m_sample), S_OK);
    // With time 0 and Run(0) the held sample is due as soon as the run starts.
    m_sample.SetStart(0);
    Delivery held(m_pin, &m_sample);
    Sleep(30);
    EXPECT_FALSE(held.Done());
    EXPECT_EQ(m_renderer->m_rendered.load(), 2);
    ASSERT_EQ(m_renderer->Run(0), S_OK);
    EXPECT_EQ(held.Result(), S_OK);
    EXPECT_EQ(m_renderer->m_rendered.load(), 3);
}

TEST_F(DShowRendererBase, CompleteComesOnceAfterTheLastSample)
{
    // Without a clock each sample is shown at once.
    ASSERT_EQ(m_renderer->SetSyncSource(nullptr), S_OK);
    ASSERT_EQ(m_renderer->Run(0), S_OK);
    EXPECT_EQ(m_pin->Receive(&m_sample), S_OK);
    EXPECT_EQ(m_pin->Receive(&m_sample), S_OK);
    EXPECT_TRUE(EventCodes().empty());
    EXPECT_EQ(m_pin->EndOfStream(), S_OK);
    ASSERT_EQ(EventCodes(), std::vector<long>{EC_COMPLETE});
    // param2 carries the renderer as an IBaseFilter pointer.
    EXPECT_EQ(m_graph.Events()[0].param2, (LONG_PTR) static_cast<IBaseFilter *>(m_renderer));
    // Pausing and running on does not repeat it; a sample after the end is refused.
    ASSERT_EQ(m_renderer->Pause(), S_OK);
    ASSERT_EQ(m_renderer->Run(0), S_OK);
    EXPECT_EQ(EventCodes().size(), 1u);
    // An end of stream in a pause waits for the run.
    ASSERT_EQ(m_renderer->Stop(), S_OK);
    ASSERT_EQ(m_renderer->Pause(), S_OK);
    EXPECT_EQ(m_pin->EndOfStream(), S_OK);
    EXPECT_EQ(EventCodes().size(), 1u);
    ASSERT_EQ(m_renderer->Run(0), S_OK);
    // The end received while paused is signalled on the run.
    EXPECT_EQ(EventCodes(), (std::vector<long>{EC_COMPLETE, EC_COMPLETE}));
    // A flush (a seek) clears the end: the next run's end completes again.
    m_pin->BeginFlush();
    m_pin->EndFlush();
    ASSERT_EQ(m_renderer->Pause(), S_OK);
    ASSERT_EQ(m_renderer->Run(0), S_OK);
    EXPECT_EQ(EventCodes().size(), 2u);
    EXPECT_EQ(m_pin->EndOfStream(), S_OK);
    EXPECT_EQ(EventCodes().size(), 3u);
    // Stopped: end of stream is refused.
    ASSERT_EQ(m_renderer->Stop(), S_OK);
    // A stopped renderer neither takes the end of stream nor posts an event.
    EXPECT_EQ(m_pin->EndOfStream(), VFW_E_WRONG_STATE);
    EXPECT_EQ(EventCodes().size(), 3u);
}

TEST_F(DShowTest, RendererBaseReportsTheRendererFlagAndPassesSeekingOn)
{
    HRESULT hr;
    CountingRenderer *renderer = V_NewObject<CountingRenderer>(&hr, S_OK);
    ASSERT_TRUE(renderer);
    // The extra reference makes the final Release below the one that must reach zero.
    renderer->AddRef();
    IAMFilterMiscFlags *flags = nullptr;
    ASSERT_EQ(renderer->QueryInterface(IID_IAMFilterMiscFlags, (void **)&flags), S_OK);
    EXPECT_EQ(flags->GetMiscFlags(), (ULONG)AM_FILTER_MISC_FLAGS_IS_RENDERER);
    flags->Release();
    // The pass-through is part of the renderer: same identity, same count.
    IUnknown *identity = nullptr;
    ASSERT_EQ(renderer->QueryInterface(IID_IUnknown, (void **)&identity), S_OK);
    // Both seeking interfaces must lead back to the renderer's own IUnknown.
    for (const IID *iid : {&IID_IMediaSeeking, &IID_IMediaPosition}) {
        IUnknown *part = nullptr;
        ASSERT_EQ(renderer->QueryInterface(*iid, (void **)&part), S_OK);
        IUnknown *back = nullptr;
        ASSERT_EQ(part->QueryInterface(IID_IUnknown, (void **)&back), S_OK);
        EXPECT_EQ(back, identity);
        IBaseFilter *filter = nullptr;
        // The part also hands out IBaseFilter, as the renderer does.
        EXPECT_EQ(part->QueryInterface(IID_IBaseFilter, (void **)&filter), S_OK);
        if (filter)
            filter->Release();
        back->Release();
        part->Release();
    }
    // Unconnected, there is nothing upstream to ask.
    IMediaSeeking *seeking = nullptr;
    ASSERT_EQ(renderer->QueryInterface(IID_IMediaSeeking, (void **)&seeking), S_OK);
    LONGLONG stop = 0;
    // Unconnected, the stop position cannot be read.
    EXPECT_TRUE(FAILED(seeking->GetStopPosition(&stop)));
    seeking->Release();
    identity->Release();
    EXPECT_EQ(renderer->Release(), 0u);
}

// ---- The movie renderer --------------------------------------------------------------------

namespace {

class DShowMovieRender : public DShowTest {
protected:
    void SetUp() override
    {
        DShowTest::SetUp();
        HRESULT hr = E_FAIL;
        // hr starts as E_FAIL, so the S_OK check shows the call set it.
        m_render = NewMovieRender(nullptr, &hr);
        ASSERT_TRUE(m_render);
        EXPECT_EQ(hr, S_OK);
        m_render->AddRef();
    }
    void TearDown() override
    {
        if (m_render) {
            m_render->FreeFrameBuffer(); // the owner's part, not the filter's
            EXPECT_EQ(m_render->Release(), 0u);
        }
        DShowTest::TearDown();
    }
    // Rows of pitch bytes, each filled with its number from 1.
    static std::vector<BYTE> NumberedRows(int rows, int pitch)
    {
        std::vector<BYTE> data((size_t)rows * pitch);
        for (int r = 0; r < rows; r++)
            memset(&data[(size_t)r * pitch], r + 1, (size_t)pitch);
        return data;
    }
    // The first byte of each stored row, which shows the order the rows were stored in.
    std::vector<BYTE> FrameRowsFirstBytes()
    {
        std::vector<BYTE> firsts;
        for (int r = 0; r < m_render->Height(); r++)
            firsts.push_back(m_render->FrameBuffer()[(size_t)r * m_render->Pitch()]);
        return firsts;
    }
    V_CMovieRender *m_render = nullptr;
};

} // namespace

TEST_F(DShowMovieRender, CheckMediaTypeRefusesAllButSaneRgb24VideoInfo)
{
    V_CMediaType rgb24 = VideoType(64, 48);
    V_CMediaType otherFormat = rgb24;
    otherFormat.formattype = FORMAT_WaveFormatEx;
    otherFormat.majortype = GUID_NULL; // not looked at
    V_CMediaType audio = rgb24;
    audio.majortype = MEDIATYPE_Audio;
    struct Case {
        const char *what;
        V_CMediaType type;
        HRESULT expected;
    } cases[] = {
        {"RGB24 bottom-up", rgb24, S_OK},
        {"RGB24 top-down", VideoType(64, -48), S_OK},
        {"largest", VideoType(8192, -8192), S_OK},
        {"other format type", otherFormat, E_INVALIDARG},
        {"audio", audio, E_FAIL},
        {"RGB32", VideoType(64, 48, MEDIASUBTYPE_RGB32), E_FAIL},
        {"no format block", VideoType(64, 48, MEDIASUBTYPE_RGB24, 0), E_FAIL},
        {"short format block", VideoType(64, 48, MEDIASUBTYPE_RGB24, sizeof(VIDEOINFOHEADER) - 1), E_FAIL},
        {"width 0", VideoType(0, 48), E_FAIL},
        {"negative width", VideoType(-64, 48), E_FAIL},
        {"width 8193", VideoType(8193, 48), E_FAIL},
        {"height 0", VideoType(64, 0), E_FAIL},
        {"height 8193", VideoType(64, 8193), E_FAIL},
        {"height -8193", VideoType(64, -8193), E_FAIL},
        {"height INT_MIN", VideoType(64, (LONG)0x80000000), E_FAIL},
    };
    // A null type gives E_POINTER before anything else is checked.
    EXPECT_EQ(m_render->CheckMediaType(nullptr), E_POINTER);
    // Width must be 1 to 8192 and height's magnitude 1 to 8192, negative meaning top-down; the
    // RGB24 subtype and a full VIDEOINFOHEADER block are required.
    for (const Case &c : cases)
        EXPECT_EQ(m_render->CheckMediaType(&c.type), c.expected) << c.what;
    // The pin asks the same check.
    V_CMediaType rgb32 = VideoType(64, 48, MEDIASUBTYPE_RGB32);
    EXPECT_EQ(m_render->InputPin()->QueryAccept(&rgb32), S_FALSE);
    EXPECT_EQ(m_render->InputPin()->QueryAccept(&rgb24), S_OK);
}

TEST_F(DShowMovieRender, SetMediaTypeSetsSizePitchAndOrientationAndClearsTheFlag)
{
    V_CMediaType wide = VideoType(321, 3);
    ASSERT_EQ(m_render->SetMediaType(&wide), S_OK);
    EXPECT_EQ(m_render->Width(), 321);
    EXPECT_EQ(m_render->Height(), 3);
    // 321 pixels × 3 bytes = 963 bytes, rounded up to a multiple of 4: 964.
    EXPECT_EQ(m_render->Pitch(), 964);
    EXPECT_EQ(m_render->BottomUp(), 1);
    FakeSample sample(NumberedRows(3, 964));
    ASSERT_EQ(m_render->DoRenderSample(&sample), S_OK);
    EXPECT_EQ(m_render->NewFrame(), 1);
    V_CMediaType topDown = VideoType(4, -5); // 12 bytes a row: already a multiple of 4
    ASSERT_EQ(m_render->SetMediaType(&topDown), S_OK);
    // A type change clears the new-frame flag.
    EXPECT_EQ(m_render->NewFrame(), 0);
    EXPECT_EQ(m_render->Pitch(), 12);
    EXPECT_EQ(m_render->Height(), 5);
    EXPECT_EQ(m_render->BottomUp(), 0);
    // The buffer is the kit's memory, pitch x height bytes.
    const AllocHeader *header = HeaderOfTracked(m_render->FrameBuffer());
    ASSERT_TRUE(header);
    EXPECT_STREQ(header->Name, "CStrmBaseFilter"); // the tag's last 15 characters
    EXPECT_STREQ(V_KIT_TAG, "VnUseCStrmBaseFilter");
    // 12 bytes a row × 5 rows = 60.
    EXPECT_EQ(header->Size, 60);
    // An unchecked type is not read.
    V_CMediaType bad = VideoType(64, 48, MEDIASUBTYPE_RGB24, 8);
    EXPECT_NE(m_render->SetMediaType(&bad), S_OK);
    EXPECT_EQ(m_render->Pitch(), 12);
    // Without memory for the frame the type still holds; samples are not copied.
    SetAllocFailCountdown(1, V_KIT_TAG);
    EXPECT_EQ(m_render->SetMediaType(&wide), S_OK);
    SetAllocFailCountdown(0);
    EXPECT_EQ(m_render->FrameBuffer(), nullptr);
    EXPECT_EQ(m_render->DoRenderSample(&sample), S_OK);
    EXPECT_EQ(m_render->NewFrame(), 0);
    // With no frame buffer there is nothing to take, and the callback is never called.
    EXPECT_EQ(m_render->TakeNewFrame([](void *, const uint8_t *, int, int, int) { ADD_FAILURE(); }, nullptr), 0);
}

TEST_F(DShowMovieRender, SamplesLandTopDownAndShortOnesAreDropped)
{
    struct Case {
        LONG height;
        std::vector<BYTE> firsts;
    } cases[] = {{3, {3, 2, 1}}, {-3, {1, 2, 3}}};
    for (const Case &c : cases) {
        // 5 × 3 = 15 bytes, rounded up to 16.
        V_CMediaType type = VideoType(5, c.height); // pitch 16
        ASSERT_EQ(m_render->SetMediaType(&type), S_OK);
        FakeSample sample(NumberedRows(3, 16));
        // A whole frame needs 3 × 16 = 48 bytes.
        sample.SetActualDataLength(47); // one byte short: dropped
        EXPECT_EQ(m_render->DoRenderSample(&sample), S_OK);
        EXPECT_EQ(m_render->NewFrame(), 0);
        sample.SetActualDataLength(48);
        EXPECT_EQ(m_render->DoRenderSample(&sample), S_OK);
        EXPECT_EQ(m_render->NewFrame(), 1);
        EXPECT_EQ(FrameRowsFirstBytes(), c.firsts) << c.height;
    }
    EXPECT_EQ(m_render->DoRenderSample(nullptr), E_POINTER);
}

TEST_F(DShowMovieRender, ReaderGetsTheFrameOnceAndATypeChangeWaitsForIt)
{
    // 4 × 3 = 12 bytes a row, already a multiple of 4.
    V_CMediaType type = VideoType(4, 2); // pitch 12
    ASSERT_EQ(m_render->SetMediaType(&type), S_OK);
    FakeSample sample(NumberedRows(2, 12));
    ASSERT_EQ(m_render->DoRenderSample(&sample), S_OK);

    struct Reading {
        HANDLE inside, release;
        std::vector<BYTE> seen;
        int width, height, pitch;
    } reading = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr), {}, 0, 0, 0};
    auto reader = [](void *context, const uint8_t *pixels, int width, int height, int pitch) {
        Reading *r = (Reading *)context;
        SetEvent(r->inside);
        WaitForSingleObject(r->release, 5000);
        // Still ours: the type change is waiting for us to finish.
        r->seen.assign(pixels, pixels + (size_t)height * pitch);
        r->width = width;
        r->height = height;
        r->pitch = pitch;
    };
    std::atomic<int> taken{-1};
    // The engine thread stays inside the reader until release is set.
    std::thread engine([&] { taken = m_render->TakeNewFrame(reader, &reading); });
    ASSERT_EQ(WaitForSingleObject(reading.inside, 5000), WAIT_OBJECT_0);
    std::atomic<bool> changed{false};
    V_CMediaType larger = VideoType(640, 480);
    // This SetMediaType has to wait while the reader holds the frame.
    std::thread streaming([&] {
        m_render->SetMediaType(&larger);
        changed = true;
    });
    Sleep(50);
    EXPECT_FALSE(changed.load());
    SetEvent(reading.release);
    engine.join();
    streaming.join();
    EXPECT_EQ(taken.load(), 1);
    // The bottom-up sample's second row, all 2s, is stored first.
    EXPECT_EQ(reading.seen, (std::vector<BYTE>{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(reading.width, 4);
    EXPECT_EQ(reading.height, 2);
    EXPECT_EQ(reading.pitch, 12);
    EXPECT_EQ(m_render->Width(), 640);
    // Nothing new after the change until the next sample.
    EXPECT_EQ(m_render->TakeNewFrame(reader, &reading), 0);
    CloseHandle(reading.inside);
    CloseHandle(reading.release);
}

TEST_F(DShowMovieRender, TypeChangeInASampleResizesTheFrame)
{
    FakeSample first(NumberedRows(2, 12));
    V_CMediaType small = VideoType(4, 2);
    Held<PcmSource> source(new PcmSource(PcmMediaType(2, 44100, 16), {}, 1));
    IMemInputPin *pin = m_render->InputPin();
    // Connected directly; the source only supplies a pin.
    ASSERT_EQ(m_render->InputPin()->ReceiveConnection(source->Pin(), &small), S_OK);
    EXPECT_EQ(m_render->Pitch(), 12);
    // No clock, so each Receive renders at once.
    ASSERT_EQ(m_render->SetSyncSource(nullptr), S_OK);
    ASSERT_EQ(m_render->Run(0), S_OK);
    EXPECT_EQ(pin->Receive(&first), S_OK);
    EXPECT_EQ(m_render->NewFrame(), 1);
    // A sample that brings a top-down 8 x 3 type with it.
    FakeSample second(NumberedRows(3, 24));
    second.SetNewType(VideoType(8, -3));
    EXPECT_EQ(pin->Receive(&second), S_OK);
    // 8 × 3 = 24 bytes a row, with the new top-down rows in order.
    EXPECT_EQ(m_render->Pitch(), 24);
    EXPECT_EQ(FrameRowsFirstBytes(), (std::vector<BYTE>{1, 2, 3}));
    // A refused one is not taken.
    FakeSample third(NumberedRows(3, 24));
    third.SetNewType(VideoType(8, -3, MEDIASUBTYPE_RGB32));
    // An RGB32 type in a sample is refused, and the frame keeps its 24-byte pitch.
    EXPECT_EQ(pin->Receive(&third), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(m_render->Pitch(), 24);
    ASSERT_EQ(m_render->Stop(), S_OK);
    ASSERT_EQ(m_render->InputPin()->Disconnect(), S_OK);
}

TEST_F(DShowTest, NewMovieRenderGivesNullWhenMemoryRunsOut)
{
    // Failing the first or the second allocation both end in null and E_OUTOFMEMORY.
    for (int32_t countdown = 1; countdown <= 2; countdown++) {
        SetAllocFailCountdown(countdown);
        HRESULT hr = S_OK;
        V_CMovieRender *render = NewMovieRender(nullptr, &hr);
        SetAllocFailCountdown(0);
        EXPECT_EQ(render, nullptr) << countdown;
        EXPECT_EQ(hr, E_OUTOFMEMORY) << countdown;
    }
    // A null result pointer is allowed.
    V_CMovieRender *render = NewMovieRender(nullptr, nullptr);
    ASSERT_TRUE(render);
    CLSID clsid;
    ASSERT_EQ(render->GetClassID(&clsid), S_OK);
    const CLSID expected = {0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};
    EXPECT_TRUE(IsEqualGUID(clsid, expected));
    render->AddRef();
    // One AddRef and one Release bring the count to zero, so the new object began with no
    // references.
    EXPECT_EQ(render->Release(), 0u);
}
