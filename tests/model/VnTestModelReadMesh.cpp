// Model-read data (key-set lists, the string area) and the mesh passes:
// triangulation, welding, the influence test table and the vertex
// tolerance test, on small read data built in memory.
#include "VnModelReadFixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <cmath>

#include <string>
#include <vector>

using namespace Vornel;
using namespace VnModelTest;

namespace {

const char *const TRIANGULATE_FAILED = "Read Model Error : ３ポリ変換後のデータを格納するメモリ領域の確保に失敗しました";
const char *const WELD_FAILED =
    "Read Model Convert Error : 頂点最適化処理で使用するテンポラリバッファの確保に失敗しました";
const char *const TABLE_FAILED = "Read Model Error : テスト用頂点データを格納するバッファの確保に失敗しました";

// ---- Read data ----

class ReadData : public ReadFixture {
protected:
    // Both lists walked both ways hold exactly the expected sets.
    void ExpectLists(const ReadAnimNode *node, const std::vector<ReadKeySet *> &inNode,
                     const std::vector<ReadKeySet *> &inData)
    {
        // The forward walk follows next links from the first set, and the backward walk follows
        // prev links from the last set, inserting at the front so that both come out first to
        // last. Comparing both with the expected order checks that the next and prev links agree
        // and that both ends are right.
        std::vector<ReadKeySet *> forward, backward;
        for (ReadKeySet *s = node->firstKeySet; s != nullptr; s = s->nextInNode)
            forward.push_back(s);
        for (ReadKeySet *s = node->lastKeySet; s != nullptr; s = s->prevInNode)
            backward.insert(backward.begin(), s);
        EXPECT_EQ(inNode, forward);
        EXPECT_EQ(inNode, backward);
        EXPECT_EQ((int32_t)inNode.size(), node->keySetCount);
        forward.clear();
        backward.clear();
        // The same checks are run on the data-wide list, which threads the sets of every node in
        // one order through nextInData and prevInData.
        for (ReadKeySet *s = data_.firstKeySet; s != nullptr; s = s->nextInData)
            forward.push_back(s);
        for (ReadKeySet *s = data_.lastKeySet; s != nullptr; s = s->prevInData)
            backward.insert(backward.begin(), s);
        EXPECT_EQ(inData, forward);
        EXPECT_EQ(inData, backward);
        EXPECT_EQ((int32_t)inData.size(), data_.keySetCount);
    }
};

TEST_F(ReadData, KeySetsJoinBothListsAndLeaveThem)
{
    // Two nodes share one data_, so the data-wide list mixes their sets while each node's list
    // holds only its own.
    ReadAnimNode *n1 = AddReadNode(&data_), *n2 = AddReadNode(&data_);
    ReadKeySet *a1 = AppendReadKeySet(&data_, n1);
    ASSERT_NE(nullptr, a1);
    ExpectLists(n1, {a1}, {a1});
    // memcmp compares every byte of the struct, including padding. The new set must therefore be
    // fully zeroed apart from timeKind 1, with null links because it is alone in both lists.
    ReadKeySet empty = {};
    empty.timeKind = 1;
    EXPECT_EQ(0, memcmp(&empty, a1, sizeof(ReadKeySet))) << "index 0, explicit timing, nothing else";

    // The appends alternate between the nodes, giving the data-wide order a1, b1, a2, b2, a3.
    ReadKeySet *b1 = AppendReadKeySet(&data_, n2), *a2 = AppendReadKeySet(&data_, n1);
    ReadKeySet *b2 = AppendReadKeySet(&data_, n2), *a3 = AppendReadKeySet(&data_, n1);
    ExpectLists(n1, {a1, a2, a3}, {a1, b1, a2, b2, a3});
    ExpectLists(n2, {b1, b2}, {a1, b1, a2, b2, a3});
    // index counts sets across the whole data in append order, not within the node: b1 was
    // appended second, so its index is 1, and a3 fifth, so its index is 4.
    EXPECT_EQ(1, b1->index);
    EXPECT_EQ(4, a3->index);

    // One remove call unlinks the set from its node's list and from the data-wide list together.
    RemoveReadKeySet(&data_, n1, a1); // first of both lists
    ExpectLists(n1, {a2, a3}, {b1, a2, b2, a3});
    RemoveReadKeySet(&data_, n1, a3); // last of both
    ExpectLists(n1, {a2}, {b1, a2, b2});
    RemoveReadKeySet(&data_, n2, b2); // inside the data list, last of its node
    ExpectLists(n2, {b1}, {b1, a2});
    RemoveReadKeySet(&data_, n1, a2); // the node's only set
    ExpectLists(n1, {}, {b1});

    // A countdown of 1 fails the next allocation: the append returns null and neither list gains
    // an entry.
    SetAllocFailCountdown(1);
    EXPECT_EQ(nullptr, AppendReadKeySet(&data_, n2));
    ExpectLists(n2, {b1}, {b1});
}

TEST_F(ReadData, StringsAdvanceByWholeWordsAndStopAtTheCapacity)
{
    char area[24];
    memset(area, '#', sizeof area);
    // The capacity is 20 bytes of a 24-byte area. The 4 bytes beyond it keep their '#' fill, so
    // any write past the capacity would show.
    ReadStringArea strings = {0, area, 20};
    // Each copy takes its length plus the terminator, rounded up to a multiple of 4: "" needs 1
    // and takes 4, "abc" needs 4 and takes 4 (used 8), "abcd" needs 5 and takes 8 (used 16), "xyz"
    // needs 4 (used 20).
    const struct {
        const char *text;
        int32_t used; // after the copy
    } cases[] = {{"", 4}, {"abc", 8}, {"abcd", 16}, {"xyz", 20}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const int32_t before = strings.used;
        char *copy = AddReadString(&strings, c.text);
        // Each copy starts at the offset that was in use before the call.
        EXPECT_EQ(area + before, copy);
        EXPECT_STREQ(c.text, copy);
        EXPECT_EQ(c.used, strings.used);
    }
    // The area is full: even the empty text is refused and nothing written.
    EXPECT_EQ(nullptr, AddReadString(&strings, ""));
    // With 12 bytes used, "abcdefgh" needs 9 bytes, rounded to 12, and only 8 remain. The call is
    // refused, used stays at 12, and the earlier "xyz" at offset 16 is left intact.
    strings.used = 12;
    EXPECT_EQ(nullptr, AddReadString(&strings, "abcdefgh")); // needs 12, 8 left
    EXPECT_EQ(12, strings.used);
    EXPECT_EQ(0, memcmp("xyz", area + 16, 4));
    // The byte just past the capacity is unchanged, so the refused copies wrote nothing.
    EXPECT_EQ('#', area[20]);
}

// ---- Triangulation ----

class ReadTriangulation : public ReadFixture {};

TEST_F(ReadTriangulation, TrianglesAloneAreLeftAsTheyWere)
{
    std::vector<ReadFace> faces = {MakeReadFace(1, 3), MakeReadFace(2, 3)};
    // A nonzero triangulated flag is planted to show that faces already holding 3 corners are not
    // rewritten at all.
    faces[1].triangulated = 7;
    ReadMesh *mesh = AddReadMesh(&data_, faces, {});
    ReadFace *before = mesh->faces;
    // The newest block and the tracked block count are recorded to prove that no block is
    // allocated when no face needs splitting.
    const ModelBlockHeader *newest = data_.blocks.newest;
    const int32_t blocks = GetTrackedBlockCount();
    EXPECT_EQ(1, TriangulateReadFaces(&data_, mesh));
    EXPECT_EQ(before, mesh->faces);
    EXPECT_EQ(2u, mesh->faceCount);
    EXPECT_EQ(0, memcmp(faces.data(), mesh->faces, 2 * sizeof(ReadFace)));
    EXPECT_EQ(newest, data_.blocks.newest);
    EXPECT_EQ(blocks, GetTrackedBlockCount());
}

// The sources have 3, 4, 5 and 6 corners. Each n-corner face becomes n − 2 triangles, so 1 + 2 + 3
// + 4 gives 10 in all.
TEST_F(ReadTriangulation, PolygonsBecomeFansInOrderWithAllTheirLists)
{
    std::vector<ReadFace> faces = {MakeReadFace(1, 3, 4), MakeReadFace(2, 4, 5), MakeReadFace(3, 5, 6),
                                   MakeReadFace(4, 6, 7)};
    ReadMesh *mesh = AddReadMesh(&data_, faces, {});
    ReadFace *old = mesh->faces;
    ASSERT_EQ(1, TriangulateReadFaces(&data_, mesh));
    // A new face array replaces the mesh's faces, while the old array's contents are left as they
    // were.
    ASSERT_NE(old, mesh->faces);
    EXPECT_EQ(0, memcmp(faces.data(), old, faces.size() * sizeof(ReadFace))) << "the old array stays";

    // Each source keeps its slot with corners 0, 1 and its last corner. The remaining triangles
    // follow after all sources, in face order. The hexagon, for example, gives (0,1,5) in place,
    // then (5,1,2), (5,2,4) and (4,2,3), which covers all six corners.
    const struct {
        int id, a, b, c;
        bool inPlace;
    } expected[] = {
        {1, 0, 1, 2, true}, {2, 0, 1, 3, true}, {3, 0, 1, 4, true}, {4, 0, 1, 5, true}, // the sources
        {2, 3, 1, 2, false},                                                               // quad
        {3, 4, 1, 2, false}, {3, 4, 2, 3, false},                                          // pentagon
        {4, 5, 1, 2, false}, {4, 5, 2, 4, false}, {4, 4, 2, 3, false},                     // hexagon
    };
    ASSERT_EQ(10u, mesh->faceCount);
    for (size_t f = 0; f < 10; ++f) {
        SCOPED_TRACE(f);
        const ReadFace &face = mesh->faces[f];
        const auto &e = expected[f];
        EXPECT_EQ(3u, face.cornerCount);
        // The 3-corner source keeps flag 0. Every triangle cut from a polygon, including the one
        // left in its slot, is flagged 1.
        EXPECT_EQ(e.id == 1 ? 0u : 1u, face.triangulated);
        EXPECT_EQ(e.id + 3, face.material);
        const int corners[3] = {e.a, e.b, e.c};
        // All 11 per-corner lists move with the chosen corner. ReadCornerValue gives the value the
        // helper stored for that face id, list and corner.
        for (int slot = 0; slot < 3; ++slot)
            for (int list = 0; list < 11; ++list)
                ASSERT_EQ(ReadCornerValue(e.id, list, corners[slot]), ReadCornerList(face, list, slot))
                    << "slot " << slot << " list " << list;
        // Only the triangle left in the source's slot keeps the face normal; appended triangles
        // start with a zero normal.
        const float normal = e.inPlace ? 0.25f : 0.0f;
        EXPECT_EQ(normal, face.faceNormal.x);
        EXPECT_EQ(e.inPlace ? 0.75f : 0.0f, face.faceNormal.z);
    }
}

TEST_F(ReadTriangulation, FailedBlockLeavesTheMeshAndLogs)
{
    ReadMesh *mesh = AddReadMesh(&data_, {MakeReadFace(1, 3), MakeReadFace(2, 5)}, {});
    ReadFace *before = mesh->faces;
    // The first allocation fails, so the pass returns 0 with the old array and counts untouched,
    // and writes the failure line.
    SetAllocFailCountdown(1);
    EXPECT_EQ(0, TriangulateReadFaces(&data_, mesh));
    EXPECT_EQ(before, mesh->faces);
    EXPECT_EQ(2u, mesh->faceCount);
    EXPECT_EQ(5u, mesh->faces[1].cornerCount);
    EXPECT_TRUE(Logged(TRIANGULATE_FAILED)) << ReadLog();
}

TEST_F(ReadTriangulation, CornerCountsOutsideThreeToThirtyTwoAreRefused)
{
    // Each round adds a fresh mesh whose first, valid 4-corner face must stay unsplit. The whole
    // mesh is therefore checked before anything changes, and no block is allocated.
    for (int corners : {0, 2, 33, 1000}) {
        SCOPED_TRACE(corners);
        ReadMesh *mesh = AddReadMesh(&data_, {MakeReadFace(1, 4), MakeReadFace(2, corners)}, {});
        ReadFace *before = mesh->faces;
        const ModelBlockHeader *newest = data_.blocks.newest;
        EXPECT_EQ(0, TriangulateReadFaces(&data_, mesh));
        EXPECT_EQ(before, mesh->faces);
        EXPECT_EQ(2u, mesh->faceCount);
        EXPECT_EQ(4u, mesh->faces[0].cornerCount);
        EXPECT_EQ(newest, data_.blocks.newest);
    }
    // These refusals write no read-model error line, unlike the allocation failure.
    EXPECT_EQ(std::string::npos, ReadLog().find("Read Model Error"));
    // Thirty-two corners is the largest polygon taken.
    ReadMesh *mesh = AddReadMesh(&data_, {MakeReadFace(1, 32)}, {});
    ASSERT_EQ(1, TriangulateReadFaces(&data_, mesh));
    // A 32-corner face gives 32 − 2 = 30 triangles.
    EXPECT_EQ(30u, mesh->faceCount);
}

// ---- Welding ----

class ReadWelding : public ReadFixture {
protected:
    // Face ids start at 1, and each face's corner count is taken from its index list.
    ReadMesh *Mesh(const std::vector<Vector3> &positions, const std::vector<std::vector<uint32_t>> &triangles)
    {
        std::vector<ReadFace> faces;
        for (size_t f = 0; f < triangles.size(); ++f)
            faces.push_back(MakeReadFace((int)f + 1, (int)triangles[f].size(), 0, triangles[f]));
        return AddReadMesh(&data_, faces, positions);
    }
    // Returns a face's position indices, the only list that welding renumbers.
    static std::vector<uint32_t> Corners(const ReadFace &face)
    {
        return std::vector<uint32_t>(face.positionIndex, face.positionIndex + face.cornerCount);
    }
};

// Only one axis differs in each case, and a difference equal to the bound still welds. The next
// float above the bound does not.
TEST_F(ReadWelding, ToleranceIncludesItsBound)
{
    const float bound = 0.00001f;
    const struct {
        const char *what;
        Vector3 first, second;
        bool welded;
    } cases[] = {
        {"0.000005 on x", {1, 2, 3}, {1.000005f, 2, 3}, true},
        {"0.00002 on x", {1, 2, 3}, {1.00002f, 2, 3}, false},
        {"0.00002 on z", {1, 2, 3}, {1, 2, 3.00002f}, false},
        {"the bound on y", {1, 0, 3}, {1, bound, 3}, true},
        {"the bound the other way", {1, bound, 3}, {1, 0, 3}, true},
        {"just past the bound", {1, 0, 3}, {1, std::nextafter(bound, 1.0f), 3}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ReadMesh *mesh = Mesh({c.first, c.second, {7, 7, 7}}, {{0, 1, 2}});
        // Welding the second position into the first leaves 2 positions. The third position is
        // renumbered from 2 to 1, so the corners become {0, 0, 1}.
        ASSERT_EQ(1, WeldReadVertices(nullptr, mesh));
        EXPECT_EQ(c.welded ? 2u : 3u, mesh->positionCount);
        EXPECT_EQ(c.welded ? (std::vector<uint32_t>{0, 0, 1}) : (std::vector<uint32_t>{0, 1, 2}),
                  Corners(mesh->faces[0]));
    }
}

// Positions 0 and 1 coincide, so whether they weld depends only on their skin entries: each skin's
// entries must match in bone and weight. Entries are compared record by record rather than as
// sets, so one record twice does not equal two different records. An entry naming a position past
// the positions plays no part.
TEST_F(ReadWelding, OnlyEqualInfluencesWeld)
{
    struct Entry {
        int skin;
        uint32_t position;
        float weight;
    };
    const struct {
        const char *what;
        std::vector<Entry> entries;
        bool welded;
    } cases[] = {
        {"no skin", {}, true},
        {"same bone and weight", {{0, 0, 0.5f}, {0, 1, 0.5f}}, true},
        {"one unskinned", {{0, 0, 0.5f}}, false},
        {"other weight", {{0, 0, 0.5f}, {0, 1, 0.25f}}, false},
        {"other bone", {{0, 0, 0.5f}, {1, 1, 0.5f}}, false},
        {"two bones each", {{0, 0, 0.5f}, {0, 1, 0.5f}, {1, 1, 0.5f}, {1, 0, 0.5f}}, true},
        {"one record twice on each", {{0, 0, 0.5f}, {0, 0, 0.5f}, {0, 1, 0.5f}, {0, 1, 0.5f}}, true},
        {"two records against one record twice", {{0, 0, 0.5f}, {0, 1, 0.5f}, {0, 1, 0.5f}, {1, 0, 0.5f}}, false},
        {"an entry past the positions is ignored", {{0, 0, 0.5f}, {0, 1, 0.5f}, {1, 9, 0.5f}}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ReadMesh *mesh = Mesh({{1, 1, 1}, {1, 1, 1}, {2, 2, 2}}, {{0, 1, 2}});
        // Entries are grouped by skin, and both skins (tags 100 and 101) are added even when their
        // lists are empty.
        std::vector<ReadSkinEntry> lists[2];
        for (const Entry &e : c.entries)
            lists[e.skin].push_back({e.position, e.weight});
        for (int s = 0; s < 2; ++s)
            AddReadSkin(&data_, mesh, 100 + s, lists[s]);
        ASSERT_EQ(1, WeldReadVertices(nullptr, mesh));
        EXPECT_EQ(c.welded ? 2u : 3u, mesh->positionCount);
    }
}

TEST_F(ReadWelding, LowerIndexSurvivesAndCornersCompact)
{
    // 2 lies within the tolerance of 0; 4 of 3, and 5 of 4 but not of 3.
    ReadMesh *mesh = Mesh({{1, 2, 3}, {5, 5, 5}, {1, 2, 3.000004f}, {0, 0, 0}, {0.000008f, 0, 0}, {0.000016f, 0, 0}},
                          {{0, 1, 2}, {2, 3, 1, 5}, {4, 5, 3}});
    // Position 0 and position 2 each carry skin 1 at weight 0.5, and positions 3, 4 and 5 each
    // carry skin 2 at weight 1. The welds in this mesh are therefore not blocked by influences.
    ReadSkinWeights *skin = AddReadSkin(&data_, mesh, 1, {{0, 0.5f}, {2, 0.5f}, {1, 1.0f}, {7, 0.3f}});
    AddReadSkin(&data_, mesh, 2, {{3, 1.0f}, {4, 1.0f}, {5, 1.0f}});
    ASSERT_EQ(1, WeldReadVertices(nullptr, mesh));
    // Positions 0, 1, 3 and 5 survive and are packed to 0, 1, 2 and 3. Position 5 stays because
    // position 4 merged into 3, and 5 lies outside the tolerance of 3.
    ASSERT_EQ(4u, mesh->positionCount);
    const Vector3 expected[] = {{1, 2, 3}, {5, 5, 5}, {0, 0, 0}, {0.000016f, 0, 0}};
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(expected[p].x, mesh->positions[p].x) << p;
        EXPECT_EQ(expected[p].z, mesh->positions[p].z) << p;
    }
    // Corners are remapped through the survivors: {2,3,1,5} becomes {0,2,1,3}, and {4,5,3} becomes
    // {2,3,2}.
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 0}), Corners(mesh->faces[0]));
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 1, 3}), Corners(mesh->faces[1]));
    EXPECT_EQ((std::vector<uint32_t>{2, 3, 2}), Corners(mesh->faces[2]));
    EXPECT_EQ(ReadCornerValue(2, 1, 3), mesh->faces[1].normalIndex[3]) << "other lists stay";
    // Removed positions keep their index and lose their weight; the entry
    // past the positions is left alone.
    const ReadSkinEntry after[] = {{0, 0.5f}, {2, 0.0f}, {1, 1.0f}, {7, 0.3f}};
    for (int e = 0; e < 4; ++e) {
        EXPECT_EQ(after[e].position, skin->entries[e].position) << e;
        EXPECT_EQ(after[e].weight, skin->entries[e].weight) << e;
    }
    // Skin entries keep their old position numbers even for survivors. The entry for old position
    // 3, now packed to 2, still reads 3.
    const ReadSkinWeights *second = mesh->skins[1];
    EXPECT_EQ(2u, second->entries[0].position);
    EXPECT_EQ(4u, second->entries[1].position);
    EXPECT_EQ(0.0f, second->entries[1].weight);
    EXPECT_EQ(3u, second->entries[2].position);
}

