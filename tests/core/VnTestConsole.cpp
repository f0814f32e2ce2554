#include <gtest/gtest.h>

#include "font/VnConsoleInternal.h"
#include "core/VnCore.h"
#include "graphics/VnGraphics.h"
#include "system/VnSystem.h"

#include <string.h>
#include <memory>
#include <string>
#include <vector>

using namespace Vornel;

namespace {

// Stand-in graphics and font parts for what the engine's cannot be made to
// show (a device without a window, lines of 254 bytes, screens taller than
// the test desktop): 8 pixels a byte, a configurable screen, paints recorded.
struct PaintCall {
    int Y;
    std::string Text;
};

struct StandIn {
    int DirectDraw = 1; // non-zero: graphics are up
    int ScreenWidth = 640, ScreenHeight = 480;
    int Created = 0;
    std::vector<PaintCall> Paints;
};

StandIn *g_Stand;
int g_DirectDrawObject;

void *StandDirectDraw() { return g_Stand->DirectDraw ? &g_DirectDrawObject : nullptr; }

HandleId StandMakeFont(const char *, int, int, int, int, int, int, int, int)
{
    ++g_Stand->Created;
    return MakeHandleId(HANDLEKIND_FONT, 1, 0);
}

int StandReleaseFont(HandleId) { return 0; }

int StandRegisterLoss(HandleId, int32_t *flag)
{
    *flag = 0;
    return 0;
}

int StandMeasure(const char *, int length, HandleId, int) { return 8 * length; }

int StandPaint(int, int y, const char *text, uint32_t, HandleId, uint32_t, int)
{
    g_Stand->Paints.push_back({y, text});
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
    // The real graphics part before it starts (no DirectDraw object), then a
    // device without a window.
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

// Lines of 254 bytes need a screen far wider than any real one.
TEST_F(ConsoleTest, LinesBreakAt254Bytes)
{
    stand_.ScreenWidth = 100000;
    const std::string a253(253, 'a'), a254(254, 'a');
    struct Case {
        std::string text;
        std::vector<std::string> lines;
        int column;
    };
    const Case cases[] = {
        {a254 + "b", {a254, "b"}, 1},
        {a253 + "表", {a253, "表"}, 2}, // a double-byte character is never split
        {a253 + "b", {a253 + "b"}, 254},
        {a254 + "\tb", {a254, "    b"}, 5},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(0, ClearScreenConsole());
        EXPECT_EQ(0, ConsolePrint(c.text.c_str()));
        const ConsoleRecord &r = g_System.Console;
        SCOPED_TRACE(c.text.substr(250));
        EXPECT_EQ((int)c.lines.size() - 1, r.CurrentLine);
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(c.lines[i], Line((int)i)) << "line " << i;
        EXPECT_EQ("", Line((int)c.lines.size()));
        EXPECT_EQ(c.column, r.Column);
        EXPECT_EQ(8 * c.column, r.LinePixelWidth);
    }
}

// Screen heights other than the test desktop's 480: the row count follows
// the height and never passes the 80-line store.
TEST_F(ConsoleTest, FullScreenScrollsUpOneLine)
{
    struct Case {
        int screenHeight, rows;
    };
    const Case cases[] = {{1280, 80}, {2000, 80}, {200, 12}};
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
        stand_.Paints.clear();
        EXPECT_EQ(0, DrawScreenConsole());
        ASSERT_EQ((size_t)c.rows, stand_.Paints.size());
        EXPECT_EQ(16 * (c.rows - 1), stand_.Paints.back().Y);
    }
}

} // namespace
