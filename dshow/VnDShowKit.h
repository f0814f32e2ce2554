// The engine's small DirectShow filter kit: COM objects with aggregation, a
// media-type value, base filter and pins, a memory allocator with its
// samples, transform and transform-in-place filters and an asynchronous
// reader. The sound decoders and the movie renderer build their filters on it.
//
// Locks: every filter has a filter lock (state changes, connections) and a
// streaming lock (samples, end of stream, flushes); DirectShow's own threads
// call in through both. A media type is accepted only when a check returns
// exactly 0: checks refuse with S_FALSE as well as with errors.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <stdint.h>

namespace Vornel {

// ---- Locks ------------------------------------------------------------------
class V_CCritSec {
public:
    V_CCritSec() { InitializeCriticalSection(&m_section); }
    ~V_CCritSec() { DeleteCriticalSection(&m_section); }
    void Enter() { EnterCriticalSection(&m_section); }
    void Leave() { LeaveCriticalSection(&m_section); }
    V_CCritSec(const V_CCritSec &) = delete;
    V_CCritSec &operator=(const V_CCritSec &) = delete;

private:
    CRITICAL_SECTION m_section;
};

class V_CAutoLock {
public:
    explicit V_CAutoLock(V_CCritSec *lock) : m_lock(lock) { m_lock->Enter(); }
    ~V_CAutoLock() { m_lock->Leave(); }
    V_CAutoLock(const V_CAutoLock &) = delete;
    V_CAutoLock &operator=(const V_CAutoLock &) = delete;

private:
    V_CCritSec *m_lock;
};

// Kit objects live in tracked memory, so a leaked filter, pin or sample shows
// in the leak dump like any other block. The allocation does not throw: a
// new-expression gives null when memory runs out. V_KIT_TAG is their source
// tag, also on the movie renderer's frame buffer.
extern const char V_KIT_TAG[];
class V_CKitObject {
public:
    static void *operator new(size_t size) noexcept;
    static void operator delete(void *memory);
};

// Makes a kit object whose constructor takes an HRESULT result last: null,
// with E_OUTOFMEMORY or the constructor's failure in *result, when it fails.
template <class T, class... Args> T *V_NewObject(HRESULT *result, Args... args)
{
    HRESULT hr = S_OK;
    T *object = new T(args..., &hr);
    if (!object)
        hr = E_OUTOFMEMORY;
    else if (FAILED(hr)) {
        delete object;
        object = nullptr;
    }
    if (result)
        *result = hr;
    return object;
}

// ---- Media types --------------------------------------------------------------
// AM_MEDIA_TYPE blocks handed across COM live in task memory.
void V_FreeMediaTypeContents(AM_MEDIA_TYPE *type);
void V_DeleteMediaType(AM_MEDIA_TYPE *type);                 // contents and block
HRESULT V_CopyMediaType(AM_MEDIA_TYPE *dst, const AM_MEDIA_TYPE *src); // dst empty
AM_MEDIA_TYPE *V_NewMediaTypeCopy(const AM_MEDIA_TYPE *src);         // null on failure

// A media type value owning its format block.
class V_CMediaType : public AM_MEDIA_TYPE {
public:
    V_CMediaType();
    V_CMediaType(const V_CMediaType &other);
    explicit V_CMediaType(const AM_MEDIA_TYPE &other);
    ~V_CMediaType();
    V_CMediaType &operator=(const V_CMediaType &other);
    HRESULT Set(const AM_MEDIA_TYPE &other);
    void Reset(); // back to an empty type (every GUID null, no format)
    bool IsValid() const { return majortype != GUID_NULL; }
    // Replaces the format block with a copy of size bytes (null data: zeroed).
    HRESULT SetFormat(const void *data, ULONG size);
    bool Equals(const AM_MEDIA_TYPE &other) const;
    // Every GUID that is set in this partial type matches other's.
    bool MatchesPartial(const AM_MEDIA_TYPE &other) const;
};

// ---- COM objects --------------------------------------------------------------
// The owner-side unknown of an object that can be aggregated: it always
// answers for the object itself, while the object's public IUnknown goes to
// the outer object when there is one.
class V_INonDelegatingUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

class V_CUnknown;

// The IUnknown an aggregated object gives its outer object: forwards to the
// owner's non-delegating operations.
class V_CInnerUnknown : public IUnknown {
public:
    explicit V_CInnerUnknown(V_CUnknown *owner) : m_owner(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

private:
    V_CUnknown *m_owner;
};

class V_CUnknown : public V_INonDelegatingUnknown, public V_CKitObject {
public:
    // outer: the aggregating object, or null for a standalone object.
    V_CUnknown(const WCHAR *name, IUnknown *outer);
    virtual ~V_CUnknown();
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;
    IUnknown *GetOwner() const { return m_owner; }
    IUnknown *GetInner() { return &m_inner; }
    const WCHAR *ObjectName() const { return m_objectName; }

protected:
    volatile LONG m_refCount;

private:
    const WCHAR *m_objectName;
    V_CInnerUnknown m_inner;
    IUnknown *m_owner; // the outer object or m_inner
};

// Hands out an interface pointer with a reference.
HRESULT V_GetInterface(IUnknown *unknown, void **out);

// Gives up the reference a member holds, if any, and clears it.
template <class T> void V_ReleaseHeld(T *&held)
{
    if (held) {
        held->Release();
        held = nullptr;
    }
}

// A member takes a reference to value (which may be null) in place of the
// one it held; the new reference is taken first, in case both are the same.
template <class T> void V_ReplaceHeld(T *&held, T *value)
{
    if (value)
        value->AddRef();
    V_ReleaseHeld(held);
    held = value;
}

// The IUnknown of a class that also derives from V_CUnknown, forwarded to its
// owner (the outer object when aggregated).
#define V_DECLARE_IUNKNOWN                                                                       \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override                     \
    {                                                                                             \
        return GetOwner()->QueryInterface(iid, out);                                              \
    }                                                                                             \
    ULONG STDMETHODCALLTYPE AddRef() override { return GetOwner()->AddRef(); }                    \
    ULONG STDMETHODCALLTYPE Release() override { return GetOwner()->Release(); }

// ---- Samples and the memory allocator -------------------------------------------
class V_CMemAllocator;

class V_CMediaSample : public IMediaSample2, public V_CKitObject {
public:
    V_CMediaSample(V_CMemAllocator *allocator, BYTE *buffer, LONG size);
    virtual ~V_CMediaSample();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE **buffer) override;
    LONG STDMETHODCALLTYPE GetSize() override;
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME *start, REFERENCE_TIME *stop) override;
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME *start, REFERENCE_TIME *stop) override;
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override;
    HRESULT STDMETHODCALLTYPE SetSyncPoint(WINBOOL sync) override;
    HRESULT STDMETHODCALLTYPE IsPreroll() override;
    HRESULT STDMETHODCALLTYPE SetPreroll(WINBOOL preroll) override;
    LONG STDMETHODCALLTYPE GetActualDataLength() override;
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override;
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE **type) override;
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE *type) override;
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override;
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(WINBOOL discontinuity) override;
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG *start, LONGLONG *stop) override;
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG *start, LONGLONG *stop) override;
    HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE *properties) override;
    HRESULT STDMETHODCALLTYPE SetProperties(DWORD size, const BYTE *properties) override;

    // Back to a blank sample when it returns to its allocator.
    void ClearState();
    V_CMediaSample *m_next; // free-list link of the allocator

