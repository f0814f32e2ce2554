// Sound handles and play buffers on the test sink: loading, the buffer
// rotation, volumes, waits, loops, positions and the handle table.
#include "VnSoundTestKit.h"

using namespace Vornel;
using namespace VnSoundTest;

namespace {

class SoundPlayback : public SoundSystemTest {
protected:
    void SetUp() override
    {
        SoundSystemTest::SetUp();
        // Without a device loading refuses; the refusals of the other
        // calls are covered by the SoundSystem tests.
        if (!Device()) {
            EXPECT_EQ(Load(SineWav(20), 1), -1);
        }
    }
    // A stereo 16-bit 44100 Hz sine of the given length.
    static Bytes SineWav(int ms, double hz = 1000)
    {
        return Riff({{"fmt ", PcmFmt(2, 44100, 16)}, {"data", Sine16(44100 * ms / 1000, 2, hz, 44100, 0.5)}});
    }
    static HandleId Load(const Bytes &wav, int count)
    {
        return LoadSoundImage(wav.data(), (int)wav.size(), count, -1);
    }
    // Waits (at most 3 s: a busy machine can stall the mixer) until the
    // buffer's play cursor has passed the byte offset.
    static bool WaitForPosition(HandleId h, int index, DWORD bytes)
    {
        for (int i = 0; i < 600; i++) {
            PlayBufferProbe p = {};
            TestProbePlayBuffer(h, index, &p);
            if (p.playCursor >= bytes)
                return true;
            Sleep(5);
        }
        return false;
    }
    static bool WaitUntilSilent(HandleId h)
    {
        for (int i = 0; i < 600 && IsSoundPlaying(h) == 1; i++)
            Sleep(5);
        return IsSoundPlaying(h) == 0;
    }
    static PlayBufferProbe Probe(HandleId h, int index)
    {
        PlayBufferProbe p = {};
        EXPECT_EQ(TestProbePlayBuffer(h, index, &p), 0);
        return p;
    }
};

} // namespace

// The playback checks need the sink: the silent run stops after SetUp's.
#define NEEDS_DEVICE()                                                                                           \
    do {                                                                                                         \
        if (!Device())                                                                                           \
            return;                                                                                              \
    } while (0)

TEST_F(SoundPlayback, LoadsIntoBuffersHoldingThePcm)
{
    NEEDS_DEVICE();
    Bytes wav = SineWav(500);
    HandleId h = Load(wav, 3);
    ASSERT_NE(h, -1) << ReadLog();
    EXPECT_EQ(HandleKindOf(h), HANDLEKIND_SOUND);
    SoundRecord *r = TestSoundRecord(h);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->bufferCount, 3);
    EXPECT_EQ(r->kind, 0);
    EXPECT_EQ(r->frequency, 44100);
    EXPECT_EQ(r->pcmSize, 44100 / 2 * 4);
    ASSERT_NE(r->pcmUseCount, nullptr);
    EXPECT_EQ(*r->pcmUseCount, 1);
    EXPECT_EQ(GetSoundSampleCount(h), 22050);
    EXPECT_EQ(GetSoundLengthMs(h), 500);
    // The buffer holds the decoded bytes.
    void *p1, *p2;
    DWORD n1, n2;
    ASSERT_EQ(LockPlayBuffer(&r->buffers[0], 0, (uint32_t)r->pcmSize, &p1, &n1, &p2, &n2), 0);
    EXPECT_EQ(n1, (DWORD)r->pcmSize);
    EXPECT_EQ(0, memcmp(p1, wav.data() + 44, n1));
    UnlockPlayBuffer(&r->buffers[0], p1, n1, p2, n2);
    EXPECT_EQ(DeleteSoundHandle(h, 0), 0);
    EXPECT_EQ(DeleteSoundHandle(h, 0), -1);
    EXPECT_EQ(StartSoundPlayback(h, 1, 1), -1);
}

