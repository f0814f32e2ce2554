// The public draw calls and the software path's adapters onto the raster
// kernels. The Direct3D draws go to the Direct3D drawing layer.
#include "graphics/VnGraphicsInternal.h"
#include "movie/VnMovie.h"
#include "system/VnSystem.h"

#include <algorithm>
#include <math.h>

namespace Vornel {

// ---- Software adapters ----

int SoftDrawImage(int x, int y, ImageRecord *image, int trans)
{
    // Blits the record's View onto the current software target at (x, y) and passes the software
    // screens' blend image along. The kernel's outcome is not looked at, so this always returns 0.
    RasterBlitImage(g_SoftwareScreens.DrawTarget, &image->View, x, y, trans, g_SoftwareScreens.BlendImage);
    return 0;
}

int SoftDrawImageStretched(int x1, int y1, int x2, int y2, ImageRecord *image, int trans)
{
    // The kernels take a rectangle as four values in x1, y1, x2, y2 order. Corners go through
    // unsorted, so the reversed x pair that DrawImageMirrored sends reaches the scaled blit as it
    // is.
    const int32_t rect[4] = {x1, y1, x2, y2};
    RasterBlitImageScaled(g_SoftwareScreens.DrawTarget, &image->View, rect, trans, g_SoftwareScreens.BlendImage);
    return 0;
}

int SoftFillRect(int x1, int y1, int x2, int y2, ColorValue color)
{
    const int32_t rect[4] = {x1, y1, x2, y2};
    RasterFilledBox(g_SoftwareScreens.DrawTarget, rect, color);
    return 0;
}

int SoftDrawSegment(int x1, int y1, int x2, int y2, ColorValue color)
{
    RasterSegment(g_SoftwareScreens.DrawTarget, x1, y1, x2, y2, color);
    return 0;
}

int SoftDrawSegmentList(const SegmentListEntry *entries, int count)
{
    RasterSegmentList(g_SoftwareScreens.DrawTarget, entries, count);
    return 0;
}

// Right and bottom edges exclusive: the outline lies on x2 - 1 and y2 - 1.
int SoftFrameRect(int x1, int y1, int x2, int y2, ColorValue color)
{
    // Every edge carries the current blend parameter as its last field. Example: (10, 10, 20, 15)
    // gives edges (10,10)-(19,10), (19,10)-(19,14), (19,14)-(10,14) and (10,14)-(10,10), with each
    // corner shared by two edges.
    const uint32_t p = (uint32_t)g_DrawSettings.BlendParam;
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
    RasterPixel(g_SoftwareScreens.DrawTarget, x, y, color);
    return 0;
}

int SoftDrawPointList(const PointListEntry *entries, int count)
{
    RasterPixelList(g_SoftwareScreens.DrawTarget, entries, count);
    return 0;
}

int SoftDrawCircle(int x, int y, int radius, ColorValue color, int fill)
{
    RasterCircle(g_SoftwareScreens.DrawTarget, x, y, radius, color, fill);
    return 0;
}

int SoftDrawEllipse(int x, int y, int rx, int ry, ColorValue color, int fill)
{
    RasterEllipse(g_SoftwareScreens.DrawTarget, x, y, rx, ry, color, fill);
    return 0;
}

int SoftDrawFourSided(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, ColorValue color, int fill)
{
    // Only a fill of exactly 1 fills; any other value draws the outline. The fill splits the quad
    // along the diagonal from corner 2 to corner 4 into triangles (1, 2, 4) and (3, 4, 2), each
    // sent with a null image argument and the colour.
    if (fill == 1) {
        const TriangleVertex a[3] = {{x1, y1}, {x2, y2}, {x4, y4}};
        const TriangleVertex b[3] = {{x3, y3}, {x4, y4}, {x2, y2}};
        SoftDrawTexturedTri(a, nullptr, 0, color);
        SoftDrawTexturedTri(b, nullptr, 0, color);
        return 0;
    }
    // The outline joins the corners in order 1-2-3-4 and back to 1, so the corners must be given
    // around the shape; a crossing order draws a bow-tie.
    const uint32_t p = (uint32_t)g_DrawSettings.BlendParam;
    const SegmentListEntry edges[4] = {
        {x1, y1, x2, y2, color, p}, {x2, y2, x3, y3, color, p}, {x3, y3, x4, y4, color, p}, {x4, y4, x1, y1, color, p}};
    return SoftDrawSegmentList(edges, 4);
}

// ---- Draw calls ----

namespace {

// The whole target (or the rectangle) to the background colour with the
// viewport opened to the target; the draw area's viewport after.
int ClearDirect3DTarget(const RECT *rect)
{
    // Returns 0 without clearing when there is no device or when the drawing-off format slot is
    // set.
    GraphicsDevice &g = g_GraphicsDevice;
    if (!HasDirect3DDevice() || g.Formats.Slots[FORMAT_SLOT_D3D_DRAWING_OFF])
        return 0;
    // Queued vertices are drawn and the scene is ended before the clear. Otherwise draws batched
    // earlier would land after the clear, over the cleared area.
    FlushVertexBatch();
    EndSceneIfBegun();
    const DrawSettings &d = g_DrawSettings;
    // Direct3D 9 limits Clear to the viewport, so the viewport is first opened to the whole
    // target. A given rectangle is then cleared within it.
    D3DVIEWPORT9 whole = {0, 0, (DWORD)d.TargetWidth, (DWORD)d.TargetHeight, 0.0f, 1.0f};
    g.Device->SetViewport(&whole);
    const SystemState &s = g_System;
    // The background packs as 0x00RRGGBB: red 0x12, green 0x34 and blue 0x56 give 0x00123456.
    const D3DCOLOR background =
        (D3DCOLOR)((uint32_t)s.BackgroundRed << 16 | (uint32_t)s.BackgroundGreen << 8 | (uint32_t)s.BackgroundBlue);
    D3DRECT area = {};
    if (rect != nullptr)
        area = D3DRECT{rect->left, rect->top, rect->right, rect->bottom};
    // A count of 0 with no rectangles clears the whole viewport.
    const DWORD count = rect != nullptr ? 1 : 0;
    g.Device->Clear(count, rect != nullptr ? &area : nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
    // The depth clear is a separate call, made only when a depth surface exists, because asking
    // Direct3D 9 to clear a missing depth buffer fails the call.
    if (g.DepthSurface != nullptr)
        g.Device->Clear(count, rect != nullptr ? &area : nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    const RECT &a = d.DrawArea;
    // The draw area's viewport comes back and is also kept in g.Viewport. Its right and bottom
    // become width and height: left 100 and right 400 give width 300.
    D3DVIEWPORT9 drawArea = {(DWORD)a.left, (DWORD)a.top, (DWORD)(a.right - a.left), (DWORD)(a.bottom - a.top),
                             0.0f, 1.0f};
    g.Device->SetViewport(&drawArea);
    g.Viewport = drawArea;
    return 0;
}

// Every tile part of a drawable texture image to one colour.
int FillImageTiles(ImageRecord *record, uint32_t argb)
{
    // No device is an error (-1). An image that is not drawable is left alone and counts as done
    // (0).
    if (!HasDirect3DDevice())
        return -1;
    if (!record->Shared->Flags.Drawable)
        return 0;
    // Each draw-info entry names a tile surface and the part of it that this image uses, and only
    // that part of each tile is filled. ColorFill results are not checked.
    TileDrawInfo *info = ImageDrawInfo(record);
    for (int i = 0; i < record->DrawInfoCount; ++i) {
        const RECT part = {info[i].SrcX, info[i].SrcY, info[i].SrcX + info[i].Width, info[i].SrcY + info[i].Height};
        g_GraphicsDevice.Device->ColorFill(info[i].Tile->Surface, &part, (D3DCOLOR)argb);
    }
    return 0;
}

// A deleted image left as the software target has no pixels to draw into.
bool SoftwareTargetGone()
{
    // Only the software path can lose its target, and only a non-negative target is looked up as
    // an image; negative targets are never reported gone.
    const int target = g_DrawSettings.DrawTarget;
    return !g_ScreenSettings.Direct3DInUse && target >= 0 && LookupImageRecord(target) == nullptr;
}

bool NothingToDraw()
{
    // Suspended drawing, an empty draw area or a vanished software target each make a draw a
    // silent no-op.
    return g_DrawSettings.DrawingSuspended || g_DrawSettings.EmptyDrawArea || SoftwareTargetGone();
}

// A set blend image must be valid and cover the drawn image.
bool BlendImageFits(const ImageRecord *image)
{
    // -1 means no blend image is set. Otherwise the blend image must exist and be at least as wide
    // and as tall as the drawn image: a 64x64 blend image rejects a 128x32 image.
    const int blend = g_DrawSettings.BlendImage;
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
    // Nothing to draw ends the call with 0, not an error. From here on, a failed check ends it
    // with -1.
    if (NothingToDraw())
        return nullptr;
    *result = -1;
    ImageRecord *record = LookupImageRecord(image);
    if (record == nullptr || !BlendImageFits(record))
        return nullptr;
    if (!g_System.Active)
        WaitWhileInactive();
    // The movie is stepped after the wait and just before the draw, so the record holds the frame
    // that is current at draw time.
    if (record->Movie != -1)
        StepMovieFrame(record->Movie, 0);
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

// A Direct3D draw, between the inversion passes over the pass rectangle
// when subtraction has to be emulated.
template <class Draw> int DrawWithInversion(int x1, int y1, int x2, int y2, Draw draw)
{
    // With no inversion needed, the draw runs alone. Otherwise the pass rectangle is put in order
    // so reversed corners still form a valid rectangle: (50, 10, 20, 40) becomes (20, 10, 50, 40).
    // The same rectangle opens and closes the pass around the draw.
    if (!InvertPassesNeeded())
        return draw();
    const RECT pass = {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    BeginInvertPass(&pass);
    const int result = draw();
    EndInvertPass(&pass);
    return result;
}

} // namespace

int DrawImageAt(int x, int y, int image, int trans)
{
    if (!g_System.Initialised)
        return -1;
    int result;
    // result carries 0 or -1 out when preparation ends the draw.
    ImageRecord *record = PrepareImageDraw(image, &result);
    if (record == nullptr)
        return result;
    // Texture images go to Direct3D with the image's own extent as the pass rectangle; all others
    // are blitted by the software adapter.
    if (record->Shared->Flags.Texture)
        return DrawWithInversion(x, y, x + record->Width, y + record->Height,
                                 [&] { return G_D3D_DrawImage(x, y, (float)x, (float)y, record, trans, 1); });
    return SoftDrawImage(x, y, record, trans);
}

int DrawImageStretched(int x1, int y1, int x2, int y2, int image, int trans)
{
    int result;
    ImageRecord *record = PrepareImageDraw(image, &result);
    if (record == nullptr)
        return result;
    if (record->Shared->Flags.Texture)
        return DrawWithInversion(x1, y1, x2, y2, [&] {
            return G_D3D_DrawImageStretched(x1, y1, x2, y2, (float)x1, (float)y1, (float)x2, (float)y2, record,
                                            trans, 1);
        });
    return SoftDrawImageStretched(x1, y1, x2, y2, record, trans);
}

int DrawImageStretchedF(float x1, float y1, float x2, float y2, int image, int trans)
{
    int result;
    ImageRecord *record = PrepareImageDraw(image, &result);
    if (record == nullptr)
        return result;
    // The integer corners truncate toward zero (10.7 becomes 10, -0.5 becomes 0) and serve the
    // pass rectangle and the software path. The Direct3D draw gets the exact floats.
    const int ix1 = (int)x1, iy1 = (int)y1, ix2 = (int)x2, iy2 = (int)y2;
    if (record->Shared->Flags.Texture)
        return DrawWithInversion(ix1, iy1, ix2, iy2, [&] {
            return G_D3D_DrawImageStretched(ix1, iy1, ix2, iy2, x1, y1, x2, y2, record, trans, 0);
        });
    return SoftDrawImageStretched(ix1, iy1, ix2, iy2, record, trans);
}

int DrawImageMirrored(int x, int y, int image, int trans)
{
    const ImageRecord *record = LookupImageRecord(image);
    // An unknown image gives a zero size here, and the stretched draw then reports it from its own
    // lookup. Mirroring swaps the x corners: x 10 with width 32 draws stretched from 42 back to
    // 10.
    const int w = record != nullptr ? record->Width : 0, h = record != nullptr ? record->Height : 0;
    return DrawImageStretched(x + w, y, x, y + h, image, trans);
}

int DrawImagePart(int x, int y, int srcX, int srcY, int width, int height, int image, int trans, int mirror)
{
    DrawSettings &d = g_DrawSettings;
    // The draw area, in both its integer and float copies, is narrowed to the part's rectangle
    // within the current area. It is restored afterwards whatever the draw returns.
    const RECT saved = d.DrawArea;
    float savedF[4];
    memcpy(savedF, d.DrawAreaF, sizeof savedF);
    RECT area = {x, y, x + width, y + height};
    IntersectRectInPlace(&area, &saved);
    d.DrawArea = area;
    d.DrawAreaF[0] = (float)area.left;
    d.DrawAreaF[1] = (float)area.top;
    d.DrawAreaF[2] = (float)area.right;
    d.DrawAreaF[3] = (float)area.bottom;
    int result;
    if (mirror == 0) {
        // The whole image is placed so source point (srcX, srcY) lands on (x, y), and the narrowed
        // area clips everything but the part. Example: x 100, srcX 16 and width 32 draw the image
        // at 84 and show source columns 16 to 47.
        result = DrawImageAt(x - srcX, y - srcY, image, trans);
    } else {
        // Mirrored, the image's left edge goes to x + srcX + width - Width. With image width 64, x
        // 100, srcX 16 and part width 32, the image sits at 84, and screen columns 100 to 131 show
        // source columns 47 down to 16. An unknown image ends with -1.
        const ImageRecord *record = LookupImageRecord(image);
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
    // A temporary sub-image covers the source region. It is drawn stretched over the float corners
    // and deleted at once, and the call returns 0 whatever the draw returns.
    const int sub = CreateSubImage(srcX, srcY, width, height, image);
    DrawImageStretchedF(x1, y1, x2, y2, sub, trans);
    DeleteImage(sub);
    return 0;
}

int DrawSegment(int x1, int y1, int x2, int y2, ColorValue color, int thickness)
{
    // A thickness above 1 goes to the quad path straight away; thicknesses of 1, 0 and below draw
    // a one-pixel segment.
    if (thickness > 1)
        return DrawThickSegment(x1, y1, x2, y2, color, thickness);
    if (!PreparePrimitiveDraw())
        return 0;
    // The pass rectangle adds 1 to the far corner so that it covers the end pixels: (5, 5)-(5, 9)
    // gives (5, 5, 6, 10).
    if (g_ScreenSettings.Direct3DInUse)
        return DrawWithInversion(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2) + 1, std::max(y1, y2) + 1,
                                 [&] { return G_D3D_DrawSegment(x1, y1, x2, y2, color); });
    return SoftDrawSegment(x1, y1, x2, y2, color);
}

int FillRectangle(int x1, int y1, int x2, int y2, ColorValue color)
{
    if (!PreparePrimitiveDraw())
        return 0;
    if (g_ScreenSettings.Direct3DInUse)
        return DrawWithInversion(x1, y1, x2, y2, [&] { return G_D3D_FillRect(x1, y1, x2, y2, color); });
    return SoftFillRect(x1, y1, x2, y2, color);
}

int FrameRectangle(int x1, int y1, int x2, int y2, ColorValue color)
{
    if (!PreparePrimitiveDraw())
        return 0;
    if (g_ScreenSettings.Direct3DInUse)
        return DrawWithInversion(x1, y1, x2, y2, [&] { return G_D3D_FrameRect(x1, y1, x2, y2, color); });
    return SoftFrameRect(x1, y1, x2, y2, color);
}

int DrawRectangle(int x1, int y1, int x2, int y2, ColorValue color, int fill)
{
    // Any nonzero fill fills.
    return fill != 0 ? FillRectangle(x1, y1, x2, y2, color) : FrameRectangle(x1, y1, x2, y2, color);
}

int ClearDrawTarget() { return ClearDrawTargetRect(nullptr); }

int ClearDrawTargetRect(const RECT *rect)
{
    // A rectangle with a negative left or top is treated as none, so the whole target is cleared.
    if (rect != nullptr && (rect->left < 0 || rect->top < 0))
        rect = nullptr;
    if (g_ScreenSettings.Direct3DInUse)
        return ClearDirect3DTarget(rect);
    MEMIMG *target = g_SoftwareScreens.DrawTarget;
    // A gone or invalid software target is left alone and counts as done.
    if (SoftwareTargetGone() || !IsMemImageValid(target))
        return 0;
    RECT area = {0, 0, target->Width, target->Height};
    // A given rectangle is clipped to the target's bounds: (10, 10, 900, 50) on a 640x480 target
    // becomes (10, 10, 640, 50). An empty result clears nothing.
    if (rect != nullptr) {
        const RECT whole = area;
        area = *rect;
        IntersectRectInPlace(&area, &whole);
    }
    if (area.left >= area.right || area.top >= area.bottom)
        return 0;
    const SystemState &s = g_System;
    // The background is packed for the target's own pixel format, with alpha 0.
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
    // Each channel is clamped to 0..255, so 300 becomes 255 and -4 becomes 0.
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    red = clamp(red);
    green = clamp(green);
    blue = clamp(blue);
    alpha = clamp(alpha);
    // Texture images take the packed ARGB value. The software path builds its colour from red,
    // green and blue only, so alpha reaches texture images alone.
    if (record->Shared->Flags.Texture)
        return FillImageTiles(record, (uint32_t)alpha << 24 | (uint32_t)red << 16 | (uint32_t)green << 8 |
                                          (uint32_t)blue);
    const int32_t rect[4] = {0, 0, record->Width, record->Height};
    RasterFilledBox(&record->View, rect, ColorFromRgb(red, green, blue));
    return 0;
}

// A segment of some thickness as a quad; equal ends have no direction and
// draw nothing.
int DrawThickSegment(int x1, int y1, int x2, int y2, ColorValue color, int thickness)
{
    // (dx, dy) is the segment's direction (x2 - x1, y2 - y1) turned a quarter turn, so it points
    // across the segment.
    const float dx = (float)(y2 - y1), dy = (float)(x1 - x2);
    const float length = sqrtf(dx * dx + dy * dy);
    if (length == 0.0f)
        return 0;
    // Scaling that normal to half the thickness gives each side's offset. Example: (0, 0)-(10, 0)
    // at thickness 4 gives dy -10, length 10 and py -2, so the corners are (0, -2), (10, -2), (0,
    // 2) and (10, 2).
    const float px = dx * ((float)thickness * 0.5f) / length, py = dy * ((float)thickness * 0.5f) / length;
    if (g_ScreenSettings.Direct3DInUse) {
        int r = 0, g = 0, b = 0;
        RgbFromColor(color, &r, &g, &b);
        // Alpha is forced to 0xFF, so the Direct3D quad is opaque.
        const uint32_t argb = 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
        const float z = g_DrawSettings.Z2D;
        // The strip order +1, +2, -1, -2 makes two triangles that share the diagonal between the
        // second and third vertices. The quad sits at the 2D depth with a reciprocal w of 1.
        ScreenTexVertex quad[4] = {{x1 + px, y1 + py, z, 1.0f, argb, 0.0f, 0.0f},
                                   {x2 + px, y2 + py, z, 1.0f, argb, 0.0f, 0.0f},
                                   {x1 - px, y1 - py, z, 1.0f, argb, 0.0f, 0.0f},
                                   {x2 - px, y2 - py, z, 1.0f, argb, 0.0f, 0.0f}};
        return G_D3D_DrawVertices2D(quad, 4, D3DPT_TRIANGLESTRIP, nullptr, 0);
    }
    // The software quad goes around the shape (+1, +2, -2, -1), the order SoftDrawFourSided needs.
    // Its corners are truncated to integers and it is filled.
    SoftDrawFourSided((int)(x1 + px), (int)(y1 + py), (int)(x2 + px), (int)(y2 + py), (int)(x2 - px),
                      (int)(y2 - py), (int)(x1 - px), (int)(y1 - py), color, 1);
    return 0;
}

} // namespace Vornel
