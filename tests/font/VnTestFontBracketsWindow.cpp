// Text inside the draw brackets, read back in pixels: through the mask
// screen on both paths (the text's rectangle runs to the draw area's right
// edge, or down to its bottom for vertical text), and subtraction on a
// Direct3D device without reverse subtraction (the two inversion passes).
#include "../graphics/images/VnImagesTestKit.h"
#include "VnFontTestKit.h"

#include <algorithm>

using namespace Vornel;
using namespace VnFontTest;
using namespace VnImagesTest;

namespace {

class FontBracketsWindow : public ImagesWindowTest {
protected:
    void TearDown() override
    {
        g_MaskScreen.Reversed = 0;
        ImagesWindowTest::TearDown();
    }
    void StartOn(Path path)
    {
        Start(path);
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    }
    // The glyph box of the n-th character of a one-byte text, drawn at (x, y).
    static RECT GlyphBox(const FontRecord *r, const char *text, int n, int x, int y, int vertical)
    {
        int pen = 0;
        for (int i = 0; i < n; ++i)
            pen += EntryOf(r, std::string(1, text[i]).c_str())->Advance + r->LetterSpacing;
        const GlyphCacheEntry *e = EntryOf(r, std::string(1, text[n]).c_str());
        if (!vertical)
            return RECT{x + pen + e->OriginX, y + e->Top, x + pen + e->OriginX + e->Width, y + e->Top + e->Height};
        const int right = x + r->LineHeight - e->Top, top = y + pen + e->OriginX;
        return RECT{right - e->Height, top, right, top + e->Width};
    }
    void CheckMaskedText(Path path);
    // Channel by channel, not below 0.
    static uint32_t Subtract(uint32_t a, uint32_t b)
    {
        uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const int c = (int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF);
            out |= (uint32_t)(c > 0 ? c : 0) << shift;
        }
        return out;
    }
};

// Text through the mask lands exactly where the mask lets it, as the same
// text drawn without a mask, up to the draw area's edge; at or right of
// that edge nothing is drawn. A wide edge reaches past the font's size.
void FontBracketsWindow::CheckMaskedText(Path path)
{
    StartOn(path);
    if (HasFatalFailure())
        return;
    const char *text = "MgHlMj|";
    const int W = 320, H = 320, x = 40, y = 30;
    const ColorValue white = ColorFromRgb(255, 255, 255), blue = ColorFromRgb(0, 0, 255);
    for (int type : {FONTTYPE_PLAIN, FONTTYPE_EDGE}) {
        const FontHandle f = MakeFont(24, type, type == FONTTYPE_EDGE ? 5 : -1);
        ASSERT_NE(-1, f);
        const FontRecord *r = LookupFontRecord(f);
        ASSERT_GT(MeasureTextWidth(text, -1, f, 0), 0); // caches every glyph
        for (int vertical = 0; vertical < 2; ++vertical) {
            SCOPED_TRACE(testing::Message() << "type " << type << (vertical ? " vertical" : " horizontal"));
            // The draw area ends two pixels into the fifth glyph (its left
            // stroke); the mask hides the text before the middle of the second.
            const RECT fifth = GlyphBox(r, text, 4, x, y, vertical), second = GlyphBox(r, text, 1, x, y, vertical);
            const RECT area = vertical ? RECT{0, 0, 640, fifth.top + 2} : RECT{0, 0, fifth.left + 2, 480};
            const int cut = vertical ? (second.top + second.bottom) / 2 : (second.left + second.right) / 2;
            const auto hidden = [&](int px, int py) { return (vertical ? py : px) < cut; };

            ASSERT_EQ(0, SetClipArea(0, 0, 640, 480));
            ASSERT_EQ(0, ClearDrawTarget());
            ASSERT_EQ(0, SetClipArea(area.left, area.top, area.right, area.bottom));
            ASSERT_EQ(0, PaintTextWithFont(x, y, text, white, f, blue, vertical));
            const std::vector<uint32_t> plain = TargetPixels(W, H);
            // The text reaches the draw area's last column (row); upright, the
            // rightmost column of its shown glyphs too ("l" is the tallest).
            int textRight = 0;
            for (int n = 2; n < 4; ++n)
                textRight = std::max(textRight, (int)GlyphBox(r, text, n, x, y, vertical).right);
            int atEdge = 0, atRight = 0;
            for (int i = 0; i < (vertical ? W : H); ++i)
                atEdge += plain[vertical ? (size_t)(area.bottom - 1) * W + i : (size_t)i * W + area.right - 1] != 0;
            for (int j = 0; j < H; ++j)
                atRight += plain[(size_t)j * W + textRight - 1] != 0;
            EXPECT_GT(atEdge, 2);
            if (vertical)
                EXPECT_GT(atRight, 0) << "ink in the rightmost column of the text";
            // The wide edge reaches below (right of) the font's size plus 3.
            int beyond = 0;
            for (int py = 0; py < H; ++py)
                for (int px = 0; px < W; ++px)
                    beyond += plain[(size_t)py * W + px] != 0 && (vertical ? px - x : py - y) >= r->Size + 3;
            if (type == FONTTYPE_EDGE)
                EXPECT_GT(beyond, 0);

            BuildMaskWhere(hidden);
            ASSERT_EQ(0, SetClipArea(0, 0, 640, 480));
            ASSERT_EQ(0, ClearDrawTarget());
            ASSERT_EQ(0, SetClipArea(area.left, area.top, area.right, area.bottom));
            ASSERT_EQ(0, SwitchMaskUse(1));
            ASSERT_EQ(1, g_MaskScreen.InUse);
            EXPECT_EQ(0, PaintTextWithFont(x, y, text, white, f, blue, vertical));
            EXPECT_EQ(0, PaintTextWithFont(area.right, y, text, white, f, blue, vertical));
            EXPECT_EQ(0, PaintTextWithFont(area.right + 7, y, text, white, f, blue, vertical));
            ASSERT_EQ(0, SwitchMaskUse(0));
            const std::vector<uint32_t> masked = TargetPixels(W, H);
            int shown = 0;
            for (int py = 0; py < H; ++py)
                for (int px = 0; px < W; ++px) {
                    const uint32_t want = hidden(px, py) ? 0 : plain[(size_t)py * W + px];
                    ASSERT_EQ(want, masked[(size_t)py * W + px]) << px << "," << py;
                    shown += want != 0;
                }
            EXPECT_GT(shown, 50);
            FreeMaskSurfaces();
            g_MaskScreen.Built = 0;
            g_MaskScreen.InUse = 0;
        }
        ASSERT_EQ(0, ReleaseFontHandle(f));
    }
    ASSERT_EQ(0, SetClipArea(0, 0, 640, 480));
}

