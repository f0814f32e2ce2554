// Sound-internal: the WAV writer filter, which turns any WAVEFORMATEX audio
// stream into a RIFF WAVE byte stream for a downstream file writer.
#pragma once

#include "dshow/VnDShowKit.h"

namespace Vornel {

extern const CLSID CLSID_VnWavDest; // {3C78B8E2-6C4D-11D1-ADE2-0000F8754B99}

class V_CWavDestFilter;

class V_CWavDestOutputPin : public V_CTransformOutputPin {
public:
    V_CWavDestOutputPin(V_CWavDestFilter *filter, HRESULT *result);
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes **out) override;
    HRESULT CheckMediaType(const V_CMediaType *type) override;
};

class V_CWavDestFilter : public V_CTransformFilter {
public:
    V_CWavDestFilter(IUnknown *outer, HRESULT *result);
    ~V_CWavDestFilter() override;

    HRESULT Transform(IMediaSample *input, IMediaSample *output) override;
    HRESULT CheckInputType(const V_CMediaType *type) override;
    HRESULT CheckTransform(const V_CMediaType *input, const V_CMediaType *output) override;
    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override;
    HRESULT GetMediaType(int position, V_CMediaType *type) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT CompleteConnect(PIN_DIRECTION, IPin *) override { return S_OK; }
    HRESULT Receive(IMediaSample *sample) override;
    HRESULT CopySample(IMediaSample *source, IMediaSample *destination);

    // Audio bytes passed so far and the RIFF header's size (open to tests).
    DWORD m_bytesWritten;
    DWORD m_headerSize;
};

V_CWavDestFilter *NewWavDestFilter(IUnknown *outer, HRESULT *result);
// The sound subsystem's filter classes by class id (the "WAV Dest" entry).
const V_FactoryTemplate *SoundFilterTemplates(int *count);

} // namespace Vornel
