// Text through the engine on the software path (Direct3D forbidden), read
// back from the screen memory image, on 16- and 32-bit screens: the direct
// and the staged way, the work image's key, clipping, the bright colour,
// edges, antialiased blending and formatted printing.
#include "../graphics/VnGraphicsTestKit.h"
#include "VnFontTestKit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Vornel;
using namespace VnFontTest;

namespace {

const uint32_t WIPED = 0x00102030;

class FontSoftwareWindow : public VnTest::GraphicsEngineTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        VnTest::GraphicsEngineTest::SetUp();
        AllowDirect3D(0);
        g_ScreenSettings.ColorBits = GetParam();
        ASSERT_EQ(0, StartEngine());
        ASSERT_EQ(0, g_ScreenSettings.Direct3DInUse);
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
        bpp_ = g_SoftwareScreens.Screen.Body->Format->bytesPerPixel;
        wiped_ = bpp_ == 2 ? 0x1234 : WIPED;
        Wipe();
    }
    void TearDown() override
    {
        g_FontTestHooks = FontTestHooks();
        VnTest::GraphicsEngineTest::TearDown();
        AllowDirect3D(1);
    }
    static const MEMIMG &Screen() { return g_SoftwareScreens.Screen; }
    static uint32_t Pixel(const MEMIMG &m, int x, int y)
    {
        uint32_t v = 0;
        const int n = m.Body->Format->bytesPerPixel;
        memcpy(&v, m.Pixels + (ptrdiff_t)y * m.Body->Pitch + (ptrdiff_t)x * n, (size_t)n);
        return n == 4 && !m.Body->AlphaFlag ? v & 0xFFFFFF : v;
    }
    uint32_t At(int x, int y) const { return Pixel(Screen(), x, y); }
    void Wipe() const
    {
        const RECT all = {0, 0, Screen().Width, Screen().Height};
        FillMemImageRectangle(const_cast<MEMIMG *>(&Screen()), &all, wiped_);
    }
    // The glyph boxes of a horizontal text drawn at (x, y).
    std::vector<RECT> Boxes(FontHandle f, const char *text, int x, int y)
    {
        const FontRecord *r = LookupFontRecord(f);
        std::vector<RECT> boxes;
        int pen = 0;
        for (const char *p = text; *p;) {
            const int n = IsLeadByteForCharSet(p, r->CharSet) ? 2 : 1;
            const std::string ch(p, (size_t)n);
            const GlyphCacheEntry *e = EntryOf(r, ch.c_str());
            EXPECT_NE(nullptr, e);
            if (e == nullptr)
                break;
            const int left = x + pen + e->OriginX, top = y + e->Top;
            boxes.push_back(RECT{left, top, left + e->Width, top + e->Height});
            pen += e->Advance + r->LetterSpacing;
            p += n;
        }
        return boxes;
    }
    // Number of changed pixels; each must lie in one of the boxes.
    int InkInsideBoxes(const std::vector<RECT> &boxes)
    {
        int ink = 0, stray = 0;
        for (int y = 0; y < Screen().Height; ++y)
            for (int x = 0; x < Screen().Width; ++x) {
                if (At(x, y) == wiped_)
                    continue;
                ++ink;
                const bool inside = std::any_of(boxes.begin(), boxes.end(), [&](const RECT &b) {
                    return x >= b.left && x < b.right && y >= b.top && y < b.bottom;
                });
                if (!inside && ++stray <= 3)
                    ADD_FAILURE() << "ink outside every glyph box at " << x << "," << y;
            }
        return ink;
    }
    std::vector<uint32_t> Snapshot() const
    {
        std::vector<uint32_t> s;
        for (int y = 0; y < Screen().Height; ++y)
            for (int x = 0; x < Screen().Width; ++x)
                s.push_back(At(x, y));
        return s;
    }
    int bpp_ = 0;
    uint32_t wiped_ = 0;
};