protected:
    V_CMemAllocator *m_allocator;
    volatile LONG m_refCount;
    BYTE *m_buffer;
    LONG m_size;
    AM_SAMPLE2_PROPERTIES m_props; // flags, times, actual length, type, stream id
    LONGLONG m_mediaStart;
    LONGLONG m_mediaStop;
    bool m_hasMediaTime;
};

// A fixed set of equal buffers in one block, handed out as samples.
// Subclasses may override MakeSamples, SetProperties and ReallyFree.
class V_CMemAllocator : public V_CUnknown, public IMemAllocator {
public:
    V_CMemAllocator(const WCHAR *name, IUnknown *outer, HRESULT *result);
    ~V_CMemAllocator() override;
    V_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override;

    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES *request,
                                            ALLOCATOR_PROPERTIES *actual) override;
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES *props) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE Decommit() override;
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample **sample, REFERENCE_TIME *start,
                                        REFERENCE_TIME *stop, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample *sample) override;

    static V_CMemAllocator *Create(HRESULT *result); // with one reference

protected:
    // Makes the samples for the current properties, unless the ones there match.
    HRESULT Alloc();
    // The part of Alloc that differs: memory for the samples and the cut,
    // called under the lock once the old samples are freed.
    virtual HRESULT MakeSamples();
    // Deletes the free samples and the memory (all samples are back).
    virtual void ReallyFree();
    // The checks of Alloc: an error, S_FALSE when the samples already match
    // the properties, or 0 to (re)make them.
    HRESULT CheckAlloc();
    // Cuts the samples out of memory, one aligned size apart, each after its prefix.
    HRESULT CutSamples(BYTE *memory);
    void DeleteFreeSamples();
    void PushFree(V_CMediaSample *sample);
    LONG AlignedSampleSize() const; // size + prefix up to the alignment

    V_CCritSec m_lock;
    LONG m_count, m_size, m_align, m_prefix;
    bool m_changed;   // properties changed since the last Alloc
    bool m_committed;
    LONG m_allocated; // samples made
    LONG m_free;      // samples on the free list
    V_CMediaSample *m_freeList;
    BYTE *m_buffer;   // the block behind the samples (ours: freed by ReallyFree)
    LONG m_waiting;
    HANDLE m_freeSemaphore;
};

