// Images held as texture tiles drawn on the Direct3D path: plain and
// stretched draws put one quad per tile into the vertex batch; four-corner
// draws become a quad in the batch (parallelograms), an indexed grid per
// tile, or, with a blend image, a two-triangle strip per tile. Rotated
// images, camera-facing sprites and quads reuse the same tile quads.
#include "graphics/VnGraphicsInternal.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Vornel {

namespace {

// Grid of a four-corner draw that is not a parallelogram.
const int GRID_SIDE = 8;
const int GRID_CELLS = GRID_SIDE - 1;
// Index list of DrawIndexedGrid.
const int GRID_INDEX_LIMIT = 1000;
const DWORD TEX_VERTEX_FVF = 0x144;
const DWORD TEX2_VERTEX_FVF = 0x2C4;

ScreenTexVertex g_GridVertices[GRID_SIDE * GRID_SIDE];

// One corner of a tile quad: screen position, the image's texture
// coordinates and the blend image's.
struct QuadCorner {
    float X, Y, U, V, BU, BV;
};

// Quad corner order: top-left, top-right, bottom-left, bottom-right; the
// six vertices repeat bottom-left and top-right.
const int QUAD_ORDER[6] = {0, 1, 2, 3, 2, 1};

IDirect3DBaseTexture9 *FirstTileTexture(const ImageRecord *image)
{
    SharedImageData *data = image->Shared;
    return data->TileCount > 0 ? SharedImageTiles(data)[0].Texture : nullptr;
}

void PrepareImage(ImageRecord *image, uint32_t flags)
{
    if (!g_DeviceStateCache.SceneOpen)
        BeginSceneIfNeeded();
    // User-vertex draws take the blend image off the stages; an image draw puts it back.
    if (g_DrawSettings.BlendImage != -1 && g_DeviceStateCache.BlendTexture == nullptr)
        InstallBlendImageTexture(g_DrawSettings.BlendImage);
    PrepareDrawState(&image->Shared->Flags, FirstTileTexture(image), flags);
}

void ApplyStagesIfDirty()
{
    if (g_DeviceStateCache.BlendDirty || g_DeviceStateCache.TextureDirty)
        ApplyBlendAndStages(nullptr, 0, 1);
}

// Where the drawn image's pixel 0, 0 lies in the blend texture in use: 0, 0
// for a blend image in one texture of its own, another place for a part of a
// blend image held in several tiles (or a part of a larger picture).
float g_BlendOrigin[2];

// The blend image lies over the image from its top-left, in the image's own pixels.
float BlendU(float cx)
{
    return ((float)g_DrawSettings.BlendImageOffsetX + cx + g_BlendOrigin[0]) * g_GraphicsDevice.Batch.BlendTexInvWidth;
}
float BlendV(float cy)
{
    return ((float)g_DrawSettings.BlendImageOffsetY + cy + g_BlendOrigin[1]) * g_GraphicsDevice.Batch.BlendTexInvHeight;
}

// The blend image when its draw information is not one texture from its
// origin: then each part of a drawn image blends with the blend tile under it.
ImageRecord *BlendImageToSplit()
{
    const int blend = g_DrawSettings.BlendImage;
    ImageRecord *r = blend == -1 ? nullptr : LookupImageRecord(blend);
    if (r == nullptr || r->Shared == nullptr || !r->Shared->Flags.Texture || r->DrawInfoCount < 1)
        return nullptr;
    const TileDrawInfo &first = ImageDrawInfo(r)[0];
    return (r->DrawInfoCount > 1 || first.SrcX != 0 || first.SrcY != 0) ? r : nullptr;
}

// The drawn image's pixels (one axis) under the blend draw information: its
// own span, open beyond the blend image's edges as a texture clamps there.
void BlendSpan(int dst, int size, int whole, int offset, int *from, int *to)
{
    *from = dst == 0 ? INT_MIN : dst - offset;
    *to = dst + size >= whole ? INT_MAX : dst + size - offset;
}

// The part of the drawn image's tile under one blend tile; false when none.
bool CutUnderBlendTile(const ImageRecord *image, const TileDrawInfo &t, const ImageRecord *blend,
                       const TileDrawInfo &b, TileDrawInfo *piece)
{
    int left, right, top, bottom;
    BlendSpan(b.DstX, b.Width, blend->Width, g_DrawSettings.BlendImageOffsetX, &left, &right);
    BlendSpan(b.DstY, b.Height, blend->Height, g_DrawSettings.BlendImageOffsetY, &top, &bottom);
    const int x0 = std::max(t.DstX, left), x1 = std::min(t.DstX + t.Width, right);
    const int y0 = std::max(t.DstY, top), y1 = std::min(t.DstY + t.Height, bottom);
    if (x0 >= x1 || y0 >= y1)
        return false;
    *piece = t;
    if (x0 == t.DstX && x1 == t.DstX + t.Width && y0 == t.DstY && y1 == t.DstY + t.Height)
        return true;
    piece->SrcX = t.SrcX + x0 - t.DstX;
    piece->SrcY = t.SrcY + y0 - t.DstY;
    piece->DstX = x0;
    piece->DstY = y0;
    piece->Width = x1 - x0;
    piece->Height = y1 - y0;
    FillTileCorners(piece, image->Width, image->Height);
    return true;
}

// The blend tile's texture goes to its stage (the batch so far drawn with
// the one before), with its size and origin for the blend coordinates.
void UseBlendTile(const TileDrawInfo &b)
{
    DeviceStateCache &c = g_DeviceStateCache;
    IDirect3DBaseTexture9 *texture = b.Tile->Texture;
    if (texture != c.BlendTexture) {
        FlushVertexBatch();
        c.BlendTexture = texture;
        c.BlendDirty = 1;
        c.TextureDirty = 1;
    }
    VertexBatch &batch = g_GraphicsDevice.Batch;
    batch.BlendTexWidth = (float)b.Tile->TexWidth;
    batch.BlendTexHeight = (float)b.Tile->TexHeight;
    batch.BlendTexInvWidth = 1.0f / (float)b.Tile->TexWidth;
    batch.BlendTexInvHeight = 1.0f / (float)b.Tile->TexHeight;
    g_BlendOrigin[0] = (float)(b.SrcX - b.DstX);
    g_BlendOrigin[1] = (float)(b.SrcY - b.DstY);
}

// Runs body (draw information, whole tile) for every tile of the image, or,
// with a blend image to split, for every part of a tile under one blend
// tile, that blend tile in use.
template <class Body> void ForEachImagePart(ImageRecord *image, bool withBlend, Body body)
{
    ImageRecord *blend = withBlend ? BlendImageToSplit() : nullptr;
    g_BlendOrigin[0] = g_BlendOrigin[1] = 0.0f;
    for (int i = 0; i < image->DrawInfoCount; ++i) {
        const TileDrawInfo &t = ImageDrawInfo(image)[i];
        if (blend == nullptr) {
            body(t, true);
            continue;
        }
        for (int k = 0; k < blend->DrawInfoCount; ++k) {
            const TileDrawInfo &b = ImageDrawInfo(blend)[k];
            TileDrawInfo piece;
            if (!CutUnderBlendTile(image, t, blend, b, &piece))
                continue;
            UseBlendTile(b);
            body(piece, piece.Width == t.Width && piece.Height == t.Height);
        }
    }
}

// z and rhw of screen vertices: the 2D z and 1 for the image draws, the
// projected depth for the camera-facing ones.
struct QuadDepth {
    float Z, Rhw;
};

QuadDepth FlatDepth() { return QuadDepth{g_DrawSettings.Z2D, 1.0f}; }

void PutCorner(ScreenTexVertex *v, const QuadCorner &c, QuadDepth d)
{
    v->X = c.X;
    v->Y = c.Y;
    v->Z = d.Z;
    v->Rhw = d.Rhw;
    v->U = c.U;
    v->V = c.V;
}

void PutCorner(ScreenTex2Vertex *v, const QuadCorner &c, QuadDepth d)
{
    v->X = c.X;
    v->Y = c.Y;
    v->Z = d.Z;
    v->Rhw = d.Rhw;
    v->U = c.BU;
    v->V = c.BV;
    v->U2 = c.U;
    v->V2 = c.V;
}

// Six vertices in the order given; only the first vertex of each triangle
// is coloured (flat shading).
template <class Vertex> void WriteQuad(void *at, const QuadCorner *q, const int *order, QuadDepth depth)
{
    Vertex *v = (Vertex *)at;
    for (int i = 0; i < 6; ++i)
        PutCorner(&v[i], q[order[i]], depth);
    v[0].Diffuse = v[3].Diffuse = g_GraphicsDevice.Batch.VertexColor;
}

// The tile's texture becomes the draw's; the result is the batch format
// the stage set-up chose (1 or 2 take image quads, any other none).
int UseTileTexture(IDirect3DBaseTexture9 *texture)
{
    SwitchDrawTexture(texture);
    ApplyStagesIfDirty();
    return g_GraphicsDevice.Batch.Format;
}

void AppendScreenQuad(int format, const QuadCorner *q, QuadDepth depth)
{
    if (format != 1 && format != 2)
        return;
    void *at = AppendBatchVertices(BATCH_KIND_SCREEN, D3DPT_TRIANGLELIST, 6);
    if (at == nullptr)
        return;
    if (format == 1)
        WriteQuad<ScreenTexVertex>(at, q, QUAD_ORDER, depth);
    else
        WriteQuad<ScreenTex2Vertex>(at, q, QUAD_ORDER, depth);
}

void AppendTileQuad(IDirect3DBaseTexture9 *texture, const QuadCorner *q)
{
    AppendScreenQuad(UseTileTexture(texture), q, FlatDepth());
}

// The tile's visible part placed at (ox, oy) and scaled by (sx, sy).
void BuildTileQuad(const TileDrawInfo &t, float ox, float oy, float sx, float sy, QuadCorner *q)
{
    const TileCorner *c = t.Corners;
    const float xs[2] = {c[0].X, c[1].X}, ys[2] = {c[0].Y, c[2].Y};
    const float us[2] = {c[0].U, c[1].U}, vs[2] = {c[0].V, c[2].V};
    for (int k = 0; k < 4; ++k) {
        const int i = k & 1, j = k >> 1;
        q[k].X = ox + xs[i] * sx;
        q[k].Y = oy + ys[j] * sy;
        q[k].U = us[i];
        q[k].V = vs[j];
        q[k].BU = BlendU(xs[i]);
        q[k].BV = BlendV(ys[j]);
    }
}

// Clip bounds (left, top, right, bottom) and what one screen pixel moves
// the image's and the blend image's coordinates by.
struct ClipSteps {
    float Bounds[4];
    float U, V, BU, BV;
};

void ClipAxis(float &p, float &t, float &b, float lo, float hi, float step, float blendStep)
{
    if (p < lo) {
        t += (lo - p) * step;
        b += (lo - p) * blendStep;
        p = lo;
    } else if (p > hi) {
        t -= (p - hi) * step;
        b -= (p - hi) * blendStep;
        p = hi;
    }
}

void ClipQuad(QuadCorner *q, const ClipSteps &s)
{
    for (int k = 0; k < 4; ++k) {
        ClipAxis(q[k].X, q[k].U, q[k].BU, s.Bounds[0], s.Bounds[2], s.U, s.BU);
        ClipAxis(q[k].Y, q[k].V, q[k].BV, s.Bounds[1], s.Bounds[3], s.V, s.BV);
    }
}

// 1 inside the draw area, 0 across an edge, -1 wholly outside.
int PlaceInDrawArea(int x1, int y1, int x2, int y2)
{
    const RECT &a = g_DrawSettings.DrawArea;
    if (a.left <= x1 && x2 <= a.right && a.top <= y1 && y2 <= a.bottom)
        return 1;
    if (x1 >= a.right || x2 <= a.left || y1 >= a.bottom || y2 <= a.top)
        return -1;
    return 0;
}

// Shared by the plain and stretched draws: every tile's quad, clipped when
// the image crosses an edge of the draw area.
void AppendImageQuads(ImageRecord *image, float ox, float oy, float sx, float sy, bool clip, const float *bounds)
{
    const VertexBatch &b = g_GraphicsDevice.Batch;
    ForEachImagePart(image, true, [&](const TileDrawInfo &t, bool) {
        QuadCorner q[4];
        BuildTileQuad(t, ox, oy, sx, sy, q);
        if (clip) {
            ClipSteps s;
            for (int e = 0; e < 4; ++e)
                s.Bounds[e] = bounds[e];
            s.U = 1.0f / ((float)t.Tile->TexWidth * sx);
            s.V = 1.0f / ((float)t.Tile->TexHeight * sy);
            s.BU = b.BlendTexInvWidth / sx;
            s.BV = b.BlendTexInvHeight / sy;
            ClipQuad(q, s);
        }
        AppendTileQuad(t.Tile->Texture, q);
    });
}

bool BlendImageAssigned() { return g_DrawSettings.BlendImage != -1; }

void SetFvfCached(DWORD fvf)
{
    DeviceStateCache &c = g_DeviceStateCache;
    if (c.Fvf != fvf) {
        g_GraphicsDevice.Device->SetFVF(fvf);
        c.Fvf = fvf;
    }
}

// A tile of another texture than the current draw's: switched, and the
// stages set up again whatever the dirty flags say.
void SwitchTileTexture(const TileDrawInfo &t)
{
    if (t.Tile->Texture != g_DeviceStateCache.DrawTexture) {
        SwitchDrawTexture(t.Tile->Texture);
        ApplyBlendAndStages(nullptr, 0, 1);
    }
}

struct Point2 {
    float X, Y;
};

Point2 Sub(Point2 a, Point2 b) { return Point2{a.X - b.X, a.Y - b.Y}; }

void DrawParallelogram(const Point2 *p, const TileDrawInfo &t)
{
    const TileCorner *c = t.Corners;
    const float us[4] = {c[0].U, c[1].U, c[0].U, c[1].U}, vs[4] = {c[0].V, c[0].V, c[2].V, c[2].V};
    QuadCorner q[4];
    for (int k = 0; k < 4; ++k)
        q[k] = QuadCorner{p[k].X, p[k].Y, us[k], vs[k], 0.0f, 0.0f};
    const Point2 top = Sub(p[1], p[0]), left = Sub(p[2], p[0]);
    const float e = top.X * left.Y - top.Y * left.X;
    const float f = (p[2].X - p[3].X) * (p[1].Y - p[3].Y) - (p[1].X - p[3].X) * (p[2].Y - p[3].Y);
    // Mirrored quads keep the winding of unmirrored ones.
    static const int SWAPPED[6] = {0, 2, 1, 3, 1, 2};
    ApplyStagesIfDirty();
    if (g_GraphicsDevice.Batch.Format != 1)
        return;
    void *at = AppendBatchVertices(BATCH_KIND_SCREEN, D3DPT_TRIANGLELIST, 6);
    if (at != nullptr)
        WriteQuad<ScreenTexVertex>(at, q, (e > 0.0f || f > 0.0f) ? QUAD_ORDER : SWAPPED, FlatDepth());
}

// Texture range of the grid, pulled in by a thousandth of a texel's span
// where the tile continues, so that neighbouring tiles do not bleed in.
void GridTextureRange(const TileDrawInfo &t, float *start, float *step)
{
    const TileCorner &c0 = t.Corners[0], &c3 = t.Corners[3];
    const float du = (c3.U - c0.U) / (c3.X - c0.X) * 0.001f;
    const float dv = (c3.V - c0.V) / (c3.Y - c0.Y) * 0.001f;
    const float left = c0.U >= 0.000001f ? du : 0.0f, right = c3.U > 0.99999f ? 0.0f : -du;
    const float top = c0.V >= 0.000001f ? dv : 0.0f, bottom = c3.V > 0.99999f ? 0.0f : -dv;
    start[0] = c0.U + left;
    step[0] = (c3.U + right - start[0]) / (float)GRID_CELLS;
    start[1] = c0.V + top;
    step[1] = (c3.V + bottom - start[1]) / (float)GRID_CELLS;
}

void DrawGrid(const Point2 *p, const TileDrawInfo &t)
{
    float start[2], step[2];
    GridTextureRange(t, start, step);
    const float n = (float)GRID_CELLS;
    const Point2 downLeft = {(p[2].X - p[0].X) / n, (p[2].Y - p[0].Y) / n};
    const Point2 downRight = {(p[3].X - p[1].X) / n, (p[3].Y - p[1].Y) / n};
    Point2 rowStart = p[0], rowEnd = p[1];
    float v = start[1];
    ScreenTexVertex *out = g_GridVertices;
    for (int j = 0; j < GRID_SIDE; ++j) {
        const Point2 along = {(rowEnd.X - rowStart.X) / n, (rowEnd.Y - rowStart.Y) / n};
        Point2 at = rowStart;
        float u = start[0];
        for (int k = 0; k < GRID_SIDE; ++k, ++out) {
            *out = ScreenTexVertex{at.X, at.Y, g_DrawSettings.Z2D, 1.0f, g_GraphicsDevice.Batch.VertexColor, u, v};
            at.X += along.X;
            at.Y += along.Y;
            u += step[0];
        }
        rowStart.X += downLeft.X;
        rowStart.Y += downLeft.Y;
        rowEnd.X += downRight.X;
        rowEnd.Y += downRight.Y;
        v += step[1];
    }
    DrawIndexedGrid(g_GridVertices, GRID_SIDE, GRID_SIDE);
}

void DrawIndexList(const ScreenTexVertex *vertices, int vertexCount, const uint16_t *indices, int count)
{
    SetFvfCached(TEX_VERTEX_FVF);
    SendIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, (UINT)vertexCount, (UINT)(count - 2), indices, vertices,
                           sizeof vertices[0]);
}