TEST_P(FontSoftwareWindow, DirectAndStagedWays)
{
    const FontHandle plain = MakeFont(20), smooth = MakeFont(20, FONTTYPE_ANTIALIAS);
    ASSERT_NE(-1, plain);
    ASSERT_NE(-1, smooth);
    const ColorValue white = ColorFromRgb(255, 255, 255);
    MEMIMG &work = g_SoftwareScreens.Work;
    MEMIMG &workAlpha = g_SoftwareScreens.WorkAlpha;
    const RECT corner = {0, 0, 8, 8};
    FillMemImageRectangle(&work, &corner, 0x5555);
    FillMemImageRectangle(&workAlpha, &corner, 0x5555);

    // Blend mode 0, plain glyphs: straight into the screen, work images untouched.
    ASSERT_EQ(0, PaintTextWithFont(30, 40, "Abg", white, plain, 0, 0));
    EXPECT_EQ(0x5555u, Pixel(work, 0, 0) & 0xFFFF);
    EXPECT_EQ(0x5555u, Pixel(workAlpha, 0, 0) & 0xFFFF);
    const int direct = InkInsideBoxes(Boxes(plain, "Abg", 30, 40));
    EXPECT_GT(direct, 20);
    for (int y = 0; y < Screen().Height; ++y)
        for (int x = 0; x < Screen().Width; ++x)
            if (At(x, y) != wiped_)
                ASSERT_EQ(white & (bpp_ == 2 ? 0xFFFF : 0xFFFFFF), At(x, y));
    const std::vector<uint32_t> directPixels = Snapshot();

    // Blend mode 2 stages through the plain work image: same ink, added.
    Wipe();
    ASSERT_EQ(0, SetBlendModeParam(BLENDMODE_ADD, 255));
    ASSERT_EQ(0, PaintTextWithFont(30, 40, "Abg", white, plain, 0, 0));
    EXPECT_NE(0x5555u, Pixel(work, 0, 0) & 0xFFFF);
    EXPECT_EQ(direct, InkInsideBoxes(Boxes(plain, "Abg", 30, 40)));
    std::vector<uint32_t> staged = Snapshot();
    for (size_t i = 0; i < staged.size(); ++i)
        ASSERT_EQ(directPixels[i] != wiped_, staged[i] != wiped_) << "pixel " << i;

    // Antialiased glyphs stage through the alpha work image, also in mode 0.
    Wipe();
    ASSERT_EQ(0, SetBlendModeParam(BLENDMODE_NONE, 255));
    ASSERT_EQ(0, PaintTextWithFont(30, 40, "Abg", white, smooth, 0, 0));
    EXPECT_NE(0x5555u, Pixel(workAlpha, 0, 0) & 0xFFFF);
    EXPECT_EQ(0u, workAlpha.Body->ColorKey);
    EXPECT_GT(InkInsideBoxes(Boxes(smooth, "Abg", 30, 40)), 20);
}

TEST_P(FontSoftwareWindow, BlackTextStaysVisibleAfterTheKeyIsRaised)
{
    const FontHandle f = MakeFont(20);
    MEMIMG &work = g_SoftwareScreens.Work;
    ASSERT_EQ(0, SetBlendModeParam(BLENDMODE_ALPHA, 254));
    work.Body->ColorKey = 0;
    ASSERT_EQ(0, PaintTextWithFont(10, 10, "HX", ColorFromRgb(0, 0, 0), f, 0, 0));
    EXPECT_EQ(1u, work.Body->ColorKey); // 0 is the text and the edge value
    EXPECT_GT(InkInsideBoxes(Boxes(f, "HX", 10, 10)), 20);
    // The key wraps within the pixel: a 16-bit key after 0xFFFF is 0 (then 1,
    // since the edge value is 0).
    const uint32_t top = bpp_ == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    work.Body->ColorKey = top;
    const ColorValue white = ColorFromRgb(255, 255, 255);
    ASSERT_EQ(0, PaintTextWithFont(10, 10, "HX", white, f, 0, 0));
    EXPECT_EQ(bpp_ == 2 ? 1u : 0xFFFFFFFFu, work.Body->ColorKey);
}

