// Movie overlays: a DirectShow movie shown through a DirectDraw overlay
// surface over the main window, placed, clipped to the window and aligned
// to what the hardware allows, or hidden.
#include "movie/VnMoviePlayer.h"
#include "graphics/VnGraphics.h"
#include "system/VnSystem.h"

namespace Vornel {

namespace {

// Source is in movie pixels; Dest and Clip start in client coordinates and become screen
// coordinates. The two widths are kept apart from the rectangles because only widths are aligned
// to the hardware.
struct OverlayPlacement {
    RECT Source, Dest, Clip;
    int32_t SourceWidth, DestWidth;
};

// Windowed: only a plain rectangle of the window shows; a covered or
// partly covered window hides the overlay.
void ClipToVisibleWindow(OverlayPlacement *p, int *show)
{
    HWND window = GetEngineWindow();
    if (!IsWindowedMode() || window == nullptr)
        return;
    HDC dc = GetDC(window);
    if (dc == nullptr)
        return;
    RECT box;
    // GetDC gives the client area's DC, so the box is in the same client coordinates as Clip. Any
    // other result, such as ERROR, leaves Clip as it was.
    const int region = g_MovieSeams.ClipBox(dc, &box);
    if (region == NULLREGION || region == COMPLEXREGION)
        *show = 0;
    else if (region == SIMPLEREGION)
        IntersectRectInPlace(&p->Clip, &box);
    ReleaseDC(window, dc);
}

// The source loses what the clip cuts off the destination, in source pixels.
void TrimSourceToClip(OverlayPlacement *p, int scale)
{
    RECT &s = p->Source;
    const RECT &d = p->Dest, &c = p->Clip;
    if (d.left < c.left) {
        // Destination pixels become source pixels by dividing by the scale, truncating. For
        // example, scale 2 with Dest.left 10 and Clip.left 15 gives a cut of 5 / 2 = 2.
        const int32_t cut = (c.left - d.left) / scale;
        s.left += cut;
        p->SourceWidth -= cut;
    }
    if (d.right > c.right) {
        const int32_t cut = (d.right - c.right) / scale;
        s.right -= cut;
        p->SourceWidth -= cut;
    }
    // Vertical trims change no tracked width, since only widths are aligned later.
    if (d.top < c.top)
        s.top += (c.top - d.top) / scale;
    if (d.bottom > c.bottom)
        s.bottom -= (d.bottom - c.bottom) / scale;
    p->Dest = c;
    p->DestWidth = c.right - c.left;
}

// Every caller first checks that step is not 0.
uint32_t Remainder(int32_t value, DWORD step) { return (uint32_t)value % (uint32_t)step; }

void AlignToCaps(OverlayPlacement *p)
{
    DDCAPS caps;
    memset(&caps, 0, sizeof caps);
    caps.dwSize = sizeof caps;
    g_MovieSeams.DirectDrawCaps(&caps);
    if ((caps.dwCaps & DDCAPS_ALIGNBOUNDARYSRC) && caps.dwAlignBoundarySrc != 0) {
        // The left edge rounds down to a multiple of the boundary. For example, left 13 with
        // boundary 4 gives r = 1, so left becomes 12.
        const uint32_t r = Remainder(p->Source.left, caps.dwAlignBoundarySrc);
        p->Source.left -= (int32_t)r;
        p->SourceWidth -= (int32_t)r;
    }
    if ((caps.dwCaps & DDCAPS_ALIGNSIZESRC) && caps.dwAlignSizeSrc != 0)
        p->Source.right -= (int32_t)Remainder(p->SourceWidth, caps.dwAlignSizeSrc);
    if ((caps.dwCaps & DDCAPS_ALIGNBOUNDARYDEST) && caps.dwAlignBoundaryDest != 0) {
        const uint32_t r = Remainder(p->Dest.left, caps.dwAlignBoundaryDest);
        p->Dest.left -= (int32_t)r;
        p->DestWidth -= (int32_t)r;
    }
    if ((caps.dwCaps & DDCAPS_ALIGNSIZEDEST) && caps.dwAlignSizeDest != 0) {
        const uint32_t r = Remainder(p->DestWidth, caps.dwAlignSizeDest);
        p->Dest.right -= (int32_t)r;
        p->DestWidth -= (int32_t)r;
    }
}

// Where the overlay goes; show is cleared when nothing of it can be seen.
void PlaceOverlay(const MovieRecord *m, int x, int y, int scale, OverlayPlacement *p, int *show)
{
    const int32_t w = m->Width, h = m->Height;
    p->Source = RECT{0, 0, w, h};
    p->SourceWidth = w;
    p->Dest = RECT{x, y, x + w * scale, y + h * scale};
    p->DestWidth = w * scale;
    p->Clip = p->Dest;
    // The window clip runs while Clip is still in client coordinates, before the offset to the
    // screen.
    ClipToVisibleWindow(p, show);
    RECT client;
    GetClientScreenRect(&client);
    OffsetRect(&p->Dest, client.left, client.top);
    OffsetRect(&p->Clip, client.left, client.top);
    IntersectRectInPlace(&p->Clip, &client);
    // An empty clip clears show, but the placement is still computed and stored.
    if (p->Clip.bottom <= p->Clip.top || p->Clip.right <= p->Clip.left)
        *show = 0;
    TrimSourceToClip(p, scale);
    AlignToCaps(p);
    if (p->DestWidth <= 0)
        *show = 0;
}

bool SameRect(const RECT &a, const RECT &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

int PositionMovieOverlay(int x, int y, int scale, int movie, int show)
{
    MovieRecord *m = LookupMovie(movie);
    if (m == nullptr)
        return -1;
    // Non-overlay movies, and movies with no delivered frame yet, return 0 and store nothing.
    if (m->OverlayMode != 1 || m->FrameDelivered == 0)
        return 0;
    OverlayPlacement p = {};
    // No magnification below 1: nothing to divide by, nothing shown.
    if (scale < 1)
        show = 0;
    else
        PlaceOverlay(m, x, y, scale, &p, &show);
    IDirectDrawSurface7 *primary = (IDirectDrawSurface7 *)GetDirectDrawPrimarySurface();
    if (show) {
        // UpdateOverlay is sent only when a rectangle changed. A hide is always sent.
        if (!SameRect(p.Source, m->OverlaySource) || !SameRect(p.Dest, m->OverlayDest))
            m->Overlay->UpdateOverlay(&p.Source, primary, &p.Dest, DDOVER_SHOW, nullptr);
    } else {
        m->Overlay->UpdateOverlay(nullptr, primary, nullptr, DDOVER_HIDE, nullptr);
        // The stored rectangles are zeroed when hidden, so a later show with a nonempty placement
        // compares unequal and is sent again.
        p.Source = p.Dest = RECT{0, 0, 0, 0};
    }
    // These are stored so that RefreshMovieOverlays can replay the same call.
    m->OverlayX = x;
    m->OverlayY = y;
    m->OverlayScale = scale;
    m->OverlayShown = show;
    m->OverlaySource = p.Source;
    m->OverlayDest = p.Dest;
    return 0;
}

int RefreshMovieOverlays()
{
    for (int i = 0; i < MOVIE_SLOT_COUNT; ++i) {
        const MovieRecord *m = g_MovieTable.Slots[i];
        // Each non-Theora overlay movie is placed again with its last stored position, scale and
        // shown state.
        if (m != nullptr && !m->TheoraFlag && m->OverlayMode == 1)
            PositionMovieOverlay(m->OverlayX, m->OverlayY, m->OverlayScale, MovieHandleOfSlot(i), m->OverlayShown);
    }
    return 0;
}

} // namespace Vornel