// The two affine maps of the blend-image four-corner draw, split along the
// image's diagonal from bottom-left to top-right.
struct AffineCorners {
    float X[4], Y[4]; // top-left, top-right, bottom-left, bottom-right
    float W, H;
};

Point2 MapCorner(const AffineCorners &a, float cx, float cy, bool fromTopLeft)
{
    if (fromTopLeft)
        return Point2{(a.X[0] - 0.5f) + cx * (a.X[1] - a.X[0]) / a.W + cy * (a.X[2] - a.X[0]) / a.H,
                      (a.Y[0] - 0.5f) + cy * (a.Y[2] - a.Y[0]) / a.H + cx * (a.Y[1] - a.Y[0]) / a.W};
    const float qx = cx - a.W, qy = cy - a.H;
    return Point2{(a.X[3] - 0.5f) + qx * (a.X[2] - a.X[3]) / (-a.W) + qy * (a.X[1] - a.X[3]) / (-a.H),
                  (a.Y[3] - 0.5f) + qy * (a.Y[1] - a.Y[3]) / (-a.H) + qx * (a.Y[2] - a.Y[3]) / (-a.W)};
}

// Where several tiles share one quadrilateral, each corner of a tile lands
// at its fractions (tx, ty) of the image between the quadrilateral's edges.
// c: one coordinate of the corners top-left, top-right, bottom-left,
// bottom-right.
float MapBilinear(const double *c, double tx, double ty)
{
    const double left = c[0] + (c[2] - c[0]) * ty, right = c[1] + (c[3] - c[1]) * ty;
    return (float)(left + (right - left) * tx);
}

