// Theora decode thread: keeps a stock of decoded pictures from the display
// frame on, seeks, pauses and ends on request. No locks: every shared word
// has one writer and is polled.
#include "movie/VnMovieInternal.h"

namespace Vornel {

namespace {

void EmptyTheoraStockSlot(TheoraStockFrame *slot) { slot->Filled.store(0, std::memory_order_release); }

std::atomic<int32_t> g_RunningThreads;

void SetState(TheoraMovie *m, int state) { m->State.store(state, std::memory_order_release); }

bool Stocked(const TheoraMovie *m, int64_t frame) { return TheoraFrameStocked(m, frame); }

void PruneStock(TheoraMovie *m)
{
    const int64_t p = m->DisplayFrame, d = m->DecoderFrame, n = m->FrameCount;
    const int64_t window = p + m->StockCount;
    bool full = true, holdsDisplay = false;
    for (int i = 0; i < m->StockCount; ++i) {
        TheoraStockFrame &slot = m->Stock[i];
        if (!slot.Filled.load(std::memory_order_relaxed)) {
            full = false;
            continue;
        }
        int64_t s = slot.Frame;
        bool keep = s < p ? window >= n && s <= window - n : !(s > d && s > window);
        if (!keep) {
            EmptyTheoraStockSlot(&slot);
            full = false;
        } else if (s == p) {
            holdsDisplay = true;
        }
    }
    // A full stock without the display frame (a short looping movie that
    // wrapped behind it) would never be decoded again: make room outside the
    // cyclic window [p, p + slot count).
    if (!full || holdsDisplay)
        return;
    for (int i = 0; i < m->StockCount; ++i) {
        int64_t ahead = ((int64_t)m->Stock[i].Frame - p) % n;
        if (ahead < 0)
            ahead += n;
        if (ahead >= m->StockCount)
            EmptyTheoraStockSlot(&m->Stock[i]);
    }
}

// Every frame from the display frame on that the stock can hold, taken
// cyclically, is there: nothing to do, even with slots left over (a movie
// shorter than the stock).
bool WindowStocked(const TheoraMovie *m)
{
    const int64_t p = m->DisplayFrame, n = m->FrameCount;
    const int64_t count = n < m->StockCount ? n : m->StockCount;
    for (int64_t k = 0; k < count; ++k)
        if (!Stocked(m, (p + k) % n))
            return false;
    return true;
}

// Copies one plane of stride x height bytes into the slot's buffer, reusing
// it while the geometry stays; false when no buffer can be had.
bool CopyPlane(uint8_t **copy, const unsigned char *plane, int stride, int height)
{
    int64_t bytes = (int64_t)stride * height;
    if (bytes > INT32_MAX)
        return false;
    if (*copy == nullptr)
        *copy = (uint8_t *)TrackedAlloc((int)bytes, THEORA_TAG, __LINE__);
    if (*copy == nullptr)
        return false;
    CopyBytes(*copy, plane, (int32_t)bytes);
    return true;
}

// A picture libtheora cannot give (none, or a size of nothing) is stocked
// without planes: the frame is skipped, never asked for again for good.
void StoreNoPicture(TheoraStockFrame *slot)
{
    TrackedFree(slot->Y);
    TrackedFree(slot->Cb);
    TrackedFree(slot->Cr);
    slot->Y = slot->Cb = slot->Cr = nullptr;
    slot->YWidth = slot->YHeight = slot->YStride = 0;
    slot->CWidth = slot->CHeight = slot->CStride = 0;
}

bool ValidPicture(const yuv_buffer &yuv)
{
    return yuv.y_width > 0 && yuv.y_height > 0 && yuv.y_stride >= yuv.y_width && yuv.uv_width > 0 &&
           yuv.uv_height > 0 && yuv.uv_stride >= yuv.uv_width;
}

bool CopyPicture(TheoraStockFrame *slot, const yuv_buffer &yuv)
{
    if (slot->YStride != yuv.y_stride || slot->YWidth != yuv.y_width || slot->YHeight != yuv.y_height) {
        TrackedFree(slot->Y);
        slot->Y = nullptr;
    }
    if (slot->CStride != yuv.uv_stride || slot->CWidth != yuv.uv_width || slot->CHeight != yuv.uv_height) {
        TrackedFree(slot->Cb);
        TrackedFree(slot->Cr);
        slot->Cb = slot->Cr = nullptr;
    }
    slot->YWidth = yuv.y_width;
    slot->YHeight = yuv.y_height;
    slot->YStride = yuv.y_stride;
    slot->CWidth = yuv.uv_width;
    slot->CHeight = yuv.uv_height;
    slot->CStride = yuv.uv_stride;
    return CopyPlane(&slot->Y, yuv.y, yuv.y_stride, yuv.y_height) &&
           CopyPlane(&slot->Cb, yuv.u, yuv.uv_stride, yuv.uv_height) &&
           CopyPlane(&slot->Cr, yuv.v, yuv.uv_stride, yuv.uv_height);
}

void StorePicture(TheoraMovie *m, TheoraStockFrame *slot)
{
    yuv_buffer yuv;
    if (theora_decode_YUVout(&m->Decoder, &yuv) != 0 || !ValidPicture(yuv))
        StoreNoPicture(slot);
    else if (!CopyPicture(slot, yuv))
        return; // no memory for a copy: the slot stays empty; tried again on the next round
    slot->Frame = m->DecoderFrame;
    slot->Filled.store(1, std::memory_order_release);
}

// Back to the start of the file (offset 0, headers first): frame 0 decoded.
void RestartFromTheBeginning(TheoraMovie *m)
{
    ogg_sync_reset(&m->Sync);
    ogg_stream_reset(&m->Stream);
    m->Files.Seek(m->File, m->Pages[0].Offset, 0);
    m->DecoderFrame = -1;
    if (TheoraDecodeFrames(m, 1) < 0)
        m->EndOfData = 1;
    m->DecoderFrame = 0;
}

// False when the index holds no frame: the thread then ends.
bool SeekTo(TheoraMovie *m, int target)
{
    int e = 0;
    while (e < m->PageCount && (int64_t)m->Pages[e].FirstFrame + m->Pages[e].Frames <= target)
        ++e;
    if (e == m->PageCount)
        return false;
    if (e > 0)
        --e;
    while (e > 0 && m->Pages[e].Keyframe == 0)
        --e;
    if (e > 0)
        --e;
    ogg_sync_reset(&m->Sync);
    ogg_stream_reset(&m->Stream);
    m->Files.Seek(m->File, m->Pages[e].Offset, 0);
    int first = m->Pages[e].FirstFrame;
    if (e > 0) {
        // A page that continues a packet cannot complete it: that frame is lost.
        while (ogg_sync_pageout(&m->Sync, &m->Page) != 1)
            if (TheoraFeedSync(m, 4096) == 0)
                break;
        if (ogg_page_continued(&m->Page))
            ++first;
        ogg_stream_pagein(&m->Stream, &m->Page);
    }
    for (int f = first; f <= target; ++f)
        if (TheoraDecodeFrames(m, 1) < 0)
            break;
    for (int i = 0; i < m->StockCount; ++i)
        EmptyTheoraStockSlot(&m->Stock[i]);
    m->DecoderFrame = target;
    m->SeekRequest = 0;
    m->EndOfData = 0;
    return true;
}

// Whether the frame lies in the stock's window: from the display frame on,
// as many frames as there are slots, taken cyclically.
bool InWindow(const TheoraMovie *m, int64_t frame)
{
    const int64_t n = m->FrameCount;
    int64_t ahead = (frame - m->DisplayFrame) % n;
    if (ahead < 0)
        ahead += n;
    return ahead < m->StockCount;
}

// One round of the stock's work once a slot is empty. A frame is stored
// once and only inside the window: a second copy, or one that pruning
// would empty again, would take the slot of a frame still due.
void FillSlot(TheoraMovie *m, TheoraStockFrame *slot)
{
    while (g_TheoraTestHooks.HoldDecoding && !m->ExitRequest)
        Sleep(1);
    const int64_t d = m->DecoderFrame, p = m->DisplayFrame, n = m->FrameCount;
    const bool dStocked = Stocked(m, d), pStocked = Stocked(m, p);
    if (dStocked || p > d || !InWindow(m, d)) {
        int64_t step = !pStocked && p > d ? p - d : 1;
        if (d + step >= n) {
            RestartFromTheBeginning(m);
        } else if (TheoraDecodeFrames(m, (int)step) < 0) {
            m->EndOfData = 1;
            Sleep(1);
            return;
        }
    }
    if (!Stocked(m, m->DecoderFrame) && InWindow(m, m->DecoderFrame))
        StorePicture(m, slot);
}

} // namespace

int GetTheoraThreadCountForTest() { return g_RunningThreads; }

bool TheoraFrameStocked(const TheoraMovie *m, int64_t frame)
{
    for (int i = 0; i < m->StockCount; ++i)
        if (m->Stock[i].Filled.load(std::memory_order_acquire) && m->Stock[i].Frame == frame)
            return true;
    return false;
}

namespace {

void RunDecodeThread(TheoraMovie *m)
{
    for (;;) {
        if (m->ExitRequest)
            return;
        if (m->PauseRequest) {
            SetState(m, THEORA_PAUSED);
            Sleep(1);
            continue;
        }
        if (m->SeekRequest) {
            SetState(m, THEORA_SEEKING);
            if (!SeekTo(m, m->SeekTarget))
                return;
            continue;
        }
        if (m->EndOfData == 0)
            PruneStock(m);
        TheoraStockFrame *slot = nullptr;
        for (int i = 0; i < m->StockCount && slot == nullptr; ++i)
            if (!m->Stock[i].Filled.load(std::memory_order_relaxed))
                slot = &m->Stock[i];
        if (slot != nullptr && WindowStocked(m))
            slot = nullptr;
        if (slot == nullptr) {
            SetState(m, THEORA_STOCK_FULL);
            Sleep(0);
            continue;
        }
        SetState(m, THEORA_DECODING);
        FillSlot(m, slot);
        Sleep(0);
    }
}

} // namespace

DWORD WINAPI TheoraDecodeThread(LPVOID argument)
{
    TheoraMovie *m = (TheoraMovie *)argument;
    ++g_RunningThreads;
    RunDecodeThread(m);
    --g_RunningThreads;
    SetState(m, THEORA_ENDED);
    return 0;
}

} // namespace Vornel
