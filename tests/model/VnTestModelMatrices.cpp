// The table sine, rotation rows, local matrix composition and the instance
// hierarchy's world, root and skin matrices.
#include "VnModelMatrixKit.h"
#include "VnModelPassFixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

using namespace Vornel;
using namespace VnModelTest;

namespace {

// ---- Table index reference: the exact product rounded with integers ----

void Split(float value, uint64_t *mantissa, int *exponent, bool *negative)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    *negative = (bits >> 31) != 0;
    const int e = (int)(bits >> 23 & 0xFF);
    *mantissa = e == 0 ? (bits & 0x7FFFFF) : (bits & 0x7FFFFF) | 0x800000;
    *exponent = (e == 0 ? 1 : e) - 150;
}

// value >> shift, rounded to nearest, ties to even.
unsigned __int128 ShiftRoundEven(unsigned __int128 value, int shift)
{
    if (shift <= 0)
        return value << -shift;
    if (shift >= 127)
        return 0;
    const unsigned __int128 q = value >> shift, rem = value & (((unsigned __int128)1 << shift) - 1);
    const unsigned __int128 half = (unsigned __int128)1 << (shift - 1);
    return rem > half || (rem == half && (q & 1)) ? q + 1 : q;
}

uint32_t ReferenceIndex(float angle)
{
    uint64_t ma, mc;
    int ea, ec;
    bool na, nc;
    Split(angle, &ma, &ea, &na);
    Split(10430.378f, &mc, &ec, &nc);
    const unsigned __int128 product = (unsigned __int128)ma * mc; // |p| = product x 2^k
    const int k = ea + ec;
    const double p = (double)angle * (double)10430.378f;
    if (std::fabs(p) < 4194304.0) {
        const uint32_t rounded = (uint32_t)ShiftRoundEven(product, -k);
        return (na ? 0u - rounded : rounded) & 0xFFFF;
    }
    // p + 1.5 x 2^23 exactly, in units of 2^-30, then rounded once to 24 bits.
    const int unit = -30;
    __int128 sum = (__int128)ShiftRoundEven(product, unit - k); // exact: k >= -26 out here
    if (na)
        sum = -sum;
    sum += (__int128)12582912 << -unit;
    unsigned __int128 magnitude = sum < 0 ? (unsigned __int128)-sum : (unsigned __int128)sum;
    int length = 0;
    while ((magnitude >> length) != 0)
        ++length;
    unsigned __int128 m24 = length > 24 ? ShiftRoundEven(magnitude, length - 24) : magnitude << (24 - length);
    if (m24 >> 24)
        m24 >>= 1; // the rounding carried into a new power of two
    return (uint32_t)m24 & 0xFFFF;
}

class ModelTableIndex : public ModelMatrixTest {};

TEST_F(ModelTableIndex, ListedAnglesGiveTheirIndices)
{
    const float twoPi = 6.2831855f;
    const struct {
        float angle;
        uint32_t index;
        float sine, cosine;
    } cases[] = {
        {0.0f, 0, 0.0f, 1.0f},         {1.0f, 10430, NAN, NAN},       {twoPi + 1.0f, 10430, NAN, NAN},
        {-1.0f, 65536 - 10430, NAN, NAN}, {1.5707964f, 16384, 1.0f, NAN}, {-1.5707964f, 49152, -1.0f, NAN},
        {3.1415927f, 32768, NAN, NAN}, {-3.1415927f, 32768, NAN, NAN},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.index, ModelSineIndex(c.angle)) << c.angle;
        float s, co;
        TableSinCos(c.angle, &s, &co);
        EXPECT_EQ(g_ModelLists.sineTable[c.index], s);
        EXPECT_EQ(g_ModelLists.sineTable[(c.index + 16384) & 0xFFFF], co);
        if (!std::isnan(c.sine)) {
            EXPECT_EQ(c.sine, s) << c.angle;
        }
        if (!std::isnan(c.cosine)) {
            EXPECT_EQ(c.cosine, co) << c.angle;
        }
    }
}

