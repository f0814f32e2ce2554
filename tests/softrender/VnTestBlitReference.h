// Slow reference model of the unscaled blit: every rule written out per
// channel with plain division, on plain pixel arrays, so the kernels'
// tables, shifts and packed tricks are checked against arithmetic.
#pragma once

#include <stdint.h>

#include <vector>

#include "softrender/VnSoftRender.h"

namespace VornelTest {

struct BlitRefSource {
    int kind; // 0: 5-6-5, 1: 32-bit
    bool palette, alpha;
    int width, height;
    // Per pixel: the index, the colour word (with the alpha in bits 16-23
    // for a 16-bit alpha source) or the whole 32-bit pixel.
    std::vector<uint32_t> raw;
    std::vector<uint32_t> pal; // 256 entries of the target's format
    uint32_t key;
    uint32_t At(int x, int y) const { return raw[(size_t)y * width + x]; }
};

struct BlitRefTarget {
    int kind, width, height;
    std::vector<uint32_t> px;
    uint32_t &At(int x, int y) { return px[(size_t)y * width + x]; }
};

struct BlitRefBlend {
    int width, height;
    std::vector<uint8_t> v;
    const uint8_t *tone; // 256 weights
};

struct BlitRefState {
    int mode, param;
    uint32_t bright;
    int left, top, right, bottom;
    bool mmx;
};

// One pixel by the per-channel formulas of a mode (after its parameter
// shortcuts): s the source colour (the palette entry, or the texel with a
// 32-bit source's fourth byte), d the target pixel, a the source alpha or
// -1 for the opaque form, t the tone or -1 without a blend image.
uint32_t RefPixelForm(int kind, int mode, int p, uint32_t bright, uint32_t s, uint32_t d, int a, int t);

// Draws as the blit does. runPath: the source is drawn by its pixel classes
// with the general forms only (a run table that matches the pixels).
void RefBlitImage(BlitRefTarget &target, const BlitRefSource &source, int x, int y, int useColourKey,
                  const BlitRefBlend *blend, const BlitRefState &st, bool runPath);

// Run codes of a source as the fill builds them from its pixel classes.
std::vector<uint8_t> BuildRunCodes(const BlitRefSource &source);

// Engine images holding the model's pixels. withRuns adds a valid run table.
void SetupBlitSource(Vornel::MEMIMG &img, const BlitRefSource &source, bool withRuns);
void SetupBlitTarget(Vornel::MEMIMG &img, const BlitRefTarget &target);
void SetupBlitBlend(Vornel::MEMIMG &img, const BlitRefBlend &blend);
BlitRefTarget ReadBlitTarget(const Vornel::MEMIMG &img);

// A small seeded generator for test data.
struct TestRng {
    uint32_t s;
    uint32_t Next()
    {
        s = s * 1664525u + 1013904223u;
        return s ^ (s >> 16);
    }
    int In(int lo, int hi) { return lo + (int)(Next() % (uint32_t)(hi - lo + 1)); }
};

// Seeded random images. About a quarter of the source pixels hit the key
// (palette and direct; 32-bit direct pixels also differ from it in byte 3
// only) or have alpha 0, another quarter alpha 255. The blend image's
// weights come from the engine's tone table.
BlitRefSource MakeRandomBlitSource(int kind, bool palette, bool alpha, uint32_t seed, int width, int height);
BlitRefTarget MakeRandomBlitTarget(int kind, int width, int height, uint32_t seed);
BlitRefBlend MakeRandomBlitBlend(uint32_t seed, int width, int height);

// A random source whose alphas, if any, come from {0, 1, 128, 254, 255}
// and random ones, for the textured kernels' sweeps.
BlitRefSource MakeSweepSource(int kind, bool palette, bool alpha, uint32_t seed, int width, int height);

} // namespace VornelTest