void SetSpecular(ScreenTexVertex *) {}
void SetSpecular(ScreenTex2Vertex *v) { v->Specular = 0xFFFFFFFF; }

template <class Vertex> void DrawAffineStrip(const AffineCorners &a, const TileDrawInfo &t)
{
    Vertex v[4] = {};
    for (int k = 0; k < 4; ++k) {
        const TileCorner &c = t.Corners[k];
        const Point2 p = MapCorner(a, c.X, c.Y, t.CornerSides[k] == 1);
        QuadCorner q = {p.X, p.Y, c.U, c.V, BlendU(c.X), BlendV(c.Y)};
        PutCorner(&v[k], q, FlatDepth());
        v[k].Diffuse = g_GraphicsDevice.Batch.VertexColor;
        SetSpecular(&v[k]);
    }
    if (StripNeedsSwap(v))
        std::swap(v[1], v[2]);
    SendPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
}

} // namespace

int G_D3D_DrawImage(int x, int y, float fx, float fy, ImageRecord *image, int trans, int integral)
{
    if (D3DDrawingRefused())
        return -1;
    const float ox = fx - 0.5f, oy = fy - 0.5f;
    PrepareImage(image, (uint32_t)trans | (integral ? (uint32_t)DRAWFLAG_INTEGER_POSITION : 0u));
    const int place = PlaceInDrawArea(x, y, x + image->Width, y + image->Height);
    if (place < 0)
        return 0;
    AppendImageQuads(image, ox, oy, 1.0f, 1.0f, place == 0, g_DrawSettings.DrawAreaF);
    return 0;
}

