// Sound system start-up and shut-down on the test sink (or without any
// device in the silent run), the primary format, settings and remnants.
#include "VnSoundTestKit.h"

using namespace Vornel;
using namespace VnSoundTest;

namespace {

// Positions of the texts in the log, each after the one before; npos when missing.
void ExpectInOrder(const std::string &log, const std::vector<std::string> &texts)
{
    // Each text is searched from just after the previous match. A missing text is reported and
    // does not move the start, so the texts after it are still checked.
    size_t at = 0;
    for (const std::string &t : texts) {
        size_t found = log.find(t, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << t << "\n" << log;
        if (found != std::string::npos)
            at = found + t.size();
    }
}

class SoundSystem : public SoundSystemTest {};

} // namespace

TEST_F(SoundSystem, StartsLogsTheDeviceAndEndsAfterTheThreadAnswered)
{
    // In the silent run only the first three log lines appear, and no thread or interface exists.
    if (!Device()) {
        // Initialize fails without an output device: the engine runs silent.
        ExpectInOrder(ReadLog(), {"DirectSound の初期化を行います\r\n", "DirectSound インターフェースの取得を行います....  成功\r\n",
                                  "引き続きインターフェースの初期化処理...  初期化に失敗しました\r\n"});
        EXPECT_EQ(ReadLog().find("DirectSound の初期化は正常に終了しました"), std::string::npos);
        EXPECT_EQ(g_Sound.directSound, nullptr);
        EXPECT_EQ(g_Sound.thread, nullptr);
        return;
    }
    ExpectInOrder(ReadLog(), {
                                 "DirectSound の初期化を行います\r\n",
                                 "DirectSound インターフェースの取得を行います....  成功\r\n",
                                 "引き続きインターフェースの初期化処理...  成功\r\n",
                                 "DirectSound デバイスを列挙します\r\n",
                                 "モジュール名:",
                                 "ドライバ記述:",
                                 "最大サンプリングレート:",
                                 "KHz 最小サンプリングレート:",
                                 "総サウンドメモリ領域:",
                                 "利用可能サンプリング精度\r\n",
                                 " プライマリ １６bit = OK  ８bit = ",
                                 " セカンダリ １６bit = OK  ８bit = ",
                                 "利用可能チャンネル\r\n",
                                 " プライマリ MONO = ",
                                 " セカンダリ MONO = ",
                                 "DirectSound の初期化は正常に終了しました\r\n",
                             });
    // The device listing indents the log while it writes. The indent must be back at 0 afterwards.
    EXPECT_EQ(g_System.LogIndent, 0) << "every indent of the listing is closed";
    EXPECT_NE(g_Sound.silent, nullptr);
    EXPECT_NE(g_Sound.thread, nullptr);
    // stopWord is 0 while the sound thread runs. After the end it reads 2.
    EXPECT_EQ(g_Sound.stopWord.load(), 0);
    EXPECT_EQ(GetSoundCreateMode(), 0);
    EXPECT_EQ(g_Sound.vorbisWidth, 2);

    // A second start changes nothing.
    IDirectSound *ds = g_Sound.directSound;
    // A second start fails and keeps the existing interface.
    EXPECT_EQ(StartSoundSystem(), -1);
    EXPECT_EQ(g_Sound.directSound, ds);

    EXPECT_EQ(EndSoundSystem(), 0);
    EXPECT_EQ(g_Sound.stopWord.load(), 2) << "the thread answered before the end returned";
    EXPECT_EQ(g_Sound.thread, nullptr);
    EXPECT_EQ(g_Sound.directSound, nullptr);
    EXPECT_EQ(g_Sound.primary, nullptr);
    EXPECT_EQ(g_Sound.silent, nullptr);
    EXPECT_NE(ReadLog().find("DirectSound の終了処理は正常に終了しました\r\n"), std::string::npos);
    // A second end is refused because nothing is running.
    EXPECT_EQ(EndSoundSystem(), -1);

    // It starts again after an end.
    EXPECT_EQ(StartSoundSystem(), 0);
}

TEST_F(SoundSystem, WithoutDirectSoundEveryCallRefuses)
{
    if (Device())
        EndSoundSystem();
    Bytes wav = Riff({{"fmt ", PcmFmt(1, 8000, 8)}, {"data", Ramp(800)}});
    HandleId fake = MakeHandleId(HANDLEKIND_SOUND, 0, 0);
    EXPECT_EQ(LoadSoundFile("missing.wav", 3, -1), -1);
    EXPECT_EQ(LoadSoundImage(wav.data(), (int)wav.size(), 3, -1), -1);
    EXPECT_EQ(StartSoundPlayback(fake, 1, 1), -1);
    EXPECT_EQ(StopSoundPlayback(fake), -1);
    EXPECT_EQ(IsSoundPlaying(fake), -1);
    EXPECT_EQ(SetSoundVolume(153, fake), -1);
    EXPECT_EQ(GetSoundSampleCount(fake), -1);
    EXPECT_EQ(GetSoundLengthMs(fake), -1);
    EXPECT_EQ(GetSoundPositionMs(fake), -1);
    EXPECT_EQ(DeleteSoundHandle(fake, 0), -1);
    EXPECT_EQ(DeleteAllSounds(0), -1);
    EXPECT_EQ(DeleteAllMidi(), -1);
    EXPECT_EQ(PollMidiStatus(), -1);
    EXPECT_EQ(DeleteAllSoftSoundData(), -1);
    EXPECT_EQ(DeleteAllSoftPlayers(), -1);
    EXPECT_EQ(EndSoundSystem(), -1);
    // The engine's shut-down steps still answer.
    EXPECT_EQ(StopDirectPlayback(), 0);
    EXPECT_EQ(OnMciNotify(), 0);
}

TEST(SoundPrimaryFormat, FollowsTheDeviceCaps)
{
    struct Case {
        DWORD flags, maxRate;
        int channels;
        DWORD rate;
        int bits;
    } cases[] = {
        {DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY16BIT, 192000, 2, 44100, 16},
        {DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY16BIT, 44100, 2, 44100, 16},
        {DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY16BIT, 22050, 2, 22050, 16},
        {DSCAPS_PRIMARYMONO | DSCAPS_PRIMARY8BIT, 48000, 1, 44100, 8},
        {DSCAPS_PRIMARY16BIT, 11025, 1, 11025, 16},
        {DSCAPS_PRIMARYSTEREO, 8000, 2, 8000, 8},
    };
    // The rate is capped at 44100: 192000 and 48000 both give 44100, while lower maxima are used
    // as they are. Without the stereo flag there is one channel, and without the 16-bit flag there
    // are 8 bits. Example: 16/8 × 2 gives a block of 4 and 4 × 44100 = 176400 bytes a second.
    for (const Case &c : cases) {
        WAVEFORMATEX f = PrimaryFormatFor({c.flags, c.maxRate});
        EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(f.nChannels, c.channels) << c.flags;
        EXPECT_EQ(f.nSamplesPerSec, c.rate) << c.maxRate;
        EXPECT_EQ(f.wBitsPerSample, c.bits) << c.flags;
        EXPECT_EQ(f.nBlockAlign, c.bits / 8 * c.channels);
        EXPECT_EQ(f.nAvgBytesPerSec, f.nBlockAlign * c.rate);
    }
}

TEST(SoundSettings, CreateModeAndDecoderMask)
{
    struct Case {
        int mode, result, stored;
    } cases[] = {{2, 0, 2}, {1, 0, 0}, {3, 0, 3}, {4, -1, 3}, {-1, -1, 3}, {0, 0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(SetSoundCreateMode(c.mode), c.result) << c.mode;
        EXPECT_EQ(GetSoundCreateMode(), c.stored) << c.mode;
    }
    // Any integer is stored as given, the negative one included.
    for (int mask : {-5, 0x1F, 12345, 0}) {
        EXPECT_EQ(SetSoundDecoderMask(mask), 0);
        EXPECT_EQ(GetSoundDecoderMask(), mask);
    }
}

TEST(SoundVolume, WorkedValues)
{
    struct Case {
        int volume, directSound;
    } cases[] = {{255, 0}, {200, -105}, {153, -221}, {128, -299}, {1, -2406}, {0, -10000},
                 {300, 0}, {256, 0},    {-5, -10000}};
    for (const Case &c : cases)
        EXPECT_EQ(SoundVolumeToDirectSound(c.volume), c.directSound) << c.volume;
}

TEST_F(SoundSystem, CaptureHeaderMidiAndSoftSoundRemnants)
{
    // With no capture open, finishing is refused, and a second finish after a successful one is
    // refused as well.
    EXPECT_EQ(FinishCaptureWav(), -1);
    std::string path = PathInFolder("capture.wav");
    ASSERT_EQ(TestOpenCapture(path.c_str(), 1000), 0);
    EXPECT_EQ(FinishCaptureWav(), 0);
    EXPECT_EQ(FinishCaptureWav(), -1);
    std::string bytes = VornelTest::ReadFileBytes(path);
    Bytes want;
    Put(want, "RIFF");
    // 1000 frames of 4 bytes give 4000 data bytes. The RIFF size adds "WAVE" (4), the fmt chunk
    // header (8) and body (18), and the data header (8): 38 in all.
    Put(want, 4000 + 38, 4);
    Put(want, "WAVEfmt ");
    Put(want, 18, 4);
    Put(want, FmtBody(1, 2, 44100, 176400, 4, 16, 18));
    Put(want, "data");
    Put(want, 4000, 4);
    EXPECT_TRUE(Bytes(bytes.begin(), bytes.end()) == want);

    if (!Device())
        return;
    // A MIDI record is placed at slot 3, and its handle is checked, stopped and deleted.
    HandleId midi = TestInsertMidi(3);
    ASSERT_NE(midi, -1);
    EXPECT_EQ(CheckMidi(midi), 0);
    EXPECT_EQ(StopMidi(midi), 0);
    EXPECT_EQ(PollMidiStatus(), 0);
    // Slots of 256 and above are never MIDI handles.
    HandleId high = MakeHandleId(HANDLEKIND_MIDI, HandleCheckOf(midi), 256);
    EXPECT_EQ(CheckMidi(high), -1);
    EXPECT_EQ(StopMidi(high), -1);
    EXPECT_EQ(DeleteMidi(high), -1);
    // A sound-kind handle is refused by the MIDI delete even with a matching check and slot.
    EXPECT_EQ(DeleteMidi(MakeHandleId(HANDLEKIND_SOUND, HandleCheckOf(midi), 3)), -1);
    EXPECT_EQ(DeleteMidi(midi), 0);
    EXPECT_EQ(DeleteMidi(midi), -1);
    TestInsertMidi(0);
    TestInsertMidi(255);
    // The high-water mark is one past the highest slot used, 255.
    EXPECT_EQ(g_Sound.midiHighWater, 256);
    EXPECT_EQ(DeleteAllMidi(), 0);
    EXPECT_EQ(g_Sound.midiCount, 0);
    EXPECT_EQ(g_Sound.midiHighWater, 0);

    EXPECT_EQ(RemoveSoftSoundStore(MakeHandleId(HANDLEKIND_SOFTSOUND, 0, 0)), -1);
    // Handle -1 is refused.
    EXPECT_EQ(DeleteSoftPlayerHandle(-1), -1);
    EXPECT_EQ(DeleteAllSoftSoundData(), 0);
    EXPECT_EQ(DeleteAllSoftPlayers(), 0);
    EXPECT_EQ(StopDirectPlayback(), 0);
}
