// Read-mesh normals by smoothing groups: which corners share a normal, the
// values, the numbering by first use, failures and malformed input.
#include "VnModelReadFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <set>
#include <string>
#include <vector>

using namespace Vornel;
using namespace VnModelTest;

namespace {

// Position indices of one triangle's corners, in winding order.
struct Tri {
    uint32_t a, b, c;
};

class ReadNormals : public ReadFixture {
protected:
    // Face ids start at 0. The smoothing source is the fixture's own member, so it stays valid for
    // the whole test, and its angle is reset on each Build.
    ReadMesh *Build(const std::vector<Tri> &tris, const std::vector<Vector3> &positions, float angle = 0.0f)
    {
        std::vector<ReadFace> faces;
        for (size_t i = 0; i < tris.size(); ++i)
            faces.push_back(MakeReadFace((int)i, 3, 0, {tris[i].a, tris[i].b, tris[i].c}));
        ReadMesh *mesh = AddReadMesh(&data_, faces, positions);
        source_.angle = angle;
        mesh->smoothingSource = &source_;
        return mesh;
    }
    static uint32_t N(const ReadMesh *mesh, int face, int corner) { return mesh->faces[face].normalIndex[corner]; }
    static Vector3 NormalAt(const ReadMesh *mesh, int face, int corner) { return mesh->normals[N(mesh, face, corner)]; }
    static void ExpectNear(const Vector3 &expected, const Vector3 &actual)
    {
        EXPECT_NEAR(expected.x, actual.x, 1e-5f);
        EXPECT_NEAR(expected.y, actual.y, 1e-5f);
        EXPECT_NEAR(expected.z, actual.z, 1e-5f);
    }
    // Also checks that every corner's normal number lies within normalCount.
    static void ExpectFinite(const ReadMesh *mesh)
    {
        for (uint32_t i = 0; i < mesh->normalCount; ++i) {
            EXPECT_TRUE(std::isfinite(mesh->normals[i].x) && std::isfinite(mesh->normals[i].y) &&
                        std::isfinite(mesh->normals[i].z))
                << i;
        }
        for (uint32_t f = 0; f < mesh->faceCount; ++f)
            for (int c = 0; c < 3; ++c)
                EXPECT_LT(mesh->faces[f].normalIndex[c], mesh->normalCount);
    }
    // Corner normal numbers face by face.
    static std::vector<uint32_t> Numbers(const ReadMesh *mesh)
    {
        std::vector<uint32_t> out;
        for (uint32_t f = 0; f < mesh->faceCount; ++f)
            for (int c = 0; c < 3; ++c)
                out.push_back(N(mesh, (int)f, c));
        return out;
    }
    // Shared by every mesh built in one test, so each Build overwrites the angle seen by earlier
    // meshes.
    ReadSmoothingSource source_ = {};
};

const Vector3 UP = {0, 0, 1};

// Two triangles on the edge (0,0,0)-(0,1,0): the first flat in z = 0, the
// second turned up by `degrees` about the edge, wound consistently.
std::vector<Vector3> FoldPositions(double degrees)
{
    // With 90 degrees, position 3 sits at (0, 0, 1). The first face {0,1,2} has normal (0,0,1),
    // and face 1 runs the shared edge from 1 to 0, opposite to face 0.
    const double r = degrees * 3.14159265358979 / 180.0;
    return {{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {(float)std::cos(r), 0, (float)std::sin(r)}};
}
const std::vector<Tri> FOLD = {{0, 1, 2}, {1, 0, 3}};

TEST_F(ReadNormals, SingleTriangleKeepsItsFaceNormalNumberedInOrder)
{
    ReadMesh *mesh = Build({{0, 1, 2}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    // A lone triangle gets one normal per corner, numbered 0, 1 and 2 in corner order, each equal
    // to its face normal. normalWork is null after the pass.
    ASSERT_EQ(1, GenerateReadNormals(&data_, mesh));
    EXPECT_EQ(3u, mesh->normalCount);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), Numbers(mesh));
    for (int i = 0; i < 3; ++i)
        ExpectNear(UP, mesh->normals[i]);
    ExpectNear(UP, mesh->faces[0].faceNormal);
    EXPECT_EQ(nullptr, mesh->normalWork);
}

TEST_F(ReadNormals, CoplanarNeighboursShareTheEdgeNormalsNumberedByFirstUse)
{
    ReadMesh *mesh = Build({{0, 1, 2}, {0, 2, 3}}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    // The second face's corners at positions 0 and 2 reuse numbers 0 and 2 from the first face.
    // Its corner at position 3 takes the next unused number, 3, giving 4 normals.
    ASSERT_EQ(1, GenerateReadNormals(&data_, mesh));
    EXPECT_EQ(4u, mesh->normalCount);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 0, 2, 3}), Numbers(mesh));
    for (int i = 0; i < 4; ++i)
        ExpectNear(UP, mesh->normals[i]);
}

