// Stream sounds on a fake ring: the refill's passes, loops, entries,
// repeats and the ending, compared byte for byte with the decoders' PCM.
#include "VnSoundTestKit.h"

using namespace Vornel;
using namespace VnSoundTest;

namespace {

class SoundStream : public FakeRingTest {
protected:
    static HandleId LoadStream(const std::string &fixture, int mode = 2)
    {
        SetSoundCreateMode(mode);
        HandleId h = LoadSoundFile(FixturePath(fixture).c_str(), 1, -1);
        SetSoundCreateMode(0);
        return h;
    }
    static int AddEntry(HandleId h, const std::string &fixture, int repeat = 0)
    {
        return SetupStreamFromFile(FixturePath(fixture).c_str(), repeat, h, 2, -1);
    }
    static FakeRing *RingOf(HandleId h) { return FindFakeRing(&TestSoundRecord(h)->buffers[0]); }
    // Plays on by steps of the cursor, refilling after each, like the thread.
    static void PlayOn(HandleId h, uint32_t bytes, uint32_t step = 11024)
    {
        FakeRing *ring = RingOf(h);
        while (bytes > 0 && ring->playing) {
            uint32_t n = bytes < step ? bytes : step;
            AdvanceFakeRing(ring, n);
            RefillStreamSound(h);
            bytes -= n;
        }
    }
    static void PlayToTheEnd(HandleId h, uint32_t step = 11024)
    {
        FakeRing *ring = RingOf(h);
        for (int i = 0; i < 2000 && ring->playing; i++) {
            AdvanceFakeRing(ring, step);
            RefillStreamSound(h);
        }
        EXPECT_FALSE(ring->playing) << "the ring stops after the data";
    }
    static Bytes Pcm(const std::string &fixture) { return DecodeImage(Fixture(fixture)).pcm; }
    // The log since the last ClearLog.
    void ClearLog() { m_logMark = SoundSystemTest::ReadLog().size(); }
    std::string ReadLog() const { return SoundSystemTest::ReadLog().substr(m_logMark); }

    size_t m_logMark = 0;
};

} // namespace

TEST(SoundStreamSizes, FromTheFormat)
{
    struct Case {
        int channels, rate, bits;
        StreamSizes want;
    } cases[] = {
        {2, 44100, 16, {22048, 132300, 132300, 176400}},
        {1, 22050, 16, {5512, 33074, 33076, 44100}},
        {1, 8000, 8, {1000, 6000, 6000, 8000}},
        {2, 11025, 8, {2756, 16536, 16538, 22050}},
    };
    for (const Case &c : cases) {
        WAVEFORMATEX f = {WAVE_FORMAT_PCM, (WORD)c.channels, (DWORD)c.rate, 0, 0, (WORD)c.bits, 0};
        f.nBlockAlign = (WORD)(c.channels * c.bits / 8);
        f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
        StreamSizes s = StreamSizesOf(f);
        EXPECT_EQ(s.eighth, c.want.eighth) << c.rate;
        EXPECT_EQ(s.prime, c.want.prime) << c.rate;
        EXPECT_EQ(s.safe, c.want.safe) << c.rate;
        EXPECT_EQ(s.ring, c.want.ring) << c.rate;
    }
    EXPECT_EQ(MsToSamples(1500, 44100), 66150);
    EXPECT_EQ(SamplesToMs(44100, 66150), 1500);
    // 64-bit products: a day of samples at 48 kHz.
    EXPECT_EQ(SamplesToMs(48000, 4147200000LL), 86400000);
    EXPECT_EQ(MsToSamples(86400000, 48000), 4147200000LL);
}

