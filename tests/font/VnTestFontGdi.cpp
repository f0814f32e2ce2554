// Fonts against Wine's GDI with the IPA Gothic replacement: the built-in
// face, the metrics rule, memory-form cells against independent outlines,
// the cache order, the scripted glyph cases and text layout into memory
// images (no window).
#include "VnFontTestKit.h"

#include "graphics/VnGraphics.h"

using namespace Vornel;
using namespace VnFontTest;

namespace {

// An independent outline of one character code with the record's GDI font.
struct Outline {
    // Filled by GetGlyphOutlineA: gmBlackBoxX and gmBlackBoxY give the ink box, and gmCellIncX
    // gives the advance that the cache entries are compared with.
    GLYPHMETRICS gm = {};
    std::vector<uint8_t> bits;
    DWORD size = 0;
    int pitch = 0;
    // The first GetGlyphOutlineA call passes a zero-sized buffer and only returns the byte count.
    // The second call fills bits. The MAT2 entries are FIXED {fract, value} pairs, so {0, 1} on
    // the diagonal is the identity. A GDI_ERROR or zero size leaves bits empty and pitch at 0, so
    // Level has nothing to read then.
    Outline(HFONT font, UINT code, UINT format)
    {
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, font);
        const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
        size = GetGlyphOutlineA(dc, code, format, &gm, 0, nullptr, &identity);
        if (size != GDI_ERROR && size > 0) {
            bits.assign(size, 0);
            GetGlyphOutlineA(dc, code, format, &gm, size, bits.data(), &identity);
            // GDI pads each row to four bytes. The total divided by the row count, rounded down to
            // a multiple of 4, is therefore the row pitch. A 13-pixel-wide, 16-row GGO_BITMAP
            // takes 64 bytes, giving pitch 4. The same glyph as GGO_GRAY4_BITMAP takes 256 bytes,
            // giving 16.
            pitch = (int)(size / gm.gmBlackBoxY) & ~3;
        }
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    int Level(int x, int y, UINT format) const
    {
        const uint8_t *row = bits.data() + (size_t)y * pitch;
        // GGO_BITMAP packs 1-bit pixels most significant bit first, so x = 10 reads bit 5 of byte
        // 1. GGO_GRAY4_BITMAP holds one byte per pixel, with levels 0 to 16.
        return format == GGO_BITMAP ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x];
    }
};

// Checks that the full-width face name with SHIFTJIS_CHARSET resolves to a real font. The DC must
// report that charset, and the CP932 code 0x82A0 must give a glyph more than 4 pixels wide.
TEST(FontGdiFace, BuiltInFaceResolvesWithShiftJis)
{
    HFONT font = CreateFontA(16, 0, 0, 0, 600, 0, 0, 0, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             NONANTIALIASED_QUALITY, FIXED_PITCH, "ＭＳ ゴシック");
    ASSERT_NE(nullptr, font);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    EXPECT_EQ(SHIFTJIS_CHARSET, GetTextCharset(dc));
    GLYPHMETRICS gm;
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    const DWORD size = GetGlyphOutlineA(dc, 0x82A0 /* "あ" */, GGO_BITMAP, &gm, 0, nullptr, &identity);
    EXPECT_NE(GDI_ERROR, size);
    EXPECT_GT(size, 0u);
    EXPECT_GT(gm.gmBlackBoxX, 4u);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(font);
}

// Runs the font tests as on a 32-bit screen. TearDown puts the colour depth and the cache cell
// count back to 0, so a test that changed them does not carry over into the next.
class FontGdi : public FontSystemTest {
protected:
    void SetUp() override
    {
        FontSystemTest::SetUp();
        g_ScreenSettings.ColorBits = 32;
    }
    void TearDown() override
    {
        g_ScreenSettings.ColorBits = 0;
        g_FontSystem.CacheCellCount = 0;
        FontSystemTest::TearDown();
    }
};

