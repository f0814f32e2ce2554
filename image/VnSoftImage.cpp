// Soft images: base images held under handles of kind 11.
#include "image/VnImageInternal.h"

#include <string.h>

namespace Vornel {

namespace {

// Each record keeps the check number it was created with; a handle whose check part differs is
// refused, so a handle kept after its slot is freed and reused stops resolving.
struct SoftImageRecord {
    BASEIMAGE image;
    int32_t checkNumber;
};

struct SoftImageTable {
    SoftImageRecord *slots[SOFTIMAGE_MAX];
    int32_t liveCount;
    int32_t usedLength; // every slot at or above it is null
    // Next check number to hand out; it runs 0 to 2047 and then starts again at 0.
    int32_t checkCounter;
};

SoftImageTable g_softImages;

// Yields null for a negative handle, another handle kind, a slot past the table, an empty slot or
// a check number mismatch.
SoftImageRecord *LookUp(SoftImageHandle handle)
{
    if (handle < 0 || HandleKindOf(handle) != HANDLEKIND_SOFTIMAGE)
        return nullptr;
    int slot = HandleSlotOf(handle);
    if (slot >= SOFTIMAGE_MAX)
        return nullptr;
    SoftImageRecord *r = g_softImages.slots[slot];
    if (r == nullptr || r->checkNumber != HandleCheckOf(handle))
        return nullptr;
    return r;
}

} // namespace

SoftImageHandle CreateSoftImageHandle()
{
    SoftImageTable &t = g_softImages;
    if (t.liveCount >= SOFTIMAGE_MAX)
        AbortWithLog("ソフトイメージの数が許容量を越えました終了します");
    // Fresh slots first; freed ones are reused only once the table has run out.
    int slot = t.usedLength;
    // This scan always finds a null slot, because the live count is below the table size here.
    if (slot >= SOFTIMAGE_MAX)
        for (slot = 0; t.slots[slot] != nullptr; slot++) {
        }
    SoftImageRecord *r = (SoftImageRecord *)TrackedAllocZero((int)sizeof(SoftImageRecord), nullptr, 0);
    if (r == nullptr)
        AbortWithLog("メモリの確保に失敗しました");
    t.slots[slot] = r;
    r->checkNumber = t.checkCounter;
    t.checkCounter = t.checkCounter >= 2047 ? 0 : t.checkCounter + 1;
    t.liveCount++;
    if (slot == t.usedLength)
        t.usedLength++;
    return MakeHandleId(HANDLEKIND_SOFTIMAGE, r->checkNumber, slot);
}

int RemoveSoftImageHandle(SoftImageHandle handle)
{
    SoftImageRecord *r = LookUp(handle);
    if (r == nullptr)
        return -1;
    SoftImageTable &t = g_softImages;
    int slot = HandleSlotOf(handle);
    ReleaseBaseImagePixels(&r->image);
    t.liveCount--;
    // Removing the highest used slot lowers usedLength to just above the highest live slot left.
    // Example: slots 0 and 3 live, usedLength 4; removing 3 scans 2 and 1 (null), stops at 0, so
    // usedLength becomes 1.
    if (slot == t.usedLength - 1) {
        int top = slot - 1;
        while (top >= 0 && t.slots[top] == nullptr)
            top--;
        t.usedLength = t.liveCount == 0 ? 0 : top + 1;
    }
    TrackedFree(r);
    t.slots[slot] = nullptr;
    return 0;
}

int RemoveAllSoftImageHandles()
{
    SoftImageTable &t = g_softImages;
    // Each removal can lower usedLength, which this bound rereads, so the loop ends at the last
    // live slot.
    for (int slot = 0; slot < t.usedLength; slot++) {
        SoftImageRecord *r = t.slots[slot];
        if (r != nullptr)
            RemoveSoftImageHandle(MakeHandleId(HANDLEKIND_SOFTIMAGE, r->checkNumber, slot));
    }
    return 0;
}

int DeleteAllSoftImages() { return RemoveAllSoftImageHandles(); }

void ResetSoftImageTableForTest()
{
    RemoveAllSoftImageHandles();
    // After a reset, handles start again from check number 0.
    g_softImages.checkCounter = 0;
}

BASEIMAGE *GetSoftImageBase(SoftImageHandle handle)
{
    SoftImageRecord *r = LookUp(handle);
    return r ? &r->image : nullptr;
}

} // namespace Vornel
