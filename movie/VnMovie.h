// Vornel movie player
#pragma once

#include "core/VnCore.h"
#include "image/VnImage.h"

#include <windows.h>

// COM interfaces a movie record may hold (their headers stay with their users).
struct IUnknown;
struct IDirectDrawSurface7;
struct IDirect3DSurface9;
struct IGraphBuilder;
struct IMediaControl;
struct IMediaSeeking;
struct IBasicAudio;

namespace Vornel {

class V_CMovieRender;

// ---- Services used by the system ----
int BuildYuvToRgbTables();
int ResumeEveryMovie();
int SuspendEveryMovie();
int RestoreMoviesAfterDisplayChange();
int RestoreMoviesAfterDeviceRebuild();
int RefreshMovieOverlays();
// Releases every Theora movie's YUV surface: they belong to the device that
// is about to go.
int ReleaseMovieSurfaces();

// ---- Movie handles ----
struct MovieRecord;
struct TheoraMovie;
typedef void (*MovieFrameHandler)(MovieRecord *movie, int userValue);

const int32_t MOVIE_SLOT_COUNT = 100;

// One open movie; zero-filled tracked memory owned by the movie table.
struct MovieRecord {
    int32_t Check;
    int32_t PlayType;   // SoundPlayType used by the start; bit 1 loops
    int32_t TheoraFlag; // 1 on the Theora path
    TheoraMovie *Theora;
    int64_t ClockOrigin; // microseconds at which frame 0 would have been shown
    uintptr_t File;      // data-file handle, 0 when closed
    HandleId Sound;      // -1 without a sound track
    IUnknown *Spare1[6];
    IDirectDrawSurface7 *Overlay;
    IUnknown *Spare2[2];
    IGraphBuilder *Graph;
    IMediaControl *MediaControl;
    IMediaSeeking *MediaSeeking;
    IBasicAudio *BasicAudio;
    V_CMovieRender *Renderer; // the graph's video renderer; the graph owns it
    IUnknown *Spare3[2];
    int64_t StopPosition; // 100-ns units
    int32_t Width, Height;
    int32_t FrameLayout; // copy of the process-wide setting (always 0)
    int32_t WasPlaying;
    int32_t Stopped;
    int32_t FrameDelivered;
    int32_t OverlayMode; // 1: shown through a DirectDraw overlay
    int32_t TempFileFlag;
    int32_t GraphAbandoned; // the open gave up on RenderFile: the graph is its job's
    wchar_t WidePath[260];
    HANDLE Event;
    BASEIMAGE FrameImage; // DirectShow path: the renderer's newest frame
    BASEIMAGE *CurrentFrame;
    int32_t OverlayX, OverlayY, OverlayScale, OverlayShown;
    RECT OverlaySource, OverlayDest;
    MovieFrameHandler Handler;
    int32_t UserValue; // an image handle
    // A sound track shorter than the picture stops driving it: the picture
    // goes on by the clock origin from where the track ran out.
    int32_t TrackRanOut;
    int32_t TrackLastMs;  // the track's position at the last step that followed it
    int64_t TrackLastAt;  // the clock at that step, microseconds
};

int OpenMovie(const char *path, int *width, int *height, int mode);
MovieRecord *LookupMovie(int movie);
int SetMovieFrameHandler(int movie, MovieFrameHandler handler, int userValue);
int StepMovieFrame(int movie, int unused);
int StartMovie(int movie, int playType, int resumeOnly);
int HaltMovie(int movie, int keep);
int DeleteMovieHandle(int movie);
int PositionMovieOverlay(int x, int y, int scale, int movie, int show);

// What the frame handler asks of a Theora movie.
int FetchTheoraFrame(TheoraMovie *movie, int wantImage, int wantSurface);
IDirect3DSurface9 *GetTheoraOverlaySurface(TheoraMovie *movie);

// ---- Movie images ----
// The frame handler of a movie image: the new frame into the image's
// textures or memory image.
void CopyMovieFrameToImage(MovieRecord *movie, int image);
// Gives the image layer its movie calls: a movie file opened as an image,
// the image's movie closed with it and stepped as it is drawn.
void InstallMovieImageHooks();

} // namespace Vornel
