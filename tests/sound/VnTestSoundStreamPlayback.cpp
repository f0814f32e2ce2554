// Stream sounds on the test sink and through the sound thread: create modes
// 2 and 3, long sounds, the movie-style load, refused rings, archive reads
// on the sound thread, and the refusals without a device.
#include "VnSoundTestKit.h"
#include "tools/vnapack/lib/VnArchiveWriter.h"

#include <thread>

using namespace Vornel;
using namespace VnSoundTest;

namespace {

// Fixture for stream playback tests, adding file setup, a load under a chosen create mode and a
// polling wait on top of SoundSystemTest.
class SoundStreamPlayback : public SoundSystemTest {
protected:
    // Writes the bytes into the test folder under the bare name. CREATE_ALWAYS replaces any
    // earlier file, so the later load by that name sees exactly these bytes.
    void WriteFile(const std::string &name, const Bytes &bytes)
    {
        HANDLE f = CreateFileA(PathInFolder(name.c_str()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                               nullptr);
        DWORD written = 0;
        ::WriteFile(f, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
        CloseHandle(f);
    }
    // The create mode is set only for this one load and put back to 0 at once, so later loads in
    // the same test are not turned into streams.
    static HandleId LoadIn(int mode, const std::string &path)
    {
        SetSoundCreateMode(mode);
        HandleId h = LoadSoundFile(path.c_str(), 1, -1);
        SetSoundCreateMode(0);
        return h;
    }
    // Polls every 5 ms until done() holds or ms milliseconds pass. The unsigned tick difference
    // stays correct across a GetTickCount wrap. The last call gives the condition one more try
    // after the time runs out.
    static bool WaitUntil(const std::function<bool()> &done, int ms = 5000)
    {
        for (DWORD start = GetTickCount(); GetTickCount() - start < (DWORD)ms; Sleep(5))
            if (done())
                return true;
        return done();
    }
};

// Ends the test body early, with no checks, when there is no output device. The do/while(0) makes
// it one statement wherever it is used.
#define NEEDS_DEVICE()                                                                                           \
    do {                                                                                                         \
        if (!Device())                                                                                           \
            return;                                                                                              \
    } while (0)

} // namespace

TEST_F(SoundStreamPlayback, CreateModesTwoAndThreeThroughLoadSoundFile)
{
    NEEDS_DEVICE();
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        // The same fixture is loaded as a stream under each mode, and is deleted at the end of
        // each pass.
        HandleId h = LoadIn(mode, FixturePath("pcm16_stereo_22050.wav"));
        ASSERT_NE(h, -1) << ReadLog();
        SoundRecord *r = TestSoundRecord(h);
        EXPECT_EQ(r->kind, 1);
        // The entry's kind records which create mode made it.
        EXPECT_EQ(r->entries[0].kind, mode);
        EXPECT_EQ(r->bufferCount, 1);
        // 5512 frames at 22050 Hz is 5512 × 1000 / 22050 = 249.98 ms, which truncates to 249.
        EXPECT_EQ(GetSoundLengthMs(h), 249) << "5512 samples";
        // A waiting play returns once the sound thread has stopped the ring.
        DWORD start = GetTickCount();
        ASSERT_EQ(StartSoundPlayback(h, 0, 1), 0);
        // The lower bound stays under the 249 ms length, so a wait that returns a little early
        // still passes.
        EXPECT_GE(GetTickCount() - start, 200u);
        EXPECT_EQ(IsSoundPlaying(h), 0);
        EXPECT_EQ(GetSoundPositionMs(h), 0) << "the ended stream starts again at 0";
        EXPECT_EQ(DeleteSoundHandle(h, 0), 0);
        // Once deleted, the same handle is refused.
        EXPECT_EQ(DeleteSoundHandle(h, 0), -1);
    }
    // A load that fails must still log the file name, and it must leave no record behind. Both
    // earlier sounds were deleted, so the count is 0.
    EXPECT_EQ(LoadIn(3, "missing.ogg"), -1);
    EXPECT_NE(ReadLog().find("右記のＷＡＶファイルのロードに失敗しました：missing.ogg \r\n"), std::string::npos);
    EXPECT_EQ(g_Sound.soundCount, 0);
}

TEST_F(SoundStreamPlayback, AWavOver180SecondsBecomesAStreamInCreateModeZero)
{
    NEEDS_DEVICE();
    // 8 kHz 8-bit mono keeps it small; the ramp makes every byte count.
    Bytes data(8000 * 181);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(128 + (int)(60 * sin(i * 0.05)));
    WriteFile("long.wav", Riff({{"fmt ", PcmFmt(1, 8000, 8)}, {"data", data}}));
    // A plain load with create mode 0 and not LoadIn, so any stream comes from the length alone.
    HandleId h = LoadSoundFile("long.wav", 3, -1);
    ASSERT_NE(h, -1) << ReadLog();
    EXPECT_EQ(GetSoundCreateMode(), 0) << "the stream try restores the create mode";
    SoundRecord *r = TestSoundRecord(h);
    EXPECT_EQ(r->kind, 1);
    EXPECT_EQ(r->entries[0].kind, 2);
    // 1,448,000 bytes at 8000 bytes a second gives 181000 ms.
    EXPECT_EQ(GetSoundLengthMs(h), 181000);
    // Skips the first 44 bytes of the entry's data and compares the next 6000 with the written
    // samples.
    EXPECT_EQ(Slice(Bytes((uint8_t *)r->entries[0].data + 44, (uint8_t *)r->entries[0].data + 44 + 6000), 0, 6000),
              Slice(data, 0, 6000));
    ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
    // Reaching 100 ms shows that the sound thread keeps the stream moving.
    EXPECT_TRUE(WaitUntil([&] { return GetSoundPositionMs(h) >= 100; })) << "the position never moved";
    EXPECT_EQ(StopSoundPlayback(h), 0);
    EXPECT_EQ(IsSoundPlaying(h), 0);
}

TEST_F(SoundStreamPlayback, MovieStyleLoadPlaysWithItsPositionAdvancing)
{
    NEEDS_DEVICE();
    SetSoundDecoderMask(-5); // only Ogg Vorbis
    SetMovieSoundLoadFlag(1);
    HandleId h = LoadIn(3, FixturePath("stream_sine.ogg"));
    // Loaded under the same mask so the WAV decoder is not offered. The flag is cleared only after
    // both loads.
    HandleId wav = LoadIn(3, FixturePath("pcm16_stereo_22050.wav"));
    SetMovieSoundLoadFlag(0);
    ASSERT_NE(h, -1) << ReadLog();
    EXPECT_EQ(wav, -1) << "the mask leaves only Vorbis";
    SoundRecord *r = TestSoundRecord(h);
    EXPECT_EQ(r->entries[0].decoder.kind, DECODER_VORBIS);
    EXPECT_EQ(r->entries[0].decoder.movieSound, 1);
    EXPECT_EQ(GetSoundLengthMs(h), 2000);
    ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
    int last = 0;
    bool steady = true;
    // steady turns false for good the first time a reading is lower than the one before it. last
    // keeps the most recent reading for the failure message.
    EXPECT_TRUE(WaitUntil([&] {
        int now = GetSoundPositionMs(h);
        steady = steady && now >= last;
        last = now;
        return now >= 400;
    })) << "the clock reached " << last;
    EXPECT_TRUE(steady) << "the clock never runs back";
    EXPECT_LE(last, 2000);
    EXPECT_EQ(StopSoundPlayback(h), 0);
    // Read right after the stop and again 100 ms later. The two must match.
    int stopped = GetSoundPositionMs(h);
    Sleep(100);
    EXPECT_EQ(GetSoundPositionMs(h), stopped) << "a stopped clock stands";
}

TEST_F(SoundStreamPlayback, ARingDirectSoundRefusesFailsTheLoadAndTheProcessGoesOn)
{
    NEEDS_DEVICE();
    // Stereo 8-bit in three-byte blocks: the decoder takes it, DirectSound
    // refuses the buffers; the in-memory load retries it as a stream.
    Bytes odd = Riff({{"fmt ", FmtBody(1, 2, 8000, 24000, 3, 8)}, {"data", Ramp(24000)}});
    // The in-memory load fails as a whole. A sound count of 0 shows the refused ring left no
    // record.
    EXPECT_EQ(LoadSoundImage(odd.data(), (int)odd.size(), 1, -1), -1);
    EXPECT_NE(ReadLog().find("ストリーム風サウンドバッファの作成に失敗しました"), std::string::npos) << ReadLog();
    EXPECT_EQ(g_Sound.soundCount, 0);
    // A well-formed image loads afterwards, so the refusal did not leave the system unusable.
    Bytes fine = Riff({{"fmt ", PcmFmt(1, 8000, 16)}, {"data", Ramp(16000)}});
    EXPECT_NE(LoadSoundImage(fine.data(), (int)fine.size(), 1, -1), -1);
}

// The sound thread reads two stream sounds out of an archive while this
// thread reads the archive's other entries: every byte as written.
TEST_F(SoundStreamPlayback, ArchiveReadsOnTheSoundThreadBesideTheGameThread)
{
    NEEDS_DEVICE();
    VnaWriterItem root;
    root.isFolder = true;
    Bytes pcm[2];
    for (int i = 0; i < 2; i++) {
        // 44100 frames × 4 bytes (16-bit stereo) × 2 gives 352800 bytes, two seconds per sound.
        pcm[i].resize(44100 * 4 * 2);
        for (size_t k = 0; k < pcm[i].size(); k++)
            pcm[i][k] = (uint8_t)((k * (i + 3)) ^ (k >> 9));
        VnaAddPath(root, "s" + std::to_string(i) + ".wav", Riff({{"fmt ", PcmFmt(2, 44100, 16)}, {"data", pcm[i]}}));
    }
    std::vector<Bytes> others;
    for (int i = 0; i < 6; i++) {
        // The six entries are 30000 to 65000 bytes, 7000 apart, so each read has its own length.
        others.push_back(Bytes(30000 + i * 7000));
        for (size_t k = 0; k < others[i].size(); k++)
            others[i][k] = (uint8_t)(k * 31 + i);
        VnaAddPath(root, "o" + std::to_string(i) + ".bin", others[i]);
    }
    std::vector<uint8_t> archive;
    ASSERT_EQ(VnaWriteArchive(root, VnaWriterOptions(), archive), 0);
    // Written as pack.VNA. The loads and reads below name their entries as pack\name.
    WriteFile("pack.VNA", archive);

    // For this scope the buffers are fake rings. The test moves their cursors itself with
    // AdvanceFakeRing.
    ScopedFakeRings fake;
    HandleId h[2];
    for (int i = 0; i < 2; i++) {
        h[i] = LoadIn(3, "pack\\s" + std::to_string(i) + ".wav");
        ASSERT_NE(h[i], -1) << ReadLog();
        ASSERT_EQ(StartSoundPlayback(h[i], 1, 1), 0);
    }
    // Each step moves the cursors on once the sound thread has written well
    // ahead of them; meanwhile this thread reads the other entries.
    int rounds = 0;
    // Ends when neither ring plays or after 4000 rounds, so a stalled stream fails the checks
    // below and does not hang.
    for (bool playing = true; playing && rounds < 4000; rounds++) {
        playing = false;
        {
            // The lock is held while the record and ring fields that the sound thread also writes
            // are read and moved.
            SoundLock lock;
            for (HandleId s : h) {
                SoundRecord *r = TestSoundRecord(s);
                FakeRing *ring = FindFakeRing(&r->buffers[0]);
                if (!ring->playing)
                    continue;
                playing = true;
                // The bytes the writer is ahead of the cursor, modulo the ring. Adding ringSize
                // first keeps the unsigned value from wrapping when the write position is
                // numerically behind: ring 100000, write 1000, cursor 95000 gives 6000.
                uint32_t ahead = (r->writePosition - ring->cursor + r->ringSize) % r->ringSize;
                // A ring is advanced only when more than 88200 bytes (half a second at 176400
                // bytes a second) are ready. Once ending is set it is always advanced, so the tail
                // drains. 11024 bytes is 2756 frames.
                if (r->ending || ahead > 88200)
                    AdvanceFakeRing(ring, 11024);
            }
        }
        // Cycles through the six other entries, one full read per round, while the sound thread
        // reads the same archive.
        int which = rounds % 6;
        FileHandle f = OpenDataFile(("pack\\o" + std::to_string(which) + ".bin").c_str(), 0, 1, 0);
        ASSERT_NE(f, 0u);
        Bytes got(others[which].size());
        ASSERT_EQ(ReadDataFile(got.data(), 1, (unsigned)got.size(), f), (int)got.size());
        CloseDataFile(f);
        ASSERT_EQ(got, others[which]) << "entry " << which << " in round " << rounds;
        Sleep(1);
    }
    // Once both rings have stopped, each one's played bytes must begin with exactly the written
    // samples.
    SoundLock lock;
    for (int i = 0; i < 2; i++) {
        FakeRing *ring = FindFakeRing(&TestSoundRecord(h[i])->buffers[0]);
        EXPECT_FALSE(ring->playing) << "sound " << i << " ended";
        ASSERT_GE(ring->played.size(), pcm[i].size());
        EXPECT_TRUE(Slice(ring->played, 0, pcm[i].size()) == pcm[i]) << i;
    }
    DeleteAllSounds(0);
    // Runs after every sound is deleted.
    CloseUnusedArchives();
}

// On the sink the cursor moves in 10 ms steps: a looping stream whose loop
// end falls on one, its position read often, reaches every loop point and
// never stands still (a 400 ms loop stood at 400 from 2 s, a 500 ms one from
// 1 s, when a cursor on the loop point went unseen).
TEST_F(SoundStreamPlayback, ALoopEndOnTheCursorsStepKeepsThePositionMoving)
{
    NEEDS_DEVICE();
    struct Case {
        int frames;
        DWORD ms;
    } cases[] = {{17640, 3200}, {22050, 2200}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frames);
        Bytes wav = SawWav(c.frames);
        SetSoundCreateMode(2);
        // Loaded from memory under create mode 2. The mode is reset right away.
        HandleId h = LoadSoundImage(wav.data(), (int)wav.size(), 1, -1);
        SetSoundCreateMode(0);
        ASSERT_NE(h, -1) << ReadLog();
        ASSERT_EQ(StartSoundPlayback(h, 3, 1), 0);
        // Stays below 500 ms, while a missed loop point held the position for about a second.
        EXPECT_LT(LongestStillPositionMs(h, c.ms), 500u) << "a loop point unseen held it for about a second";
        // Still playing, so the stream loops and has not ended.
        EXPECT_EQ(IsSoundPlaying(h), 1);
        EXPECT_EQ(DeleteSoundHandle(h, 0), 0);
    }
}

