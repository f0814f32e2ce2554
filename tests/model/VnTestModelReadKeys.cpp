// Animation key conversion of the read data: matrix keys to quaternion,
// scale and translation channels, the key reduction, the split of vector
// channels and their rejoin, on key sets built in memory.
#include "VnModelReadFixture.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

using namespace Vornel;
using namespace VnModelTest;

namespace {

// The fixture's data_ is the read data the tests build key sets into; each test checks it with
// ExpectConsistent after converting.
class ReadKeys : public ReadFixture {
protected:
    // Both lists agree with their counts, every set of the data list sits
    // in one node list, and keyDataBytes counts what the sets hold.
    void ExpectConsistent()
    {
        int32_t inNodes = 0;
        for (ReadAnimNode *node = data_.firstAnimNode; node != nullptr; node = node->next) {
            int32_t n = 0;
            const ReadKeySet *prev = nullptr;
            for (ReadKeySet *s = node->firstKeySet; s != nullptr; prev = s, s = s->nextInNode, ++n) {
                EXPECT_EQ(prev, s->prevInNode);
                // A set that claims keys must have a value buffer.
                EXPECT_TRUE(s->count == 0 || s->values != nullptr);
            }
            EXPECT_EQ(prev, node->lastKeySet);
            EXPECT_EQ(n, node->keySetCount);
            inNodes += n;
        }
        int32_t n = 0;
        const ReadKeySet *prev = nullptr;
        for (ReadKeySet *s = data_.firstKeySet; s != nullptr; prev = s, s = s->nextInData, ++n)
            EXPECT_EQ(prev, s->prevInData);
        EXPECT_EQ(prev, data_.lastKeySet);
        EXPECT_EQ(n, data_.keySetCount);
        // The counts must match between the data list and the node lists; the next line requires
        // the running byte total to match a full recount after sets are added, split or dropped.
        EXPECT_EQ(inNodes, n);
        EXPECT_EQ(CountKeyDataBytes(&data_), data_.keyDataBytes);
    }

