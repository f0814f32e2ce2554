#include <gtest/gtest.h>

#include "core/VnConsoleInternal.h"
#include "core/VnCore.h"
#include "graphics/VnGraphics.h"
#include "system/VnSystem.h"

#include <string.h>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Vornel;

namespace {

// Stand-in graphics and font parts: 8 pixels a byte, a configurable screen.
struct PaintCall {
    int X, Y;
    std::string Text;
    uint32_t Color, Edge;
    HandleId Font;
};

struct StandIn {
    int DirectDraw = 1; // non-zero: graphics are up
    int ScreenWidth = 640, ScreenHeight = 480;
    HandleId NextFont = MakeHandleId(HANDLEKIND_FONT, 1, 0);
    int Created = 0;
    std::vector<HandleId> Live;
    std::vector<HandleId> Released;
    int32_t *LossFlag = nullptr;
    std::vector<std::string> CreateArgs;
    std::vector<PaintCall> Paints;
};

StandIn *g_Stand;
int g_DirectDrawObject;

void *StandDirectDraw() { return g_Stand->DirectDraw ? &g_DirectDrawObject : nullptr; }

HandleId StandMakeFont(const char *face, int size, int thickness, int type, int charSet, int edge, int italic,
                       int slot, int check)
{
    char args[128];
    FormatText(args, "%s %d %d %d %d %d %d %d %d", face ? face : "(default)", size, thickness, type, charSet, edge,
               italic, slot, check);
    g_Stand->CreateArgs.push_back(args);
    ++g_Stand->Created;
    g_Stand->Live.push_back(g_Stand->NextFont);
    return g_Stand->NextFont;
}

// Releasing a live font raises its loss notice, as the font part does; a
// font already gone is refused.
int StandReleaseFont(HandleId font)
{
    std::vector<HandleId> &live = g_Stand->Live;
    std::vector<HandleId>::iterator found = std::find(live.begin(), live.end(), font);
    if (found == live.end())
        return -1;
    live.erase(found);
    g_Stand->Released.push_back(font);
    if (g_Stand->LossFlag)
        *g_Stand->LossFlag = 1;
    return 0;
}

int StandRegisterLoss(HandleId, int32_t *flag)
{
    g_Stand->LossFlag = flag;
    *flag = 0;
    return 0;
}

int StandMeasure(const char *, int length, HandleId, int) { return 8 * length; }

int StandPaint(int x, int y, const char *text, uint32_t color, HandleId font, uint32_t edge, int)
{
    g_Stand->Paints.push_back({x, y, text, color, edge, font});
    return 0;
}

int StandScreenSize(int *width, int *height)
{
    *width = g_Stand->ScreenWidth;
    *height = g_Stand->ScreenHeight;
    return 0;
}

const ConsoleServices STAND_IN_SERVICES = {
    StandDirectDraw, StandMakeFont, StandReleaseFont, StandRegisterLoss, StandMeasure, StandPaint, StandScreenSize,
};

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_.reset(new SystemState(g_System));
        memset(&g_System.Console, 0, sizeof(g_System.Console));
        g_System.CharSet = CHARSET_SHIFTJIS;
        g_System.MainWindow = (HWND)(uintptr_t)0x1234; // never called, only tested for presence
        g_Stand = &stand_;
        g_ConsoleServices = STAND_IN_SERVICES;
    }
    void TearDown() override
    {
        g_ConsoleServices = DEFAULT_CONSOLE_SERVICES;
        g_Stand = nullptr;
        g_System = *saved_;
    }

    static std::string Line(int i) { return g_System.Console.Lines[i]; }

    StandIn stand_;
    std::unique_ptr<SystemState> saved_;
};

TEST_F(ConsoleTest, WithoutGraphicsOrWindowNothingStartsOrChanges)
{
    struct Case {
        bool defaultServices;
        bool window;
    };
    // The engine's own placeholders (no device object), then a device without a window.
    const Case cases[] = {{true, true}, {false, false}};
    for (const Case &c : cases) {
        if (c.defaultServices)
            g_ConsoleServices = DEFAULT_CONSOLE_SERVICES;
        else
            g_ConsoleServices = STAND_IN_SERVICES;
        g_System.MainWindow = c.window ? (HWND)(uintptr_t)0x1234 : nullptr;
        memset(&g_System.Console, 0x41, sizeof(g_System.Console));
        g_System.Console.Started = 0;
        const ConsoleRecord before = g_System.Console;

        EXPECT_EQ(-1, InitScreenConsole());
        EXPECT_EQ(0, ConsolePrint("abc\n"));
        EXPECT_EQ(0, ConsolePutChar("x"));
        EXPECT_EQ(0, ConsoleNewLine());
        EXPECT_EQ(0, ClearScreenConsole());
        EXPECT_EQ(0, EnsureConsoleFont());
        EXPECT_EQ(0, DrawScreenConsole());
        EXPECT_EQ(0, EndScreenConsole());
        EXPECT_EQ(0, memcmp(&before, &g_System.Console, sizeof(before))) << "default services " << c.defaultServices;
    }
    EXPECT_EQ(0, stand_.Created);
    EXPECT_TRUE(stand_.Paints.empty());
}