// A sound made a stream keeps what its record held for its plays: the
// volume, pan and frequency, and the settings for the next play only.
TEST_F(SoundStreamPlayback, AConvertedSoundKeepsItsPlaySettings)
{
    NEEDS_DEVICE();
    Bytes wav = Riff({{"fmt ", PcmFmt(2, 44100, 16)}, {"data", Sine16(13230, 2, 1000, 44100, 0.5)}});
    // Loaded without stream mode. The kind check after the conversion shows that the conversion
    // made it a stream.
    HandleId h = LoadSoundImage(wav.data(), (int)wav.size(), 2, -1);
    ASSERT_NE(h, -1) << ReadLog();
    // Volume 0 becomes DSBVOLUME_MIN, as the volume table in the system tests shows for 0.
    ASSERT_EQ(SetSoundVolume(0, h), 0);
    SoundRecord *r = TestSoundRecord(h);
    // These record fields are set directly, as earlier plays would have left them. held keeps a
    // copy to compare with after the conversion.
    r->pan = -2000;
    r->frequency = 22050;
    r->overrideVolumeSet = 1;
    r->overrideVolume = -600;
    const SoundRecord held = *r;
    ASSERT_EQ(ConvertSoundToStream(h), 0) << ReadLog();
    r = TestSoundRecord(h);
    ASSERT_EQ(r->kind, 1);
    EXPECT_EQ(r->volume, DSBVOLUME_MIN);
    EXPECT_EQ(r->pan, held.pan);
    EXPECT_EQ(r->frequency, held.frequency);
    EXPECT_EQ(r->overrideVolumeSet, 1);
    EXPECT_EQ(r->overrideVolume, held.overrideVolume);
    // Only the volume was set for the next play. The pan and frequency flags stay clear through
    // the conversion.
    EXPECT_EQ(r->overridePanSet, 0);
    EXPECT_EQ(r->overrideFrequencySet, 0);
    // The ring plays with them: the next-play volume once, then the sound's.
    for (LONG want : {-600L, (LONG)DSBVOLUME_MIN}) {
        ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
        PlayBufferProbe probe = {};
        ASSERT_EQ(TestProbePlayBuffer(h, 0, &probe), 0);
        EXPECT_EQ(probe.volume, want);
        LONG pan = 0;
        DWORD hz = 0;
        r->buffers[0].buffer->GetPan(&pan);
        r->buffers[0].buffer->GetFrequency(&hz);
        EXPECT_EQ(pan, -2000);
        EXPECT_EQ(hz, 22050u);
        EXPECT_EQ(StopSoundPlayback(h), 0);
    }
    EXPECT_EQ(DeleteSoundHandle(h, 0), 0);
}

