// The kit's asynchronous reader: a source filter whose output pin the
// downstream parser pulls from through IAsyncReader.
#include "dshow/VnDShowKit.h"

namespace Vornel {

// ---- The pin's IAsyncReader part ---------------------------------------------------------

HRESULT STDMETHODCALLTYPE V_CAsyncOutputPin::ReaderPort::QueryInterface(REFIID iid, void **out)
{
    // The port has no identity or count of its own: every IUnknown call goes to the pin, so a
    // reader obtained here and the pin itself answer the same interface requests and share one
    // reference count.
    return m_pin->QueryInterface(iid, out);
}

ULONG STDMETHODCALLTYPE V_CAsyncOutputPin::ReaderPort::AddRef()
{
    return m_pin->AddRef();
}

ULONG STDMETHODCALLTYPE V_CAsyncOutputPin::ReaderPort::Release()
{
    return m_pin->Release();
}

HRESULT STDMETHODCALLTYPE V_CAsyncOutputPin::ReaderPort::RequestAllocator(IMemAllocator *preferred,
                                                                          ALLOCATOR_PROPERTIES *props,
                                                                          IMemAllocator **actual)
{
    return m_pin->RequestAllocator(preferred, props, actual);
}

HRESULT STDMETHODCALLTYPE V_CAsyncOutputPin::ReaderPort::Request(IMediaSample *sample, DWORD_PTR user)
{
    return m_pin->Request(sample, user);
}

HRESULT STDMETHODCALLTYPE V_CAsyncOutputPin::ReaderPort::WaitForNext(DWORD timeout, IMediaSample **sample,
                                                                     DWORD_PTR *user)
{
    return m_pin->WaitForNext(timeout, sample, user);
}

HRESULT STDMETHODCALLTYPE V_CAsyncOutputPin::ReaderPort::SyncReadAligned(IMediaSample *sample)
{
    return m_pin->SyncReadAligned(sample);
}

HRESULT STDMETHODCALLTYPE V_CAsyncOutputPin::ReaderPort::SyncRead(LONGLONG position, LONG length,
                                                                  BYTE *buffer)
{
    return m_pin->SyncRead(position, length, buffer);
}

HRESULT STDMETHODCALLTYPE V_CAsyncOutputPin::ReaderPort::Length(LONGLONG *total, LONGLONG *available)
{
    return m_pin->Length(total, available);
}

// IAsyncReader flushing goes to ReaderBeginFlush, which is separate from IPin::BeginFlush; the
// base pin answers E_UNEXPECTED to the IPin flush calls.
HRESULT STDMETHODCALLTYPE V_CAsyncOutputPin::ReaderPort::BeginFlush()
{
    return m_pin->ReaderBeginFlush();
}

HRESULT STDMETHODCALLTYPE V_CAsyncOutputPin::ReaderPort::EndFlush()
{
    return m_pin->ReaderEndFlush();
}

// ---- Output pin ----------------------------------------------------------------------------

V_CAsyncOutputPin::V_CAsyncOutputPin(HRESULT *result, V_CAsyncReader *reader, V_CCritSec *lock)
    : V_CBasePin(L"Async output pin", reader, lock, result, L"Output", PINDIR_OUTPUT), m_reader(reader),
      m_port(this), m_doneHead(0), m_doneCount(0), m_flushing(false)
{
    // Manual-reset event, created unsignalled. It stays set while completed requests wait in
    // m_done or while a flush is under way, and every WaitForNext caller waits on it.
    m_readyEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A failed event is reported as E_OUTOFMEMORY only if no earlier step already wrote a failure,
    // so the first error recorded is the one the creator sees.
    if (!m_readyEvent && result && SUCCEEDED(*result))
        *result = E_OUTOFMEMORY;
}

V_CAsyncOutputPin::~V_CAsyncOutputPin()
{
    if (m_readyEvent)
        CloseHandle(m_readyEvent);
}

HRESULT STDMETHODCALLTYPE V_CAsyncOutputPin::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    // Only IAsyncReader is served by the embedded port; every other request falls back to the base
    // pin's IPin and IUnknown.
    if (iid == IID_IAsyncReader)
        return V_GetInterface(&m_port, out);
    return V_CBasePin::NonDelegatingQueryInterface(iid, out);
}

// A proposed type is rejected with S_FALSE rather than an error code. The major types must match.
// A GUID_NULL subtype on the reader's own type accepts any subtype: with an own type of that major
// type and a null subtype, a proposed type of the same major type with any subtype gives S_OK.
HRESULT V_CAsyncOutputPin::CheckMediaType(const V_CMediaType *type)
{
    const V_CMediaType &own = m_reader->OutputType();
    if (type->majortype != own.majortype)
        return S_FALSE;
    if (own.subtype != GUID_NULL && type->subtype != own.subtype)
        return S_FALSE;
    return S_OK;
}

// Exactly one type is offered: the reader's output type at position 0. Every later position
// reports VFW_S_NO_MORE_ITEMS.
HRESULT V_CAsyncOutputPin::GetMediaType(int position, V_CMediaType *type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_reader->OutputType());
}