TEST_P(FontSoftwareWindow, ClippingLosesOnlyTheColumnsOutside)
{
    const FontHandle f = MakeFont(24, FONTTYPE_EDGE, 2);
    const ColorValue red = ColorFromRgb(255, 0, 0), blue = ColorFromRgb(0, 0, 255);
    for (int vertical = 0; vertical < 2; ++vertical) {
        SCOPED_TRACE(vertical ? "vertical" : "horizontal");
        Wipe();
        ASSERT_EQ(0, SetClipArea(0, 0, 640, 480));
        ASSERT_EQ(0, PaintTextWithFont(50, 60, "MWあ", red, f, blue, vertical));
        const std::vector<uint32_t> full = Snapshot();
        const RECT clips[] = {{60, 0, 640, 480}, {0, 70, 640, 480}, {0, 0, 70, 480}, {0, 0, 640, 75}};
        for (const RECT &c : clips) {
            Wipe();
            ASSERT_EQ(0, SetClipArea(c.left, c.top, c.right, c.bottom));
            ASSERT_EQ(0, PaintTextWithFont(50, 60, "MWあ", red, f, blue, vertical));
            int inside = 0;
            for (int y = 0; y < Screen().Height; ++y)
                for (int x = 0; x < Screen().Width; ++x) {
                    const bool in = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                    const uint32_t want = in ? full[(size_t)y * Screen().Width + x] : wiped_;
                    ASSERT_EQ(want, At(x, y)) << x << "," << y << " clip " << c.left << "," << c.top << ","
                                              << c.right << "," << c.bottom;
                    inside += in && want != wiped_;
                }
            EXPECT_GT(inside, 0);
        }
    }
    ASSERT_EQ(0, SetClipArea(0, 0, 640, 480));
}

TEST_P(FontSoftwareWindow, BrightColourAndEdgeUnderTheGlyph)
{
    const FontHandle f = MakeFont(24, FONTTYPE_EDGE, 1);
    const FontRecord *r = LookupFontRecord(f);
    ASSERT_EQ(0, SetBrightRgb(128, 128, 128));
    const ColorValue white = ColorFromRgb(255, 255, 255), green = ColorFromRgb(0, 255, 0);
    ASSERT_EQ(0, PaintTextWithFont(20, 20, "O", white, f, green, 0));
    ASSERT_EQ(0, SetBrightRgb(255, 255, 255));
    const uint32_t text = ColorFromRgb(128, 128, 128) & ~ColorFromRgb(0, 0, 0);
    const uint32_t edge = ColorFromRgb(0, 128, 0) & ~ColorFromRgb(0, 0, 0);
    const GlyphCacheEntry *e = EntryOf(r, "O");
    ASSERT_NE(nullptr, e);
    int glyph = 0, edged = 0;
    for (int y = 0; y < e->Height; ++y)
        for (int x = 0; x < e->Width; ++x) {
            const int v = CellAt(r, e, x, y);
            const uint32_t got = At(20 + e->OriginX + x, 20 + e->Top + y);
            const uint32_t want = v == 1 ? text : v == 2 ? edge : wiped_;
            ASSERT_EQ(want, got) << x << "," << y;
            glyph += v == 1;
            edged += v == 2;
        }
    EXPECT_GT(glyph, 10);
    EXPECT_GT(edged, glyph / 2);
}