int G_D3D_DrawImageStretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                             ImageRecord *image, int trans, int integral)
{
    if (D3DDrawingRefused() || x1 == x2 || y1 == y2)
        return -1;
    const DrawSettings &d = g_DrawSettings;
    const uint32_t position = (integral && d.FilterMode != 1) ? (uint32_t)DRAWFLAG_INTEGER_POSITION : 0u;
    PrepareImage(image, (uint32_t)trans | position);
    const float sx = (fx2 - fx1) / (float)image->Width, sy = (fy2 - fy1) / (float)image->Height;
    const int place = PlaceInDrawArea(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
    if (place < 0)
        return 0;
    const float bounds[4] = {d.DrawAreaF[0] - 0.5f + (float)d.DrawOffsetX, d.DrawAreaF[1] - 0.5f + (float)d.DrawOffsetY,
                             d.DrawAreaF[2] - 0.5f + (float)d.DrawOffsetX, d.DrawAreaF[3] - 0.5f + (float)d.DrawOffsetY};
    AppendImageQuads(image, fx1 - 0.5f, fy1 - 0.5f, sx, sy, place == 0, bounds);
    return 0;
}

int G_D3D_DrawImageFourCornersF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                ImageRecord *image, int flags)
{
    if (D3DDrawingRefused())
        return -1;
    if (BlendImageAssigned())
        return G_D3D_DrawImageFourCorners(FloatToInt(x1), FloatToInt(y1), FloatToInt(x2), FloatToInt(y2),
                                          FloatToInt(x3), FloatToInt(y3), FloatToInt(x4), FloatToInt(y4), image,
                                          flags);
    PrepareImage(image, (uint32_t)flags);
    if (image->DrawInfoCount == 1) {
        G_D3D_DrawImageFourCornersGrid(x1, y1, x2, y2, x3, y3, x4, y4, &ImageDrawInfo(image)[0]);
        return 0;
    }
    const double px[4] = {x1, x2, x3, x4}, py[4] = {y1, y2, y3, y4};
    const double w = image->Width, h = image->Height;
    for (int i = 0; i < image->DrawInfoCount; ++i) {
        const TileDrawInfo &t = ImageDrawInfo(image)[i];
        float out[4][2];
        for (int k = 0; k < 4; ++k) {
            const double tx = t.Corners[k].X / w, ty = t.Corners[k].Y / h;
            out[k][0] = MapBilinear(px, tx, ty);
            out[k][1] = MapBilinear(py, tx, ty);
        }
        G_D3D_DrawImageFourCornersGrid(out[0][0], out[0][1], out[1][0], out[1][1], out[2][0], out[2][1], out[3][0],
                                       out[3][1], &t);
    }
    return 0;
}

