/*
 * Builds a slow reference for triangle drawing and checks the engine against it. ModelTriangleWalk
 * places the vertices at pixel centres in 2^18 fixed point, solves the texture gradients from an
 * anchor vertex, and walks a left and a right edge into one span per row. ModelU and ModelV turn
 * the anchor and gradients into coordinates at any pixel. RefTriangle clips those spans and writes
 * a flat colour or texels through RefTexelPixel. TriangleMatchesModel runs it and the engine's
 * RasterTriangle from one start image under the current g_DrawSettings, so those settings must be
 * set before the call.
 */
#include "VnTestTriangleReference.h"

#include <algorithm>

#include "graphics/VnGraphics.h"

namespace VornelTest {

namespace {

// One pixel in fixed point: 3.5 pixels is 917504.
const int64_t ONE = 262144; // 2^18

// Whole pixels, truncated toward zero (C++ division).
int64_t Whole(int64_t fixed) { return fixed / ONE; }

// numerator * 2^18 / det as a double, truncated; out of range gives -2^31.
int32_t GradientOf(int64_t numerator, int64_t det)
{
    // The product is taken in double, so numerator * 2^18 cannot overflow 64 bits; the negated
    // range test sends anything outside int32, NaN included, to INT32_MIN.
    const double q = (double)numerator * 262144.0 / (double)det;
    if (!(q > -2147483649.0 && q < 2147483648.0))
        return INT32_MIN;
    return (int32_t)q;
}

// A straight piece of an edge: x at its k-th row.
struct Piece {
    int64_t start, step;
    int64_t At(int64_t k) const { return start + k * step; }
};

// The step is truncated toward zero, so its error grows along the piece; callers pass rows >= 1.
Piece PieceOf(int64_t xs, int64_t xe, int64_t rows) { return Piece{xs, (xe - xs) / rows}; }

// An edge of one or two pieces; the second begins after `rows0` rows.
struct Side {
    Piece p0, p1;
    int64_t rows0; // 0 for a straight side
    // Rows from rows0 on use p1, counted again from 0.
    int64_t At(int64_t i) const { return i < rows0 ? p0.At(i) : p1.At(i - rows0); }
};

} // namespace

TriWalk ModelTriangleWalk(const TriVertex v[3])
{
    int64_t X[3], Y[3], U[3], V[3];
    for (int i = 0; i < 3; i++) {
        // Vertices sit at pixel centres: x -4 becomes -3.5 * 2^18, which Whole truncates to -3,
        // one column right of floor.
        X[i] = v[i].x * ONE + ONE / 2;
        Y[i] = v[i].y * ONE + ONE / 2;
        U[i] = v[i].u * ONE;
        V[i] = v[i].v * ONE;
    }
    TriWalk w{};
    // Anchor: the lowest-numbered vertex of least x; the other two in any
    // order (swapping them negates numerator and determinant alike).
    int a0 = 0;
    for (int i = 1; i < 3; i++)
        if (X[i] < X[a0])
            a0 = i;
    const int a1 = (a0 + 1) % 3, a2 = (a0 + 2) % 3;
    // The half offsets cancel, so each difference is an exact multiple of 2^18 and Whole yields
    // the plain integer difference.
    const int64_t dx1 = Whole(X[a1] - X[a0]), dy1 = Whole(Y[a1] - Y[a0]);
    const int64_t du1 = Whole(U[a1] - U[a0]), dv1 = Whole(V[a1] - V[a0]);
    const int64_t dx2 = Whole(X[a2] - X[a0]), dy2 = Whole(Y[a2] - Y[a0]);
    const int64_t du2 = Whole(U[a2] - U[a0]), dv2 = Whole(V[a2] - V[a0]);
    // Zero exactly when the vertices are collinear or coincide; for (0,0,0,0), (20,0,20,0),
    // (0,20,0,20) it is 0*0 - 20*20 = -400.
    const int64_t det = dx2 * dy1 - dx1 * dy2;
    if (det == 0)
        return w;
    w.draws = true;
    // Cramer's rule on du = Ux*dx + Uy*dy for both edges; the example gives Ux = (0 - 20*20) *
    // 2^18 / -400 = 2^18, one texel per pixel.
    w.Ux = GradientOf(du2 * dy1 - du1 * dy2, det);
    w.Uy = GradientOf(du1 * dx2 - du2 * dx1, det);
    w.Vx = GradientOf(dv2 * dy1 - dv1 * dy2, det);
    w.Vy = GradientOf(dv1 * dx2 - dv2 * dx1, det);
    w.ax = (int32_t)Whole(X[a0]);
    w.ay = (int32_t)Whole(Y[a0]);
    w.au = (int32_t)U[a0];
    w.av = (int32_t)V[a0];

    // t keeps the earliest index among equal tops and b the latest among equal bottoms; if all
    // rows were equal, b is moved off t so that m = 3 - t - b names the third vertex.
    int t = 0, b = 0;
    for (int i = 1; i < 3; i++) {
        if (Y[i] < Y[t])
            t = i;
        if (Y[i] >= Y[b])
            b = i;
    }
    if (t == b)
        b = (t + 1) % 3;
    const int m = 3 - t - b;
    // The bottom vertex's own row is not walked: a triangle from row 0 to row 4 walks rows 0 to 3.
    const int64_t rows = Whole(Y[b] - Y[t]);
    Side left{}, right{};
    bool leftBends = false;
    if (Y[t] == Y[m]) { // flat top: the two top vertices, left one first
        const int l = X[t] <= X[m] ? t : m, r = l == t ? m : t;
        // Flat top (0,0), (4,0), (0,4): the right piece runs from 4.5 to 0.5 in steps of -1,
        // giving last 4, 3, 2, 1.
        left.p1 = PieceOf(X[l], X[b], rows);
        right.p1 = PieceOf(X[r], X[b], rows);
    } else if (Y[m] == Y[b]) { // flat bottom
        const int l = X[m] <= X[b] ? m : b, r = l == m ? b : m;
        left.p1 = PieceOf(X[t], X[l], rows);
        right.p1 = PieceOf(X[t], X[r], rows);
    } else {
        // Slopes compared exactly by cross-multiplying (both row spans > 0).
        const bool middleRight = (X[m] - X[t]) * (Y[b] - Y[t]) >= (X[b] - X[t]) * (Y[m] - Y[t]);
        const int64_t rows0 = Whole(Y[m] - Y[t]), rows1 = rows - rows0;
        Side bent{};
        bent.rows0 = rows0;
        bent.p0 = PieceOf(X[t], X[m], rows0);
        // A bent right side resumes one fixed-point unit (2^-18 pixel) right of the middle vertex.
        const int64_t resume = X[m] + (middleRight ? 1 : 0);
        bent.p1 = PieceOf(resume, X[b], rows1);
        Side straight{};
        straight.p1 = PieceOf(X[t], X[b], rows);
        left = middleRight ? straight : bent;
        right = middleRight ? bent : straight;
        leftBends = !middleRight;
    }
    for (int64_t i = 0; i < rows; i++) {
        // The left side's second piece starts again at the middle vertex's row.
        const int64_t row = leftBends && i >= left.rows0 ? Whole(Y[m]) + (i - left.rows0) : Whole(Y[t]) + i;
        w.spans.push_back(TriSpan{(int)row, (int)Whole(left.At(i)), (int)Whole(right.At(i))});
    }
    return w;
}

uint32_t ModelU(const TriWalk &w, int x, int row)
{
    // Computed in 64 bits, then cut to 32; a negative coordinate becomes a large unsigned value.
    return (uint32_t)((int64_t)(x - w.ax) * w.Ux + (int64_t)(row - w.ay) * w.Uy + w.au);
}

uint32_t ModelV(const TriWalk &w, int x, int row)
{
    return (uint32_t)((int64_t)(x - w.ax) * w.Vx + (int64_t)(row - w.ay) * w.Vy + w.av);
}

namespace {

// The colour argument scaled by the bright colour, channel by channel in
// the channel's own width; a 32-bit colour keeps its fourth byte.
uint32_t FlatColour(int kind, uint32_t colour, uint32_t bright)
{
    // Kind 0 is a 5-6-5 16-bit pixel; kind 1 has 8-bit channels at 16, 8 and 0.
    const int shift[3] = {kind == 0 ? 11 : 16, kind == 0 ? 5 : 8, 0};
    const int max[3] = {kind == 0 ? 31 : 255, kind == 0 ? 63 : 255, kind == 0 ? 31 : 255};
    if (kind == 0)
        colour &= 0xFFFF;
    uint32_t out = kind == 1 ? colour & 0xFF000000u : 0;
    for (int c = 0; c < 3; c++) {
        // Bright red byte 0x80 on red 0xAB gives 171 * 128 / 255 = 85.
        const uint32_t b = (bright >> (16 - 8 * c)) & 0xFF, ch = (colour >> shift[c]) & (uint32_t)max[c];
        out |= (b * ch / 255) << shift[c];
    }
    return out;
}

} // namespace

int RefDrawnMode(int mode, int p, bool palette)
{
    // At parameter 255, mode 1 becomes mode 0; at 0, it draws nothing.
    if (mode == 1)
        return p == 255 ? 0 : p == 0 ? -1 : 1;
    if (mode == 2)
        return p == 0 ? -1 : 2;
    if (mode == 3)
        return p == 0 && !palette ? -1 : 3;
    return mode == 0 || mode == 4 || mode == 10 || mode == 11 ? mode : -1;
}

bool RefTexelPixel(const BlitRefSource &s, const BlitRefBlend *blend, int key, int mode, const BlitRefState &st,
                   int tx, int ty, uint32_t &d)
{
    const uint32_t raw = s.At(tx, ty);
    // A palette source looks its colour up by the low byte.
    const uint32_t colour = s.palette ? s.pal[raw & 0xFF] : s.kind == 0 ? raw & 0xFFFF : raw;
    const int tone = blend ? (int)blend->tone[blend->v[(size_t)ty * blend->width + tx]] : -1;
    int form = -1;
    if (s.alpha) {
        // A 16-bit pixel keeps its alpha in the byte above its colour.
        const int a = s.kind == 0 ? (int)((raw >> 16) & 0xFF) : (int)(raw >> 24);
        // Modes 4 and 11 draw alpha 0 as well; with the key off every alpha weighs.
        if (key && a == 0 && mode != 4 && mode != 11)
            return false;
        // With the key on, a fully opaque texel is passed as -1 rather than 255.
        form = key && a == 255 ? -1 : a;
    } else if (key) {
        // The key is compared with the palette index, the 16-bit value or the whole pixel.
        const uint32_t unit = s.palette ? raw & 0xFF : s.kind == 0 ? raw & 0xFFFF : raw;
        if (unit == s.key)
            return false;
    }
    d = RefPixelForm(s.kind, mode, st.param, st.bright, colour, d, form, tone);
    return true;
}

void RefTriangle(BlitRefTarget &target, const BlitRefSource *source, const TriVertex v[3], int useColourKey,
                 const BlitRefBlend *blend, uint32_t colour, const BlitRefState &st)
{
    // A source of another pixel kind than the target draws nothing.
    if (source && source->kind != target.kind)
        return;
    const int mode = RefDrawnMode(st.mode, st.param, source && source->palette);
    if (mode < 0)
        return;
    const TriWalk w = ModelTriangleWalk(v);
    if (!w.draws)
        return;
    // The flat colour is scaled by the bright colour here, and the flat fill below passes 0xFFFFFF
    // as the bright colour.
    const uint32_t flat = FlatColour(target.kind, colour, st.bright);
    // The draw area is clamped to the image; right and bottom are exclusive.
    const int left = std::max(st.left, 0), right = std::min(st.right, target.width);
    const int top = std::max(st.top, 0), bottom = std::min(st.bottom, target.height);
    for (const TriSpan &span : w.spans) {
        if (span.row < top || span.row >= bottom)
            continue;
        // A span with last < first draws nothing, and a row walked twice is drawn twice, so
        // additive modes add twice.
        for (int x = std::max(span.first, left); x <= span.last && x < right; x++) {
            uint32_t &d = target.At(x, span.row);
            if (!source) {
                d = RefPixelForm(target.kind, mode, st.param, 0xFFFFFF, flat, d, -1, -1);
                continue;
            }
            const uint32_t u = ModelU(w, x, span.row), vv = ModelV(w, x, span.row);
            // The unsigned comparison also skips coordinates that wrapped from negative values.
            if (u >= (uint32_t)source->width << 18 || vv >= (uint32_t)source->height << 18)
                continue;
            RefTexelPixel(*source, blend, useColourKey, mode, st, (int)(u >> 18), (int)(vv >> 18), d);
        }
    }
}

BlitRefState CurrentTriangleState()
{
    const Vornel::DrawSettings &ds = Vornel::g_DrawSettings;
    return BlitRefState{ds.BlendMode, ds.BlendParam, ds.BrightColor, (int)ds.DrawArea.left, (int)ds.DrawArea.top,
                        (int)ds.DrawArea.right, (int)ds.DrawArea.bottom, false};
}

BlitRefTarget EngineTriangle(const BlitRefTarget &target, const BlitRefSource *source, const TriVertex v[3],
                             int useColourKey, const BlitRefBlend *blend, uint32_t colour)
{
    // The engine draws on its own copies, and the target is read back before it is freed.
    Vornel::MEMIMG t{}, s{}, b{};
    SetupBlitTarget(t, target);
    if (source)
        SetupBlitSource(s, *source, false);
    if (blend)
        SetupBlitBlend(b, *blend);
    Vornel::TriangleVertex ev[3];
    for (int i = 0; i < 3; i++)
        ev[i] = Vornel::TriangleVertex{v[i].x, v[i].y, v[i].u, v[i].v};
    Vornel::RasterTriangle(&t, source ? &s : nullptr, ev, useColourKey, blend ? &b : nullptr, colour);
    BlitRefTarget out = ReadBlitTarget(t);
    Vornel::FreeMemImage(&t);
    if (source)
        Vornel::FreeMemImage(&s);
    if (blend)
        Vornel::FreeMemImage(&b);
    return out;
}

::testing::AssertionResult TriangleMatchesModel(const BlitRefTarget &target, const BlitRefSource *source,
                                                const TriVertex v[3], int useColourKey, const BlitRefBlend *blend,
                                                uint32_t colour)
{
    // Model and engine both start from the same target, each drawing on its own copy.
    BlitRefTarget expected = target;
    RefTriangle(expected, source, v, useColourKey, blend, colour, CurrentTriangleState());
    const BlitRefTarget got = EngineTriangle(target, source, v, useColourKey, blend, colour);
    // The scan runs row by row, so the first mismatch reported is the topmost one, and the
    // leftmost within that row.
    for (int y = 0; y < target.height; y++)
        for (int x = 0; x < target.width; x++)
            if (got.px[(size_t)y * target.width + x] != expected.px[(size_t)y * target.width + x])
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << "): engine 0x" << std::hex
                       << got.px[(size_t)y * target.width + x] << ", model 0x"
                       << expected.px[(size_t)y * target.width + x] << std::dec << "; triangle (" << v[0].x << ","
                       << v[0].y << " uv " << v[0].u << "," << v[0].v << ") (" << v[1].x << "," << v[1].y << " uv "
                       << v[1].u << "," << v[1].v << ") (" << v[2].x << "," << v[2].y << " uv " << v[2].u << ","
                       << v[2].v << ")";
    return ::testing::AssertionSuccess();
}

} // namespace VornelTest