TEST_F(ModelTableIndex, IndexMatchesExactRoundingOverASweep)
{
    std::vector<float> angles;
    uint32_t state = 12345;
    auto next = [&state]() { return state = state * 1664525u + 1013904223u; };
    // Half steps and their neighbours, both signs, near and far.
    for (int n : {0, 1, 7, 1000, 32767, 65535, 65536, 100000, 4194303, 4194304})
        for (float sign : {1.0f, -1.0f}) {
            const float half = ((float)n + 0.5f) / 10430.378f * sign;
            angles.push_back(half);
            angles.push_back(std::nextafter(half, 0.0f));
            angles.push_back(std::nextafter(half, 1e30f * sign));
        }
    // The exact range's limit, p = 4194304.
    const float limit = 4194304.0f / 10430.378f;
    angles.push_back(std::nextafter(limit, 0.0f));
    for (float a = limit; a < limit + 1e-3f; a = std::nextafter(a, 1000.0f)) {
        angles.push_back(a);
        angles.push_back(-a);
    }
    // Random patterns up to |p| of 2^74.
    for (int i = 0; i < 200000; ++i) {
        const uint32_t bits = next();
        float a;
        memcpy(&a, &bits, 4);
        if (std::isnan(a) || std::fabs((double)a * 10430.378f) >= 18889465931478580854784.0) // 2^74
            continue;
        angles.push_back(a);
    }
    for (int i = 0; i < 100000; ++i)
        angles.push_back(((float)(int32_t)next() / 2147483648.0f) * 500.0f);
    int failures = 0;
    for (float a : angles) {
        if (ModelSineIndex(a) != ReferenceIndex(a) && ++failures <= 5)
            ADD_FAILURE() << "angle " << a << " index " << ModelSineIndex(a) << " expected " << ReferenceIndex(a);
    }
    EXPECT_EQ(0, failures);
}

// ---- Rotation rows and local matrices ----

class ModelFrameMatrices : public ModelMatrixTest {};

TEST_F(ModelFrameMatrices, EveryOrderIsTheProductOfItsAxes)
{
    const float angles[3] = {0.3f, -1.1f, 2.5f};
    for (int order = 0; order < 6; ++order) {
        Matrix3x4 m;
        ComposeFrameLocalMatrix(&m, POSE_EULER, nullptr, nullptr, order, angles, nullptr);
        ExpectRotation(TableEuler(order, angles), m, 2e-6, ("order " + std::to_string(order)).c_str());
    }
    // Quarter turns from the table are exact.
    const float quarter[3] = {1.5707964f, 0.0f, 0.0f};
    Matrix3x4 m;
    ComposeFrameLocalMatrix(&m, POSE_EULER, nullptr, nullptr, 0, quarter, nullptr);
    const float c = g_ModelLists.sineTable[32768]; // the table's cosine of a quarter turn
    const Matrix3x4 expected = {{{1, 0, 0, 0}, {0, c, -1, 0}, {0, 1, c, 0}}};
    ExpectSame(expected, m);
}

TEST_F(ModelFrameMatrices, QuaternionForms)
{
    const float unit[4] = {0.18257418f, 0.36514837f, 0.5477226f, 0.73029673f};
    const float loose[4] = {1.0f, -2.0f, 0.5f, 3.0f}; // neither form normalises
    for (const float *q : {unit, loose}) {
        Matrix3x4 direct, product;
        ComposeFrameLocalMatrix(&direct, POSE_QUATERNION_DIRECT, nullptr, nullptr, 0, nullptr, q);
        ComposeFrameLocalMatrix(&product, POSE_QUATERNION_PRODUCT, nullptr, nullptr, 0, nullptr, q);
        ExpectRotation(DirectRows(q), direct, 1e-4, "direct");
        ExpectRotation(ProductRows(q), product, 1e-4, "product");
    }
    Matrix3x4 direct, product;
    ComposeFrameLocalMatrix(&direct, POSE_QUATERNION_DIRECT, nullptr, nullptr, 0, nullptr, unit);
    ComposeFrameLocalMatrix(&product, POSE_QUATERNION_PRODUCT, nullptr, nullptr, 0, nullptr, unit);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(direct.m[j][i], product.m[i][j], 1e-6) << "the transpose for a unit quaternion";
}

