// Reference polygons of a model built in memory: triangles with offset
// vertex indices, vertices copied by kind in the model's own pose, posed
// from the world and skin matrices, the boxes, and the capacity refusals.
#include "VnModelBuilder.h"
#include "VnModelPassFixture.h"
#include "model/VnModelInternal.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

using namespace Vornel;
using namespace VnModelTest;

namespace {

// The log is read by the refusals of indices past their arrays.
class ModelRefPolygons : public ModelPassTest {
protected:
    // One frame, one mesh of four lists (kinds 0 to 3); the rigid list has
    // 6 vertices and 12 indices.
    void Build(int uvSets = 1)
    {
        ModelSpec spec;
        spec.frames[0].positionCount = 6;
        spec.meshes[0].uvSetCount = uvSets;
        spec.meshes[0].vertexCount = 6;
        spec.meshes[0].lists.assign(4, TriangleListSpec());
        for (int k = 0; k < 4; ++k) {
            spec.meshes[0].lists[k].vertexKind = k;
            spec.meshes[0].lists[k].bones = {0, 1};
        }
        spec.meshes[0].lists[0].vertexCount = 6;
        spec.meshes[0].lists[0].indices = {0, 1, 2, 2, 3, 4, 4, 5, 0, 1, 3, 5};
        spec.meshes[0].lists[3].freeWeightCount = 3;
        const ModelBaseHandle handle = BuildModelBase(spec);
        base_ = Base(handle);
        frame_ = &Instance(BuildModelInstance(handle))->frameStates[0];
        polygons_.assign(16, RefPolygon());
        vertices_.assign(32, RefVertex());
        const float mark = -7.0f;
        for (RefVertex &v : vertices_)
            for (float *f : {&v.uv[1][0], &v.uv[1][1], &v.position[0]})
                *f = mark;
        list_ = RefPolygonList();
        list_.polygons = polygons_.data();
        list_.vertices = vertices_.data();
        list_.polygonCapacity = (int32_t)polygons_.size();
        list_.vertexCapacity = (int32_t)vertices_.size();
    }
    ModelTriangleList *List(int k) { return &base_->triangleLists[k]; }
    ModelBaseData *base_ = nullptr;
    InstanceFrameState *frame_ = nullptr;
    std::vector<RefPolygon> polygons_;
    std::vector<RefVertex> vertices_;
    RefPolygonList list_;
};

TEST_F(ModelRefPolygons, TrianglesAndVerticesInTheModelsPose)
{
    Build();
    ASSERT_EQ(0, BuildRefPolygons(nullptr, base_, frame_, &list_, 77, 0));
    EXPECT_EQ(4 + 1 + 1 + 1, list_.polygonCount);
    EXPECT_EQ(6 + 3 + 3 + 3, list_.vertexCount);
    EXPECT_EQ(1, polygons_[3].vertexIndex[0]);
    EXPECT_EQ(5, polygons_[3].vertexIndex[2]);
    // The second list's triangle is offset by the first list's six vertices.
    EXPECT_EQ(6, polygons_[4].vertexIndex[0]);
    EXPECT_EQ(8, polygons_[4].vertexIndex[2]);
    EXPECT_EQ(12, polygons_[6].vertexIndex[0]);
    EXPECT_EQ(77, polygons_[6].tag);
    EXPECT_EQ(0, polygons_[6].materialIndex);
    EXPECT_EQ(frame_->frame->index, polygons_[6].frameIndex);
    int first = 0;
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const ModelTriangleList *l = List(k);
        const uint8_t *s = AlignedSourceVertices(l);
        const float *p, *n;
        switch (k) {
        case 1:
            p = ((const ModelSourceVertex4 *)s)->position, n = ((const ModelSourceVertex4 *)s)->normal;
            break;
        case 2:
            p = ((const ModelSourceVertex8 *)s)->position, n = ((const ModelSourceVertex8 *)s)->normal;
            break;
        default:
            p = ((const ModelSourceVertexRigid *)s)->position, n = ((const ModelSourceVertexRigid *)s)->normal;
        }
        EXPECT_EQ(0, memcmp(p, vertices_[first].position, 12));
        EXPECT_EQ(0, memcmp(n, vertices_[first].normal, 12));
        const uint8_t *mv = l->mesh->vertices + l->mesh->vertexStride * l->vertexRefs[0];
        EXPECT_EQ(0, memcmp(mv + 8, &vertices_[first].diffuse, 4));
        EXPECT_EQ(0, memcmp(mv + 12, &vertices_[first].specular, 4));
        EXPECT_EQ(0, memcmp(mv + 20, vertices_[first].uv[0], 8));
        EXPECT_EQ(-7.0f, vertices_[first].uv[1][0]) << "one uv set: the second pair stays";
        first += l->vertexCount;
    }
    // A posed build leaves positions for the update.
    list_.polygonCount = list_.vertexCount = 0;
    vertices_[0].position[0] = -7.0f;
    ASSERT_EQ(0, BuildRefPolygons(nullptr, base_, frame_, &list_, 0, 1));
    EXPECT_EQ(-7.0f, vertices_[0].position[0]);
}

