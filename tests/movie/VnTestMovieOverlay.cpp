// Movie overlays with two fakes, since the engine makes no overlay surface
// and DirectDraw under Wine reports no overlay caps: a recording surface and
// the caps (and clip box) the test sets. The records get overlay mode 1
// from the test.
#include "VnMovieHandleKit.h"

using namespace Vornel;
using namespace VnMovieTest;

namespace {

[[maybe_unused]] const std::string &g_Fixtures = FixtureFolder();

class MovieOverlay : public MovieHandleTest {
protected:
    void SetUp() override
    {
        MovieHandleTest::SetUp();
        saved_ = {g_System.MainWindow, g_System.ClientRect, g_System.WindowMode};
        g_System.MainWindow = GetDesktopWindow();
        g_System.WindowMode = 0;
        g_System.ClientRect = RECT{1000, 500, 1640, 980};
    }
    void TearDown() override
    {
        MovieHandleTest::TearDown();
        EXPECT_EQ(1u, surface_.refs) << "the delete releases the overlay surface";
        g_System.MainWindow = saved_.window;
        g_System.ClientRect = saved_.client;
        g_System.WindowMode = saved_.windowMode;
    }
    // A DirectShow-path record of 100 x 50 shown through the surface.
    int AddOverlayMovie(int mode = 1, RecordingOverlay *surface = nullptr)
    {
        int slot = 0;
        while (g_MovieTable.Slots[slot] != nullptr)
            ++slot;
        MovieRecord *m = (MovieRecord *)TrackedAllocZero((int)sizeof(MovieRecord), "", __LINE__);
        m->Check = g_MovieTable.NextCheck++;
        m->Sound = -1;
        m->Stopped = 1;
        m->Width = 100;
        m->Height = 50;
        m->OverlayMode = mode;
        m->FrameDelivered = 1;
        m->Overlay = surface != nullptr ? surface : &surface_;
        m->Overlay->AddRef();
        g_MovieTable.Slots[slot] = m;
        return MovieHandleOfSlot(slot);
    }
    void ExpectShown(const RECT &source, const RECT &dest)
    {
        ASSERT_FALSE(surface_.calls.empty());
        const RecordingOverlay::Call &c = surface_.calls.back();
        EXPECT_EQ((DWORD)DDOVER_SHOW, c.flags);
        ASSERT_TRUE(c.hasSource && c.hasDest);
        EXPECT_TRUE(EqualRect(&source, &c.source))
            << c.source.left << "," << c.source.top << "," << c.source.right << "," << c.source.bottom;
        EXPECT_TRUE(EqualRect(&dest, &c.dest))
            << c.dest.left << "," << c.dest.top << "," << c.dest.right << "," << c.dest.bottom;
    }
    void ExpectHidden(int movie)
    {
        ASSERT_FALSE(surface_.calls.empty());
        const RecordingOverlay::Call &c = surface_.calls.back();
        EXPECT_EQ((DWORD)DDOVER_HIDE, c.flags);
        EXPECT_FALSE(c.hasSource || c.hasDest);
        const MovieRecord *m = LookupMovie(movie);
        EXPECT_EQ(0, m->OverlayShown);
        EXPECT_TRUE(IsRectEmpty(&m->OverlaySource) && m->OverlaySource.left == 0 && m->OverlaySource.right == 0);
        EXPECT_TRUE(m->OverlayDest.left == 0 && m->OverlayDest.top == 0 && m->OverlayDest.right == 0 &&
                    m->OverlayDest.bottom == 0);
    }

    RecordingOverlay surface_;
    struct {
        HWND window;
        RECT client;
        int32_t windowMode;
    } saved_ = {};
};

} // namespace

