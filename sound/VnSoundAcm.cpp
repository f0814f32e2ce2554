// The ACM decoder kind: compressed WAV and MP3 converted through the Audio
// Compression Manager, and the MP3 frame walk.
#include "sound/VnSoundInternal.h"

namespace Vornel {

enum { ACM_SOURCE_STEP = 2048, ID3V1_BYTES = 128, ACM_BLOCK_CAP = 16 * 1024 * 1024 };

static void FreeAcmWork(AcmWork &w)
{
    if (w.working)
        acmStreamClose(w.working, 0);
    if (w.standby)
        acmStreamClose(w.standby, 0);
    TrackedFree(w.sourceFormat);
    TrackedFree(w.source);
    TrackedFree(w.standbyOutput);
    w = {};
}

// Source bytes for one conversion: whole blocks only are converted, so a
// step holds at least one.
static uint32_t AcmSourceStep(const WAVEFORMATEX *source)
{
    return source->nBlockAlign > ACM_SOURCE_STEP ? source->nBlockAlign : (uint32_t)ACM_SOURCE_STEP;
}

static int OpenAcmStream(SoundDecoder *d, HACMSTREAM *out)
{
    return acmStreamOpen(out, nullptr, d->acm.sourceFormat, &d->format, nullptr, 0, 0,
                         ACM_STREAMOPENF_NONREALTIME) == 0
               ? 0
               : -1;
}

// Takes the source format (tracked, owned from here on) and the compressed
// data at [offset, offset + size) of the stream; opens both ACM streams.
static int FinishAcmOpen(SoundDecoder *d, WAVEFORMATEX *sourceFormat, uint32_t offset, uint32_t size,
                         int blockNumerator, int blockDenominator)
{
    AcmWork &w = d->acm;
    w = {};
    w.sourceFormat = sourceFormat;
    WAVEFORMATEX out = {};
    out.wFormatTag = WAVE_FORMAT_PCM;
    if (acmFormatSuggest(nullptr, sourceFormat, &out, sizeof out, ACM_FORMATSUGGESTF_WFORMATTAG) != 0 ||
        out.wFormatTag != WAVE_FORMAT_PCM || !FormatUsable(&out)) {
        FreeAcmWork(w);
        return -1;
    }
    d->format = out;
    d->format.cbSize = 0;
    w.source = (uint8_t *)TrackedAlloc(size ? (int)size : 1, "", 0);
    if (!w.source || size > INT32_MAX || StreamSeek(d, offset) != 0) {
        FreeAcmWork(w);
        return -1;
    }
    w.sourceSize = (uint32_t)StreamRead(d, w.source, size); // only what the stream really held
    StreamSeek(d, offset);
    uint64_t block = (uint64_t)out.nAvgBytesPerSec * blockNumerator / blockDenominator;
    block -= block % out.nBlockAlign;
    if (block == 0 || block > INT32_MAX || OpenAcmStream(d, &w.working) != 0 || OpenAcmStream(d, &w.standby) != 0) {
        FreeAcmWork(w);
        return -1;
    }
    // The output block is never larger than the whole source converts to
    // (the rate is only claimed), but holds what one step of it converts
    // to, or block-aligned conversion makes nothing at all.
    DWORD whole = 0, stepOutput = 0;
    bool sized = acmStreamSize(w.working, w.sourceSize, &whole, ACM_STREAMSIZEF_SOURCE) == 0;
    if (!sized && w.sourceSize < sourceFormat->nBlockAlign)
        sized = true; // not one whole block: nothing converts
    if (sized && whole < block)
        block = whole;
    if (acmStreamSize(w.working, AcmSourceStep(sourceFormat), &stepOutput, ACM_STREAMSIZEF_SOURCE) == 0) {
        uint64_t step = sized && whole < stepOutput ? whole : stepOutput;
        if (step > block)
            block = step;
    }
    block += (out.nBlockAlign - block % out.nBlockAlign) % out.nBlockAlign;
    if (block == 0)
        block = out.nBlockAlign; // nothing to convert: the data ends at once
    if (block == 0 || block > ACM_BLOCK_CAP) {
        FreeAcmWork(w);
        return -1;
    }
    d->blockSize = (uint32_t)block;
    w.standbyOutput = (uint8_t *)TrackedAlloc((int)block, "", 0);
    if (!w.standbyOutput) {
        FreeAcmWork(w);
        return -1;
    }
    w.sampleCount = -1;
    d->kind = DECODER_ACM;
    d->dataOffset = offset;
    d->dataSize = size;
    return 0;
}

// The ADPCM codecs trust their format: its samples per block must be what
// the block align holds, and the MS ADPCM coefficient table must lie in the
// extra bytes, or they read past their source. Other formats pass.
static bool AdpcmFormatFits(const uint8_t *body)
{
    const WAVEFORMATEX *f = (const WAVEFORMATEX *)body;
    bool ima = f->wFormatTag == WAVE_FORMAT_IMA_ADPCM;
    if (!ima && f->wFormatTag != WAVE_FORMAT_ADPCM)
        return true;
    uint32_t channels = f->nChannels, align = f->nBlockAlign;
    if (!channels || !align || !f->nSamplesPerSec || f->cbSize < 2)
        return false;
    uint32_t samples = ReadSoundLe16(body + 18);
    uint32_t header = (ima ? 4 : 7) * channels;
    if (align <= header)
        return false;
    uint32_t expected = (align - header) * 8 / (4 * channels) + (ima ? 1 : 2);
    if (ima)
        return align % (4 * channels) == 0 && samples == expected;
    if (samples != expected || f->cbSize < 4)
        return false;
    uint32_t coefficients = ReadSoundLe16(body + 20);
    return coefficients > 0 && 4 + 4 * coefficients <= f->cbSize;
}

int OpenWavAcm(SoundDecoder *d)
{
    RiffLayout layout;
    if (ParseRiffWave(d, &layout) != 0)
        return -1;
    WAVEFORMATEX *f = (WAVEFORMATEX *)layout.formatBody;
    // ACM reads the extra bytes the format claims: they must be in the body.
    bool fits = f->wFormatTag == WAVE_FORMAT_PCM || 18u + f->cbSize <= layout.formatSize;
    if (!fits || !FormatUsable(f) || !AdpcmFormatFits(layout.formatBody)) {
        TrackedFree(layout.formatBody);
        return -1;
    }
    d->formatOffset = layout.formatOffset;
    d->formatSize = layout.formatSize;
    return FinishAcmOpen(d, f, layout.dataOffset, layout.dataSize, 1, 1);
}

int ConvertAcmBlock(SoundDecoder *d)
{
    AcmWork &w = d->acm;
    if (w.sourceOffset >= w.sourceSize)
        return -1;
    ACMSTREAMHEADER h = {};
    h.cbStruct = sizeof h;
    h.pbSrc = w.source + w.sourceOffset;
    uint32_t step = AcmSourceStep(w.sourceFormat);
    h.cbSrcLength = w.sourceSize - w.sourceOffset < step ? w.sourceSize - w.sourceOffset : step;
    h.pbDst = d->block;
    h.cbDstLength = d->blockSize;
    if (acmStreamPrepareHeader(w.working, &h, 0) != 0) {
        w.sourceOffset = w.sourceSize;
        return -1;
    }
    MMRESULT converted = acmStreamConvert(w.working, &h, ACM_STREAMCONVERTF_BLOCKALIGN);
    acmStreamUnprepareHeader(w.working, &h, 0);
    uint32_t used = converted == 0 && h.cbSrcLengthUsed <= h.cbSrcLength ? h.cbSrcLengthUsed : 0;
    uint32_t made = converted == 0 && h.cbDstLengthUsed <= d->blockSize ? h.cbDstLengthUsed : 0;
    w.sourceOffset += used;
    d->blockFill = made;
    if (made == 0) {
        w.sourceOffset = w.sourceSize;
        return -1;
    }
    return 0;
}

int SeekAcmDecoder(SoundDecoder *d, uint32_t sample)
{
    AcmWork &w = d->acm;
    uint64_t target = (uint64_t)sample * d->format.nBlockAlign;
    if (target < d->position) {
        // The standby stream has converted nothing: it starts the data again.
        HACMSTREAM old = w.working;
        w.working = w.standby;
        w.standby = nullptr;
        acmStreamClose(old, 0);
        OpenAcmStream(d, &w.standby);
        w.sourceOffset = 0;
        d->position = 0;
        d->blockFill = 0;
        d->blockOffset = 0;
    }
    while ((uint64_t)d->position + d->blockFill < target) {
        d->position += d->blockFill;
        d->blockFill = 0;
        d->blockOffset = 0;
        if (ConvertAcmBlock(d) != 0) {
            d->end = 1;
            d->blockFill = 0;
            return 0;
        }
    }
    uint32_t skip = (uint32_t)(target - d->position);
    d->blockOffset += skip;
    d->blockFill -= skip;
    d->position = (uint32_t)target;
    return 0;
}

int CloseAcmDecoder(SoundDecoder *d)
{
    FreeAcmWork(d->acm);
    return 0;
}

uint32_t GetAcmLength(SoundDecoder *d)
{
    AcmWork &w = d->acm;
    if (w.sampleCount >= 0) {
        uint64_t bytes = (uint64_t)(uint32_t)w.sampleCount * d->format.nBlockAlign;
        return bytes > UINT32_MAX ? UINT32_MAX : (uint32_t)bytes;
    }
    DWORD out = 0;
    if (!w.working || acmStreamSize(w.working, w.sourceSize, &out, ACM_STREAMSIZEF_SOURCE) != 0)
        return 0;
    return out;
}

// ---- MP3 ----

int ParseMp3FrameHeader(const uint8_t b[4], Mp3FrameHeader *out)
{
    static const uint16_t kBitRates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    };
    static const int kRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
    if (b[0] != 0xFF || (b[1] & 0xF0) != 0xF0)
        return -2;
    Mp3FrameHeader h = {};
    h.lowSampling = (b[1] & 0x08) ? 0 : 1;
    h.layer = 3 - ((b[1] >> 1) & 3);
    h.bitRateIndex = b[2] >> 4;
    h.sampleRateIndex = (b[2] >> 2) & 3;
    if (h.layer == 3 || h.bitRateIndex == 15 || h.sampleRateIndex == 3)
        return -1;
    h.bitRate = kBitRates[h.lowSampling][h.layer][h.bitRateIndex];
    h.sampleRate = kRates[h.lowSampling][h.sampleRateIndex];
    h.padding = (b[2] >> 1) & 1;
    h.channels = ((b[3] >> 6) & 3) == 3 ? 1 : 2;
    if (h.layer == 0) {
        h.frameBytes = (12000 * h.bitRate / h.sampleRate + h.padding) * 4;
        h.samplesPerFrame = 384;
    } else if (h.layer == 1 || !h.lowSampling) {
        h.frameBytes = 144000 * h.bitRate / h.sampleRate + h.padding;
        h.samplesPerFrame = 1152;
    } else {
        h.frameBytes = 72000 * h.bitRate / h.sampleRate + h.padding;
        h.samplesPerFrame = 576;
    }
    *out = h;
    return 0;
}

