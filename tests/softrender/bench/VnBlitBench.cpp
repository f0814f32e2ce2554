// Throughput of the unscaled software blit: a 640 x 480 image, and 63
// sprites of 64 x 64 scattered over the picture, drawn onto a 32-bit and a
// 16-bit target in the common blend modes, and the same number on a grid,
// copied or with per-pixel alpha by runs, in megapixels per second with
// the SIMD loops off and as the processor allows, each next to memcpy of
// the same target bytes in the same run; then the scaled blit stretching
// and shrinking onto the same targets, the picture drawn as two textured
// (or flat) triangles, and turned by the rotated blit. Run by hand, pinned
// to one core, to compare changes; not a test.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <vector>

#include "core/VnCore.h"
#include "graphics/VnGraphics.h"
#include "softrender/VnSoftRender.h"
#include "system/VnSystem.h"

using namespace Vornel;

namespace {

const int W = 640, H = 480;
const int SPRITE = 64, SPRITES = 63;

enum SourceKind { OPAQUE_SRC, RANDOM_ALPHA, DISC_ALPHA, DISC_RUNS };

struct BenchCase {
    const char *name;
    int mode, param, useKey, mmx;
    SourceKind source;
};

const BenchCase CASES[] = {
    {"copy", BLENDMODE_NONE, 0, 0, 1, OPAQUE_SRC},
    {"keyed copy, 1 in 8 keyed", BLENDMODE_NONE, 0, 1, 1, OPAQUE_SRC},
    {"per-pixel alpha, random", BLENDMODE_NONE, 0, 1, 1, RANDOM_ALPHA},
    {"per-pixel alpha, soft disc", BLENDMODE_NONE, 0, 1, 1, DISC_ALPHA},
    {"same, run-coded source", BLENDMODE_NONE, 0, 1, 1, DISC_RUNS},
    {"per-pixel alpha x p=160", BLENDMODE_ALPHA, 160, 1, 1, RANDOM_ALPHA},
    {"constant blend p=160", BLENDMODE_ALPHA, 160, 0, 1, OPAQUE_SRC},
    {"constant blend p=160, keyed", BLENDMODE_ALPHA, 160, 1, 1, OPAQUE_SRC},
    {"halving p=128", BLENDMODE_ALPHA, 128, 0, 1, OPAQUE_SRC},
    {"halving p=128, no MMX", BLENDMODE_ALPHA, 128, 0, 0, OPAQUE_SRC},
    {"add p=255", BLENDMODE_ADD, 255, 0, 1, OPAQUE_SRC},
    {"add p=255, no MMX", BLENDMODE_ADD, 255, 0, 0, OPAQUE_SRC},
    {"subtract p=255", BLENDMODE_SUB, 255, 0, 1, OPAQUE_SRC},
    {"subtract p=255, no MMX", BLENDMODE_SUB, 255, 0, 0, OPAQUE_SRC},
    {"add p=200", BLENDMODE_ADD, 200, 0, 1, OPAQUE_SRC},
    {"alpha channel, add p=255", BLENDMODE_ADD, 255, 1, 1, RANDOM_ALPHA},
};

// What a 2D game draws most: many small sprites, copied or with per-pixel
// alpha and a run table.
const BenchCase SPRITE_CASES[] = {
    {"copy", BLENDMODE_NONE, 0, 0, 1, OPAQUE_SRC},
    {"per-pixel alpha, run-coded", BLENDMODE_NONE, 0, 1, 1, DISC_RUNS},
    {"per-pixel alpha", BLENDMODE_NONE, 0, 1, 1, DISC_ALPHA},
};

double Seconds(const LARGE_INTEGER &from, const LARGE_INTEGER &to, const LARGE_INTEGER &freq)
{
    return (double)(to.QuadPart - from.QuadPart) / (double)freq.QuadPart;
}

// Megapixels per second of one round of at least a tenth of a second;
// each draw covers `pixels` target pixels.
template <class Draw> double Rate(Draw draw, double pixels = (double)W * H)
{
    LARGE_INTEGER freq, start, now;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&start);
    long long draws = 0;
    do {
        for (int i = 0; i < 8; i++)
            draw();
        draws += 8;
        QueryPerformanceCounter(&now);
    } while (Seconds(start, now, freq) < 0.1);
    return (double)draws * pixels / Seconds(start, now, freq) / 1e6;
}