TEST_F(FontGdi, MetricsRuleHoldsForEveryFont)
{
    for (int size : {9, 16, 23, 40})
        for (int thickness : {2, 6, 9})
            for (int edge : {0, 1, 2, 4})
                for (int italic : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << "size " << size << " thickness " << thickness << " edge "
                                                    << edge << " italic " << italic);
                    // Fonts without an edge get edge size -1, so only the edge types receive a
                    // size. The other -1 arguments take their defaults.
                    const FontHandle f = CreateFontToHandle(nullptr, size, thickness, edge ? FONTTYPE_EDGE : 0,
                                                            CHARSET_SHIFTJIS, edge ? edge : -1, italic, -1, -1);
                    ASSERT_NE(-1, f);
                    const FontRecord *r = LookupFontRecord(f);
                    HDC dc = CreateCompatibleDC(nullptr);
                    HGDIOBJ old = SelectObject(dc, r->Font);
                    TEXTMETRICA tm;
                    ASSERT_TRUE(GetTextMetricsA(dc, &tm));
                    SelectObject(dc, old);
                    DeleteDC(dc);
                    // The edge grows the glyph by edge pixels on each side, hence 2 * edge in both
                    // directions.
                    const int e = edge ? 2 * edge : 0;
                    int cell = (tm.tmMaxCharWidth + 2 + e + 7) / 8 * 8;
                    const int line = (tm.tmHeight + e + 1) & ~1;
                    cell = line > cell ? line : cell;
                    EXPECT_EQ(cell, r->CellSize);
                    EXPECT_EQ(line, r->LineHeight);
                    ASSERT_EQ(0, ReleaseFontHandle(f));
                }
}

// Cells of CP932 text (trail bytes 0x5C, the full-width space, LF, TAB)
// against GetGlyphOutlineA of the same font.
TEST_F(FontGdi, MemoryCellsEqualIndependentOutlines)
{
    const char *chars[] = {"表", "ソ", "　", "\n", "\t", "A", "あ", "g", " "};
    for (int type : {FONTTYPE_PLAIN, FONTTYPE_ANTIALIAS}) {
        const FontHandle f = Make(20, type);
        ASSERT_NE(-1, f);
        const FontRecord *r = LookupFontRecord(f);
        std::string text;
        for (const char *c : chars)
            text += c;
        int32_t count = 0;
        uint8_t list[64 * 3];
        // The nine characters are distinct and new to the fresh font, so all nine are counted. The
        // entries read below exist once this call has returned.
        ASSERT_EQ(0, CollectUncachedChars(f, text.c_str(), -1, list, &count));
        EXPECT_EQ(9, count);
        // The plain font is compared against 1-bit outlines and the antialiased font against
        // 17-level grey outlines.
        const UINT format = type ? GGO_GRAY4_BITMAP : GGO_BITMAP;
        for (const char *c : chars) {
            SCOPED_TRACE(testing::Message() << "type " << type << " char " << std::hex << (int)(uint8_t)c[0]);
            const GlyphCacheEntry *e = EntryOf(r, c);
            ASSERT_NE(nullptr, e);
            const bool twoBytes = c[1] != 0;
            // Two-byte CP932 characters are passed as lead byte * 256 + trail byte, so 0x95, 0x5C
            // gives 0x955C.
            const UINT code = twoBytes ? (uint8_t)c[0] * 256u + (uint8_t)c[1] : (uint8_t)c[0];
            const Outline o(r->Font, code, format);
            ASSERT_NE(GDI_ERROR, o.size);
            EXPECT_EQ((int)o.gm.gmCellIncX, e->Advance);
            // Both spaces, and any outline of zero bytes, have no ink. Their entries must have
            // zero size but still carry the GDI advance.
            const bool blank = c[0] == ' ' || strcmp(c, "　") == 0 || o.size == 0;
            if (blank) {
                EXPECT_EQ(0, e->Width);
                EXPECT_EQ(0, e->Height);
                continue;
            }
            EXPECT_EQ((int)o.gm.gmBlackBoxX, e->Width);
            EXPECT_EQ((int)o.gm.gmBlackBoxY, e->Height);
            EXPECT_EQ(o.gm.gmptGlyphOrigin.x, e->OriginX);
            for (int y = 0; y < e->Height; ++y)
                for (int x = 0; x < e->Width; ++x) {
                    const int l = o.Level(x, y, format);
                    // Grey cells store level - 1, with 0 kept as 0, so GDI levels 0..16 become
                    // 0..15 and levels 0 and 1 both become 0. 1-bit cells keep the bit unchanged.
                    ASSERT_EQ(type ? (l >= 1 ? l - 1 : 0) : l, CellAt(r, e, x, y)) << x << "," << y;
                }
        }
        ASSERT_EQ(0, ReleaseFontHandle(f));
    }
}

