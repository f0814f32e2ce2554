// Vornel movie player
#pragma once

#include "core/VnCore.h"

namespace Vornel {

// ---- Services used by the system (core-spine work; placeholders until the subsystem is built) ----
int BuildYuvToRgbTables();
int ResumeEveryMovie();
int SuspendEveryMovie();
int RestoreMoviesAfterDisplayChange();
int RefreshMovieOverlays();

} // namespace Vornel
