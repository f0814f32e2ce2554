// Sound inside the running engine: start-up and shut-down through the
// engine's sequences and the game's calls with a pumping window.
#include "VnSoundTestKit.h"
#include "VnTestWindowSupport.h"

using namespace Vornel;
using namespace VnSoundTest;

namespace {

void WriteBytes(const std::string &path, const Bytes &bytes)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(f, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(f);
}

Bytes Tone(int ms, double hz)
{
    return Riff({{"fmt ", PcmFmt(2, 44100, 16)}, {"data", Sine16(44100 * ms / 1000, 2, hz, 44100, 0.5)}});
}

// Pumps the engine's window for a while, as a game's frames would.
void PumpFor(int ms)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < (DWORD)ms;) {
        PumpWindowMessages();
        Sleep(5);
    }
}

} // namespace

TEST(SoundEngineWindow, TheGamesSoundCallsInsideTheEngine)
{
    VnTest::Watchdog watchdog(VnTest::kHungTestMs);
    VnTest::ScopedWorkFolder folder;
    VnTest::ResetEngineSettings("VnTestSound");
    ASSERT_EQ(StartEngine(), 0);
    const bool device = !SilentRun();
    EXPECT_EQ(g_Sound.directSound != nullptr, device);

    WriteBytes(folder.File("catch.wav"), Tone(150, 880));
    WriteBytes(folder.File("music.wav"), Tone(400, 440));
    HandleId catchSound = LoadSoundFile("catch.wav", 3, -1);
    HandleId music = LoadSoundFile("music.wav", 3, -1);
    EXPECT_EQ(catchSound != -1, device);
    EXPECT_EQ(music != -1, device);
    int expected = device ? 0 : -1;
    EXPECT_EQ(StartSoundPlayback(catchSound, 1, 1), expected);
    EXPECT_EQ(SetSoundVolume(153, music), expected);
    EXPECT_EQ(StartSoundPlayback(music, 3, 1), expected);
    for (int i = 0; i < 60; i++) {
        EXPECT_EQ(PumpWindowMessages(), 0);
        Sleep(10);
    }
    EXPECT_EQ(IsSoundPlaying(music), device ? 1 : -1);
    EXPECT_EQ(IsSoundPlaying(catchSound), device ? 0 : -1);
    EXPECT_EQ(StopSoundPlayback(music), expected);
    // A waiting play pumps the window until the sound ends.
    DWORD start = GetTickCount();
    EXPECT_EQ(StartSoundPlayback(catchSound, 0, 1), expected);
    if (device) {
        EXPECT_GE(GetTickCount() - start, 100u);
    }
    EXPECT_NE(GetEngineWindow(), nullptr);

    // Shut-down deletes the sounds and ends the thread while the window lives.
    ASSERT_EQ(ShutdownEngine(), 0);
    EXPECT_EQ(g_Sound.directSound, nullptr);
    EXPECT_EQ(g_Sound.soundCount, 0);
    EXPECT_EQ(GetTrackedBlockCount(), 0);
    std::vector<std::string> lines = VnTest::ReadLogLines(folder.File("Log.txt"));
    if (device) {
        VnTest::ExpectLinesInOrder(lines, {"DirectSound の初期化を行います",
                                           "DirectSound の初期化は正常に終了しました",
                                           "DirectSound の終了処理は正常に終了しました",
                                           "ウインドウが破棄されようとしています"});
        EXPECT_EQ(g_Sound.stopWord.load(), 2);
    } else {
        VnTest::ExpectLinesInOrder(lines, {"DirectSound の初期化を行います",
                                           "引き続きインターフェースの初期化処理...  初期化に失敗しました",
                                           "ウインドウが破棄されようとしています"});
    }
}

