// Movies through a DirectShow graph under Wine: opened by their path or from
// a temporary copy of an archived file, stepped with their frames handed to
// the handler, looped, ended, paused and resumed, deleted in order; every
// failure of the open released with its line.
#include "VnMovieDShowKit.h"
#include "VnMovieHandleKit.h"
#include "VnChildProcess.h"

#include "movie/VnMovieRender.h"

#include <dshow.h>
#include <memory>

using namespace Vornel;
using namespace VnMovieTest;

namespace {

[[maybe_unused]] const std::string &g_Fixtures = FixtureFolder();

const int kWidth = kAviWidth, kHeight = kAviHeight, kFrames = kAviFrames;
const size_t kFrameBytes = kAviFrameBytes;
const int kPiece = 1048576;
const char kOpenMovieLine[] = "ムービーファイルオープン処理時にエラーが発生しました\r\n";
const char kLateStopLine[] = "ムービー用グラフの停止が遅れているため、解放を待たずに続けます\r\n";

std::vector<std::string> g_Trace;
std::vector<int> g_Pieces;
std::vector<std::vector<uint8_t>> g_Frames; // tight BGR rows of each frame handed over
// Also read while a teardown given up on may still trace on its thread.
const char *volatile g_LastEvent;
volatile LONG g_GraphLeft = -1; // what the teardown's Release of the graph returned; -1 before

void TraceEvent(const char *event)
{
    g_Trace.push_back(event);
    g_LastEvent = event;
}
void RecordPiece(int bytes) { g_Pieces.push_back(bytes); }
void RecordGraphRelease(ULONG left) { InterlockedExchange(&g_GraphLeft, (LONG)left); }

void CopyingHandler(MovieRecord *m, int)
{
    const BASEIMAGE *f = m->CurrentFrame;
    ASSERT_NE(nullptr, f);
    ASSERT_NE(nullptr, f->pixels);
    EXPECT_EQ(24, f->format.depth);
    std::vector<uint8_t> frame;
    for (int r = 0; r < f->height; ++r) {
        const uint8_t *row = (const uint8_t *)f->pixels + (size_t)r * f->pitch;
        frame.insert(frame.end(), row, row + (size_t)f->width * 3);
    }
    g_Frames.push_back(frame);
}

class DShowMovies : public MovieHandleTest {
protected:
    void SetUp() override
    {
        MovieHandleTest::SetUp();
        temp_.reset(new ScopedTempFolder(PathInFolder("temp")));
        g_Trace.clear();
        g_Pieces.clear();
        g_Frames.clear();
        g_MovieDShowTestHooks.Trace = TraceEvent;
        g_MovieDShowTestHooks.Piece = RecordPiece;
        g_MovieDShowTestHooks.GraphReleased = RecordGraphRelease;
        source_ = ReadFixtureBytes("frames10.bgr");
        ASSERT_EQ(kFrameBytes * kFrames, source_.size());
    }
    void TearDown() override
    {
        for (int i = 0; i < MOVIE_SLOT_COUNT; ++i)
            if (g_MovieTable.Slots[i] != nullptr)
                DeleteMovieHandle(MovieHandleOfSlot(i));
        EndArchiveLayer(); // an archive stays open until then
        MovieHandleTest::TearDown();
        g_MovieDShowTestHooks = MovieDShowTestHooks();
        temp_.reset();
    }
    std::vector<std::string> TempFiles() const { return temp_->Copies(); }
    // Deletes the movie and checks that the graph had no other reference,
    // by what the teardown's own Release of it returned: a release of the
    // test's own would wait unbounded where Wine's system clock, now and
    // then under load, loses its stop at the graph's destruction. The
    // teardown gives up on that at its limit and so does this check.
    void DeleteAndCheckGraph(int movie)
    {
        ASSERT_NE(nullptr, Record(movie)->Graph);
        g_GraphLeft = -1;
        EXPECT_EQ(0, DeleteMovieHandle(movie));
        if (g_GraphLeft == -1) {
            EXPECT_TRUE(LogEndsWith(kLateStopLine)) << ReadLog();
            // Only slow, the teardown still ends.
            const bool ended = WaitFor([] { return g_GraphLeft != -1; }, 10000);
            printf("note: the teardown was given up on at its limit; %s\n",
                   ended ? "it ended later" : "the graph's last release never returned");
            if (!ended) {
                EXPECT_STREQ("Release Graph", g_LastEvent) << "held up before the graph's release";
                return;
            }
        }
        EXPECT_EQ(0, (LONG)g_GraphLeft) << "the graph's last release";
    }
    // The source frame nearest to a frame when within the tolerance; -1 for none.
    int FrameNumber(const std::vector<uint8_t> &shown, int tolerance) const
    {
        if (shown.size() != kFrameBytes)
            return -1;
        int nearest = -1, smallest = 256;
        for (int f = 0; f < kFrames; f++) {
            int largest = 0;
            const uint8_t *s = &source_[kFrameBytes * f];
            for (size_t i = 0; i < kFrameBytes; i++)
                largest = std::max(largest, std::abs((int)shown[i] - (int)s[i]));
            if (largest < smallest) {
                smallest = largest;
                nearest = f;
            }
        }
        return smallest <= tolerance ? nearest : -1;
    }
    // Steps until the condition holds or the time is up.
    template <typename Condition> bool StepUntil(int movie, Condition done, DWORD ms = 15000)
    {
        return WaitFor(
            [&] {
                StepMovieFrame(movie, 0);
                return done();
            },
            ms);
    }
    // The archived movie's path, through a copy of the archive of this
    // test's own: an open archive is held alone, and the program's Silent
    // run may read the fixture meanwhile.
    std::string ArchivedPath()
    {
        EXPECT_TRUE(CopyFileA(Fixture("dsarch.vna").c_str(), PathInFolder("dsarch.vna").c_str(), FALSE));
        return "dsarch\\big.avi";
    }
    // Runs a test of this program as a child that makes its temporary
    // copies in a folder of ours and ends itself; none may outlive it.
    void RunChildLeavingNoCopy(const char *test, const char *variable)
    {
        // The child finds the fixtures from the folder the program started in.
        const std::string start = FixtureFolder().substr(0, FixtureFolder().rfind('\\'));
        const std::string childTemp = PathInFolder("childtemp");
        ScopedTempFolder listing(childTemp);
        const std::string filter = std::string("DShowMovies.") + test;
        EXPECT_EQ(0u, VornelTest::RunTestChild(filter.c_str(), start, {{variable, childTemp}}, 60000));
        EXPECT_TRUE(WaitFor([&listing] { return listing.Copies().empty(); }, 5000)) << "a copy outlived the child";
    }
    std::string FailureLine(const std::string &message) const { return message + kOpenMovieLine; }
    bool LogEndsWith(const std::string &tail) const
    {
        const std::string log = ReadLog();
        return log.size() >= tail.size() && log.compare(log.size() - tail.size(), tail.size(), tail) == 0;
    }

