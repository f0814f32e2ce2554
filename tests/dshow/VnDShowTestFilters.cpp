/*
 * Implements two small DirectShow test filters on the engine's kit, plus helpers for media types,
 * byte patterns and fixture files. PcmSource owns one output pin whose Active starts a thread
 * running Push. Push copies m_data in m_chunk-sized pieces into delivery buffers, stamps each with
 * its byte offset as start time, records the buffer addresses, and ends the stream once everything
 * is sent; Inactive raises m_stop and joins that thread. StreamSink owns one input pin that writes
 * received samples into m_bytes, and the pin also answers IStream Write and Seek on that same
 * vector. m_dataLock guards the sink's bytes, seek position and sample counts across these paths.
 */
#include "VnDShowTestFilters.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace VornelTest {

// ---- PCM source ------------------------------------------------------------------------

PcmSourcePin::PcmSourcePin(PcmSource *source, HRESULT *result)
    : V_CBaseOutputPin(L"PCM source pin", source, source->FilterLock(), result, L"Out"), m_source(source),
      m_thread(nullptr), m_stop(0)
{
}

HRESULT PcmSourcePin::CheckMediaType(const V_CMediaType *type)
{
    // Only the source's own type is accepted, compared in full.
    return m_source->m_type.Equals(*type) ? S_OK : S_FALSE;
}

HRESULT PcmSourcePin::GetMediaType(int position, V_CMediaType *type)
{
    // The pin offers exactly one type, at position 0.
    if (position != 0)
        return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_source->m_type);
}

HRESULT PcmSourcePin::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request)
{
    ALLOCATOR_PROPERTIES wanted = *request, actual;
    // Defaults are four buffers, at least one chunk each, and alignment 1. If the allocator grants
    // buffers smaller than a chunk, the call fails, because Push copies up to a whole chunk into
    // each buffer.
    if (wanted.cBuffers < 1)
        wanted.cBuffers = 4;
    if (wanted.cbBuffer < m_source->m_chunk)
        wanted.cbBuffer = m_source->m_chunk;
    if (wanted.cbAlign < 1)
        wanted.cbAlign = 1;
    HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer < m_source->m_chunk ? E_FAIL : S_OK;
}

HRESULT PcmSourcePin::Active()
{
    HRESULT hr = V_CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    // m_stop is cleared before the thread starts, so a flag left by an earlier Inactive does not
    // end the new run at once.
    m_stop = 0;
    m_thread = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
    return m_thread ? S_OK : E_FAIL;
}

// The decommit wakes a thread waiting for a buffer.
HRESULT PcmSourcePin::Inactive()
{
    // The flag is raised first so that the loop test sees it once the thread wakes. The wait then
    // ensures Push has returned before the handle is closed and the pin goes inactive.
    InterlockedExchange(&m_stop, 1);
    HRESULT hr = V_CBaseOutputPin::Inactive();
    if (m_thread) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    return hr;
}

DWORD WINAPI PcmSourcePin::ThreadMain(void *self)
{
    static_cast<PcmSourcePin *>(self)->Push();
    return 0;
}

void PcmSourcePin::Push()
{
    const std::vector<BYTE> &data = m_source->m_data;
    size_t position = 0;
    HRESULT hr = S_OK;
    while (position < data.size() && !m_stop) {
        IMediaSample *sample = nullptr;
        hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr))
            break;
        // The last sample may be shorter than a chunk. For example, 10 bytes with chunk 4 go out
        // as 4, 4 and 2, with times [0,4), [4,8) and [8,10).
        LONG length = (LONG)std::min<size_t>(data.size() - position, (size_t)m_source->m_chunk);
        BYTE *buffer = nullptr;
        sample->GetPointer(&buffer);
        memcpy(buffer, data.data() + position, (size_t)length);
        sample->SetActualDataLength(length);
        REFERENCE_TIME start = (REFERENCE_TIME)position, stop = start + length;
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        // The address is recorded before delivery, so the list includes a buffer even when Deliver
        // refuses it.
        m_source->m_pointers.push_back(buffer);
        hr = Deliver(sample);
        sample->Release();
        // Any result other than S_OK, including S_FALSE, stops the push.
        if (hr != S_OK)
            break;
        position += (size_t)length;
    }
    m_source->m_lastDeliver = hr;
    // End of stream is sent only when every byte went out and no stop was requested.
    if (position >= data.size() && !m_stop)
        DeliverEndOfStream();
}