TEST_F(ModelRefPolygons, PosedUpdateByVertexKind)
{
    Build();
    // World: scale 2 plus a translation; bones: translations by 10 and 20.
    Matrix3x4 world = {}, a = {}, b = {};
    for (int r = 0; r < 3; ++r)
        world.m[r][r] = 2.0f, a.m[r][r] = 1.0f, b.m[r][r] = 1.0f;
    world.m[0][3] = 1.0f;
    a.m[0][3] = 10.0f;
    b.m[0][3] = 20.0f;
    frame_->worldMatrix = world;
    Matrix3x4 *table[3] = {&a, &b, nullptr};
    frame_->boneMatrices = table;
    frame_->boneMatrixCount = 3;
    const float p[3] = {1, 2, 3}, n[3] = {0, 0, 1};
    auto place = [&](int kind, int i, const float *weights, const uint8_t *bones) {
        uint8_t *s = AlignedSourceVertices(List(kind));
        if (kind == 1) {
            ModelSourceVertex4 *v = (ModelSourceVertex4 *)s + i;
            memcpy(v->position, p, 12), memcpy(v->normal, n, 12), memcpy(v->weights, weights, 16), memcpy(v->bones, bones, 4);
        } else if (kind == 2) {
            ModelSourceVertex8 *v = (ModelSourceVertex8 *)s + i;
            memcpy(v->position, p, 12), memcpy(v->normal, n, 12), memcpy(v->weights, weights, 32);
            memcpy(v->bones0, bones, 4), memcpy(v->bones4, bones + 4, 4);
        }
    };
    const float one[8] = {1, 0, 0, 0, 0, 0, 0, 0}, halves[8] = {0.5f, 0.5f, 0, 0, 0, 0, 0, 0};
    const uint8_t bonesAB[8] = {0, 1, 0, 0, 0, 0, 0, 0}, bonesBA[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t missing[8] = {0, 53, 0, 0, 0, 0, 0, 0}; // 53: beyond the list's two bones
    place(1, 0, one, bonesBA);
    place(1, 1, halves, bonesAB);
    place(1, 2, halves, missing);
    place(2, 0, halves, bonesAB);
    // Kind 3: (0, 0.5), (1, 0.5), then (-1) ends; vertex 1 names table entry 2 (null) and 9 (outside).
    uint8_t *free3 = AlignedSourceVertices(List(3));
    const int32_t stride = List(3)->freeVertexStride;
    auto pair = [&](int i, int l, int32_t index, float weight) {
        memcpy(free3 + stride * i + 32 + 8 * l, &index, 4);
        memcpy(free3 + stride * i + 36 + 8 * l, &weight, 4);
    };
    for (int i = 0; i < 2; ++i) {
        memcpy(free3 + stride * i, p, 12);
        memcpy(free3 + stride * i + 16, n, 12);
    }
    pair(0, 0, 0, 0.5f), pair(0, 1, -1, 0.5f), pair(0, 2, 1, 0.5f);
    pair(1, 0, 2, 0.5f), pair(1, 1, 9, 0.5f), pair(1, 2, 1, 0.5f);
    ASSERT_EQ(0, UpdateRefPolygonVertices(frame_, &list_));
    EXPECT_EQ(15, list_.vertexCount);
    // Rigid: world (scale 2, x + 1); the normal keeps the scaled length.
    const ModelSourceVertexRigid *r = (const ModelSourceVertexRigid *)AlignedSourceVertices(List(0));
    EXPECT_EQ(r->position[0] * 2.0f + 1.0f, vertices_[0].position[0]);
    EXPECT_EQ(r->normal[2] * 2.0f, vertices_[0].normal[2]);
    const struct {
        int vertex;
        float x;
    } posed[] = {
        {6, 21.0f},  // weight 1: bone b alone
        {7, 16.0f},  // half a, half b: translation 15
        {8, 5.5f},   // half a; the missing bone adds nothing: x 0.5 + 5
        {9, 16.0f},  // kind 2, halves
        {12, 5.5f},  // kind 3: the -1 pair ends the walk
        {13, 10.5f}, // null and outside entries add nothing; the third pair is taken
    };
    for (const auto &c : posed)
        EXPECT_EQ(c.x, vertices_[c.vertex].position[0]) << c.vertex;
}

TEST_F(ModelRefPolygons, BoundsEncloseTheirVertices)
{
    Build();
    ASSERT_EQ(0, BuildRefPolygons(nullptr, base_, frame_, &list_, 0, 0));
    ComputeRefPolygonBounds(&list_);
    for (int p = 0; p < list_.polygonCount; ++p)
        for (int a = 0; a < 3; ++a) {
            const RefPolygon &polygon = polygons_[p];
            EXPECT_LE(list_.boundsMin[a], polygon.boundsMin[a]);
            EXPECT_GE(list_.boundsMax[a], polygon.boundsMax[a]);
            for (int c = 0; c < 3; ++c) {
                const float x = vertices_[polygon.vertexIndex[c]].position[a];
                EXPECT_LE(polygon.boundsMin[a], x);
                EXPECT_GE(polygon.boundsMax[a], x);
            }
            EXPECT_TRUE(polygon.boundsMin[a] == vertices_[polygon.vertexIndex[0]].position[a] ||
                        polygon.boundsMin[a] == vertices_[polygon.vertexIndex[1]].position[a] ||
                        polygon.boundsMin[a] == vertices_[polygon.vertexIndex[2]].position[a]);
        }
}

TEST_F(ModelRefPolygons, CapacityRefusalsAndTheEmptyList)
{
    Build();
    list_.polygonCapacity = 6; // the frame needs 7
    EXPECT_EQ(-1, BuildRefPolygons(nullptr, base_, frame_, &list_, 0, 0));
    EXPECT_EQ(0, list_.polygonCount);
    EXPECT_EQ(0, list_.vertexCount);
    list_.polygonCapacity = 7;
    list_.vertexCapacity = 14; // needs 15
    EXPECT_EQ(-1, BuildRefPolygons(nullptr, base_, frame_, &list_, 0, 0));
    EXPECT_EQ(-1, UpdateRefPolygonVertices(frame_, &list_));
    EXPECT_EQ(0, list_.vertexCount);
    list_.vertexCapacity = 15;
    EXPECT_EQ(0, BuildRefPolygons(nullptr, base_, frame_, &list_, 0, 0));
    // The empty list keeps its box.
    RefPolygonList empty = {};
    const float box[3] = {1, 2, 3};
    memcpy(empty.boundsMin, box, 12);
    memcpy(empty.boundsMax, box, 12);
    ComputeRefPolygonBounds(&empty);
    EXPECT_EQ(0, memcmp(box, empty.boundsMin, 12));
    EXPECT_EQ(0, memcmp(box, empty.boundsMax, 12));
}

TEST_F(ModelRefPolygons, TwoUvSetsFillBothPairs)
{
    Build(2);
    ASSERT_EQ(0, BuildRefPolygons(nullptr, base_, frame_, &list_, 0, 0));
    const uint8_t *mv = List(0)->mesh->vertices;
    EXPECT_EQ(0, memcmp(mv + 20, vertices_[0].uv, 16));
}

// Indices and vertex references a program hands in: one past its array is
// refused with a line, and nothing is appended.
TEST_F(ModelRefPolygons, IndexOrReferencePastItsArrayIsRefused)
{
    Build();
    // The rigid list has 6 vertices over the mesh's 6: index 6 or reference
    // 6 lies one past.
    const struct {
        const char *what;
        int index, reference;
    } cases[] = {{"index 6 of 6", 6, 5}, {"reference 6 of 6", 5, 6}};
    ModelTriangleList *rigid = List(0);
    ASSERT_EQ(6, rigid->vertexCount);
    ASSERT_EQ(6, rigid->mesh->vertexCount);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        rigid->indices[11] = (uint16_t)c.index;
        rigid->vertexRefs[5] = c.reference;
        EXPECT_EQ(-1, BuildRefPolygons(nullptr, base_, frame_, &list_, 0, 0));
        EXPECT_EQ(0, list_.polygonCount);
        EXPECT_EQ(0, list_.vertexCount);
        EXPECT_TRUE(Logged("Model RefPolygon Error : トライアングルリストの頂点インデックスか頂点の参照先が範囲外です"));
    }
    rigid->indices[11] = 5;
    rigid->vertexRefs[5] = 5;
    EXPECT_EQ(0, BuildRefPolygons(nullptr, base_, frame_, &list_, 0, 0));
    EXPECT_EQ(7, list_.polygonCount);
}