TEST_F(SoundStream, PrimingSteadyAndLatePassesAndTheSafeRegion)
{
    HOLD_THE_SOUND_THREAD();
    // Three seconds of 44.1 kHz 16-bit stereo, from a file image in create mode 2.
    Bytes wav = Riff({{"fmt ", PcmFmt(2, 44100, 16)}, {"data", Sine16(44100 * 3, 2, 700, 44100, 0.5)}});
    SetSoundCreateMode(2);
    HandleId h = LoadSoundImage(wav.data(), (int)wav.size(), 1, -1);
    SetSoundCreateMode(0);
    ASSERT_NE(h, -1) << ReadLog();
    SoundRecord *r = TestSoundRecord(h);
    Bytes pcm = Slice(wav, 44, wav.size() - 44);
    EXPECT_EQ(r->kind, 1);
    EXPECT_EQ(r->entries[0].kind, 2);
    EXPECT_EQ(r->ringSize, 176400u);
    EXPECT_EQ(RingOf(h)->memory.size(), 176400u);
    EXPECT_EQ(r->frequency, 44100);
    EXPECT_EQ(GetSoundSampleCount(h), 44100 * 3);
    EXPECT_EQ(GetSoundLengthMs(h), 3000);
    // The load primed 0.75 s.
    EXPECT_EQ(r->writePosition, 132300);
    EXPECT_EQ(r->safePosition, 0);
    EXPECT_TRUE(r->active);
    EXPECT_EQ(Slice(RingOf(h)->memory, 0, 132300), Slice(pcm, 0, 132300));

    // Not playing and primed: nothing more is written.
    EXPECT_EQ(RefillStreamSound(h), 0);
    EXPECT_EQ(r->writePosition, 132300);

    ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
    EXPECT_EQ(IsSoundPlaying(h), 1);
    // Steady: 1/8 s in whole blocks.
    EXPECT_EQ(RefillStreamSound(h), 0);
    EXPECT_EQ(r->writePosition, 132300 + 22048);
    EXPECT_EQ(r->safePosition, 22048);
    // The cursor before the safe position: the pass writes nothing.
    AdvanceFakeRing(RingOf(h), 10000);
    EXPECT_EQ(RefillStreamSound(h), -1);
    EXPECT_EQ(r->writePosition, 154348);
    // Late (less than 0.375 s ahead): (192 - t) x avg / 512 in whole blocks.
    AdvanceFakeRing(RingOf(h), 110000);
    uint32_t lead = 154348 - 120000;
    uint32_t t = lead * 512 / 176400;
    uint32_t late = (192 - t) * 176400 / 512 / 4 * 4;
    EXPECT_EQ(RefillStreamSound(h), 0);
    EXPECT_EQ(r->writePosition, (int32_t)(154348 + late - 176400)) << "wrapped at the ring's end";
    EXPECT_EQ(late, 32040u);
    // What played is the PCM.
    EXPECT_EQ(RingOf(h)->played, Slice(pcm, 0, 120000));
    PlayToTheEnd(h);
    const Bytes &played = RingOf(h)->played;
    ASSERT_GE(played.size(), pcm.size());
    EXPECT_EQ(Slice(played, 0, pcm.size()), pcm);
    EXPECT_TRUE(AllBytesAre(played, pcm.size(), 0)) << "silence after the data";
    EXPECT_LT(played.size() - pcm.size(), 22048u);
}

