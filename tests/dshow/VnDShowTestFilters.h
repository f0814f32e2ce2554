// Small filters on the engine's DirectShow kit for the tests: a PCM push
// source and a sink whose input pin also offers IStream (as a file writer's).
#pragma once

#include "dshow/VnDShowKit.h"

#include <mmreg.h>
#include <string>
#include <vector>

namespace VornelTest {

using namespace Vornel;

class PcmSource;

class PcmSourcePin : public V_CBaseOutputPin {
public:
    PcmSourcePin(PcmSource *source, HRESULT *result);
    HRESULT CheckMediaType(const V_CMediaType *type) override;
    HRESULT GetMediaType(int position, V_CMediaType *type) override;
    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

private:
    static DWORD WINAPI ThreadMain(void *self);
    void Push();

    PcmSource *m_source;
    HANDLE m_thread;
    volatile LONG m_stop;
};

// Delivers its bytes in chunks from a thread of its own once active, then
// ends the stream. Sample times are byte offsets.
class PcmSource : public V_CBaseFilter {
public:
    PcmSource(const V_CMediaType &type, const std::vector<BYTE> &data, LONG chunk);
    ~PcmSource() override;
    int GetPinCount() override { return 1; }
    V_CBasePin *GetPin(int index) override { return index == 0 ? m_pin : nullptr; }
    IPin *Pin() { return m_pin; }

    V_CMediaType m_type;
    std::vector<BYTE> m_data;
    LONG m_chunk;
    std::vector<BYTE *> m_pointers; // the buffers delivered, in order
    HRESULT m_lastDeliver;

private:
    V_CCritSec m_lock;
    PcmSourcePin *m_pin;
};

class StreamSink;

class StreamSinkPin : public V_CBaseInputPin {
public:
    StreamSinkPin(StreamSink *sink, HRESULT *result);
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override;
    HRESULT CheckMediaType(const V_CMediaType *type) override;
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator **out) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator *allocator, WINBOOL readOnly) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample *sample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;

private:
    class StreamPort : public IStream {
    public:
        explicit StreamPort(StreamSinkPin *pin) : m_pin(pin) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override;
        ULONG STDMETHODCALLTYPE AddRef() override { return m_pin->AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return m_pin->Release(); }
        HRESULT STDMETHODCALLTYPE Read(void *, ULONG, ULONG *) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Write(const void *data, ULONG size, ULONG *written) override;
        HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *position) override;
        HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override
        {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
        {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE Stat(STATSTG *, DWORD) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Clone(IStream **) override { return E_NOTIMPL; }

    private:
        StreamSinkPin *m_pin;
    };

    StreamSink *m_sink;
    StreamPort m_port;
    IMemAllocator *m_own; // the allocator this pin made, not counted
};

// Writes samples at their start time as a byte offset ("file" mode) or one
// after another, keeps counts, and completes the graph at end of stream.
class StreamSink : public V_CBaseFilter, public IAMFilterMiscFlags {
public:
    StreamSink(REFGUID acceptedMajor, bool fileMode);
    ~StreamSink() override;
    V_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void **out) override;
    ULONG STDMETHODCALLTYPE GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
    int GetPinCount() override { return 1; }
    V_CBasePin *GetPin(int index) override { return index == 0 ? m_pin : nullptr; }
    IPin *Pin() { return m_pin; }

    void Put(ULONGLONG offset, const BYTE *data, ULONG size);

    GUID m_major;
    bool m_fileMode;
    bool m_refuseForeignAllocator = false;
    V_CCritSec m_dataLock;
    std::vector<BYTE> m_bytes;
    ULONGLONG m_seek = 0;
    std::vector<BYTE *> m_pointers;
    int m_samples = 0, m_endOfStreams = 0, m_beginFlushes = 0, m_endFlushes = 0;
    HANDLE m_endOfStreamEvent; // set at each end of stream (auto-reset)

private:
    V_CCritSec m_lock;
    StreamSinkPin *m_pin;
};

// A PCM media type of the format.
V_CMediaType PcmMediaType(int channels, int rate, int bits);
// A pattern of bytes that differs from position to position.
std::vector<BYTE> PatternBytes(size_t count, unsigned seed);

// Path of a generated test file below the tests' working folder.
std::string FixturePath(const char *name);
// Whole file as bytes ("" when missing).
std::vector<BYTE> ReadWholeFile(const std::string &path);
// The tests run a second time without a sound device.
bool SilentSoundConfig();

} // namespace VornelTest
