// The DirectShow path of the movies: a filter graph that ends in the
// engine's renderer, built and left stopped by the open; the step's frame
// hand-over and end test; the release shared by a failed open and a delete.
#include "movie/VnMoviePlayer.h"
#include "movie/VnMovieRender.h"
#include "file/VnFileInternal.h"
#include "system/VnSystem.h"

#include <dshow.h>
#include <new>
#include <string>

namespace Vornel {

MovieDShowTestHooks g_MovieDShowTestHooks;

namespace {

const int COPY_PIECE = 1048576;
// How long a delete's teardown waits for the graph to reach the stopped state.
const DWORD STOP_WAIT_MS = 5000;
// A damaged file can hold RenderFile, and a graph's stop, for good under
// some parsers: the same limits as the MP3 conversion's graph.
const DWORD RENDER_LIMIT_MS = 10000;
const DWORD RENDER_GRACE_MS = 2000;
const DWORD TEARDOWN_LIMIT_MS = 500;

// Graph jobs given up on and still running.
volatile LONG g_GraphJobsLeft;

void Trace(const char *event)
{
    if (g_MovieDShowTestHooks.Trace != nullptr)
        g_MovieDShowTestHooks.Trace(event);
}

bool HookFails(MovieOpenFailStep step) { return g_MovieDShowTestHooks.FailStep == step; }

template <class Interface> void Release(Interface **slot, const char *name = nullptr)
{
    if (*slot == nullptr)
        return;
    if (name != nullptr)
        Trace(name);
    (*slot)->Release();
    *slot = nullptr;
}

template <class Interface, size_t Count> void ReleaseAll(Interface *(&slots)[Count])
{
    for (Interface *&slot : slots)
        Release(&slot);
}

// Asks the graph for one of its interfaces into the record's field.
template <class Interface> bool QueryGraph(MovieRecord *m, REFIID iid, Interface **out, MovieOpenFailStep step)
{
    if (HookFails(step))
        return false;
    return SUCCEEDED(m->Graph->QueryInterface(iid, (void **)out)) && *out != nullptr;
}

void ClearFrameState(MovieRecord *m)
{
    m->FrameImage.pixels = nullptr;
    m->FrameDelivered = 0;
    m->OverlayX = m->OverlayY = m->OverlayScale = m->OverlayShown = 0;
    m->OverlaySource = RECT{};
    m->OverlayDest = RECT{};
}

// The renderer under the graph and holding the open's own reference; false
// when the graph refuses it (it is then destroyed).
bool AddRenderer(MovieRecord *m)
{
    m->Renderer = NewMovieRender(nullptr, nullptr);
    if (m->Renderer == nullptr)
        return false;
    m->Renderer->AddRef();
    if (!HookFails(MOVIE_FAIL_RENDERER) &&
        SUCCEEDED(m->Graph->AddFilter(static_cast<IBaseFilter *>(m->Renderer), L"MovieRenderer")))
        return true;
    m->Renderer->Release();
    m->Renderer = nullptr;
    return false;
}

// The path in the record's wide path; false when it does not fit.
bool SetWidePath(MovieRecord *m, const char *path, UINT codePage)
{
    const int units = (int)(sizeof m->WidePath / sizeof m->WidePath[0]);
    if (MultiByteToWideChar(codePage, 0, path, -1, m->WidePath, units) > 0)
        return true;
    m->WidePath[0] = 0;
    return false;
}

DWORD HookedLimit(DWORD hooked, DWORD normal) { return hooked != 0 ? hooked : normal; }

// A hold of 1 holds every call; 2 only a render of the copy.
void WaitWhileHeld(volatile LONG *hold, bool copy = true)
{
    while (*hold == 1 || (*hold == 2 && copy))
        Sleep(1);
}

// RenderFile on a thread of its own, holding references of its own: given
// up on, it outlives the record and cleans up after itself.
struct RenderJob {
    IGraphBuilder *graph;
    V_CMovieRender *renderer;
    WCHAR path[MAX_PATH];
    bool copy; // the path names a temporary copy
    HRESULT result;
};

void RenderWork(void *p)
{
    RenderJob *job = (RenderJob *)p;
    WaitWhileHeld(&g_MovieDShowTestHooks.HoldRender, job->copy);
    job->result = job->graph->RenderFile(job->path, nullptr);
}

// At the limit: the graph is asked to give up, and the copy goes at once
// where the system lets it (the graph's file source may still hold it).
void RenderCut(void *p)
{
    RenderJob *job = (RenderJob *)p;
    job->graph->Abort();
    if (job->copy && DeleteFileW(job->path))
        job->copy = false;
}

void EndRenderJob(RenderJob *job)
{
    job->renderer->Release();
    job->graph->Release();
    delete job;
}

// RenderFile came back after the open had failed: the graph and its file
// are the job's to let go.
void RenderAbandoned(void *p)
{
    RenderJob *job = (RenderJob *)p;
    job->renderer->FreeFrameBuffer();
    const bool copy = job->copy;
    WCHAR path[MAX_PATH];
    CopyMemory(path, job->path, sizeof path);
    EndRenderJob(job);
    if (copy)
        DeleteFileW(path);
    InterlockedDecrement(&g_GraphJobsLeft);
}

// The graph renders the record's wide path within the limit. Given up on,
// the record lets go of the graph without stopping it or touching the
// renderer (the job does both, with the copy, when RenderFile returns).
bool RenderWidePath(MovieRecord *m)
{
    RenderJob *job = new (std::nothrow) RenderJob{m->Graph, m->Renderer, {}, m->TempFileFlag == 1, E_FAIL};
    if (job == nullptr)
        return false;
    CopyMemory(job->path, m->WidePath, sizeof job->path);
    job->graph->AddRef();
    job->renderer->AddRef();
    InterlockedIncrement(&g_GraphJobsLeft);
    const V_BoundedResult run = V_RunBounded({RenderWork, RenderCut, RenderAbandoned, job},
                                             HookedLimit(g_MovieDShowTestHooks.RenderLimitMs, RENDER_LIMIT_MS),
                                             HookedLimit(g_MovieDShowTestHooks.RenderGraceMs, RENDER_GRACE_MS));
    if (run == V_BOUNDED_ABANDONED) {
        m->GraphAbandoned = 1;
        m->TempFileFlag = 0;
        return false;
    }
    InterlockedDecrement(&g_GraphJobsLeft);
    const bool rendered = run == V_BOUNDED_DONE && SUCCEEDED(job->result);
    EndRenderJob(job);
    return rendered;
}

// Copies size bytes from the data file into the temporary file in pieces of
// at most 1 MiB; false on any short read or write.
bool CopyPieces(uintptr_t file, HANDLE temp, uint8_t *buffer, int size)
{
    int piece = 0;
    for (int copied = 0; copied < size;) {
        int chunk = size - copied < COPY_PIECE ? size - copied : COPY_PIECE;
        ++piece;
        int want = piece == g_MovieDShowTestHooks.ShortReadPiece ? chunk - 1 : chunk;
        const int got = ReadDataFile(buffer, 1, (unsigned)want, file);
        if (got != chunk)
            return false;
        DWORD written = 0;
        if (!WriteFile(temp, buffer, (DWORD)got, &written, nullptr) || (int)written != got)
            return false;
        if (g_MovieDShowTestHooks.Piece != nullptr)
            g_MovieDShowTestHooks.Piece(got);
        copied += got;
    }
    return true;
}

int DataFileSize(uintptr_t file)
{
    SeekDataFile(file, 0, SEEK_END);
    const int size = TellDataFile(file);
    SeekDataFile(file, 0, SEEK_SET);
    return size;
}

// DirectShow cannot open the path (a file inside an archive, say): the
// bytes go through the data-file layer into a temporary file that the
// graph renders instead. On failure no copy is left.
bool RenderTemporaryCopy(MovieRecord *m, const char *path)
{
    if (m->TempFileFlag == 1)
        return false;
    const uintptr_t file = OpenDataFile(path, 0, 1, 0);
    if (file == 0)
        return false;
    const int size = DataFileSize(file);
    uint8_t *buffer = (uint8_t *)TrackedAlloc(COPY_PIECE, "", __LINE__);
    if (buffer == nullptr) {
        CloseDataFile(file);
        return false;
    }
    char name[FILE_PATH_SIZE];
    HANDLE temp = (HANDLE)CreateTempWriteFile(name);
    if (temp == nullptr) {
        CloseDataFile(file);
        TrackedFree(buffer);
        return false;
    }
    // The name was made by the system in its temporary folder and fits.
    MultiByteToWideChar(932, 0, name, -1, m->WidePath, (int)(sizeof m->WidePath / sizeof m->WidePath[0]));
    m->TempFileFlag = 1;
    const bool copied = size >= 0 && CopyPieces(file, temp, buffer, size);
    CloseDataFile(file);
    CloseHandle(temp);
    TrackedFree(buffer);
    // A copy that failed or was refused is deleted by the release.
    return copied && m->GraphAbandoned == 0 && RenderWidePath(m);
}

bool BuildGraph(MovieRecord *m, const char *path, std::string *message)
{
    *message = "CLSID_FilterGraph の作成に失敗しました";
    if (HookFails(MOVIE_FAIL_GRAPH) || FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC,
                                                               IID_IGraphBuilder, (void **)&m->Graph)))
        return false;
    *message = "Could not add renderer filter to graph!";
    if (!AddRenderer(m))
        return false;
    *message = "BasicAudio インターフェースの取得に失敗しました";
    if (!QueryGraph(m, IID_IBasicAudio, &m->BasicAudio, MOVIE_FAIL_AUDIO))
        return false;
    *message = "IID_IMediaControlインターフェイスの取得に失敗しました";
    if (!QueryGraph(m, IID_IMediaControl, &m->MediaControl, MOVIE_FAIL_CONTROL))
        return false;
    *message = "IID_IMediaSeekingインターフェイスの取得に失敗しました";
    if (!QueryGraph(m, IID_IMediaSeeking, &m->MediaSeeking, MOVIE_FAIL_SEEKING))
        return false;
    if (SetWidePath(m, path, (UINT)g_System.CodePage) && RenderWidePath(m))
        return true;
    *message = std::string("ファイル:") + path + " が開けませんでした";
    // A graph given up on is not asked again.
    return m->GraphAbandoned == 0 && RenderTemporaryCopy(m, path);
}

