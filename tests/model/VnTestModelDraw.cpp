// Draw preparation without a device: the box test against the view volume,
// the per-list attribute blocks and offset positions, and the float
// truncation.
#include "VnModelBuilder.h"
#include "graphics/VnGraphics.h"
#include "model/VnModelInternal.h"

#include <gtest/gtest.h>

#include <string.h>

using namespace Vornel;
using namespace VnModelTest;

namespace {


// ---- Box test ----

// The world maps to pixels by x' = x / w, y' = y / w, z' = z / w with w the
// given value for every corner: a diagonal matrix with w in element 15.
class ModelBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = g_DrawSettings;
        Matrix4 &m = g_DrawSettings.Transforms.ViewProjScreen;
        memset(&m, 0, sizeof m);
        m.m[0] = m.m[5] = m.m[10] = 1.0f;
        m.m[11] = 1.0f; // w = z + m15
        const float area[4] = {0.0f, 0.0f, 100.0f, 50.0f};
        memcpy(g_DrawSettings.DrawAreaF, area, sizeof area);
    }
    void TearDown() override { g_DrawSettings = saved_; }
    // w = z + wOffset: with z = 0 the corner divides by wOffset.
    void SetWOffset(float w) { g_DrawSettings.Transforms.ViewProjScreen.m[15] = w; }
    DrawSettings saved_;
};

struct BoxCase {
    const char *name;
    float w;            // w of every corner (z is 0)
    float xs[8], ys[8]; // before the division by w
    int outside;
};

TEST_F(ModelBoxTest, CornersAgainstTheArea)
{
    const BoxCase cases[] = {
        {"inside", 1.0f, {10, 20, 30, 40, 10, 20, 30, 40}, {10, 10, 10, 10, 20, 20, 20, 20}, 0},
        {"all right", 1.0f, {101, 120, 130, 140, 101, 120, 130, 140}, {10, 10, 10, 10, 20, 20, 20, 20}, 1},
        {"all above", 1.0f, {10, 20, 30, 40, 10, 20, 30, 40}, {-1, -2, -3, -4, -1, -2, -3, -4}, 1},
        {"below, straddling the left edge", 1.0f, {-10, -20, 5, 5, -10, -20, -30, -40}, {60, 60, 60, 60, 60, 60, 60, 60}, 1},
        {"left and right, no common bit", 1.0f, {-1, -2, -3, -4, 101, 102, 103, 104}, {10, 10, 10, 10, 10, 10, 10, 10}, 0},
        {"straddles left edge inside rows", 1.0f, {-10, -20, 5, 5, -10, -20, -30, -40}, {10, 10, 10, 10, 10, 10, 10, 10}, 0},
        {"on the right edge", 1.0f, {100, 100, 100, 100, 100, 100, 100, 100}, {50, 50, 50, 50, 50, 50, 50, 50}, 0},
        // Behind the eye x and y flip sign after the division: 150 / -1
        // flips back to 150, right of the area; y: 10 / -1 flips to 10, inside.
        {"behind, right after the flip", -1.0f, {150, 150, 160, 160, 170, 170, 180, 180}, {10, 10, 10, 10, 10, 10, 10, 10}, 1},
        // Without the flip these would be inside: x/w = 10 flips to -10, left.
        {"behind, left after the flip", -1.0f, {-10, -10, -10, -10, -10, -10, -10, -10}, {-10, -10, -10, -10, -10, -10, -10, -10}, 1},
    };
    for (const BoxCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetWOffset(c.w);
        Vector3 corners[8];
        for (int i = 0; i < 8; ++i)
            corners[i] = Vector3{c.xs[i], c.ys[i], 0.0f};
        EXPECT_EQ(c.outside, BoxOutsideFrustum(corners));
    }
}

