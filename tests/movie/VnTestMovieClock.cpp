// The play clock over the real Theora player: the wall clock (injected),
// looping and the end, the sound position (injected and real), the end of
// the sound track, start, halt and resume, the walks of the window
// procedure, and the frame handler.
#include "VnMovieHandleKit.h"

using namespace Vornel;
using namespace VnMovieTest;

namespace {

[[maybe_unused]] const std::string &g_Fixtures = FixtureFolder();

class MovieClock : public MovieHandleTest {
protected:
    // A movie with the recording handler; started at the fake clock's now
    // unless the play type is -1.
    int OpenStarted(const char *name, int playType)
    {
        const int movie = OpenFixture(name);
        EXPECT_NE(-1, movie) << name;
        if (movie == -1)
            return -1;
        EXPECT_EQ(0, SetMovieFrameHandler(movie, RecordingHandler, 77));
        if (playType != -1)
            EXPECT_EQ(0, StartMovie(movie, playType, 0));
        start_ = g_World.Now;
        return movie;
    }
    // small.ogg started with its sound track; -1 without one.
    int OpenWithTrack(int playType)
    {
        const int movie = OpenStarted("small.ogg", playType);
        const bool track = movie != -1 && Record(movie)->Sound != -1;
        EXPECT_TRUE(track) << "small.ogg opens with its sound track";
        return track ? movie : -1;
    }
    void At(int frame, int64_t extra = 0) { g_World.Now = start_ + FrameTime(frame) + extra; }
    // One step with the fake track playing or not at the position given.
    static void StepWithTrack(int movie, int playing, int soundMs)
    {
        g_World.SoundPlaying = playing;
        g_World.SoundMs = soundMs;
        StepMovieFrame(movie, 0);
    }
    int64_t start_ = 0;
};

} // namespace

// N = 100 with the clock 250 frames' time past the origin shows frame 50;
// a clock behind the display frame wraps forward past the end.
TEST_F(MovieClock, LoopingWithoutSoundWraps)
{
    const std::vector<OraclePicture> oracle = DecodeWithOracle(Fixture("tiny100.ogg"));
    ASSERT_EQ(100u, oracle.size());
    const int movie = OpenStarted("tiny100.ogg", SOUNDPLAY_LOOP);
    ASSERT_NE(-1, movie);
    At(250);
    EXPECT_EQ(0, StepMovieFrame(movie, 0));
    EXPECT_EQ(50, Shown(movie));
    ASSERT_EQ(1u, g_HandlerCalls.size());
    EXPECT_EQ(50, g_HandlerCalls[0].displayFrame);
    EXPECT_EQ(1, g_HandlerCalls[0].fetched);
    EXPECT_EQ(77, g_HandlerCalls[0].userValue);
    EXPECT_TRUE(ImageBytes(*Record(movie)->CurrentFrame) == ConvertWithOracle(oracle[50]));
    At(320);
    StepMovieFrame(movie, 0);
    EXPECT_EQ(20, Shown(movie)) << "320 frames' time wraps to 20";
    EXPECT_EQ(0, Record(movie)->Stopped) << "a looping movie never ends";
}

// Without sound or looping the last frame holds, and the step after the
// one that showed it marks the movie ended.
TEST_F(MovieClock, WithoutLoopingTheLastFrameHoldsThenEnds)
{
    const int movie = OpenStarted("silent.ogg", SOUNDPLAY_BACKGROUND);
    ASSERT_NE(-1, movie);
    MovieRecord *m = Record(movie);
    At(45);
    StepMovieFrame(movie, 0);
    EXPECT_EQ(29, Shown(movie));
    EXPECT_EQ(0, m->Stopped) << "not on the step that shows the last frame";
    EXPECT_EQ(1, m->WasPlaying);
    StepMovieFrame(movie, 0);
    EXPECT_EQ(1, m->Stopped);
    EXPECT_EQ(0, m->WasPlaying);
    At(100);
    StepMovieFrame(movie, 0);
    EXPECT_EQ(29, Shown(movie));
    EXPECT_EQ(3u, g_HandlerCalls.size()) << "the handler runs on every step";
    // An ended movie is not resumed; a plain start runs it again.
    ResumeEveryMovie();
    EXPECT_EQ(1, m->Stopped);
    EXPECT_EQ(0, StartMovie(movie, -1, 0));
    EXPECT_EQ(0, m->Stopped);
}