// The two nonzero angles given the fold are treated the same as angle 0 on both the 90- and
// 60-degree folds. The 89-degree fold smooths under the default, while the 90-degree fold does
// not.
TEST_F(ReadNormals, FoldsCreaseOrSmoothByTheAngle)
{
    struct Case {
        double degrees;
        float angle;
        bool smoothed;
    } cases[] = {
        {90, 0.0f, false},      // angle 0 is 89.5 degrees
        {90, 1.5620697f, false},
        {60, 0.0f, true},
        {60, 1.5620697f, true},
        {60, 0.5f, false},      // a given angle is used
        {89, 0.0f, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.degrees << " degrees, angle " << k.angle);
        ReadMesh *mesh = Build(FOLD, FoldPositions(k.degrees), k.angle);
        ASSERT_EQ(1, GenerateReadNormals(&data_, mesh));
        ExpectFinite(mesh);
        // A crease leaves 6 normals, one per corner, and face 0's corners keep its flat normal.
        if (!k.smoothed) {
            EXPECT_EQ(6u, mesh->normalCount);
            ExpectNear(UP, NormalAt(mesh, 0, 0));
            continue;
        }
        // Edge corners: face 0 corners 0, 1 meet face 1 corners 1, 0.
        EXPECT_EQ(4u, mesh->normalCount);
        EXPECT_EQ(N(mesh, 0, 0), N(mesh, 1, 1));
        EXPECT_EQ(N(mesh, 0, 1), N(mesh, 1, 0));
        EXPECT_NE(N(mesh, 0, 2), N(mesh, 1, 2));
        const Vector3 other = mesh->faces[1].faceNormal;
        // Face 0's normal is UP, so the shared normal is the normalized sum of the two unit face
        // normals, each face weighing equally.
        const Vector3 mean = Vec3NormalizeOf(other.x, other.y, 1 + other.z);
        ExpectNear(mean, NormalAt(mesh, 0, 0));
        ExpectNear(mean, NormalAt(mesh, 1, 0));
        ExpectNear(UP, NormalAt(mesh, 0, 2));
    }
}

TEST_F(ReadNormals, ClosedFanSharesOneApexNormal)
{
    // A low pyramid: apex 0 above a square, four faces wound outwards.
    ReadMesh *mesh =
        Build({{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}},
              {{0, 0, 0.2f}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}});
    ASSERT_EQ(1, GenerateReadNormals(&data_, mesh));
    // All four faces meet at the apex and share one normal there. By symmetry their sum points
    // straight up.
    for (int f = 1; f < 4; ++f)
        EXPECT_EQ(N(mesh, 0, 0), N(mesh, f, 0));
    ExpectNear(UP, NormalAt(mesh, 0, 0));
    // Each base corner is shared by the two faces on its apex edge.
    EXPECT_EQ(5u, mesh->normalCount);
    EXPECT_EQ(N(mesh, 0, 2), N(mesh, 1, 1));
    EXPECT_EQ(N(mesh, 0, 1), N(mesh, 3, 2));
}

// Face 1 runs edge 0 to 1 in the same direction as face 0, so the edge does not join them even
// though the dot of their normals exceeds 0.9. Every corner keeps its own normal, giving 6.
TEST_F(ReadNormals, OppositeWindingNeighbourEndsTheWalk)
{
    // The second face runs along the shared edge the same way as the first
    // and lies nearly on it, folded back: its normal agrees, its winding does not.
    ReadMesh *mesh = Build({{0, 1, 2}, {0, 1, 3}}, {{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {-1, 0, 0.2f}});
    ASSERT_EQ(1, GenerateReadNormals(&data_, mesh));
    EXPECT_GT(Vec3Dot(&mesh->faces[0].faceNormal, &mesh->faces[1].faceNormal), 0.9f);
    EXPECT_EQ(6u, mesh->normalCount);
}

TEST_F(ReadNormals, ReversedWindingFlipsEveryNormal)
{
    // reversedWinding turns every face and corner normal to −z for the same counter-clockwise
    // faces.
    data_.reversedWinding = 1;
    ReadMesh *mesh = Build({{0, 1, 2}, {0, 2, 3}}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    ASSERT_EQ(1, GenerateReadNormals(&data_, mesh));
    EXPECT_EQ(4u, mesh->normalCount);
    for (int i = 0; i < 4; ++i)
        ExpectNear(Vector3{0, 0, -1}, mesh->normals[i]);
}

// Face 1 reverses face 0's corner order. It ends up with three normals of its own, each used once
// and pointing to −z, while face 2 joins face 0 across edge 0 to 2.
TEST_F(ReadNormals, DuplicateFacesDoNotJoin)
{
    // Face 1 is face 0 seen from behind; face 2 continues face 0.
    ReadMesh *mesh = Build({{0, 1, 2}, {0, 2, 1}, {0, 2, 3}}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    ASSERT_EQ(1, GenerateReadNormals(&data_, mesh));
    EXPECT_EQ(N(mesh, 0, 0), N(mesh, 2, 0));
    EXPECT_EQ(N(mesh, 0, 2), N(mesh, 2, 1));
    const std::vector<uint32_t> all = Numbers(mesh);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(1, std::count(all.begin(), all.end(), N(mesh, 1, c)));
        ExpectNear(Vector3{0, 0, -1}, NormalAt(mesh, 1, c));
    }
}

// Face 2 runs along the square's diagonal and has zero area, face 3 is one point, and face 4 has
// two corners on the same spot. Zero-area faces get a zero face normal, and no NaN reaches the
// stored normals.
TEST_F(ReadNormals, DegenerateFacesGiveNoNaN)
{
    // A quad with a zero-area sliver on its diagonal and a face on one point.
    ReadMesh *mesh = Build({{0, 1, 2}, {0, 2, 3}, {0, 4, 2}, {5, 5, 5}, {0, 5, 1}},
                           {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 0}, {0, 0, 0}});
    ASSERT_EQ(1, GenerateReadNormals(&data_, mesh));
    ExpectFinite(mesh);
    ExpectNear(Vector3{0, 0, 0}, mesh->faces[2].faceNormal);
    ExpectNear(UP, NormalAt(mesh, 0, 1));
}

// All 1100 triangles meet at position 0, yet their centre corners end up split into exactly two
// normals, both still UP.
TEST_F(ReadNormals, GroupsStopAtTheirLimit)
{
    // A flat disc of 1100 triangles around its centre.
    const int n = 1100;
    std::vector<Vector3> positions = {{0, 0, 0}};
    std::vector<Tri> tris;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * 3.14159265358979 * i / n;
        positions.push_back({(float)std::cos(a), (float)std::sin(a), 0});
        tris.push_back({0, (uint32_t)(1 + i), (uint32_t)(1 + (i + 1) % n)});
    }
    ReadMesh *mesh = Build(tris, positions);
    ASSERT_EQ(1, GenerateReadNormals(&data_, mesh));
    ExpectFinite(mesh);
    std::set<uint32_t> centre;
    for (int f = 0; f < n; ++f)
        centre.insert(N(mesh, f, 0));
    EXPECT_EQ(2u, centre.size());
    for (uint32_t i : centre)
        ExpectNear(UP, mesh->normals[i]);
}