TEST_F(ConsoleTest, StartsOnceRemakesALostFontAndEnds)
{
    memset(g_System.Console.Lines, 'z', sizeof(g_System.Console.Lines));
    ASSERT_EQ(0, InitScreenConsole());
    const ConsoleRecord &c = g_System.Console;
    EXPECT_EQ(1, c.Started);
    EXPECT_EQ(16, c.LineHeight);
    EXPECT_EQ(4, c.TabWidth);
    EXPECT_EQ(stand_.NextFont, c.Font);
    EXPECT_EQ(0, c.FontGone);
    EXPECT_EQ(&g_System.Console.FontGone, stand_.LossFlag);
    ASSERT_EQ(1u, stand_.CreateArgs.size());
    EXPECT_EQ("(default) 16 4 1 -1 -1 0 -1 -1", stand_.CreateArgs[0]);
    for (int i = 0; i < CONSOLE_LINE_COUNT; ++i)
        ASSERT_EQ("", Line(i)) << i;

    EXPECT_EQ(0, InitScreenConsole()); // already started: no second font
    EXPECT_EQ(1, stand_.Created);

    // The font part drops the font (device rebuild): the next use makes it anew.
    HandleId first = c.Font;
    StandReleaseFont(first);
    stand_.NextFont = MakeHandleId(HANDLEKIND_FONT, 2, 1);
    EXPECT_EQ(0, ConsolePrint("a"));
    EXPECT_EQ(2, stand_.Created);
    EXPECT_EQ(stand_.NextFont, c.Font);

    stand_.Released.clear();
    EXPECT_EQ(0, EndScreenConsole());
    ASSERT_EQ(1u, stand_.Released.size());
    EXPECT_EQ(stand_.NextFont, stand_.Released[0]);
    EXPECT_EQ(0, c.Started);
    EXPECT_EQ(-1, c.Font);
    EXPECT_EQ(1, c.FontGone);
    EXPECT_EQ(0, EndScreenConsole());
    EXPECT_EQ(1u, stand_.Released.size());

    // After the end the first console operation starts it again.
    EXPECT_EQ(1, ConsolePutChar("q"));
    EXPECT_EQ(1, c.Started);
    EXPECT_EQ("q", Line(0));
}

// A font rebuild keeps the console's handle live but drops its notice (the
// flag reads 1): the console releases it before making the next one.
TEST_F(ConsoleTest, FontRebuildsDoNotCostFontSlots)
{
    ASSERT_EQ(0, ConsolePrint("a"));
    ASSERT_EQ(1u, stand_.Live.size());
    for (int round = 0; round < 5; ++round) {
        g_System.Console.FontGone = 1; // rebuilt: same handle, still live
        stand_.LossFlag = nullptr;     // its notice is gone
        stand_.NextFont = MakeHandleId(HANDLEKIND_FONT, 3 + round, 0);
        EXPECT_EQ(0, ConsolePrint("b"));
        EXPECT_EQ(1u, stand_.Live.size()) << round;
        EXPECT_EQ(stand_.NextFont, g_System.Console.Font);
    }
    EXPECT_EQ(0, EndScreenConsole());
    EXPECT_TRUE(stand_.Live.empty());
}

