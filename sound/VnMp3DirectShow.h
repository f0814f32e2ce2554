// Sound-internal: the engine's filters for decoding MP3 through a DirectShow
// graph (memory source, sample grabber) and the pin lookup helper.
#pragma once

#include "dshow/VnDShowKit.h"
#include "sound/VnSoundInternal.h"

namespace Vornel {

extern const CLSID CLSID_VnSampleGrabber;  // {2FA4F053-6D60-4CB0-9533-653933666633}
extern const IID IID_V_IGrabberSample;     // {6B652FFF-11FE-4FCE-9264-323635373766}
extern const CLSID CLSID_VnNullRenderer;   // the system's null renderer

// Called on the streaming thread under the grabber's lock for every sample.
typedef HRESULT (*GrabberSampleCallback)(IMediaSample *sample, REFERENCE_TIME *start,
                                         REFERENCE_TIME *stop, BOOL typeChanged, void *user);

// ---- Memory stream and reader --------------------------------------------------------
enum : DWORD { MEMSTREAM_NO_RATE_LIMIT = 0xFFFFFFFFu };

// Bytes the caller owns, optionally released at a rate (bytes per
// millisecond) counted from creation.
class V_CMemStream : public V_CAsyncStream {
public:
    V_CMemStream(const BYTE *data, LONGLONG length, DWORD rateLimit);
    ~V_CMemStream() override;
    HRESULT SetPointer(LONGLONG position) override;
    HRESULT Read(BYTE *buffer, DWORD bytes, WINBOOL align, DWORD *read) override;
    LONGLONG Size(LONGLONG *available = nullptr) override;
    DWORD Alignment() override { return 1; }
    void Lock() override { m_lock.Enter(); }
    void Unlock() override { m_lock.Leave(); }
    // From here on reads fail and touch no data: the data may go.
    void Cut();

private:
    V_CCritSec m_lock;
    bool m_cut = false;
    const BYTE *m_data;
    LONGLONG m_length;
    LONGLONG m_position;
    DWORD m_rateLimit;
    DWORD m_created;
};

class V_CMemReader : public V_CAsyncReader {
public:
    V_CMemReader(V_CMemStream *stream, const AM_MEDIA_TYPE *type, HRESULT *result);
    HRESULT Register() override { return S_OK; }
    HRESULT Unregister() override { return S_OK; }
};

V_CMemStream *NewMemStream(const BYTE *data, LONGLONG length, DWORD rateLimit);
void DeleteMemStream(V_CMemStream *stream);
V_CMemReader *NewMemReader(V_CMemStream *stream, const AM_MEDIA_TYPE *type, HRESULT *result);
void DeleteMemReader(V_CMemReader *reader);

// ---- Sample grabber ----------------------------------------------------------------------
class V_IGrabberSample : public IUnknown {
public:
    // Null accepts every type; GUID_NULL fields accept any value.
    virtual HRESULT STDMETHODCALLTYPE SetAcceptedMediaType(const AM_MEDIA_TYPE *type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectedMediaType(AM_MEDIA_TYPE *type) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCallback(GrabberSampleCallback callback, void *user) = 0;
    // Upstream writes straight into buffer (one sample); only while unconnected.
    virtual HRESULT STDMETHODCALLTYPE SetDeliveryBuffer(ALLOCATOR_PROPERTIES properties,
                                                        BYTE *buffer) = 0;
};

class V_CSampleGrabber;
class V_CSampleGrabberInPin;

// Hands out samples in the caller's delivery buffer.
class V_CSampleGrabberAllocator : public V_CMemAllocator {
public:
    V_CSampleGrabberAllocator(V_CSampleGrabberInPin *pin, HRESULT *result);
    ~V_CSampleGrabberAllocator() override;
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES *request,
                                            ALLOCATOR_PROPERTIES *actual) override;

protected:
    HRESULT MakeSamples() override;
    void ReallyFree() override;

private:
    void Keep(const ALLOCATOR_PROPERTIES &props);
    V_CSampleGrabberInPin *m_pin;
};

class V_CSampleGrabberInPin : public V_CTransInPlaceInputPin {
public:
    V_CSampleGrabberInPin(V_CSampleGrabber *grabber, HRESULT *result);
    ~V_CSampleGrabberInPin() override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes **out) override;
    HRESULT SetMediaType(const V_CMediaType *type) override;
    HRESULT GetMediaType(int position, V_CMediaType *type) override;
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator **out) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator *allocator, WINBOOL readOnly) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES *props) override;
    HRESULT SetDeliveryBuffer(ALLOCATOR_PROPERTIES properties, BYTE *buffer);

    const ALLOCATOR_PROPERTIES &DeliveryProperties() const { return m_delivery; }
    BYTE *DeliveryBuffer() const { return m_deliveryBuffer; }
    BOOL m_typeChanged;

