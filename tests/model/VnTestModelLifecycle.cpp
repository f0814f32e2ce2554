// The model releases without a device: reference counts, the instance
// links, the stop, animation unbinding and the collision and
// reference-polygon releases.
#include "VnModelBuilder.h"
#include "model/VnModelInternal.h"

#include <gtest/gtest.h>

using namespace Vornel;
using namespace VnModelTest;

namespace {

// Builds bases and instances in memory and tests the lists that track them, without any device.
class ModelLifecycle : public ModelsReleasedTest {};

TEST_F(ModelLifecycle, DropAtTwoReferencesOnlyDecrements)
{
    const ModelBaseHandle h = BuildModelBase(TreeModelSpec());
    ModelBaseData *base = Base(h);
    // With the count raised to 2, the first drop only decrements it; the second frees the data and
    // clears its slot.
    base->refCount = 2;
    EXPECT_EQ(0, DropModelBaseData(h));
    EXPECT_EQ(base, LookupModelBase(h));
    EXPECT_EQ(1, base->refCount);
    EXPECT_EQ(1, g_ModelLists.baseLive);
    EXPECT_EQ(0, DropModelBaseData(h));
    EXPECT_EQ(nullptr, LookupModelBase(h));
    EXPECT_EQ(0, g_ModelLists.baseLive);
    // Refused: a freed slot, another kind, a slot beyond the list.
    EXPECT_EQ(-1, DropModelBaseData(h));
    // Keeps the slot bits but changes the kind bits above them.
    EXPECT_EQ(-1, DropModelBaseData((h & 0xFFFF) | 0x50000000));
    EXPECT_EQ(-1, DropModelBaseData(MakeModelBaseHandle(5)));
}

TEST_F(ModelLifecycle, DestroyKeepsTheInstanceLinks)
{
    const ModelBaseHandle h = BuildModelBase(TreeModelSpec());
    ModelBaseData *base = Base(h);
    const ModelInstanceHandle a = BuildModelInstance(h), b = BuildModelInstance(h), c = BuildModelInstance(h);
    ModelInstance *ib = Instance(b), *ic = Instance(c);
    // The base's own reference plus one for each of the three instances.
    EXPECT_EQ(4, base->refCount);

    EXPECT_EQ(0, DestroyModelInstance(a)); // the first
    EXPECT_EQ(ib, base->firstInstance);
    EXPECT_EQ(nullptr, ib->prev);
    EXPECT_EQ(ic, base->lastInstance);
    // A handle already destroyed is refused.
    EXPECT_EQ(-1, DestroyModelInstance(a));

    EXPECT_EQ(0, DestroyModelInstance(c)); // the last
    EXPECT_EQ(ib, base->firstInstance);
    EXPECT_EQ(ib, base->lastInstance);
    EXPECT_EQ(nullptr, ib->next);
    EXPECT_EQ(1, base->instanceCount);

    EXPECT_EQ(0, DestroyModelInstance(b)); // the only one
    EXPECT_EQ(nullptr, base->firstInstance);
    EXPECT_EQ(nullptr, base->lastInstance);
    EXPECT_EQ(0, base->instanceCount);
    // Only the base's own reference is left.
    EXPECT_EQ(1, base->refCount);
    EXPECT_EQ(0, g_ModelLists.instanceLive);
}

TEST_F(ModelLifecycle, DestroyInTheMiddleJoinsTheNeighbours)
{
    const ModelBaseHandle h = BuildModelBase(SimpleModelSpec());
    const ModelInstanceHandle a = BuildModelInstance(h), b = BuildModelInstance(h), c = BuildModelInstance(h);
    ModelInstance *ia = Instance(a), *ic = Instance(c);
    EXPECT_EQ(0, DestroyModelInstance(b));
    EXPECT_EQ(ic, ia->next);
    EXPECT_EQ(ia, ic->prev);
    // A stale check number is refused.
    EXPECT_EQ(-1, DestroyModelInstance(MakeModelInstanceHandle(HandleSlotOf(a), HandleCheckOf(a) + 1)));
}

TEST_F(ModelLifecycle, ReservedSlotsAreCleared)
{
    const ModelBaseHandle h = BuildModelBase(SimpleModelSpec());
    const ModelInstanceHandle i = BuildModelInstance(h);
    ModelInstance *instance = Instance(i);
    ModelBaseData *base = Base(h);
    // A reserved marker in the slot is cleared whatever the handle's check number (77 here), and
    // the live count drops.
    g_ModelLists.instanceArray[HandleSlotOf(i)] = (ModelInstance *)MODEL_SLOT_RESERVED;
    EXPECT_EQ(0, DestroyModelInstance(MakeModelInstanceHandle(HandleSlotOf(i), 77)));
    EXPECT_EQ(nullptr, g_ModelLists.instanceArray[HandleSlotOf(i)]);
    EXPECT_EQ(0, g_ModelLists.instanceLive);
    g_ModelLists.baseArray[0] = (ModelBaseData *)MODEL_SLOT_RESERVED;
    EXPECT_EQ(0, DropModelBaseData(h));
    EXPECT_EQ(nullptr, g_ModelLists.baseArray[0]);
    EXPECT_EQ(0, g_ModelLists.baseLive);
    // Put back what the reserved markers hid, for the release.
    g_ModelLists.baseArray[0] = base;
    g_ModelLists.instanceArray[HandleSlotOf(i)] = instance;
    g_ModelLists.baseLive = g_ModelLists.instanceLive = 1;
}

// Instances first: each base data then reaches 0 at its own drop, and the
// lists end empty.
TEST_F(ModelLifecycle, StopDestroysInstancesThenDropsBases)
{
    const ModelBaseHandle a = BuildModelBase(TreeModelSpec()), b = BuildModelBase(SimpleModelSpec());
    BuildModelInstance(a, 2);
    BuildModelInstance(b);
    const ModelInstanceHandle third = BuildModelInstance(a);
    ModelInstance *instance = Instance(third);
    // Extra blocks hung on an instance and a base, so the stop must free them too for the block
    // count to match.
    instance->collision = TrackedAllocZero((int)sizeof(ModelCollision), nullptr, 0);
    instance->refPolygons[1] = (RefPolygonList *)TrackedAllocZero(16, nullptr, 0);
    Base(a)->workBuffer = TrackedAllocZero(64, nullptr, 0);
    Base(a)->workWords[8] = 5;
    // Unstarted, the stop returns 0 and leaves all three instances alive.
    EXPECT_EQ(0, StopModelSystem()) << "not started: nothing happens";
    EXPECT_EQ(3, g_ModelLists.instanceLive);

    SetModelSystemStarted(1);
    EXPECT_EQ(0, StopModelSystem());
    EXPECT_EQ(0, g_ModelLists.started);
    EXPECT_EQ(0, g_ModelLists.instanceLive);
    EXPECT_EQ(0, g_ModelLists.baseLive);
    EXPECT_EQ(nullptr, g_ModelLists.baseArray);
    EXPECT_EQ(nullptr, g_ModelLists.instanceArray);
    EXPECT_EQ(0, g_ModelLists.baseCount);
    EXPECT_EQ(0, g_ModelLists.instanceCapacity);
    // Every block allocated during the test has been given back.
    EXPECT_EQ(blocksBefore_, GetTrackedBlockCount());
}

TEST_F(ModelLifecycle, UnbindAnimation)
{
    const ModelBaseHandle h = BuildModelBase(TreeModelSpec());
    const ModelInstanceHandle i = BuildModelInstance(h, 2);
    ModelInstance *instance = Instance(i);
    const int frames = Base(h)->frameCount;
    instance->animationSlots[1].inUse = 1;
    instance->animationSlots[1].cursor = (AnimationCursor *)TrackedAllocZero(32, nullptr, 0);
    instance->attachedAnimationCount = 1;
    AnimationPoseEntry *pose = (AnimationPoseEntry *)instance; // any address
    for (int f = 0; f < frames; ++f)
        for (int s = 0; s < 2; ++s)
            instance->animationLinks[f * 2 + s] = {1, 0.5f, pose};
    instance->posesEvaluated = instance->matricesCurrent = 1;

    // Refused before the system is started, and the slot stays in use.
    EXPECT_EQ(-1, UnbindInstanceAnimation(i, 1)) << "refused while unstarted";
    EXPECT_EQ(1, instance->animationSlots[1].inUse);
    SetModelSystemStarted(1);
    // −1 and 2 are outside the two slots, and a refusal keeps posesEvaluated set.
    for (int slot : {-1, 2})
        EXPECT_EQ(-1, UnbindInstanceAnimation(i, slot)) << slot;
    EXPECT_EQ(1, instance->posesEvaluated);

    EXPECT_EQ(0, UnbindInstanceAnimation(i, 1));
    EXPECT_EQ(0, instance->animationSlots[1].inUse);
    EXPECT_EQ(nullptr, instance->animationSlots[1].cursor);
    EXPECT_EQ(0, instance->attachedAnimationCount);
    EXPECT_EQ(0, instance->posesEvaluated);
    EXPECT_EQ(0, instance->matricesCurrent);
    // Only slot 1's links are cleared.
    for (int f = 0; f < frames; ++f) {
        EXPECT_EQ(0, instance->animationLinks[f * 2 + 1].active);
        EXPECT_EQ(nullptr, instance->animationLinks[f * 2 + 1].pose);
        EXPECT_EQ(1, instance->animationLinks[f * 2].active) << "the other slot's links stay";
    }
    // An unused slot is accepted and still asks for new poses.
    instance->posesEvaluated = 1;
    EXPECT_EQ(0, UnbindInstanceAnimation(i, 0));
    EXPECT_EQ(0, instance->posesEvaluated);
    EXPECT_EQ(0, instance->attachedAnimationCount);
}

// A collision record: the head inside it, two blocks behind the head.
struct CollisionWithHead {
    ModelCollision record;
    ModelCollisionLink head;
};

// Three tracked blocks: the record with its head, and a chain of two 24-byte links after the head;
// a free must give back all three.
void *MakeCollision()
{
    CollisionWithHead *c = (CollisionWithHead *)TrackedAllocZero((int)sizeof(CollisionWithHead), nullptr, 0);
    c->record.head = &c->head;
    ModelCollisionLink *first = (ModelCollisionLink *)TrackedAllocZero(24, nullptr, 0);
    first->next = (ModelCollisionLink *)TrackedAllocZero(24, nullptr, 0);
    c->head.next = first;
    return c;
}

TEST_F(ModelLifecycle, CollisionAndReferencePolygonReleasesCheckFrames)
{
    const ModelBaseHandle h = BuildModelBase(TreeModelSpec());
    const ModelInstanceHandle i = BuildModelInstance(h);
    ModelInstance *instance = Instance(i);
    const int frames = Base(h)->frameCount;
    const int32_t blocks = GetTrackedBlockCount();
    instance->collision = MakeCollision();
    instance->frameStates[3].collision = MakeCollision();
    // Frame indices below −1 or at or beyond the frame count are refused.
    for (int32_t bad : {-2, frames, 0x7FFFFFFF})
        EXPECT_EQ(-1, FreeInstanceCollision(i, bad)) << bad;
    // −1 frees only the instance-wide collision; the one on frame 3 stays.
    EXPECT_EQ(0, FreeInstanceCollision(i, -1));
    EXPECT_EQ(nullptr, instance->collision);
    EXPECT_NE(nullptr, instance->frameStates[3].collision);
    EXPECT_EQ(0, FreeInstanceCollision(i, 3));
    // Freeing again still returns 0.
    EXPECT_EQ(0, FreeInstanceCollision(i, 3)) << "nothing left to free";
    EXPECT_EQ(blocks, GetTrackedBlockCount());

    RefPolygonList *first = (RefPolygonList *)TrackedAllocZero(8, nullptr, 0);
    RefPolygonList *second = (RefPolygonList *)TrackedAllocZero(8, nullptr, 0);
    instance->frameStates[1].refPolygons[0] = first;
    instance->frameStates[1].refPolygons[1] = second;
    for (int32_t bad : {-2, frames})
        EXPECT_EQ(-1, FreeInstanceRefPolygons(i, bad, 1)) << bad;
    // A nonzero kind clears the first pointer and kind 0 clears the second.
    EXPECT_EQ(0, FreeInstanceRefPolygons(i, 1, 7)); // nonzero kind: the first pointer
    EXPECT_EQ(nullptr, instance->frameStates[1].refPolygons[0]);
    EXPECT_EQ(second, instance->frameStates[1].refPolygons[1]);
    EXPECT_EQ(0, FreeInstanceRefPolygons(i, 1, 0));
    EXPECT_EQ(nullptr, instance->frameStates[1].refPolygons[1]);
    EXPECT_EQ(blocks, GetTrackedBlockCount());
    // A stale check number is refused even when the slot is live.
    EXPECT_EQ(-1, FreeInstanceCollision(MakeModelInstanceHandle(HandleSlotOf(i), HandleCheckOf(i) + 1), -1));
}

// Overrides in use give back their six buffers and their image slot.
TEST_F(ModelLifecycle, DestroyFreesOverridesAndOwnedArrays)
{
    ModelSpec spec = TreeModelSpec();
    const ModelBaseHandle h = BuildModelBase(spec);
    const ModelInstanceHandle i = BuildModelInstance(h, 1);
    ModelInstance *instance = Instance(i);
    TextureOverride *o = &instance->textureOverrides[1];
    o->inUse = 1;
    o->alphaPath = (char *)TrackedAllocZero(4, nullptr, 0);
    o->alphaSpare = TrackedAllocZero(4, nullptr, 0);
    o->alphaFileData = TrackedAllocZero(4, nullptr, 0);
    o->colourPath = (char *)TrackedAllocZero(4, nullptr, 0);
    o->colourSpare = TrackedAllocZero(4, nullptr, 0);
    o->colourFileData = TrackedAllocZero(4, nullptr, 0);
    instance->animationSlots[0].inUse = 1;
    instance->animationSlots[0].cursor = (AnimationCursor *)TrackedAllocZero(8, nullptr, 0);
    SetModelSystemStarted(1); // so that the slot is unbound
    ModelBaseData *base = Base(h);
    // Owned normals and an attribute array added to the base, so dropping it must free them too.
    base->frames[2].normals = (ModelNormal *)TrackedAllocZero((int)sizeof(ModelNormal) * 4, nullptr, 0);
    base->frames[2].normalsOwned = 1;
    base->triangleLists[1].attributeArray = TrackedAllocZero(12, nullptr, 0);
    EXPECT_EQ(0, DestroyModelInstance(i));
    EXPECT_EQ(0, DropModelBaseData(h));
    // The tear-down finds every block given back.
}

} // namespace
