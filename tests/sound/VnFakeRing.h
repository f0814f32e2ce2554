// A memory ring behind the sound system's ring seam: a play cursor the test
// moves, the status, a forced creation failure, and what the cursor has
// "played" (the bytes it passed while the ring played), which is what a
// device would have sounded.
#pragma once

#include "sound/VnSoundInternal.h"

#include <map>
#include <vector>

namespace VnSoundTest {

struct FakeRing {
    std::vector<uint8_t> memory;
    // Byte offset of both the play and the write cursor; SetPosition and the wrap in
    // AdvanceFakeRing keep it below the memory's size.
    uint32_t cursor = 0;
    bool playing = false;
    bool looping = false;
    // Grows only while the ring plays, one byte per byte the cursor passes.
    std::vector<uint8_t> played;
};

struct FakeRings {
    // One ring per PlayBuffer, keyed by its address.
    std::map<const Vornel::PlayBuffer *, FakeRing> rings;
    // While failCreate is nonzero every Create fails; creates counts only the successful ones.
    int failCreate = 0;
    int creates = 0;
};

inline FakeRings &TheFakeRings()
{
    // Shared by every test in the program; ScopedFakeRings resets it on entry and on exit.
    static FakeRings fakes;
    return fakes;
}

inline FakeRing *FindFakeRing(const Vornel::PlayBuffer *b)
{
    auto it = TheFakeRings().rings.find(b);
    return it == TheFakeRings().rings.end() ? nullptr : &it->second;
}

namespace FakeRingOps {

inline int Create(Vornel::PlayBuffer *b, const DSBUFFERDESC *desc)
{
    FakeRings &f = TheFakeRings();
    // A buffer already marked valid is refused, so a second Create without a Release returns -1
    // and keeps the first ring.
    if (b->valid || f.failCreate)
        return -1;
    f.creates++;
    FakeRing ring;
    // The 0xEE fill shows which bytes were never written through Lock.
    ring.memory.assign(desc->dwBufferBytes, 0xEE);
    f.rings[b] = ring;
    b->valid = 1;
    b->buffer = nullptr;
    return 0;
}
inline int Release(Vornel::PlayBuffer *b)
{
    // An unknown buffer returns -1 and leaves its valid flag as it was.
    if (!TheFakeRings().rings.erase(b))
        return -1;
    b->valid = 0;
    return 0;
}
inline int Start(Vornel::PlayBuffer *b, int loop)
{
    FakeRing *r = FindFakeRing(b);
    if (!r)
        return -1;
    r->playing = true;
    r->looping = loop != 0;
    return 0;
}
inline int Stop(Vornel::PlayBuffer *b)
{
    FakeRing *r = FindFakeRing(b);
    if (!r)
        return -1;
    r->playing = false;
    return 0;
}
inline int Status(Vornel::PlayBuffer *b, DWORD *status)
{
    FakeRing *r = FindFakeRing(b);
    if (!r)
        return -1;
    *status = r->playing ? DSBSTATUS_PLAYING | (r->looping ? DSBSTATUS_LOOPING : 0) : 0;
    return 0;
}
inline int Position(Vornel::PlayBuffer *b, DWORD *play, DWORD *write)
{
    FakeRing *r = FindFakeRing(b);
    if (!r)
        return -1;
    // Both cursors report the same offset; a null out-pointer is skipped.
    if (play)
        *play = r->cursor;
    if (write)
        *write = r->cursor;
    return 0;
}
inline int SetPosition(Vornel::PlayBuffer *b, uint32_t bytes)
{
    FakeRing *r = FindFakeRing(b);
    if (!r || bytes >= r->memory.size())
        return -1;
    r->cursor = bytes;
    return 0;
}
inline int Lock(Vornel::PlayBuffer *b, uint32_t offset, uint32_t bytes, void **p1, DWORD *n1, void **p2, DWORD *n2)
{
    FakeRing *r = FindFakeRing(b);
    uint32_t size = r ? (uint32_t)r->memory.size() : 0;
    // The offset must lie inside the ring and the length may be the whole ring but not more.
    if (!r || offset >= size || bytes > size)
        return -1;
    // The lock splits at the ring's end: with size 100, offset 80 and 30 bytes, the first part is
    // 80..99 (20 bytes) and the second is 0..9 (10 bytes); a lock that fits gives a null second
    // part and 0.
    uint32_t first = size - offset < bytes ? size - offset : bytes;
    *p1 = r->memory.data() + offset;
    *n1 = first;
    *p2 = bytes > first ? r->memory.data() : nullptr;
    *n2 = bytes - first;
    return 0;
}
inline int Unlock(Vornel::PlayBuffer *b, void *, DWORD, void *, DWORD) { return FindFakeRing(b) ? 0 : -1; }

} // namespace FakeRingOps

inline const Vornel::RingOps &FakeRingTable()
{
    // Positional initialisation, so the order must follow the fields of RingOps.
    static const Vornel::RingOps ops = {FakeRingOps::Create,   FakeRingOps::Release,  FakeRingOps::Start,
                                        FakeRingOps::Stop,     FakeRingOps::Status,   FakeRingOps::Position,
                                        FakeRingOps::SetPosition, FakeRingOps::Lock,  FakeRingOps::Unlock};
    return ops;
}

// Installs the fake for a scope; rings made meanwhile must be gone at its end.
struct ScopedFakeRings {
    ScopedFakeRings()
    {
        // A fresh FakeRings is installed first, so each test starts with no rings, no forced
        // failure and zero creates.
        TheFakeRings() = FakeRings();
        Vornel::TestSetRingOps(&FakeRingTable());
    }
    ~ScopedFakeRings()
    {
        Vornel::TestSetRingOps(nullptr);
        TheFakeRings() = FakeRings();
    }
};

// Moves a playing ring's cursor on, recording the bytes it passes.
inline void AdvanceFakeRing(FakeRing *r, uint32_t bytes)
{
    uint32_t size = (uint32_t)r->memory.size();
    for (uint32_t i = 0; i < bytes; i++) {
        // A stopped ring records nothing and keeps its cursor; with size 8, cursor 6 and 4 bytes,
        // a playing ring records bytes 6, 7, 0 and 1 and ends at 2.
        if (r->playing)
            r->played.push_back(r->memory[(r->cursor + i) % size]);
    }
    if (r->playing)
        r->cursor = (r->cursor + bytes) % size;
}

} // namespace VnSoundTest