TEST_F(ModelBoxTest, DepthBoundsAndFirstInsideCorner)
{
    // z' = z / (z + 1): z = 0 gives depth 0, no bit; depth 1 needs the
    // division to give exactly 1, so use w = 1 through a zero z column.
    Matrix4 &m = g_DrawSettings.Transforms.ViewProjScreen;
    m.m[11] = 0.0f;
    m.m[15] = 1.0f;
    Vector3 atOne[8], beyond[8], nearSide[8];
    for (int i = 0; i < 8; ++i) {
        atOne[i] = Vector3{10.0f, 10.0f, 1.0f};
        beyond[i] = Vector3{10.0f, 10.0f, 1.5f};
        nearSide[i] = Vector3{10.0f, 10.0f, -0.5f};
    }
    EXPECT_EQ(0, BoxOutsideFrustum(atOne));
    EXPECT_EQ(1, BoxOutsideFrustum(beyond));
    EXPECT_EQ(1, BoxOutsideFrustum(nearSide));
    // One inside corner among corners all right of the area: not outside.
    Vector3 mixed[8];
    for (int i = 0; i < 8; ++i)
        mixed[i] = Vector3{500.0f, 10.0f, 0.0f};
    mixed[3] = Vector3{10.0f, 10.0f, 0.5f};
    EXPECT_EQ(0, BoxOutsideFrustum(mixed));
}

// ---- Arrays ----

class ModelDrawArrays : public ModelsReleasedTest {
protected:
    ModelTriangleList *BuildList(int uvSets, int kind = MODEL_VERTEX_RIGID, int vertices = 4)
    {
        ModelSpec spec;
        spec.meshes[0].uvSetCount = uvSets;
        spec.meshes[0].vertexCount = 3;
        spec.meshes[0].lists[0].vertexKind = kind;
        spec.meshes[0].lists[0].vertexCount = vertices;
        spec.meshes[0].lists[0].indices = {0, 1, 2};
        spec.meshes[0].lists[0].bones = {0};
        base_ = Base(BuildModelBase(spec));
        return &base_->triangleLists[0];
    }
    ModelBaseData *base_ = nullptr;
};

TEST_F(ModelDrawArrays, AttributeBlocksForEachUvSetCount)
{
    for (int uvSets : {0, 1, 2}) {
        SCOPED_TRACE(uvSets);
        ModelTriangleList *list = BuildList(uvSets);
        list->vertexRefs[3] = 1; // list vertex 3 shares mesh vertex 1
        ASSERT_EQ(1, BuildTriangleListAttributeArray(list));
        // No uv set still leaves room for a second coordinate pair.
        const int blockSize = uvSets == 0 ? 80 : 64 + 16 * uvSets;
        EXPECT_EQ(blockSize, list->attributeBlockSize);
        const ModelMesh *mesh = list->mesh;
        const ModelSourceVertexRigid *source = (const ModelSourceVertexRigid *)AlignedSourceVertices(list);
        for (int i = 0; i < list->vertexCount; ++i) {
            const uint8_t *block = (const uint8_t *)list->attributeArray + blockSize * i;
            const uint8_t *vertex = mesh->vertices + mesh->vertexStride * list->vertexRefs[i];
            EXPECT_EQ(0, memcmp(block, source[i].position, 12));
            EXPECT_EQ(0, memcmp(block + 12, source[i].normal, 12));
            EXPECT_EQ(WordAt(vertex, 8), WordAt(block, 24));
            EXPECT_EQ(WordAt(vertex, 12), WordAt(block, 28));
            for (int k = 0; k < uvSets; ++k) {
                EXPECT_EQ(FloatAt(vertex, 20 + 8 * k), FloatAt(block, 32 + 16 * k));
                EXPECT_EQ(FloatAt(vertex, 24 + 8 * k), FloatAt(block, 36 + 16 * k));
                EXPECT_EQ(1.0f, FloatAt(block, 40 + 16 * k));
                EXPECT_EQ(1.0f, FloatAt(block, 44 + 16 * k));
            }
        }
        ReleaseAllModels();
    }
}

TEST_F(ModelDrawArrays, SkinnedListsLeavePositionsAndNormals)
{
    for (int kind : {MODEL_VERTEX_WEIGHTS4, MODEL_VERTEX_WEIGHTS8, MODEL_VERTEX_FREE}) {
        SCOPED_TRACE(kind);
        ModelTriangleList *list = BuildList(1, kind);
        ASSERT_EQ(1, BuildTriangleListAttributeArray(list));
        const uint8_t *block = (const uint8_t *)list->attributeArray;
        const uint32_t diffuse = WordAt(list->mesh->vertices, 8);
        EXPECT_EQ(diffuse, WordAt(block, 24));
        // Read as rigid, the source's weights would land here.
        EXPECT_NE(0, memcmp(block, AlignedSourceVertices(list), 24));
        ReleaseAllModels();
    }
}

