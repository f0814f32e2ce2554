// Optimisation passes: duplicate positions, mesh vertices and list
// references merged with everything renumbered; skin infos merged, sorted
// and linked to their bone frames.
#include "VnModelPassFixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

using namespace Vornel;
using namespace VnModelTest;

namespace {

// Merge fixture that adds two helpers for writing vertex data straight into the frame and mesh
// buffers built by the pass fixture.
class ModelOptimize : public ModelPassTest {
protected:
    static ModelMeshVertexHead Head(const ModelMesh *mesh, int32_t v) { return MeshVertexHeadOf(mesh, v); }
    // Writes one position record as 12 bytes of xyz followed by one 8-byte slot per weight: an
    // int32 bone index at 12+8k and a float weight at 16+8k. Slots beyond the given list get index
    // -1 and weight 0. With maxWeightsPerVertex 2, {{5, 0.5f}} writes (5, 0.5) then (-1, 0).
    // Entries past maxWeightsPerVertex are never written.
    static void SetPosition(ModelFrame *frame, int i, float x, float y, float z, std::vector<std::pair<int32_t, float>> w)
    {
        uint8_t *p = frame->positions + (size_t)frame->positionStride * i;
        const float xyz[3] = {x, y, z};
        memcpy(p, xyz, 12);
        for (int k = 0; k < frame->maxWeightsPerVertex; ++k) {
            const int32_t index = k < (int)w.size() ? w[k].first : -1;
            const float weight = k < (int)w.size() ? w[k].second : 0.0f;
            memcpy(p + 12 + 8 * k, &index, 4);
            memcpy(p + 16 + 8 * k, &weight, 4);
        }
    }
};

// Records are compared byte for byte, padding weights included. Record 1 differs from 0 only in
// its second weight slot. Records 2 and 3 differ only in the sign bit of zero. Only record 4 is an
// exact copy of 0.
TEST_F(ModelOptimize, PositionsMergeOnlyWhenEveryBitAndWeightMatches)
{
    ModelSpec spec;
    spec.frames[0].positionCount = 6;
    spec.frames[0].maxWeights = 2;
    spec.meshes[0].vertexCount = 6;
    spec.meshes[0].lists[0].vertexCount = 6;
    ModelBaseHandle handle = BuildModelBase(spec);
    ModelBaseData *base = Base(handle);
    ModelFrame *frame = &base->frames[0];
    ModelMesh *mesh = &frame->meshes[0];
    SetPosition(frame, 0, 1, 2, 3, {{5, 0.5f}});
    SetPosition(frame, 1, 1, 2, 3, {{5, 0.5f}, {6, 0.5f}}); // a longer weight list
    SetPosition(frame, 2, -0.0f, 2, 3, {});
    SetPosition(frame, 3, 0.0f, 2, 3, {});                  // -0.0 differs
    SetPosition(frame, 4, 1, 2, 3, {{5, 0.5f}});            // a copy of 0
    SetPosition(frame, 5, 7, 8, 9, {});
    // A struct copy taken before the merge, so the byte totals can be compared afterwards.
    const ModelBaseData before = *base;
    ASSERT_EQ(0, MergeDuplicateVertices(frame));
    // Positions 0 and 4 fold together, so the count drops from six to five and the shared position
    // bytes shrink by exactly one stride.
    EXPECT_EQ(5, frame->positionCount);
    EXPECT_EQ(before.positionBytes - frame->positionStride, base->positionBytes);
    // Vertex 4 now names position 0. Vertex 5's position moves down from slot 5 to slot 4, which
    // the x of 7 read at record 4 confirms.
    const int32_t expected[6] = {0, 1, 2, 3, 0, 4};
    for (int v = 0; v < 6; ++v)
        EXPECT_EQ(expected[v], Head(mesh, v).position) << v;
    float x;
    memcpy(&x, frame->positions + (size_t)frame->positionStride * 4, 4);
    EXPECT_EQ(7.0f, x);
}

// Vertex 2 becomes a byte copy of vertex 0. The faces {0,1,2} and {2,1,3} should turn into {0,1,0}
// and {0,1,2}: vertex 2 folds onto 0, and vertex 3 is renumbered to 2.
TEST_F(ModelOptimize, ByteCopyOfAVertexIsMergedAndEverythingRenumbered)
{
    ModelSpec spec;
    spec.frames[0].positionCount = 3;
    spec.meshes[0].vertexCount = 4;
    spec.meshes[0].lists[0].vertexCount = 4;
    spec.meshes[0].lists[0].indices = {0, 1, 2, 2, 1, 3};
    ModelBaseHandle handle = BuildModelBase(spec);
    ModelBaseData *base = Base(handle);
    ModelFrame *frame = &base->frames[0];
    ModelMesh *mesh = &frame->meshes[0];
    ModelTriangleList *list = &mesh->triangleLists[0];
    const int32_t stride = mesh->vertexStride;
    memcpy(mesh->vertices + 2 * stride, mesh->vertices, stride); // vertices 0, 1, 0', 2
    // The list's source vertices are filled after the copy, so they too hold 0 and 0' as equal
    // records.
    ASSERT_EQ(0, FillTriangleListVertices(list));
    // Source vertices are 32 bytes each. The fourth one is saved to check that it slides into slot
    // 2.
    std::vector<uint8_t> lastSource(AlignedSourceVertices(list) + 3 * 32, AlignedSourceVertices(list) + 4 * 32);
    std::vector<uint8_t> lastVertex(mesh->vertices + 3 * stride, mesh->vertices + 4 * stride);
    // The shape names vertices 2 and 3. After the merge these must read 0 and 2, as the checks on
    // moved[] show.
    ModelShapeVertex moved[2] = {{2, {1, 0, 0}, {}}, {3, {0, 1, 0}, {}}};
    ModelShapeEntry entry = {mesh, 2, moved, 0};
    ModelShape shape = {1, &entry};
    // The shape lives on the stack, so shapeCount is set back to 0 before the test ends.
    frame->shapeCount = 1;
    frame->shapes = &shape;
    // A built attribute array is expected to be dropped by the merge, since it describes the old
    // vertex order.
    list->attributeArray = TrackedAlloc(16, nullptr, 0);
    const ModelBaseData before = *base;
    const int32_t meshVertexTotal = frame->meshVertexTotal;

    ASSERT_EQ(0, MergeDuplicateVertices(frame));
    EXPECT_EQ(3, mesh->vertexCount);
    EXPECT_EQ(0, memcmp(lastVertex.data(), mesh->vertices + 2 * stride, stride));
    const int32_t faces[2][3] = {{0, 1, 0}, {0, 1, 2}};
    for (int f = 0; f < 2; ++f)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(faces[f][c], mesh->faces[f].vertices[c]);
    EXPECT_EQ(0, moved[0].vertex);
    EXPECT_EQ(2, moved[1].vertex);
    // The list named 0 and 0': one reference fewer, its indices following.
    ASSERT_EQ(3, list->vertexCount);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), std::vector<int32_t>(list->vertexRefs, list->vertexRefs + 3));
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 0, 0, 1, 2}), std::vector<uint16_t>(list->indices, list->indices + 6));
    EXPECT_EQ(0, memcmp(lastSource.data(), AlignedSourceVertices(list) + 2 * 32, 32));
    EXPECT_EQ(nullptr, list->attributeArray);
    EXPECT_EQ(before.meshVertexBytes - stride, base->meshVertexBytes);
    EXPECT_EQ(meshVertexTotal - 1, frame->meshVertexTotal);
    EXPECT_EQ(before.listVertexTotal - 1, base->listVertexTotal);
    EXPECT_EQ(before.listVertexTotalB - 1, base->listVertexTotalB);
    EXPECT_EQ(before.kind0VertexTotal - 1, base->kind0VertexTotal);
    // The total shrinks by one mesh vertex (stride), one int32 list reference (4) and one 32-byte
    // source vertex.
    EXPECT_EQ(before.totalBytes - stride - 4 - 32, base->totalBytes);
    frame->shapeCount = 0;
}

