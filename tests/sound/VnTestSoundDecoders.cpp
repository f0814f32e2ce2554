// Sound decoders: generated fixtures against reference decodes, crafted RIFF
// and MP3 cases, the decoder mask, seeks, and a mutation run. No device.
#include "VnSoundRobustKit.h"
#include "VnSoundTestKit.h"
#include "VnTestFolders.h"
#include "tools/vnapack/lib/VnArchiveWriter.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <random>

using namespace Vornel;
using namespace VnSoundTest;

namespace {

class SoundDecoderTest : public ::testing::Test {
protected:
    void SetUp() override { m_blocks = GetTrackedBlockCount(); }
    void TearDown() override { EXPECT_EQ(GetTrackedBlockCount(), m_blocks) << "tracked blocks left"; }
    int m_blocks = 0;
};

enum Compare { EXACT, CLOSE, CORRELATED };

struct FixtureCase {
    const char *file;
    int kind;
    int channels;
    uint32_t rate;
    int bits;
    Compare compare;
};

const FixtureCase kFixtures[] = {
    {"pcm8_mono_22050.wav", DECODER_WAV_PCM, 1, 22050, 8, EXACT},
    {"pcm16_stereo_44100.wav", DECODER_WAV_PCM, 2, 44100, 16, EXACT},
    {"pcm16_stereo_22050.wav", DECODER_WAV_PCM, 2, 22050, 16, EXACT},
    {"pcm16_mono_44100.wav", DECODER_WAV_PCM, 1, 44100, 16, EXACT},
    {"pcm24_stereo_96000.wav", DECODER_WAV_PCM, 2, 96000, 24, EXACT},
    {"pcm32_mono_8000.wav", DECODER_WAV_PCM, 1, 8000, 32, EXACT},
    {"pcm16_6ch_48000.wav", DECODER_WAV_PCM, 6, 48000, 16, EXACT},
    {"ima_mono_22050.wav", DECODER_ACM, 1, 22050, 16, EXACT},
    {"ima_stereo_44100.wav", DECODER_ACM, 2, 44100, 16, EXACT},
    {"ms_stereo_44100.wav", DECODER_ACM, 2, 44100, 16, CLOSE},
    // Blocks of 4,096 bytes: more than one conversion step of source.
    {"ms_stereo_96000.wav", DECODER_ACM, 2, 96000, 16, CLOSE},
    {"ulaw_mono_8000.wav", DECODER_ACM, 1, 8000, 16, EXACT},
    {"alaw_stereo_8000.wav", DECODER_ACM, 2, 8000, 16, EXACT},
    {"gsm_mono_8000.wav", DECODER_ACM, 1, 8000, 16, EXACT},
    {"cbr44.mp3", DECODER_ACM, 2, 44100, 16, CORRELATED},
    {"mpeg2_22.mp3", DECODER_ACM, 1, 22050, 16, CORRELATED},
    {"id3v2.mp3", DECODER_ACM, 2, 44100, 16, CORRELATED},
    {"id3v1.mp3", DECODER_ACM, 2, 44100, 16, CORRELATED},
};

std::string RefName(const char *file)
{
    std::string s = file;
    return s.substr(0, s.find('.')) + ".ref";
}

void ExpectLikeReference(const FixtureCase &c, const Decoded &d, const std::string &how)
{
    SCOPED_TRACE(std::string(c.file) + " " + how);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(d.format.nChannels, c.channels);
    EXPECT_EQ(d.format.nSamplesPerSec, c.rate);
    EXPECT_EQ(d.format.wBitsPerSample, c.bits);
    EXPECT_EQ(d.format.nBlockAlign, c.channels * c.bits / 8);
    Bytes ref = Fixture(RefName(c.file));
    if (c.compare == EXACT) {
        EXPECT_TRUE(d.pcm == ref) << d.pcm.size() << " vs " << ref.size();
        return;
    }
    std::vector<int16_t> ours = Samples16(d.pcm), theirs = Samples16(ref);
    if (c.compare == CLOSE) {
        // The ADPCM decode is fixed by its format; decoders round their
        // predictions differently, within 1% of full scale.
        ASSERT_GE(ours.size(), theirs.size());
        int worst = 0;
        for (size_t i = 0; i < theirs.size(); i++)
            worst = std::max(worst, abs(ours[i] - theirs[i]));
        EXPECT_LE(worst, 328);
        return;
    }
    // MP3: the codec's delay shifts the output; the shape must match.
    long frames = (long)ours.size() / c.channels, refFrames = (long)theirs.size() / c.channels;
    EXPECT_LE(labs(frames - refFrames), 4 * 1152) << frames << " vs " << refFrames;
    int lag = 0;
    double r = BestCorrelation(ours, theirs, c.channels, 3000 * c.channels, &lag);
    EXPECT_GT(r, 0.97) << "lag " << lag;
}

} // namespace

