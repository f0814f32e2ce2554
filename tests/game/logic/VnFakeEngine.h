// A recording stand-in for the engine calls the game makes: keys scripted per
// frame, RandomUpTo answered from a table, every effect recorded, the window
// closable at a chosen frame, and a call budget against hangs.
#pragma once

#include <cstdint>
#include <map>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace VnFake {

// The game's screens, told apart by the music's start and stop.
enum Phase { TITLE, PLAY, RESULT };

enum EventKind { START, SHUTDOWN, LOAD, SELECT, DRAW, PRINT, CLEAR, PRESENT, PLAY_SOUND, STOP_SOUND, VOLUME,
                 FONT_HEIGHT };

struct Event {
    Phase phase;
    int frame; // presents made so far in the phase
    EventKind kind;
    int a, b, c, d;
    std::string text;
};

// A key held from frame `from` to `to` (exclusive) of a phase.
struct KeySpan {
    Phase phase;
    int key;
    int from, to;
};

struct FramePoint {
    Phase phase;
    int frame;
};

struct Script {
    std::vector<KeySpan> keys;
    // Answers of RandomUpTo(n): queued ones first, then the standing one
    // (0 when there is none).
    std::map<int, std::deque<int>> queued;
    std::map<int, int> standing;
    bool closes = false;
    FramePoint closeAt{};    // the present of that frame finds the window gone
    bool closeInWait = false; // ... or the wait after that present does
    bool presentFails = false;
    FramePoint failAt{};     // that present fails with the window still there
    long budget = 3000000;   // engine calls before the run counts as hung
};

struct BudgetExceeded {};

struct GameRun {
    std::vector<Event> events;
    int result = 0;
    bool hung = false;
    long calls = 0;
    int handleOf(const std::string &path) const;
    std::vector<Event> Where(const std::function<bool(const Event &)> &keep) const;
    std::vector<Event> Of(EventKind kind, Phase phase) const;
    std::vector<Event> InFrame(Phase phase, int frame) const;
    int Presents(Phase phase) const { return (int)Of(PRESENT, phase).size(); }
    std::map<std::string, int> handles;
};

const int KEY_ESCAPE = 0x01, KEY_Z = 0x2C, KEY_LEFT = 0xCB, KEY_RIGHT = 0xCD;

// Runs the game function over the fake with the script.
GameRun RunGame(const Script &script);

} // namespace VnFake