// What a delete or a failed open lets go of in the graph, taken out of the
// record: stopped, released and the copy deleted on a thread of its own.
struct TeardownJob {
    IGraphBuilder *graph;
    IMediaControl *control;
    IMediaSeeking *seeking;
    IBasicAudio *audio;
    V_CMovieRender *renderer; // the graph's
    V_CMovieRender *held;     // a reference of the open's own, or null
    bool stop;
    bool copy;
    WCHAR path[MAX_PATH];
};

void StopGraph(IMediaControl *control)
{
    WaitWhileHeld(&g_MovieDShowTestHooks.HoldStop);
    Trace("Stop");
    control->Stop();
    OAFilterState state = State_Running;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < STOP_WAIT_MS) {
        const HRESULT hr = control->GetState(100, &state);
        if (FAILED(hr))
            return;
        if (hr == S_OK && state == State_Stopped) {
            Trace("Stopped");
            return;
        }
    }
}

void TeardownWork(void *p)
{
    TeardownJob *job = (TeardownJob *)p;
    if (job->stop && job->control != nullptr)
        StopGraph(job->control);
    if (job->renderer != nullptr) {
        Trace("FreeBuffer");
        job->renderer->FreeFrameBuffer();
    }
    Release(&job->held, "Release Renderer");
    Release(&job->audio, "Release BasicAudio");
    Release(&job->seeking, "Release MediaSeeking");
    Release(&job->control, "Release MediaControl");
    if (job->graph != nullptr) {
        Trace("Release Graph");
        const ULONG left = job->graph->Release();
        job->graph = nullptr;
        if (g_MovieDShowTestHooks.GraphReleased != nullptr)
            g_MovieDShowTestHooks.GraphReleased(left);
    }
}

