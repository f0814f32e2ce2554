// Direct3D text on a 16-bit desktop (an R5G6B5 back buffer): every glyph
// pixel read back from the back buffer against the glyph's cell in the
// staging image.
#include "../graphics/VnGraphicsTestKit.h"
#include "VnFontTestKit.h"

using namespace Vornel;
using namespace VnFontTest;

namespace {

class FontD3DDepth16Window : public VnTest::GraphicsEngineTest {
protected:
    void SetUp() override
    {
        VN_REQUIRE_DESKTOP(0, 0, 16);
        VnTest::GraphicsEngineTest::SetUp();
        g_ScreenSettings.ColorBits = 32; // a window takes the desktop's 16
        ASSERT_EQ(0, StartEngine());
        ASSERT_EQ(1, g_ScreenSettings.Direct3DInUse);
        ASSERT_EQ(D3DFMT_R5G6B5, g_GraphicsDevice.BackBufferFormat);
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    }
    // The back buffer's 16-bit values over the top-left w x h.
    static std::vector<uint16_t> BackBuffer16(int w, int h)
    {
        std::vector<uint16_t> out;
        const int32_t rect[4] = {0, 0, w, h};
        BASEIMAGE view;
        EXPECT_EQ(0, LockTargetPixels(rect, &view));
        EXPECT_EQ(2, view.format.bytesPerPixel);
        for (int y = 0; y < h; ++y) {
            const uint16_t *row = (const uint16_t *)((const uint8_t *)view.pixels + (ptrdiff_t)y * view.pitch);
            out.insert(out.end(), row, row + w);
        }
        UnlockTargetPixels();
        return out;
    }
    // Alpha of the staging pixel (x, y) of an entry's glyph area, in 0..15
    // (0 or 15 for 1-bit alpha); half 1 is the edge half.
    static int StagingAlpha(const FontRecord *r, const GlyphCacheEntry *e, int x, int y, int half)
    {
        int32_t cx, cy;
        GlyphCellOrigin(r, e->CellIndex, &cx, &cy);
        const BASEIMAGE &s = r->Staging;
        const uint16_t v = ((const uint16_t *)((const uint8_t *)s.pixels + (ptrdiff_t)(cy + y) * s.pitch))
            [cx + half * r->CacheWidth + x];
        const uint32_t a = (v & s.format.alphaMask) >> s.format.alphaShift;
        return s.format.alphaBits == 1 ? (a ? 15 : 0) : (int)a;
    }
};

// Plain, edged and antialiased text, across and down: the glyph's ink pixels are the text
// colour, edge pixels the edge colour, partly covered ones lie between, and
// nothing changes outside the glyph boxes.
TEST_F(FontD3DDepth16Window, GlyphPixelsFollowTheirCells)
{
    const ColorValue red = ColorFromRgb(255, 0, 0), blue = ColorFromRgb(0, 0, 255);
    const uint16_t RED = 0xF800, BLUE = 0x001F;
    ASSERT_EQ(RED, red);
    const char *text = "AgWあ";
    const int W = 400, H = 200, x = 30, y = 20;
    struct Case {
        int type, edge;
    } cases[] = {{FONTTYPE_PLAIN, -1}, {FONTTYPE_EDGE, 2}, {FONTTYPE_ANTIALIAS, -1}, {FONTTYPE_ANTIALIAS_EDGE, 1}};
    for (const Case &c : cases) {
        const FontHandle f = MakeFont(32, c.type, c.edge);
        ASSERT_NE(-1, f);
        const FontRecord *r = LookupFontRecord(f);
        ASSERT_EQ(1, r->TextureForm);
        for (int vertical = 0; vertical < 2; ++vertical) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << (vertical ? " vertical" : " horizontal"));
            ASSERT_EQ(0, ClearDrawTarget());
            ASSERT_EQ(0, PaintTextWithFont(x, y, text, red, f, blue, vertical));
            const std::vector<uint16_t> px = BackBuffer16(W, H);
            std::vector<char> inBox(px.size(), 0);
            int pen = 0, ink = 0, edgeInk = 0, between = 0;
            for (const char *ch : {"A", "g", "W", "あ"}) {
                const GlyphCacheEntry *e = EntryOf(r, ch);
                ASSERT_NE(nullptr, e);
                // Vertical glyphs turn clockwise: the glyph's top row is the
                // box's rightmost column.
                const int left = x + pen + e->OriginX, top = y + e->Top;
                const int right = x + r->LineHeight - e->Top, vtop = y + pen + e->OriginX;
                for (int j = 0; j < e->Height; ++j)
                    for (int i = 0; i < e->Width; ++i) {
                        const size_t at =
                            vertical ? (size_t)(vtop + i) * W + right - 1 - j : (size_t)(top + j) * W + left + i;
                        ASSERT_LT(at, px.size());
                        inBox[at] = 1;
                        const int glyph = StagingAlpha(r, e, i, j, 0);
                        const int edge = (r->Type & FONTTYPE_EDGE) ? StagingAlpha(r, e, i, j, 1) : 0;
                        const uint16_t got = px[at];
                        if (glyph == 15) {
                            ASSERT_EQ(RED, got) << ch << " glyph at " << i << "," << j;
                            ++ink;
                        } else if (glyph == 0 && edge == 15) {
                            ASSERT_EQ(BLUE, got) << ch << " edge at " << i << "," << j;
                            ++edgeInk;
                        } else if (glyph == 0 && edge == 0) {
                            ASSERT_EQ(0, got) << ch << " blank at " << i << "," << j;
                        } else if (edge == 0) {
                            // Partly covered on black: a darker red, nothing else.
                            ASSERT_EQ(0, got & 0x07FF) << ch << " at " << i << "," << j;
                            ASSERT_LT(got, RED) << ch << " at " << i << "," << j;
                            between += got != 0;
                        }
                    }
                pen += e->Advance;
            }
            for (size_t i = 0; i < px.size(); ++i)
                if (!inBox[i])
                    ASSERT_EQ(0, px[i]) << "outside every glyph box at " << i % W << "," << i / W;
            EXPECT_GT(ink, 100);
            if (c.type & FONTTYPE_EDGE)
                EXPECT_GT(edgeInk, 50);
            if (c.type == FONTTYPE_ANTIALIAS)
                EXPECT_GT(between, 20);
        }
        ASSERT_EQ(0, ReleaseFontHandle(f));
    }
}

} // namespace