TEST_F(SoundStream, TypeOneEndsWithSilenceAndTheNextPlayStartsAtZero)
{
    HOLD_THE_SOUND_THREAD();
    // 8-bit: the silence byte is 127.
    HandleId h = LoadStream("pcm8_mono_22050.wav");
    ASSERT_NE(h, -1) << ReadLog();
    SoundRecord *r = TestSoundRecord(h);
    Bytes pcm = Pcm("pcm8_mono_22050.wav");
    ASSERT_EQ(pcm.size(), 11025u);
    // Half a second: the priming took it all, the first pass finds the end.
    EXPECT_EQ(r->writePosition, 11025);
    ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
    EXPECT_FALSE(r->ending);
    PlayOn(h, 2000, 2000);
    EXPECT_TRUE(r->ending) << "the data is used up";
    EXPECT_EQ(r->cursorAtEnd, 2000u);
    EXPECT_EQ(r->dataEnd, 11025u);
    EXPECT_EQ(RingOf(h)->memory[11025], 127);
    EXPECT_EQ(IsSoundPlaying(h), 1) << "until the cursor passes the data's end";
    PlayToTheEnd(h, 2000);
    EXPECT_EQ(IsSoundPlaying(h), 0);
    EXPECT_FALSE(r->active);
    EXPECT_EQ(r->readPosition, 0);
    EXPECT_EQ(GetSoundPositionMs(h), 0);
    Bytes first = RingOf(h)->played;
    EXPECT_EQ(Slice(first, 0, pcm.size()), pcm);
    EXPECT_TRUE(AllBytesAre(first, pcm.size(), 127));

    // The next play starts from the beginning.
    RingOf(h)->played.clear();
    ASSERT_EQ(StartSoundPlayback(h, 1, 0), 0);
    EXPECT_EQ(RingOf(h)->cursor, 0u);
    PlayToTheEnd(h, 2000);
    EXPECT_EQ(Slice(RingOf(h)->played, 0, pcm.size()), pcm);
}

TEST_F(SoundStream, TypeThreeLoopsOverTwoEntriesAndThePositionRestarts)
{
    HOLD_THE_SOUND_THREAD();
    HandleId h = LoadStream("entry_a.wav");
    ASSERT_NE(h, -1) << ReadLog();
    ASSERT_EQ(AddEntry(h, "entry_b.wav"), 0) << ReadLog();
    Bytes a = Pcm("entry_a.wav"), b = Pcm("entry_b.wav");
    Bytes loop = Concat({&a, &b});
    EXPECT_EQ(GetSoundSampleCount(h), (int)(loop.size() / 4));
    ASSERT_EQ(StartSoundPlayback(h, 3, 1), 0);
    // Just before the loop point, then just after it.
    PlayOn(h, (uint32_t)loop.size() - 17640);
    EXPECT_EQ(GetSoundPositionMs(h), (int)((loop.size() - 17640) / 4 * 1000 / 44100));
    PlayOn(h, 17640 * 2);
    EXPECT_EQ(GetSoundPositionMs(h), 100) << "the position restarts at the loop";
    PlayOn(h, 176400 * 2);
    EXPECT_EQ(IsSoundPlaying(h), 1);
    const Bytes &played = RingOf(h)->played;
    ASSERT_GT(played.size(), loop.size() * 3);
    for (size_t at = 0; at + loop.size() <= played.size(); at += loop.size())
        ASSERT_EQ(Slice(played, at, loop.size()), loop) << "loop " << at / loop.size();
    // Stopped and played again with restart, it starts with the first entry.
    RingOf(h)->played.clear();
    EXPECT_EQ(StopSoundPlayback(h), 0);
    ASSERT_EQ(StartSoundPlayback(h, 3, 1), 0);
    PlayOn(h, (uint32_t)a.size() + 17640);
    EXPECT_EQ(Slice(RingOf(h)->played, 0, a.size()), a);
    // Once the list has come round, a play that stops looping starts over
    // even without restart; a looping play without restart would resume.
    ASSERT_EQ(StopSoundPlayback(h), 0);
    ASSERT_TRUE(TestSoundRecord(h)->endedOnce);
    RingOf(h)->played.clear();
    ASSERT_EQ(StartSoundPlayback(h, 1, 0), 0);
    PlayToTheEnd(h);
    EXPECT_EQ(Slice(RingOf(h)->played, 0, loop.size()), loop);
    EXPECT_TRUE(AllBytesAre(RingOf(h)->played, loop.size(), 0));
}