// Placed, clipped by the client area at each edge, the source trimmed by
// the cut divided by the scale.
TEST_F(MovieOverlay, PlacementClipsAndTrimsTheSource)
{
    const struct {
        int x, y, scale;
        RECT source, dest;
    } cases[] = {
        {10, 20, 2, {0, 0, 100, 50}, {1010, 520, 1210, 620}},
        {-21, 20, 2, {10, 0, 100, 50}, {1000, 520, 1179, 620}},
        {600, 20, 2, {0, 0, 20, 50}, {1600, 520, 1640, 620}},
        {10, -10, 1, {0, 10, 100, 50}, {1010, 500, 1110, 540}},
        {10, 470, 1, {0, 0, 100, 10}, {1010, 970, 1110, 980}},
    };
    const int movie = AddOverlayMovie();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.x * 1000 + c.y);
        EXPECT_EQ(0, PositionMovieOverlay(c.x, c.y, c.scale, movie, 1));
        ExpectShown(c.source, c.dest);
        const MovieRecord *m = LookupMovie(movie);
        EXPECT_EQ(c.x, m->OverlayX);
        EXPECT_EQ(c.y, m->OverlayY);
        EXPECT_EQ(c.scale, m->OverlayScale);
        EXPECT_EQ(1, m->OverlayShown);
    }
}

TEST_F(MovieOverlay, SamePlacementTwiceCallsOnce)
{
    const int movie = AddOverlayMovie();
    PositionMovieOverlay(10, 20, 2, movie, 1);
    PositionMovieOverlay(10, 20, 2, movie, 1);
    EXPECT_EQ(1u, surface_.calls.size());
}

// An empty clipped destination hides the overlay and zeroes the stored
// rectangles, so that the next visible placement is sent again.
TEST_F(MovieOverlay, EmptyClipHidesAndTheNextShowIsSent)
{
    const int movie = AddOverlayMovie();
    PositionMovieOverlay(10, 20, 2, movie, 1);
    PositionMovieOverlay(2000, 20, 2, movie, 1);
    ASSERT_EQ(2u, surface_.calls.size());
    ExpectHidden(movie);
    PositionMovieOverlay(10, 20, 2, movie, 1);
    ASSERT_EQ(3u, surface_.calls.size());
    ExpectShown({0, 0, 100, 50}, {1010, 520, 1210, 620});
    // A hide asked for by the caller.
    PositionMovieOverlay(10, 20, 2, movie, 0);
    ExpectHidden(movie);
}

TEST_F(MovieOverlay, ScaleZeroHides)
{
    const int movie = AddOverlayMovie();
    for (int scale : {0, -3}) {
        EXPECT_EQ(0, PositionMovieOverlay(10, 20, scale, movie, 1));
        ExpectHidden(movie);
    }
}

// Windowed, the window's clip box: none or a complex one hides, a plain
// one clips.
TEST_F(MovieOverlay, WindowClipBox)
{
    g_System.WindowMode = 1;
    const int movie = AddOverlayMovie();
    for (int region : {NULLREGION, COMPLEXREGION}) {
        g_World.Region = region;
        g_World.Box = RECT{0, 0, 640, 480};
        PositionMovieOverlay(10, 20, 2, movie, 1);
        ExpectHidden(movie);
    }
    g_World.Region = SIMPLEREGION;
    g_World.Box = RECT{0, 0, 50, 1000};
    PositionMovieOverlay(10, 20, 2, movie, 1);
    ExpectShown({0, 0, 20, 50}, {1010, 520, 1050, 620});
    // Full screen asks for no clip box.
    g_System.WindowMode = 0;
    g_World.Region = NULLREGION;
    PositionMovieOverlay(10, 20, 2, movie, 1);
    ExpectShown({0, 0, 100, 50}, {1010, 520, 1210, 620});
}

