// The Wine prefix serves the engine's default face "ＭＳ ゴシック" with the
// IPA Gothic font: its glyphs are IPA Gothic's, bit for bit.
#include <gtest/gtest.h>
#include <windows.h>
#include <vector>

namespace {

struct Glyph
{
    DWORD size = 0;
    GLYPHMETRICS metrics = {};
    std::vector<BYTE> bits;
};

// Renders one Shift-JIS character of the named face as an 8-bit grey bitmap.
Glyph RenderGlyph(const char *face, UINT code)
{
    Glyph glyph;
    HDC dc = CreateCompatibleDC(nullptr);
    // No character-set or pitch hints: only the face name picks the font.
    HFONT font = CreateFontA(32, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, face);
    HGDIOBJ old = SelectObject(dc, font);
    MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    glyph.size = GetGlyphOutlineA(dc, code, GGO_GRAY8_BITMAP, &glyph.metrics, 0, nullptr, &identity);
    if (glyph.size != GDI_ERROR && glyph.size > 0)
    {
        glyph.bits.resize(glyph.size);
        GetGlyphOutlineA(dc, code, GGO_GRAY8_BITMAP, &glyph.metrics, glyph.size, glyph.bits.data(), &identity);
    }
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    return glyph;
}

int CALLBACK CountShiftJisFaces(const LOGFONTA *font, const TEXTMETRICA *, DWORD, LPARAM count)
{
    if (font->lfCharSet == SHIFTJIS_CHARSET)
        ++*(int *)count;
    return 1;
}

} // namespace

TEST(HarnessFont, DefaultFaceIsIpaGothic)
{
    // Without the prefix's replacement the face does not exist at all
    // (creating it would still fall back to some Japanese font).
    HDC dc = CreateCompatibleDC(nullptr);
    LOGFONTA wanted = {};
    wanted.lfCharSet = DEFAULT_CHARSET;
    lstrcpyA(wanted.lfFaceName, "ＭＳ ゴシック");
    int shiftJisFaces = 0;
    EnumFontFamiliesExA(dc, &wanted, CountShiftJisFaces, (LPARAM)&shiftJisFaces, 0);
    DeleteDC(dc);
    EXPECT_GT(shiftJisFaces, 0);

    const UINT codes[] = {0x82A0 /* あ */, 0x8ABF /* 漢 */, 'A'};
    for (UINT code : codes)
    {
        SCOPED_TRACE(code);
        Glyph asked = RenderGlyph("ＭＳ ゴシック", code);
        Glyph ipa = RenderGlyph("IPAGothic", code);
        ASSERT_NE(GDI_ERROR, ipa.size);
        ASSERT_GT(ipa.size, 0u);
        EXPECT_EQ(ipa.metrics.gmBlackBoxX, asked.metrics.gmBlackBoxX);
        EXPECT_EQ(ipa.metrics.gmBlackBoxY, asked.metrics.gmBlackBoxY);
        EXPECT_EQ(ipa.metrics.gmCellIncX, asked.metrics.gmCellIncX);
        EXPECT_EQ(ipa.bits, asked.bits);
    }
}

TEST(HarnessFont, FullWidthIsTwiceHalfWidth)
{
    // A monospaced gothic: the engine lays text out on this.
    Glyph full = RenderGlyph("ＭＳ ゴシック", 0x82A0);
    Glyph half = RenderGlyph("ＭＳ ゴシック", 'A');
    ASSERT_GT(half.metrics.gmCellIncX, 0);
    EXPECT_EQ(2 * half.metrics.gmCellIncX, full.metrics.gmCellIncX);
}
