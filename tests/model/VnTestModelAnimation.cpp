// Animation look-up, cursor blocks, cursor times and the key search.
#include "VnModelBuilder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Vornel;
using namespace VnModelTest;

namespace {

// Translation x keys: only their times matter here.
KeySetSpec ExplicitKeys(std::vector<float> times)
{
    // Each key gets one zero value, so the number of times alone fixes the key count; the values
    // never matter to the searches below.
    const size_t count = times.size();
    return AnimKeys(5, 11, std::move(times), std::vector<float>(count, 0.0f));
}

KeySetSpec UniformKeys(float start, float step, int count)
{
    // count zero values give count keys whose times run from start by step, e.g. start 5, step 2,
    // four keys: 5, 7, 9, 11.
    return AnimUniformKeys(5, 11, start, step, std::vector<float>((size_t)count, 0.0f));
}

// Each test starts from the six-frame hierarchy base; whatever it leaves registered is released
// and the block count checked by the parent's TearDown.
class ModelAnimationRecords : public ModelsReleasedTest {
protected:
    void SetUp() override
    {
        ModelsReleasedTest::SetUp();
        base_ = BuildModelBase(HierarchyModelSpec());
    }
    // One animation of one track holding the given sets.
    ModelAnimation *SingleTrack(float length, const std::vector<KeySetSpec> &sets)
    {
        AnimationSpec a;
        a.length = length;
        a.tracks = {{1, sets}};
        AddModelAnimations(base_, {a});
        return GetModelAnimation(base_, nullptr, 0);
    }
    // The cursor, its pose entries and its key cursors are one tracked block, so a single
    // TrackedFree releases all of it.
    struct CursorDeleter {
        void operator()(AnimationCursor *c) const { TrackedFree(c); }
    };
    ModelBaseHandle base_ = -1;
};

TEST_F(ModelAnimationRecords, LookUpByIndexAndName)
{
    AnimationSpec walk, run;
    walk.name = "walk";
    run.name = "run";
    AddModelAnimations(base_, {walk, run, walk});
    ModelAnimation *all = Base(base_)->animations;
    // A non-negative index takes the animation at that index and the name is not looked at.
    EXPECT_EQ(&all[1], GetModelAnimation(base_, "ignored", 1));
    EXPECT_EQ(nullptr, GetModelAnimation(base_, nullptr, 3)) << "the count itself";
    // A negative index switches to the name search; of the two "walk" animations the first one is
    // returned.
    EXPECT_EQ(&all[0], GetModelAnimation(base_, "walk", -1)) << "the first of that name";
    EXPECT_EQ(&all[1], GetModelAnimation(base_, "run", -5));
    EXPECT_EQ(nullptr, GetModelAnimation(base_, "jump", -1));
    // The handle one slot past base_ names no registered base.
    EXPECT_EQ(nullptr, GetModelAnimation(base_ + 1, "walk", -1)) << "slot beyond the list";
    EXPECT_EQ(nullptr, GetModelAnimation(MakeModelInstanceHandle(0, 0), "walk", 0)) << "another kind";
    EXPECT_EQ(nullptr, GetModelAnimation(-1, "walk", 0));
    // base_ is expected in slot 0; the reserved marker is put there only for this check and the
    // record restored, so the release at teardown still finds it.
    ModelBaseData *record = g_ModelLists.baseArray[0];
    g_ModelLists.baseArray[0] = (ModelBaseData *)MODEL_SLOT_RESERVED;
    EXPECT_EQ(nullptr, GetModelAnimation(base_, nullptr, 0)) << "a reserved slot";
    g_ModelLists.baseArray[0] = record;
}

TEST_F(ModelAnimationRecords, CursorIsOneBlockInTrackOrder)
{
    AnimationSpec a;
    // Key-set counts per track are 2, 1, 1 and 0: four key cursors in all, and track 3 has none.
    a.tracks = {{1, {UniformKeys(0, 1, 2), ExplicitKeys({0, 1})}}, {3, {UniformKeys(0, 1, 1)}},
                {1, {UniformKeys(0, 1, 3)}}, {4, {}}};
    AddModelAnimations(base_, {a});
    ModelAnimation *animation = GetModelAnimation(base_, nullptr, 0);
    // Counted just before the cursor is made, so the check below shows that the cursor is exactly
    // one new block.
    const int32_t blocks = GetTrackedBlockCount();
    std::unique_ptr<AnimationCursor, CursorDeleter> cursor(NewAnimationCursor(animation));
    ASSERT_NE(nullptr, cursor);
    EXPECT_EQ(blocks + 1, GetTrackedBlockCount());
    EXPECT_EQ(animation, cursor->animation);
    EXPECT_EQ(0, cursor->evaluated);
    EXPECT_EQ(0.0f, cursor->time);
    AnimationPoseEntry *entries = cursor->entries;
    // The pose entries start right after the cursor header.
    EXPECT_EQ((void *)(cursor.get() + 1), (void *)entries);
    // The key cursors follow the four entries; their starts per track are 0, 2, 3 and 4, so the
    // empty last track points at the end of the run.
    AnimationKeyCursor *keys = (AnimationKeyCursor *)(entries + 4);
    const int firstKey[4] = {0, 2, 3, 4};
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(&animation->tracks[t], entries[t].track);
        EXPECT_EQ(&keys[firstKey[t]], entries[t].keyCursors) << "track " << t;
        EXPECT_EQ(nullptr, entries[t].boundFrame);
        EXPECT_EQ(0u, entries[t].flags);
        EXPECT_EQ(0, entries[t].rotationOrder);
    }
    for (int k = 0; k < 4; ++k) {
        // Key cursors 0 and 1 belong to track 0's two sets, 2 to track 1 and 3 to track 2.
        const int track = k < 2 ? 0 : k - 1;
        EXPECT_EQ(&animation->tracks[track].keySets[k < 2 ? k : 0], keys[k].keySet);
        EXPECT_EQ(-1, keys[k].morphIndex);
        EXPECT_EQ(0, keys[k].keyIndex);
    }