    std::unique_ptr<ScopedTempFolder> temp_;
    std::vector<uint8_t> source_;
};

struct AviCase {
    const char *file;
    int tolerance; // MJPEG's loss and its colour conversion
};

class DShowMoviePlay : public DShowMovies, public ::testing::WithParamInterface<AviCase> {};

} // namespace

TEST_F(DShowMovies, RawAviOpensByItsPathWithoutACopy)
{
    int w = 0, h = 0;
    const int movie = OpenFixture("bgr10.avi", &w, &h);
    ASSERT_NE(-1, movie);
    MovieRecord *m = Record(movie);
    EXPECT_EQ(kWidth, w);
    EXPECT_EQ(kHeight, h);
    EXPECT_EQ(kWidth, m->Width);
    EXPECT_EQ(kHeight, m->Height);
    EXPECT_EQ(0, m->TheoraFlag);
    EXPECT_EQ(0, m->TempFileFlag);
    EXPECT_TRUE(g_Pieces.empty());
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(10000000, m->StopPosition) << "ten frames at 10 fps";
    EXPECT_EQ(&m->FrameImage, m->CurrentFrame);
    EXPECT_EQ(1, m->Stopped);
    OAFilterState state = State_Running;
    EXPECT_EQ(S_OK, m->MediaControl->GetState(1000, &state));
    EXPECT_EQ(State_Stopped, state) << "the open leaves the graph stopped";
    DeleteAndCheckGraph(movie);
}

