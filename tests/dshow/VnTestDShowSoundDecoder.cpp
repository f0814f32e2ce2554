// MP3 through DirectShow as a sound decoder: the PCM against the ACM decode
// of the same file, in-memory and stream sounds made from it, the stall
// guard of the completion wait, and the refusals without a device.
#include "VnDShowTestKit.h"
#include "VnLogCapture.h"
#include "VnPcmCompare.h"

#include "sound/VnMp3DirectShow.h"
#include "system/VnSystem.h"


using namespace VornelTest;
using namespace Vornel;

namespace {

// Masks leaving one MP3 decoder: bit 3 skips ACM, bit 4 DirectShow.
const int ONLY_DIRECTSHOW = 0x0F, ONLY_ACM = 0x17;

class DShowSoundDecoder : public LogCaptureTest {
protected:
    void SetUp() override
    {
        LogCaptureTest::SetUp();
        m_blocksBefore = GetTrackedBlockCount();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        m_device = StartSoundSystem() == 0;
        EXPECT_EQ(m_device, !SilentSoundConfig());
    }
    void TearDown() override
    {
        EndSoundSystem();
        SetSoundDecoderMask(0);
        SetSoundCreateMode(0);
        TestSetMp3Stall(0, 0);
        TestSetGraphBuildLimit(0);
        TestSetMp3GraphWay(MP3_GRAPH_AUTO);
        TestSetMp3TeardownDelay(0);
        CoUninitialize();
        EXPECT_EQ(GetTrackedBlockCount(), m_blocksBefore) << "tracked blocks leaked";
        LogCaptureTest::TearDown();
    }
    bool LogHas(const char *line) const { return ReadLog().find(line) != std::string::npos; }

    struct Decode {
        int result = -1;
        int kind = -1;
        WAVEFORMATEX format = {};
        std::vector<int16_t> samples;
    };
    // Opens a decoder over the file image with the mask and decodes it whole.
    static Decode DecodeWith(const std::vector<BYTE> &file, int mask)
    {
        Decode out;
        SetSoundDecoderMask(mask);
        MemoryStream *ms = CreateMemoryStream(file.data(), (int)file.size());
        StreamSource source = MemoryStreamSource(ms);
        SoundDecoder d;
        out.result = OpenSoundDecoder(&source, &d);
        if (out.result == 0) {
            out.kind = d.kind;
            uint8_t *pcm = nullptr;
            uint32_t bytes = 0;
            out.result = DecodeWholeSound(&d, &out.format, &pcm, &bytes);
            if (out.result == 0) {
                out.samples.resize(bytes / 2);
                memcpy(out.samples.data(), pcm, out.samples.size() * 2);
                TrackedFree(pcm);
            }
            CloseSoundDecoder(&d);
        }
        CloseMemoryStream(ms);
        SetSoundDecoderMask(0);
        return out;
    }
    int32_t m_blocksBefore = 0;
    bool m_device = false;
};

} // namespace

TEST_F(DShowSoundDecoder, PcmCloseToTheAcmDecodeOfTheSameFile)
{
    std::vector<BYTE> file = ReadWholeFile(FixturePath("cbr44.mp3"));
    ASSERT_FALSE(file.empty());
    // Under Wine the graph joins the grabber directly, with or without a device.
    Decode shown = DecodeWith(file, ONLY_DIRECTSHOW);
    Decode acm = DecodeWith(file, ONLY_ACM);
    ASSERT_EQ(shown.result, 0) << ReadLog();
    ASSERT_EQ(acm.result, 0);
    EXPECT_EQ(shown.kind, DECODER_DIRECTSHOW);
    EXPECT_EQ(acm.kind, DECODER_ACM);
    EXPECT_EQ(shown.format.nSamplesPerSec, acm.format.nSamplesPerSec);
    EXPECT_EQ(shown.format.nChannels, acm.format.nChannels);
    EXPECT_EQ(shown.format.wBitsPerSample, 16);
    EXPECT_EQ(shown.format.nAvgBytesPerSec, 176400u);
    // The decoders differ by their delay and padding, by a few frames at most.
    long difference = (long)shown.samples.size() - (long)acm.samples.size();
    EXPECT_LT(labs(difference), 2 * 1152 * 2 * 2) << shown.samples.size() << " vs " << acm.samples.size();
    int lag = 0;
    double c = BestCorrelation(shown.samples, acm.samples, 2, 2 * 2400, &lag);
    EXPECT_GT(c, 0.98) << "at lag " << lag;
}

