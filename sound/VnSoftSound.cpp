// Soft sounds: sample stores of program-made PCM, and players whose
// one-second ring the sound thread fills from a queue of samples.
#include "sound/VnSoundInternal.h"

namespace Vornel {

// The record table seen as an untyped pointer table for the shared slot helpers TakeFreeSlot and
// LowerHighWater.
static void *const *SoftTable() { return reinterpret_cast<void *const *>(g_Sound.softSounds); }

SoftSoundRecord *LookUpSoftSound(HandleId h)
{
    return LookUpHandle(g_Sound.softSounds, SOFTSOUND_TABLE_SIZE, HANDLEKIND_SOFTSOUND, h);
}

// Makes the ring one second long and the lead 12/256 of a second, both rounded up to whole blocks:
// 44100 Hz 16-bit stereo has align 4 and 176400 bytes per second, so the ring is 176400 bytes and
// the lead 2116800/256 = 8268 bytes.
static int MakePlayerRing(SoftSoundRecord *r)
{
    const WAVEFORMATEX &f = r->format;
    uint32_t align = f.nBlockAlign;
    r->ringBytes = (uint32_t)(((uint64_t)f.nAvgBytesPerSec + align - 1) / align * align);
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof desc;
    desc.dwBufferBytes = r->ringBytes;
    desc.lpwfxFormat = &r->format;
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN |
                   DSBCAPS_CTRLFREQUENCY | (g_Sound.softwareBufferFlag ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC);
    if (Ring().create(&r->ring, &desc) != 0)
        return AppendLog("ソフトサウンドプレイヤー用サウンドバッファの作成に失敗しました");
    r->writePosition = 0;
    // An endMark of -1 means no end of the queued data has been marked in the ring.
    r->endMark = -1;
    r->lastPlayCursor = 0;
    r->runOut = 0;
    r->lead = (uint32_t)(((uint64_t)f.nAvgBytesPerSec * 12 / 256 + align - 1) / align * align);
    r->active = 0;
    return 0;
}

// A block align or rate of 0 would divide by zero later; the store's size
// is computed in 64 bits so that a huge count cannot wrap.
HandleId AddSoftSoundData(int player, int channels, int bits, int rate, int count)
{
    if (!g_Sound.directSound)
        return -1;
    SoundLock lock;
    if (g_Sound.softCount >= SOFTSOUND_TABLE_SIZE) {
        AppendLog("ソフトサウンドの数が許容量を越えました\n");
        return -1;
    }
    // Bits below 8 give an align of 0 and are refused; the align must fit the WORD nBlockAlign and
    // align * rate the DWORD nAvgBytesPerSec.
    int64_t align = (int64_t)channels * (bits / 8);
    if (channels <= 0 || bits <= 0 || align <= 0 || align > 0xFFFF || rate <= 0 || align * rate > UINT32_MAX)
        return -1;
    int slot = TakeFreeSlot(SoftTable(), SOFTSOUND_TABLE_SIZE, g_Sound.softHighWater);
    SoftSoundRecord *r = slot < 0 ? nullptr : (SoftSoundRecord *)TrackedAllocZero(sizeof(SoftSoundRecord), "", 0);
    if (!r) {
        AppendLog("ソフトハンドル用のメモリ領域の確保に失敗しました in AddSoftSoundData");
        return -1;
    }
    // kind 1 is a player with a ring and a queue, 0 a store; removal checks this value.
    r->kind = player ? 1 : 0;
    r->format.wFormatTag = WAVE_FORMAT_PCM;
    r->format.nChannels = (WORD)channels;
    r->format.nSamplesPerSec = (DWORD)rate;
    r->format.wBitsPerSample = (WORD)bits;
    r->format.nBlockAlign = (WORD)align;
    r->format.nAvgBytesPerSec = (DWORD)(align * rate);
    if (player) {
        if (MakePlayerRing(r) != 0) {
            TrackedFree(r);
            return -1;
        }
        // Players join the list that RefillAllSoftPlayers walks; stores are not linked.
        InsertLinkNode(&g_Sound.softPlayerHead, &r->listNode, -1, r);
    } else {
        int64_t bytes = (int64_t)(count < 0 ? 0 : count) * align;
        // A negative count counts as 0, and an empty store still gets one byte, so a null samples
        // pointer means only a failed allocation.
        r->samples = bytes <= INT32_MAX ? (uint8_t *)TrackedAllocZero(bytes ? (int)bytes : 1, "", 0) : nullptr;
        if (!r->samples) {
            AppendLog("ソフトハンドルの波形を格納するメモリ領域の確保に失敗しました in AddSoftSoundData");
            TrackedFree(r);
            return -1;
        }
        r->sampleCount = count < 0 ? 0 : count;
    }
    r->check = NextSoundCheck();
    g_Sound.softSounds[slot] = r;
    g_Sound.softCount++;
    if (g_Sound.softHighWater < slot + 1)
        g_Sound.softHighWater = slot + 1;
    return MakeHandleId(HANDLEKIND_SOFTSOUND, r->check, slot);
}

int RemoveSoftSoundHandle(HandleId h, int kind)
{
    SoftSoundRecord *r = LookUpSoftSound(h);
    // The kind must match, so a store handle cannot be deleted as a player or the other way round.
    if (!r || r->kind != kind)
        return -1;
    SoundLock lock;
    if (r->kind == 1) {
        ReleaseRingBuffer(&r->queue);
        Ring().release(&r->ring);
        RemoveLinkNode(&r->listNode);
    } else {
        TrackedFree(r->samples);
    }
    TrackedFree(r);
    // The slot is cleared before LowerHighWater recomputes the high-water mark from the table.
    g_Sound.softSounds[HandleSlotOf(h)] = nullptr;
    g_Sound.softCount--;
    g_Sound.softHighWater = LowerHighWater(SoftTable(), g_Sound.softHighWater);
    return 0;
}

int RemoveSoftSoundStore(HandleId h) { return RemoveSoftSoundHandle(h, 0); }
int DeleteSoftPlayerHandle(HandleId h) { return RemoveSoftSoundHandle(h, 1); }

static int DeleteAllSoftOfKind(int kind)
{
    if (!g_Sound.directSound)
        return -1;
    for (int slot = 0; slot < SOFTSOUND_TABLE_SIZE; slot++) {
        SoftSoundRecord *r = g_Sound.softSounds[slot];
        if (r && r->kind == kind)
            RemoveSoftSoundHandle(MakeHandleId(HANDLEKIND_SOFTSOUND, r->check, slot), kind);
    }
    return 0;
}

int DeleteAllSoftSoundData() { return DeleteAllSoftOfKind(0); }
int DeleteAllSoftPlayers() { return DeleteAllSoftOfKind(1); }

// Whether the play cursor has passed the end mark since the last refill.
static bool PassedEndMark(uint32_t last, uint32_t p, uint32_t mark)
{
    // Without a wrap the mark counts when it lies in [last, p], e.g. last 100, p 300, mark 200;
    // after a wrap it counts from last to the ring's end or from 0 to p; an unmoved cursor never
    // passes it.
    if (last < p)
        return mark >= last && mark <= p;
    if (last > p)
        return mark >= last || mark <= p;
    return false;
}

// Copies from the queue, then silence, into the two parts of a lock.
static void FillPlayerLock(SoftSoundRecord *r, uint8_t *part[2], DWORD size[2], uint32_t sampleBytes)
{
    // 8-bit parts are padded with 127 and 16-bit parts with 0; for other widths -1 leaves the
    // bytes past the queued data as the lock gave them.
    int silence = r->format.wBitsPerSample == 8 ? 127 : r->format.wBitsPerSample == 16 ? 0 : -1;
    for (int i = 0; i < 2; i++) {
        if (!part[i])
            continue;
        // Queue bytes fill the first part before the second; whatever of a part they do not reach
        // gets the silence byte.
        uint32_t n = sampleBytes < size[i] ? sampleBytes : size[i];
        if (n)
            ReadRingBuffer(&r->queue, part[i], (int32_t)n, 0);
        sampleBytes -= n;
        if (silence >= 0 && size[i] > n)
            FillBytes(part[i] + n, (uint8_t)silence, (int32_t)(size[i] - n));
    }
}

// Writes only while the play cursor lies within one lead behind writePosition, then up to the
// cursor plus two leads: with a 176400-byte ring, lead 8268, writePosition 20000 and cursor 15000,
// start is 11732, bytes 11536, and writePosition moves to 31536.
int RefillSoftPlayer(SoftSoundRecord *r)
{
    SoundLock lock;
    DWORD p = 0;
    Ring().position(&r->ring, &p, nullptr);
    // Once an end is marked, runOut is set when the cursor passes it; until then lastPlayCursor
    // follows the cursor.
    if (r->endMark != -1 && !r->runOut) {
        if (PassedEndMark(r->lastPlayCursor, p, (uint32_t)r->endMark))
            r->runOut = 1;
        else
            r->lastPlayCursor = p;
    }
    uint32_t size = r->ringBytes, align = r->format.nBlockAlign;
    uint32_t start = r->writePosition >= r->lead ? r->writePosition - r->lead : r->writePosition + size - r->lead;
    bool inWindow = start <= r->writePosition ? p >= start && p <= r->writePosition
                                              : p >= start || p <= r->writePosition;
    if (!inWindow)
        return 0;
    uint32_t bytes = (p >= start ? p - start : p + size - start) + r->lead;
    uint32_t samples = bytes / align;
    uint32_t taken = (uint32_t)r->queuedSamples < samples ? (uint32_t)r->queuedSamples : samples;
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (Ring().lock(&r->ring, r->writePosition, samples * align, &p1, &n1, &p2, &n2) != 0)
        return -1;
    // The first refill that the queue cannot fill marks where the queued data ends in the ring,
    // e.g. writePosition 20000 and 100 samples of 4 bytes put the mark at 20400.
    if (taken < samples && r->endMark == -1) {
        r->endMark = (int32_t)((r->writePosition + taken * align) % size);
        r->lastPlayCursor = p;
        r->runOut = 0;
    }
    // New samples after the cursor has passed the mark clear the end state.
    if (r->runOut && taken) {
        r->runOut = 0;
        r->lastPlayCursor = 0;
        r->endMark = -1;
    }
    uint8_t *part[2] = {(uint8_t *)p1, (uint8_t *)p2};
    DWORD sizes[2] = {p1 ? n1 : 0, p2 ? n2 : 0};
    FillPlayerLock(r, part, sizes, taken * align);
    r->queuedSamples -= (int32_t)taken;
    Ring().unlock(&r->ring, p1, n1, p2, n2);
    // writePosition advances by every requested sample, queued or not.
    r->writePosition = (r->writePosition + samples * align) % size;
    return 0;
}

int RefillAllSoftPlayers()
{
    if (!g_Sound.directSound)
        return -1;
    SoundLock lock;
    // A node whose next is null ends the walk without being visited.
    for (LinkNode *n = g_Sound.softPlayerHead.next; n && n->next; n = n->next) {
        SoftSoundRecord *r = (SoftSoundRecord *)n->record;
        // MakePlayerRing leaves a player inactive; in this file only TestSetSoftPlayerActive
        // changes that.
        if (r->active)
            RefillSoftPlayer(r);
    }
    return 0;
}

// ---- Test interface ----

int TestQueueSoftSamples(HandleId h, const void *samples, int count)
{
    SoftSoundRecord *r = LookUpSoftSound(h);
    if (!r || r->kind != 1 || count < 0)
        return -1;
    SoundLock lock;
    // queuedSamples grows only after the queue has taken all count * nBlockAlign bytes.
    if (WriteRingBuffer(&r->queue, samples, count * r->format.nBlockAlign) != 0)
        return -1;
    r->queuedSamples += count;
    return 0;
}

int TestSetSoftPlayerActive(HandleId h, int active)
{
    SoftSoundRecord *r = LookUpSoftSound(h);
    if (!r || r->kind != 1)
        return -1;
    r->active = active;
    return 0;
}

} // namespace Vornel
