// Movie handles: the movie table, the open of either path, the play clock
// that steps a movie as its image is drawn, start, halt and delete, and the
// walks the window procedure and the device rebuild make.
#include "movie/VnMoviePlayer.h"
#include "movie/VnMovieInternal.h"
#include "graphics/VnGraphics.h"
#include "sound/VnSound.h"
#include "system/VnSystem.h"

#include <dshow.h>

namespace Vornel {

MovieTable g_MovieTable;

namespace {

const int32_t MAX_CHECK = 2047;
const int32_t STOCKED_FRAMES = 10;

// The process-wide frame layout setting: nothing sets it, records copy it.
const int32_t g_FrameLayoutSetting = 0;

uint64_t SystemMicroCount() { return GetMicroCount(0); }

int SystemClipBox(HDC dc, RECT *box) { return GetClipBox(dc, box); }

int FirstFreeSlot()
{
    for (int i = 0; i < MOVIE_SLOT_COUNT; ++i)
        if (g_MovieTable.Slots[i] == nullptr)
            return i;
    return -1;
}

int TakeCheckNumber()
{
    MovieTable &t = g_MovieTable;
    const int32_t check = t.NextCheck++;
    if (t.NextCheck > MAX_CHECK)
        t.NextCheck = 0;
    return check;
}

// The sound track is a stream sound that reads the movie file with the
// movie's own Vorbis decoder; the caller's sound settings are put back.
HandleId LoadSoundTrack(const char *path)
{
    const int mode = GetSoundCreateMode();
    SetMovieSoundLoadFlag(1);
    SetSoundCreateMode(3);
    const int mask = GetSoundDecoderMask();
    SetSoundDecoderMask(-5);
    const HandleId sound = LoadSoundFile(path, 1, -1);
    SetSoundDecoderMask(mask);
    SetMovieSoundLoadFlag(0);
    SetSoundCreateMode(mode);
    return sound;
}

void OpenTheoraPath(MovieRecord *m, TheoraMovie *theora, const char *path, int *width, int *height)
{
    m->Theora = theora;
    m->Sound = LoadSoundTrack(path);
    TheoraMovieInfo info;
    GetTheoraMovieInfo(theora, &info);
    m->Width = info.Width;
    m->Height = info.Height;
    if (width != nullptr)
        *width = info.Width;
    if (height != nullptr)
        *height = info.Height;
    m->TheoraFlag = 1;
    m->CurrentFrame = GetTheoraFrameImage(theora);
    m->OverlayMode = 0;
}

int64_t MsToMicros(int ms) { return (int64_t)ms * 1000; }

// The frame the clock asks for; frame count and rate are checked by the
// Theora open (N >= 1, r > 0). A track that has run out no longer drives it.
int WantedFrame(const MovieRecord *m, const TheoraMovieInfo &info, int trackMs)
{
    const int32_t count = info.FrameCount;
    const bool sound = m->Sound != -1 && !m->TrackRanOut;
    const int64_t micros = sound ? MsToMicros(trackMs) : (int64_t)g_MovieSeams.MicroCount() - m->ClockOrigin;
    int32_t frame = DoubleToInt((double)micros * info.FrameRate * 0.000001);
    if (frame >= count)
        frame = !sound && (m->PlayType & 2) ? frame % count : count - 1;
    return frame;
}

enum TrackState { TRACK_UNREAD, TRACK_PLAYING, TRACK_ENDED };

// A non-looping stream sound that plays to its end stops by itself with its
// position back at 0; a looping one never stops by itself.
TrackState ReadTrackState(const MovieRecord *m)
{
    const bool ended = m->Sound != -1 && !(m->PlayType & 2) && g_MovieSeams.SoundPlaying(m->Sound) == 0;
    return ended ? TRACK_ENDED : TRACK_PLAYING;
}

// An ended track has run out; so has one shorter than the picture that came
// round or stands at its end, or the picture would skip to its last frame or
// back to its first. A track as long as the picture drives it to the end.
bool TrackRunsOut(const MovieRecord *m, const TheoraMovieInfo &info, TrackState track, int trackMs, int lengthMs)
{
    if (track == TRACK_ENDED)
        return true;
    const bool shorter = DoubleToInt((double)lengthMs * info.FrameRate * 0.001) < info.FrameCount - 1;
    return shorter && (trackMs < m->TrackLastMs || trackMs >= lengthMs);
}

// Notes where the track is, or, once it has run out, sets the clock to go on
// from its last position (from its length at the earliest: it played out).
void FollowTrack(MovieRecord *m, const TheoraMovieInfo &info, TrackState track, int trackMs)
{
    const int lengthMs = g_MovieSeams.SoundLengthMs(m->Sound);
    const int64_t now = (int64_t)g_MovieSeams.MicroCount();
    if (!TrackRunsOut(m, info, track, trackMs, lengthMs)) {
        m->TrackLastMs = trackMs;
        m->TrackLastAt = now;
        return;
    }
    const int64_t fromLast = m->TrackLastAt - MsToMicros(m->TrackLastMs);
    const int64_t fromLength = now - MsToMicros(lengthMs);
    m->ClockOrigin = fromLast < fromLength ? fromLast : fromLength;
    m->TrackRanOut = 1;
}

// The track's state comes from the caller when the caller has stopped the
// track itself (a halt), else it is read here.
void StepTheora(MovieRecord *m, TrackState track)
{
    TheoraMovie *theora = m->Theora;
    TheoraMovieInfo info;
    GetTheoraMovieInfo(theora, &info);
    if (!m->Stopped) {
        const int32_t count = info.FrameCount;
        int trackMs = 0;
        if (m->Sound != -1 && !m->TrackRanOut) {
            trackMs = g_MovieSeams.SoundPositionMs(m->Sound);
            // Read after the position: a track that ends in between has its
            // position reset but is then seen stopped.
            if (track == TRACK_UNREAD)
                track = ReadTrackState(m);
            FollowTrack(m, info, track, trackMs);
        }
        const int32_t wanted = WantedFrame(m, info, trackMs);
        // The picture holds its last frame once it gets there, and the movie
        // ends, when no track drives it any more.
        const bool ends = m->Sound == -1 || m->TrackRanOut;
        const int32_t shown = GetTheoraDisplayFrame(theora);
        // The display frame only moves forward, wrapping past the end.
        if (wanted != shown) {
            AdvanceTheoraMovie(theora, shown > wanted ? count - shown + wanted : wanted - shown);
        } else if (wanted == count - 1 && !(m->PlayType & 2) && ends) {
            m->WasPlaying = 0;
            m->Stopped = 1;
            // A new start plays the track from its start, and follows it.
            m->TrackRanOut = 0;
        }
    }
    if (m->Handler != nullptr) {
        m->Handler(m, m->UserValue);
        m->FrameDelivered = 1;
    }
}

void CloseTheoraPath(MovieRecord *m)
{
    // The decode thread reads the file until it has stopped.
    CloseTheoraMovie(m->Theora);
    if (m->File != 0)
        CloseDataFile(m->File);
    m->File = 0;
    if (m->Sound != -1)
        DeleteSoundHandle(m->Sound, 0);
    m->Theora = nullptr;
    m->Sound = -1;
    m->TheoraFlag = 0;
}

void ReleaseRecordObjects(MovieRecord *m)
{
    if (m->OverlayMode == 1 && m->Overlay != nullptr)
        m->Overlay->UpdateOverlay(nullptr, (IDirectDrawSurface7 *)GetDirectDrawPrimarySurface(), nullptr,
                                  DDOVER_HIDE, nullptr);
    ReleaseMovieObjects(m);
}

// Calls the visit for every Theora movie in the table.
template <class Visit> void ForEachTheora(Visit visit)
{
    for (MovieRecord *m : g_MovieTable.Slots)
        if (m != nullptr && m->TheoraFlag && m->Theora != nullptr)
            visit(m->Theora);
}

} // namespace

const MovieSeams &DefaultMovieSeams()
{
    static const MovieSeams seams = {SystemMicroCount, GetSoundPositionMs, IsSoundPlaying, GetDirectDrawCaps,
                                     SystemClipBox, GetSoundLengthMs};
    return seams;
}

MovieSeams g_MovieSeams = DefaultMovieSeams();

MovieRecord *LookupMovie(int movie)
{
    if (movie < 0 || HandleKindOf(movie) != HANDLEKIND_MOVIE)
        return nullptr;
    const int slot = HandleSlotOf(movie);
    if (slot >= MOVIE_SLOT_COUNT)
        return nullptr;
    MovieRecord *m = g_MovieTable.Slots[slot];
    if (m == nullptr || m->Check != HandleCheckOf(movie))
        return nullptr;
    return m;
}

int OpenMovie(const char *path, int *width, int *height, int mode)
{
    const int slot = FirstFreeSlot();
    if (slot < 0)
        return -1;
    MovieRecord *m = (MovieRecord *)TrackedAllocZero((int)sizeof(MovieRecord), "", __LINE__);
    // The failure lines end their line: the loader's own line follows.
    if (m == nullptr)
        return AppendLog("メモリの確保に失敗しました in OpenMovie\n");
    g_MovieTable.Slots[slot] = m;
    m->Sound = -1;
    m->FrameLayout = g_FrameLayoutSetting;
    m->File = OpenDataFile(path, 0, 1, 0);
    TheoraMovie *theora =
        m->File != 0 ? OpenTheoraMovie(GetInstalledFileFunctions(), m->File, STOCKED_FRAMES) : nullptr;
    if (theora == nullptr && m->File != 0) {
        CloseDataFile(m->File);
        m->File = 0;
    }
    if (theora != nullptr) {
        OpenTheoraPath(m, theora, path, width, height);
    } else {
        m->TempFileFlag = 0;
        if (OpenMovieDirectShow(GetDirectDrawObject(), m, path, width, height, mode) == -1) {
            TrackedFree(m);
            g_MovieTable.Slots[slot] = nullptr;
            return AppendLog("ムービーファイルオープン処理時にエラーが発生しました\n");
        }
        m->CurrentFrame = &m->FrameImage;
    }
    m->Stopped = 1;
    m->WasPlaying = 0;
    m->PlayType = SOUNDPLAY_BACKGROUND;
    m->Check = TakeCheckNumber();
    return MovieHandleOfSlot(slot);
}

int SetMovieFrameHandler(int movie, MovieFrameHandler handler, int userValue)
{
    MovieRecord *m = LookupMovie(movie);
    if (m == nullptr)
        return -1;
    m->Handler = handler;
    m->UserValue = userValue;
    // The open delivered frame 0 to the player's own picture only: a new
    // handler has not been handed it yet.
    if (m->TheoraFlag) {
        m->Theora->ImageDelivered = 0;
        m->Theora->SurfaceDelivered = 0;
    }
    return 0;
}

int StepMovieFrame(int movie, int)
{
    MovieRecord *m = LookupMovie(movie);
    if (m == nullptr)
        return 0;
    if (m->TheoraFlag)
        StepTheora(m, TRACK_UNREAD);
    else
        StepDirectShowMovie(m);
    return 0;
}

int StartMovie(int movie, int playType, int resumeOnly)
{
    MovieRecord *m = LookupMovie(movie);
    if (m == nullptr)
        return -1;
    if (playType == -1)
        playType = m->PlayType;
    if (playType == SOUNDPLAY_WAIT)
        playType = SOUNDPLAY_BACKGROUND;
    if (!m->Stopped || (resumeOnly == 1 && !m->WasPlaying))
        return 0;
    if (m->TheoraFlag) {
        // The clock continues from the frame on screen.
        TheoraMovieInfo info;
        GetTheoraMovieInfo(m->Theora, &info);
        const int32_t shown = GetTheoraDisplayFrame(m->Theora);
        m->ClockOrigin = (int64_t)g_MovieSeams.MicroCount() - (int64_t)(1000000.0 / info.FrameRate * shown);
        if (m->Sound != -1) {
            StartSoundPlayback(m->Sound, playType, 0);
            m->TrackLastMs = g_MovieSeams.SoundPositionMs(m->Sound);
            m->TrackLastAt = (int64_t)g_MovieSeams.MicroCount();
        }
    } else if (m->MediaControl != nullptr) {
        m->MediaControl->Run();
    }
    m->Stopped = 0;
    m->PlayType = playType;
    m->WasPlaying = 1;
    return 0;
}

int HaltMovie(int movie, int keep)
{
    MovieRecord *m = LookupMovie(movie);
    if (m == nullptr)
        return -1;
    if (m->Stopped)
        return 0;
    if (m->TheoraFlag) {
        // Whether the track ended by itself is read before the halt stops it.
        const TrackState track = ReadTrackState(m);
        if (m->Sound != -1)
            StopSoundPlayback(m->Sound);
        StepTheora(m, track);
    } else if (m->MediaControl == nullptr) {
        return 0; // nothing to pause: the movie stays marked running
    } else {
        m->MediaControl->Pause();
    }
    m->Stopped = 1;
    if (keep == 0)
        m->WasPlaying = 0;
    return 0;
}

int DeleteMovieHandle(int movie)
{
    MovieRecord *m = LookupMovie(movie);
    if (m == nullptr)
        return -1;
    if (m->TheoraFlag)
        CloseTheoraPath(m);
    ReleaseRecordObjects(m);
    g_MovieTable.Slots[HandleSlotOf(movie)] = nullptr;
    TrackedFree(m);
    return 0;
}

int SuspendEveryMovie()
{
    for (int i = 0; i < MOVIE_SLOT_COUNT; ++i)
        if (g_MovieTable.Slots[i] != nullptr)
            HaltMovie(MovieHandleOfSlot(i), 1);
    return 0;
}

int ResumeEveryMovie()
{
    for (int i = 0; i < MOVIE_SLOT_COUNT; ++i)
        if (g_MovieTable.Slots[i] != nullptr)
            StartMovie(MovieHandleOfSlot(i), -1, 1);
    return 0;
}

int RestoreMoviesAfterDisplayChange() { return 0; }

int ReleaseMovieSurfaces()
{
    ForEachTheora([](TheoraMovie *t) {
        if (t->Surface != nullptr)
            t->Surface->Release();
        t->Surface = nullptr;
    });
    return 0;
}

// The surfaces went with the old device: new ones, and the next draw fills
// the image again.
int RestoreMoviesAfterDeviceRebuild()
{
    ForEachTheora([](TheoraMovie *t) {
        TheoraPickOverlayFormat(t);
        t->ImageDelivered = 0;
        t->SurfaceDelivered = 0;
    });
    return 0;
}

} // namespace Vornel