TEST_F(SoundStreamPlayback, WithoutADeviceEveryStreamEntryPointRefuses)
{
    // Shuts the system down first, so every call below meets a missing device.
    if (Device())
        EndSoundSystem();
    // A handle shaped like a sound handle at slot 0 stands for a sound that would exist.
    HandleId fake = MakeHandleId(HANDLEKIND_SOUND, 0, 0);
    Bytes wav = Fixture("entry_a.wav");
    // Both stream create modes are refused for file and memory loads alike.
    for (int mode : {2, 3}) {
        SetSoundCreateMode(mode);
        EXPECT_EQ(LoadSoundFile(FixturePath("entry_a.wav").c_str(), 1, -1), -1);
        EXPECT_EQ(LoadSoundImage(wav.data(), (int)wav.size(), 1, -1), -1);
    }
    SetSoundCreateMode(0);
    MemoryStream *ms = CreateMemoryStream(wav.data(), (int)wav.size());
    StreamSource source = MemoryStreamSource(ms);
    EXPECT_EQ(AddSreamSound(&source, 0, fake, 2, nullptr, -1), -1);
    CloseMemoryStream(ms);
    EXPECT_EQ(SetupStreamFromFile(FixturePath("entry_a.wav").c_str(), 0, fake, 3, -1), -1);
    EXPECT_EQ(SetupStreamFromImage(wav.data(), (int)wav.size(), 0, fake, 2, -1), -1);
    EXPECT_EQ(PrimeStreamSound(fake), -1);
    EXPECT_EQ(StartStreamSoundPlayback(fake, 1, 1), -1);
    EXPECT_EQ(StopStreamSoundPlayback(fake), -1);
    EXPECT_EQ(IsStreamPlaying(fake), -1);
    EXPECT_EQ(GetStreamTimeMs(fake), -1);
    EXPECT_EQ(RefillStreamSound(fake), -1);
    EXPECT_EQ(RefillAllStreamSounds(), -1);
    EXPECT_EQ(ConvertSoundToStream(fake), -1);
    // Soft sound data is refused both with zero length and with a length given.
    EXPECT_EQ(AddSoftSoundData(1, 2, 16, 44100, 0), -1);
    EXPECT_EQ(AddSoftSoundData(0, 1, 8, 8000, 100), -1);
    EXPECT_EQ(RemoveSoftSoundStore(MakeHandleId(HANDLEKIND_SOFTSOUND, 0, 0)), -1);
    EXPECT_EQ(DeleteSoftPlayerHandle(MakeHandleId(HANDLEKIND_SOFTSOUND, 0, 0)), -1);
    EXPECT_EQ(RefillAllSoftPlayers(), -1);
    EXPECT_EQ(TestQueueSoftSamples(MakeHandleId(HANDLEKIND_SOFTSOUND, 0, 0), wav.data(), 1), -1);
}