void G_D3D_DrawImageFourCornersGrid(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                    const TileDrawInfo *tile)
{
    SwitchTileTexture(*tile);
    const Point2 p[4] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
    const Point2 top = Sub(p[1], p[0]), bottom = Sub(p[3], p[2]);
    const Point2 left = Sub(p[2], p[0]), right = Sub(p[3], p[1]);
    if (std::fabs(top.X - bottom.X) < 1.0f && std::fabs(top.Y - bottom.Y) < 1.0f &&
        std::fabs(left.X - right.X) < 1.0f && std::fabs(left.Y - right.Y) < 1.0f)
        DrawParallelogram(p, *tile);
    else
        DrawGrid(p, *tile);
}

int DrawIndexedGrid(const ScreenTexVertex *vertices, int columns, int rows)
{
    if (g_GraphicsDevice.Device == nullptr)
        return 0;
    // One row pair needs 2 x columns + 2 indices of the list.
    if (columns < 2 || rows < 2 || 2 * columns + 2 > GRID_INDEX_LIMIT)
        return -1;
    FlushVertexBatch();
    uint16_t indices[GRID_INDEX_LIMIT];
    int count = 0;
    const int vertexCount = columns * rows;
    for (int r = 0; r + 1 < rows; ++r) {
        const int s = r * columns;
        if (count + 2 * columns + 2 > GRID_INDEX_LIMIT) {
            DrawIndexList(vertices, vertexCount, indices, count);
            count = 0;
        }
        if (count != 0)
            indices[count++] = (uint16_t)(s + columns);
        for (int c = 0; c < columns; ++c) {
            indices[count++] = (uint16_t)(s + columns + c);
            indices[count++] = (uint16_t)(s + c);
        }
        if (r + 2 < rows) {
            indices[count] = indices[count - 1];
            ++count;
        }
    }
    if (count != 0)
        DrawIndexList(vertices, vertexCount, indices, count);
    return 0;
}