TEST_F(SoundDecoderTest, FixturesDecodeLikeTheirReferencesFromMemoryAndArchive)
{
    // Through a memory image (the in-memory load) and through an archive
    // entry read as a file stream (what stream sounds read).
    const std::string folder = VnTest::MakeFreshTempFolder("vnsnd");
    VnaWriterItem root;
    root.isFolder = true;
    for (const FixtureCase &c : kFixtures)
        VnaAddPath(root, c.file, Fixture(c.file));
    std::vector<uint8_t> archive;
    ASSERT_EQ(VnaWriteArchive(root, VnaWriterOptions(), archive), 0);
    std::string archivePath = folder + "\\snd.VNA";
    HANDLE h = CreateFileA(archivePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(h, archive.data(), (DWORD)archive.size(), &written, nullptr);
    CloseHandle(h);

    for (const FixtureCase &c : kFixtures) {
        ExpectLikeReference(c, DecodeImage(Fixture(c.file)), "memory");
        ExpectLikeReference(c, DecodeInPieces(Fixture(c.file)), "in 1/8-second pieces");
        FileHandle f = OpenDataFile((folder + "\\snd\\" + c.file).c_str(), 0, 1, 0);
        ASSERT_NE(f, 0u) << c.file;
        ExpectLikeReference(c, DecodeSource(FileStreamSource(f)), "archive");
        CloseDataFile(f);
    }
    CloseUnusedArchives();
    VnTest::RemoveFolderTree(folder);
}

TEST_F(SoundDecoderTest, VorbisMatchesVorbisfileExactly)
{
    for (const char *file :
         {"vorbis1.ogg", "vorbis2.ogg", "vorbis6.ogg", "vorbis_qm1.ogg", "vorbis_q10.ogg", "vorbis_chained.ogg"}) {
        SCOPED_TRACE(file);
        Decoded d = DecodeImage(Fixture(file));
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(d.kind, DECODER_VORBIS);
        OggVorbis_File vf;
        ASSERT_EQ(ov_fopen(FixturePath(file).c_str(), &vf), 0);
        vorbis_info *info = ov_info(&vf, -1);
        EXPECT_EQ(d.format.nChannels, info->channels);
        EXPECT_EQ(d.format.nSamplesPerSec, (DWORD)info->rate);
        EXPECT_EQ(d.format.wBitsPerSample, 16);
        EXPECT_EQ(d.format.nAvgBytesPerSec, (DWORD)info->rate * info->channels * 2);
        Bytes ref;
        char buffer[4096];
        int section = 0;
        long got;
        while ((got = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &section)) > 0)
            ref.insert(ref.end(), buffer, buffer + got);
        // vorbisfile reads less of a chain than its total says (so does the
        // distribution's own decoder); the engine reads what vorbisfile reads.
        if (ov_streams(&vf) == 1) {
            EXPECT_EQ((int64_t)ref.size(), ov_pcm_total(&vf, -1) * info->channels * 2);
        }
        ov_clear(&vf);
        EXPECT_TRUE(d.pcm == ref) << d.pcm.size() << " vs " << ref.size();
    }
}

TEST_F(SoundDecoderTest, MaskBitsSkipTheirOpeners)
{
    Bytes wav = Fixture("pcm16_mono_44100.wav");
    Bytes ima = Fixture("ima_mono_22050.wav");
    Bytes mp3 = Fixture("cbr44.mp3");
    Bytes ogg = Fixture("vorbis1.ogg");
    struct Case {
        const Bytes *image;
        int mask;
        int result, kind;
    } cases[] = {
        {&wav, 0, 0, DECODER_WAV_PCM},
        {&wav, 1, 0, DECODER_ACM}, // PCM through ACM once the PCM opener is off
        {&wav, 3, -1, -1},
        {&wav, -5, -1, -1}, // the movie's Ogg-only mask
        {&ogg, -5, 0, DECODER_VORBIS},
        {&ogg, 4, -1, -1},
        {&ima, 2, -1, -1},
        {&mp3, 8, -1, -1},
        {&mp3, 0x17, 0, DECODER_ACM},
    };
    for (const Case &c : cases) {
        Decoded d = DecodeImage(*c.image, c.mask);
        EXPECT_EQ(d.result, c.result) << "mask " << c.mask;
        if (c.result == 0) {
            EXPECT_EQ(d.kind, c.kind) << "mask " << c.mask;
        }
    }
}

TEST_F(SoundDecoderTest, MovieSoundFlagIsCopiedAndDecodesTheSame)
{
    Bytes ogg = Fixture("vorbis2.ogg");
    Decoded plain = DecodeImage(ogg);
    SetMovieSoundLoadFlag(1);
    MemoryStream *ms = CreateMemoryStream(ogg.data(), (int)ogg.size());
    StreamSource source = MemoryStreamSource(ms);
    SoundDecoder d;
    ASSERT_EQ(OpenSoundDecoder(&source, &d), 0);
    EXPECT_EQ(d.movieSound, 1);
    CloseSoundDecoder(&d);
    Decoded movie = DecodeSource(source);
    CloseMemoryStream(ms);
    SetMovieSoundLoadFlag(0);
    EXPECT_TRUE(plain.pcm == movie.pcm);
}