// Frames arrive in order and match the source; looping rewinds to the
// start at the stop position, a single play is marked ended there.
TEST_P(DShowMoviePlay, StepsHandTheFramesOverThenLoopOrEnd)
{
    const int movie = OpenFixture(GetParam().file);
    ASSERT_NE(-1, movie);
    ASSERT_EQ(0, SetMovieFrameHandler(movie, CopyingHandler, 0));
    MovieRecord *m = Record(movie);
    ASSERT_EQ(0, StartMovie(movie, SOUNDPLAY_LOOP, 0));
    // Looping: after the last frames the start comes again (the step may
    // miss the very last one, which the rewind cuts short).
    std::vector<int> numbers;
    auto wrapped = [&] {
        while (numbers.size() < g_Frames.size())
            numbers.push_back(FrameNumber(g_Frames[numbers.size()], GetParam().tolerance));
        for (size_t i = 1; i < numbers.size(); ++i)
            if (numbers[i] != -1 && numbers[i - 1] >= kFrames - 3 && numbers[i] < numbers[i - 1])
                return true;
        return false;
    };
    ASSERT_TRUE(StepUntil(movie, wrapped)) << "no frame after the end";
    for (size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_NE(-1, numbers[i]) << "frame " << i << " matches no source frame";
        if (i > 0 && numbers[i - 1] < kFrames - 3)
            EXPECT_LT(numbers[i - 1], numbers[i]) << "frame " << i << " before the end";
    }
    EXPECT_EQ(0, m->Stopped);
    EXPECT_EQ(1, m->WasPlaying);
    // A single play from here: marked ended at the stop position.
    ASSERT_EQ(0, HaltMovie(movie, 0));
    ASSERT_EQ(0, StartMovie(movie, SOUNDPLAY_BACKGROUND, 0));
    ASSERT_TRUE(StepUntil(movie, [&] { return m->Stopped == 1; })) << "never ended";
    EXPECT_EQ(0, m->WasPlaying);
    DeleteAndCheckGraph(movie);
}

INSTANTIATE_TEST_SUITE_P(Avi, DShowMoviePlay,
                         ::testing::Values(AviCase{"bgr10.avi", 0}, AviCase{"mjpeg10.avi", 24}),
                         [](const ::testing::TestParamInfo<AviCase> &info) {
                             return std::string(info.param.tolerance ? "Mjpeg" : "Raw");
                         });

// The image was made at the record's size: a frame of another size is
// taken from the renderer and dropped.
TEST_F(DShowMovies, FramesOfAnotherSizeAreDropped)
{
    const int movie = OpenFixture("bgr10.avi");
    ASSERT_NE(-1, movie);
    ASSERT_EQ(0, SetMovieFrameHandler(movie, CopyingHandler, 0));
    MovieRecord *m = Record(movie);
    m->Width = kWidth / 2;
    ASSERT_EQ(0, StartMovie(movie, SOUNDPLAY_LOOP, 0));
    ASSERT_TRUE(WaitFor([m] { return m->Renderer->NewFrame() == 1; }));
    StepMovieFrame(movie, 0);
    EXPECT_EQ(0, m->Renderer->NewFrame()) << "the frame was taken";
    EXPECT_TRUE(g_Frames.empty());
    EXPECT_EQ(nullptr, m->FrameImage.pixels);
    DeleteAndCheckGraph(movie);
}

TEST_F(DShowMovies, SuspendPausesTheGraphAndResumeRunsIt)
{
    const int movie = OpenFixture("bgr10.avi");
    ASSERT_NE(-1, movie);
    MovieRecord *m = Record(movie);
    ASSERT_EQ(0, StartMovie(movie, SOUNDPLAY_LOOP, 0));
    OAFilterState state = State_Stopped;
    EXPECT_EQ(S_OK, m->MediaControl->GetState(2000, &state));
    EXPECT_EQ(State_Running, state);
    SuspendEveryMovie();
    EXPECT_EQ(1, m->Stopped);
    EXPECT_EQ(1, m->WasPlaying);
    EXPECT_EQ(S_OK, m->MediaControl->GetState(2000, &state));
    EXPECT_EQ(State_Paused, state);
    ResumeEveryMovie();
    EXPECT_EQ(0, m->Stopped);
    EXPECT_EQ(S_OK, m->MediaControl->GetState(2000, &state));
    EXPECT_EQ(State_Running, state);
    DeleteAndCheckGraph(movie);
}