void SetCase(const BenchCase &c, int mmx, int simd)
{
    g_DrawSettings.BlendMode = c.mode;
    g_DrawSettings.BlendParam = c.param;
    g_System.MmxAvailable = mmx;
    g_System.Sse2Available = simd;
}

uint32_t NextRandom(uint32_t &s)
{
    s = s * 1664525u + 1013904223u;
    return s ^ (s >> 15);
}

// A W x H target of one grey, or false after saying so.
bool NewTarget(MEMIMG &target, int kind)
{
    target = MEMIMG{};
    if (NewMemImage(&target, W, H, kind) != 0) {
        printf("cannot make the images\n");
        return false;
    }
    memset(target.Pixels, 0x40, (size_t)target.Body->Pitch * H);
    return true;
}

// Alpha of one disc filling the image's height, opaque inside, with a
// soft rim a thirtieth of the height wide (16 pixels on the picture).
int DiscAlpha(int x, int y, int w, int h)
{
    const double dx = x - (w - 1) / 2.0, dy = y - (h - 1) / 2.0;
    const double v = (h / 2.0 - sqrt(dx * dx + dy * dy)) / (h / 30.0);
    return v <= 0 ? 0 : v >= 1 ? 255 : (int)(v * 255);
}

// Pixels: random colours, about one in eight equal to the colour key, or
// random colours under random or disc-shaped alpha.
void FillSource(MEMIMG *img, SourceKind kind)
{
    uint32_t s = 12345;
    const int bytes = img->Body->Format->bytesPerPixel;
    const bool sixteen = img->Body->Kind == MEMIMG_KIND_RGB565;
    for (int y = 0; y < img->Height; y++)
        for (int x = 0; x < img->Width; x++) {
            const uint32_t r = NextRandom(s);
            uint32_t v = r;
            if (kind == OPAQUE_SRC) {
                v = (r >> 8) & 7 ? r : img->Body->ColorKey;
            } else {
                const uint32_t a = kind == RANDOM_ALPHA ? (NextRandom(s) >> 8) & 0xFF
                                                        : (uint32_t)DiscAlpha(x, y, img->Width, img->Height);
                v = sixteen ? (r & 0xFFFF) | a << 16 : (r & 0xFFFFFF) | a << 24;
            }
            memcpy(img->Pixels + (ptrdiff_t)y * img->Body->Pitch + (ptrdiff_t)x * bytes, &v, bytes);
        }
}

// Run codes of an alpha source: transparent, opaque and partial runs.
void BuildRuns(MEMIMG *img)
{
    const bool sixteen = img->Body->Kind == MEMIMG_KIND_RGB565;
    uint8_t *code = img->Body->RunTable;
    const int width = img->Width;
    for (int y = 0; y < img->Height; y++) {
        const uint8_t *row = img->Pixels + (ptrdiff_t)y * img->Body->Pitch;
        auto cls = [&](int x) {
            const int a = row[4 * x + (sixteen ? 2 : 3)];
            return a == 0 ? 0 : a == 255 ? 1 : 2;
        };
        for (int x = 0; x < width;) {
            int n = 1;
            while (x + n < width && n < MEMIMG_RUN_MAX && cls(x + n) == cls(x))
                n++;
            *code++ = (uint8_t)(cls(x) * 64 + n - 1);
            x += n;
        }
        *code++ = MEMIMG_RUN_END;
    }
    img->Body->RunTableValid = 1;
}

bool MakeSources(int kind, MEMIMG (&sources)[4], int w, int h)
{
    for (int i = 0; i < 4; i++) {
        const int alpha = i != OPAQUE_SRC, runs = i == DISC_RUNS;
        if (SetupMemImage(&sources[i], w, h, -1, kind == 0 ? 0xF81F : 0x00FF00FF, kind, 0, alpha, runs, nullptr) != 0)
            return false;
        FillSource(&sources[i], i == DISC_RUNS ? DISC_ALPHA : (SourceKind)i);
    }
    BuildRuns(&sources[DISC_RUNS]);
    return true;
}

// Where the draws of one case go: the whole picture at (0, 0), or the
// sprites at fixed scattered places (overlapping, never clipped).
struct Placement {
    const char *name;
    int w, h;
    std::vector<POINT> at;
};

Placement WholePicture() { return Placement{"640 x 480", W, H, {POINT{0, 0}}}; }

