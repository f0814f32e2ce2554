// The movie renderer at the end of real DirectShow graphs under Wine: the
// fixture AVIs (uncompressed BGR and MJPEG, ten 64 x 48 frames at 10 fps)
// rendered into it, run to their end, paused, sought and stopped; its frames
// compared with the BGR frames they were made from.
#include "VnMovieTestKit.h"

#include "movie/VnMovieRender.h"

#include <fstream>
#include <iterator>

using namespace Vornel;

namespace {

// Each source frame is 64 x 48 pixels of 3 bytes, so kFrameBytes is 9216, and the ten frames of
// the BGR fixture make 92160 bytes.
const int kWidth = 64, kHeight = 48, kFrames = 10;
const size_t kFrameBytes = (size_t)kWidth * kHeight * 3;

std::vector<uint8_t> ReadFixture(const char *name)
{
    // The whole file is read as bytes; a file that cannot be opened gives an empty vector, which
    // the size check in SetUp then rejects.
    std::ifstream in(VnMovieTest::Fixture(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The largest difference of one byte between a shown frame and a source frame.
int MaxDifference(const std::vector<uint8_t> &shown, const uint8_t *source)
{
    int largest = 0;
    for (size_t i = 0; i < kFrameBytes; i++) {
        // Subtracting the smaller byte from the larger gives the absolute difference, from 0 to
        // 255, without a call to abs.
        int d = shown[i] > source[i] ? shown[i] - source[i] : source[i] - shown[i];
        largest = d > largest ? d : largest;
    }
    return largest;
}

// Only width * 3 bytes of each row are kept, so any padding beyond that in the pitch is dropped
// and each copy has the packed layout of a source frame; rows keep the order in which the buffer
// holds them.
void CopyFrame(void *context, const uint8_t *pixels, int width, int height, int pitch)
{
    std::vector<uint8_t> frame;
    for (int r = 0; r < height; r++)
        frame.insert(frame.end(), pixels + (size_t)r * pitch, pixels + (size_t)r * pitch + (size_t)width * 3);
    ((std::vector<std::vector<uint8_t>> *)context)->push_back(frame);
}

struct Case {
    const char *file;
    // The largest difference per byte that still counts as a match: 0 for the uncompressed file,
    // where frames must match exactly.
    int tolerance; // MJPEG's loss and its colour conversion
};

class MovieRenderGraph : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        // The count is taken before anything is built, so TearDown can check that the graph and
        // renderer gave back every tracked block.
        m_blocks = GetTrackedBlockCount();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        m_source = ReadFixture("frames10.bgr");
        ASSERT_EQ(m_source.size(), kFrameBytes * kFrames);
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   (void **)&m_graph),
                  S_OK);
        m_graph->QueryInterface(IID_IMediaControl, (void **)&m_control);
        m_graph->QueryInterface(IID_IMediaEvent, (void **)&m_events);
        m_graph->QueryInterface(IID_IMediaSeeking, (void **)&m_seeking);
        // The three QueryInterface results are checked together here instead of one by one.
        ASSERT_TRUE(m_control && m_events && m_seeking);
        HRESULT hr = E_FAIL;
        m_render = NewMovieRender(nullptr, &hr);
        ASSERT_TRUE(m_render);
        // Before the file: with the default renderer alone the decoder picks YV12.
        ASSERT_EQ(m_graph->AddFilter(m_render, L"Movie renderer"), S_OK);
        std::string path = VnMovieTest::Fixture(GetParam().file);
        std::wstring wide(path.begin(), path.end());
        ASSERT_EQ(m_graph->RenderFile(wide.c_str(), nullptr), S_OK) << path;
    }
    void TearDown() override
    {
        // The graph is stopped before its interfaces are released, so streaming is over before
        // teardown continues.
        if (m_control)
            m_control->Stop();
        for (IUnknown *part : {(IUnknown *)m_seeking, (IUnknown *)m_events, (IUnknown *)m_control})
            if (part)
                part->Release();
        if (m_render)
            m_render->FreeFrameBuffer(); // the owner's part, before the graph goes
        if (m_graph)
            EXPECT_EQ(m_graph->Release(), 0u) << "the graph's last release";
        CoUninitialize();
        EXPECT_EQ(GetTrackedBlockCount(), m_blocks) << "a tracked block is still alive";
    }
    // The source frame nearest to a shown frame when within the tolerance; -1 for none.
    int FrameNumber(const std::vector<uint8_t> &shown)
    {
        // Starting at 256, above any difference a byte can have, makes frame 0 the first candidate
        // whatever its difference.
        int nearest = -1, smallest = 256;
        for (int f = 0; f < kFrames; f++) {
            int d = MaxDifference(shown, &m_source[kFrameBytes * f]);
            if (d < smallest) {
                smallest = d;
                nearest = f;
            }
        }
        // For example, an MJPEG frame whose nearest source frame differs by 30 is over the
        // tolerance of 24, so it yields -1.
        return smallest <= GetParam().tolerance ? nearest : -1;
    }
    // Runs to EC_COMPLETE, taking every new frame on the way; the frames'
    // numbers in order.
    std::vector<int> RunToTheEnd()
    {
        std::vector<std::vector<uint8_t>> frames;
        long code = 0;
        LONG_PTR p1, p2;
        bool complete = false;
        EXPECT_TRUE(SUCCEEDED(m_control->Run()));
        DWORD start = GetTickCount();
        // Unsigned subtraction of tick counts keeps the 10-second limit correct even if
        // GetTickCount wraps during the run.
        while (!complete && GetTickCount() - start < 10000) {
            // Polling about once a millisecond can miss frames that replace each other between
            // calls, so the list may skip numbers, but each frame taken is newer than the last.
            m_render->TakeNewFrame(CopyFrame, &frames);
            // A timeout of 0 drains the queued events without waiting, and each event's parameters
            // are freed as DirectShow requires.
            while (m_events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
                complete |= code == EC_COMPLETE;
                m_events->FreeEventParams(code, p1, p2);
            }
            Sleep(1);
        }
        EXPECT_TRUE(complete) << "no EC_COMPLETE";
        // One more take catches a frame that arrived after the last poll but before EC_COMPLETE
        // was seen.
        m_render->TakeNewFrame(CopyFrame, &frames);
        std::vector<int> numbers;
        for (const std::vector<uint8_t> &frame : frames)
            numbers.push_back(FrameNumber(frame));
        return numbers;
    }
    void ExpectPlayedInOrderToTheEnd(const std::vector<int> &numbers)
    {
        ASSERT_FALSE(numbers.empty());
        for (size_t i = 0; i < numbers.size(); i++) {
            EXPECT_NE(numbers[i], -1) << "frame " << i << " matches no source frame";
            if (i)
                EXPECT_LT(numbers[i - 1], numbers[i]);
        }
        // The run must reach the last source frame, number 9.
        EXPECT_EQ(numbers.back(), kFrames - 1);
    }

