// The decode thread and its frame stock: filling, pruning across the wrap,
// jumps, loops, seeks against the oracle, close while paused, the wrap
// behind a full stock, storms and damaged files.
#include "VnMovieTestKit.h"
#include "tools/vnoggpage/lib/VnOggPages.h"

#include <algorithm>
#include <fstream>
#include <iterator>

using namespace Vornel;
using namespace VnMovieTest;

namespace {

[[maybe_unused]] const std::string &g_Fixtures = FixtureFolder();

class TheoraStock : public TheoraTest {};

std::vector<int> Sorted(std::vector<int> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<int> Range(int first, int count)
{
    std::vector<int> v;
    for (int i = 0; i < count; ++i)
        v.push_back(first + i);
    return v;
}

std::vector<uint8_t> ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST_F(TheoraStock, FillsToTenAfterTheOpen)
{
    TheoraMovie *m = Open(Fixture("sparse.ogg"));
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(WaitForFullStock(m)) << m->State.load();
    EXPECT_EQ(Range(0, 10), Sorted(StockedFrames(m)));
    EXPECT_EQ(9, m->DecoderFrame.load());
}

// Display frame at N - 3: frames 0 to 6 fill the wrapped part of the
// window and stay; moving on to 0 keeps them and stocks 7 to 9.
TEST_F(TheoraStock, FramesPastTheEndStayStockedAcrossTheWrap)
{
    std::vector<OraclePicture> oracle = DecodeWithOracle(Fixture("sparse.ogg"));
    TheoraMovie *m = Open(Fixture("sparse.ogg"));
    ASSERT_NE(nullptr, m);
    SeekTheoraMovie(m, 197);
    ASSERT_TRUE(WaitForFullStock(m));
    std::vector<int> expected = Range(0, 7);
    expected.insert(expected.end(), {197, 198, 199});
    EXPECT_EQ(expected, Sorted(StockedFrames(m)));
    Sleep(20);
    EXPECT_EQ(expected, Sorted(StockedFrames(m))) << "pruning keeps the wrapped frames";
    AdvanceTheoraMovie(m, 3);
    EXPECT_EQ(0, GetTheoraDisplayFrame(m));
    ASSERT_TRUE(WaitFor([m] { return Sorted(StockedFrames(m)) == Range(0, 10); }));
    ExpectFrame(m, oracle, 0);
}

TEST_F(TheoraStock, AdvancePastAFullStockDecodesStraightToTheDisplayFrame)
{
    std::vector<OraclePicture> oracle = DecodeWithOracle(Fixture("sparse.ogg"));
    TheoraMovie *m = Open(Fixture("sparse.ogg"));
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(WaitForFullStock(m));
    m->PauseRequest = 1;
    ASSERT_TRUE(WaitFor([m] { return m->State.load() == THEORA_PAUSED; }));
    AdvanceTheoraMovie(m, 40);
    m->PauseRequest = 0;
    // The first slot filled after the advance already holds frame 40.
    // One snapshot: the thread can empty the stock between two reads of it.
    ASSERT_TRUE(WaitFor([m] {
        const std::vector<int> frames = StockedFrames(m);
        return !frames.empty() && frames[0] != 0;
    }));
    for (int frame : StockedFrames(m))
        EXPECT_GE(frame, 40) << "stale slots are emptied";
    ASSERT_TRUE(WaitForFullStock(m));
    EXPECT_EQ(Range(40, 10), Sorted(StockedFrames(m)));
    ExpectFrame(m, oracle, 40);
}

TEST_F(TheoraStock, LoopingPastTheEndRestartsFromTheFileStart)
{
    std::vector<OraclePicture> oracle = DecodeWithOracle(Fixture("small.ogg"));
    TheoraMovie *m = Open(Fixture("small.ogg"));
    ASSERT_NE(nullptr, m);
    SeekTheoraMovie(m, 29);
    ExpectFrame(m, oracle, 29);
    AdvanceTheoraMovie(m, 1);
    EXPECT_EQ(0, GetTheoraDisplayFrame(m));
    ExpectFrame(m, oracle, 0);
    // Frame 29 lies ahead of the window now: its slot goes to frame 9.
    EXPECT_TRUE(WaitFor([m] { return Sorted(StockedFrames(m)) == Range(0, 10); }));
    AdvanceTheoraMovie(m, 5);
    ExpectFrame(m, oracle, 5);
}

// Every frame after a seek, also where the step back lands on a page that
// continues a packet (keyframes larger than a page).
TEST_F(TheoraStock, SeekShowsTheOraclePicture)
{
    const std::vector<uint8_t> spanning = ReadBytes(Fixture("spanning.ogg"));
    for (const char *name : {"spanning.ogg", "sparse.ogg"}) {
        SCOPED_TRACE(name);
        std::vector<OraclePicture> oracle = DecodeWithOracle(Fixture(name));
        TheoraMovie *m = Open(Fixture(name));
        ASSERT_NE(nullptr, m);
        if (name[1] == 'p') {
            // Index entries (past the first) on pages that continue a packet.
            int continued = 0;
            for (int e = 1; e < m->PageCount; ++e)
                continued += (spanning.at((size_t)m->Pages[e].Offset + 5) & 1) != 0;
            EXPECT_GE(continued, 3) << "the fixture should spread packets over pages";
        }
        ASSERT_EQ((int64_t)oracle.size(), m->FrameCount);
        for (int frame = (int)oracle.size() - 1; frame >= 0; frame -= (oracle.size() > 30 ? 13 : 1)) {
            SeekTheoraMovie(m, frame);
            ExpectFrame(m, oracle, frame);
        }
        Close(m);
    }
}

TEST_F(TheoraStock, SeekLimitsTheFrame)
{
    TheoraMovie *m = Open(Fixture("small.ogg"));
    ASSERT_NE(nullptr, m);
    SeekTheoraMovie(m, 30);
    EXPECT_EQ(29, GetTheoraDisplayFrame(m));
    SeekTheoraMovie(m, 1000);
    EXPECT_EQ(29, GetTheoraDisplayFrame(m));
    SeekTheoraMovie(m, -5);
    EXPECT_EQ(0, GetTheoraDisplayFrame(m));
    SeekTheoraMovie(m, 28);
    AdvanceTheoraMovie(m, 3);
    EXPECT_EQ(1, GetTheoraDisplayFrame(m));
    AdvanceTheoraMovie(m, 0);
    AdvanceTheoraMovie(m, -4);
    EXPECT_EQ(1, GetTheoraDisplayFrame(m));
}

TEST_F(TheoraStock, CloseWhilePausedEndsTheThread)
{
    TheoraMovie *m = Open(Fixture("small.ogg"));
    ASSERT_NE(nullptr, m);
    m->PauseRequest = 1;
    ASSERT_TRUE(WaitFor([m] { return m->State.load() == THEORA_PAUSED; }));
    HANDLE thread;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), m->Thread, GetCurrentProcess(), &thread, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    Close(m);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 5000));
    CloseHandle(thread);
}