Placement ScatteredSprites()
{
    Placement p{"63 sprites of 64 x 64", SPRITE, SPRITE, {}};
    uint32_t s = 777;
    for (int i = 0; i < SPRITES; i++) {
        const LONG x = (LONG)(NextRandom(s) % (W - SPRITE + 1)), y = (LONG)(NextRandom(s) % (H - SPRITE + 1));
        p.at.push_back(POINT{x, y});
    }
    return p;
}

// 63 sprites of 64 x 64 on a 9 x 7 grid at odd x positions, apart and
// unclipped.
Placement GridSprites()
{
    Placement p{"63 sprites of 64 x 64 on a grid", SPRITE, SPRITE, {}};
    for (int row = 0; row < 7; row++)
        for (int col = 0; col < 9; col++)
            p.at.push_back(POINT{(LONG)(3 + col * 70), (LONG)(1 + row * 68)});
    return p;
}

// memcpy of the rows the draws write, from a buffer of the target's size.
void CopyPlacedRows(MEMIMG *target, const uint8_t *from, const Placement &p)
{
    const int bytes = target->Body->Format->bytesPerPixel, pitch = target->Body->Pitch;
    for (const POINT &at : p.at)
        for (int y = 0; y < p.h; y++) {
            const ptrdiff_t offset = (ptrdiff_t)(at.y + y) * pitch + (ptrdiff_t)at.x * bytes;
            memcpy(target->Pixels + offset, from + offset, (size_t)p.w * bytes);
        }
}

// The cases of one placement onto one target: memcpy, the plain and the
// SIMD loops take turns, five rounds each, and each keeps its best round
// (the machine is shared).
template <size_t N>
int RunPlacement(MEMIMG *target, int kind, int32_t mmx, const Placement &p, const BenchCase (&cases)[N])
{
    MEMIMG sources[4] = {};
    if (!MakeSources(kind, sources, p.w, p.h)) {
        printf("cannot make the images\n");
        return 1;
    }
    const size_t bytes = (size_t)target->Body->Pitch * H;
    std::vector<uint8_t> from(bytes, 0x5A);
    const double pixels = (double)p.w * p.h * (double)p.at.size();
    printf("%s target, %s:\n", kind == 1 ? "32-bit" : "16-bit", p.name);
    printf("  %-30s %9s %9s %9s %8s\n", "case", "memcpy", "plain", "SIMD", "/memcpy");
    for (const BenchCase &c : cases) {
        const int useMmx = c.mmx && mmx;
        const MEMIMG *source = &sources[c.source];
        double best[3] = {0, 0, 0};
        for (int round = 0; round < 5; round++)
            for (int which = 0; which < 3; which++) {
                SetCase(c, useMmx, which == 2);
                const double rate =
                    which == 0 ? Rate([&] { CopyPlacedRows(target, from.data(), p); }, pixels)
                               : Rate(
                                     [&] {
                                         for (const POINT &at : p.at)
                                             RasterBlitImage(target, source, at.x, at.y, c.useKey, nullptr);
                                     },
                                     pixels);
                best[which] = rate > best[which] ? rate : best[which];
            }
        printf("  %-30s %9.1f %9.1f %9.1f %7.2fx\n", c.name, best[0], best[1], best[2], best[2] / best[0]);
    }
    for (MEMIMG &s : sources)
        FreeMemImage(&s);
    return 0;
}

} // namespace

// ---- Stretched draws (scaled blit) ----