// Inside an archive: a temporary copy of exactly the file's size in 1 MiB
// pieces, played, and deleted after the graph while it runs.
TEST_F(DShowMovies, ArchivedAviPlaysFromATemporaryCopy)
{
    std::ifstream sizeFile(Fixture("big.avi.size"));
    int size = 0;
    sizeFile >> size;
    ASSERT_GT(size, 2 * kPiece);
    ASSERT_NE(0, size % kPiece);
    int w = 0, h = 0;
    const int movie = Vornel::OpenMovie(ArchivedPath().c_str(), &w, &h, 0);
    ASSERT_NE(-1, movie);
    EXPECT_EQ(160, w);
    EXPECT_EQ(120, h);
    MovieRecord *m = Record(movie);
    EXPECT_EQ(1, m->TempFileFlag);
    EXPECT_EQ((std::vector<int>{kPiece, kPiece, size - 2 * kPiece}), g_Pieces);
    const std::vector<std::string> files = TempFiles();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(0, files[0].compare(0, 3, "tmp"));
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(m->WidePath, GetFileExInfoStandard, &data));
    EXPECT_EQ((DWORD)size, data.nFileSizeLow);
    ASSERT_EQ(0, SetMovieFrameHandler(movie, CopyingHandler, 0));
    ASSERT_EQ(0, StartMovie(movie, SOUNDPLAY_BACKGROUND, 0));
    ASSERT_TRUE(StepUntil(movie, [] { return g_Frames.size() >= 2; }));
    EXPECT_EQ((size_t)160 * 120 * 3, g_Frames[0].size());
    g_Trace.clear();
    EXPECT_EQ(0, DeleteMovieHandle(movie));
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ((std::vector<std::string>{"Stop", "Stopped", "FreeBuffer", "Release BasicAudio",
                                        "Release MediaSeeking", "Release MediaControl", "Release Graph",
                                        "DeleteFile"}),
              g_Trace);
}

TEST_F(DShowMovies, ArchivedCopyGoesWithAStoppedMovieToo)
{
    const int movie = Vornel::OpenMovie(ArchivedPath().c_str(), nullptr, nullptr, 0);
    ASSERT_NE(-1, movie);
    EXPECT_EQ(1u, TempFiles().size());
    DeleteAndCheckGraph(movie);
    EXPECT_TRUE(TempFiles().empty());
}

// Random bytes: refused by path and as a copy; the copy goes after the graph.
TEST_F(DShowMovies, RandomBytesFailAndLeaveNoCopy)
{
    const std::string path = Fixture("random.bin");
    EXPECT_EQ(-1, Vornel::OpenMovie(path.c_str(), nullptr, nullptr, 0));
    EXPECT_TRUE(LogEndsWith(FailureLine("ファイル:" + path + " が開けませんでした"))) << ReadLog();
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(nullptr, g_MovieTable.Slots[0]);
    EXPECT_EQ((std::vector<std::string>{"Stop", "Stopped", "FreeBuffer", "Release Renderer",
                                        "Release BasicAudio", "Release MediaSeeking", "Release MediaControl",
                                        "Release Graph", "DeleteFile"}),
              g_Trace);
}

TEST_F(DShowMovies, ShortReadInTheCopyFailsAndLeavesNoFile)
{
    g_MovieDShowTestHooks.ShortReadPiece = 2;
    const std::string path = ArchivedPath();
    EXPECT_EQ(-1, Vornel::OpenMovie(path.c_str(), nullptr, nullptr, 0));
    EXPECT_EQ(std::vector<int>{kPiece}, g_Pieces) << "nothing written past the short piece";
    EXPECT_TRUE(LogEndsWith(FailureLine("ファイル:" + path + " が開けませんでした"))) << ReadLog();
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(nullptr, g_MovieTable.Slots[0]);
}