// After the graph, whose file source held the copy until then. Never on the
// caller's and the job's thread at once (see ReleaseMovieObjects).
void DeleteCopy(TeardownJob *job)
{
    if (!job->copy)
        return;
    job->copy = false;
    Trace("DeleteFile");
    DeleteFileW(job->path);
}

// At the limit: the copy goes at once where the system lets it (the stuck
// graph's file source may still hold it); once gone, its name may be
// another movie's copy, so the job no longer deletes it.
void TeardownCut(void *p)
{
    TeardownJob *job = (TeardownJob *)p;
    if (job->copy && DeleteFileW(job->path))
        job->copy = false;
}

void TeardownAbandoned(void *p)
{
    TeardownJob *job = (TeardownJob *)p;
    DeleteCopy(job);
    delete job;
    InterlockedDecrement(&g_GraphJobsLeft);
}

// Runs under the renderer's frame lock: the frame image points at its
// buffer only while the handler copies it.
void HandFrameOver(void *context, const uint8_t *pixels, int width, int height, int pitch)
{
    MovieRecord *m = (MovieRecord *)context;
    // The image was made at the record's size: another size is dropped.
    if (m->Handler == nullptr || width != m->Width || height != m->Height)
        return;
    BASEIMAGE &frame = m->FrameImage;
    frame.width = width;
    frame.height = height;
    frame.pitch = pitch;
    frame.pixels = (void *)pixels;
    SetupRgb24Format(&frame.format);
    m->CurrentFrame = &frame;
    m->Handler(m, m->UserValue);
    frame.pixels = nullptr;
}

} // namespace