// A looping stream whose loop end falls on one of the cursor's 10 ms steps:
// the cursor lands on the jump (after a wrap of the ring too), the position
// goes on from the loop start and the ring plays the loop again and again.
// A 400 ms loop's jump comes to ring offset 0 at 2 s, a 500 ms one's at 1 s.
TEST_F(SoundStream, ALoopEndOnTheCursorsStepRepeatsCleanly)
{
    HOLD_THE_SOUND_THREAD();
    for (int frames : {17640, 22050}) {
        SCOPED_TRACE(frames);
        Bytes wav = SawWav(frames);
        SetSoundCreateMode(2);
        HandleId h = LoadSoundImage(wav.data(), (int)wav.size(), 1, -1);
        SetSoundCreateMode(0);
        ASSERT_NE(h, -1) << ReadLog();
        ASSERT_EQ(StartSoundPlayback(h, 3, 1), 0);
        const Bytes loop = Slice(wav, 44, (size_t)frames * 4);
        const int lengthMs = frames * 1000 / 44100;
        int still = 0, longest = 0, last = -1;
        for (int step = 1; step <= 300; step++) {
            PlayOn(h, 1764, 1764);
            int position = GetSoundPositionMs(h);
            still = position == last ? still + 1 : 0;
            longest = still > longest ? still : longest;
            last = position;
            ASSERT_EQ(position, step * 10 % lengthMs) << "at " << step * 10 << " ms";
        }
        EXPECT_EQ(longest, 0) << "the position stood still for steps of 10 ms";
        const Bytes &played = RingOf(h)->played;
        ASSERT_EQ(played.size(), 300u * 1764);
        for (size_t at = 0; at + loop.size() <= played.size(); at += loop.size())
            ASSERT_EQ(Slice(played, at, loop.size()), loop) << "loop " << at / loop.size();
        EXPECT_EQ(DeleteSoundHandle(h, 0), 0);
    }
}

