// Slow reference model of the rotated blit: the geometry written out step
// by step (angle terms, corners, box, mapping) in 64-bit and extended
// arithmetic with the same float roundings, and every pixel from the blit
// model's per-channel formulas under the triangles' key and alpha rules.
#pragma once

#include <stdint.h>

#include <gtest/gtest.h>

#include "VnTestBlitReference.h"

namespace VornelTest {

struct RotDraw {
    int centreX, centreY;
    float angle, scale;
    int key, mirror;
};

struct RotGeometry {
    int32_t cP, sP, cN, sN;
    int32_t cornerX[4], cornerY[4]; // 14.18: top-left, bottom-left, bottom-right, top-right
    bool oneRow;                    // one corner holds both the least and the greatest y
    int left, top, right, bottom;   // the box before clipping
};

// Angle terms, corners and unclipped box of a w x h source.
RotGeometry ModelRotatedGeometry(int w, int h, const RotDraw &d);

// The mapping over a clipped box: the source position of box pixel
// (left + i, top + j) is u0 + j * rowU + i * stepU (wrapping), v alike.
struct RotMapping {
    int left, top, width, rows;
    uint32_t u0, v0, rowU, rowV, stepU, stepV;
    uint32_t U(int i, int j) const { return u0 + (uint32_t)j * rowU + (uint32_t)i * stepU; }
    uint32_t V(int i, int j) const { return v0 + (uint32_t)j * rowV + (uint32_t)i * stepV; }
};

// The mapping for a draw area (also cut at the target's size); false when
// nothing is drawn (empty box, all corners on one row).
bool ModelRotatedMapping(int w, int h, const RotDraw &d, const RotGeometry &g, int areaLeft, int areaTop,
                         int areaRight, int areaBottom, RotMapping &m);

// The eight integers a mirrored draw hands to RasterQuadAsTriangles.
void ModelMirrorCorners(const RotGeometry &g, int32_t out[8]);

// Draws a non-mirrored rotated blit as the engine does.
void RefRotated(BlitRefTarget &target, const BlitRefSource &source, const RotDraw &d, const BlitRefBlend *blend,
                const BlitRefState &st);

// Draws with the engine onto a copy of target and reads the result back.
BlitRefTarget EngineRotated(const BlitRefTarget &target, const BlitRefSource &source, const RotDraw &d,
                            const BlitRefBlend *blend);

::testing::AssertionResult RotatedMatchesModel(const BlitRefTarget &target, const BlitRefSource &source,
                                               const RotDraw &d, const BlitRefBlend *blend);

// The first differing pixel of two images, as a failure message.
::testing::AssertionResult SameTargets(const BlitRefTarget &got, const BlitRefTarget &expected);

} // namespace VornelTest
