// The Ogg Vorbis decoder kind through vorbisfile over the decoder's stream.
#include "sound/VnSoundInternal.h"

namespace Vornel {

enum { VORBIS_BLOCK_BYTES = 4096, VORBIS_HOLES_IN_A_ROW = 64 };

static StreamSource *SourceOf(void *datasource) { return (StreamSource *)datasource; }

static size_t OggStreamRead(void *buffer, size_t size, size_t count, void *datasource)
{
    StreamSource *s = SourceOf(datasource);
    if (!s || size == 0 || count == 0)
        return s ? 0 : (size_t)-1;
    if (size > UINT32_MAX || count > UINT32_MAX / size)
        count = UINT32_MAX / size;
    int got = s->functions.Read(buffer, (unsigned)size, (unsigned)count, s->stream);
    return got > 0 ? (size_t)got : 0;
}

static int OggStreamSeek(void *datasource, ogg_int64_t offset, int origin)
{
    StreamSource *s = SourceOf(datasource);
    if (!s)
        return -1;
    return s->functions.Seek(s->stream, (int)(uint32_t)(uint64_t)offset, origin) == 0 ? 0 : -1;
}

static int OggStreamClose(void *) { return 0; } // the stream belongs to its owner

static long OggStreamTell(void *datasource)
{
    StreamSource *s = SourceOf(datasource);
    return s ? s->functions.Tell(s->stream) : -1;
}

static const ov_callbacks kCallbacks = {OggStreamRead, OggStreamSeek, OggStreamClose, OggStreamTell};

// Total PCM bytes, or -1 when vorbisfile cannot tell. The count comes from
// the last granule, which the file only claims: one past the 32-bit range is
// cut to it, and decoding ends where the packets do.
static int64_t ComputeVorbisLength(SoundDecoder *d)
{
    ogg_int64_t samples = ov_pcm_total(&d->vorbis.file, -1);
    if (samples < 0)
        return -1;
    int64_t align = d->format.nBlockAlign;
    int64_t most = INT32_MAX / align;
    return (samples < most ? (int64_t)samples : most) * align;
}

// Both movie and sound loads decode through this one vorbisfile path; a
// multiplexed file is read as its Vorbis pages alone.
int OpenVorbisDecoder(SoundDecoder *d)
{
    VorbisWork &w = d->vorbis;
    w = {};
    w.view = OpenOggPageView(&d->source);
    if (ov_open_callbacks(w.view ? &w.view->source : &d->source, &w.file, nullptr, 0, kCallbacks) != 0) {
        CloseOggPageView(w.view);
        w = {};
        return -1;
    }
    w.opened = 1;
    vorbis_info *info = ov_info(&w.file, -1);
    int width = g_Sound.vorbisWidth == 1 ? 1 : 2;
    if (!info || info->channels <= 0 || info->channels > 255 || info->rate <= 0) {
        CloseVorbisDecoder(d);
        return -1;
    }
    w.width = width;
    WAVEFORMATEX &f = d->format;
    f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = (WORD)info->channels;
    f.nSamplesPerSec = (DWORD)info->rate;
    f.wBitsPerSample = (WORD)(width * 8);
    f.nBlockAlign = (WORD)(info->channels * width);
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    int64_t length = ComputeVorbisLength(d);
    if (length < 0) {
        CloseVorbisDecoder(d);
        return -1;
    }
    d->kind = DECODER_VORBIS;
    d->dataSize = (uint32_t)length;
    d->blockSize = VORBIS_BLOCK_BYTES;
    return 0;
}

int ReadVorbisBlock(SoundDecoder *d)
{
    VorbisWork &w = d->vorbis;
    if (w.finished)
        return -1;
    int holes = 0;
    for (;;) {
        int section = 0;
        long got = ov_read(&w.file, (char *)d->block, (int)d->blockSize, 0, w.width, w.width == 1 ? 0 : 1, &section);
        if (got > 0) {
            d->blockFill = (uint32_t)got;
            return 0;
        }
        // A gap in the data is skipped. Anything else ends it for good:
        // after a damaged packet vorbisfile's state can divide by zero on the
        // next seek or read.
        if (got == 0)
            return -1;
        if (got != OV_HOLE || ++holes > VORBIS_HOLES_IN_A_ROW) {
            w.finished = 1;
            return -1;
        }
    }
}

int SeekVorbisDecoder(SoundDecoder *d, uint32_t sample)
{
    VorbisWork &w = d->vorbis;
    d->blockFill = 0;
    d->blockOffset = 0;
    if (w.finished)
        return -1;
    int r = ov_pcm_seek(&w.file, sample);
    // A target past the end leaves the state whole; any other failure does not.
    if (r != 0 && r != OV_EINVAL)
        w.finished = 1;
    if (r != 0)
        return -1;
    d->position = sample * d->format.nBlockAlign;
    return 0;
}

int CloseVorbisDecoder(SoundDecoder *d)
{
    if (d->vorbis.opened)
        ov_clear(&d->vorbis.file);
    CloseOggPageView(d->vorbis.view);
    d->vorbis = {};
    return 0;
}

uint32_t GetVorbisLength(SoundDecoder *d)
{
    int64_t length = ComputeVorbisLength(d);
    return length < 0 ? 0 : (uint32_t)length;
}

} // namespace Vornel
