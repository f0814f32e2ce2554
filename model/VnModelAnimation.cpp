// Animation look-up, cursors and the key search that places every key set
// of a cursor at its current time.
#include "model/VnModelInternal.h"

namespace Vornel {

ModelAnimation *GetModelAnimation(ModelBaseHandle handle, const char *name, int32_t index)
{
    ModelBaseData *base = LookupModelBase(handle);
    if (base == nullptr || base == MODEL_SLOT_RESERVED)
        return nullptr;
    if (index >= 0)
        return index < base->animationCount ? &base->animations[index] : nullptr;
    for (int32_t i = 0; i < base->animationCount; ++i)
        if (StringsDiffer(base->animations[i].name, name) == 0)
            return &base->animations[i];
    return nullptr;
}

// One allocation holds the cursor, then one pose entry per track, then every track's key cursors
// in track order, so freeing the cursor frees all of them. A negative count gives null, and the
// counts are summed in 64 bits.
AnimationCursor *NewAnimationCursor(ModelAnimation *animation)
{
    if (animation->trackCount < 0)
        return nullptr;
    uint64_t keyCursors = 0;
    for (int32_t t = 0; t < animation->trackCount; ++t) {
        if (animation->tracks[t].keySetCount < 0)
            return nullptr;
        keyCursors += (uint64_t)animation->tracks[t].keySetCount;
    }
    const uint64_t bytes = sizeof(AnimationCursor) + sizeof(AnimationPoseEntry) * (uint64_t)animation->trackCount +
                           sizeof(AnimationKeyCursor) * keyCursors;
    AnimationCursor *cursor = (AnimationCursor *)TrackedAllocChecked(bytes);
    if (cursor == nullptr)
        return nullptr;
    // The zero fill starts the time, the evaluated flag and every key index at 0. Only morphIndex
    // needs its own start value, -1.
    FillBytes(cursor, 0, (int32_t)bytes);
    cursor->animation = animation;
    cursor->entries = (AnimationPoseEntry *)(cursor + 1);
    AnimationKeyCursor *next = (AnimationKeyCursor *)(cursor->entries + animation->trackCount);
    for (int32_t t = 0; t < animation->trackCount; ++t) {
        AnimationTrack *track = &animation->tracks[t];
        AnimationPoseEntry *entry = &cursor->entries[t];
        entry->track = track;
        // Each entry's keyCursors points at its own run of the shared tail. Next moves past that
        // track's sets before the following track begins.
        entry->keyCursors = next;
        for (int32_t k = 0; k < track->keySetCount; ++k, ++next) {
            next->keySet = &track->keySets[k];
            next->morphIndex = -1;
        }
    }
    return cursor;
}

// A null frame name picks a track by index. Otherwise the first track whose frame name matches
// wins, and tracks without a frame are skipped.
AnimationPoseEntry *GetAnimationCursorEntry(AnimationCursor *cursor, const char *frameName, int32_t index)
{
    const ModelAnimation *animation = cursor->animation;
    if (frameName == nullptr)
        return index >= 0 && index < animation->trackCount ? &cursor->entries[index] : nullptr;
    for (int32_t t = 0; t < animation->trackCount; ++t) {
        const ModelFrame *frame = animation->tracks[t].frame;
        if (frame != nullptr && StringsDiffer(frame->name, frameName) == 0)
            return &cursor->entries[t];
    }
    return nullptr;
}

// The time is clamped to 0 through the length (length 2.5, time 3 gives 2.5). The seek then
// estimates, because the new time may lie far from the old keys.
int SetAnimationCursorTime(AnimationCursor *cursor, float time)
{
    const float length = cursor->animation->length;
    if (time > length)
        time = length;
    else if (time < 0.0f)
        time = 0.0f;
    cursor->time = time;
    return SeekAnimationKeys(cursor, 1);
}

// A zero span counts as no progress: nothing divides by it.
static float SpanQuotient(float numerator, float span) { return span != 0.0f ? numerator / span : 0.0f; }

static int32_t ClampKey(int32_t i, int32_t n) { return i < 0 ? 0 : i >= n ? n - 1 : i; }

// Gives the index of the last key at or before t, held within 0 to n-1. A uniform set computes it
// directly (start 0, step 0.5, t 1.0 gives 2).
static int32_t SeekKeySet(const AnimationKeySet *set, int32_t i, float t, float r, uint8_t estimate)
{
    const int32_t n = set->keyCount;
    if (set->timeKind != 1)
        return ClampKey(FloatToInt(SpanQuotient(t - set->start, set->step)), n);
    const float *times = set->times;
    // An explicit set starts its walk from a guess: with estimate, n times the elapsed fraction r;
    // otherwise the previous index. It walks back while that key lies after t, or forward while
    // the next key is not after t. A t before the first key stops at 0.
    if (estimate)
        i = ClampKey(FloatToInt((float)n * r), n);
    else
        i = ClampKey(i, n);
    if (times[i] > t) {
        while (i > 0 && times[i] > t)
            --i;
    } else {
        while (i < n - 1 && times[i + 1] <= t)
            ++i;
    }
    return i;
}

int SeekAnimationKeys(AnimationCursor *cursor, uint8_t estimate)
{
    const ModelAnimation *animation = cursor->animation;
    const float t = cursor->time;
    // R is the time as a fraction of the length; a zero length gives 0.
    const float r = SpanQuotient(t, animation->length);
    for (int32_t tr = 0; tr < animation->trackCount; ++tr) {
        AnimationPoseEntry *entry = &cursor->entries[tr];
        for (int32_t k = 0; k < animation->tracks[tr].keySetCount; ++k) {
            AnimationKeyCursor *kc = &entry->keyCursors[k];
            // ClampKey with n 0 would give -1, so an empty set keeps its old index.
            if (kc->keySet->keyCount < 1)
                continue; // no key to stand on
            kc->keyIndex = SeekKeySet(kc->keySet, kc->keyIndex, t, r, estimate);
        }
    }
    return 0;
}

} // namespace Vornel
