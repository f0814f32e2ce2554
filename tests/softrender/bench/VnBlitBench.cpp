// Throughput of the unscaled software blit: a 640 x 480 image drawn onto a
// 32-bit and a 16-bit target in a few blend modes, in megapixels per
// second. Run by hand to compare changes; not a test.
#include <stdio.h>
#include <windows.h>

#include "core/VnCore.h"
#include "graphics/VnGraphics.h"
#include "softrender/VnSoftRender.h"
#include "system/VnSystem.h"

using namespace Vornel;

namespace {

const int W = 640, H = 480;

struct BenchCase {
    const char *name;
    int mode, param, useKey, mmx;
    int alphaSource; // drawn from an image with an alpha channel
};

const BenchCase CASES[] = {
    {"copy", BLENDMODE_NONE, 0, 0, 1, 0},
    {"copy, keyed", BLENDMODE_NONE, 0, 1, 1, 0},
    {"alpha blend p=160", BLENDMODE_ALPHA, 160, 0, 1, 0},
    {"alpha blend p=128", BLENDMODE_ALPHA, 128, 0, 1, 0},
    {"alpha blend p=128, no MMX", BLENDMODE_ALPHA, 128, 0, 0, 0},
    {"add p=255", BLENDMODE_ADD, 255, 0, 1, 0},
    {"add p=255, no MMX", BLENDMODE_ADD, 255, 0, 0, 0},
    {"add p=200", BLENDMODE_ADD, 200, 0, 1, 0},
    {"alpha channel, keyed", BLENDMODE_NONE, 0, 1, 1, 1},
    {"alpha channel, blend p=160", BLENDMODE_ALPHA, 160, 1, 1, 1},
    {"alpha channel, add p=255", BLENDMODE_ADD, 255, 1, 1, 1},
};

double Seconds(const LARGE_INTEGER &from, const LARGE_INTEGER &to, const LARGE_INTEGER &freq)
{
    return (double)(to.QuadPart - from.QuadPart) / (double)freq.QuadPart;
}

// Repeats the draw for at least a quarter of a second.
double MegapixelsPerSecond(MEMIMG *target, const MEMIMG *source, const BenchCase &c)
{
    g_DrawSettings.BlendMode = c.mode;
    g_DrawSettings.BlendParam = c.param;
    g_System.MmxAvailable = c.mmx;
    LARGE_INTEGER freq, start, now;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&start);
    long long draws = 0;
    do {
        for (int i = 0; i < 8; i++)
            RasterBlitImage(target, source, 0, 0, c.useKey, nullptr);
        draws += 8;
        QueryPerformanceCounter(&now);
    } while (Seconds(start, now, freq) < 0.25);
    return (double)draws * W * H / Seconds(start, now, freq) / 1e6;
}

// Pseudo-random pixels with about one in eight equal to the colour key.
void FillSource(MEMIMG *img)
{
    uint32_t s = 12345;
    const int bytes = img->Body->Format->bytesPerPixel;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            s = s * 1664525u + 1013904223u;
            uint32_t v = (s >> 8) & 7 ? s : img->Body->ColorKey;
            memcpy(img->Pixels + (ptrdiff_t)y * img->Body->Pitch + (ptrdiff_t)x * bytes, &v, bytes);
        }
}

} // namespace

int main()
{
    BuildMemImageTables();
    g_DrawSettings.DrawArea = RECT{0, 0, W, H};
    const int32_t mmxBefore = CpuHasMmx();
    printf("Unscaled blit, %d x %d, megapixels per second (processor MMX: %d)\n", W, H, (int)mmxBefore);
    for (int kind = 1; kind >= 0; kind--) {
        MEMIMG source[2] = {}, target = {};
        for (int alpha = 0; alpha <= 1; alpha++)
            if (SetupMemImage(&source[alpha], W, H, -1, kind == 0 ? 0xF81F : 0x00FF00FF, kind, 0, alpha, 0,
                              nullptr) != 0) {
                printf("cannot make the images\n");
                return 1;
            }
        if (NewMemImage(&target, W, H, kind) != 0) {
            printf("cannot make the images\n");
            return 1;
        }
        FillSource(&source[0]);
        FillSource(&source[1]);
        memset(target.Pixels, 0x40, (size_t)target.Body->Pitch * H);
        printf("%s target (source of the same depth):\n", kind == 1 ? "32-bit" : "16-bit");
        for (const BenchCase &c : CASES) {
            // The MMX flag chooses loops only on 32-bit targets.
            if ((!mmxBefore || kind == 0) && !c.mmx)
                continue;
            BenchCase run = c;
            run.mmx = c.mmx && mmxBefore;
            printf("  %-28s %8.1f\n", c.name, MegapixelsPerSecond(&target, &source[c.alphaSource], run));
        }
        FreeMemImage(&source[0]);
        FreeMemImage(&source[1]);
        FreeMemImage(&target);
    }
    return 0;
}
