// Pixels, pixel lists, segments and segment lists.
#include "softrender/VnRasterInternal.h"

namespace Vornel {

namespace {

inline bool InsideClip(const DrawClip &c, int64_t x, int64_t y)
{
    // Right and bottom are exclusive here, matching the draw area.
    return x >= c.left && x < c.right && y >= c.top && y < c.bottom;
}

// One Bresenham walk: count pixels along the major axis, the minor axis
// stepping whenever the error term reaches the major length.
template <class Op>
void WalkSegment(const Op &op, uint8_t *at, int count, ptrdiff_t majorStep, ptrdiff_t minorStep, int minorLen)
{
    // The error grows by the minor length per pixel and steps the minor axis each time it reaches
    // count. For count 4 and minorLen 2, the minor axis steps after the 2nd and 4th pixels.
    // Exactly count pixels are drawn, so the far end point itself is never drawn.
    int error = 0;
    for (int i = 0; i < count; i++) {
        ApplyAt(op, at);
        at += majorStep;
        error += minorLen;
        if (error >= count) {
            at += minorStep;
            error -= count;
        }
    }
}

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

struct Segment {
    int x1, y1, x2, y2;
};

// Moves the start into the draw area and the end to one pixel beyond it,
// evaluating the unclipped line's equations at the clip edges.
Segment ClipSegment(const DrawClip &c, int x1, int y1, int x2, int y2)
{
    // kx is the x change per y unit and ky the y change per x unit. Each is 0 for a line parallel
    // to the other axis, and in that case clipping reduces to clamping. x0 and y0 are the axis
    // intercepts.
    const double kx = (y1 != y2) ? ((double)x2 - x1) / ((double)y2 - y1) : 0.0;
    const double ky = (x1 != x2) ? ((double)y2 - y1) / ((double)x2 - x1) : 0.0;
    const double x0 = x1 - y1 * kx;
    const double y0 = y1 - x1 * ky;
    const int L = c.left, T = c.top, R = c.right, B = c.bottom;
    // The x edges are handled first, then the y edges, each time recomputing the other coordinate
    // from the unclipped line. For example, with an area of 0..100 and a line from (-10,5) to
    // (50,5), the start becomes (0,5).
    if (x1 < L) {
        x1 = L;
        y1 = DoubleToInt(L * ky + y0);
    } else if (x1 >= R) {
        x1 = R - 1;
        y1 = DoubleToInt((R - 1) * ky + y0);
    }
    // The end goes one pixel past the edge (L-1 or R), because WalkSegment stops one pixel short
    // of its end.
    if (x2 < L) {
        x2 = L - 1;
        y2 = DoubleToInt((L - 1) * ky + y0);
    } else if (x2 >= R) {
        x2 = R;
        y2 = DoubleToInt(R * ky + y0);
    }
    if (y1 < T) {
        y1 = T;
        x1 = DoubleToInt(T * kx + x0);
    } else if (y1 >= B) {
        y1 = B - 1;
        x1 = DoubleToInt((B - 1) * kx + x0);
    }
    if (y2 < T) {
        y2 = T - 1;
        x2 = DoubleToInt((T - 1) * kx + x0);
    } else if (y2 >= B) {
        y2 = B;
        x2 = DoubleToInt(B * kx + x0);
    }
    // The start is clamped inside the area, and the end inside the area grown by one pixel on each
    // side.
    return Segment{Clamp(x1, L, R - 1), Clamp(y1, T, B - 1), Clamp(x2, L - 1, R), Clamp(y2, T - 1, B)};
}

} // namespace

void RasterPixel(MEMIMG *target, int32_t x, int32_t y, uint32_t color)
{
    // A single pixel goes through the bright colour and the blend mode like any primitive.
    if (!IsPlainColourTarget(target) || !InsideClip(CurrentDrawClip(target), x, y))
        return;
    uint8_t *at = MemImagePixelAt(target, x, y, MemImageBytesPerPixel(target));
    DispatchPrimitive(target->Body->Kind, color, [&](const auto &op) { ApplyAt(op, at); });
}

void RasterSegment(MEMIMG *target, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color)
{
    if (!IsPlainColourTarget(target))
        return;
    const DrawClip c = CurrentDrawClip(target);
    // A segment whose bounding box lies wholly outside the area is dropped before any clipping
    // arithmetic.
    if ((x1 > x2 ? x1 : x2) < c.left || (y1 > y2 ? y1 : y2) < c.top || (x1 < x2 ? x1 : x2) >= c.right ||
        (y1 < y2 ? y1 : y2) >= c.bottom)
        return;
    const Segment s = ClipSegment(c, x1, y1, x2, y2);
    const int dx = s.x2 - s.x1, dy = s.y2 - s.y1;
    // A segment with no length after clipping draws nothing, and so does an unclipped single
    // point.
    if (dx == 0 && dy == 0)
        return;
    const int adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const int bytes = MemImageBytesPerPixel(target);
    // The steps carry the direction sign, so a walk can run left or up through memory.
    const ptrdiff_t xStep = (dx < 0 ? -1 : 1) * (ptrdiff_t)bytes;
    const ptrdiff_t yStep = (dy < 0 ? -1 : 1) * (ptrdiff_t)target->Body->Pitch;
    uint8_t *at = MemImagePixelAt(target, s.x1, s.y1, bytes);
    DispatchPrimitive(target->Body->Kind, color, [&](const auto &op) {
        // The longer axis drives the walk, and x wins a tie. For (0,0) to (4,2), 4 pixels are
        // drawn and (4,2) itself is not.
        if (adx >= ady)
            WalkSegment(op, at, adx, xStep, yStep, ady);
        else
            WalkSegment(op, at, ady, yStep, xStep, adx);
    });
}

// Each entry's own colour is stored raw, with no bright colour or blend mode. For 5-6-5 targets
// the colour is truncated to 16 bits.
void RasterPixelList(MEMIMG *target, const PointListEntry *entries, int32_t count)
{
    if (!IsPlainColourTarget(target))
        return;
    const DrawClip c = CurrentDrawClip(target);
    const int kind = target->Body->Kind;
    // Only the two kinds handled below are written; any other kind draws nothing.
    if (kind != MEMIMG_KIND_RGB565 && kind != MEMIMG_KIND_RGB32)
        return;
    const int bytes = MemImageBytesPerPixel(target);
    for (int32_t i = 0; i < count; i++) {
        const PointListEntry &e = entries[i];
        if (!InsideClip(c, e.X, e.Y))
            continue;
        uint8_t *at = MemImagePixelAt(target, e.X, e.Y, bytes);
        if (kind == MEMIMG_KIND_RGB565)
            StorePixel<uint16_t>(at, (uint16_t)e.Color);
        else
            StorePixel<uint32_t>(at, e.Color);
    }
}

void RasterSegmentList(MEMIMG *target, const SegmentListEntry *entries, int32_t count)
{
    // Each entry is clipped and dispatched on its own through RasterSegment. A count of 0 or less
    // draws nothing.
    for (int32_t i = 0; i < count; i++)
        RasterSegment(target, entries[i].X1, entries[i].Y1, entries[i].X2, entries[i].Y2, entries[i].Color);
}

} // namespace Vornel