// Stopped or not, every step calls the handler and marks the frame
// delivered; the image's frame is converted once per display frame.
TEST_F(MovieClock, HandlerRunsOnEveryStep)
{
    const int movie = OpenStarted("silent.ogg", -1);
    ASSERT_NE(-1, movie);
    MovieRecord *m = Record(movie);
    EXPECT_EQ(0, m->FrameDelivered);
    At(12);
    for (int i = 0; i < 3; ++i)
        StepMovieFrame(movie, 0);
    EXPECT_EQ(1, m->FrameDelivered);
    ASSERT_EQ(3u, g_HandlerCalls.size());
    for (const HandlerCall &c : g_HandlerCalls)
        EXPECT_EQ(0, c.displayFrame) << "a stopped movie stays where it is";
    EXPECT_EQ(1, g_HandlerCalls[0].fetched) << "frame 0 is new to a new handler";
    EXPECT_EQ(0, g_HandlerCalls[1].fetched);
    EXPECT_EQ(0, g_HandlerCalls[2].fetched);

    StartMovie(movie, -1, 0);
    start_ = g_World.Now;
    At(3);
    StepMovieFrame(movie, 0);
    StepMovieFrame(movie, 0);
    ASSERT_EQ(5u, g_HandlerCalls.size());
    EXPECT_EQ(3, g_HandlerCalls[3].displayFrame);
    EXPECT_EQ(1, g_HandlerCalls[3].fetched);
    EXPECT_EQ(0, g_HandlerCalls[4].fetched);
}

// A halt brings the display to the halt time; the start continues from the
// frame on screen, not from the wall clock.
TEST_F(MovieClock, HaltAndResumeContinueFromTheFrameOnScreen)
{
    const int movie = OpenStarted("silent.ogg", SOUNDPLAY_BACKGROUND);
    ASSERT_NE(-1, movie);
    MovieRecord *m = Record(movie);
    At(10);
    EXPECT_EQ(0, HaltMovie(movie, 1));
    EXPECT_EQ(10, Shown(movie));
    EXPECT_EQ(1u, g_HandlerCalls.size()) << "the halt steps the movie";
    EXPECT_EQ(1, m->Stopped);
    EXPECT_EQ(1, m->WasPlaying) << "kept for the resume";
    EXPECT_EQ(0, HaltMovie(movie, 1)) << "a stopped movie";
    g_World.Now += 5000000;
    StepMovieFrame(movie, 0);
    EXPECT_EQ(10, Shown(movie));
    EXPECT_EQ(0, StartMovie(movie, -1, 1));
    EXPECT_EQ(0, m->Stopped);
    start_ = g_World.Now;
    g_World.Now += 10;
    StepMovieFrame(movie, 0);
    EXPECT_EQ(10, Shown(movie));
    g_World.Now = start_ + FrameTime(5);
    StepMovieFrame(movie, 0);
    EXPECT_EQ(15, Shown(movie));
    EXPECT_EQ(0, HaltMovie(movie, 0));
    EXPECT_EQ(0, m->WasPlaying) << "a halt without the keep flag";
}

// Only movies that were playing restart; a halt without the keep flag and
// an ended movie stay as they are.
TEST_F(MovieClock, SuspendAndResumeRestartOnlyPlayingMovies)
{
    const int playing = OpenStarted("silent.ogg", SOUNDPLAY_BACKGROUND);
    const int neverStarted = OpenStarted("silent.ogg", -1);
    const int halted = OpenStarted("silent.ogg", SOUNDPLAY_BACKGROUND);
    const int ended = OpenStarted("silent.ogg", SOUNDPLAY_BACKGROUND);
    ASSERT_EQ(0, HaltMovie(halted, 0));
    At(40);
    StepMovieFrame(ended, 0);
    StepMovieFrame(ended, 0);
    ASSERT_EQ(1, Record(ended)->Stopped);
    At(5);
    EXPECT_EQ(0, SuspendEveryMovie());
    EXPECT_EQ(1, Record(playing)->Stopped);
    EXPECT_EQ(1, Record(playing)->WasPlaying);
    EXPECT_EQ(5, Shown(playing));
    EXPECT_EQ(0, ResumeEveryMovie());
    EXPECT_EQ(0, Record(playing)->Stopped);
    for (int movie : {neverStarted, halted, ended}) {
        SCOPED_TRACE(HandleSlotOf(movie));
        EXPECT_EQ(1, Record(movie)->Stopped);
        EXPECT_EQ(0, Record(movie)->WasPlaying);
    }
    EXPECT_EQ(29, Shown(ended));
}

