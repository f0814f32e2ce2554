// Triangle coverage: which pixels a triangle covers, row by row, against
// hand-worked spans and against the walk model; the clip; the texture's
// position under the clip.
#include <vector>

#include "VnSoftRenderTestUtil.h"
#include "VnTestTriangleReference.h"

using namespace Vornel;
using namespace VornelTest;

namespace {

class TriangleWalkTest : public BlitStateTest {};

const uint32_t BACKGROUND = 0x11223344, INK = 0x00ABCDEF;

BlitRefTarget Plain(int kind, int w, int h, uint32_t v)
{
    return BlitRefTarget{kind, w, h, std::vector<uint32_t>((size_t)w * h, kind == 0 ? v & 0xFFFF : v)};
}

struct SpanCase {
    const char *name;
    TriVertex v[3];
    int rows; // rows 0 .. rows-1 are checked against `spans`
    int spans[8][2];
};

// Spans from the worked examples, drawn on a large area starting at (0, 0).
const SpanCase SPAN_CASES[] = {
    {"flat top", {{0, 0, 0, 0}, {4, 0, 0, 0}, {0, 4, 0, 0}}, 5, {{0, 4}, {0, 3}, {0, 2}, {0, 1}, {1, 0}}},
    {"flat bottom", {{0, 0, 0, 0}, {4, 4, 0, 0}, {0, 4, 0, 0}}, 5, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}}},
    {"middle vertex left",
     {{2, 0, 0, 0}, {0, 4, 0, 0}, {5, 6, 0, 0}},
     7,
     {{2, 2}, {2, 3}, {1, 3}, {1, 4}, {0, 4}, {3, 5}, {1, 0}}},
    {"middle vertex right",
     {{2, 0, 0, 0}, {4, 2, 0, 0}, {6, 6, 0, 0}},
     7,
     {{2, 2}, {3, 3}, {3, 4}, {4, 5}, {5, 5}, {5, 5}, {1, 0}}},
    {"one row", {{0, 0, 0, 0}, {5, 0, 0, 0}, {0, 1, 0, 0}}, 2, {{0, 5}, {1, 0}}},
    // Rows -1 .. 3 are walked; the clipped flat top draws rows 0 .. 3,
    // the bottom vertex's row included.
    {"flat top above row 0", {{0, -2, 0, 0}, {4, -2, 0, 0}, {0, 3, 0, 0}}, 5, {{0, 3}, {0, 2}, {0, 2}, {0, 1}, {1, 0}}},
    // Entirely left of column 0, yet column 0 is drawn.
    {"left of column 0", {{-1, 0, 0, 0}, {-1, 4, 0, 0}, {-5, 2, 0, 0}}, 5, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0}}},
};

TEST_F(TriangleWalkTest, SpansOfTheWorkedExamples)
{
    for (const SpanCase &c : SPAN_CASES) {
        SCOPED_TRACE(c.name);
        for (int kind = 0; kind < 2; kind++) {
            SetDrawArea(0, 0, 16, 16);
            const BlitRefTarget start = Plain(kind, 16, 16, BACKGROUND);
            const BlitRefTarget got = EngineTriangle(start, nullptr, c.v, 0, nullptr, kind == 0 ? 0xABCD : INK);
            const uint32_t ink = kind == 0 ? 0xABCD : INK;
            for (int row = 0; row < 16; row++) {
                const int first = row < c.rows ? c.spans[row][0] : 1, last = row < c.rows ? c.spans[row][1] : 0;
                for (int x = 0; x < 16; x++)
                    EXPECT_EQ(x >= first && x <= last ? ink : start.px[0], got.px[(size_t)row * 16 + x])
                        << "kind " << kind << " row " << row << " x " << x;
            }
            EXPECT_TRUE(TriangleMatchesModel(start, nullptr, c.v, 0, nullptr, ink));
        }
    }
}