    // A node's sets in list order.
    static std::vector<ReadKeySet *> Sets(const ReadAnimNode *node)
    {
        std::vector<ReadKeySet *> sets;
        for (ReadKeySet *s = node->firstKeySet; s != nullptr; s = s->nextInNode)
            sets.push_back(s);
        return sets;
    }
    // The first set on the node with that target, or null when none has it.
    static ReadKeySet *WithTarget(const ReadAnimNode *node, int target)
    {
        for (ReadKeySet *s = node->firstKeySet; s != nullptr; s = s->nextInNode)
            if (s->target == target)
                return s;
        return nullptr;
    }
    static std::vector<float> Values(const ReadKeySet *set)
    {
        // count keys times the floats per key of the set's kind.
        return std::vector<float>(set->values, set->values + (size_t)set->count * ReadKeyFloats(set));
    }
    // Read through ReadKeyTime, so this works for explicit and uniform timing alike.
    static std::vector<float> Times(const ReadKeySet *set)
    {
        std::vector<float> times;
        for (int i = 0; i < set->count; ++i)
            times.push_back(ReadKeyTime(set, i));
        return times;
    }
    // Every original key lies on the lines between the kept keys.
    static void ExpectReproduces(const KeySetSpec &spec, int floats, const ReadKeySet *set)
    {
        // Original key times come from the spec: explicit times, or start + i * step when uniform.
        const size_t n = spec.values.size() / (size_t)floats;
        for (size_t i = 0; i < n; ++i) {
            const float t = spec.timeKind == 1 ? spec.times[i] : (float)i * spec.step + spec.start;
            int k = 0;
            // k ends on the kept segment holding t; a t equal to a kept time k+1 stays on segment
            // k with factor 1.
            while (k + 1 < set->count && ReadKeyTime(set, k + 1) < t)
                ++k;
            for (int c = 0; c < floats; ++c) {
                float v = set->values[k * floats + c];
                // With one kept key there is no segment, and the key's own value is compared.
                if (k + 1 < set->count) {
                    const float t0 = ReadKeyTime(set, k), t1 = ReadKeyTime(set, k + 1);
                    v += (set->values[(k + 1) * floats + c] - v) * ((t - t0) / (t1 - t0));
                }
                // A tolerance of 2e-5 allows the rounding of the interpolation but not a dropped
                // kink.
                EXPECT_NEAR(spec.values[i * floats + c], v, 0.00002) << "key " << i << " component " << c;
            }
        }
    }
};

// Quaternion (x, y, z, w) of a rotation by angle about z, and the matrix
// with that rotation, a scale and a translation as twelve floats.
void RotationZ(float angle, float scale, float *m12, const float *translation)
{
    // The first nine floats are the rotation about z times scale, three per column; the last three
    // are the translation. Angle 0 with scale 2 gives a diagonal of 2.
    float s, c;
    SinCosFloat(angle, &s, &c);
    const float m[12] = {c * scale, s * scale, 0, -s * scale, c * scale, 0, 0, 0, scale,
                         translation[0], translation[1], translation[2]};
    memcpy(m12, m, sizeof m);
}

// ---- Reduction ----

TEST_F(ReadKeys, ReductionCases)
{
    // count, timeKind, times and values describe the set after ReduceReadKeys.
    struct Case {
        const char *what;
        KeySetSpec spec;
        int mode;
        int count;    // after
        int timeKind; // after
        std::vector<float> times, values;
    };
    // The kind and target left at the KeySetSpec defaults.
    auto vec = [](std::vector<float> t, std::vector<float> v) {
        KeySetSpec s;
        s.times = t;
        s.values = v;
        return s;
    };
    // Kind 5 with target 11 throughout.
    auto scalar = [](std::vector<float> t, std::vector<float> v) {
        KeySetSpec s;
        s.valueKind = 5;
        s.target = 11;
        s.times = t;
        s.values = v;
        return s;
    };
    // Switches a spec to uniform timing: its times are dropped and start/step take over.
    auto uniform = [](KeySetSpec s, float start, float step) {
        s.timeKind = 0;
        s.times.clear();
        s.start = start;
        s.step = step;
        return s;
    };
    // Three keys on the straight line from (0,0,0) to (2,2,2).
    const KeySetSpec line = vec({0, 1, 2}, {0, 0, 0, 1, 1, 1, 2, 2, 2});
    // Four equal keys at uneven times; collapseValue is expected to become the step of the single
    // key left.
    KeySetSpec constant = vec({0, 1, 3, 7}, {3, 4, 5, 3, 4, 5, 3, 4, 5, 3, 4, 5});
    constant.collapseValue = 0.25f;
    // Three identity quaternions under kind 7, target 0.
    KeySetSpec quaternion = constant;
    quaternion.valueKind = 7;
    quaternion.target = 0;
    quaternion.values = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    quaternion.times = {0, 1, 2};
    // Kind 2 is left unreduced; its expected values are empty and ExpectReproduces is skipped for
    // it.
    KeySetSpec other = line;
    other.valueKind = 2;
    // Steps of 1, then of 2: uniform at start 10 step 0.5, the kept keys 0, 2 and 7 fall at times
    // 10, 11 and 13.5.
    const std::vector<float> ramp = {0, 1, 2, 4, 6, 8, 10, 12};
    const Case cases[] = {
        {"a straight vector line keeps its ends", line, 0, 2, 1, {0, 2}, {0, 0, 0, 2, 2, 2}},
        {"a bent middle keeps every key, evenly spaced times turn uniform",
         vec({0, 1, 2}, {0, 0, 0, 1, 1.00002f, 1, 2, 2, 2}), 0, 3, 0, {0, 1, 2},
         {0, 0, 0, 1, 1.00002f, 1, 2, 2, 2}},
        {"a scalar line is not worth its times", scalar({0, 1, 2}, {0, 1, 2}), 0, 3, 0, {0, 1, 2}, {0, 1, 2}},
        {"half steps turn uniform", scalar({0, 0.5f, 1.0f, 1.5f}, {0, 1, 0, 1}), 0, 4, 0, {0, 0.5f, 1, 1.5f},
         {0, 1, 0, 1}},
        {"uneven times stay explicit", scalar({0, 1, 3}, {0, 1, 0}), 0, 3, 1, {0, 1, 3}, {0, 1, 0}},
        {"two keys stay explicit", scalar({0, 2}, {0, 1}), 0, 2, 1, {0, 2}, {0, 1}},
        {"a constant channel collapses to a uniform key", constant, 0, 1, 0, {0}, {3, 4, 5}},
        {"mode 1 collapses too", constant, 1, 1, 0, {0}, {3, 4, 5}},
        {"mode 1 takes nothing else", line, 1, 3, 1, {0, 1, 2}, {0, 0, 0, 1, 1, 1, 2, 2, 2}},
        {"a constant quaternion collapses", quaternion, 0, 1, 0, {0}, {0, 0, 0, 1}},
        {"a constant uniform set keeps its start and step", uniform(constant, 2, 3), 0, 1, 0, {2}, {3, 4, 5}},
        // Half-way tests alone would drop keys 1 and 2 here, leaving a line
        // 1/3 and 2/3 off them.
        {"a uniform kink stays", uniform(scalar({}, {0, 1, 2, 4}), 0, 1), 0, 4, 0, {0, 1, 2, 3}, {0, 1, 2, 4}},
        {"a reduced uniform set carries its kept times", uniform(scalar({}, ramp), 10, 0.5f), 0, 3, 1,
         {10, 11, 13.5f}, {0, 2, 12}},
        {"mode 1 leaves the uniform set", uniform(scalar({}, ramp), 10, 0.5f), 1, 8, 0,
         {10, 10.5f, 11, 11.5f, 12, 12.5f, 13, 13.5f}, ramp},
        {"kinds the reduction does not know stay", other, 0, 3, 1, {0, 1, 2}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case adds a new node to the same data_, so ExpectConsistent also checks the lists
        // built by earlier cases.
        ReadKeySet *set = AddReadKeys(&data_, AddReadNode(&data_), c.spec);
        ReduceReadKeys(&data_, set, c.mode);
        EXPECT_EQ(c.count, set->count);
        EXPECT_EQ(c.timeKind, set->timeKind);
        EXPECT_EQ(c.times, Times(set));
        EXPECT_EQ(c.values, Values(set));
        // Only a set that was explicit before collapsing takes collapseValue as its step; a
        // uniform one keeps its own start and step.
        if (c.count == 1 && c.spec.timeKind == 1) {
            EXPECT_EQ(c.spec.collapseValue, set->step);
        }
        // Every original key must still be reproduced by the kept ones.
        if (set->valueKind != 2)
            ExpectReproduces(c.spec, ReadKeyFloats(set), set);
        ExpectConsistent();
    }
}

TEST_F(ReadKeys, FailedReductionLeavesTheSet)
{
    KeySetSpec spec;
    spec.times = {0, 1, 2};
    spec.values = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    // A straight vector line, so a successful reduction would change it.
    ReadKeySet *set = AddReadKeys(&data_, AddReadNode(&data_), spec);
    ReadKeySet before; // bytes, padding included
    memcpy(&before, set, sizeof before);
    const int32_t bytes = data_.keyDataBytes;
    // The next tracked allocation is refused, the first one the reduction makes.
    SetAllocFailCountdown(1);
    ReduceReadKeys(&data_, set, 0);
    // The whole set, byte for byte, and the byte total are unchanged.
    EXPECT_EQ(0, memcmp(&before, set, sizeof before));
    EXPECT_EQ(bytes, data_.keyDataBytes);

    // A block past 2 GiB is refused before any key is read: a uniform
    // count of 2^28 scalars would need 2^31 bytes.
    KeySetSpec huge;
    huge.valueKind = 5;
    huge.timeKind = 0;
    huge.values = {1, 2};
    ReadKeySet *big = AddReadKeys(&data_, AddReadNode(&data_), huge);
    // The count is raised after the set is built with only two values, so any read of the keys
    // would run far past them.
    big->count = 1 << 28;
    ReadKeySet bigBefore;
    memcpy(&bigBefore, big, sizeof bigBefore);
    const ModelBlockHeader *newest = data_.blocks.newest;
    ReduceReadKeys(&data_, big, 0);
    EXPECT_EQ(0, memcmp(&bigBefore, big, sizeof bigBefore));
    // No block was added to the chain.
    EXPECT_EQ(newest, data_.blocks.newest);
    EXPECT_TRUE(Logged("メモリアドレス保存データ＋実際のデータを保存するメモリ領域の確保に失敗しました"));
}

// ---- Matrices ----

TEST_F(ReadKeys, MatrixChannelsBecomeQuaternionTranslationAndScale)
{
    const float angles[] = {0.0f, 0.3f, 1.0f, 0.2f};
    const float translations[4][3] = {{0, 0, 0}, {1, 2, 3}, {4, 1, 0}, {2, 5, 7}};
    // Scale 1 and scale 2 are run on the same data_; each adds its own node.
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        KeySetSpec spec;
        spec.valueKind = 4;
        spec.target = 15;
        spec.times = {0, 1, 2, 3};
        // Carried on to the scale set when it collapses to one key.
        spec.collapseValue = 0.5f;
        spec.values.resize(48);
        for (int k = 0; k < 4; ++k)
            RotationZ(angles[k], scale, &spec.values[12 * k], translations[k]);
        ReadAnimNode *node = AddReadNode(&data_);
        AddReadKeys(&data_, node, spec);
        // The matrix channel is split into translation (target 10), rotation (target 0) and, for a
        // scale other than 1, scale (target 5).
        ConvertReadAnimationKeys(&data_);
        ExpectConsistent();
        // The node's matrixFlag is 0 after the conversion.
        EXPECT_EQ(0, node->matrixFlag);

        ASSERT_EQ(scale == 1.0f ? 2u : 3u, Sets(node).size());
        const ReadKeySet *translation = WithTarget(node, 10), *rotation = WithTarget(node, 0);
        ASSERT_NE(nullptr, translation);
        ASSERT_NE(nullptr, rotation);
        EXPECT_EQ(1, translation->valueKind);
        // The four translations differ with no straight run, so all twelve floats are kept.
        EXPECT_EQ(std::vector<float>(&translations[0][0], &translations[0][0] + 12), Values(translation));
        EXPECT_EQ(spec.times, Times(translation));
        EXPECT_EQ(7, rotation->valueKind);
        ASSERT_EQ(4, rotation->count);
        EXPECT_EQ(spec.times, Times(rotation));
        for (int k = 0; k < 4; ++k) {
            float s, c;
            // A rotation by a about z is the quaternion (0, 0, sin a/2, cos a/2).
            SinCosFloat(angles[k] * 0.5f, &s, &c);
            const float expected[4] = {0, 0, s, c};
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(expected[i], rotation->values[4 * k + i], 0.000002) << k << " " << i;
        }
        // With scale 1 no scale set is made at all.
        if (scale != 1.0f) {
            // Constant scales collapse to one key before any split.
            const ReadKeySet *scales = WithTarget(node, 5);
            ASSERT_NE(nullptr, scales);
            EXPECT_EQ(1, scales->valueKind);
            EXPECT_EQ(0, scales->timeKind);
            // The step of the collapsed scale key is the spec's collapseValue, 0.5.
            EXPECT_EQ(0.5f, scales->step);
            ASSERT_EQ(1, scales->count);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(2.0f, scales->values[i], 0.000001);
        }
    }
}

TEST_F(ReadKeys, QuaternionBranches)
{
    // h is sin 45° = cos 45°, the quaternion component of a half turn split over two axes.
    const float h = 0.70710678f;
    const struct {
        const char *what;
        float m[9];
        float q[4];
    } cases[] = {
        {"identity: trace", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0, 1}},
        {"half turn about x", {1, 0, 0, 0, -1, 0, 0, 0, -1}, {1, 0, 0, 0}},
        {"half turn about y", {-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 1, 0, 0}},
        {"half turn about z", {-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 1, 0}},
        // m4 = m8 above m0 takes the y branch; the z branch would give (0, 0, h, 0).
        {"equal m4 and m8", {-1, 0, 0, 0, 0, 1, 0, -1, 0}, {0, h, 0, 0}},
        {"a column scaled to nothing", {0, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0, 0.8660254f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        KeySetSpec spec;
        // A single key of a nine-float rotation matrix, kind 3.
        spec.valueKind = 3;
        spec.target = 17;
        spec.times = {0};
        spec.values.assign(c.m, c.m + 9);
        ReadAnimNode *node = AddReadNode(&data_);
        AddReadKeys(&data_, node, spec);
        ConvertReadAnimationKeys(&data_);
        ExpectConsistent();
        const ReadKeySet *rotation = WithTarget(node, 0);
        ASSERT_NE(nullptr, rotation);
        ASSERT_EQ(7, rotation->valueKind);
        for (int i = 0; i < 4; ++i) {
            // Each branch must give finite components, including the degenerate column.
            EXPECT_TRUE(std::isfinite(rotation->values[i]));
            EXPECT_NEAR(c.q[i], rotation->values[i], 0.000001) << i;
        }
        // The zero column gives scales (0, 1, 1) and the trace 0 + 1 + 1 = 2, so w = sqrt(1 + 2) /
        // 2 = 0.8660254.
        const ReadKeySet *scales = WithTarget(node, 5);
        // Only that case yields a scale set; unit columns give none.
        if (c.m[0] == 0.0f) {
            ASSERT_NE(nullptr, scales) << "a zero column still scales";
            EXPECT_EQ((std::vector<float>{0, 1, 1}), Values(scales));
        } else {
            EXPECT_EQ(nullptr, scales);
        }
    }
}

// ---- Split and rejoin ----

TEST_F(ReadKeys, ConstantComponentIsSplitOffAndNotRejoined)
{
    KeySetSpec spec;
    spec.collapseValue = 0.5f;
    // x rises as k, y stays 5, z steps from 0 to 4 between keys 5 and 6.
    for (int k = 0; k < 12; ++k) {
        spec.times.push_back((float)k);
        spec.values.insert(spec.values.end(), {(float)k, 5.0f, k < 6 ? 0.0f : 4.0f});
    }
    // The owner's flag of 1 keeps this node's vector set whole.
    ReadAnimOwner keepWhole = {1};
    ReadAnimNode *node = AddReadNode(&data_), *whole = AddReadNode(&data_, &keepWhole);
    AddReadKeys(&data_, node, spec);
    AddReadKeys(&data_, whole, spec);
    ReadAnimNode *uniform = AddReadNode(&data_);
    KeySetSpec uniformSpec = spec;
    uniformSpec.timeKind = 0;
    uniformSpec.times.clear();
    uniformSpec.start = 1.0f;
    uniformSpec.step = 2.0f;
    AddReadKeys(&data_, uniform, uniformSpec);
    // One conversion handles all three nodes.
    ConvertReadAnimationKeys(&data_);
    ExpectConsistent();

    ASSERT_EQ(3u, Sets(node).size());
    // The vector splits into scalar sets for targets 11, 12 and 13.
    const ReadKeySet *x = WithTarget(node, 11), *y = WithTarget(node, 12), *z = WithTarget(node, 13);
    ASSERT_TRUE(x != nullptr && y != nullptr && z != nullptr);
    for (const ReadKeySet *s : {x, y, z})
        EXPECT_EQ(5, s->valueKind);
    // x is a straight line, so only its ends 0 and 11 are kept.
    EXPECT_EQ((std::vector<float>{0, 11}), Times(x));
    EXPECT_EQ((std::vector<float>{0, 11}), Values(x));
    // The constant y collapses to one uniform key with step 0.5, the collapseValue.
    EXPECT_EQ(0, y->timeKind);
    EXPECT_EQ(0.5f, y->step);
    EXPECT_EQ((std::vector<float>{5}), Values(y));
    // z keeps the two ends and both sides of its step.
    EXPECT_EQ((std::vector<float>{0, 5, 6, 11}), Times(z));
    EXPECT_EQ((std::vector<float>{0, 0, 4, 4}), Values(z));

    // Uniform timing: the split parts start uniform, and those reduced to
    // more than one key carry their kept times.
    ASSERT_EQ(3u, Sets(uniform).size());
    // Uniform at start 1 step 2, key k sits at 1 + 2k, so kept keys 0, 5, 6 and 11 fall at times
    // 1, 11, 13 and 23.
    const ReadKeySet *ux = WithTarget(uniform, 11), *uy = WithTarget(uniform, 12), *uz = WithTarget(uniform, 13);
    ASSERT_TRUE(ux != nullptr && uy != nullptr && uz != nullptr);
    EXPECT_EQ(1, ux->timeKind);
    EXPECT_EQ((std::vector<float>{1, 23}), Times(ux));
    // The collapsed y keeps the set's own start and step, not collapseValue.
    EXPECT_EQ(0, uy->timeKind);
    EXPECT_EQ(1.0f, uy->start);
    EXPECT_EQ(2.0f, uy->step);
    EXPECT_EQ((std::vector<float>{1, 11, 13, 23}), Times(uz));

    // The owner's split flag keeps the channel whole (and reduced).
    ASSERT_EQ(1u, Sets(whole).size());
    const ReadKeySet *vector = Sets(whole)[0];
    EXPECT_EQ(10, vector->target);
    EXPECT_EQ(1, vector->valueKind);
    // Reduced as a whole: x is linear throughout and z bends only at 5 and 6, so those four keys
    // remain.
    EXPECT_EQ((std::vector<float>{0, 5, 6, 11}), Times(vector));
    ExpectReproduces(spec, 3, vector);
}

// The three scalar sets on one node rejoin into one vector set only when their timings match.
TEST_F(ReadKeys, ComponentsRejoinOnlyWhenTheirTimingAgrees)
{
    // -0.0 equals 0 in value but not in bits; that case must not join.
    const float negativeZero = -0.0f;
    const struct {
        const char *what;
        int targets[3];
        int timeKind;
        float starts[3];
        float steps[3];
        float firstTimes[3];
        bool joined;
        int joinedTarget;
    } cases[] = {
        {"uniform, starts just apart", {11, 12, 13}, 0, {0, 0.00000005f, 0}, {1, 1, 1}, {}, true, 10},
        {"uniform, starts too far apart", {11, 12, 13}, 0, {0, 0.0000002f, 0}, {1, 1, 1}, {}, false, 0},
        {"uniform, steps apart", {6, 7, 8}, 0, {0, 0, 0}, {1, 1, 1.0000001f}, {}, false, 0},
        {"explicit, equal times", {6, 7, 8}, 1, {}, {}, {0, 0, 0}, true, 5},
        {"explicit, times equal in value only", {1, 2, 3}, 1, {}, {}, {0, negativeZero, 0}, false, 0},
        {"mixed timing", {1, 2, 3}, 2, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, false, 0},
    };
    // Zigzag values, so reduction keeps all four keys of each set.
    const float values[3][4] = {{0, 3, 1, 4}, {1, 5, 9, 2}, {6, 5, 3, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ReadAnimNode *node = AddReadNode(&data_);
        for (int i = 0; i < 3; ++i) {
            KeySetSpec spec;
            spec.valueKind = 5;
            spec.target = c.targets[i];
            spec.values.assign(values[i], values[i] + 4);
            // A timeKind of 2 alternates per set: uniform, explicit, uniform.
            spec.timeKind = c.timeKind == 2 ? i % 2 : c.timeKind;
            spec.start = c.starts[i];
            spec.step = c.steps[i];
            // Steps of 1, 2 and 1 are uneven, so explicit sets stay explicit.
            spec.times = {c.firstTimes[i], 1, 3, 4}; // uneven: they stay explicit
            if (spec.timeKind == 0)
                spec.times.clear();
            AddReadKeys(&data_, node, spec);
        }
        ConvertReadAnimationKeys(&data_);
        ExpectConsistent();
        if (!c.joined) {
            EXPECT_EQ(3u, Sets(node).size());
            continue;
        }
        // Targets 11 to 13 join as 10, and 6 to 8 as 5.
        ASSERT_EQ(1u, Sets(node).size());
        const ReadKeySet *joined = Sets(node)[0];
        EXPECT_EQ(c.joinedTarget, joined->target);
        EXPECT_EQ(1, joined->valueKind);
        EXPECT_EQ(c.timeKind, joined->timeKind);
        // The joined values interleave the parts key by key: (0,1,6), (3,5,5), (1,9,3), (4,2,5).
        EXPECT_EQ((std::vector<float>{0, 1, 6, 3, 5, 5, 1, 9, 3, 4, 2, 5}), Values(joined));
    }
}

// ---- Allocation failures ----

// A model with every kind of channel, converted with the Nth tracked
// allocation refused for every N up to a clean run: each set is either
// converted or left as it was, never half made.
TEST_F(ReadKeys, RefusedAllocationsLeaveSetsWhole)
{
    int lastFailure = 0;
    // n counts which tracked allocation is refused; the loop stops at the first n where no refusal
    // happens.
    for (int n = 1; n < 200; ++n) {
        SCOPED_TRACE(n);
        // The previous run's blocks are freed before data_ is reset, so each run starts from empty
        // data.
        FreeModelBlockChain(&data_.blocks);
        data_ = {};
        KeySetSpec matrices;
        matrices.valueKind = 4;
        matrices.target = 15;
        matrices.times = {0, 1, 2};
        matrices.values.resize(36);
        const float t[3] = {1, 2, 3};
        // Rotations of 0, 0.5 and 2 about z, all at scale 2 and translation (1, 2, 3).
        for (int k = 0; k < 3; ++k)
            RotationZ(0.5f * (float)(k * k), 2.0f, &matrices.values[12 * k], t);
        KeySetSpec translation;
        for (int k = 0; k < 6; ++k) {
            // Times 0, 1, 4, 9, 16, 25: x cycles 0, 1, 2; y stays 7; z is 0, 0, 1, 1, 2, 2.
            translation.times.push_back((float)(k * k));
            translation.values.insert(translation.values.end(), {(float)(k % 3), 7.0f, (float)(k / 2)});
        }
        ReadAnimNode *first = AddReadNode(&data_), *second = AddReadNode(&data_);
        AddReadKeys(&data_, first, matrices);
        AddReadKeys(&data_, second, translation);

        SetAllocFailCountdown(n);
        ConvertReadAnimationKeys(&data_);
        // A countdown that reached 0 means the nth allocation was refused during this conversion.
        const bool refused = GetAllocFailCountdown() == 0;
        // The countdown is reset so later allocations in the checks are not refused.
        SetAllocFailCountdown(0);
        ExpectConsistent();
        // The translation channel is whole or split into all three parts.
        const size_t parts = Sets(second).size();
        // A split that fails partway must not leave one or two parts on the node.
        EXPECT_TRUE(parts == 1 || parts == 3) << parts;
        if (parts == 1)
            ExpectReproduces(translation, 3, Sets(second)[0]);
        // Every value of every set in the data list must be finite.
        for (ReadKeySet *s = data_.firstKeySet; s != nullptr; s = s->nextInData)
            for (int i = 0; i < s->count * ReadKeyFloats(s); ++i)
                ASSERT_TRUE(std::isfinite(s->values[i]));
        if (!refused) {
            lastFailure = n;
            break;
        }
    }
    // More than ten allocations must be refused one at a time before a run completes.
    EXPECT_GT(lastFailure, 10) << "the conversion allocates at every step";
}

} // namespace
