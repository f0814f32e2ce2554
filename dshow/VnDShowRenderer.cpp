// The kit's video renderer: one input pin, samples shown at their stream
// time on the graph's clock, pause with preroll, end of stream, flushes and
// a seeking pass-through to the upstream filter.
//
// A waiting sample sleeps on two events: the clock's advice and a wake event
// that every state change, flush and end of stream sets. The wake event is
// reset under the render lock before the state is read, so a change made
// after the read is never missed.
#include "dshow/VnDShowKit.h"

namespace Vornel {

// ---- Input pin -----------------------------------------------------------------------

V_CRendererInputPin::V_CRendererInputPin(V_CBaseVideoRenderer *renderer, HRESULT *result,
                                         const WCHAR *pinName)
    : V_CBaseInputPin(L"Renderer input pin", renderer, renderer->FilterLock(), result, pinName),
      m_renderer(renderer)
{
}

// Acceptance of a type is decided only by the renderer's CheckMediaType; the pin adds no checks of
// its own.
HRESULT V_CRendererInputPin::CheckMediaType(const V_CMediaType *type)
{
    return m_renderer->CheckMediaType(type);
}

HRESULT V_CRendererInputPin::SetMediaType(const V_CMediaType *type)
{
    // The base pin records the type first; the renderer hears of it only if that succeeds.
    HRESULT hr = V_CBasePin::SetMediaType(type);
    if (FAILED(hr))
        return hr;
    return m_renderer->SetMediaType(type);
}

HRESULT STDMETHODCALLTYPE V_CRendererInputPin::Receive(IMediaSample *sample)
{
    // RenderWhenDue reads the pin's SampleProps, so it runs only after the base Receive has
    // returned S_OK; any other result, S_FALSE included, goes back upstream and nothing is
    // rendered.
    HRESULT hr = V_CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    return m_renderer->RenderWhenDue(sample);
}

HRESULT STDMETHODCALLTYPE V_CRendererInputPin::EndOfStream()
{
    // The base pin is not consulted here; EndOfStreamReached does its own CheckStreaming under the
    // render lock.
    return m_renderer->EndOfStreamReached();
}

HRESULT STDMETHODCALLTYPE V_CRendererInputPin::BeginFlush()
{
    HRESULT hr = V_CBaseInputPin::BeginFlush();
    // FlushStarted runs after the base flush whatever that returned, so a sample blocked in
    // RenderWhenDue is woken and leaves through CheckStreaming; the caller sees the base result.
    m_renderer->FlushStarted();
    return hr;
}

// ---- Renderer ----------------------------------------------------------------------------

V_CBaseVideoRenderer::V_CBaseVideoRenderer(REFCLSID clsid, const WCHAR *name, IUnknown *outer,
                                           HRESULT *result)
    : V_CBaseFilter(name, outer, &m_filterLock, clsid), m_pin(nullptr), m_prerolled(false),
      m_endOfStream(false), m_completeSent(false), m_seeking(nullptr)
{
    // The wake and preroll events are manual-reset, so they stay set until reset explicitly, and
    // GetState can wait on preroll repeatedly. The advise event is auto-reset, so each clock
    // advice releases one wait.
    m_wakeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_adviseEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_prerollEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_wakeEvent && m_adviseEvent && m_prerollEvent)
        m_pin = new V_CRendererInputPin(this, result, L"Input");
    // A failed event creation leaves no pin and reports E_OUTOFMEMORY; a pin built with a failing
    // result keeps whatever the pin wrote.
    if (!m_pin && result)
        *result = E_OUTOFMEMORY;
}

V_CBaseVideoRenderer::~V_CBaseVideoRenderer()
{
    // The pass-through was initialised with m_pin, so it is released before the pin is deleted.
    if (m_seeking)
        m_seeking->Release();
    delete m_pin;
    for (HANDLE event : {m_wakeEvent, m_adviseEvent, m_prerollEvent})
        if (event)
            CloseHandle(event);
}

