// Engine-internal part of the movie player: the Theora player's record, its
// operations and test hooks. Not part of the game's API.
#pragma once

#include "movie/VnMovie.h"
#include "file/VnFile.h"
#include "image/VnImage.h"

#include <d3d9.h>
#include <ogg/ogg.h>
#include <theora/theora.h>

#include <atomic>

namespace Vornel {

// Source tag of every tracked allocation of the Theora player.
extern const char THEORA_TAG[];

enum TheoraThreadState {
    THEORA_STOCK_FULL = 0,
    THEORA_DECODING = 1,
    THEORA_SEEKING = 2,
    THEORA_ENDED = 3,
    THEORA_PAUSED = 4,
};

struct TheoraPageIndexEntry {
    int32_t Offset;     // file offset of the page
    int32_t FirstFrame; // first frame whose packet completes after it
    int32_t Keyframe;   // 1 when one of the run's frames is a keyframe
    int32_t Frames;     // frames in the run
};

// One stocked picture: planes copied stride x height from the first row.
struct TheoraStockFrame {
    std::atomic<int32_t> Filled; // stored last by the thread (release)
    int32_t Frame;
    uint8_t *Y, *Cb, *Cr;
    int32_t YWidth, YHeight, YStride;
    int32_t CWidth, CHeight, CStride;
};

struct TheoraMovieInfo {
    double FrameRate;
    int32_t FrameCount;
    int32_t Width, Height; // coded size
};

// Shared with the decode thread: each control word has one writer.
struct TheoraMovie {
    std::atomic<int32_t> State;       // the thread
    std::atomic<int32_t> PauseRequest; // the player
    std::atomic<int32_t> ExitRequest;  // the player
    std::atomic<int32_t> SeekRequest;  // set by the player, cleared by the thread
    std::atomic<int32_t> SeekTarget;   // the player
    std::atomic<int32_t> EndOfData;    // the thread
    HANDLE Thread;
    DWORD ThreadId;
    FileFunctionTable Files;
    FileHandle File;
    ogg_sync_state Sync;
    ogg_page Page;
    ogg_stream_state Stream;
    ogg_packet Packet;
    theora_info Info;
    theora_comment Comment;
    theora_state Decoder;
    int32_t DecoderReady;
    int32_t Serial;
    TheoraPageIndexEntry *Pages;
    int32_t PageCount, PageCapacity;
    uint8_t *Keyframes;
    int32_t KeyframeCapacity;
    int64_t FrameCount;
    std::atomic<int32_t> DisplayFrame; // the player
    std::atomic<int32_t> DecoderFrame; // the thread
    int32_t HeaderPackets;
    TheoraStockFrame *Stock;
    int32_t StockCount;
    BASEIMAGE Image;
    IDirect3DSurface9 *Surface;
    uint32_t SurfaceFourCC;
    int32_t ImageDelivered, SurfaceDelivered;
    const char *FailReason;
};

// Player side.
TheoraMovie *OpenTheoraMovie(const FileFunctionTable *files, FileHandle file, int stockCount);
int CloseTheoraMovie(TheoraMovie *movie);
int SeekTheoraMovie(TheoraMovie *movie, int frame);
int AdvanceTheoraMovie(TheoraMovie *movie, int step);
int GetTheoraMovieInfo(TheoraMovie *movie, TheoraMovieInfo *info);
int GetTheoraDisplayFrame(TheoraMovie *movie);
BASEIMAGE *GetTheoraFrameImage(TheoraMovie *movie);

// Stream reading (the open and the decode thread).
int TheoraFeedSync(TheoraMovie *movie, int count);
int TheoraReadHeaders(TheoraMovie *movie);
int TheoraDecodeFrames(TheoraMovie *movie, int count);
DWORD WINAPI TheoraDecodeThread(LPVOID movie);

// How long the player waits for the decode thread (a pause, a frame).
DWORD TheoraWaitLimit();
// Whether a filled stock slot holds the frame.
bool TheoraFrameStocked(const TheoraMovie *movie, int64_t frame);

// Frame output.
// (FetchTheoraFrame and GetTheoraOverlaySurface: movie/VnMovie.h.)
void TheoraPickOverlayFormat(TheoraMovie *movie);

// The fixed-point tables of the 4:2:0 conversion (scale 16384).
struct YuvToRgbTables {
    uint8_t Clamp[1280]; // entry v + 512 is v limited to 0..255
    int32_t CrToRed[256], CbToGreen[256], CrToGreen[256], CbToBlue[256], Luma[256];
};
extern YuvToRgbTables g_YuvToRgb;

// Converters and surface writers over plain memory, clipped to width x
// height of the target.
void ConvertTheoraFrame(const TheoraStockFrame *slot, uint8_t *pixels, int pitch, int width, int height);
void WriteTheoraYv12(const TheoraStockFrame *slot, uint8_t *bits, int pitch, int width, int height);
void WriteTheoraYuy2(const TheoraStockFrame *slot, uint8_t *bits, int pitch, int width, int height);
void WriteTheoraUyvy(const TheoraStockFrame *slot, uint8_t *bits, int pitch, int width, int height);

const uint32_t FOURCC_YV12 = MAKEFOURCC('Y', 'V', '1', '2');
const uint32_t FOURCC_YUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');
const uint32_t FOURCC_UYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');

// ---- Test hooks ----
struct TheoraTestHooks {
    uint32_t RefusedFourCCs[3]; // surfaces of these formats are not made
    int32_t LockFailures;       // the next this many surface locks fail
    int32_t Picks;              // counts the surface choices
    volatile int32_t HoldDecoding; // the decode thread stores nothing while set
    DWORD WaitLimitMs;          // the player's wait for the thread; 0: the normal limit
};
extern TheoraTestHooks g_TheoraTestHooks;
// Decode threads started and not yet ended.
int GetTheoraThreadCountForTest();
// Why the last header read failed, or null.
const char *GetTheoraHeaderFailureForTest();

} // namespace Vornel