// ---- Filters and pins ------------------------------------------------------------
class V_CBasePin;

class V_CBaseFilter : public V_CUnknown, public IBaseFilter {
public:
    // lock: the filter lock (owned by the subclass or its owner).
    V_CBaseFilter(const WCHAR *name, IUnknown *outer, V_CCritSec *lock, REFCLSID clsid);
    ~V_CBaseFilter() override;
    V_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override;

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID *clsid) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD timeout, FILTER_STATE *state) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock *clock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock **clock) override;
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins **out) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin **out) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO *info) override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph *graph, LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR *info) override;

    virtual int GetPinCount() = 0;
    virtual V_CBasePin *GetPin(int index) = 0;

    // Sends an event to the graph's event sink; EC_COMPLETE names this filter.
    HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);
    bool IsStopped() const { return m_state == State_Stopped; }
    bool IsActive() const { return m_state != State_Stopped; }
    FILTER_STATE State() const { return m_state; }
    V_CCritSec *FilterLock() const { return m_lock; }
    IFilterGraph *Graph() const { return m_graph; }

protected:
    V_CCritSec *m_lock;
    FILTER_STATE m_state;
    IReferenceClock *m_clock;
    REFERENCE_TIME m_start;
    IFilterGraph *m_graph;     // not counted: the graph holds us
    IMediaEventSink *m_sink;   // not counted, same reason
    CLSID m_clsid;
    WCHAR m_name[MAX_FILTER_NAME];
};

class V_CBasePin : public V_CUnknown, public IPin {
public:
    V_CBasePin(const WCHAR *objectName, V_CBaseFilter *filter, V_CCritSec *lock, HRESULT *result,
               const WCHAR *pinName, PIN_DIRECTION direction);
    ~V_CBasePin() override;
    // A pin lives as long as its filter: references count on the filter.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override;