// The filtered list counts from the list's first vertex as the indices do:
// it follows the merge, and so does every array built from the vertices.
TEST_F(ModelOptimize, FilteredIndicesAndVertexArraysFollowTheMergedList)
{
    std::vector<uint16_t> filtered;
    // The vector's storage backs the list's filtered indices, so editing it, as the next test
    // does, changes what the merge sees.
    const ModelBaseHandle handle = BuildRepeatedCornerQuad(&filtered);
    ModelBaseData *base = Base(handle);
    ModelFrame *frame = &base->frames[0];
    ModelTriangleList *list = &frame->meshes[0].triangleLists[0];
    // A nonzero edge size makes the offset positions depend on it, which the check at the end
    // uses.
    list->mesh->material->edgeSize = 0.5f;
    ASSERT_EQ(0, CheckModelBufferIndices(base));
    // The device-side arrays are built before the merge, so the merge must discard them.
    ASSERT_EQ(1, BuildTriangleListAttributeArray(list));
    ASSERT_EQ(1, BuildTriangleListOffsetPositions(list));

    ASSERT_EQ(0, MergeDuplicateVertices(frame));
    ASSERT_EQ(4, list->vertexCount);
    const std::vector<uint16_t> indices(list->indices, list->indices + list->indexCount);
    // Six vertices collapse to four. Each index is renumbered to its kept vertex.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 2, 1, 3}), indices);
    ASSERT_EQ(6, list->filteredIndexCount);
    EXPECT_EQ(indices, std::vector<uint16_t>(list->filteredIndices, list->filteredIndices + 6));
    EXPECT_EQ(0, CheckModelBufferIndices(base)) << "the device buffers take the merged list";
    // The arrays of six vertices are gone; rebuilt, they hold the four left.
    EXPECT_EQ(nullptr, list->attributeArray);
    ASSERT_EQ(nullptr, list->offsetPositions);
    ASSERT_EQ(1, BuildTriangleListOffsetPositions(list));
    ExpectOffsetPositionsOfTheVertices(list, 0.5f);
}