    IGraphBuilder *m_graph = nullptr;
    IMediaControl *m_control = nullptr;
    IMediaEvent *m_events = nullptr;
    IMediaSeeking *m_seeking = nullptr;
    V_CMovieRender *m_render = nullptr; // the graph's
    std::vector<uint8_t> m_source;
    int32_t m_blocks = 0;
    VnTest::Watchdog m_watchdog{60000};
};

} // namespace

TEST_P(MovieRenderGraph, ConnectsAsBottomUpRgb24)
{
    IPin *pin = m_render->InputPin();
    AM_MEDIA_TYPE type;
    ASSERT_EQ(pin->ConnectionMediaType(&type), S_OK);
    EXPECT_TRUE(IsEqualGUID(type.subtype, MEDIASUBTYPE_RGB24));
    ASSERT_TRUE(IsEqualGUID(type.formattype, FORMAT_VideoInfo));
    ASSERT_GE(type.cbFormat, sizeof(VIDEOINFOHEADER));
    const BITMAPINFOHEADER &bitmap = ((VIDEOINFOHEADER *)type.pbFormat)->bmiHeader;
    EXPECT_EQ(bitmap.biWidth, kWidth);
    EXPECT_EQ(bitmap.biHeight, kHeight);
    V_FreeMediaTypeContents(&type);
    EXPECT_EQ(m_render->BottomUp(), 1);
    EXPECT_EQ(m_render->Width(), kWidth);
    EXPECT_EQ(m_render->Height(), kHeight);
    EXPECT_EQ(m_render->Pitch(), kWidth * 3);
}

TEST_P(MovieRenderGraph, PlaysTheSourceFramesToTheEnd)
{
    LONGLONG stop = 0;
    ASSERT_EQ(m_seeking->GetStopPosition(&stop), S_OK);
    // Ten frames at 10 fps last one second, which is 10,000,000 in the 100-nanosecond units of
    // IMediaSeeking.
    EXPECT_EQ(stop, 10000000);
    ExpectPlayedInOrderToTheEnd(RunToTheEnd());
}

TEST_P(MovieRenderGraph, PausedSeekShowsTheFrameAndRewindPlaysAgain)
{
    ExpectPlayedInOrderToTheEnd(RunToTheEnd());
    // Paused, a seek brings the frame at the new position.
    ASSERT_TRUE(SUCCEEDED(m_control->Pause()));
    // 0.5 seconds at 10 fps is frame 5, the number checked below.
    LONGLONG position = 5000000;
    ASSERT_EQ(m_seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                      AM_SEEKING_NoPositioning),
              S_OK);
    OAFilterState state;
    // Waiting up to 5 seconds lets the transition to paused finish, so the result is S_OK and not
    // an intermediate state.
    ASSERT_EQ(m_control->GetState(5000, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    std::vector<std::vector<uint8_t>> frames;
    ASSERT_TRUE(VnMovieTest::WaitFor([&] { return m_render->TakeNewFrame(CopyFrame, &frames) == 1; }, 5000));
    EXPECT_EQ(FrameNumber(frames.back()), 5);
    // Rewound to 0 the run plays from the first frame again.
    position = 0;
    ASSERT_EQ(m_seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                      AM_SEEKING_NoPositioning),
              S_OK);
    std::vector<int> numbers = RunToTheEnd();
    ExpectPlayedInOrderToTheEnd(numbers);
    // The first frame taken may be frame 1 if polling missed frame 0.
    EXPECT_LE(numbers.front(), 1);
    ASSERT_TRUE(SUCCEEDED(m_control->Stop()));
}

INSTANTIATE_TEST_SUITE_P(Avi, MovieRenderGraph,
                         ::testing::Values(Case{"bgr10.avi", 0}, Case{"mjpeg10.avi", 24}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             // The case is named from the first letter of its file, 'b' standing
                             // for bgr10.avi.
                             return std::string(info.param.file[0] == 'b' ? "Uncompressed" : "Mjpeg");
                         });