TEST_F(FontBracketsWindow, MaskedTextDirect3D) { CheckMaskedText(PATH_9EX); }

TEST_F(FontBracketsWindow, MaskedTextSoftware) { CheckMaskedText(PATH_SOFTWARE); }

// Subtraction in texture text: without reverse subtraction the text goes
// between the two inversions of its rectangle and leaves target - text,
// pixel for pixel what the device's own subtraction gives, also in the
// rows of a wide edge below the font's size.
TEST_F(FontBracketsWindow, SubtractiveTextThroughTheInversionPasses)
{
    StartOn(PATH_9EX);
    ASSERT_EQ(1, g_GraphicsDevice.BlendOpSupported);
    const int W = 300, H = 120, x = 20, y = 30;
    const char *text = "Wgjl";
    IDirect3DDevice9 *device = g_GraphicsDevice.Device;
    const D3DRECT band = {0, 40, 640, 50};
    const ColorValue textColor = ColorFromRgb(0x30, 0x50, 0x70), edgeColor = ColorFromRgb(0x20, 0x10, 0x08);
    for (int type : {FONTTYPE_PLAIN, FONTTYPE_EDGE, FONTTYPE_ANTIALIAS}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        const FontHandle f = MakeFont(28, type, type == FONTTYPE_EDGE ? 5 : -1);
        ASSERT_NE(-1, f);
        const FontRecord *r = LookupFontRecord(f);
        ASSERT_EQ(1, r->TextureForm);
        std::vector<uint32_t> drawn[2];
        for (int blendOp : {1, 0}) {
            g_GraphicsDevice.BlendOpSupported = blendOp;
            FlushVertexBatch();
            EndSceneIfBegun();
            ASSERT_TRUE(SUCCEEDED(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFC0A080, 1.0f, 0)));
            ASSERT_TRUE(SUCCEEDED(device->Clear(1, &band, D3DCLEAR_TARGET, 0xFF405060, 1.0f, 0)));
            ASSERT_EQ(0, SetBlendModeParam(BLENDMODE_SUB, 255));
            ASSERT_EQ(0, PaintTextWithFont(x, y, text, textColor, f, edgeColor, 0));
            EXPECT_EQ(BLENDMODE_SUB, g_DrawSettings.BlendMode);
            EXPECT_EQ(255, g_DrawSettings.BlendParam);
            EXPECT_EQ(BRIGHT_COLOR_WHITE, g_DrawSettings.BrightColor);
            ASSERT_EQ(0, SetBlendModeParam(BLENDMODE_NONE, 255));
            drawn[blendOp] = TargetPixels(W, H);
        }
        g_GraphicsDevice.BlendOpSupported = 1;
        // Where the glyph covers the target fully, the pixel is the background
        // less the text colour (and less the edge colour under it).
        const uint32_t under = type == FONTTYPE_EDGE ? (uint32_t)(edgeColor & 0xFFFFFF) : 0;
        int full = 0, changed = 0;
        for (int py = 0; py < H; ++py)
            for (int px = 0; px < W; ++px) {
                const uint32_t got = drawn[0][(size_t)py * W + px];
                ASSERT_EQ(drawn[1][(size_t)py * W + px], got) << px << "," << py;
                const uint32_t background = py >= 40 && py < 50 ? 0x405060u : 0xC0A080u;
                changed += got != background;
                full += got == Subtract(Subtract(background, under), textColor & 0xFFFFFF);
            }
        EXPECT_GT(changed, 100);
        EXPECT_GT(full, 40);
        ASSERT_EQ(0, ReleaseFontHandle(f));
    }
}

} // namespace
