// The engine's filters for MP3 decoding through DirectShow: a memory stream
// behind an asynchronous reader, and the sample grabber that hands every
// decoded sample to a callback on its way to the renderer.
#include "sound/VnMp3DirectShow.h"
#include "sound/VnSoundInternal.h"

#include "core/VnCore.h"
#include "system/VnSystem.h"

#include <mmsystem.h>
#include <string.h>

namespace Vornel {

// The sample grabber's class ID, defined here and declared in the header for the factory and graph
// code.
const CLSID CLSID_VnSampleGrabber = {0x2FA4F053, 0x6D60, 0x4CB0, {0x95, 0x33, 0x65, 0x39, 0x33, 0x66, 0x66, 0x33}};
// The interface ID that NonDelegatingQueryInterface answers with the grabber's V_IGrabberSample.
const IID IID_V_IGrabberSample = {0x6B652FFF, 0x11FE, 0x4FCE, {0x92, 0x64, 0x32, 0x36, 0x35, 0x37, 0x37, 0x66}};
// BuildMp3Graph passes this to CoCreateInstance for the null renderer.
const CLSID CLSID_VnNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// ---- Memory stream ------------------------------------------------------------------------

V_CMemStream::V_CMemStream(const BYTE *data, LONGLONG length, DWORD rateLimit)
    : m_data(data), m_length(length), m_position(0), m_rateLimit(rateLimit), m_created(timeGetTime())
{
}

V_CMemStream::~V_CMemStream() {}

// Positions from 0 to m_length are accepted, so a pointer at the very end is valid and the next
// Read copies nothing. Anything outside that range returns S_FALSE and leaves the position
// unchanged.
HRESULT V_CMemStream::SetPointer(LONGLONG position)
{
    if (position < 0 || position > m_length)
        return S_FALSE;
    m_position = position;
    return S_OK;
}

// A rate of 0 would divide by zero: it counts as no limit.
static bool HasRateLimit(DWORD rate)
{
    return rate != MEMSTREAM_NO_RATE_LIMIT && rate != 0;
}

// Takes the same lock as Read. A Read already copying therefore finishes before Cut returns, and
// every later Read fails without touching m_data. TearDown and CutBuildStream rely on this before
// the file image can go.
void V_CMemStream::Cut()
{
    V_CAutoLock lock(&m_lock);
    m_cut = true;
}

// Clamps the request to what is left. Example: length 1000, position 900, request 4096 gives count
// 100, position 1000, *read 100 and S_OK; a further read gets 0 bytes and still S_OK. Any sleep
// happens while m_lock is held, so a Cut from another thread waits until it ends.
HRESULT V_CMemStream::Read(BYTE *buffer, DWORD bytes, WINBOOL, DWORD *read)
{
    V_CAutoLock lock(&m_lock);
    if (m_cut) {
        if (read)
            *read = 0;
        return E_FAIL;
    }
    LONGLONG left = m_length - m_position;
    DWORD count = (LONGLONG)bytes > left ? (DWORD)left : bytes;
    if (HasRateLimit(m_rateLimit)) {
        // The deadline in milliseconds after creation by which every byte up to the end of this
        // read has been released. Example: rate 100, position 0, count 5000 gives due 50; with 20
        // ms elapsed the read sleeps 30.
        DWORD due = (DWORD)((uint64_t)(m_position + count) / m_rateLimit);
        // Unsigned subtraction keeps the elapsed time right across a timeGetTime wrap.
        DWORD elapsed = timeGetTime() - m_created;
        if (elapsed < due)
            Sleep(due - elapsed);
    }
    if (count)
        memcpy(buffer, m_data + m_position, count);
    m_position += count;
    if (read)
        *read = count;
    return S_OK;
}

// Always returns the full length; only *available follows the rate. Example: rate 100 and 30 ms
// since creation give 3000 of a 10000-byte stream, and never more than m_length.
LONGLONG V_CMemStream::Size(LONGLONG *available)
{
    if (available) {
        if (!HasRateLimit(m_rateLimit))
            *available = m_length;
        else {
            uint64_t released = (uint64_t)(timeGetTime() - m_created) * m_rateLimit;
            *available = released < (uint64_t)m_length ? (LONGLONG)released : m_length;
        }
    }
    return m_length;
}

V_CMemReader::V_CMemReader(V_CMemStream *stream, const AM_MEDIA_TYPE *type, HRESULT *result)
    : V_CAsyncReader(L"Mem Reader", nullptr, stream, type, result)
{
}

V_CMemStream *NewMemStream(const BYTE *data, LONGLONG length, DWORD rateLimit)
{
    return new V_CMemStream(data, length, rateLimit);
}

void DeleteMemStream(V_CMemStream *stream)
{
    // Also called with a null stream by the Mp3Conversion destructor; deleting null does nothing.
    delete stream;
}

V_CMemReader *NewMemReader(V_CMemStream *stream, const AM_MEDIA_TYPE *type, HRESULT *result)
{
    return V_NewObject<V_CMemReader>(result, stream, type);
}

void DeleteMemReader(V_CMemReader *reader)
{
    delete reader;
}

// ---- Grabber allocator ------------------------------------------------------------------------

V_CSampleGrabberAllocator::V_CSampleGrabberAllocator(V_CSampleGrabberInPin *pin, HRESULT *result)
    : V_CMemAllocator(L"SampleGrabberAllocator", nullptr, result), m_pin(pin)
{
}

// The delivery buffer belongs to the caller: the base must not free it.
V_CSampleGrabberAllocator::~V_CSampleGrabberAllocator()
{
    m_buffer = nullptr;
}

// Writes the four properties straight into the base's fields, bypassing the base's checks.
void V_CSampleGrabberAllocator::Keep(const ALLOCATOR_PROPERTIES &props)
{
    m_count = props.cBuffers;
    m_size = props.cbBuffer;
    m_align = props.cbAlign;
    m_prefix = props.cbPrefix;
}

// A refused request leaves the properties as they were: samples cut to it
// would not fit the caller's buffer.
HRESULT STDMETHODCALLTYPE V_CSampleGrabberAllocator::SetProperties(ALLOCATOR_PROPERTIES *request,
                                                                   ALLOCATOR_PROPERTIES *actual)
{
    // `before` is read ahead of the base call because the base may already have changed the
    // properties when the delivery check then refuses the request.
    V_CAutoLock lock(&m_lock);
    ALLOCATOR_PROPERTIES before;
    GetProperties(&before);
    HRESULT hr = V_CMemAllocator::SetProperties(request, actual);
    if (FAILED(hr))
        return hr;
    const ALLOCATOR_PROPERTIES &delivery = m_pin->DeliveryProperties();
    hr = S_OK;
    // Alignment has its own error code. A different prefix, a larger buffer or more buffers than
    // the delivery buffer allows gives E_FAIL.
    if (request->cbAlign != delivery.cbAlign)
        hr = VFW_E_BADALIGN;
    else if (request->cbPrefix != delivery.cbPrefix || request->cbBuffer > delivery.cbBuffer ||
             request->cBuffers > delivery.cBuffers)
        hr = E_FAIL;
    // On success the kept values are the delivery properties, not the request. Example: a request
    // for cbBuffer 4096 against a 65536-byte delivery buffer reports 65536 in *actual.
    Keep(hr == S_OK ? delivery : before);
    GetProperties(actual);
    return hr;
}

// Samples are cut from the caller's delivery buffer instead of memory the allocator would own.
HRESULT V_CSampleGrabberAllocator::MakeSamples()
{
    return CutSamples(m_pin->DeliveryBuffer());
}

// Deletes only the sample objects; the buffer stays with the caller. The count is reset so a later
// commit makes samples again.
void V_CSampleGrabberAllocator::ReallyFree()
{
    DeleteFreeSamples();
    m_allocated = 0;
}

// ---- Grabber input pin --------------------------------------------------------------------------

V_CSampleGrabberInPin::V_CSampleGrabberInPin(V_CSampleGrabber *grabber, HRESULT *result)
    : V_CTransInPlaceInputPin(L"SampleGrabberInputPin", grabber, result, L"Input"), m_typeChanged(FALSE),
      m_grabber(grabber), m_private(nullptr), m_deliveryBuffer(nullptr)
{
    // Stays zero until SetDeliveryBuffer fills it; it is read only while m_private is set.
    memset(&m_delivery, 0, sizeof(m_delivery));
}

V_CSampleGrabberInPin::~V_CSampleGrabberInPin()
{
    // Drops the pin's reference to the private allocator, if one was made.
    V_ReleaseHeld(m_private);
}

// Only a single buffer is accepted. Each call releases the previous private allocator and makes a
// new one bound to this pin, so GetAllocator, NotifyAllocator and GetAllocatorRequirements switch
// to the delivery buffer.
HRESULT V_CSampleGrabberInPin::SetDeliveryBuffer(ALLOCATOR_PROPERTIES properties, BYTE *buffer)
{
    if (properties.cBuffers != 1)
        return E_INVALIDARG;
    if (!buffer)
        return E_POINTER;
    m_delivery = properties;
    m_deliveryBuffer = buffer;
    V_ReleaseHeld(m_private);
    HRESULT hr = S_OK;
    m_private = new V_CSampleGrabberAllocator(this, &hr);
    if (!m_private)
        return E_OUTOFMEMORY;
    // The pin's own reference, dropped in the destructor or by the next SetDeliveryBuffer.
    m_private->AddRef();
    return hr;
}

// Offers exactly one type, at position 0: a copy of the grabber's accepted type, taken under the
// grabber's lock.
HRESULT V_CSampleGrabberInPin::GetMediaType(int position, V_CMediaType *type)
{
    if (!type)
        return E_POINTER;
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    return m_grabber->AcceptedType(type);
}

// Once the output is connected, upstream is shown the downstream pin's types, so it proposes what
// the grabber's consumer can take.
HRESULT STDMETHODCALLTYPE V_CSampleGrabberInPin::EnumMediaTypes(IEnumMediaTypes **out)
{
    if (!out)
        return E_POINTER;
    V_CTransformOutputPin *output = m_grabber->OutputPinOf();
    if (output && output->IsConnected())
        return output->GetConnected()->EnumMediaTypes(out);
    return V_CBasePin::EnumMediaTypes(out);
}

// Set on every type change. Transform passes it to the callback with the next sample and clears
// it, so only that sample sees TRUE.
HRESULT V_CSampleGrabberInPin::SetMediaType(const V_CMediaType *type)
{
    m_typeChanged = TRUE;
    return V_CTransInPlaceInputPin::SetMediaType(type);
}

// With a delivery buffer, upstream is handed the private allocator along with a reference of its
// own.
HRESULT STDMETHODCALLTYPE V_CSampleGrabberInPin::GetAllocator(IMemAllocator **out)
{
    if (!m_private)
        return V_CTransInPlaceInputPin::GetAllocator(out);
    if (!out)
        return E_POINTER;
    m_private->AddRef();
    *out = m_private;
    return S_OK;
}

// With a delivery buffer, any other allocator is refused. A read-only one is also refused when the
// grabber's ModifiesData reports true.
HRESULT STDMETHODCALLTYPE V_CSampleGrabberInPin::NotifyAllocator(IMemAllocator *allocator, WINBOOL readOnly)
{
    if (m_private) {
        if (allocator != static_cast<IMemAllocator *>(m_private))
            return E_FAIL;
        if (readOnly && m_grabber->ModifiesData())
            return E_FAIL;
    }
    return V_CTransInPlaceInputPin::NotifyAllocator(allocator, readOnly);
}

// With a delivery buffer, upstream is told to ask for exactly the delivery properties, which the
// private allocator's SetProperties will accept.
HRESULT STDMETHODCALLTYPE V_CSampleGrabberInPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *props)
{
    if (!props)
        return E_POINTER;
    if (!m_private)
        return V_CTransInPlaceInputPin::GetAllocatorRequirements(props);
    *props = m_delivery;
    return S_OK;
}