// A valid header whose frame is longer than the header itself.
static bool IsWalkableFrame(const uint8_t b[4], Mp3FrameHeader *h)
{
    return ParseMp3FrameHeader(b, h) == 0 && h->frameBytes >= 4;
}

// The ID3v2 tag's length from its 10-byte header, or 0 without a tag.
static int64_t Id3v2LengthOf(const uint8_t t[10])
{
    if (memcmp(t, "ID3", 3) != 0)
        return 0;
    int64_t length = ((int64_t)t[6] << 21) + (t[7] << 14) + (t[8] << 7) + t[9] + 10;
    if (t[3] == 4 && (t[5] & 0x10))
        length += 10;
    return length;
}

static int64_t Id3v2Length(SoundDecoder *d)
{
    uint8_t t[10];
    return StreamRead(d, t, 10) == 10 ? Id3v2LengthOf(t) : 0;
}

static bool IsId3v1Tag(const uint8_t *last128) { return memcmp(last128, "TAG", 3) == 0; }

struct Mp3Walk {
    int64_t firstFrame;
    int64_t dataEnd;
    int64_t samples;
    uint8_t firstHeader[4];
};

// Walks the frames from the end of the ID3v2 tag to the end of the audio.
static int WalkMp3Frames(SoundDecoder *d, int64_t start, int64_t audioEnd, Mp3Walk *walk)
{
    *walk = {-1, 0, 0, {}};
    if (start >= audioEnd || StreamSeek(d, start) != 0)
        return -1;
    int64_t pos = start;
    uint8_t b[4];
    for (;;) {
        if (StreamRead(d, b, 1) != 1)
            break;
        pos++;
        if (b[0] != 0xFF)
            continue;
        int64_t frame = pos - 1;
        if (StreamRead(d, b + 1, 1) != 1)
            break;
        pos++;
        if ((b[1] & 0xF0) != 0xF0)
            continue;
        if (StreamRead(d, b + 2, 2) != 2)
            break;
        pos += 2;
        Mp3FrameHeader h;
        // A frame shorter than its header (free format) cannot be walked.
        if (!IsWalkableFrame(b, &h))
            return -1;
        if (walk->firstFrame < 0) {
            walk->firstFrame = frame;
            memcpy(walk->firstHeader, b, 4);
        }
        walk->samples += h.samplesPerFrame;
        if (walk->samples > INT32_MAX)
            return -1;
        int64_t end = frame + h.frameBytes;
        walk->dataEnd = end < audioEnd ? end : audioEnd;
        if (end >= audioEnd)
            break;
        if (StreamSeek(d, end) != 0)
            break;
        pos = end;
    }
    return walk->firstFrame < 0 ? -1 : 0;
}

