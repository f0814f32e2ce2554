// On-screen console: text lines kept in the system record and drawn over
// the finished frame by the presentation while the shown flag is set.
#include "font/VnConsoleInternal.h"
#include "font/VnFont.h"
#include "graphics/VnGraphics.h"
#include "system/VnSystem.h"

namespace Vornel {

const ConsoleServices DEFAULT_CONSOLE_SERVICES = {
    GetDirectDrawObject, CreateFontToHandle, ReleaseFontHandle, RegisterFontLossNotice,
    MeasureTextWidth,    PaintTextWithFont,  GetScreenSizeSetting,
};
ConsoleServices g_ConsoleServices = DEFAULT_CONSOLE_SERVICES;

namespace {

ConsoleRecord &Console() { return g_System.Console; }

// Starts the console when needed and makes sure its font exists; -1 while
// it cannot start (no graphics or no window).
int PrepareConsole()
{
    if (!Console().Started && InitScreenConsole() != 0)
        return -1;
    EnsureConsoleFont();
    return 0;
}

// Rows that fit the configured screen height, never more than the store.
int VisibleRows()
{
    int width = 0, height = 0;
    g_ConsoleServices.GetScreenSize(&width, &height);
    int rows = Console().LineHeight > 0 ? height / Console().LineHeight : 0;
    if (rows > CONSOLE_LINE_COUNT)
        rows = CONSOLE_LINE_COUNT;
    return rows < 0 ? 0 : rows;
}

void ClearAllLines()
{
    FillBytes(Console().Lines, 0, (int32_t)sizeof(Console().Lines));
}

} // namespace

int InitScreenConsole()
{
    if (g_ConsoleServices.GetDirectDraw() == nullptr || g_System.MainWindow == nullptr)
        return -1;
    ConsoleRecord &c = Console();
    if (c.Started)
        return 0;
    c.Started = 1;
    c.LineHeight = 16;
    c.Font = -1;
    c.FontGone = 1;
    EnsureConsoleFont();
    c.Shown = 0;
    c.TabWidth = 4;
    c.CurrentLine = 0;
    c.Column = 0;
    c.LinePixelWidth = 0;
    ClearAllLines();
    return 0;
}

int EnsureConsoleFont()
{
    ConsoleRecord &c = Console();
    if (!c.Started && InitScreenConsole() != 0)
        return 0;
    if (c.FontGone != 1)
        return 0;
    // A font rebuild keeps the handle live under the same value but drops
    // the notice: release it, or every rebuild would cost a font slot. The
    // font part refuses a handle that is already gone.
    if (c.Font != -1)
        g_ConsoleServices.ReleaseFont(c.Font);
    c.Font = g_ConsoleServices.MakeFont(nullptr, c.LineHeight, 4, 1, -1, -1, 0, -1, -1);
    c.FontGone = 0;
    // A release by the font part (device rebuild, graphics shut-down) sets
    // the flag again, so the next use makes the font anew.
    g_ConsoleServices.RegisterLossNotice(c.Font, &c.FontGone);
    return 0;
}

int EndScreenConsole()
{
    ConsoleRecord &c = Console();
    if (!c.Started)
        return 0;
    if (!c.FontGone && c.Font != -1)
        g_ConsoleServices.ReleaseFont(c.Font);
    c.FontGone = 1;
    c.Font = -1;
    c.Started = 0;
    return 0;
}

int IsScreenConsoleShown() { return Console().Shown; }

void ShowConsoleForTest(int shown) { Console().Shown = shown; }

int ClearScreenConsole()
{
    if (PrepareConsole() != 0)
        return 0;
    ClearAllLines();
    Console().CurrentLine = 0;
    Console().Column = 0;
    Console().LinePixelWidth = 0;
    return 0;
}

int ConsoleNewLine()
{
    if (PrepareConsole() != 0)
        return 0;
    ConsoleRecord &c = Console();
    if (c.CurrentLine + 1 < VisibleRows()) {
        ++c.CurrentLine;
    } else {
        // Full screen: the top line is lost, the rest moves up one row.
        MoveBytes(c.Lines[0], c.Lines[1], c.CurrentLine * CONSOLE_LINE_BYTES);
    }
    FillBytes(c.Lines[c.CurrentLine], 0, CONSOLE_LINE_BYTES);
    c.Column = 0;
    c.LinePixelWidth = 0;
    return 0;
}

int ConsolePutChar(const char *p)
{
    if (PrepareConsole() != 0)
        return 0;
    ConsoleRecord &c = Console();
    // A lead byte right before the terminator counts alone, so a caller
    // stepping by the result never walks past the end of its text.
    int length = CharWidthAt(p, g_System.CharSet);
    int width = g_ConsoleServices.MeasureText(p, length, c.Font, 0);
    int screenWidth = 0, screenHeight = 0;
    g_ConsoleServices.GetScreenSize(&screenWidth, &screenHeight);
    if (c.Column + length >= CONSOLE_LINE_BYTES)
        ConsoleNewLine();
    else if (c.LinePixelWidth + width >= screenWidth)
        ConsoleNewLine();
    c.LinePixelWidth += width;
    char *line = c.Lines[c.CurrentLine];
    CopyBytes(line + c.Column, p, length);
    c.Column += length;
    line[c.Column] = '\0';
    return length;
}

int ConsolePrint(const char *text)
{
    if (PrepareConsole() != 0 || text == nullptr)
        return 0;
    for (const signed char *p = (const signed char *)text; *p != 0; ++p) {
        switch (*p) {
        case 10:
            ConsoleNewLine();
            break;
        case 9:
            for (int i = 0; i < Console().TabWidth; ++i)
                ConsolePutChar(" ");
            break;
        case 7: case 8: case 11: case 12: case 13: case '?':
            break;
        default:
            if (ConsolePutChar((const char *)p) == 2)
                ++p;
            break;
        }
    }
    return 0;
}

int DrawScreenConsole()
{
    if (PrepareConsole() != 0)
        return 0;
    ConsoleRecord &c = Console();
    uint32_t white = ColorFromRgb(255, 255, 255);
    uint32_t black = ColorFromRgb(0, 0, 0);
    int rows = VisibleRows();
    for (int i = 0; i < rows; ++i)
        g_ConsoleServices.PaintText(0, i * c.LineHeight, c.Lines[i], white, c.Font, black, 0);
    return 0;
}

} // namespace Vornel