// A seek never waits for a pause from a thread that has ended.
TEST_F(TheoraStock, SeekAfterTheThreadEndedReturns)
{
    TheoraMovie *m = Open(Fixture("small.ogg"));
    ASSERT_NE(nullptr, m);
    m->ExitRequest = 1;
    ASSERT_TRUE(WaitFor([m] { return m->State.load() == THEORA_ENDED; }));
    EXPECT_EQ(0, SeekTheoraMovie(m, 12));
    EXPECT_EQ(0, FetchTheoraFrame(m, 1, 0)) << "nothing comes from an ended thread";
}

// A short movie that wraps behind a full stock of frames ahead of the
// display frame: room is made and the frame arrives.
TEST_F(TheoraStock, WrapBehindAFullStockCompletes)
{
    std::vector<OraclePicture> oracle = DecodeWithOracle(Fixture("silent.ogg"));
    TheoraMovie *m = Open(Fixture("silent.ogg"));
    ASSERT_NE(nullptr, m);
    SeekTheoraMovie(m, 15);
    ASSERT_TRUE(WaitForFullStock(m));
    EXPECT_EQ(Range(15, 10), Sorted(StockedFrames(m)));
    AdvanceTheoraMovie(m, 20);
    EXPECT_EQ(5, GetTheoraDisplayFrame(m));
    ExpectFrame(m, oracle, 5);
}

TEST_F(TheoraStock, SeekAdvanceAndCloseStorms)
{
    std::vector<OraclePicture> oracle = DecodeWithOracle(Fixture("sparse.ogg"));
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (int)((seed >> 8) % n);
    };
    TheoraMovie *m = Open(Fixture("sparse.ogg"));
    ASSERT_NE(nullptr, m);
    for (int round = 0; round < 60; ++round) {
        switch (next(3)) {
        case 0: SeekTheoraMovie(m, next(200)); break;
        case 1: AdvanceTheoraMovie(m, 1 + next(199)); break;
        default: FetchTheoraFrame(m, 1, 0); break;
        }
    }
    ExpectFrame(m, oracle, GetTheoraDisplayFrame(m));
    Close(m);
    // Closing at any moment of the thread's work.
    for (int round = 0; round < 12; ++round) {
        m = Open(Fixture(round % 2 ? "sparse.ogg" : "small.ogg"));
        ASSERT_NE(nullptr, m);
        AdvanceTheoraMovie(m, 1 + next(20));
        Sleep((DWORD)next(3));
        Close(m);
    }
}

