// Sound handles: the table, loading into play buffers, and playback of
// in-memory sounds.
#include "sound/VnSoundInternal.h"
#include "system/VnSystem.h"

#include <math.h>

namespace Vornel {

namespace {

// Exposes the record table as plain pointers for the generic slot helpers TakeFreeSlot and
// LowerHighWater.
void *const *SoundTable() { return reinterpret_cast<void *const *>(g_Sound.sounds); }

} // namespace

SoundRecord *LookUpSound(HandleId h)
{
    return LookUpHandle(g_Sound.sounds, SOUND_TABLE_SIZE, HANDLEKIND_SOUND, h);
}

HandleId AddSoundData(HandleId h)
{
    if (!g_Sound.directSound)
        return -1;
    SoundLock lock;
    int slot, check;
    // If h names a free slot of the sound kind, that slot and check number are reused, so the same
    // handle value becomes valid again.
    if (h != -1 && h >= 0 && HandleKindOf(h) == HANDLEKIND_SOUND && HandleSlotOf(h) < SOUND_TABLE_SIZE &&
        !g_Sound.sounds[HandleSlotOf(h)]) {
        slot = HandleSlotOf(h);
        check = HandleCheckOf(h);
    } else {
        // The count limit is checked only when a fresh slot is taken.
        if (g_Sound.soundCount >= SOUND_TABLE_SIZE) {
            AppendLog("サウンドの数が許容量を越えました\n");
            return -1;
        }
        slot = TakeFreeSlot(SoundTable(), SOUND_TABLE_SIZE, g_Sound.soundHighWater);
        if (slot < 0)
            return -1;
        // A check of -1 means "assign after allocation", so NextSoundCheck is not drawn when
        // allocation fails.
        check = -1;
    }
    SoundRecord *r = (SoundRecord *)TrackedAllocZero(sizeof(SoundRecord), "", 0);
    if (!r) {
        AppendLog("メモリ領域の確保に失敗しました in AddSoundData");
        return -1;
    }
    if (check < 0)
        check = NextSoundCheck();
    r->check = check;
    // -1 marks no ring owner or user.
    r->ringOwner = -1;
    r->ringUser = -1;
    g_Sound.sounds[slot] = r;
    g_Sound.soundCount++;
    // The high-water mark stays one past the highest used slot and never below the live count.
    if (g_Sound.soundHighWater < slot + 1)
        g_Sound.soundHighWater = slot + 1;
    if (g_Sound.soundHighWater < g_Sound.soundCount)
        g_Sound.soundHighWater = g_Sound.soundCount;
    return MakeHandleId(HANDLEKIND_SOUND, check, slot);
}

int ReadWholeFile(const char *path, void **data, int *size)
{
    FileHandle f = OpenDataFile(path, 0, 1, 0);
    if (!f) {
        AppendLogFormat("右記のファイルのオープンに失敗しました：%s", path);
        return -1;
    }
    SeekDataFile(f, 0, 2);
    int bytes = TellDataFile(f);
    SeekDataFile(f, 0, 0);
    // The buffer has at least one byte even for an empty file. The caller releases it with
    // TrackedFree.
    void *p = bytes >= 0 ? TrackedAlloc(bytes > 0 ? bytes : 1, "", 0) : nullptr;
    if (!p) {
        AppendLogFormat("右記のファイルのロードに必要なメモリの確保に失敗しました：%s", path);
        CloseDataFile(f);
        return -1;
    }
    int got = bytes > 0 ? ReadDataFile(p, 1, (unsigned)bytes, f) : 0;
    CloseDataFile(f);
    *data = p;
    *size = got > 0 ? got : 0;
    return 0;
}

HandleId LoadSoundFile(const char *path, int count, HandleId share)
{
    // Forwards unchanged; the sound lock is taken inside LoadSoundFileUnlocked.
    return LoadSoundFileUnlocked(path, count, share);
}

HandleId LoadSoundFileUnlocked(const char *path, int count, HandleId share)
{
    if (!g_Sound.directSound)
        return -1;
    SoundLock lock;
    // Mode 0 decodes the whole file into play buffers; any other mode builds a streaming sound
    // from the file.
    if (g_Sound.createMode == 0) {
        void *image = nullptr;
        int size = 0;
        if (ReadWholeFile(path, &image, &size) != 0) {
            AppendLogFormat("右記の音声ファイルのロードに失敗しました_1：%s", path);
            return -1;
        }
        // count is clipped to PLAY_BUFFER_MAX because LoadSoundImage refuses larger counts.
        HandleId h = LoadSoundImage(image, size, count < PLAY_BUFFER_MAX ? count : PLAY_BUFFER_MAX, -1);
        TrackedFree(image);
        if (h == -1)
            AppendLogFormat("右記の音声ファイルのロードに失敗しました_2：%s", path);
        return h;
    }
    HandleId h = AddSoundData(-1);
    if (h == -1)
        return -1;
    // A failed setup or priming deletes the handle just added, so no empty record is left behind.
    if (SetupStreamFromFile(path, 0, h, g_Sound.createMode, share) != 0 || PrimeStreamSound(h) != 0) {
        DeleteSoundHandle(h, 0);
        return -1;
    }
    return h;
}

// Decodes the image whole; -1 after logging the failing step.
static int DecodeImage(const void *image, int size, WAVEFORMATEX *format, uint8_t **pcm, uint32_t *bytes)
{
    // The memory stream only wraps the image, and it is closed after the decoder. On success the
    // caller owns *pcm.
    MemoryStream *ms = CreateMemoryStream(image, size);
    if (!ms)
        return AppendLog("音声ファイルのＰＣＭへの変換に失敗しました");
    StreamSource source = MemoryStreamSource(ms);
    SoundDecoder decoder = {};
    int r = -1;
    if (OpenSoundDecoder(&source, &decoder) != 0) {
        AppendLog("音声ファイルのＰＣＭへの変換に失敗しました");
    } else {
        r = DecodeWholeSound(&decoder, format, pcm, bytes);
        if (r != 0)
            AppendLog("音声ファイルを格納するメモリ領域の確保に失敗しました");
        CloseSoundDecoder(&decoder);
    }
    CloseMemoryStream(ms);
    return r;
}

// Copies the whole PCM into every play buffer.
static int CopyIntoBuffers(SoundRecord *r)
{
    for (int i = 0; i < r->bufferCount; i++) {
        void *p1 = nullptr, *p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        // A lock may return two regions. The first takes up to n1 bytes and the second the rest,
        // up to n2. For example, pcmSize 1000 with n1 600 copies 600 then 400.
        if (LockPlayBuffer(&r->buffers[i], 0, (uint32_t)r->pcmSize, &p1, &n1, &p2, &n2) != 0)
            return AppendLog("サウンドデータの転送に失敗しました_1");
        uint32_t first = n1 < (uint32_t)r->pcmSize ? n1 : (uint32_t)r->pcmSize;
        CopyBytes(p1, r->pcm, (int32_t)first);
        if (p2 && n2)
            CopyBytes(p2, r->pcm + first, (int32_t)((uint32_t)r->pcmSize - first < n2 ? (uint32_t)r->pcmSize - first : n2));
        if (UnlockPlayBuffer(&r->buffers[i], p1, n1, p2, n2) != 0)
            return AppendLog("サウンドデータの転送に失敗しました_2");
    }
    return 0;
}

static HandleId LoadAsStream(const void *image, int size, HandleId h, int mode, HandleId share)
{
    // On failure the handle is deleted and -1 returned, so callers need no cleanup.
    if (SetupStreamFromImage(image, size, 0, h, mode, share) != 0 || PrimeStreamSound(h) != 0) {
        DeleteSoundHandle(h, 0);
        return -1;
    }
    return h;
}

HandleId LoadSoundImage(const void *image, int size, int count, HandleId share)
{
    if (!g_Sound.directSound || count > PLAY_BUFFER_MAX)
        return -1;
    // Counts above PLAY_BUFFER_MAX were already refused above.
    if (count < 1)
        count = 1; // a sound without a buffer could never play
    SoundLock lock;
    HandleId h = AddSoundData(-1);
    if (h == -1)
        return -1;
    // Streaming modes skip the decode and hand over the image as is.
    if (g_Sound.createMode != 0)
        return LoadAsStream(image, size, h, g_Sound.createMode, share);

    WAVEFORMATEX format = {};
    uint8_t *pcm = nullptr;
    uint32_t bytes = 0;
    if (DecodeImage(image, size, &format, &pcm, &bytes) != 0) {
        DeleteSoundHandle(h, 0);
        return -1;
    }
    // Sounds longer than SOUND_STREAM_SECONDS in whole seconds, or whose buffers cannot be made,
    // are retried as a mode-2 stream. The global mode is set to 2 for that call and then restored.
    if (bytes / format.nAvgBytesPerSec > SOUND_STREAM_SECONDS ||
        CreateSoundBuffers(&format, bytes, 0, count, h, -1) != 0) {
        TrackedFree(pcm);
        int saved = g_Sound.createMode;
        g_Sound.createMode = 2;
        HandleId r = LoadAsStream(image, size, h, 2, share);
        g_Sound.createMode = saved;
        return r;
    }
    SoundRecord *r = LookUpSound(h);
    r->frequency = (int32_t)format.nSamplesPerSec;
    // The use count starts at 1. DeleteSoundHandle frees pcm and the count once it drops to zero.
    r->pcmUseCount = (int32_t *)TrackedAlloc(sizeof(int32_t), "", 0);
    if (!r->pcmUseCount) {
        AppendLog("サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
        TrackedFree(pcm);
        DeleteSoundHandle(h, 0);
        return -1;
    }
    *r->pcmUseCount = 1;
    r->format = format;
    r->pcm = pcm;
    r->pcmSize = (int32_t)bytes;
    // After a failed copy, deleting the handle also frees pcm through the use count.
    if (CopyIntoBuffers(r) != 0) {
        DeleteSoundHandle(h, 0);
        return -1;
    }
    return h;
}

// Flags of an in-memory buffer: the static form first, then a plainer retry.
static DWORD InMemoryFlags(int retry)
{
    // Both tries keep the software or static location. The retry drops global focus and frequency
    // control.
    DWORD location = g_Sound.softwareBufferFlag ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC;
    return (retry ? DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN
                  : DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY) |
           location;
}

static void ReleaseAllBuffers(SoundRecord *r)
{
    // Every valid slot up to PLAY_BUFFER_MAX is released, not just bufferCount, so a set made only
    // in part is cleaned too.
    for (int i = 0; i < PLAY_BUFFER_MAX; i++)
        if (r->buffers[i].valid)
            ReleasePlayBuffer(&r->buffers[i]);
    r->bufferCount = 0;
}

static int MakeBuffer(PlayBuffer *b, WAVEFORMATEX *format, uint32_t bytes)
{
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof desc;
    desc.dwBufferBytes = bytes;
    // The description points at the caller's format, which must outlive both create calls.
    desc.lpwfxFormat = format;
    desc.dwFlags = InMemoryFlags(0);
    if (CreatePlayBuffer(b, &desc) == 0)
        return 0;
    desc.dwFlags = InMemoryFlags(1);
    return CreatePlayBuffer(b, &desc);
}

int CreateSoundBuffers(const WAVEFORMATEX *formatIn, uint32_t bytes, int kind, int count, HandleId h,
                       HandleId share)
{
    SoundRecord *r = LookUpSound(h);
    if (!r)
        return -1;
    WAVEFORMATEX format = *formatIn;
    // Kind 1 makes a single ring buffer and links the record into the stream list. Every other
    // kind value builds count in-memory buffers.
    if (kind == 1) {
        DSBUFFERDESC desc = {};
        desc.dwSize = sizeof desc;
        desc.dwBufferBytes = bytes;
        desc.lpwfxFormat = &format;
        desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN |
                       DSBCAPS_CTRLFREQUENCY | (g_Sound.softwareBufferFlag ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC);
        // A refused format fails the load; the process goes on.
        if (Ring().create(&r->buffers[0], &desc) != 0)
            return AppendLog("ストリーム風サウンドバッファの作成に失敗しました");
        r->bufferCount = 1;
        r->kind = 1;
        InsertLinkNode(&g_Sound.streamHead, &r->listNode, h, r);
        return 0;
    }
    SoundRecord *shared = nullptr;
    // When sharing, the format and size come from the shared record, and formatIn and bytes are
    // ignored. Only in-memory (kind 0) records can be shared.
    if (share != -1) {
        shared = LookUpSound(share);
        if (!shared || shared->kind != 0)
            return -1;
        format = shared->format;
        bytes = (uint32_t)shared->pcmSize;
    }
    int made = 0;
    for (int i = 0; i < count; i++) {
        // Buffer 0 is duplicated from the shared record's buffer 0, and later buffers from this
        // record's buffer 0. If buffer 0 cannot be duplicated, a fresh buffer is made instead. A
        // failed later duplicate stops the loop, so count 4 failing at index 2 leaves 2 buffers.
        if (i > 0 || shared) {
            const PlayBuffer *source = i == 0 ? &shared->buffers[0] : &r->buffers[0];
            if (DuplicatePlayBuffer(&r->buffers[i], source) == 0) {
                made++;
                continue;
            }
            if (i > 0)
                break;
        }
        // A failed fresh buffer releases everything made so far and fails the whole call.
        if (MakeBuffer(&r->buffers[i], &format, bytes) != 0) {
            ReleaseAllBuffers(r);
            return AppendLog("DirectSoundBuffer の作成に失敗しました\n");
        }
        made++;
    }
    r->bufferCount = made;
    r->kind = 0;
    return 0;
}

uint32_t AlignDownToBlock(uint32_t bytes, const SoundRecord *r)
{
    // Rounds down to whole blocks, treating a zero block size as 1. For example, 1003 bytes with
    // align 4 gives 1000.
    uint32_t align = r->format.nBlockAlign ? r->format.nBlockAlign : 1;
    return bytes / align * align;
}

int SelectNextPlayBuffer(SoundRecord *r, int restart)
{
    if (r->bufferCount < 1)
        return -1;
    DWORD cursor = 0;
    // The cursor of the buffer that played last is read before moving on. A non-restart start
    // continues from that cursor.
    GetPlayBufferPosition(&r->buffers[r->currentBuffer], &cursor, nullptr);
    // Buffers are used in rotation, so with 3 buffers current 2 becomes 0. The index advances even
    // when 1 or -1 is returned below.
    r->currentBuffer = (r->currentBuffer + 1) % r->bufferCount;
    PlayBuffer *b = &r->buffers[r->currentBuffer];
    DWORD status = 0;
    if (GetPlayBufferStatus(b, &status) != 0)
        return -1;
    if (status & DSBSTATUS_PLAYING) {
        // A next buffer that is still playing returns 1 and is left as it is, unless a restart is
        // asked for, which stops it first.
        if (!restart)
            return 1;
        StopPlayBuffer(b);
    }
    SetPlayBufferPosition(b, restart ? 0 : cursor);
    ApplyPlaySettings(r, b);
    return 0;
}

void ApplyPlaySettings(SoundRecord *r, PlayBuffer *b)
{
    // Override values are used once: they are cleared here, so the next play falls back to the
    // stored volume, pan and frequency.
    int volume = r->overrideVolumeSet ? r->overrideVolume : r->volume;
    int pan = r->overridePanSet ? r->overridePan : r->pan;
    int frequency = r->overrideFrequencySet ? r->overrideFrequency : r->frequency;
    r->overrideVolumeSet = r->overridePanSet = r->overrideFrequencySet = 0;
    SetPlayBufferVolume(b, volume);
    SetPlayBufferPan(b, pan);
    SetPlayBufferFrequency(b, frequency);
}

int StartSoundPlayback(HandleId h, int type, int restart)
{
    SoundRecord *r = LookUpSound(h);
    if (!r)
        return -1;
    if (r->kind == 1)
        return StartStreamSoundPlayback(h, type, restart);
    int chosen = SelectNextPlayBuffer(r, restart);
    // A buffer that is already playing counts as success, and nothing new is started.
    if (chosen == 1)
        return 0;
    if (chosen != 0 || StartPlayBuffer(&r->buffers[r->currentBuffer], type == SOUNDPLAY_LOOP) != 0)
        return -1;
    // A waiting play pumps messages and sleeps 1 ms until no buffer plays or the pump returns
    // nonzero.
    if (type == SOUNDPLAY_WAIT) {
        while (PumpWindowMessages() == 0 && IsSoundPlaying(h) == 1)
            Sleep(1);
    }
    return 0;
}

int StopSoundPlayback(HandleId h)
{
    SoundRecord *r = LookUpSound(h);
    if (!r)
        return -1;
    if (r->kind == 1)
        return StopStreamSoundPlayback(h);
    for (int i = 0; i < r->bufferCount; i++) {
        DWORD status = 0;
        // A failed status query returns -1 at once, leaving the later buffers untouched.
        if (GetPlayBufferStatus(&r->buffers[i], &status) != 0)
            return -1;
        if (status & DSBSTATUS_PLAYING)
            StopPlayBuffer(&r->buffers[i]);
    }
    return 0;
}

int IsSoundPlaying(HandleId h)
{
    SoundRecord *r = LookUpSound(h);
    if (!r)
        return -1;
    if (r->kind == 1)
        return IsStreamPlaying(h);
    for (int i = 0; i < r->bufferCount; i++) {
        DWORD status = 0;
        // A buffer whose status query fails counts as not playing.
        if (GetPlayBufferStatus(&r->buffers[i], &status) == 0 && (status & DSBSTATUS_PLAYING))
            return 1;
    }
    return 0;
}

int SoundVolumeToDirectSound(int volume)
{
    if (volume > 255)
        volume = 255;
    if (volume <= 0)
        return DSBVOLUME_MIN;
    // Maps 0..255 through log10(v/255)*1000, truncated. For example, 255 gives 0, 128 gives -299
    // and 1 gives -2406. Results below DSBVOLUME_MIN are raised to it.
    int v = (int)(log10(volume / 255.0) * 1000.0); // truncation toward zero
    return v < DSBVOLUME_MIN ? DSBVOLUME_MIN : v;
}

int SetSoundVolume(int volume, HandleId h)
{
    SoundRecord *r = LookUpSound(h);
    if (!r)
        return -1;
    int v = SoundVolumeToDirectSound(volume);
    for (int i = 0; i < r->bufferCount; i++)
        SetPlayBufferVolume(&r->buffers[i], v);
    // The converted value is stored, so ApplyPlaySettings reuses it on later plays.
    r->volume = v;
    return 0;
}

int GetSoundSampleCount(HandleId h)
{
    SoundRecord *r = LookUpSound(h);
    if (!r)
        return -1;
    if (r->kind == 1)
        return r->totalSamples;
    // In-memory sounds count whole blocks of their PCM. Ring sounds report their stored
    // totalSamples.
    return r->format.nBlockAlign ? (int)((uint32_t)r->pcmSize / r->format.nBlockAlign) : 0;
}

int GetSoundLengthMs(HandleId h)
{
    SoundRecord *r = LookUpSound(h);
    if (!r)
        return -1;
    return (int)SamplesToMs(r->format.nSamplesPerSec, GetSoundSampleCount(h));
}

int GetSoundPositionMs(HandleId h)
{
    SoundRecord *r = LookUpSound(h);
    if (!r)
        return -1;
    if (r->kind == 1)
        return (int)GetStreamTimeMs(h);
    DWORD cursor = 0;
    // The current buffer's play cursor is a byte offset, turned into samples by the block size.
    GetPlayBufferPosition(&r->buffers[r->currentBuffer], &cursor, nullptr);
    uint32_t align = r->format.nBlockAlign ? r->format.nBlockAlign : 1;
    return (int)SamplesToMs(r->format.nSamplesPerSec, cursor / align);
}

int DeleteSoundHandle(HandleId h, int)
{
    SoundRecord *r = LookUpSound(h);
    if (!r)
        return -1;
    // The lock is taken after the lookup.
    SoundLock lock;
    if (r->kind == 1) {
        // When DeleteStreamSound returns 1 the record and its slot are kept, and 0 is returned.
        if (DeleteStreamSound(h, r) == 1)
            return 0;
    } else {
        if (r->buffers[0].valid)
            StopSoundPlayback(h);
        ReleaseAllBuffers(r);
        if (r->pcmUseCount && --*r->pcmUseCount <= 0) {
            TrackedFree(r->pcm);
            TrackedFree(r->pcmUseCount);
        }
    }
    int slot = HandleSlotOf(h);
    TrackedFree(r);
    g_Sound.sounds[slot] = nullptr;
    g_Sound.soundCount--;
    // The slot is freed, the count lowered and the high-water mark pulled back over trailing empty
    // slots.
    g_Sound.soundHighWater = LowerHighWater(SoundTable(), g_Sound.soundHighWater);
    return 0;
}

// ---- Test interface ----

SoundRecord *TestSoundRecord(HandleId h) { return LookUpSound(h); }

int TestProbePlayBuffer(HandleId h, int index, PlayBufferProbe *probe)
{
    SoundRecord *r = LookUpSound(h);
    if (!r || index < 0 || index >= PLAY_BUFFER_MAX)
        return -1;
    PlayBuffer *b = &r->buffers[index];
    *probe = {};
    probe->valid = b->valid;
    if (!b->valid)
        return 0;
    GetPlayBufferStatus(b, &probe->status);
    b->buffer->GetVolume(&probe->volume);
    GetPlayBufferPosition(b, &probe->playCursor, nullptr);
    return 0;
}

void TestFailDuplicateAt(int nth)
{
    // Setting a new target also restarts the count of duplicate calls.
    g_Sound.failDuplicateAt = nth;
    g_Sound.duplicateCalls = 0;
}

void TestFailStaticCreate(int fail) { g_Sound.failStaticCreate = fail; }

void TestSetSoftwareBufferFlag(int flag) { g_Sound.softwareBufferFlag = flag; }

} // namespace Vornel
