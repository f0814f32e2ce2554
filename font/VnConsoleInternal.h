// The services the console draws and measures through. The defaults call
// the graphics and font parts; tests put stand-ins in their place.
#pragma once

#include "font/VnFont.h"

namespace Vornel {

struct ConsoleServices {
    void *(*GetDirectDraw)();
    HandleId (*MakeFont)(const char *face, int size, int thickness, int fontType, int charSet, int edgeSize,
                           int italic, int slot, int checkNumber);
    int (*ReleaseFont)(HandleId font);
    int (*RegisterLossNotice)(HandleId font, int32_t *flag);
    int (*MeasureText)(const char *text, int length, HandleId font, int vertical);
    int (*PaintText)(int x, int y, const char *text, uint32_t color, HandleId font, uint32_t edgeColor,
                     int vertical);
    int (*GetScreenSize)(int *width, int *height);
};

extern ConsoleServices g_ConsoleServices;
extern const ConsoleServices DEFAULT_CONSOLE_SERVICES;

// Test hook: nothing in the engine shows the console.
void ShowConsoleForTest(int shown);

} // namespace Vornel
