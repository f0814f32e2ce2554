// Pose evaluation: key positions, value and matrix interpolation, spherical
// interpolation, additive keys, morph weights and the marks it leaves.
#include "VnModelMatrixKit.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

using namespace Vornel;
using namespace VnModelTest;

namespace {

class ModelPose : public ModelMatrixTest {
protected:
    void SetUp() override
    {
        ModelMatrixTest::SetUp();
        // Each test starts from a fresh base built from the hierarchy spec, so animations added by
        // an earlier test never reach this one.
        base_ = BuildModelBase(HierarchyModelSpec());
        handle_ = BuildModelInstance(base_, 2);
        // Tests read and poke the instance's fields through this pointer directly, next to the
        // handle-based calls.
        instance_ = Instance(handle_);
    }
    // A cursor of the animation attached to the slot, at the time.
    AnimationCursor *Attach(const AnimationSpec &spec, float time, int slot = 0)
    {
        AddModelAnimations(base_, {spec});
        // The cursor is made on the base's first animation entry, whatever Attach was called with.
        AnimationCursor *cursor = NewAnimationCursor(&Base(base_)->animations[0]);
        AttachAnimationCursor(handle_, slot, cursor);
        // Setting the time does not evaluate anything; the tests call EvaluateAnimationPose or
        // Again for that.
        SetAnimationCursorTime(cursor, time);
        return cursor;
    }
    // The length of 10 matches the key times {0, 10} most tests use, so time 5 is factor 0.5 and
    // time 2.5 is factor 0.25. A nonzero matrices argument sets matrixInterpolation.
    static AnimationSpec Track(int frame, std::vector<KeySetSpec> sets, int matrices = 0)
    {
        AnimationSpec a;
        a.length = 10.0f;
        a.matrixInterpolation = matrices;
        a.tracks = {{frame, std::move(sets)}};
        return a;
    }
    // Clearing the evaluated mark is what makes the call recompute: while the mark is set,
    // EvaluateAnimationPose leaves the entries as they are, as the first test checks.
    static void Again(AnimationCursor *cursor, float time)
    {
        SetAnimationCursorTime(cursor, time);
        cursor->evaluated = 0;
        EvaluateAnimationPose(cursor);
    }
    ModelBaseHandle base_ = -1;
    ModelInstanceHandle handle_ = -1;
    ModelInstance *instance_ = nullptr;
};

// A tolerance of 0 makes EXPECT_NEAR demand exact equality; the label and index name the failing
// component.
void ExpectValues(const float *expected, const float *actual, int count, float tolerance, const char *what)
{
    for (int i = 0; i < count; ++i)
        EXPECT_NEAR(expected[i], actual[i], tolerance) << what << " " << i;
}

TEST_F(ModelPose, ValuesMarksAndTheEvaluatedMark)
{
    // At 2.5 the factor is 0.25: translation (0,0,0) to (10,20,30) gives (2.5, 5, 7.5) and scale
    // (1,1,1) to (1,3,1) gives (1, 1.5, 1), both exact in float.
    AnimationCursor *cursor =
        Attach(Track(1, {AnimKeys(1, 10, {0, 10}, {0, 0, 0, 10, 20, 30}), AnimKeys(1, 5, {0, 10}, {1, 1, 1, 1, 3, 1})}), 2.5f);
    // Set beforehand so the test can see the evaluation clear it.
    instance_->matricesCurrent = 1;
    EXPECT_EQ(0, EvaluateAnimationPose(cursor));
    const AnimationPoseEntry *entry = &cursor->entries[0];
    const float translation[3] = {2.5f, 5, 7.5f}, scale[3] = {1, 1.5f, 1};
    ExpectValues(translation, entry->translation, 3, 0, "translation");
    ExpectValues(scale, entry->scale, 3, 0, "scale");
    EXPECT_EQ(POSE_TRANSLATION | POSE_SCALE, entry->flags);
    EXPECT_EQ(1, cursor->evaluated);
    EXPECT_EQ(0, instance_->matricesCurrent);
    // Only frames 1 to 3 get their matrix change bit; frames 0, 4 and 5 stay clear.
    for (int f = 0; f < 6; ++f)
        EXPECT_EQ(f >= 1 && f <= 3, BitIsSet(instance_->changeBits, MatrixBitOfFrame(f))) << "frame " << f;

    // Marked evaluated: nothing moves.
    SetAnimationCursorTime(cursor, 5);
    // The bits and matricesCurrent are reset so a second evaluation at time 5 would show up; since
    // the mark is still 1, it must leave all three alone.
    FillBytes(instance_->changeBits, 0, instance_->changeBitsBytes);
    instance_->matricesCurrent = 1;
    EXPECT_EQ(0, EvaluateAnimationPose(cursor));
    ExpectValues(translation, entry->translation, 3, 0, "untouched");
    EXPECT_EQ(1, instance_->matricesCurrent);
    EXPECT_FALSE(BitIsSet(instance_->changeBits, MatrixBitOfFrame(1)));

    // Through the update: the world takes the composed pose.
    FillBytes(instance_->changeBits, 0xFF, instance_->changeBitsBytes);
    // The pose counter, the evaluated mark and matricesCurrent are cleared, and every change bit
    // is set, so UpdateInstanceMatrices has to evaluate the pose itself, once.
    instance_->posesEvaluated = 0;
    cursor->evaluated = 0;
    instance_->matricesCurrent = 0;
    UpdateInstanceMatrices(instance_);
    EXPECT_EQ(1, instance_->posesEvaluated);
    // At time 5 translation x is 5 and scale y is 1 + (3 - 1) * 0.5 = 2, and both show up
    // unchanged in frame 1's world matrix.
    EXPECT_EQ(5.0f, instance_->frameStates[1].worldMatrix.m[0][3]);
    EXPECT_EQ(2.0f, instance_->frameStates[1].worldMatrix.m[1][1]);
}

TEST_F(ModelPose, KeyPositions)
{
    // x: times {0,5,10} values {1,2,4}; y: one key 7; z: as x but uniform, start 0 step 5; sx:
    // times {3,3,5} values {2,3,9}; sy: uniform start 1 step 0, values {5,6}. At time 4, x is 1 +
    // (2 - 1) * 0.8 = 1.8 and sx is 3 + (9 - 3) * 0.5 = 6; at 7.5, x is 2 + (4 - 2) * 0.5 = 3.
    AnimationCursor *cursor = Attach(Track(1, {AnimKeys(5, 11, {0, 5, 10}, {1, 2, 4}), AnimKeys(5, 12, {3}, {7}),
                                               AnimUniformKeys(5, 13, 0, 5, {1, 2, 4}), AnimKeys(5, 6, {3, 3, 5}, {2, 3, 9}),
                                               AnimUniformKeys(5, 7, 1, 0, {5, 6})}),
                                     10);
    const struct {
        float time;
        float x, y, z, sx, sy;
    } cases[] = {
        {10, 4, 7, 4, 9, 5},      // the last key: next key 0, factor 0
        {7.5f, 3, 7, 3, 9, 5},    // half-way; the single key always itself
        {0, 1, 7, 1, 2, 5},       // before every key: key 0; keys 0 and 1 of sx share a time
        {4, 1.8f, 7, 1.8f, 6, 5}, // sy: a zero step counts as no progress
    };
    for (const auto &c : cases) {
        // Each case needs Again, since the mark left by the previous case would otherwise keep the
        // old pose.
        Again(cursor, c.time);
        const AnimationPoseEntry *entry = &cursor->entries[0];
        EXPECT_FLOAT_EQ(c.x, entry->translation[0]) << c.time;
        // y and sy are key values passed through unblended, so they are checked exactly.
        EXPECT_EQ(c.y, entry->translation[1]) << c.time;
        EXPECT_FLOAT_EQ(c.z, entry->translation[2]) << c.time;
        EXPECT_FLOAT_EQ(c.sx, entry->scale[0]) << c.time;
        EXPECT_EQ(c.sy, entry->scale[1]) << c.time;
    }
}

// Blending the identity and a quarter turn about z at factor 0.5 gives an eighth turn: (0, 0, sin
// 22.5°, cos 22.5°) = (0, 0, 0.3826834, 0.9238795). Kind 0 flags the product form, kind 7 the
// direct form.
TEST_F(ModelPose, SphericalInterpolation)
{
    const struct {
        int kind;
        float q0[4], q1[4], time, expected[4];
        uint32_t flags;
    } cases[] = {
        {0, {0, 0, 0, 1}, {0, 0, 0.7071068f, 0.7071068f}, 5, {0, 0, 0.3826834f, 0.9238795f}, POSE_QUATERNION_PRODUCT},
        {7, {0, 0, 0, 1}, {0, 0, 0.7071068f, 0.7071068f}, 5, {0, 0, 0.3826834f, 0.9238795f}, POSE_QUATERNION_DIRECT},
        {0, {0, 0, 0, 1}, {0, 0, 0, -1}, 5, {0, 0, 0, 1}, 0},
        // Opposite signs take the shorter arc.
        {0, {0, 0, 0, 1}, {0, 0, -0.7071068f, -0.7071068f}, 5, {0, 0, 0.3826834f, 0.9238795f}, POSE_QUATERNION_PRODUCT},
        {0, {0.1f, 0.2f, 0.3f, 0.9273618f}, {0, 0, 0.7071068f, 0.7071068f}, 0, {0.1f, 0.2f, 0.3f, 0.9273618f},
         POSE_QUATERNION_PRODUCT},
    };
    for (const auto &c : cases) {
        std::vector<float> values(c.q0, c.q0 + 4);
        values.insert(values.end(), c.q1, c.q1 + 4);
        // Each case attaches its own animation at the case's time; factor = time / 10.
        AnimationCursor *cursor = Attach(Track(1, {AnimKeys(c.kind, 0, {0, 10}, values)}), c.time);
        EvaluateAnimationPose(cursor);
        const AnimationPoseEntry *entry = &cursor->entries[0];
        ExpectValues(c.expected, entry->quaternion, 4, 1e-6f, "slerp");
        EXPECT_EQ(c.flags, entry->flags);
        // Factor 0 must give the first key bit for bit, beyond the 1e-6 tolerance.
        if (c.time == 0) {
            EXPECT_EQ(0, memcmp(c.q0, entry->quaternion, 16)) << "factor 0 gives key E exactly";
        }
        // Slot 0 is freed so the next case can attach there.
        UnbindInstanceAnimation(handle_, 0);
    }
    // Matrix interpolation at factor 0: key E's rotation exactly.
    const float q0[4] = {0.1f, 0.2f, 0.3f, 0.9273618f};
    // The trailing 1 turns on matrix interpolation, so the entry holds a ready matrix instead of a
    // quaternion.
    AnimationCursor *cursor =
        Attach(Track(1, {AnimKeys(0, 0, {0, 10}, {0.1f, 0.2f, 0.3f, 0.9273618f, 0, 0, 0.7071068f, 0.7071068f})}, 1), 0);
    EvaluateAnimationPose(cursor);
    Matrix3x4 expected;
    // With only the quaternion given, this builds the rotation-only local matrix the entry must
    // match exactly.
    ComposeFrameLocalMatrix(&expected, POSE_QUATERNION_PRODUCT, nullptr, nullptr, 0, nullptr, q0);
    EXPECT_EQ(POSE_READY_MATRIX, cursor->entries[0].flags);
    ExpectSame(expected, cursor->entries[0].readyMatrix);
}

// Track 0 turns 3.0 about z between its keys, track 1 is translation only, track 2 is a single
// angle from 0.5 to 1.5.
TEST_F(ModelPose, AngleJumpsSwitchToMatrices)
{
    AnimationSpec spec = Track(1, {AnimKeys(1, 0, {0, 10}, {0, 0, 0, 0, 0, 3.0f})});
    spec.tracks.push_back({2, {AnimKeys(1, 10, {0, 10}, {0, 0, 0, 2, 2, 2})}});
    spec.tracks.push_back({3, {AnimKeys(5, 2, {0, 10}, {0.5f, 1.5f})}});
    AnimationCursor *cursor = Attach(spec, 5);
    EvaluateAnimationPose(cursor);
    // All three entries end up with ready matrices, the translation-only track included.
    for (int t = 0; t < 3; ++t)
        EXPECT_EQ(POSE_READY_MATRIX, cursor->entries[t].flags) << "track " << t;
    // Angle vectors: the two keys' rotations blended element by element.
    const float e[3] = {0, 0, 0}, f[3] = {0, 0, 3.0f};
    const Rows3 a = TableEuler(0, e), b = TableEuler(0, f);
    Rows3 expected;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            expected.m[i][j] = a.m[i][j] + (b.m[i][j] - a.m[i][j]) * 0.5;
    ExpectRotation(expected, cursor->entries[0].readyMatrix, 1e-6, "angle vector");
    // Track 1 at half of (0,0,0) to (2,2,2) puts 1 in the z translation.
    EXPECT_EQ(1.0f, cursor->entries[1].readyMatrix.m[2][3]);
    // One axis: its cosine and sine blended, then the axis matrices.
    float s0, c0, s1, c1;
    TableSinCos(0.5f, &s0, &c0);
    TableSinCos(1.5f, &s1, &c1);
    // The other two axes keep cosine 1 and sine 0; only the animated axis gets the averaged pair.
    const double c[3] = {1, (c0 + c1) / 2.0, 1}, s[3] = {0, (s0 + s1) / 2.0, 0};
    ExpectRotation(OrderRotation(0, c, s), cursor->entries[2].readyMatrix, 1e-6, "axis");

    // Within a quarter turn: values stay.
    UnbindInstanceAnimation(handle_, 0);
    // Both sets turn the same angle by 1.5, under a quarter turn (about 1.5708), so the entry
    // stays in Euler form; at factor 0.5 the vector set gives 0.75 and the later scalar set
    // overwrites it with -0.75.
    cursor = Attach(Track(1, {AnimKeys(1, 0, {0, 10}, {0, 0, 0, 0, 0, 1.5f}), AnimKeys(5, 3, {0, 10}, {0, -1.5f})}), 5);
    EvaluateAnimationPose(cursor);
    EXPECT_EQ(POSE_EULER, cursor->entries[0].flags);
    EXPECT_EQ(-0.75f, cursor->entries[0].angles[2]) << "the later set of the same angle wins";
    // ...and the rotation of an unknown order under matrix interpolation is none.
    UnbindInstanceAnimation(handle_, 0);
    cursor = Attach(Track(1, {AnimKeys(1, 0, {0, 10}, {0, 0, 0, 0, 0, 1.5f}), AnimKeys(1, 10, {0}, {1, 2, 3})}, 1), 5);
    // An order of 7 is set on the entry after attaching, before the evaluation reads it.
    cursor->entries[0].rotationOrder = 7;
    EvaluateAnimationPose(cursor);
    // The single translation key (1, 2, 3) lands in the last column with an identity rotation.
    const Matrix3x4 moved = {{{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}}};
    ExpectSame(moved, cursor->entries[0].readyMatrix);
}

TEST_F(ModelPose, AnglesWithAQuaternion)
{
    const float angles[3] = {0.2f, 0.3f, 0.4f}, q[4] = {0, 0.6f, 0, 0.8f};
    // The angle set and the quaternion set each hold one key, at time 0.
    const std::vector<KeySetSpec> sets = {AnimKeys(1, 0, {0}, {0.2f, 0.3f, 0.4f}), AnimKeys(0, 9, {0}, {0, 0.6f, 0, 0.8f})};
    AnimationCursor *cursor = Attach(Track(1, sets), 1);
    EvaluateAnimationPose(cursor);
    const AnimationPoseEntry *entry = &cursor->entries[0];
    // Both rotations are stored in the entry, but the flags name only the quaternion form.
    EXPECT_EQ(POSE_QUATERNION_PRODUCT, entry->flags) << "the quaternion decides";
    ExpectValues(angles, entry->angles, 3, 0, "angles written");
    ExpectValues(q, entry->quaternion, 4, 0, "quaternion written");

    UnbindInstanceAnimation(handle_, 0);
    cursor = Attach(Track(1, sets, 1), 1);
    // Under matrix interpolation with order 4, the ready matrix is built from the angles, not from
    // the quaternion.
    cursor->entries[0].rotationOrder = 4;
    EvaluateAnimationPose(cursor);
    ExpectRotation(TableEuler(4, angles), cursor->entries[0].readyMatrix, 1e-6, "matrices take the angles");
}

TEST_F(ModelPose, AdditiveKeysAddToTheDefaults)
{
    ModelFrame *frame = &Base(base_)->frames[1];
    // Frame 1's defaults become translation (1,1,1) and angles (0.5,0.5,0.5) before the animation
    // is attached.
    for (int i = 0; i < 3; ++i) {
        frame->defaultTranslation[i] = 1.0f;
        frame->defaultRotation[i] = 0.5f;
    }
    // Translation: (1,1,1) + (1,2,3) = (2,3,4), then the scalar set adds 5 to x for 7. Angle x:
    // 0.5 + 0.25 = 0.75. The quaternion key is written as given.
    AnimationSpec spec = Track(1, {AnimKeys(1, 10, {0}, {1, 2, 3}), AnimKeys(5, 11, {0}, {5}), AnimKeys(5, 1, {0}, {0.25f}),
                                   AnimKeys(0, 0, {0}, {0, 0, 0, 1})});
    spec.additive = 1;
    AnimationCursor *cursor = Attach(spec, 0);
    EvaluateAnimationPose(cursor);
    const AnimationPoseEntry *entry = &cursor->entries[0];
    const float translation[3] = {7, 3, 4}, angles[3] = {0.75f, 0.5f, 0.5f}, q[4] = {0, 0, 0, 1};
    ExpectValues(translation, entry->translation, 3, 0, "translation");
    ExpectValues(angles, entry->angles, 3, 0, "angles");
    ExpectValues(q, entry->quaternion, 4, 0, "the quaternion replaces");
    // No quaternion flag is set even though the quaternion is written.
    EXPECT_EQ(POSE_TRANSLATION | POSE_EULER, entry->flags);
}

TEST_F(ModelPose, DefaultQuaternionTakesTheProductFormFirst)
{
    ModelFrame *frame = &Base(base_)->frames[2];
    const float q[4] = {0, 0, 0.6f, 0.8f};
    memcpy(frame->defaultQuaternion, q, 16);
    AnimationSpec spec = Track(2, {AnimKeys(1, 10, {0}, {1, 2, 3})});
    // Between two frame-2 tracks that hold only translation, a frame-1 track carries an identity
    // quaternion in kind 7.
    spec.tracks.push_back({1, {AnimKeys(7, 0, {0}, {0, 0, 0, 1})}});
    spec.tracks.push_back({2, {AnimKeys(1, 10, {0}, {1, 2, 3})}});
    AnimationCursor *cursor = Attach(spec, 0);
    EvaluateAnimationPose(cursor);
    EXPECT_EQ(POSE_TRANSLATION | POSE_QUATERNION_PRODUCT, cursor->entries[0].flags);
    EXPECT_EQ(0u, cursor->entries[1].flags);
    // The second frame-2 entry takes the default in the direct form, met on frame 1 before it,
    // while the first took the product form.
    EXPECT_EQ(POSE_TRANSLATION | POSE_QUATERNION_DIRECT, cursor->entries[2].flags) << "the form met last";
}

TEST_F(ModelPose, MorphWeights)
{
    // Key set 0 is pointed at pair 1 below, so its weight goes to weights[3]; pair 0's weight must
    // stay 0.25.
    float weights[4] = {0, 0.25f, 0, 0.5f}; // (word, weight) pairs
    instance_->frameStates[1].morphWeights = weights;
    // The second set has no morph index set, so it only records its last scalar.
    AnimationCursor *cursor = Attach(Track(1, {AnimKeys(5, 18, {0, 10}, {0.5f, 0.5f}), AnimKeys(5, 18, {0}, {0.75f})}), 0);
    AnimationKeyCursor *keys = cursor->entries[0].keyCursors;
    keys[0].morphIndex = 1;
    float *values = cursor->animation->tracks[0].keySets[0].values;
    values[1] = 0.5f + 1e-7f; // two steps of the float, half of it at t 5: below 1e-7
    Again(cursor, 5);
    // Half of the two-step gap is added at time 5; the change is below 1e-7, so neither dirty flag
    // is raised.
    EXPECT_EQ(0.5f + (values[1] - 0.5f) * 0.5f, weights[3]);
    EXPECT_EQ(0.75f, keys[1].lastScalar) << "no entry: only the last value";
    EXPECT_EQ(0, instance_->frameStates[1].verticesDirty);
    EXPECT_EQ(0, instance_->verticesDirty);
    Again(cursor, 10);
    // At time 10 the factor is 0 on the last key, so the weight is that key exactly, still within
    // 1e-7 of 0.5.
    EXPECT_EQ(values[1], weights[3]) << "the last key at factor 0";
    EXPECT_EQ(0, instance_->frameStates[1].verticesDirty);
    // Raising key 0 to 0.6 makes the time-0 weight move by 0.1, enough to mark both the frame and
    // the instance dirty.
    values[0] = 0.6f;
    Again(cursor, 0);
    EXPECT_EQ(0.6f, weights[3]);
    EXPECT_EQ(0.6f, keys[0].lastScalar);
    EXPECT_EQ(1, instance_->frameStates[1].verticesDirty);
    EXPECT_EQ(1, instance_->verticesDirty);
    EXPECT_EQ(0.25f, weights[1]);
    // The pointer is cleared because weights is a local array that ends with the test.
    instance_->frameStates[1].morphWeights = nullptr;
}

TEST_F(ModelPose, ResultsIgnoreTheX87Precision)
{
    // Slot 0 by values (a spherical interpolation), slot 1 by matrices.
    AnimationCursor *values = Attach(
        Track(1, {AnimKeys(0, 0, {0, 10}, {0.1f, 0.2f, 0.3f, 0.9273618f, 0, 0, 0.7071068f, 0.7071068f}),
                  AnimKeys(1, 10, {0, 10}, {0.3f, 0.1f, 0.7f, 1.9f, 2.3f, 3.1f})}),
        3.3f, 0);
    // Slot 1 gets its own cursor; it is compared with slot 0 after the same evaluation.
    AnimationCursor *matrices = Attach(Track(2, {AnimKeys(1, 0, {0, 10}, {0.1f, 0.2f, 0.3f, 1.3f, 2.9f, 0.7f})}), 3.3f, 1);
    const float angles[4] = {1.2345678f, -987.65f, 401.9f, 1e12f};
    // Each run re-evaluates both cursors from scratch and collects the raw bytes of their first
    // entry, then the sine-table indices of four angles up to 1e12.
    auto run = [&](std::vector<uint8_t> &bytes) {
        bytes.clear();
        for (AnimationCursor *cursor : {values, matrices}) {
            cursor->evaluated = 0;
            EvaluateAnimationPose(cursor);
            const uint8_t *entry = (const uint8_t *)cursor->entries;
            bytes.insert(bytes.end(), entry, entry + sizeof(AnimationPoseEntry));
        }
        for (float a : angles) {
            const uint32_t index = ModelSineIndex(a);
            bytes.insert(bytes.end(), (const uint8_t *)&index, (const uint8_t *)&index + 4);
        }
    };
    std::vector<uint8_t> full, lowered;
    const uint16_t word = ReadX87ControlWord();
    // The two control words differ only in the x87 precision-control field: first its widest
    // setting, then its narrowest.
    WriteX87ControlWord(0x037F);
    run(full);
    WriteX87ControlWord(0x007F);
    run(lowered);
    // The saved word is put back so later tests run under the usual precision.
    WriteX87ControlWord(word);
    // Byte equality means neither the poses nor the indices depend on the x87 precision setting.
    EXPECT_EQ(full, lowered);
    EXPECT_EQ(POSE_TRANSLATION | POSE_QUATERNION_PRODUCT, values->entries[0].flags);
    EXPECT_EQ(POSE_READY_MATRIX, matrices->entries[0].flags);
}

} // namespace
