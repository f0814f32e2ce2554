// The game function over the recording stand-in of the engine: frame rules,
// scoring, groups, result screen and every way out.
#include "VnFakeEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace VnFake;

namespace {

// An end frame so far away that a span using it never ends.
const int FOREVER = 1 << 30;

// Z pressed at once on the title and again on the result screen's second
// frame, so both loops end by themselves.
std::vector<KeySpan> Through(std::vector<KeySpan> play)
{
    // The Z on the result screen must stay at index 1, because other helpers and scenarios
    // overwrite keys[1] by position.
    std::vector<KeySpan> keys{{TITLE, KEY_Z, 0, 1}, {RESULT, KEY_Z, 1, FOREVER}};
    keys.insert(keys.end(), play.begin(), play.end());
    return keys;
}

Script Keys(std::vector<KeySpan> play)
{
    Script s;
    s.keys = Through(play);
    return s;
}

// Catchable sprites always come back straight above the player (x 590,
// y -80 after a catch); deadly ones always far left.
Script Steered(std::vector<KeySpan> play)
{
    Script s = Keys(play);
    s.queued[540] = {562, 0, 0, 0};
    // The standing answers return their own argument for these three ranges.
    s.standing[580] = 580;
    s.standing[80] = 80;
    s.standing[500] = 500;
    return s;
}

// Draws of one image handle within one frame of a phase.
std::vector<Event> DrawsOf(const GameRun &r, Phase phase, int frame, int image)
{
    std::vector<Event> out;
    for (const Event &e : r.InFrame(phase, frame))
        if (e.kind == DRAW && e.c == image)
            out.push_back(e);
    return out;
}

std::vector<Event> Prints(const GameRun &r, Phase phase, int frame)
{
    std::vector<Event> out;
    for (const Event &e : r.InFrame(phase, frame))
        if (e.kind == PRINT)
            out.push_back(e);
    return out;
}

// These must match the game's printed text byte for byte, including the trailing newline.
std::string ScoreLine(int score) { return "ポインヨ：" + std::to_string(score) + "\n"; }
std::string ResultLine(int score) { return "お前の点数：" + std::to_string(score) + "\n"; }

// Score printed at the end of each play frame.
std::vector<int> ScoresByFrame(const GameRun &r)
{
    std::vector<int> scores;
    for (const Event &e : r.Of(PRINT, PLAY))
        scores.push_back(std::stoi(e.text.substr(std::string("ポインヨ：").size())));
    return scores;
}

int Sounds(const GameRun &r, const char *path, Phase phase)
{
    int n = 0;
    for (const Event &e : r.Of(PLAY_SOUND, phase))
        n += e.a == r.handleOf(path);
    return n;
}

// The first play frame whose printed score is `score`, from a run that only
// catches (and is closed far beyond).
int FrameReaching(int score)
{
    // Static, so the long reference run happens once and every ReachScore call shares it; the
    // close at PLAY 8000 bounds its length, and each index is a play frame.
    static const std::vector<int> scores = [] {
        Script s = Steered({});
        s.closes = true;
        s.closeAt = {PLAY, 8000};
        return ScoresByFrame(RunGame(s));
    }();
    for (size_t f = 0; f < scores.size(); ++f)
        if (scores[f] == score)
            return (int)f;
    // Returns 0 after recording the failure, so the calling scenario still runs.
    ADD_FAILURE() << "score " << score << " never reached";
    return 0;
}

// The run steered for catches, stopped with Esc right after the frame that
// reaches the score.
GameRun ReachScore(int score)
{
    int frame = FrameReaching(score);
    // The steered script is deterministic, so this run reaches the score at the same frame as the
    // reference run; Esc from the next frame makes that frame the last one played.
    return RunGame(Steered({{PLAY, KEY_ESCAPE, frame + 1, FOREVER}}));
}

// The script with Z never pressed on the result screen and the window
// closed at a frame, within a budget far below any hang.
Script Closing(Script s, FramePoint at, bool inWait)
{
    // Z on the result screen is pushed out to FOREVER; the small budget makes a close the game
    // ignores show up as hung, instead of running three million calls.
    s.keys[1] = {RESULT, KEY_Z, FOREVER, FOREVER};
    s.closes = true;
    s.closeAt = at;
    s.closeInWait = inWait;
    s.budget = 10000;
    return s;
}

void ExpectEndedCleanly(const GameRun &r)
{
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.result, 0);
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.back().kind, SHUTDOWN);
}