TEST_F(SoundDecoderTest, RiffLayoutsAndFields)
{
    Bytes data = Ramp(400);
    Bytes odd = Ramp(7);
    struct Case {
        const char *name;
        Bytes image;
        int result;
        int bits;
        size_t pcmBytes;
    } cases[] = {
        {"plain", Riff({{"fmt ", PcmFmt(2, 22050, 16)}, {"data", data}}), 0, 16, 400},
        // A 16-byte PCM body takes its bits from block align / channels.
        {"16-byte fmt, wrong bits", Riff({{"fmt ", FmtBody(1, 2, 22050, 88200, 4, 8)}, {"data", data}}), 0, 16, 400},
        {"odd LIST before data", Riff({{"fmt ", PcmFmt(1, 8000, 8)}, {"LIST", odd}, {"data", data}}), 0, 8, 400},
        {"bext first", Riff({{"bext", Ramp(602)}, {"fmt ", PcmFmt(1, 8000, 8)}, {"data", data}}), 0, 8, 400},
        {"18-byte fmt", Riff({{"fmt ", FmtBody(1, 1, 8000, 16000, 2, 16, 18)}, {"data", data}}), 0, 16, 400},
        // A data size beyond the file plays what the file holds.
        {"data past the end", Riff({{"fmt ", PcmFmt(1, 8000, 8)}, {"data", data, 1000000}}), 0, 8, 400},
        {"data claiming 4 GiB", Riff({{"fmt ", PcmFmt(1, 8000, 8)}, {"data", data, 0xFFFFFFFF}}), 0, 8, 400},
        {"short fmt", Riff({{"fmt ", Bytes(14)}, {"data", data}}), -1, 0, 0},
        {"fmt above the cap", Riff({{"fmt ", FmtBody(1, 1, 8000, 8000, 1, 8, 70000)}, {"data", data}}), -1, 0, 0},
        {"fmt size past the end", Riff({{"fmt ", PcmFmt(1, 8000, 8), 5000}}), -1, 0, 0},
        {"no data", Riff({{"fmt ", PcmFmt(1, 8000, 8)}, {"LIST", odd}}), -1, 0, 0},
        {"huge LIST", Riff({{"fmt ", PcmFmt(1, 8000, 8)}, {"LIST", odd, 0xFFFFFFF0}, {"data", data}}), -1, 0, 0},
        {"LIST of 2^31", Riff({{"fmt ", PcmFmt(1, 8000, 8)}, {"LIST", odd, 0x80000000}, {"data", data}}), -1, 0, 0},
        {"bext past the end", Riff({{"bext", odd, 0x90000000}, {"fmt ", PcmFmt(1, 8000, 8)}, {"data", data}}), -1, 0, 0},
        {"no fmt", Riff({{"data", data}}), -1, 0, 0},
        {"zero channels", Riff({{"fmt ", FmtBody(1, 0, 8000, 8000, 1, 8)}, {"data", data}}), -1, 0, 0},
        {"zero block align", Riff({{"fmt ", FmtBody(1, 1, 8000, 8000, 0, 8)}, {"data", data}}), -1, 0, 0},
        {"zero rate", Riff({{"fmt ", FmtBody(1, 1, 0, 8000, 1, 8)}, {"data", data}}), -1, 0, 0},
        {"zero average", Riff({{"fmt ", FmtBody(1, 1, 8000, 0, 1, 8)}, {"data", data}}), -1, 0, 0},
        {"ADPCM extra beyond the body", Riff({{"fmt ", [] {
                                                   Bytes b = FmtBody(2, 1, 22050, 11155, 512, 4, 20);
                                                   b[16] = 32;
                                                   return b;
                                               }()},
                                              {"data", data}}),
         -1, 0, 0},
        {"not RIFF", Bytes(64, 'x'), -1, 0, 0},
        {"empty", Bytes(), -1, 0, 0},
    };
    for (const Case &c : cases) {
        Decoded d = DecodeImage(c.image);
        EXPECT_EQ(d.result, c.result) << c.name;
        if (d.result != 0 || c.result != 0)
            continue;
        EXPECT_EQ(d.kind, DECODER_WAV_PCM) << c.name;
        EXPECT_EQ(d.format.wBitsPerSample, c.bits) << c.name;
        EXPECT_EQ(d.pcm.size(), c.pcmBytes) << c.name;
        EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.end(), data.begin())) << c.name;
    }
}

TEST(SoundMp3Header, ParsesTheHeaderTable)
{
    struct Case {
        uint8_t b[4];
        int result, layer, lowSampling, bitRate, sampleRate, channels, frameBytes, samples;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x44}, 0, 2, 0, 128, 44100, 2, 417, 1152},
        {{0xFF, 0xFB, 0x92, 0x44}, 0, 2, 0, 128, 44100, 2, 418, 1152},  // padding
        {{0xFF, 0xFB, 0xE4, 0xC4}, 0, 2, 0, 320, 48000, 1, 960, 1152},  // mono
        {{0xFF, 0xF3, 0x80, 0xC4}, 0, 2, 1, 64, 22050, 1, 208, 576},    // MPEG-2 layer III
        {{0xFF, 0xFD, 0x90, 0x00}, 0, 1, 0, 160, 44100, 2, 522, 1152},  // layer II
        {{0xFF, 0xFF, 0x90, 0x00}, 0, 0, 0, 288, 44100, 2, 312, 384},   // layer I
        {{0xFF, 0xFB, 0x02, 0x44}, 0, 2, 0, 0, 44100, 2, 1, 1152},      // free format
        {{0xFF, 0xF9, 0x90, 0x44}, -1, 0, 0, 0, 0, 0, 0, 0},            // layer bits 00
        {{0xFF, 0xFB, 0xF0, 0x44}, -1, 0, 0, 0, 0, 0, 0, 0},            // bit-rate index 15
        {{0xFF, 0xFB, 0x9C, 0x44}, -1, 0, 0, 0, 0, 0, 0, 0},            // rate index 3
        {{0xFF, 0xEB, 0x90, 0x44}, -2, 0, 0, 0, 0, 0, 0, 0},            // MPEG-2.5 sync
        {{0xFE, 0xFB, 0x90, 0x44}, -2, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        Mp3FrameHeader h = {};
        int r = ParseMp3FrameHeader(c.b, &h);
        std::string name = std::to_string(c.b[1]) + "/" + std::to_string(c.b[2]);
        ASSERT_EQ(r, c.result) << name;
        if (r != 0)
            continue;
        EXPECT_EQ(h.layer, c.layer) << name;
        EXPECT_EQ(h.lowSampling, c.lowSampling) << name;
        EXPECT_EQ(h.bitRate, c.bitRate) << name;
        EXPECT_EQ(h.sampleRate, c.sampleRate) << name;
        EXPECT_EQ(h.channels, c.channels) << name;
        EXPECT_EQ(h.frameBytes, c.frameBytes) << name;
        EXPECT_EQ(h.samplesPerFrame, c.samples) << name;
    }
}

