// The engine calls the game makes, over a script and a record.
#include "VnFakeEngine.h"

#include "app/VnApp.h"
#include "core/VnCore.h"
#include "font/VnFont.h"
#include "game/VnGame.h"
#include "graphics/VnGraphics.h"
#include "input/VnInput.h"
#include "sound/VnSound.h"
#include "system/VnSystem.h"

#include <cstdarg>
#include <cstdio>

namespace VnFake {
namespace {

// Holds all fake-engine state for one run in a single global, because the engine calls are free
// functions with fixed signatures; RunGame resets it before and after each run.
struct State {
    const Script *script = nullptr;
    GameRun *run = nullptr;
    std::map<int, std::deque<int>> queued;
    Phase phase = TITLE;
    int frame = 0;
    bool closed = false;
    // Handles start at 1, so a real handle is never the -1 that handleOf returns for an unknown
    // path.
    int nextHandle = 1;
    // Stays -1 until the music file is loaded; the sound start and stop calls compare against it
    // to switch phase.
    int music = -1;
};
State g;

void Count()
{
    // Every engine call goes through here; once the count exceeds the budget, the exception
    // unwinds out of the game function into RunGame. This only works while RunGame has g.run and
    // g.script set.
    if (++g.run->calls > g.script->budget)
        throw BudgetExceeded();
}

void Record(EventKind kind, int a = 0, int b = 0, int c = 0, int d = 0, const std::string &text = "")
{
    g.run->events.push_back(Event{g.phase, g.frame, kind, a, b, c, d, text});
}

bool At(const FramePoint &p) { return p.phase == g.phase && p.frame == g.frame; }

// A path loaded twice maps to its later handle, though both loads are recorded.
int Load(const char *path)
{
    Count();
    int h = g.nextHandle++;
    g.run->handles[path] = h;
    Record(LOAD, h, 0, 0, 0, path);
    return h;
}

} // namespace

int GameRun::handleOf(const std::string &path) const
{
    auto it = handles.find(path);
    return it == handles.end() ? -1 : it->second;
}

std::vector<Event> GameRun::Where(const std::function<bool(const Event &)> &keep) const
{
    std::vector<Event> out;
    for (const Event &e : events)
        if (keep(e))
            out.push_back(e);
    return out;
}

std::vector<Event> GameRun::Of(EventKind kind, Phase phase) const
{
    return Where([&](const Event &e) { return e.kind == kind && e.phase == phase; });
}

std::vector<Event> GameRun::InFrame(Phase phase, int frame) const
{
    return Where([&](const Event &e) { return e.phase == phase && e.frame == frame; });
}

// Copying queued lets RandomUpTo pop answers without touching the caller's script; a hang leaves
// result at 0 with hung set. Resetting g afterwards drops the pointer to this local run.
GameRun RunGame(const Script &script)
{
    GameRun run;
    g = State();
    g.script = &script;
    g.run = &run;
    g.queued = script.queued;
    try {
        run.result = Vornel::RunDodgingGame();
    } catch (const BudgetExceeded &) {
        run.hung = true;
    }
    g = State();
    return run;
}

} // namespace VnFake

using namespace VnFake;

namespace Vornel {

int SetWindowCaption(const char *) { Count(); return 0; }
int SetLogFileEnabled(int) { Count(); return 0; }
int ChangeWindowMode(int) { Count(); return 0; }
int StartEngine() { Count(); Record(START); return 0; }
int ShutdownEngine() { Count(); Record(SHUTDOWN); return 0; }

int32_t RandomUpTo(int32_t n)
{
    Count();
    // operator[] creates an empty queue for an unseen n. For example, with queued[540] = {562, 0,
    // 0, 0}, the first four calls with 540 return 562, 0, 0, 0, and later calls fall through to
    // the standing table or 0.
    std::deque<int> &q = g.queued[n];
    if (!q.empty()) {
        int v = q.front();
        q.pop_front();
        return v;
    }
    auto it = g.script->standing.find(n);
    return it == g.script->standing.end() ? 0 : it->second;
}

int LoadImageFile(const char *path, int) { return Load(path); }
HandleId LoadSoundFile(const char *path, int, HandleId)
{
    int h = Load(path);
    // Only this exact backslash path becomes the music handle that drives the phase changes.
    if (std::string(path) == "data\\unkomusic.mp3")
        g.music = h;
    return h;
}

int SelectDrawTarget(int target) { Count(); Record(SELECT, target); return 0; }

int IsKeyDown(int scanCode)
{
    Count();
    if (g.closed)
        return 0;
    // A span holds from `from` up to but not including `to`; once the window is closed, every key
    // reads as up.
    for (const KeySpan &k : g.script->keys)
        if (k.phase == g.phase && k.key == scanCode && g.frame >= k.from && g.frame < k.to)
            return 1;
    return 0;
}

int DrawImageAt(int x, int y, int image, int transparent) { Count(); Record(DRAW, x, y, image, transparent); return 0; }
int ClearDrawTarget() { Count(); Record(CLEAR); return 0; }
// Packs 0xRRGGBB, so (255, 255, 255) becomes 0xFFFFFF, the colour the result test expects.
uint32_t ColorFromRgb(int red, int green, int blue) { Count(); return (uint32_t)(red << 16 | green << 8 | blue); }

int PresentFrame()
{
    Count();
    Record(PRESENT);
    int result = 0;
    // A close here applies only when the wait is not the one to see it. With closeAt {TITLE, 5},
    // the sixth title present returns -1.
    if (g.script->closes && At(g.script->closeAt) && !g.script->closeInWait)
        g.closed = true;
    if (g.closed || (g.script->presentFails && At(g.script->failAt)))
        result = -1;
    // The frame advances after the PRESENT is recorded, so that event belongs to the frame it
    // ends.
    ++g.frame;
    return result;
}

int IsQuitFlagSet() { Count(); return g.closed ? 1 : 0; }

int WaitForInput()
{
    Count();
    // The wait follows the present, which already moved to the next frame.
    if (g.script->closes && g.script->closeInWait && g.script->closeAt.phase == g.phase &&
        g.script->closeAt.frame == g.frame - 1)
        g.closed = true;
    // After a close, the wait returns 0 and never blocks.
    return g.closed ? 0 : 1;
}

int StartSoundPlayback(HandleId sound, int playType, int restart)
{
    Count();
    // The phase switches before the event is recorded, so starting the music is the first event of
    // PLAY frame 0.
    if (sound == g.music) {
        g.phase = PLAY;
        g.frame = 0;
    }
    Record(PLAY_SOUND, sound, playType, restart);
    return 0;
}

int StopSoundPlayback(HandleId sound)
{
    Count();
    // The stop is recorded before the switch, so it is counted under PLAY.
    Record(STOP_SOUND, sound);
    if (sound == g.music) {
        g.phase = RESULT;
        g.frame = 0;
    }
    return 0;
}

int SetSoundVolume(int volume, HandleId sound) { Count(); Record(VOLUME, volume, sound); return 0; }
int SetDefaultFontHeight(int size) { Count(); Record(FONT_HEIGHT, size); return 0; }

int PrintTextFormatted(int x, int y, uint32_t color, const char *format, ...)
{
    Count();
    char text[2048];
    va_list args;
    va_start(args, format);
    // Text longer than the 2047 characters the buffer holds is cut off by vsnprintf.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Record(PRINT, x, y, (int)color, 0, text);
    return 0;
}

} // namespace Vornel