void ExpectResultPicture(const GameRun &r, const char *path)
{
    // Exactly one draw of the picture in result frame 0, at (20, 360).
    std::vector<Event> draws = DrawsOf(r, RESULT, 0, r.handleOf(path));
    ASSERT_EQ(draws.size(), 1u) << path;
    EXPECT_EQ(draws[0].a, 20);
    EXPECT_EQ(draws[0].b, 360);
}

struct Scenario {
    const char *name;
    std::function<GameRun()> run;
    std::function<void(const GameRun &)> check;
};

// Each scenario pairs a run with its checks; GameLogic.Scenarios runs every one and first checks
// that it ended cleanly.
const Scenario kScenarios[] = {
    {"holding Right ends play at x 650 exactly, that frame unpresented",
     [] { return RunGame(Keys({{PLAY, KEY_RIGHT, 0, FOREVER}})); },
     [](const GameRun &r) {
         int player = r.handleOf("data\\kiddy.bmp");
         // The player starts at 590 and moves 5 a frame, so frame f draws at 595+5f. Frame 11
         // draws at 650 and ends play without presenting, which leaves 11 presents.
         EXPECT_EQ(r.Presents(PLAY), 11);
         for (int f = 0; f < 12; ++f) {
             std::vector<Event> d = DrawsOf(r, PLAY, f, player);
             ASSERT_EQ(d.size(), 1u) << f;
             EXPECT_EQ(d[0].a, 595 + 5 * f);
             EXPECT_EQ(d[0].b, 430);
         }
         EXPECT_EQ(r.Presents(RESULT), 1);
     }},
    {"holding Left ends play at x -70 exactly, that frame unpresented",
     [] { return RunGame(Keys({{PLAY, KEY_LEFT, 0, FOREVER}})); },
     [](const GameRun &r) {
         int player = r.handleOf("data\\kiddy.bmp");
         // Moving left, frame f draws at 585-5f; frame 131 reaches 585-655 = -70, so 131 frames
         // are presented.
         EXPECT_EQ(r.Presents(PLAY), 131);
         std::vector<Event> last = DrawsOf(r, PLAY, 131, player);
         ASSERT_EQ(last.size(), 1u);
         EXPECT_EQ(last[0].a, -70);
         EXPECT_EQ(Sounds(r, "data\\why.wav", PLAY), 0);
     }},
    {"both arrows held plays like none",
     [] { return RunGame(Keys({{PLAY, KEY_LEFT, 0, FOREVER}, {PLAY, KEY_RIGHT, 0, FOREVER},
                               {PLAY, KEY_ESCAPE, 20, FOREVER}})); },
     [](const GameRun &r) {
         // A reference run with no arrow held; events are compared one by one on kind, a and b.
         GameRun none = RunGame(Keys({{PLAY, KEY_ESCAPE, 20, FOREVER}}));
         int player = r.handleOf("data\\kiddy.bmp");
         EXPECT_EQ(r.Presents(PLAY), 20);
         for (int f = 0; f < 20; ++f) {
             std::vector<Event> d = DrawsOf(r, PLAY, f, player);
             ASSERT_EQ(d.size(), 1u);
             EXPECT_EQ(d[0].a, 590);
         }
         ASSERT_EQ(r.events.size(), none.events.size());
         for (size_t i = 0; i < r.events.size(); ++i)
             EXPECT_TRUE(r.events[i].kind == none.events[i].kind && r.events[i].a == none.events[i].a &&
                         r.events[i].b == none.events[i].b)
                 << i;
     }},
    {"a catch scores one point at the frame's end, sounds, and stops its group",
     [] {
         Script s = Keys({{PLAY, KEY_ESCAPE, 123, FOREVER}});
         // The first RandomUpTo(540) answer places the first star.
         s.queued[540] = {562, 0, 0, 0}; // the first star falls onto the player
         return RunGame(s);
     },
     [](const GameRun &r) {
         int star = r.handleOf("data\\teki.bmp");
         // Falling 4 a frame from -80, its box bottom passes 430 in frame 122.
         EXPECT_EQ(DrawsOf(r, PLAY, 121, star).size(), 10u);
         std::vector<Event> hit = DrawsOf(r, PLAY, 122, star);
         ASSERT_EQ(hit.size(), 1u);
         EXPECT_EQ(hit[0].a, 590);
         EXPECT_EQ(hit[0].b, 408);
         ASSERT_EQ(Prints(r, PLAY, 121).size(), 1u);
         // The score printed in the catch frame already includes that catch.
         EXPECT_EQ(Prints(r, PLAY, 121)[0].text, ScoreLine(0));
         ASSERT_EQ(Prints(r, PLAY, 122).size(), 1u);
         EXPECT_EQ(Prints(r, PLAY, 122)[0].text, ScoreLine(1));
         int catches = 0;
         for (const Event &e : r.InFrame(PLAY, 122))
             if (e.kind == PLAY_SOUND && e.a == r.handleOf("data\\pon.wav")) {
                 ++catches;
                 EXPECT_EQ(e.b, 1);
                 EXPECT_EQ(e.c, 1);
             }
         EXPECT_EQ(catches, 1);
         EXPECT_EQ(Sounds(r, "data\\pon.wav", PLAY), 1);
         EXPECT_EQ(Prints(r, RESULT, 0)[0].text, ResultLine(1));
     }},
    {"a deadly hit sounds and ends play without presenting its frame",
     [] {
         Script s = Keys({});
         // The second 540 answer places the spiky ball, so no star is steered.
         s.queued[540] = {0, 567, 0, 0}; // the first spiky ball falls onto the player
         return RunGame(s);
     },
     [](const GameRun &r) {
         // Falling 6 a frame from -80, its box bottom passes 430 in frame 82.
         EXPECT_EQ(r.Presents(PLAY), 82);
         EXPECT_EQ(Sounds(r, "data\\why.wav", PLAY), 1);
         std::vector<Event> last = r.InFrame(PLAY, 82);
         bool sounded = false;
         for (const Event &e : last) {
             EXPECT_NE(e.kind, PRESENT);
             sounded |= e.kind == PLAY_SOUND && e.a == r.handleOf("data\\why.wav") && e.b == 1 && e.c == 1;
         }
         EXPECT_TRUE(sounded);
         ExpectResultPicture(r, "data\\hetapyon.bmp");
     }},
    {"Esc ends play before the next frame",
     [] { return RunGame(Keys({{PLAY, KEY_ESCAPE, 5, FOREVER}})); },
     [](const GameRun &r) {
         EXPECT_EQ(r.Presents(PLAY), 5);
         EXPECT_EQ(DrawsOf(r, PLAY, 5, r.handleOf("data\\kiddy.bmp")).size(), 0u);
         EXPECT_EQ(r.Of(CLEAR, PLAY).size(), 5u);
     }},
    {"groups 3 and 4 switch on and off at their score limits",
     [] { return ReachScore(103); },
     [](const GameRun &r) {
         int spike = r.handleOf("data\\torutosinu.bmp");
         std::vector<int> scores = ScoresByFrame(r);
         ASSERT_GE(scores.size(), 2u);
         bool sawThree = false, sawFour = false;
         for (size_t f = 0; f < scores.size(); ++f) {
             int before = f == 0 ? 0 : scores[f - 1];
             // Each frame's spike count depends on the score printed the frame before, with 0
             // before the first frame. A prior score of 60 expects 20 draws, and 103 expects 40.
             bool three = before > 50 && before < 100, four = before > 100;
             sawThree |= three;
             sawFour |= four;
             EXPECT_EQ(DrawsOf(r, PLAY, (int)f, spike).size(), 10u + (three ? 10 : 0) + (four ? 30 : 0))
                 << "frame " << f << " score " << before;
         }
         EXPECT_TRUE(sawThree);
         EXPECT_TRUE(sawFour);
         EXPECT_EQ(Sounds(r, "data\\why.wav", PLAY), 0);
     }},
    {"score 99 shows the worst picture", [] { return ReachScore(99); },
     [](const GameRun &r) { ExpectResultPicture(r, "data\\hetapyon.bmp"); }},
    {"score 100 shows the middle picture", [] { return ReachScore(100); },
     [](const GameRun &r) { ExpectResultPicture(r, "data\\owata.bmp"); }},
    {"score 499 shows the middle picture", [] { return ReachScore(499); },
     [](const GameRun &r) { ExpectResultPicture(r, "data\\owata.bmp"); }},
    {"score 500 shows the best picture", [] { return ReachScore(500); },
     [](const GameRun &r) {
         ExpectResultPicture(r, "data\\uzai.bmp");
         EXPECT_EQ(Prints(r, RESULT, 0)[0].text, ResultLine(500));
     }},
    {"the result screen prints both lines at their sizes every frame",
     [] {
         Script s = Keys({{PLAY, KEY_ESCAPE, 3, FOREVER}});
         // Z from result frame 3, so exactly frames 0..2 are presented.
         s.keys[1] = {RESULT, KEY_Z, 3, FOREVER};
         return RunGame(s);
     },
     [](const GameRun &r) {
         int picture = r.handleOf("data\\hetapyon.bmp");
         ASSERT_EQ(r.Presents(RESULT), 3);
         for (int f = 0; f < 3; ++f) {
             std::vector<Event> e = r.InFrame(RESULT, f);
             // Only the first result frame begins with a CLEAR; after it, every frame has the same
             // six events in a fixed order.
             if (f == 0) {
                 ASSERT_EQ(e[0].kind, CLEAR);
                 e.erase(e.begin());
             }
             ASSERT_EQ(e.size(), 6u) << f;
             EXPECT_TRUE(e[0].kind == FONT_HEIGHT && e[0].a == 30);
             EXPECT_TRUE(e[1].kind == PRINT && e[1].a == 0 && e[1].b == 240 && e[1].c == 0xFFFFFF &&
                         e[1].text == ResultLine(0));
             EXPECT_TRUE(e[2].kind == DRAW && e[2].a == 20 && e[2].b == 360 && e[2].c == picture && e[2].d == 1);
             EXPECT_TRUE(e[3].kind == FONT_HEIGHT && e[3].a == 20);
             EXPECT_TRUE(e[4].kind == PRINT && e[4].a == 0 && e[4].b == 460 && e[4].text == "Zで終了");
             EXPECT_EQ(e[5].kind, PRESENT);
         }
     }},
    {"Z held at the end of play skips the result screen",
     [] {
         Script s = Keys({{PLAY, KEY_ESCAPE, 4, FOREVER}, {PLAY, KEY_Z, 3, FOREVER}});
         // Z is already held when play ends at frame 4, and counts on the result screen from frame
         // 0, so no result frame is drawn.
         s.keys[1] = {RESULT, KEY_Z, 0, FOREVER};
         return RunGame(s);
     },
     [](const GameRun &r) {
         EXPECT_EQ(r.Presents(PLAY), 4);
         EXPECT_EQ(r.Presents(RESULT), 0);
         EXPECT_TRUE(r.Of(PRINT, RESULT).empty());
         EXPECT_EQ(r.Of(DRAW, RESULT).size(), 0u);
     }},
    {"the music loops at volume 153 from the first play frame and stops before the result",
     [] { return RunGame(Keys({{PLAY, KEY_ESCAPE, 2, FOREVER}})); },
     [](const GameRun &r) {
         int music = r.handleOf("data\\unkomusic.mp3");
         EXPECT_TRUE(r.Of(PLAY_SOUND, TITLE).empty());
         std::vector<Event> first = r.InFrame(PLAY, 0);
         ASSERT_GE(first.size(), 2u);
         // The music is started with play type 3 and restart flag 1, then its volume is set to
         // 153.
         EXPECT_TRUE(first[0].kind == PLAY_SOUND && first[0].a == music && first[0].b == 3 && first[0].c == 1);
         EXPECT_TRUE(first[1].kind == VOLUME && first[1].a == 153 && first[1].b == music);
         std::vector<Event> stops = r.Of(STOP_SOUND, PLAY);
         ASSERT_EQ(stops.size(), 1u);
         EXPECT_EQ(stops[0].a, music);
         EXPECT_EQ(r.InFrame(RESULT, 0)[0].kind, CLEAR);
     }},
    {"loads the eleven files in order, then draws into the back buffer",
     [] { return RunGame(Keys({{PLAY, KEY_ESCAPE, 0, FOREVER}})); },
     [](const GameRun &r) {
         const char *order[] = {"data\\kiddy.bmp", "data\\teki.bmp", "data\\torutosinu.bmp", "data\\pyonop.bmp",
                                "data\\uzai.bmp", "data\\owata.bmp", "data\\hetapyon.bmp", "data\\pon.wav",
                                "data\\why.wav", "data\\unkomusic.mp3", "data\\bg.bmp"};
         // Event 0 is START, events 1..11 are the loads, and event 12 selects draw target -2.
         ASSERT_GE(r.events.size(), 13u);
         EXPECT_EQ(r.events[0].kind, START);
         for (int i = 0; i < 11; ++i)
             EXPECT_EQ(r.events[1 + i].text, order[i]);
         EXPECT_TRUE(r.events[12].kind == SELECT && r.events[12].a == -2);
     }},
    {"window closed on the title: shut down, 0",
     [] {
         Script s;
         s.closes = true;
         s.closeAt = {TITLE, 5};
         // A bare script never presses Z, so only the close at title frame 5 ends the title; that
         // present returns -1 as the sixth one.
         s.budget = 10000;
         return RunGame(s);
     },
     [](const GameRun &r) {
         EXPECT_EQ(r.Presents(TITLE), 6);
         EXPECT_TRUE(r.Of(PLAY_SOUND, PLAY).empty());
     }},
    {"window closed during play: shut down, 0",
     [] { return RunGame(Closing(Keys({}), {PLAY, 10}, false)); },
     [](const GameRun &r) { EXPECT_EQ(r.Presents(PLAY), 11); }},
    {"window closed on the result screen: shut down, 0",
     [] { return RunGame(Closing(Keys({{PLAY, KEY_ESCAPE, 1, FOREVER}}), {RESULT, 2}, false)); },
     [](const GameRun &r) { EXPECT_EQ(r.Presents(RESULT), 3); }},
    {"window closed while the result screen waits for a key: shut down, 0",
     [] { return RunGame(Closing(Keys({{PLAY, KEY_ESCAPE, 1, FOREVER}}), {RESULT, 0}, true)); },
     [](const GameRun &r) { EXPECT_EQ(r.Presents(RESULT), 1); }},
    {"a failed present with the window still there goes on",
     [] {
         Script s = Keys({{PLAY, KEY_ESCAPE, 6, FOREVER}});
         s.presentFails = true;
         // The failing present at play frame 2 still counts, and play goes on until Esc at frame
         // 6.
         s.failAt = {PLAY, 2};
         return RunGame(s);
     },
     [](const GameRun &r) {
         EXPECT_EQ(r.Presents(PLAY), 6);
         EXPECT_EQ(r.Presents(RESULT), 1);
     }},
};

} // namespace

TEST(GameLogic, Scenarios)
{
    for (const Scenario &s : kScenarios) {
        SCOPED_TRACE(s.name);
        GameRun r = s.run();
        ExpectEndedCleanly(r);
        s.check(r);
    }
}

TEST(GameLogic, BudgetCatchesAGameThatNeverEnds)
{
    // Nothing pressed and no window closed: the title waits for ever.
    Script s;
    // A bare script loops on the title for ever, so only the budget can end it.
    s.budget = 5000;
    GameRun r = RunGame(s);
    EXPECT_TRUE(r.hung);
}
