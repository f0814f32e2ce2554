// Rotated blit: the source turned and scaled about its centre, drawn by
// mapping every pixel of the turned rectangle's box back into the source in
// 14.18 fixed point (point sampling), or mirrored left-right through two
// triangles. Every rounding below is part of the result: float steps stay
// float (no contraction), integers wrap as 32-bit two's complement.
#include <cmath>

#include "softrender/VnBlitRotatedInternal.h"

namespace Vornel {

namespace {

// Positions beyond 8191 texels would wrap past the unsigned bound test;
// a palette holds at most the block's 256 entries.
const int32_t ROTATED_SOURCE_LIMIT = 8192;
const int32_t ROTATED_PALETTE_LIMIT = 256;

// cos and sin of +angle and -angle in 14.18, and the four turned corners
// of the scaled source (top-left, bottom-left, bottom-right, top-right).
struct TurnedSource {
    int32_t cP, sP, cN, sN;
    uint32_t x[4], y[4];
};

void FixedSinCos(float angle, int32_t *s, int32_t *c)
{
    float fs, fc;
    SinCosFloat(angle, &fs, &fc);
    *s = FloatToInt(fs * 262144.0f);
    *c = FloatToInt(fc * 262144.0f);
}

TurnedSource TurnSource(const MEMIMG *source, int32_t centreX, int32_t centreY, float angle, float scale)
{
    TurnedSource t;
    FixedSinCos(-angle, &t.sN, &t.cN);
    FixedSinCos(angle, &t.sP, &t.cP);
    const float hw = (float)(uint32_t)source->Width * scale * 0.5f;
    const float hh = (float)(uint32_t)source->Height * scale * 0.5f;
    const float a = (float)t.cP * hw, b = (float)t.sP * hw, c = (float)t.cP * hh, d = (float)t.sP * hh;
    const uint32_t x = (uint32_t)centreX * (uint32_t)TRIANGLE_ONE, y = (uint32_t)centreY * (uint32_t)TRIANGLE_ONE;
    const float dx[4] = {d - a, -a - d, a - d, a + d};
    const float dy[4] = {-b - c, c - b, b + c, b - c};
    for (int i = 0; i < 4; i++) {
        t.x[i] = x + (uint32_t)FloatToInt(dx[i]);
        t.y[i] = y + (uint32_t)FloatToInt(dy[i]);
    }
    return t;
}

// Indices of the smallest and largest value; a later one replaces only on
// a strictly smaller or larger value.
void FindExtremes(const int32_t *v, int stride, int *lowest, int *highest)
{
    *lowest = *highest = 0;
    for (int i = 1; i < 4; i++) {
        if (v[i * stride] < v[*lowest * stride])
            *lowest = i;
        if (v[i * stride] > v[*highest * stride])
            *highest = i;
    }
}

// A test-box edge moved by `by` pixels, held inside the 32-bit range for
// quadrangles given from outside.
int32_t Widen(int32_t v, int by)
{
    const int64_t w = (int64_t)v + by;
    return w < INT32_MIN ? INT32_MIN : w > INT32_MAX ? INT32_MAX : (int32_t)w;
}

// 14.18 source position along one axis of the target pixel at offset
// (rx, ry) from the centre: the turned offset divided by the scale (the
// exact quotient of the wrapped integer, rounded once to float, then
// truncated) plus the source's centre texel.
uint32_t MapAxis(int32_t c1, int32_t c2, uint32_t rx, uint32_t ry, float scale, int32_t size)
{
    const int32_t turned = (int32_t)((uint32_t)c1 * rx + (uint32_t)c2 * ry);
    const float q = (float)((double)turned / (double)scale);
    return (uint32_t)FloatToInt(q) + (uint32_t)(size / 2) * (uint32_t)TRIANGLE_ONE;
}

bool SourceFits(const MEMIMG *source, const MEMIMG *blend)
{
    if (source->Width >= ROTATED_SOURCE_LIMIT || source->Height >= ROTATED_SOURCE_LIMIT)
        return false;
    if (blend && (blend->Width < source->Width || blend->Height < source->Height))
        return false;
    const MemImageBody *sb = source->Body;
    return sb->PaletteFlag != 1 || sb->PaletteCount <= ROTATED_PALETTE_LIMIT;
}

// The box of the turned corners, cut at the draw area and the target; false
// when nothing is left or all corners lie on one row.
bool ClipBox(const MEMIMG *target, const TurnedSource &t, RECT &box)
{
    int32_t xs[4], ys[4];
    for (int i = 0; i < 4; i++) {
        xs[i] = (int32_t)t.x[i];
        ys[i] = (int32_t)t.y[i];
    }
    int minX, maxX, minY, maxY;
    FindExtremes(xs, 1, &minX, &maxX);
    FindExtremes(ys, 1, &minY, &maxY);
    if (minY == maxY)
        return false;
    box = RECT{TriangleWhole(t.x[minX]) - 2, TriangleWhole(t.y[minY]) - 2, TriangleWhole(t.x[maxX]) + 4,
               TriangleWhole(t.y[maxY]) + 4};
    const RECT area = DrawAreaWithin(target);
    IntersectRectInPlace(&box, &area);
    return box.left < box.right && box.top < box.bottom;
}

// Source positions of the box's first pixel and their steps: only the
// left column's top and bottom are mapped; rows step by the difference
// divided by the row count, pixels by the turn divided by the scale.
void SetMapping(RotatedSetup &s, const TurnedSource &t, const MEMIMG *source, int32_t centreX, int32_t centreY,
                float scale, const RECT &box)
{
    const uint32_t rx = (uint32_t)box.left - (uint32_t)centreX, ryTop = (uint32_t)box.top - (uint32_t)centreY;
    const uint32_t ryBottom = (uint32_t)box.bottom - (uint32_t)centreY;
    const int32_t w = source->Width, h = source->Height;
    s.u = MapAxis(t.cN, -t.sN, rx, ryTop, scale, w);
    s.v = MapAxis(t.sN, t.cN, rx, ryTop, scale, h);
    const uint32_t uBottom = MapAxis(t.cN, -t.sN, rx, ryBottom, scale, w);
    const uint32_t vBottom = MapAxis(t.sN, t.cN, rx, ryBottom, scale, h);
    s.rowStepU = (uint32_t)((int32_t)(uBottom - s.u) / s.rows);
    s.rowStepV = (uint32_t)((int32_t)(vBottom - s.v) / s.rows);
    s.stepU = (uint32_t)FloatToInt((float)t.cP / scale);
    s.stepV = (uint32_t)FloatToInt((float)t.sN / scale);
}

void DrawTurned(MEMIMG *target, const MEMIMG *source, int32_t centreX, int32_t centreY, float scale,
                int useColourKey, const MEMIMG *blend, const TurnedSource &t)
{
    const int32_t kind = source->Body->Kind;
    if ((kind != MEMIMG_KIND_RGB565 && kind != MEMIMG_KIND_RGB32) || !SourceFits(source, blend))
        return;
    RECT box;
    if (!ClipBox(target, t, box))
        return;
    RotatedSetup s;
    TakeTexelSource(s, source, useColourKey, blend);
    s.width = (int32_t)(box.right - box.left);
    s.rows = (int32_t)(box.bottom - box.top); // at least 1 after the clip
    s.targetPitch = target->Body->Pitch;
    s.target = target->Pixels + (ptrdiff_t)box.left * target->Body->Format->bytesPerPixel +
               (ptrdiff_t)box.top * s.targetPitch;
    SetMapping(s, t, source, centreX, centreY, scale, box);
    if (kind == MEMIMG_KIND_RGB32)
        RotatedPixels32(s);
    else
        RotatedPixels16(s);
}

} // namespace

void RasterQuadAsTriangles(MEMIMG *target, const MEMIMG *source, const int32_t *corners, int useColourKey,
                           const MEMIMG *blend)
{
    int32_t c[8];
    for (int i = 0; i < 8; i++)
        c[i] = corners[i];
    int minX, maxX, minY, maxY;
    FindExtremes(c, 2, &minX, &maxX);
    FindExtremes(c + 1, 2, &minY, &maxY);
    RECT box = {Widen(c[2 * minX], -2), Widen(c[2 * minY + 1], -2), Widen(c[2 * maxX], 4),
                Widen(c[2 * maxY + 1], 4)};
    IntersectRectInPlace(&box, &g_DrawSettings.DrawArea);
    if (box.left == box.right || box.top == box.bottom)
        return;
    const int32_t w = source->Width, h = source->Height;
    const TriangleVertex v[4] = {{c[0], c[1], 0, 0}, {c[2], c[3], w, 0}, {c[4], c[5], 0, h}, {c[6], c[7], w, h}};
    RasterTriangle(target, source, v, useColourKey, blend, 0);
    RasterTriangle(target, source, v + 1, useColourKey, blend, 0);
}

void RasterBlitImageRotated(MEMIMG *target, const MEMIMG *source, int32_t x, int32_t y, float angle, float scale,
                            int useColourKey, int mirror, const MEMIMG *blend)
{
    const MemImageBody *tb = target->Body;
    if (source->Body->Kind != tb->Kind || tb->PaletteFlag == 1 || tb->AlphaFlag == 1)
        return;
    // A zero scale covers at most a point and would divide by zero.
    if (scale == 0.0f || !std::isfinite(scale) || !std::isfinite(angle))
        return;
    const TurnedSource t = TurnSource(source, x, y, angle, scale);
    if (!mirror)
        return DrawTurned(target, source, x, y, scale, useColourKey, blend, t);
    // Corners 3, 0, 2, 1 take the texture corners in Z order: the source's
    // left edge lands on the turned right edge.
    const int order[4] = {3, 0, 2, 1};
    int32_t corners[8];
    for (int i = 0; i < 4; i++) {
        corners[2 * i] = TriangleWhole(t.x[order[i]]);
        corners[2 * i + 1] = TriangleWhole(t.y[order[i]]);
    }
    RasterQuadAsTriangles(target, source, corners, useColourKey, blend);
}

} // namespace Vornel