// ---- Grabber ------------------------------------------------------------------------------------

V_CSampleGrabber::V_CSampleGrabber(IUnknown *outer, HRESULT *result)
    : V_CTransInPlaceFilter(L"SampleGrabber", outer, CLSID_VnSampleGrabber, result, false),
      m_callback(nullptr), m_user(nullptr), m_inPin(nullptr)
{
    // The grabber's own input pin, built before the output pin.
    m_inPin = new V_CSampleGrabberInPin(this, result);
    if (!m_inPin) {
        if (result)
            *result = E_OUTOFMEMORY;
        return;
    }
    m_input = m_inPin;
    GetPin(1); // the output pin, made now
}

V_CSampleGrabber::~V_CSampleGrabber() {}

HRESULT STDMETHODCALLTYPE V_CSampleGrabber::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    // Only the grabber interface is answered here; every other IID goes to the base filter.
    if (iid == IID_V_IGrabberSample)
        return V_GetInterface(static_cast<V_IGrabberSample *>(this), out);
    return V_CTransInPlaceFilter::NonDelegatingQueryInterface(iid, out);
}

HRESULT V_CSampleGrabber::AcceptedType(V_CMediaType *type)
{
    V_CAutoLock lock(&m_grabberLock);
    return type->Set(m_accepted);
}

