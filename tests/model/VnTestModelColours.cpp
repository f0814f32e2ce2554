// Colour scale setters and their propagation down an instance's frame tree.
#include "VnModelBuilder.h"
#include "VnModelPassFixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

using namespace Vornel;
using namespace VnModelTest;

namespace {

// Checks the colour setters and PropagateColourScales on an instance of the hierarchy model. Each
// setter writes one part of a frame's or mesh's ColourBlock and returns 1 only when the stored
// bits change. On a change with a mark, it sets that frame's bit and the bits of the frames below
// it in the instance's colourChangeBits. PropagateColourScales walks down from the highest marked
// state: it multiplies opacity and scales into each effective block, lets a hidden parent hide
// everything under it, and clears the bits it covers. Bit 0 is the instance's own bit, and a bad
// parent link is refused with -1 before anything is written.
class ModelColours : public ModelsReleasedTest {
protected:
    void SetUp() override
    {
        ModelsReleasedTest::SetUp();
        // Each test builds a fresh base and instance, so it starts from the values the build gives
        // and not from an earlier test's marks.
        base_ = BuildModelBase(HierarchyModelSpec());
        handle_ = BuildModelInstance(base_);
        instance_ = Instance(handle_);
    }
    InstanceFrameState *Frame(int f) { return &instance_->frameStates[f]; }
    // Tests one bit of the instance's change set; ColourBitOfFrame gives the bit index of a frame.
    bool ColourBit(int bit) { return BitIsSet(instance_->colourChangeBits, bit); }
    bool AnyColourBit()
    {
        // Scans byte by byte over colourChangeBytes, so it sees the bits of frames and meshes
        // alike.
        for (int i = 0; i < instance_->colourChangeBytes; ++i)
            if (instance_->colourChangeBits[i] != 0)
                return true;
        return false;
    }
    // Everything recomputed through the instance bit.
    void PropagateAll()
    {
        // Bit 0 is the instance bit; with it set, the walk from frame 0 recomputes every frame,
        // including the second top frame.
        instance_->colourChangeBits[0] |= 1;
        MarkFrameChanged(&Frame(0)->colourMark);
        PropagateColourScales(Frame(0), nullptr);
    }
    ModelBaseHandle base_ = -1;
    ModelInstanceHandle handle_ = -1;
    ModelInstance *instance_ = nullptr;
};

TEST_F(ModelColours, SettersReportChangesByBitPattern)
{
    ColourBlock *own = &Frame(2)->colour;
    ChangeMark *mark = &Frame(2)->colourMark;
    // Frame 2's bit index, checked after the first real change.
    const int bit = ColourBitOfFrame(instance_, 2);

    // Values already held: nothing changes, nothing is marked.
    EXPECT_EQ(0, SetColourScale2(own, mark, 1, 1, 1, 1));
    EXPECT_EQ(0, SetColourOpacity(own, mark, 1.0f));
    EXPECT_EQ(0, SetColourVisible(&own->visible, mark, 1));
    EXPECT_FALSE(AnyColourBit());

    // The first change with a mark sets frame 2's bit and frame 3's below it, but not frame 1's
    // above; scaled becomes 1 because zeros differ from ones.
    EXPECT_EQ(1, SetColourScale1(own, mark, 0, 0, 0, 0));
    EXPECT_EQ(1, own->scaled);
    EXPECT_TRUE(ColourBit(bit));
    EXPECT_TRUE(ColourBit(ColourBitOfFrame(instance_, 3))) << "the frame below is marked too";
    EXPECT_FALSE(ColourBit(ColourBitOfFrame(instance_, 1)));
    // With a null mark the setter still reports changes but marks nothing; zeros set again are no
    // change.
    EXPECT_EQ(0, SetColourScale1(own, nullptr, 0, 0, 0, 0));
    EXPECT_EQ(1, SetColourScale1(own, nullptr, -0.0f, 0, 0, 0)) << "-0.0 has another bit pattern";
    // Opacity is compared by bits too, so -0.0 and then 0.0 are two changes.
    EXPECT_EQ(1, SetColourOpacity(own, nullptr, -0.0f));
    EXPECT_EQ(1, SetColourOpacity(own, nullptr, 0.0f));
    EXPECT_EQ(1, SetColourVisible(&own->visible, nullptr, 0));
    EXPECT_EQ(0, own->visible);

    // Back to ones: scaled clears only when all four scales are ones.
    EXPECT_EQ(1, SetColourScale1(own, nullptr, 1, 1, 1, 1));
    EXPECT_EQ(0, own->scaled);
    // Scale 3 at 0.5 keeps scaled at 1 while scale 0 goes to 2 and back to 1; each step is a
    // change.
    EXPECT_EQ(1, SetColourScale3(own, nullptr, 0.5f, 1, 1, 1));
    EXPECT_EQ(1, SetColourScale0(own, nullptr, 2, 1, 1, 1));
    EXPECT_EQ(1, SetColourScale0(own, nullptr, 1, 1, 1, 1));
    EXPECT_EQ(1, own->scaled) << "scale 3 still differs";
    EXPECT_EQ(1, SetColourScale3(own, nullptr, 1, 1, 1, 1));
    EXPECT_EQ(0, own->scaled);
    // Opacity and visibility leave scaled alone.
    SetColourScale2(own, nullptr, 1, 1, 1, 0.5f);
    SetColourOpacity(own, nullptr, 0.25f);
    SetColourVisible(&own->visible, nullptr, 1);
    EXPECT_EQ(1, own->scaled);
    const float expected[4] = {1, 1, 1, 0.5f};
    // memcmp checks the stored bits of scale 2 exactly, not by float equality.
    EXPECT_EQ(0, memcmp(expected, own->scales[2], sizeof(expected)));
}

TEST_F(ModelColours, OpacityMultipliesAndHiddenParentsHide)
{
    // Four halvings on one chain: instance, frame 1, frame 2 and mesh 1 of frame 3. Frame 2 gets
    // 0.5 × 0.5 × 0.5 = 0.125, and mesh 1 adds one more half to reach 0.0625.
    SetColourOpacity(&Frame(1)->colour, nullptr, 0.5f);
    SetColourOpacity(&Frame(2)->colour, nullptr, 0.5f);
    SetColourOpacity(&Frame(3)->meshStates[1].colour, nullptr, 0.5f);
    SetColourOpacity(&instance_->colour, nullptr, 0.5f);
    PropagateAll();
    EXPECT_FALSE(AnyColourBit()) << "the instance bit clears the whole set";
    // Frame 0 keeps its own opacity of 1, so it takes the instance's 0.5.
    EXPECT_EQ(0.5f, Frame(0)->effective.opacity);
    EXPECT_EQ(0.25f, Frame(1)->effective.opacity);
    EXPECT_EQ(0.125f, Frame(2)->effective.opacity);
    // Frame 3 and its mesh 0 set nothing, so they inherit frame 2's 0.125.
    EXPECT_EQ(0.125f, Frame(3)->effective.opacity);
    EXPECT_EQ(0.125f, Frame(3)->meshStates[0].effective.opacity);
    EXPECT_EQ(0.0625f, Frame(3)->meshStates[1].effective.opacity);
    EXPECT_EQ(0.5f, Frame(5)->effective.opacity) << "the second top frame hangs under the instance";

    // Hiding frame 1 hides frames 2 and 3 under it, with all their meshes; frames 0, 4 and 5 stay
    // shown.
    SetColourVisible(&Frame(1)->colour.visible, nullptr, 0);
    PropagateAll();
    for (int f = 0; f < 6; ++f) {
        const bool shown = f != 1 && f != 2 && f != 3;
        EXPECT_EQ(shown ? 1 : 0, Frame(f)->effective.visible) << "frame " << f;
        for (int m = 0; m < Frame(f)->frame->meshCount; ++m)
            EXPECT_EQ(shown ? 1 : 0, Frame(f)->meshStates[m].effective.visible) << "frame " << f;
    }
}

TEST_F(ModelColours, ScalesMultiplyOnlyWhereScaled)
{
    // Stale values where nothing is scaled stay as they were.
    Frame(4)->effective.scales[0][0] = 7.0f;
    // Frame 4 is neither scaled nor under a scaled frame, so its stale 7.0 survives; its dirty
    // flag is still cleared.
    Frame(4)->effective.dirty = 3;
    SetColourScale0(&Frame(1)->colour, nullptr, 0.5f, 1, 1, 1);
    // Frame 2 sits under frame 1: its first scale component is 0.5 × 0.5 = 0.25 and its second is
    // 1 × 2 = 2.
    SetColourScale0(&Frame(2)->colour, nullptr, 0.5f, 2, 1, 1);
    SetColourScale3(&Frame(3)->meshStates[0].colour, nullptr, 1, 1, 1, 0.5f);
    PropagateAll();
    EXPECT_EQ(0, Frame(4)->effective.scaled);
    EXPECT_EQ(7.0f, Frame(4)->effective.scales[0][0]);
    EXPECT_EQ(0, Frame(4)->effective.dirty);
    EXPECT_EQ(1, Frame(1)->effective.scaled);
    EXPECT_EQ(0.5f, Frame(1)->effective.scales[0][0]);
    EXPECT_EQ(0.25f, Frame(2)->effective.scales[0][0]);
    EXPECT_EQ(2.0f, Frame(2)->effective.scales[0][1]);
    // Unscaled below a scaled parent: the parent's scales.
    EXPECT_EQ(1, Frame(3)->effective.scaled);
    EXPECT_EQ(0.25f, Frame(3)->effective.scales[0][0]);
    const InstanceMeshState *mesh = &Frame(3)->meshStates[0];
    EXPECT_EQ(0.25f, mesh->effective.scales[0][0]);
    // The mesh multiplies its own scale 3 onto the inherited scales, so [3][3] is 1 × 0.5, while
    // frame 3 keeps 1.
    EXPECT_EQ(0.5f, mesh->effective.scales[3][3]);
    EXPECT_EQ(1.0f, Frame(3)->effective.scales[3][3]);
}

TEST_F(ModelColours, MeshPropagationRecomputesTheHighestMarkedSubtree)
{
    // A first full pass settles every effective value and clears all bits.
    PropagateAll();
    // Sentinels show which effective colours are recomputed.
    for (int f = 0; f < 6; ++f)
        Frame(f)->effective.opacity = 9.0f;
    SetColourOpacity(&Frame(2)->colour, &Frame(2)->colourMark, 0.5f);
    SetColourOpacity(&Frame(3)->colour, &Frame(3)->colourMark, 0.5f);
    // Frame 2 multiplies its parent's stored effective value, so this 1.0 gives 0.5 × 1.0.
    Frame(1)->effective.opacity = 1.0f; // what frame 2 will read
    // Starting from a mesh, the walk climbs to the highest marked frame, here frame 2, and
    // recomputes its whole subtree: frame 3 gets 0.5 × 0.5 = 0.25.
    PropagateColourScales(nullptr, &Frame(3)->meshStates[1]);
    EXPECT_EQ(0.5f, Frame(2)->effective.opacity);
    EXPECT_EQ(0.25f, Frame(3)->effective.opacity);
    EXPECT_EQ(0.25f, Frame(3)->meshStates[0].effective.opacity);
    for (int f : {0, 4, 5})
        EXPECT_EQ(9.0f, Frame(f)->effective.opacity) << "frame " << f << " lies beside the marked subtree";
    EXPECT_FALSE(AnyColourBit());

    // A mesh marked alone: only the mesh, and only its own bit.
    SetColourOpacity(&Frame(3)->meshStates[1].colour, &Frame(3)->meshStates[1].colourMark, 0.5f);
    SetColourOpacity(&Frame(5)->colour, &Frame(5)->colourMark, 0.5f);
    PropagateColourScales(nullptr, &Frame(3)->meshStates[1]);
    EXPECT_EQ(0.125f, Frame(3)->meshStates[1].effective.opacity);
    EXPECT_TRUE(ColourBit(ColourBitOfFrame(instance_, 5)));
    // Mesh 1's bit lies two past frame 3's bit.
    EXPECT_FALSE(ColourBit(ColourBitOfFrame(instance_, 3) + 2));

    // Nothing marked: nothing happens.
    Frame(3)->meshStates[0].effective.opacity = 9.0f;
    // Frame 3 is not marked, so a walk from it writes nothing.
    PropagateColourScales(Frame(3), nullptr);
    EXPECT_EQ(9.0f, Frame(3)->meshStates[0].effective.opacity);
}

// Frame links a program hands in that loop or leave the instance: refused
// with a line instead of followed for ever (or out of the instance).
class ModelColourLinks : public ModelPassTest {};

TEST_F(ModelColourLinks, LoopsAndStrayLinksAreRefused)
{
    // Copy of frame 1 outside the instance's frame array, used as the target of a stray link.
    InstanceFrameState stray;
    // One link of a frame set to another frame (-1: a state outside the
    // instance), then one frame marked, with or without the instance bit.
    const struct {
        const char *what;
        bool child; // the frame's first child, else its parent
        // A target of -1 picks the stray copy; marked is the frame whose opacity setter is given
        // its mark.
        int frame, target, marked;
        bool whole;
    } cases[] = {
        {"frame 2 its own parent", false, 2, 2, 2, false},
        {"frames 1 and 2 each other's parent", false, 1, 2, 1, false},
        {"frame 3 its own parent, the whole instance marked", false, 3, 3, 2, true},
        {"frame 2's parent outside the instance", false, 2, -1, 2, false},
        {"frame 3's first child frame 1", true, 3, 1, 2, true},
    };
    const ModelBaseHandle base = BuildModelBase(HierarchyModelSpec());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new instance, since the link it breaks stays broken.
        ModelInstance *instance = Instance(BuildModelInstance(base));
        InstanceFrameState *f = instance->frameStates;
        for (int k = 0; k < 6; ++k)
            f[k].effective.opacity = 9.0f;
        // Refreshed for each case, so the stray copy holds the current instance's frame 1.
        stray = f[1];
        InstanceFrameState *target = c.target < 0 ? &stray : &f[c.target];
        (c.child ? f[c.frame].firstChild : f[c.frame].parent) = target;
        if (c.whole)
            instance->colourChangeBits[0] |= 1;
        SetColourOpacity(&f[c.marked].colour, &f[c.marked].colourMark, 0.5f);
        const std::vector<uint8_t> bits(instance->colourChangeBits,
                                        instance->colourChangeBits + instance->colourChangeBytes);
        // Every case returns -1 and logs the same error line.
        EXPECT_EQ(-1, PropagateColourScales(&f[2], nullptr));
        EXPECT_TRUE(Logged("Model Colour Error : フレームの親子の繋がりが輪になっているか範囲外を指しています"));
        // A parent is checked before anything is written; a child loop is
        // found on the way down.
        if (c.child)
            continue;
        // For parent links, the change bits and all sentinel opacities are the same as before the
        // call.
        EXPECT_EQ(bits, std::vector<uint8_t>(instance->colourChangeBits,
                                             instance->colourChangeBits + instance->colourChangeBytes));
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(9.0f, f[k].effective.opacity) << "frame " << k;
    }
}