// Cut and damaged files (checksums mended, so the damage reaches the
// decoder): whatever opens plays and closes without a crash or a hang.
TEST_F(TheoraStock, DamagedFilesNeitherCrashNorHang)
{
    const std::vector<uint8_t> original = ReadBytes(Fixture("sparse.ogg"));
    ASSERT_FALSE(original.empty());
    const std::string path = PathInFolder("damaged.ogg");
    uint32_t seed = 777;
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        std::vector<uint8_t> bytes;
        if (round % 2 == 0) {
            seed = seed * 1664525u + 1013904223u;
            bytes.assign(original.begin(), original.begin() + (ptrdiff_t)(200 + (seed >> 8) % (original.size() - 200)));
        } else {
            std::vector<OggPageBytes> pages = SplitOggPages(original);
            FlipOggBodyBytes(pages, seed + (uint32_t)round, 1 + round * 3);
            bytes = JoinOggPages(pages);
        }
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
        }
        TheoraMovie *m = Open(path);
        if (m == nullptr)
            continue;
        for (int step = 0; step < 5; ++step) {
            AdvanceTheoraMovie(m, 1 + step * 37 % (int)std::max<int64_t>(1, m->FrameCount - 1));
            FetchTheoraFrame(m, 1, 0);
        }
        SeekTheoraMovie(m, (int)(m->FrameCount / 2));
        FetchTheoraFrame(m, 1, 0);
        Close(m);
    }
}

namespace {

bool Distinct(std::vector<int> frames)
{
    std::sort(frames.begin(), frames.end());
    return std::adjacent_find(frames.begin(), frames.end()) == frames.end();
}

// tiny444.ogg's headers with one byte of the setup header changed, and then
// one page of two frames: a keyframe of twelve bytes that decodes to no
// picture at all, and an empty packet (the same picture again).
std::vector<uint8_t> UndecodableFirstFrame()
{
    std::vector<OggPageBytes> pages = SplitOggPages(ReadBytes(Fixture("tiny444.ogg")));
    const int headersEnd = FindTheoraHeadersEnd(pages);
    EXPECT_EQ(1, headersEnd);
    if (headersEnd != 1)
        return {};
    pages.resize(2);
    OggPageBytes &setup = pages[1];
    const size_t comment = setup.bytes[27]; // the comment packet's one lacing value
    setup.bytes.at(setup.HeaderSize() + comment + 1680) = 0xCC;
    static const uint8_t keyframe[12] = {0x18, 0x11, 0x84, 0x44, 0x54, 0x10, 0x02, 0xe0, 0x15, 0x6b, 0x00, 0x0a};
    OggPageBytes page;
    page.bytes.assign(setup.bytes.begin(), setup.bytes.begin() + 26);
    page.bytes[5] = 4; // end of stream
    for (int i = 6; i < 14; ++i)
        page.bytes[(size_t)i] = i == 6 ? 1 : 0; // granule: frame 1
    page.bytes[18] = (uint8_t)(setup.bytes[18] + 1); // page sequence
    page.bytes.insert(page.bytes.end(), {2, 12, 0});
    page.bytes.insert(page.bytes.end(), keyframe, keyframe + sizeof keyframe);
    pages.push_back(page);
    return JoinOggPages(pages);
}

} // namespace