// Compares majortype, then subtype, then formattype. The first GUID_NULL field in the accepted
// type ends the check with S_OK, and later fields are then ignored. Example: with accepted
// Audio/PCM/GUID_NULL, an Audio/PCM type with any format passes, while Audio with an MPEG subtype
// fails at the subtype.
HRESULT V_CSampleGrabber::CheckInputType(const V_CMediaType *type)
{
    if (!type)
        return E_POINTER;
    V_CAutoLock lock(&m_grabberLock);
    if (m_accepted.majortype == GUID_NULL)
        return S_OK;
    if (type->majortype != m_accepted.majortype)
        return VFW_E_INVALID_MEDIA_TYPE;
    if (m_accepted.subtype == GUID_NULL)
        return S_OK;
    if (type->subtype != m_accepted.subtype)
        return VFW_E_INVALID_MEDIA_TYPE;
    if (m_accepted.formattype == GUID_NULL)
        return S_OK;
    return type->formattype == m_accepted.formattype ? S_OK : VFW_E_INVALID_MEDIA_TYPE;
}

// Adds only the null check before the base's in-place handling.
HRESULT V_CSampleGrabber::Receive(IMediaSample *sample)
{
    if (!sample)
        return E_POINTER;
    return V_CTransInPlaceFilter::Receive(sample);
}

// Without a callback the sample passes on unchanged. The callback's HRESULT becomes Transform's
// result.
HRESULT V_CSampleGrabber::Transform(IMediaSample *sample)
{
    if (!sample)
        return E_POINTER;
    V_CAutoLock lock(&m_grabberLock);
    if (!m_callback)
        return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    // Both times are shifted by the input pin's segment start before the callback sees them.
    start += m_inPin->SegmentStart();
    stop += m_inPin->SegmentStart();
    HRESULT hr = m_callback(sample, &start, &stop, m_inPin->m_typeChanged, m_user);
    m_inPin->m_typeChanged = FALSE;
    return hr;
}

