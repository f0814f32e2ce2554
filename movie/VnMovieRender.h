// The engine's DirectShow video renderer for movies: the last filter of a
// movie graph. It takes 24-bit RGB only and keeps the newest frame top-down
// for the engine's thread.
#pragma once

#include "dshow/VnDShowKit.h"

#include <atomic>

namespace Vornel {

// {71771540-2017-11CF-AE26-0020AFD79767}
extern const CLSID CLSID_VnMovieRender;

// Sees the newest frame: top row first, pitch bytes per row, B G R pixels.
typedef void (*MovieFrameReader)(void *context, const uint8_t *pixels, int width, int height,
                                 int pitch);

// The frame lock guards the buffer, its size and the flag between the
// streaming thread (samples, type changes) and the engine's reader.
class V_CMovieRender : public V_CBaseVideoRenderer {
public:
    V_CMovieRender(IUnknown *outer, HRESULT *result);
    ~V_CMovieRender() override;
    HRESULT SetMediaType(const V_CMediaType *type) override;
    HRESULT DoRenderSample(IMediaSample *sample) override;
    HRESULT CheckMediaType(const V_CMediaType *type) override;

    // Hands a new frame to the reader while holding the frame lock and clears
    // the flag; 0 without a new frame.
    int TakeNewFrame(MovieFrameReader reader, void *context);
    // The buffer outlives the filter: its owner frees it.
    void FreeFrameBuffer();

    const uint8_t *FrameBuffer() const { return m_frameBuffer; }
    int32_t NewFrame() const { return m_newFrame.load(); }
    int32_t BottomUp() const { return m_bottomUp; }
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    int32_t Pitch() const { return m_pitch; }

private:
    uint8_t *m_frameBuffer;
    std::atomic<int32_t> m_newFrame;
    int32_t m_bottomUp, m_width, m_height, m_pitch;
    int64_t m_frameSize; // bytes of the buffer, 0 without one
    V_CCritSec m_frameLock;
};

// A new renderer with no reference (the graph takes the first); null when
// memory runs out. The result goes through result when it is not null.
V_CMovieRender *NewMovieRender(IUnknown *outer, HRESULT *result);

} // namespace Vornel