    HRESULT STDMETHODCALLTYPE Connect(IPin *receivePin, const AM_MEDIA_TYPE *type) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin **pin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE *type) override;
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO *info) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION *direction) override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR *id) override;
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE *type) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes **out) override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin **pins, ULONG *count) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // Must return exactly 0 to accept.
    virtual HRESULT CheckMediaType(const V_CMediaType *type) = 0;
    // The preferred types from 0 on; VFW_S_NO_MORE_ITEMS past the end.
    virtual HRESULT GetMediaType(int position, V_CMediaType *type);
    virtual HRESULT SetMediaType(const V_CMediaType *type);
    virtual HRESULT CheckConnect(IPin *pin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin *receivePin);
    virtual HRESULT Active();   // the filter leaves the stopped state
    virtual HRESULT Inactive(); // the filter stops
    virtual HRESULT Run(REFERENCE_TIME start);

    bool IsConnected() const { return m_connected != nullptr; }
    IPin *GetConnected() const { return m_connected; }
    const V_CMediaType &CurrentMediaType() const { return m_type; }
    PIN_DIRECTION Direction() const { return m_direction; }
    const WCHAR *Name() const { return m_pinName; }
    void SetId(const WCHAR *id) { m_id = id; }
    V_CBaseFilter *Filter() const { return m_filter; }
    REFERENCE_TIME SegmentStart() const { return m_segmentStart; }

protected:
    // The checks both ends make first (under the lock): the pin is free, the
    // filter stopped and the peer acceptable; a refused peer is let go.
    HRESULT BeginConnection(IPin *peer);
    HRESULT AttemptConnection(IPin *receivePin, const V_CMediaType *type);
    HRESULT TryTypes(IPin *receivePin, const AM_MEDIA_TYPE *partial, IEnumMediaTypes *types);
    HRESULT DisconnectLocked();

    V_CBaseFilter *m_filter;
    V_CCritSec *m_lock; // the filter lock
    const WCHAR *m_pinName;
    const WCHAR *m_id;
    PIN_DIRECTION m_direction;
    IPin *m_connected;
    V_CMediaType m_type;
    REFERENCE_TIME m_segmentStart, m_segmentStop;
    double m_rate;
};

class V_CBaseInputPin : public V_CBasePin, public IMemInputPin {
public:
    V_CBaseInputPin(const WCHAR *objectName, V_CBaseFilter *filter, V_CCritSec *lock,
                    HRESULT *result, const WCHAR *pinName);
    ~V_CBaseInputPin() override;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        return V_CBasePin::QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return V_CBasePin::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return V_CBasePin::Release(); }
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override;

    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator **out) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator *allocator, WINBOOL readOnly) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES *props) override;
    // The checks and the sample's properties; subclasses process after it.
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample *sample) override;
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample **samples, LONG count,
                                              LONG *processed) override;
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;

    HRESULT BreakConnect() override;
    HRESULT Inactive() override;
    // 0 while samples may flow, S_FALSE while flushing, an error when stopped.
    HRESULT CheckStreaming();
    bool IsFlushing() const { return m_flushing; }
    bool IsReadOnly() const { return m_readOnly; }
    IMemAllocator *Allocator() const { return m_allocator; }
    // The properties of the sample in Receive (stream id among them).
    const AM_SAMPLE2_PROPERTIES &SampleProps() const { return m_sampleProps; }

protected:
    IMemAllocator *m_allocator; // the allocator in use (counted)
    bool m_readOnly;
    volatile bool m_flushing;
    AM_SAMPLE2_PROPERTIES m_sampleProps;
};

class V_CBaseOutputPin : public V_CBasePin {
public:
    V_CBaseOutputPin(const WCHAR *objectName, V_CBaseFilter *filter, V_CCritSec *lock,
                     HRESULT *result, const WCHAR *pinName);
    ~V_CBaseOutputPin() override;