// With a sound track the frame follows its position and holds at the end,
// looping or not.
TEST_F(MovieClock, SoundPositionDrivesTheFrame)
{
    if (!HasSound())
        GTEST_SKIP() << "no sound device: no sound track";
    g_World.FakeSound = true;
    for (int type : {SOUNDPLAY_BACKGROUND, SOUNDPLAY_LOOP}) {
        SCOPED_TRACE(type);
        const int movie = OpenWithTrack(type);
        ASSERT_NE(-1, movie);
        g_World.SoundMs = 500;
        StepMovieFrame(movie, 0);
        EXPECT_EQ(15, Shown(movie));
        g_World.SoundMs = 5000;
        StepMovieFrame(movie, 0);
        EXPECT_EQ(29, Shown(movie));
        StepMovieFrame(movie, 0);
        EXPECT_EQ(29, Shown(movie));
        EXPECT_EQ(0, Record(movie)->Stopped) << "not while the track plays";
        DeleteMovieHandle(movie);
    }
}

// On the tests' sink the display frame follows the real play position.
TEST_F(MovieClock, RealSoundPositionDrivesTheFrame)
{
    if (!HasSound())
        GTEST_SKIP() << "no sound device: no sound track";
    const int movie = OpenWithTrack(SOUNDPLAY_BACKGROUND);
    ASSERT_NE(-1, movie);
    const HandleId sound = Record(movie)->Sound;
    WaitFor([sound] { return GetSoundPositionMs(sound) >= 150 || IsSoundPlaying(sound) != 1; }, 3000);
    const int before = GetSoundPositionMs(sound);
    ASSERT_EQ(1, IsSoundPlaying(sound)) << "the track stopped at " << before << " ms";
    ASSERT_GE(before, 150);
    StepMovieFrame(movie, 0);
    const int after = GetSoundPositionMs(sound);
    const int shown = Shown(movie);
    EXPECT_GE(shown, 4) << "150 ms is frame 4";
    EXPECT_LE(DoubleToInt(before * 1000.0 * 30 * 0.000001), shown) << before;
    EXPECT_GE(DoubleToInt(after * 1000.0 * 30 * 0.000001), shown) << after;
}

// A non-looping track as long as the picture that stops by itself goes back
// to position 0: the picture holds the last frame instead, and the movie ends
// on the step after the one that shows it. A looping movie follows its
// track's position.
TEST_F(MovieClock, SoundTrackEndHoldsTheLastFrame)
{
    if (!HasSound())
        GTEST_SKIP() << "no sound device: no sound track";
    g_World.FakeSound = true;
    struct Case {
        int type, playing, soundMs, shown, ended;
    };
    const Case cases[] = {
        {SOUNDPLAY_BACKGROUND, 0, 0, 29, 1},   // ended: position reset
        {SOUNDPLAY_LOOP, 1, 100, 3, 0},        // the looping track came round
        {SOUNDPLAY_LOOP, 0, 100, 3, 0},        // looping follows the position alone
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", playing " << c.playing << ", " << c.soundMs
                                        << " ms");
        const int movie = OpenWithTrack(c.type);
        ASSERT_NE(-1, movie);
        MovieRecord *m = Record(movie);
        StepWithTrack(movie, 1, 800);
        ASSERT_EQ(24, Shown(movie));
        StepWithTrack(movie, c.playing, c.soundMs);
        EXPECT_EQ(c.shown, Shown(movie));
        EXPECT_EQ(0, m->Stopped) << "not on the step that shows the frame";
        StepMovieFrame(movie, 0);
        EXPECT_EQ(c.shown, Shown(movie));
        EXPECT_EQ(c.ended, m->Stopped);
        EXPECT_EQ(1 - c.ended, m->WasPlaying);
        DeleteMovieHandle(movie);
    }

    // An ended movie stays ended through a resume; a plain start plays the
    // track and the picture from the start again.
    const int movie = OpenWithTrack(SOUNDPLAY_BACKGROUND);
    ASSERT_NE(-1, movie);
    g_World.SoundPlaying = 0;
    g_World.SoundMs = 0;
    StepMovieFrame(movie, 0);
    StepMovieFrame(movie, 0);
    ASSERT_EQ(1, Record(movie)->Stopped);
    ResumeEveryMovie();
    EXPECT_EQ(1, Record(movie)->Stopped);
    g_World.SoundPlaying = 1;
    EXPECT_EQ(0, StartMovie(movie, -1, 0));
    StepMovieFrame(movie, 0);
    EXPECT_EQ(0, Shown(movie));
    EXPECT_EQ(0, Record(movie)->Stopped);
}