// A filtered index outside the list cannot be renumbered: refused.
TEST_F(ModelOptimize, FilteredIndexOutsideTheListIsRefused)
{
    std::vector<uint16_t> filtered;
    const ModelBaseHandle handle = BuildRepeatedCornerQuad(&filtered);
    ModelFrame *frame = &Base(handle)->frames[0];
    // With six list vertices, 6 lies one past the last valid index.
    filtered[4] = 6;
    EXPECT_EQ(-1, MergeDuplicateVertices(frame));
    EXPECT_EQ(6, frame->meshes[0].vertexCount) << "nothing merged";
    // The refusal is logged as well as returned.
    EXPECT_TRUE(Logged("Model Optimize Error : 頂点情報に範囲外を指すインデックスがあるため最適化できません"));
}

TEST_F(ModelOptimize, ScratchFailureAndBadIndices)
{
    ModelBaseHandle handle = BuildModelBase(SimpleModelSpec());
    ModelFrame *frame = &Base(handle)->frames[0];
    // A countdown of 1 fails the next allocation, which is the merge's scratch buffer. The
    // countdown is cleared straight after.
    SetAllocFailCountdown(1);
    EXPECT_EQ(-1, MergeDuplicateVertices(frame));
    SetAllocFailCountdown(0);
    EXPECT_TRUE(Logged("頂点情報最適化処理用のメモリの確保に失敗しました"));
    // A bad face index and a list reference of -1 each make the merge fail. Each is restored
    // before the next case.
    frame->meshes[0].faces[0].vertices[1] = 3;
    EXPECT_EQ(-1, MergeDuplicateVertices(frame));
    frame->meshes[0].faces[0].vertices[1] = 1;
    frame->meshes[0].triangleLists[0].vertexRefs[2] = -1;
    EXPECT_EQ(-1, MergeDuplicateVertices(frame));
    frame->meshes[0].triangleLists[0].vertexRefs[2] = 2;
    // A copy with no meshes has nothing to merge and succeeds.
    ModelFrame empty = *frame;
    empty.meshCount = 0;
    EXPECT_EQ(0, MergeDuplicateVertices(&empty));
}