PcmSource::PcmSource(const V_CMediaType &type, const std::vector<BYTE> &data, LONG chunk)
    : V_CBaseFilter(L"PCM source", nullptr, &m_lock, GUID_NULL), m_type(type), m_data(data), m_chunk(chunk),
      m_lastDeliver(S_OK)
{
    HRESULT hr = S_OK;
    m_pin = new PcmSourcePin(this, &hr);
}

PcmSource::~PcmSource()
{
    delete m_pin;
}

// ---- Stream sink ---------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE StreamSinkPin::StreamPort::QueryInterface(REFIID iid, void **out)
{
    // Answered by the pin, so the IStream face shares the pin's identity, and through AddRef and
    // Release its reference count.
    return m_pin->QueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE StreamSinkPin::StreamPort::Write(const void *data, ULONG size, ULONG *written)
{
    StreamSink *sink = m_pin->m_sink;
    V_CAutoLock lock(&sink->m_dataLock);
    // Writes at the current seek position, growing m_bytes as needed, then moves the position past
    // the data.
    sink->Put(sink->m_seek, (const BYTE *)data, size);
    sink->m_seek += size;
    if (written)
        *written = size;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamSinkPin::StreamPort::Seek(LARGE_INTEGER move, DWORD origin,
                                                          ULARGE_INTEGER *position)
{
    StreamSink *sink = m_pin->m_sink;
    V_CAutoLock lock(&sink->m_dataLock);
    // SET is absolute and CUR is relative; any other origin counts from the current end of
    // m_bytes.
    if (origin == STREAM_SEEK_SET)
        sink->m_seek = (ULONGLONG)move.QuadPart;
    else if (origin == STREAM_SEEK_CUR)
        sink->m_seek += (ULONGLONG)move.QuadPart;
    else
        sink->m_seek = sink->m_bytes.size() + (ULONGLONG)move.QuadPart;
    if (position)
        position->QuadPart = sink->m_seek;
    return S_OK;
}

StreamSinkPin::StreamSinkPin(StreamSink *sink, HRESULT *result)
    : V_CBaseInputPin(L"Stream sink pin", sink, sink->FilterLock(), result, L"In"), m_sink(sink),
      m_port(this), m_own(nullptr)
{
}

HRESULT STDMETHODCALLTYPE StreamSinkPin::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    // IStream is handed out through this pin's query, and all other interfaces go to the base pin.
    if (out && iid == IID_IStream)
        return V_GetInterface(&m_port, out);
    return V_CBaseInputPin::NonDelegatingQueryInterface(iid, out);
}

HRESULT StreamSinkPin::CheckMediaType(const V_CMediaType *type)
{
    // Any subtype and format of the configured major type is accepted.
    return type->majortype == m_sink->m_major ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE StreamSinkPin::GetAllocator(IMemAllocator **out)
{
    HRESULT hr = V_CBaseInputPin::GetAllocator(out);
    // Remembers the first allocator this pin hands out, without adding a reference.
    if (SUCCEEDED(hr) && !m_own)
        m_own = *out;
    return hr;
}

HRESULT STDMETHODCALLTYPE StreamSinkPin::NotifyAllocator(IMemAllocator *allocator, WINBOOL readOnly)
{
    // When m_refuseForeignAllocator is set, any allocator other than that remembered one is
    // rejected with E_FAIL.
    if (m_sink->m_refuseForeignAllocator && allocator != m_own)
        return E_FAIL;
    return V_CBaseInputPin::NotifyAllocator(allocator, readOnly);
}

HRESULT STDMETHODCALLTYPE StreamSinkPin::Receive(IMediaSample *sample)
{
    // The base Receive runs first, and any result other than S_OK is passed back without storing
    // the sample.
    HRESULT hr = V_CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    BYTE *data = nullptr;
    sample->GetPointer(&data);
    LONG length = sample->GetActualDataLength();
    V_CAutoLock lock(&m_sink->m_dataLock);
    // In file mode, the sample's start time is used as the byte offset, which matches the
    // byte-offset times PcmSource stamps. Otherwise the data is appended at the current end.
    ULONGLONG offset = m_sink->m_fileMode ? (ULONGLONG)SampleProps().tStart : m_sink->m_bytes.size();
    m_sink->Put(offset, data, (ULONG)length);
    m_sink->m_pointers.push_back(data);
    m_sink->m_samples++;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamSinkPin::EndOfStream()
{
    {
        // The count is raised under the lock before the event is set, so a waiter woken by the
        // event already sees it.
        V_CAutoLock lock(&m_sink->m_dataLock);
        m_sink->m_endOfStreams++;
    }
    SetEvent(m_sink->m_endOfStreamEvent);
    // EC_COMPLETE is posted once for each end of stream received.
    return m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT STDMETHODCALLTYPE StreamSinkPin::BeginFlush()
{
    // Flush counts are raised before the base call and outside the data lock.
    m_sink->m_beginFlushes++;
    return V_CBaseInputPin::BeginFlush();
}

HRESULT STDMETHODCALLTYPE StreamSinkPin::EndFlush()
{
    m_sink->m_endFlushes++;
    return V_CBaseInputPin::EndFlush();
}

StreamSink::StreamSink(REFGUID acceptedMajor, bool fileMode)
    : V_CBaseFilter(L"Stream sink", nullptr, &m_lock, GUID_NULL), m_major(acceptedMajor), m_fileMode(fileMode)
{
    HRESULT hr = S_OK;
    m_pin = new StreamSinkPin(this, &hr);
    // The event starts unsignaled.
    m_endOfStreamEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

StreamSink::~StreamSink()
{
    delete m_pin;
    CloseHandle(m_endOfStreamEvent);
}

HRESULT STDMETHODCALLTYPE StreamSink::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    // Exposing IAMFilterMiscFlags lets GetMiscFlags report the filter as a renderer.
    if (out && iid == IID_IAMFilterMiscFlags)
        return V_GetInterface(static_cast<IAMFilterMiscFlags *>(this), out);
    return V_CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

void StreamSink::Put(ULONGLONG offset, const BYTE *data, ULONG size)
{
    // m_bytes only grows, up to offset + size. Gaps skipped over are zero-filled by resize, and
    // later writes overwrite in place.
    if (m_bytes.size() < offset + size)
        m_bytes.resize((size_t)(offset + size));
    memcpy(m_bytes.data() + offset, data, size);
}

// ---- Helpers -----------------------------------------------------------------------------------

V_CMediaType PcmMediaType(int channels, int rate, int bits)
{
    V_CMediaType type;
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.formattype = FORMAT_WaveFormatEx;
    WAVEFORMATEX format;
    memset(&format, 0, sizeof(format));
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = (WORD)channels;
    format.nSamplesPerSec = (DWORD)rate;
    format.wBitsPerSample = (WORD)bits;
    // Block align is one frame: 2 channels of 16 bits give 4 bytes, which at 44100 Hz is 176400
    // bytes per second. The sample size is one block.
    format.nBlockAlign = (WORD)(channels * bits / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * (DWORD)rate;
    type.SetFormat(&format, sizeof(format));
    type.lSampleSize = format.nBlockAlign;
    return type;
}

std::vector<BYTE> PatternBytes(size_t count, unsigned seed)
{
    std::vector<BYTE> bytes(count);
    // The seed is mixed into the starting state, and each step advances a linear congruential
    // generator and takes bits 16 to 23. The same count and seed always give the same bytes.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; i++) {
        x = x * 1103515245u + 12345u;
        bytes[i] = (BYTE)(x >> 16);
    }
    return bytes;
}

// Next to the test program, whatever the current folder.
std::string FixturePath(const char *name)
{
    char path[MAX_PATH];
    // Takes the executable's path and cuts it after the last slash or backslash. With no
    // separator, find_last_of gives npos, npos + 1 wraps to 0, and the folder is empty.
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    folder.resize(folder.find_last_of("\\/") + 1);
    return folder + "dshow_fixtures\\" + name;
}

std::vector<BYTE> ReadWholeFile(const std::string &path)
{
    std::vector<BYTE> bytes;
    FILE *file = fopen(path.c_str(), "rb");
    // A file that cannot be opened yields an empty vector, just as an empty file does.
    if (!file)
        return bytes;
    BYTE buffer[65536];
    size_t got;
    // Reads in 64 KiB blocks until fread returns 0.
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    fclose(file);
    return bytes;
}

bool SilentSoundConfig()
{
    const char *config = getenv("VORNEL_SOUND_CONFIG");
    // True only when the variable is set to exactly "silent".
    return config && strcmp(config, "silent") == 0;
}

} // namespace VornelTest