TEST_F(ModelFrameMatrices, ComposeFlags)
{
    const float t[3] = {1, 2, 3}, s[3] = {2, 4, 0.5f}, angles[3] = {0.2f, 0.4f, 0.6f};
    const float q[4] = {0, 0, 0.7071068f, 0.7071068f};
    Matrix3x4 m;
    memset(&m, 0x7F, sizeof(m));
    ComposeFrameLocalMatrix(&m, 0, t, s, 0, angles, q);
    const Matrix3x4 identity = Identity3x4();
    ExpectSame(identity, m);

    ComposeFrameLocalMatrix(&m, POSE_TRANSLATION | POSE_SCALE, t, s, 0, angles, q);
    const Matrix3x4 scaleMove = {{{2, 0, 0, 1}, {0, 4, 0, 2}, {0, 0, 0.5f, 3}}};
    ExpectSame(scaleMove, m);

    // Euler wins over both quaternion forms, product over direct.
    ComposeFrameLocalMatrix(&m, POSE_EULER | POSE_QUATERNION_PRODUCT | POSE_QUATERNION_DIRECT, t, s, 2, angles, q);
    ExpectRotation(TableEuler(2, angles), m, 2e-6, "euler");
    ComposeFrameLocalMatrix(&m, POSE_QUATERNION_PRODUCT | POSE_QUATERNION_DIRECT | POSE_SCALE, t, s, 2, angles, q);
    Rows3 expected = ProductRows(q);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            expected.m[i][j] *= s[j]; // the scale applies first
    ExpectRotation(expected, m, 1e-6, "scaled product form");
    EXPECT_EQ(0.0f, m.m[1][3]);

    // An unknown order keeps the rotation part; the translation is written.
    Matrix3x4 kept = scaleMove;
    ComposeFrameLocalMatrix(&kept, POSE_EULER, t, s, 6, angles, q);
    const Matrix3x4 expectKept = {{{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 0.5f, 0}}};
    ExpectSame(expectKept, kept);
}

// ---- The instance hierarchy ----

class ModelHierarchy : public ModelMatrixTest {
protected:
    void SetUp() override
    {
        ModelMatrixTest::SetUp();
        base_ = BuildModelBase(HierarchyModelSpec());
    }
    // An instance with two slots, every frame and the root marked changed.
    ModelInstance *NewInstance()
    {
        handle_ = BuildModelInstance(base_, 2);
        ModelInstance *instance = Instance(handle_);
        MarkAll(instance);
        return instance;
    }
    static void MarkAll(ModelInstance *instance)
    {
        FillBytes(instance->changeBits, 0xFF, instance->changeBitsBytes);
        instance->matricesCurrent = 0;
    }
    ModelFrame *Frame(int f) { return &Base(base_)->frames[f]; }
    // A cursor over frames whose entries hold ready matrices, already
    // evaluated so that the update keeps them.
    AnimationCursor *ReadyCursor(const std::vector<int> &frames, const std::vector<Matrix3x4> &matrices)
    {
        AnimationSpec spec;
        for (int f : frames)
            spec.tracks.push_back({f, {}});
        ModelBaseData *base = Base(base_);
        // Each call carves a new record: earlier cursors keep theirs in the chain.
        AddModelAnimations(base_, {spec});
        AnimationCursor *cursor = NewAnimationCursor(&base->animations[0]);
        for (size_t i = 0; i < frames.size(); ++i) {
            cursor->entries[i].flags = POSE_READY_MATRIX;
            cursor->entries[i].readyMatrix = matrices[i];
        }
        cursor->evaluated = 1;
        return cursor;
    }
    ModelBaseHandle base_ = -1;
    ModelInstanceHandle handle_ = -1;
};

Matrix3x4 Moved(float x, float y, float z)
{
    Matrix3x4 m = Identity3x4();
    m.m[0][3] = x;
    m.m[1][3] = y;
    m.m[2][3] = z;
    return m;
}

// A quarter turn about Z with a move.
Matrix3x4 TurnZ(float x, float y, float z)
{
    return {{{0, -1, 0, x}, {1, 0, 0, y}, {0, 0, 1, z}}};
}