// Each alignment cap on its own, over the placement clipped on the left
// (source 10..100, width 90; destination 1000..1179, width 179).
TEST_F(MovieOverlay, AlignmentCapsTrim)
{
    const struct {
        DWORD cap;
        DWORD DDCAPS::*field;
        DWORD value;
        RECT source, dest;
    } cases[] = {
        {DDCAPS_ALIGNBOUNDARYSRC, &DDCAPS::dwAlignBoundarySrc, 8, {8, 0, 100, 50}, {1000, 520, 1179, 620}},
        {DDCAPS_ALIGNSIZESRC, &DDCAPS::dwAlignSizeSrc, 16, {10, 0, 90, 50}, {1000, 520, 1179, 620}},
        {DDCAPS_ALIGNBOUNDARYDEST, &DDCAPS::dwAlignBoundaryDest, 16, {10, 0, 100, 50}, {992, 520, 1179, 620}},
        {DDCAPS_ALIGNSIZEDEST, &DDCAPS::dwAlignSizeDest, 64, {10, 0, 100, 50}, {1000, 520, 1128, 620}},
        // The cap without its value does nothing.
        {DDCAPS_ALIGNSIZEDEST, &DDCAPS::dwAlignSizeDest, 0, {10, 0, 100, 50}, {1000, 520, 1179, 620}},
    };
    const int movie = AddOverlayMovie();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cap);
        g_World.Caps = DDCAPS();
        g_World.Caps.dwCaps = c.cap;
        g_World.Caps.*c.field = c.value;
        PositionMovieOverlay(-21, 20, 2, movie, 1);
        ExpectShown(c.source, c.dest);
        PositionMovieOverlay(2000, 0, 1, movie, 1); // hidden: the next placement is sent
    }
}

// Remainders are unsigned: a destination left of the screen's origin moves
// by the remainder of its unsigned value; a destination aligned away hides.
TEST_F(MovieOverlay, AlignmentRemaindersAreUnsigned)
{
    g_System.ClientRect = RECT{-100, 0, 540, 480};
    g_World.Caps.dwCaps = DDCAPS_ALIGNBOUNDARYDEST;
    g_World.Caps.dwAlignBoundaryDest = 16;
    const int movie = AddOverlayMovie();
    PositionMovieOverlay(10, 0, 1, movie, 1);
    // -90 as unsigned leaves 6 over a multiple of 16 (signed would be -10).
    ExpectShown({0, 0, 100, 50}, {-96, 0, 10, 50});

    g_System.ClientRect = RECT{1000, 500, 1640, 980};
    g_World.Caps.dwCaps = DDCAPS_ALIGNSIZEDEST;
    g_World.Caps.dwAlignSizeDest = 256;
    PositionMovieOverlay(-21, 20, 2, movie, 1);
    ExpectHidden(movie);
}

// Mode 0 or an undelivered frame is left alone by both operations;
// the refresh visits DirectShow slots in mode 1 with their stored placement.
TEST_F(MovieOverlay, RefreshVisitsOnlyDirectShowOverlays)
{
    RecordingOverlay other;
    const int shown = AddOverlayMovie();
    const int plain = AddOverlayMovie(0, &other);
    const int undelivered = AddOverlayMovie(1, &other);
    LookupMovie(undelivered)->FrameDelivered = 0;
    const int theora = OpenFixture("silent.ogg");
    ASSERT_NE(-1, theora);
    LookupMovie(theora)->OverlayMode = 1;
    for (int movie : {plain, undelivered})
        EXPECT_EQ(0, PositionMovieOverlay(10, 20, 2, movie, 1));
    EXPECT_TRUE(other.calls.empty());

    MovieRecord *m = LookupMovie(shown);
    m->OverlayX = 10;
    m->OverlayY = 20;
    m->OverlayScale = 2;
    m->OverlayShown = 1;
    EXPECT_EQ(0, RefreshMovieOverlays());
    ASSERT_EQ(1u, surface_.calls.size());
    ExpectShown({0, 0, 100, 50}, {1010, 520, 1210, 620});
    EXPECT_EQ(0, RefreshMovieOverlays());
    EXPECT_EQ(1u, surface_.calls.size()) << "nothing moved";
    EXPECT_TRUE(other.calls.empty());
    LookupMovie(theora)->OverlayMode = 0;
    // The delete hides a shown overlay before releasing it.
    EXPECT_EQ(0, DeleteMovieHandle(shown));
    EXPECT_EQ((DWORD)DDOVER_HIDE, surface_.calls.back().flags);
    DeleteMovieHandle(plain);
    DeleteMovieHandle(undelivered);
    EXPECT_EQ(1u, other.refs);
}