HRESULT STDMETHODCALLTYPE V_CSampleGrabber::SetAcceptedMediaType(const AM_MEDIA_TYPE *type)
{
    V_CAutoLock lock(&m_grabberLock);
    // A null type resets the accepted type, which CheckInputType and GetMediaType then read under
    // the same lock.
    if (!type) {
        m_accepted.Reset();
        return S_OK;
    }
    return m_accepted.Set(*type);
}

// On success the caller owns the format block; ReadPcmFormat frees it with
// V_FreeMediaTypeContents.
HRESULT STDMETHODCALLTYPE V_CSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE *type)
{
    if (!type)
        return E_POINTER;
    if (!m_inPin || !m_inPin->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return m_inPin->ConnectionMediaType(type);
}

// Shares the lock with Transform. Once this returns, no callback with the old pointer or user is
// still running, which ConvertWith relies on when it clears the callback.
HRESULT STDMETHODCALLTYPE V_CSampleGrabber::SetCallback(GrabberSampleCallback callback, void *user)
{
    V_CAutoLock lock(&m_grabberLock);
    m_callback = callback;
    m_user = user;
    return S_OK;
}

// Refused once either pin is connected, since the allocator has been negotiated by then.
HRESULT STDMETHODCALLTYPE V_CSampleGrabber::SetDeliveryBuffer(ALLOCATOR_PROPERTIES properties, BYTE *buffer)
{
    if (!m_input || !m_output)
        return E_POINTER;
    if (m_input->IsConnected() || m_output->IsConnected())
        return E_INVALIDARG;
    return m_inPin->SetDeliveryBuffer(properties, buffer);
}

V_CSampleGrabber *NewSampleGrabber(IUnknown *outer, HRESULT *result)
{
    return V_NewObject<V_CSampleGrabber>(result, outer);
}

void DeleteSampleGrabber(V_CSampleGrabber *grabber)
{
    delete grabber;
}

// Direction is compared as an int with PIN_DIRECTION, where input is 0 and output is 1. The first
// match keeps the reference from Next; every pin passed over is released.
IPin *FindPinByDirection(IBaseFilter *filter, int direction)
{
    IEnumPins *pins = nullptr;
    if (!filter || FAILED(filter->EnumPins(&pins)) || !pins)
        return nullptr;
    IPin *pin = nullptr, *found = nullptr;
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION pinDirection;
        if (SUCCEEDED(pin->QueryDirection(&pinDirection)) && (int)pinDirection == direction)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

// A filter counts as a renderer when it has an input pin, no output pin, and an input that is
// connected. Only then does *feeder receive the upstream pin, with a reference.
static bool IsFedRenderer(IBaseFilter *filter, IPin **feeder)
{
    IPin *input = FindPinByDirection(filter, 0);
    IPin *output = FindPinByDirection(filter, 1);
    bool renderer = input && !output && input->ConnectedTo(feeder) == S_OK;
    if (input)
        input->Release();
    if (output)
        output->Release();
    return renderer;
}

// The null renderer is skipped during the search. Both ends of the old link are disconnected
// before Connect, and the old renderer stays in the graph with no connection. Returns -1 when no
// renderer is found or Connect fails.
int ReplaceRendererWithNull(IGraphBuilder *graph, IBaseFilter *nullRenderer)
{
    IEnumFilters *filters = nullptr;
    if (!graph || !nullRenderer || FAILED(graph->EnumFilters(&filters)) || !filters)
        return -1;
    IBaseFilter *filter = nullptr, *renderer = nullptr;
    IPin *feeder = nullptr;
    while (!renderer && filters->Next(1, &filter, nullptr) == S_OK) {
        if (filter != nullRenderer && IsFedRenderer(filter, &feeder))
            renderer = filter;
        else
            filter->Release();
    }
    filters->Release();
    if (!renderer)
        return -1;
    int result = -1;
    IPin *rendererInput = FindPinByDirection(renderer, 0);
    IPin *nullInput = FindPinByDirection(nullRenderer, 0);
    feeder->Disconnect();
    if (rendererInput)
        rendererInput->Disconnect();
    if (nullInput && SUCCEEDED(graph->Connect(feeder, nullInput)))
        result = 0;
    if (nullInput)
        nullInput->Release();
    if (rendererInput)
        rendererInput->Release();
    // The feeder reference comes from ConnectedTo in IsFedRenderer, and the renderer's from
    // EnumFilters.
    feeder->Release();
    renderer->Release();
    return result;
}

// ---- MP3 to PCM ------------------------------------------------------------------------------

static const char kPcmTag[] = "VnUseCLib";

// A stalled graph would otherwise hold the caller (and the sound lock) for
// good; so would a graph whose construction never ends.
enum : DWORD {
    PCM_STALL_MS = 10000,
    // The WaitForCompletion timeout, so window messages are pumped about ten times a second.
    COMPLETION_POLL_MS = 100,
    GRAPH_BUILD_MS = 10000,
    // Passed to V_RunBounded as the wait that follows the cut of the build's stream.
    GRAPH_CUT_GRACE_MS = 2000,
    TEARDOWN_WAIT_MS = 500
};
static DWORD g_StallMs = PCM_STALL_MS;
// Zero by default, meaning no delay before teardown.
static DWORD g_TeardownDelayMs;
static DWORD g_GraphBuildMs = GRAPH_BUILD_MS;
// Nonzero makes ConvertWith pause the graph right after Run.
static int g_PauseAfterRun;
// Only MP3_GRAPH_DIRECT, or MP3_GRAPH_AUTO under Wine, joins directly; any other value goes
// through Render.
static int g_GraphWay = MP3_GRAPH_AUTO;

// Wine's Render looks for a renderer at every step of its search, listing
// the sound devices each time, and without a device walks every path
// before it gives up (half a second and more per file). There the grabber
// is joined to the reader and to the null renderer directly, which
// searches only for the parser and decoder in between.
static bool JoinsDirectly()
{
    return g_GraphWay == MP3_GRAPH_DIRECT || (g_GraphWay == MP3_GRAPH_AUTO && IsRunningUnderWine());
}

// The arrival is counted before anything else, so samples dropped after a failed growth still keep
// WaitForConversion's stall timer from firing. Null data means an earlier growth failed: later
// samples are dropped and ConvertWith reports the failure. Returns S_OK every time so the graph
// keeps streaming.
HRESULT AppendGrabbedPcm(IMediaSample *sample, REFERENCE_TIME *, REFERENCE_TIME *, BOOL, void *user)
{
    DirectShowPcm *pcm = static_cast<DirectShowPcm *>(user);
    InterlockedIncrement(&pcm->arrivals);
    if (!pcm->data)
        return S_OK;
    BYTE *data = nullptr;
    sample->GetPointer(&data);
    int64_t length = sample->GetActualDataLength();
    if (length <= 0 || !data)
        return S_OK;
    int64_t capacity = pcm->capacity;
    // Grows in PCM_GROWTH_STEP steps until the new bytes fit. Example: capacity 4000000, bytes
    // 3900000 and a 200000-byte sample need one step, giving 5048576.
    while (capacity < pcm->bytes + length)
        capacity += PCM_GROWTH_STEP;
    if (capacity != pcm->capacity) {
        // TrackedAlloc takes an int, so a capacity above INT32_MAX counts as a failed allocation.
        uint8_t *grown = capacity <= INT32_MAX ? (uint8_t *)TrackedAlloc((int)capacity, kPcmTag, __LINE__) : nullptr;
        if (!grown) {
            TrackedFree(pcm->data);
            pcm->data = nullptr;
            return S_OK;
        }
        memcpy(grown, pcm->data, (size_t)pcm->bytes);
        TrackedFree(pcm->data);
        pcm->data = grown;
        pcm->capacity = capacity;
    }
    memcpy(pcm->data + pcm->bytes, data, (size_t)length);
    pcm->bytes += length;
    return S_OK;
}

// The graph is stopped before its interfaces are released. The builder goes last, after the
// interfaces queried from it.
void FilterGraphRecord::Release()
{
    if (control)
        control->Stop();
    V_ReleaseHeld(events);
    V_ReleaseHeld(control);
    V_ReleaseHeld(mediaFilter);
    V_ReleaseHeld(graph);
}

namespace {

// Everything one conversion makes, released in one place: the graph first,
// then the filters it held and the stream under the reader.
struct Mp3Conversion : FilterGraphRecord {
    V_CMemStream *stream = nullptr;
    V_CMemReader *reader = nullptr;
    V_CSampleGrabber *grabber = nullptr;
    IBaseFilter *nullRenderer = nullptr;
    bool abandoned = false; // left to the thread still building the graph

    // The stream is deleted last because the reader reads through it; each filter pointer holds a
    // reference from AddRef or CoCreateInstance.
    ~Mp3Conversion()
    {
        Release();
        V_ReleaseHeld(nullRenderer);
        V_ReleaseHeld(grabber);
        V_ReleaseHeld(reader);
        DeleteMemStream(stream);
    }
};

// Logs the line and passes AppendLogText's result on as the caller's return value.
int Fail(const char *line)
{
    return AppendLogText(line);
}

// The graph's construction, run with a time limit (V_RunBounded).
struct BuildJob {
    Mp3Conversion *conversion;
    // Starts as E_FAIL and is overwritten by BuildWork when it finishes.
    HRESULT result;
    bool direct;
};

// The reader's pin 0 goes to the grabber's input, and Connect brings in the parser and decoder
// between them. The grabber's pin 1, its output, then goes to the null renderer, which must
// already be in the graph.
HRESULT JoinThroughGrabber(Mp3Conversion *c)
{
    IPin *sink = FindPinByDirection(c->nullRenderer, 0);
    if (!sink)
        return E_FAIL;
    HRESULT hr = c->graph->Connect(c->reader->GetPin(0), c->grabber->GetPin(0));
    if (SUCCEEDED(hr))
        hr = c->graph->Connect(c->grabber->GetPin(1), sink);
    sink->Release();
    return hr;
}

// Runs on the bounded thread and leaves its outcome in job->result.
void BuildWork(void *p)
{
    BuildJob *job = static_cast<BuildJob *>(p);
    Mp3Conversion *c = job->conversion;
    job->result = job->direct ? JoinThroughGrabber(c) : c->graph->Render(c->reader->GetPin(0));
}

void CutBuildStream(void *p) { static_cast<BuildJob *>(p)->conversion->stream->Cut(); }

// Given up on: the conversion goes with the thread.
void BuildAbandoned(void *p)
{
    BuildJob *job = static_cast<BuildJob *>(p);
    delete job->conversion;
    delete job;
}

// Building the graph brings in the system's parser and decoder, which can
// wait for good on damaged input. Past the limit the reader's data is cut
// off, which makes most of them give up; one that does not is left to
// finish on its own, and the conversion fails either way.
HRESULT BuildWithinLimit(Mp3Conversion *c, bool direct)
{
    // Heap-allocated because an abandoned build keeps using it after this function returns.
    BuildJob *job = new BuildJob{c, E_FAIL, direct};
    HRESULT hr = E_ABORT;
    // DONE gives the build's own result and NO_THREAD gives E_OUTOFMEMORY; any other outcome stays
    // E_ABORT. The job is deleted here in every case except abandonment.
    switch (V_RunBounded({BuildWork, CutBuildStream, BuildAbandoned, job}, g_GraphBuildMs, GRAPH_CUT_GRACE_MS)) {
    case V_BOUNDED_DONE:
        hr = job->result;
        break;
    case V_BOUNDED_ABANDONED:
        c->abandoned = true;
        return E_ABORT;
    case V_BOUNDED_NO_THREAD:
        hr = E_OUTOFMEMORY;
        break;
    default:
        break;
    }
    delete job;
    return hr;
}

// Steps 2 to 6: the graph through the grabber, ending in the null renderer.
int BuildMp3Graph(Mp3Conversion *c, const uint8_t *file, int64_t size)
{
    // No rate limit, so the reader's reads never sleep. Each failure below returns with the
    // partial objects left in c for its destructor.
    c->stream = NewMemStream(file, size, MEMSTREAM_NO_RATE_LIMIT);
    if (!c->stream)
        return Fail("MP3変換用 V_CMemStream の作成に失敗しました\n");
    V_CMediaType streamType;
    streamType.majortype = MEDIATYPE_Stream;
    streamType.subtype = MEDIASUBTYPE_MPEG1Audio;
    c->reader = NewMemReader(c->stream, &streamType, nullptr);
    if (!c->reader)
        return Fail("MP3変換用 V_CMemReader の作成に失敗しました\n");
    // The conversion's own reference, released in the Mp3Conversion destructor; the graph takes
    // separate references when filters are added.
    c->reader->AddRef();
    if (FAILED(CoCreateInstance(CLSID_VnNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                (void **)&c->nullRenderer)))
        return Fail("MP3変換用 NullRender の作成に失敗しました\n");
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                (void **)&c->graph)))
        return Fail("MP3変換用 IGraphBuilder の作成に失敗しました\n");
    c->grabber = NewSampleGrabber(nullptr, nullptr);
    if (!c->grabber)
        return Fail("MP3変換用 V_CSampleGrabber の作成に失敗しました\n");
    c->grabber->AddRef();
    V_CMediaType pcmType;
    pcmType.majortype = MEDIATYPE_Audio;
    pcmType.subtype = MEDIASUBTYPE_PCM;
    // Only PCM audio may reach the grabber, so building the graph has to place a decoder in front
    // of it.
    if (FAILED(c->grabber->SetAcceptedMediaType(&pcmType)))
        return Fail("サンプルグラバフィルタのメディアタイプの設定に失敗しました\n");
    if (FAILED(c->graph->AddFilter(c->grabber, L"SampleGrabber")))
        return Fail("サンプルグラバフィルタのグラフへの追加に失敗しました\n");
    if (FAILED(c->graph->AddFilter(c->reader, L"MemFile")))
        return Fail("メモリファイルフィルタのグラフへの追加に失敗しました\n");
    // In the direct mode, JoinThroughGrabber connects to the null renderer, so it has to be in the
    // graph before the build.
    bool direct = JoinsDirectly();
    if (direct && FAILED(c->graph->AddFilter(c->nullRenderer, L"File Renderer")))
        return Fail("ヌルレンダラーフィルタのグラフへの追加に失敗しました\n");
    if (FAILED(BuildWithinLimit(c, direct)))
        return Fail("グラフの構築に失敗しました\n");
    if (direct)
        return 0;
    if (FAILED(c->graph->AddFilter(c->nullRenderer, L"File Renderer")))
        return Fail("ヌルレンダラーフィルタのグラフへの追加に失敗しました\n");
    // A failed swap is only logged, and the build still returns 0.
    if (ReplaceRendererWithNull(c->graph, c->nullRenderer) != 0)
        AppendLogText("既存レンダラーをNullレンダラーと交換する処理が失敗しました\n");
    return 0;
}

