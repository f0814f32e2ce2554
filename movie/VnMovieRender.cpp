// The movie renderer filter: RGB24 video in, the newest frame kept top-down.
#include "movie/VnMovieRender.h"

#include "core/VnCore.h"

#include <string.h>

namespace Vornel {

const CLSID CLSID_VnMovieRender = {0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};

// Frame sizes a decoder may hand us; beyond them the buffer would be absurd.
static const LONG kMaxFrameSide = 8192;

V_CMovieRender::V_CMovieRender(IUnknown *outer, HRESULT *result)
    : V_CBaseVideoRenderer(CLSID_VnMovieRender, nullptr, outer, result), m_frameBuffer(nullptr),
      m_newFrame(0), m_bottomUp(0), m_width(0), m_height(0), m_pitch(0), m_frameSize(0)
{
}

V_CMovieRender::~V_CMovieRender() {}

V_CMovieRender *NewMovieRender(IUnknown *outer, HRESULT *result)
{
    return V_NewObject<V_CMovieRender>(result, outer);
}

HRESULT V_CMovieRender::CheckMediaType(const V_CMediaType *type)
{
    if (!type)
        return E_POINTER;
    if (type->formattype != FORMAT_VideoInfo)
        return E_INVALIDARG;
    if (type->majortype != MEDIATYPE_Video || type->subtype != MEDIASUBTYPE_RGB24)
        return E_FAIL;
    if (!type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER))
        return E_FAIL;
    const BITMAPINFOHEADER &bitmap = ((const VIDEOINFOHEADER *)type->pbFormat)->bmiHeader;
    if (bitmap.biWidth <= 0 || bitmap.biWidth > kMaxFrameSide)
        return E_FAIL;
    // INT_MIN has no positive counterpart: it is refused with the other sizes.
    if (bitmap.biHeight == 0 || bitmap.biHeight > kMaxFrameSide || bitmap.biHeight < -kMaxFrameSide)
        return E_FAIL;
    return S_OK;
}

HRESULT V_CMovieRender::SetMediaType(const V_CMediaType *type)
{
    // The pin only passes checked types; anyone else gets no format read.
    if (CheckMediaType(type) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER &bitmap = ((const VIDEOINFOHEADER *)type->pbFormat)->bmiHeader;
    V_CAutoLock lock(&m_frameLock);
    m_width = bitmap.biWidth;
    m_bottomUp = bitmap.biHeight >= 0 ? 1 : 0;
    m_height = bitmap.biHeight >= 0 ? bitmap.biHeight : -bitmap.biHeight;
    m_pitch = (m_width * 3 + 3) & ~3;
    TrackedFree(m_frameBuffer);
    const int64_t size = (int64_t)m_pitch * m_height;
    m_frameBuffer = (uint8_t *)TrackedAlloc((int)size, V_KIT_TAG, __LINE__);
    m_frameSize = m_frameBuffer ? size : 0;
    m_newFrame.store(0);
    return S_OK;
}

HRESULT V_CMovieRender::DoRenderSample(IMediaSample *sample)
{
    if (!sample)
        return E_POINTER;
    V_CAutoLock lock(&m_frameLock);
    BYTE *data = nullptr;
    if (!m_frameBuffer || FAILED(sample->GetPointer(&data)) || !data)
        return S_OK;
    // A sample shorter than the frame is dropped rather than read past its end.
    if ((int64_t)sample->GetActualDataLength() < m_frameSize)
        return S_OK;
    if (m_bottomUp) {
        for (int32_t row = 0; row < m_height; row++)
            memcpy(m_frameBuffer + (size_t)(m_height - 1 - row) * m_pitch, data + (size_t)row * m_pitch,
                   (size_t)m_pitch);
    } else {
        memcpy(m_frameBuffer, data, (size_t)m_frameSize);
    }
    m_newFrame.store(1);
    return S_OK;
}

int V_CMovieRender::TakeNewFrame(MovieFrameReader reader, void *context)
{
    V_CAutoLock lock(&m_frameLock);
    if (!m_newFrame.load() || !m_frameBuffer)
        return 0;
    reader(context, m_frameBuffer, m_width, m_height, m_pitch);
    m_newFrame.store(0);
    return 1;
}

void V_CMovieRender::FreeFrameBuffer()
{
    V_CAutoLock lock(&m_frameLock);
    TrackedFree(m_frameBuffer);
    m_frameBuffer = nullptr;
    m_frameSize = 0;
    m_newFrame.store(0);
}

} // namespace Vornel