TEST_F(ReadWelding, CornersOutsideThePositionsAreRefused)
{
    const std::vector<Vector3> positions = {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}};
    // A corner index of 3 with only 3 positions refuses the whole mesh before anything is welded:
    // positions 0 and 1, which would weld, stay separate.
    ReadMesh *outside = Mesh(positions, {{0, 1, 2}, {0, 1, 3}});
    EXPECT_EQ(0, WeldReadVertices(nullptr, outside));
    EXPECT_EQ(3u, outside->positionCount);
    EXPECT_EQ(1u, outside->faces[0].positionIndex[1]);
    // Thirty-three corners, all naming position 0: more than a face holds.
    ReadMesh *oversized = Mesh(positions, {{0, 1, 2}, std::vector<uint32_t>(33, 0)});
    EXPECT_EQ(0, WeldReadVertices(nullptr, oversized));
    EXPECT_EQ(3u, oversized->positionCount);
    EXPECT_EQ(1u, oversized->faces[0].positionIndex[1]);
}

TEST_F(ReadWelding, FailedScratchLeavesTheMeshAndLogs)
{
    ReadMesh *mesh = Mesh({{0, 0, 0}, {0, 0, 0}, {1, 1, 1}}, {{0, 1, 2}});
    // The first allocation, the scratch buffer, fails: the pass returns 0, the mesh is unchanged,
    // and the failure line is written.
    SetAllocFailCountdown(1);
    EXPECT_EQ(0, WeldReadVertices(nullptr, mesh));
    EXPECT_EQ(3u, mesh->positionCount);
    EXPECT_EQ(1u, mesh->faces[0].positionIndex[1]);
    EXPECT_TRUE(Logged(WELD_FAILED)) << ReadLog();
}

