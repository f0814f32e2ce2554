// The console on a running engine: its real font, lines broken where that
// font's widths reach the screen's edge, scrolling on the 480-high screen,
// the font surviving device rebuilds without costing slots, and the shown
// console read back from the window as white text with a black edge.
#include "../graphics/images/VnImagesTestKit.h"
#include "font/VnConsoleInternal.h"
#include "font/VnFontInternal.h"

#include <string>
#include <vector>

using namespace Vornel;
using namespace VnImagesTest;

namespace {

const ConsoleRecord &Con() { return g_System.Console; }
std::string Line(int i) { return Con().Lines[i]; }

int LiveFontCount()
{
    int count = 0;
    for (int i = 0; i < FONT_SLOT_COUNT; ++i)
        count += g_FontSystem.Fonts[i] != nullptr;
    return count;
}

int Width(const std::string &text) { return MeasureTextWidth(text.c_str(), (int)text.size(), Con().Font, 0); }

// The lines a text of printable characters and line feeds must give: a
// character goes to a new line when the line with it would be measured
// at the screen's width or more.
std::vector<std::string> WrapByMeasure(const std::string &text, int screenWidth)
{
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\n') {
            lines.emplace_back();
            ++i;
            continue;
        }
        const size_t n = IsLeadByteForCharSet(&text[i], g_System.CharSet) ? 2 : 1;
        const std::string ch = text.substr(i, n);
        if (Width(lines.back() + ch) >= screenWidth)
            lines.push_back(ch);
        else
            lines.back() += ch;
        i += n;
    }
    return lines;
}

class ConsoleWindow : public ImagesWindowTest {
protected:
    void ExpectLines(const std::vector<std::string> &lines)
    {
        EXPECT_EQ((int)lines.size() - 1, Con().CurrentLine);
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], Line((int)i)) << "line " << i;
        EXPECT_EQ("", Line((int)lines.size()));
        EXPECT_EQ((int)lines.back().size(), Con().Column);
    }
};

TEST_F(ConsoleWindow, StartsWithTheEngineOnItsOwnFontAndRemakesItAfterARelease)
{
    ASSERT_NO_FATAL_FAILURE(Start(PATH_9EX));
    const ConsoleRecord &c = Con();
    ASSERT_EQ(1, c.Started);
    EXPECT_EQ(16, c.LineHeight);
    EXPECT_EQ(4, c.TabWidth);
    EXPECT_EQ(0, c.Shown);
    EXPECT_EQ(0, c.FontGone);
    const FontRecord *r = LookupFontRecord(c.Font);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(16, r->Size);
    EXPECT_EQ(4, r->Thickness);
    EXPECT_EQ(FONTTYPE_EDGE, r->Type);
    EXPECT_EQ(1, r->EdgeSize);
    EXPECT_EQ(0, r->Italic);
    EXPECT_EQ(g_System.CharSet, r->CharSet);
    EXPECT_STREQ("", r->Face);
    EXPECT_EQ(&g_System.Console.FontGone, r->LossNotice);

    const HandleId first = c.Font;
    const int fonts = LiveFontCount();
    EXPECT_EQ(0, InitScreenConsole()); // started: nothing new
    EXPECT_EQ(first, c.Font);
    EXPECT_EQ(fonts, LiveFontCount());

    // Released from outside: the loss notice makes the next use remake it.
    ASSERT_EQ(0, ReleaseFontHandle(first));
    EXPECT_EQ(1, c.FontGone);
    EXPECT_EQ(0, ConsolePrint("a"));
    EXPECT_EQ(0, c.FontGone);
    EXPECT_EQ(1, IsLiveFontHandle(c.Font));
    EXPECT_EQ(fonts, LiveFontCount());

    const HandleId second = c.Font;
    EXPECT_EQ(0, EndScreenConsole());
    EXPECT_EQ(0, IsLiveFontHandle(second));
    EXPECT_EQ(fonts - 1, LiveFontCount());
    EXPECT_EQ(0, c.Started);
    EXPECT_EQ(-1, c.Font);
    EXPECT_EQ(1, c.FontGone);
    EXPECT_EQ(0, EndScreenConsole());

    // Any console operation starts it again.
    EXPECT_EQ(1, ConsolePutChar("q"));
    EXPECT_EQ(1, c.Started);
    EXPECT_EQ("q", Line(0));
    EXPECT_EQ(fonts, LiveFontCount());

    // The engine's end takes the console and its font with it; without
    // graphics nothing starts it.
    ASSERT_EQ(0, ShutdownEngine());
    EXPECT_EQ(0, c.Started);
    EXPECT_EQ(-1, c.Font);
    EXPECT_EQ(0, LiveFontCount());
    EXPECT_EQ(0, ConsolePrint("late"));
    EXPECT_EQ(0, c.Started);
}

