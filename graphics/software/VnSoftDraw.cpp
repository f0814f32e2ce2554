// The public draw calls and the software path's adapters onto the raster
// kernels. The Direct3D draws go to the Direct3D drawing layer.
#include "graphics/VnGraphicsInternal.h"
#include "system/VnSystem.h"

#include <algorithm>
#include <limits.h>
#include <math.h>

#include <utility>

namespace Vornel {

// ---- Software adapters ----

MEMIMG *SoftDrawTarget()
{
    // Every software draw goes through this call, so each one marks the frame as unpresented
    // before touching pixels.
    NoteTargetDrawn();
    return g_SoftwareScreens.DrawTarget;
}

int SoftDrawImage(int x, int y, ImageRecord *image, int trans)
{
    // The software adapters return 0 whatever the raster kernels do. Each blit takes the blend
    // image from g_SoftwareScreens.
    RasterBlitImage(SoftDrawTarget(), &image->View, x, y, trans, g_SoftwareScreens.BlendImage);
    return 0;
}

int SoftDrawImageStretched(int x1, int y1, int x2, int y2, ImageRecord *image, int trans)
{
    const int32_t rect[4] = {x1, y1, x2, y2};
    RasterBlitImageScaled(SoftDrawTarget(), &image->View, rect, trans, g_SoftwareScreens.BlendImage);
    return 0;
}

int SoftFillRect(int x1, int y1, int x2, int y2, ColorValue color)
{
    const int32_t rect[4] = {x1, y1, x2, y2};
    RasterFilledBox(SoftDrawTarget(), rect, color);
    return 0;
}

int SoftDrawSegment(int x1, int y1, int x2, int y2, ColorValue color)
{
    RasterSegment(SoftDrawTarget(), x1, y1, x2, y2, color);
    return 0;
}

int SoftDrawSegmentList(const SegmentListEntry *entries, int count)
{
    RasterSegmentList(SoftDrawTarget(), entries, count);
    return 0;
}

// Right and bottom edges exclusive: the outline lies on x2 - 1 and y2 - 1.
int SoftFrameRect(int x1, int y1, int x2, int y2, ColorValue color)
{
    const uint32_t p = (uint32_t)g_DrawSettings.BlendParam;
    // Each edge carries the current blend parameter. Example: x1 = 10, x2 = 20 give a top edge
    // from 10 to 19, and each corner is shared by two edges.
    const SegmentListEntry edges[4] = {
        {x1, y1, x2 - 1, y1, color, p},
        {x2 - 1, y1, x2 - 1, y2 - 1, color, p},
        {x2 - 1, y2 - 1, x1, y2 - 1, color, p},
        {x1, y2 - 1, x1, y1, color, p},
    };
    return SoftDrawSegmentList(edges, 4);
}

int SoftDrawPoint(int x, int y, ColorValue color)
{
    RasterPixel(SoftDrawTarget(), x, y, color);
    return 0;
}

int SoftDrawPointList(const PointListEntry *entries, int count)
{
    RasterPixelList(SoftDrawTarget(), entries, count);
    return 0;
}

int SoftDrawCircle(int x, int y, int radius, ColorValue color, int fill)
{
    RasterCircle(SoftDrawTarget(), x, y, radius, color, fill);
    return 0;
}

int SoftDrawEllipse(int x, int y, int rx, int ry, ColorValue color, int fill)
{
    RasterEllipse(SoftDrawTarget(), x, y, rx, ry, color, fill);
    return 0;
}

int SoftDrawTexturedTri(const TriangleVertex *vertices, ImageRecord *image, int trans, ColorValue color)
{
    // A null image makes the kernel fill an untextured triangle with the colour.
    RasterTriangle(SoftDrawTarget(), image != nullptr ? &image->View : nullptr, vertices, trans,
                   g_SoftwareScreens.BlendImage, color);
    return 0;
}

// Two triangles sharing the top-right to bottom-left diagonal, the corners
// carrying the image's own corners as texel positions.
int SoftDrawImageFourCorners(int tlx, int tly, int trx, int try_, int blx, int bly, int brx, int bry,
                             ImageRecord *image, int trans)
{
    const int32_t w = image->Width, h = image->Height;
    // Example: for a 32x16 image the top-right texel is (32,0), the bottom-left (0,16) and the
    // bottom-right (32,16), the last in the second triangle. The colour passed is 0.
    const TriangleVertex a[3] = {{tlx, tly, 0, 0}, {trx, try_, w, 0}, {blx, bly, 0, h}};
    const TriangleVertex b[3] = {{trx, try_, w, 0}, {blx, bly, 0, h}, {brx, bry, w, h}};
    SoftDrawTexturedTri(a, image, trans, 0);
    SoftDrawTexturedTri(b, image, trans, 0);
    return 0;
}

int SoftDrawImageFourCornersF(float tlx, float tly, float trx, float try_, float blx, float bly, float brx,
                              float bry, ImageRecord *image, int trans)
{
    return SoftDrawImageFourCorners(FloatToInt(tlx), FloatToInt(tly), FloatToInt(trx), FloatToInt(try_),
                                    FloatToInt(blx), FloatToInt(bly), FloatToInt(brx), FloatToInt(bry), image,
                                    trans);
}

int SoftDrawImageRotated(float x, float y, double scale, double angle, ImageRecord *image, int trans,
                         int mirror)
{
    RasterBlitImageRotated(SoftDrawTarget(), &image->View, FloatToInt(x), FloatToInt(y), (float)angle,
                           (float)scale, trans, mirror, g_SoftwareScreens.BlendImage);
    return 0;
}

int SoftDrawTri(int x1, int y1, int x2, int y2, int x3, int y3, ColorValue color, int fill)
{
    // Only a fill of exactly 1 fills; any other value draws the outline.
    if (fill == 1) {
        const TriangleVertex v[3] = {{x1, y1, 0, 0}, {x2, y2, 0, 0}, {x3, y3, 0, 0}};
        return SoftDrawTexturedTri(v, nullptr, 0, color);
    }
    const uint32_t p = (uint32_t)g_DrawSettings.BlendParam;
    const SegmentListEntry edges[3] = {{x1, y1, x2, y2, color, p}, {x2, y2, x3, y3, color, p}, {x3, y3, x1, y1, color, p}};
    return SoftDrawSegmentList(edges, 3);
}

int SoftDrawFourSided(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, ColorValue color, int fill)
{
    if (fill == 1) {
        // The fill splits the quad along the diagonal from corner 2 to corner 4, into triangles
        // (1,2,4) and (3,4,2).
        const TriangleVertex a[3] = {{x1, y1, 0, 0}, {x2, y2, 0, 0}, {x4, y4, 0, 0}};
        const TriangleVertex b[3] = {{x3, y3, 0, 0}, {x4, y4, 0, 0}, {x2, y2, 0, 0}};
        SoftDrawTexturedTri(a, nullptr, 0, color);
        SoftDrawTexturedTri(b, nullptr, 0, color);
        return 0;
    }
    const uint32_t p = (uint32_t)g_DrawSettings.BlendParam;
    const SegmentListEntry edges[4] = {
        {x1, y1, x2, y2, color, p}, {x2, y2, x3, y3, color, p}, {x3, y3, x4, y4, color, p}, {x4, y4, x1, y1, color, p}};
    return SoftDrawSegmentList(edges, 4);
}

// A grid of cells, each the image its map value names (-1: empty). Cell
// values below -1 would index before the handle array: the draw ends.
int SoftDrawTileMap(int x, int y, int columns, int rows, const int *map, int pitch, int, const int *handles,
                    int trans)
{
    // The first handle's image sets the cell size for every cell, even when the cells name other
    // images. A missing first image fails with -1.
    const ImageRecord *first = LookupImageRecord(handles[0]);
    if (first == nullptr)
        return -1;
    const int cellW = first->Width, cellH = first->Height;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            // The pitch counts map entries per row, so cell (r,c) is read at r * pitch + c and
            // drawn at (x + c * cellW, y + r * cellH).
            const int v = map[(ptrdiff_t)r * pitch + c];
            if (v == -1)
                continue;
            ImageRecord *cell = v < -1 ? nullptr : LookupImageRecord(handles[v]);
            // A failed cell ends the draw with -1, and the cells already drawn stay on the target.
            if (cell == nullptr)
                return -1;
            SoftDrawImage(x + c * cellW, y + r * cellH, cell, trans);
        }
    return 0;
}

