// Rotated blit geometry: the worked case in every variant, turns, negative
// scales, the box and its cut, the mirrored path through two triangles and
// the quadrangle's visibility margins, and the limits that draw nothing.
#include <math.h>

#include <vector>

#include "VnSoftRenderTestUtil.h"
#include "VnTestRotatedReference.h"
#include "VnTestTriangleReference.h"
#include "softrender/VnTriangleInternal.h"

using namespace Vornel;
using namespace VornelTest;

namespace {

class RotatedGeometryTest : public BlitStateTest {};

const uint32_t BACKGROUND = 0x11223344;

BlitRefTarget Plain(int kind, int w, int h, uint32_t v)
{
    return BlitRefTarget{kind, w, h, std::vector<uint32_t>((size_t)w * h, kind == 0 ? v & 0xFFFF : v)};
}

// A source whose texels are all different and never the key: texel (i, j)
// is its own index (palette) or a value made from i and j; a palette maps
// index n to a colour made from n.
BlitRefSource Numbered(int kind, bool palette, int w, int h)
{
    BlitRefSource s{kind, palette, false, w, h, {}, {}, 0xFFu};
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++)
            s.raw.push_back(palette ? (uint32_t)(j * w + i) : (kind == 0 ? 0x4000u : 0xAB000000u) + (uint32_t)(j << 8 | i));
    if (palette)
        for (int n = 0; n < 256; n++)
            s.pal.push_back(kind == 0 ? 0x8000u + (uint32_t)n * 3 : 0x00500000u + (uint32_t)n * 5);
    return s;
}

// What texel (i, j) of a Numbered source draws as in mode 0.
int64_t TexelColour(const BlitRefSource &s, int i, int j)
{
    const uint32_t raw = s.At(i, j);
    return s.palette ? s.pal[raw] : raw;
}

struct Variant {
    const char *name;
    int kind;
    bool palette;
};
const Variant VARIANTS[] = {{"A", 0, true}, {"B", 0, false}, {"C", 1, true}, {"D", 1, false}};

// Every pixel is expected(x, y), or the background where that gives -1.
template <class F> ::testing::AssertionResult Drawn(const BlitRefTarget &got, F expected)
{
    BlitRefTarget want = got;
    for (int y = 0; y < got.height; y++)
        for (int x = 0; x < got.width; x++) {
            const int64_t e = expected(x, y);
            want.At(x, y) = e < 0 ? (got.kind == 0 ? BACKGROUND & 0xFFFF : BACKGROUND) : (uint32_t)e;
        }
    return SameTargets(got, want);
}

// Each variant's Numbered w x h source drawn onto a 24 x 24 target; every
// pixel is expected(source, x, y), or the background where that gives -1.
template <class F> void ExpectInEveryVariant(const RotDraw &d, int w, int h, F expected)
{
    for (const Variant &v : VARIANTS) {
        SCOPED_TRACE(v.name);
        const BlitRefSource s = Numbered(v.kind, v.palette, w, h);
        const BlitRefTarget got = EngineRotated(Plain(v.kind, 24, 24, BACKGROUND), s, d, nullptr);
        EXPECT_TRUE(Drawn(got, [&](int x, int y) { return expected(s, x, y); }));
    }
}

TEST_F(RotatedGeometryTest, WorkedCaseInEveryVariant)
{
    const RotDraw d{10, 10, 0.0f, 1.0f, 0, 0};
    const RotGeometry g = ModelRotatedGeometry(5, 3, d);
    const int32_t half = 131072;
    const int32_t xs[4] = {7 * 262144 + half, 7 * 262144 + half, 12 * 262144 + half, 12 * 262144 + half};
    const int32_t ys[4] = {8 * 262144 + half, 11 * 262144 + half, 11 * 262144 + half, 8 * 262144 + half};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(xs[i], g.cornerX[i]) << "corner " << i;
        EXPECT_EQ(ys[i], g.cornerY[i]) << "corner " << i;
    }
    EXPECT_EQ(5, g.left);
    EXPECT_EQ(6, g.top);
    EXPECT_EQ(16, g.right);
    EXPECT_EQ(15, g.bottom);
    // Box pixel (5, 6) maps to texel (-3, -3); each row and pixel moves one texel.
    RotMapping m;
    ASSERT_TRUE(ModelRotatedMapping(5, 3, d, g, 0, 0, 24, 24, m));
    EXPECT_EQ((uint32_t)(-3 * 262144), m.u0);
    EXPECT_EQ((uint32_t)(-3 * 262144), m.v0);
    EXPECT_EQ(0u, m.rowU);
    EXPECT_EQ(262144u, m.rowV);
    EXPECT_EQ(262144u, m.stepU);
    EXPECT_EQ(0u, m.stepV);
    SetDrawArea(0, 0, 24, 24);
    ExpectInEveryVariant(d, 5, 3, [](const BlitRefSource &s, int x, int y) -> int64_t {
        return x >= 8 && x <= 12 && y >= 9 && y <= 11 ? TexelColour(s, x - 8, y - 9) : -1;
    });
}

