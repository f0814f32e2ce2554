// Vornel fonts: font handles made from system fonts, their glyph caches, and
// text measured and drawn with them on the Direct3D and the software path.
#pragma once

#include "core/VnCore.h"

namespace Vornel {

typedef HandleId FontHandle;

// Font types: bit 0 edge (outline in a second colour), bit 1 antialiased.
enum FontType { FONTTYPE_PLAIN = 0, FONTTYPE_EDGE = 1, FONTTYPE_ANTIALIAS = 2, FONTTYPE_ANTIALIAS_EDGE = 3 };
const int32_t FONT_SLOT_COUNT = 40;

// ---- Font system and handles ----
int SetupFontSystem();
int ResetFontSystem();
int ReleaseAllFonts();
// Re-makes every live font in its slot with its handle value and letter
// spacing, with an empty cache; loss-notice holders see 1.
int RebuildAllFonts();
// -1 in size, thickness, type, character set and edge size: 16, 6, 0, the
// engine's character set, 1. slot / checkNumber -1: the next free ones.
FontHandle CreateFontToHandle(const char *face, int size, int thickness, int fontType, int charSet, int edgeSize,
                              int italic, int slot, int checkNumber);
int ReleaseFontHandle(FontHandle font);
int IsLiveFontHandle(FontHandle value);
// Clears *flag now (when given) and sets it to 1 when the font is released.
int RegisterFontLossNotice(FontHandle font, int32_t *flag);
int SetFontLetterSpacing(int spacing, FontHandle font);
// faceSize: bytes of face (terminator included); the copy is cut to fit.
int QueryFontFaceAndSize(char *face, int32_t faceSize, int *size, int *thickness, FontHandle font);
int QueryFontHeight(FontHandle font);
FontHandle ReadDefaultFontId();
int SetDefaultFontHeight(int size);
int SetDefaultFontSizeAndThickness(int size, int thickness);
int SyncDefaultFont();
// The default font's size and thickness when it is live: 0, else -1.
int GetDefaultFontSize(int *size, int *thickness);

// ---- Glyph cache ----
int FlushFontGlyphCache(FontHandle font);
int PrepareFontCacheTexture(FontHandle font);

// ---- Text ----
int PaintTextWithFont(int x, int y, const char *text, uint32_t color, FontHandle font, uint32_t edgeColor,
                      int vertical);
// Formats into a 2048-byte buffer (longer expansions are cut) and draws
// with the default font.
int PrintTextFormatted(int x, int y, uint32_t color, const char *format, ...) VN_PRINTF_LIKE(4, 5);
int MeasureTextWidth(const char *text, int length, FontHandle font, int vertical);
int PaintTextViaFontTexture(int x, int y, const char *text, uint32_t color, FontHandle font, uint32_t edgeColor,
                            int vertical);
int PaintScaledTextViaFontTexture(int x, int y, double xScale, double yScale, const char *text, uint32_t color,
                                  FontHandle font, uint32_t edgeColor, int vertical);
int PaintTextViaFontSoftware(int x, int y, const char *text, uint32_t color, FontHandle font, uint32_t edgeColor,
                             int vertical);
int PaintScaledTextViaFontSoftware(int x, int y, double xScale, double yScale, const char *text, uint32_t color,
                                   FontHandle font, uint32_t edgeColor, int vertical);

// On-screen console (its record is ConsoleRecord of the system record).
// Every operation but EndScreenConsole and IsScreenConsoleShown starts the
// console first and does nothing (returns 0) while graphics or the main
// window are missing.
int InitScreenConsole();   // -1 without graphics or main window
int EndScreenConsole();
int DrawScreenConsole();
int IsScreenConsoleShown();
int ConsolePrint(const char *text);
int ClearScreenConsole();
int EnsureConsoleFont();
int ConsoleNewLine();
int ConsolePutChar(const char *p); // bytes taken: 1 or 2, 0 when not started

} // namespace Vornel
