// The pure parts of the Direct3D pipeline state: the batch's capacities and
// append rule, and the blend and stage tables (blocks worked out by hand).
#include "graphics/VnGraphicsInternal.h"

#include <gtest/gtest.h>

using namespace Vornel;

namespace {

// The integer division drops any remainder, so a capacity times its vertex size can fall short of
// the buffer: for example 2730 x 24 = 65520. The FVF columns are standard Direct3D flags whose
// sizes add up to the size column. For example, 0x144 is XYZRHW (16 bytes), DIFFUSE (4) and TEX1
// (8), which gives 28. Kind 0 rows carry pre-transformed XYZRHW positions and kind 1 rows carry
// plain XYZ.
TEST(D3DBatchRule, CapacityIsTheBufferBytesOverTheVertexSize)
{
    struct Case {
        int kind, format, capacity, size;
        uint32_t fvf;
    };
    const Case cases[] = {
        {0, 0, 3225, 20, 0x44}, {0, 1, 2340, 28, 0x144}, {0, 2, 1638, 40, 0x2C4},
        {1, 0, 4096, 16, 0x42}, {1, 1, 2730, 24, 0x142},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " format " << c.format);
        EXPECT_EQ(c.capacity, BATCH_CAPACITY[c.kind][c.format]);
        EXPECT_EQ(c.size, BATCH_VERTEX_SIZE[c.kind][c.format]);
        EXPECT_EQ(c.fvf, BATCH_FVF[c.kind][c.format]);
        // Only kind 0 format 0 is measured against its own buffer size; every other pair shares
        // VERTEX_BUFFER_BYTES.
        const int bytes = (c.kind == 0 && c.format == 0) ? SCREEN_COLOR_BUFFER_BYTES : VERTEX_BUFFER_BYTES;
        EXPECT_EQ(bytes / c.size, c.capacity);
    }
    // A kind and format pair with no vertex layout reads as capacity zero rather than being absent
    // from the table.
    EXPECT_EQ(0, BATCH_CAPACITY[1][2]); // no scene two-texture format
}

// The cases expect a flush once count plus n reaches the capacity, not only when it passes it. For
// example, 2334 + 6 = 2340 flushes, but 2333 + 6 = 2339 does not. The same holds for format 0
// (3219 + 6 = 3225) and for format 2 (1632 + 6 = 1638).
TEST(D3DBatchRule, FlushesOnKindTypeOrReachingTheCapacity)
{
    const int TL = D3DPT_TRIANGLELIST, PL = D3DPT_POINTLIST;
    struct Case {
        // The first four fields describe the batch already held; kind, type and n describe the
        // append being asked for.
        int batchKind, batchType, format, count, kind, type, n, flush;
    };
    const Case cases[] = {
        {0, TL, 1, 2328, 0, TL, 6, 0}, // 389 quads: 2334 < 2340
        {0, TL, 1, 2334, 0, TL, 6, 1}, // the 390th quad reaches the capacity
        {0, TL, 1, 2333, 0, TL, 6, 0}, // 2339: one below the capacity is still room
        {0, TL, 0, 3218, 0, TL, 6, 0},
        {0, TL, 0, 3219, 0, TL, 6, 1},
        {0, TL, 2, 1632, 0, TL, 6, 1},
        {1, TL, 1, 2700, 1, TL, 6, 0},
        {1, TL, 1, 2724, 1, TL, 6, 1},
        {0, TL, 1, 0, 1, TL, 3, 1},    // kind changes, even when empty
        {0, TL, 1, 3, 0, PL, 1, 1},    // primitive type changes
        {0, PL, 0, 10, 0, PL, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " format " << c.format << " kind " << c.kind);
        // The result is compared as 0 or 1, so the rule must return exactly one of those values,
        // not just any nonzero value.
        EXPECT_EQ(c.flush, BatchAppendNeedsFlush(c.batchKind, c.batchType, c.format, c.count, c.kind, c.type, c.n));
    }
}