// Antialiased glyphs with an edge: each work-image pixel follows the
// formula of its cell value (4-byte pixels on a 16-bit screen too).
TEST_P(FontSoftwareWindow, AntialiasedEdgeBlendInTheAlphaWorkImage)
{
    const FontHandle f = MakeFont(28, FONTTYPE_ANTIALIAS_EDGE, 2);
    const FontRecord *r = LookupFontRecord(f);
    ASSERT_EQ(FONTTYPE_ANTIALIAS_EDGE, r->Type);
    MEMIMG &work = g_SoftwareScreens.WorkAlpha;
    ASSERT_EQ(4, work.Body->Format->bytesPerPixel);
    const ColorValue textColor = ColorFromRgb(250, 40, 90), edgeColor = ColorFromRgb(10, 200, 60);
    const uint32_t T = textColor & ~ColorFromRgb(0, 0, 0), E = edgeColor & ~ColorFromRgb(0, 0, 0);
    ASSERT_EQ(0, PaintTextWithFont(0, 0, "S", textColor, f, edgeColor, 0));
    const GlyphCacheEntry *e = EntryOf(r, "S");
    ASSERT_NE(nullptr, e);
    const int shifts16[3] = {11, 5, 0}, masks16[3] = {31, 63, 31};
    const int shifts32[3] = {16, 8, 0}, masks32[3] = {255, 255, 255};
    const int *shifts = bpp_ == 2 ? shifts16 : shifts32, *masks = bpp_ == 2 ? masks16 : masks32;
    int blended = 0;
    for (int y = 0; y < e->Height; ++y)
        for (int x = 0; x < e->Width; ++x) {
            const int v = CellAt(r, e, x, y), g = v & 15, ed = v >> 4;
            if (g < 1 || g > 14)
                continue;
            uint32_t px;
            memcpy(&px, work.Pixels + (ptrdiff_t)(e->Top + y) * work.Body->Pitch + (ptrdiff_t)(e->OriginX + x) * 4,
                   4);
            const int A = g * 16 + ed * (15 - g), w = g * 4096 / A;
            ASSERT_EQ((uint32_t)A, (px >> (bpp_ == 2 ? 16 : 24)) & 0xFF) << x << "," << y;
            for (int c = 0; c < 3; ++c) {
                const int ct = (int)(T >> shifts[c]) & masks[c], ce = (int)(E >> shifts[c]) & masks[c];
                const int want = ce + (int)std::floor((ct - ce) * w / 256.0);
                ASSERT_EQ(want, (int)(px >> shifts[c]) & masks[c]) << "channel " << c << " at " << x << "," << y;
            }
            ++blended;
        }
    EXPECT_GT(blended, 5);
}

TEST_P(FontSoftwareWindow, PaintTextRefusalsAndTheRightEdge)
{
    const FontHandle f = MakeFont(16);
    const ColorValue white = ColorFromRgb(255, 255, 255);
    EXPECT_EQ(-1, PaintTextWithFont(0, 0, "A", white, f + 1, 0, 0));
    const std::vector<std::string> lines = Lines();
    EXPECT_GE(VnTest::FindLine(lines, "フォントハンドル値が異常です"), 0);
    EXPECT_EQ(0, PaintTextWithFont(0, 0, "", white, f + 1, 0, 0));
    // On the front buffer an x at or beyond the right edge draws nothing and gives 0.
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_FRONT_BUFFER));
    ASSERT_EQ(0, SetClipArea(0, 0, 300, 480));
    Wipe();
    EXPECT_EQ(0, PaintTextWithFont(300, 10, "AB", white, f, 0, 0));
    EXPECT_EQ(0, PaintTextWithFont(310, 10, "AB", white, f, 0, 1));
    EXPECT_EQ(0, InkInsideBoxes({}));
    EXPECT_EQ(0, PaintTextWithFont(280, 10, "AB", white, f, 0, 0));
    EXPECT_GT(InkInsideBoxes(Boxes(f, "AB", 280, 10)), 0);
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
}

TEST_P(FontSoftwareWindow, PrintTextFormattedCutsAndDrawsTheScore)
{
    const ColorValue white = ColorFromRgb(255, 255, 255);
    std::string longText(3000, 'x');
    EXPECT_EQ(0, PrintTextFormatted(0, 0, white, "%s%s", longText.c_str(), "end"));
    Wipe();
    EXPECT_EQ(0, PrintTextFormatted(0, 0, white, "ポインヨ：%d\n", 123));
    const FontHandle def = ReadDefaultFontId();
    EXPECT_GT(InkInsideBoxes(Boxes(def, "ポインヨ：123\n", 0, 0)), 50);
    EXPECT_NE(nullptr, EntryOf(LookupFontRecord(def), "\n")); // the LF went through as a glyph
    EXPECT_GE(MeasureTextWidth("ポインヨ：123\n", -1, def, 0), MeasureTextWidth("ポインヨ：123", -1, def, 0));
    // The result screen's sizes remake the default font; the print follows.
    ASSERT_EQ(0, SetDefaultFontHeight(30));
    EXPECT_EQ(0, PrintTextFormatted(0, 240, white, "お前の点数：%d\n", 5));
    EXPECT_EQ(30, QueryFontHeight(ReadDefaultFontId()));
}