// With three cells the strip is used as a ring. Cursor is the next cell to take, and a new
// character replaces whatever entry holds that cell.
TEST_F(FontGdi, CacheFillsAndEvictsFirstInFirstOut)
{
    g_FontSystem.CacheCellCount = 3;
    const FontHandle f = Make(16);
    const FontRecord *r = LookupFontRecord(f);
    ASSERT_EQ(3, r->CellCount);
    // The entry table is larger than the cell count, and entries past the used ones hold CellIndex
    // -1.
    EXPECT_EQ(-1, r->Entries[3].CellIndex);
    // The second A hits the cache, so only A and B take cells and Cursor stops at 2.
    ASSERT_GT(MeasureTextWidth("ABA", -1, f, 0), 0);
    EXPECT_EQ(0, EntryOf(r, "A")->CellIndex);
    EXPECT_EQ(1, EntryOf(r, "B")->CellIndex);
    EXPECT_EQ(2, r->Cursor);
    // C takes the last cell, and Cursor wraps to 0.
    MeasureTextWidth("C", -1, f, 0);
    EXPECT_EQ(0, r->Cursor);
    MeasureTextWidth("D", -1, f, 0); // the fourth replaces the first
    EXPECT_EQ(nullptr, EntryOf(r, "A"));
    EXPECT_EQ(0, EntryOf(r, "D")->CellIndex);
    MeasureTextWidth("A", -1, f, 0); // and the first again replaces the second
    EXPECT_EQ(nullptr, EntryOf(r, "B"));
    EXPECT_EQ(1, EntryOf(r, "A")->CellIndex);
    // Flushing drops every entry and restarts the ring at cell 0.
    ASSERT_EQ(0, FlushFontGlyphCache(f));
    EXPECT_EQ(nullptr, EntryOf(r, "A"));
    EXPECT_EQ(0, r->Cursor);
}

// A memory image of the screen kind, filled with a pattern.
struct Canvas {
    MEMIMG img = {};
    Canvas(int w, int h)
    {
        // Every pixel starts at 0x00101010, the value that Changed treats as untouched.
        EXPECT_EQ(0, NewMemImage(&img, w, h, MEMIMG_KIND_RGB32));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                Px(x, y) = 0x00101010;
    }
    ~Canvas() { FreeMemImage(&img); }
    // Rows are Body->Pitch bytes apart, which may be more than Width * 4.
    uint32_t &Px(int x, int y) { return ((uint32_t *)(img.Pixels + (ptrdiff_t)y * img.Body->Pitch))[x]; }
    // Uses the whole image as the clip and returns the advance reported by LayoutAndPaintText.
    // When size is given, it receives the laid-out extent.
    int Draw(const char *text, FontHandle f, int x = 4, int y = 4, int vertical = 0, int32_t *size = nullptr,
             uint32_t color = 0x00FFFFFF)
    {
        const RECT clip = {0, 0, img.Width, img.Height};
        return LayoutAndPaintText(1, x, y, 0, 1.0, 1.0, text, color, &img, &clip, 1, f, 0x00FF0000, -1, vertical,
                                  size);
    }
    // Compares pixel by pixel. o must be at least as large as this canvas.
    bool Same(Canvas &o)
    {
        for (int y = 0; y < img.Height; ++y)
            for (int x = 0; x < img.Width; ++x)
                if (Px(x, y) != o.Px(x, y))
                    return false;
        return true;
    }
    int Changed()
    {
        int n = 0;
        for (int y = 0; y < img.Height; ++y)
            for (int x = 0; x < img.Width; ++x)
                n += Px(x, y) != 0x00101010;
        return n;
    }
};