    HRESULT CheckConnect(IPin *pin) override;
    HRESULT CompleteConnect(IPin *receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Chooses the allocator: the input pin's when it takes our sizes, else ours.
    virtual HRESULT DecideAllocator(IMemInputPin *pin, IMemAllocator **out);
    virtual HRESULT InitAllocator(IMemAllocator **out);
    virtual HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) = 0;

    HRESULT GetDeliveryBuffer(IMediaSample **sample, REFERENCE_TIME *start, REFERENCE_TIME *stop,
                              DWORD flags);
    HRESULT Deliver(IMediaSample *sample);
    HRESULT DeliverEndOfStream();
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    IMemAllocator *Allocator() const { return m_allocator; }
    IMemInputPin *InputPin() const { return m_inputPin; }

protected:
    HRESULT OfferAllocator(IMemInputPin *pin, IMemAllocator **allocator, const ALLOCATOR_PROPERTIES &wanted);

    IMemAllocator *m_allocator; // counted
    IMemInputPin *m_inputPin;   // counted
};

// ---- Transform filters -------------------------------------------------------------
class V_CTransformFilter;

class V_CTransformInputPin : public V_CBaseInputPin {
public:
    V_CTransformInputPin(const WCHAR *objectName, V_CTransformFilter *filter, HRESULT *result,
                         const WCHAR *pinName);
    HRESULT CheckMediaType(const V_CMediaType *type) override;
    HRESULT SetMediaType(const V_CMediaType *type) override;
    HRESULT CheckConnect(IPin *pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin *receivePin) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample *sample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

protected:
    V_CTransformFilter *m_transform;
};

class V_CTransformOutputPin : public V_CBaseOutputPin {
public:
    V_CTransformOutputPin(const WCHAR *objectName, V_CTransformFilter *filter, HRESULT *result,
                          const WCHAR *pinName);
    HRESULT CheckMediaType(const V_CMediaType *type) override;
    HRESULT GetMediaType(int position, V_CMediaType *type) override;
    HRESULT SetMediaType(const V_CMediaType *type) override;
    HRESULT CheckConnect(IPin *pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin *receivePin) override;
    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override;

protected:
    V_CTransformFilter *m_transform;
};

// One input and one output pin; each input sample becomes one output sample.
// The pins are made on first lookup unless the subclass made its own first.
class V_CTransformFilter : public V_CBaseFilter {
public:
    V_CTransformFilter(const WCHAR *name, IUnknown *outer, REFCLSID clsid);
    ~V_CTransformFilter() override;

    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    int GetPinCount() override { return 2; }
    V_CBasePin *GetPin(int index) override;
    // The pins GetPin makes when the subclass has not made its own.
    virtual V_CTransformInputPin *MakeInputPin(HRESULT *result);
    virtual V_CTransformOutputPin *MakeOutputPin(HRESULT *result);

    virtual HRESULT CheckInputType(const V_CMediaType *type) = 0;
    virtual HRESULT CheckTransform(const V_CMediaType *input, const V_CMediaType *output) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) = 0;
    virtual HRESULT GetMediaType(int position, V_CMediaType *type) = 0;
    // S_FALSE: drop the sample.
    virtual HRESULT Transform(IMediaSample *input, IMediaSample *output);
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const V_CMediaType *type);
    virtual HRESULT CheckConnect(PIN_DIRECTION direction, IPin *pin);
    virtual HRESULT BreakConnect(PIN_DIRECTION direction);
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin *receivePin);
    virtual HRESULT Receive(IMediaSample *sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    V_CTransformInputPin *InputPinOf() { return m_input; }
    V_CTransformOutputPin *OutputPinOf() { return m_output; }
    V_CCritSec *StreamLock() { return &m_streamLock; }

protected:
    // An output sample carrying the input's times and flags.
    HRESULT InitializeOutputSample(IMediaSample *input, IMediaSample **output);

    V_CCritSec m_filterLock;
    V_CCritSec m_streamLock;
    V_CTransformInputPin *m_input;
    V_CTransformOutputPin *m_output;
    bool m_eosDelivered;
};