HRESULT V_CAsyncOutputPin::RequestAllocator(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *props,
                                            IMemAllocator **actual)
{
    if (!props || !actual)
        return E_POINTER;
    *actual = nullptr;
    LONG align = (LONG)m_reader->Stream()->Alignment();
    ALLOCATOR_PROPERTIES wanted = *props;
    // The requested alignment is kept only if it is positive and a multiple of the stream's
    // alignment. With a stream alignment of 512, a request of 1024 stays, while a request of 0 or
    // 100 becomes 512.
    if (wanted.cbAlign < 1 || wanted.cbAlign % align)
        wanted.cbAlign = align;
    ALLOCATOR_PROPERTIES got;
    // The caller's allocator is used only if it accepts the properties and the alignment it
    // actually grants is still a multiple of the stream's. Otherwise a new allocator of the kit's
    // own is set up with the same properties.
    if (preferred && SUCCEEDED(preferred->SetProperties(&wanted, &got)) && got.cbAlign % align == 0) {
        // The preferred allocator is handed out with a new reference, because the caller keeps the
        // one it passed in.
        preferred->AddRef();
        *actual = preferred;
        return S_OK;
    }
    HRESULT hr;
    V_CMemAllocator *own = V_CMemAllocator::Create(&hr);
    if (!own)
        return hr;
    hr = own->SetProperties(&wanted, &got);
    if (FAILED(hr)) {
        // The allocator created here is released when it refuses the properties, so nothing leaks
        // on that path.
        own->Release();
        return hr;
    }
    *actual = own;
    return S_OK;
}

// Sample times hold byte offsets multiplied by 10,000,000. Take start 4096×10^7, stop 8192×10^7
// and a 6000-byte stream: position is 4096, end is 8192 and wanted is 4096. length is clamped to
// 1904, so at most 1904 bytes are read. The stop time is rewritten to 6000×10^7, and S_FALSE
// reports the short read.
HRESULT V_CAsyncOutputPin::ReadSample(IMediaSample *sample)
{
    REFERENCE_TIME start, stop;
    HRESULT hr = sample->GetTime(&start, &stop);
    if (FAILED(hr))
        return hr;
    LONGLONG position = start / 10000000, end = stop / 10000000;
    if (position < 0 || end < position)
        return E_INVALIDARG;
    // A byte range longer than the sample's buffer is refused before anything is read.
    if (end - position > sample->GetSize())
        return VFW_E_BUFFER_OVERFLOW;
    LONGLONG total = m_reader->Stream()->Size();
    LONG wanted = (LONG)(end - position);
    // The read is clamped to the end of the stream. A start at or past the end reads nothing and
    // yields an empty sample.
    LONG length = position >= total ? 0 : (LONG)(end > total ? total - position : wanted);
    BYTE *buffer = nullptr;
    hr = sample->GetPointer(&buffer);
    if (FAILED(hr))
        return hr;
    DWORD read = 0;
    if (length > 0) {
        V_CAsyncStream *stream = m_reader->Stream();
        // Seeking and reading happen under one stream lock, because SyncRead on other threads
        // moves the same stream pointer.
        stream->Lock();
        hr = stream->SetPointer(position);
        // Only an exact S_OK from SetPointer leads to a read. Any other success code leaves read
        // at 0, so the sample comes back empty and the call returns S_FALSE unless zero bytes were
        // wanted.
        if (hr == S_OK)
            hr = stream->Read(buffer, (DWORD)length, FALSE, &read);
        stream->Unlock();
        if (FAILED(hr))
            return hr;
    }
    // The actual data length and the stop time are cut back to the bytes really read, so the
    // caller sees where the data ends.
    sample->SetActualDataLength((LONG)read);
    REFERENCE_TIME readStop = (position + (LONGLONG)read) * 10000000;
    sample->SetTime(&start, &readStop);
    return (LONG)read == wanted ? S_OK : S_FALSE;
}

// The read runs at once on the caller's thread, and only its outcome is queued for WaitForNext. A
// read that fails is still queued, and Request returns S_OK; the failure reaches the caller
// through WaitForNext.
HRESULT V_CAsyncOutputPin::Request(IMediaSample *sample, DWORD_PTR user)
{
    if (!sample)
        return E_POINTER;
    {
        // The flush and capacity checks take the queue lock only briefly, and the lock is dropped
        // during the read, so flushes and waiters are not held up by disk I/O.
        V_CAutoLock lock(&m_queueLock);
        if (m_flushing)
            return VFW_E_WRONG_STATE;
        if (m_doneCount == MAX_DONE)
            return E_FAIL;
    }
    HRESULT result = ReadSample(sample);
    V_CAutoLock lock(&m_queueLock);
    // The new entry goes in the slot after the last queued one, wrapping past the end of m_done,
    // so entries come back out in the order they were requested.
    Done &done = m_done[(m_doneHead + m_doneCount) % MAX_DONE];
    done.sample = sample;
    done.user = user;
    done.result = result;
    m_doneCount++;
    SetEvent(m_readyEvent);
    return S_OK;
}