// More distinct characters than cells: the batch takes three, the rest
// are rendered one by one, and every glyph lands as with a large cache.
TEST_F(FontGdi, MoreDistinctCharactersThanCellsAllDraw)
{
    // big is made before the cell count is lowered, so it keeps the larger cache while small gets
    // three cells.
    const FontHandle big = Make(16);
    g_FontSystem.CacheCellCount = 3;
    const FontHandle small = Make(16);
    const char text[] = "ABCDEFGHabc";
    Canvas a(260, 40), b(260, 40);
    // From here on, outlines come from the scripted hook instead of GDI. Both fonts therefore draw
    // the same shapes, and g_Script.Calls counts the fetches.
    g_Script = ScriptedGlyphs();
    g_FontTestHooks.Outline = ScriptedOutline;
    const int advance = a.Draw(text, small);
    EXPECT_EQ(11, g_Script.Calls / 2); // every character fetched once (size, then bits)
    // The large cache must give the same advance and the same pixels as the three-cell run.
    EXPECT_EQ(advance, b.Draw(text, big));
    EXPECT_TRUE(a.Same(b));
    EXPECT_GT(a.Changed(), 50);
}

TEST_F(FontGdi, ScriptedGlyphCases)
{
    g_FontSystem.CacheCellCount = 3;
    g_FontTestHooks.Outline = ScriptedOutline;
    // Scripted codes: Q gives an empty outline, W an outline larger than the cell, F a failed
    // call, and S a buffer shorter than its rows.
    g_Script.EmptyCode = 'Q';
    g_Script.BigCode = 'W';
    g_Script.FailCode = 'F';
    g_Script.ShortCode = 'S';
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        // Types 0 to 3. Odd types carry an edge of size 5, which widens every advance by 2 * 5 =
        // 10.
        const FontHandle f = Make(16, type, type & 1 ? 5 : -1);
        ASSERT_NE(-1, f);
        FontRecord *r = LookupFontRecord(f);
        // Byte size of the whole strip, used to fill every cell with a marker.
        const int stripBytes = r->StripPitch * r->CacheHeight;

        // An empty outline is a blank glyph: advance only, drawing nothing.
        Canvas c(64, 64);
        // Q advances 7. With the edge the advance is 17, and the blank entry is 10 wide, yet
        // nothing is drawn.
        EXPECT_EQ(7 + (type & 1 ? 10 : 0), c.Draw("Q", f));
        EXPECT_EQ(type & 1 ? 10 : 0, EntryOf(r, "Q")->Width);
        EXPECT_EQ(0, c.Changed());

        // An oversized glyph in the last cell: clamped to the cell, nothing
        // else in the strip is touched.
        r->Cursor = 2;
        memset(r->Strip, 0xA5, (size_t)stripBytes);
        EXPECT_EQ(9 + (type & 1 ? 10 : 0), MeasureTextWidth("W", -1, f, 0));
        const GlyphCacheEntry *w = EntryOf(r, "W");
        ASSERT_NE(nullptr, w);
        EXPECT_EQ(r->CellSize, w->Width);
        EXPECT_EQ(r->CellSize, w->Height);
        // Cells 0 and 1 span 2 * CellSize rows of StripPitch bytes, and they must still hold the
        // marker.
        for (int i = 0; i < 2 * r->CellSize * r->StripPitch; ++i)
            ASSERT_EQ(0xA5, r->Strip[i]) << "byte " << i;
        EXPECT_EQ(0, CheckAllocations());
        Canvas big(120, 120);
        // Drawn far from the canvas borders, so every pixel of the clamped cell lands inside the
        // image.
        big.Draw("W", f, 50, 50); // reads only its own cell
        EXPECT_GT(big.Changed(), 0);

        // A failed outline after an eviction draws nothing and advances 0.
        MeasureTextWidth("AB", -1, f, 0); // cells 0 and 1 again: A evicted Q
        EXPECT_EQ(nullptr, EntryOf(r, "Q"));
        Canvas d(64, 64);
        EXPECT_EQ(0, d.Draw("F", f)); // takes cell 2 (W evicted), fails
        EXPECT_EQ(0, d.Changed());
        EXPECT_EQ(nullptr, EntryOf(r, "F"));
        EXPECT_EQ(nullptr, EntryOf(r, "W"));
        // After the failure, the entry at Cursor is not in use.
        EXPECT_EQ(0, r->Entries[r->Cursor].InUse);
        // A buffer smaller than its rows counts as a failed outline.
        EXPECT_EQ(0, d.Draw("S", f));
        EXPECT_EQ(0, d.Changed());
        ASSERT_EQ(0, ReleaseFontHandle(f));
    }
    // The failed outlines are reported in the log with this message.
    EXPECT_NE(std::string::npos, ReadLog().find("GetGlyphOutline 関数が失敗しました"));
}