    // By frame name the first track of that frame; by index within the count.
    EXPECT_EQ(&entries[0], GetAnimationCursorEntry(cursor.get(), "spine", 2));
    // "head" is frame 3, and only track 1 is on it; tracks 0 and 2 are both on "spine", where the
    // name finds track 0 even with index 2.
    EXPECT_EQ(&entries[1], GetAnimationCursorEntry(cursor.get(), "head", 0));
    EXPECT_EQ(nullptr, GetAnimationCursorEntry(cursor.get(), "tail", 0));
    EXPECT_EQ(&entries[2], GetAnimationCursorEntry(cursor.get(), nullptr, 2));
    // Index 4 equals the track count and is refused, as is -1.
    EXPECT_EQ(nullptr, GetAnimationCursorEntry(cursor.get(), nullptr, 4));
    EXPECT_EQ(nullptr, GetAnimationCursorEntry(cursor.get(), nullptr, -1));
}

TEST_F(ModelAnimationRecords, CursorRefusals)
{
    ModelAnimation *animation = SingleTrack(10, {UniformKeys(0, 1, 2)});
    // A countdown of 1 fails the cursor's one allocation.
    SetAllocFailCountdown(1);
    EXPECT_EQ(nullptr, NewAnimationCursor(animation));
    SetAllocFailCountdown(0);
    animation->tracks[0].keySetCount = -1;
    EXPECT_EQ(nullptr, NewAnimationCursor(animation));
    // keySetCount is put back first so that the next refusal comes from the negative trackCount
    // alone.
    animation->tracks[0].keySetCount = 1;
    animation->trackCount = -2;
    EXPECT_EQ(nullptr, NewAnimationCursor(animation));
}