class V_CTransInPlaceFilter;

class V_CTransInPlaceInputPin : public V_CTransformInputPin {
public:
    V_CTransInPlaceInputPin(const WCHAR *objectName, V_CTransInPlaceFilter *filter,
                            HRESULT *result, const WCHAR *pinName);
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes **out) override;
    HRESULT CheckMediaType(const V_CMediaType *type) override;
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator **out) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator *allocator, WINBOOL readOnly) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES *props) override;

protected:
    V_CTransInPlaceFilter *m_inPlace;
};

class V_CTransInPlaceOutputPin : public V_CTransformOutputPin {
public:
    V_CTransInPlaceOutputPin(const WCHAR *objectName, V_CTransInPlaceFilter *filter,
                             HRESULT *result, const WCHAR *pinName);
    HRESULT CheckMediaType(const V_CMediaType *type) override;
    HRESULT GetMediaType(int position, V_CMediaType *type) override;
    HRESULT DecideAllocator(IMemInputPin *pin, IMemAllocator **out) override;
    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override;

protected:
    V_CTransInPlaceFilter *m_inPlace;
};

// Works on the samples as they pass: the output carries the input's type and,
// when both sides agree on one allocator, the very same samples.
class V_CTransInPlaceFilter : public V_CTransformFilter {
public:
    V_CTransInPlaceFilter(const WCHAR *name, IUnknown *outer, REFCLSID clsid, HRESULT *result,
                          bool modifiesData);
    V_CTransformInputPin *MakeInputPin(HRESULT *result) override;
    V_CTransformOutputPin *MakeOutputPin(HRESULT *result) override;

    HRESULT CheckTransform(const V_CMediaType *, const V_CMediaType *) override { return S_OK; }
    HRESULT DecideBufferSize(IMemAllocator *, ALLOCATOR_PROPERTIES *) override { return E_UNEXPECTED; }
    HRESULT GetMediaType(int, V_CMediaType *) override { return E_UNEXPECTED; }
    HRESULT Transform(IMediaSample *, IMediaSample *) override { return E_UNEXPECTED; }
    HRESULT Receive(IMediaSample *sample) override;
    virtual HRESULT Transform(IMediaSample *sample) = 0;

    bool ModifiesData() const { return m_modifiesData; }
    bool UsingDifferentAllocators() const;

protected:
    // A copy of the sample in an output buffer, or null.
    IMediaSample *Copy(IMediaSample *source);

    bool m_modifiesData;
};

// ---- Asynchronous reader ------------------------------------------------------------
// A byte source behind the reader filter.
class V_CAsyncStream : public V_CKitObject {
public:
    virtual ~V_CAsyncStream() {}
    virtual HRESULT SetPointer(LONGLONG position) = 0;
    virtual HRESULT Read(BYTE *buffer, DWORD bytes, WINBOOL align, DWORD *read) = 0;
    virtual LONGLONG Size(LONGLONG *available = nullptr) = 0;
    virtual DWORD Alignment() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

class V_CAsyncReader;

// The reader's output pin: pulled through IAsyncReader, never pushes.
// Requests complete at once and wait in a queue for WaitForNext. IAsyncReader
// is a separate part of the pin since its flush calls share their names with
// the pin's own.
class V_CAsyncOutputPin : public V_CBasePin {
public:
    V_CAsyncOutputPin(HRESULT *result, V_CAsyncReader *reader, V_CCritSec *lock);
    ~V_CAsyncOutputPin() override;
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override;

    HRESULT CheckMediaType(const V_CMediaType *type) override;
    HRESULT GetMediaType(int position, V_CMediaType *type) override;

