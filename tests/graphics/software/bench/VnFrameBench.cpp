// Cost of the game's frame on the software path: a 640x480 background, 30
// keyed 50x50 sprites and a clear per frame, into the 32-bit and the 16-bit
// software screen, with and without presentation. Prints microseconds per
// frame, best of several rounds. Run by hand (with a display), not a test.
#include <initializer_list>
#include <stdio.h>
#include <windows.h>

#include "graphics/VnGraphicsInternal.h"
#include "system/VnSystem.h"

using namespace Vornel;

namespace {

const int FRAMES = 200, ROUNDS = 5, SPRITES = 30;

double Seconds()
{
    LARGE_INTEGER now, freq;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&freq);
    return (double)now.QuadPart / (double)freq.QuadPart;
}

// An image whose pixels vary; the sprite gets a key-coloured border.
int MakeImage(int w, int h, bool keyed)
{
    const int image = CreateBlankImage(w, h, 0);
    const MEMIMG &view = LookupImageRecord(image)->View;
    const int bpp = view.Body->Format->bytesPerPixel;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t v = (uint32_t)(x * 7 + y * 13) * 2654435761u >> 8 | 1;
            if (keyed && (x < 5 || y < 5 || x >= w - 5 || y >= h - 5))
                v = view.Body->ColorKey;
            memcpy(view.Pixels + (ptrdiff_t)y * view.Body->Pitch + (ptrdiff_t)x * bpp, &v, (size_t)bpp);
        }
    return image;
}

double FrameMicroseconds(int background, int sprite, bool present)
{
    double best = 1e30;
    for (int round = 0; round < ROUNDS; ++round) {
        const double start = Seconds();
        for (int frame = 0; frame < FRAMES; ++frame) {
            ClearDrawTarget();
            DrawImageAt(0, 0, background, 0);
            for (int i = 0; i < SPRITES; ++i)
                DrawImageAt((i * 97 + frame * 3) % 600, (i * 53 + frame * 2) % 440, sprite, 1);
            if (present)
                PresentFrame();
        }
        const double us = (Seconds() - start) * 1e6 / FRAMES;
        best = us < best ? us : best;
    }
    return best;
}

} // namespace

int main()
{
    SetLogFileEnabled(0);
    for (int bits : {32, 16}) {
        AllowDirect3D(0);
        g_ScreenSettings.ColorBits = bits;
        if (StartEngine() != 0) {
            printf("engine start failed\n");
            return 1;
        }
        SelectDrawTarget(DRAWTARGET_BACK_BUFFER);
        EnableVBlankWait(0);
        const int background = MakeImage(640, 480, false);
        const int sprite = MakeImage(50, 50, true);
        const double drawOnly = FrameMicroseconds(background, sprite, false);
        const double withPresent = FrameMicroseconds(background, sprite, true);
        printf("%d-bit software screen: %.1f us per frame drawn, %.1f us with presentation\n", bits, drawOnly,
               withPresent);
        DeleteImage(background);
        DeleteImage(sprite);
        ShutdownEngine();
    }
    return 0;
}