int G_D3D_DrawImageFourCorners(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, ImageRecord *image,
                               int flags)
{
    if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
        return G_D3D_DrawImageStretched(x1, y1, x4, y4, (float)x1, (float)y1, (float)x4, (float)y4, image, flags, 1);
    if (g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_FOUR_CORNER] == 0 && !BlendImageAssigned())
        return G_D3D_DrawImageFourCornersF((float)x1, (float)y1, (float)x2, (float)y2, (float)x3, (float)y3,
                                           (float)x4, (float)y4, image, flags);
    if (D3DDrawingRefused())
        return -1;
    FlushVertexBatch();
    PrepareImage(image, (uint32_t)flags | DRAWFLAG_INTEGER_POSITION);
    const AffineCorners a = {{(float)x1, (float)x2, (float)x3, (float)x4},
                             {(float)y1, (float)y2, (float)y3, (float)y4},
                             (float)image->Width,
                             (float)image->Height};
    const int format = g_GraphicsDevice.Batch.Format;
    if (format != 1 && format != 2)
        return 0;
    SetFvfCached(format == 1 ? TEX_VERTEX_FVF : TEX2_VERTEX_FVF);
    ForEachImagePart(image, true, [&](const TileDrawInfo &t, bool) {
        SwitchTileTexture(t);
        ApplyStagesIfDirty();
        if (format == 1)
            DrawAffineStrip<ScreenTexVertex>(a, t);
        else
            DrawAffineStrip<ScreenTex2Vertex>(a, t);
    });
    return 0;
}

} // namespace Vornel

namespace Vornel {

namespace {

// Within 4 degrees of a right angle (or beyond -4 and 364 degrees): a
// rotated image of odd size is snapped onto whole pixels there.
bool InSnapZone(double angle)
{
    const double edge = 0.0698131700797731819, right = 1.5707963267948966;
    if (angle < -edge || angle > 4 * right + edge)
        return true;
    for (int k = 0; k <= 4; ++k)
        if (std::fabs(angle - k * right) < edge)
            return true;
    return false;
}

bool NearWhole(float v, float tolerance) { return std::fabs(v - std::floor(v + 0.5f)) < tolerance; }

struct RotatedPlacement {
    float Sin, Cos, Scale;
    float OX, OY, HW, HH;
    bool Mirror;
    Point2 Transform(float px, float py) const
    {
        float ex = (px - HW) * Scale;
        const float ey = (py - HH) * Scale;
        if (Mirror)
            ex = -ex;
        return Point2{OX + ex * Cos - ey * Sin, OY + ey * Cos + ex * Sin};
    }
};

// Which axes of the quad move by -0.5 onto whole pixels.
struct SnapRule {
    bool Active;       // format 1 with rotation, and a rule that applies
    bool WholeTest;    // q0 must also lie within 0.001 of a whole pixel
    bool X, Y;         // axes allowed
};

void SnapQuad(QuadCorner *q, const SnapRule &r)
{
    if (!r.Active)
        return;
    const bool alignedX = std::fabs(q[0].X - q[2].X) < 0.01f || std::fabs(q[0].X - q[1].X) < 0.01f;
    const bool alignedY = std::fabs(q[0].Y - q[2].Y) < 0.01f || std::fabs(q[0].Y - q[1].Y) < 0.01f;
    const bool x = r.X && alignedX && (!r.WholeTest || NearWhole(q[0].X, 0.001f));
    const bool y = r.Y && alignedY && (!r.WholeTest || NearWhole(q[0].Y, 0.001f));
    for (int k = 0; k < 4; ++k) {
        if (x)
            q[k].X -= 0.5f;
        if (y)
            q[k].Y -= 0.5f;
    }
}

} // namespace

int G_D3D_DrawImageRotated(float cx, float cy, double scale, double angle, ImageRecord *image, int flags, int mirror)
{
    if (D3DDrawingRefused() || scale == 0.0)
        return -1;
    PrepareImage(image, (uint32_t)flags);
    RotatedPlacement r = {0.0f, 1.0f, (float)scale, cx, cy, 0, 0, mirror == 1};
    if (angle != 0.0)
        SinCosFloat((float)angle, &r.Sin, &r.Cos);
    const int w = image->Width, h = image->Height;
    const bool oddW = (w & 1) != 0, oddH = (h & 1) != 0;
    const bool whole = NearWhole(cx, 0.00001f) && NearWhole(cy, 0.00001f);
    r.HW = (float)w * 0.5f;
    r.HH = (float)h * 0.5f;
    if (whole && scale == 1.0 && !oddW && !oddH) {
        r.HW = (float)(w / 2);
        r.HH = (float)(h / 2);
        r.OX = cx - 0.5f;
        r.OY = cy - 0.5f;
    } else if (whole && scale == 1.0 && oddW != oddH) {
        r.HW -= oddW ? 0.0f : 0.5f;
        r.HH -= oddH ? 0.0f : 0.5f;
    } else if (whole && scale != 1.0) {
        r.OX = cx - 0.5f;
        r.OY = cy - 0.5f;
    }
    const bool symmetric = whole && (scale != 1.0 || (oddW && oddH));
    const int format = g_GraphicsDevice.Batch.Format;
    if (format != 1 && format != 2)
        return 0;
    const bool single = symmetric && image->DrawInfoCount == 1;
    const bool zone = whole && angle != 0.0 && (oddW || oddH) && InSnapZone(angle);
    SnapRule snap = {false, true, true, true};
    if (format == 1 && angle != 0.0) {
        if (!whole)
            snap.Active = true;
        else if (zone) {
            snap = SnapRule{true, !single, oddW, oddH};
        }
    }
    ForEachImagePart(image, true, [&](const TileDrawInfo &t, bool whole) {
        QuadCorner q[4];
        BuildTileQuad(t, 0.0f, 0.0f, 1.0f, 1.0f, q);
        const Point2 p0 = r.Transform(q[0].X, q[0].Y), p1 = r.Transform(q[1].X, q[1].Y);
        Point2 p[4] = {p0, p1, {2 * r.OX - p1.X, 2 * r.OY - p1.Y}, {2 * r.OX - p0.X, 2 * r.OY - p0.Y}};
        if (!single || !whole) {
            p[2] = r.Transform(q[2].X, q[2].Y);
            p[3] = r.Transform(q[3].X, q[3].Y);
        }
        for (int k = 0; k < 4; ++k) {
            q[k].X = p[k].X;
            q[k].Y = p[k].Y;
        }
        SnapQuad(q, snap);
        AppendTileQuad(t.Tile->Texture, q);
    });
    return 0;
}

int G_D3D_DrawTileMap(int x, int y, int columns, int rows, const int *cells, int stride, int unused,
                      const int *images, int trans)
{
    (void)unused;
    if (D3DDrawingRefused())
        return -1;
    const ImageRecord *first = LookupImageRecord(images[0]);
    if (first == nullptr)
        return -1;
    const int cw = first->Width, ch = first->Height;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const int k = cells[r * stride + c];
            if (k == -1)
                continue;
            // Below -1 it would index before the image array.
            ImageRecord *record = k < -1 ? nullptr : LookupImageRecord(images[k]);
            if (record == nullptr)
                return -1;
            const int px = x + c * cw, py = y + r * ch;
            G_D3D_DrawImage(px, py, (float)px, (float)py, record, trans, 1);
        }
    return 0;
}

