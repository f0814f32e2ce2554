// The kit's transform and transform-in-place filters with their pins.
#include "dshow/VnDShowKit.h"

#include <string.h>

namespace Vornel {

// Times, flags, media times and type of one sample onto another.
static HRESULT CopySampleProps(const AM_SAMPLE2_PROPERTIES &props, IMediaSample *source,
                               IMediaSample *dest)
{
    // The stop time is passed only when marked valid; without a valid start, both times are
    // cleared on the destination.
    REFERENCE_TIME start = props.tStart, stop = props.tStop;
    if (props.dwSampleFlags & AM_SAMPLE_TIMEVALID)
        dest->SetTime(&start, (props.dwSampleFlags & AM_SAMPLE_STOPVALID) ? &stop : nullptr);
    else
        dest->SetTime(nullptr, nullptr);
    dest->SetSyncPoint((props.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0);
    dest->SetPreroll((props.dwSampleFlags & AM_SAMPLE_PREROLL) != 0);
    dest->SetDiscontinuity((props.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0);
    LONGLONG mediaStart, mediaStop;
    // Media times are copied only when the source has them, that is when GetMediaTime returns
    // S_OK.
    if (source->GetMediaTime(&mediaStart, &mediaStop) == S_OK)
        dest->SetMediaTime(&mediaStart, &mediaStop);
    // A type is attached only when the input marked a type change; otherwise the destination's
    // type is cleared, so no type is left on it.
    if ((props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && props.pMediaType)
        return dest->SetMediaType(props.pMediaType);
    return dest->SetMediaType(nullptr);
}

// ---- Transform input pin -----------------------------------------------------------------

V_CTransformInputPin::V_CTransformInputPin(const WCHAR *objectName, V_CTransformFilter *filter,
                                           HRESULT *result, const WCHAR *pinName)
    : V_CBaseInputPin(objectName, filter, filter->FilterLock(), result, pinName), m_transform(filter)
{
}

HRESULT V_CTransformInputPin::CheckMediaType(const V_CMediaType *type)
{
    // Any result other than S_OK from CheckInputType rejects the type. Once the output is
    // connected, the input type must also transform into the output's current type.
    HRESULT hr = m_transform->CheckInputType(type);
    if (hr != S_OK)
        return hr;
    V_CTransformOutputPin *output = m_transform->OutputPinOf();
    if (output && output->IsConnected())
        return m_transform->CheckTransform(type, &output->CurrentMediaType());
    return S_OK;
}

HRESULT V_CTransformInputPin::SetMediaType(const V_CMediaType *type)
{
    // The base pin stores the type before the filter is told; the filter is not told if that
    // fails.
    HRESULT hr = V_CBaseInputPin::SetMediaType(type);
    if (FAILED(hr))
        return hr;
    return m_transform->SetMediaType(PINDIR_INPUT, type);
}

HRESULT V_CTransformInputPin::CheckConnect(IPin *pin)
{
    // The filter may veto the peer before the base pin checks it.
    HRESULT hr = m_transform->CheckConnect(PINDIR_INPUT, pin);
    if (FAILED(hr))
        return hr;
    return V_CBaseInputPin::CheckConnect(pin);
}

HRESULT V_CTransformInputPin::BreakConnect()
{
    // The filter is told before the base pin drops the connection; the filter's result is ignored.
    m_transform->BreakConnect(PINDIR_INPUT);
    return V_CBaseInputPin::BreakConnect();
}

HRESULT V_CTransformInputPin::CompleteConnect(IPin *receivePin)
{
    // The filter completes its side only after the base connection succeeded.
    HRESULT hr = V_CBaseInputPin::CompleteConnect(receivePin);
    if (FAILED(hr))
        return hr;
    return m_transform->CompleteConnect(PINDIR_INPUT, receivePin);
}

HRESULT STDMETHODCALLTYPE V_CTransformInputPin::Receive(IMediaSample *sample)
{
    // The streaming lock is held for the whole sample, so Stop and EndFlush can wait for a sample
    // in progress just by taking it.
    V_CAutoLock lock(m_transform->StreamLock());
    HRESULT hr = V_CBaseInputPin::Receive(sample);
    if (hr == S_OK)
        hr = m_transform->Receive(sample);
    return hr;
}

HRESULT STDMETHODCALLTYPE V_CTransformInputPin::EndOfStream()
{
    // Holding the streaming lock orders end of stream after any sample still being processed.
    V_CAutoLock lock(m_transform->StreamLock());
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    return m_transform->EndOfStream();
}

HRESULT STDMETHODCALLTYPE V_CTransformInputPin::BeginFlush()
{
    // The streaming lock is not taken here: a sample blocked downstream holds it, and only the
    // flush passed downstream can release that sample.
    V_CAutoLock lock(m_lock);
    if (!IsConnected())
        return VFW_E_NOT_CONNECTED;
    // The base pin enters its flush before the flush goes downstream.
    HRESULT hr = V_CBaseInputPin::BeginFlush();
    if (FAILED(hr))
        return hr;
    return m_transform->BeginFlush();
}

// Waits for a sample in progress (the flush downstream has released it)
// before samples may flow again.
HRESULT STDMETHODCALLTYPE V_CTransformInputPin::EndFlush()
{
    V_CAutoLock lock(m_lock);
    if (!IsConnected())
        return VFW_E_NOT_CONNECTED;
    {
        // The lock is taken and released at once, only to wait for the sample in progress.
        V_CAutoLock streaming(m_transform->StreamLock());
    }
    // Downstream ends its flush before the base pin ends the flush on this pin.
    HRESULT hr = m_transform->EndFlush();
    V_CBaseInputPin::EndFlush();
    return hr;
}

HRESULT STDMETHODCALLTYPE V_CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                                           double rate)
{
    // The base records the segment and its result is ignored; the caller gets the downstream
    // result.
    V_CBasePin::NewSegment(start, stop, rate);
    return m_transform->NewSegment(start, stop, rate);
}

// ---- Transform output pin ----------------------------------------------------------------

V_CTransformOutputPin::V_CTransformOutputPin(const WCHAR *objectName, V_CTransformFilter *filter,
                                             HRESULT *result, const WCHAR *pinName)
    : V_CBaseOutputPin(objectName, filter, filter->FilterLock(), result, pinName), m_transform(filter)
{
}

HRESULT V_CTransformOutputPin::CheckMediaType(const V_CMediaType *type)
{
    V_CTransformInputPin *input = m_transform->InputPinOf();
    // The output type is always judged against the connected input's type, so the output cannot be
    // checked before the input connects.
    if (!input || !input->IsConnected())
        return E_UNEXPECTED;
    return m_transform->CheckTransform(&input->CurrentMediaType(), type);
}

HRESULT V_CTransformOutputPin::GetMediaType(int position, V_CMediaType *type)
{
    V_CTransformInputPin *input = m_transform->InputPinOf();
    if (!input || !input->IsConnected())
        return E_UNEXPECTED;
    // Which types exist at each position is decided by the filter's GetMediaType.
    return m_transform->GetMediaType(position, type);
}

HRESULT V_CTransformOutputPin::SetMediaType(const V_CMediaType *type)
{
    HRESULT hr = V_CBaseOutputPin::SetMediaType(type);
    if (FAILED(hr))
        return hr;
    return m_transform->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT V_CTransformOutputPin::CheckConnect(IPin *pin)
{
    V_CTransformInputPin *input = m_transform->InputPinOf();
    // The output refuses every peer until the input is connected.
    if (!input || !input->IsConnected())
        return E_UNEXPECTED;
    HRESULT hr = m_transform->CheckConnect(PINDIR_OUTPUT, pin);
    if (FAILED(hr))
        return hr;
    return V_CBaseOutputPin::CheckConnect(pin);
}

HRESULT V_CTransformOutputPin::BreakConnect()
{
    m_transform->BreakConnect(PINDIR_OUTPUT);
    return V_CBaseOutputPin::BreakConnect();
}

HRESULT V_CTransformOutputPin::CompleteConnect(IPin *receivePin)
{
    HRESULT hr = V_CBaseOutputPin::CompleteConnect(receivePin);
    if (FAILED(hr))
        return hr;
    return m_transform->CompleteConnect(PINDIR_OUTPUT, receivePin);
}

HRESULT V_CTransformOutputPin::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request)
{
    // The buffer count and size come from the filter alone.
    return m_transform->DecideBufferSize(allocator, request);
}

// ---- Transform filter --------------------------------------------------------------------

V_CTransformFilter::V_CTransformFilter(const WCHAR *name, IUnknown *outer, REFCLSID clsid)
    : V_CBaseFilter(name, outer, &m_filterLock, clsid), m_input(nullptr), m_output(nullptr),
      m_eosDelivered(false)
{
}

V_CTransformFilter::~V_CTransformFilter()
{
    delete m_input;
    delete m_output;
}

V_CTransformInputPin *V_CTransformFilter::MakeInputPin(HRESULT *result)
{
    return new V_CTransformInputPin(L"Transform input pin", this, result, L"Input");
}

V_CTransformOutputPin *V_CTransformFilter::MakeOutputPin(HRESULT *result)
{
    return new V_CTransformOutputPin(L"Transform output pin", this, result, L"Output");
}

V_CBasePin *V_CTransformFilter::GetPin(int index)
{
    // Pins are built lazily on first GetPin, the input before the output; a pin whose constructor
    // reported failure is deleted and building is tried again on the next call.
    if (!m_input) {
        HRESULT hr = S_OK;
        m_input = MakeInputPin(&hr);
        if (m_input && FAILED(hr)) {
            delete m_input;
            m_input = nullptr;
        }
    }
    // The output is built only once an input exists, so index 1 is null while the input cannot be
    // built.
    if (m_input && !m_output) {
        HRESULT hr = S_OK;
        m_output = MakeOutputPin(&hr);
        if (m_output && FAILED(hr)) {
            delete m_output;
            m_output = nullptr;
        }
    }
    if (index == 0)
        return m_input;
    if (index == 1)
        return m_output;
    return nullptr;
}

// The new state first, so that samples arriving meanwhile are refused; the
// streaming lock then waits for the sample in progress.
HRESULT STDMETHODCALLTYPE V_CTransformFilter::Stop()
{
    V_CAutoLock lock(&m_filterLock);
    if (m_state == State_Stopped)
        return S_OK;
    // Whether streaming had started is taken before anything changes; StopStreaming is paired with
    // the StartStreaming that Pause ran under the same condition.
    bool streaming = m_input && m_output && m_input->IsConnected() && m_output->IsConnected();
    // The state is set directly, before the pins are made inactive; see the comment above Stop for
    // why this order matters.
    m_state = State_Stopped;
    if (m_input && m_input->IsConnected())
        m_input->Inactive();
    // Taking the streaming lock waits for a Receive in progress before the output is made
    // inactive.
    V_CAutoLock streamLock(&m_streamLock);
    if (m_output && m_output->IsConnected())
        m_output->Inactive();
    m_eosDelivered = false;
    return streaming ? StopStreaming() : S_OK;
}

HRESULT STDMETHODCALLTYPE V_CTransformFilter::Pause()
{
    V_CAutoLock lock(&m_filterLock);
    // StartStreaming runs only when leaving stopped with both pins connected; if it fails, the
    // base Pause is not called and the state stays stopped.
    if (m_state == State_Stopped && m_input && m_output && m_input->IsConnected() &&
        m_output->IsConnected()) {
        V_CAutoLock streamLock(&m_streamLock);
        m_eosDelivered = false;
        HRESULT hr = StartStreaming();
        if (FAILED(hr))
            return hr;
    }
    return V_CBaseFilter::Pause();
}

HRESULT V_CTransformFilter::Transform(IMediaSample *, IMediaSample *)
{
    // A filter that uses this Receive path is expected to override Transform; this default fails
    // every sample.
    return E_UNEXPECTED;
}

HRESULT V_CTransformFilter::SetMediaType(PIN_DIRECTION, const V_CMediaType *) { return S_OK; }
HRESULT V_CTransformFilter::CheckConnect(PIN_DIRECTION, IPin *) { return S_OK; }
HRESULT V_CTransformFilter::BreakConnect(PIN_DIRECTION) { return S_OK; }
HRESULT V_CTransformFilter::CompleteConnect(PIN_DIRECTION, IPin *) { return S_OK; }

HRESULT V_CTransformFilter::InitializeOutputSample(IMediaSample *input, IMediaSample **output)
{
    const AM_SAMPLE2_PROPERTIES &props = m_input->SampleProps();
    // The output buffer comes from the output pin's allocator.
    HRESULT hr = m_output->GetDeliveryBuffer(output, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    // The properties come from the input's current sample. On failure the buffer is released and
    // *output set to null, so the caller owns nothing.
    hr = CopySampleProps(props, input, *output);
    if (FAILED(hr)) {
        (*output)->Release();
        *output = nullptr;
    }
    return hr;
}

HRESULT V_CTransformFilter::Receive(IMediaSample *sample)
{
    // Samples of any stream other than AM_STREAM_MEDIA go downstream unchanged, or are dropped
    // with S_OK when nothing is connected.
    if (m_input->SampleProps().dwStreamId != AM_STREAM_MEDIA)
        return m_output->IsConnected() ? m_output->Deliver(sample) : S_OK;
    IMediaSample *output = nullptr;
    HRESULT hr = InitializeOutputSample(sample, &output);
    if (FAILED(hr))
        return hr;
    hr = Transform(sample, output);
    if (hr == S_OK)
        hr = m_output->Deliver(output);
    else if (hr == S_FALSE)
        hr = S_OK; // dropped on purpose
    // The output sample is released whether it was delivered, dropped or failed; Deliver holds its
    // own reference when needed.
    output->Release();
    return hr;
}

HRESULT V_CTransformFilter::EndOfStream()
{
    // The flag is set even when the output is unconnected; Stop, Pause from stopped and EndFlush
    // clear it.
    m_eosDelivered = true;
    return m_output && m_output->IsConnected() ? m_output->DeliverEndOfStream() : S_OK;
}

HRESULT V_CTransformFilter::BeginFlush()
{
    return m_output && m_output->IsConnected() ? m_output->DeliverBeginFlush() : S_OK;
}

HRESULT V_CTransformFilter::EndFlush()
{
    // After a flush the stream may send end of stream again.
    m_eosDelivered = false;
    return m_output && m_output->IsConnected() ? m_output->DeliverEndFlush() : S_OK;
}

HRESULT V_CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    return m_output && m_output->IsConnected() ? m_output->DeliverNewSegment(start, stop, rate) : S_OK;
}

// ---- Transform-in-place pins ----------------------------------------------------------------

V_CTransInPlaceInputPin::V_CTransInPlaceInputPin(const WCHAR *objectName, V_CTransInPlaceFilter *filter,
                                                 HRESULT *result, const WCHAR *pinName)
    : V_CTransformInputPin(objectName, filter, result, pinName), m_inPlace(filter)
{
}

// The types are whatever the downstream filter takes.
HRESULT STDMETHODCALLTYPE V_CTransInPlaceInputPin::EnumMediaTypes(IEnumMediaTypes **out)
{
    // The types are offered only while the output is connected; otherwise *out stays null.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    V_CTransformOutputPin *output = m_inPlace->OutputPinOf();
    if (!output || !output->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return output->GetConnected()->EnumMediaTypes(out);
}

HRESULT V_CTransInPlaceInputPin::CheckMediaType(const V_CMediaType *type)
{
    HRESULT hr = m_inPlace->CheckInputType(type);
    if (hr != S_OK)
        return hr;
    V_CTransformOutputPin *output = m_inPlace->OutputPinOf();
    // Only S_OK from the downstream QueryAccept counts; S_FALSE is rejected like an error.
    if (output && output->IsConnected())
        return output->GetConnected()->QueryAccept(type) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE V_CTransInPlaceInputPin::GetAllocator(IMemAllocator **out)
{
    if (!out)
        return E_POINTER;
    V_CTransformOutputPin *output = m_inPlace->OutputPinOf();
    // Offering the downstream pin's allocator lets upstream write straight into buffers that go
    // downstream uncopied; otherwise the base allocator is offered.
    if (output && output->IsConnected() && output->InputPin())
        return output->InputPin()->GetAllocator(out);
    return V_CTransformInputPin::GetAllocator(out);
}

HRESULT STDMETHODCALLTYPE V_CTransInPlaceInputPin::NotifyAllocator(IMemAllocator *allocator, WINBOOL readOnly)
{
    return V_CTransformInputPin::NotifyAllocator(allocator, readOnly);
}

HRESULT STDMETHODCALLTYPE V_CTransInPlaceInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *props)
{
    if (!props)
        return E_POINTER;
    V_CTransformOutputPin *output = m_inPlace->OutputPinOf();
    if (output && output->IsConnected() && output->InputPin())
        return output->InputPin()->GetAllocatorRequirements(props);
    // Without a connected downstream pin there are no requirements to pass on.
    return E_NOTIMPL;
}

V_CTransInPlaceOutputPin::V_CTransInPlaceOutputPin(const WCHAR *objectName, V_CTransInPlaceFilter *filter,
                                                   HRESULT *result, const WCHAR *pinName)
    : V_CTransformOutputPin(objectName, filter, result, pinName), m_inPlace(filter)
{
}

// Nothing changes the type on the way: the output carries the input's.
HRESULT V_CTransInPlaceOutputPin::CheckMediaType(const V_CMediaType *type)
{
    V_CTransformInputPin *input = m_inPlace->InputPinOf();
    if (!input || !input->IsConnected())
        return E_UNEXPECTED;
    // The output's type must pass the input check and equal the input's current type exactly.
    HRESULT hr = m_inPlace->CheckInputType(type);
    if (hr != S_OK)
        return hr;
    return type->Equals(input->CurrentMediaType()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT V_CTransInPlaceOutputPin::GetMediaType(int position, V_CMediaType *type)
{
    V_CTransformInputPin *input = m_inPlace->InputPinOf();
    if (!input || !input->IsConnected())
        return E_UNEXPECTED;
    // Only position 0 exists, holding the input's current type.
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    return type->Set(input->CurrentMediaType());
}

// The upstream allocator when the downstream pin takes it, so samples pass
// without a copy; else an allocator of our own.
HRESULT V_CTransInPlaceOutputPin::DecideAllocator(IMemInputPin *pin, IMemAllocator **out)
{
    *out = nullptr;
    if (!pin)
        return VFW_E_NO_TRANSPORT;
    V_CTransformInputPin *input = m_inPlace->InputPinOf();
    IMemAllocator *upstream = input ? input->Allocator() : nullptr;
    if (upstream) {
        // Read-only is passed downstream only when upstream marked its buffers so and the filter
        // leaves the data unchanged. For example, read-only upstream with ModifiesData() true
        // gives false.
        bool readOnly = input->IsReadOnly() && !m_inPlace->ModifiesData();
        if (SUCCEEDED(pin->NotifyAllocator(upstream, readOnly))) {
            // *out is a new reference, so the upstream allocator is AddRef'd; if the downstream
            // pin refuses it, the base picks an allocator.
            upstream->AddRef();
            *out = upstream;
            return S_OK;
        }
    }
    return V_CTransformOutputPin::DecideAllocator(pin, out);
}

HRESULT V_CTransInPlaceOutputPin::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request)
{
    // Each field becomes the larger of request and upstream allocator, so a copied sample fits.
    // For example, 1×4096 asked and 3×8192 upstream gives 3×8192.
    ALLOCATOR_PROPERTIES wanted = *request;
    V_CTransformInputPin *input = m_inPlace->InputPinOf();
    ALLOCATOR_PROPERTIES upstream;
    if (input && input->Allocator() && SUCCEEDED(input->Allocator()->GetProperties(&upstream))) {
        if (upstream.cBuffers > wanted.cBuffers)
            wanted.cBuffers = upstream.cBuffers;
        if (upstream.cbBuffer > wanted.cbBuffer)
            wanted.cbBuffer = upstream.cbBuffer;
    }
    // Zero or negative counts, sizes and alignments are raised to 1.
    if (wanted.cBuffers < 1)
        wanted.cBuffers = 1;
    if (wanted.cbBuffer < 1)
        wanted.cbBuffer = 1;
    if (wanted.cbAlign < 1)
        wanted.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr))
        return hr;
    // Fewer or smaller buffers than asked fail the connection; alignment is not compared.
    return actual.cBuffers < wanted.cBuffers || actual.cbBuffer < wanted.cbBuffer ? E_FAIL : S_OK;
}

// ---- Transform-in-place filter -----------------------------------------------------------

V_CTransInPlaceFilter::V_CTransInPlaceFilter(const WCHAR *name, IUnknown *outer, REFCLSID clsid,
                                             HRESULT *, bool modifiesData)
    : V_CTransformFilter(name, outer, clsid), m_modifiesData(modifiesData)
{
}

V_CTransformInputPin *V_CTransInPlaceFilter::MakeInputPin(HRESULT *result)
{
    return new V_CTransInPlaceInputPin(L"In-place input pin", this, result, L"Input");
}

V_CTransformOutputPin *V_CTransInPlaceFilter::MakeOutputPin(HRESULT *result)
{
    return new V_CTransInPlaceOutputPin(L"In-place output pin", this, result, L"Output");
}

bool V_CTransInPlaceFilter::UsingDifferentAllocators() const
{
    // Different allocators on the two pins mean the input's buffers cannot go downstream as they
    // are.
    return m_input && m_output && m_input->Allocator() != m_output->Allocator();
}

IMediaSample *V_CTransInPlaceFilter::Copy(IMediaSample *source)
{
    IMediaSample *dest = nullptr;
    // A failed GetDeliveryBuffer or a null buffer gives null.
    if (FAILED(m_output->GetDeliveryBuffer(&dest, nullptr, nullptr, 0)) || !dest)
        return nullptr;
    LONG length = source->GetActualDataLength();
    BYTE *from = nullptr, *to = nullptr;
    // Data longer than the new buffer, or any failure getting pointers or properties, releases the
    // buffer and gives null.
    if (length > dest->GetSize() || FAILED(source->GetPointer(&from)) || FAILED(dest->GetPointer(&to)) ||
        FAILED(CopySampleProps(m_input->SampleProps(), source, dest))) {
        dest->Release();
        return nullptr;
    }
    memcpy(to, from, (size_t)length);
    dest->SetActualDataLength(length);
    // The caller owns the one reference to the copy.
    return dest;
}

HRESULT V_CTransInPlaceFilter::Receive(IMediaSample *sample)
{
    // Non-media stream samples pass unchanged, as in the base Receive.
    if (m_input->SampleProps().dwStreamId != AM_STREAM_MEDIA)
        return m_output->IsConnected() ? m_output->Deliver(sample) : S_OK;
    IMediaSample *copy = nullptr;
    // When the pins use different allocators the transform works on a copy from the output
    // allocator, and a failed copy refuses the sample.
    if (UsingDifferentAllocators()) {
        copy = Copy(sample);
        if (!copy)
            return E_UNEXPECTED;
        sample = copy;
    }
    // Transform edits the sample in place. Unlike the base Receive, any result other than S_OK is
    // returned as it stands and nothing is delivered.
    HRESULT hr = Transform(sample);
    if (hr == S_OK)
        hr = m_output->Deliver(sample);
    // Only the copy is released; the received sample belongs to the caller.
    if (copy)
        copy->Release();
    return hr;
}

} // namespace Vornel