TEST(D3DStageTables, BlendRowsGiveTheFactorsOfEachMode)
{
    const int X = -1;
    struct Row {
        int dest, src, variant, op;
    };
    // Rows are indexed by blend mode from 0 to 12. An X (-1) marks rows whose factors are not set.
    // Some rows repeat the same factors and differ only in Variant (rows 1 and 10, rows 4 and 11)
    // or in BlendOp (rows 2 and 12).
    const Row rows[13] = {
        {X, X, 0, D3DBLENDOP_ADD},
        {D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_ADD},
        {D3DBLEND_ONE, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_ADD},
        {D3DBLEND_ZERO, D3DBLEND_INVDESTCOLOR, 0, D3DBLENDOP_ADD},
        {D3DBLEND_SRCCOLOR, D3DBLEND_ZERO, 0, D3DBLENDOP_ADD},
        {D3DBLEND_ONE, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_ADD},
        {X, X, 0, D3DBLENDOP_ADD},
        {X, X, 0, D3DBLENDOP_ADD},
        {D3DBLEND_ONE, D3DBLEND_ZERO, 0, D3DBLENDOP_ADD},
        {D3DBLEND_ZERO, D3DBLEND_INVDESTCOLOR, 0, D3DBLENDOP_ADD},
        {D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, 2, D3DBLENDOP_ADD},
        {D3DBLEND_SRCCOLOR, D3DBLEND_ZERO, 1, D3DBLENDOP_ADD},
        {D3DBLEND_ONE, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_REVSUBTRACT},
    };
    for (int r = 0; r < 13; ++r) {
        SCOPED_TRACE(testing::Message() << "row " << r);
        const BlendTableRow *row = GetBlendTableRow(r);
        ASSERT_NE(nullptr, row);
        EXPECT_EQ(rows[r].dest, row->DestBlend);
        EXPECT_EQ(rows[r].src, row->SrcBlend);
        EXPECT_EQ(rows[r].variant, row->Variant);
        EXPECT_EQ(rows[r].op, row->BlendOp);
    }
    // Indices just past either end give null instead of reading outside the 13 rows.
    EXPECT_EQ(nullptr, GetBlendTableRow(13));
    EXPECT_EQ(nullptr, GetBlendTableRow(-1));
}

// One stage as the table should hold it.
struct Stage {
    int coords, colourOp, colour1, colour2, alphaOp, alpha1, alpha2;
};

// The first entry's Texture field holds the block's stage count, and later stages hold 0 there.
// After the listed stages comes one terminator entry, with -1 indices and arguments and both ops
// set to disable. A failed ASSERT here only returns from this helper, so the calling test goes on
// to its next block.
void ExpectBlock(const StageEntry *block, int count, std::initializer_list<Stage> stages)
{
    ASSERT_NE(nullptr, block);
    EXPECT_EQ((uintptr_t)count, block[0].Texture);
    int s = 0;
    for (const Stage &want : stages) {
        SCOPED_TRACE(testing::Message() << "stage " << s);
        const StageEntry &e = block[s];
        EXPECT_EQ(want.coords, e.TexCoordIndex);
        EXPECT_EQ(0, e.ResultArg);
        EXPECT_EQ(want.colourOp, e.ColorOp);
        EXPECT_EQ(want.colour1, e.ColorArg1);
        EXPECT_EQ(want.colour2, e.ColorArg2);
        EXPECT_EQ(want.alphaOp, e.AlphaOp);
        EXPECT_EQ(want.alpha1, e.AlphaArg1);
        EXPECT_EQ(want.alpha2, e.AlphaArg2);
        if (s > 0) {
            EXPECT_EQ(0u, e.Texture);
        }
        ++s;
    }
    // Then the terminator.
    ASSERT_LT(s, 8);
    const StageEntry &t = block[s];
    EXPECT_EQ(0u, t.Texture);
    EXPECT_EQ(-1, t.TexCoordIndex);
    EXPECT_EQ(-1, t.ResultArg);
    EXPECT_EQ(D3DTOP_DISABLE, t.ColorOp);
    EXPECT_EQ(D3DTOP_DISABLE, t.AlphaOp);
    EXPECT_EQ(-1, t.ColorArg1);
    EXPECT_EQ(-1, t.AlphaArg2);
}

// These short names let each expected stage fit on one line; L (-1) marks an argument that the
// stage leaves unused.
const int TEX = D3DTA_TEXTURE, DIF = D3DTA_DIFFUSE, CUR = D3DTA_CURRENT, TF = D3DTA_TFACTOR, SPE = D3DTA_SPECULAR;
const int S1 = D3DTOP_SELECTARG1, S2 = D3DTOP_SELECTARG2, MOD = D3DTOP_MODULATE, ADD = D3DTOP_ADD, L = -1;

TEST(D3DStageTables, BlocksWithoutBlendImage)
{
    // SCOPED_TRACE entries in the same scope accumulate, so a failure further down also prints
    // every earlier label in this test.
    SCOPED_TRACE("variant 0, colour 0, alpha use 0, alpha kind 0");
    // The five indices are variant, blend image, colour, alpha use and alpha kind, as the trace
    // labels name them.
    ExpectBlock(GetStageTableBlock(0, 0, 0, 0, 0), 1, {{0, S1, TEX, L, S2, L, DIF}});
    SCOPED_TRACE("variant 0, colour 1, alpha use 1, alpha kind 1");
    ExpectBlock(GetStageTableBlock(0, 0, 1, 1, 1), 1, {{0, MOD, TEX, DIF, MOD, TEX, DIF}});
    SCOPED_TRACE("variant 0, colour 0, alpha use 0, alpha kind 2");
    ExpectBlock(GetStageTableBlock(0, 0, 0, 0, 2), 1, {{0, S1, TEX, L, S1, TEX, L}});
    SCOPED_TRACE("variant 1 adds the factor stage");
    ExpectBlock(GetStageTableBlock(1, 0, 1, 0, 2), 2,
                {{0, MOD, TEX, DIF, S1, TEX, L}, {1, D3DTOP_BLENDCURRENTALPHA, CUR, TF, S1, CUR, L}});
    SCOPED_TRACE("variant 2 complements the colour texture only");
    const int INV = TEX | D3DTA_COMPLEMENT;
    ExpectBlock(GetStageTableBlock(2, 0, 0, 1, 1), 1, {{0, S1, INV, L, MOD, TEX, DIF}});
}

