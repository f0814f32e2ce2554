// The engine's filters for MP3 decoding through DirectShow: a memory stream
// behind an asynchronous reader, and the sample grabber that hands every
// decoded sample to a callback on its way to the renderer.
#include "sound/VnMp3DirectShow.h"

#include <mmsystem.h>
#include <string.h>

namespace Vornel {

const CLSID CLSID_VnSampleGrabber = {0x2FA4F053, 0x6D60, 0x4CB0, {0x95, 0x33, 0x65, 0x39, 0x33, 0x66, 0x66, 0x33}};
const IID IID_V_IGrabberSample = {0x6B652FFF, 0x11FE, 0x4FCE, {0x92, 0x64, 0x32, 0x36, 0x35, 0x37, 0x37, 0x66}};
const CLSID CLSID_VnNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// ---- Memory stream ------------------------------------------------------------------------

V_CMemStream::V_CMemStream(const BYTE *data, LONGLONG length, DWORD rateLimit)
    : m_data(data), m_length(length), m_position(0), m_rateLimit(rateLimit), m_created(timeGetTime())
{
}

V_CMemStream::~V_CMemStream() {}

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

HRESULT V_CMemStream::Read(BYTE *buffer, DWORD bytes, WINBOOL, DWORD *read)
{
    V_CAutoLock lock(&m_lock);
    LONGLONG left = m_length - m_position;
    DWORD count = (LONGLONG)bytes > left ? (DWORD)left : bytes;
    if (HasRateLimit(m_rateLimit)) {
        DWORD due = (DWORD)((uint64_t)(m_position + count) / m_rateLimit);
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
    V_CAutoLock lock(&m_lock);
    ALLOCATOR_PROPERTIES before;
    GetProperties(&before);
    HRESULT hr = V_CMemAllocator::SetProperties(request, actual);
    if (FAILED(hr))
        return hr;
    const ALLOCATOR_PROPERTIES &delivery = m_pin->DeliveryProperties();
    hr = S_OK;
    if (request->cbAlign != delivery.cbAlign)
        hr = VFW_E_BADALIGN;
    else if (request->cbPrefix != delivery.cbPrefix || request->cbBuffer > delivery.cbBuffer ||
             request->cBuffers > delivery.cBuffers)
        hr = E_FAIL;
    Keep(hr == S_OK ? delivery : before);
    GetProperties(actual);
    return hr;
}

HRESULT V_CSampleGrabberAllocator::Alloc()
{
    V_CAutoLock lock(&m_lock);
    HRESULT hr = CheckAlloc();
    if (FAILED(hr))
        return hr;
    if (hr == S_FALSE)
        return S_OK;
    ReallyFree();
    return CutSamples(m_pin->DeliveryBuffer());
}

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
    memset(&m_delivery, 0, sizeof(m_delivery));
}

V_CSampleGrabberInPin::~V_CSampleGrabberInPin()
{
    if (m_private)
        m_private->Release();
}

HRESULT V_CSampleGrabberInPin::SetDeliveryBuffer(ALLOCATOR_PROPERTIES properties, BYTE *buffer)
{
    if (properties.cBuffers != 1)
        return E_INVALIDARG;
    if (!buffer)
        return E_POINTER;
    m_delivery = properties;
    m_deliveryBuffer = buffer;
    if (m_private) {
        m_private->Release();
        m_private = nullptr;
    }
    HRESULT hr = S_OK;
    m_private = new V_CSampleGrabberAllocator(this, &hr);
    if (!m_private)
        return E_OUTOFMEMORY;
    m_private->AddRef();
    return hr;
}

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

HRESULT STDMETHODCALLTYPE V_CSampleGrabberInPin::EnumMediaTypes(IEnumMediaTypes **out)
{
    if (!out)
        return E_POINTER;
    V_CTransformOutputPin *output = m_grabber->OutputPinOf();
    if (output && output->IsConnected())
        return output->GetConnected()->EnumMediaTypes(out);
    return V_CBasePin::EnumMediaTypes(out);
}

HRESULT V_CSampleGrabberInPin::SetMediaType(const V_CMediaType *type)
{
    m_typeChanged = TRUE;
    return V_CTransInPlaceInputPin::SetMediaType(type);
}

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
    if (iid == IID_V_IGrabberSample)
        return V_GetInterface(static_cast<V_IGrabberSample *>(this), out);
    return V_CTransInPlaceFilter::NonDelegatingQueryInterface(iid, out);
}

HRESULT V_CSampleGrabber::AcceptedType(V_CMediaType *type)
{
    V_CAutoLock lock(&m_grabberLock);
    return type->Set(m_accepted);
}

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

HRESULT V_CSampleGrabber::Receive(IMediaSample *sample)
{
    if (!sample)
        return E_POINTER;
    return V_CTransInPlaceFilter::Receive(sample);
}

HRESULT V_CSampleGrabber::Transform(IMediaSample *sample)
{
    if (!sample)
        return E_POINTER;
    V_CAutoLock lock(&m_grabberLock);
    if (!m_callback)
        return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    start += m_inPin->SegmentStart();
    stop += m_inPin->SegmentStart();
    HRESULT hr = m_callback(sample, &start, &stop, m_inPin->m_typeChanged, m_user);
    m_inPin->m_typeChanged = FALSE;
    return hr;
}

HRESULT STDMETHODCALLTYPE V_CSampleGrabber::SetAcceptedMediaType(const AM_MEDIA_TYPE *type)
{
    V_CAutoLock lock(&m_grabberLock);
    if (!type) {
        m_accepted.Reset();
        return S_OK;
    }
    return m_accepted.Set(*type);
}

HRESULT STDMETHODCALLTYPE V_CSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE *type)
{
    if (!type)
        return E_POINTER;
    if (!m_inPin || !m_inPin->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return m_inPin->ConnectionMediaType(type);
}

HRESULT STDMETHODCALLTYPE V_CSampleGrabber::SetCallback(GrabberSampleCallback callback, void *user)
{
    V_CAutoLock lock(&m_grabberLock);
    m_callback = callback;
    m_user = user;
    return S_OK;
}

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
    feeder->Release();
    renderer->Release();
    return result;
}

} // namespace Vornel
