// Font services while no font part exists: no font can be made.
#include "font/VnFont.h"

namespace Vornel {

FontHandle CreateFontToHandle(const char *, int, int, int, int, int, int, int, int) { return -1; }
int ReleaseFontHandle(FontHandle) { return -1; }
int RegisterFontLossNotice(FontHandle, int32_t *) { return -1; }
int MeasureTextWidth(const char *, int, FontHandle, int) { return 0; }

int PaintTextWithFont(int, int, const char *text, uint32_t, FontHandle, uint32_t, int)
{
    if (text == nullptr || text[0] == '\0')
        return 0;
    return -1;
}

int SetDefaultFontHeight(int) { return -1; }
int PrintTextFormatted(int, int, uint32_t, const char *, ...) { return -1; }

} // namespace Vornel
