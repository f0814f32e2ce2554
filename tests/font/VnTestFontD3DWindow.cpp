// Fonts on the Direct3D path (llvmpipe under Xvfb): the texture cache, its
// staging image and uploads, the fall-back to the memory form, a cache
// image deleted from outside, and text read back from the back buffer.
#include "../graphics/images/VnImagesTestKit.h"
#include "VnFontTestKit.h"

#include <algorithm>

using namespace Vornel;
using namespace VnFontTest;
using namespace VnImagesTest;

namespace {

// The 16-bit texels of an image's first tile.
struct Texels16 {
    // Holds a copy of the whole of mip level 0, pitch times height texels, so At can read it after
    // the texture is unlocked.
    std::vector<uint16_t> texels;
    int pitch = 0;
    // Reads the twin texture when the tile has one, else the tile's own texture, and returns false
    // if there is none or its description or read-only lock fails. The pitch is stored in texels:
    // a lock pitch of 512 bytes gives 256, because each texel is two bytes.
    bool Read(int image)
    {
        ImageTextureTile *tile = Tiles(image);
        IDirect3DTexture9 *texture = tile->Twin != nullptr ? tile->Twin : tile->Texture;
        D3DLOCKED_RECT lock;
        D3DSURFACE_DESC desc;
        if (texture == nullptr || FAILED(texture->GetLevelDesc(0, &desc)) ||
            FAILED(texture->LockRect(0, &lock, nullptr, D3DLOCK_READONLY)))
            return false;
        pitch = lock.Pitch / 2;
        texels.assign((const uint16_t *)lock.pBits, (const uint16_t *)lock.pBits + (size_t)pitch * desc.Height);
        texture->UnlockRect(0);
        return true;
    }
    // Indexes with the locked pitch, not the image width, so padding at row ends is skipped; no
    // bounds check.
    uint16_t At(int x, int y) const { return texels[(size_t)y * pitch + x]; }
};

// The staging pitch is in bytes, so the row offset is added on a byte pointer before the row is
// read as 16-bit values.
uint16_t StagingAt(const FontRecord *r, int x, int y)
{
    return ((const uint16_t *)((const uint8_t *)r->Staging.pixels + (ptrdiff_t)y * r->Staging.pitch))[x];
}

// Every test here starts the Direct3D 9Ex path and draws to the back buffer; the scripted glyph
// answers are reset first so no earlier test's codes leak in.
class FontD3DWindow : public ImagesWindowTest {
protected:
    void SetUp() override
    {
        ImagesWindowTest::SetUp();
        // A skipped test must not start the engine.
        if (IsSkipped())
            return;
        g_Script = ScriptedGlyphs();
        Start(PATH_9EX);
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    }
    void TearDown() override
    {
        // Restores the hooks and the default cache cell count so later tests build fonts of normal
        // geometry.
        g_FontTestHooks = FontTestHooks();
        g_FontSystem.CacheCellCount = 0;
        ImagesWindowTest::TearDown();
    }
    // The glyph area of an entry's cell in the cache image equals the staging image.
    static void ExpectCellUploaded(const FontRecord *r, const GlyphCacheEntry *e)
    {
        Texels16 t;
        ASSERT_TRUE(t.Read(r->CacheImage));
        int32_t x, y;
        GlyphCellOrigin(r, e->CellIndex, &x, &y);
        // Edged fonts keep a second, edge half in the same image, CacheWidth to the right of the
        // glyph half.
        const int halves = (r->Type & FONTTYPE_EDGE) ? 2 : 1;
        for (int h = 0; h < halves; ++h)
            for (int j = 0; j < r->CellSize - 1; ++j)
                for (int i = 0; i < r->CellSize - 1; ++i) {
                    // Compares a square of CellSize - 1 texels per half: the cell's glyph area
                    // only, not its last row and column.
                    const int sx = x + h * r->CacheWidth + i;
                    ASSERT_EQ(StagingAt(r, sx, y + j), t.At(sx, y + j)) << "half " << h << " at " << i << "," << j;
                }
    }
    // The back buffer's pixels (0x00RRGGBB).
    static std::vector<uint32_t> BackBuffer(int w = 640, int h = 480) { return TargetPixels(w, h); }
};

// Each of the four font types must build the texture form with no memory strip, a cache image of
// the geometry TextureCacheGeometry gives and a 16-bit staging image, then upload the cells of an
// ASCII and a two-byte glyph unchanged.
TEST_F(FontD3DWindow, TextureCacheStagingAndUploads)
{
    struct Case {
        int type, edge;
        uint32_t alphaMask;
    } cases[] = {{FONTTYPE_PLAIN, -1, 0x8000}, {FONTTYPE_EDGE, 2, 0x8000}, {FONTTYPE_ANTIALIAS, -1, 0xF000},
                 {FONTTYPE_ANTIALIAS_EDGE, 1, 0xF000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        const FontHandle f = MakeFont(16, c.type, c.edge);
        ASSERT_NE(-1, f);
        const FontRecord *r = LookupFontRecord(f);
        ASSERT_EQ(1, r->TextureForm);
        EXPECT_EQ(nullptr, r->Strip);
        const GlyphCacheGeometry g = TextureCacheGeometry(r->CellSize, 0);
        EXPECT_EQ(g.Width, r->CacheWidth);
        EXPECT_EQ(g.CellCount, r->CellCount);
        int w = 0, h = 0;
        ASSERT_EQ(0, GetTargetSize(r->CacheImage, &w, &h));
        // Types with bit 0 set carry an edge, so the cache image is twice CacheWidth wide (width W
        // gives 2W); only those types get a separate edge image.
        EXPECT_EQ((c.type & 1) ? 2 * r->CacheWidth : r->CacheWidth, w);
        EXPECT_EQ(r->CacheHeight, h);
        if (c.type & 1) {
            ASSERT_EQ(0, GetTargetSize(r->EdgeImage, &w, &h));
            EXPECT_EQ(r->CacheWidth, w);
        } else {
            EXPECT_EQ(-1, r->EdgeImage);
        }
        // Plain and edged staging pixels keep one alpha bit, 0x8000; the antialiased types keep
        // four, 0xF000.
        EXPECT_EQ(c.alphaMask, r->Staging.format.alphaMask);
        EXPECT_EQ(16, r->Staging.format.depth);
        EXPECT_EQ(0, PaintTextWithFont(10, 10, "Aあ", ColorFromRgb(255, 255, 255), f, 0, 0));
        for (const char *ch : {"A", "あ"}) {
            const GlyphCacheEntry *e = EntryOf(r, ch);
            ASSERT_NE(nullptr, e);
            ExpectCellUploaded(r, e);
            // Ink exists, and in the antialiased forms grey levels between.
            int32_t x, y;
            GlyphCellOrigin(r, e->CellIndex, &x, &y);
            int ink = 0, partial = 0;
            for (int j = 0; j < e->Height; ++j)
                for (int i = 0; i < e->Width; ++i) {
                    const uint16_t v = StagingAt(r, x + i, y + j);
                    // A pixel is ink when every alpha bit is set and partial when only some are,
                    // which only grey levels can produce.
                    ink += (v & c.alphaMask) == c.alphaMask;
                    partial += (v & c.alphaMask) != 0 && (v & c.alphaMask) != c.alphaMask;
                }
            EXPECT_GT(ink, 3);
            // Bit 1 of the type marks the antialiased forms.
            if (c.type & 2)
                EXPECT_GT(partial, 0);
        }
        ASSERT_EQ(0, ReleaseFontHandle(f));
    }
}

// Deleting the cache image behind the font's back marks it lost; the next draw makes a new image,
// so the glyphs cached before are dropped and the first new glyph takes cell 0.
TEST_F(FontD3DWindow, CacheImageDeletedFromOutsideIsMadeAgain)
{
    const FontHandle f = MakeFont(20);
    FontRecord *r = LookupFontRecord(f);
    ASSERT_EQ(0, PaintTextWithFont(0, 0, "A", ColorFromRgb(255, 255, 255), f, 0, 0));
    ASSERT_NE(nullptr, EntryOf(r, "A"));
    ASSERT_EQ(0, DeleteImage(r->CacheImage));
    EXPECT_EQ(1, r->CacheImageLost);
    ASSERT_EQ(0, PaintTextWithFont(0, 0, "B", ColorFromRgb(255, 255, 255), f, 0, 0));
    EXPECT_EQ(0, r->CacheImageLost);
    EXPECT_EQ(1, IsValidImage(r->CacheImage));
    EXPECT_EQ(nullptr, EntryOf(r, "A")); // flushed with the new image
    const GlyphCacheEntry *b = EntryOf(r, "B");
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0, b->CellIndex);
    ExpectCellUploaded(r, b);
}

TEST_F(FontD3DWindow, FailedTextureCacheFallsBackToTheMemoryForm)
{
    // The hook makes the texture cache fail, so the font must be built in the memory form instead.
    g_FontTestHooks.FailTextureCache = 1;
    const FontHandle f = MakeFont(16);
    ASSERT_NE(-1, f);
    const FontRecord *r = LookupFontRecord(f);
    EXPECT_EQ(0, r->TextureForm);
    EXPECT_NE(nullptr, r->Strip);
    EXPECT_EQ(-1, r->CacheImage);
    EXPECT_EQ(MemoryCacheGeometry(r->CellSize, 0).CellCount, r->CellCount);
    // No software screens on this path: the software text draws nothing.
    EXPECT_EQ(0, PaintTextWithFont(0, 0, "A", ColorFromRgb(255, 255, 255), f, 0, 0));
    EXPECT_GT(MeasureTextWidth("A", -1, f, 0), 0);
    EXPECT_GE(VnTest::FindLine(Lines(), "テクスチャ文字キャッシュの作成に失敗しました"), 0);
}

// An oversized glyph stays in its cell of the staging image; a failed
// outline after an eviction leaves an entry that draws and advances nothing.
TEST_F(FontD3DWindow, OversizedAndFailingGlyphsInTheTextureForm)
{
    // A tiny cache so that eviction can be forced with a few characters.
    g_FontSystem.CacheCellCount = 3; // a few cells only
    g_FontTestHooks.Outline = ScriptedOutline;
    g_Script.BigCode = 'W';
    g_Script.FailCode = 'F';
    for (int type : {FONTTYPE_PLAIN, FONTTYPE_ANTIALIAS_EDGE}) {
        SCOPED_TRACE(type);
        const FontHandle f = MakeFont(16, type, type & 1 ? 4 : -1);
        FontRecord *r = LookupFontRecord(f);
        ASSERT_EQ(1, r->TextureForm);
        const int last = r->CellCount - 1;
        ASSERT_LE(last, 20);
        BASEIMAGE &s = r->Staging;
        // A fill value no glyph writes, so any write outside W's cell shows up.
        std::fill((uint16_t *)s.pixels, (uint16_t *)s.pixels + (size_t)s.pitch / 2 * s.height, 0x5A5A);
        // Puts the next allocation in the last cell.
        r->Cursor = last;
        ASSERT_EQ(0, PaintTextWithFont(0, 0, "W", ColorFromRgb(255, 255, 255), f, 0, 0));
        const GlyphCacheEntry *w = EntryOf(r, "W");
        ASSERT_NE(nullptr, w);
        // The scripted box of 100 by 90 is clipped to the cell's glyph area of CellSize - 1
        // square.
        EXPECT_EQ(r->CellSize - 1, w->Width);
        EXPECT_EQ(r->CellSize - 1, w->Height);
        int32_t x, y;
        GlyphCellOrigin(r, last, &x, &y);
        for (int j = 0; j < s.height; ++j)
            for (int i = 0; i < s.width; ++i) {
                // Folds a column of the edge half back onto the glyph half so both halves use the
                // same cell bounds.
                const int cx = i >= r->CacheWidth ? i - r->CacheWidth : i;
                const bool inCell = cx >= x && cx < x + r->CellSize && j >= y && j < y + r->CellSize;
                if (!inCell)
                    ASSERT_EQ(0x5A5A, StagingAt(r, i, j)) << i << "," << j;
            }
        ExpectCellUploaded(r, w);
        // Caches last distinct letters, leaving out W and F, so with W the cache is full and the
        // next new glyph must evict one.
        MeasureTextWidth(std::string("ABCDEGHIJKLMNOPQRSTU", (size_t)last).c_str(), -1, f, 0);
        EXPECT_EQ(0, MeasureTextWidth("F", -1, f, 0)); // evicts W, fails
        EXPECT_EQ(nullptr, EntryOf(r, "W"));
        EXPECT_EQ(nullptr, EntryOf(r, "F"));
        // The failed outline still takes the evicted cell, but its entry stays unused with no
        // width and no advance, so F measures 0.
        const GlyphCacheEntry &failed = r->Entries[last];
        EXPECT_EQ(0, failed.InUse);
        EXPECT_EQ(0, failed.Width);
        EXPECT_EQ(0, failed.Advance);
        ASSERT_EQ(0, ReleaseFontHandle(f));
    }
}

// ---- Drawn text: these need the Direct3D image draws (region, part and
// four-corner draws), which do not draw on this base yet ----

// More distinct characters than cells within one frame: every glyph as
// with a large cache (queued quads are flushed before a cell is reused).
TEST_F(FontD3DWindow, MoreDistinctCharactersThanCellsDrawInOneFrame)
{
    // Made before the cell count is lowered, so it keeps the default large cache; small is made
    // with the lowered count and gets 4 cells.
    const FontHandle big = MakeFont(16);
    g_FontSystem.CacheCellCount = 3;
    const FontHandle small = MakeFont(16);
    ASSERT_EQ(4, LookupFontRecord(small)->CellCount);
    const ColorValue white = ColorFromRgb(255, 255, 255);
    ClearDrawTarget();
    ASSERT_EQ(0, PaintTextWithFont(10, 10, "ABCDEFGHJK", white, big, 0, 0));
    FlushDrawBatch();
    const std::vector<uint32_t> want = BackBuffer();
    ClearDrawTarget();
    ASSERT_EQ(0, PaintTextWithFont(10, 10, "ABCDEFGHJK", white, small, 0, 0));
    FlushDrawBatch();
    const std::vector<uint32_t> got = BackBuffer();
    EXPECT_GT(std::count(want.begin(), want.end(), 0xFFFFFFu), 50);
    // Ten distinct letters through four cells must give the same pixels as a large cache; 0xFFFFFF
    // counts fully white text pixels.
    EXPECT_TRUE(want == got);
}

// The bright colour modulates the text colour; the edge lies under the
// glyph; vertical and scaled text land in their boxes.
TEST_F(FontD3DWindow, ColoursEdgesVerticalAndScaledText)
{
    const FontHandle f = MakeFont(24, FONTTYPE_EDGE, 1);
    const FontRecord *r = LookupFontRecord(f);
    const ColorValue white = ColorFromRgb(255, 255, 255), blue = ColorFromRgb(0, 0, 255);
    ClearDrawTarget();
    // A bright colour of 128 halves each channel: white text becomes 0x808080 and the blue edge
    // becomes 0x000080.
    SetBrightRgb(128, 128, 128);
    ASSERT_EQ(0, PaintTextWithFont(20, 20, "O", white, f, blue, 0));
    SetBrightRgb(255, 255, 255);
    FlushDrawBatch();
    const GlyphCacheEntry *e = EntryOf(r, "O");
    ASSERT_NE(nullptr, e);
    std::vector<uint32_t> px = BackBuffer();
    int glyph = 0, edge = 0;
    for (size_t i = 0; i < px.size(); ++i) {
        const int x = (int)(i % 640), y = (int)(i / 640);
        if (px[i] == 0)
            continue;
        // Every non-black pixel must lie inside the glyph's box at the pen position, the edge
        // included.
        EXPECT_TRUE(x >= 20 + e->OriginX && x < 20 + e->OriginX + e->Width && y >= 20 + e->Top &&
                    y < 20 + e->Top + e->Height)
            << x << "," << y;
        glyph += px[i] == 0x808080u;
        edge += px[i] == 0x000080u;
    }
    EXPECT_GT(glyph, 10);
    EXPECT_GT(edge, 10);

    // Vertical: the glyph turned clockwise in the column (x, x + line height).
    ClearDrawTarget();
    ASSERT_EQ(0, PaintTextWithFont(100, 50, "L", white, f, blue, 1));
    FlushDrawBatch();
    const GlyphCacheEntry *l = EntryOf(r, "L");
    px = BackBuffer();
    // Turned clockwise, the glyph's top row is the box's right column x0 = 100 + LineHeight - Top,
    // and its left column starts at y0 = 50 + OriginX; width and height swap.
    const int x0 = 100 + r->LineHeight - l->Top, y0 = 50 + l->OriginX;
    int ink = 0;
    for (size_t i = 0; i < px.size(); ++i)
        if (px[i] != 0) {
            const int x = (int)(i % 640), y = (int)(i / 640);
            EXPECT_TRUE(x >= x0 - l->Height && x < x0 && y >= y0 && y < y0 + l->Width) << x << "," << y;
            ++ink;
        }
    EXPECT_GT(ink, 10);

    // Scaled twice: inside the doubled box.
    ClearDrawTarget();
    ASSERT_EQ(0, PaintScaledTextViaFontTexture(200, 100, 2.0, 2.0, "L", white, f, blue, 0));
    FlushDrawBatch();
    px = BackBuffer();
    ink = 0;
    for (size_t i = 0; i < px.size(); ++i)
        if (px[i] != 0) {
            const int x = (int)(i % 640), y = (int)(i / 640);
            // The box doubles from the draw point, with one pixel of slack on each side for the
            // scaled filtering.
            EXPECT_TRUE(x >= 200 + 2 * l->OriginX - 1 && x <= 200 + 2 * (l->OriginX + l->Width) &&
                        y >= 100 + 2 * l->Top - 1 && y <= 100 + 2 * (l->Top + l->Height))
                << x << "," << y;
            ++ink;
        }
    EXPECT_GT(ink, 40);
}

} // namespace