// Fills the rectangle with copies of the image, scaled and turned about the
// rectangle's centre and shifted by (ox, oy). A scale of 0 or below has no
// tile size and draws nothing.
int SoftDrawImageTiledRotated(int x1, int y1, int x2, int y2, int ox, int oy, double scale, double angle,
                              ImageRecord *image, int trans)
{
    // The negated test also turns away a NaN scale.
    if (!(scale > 0.0))
        return 0;
    const float fs = (float)scale, fa = (float)angle;
    if (x2 < x1)
        std::swap(x1, x2);
    if (y2 < y1)
        std::swap(y1, y2);
    const int w = image->Width, h = image->Height;
    // The offset wraps to within one tile. A negative offset keeps its sign, e.g. -70 % 32 = -6.
    ox %= w;
    oy %= h;
    float s, c, s2, c2;
    SinCosFloat(fa, &s, &c);
    // Adding a quarter turn gives the row direction, at right angles to the columns.
    SinCosFloat(fa + 1.5707963705062866f, &s2, &c2);
    // Stepping one column moves by the image width along the angle; stepping one row moves by the
    // height along the perpendicular. Both are scaled.
    const float colX = w * c * fs, colY = w * s * fs, rowX = h * c2 * fs, rowY = h * s2 * fs;
    const double dx = x2 - x1, dy = y2 - y1;
    // The rectangle's diagonal bounds every turned view of it, so this many tiles of the smaller
    // side, plus two, cover it. An even count is raised to the next odd number.
    int n = DoubleToInt(sqrt(dx * dx + dy * dy) / ((w < h ? w : h) * scale) + 2.0);
    if (n % 2 == 0)
        ++n;
    const float cx = x1 + (x2 - x1) * 0.5f, cy = y1 + (y2 - y1) * 0.5f;
    const RECT saved = g_DrawSettings.DrawArea;
    // Tiles reaching past the rectangle are clipped away, and the saved draw area is put back at
    // the end.
    SetClipArea(x1, y1, x2, y2);
    // Example: n = 7, w = h = 32, no offset and scale 1 give sx = sy = -112, so the grid spans
    // -112 to 112 around the centre.
    const float sx = (float)(-ox - w * n / 2) * fs, sy = (float)(-oy - h * n / 2) * fs;
    // The grid's first corner is turned by the angle about the origin and then moved to the
    // rectangle's centre.
    float rowStartX = sx * c - sy * s + cx, rowStartY = sx * s + sy * c + cy;
    for (int i = 0; i < n; ++i, rowStartX += rowX, rowStartY += rowY) {
        float px = rowStartX, py = rowStartY;
        for (int j = 0; j < n; ++j, px += colX, py += colY) {
            // Only an angle of exactly 0 takes the axis-aligned stretched blit; any other angle
            // draws each tile by its four corners.
            if (fa == 0.0f)
                SoftDrawImageStretched(FloatToInt(px), FloatToInt(py), FloatToInt(px + colX), FloatToInt(py + rowY),
                                       image, trans);
            else
                SoftDrawImageFourCorners(FloatToInt(px), FloatToInt(py), FloatToInt(px + colX),
                                         FloatToInt(py + colY), FloatToInt(px + rowX), FloatToInt(py + rowY),
                                         FloatToInt(px + colX + rowX), FloatToInt(py + colY + rowY), image, trans);
        }
    }
    SetClipArea(saved.left, saved.top, saved.right, saved.bottom);
    return 0;
}