TEST_F(ConsoleWindow, PrintBreaksWhereTheConsoleFontReachesTheEdgeAndScrolls)
{
    ASSERT_NO_FATAL_FAILURE(Start(PATH_SOFTWARE));
    int screenWidth = 0, screenHeight = 0;
    GetScreenSizeSetting(&screenWidth, &screenHeight);
    ASSERT_EQ(640, screenWidth);
    ASSERT_EQ(480, screenHeight);

    // Texts whose lines the control characters settle, whatever the glyphs' widths.
    struct Literal {
        std::string text;
        std::vector<std::string> lines;
    };
    const Literal literals[] = {
        {"abc\ndef", {"abc", "def"}},
        {"a\tb", {"a    b"}}, // four blanks at the column, not to a stop
        {"a?b\r\x07\x08\x0b\x0c" "c", {"abc"}},
        {"\x01\x06x", {"\x01\x06x"}},
        {"表示", {"表示"}}, // trail byte 0x5C stays part of its character
        {"\n\nx", {"", "", "x"}},
        {"\\\xA6\x81" "A", {"\\\xA6\x81" "A"}}, // half-width katakana is one byte
    };
    for (const Literal &l : literals) {
        SCOPED_TRACE(l.text);
        ASSERT_EQ(0, ClearScreenConsole());
        EXPECT_EQ(0, ConsolePrint(l.text.c_str()));
        ExpectLines(l.lines);
    }
    ASSERT_EQ(0, ClearScreenConsole());
    EXPECT_EQ(2, ConsolePutChar("表"));
    EXPECT_EQ(1, ConsolePutChar("\\"));
    EXPECT_EQ(1, ConsolePutChar("\xA6"));
    EXPECT_EQ("表\\\xA6", Line(0));
    EXPECT_EQ(Width(Line(0)), Con().LinePixelWidth);

    // Texts wider than the screen: where the real widths put the breaks.
    std::string sentence, kanji, mixed;
    for (int i = 0; i < 4; ++i)
        sentence += "The quick brown fox jumps over the lazy dog; WIM 1234. ";
    for (int i = 0; i < 60; ++i)
        kanji += "表示";
    for (int i = 0; i < 20; ++i)
        mixed += "ab表Wi示 ";
    std::vector<std::string> wide = {sentence, kanji, mixed, sentence + "\n" + mixed};
    for (const std::string &text : wide) {
        SCOPED_TRACE(text.substr(0, 30));
        const std::vector<std::string> lines = WrapByMeasure(text, screenWidth);
        ASSERT_GE(lines.size(), 2u);
        ASSERT_EQ(0, ClearScreenConsole());
        EXPECT_EQ(0, ConsolePrint(text.c_str()));
        ExpectLines(lines);
        EXPECT_EQ(Width(lines.back()), Con().LinePixelWidth);
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_LT(Width(Line((int)i)), screenWidth) << "line " << i;
    }

    // A character that ends exactly on the edge is out: it begins the next
    // line.
    bool exact = false;
    for (const char *unit : {"i", "l", "a", "W", "M", "表"}) {
        std::string filler;
        while (Width(filler + unit) < screenWidth)
            filler += unit;
        if (Width(filler + unit) != screenWidth)
            continue;
        SCOPED_TRACE(unit);
        ASSERT_EQ(0, ClearScreenConsole());
        EXPECT_EQ(0, ConsolePrint((filler + unit + "x").c_str()));
        ExpectLines({filler, std::string(unit) + "x"});
        exact = true;
        break;
    }
    EXPECT_TRUE(exact) << "no repeated character fills the 640-pixel line exactly";

    // A 31st line on the 480-high screen drops the first one.
    ASSERT_EQ(0, ClearScreenConsole());
    char text[32];
    for (int i = 0; i <= 30; ++i) {
        FormatText(text, i == 0 ? "L%d" : "\nL%d", i);
        ConsolePrint(text);
    }
    EXPECT_EQ(29, Con().CurrentLine);
    EXPECT_EQ("L1", Line(0));
    EXPECT_EQ("L30", Line(29));
    EXPECT_EQ("", Line(30));

    // A lead byte cut by the terminator: nothing past the text is read.
    const VnFixtures::GuardedBytes cut(VnFixtures::Bytes{'a', 0x95, 0});
    ASSERT_EQ(0, ClearScreenConsole());
    EXPECT_EQ(0, ConsolePrint((const char *)cut.data()));
    EXPECT_EQ("a\x95", Line(0));
    EXPECT_EQ(2, Con().Column);
    EXPECT_EQ(1, ConsolePutChar((const char *)cut.data() + 1));

    memset(g_System.Console.Lines, 'z', sizeof g_System.Console.Lines);
    EXPECT_EQ(0, ClearScreenConsole());
    EXPECT_EQ(0, Con().CurrentLine);
    EXPECT_EQ(0, Con().Column);
    EXPECT_EQ(0, Con().LinePixelWidth);
    for (int i = 0; i < CONSOLE_LINE_COUNT; ++i)
        for (int j = 0; j < CONSOLE_LINE_BYTES; ++j)
            ASSERT_EQ(0, Con().Lines[i][j]) << i << "," << j;
}