// Step 7: the grabber's connected type, which must be PCM.
int ReadPcmFormat(Mp3Conversion *c, WAVEFORMATEX *format)
{
    AM_MEDIA_TYPE connected;
    if (FAILED(c->grabber->GetConnectedMediaType(&connected)))
        return Fail("音声が含まれていないか、オーディオフォーマットの取得に失敗しました。\n");
    int result = 0;
    const WAVEFORMATEX *wave = (const WAVEFORMATEX *)connected.pbFormat;
    // The cbFormat check makes sure the PCMWAVEFORMAT fields can be read. A channel count of 0 is
    // refused because it would divide by zero below.
    if (connected.formattype != FORMAT_WaveFormatEx || connected.cbFormat < sizeof(PCMWAVEFORMAT) || !wave)
        result = Fail("サポート外のストリームフォーマットです。\n");
    else if (wave->wFormatTag != WAVE_FORMAT_PCM || wave->nChannels == 0)
        result = Fail("サポート外のオーディオフォーマットです。\n");
    else {
        memset(format, 0, sizeof(*format));
        format->wFormatTag = WAVE_FORMAT_PCM;
        format->nChannels = wave->nChannels;
        format->nSamplesPerSec = wave->nSamplesPerSec;
        format->nBlockAlign = wave->nBlockAlign;
        // Derived from the block alignment, not copied. Example: 2 channels, nBlockAlign 4 and
        // 44100 Hz give 176400 bytes per second and 16 bits per sample.
        format->nAvgBytesPerSec = (DWORD)wave->nBlockAlign * wave->nSamplesPerSec;
        format->wBitsPerSample = (WORD)(wave->nBlockAlign * 8 / wave->nChannels);
        format->cbSize = 0;
    }
    // Runs on every path once GetConnectedMediaType has succeeded.
    V_FreeMediaTypeContents(&connected);
    return result;
}