TEST_F(ModelHierarchy, RootFromEachRotationMode)
{
    ModelInstance *instance = NewInstance();
    const float position[3] = {1, -2, 3}, scale[3] = {2, 0.5f, 4};
    memcpy(instance->position, position, 12);
    memcpy(instance->scale, scale, 12);
    const struct {
        int mode;
        float params[13];
    } cases[] = {
        {0, {0.3f, -0.7f, 1.2f}},
        {1, {0.18257418f, 0.36514837f, 0.5477226f, 0.73029673f}},
        {2, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0}},
        {3, {0, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0.5f}}, // unnormalised direction and up, a roll
        {9, {5, 5, 5}},
    };
    for (const auto &c : cases) {
        instance->rotationMode = c.mode;
        memcpy(instance->rotation, c.params, sizeof(c.params));
        MarkAll(instance);
        UpdateInstanceMatrices(instance);
        // The row-vector rotation R of the mode.
        double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        const float *p = c.params;
        if (c.mode == 0) {
            const double sx = std::sin(p[0]), cx = std::cos(p[0]), sy = std::sin(p[1]), cy = std::cos(p[1]);
            const double sz = std::sin(p[2]), cz = std::cos(p[2]);
            const double rows[3][3] = {{cy * cz, cy * sz, -sy},
                                       {sx * sy * cz - cx * sz, sx * sy * sz + cx * cz, sx * cy},
                                       {cx * sy * cz + sx * sz, cx * sy * sz - sx * cz, cx * cy}};
            memcpy(r, rows, sizeof(r));
        } else if (c.mode == 1) {
            const Rows3 q = ProductRows(p);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    r[j][i] = q.m[i][j];
        } else if (c.mode == 2) {
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    r[i][j] = p[4 * i + j];
        } else if (c.mode == 3) {
            const double d[3] = {p[0], p[1], p[2]}, u[3] = {p[3], p[4], p[5]};
            const double side[3] = {u[1] * d[2] - u[2] * d[1], u[2] * d[0] - u[0] * d[2], u[0] * d[1] - u[1] * d[0]};
            const double cr = std::cos(p[12]), sr = std::sin(p[12]);
            for (int j = 0; j < 3; ++j) {
                r[0][j] = cr * side[j] + sr * u[j];
                r[1][j] = -sr * side[j] + cr * u[j];
                r[2][j] = d[j];
            }
        }
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(scale[j] * r[j][i], instance->rootMatrix.m[i][j], 1e-5) << "mode " << c.mode;
            EXPECT_EQ(position[i], instance->rootMatrix.m[i][3]) << "mode " << c.mode;
        }
    }
    // The user matrix, when on, is the root as it stands.
    instance->userMatrix = TurnZ(4, 5, 6);
    instance->userMatrixOn = 1;
    MarkAll(instance);
    UpdateInstanceMatrices(instance);
    ExpectSame(instance->userMatrix, instance->rootMatrix);
    ExpectSame(instance->userMatrix, instance->frameStates[0].worldMatrix);
}

TEST_F(ModelHierarchy, WorldMatricesDownTheTreeAndOnlyOnChange)
{
    Frame(0)->localMatrix = Moved(1, 0, 0);
    Frame(1)->localMatrix = TurnZ(0, 2, 0);
    Frame(2)->localMatrix = Moved(3, 0, 0);
    Frame(3)->localMatrix = TurnZ(0, 0, 1);
    Frame(4)->localMatrix = Moved(0, 0, -1);
    Frame(5)->localMatrix = TurnZ(7, 0, 0);
    ModelInstance *instance = NewInstance();
    instance->position[1] = 10;
    instance->frameStates[4].userLocalOn = 1;
    instance->frameStates[4].userLocalMatrix = TurnZ(0, 1, 0);
    instance->frameStates[2].derivedA = instance->frameStates[2].derivedB = 1;
    UpdateInstanceMatrices(instance);
    const Matrix3x4 root = Moved(0, 10, 0);
    const int parents[6] = {-1, 0, 1, 2, 0, -1};
    for (int f = 0; f < 6; ++f) {
        const Matrix3x4 &p = parents[f] < 0 ? root : instance->frameStates[parents[f]].worldMatrix;
        const Matrix3x4 &local = f == 4 ? instance->frameStates[4].userLocalMatrix : Frame(f)->localMatrix;
        const Matrix3x4 expected = Compose(p, local);
        ExpectSame(expected, instance->frameStates[f].worldMatrix, std::string("frame ") + std::to_string(f));
    }
    // (Quarter turns and whole moves: every product above is exact.)
    EXPECT_EQ(0, instance->frameStates[2].derivedA);
    EXPECT_EQ(0, instance->frameStates[2].derivedB);
    EXPECT_EQ(1, instance->matricesCurrent);
    for (int i = 0; i < instance->changeBitsBytes; ++i)
        EXPECT_EQ(0, instance->changeBits[i]);

    // Nothing changed: a second call does nothing, even with new data.
    const Matrix3x4 before = instance->frameStates[3].worldMatrix;
    Frame(3)->localMatrix = Moved(9, 9, 9);
    UpdateInstanceMatrices(instance);
    ExpectSame(before, instance->frameStates[3].worldMatrix);
    // With matrices stale but no frame marked, frames keep their world.
    instance->matricesCurrent = 0;
    UpdateInstanceMatrices(instance);
    ExpectSame(before, instance->frameStates[3].worldMatrix);
    // A marked frame alone is recomputed from its parent's current world.
    MarkFrameChanged(&instance->frameStates[3].matrixMark);
    instance->matricesCurrent = 0;
    UpdateInstanceMatrices(instance);
    const Matrix3x4 expected = Compose(instance->frameStates[2].worldMatrix, Frame(3)->localMatrix);
    ExpectSame(expected, instance->frameStates[3].worldMatrix);
}