// ---- Test table ----

class ReadTestTable : public ReadFixture {};

TEST_F(ReadTestTable, InfluencesFillSlotsInRecordOrder)
{
    ReadMesh *mesh = AddReadMesh(&data_, {}, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}});
    // Skin a's entry for position 5 lies past the three positions and lands in no slot.
    ReadSkinWeights *a = AddReadSkin(&data_, mesh, 11, {{1, 0.25f}, {5, 0.5f}});
    ReadSkinWeights *b = AddReadSkin(&data_, mesh, 22, {{1, 0.75f}, {0, 1.0f}});
    std::vector<ReadSkinWeights *> crowd;
    for (int s = 0; s < 17; ++s)
        crowd.push_back(AddReadSkin(&data_, mesh, 100 + s, {{2, 0.125f}}));
    // The table has one slot per position, each listing that position's influences in the order
    // the skins were added. The caller frees it with TrackedFree.
    ReadTestVertex *table = BuildReadTestVertices(nullptr, mesh);
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(1u, table[0].influenceCount);
    EXPECT_EQ(b, table[0].influences[0].skin);
    ASSERT_EQ(2u, table[1].influenceCount);
    EXPECT_EQ(a, table[1].influences[0].skin);
    EXPECT_EQ(11u, table[1].influences[0].tag);
    EXPECT_EQ(0.25f, table[1].influences[0].weight);
    EXPECT_EQ(b, table[1].influences[1].skin);
    EXPECT_EQ(22u, table[1].influences[1].tag);
    EXPECT_EQ(0.75f, table[1].influences[1].weight);
    // Seventeen skins name position 2, but a slot holds at most 16 influences; the seventeenth is
    // dropped, not stored elsewhere.
    ASSERT_EQ(16u, table[2].influenceCount) << "the seventeenth is not stored";
    EXPECT_EQ(crowd[15], table[2].influences[15].skin);
    TrackedFree(table);

    SetAllocFailCountdown(1);
    EXPECT_EQ(nullptr, BuildReadTestVertices(nullptr, mesh));
    EXPECT_TRUE(Logged(TABLE_FAILED)) << ReadLog();
}