    HRESULT RequestAllocator(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *props,
                             IMemAllocator **actual);
    HRESULT Request(IMediaSample *sample, DWORD_PTR user);
    HRESULT WaitForNext(DWORD timeout, IMediaSample **sample, DWORD_PTR *user);
    HRESULT SyncReadAligned(IMediaSample *sample);
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE *buffer);
    HRESULT Length(LONGLONG *total, LONGLONG *available);
    HRESULT ReaderBeginFlush();
    HRESULT ReaderEndFlush();

private:
    class ReaderPort : public IAsyncReader {
    public:
        explicit ReaderPort(V_CAsyncOutputPin *pin) : m_pin(pin) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator *preferred,
                                                   ALLOCATOR_PROPERTIES *props,
                                                   IMemAllocator **actual) override;
        HRESULT STDMETHODCALLTYPE Request(IMediaSample *sample, DWORD_PTR user) override;
        HRESULT STDMETHODCALLTYPE WaitForNext(DWORD timeout, IMediaSample **sample,
                                              DWORD_PTR *user) override;
        HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample *sample) override;
        HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG position, LONG length, BYTE *buffer) override;
        HRESULT STDMETHODCALLTYPE Length(LONGLONG *total, LONGLONG *available) override;
        HRESULT STDMETHODCALLTYPE BeginFlush() override;
        HRESULT STDMETHODCALLTYPE EndFlush() override;

    private:
        V_CAsyncOutputPin *m_pin;
    };
    struct Done {
        IMediaSample *sample;
        DWORD_PTR user;
        HRESULT result;
    };
    enum { MAX_DONE = 256 };
    // Reads the sample's byte range (its times / UNITS); S_FALSE when short.
    HRESULT ReadSample(IMediaSample *sample);

    V_CAsyncReader *m_reader;
    ReaderPort m_port;
    V_CCritSec m_queueLock;
    HANDLE m_readyEvent; // set while the queue holds requests or while flushing
    Done m_done[MAX_DONE];
    int m_doneHead, m_doneCount;
    bool m_flushing;
};

// A source filter over one V_CAsyncStream with one output type.
class V_CAsyncReader : public V_CBaseFilter {
public:
    V_CAsyncReader(const WCHAR *name, IUnknown *outer, V_CAsyncStream *stream,
                   const AM_MEDIA_TYPE *type, HRESULT *result);
    ~V_CAsyncReader() override;
    int GetPinCount() override { return 1; }
    V_CBasePin *GetPin(int index) override;
    virtual HRESULT Register() { return S_OK; }
    virtual HRESULT Unregister() { return S_OK; }
    V_CAsyncStream *Stream() const { return m_stream; }
    const V_CMediaType &OutputType() const { return m_type; }

protected:
    V_CCritSec m_filterLock;
    V_CAsyncStream *m_stream;
    V_CMediaType m_type;
    V_CAsyncOutputPin *m_pin;
};

// ---- Video renderer ------------------------------------------------------------------
class V_CBaseVideoRenderer;

// The renderer's one input pin: type checks go to the renderer, samples wait
// there for their time.
class V_CRendererInputPin : public V_CBaseInputPin {
public:
    V_CRendererInputPin(V_CBaseVideoRenderer *renderer, HRESULT *result, const WCHAR *pinName);
    HRESULT CheckMediaType(const V_CMediaType *type) override;
    HRESULT SetMediaType(const V_CMediaType *type) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample *sample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;

private:
    V_CBaseVideoRenderer *m_renderer;
};

// A video sink: each sample is handed to DoRenderSample at its stream time on
// the graph's clock (at once without a time or a clock). Pause completes on
// the first sample (shown at once) or on end of stream; EC_COMPLETE goes out
// once per run after end of stream. IMediaSeeking and IMediaPosition reach
// the upstream filter through an aggregated seeking pass-through.
class V_CBaseVideoRenderer : public V_CBaseFilter, public IAMFilterMiscFlags {
public:
    V_CBaseVideoRenderer(REFCLSID clsid, const WCHAR *name, IUnknown *outer, HRESULT *result);
    ~V_CBaseVideoRenderer() override;
    V_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override;