TEST_F(ModelHierarchy, LinksDecideTheLocalMatrix)
{
    const Matrix3x4 identity = Identity3x4();
    Matrix3x4 tripled = identity;
    for (int r = 0; r < 3; ++r)
        tripled.m[r][r] = 3.0f;
    tripled.m[0][3] = 6.0f;
    const Matrix3x4 pose = TurnZ(1, 2, 3);
    for (int f = 0; f < 6; ++f)
        Frame(f)->localMatrix = Moved(0, 0, 5);
    Frame(1)->localMatrix = identity;
    Frame(4)->transformKind = 0;
    Frame(5)->transformKind = 1;
    Frame(5)->localMatrix = TurnZ(1, 2, 3);
    ModelInstance *instance = NewInstance();
    instance->rotationMode = 2;
    const float turn[12] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0};
    memcpy(instance->rotation, turn, sizeof(turn));
    // Slot 0: frames 1, 2 and 3; slot 1: frames 1, 2 and 3 again.
    AttachAnimationCursor(handle_, 0, ReadyCursor({1, 2, 3}, {identity, pose, pose}), 0.5f);
    AttachAnimationCursor(handle_, 1, ReadyCursor({1, 2, 3}, {tripled, identity, identity}), 0.5f);
    FrameAnimationLink *links = instance->animationLinks;
    links[2 * 2 + 1].weight = 0.0f;  // frame 2: slot 1 weightless, so slot 0 alone at weight 0.5
    links[3 * 2 + 1].active = 0;     // frame 3: slot 1 inactive
    links[3 * 2 + 0].weight = 1.0f;
    UpdateInstanceMatrices(instance);
    const InstanceFrameState *states = instance->frameStates;
    const Matrix3x4 root = instance->rootMatrix;
    // Two half links of I and 3I: 2I scaled back to unit rows; the blended
    // translation (3) is not scaled.
    Matrix3x4 blended = identity;
    blended.m[0][3] = 3.0f;
    const Matrix3x4 frame1 = Compose(states[0].worldMatrix, blended);
    ExpectSame(frame1, states[1].worldMatrix);
    const Matrix3x4 frame2 = Compose(states[1].worldMatrix, pose);
    ExpectSame(frame2, states[2].worldMatrix, std::string("one link: weight ignored"));
    const Matrix3x4 frame3 = Compose(states[2].worldMatrix, pose);
    ExpectSame(frame3, states[3].worldMatrix);
    // No link: transform kinds 0 (the parent's) and 1 (its turn, a moved point).
    ExpectSame(states[0].worldMatrix, states[4].worldMatrix);
    const Matrix3x4 moved = {{{0, -1, 0, -2}, {1, 0, 0, 1}, {0, 0, 1, 3}}};
    ExpectSame(moved, states[5].worldMatrix);
    (void)root;

    // Weights 1 and 0 act as one link; a weightless slot-0 link leaves slot 1 alone.
    links[1 * 2 + 0].weight = 1.0f;
    links[1 * 2 + 1].weight = 0.0f;
    MarkAll(instance);
    UpdateInstanceMatrices(instance);
    ExpectSame(states[0].worldMatrix, states[1].worldMatrix);
}

