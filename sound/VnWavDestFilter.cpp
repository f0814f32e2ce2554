// The WAV writer filter: audio bytes pass through stamped with their byte
// position in the file, and the RIFF header goes to the start of the file
// through the downstream pin's IStream when streaming stops.
#include "sound/VnWavDestFilter.h"

#include "core/VnCore.h"

#include <mmreg.h>
#include <string.h>

namespace Vornel {

const CLSID CLSID_VnWavDest = {0x3C78B8E2, 0x6C4D, 0x11D1, {0xAD, 0xE2, 0x00, 0x00, 0xF8, 0x75, 0x4B, 0x99}};

// ---- Output pin ------------------------------------------------------------------------------

V_CWavDestOutputPin::V_CWavDestOutputPin(V_CWavDestFilter *filter, HRESULT *result)
    : V_CTransformOutputPin(L"WavDest output pin", filter, result, L"Out")
{
}

HRESULT STDMETHODCALLTYPE V_CWavDestOutputPin::EnumMediaTypes(IEnumMediaTypes **out)
{
    return V_CBasePin::EnumMediaTypes(out);
}

// Accepts only a byte stream of subtype WAVE, whatever its format type. Any other type gets
// S_FALSE, and a null type gets E_POINTER.
HRESULT V_CWavDestOutputPin::CheckMediaType(const V_CMediaType *type)
{
    if (!type)
        return E_POINTER;
    return type->majortype == MEDIATYPE_Stream && type->subtype == MEDIASUBTYPE_WAVE ? S_OK : S_FALSE;
}

// ---- Filter ------------------------------------------------------------------------------------

V_CWavDestFilter::V_CWavDestFilter(IUnknown *outer, HRESULT *result)
    : V_CTransformFilter(nullptr, outer, CLSID_VnWavDest), m_bytesWritten(0), m_headerSize(0)
{
    // Callers may pass a null result; failures are then written to this local and dropped.
    HRESULT scratch = S_OK;
    if (!result)
        result = &scratch;
    // If the caller's result has already failed, construction stops here and no pin is created.
    if (FAILED(*result))
        return;
    m_output = new V_CWavDestOutputPin(this, result);
    // Any pin failure is reported as E_OUTOFMEMORY, replacing the code the pin constructor set.
    // The half-built pin is deleted so the pointer never dangles.
    if (!m_output || FAILED(*result)) {
        delete m_output;
        m_output = nullptr;
        *result = E_OUTOFMEMORY;
        return;
    }
    m_input = new V_CTransformInputPin(L"WavDest input pin", this, result, L"In");
    if (!m_input || FAILED(*result)) {
        delete m_input;
        m_input = nullptr;
        *result = E_OUTOFMEMORY;
    }
}

V_CWavDestFilter::~V_CWavDestFilter() {}

HRESULT V_CWavDestFilter::CheckInputType(const V_CMediaType *type)
{
    if (!type)
        return E_POINTER;
    // Only the format block is checked, so any WAVEFORMATEX stream is taken whatever its major
    // type and subtype. The header later copies that block as it stands.
    return type->formattype == FORMAT_WaveFormatEx ? S_OK : S_FALSE;
}

HRESULT V_CWavDestFilter::CheckTransform(const V_CMediaType *input, const V_CMediaType *)
{
    HRESULT hr = CheckInputType(input);
    return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT V_CWavDestFilter::GetMediaType(int position, V_CMediaType *type)
{
    if (!type)
        return E_POINTER;
    // There is one type, at position 0; every later position ends the enumeration.
    if (position != 0)
        return VFW_S_NO_MORE_ITEMS;
    type->Reset();
    type->majortype = MEDIATYPE_Stream;
    type->subtype = MEDIASUBTYPE_WAVE;
    return S_OK;
}

HRESULT V_CWavDestFilter::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request)
{
    // Sizing needs the input pin's allocator, so it fails until the input is connected.
    if (!m_input || !m_input->IsConnected())
        return E_UNEXPECTED;
    if (!allocator || !request)
        return E_POINTER;
    ALLOCATOR_PROPERTIES upstream;
    memset(&upstream, 0, sizeof(upstream));
    if (!m_input->Allocator() || FAILED(m_input->Allocator()->GetProperties(&upstream)))
        return E_UNEXPECTED;
    // Asks for one byte-aligned output buffer as large as an upstream buffer. A sample that fits
    // upstream then passes CopySample's size check.
    request->cBuffers = 1;
    request->cbAlign = 1;
    request->cbBuffer = upstream.cbBuffer;
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    // The allocator may grant less than was asked; fewer or smaller buffers are refused.
    return actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

HRESULT V_CWavDestFilter::StartStreaming()
{
    // 28 bytes of tags and sizes surround the format block: RIFF, its size, WAVE, fmt, its size,
    // data and its size, at 4 bytes each. A 16-byte format block therefore gives a 44-byte header.
    m_headerSize = m_input->CurrentMediaType().cbFormat + 28;
    m_bytesWritten = 0;
    return S_OK;
}

HRESULT V_CWavDestFilter::Receive(IMediaSample *sample)
{
    // Transform advances the count inside the base Receive. Restoring it when Receive fails keeps
    // that sample out of the data size that StopStreaming writes.
    DWORD before = m_bytesWritten;
    HRESULT hr = V_CTransformFilter::Receive(sample);
    if (FAILED(hr))
        m_bytesWritten = before;
    return hr;
}

// A source longer than the destination's buffer is refused rather than
// written past its end.
HRESULT V_CWavDestFilter::CopySample(IMediaSample *source, IMediaSample *destination)
{
    if (!source || !destination)
        return E_POINTER;
    BYTE *from = nullptr, *to = nullptr;
    // A negative length is refused as well, before any pointer is fetched.
    LONG length = source->GetActualDataLength();
    if (length < 0 || length > destination->GetSize())
        return VFW_E_BUFFER_OVERFLOW;
    HRESULT hr = source->GetPointer(&from);
    if (SUCCEEDED(hr))
        hr = destination->GetPointer(&to);
    if (FAILED(hr))
        return hr;
    memcpy(to, from, (size_t)length);
    REFERENCE_TIME start, stop;
    hr = source->GetTime(&start, &stop);
    // Times are copied as the source has them: start and stop, start alone for VFW_S_NO_STOP_TIME,
    // or nothing, which leaves the destination's times unchanged.
    if (hr == S_OK)
        destination->SetTime(&start, &stop);
    else if (hr == VFW_S_NO_STOP_TIME)
        destination->SetTime(&start, nullptr);
    LONGLONG mediaStart, mediaStop;
    if (source->GetMediaTime(&mediaStart, &mediaStop) == S_OK)
        destination->SetMediaTime(&mediaStart, &mediaStop);
    // The media type travels with the sample, and the copy that GetMediaType hands out is freed at
    // once.
    AM_MEDIA_TYPE *type = nullptr;
    source->GetMediaType(&type);
    destination->SetMediaType(type);
    V_DeleteMediaType(type);
    return destination->SetActualDataLength(length);
}

HRESULT V_CWavDestFilter::Transform(IMediaSample *input, IMediaSample *output)
{
    HRESULT hr = CopySample(input, output);
    if (FAILED(hr))
        return hr;
    LONG length = output->GetActualDataLength();
    // Positions count from the file's start, header included. With a 44-byte header, 1000 bytes
    // already passed and a 4096-byte sample, the sample spans 1044 to 5140.
    uint64_t position = (uint64_t)m_bytesWritten + m_headerSize;
    // RIFF sizes are 32-bit DWORDs, so a sample that would end past 4 GiB fails and the count does
    // not move.
    if (position + (uint64_t)length > 0xFFFFFFFFull)
        return E_FAIL;
    // The reference times carry byte offsets, overwriting the times CopySample copied.
    REFERENCE_TIME start = (REFERENCE_TIME)position, stop = (REFERENCE_TIME)(position + length);
    output->SetTime(&start, &stop);
    m_bytesWritten += (DWORD)length;
    return S_OK;
}

static BYTE *PutTag(BYTE *p, const char *tag)
{
    memcpy(p, tag, 4);
    return p + 4;
}

static BYTE *PutDword(BYTE *p, DWORD value)
{
    // Writes little-endian, lowest byte first: 0x00001234 becomes 34 12 00 00.
    for (int i = 0; i < 4; i++)
        p[i] = (BYTE)(value >> (8 * i));
    return p + 4;
}

HRESULT V_CWavDestFilter::StopStreaming()
{
    // The header can be written only while the output is connected, through the peer's IStream.
    IPin *peer = m_output ? m_output->GetConnected() : nullptr;
    if (!peer)
        return E_FAIL;
    IStream *stream = nullptr;
    HRESULT hr = peer->QueryInterface(IID_IStream, (void **)&stream);
    if (FAILED(hr))
        return hr;
    const V_CMediaType &format = m_input->CurrentMediaType();
    // A format changed in mid-stream no longer fits the header counted at the start.
    if ((uint64_t)format.cbFormat + 28 != m_headerSize) {
        stream->Release();
        return E_UNEXPECTED;
    }
    // The header is built in one block of m_headerSize bytes, the same gap that the sample stamps
    // left before the audio.
    BYTE *header = (BYTE *)TrackedAlloc((int)m_headerSize, "VnWavDestFilter", __LINE__);
    if (!header) {
        stream->Release();
        return E_OUTOFMEMORY;
    }
    BYTE *p = PutTag(header, "RIFF");
    // The RIFF size leaves out the first 8 bytes: 1000 audio bytes with a 44-byte header give
    // 1036.
    p = PutDword(p, m_bytesWritten + m_headerSize - 8);
    p = PutTag(p, "WAVE");
    p = PutTag(p, "fmt ");
    p = PutDword(p, format.cbFormat);
    if (format.cbFormat)
        memcpy(p, format.pbFormat, format.cbFormat);
    p += format.cbFormat;
    p = PutTag(p, "data");
    PutDword(p, m_bytesWritten);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // Seeks back to offset 0 so the header overwrites the gap before the first sample.
    hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr))
        hr = stream->Write(header, m_headerSize, nullptr);
    TrackedFree(header);
    stream->Release();
    return hr;
}

V_CWavDestFilter *NewWavDestFilter(IUnknown *outer, HRESULT *result)
{
    return V_NewObject<V_CWavDestFilter>(result, outer);
}

static V_CUnknown *CreateWavDest(IUnknown *outer, HRESULT *result)
{
    return NewWavDestFilter(outer, result);
}

static const V_FactoryTemplate kSoundTemplates[] = {
    {L"WAV Dest", &CLSID_VnWavDest, CreateWavDest},
};

const V_FactoryTemplate *SoundFilterTemplates(int *count)
{
    // A null count is allowed; the table is returned either way.
    if (count)
        *count = (int)(sizeof(kSoundTemplates) / sizeof(kSoundTemplates[0]));
    return kSoundTemplates;
}

} // namespace Vornel