TEST_F(ModelAnimationRecords, TimesClampWithoutLooping)
{
    ModelAnimation *animation = SingleTrack(20, {ExplicitKeys({0, 10, 20})});
    std::unique_ptr<AnimationCursor, CursorDeleter> cursor(NewAnimationCursor(animation));
    const struct {
        float time, stored;
        int key;
    } cases[] = {{25, 20, 2}, {-3, 0, 0}, {7, 7, 0}, {20, 20, 2}, {10, 10, 1}};
    for (const auto &c : cases) {
        EXPECT_EQ(0, SetAnimationCursorTime(cursor.get(), c.time));
        EXPECT_EQ(c.stored, cursor->time) << c.time;
        EXPECT_EQ(c.key, cursor->entries[0].keyCursors[0].keyIndex) << c.time;
    }
    cursor->evaluated = 1;
    SetAnimationCursorTime(cursor.get(), 3);
    EXPECT_EQ(1, cursor->evaluated) << "the mark is the attaching code's business";
}

TEST_F(ModelAnimationRecords, SeekExplicitAndUniformKeys)
{
    ModelAnimation *animation =
        SingleTrack(200, {ExplicitKeys({0, 10, 20}), UniformKeys(5, 2, 4), ExplicitKeys({0, 1, 2, 3, 4, 5, 6, 7})});
    animation->length = 20;
    std::unique_ptr<AnimationCursor, CursorDeleter> cursor(NewAnimationCursor(animation));
    AnimationKeyCursor *keys = cursor->entries[0].keyCursors;
    const struct {
        float time;
        int start; // key index before the seek
        uint8_t estimate;
        int explicitKey, uniformKey, denseKey;
    } cases[] = {
        {15, 0, 1, 1, 5, 7},   {20, 0, 1, 2, 7, 7},  {0, 2, 1, 0, 0, 0},    {9.9f, 0, 1, 0, 2, 7},
        {8, 0, 1, 0, 1, 7},    {100, 0, 1, 2, 3, 7}, {5.5f, 0, 1, 0, 0, 5}, // uniform clamps to 0..3
        {5.5f, 2, 0, 0, 0, 5}, {3, 2, 0, 0, 0, 3},   {19, 0, 0, 1, 3, 7},
    };
    for (const auto &c : cases) {
        for (int k = 0; k < 3; ++k)
            keys[k].keyIndex = c.start;
        // The time is written straight into the cursor, bypassing SetAnimationCursorTime's clamp,
        // so 100 is searched as it stands.
        cursor->time = c.time;
        // The same keys come out with the estimate flag set or clear and from start index 0 or 2,
        // so the search lands on the last key at or before the time either way.
        EXPECT_EQ(0, SeekAnimationKeys(cursor.get(), c.estimate));
        EXPECT_EQ(c.explicitKey, keys[0].keyIndex) << "t " << c.time << " estimate " << (int)c.estimate;
        // A uniform key is floor((time - start) / step) clamped to 0..3: 9.9 gives (9.9 - 5) / 2 =
        // 2.45, so 2; 15 gives 5, clamped to 3; 0 gives a negative value, so 0.
        EXPECT_EQ(c.uniformKey < 3 ? c.uniformKey : 3, keys[1].keyIndex) << "t " << c.time;
        EXPECT_EQ(c.denseKey, keys[2].keyIndex) << "t " << c.time << " estimate " << (int)c.estimate;
    }
}

TEST_F(ModelAnimationRecords, ZeroSpansAndEmptyKeySets)
{
    KeySetSpec none = ExplicitKeys({});
    // Animation length 0 clamps any time to 0; the two explicit keys share time 0, the uniform set
    // has step 0, and the third set has no keys.
    ModelAnimation *animation = SingleTrack(0, {ExplicitKeys({0, 0}), UniformKeys(0, 0, 3), none});
    std::unique_ptr<AnimationCursor, CursorDeleter> cursor(NewAnimationCursor(animation));
    AnimationKeyCursor *keys = cursor->entries[0].keyCursors;
    keys[2].keyIndex = 5;
    SetAnimationCursorTime(cursor.get(), 4);
    EXPECT_EQ(0.0f, cursor->time);
    EXPECT_EQ(1, keys[0].keyIndex) << "the last key at or before the time";
    EXPECT_EQ(0, keys[1].keyIndex) << "a zero step counts as no progress";
    EXPECT_EQ(5, keys[2].keyIndex) << "a set without keys is skipped";
}

} // namespace