TEST_F(ConsoleTest, PrintBreaksLinesAtFeedsEdgesAndLineLength)
{
    const std::string a253(253, 'a'), a254(254, 'a');
    struct Case {
        std::string text;
        int screenWidth;
        std::vector<std::string> lines;
        int column, pixelWidth;
    };
    const Case cases[] = {
        {"abc\ndef", 640, {"abc", "def"}, 3, 24},
        {"a\tb", 640, {"a    b"}, 6, 48}, // four blanks at the column, not to a stop
        {"a?b\r\x07\x08\x0b\x0c" "c", 640, {"abc"}, 3, 24},
        {"\x01\x06x", 640, {"\x01\x06x"}, 3, 24},
        {"表示", 640, {"表示"}, 4, 32}, // trail byte 0x5C stays part of its character
        {"\n\nx", 640, {"", "", "x"}, 1, 8},
        // 12 bytes fit in 100 pixels; the 13th would reach the edge.
        {"ABCDEFGHIJKLMN", 100, {"ABCDEFGHIJKL", "MN"}, 2, 16},
        {"ABCDEFGHIJK表", 100, {"ABCDEFGHIJK", "表"}, 2, 16},
        {a254 + "b", 100000, {a254, "b"}, 1, 8},
        {a253 + "表", 100000, {a253, "表"}, 2, 16},
        {a253 + "b", 100000, {a253 + "b"}, 254, 254 * 8},
        {"a\x95", 640, {"a\x95"}, 2, 16}, // a cut lead byte stands alone
    };
    for (const Case &c : cases) {
        stand_.ScreenWidth = c.screenWidth;
        ASSERT_EQ(0, ClearScreenConsole());
        EXPECT_EQ(0, ConsolePrint(c.text.c_str()));
        const ConsoleRecord &r = g_System.Console;
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ((int)c.lines.size() - 1, r.CurrentLine);
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(c.lines[i], Line((int)i)) << "line " << i;
        EXPECT_EQ("", Line((int)c.lines.size()));
        EXPECT_EQ(c.column, r.Column);
        EXPECT_EQ(c.pixelWidth, r.LinePixelWidth);
    }
}

TEST_F(ConsoleTest, PutCharTakesOneOrTwoBytes)
{
    EXPECT_EQ(2, ConsolePutChar("表"));
    EXPECT_EQ(1, ConsolePutChar("\\"));
    EXPECT_EQ(1, ConsolePutChar("\xA6")); // half-width katakana
    EXPECT_EQ(1, ConsolePutChar("\x81"));
    EXPECT_EQ("表\\\xA6\x81", Line(0));
}

TEST_F(ConsoleTest, FullScreenScrollsUpOneLine)
{
    struct Case {
        int screenHeight, rows;
    };
    const Case cases[] = {{480, 30}, {1280, 80}, {2000, 80}, {200, 12}};
    for (const Case &c : cases) {
        stand_.ScreenHeight = c.screenHeight;
        ASSERT_EQ(0, ClearScreenConsole());
        char text[32];
        for (int i = 0; i <= c.rows; ++i) { // one line more than the screen holds
            FormatText(text, i == 0 ? "L%d" : "\nL%d", i);
            ConsolePrint(text);
        }
        SCOPED_TRACE(c.screenHeight);
        EXPECT_EQ(c.rows - 1, g_System.Console.CurrentLine);
        EXPECT_EQ("L1", Line(0));
        EXPECT_EQ("L" + std::to_string(c.rows), Line(c.rows - 1));
        if (c.rows < CONSOLE_LINE_COUNT) {
            EXPECT_EQ("", Line(c.rows));
        }
    }
}

TEST_F(ConsoleTest, ClearEmptiesEveryLineAndDrawPaintsTheRows)
{
    ConsolePrint("first\nsecond");
    stand_.Paints.clear();
    EXPECT_EQ(0, DrawScreenConsole());
    ASSERT_EQ(30u, stand_.Paints.size()); // 480 / 16
    for (size_t i = 0; i < stand_.Paints.size(); ++i) {
        const PaintCall &p = stand_.Paints[i];
        EXPECT_EQ(0, p.X);
        EXPECT_EQ(16 * (int)i, p.Y);
        EXPECT_EQ(g_System.Console.Font, p.Font);
        EXPECT_EQ(ColorFromRgb(255, 255, 255), p.Color);
        EXPECT_EQ(ColorFromRgb(0, 0, 0), p.Edge);
    }
    EXPECT_EQ("first", stand_.Paints[0].Text);
    EXPECT_EQ("second", stand_.Paints[1].Text);
    EXPECT_EQ("", stand_.Paints[2].Text);
    EXPECT_EQ(0, IsScreenConsoleShown());

    memset(g_System.Console.Lines, 'z', sizeof(g_System.Console.Lines));
    EXPECT_EQ(0, ClearScreenConsole());
    const ConsoleRecord &c = g_System.Console;
    EXPECT_EQ(0, c.CurrentLine);
    EXPECT_EQ(0, c.Column);
    EXPECT_EQ(0, c.LinePixelWidth);
    for (int i = 0; i < CONSOLE_LINE_COUNT; ++i) {
        for (int j = 0; j < CONSOLE_LINE_BYTES; ++j) {
            ASSERT_EQ(0, c.Lines[i][j]) << i << "," << j;
        }
    }
}

} // namespace
