// Movie services while no movie player exists: no movie is ever open.
#include "movie/VnMovie.h"

namespace Vornel {

int ResumeEveryMovie() { return 0; }
int SuspendEveryMovie() { return 0; }
int RestoreMoviesAfterDisplayChange() { return 0; }
int RestoreMoviesAfterDeviceRebuild() { return 0; }
int RefreshMovieOverlays() { return 0; }
int OpenMovie(const char *, int *, int *, int) { return -1; }
int SetMovieFrameHandler(int, MovieFrameHandler, int) { return -1; }
void StepMovieFrame(int, int) {}
int DeleteMovieHandle(int) { return -1; }

} // namespace Vornel