// Step 10: pump and wait for completion; a graph that brings no PCM for
// PCM_STALL_MS counts as an error.
int WaitForConversion(Mp3Conversion *c, DirectShowPcm *pcm)
{
    LONG seen = pcm->arrivals;
    DWORD lastArrival = timeGetTime();
    for (;;) {
        if (PumpWindowMessages() != 0)
            return Fail("MP3変換の途中でソフトが終了しました\n");
        long code = 0;
        // Waits at most COMPLETION_POLL_MS per pass. The stall check comes before the result is
        // looked at, so even a graph that keeps timing out ends. Example: with the 10000 ms limit,
        // about 100 passes without an arrival fail the conversion.
        HRESULT hr = c->events->WaitForCompletion(COMPLETION_POLL_MS, &code);
        LONG arrivals = pcm->arrivals;
        if (arrivals != seen) {
            seen = arrivals;
            lastArrival = timeGetTime();
        } else if (timeGetTime() - lastArrival >= g_StallMs) {
            return Fail("MP3変換の途中でエラーが発生しました\n");
        }
        // E_ABORT here is the poll timing out, and VFW_E_WRONG_STATE comes from a graph that is
        // not running, as after the test pause; both keep polling.
        if (hr == E_ABORT || hr == VFW_E_WRONG_STATE)
            continue;
        if (code == EC_ERRORABORT)
            return Fail("MP3変換の途中でエラーが発生しました\n");
        if (code == EC_COMPLETE)
            return 0;
    }
}

} // namespace