// A comb deeper than 1024 levels: each level a chain frame with a leaf
// beside it, so the walk holds one pending sibling per level.
TEST(ModelColourTree, DeepTreePropagatesWithoutOverflow)
{
    // 3000 states in all: chain frames at even indices, leaves at odd ones.
    const int levels = 1500, count = 2 * levels;
    // Compared at the end to show the walk leaves no tracked allocation behind.
    const int32_t blocksBefore = GetTrackedBlockCount();
    std::vector<ModelFrame> frames((size_t)count);
    std::vector<InstanceFrameState> states((size_t)count);
    // One uint32 backs the four change bytes, so bits[0] is zero only when all of them are clear.
    std::vector<uint32_t> bits(1, 0);
    ModelBaseData base;
    // Base and instance are zeroed, then only the fields this test needs are set by hand.
    memset(&base, 0, sizeof(base));
    base.frameCount = count;
    ModelInstance instance;
    memset(&instance, 0, sizeof(instance));
    instance.base = &base;
    instance.colourChangeBits = (uint8_t *)bits.data();
    instance.colourChangeBytes = 4;
    instance.frameStates = states.data();
    instance.colour.visible = 1;
    instance.colour.opacity = 0.5f;
    ChangeMarkInfo info = {nullptr, 0, 2u};
    for (int i = 0; i < count; ++i) {
        InstanceFrameState *s = &states[(size_t)i];
        memset(s, 0, sizeof(*s));
        s->instance = &instance;
        s->frame = &frames[(size_t)i];
        // Every state's mark shares the same info and bit storage.
        s->colourMark = {&info, bits.data()};
        s->colour.visible = 1;
        s->colour.opacity = 1.0f;
    }
    // Chain frame c at 2c, its leaf at 2c + 1.
    for (int c = 0; c < levels; ++c) {
        InstanceFrameState *chain = &states[(size_t)(2 * c)], *leaf = &states[(size_t)(2 * c + 1)];
        chain->nextSibling = leaf;
        if (c > 0)
            chain->parent = leaf->parent = &states[(size_t)(2 * c - 2)];
        if (c + 1 < levels)
            chain->firstChild = &states[(size_t)(2 * c + 2)];
    }
    // Only the last leaf differs: its own 0.5 times the instance's 0.5 gives 0.25.
    states[(size_t)(count - 1)].colour.opacity = 0.5f;
    // Bits 0 and 1 are set, the instance bit among them, so the whole comb is recomputed.
    bits[0] = 3;
    PropagateColourScales(&states[0], nullptr);
    EXPECT_EQ(0u, bits[0]);
    for (int i = 0; i < count - 1; ++i)
        ASSERT_EQ(0.5f, states[(size_t)i].effective.opacity) << i;
    EXPECT_EQ(0.25f, states[(size_t)(count - 1)].effective.opacity);
    EXPECT_EQ(blocksBefore, GetTrackedBlockCount());
}

} // namespace