// A run of this many frames (or all there are) makes a file MPEG audio.
enum { MPEG_RUN_FRAMES = 3, MPEG_SYNC_SCAN = 4096 };

static bool SameStream(const Mp3FrameHeader &a, const Mp3FrameHeader &b)
{
    return a.layer == b.layer && a.lowSampling == b.lowSampling && a.sampleRateIndex == b.sampleRateIndex;
}

// Valid headers of one stream, back to back from the offset.
static bool MpegRunAt(SoundDecoder *d, int64_t at, int64_t size)
{
    Mp3FrameHeader first = {}, h;
    uint8_t b[4];
    for (int n = 0; n < MPEG_RUN_FRAMES && at < size; n++) {
        if (StreamSeek(d, at) != 0 || StreamRead(d, b, 4) != 4 || !IsWalkableFrame(b, &h))
            return false;
        if (n == 0)
            first = h;
        else if (!SameStream(first, h))
            return false;
        at += h.frameBytes;
    }
    return true;
}

static bool HasMpegSync(const uint8_t *p, int n)
{
    for (int i = 0; i + 1 < n; i++)
        if (p[i] == 0xFF && (p[i + 1] & 0xF0) == 0xF0)
            return true;
    return false;
}

static bool Contains(const uint8_t *p, int n, const char *mark)
{
    for (int i = 0; i + 4 <= n; i++)
        if (memcmp(p + i, mark, 4) == 0)
            return true;
    return false;
}

