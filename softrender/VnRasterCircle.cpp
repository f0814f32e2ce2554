// Circles and ellipses, outlined or filled, walked with integer decision
// variables. Filled forms mark each row they draw so that no pixel is
// blended twice.
#include "softrender/VnRasterInternal.h"

namespace Vornel {

namespace {

// Inclusive clip bounds and the addressing of one call.
struct CurveTarget {
    // MakeCurveTarget subtracts 1 from the exclusive draw-area edges, so the tests in Plot and
    // Span can use `>` directly.
    int left, top, right, bottom; // right and bottom inclusive
    uint8_t *pixels;
    ptrdiff_t pitch;
    int bytes;
    // The marks are indexed by absolute target row, so DrawCurve allocates one byte for every row
    // from 0 up to `bottom`.
    uint8_t *rowMarks; // filled forms: one byte per target row, 1 once drawn
};

CurveTarget MakeCurveTarget(const MEMIMG *target)
{
    const DrawClip c = CurrentDrawClip(target);
    return CurveTarget{c.left, c.top, c.right - 1, c.bottom - 1, target->Pixels, target->Body->Pitch,
                       MemImageBytesPerPixel(target), nullptr};
}

// Coordinates are 64-bit, so centre plus or minus radius cannot overflow. Each pixel is clipped on
// its own.
template <class Op> inline void Plot(const Op &op, const CurveTarget &t, int64_t x, int64_t y)
{
    if (x < t.left || x > t.right || y < t.top || y > t.bottom)
        return;
    ApplyAt(op, t.pixels + (ptrdiff_t)x * t.bytes + (ptrdiff_t)y * t.pitch);
}

// A row already marked is skipped whole, so the first span to reach a row decides what is drawn
// there. A span lying fully left or right of the area leaves its row unmarked.
template <class Op> void Span(const Op &op, const CurveTarget &t, int64_t xa, int64_t xb, int64_t y)
{
    if (y < t.top || y > t.bottom || xb < t.left || xa > t.right || t.rowMarks[y])
        return;
    if (xa < t.left)
        xa = t.left;
    if (xb > t.right)
        xb = t.right;
    // The row is marked only once some part of the span lies inside the area.
    t.rowMarks[y] = 1;
    uint8_t *at = t.pixels + (ptrdiff_t)xa * t.bytes + (ptrdiff_t)y * t.pitch;
    for (int64_t x = xa; x <= xb; x++, at += t.bytes)
        ApplyAt(op, at);
}

// Midpoint circle state: X from the radius down, Y from 0 up.
// 64-bit state keeps any 32-bit radius free of overflow.
struct CircleWalk {
    int64_t x, y, d;
    // This is the integer decision variable of the midpoint circle. For radius 2 it starts at x=2,
    // y=0, d=-1. The steps then reach (2,1) with d=5, then (1,2) with d=11, where x < y ends the
    // walk.
    explicit CircleWalk(int64_t radius) : x(radius), y(0), d(3 - 2 * radius) {}
    void Step()
    {
        // A non-negative d means the midpoint lies outside the circle, so x moves inward before y
        // advances.
        if (d >= 0) {
            x--;
            d -= 4 * x;
        }
        y++;
        d += 4 * y + 2;
    }
};

template <class Op> void CircleOutline(const Op &op, const CurveTarget &t, int64_t cx, int64_t cy, int64_t radius)
{
    CircleWalk w(radius);
    // At y=0 the eight-way symmetry would repeat points, so the four axis pixels are drawn here
    // once each before the loop.
    Plot(op, t, cx - w.x, cy);
    Plot(op, t, cx + w.x, cy);
    Plot(op, t, cx, cy + w.x);
    Plot(op, t, cx, cy - w.x);
    w.Step();
    // Each step covers one octant point and mirrors it into the other seven, until the walk
    // crosses the diagonal.
    while (w.x >= w.y) {
        Plot(op, t, cx - w.x, cy + w.y);
        Plot(op, t, cx + w.x, cy + w.y);
        Plot(op, t, cx - w.x, cy - w.y);
        Plot(op, t, cx + w.x, cy - w.y);
        Plot(op, t, cx - w.y, cy + w.x);
        Plot(op, t, cx + w.y, cy + w.x);
        Plot(op, t, cx - w.y, cy - w.x);
        Plot(op, t, cx + w.y, cy - w.x);
        w.Step();
    }
}

template <class Op> void CircleFilled(const Op &op, const CurveTarget &t, int64_t cx, int64_t cy, int64_t radius)
{
    CircleWalk w(radius);
    // Rows cy±y get half-width x. When x is about to shrink (d >= 0), rows cy±x also get
    // half-width y. For radius 2 the rows cy-2..cy+2 get half-widths 1, 2, 2, 2, 1. At y=0 the
    // second span is skipped by the row mark.
    while (w.x >= w.y) {
        Span(op, t, cx - w.x, cx + w.x, cy + w.y);
        Span(op, t, cx - w.x, cx + w.x, cy - w.y);
        if (w.d >= 0) {
            Span(op, t, cx - w.y, cx + w.y, cy + w.x);
            Span(op, t, cx - w.y, cx + w.y, cy - w.x);
        }
        w.Step();
    }
}

// Ellipse walk: the axis with the smaller radius advances only when the
// accumulator reaches k, which stretches the circle walk into an ellipse.
struct EllipseWalk {
    int64_t rx, ry, k;
    int64_t x, y, d1, d2, a;
    // k is the larger radius squared over the smaller, so the minor axis moves once per
    // (major/minor)² accumulations. For rx=8 and ry=2, k=32; adding 2 per call steps y once every
    // 16 calls. The smaller radius is the divisor, which is why RasterEllipse refuses a zero
    // radius.
    EllipseWalk(int64_t rxIn, int64_t ryIn)
        : rx(rxIn), ry(ryIn), k(rxIn >= ryIn ? rx * rx / ry : ry * ry / rx), x(rxIn), y(0), d1(3 - 2 * rx),
          d2(3 - 4 * rx), a(0)
    {
    }
    // `by` is the smaller radius and never exceeds k, so a call carries at most one step and `a`
    // stays below k.
    void Accumulate(int64_t by, int64_t &axis, int delta)
    {
        a += by;
        if (a >= k) {
            axis += delta;
            a -= k;
        }
    }
    void Step()
    {
        if (rx >= ry) {
            // The first branch follows a circle of the larger radius. d1 < 0 moves only along y,
            // d2 >= 0 moves only x, and otherwise both move. Here y advances only when the
            // accumulator carries.
            if (d1 < 0) {
                Accumulate(ry, y, 1);
                d1 += 4 * y + 2;
                d2 += 4 * y;
            } else if (d2 >= 0) {
                x--;
                d1 -= 4 * x;
                d2 -= 4 * x - 2;
            } else {
                x--;
                Accumulate(ry, y, 1);
                d1 += 4 * y - 4 * x + 2;
                d2 += 4 * y - 4 * x + 2;
            }
        } else {
            // For the taller ellipse the roles swap: y moves on every such step, and x moves
            // inward only through the accumulator.
            if (d1 < 0) {
                y++;
                d1 += 4 * y + 2;
                d2 += 4 * y;
            } else if (d2 >= 0) {
                Accumulate(rx, x, -1);
                d1 -= 4 * x;
                d2 -= 4 * x - 2;
            } else {
                Accumulate(rx, x, -1);
                y++;
                d1 += 4 * y - 4 * x + 2;
                d2 += 4 * y - 4 * x + 2;
            }
        }
    }
};

template <class Op> void EllipseOutline(const Op &op, const CurveTarget &t, int64_t cx, int64_t cy, int64_t rx, int64_t ry)
{
    EllipseWalk w(rx, ry);
    Plot(op, t, cx - w.x, cy);
    Plot(op, t, cx + w.x, cy);
    // The walk ends once x reaches 0. x falls by exactly 1 per step, so it stops at 0.
    for (;;) {
        const int64_t oldX = w.x, oldY = w.y;
        w.Step();
        if (w.x <= 0)
            break;
        // A step whose accumulator did not carry leaves the point unchanged. Skipping it keeps
        // pixels from being blended twice.
        if (w.x != oldX || w.y != oldY) {
            Plot(op, t, cx - w.x, cy + w.y);
            Plot(op, t, cx + w.x, cy + w.y);
            Plot(op, t, cx - w.x, cy - w.y);
            Plot(op, t, cx + w.x, cy - w.y);
        }
    }
    // At x=0 these two calls draw the top and bottom ends of the ellipse.
    Plot(op, t, cx + w.x, cy - w.y);
    Plot(op, t, cx - w.x, cy + w.y);
}

template <class Op> void EllipseFilled(const Op &op, const CurveTarget &t, int64_t cx, int64_t cy, int64_t rx, int64_t ry)
{
    EllipseWalk w(rx, ry);
    // The centre row is the widest span and gets its row mark first.
    Span(op, t, cx - w.x, cx + w.x, cy);
    for (;;) {
        const int64_t oldY = w.y;
        w.Step();
        if (w.x <= 0)
            break;
        // Only a change of y starts a new row. Spans on a row already drawn would be refused by
        // its mark anyway.
        if (w.y != oldY) {
            Span(op, t, cx - w.x, cx + w.x, cy + w.y);
            Span(op, t, cx - w.x, cx + w.x, cy - w.y);
        }
    }
    // These draw the single-pixel end rows at x=0, unless those rows are already marked.
    Span(op, t, cx - w.x, cx + w.x, cy - w.y);
    Span(op, t, cx - w.x, cx + w.x, cy + w.y);
}

// Runs draw(op, curveTarget) with row marks for filled forms; a failed
// row-mark allocation draws nothing.
template <class Draw> void DrawCurve(MEMIMG *target, uint32_t color, int fill, Draw &&draw)
{
    if (!IsPlainColourTarget(target))
        return;
    CurveTarget t = MakeCurveTarget(target);
    if (fill) {
        // `bottom` is inclusive, so `bottom + 1` marks cover every row the spans can reach. A
        // negative bottom allocates none.
        const int rows = t.bottom + 1 > 0 ? t.bottom + 1 : 0;
        // Span draws a row only while its byte is 0, so the marks must start clear.
        t.rowMarks = (uint8_t *)TrackedAllocZero(rows, nullptr, 0);
        if (!t.rowMarks)
            return;
    }
    // The marks are released after the dispatch whether or not it drew anything.
    DispatchPrimitive(target->Body->Kind, color, [&](const auto &op) { draw(op, t); });
    if (t.rowMarks)
        TrackedFree(t.rowMarks);
}

} // namespace

// A non-zero `fill` draws filled spans; zero draws the outline. The radius is negated in 64 bits,
// so even the most negative 32-bit value is safe to negate.
void RasterCircle(MEMIMG *target, int32_t cx, int32_t cy, int32_t radius, uint32_t color, int fill)
{
    // A negative radius is taken by its magnitude, as the ellipse does.
    const int64_t r = radius < 0 ? -(int64_t)radius : radius;
    DrawCurve(target, color, fill, [&](const auto &op, const CurveTarget &t) {
        if (fill)
            CircleFilled(op, t, cx, cy, r);
        else
            CircleOutline(op, t, cx, cy, r);
    });
}

void RasterEllipse(MEMIMG *target, int32_t cx, int32_t cy, int32_t rx, int32_t ry, uint32_t color, int fill)
{
    // A zero radius on either axis draws nothing, because EllipseWalk divides by the smaller
    // radius.
    if (rx == 0 || ry == 0)
        return;
    const int64_t arx = rx < 0 ? -(int64_t)rx : rx, ary = ry < 0 ? -(int64_t)ry : ry;
    DrawCurve(target, color, fill, [&](const auto &op, const CurveTarget &t) {
        if (fill)
            EllipseFilled(op, t, cx, cy, arx, ary);
        else
            EllipseOutline(op, t, cx, cy, arx, ary);
    });
}

} // namespace Vornel