// Quarter turn: the source's left column becomes the top row, its top row
// the right column (clockwise with y down). A negative scale is a half turn.
TEST_F(RotatedGeometryTest, QuarterTurnIsClockwiseAndNegativeScaleAddsAHalfTurn)
{
    SetDrawArea(0, 0, 24, 24);
    ExpectInEveryVariant(RotDraw{10, 10, 1.5707964f, 1.0f, 0, 0}, 4, 2,
                         [](const BlitRefSource &s, int x, int y) -> int64_t {
                             return x >= 10 && x <= 11 && y >= 8 && y <= 11 ? TexelColour(s, y - 8, 11 - x) : -1;
                         });
    auto upsideDown = [](const BlitRefSource &s, int x, int y) -> int64_t {
        return x >= 8 && x <= 12 && y >= 9 && y <= 11 ? TexelColour(s, 12 - x, 11 - y) : -1;
    };
    ExpectInEveryVariant(RotDraw{10, 10, 0.0f, -1.0f, 0, 0}, 5, 3, upsideDown);
    ExpectInEveryVariant(RotDraw{10, 10, 3.1415927f, 1.0f, 0, 0}, 5, 3, upsideDown);
}

// Scale 2 doubles every texel; the box is cut at the draw area's edges,
// the right and bottom ones exclusive.
TEST_F(RotatedGeometryTest, ScaledBoxIsCutAtTheDrawArea)
{
    const BlitRefSource s = Numbered(1, false, 5, 3);
    const RotDraw d{10, 10, 0.0f, 2.0f, 0, 0};
    // The centre texel (2, 1) starts at pixel (10, 10): texel (i, j) covers
    // x 6 + 2i .. 7 + 2i and y 8 + 2j .. 9 + 2j.
    auto full = [&](int x, int y) -> int64_t {
        return x >= 6 && x < 16 && y >= 8 && y < 14 ? TexelColour(s, (x - 6) / 2, (y - 8) / 2) : -1;
    };
    struct Area {
        int l, t, r, b;
    };
    const Area areas[] = {{0, 0, 24, 24}, {9, 0, 24, 24},  {0, 11, 24, 24}, {0, 0, 13, 24}, {0, 0, 24, 10},
                          {7, 9, 9, 11},  {16, 0, 24, 24}, {0, 14, 24, 24}, {0, 0, 6, 24},  {0, 0, 24, 8}};
    for (const Area &a : areas) {
        SCOPED_TRACE(::testing::Message() << "area " << a.l << "," << a.t << "," << a.r << "," << a.b);
        SetDrawArea(a.l, a.t, a.r, a.b);
        const BlitRefTarget got = EngineRotated(Plain(1, 24, 24, BACKGROUND), s, d, nullptr);
        EXPECT_TRUE(Drawn(got, [&](int x, int y) -> int64_t {
            return x >= a.l && x < a.r && y >= a.t && y < a.b ? full(x, y) : -1;
        }));
        EXPECT_TRUE(RotatedMatchesModel(Plain(1, 24, 24, BACKGROUND), s, d, nullptr));
    }
}

// ---- Mirrored draws -------------------------------------------------------------

TEST_F(RotatedGeometryTest, MirrorPassesTheTurnedCornersToTwoTriangles)
{
    const RotDraw d{10, 10, 0.0f, 1.0f, 0, 1};
    int32_t corners[8];
    ModelMirrorCorners(ModelRotatedGeometry(5, 3, d), corners);
    const int32_t worked[8] = {12, 8, 7, 8, 12, 11, 7, 11};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(worked[i], corners[i]) << "value " << i;
    SetDrawArea(0, 0, 24, 24);
    // Left-right mirrored: texel column i lands at x = 12 - i.
    ExpectInEveryVariant(d, 5, 3, [](const BlitRefSource &s, int x, int y) -> int64_t {
        return x >= 8 && x <= 12 && y >= 8 && y <= 10 ? TexelColour(s, 12 - x, y - 8) : -1;
    });
}

