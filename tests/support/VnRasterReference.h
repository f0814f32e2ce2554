// Slow reference model of the software raster kernels: per-pixel blend
// rules written channel by channel, and the primitive geometries, drawing
// into a plain pixel array. Tests compare the kernels against it.
#pragma once

#include <stdint.h>

#include <vector>

namespace VornelRef {

// Draw state as the kernels read it.
struct RefState {
    int mode;
    int param;
    uint32_t bright; // 0x00RRGGBB
    int left, top, right, bottom; // draw area, right and bottom exclusive
};

// One image of kind 0 (5-6-5) or 1 (32-bit), pixels row by row.
struct RefImage {
    int kind;
    int width, height;
    std::vector<uint32_t> pixels;
    uint32_t &At(int x, int y) { return pixels[(size_t)y * width + x]; }
};

// True when the mode draws anything at this parameter (primitive shortcuts).
bool RefPrimitiveDraws(int mode, int param);
// The primitive colour after the bright colour.
uint32_t RefPrimitiveBright(int kind, uint32_t colour, uint32_t bright);
// New target pixel d after blending the (already brightened) source s.
uint32_t RefBlend(int kind, int mode, int param, uint32_t s, uint32_t d);

// Primitive geometries, each pixel hit blended once per hit.
void RefPixel(RefImage &img, const RefState &st, int x, int y, uint32_t colour);
void RefFilledBox(RefImage &img, const RefState &st, const int32_t *rect, uint32_t colour);
void RefSegment(RefImage &img, const RefState &st, int x1, int y1, int x2, int y2, uint32_t colour);
void RefCircle(RefImage &img, const RefState &st, int cx, int cy, int radius, uint32_t colour, int fill);
void RefEllipse(RefImage &img, const RefState &st, int cx, int cy, int rx, int ry, uint32_t colour, int fill);

// The pixel positions a segment draws, in drawing order (no blending).
std::vector<std::pair<int, int>> RefSegmentPixels(const RefState &st, int x1, int y1, int x2, int y2);

} // namespace VornelRef
