// Untextured primitives on the Direct3D path: rectangles, frames, segments,
// points, triangles and four-sided polygons in screen space, and segments,
// triangles and points in the scene. Positions are whole pixels used as
// they are (no half-pixel shift as the image draws have).
#include "graphics/VnGraphicsInternal.h"

#include <algorithm>

namespace Vornel {

namespace {

// Screen primitives take their colour from the vertices only. The scene set below also asks
// PrepareDrawState for fog and scene depth, which the screen primitives never get.
const uint32_t SCREEN_PRIMITIVE_FLAGS = DRAWFLAG_VERTEX_COLOR;
const uint32_t SCENE_PRIMITIVE_FLAGS = DRAWFLAG_VERTEX_COLOR | DRAWFLAG_FOG | DRAWFLAG_SCENE_DEPTH;
// Matches the ScreenVertex layout: a pre-transformed position with rhw, then one diffuse colour.
// Only the unbatched four-sided draw sends it, through SetScreenFvf.
const DWORD SCREEN_VERTEX_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

IDirect3DDevice9 *Device() { return g_GraphicsDevice.Device; }

void ApplyStagesIfDirty()
{
    // Blend and stage state are rebuilt only when something has marked them dirty, for example
    // DropDrawTexture after a textured draw.
    if (g_DeviceStateCache.BlendDirty || g_DeviceStateCache.TextureDirty)
        ApplyBlendAndStages(nullptr, 0, 1);
}

// The common start of the batched screen primitives; returns the colour.
uint32_t BeginScreenPrimitive(ColorValue color)
{
    // DropDrawTexture and PrepareDrawState may set the dirty flags, so the dirty check runs after
    // both. That way the stages match the untextured draw before any vertex is appended.
    BeginSceneIfNeeded();
    DropDrawTexture();
    PrepareDrawState(nullptr, nullptr, SCREEN_PRIMITIVE_FLAGS);
    const uint32_t argb = ScalePrimitiveColor(color);
    ApplyStagesIfDirty();
    return argb;
}

ScreenVertex *AppendScreen(D3DPRIMITIVETYPE type, int n)
{
    // Callers treat a null result as nothing to fill and still return 0.
    return (ScreenVertex *)AppendBatchVertices(BATCH_KIND_SCREEN, type, n);
}

// x, y, z and colour; the rhw stays as the batch or the caller filled it.
void PutScreen(ScreenVertex *v, float x, float y, uint32_t argb)
{
    v->X = x;
    v->Y = y;
    v->Z = g_DrawSettings.Z2D;
    v->Diffuse = argb;
}

// The six vertices of an axis-aligned quad, colour on the first of each
// triangle (flat shading) unless every vertex is asked for.
void PutQuad(ScreenVertex *q, float l, float t, float r, float b, uint32_t argb, bool allColored)
{
    // The two triangles are (l,t)(r,t)(l,b) and (r,b)(l,b)(r,t). Flat shading takes each
    // triangle's colour from its first vertex, which is index 0 or 3. Example: l=10, t=20, r=30,
    // b=40 puts the right and bottom edges on 30 and 40.
    const float xs[6] = {l, r, l, r, l, r};
    const float ys[6] = {t, t, b, b, b, t};
    for (int i = 0; i < 6; ++i) {
        q[i].X = xs[i];
        q[i].Y = ys[i];
        q[i].Z = g_DrawSettings.Z2D;
        if (allColored || i == 0 || i == 3)
            q[i].Diffuse = argb;
    }
}

void SetScreenFvf()
{
    DeviceStateCache &c = g_DeviceStateCache;
    // The cached FVF skips a redundant SetFVF. ResetTextureStageState sets the cache to 0, so the
    // next call after it always sends.
    if (c.Fvf != SCREEN_VERTEX_FVF) {
        Device()->SetFVF(SCREEN_VERTEX_FVF);
        c.Fvf = SCREEN_VERTEX_FVF;
    }
}

// The common start of the 3D primitives in draw mode.
int BeginScenePrimitive(ColorValue color, uint32_t *argb)
{
    // Without a device the caller gets -1 and argb stays unwritten. Unlike the screen start, the
    // colour is scaled after the stages are applied.
    if (Device() == nullptr)
        return -1;
    BeginSceneIfNeeded();
    DropDrawTexture();
    PrepareDrawState(nullptr, nullptr, SCENE_PRIMITIVE_FLAGS);
    ApplyStagesIfDirty();
    *argb = ScalePrimitiveColor(color);
    return 0;
}

void PutScene(SceneVertex *v, const float *p, uint32_t argb, bool colored)
{
    v->X = p[0];
    v->Y = p[1];
    v->Z = p[2];
    // With colored false the vertex keeps whatever colour its batch slot already held. Only the
    // DrawTri3D fill does this, for its second and third vertices.
    if (colored)
        v->Diffuse = argb;
}

// Rectangle mode: the screen rectangle the points project to, widened by one.
int ProjectedBounds(const float (*points)[3], int count, RECT *rect)
{
    // Each point goes through ProjectWorldPoint into a homogeneous x, y, z, w, and only x/w and
    // y/w reach the bounds. Nothing is drawn and the result is always 0.
    ScreenBounds bounds;
    for (int i = 0; i < count; ++i) {
        float out[4];
        ProjectWorldPoint(Vector3{points[i][0], points[i][1], points[i][2]}, out);
        bounds.Add(out[0] / out[3], out[1] / out[3]);
    }
    bounds.Write(rect);
    return 0;
}

} // namespace

uint32_t ScalePrimitiveColor(ColorValue color)
{
    // Each channel is multiplied by the matching channel of the batch vertex colour and divided by
    // 255, truncating. Alpha comes whole from the vertex colour, never from color. Example: color
    // (200,100,50) with vertex colour 0x80FF8000 gives red 200, green 100*128/255 = 50 and blue 0,
    // so 0x80C83200.
    int r = 0, g = 0, b = 0;
    RgbFromColor(color, &r, &g, &b);
    const uint32_t v = g_GraphicsDevice.Batch.VertexColor;
    const uint32_t red = (uint32_t)r * ((v >> 16) & 0xFF) / 255;
    const uint32_t green = (uint32_t)g * ((v >> 8) & 0xFF) / 255;
    const uint32_t blue = (uint32_t)b * (v & 0xFF) / 255;
    return (v & 0xFF000000u) | (red << 16) | (green << 8) | blue;
}

int G_D3D_FillRect(int x1, int y1, int x2, int y2, ColorValue color)
{
    if (D3DDrawingRefused())
        return -1;
    // Corners may come in either order: (30,40,10,20) becomes left 10, top 20, right 30, bottom
    // 40. If clipping to the draw area leaves nothing, the scene is never opened and the result is
    // still 0.
    RECT r = {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    IntersectRectInPlace(&r, &g_DrawSettings.DrawArea);
    if (r.right <= r.left || r.bottom <= r.top)
        return 0;
    const uint32_t argb = BeginScreenPrimitive(color);
    ScreenVertex *q = AppendScreen(D3DPT_TRIANGLELIST, 6);
    if (q != nullptr)
        PutQuad(q, (float)r.left, (float)r.top, (float)r.right, (float)r.bottom, argb, false);
    return 0;
}

int G_D3D_FrameRect(int x1, int y1, int x2, int y2, ColorValue color)
{
    if (D3DDrawingRefused())
        return -1;
    // Unlike FillRect, the frame is not clipped to the draw area. The border is one pixel thick.
    const float l = (float)std::min(x1, x2), t = (float)std::min(y1, y2);
    const float r = (float)std::max(x1, x2), b = (float)std::max(y1, y2);
    const uint32_t argb = BeginScreenPrimitive(color);
    ScreenVertex *q = AppendScreen(D3DPT_TRIANGLELIST, 24);
    if (q == nullptr)
        return 0;
    // Top, right, left, bottom: each border pixel once.
    PutQuad(q, l, t, r, t + 1, argb, true);
    // Example l=10, t=20, r=30, b=40: the top strip spans x 10..30, y 20..21; the right x 29..30,
    // y 21..40; the left x 10..11, y 21..40; the bottom x 11..29, y 39..40.
    PutQuad(q + 6, r - 1, t + 1, r, b, argb, true);
    PutQuad(q + 12, l, t + 1, l + 1, b, argb, true);
    PutQuad(q + 18, l + 1, b - 1, r - 1, b, argb, true);
    return 0;
}

int G_D3D_DrawSegment(int x1, int y1, int x2, int y2, ColorValue color)
{
    if (Device() == nullptr)
        return -1;
    // A zero-length segment draws nothing. Only the device is checked here, not D3DDrawingRefused
    // as in the rectangles.
    if (x1 == x2 && y1 == y2)
        return 0;
    const uint32_t argb = BeginScreenPrimitive(color);
    // The end point is pulled 0.1 toward the start only when the segment is axis-aligned.
    // (5,5)-(5,15) ends at y 14.9 and (5,15)-(5,5) at 5.1, while diagonal segments keep their end
    // as given.
    float ex = (float)x2, ey = (float)y2;
    // An axis-aligned segment stops short of its last pixel.
    if (x1 == x2)
        ey += y1 < y2 ? -0.1f : 0.1f;
    else if (y1 == y2)
        ex += x1 < x2 ? -0.1f : 0.1f;
    ScreenVertex *v = AppendScreen(D3DPT_LINELIST, 2);
    if (v != nullptr) {
        PutScreen(v, (float)x1, (float)y1, argb);
        PutScreen(v + 1, ex, ey, argb);
    }
    return 0;
}

int G_D3D_DrawPoint(int x, int y, ColorValue color)
{
    if (Device() == nullptr)
        return -1;
    BeginSceneIfNeeded();
    // The same set-up as BeginScreenPrimitive except DropDrawTexture, so the cached draw texture
    // is left as it is here.
    PrepareDrawState(nullptr, nullptr, SCREEN_PRIMITIVE_FLAGS);
    const uint32_t argb = ScalePrimitiveColor(color);
    ApplyStagesIfDirty();
    ScreenVertex *v = AppendScreen(D3DPT_POINTLIST, 1);
    if (v != nullptr)
        PutScreen(v, (float)x, (float)y, argb);
    return 0;
}

int G_D3D_DrawTri(int x1, int y1, int x2, int y2, int x3, int y3, ColorValue color, int fill)
{
    if (Device() == nullptr)
        return -1;
    const uint32_t argb = BeginScreenPrimitive(color);
    const float p[3][2] = {{(float)x1, (float)y1}, {(float)x2, (float)y2}, {(float)x3, (float)y3}};
    if (fill) {
        ScreenVertex *v = AppendScreen(D3DPT_TRIANGLELIST, 3);
        if (v != nullptr)
            for (int i = 0; i < 3; ++i) {
                PutScreen(v + i, p[i][0], p[i][1], argb);
            }
        return 0;
    }
    // The outline is three separate line pairs. (i + 1) % 3 closes the last edge from the third
    // corner back to the first.
    ScreenVertex *v = AppendScreen(D3DPT_LINELIST, 6);
    if (v != nullptr)
        for (int i = 0; i < 3; ++i) {
            PutScreen(v + 2 * i, p[i][0], p[i][1], argb);
            PutScreen(v + 2 * i + 1, p[(i + 1) % 3][0], p[(i + 1) % 3][1], argb);
        }
    return 0;
}

int G_D3D_DrawFourSided(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, ColorValue color, int fill)
{
    // This draw goes straight to the device through SendPrimitiveUP, not the batch. The batch is
    // flushed first so vertices appended earlier still draw first. This path neither drops the
    // draw texture nor applies dirty stages.
    FlushVertexBatch();
    if (Device() == nullptr)
        return -1;
    BeginSceneIfNeeded();
    PrepareDrawState(nullptr, nullptr, SCREEN_PRIMITIVE_FLAGS);
    const uint32_t argb = ScalePrimitiveColor(color);
    // The outline goes round; the fill strip takes the corners as 1, 2, 4, 3.
    const int xs[2][5] = {{x1, x2, x3, x4, x1}, {x1, x2, x4, x3, 0}};
    const int ys[2][5] = {{y1, y2, y3, y4, y1}, {y1, y2, y4, y3, 0}};
    // Set 0 is the closed outline: five vertices making four lines. Set 1 sends four vertices, so
    // the strip makes triangles 1-2-4 and 2-4-3, and the fifth slot (0,0) is never sent.
    const int set = fill ? 1 : 0;
    ScreenVertex v[5];
    for (int i = 0; i < 5; ++i) {
        PutScreen(&v[i], (float)xs[set][i], (float)ys[set][i], argb);
        // These vertices live on the stack, not in a prefilled batch buffer, so rhw must be set
        // here.
        v[i].Rhw = 1.0f;
    }
    if (fill && StripNeedsSwap(v))
        std::swap(v[1], v[2]);
    SetScreenFvf();
    if (fill)
        SendPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
    else
        SendPrimitiveUP(D3DPT_LINESTRIP, 4, v, sizeof v[0]);
    return 0;
}

int G_D3D_DrawSegment3D(float x1, float y1, float z1, float x2, float y2, float z2, ColorValue color, int draw,
                        RECT *rect)
{
    const float p[2][3] = {{x1, y1, z1}, {x2, y2, z2}};
    // With draw zero only the projected bounds are written to rect. No device is needed and
    // nothing is drawn.
    if (!draw)
        return ProjectedBounds(p, 2, rect);
    uint32_t argb = 0;
    if (BeginScenePrimitive(color, &argb) < 0)
        return -1;
    SceneVertex *v = (SceneVertex *)AppendBatchVertices(BATCH_KIND_SCENE, D3DPT_LINELIST, 2);
    if (v != nullptr)
        for (int i = 0; i < 2; ++i) {
            PutScene(v + i, p[i], argb, true);
        }
    return 0;
}

int G_D3D_DrawTri3D(float x1, float y1, float z1, float x2, float y2, float z2, float x3, float y3, float z3,
                    ColorValue color, int fill, int draw, RECT *rect)
{
    const float p[3][3] = {{x1, y1, z1}, {x2, y2, z2}, {x3, y3, z3}};
    if (!draw)
        return ProjectedBounds(p, 3, rect);
    uint32_t argb = 0;
    if (BeginScenePrimitive(color, &argb) < 0)
        return -1;
    if (fill) {
        SceneVertex *v = (SceneVertex *)AppendBatchVertices(BATCH_KIND_SCENE, D3DPT_TRIANGLELIST, 3);
        if (v != nullptr)
            for (int i = 0; i < 3; ++i) {
                // Only the first vertex gets the colour; the other two keep whatever their batch
                // slots hold.
                PutScene(v + i, p[i], argb, i == 0);
            }
        return 0;
    }
    SceneVertex *v = (SceneVertex *)AppendBatchVertices(BATCH_KIND_SCENE, D3DPT_LINELIST, 6);
    if (v != nullptr)
        for (int i = 0; i < 3; ++i) {
            PutScene(v + 2 * i, p[i], argb, true);
            PutScene(v + 2 * i + 1, p[(i + 1) % 3], argb, true);
        }
    return 0;
}

int G_D3D_DrawPoint3D(float x, float y, float z, ColorValue color, int draw, RECT *rect)
{
    const float p[1][3] = {{x, y, z}};
    if (!draw)
        return ProjectedBounds(p, 1, rect);
    uint32_t argb = 0;
    if (BeginScenePrimitive(color, &argb) < 0)
        return -1;
    SceneVertex *v = (SceneVertex *)AppendBatchVertices(BATCH_KIND_SCENE, D3DPT_POINTLIST, 1);
    if (v != nullptr)
        PutScene(v, p[0], argb, true);
    return 0;
}

} // namespace Vornel