TEST_F(DShowMovies, RefusedCopyBufferReleasesEverything)
{
    const std::string path = ArchivedPath();
    // Count the untagged allocations up to the copy's first piece.
    const int plenty = 100000;
    int left = -1;
    g_MovieDShowTestHooks.Piece = [](int) {
        if (g_Pieces.empty())
            g_Pieces.push_back(GetAllocFailCountdown());
    };
    SetAllocFailCountdown(plenty, "");
    int movie = Vornel::OpenMovie(path.c_str(), nullptr, nullptr, 0);
    SetAllocFailCountdown(0);
    ASSERT_NE(-1, movie);
    ASSERT_EQ(1u, g_Pieces.size());
    left = g_Pieces[0];
    EXPECT_EQ(0, DeleteMovieHandle(movie));
    g_Pieces.clear();
    g_MovieDShowTestHooks.Piece = RecordPiece;
    SetAllocFailCountdown(plenty - left, "");
    EXPECT_EQ(-1, Vornel::OpenMovie(path.c_str(), nullptr, nullptr, 0));
    EXPECT_EQ(0, GetAllocFailCountdown()) << "the last counted allocation was refused";
    EXPECT_TRUE(g_Pieces.empty());
    EXPECT_TRUE(LogEndsWith(FailureLine("ファイル:" + path + " が開けませんでした"))) << ReadLog();
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(nullptr, g_MovieTable.Slots[0]);
}