TEST_F(FontGdi, LayoutAdvancesBlanksSpacingAndVerticalSize)
{
    const FontHandle f = Make(16);
    const FontRecord *r = LookupFontRecord(f);
    Canvas c(300, 60);
    // Both kinds of space are blank glyphs, and the full-width one is wider.
    const int space = MeasureTextWidth(" ", -1, f, 0), wide = MeasureTextWidth("　", -1, f, 0);
    EXPECT_GT(space, 0);
    EXPECT_GT(wide, space);
    // Drawing only blanks advances by their sum and paints nothing.
    EXPECT_EQ(2 * space + wide, c.Draw("  　", f));
    EXPECT_EQ(0, c.Changed());
    // LF and TAB are glyphs of their own: they advance like any other.
    const int lf = MeasureTextWidth("\n", -1, f, 0), tab = MeasureTextWidth("\t", -1, f, 0);
    EXPECT_EQ(lf + tab + space, MeasureTextWidth("\n\t ", -1, f, 0));
    // Letter spacing adds to every advance.
    const int plain = MeasureTextWidth("AbC", -1, f, 0);
    // Spacing 2 on each of the three characters adds 6, in measuring and drawing alike.
    ASSERT_EQ(0, SetFontLetterSpacing(2, f));
    EXPECT_EQ(plain + 6, MeasureTextWidth("AbC", -1, f, 0));
    // With vertical set, size receives {LineHeight, advance}. Horizontal text gives {advance,
    // LineHeight}.
    int32_t size[2] = {0, 0};
    EXPECT_EQ(plain + 6, c.Draw("AbC", f, 4, 4, 1, size));
    EXPECT_EQ(r->LineHeight, size[0]);
    EXPECT_EQ(plain + 6, size[1]);
    EXPECT_EQ(plain + 6, c.Draw("AbC", f, 4, 4, 0, size));
    EXPECT_EQ(plain + 6, size[0]);
    EXPECT_EQ(r->LineHeight, size[1]);
    // The memory form ignores the scales, also when measuring with them.
    EXPECT_EQ(plain + 6, LayoutAndPaintText(0, 0, 0, 1, 3.0, 2.0, "AbC", 0, nullptr, nullptr, 0, f, 0, -1, 0,
                                            nullptr));
    // Length limits the text; empty and null texts give 0.
    EXPECT_EQ(MeasureTextWidth("Ab", -1, f, 0), MeasureTextWidth("AbC", 2, f, 0));
    EXPECT_EQ(0, MeasureTextWidth("", -1, f, 0));
    EXPECT_EQ(0, MeasureTextWidth(nullptr, -1, f, 0));
}

TEST_F(FontGdi, LongTextsUseAllocatedLists)
{
    const FontHandle f = Make(12);
    std::string text;
    // 700 single-byte characters cycle through 90 printable codes from '!', followed by one
    // two-byte character.
    for (int i = 0; i < 700; ++i)
        text += (char)('!' + i % 90);
    text += "表";
    int32_t count = 0;
    // The count is 701 although only 91 codes are distinct, so repeats are counted too. A null
    // list is accepted.
    ASSERT_EQ(0, CollectUncachedChars(f, text.c_str(), -1, nullptr, &count));
    EXPECT_EQ(701, count);
    const int one = MeasureTextWidth("!", -1, f, 0);
    // A loose lower bound: more than half the width that 700 copies of '!' would take.
    EXPECT_GT(MeasureTextWidth(text.c_str(), -1, f, 0), 700 * one / 2);
    Canvas c(200, 40);
    EXPECT_GT(c.Draw(text.c_str(), f), 0);
    EXPECT_EQ(0, CheckAllocations());
}

} // namespace