TEST(D3DStageTables, BlocksWithBlendImage)
{
    // Every block with a blend image opens with this same stage 0: colour comes from diffuse, and
    // alpha adds the texture to the factor. The stages after it vary with alpha kind.
    const Stage blend = {0, S2, L, DIF, ADD, TEX, TF};
    SCOPED_TRACE("alpha kind 0");
    ExpectBlock(GetStageTableBlock(0, 1, 0, 0, 0), 2, {blend, {1, S1, TEX, L, MOD, CUR, DIF}});
    ExpectBlock(GetStageTableBlock(0, 1, 1, 1, 0), 2, {blend, {1, MOD, TEX, DIF, MOD, DIF, CUR}});
    SCOPED_TRACE("alpha kind 1");
    ExpectBlock(GetStageTableBlock(0, 1, 0, 0, 1), 3,
                {blend, {1, S1, CUR, L, MOD, SPE, CUR}, {1, S1, TEX, L, MOD, TEX, CUR}});
    ExpectBlock(GetStageTableBlock(0, 1, 1, 1, 1), 4,
                {blend, {1, S1, CUR, L, MOD, SPE, CUR}, {1, MOD, TEX, DIF, MOD, TEX, CUR}, {0, S1, CUR, L, MOD, DIF, CUR}});
    SCOPED_TRACE("alpha kind 2");
    ExpectBlock(GetStageTableBlock(0, 1, 0, 0, 2), 2, {blend, {1, S1, TEX, L, MOD, TEX, CUR}});
    ExpectBlock(GetStageTableBlock(0, 1, 0, 1, 2), 3, {blend, {1, S1, TEX, L, MOD, TEX, CUR}, {1, S1, CUR, L, MOD, DIF, CUR}});
}

TEST(D3DStageTables, OutOfRangeIndicesHaveNoBlock)
{
    // Each call puts exactly one index out of range (variant 3, blend image 2, alpha kind 3,
    // colour -1), so each bound is checked on its own.
    EXPECT_EQ(nullptr, GetStageTableBlock(3, 0, 0, 0, 0));
    EXPECT_EQ(nullptr, GetStageTableBlock(0, 2, 0, 0, 0));
    EXPECT_EQ(nullptr, GetStageTableBlock(0, 0, 0, 0, 3));
    EXPECT_EQ(nullptr, GetStageTableBlock(0, 0, -1, 0, 0));
}

// Camera angles read back from a view built by the core helpers.
TEST(D3DCameraAngles, DerivedFromTheViewMatrix)
{
    struct Case {
        float yaw, pitch;
    };
    const Case cases[] = {{0.0f, 0.0f}, {0.7f, 0.0f}, {-2.0f, 0.0f}, {0.0f, 0.4f}, {1.2f, -0.6f}};
    const Vector3 eye = {1.0f, 2.0f, 3.0f};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << " pitch " << c.pitch);
        float sy, cy, sp, cp;
        SinCosFloat(c.yaw, &sy, &cy);
        SinCosFloat(c.pitch, &sp, &cp);
        // The forward direction is (sin yaw cos pitch, -sin pitch, cos yaw cos pitch), so a
        // positive pitch looks downward. The target is one unit from the eye along that direction.
        const Vector3 at = {eye.x + sy * cp, eye.y - sp, eye.z + cy * cp};
        const Vector3 up = {0.0f, 1.0f, 0.0f};
        Mat4LookAt(&g_DrawSettings.Transforms.View, &eye, &at, &up);
        DeriveCameraAngles();
        EXPECT_NEAR(c.yaw, g_CameraAngles.Horizontal, 1e-5f);
        EXPECT_NEAR(c.pitch, g_CameraAngles.Vertical, 1e-5f);
        EXPECT_NEAR(0.0f, g_CameraAngles.Twist, 1e-5f);
    }
    // Straight down: no horizontal angle, a quarter turn down.
    const Vector3 below = {eye.x, eye.y - 5.0f, eye.z}, north = {0.0f, 0.0f, 1.0f};
    Mat4LookAt(&g_DrawSettings.Transforms.View, &eye, &below, &north);
    DeriveCameraAngles();
    EXPECT_EQ(0.0f, g_CameraAngles.Horizontal);
    // 1.5707964 is pi / 2 rounded to float.
    EXPECT_NEAR(1.5707964f, g_CameraAngles.Vertical, 1e-6f);
    // The view matrix was written into the shared draw settings, so they are reset here to keep
    // later tests from seeing it.
    g_DrawSettings = DRAW_SETTINGS_DEFAULTS;
}

} // namespace
