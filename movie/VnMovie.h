// Vornel movie player
#pragma once

#include "core/VnCore.h"

namespace Vornel {

// ---- Services used by the system (core-spine work; placeholders until the subsystem is built) ----
int BuildYuvToRgbTables();
int ResumeEveryMovie();
int SuspendEveryMovie();
int RestoreMoviesAfterDisplayChange();
int RestoreMoviesAfterDeviceRebuild();
int RefreshMovieOverlays();

// Movies as image sources (placeholders until the player is built: nothing opens).
struct MovieRecord;
typedef void (*MovieFrameHandler)(MovieRecord *movie, int userValue);
int OpenMovie(const char *path, int *width, int *height, int mode);
int SetMovieFrameHandler(int movie, MovieFrameHandler handler, int userValue);
void StepMovieFrame(int movie, int unused);
int DeleteMovieHandle(int movie);

} // namespace Vornel
