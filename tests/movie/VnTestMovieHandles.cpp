// Movie handles over the real Theora player: the table and its check
// numbers, bad handles, the open of either path with its sound track, and
// the delete.
#include "VnMovieHandleKit.h"

#include "sound/VnSoundInternal.h"

using namespace Vornel;
using namespace VnMovieTest;

namespace {

[[maybe_unused]] const std::string &g_Fixtures = FixtureFolder();

class MovieHandles : public MovieHandleTest {};

} // namespace

TEST_F(MovieHandles, ValuesFollowSlotKindAndCheckNumber)
{
    int first = OpenFixture("silent.ogg");
    int second = OpenFixture("silent.ogg");
    EXPECT_EQ(0x18000000, first);
    EXPECT_EQ(0x18010001, second);
    ASSERT_EQ(0, DeleteMovieHandle(first));
    // The freed slot 0 comes back with the next check number.
    EXPECT_EQ(0x18020000, OpenFixture("silent.ogg"));
    EXPECT_EQ(nullptr, LookupMovie(first));
    EXPECT_EQ(-1, DeleteMovieHandle(first)) << "the old handle stays invalid";
    // The counter wraps from 2047 back to 0.
    g_MovieTable.NextCheck = 2047;
    EXPECT_EQ(0x18000000 | 2047 << 16 | 2, OpenFixture("silent.ogg"));
    EXPECT_EQ(0x18000003, OpenFixture("silent.ogg"));
}

TEST_F(MovieHandles, TheHundredAndFirstOpenFailsWithoutALine)
{
    std::vector<int> handles;
    for (int i = 0; i < MOVIE_SLOT_COUNT; ++i) {
        handles.push_back(OpenFixture("tiny100.ogg"));
        ASSERT_EQ(i, HandleSlotOf(handles.back()));
    }
    const std::string before = ReadLog();
    EXPECT_EQ(-1, OpenFixture("tiny100.ogg"));
    EXPECT_EQ(before, ReadLog());
    ASSERT_EQ(0, DeleteMovieHandle(handles[57]));
    const int reused = OpenFixture("tiny100.ogg");
    EXPECT_EQ(57, HandleSlotOf(reused));
    EXPECT_EQ(100, HandleCheckOf(reused));
    EXPECT_EQ(nullptr, LookupMovie(handles[57]));
}

// Every operation refuses a bad handle without a line; the step says 0.
TEST_F(MovieHandles, BadHandlesAreRefusedQuietly)
{
    const int good = OpenFixture("silent.ogg");
    ASSERT_EQ(0x18000000, good);
    const std::string before = ReadLog();
    const int bad[] = {
        -1,
        (int)0x98000000,                 // bit 31 set
        0x10000000,                      // another kind
        0x18000000 | 100,                // past the table
        0x18000001,                      // a free slot
        0x18010000,                      // another check number
        (int)(0x18000000u | 0xFFFFu),    // slot bits all set
    };
    for (int h : bad) {
        SCOPED_TRACE(h);
        EXPECT_EQ(nullptr, LookupMovie(h));
        EXPECT_EQ(0, StepMovieFrame(h, 0));
        EXPECT_EQ(-1, SetMovieFrameHandler(h, RecordingHandler, 1));
        EXPECT_EQ(-1, StartMovie(h, -1, 0));
        EXPECT_EQ(-1, HaltMovie(h, 0));
        EXPECT_EQ(-1, PositionMovieOverlay(0, 0, 1, h, 1));
        EXPECT_EQ(-1, DeleteMovieHandle(h));
    }
    EXPECT_TRUE(g_HandlerCalls.empty());
    EXPECT_EQ(before, ReadLog());
    EXPECT_NE(nullptr, LookupMovie(good));
}

TEST_F(MovieHandles, OpenGivesTheCodedSize)
{
    int width = 0, height = 0;
    const int movie = OpenFixture("silent.ogg", &width, &height);
    ASSERT_NE(-1, movie);
    EXPECT_EQ(48, width) << "40 x 24 pictures code as 48 x 32";
    EXPECT_EQ(32, height);
    MovieRecord *m = Record(movie);
    EXPECT_EQ(48, m->Width);
    EXPECT_EQ(32, m->Height);
    EXPECT_EQ(1, m->TheoraFlag);
    EXPECT_EQ(1, m->Stopped);
    EXPECT_EQ(0, m->WasPlaying);
    EXPECT_EQ(1, m->PlayType);
    EXPECT_EQ(0, m->FrameLayout);
    EXPECT_EQ(-1, m->Sound) << "no Vorbis stream";
    EXPECT_NE(0u, m->File);
    EXPECT_EQ(GetTheoraFrameImage(m->Theora), m->CurrentFrame);
    EXPECT_NE(-1, OpenFixture("silent.ogg", nullptr, nullptr)) << "no out arguments";
}