int OpenMovieDirectShow(void *, MovieRecord *m, const char *path, int *width, int *height, int)
{
    ClearFrameState(m);
    std::string message;
    if (!BuildGraph(m, path, &message)) {
        // Connected or not, the renderer's buffer is freed with the graph.
        ReleaseMovieObjects(m, m->Renderer);
        return AppendLog(message.c_str());
    }
    // Without a stop position the step never ends the movie by position.
    if (HookFails(MOVIE_FAIL_STOP_POSITION) || FAILED(m->MediaSeeking->GetStopPosition(&m->StopPosition)))
        m->StopPosition = INT64_MAX;
    m->Width = m->Renderer->Width();
    m->Height = m->Renderer->Height();
    if (width != nullptr)
        *width = m->Width;
    if (height != nullptr)
        *height = m->Height;
    m->Renderer->Release(); // the graph keeps its own
    return 0;
}

void StepDirectShowMovie(MovieRecord *m)
{
    if (m->Renderer != nullptr)
        m->Renderer->TakeNewFrame(HandFrameOver, m);
    if (m->MediaSeeking == nullptr || m->MediaControl == nullptr)
        return;
    LONGLONG now = 0;
    if (FAILED(m->MediaSeeking->GetCurrentPosition(&now)) || now < m->StopPosition)
        return;
    if (m->PlayType & 2) {
        LONGLONG start = 0, stop = 0;
        m->MediaSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
        m->MediaControl->Run();
    } else {
        m->WasPlaying = 0;
        m->Stopped = 1;
    }
}

void ReleaseMovieObjects(MovieRecord *m, V_CMovieRender *held)
{
    // A graph given up on during RenderFile is the job's: neither stopped
    // nor its renderer touched here.
    const bool abandoned = m->GraphAbandoned != 0;
    TeardownJob parts{m->Graph, m->MediaControl, m->MediaSeeking, m->BasicAudio, abandoned ? nullptr : m->Renderer,
                      held, !abandoned, m->TempFileFlag == 1, {}};
    CopyMemory(parts.path, m->WidePath, sizeof parts.path);
    m->Graph = nullptr;
    m->MediaControl = nullptr;
    m->MediaSeeking = nullptr;
    m->BasicAudio = nullptr;
    m->FrameImage.pixels = nullptr;
    m->Renderer = nullptr; // the graph's: it goes with the graph
    m->TempFileFlag = 0;
    m->GraphAbandoned = 0;
    ReleaseAll(m->Spare1);
    Release(&m->Overlay);
    ReleaseAll(m->Spare2);
    ReleaseAll(m->Spare3);
    if (m->Event != nullptr)
        CloseHandle(m->Event);
    m->Event = nullptr;
    // Without memory for a job of its own, the teardown runs here, as it
    // does when no thread can be had.
    TeardownJob *job = new (std::nothrow) TeardownJob(parts);
    if (job == nullptr) {
        TeardownWork(&parts);
        DeleteCopy(&parts);
        return;
    }
    InterlockedIncrement(&g_GraphJobsLeft);
    // The copy is the cut's (here, at the limit), then this thread's or,
    // given up on, the job's after the cut: one at a time.
    switch (V_RunBounded({TeardownWork, TeardownCut, TeardownAbandoned, job},
                         HookedLimit(g_MovieDShowTestHooks.TeardownLimitMs, TEARDOWN_LIMIT_MS), 0)) {
    case V_BOUNDED_ABANDONED:
        AppendLogText("ムービー用グラフの停止が遅れているため、解放を待たずに続けます\n");
        return;
    case V_BOUNDED_NO_THREAD:
        TeardownWork(job);
        break;
    default:
        break;
    }
    DeleteCopy(job);
    delete job;
    InterlockedDecrement(&g_GraphJobsLeft);
}

int GetMovieGraphJobsLeftForTest() { return (int)g_GraphJobsLeft; }

} // namespace Vornel