int G_D3D_DrawImageTiledRotated(int x1, int y1, int x2, int y2, int scrollX, int scrollY, double scale, double angle,
                                ImageRecord *image, int flags)
{
    if (scale <= 0.0)
        return 0;
    if (x2 < x1)
        std::swap(x1, x2);
    if (y2 < y1)
        std::swap(y1, y2);
    const int w = image->Width, h = image->Height;
    if (w <= 0 || h <= 0)
        return 0;
    scrollX %= w;
    scrollY %= h;
    const double dx = x2 - x1, dy = y2 - y1;
    // An absurd count comes out negative and draws nothing.
    int n = DoubleToInt(std::sqrt(dx * dx + dy * dy) / (std::min(w, h) * scale) + 2.0);
    if (n % 2 == 0)
        ++n;
    const RECT saved = g_DrawSettings.DrawArea;
    SetClipArea(x1, y1, x2, y2);
    float s = 0.0f, c = 1.0f;
    SinCosFloat((float)angle, &s, &c);
    const float sc = (float)scale;
    const Point2 column = {sc * (float)w * c, sc * (float)w * s}, row = {sc * (float)h * -s, sc * (float)h * c};
    const float ox = sc * (float)(-scrollX - n * w / 2), oy = sc * (float)(-scrollY - n * h / 2);
    Point2 rowStart = {(float)x1 + (float)(x2 - x1) * 0.5f + (ox * c - oy * s),
                       (float)y1 + (float)(y2 - y1) * 0.5f + (ox * s + oy * c)};
    for (int i = 0; i < n; ++i) {
        Point2 p = rowStart;
        for (int j = 0; j < n; ++j) {
            G_D3D_DrawImageFourCornersF(p.X, p.Y, p.X + column.X, p.Y + column.Y, p.X + row.X, p.Y + row.Y,
                                        p.X + column.X + row.X, p.Y + column.Y + row.Y, image, flags);
            p.X += column.X;
            p.Y += column.Y;
        }
        rowStart.X += row.X;
        rowStart.Y += row.Y;
    }
    SetClipArea(saved.left, saved.top, saved.right, saved.bottom);
    return 0;
}

} // namespace Vornel