// The callback is set before the buffer exists, but no sample arrives before Run.
static int ConvertWith(Mp3Conversion &c, const uint8_t *file, int64_t size, DirectShowPcm *pcm, WAVEFORMATEX *format)
{
    if (BuildMp3Graph(&c, file, size) != 0 || ReadPcmFormat(&c, format) != 0)
        return -1;
    if (FAILED(c.grabber->SetCallback(AppendGrabbedPcm, pcm)))
        return Fail("コールバック関数を設定できません\n");
    // First guess at the PCM size: ten times the file, so a 3 MB file starts with 30 MB. A zero or
    // oversized result is refused.
    int64_t capacity = size * 10;
    pcm->data = capacity > 0 && capacity <= INT32_MAX ? (uint8_t *)TrackedAlloc((int)capacity, kPcmTag, __LINE__)
                                                       : nullptr;
    if (!pcm->data)
        return Fail("PCMデータを格納するメモリ領域の確保に失敗しました\n");
    pcm->capacity = capacity;
    int result = -1;
    // Without a sync source the graph is not paced by a reference clock, so decoding runs as fast
    // as it can.
    if (FAILED(c.graph->QueryInterface(IID_IMediaFilter, (void **)&c.mediaFilter)) ||
        FAILED(c.mediaFilter->SetSyncSource(nullptr)))
        Fail("IMediaFilter の取得に失敗しました\n");
    else if (FAILED(c.graph->QueryInterface(IID_IMediaControl, (void **)&c.control)))
        Fail("IMediaControl の取得に失敗しました\n");
    else if (FAILED(c.graph->QueryInterface(IID_IMediaEvent, (void **)&c.events)))
        Fail("IMediaEvent の取得に失敗しました\n");
    else if (FAILED(c.control->Run()) || (g_PauseAfterRun && FAILED(c.control->Pause())))
        Fail("MP3変換の途中でエラーが発生しました\n");
    else if (WaitForConversion(&c, pcm) == 0)
        result = 0;
    // The callback runs under the grabber's lock: once it is gone, nothing on
    // the streaming thread touches the buffer again.
    c.grabber->SetCallback(nullptr, nullptr);
    // A null buffer after a finished wait means the callback failed to grow it.
    if (result == 0 && !pcm->data)
        result = Fail("PCMデータを格納するメモリ領域の再確保に失敗しました\n");
    // Every failure frees the buffer, so the caller never sees partial PCM.
    if (result != 0 && pcm->data) {
        TrackedFree(pcm->data);
        pcm->data = nullptr;
    }
    return result;
}