TEST_P(FontSoftwareWindow, SmallBlendImageUnderStagedText)
{
    const FontHandle f = MakeFont(20);
    const int blend = CreateBlankImage(8, 8, 0);
    ASSERT_NE(-1, blend);
    ASSERT_EQ(0, SetBlendModeParam(BLENDMODE_ALPHA, 128));
    ASSERT_EQ(0, AssignBlendImage(blend, 0, 0));
    EXPECT_EQ(0, PaintTextWithFont(10, 10, "WIDE TEXT", ColorFromRgb(255, 255, 255), f, 0, 0));
    EXPECT_EQ(0, CheckAllocations());
    // The blend image stays with the text's first pixels when the text
    // starts off the screen: only their on-screen part can be drawn.
    Wipe();
    EXPECT_EQ(0, PaintTextWithFont(-3, -2, "WIDE TEXT", ColorFromRgb(255, 255, 255), f, 0, 0));
    EXPECT_EQ(0, PaintTextWithFont(-20, 5, "WIDE TEXT", ColorFromRgb(255, 255, 255), f, 0, 0));
    InkInsideBoxes({RECT{0, 0, 5, 6}});
    EXPECT_EQ(0, CheckAllocations());
    ASSERT_EQ(0, AssignBlendImage(-1, 0, 0));
    ASSERT_EQ(0, SetBlendModeParam(BLENDMODE_NONE, 255));
    DeleteImage(blend);
}

// Text wider than the screen that starts left of it (above it, vertical)
// goes through the work image when antialiased or blended: every pixel it
// leaves on the screen must be where the same text drawn on the screen puts
// it, the far end included. The reference is the text drawn at 0 (its first
// screen's length) and its tail after a space drawn at 0 (the rest).
TEST_P(FontSoftwareWindow, OffScreenStartKeepsTheFarEnd)
{
    struct Case {
        const char *name;
        int type, mode, param;
        RECT clip;
    };
    const Case cases[] = {
        {"antialiased", FONTTYPE_ANTIALIAS, BLENDMODE_NONE, 255, {0, 0, 640, 480}},
        {"plain at alpha 128", FONTTYPE_PLAIN, BLENDMODE_ALPHA, 128, {0, 0, 640, 480}},
        {"antialiased in a clip", FONTTYPE_ANTIALIAS, BLENDMODE_NONE, 255, {30, 20, 600, 450}},
        {"plain added in a clip", FONTTYPE_PLAIN, BLENDMODE_ADD, 200, {30, 20, 600, 450}},
    };
    std::string text;
    while (text.size() < 72)
        text += "Mijk#Wq%g ";
    text.resize(72); // 864 pixels at 12 a character
    const size_t split = 30;  // just after a space
    ASSERT_EQ(' ', text[split - 1]);
    const std::string tail = text.substr(split);
    const ColorValue colour = ColorFromRgb(240, 200, 60);
    const int W = Screen().Width, H = Screen().Height;
    for (const Case &c : cases)
        for (int vertical = 0; vertical < 2; ++vertical) {
            SCOPED_TRACE(std::string(c.name) + (vertical ? ", vertical" : ", horizontal"));
            const FontHandle f = MakeFont(24, c.type);
            ASSERT_NE(-1, f);
            const int length = vertical ? H : W, start = -100;
            const int tailAt = MeasureTextWidth(text.substr(0, split).c_str(), -1, f, vertical);
            ASSERT_LT(MeasureTextWidth(text.c_str(), -1, f, vertical) + start, tailAt + length);
            ASSERT_GT(MeasureTextWidth(text.c_str(), -1, f, vertical) + start, length + 50);
            ASSERT_EQ(0, SetBlendModeParam(c.mode, c.param));
            const int across = vertical ? 300 : 100; // the other axis: on the screen
            auto draw = [&](const std::string &s, int along) {
                Wipe();
                EXPECT_EQ(0, PaintTextWithFont(vertical ? across : along, vertical ? along : across, s.c_str(),
                                               colour, f, 0, vertical));
                return Snapshot();
            };
            const std::vector<uint32_t> head = draw(text, 0), rest = draw(tail, 0);
            ASSERT_EQ(0, SetClipArea(c.clip.left, c.clip.top, c.clip.right, c.clip.bottom));
            const std::vector<uint32_t> got = draw(text, start);
            ASSERT_EQ(0, SetClipArea(0, 0, W, H));
            int wrong = 0, farInk = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    // Position along the text, and the reference pixel there.
                    const int u = (vertical ? y : x) - start;
                    const bool inHead = u < length;
                    const int along = inHead ? u : u - tailAt;
                    const int rx = vertical ? x : along, ry = vertical ? along : y;
                    const bool in = x >= c.clip.left && x < c.clip.right && y >= c.clip.top && y < c.clip.bottom;
                    const uint32_t want = in ? (inHead ? head : rest)[(size_t)ry * W + rx] : wiped_;
                    const uint32_t have = got[(size_t)y * W + x];
                    farInk += !inHead && want != wiped_;
                    if (have != want && ++wrong <= 3)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << have << " want " << want;
                }
            EXPECT_EQ(0, wrong);
            EXPECT_GT(farInk, 100) << "ink past the screen's length from the text's start";
            std::printf("%s%s: %d wrong pixels, %d of ink in the far end\n", c.name,
                        vertical ? " vertical" : "", wrong, farInk);
            ASSERT_EQ(0, SetBlendModeParam(BLENDMODE_NONE, 255));
        }
}

