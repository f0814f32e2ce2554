// The DirectShow path of the movies: a filter graph that ends in the
// engine's renderer, built and left stopped by the open; the step's frame
// hand-over and end test; the release shared by a failed open and a delete.
#include "movie/VnMoviePlayer.h"
#include "movie/VnMovieRender.h"
#include "file/VnFileInternal.h"
#include "system/VnSystem.h"

#include <dshow.h>
#include <string>

namespace Vornel {

MovieDShowTestHooks g_MovieDShowTestHooks;

namespace {

const int COPY_PIECE = 1048576;
// How long a delete waits for the graph to reach the stopped state.
const DWORD STOP_WAIT_MS = 5000;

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

bool RenderWidePath(MovieRecord *m) { return SUCCEEDED(m->Graph->RenderFile(m->WidePath, nullptr)); }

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
    return copied && RenderWidePath(m);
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
    return RenderTemporaryCopy(m, path);
}

void StopGraph(MovieRecord *m)
{
    if (m->MediaControl == nullptr)
        return;
    Trace("Stop");
    m->MediaControl->Stop();
    OAFilterState state = State_Running;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < STOP_WAIT_MS) {
        const HRESULT hr = m->MediaControl->GetState(100, &state);
        if (FAILED(hr))
            return;
        if (hr == S_OK && state == State_Stopped) {
            Trace("Stopped");
            return;
        }
    }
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
    StopGraph(m);
    if (m->Renderer != nullptr) {
        Trace("FreeBuffer");
        m->Renderer->FreeFrameBuffer();
    }
    m->FrameImage.pixels = nullptr;
    m->Renderer = nullptr; // the graph's: it goes with the graph
    Release(&held, "Release Renderer");
    ReleaseAll(m->Spare1);
    Release(&m->Overlay);
    ReleaseAll(m->Spare2);
    ReleaseAll(m->Spare3);
    Release(&m->BasicAudio, "Release BasicAudio");
    Release(&m->MediaSeeking, "Release MediaSeeking");
    Release(&m->MediaControl, "Release MediaControl");
    Release(&m->Graph, "Release Graph");
    if (m->Event != nullptr)
        CloseHandle(m->Event);
    m->Event = nullptr;
    if (m->TempFileFlag == 1) {
        Trace("DeleteFile");
        DeleteFileW(m->WidePath);
        m->TempFileFlag = 0;
    }
}

} // namespace Vornel
