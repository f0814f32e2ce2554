// Frame normals rebuilt with a smoothing angle: normal records, mesh
// vertices, triangle lists, statistics, shapes and tangent frames, on
// frames from the shared builder reshaped into exact solids.
#include "VnModelPassFixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

using namespace Vornel;
using namespace VnModelTest;

namespace {

// One triangle as three indices into a frame's position array, in winding order.
struct Tri {
    int32_t a, b, c;
};

// Unit cube corners: indices 0 to 3 go round the z = 0 square and 4 to 7 lie above them at z = 1.
const std::vector<Vector3> CUBE = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                   {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// Wound outwards: two triangles per side, the sides in the order -z, +z, -y, +x, +y, -x.
const std::vector<Tri> CUBE_TRIS = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                    {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
// Outward normal of each cube side, indexed by triangle number / 2, because CUBE_TRIS holds two
// triangles per side in this same order; triangle 7 ({1, 6, 5}), for example, belongs to side 3,
// +x.
const Vector3 CUBE_SIDES[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};

// Builds one frame by hand and gives tests helpers to read mesh vertex heads and to check that
// triangle lists still match the faces after a rebuild.
class FrameNormals : public ModelPassTest {
protected:

    // One frame whose meshes hold one vertex per corner (kind-0 lists,
    // indices 0, 1, 2, ...), reshaped to the given positions and triangles.
    ModelFrame *BuildFrame(const std::vector<Vector3> &positions, const std::vector<std::vector<Tri>> &meshes,
                           int listKind = MODEL_VERTEX_RIGID)
    {
        // positionCount sizes the frame's position array, and each mesh gets three unshared
        // vertices per triangle, all in list 0 of the chosen kind.
        ModelSpec spec;
        spec.frames[0].positionCount = (int)positions.size();
        spec.meshes.clear();
        for (const std::vector<Tri> &tris : meshes) {
            MeshSpec mesh;
            mesh.vertexCount = (int)tris.size() * 3;
            mesh.lists[0].vertexKind = listKind;
            mesh.lists[0].vertexCount = mesh.vertexCount;
            spec.meshes.push_back(mesh);
        }
        filtered_.reserve(16);
        handle_ = BuildModelBase(spec);
        base_ = Base(handle_);
        ModelFrame *frame = &base_->frames[0];
        // Each position is three floats (12 bytes) written at the frame's stride, which can be
        // larger than 12.
        for (size_t i = 0; i < positions.size(); ++i)
            memcpy(frame->positions + (size_t)frame->positionStride * i, &positions[i], 12);
        for (size_t m = 0; m < meshes.size(); ++m) {
            ModelMesh *mesh = &frame->meshes[m];
            // The list points into a zero-filled array held in filtered_, with one entry per list
            // index, so that array must outlive the frame.
            filtered_.emplace_back(mesh->triangleLists[0].indexCount);
            mesh->triangleLists[0].filteredIndices = filtered_.back().data();
            for (size_t t = 0; t < meshes[m].size(); ++t) {
                const int32_t corners[3] = {meshes[m][t].a, meshes[m][t].b, meshes[m][t].c};
                for (int c = 0; c < 3; ++c) {
                    // Vertex t * 3 + c gets corner c of triangle t as its position, and every
                    // vertex starts on normal record 0.
                    ModelMeshVertexHead head = {corners[c], 0, 0xFFFFFFFFu, 0, 0};
                    uint8_t *v = mesh->vertices + (size_t)mesh->vertexStride * (t * 3 + c);
                    memcpy(v, &head, sizeof head);
                    // Texture coordinates from the position: a plain mapping.
                    const float uv[2] = {positions[corners[c]].x + positions[corners[c]].z, positions[corners[c]].y};
                    memcpy(v + sizeof head, uv, 8);
                }
            }
        }
        return frame;
    }
    // Copies the head out of vertex v's bytes instead of casting, so the vertex stride and the
    // head's alignment need not agree.
    static ModelMeshVertexHead Head(const ModelMesh *mesh, int32_t v)
    {
        ModelMeshVertexHead head;
        memcpy(&head, mesh->vertices + (size_t)mesh->vertexStride * v, sizeof head);
        return head;
    }
    // Compares component by component; a tolerance of 0 demands exact equality.
    static void ExpectNear(const Vector3 &e, const Vector3 &a, float tolerance = 1e-5f)
    {
        EXPECT_NEAR(e.x, a.x, tolerance);
        EXPECT_NEAR(e.y, a.y, tolerance);
        EXPECT_NEAR(e.z, a.z, tolerance);
    }
    // Every list's references and indices give back the mesh's faces.
    static void ExpectListsFollowFaces(const ModelMesh *mesh)
    {
        // Faces of list r, taken in face order, use the list's indices three at a time, so index i
        // must name the list vertex whose reference is corner c of that face.
        for (int32_t r = 0; r < mesh->triangleListCount; ++r) {
            const ModelTriangleList &list = mesh->triangleLists[r];
            int32_t i = 0;
            for (int32_t f = 0; f < mesh->faceCount; ++f)
                if (mesh->faces[f].triangleList == r)
                    for (int c = 0; c < 3; ++c, ++i) {
                        ASSERT_LT(list.indices[i], list.vertexCount);
                        EXPECT_EQ(mesh->faces[f].vertices[c], list.vertexRefs[list.indices[i]]);
                    }
            // A vertex reference listed twice would make the set smaller than vertexCount.
            std::set<int32_t> refs(list.vertexRefs, list.vertexRefs + list.vertexCount);
            EXPECT_EQ((size_t)list.vertexCount, refs.size());
            // After a rebuild the filtered count must equal the full index count, and any
            // attribute array built from the old vertices must be gone.
            EXPECT_EQ(list.indexCount, list.filteredIndexCount);
            EXPECT_EQ(nullptr, list.attributeArray);
        }
    }

    std::vector<std::vector<uint16_t>> filtered_; // the builder makes none
    // Storage for a test's shape. It sits in the fixture so it outlives every rebuild that
    // rewrites the entry.
    ModelShapeVertex moved_[2] = {};
    ModelShapeEntry entry_ = {};
    ModelShape shape_ = {};
    ModelBaseHandle handle_ = -1;
    ModelBaseData *base_ = nullptr;
};

TEST_F(FrameNormals, NoMeshesOrAStoppedSystem)
{
    ModelFrame *frame = BuildFrame(CUBE, {CUBE_TRIS});
    // The copy with no meshes is what gets rebuilt, so the fixture's frame stays intact for the
    // stopped-system call.
    ModelFrame empty = *frame;
    empty.meshCount = 0;
    EXPECT_EQ(0, RebuildModelNormals(&empty, 1.0f));
    // Compared as bytes: an empty frame returns 0 and leaves the angle and its flag untouched.
    EXPECT_EQ(0, memcmp(&empty.smoothingAngle, &frame->smoothingAngle, 4));
    EXPECT_EQ(0, empty.smoothingAngleSet);
    SetModelSystemStarted(0);
    // Once the system is stopped the rebuild is refused with -1 and the flag stays clear.
    EXPECT_EQ(-1, RebuildModelNormals(frame, 1.0f));
    EXPECT_EQ(0, frame->smoothingAngleSet);
}

TEST_F(FrameNormals, CubeCreasedGetsOneNormalPerSideAtEachCorner)
{
    ModelFrame *frame = BuildFrame(CUBE, {CUBE_TRIS});
    ModelMesh *mesh = &frame->meshes[0];
    const ModelBaseData before = *base_;
    // 1.5620697 lies just under π/2, the angle between the normals of neighbouring cube sides, so
    // no two sides share a normal.
    ASSERT_EQ(1, RebuildModelNormals(frame, 1.5620697f));
    EXPECT_EQ(1.5620697f, frame->smoothingAngle);
    EXPECT_EQ(1, frame->smoothingAngleSet);
    // 6 sides × 4 corners = 24 normal records, and the 36 mesh vertices collapse to 24.
    EXPECT_EQ(24, frame->normalCount);
    EXPECT_EQ(24, mesh->vertexCount);
    // Face f lies on side f / 2; each corner keeps its position and takes that side's normal.
    for (int32_t f = 0; f < 12; ++f)
        for (int c = 0; c < 3; ++c) {
            const ModelMeshVertexHead head = Head(mesh, mesh->faces[f].vertices[c]);
            ExpectNear(CUBE_SIDES[f / 2], frame->normals[head.normal].normal);
            const int32_t corners[3] = {CUBE_TRIS[f].a, CUBE_TRIS[f].b, CUBE_TRIS[f].c};
            EXPECT_EQ(corners[c], head.position);
        }
    // The two triangles of a side share the normal at their common corners.
    EXPECT_EQ(mesh->faces[0].vertices[0], mesh->faces[1].vertices[0]);
    // Face 0 is {0, 2, 1} and face 1 is {0, 3, 2}: corner 0 comes first in both, and corner 2 is
    // second in face 0 and third in face 1.
    EXPECT_EQ(mesh->faces[0].vertices[1], mesh->faces[1].vertices[2]);
    ExpectListsFollowFaces(mesh);
    // Statistics follow: 36 vertices became 24, 8 normal records became 24.
    const int32_t stride = mesh->vertexStride;
    // 8 → 24 normal records is +16.
    EXPECT_EQ(before.normalTotal + 16, base_->normalTotal);
    EXPECT_EQ(before.meshVertexBytes - 12 * stride, base_->meshVertexBytes);
    EXPECT_EQ(before.kind0VertexTotal - 12, base_->kind0VertexTotal);
    EXPECT_EQ(before.listVertexTotal - 12, base_->listVertexTotal);
    EXPECT_EQ(before.listVertexTotalB - 12, base_->listVertexTotalB);
    // Total bytes: +16 normal records of 36 bytes, −12 mesh vertices, and −12 rigid source
    // vertices of 32 bytes each.
    EXPECT_EQ(before.totalBytes + 16 * 36 - 12 * stride - 12 * 32, base_->totalBytes);
    EXPECT_EQ(24, frame->meshVertexTotal);
    // Source vertices carry the new normals.
    const ModelTriangleList &list = mesh->triangleLists[0];
    // Each list vertex's source record must carry the frame normal that its mesh vertex points to.
    const ModelSourceVertexRigid *source = (const ModelSourceVertexRigid *)AlignedSourceVertices(&list);
    for (int32_t i = 0; i < list.vertexCount; ++i) {
        const Vector3 n = frame->normals[Head(mesh, list.vertexRefs[i]).normal].normal;
        ExpectNear(n, Vector3{source[i].normal[0], source[i].normal[1], source[i].normal[2]});
    }
}

TEST_F(FrameNormals, CubeSmoothedGetsOneNormalPerPositionAndMergedVertices)
{
    ModelFrame *frame = BuildFrame(CUBE, {CUBE_TRIS});
    ModelMesh *mesh = &frame->meshes[0];
    // Rebuilding first with the crease angle shows that a 1.6 rebuild merges an already split mesh
    // back to 8 vertices.
    ASSERT_EQ(1, RebuildModelNormals(frame, 1.5620697f));
    ASSERT_EQ(1, RebuildModelNormals(frame, 1.6f));
    EXPECT_EQ(8, frame->normalCount);
    EXPECT_EQ(8, mesh->vertexCount);
    // Each position: the normalised sum of its triangles' face normals.
    for (int32_t v = 0; v < mesh->vertexCount; ++v) {
        const ModelMeshVertexHead head = Head(mesh, v);
        Vector3 sum = {0, 0, 0};
        for (size_t f = 0; f < CUBE_TRIS.size(); ++f)
            if (CUBE_TRIS[f].a == head.position || CUBE_TRIS[f].b == head.position || CUBE_TRIS[f].c == head.position)
                sum = Vector3{sum.x + CUBE_SIDES[f / 2].x, sum.y + CUBE_SIDES[f / 2].y, sum.z + CUBE_SIDES[f / 2].z};
        ExpectNear(Vec3NormalizeOf(sum.x, sum.y, sum.z), frame->normals[head.normal].normal);
    }
    ExpectListsFollowFaces(mesh);
    EXPECT_EQ(8, mesh->triangleLists[0].vertexCount);
}

// The arrays built from a list's vertices go with a rebuild that changes
// them: the next build has one entry per new vertex.
TEST_F(FrameNormals, RebuildDropsTheArraysBuiltFromTheVertices)
{
    // Two triangles folded at a right angle along their shared edge.
    ModelFrame *frame = BuildFrame({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{{0, 1, 2}, {0, 2, 3}}});
    // Triangle {0, 1, 2} lies in z = 0 and {0, 2, 3} in x = 0, and they share the edge from 0 to
    // 2.
    ModelTriangleList *list = &frame->meshes[0].triangleLists[0];
    // The offset positions built below use this edge size, and the final check expects the same
    // 0.5.
    list->mesh->material->edgeSize = 0.5f;
    ASSERT_EQ(1, RebuildModelNormals(frame, 1.6f));
    ASSERT_EQ(4, list->vertexCount) << "smoothed across the fold";
    ASSERT_EQ(1, BuildTriangleListAttributeArray(list));
    ASSERT_EQ(1, BuildTriangleListOffsetPositions(list));
    ASSERT_EQ(1, RebuildModelNormals(frame, 1.5620697f));
    // Only corners 0 and 2 lie on the fold; each splits in two, so 4 + 2 = 6.
    ASSERT_EQ(6, list->vertexCount) << "creased at the fold";
    EXPECT_EQ(nullptr, list->attributeArray);
    ASSERT_EQ(nullptr, list->offsetPositions);
    // Rebuilt after the rebuild, the offset array has one entry for each of the six vertices.
    ASSERT_EQ(1, BuildTriangleListOffsetPositions(list));
    ExpectOffsetPositionsOfTheVertices(list, 0.5f);
}

TEST_F(FrameNormals, ListsOfEveryKindShrinkAndGrowWithTheirStatistics)
{
    for (int kind = MODEL_VERTEX_RIGID; kind <= MODEL_VERTEX_FREE; ++kind) {
        SCOPED_TRACE(kind);
        ModelFrame *frame = BuildFrame(CUBE, {CUBE_TRIS}, kind);
        ModelTriangleList *list = &frame->meshes[0].triangleLists[0];
        // Bytes per source vertex: 32, 48 or 64 for the fixed kinds, and the list's own stride for
        // the free kind.
        const int32_t size = kind == MODEL_VERTEX_FREE ? list->freeVertexStride : 32 + 16 * kind;
        // Kinds 0 to 2 count vertices, but the free kind counts bytes, so its changes are
        // multiplied by unit = size.
        int32_t *const counts[4] = {&base_->kind0VertexTotal, &base_->kind1VertexTotal, &base_->kind2VertexTotal,
                                    &base_->kind3VertexBytes};
        const int32_t unit = kind == MODEL_VERTEX_FREE ? size : 1;
        const int32_t count = *counts[kind], listTotal = base_->listVertexTotal, listTotalB = base_->listVertexTotalB;
        ASSERT_EQ(1, RebuildModelNormals(frame, 1.6f)); // 36 list vertices become 8
        EXPECT_EQ(8, list->vertexCount);
        // Shrinking from 36 to 8 removes 28 vertices and keeps the old storage, so the list does
        // not own its source vertices.
        EXPECT_EQ(count - 28 * unit, *counts[kind]);
        EXPECT_EQ(0, list->sourceVerticesOwned);
        const int32_t total = base_->totalBytes, vertexBytes = base_->meshVertexBytes;
        // 24 is below the original 36, yet the growth from 8 allocates new arrays, which the list
        // and mesh then own.
        ASSERT_EQ(1, RebuildModelNormals(frame, 1.5620697f)); // and 24 again, in new arrays
        EXPECT_EQ(24, list->vertexCount);
        EXPECT_EQ(count - 12 * unit, *counts[kind]);
        EXPECT_EQ(listTotal - 12, base_->listVertexTotal);
        EXPECT_EQ(listTotalB - 12, base_->listVertexTotalB);
        EXPECT_EQ(1, list->vertexRefsOwned);
        EXPECT_EQ(1, list->sourceVerticesOwned);
        EXPECT_EQ(1, frame->meshes[0].verticesOwned);
        const int32_t stride = frame->meshes[0].vertexStride;
        EXPECT_EQ(vertexBytes + 16 * stride, base_->meshVertexBytes);
        // The growth from 8 to 24 adds 16 source vertices, 16 mesh vertices and 16 normal records
        // of 36 bytes.
        EXPECT_EQ(total + 16 * size + 16 * stride + 16 * 36, base_->totalBytes);
        ExpectListsFollowFaces(&frame->meshes[0]);
        // Released every pass, so the next kind starts from a fresh base; BuildFrame replaces
        // handle_.
        ReleaseModelBase(handle_);
    }
}

TEST_F(FrameNormals, TwoMeshesSmoothAcrossTheirSharedEdge)
{
    // Two coplanar halves of a square, one per mesh.
    ModelFrame *frame = BuildFrame({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{{0, 1, 2}}, {{0, 2, 3}}});
    // The halves are coplanar (0 rad between their normals), so 0.5 smooths them: one normal per
    // position, shared across the two meshes.
    ASSERT_EQ(1, RebuildModelNormals(frame, 0.5f));
    EXPECT_EQ(4, frame->normalCount);
    const ModelMesh *a = &frame->meshes[0], *b = &frame->meshes[1];
    EXPECT_EQ(Head(a, a->faces[0].vertices[0]).normal, Head(b, b->faces[0].vertices[0]).normal);
    // Corner 2 is third in {0, 1, 2} and second in {0, 2, 3}.
    EXPECT_EQ(Head(a, a->faces[0].vertices[2]).normal, Head(b, b->faces[0].vertices[1]).normal);
    for (int32_t i = 0; i < 4; ++i)
        ExpectNear(Vector3{0, 0, 1}, frame->normals[i].normal);
    ExpectListsFollowFaces(a);
    ExpectListsFollowFaces(b);
}

TEST_F(FrameNormals, ShapesFollowTheNewVertices)
{
    ModelFrame *frame = BuildFrame(CUBE, {CUBE_TRIS});
    ModelMesh *mesh = &frame->meshes[0];
    // One shape moving positions 0 and 6 (named through their first vertices).
    moved_[0] = {0, {0, 0, -1}, {0.5f, 0, 0}};
    // Mesh vertex 8 is corner 2 of triangle 2 ({4, 5, 6}), that is, position 6.
    moved_[1] = {8, {1, 1, 1}, {0.5f, 0, 0}};
    ASSERT_EQ(6, Head(mesh, 8).position);
    ModelShapeEntry &entry = entry_;
    // The entry names two mesh vertices and does not own the moved_ array.
    entry = {mesh, 2, moved_, 0};
    shape_ = {1, &entry_};
    frame->shapeCount = 1;
    frame->shapes = &shape_;
    const int32_t totalBefore = base_->shapeVertexTotal;
    ASSERT_EQ(1, RebuildModelNormals(frame, 1.5620697f));
    // Three sides meet at each corner: three vertices at each shaped position.
    ASSERT_EQ(6, entry.vertexCount);
    EXPECT_EQ(1, entry.verticesOwned);
    // 2 → 6 shape vertices is +4.
    EXPECT_EQ(totalBefore + 4, base_->shapeVertexTotal);
    int32_t atZero = 0;
    for (int32_t i = 0; i < entry.vertexCount; ++i) {
        const ModelShapeVertex &v = entry.vertices[i];
        const int32_t position = Head(mesh, v.vertex).position;
        // Each split vertex keeps its position's offset, while the normal offsets come back as
        // zero.
        ExpectNear(position == 0 ? Vector3{0, 0, -1} : Vector3{1, 1, 1}, v.position);
        ExpectNear(Vector3{0, 0, 0}, v.normal);
        atZero += position == 0;
    }
    EXPECT_EQ(3, atZero);
    // The next rebuild shrinks them into the same array.
    ModelShapeVertex *array = entry.vertices;
    // Back to one vertex per position: 2 shape vertices, written into the array the entry already
    // owns.
    ASSERT_EQ(1, RebuildModelNormals(frame, 1.6f));
    EXPECT_EQ(2, entry.vertexCount);
    EXPECT_EQ(array, entry.vertices);
    // Nothing grows now: the ninth allocation is the shape's.
    SetAllocFailCountdown(9);
    EXPECT_EQ(-1, RebuildModelNormals(frame, 1.6f));
    EXPECT_TRUE(Logged("シェイプ頂点データ格納用メモリの確保に失敗しました"));
    // The failed rebuild leaves the two shape vertices as they were.
    EXPECT_EQ(2, entry.vertexCount);
}

TEST_F(FrameNormals, TangentFramesAreOrthonormalOnATexturedQuad)
{
    ModelFrame *frame = BuildFrame({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{{0, 1, 2}, {0, 2, 3}}});
    // Both triangles lie in z = 0, so angle 1.0 smooths them. Since u = x and v = y here, the
    // tangent follows +x and the binormal +y.
    ASSERT_EQ(1, RebuildModelNormals(frame, 1.0f));
    for (int32_t i = 0; i < frame->normalCount; ++i) {
        const ModelNormal &n = frame->normals[i];
        ExpectNear(Vector3{0, 0, 1}, n.normal);
        ExpectNear(Vector3{1, 0, 0}, n.tangent);
        ExpectNear(Vector3{0, 1, 0}, n.binormal);
    }
}

TEST_F(FrameNormals, FlatOrCollinearTextureCoordinatesGiveFiniteTangents)
{
    // This triangle is never rebuilt: tangents are built straight on the builder's normals.
    ModelFrame *frame = BuildFrame({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}});
    ModelMesh *mesh = &frame->meshes[0];
    struct Case {
        const char *name;
        float uv[3][2];
        bool allOnes;
    } cases[] = {
        {"all equal", {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}, true},
        {"collinear", {{0, 0}, {1, 1}, {2, 2}}, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        for (int v = 0; v < 3; ++v)
            memcpy(mesh->vertices + (size_t)mesh->vertexStride * v + sizeof(ModelMeshVertexHead), k.uv[v], 8);
        const Vector3 normal = frame->normals[Head(mesh, 0).normal].normal;
        // With all coordinates equal or collinear, the tangent frame still comes out finite, and
        // all-equal ones give the diagonal (1, 1, 1)/√3.
        ASSERT_EQ(0, BuildTangentFrames(mesh));
        for (int v = 0; v < 3; ++v) {
            const ModelNormal &n = frame->normals[Head(mesh, v).normal];
            EXPECT_TRUE(std::isfinite(n.tangent.x) && std::isfinite(n.tangent.y) && std::isfinite(n.tangent.z));
            EXPECT_TRUE(std::isfinite(n.binormal.x) && std::isfinite(n.binormal.y) && std::isfinite(n.binormal.z));
            if (k.allOnes) {
                const float third = 1.0f / std::sqrt(3.0f);
                ExpectNear(Vector3{third, third, third}, n.tangent);
            }
        }
        // Tangent building must not touch the normal itself, hence the zero tolerance.
        ExpectNear(normal, frame->normals[Head(mesh, 0).normal].normal, 0.0f);
    }
}

TEST_F(FrameNormals, EachAllocationFailureLogsItsLine)
{
    struct Case {
        int countdown;
        const char *line;
        int result;
    } cases[] = {
        {1, "法線再計算用のメモリの確保に失敗しました", -1},
        {2, "法線再計算用のメモリの確保に失敗しました_2", -1},
        {3, "法線再計算用のメモリの確保に失敗しました_3", -1},
        {4, "法線再計算で法線を格納するメモリの確保に失敗しました", -1},
        {5, "法線再計算に使用する作業用メモリの確保に失敗しました_3", -1},
        {6, "法線再計算に使用する作業用メモリの確保に失敗しました", -1},
        {7, "法線再計算に使用する作業用メモリの確保に失敗しました_2", -1},
        {8, "頂点の接線と従法線の作成作業に必要なメモリ領域の確保に失敗しました", 1},
        {9, "トライアングルリストのメッシュ頂点インデックス格納用メモリの確保に失敗しました", -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.countdown);
        ModelFrame *frame = BuildFrame(CUBE, {CUBE_TRIS});
        // Countdown n fails the n-th allocation of the rebuild, and each failure logs its own
        // line.
        SetAllocFailCountdown(k.countdown);
        EXPECT_EQ(k.result, RebuildModelNormals(frame, 1.5620697f));
        // Cleared before the checks, so the release below can allocate again.
        SetAllocFailCountdown(0);
        EXPECT_TRUE(Logged(k.line)) << k.line;
        // No tracked block may leak, whichever allocation failed; case 8 is the only one where the
        // rebuild still returns 1.
        EXPECT_EQ(0, CheckAllocations());
        ReleaseModelBase(handle_);
    }
    // A list growing past its old size needs new source vertices.
    ModelFrame *frame = BuildFrame(CUBE, {CUBE_TRIS});
    // Smoothing to 8 first makes the crease below a growth from 8 to 24 vertices.
    ASSERT_EQ(1, RebuildModelNormals(frame, 1.6f));
    SetAllocFailCountdown(10); // the tenth: after the references
    EXPECT_EQ(-1, RebuildModelNormals(frame, 1.5620697f));
    EXPECT_TRUE(Logged("トライアングルリストの座標データ格納用メモリの確保に失敗しました"));
}

TEST_F(FrameNormals, CorruptedIndicesAreRefusedByEveryPass)
{
    uint32_t seed = 99;
    // A fixed seed makes all 60 runs repeat the same damage; each call returns the top 24 bits of
    // the next state.
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    // −1, 36, 1000 and INT32_MIN fall outside the 36 vertices; 8 is out of range for positions; 0
    // is a valid index.
    const int32_t values[] = {-1, 8, 36, 1000, INT32_MIN, 0};
    for (int run = 0; run < 60; ++run) {
        ModelFrame *frame = BuildFrame(CUBE, {CUBE_TRIS});
        ModelMesh *mesh = &frame->meshes[0];
        const int32_t value = values[next() % 6];
        // Case 4 damages nothing, so some runs check an intact frame.
        switch (next() % 5) {
        case 0:
            mesh->faces[next() % 12].vertices[next() % 3] = value;
            break;
        case 1: {
            ModelMeshVertexHead head = Head(mesh, (int32_t)(next() % 36));
            (next() % 2 ? head.position : head.normal) = value;
            memcpy(mesh->vertices + (size_t)mesh->vertexStride * (next() % 36), &head, sizeof head);
            break;
        }
        case 2:
            // Truncated to 16 bits: −1 becomes 65535, and INT32_MIN becomes 0, which is a valid
            // list.
            mesh->faces[next() % 12].triangleList = (uint16_t)value;
            break;
        case 3:
            mesh->triangleLists[0].vertexRefs[next() % 36] = value;
            break;
        default:
            break;
        }
        // Both passes meet the damage: each refuses it or succeeds.
        const int merged = MergeDuplicateVertices(frame);
        EXPECT_TRUE(merged == 0 || merged == -1);
        // Runs alternate between smoothing at 1.6 and creasing at 0.0.
        const int result = RebuildModelNormals(frame, run % 2 ? 1.6f : 0.0f);
        EXPECT_TRUE(result == 1 || result == -1);
        if (result == 1)
            ExpectListsFollowFaces(mesh);
        EXPECT_EQ(0, CheckAllocations());
        ReleaseModelBase(handle_);
    }
}

} // namespace