namespace {

struct StretchCase {
    const char *name;
    int mode, param;
};

const StretchCase STRETCH_CASES[] = {
    {"copy", BLENDMODE_NONE, 0},
    {"alpha blend p=160", BLENDMODE_ALPHA, 160},
    {"add p=200", BLENDMODE_ADD, 200},
};

// Target megapixels per second of the source stretched over the whole
// W x H target, best of five rounds.
double StretchedMegapixelsPerSecond(MEMIMG *target, const MEMIMG *source, const StretchCase &c)
{
    g_DrawSettings.BlendMode = c.mode;
    g_DrawSettings.BlendParam = c.param;
    const int32_t rect[4] = {0, 0, W, H};
    double best = 0;
    for (int round = 0; round < 5; round++) {
        const double rate = Rate([&] { RasterBlitImageScaled(target, source, rect, 0, nullptr); });
        best = rate > best ? rate : best;
    }
    return best;
}

int RunStretchedBench()
{
    printf("Scaled blit onto %d x %d, target megapixels per second, best of five rounds\n", W, H);
    const struct {
        const char *name;
        int sw, sh;
    } sizes[] = {{"2x up", W / 2, H / 2}, {"0.5x down", W * 2, H * 2}};
    for (int kind = 1; kind >= 0; kind--) {
        MEMIMG target;
        if (!NewTarget(target, kind))
            return 1;
        printf("%s target:\n", kind == 1 ? "32-bit" : "16-bit");
        for (const auto &size : sizes) {
            MEMIMG source = {};
            if (SetupMemImage(&source, size.sw, size.sh, -1, 0, kind, 0, 0, 0, nullptr) != 0) {
                printf("cannot make the images\n");
                return 1;
            }
            uint32_t s = 12345;
            for (int y = 0; y < size.sh; y++)
                for (int i = 0; i < source.Body->Pitch; i++)
                    source.Pixels[(ptrdiff_t)y * source.Body->Pitch + i] = (uint8_t)(NextRandom(s) >> 24);
            for (const StretchCase &c : STRETCH_CASES) {
                char label[64];
                snprintf(label, sizeof label, "%s, %s", size.name, c.name);
                printf("  %-28s %8.1f\n", label, StretchedMegapixelsPerSecond(&target, &source, c));
            }
            FreeMemImage(&source);
        }
        FreeMemImage(&target);
    }
    return 0;
}

} // namespace

// ---- Triangles ----

namespace {

struct TriangleCase {
    const char *name;
    int mode, param, useKey;
    SourceKind source; // OPAQUE_SRC or RANDOM_ALPHA; -1 for a flat fill
};

const TriangleCase TRIANGLE_CASES[] = {
    {"textured copy", BLENDMODE_NONE, 0, 0, OPAQUE_SRC},
    {"textured copy, keyed", BLENDMODE_NONE, 0, 1, OPAQUE_SRC},
    {"textured alpha p=160", BLENDMODE_ALPHA, 160, 0, OPAQUE_SRC},
    {"textured add p=200", BLENDMODE_ADD, 200, 0, OPAQUE_SRC},
    {"textured per-pixel alpha", BLENDMODE_NONE, 0, 1, RANDOM_ALPHA},
    {"flat fill", BLENDMODE_NONE, 0, 0, (SourceKind)-1},
    {"flat alpha p=160", BLENDMODE_ALPHA, 160, 0, (SourceKind)-1},
};

// Each case of a table drawn over the whole target on both depths, best of
// five rounds next to memcpy of the same bytes. set(case) sets the draw
// state; draw(target, sources, case) draws once.
template <class Case, size_t N, class Set, class Draw>
int RunAgainstMemcpy(const char *title, const char *column, const Case (&cases)[N], Set set, Draw draw)
{
    printf("%s, megapixels per second, best of five rounds\n", title);
    for (int kind = 1; kind >= 0; kind--) {
        MEMIMG sources[4] = {}, target;
        if (!NewTarget(target, kind))
            return 1;
        if (!MakeSources(kind, sources, W, H)) {
            printf("cannot make the images\n");
            return 1;
        }
        const size_t bytes = (size_t)target.Body->Pitch * H;
        std::vector<uint8_t> from(bytes, 0x5A);
        printf("%s target:\n", kind == 1 ? "32-bit" : "16-bit");
        printf("  %-30s %9s %9s %8s\n", "case", "memcpy", column, "/memcpy");
        for (const Case &c : cases) {
            set(c);
            double best[2] = {0, 0};
            for (int round = 0; round < 5; round++)
                for (int which = 0; which < 2; which++) {
                    const double rate = which == 0 ? Rate([&] { memcpy(target.Pixels, from.data(), bytes); })
                                                   : Rate([&] { draw(target, sources, c); });
                    best[which] = rate > best[which] ? rate : best[which];
                }
            printf("  %-30s %9.1f %9.1f %7.2fx\n", c.name, best[0], best[1], best[1] / best[0]);
        }
        for (MEMIMG &s : sources)
            FreeMemImage(&s);
        FreeMemImage(&target);
    }
    return 0;
}

// The whole picture as two triangles, texel for pixel.
int RunTriangleBench()
{
    static const TriangleVertex quad[2][3] = {{{0, 0, 0, 0}, {W, 0, W, 0}, {0, H, 0, H}},
                                              {{W, 0, W, 0}, {W, H, W, H}, {0, H, 0, H}}};
    char title[96];
    snprintf(title, sizeof title, "Triangles: the %d x %d picture as two triangles", W, H);
    return RunAgainstMemcpy(
        title, "triangles", TRIANGLE_CASES,
        [](const TriangleCase &c) {
            g_DrawSettings.BlendMode = c.mode;
            g_DrawSettings.BlendParam = c.param;
        },
        [](MEMIMG &target, MEMIMG *sources, const TriangleCase &c) {
            const MEMIMG *source = (int)c.source < 0 ? nullptr : &sources[c.source];
            for (const auto &t : quad)
                RasterTriangle(&target, source, t, c.useKey, nullptr, 0x123456);
        });
}

// ---- Rotated blit ----

struct RotatedCase {
    const char *name;
    int mode, param, useKey;
    SourceKind source;
    float angle;
    int mirror;
};

const RotatedCase ROTATED_CASES[] = {
    {"copy, angle 0", BLENDMODE_NONE, 0, 0, OPAQUE_SRC, 0.0f, 0},
    {"copy, turned 0.5", BLENDMODE_NONE, 0, 0, OPAQUE_SRC, 0.5f, 0},
    {"copy, keyed, turned 0.5", BLENDMODE_NONE, 0, 1, OPAQUE_SRC, 0.5f, 0},
    {"alpha p=160, turned 0.5", BLENDMODE_ALPHA, 160, 0, OPAQUE_SRC, 0.5f, 0},
    {"add p=200, turned 0.5", BLENDMODE_ADD, 200, 0, OPAQUE_SRC, 0.5f, 0},
    {"per-pixel alpha, turned 0.5", BLENDMODE_NONE, 0, 1, RANDOM_ALPHA, 0.5f, 0},
    {"mirrored copy, turned 0.5", BLENDMODE_NONE, 0, 0, OPAQUE_SRC, 0.5f, 1},
};

// The picture turned about the target's centre at scale 1 (a turned one
// is partly clipped); megapixels of the picture per second.
int RunRotatedBench()
{
    char title[96];
    snprintf(title, sizeof title, "Rotated blit: the %d x %d picture about the centre", W, H);
    return RunAgainstMemcpy(
        title, "rotated", ROTATED_CASES,
        [](const RotatedCase &c) {
            g_DrawSettings.BlendMode = c.mode;
            g_DrawSettings.BlendParam = c.param;
        },
        [](MEMIMG &target, MEMIMG *sources, const RotatedCase &c) {
            RasterBlitImageRotated(&target, &sources[c.source], W / 2, H / 2, c.angle, 1.0f, c.useKey, c.mirror,
                                   nullptr);
        });
}

} // namespace