// Marks of a RIFF WAVE or Ogg file that damage left somewhere near the start.
static bool HasKnownMarks(const uint8_t *p, int n)
{
    for (const char *mark : {"RIFF", "WAVE", "fmt ", "data", "OggS"})
        if (Contains(p, n, mark))
            return true;
    return false;
}

// An Ogg page or a WAVE format chunk anywhere in the stream: damage ahead of
// it does not make the file one of another kind.
static bool StreamHasStrongMark(SoundDecoder *d)
{
    uint8_t chunk[MPEG_SYNC_SCAN + 8];
    int kept = 0;
    if (StreamSeek(d, 0) != 0)
        return false;
    for (;;) {
        int got = StreamRead(d, chunk + kept, MPEG_SYNC_SCAN);
        if (got <= 0)
            return false;
        int n = kept + got;
        if (Contains(chunk, n, "OggS"))
            return true;
        for (int i = 0; i + 8 <= n; i++)
            if (memcmp(chunk + i, "WAVEfmt ", 8) == 0)
                return true;
        kept = n < 7 ? n : 7; // a mark across two reads
        memmove(chunk, chunk + n - kept, (size_t)kept);
    }
}

// What may go on to the DirectShow opener. Files of another opener's kind
// that it refused, and MPEG audio that does not start with a run of valid
// frames after its tag, are damaged: the system's decoders hang or end the
// process on them. Files of no kind known here still go.
bool DirectShowMayTry(SoundDecoder *d)
{
    int64_t size = StreamSize(d);
    uint8_t head[MPEG_SYNC_SCAN];
    if (size <= 0 || StreamSeek(d, 0) != 0)
        return false;
    int got = StreamRead(d, head, sizeof head);
    if (got >= 4 && (memcmp(head, "RIFF", 4) == 0 || memcmp(head, "OggS", 4) == 0))
        return false;
    StreamSeek(d, 0);
    int64_t tag = Id3v2Length(d);
    if (tag >= size)
        return false;
    if (MpegRunAt(d, tag, size))
        return true;
    return tag == 0 && !HasMpegSync(head, got) && !HasKnownMarks(head, got) && !StreamHasStrongMark(d);
}