TEST_F(DShowMovies, EachOpenStepFailsWithItsLine)
{
    const struct {
        MovieOpenFailStep step;
        const char *line;
    } cases[] = {
        {MOVIE_FAIL_GRAPH, "CLSID_FilterGraph の作成に失敗しました"},
        {MOVIE_FAIL_RENDERER, "Could not add renderer filter to graph!"},
        {MOVIE_FAIL_AUDIO, "BasicAudio インターフェースの取得に失敗しました"},
        {MOVIE_FAIL_CONTROL, "IID_IMediaControlインターフェイスの取得に失敗しました"},
        {MOVIE_FAIL_SEEKING, "IID_IMediaSeekingインターフェイスの取得に失敗しました"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const int32_t blocks = GetTrackedBlockCount();
        g_MovieDShowTestHooks.FailStep = c.step;
        EXPECT_EQ(-1, OpenFixture("bgr10.avi"));
        EXPECT_TRUE(LogEndsWith(FailureLine(c.line))) << ReadLog();
        EXPECT_EQ(nullptr, g_MovieTable.Slots[0]);
        EXPECT_EQ(blocks, GetTrackedBlockCount()) << "the renderer or the record is still alive";
        if (c.step != MOVIE_FAIL_GRAPH) {
            ASSERT_FALSE(g_Trace.empty());
            EXPECT_EQ("Release Graph", g_Trace.back());
        }
        g_Trace.clear();
    }
    EXPECT_TRUE(TempFiles().empty());
}

// A file that is nowhere, or whose path does not fit the wide path:
// refused by path, and the copy finds nothing to open.
TEST_F(DShowMovies, MissingFileFailsWithTheCopyLine)
{
    for (const std::string &path : {PathInFolder("missing.avi"), PathInFolder(std::string(300, 'a').c_str())}) {
        SCOPED_TRACE(path.size());
        EXPECT_EQ(-1, Vornel::OpenMovie(path.c_str(), nullptr, nullptr, 0));
        EXPECT_TRUE(LogEndsWith(FailureLine("ファイル:" + path + " が開けませんでした"))) << ReadLog();
        EXPECT_TRUE(g_Pieces.empty());
        EXPECT_TRUE(TempFiles().empty());
        EXPECT_EQ(nullptr, g_MovieTable.Slots[0]);
    }
}

// Without a stop position the step never ends the movie by position.
TEST_F(DShowMovies, UnknownStopPositionNeverEndsTheMovie)
{
    g_MovieDShowTestHooks.FailStep = MOVIE_FAIL_STOP_POSITION;
    const int movie = OpenFixture("bgr10.avi");
    ASSERT_NE(-1, movie);
    MovieRecord *m = Record(movie);
    EXPECT_EQ(INT64_MAX, m->StopPosition);
    ASSERT_EQ(0, StartMovie(movie, SOUNDPLAY_BACKGROUND, 0));
    LONGLONG now = 0;
    // Past the movie's real end of 1 s.
    ASSERT_TRUE(StepUntil(movie, [&] {
        return SUCCEEDED(m->MediaSeeking->GetCurrentPosition(&now)) && now >= 10000000;
    }));
    StepMovieFrame(movie, 0);
    EXPECT_EQ(0, m->Stopped);
    EXPECT_EQ(1, m->WasPlaying);
    DeleteAndCheckGraph(movie);
}

namespace {

bool GraphJobsEnd() { return WaitFor([] { return GetMovieGraphJobsLeftForTest() == 0; }, 20000); }

// The name of the copy whose stop is held, and whether another file could
// be made under it once the graph let go of it.
std::wstring g_HeldCopy;
volatile LONG g_NameTakenAgain;

// On the teardown's thread, right after the graph's release: the graph's
// file source has closed the copy, and another movie's copy may take the name.
void TakeTheCopysName(ULONG)
{
    HANDLE other = CreateFileW(g_HeldCopy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (other != INVALID_HANDLE_VALUE) {
        CloseHandle(other);
        g_NameTakenAgain = 1;
    }
}

} // namespace

// A RenderFile that never returns (held by the hook): the open gives up at
// its limit with its lines; the job, let go, frees what it holds and the
// copy once RenderFile comes back.
TEST_F(DShowMovies, RenderThatNeverReturnsIsGivenUpOn)
{
    g_MovieDShowTestHooks.RenderLimitMs = 300;
    g_MovieDShowTestHooks.RenderGraceMs = 100;
    const struct {
        LONG hold; // 1: every render, 2: the copy's only
        bool archived;
    } cases[] = {{1, false}, {2, true}, {1, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.hold) + (c.archived ? " archived" : " by path"));
        const int32_t blocks = GetTrackedBlockCount();
        const std::string path = c.archived ? ArchivedPath() : Fixture("bgr10.avi");
        g_MovieDShowTestHooks.HoldRender = c.hold;
        const DWORD start = GetTickCount();
        EXPECT_EQ(-1, Vornel::OpenMovie(path.c_str(), nullptr, nullptr, 0));
        EXPECT_LT(GetTickCount() - start, 3000u);
        EXPECT_TRUE(LogEndsWith(FailureLine("ファイル:" + path + " が開けませんでした"))) << ReadLog();
        EXPECT_EQ(nullptr, g_MovieTable.Slots[0]);
        EXPECT_EQ(1, GetMovieGraphJobsLeftForTest());
        EXPECT_TRUE(TempFiles().empty()) << "the copy goes at the limit";
        g_MovieDShowTestHooks.HoldRender = 0;
        ASSERT_TRUE(GraphJobsEnd());
        EXPECT_TRUE(TempFiles().empty());
        EndArchiveLayer();
        EXPECT_EQ(blocks, GetTrackedBlockCount()) << "the renderer or its frame is still alive";
    }
}

// A stop that never returns at the delete: the delete goes on after 500 ms
// with its line, an archived movie's copy deleted then (the graph's file
// source keeps it until it lets go); the stop, let go, releases the graph
// and deletes nothing more, as the copy's name may by then be another
// movie's copy.
TEST_F(DShowMovies, StopThatNeverReturnsIsLeftToItsThread)
{
    for (bool archived : {false, true}) {
        SCOPED_TRACE(archived);
        const int32_t blocks = GetTrackedBlockCount();
        const int movie = Vornel::OpenMovie(archived ? ArchivedPath().c_str() : Fixture("bgr10.avi").c_str(),
                                            nullptr, nullptr, 0);
        ASSERT_NE(-1, movie);
        g_HeldCopy = Record(movie)->WidePath;
        g_NameTakenAgain = 0;
        g_MovieDShowTestHooks.GraphReleased = archived ? TakeTheCopysName : nullptr;
        ASSERT_EQ(0, StartMovie(movie, SOUNDPLAY_LOOP, 0));
        g_MovieDShowTestHooks.HoldStop = 1;
        g_Trace.clear();
        const DWORD start = GetTickCount();
        EXPECT_EQ(0, DeleteMovieHandle(movie));
        EXPECT_LT(GetTickCount() - start, 2000u);
        EXPECT_TRUE(LogEndsWith(kLateStopLine)) << ReadLog();
        EXPECT_EQ(nullptr, g_MovieTable.Slots[0]);
        EXPECT_EQ(1, GetMovieGraphJobsLeftForTest());
        g_MovieDShowTestHooks.HoldStop = 0;
        ASSERT_TRUE(GraphJobsEnd());
        ASSERT_FALSE(g_Trace.empty());
        EXPECT_EQ("Release Graph", g_Trace.back()) << "deleted after the graph too";
        if (archived) {
            EXPECT_EQ(1, (LONG)g_NameTakenAgain) << "the name was not free once the graph let go";
            EXPECT_EQ(1u, TempFiles().size()) << "the other copy under that name was deleted";
            EXPECT_TRUE(DeleteFileW(g_HeldCopy.c_str()));
        }
        EXPECT_TRUE(TempFiles().empty());
        EndArchiveLayer();
        EXPECT_EQ(blocks, GetTrackedBlockCount());
    }
}

// A damaged AVI (a negative picture width) whose RenderFile Wine's parsers
// never finish: the open fails within the limit, by its path and as a copy
// from an archive. The graph left waiting cannot be ended, so this runs in
// a child that ends itself without the process's own ending. The copy,
// still held by the waiting graph's file source, is deleted at the limit
// and gone once that handle closes (with the child at the latest).
const char kHangChild[] = "VORNEL_MOVIE_HANG_CHILD";

TEST_F(DShowMovies, DamagedAviRenderChild)
{
    if (VornelTest::ChildVariable(kHangChild).empty())
        GTEST_SKIP() << "runs only as the child of DamagedAviOpenEndsWithinTheLimit";
    // The parent looks into this temporary folder once we have ended.
    ScopedTempFolder parentsTemp(VornelTest::ChildVariable(kHangChild));
    const std::string path = Fixture("negwidth.avi");
    DWORD start = GetTickCount();
    EXPECT_EQ(-1, Vornel::OpenMovie(path.c_str(), nullptr, nullptr, 0));
    EXPECT_LT(GetTickCount() - start, 15000u);
    EXPECT_TRUE(LogEndsWith(FailureLine("ファイル:" + path + " が開けませんでした"))) << ReadLog();
    EXPECT_EQ(nullptr, g_MovieTable.Slots[0]);
    const int left = GetMovieGraphJobsLeftForTest();
    EXPECT_LE(left, 1);
    EXPECT_TRUE(CopyFileA(Fixture("dsbad.vna").c_str(), PathInFolder("dsbad.vna").c_str(), FALSE));
    start = GetTickCount();
    EXPECT_EQ(-1, Vornel::OpenMovie("dsbad\\negwidth.avi", nullptr, nullptr, 0));
    EXPECT_LT(GetTickCount() - start, 15000u);
    EXPECT_EQ(nullptr, g_MovieTable.Slots[0]);
    printf("graph jobs left: %d, then %d\n", left, GetMovieGraphJobsLeftForTest());
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), HasFailure() ? 1 : 0);
}