TEST(ReadVertexTolerance, BoundsAreStrictAndEachFourthFloatIgnored)
{
    const float b[12] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    float a[12];
    memcpy(a, b, sizeof a);
    EXPECT_EQ(1, VertexWithinTolerance(a, b, 0.5f));
    a[3] = a[7] = a[11] = NAN;
    EXPECT_EQ(1, VertexWithinTolerance(a, b, 0.5f));
    for (int i = 0; i < 12; ++i) {
        if (i % 4 == 3)
            continue;
        SCOPED_TRACE(i);
        for (float offset : {0.25f, -0.25f, 0.5f, -0.5f}) {
            memcpy(a, b, sizeof a);
            a[i] += offset;
            EXPECT_EQ(offset == 0.25f || offset == -0.25f ? 1 : 0, VertexWithinTolerance(a, b, 0.5f)) << offset;
        }
    }
}

// ---- Malformed meshes ----

class ReadMeshMutations : public ReadFixture {};

// Random corner counts, indices and skin entries: the passes refuse or
// finish, never touch memory outside the mesh, and leave every corner in
// range when they succeed.
TEST_F(ReadMeshMutations, RandomMeshesStayInBounds)
{
    // A fixed-seed linear congruential generator makes every run identical. next(range) drops the
    // low 8 bits before taking the remainder.
    uint32_t state = 12345;
    auto next = [&](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    // Two of the coordinates lie within the welding tolerance shown above and two lie beyond it,
    // so some positions weld and some do not.
    const float coords[] = {0.0f, 0.000004f, 0.00003f, 1.0f};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const uint32_t positionCount = next(9);
        std::vector<Vector3> positions;
        for (uint32_t p = 0; p < positionCount; ++p)
            positions.push_back({coords[next(4)], coords[next(4)], 0.0f});
        std::vector<ReadFace> faces;
        for (uint32_t f = next(5); f > 0; --f) {
            // One face in eight gets a count from 0 to 39, which may fall outside the 3 to 32
            // accepted. The others get 3 to 7 corners.
            const int corners = next(8) == 0 ? (int)next(40) : 3 + (int)next(5);
            std::vector<uint32_t> indices;
            for (int c = 0; c < corners; ++c)
                indices.push_back(next(positionCount + 2));
            faces.push_back(MakeReadFace((int)f, corners, 0, indices));
        }
        ReadMesh *mesh = AddReadMesh(&data_, faces, positions);
        for (uint32_t s = next(4); s > 0; --s) {
            std::vector<ReadSkinEntry> entries;
            for (uint32_t e = next(6); e > 0; --e)
                entries.push_back({next(positionCount + 2), next(2) ? 0.5f : 0.25f});
            AddReadSkin(&data_, mesh, s, entries);
        }
        // Each pass may refuse. Its results are checked only when it returns 1, and a refused
        // triangulation leaves polygons in place for the welding pass.
        if (TriangulateReadFaces(&data_, mesh) == 1) {
            for (uint32_t f = 0; f < mesh->faceCount; ++f)
                ASSERT_EQ(3u, mesh->faces[f].cornerCount);
        }
        if (WeldReadVertices(nullptr, mesh) == 1) {
            for (uint32_t f = 0; f < mesh->faceCount; ++f)
                for (uint32_t c = 0; c < mesh->faces[f].cornerCount; ++c)
                    ASSERT_LT(mesh->faces[f].positionIndex[c], mesh->positionCount);
        }
        // No allocation is set to fail here, so the table must always be built, even after
        // refusals.
        ReadTestVertex *table = BuildReadTestVertices(nullptr, mesh);
        ASSERT_NE(nullptr, table);
        for (uint32_t p = 0; p < mesh->positionCount; ++p)
            ASSERT_LE(table[p].influenceCount, 16u);
        TrackedFree(table);
        // After the table is freed, CheckAllocations must report 0 for the round.
        ASSERT_EQ(0, CheckAllocations());
        // Freeing the block chain and clearing data_ lets each round start from empty read data.
        FreeModelBlockChain(&data_.blocks);
        data_ = {};
    }
}

} // namespace
