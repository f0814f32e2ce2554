// Circles, ellipses and point and segment lists on the Direct3D path, drawn
// directly from small arrays: filled shapes as one line per pixel row (each
// row once, so a blended fill never blends a row twice), outlines as points.
#include "graphics/VnGraphicsInternal.h"

#include <algorithm>

namespace Vornel {

namespace {

const int SHAPE_VERTICES = 40;
const int SHAPE_LINE_VERTICES = 20;
const int LIST_VERTICES = 1000;
const DWORD SCREEN_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
const char *const ROW_MARKER_FAILURE = "メモリの確保に失敗しました in G_D3D_DrawCircle";

ScreenVertex g_ListVertices[LIST_VERTICES];

// Vertices gathered into an array and drawn whenever it is full.
struct DirectWriter {
    ScreenVertex *V;
    int Capacity;
    D3DPRIMITIVETYPE Type;
    int Count;
};

void DrawGathered(DirectWriter &w)
{
    if (w.Count == 0)
        return;
    const UINT primitives = (UINT)(w.Type == D3DPT_LINELIST ? w.Count / 2 : w.Count);
    SendPrimitiveUP(w.Type, primitives, w.V, sizeof w.V[0]);
    w.Count = 0;
}

void Gather(DirectWriter &w, int x, int y)
{
    w.V[w.Count].X = (float)x;
    w.V[w.Count].Y = (float)y;
    if (++w.Count == w.Capacity)
        DrawGathered(w);
}

// Flush, scene, untextured state and the FVF of the direct draws; -1
// without a device.
int BeginDirect()
{
    FlushVertexBatch();
    if (g_GraphicsDevice.Device == nullptr)
        return -1;
    BeginSceneIfNeeded();
    PrepareDrawState(nullptr, nullptr, DRAWFLAG_VERTEX_COLOR);
    DeviceStateCache &c = g_DeviceStateCache;
    if (c.Fvf != SCREEN_FVF) {
        g_GraphicsDevice.Device->SetFVF(SCREEN_FVF);
        c.Fvf = SCREEN_FVF;
    }
    return 0;
}

struct ShapeWriter {
    ScreenVertex V[SHAPE_VERTICES];
    DirectWriter Out;
    int L, T, R, B;
    int64_t CX, CY;
    uint8_t *Rows; // one marker per row of the draw area, null for outlines
};

// Row y from xa to xb, clipped to the area, unless the row is drawn.
void Span(ShapeWriter &w, int64_t y, int64_t xa, int64_t xb)
{
    if (xb < w.L || xa > w.R || y < w.T || y >= w.B || w.Rows[y])
        return;
    const int start = (int)std::max<int64_t>(xa, w.L), end = (int)std::min<int64_t>(xb, w.R - 1);
    w.Rows[y] = 1;
    Gather(w.Out, start, (int)y);
    Gather(w.Out, end + 1, (int)y);
}

// The viewport removes what this looser test lets through.
void Point(ShapeWriter &w, int64_t x, int64_t y)
{
    if (x < 0 || x > w.R || y < w.T || y > w.B)
        return;
    Gather(w.Out, (int)x, (int)y);
}

// Rows cy + p and cy - p, x either side of the centre, or their four end
// points (two where they coincide on an axis).
void EmitQuadrants(ShapeWriter &w, int64_t x, int64_t p)
{
    if (w.Rows != nullptr) {
        Span(w, w.CY + p, w.CX - x, w.CX + x);
        Span(w, w.CY - p, w.CX - x, w.CX + x);
        return;
    }
    Point(w, w.CX - x, w.CY + p);
    if (x != 0)
        Point(w, w.CX + x, w.CY + p);
    if (p != 0) {
        Point(w, w.CX + x, w.CY - p);
        if (x != 0)
            Point(w, w.CX - x, w.CY - p);
    }
}

// Common start: -1 without a device; otherwise the writer is ready.
int BeginShape(ShapeWriter &w, int cx, int cy, ColorValue color, int fill)
{
    if (BeginDirect() < 0)
        return -1;
    const RECT &a = g_DrawSettings.DrawArea;
    w.L = a.left;
    w.T = a.top;
    w.R = a.right;
    w.B = a.bottom;
    w.CX = cx;
    w.CY = cy;
    const uint32_t argb = ScalePrimitiveColor(color);
    for (ScreenVertex &v : w.V) {
        v.Z = g_DrawSettings.Z2D;
        v.Rhw = 1.0f;
        v.Diffuse = argb;
    }
    w.Out = DirectWriter{w.V, fill ? SHAPE_LINE_VERTICES : SHAPE_VERTICES, fill ? D3DPT_LINELIST : D3DPT_POINTLIST, 0};
    w.Rows = nullptr;
    if (fill) {
        w.Rows = (uint8_t *)TrackedAllocZero(std::max(w.B, 1), __FILE__, __LINE__);
        if (w.Rows == nullptr)
            AbortWithLog(ROW_MARKER_FAILURE);
    }
    return 0;
}

void EndShape(ShapeWriter &w)
{
    DrawGathered(w.Out);
    if (w.Rows != nullptr)
        TrackedFree(w.Rows);
    w.Rows = nullptr;
}

// Bresenham's circle over one octant: step (x, y) for every x, and the
// y step before y shrinks.
template <class Step, class YStep> void WalkCircle(int64_t radius, Step step, YStep yStep)
{
    int64_t x = 0, y = radius, d = 3 - 2 * radius;
    step(x, y);
    for (;;) {
        if (d >= 0) {
            yStep(x, y);
            --y;
            d -= 4 * y;
        }
        ++x;
        d += 4 * x + 2;
        if (x > y)
            break;
        step(x, y);
    }
}

// One quadrant of an ellipse at least as wide as tall (a >= b): the
// half-width x of the row p below the centre, for the first row, each
// row the walk emits and the last. Every horizontal step is taken; a
// vertical one when the accumulator overflows.
template <class Visit> void WalkWideEllipse(int64_t a, int64_t b, Visit visit)
{
    int64_t x = a, p = 0, q = 3 - 2 * a, s = 3 - 4 * a, acc = 0;
    const int64_t n = a * a / b;
    auto stepP = [&]() {
        acc += b;
        if (acc >= n) {
            acc -= n;
            ++p;
        }
    };
    visit(x, p);
    for (;;) {
        const int64_t xOld = x, pOld = p;
        bool emit = true;
        if (q < 0) {
            stepP();
            q += 4 * p + 2;
            s += 4 * p;
            emit = p != pOld;
        } else if (s < 0) {
            stepP();
            --x;
            q += 4 * p - 4 * xOld + 6;
            s += 4 * p - 4 * xOld + 6;
        } else {
            --x;
            q -= 4 * (xOld - 1);
            s += 6 - 4 * xOld;
        }
        if (x < 1)
            break;
        if (emit)
            visit(x, p);
    }
    visit(x, p);
}

// A tall ellipse walked on its side gives the half-height of each column;
// each row's span is the widest column reaching it, known once the walk
// has moved below it.
struct ColumnsToRows {
    ShapeWriter *W;
    int64_t Height = -1, Width = 0; // the pending column
    void Add(int64_t height, int64_t width)
    {
        if (Height >= 0 && height != Height)
            Flush(height + 1);
        Height = height;
        Width = width;
    }
    void Flush(int64_t down)
    {
        for (int64_t row = Height; row >= down; --row)
            EmitQuadrants(*W, Width, row);
    }
};

} // namespace

int G_D3D_DrawCircle(int cx, int cy, int radius, ColorValue color, int fill)
{
    ShapeWriter w;
    if (BeginShape(w, cx, cy, color, fill) < 0)
        return -1;
    if (fill) {
        WalkCircle(radius, [&](int64_t x, int64_t y) { EmitQuadrants(w, y, x); },
                   [&](int64_t x, int64_t y) { EmitQuadrants(w, x, y); });
    } else {
        WalkCircle(
            radius,
            [&](int64_t x, int64_t y) {
                // The axis points of the first step are added as they are.
                if (x == 0) {
                    Point(w, cx - y, cy);
                    Point(w, cx + y, cy);
                    Point(w, cx, cy + y);
                    Point(w, cx, cy - y);
                    return;
                }
                const int64_t pts[8][2] = {{cx - y, cy + x}, {cx + y, cy + x}, {cx + x, cy + y}, {cx - x, cy + y},
                                           {cx + y, cy - x}, {cx - y, cy - x}, {cx + x, cy - y}, {cx - x, cy - y}};
                for (const auto &p : pts)
                    Point(w, p[0], p[1]);
            },
            [](int64_t, int64_t) {});
    }
    EndShape(w);
    return 0;
}

int G_D3D_DrawEllipse(int cx, int cy, int rx, int ry, ColorValue color, int fill)
{
    if (rx == 0 || ry == 0) {
        FlushVertexBatch();
        return -1;
    }
    ShapeWriter w;
    if (BeginShape(w, cx, cy, color, fill) < 0)
        return -1;
    // 64 bits throughout: the squared radii overflow 32 bits early.
    const int64_t a = rx < 0 ? -(int64_t)rx : rx, b = ry < 0 ? -(int64_t)ry : ry;
    if (a >= b) {
        WalkWideEllipse(a, b, [&](int64_t x, int64_t p) { EmitQuadrants(w, x, p); });
    } else if (!fill) {
        WalkWideEllipse(b, a, [&](int64_t x, int64_t p) { EmitQuadrants(w, p, x); });
    } else {
        ColumnsToRows rows;
        rows.W = &w;
        WalkWideEllipse(b, a, [&](int64_t x, int64_t p) { rows.Add(x, p); });
        rows.Flush(0);
    }
    EndShape(w);
    return 0;
}

namespace {

// A list entry's colour without the bright colour: each channel of the
// screen format widened to 8 bits, alpha from the parameter word.
uint32_t ListEntryColor(uint32_t value, uint32_t param)
{
    const PixelFormatInfo *f = GetScreenPixelFormat();
    auto widen = [value](uint32_t mask, int shift, int bits) -> uint32_t {
        const uint32_t c = (value & mask) >> shift;
        if (c == 0 || bits <= 0)
            return 0;
        return (c * 256u - 1u) / ((1u << bits) - 1u);
    };
    const uint32_t r = widen(f->redMask, f->redShift, f->redBits);
    const uint32_t g = widen(f->greenMask, f->greenShift, f->greenBits);
    const uint32_t b = widen(f->blueMask, f->blueShift, f->blueBits);
    return (param & 0xFF) << 24 | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
}

DirectWriter BeginList(D3DPRIMITIVETYPE type)
{
    for (ScreenVertex &v : g_ListVertices) {
        v.Z = g_DrawSettings.Z2D;
        v.Rhw = 1.0f;
    }
    return DirectWriter{g_ListVertices, LIST_VERTICES, type, 0};
}

void GatherColored(DirectWriter &w, int x, int y, uint32_t argb)
{
    w.V[w.Count].Diffuse = argb;
    Gather(w, x, y);
}

} // namespace

int G_D3D_DrawPointList(const PointListEntry *entries, int count)
{
    if (BeginDirect() < 0)
        return -1;
    DirectWriter w = BeginList(D3DPT_POINTLIST);
    for (int i = 0; i < count; ++i)
        GatherColored(w, entries[i].X, entries[i].Y, ListEntryColor(entries[i].Color, entries[i].Param));
    DrawGathered(w);
    return 0;
}

int G_D3D_DrawSegmentList(const SegmentListEntry *entries, int count)
{
    if (BeginDirect() < 0)
        return -1;
    DirectWriter w = BeginList(D3DPT_LINELIST);
    for (int i = 0; i < count; ++i) {
        const uint32_t argb = ListEntryColor(entries[i].Color, entries[i].Param);
        GatherColored(w, entries[i].X1, entries[i].Y1, argb);
        GatherColored(w, entries[i].X2, entries[i].Y2, argb);
    }
    DrawGathered(w);
    return 0;
}

} // namespace Vornel