TEST_F(ReadNormals, EachAllocationFailureLogsAndFails)
{
    const char *lines[] = {
        "Read Model Convert Error : 法線自動作成処理で格納する法線のメモリの確保に失敗しました",
        "Read Model Convert Error : 関係する面の情報を格納するメモリの確保に失敗しました",
        "Read Model Convert Error : 法線自動作成処理で格納する法線のメモリの確保に失敗しました _ 2",
    };
    // Allocation i + 1 fails on each round, and each failure writes its own line. Setting the
    // countdown back to 0 after the call keeps later rounds from failing.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ReadMesh *mesh = Build({{0, 1, 2}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        SetAllocFailCountdown(i + 1);
        EXPECT_EQ(0, GenerateReadNormals(&data_, mesh));
        SetAllocFailCountdown(0);
        EXPECT_TRUE(Logged(lines[i])) << ReadLog();
    }
    // After the failed runs, CheckAllocations must still report 0.
    EXPECT_EQ(0, CheckAllocations());
}

TEST_F(ReadNormals, MalformedFacesAreRefusedUnchanged)
{
    ReadMesh *mesh = Build({{0, 1, 2}, {0, 2, 3}}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    // Position index 4 with only 4 positions refuses the mesh before any normal number is written.
    // A 4-corner face is then refused too.
    mesh->faces[1].positionIndex[2] = 4;
    const uint32_t before = mesh->faces[0].normalIndex[0];
    EXPECT_EQ(0, GenerateReadNormals(&data_, mesh));
    EXPECT_EQ(before, mesh->faces[0].normalIndex[0]);
    mesh->faces[1].positionIndex[2] = 3;
    mesh->faces[1].cornerCount = 4;
    EXPECT_EQ(0, GenerateReadNormals(&data_, mesh));
}

TEST_F(ReadNormals, CorruptedIndicesNeverCrash)
{
    const std::vector<Vector3> cube = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                       {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const std::vector<Tri> tris = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                   {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    uint32_t seed = 12345;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    // 0, 1 and 7 are valid positions of the 8-corner cube; 8 and above are not.
    const uint32_t values[] = {0, 1, 7, 8, 9, 0xFFFFFFFFu, 0x80000000u};
    for (int run = 0; run < 200; ++run) {
        // Every third run uses angle 0 and the rest use 1.6, so the corrupted corner is tried
        // under both settings.
        ReadMesh *mesh = Build(tris, cube, run % 3 == 0 ? 0.0f : 1.6f);
        const int f = (int)(next() % tris.size()), c = (int)(next() % 3);
        mesh->faces[f].positionIndex[c] = values[next() % 7];
        const int result = GenerateReadNormals(&data_, mesh);
        // A corrupted index must give either a refusal or a success whose normals are finite and
        // whose numbers are in range.
        EXPECT_TRUE(result == 0 || result == 1);
        if (result == 1)
            ExpectFinite(mesh);
    }
    EXPECT_EQ(0, CheckAllocations());
}

} // namespace
