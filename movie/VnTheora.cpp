// Theora player, player side: the stream's headers, the page and keyframe
// index of the whole file, the decode thread's start and the display frame.
#include "movie/VnMovieInternal.h"

#include <string.h>

namespace Vornel {

const char THEORA_TAG[] = "VnUseCLibOgg";

namespace {

// Coded sides above this are refused: libtheora's buffers, the frame stock
// and the output image all grow with the product.
const uint32_t MAX_CODED_SIDE = 8192;
const int GROW_STEP = 1000;
// The player's longest wait for the decode thread: a pause, or a frame.
const DWORD THREAD_WAIT_MS = 10000;
const char *g_HeaderFailure;

// Room for one more entry of size `itemSize` at `count`; false when growing
// fails (the array and its capacity are left as they were).
bool GrowArray(void **array, int32_t *capacity, int32_t count, int64_t itemSize)
{
    if (count < *capacity)
        return true;
    int64_t bytes = ((int64_t)*capacity + GROW_STEP) * itemSize;
    if (bytes > INT32_MAX)
        return false;
    void *grown = TrackedRealloc(*array, (int)bytes, THEORA_TAG, __LINE__);
    if (grown == nullptr)
        return false;
    *array = grown;
    *capacity += GROW_STEP;
    return true;
}

// Fails the open: the line (when there is one), then everything made so far.
TheoraMovie *FailOpen(TheoraMovie *movie, const char *line)
{
    if (line != nullptr)
        AppendLogText(line);
    CloseTheoraMovie(movie);
    return nullptr;
}

// Appends the packet just taken to the index; false when an array cannot grow.
bool IndexPacket(TheoraMovie *m, bool *freshPage, int32_t pageOffset, const char **failLine)
{
    if (*freshPage) {
        if (!GrowArray((void **)&m->Pages, &m->PageCapacity, m->PageCount, sizeof(TheoraPageIndexEntry))) {
            *failLine = "Theora ページ情報格納用メモリの確保に失敗しました\n";
            return false;
        }
        m->Pages[m->PageCount++] = TheoraPageIndexEntry{pageOffset, (int32_t)m->FrameCount, 0, 0};
        *freshPage = false;
    }
    if (m->FrameCount >= INT32_MAX ||
        !GrowArray((void **)&m->Keyframes, &m->KeyframeCapacity, (int32_t)m->FrameCount, 1)) {
        *failLine = "Theora キーフレーム情報格納用メモリの確保に失敗しました\n";
        return false;
    }
    TheoraPageIndexEntry &last = m->Pages[m->PageCount - 1];
    int key = theora_packet_iskeyframe(&m->Packet) > 0;
    if (key)
        last.Keyframe = 1;
    m->Keyframes[m->FrameCount++] = (uint8_t)key;
    ++last.Frames;
    return true;
}

// Reads the whole file once: one entry per run of frame packets after a page.
bool BuildPageIndex(TheoraMovie *m, const char **failLine)
{
    int64_t offset = 0;
    int32_t lastPage = 0;
    bool fresh = false;
    for (;;) {
        if (ogg_stream_packetout(&m->Stream, &m->Packet) > 0) {
            if (theora_packet_iskeyframe(&m->Packet) < 0)
                continue;
            if (!IndexPacket(m, &fresh, lastPage, failLine))
                return false;
        } else if (ogg_sync_pageout(&m->Sync, &m->Page) > 0) {
            fresh = true;
            lastPage = (int32_t)offset;
            offset += m->Page.header_len + m->Page.body_len;
            ogg_stream_pagein(&m->Stream, &m->Page);
        } else if (TheoraFeedSync(m, 4096) == 0) {
            break;
        }
    }
    if (m->PageCount > 0)
        m->Pages[0].Offset = 0;
    return true;
}

// Offers a beginning-of-stream page's first packet as a Theora header.
bool TryTheoraStream(TheoraMovie *m)
{
    ogg_stream_state stream;
    ogg_stream_init(&stream, ogg_page_serialno(&m->Page));
    ogg_stream_pagein(&stream, &m->Page);
    if (ogg_stream_packetout(&stream, &m->Packet) != 1 ||
        theora_decode_header(&m->Info, &m->Comment, &m->Packet) != 0) {
        ogg_stream_clear(&stream);
        return false;
    }
    m->Serial = ogg_page_serialno(&m->Page);
    m->Stream = stream;
    m->HeaderPackets = 1;
    return true;
}

} // namespace

const char *GetTheoraHeaderFailureForTest() { return g_HeaderFailure; }

DWORD TheoraWaitLimit() { return g_TheoraTestHooks.WaitLimitMs ? g_TheoraTestHooks.WaitLimitMs : THREAD_WAIT_MS; }

int TheoraFeedSync(TheoraMovie *movie, int count)
{
    char *buffer = ogg_sync_buffer(&movie->Sync, count);
    if (buffer == nullptr)
        return 0;
    int got = movie->Files.Read(buffer, 1, (unsigned)count, movie->File);
    if (got < 0)
        got = 0;
    ogg_sync_wrote(&movie->Sync, got);
    return got;
}

int TheoraReadHeaders(TheoraMovie *movie)
{
    TheoraMovie *m = movie;
    bool searching = true;
    while (searching) {
        if (TheoraFeedSync(m, 4096) == 0)
            break;
        while (ogg_sync_pageout(&m->Sync, &m->Page) == 1) {
            if (!ogg_page_bos(&m->Page)) {
                ogg_stream_pagein(&m->Stream, &m->Page);
                searching = false;
                break;
            }
            if (TryTheoraStream(m)) {
                searching = false;
                break;
            }
        }
    }
    while (m->HeaderPackets < 3) {
        int got;
        while (m->HeaderPackets < 3 && (got = ogg_stream_packetout(&m->Stream, &m->Packet)) != 0) {
            if (got < 0 || theora_decode_header(&m->Info, &m->Comment, &m->Packet) != 0)
                return -1;
            ++m->HeaderPackets;
        }
        if (ogg_sync_pageout(&m->Sync, &m->Page) > 0) {
            ogg_stream_pagein(&m->Stream, &m->Page);
        } else if (TheoraFeedSync(m, 4096) == 0) {
            m->FailReason = "End of file while searching for codec headers.";
            return -1;
        }
    }
    return 1;
}

TheoraMovie *OpenTheoraMovie(const FileFunctionTable *files, FileHandle file, int stockCount)
{
    g_HeaderFailure = nullptr;
    char signature[4];
    if (file == 0 || files->Read(signature, 1, 4, file) != 4 || memcmp(signature, "OggS", 4) != 0)
        return nullptr;
    files->Seek(file, 0, 0);

    TheoraMovie *m = (TheoraMovie *)TrackedAllocZero(sizeof(TheoraMovie), THEORA_TAG, __LINE__);
    if (m == nullptr) {
        AppendLogText("Theora ムービーデコード処理用のメモリ確保に失敗しました\n");
        return nullptr;
    }
    m->DisplayFrame = -1;
    ogg_sync_init(&m->Sync);
    theora_info_init(&m->Info);
    theora_comment_init(&m->Comment);
    m->Files = *files;
    m->File = file;

    if (TheoraReadHeaders(m) < 0) {
        g_HeaderFailure = m->FailReason;
        return FailOpen(m, nullptr);
    }
    // The file decides these: a size past the limit or no frame rate is no
    // movie of ours (StartMovie divides by the rate).
    if (m->Info.width > MAX_CODED_SIDE || m->Info.height > MAX_CODED_SIDE || m->Info.fps_numerator == 0 ||
        m->Info.fps_denominator == 0)
        return FailOpen(m, nullptr);

    m->PauseRequest = 1;
    m->State = 0;
    m->Thread = CreateThread(nullptr, 0, TheoraDecodeThread, m, 0, &m->ThreadId);
    if (m->Thread == nullptr)
        return FailOpen(m, "Theora ムービーデコード用スレッドの作成に失敗しました\n");

    if (theora_decode_init(&m->Decoder, &m->Info) != 0)
        return FailOpen(m, nullptr);
    m->DecoderReady = 1;
    ogg_sync_reset(&m->Sync);
    ogg_stream_reset(&m->Stream);
    m->Files.Seek(m->File, 0, 0);

    m->Pages = (TheoraPageIndexEntry *)TrackedAlloc(GROW_STEP * (int)sizeof(TheoraPageIndexEntry), THEORA_TAG,
                                                    __LINE__);
    if (m->Pages == nullptr)
        return FailOpen(m, "Theora ページ情報格納用メモリの確保に失敗しました\n");
    m->PageCapacity = GROW_STEP;
    m->Keyframes = (uint8_t *)TrackedAlloc(GROW_STEP, THEORA_TAG, __LINE__);
    if (m->Keyframes == nullptr)
        return FailOpen(m, "Theora キーフレーム情報格納用メモリの確保に失敗しました\n");
    m->KeyframeCapacity = GROW_STEP;

    const char *failLine = nullptr;
    if (!BuildPageIndex(m, &failLine))
        return FailOpen(m, failLine);
    // Nothing to show: refused before the seek, which would have no frame.
    if (m->FrameCount == 0)
        return FailOpen(m, nullptr);

    TheoraPickOverlayFormat(m);
    if (AllocBaseImageXrgb32((int32_t)m->Info.width, (int32_t)m->Info.height, &m->Image) != 0)
        return FailOpen(m, "Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n");
    // Black until a frame is converted: a first frame that is skipped shows no
    // leftover memory.
    memset(m->Image.pixels, 0, (size_t)m->Image.pitch * (size_t)m->Image.height);
    m->Stock = (TheoraStockFrame *)TrackedAllocZero(stockCount * (int)sizeof(TheoraStockFrame), THEORA_TAG,
                                                    __LINE__);
    if (m->Stock == nullptr)
        return FailOpen(m, "Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n");
    m->StockCount = stockCount;

    SeekTheoraMovie(m, 0);
    // Frame 0 neither stocked nor given up on within the limit: a thread
    // that never delivers makes no movie.
    if (FetchTheoraFrame(m, 1, 1) == 0 && !m->EndOfData && !TheoraFrameStocked(m, 0))
        return FailOpen(m, "Theora ムービーの最初のフレームのデコードに失敗しました\n");
    return m;
}

int CloseTheoraMovie(TheoraMovie *movie)
{
    TheoraMovie *m = movie;
    if (m->Thread != nullptr) {
        m->ExitRequest = 1;
        while (m->State.load(std::memory_order_acquire) != THEORA_ENDED)
            Sleep(1);
        WaitForSingleObject(m->Thread, INFINITE);
        CloseHandle(m->Thread);
    }
    for (int i = 0; i < m->StockCount; ++i) {
        TrackedFree(m->Stock[i].Y);
        TrackedFree(m->Stock[i].Cb);
        TrackedFree(m->Stock[i].Cr);
    }
    TrackedFree(m->Stock);
    if (m->Surface != nullptr)
        m->Surface->Release();
    TrackedFree(m->Pages);
    TrackedFree(m->Keyframes);
    ReleaseBaseImagePixels(&m->Image);
    ogg_stream_clear(&m->Stream);
    if (m->DecoderReady)
        theora_clear(&m->Decoder);
    theora_comment_clear(&m->Comment);
    theora_info_clear(&m->Info);
    ogg_sync_clear(&m->Sync);
    TrackedFree(m);
    return 0;
}

int SeekTheoraMovie(TheoraMovie *movie, int frame)
{
    TheoraMovie *m = movie;
    if (frame == m->DisplayFrame)
        return 0;
    m->ImageDelivered = 0;
    m->SurfaceDelivered = 0;
    m->PauseRequest = 1;
    const DWORD start = GetTickCount();
    for (;;) {
        int state = m->State.load(std::memory_order_acquire);
        if (state == THEORA_PAUSED || state == THEORA_ENDED)
            break;
        // The thread never paused: the seek is dropped, the display frame stays.
        if (GetTickCount() - start >= TheoraWaitLimit()) {
            m->PauseRequest = 0;
            return 0;
        }
        Sleep(0);
    }
    if (frame > m->FrameCount - 1)
        frame = (int)(m->FrameCount - 1);
    if (frame < 0)
        frame = 0;
    m->DisplayFrame = frame;
    m->SeekTarget = frame;
    m->SeekRequest = 1;
    m->PauseRequest = 0;
    return 0;
}

int AdvanceTheoraMovie(TheoraMovie *movie, int step)
{
    if (step <= 0)
        return 0;
    int64_t frame = (int64_t)movie->DisplayFrame + step;
    if (frame >= movie->FrameCount)
        frame -= movie->FrameCount;
    movie->DisplayFrame = (int32_t)frame;
    movie->ImageDelivered = 0;
    movie->SurfaceDelivered = 0;
    return 0;
}

int GetTheoraMovieInfo(TheoraMovie *movie, TheoraMovieInfo *info)
{
    info->FrameRate = (double)movie->Info.fps_numerator / (double)movie->Info.fps_denominator;
    info->FrameCount = (int32_t)movie->FrameCount;
    info->Width = (int32_t)movie->Info.width;
    info->Height = (int32_t)movie->Info.height;
    return 0;
}

int GetTheoraDisplayFrame(TheoraMovie *movie) { return movie->DisplayFrame; }

BASEIMAGE *GetTheoraFrameImage(TheoraMovie *movie) { return &movie->Image; }

int TheoraDecodeFrames(TheoraMovie *movie, int count)
{
    TheoraMovie *m = movie;
    int64_t d = m->DecoderFrame;
    int64_t keyframe = -1;
    for (int64_t f = d + count - 1; f >= d && f >= 0; --f)
        if (f < m->FrameCount && m->Keyframes[f]) {
            keyframe = f;
            break;
        }
    int lastKey = 0;
    for (int i = 0; i < count;) {
        while (ogg_stream_packetout(&m->Stream, &m->Packet) <= 0) {
            if (ogg_sync_pageout(&m->Sync, &m->Page) > 0)
                ogg_stream_pagein(&m->Stream, &m->Page);
            else if (m->Files.IsEof(m->File) || TheoraFeedSync(m, 4096) == 0)
                return -1;
        }
        int key = theora_packet_iskeyframe(&m->Packet);
        if (key < 0)
            continue; // a header packet, met after a restart at offset 0
        if (keyframe < 0 || m->DecoderFrame + 1 >= keyframe)
            theora_decode_packetin(&m->Decoder, &m->Packet);
        lastKey = key;
        m->DecoderFrame = m->DecoderFrame + 1;
        ++i;
    }
    return lastKey > 0 ? 1 : 0;
}

} // namespace Vornel