    // The derived renderer's part. SetMediaType sees every type the pin
    // takes; CheckMediaType must return exactly 0 to accept.
    virtual HRESULT SetMediaType(const V_CMediaType *type);
    virtual HRESULT DoRenderSample(IMediaSample *sample) = 0;
    virtual HRESULT CheckMediaType(const V_CMediaType *type) = 0;

    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    // VFW_S_STATE_INTERMEDIATE while a pause waits for its first sample.
    HRESULT STDMETHODCALLTYPE GetState(DWORD timeout, FILTER_STATE *state) override;
    ULONG STDMETHODCALLTYPE GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
    int GetPinCount() override { return 1; }
    V_CBasePin *GetPin(int index) override;
    V_CRendererInputPin *InputPin() const { return m_pin; }

    // The pin's streaming calls.
    HRESULT RenderWhenDue(IMediaSample *sample);
    HRESULT EndOfStreamReached();
    void FlushStarted();

protected:
    enum Wait { WAIT_DUE, WAIT_WOKEN };
    // Waits until the stream time comes on the clock or a state change wakes us.
    Wait WaitForTime(REFERENCE_TIME streamTime);
    void SetPrerolled(bool prerolled); // under m_renderLock
    void Wake();                        // state, flush or end of stream changed
    void SendCompleteOnce();            // under m_renderLock
    HRESULT MakeSeeking();

    V_CCritSec m_filterLock;
    V_CCritSec m_renderLock; // preroll, end of stream and the wake event
    V_CRendererInputPin *m_pin;
    HANDLE m_wakeEvent;     // manual reset: set on every change a waiting sample must see
    HANDLE m_adviseEvent;   // the clock's advice
    HANDLE m_prerollEvent;  // set while a pause has its sample
    bool m_prerolled, m_endOfStream, m_completeSent;
    IUnknown *m_seeking;    // the pass-through's inner unknown, made on first request
};

// ---- Graph work with a time limit ----------------------------------------------------------
// A graph call that a broken parser can hold for good (building a graph,
// stopping it) runs as work on a thread of its own, with COM started. The
// caller waits up to the limit; past it, cut (may be null) asks the work to
// give up, and the caller waits the grace more. Work still running then is
// abandoned: the thread calls abandoned (may be null) once the work ends,
// and that disposes of the context. Otherwise the context stays the caller's.
struct V_BoundedJob {
    void (*work)(void *context);
    void (*cut)(void *context);       // on the caller's thread, at the limit
    void (*abandoned)(void *context); // on the thread, after work, when given up on
    void *context;
};
enum V_BoundedResult {
    V_BOUNDED_DONE,      // the work ended within the limit
    V_BOUNDED_LATE,      // past the limit, but it ended within the grace
    V_BOUNDED_ABANDONED, // still running: the thread finishes on its own
    V_BOUNDED_NO_THREAD, // no thread could be made: the work did not run
};
V_BoundedResult V_RunBounded(const V_BoundedJob &job, DWORD limitMs, DWORD graceMs);

// ---- Factory table ---------------------------------------------------------------------
// A subsystem's table of the filter classes it can make by class id.
typedef V_CUnknown *(*V_FactoryCreate)(IUnknown *outer, HRESULT *result);
struct V_FactoryTemplate {
    const WCHAR *name;
    const CLSID *clsid;
    V_FactoryCreate create;
};
// Makes the class from the table; null (and a result of CLASS_E_CLASSNOTAVAILABLE
// or the creator's error) when it is not there or fails.
V_CUnknown *V_CreateFromFactory(const V_FactoryTemplate *table, int count, REFCLSID clsid,
                                IUnknown *outer, HRESULT *result);

} // namespace Vornel