TEST_F(SoundDecoderTest, Id3TagsAreSkipped)
{
    Bytes plain = Fixture("cbr44.mp3");
    Decoded base = DecodeImage(plain);
    ASSERT_EQ(base.result, 0);
    // Tag bodies of 0xFF would fail the frame walk if they were not skipped.
    for (int version : {3, 4}) {
        Bytes tagged = {'I', 'D', '3', (uint8_t)version, 0, (uint8_t)(version == 4 ? 0x10 : 0), 0, 0, 2, 0x2C};
        size_t body = 2 * 128 + 0x2C;
        tagged.insert(tagged.end(), body, 0xFF);
        if (version == 4) {
            Bytes footer = {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 2, 0x2C};
            Put(tagged, footer);
        }
        Put(tagged, plain);
        Decoded d = DecodeImage(tagged);
        ASSERT_EQ(d.result, 0) << version;
        EXPECT_EQ(d.dataOffset, body + (version == 4 ? 20 : 10)) << version;
        EXPECT_TRUE(d.pcm == base.pcm) << version;
    }
    // An ID3v1 tag of 0xFF bytes after "TAG" is left out of the frames.
    Bytes v1 = plain;
    Put(v1, "TAG");
    v1.insert(v1.end(), 125, 0xFF);
    Decoded d = DecodeImage(v1);
    ASSERT_EQ(d.result, 0);
    EXPECT_TRUE(d.pcm == base.pcm);
}