TEST_F(SoundPlayback, BufferCountsAndFailedBuffers)
{
    NEEDS_DEVICE();
    Bytes wav = SineWav(100);
    std::string path = PathInFolder("tone.wav");
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written;
    WriteFile(f, wav.data(), (DWORD)wav.size(), &written, nullptr);
    CloseHandle(f);

    HandleId h = LoadSoundFile(path.c_str(), 15, -1);
    ASSERT_NE(h, -1);
    EXPECT_EQ(TestSoundRecord(h)->bufferCount, 10);
    EXPECT_EQ(Load(wav, 11), -1);
    EXPECT_EQ(g_Sound.soundCount, 1) << "a refused count takes no slot";

    // The second duplicate (the third buffer) fails: two buffers remain.
    TestFailDuplicateAt(2);
    HandleId two = Load(wav, 5);
    ASSERT_NE(two, -1);
    EXPECT_EQ(TestSoundRecord(two)->bufferCount, 2);
    TestFailDuplicateAt(0);

    // Without the static buffer the plainer retry serves.
    TestFailStaticCreate(1);
    HandleId plain = Load(wav, 1);
    ASSERT_NE(plain, -1);
    EXPECT_TRUE(Probe(plain, 0).valid);
    TestFailStaticCreate(0);

    TestSetSoftwareBufferFlag(1);
    HandleId soft = Load(wav, 2);
    EXPECT_NE(soft, -1);
    TestSetSoftwareBufferFlag(0);

    EXPECT_EQ(LoadSoundFile("missing.wav", 3, -1), -1);
    std::string log = ReadLog();
    EXPECT_NE(log.find("右記のファイルのオープンに失敗しました：missing.wav"), std::string::npos);
    EXPECT_NE(log.find("右記の音声ファイルのロードに失敗しました_1：missing.wav"), std::string::npos);
    Bytes junk(1000, 0x11);
    EXPECT_EQ(Load(junk, 1), -1);
    EXPECT_NE(ReadLog().find("音声ファイルのＰＣＭへの変換に失敗しました"), std::string::npos);
    EXPECT_EQ(DeleteAllSounds(0), 0);
    EXPECT_EQ(g_Sound.soundCount, 0);
}

TEST_F(SoundPlayback, RotationOverThreeBuffers)
{
    NEEDS_DEVICE();
    HandleId h = Load(SineWav(1000), 3);
    ASSERT_NE(h, -1);
    SoundRecord *r = TestSoundRecord(h);
    int used[4];
    for (int i = 0; i < 4; i++) {
        if (i == 3) {
            ASSERT_TRUE(WaitForPosition(h, 2, 4000)) << "buffer 2 never moved on";
        }
        ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
        used[i] = r->currentBuffer;
    }
    EXPECT_EQ(used[0], 1);
    EXPECT_EQ(used[1], 2);
    EXPECT_EQ(used[2], 0);
    EXPECT_EQ(used[3], 1);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(Probe(h, i).status & DSBSTATUS_PLAYING) << i;
    // The fourth play restarted buffer 1 from its start.
    EXPECT_LT(Probe(h, 1).playCursor, Probe(h, 2).playCursor);
    EXPECT_EQ(IsSoundPlaying(h), 1);

    // With restart 0 a still playing next buffer plays nothing.
    DWORD before = Probe(h, 2).playCursor;
    ASSERT_EQ(StartSoundPlayback(h, 1, 0), 0);
    EXPECT_EQ(r->currentBuffer, 2);
    EXPECT_GE(Probe(h, 2).playCursor, before);

    EXPECT_EQ(StopSoundPlayback(h), 0);
    EXPECT_EQ(IsSoundPlaying(h), 0);
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(Probe(h, i).status & DSBSTATUS_PLAYING) << i;
}

TEST_F(SoundPlayback, OneBufferResumesWhereItStopped)
{
    NEEDS_DEVICE();
    HandleId h = Load(SineWav(1000), 1);
    ASSERT_NE(h, -1);
    ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
    ASSERT_TRUE(WaitForPosition(h, 0, 100 * 177)) << "the position never advanced";
    StopSoundPlayback(h);
    int stoppedAt = GetSoundPositionMs(h);
    EXPECT_GE(stoppedAt, 100);
    EXPECT_LT(stoppedAt, 1000);
    ASSERT_EQ(StartSoundPlayback(h, 1, 0), 0);
    EXPECT_GE(GetSoundPositionMs(h), stoppedAt);
    ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
    EXPECT_LT(GetSoundPositionMs(h), stoppedAt);
}