// The sound track loads as a stream sound under the movie's settings; the
// caller's settings come back whether or not it loaded.
TEST_F(MovieHandles, SoundTrackLoadsAndTheSettingsComeBack)
{
    SetSoundCreateMode(2);
    SetSoundDecoderMask(8);
    // A movie without a Vorbis stream: the load fails, the settings return.
    ASSERT_NE(-1, OpenFixture("silent.ogg"));
    EXPECT_EQ(2, GetSoundCreateMode());
    EXPECT_EQ(8, GetSoundDecoderMask());
    EXPECT_EQ(0, GetMovieSoundLoadFlag());
    const int movie = OpenFixture("small.ogg");
    ASSERT_NE(-1, movie);
    EXPECT_EQ(2, GetSoundCreateMode());
    EXPECT_EQ(8, GetSoundDecoderMask());
    EXPECT_EQ(0, GetMovieSoundLoadFlag());
    MovieRecord *m = Record(movie);
    if (!HasSound()) {
        EXPECT_EQ(-1, m->Sound) << "no device, no sound track";
        return;
    }
    ASSERT_NE(-1, m->Sound);
    SoundRecord *sound = TestSoundRecord(m->Sound);
    ASSERT_NE(nullptr, sound);
    EXPECT_EQ(1, sound->kind) << "a stream sound";
    EXPECT_EQ(3, sound->entries[0].kind) << "reading the open file";
    EXPECT_EQ(1, sound->entries[0].decoder.movieSound);
}

TEST_F(MovieHandles, OtherFilesFailAndFreeTheSlot)
{
    const std::string text = PathInFolder("notamovie.txt");
    HANDLE f = CreateFileA(text.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(f, "plain text", 10, &written, nullptr);
    CloseHandle(f);
    const std::string files[] = {text, PathInFolder("missing.ogg")};
    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        // The DirectShow path's line, then the open's own.
        const std::string line = "ファイル:" + path + " が開けませんでした" +
                                 "ムービーファイルオープン処理時にエラーが発生しました\r\n";
        const std::string before = ReadLog();
        EXPECT_EQ(-1, Vornel::OpenMovie(path.c_str(), nullptr, nullptr, 0));
        const std::string log = ReadLog();
        EXPECT_EQ(before.size() + line.size(), log.size()) << log;
        EXPECT_EQ(line, log.substr(before.size()));
        for (MovieRecord *m : g_MovieTable.Slots)
            EXPECT_EQ(nullptr, m);
    }
    EXPECT_EQ(0x18000000, OpenFixture("silent.ogg")) << "no check number was taken";
}

TEST_F(MovieHandles, FailedRecordAllocationWritesItsLine)
{
    SetAllocFailCountdown(1);
    EXPECT_EQ(-1, OpenFixture("silent.ogg"));
    const std::string line = "メモリの確保に失敗しました in OpenMovie\r\n";
    const std::string log = ReadLog();
    ASSERT_GE(log.size(), line.size());
    EXPECT_EQ(line, log.substr(log.size() - line.size())) << "the last words of the log";
    EXPECT_EQ(nullptr, g_MovieTable.Slots[0]);
    // A failed allocation of the player instead: the open falls to the
    // other path, never to the player.
    SetAllocFailCountdown(1, THEORA_TAG);
    const int movie = OpenFixture("silent.ogg");
    if (movie == -1)
        EXPECT_NE(std::string::npos, ReadLog().find("ムービーファイルオープン処理時にエラーが発生しました"));
    else
        EXPECT_EQ(0, Record(movie)->TheoraFlag);
}

namespace {

// The files closed through the installed table, with the decode threads
// still running at each close.
std::vector<int> g_ThreadsAtClose;
FileFunctionTable g_Plain;
int CloseAndCount(FileHandle file)
{
    g_ThreadsAtClose.push_back(GetTheoraThreadCountForTest());
    return g_Plain.Close(file);
}

} // namespace

TEST_F(MovieHandles, DeleteEndsTheThreadThenClosesTheFileAndSound)
{
    g_Plain = *GetInstalledFileFunctions();
    FileFunctionTable counting = g_Plain;
    counting.Close = CloseAndCount;
    InstallFileFunctions(&counting);
    g_ThreadsAtClose.clear();
    const int movie = OpenFixture("small.ogg");
    ASSERT_NE(-1, movie);
    const HandleId sound = Record(movie)->Sound;
    EXPECT_EQ(1, GetTheoraThreadCountForTest());
    const size_t closesBefore = g_ThreadsAtClose.size();
    EXPECT_EQ(0, DeleteMovieHandle(movie));
    InstallFileFunctions(&g_Plain);
    // The movie file, then the sound track's own file where there is one.
    ASSERT_LT(closesBefore, g_ThreadsAtClose.size());
    for (size_t i = closesBefore; i < g_ThreadsAtClose.size(); ++i)
        EXPECT_EQ(0, g_ThreadsAtClose[i]) << "the decode thread ends first";
    EXPECT_EQ(nullptr, g_MovieTable.Slots[0]);
    if (HasSound()) {
        ASSERT_NE(-1, sound);
        EXPECT_EQ(-1, GetSoundPositionMs(sound)) << "the sound track is deleted";
    }
    EXPECT_EQ(-1, DeleteMovieHandle(movie));
}

// A movie on the other path whose graph has no media control: the halt
// has nothing to pause and leaves it marked running.
TEST_F(MovieHandles, HaltWithoutMediaControlLeavesTheMovieRunning)
{
    MovieRecord *m = (MovieRecord *)TrackedAllocZero((int)sizeof(MovieRecord), "", __LINE__);
    m->Sound = -1;
    m->WasPlaying = 1;
    g_MovieTable.Slots[3] = m;
    const int movie = MovieHandleOfSlot(3);
    EXPECT_EQ(0, HaltMovie(movie, 0));
    EXPECT_EQ(0, m->Stopped);
    EXPECT_EQ(1, m->WasPlaying);
    EXPECT_EQ(0, StepMovieFrame(movie, 0));
    EXPECT_EQ(0, DeleteMovieHandle(movie));
    EXPECT_EQ(nullptr, g_MovieTable.Slots[3]);
}
