// Engine-internal part of the movie handles: the table, the clock and
// overlay seams that tests replace, and the DirectShow open.
#pragma once

#include "movie/VnMovie.h"

#include <ddraw.h>

namespace Vornel {

struct MovieTable {
    MovieRecord *Slots[MOVIE_SLOT_COUNT];
    int32_t NextCheck; // 0 to 2047
};
extern MovieTable g_MovieTable;

// What the play clock and the overlays read of the world; the defaults are
// the system's own clock, sound position and playing state, DirectDraw caps,
// clip box and sound length.
struct MovieSeams {
    uint64_t (*MicroCount)();
    int (*SoundPositionMs)(HandleId sound);
    int (*SoundPlaying)(HandleId sound);
    DDCAPS *(*DirectDrawCaps)(DDCAPS *out);
    int (*ClipBox)(HDC dc, RECT *box);
    int (*SoundLengthMs)(HandleId sound);
};
extern MovieSeams g_MovieSeams;
const MovieSeams &DefaultMovieSeams();

// The DirectShow path of OpenMovie: 0 with the record filled, or -1.
int OpenMovieDirectShow(void *directDraw, MovieRecord *movie, const char *path, int *width, int *height, int mode);
// The DirectShow side of the step: the renderer's new frame to the handler,
// then the end of the movie by position.
void StepDirectShowMovie(MovieRecord *movie);
// Stops the graph and waits for it, frees the renderer's buffer, releases
// every interface of the record (the graph last) and then deletes the
// temporary copy, which the graph's file source no longer holds. A held
// renderer reference (the open's own) is released before the interfaces.
// The graph's part runs on a thread of its own, waited for 500 ms at most;
// past that the copy is deleted at once where the system lets it, else by
// that thread when it ends.
void ReleaseMovieObjects(MovieRecord *movie, V_CMovieRender *held = nullptr);

// Test hooks of the DirectShow open: a step made to fail, a short read in
// the temporary copy, and a trace of the release order.
enum MovieOpenFailStep {
    MOVIE_FAIL_NONE = 0,
    MOVIE_FAIL_GRAPH,
    MOVIE_FAIL_RENDERER,
    MOVIE_FAIL_AUDIO,
    MOVIE_FAIL_CONTROL,
    MOVIE_FAIL_SEEKING,
    MOVIE_FAIL_STOP_POSITION, // not a failure of the open: the stop position is unknown
};
struct MovieDShowTestHooks {
    int32_t FailStep;              // MovieOpenFailStep
    int32_t ShortReadPiece;        // 1-based piece of the copy read one byte short; 0 off
    void (*Trace)(const char *event); // "Stop", "Stopped", "FreeBuffer", "Release <name>", "DeleteFile"
    void (*Piece)(int bytes);      // each piece written to the temporary copy
    volatile LONG HoldRender;      // RenderFile waits while 1, a copy's while 2
    volatile LONG HoldStop;        // a teardown's stop waits while set
    void (*GraphReleased)(ULONG left); // what the teardown's Release of the graph returned, on its thread
    DWORD RenderLimitMs, RenderGraceMs, TeardownLimitMs; // 0: the normal limits
};
extern MovieDShowTestHooks g_MovieDShowTestHooks;

// Graph jobs (a render, a teardown) given up on and still running.
int GetMovieGraphJobsLeftForTest();

// The handle of a used slot.
inline int MovieHandleOfSlot(int slot)
{
    return MakeHandleId(HANDLEKIND_MOVIE, g_MovieTable.Slots[slot]->Check, slot);
}

} // namespace Vornel