// Mirrored draws of every kind of turn equal two direct triangle calls on
// the model's corners with the texture corners in Z order.
TEST_F(RotatedGeometryTest, MirroredDrawsEqualDirectTriangles)
{
    const float angles[] = {0.0f, 0.3f, -1.1f, 1.5707964f, 3.1415927f, 2.5f};
    const float scales[] = {1.0f, 2.0f, 0.5f, -1.5f, 1.37f};
    const int modes[] = {0, 1, 2, 4, 10, 11};
    uint32_t seed = 11;
    SetDrawArea(2, 1, 30, 29);
    for (int kind = 0; kind < 2; kind++)
        for (int family = 0; family < 3; family++) {
            const BlitRefSource s = MakeRandomBlitSource(kind, family == 0, family == 2, seed++, 9, 6);
            const BlitRefBlend blend = MakeRandomBlitBlend(seed++, 9, 6);
            for (float angle : angles)
                for (float scale : scales) {
                    const int mode = modes[seed % 6];
                    SetBlend(mode, 200, seed % 3 ? 0xFFFFFF : 0x80C040);
                    const RotDraw d{15, 14, angle, scale, (int)(seed & 1), 1};
                    const BlitRefBlend *b = seed % 4 == 0 ? &blend : nullptr;
                    const BlitRefTarget start = MakeRandomBlitTarget(kind, 32, 30, seed++);
                    int32_t c[8];
                    ModelMirrorCorners(ModelRotatedGeometry(9, 6, d), c);
                    const TriVertex v[4] = {{c[0], c[1], 0, 0}, {c[2], c[3], 9, 0}, {c[4], c[5], 0, 6}, {c[6], c[7], 9, 6}};
                    const BlitRefTarget first = EngineTriangle(start, &s, v, d.key, b, 0);
                    const BlitRefTarget both = EngineTriangle(first, &s, v + 1, d.key, b, 0);
                    EXPECT_TRUE(SameTargets(EngineRotated(start, s, d, b), both))
                        << "kind " << kind << " family " << family << " angle " << angle << " scale " << scale;
                }
        }
}

// The quadrangle reaches the rasteriser unless its box, widened by two
// pixels before and four after, misses the draw area.
TEST_F(RotatedGeometryTest, QuadrangleMarginsDecideTheTriangleCalls)
{
    ScopedMemImage target(40, 40, MEMIMG_KIND_RGB32), source(4, 4, MEMIMG_KIND_RGB32);
    SetDrawArea(10, 10, 20, 20);
    struct Case {
        const char *name;
        int32_t x0, y0, x1, y1; // a rectangle's corners
        uint32_t calls;
    };
    const Case cases[] = {
        {"largest x L - 4", 0, 12, 6, 16, 0},   {"largest x L - 3", 0, 12, 7, 16, 2},
        {"smallest x R + 2", 22, 12, 30, 16, 0}, {"smallest x R + 1", 21, 12, 30, 16, 2},
        {"largest y T - 4", 12, 0, 16, 6, 0},   {"largest y T - 3", 12, 0, 16, 7, 2},
        {"smallest y B + 2", 12, 22, 16, 30, 0}, {"smallest y B + 1", 12, 21, 16, 30, 2},
        {"inside", 12, 12, 16, 16, 2},           {"four equal points", 15, 15, 15, 15, 2},
    };
    for (const Case &c : cases) {
        const int32_t corners[8] = {c.x0, c.y0, c.x1, c.y0, c.x0, c.y1, c.x1, c.y1};
        const uint32_t before = RasterTriangleCallCount();
        RasterQuadAsTriangles(&target.img, &source.img, corners, 0, nullptr);
        EXPECT_EQ(c.calls, RasterTriangleCallCount() - before) << c.name;
    }
    // The same margins through a mirrored draw: a 4 x 4 source at centre
    // (4, 14) has its largest x at 6.
    const uint32_t before = RasterTriangleCallCount();
    RasterBlitImageRotated(&target.img, &source.img, 4, 14, 0.0f, 1.0f, 0, 1, nullptr);
    EXPECT_EQ(0u, RasterTriangleCallCount() - before);
    RasterBlitImageRotated(&target.img, &source.img, 5, 14, 0.0f, 1.0f, 0, 1, nullptr);
    EXPECT_EQ(2u, RasterTriangleCallCount() - before);
}