// Random triangles of every shape against the walk model, with the draw
// area at the image's edge and inside it.
TEST_F(TriangleWalkTest, RandomTrianglesCoverWhatTheModelCovers)
{
    TestRng rng{1234};
    for (int i = 0; i < 600; i++) {
        TriVertex v[3];
        for (TriVertex &p : v)
            p = TriVertex{rng.In(-12, 40), rng.In(-12, 40), 0, 0};
        switch (i % 5) {
        case 1: // flat top or bottom
            v[1].y = v[rng.In(0, 1) * 2].y;
            break;
        case 2: // a sliver along the edge v0 -> v1
            v[2] = TriVertex{(v[0].x + v[1].x) / 2 + rng.In(-1, 1), (v[0].y + v[1].y) / 2 + rng.In(-1, 1), 0, 0};
            break;
        case 3: // small, near the edges of the image
            for (TriVertex &p : v)
                p = TriVertex{rng.In(-3, 3) + (i & 8 ? 28 : 0), rng.In(-3, 3) + (i & 16 ? 28 : 0), 0, 0};
            break;
        default:
            break;
        }
        const int kind = i & 1;
        if (i % 3 == 0)
            SetDrawArea(rng.In(0, 10), rng.In(0, 10), rng.In(20, 32), rng.In(20, 32));
        else
            SetDrawArea(0, 0, 32, 32);
        ASSERT_TRUE(TriangleMatchesModel(Plain(kind, 32, 32, BACKGROUND), nullptr, v, 0, nullptr, INK))
            << "case " << i;
    }
}

TEST_F(TriangleWalkTest, CollinearAndCoincidentVerticesDrawNothing)
{
    const TriVertex cases[][3] = {
        {{0, 0, 0, 0}, {2, 2, 4, 0}, {4, 4, 0, 4}},
        {{3, 1, 0, 0}, {3, 5, 4, 0}, {3, 9, 0, 4}},
        {{1, 1, 0, 0}, {1, 1, 4, 0}, {5, 3, 0, 4}},
        {{6, 6, 0, 0}, {6, 6, 4, 0}, {6, 6, 0, 4}},
    };
    const BlitRefSource source = MakeRandomBlitSource(1, false, false, 5, 8, 8);
    SetDrawArea(0, 0, 16, 16);
    for (const auto &v : cases) {
        const BlitRefTarget start = Plain(1, 16, 16, BACKGROUND);
        EXPECT_EQ(start.px, EngineTriangle(start, nullptr, v, 0, nullptr, INK).px);
        EXPECT_EQ(start.px, EngineTriangle(start, &source, v, 0, nullptr, 0).px);
    }
}

// When the top lies above row 0 and the left side bends at or below it,
// the bend's row is walked twice; adding shows it.
TEST_F(TriangleWalkTest, BendRowWalkedTwiceAddsTwice)
{
    const TriVertex v[3] = {{3, -3, 0, 0}, {0, 2, 0, 0}, {6, 6, 0, 0}};
    SetDrawArea(0, 0, 16, 16);
    SetBlend(BLENDMODE_ADD, 255);
    const BlitRefTarget start = Plain(1, 16, 16, 0);
    const BlitRefTarget got = EngineTriangle(start, nullptr, v, 0, nullptr, 0x0A0A0A);
    EXPECT_TRUE(TriangleMatchesModel(start, nullptr, v, 0, nullptr, 0x0A0A0A));
    int twice = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            const uint32_t p = got.px[(size_t)y * 16 + x];
            if (p == 0x141414)
                twice++;
            EXPECT_TRUE(p == 0 || p == 0x0A0A0A || (p == 0x141414 && y == 2)) << x << ", " << y;
        }
    EXPECT_GT(twice, 0);
}

// A source whose every texel differs, so any shift of the texture shows.
BlitRefSource Gradient32(int w, int h)
{
    BlitRefSource s{1, false, false, w, h, {}, {}, 0xFFFFFFFF};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            s.raw.push_back(0xFF000000u | (uint32_t)(x * 8) << 16 | (uint32_t)(y * 8) << 8 | (uint32_t)(x + y));
    return s;
}

