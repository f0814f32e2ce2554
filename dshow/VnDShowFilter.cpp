// The kit's base filter, pins and their enumerators.
#include "dshow/VnDShowKit.h"

#include <string.h>
#include <wchar.h>

namespace Vornel {

// Copies at most size-1 characters and always terminates the result; a null source gives an empty
// string. With size 4, "Output" becomes "Out". The size must be at least 1.
static void CopyName(WCHAR *dst, size_t size, const WCHAR *src)
{
    size_t i = 0;
    for (; src && src[i] && i + 1 < size; i++)
        dst[i] = src[i];
    dst[i] = 0;
}

// ---- Enumerators -------------------------------------------------------------------

namespace {

// Pins of a filter and media types of a pin, enumerated by position. The
// owner holds the item list; the enumerator holds a reference on the owner.
struct PinSource {
    V_CBaseFilter *owner;
    static const IID &Iid() { return IID_IEnumPins; }
    bool Fetch(int position, IPin **out) const
    {
        // Past the last pin the enumeration ends. A null pin at a valid position still returns
        // true with a null item, which Next passes over.
        if (position >= owner->GetPinCount())
            return false;
        V_CBasePin *pin = owner->GetPin(position);
        *out = pin;
        if (pin)
            pin->AddRef();
        return true;
    }
};

struct TypeSource {
    V_CBasePin *owner;
    static const IID &Iid() { return IID_IEnumMediaTypes; }
    bool Fetch(int position, AM_MEDIA_TYPE **out) const
    {
        V_CMediaType type;
        // Any answer other than S_OK ends the enumeration, including VFW_S_NO_MORE_ITEMS. A copy
        // that fails to allocate yields a null item, which Next passes over.
        if (owner->GetMediaType(position, &type) != S_OK)
            return false;
        *out = V_NewMediaTypeCopy(&type);
        return true;
    }
};

template <class Interface, class Item, class Source>
class Enumerator : public Interface, public V_CKitObject {
public:
    // The count starts at 1 for the creator's reference. The owner (the filter, or a pin whose
    // count is the filter's) is held for the enumerator's whole life.
    Enumerator(Source source, int position) : m_refCount(1), m_source(source), m_position(position)
    {
        m_source.owner->AddRef();
    }
    virtual ~Enumerator() { m_source.owner->Release(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == Source::Iid())
            return V_GetInterface(this, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&m_refCount); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG count = InterlockedDecrement(&m_refCount);
        if (count == 0)
            delete this;
        return (ULONG)count;
    }
    // Positions without an item (a pin not made) are passed over.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item *items, ULONG *fetched) override
    {
        // fetched may be null only when a single item is requested.
        if (!items || (count > 1 && !fetched))
            return E_POINTER;
        ULONG got = 0;
        Item item = nullptr;
        while (got < count && m_source.Fetch(m_position, &item)) {
            m_position++;
            if (item)
                items[got++] = item;
        }
        if (fetched)
            *fetched = got;
        // S_FALSE reports that fewer than count items were left.
        return got == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override
    {
        // Each skipped item is fetched and then dropped, so an empty position uses up a step just
        // as it does in Next.
        for (; count; count--) {
            Item item = nullptr;
            if (!m_source.Fetch(m_position, &item))
                return S_FALSE;
            Drop(item);
            m_position++;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        m_position = 0;
        return S_OK;
    }
    // The clone starts at this enumerator's current position.
    HRESULT STDMETHODCALLTYPE Clone(Interface **out) override
    {
        if (!out)
            return E_POINTER;
        *out = new Enumerator(m_source, m_position);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    static void Drop(IPin *pin)
    {
        if (pin)
            pin->Release();
    }
    static void Drop(AM_MEDIA_TYPE *type) { V_DeleteMediaType(type); }

    volatile LONG m_refCount;
    Source m_source;
    int m_position;
};

typedef Enumerator<IEnumPins, IPin *, PinSource> PinEnumerator;
typedef Enumerator<IEnumMediaTypes, AM_MEDIA_TYPE *, TypeSource> TypeEnumerator;

} // namespace

// ---- Base filter ----------------------------------------------------------------------

V_CBaseFilter::V_CBaseFilter(const WCHAR *name, IUnknown *outer, V_CCritSec *lock, REFCLSID clsid)
    : V_CUnknown(name, outer), m_lock(lock), m_state(State_Stopped), m_clock(nullptr), m_start(0),
      m_graph(nullptr), m_sink(nullptr), m_clsid(clsid)
{
    // The name stays empty until JoinFilterGraph supplies one.
    m_name[0] = 0;
}

V_CBaseFilter::~V_CBaseFilter()
{
    V_ReleaseHeld(m_clock);
}

HRESULT STDMETHODCALLTYPE V_CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
        return V_GetInterface(static_cast<IBaseFilter *>(this), out);
    return V_CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE V_CBaseFilter::GetClassID(CLSID *clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBaseFilter::Stop()
{
    V_CAutoLock lock(m_lock);
    HRESULT result = S_OK;
    // Pins are deactivated only when the filter leaves a running or paused state. Every connected
    // pin is still deactivated after a failure; the first error is returned, and the state is
    // stopped in every case.
    if (m_state != State_Stopped) {
        for (int i = 0; i < GetPinCount(); i++) {
            V_CBasePin *pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Inactive();
                if (FAILED(hr) && SUCCEEDED(result))
                    result = hr;
            }
        }
    }
    m_state = State_Stopped;
    return result;
}

HRESULT STDMETHODCALLTYPE V_CBaseFilter::Pause()
{
    V_CAutoLock lock(m_lock);
    // Connected pins are activated only when coming from stopped. The first failure returns at
    // once: the state is unchanged, and pins activated before it stay active.
    if (m_state == State_Stopped) {
        for (int i = 0; i < GetPinCount(); i++) {
            V_CBasePin *pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Active();
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_state = State_Paused;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBaseFilter::Run(REFERENCE_TIME start)
{
    V_CAutoLock lock(m_lock);
    // The start time is stored before anything else, so it is kept even if the pause or a pin's
    // Run fails.
    m_start = start;
    if (m_state == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    if (m_state == State_Paused) {
        for (int i = 0; i < GetPinCount(); i++) {
            V_CBasePin *pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Run(start);
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_state = State_Running;
    return S_OK;
}

// The timeout is ignored because each state change has finished before its call returns.
HRESULT STDMETHODCALLTYPE V_CBaseFilter::GetState(DWORD, FILTER_STATE *state)
{
    if (!state)
        return E_POINTER;
    *state = m_state;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBaseFilter::SetSyncSource(IReferenceClock *clock)
{
    V_CAutoLock lock(m_lock);
    V_ReplaceHeld(m_clock, clock);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBaseFilter::GetSyncSource(IReferenceClock **clock)
{
    if (!clock)
        return E_POINTER;
    V_CAutoLock lock(m_lock);
    *clock = m_clock;
    if (m_clock)
        m_clock->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBaseFilter::EnumPins(IEnumPins **out)
{
    if (!out)
        return E_POINTER;
    *out = new PinEnumerator(PinSource{this}, 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE V_CBaseFilter::FindPin(LPCWSTR id, IPin **out)
{
    if (!id || !out)
        return E_POINTER;
    *out = nullptr;
    // Pins are matched by the ID from QueryId. Missing pins and pins whose ID cannot be produced
    // are skipped; the match is returned with a new reference.
    for (int i = 0; i < GetPinCount(); i++) {
        V_CBasePin *pin = GetPin(i);
        LPWSTR pinId = nullptr;
        if (!pin || FAILED(pin->QueryId(&pinId)))
            continue;
        bool same = wcscmp(pinId, id) == 0;
        CoTaskMemFree(pinId);
        if (same) {
            pin->AddRef();
            *out = pin;
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE V_CBaseFilter::QueryFilterInfo(FILTER_INFO *info)
{
    if (!info)
        return E_POINTER;
    CopyName(info->achName, MAX_FILTER_NAME, m_name);
    // The graph is returned with a reference added for the caller.
    info->pGraph = m_graph;
    if (m_graph)
        m_graph->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBaseFilter::JoinFilterGraph(IFilterGraph *graph, LPCWSTR name)
{
    V_CAutoLock lock(m_lock);
    // The graph pointer is stored without taking a reference. Leaving a graph (graph null) also
    // clears the name.
    m_graph = graph;
    m_sink = nullptr;
    if (graph && SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, (void **)&m_sink)))
        m_sink->Release(); // the graph outlives its members
    CopyName(m_name, MAX_FILTER_NAME, graph ? name : nullptr);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBaseFilter::QueryVendorInfo(LPWSTR *)
{
    return E_NOTIMPL;
}

HRESULT V_CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2)
{
    // Without a sink, for example outside a graph, no event is sent and E_NOTIMPL is returned.
    IMediaEventSink *sink = m_sink;
    if (!sink)
        return E_NOTIMPL;
    // An EC_COMPLETE sent with no filter argument names this filter.
    if (code == EC_COMPLETE && param2 == 0)
        param2 = (LONG_PTR) static_cast<IBaseFilter *>(this);
    return sink->Notify(code, param1, param2);
}

// ---- Base pin ----------------------------------------------------------------------------

V_CBasePin::V_CBasePin(const WCHAR *objectName, V_CBaseFilter *filter, V_CCritSec *lock, HRESULT *,
                       const WCHAR *pinName, PIN_DIRECTION direction)
    : V_CUnknown(objectName, nullptr), m_filter(filter), m_lock(lock), m_pinName(pinName),
      m_id(pinName), m_direction(direction), m_connected(nullptr), m_segmentStart(0),
      m_segmentStop(0x7FFFFFFFFFFFFFFFLL), m_rate(1.0)
{
}

V_CBasePin::~V_CBasePin()
{
    V_ReleaseHeld(m_connected);
}

// Pins are never aggregated (the outer unknown is null), so QueryInterface goes straight to the
// non-delegating lookup.
HRESULT STDMETHODCALLTYPE V_CBasePin::QueryInterface(REFIID iid, void **out)
{
    return NonDelegatingQueryInterface(iid, out);
}

// A pin's reference count is its filter's count: the pin lives as long as the filter and is
// deleted with it.
ULONG STDMETHODCALLTYPE V_CBasePin::AddRef()
{
    return m_filter->AddRef();
}

ULONG STDMETHODCALLTYPE V_CBasePin::Release()
{
    return m_filter->Release();
}

HRESULT STDMETHODCALLTYPE V_CBasePin::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPin)
        return V_GetInterface(static_cast<IPin *>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

// Steps in order: check the type, hold the peer, store the type, let the peer accept it, then
// complete. A failure undoes them in reverse, and the peer is disconnected only when it had
// already accepted.
HRESULT V_CBasePin::AttemptConnection(IPin *receivePin, const V_CMediaType *type)
{
    HRESULT hr = CheckMediaType(type);
    if (hr != S_OK)
        return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    m_connected = receivePin;
    m_connected->AddRef();
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) {
        hr = receivePin->ReceiveConnection(this, type);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr))
                return S_OK;
            receivePin->Disconnect();
        }
    }
    BreakConnect();
    m_connected->Release();
    m_connected = nullptr;
    m_type.Reset();
    return hr;
}

HRESULT V_CBasePin::TryTypes(IPin *receivePin, const AM_MEDIA_TYPE *partial, IEnumMediaTypes *types)
{
    V_CMediaType wanted;
    if (partial)
        wanted.Set(*partial);
    AM_MEDIA_TYPE *type = nullptr;
    ULONG fetched = 0;
    // Each enumerated type is copied before its original is freed. Any answer from Next other than
    // S_OK, including a short batch, ends the search.
    while (types->Next(1, &type, &fetched) == S_OK && fetched == 1) {
        V_CMediaType candidate(*type);
        V_DeleteMediaType(type);
        // A partial type skips candidates whose set fields differ, before any attempt is made.
        if (partial && !wanted.MatchesPartial(candidate))
            continue;
        if (SUCCEEDED(AttemptConnection(receivePin, &candidate)))
            return S_OK;
        // The failed attempt may have left a peer in the middle of a connection.
        if (FAILED(CheckConnect(receivePin)))
            return VFW_E_NO_ACCEPTABLE_TYPES;
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

// Preconditions for both connection directions: no current connection, the filter stopped, and a
// peer that passes CheckConnect. BreakConnect undoes whatever CheckConnect set up, such as the
// output pin's held IMemInputPin.
HRESULT V_CBasePin::BeginConnection(IPin *peer)
{
    if (m_connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!m_filter->IsStopped())
        return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(peer);
    if (FAILED(hr))
        BreakConnect();
    return hr;
}

HRESULT STDMETHODCALLTYPE V_CBasePin::Connect(IPin *receivePin, const AM_MEDIA_TYPE *type)
{
    if (!receivePin)
        return E_POINTER;
    V_CAutoLock lock(m_lock);
    HRESULT hr = BeginConnection(receivePin);
    if (FAILED(hr))
        return hr;
    // Only a fully specified type is tried alone. A type with a null subtype, or no type at all,
    // goes through the type enumeration with the partial type as a filter.
    if (type && type->majortype != GUID_NULL && type->subtype != GUID_NULL &&
        type->formattype != GUID_NULL) {
        V_CMediaType full(*type);
        hr = AttemptConnection(receivePin, &full);
        if (FAILED(hr))
            BreakConnect();
        return hr;
    }
    // The peer's preferences first, then ours.
    hr = VFW_E_NO_ACCEPTABLE_TYPES;
    // The pin's own types get a second pass only when the peer's list gave no connection. A pass
    // whose enumerator cannot be obtained is skipped.
    for (int pass = 0; pass < 2 && FAILED(hr); pass++) {
        IEnumMediaTypes *types = nullptr;
        HRESULT got = pass == 0 ? receivePin->EnumMediaTypes(&types) : EnumMediaTypes(&types);
        if (FAILED(got) || !types)
            continue;
        hr = TryTypes(receivePin, type, types);
        types->Release();
    }
    if (FAILED(hr))
        BreakConnect();
    return hr;
}

// The passive side of a connection. Any answer other than S_OK from the type check refuses the
// type and undoes BeginConnection.
HRESULT STDMETHODCALLTYPE V_CBasePin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type)
{
    if (!connector || !type)
        return E_POINTER;
    V_CAutoLock lock(m_lock);
    HRESULT hr = BeginConnection(connector);
    if (FAILED(hr))
        return hr;
    V_CMediaType offered(*type);
    hr = CheckMediaType(&offered);
    if (hr != S_OK) {
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    m_connected = connector;
    m_connected->AddRef();
    hr = SetMediaType(&offered);
    if (SUCCEEDED(hr))
        hr = CompleteConnect(connector);
    // On failure the peer reference and the stored type are dropped, so the pin is back to
    // unconnected.
    if (FAILED(hr)) {
        BreakConnect();
        m_connected->Release();
        m_connected = nullptr;
        m_type.Reset();
    }
    return hr;
}

HRESULT V_CBasePin::DisconnectLocked()
{
    // S_FALSE means there was nothing to disconnect. If BreakConnect fails, the connection is left
    // in place.
    if (!m_connected)
        return S_FALSE;
    HRESULT hr = BreakConnect();
    if (FAILED(hr))
        return hr;
    m_connected->Release();
    m_connected = nullptr;
    m_type.Reset();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBasePin::Disconnect()
{
    V_CAutoLock lock(m_lock);
    // A pin can only be disconnected while its filter is stopped.
    if (!m_filter->IsStopped())
        return VFW_E_NOT_STOPPED;
    return DisconnectLocked();
}

HRESULT STDMETHODCALLTYPE V_CBasePin::ConnectedTo(IPin **pin)
{
    if (!pin)
        return E_POINTER;
    V_CAutoLock lock(m_lock);
    *pin = m_connected;
    if (!m_connected)
        return VFW_E_NOT_CONNECTED;
    m_connected->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBasePin::ConnectionMediaType(AM_MEDIA_TYPE *type)
{
    if (!type)
        return E_POINTER;
    V_CAutoLock lock(m_lock);
    // The structure is zeroed, so a caller freeing its contents frees nothing.
    if (!m_connected) {
        memset(type, 0, sizeof(*type));
        return VFW_E_NOT_CONNECTED;
    }
    return V_CopyMediaType(type, &m_type);
}

HRESULT STDMETHODCALLTYPE V_CBasePin::QueryPinInfo(PIN_INFO *info)
{
    if (!info)
        return E_POINTER;
    // pFilter carries a reference the caller must release.
    info->pFilter = m_filter;
    m_filter->AddRef();
    info->dir = m_direction;
    CopyName(info->achName, MAX_PIN_NAME, m_pinName);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBasePin::QueryDirection(PIN_DIRECTION *direction)
{
    if (!direction)
        return E_POINTER;
    *direction = m_direction;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBasePin::QueryId(LPWSTR *id)
{
    if (!id)
        return E_POINTER;
    // The ID is copied into CoTaskMem memory, which the caller frees.
    size_t bytes = (wcslen(m_id) + 1) * sizeof(WCHAR);
    *id = (LPWSTR)CoTaskMemAlloc(bytes);
    if (!*id)
        return E_OUTOFMEMORY;
    memcpy(*id, m_id, bytes);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBasePin::QueryAccept(const AM_MEDIA_TYPE *type)
{
    if (!type)
        return E_POINTER;
    V_CMediaType offered(*type);
    // Any answer other than S_OK from the type check, errors included, becomes S_FALSE.
    return CheckMediaType(&offered) == S_OK ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE V_CBasePin::EnumMediaTypes(IEnumMediaTypes **out)
{
    if (!out)
        return E_POINTER;
    *out = new TypeEnumerator(TypeSource{this}, 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE V_CBasePin::QueryInternalConnections(IPin **, ULONG *)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE V_CBasePin::EndOfStream()
{
    // End of stream is accepted only by input pins.
    return m_direction == PINDIR_INPUT ? S_OK : E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE V_CBasePin::BeginFlush()
{
    // Flush calls are refused by default; V_CBaseInputPin overrides both.
    return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE V_CBasePin::EndFlush()
{
    return E_UNEXPECTED;
}

// The segment is only recorded here; the default stop is the largest REFERENCE_TIME.
HRESULT STDMETHODCALLTYPE V_CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    m_segmentStart = start;
    m_segmentStop = stop;
    m_rate = rate;
    return S_OK;
}

HRESULT V_CBasePin::GetMediaType(int position, V_CMediaType *)
{
    // The base pin offers no types of its own.
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT V_CBasePin::SetMediaType(const V_CMediaType *type)
{
    return m_type.Set(*type);
}

HRESULT V_CBasePin::CheckConnect(IPin *pin)
{
    PIN_DIRECTION direction;
    HRESULT hr = pin->QueryDirection(&direction);
    if (FAILED(hr))
        return hr;
    // Two pins of the same direction cannot be joined.
    return direction == m_direction ? VFW_E_INVALID_DIRECTION : S_OK;
}

// Default hooks, each with nothing to do; derived pins override the ones they need.
HRESULT V_CBasePin::BreakConnect() { return S_OK; }
HRESULT V_CBasePin::CompleteConnect(IPin *) { return S_OK; }
HRESULT V_CBasePin::Active() { return S_OK; }
HRESULT V_CBasePin::Inactive() { return S_OK; }
HRESULT V_CBasePin::Run(REFERENCE_TIME) { return S_OK; }

// ---- Input pin ---------------------------------------------------------------------------

V_CBaseInputPin::V_CBaseInputPin(const WCHAR *objectName, V_CBaseFilter *filter, V_CCritSec *lock,
                                 HRESULT *result, const WCHAR *pinName)
    : V_CBasePin(objectName, filter, lock, result, pinName, PINDIR_INPUT), m_allocator(nullptr),
      m_readOnly(false), m_flushing(false)
{
    // Holds the properties of the last received sample; Receive overwrites it for each sample.
    memset(&m_sampleProps, 0, sizeof(m_sampleProps));
}

V_CBaseInputPin::~V_CBaseInputPin()
{
    V_ReleaseHeld(m_allocator);
}

HRESULT STDMETHODCALLTYPE V_CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (iid == IID_IMemInputPin)
        return V_GetInterface(static_cast<IMemInputPin *>(this), out);
    return V_CBasePin::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE V_CBaseInputPin::GetAllocator(IMemAllocator **out)
{
    if (!out)
        return E_POINTER;
    V_CAutoLock lock(m_lock);
    // The pin creates its own allocator on first request and keeps it. Each caller gets an added
    // reference.
    if (!m_allocator) {
        HRESULT hr;
        V_CMemAllocator *allocator = V_CMemAllocator::Create(&hr);
        if (!allocator)
            return hr;
        m_allocator = allocator;
    }
    m_allocator->AddRef();
    *out = m_allocator;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBaseInputPin::NotifyAllocator(IMemAllocator *allocator, WINBOOL readOnly)
{
    if (!allocator)
        return E_POINTER;
    V_CAutoLock lock(m_lock);
    // Stores the allocator chosen upstream, which replaces any allocator this pin created itself.
    V_ReplaceHeld(m_allocator, allocator);
    m_readOnly = readOnly != FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *)
{
    return E_NOTIMPL;
}

HRESULT V_CBaseInputPin::CheckStreaming()
{
    if (!m_connected)
        return VFW_E_NOT_CONNECTED;
    if (m_filter->IsStopped())
        return VFW_E_WRONG_STATE;
    // While flushing, S_FALSE makes Receive return without looking at the sample, so samples are
    // dropped.
    if (m_flushing)
        return S_FALSE;
    return S_OK;
}

// Samples of other makers may lack IMediaSample2: their properties are read
// one by one (a type change then shows as the flag only).
static void ReadSampleProps(IMediaSample *sample, AM_SAMPLE2_PROPERTIES *props)
{
    IMediaSample2 *sample2 = nullptr;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, (void **)&sample2))) {
        HRESULT hr = sample2->GetProperties(sizeof(*props), (BYTE *)props);
        sample2->Release();
        if (SUCCEEDED(hr))
            return;
    }
    memset(props, 0, sizeof(*props));
    props->cbData = sizeof(*props);
    props->dwStreamId = AM_STREAM_MEDIA;
    HRESULT hr = sample->GetTime(&props->tStart, &props->tStop);
    // An S_OK from GetTime means both times are valid. Another success code marks only the start
    // as valid.
    if (SUCCEEDED(hr))
        props->dwSampleFlags |= hr == S_OK ? AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID : AM_SAMPLE_TIMEVALID;
    if (sample->IsSyncPoint() == S_OK)
        props->dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    if (sample->IsPreroll() == S_OK)
        props->dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (sample->IsDiscontinuity() == S_OK)
        props->dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    AM_MEDIA_TYPE *type = nullptr;
    // The type is freed at once, so pMediaType stays null on this path and Receive does not act on
    // such a change.
    if (sample->GetMediaType(&type) == S_OK && type) {
        props->dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
        V_DeleteMediaType(type);
    }
    props->lActual = sample->GetActualDataLength();
    props->cbBuffer = sample->GetSize();
    sample->GetPointer(&props->pbBuffer);
}

HRESULT STDMETHODCALLTYPE V_CBaseInputPin::Receive(IMediaSample *sample)
{
    if (!sample)
        return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    ReadSampleProps(sample, &m_sampleProps);
    // A type carried by the sample must pass CheckMediaType before the pin adopts it.
    if ((m_sampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_sampleProps.pMediaType) {
        V_CMediaType changed(*m_sampleProps.pMediaType);
        if (CheckMediaType(&changed) != S_OK)
            return VFW_E_INVALIDMEDIATYPE;
        hr = SetMediaType(&changed);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBaseInputPin::ReceiveMultiple(IMediaSample **samples, LONG count,
                                                           LONG *processed)
{
    if (!samples || !processed)
        return E_POINTER;
    HRESULT hr = S_OK;
    *processed = 0;
    // Stops at the first sample not answered with S_OK. processed counts only the samples accepted
    // before it.
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK)
            break;
        (*processed)++;
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE V_CBaseInputPin::ReceiveCanBlock()
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBaseInputPin::BeginFlush()
{
    V_CAutoLock lock(m_lock);
    m_flushing = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CBaseInputPin::EndFlush()
{
    V_CAutoLock lock(m_lock);
    m_flushing = false;
    return S_OK;
}

HRESULT V_CBaseInputPin::BreakConnect()
{
    // The allocator is decommitted and dropped on disconnect, so a new connection starts without
    // one.
    if (m_allocator)
        m_allocator->Decommit();
    V_ReleaseHeld(m_allocator);
    m_readOnly = false;
    return S_OK;
}

HRESULT V_CBaseInputPin::Inactive()
{
    // Stopping also ends any flush in progress.
    m_flushing = false;
    if (m_allocator)
        return m_allocator->Decommit();
    return S_OK;
}

// ---- Output pin --------------------------------------------------------------------------

V_CBaseOutputPin::V_CBaseOutputPin(const WCHAR *objectName, V_CBaseFilter *filter, V_CCritSec *lock,
                                   HRESULT *result, const WCHAR *pinName)
    : V_CBasePin(objectName, filter, lock, result, pinName, PINDIR_OUTPUT), m_allocator(nullptr),
      m_inputPin(nullptr)
{
}

V_CBaseOutputPin::~V_CBaseOutputPin()
{
    V_ReleaseHeld(m_allocator);
    V_ReleaseHeld(m_inputPin);
}

HRESULT V_CBaseOutputPin::CheckConnect(IPin *pin)
{
    HRESULT hr = V_CBasePin::CheckConnect(pin);
    if (FAILED(hr))
        return hr;
    V_ReleaseHeld(m_inputPin);
    // Samples can only be delivered through the peer's IMemInputPin, which is held until
    // BreakConnect.
    if (FAILED(pin->QueryInterface(IID_IMemInputPin, (void **)&m_inputPin))) {
        m_inputPin = nullptr;
        return VFW_E_NO_TRANSPORT;
    }
    return S_OK;
}

HRESULT V_CBaseOutputPin::CompleteConnect(IPin *)
{
    V_ReleaseHeld(m_allocator);
    // The allocator is chosen only after the peer has accepted the connection, using the
    // IMemInputPin from CheckConnect.
    return DecideAllocator(m_inputPin, &m_allocator);
}

HRESULT V_CBaseOutputPin::BreakConnect()
{
    if (m_allocator)
        m_allocator->Decommit();
    V_ReleaseHeld(m_allocator);
    V_ReleaseHeld(m_inputPin);
    return S_OK;
}

HRESULT V_CBaseOutputPin::Active()
{
    // Pausing fails while no allocator was agreed.
    return m_allocator ? m_allocator->Commit() : VFW_E_NO_ALLOCATOR;
}

HRESULT V_CBaseOutputPin::Inactive()
{
    return m_allocator ? m_allocator->Decommit() : S_OK;
}

HRESULT V_CBaseOutputPin::InitAllocator(IMemAllocator **out)
{
    HRESULT hr;
    V_CMemAllocator *allocator = V_CMemAllocator::Create(&hr);
    *out = allocator;
    return allocator ? S_OK : hr;
}

// Sizes the allocator and offers it to the input pin; releases it on failure.
HRESULT V_CBaseOutputPin::OfferAllocator(IMemInputPin *pin, IMemAllocator **allocator,
                                         const ALLOCATOR_PROPERTIES &wanted)
{
    ALLOCATOR_PROPERTIES props = wanted;
    HRESULT hr = DecideBufferSize(*allocator, &props);
    if (SUCCEEDED(hr))
        hr = pin->NotifyAllocator(*allocator, FALSE);
    if (FAILED(hr)) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    return hr;
}

// The input pin's requirements are asked first; if it gives none, the zeroed request stays, with
// alignment raised to 1. The input pin's own allocator is tried first, then a new one. A failed
// offer releases its allocator, so the second try starts clean.
HRESULT V_CBaseOutputPin::DecideAllocator(IMemInputPin *pin, IMemAllocator **out)
{
    *out = nullptr;
    if (!pin)
        return VFW_E_NO_TRANSPORT;
    ALLOCATOR_PROPERTIES wanted;
    memset(&wanted, 0, sizeof(wanted));
    pin->GetAllocatorRequirements(&wanted);
    if (wanted.cbAlign == 0)
        wanted.cbAlign = 1;
    if (SUCCEEDED(pin->GetAllocator(out)) && *out && SUCCEEDED(OfferAllocator(pin, out, wanted)))
        return S_OK;
    HRESULT hr = InitAllocator(out);
    if (FAILED(hr))
        return hr;
    return OfferAllocator(pin, out, wanted);
}

HRESULT V_CBaseOutputPin::GetDeliveryBuffer(IMediaSample **sample, REFERENCE_TIME *start,
                                            REFERENCE_TIME *stop, DWORD flags)
{
    if (!m_allocator)
        return VFW_E_NO_ALLOCATOR;
    // Buffers come only from the allocator agreed at connection time.
    return m_allocator->GetBuffer(sample, start, stop, flags);
}

HRESULT V_CBaseOutputPin::Deliver(IMediaSample *sample)
{
    // Samples go through IMemInputPin, while the end-of-stream, flush and segment calls below go
    // through the connected IPin.
    return m_inputPin ? m_inputPin->Receive(sample) : VFW_E_NOT_CONNECTED;
}

HRESULT V_CBaseOutputPin::DeliverEndOfStream()
{
    return m_connected ? m_connected->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT V_CBaseOutputPin::DeliverBeginFlush()
{
    return m_connected ? m_connected->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT V_CBaseOutputPin::DeliverEndFlush()
{
    return m_connected ? m_connected->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT V_CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    return m_connected ? m_connected->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

} // namespace Vornel