TEST_F(ModelHierarchy, BlendedZeroRowsStayZero)
{
    const Matrix3x4 identity = Identity3x4();
    Matrix3x4 flipped = identity;
    flipped.m[0][0] = flipped.m[1][1] = -1.0f; // rows 0 and 1 cancel against the identity
    flipped.m[1][3] = 4.0f;
    ModelInstance *instance = NewInstance();
    AttachAnimationCursor(handle_, 0, ReadyCursor({1}, {identity}), 0.5f);
    AttachAnimationCursor(handle_, 1, ReadyCursor({1}, {flipped}), 0.5f);
    UpdateInstanceMatrices(instance);
    const Matrix3x4 blended = {{{0, 0, 0, 0}, {0, 0, 0, 2}, {0, 0, 1, 0}}};
    ExpectSame(Compose(instance->frameStates[0].worldMatrix, blended), instance->frameStates[1].worldMatrix);
}

TEST_F(ModelHierarchy, SingleLinkComposesItsEntry)
{
    ModelInstance *instance = NewInstance();
    AnimationCursor *cursor = ReadyCursor({1}, {Identity3x4()});
    AnimationPoseEntry *entry = &cursor->entries[0];
    const float t[3] = {1, 2, 3}, s[3] = {2, 2, 2}, angles[3] = {0.3f, 0.2f, 0.1f};
    memcpy(entry->translation, t, 12);
    memcpy(entry->scale, s, 12);
    memcpy(entry->angles, angles, 12);
    entry->rotationOrder = 3;
    entry->flags = POSE_TRANSLATION | POSE_SCALE | POSE_EULER;
    AttachAnimationCursor(handle_, 0, cursor, 0.25f);
    UpdateInstanceMatrices(instance);
    Matrix3x4 expected;
    ComposeFrameLocalMatrix(&expected, entry->flags, t, s, 3, angles, nullptr);
    ExpectSame(Compose(instance->frameStates[0].worldMatrix, expected), instance->frameStates[1].worldMatrix);
    // An order the rows do not know: no rotation, the rest as composed.
    entry->rotationOrder = 9;
    MarkAll(instance);
    UpdateInstanceMatrices(instance);
    const Matrix3x4 scaledMove = {{{2, 0, 0, 1}, {0, 2, 0, 2}, {0, 0, 2, 3}}};
    ExpectSame(Compose(instance->frameStates[0].worldMatrix, scaledMove), instance->frameStates[1].worldMatrix);
}

TEST_F(ModelHierarchy, SkinMatricesFromTheWorld)
{
    Matrix3x4 offset = TurnZ(1, 0, 0);
    AddModelSkinInfos(base_, {{2, offset, 0}, {2, offset, 1}, {3, Moved(0, 2, 0), 0}});
    Frame(2)->localMatrix = TurnZ(0, 0, 4);
    ModelInstance *instance = NewInstance();
    std::vector<Matrix3x4> skins(3);
    instance->skinMatrices = skins.data();
    UpdateInstanceMatrices(instance);
    const Matrix3x4 &world = instance->frameStates[2].worldMatrix;
    const Matrix3x4 full = Compose(world, offset);
    ExpectSame(full, skins[0]);
    Matrix3x4 translationOnly = world;
    for (int i = 0; i < 3; ++i)
        translationOnly.m[i][3] = world.m[i][0] * 1.0f + world.m[i][3];
    ExpectSame(translationOnly, skins[1]);
    const Matrix3x4 third = Compose(instance->frameStates[3].worldMatrix, Moved(0, 2, 0));
    ExpectSame(third, skins[2]);
    instance->skinMatrices = nullptr;
}

// ---- Frame orders and parent links a program hands in ----

