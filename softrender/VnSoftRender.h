// Vornel software renderer: MEMIMG, blend and tone tables, primitive kernels, image blits
#pragma once

#include "core/VnCore.h"

namespace Vornel {

// ---- Memory images, tables, primitive kernels (primitives work) ----
} // namespace Vornel
#include <windows.h>
#include "image/VnImage.h"
namespace Vornel {

// Kinds of memory image. A palette image of kind 0 or 1 stores 8-bit indices.
enum MemImageKind {
    MEMIMG_KIND_RGB565 = 0, // 16-bit 5-6-5 colour
    MEMIMG_KIND_RGB32 = 1,  // 32-bit colour: B, G, R, then X or A
    MEMIMG_KIND_ALPHA8 = 2, // 8-bit single channel (blend images)
    MEMIMG_KIND_DEPTH16 = 3, // 16-bit single channel (depth images)
};

const uint32_t MEMIMG_MAGIC = 0x12345678;

// Filled by the layer above; unset, NewMemImage refuses kind -1.
struct SoftRenderHooks {
    int (*ScreenColorBits)();
};
extern SoftRenderHooks g_SoftRenderHooks;

// Shared, reference-counted pixel store behind one or more views.
struct MemImageBody {
    int32_t RefCount;
    int32_t Width, Height;
    int32_t Pitch;
    int32_t Log2Pitch; // -1 when the pitch is not a power of two
    const PixelFormatInfo *Format;
    uint32_t ColorKey; // pixel value in the image's format, or a palette index
    int32_t Kind;
    int32_t PaletteFlag;
    int32_t PaletteCount;
    int32_t AlphaFlag;
    int32_t SecondPlaneFilled; // second plane holds the premultiplied copy
    int32_t RunTableValid;     // run table describes the current pixels
    int32_t ExternalPixels;    // pixel buffer belongs to the caller
    uint8_t *PaletteBlock;     // 2048 bytes; the palette in the first half
    uint8_t *PaletteCopy;      // PaletteBlock + 1024
    uint8_t *Pixels;
    uint8_t *SecondPlane;
    uint8_t *RunTable;         // (width + 5) * height bytes of MemImageRunTable codes
};

// A view of a body; embedded by its owner, all zero while not set up.
struct MEMIMG {
    uint32_t Magic;
    int32_t Width, Height;
    uint8_t *Pixels;      // the view's top-left pixel; rows at the body's pitch
    uint8_t *SecondPlane; // same position in the second plane, or null
    MemImageBody *Body;
};

// Codes of MemImageRunTable: n + 1 pixels of one class per code.
enum {
    MEMIMG_RUN_TRANSPARENT = 0,
    MEMIMG_RUN_OPAQUE = 64,
    MEMIMG_RUN_PARTIAL = 128,
    MEMIMG_RUN_END = 192,
    MEMIMG_RUN_MAX = 64,
};

PixelFormatInfo *GetMemImagePixelFormat(int kind, int alpha, int palette);
// pitch -1 picks the pitch; externalPixels null allocates the pixels.
int SetupMemImage(MEMIMG *view, int32_t width, int32_t height, int32_t pitch, uint32_t colorKey, int kind,
                  int palette, int alpha, int extraPlanes, void *externalPixels);
int NewMemImage(MEMIMG *view, int32_t width, int32_t height, int kind); // kind -1: by screen depth (hook)
int NewDepthMemImage(MEMIMG *view, int32_t width, int32_t height);
void ShareMemImageRegion(MEMIMG *view, const MEMIMG *source, int32_t x, int32_t y, int32_t width,
                         int32_t height);
int CopyMemImageRegion(MEMIMG *target, const MEMIMG *source, const RECT *sourceRect, int32_t x, int32_t y);
int IsMemImageValid(const MEMIMG *view);
void FreeMemImage(MEMIMG *view);

// Converts a rectangle of a base image (and its alpha image) into the view;
// negative when the conversion fails. Images still holding DXT blocks are
// decoded in place first.
int FillMemImageFromBaseImage(BASEIMAGE *colorImage, BASEIMAGE *alphaImage, MEMIMG *view,
                              int32_t srcX, int32_t srcY, int32_t width, int32_t height, int32_t dstX,
                              int32_t dstY, int transparency);

// Blend tables: built once at graphics start, read by every kernel.
extern int32_t SignedProductTable255[256][512]; // [p][d + 256] = p * d / 255, toward zero
extern int32_t ProductTable255[256][256];       // [a][b] = a * b / 255, rounded down
extern uint8_t Lerp6Table[64][64][64];          // [i][j][k] = (i*j + (63-i)*k) / 63
extern uint8_t BlendImageToneTable[256];        // blend-image value -> weight
int BuildMemImageTables();
void BuildBlendImageToneTable(int border, int range);

struct PointListEntry {
    int32_t X, Y;
    uint32_t Color; // target pixel value
    uint32_t Param; // unused by the software kernel
};

struct SegmentListEntry {
    int32_t X1, Y1, X2, Y2;
    uint32_t Color;
    uint32_t Param;
};

// Primitive kernels: clip to the draw area and blend by the draw state.
// Colours are target pixel values.
void RasterFilledBox(MEMIMG *target, const int32_t *rect, uint32_t color); // x1, y1, x2, y2 or null
void FillMemImageRectangle(MEMIMG *image, const RECT *rect, uint32_t value); // raw store, no draw state
void RasterPixel(MEMIMG *target, int32_t x, int32_t y, uint32_t color);
void RasterSegment(MEMIMG *target, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
void RasterPixelList(MEMIMG *target, const PointListEntry *entries, int32_t count);
void RasterSegmentList(MEMIMG *target, const SegmentListEntry *entries, int32_t count);
void RasterCircle(MEMIMG *target, int32_t cx, int32_t cy, int32_t radius, uint32_t color, int fill);
void RasterEllipse(MEMIMG *target, int32_t cx, int32_t cy, int32_t rx, int32_t ry, uint32_t color, int fill);

// ---- Unscaled image blit (blit work) ----

// Draws the whole source with its top-left pixel at (x, y), clipped to the
// draw area, in the current blend mode, parameter and bright colour.
// useColourKey non-zero leaves out key-coloured (or alpha 0) pixels; blend
// is a one-byte-per-pixel image aligned with the source, or null.
void RasterBlitImage(MEMIMG *target, const MEMIMG *source, int32_t x, int32_t y, int useColourKey,
                     const MEMIMG *blend);

// ---- Scaled image blit ----

// Draws the whole source stretched or shrunk into rect (x1, y1, x2, y2,
// the larger edges exclusive) by point sampling, clipped to the draw area,
// in the current blend mode, parameter and bright colour. A rectangle
// given right to left (bottom to top) mirrors that axis; one of exactly the
// source's size in the given order is drawn by RasterBlitImage. The target
// must be of the source's kind and a blend image at least the source's
// size; otherwise, and for rectangles 32768 or more wide or high, nothing
// is drawn. Not re-entrant.
void RasterBlitImageScaled(MEMIMG *target, const MEMIMG *source, const int32_t *rect, int useColourKey,
                           const MEMIMG *blend);

// ---- Triangle rasteriser ----

// One corner: target pixel (X, Y) and source texel (U, V).
struct TriangleVertex {
    int32_t X, Y, U, V;
};

// Fills one triangle, affinely textured from source or, with a null
// source, in colour (a target pixel value), clipped to the draw area, in
// the current blend mode, parameter and bright colour. useColourKey
// non-zero leaves out key-coloured texels; blend is a one-byte-per-pixel
// image read at the texel's position, or null. Draws nothing for
// coordinates outside -8192 .. 8191 (or x or y spans of 8192 or more),
// sources 8192 texels or more across and blend images smaller than the
// source.
void RasterTriangle(MEMIMG *target, const MEMIMG *source, const TriangleVertex *vertices, int useColourKey,
                    const MEMIMG *blend, uint32_t colour);

// Draws the source scaled by scale and turned by angle (radians, clockwise
// on the screen) about its centre, which lands on target pixel (x, y),
// point-sampled, clipped to the draw area, in the current blend mode,
// parameter and bright colour. mirror non-zero draws it mirrored left-right
// through RasterQuadAsTriangles instead, in the triangles' rules. Nothing
// is drawn for a zero or non-finite scale or angle, a target of another
// kind or with palette or alpha, and (not mirrored) a source 8192 or more
// across, a palette of more than 256 entries or a blend image smaller than
// the source.
void RasterBlitImageRotated(MEMIMG *target, const MEMIMG *source, int32_t x, int32_t y, float angle, float scale,
                            int useColourKey, int mirror, const MEMIMG *blend);

// Draws the whole source onto the quadrangle of points corners[0..7] (x, y
// pairs in target pixels) that take the source's top-left, top-right,
// bottom-left and bottom-right corners, as two triangles split from point
// 1 to point 2. Nothing is drawn when the points' box, widened by two
// pixels before and four after, misses the draw area.
void RasterQuadAsTriangles(MEMIMG *target, const MEMIMG *source, const int32_t *corners, int useColourKey,
                           const MEMIMG *blend);

} // namespace Vornel