namespace {

// The optional test delay comes first; the delete then stops and releases the graph through the
// destructors.
void TeardownWork(void *p)
{
    if (g_TeardownDelayMs)
        Sleep(g_TeardownDelayMs);
    delete static_cast<Mp3Conversion *>(p);
}

// Wine's parser now and then never lets its streaming thread go when the
// graph stops, and the stop (as the release, which stops) then waits for
// good. The teardown runs on a thread of its own, which finishes it on its
// own when it takes too long. The stream is cut first: the file image it
// reads goes back to the caller.
void TearDown(Mp3Conversion *c)
{
    if (c->stream)
        c->stream->Cut();
    // No cut step is passed; the stream was cut just above. When no thread could be made the
    // conversion is deleted here, and when abandoned the thread finishes the deletion alone.
    switch (V_RunBounded({TeardownWork, nullptr, nullptr, c}, TEARDOWN_WAIT_MS, 0)) {
    case V_BOUNDED_NO_THREAD:
        delete c;
        break;
    case V_BOUNDED_ABANDONED:
        AppendLogText("MP3変換用グラフの停止が遅れているため、解放を待たずに続けます\n");
        break;
    default:
        break;
    }
}

} // namespace

int ConvertMp3ToPcm(const uint8_t *file, int64_t size, DirectShowPcm *pcm, WAVEFORMATEX *format)
{
    // Zeroed first, so data, bytes, capacity and arrivals all start at 0.
    memset(pcm, 0, sizeof(*pcm));
    // On the heap because an abandoned build or a slow teardown can outlive this call.
    Mp3Conversion *c = new Mp3Conversion;
    int result = ConvertWith(*c, file, size, pcm, format);
    // An abandoned conversion belongs to the build thread, which frees it through BuildAbandoned.
    if (!c->abandoned)
        TearDown(c);
    return result;
}

// The decoder kind: the whole file is converted before the sound is used.
int OpenMp3DirectShow(SoundDecoder *d)
{
    d->directShow = {};
    if (!DirectShowMayTry(d))
        return -1;
    int64_t size = StreamSize(d);
    // The whole stream is read into memory; its size must fit TrackedAlloc's int, and the read
    // must return every byte.
    uint8_t *file = size > 0 && size <= INT32_MAX ? (uint8_t *)TrackedAlloc((int)size, kPcmTag, __LINE__) : nullptr;
    if (!file || StreamSeek(d, 0) != 0 || StreamRead(d, file, (uint32_t)size) != (int)size) {
        TrackedFree(file);
        return Fail("MP3変換用 V_CMemStream の作成に失敗しました\n");
    }
    // Refused before any graph is built, like what DirectShowMayTry keeps away.
    if (!Mp3FramesKeepOneFormat(file, size)) {
        TrackedFree(file);
        return -1;
    }
    WAVEFORMATEX format;
    int result = ConvertMp3ToPcm(file, size, &d->directShow.pcm, &format);
    TrackedFree(file);
    if (result != 0)
        return -1;
    d->kind = DECODER_DIRECTSHOW;
    d->format = format;
    // One second of PCM per block. Example: 176400 bytes for 16-bit stereo at 44100 Hz.
    d->blockSize = format.nAvgBytesPerSec;
    return 0;
}

void TestSetGraphBuildLimit(DWORD ms)
{
    // 0 restores the 10 s default.
    g_GraphBuildMs = ms ? ms : GRAPH_BUILD_MS;
}

void TestSetMp3TeardownDelay(DWORD ms)
{
    // 0 turns the delay off.
    g_TeardownDelayMs = ms;
}

void TestSetMp3GraphWay(int way)
{
    // Unknown values act like MP3_GRAPH_RENDER, since JoinsDirectly tests only for DIRECT and
    // AUTO.
    g_GraphWay = way;
}

void TestSetMp3Stall(DWORD stallMs, int pauseAfterRun)
{
    // 0 restores the default limit; pauseAfterRun is stored as given.
    g_StallMs = stallMs ? stallMs : PCM_STALL_MS;
    g_PauseAfterRun = pauseAfterRun;
}

} // namespace Vornel