// Points in Z order at the source's size draw it as the unscaled blit does.
TEST_F(RotatedGeometryTest, QuadrangleAtTheSourceSizeDrawsItUnscaled)
{
    SetDrawArea(0, 0, 24, 24);
    for (const Variant &v : VARIANTS) {
        SCOPED_TRACE(v.name);
        const BlitRefSource s = Numbered(v.kind, v.palette, 5, 3);
        MEMIMG t{}, src{};
        SetupBlitTarget(t, Plain(v.kind, 24, 24, BACKGROUND));
        SetupBlitSource(src, s, false);
        const int32_t corners[8] = {6, 7, 11, 7, 6, 10, 11, 10};
        RasterQuadAsTriangles(&t, &src, corners, 0, nullptr);
        const BlitRefTarget got = ReadBlitTarget(t);
        FreeMemImage(&t);
        FreeMemImage(&src);
        EXPECT_TRUE(Drawn(got, [&](int x, int y) -> int64_t {
            return x >= 6 && x < 11 && y >= 7 && y < 10 ? TexelColour(s, x - 6, y - 7) : -1;
        }));
    }
}

// ---- Limits --------------------------------------------------------------------

// The target is a region in the middle of a larger image, so a write
// outside it shows in the frame around it.
class FramedTarget {
public:
    FramedTarget(int kind, int w, int h) : outer_(w + 16, h + 16, kind)
    {
        FillImage(outer_.img, BACKGROUND);
        ShareMemImageRegion(&view, &outer_.img, 8, 8, w, h);
    }
    ~FramedTarget() { FreeMemImage(&view); }
    // Pixels outside the view, or outside box (view coordinates) when given.
    int ChangedOutside(int l = 0, int t = 0, int r = -1, int b = -1) const
    {
        if (r < 0)
            r = view.Width, b = view.Height;
        int n = 0;
        const uint32_t bg = outer_.img.Body->Kind == 0 ? BACKGROUND & 0xFFFF : BACKGROUND;
        for (int y = 0; y < outer_.img.Height; y++)
            for (int x = 0; x < outer_.img.Width; x++) {
                const bool inside = x - 8 >= l && x - 8 < r && y - 8 >= t && y - 8 < b;
                n += !inside && ReadPixel(outer_.img, x, y) != bg;
            }
        return n;
    }
    int ChangedAnywhere() const { return ChangedOutside(0, 0, 0, 0); }
    MEMIMG view{};

private:
    ScopedMemImage outer_;
};

TEST_F(RotatedGeometryTest, ImagesOutsideTheLimitsDrawNothing)
{
    SetDrawArea(0, 0, 32, 32);
    ScopedMemImage wide(8192, 1, MEMIMG_KIND_RGB565), high(1, 8192, MEMIMG_KIND_RGB565);
    ScopedMemImage source(10, 10, MEMIMG_KIND_RGB565), palette(10, 10, MEMIMG_KIND_RGB565, 1);
    ScopedMemImage narrow(9, 10, MEMIMG_KIND_ALPHA8), low(10, 9, MEMIMG_KIND_ALPHA8);
    FillImage(wide.img, 0x1234);
    FillImage(high.img, 0x1234);
    FillImage(source.img, 0x1234);
    FillImage(palette.img, 3);
    FramedTarget t(0, 32, 32);
    RasterBlitImageRotated(&t.view, &wide.img, 16, 16, 0.5f, 0.01f, 0, 0, nullptr);
    RasterBlitImageRotated(&t.view, &high.img, 16, 16, 0.5f, 0.01f, 0, 0, nullptr);
    RasterBlitImageRotated(&t.view, &source.img, 16, 16, 0.5f, 1.0f, 0, 0, &narrow.img);
    RasterBlitImageRotated(&t.view, &source.img, 16, 16, 0.5f, 1.0f, 0, 0, &low.img);
    palette.img.Body->PaletteCount = 257;
    RasterBlitImageRotated(&t.view, &palette.img, 16, 16, 0.5f, 1.0f, 0, 0, nullptr);
    palette.img.Body->PaletteCount = 256;
    const float nan = nanf(""), inf = HUGE_VALF;
    for (int mirror = 0; mirror < 2; mirror++) {
        RasterBlitImageRotated(&t.view, &source.img, 16, 16, 0.5f, 0.0f, 0, mirror, nullptr);
        RasterBlitImageRotated(&t.view, &source.img, 16, 16, nan, 1.0f, 0, mirror, nullptr);
        RasterBlitImageRotated(&t.view, &source.img, 16, 16, inf, 1.0f, 0, mirror, nullptr);
        RasterBlitImageRotated(&t.view, &source.img, 16, 16, 0.5f, nan, 0, mirror, nullptr);
        RasterBlitImageRotated(&t.view, &source.img, 16, 16, 0.5f, -inf, 0, mirror, nullptr);
    }
    // A source of no height at a half turn: all corners on one row.
    MEMIMG flat = source.img;
    flat.Height = 0;
    RasterBlitImageRotated(&t.view, &flat, 16, 16, 3.1415927f, 1.0f, 0, 0, nullptr);
    EXPECT_EQ(0, t.ChangedAnywhere());
    // The same images within the limits do draw.
    RasterBlitImageRotated(&t.view, &palette.img, 16, 16, 0.5f, 1.0f, 0, 0, nullptr);
    EXPECT_GT(t.ChangedAnywhere(), 0);
}