// A list whose triangles name a vertex past its vertices, or whose count
// passes its array, is refused and its boxes are left as they were.
TEST_F(ModelRefPolygons, BoundsRefuseAVertexOrCountPastTheArrays)
{
    Build();
    ASSERT_EQ(0, BuildRefPolygons(nullptr, base_, frame_, &list_, 0, 0));
    ASSERT_EQ(15, list_.vertexCount);
    const float box[3] = {-5, -5, -5};
    const struct {
        const char *what;
        int vertex, polygons, line;
    } cases[] = {
        {"vertex 15 of 15", 15, 7, 1},
        {"vertex -1", -1, 7, 1},
        {"17 polygons in an array of 16", 2, 17, 0},
    };
    const char *lines[2] = {"Model RefPolygon Error : 参照用ポリゴンの数か頂点の数が配列の長さを超えています",
                            "Model RefPolygon Error : 参照用ポリゴンの頂点番号が範囲外です"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        polygons_[0].vertexIndex[2] = c.vertex;
        list_.polygonCount = c.polygons;
        memcpy(list_.boundsMin, box, 12);
        memcpy(list_.boundsMax, box, 12);
        memcpy(polygons_[0].boundsMin, box, 12);
        EXPECT_EQ(-1, ComputeRefPolygonBounds(&list_));
        EXPECT_EQ(0, memcmp(box, list_.boundsMin, 12));
        EXPECT_EQ(0, memcmp(box, list_.boundsMax, 12));
        EXPECT_EQ(0, memcmp(box, polygons_[0].boundsMin, 12));
        EXPECT_TRUE(Logged(lines[c.line]));
    }
    polygons_[0].vertexIndex[2] = 2;
    list_.polygonCount = 7;
    EXPECT_EQ(0, ComputeRefPolygonBounds(&list_));
}

} // namespace
