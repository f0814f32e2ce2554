// Model device buffers without a device: the grouping of triangle lists
// into nodes, the six device vertex layouts against the vertex
// declarations, the index checks, the source-vertex fill, the filtered
// indices and the sine table.
#include "VnModelBuilder.h"
#include "graphics/device/VnShaders.h"
#include "model/VnModelInternal.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

using namespace Vornel;
using namespace VnModelTest;

namespace {

// Buffer nodes of every placed base are cleared before the parent releases the models and compares
// the tracked block count.
class ModelBuffers : public ModelsReleasedTest {
protected:
    void TearDown() override
    {
        for (ModelBaseData *base : placed_)
            ClearModelBufferLists(base);
        ModelsReleasedTest::TearDown();
    }
    // One mesh per list, each list with the given kind and counts.
    struct ListCounts {
        // kind, vertices, indices and filtered are copied over the built list's counts; uvSets and
        // normalMapped pick the mesh's layout.
        int kind;
        int vertices, indices, filtered;
        int uvSets = 1;
        bool normalMapped = false;
    };
    // Builds one mesh per entry, material 1 being the normal-mapped one, then overwrites each
    // list's counts; the counts need not match real data because the grouping reads nothing else.
    ModelBaseData *Place(const std::vector<ListCounts> &lists)
    {
        ModelSpec spec;
        spec.materialCount = 2;
        spec.meshes.clear();
        for (const ListCounts &c : lists) {
            MeshSpec mesh;
            mesh.uvSetCount = c.uvSets;
            mesh.material = c.normalMapped ? 1 : 0;
            mesh.lists[0].vertexKind = c.kind;
            spec.meshes.push_back(mesh);
        }
        ModelBaseData *base = Base(BuildModelBase(spec));
        base->materials[1].normalMapped = 1;
        // The grouping reads only the counts.
        for (size_t i = 0; i < lists.size(); ++i) {
            ModelTriangleList *list = &base->triangleLists[i];
            list->vertexCount = lists[i].vertices;
            list->indexCount = (uint16_t)lists[i].indices;
            list->filteredIndexCount = (uint16_t)lists[i].filtered;
        }
        EXPECT_EQ(0, PlaceTriangleLists(base));
        placed_.push_back(base);
        return base;
    }
    // The number of nodes in the layout list of one kind, normal-map flag and texture set count.
    static int Length(const ModelBaseData *base, int kind, int nm, int sets)
    {
        return base->bufferListLength[kind][nm][sets];
    }
    std::vector<ModelBaseData *> placed_;
};

TEST_F(ModelBuffers, ListsOfOneLayoutShareANode)
{
    // Lists 0 and 2 share kind 0, no normal map and one set; list 1 differs in kind, list 3 in set
    // count and list 4 in normal map, so there are four nodes.
    ModelBaseData *base = Place({{0, 30, 45, 9}, {1, 6, 6, 0}, {0, 12, 18, 3}, {0, 4, 6, 0, 2}, {0, 5, 6, 0, 1, true}});
    const ModelTriangleList *l = base->triangleLists;
    EXPECT_EQ(4, base->bufferNodeCount);
    EXPECT_EQ(1, Length(base, 0, 0, 1));
    EXPECT_EQ(1, Length(base, 1, 0, 1));
    EXPECT_EQ(1, Length(base, 0, 0, 2));
    EXPECT_EQ(1, Length(base, 0, 1, 1));
    ASSERT_NE(nullptr, l[0].buffer);
    EXPECT_EQ(l[0].buffer, l[2].buffer);
    EXPECT_EQ(0, l[0].firstVertex);
    EXPECT_EQ(0, l[0].firstIndex);
    // Behind the first list's vertices, and its indices and filtered indices.
    EXPECT_EQ(30, l[2].firstVertex);
    // List 2's indices start after list 0's 45 indices and 9 filtered indices: 45 + 9 = 54.
    EXPECT_EQ(54, l[2].firstIndex);
    EXPECT_EQ(42, l[0].buffer->vertexCount);
    // The node totals: 30 + 12 = 42 vertices and 45 + 9 + 18 + 3 = 75 indices.
    EXPECT_EQ(75, l[0].buffer->indexCount);
    EXPECT_EQ(base->bufferListHead[0][0][1], l[0].buffer);
    EXPECT_EQ(base->bufferListHead[1][0][1], l[1].buffer);
    // Kind 0 without normal map has a 64-byte head plus 16 bytes per texture set, as the layout
    // table shows.
    EXPECT_EQ(64 + 16, l[0].buffer->stride);
    EXPECT_EQ(base->bufferListHead[0][0][2], l[3].buffer);
    EXPECT_EQ(base->bufferListHead[0][1][1], l[4].buffer);
    EXPECT_EQ(0u, l[4].buffer->fvf);
}

// 12 lists of 65,535 indices leave the node 12 short of the limit.
TEST_F(ModelBuffers, AListReachingALimitStartsANewNode)
{
    // 12 × 65,535 indices come to 12 short of 12 × 65,536; a last list whose indices and filtered
    // indices reach that total starts a new node, as does one bringing the vertices to exactly
    // MODEL_NODE_MAX_VERTICES, while one short of either limit joins the node.
    struct Case {
        const char *what;
        ListCounts last;
        int nodes;
    } cases[] = {
        {"one index short of the limit", {0, 3, 11, 0}, 1},
        {"exactly the index limit", {0, 3, 12, 0}, 2},
        {"filtered indices count too", {0, 3, 6, 6}, 2},
        {"exactly the vertex limit", {0, MODEL_NODE_MAX_VERTICES - 12 * 3, 3, 0}, 2},
        {"one vertex short of it", {0, MODEL_NODE_MAX_VERTICES - 12 * 3 - 1, 3, 0}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ListCounts> lists(12, ListCounts{0, 3, 65535, 0});
        lists.push_back(c.last);
        ModelBaseData *base = Place(lists);
        const ModelTriangleList *last = &base->triangleLists[12];
        EXPECT_EQ(c.nodes, base->bufferNodeCount);
        // The second node is appended to the same layout list, so the list length equals the node
        // count.
        EXPECT_EQ(c.nodes, Length(base, 0, 0, 1));
        ModelDeviceBuffer *head = base->bufferListHead[0][0][1];
        ASSERT_NE(nullptr, head);
        if (c.nodes == 2) {
            EXPECT_EQ(head->next, last->buffer);
            EXPECT_EQ(head, last->buffer->prev);
            EXPECT_EQ(last->buffer, base->bufferListTail[0][0][1]);
            EXPECT_EQ(0, last->firstVertex);
            EXPECT_EQ(0, last->firstIndex);
            // The full node keeps only the first twelve lists' indices; the last list's count is
            // not added to it.
            EXPECT_EQ(12 * 65535, head->indexCount);
        } else {
            EXPECT_EQ(head, last->buffer);
            // When the last list joins the node it is placed after 12 × 65,535 indices and 12 × 3
            // = 36 vertices.
            EXPECT_EQ(12 * 65535, last->firstIndex);
            EXPECT_EQ(36, last->firstVertex);
        }
    }
}

TEST_F(ModelBuffers, EmptyTailsAndFreeKindsGetNoNode)
{
    // All of kind 3: nothing to group.
    ModelBaseData *free = Place({{3, 3, 3, 0}, {3, 6, 6, 0}});
    EXPECT_EQ(0, free->bufferNodeCount);
    EXPECT_EQ(nullptr, free->triangleLists[0].buffer);

    // A list without indices alone in its node, and one pushed by the vertex
    // limit into a node of its own: both tails go.
    ModelBaseData *base = Place({{1, 3, 0, 0}, {0, MODEL_NODE_MAX_VERTICES - 1, 3, 0}, {0, 1, 0, 0}});
    const ModelTriangleList *l = base->triangleLists;
    EXPECT_EQ(1, base->bufferNodeCount);
    EXPECT_EQ(0, Length(base, 1, 0, 1));
    EXPECT_EQ(nullptr, base->bufferListHead[1][0][1]);
    EXPECT_EQ(nullptr, base->bufferListTail[1][0][1]);
    EXPECT_EQ(nullptr, l[0].buffer);
    EXPECT_EQ(1, Length(base, 0, 0, 1));
    EXPECT_EQ(nullptr, l[2].buffer);
    EXPECT_EQ(0, l[2].firstVertex);
    ASSERT_NE(nullptr, l[1].buffer);
    EXPECT_EQ(nullptr, l[1].buffer->next);
    EXPECT_EQ(l[1].buffer, base->bufferListTail[0][0][1]);
}

TEST_F(ModelBuffers, FailedNodeAllocationClearsThePlacement)
{
    ModelSpec spec;
    // Two meshes with different set counts need two nodes; the countdown of 2 fails the second
    // one.
    spec.meshes.assign(2, MeshSpec());
    spec.meshes[1].uvSetCount = 2;
    ModelBaseData *base = Base(BuildModelBase(spec));
    SetAllocFailCountdown(2); // the second node
    EXPECT_EQ(-1, PlaceTriangleLists(base));
    SetAllocFailCountdown(0);
    // A failure undoes the whole placement, including the first node that had already been made.
    EXPECT_EQ(0, base->bufferNodeCount);
    EXPECT_EQ(nullptr, base->bufferListHead[0][0][1]);
    EXPECT_EQ(nullptr, base->triangleLists[0].buffer);
}

// ---- Layouts ----

TEST(ModelBufferLayouts, StridesAndFvfBits)
{
    // Per texture set count, the texture bits that the FVF of kind 0 without normal map carries.
    const uint32_t tex[9] = {0, 0x20100, 0xA0200, 0x2A0300, 0xAA0400, 0x2AA0500, 0xAAA0600, 0x2AAA0700, 0xAAAA0800};
    // Head strides by kind and normal map; each texture set adds 16 bytes, and only kind 0 without
    // normal map has an FVF.
    const int head[3][2] = {{64, 56}, {52, 76}, {72, 96}};
    for (int kind = 0; kind < 3; ++kind)
        for (int nm = 0; nm < 2; ++nm)
            for (int k = 0; k <= 8; ++k) {
                const ModelBufferLayout layout = ModelBufferLayoutOf(kind, nm, k);
                EXPECT_EQ(head[kind][nm] + 16 * k, layout.stride);
                EXPECT_EQ(kind == 0 && nm == 0 ? 0xD2u | tex[k] : 0u, layout.fvf) << kind << nm << k;
            }
    // The fixed-function layout is the FVF's own.
    EXPECT_EQ((uint32_t)(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2 |
                         D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE4(1)),
              ModelBufferLayoutOf(0, 0, 2).fvf);
}

// Parameters: vertex kind, normal-map flag and texture set count.
class ModelVertexLayouts : public ModelBuffers,
                           public ::testing::WithParamInterface<std::tuple<int, int, int>> {};

// Reads through memcpy because attribute offsets in the packed vertex bytes need not be aligned
// for T.
template <class T> T Read(const uint8_t *at)
{
    T v;
    memcpy(&v, at, sizeof v);
    return v;
}

void ExpectFloats(const uint8_t *at, const float *expected, int count, const char *what)
{
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(expected[i], Read<float>(at + 4 * i)) << what << " " << i;
}

// Every element of the layout's vertex declaration finds its value at its
// offset; kind 0 without normal map leaves its last 32 bytes alone.
TEST_P(ModelVertexLayouts, WriterFillsTheDeclaredElements)
{
    const int kind = std::get<0>(GetParam()), nm = std::get<1>(GetParam()), k = std::get<2>(GetParam());
    ModelSpec spec;
    spec.materialCount = 1;
    // Five positions and mesh vertices under a six-vertex list, with bones 4, 7 and 9 for the
    // skinned kinds.
    spec.frames[0].positionCount = 5;
    spec.meshes[0].uvSetCount = k;
    spec.meshes[0].vertexCount = 5;
    spec.meshes[0].lists[0].vertexKind = kind;
    spec.meshes[0].lists[0].vertexCount = 6;
    spec.meshes[0].lists[0].bones = {4, 7, 9};
    ModelBaseData *base = Base(BuildModelBase(spec));
    base->materials[0].normalMapped = nm;
    ModelTriangleList *list = &base->triangleLists[0];
    ModelMesh *mesh = list->mesh;
    for (int i = 0; i < 5; ++i)
        mesh->frame->normals[i] = {{0.5f + i, 1, 2}, {3, 4.25f + i, 5}, {6, 7, 8.5f + i}};
    // With list vertex 4 taking mesh vertex 2, a writer that walks the list's own order instead of
    // its references would fail.
    list->vertexRefs[4] = 2; // not the list's own order
    const ModelBufferLayout layout = ModelBufferLayoutOf(kind, nm, k);
    // 0xCD fill marks every byte the writer leaves untouched.
    std::vector<uint8_t> out((size_t)layout.stride * 6, 0xCD);
    ASSERT_EQ(0, WriteDeviceVertices(list, out.data(), layout.stride));

    D3DVERTEXELEMENT9 elements[20];
    // The declaration index follows the layout's kind, normal map and set count; one is taken off
    // the returned count so only real elements are walked.
    const int count = BuildVertexDeclarationElements(nm * 27 + kind * 9 + k, elements) - 1;
    int covered = 0;
    for (int v = 0; v < 6; ++v) {
        SCOPED_TRACE(v);
        const uint8_t *vertex = out.data() + (size_t)layout.stride * v;
        // Source vertices are 16 × (kind + 2) bytes: 32 rigid, 48 with four weights, 64 with
        // eight.
        const uint8_t *source = AlignedSourceVertices(list) + (size_t)(16 * (kind + 2)) * v;
        const uint8_t *meshVertex = mesh->vertices + (size_t)mesh->vertexStride * list->vertexRefs[v];
        const ModelMeshVertexHead mh = Read<ModelMeshVertexHead>(meshVertex);
        const ModelNormal &normal = mesh->frame->normals[mh.normal];
        const float *position = kind == 0   ? ((const ModelSourceVertexRigid *)source)->position
                                : kind == 1 ? ((const ModelSourceVertex4 *)source)->position
                                            : ((const ModelSourceVertex8 *)source)->position;
        for (int e = 0; e < count; ++e) {
            const D3DVERTEXELEMENT9 &el = elements[e];
            const uint8_t *at = vertex + el.Offset;
            const int size = el.Type == D3DDECLTYPE_FLOAT4 ? 16 : el.Type == D3DDECLTYPE_FLOAT3 ? 12 : 4;
            covered = std::max(covered, el.Offset + size);
            switch (el.Usage) {
            case D3DDECLUSAGE_POSITION: ExpectFloats(at, position, 3, "position"); break;
            case D3DDECLUSAGE_BLENDINDICES: {
                const uint8_t *bones = kind == 1 ? ((const ModelSourceVertex4 *)source)->bones
                                       : el.UsageIndex == 0 ? ((const ModelSourceVertex8 *)source)->bones0
                                                            : ((const ModelSourceVertex8 *)source)->bones4;
                for (int b = 0; b < 4; ++b)
                    EXPECT_EQ(bones[b] * 3, at[b]) << "bone " << b;
                break;
            }
            case D3DDECLUSAGE_BLENDWEIGHT: {
                const float *weights = kind == 1 ? ((const ModelSourceVertex4 *)source)->weights
                                                 : ((const ModelSourceVertex8 *)source)->weights + 4 * el.UsageIndex;
                ExpectFloats(at, weights, 4, "weights");
                break;
            }
            case D3DDECLUSAGE_NORMAL: {
                // With tangents: tangent, binormal, then the normal.
                const Vector3 &vec = !nm ? normal.normal
                                     : el.UsageIndex == 0 ? normal.tangent
                                     : el.UsageIndex == 1 ? normal.binormal
                                                          : normal.normal;
                ExpectFloats(at, &vec.x, 3, "frame vector");
                break;
            }
            case D3DDECLUSAGE_COLOR:
                EXPECT_EQ(el.UsageIndex == 0 ? mh.diffuse : mh.specular, Read<uint32_t>(at)) << "colour";
                break;
            case D3DDECLUSAGE_TEXCOORD: {
                // Set n is read from the mesh vertex at 20 + 8n as two floats and written as four,
                // padded with 1.0 and 1.0.
                const float set[4] = {Read<float>(meshVertex + 20 + 8 * el.UsageIndex),
                                      Read<float>(meshVertex + 24 + 8 * el.UsageIndex), 1.0f, 1.0f};
                ExpectFloats(at, set, 4, "set");
                break;
            }
            default: ADD_FAILURE() << "usage " << (int)el.Usage;
            }
        }
        // The elements must reach the end of the stride, except for kind 0 without normal map,
        // whose last 32 bytes stay 0xCD.
        EXPECT_EQ(layout.stride - (kind == 0 && !nm ? 32 : 0), covered);
        for (int b = covered; b < layout.stride; ++b)
            ASSERT_EQ(0xCD, vertex[b]) << "spare byte " << b;
    }
}

INSTANTIATE_TEST_SUITE_P(KindsMapsAndSets, ModelVertexLayouts,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(0, 1),
                                            ::testing::Values(0, 1, 8)));

// ---- Index checks ----

TEST_F(ModelBuffers, IndicesOutsideTheirArraysAreFound)
{
    // Each case builds a fresh model (six positions, a six-vertex mesh, two lists, the second of
    // six vertices), checks that it passes, spoils one index and expects -1; only "nothing" must
    // still pass.
    struct Case {
        const char *what;
        void (*spoil)(ModelBaseData *);
    } cases[] = {
        {"nothing", [](ModelBaseData *) {}},
        {"vertex reference", [](ModelBaseData *b) { b->triangleLists[1].vertexRefs[2] = 6; }},
        {"negative reference", [](ModelBaseData *b) { b->triangleLists[1].vertexRefs[0] = -1; }},
        {"position index",
         [](ModelBaseData *b) {
             ((ModelMeshVertexHead *)b->meshes[0].vertices)->position = b->frames[0].positionCount;
         }},
        {"normal index", [](ModelBaseData *b) { ((ModelMeshVertexHead *)b->meshes[0].vertices)->normal = -3; }},
        {"triangle index", [](ModelBaseData *b) { b->triangleLists[1].indices[5] = 6; }},
        {"filtered index", [](ModelBaseData *b) {
             // Static storage, so the pointer stays valid while the base holds it until teardown;
             // 9 lies past the first list's three vertices.
             static uint16_t filtered[3] = {0, 1, 9};
             b->triangleLists[0].filteredIndices = filtered;
             b->triangleLists[0].filteredIndexCount = 3;
         }},
        {"texture coordinate sets", [](ModelBaseData *b) { b->meshes[0].uvSetCount = 9; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ModelSpec spec;
        spec.frames[0].positionCount = 6;
        spec.meshes[0].vertexCount = 6;
        spec.meshes[0].lists.assign(2, TriangleListSpec());
        spec.meshes[0].lists[1].vertexCount = 6;
        ModelBaseData *base = Base(BuildModelBase(spec));
        EXPECT_EQ(0, CheckModelBufferIndices(base));
        c.spoil(base);
        // Function pointers tell the "nothing" case apart from the rest.
        EXPECT_EQ(c.spoil == cases[0].spoil ? 0 : -1, CheckModelBufferIndices(base));
    }
}

// ---- Source data of a list ----

void SetPairs(ModelFrame *frame, int position, std::vector<std::pair<int32_t, float>> pairs)
{
    // Pair j of a position record follows its 12-byte position: an int32 frame at 12 + 8j, then
    // its float weight.
    uint8_t *record = frame->positions + (size_t)frame->positionStride * position;
    for (size_t j = 0; j < pairs.size(); ++j) {
        memcpy(record + 12 + 8 * j, &pairs[j].first, 4);
        memcpy(record + 16 + 8 * j, &pairs[j].second, 4);
    }
}

TEST_F(ModelBuffers, FillTakesPositionsNormalsAndBoneSlots)
{
    ModelSpec spec;
    spec.frames[0].positionCount = 3;
    spec.frames[0].maxWeights = 5;
    TriangleListSpec rigid, four, eight, free;
    four.vertexKind = MODEL_VERTEX_WEIGHTS4;
    // Bone slots: frame 6 is slot 0, 3 is slot 1 and 8 is slot 2; any other frame takes slot 3,
    // the bone count.
    four.bones = {6, 3, 8};
    eight.vertexKind = MODEL_VERTEX_WEIGHTS8;
    eight.bones = {6, 3, 8};
    free.vertexKind = MODEL_VERTEX_FREE;
    free.freeWeightCount = 6;
    spec.meshes[0].lists = {rigid, four, eight, free};
    ModelBaseData *base = Base(BuildModelBase(spec));
    ModelFrame *frame = &base->frames[0];
    // Vertex 0: five pairs, frame 5 missing from the bones; vertex 1 ends
    // early at frame -1; vertex 2 has no pair.
    SetPairs(frame, 0, {{3, 0.5f}, {5, 0.25f}, {8, 0.125f}, {6, 0.0625f}, {3, 0.03125f}});
    SetPairs(frame, 1, {{8, 0.75f}, {-1, 9.0f}, {3, 0.5f}});
    SetPairs(frame, 2, {{-1, 0}});
    for (int l = 0; l < 4; ++l)
        ASSERT_EQ(0, FillTriangleListVertices(&base->triangleLists[l])) << l;

    const float *p0 = (const float *)frame->positions;
    const Vector3 &n0 = frame->normals[0].normal;
    const ModelSourceVertexRigid r = Read<ModelSourceVertexRigid>(AlignedSourceVertices(&base->triangleLists[0]));
    const float rigidExpected[8] = {p0[0], p0[1], p0[2], 1.0f, n0.x, n0.y, n0.z, 0.0f};
    ExpectFloats((const uint8_t *)&r, rigidExpected, 8, "rigid");

    const uint8_t *src4 = AlignedSourceVertices(&base->triangleLists[1]);
    const ModelSourceVertex4 v0 = Read<ModelSourceVertex4>(src4), v1 = Read<ModelSourceVertex4>(src4 + 48),
                             v2 = Read<ModelSourceVertex4>(src4 + 96);
    const float w0[4] = {0.5f, 0.25f, 0.125f, 0.0625f}, w1[4] = {0.75f, 0, 0, 0}, none[4] = {};
    ExpectFloats((const uint8_t *)v0.weights, w0, 4, "weights 0");
    // Vertex 0's frames 3, 5, 8, 6 map to slots 1, 3, 2, 0; the four-weight kind keeps only the
    // first four pairs.
    EXPECT_EQ(0, memcmp(v0.bones, "\x01\x03\x02\x00", 4)) << "frame 5 takes the bone count";
    ExpectFloats((const uint8_t *)v1.weights, w1, 4, "weights 1");
    // Frame -1 ends vertex 1's pairs, so its weight 9.0 and the pair after it are dropped.
    EXPECT_EQ(0, memcmp(v1.bones, "\x02\x00\x00\x00", 4));
    ExpectFloats((const uint8_t *)v2.weights, none, 4, "weights 2");
    ExpectFloats((const uint8_t *)v0.position, rigidExpected, 4, "position");
    ExpectFloats((const uint8_t *)v0.normal, rigidExpected + 4, 3, "normal");

    const ModelSourceVertex8 e0 = Read<ModelSourceVertex8>(AlignedSourceVertices(&base->triangleLists[2]));
    const float w8[8] = {0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0, 0, 0};
    ExpectFloats((const uint8_t *)e0.weights, w8, 8, "eight weights");
    EXPECT_EQ(0, memcmp(e0.bones0, "\x01\x03\x02\x00", 4));
    // The eight-weight kind keeps the fifth pair (frame 3, slot 1) in the second group of four.
    EXPECT_EQ(0, memcmp(e0.bones4, "\x01\x00\x00\x00", 4));
    ExpectFloats((const uint8_t *)e0.position, rigidExpected, 3, "eight position");

    // Kind 3: the pairs unchanged, at most the frame's five, then (-1, 0).
    const uint8_t *f0 = AlignedSourceVertices(&base->triangleLists[3]);
    ExpectFloats(f0, rigidExpected, 8, "free head");
    const int32_t frames[6] = {3, 5, 8, 6, 3, -1};
    const float weights[6] = {0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0};
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(frames[j], Read<int32_t>(f0 + 32 + 8 * j)) << j;
        EXPECT_EQ(weights[j], Read<float>(f0 + 36 + 8 * j)) << j;
    }
    // Vertex 1 ends at frame -1: the rest are (-1, 0), not the record's.
    EXPECT_EQ(-1, Read<int32_t>(f0 + 80 + 32 + 8));
    EXPECT_EQ(0.0f, Read<float>(f0 + 80 + 36 + 8));
}

TEST_F(ModelBuffers, FillRefusesReferencesOutsideTheFrame)
{
    ModelBaseData *base = Base(BuildModelBase(SimpleModelSpec()));
    ModelTriangleList *list = &base->triangleLists[0];
    // Three rigid source vertices of 32 bytes each: the refused fill must leave all 96 bytes as
    // they were.
    const std::vector<uint8_t> before(AlignedSourceVertices(list), AlignedSourceVertices(list) + 96);
    ((ModelMeshVertexHead *)list->mesh->vertices)->position = 3;
    EXPECT_EQ(-1, FillTriangleListVertices(list));
    EXPECT_EQ(0, memcmp(before.data(), AlignedSourceVertices(list), 96));
    ((ModelMeshVertexHead *)list->mesh->vertices)->position = 0;
    list->vertexKind = MODEL_VERTEX_FREE; // its stride cannot hold the pairs
    list->freeWeightCount = 2;
    // Two pairs need 32 + 2 × 8 = 48 bytes, more than the 40-byte stride.
    list->freeVertexStride = 40;
    EXPECT_EQ(-1, FillTriangleListVertices(list));
}

TEST_F(ModelBuffers, FilteredIndicesKeepTrianglesOfUnflaggedVertices)
{
    ModelSpec spec;
    spec.meshes[0].vertexCount = 5;
    spec.meshes[0].lists[0].vertexCount = 5;
    // Four triangles, (0,1,2), (2,3,4), (4,1,0) and (3,4,2); clearing the flags of 0, 1, 2 and 4
    // leaves vertex 3 flagged, so only the first and third triangles survive.
    spec.meshes[0].lists[0].indices = {0, 1, 2, 2, 3, 4, 4, 1, 0, 3, 4, 2};
    ModelBaseData *base = Base(BuildModelBase(spec));
    ModelMesh *mesh = &base->meshes[0];
    for (int v : {0, 1, 2, 4})
        ((ModelMeshVertexHead *)(mesh->vertices + (size_t)mesh->vertexStride * v))->flags = 0;
    ModelTriangleList *list = &base->triangleLists[0];
    std::vector<uint16_t> filtered(12, 0xEEEE);
    list->filteredIndices = filtered.data();
    EXPECT_EQ(0, BuildFilteredTriangleIndices(list));
    EXPECT_EQ(6, list->filteredIndexCount);
    // The seventh entry still holds 0xEEEE, so nothing is written past the six kept indices.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 4, 1, 0, 0xEEEE}),
              std::vector<uint16_t>(filtered.begin(), filtered.begin() + 7));
    // Detached from the vector's storage before the test returns, since the list outlives the
    // vector until teardown releases it.
    list->filteredIndices = nullptr;
    list->filteredIndexCount = 0;
}

// ---- Sine table ----

TEST(ModelSineTable, EveryEntryIsTheDoubleSineOfTheFloatAngle)
{
    std::vector<float> table(MODEL_SINE_TABLE_SIZE);
    FillModelSineTable(table.data());
    for (int i = 0; i < MODEL_SINE_TABLE_SIZE; ++i) {
        // Volatile forces each step to be rounded to float, so the angle i × pi × 2 / 65536
        // matches the table's float arithmetic and the sine can be compared bit for bit.
        volatile float angle = (float)i * 3.1415927f;
        angle = angle * 2.0f;
        angle = angle * (1.0f / 65536.0f);
        const float expected = (float)sin((double)angle);
        uint32_t a, b;
        memcpy(&a, &expected, 4);
        memcpy(&b, &table[(size_t)i], 4);
        ASSERT_EQ(a, b) << i;
    }
    EXPECT_EQ(0.0f, table[0]);
    // Entry 16384 is a quarter turn, so its sine rounds to exactly 1.
    EXPECT_EQ(1.0f, table[16384]);
    EXPECT_EQ(-8.742278e-08f, table[32768]); // the float pi is a little short of pi
}

} // namespace