TEST_F(SoundDecoderTest, BrokenMp3FramesAreRefused)
{
    Bytes plain = Fixture("cbr44.mp3");
    struct Case {
        const char *name;
        Bytes image;
    } cases[] = {
        // Free format with padding: one-byte frames.
        {"free format", Bytes{0xFF, 0xFB, 0x02, 0x44, 0xFF, 0xFB, 0x02, 0x44, 0, 0, 0}},
        {"free format, no padding", Bytes{0xFF, 0xFB, 0x00, 0x44, 0, 0, 0, 0}},
        {"invalid header", Bytes{0, 0, 0xFF, 0xFB, 0xF0, 0x44, 0, 0}},
        {"no frame", Bytes(600, 0x11)},
        {"sync at the end", Bytes{0, 0, 0, 0xFF}},
        {"ID3 longer than the file", Bytes{'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F, 0xFF, 0xFB, 0x90, 0x44}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DecodeImage(c.image, ~8).result, -1) << c.name;
    // A file cut inside its last frame still opens and plays what is there.
    Bytes cut(plain.begin(), plain.begin() + (long)plain.size() / 2);
    Decoded d = DecodeImage(cut, ~8);
    EXPECT_EQ(d.result, 0);
}

TEST_F(SoundDecoderTest, SeeksReadFromTheRightSample)
{
    for (const char *file : {"pcm16_stereo_22050.wav", "ima_mono_22050.wav", "vorbis2.ogg", "cbr44.mp3"}) {
        SCOPED_TRACE(file);
        Bytes image = Fixture(file);
        Decoded whole = DecodeImage(image);
        ASSERT_EQ(whole.result, 0);
        MemoryStream *ms = CreateMemoryStream(image.data(), (int)image.size());
        StreamSource source = MemoryStreamSource(ms);
        SoundDecoder d;
        ASSERT_EQ(OpenSoundDecoder(&source, &d), 0);
        uint32_t align = d.format.nBlockAlign;
        Bytes got(4000);
        // Forward past a block, back to the start, then a few bytes away (ignored).
        for (uint32_t sample : {3000u, 100u, 0u}) {
            if (sample * align + got.size() > whole.pcm.size())
                continue;
            ASSERT_EQ(SeekSoundDecoder(&d, sample), 0);
            ASSERT_EQ(ReadSoundDecoder(&d, got.data(), (uint32_t)got.size()), (int)got.size()) << sample;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.pcm.begin() + sample * align)) << sample;
        }
        uint32_t at = d.position;
        EXPECT_EQ(SeekSoundDecoder(&d, (at + 12) / align), 0);
        EXPECT_EQ(d.position, at) << "a seek of fewer than 16 bytes is ignored";
        // Reading past the end sets the end flag; a real seek clears it.
        Bytes rest(whole.pcm.size() + 100);
        SeekSoundDecoder(&d, 0);
        EXPECT_EQ(ReadSoundDecoder(&d, rest.data(), (uint32_t)rest.size()), (int)whole.pcm.size());
        EXPECT_EQ(d.end, 1);
        EXPECT_EQ(ReadSoundDecoder(&d, rest.data(), 10), 0);
        SeekSoundDecoder(&d, 0);
        EXPECT_EQ(d.end, 0);
        CloseSoundDecoder(&d);
        EXPECT_EQ(ReadSoundDecoder(&d, rest.data(), 10), -1);
        EXPECT_EQ(CloseSoundDecoder(&d), -1);
        CloseMemoryStream(ms);
    }
}

TEST_F(SoundDecoderTest, WavImageRoundTrip)
{
    WAVEFORMATEX f = {WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
    Bytes pcm = Ramp(1000);
    uint8_t *image = nullptr;
    int size = 0;
    ASSERT_EQ(BuildWavImage(&image, &size, &f, 18, pcm.data(), (int)pcm.size()), 0);
    ASSERT_EQ(size, 1000 + 18 + 28);
    Bytes b(image, image + size);
    TrackedFree(image);
    EXPECT_EQ(0, memcmp(b.data(), "RIFF", 4));
    EXPECT_EQ(ReadSoundLe32(&b[4]), (uint32_t)size - 8);
    EXPECT_EQ(0, memcmp(&b[8], "WAVEfmt ", 8));
    EXPECT_EQ(ReadSoundLe32(&b[16]), 18u);
    EXPECT_EQ(0, memcmp(&b[20], &f, 18));
    EXPECT_EQ(0, memcmp(&b[38], "data", 4));
    EXPECT_EQ(ReadSoundLe32(&b[42]), 1000u);
    Decoded d = DecodeImage(b);
    ASSERT_EQ(d.result, 0);
    EXPECT_TRUE(d.pcm == pcm);

    MemoryStream *ms = CreateMemoryStream(b.data(), (int)b.size());
    StreamSource source = MemoryStreamSource(ms);
    uint8_t *whole = nullptr;
    int wholeSize = 0;
    ASSERT_EQ(ReadWholeStream(&source, &whole, &wholeSize), 0);
    EXPECT_EQ(wholeSize, (int)b.size());
    EXPECT_EQ(0, memcmp(whole, b.data(), b.size()));
    TrackedFree(whole);
    CloseMemoryStream(ms);
}

namespace {

// The data chunk of a WAV fixture under another "fmt " body.
Bytes WithFormat(const Bytes &wav, const Bytes &format)
{
    size_t at = VnSoundRobust::RiffChunk(wav, "data");
    EXPECT_NE(at, 0u);
    return Riff({{"fmt ", format}, {"data", Slice(wav, at + 4, ReadSoundLe32(&wav[at]))}});
}

Bytes AdpcmFmt(int tag, int channels, uint32_t rate, int align, int samplesPerBlock, int extra,
               std::initializer_list<int> more = {})
{
    Bytes b = FmtBody(tag, channels, rate, rate * (uint32_t)align / (uint32_t)std::max(samplesPerBlock, 1) + 1, align,
                      4, 18);
    b[16] = (uint8_t)extra;
    b[17] = (uint8_t)(extra >> 8);
    Put(b, (uint32_t)samplesPerBlock, 2);
    for (int v : more)
        Put(b, (uint32_t)v, 2);
    b.resize(18 + (size_t)extra, 0);
    return b;
}

// The coefficient count and the seven pairs of the standard MS ADPCM table.
std::initializer_list<int> kMsCoefficients = {7, 256, 0, 512, -256 & 0xFFFF, 0, 0, 192, 64, 240, 0, 460,
                                              -208 & 0xFFFF, 392, -232 & 0xFFFF};

class SoundDecoderLogTest : public VornelTest::LogCaptureTest {
protected:
    void SetUp() override
    {
        VornelTest::LogCaptureTest::SetUp();
        m_blocks = GetTrackedBlockCount();
    }
    void TearDown() override
    {
        EXPECT_EQ(GetTrackedBlockCount(), m_blocks) << "tracked blocks left";
        VornelTest::LogCaptureTest::TearDown();
    }
    int m_blocks = 0;
};

} // namespace

// The system's ADPCM codecs read past their source, or divide by zero, on
// formats whose fields do not fit together: such files are refused before
// a codec sees them, and the fitting ones still decode.
TEST_F(SoundDecoderTest, AdpcmFormatsThatDoNotFitAreRefused)
{
    Bytes ima = Fixture("ima_mono_22050.wav"), ms = Fixture("ms_stereo_44100.wav");
    struct Case {
        const char *name;
        const Bytes *data;
        Bytes format;
        int result;
    } cases[] = {
        {"IMA as made", &ima, AdpcmFmt(0x11, 1, 22050, 512, 1017, 2), 0},
        {"IMA, 2 channels, block align 1", &ima, AdpcmFmt(0x11, 2, 22050, 1, 1017, 2), -1},
        {"IMA, block align not a multiple of 4 x channels", &ima, AdpcmFmt(0x11, 2, 22050, 514, 1017, 2), -1},
        {"IMA, samples per block past the block", &ima, AdpcmFmt(0x11, 1, 22050, 512, 1018, 2), -1},
        {"IMA, 0 samples per block", &ima, AdpcmFmt(0x11, 1, 22050, 512, 0, 2), -1},
        {"IMA, no extra bytes", &ima, AdpcmFmt(0x11, 1, 22050, 512, 1017, 0), -1},
        {"IMA, block align of the header alone", &ima, AdpcmFmt(0x11, 1, 22050, 4, 1, 2), -1},
        {"MS as made", &ms, AdpcmFmt(2, 2, 44100, 2048, 2036, 32, kMsCoefficients), 0},
        {"MS, 0 samples per block", &ms, AdpcmFmt(2, 2, 44100, 2048, 0, 32, kMsCoefficients), -1},
        {"MS, samples per block past the block", &ms, AdpcmFmt(2, 2, 44100, 2048, 2037, 32, kMsCoefficients), -1},
        {"MS, block align 1", &ms, AdpcmFmt(2, 2, 1, 1, 2036, 32, kMsCoefficients), -1},
        {"MS, coefficients past the extra bytes", &ms, AdpcmFmt(2, 2, 44100, 2048, 2036, 20, kMsCoefficients), -1},
        {"MS, no coefficient count", &ms, AdpcmFmt(2, 2, 44100, 2048, 2036, 2), -1},
        {"MS, 0 coefficients", &ms, AdpcmFmt(2, 2, 44100, 2048, 2036, 4, {0}), -1},
        {"MS, rate 0", &ms, AdpcmFmt(2, 2, 0, 2048, 2036, 32, kMsCoefficients), -1},
    };
    for (const Case &c : cases) {
        Decoded d = DecodeImage(WithFormat(*c.data, c.format));
        EXPECT_EQ(d.result, c.result) << c.name;
        if (c.result == 0) {
            EXPECT_GT(d.pcm.size(), 10000u) << c.name;
        }
    }
}

// A Vorbis decoder that met a hard error is finished: the seek a looping
// stream makes next, and the read after it, leave vorbisfile alone. The
// damage is the robustness run's seed 2 of the long file: after its error
// vorbisfile divides by zero on the next seek and read.
TEST_F(SoundDecoderTest, VorbisAfterAHardErrorIsFinished)
{
    std::mt19937 random(2);
    Bytes b = VnSoundRobust::Mutate(Fixture("vorbis_long.ogg"), random);
    MemoryStream *ms = CreateMemoryStream(b.data(), (int)b.size());
    StreamSource source = MemoryStreamSource(ms);
    SoundDecoder d;
    ASSERT_EQ(OpenSoundDecoder(&source, &d), 0);
    Bytes piece(4410);
    while (ReadSoundDecoder(&d, piece.data(), (uint32_t)piece.size()) > 0) {
    }
    ASSERT_EQ(d.kind, DECODER_VORBIS);
    EXPECT_EQ(d.vorbis.finished, 1) << "the damage gives a hard error";
    EXPECT_EQ(SeekSoundDecoder(&d, 5000), -1);
    EXPECT_EQ(ReadSoundDecoder(&d, piece.data(), (uint32_t)piece.size()), 0);
    EXPECT_EQ(SeekSoundDecoder(&d, 0), 0) << "within the slack of the position: nothing to do";
    EXPECT_EQ(ReadSoundDecoder(&d, piece.data(), (uint32_t)piece.size()), 0);
    EXPECT_EQ(SeekSoundDecoder(&d, 20000), -1);
    EXPECT_EQ(ReadSoundDecoder(&d, piece.data(), (uint32_t)piece.size()), 0);
    CloseSoundDecoder(&d);
    CloseMemoryStream(ms);
}

// What a header declares is a limit, not an allocation: a last granule far
// past the packets costs only what the packets decode to.
TEST_F(SoundDecoderTest, DeclaredLengthsAreNotAllocated)
{
    Bytes ogg = Fixture("vorbis1.ogg");
    Decoded plain = DecodeImage(ogg);
    ASSERT_EQ(plain.result, 0);
    size_t last = VnSoundRobust::OggPages(ogg).back();
    for (uint64_t granule : {1ull << 28, (1ull << 29) - 7, 1ull << 40}) {
        SCOPED_TRACE(granule);
        Bytes b = ogg;
        VnSoundRobust::SetLe(b, last + 6, granule, 8);
        VnSoundRobust::FixOggChecksums(b);
        int32_t before = GetTrackedTotalSize();
        ResetTrackedPeakSize();
        Decoded d = DecodeImage(b);
        int64_t peak = (int64_t)GetTrackedPeakSize() - before;
        ASSERT_EQ(d.result, 0) << "a playable file opens";
        // Only the trim of the last packet follows the granule.
        ASSERT_GE(d.pcm.size(), plain.pcm.size());
        EXPECT_LE(d.pcm.size(), plain.pcm.size() + 4096);
        EXPECT_TRUE(std::equal(plain.pcm.begin(), plain.pcm.end(), d.pcm.begin()));
        EXPECT_LE(peak, 4 * (int64_t)plain.pcm.size() + 65536) << "bytes held at most";
    }
}

// The DirectShow opener sees no file of another opener's kind that this
// opener refused, nor MPEG audio that does not start with valid frames;
// files of no known kind still go to it (its failure logs a line).
TEST_F(SoundDecoderLogTest, DamagedFilesOfKnownKindsStayAwayFromDirectShow)
{
    Bytes ulaw = Fixture("ulaw_mono_8000.wav"), ogg = Fixture("vorbis1.ogg"), mp3 = Fixture("cbr44.mp3");
    Bytes badUlaw = ulaw;
    badUlaw[22] = 0; // no channels
    Bytes badOgg = ogg;
    badOgg[39] = 0; // no channels in the identification header
    VnSoundRobust::FixOggChecksums(badOgg);
    Bytes badMp3 = mp3;
    Mp3FrameHeader h;
    ASSERT_EQ(ParseMp3FrameHeader(mp3.data(), &h), 0);
    badMp3[h.frameBytes + 2] = 0xF0; // the second frame's bit-rate index 15
    Bytes tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
    tagged.insert(tagged.end(), 20, 0);
    Put(tagged, Ramp(3000));
    struct Case {
        const char *name;
        Bytes image;
        bool directShow;
    } cases[] = {
        {"WAV without channels", badUlaw, false},
        {"Ogg with a broken identification header", badOgg, false},
        {"MP3 whose second frame header is invalid", badMp3, false},
        {"ID3 tag before no frames", tagged, false},
        {"bytes of no known kind", Bytes(3000, 0x11), true},
    };
    for (const Case &c : cases) {
        size_t logged = ReadLog().size();
        EXPECT_EQ(DecodeImage(c.image).result, -1) << c.name;
        EXPECT_EQ(ReadLog().size() > logged, c.directShow) << c.name << ": " << ReadLog();
    }
}

// The short part of the robustness run (bench/VnSoundRobustness.cpp runs
// the whole): hostile headers, cuts and seeded damage of each family
// through every load path; nothing leaks and nothing is held beyond what
// the input can give.
TEST_F(SoundDecoderTest, RobustnessShortRun)
{
    using namespace VnSoundRobust;
    const std::string folder = VnTest::MakeFreshTempFolder("vnrobust");
    std::vector<Family> families = {
        {"WAV PCM", {Fixture("pcm16_stereo_22050.wav")}},
        {"ADPCM", {Fixture("ima_mono_22050.wav"), Fixture("ms_stereo_96000.wav")}},
        {"u-law/a-law", {Fixture("ulaw_mono_8000.wav"), Fixture("alaw_stereo_8000.wav")}},
        {"MP3", {Fixture("mpeg2_22.mp3")}},
        {"Ogg Vorbis", {Fixture("vorbis1.ogg")}},
    };
    for (const Family &family : families) {
        SCOPED_TRACE(family.name);
        FamilyFigures figures;
        std::vector<Bytes> inputs = FixedInputs(family);
        for (size_t i = 0; i < inputs.size(); i += 13)
            Count(figures, RunCase(inputs[i], folder), inputs[i].size());
        for (int i = 0; i < 16; i++) {
            Bytes input = MutatedInput(family, 7, i);
            Count(figures, RunCase(input, folder), input.size());
        }
        EXPECT_EQ(figures.leaks, 0);
        EXPECT_EQ(figures.overBound, 0) << "largest " << figures.maxPeak << " for " << figures.maxPeakDecoded
                                        << " decoded of " << figures.maxPeakInput;
        EXPECT_GT(figures.opened, 0);
    }
    VnTest::RemoveFolderTree(folder);
}

namespace {

// lame's outputs of one second: CBR, VBR and ABR, MPEG-1 and MPEG-2, mono
// and stereo, with and without their tag frame, with ID3 tags.
struct Mp3Variant {
    const char *file;
    int channels;
    uint32_t rate;
};
const Mp3Variant kMp3Variants[] = {
    {"cbr44.mp3", 2, 44100},     {"mpeg2_22.mp3", 1, 22050}, {"id3v2.mp3", 2, 44100},
    {"id3v1.mp3", 2, 44100},     {"vbr44.mp3", 2, 44100},    {"vbr22.mp3", 1, 22050},
    {"abr96.mp3", 2, 32000},     {"mono44.mp3", 1, 44100},   {"stereo48.mp3", 2, 48000},
    {"mpeg2_16.mp3", 1, 16000},  {"notag44.mp3", 2, 44100},  {"id3v2_vbr.mp3", 2, 44100},
};

// A mono stream with a joint-stereo frame among the first ones, which the
// LAME tag in front marks to be cut (see make-fixtures.sh).
const char *const kStereoFrameFiles[] = {"stereo_frame_cbr.mp3", "stereo_frame_vbr.mp3"};

// Offset of a frame of an MPEG file without a tag in front.
size_t FrameOffset(const Bytes &mp3, int frame)
{
    size_t at = 0;
    for (int i = 0; i < frame; i++) {
        Mp3FrameHeader h;
        EXPECT_EQ(ParseMp3FrameHeader(&mp3[at], &h), 0);
        at += (size_t)h.frameBytes;
    }
    return at;
}

Bytes WithFrameByte(const Bytes &mp3, int frame, int byte, uint8_t value)
{
    Bytes b = mp3;
    b[FrameOffset(mp3, frame) + (size_t)byte] = value;
    return b;
}

} // namespace

// Every frame the system's parser would decode must have the stream's
// format; lame's files all pass.
TEST_F(SoundDecoderTest, Mp3FramesKeepTheFirstFramesFormat)
{
    auto keeps = [](const Bytes &b) { return Mp3FramesKeepOneFormat(b.data(), (int64_t)b.size()); };
    for (const Mp3Variant &v : kMp3Variants)
        EXPECT_TRUE(keeps(Fixture(v.file))) << v.file;
    for (const char *file : kStereoFrameFiles)
        EXPECT_FALSE(keeps(Fixture(file))) << file;
    Bytes mono = Fixture("mpeg2_22.mp3");
    size_t five = FrameOffset(mono, 5), seven = FrameOffset(mono, 7);
    Bytes junk(700, 0x11);
    Bytes lone = {0xFF, 0xF3, 0x80, 0xC4}; // a sync whose frame no header follows
    std::copy(lone.begin(), lone.end(), junk.begin() + 100);
    Bytes afterJunk = Slice(mono, 0, five), loneSync = Slice(mono, 0, five);
    Put(afterJunk, junk);
    Put(afterJunk, Slice(WithFrameByte(mono, 7, 3, 0x44), seven, mono.size() - seven));
    Put(loneSync, junk);
    Put(loneSync, Slice(mono, seven, mono.size() - seven));
    struct Case {
        const char *name;
        Bytes image;
        bool keeps;
    } cases[] = {
        {"an MPEG-1 frame among MPEG-2 ones", WithFrameByte(mono, 4, 1, 0xFB), false},
        {"a stereo frame late in the file", WithFrameByte(mono, 30, 3, 0x04), false},
        {"a stereo frame after damage", afterJunk, false},
        {"a lone stereo sync in damage", [&] {
             Bytes b = loneSync;
             b[five + 103] = 0x04;
             return b;
         }(),
         true},
        {"one frame cut short", Slice(mono, 0, 100), true},
        {"no frame", Bytes(300, 0x11), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(keeps(c.image), c.keeps) << c.name;
}

namespace {

// The sound system, for the load paths; the DirectShow fallback with the
// ACM decoder skipped, as on a system without an MP3 codec.
class SoundMp3Fallback : public SoundSystemTest {
protected:
    static const int NO_MP3_ACM = 8;
    // Whether the line was logged after the mark (the log's size then).
    bool LoggedSince(size_t mark, const char *line) const { return ReadLog().find(line, mark) != std::string::npos; }
};

} // namespace

// Wine's decoder ends the whole process on these (GLib: "failed to allocate
// 18446744073709550615 bytes"): they are refused before any graph is built,
// on every load path, with the path's usual line. ACM still decodes them.
TEST_F(SoundMp3Fallback, FramesOfAnotherFormatAreRefusedOnEveryLoadPath)
{
    for (const char *file : kStereoFrameFiles) {
        SCOPED_TRACE(file);
        Bytes image = Fixture(file);
        std::string path = FixturePath(file);
        size_t mark = ReadLog().size();
        EXPECT_EQ(DecodeImage(image, NO_MP3_ACM).result, -1) << "whole, from memory";
        SetSoundDecoderMask(NO_MP3_ACM);
        FileHandle f = OpenDataFile(path.c_str(), 0, 1, 0);
        ASSERT_NE(f, 0u);
        StreamSource source = FileStreamSource(f);
        SoundDecoder d;
        EXPECT_EQ(OpenSoundDecoder(&source, &d), -1) << "streamed from the file";
        CloseDataFile(f);
        EXPECT_EQ(ReadLog().size(), mark) << "no graph was built: " << ReadLog();
        if (Device()) {
            EXPECT_EQ(LoadSoundImage(image.data(), (int)image.size(), 1, -1), -1);
            EXPECT_TRUE(LoggedSince(mark, "音声ファイルのＰＣＭへの変換に失敗しました")) << ReadLog();
            for (int mode : {2, 3}) {
                mark = ReadLog().size();
                SetSoundCreateMode(mode);
                EXPECT_EQ(LoadSoundFile(path.c_str(), 1, -1), -1) << mode;
                SetSoundCreateMode(0);
                EXPECT_TRUE(LoggedSince(mark, "音声データのオープンに失敗しました")) << mode << ": " << ReadLog();
            }
            mark = ReadLog().size();
            HandleId h = AddSoundData(-1);
            MemoryStream *ms = CreateMemoryStream(image.data(), (int)image.size());
            StreamSource over = MemoryStreamSource(ms);
            EXPECT_EQ(AddSreamSound(&over, 0, h, 0, nullptr, -1), -1) << "converted to a WAV image";
            EXPECT_TRUE(LoggedSince(mark, "音声データの変換に失敗しました")) << ReadLog();
            CloseMemoryStream(ms);
            DeleteSoundHandle(h, 0);
        }
        SetSoundDecoderMask(0);
        Decoded acm = DecodeImage(image);
        EXPECT_EQ(acm.result, 0);
        EXPECT_EQ(acm.kind, DECODER_ACM);
    }
}

// lame's files still go through the fallback.
TEST_F(SoundMp3Fallback, LameVariantsDecodeThroughDirectShow)
{
    for (const Mp3Variant &v : kMp3Variants) {
        SCOPED_TRACE(v.file);
        Bytes image = Fixture(v.file);
        Decoded shown = DecodeImage(image, NO_MP3_ACM);
        ASSERT_EQ(shown.result, 0) << ReadLog();
        EXPECT_EQ(shown.kind, DECODER_DIRECTSHOW);
        EXPECT_EQ(shown.format.nChannels, v.channels);
        EXPECT_EQ(shown.format.nSamplesPerSec, v.rate);
        // One second, give or take the codec's delay and padding.
        long frames = (long)shown.pcm.size() / (2 * v.channels);
        EXPECT_NEAR(frames, (long)v.rate, 3 * 1152);
    }
}