// ---- Skin infos ----

class SkinMerge : public ModelOptimize {
protected:
    // Describes one skin info: its bone frame, the value placed on the first three diagonal
    // entries of its offset matrix, and its (frame, slot) uses.
    struct InfoSpec {
        int32_t boneFrame;
        float matrixValue;
        std::vector<ModelSkinUse> uses;
    };
    // Builds four frames and points each frame's skin slot table at a row of slots_. Infos are
    // laid out in spec order, and each info's uses are a contiguous run of uses_.
    ModelBaseData *Build(const std::vector<InfoSpec> &specs)
    {
        ModelSpec spec;
        spec.frames.resize(4);
        handle_ = BuildModelBase(spec);
        base_ = Base(handle_);
        for (int f = 0; f < 4; ++f)
            base_->frames[f].skinInfoSlots = slots_[f];
        infos_.clear();
        uses_.clear();
        // All uses are gathered before any info stores a pointer into uses_, because a later
        // insert could reallocate the vector and leave those pointers dangling.
        for (const InfoSpec &s : specs)
            uses_.insert(uses_.end(), s.uses.begin(), s.uses.end());
        // at is the running offset of the next info's run. For example, use counts 2, 1, 1 give
        // starts of 0, 2 and 3.
        int32_t at = 0;
        for (const InfoSpec &s : specs) {
            ModelSkinInfo info = {};
            for (int r = 0; r < 3; ++r)
                info.offsetMatrix.m[r][r] = s.matrixValue;
            info.boneFrame = s.boneFrame;
            info.useCount = (int32_t)s.uses.size();
            info.uses = uses_.data() + at;
            at += info.useCount;
            infos_.push_back(info);
        }
        base_->skinInfoCount = (int32_t)infos_.size();
        base_->skinInfos = infos_.data();
        base_->skinUseCount = (int32_t)uses_.size();
        base_->skinUses = uses_.data();
        return base_;
    }
    ModelBaseHandle handle_ = -1;
    ModelBaseData *base_ = nullptr;
    // slots_[frame][slot] is the pointer that a use naming (frame, slot) refers to. The tests
    // check that the merge rewrites each one to the info that ends up holding that use.
    ModelSkinInfo *slots_[4][8] = {};
    std::vector<ModelSkinInfo> infos_;
    std::vector<ModelSkinUse> uses_;
};

// Equal matrices alone do not merge infos; the bone frame must match too. This pass reports
// success with 1, unlike the vertex merge.
TEST_F(SkinMerge, EqualMatricesOnDifferentBonesStayApart)
{
    ModelBaseData *base = Build({{1, 2.0f, {{0, 0}}}, {2, 2.0f, {{0, 1}}}});
    ASSERT_EQ(1, MergeSkinWeightSets(base));
    EXPECT_EQ(2, base->skinInfoCount);
    EXPECT_EQ(1, base->frames[1].skinInfoCount);
    EXPECT_EQ(&base->skinInfos[0], base->frames[1].skinInfos);
    EXPECT_EQ(&base->skinInfos[1], base->frames[2].skinInfos);
}