private:
    V_CSampleGrabber *m_grabber;
    V_CSampleGrabberAllocator *m_private; // counted
    ALLOCATOR_PROPERTIES m_delivery;
    BYTE *m_deliveryBuffer;
};

class V_CSampleGrabber : public V_CTransInPlaceFilter, public V_IGrabberSample {
public:
    V_CSampleGrabber(IUnknown *outer, HRESULT *result);
    ~V_CSampleGrabber() override;
    V_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override;

    HRESULT CheckInputType(const V_CMediaType *type) override;
    HRESULT Receive(IMediaSample *sample) override;
    using V_CTransInPlaceFilter::Transform;
    HRESULT Transform(IMediaSample *sample) override;

    HRESULT STDMETHODCALLTYPE SetAcceptedMediaType(const AM_MEDIA_TYPE *type) override;
    HRESULT STDMETHODCALLTYPE GetConnectedMediaType(AM_MEDIA_TYPE *type) override;
    HRESULT STDMETHODCALLTYPE SetCallback(GrabberSampleCallback callback, void *user) override;
    HRESULT STDMETHODCALLTYPE SetDeliveryBuffer(ALLOCATOR_PROPERTIES properties, BYTE *buffer) override;

    // A copy of the accepted type (under the grabber's lock).
    HRESULT AcceptedType(V_CMediaType *type);

private:
    V_CMediaType m_accepted;
    GrabberSampleCallback m_callback;
    void *m_user;
    V_CCritSec m_grabberLock;
    V_CSampleGrabberInPin *m_inPin;
};

V_CSampleGrabber *NewSampleGrabber(IUnknown *outer, HRESULT *result);
void DeleteSampleGrabber(V_CSampleGrabber *grabber);

// The first pin of the filter in the direction (0 input, 1 output), with a
// reference; null when there is none.
IPin *FindPinByDirection(IBaseFilter *filter, int direction);
// Cuts the graph's renderer (the first filter with a connected input pin and
// no output pin) out and connects the pin that fed it to the null renderer:
// 0, or -1 when no renderer was found or the new connection failed.
int ReplaceRendererWithNull(IGraphBuilder *graph, IBaseFilter *nullRenderer);

// ---- MP3 to PCM through a graph ---------------------------------------------------------
// A filter graph and the interfaces that run it, released in one place:
// stopped first, so that no streaming thread outlives the graph.
struct FilterGraphRecord {
    IGraphBuilder *graph = nullptr;
    IMediaFilter *mediaFilter = nullptr;
    IMediaControl *control = nullptr;
    IMediaEvent *events = nullptr;

    FilterGraphRecord() = default;
    FilterGraphRecord(const FilterGraphRecord &) = delete;
    FilterGraphRecord &operator=(const FilterGraphRecord &) = delete;
    ~FilterGraphRecord() { Release(); }
    void Release();
};

// DirectShowPcm (the decoder's kind 3 buffer) lives with the decoder.
enum : int64_t { PCM_GROWTH_STEP = 1048576 };

// The grabber callback (user: the DirectShowPcm); always 0.
HRESULT AppendGrabbedPcm(IMediaSample *sample, REFERENCE_TIME *start, REFERENCE_TIME *stop,
                         BOOL typeChanged, void *user);
// Decodes the whole MP3 file image through a graph of the engine's reader
// and grabber, the system's parser and decoder and the null renderer, waiting
// with the message pump. 0 with the PCM in *pcm (free pcm->data) and its
// format, or -1 after a log line with nothing left allocated.
int ConvertMp3ToPcm(const uint8_t *file, int64_t size, DirectShowPcm *pcm, WAVEFORMATEX *format);

// ---- Test interface ----
// The completion wait's limit without PCM (0: the normal 10 s), and whether
// the graph is paused right after it runs, so that no more PCM comes.
void TestSetMp3Stall(DWORD stallMs, int pauseAfterRun);
// The limit on the graph's construction (0: the normal 10 s).
void TestSetGraphBuildLimit(DWORD ms);
// How the conversion's graph is built: through Render and the renderer
// swap, or by joining the grabber to the reader and the null renderer.
enum { MP3_GRAPH_AUTO = 0, MP3_GRAPH_RENDER = 1, MP3_GRAPH_DIRECT = 2 };
void TestSetMp3GraphWay(int way);
// A pause before the graph's teardown, as a stop that Wine holds up makes.
void TestSetMp3TeardownDelay(DWORD ms);

} // namespace Vornel