// Inside any draw area the pixels are those of a draw on the whole image:
// u and v at the first visible pixel are those of the unclipped span.
TEST_F(TriangleWalkTest, ClipKeepsTheTextureInPlace)
{
    const BlitRefSource source = Gradient32(24, 24);
    TestRng rng{99};
    for (int i = 0; i < 200; i++) {
        TriVertex v[3];
        for (TriVertex &p : v)
            p = TriVertex{rng.In(-10, 34), rng.In(-10, 34), rng.In(-2, 25), rng.In(-2, 25)};
        const BlitRefTarget start = Plain(1, 32, 32, BACKGROUND);
        SetDrawArea(0, 0, 32, 32);
        const BlitRefTarget whole = EngineTriangle(start, &source, v, 0, nullptr, 0);
        const int l = rng.In(0, 15), t = rng.In(0, 15), r = rng.In(16, 32), b = rng.In(16, 32);
        SetDrawArea(l, t, r, b);
        const BlitRefTarget clipped = EngineTriangle(start, &source, v, 0, nullptr, 0);
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++) {
                const bool inside = x >= l && x < r && y >= t && y < b;
                ASSERT_EQ(inside ? whole.px[(size_t)y * 32 + x] : BACKGROUND, clipped.px[(size_t)y * 32 + x])
                    << "case " << i << " at " << x << ", " << y;
            }
        ASSERT_TRUE(TriangleMatchesModel(start, &source, v, 0, nullptr, 0)) << "case " << i;
    }
}

// Left of column 0 the anchor truncates toward zero, so the texture shows
// one pixel further right than the same triangle drawn at x >= 0.
TEST_F(TriangleWalkTest, AnchorLeftOfColumnZeroShiftsTheTexture)
{
    const BlitRefSource source = Gradient32(24, 24);
    SetDrawArea(0, 0, 32, 32);
    const TriVertex atZero[3] = {{0, 0, 0, 0}, {20, 0, 20, 0}, {0, 20, 0, 20}};
    const TriVertex shifted[3] = {{-4, 0, 0, 0}, {16, 0, 20, 0}, {-4, 20, 0, 20}};
    const BlitRefTarget start = Plain(1, 32, 32, BACKGROUND);
    const BlitRefTarget a = EngineTriangle(start, &source, atZero, 0, nullptr, 0);
    const BlitRefTarget b = EngineTriangle(start, &source, shifted, 0, nullptr, 0);
    // Pixel x of the shifted draw shows the texel of pixel x + 4 - 1 of the other.
    for (int y = 0; y < 10; y++)
        for (int x = 1; x < 6; x++)
            EXPECT_EQ(a.px[(size_t)y * 32 + x + 3], b.px[(size_t)y * 32 + x]) << x << ", " << y;
    EXPECT_TRUE(TriangleMatchesModel(start, &source, shifted, 0, nullptr, 0));
}

// Texture coordinates past the source skip those pixels only; a gradient
// beyond the 32-bit range becomes -2^31 and the draw stays inside.
TEST_F(TriangleWalkTest, TexelsOutsideTheSourceAreSkipped)
{
    const BlitRefSource source = Gradient32(8, 8);
    SetDrawArea(0, 0, 32, 32);
    const TriVertex v[3] = {{0, 0, -1, 0}, {16, 0, 8, 0}, {0, 16, -1, 8}};
    const BlitRefTarget start = Plain(1, 32, 32, BACKGROUND);
    const BlitRefTarget got = EngineTriangle(start, &source, v, 0, nullptr, 0);
    EXPECT_EQ(BACKGROUND, got.px[0]);   // u < 0
    EXPECT_NE(BACKGROUND, got.px[8]);   // inside
    EXPECT_TRUE(TriangleMatchesModel(start, &source, v, 0, nullptr, 0));
    const TriVertex thin[3] = {{0, 0, 0, 0}, {8000, 1, 8191, 0}, {8000, 2, -8192, 8191}};
    EXPECT_TRUE(TriangleMatchesModel(start, &source, thin, 0, nullptr, 0));
}

} // namespace
