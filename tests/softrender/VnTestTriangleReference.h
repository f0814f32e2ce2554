// Slow reference model of the triangle rasteriser: the walk in closed form
// (the x of every edge at every walked row, computed from its start and
// step in 64 bits, the row of each walk step from the left side's segment),
// u and v at every pixel from the anchor, and every pixel from the blit
// model's per-channel formulas under the triangles' own key and alpha rules.
#pragma once

#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "VnTestBlitReference.h"

namespace VornelTest {

struct TriVertex {
    int x, y, u, v;
};

// One walked row: pixels first .. last (last < first when the edges crossed).
struct TriSpan {
    int row, first, last;
};

struct TriWalk {
    bool draws; // false for collinear or coincident vertices
    int32_t Ux, Uy, Vx, Vy, ax, ay, au, av;
    std::vector<TriSpan> spans; // in walk order
};

TriWalk ModelTriangleWalk(const TriVertex v[3]);

// Texture coordinates (14.18, wrapped to 32 bits) at pixel (x, row).
uint32_t ModelU(const TriWalk &w, int x, int row);
uint32_t ModelV(const TriWalk &w, int x, int row);

// The mode drawn after the parameter shortcuts, or -1 for nothing.
int RefDrawnMode(int mode, int p, bool palette);

// One textured pixel (texel tx, ty) onto d as the triangles and the rotated
// blit draw it: an alpha source is weighed whenever the key is off, and
// modes 4 and 11 draw alpha 0 too. False when the key or the alpha gate
// leaves it out.
bool RefTexelPixel(const BlitRefSource &s, const BlitRefBlend *blend, int key, int mode, const BlitRefState &st,
                   int tx, int ty, uint32_t &d);

// Draws as RasterTriangle does; source null for a flat triangle in colour.
void RefTriangle(BlitRefTarget &target, const BlitRefSource *source, const TriVertex v[3], int useColourKey,
                 const BlitRefBlend *blend, uint32_t colour, const BlitRefState &st);

// The model's state from the engine's current draw settings.
BlitRefState CurrentTriangleState();

// Draws with the engine onto a copy of target and reads the result back.
BlitRefTarget EngineTriangle(const BlitRefTarget &target, const BlitRefSource *source, const TriVertex v[3],
                             int useColourKey, const BlitRefBlend *blend, uint32_t colour);

// Engine and model from the same start; the first differing pixel, if
// any, as a message.
::testing::AssertionResult TriangleMatchesModel(const BlitRefTarget &target, const BlitRefSource *source,
                                                const TriVertex v[3], int useColourKey, const BlitRefBlend *blend,
                                                uint32_t colour);

} // namespace VornelTest
