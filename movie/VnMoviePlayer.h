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
// the system's own clock, sound position and playing state, DirectDraw caps
// and clip box.
struct MovieSeams {
    uint64_t (*MicroCount)();
    int (*SoundPositionMs)(HandleId sound);
    int (*SoundPlaying)(HandleId sound);
    DDCAPS *(*DirectDrawCaps)(DDCAPS *out);
    int (*ClipBox)(HDC dc, RECT *box);
};
extern MovieSeams g_MovieSeams;
const MovieSeams &DefaultMovieSeams();

// The DirectShow path of OpenMovie: 0 with the record filled, or -1.
int OpenMovieDirectShow(void *directDraw, MovieRecord *movie, const char *path, int *width, int *height, int mode);

// The handle of a used slot.
inline int MovieHandleOfSlot(int slot)
{
    return MakeHandleId(HANDLEKIND_MOVIE, g_MovieTable.Slots[slot]->Check, slot);
}

} // namespace Vornel