// "vn_bench_blit triangles" runs the triangle figures alone, "vn_bench_blit
// rotated" the rotated blit's, "vn_bench_blit stretched" the scaled blit's,
// "vn_bench_blit unscaled" the unscaled blit's, "vn_bench_blit sprites" the
// grid of small sprites alone.
int main(int argc, char **argv)
{
    BuildMemImageTables();
    g_DrawSettings.DrawArea = RECT{0, 0, W, H};
    g_DrawSettings.BrightColor = 0xFFFFFFFF;
    if (argc > 1 && strcmp(argv[1], "triangles") == 0)
        return RunTriangleBench();
    if (argc > 1 && strcmp(argv[1], "rotated") == 0)
        return RunRotatedBench();
    if (argc > 1 && strcmp(argv[1], "stretched") == 0)
        return RunStretchedBench();
    const int32_t mmx = CpuHasMmx(), sse2 = g_System.Sse2Available;
    const bool spritesOnly = argc > 1 && strcmp(argv[1], "sprites") == 0;
    printf("Unscaled blit, megapixels per second, best of five rounds (processor MMX: %d)\n", (int)mmx);
    for (int kind = 1; kind >= 0; kind--) {
        MEMIMG target;
        if (!NewTarget(target, kind))
            return 1;
        const int failed = (!spritesOnly && (RunPlacement(&target, kind, mmx, WholePicture(), CASES) ||
                                             RunPlacement(&target, kind, mmx, ScatteredSprites(), CASES))) ||
                           RunPlacement(&target, kind, mmx, GridSprites(), SPRITE_CASES);
        FreeMemImage(&target);
        if (failed)
            return 1;
    }
    g_System.Sse2Available = sse2;
    if (spritesOnly || (argc > 1 && strcmp(argv[1], "unscaled") == 0))
        return 0;
    return RunStretchedBench() || RunTriangleBench() || RunRotatedBench();
}