TEST_F(SoundPlayback, VolumesOnEveryBuffer)
{
    NEEDS_DEVICE();
    HandleId h = Load(SineWav(100), 3);
    ASSERT_NE(h, -1);
    struct Case {
        int volume, directSound;
    } cases[] = {{255, 0}, {200, -105}, {153, -221}, {128, -299}, {1, -2406}, {0, -10000}, {300, 0}};
    for (const Case &c : cases) {
        ASSERT_EQ(SetSoundVolume(c.volume, h), 0);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(Probe(h, i).volume, c.directSound) << c.volume << " buffer " << i;
        EXPECT_EQ(TestSoundRecord(h)->volume, c.directSound);
    }
    // The stored volume goes onto the buffer chosen by a later play.
    SetSoundVolume(153, h);
    SelectNextPlayBuffer(TestSoundRecord(h), 1);
    EXPECT_EQ(Probe(h, TestSoundRecord(h)->currentBuffer).volume, -221);
}

TEST_F(SoundPlayback, WaitPlayLoopAndBackgroundPlay)
{
    NEEDS_DEVICE();
    HandleId shortSound = Load(SineWav(200), 1);
    ASSERT_NE(shortSound, -1);
    DWORD start = GetTickCount();
    ASSERT_EQ(StartSoundPlayback(shortSound, 0, 1), 0);
    DWORD waited = GetTickCount() - start;
    // Wine's mixer moves the play cursor as it fills the device's buffer,
    // up to a period (measured 56 ms) ahead of the clock; an unwaited start
    // returns within a few milliseconds.
    EXPECT_GE(waited, 100u) << "type 0 waits for the end";
    EXPECT_LT(waited, 3000u);
    EXPECT_EQ(IsSoundPlaying(shortSound), 0);

    HandleId tick = Load(SineWav(50), 1);
    ASSERT_EQ(StartSoundPlayback(tick, 3, 1), 0);
    ASSERT_EQ(StartSoundPlayback(shortSound, 1, 1), 0);
    EXPECT_EQ(IsSoundPlaying(shortSound), 1);
    EXPECT_TRUE(WaitUntilSilent(shortSound)) << "type 1 plays once";
    EXPECT_EQ(IsSoundPlaying(tick), 1) << "type 3 loops over its 50 ms";
    // Only the value 3 loops.
    HandleId two = Load(SineWav(50), 1);
    ASSERT_EQ(StartSoundPlayback(two, 2, 1), 0);
    EXPECT_TRUE(WaitUntilSilent(two));
    EXPECT_EQ(StopSoundPlayback(tick), 0);
    EXPECT_EQ(IsSoundPlaying(tick), 0);
}

TEST_F(SoundPlayback, SlotRuleAndTableLimit)
{
    NEEDS_DEVICE();
    Bytes wav = SineWav(20);
    HandleId h[4];
    for (int i = 0; i < 3; i++)
        h[i] = Load(wav, 1);
    EXPECT_EQ(HandleSlotOf(h[0]), 0);
    EXPECT_EQ(HandleSlotOf(h[2]), 2);
    EXPECT_NE(HandleCheckOf(h[0]), HandleCheckOf(h[1]));
    DeleteSoundHandle(h[1], 0);
    h[3] = Load(wav, 1);
    EXPECT_EQ(HandleSlotOf(h[3]), 3) << "a new sound goes above the highest live one";
    DeleteSoundHandle(h[2], 0);
    DeleteSoundHandle(h[3], 0);
    EXPECT_EQ(g_Sound.soundHighWater, 1);
    HandleId again = Load(wav, 1);
    EXPECT_EQ(HandleSlotOf(again), 1);
    // A stale handle of the reused slot is refused.
    EXPECT_EQ(IsSoundPlaying(h[1]), -1);
    DeleteAllSounds(0);

    // The table limit, then the lowest free slot once the top is reached.
    for (int i = 0; i < SOUND_TABLE_SIZE; i++)
        ASSERT_NE(AddSoundData(-1), -1) << i;
    EXPECT_EQ(AddSoundData(-1), -1);
    EXPECT_NE(ReadLog().find("サウンドの数が許容量を越えました\r\n"), std::string::npos);
    SoundRecord *r5 = g_Sound.sounds[5];
    DeleteSoundHandle(MakeHandleId(HANDLEKIND_SOUND, r5->check, 5), 0);
    HandleId refill = AddSoundData(-1);
    EXPECT_EQ(HandleSlotOf(refill), 5);
    EXPECT_EQ(DeleteAllSounds(0), 0);
    EXPECT_EQ(g_Sound.soundCount, 0);
    EXPECT_EQ(g_Sound.soundHighWater, 0);
}