// Infos 0 and 2 share bone 2 and matrix value 3, so they merge. Sorting by bone puts bone 1 first,
// so the merged info's three uses begin at skinUses+1, kept in input order.
TEST_F(SkinMerge, EqualBoneAndMatrixMergeWithUsesInInputOrder)
{
    ModelBaseData *base = Build({{2, 3.0f, {{0, 0}, {1, 0}}}, {1, 1.0f, {{0, 2}}}, {2, 3.0f, {{3, 1}}}});
    ASSERT_EQ(1, MergeSkinWeightSets(base));
    ASSERT_EQ(2, base->skinInfoCount);
    EXPECT_EQ(1, base->skinInfos[0].boneFrame);
    const ModelSkinInfo &merged = base->skinInfos[1];
    EXPECT_EQ(2, merged.boneFrame);
    ASSERT_EQ(3, merged.useCount);
    EXPECT_EQ(base->skinUses + 1, merged.uses);
    const int32_t frames[3] = {0, 1, 3}, slots[3] = {0, 0, 1};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(frames[k], merged.uses[k].frame);
        EXPECT_EQ(slots[k], merged.uses[k].slot);
        EXPECT_EQ(&merged, slots_[frames[k]][slots[k]]);
    }
    EXPECT_EQ(&base->skinInfos[0], slots_[0][2]);
    EXPECT_EQ(1, base->frames[2].skinInfoCount);
}

// Four distinct matrices mean nothing merges. Bones 3, 1, 2, 1 come out as 1, 1, 2, 3. Each
// frame's skinInfos points at the start of its bone's block, and frame 0, which is no bone, gets
// none.
TEST_F(SkinMerge, MixedBonesComeOutSortedInBlocks)
{
    ModelBaseData *base = Build({{3, 1.0f, {{0, 0}}}, {1, 2.0f, {{0, 1}}}, {2, 3.0f, {{0, 2}}}, {1, 4.0f, {{1, 0}}}});
    ASSERT_EQ(1, MergeSkinWeightSets(base));
    ASSERT_EQ(4, base->skinInfoCount);
    int32_t bones[4];
    for (int i = 0; i < 4; ++i) {
        bones[i] = base->skinInfos[i].boneFrame;
        ASSERT_EQ(1, base->skinInfos[i].useCount);
        EXPECT_EQ(&base->skinInfos[i], slots_[base->skinInfos[i].uses[0].frame][base->skinInfos[i].uses[0].slot]);
    }
    EXPECT_EQ((std::vector<int32_t>{1, 1, 2, 3}), std::vector<int32_t>(bones, bones + 4));
    EXPECT_EQ(2, base->frames[1].skinInfoCount);
    EXPECT_EQ(&base->skinInfos[0], base->frames[1].skinInfos);
    EXPECT_EQ(1, base->frames[3].skinInfoCount);
    EXPECT_EQ(&base->skinInfos[3], base->frames[3].skinInfos);
    EXPECT_EQ(0, base->frames[0].skinInfoCount);
    // A second merge leaves the same blocks.
    ASSERT_EQ(1, MergeSkinWeightSets(base));
    EXPECT_EQ(2, base->frames[1].skinInfoCount);
    EXPECT_EQ(1, base->frames[2].skinInfoCount);
    EXPECT_EQ(1, base->frames[3].skinInfoCount);
}

TEST_F(SkinMerge, NoInfosScratchFailureAndBadIndices)
{
    ModelBaseData *base = Build({});
    EXPECT_EQ(1, MergeSkinWeightSets(base));
    // Build overwrites handle_, so the empty model is released first.
    ReleaseModelBase(handle_);
    base = Build({{3, 1.0f, {{0, 0}}}, {1, 2.0f, {{0, 1}}}});
    SetAllocFailCountdown(1);
    // On scratch failure the pass returns 0 and leaves the infos unsorted: bone 3 is still first.
    EXPECT_EQ(0, MergeSkinWeightSets(base));
    SetAllocFailCountdown(0);
    EXPECT_TRUE(Logged("Model Optimize Error : スキニングメッシュ情報最適化処理で使用するテンポラリバッファの確保に失敗しました"));
    EXPECT_EQ(3, base->skinInfos[0].boneFrame);
    // Bone frame 4 is past the four frames, and a use with frame -1 is out of range; both are
    // rejected with 0.
    base->skinInfos[0].boneFrame = 4;
    EXPECT_EQ(0, MergeSkinWeightSets(base));
    base->skinInfos[0].boneFrame = 3;
    base->skinUses[1].frame = -1;
    EXPECT_EQ(0, MergeSkinWeightSets(base));
}

} // namespace
