// The game's pace on one path: the time from process start to the first
// presented title frame (and StartEngine's share of it), then the play
// loop's frame (clear, background, 30 sprites, a key test that pumps,
// present) for a few seconds: frames per second against the display's
// refresh rate, the spread of the frame times, and the time ShutdownEngine
// takes after them. Run by hand (with a display), not a test:
//   vn_bench_pace [software] [log]
// "software" forbids Direct3D; "log" keeps the engine's log file on.
#include <algorithm>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <vector>
#include <windows.h>

#include "graphics/VnGraphics.h"
#include "input/VnInput.h"
#include "system/VnSystem.h"

using namespace Vornel;

namespace {

const double PLAY_SECONDS = 4.0;
const int SPRITES = 30;

double Seconds()
{
    LARGE_INTEGER now, freq;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&freq);
    return (double)now.QuadPart / (double)freq.QuadPart;
}

// Milliseconds since this process was created.
double MillisecondsSinceProcessStart()
{
    FILETIME created, exited, kernel, user, now;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER a, b;
    a.LowPart = created.dwLowDateTime;
    a.HighPart = created.dwHighDateTime;
    b.LowPart = now.dwLowDateTime;
    b.HighPart = now.dwHighDateTime;
    return (double)(b.QuadPart - a.QuadPart) / 10000.0;
}

int MakeImage(int w, int h, int seed)
{
    const int image = CreateBlankImage(w, h, 0);
    FillImageColor(image, seed * 70 & 255, seed * 40 & 255, 160, 255);
    return image;
}

int DisplayRefreshRate()
{
    DEVMODEA mode = {};
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode))
        return 0;
    return (int)mode.dmDisplayFrequency;
}

} // namespace

int main(int argc, char **argv)
{
    bool software = false, log = false;
    for (int i = 1; i < argc; ++i) {
        software = software || strcmp(argv[i], "software") == 0;
        log = log || strcmp(argv[i], "log") == 0;
    }
    SetLogFileEnabled(log ? 1 : 0);
    ChangeWindowMode(1);
    if (software)
        AllowDirect3D(0);
    const double engineStart = Seconds();
    if (StartEngine() != 0) {
        printf("engine start failed\n");
        return 1;
    }
    const double startSeconds = Seconds() - engineStart;
    const int title = MakeImage(640, 480, 1);
    SelectDrawTarget(DRAWTARGET_BACK_BUFFER);
    DrawImageAt(0, 0, title, 0);
    PresentFrame();
    printf("%s path: first title frame %.0f ms after process start (StartEngine %.0f ms)\n",
           IsDirect3DInUse() ? "Direct3D" : "software", MillisecondsSinceProcessStart(), startSeconds * 1000.0);

    const int background = MakeImage(640, 480, 2), sprite = MakeImage(50, 50, 3);
    std::vector<double> frames;
    const double begin = Seconds();
    double last = begin;
    for (int frame = 0; Seconds() - begin < PLAY_SECONDS; ++frame) {
        ClearDrawTarget();
        DrawImageAt(0, 0, background, 0);
        if (IsKeyDown(0x01) || IsCloseRequested())
            break;
        for (int i = 0; i < SPRITES; ++i)
            DrawImageAt((i * 97 + frame * 3) % 600, (i * 53 + frame * 2) % 440, sprite, 1);
        PresentFrame();
        const double now = Seconds();
        frames.push_back((now - last) * 1000.0);
        last = now;
    }
    const double total = last - begin;
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    double mean = 0, square = 0;
    for (double t : frames)
        mean += t;
    mean /= frames.empty() ? 1 : (double)frames.size();
    for (double t : frames)
        square += (t - mean) * (t - mean);
    const double deviation = frames.size() > 1 ? sqrt(square / (double)(frames.size() - 1)) : 0.0;
    const size_t n = sorted.size();
    printf("display refresh rate %d Hz; %zu frames in %.2f s: %.1f frames per second\n", DisplayRefreshRate(), n,
           total, n / (total > 0 ? total : 1));
    if (n > 0)
        printf("frame time ms: mean %.2f, deviation %.2f, min %.2f, 5%% %.2f, median %.2f, 95%% %.2f, max %.2f\n", mean,
               deviation, sorted[0], sorted[n / 20], sorted[n / 2], sorted[n - 1 - n / 20], sorted[n - 1]);
    const double stop = Seconds();
    ShutdownEngine();
    printf("ShutdownEngine after %zu frames: %.0f ms\n", n, (Seconds() - stop) * 1000.0);
    return 0;
}