// Looping play of movies about as long as the stock, one frame at a time
// and in jumps: every wanted frame arrives, never stocked twice. An
// 11-frame movie once stored frame 0 again after the restart and waited
// for frame 9 for good.
TEST_F(TheoraStock, LoopingPlayReachesEveryFrame)
{
    const struct {
        const char *name;
        int stock;
    } cases[] = {{"loop11.ogg", 10}, {"small.ogg", 10}, {"loop11.ogg", 4}, {"small.ogg", 29}, {"small.ogg", 40}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " stock " + std::to_string(c.stock));
        std::vector<OraclePicture> oracle = DecodeWithOracle(Fixture(c.name));
        TheoraMovie *m = Open(Fixture(c.name), c.stock);
        ASSERT_NE(nullptr, m);
        const int n = (int)m->FrameCount;
        ASSERT_EQ((size_t)n, oracle.size());
        uint32_t seed = 99;
        for (int step = 0; step < 6 * n; ++step) {
            seed = seed * 1664525u + 1013904223u;
            // Mostly single frames; now and then a jump (a slow draw).
            AdvanceTheoraMovie(m, step % 5 == 4 ? 1 + (int)((seed >> 8) % (uint32_t)(n - 1)) : 1);
            const int frame = GetTheoraDisplayFrame(m);
            ASSERT_TRUE(WaitFor([m, frame] { return TheoraFrameStocked(m, frame); }, 5000))
                << "frame " << frame << " never decoded at step " << step << ", stock "
                << ::testing::PrintToString(StockedFrames(m)) << ", decoder " << m->DecoderFrame.load()
                << ", state " << m->State.load() << ", end of data " << m->EndOfData.load();
            EXPECT_TRUE(Distinct(StockedFrames(m))) << "a frame stocked twice at step " << step;
            ExpectFrame(m, oracle, frame);
        }
        // A stock larger than the movie holds every frame once and rests.
        if (c.stock >= n) {
            EXPECT_TRUE(WaitFor([m, n] { return m->State.load() == THEORA_STOCK_FULL && (int)StockedFrames(m).size() == n; }));
            EXPECT_TRUE(Distinct(StockedFrames(m)));
        }
        Close(m);
    }
}

// A first frame that decodes to no picture is skipped: the open returns
// with a black image, fetching that frame delivers nothing without waiting
// for it again, and the next frame (the same picture repeated, which
// libtheora does give) plays. The open once waited for frame 0 for good.
TEST_F(TheoraStock, UndecodableFirstFrameIsSkipped)
{
    const std::vector<uint8_t> bytes = UndecodableFirstFrame();
    const std::string path = PathInFolder("undecodable.ogg");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    }
    const DWORD start = GetTickCount();
    TheoraMovie *m = Open(path);
    ASSERT_NE(nullptr, m);
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_EQ(2, m->FrameCount);
    EXPECT_TRUE(TheoraFrameStocked(m, 0));
    std::vector<uint8_t> black(16 * 16 * 4, 0);
    EXPECT_TRUE(black == ImageBytes(m->Image)) << "nothing converted";
    m->ImageDelivered = 0;
    EXPECT_EQ(0, FetchTheoraFrame(m, 1, 0));
    EXPECT_EQ(1, m->ImageDelivered) << "a skipped frame is not waited for twice";
    AdvanceTheoraMovie(m, 1);
    EXPECT_EQ(1, FetchTheoraFrame(m, 1, 0));
    EXPECT_FALSE(black == ImageBytes(m->Image));
    AdvanceTheoraMovie(m, 1);
    EXPECT_EQ(0, FetchTheoraFrame(m, 1, 0));
    EXPECT_TRUE(WaitFor([m] { return m->State.load() == THEORA_STOCK_FULL; }));
    EXPECT_EQ((std::vector<int>{0, 1}), Sorted(StockedFrames(m)));
    EXPECT_EQ("", ReadLog());
}

// A decode thread that stores nothing: the fetch, the seek and the open
// each give up at their limit; the open fails with its line.
TEST_F(TheoraStock, WaitsForAStuckThreadEnd)
{
    g_TheoraTestHooks.WaitLimitMs = 300;
    TheoraMovie *m = Open(Fixture("small.ogg"));
    ASSERT_NE(nullptr, m);
    g_TheoraTestHooks.HoldDecoding = 1;
    AdvanceTheoraMovie(m, 12);
    DWORD start = GetTickCount();
    EXPECT_EQ(0, FetchTheoraFrame(m, 1, 0));
    EXPECT_EQ(12, GetTheoraDisplayFrame(m));
    // The thread held inside a round never pauses: the seek is dropped.
    EXPECT_EQ(0, SeekTheoraMovie(m, 3));
    EXPECT_EQ(12, GetTheoraDisplayFrame(m));
    EXPECT_LT(GetTickCount() - start, 3000u);
    Close(m);

    start = GetTickCount();
    EXPECT_EQ(nullptr, Open(Fixture("small.ogg")));
    EXPECT_LT(GetTickCount() - start, 3000u);
    EXPECT_NE(std::string::npos, ReadLog().find("Theora ムービーの最初のフレームのデコードに失敗しました\r\n")) << ReadLog();
    g_TheoraTestHooks.HoldDecoding = 0;
}