namespace Vornel {

namespace {

const uint32_t FACING_DRAW_FLAGS = DRAWFLAG_USER_ADDRESSING | DRAWFLAG_SCENE_DEPTH | DRAWFLAG_FOG;

// Where a camera-facing draw puts the image: in the plane through the
// position spanned by the camera's right and up axes, either as a sprite
// (anchor, world size, angle) or on the four corners of a quad.
struct FacingPlacement {
    Vector3 Origin, Right, Up;
    float W, H; // the image's size
    bool Quad;
    // Sprite: world units per image pixel, the anchor in pixels from the
    // left and up from the bottom edge, and the turn.
    float Scale, AnchorX, AnchorY, Sin, Cos;
    // Quad: one coordinate of the corners top-left, top-right, bottom-left,
    // bottom-right per axis.
    double Corners[3][4];
};

Vector3 InPlane(const FacingPlacement &f, float right, float up)
{
    return Vector3{f.Origin.x + right * f.Right.x + up * f.Up.x, f.Origin.y + right * f.Right.y + up * f.Up.y,
                   f.Origin.z + right * f.Right.z + up * f.Up.z};
}

FacingPlacement FacingAxes(float x, float y, float z, const ImageRecord *image)
{
    RebuildCombinedMatrices();
    const float *b = g_DrawSettings.Transforms.Billboard.m;
    FacingPlacement f = {};
    f.Origin = Vector3{x, y, z};
    f.Right = Vector3{b[0], b[1], b[2]};
    f.Up = Vector3{b[4], b[5], b[6]};
    f.W = (float)image->Width;
    f.H = (float)image->Height;
    f.Cos = 1.0f;
    return f;
}

// The world point of the image point (px, py), in pixels from its top-left.
Vector3 FacingPoint(const FacingPlacement &f, float px, float py)
{
    if (f.Quad) {
        // Several tiles share the quad: each corner goes to its place in the image.
        const double tx = px / f.W, ty = py / f.H;
        return Vector3{MapBilinear(f.Corners[0], tx, ty), MapBilinear(f.Corners[1], tx, ty),
                       MapBilinear(f.Corners[2], tx, ty)};
    }
    const float sx = (px - f.AnchorX) * f.Scale, sy = (f.H - f.AnchorY - py) * f.Scale;
    return InPlane(f, sx * f.Cos - sy * f.Sin, sy * f.Cos + sx * f.Sin);
}

// Mirrored left to right: the tile moves to its mirrored place in the image
// and its corners exchange sides with their image and blend-image
// coordinates. For a one-tile image only the coordinates change sides.
void MirrorTileQuad(QuadCorner *q, float w)
{
    std::swap(q[0], q[1]);
    std::swap(q[2], q[3]);
    for (int k = 0; k < 4; ++k)
        q[k].X = w - q[k].X;
}

void AppendSceneQuad(const QuadCorner *q, const Vector3 *world)
{
    SceneTexVertex *v = (SceneTexVertex *)AppendBatchVertices(BATCH_KIND_SCENE, D3DPT_TRIANGLELIST, 6);
    if (v == nullptr)
        return;
    for (int i = 0; i < 6; ++i) {
        const int k = QUAD_ORDER[i];
        v[i].X = world[k].x;
        v[i].Y = world[k].y;
        v[i].Z = world[k].z;
        v[i].U = q[k].U;
        v[i].V = q[k].V;
    }
    v[0].Diffuse = v[3].Diffuse = g_GraphicsDevice.Batch.VertexColor;
}

// The quad faces the camera, so all four corners take the depth of the
// top-left one.
QuadDepth ProjectFacingQuad(const Vector3 *world, QuadCorner *q)
{
    float p[4][4];
    for (int k = 0; k < 4; ++k)
        ProjectWorldPoint(world[k], p[k]);
    const float rhw = 1.0f / p[0][3];
    for (int k = 0; k < 4; ++k) {
        q[k].X = p[k][0] * rhw;
        q[k].Y = p[k][1] * rhw;
    }
    return QuadDepth{p[0][2] * rhw, rhw};
}

int DrawFacing(const FacingPlacement &f, ImageRecord *image, int flags, bool mirror, int mode, RECT *rect)
{
    if (mode != 0)
        PrepareImage(image, (uint32_t)flags | FACING_DRAW_FLAGS);
    ScreenBounds bounds;
    ForEachImagePart(image, mode != 0, [&](const TileDrawInfo &t, bool) {
        QuadCorner q[4];
        BuildTileQuad(t, 0.0f, 0.0f, 1.0f, 1.0f, q);
        if (mirror)
            MirrorTileQuad(q, f.W);
        Vector3 world[4];
        for (int k = 0; k < 4; ++k)
            world[k] = FacingPoint(f, q[k].X, q[k].Y);
        const int format = mode != 0 ? UseTileTexture(t.Tile->Texture) : 0;
        if (mode == 1 && format == 1) {
            AppendSceneQuad(q, world);
            return;
        }
        const QuadDepth depth = ProjectFacingQuad(world, q);
        if (mode != 0) {
            AppendScreenQuad(format, q, depth);
            return;
        }
        for (int k = 0; k < 4; ++k)
            bounds.Add(q[k].X, q[k].Y);
    });
    if (mode == 0)
        bounds.Write(rect);
    return 0;
}

} // namespace

int G_D3D_DrawFacingSprite3D(float x, float y, float z, float anchorX, float anchorY, float size, float angle,
                             ImageRecord *image, int flags, int mirror, int mode, RECT *rect)
{
    if (D3DDrawingRefused())
        return -1;
    FacingPlacement f = FacingAxes(x, y, z, image);
    f.Scale = size / f.W;
    f.AnchorX = f.W * anchorX;
    f.AnchorY = f.H * anchorY;
    if (angle != 0.0f)
        SinCosFloat(angle, &f.Sin, &f.Cos);
    return DrawFacing(f, image, flags, mirror == 1, mode, rect);
}

int G_D3D_DrawFacingQuad3D(float x, float y, float z, float a1, float b1, float a2, float b2, float a3, float b3,
                           float a4, float b4, ImageRecord *image, int flags, int mode, RECT *rect)
{
    if (D3DDrawingRefused())
        return -1;
    FacingPlacement f = FacingAxes(x, y, z, image);
    f.Quad = true;
    // Offsets in the order top-left, top-right, bottom-left, bottom-right.
    const float offsets[4][2] = {{a1, b1}, {a2, b2}, {a4, b4}, {a3, b3}};
    for (int k = 0; k < 4; ++k) {
        const Vector3 w = InPlane(f, offsets[k][0], offsets[k][1]);
        f.Corners[0][k] = w.x;
        f.Corners[1][k] = w.y;
        f.Corners[2][k] = w.z;
    }
    return DrawFacing(f, image, flags, false, mode, rect);
}

} // namespace Vornel