TEST_F(DShowSoundDecoder, InMemoryAndStreamSoundsOfADirectShowMp3)
{
    if (!m_device)
        return;
    std::string path = FixturePath("cbr44.mp3");
    SetSoundDecoderMask(0x08); // no ACM for MP3
    HandleId memory = LoadSoundFile(path.c_str(), 1, -1);
    ASSERT_NE(memory, -1) << ReadLog();
    SoundRecord *m = TestSoundRecord(memory);
    EXPECT_EQ(m->kind, 0);
    int samples = GetSoundSampleCount(memory);
    EXPECT_NEAR(samples, 88200, 3000);
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        SetSoundCreateMode(mode);
        HandleId h = LoadSoundFile(path.c_str(), 1, -1);
        SetSoundCreateMode(0);
        ASSERT_NE(h, -1) << ReadLog();
        SoundRecord *r = TestSoundRecord(h);
        EXPECT_EQ(r->kind, 1);
        EXPECT_EQ(r->entries[0].decoder.kind, DECODER_DIRECTSHOW);
        EXPECT_EQ(GetSoundSampleCount(h), samples);
        // The primed ring holds the same PCM as the in-memory sound.
        void *p1, *p2;
        DWORD n1, n2;
        ASSERT_EQ(LockPlayBuffer(&r->buffers[0], 0, 132300, &p1, &n1, &p2, &n2), 0);
        EXPECT_EQ(n1, 132300u);
        EXPECT_EQ(memcmp(p1, m->pcm, 132300), 0);
        UnlockPlayBuffer(&r->buffers[0], p1, n1, p2, n2);
        ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
        // On a loaded machine the mixer lags: up to ten seconds for 200 ms.
        int position = 0;
        for (DWORD start = GetTickCount(); position < 200 && GetTickCount() - start < 10000; Sleep(5))
            position = GetSoundPositionMs(h);
        EXPECT_GE(position, 200);
        EXPECT_EQ(DeleteSoundHandle(h, 0), 0);
    }
}

// A graph that stops bringing PCM ends the wait as an error instead of
// holding the caller and the sound lock.
TEST_F(DShowSoundDecoder, StalledGraphEndsTheWaitAsAnError)
{
    std::vector<BYTE> file = ReadWholeFile(FixturePath("cbr44.mp3"));
    ASSERT_FALSE(file.empty());
    TestSetMp3Stall(400, 1);
    DirectShowPcm pcm;
    WAVEFORMATEX format;
    DWORD start = GetTickCount();
    EXPECT_EQ(ConvertMp3ToPcm(file.data(), (int64_t)file.size(), &pcm, &format), -1);
    EXPECT_EQ(pcm.data, nullptr);
    EXPECT_TRUE(LogHas("MP3変換の途中でエラーが発生しました")) << ReadLog();
    EXPECT_GE(GetTickCount() - start, 400u);
    EXPECT_LT(GetTickCount() - start, 10000u) << "the stall limit ended it";
}