TEST_F(DShowMovies, DamagedAviOpenEndsWithinTheLimit) { RunChildLeavingNoCopy("DamagedAviRenderChild", kHangChild); }

// The process ends with a delete's stop still held: the copy, deleted at
// the limit, goes with the graph's open file (with the process at the
// latest) instead of staying in the temporary folder.
const char kHeldStopChild[] = "VORNEL_MOVIE_HELD_STOP_CHILD";

TEST_F(DShowMovies, HeldStopChild)
{
    if (VornelTest::ChildVariable(kHeldStopChild).empty())
        GTEST_SKIP() << "runs only as the child of CopyOfAStopHeldForGoodGoesWithTheProcess";
    ScopedTempFolder parentsTemp(VornelTest::ChildVariable(kHeldStopChild));
    const int movie = Vornel::OpenMovie(ArchivedPath().c_str(), nullptr, nullptr, 0);
    EXPECT_NE(-1, movie);
    EXPECT_EQ(1u, parentsTemp.Copies().size());
    EXPECT_EQ(0, StartMovie(movie, SOUNDPLAY_LOOP, 0));
    g_MovieDShowTestHooks.HoldStop = 1;
    EXPECT_EQ(0, DeleteMovieHandle(movie));
    EXPECT_TRUE(LogEndsWith(kLateStopLine)) << ReadLog();
    TerminateProcess(GetCurrentProcess(), HasFailure() ? 1 : 0);
}

TEST_F(DShowMovies, CopyOfAStopHeldForGoodGoesWithTheProcess)
{
    RunChildLeavingNoCopy("HeldStopChild", kHeldStopChild);
}
