// Growable byte ring and the sentinel-closed linked list.
#include "core/VnCore.h"

namespace Vornel {

// Clears every field without freeing storage, so it suits a fresh ring; ReleaseRingBuffer frees
// the block first and then calls this.
int ResetRingBuffer(RingBuffer *ring)
{
    ring->storage = nullptr;
    ring->readPos = ring->writePos = ring->held = ring->capacity = 0;
    return 0;
}

// Leaves the ring empty with no storage, ready to be used again through Reserve or Write.
int ReleaseRingBuffer(RingBuffer *ring)
{
    if (ring->storage != nullptr)
        TrackedFree(ring->storage);
    return ResetRingBuffer(ring);
}

// A position equal to the capacity stands for offset 0.
static void FoldPositions(RingBuffer *ring)
{
    // A read or write that ends exactly at the end of storage leaves its position equal to
    // capacity; folding it to 0 keeps the later toEnd values positive. For example, capacity 8 and
    // writePos 8 become writePos 0 with toEnd 8.
    if (ring->readPos == ring->capacity)
        ring->readPos = 0;
    if (ring->writePos == ring->capacity)
        ring->writePos = 0;
}

// A nonzero peek copies the bytes without consuming them. Asking for more than held, or for a
// negative count, returns -1 and copies nothing.
int ReadRingBuffer(RingBuffer *ring, void *dst, int32_t count, int peek)
{
    if (count < 0 || count > ring->held)
        return -1;
    FoldPositions(ring);
    if (count == 0)
        return 0;
    uint8_t *out = (uint8_t *)dst;
    const int32_t toEnd = ring->capacity - ring->readPos;
    int32_t newRead;
    // Wrapped read example: capacity 10, readPos 7, count 5 gives toEnd 3, so 3 bytes come from
    // offset 7 and 2 from offset 0, and readPos becomes 2.
    if (count > toEnd) {
        CopyBytes(out, ring->storage + ring->readPos, toEnd);
        CopyBytes(out + toEnd, ring->storage, count - toEnd);
        newRead = count - toEnd;
    } else {
        CopyBytes(out, ring->storage + ring->readPos, count);
        newRead = ring->readPos + count;
    }
    if (!peek) {
        ring->readPos = newRead;
        ring->held -= count;
    }
    return 0;
}

// Counts come from peers on the network: the new size is worked out in 64
// bits and a ring never grows beyond what a 32-bit size can describe.
int ReserveRingBuffer(RingBuffer *ring, int32_t count)
{
    if (count < 0)
        return -1;
    FoldPositions(ring);
    // Held plus count is added in 64 bits, so a count near INT32_MAX cannot wrap into a false fit.
    if ((int64_t)ring->capacity >= (int64_t)ring->held + count)
        return 0;
    // The new size adds half the held amount plus 1000 bytes of slack, so runs of small writes do
    // not reallocate each time. Example: held 2000 and count 100 give 100 + 3000 + 1000 = 4100.
    const int64_t wanted = (int64_t)count + (int64_t)ring->held * 3 / 2 + 1000;
    if (wanted > INT32_MAX) {
        // Refused before touching anything: the held bytes stay readable.
        return AppendLogFormat("リングバッファの再確保に失敗しました(確保しようとしたサイズ %lld byte)",
                               (long long)wanted);
    }
    const int32_t oldCapacity = ring->capacity;
    ring->capacity = (int32_t)wanted;
    uint8_t *storage = (uint8_t *)TrackedAlloc(ring->capacity, "", 0);
    // On allocation failure the whole ring is released, so the held bytes are lost and the ring is
    // left empty with capacity 0.
    if (storage == nullptr) {
        ReleaseRingBuffer(ring);
        return AppendLogFormat("リングバッファの再確保に失敗しました(確保しようとしたサイズ %d byte)",
                               (int)wanted);
    }
    if (ring->held != 0) {
        // This uses oldCapacity because ring->capacity already holds the new size. The held bytes
        // are unwrapped into reading order at the start of the new block.
        const int32_t toEnd = oldCapacity - ring->readPos;
        if (ring->held > toEnd) {
            CopyBytes(storage, ring->storage + ring->readPos, toEnd);
            CopyBytes(storage + toEnd, ring->storage, ring->held - toEnd);
        } else {
            CopyBytes(storage, ring->storage + ring->readPos, ring->held);
        }
    }
    if (ring->storage != nullptr)
        TrackedFree(ring->storage);
    ring->storage = storage;
    // After the copy the data starts at 0 and ends at held, which is below the new capacity
    // because wanted exceeds held.
    ring->readPos = 0;
    ring->writePos = ring->held;
    return 0;
}

// Reserves room for count first; a negative count or a refused growth fails here with -1 before
// anything is written.
int WriteRingBuffer(RingBuffer *ring, const void *src, int32_t count)
{
    if (ReserveRingBuffer(ring, count) != 0)
        return -1;
    if (count == 0)
        return 0;
    FoldPositions(ring);
    const uint8_t *in = (const uint8_t *)src;
    // Wrapped write example: capacity 10, writePos 8, count 5 gives toEnd 2, so 2 bytes go to the
    // end and 3 to offset 0, and writePos becomes 3.
    const int32_t toEnd = ring->capacity - ring->writePos;
    if (count > toEnd) {
        CopyBytes(ring->storage + ring->writePos, in, toEnd);
        CopyBytes(ring->storage, in + toEnd, count - toEnd);
        ring->writePos = count - toEnd;
    } else {
        CopyBytes(ring->storage + ring->writePos, in, count);
        ring->writePos += count;
    }
    ring->held += count;
    return 0;
}

// Head and tail are sentinels with value -1 and no record. An empty list is head->next == tail, so
// inserts and removes between them never meet a null neighbour.
int InitLinkList(LinkNode *head, LinkNode *tail)
{
    head->value = -1;
    head->record = nullptr;
    head->previous = nullptr;
    head->next = tail;
    tail->value = -1;
    tail->record = nullptr;
    tail->previous = head;
    tail->next = nullptr;
    return 0;
}

// Links node directly after `after`, which must be head or a linked node but not tail, because
// tail->next is null and is dereferenced here.
int InsertLinkNode(LinkNode *after, LinkNode *node, int32_t value, void *record)
{
    node->value = value;
    node->record = record;
    node->previous = after;
    node->next = after->next;
    after->next->previous = node;
    after->next = node;
    return 0;
}

// Unlinks the node but leaves its own previous and next pointers as they were. Its memory stays
// with the caller, and it must not be a sentinel.
int RemoveLinkNode(LinkNode *node)
{
    node->previous->next = node->next;
    node->next->previous = node->previous;
    return 0;
}

} // namespace Vornel