// Hands back completed requests, also while flushing so that the caller gets
// its samples back; with none left a flush answers at once.
HRESULT V_CAsyncOutputPin::WaitForNext(DWORD timeout, IMediaSample **sample, DWORD_PTR *user)
{
    if (!sample || !user)
        return E_POINTER;
    *sample = nullptr;
    *user = 0;
    // The loop is needed because a set event does not promise an entry: another waiter may have
    // taken it first, so the queue is checked again under the lock after each wake.
    for (;;) {
        {
            V_CAutoLock lock(&m_queueLock);
            if (m_doneCount > 0) {
                Done &done = m_done[m_doneHead];
                m_doneHead = (m_doneHead + 1) % MAX_DONE;
                m_doneCount--;
                // While flushing, the event is left set, so every waiter keeps waking until the
                // queue is drained and the flush answer is returned.
                if (m_doneCount == 0 && !m_flushing)
                    ResetEvent(m_readyEvent);
                *sample = done.sample;
                *user = done.user;
                // The stored read result is returned together with the sample, so a failed or
                // short read appears here and not in Request.
                return done.result;
            }
            // With the queue empty during a flush, VFW_E_WRONG_STATE tells the caller to stop
            // waiting; no sample is handed back.
            if (m_flushing)
                return VFW_E_WRONG_STATE;
        }
        // The wait happens outside the queue lock, so Request and the flush calls can still reach
        // the queue and signal the event.
        if (WaitForSingleObject(m_readyEvent, timeout) == WAIT_TIMEOUT)
            return VFW_E_TIMEOUT;
    }
}

// This path runs the same byte-range read as Request but returns the result directly. It skips the
// queue and ignores the flushing flag.
HRESULT V_CAsyncOutputPin::SyncReadAligned(IMediaSample *sample)
{
    if (!sample)
        return E_POINTER;
    return ReadSample(sample);
}

// Reads raw bytes into the caller's buffer, with no sample times involved. It returns S_FALSE when
// fewer than length bytes arrived, for example at the end of the stream.
HRESULT V_CAsyncOutputPin::SyncRead(LONGLONG position, LONG length, BYTE *buffer)
{
    if (!buffer)
        return E_POINTER;
    if (length < 0 || position < 0)
        return E_INVALIDARG;
    V_CAsyncStream *stream = m_reader->Stream();
    DWORD read = 0;
    stream->Lock();
    HRESULT hr = stream->SetPointer(position);
    if (hr == S_OK)
        hr = stream->Read(buffer, (DWORD)length, TRUE, &read);
    stream->Unlock();
    if (FAILED(hr))
        return hr;
    return read == (DWORD)length ? S_OK : S_FALSE;
}

HRESULT V_CAsyncOutputPin::Length(LONGLONG *total, LONGLONG *available)
{
    if (!total || !available)
        return E_POINTER;
    *total = m_reader->Stream()->Size(available);
    // VFW_S_ESTIMATED is returned while the stream reports fewer bytes available than its total
    // size.
    return *available < *total ? VFW_S_ESTIMATED : S_OK;
}

HRESULT V_CAsyncOutputPin::ReaderBeginFlush()
{
    V_CAutoLock lock(&m_queueLock);
    m_flushing = true;
    // Setting the event wakes blocked WaitForNext calls, so they drain queued samples and then
    // return VFW_E_WRONG_STATE.
    SetEvent(m_readyEvent);
    return S_OK;
}

HRESULT V_CAsyncOutputPin::ReaderEndFlush()
{
    V_CAutoLock lock(&m_queueLock);
    m_flushing = false;
    // The event is reset only when nothing is queued, so results queued during the flush still
    // wake the next wait.
    if (m_doneCount == 0)
        ResetEvent(m_readyEvent);
    return S_OK;
}

// ---- Reader filter -------------------------------------------------------------------------

V_CAsyncReader::V_CAsyncReader(const WCHAR *name, IUnknown *outer, V_CAsyncStream *stream,
                               const AM_MEDIA_TYPE *type, HRESULT *result)
    : V_CBaseFilter(name, outer, &m_filterLock, GUID_NULL), m_stream(stream), m_pin(nullptr)
{
    // Without a type argument, the output type keeps V_CMediaType's default values.
    HRESULT hr = type ? m_type.Set(*type) : S_OK;
    if (SUCCEEDED(hr)) {
        // The pin shares the filter's lock. Its null check covers an allocation that yields null.
        m_pin = new V_CAsyncOutputPin(&hr, this, &m_filterLock);
        if (!m_pin)
            hr = E_OUTOFMEMORY;
    }
    // The constructor's outcome is written only over a success code, so an error the caller
    // already had is kept.
    if (result && SUCCEEDED(*result))
        *result = hr;
}

V_CAsyncReader::~V_CAsyncReader()
{
    // The filter owns its pin outright. The pin forwards AddRef and Release to the filter and
    // keeps no count of its own.
    delete m_pin;
}

V_CBasePin *V_CAsyncReader::GetPin(int index)
{
    // The reader has a single pin, at index 0.
    return index == 0 ? m_pin : nullptr;
}

} // namespace Vornel
