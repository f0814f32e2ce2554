// The scaled blit against the reference model: every blend mode (the
// undrawn ones too), parameters at their edges and at random, bright
// colours, blend images with random tones, both key flags and both MMX flag
// values, on palette, direct and alpha sources of both kinds, drawn into
// random rectangles that stretch, shrink and mirror either axis, under draw
// areas that cut any edge. A fixed number of seeded draws.
#include <random>
#include <string>

#include "VnSoftRenderTestUtil.h"
#include "VnTestScaledReference.h"

using namespace Vornel;
using namespace VornelTest;

namespace {

const int TW = 26, TH = 20;
const int MODES[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -1};
const int EDGE_PARAMS[] = {0, 1, 128, 254, 255};

struct Draw {
    int kind;
    bool palette, alpha;
    int sw, sh;
    int rect[4];
    RECT area;
    int mode, param;
    uint32_t bright;
    bool blend;
    int key;
    bool mmx;
    uint32_t seed;
};

std::string Describe(const Draw &d)
{
    char text[300];
    snprintf(text, sizeof text,
             "kind %d palette %d alpha %d source %dx%d rect (%d,%d,%d,%d) area (%d,%d,%d,%d) mode %d p %d bright %08X "
             "blend %d key %d mmx %d seed %u",
             d.kind, d.palette, d.alpha, d.sw, d.sh, d.rect[0], d.rect[1], d.rect[2], d.rect[3], (int)d.area.left,
             (int)d.area.top, (int)d.area.right, (int)d.area.bottom, d.mode, d.param, (unsigned)d.bright, d.blend,
             d.key, d.mmx, (unsigned)d.seed);
    return text;
}

class ScaledSweep : public BlitStateTest {
protected:
    // One draw with the engine and the model; false on the first mismatch.
    static bool Check(const Draw &d)
    {
        const BlitRefSource src = MakeRandomBlitSource(d.kind, d.palette, d.alpha, d.seed, d.sw, d.sh);
        const BlitRefBlend blend = MakeRandomBlitBlend(d.seed + 1, d.sw, d.sh);
        BlitRefTarget expected = MakeRandomBlitTarget(d.kind, TW, TH, d.seed + 2);
        MEMIMG srcImg, blendImg, target;
        SetupBlitSource(srcImg, src, false);
        SetupBlitBlend(blendImg, blend);
        SetupBlitTarget(target, expected);
        SetDrawArea(d.area.left, d.area.top, d.area.right, d.area.bottom);
        SetBlend(d.mode, d.param, d.bright);
        g_System.MmxAvailable = d.mmx ? 1 : 0;
        RasterBlitImageScaled(&target, &srcImg, d.rect, d.key, d.blend ? &blendImg : nullptr);
        const BlitRefState st{d.mode,         d.param,         d.bright,          (int)d.area.left,
                              (int)d.area.top, (int)d.area.right, (int)d.area.bottom, d.mmx};
        RefBlitScaled(expected, src, d.rect, d.key, d.blend ? &blend : nullptr, st);
        const BlitRefTarget got = ReadBlitTarget(target);
        FreeMemImage(&srcImg);
        FreeMemImage(&blendImg);
        FreeMemImage(&target);
        for (int y = 0; y < TH; y++)
            for (int x = 0; x < TW; x++)
                if (got.px[(size_t)y * TW + x] != expected.At(x, y)) {
                    ADD_FAILURE() << Describe(d) << ": pixel (" << x << "," << y << ") is " << std::hex
                                  << got.px[(size_t)y * TW + x] << ", expected " << expected.At(x, y);
                    return false;
                }
        return true;
    }
};

// An axis of the rectangle: a size that stretches or shrinks the source
// (now and then exactly its size), placed anywhere around the target and
// given in either order.
void RandomAxis(std::mt19937 &rng, int sourceSize, int targetSize, int &a, int &b)
{
    const int sizes[] = {1, sourceSize / 2, sourceSize - 1, sourceSize, sourceSize + 1, 2 * sourceSize,
                         3 * sourceSize + 1, (int)(rng() % 24) + 1};
    int size = sizes[rng() % 8];
    if (size < 1)
        size = 1;
    const int start = (int)(rng() % (unsigned)(targetSize + size)) - size / 2 - 2;
    a = start;
    b = start + size;
    if (rng() % 2)
        std::swap(a, b);
}

TEST_F(ScaledSweep, KernelsMatchTheModel)
{
    std::mt19937 rng(0x5CA1EDu);
    bool ok = true;
    for (int kind = 0; kind <= 1 && ok; kind++)
        for (int family = 0; family < 3 && ok; family++)
            for (int mode : MODES)
                for (int pick = 0; pick < 6 && ok; pick++)
                    for (int flags = 0; flags < 16 && ok; flags++) {
                        Draw d{};
                        d.kind = kind;
                        d.palette = family == 0;
                        d.alpha = family == 2;
                        d.sw = (int)(rng() % 7) + 1;
                        d.sh = (int)(rng() % 6) + 1;
                        RandomAxis(rng, d.sw, TW, d.rect[0], d.rect[2]);
                        RandomAxis(rng, d.sh, TH, d.rect[1], d.rect[3]);
                        // The whole target, or an area cutting any edge.
                        if (rng() % 3 == 0) {
                            d.area = RECT{0, 0, TW, TH};
                        } else {
                            const int l = (int)(rng() % 10), t = (int)(rng() % 8);
                            d.area = RECT{l, t, l + 1 + (int)(rng() % (TW - l)), t + 1 + (int)(rng() % (TH - t))};
                        }
                        d.mode = mode;
                        d.param = pick < 5 ? EDGE_PARAMS[pick] : (int)(rng() % 256);
                        d.blend = flags & 1;
                        d.bright = (flags & 2) ? (rng() % 2 ? rng() & 0x00FFFFFF : 0xFFFFFFFF) : 0x00FFFFFF;
                        d.key = (flags & 4) ? 1 : 0;
                        d.mmx = (flags & 8) != 0;
                        d.seed = rng();
                        if (d.blend)
                            for (int i = 0; i < 256; i++)
                                BlendImageToneTable[i] = (uint8_t)(i % 5 == 0 ? (i % 2 ? 255 : 0) : rng());
                        ok = Check(d);
                    }
}

// Sources wider and higher than the rectangle by large factors, where the
// walk steps over many source pixels per target pixel.
TEST_F(ScaledSweep, StrongShrinksMatchTheModel)
{
    std::mt19937 rng(77u);
    bool ok = true;
    for (int i = 0; i < 200 && ok; i++) {
        Draw d{};
        d.kind = (int)(rng() % 2);
        d.palette = rng() % 2;
        d.sw = 40 + (int)(rng() % 200);
        d.sh = 30 + (int)(rng() % 100);
        const int w = 1 + (int)(rng() % 7), h = 1 + (int)(rng() % 5);
        d.rect[0] = (int)(rng() % 10);
        d.rect[1] = (int)(rng() % 10);
        d.rect[2] = d.rect[0] + w;
        d.rect[3] = d.rect[1] + h;
        if (rng() % 2)
            std::swap(d.rect[0], d.rect[2]);
        if (rng() % 2)
            std::swap(d.rect[1], d.rect[3]);
        d.area = RECT{(LONG)(rng() % 3), (LONG)(rng() % 3), TW, TH};
        d.mode = (int)(rng() % 12);
        d.param = (int)(rng() % 256);
        d.bright = 0x00FFFFFF;
        d.blend = rng() % 2;
        d.key = (int)(rng() % 2);
        d.seed = rng();
        ok = Check(d);
    }
}

} // namespace
