// Vornel fonts
#pragma once

#include "core/VnCore.h"

namespace Vornel {

// ---- Services used by the system (core-spine work; placeholders until the subsystem is built) ----
typedef HandleId FontHandle;

FontHandle CreateFontToHandle(const char *face, int size, int thickness, int fontType, int charSet, int edgeSize,
                              int italic, int slot, int checkNumber);
int ReleaseFontHandle(FontHandle font);
// Clears *flag now and sets it to 1 when the font is released.
int RegisterFontLossNotice(FontHandle font, int32_t *flag);
int MeasureTextWidth(const char *text, int length, FontHandle font, int vertical);
int PaintTextWithFont(int x, int y, const char *text, uint32_t color, FontHandle font, uint32_t edgeColor,
                      int vertical);
int SetDefaultFontHeight(int size);
int PrintTextFormatted(int x, int y, uint32_t color, const char *format, ...) VN_PRINTF_LIKE(4, 5);

} // namespace Vornel
