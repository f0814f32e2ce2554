// Sound decoders: the opener chain, block reads and seeks over the kinds,
// the RIFF WAVE parser and the WAV PCM kind.
#include "sound/VnSoundInternal.h"

namespace Vornel {

// FORMAT_BODY_CAP is the largest fmt chunk body accepted, SEEK_SLACK is the byte distance under
// which a decoder seek is skipped, and DECODE_FIRST_BYTES (256 KiB) is the first buffer size
// DecodeGrowing allocates.
enum { FORMAT_BODY_CAP = 65536, SEEK_SLACK = 16, DECODE_FIRST_BYTES = 256 * 1024 };

StreamSource MemoryStreamSource(MemoryStream *stream)
{
    // The stream pointer is carried as an integer handle beside the memory stream function table;
    // FileStreamSource below does the same with the file function table.
    return {*GetMemoryStreamFunctions(), (uintptr_t)stream};
}

StreamSource FileStreamSource(FileHandle file) { return {*GetFileStreamFunctions(), (uintptr_t)file}; }

// ---- Stream access in 64 bits ----

int64_t StreamSize(SoundDecoder *d)
{
    // Measures the size by seeking to the end (whence 2) and taking Tell there, then restores the
    // old position, or 0 if Tell failed. Only a failed seek to the end gives -1.
    const StreamFunctions &f = d->source.functions;
    int at = f.Tell(d->source.stream);
    if (f.Seek(d->source.stream, 0, 2) != 0)
        return -1;
    int size = f.Tell(d->source.stream);
    f.Seek(d->source.stream, at < 0 ? 0 : at, 0);
    return size;
}

int StreamRead(SoundDecoder *d, void *buffer, uint32_t bytes)
{
    // A zero request returns without calling Read. A negative Read result becomes 0, so callers
    // can compare the result with the count they asked for.
    if (bytes == 0)
        return 0;
    // Element size 1 makes Read's result a byte count.
    int got = d->source.functions.Read(buffer, 1, bytes, d->source.stream);
    return got > 0 ? got : 0;
}

int StreamSeek(SoundDecoder *d, int64_t position)
{
    // The stream functions take int offsets, so positions outside 0..INT32_MAX are refused and no
    // call is made.
    if (position < 0 || position > INT32_MAX)
        return -1;
    return d->source.functions.Seek(d->source.stream, (int)position, 0) == 0 ? 0 : -1;
}

// Compares the four-character chunk id as raw bytes, so the header needs no terminator.
static bool IsChunk(const uint8_t *header, const char *id) { return memcmp(header, id, 4) == 0; }

// ---- RIFF WAVE ----

int ParseRiffWave(SoundDecoder *d, RiffLayout *out)
{
    *out = {};
    // Every chunk header and body below is checked against this size before it is read.
    int64_t size = StreamSize(d);
    uint8_t h[12];
    // The 12-byte RIFF header must read "RIFF", then a size that is not checked, then "WAVE".
    if (size < 12 || StreamSeek(d, 0) != 0 || StreamRead(d, h, 12) != 12 || !IsChunk(h, "RIFF") ||
        !IsChunk(h + 8, "WAVE"))
        return -1;
    int64_t pos = 12;
    if (pos + 8 > size || StreamRead(d, h, 8) != 8)
        return -1;
    pos += 8;
    // One bext chunk in front of fmt is skipped by its declared length. A second one, or any other
    // chunk there, makes the fmt test below fail.
    if (IsChunk(h, "bext")) {
        pos += ReadSoundLe32(h + 4);
        if (pos + 8 > size || StreamSeek(d, pos) != 0 || StreamRead(d, h, 8) != 8)
            return -1;
        pos += 8;
    }
    uint32_t formatSize = ReadSoundLe32(h + 4);
    // The fmt chunk must directly follow, with a body of 16 to 65536 bytes that fits inside the
    // stream.
    if (!IsChunk(h, "fmt ") || formatSize < 16 || formatSize > FORMAT_BODY_CAP || pos + formatSize > size)
        return -1;
    // The buffer has at least 18 zeroed bytes, so a 16-byte body can still be read as a full
    // WAVEFORMATEX with cbSize 0.
    uint8_t *body = (uint8_t *)TrackedAllocZero((int)(formatSize < 18 ? 18 : formatSize), "", 0);
    if (!body)
        return -1;
    if (StreamRead(d, body, formatSize) != (int)formatSize) {
        TrackedFree(body);
        return -1;
    }
    out->formatBody = body;
    // formatOffset points at the fmt body, past its 8-byte header.
    out->formatOffset = (uint32_t)pos;
    out->formatSize = formatSize;
    WAVEFORMATEX *f = (WAVEFORMATEX *)body;
    // For a 16-byte PCM body, bits per sample is derived from the block size. For example,
    // nBlockAlign 4 with 2 channels gives 4/2*8 = 16.
    if (f->wFormatTag == WAVE_FORMAT_PCM && formatSize == 16 && f->nChannels) {
        f->wBitsPerSample = (WORD)(f->nBlockAlign / f->nChannels * 8);
        f->cbSize = 0;
    }
    pos += formatSize;
    // Walks the chunks after fmt until it finds data. Running past the end or a failed read frees
    // the body and clears the layout.
    for (;;) {
        if (pos + 8 > size || StreamSeek(d, pos) != 0 || StreamRead(d, h, 8) != 8) {
            TrackedFree(body);
            *out = {};
            return -1;
        }
        pos += 8;
        uint32_t length = ReadSoundLe32(h + 4);
        if (IsChunk(h, "data")) {
            // A data chunk claiming more than the stream holds ends with the stream.
            out->dataOffset = (uint32_t)pos;
            // The data size is clipped to the bytes left. For example, stream size 1000, pos 44
            // and length 5000 give 956.
            out->dataSize = (uint32_t)((int64_t)length < size - pos ? (int64_t)length : size - pos);
            // Leaves the stream at the first data byte. On success the caller owns formatBody.
            StreamSeek(d, pos);
            return 0;
        }
        // Chunk bodies are padded to an even length, so a length of 7 advances 8 bytes.
        pos += (int64_t)length + (length & 1);
    }
}

// Formats with a zero divisor would divide by zero or loop on empty blocks.
bool FormatUsable(const WAVEFORMATEX *f)
{
    return f->nChannels && f->nBlockAlign && f->nSamplesPerSec && f->nAvgBytesPerSec;
}

int OpenWavPcm(SoundDecoder *d)
{
    RiffLayout layout;
    if (ParseRiffWave(d, &layout) != 0)
        return -1;
    // The format is copied into d by value, so the parsed body is freed on both paths.
    WAVEFORMATEX *f = (WAVEFORMATEX *)layout.formatBody;
    int r = -1;
    if (f->wFormatTag == WAVE_FORMAT_PCM && FormatUsable(f)) {
        d->kind = DECODER_WAV_PCM;
        d->format = *f;
        d->formatOffset = layout.formatOffset;
        d->formatSize = layout.formatSize;
        d->dataOffset = layout.dataOffset;
        d->dataSize = layout.dataSize;
        // One second, but no more than the data holds: the rate is only claimed.
        d->blockSize = f->nAvgBytesPerSec;
        if (d->blockSize > layout.dataSize)
            d->blockSize = layout.dataSize > f->nBlockAlign ? layout.dataSize : f->nBlockAlign;
        r = 0;
    }
    TrackedFree(layout.formatBody);
    return r;
}

int ReadWavPcmBlock(SoundDecoder *d)
{
    // The remaining count comes from the stream's own position, not d->position. For example,
    // dataOffset 44, dataSize 1000 and Tell 844 leave 200.
    int at = d->source.functions.Tell(d->source.stream);
    int64_t left = (int64_t)d->dataSize - ((int64_t)at - d->dataOffset);
    // A -1 at or past the data end is how ReadSoundDecoder learns the sound has ended.
    if (at < 0 || left <= 0)
        return -1;
    uint32_t want = left < d->blockSize ? (uint32_t)left : d->blockSize;
    int got = StreamRead(d, d->block, want);
    if (got <= 0)
        return -1;
    d->blockFill = (uint32_t)got;
    return 0;
}

int SeekWavPcm(SoundDecoder *d, uint32_t sample)
{
    // The sample index times the block size gives a byte offset. It is clipped to dataSize, so a
    // seek past the end lands at the end.
    uint64_t bytes = (uint64_t)sample * d->format.nBlockAlign;
    if (bytes > d->dataSize)
        bytes = d->dataSize;
    // The stream seek result is ignored and 0 is always returned. Resetting the block fill
    // discards bytes already buffered.
    StreamSeek(d, (int64_t)d->dataOffset + (int64_t)bytes);
    d->position = (uint32_t)bytes;
    d->blockFill = 0;
    d->blockOffset = 0;
    return 0;
}

// ---- MP3 whole through DirectShow: the PCM is held in memory ----

// The conversion kept the PCM within the 32-bit signed range.
static uint32_t DirectShowBytes(const SoundDecoder *d) { return (uint32_t)d->directShow.pcm.bytes; }

int ReadDirectShowBlock(SoundDecoder *d)
{
    DirectShowWork &w = d->directShow;
    uint32_t total = DirectShowBytes(d);
    if (w.readOffset >= total)
        return -1;
    // Copies at most blockSize bytes of the held PCM. The readOffset advance makes the next call
    // continue where this one stopped.
    uint32_t n = total - w.readOffset < d->blockSize ? total - w.readOffset : d->blockSize;
    CopyBytes(d->block, w.pcm.data + w.readOffset, (int32_t)n);
    w.readOffset += n;
    d->blockFill = n;
    return 0;
}

int SeekDirectShowDecoder(SoundDecoder *d, uint32_t sample)
{
    uint64_t bytes = (uint64_t)sample * d->format.nBlockAlign;
    if (bytes > DirectShowBytes(d))
        bytes = DirectShowBytes(d);
    // readOffset and position are kept equal, and both are clipped to the PCM size.
    d->directShow.readOffset = d->position = (uint32_t)bytes;
    d->blockFill = 0;
    d->blockOffset = 0;
    return 0;
}

int CloseDirectShowDecoder(SoundDecoder *d)
{
    TrackedFree(d->directShow.pcm.data);
    // Resetting the whole work struct also clears the data pointer and readOffset.
    d->directShow = {};
    return 0;
}

// ---- The kinds behind one switch ----

typedef int (*OpenerFn)(SoundDecoder *);
// Openers are tried in this order and the first success wins. Bit i of g_Sound.decoderMask skips
// opener i.
static const OpenerFn kOpeners[] = {OpenWavPcm, OpenWavAcm, OpenVorbisDecoder, OpenMp3Acm, OpenMp3DirectShow};

// Rows of kKinds are picked by d->kind, so their order has to follow the DECODER_* values the
// openers set.
struct DecoderKindOps {
    int (*readBlock)(SoundDecoder *);
    int (*seek)(SoundDecoder *, uint32_t);
    int (*close)(SoundDecoder *);
};

// A WAV PCM decoder holds nothing beyond the block buffer, which CloseSoundDecoder frees itself.
static int CloseNothing(SoundDecoder *) { return 0; }

static const DecoderKindOps kKinds[] = {
    {ReadWavPcmBlock, SeekWavPcm, CloseNothing},
    {ConvertAcmBlock, SeekAcmDecoder, CloseAcmDecoder},
    {ReadVorbisBlock, SeekVorbisDecoder, CloseVorbisDecoder},
    {ReadDirectShowBlock, SeekDirectShowDecoder, CloseDirectShowDecoder},
};

int OpenSoundDecoder(const StreamSource *source, SoundDecoder *d)
{
    *d = {};
    d->movieSound = g_Sound.movieSoundFlag;
    d->source = *source;
    bool opened = false;
    for (int i = 0; i < (int)(sizeof kOpeners / sizeof kOpeners[0]) && !opened; i++) {
        if (g_Sound.decoderMask & (1 << i))
            continue;
        // Each opener starts from offset 0, since a failed opener may leave the stream anywhere.
        StreamSeek(d, 0);
        opened = kOpeners[i](d) == 0;
    }
    if (!opened)
        return -1;
    d->end = 0;
    d->block = d->blockSize ? (uint8_t *)TrackedAlloc((int)d->blockSize, "", 0) : nullptr;
    // A zero blockSize leaves block null and fails here. The opened kind is closed so its
    // resources are not left behind. The INT32_MAX limit keeps the int32 counts given to CopyBytes
    // in range.
    if (!d->block || d->blockSize > INT32_MAX) {
        kKinds[d->kind].close(d);
        TrackedFree(d->block);
        d->block = nullptr;
        return -1;
    }
    d->blockFill = d->blockOffset = d->position = 0;
    // open is set last, so any failed open leaves a decoder that Read, Seek and Close refuse.
    d->open = 1;
    return 0;
}

int ReadSoundDecoder(SoundDecoder *d, void *buffer, uint32_t bytes)
{
    if (!d->open)
        return -1;
    if (d->end)
        return 0;
    uint32_t copied = 0;
    // Refills the block whenever it is empty. A refill that yields zero bytes is simply retried,
    // and a readBlock failure ends the loop.
    while (copied < bytes) {
        if (d->blockFill == 0) {
            d->blockOffset = 0;
            if (kKinds[d->kind].readBlock(d) != 0)
                break;
            if (d->blockFill == 0)
                continue;
        }
        // Copies the smaller of what the caller still needs and what the block holds.
        uint32_t n = bytes - copied < d->blockFill ? bytes - copied : d->blockFill;
        CopyBytes((uint8_t *)buffer + copied, d->block + d->blockOffset, (int32_t)n);
        copied += n;
        d->blockOffset += n;
        d->position += n;
        d->blockFill -= n;
    }
    // A short result sets end, and later reads return 0 until a seek clears it.
    if (copied < bytes)
        d->end = 1;
    return (int)copied;
}

int SeekSoundDecoder(SoundDecoder *d, uint32_t sample)
{
    if (!d->open)
        return -1;
    int64_t target = (int64_t)sample * d->format.nBlockAlign;
    int64_t distance = target - (int64_t)d->position;
    // Targets within 15 bytes either way are skipped, leaving end as it was. For example,
    // nBlockAlign 4, position 400 and sample 102 give target 408 and distance 8, so no seek
    // happens.
    if (distance > -SEEK_SLACK && distance < SEEK_SLACK)
        return 0;
    // A failed seek leaves nothing to read until a seek succeeds.
    int r = kKinds[d->kind].seek(d, sample);
    d->end = r != 0;
    return r;
}

int CloseSoundDecoder(SoundDecoder *d)
{
    if (!d->open)
        return -1;
    // The block is freed before the kind closes.
    TrackedFree(d->block);
    d->block = nullptr;
    kKinds[d->kind].close(d);
    d->open = 0;
    return 0;
}

int GetSoundDecoderFormat(const SoundDecoder *d, WAVEFORMATEX *format)
{
    *format = d->format;
    return 0;
}

uint32_t GetSoundDecoderLength(SoundDecoder *d)
{
    // WAV PCM reports its clipped data size. Any kind not listed falls to the DirectShow PCM size.
    switch (d->kind) {
    case DECODER_WAV_PCM:
        return d->dataSize;
    case DECODER_ACM:
        return GetAcmLength(d);
    case DECODER_VORBIS:
        return GetVorbisLength(d);
    default:
        return DirectShowBytes(d);
    }
}

// Decoded kinds grow their buffer with what really comes out: the declared
// length (a granule, what ACM predicts) is a limit, never an allocation.
static int DecodeGrowing(SoundDecoder *d, uint32_t length, uint8_t **data, uint32_t *bytes)
{
    // The first capacity is the smaller of length and 256 KiB. A zero length allocates 1 byte and
    // skips the loop.
    uint32_t capacity = length < DECODE_FIRST_BYTES ? length : (uint32_t)DECODE_FIRST_BYTES;
    uint8_t *p = (uint8_t *)TrackedAlloc(capacity ? (int)capacity : 1, "", 0);
    if (!p)
        return -1;
    uint32_t got = 0;
    while (got < length && !d->end) {
        if (got == capacity) {
            // Capacity doubles until doubling would pass length, then jumps to length. For
            // example, with length 600K: 256K, then 512K, then 600K. It never exceeds length, so
            // the int cast holds.
            capacity = capacity > length / 2 ? length : capacity * 2;
            uint8_t *grown = (uint8_t *)TrackedRealloc(p, (int)capacity, "", 0);
            if (!grown) {
                TrackedFree(p);
                return -1;
            }
            p = grown;
        }
        int r = ReadSoundDecoder(d, p + got, capacity - got);
        // A zero or negative read means the decoder has ended. What was produced so far is kept,
        // and 0 is still returned.
        if (r <= 0)
            break;
        got += (uint32_t)r;
    }
    *data = p;
    *bytes = got;
    return 0;
}

int DecodeWholeSound(SoundDecoder *d, WAVEFORMATEX *format, uint8_t **data, uint32_t *bytes)
{
    uint32_t length = GetSoundDecoderLength(d);
    // Buffers are sized through int, so larger lengths are refused.
    if (length > INT32_MAX)
        return -1;
    // Rewinds the decoded kinds. Its result is not checked.
    SeekSoundDecoder(d, 0);
    uint8_t *p = nullptr;
    uint32_t got = 0;
    if (d->kind == DECODER_WAV_PCM) {
        // Straight from the stream; the data size is already cut to what the
        // stream holds, and a short file gives a short sound.
        p = (uint8_t *)TrackedAlloc(length ? (int)length : 1, "", 0);
        if (!p)
            return -1;
        // WAV PCM skips the block path and reads the data chunk directly from its offset.
        StreamSeek(d, d->dataOffset);
        got = (uint32_t)StreamRead(d, p, length);
    } else if (DecodeGrowing(d, length, &p, &got) != 0) {
        return -1;
    }
    *format = d->format;
    *data = p;
    *bytes = got;
    return 0;
}

int ReadWholeStream(const StreamSource *source, uint8_t **data, int *size)
{
    const StreamFunctions &f = source->functions;
    // The size comes from seeking to the end. A negative Tell leaves p null and takes the logging
    // path.
    f.Seek(source->stream, 0, 2);
    int bytes = f.Tell(source->stream);
    f.Seek(source->stream, 0, 0);
    uint8_t *p = bytes >= 0 ? (uint8_t *)TrackedAlloc(bytes ? bytes : 1, "", 0) : nullptr;
    if (!p)
        return AppendLog("ストリームの読み込みに必要なメモリの確保に失敗しました");
    // The image is read as one element of `bytes` size, and the result is ignored. *size is the
    // measured size, not a count of bytes read.
    int got = bytes ? f.Read(p, (unsigned)bytes, 1, source->stream) : 0;
    (void)got;
    *data = p;
    *size = bytes;
    return 0;
}

static void PutLe32(uint8_t *p, uint32_t v)
{
    // Stores v little-endian, lowest byte first.
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

int BuildWavImage(uint8_t **image, int *size, const WAVEFORMATEX *format, int formatBytes, const void *data,
                  int dataBytes)
{
    // The 28 extra bytes are the 12-byte RIFF header plus the 8-byte fmt and data chunk headers.
    // For example, format 16 and data 1000 give total 1044, RIFF size 1036 and data at 44.
    int64_t total = (int64_t)dataBytes + formatBytes + 28;
    uint8_t *p = total <= INT32_MAX ? (uint8_t *)TrackedAlloc((int)total, "", 0) : nullptr;
    if (!p)
        return AppendLog("仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
    memcpy(p, "RIFF", 4);
    PutLe32(p + 4, (uint32_t)(total - 8));
    memcpy(p + 8, "WAVEfmt ", 8);
    PutLe32(p + 16, (uint32_t)formatBytes);
    // The fmt body is zeroed and then receives at most sizeof(WAVEFORMATEX) bytes of format, so a
    // larger formatBytes keeps a zero tail.
    FillBytes(p + 20, 0, formatBytes);
    CopyBytes(p + 20, format, formatBytes < (int)sizeof *format ? formatBytes : (int)sizeof *format);
    memcpy(p + 20 + formatBytes, "data", 4);
    PutLe32(p + 24 + formatBytes, (uint32_t)dataBytes);
    CopyBytes(p + 28 + formatBytes, data, dataBytes);
    *image = p;
    *size = (int)total;
    return 0;
}

} // namespace Vornel
