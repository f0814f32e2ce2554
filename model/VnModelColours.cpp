// Colour scales and visibility of model instances: own values per node, and
// their product down the frame tree, recomputed only where a change mark
// says so.
#include "model/VnModelInternal.h"

#include <string.h>

namespace Vornel {

static bool SameBits(float a, float b)
{
    uint32_t x, y;
    memcpy(&x, &a, 4);
    memcpy(&y, &b, 4);
    return x == y;
}

static bool AllOnes(const float *v) { return v[0] == 1.0f && v[1] == 1.0f && v[2] == 1.0f && v[3] == 1.0f; }

static int SetScale(ColourBlock *block, ChangeMark *mark, int k, float r, float g, float b, float a)
{
    const float v[4] = {r, g, b, a};
    float *scale = block->scales[k];
    // Bit patterns: -0.0 replacing 0.0 is a change.
    if (SameBits(scale[0], r) && SameBits(scale[1], g) && SameBits(scale[2], b) && SameBits(scale[3], a))
        return 0;
    if (AllOnes(v)) {
        for (int i = 0; i < 4; ++i)
            scale[i] = 1.0f;
        bool othersOne = true;
        for (int j = 0; j < 4; ++j)
            if (j != k && !AllOnes(block->scales[j]))
                othersOne = false;
        if (othersOne)
            block->scaled = 0;
    } else {
        memcpy(scale, v, sizeof(v));
        block->scaled = 1;
    }
    if (mark != nullptr)
        MarkFrameChanged(mark);
    return 1;
}

int SetColourScale0(ColourBlock *block, ChangeMark *mark, float r, float g, float b, float a)
{
    return SetScale(block, mark, 0, r, g, b, a);
}
int SetColourScale1(ColourBlock *block, ChangeMark *mark, float r, float g, float b, float a)
{
    return SetScale(block, mark, 1, r, g, b, a);
}
int SetColourScale2(ColourBlock *block, ChangeMark *mark, float r, float g, float b, float a)
{
    return SetScale(block, mark, 2, r, g, b, a);
}
int SetColourScale3(ColourBlock *block, ChangeMark *mark, float r, float g, float b, float a)
{
    return SetScale(block, mark, 3, r, g, b, a);
}

int SetColourOpacity(ColourBlock *block, ChangeMark *mark, float opacity)
{
    if (SameBits(block->opacity, opacity))
        return 0;
    block->opacity = opacity;
    if (mark != nullptr)
        MarkFrameChanged(mark);
    return 1;
}

int SetColourVisible(uint8_t *visible, ChangeMark *mark, uint8_t value)
{
    if (*visible == value)
        return 0;
    *visible = value;
    if (mark != nullptr)
        MarkFrameChanged(mark);
    return 1;
}

// P is the parent's effective colour or the instance's own block: both
// start with the same fields.
template <class Parent> static void Combine(EffectiveColour *e, const ColourBlock *own, const Parent *p)
{
    if (p->scaled) {
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 4; ++i)
                e->scales[k][i] = own->scaled ? own->scales[k][i] * p->scales[k][i] : p->scales[k][i];
        e->scaled = 1;
    } else {
        // Not scaled on either side: the old values stay, unread.
        if (own->scaled)
            memcpy(e->scales, own->scales, sizeof(e->scales));
        e->scaled = own->scaled;
    }
    e->opacity = own->opacity * p->opacity;
    e->visible = own->visible && p->visible ? 1 : 0;
    e->dirty = 0;
}

static bool OwnBitSet(const ChangeMark *mark) { return (*mark->words & mark->info->ownMask) != 0; }

static void CombineFrame(InstanceFrameState *a)
{
    if (a->parent != nullptr)
        Combine(&a->effective, &a->colour, &a->parent->effective);
    else
        Combine(&a->effective, &a->colour, &a->instance->colour);
    for (int32_t k = 0; k < a->frame->meshCount; ++k) {
        InstanceMeshState *m = &a->meshStates[k];
        Combine(&m->effective, &m->colour, &a->effective);
    }
}

struct ColourWalkEntry {
    InstanceFrameState *frame;
    int32_t withSiblings;
};

static const char FRAME_TREE_REFUSED[] =
    "Model Colour Error : フレームの親子の繋がりが輪になっているか範囲外を指しています\n";

// Depth first with an explicit stack that grows as the tree asks: frame
// trees come from files and have no depth limit. A tree visits each frame
// state once at most; more visits, or a link out of the instance, mean the
// child and sibling links loop or stray, and the walk stops with -1.
static int WalkColourSubtree(InstanceFrameState *start, int32_t withSiblings)
{
    const ModelInstance *instance = start->instance;
    const int32_t frameCount = instance->base->frameCount;
    ColourWalkEntry local[64];
    ColourWalkEntry *stack = local;
    int32_t capacity = 64, count = 0, visits = 0, result = 0;
    stack[count++] = {start, withSiblings};
    while (count > 0) {
        const ColourWalkEntry entry = stack[--count];
        InstanceFrameState *a = entry.frame;
        if (++visits > frameCount) {
            result = -1;
            break;
        }
        CombineFrame(a);
        if (count + 2 > capacity) {
            const int32_t grown = capacity * 2;
            ColourWalkEntry *bigger = (ColourWalkEntry *)TrackedAlloc(grown * (int32_t)sizeof(ColourWalkEntry), nullptr, 0);
            if (bigger == nullptr)
                break;
            CopyBytes(bigger, stack, count * (int32_t)sizeof(ColourWalkEntry));
            if (stack != local)
                TrackedFree(stack);
            stack = bigger;
            capacity = grown;
        }
        InstanceFrameState *next[2] = {entry.withSiblings ? a->nextSibling : nullptr, a->firstChild};
        for (InstanceFrameState *n : next) {
            if (n == nullptr)
                continue;
            if (!IsInstanceFrameState(instance, n)) {
                result = -1;
                break;
            }
            stack[count++] = {n, 1};
        }
        if (result != 0)
            break;
    }
    if (stack != local)
        TrackedFree(stack);
    return result == 0 ? 0 : RefuseModelData(FRAME_TREE_REFUSED);
}

int PropagateColourScales(InstanceFrameState *frame, InstanceMeshState *mesh)
{
    if (frame == nullptr)
        frame = mesh->frameState;
    ModelInstance *instance = frame->instance;
    if (OwnBitSet(&frame->colourMark)) {
        // Parents are followed up and read by every combine: checked first,
        // so a loop is refused before any bit is cleared.
        if (CheckFrameParents(instance) != 0)
            return RefuseModelData(FRAME_TREE_REFUSED);
        if (instance->colourChangeBits[0] & 1) {
            FillBytes(instance->colourChangeBits, 0, instance->colourChangeBytes);
            return WalkColourSubtree(instance->frameStates, 1);
        }
        while (frame->parent != nullptr && OwnBitSet(&frame->parent->colourMark))
            frame = frame->parent;
        ClearFrameChanged(&frame->colourMark);
        return WalkColourSubtree(frame, 0);
    }
    if (mesh != nullptr) {
        Combine(&mesh->effective, &mesh->colour, &frame->effective);
        *mesh->colourMark.words &= ~mesh->colourMark.info->ownMask;
    }
    return 0;
}

} // namespace Vornel