// A graph whose construction passes its limit is given up: the open fails
// with the construction's line, soon after the limit, and leaves nothing.
TEST_F(DShowSoundDecoder, GraphConstructionPastItsLimitFails)
{
    std::vector<BYTE> file = ReadWholeFile(FixturePath("cbr44.mp3"));
    ASSERT_FALSE(file.empty());
    TestSetGraphBuildLimit(1);
    DirectShowPcm pcm;
    WAVEFORMATEX format;
    DWORD start = GetTickCount();
    EXPECT_EQ(ConvertMp3ToPcm(file.data(), (int64_t)file.size(), &pcm, &format), -1);
    DWORD took = GetTickCount() - start;
    TestSetGraphBuildLimit(0);
    EXPECT_EQ(pcm.data, nullptr);
    EXPECT_TRUE(LogHas("グラフの構築に失敗しました")) << ReadLog();
    EXPECT_LT(took, 5000u) << "the limit and the grace after the cut";
    // The same file converts again with the normal limit.
    ASSERT_EQ(ConvertMp3ToPcm(file.data(), (int64_t)file.size(), &pcm, &format), 0) << ReadLog();
    EXPECT_GT(pcm.bytes, 100000);
    TrackedFree(pcm.data);
}

// A graph whose stop is held up (Wine's parser does this now and then) is
// left to finish its teardown alone: the PCM is the caller's, and so is the
// file image, which the graph no longer reads.
TEST_F(DShowSoundDecoder, AHeldUpTeardownKeepsThePcmAndFreesTheFileImage)
{
    const DWORD delay = 4000;
    std::vector<BYTE> *file = new std::vector<BYTE>(ReadWholeFile(FixturePath("cbr44.mp3")));
    ASSERT_FALSE(file->empty());
    TestSetMp3TeardownDelay(delay);
    DirectShowPcm pcm;
    WAVEFORMATEX format;
    DWORD start = GetTickCount();
    int result = ConvertMp3ToPcm(file->data(), (int64_t)file->size(), &pcm, &format);
    DWORD took = GetTickCount() - start;
    memset(file->data(), 0xCC, file->size());
    delete file;
    ASSERT_EQ(result, 0) << ReadLog();
    EXPECT_LT(took, delay - 500) << "the call waited for the teardown";
    EXPECT_TRUE(LogHas("MP3変換用グラフの停止が遅れているため、解放を待たずに続けます")) << ReadLog();
    EXPECT_NEAR((double)pcm.bytes / 4, 88200, 3000);
    TrackedFree(pcm.data);
    Sleep(delay); // the teardown ends while the test still runs
}

TEST_F(DShowSoundDecoder, WithoutADeviceTheMp3EntryPointsRefuse)
{
    if (m_device)
        EndSoundSystem();
    std::vector<BYTE> file = ReadWholeFile(FixturePath("cbr44.mp3"));
    ASSERT_FALSE(file.empty());
    SetSoundDecoderMask(0x08);
    for (int mode : {0, 2, 3}) {
        SetSoundCreateMode(mode);
        EXPECT_EQ(LoadSoundFile(FixturePath("cbr44.mp3").c_str(), 1, -1), -1) << mode;
        EXPECT_EQ(LoadSoundImage(file.data(), (int)file.size(), 1, -1), -1) << mode;
    }
    SetSoundCreateMode(0);
    if (!SilentSoundConfig())
        return;
    // Render needs the default audio renderer, so the decoder and the
    // conversion built that way need a device; joined directly they do not.
    TestSetMp3GraphWay(MP3_GRAPH_RENDER);
    EXPECT_EQ(DecodeWith(file, ONLY_DIRECTSHOW).result, -1);
    DirectShowPcm pcm;
    WAVEFORMATEX format;
    EXPECT_EQ(ConvertMp3ToPcm(file.data(), (int64_t)file.size(), &pcm, &format), -1);
    EXPECT_EQ(pcm.data, nullptr);
    TestSetMp3GraphWay(MP3_GRAPH_DIRECT);
    Decode joined = DecodeWith(file, ONLY_DIRECTSHOW);
    EXPECT_EQ(joined.result, 0) << ReadLog();
    EXPECT_EQ(joined.kind, DECODER_DIRECTSHOW);
    EXPECT_NEAR((double)joined.samples.size() / 2, 88200, 3000);
}
