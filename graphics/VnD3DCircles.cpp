// Circles on the Direct3D path, drawn directly from a small
// array: filled ones as one line per pixel row (each row once, so a blended
// fill never blends a row twice), outlines as points.
#include "graphics/VnGraphicsInternal.h"

#include <algorithm>

namespace Vornel {

namespace {

const int SHAPE_VERTICES = 40;
const int SHAPE_LINE_VERTICES = 20;
const char *const ROW_MARKER_FAILURE = "メモリの確保に失敗しました in G_D3D_DrawCircle";

struct ShapeWriter {
    ScreenVertex V[SHAPE_VERTICES];
    int Count;
    int L, T, R, B;
    uint8_t *Rows; // one marker per row of the draw area, null for outlines
};

void DrawShapeVertices(ShapeWriter &w)
{
    if (w.Count == 0)
        return;
    if (w.Rows != nullptr)
        g_GraphicsDevice.Device->DrawPrimitiveUP(D3DPT_LINELIST, (UINT)(w.Count / 2), w.V, sizeof w.V[0]);
    else
        g_GraphicsDevice.Device->DrawPrimitiveUP(D3DPT_POINTLIST, (UINT)w.Count, w.V, sizeof w.V[0]);
    w.Count = 0;
}

void AddVertex(ShapeWriter &w, int x, int y)
{
    w.V[w.Count].X = (float)x;
    w.V[w.Count].Y = (float)y;
    ++w.Count;
}

// Row y from xa to xb, clipped to the area, unless the row is drawn.
void Span(ShapeWriter &w, int64_t y, int64_t xa, int64_t xb)
{
    if (xb < w.L || xa > w.R || y < w.T || y >= w.B || w.Rows[y])
        return;
    const int start = (int)std::max<int64_t>(xa, w.L), end = (int)std::min<int64_t>(xb, w.R - 1);
    AddVertex(w, start, (int)y);
    AddVertex(w, end + 1, (int)y);
    w.Rows[y] = 1;
    if (w.Count == SHAPE_LINE_VERTICES)
        DrawShapeVertices(w);
}

// The viewport removes what this looser test lets through.
void Point(ShapeWriter &w, int64_t x, int64_t y)
{
    if (x < 0 || x > w.R || y < w.T || y > w.B)
        return;
    AddVertex(w, (int)x, (int)y);
    if (w.Count == SHAPE_VERTICES)
        DrawShapeVertices(w);
}

// Common start: -1 without a device; otherwise the writer is ready.
int BeginShape(ShapeWriter &w, ColorValue color, int fill)
{
    FlushVertexBatch();
    if (g_GraphicsDevice.Device == nullptr)
        return -1;
    BeginSceneIfNeeded();
    PrepareDrawState(nullptr, nullptr, DRAWFLAG_VERTEX_COLOR);
    const RECT &a = g_DrawSettings.DrawArea;
    w.L = a.left;
    w.T = a.top;
    w.R = a.right;
    w.B = a.bottom;
    const uint32_t argb = ScalePrimitiveColor(color);
    DeviceStateCache &c = g_DeviceStateCache;
    const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
    if (c.Fvf != fvf) {
        g_GraphicsDevice.Device->SetFVF(fvf);
        c.Fvf = fvf;
    }
    for (ScreenVertex &v : w.V) {
        v.Z = g_DrawSettings.Z2D;
        v.Rhw = 1.0f;
        v.Diffuse = argb;
    }
    w.Count = 0;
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
    DrawShapeVertices(w);
    if (w.Rows != nullptr)
        TrackedFree(w.Rows);
    w.Rows = nullptr;
}

} // namespace

int G_D3D_DrawCircle(int cx, int cy, int radius, ColorValue color, int fill)
{
    ShapeWriter w;
    if (BeginShape(w, color, fill) < 0)
        return -1;
    int64_t x = 0, y = radius, d = 3 - 2 * (int64_t)radius;
    if (fill) {
        Span(w, cy, cx - y, cx + y);
        if (d >= 0) {
            Span(w, cy + y, cx - x, cx + x);
            Span(w, cy - y, cx - x, cx + x);
            --y;
            d -= 4 * y;
        }
        for (;;) {
            ++x;
            d += 4 * x + 2;
            if (x > y)
                break;
            Span(w, cy + x, cx - y, cx + y);
            Span(w, cy - x, cx - y, cx + y);
            if (d >= 0) {
                Span(w, cy + y, cx - x, cx + x);
                Span(w, cy - y, cx - x, cx + x);
                --y;
                d -= 4 * y;
            }
        }
    } else {
        Point(w, cx - y, cy);
        Point(w, cx + y, cy);
        Point(w, cx, cy + y);
        Point(w, cx, cy - y);
        if (d >= 0) {
            --y;
            d -= 4 * y;
        }
        for (;;) {
            ++x;
            d += 4 * x + 2;
            if (x > y)
                break;
            const int64_t pts[8][2] = {{cx - y, cy + x}, {cx + y, cy + x}, {cx + x, cy + y}, {cx - x, cy + y},
                                       {cx + y, cy - x}, {cx - y, cy - x}, {cx + x, cy - y}, {cx - x, cy - y}};
            for (const auto &p : pts)
                Point(w, p[0], p[1]);
            if (d >= 0) {
                --y;
                d -= 4 * y;
            }
        }
    }
    EndShape(w);
    return 0;
}

} // namespace Vornel