// Where the cursor may stand against a pending jump J, from the last cursor
// L to the new one P in a ring of R bytes: the jump is reached when it lies
// from L (a jump written where the cursor stood) to P, both included, with
// or without a wrap; the position then counts from J.
TEST_F(SoundStream, AJumpIsReachedFromTheLastCursorToTheNewOneBothIncluded)
{
    HOLD_THE_SOUND_THREAD();
    HandleId h = LoadStream("entry_a.wav");
    ASSERT_NE(h, -1) << ReadLog();
    ASSERT_EQ(StartSoundPlayback(h, 3, 1), 0);
    SoundRecord *r = TestSoundRecord(h);
    const uint32_t R = r->ringSize, base = 4000, before = 100000;
    struct Case {
        uint32_t last, jump, cursor;
        bool reached;
        uint32_t played; // bytes since the jump when reached, else since L
        const char *what;
    } cases[] = {
        {1000, 5000, 9000, true, 4000, "L < J < P"},
        {1000, 9000, 9000, true, 0, "P = J"},
        {5000, 5000, 9000, true, 4000, "L = J"},
        {1000, 9004, 9000, false, 8000, "J past P"},
        {5000, 1000, 9000, false, 4000, "J behind L"},
        {R - 2000, R - 1000, 3000, true, 4000, "wrapped, J before the wrap"},
        {R - 2000, 1000, 3000, true, 2000, "wrapped, J after the wrap"},
        {R - 2000, 0, 3000, true, 3000, "wrapped, J at 0"},
        {R - 2000, 3000, 3000, true, 0, "wrapped, P = J"},
        {R - 2000, R - 2000, 3000, true, 5000, "wrapped, L = J"},
        {R - 2000, 4000, 3000, false, 5000, "wrapped, J past P"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        r->lastPlayCursor = c.last;
        r->jumpPending = 1;
        r->jumpPosition = c.jump;
        r->jumpBase = base;
        r->playedBytes = before;
        ASSERT_EQ(TrackStreamPosition(h, c.cursor), 0);
        EXPECT_EQ(r->jumpPending, c.reached ? 0 : 1);
        EXPECT_EQ(r->playedBytes, c.reached ? base + c.played : before + c.played);
        EXPECT_EQ(r->lastPlayCursor, c.cursor);
    }
}

TEST_F(SoundStream, EndlessEntryJumpsToItsLoopStart)
{
    HOLD_THE_SOUND_THREAD();
    HandleId h = AddSoundData(-1);
    ASSERT_EQ(AddEntry(h, "entry_b.wav", -1), 0) << ReadLog();
    ASSERT_EQ(PrimeStreamSound(h), 0);
    Bytes b = Pcm("entry_b.wav");
    ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
    PlayOn(h, (uint32_t)b.size() * 4 + 8820);
    const Bytes &played = RingOf(h)->played;
    for (size_t at = 0; at + b.size() <= played.size(); at += b.size())
        ASSERT_EQ(Slice(played, at, b.size()), b) << at;
    EXPECT_EQ(GetSoundPositionMs(h), 50);
    EXPECT_EQ(IsSoundPlaying(h), 1) << "an endless entry never ends";
}

TEST_F(SoundStream, AnEntrysRepeatCountPlaysItAgain)
{
    HOLD_THE_SOUND_THREAD();
    HandleId h = AddSoundData(-1);
    ASSERT_EQ(AddEntry(h, "entry_a.wav", 2), 0) << ReadLog();
    ASSERT_EQ(AddEntry(h, "entry_b.wav"), 0);
    ASSERT_EQ(PrimeStreamSound(h), 0);
    ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
    PlayToTheEnd(h);
    Bytes a = Pcm("entry_a.wav"), b = Pcm("entry_b.wav");
    Bytes want = Concat({&a, &a, &a, &b});
    const Bytes &played = RingOf(h)->played;
    ASSERT_GE(played.size(), want.size());
    EXPECT_EQ(Slice(played, 0, want.size()), want);
    EXPECT_TRUE(AllBytesAre(played, want.size(), 0));
}

TEST_F(SoundStream, EntriesRefused)
{
    HOLD_THE_SOUND_THREAD();
    HandleId h = LoadStream("entry_a.wav");
    ASSERT_NE(h, -1);
    ASSERT_EQ(AddEntry(h, "entry_b.wav"), 0);
    ASSERT_EQ(AddEntry(h, "entry_a.wav"), 0);
    ClearLog();
    EXPECT_EQ(AddEntry(h, "entry_b.wav"), -1);
    std::string log = ReadLog();
    EXPECT_NE(log.find("ストリーム風サウンドの制御データ領域がいっぱいです\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("右記のＷＡＶファイルのセットアップに失敗しました："), std::string::npos);
    EXPECT_EQ(TestSoundRecord(h)->entryCount, 3);

    HandleId other = LoadStream("entry_a.wav");
    ClearLog();
    EXPECT_EQ(AddEntry(other, "entry_22050.wav"), -1);
    EXPECT_NE(ReadLog().find("フォーマットの違う音声データは同時に使うことは出来ません"), std::string::npos);
    EXPECT_EQ(TestSoundRecord(other)->entryCount, 1);
    EXPECT_EQ(AddEntry(other, "missing.wav"), -1);
    EXPECT_NE(ReadLog().find("右記のＷＡＶファイルのロードに失敗しました："), std::string::npos);

    ASSERT_EQ(StartSoundPlayback(other, 1, 1), 0);
    ClearLog();
    EXPECT_EQ(AddEntry(other, "entry_b.wav"), -1);
    EXPECT_NE(ReadLog().find("既に再生中のストリームサウンドデータにデータを追加しようとしました\r\n"), std::string::npos);

    Bytes wav = Fixture("entry_b.wav");
    HandleId inMemory = LoadSoundImage(wav.data(), (int)wav.size(), 1, -1);
    ASSERT_NE(inMemory, -1);
    ClearLog();
    EXPECT_EQ(AddEntry(inMemory, "entry_a.wav"), -1);
    EXPECT_NE(ReadLog().find("ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\r\n"),
              std::string::npos);
    EXPECT_EQ(AddEntry(MakeHandleId(HANDLEKIND_SOUND, 0, 999), "entry_a.wav"), -1);
}

TEST_F(SoundStream, RestartRulesAndResumingWithoutAGap)
{
    HOLD_THE_SOUND_THREAD();
    HandleId h = LoadStream("pcm16_stereo_44100.wav", 3);
    ASSERT_NE(h, -1) << ReadLog();
    EXPECT_EQ(TestSoundRecord(h)->entries[0].kind, 3) << "create mode 3 reads the open file";
    Bytes pcm = Pcm("pcm16_stereo_44100.wav");
    ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
    PlayOn(h, 70000);
    SoundRecord before = *TestSoundRecord(h);
    EXPECT_EQ(StartSoundPlayback(h, 1, 0), -1) << "a playing stream is not played again";
    EXPECT_EQ(TestSoundRecord(h)->writePosition, before.writePosition);
    EXPECT_EQ(TestSoundRecord(h)->readPosition, before.readPosition);
    EXPECT_EQ(IsSoundPlaying(h), 1);

    EXPECT_EQ(StopSoundPlayback(h), 0);
    EXPECT_EQ(IsSoundPlaying(h), 0);
    PlayOn(h, 50000); // stopped: nothing plays and nothing is refilled
    EXPECT_EQ(TestSoundRecord(h)->writePosition, before.writePosition);
    ASSERT_EQ(StartSoundPlayback(h, 1, 0), 0);
    PlayToTheEnd(h);
    const Bytes &played = RingOf(h)->played;
    ASSERT_GE(played.size(), pcm.size());
    EXPECT_EQ(Slice(played, 0, pcm.size()), pcm) << "resumed without a gap";

    // Restart 1 in the middle starts from the first entry again.
    RingOf(h)->played.clear();
    ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
    PlayOn(h, 40000);
    ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
    RingOf(h)->played.clear();
    PlayOn(h, 40000);
    EXPECT_EQ(RingOf(h)->played, Slice(pcm, 0, 40000));
}

TEST_F(SoundStream, ConvertsAnInMemorySoundUnderTheSameHandle)
{
    HOLD_THE_SOUND_THREAD();
    Bytes wav = Fixture("entry_a.wav");
    HandleId h = LoadSoundImage(wav.data(), (int)wav.size(), 2, -1);
    ASSERT_NE(h, -1);
    EXPECT_EQ(TestSoundRecord(h)->kind, 0);
    ASSERT_EQ(ConvertSoundToStream(h), 0) << ReadLog();
    EXPECT_EQ(TestSoundRecord(h)->kind, 1);
    EXPECT_EQ(ConvertSoundToStream(h), 0);
    EXPECT_EQ(GetSoundSampleCount(h), 13230);
    ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
    PlayToTheEnd(h);
    Bytes a = Pcm("entry_a.wav");
    EXPECT_EQ(Slice(RingOf(h)->played, 0, a.size()), a);
    EXPECT_EQ(ConvertSoundToStream(-1), -1);
}

TEST_F(SoundStream, ARingThatCannotBeMadeFailsTheLoad)
{
    HOLD_THE_SOUND_THREAD();
    TheFakeRings().failCreate = 1;
    EXPECT_EQ(LoadStream("entry_a.wav"), -1);
    Bytes longWav = Riff({{"fmt ", PcmFmt(1, 8000, 8)}, {"data", Bytes(8000 * 181, 0x80)}});
    EXPECT_EQ(LoadSoundImage(longWav.data(), (int)longWav.size(), 1, -1), -1);
    std::string log = ReadLog();
    EXPECT_NE(log.find("ストリーム風サウンドバッファの作成に失敗しました"), std::string::npos);
    EXPECT_EQ(g_Sound.soundCount, 0) << "the failed loads leave no handle";
    TheFakeRings().failCreate = 0;
    EXPECT_NE(LoadStream("entry_a.wav"), -1) << "and the process goes on";
}