// A frame found after damage counts when the next header follows it (or
// it reaches the end), as the system's parser takes up a stream again.
static bool LockedFrameAt(const uint8_t *file, int64_t at, int64_t end, bool chained, Mp3FrameHeader *h)
{
    Mp3FrameHeader next;
    if (end - at < 4 || !IsWalkableFrame(file + at, h))
        return false;
    int64_t following = at + h->frameBytes;
    return chained || following + 4 > end || IsWalkableFrame(file + following, &next);
}

// The conversion's PCM has one format, the first frame's: a frame of
// another (a stereo frame in a mono stream, an MPEG-1 frame among MPEG-2
// ones) is damage. Wine's decoder, told by a LAME tag to cut the first
// samples, asks for a negative buffer when such a frame comes early, and
// GLib ends the process.
bool Mp3FramesKeepOneFormat(const uint8_t *file, int64_t size)
{
    int64_t at = size >= 10 ? Id3v2LengthOf(file) : 0;
    int64_t end = size > ID3V1_BYTES && IsId3v1Tag(file + size - ID3V1_BYTES) ? size - ID3V1_BYTES : size;
    Mp3FrameHeader first = {}, h;
    bool found = false, chained = false;
    while (at < end) {
        if (!LockedFrameAt(file, at, end, chained, &h)) {
            at++;
            chained = false;
            continue;
        }
        if (!found)
            first = h;
        else if (!SameStream(first, h) || first.channels != h.channels)
            return false;
        found = chained = true;
        at += h.frameBytes;
    }
    return true;
}

int OpenMp3Acm(SoundDecoder *d)
{
    int64_t size = StreamSize(d);
    if (size <= 0 || StreamSeek(d, 0) != 0)
        return -1;
    int64_t tag = Id3v2Length(d);
    int64_t audioEnd = size;
    uint8_t t[3];
    if (size > ID3V1_BYTES && StreamSeek(d, size - ID3V1_BYTES) == 0 && StreamRead(d, t, 3) == 3 && IsId3v1Tag(t))
        audioEnd -= ID3V1_BYTES;
    Mp3Walk walk;
    if (WalkMp3Frames(d, tag, audioEnd, &walk) != 0)
        return -1;
    Mp3FrameHeader h;
    ParseMp3FrameHeader(walk.firstHeader, &h);
    DWORD formatBytes = 0;
    acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &formatBytes);
    if (formatBytes < 32)
        formatBytes = 32;
    if (formatBytes > 65536)
        return -1;
    MPEGLAYER3WAVEFORMAT *m = (MPEGLAYER3WAVEFORMAT *)TrackedAllocZero((int)formatBytes, "", 0);
    if (!m)
        return -1;
    m->wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    m->wfx.nChannels = (WORD)h.channels;
    m->wfx.nSamplesPerSec = (DWORD)h.sampleRate;
    m->wfx.nAvgBytesPerSec = (DWORD)(h.bitRate * 1000 / 8);
    m->wfx.nBlockAlign = 1;
    m->wfx.wBitsPerSample = 0;
    m->wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    m->wID = MPEGLAYER3_ID_MPEG;
    m->fdwFlags = (DWORD)h.padding;
    m->nBlockSize = (WORD)h.frameBytes;
    m->nFramesPerBlock = 1;
    m->nCodecDelay = 700;
    if (!FormatUsable(&m->wfx)) {
        TrackedFree(m);
        return -1;
    }
    if (FinishAcmOpen(d, &m->wfx, (uint32_t)walk.firstFrame, (uint32_t)(walk.dataEnd - walk.firstFrame), 4, 3) != 0)
        return -1;
    d->acm.sampleCount = (int32_t)walk.samples;
    return 0;
}

} // namespace Vornel
