// Stream sounds: up to three entries played through a one-second ring that
// the sound thread refills a little ahead of the play cursor.
#include "sound/VnSoundInternal.h"
#include "system/VnSystem.h"

namespace Vornel {

// ---- The ring seam ----

static const RingOps kDirectSoundRing = {CreatePlayBuffer,   ReleasePlayBuffer,      StartPlayBuffer,
                                         StopPlayBuffer,     GetPlayBufferStatus,    GetPlayBufferPosition,
                                         SetPlayBufferPosition, LockPlayBuffer,      UnlockPlayBuffer};

// Test ring operations when set, else the DirectSound play-buffer calls; every ring call in this
// file goes through here.
const RingOps &Ring() { return g_Sound.ringOps ? *g_Sound.ringOps : kDirectSoundRing; }

void TestSetRingOps(const RingOps *ops) { g_Sound.ringOps = ops; }

// ---- Sizes and conversions ----

int64_t SamplesToMs(uint32_t rate, int64_t samples) { return rate ? samples * 1000 / (int64_t)rate : 0; }

// Multiplies before dividing: 500 ms at 44100 Hz gives 22050 samples.
int64_t MsToSamples(int64_t ms, uint32_t rate) { return ms * (int64_t)rate / 1000; }

// Rounds a byte count down or up to whole blocks; align must not be 0. With align 4, 1001 gives
// 1000 down and 1004 up.
static uint32_t DownToBlock(uint64_t bytes, uint32_t align) { return (uint32_t)(bytes / align * align); }
static uint32_t UpToBlock(uint64_t bytes, uint32_t align) { return (uint32_t)((bytes + align - 1) / align * align); }

// The openers validated the divisors: block align and average are not 0.
StreamSizes StreamSizesOf(const WAVEFORMATEX &f)
{
    // At 44100 Hz 16-bit stereo (176400 bytes/s, align 4): eighth 22048, prime and safe 132300
    // (192/256 is three quarters), and ring 176400, one second.
    uint64_t avg = f.nAvgBytesPerSec;
    uint32_t align = f.nBlockAlign;
    StreamSizes s;
    s.eighth = DownToBlock(avg / 8, align);
    s.prime = DownToBlock(avg * 192 / 256, align);
    s.safe = UpToBlock(avg * 192 / 256, align);
    s.ring = UpToBlock(avg, align);
    return s;
}

// P in the circular interval [from, to].
static bool InClosedArc(uint32_t p, uint32_t from, uint32_t to)
{
    // With a wrap, the arc from 900 to 100 holds 950 and 50 but not 500.
    return from <= to ? p >= from && p <= to : p >= from || p <= to;
}

// P in the circular interval (from, to); equal ends leave out only that point.
static bool InOpenArc(uint32_t p, uint32_t from, uint32_t to)
{
    if (from == to)
        return p != from;
    return from < to ? p > from && p < to : p > from || p < to;
}

static uint32_t Wrap(int64_t offset, uint32_t ring)
{
    // The remainder keeps the sign of the offset, so a negative one is moved up: Wrap(-4, 176400)
    // is 176396.
    int64_t r = offset % (int64_t)ring;
    return (uint32_t)(r < 0 ? r + ring : r);
}

// ---- Entries ----

static void CloseEntry(StreamEntry *e, bool closeOpenStream)
{
    // Frees what the entry holds; a caller's open stream is closed only for kind 3 when asked,
    // then the entry is zeroed so a reused slot starts empty.
    if (e->decoder.open)
        CloseSoundDecoder(&e->decoder);
    if (e->memory)
        CloseMemoryStream(e->memory);
    TrackedFree(e->data);
    if (closeOpenStream && e->kind == 3 && e->source.stream)
        e->source.functions.Close(e->source.stream);
    *e = {};
}

// Opens the entry's decoder over a memory stream on its own data.
static int OpenEntryOverData(StreamEntry *e)
{
    // The source is switched to the memory stream, so the decoder reads the entry's copy and not
    // the caller's stream.
    e->memory = CreateMemoryStream(e->data, (int)e->dataSize);
    if (!e->memory)
        return -1;
    e->source = MemoryStreamSource(e->memory);
    return OpenSoundDecoder(&e->source, &e->decoder);
}

// Kind 0: the source decoded whole and kept as a WAV image.
static int FillDecodedEntry(StreamEntry *e, const StreamSource *source)
{
    // Reads the whole source, decodes it to PCM and keeps only a WAV image of that PCM; the file
    // bytes and the PCM are freed on every path.
    uint8_t *file = nullptr;
    int fileSize = 0;
    if (ReadWholeStream(source, &file, &fileSize) != 0)
        return AppendLog("音声データの読み込みに失敗しました");
    MemoryStream *ms = CreateMemoryStream(file, fileSize);
    StreamSource over = ms ? MemoryStreamSource(ms) : StreamSource{};
    SoundDecoder decoder = {};
    WAVEFORMATEX format = {};
    uint8_t *pcm = nullptr;
    uint32_t bytes = 0;
    int r = -1;
    if (ms && OpenSoundDecoder(&over, &decoder) == 0) {
        r = DecodeWholeSound(&decoder, &format, &pcm, &bytes);
        CloseSoundDecoder(&decoder);
    }
    if (ms)
        CloseMemoryStream(ms);
    TrackedFree(file);
    if (r != 0)
        return AppendLog("音声データの変換に失敗しました");
    uint8_t *image = nullptr;
    int imageSize = 0;
    // An 18-byte format record goes into the image; a failed build returns -1 without a log line.
    r = BuildWavImage(&image, &imageSize, &format, 18, pcm, (int)bytes);
    TrackedFree(pcm);
    if (r != 0)
        return -1;
    e->data = image;
    e->dataSize = (uint32_t)imageSize;
    return OpenEntryOverData(e) == 0 ? 0 : AppendLog("音声データのオープンに失敗しました");
}

static int FillEntry(StreamEntry *e, const StreamSource *source, int kind, int *owns)
{
    // The owns flag tells the caller whether the entry holds its own copy (kinds 0 and 2), so the
    // source may be closed; kind 3 reads the caller's stream in place.
    switch (kind) {
    case 0:
        *owns = 1;
        return FillDecodedEntry(e, source);
    case 2: {
        int size = 0;
        if (ReadWholeStream(source, &e->data, &size) != 0)
            return AppendLog("音声データの読み込みに失敗しました");
        e->dataSize = (uint32_t)size;
        *owns = 1;
        return OpenEntryOverData(e) == 0 ? 0 : AppendLog("音声データのオープンに失敗しました");
    }
    case 3:
        *owns = 0;
        e->source = *source;
        return OpenSoundDecoder(source, &e->decoder) == 0 ? 0 : AppendLog("音声データのオープンに失敗しました");
    default:
        return -1;
    }
}

static int RingPlays(PlayBuffer *ring)
{
    DWORD status = 0;
    // An invalid ring or a failed status query counts as not playing.
    return ring->valid && Ring().status(ring, &status) == 0 && (status & DSBSTATUS_PLAYING);
}

static int CreateStreamRing(SoundRecord *r, HandleId h)
{
    StreamSizes sizes = StreamSizesOf(r->format);
    // One buffer of about one second, kind 1, with no share; the ring has no user until a play
    // takes it.
    if (CreateSoundBuffers(&r->format, sizes.ring, 1, 1, h, -1) != 0)
        return -1;
    r->frequency = (int32_t)r->format.nSamplesPerSec;
    r->ringSize = sizes.ring;
    r->borrowerCount = 0;
    r->ringUser = -1;
    r->deletePending = 0;
    return 0;
}

// A share handle is not followed: every stream sound makes its own ring.
int AddSreamSound(const StreamSource *source, int repeat, HandleId h, int kind, int *owns, HandleId)
{
    SoundRecord *r = LookUpSound(h);
    if (!r)
        return -1;
    SoundLock lock;
    // An in-memory sound has no entries but buffers: it is refused too.
    if (r->entryCount > 0 || r->bufferCount > 0) {
        if (r->kind != 1)
            return AppendLog("ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
        if (RingPlays(&r->buffers[0]))
            return AppendLog("既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
        if (r->entryCount >= STREAM_ENTRY_MAX)
            return AppendLog("ストリーム風サウンドの制御データ領域がいっぱいです\n");
    }
    StreamEntry *e = &r->entries[r->entryCount];
    *e = {};
    e->kind = kind;
    e->endSample = -1;
    // The source is rewound because kind 3 reads it in place and the other kinds read it whole
    // from this point.
    source->functions.Seek(source->stream, 0, 0);
    int ownsData = 0;
    if (FillEntry(e, source, kind, &ownsData) != 0) {
        CloseEntry(e, false);
        return -1;
    }
    if (r->entryCount > 0) {
        // Later entries must match the first entry's 18-byte output format byte for byte, since
        // all of them play through the one ring.
        if (memcmp(&e->decoder.format, &r->format, sizeof r->format) != 0) {
            CloseEntry(e, false);
            return AppendLog("フォーマットの違う音声データは同時に使うことは出来ません");
        }
    } else {
        r->format = e->decoder.format;
        // The first entry fixes the format and builds the ring; if the ring fails, the format is
        // cleared again.
        if (CreateStreamRing(r, h) != 0) {
            CloseEntry(e, false);
            r->format = {};
            return -1;
        }
    }
    e->repeat = (int8_t)repeat;
    r->entryCount++;
    int64_t samples = 0;
    // Decoder lengths are in bytes, so each is divided by the block align: 1764000 bytes with
    // align 4 add 441000 samples. The sum is capped at INT32_MAX.
    for (int i = 0; i < r->entryCount; i++)
        samples += GetSoundDecoderLength(&r->entries[i].decoder) / r->format.nBlockAlign;
    r->totalSamples = samples > INT32_MAX ? INT32_MAX : (int32_t)samples;
    if (owns)
        *owns = ownsData;
    return 0;
}

int SetupStreamFromFile(const char *path, int repeat, HandleId h, int mode, HandleId share)
{
    FileHandle f = OpenDataFile(path, 0, 1, 0);
    if (!f)
        return AppendLogFormat("右記のＷＡＶファイルのロードに失敗しました：%s \n", path);
    StreamSource source = FileStreamSource(f);
    int owns = 0;
    if (AddSreamSound(&source, repeat, h, mode, &owns, share) != 0) {
        CloseDataFile(f);
        return AppendLogFormat("右記のＷＡＶファイルのセットアップに失敗しました：%s \n", path);
    }
    // The file stays open only when the entry reads it in place; the mark makes DeleteStreamSound
    // close it then. For copied kinds the mark does nothing, since CloseEntry closes only kind 3
    // streams.
    if (owns)
        CloseDataFile(f);
    SoundRecord *r = LookUpSound(h);
    r->entryOwnsStream[r->entryCount - 1] = 1;
    return 0;
}

int SetupStreamFromImage(const void *image, int size, int repeat, HandleId h, int mode, HandleId share)
{
    MemoryStream *ms = CreateMemoryStream(image, size);
    if (!ms)
        return AppendLog("ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
    StreamSource source = MemoryStreamSource(ms);
    int owns = 0;
    // The caller keeps the image, so the entry always takes a copy.
    int r = AddSreamSound(&source, repeat, h, mode == 3 ? 2 : mode, &owns, share);
    // The memory stream over the image is closed at once, so the entry reads only its own copy.
    CloseMemoryStream(ms);
    if (r != 0)
        return AppendLog("ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
    return 0;
}

// ---- Ring ownership and play ----

int TakeStreamBuffer(HandleId h, SoundRecord *r, PlayBuffer **ring, int take)
{
    // A non-stream record hands out its first buffer without any ownership.
    if (r->kind != 1) {
        if (ring)
            *ring = &r->buffers[0];
        return 0;
    }
    // A free ring, or one already held by this handle, is taken even with take 0, so a query
    // claims a free ring; when another handle holds it, take 0 refuses and take 1 stops that
    // handle and takes over.
    if (r->ringUser != -1 && r->ringUser != h) {
        if (!take)
            return -1;
        StopStreamSoundPlayback(r->ringUser);
    }
    r->ringUser = h;
    if (ring)
        *ring = &r->buffers[0];
    return 0;
}

static void ResetProgress(SoundRecord *r)
{
    // Back to the start of entry 0 with nothing played; clearing active lets the next priming run.
    r->readPosition = 0;
    r->playedBytes = 0;
    r->jumpPending = 0;
    r->repeatCounter = 0;
    r->currentEntry = 0;
    r->active = 0;
}

int PrimeStreamSound(HandleId h)
{
    SoundRecord *r = LookUpSound(h);
    if (!r)
        return -1;
    SoundLock lock;
    PlayBuffer *ring = nullptr;
    // Does nothing for a non-stream record, a playing ring, a ring held by another handle or a
    // record already active, so a stopped but active sound keeps its ring contents and resumes.
    if (r->kind != 1 || RingPlays(&r->buffers[0]) || TakeStreamBuffer(h, r, &ring, 0) != 0 || r->active)
        return 0;
    Ring().setPosition(ring, 0);
    // STREAM_NOT_PRIMED sends the refill into its priming branch, which writes the first 0.75 s
    // from offset 0.
    r->writePosition = STREAM_NOT_PRIMED;
    r->safePosition = -1;
    r->lastPlayCursor = 0;
    r->ending = 0;
    StreamEntry *e = &r->entries[r->currentEntry];
    // readPosition is in bytes and the decoder seeks by sample, so it is divided by the block
    // align.
    SeekSoundDecoder(&e->decoder, (uint32_t)r->readPosition / r->format.nBlockAlign);
    // active must be set before the refill, which returns at once for an inactive record.
    r->active = 1;
    RefillStreamSound(h);
    return 0;
}

int PrepareStreamPlay(HandleId h, SoundRecord *r, int type, int restart, PlayBuffer **ring)
{
    TakeStreamBuffer(h, r, ring, 1);
    // When the sound is already playing and no restart is asked, this returns 1 and leaves the
    // play as it is.
    if (!restart && RingPlays(*ring))
        return 1;
    StopStreamSoundPlayback(h);
    // A change in bit 2 of the play type after the sound has ended once starts it over from the
    // beginning.
    if (((type ^ r->streamPlayType) & 2) && r->endedOnce) {
        r->endedOnce = 0;
        ResetProgress(r);
    }
    if (restart) {
        r->endedOnce = 0;
        // A restart starts over unless nothing has been played yet.
        if (r->playedBytes != 0)
            ResetProgress(r);
    }
    r->streamPlayType = type;
    PrimeStreamSound(h);
    ApplyPlaySettings(r, &r->buffers[0]);
    return 0;
}

int StartStreamSoundPlayback(HandleId h, int type, int restart)
{
    SoundRecord *r = LookUpSound(h);
    if (!r)
        return -1;
    {
        SoundLock lock;
        PlayBuffer *ring = nullptr;
        if (PrepareStreamPlay(h, r, type, restart, &ring) != 0)
            return -1;
        if (Ring().start(ring, 1) != 0)
            return -1;
    }
    // The lock's scope has ended, so other threads that take the sound lock, such as the refill,
    // can run during the wait; the wait ends when the pump returns nonzero or the sound stops
    // playing.
    if (type == SOUNDPLAY_WAIT) {
        while (PumpWindowMessages() == 0 && IsSoundPlaying(h) == 1)
            Sleep(1);
    }
    return 0;
}

int StopStreamSoundPlayback(HandleId h)
{
    SoundRecord *r = LookUpSound(h);
    if (!r)
        return -1;
    SoundLock lock;
    // The played count is brought up to date before the stop, so a time read later is the stopping
    // point. A ring held by another handle is left playing.
    TrackStreamPosition(h, -1);
    PlayBuffer *ring = nullptr;
    if (TakeStreamBuffer(h, r, &ring, 0) != 0)
        return 0;
    DWORD status = 0;
    if (Ring().status(ring, &status) != 0)
        return -1;
    if (status & DSBSTATUS_PLAYING)
        Ring().stop(ring);
    return 0;
}

int IsStreamPlaying(HandleId h)
{
    SoundRecord *r = LookUpSound(h);
    if (!r)
        return -1;
    PlayBuffer *ring = nullptr;
    // Runs without the sound lock; a failed status query reads as not playing.
    if (TakeStreamBuffer(h, r, &ring, 0) != 0)
        return 0;
    DWORD status = 0;
    if (Ring().status(ring, &status) != 0)
        return 0;
    return (status & DSBSTATUS_PLAYING) ? 1 : 0;
}

int64_t GetStreamTimeMs(HandleId h)
{
    SoundRecord *r = LookUpSound(h);
    if (!r)
        return -1;
    SoundLock lock;
    TrackStreamPosition(h, -1);
    // Played bytes become samples and then milliseconds, capped at the total length because the
    // cursor keeps moving through trailing silence: 352800 bytes at 44100 Hz with align 4 is 88200
    // samples, 2000 ms.
    int64_t ms = SamplesToMs(r->format.nSamplesPerSec, r->playedBytes / r->format.nBlockAlign);
    int64_t length = SamplesToMs(r->format.nSamplesPerSec, r->totalSamples);
    return ms < length ? ms : length;
}

int TrackStreamPosition(HandleId h, int64_t cursor)
{
    SoundRecord *r = LookUpSound(h);
    PlayBuffer *ring = nullptr;
    if (!r || r->kind != 1 || !r->active || TakeStreamBuffer(h, r, &ring, 0) != 0)
        return -1;
    // A cursor of -1 means the ring's play cursor is read; an unchanged cursor adds nothing.
    DWORD p = (DWORD)cursor;
    if (cursor < 0 && Ring().position(ring, &p, nullptr) != 0)
        return -1;
    uint32_t last = r->lastPlayCursor, jump = r->jumpPosition, size = r->ringSize;
    if (p == last)
        return 0;
    // The jump is reached once the cursor has moved onto or past it, with or
    // without a wrap: the cursor moves in steps and may land exactly on it,
    // or have stood on it when it was written. Missed, it would stay pending
    // for a round of the ring while the ring replays stale data.
    if (r->jumpPending && InClosedArc(jump, last, p)) {
        // Past the jump, the count restarts at jumpBase plus the distance beyond the jump: ring
        // 176400, jump 1000, base 40000 and the cursor moving from 500 to 3000 give 42000.
        r->playedBytes = Wrap((int64_t)p - jump, size) + r->jumpBase;
        r->jumpPending = 0;
    } else {
        // Otherwise the forward distance is added, across the wrap if needed: a move from 176000
        // to 400 adds 800.
        r->playedBytes += p > last ? p - last : size - last + p;
    }
    r->lastPlayCursor = p;
    return 0;
}

// ---- The refill ----

static int LockRing(PlayBuffer *ring, uint32_t start, uint32_t bytes, RingLock *lk)
{
    *lk = {};
    lk->start = start;
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (Ring().lock(ring, start, bytes, &p1, &n1, &p2, &n2) != 0)
        return -1;
    lk->part[0] = (uint8_t *)p1;
    lk->part[1] = (uint8_t *)p2;
    // A null part counts as zero bytes; DirectSound sets the second part only when the lock wraps
    // past the ring's end.
    lk->size[0] = lk->left[0] = p1 ? n1 : 0;
    lk->size[1] = lk->left[1] = p2 ? n2 : 0;
    return 0;
}

static void UnlockRing(PlayBuffer *ring, RingLock *lk)
{
    // The whole locked sizes are handed back, not only the bytes written.
    Ring().unlock(ring, lk->part[0], lk->size[0], lk->part[1], lk->size[1]);
}

static uint32_t LockLeft(const RingLock *lk) { return lk->left[0] + lk->left[1]; }

// The ring offset the lock's writing has reached.
static uint32_t ReachedOffset(const SoundRecord *r, const RingLock *lk)
{
    // While the first part has room, or there is no second part, the offset is start plus what the
    // first part got; once writing is in the second part, which begins at ring offset 0, it is
    // what that part got. Ring 176400, start 170000, first part full at 6400 and 300 into the
    // second give 300.
    if (lk->left[0] > 0 || lk->size[1] == 0)
        return Wrap((int64_t)lk->start + lk->done[0], r->ringSize);
    return lk->done[1];
}

int ReadStreamEntries(RingLock *lk, SoundDecoder *decoder, uint32_t bytes)
{
    uint32_t total = 0;
    // Fills the first part, then the second, up to bytes; the first decoder read of 0 or less ends
    // it, and the total so far is returned.
    for (int i = 0; i < 2 && total < bytes; i++) {
        uint32_t n = lk->left[i] < bytes - total ? lk->left[i] : bytes - total;
        while (n > 0) {
            int got = ReadSoundDecoder(decoder, lk->part[i] + lk->done[i], n);
            if (got <= 0)
                return (int)total;
            lk->done[i] += (uint32_t)got;
            lk->left[i] -= (uint32_t)got;
            total += (uint32_t)got;
            n -= (uint32_t)got;
        }
    }
    return (int)total;
}

// Silence is written but not counted: the write position stays at the data.
void FillStreamSilence(const SoundRecord *r, RingLock *lk, uint32_t bytes)
{
    // 8-bit samples get 127, others 0. done and left are not moved, so a later read in the same
    // lock writes over the silence.
    uint8_t value = r->format.wBitsPerSample == 8 ? 127 : 0;
    for (int i = 0; i < 2 && bytes > 0; i++) {
        uint32_t n = lk->left[i] < bytes ? lk->left[i] : bytes;
        if (n > 0)
            FillBytes(lk->part[i] + lk->done[i], value, (int32_t)n);
        bytes -= n;
    }
}

static void SeekEntry(SoundRecord *r, int index, uint32_t sample)
{
    SeekSoundDecoder(&r->entries[index].decoder, sample);
}

int AdvanceStreamEntry(SoundRecord *r, RingLock *lk, uint32_t playCursor)
{
    StreamEntry *e = &r->entries[r->currentEntry];
    // repeatCounter counts the ends of the current entry.
    r->repeatCounter++;
    if (e->repeat == -1) {
        // Only one jump position is tracked, so an endless loop does not start again until the
        // pending jump has been reached.
        if (r->jumpPending)
            return 0;
        // The loop start is a sample and the jump base its byte offset, from which playedBytes
        // restarts when the cursor reaches the jump.
        r->readPosition = (int32_t)(e->loopStart * r->format.nBlockAlign);
        r->jumpBase = (uint32_t)r->readPosition;
        r->jumpPending = 1;
        r->jumpPosition = ReachedOffset(r, lk);
        SeekEntry(r, r->currentEntry, e->loopStart);
        return 0;
    }
    // With repeat 2 the first two ends replay the entry from its start and the third moves on:
    // three plays in all.
    if (e->repeat >= r->repeatCounter) {
        r->readPosition = 0;
        SeekEntry(r, r->currentEntry, 0);
        return 0;
    }
    bool last = r->currentEntry == r->entryCount - 1;
    // Looping back to entry 0 also needs the single jump, so it waits until the pending one has
    // been passed.
    if (last && r->streamPlayType == SOUNDPLAY_LOOP && r->jumpPending)
        return 0;
    r->repeatCounter = 0;
    // A following entry continues without a jump, so playedBytes keeps counting, just as the total
    // length sums all entries.
    if (!last) {
        r->currentEntry++;
        r->readPosition = 0;
        SeekEntry(r, r->currentEntry, 0);
        return 0;
    }
    r->endedOnce = 1;
    // A looped play goes back to entry 0 with jump base 0, so the played time restarts at 0 where
    // the new data begins in the ring.
    if (r->streamPlayType == SOUNDPLAY_LOOP) {
        r->currentEntry = 0;
        r->jumpBase = 0;
        r->jumpPending = 1;
        r->jumpPosition = ReachedOffset(r, lk);
        r->readPosition = 0;
        SeekEntry(r, 0, 0);
        return 0;
    }
    // The data ends here: its ring offset and the play cursor at that moment mark the stretch
    // still to be played, and an eighth of a second of silence follows.
    r->ending = 1;
    r->dataEnd = ReachedOffset(r, lk);
    r->cursorAtEnd = playCursor;
    FillStreamSilence(r, lk, StreamSizesOf(r->format).eighth);
    return -1;
}

static void AdvanceWrite(SoundRecord *r, uint32_t written, const StreamSizes &sizes)
{
    // The safe position is kept safe-size bytes behind the write position: ring 176400, write
    // 122048 and safe 132300 give 166148. The cursor is expected on the arc from safe to write.
    r->writePosition = (int32_t)Wrap((int64_t)r->writePosition + written, r->ringSize);
    int64_t safe = (int64_t)r->writePosition - sizes.safe;
    r->safePosition = (int32_t)(safe < 0 ? safe + r->ringSize : safe);
}

static int RefillEnding(SoundRecord *r, PlayBuffer *ring, const StreamSizes &sizes)
{
    DWORD p = 0;
    Ring().position(ring, &p, nullptr);
    // The cursor is past the data end once it leaves the stretch from cursorAtEnd to dataEnd: with
    // 50000 and 120000, a cursor at 100000 still plays data and one at 125000 stops the ring and
    // resets progress.
    if (InOpenArc(p, r->dataEnd, r->cursorAtEnd)) {
        Ring().stop(ring);
        r->ending = 0;
        ResetProgress(r);
        return 0;
    }
    // Until then, an eighth of a second of silence is kept ahead of the cursor, under the same
    // safe-arc check as a normal refill.
    if (!InClosedArc(p, (uint32_t)r->safePosition, (uint32_t)r->writePosition))
        return -1;
    RingLock lk;
    if (LockRing(ring, (uint32_t)r->writePosition, sizes.eighth, &lk) != 0)
        return -1;
    FillStreamSilence(r, &lk, sizes.eighth);
    UnlockRing(ring, &lk);
    AdvanceWrite(r, sizes.eighth, sizes);
    return 0;
}

// Decodes into the lock until it is full, the ending begins, or one entry
// has been read (a change of entry reads on into the next).
static void FillFromEntries(SoundRecord *r, RingLock *lk, uint32_t playCursor)
{
    uint32_t align = r->format.nBlockAlign;
    while (LockLeft(lk) > 0 && !r->ending) {
        int index = r->currentEntry;
        StreamEntry *e = &r->entries[index];
        uint32_t want = LockLeft(lk);
        if (e->endSample != -1) {
            // An end sample caps the read at the entry's end: end 44100 with align 4 is byte
            // 176400, so at read position 170000 at most 6400 bytes are read.
            int64_t room = (int64_t)e->endSample * align - r->readPosition;
            want = room < 0 ? 0 : room < want ? (uint32_t)room : want;
        }
        int got = want ? ReadStreamEntries(lk, &e->decoder, want) : 0;
        // A read of nothing means the entry or its end sample has been reached, so the entry
        // advances; otherwise the bytes count toward the read position.
        if (got == 0)
            AdvanceStreamEntry(r, lk, playCursor);
        else
            r->readPosition += got;
        // With endSample -1 the product is negative, so the loop stops after one pass unless the
        // entry changed.
        if (r->currentEntry == index && (int64_t)r->entries[index].endSample * align <= r->readPosition)
            break;
    }
}

int RefillStreamSound(HandleId h)
{
    SoundRecord *r = LookUpSound(h);
    if (!r)
        return -1;
    PlayBuffer *ring = nullptr;
    if (r->kind != 1 || TakeStreamBuffer(h, r, &ring, 0) != 0 || !r->active)
        return 0;
    SoundLock lock;
    TrackStreamPosition(h, -1);
    StreamSizes sizes = StreamSizesOf(r->format);
    if (r->ending)
        return RefillEnding(r, ring, sizes);

    DWORD status = 0;
    Ring().status(ring, &status);
    bool priming = !(status & DSBSTATUS_PLAYING);
    uint32_t start = 0, size = 0;
    DWORD p = 0;
    if (priming) {
        // Only the first fill after PrimeStreamSound writes here, 0.75 s from offset 0.
        if (r->writePosition != STREAM_NOT_PRIMED)
            return 0; // a stopped sound is not refilled
        size = sizes.prime;
    } else {
        start = (uint32_t)r->writePosition;
        Ring().position(ring, &p, nullptr);
        // A cursor outside the arc from safe to write gives -1 and nothing is written.
        if (!InClosedArc(p, (uint32_t)r->safePosition, (uint32_t)r->writePosition))
            return -1;
        uint32_t lead = Wrap((int64_t)r->writePosition - p, r->ringSize);
        // The lead is measured in 1/512 s; below 192 (0.375 s) the fill tops it up to that, else
        // an eighth of a second is added. At 176400 bytes/s a lead of 44100 is 128, so 64/512 s
        // gives 22050, which is 22048 in blocks.
        uint32_t t = (uint32_t)((uint64_t)lead * 512 / r->format.nAvgBytesPerSec);
        size = t < 192 ? DownToBlock((uint64_t)(192 - t) * r->format.nAvgBytesPerSec / 512, r->format.nBlockAlign)
                       : sizes.eighth;
    }
    RingLock lk;
    if (LockRing(ring, start, size, &lk) != 0)
        return -1;
    FillFromEntries(r, &lk, p);
    UnlockRing(ring, &lk);
    // Silence is not counted, so the write position stops at the end of the data.
    uint32_t written = size - LockLeft(&lk);
    if (priming) {
        r->writePosition = (int32_t)written;
        r->safePosition = 0;
    } else {
        AdvanceWrite(r, written, sizes);
    }
    return 0;
}

int RefillAllStreamSounds()
{
    if (!g_Sound.directSound)
        return -1;
    SoundLock lock;
    // The walk stops before the node that has no next, the tail, and only active records are
    // refilled.
    for (LinkNode *n = g_Sound.streamHead.next; n && n->next; n = n->next) {
        SoundRecord *r = (SoundRecord *)n->record;
        if (r->active)
            RefillStreamSound(n->value);
    }
    return 0;
}

// ---- Delete and conversion ----

int DeleteStreamSound(HandleId h, SoundRecord *r)
{
    StopStreamSoundPlayback(h);
    // With borrowers, the sound stays whole and is marked for deletion; 1 tells the caller so.
    if (r->borrowerCount != 0) {
        r->deletePending = 1;
        return 1;
    }
    RemoveLinkNode(&r->listNode);
    // Each entry is closed with its own-stream mark, so a file opened by SetupStreamFromFile is
    // closed here.
    for (int i = 0; i < r->entryCount; i++)
        CloseEntry(&r->entries[i], r->entryOwnsStream[i] != 0);
    r->entryCount = 0;
    Ring().release(&r->buffers[0]);
    return 0;
}

// What a record holds for its plays: volume, pan, frequency and the
// settings for the next play only.
static void CopyPlaySettings(SoundRecord *to, const SoundRecord *from)
{
    to->volume = from->volume;
    to->pan = from->pan;
    to->frequency = from->frequency;
    to->overrideVolumeSet = from->overrideVolumeSet;
    to->overridePanSet = from->overridePanSet;
    to->overrideFrequencySet = from->overrideFrequencySet;
    to->overrideVolume = from->overrideVolume;
    to->overridePan = from->overridePan;
    to->overrideFrequency = from->overrideFrequency;
}

int ConvertSoundToStream(HandleId h)
{
    SoundRecord *r = LookUpSound(h);
    if (!r)
        return -1;
    if (r->kind == 1)
        return 0;
    SoundLock lock;
    uint8_t *image = nullptr;
    int size = 0;
    // The image is built before the delete, which frees the PCM; the play settings are held in a
    // zeroed local record.
    if (BuildWavImage(&image, &size, &r->format, 18, r->pcm, r->pcmSize) != 0)
        return -1;
    SoundRecord held = {};
    CopyPlaySettings(&held, r);
    StopSoundPlayback(h);
    DeleteSoundHandle(h, 0);
    // The handle is made again under the same id and given one decoded entry (kind 0) over the
    // image.
    MemoryStream *ms = AddSoundData(h) == h ? CreateMemoryStream(image, size) : nullptr;
    StreamSource source = ms ? MemoryStreamSource(ms) : StreamSource{};
    int result = ms && AddSreamSound(&source, 0, h, 0, nullptr, -1) == 0 ? 0 : -1;
    if (ms)
        CloseMemoryStream(ms);
    TrackedFree(image);
    // On failure the handle is deleted, so it no longer names a sound.
    if (result != 0) {
        DeleteSoundHandle(h, 0);
        return AppendLog("ストリームサウンドハンドルの作成に失敗しました\n");
    }
    // The new record starts zeroed: the sound keeps its volume and the rest.
    CopyPlaySettings(LookUpSound(h), &held);
    return 0;
}

} // namespace Vornel
