// The dodging game: catch the falling stars, dodge the spiky balls.
#include "game/VnGame.h"

#include "app/VnApp.h"
#include "core/VnCore.h"
#include "font/VnFont.h"
#include "graphics/VnGraphics.h"
#include "input/VnInput.h"
#include "sound/VnSound.h"
#include "system/VnSystem.h"

namespace Vornel {
namespace {

const int KEY_ESCAPE = 0x01, KEY_Z = 0x2C, KEY_LEFT = 0xCB, KEY_RIGHT = 0xCD;
// The player is drawn at row 430, and its hit box spans x + 5 to x + 45 by rows 430 to 480.
const int PLAYER_Y = 430, PLAYER_START_X = 590;
const int GROUP_MAX = 30;

struct SpriteGroup {
    int count;
    int x[GROUP_MAX], y[GROUP_MAX];
};

// Per group: speed, hit box relative to the sprite, whether a hit kills, and
// the x ranges after a hit and after leaving the bottom (Rand(range) + offset).
struct GroupRule {
    int speed;
    int boxLeft, boxRight, boxHeight;
    int deadly;
    int hitRange, hitOffset;
    int bottomRange, bottomOffset;
};
// Group 0 draws the star image and never kills; groups 1 to 3 draw the spike image, kill on a hit
// and move 6 rows a frame.
const GroupRule kGroupRules[4] = {
    {4, 4, 22, 26, 0, 580, 10, 580, 10},
    {6, 7, 18, 21, 1, 580, 10, 600, 10},
    {6, 7, 18, 21, 1, 600, 10, 590, 0},
    {6, 7, 18, 21, 1, 560, 30, 560, 30},
};
const int kGroupCounts[4] = {10, 10, 10, 30};

struct Assets {
    int player, star, spike, title, best, middle, worst;
    HandleId catchSound, deathSound, music;
    int background;
};

// A star hit sets caught to 0, and RunPlay turns that into one point, so several catches in one
// frame score once. Setting alive to 0 ends play.
struct PlayState {
    int score = 0;
    int caught = 1;
    int alive = 1;
    int playerX = PLAYER_START_X;
    SpriteGroup groups[4];
};

// Zeroes every slot and starts only sprite 0 of each group above the screen at y -80; group 0 gets
// x offset 28 and the others 23.
void SetUpGroups(PlayState &s)
{
    for (int g = 0; g < 4; ++g) {
        SpriteGroup &group = s.groups[g];
        group.count = kGroupCounts[g];
        for (int i = 0; i < GROUP_MAX; ++i)
            group.x[i] = group.y[i] = 0;
        group.x[0] = RandomUpTo(540) + (g == 0 ? 28 : 23);
        group.y[0] = -80;
    }
}

void LoadAssets(Assets &a)
{
    a.player = LoadImageFile("data\\kiddy.bmp", 0);
    a.star = LoadImageFile("data\\teki.bmp", 0);
    a.spike = LoadImageFile("data\\torutosinu.bmp", 0);
    a.title = LoadImageFile("data\\pyonop.bmp", 0);
    a.best = LoadImageFile("data\\uzai.bmp", 0);
    a.middle = LoadImageFile("data\\owata.bmp", 0);
    a.worst = LoadImageFile("data\\hetapyon.bmp", 0);
    a.catchSound = LoadSoundFile("data\\pon.wav", 3, -1);
    a.deathSound = LoadSoundFile("data\\why.wav", 3, -1);
    a.music = LoadSoundFile("data\\unkomusic.mp3", 3, -1);
    a.background = LoadImageFile("data\\bg.bmp", 0);
}

// Draws and moves one group; a hit applies the group's effect and ends the
// group's turn for this frame.
void RunGroup(PlayState &s, int g, const Assets &a)
{
    const GroupRule &rule = kGroupRules[g];
    SpriteGroup &group = s.groups[g];
    for (int i = 0; i < group.count; ++i) {
        DrawImageAt(group.x[i], group.y[i], g == 0 ? a.star : a.spike, 1);
        int left = group.x[i] + rule.boxLeft, right = group.x[i] + rule.boxRight;
        int top = group.y[i], bottom = group.y[i] + rule.boxHeight;
        // The overlap test is strict. A star at (600, 410) with playerX 590 spans 604 to 622 by
        // 410 to 436, which overlaps 595 to 635 by 430 to 480.
        if (right > s.playerX + 5 && left < s.playerX + 45 && bottom > PLAYER_Y && top < PLAYER_Y + 50) {
            if (rule.deadly) {
                s.alive = 0;
                StartSoundPlayback(a.deathSound, SOUNDPLAY_BACKGROUND, 1);
            } else {
                s.caught = 0;
                StartSoundPlayback(a.catchSound, SOUNDPLAY_BACKGROUND, 1);
            }
            group.y[i] = RandomUpTo(80) - 160;
            group.x[i] = RandomUpTo(rule.hitRange) + rule.hitOffset;
            // Returning here leaves the group's later sprites undrawn and unmoved for this frame.
            return;
        }
        group.y[i] += rule.speed;
        if (group.y[i] > 490) {
            group.y[i] = RandomUpTo(500) - 800;
            group.x[i] = RandomUpTo(rule.bottomRange) + rule.bottomOffset;
        }
    }
}

// Each loop answers true once the window is gone: nothing can end it then.
bool WindowGone() { return IsQuitFlagSet() != 0; }

// Returns true only when the window is gone; Z ends the title otherwise.
bool RunTitle(const Assets &a)
{
    while (IsKeyDown(KEY_Z) == 0) {
        DrawImageAt(0, 0, a.title, 1);
        PresentFrame();
        if (WindowGone())
            return true;
    }
    return false;
}

// Returns true when the window is gone, and false for Escape, death or walking off. From 590 at 5
// a frame, the player reaches 650 after 12 right steps and -70 after 132 left steps.
bool RunPlay(PlayState &s, const Assets &a)
{
    while (IsKeyDown(KEY_ESCAPE) == 0) {
        ClearDrawTarget();
        DrawImageAt(0, 0, a.background, 1);
        if (IsKeyDown(KEY_RIGHT) == 1)
            s.playerX += 5;
        if (IsKeyDown(KEY_LEFT) == 1)
            s.playerX -= 5;
        DrawImageAt(s.playerX, PLAYER_Y, a.player, 1);
        RunGroup(s, 0, a);
        RunGroup(s, 1, a);
        // Group 2 runs for scores 51 to 99 and group 3 from 101 on.
        if (s.score > 50 && s.score < 100)
            RunGroup(s, 2, a);
        if (s.score > 100)
            RunGroup(s, 3, a);
        // Walked off the screen (only these exact values).
        if (s.playerX == 650 || s.playerX == -70)
            break;
        if (s.caught == 0) {
            s.caught = 1;
            s.score += 1;
        }
        PrintTextFormatted(0, 0, ColorFromRgb(255, 255, 255), "ポインヨ：%d\n", s.score);
        // Death breaks before PresentFrame, so the frame with the hit is not presented.
        if (s.alive == 0)
            break;
        PresentFrame();
        if (WindowGone())
            return true;
    }
    return false;
}

// Picks the picture by score: 500 and up, 100 and up, or below. Each frame it redraws both lines,
// switching the default font height to 30 and then 20. Z, a gone window or WaitForInput returning
// 0 ends the screen.
void RunResult(const PlayState &s, const Assets &a)
{
    int picture = s.score >= 500 ? a.best : s.score >= 100 ? a.middle : a.worst;
    while (IsKeyDown(KEY_Z) == 0) {
        SetDefaultFontHeight(30);
        PrintTextFormatted(0, 240, ColorFromRgb(255, 255, 255), "お前の点数：%d\n", s.score);
        DrawImageAt(20, 360, picture, 1);
        SetDefaultFontHeight(20);
        // The score goes along unused, as the line always had it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-extra-args"
        PrintTextFormatted(0, 460, ColorFromRgb(255, 255, 255), "Zで終了", s.score);
#pragma GCC diagnostic pop
        PresentFrame();
        if (WindowGone() || WaitForInput() == 0)
            return;
    }
}

} // namespace

// Returns -1 only when StartEngine fails, before anything loads. Music starts only after the title
// and is stopped only when play ends with the window still open; ShutdownEngine runs on every path
// after a successful start.
int RunDodgingGame()
{
    SetWindowCaption("ポロンタ");
    SetLogFileEnabled(0);
    ChangeWindowMode(1);
    if (StartEngine() == -1)
        return -1;
    PlayState state;
    SetUpGroups(state);
    Assets assets;
    LoadAssets(assets);
    SelectDrawTarget(-2);
    if (!RunTitle(assets)) {
        StartSoundPlayback(assets.music, SOUNDPLAY_LOOP, 1);
        SetSoundVolume(153, assets.music);
        if (!RunPlay(state, assets)) {
            StopSoundPlayback(assets.music);
            ClearDrawTarget();
            RunResult(state, assets);
        }
    }
    ShutdownEngine();
    return 0;
}

} // namespace Vornel