// An index at or past the entry count reads this body's palette block,
// not what an earlier draw of another palette left anywhere.
TEST_F(RotatedGeometryTest, PaletteIndexPastTheCountReadsThePaletteBlock)
{
    SetDrawArea(0, 0, 3, 3);
    for (int kind = 0; kind < 2; kind++) {
        const int entry = kind == 0 ? 2 : 4;
        ScopedMemImage target(3, 3, kind), earlier(1, 1, kind, 1), source(1, 1, kind, 1);
        const uint32_t earlierColour = kind == 0 ? 0x1111 : 0x00111111, colour = kind == 0 ? 0xBEEF : 0x00C0FFEE;
        FillImage(earlier.img, 10);
        FillImage(source.img, 10);
        memcpy(earlier.img.Body->PaletteBlock + 10 * entry, &earlierColour, entry);
        memcpy(source.img.Body->PaletteBlock + 10 * entry, &colour, entry);
        earlier.img.Body->PaletteCount = 256;
        source.img.Body->PaletteCount = 4;
        RasterBlitImageRotated(&target.img, &earlier.img, 1, 1, 0.0f, 1.0f, 0, 0, nullptr);
        EXPECT_EQ(earlierColour, ReadPixel(target.img, 1, 1));
        RasterBlitImageRotated(&target.img, &source.img, 1, 1, 0.0f, 1.0f, 0, 0, nullptr);
        EXPECT_EQ(colour, ReadPixel(target.img, 1, 1)) << "kind " << kind;
    }
}

TEST_F(RotatedGeometryTest, WritesStayInsideTheTargetAndTheBox)
{
    ScopedMemImage source(10, 10, MEMIMG_KIND_RGB32);
    FillImage(source.img, 0x00ABCDEF);
    FramedTarget t(1, 32, 32);
    // A draw area past the target's edges and a source far larger than it.
    SetDrawArea(-50, -50, 500, 500);
    RasterBlitImageRotated(&t.view, &source.img, 16, 16, 0.7f, 9.0f, 0, 0, nullptr);
    RasterBlitImageRotated(&t.view, &source.img, 30, 2, -2.0f, 5.0f, 0, 0, nullptr);
    EXPECT_EQ(0, t.ChangedOutside());
    EXPECT_EQ(0x00ABCDEFu, ReadPixel(t.view, 16, 16));
    // Tiny scales leave no pixel outside the box (centre - 2 .. centre + 4).
    FramedTarget tiny(1, 32, 32);
    SetDrawArea(0, 0, 32, 32);
    for (float scale : {1e-30f, -1e-30f, 1e-45f, 1e-7f, -3e-7f})
        for (float angle : {0.0f, 0.3f, -2.0f})
            RasterBlitImageRotated(&tiny.view, &source.img, 16, 16, angle, scale, 0, 0, nullptr);
    EXPECT_EQ(0, tiny.ChangedOutside(14, 14, 20, 20));
}

// Rows are found by multiplication, so a source taller than 4096 rows draws
// its lower rows too.
TEST_F(RotatedGeometryTest, SourceTallerThan4096RowsDraws)
{
    BlitRefSource s{0, false, false, 3, 5000, {}, {}, 0};
    for (int j = 0; j < 5000; j++)
        for (int i = 0; i < 3; i++)
            s.raw.push_back((uint32_t)(j * 3 + i) & 0xFFFF);
    SetDrawArea(0, 0, 8, 40);
    // Texel row j lands on y = centreY - 2500 + j: rows 4500 .. 4539 fill y 0 .. 39.
    const RotDraw d{4, -2000, 0.0f, 1.0f, 0, 0};
    const BlitRefTarget got = EngineRotated(Plain(0, 8, 40, BACKGROUND), s, d, nullptr);
    EXPECT_TRUE(Drawn(got, [&](int x, int y) -> int64_t {
        return x >= 3 && x <= 5 ? (int64_t)s.At(x - 3, 4500 + y) : -1;
    }));
    EXPECT_TRUE(RotatedMatchesModel(Plain(0, 8, 40, BACKGROUND), s, d, nullptr));
}

} // namespace