// A rebuild keeps every font live under its value but drops its loss
// notice; the console gives its old font back before it makes a new one.
TEST_F(ConsoleWindow, DeviceRebuildsWithConsoleUseKeepTheNumberOfFonts)
{
    ASSERT_NO_FATAL_FAILURE(Start(PATH_9EX));
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    EnableVBlankWait(0);
    ASSERT_EQ(0, ConsolePrint("before"));
    const int fonts = LiveFontCount();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const HandleId font = Con().Font;
        ASSERT_EQ(0, OnDeviceLost());
        EXPECT_EQ(1, Con().FontGone);
        EXPECT_EQ(1, IsLiveFontHandle(font));
        EXPECT_EQ(0, ConsolePrint(" again"));
        EXPECT_EQ(fonts, LiveFontCount());
        EXPECT_EQ(0, IsLiveFontHandle(font));
        EXPECT_NE(font, Con().Font);
        const FontRecord *r = LookupFontRecord(Con().Font);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(&g_System.Console.FontGone, r->LossNotice);
        EXPECT_EQ(0, Con().FontGone);
    }
    ShowConsoleForTest(1);
    EXPECT_EQ(0, PresentFrame());
    EXPECT_EQ(fonts, LiveFontCount());
    ShowConsoleForTest(0);
}

// The shown console over a coloured frame, read back from the window.
class ConsoleTextWindow : public ConsoleWindow, public ::testing::WithParamInterface<int> {};

TEST_P(ConsoleTextWindow, ShownConsoleIsWhiteTextWithABlackEdgeInItsRows)
{
    const Path path = (Path)GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(path));
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    EnableVBlankWait(0);
    const uint32_t background = 0x2060A0;
    auto fill = [] { ASSERT_EQ(0, DrawRectangle(0, 0, 640, 480, ColorFromRgb(0x20, 0x60, 0xA0), 1)); };
    ASSERT_EQ(0, ConsolePrint("Console\n\tLine two"));
    const bool desktop = path != PATH_SOFTWARE; // Direct3D shows past GDI
    WindowPixels w;

    ASSERT_NO_FATAL_FAILURE(fill()); // hidden: the frame alone
    ASSERT_TRUE(PresentAndRead(&w, PresentFrame, desktop, 320, 240, background));
    ASSERT_EQ(640, w.Width);
    for (int y = 0; y < 480; y += 4)
        for (int x = 0; x < 640; x += 4)
            ASSERT_EQ(background, w.At(x, y)) << x << "," << y;

    // The game's draw state must neither clip, blend nor tint the console,
    // and comes back after it.
    ASSERT_NO_FATAL_FAILURE(fill());
    SetClipArea(10, 20, 300, 200);
    SetBlendModeParam(BLENDMODE_ADD, 99);
    SetBrightRgb(1, 2, 3);
    auto presentWithConsole = [] {
        ShowConsoleForTest(1);
        const int result = PresentFrame();
        ShowConsoleForTest(0);
        return result;
    };
    ASSERT_TRUE(PresentAndRead(&w, presentWithConsole, desktop, 320, 240, background));
    const DrawSettings &d = g_DrawSettings;
    EXPECT_EQ(10, d.DrawArea.left);
    EXPECT_EQ(20, d.DrawArea.top);
    EXPECT_EQ(300, d.DrawArea.right);
    EXPECT_EQ(200, d.DrawArea.bottom);
    EXPECT_EQ(200.0f, d.DrawAreaF[3]);
    EXPECT_EQ(BLENDMODE_ADD, d.BlendMode);
    EXPECT_EQ(99, d.BlendParam);
    EXPECT_EQ(0x010203u, d.BrightColor);
    const int lineOne = Width("Console"), tab = Width("    "), lineTwo = Width("    Line two");
    int white[2] = {0, 0}, black = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint32_t p = w.At(x, y);
            if (p == background)
                continue;
            // Only white and black, and only in the two rows of text.
            ASSERT_TRUE(p == 0xFFFFFF || p == 0) << std::hex << p << std::dec << " at " << x << "," << y;
            ASSERT_LT(y, 2 * 16 + 3) << x;
            if (p == 0) {
                ++black;
                bool nearWhite = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        nearWhite |= nx >= 0 && ny >= 0 && nx < 640 && w.At(nx, ny) == 0xFFFFFF;
                    }
                EXPECT_TRUE(nearWhite) << "edge pixel alone at " << x << "," << y;
                continue;
            }
            // White is outlined: no neighbour shows the frame.
            const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] >= 0 && ny[k] >= 0) {
                    EXPECT_NE(background, w.At(nx[k], ny[k])) << "white at " << x << "," << y << " touches the frame";
                }
            }
            // The first line's ink lies left of its width; the second
            // starts after the tab's four blanks.
            if (x < tab - 1) {
                EXPECT_LT(y, 16 + 2) << x;
                ++white[0];
            } else if (y >= 16) {
                EXPECT_LE(x, lineTwo) << y;
                ++white[1];
            } else {
                EXPECT_LE(x, lineOne) << y;
                ++white[0];
            }
        }
    EXPECT_GT(white[0], 30);
    EXPECT_GT(white[1], 30);
    EXPECT_GT(black, white[0] + white[1]);
}

INSTANTIATE_TEST_SUITE_P(Paths, ConsoleTextWindow, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == 0 ? "Direct3D9Ex" : "Software");
                         });

} // namespace