class ModelFrameOrder : public ModelPassTest {
protected:
    // One frame per entry of parents; frame f's local matrix a quarter turn
    // or a move (exact products), the instance moved up by 100.
    ModelInstance *Build(const std::vector<int> &parents)
    {
        ModelSpec spec;
        spec.frames.assign(parents.size(), FrameSpec());
        for (size_t f = 0; f < parents.size(); ++f)
            spec.frames[f].parent = parents[f];
        const ModelBaseHandle base = BuildModelBase(spec);
        for (size_t f = 0; f < parents.size(); ++f)
            Base(base)->frames[f].localMatrix = f % 2 == 0 ? TurnZ(1.0f + f, 0, 0) : Moved(0, 10.0f + f, 0);
        ModelInstance *instance = Instance(BuildModelInstance(base));
        instance->position[1] = 100;
        FillBytes(instance->changeBits, 0xFF, instance->changeBitsBytes);
        return instance;
    }
    // Every world matrix is its parent's (the root's at the top) times its
    // local matrix, as of this update.
    static void ExpectWorlds(const ModelInstance *instance, const std::vector<int> &parents)
    {
        std::vector<Matrix3x4> world(parents.size());
        std::vector<bool> done(parents.size(), false);
        for (size_t pass = 0; pass < parents.size(); ++pass)
            for (size_t f = 0; f < parents.size(); ++f) {
                const int p = parents[f];
                if (done[f] || (p >= 0 && !done[(size_t)p]))
                    continue;
                world[f] = Compose(p < 0 ? Moved(0, 100, 0) : world[(size_t)p], instance->base->frames[f].localMatrix);
                done[f] = true;
            }
        for (size_t f = 0; f < parents.size(); ++f)
            ExpectSame(world[f], instance->frameStates[f].worldMatrix, "frame " + std::to_string(f));
    }
};

// Parents first whatever the frame order: a parent after its child is
// updated before it, on the first update and on every later one.
TEST_F(ModelFrameOrder, ParentsAreUpdatedBeforeTheirChildrenInAnyOrder)
{
    const std::vector<std::vector<int>> orders = {
        {1, -1},          // frame 0 under frame 1
        {1, 2, 3, -1},    // a chain from the last frame down to the first
        {-1, 2, 3, 0, 1}, // 0 > 3 > 2 > 1 > 4
    };
    for (const std::vector<int> &parents : orders) {
        SCOPED_TRACE(::testing::PrintToString(parents));
        ModelInstance *instance = Build(parents);
        ASSERT_EQ(0, UpdateInstanceMatrices(instance));
        ExpectWorlds(instance, parents);
        EXPECT_EQ(1, instance->matricesCurrent);
        for (int i = 0; i < instance->changeBitsBytes; ++i)
            EXPECT_EQ(0, instance->changeBits[i]);
        // The top frame moves: its whole subtree follows in one update.
        size_t top = 0;
        while (parents[top] >= 0)
            ++top;
        instance->base->frames[top].localMatrix = TurnZ(-3, 5, 0);
        MarkFrameChanged(&instance->frameStates[top].matrixMark);
        instance->matricesCurrent = 0;
        ASSERT_EQ(0, UpdateInstanceMatrices(instance));
        ExpectWorlds(instance, parents);
    }
}

// A parent link that loops or leaves the instance is refused before
// anything changes.
TEST_F(ModelFrameOrder, ParentLoopsAndStrayParentsAreRefused)
{
    InstanceFrameState stray;
    const struct {
        const char *what;
        int frame, parent; // parent -1: the stray state outside the instance
    } cases[] = {
        {"frame 2 its own parent", 2, 2},
        {"frames 1 and 2 each other's parent", 1, 2},
        {"frame 0 under frame 3, below it", 0, 3},
        {"frame 2's parent outside the instance", 2, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ModelInstance *instance = Build({-1, 0, 1, 2});
        InstanceFrameState *f = instance->frameStates;
        stray = f[1];
        f[c.frame].parent = c.parent < 0 ? &stray : &f[c.parent];
        for (int k = 0; k < 4; ++k)
            f[k].worldMatrix = Moved(-7, -7, -7);
        const Matrix3x4 root = instance->rootMatrix;
        EXPECT_EQ(-1, UpdateInstanceMatrices(instance));
        EXPECT_TRUE(Logged("Model Matrix Error : フレームの親の繋がりが輪になっているか範囲外を指しています"));
        EXPECT_EQ(0, instance->matricesCurrent);
        EXPECT_EQ(0xFF, instance->changeBits[0]);
        ExpectSame(root, instance->rootMatrix);
        for (int k = 0; k < 4; ++k)
            ExpectSame(Moved(-7, -7, -7), f[k].worldMatrix, "frame " + std::to_string(k));
    }
}

} // namespace