TEST_F(ModelDrawArrays, SecondCallKeepsTheArrays)
{
    ModelTriangleList *list = BuildList(1);
    ASSERT_EQ(1, BuildTriangleListAttributeArray(list));
    ASSERT_EQ(1, BuildTriangleListOffsetPositions(list));
    void *attributes = list->attributeArray, *offsets = list->offsetPositions;
    memset(attributes, 0x5A, 8);
    const int32_t blocks = GetTrackedBlockCount();
    EXPECT_EQ(1, BuildTriangleListAttributeArray(list));
    EXPECT_EQ(1, BuildTriangleListOffsetPositions(list));
    EXPECT_EQ(attributes, list->attributeArray);
    EXPECT_EQ(offsets, list->offsetPositions);
    EXPECT_EQ(0x5A5A5A5Au, WordAt(attributes, 0));
    EXPECT_EQ(blocks, GetTrackedBlockCount());
}

TEST_F(ModelDrawArrays, FailedAllocationsLeaveNullForARetry)
{
    ModelTriangleList *list = BuildList(1);
    SetAllocFailCountdown(1);
    EXPECT_EQ(0, BuildTriangleListAttributeArray(list));
    EXPECT_EQ(nullptr, list->attributeArray);
    SetAllocFailCountdown(1);
    EXPECT_EQ(0, BuildTriangleListOffsetPositions(list));
    EXPECT_EQ(nullptr, list->offsetPositions);
    SetAllocFailCountdown(0);
    EXPECT_EQ(1, BuildTriangleListAttributeArray(list));
    EXPECT_EQ(1, BuildTriangleListOffsetPositions(list));
    EXPECT_NE(nullptr, list->attributeArray);
    EXPECT_NE(nullptr, list->offsetPositions);
}

TEST_F(ModelDrawArrays, VertexReferenceOutsideTheMeshBuildsNothing)
{
    for (int32_t bad : {3, -1}) {
        ModelTriangleList *list = BuildList(1);
        list->vertexRefs[2] = bad;
        const int32_t blocks = GetTrackedBlockCount();
        EXPECT_EQ(0, BuildTriangleListAttributeArray(list));
        EXPECT_EQ(0, BuildTriangleListOffsetPositions(list));
        EXPECT_EQ(nullptr, list->attributeArray);
        EXPECT_EQ(nullptr, list->offsetPositions);
        EXPECT_EQ(blocks, GetTrackedBlockCount());
        ReleaseAllModels();
    }
}

TEST_F(ModelDrawArrays, OffsetPositionsPushedOutByTheEdgeSize)
{
    ModelTriangleList *list = BuildList(1);
    list->mesh->material->edgeSize = 0.25f;
    ModelSourceVertexRigid *source = (ModelSourceVertexRigid *)AlignedSourceVertices(list);
    const float p[3] = {1.0f, -2.0f, 3.0f}, n[3] = {0.0f, 4.0f, -1.0f};
    memcpy(source[1].position, p, 12);
    memcpy(source[1].normal, n, 12);
    ASSERT_EQ(1, BuildTriangleListOffsetPositions(list));
    const float *out = (const float *)(((uintptr_t)list->offsetPositions + 15) & ~(uintptr_t)15);
    EXPECT_EQ(1.0f, out[4]);
    EXPECT_EQ(-1.0f, out[5]);
    EXPECT_EQ(2.75f, out[6]);
    for (int i = 0; i < list->vertexCount; ++i)
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(source[i].position[a] + source[i].normal[a] * 0.25f, out[4 * i + a]);
}

TEST(ModelDrawValues, FloatToIntTruncatesTowardZero)
{
    const struct {
        float v;
        int32_t expected;
    } cases[] = {{-2.7f, -2}, {2.7f, 2}, {-0.5f, 0}, {0.0f, 0}, {255.99f, 255}, {-1.0f, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, ModelFloatToInt(c.v)) << c.v;
    EXPECT_EQ(0, ModelDrawNoOp());
}

} // namespace
