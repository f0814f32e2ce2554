// MP3 to PCM through the engine's graph: whole conversions of generated
// files, the failures with their log lines, and the PCM buffer's growth.
#include "VnDShowTestKit.h"
#include "VnLogCapture.h"

#include "sound/VnMp3DirectShow.h"
#include "system/VnSystem.h"

#include <math.h>
#include <string.h>

using namespace VornelTest;
using namespace Vornel;

namespace {

class DShowConvert : public LogCaptureTest {
protected:
    void SetUp() override
    {
        LogCaptureTest::SetUp();
        m_blocksBefore = GetTrackedBlockCount();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override
    {
        TestSetMp3GraphWay(MP3_GRAPH_AUTO);
        CoUninitialize();
        EXPECT_EQ(GetTrackedBlockCount(), m_blocksBefore) << "tracked blocks leaked";
        LogCaptureTest::TearDown();
    }
    // Whether the line was logged after the mark (the log's size then).
    bool LogHas(const char *line, size_t mark = 0) const { return ReadLog().find(line, mark) != std::string::npos; }
    int32_t m_blocksBefore = 0;
};

// Both ways of building the graph. Render needs the default audio renderer,
// so without a device it stops at the graph; the direct join never asks
// for one.
struct GraphWay {
    int way;
    const char *name;
};
const GraphWay kGraphWays[] = {{MP3_GRAPH_RENDER, "Render"}, {MP3_GRAPH_DIRECT, "direct"}};

bool GraphBuilds(int way)
{
    return way == MP3_GRAPH_DIRECT || !SilentSoundConfig();
}

double Rms16(const uint8_t *data, size_t bytes)
{
    const int16_t *samples = (const int16_t *)data;
    size_t count = bytes / 2;
    double sum = 0;
    for (size_t i = 0; i < count; i++)
        sum += (double)samples[i] * samples[i];
    return count ? sqrt(sum / (double)count) : 0;
}

} // namespace

TEST_F(DShowConvert, WholeFileBecomesPcmOfTheConnectedFormat)
{
    // The encoder's source: two seconds of 44.1 kHz stereo 16-bit tones.
    std::vector<BYTE> tone = ReadWholeFile(FixturePath("tone.wav"));
    ASSERT_GT(tone.size(), 44u);
    const double toneRms = Rms16(tone.data() + 44, tone.size() - 44);
    struct Case {
        const char *file;
        DWORD rate;
    } cases[] = {{"cbr44.mp3", 44100}, {"mpeg2_22k.mp3", 22050}};
    for (const GraphWay &way : kGraphWays)
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + way.name);
        TestSetMp3GraphWay(way.way);
        std::vector<BYTE> file = ReadWholeFile(FixturePath(c.file));
        ASSERT_FALSE(file.empty());
        DirectShowPcm pcm;
        WAVEFORMATEX format;
        const size_t mark = ReadLog().size();
        int result = ConvertMp3ToPcm(file.data(), (int64_t)file.size(), &pcm, &format);
        if (!GraphBuilds(way.way)) {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(LogHas("グラフの構築に失敗しました", mark));
            EXPECT_EQ(pcm.data, nullptr);
            continue;
        }
        ASSERT_EQ(result, 0) << ReadLog();
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(format.nChannels, 2);
        EXPECT_EQ(format.nSamplesPerSec, c.rate);
        EXPECT_EQ(format.wBitsPerSample, 16);
        EXPECT_EQ(format.nAvgBytesPerSec, format.nBlockAlign * c.rate);
        EXPECT_EQ(format.cbSize, 0);
        // Ten times the file to start with, then whole 1 MB steps.
        EXPECT_GE(pcm.capacity, pcm.bytes);
        EXPECT_EQ((pcm.capacity - (int64_t)file.size() * 10) % PCM_GROWTH_STEP, 0);
        const int64_t expected = (int64_t)c.rate * 2 * format.nBlockAlign;
        EXPECT_GT(pcm.bytes, expected * 95 / 100);
        EXPECT_LT(pcm.bytes, expected * 110 / 100);
        // Lossy, but as loud as the source.
        double rms = Rms16(pcm.data, (size_t)pcm.bytes);
        EXPECT_NEAR(rms, toneRms, toneRms * 0.2);
        TrackedFree(pcm.data);
    }
}