// A track shorter than the picture that has ended, came round or stands at
// its end no longer drives it: the picture goes on by the clock from where
// the track ran out (its length at the earliest), holds the last frame when
// it gets there and ends, or, looping, wraps by the clock.
TEST_F(MovieClock, ShortSoundTrackRunsOutAndTheClockGoesOn)
{
    if (!HasSound())
        GTEST_SKIP() << "no sound device: no sound track";
    g_World.FakeSound = true;
    // Run-out times just past a frame's start, as FrameTime's are.
    g_World.SoundLengthMs = 410;
    struct Case {
        int type, playing, soundMs;
        const char *what;
    };
    const Case cases[] = {
        {SOUNDPLAY_BACKGROUND, 0, 0, "ended, its position reset"},
        {SOUNDPLAY_BACKGROUND, 1, 410, "at its end, playing out its silence"},
        {SOUNDPLAY_LOOP, 1, 100, "came round"},
        {SOUNDPLAY_LOOP, 1, 410, "stands at its end"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int movie = OpenWithTrack(c.type);
        ASSERT_NE(-1, movie);
        MovieRecord *m = Record(movie);
        StepWithTrack(movie, 1, 300);
        ASSERT_EQ(9, Shown(movie));
        StepWithTrack(movie, c.playing, c.soundMs);
        EXPECT_EQ(12, Shown(movie)) << "the track ran out at 410 ms";
        // The track no longer counts, whatever it says.
        g_World.Now += 500000;
        StepWithTrack(movie, 1, 0);
        EXPECT_EQ(27, Shown(movie)) << "910 ms by the clock";
        EXPECT_EQ(0, m->Stopped);
        g_World.Now += 200000;
        StepMovieFrame(movie, 0);
        StepMovieFrame(movie, 0);
        const bool loops = c.type == SOUNDPLAY_LOOP;
        EXPECT_EQ(loops ? 3 : 29, Shown(movie)) << "1110 ms by the clock";
        EXPECT_EQ(loops ? 0 : 1, m->Stopped);
        EXPECT_EQ(loops ? 1 : 0, m->WasPlaying);
        DeleteMovieHandle(movie);
    }
}

// The halt stops the track itself: that is no end, and the picture stays
// at the halt position for the resume.
TEST_F(MovieClock, HaltIsNoSoundTrackEnd)
{
    if (!HasSound())
        GTEST_SKIP() << "no sound device: no sound track";
    g_World.FakeSound = true;
    g_World.SoundPlaying = -1;
    g_World.SoundMs = 300;
    const int movie = OpenWithTrack(SOUNDPLAY_BACKGROUND);
    ASSERT_NE(-1, movie);
    MovieRecord *m = Record(movie);
    ASSERT_EQ(1, IsSoundPlaying(m->Sound));
    EXPECT_EQ(0, HaltMovie(movie, 1));
    EXPECT_EQ(0, IsSoundPlaying(m->Sound));
    EXPECT_EQ(9, Shown(movie));
    EXPECT_EQ(1, m->WasPlaying) << "kept for the resume";
    EXPECT_EQ(0, ResumeEveryMovie());
    EXPECT_EQ(0, m->Stopped);
    StepMovieFrame(movie, 0);
    EXPECT_EQ(9, Shown(movie));
}

// On the tests' sink: the picture follows the track (0.46 s, shorter than
// the picture), goes on by the clock once the track has played to its end,
// and holds the last frame; it never drops back to 0.
TEST_F(MovieClock, RealSoundTrackEndHoldsTheLastFrame)
{
    if (!HasSound())
        GTEST_SKIP() << "no sound device: no sound track";
    g_MovieSeams.MicroCount = DefaultMovieSeams().MicroCount;
    const int movie = OpenWithTrack(SOUNDPLAY_BACKGROUND);
    ASSERT_NE(-1, movie);
    const HandleId sound = Record(movie)->Sound;
    std::vector<int> shown;
    const bool ended = WaitFor([&] {
        StepMovieFrame(movie, 0);
        shown.push_back(Shown(movie));
        return Record(movie)->Stopped == 1;
    }, 5000);
    ASSERT_TRUE(ended) << "the movie plays on at frame " << Shown(movie);
    EXPECT_EQ(0, IsSoundPlaying(sound));
    EXPECT_EQ(0, GetSoundPositionMs(sound)) << "an ended stream goes back to its start";
    for (int i = 0; i < 2; ++i) {
        StepMovieFrame(movie, 0);
        shown.push_back(Shown(movie));
    }
    for (size_t i = 1; i < shown.size(); ++i)
        ASSERT_LE(shown[i - 1], shown[i]) << "step " << i;
    EXPECT_EQ(29, shown.back());
    EXPECT_EQ(1, Record(movie)->Stopped) << "the movie ended with its track";
    EXPECT_EQ(0, Record(movie)->WasPlaying);
}

// On the tests' sink: 30 frames at 10 fps over a 1 s track. Stepped every
// 10 ms, every frame is shown in order, whether the movie loops or not; once
// shown, the last frame holds and the movie ends, or, looping, the picture
// starts again at 0.
TEST_F(MovieClock, RealShortSoundTrackShowsEveryFrame)
{
    if (!HasSound())
        GTEST_SKIP() << "no sound device: no sound track";
    g_MovieSeams.MicroCount = DefaultMovieSeams().MicroCount;
    for (int type : {SOUNDPLAY_BACKGROUND, SOUNDPLAY_LOOP}) {
        SCOPED_TRACE(type);
        const int movie = OpenStarted("shorttrack.ogg", type);
        ASSERT_NE(-1, movie);
        ASSERT_NE(-1, Record(movie)->Sound) << "shorttrack.ogg opens with its sound track";
        ASSERT_EQ(1000, GetSoundLengthMs(Record(movie)->Sound));
        // The frames shown in the picture's first round, and the longest
        // time one stayed on screen.
        std::vector<int> shown;
        DWORD since = GetTickCount(), longest = 0;
        bool wrapped = false;
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < 4500 && !Record(movie)->Stopped && !wrapped) {
            StepMovieFrame(movie, 0);
            const int frame = Shown(movie);
            if (!shown.empty() && frame < shown.back()) {
                wrapped = true;
                EXPECT_EQ(29, shown.back()) << "wrapped before the last frame";
                EXPECT_LE(frame, 1) << "wrapped past the start";
            } else if (shown.empty() || frame != shown.back()) {
                shown.push_back(frame);
                since = GetTickCount();
            }
            longest = std::max(longest, GetTickCount() - since);
            Sleep(10);
        }
        std::vector<int> every(30);
        for (int i = 0; i < 30; ++i)
            every[(size_t)i] = i;
        EXPECT_EQ(every, shown);
        EXPECT_LE(longest, 500u) << "a frame of 100 ms stayed on screen";
        if (type == SOUNDPLAY_LOOP) {
            EXPECT_TRUE(wrapped) << "the looping picture started again";
            EXPECT_EQ(0, Record(movie)->Stopped);
        } else {
            EXPECT_EQ(1, Record(movie)->Stopped) << "ended on its last frame";
        }
        DeleteMovieHandle(movie);
    }
}
