// vnrawframes: writes raw planar video for the movie fixtures.
//   vnrawframes <i420|y42b|y444> <width> <height> <frames> <out> [noise-seed]
// Every frame has its own flat luma level (16 + frame mod 200), so a shown
// frame tells which one it is; chroma runs in gradients so that colour
// conversion has something to do. With a seed the luma is noise instead
// (frames that compress badly, for packets spanning pages).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

int main(int argc, char **argv)
{
    if (argc < 6) {
        fprintf(stderr, "usage: vnrawframes <i420|y42b|y444> <width> <height> <frames> <out> [noise-seed]\n");
        return 2;
    }
    int shiftX = 1, shiftY = 1;
    if (strcmp(argv[1], "y42b") == 0)
        shiftY = 0;
    else if (strcmp(argv[1], "y444") == 0)
        shiftX = shiftY = 0;
    else if (strcmp(argv[1], "i420") != 0) {
        fprintf(stderr, "vnrawframes: unknown format %s\n", argv[1]);
        return 2;
    }
    const int width = atoi(argv[2]), height = atoi(argv[3]), frames = atoi(argv[4]);
    const bool noise = argc > 6;
    uint32_t seed = noise ? (uint32_t)strtoul(argv[6], nullptr, 10) : 0;
    if (width <= 0 || height <= 0 || frames <= 0 || width % 2 || height % 2) {
        fprintf(stderr, "vnrawframes: bad size\n");
        return 2;
    }
    FILE *out = fopen(argv[5], "wb");
    if (!out) {
        fprintf(stderr, "vnrawframes: cannot write %s\n", argv[5]);
        return 2;
    }
    const int cw = width >> shiftX, ch = height >> shiftY;
    std::vector<uint8_t> y((size_t)width * height), cb((size_t)cw * ch), cr((size_t)cw * ch);
    for (int f = 0; f < frames; ++f) {
        for (size_t i = 0; i < y.size(); ++i) {
            if (noise) {
                seed = seed * 1664525u + 1013904223u;
                y[i] = (uint8_t)(16 + (seed >> 24) % 220);
            } else {
                y[i] = (uint8_t)(16 + f % 200);
            }
        }
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < cw; ++c) {
                cb[(size_t)r * cw + c] = (uint8_t)(16 + c * 224 / cw);
                cr[(size_t)r * cw + c] = (uint8_t)(240 - r * 224 / ch);
            }
        if (fwrite(y.data(), 1, y.size(), out) != y.size() || fwrite(cb.data(), 1, cb.size(), out) != cb.size() ||
            fwrite(cr.data(), 1, cr.size(), out) != cr.size()) {
            fprintf(stderr, "vnrawframes: write failed\n");
            return 2;
        }
    }
    return fclose(out) == 0 ? 0 : 2;
}
