/*
 * Reproduces the raster kernels one pixel at a time. RefBlend unpacks source and target into
 * channels, applies the mode's per-channel rule through Map and packs the result again; modes 2
 * and 3 go through a packed saturating add or subtract. Each primitive builds a Painter, which
 * brightens the colour once and decides once whether the mode draws at all, then receives every
 * hit position. Curves go through CurvePainter, whose inclusive bounds clip points and whose row
 * marks let each filled row be painted only once.
 */
#include "VnRasterReference.h"

#include <math.h>

#include <algorithm>

namespace VornelRef {

namespace {

struct Channels {
    int r, g, b;
    // Map copies this from the target, so a blend leaves byte 3 of the target as it was; it is 0
    // for kind 0.
    uint32_t top; // byte 3 of a 32-bit pixel
};

// Kind 0 splits 5-6-5, so 0xF81F gives r 31, g 0, b 31; any other kind reads bytes 2, 1 and 0 and
// keeps byte 3 in top.
Channels Unpack(int kind, uint32_t v)
{
    if (kind == 0)
        return Channels{(int)((v >> 11) & 31), (int)((v >> 5) & 63), (int)(v & 31), 0};
    return Channels{(int)((v >> 16) & 255), (int)((v >> 8) & 255), (int)(v & 255), v >> 24};
}

uint32_t Pack(int kind, const Channels &c)
{
    if (kind == 0)
        return ((uint32_t)c.r << 11) | ((uint32_t)c.g << 5) | (uint32_t)c.b;
    return (c.top << 24) | ((uint32_t)c.r << 16) | ((uint32_t)c.g << 8) | (uint32_t)c.b;
}

// Rounds toward minus infinity when b is positive: FloorDiv(-1, 256) is -(1 + 255) / 256 = -1,
// where plain division gives 0.
int FloorDiv(int64_t a, int64_t b) { return (int)(a >= 0 ? a / b : -((-a + b - 1) / b)); }

// Mode 1 on one channel: 16-bit truncates p * (s - d) / 255 toward zero,
// 32-bit floors ((s - d) * p + 256 * d) / 256.
int AlphaChannel(int kind, int p, int s, int d)
{
    // Truncating division: p 128, s 31, d 0 gives 128 * 31 / 255 = 15.
    if (kind == 0)
        return d + p * (s - d) / 255;
    // Example: p 128, s 0, d 255 gives (-32640 + 65280) / 256 = 127.5, floored to 127.
    return FloorDiv((int64_t)(s - d) * p + 256 * d, 256);
}

Channels Map(int kind, const Channels &s, const Channels &d, int (*f)(int, int, int, int, int), int p)
{
    const int maxes[3] = {kind == 0 ? 31 : 255, kind == 0 ? 63 : 255, kind == 0 ? 31 : 255};
    return Channels{f(kind, p, s.r, d.r, maxes[0]), f(kind, p, s.g, d.g, maxes[1]), f(kind, p, s.b, d.b, maxes[2]),
                    d.top};
}

int AlphaOf(int kind, int p, int s, int d, int) { return AlphaChannel(kind, p, s, d); }
// The source channel is first reflected within its range, so a 6-bit green of 10 becomes 53.
int InvertedAlphaOf(int kind, int p, int s, int d, int max) { return AlphaChannel(kind, p, max - s, d); }
int MultiplyOf(int kind, int, int s, int d, int max)
{
    // Shifts by the channel width instead of dividing by the maximum, so full times full loses one
    // step: 255 * 255 >> 8 is 254 and 63 * 63 >> 6 is 62.
    const int shift = kind == 0 ? (max == 63 ? 6 : 5) : 8;
    return (s * d) >> shift;
}
int MultiplyAlphaOf(int kind, int p, int s, int d, int max)
{
    return AlphaChannel(kind, p, MultiplyOf(kind, p, s, d, max), d);
}
int ScaleOf(int, int p, int s, int, int) { return p * s / 255; }

// Modes 2 and 3 exactly as the packed forms are defined for each kind.
uint32_t AddPacked(int kind, uint32_t s, uint32_t d)
{
    if (kind == 0) {
        // 0xF7DF clears the low bits of red and green in both operands. The sum then carries out
        // of blue into bit 5, out of green into bit 11 and out of red into bit 16 without spilling
        // into the next channel.
        const uint32_t S = (s & 0xF7DF) + (d & 0xF7DF);
        const uint32_t C = S & 0x10820;
        // C - (C >> 5) turns each carry into all ones over the channel below it, which saturates
        // that channel: blue 20 + 20 becomes 31. The cleared low bits of red and green come back
        // as the OR of the two inputs.
        return (S | (C - (C >> 5)) | ((s | d) & 0x0820)) & 0xFFFF;
    }
    // The same scheme for 32 bits: carries land in bits 8, 16 and 24, and C - (C >> 8) fills an
    // overflowing channel with 0xFF.
    const uint32_t S = (s & 0xFEFEFF) + (d & 0xFEFEFF);
    const uint32_t C = S & 0x1010100;
    return S | (C - (C >> 8)) | ((s | d) & 0x10100);
}

uint32_t SubtractPacked(int kind, uint32_t s, uint32_t d)
{
    if (kind == 0) {
        // Guard bits 5, 11 and 16 are forced on above blue, green and red, and the source loses
        // the same bits. A channel that goes below zero borrows its guard.
        const uint32_t D = ((d & 0xFFFF) | 0x10820) - (s & 0xF7DF);
        const uint32_t B = D & 0x10820;
        // B - (B >> 5) keeps a mask only over channels whose guard survived, so a borrowing
        // channel comes out 0; blue 10 minus 20, for example, gives 0.
        return (D & (B - (B >> 5))) & 0xFFFF;
    }
    const uint32_t D = (d | 0x01010100) - (s & 0x00FEFEFF);
    const uint32_t B = D & 0x01010100;
    return D & (B - (B >> 8));
}

// Hands each hit position to the blend of the current primitive.
struct Painter {
    RefImage &img;
    const RefState &st;
    uint32_t colour;
    bool draws;
    void Hit(int x, int y)
    {
        if (!draws)
            return;
        uint32_t &d = img.At(x, y);
        // Mode 1 at full parameter copies outright, because the 32-bit alpha rule alone would not
        // reach the source: s 255, d 0 gives 255 * 255 / 256 = 254.
        if (st.mode == 1 && st.param == 255)
            d = RefBlend(img.kind, 0, 0, colour, d);
        else
            d = RefBlend(img.kind, st.mode, st.param, colour, d);
    }
};

Painter MakePainter(RefImage &img, const RefState &st, uint32_t colour)
{
    return Painter{img, st, RefPrimitiveBright(img.kind, colour, st.bright), RefPrimitiveDraws(st.mode, st.param)};
}

int Trunc(double v)
{
    if (!(v > -2147483648.0 && v < 2147483648.0))
        return INT32_MIN;
    return (int)v;
}

// Curve helpers with inclusive bounds and the row marks of filled forms.
struct CurvePainter {
    Painter painter;
    int L, T, R, B; // inclusive
    // One flag per row. Span paints a row only the first time it is asked, so symmetric spans that
    // meet on one row blend once, and a later span on a row already marked is dropped, even a
    // wider one.
    std::vector<char> marks;
    void Plot(long long x, long long y)
    {
        // Outline points set no marks, so a point reached twice is blended twice.
        if (x >= L && x <= R && y >= T && y <= B)
            painter.Hit((int)x, (int)y);
    }
    void Span(long long xa, long long xb, long long y)
    {
        if (y < T || y > B || xb < L || xa > R || marks[(size_t)y])
            return;
        xa = std::max<long long>(xa, L);
        xb = std::min<long long>(xb, R);
        marks[(size_t)y] = 1;
        for (long long x = xa; x <= xb; x++)
            painter.Hit((int)x, (int)y);
    }
};

CurvePainter MakeCurvePainter(RefImage &img, const RefState &st, uint32_t colour)
{
    return CurvePainter{MakePainter(img, st, colour), st.left, st.top, st.right - 1, st.bottom - 1,
                        std::vector<char>((size_t)std::max(st.bottom, 0), 0)};
}

} // namespace

bool RefPrimitiveDraws(int mode, int param)
{
    switch (mode) {
    case 0:
    case 4:
    case 10:
    case 11:
        return true;
    case 1:
    case 2:
    case 3:
        return param != 0;
    default:
        return false;
    }
}

uint32_t RefPrimitiveBright(int kind, uint32_t colour, uint32_t bright)
{
    // A white bright skips scaling, because dividing by 256 would darken: 255 * 255 / 256 = 254.
    if ((bright & 0xFFFFFF) == 0xFFFFFF)
        return colour;
    Channels c = Unpack(kind, colour);
    // Bright channels are 8-bit for both kinds, so a 5-bit red of 31 at bright 0x80 becomes 31 *
    // 128 / 256 = 15; byte 3 passes through unchanged.
    c.r = c.r * (int)((bright >> 16) & 255) / 256;
    c.g = c.g * (int)((bright >> 8) & 255) / 256;
    c.b = c.b * (int)(bright & 255) / 256;
    return Pack(kind, c);
}

uint32_t RefBlend(int kind, int mode, int param, uint32_t s, uint32_t d)
{
    const Channels sc = Unpack(kind, s), dc = Unpack(kind, d);
    switch (mode) {
    case 0:
        // Mode 0 takes the source whole, including byte 3 for kind 1, while every other mode keeps
        // the target's byte 3 through Map.
        return kind == 0 ? (s & 0xFFFF) : s;
    case 1:
        return Pack(kind, Map(kind, sc, dc, AlphaOf, param));
    case 2:
        return AddPacked(kind, Pack(kind, Map(kind, sc, dc, ScaleOf, param)), d);
    case 3:
        return SubtractPacked(kind, Pack(kind, Map(kind, sc, dc, ScaleOf, param)), d);
    case 4:
        return Pack(kind, Map(kind, sc, dc, MultiplyOf, param));
    case 10:
        return Pack(kind, Map(kind, sc, dc, InvertedAlphaOf, param));
    case 11:
        return Pack(kind, Map(kind, sc, dc, MultiplyAlphaOf, param));
    default:
        return d;
    }
}

void RefPixel(RefImage &img, const RefState &st, int x, int y, uint32_t colour)
{
    Painter p = MakePainter(img, st, colour);
    if (x >= st.left && x < st.right && y >= st.top && y < st.bottom)
        p.Hit(x, y);
}

void RefFilledBox(RefImage &img, const RefState &st, const int32_t *rect, uint32_t colour)
{
    // A null rect means the whole image. The corners may come in either order and right and bottom
    // stay exclusive, so {5, 5, 2, 2} covers x and y from 2 to 4.
    int l = 0, t = 0, r = img.width, b = img.height;
    if (rect) {
        l = std::min(rect[0], rect[2]);
        r = std::max(rect[0], rect[2]);
        t = std::min(rect[1], rect[3]);
        b = std::max(rect[1], rect[3]);
    }
    l = std::max(l, st.left);
    t = std::max(t, st.top);
    r = std::min(r, st.right);
    b = std::min(b, st.bottom);
    Painter p = MakePainter(img, st, colour);
    for (int y = t; y < b; y++)
        for (int x = l; x < r; x++)
            p.Hit(x, y);
}

std::vector<std::pair<int, int>> RefSegmentPixels(const RefState &st, int x1, int y1, int x2, int y2)
{
    std::vector<std::pair<int, int>> out;
    const int L = st.left, T = st.top, R = st.right, B = st.bottom;
    if (std::max(x1, x2) < L || std::max(y1, y2) < T || std::min(x1, x2) >= R || std::min(y1, y2) >= B)
        return out;
    const double kx = y1 == y2 ? 0.0 : ((double)x2 - x1) / ((double)y2 - y1);
    const double ky = x1 == x2 ? 0.0 : ((double)y2 - y1) / ((double)x2 - x1);
    const double x0 = x1 - y1 * kx, y0 = y1 - x1 * ky;
    // The start moves along the line onto the first column or row inside the area, and the end
    // onto the first one outside, because the end pixel is never drawn.
    if (x1 < L) { x1 = L; y1 = Trunc(L * ky + y0); }
    else if (x1 >= R) { x1 = R - 1; y1 = Trunc((R - 1) * ky + y0); }
    if (x2 < L) { x2 = L - 1; y2 = Trunc((L - 1) * ky + y0); }
    else if (x2 >= R) { x2 = R; y2 = Trunc(R * ky + y0); }
    if (y1 < T) { y1 = T; x1 = Trunc(T * kx + x0); }
    else if (y1 >= B) { y1 = B - 1; x1 = Trunc((B - 1) * kx + x0); }
    if (y2 < T) { y2 = T - 1; x2 = Trunc((T - 1) * kx + x0); }
    else if (y2 >= B) { y2 = B; x2 = Trunc(B * kx + x0); }
    // These clamps keep the ends in range whatever Trunc returned: the start inside the area, the
    // end at most one step beyond it.
    x1 = std::min(std::max(x1, L), R - 1);
    y1 = std::min(std::max(y1, T), B - 1);
    x2 = std::min(std::max(x2, L - 1), R);
    y2 = std::min(std::max(y2, T - 1), B);
    const int dx = x2 - x1, dy = y2 - y1;
    const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1, ax = std::abs(dx), ay = std::abs(dy);
    // Closed form of the stepping: pixel k of the major axis.
    if (ax >= ay) {
        // k * ay / ax truncates in 64 bits, and k stops short of the major-axis length. For
        // example, (0, 0) to (3, 1) gives (0, 0), (1, 0) and (2, 0), and a segment whose ends are
        // equal gives nothing.
        for (int k = 0; k < ax; k++)
            out.push_back({x1 + k * sx, y1 + sy * (int)((int64_t)k * ay / ax)});
    } else {
        for (int k = 0; k < ay; k++)
            out.push_back({x1 + sx * (int)((int64_t)k * ax / ay), y1 + k * sy});
    }
    return out;
}

void RefSegment(RefImage &img, const RefState &st, int x1, int y1, int x2, int y2, uint32_t colour)
{
    Painter p = MakePainter(img, st, colour);
    for (const auto &xy : RefSegmentPixels(st, x1, y1, x2, y2))
        p.Hit(xy.first, xy.second);
}

void RefCircle(RefImage &img, const RefState &st, int cx, int cy, int radius, uint32_t colour, int fill)
{
    CurvePainter c = MakeCurvePainter(img, st, colour);
    // Midpoint circle with the decision term D = 3 - 2r. A negative radius draws as its absolute
    // value, and update steps X only when D is not negative.
    long long X = std::abs(radius), Y = 0, D = 3 - 2 * X;
    auto update = [&] {
        if (D >= 0) {
            X--;
            D -= 4 * X;
        }
        Y++;
        D += 4 * Y + 2;
    };
    if (fill) {
        while (X >= Y) {
            c.Span(cx - X, cx + X, cy + Y);
            c.Span(cx - X, cx + X, cy - Y);
            // Rows cy ± X are spanned only on the step just before X shrinks. Radius 1 gives a
            // plus of five pixels: row cy three pixels wide, and rows cy ± 1 one pixel each.
            if (D >= 0) {
                c.Span(cx - Y, cx + Y, cy + X);
                c.Span(cx - Y, cx + Y, cy - X);
            }
            update();
        }
        return;
    }
    // The axis points are plotted once, and update runs before the loop so that the loop starts at
    // Y 1. Radius 1 stops after these four points.
    c.Plot(cx - X, cy);
    c.Plot(cx + X, cy);
    c.Plot(cx, cy + X);
    c.Plot(cx, cy - X);
    update();
    while (X >= Y) {
        // Where X equals Y these points coincide in pairs, so those pixels blend twice.
        const long long pts[8][2] = {{cx - X, cy + Y}, {cx + X, cy + Y}, {cx - X, cy - Y}, {cx + X, cy - Y},
                                     {cx - Y, cy + X}, {cx + Y, cy + X}, {cx - Y, cy - X}, {cx + Y, cy - X}};
        for (const auto &pt : pts)
            c.Plot(pt[0], pt[1]);
        update();
    }
}

void RefEllipse(RefImage &img, const RefState &st, int cx, int cy, int rx, int ry, uint32_t colour, int fill)
{
    if (rx == 0 || ry == 0)
        return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    CurvePainter c = MakeCurvePainter(img, st, colour);
    // D1 and D2 step a circle of the larger radius. The smaller-axis coordinate moves only when a,
    // which grows by the smaller radius at each would-be move, reaches k, and k is then taken off
    // a. With rx 4 and ry 2, k is 8, so Y moves on every fourth would-be step.
    long long X = rx, Y = 0, D1 = 3 - 2LL * rx, D2 = 3 - 4LL * rx, a = 0;
    const long long k = rx >= ry ? (long long)rx * rx / ry : (long long)ry * ry / rx;
    auto step = [&] {
        if (rx >= ry) {
            if (D1 < 0) {
                a += ry;
                if (a >= k) { Y++; a -= k; }
                D1 += 4 * Y + 2;
                D2 += 4 * Y;
            } else if (D2 >= 0) {
                X--;
                D1 -= 4 * X;
                D2 -= 4 * X - 2;
            } else {
                X--;
                a += ry;
                if (a >= k) { Y++; a -= k; }
                D1 += 4 * Y - 4 * X + 2;
                D2 += 4 * Y - 4 * X + 2;
            }
        } else {
            if (D1 < 0) {
                Y++;
                D1 += 4 * Y + 2;
                D2 += 4 * Y;
            } else if (D2 >= 0) {
                a += rx;
                if (a >= k) { X--; a -= k; }
                D1 -= 4 * X;
                D2 -= 4 * X - 2;
            } else {
                a += rx;
                if (a >= k) { X--; a -= k; }
                Y++;
                D1 += 4 * Y - 4 * X + 2;
                D2 += 4 * Y - 4 * X + 2;
            }
        }
    };
    if (fill) {
        c.Span(cx - X, cx + X, cy);
        for (;;) {
            const long long oldY = Y;
            step();
            // X only ever drops by one, so it is exactly 0 at the break.
            if (X <= 0)
                break;
            if (Y != oldY) {
                c.Span(cx - X, cx + X, cy + Y);
                c.Span(cx - X, cx + X, cy - Y);
            }
        }
        c.Span(cx - X, cx + X, cy - Y);
        c.Span(cx - X, cx + X, cy + Y);
        return;
    }
    c.Plot(cx - X, cy);
    c.Plot(cx + X, cy);
    for (;;) {
        const long long oldX = X, oldY = Y;
        step();
        if (X <= 0)
            break;
        // Only a changed position is plotted, so a step that moves neither coordinate blends
        // nothing again.
        if (X != oldX || Y != oldY) {
            c.Plot(cx - X, cy + Y);
            c.Plot(cx + X, cy + Y);
            c.Plot(cx - X, cy - Y);
            c.Plot(cx + X, cy - Y);
        }
    }
    // With X at 0, these are the two ends on the vertical axis, at cy - Y and cy + Y.
    c.Plot(cx + X, cy - Y);
    c.Plot(cx - X, cy + Y);
}

} // namespace VornelRef