// ---- Draw calls ----

namespace {

// A movie image brings its frame up to the movie's clock before it is drawn.
void StepImageMovie(const ImageRecord *record)
{
    // A Movie value of -1 means no movie, and the step hook is optional.
    if (record->Movie != -1 && g_MovieImageHooks.StepMovie != nullptr)
        g_MovieImageHooks.StepMovie(record->Movie, 0);
}

// The whole target (or the rectangle) to the background colour with the
// viewport opened to the target; the draw area's viewport after.
int ClearDirect3DTarget(const RECT *rect)
{
    GraphicsDevice &g = g_GraphicsDevice;
    // Without a device, or with the drawing-off slot set, the clear does nothing and returns 0.
    if (!HasDirect3DDevice() || g.Formats.Slots[FORMAT_SLOT_D3D_DRAWING_OFF])
        return 0;
    // Batched draws are flushed first so they land before the clear and are not drawn over it.
    FlushVertexBatch();
    EndSceneIfBegun();
    const DrawSettings &d = g_DrawSettings;
    // A sub-image target starts inside its surface: the viewport (which
    // bounds the clear) and the rectangle move with it.
    const int ox = g.TargetOffsetX, oy = g.TargetOffsetY;
    // Clear is bounded by the viewport, so the viewport is opened to the whole target first.
    const D3DVIEWPORT9 whole = {0, 0, (DWORD)d.TargetWidth, (DWORD)d.TargetHeight, 0.0f, 1.0f};
    SetDeviceViewport(whole);
    const SystemState &s = g_System;
    // The background is packed as red, green and blue bytes with an alpha byte of 0.
    const D3DCOLOR background =
        (D3DCOLOR)((uint32_t)s.BackgroundRed << 16 | (uint32_t)s.BackgroundGreen << 8 | (uint32_t)s.BackgroundBlue);
    D3DRECT area = {};
    if (rect != nullptr)
        area = D3DRECT{rect->left + ox, rect->top + oy, rect->right + ox, rect->bottom + oy};
    const DWORD count = rect != nullptr ? 1 : 0;
    g.Device->Clear(count, rect != nullptr ? &area : nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
    NoteTargetDrawn();
    // Depth is cleared to 1.0 only when a depth surface exists.
    if (g.DepthSurface != nullptr)
        g.Device->Clear(count, rect != nullptr ? &area : nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    const RECT &a = d.DrawArea;
    const D3DVIEWPORT9 drawArea = {(DWORD)a.left, (DWORD)a.top, (DWORD)(a.right - a.left),
                                   (DWORD)(a.bottom - a.top), 0.0f, 1.0f};
    SetDeviceViewport(drawArea);
    // The restored viewport is also cached in g.Viewport.
    g.Viewport = drawArea;
    return 0;
}

// A texture that cannot be filled on the device takes the colour as any
// picture goes up into it. One with an alpha channel is left as it is, as
// a memory image with one is on the software path.
int FillImageByUpload(ImageRecord *record, uint32_t argb)
{
    // Empty images and images with alpha return 0 unchanged.
    if (record->Shared->Flags.Alpha || record->Width < 1 || record->Height < 1)
        return 0;
    BASEIMAGE picture = {};
    if (AllocBaseImageArgb32(record->Width, record->Height, &picture) < 0)
        return -1;
    for (int y = 0; y < picture.height; ++y) {
        // Rows are stepped by the picture's pitch, which can be wider than width * 4.
        uint32_t *row = (uint32_t *)((uint8_t *)picture.pixels + (ptrdiff_t)y * picture.pitch);
        for (int x = 0; x < picture.width; ++x)
            row[x] = argb;
    }
    const int result = UploadPixelsToImageTextures(nullptr, nullptr, nullptr, nullptr, 0, 0, record->Handle, 0,
                                                   &picture, nullptr, 0, 0, 0);
    // The temporary picture is freed whether or not the upload succeeded; a negative upload result
    // becomes -1.
    DisposeBaseImage(&picture);
    return result < 0 ? -1 : 0;
}

// Every tile part of a texture image to one colour.
int FillImageTiles(ImageRecord *record, uint32_t argb)
{
    if (!HasDirect3DDevice())
        return -1;
    if (!record->Shared->Flags.Drawable)
        return FillImageByUpload(record, argb);
    TileDrawInfo *info = ImageDrawInfo(record);
    for (int i = 0; i < record->DrawInfoCount; ++i) {
        const RECT part = {info[i].SrcX, info[i].SrcY, info[i].SrcX + info[i].Width, info[i].SrcY + info[i].Height};
        // Each tile part is filled on its own tile surface, and ColorFill results are ignored.
        g_GraphicsDevice.Device->ColorFill(info[i].Tile->Surface, &part, (D3DCOLOR)argb);
    }
    return 0;
}

// A deleted image left as the software target has no pixels to draw into.
bool SoftwareTargetGone()
{
    const int target = g_DrawSettings.DrawTarget;
    // Only non-negative targets are looked up as image handles; any negative target never counts
    // as gone.
    return !g_ScreenSettings.Direct3DInUse && target >= 0 && LookupImageRecord(target) == nullptr;
}

bool NothingToDraw()
{
    // Suspended drawing, an empty draw area or a missing software target each skip the draw.
    return g_DrawSettings.DrawingSuspended || g_DrawSettings.EmptyDrawArea || SoftwareTargetGone();
}

// A set blend image must be valid and cover the drawn image.
bool BlendImageFits(const ImageRecord *image)
{
    const int blend = g_DrawSettings.BlendImage;
    // -1 means no blend image is set.
    if (blend == -1)
        return true;
    const ImageRecord *b = LookupImageRecord(blend);
    return b != nullptr && b->Width >= image->Width && b->Height >= image->Height;
}

// Steps shared by the image draws before the draw proper; null when the
// draw ends with *result.
ImageRecord *PrepareImageDraw(int image, int *result)
{
    *result = 0;
    // Nothing to draw is a silent success of 0, while a missing image or an undersized blend image
    // fails with -1.
    if (NothingToDraw())
        return nullptr;
    *result = -1;
    ImageRecord *record = LookupImageRecord(image);
    if (record == nullptr || !BlendImageFits(record))
        return nullptr;
    if (!g_System.Active)
        WaitWhileInactive();
    StepImageMovie(record);
    *result = 0;
    return record;
}

bool PreparePrimitiveDraw()
{
    if (NothingToDraw())
        return false;
    if (!g_System.Active)
        WaitWhileInactive();
    return true;
}

// A device without reverse subtraction draws subtraction between two
// inversions of the target.
bool NeedsInvertPasses(bool textured) { return textured && InvertPassesNeeded(); }

RECT SortedRect(int x1, int y1, int x2, int y2)
{
    // Example: (30,5,10,20) sorts to {10,5,30,20}.
    return RECT{x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
}

// The draw between the mask capture and apply of its pass rectangle, and
// between the inversion passes when they are needed.
template <class Draw> int BracketDraw(const RECT &pass, bool textured, Draw draw)
{
    // The mask capture and apply surround everything, and the inversion passes sit inside them
    // around the draw.
    const bool mask = IsMaskInUse() != 0;
    if (mask)
        CaptureForMaskedDraw(&pass);
    int result;
    if (NeedsInvertPasses(textured)) {
        BeginInvertPass(&pass);
        result = draw();
        EndInvertPass(&pass);
    } else {
        result = draw();
    }
    if (mask)
        ApplyMaskAfterDraw(&pass);
    return result;
}

} // namespace

int DrawImageAt(int x, int y, int image, int trans)
{
    if (!g_System.Initialised)
        return -1;
    int result;
    ImageRecord *record = PrepareImageDraw(image, &result);
    if (record == nullptr)
        return result;
    const bool textured = record->Shared->Flags.Texture != 0;
    // The pass covers the image at its own size, with its top-left at (x, y).
    const RECT pass = {x, y, x + record->Width, y + record->Height};
    return BracketDraw(pass, textured, [&] {
        return textured ? G_D3D_DrawImage(x, y, (float)x, (float)y, record, trans, 1)
                        : SoftDrawImage(x, y, record, trans);
    });
}

int DrawImageStretched(int x1, int y1, int x2, int y2, int image, int trans)
{
    int result;
    ImageRecord *record = PrepareImageDraw(image, &result);
    if (record == nullptr)
        return result;
    const bool textured = record->Shared->Flags.Texture != 0;
    return BracketDraw(SortedRect(x1, y1, x2, y2), textured, [&] {
        return textured ? G_D3D_DrawImageStretched(x1, y1, x2, y2, (float)x1, (float)y1, (float)x2, (float)y2,
                                                   record, trans, 1)
                        : SoftDrawImageStretched(x1, y1, x2, y2, record, trans);
    });
}

int DrawImageStretchedF(float x1, float y1, float x2, float y2, int image, int trans)
{
    int result;
    ImageRecord *record = PrepareImageDraw(image, &result);
    if (record == nullptr)
        return result;
    const int ix1 = FloatToInt(x1), iy1 = FloatToInt(y1), ix2 = FloatToInt(x2), iy2 = FloatToInt(y2);
    const bool textured = record->Shared->Flags.Texture != 0;
    return BracketDraw(SortedRect(ix1, iy1, ix2, iy2), textured, [&] {
        return textured ? G_D3D_DrawImageStretched(ix1, iy1, ix2, iy2, x1, y1, x2, y2, record, trans, 0)
                        : SoftDrawImageStretched(ix1, iy1, ix2, iy2, record, trans);
    });
}

// Corners clockwise from the top-left; both paths take them as top-left,
// top-right, bottom-left, bottom-right.
int DrawImageFourCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int image,
                         int trans)
{
    int result;
    ImageRecord *record = PrepareImageDraw(image, &result);
    if (record == nullptr)
        return result;
    const bool textured = record->Shared->Flags.Texture != 0;
    const float xs[4] = {x1, x2, x3, x4}, ys[4] = {y1, y2, y3, y4};
    float minX = x1, minY = y1, maxX = x1, maxY = y1;
    for (int i = 1; i < 4; ++i) {
        minX = xs[i] < minX ? xs[i] : minX;
        maxX = xs[i] > maxX ? xs[i] : maxX;
        minY = ys[i] < minY ? ys[i] : minY;
        maxY = ys[i] > maxY ? ys[i] : maxY;
    }
    // The pass is the bounding box of the four corners, converted with FloatToInt.
    const RECT pass = {FloatToInt(minX), FloatToInt(minY), FloatToInt(maxX), FloatToInt(maxY)};
    return BracketDraw(pass, textured, [&] {
        return textured ? G_D3D_DrawImageFourCornersF(x1, y1, x2, y2, x4, y4, x3, y3, record, (uint32_t)trans)
                        : SoftDrawImageFourCornersF(x1, y1, x2, y2, x4, y4, x3, y3, record, trans);
    });
}

int DrawImageMirrored(int x, int y, int image, int trans)
{
    const ImageRecord *record = LookupImageRecord(image);
    // Mirroring swaps the horizontal ends so the stretch runs from x + w back to x. An unknown
    // image gives w = h = 0, and DrawImageStretched then fails its lookup with -1.
    const int w = record != nullptr ? record->Width : 0, h = record != nullptr ? record->Height : 0;
    return DrawImageStretched(x + w, y, x, y + h, image, trans);
}

int DrawImagePart(int x, int y, int srcX, int srcY, int width, int height, int image, int trans, int mirror)
{
    DrawSettings &d = g_DrawSettings;
    const RECT saved = d.DrawArea;
    float savedF[4];
    memcpy(savedF, d.DrawAreaF, sizeof savedF);
    // The draw area is narrowed to the part's destination within the current area, in both the
    // integer and the float copy. The whole image is then drawn so that only the part shows.
    RECT area = {x, y, x + width, y + height};
    IntersectRectInPlace(&area, &saved);
    d.DrawArea = area;
    d.DrawAreaF[0] = (float)area.left;
    d.DrawAreaF[1] = (float)area.top;
    d.DrawAreaF[2] = (float)area.right;
    d.DrawAreaF[3] = (float)area.bottom;
    int result;
    if (mirror == 0) {
        // The image is shifted so (srcX, srcY) lands on (x, y). Example: x = 100, srcX = 20 draws
        // the image from 80, and only columns from 100 show.
        result = DrawImageAt(x - srcX, y - srcY, image, trans);
    } else {
        const ImageRecord *record = LookupImageRecord(image);
        // Example: a 64-wide image with srcX = 16, width = 16 and x = 100 is drawn flipped over 68
        // to 132, so source columns 16 to 31 land on 115 down to 100.
        result = record == nullptr ? -1
                                   : DrawImageMirrored(x + srcX + width - record->Width, y - srcY, image, trans);
    }
    d.DrawArea = saved;
    memcpy(d.DrawAreaF, savedF, sizeof savedF);
    return result;
}

int DrawImageRegion(float x1, float y1, float x2, float y2, int srcX, int srcY, int width, int height, int image,
                    int trans)
{
    // A sub-image is created and deleted on every call. The draw's result is dropped and 0 is
    // returned.
    const int sub = CreateSubImage(srcX, srcY, width, height, image);
    DrawImageStretchedF(x1, y1, x2, y2, sub, trans);
    DeleteImage(sub);
    return 0;
}

int DrawSegment(int x1, int y1, int x2, int y2, ColorValue color, int thickness)
{
    // Thick segments go straight to the quad draw, before the checks below.
    if (thickness > 1)
        return DrawThickSegment(x1, y1, x2, y2, color, thickness);
    if (!PreparePrimitiveDraw())
        return 0;
    RECT pass = SortedRect(x1, y1, x2, y2);
    // The pass is widened by one so the end pixels, which the segment includes, fall inside it.
    ++pass.right;
    ++pass.bottom;
    const bool d3d = g_ScreenSettings.Direct3DInUse != 0;
    return BracketDraw(pass, false, [&] {
        return d3d ? G_D3D_DrawSegment(x1, y1, x2, y2, color) : SoftDrawSegment(x1, y1, x2, y2, color);
    });
}

int FillRectangle(int x1, int y1, int x2, int y2, ColorValue color)
{
    if (!PreparePrimitiveDraw())
        return 0;
    const RECT pass = SortedRect(x1, y1, x2, y2);
    const bool d3d = g_ScreenSettings.Direct3DInUse != 0;
    return BracketDraw(pass, false, [&] {
        return d3d ? G_D3D_FillRect(x1, y1, x2, y2, color) : SoftFillRect(x1, y1, x2, y2, color);
    });
}

int FrameRectangle(int x1, int y1, int x2, int y2, ColorValue color)
{
    if (!PreparePrimitiveDraw())
        return 0;
    const RECT pass = SortedRect(x1, y1, x2, y2);
    const bool d3d = g_ScreenSettings.Direct3DInUse != 0;
    return BracketDraw(pass, false, [&] {
        return d3d ? G_D3D_FrameRect(x1, y1, x2, y2, color) : SoftFrameRect(x1, y1, x2, y2, color);
    });
}

int DrawRectangle(int x1, int y1, int x2, int y2, ColorValue color, int fill)
{
    return fill != 0 ? FillRectangle(x1, y1, x2, y2, color) : FrameRectangle(x1, y1, x2, y2, color);
}

int ClearDrawTarget() { return ClearDrawTargetRect(nullptr); }

int ClearDrawTargetRect(const RECT *rect)
{
    // A rectangle with a negative left or top clears the whole target instead.
    if (rect != nullptr && (rect->left < 0 || rect->top < 0))
        rect = nullptr;
    if (g_ScreenSettings.Direct3DInUse)
        return ClearDirect3DTarget(rect);
    // The target is fetched first, which marks the frame as unpresented, and only then checked.
    MEMIMG *target = SoftDrawTarget();
    if (SoftwareTargetGone() || !IsMemImageValid(target))
        return 0;
    RECT area = {0, 0, target->Width, target->Height};
    if (rect != nullptr) {
        const RECT whole = area;
        area = *rect;
        // The rectangle is clipped to the target, and an empty result returns 0.
        IntersectRectInPlace(&area, &whole);
    }
    if (area.left >= area.right || area.top >= area.bottom)
        return 0;
    const SystemState &s = g_System;
    const uint32_t value = PackColorForFormat(target->Body->Format, (uint32_t)s.BackgroundRed,
                                              (uint32_t)s.BackgroundGreen, (uint32_t)s.BackgroundBlue, 0);
    FillMemImageRectangle(target, &area, value);
    return 0;
}

int FillImageColor(int image, int red, int green, int blue, int alpha)
{
    ImageRecord *record = LookupImageRecord(image);
    if (record == nullptr)
        return -1;
    // Each channel is clamped to 0 to 255, e.g. 300 becomes 255 and -5 becomes 0.
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    red = clamp(red);
    green = clamp(green);
    blue = clamp(blue);
    alpha = clamp(alpha);
    // Texture images take the packed ARGB value. Memory images are filled with the RGB colour
    // through the raster kernel, and alpha plays no part there.
    if (record->Shared->Flags.Texture)
        return FillImageTiles(record, (uint32_t)alpha << 24 | (uint32_t)red << 16 | (uint32_t)green << 8 |
                                          (uint32_t)blue);
    const int32_t rect[4] = {0, 0, record->Width, record->Height};
    RasterFilledBox(&record->View, rect, ColorFromRgb(red, green, blue));
    return 0;
}

namespace {

// Scales that move texture coordinates of 0 to 1 over the image onto its
// part of the texture.
struct TextureRemap {
    // A coordinate u maps to u * Su + Ou, and v maps to v * Sv + Ov.
    float Su, Ou, Sv, Ov;
};

bool ImageFillsItsTexture(ImageRecord *record)
{
    const TileDrawInfo &info = ImageDrawInfo(record)[0];
    // This is true only for a single draw part exactly the size of its texture.
    return record->DrawInfoCount == 1 && info.Tile->TexWidth == info.Width && info.Tile->TexHeight == info.Height;
}

TextureRemap TextureRemapOf(ImageRecord *record)
{
    const TileDrawInfo &info = ImageDrawInfo(record)[0];
    const float tw = (float)info.Tile->TexWidth, th = (float)info.Tile->TexHeight;
    // Example: a 256-wide texture holding a part at SrcX 64 with width 128 gives Su = 0.5 and Ou =
    // 0.25, so u = 1 becomes 0.75.
    return TextureRemap{info.Width / tw, info.SrcX / tw, info.Height / th, info.SrcY / th};
}

RECT VertexBounds(const TexVertex2D *v, int count)
{
    float minX = v[0].X, minY = v[0].Y, maxX = v[0].X, maxY = v[0].Y;
    for (int i = 1; i < count; ++i) {
        minX = v[i].X < minX ? v[i].X : minX;
        maxX = v[i].X > maxX ? v[i].X : maxX;
        minY = v[i].Y < minY ? v[i].Y : minY;
        maxY = v[i].Y > maxY ? v[i].Y : maxY;
    }
    // The bounds are widened by one pixel on each side around the vertices.
    return RECT{FloatToInt(minX - 1), FloatToInt(minY - 1), FloatToInt(maxX + 1), FloatToInt(maxY + 1)};
}

// The caller's colour scaled by the bright colour per channel and its alpha
// by the blend parameter (kept in blend mode 0).
uint32_t ModulateVertexColor(uint32_t argb)
{
    const DrawSettings &d = g_DrawSettings;
    const uint32_t bright = d.BrightColor;
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= (uint32_t)ProductTable255[bright >> shift & 0xFF][argb >> shift & 0xFF] << shift;
    uint32_t alpha = argb >> 24;
    // In blend mode NONE the vertex alpha is kept as it is.
    if (d.BlendMode != BLENDMODE_NONE)
        alpha = (uint32_t)ProductTable255[d.BlendParam][alpha];
    return out | alpha << 24;
}

} // namespace

int DrawTexturedVertices2D(const TexVertex2D *vertices, int count, int primitiveType, int image, int trans, int remap)
{
    if (count <= 0)
        return 0;
    // A count whose byte size would overflow an int fails with -1.
    if ((size_t)count > (size_t)INT_MAX / sizeof(ScreenTexVertex))
        return -1;
    ImageRecord *record = nullptr;
    bool direct3D = g_ScreenSettings.Direct3DInUse != 0, textured = false;
    if (image == DRAW_VERTICES_UNTEXTURED) {
        // Untextured vertices never remap, and they draw through Direct3D only when the screen
        // uses it.
        remap = 0;
    } else {
        record = LookupImageRecord(image);
        if (record == nullptr)
            return -1;
        // With an image, the Direct3D path follows the image's texture flag. For a memory image,
        // the bracket runs but the draw call returns 0 without drawing.
        direct3D = textured = record->Shared->Flags.Texture != 0;
        // Remapping applies only when the image occupies part of a texture.
        remap = remap && textured && !ImageFillsItsTexture(record);
    }
    if (!g_System.Active)
        WaitWhileInactive();
    if (record != nullptr)
        StepImageMovie(record);
    const TextureRemap factors = remap ? TextureRemapOf(record) : TextureRemap{1.0f, 0.0f, 1.0f, 0.0f};
    ScreenTexVertex *copy =
        (ScreenTexVertex *)TrackedAlloc(count * (int)sizeof(ScreenTexVertex), __FILE__, __LINE__);
    if (copy == nullptr)
        return -1;
    const DrawSettings &d = g_DrawSettings;
    // Colours are left as given when the bright colour is white and blending is off or at full
    // strength.
    const bool modulate =
        d.BrightColor != BRIGHT_COLOR_WHITE || (d.BlendMode != BLENDMODE_NONE && d.BlendParam != 255);
    for (int i = 0; i < count; ++i) {
        const TexVertex2D &v = vertices[i];
        ScreenTexVertex &c = copy[i];
        c.X = v.X;
        c.Y = v.Y;
        // Z comes from the 2D depth setting, and Rhw = 1 marks the vertices as already in screen
        // space.
        c.Z = d.Z2D;
        c.Rhw = 1.0f;
        c.U = remap ? v.U * factors.Su + factors.Ou : v.U;
        c.V = remap ? v.V * factors.Sv + factors.Ov : v.V;
        c.Diffuse = modulate ? ModulateVertexColor(v.Color) : v.Color;
    }
    // The bounds cost a pass over the vertices: only when a pass uses them.
    const RECT pass = IsMaskInUse() || NeedsInvertPasses(textured) ? VertexBounds(vertices, count) : RECT{};
    const int result = BracketDraw(pass, textured, [&] {
        return direct3D ? G_D3D_DrawVertices2D(copy, count, primitiveType, record, (uint32_t)trans, 0, 0, 0) : 0;
    });
    // The copy is freed after the draw on every path that allocated it.
    TrackedFree(copy);
    return result;
}

// A segment of some thickness as a quad; equal ends have no direction and
// draw nothing.
int DrawThickSegment(int x1, int y1, int x2, int y2, ColorValue color, int thickness)
{
    // (dx, dy) is the segment's direction turned a quarter, so it points across the segment.
    const float dx = (float)(y2 - y1), dy = (float)(x1 - x2);
    const float length = sqrtf(dx * dx + dy * dy);
    if (length == 0.0f)
        return 0;
    // Example: (0,0) to (10,0) with thickness 4 gives dx = 0, dy = -10, length 10 and an offset of
    // (0, -2), so the edges lie 2 above and 2 below.
    const float px = dx * ((float)thickness * 0.5f) / length, py = dy * ((float)thickness * 0.5f) / length;
    if (g_ScreenSettings.Direct3DInUse) {
        int r = 0, g = 0, b = 0;
        RgbFromColor(color, &r, &g, &b);
        // The Direct3D quad is always opaque.
        const uint32_t argb = 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
        // In strip order (end 1 plus, end 2 plus, end 1 minus, end 2 minus), the four points form
        // two triangles covering the band.
        const TexVertex2D quad[4] = {{x1 + px, y1 + py, 0.0f, 0.0f, argb},
                                     {x2 + px, y2 + py, 0.0f, 0.0f, argb},
                                     {x1 - px, y1 - py, 0.0f, 0.0f, argb},
                                     {x2 - px, y2 - py, 0.0f, 0.0f, argb}};
        DrawTexturedVertices2D(quad, 4, D3DPT_TRIANGLESTRIP, DRAW_VERTICES_UNTEXTURED, 0, 0);
        return 0;
    }
    // The software quad lists its corners around the edge (1 plus, 2 plus, 2 minus, 1 minus) and
    // fills with fill = 1.
    SoftDrawFourSided(FloatToInt(x1 + px), FloatToInt(y1 + py), FloatToInt(x2 + px), FloatToInt(y2 + py),
                      FloatToInt(x2 - px), FloatToInt(y2 - py), FloatToInt(x1 - px), FloatToInt(y1 - py), color, 1);
    return 0;
}

} // namespace Vornel