// What tests/sound/capture-test.sh records from the sink and checks: a
// 1 kHz sine at volume 153 waited for, then the game's catch sound and its
// looped music at volume 153, stopped. Plays only when that script asks.
TEST(SoundCaptureWindow, PlaysTheCapturedSequence)
{
    if (!getenv("VORNEL_CAPTURE_PLAY") || SilentRun())
        return;
    VnTest::Watchdog watchdog(VnTest::kHungTestMs);
    VnTest::ScopedWorkFolder folder;
    VnTest::ResetEngineSettings("VnTestSoundCapture");
    ASSERT_EQ(StartEngine(), 0);
    ASSERT_NE(g_Sound.directSound, nullptr);
    Bytes sine = Tone(1000, 1000), catchTone = Tone(150, 880), music = Tone(250, 440);
    HandleId a = LoadSoundImage(sine.data(), (int)sine.size(), 1, -1);
    HandleId b = LoadSoundImage(catchTone.data(), (int)catchTone.size(), 3, -1);
    HandleId c = LoadSoundImage(music.data(), (int)music.size(), 3, -1);
    ASSERT_TRUE(a != -1 && b != -1 && c != -1);
    // The output settles after start-up before the first note.
    PumpFor(1000);
    SetSoundVolume(153, a);
    EXPECT_EQ(StartSoundPlayback(a, 0, 1), 0);
    PumpFor(300);
    EXPECT_EQ(StartSoundPlayback(b, 1, 1), 0);
    PumpFor(450);
    SetSoundVolume(153, c);
    EXPECT_EQ(StartSoundPlayback(c, 3, 1), 0);
    PumpFor(1000);
    EXPECT_EQ(StopSoundPlayback(c), 0);
    PumpFor(300);
    ASSERT_EQ(ShutdownEngine(), 0);
}

// What capture-test.sh records for stream sounds: a 200 ms 1 kHz stream
// looped for 1.5 s (its loop points must not be heard), then a 600 ms
// 440 Hz stream played once, whose ring must stop after the data.
TEST(SoundCaptureWindow, PlaysTheStreamSequence)
{
    if (!getenv("VORNEL_CAPTURE_PLAY") || SilentRun())
        return;
    VnTest::Watchdog watchdog(VnTest::kHungTestMs);
    VnTest::ScopedWorkFolder folder;
    VnTest::ResetEngineSettings("VnTestSoundStreamCapture");
    ASSERT_EQ(StartEngine(), 0);
    ASSERT_NE(g_Sound.directSound, nullptr);
    // Whole periods, so the loop joins without a step.
    Bytes loop = Tone(200, 1000), once = Tone(600, 440);
    SetSoundCreateMode(2);
    HandleId a = LoadSoundImage(loop.data(), (int)loop.size(), 1, -1);
    HandleId b = LoadSoundImage(once.data(), (int)once.size(), 1, -1);
    SetSoundCreateMode(0);
    ASSERT_TRUE(a != -1 && b != -1);
    ASSERT_EQ(TestSoundRecord(a)->kind, 1);
    PumpFor(1000);
    EXPECT_EQ(StartSoundPlayback(a, 3, 1), 0);
    PumpFor(1500);
    EXPECT_EQ(StopSoundPlayback(a), 0);
    PumpFor(500);
    EXPECT_EQ(StartSoundPlayback(b, 1, 1), 0);
    PumpFor(1500);
    EXPECT_EQ(IsSoundPlaying(b), 0) << "the ring stopped after the data";
    ASSERT_EQ(ShutdownEngine(), 0);
}

// What capture-test.sh records for a converted and a looped stream: a 1 kHz
// sound muted and then made a stream, played (it must stay silent), then a
// 400 ms saw looped for 3.2 s, its position read every 2 ms, whose loop end
// falls on the cursor's 10 ms step (the saw must repeat without a break).
TEST(SoundCaptureWindow, PlaysTheConvertedAndLoopedStreams)
{
    if (!getenv("VORNEL_CAPTURE_PLAY") || SilentRun())
        return;
    VnTest::Watchdog watchdog(VnTest::kHungTestMs);
    VnTest::ScopedWorkFolder folder;
    VnTest::ResetEngineSettings("VnTestSoundConvertCapture");
    ASSERT_EQ(StartEngine(), 0);
    ASSERT_NE(g_Sound.directSound, nullptr);
    Bytes tone = Tone(500, 1000), saw = SawWav(17640);
    HandleId muted = LoadSoundImage(tone.data(), (int)tone.size(), 1, -1);
    SetSoundCreateMode(2);
    HandleId loop = LoadSoundImage(saw.data(), (int)saw.size(), 1, -1);
    SetSoundCreateMode(0);
    ASSERT_TRUE(muted != -1 && loop != -1);
    EXPECT_EQ(SetSoundVolume(0, muted), 0);
    ASSERT_EQ(ConvertSoundToStream(muted), 0);
    PumpFor(1000);
    EXPECT_EQ(StartSoundPlayback(muted, 1, 1), 0);
    PumpFor(800);
    EXPECT_EQ(StartSoundPlayback(loop, 3, 1), 0);
    EXPECT_LT(LongestStillPositionMs(loop, 3200, [] { PumpWindowMessages(); }), 500u);
    EXPECT_EQ(StopSoundPlayback(loop), 0);
    PumpFor(300);
    ASSERT_EQ(ShutdownEngine(), 0);
}
