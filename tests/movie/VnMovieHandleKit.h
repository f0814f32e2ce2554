// Shared pieces of the movie handle tests: a clock and sound position the
// test sets, a frame handler that records what it was handed, and a
// recording overlay surface (only UpdateOverlay does anything).
#pragma once

#include "VnMovieTestKit.h"

#include "movie/VnMoviePlayer.h"
#include "sound/VnSound.h"

#include <ddraw.h>

namespace VnMovieTest {

// Movie time of frame k at 30 frames a second, just past its start.
inline int64_t FrameTime(int k) { return (int64_t)k * 1000000 / 30 + 10; }

// The state the installed seams read at call time; a test changes a field between player calls to
// move the clock or the sound, and InstallFakeWorld puts every field back to these defaults.
struct FakeWorld {
    int64_t Now = 1000000000;
    int SoundMs = 0;
    int SoundPlaying = 1; // -1: the sound system's own answer
    int SoundLengthMs = 1000; // as long as small.ogg's picture
    // When false, the three sound seams ignore SoundMs, SoundPlaying and SoundLengthMs and ask the
    // real sound system instead.
    bool FakeSound = false;
    DDCAPS Caps = {};
    int Region = 0; // 0: the real clip box
    // Read only when Region is nonzero: the ClipBox seam then copies Box out and returns Region as
    // its result.
    RECT Box = {};
};
// An inline variable, so every test source shares this one instance with the seam lambdas.
inline FakeWorld g_World;

inline void InstallFakeWorld()
{
    // Resetting first keeps one test's settings from reaching the next; the lambdas capture
    // nothing and read g_World on each call, so later field changes take effect at once.
    g_World = FakeWorld();
    // Tests step time by assigning g_World.Now; FrameTime(k) offsets from it give frame k, e.g.
    // FrameTime(3) = 100010.
    Vornel::g_MovieSeams.MicroCount = [] { return (uint64_t)g_World.Now; };
    Vornel::g_MovieSeams.SoundPositionMs = [](Vornel::HandleId sound) {
        return g_World.FakeSound ? g_World.SoundMs : Vornel::GetSoundPositionMs(sound);
    };
    // Faked only when FakeSound is set and SoundPlaying is not -1: FakeSound with SoundPlaying 0
    // reports 0, while SoundPlaying -1 or FakeSound false reports IsSoundPlaying.
    Vornel::g_MovieSeams.SoundPlaying = [](Vornel::HandleId sound) {
        return g_World.FakeSound && g_World.SoundPlaying != -1 ? g_World.SoundPlaying : Vornel::IsSoundPlaying(sound);
    };
    Vornel::g_MovieSeams.SoundLengthMs = [](Vornel::HandleId sound) {
        return g_World.FakeSound ? g_World.SoundLengthMs : Vornel::GetSoundLengthMs(sound);
    };
    // The whole Caps struct is copied over the caller's, and the caller's pointer comes back.
    Vornel::g_MovieSeams.DirectDrawCaps = [](DDCAPS *out) {
        *out = g_World.Caps;
        return out;
    };
    // With Region 0 the call goes to the default seam, so a real clip box is measured from the DC.
    Vornel::g_MovieSeams.ClipBox = [](HDC dc, RECT *box) {
        if (g_World.Region == 0)
            return Vornel::DefaultMovieSeams().ClipBox(dc, box);
        *box = g_World.Box;
        return g_World.Region;
    };
}

// What the frame handler saw on each call: the display frame, and whether
// the player had a new frame for the image.
struct HandlerCall {
    int displayFrame;
    // The result of FetchTheoraFrame with arguments 1 and 0, taken straight after displayFrame.
    int fetched;
    // Passed through unchanged from the player's call.
    int userValue;
};
// Emptied in MovieHandleTest::SetUp, so it holds only the current test's calls.
inline std::vector<HandlerCall> g_HandlerCalls;

inline void RecordingHandler(Vornel::MovieRecord *movie, int userValue)
{
    // Elements of a braced list are evaluated left to right, so the display frame is read before
    // the fetch can change the movie's image state.
    g_HandlerCalls.push_back({Vornel::GetTheoraDisplayFrame(movie->Theora),
                              Vornel::FetchTheoraFrame(movie->Theora, 1, 0), userValue});
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Records every UpdateOverlay call; every other method is refused.
class RecordingOverlay : public IDirectDrawSurface7 {
public:
    // When hasSource or hasDest is false the pointer was null and the matching RECT stays all
    // zero.
    struct Call {
        bool hasSource, hasDest;
        RECT source, dest;
        DWORD flags;
    };
    std::vector<Call> calls;
    // AddRef and Release only count; Release never frees the object, so its owner must keep it
    // alive for as long as the player holds it.
    ULONG refs = 1;

    STDMETHOD(UpdateOverlay)(LPRECT source, LPDIRECTDRAWSURFACE7, LPRECT dest, DWORD flags, LPDDOVERLAYFX) override
    {
        // The rectangles are copied by value so the test can inspect them after the call returns.
        calls.push_back({source != nullptr, dest != nullptr, source ? *source : RECT{}, dest ? *dest : RECT{},
                         flags});
        // Always succeeds, whatever the rectangles or flags.
        return DD_OK;
    }
    STDMETHOD(QueryInterface)(REFIID, void **out) override
    {
        *out = nullptr;
        // Refuses every interface and nulls the out pointer.
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    STDMETHOD_(ULONG, Release)() override { return --refs; }
    // All the remaining IDirectDrawSurface7 methods return E_NOTIMPL.
    STDMETHOD(AddAttachedSurface)(LPDIRECTDRAWSURFACE7 lpDDSAttachedSurface) override { return E_NOTIMPL; }
    STDMETHOD(AddOverlayDirtyRect)(LPRECT lpRect) override { return E_NOTIMPL; }
    STDMETHOD(Blt)(LPRECT lpDestRect, LPDIRECTDRAWSURFACE7 lpDDSrcSurface, LPRECT lpSrcRect, DWORD dwFlags, LPDDBLTFX lpDDBltFx) override { return E_NOTIMPL; }
    STDMETHOD(BltBatch)(LPDDBLTBATCH lpDDBltBatch, DWORD dwCount, DWORD dwFlags) override { return E_NOTIMPL; }
    STDMETHOD(BltFast)(DWORD dwX, DWORD dwY, LPDIRECTDRAWSURFACE7 lpDDSrcSurface, LPRECT lpSrcRect, DWORD dwTrans) override { return E_NOTIMPL; }
    STDMETHOD(DeleteAttachedSurface)(DWORD dwFlags, LPDIRECTDRAWSURFACE7 lpDDSAttachedSurface) override { return E_NOTIMPL; }
    STDMETHOD(EnumAttachedSurfaces)(LPVOID lpContext, LPDDENUMSURFACESCALLBACK7 lpEnumSurfacesCallback) override { return E_NOTIMPL; }
    STDMETHOD(EnumOverlayZOrders)(DWORD dwFlags, LPVOID lpContext, LPDDENUMSURFACESCALLBACK7 lpfnCallback) override { return E_NOTIMPL; }
    STDMETHOD(Flip)(LPDIRECTDRAWSURFACE7 lpDDSurfaceTargetOverride, DWORD dwFlags) override { return E_NOTIMPL; }
    STDMETHOD(GetAttachedSurface)(LPDDSCAPS2 lpDDSCaps, LPDIRECTDRAWSURFACE7 *lplpDDAttachedSurface) override { return E_NOTIMPL; }
    STDMETHOD(GetBltStatus)(DWORD dwFlags) override { return E_NOTIMPL; }
    STDMETHOD(GetCaps)(LPDDSCAPS2 lpDDSCaps) override { return E_NOTIMPL; }
    STDMETHOD(GetClipper)(LPDIRECTDRAWCLIPPER *lplpDDClipper) override { return E_NOTIMPL; }
    STDMETHOD(GetColorKey)(DWORD dwFlags, LPDDCOLORKEY lpDDColorKey) override { return E_NOTIMPL; }
    STDMETHOD(GetDC)(HDC *lphDC) override { return E_NOTIMPL; }
    STDMETHOD(GetFlipStatus)(DWORD dwFlags) override { return E_NOTIMPL; }
    STDMETHOD(GetOverlayPosition)(LPLONG lplX, LPLONG lplY) override { return E_NOTIMPL; }
    STDMETHOD(GetPalette)(LPDIRECTDRAWPALETTE *lplpDDPalette) override { return E_NOTIMPL; }
    STDMETHOD(GetPixelFormat)(LPDDPIXELFORMAT lpDDPixelFormat) override { return E_NOTIMPL; }
    STDMETHOD(GetSurfaceDesc)(LPDDSURFACEDESC2 lpDDSurfaceDesc) override { return E_NOTIMPL; }
    STDMETHOD(Initialize)(LPDIRECTDRAW lpDD, LPDDSURFACEDESC2 lpDDSurfaceDesc) override { return E_NOTIMPL; }
    STDMETHOD(IsLost)() override { return E_NOTIMPL; }
    STDMETHOD(Lock)(LPRECT lpDestRect, LPDDSURFACEDESC2 lpDDSurfaceDesc, DWORD dwFlags, HANDLE hEvent) override { return E_NOTIMPL; }
    STDMETHOD(ReleaseDC)(HDC hDC) override { return E_NOTIMPL; }
    STDMETHOD(Restore)() override { return E_NOTIMPL; }
    STDMETHOD(SetClipper)(LPDIRECTDRAWCLIPPER lpDDClipper) override { return E_NOTIMPL; }
    STDMETHOD(SetColorKey)(DWORD dwFlags, LPDDCOLORKEY lpDDColorKey) override { return E_NOTIMPL; }
    STDMETHOD(SetOverlayPosition)(LONG lX, LONG lY) override { return E_NOTIMPL; }
    STDMETHOD(SetPalette)(LPDIRECTDRAWPALETTE lpDDPalette) override { return E_NOTIMPL; }
    STDMETHOD(Unlock)(LPRECT lpSurfaceData) override { return E_NOTIMPL; }
    STDMETHOD(UpdateOverlayDisplay)(DWORD dwFlags) override { return E_NOTIMPL; }
    STDMETHOD(UpdateOverlayZOrder)(DWORD dwFlags, LPDIRECTDRAWSURFACE7 lpDDSReference) override { return E_NOTIMPL; }
    STDMETHOD(GetDDInterface)(LPVOID *lplpDD) override { return E_NOTIMPL; }
    STDMETHOD(PageLock)(DWORD dwFlags) override { return E_NOTIMPL; }
    STDMETHOD(PageUnlock)(DWORD dwFlags) override { return E_NOTIMPL; }
    STDMETHOD(SetSurfaceDesc)(LPDDSURFACEDESC2 lpDDSD, DWORD dwFlags) override { return E_NOTIMPL; }
    STDMETHOD(SetPrivateData)(REFGUID tag, LPVOID pData, DWORD cbSize, DWORD dwFlags) override { return E_NOTIMPL; }
    STDMETHOD(GetPrivateData)(REFGUID tag, LPVOID pBuffer, LPDWORD pcbBufferSize) override { return E_NOTIMPL; }
    STDMETHOD(FreePrivateData)(REFGUID tag) override { return E_NOTIMPL; }
    STDMETHOD(GetUniquenessValue)(LPDWORD pValue) override { return E_NOTIMPL; }
    STDMETHOD(ChangeUniquenessValue)() override { return E_NOTIMPL; }
    STDMETHOD(SetPriority)(DWORD prio) override { return E_NOTIMPL; }
    STDMETHOD(GetPriority)(LPDWORD prio) override { return E_NOTIMPL; }
    STDMETHOD(SetLOD)(DWORD lod) override { return E_NOTIMPL; }
    STDMETHOD(GetLOD)(LPDWORD lod) override { return E_NOTIMPL; }
};
#pragma GCC diagnostic pop

// The movie table empty and fresh, the fake world in place, the sound
// system started where there is a device; every movie is deleted after.
class MovieHandleTest : public TheoraTest {
protected:
    // The order matters: the base fixture, COM, then the sound system, whose result sound_ keeps
    // for HasSound.
    void SetUp() override
    {
        TheoraTest::SetUp();
        CoInitialize(nullptr);
        sound_ = Vornel::StartSoundSystem();
        // A slot still filled means an earlier test left a movie open, and this test stops here.
        for (Vornel::MovieRecord *m : Vornel::g_MovieTable.Slots)
            ASSERT_EQ(nullptr, m) << "a movie of an earlier test is still open";
        // Set back to 0 so each test starts from the same table state.
        Vornel::g_MovieTable.NextCheck = 0;
        InstallFakeWorld();
        g_HandlerCalls.clear();
    }
    void TearDown() override
    {
        // Movies are deleted through their handles before the sound system ends and before the
        // base TearDown, whose tracked-block and decode-thread checks would otherwise fail.
        for (int i = 0; i < Vornel::MOVIE_SLOT_COUNT; ++i)
            if (Vornel::g_MovieTable.Slots[i] != nullptr)
                Vornel::DeleteMovieHandle(Vornel::MovieHandleOfSlot(i));
        Vornel::EndSoundSystem();
        // Restores the real seams, so no fake clock or sound reaches a later test.
        Vornel::g_MovieSeams = Vornel::DefaultMovieSeams();
        CoUninitialize();
        TheoraTest::TearDown();
    }
    // True only when StartSoundSystem returned 0; sound_ starts at -1, so it is false before
    // SetUp.
    bool HasSound() const { return sound_ == 0; }
    // Opens the named fixture by its full path; width and height are optional outputs.
    int OpenFixture(const char *name, int *width = nullptr, int *height = nullptr)
    {
        return Vornel::OpenMovie(Fixture(name).c_str(), width, height, 0);
    }
    // Maps a movie handle to its record; Shown dereferences that result, so it needs a movie that
    // is still open.
    static Vornel::MovieRecord *Record(int movie) { return Vornel::LookupMovie(movie); }
    static int Shown(int movie) { return Vornel::GetTheoraDisplayFrame(Record(movie)->Theora); }

    int sound_ = -1;
};

} // namespace VnMovieTest