TEST_F(DShowConvert, FailuresLogTheirLineAndKeepNothing)
{
    std::vector<BYTE> mp3 = ReadWholeFile(FixturePath("cbr44.mp3"));
    ASSERT_FALSE(mp3.empty());
    // Noise without a single 0xFF byte holds no frame sync: nothing can
    // parse it (Wine's parser finds frames in plain noise).
    std::vector<BYTE> noise = PatternBytes(20000, 13);
    for (BYTE &b : noise)
        b = b == 0xFF ? 0x00 : b;
    struct Case {
        const char *what;
        const std::vector<BYTE> *file;
        bool quit;
        const char *line;
    } cases[] = {
        {"window closed", &mp3, true, "MP3変換の途中でソフトが終了しました"},
        {"random bytes", &noise, false, "グラフの構築に失敗しました"},
    };
    for (const GraphWay &way : kGraphWays)
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + way.name);
        TestSetMp3GraphWay(way.way);
        const size_t mark = ReadLog().size();
        g_System.QuitFlag = c.quit ? 1 : 0;
        DirectShowPcm pcm;
        WAVEFORMATEX format;
        EXPECT_EQ(ConvertMp3ToPcm(c.file->data(), (int64_t)c.file->size(), &pcm, &format), -1);
        EXPECT_EQ(pcm.data, nullptr);
        EXPECT_TRUE(LogHas(GraphBuilds(way.way) ? c.line : "グラフの構築に失敗しました", mark)) << ReadLog();
        g_System.QuitFlag = 0;
    }
}

class DShowPcmGrowth : public DShowTest {};

// Fake samples into the callback: the buffer grows by whole 1 MB steps and
// keeps what it held.
TEST_F(DShowPcmGrowth, GrowsByMegabyteStepsAndFailsPastTheSignedRange)
{
    HRESULT hr;
    V_CMemAllocator *allocator = V_CMemAllocator::Create(&hr);
    ALLOCATOR_PROPERTIES props = {1, 3 * 1048576, 1, 0}, actual;
    ASSERT_EQ(allocator->SetProperties(&props, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample *sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    BYTE *data = nullptr;
    sample->GetPointer(&data);
    for (int i = 0; i < 3 * 1048576; i++)
        data[i] = (BYTE)(i * 7 + 1);

    struct Step {
        LONG length;
        int64_t capacity; // after the sample
    } steps[] = {
        {600, 1000},                        // fits
        {400, 1000},                        // fills exactly
        {1, 1000 + 1048576},                // one step
        {1048575, 1000 + 1048576},          // fills exactly
        {2 * 1048576 + 5, 1000 + 4 * 1048576}, // three steps at once
    };
    DirectShowPcm pcm = {};
    pcm.data = (uint8_t *)TrackedAlloc(1000, "test", __LINE__);
    pcm.capacity = 1000;
    int64_t total = 0;
    for (const Step &s : steps) {
        sample->SetActualDataLength(s.length);
        EXPECT_EQ(AppendGrabbedPcm(sample, nullptr, nullptr, FALSE, &pcm), S_OK);
        total += s.length;
        ASSERT_TRUE(pcm.data);
        EXPECT_EQ(pcm.capacity, s.capacity) << s.length;
        EXPECT_EQ(pcm.bytes, total);
        EXPECT_EQ(memcmp(pcm.data + total - s.length, data, (size_t)s.length), 0);
    }
    EXPECT_EQ(memcmp(pcm.data, data, 600), 0); // the first sample survived the moves
    EXPECT_EQ(pcm.arrivals, 5);
    TrackedFree(pcm.data);

    // A buffer that would pass 2 GB takes the failure path: freed and null;
    // later samples are ignored.
    DirectShowPcm large = {};
    large.data = (uint8_t *)TrackedAlloc(16, "test", __LINE__);
    large.capacity = INT32_MAX - 8;
    large.bytes = INT32_MAX - 10;
    sample->SetActualDataLength(100);
    EXPECT_EQ(AppendGrabbedPcm(sample, nullptr, nullptr, FALSE, &large), S_OK);
    EXPECT_EQ(large.data, nullptr);
    EXPECT_EQ(AppendGrabbedPcm(sample, nullptr, nullptr, FALSE, &large), S_OK);
    EXPECT_EQ(large.data, nullptr);

    sample->Release();
    allocator->Decommit();
    allocator->Release();
}