HRESULT V_CBaseVideoRenderer::MakeSeeking()
{
    // The pass-through is created once and kept; callers hold m_lock, so two requests cannot both
    // create it.
    if (m_seeking)
        return S_OK;
    IUnknown *inner = nullptr;
    // The object is aggregated with GetOwner() as its outer unknown, so only its IUnknown may be
    // asked for here.
    HRESULT hr = CoCreateInstance(CLSID_SeekingPassThru, GetOwner(), CLSCTX_INPROC_SERVER,
                                  IID_IUnknown, (void **)&inner);
    if (FAILED(hr))
        return hr;
    // The inner object's interfaces count on us, its outer object.
    ISeekingPassThru *passThru = nullptr;
    hr = inner->QueryInterface(IID_ISeekingPassThru, (void **)&passThru);
    if (SUCCEEDED(hr)) {
        // TRUE marks the pass-through as serving a rendering filter; it seeks through m_pin's
        // upstream connection.
        hr = passThru->Init(TRUE, m_pin);
        passThru->Release();
    }
    if (FAILED(hr)) {
        inner->Release();
        return hr;
    }
    m_seeking = inner;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBaseVideoRenderer::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (iid == IID_IAMFilterMiscFlags)
        return V_GetInterface(static_cast<IAMFilterMiscFlags *>(this), out);
    // Both seeking interfaces come from the one pass-through object, so position and seeking calls
    // share its state.
    if (iid == IID_IMediaSeeking || iid == IID_IMediaPosition) {
        V_CAutoLock lock(m_lock);
        if (FAILED(MakeSeeking())) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return m_seeking->QueryInterface(iid, out);
    }
    return V_CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

HRESULT V_CBaseVideoRenderer::SetMediaType(const V_CMediaType *)
{
    return S_OK;
}

V_CBasePin *V_CBaseVideoRenderer::GetPin(int index)
{
    return index == 0 ? m_pin : nullptr;
}

void V_CBaseVideoRenderer::SetPrerolled(bool prerolled)
{
    // The flag and the event always change together; callers hold the render lock.
    m_prerolled = prerolled;
    if (prerolled)
        SetEvent(m_prerollEvent);
    else
        ResetEvent(m_prerollEvent);
}

void V_CBaseVideoRenderer::Wake()
{
    SetEvent(m_wakeEvent);
}

void V_CBaseVideoRenderer::SendCompleteOnce()
{
    // m_completeSent is cleared by Stop, by a pause from stopped and by a flush, so each stream
    // run reports EC_COMPLETE at most once.
    if (m_completeSent)
        return;
    m_completeSent = true;
    NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT STDMETHODCALLTYPE V_CBaseVideoRenderer::Stop()
{
    V_CAutoLock lock(m_lock);
    HRESULT hr = V_CBaseFilter::Stop();
    // The render lock is taken after the base Stop has changed the state, so a woken RenderWhenDue
    // reads the new state and leaves through CheckStreaming.
    V_CAutoLock render(&m_renderLock);
    m_endOfStream = false;
    m_completeSent = false;
    SetPrerolled(false);
    Wake();
    return hr;
}

HRESULT STDMETHODCALLTYPE V_CBaseVideoRenderer::Pause()
{
    V_CAutoLock lock(m_lock);
    // The old state is read before the base Pause changes it.
    const bool fromStop = m_state == State_Stopped;
    HRESULT hr = V_CBaseFilter::Pause();
    if (FAILED(hr))
        return hr;
    V_CAutoLock render(&m_renderLock);
    // Only a pause from stopped begins a new preroll; a pause from running keeps m_prerolled, so
    // incoming samples are held instead of shown.
    if (fromStop) {
        m_endOfStream = false;
        m_completeSent = false;
        // Nothing will arrive on an unconnected pin: the pause is complete.
        SetPrerolled(!m_pin->IsConnected());
    }
    Wake();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBaseVideoRenderer::Run(REFERENCE_TIME start)
{
    V_CAutoLock lock(m_lock);
    HRESULT hr = V_CBaseFilter::Run(start);
    if (FAILED(hr))
        return hr;
    V_CAutoLock render(&m_renderLock);
    // An end of stream reached while paused is reported here, once the graph runs.
    if (m_endOfStream)
        SendCompleteOnce();
    Wake();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBaseVideoRenderer::GetState(DWORD timeout, FILTER_STATE *state)
{
    if (!state)
        return E_POINTER;
    *state = m_state;
    // m_state is read without a lock. Paused but not prerolled waits on the preroll event for up
    // to timeout; for example, timeout 0 with no sample yet gives VFW_S_STATE_INTERMEDIATE.
    if (*state != State_Paused || WaitForSingleObject(m_prerollEvent, timeout) == WAIT_OBJECT_0)
        return S_OK;
    *state = m_state;
    return *state == State_Paused ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

V_CBaseVideoRenderer::Wait V_CBaseVideoRenderer::WaitForTime(REFERENCE_TIME streamTime)
{
    IReferenceClock *clock;
    REFERENCE_TIME start;
    {
        V_CAutoLock lock(m_lock);
        // Clock and start are copied under m_lock and the clock AddRef'd, so the wait below runs
        // without the lock and the clock stays alive.
        clock = m_clock;
        start = m_start;
        if (clock)
            clock->AddRef();
    }
    // Without a clock every sample is due at once; a failed AdviseTime also counts as due.
    if (!clock)
        return WAIT_DUE;
    Wait result = WAIT_DUE;
    DWORD_PTR cookie = 0;
    // This clears any signal left by an earlier advice, so only this advice can release the wait.
    ResetEvent(m_adviseEvent);
    if (SUCCEEDED(clock->AdviseTime(start, streamTime, (HEVENT)m_adviseEvent, &cookie))) {
        HANDLE events[2] = {m_wakeEvent, m_adviseEvent};
        // The wake event is first in the array, so when both are signalled the wait reports a wake
        // and the caller rechecks the state before showing anything.
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
            clock->Unadvise(cookie);
            result = WAIT_WOKEN;
        }
    }
    clock->Release();
    return result;
}

// A sample received while paused is shown at once when it is the pause's
// first (it completes the pause) and otherwise held; once running, a sample
// not yet shown waits for its time.
HRESULT V_CBaseVideoRenderer::RenderWhenDue(IMediaSample *sample)
{
    const AM_SAMPLE2_PROPERTIES &props = m_pin->SampleProps();
    const bool timed = (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    const REFERENCE_TIME due = props.tStart;
    for (;;) {
        FILTER_STATE state;
        {
            V_CAutoLock render(&m_renderLock);
            ResetEvent(m_wakeEvent);
            HRESULT hr = m_pin->CheckStreaming();
            if (hr != S_OK)
                return hr;
            state = m_state;
            // The first sample of a pause is shown straight away and completes the preroll that
            // GetState waits for.
            if (state == State_Paused && !m_prerolled) {
                hr = DoRenderSample(sample);
                SetPrerolled(true);
                return hr;
            }
        }
        if (state == State_Paused) {
            // A held sample sleeps until a state change, flush or end of stream sets the wake
            // event, then the loop re-reads the state.
            WaitForSingleObject(m_wakeEvent, INFINITE);
            continue;
        }
        // Untimed samples are shown at once. A woken timed wait loops, so a pause, stop or flush
        // during the wait is honoured. DoRenderSample runs outside the render lock.
        if (!timed || WaitForTime(due) == WAIT_DUE) {
            HRESULT hr = DoRenderSample(sample);
            V_CAutoLock render(&m_renderLock);
            SetPrerolled(true);
            return hr;
        }
    }
}

HRESULT V_CBaseVideoRenderer::EndOfStreamReached()
{
    V_CAutoLock render(&m_renderLock);
    HRESULT hr = m_pin->CheckStreaming();
    if (hr != S_OK)
        return hr;
    m_endOfStream = true;
    // Setting prerolled lets a pause with no samples complete; the complete event is sent now only
    // when running, otherwise Run sends it.
    SetPrerolled(true);
    if (m_state == State_Running)
        SendCompleteOnce();
    Wake();
    return S_OK;
}

void V_CBaseVideoRenderer::FlushStarted()
{
    V_CAutoLock render(&m_renderLock);
    m_endOfStream = false;
    // Clearing these lets the stream after the flush report its own EC_COMPLETE.
    m_completeSent = false;
    // A flush while paused needs a new sample to preroll again; while running, m_prerolled stays
    // true.
    if (m_state == State_Paused)
        SetPrerolled(false);
    Wake();
}

} // namespace Vornel