// Vertical text: each glyph turned clockwise in the column of the line
// height, its top row in the rightmost column of its box; scaled text
// lands in its box grown by the scales.
TEST_P(FontSoftwareWindow, VerticalAndScaledTextLandInTheirBoxes)
{
    const FontHandle f = MakeFont(24);
    const FontRecord *r = LookupFontRecord(f);
    const ColorValue white = ColorFromRgb(255, 255, 255);
    ASSERT_EQ(0, PaintTextWithFont(100, 50, "LJ", white, f, 0, 1));
    std::vector<RECT> boxes;
    int pen = 0;
    for (const char *ch : {"L", "J"}) {
        const GlyphCacheEntry *e = EntryOf(r, ch);
        ASSERT_NE(nullptr, e);
        const int right = 100 + r->LineHeight - e->Top, top = 50 + pen + e->OriginX;
        boxes.push_back(RECT{right - e->Height, top, right, top + e->Width});
        // The glyph's top row lands in the box's rightmost column.
        for (int gx = 0; gx < e->Width; ++gx)
            ASSERT_EQ(CellAt(r, e, gx, 0) ? white & (bpp_ == 2 ? 0xFFFF : 0xFFFFFF) : wiped_,
                      At(right - 1, top + gx))
                << ch << " " << gx;
        pen += e->Advance;
    }
    EXPECT_GT(InkInsideBoxes(boxes), 20);
    EXPECT_EQ(pen, MeasureTextWidth("LJ", -1, f, 1));

    Wipe();
    ASSERT_EQ(0, PaintScaledTextViaFontSoftware(40, 30, 2.0, 3.0, "L", white, f, 0, 0));
    const GlyphCacheEntry *e = EntryOf(r, "L");
    // The whole work image is stretched to the screen size times the
    // scales plus 3, so positions grow a little faster than the scales.
    const RECT grown = {40 + 2 * e->OriginX - 1, 30 + 3 * e->Top - 1, 40 + 2 * (e->OriginX + e->Width) + 3,
                        30 + 3 * (e->Top + e->Height) + 3};
    EXPECT_GT(InkInsideBoxes({grown}), 4 * 20);
}

INSTANTIATE_TEST_SUITE_P(Depths, FontSoftwareWindow, ::testing::Values(16, 32));

} // namespace
