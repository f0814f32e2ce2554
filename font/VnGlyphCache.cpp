// Glyph caches: the cell geometry of both forms, the flush, the texture
// cache image, and the rendering of GDI glyph outlines into cells. Every
// write stays inside the glyph's own cell.
#include "font/VnFontInternal.h"

#include <initializer_list>
#include <math.h>
#include <string.h>

namespace Vornel {

namespace {

// Work lists of the collection step for texts of up to 256 bytes.
const int32_t FIXED_LIST_CHARS = 256;
// Split list used when the caller passes no buffer and the text is at most 256 bytes. It is shared
// by every call, so its contents last only until the next call. Each character takes 3 bytes: the
// lead byte, the trail byte or 0, then 0.
uint8_t g_SplitList[FIXED_LIST_CHARS * 3];
// Copies of the 3-byte entries for characters not yet cached. This list is what
// RasterizeGlyphsToCache receives.
uint8_t g_UncachedList[FIXED_LIST_CHARS * 3];
// Codes of the collected characters, kept so their temporary Cached marks can be undone before
// rasterizing.
uint16_t g_UncachedCodes[FIXED_LIST_CHARS];

// Edge masks of sizes 2 to 4, rows top to bottom.
const char *const EDGE_MASK_2[] = {".###.", "#####", "#####", "#####", ".###."};
// A mask for size e is read at row oy + e and column ox + e, so it needs 2e + 1 rows of 2e + 1
// characters. For example, size 3 has 7 rows of 7.
const char *const EDGE_MASK_3[] = {"...#...", ".#####.", ".#####.", "#######", ".#####.", ".#####.", "...#..."};
const char *const EDGE_MASK_4[] = {"..#####..", ".#######.", "#########", "#########", "#########",
                                   "#########", "#########", ".#######.", "..#####.."};

// Tells whether offset (ox, oy) from an ink pixel receives edge. The offsets must lie within ±e,
// which ForEachEdgeNeighbour guarantees.
bool InEdgeNeighbourhood(int e, int ox, int oy)
{
    // Size 1 takes only the four direct neighbours. For example, (1, 0) is in, while (1, 1) and
    // (0, 0) are out.
    if (e == 1)
        return (ox == 0) != (oy == 0) && ox >= -1 && ox <= 1 && oy >= -1 && oy <= 1;
    // Sizes above 4 take every offset in the (2e + 1) square.
    if (e > 4)
        return true;
    const char *const *mask = e == 2 ? EDGE_MASK_2 : e == 3 ? EDGE_MASK_3 : EDGE_MASK_4;
    return mask[oy + e][ox + e] == '#';
}

// Calls visit(qx, qy) for each neighbourhood position of (px, py).
template <class F> void ForEachEdgeNeighbour(int e, int px, int py, F visit)
{
    // With e = 0 only (0, 0) is tried. It reads EDGE_MASK_4[0][0], a '.', so no neighbour is
    // visited.
    for (int oy = -e; oy <= e; ++oy)
        for (int ox = -e; ox <= e; ++ox)
            if (InEdgeNeighbourhood(e, ox, oy))
                visit(px + ox, py + oy);
}

// Level of bitmap pixel (x, y): 0/1 for GGO_BITMAP, 0 to 16 for grey.
int BitmapLevel(const GlyphBitmap &b, int x, int y)
{
    // The row offset is computed in ptrdiff_t so that y * Pitch cannot overflow int.
    const uint8_t *row = b.Bits + (ptrdiff_t)y * b.Pitch;
    // GGO_BITMAP packs one bit per pixel, most significant bit first. For example, x = 10 reads
    // byte 1, bit 7 - 2 = 5.
    if (b.Format == GGO_BITMAP)
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    // Grey formats hold one byte per pixel. Anything above 16 is clamped to 16.
    const int level = row[x];
    return level > 16 ? 16 : level;
}

uint16_t *StagingPixel(BASEIMAGE *s, int x, int y)
{
    // pitch counts bytes, but staging pixels are 16-bit, so x is added after the cast.
    return (uint16_t *)((uint8_t *)s->pixels + (ptrdiff_t)y * s->pitch) + x;
}

GlyphOutlineSource OutlineSource()
{
    // A test hook, when set, replaces GetGlyphOutlineA for every outline call in this file.
    return g_FontTestHooks.Outline != nullptr ? g_FontTestHooks.Outline : GetGlyphOutlineA;
}

// MAT2 entries are FIXED {fract, value}, so {0, 1} is 1.0 and this is the identity transform.
const MAT2 IDENTITY_MATRIX = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

} // namespace

// ---- Geometry ----

GlyphCacheGeometry TextureCacheGeometry(int c, int requested)
{
    // Requested 0 means a default size is chosen. Otherwise the request is a cell count, and the
    // texture is square.
    GlyphCacheGeometry g = {};
    if (requested == 0) {
        g.Width = g.Height = 512;
        // Doubles the smaller side, width first on a tie, until at least 10 cells fit. For
        // example, c = 200 gives 2 * 2 = 4 at 512x512, then 5 * 2 = 10 at 1024x512.
        while ((g.Width / c) * (g.Height / c) < 10) {
            if (g.Width <= g.Height)
                g.Width *= 2;
            else
                g.Height *= 2;
        }
    } else {
        // The side is the power of two from 8 upward that reaches (floor(sqrt(requested)) + 1) *
        // c. For example, requested 100 with c = 16 needs 176, so the side is 256 and the cache
        // has 256 cells.
        const int need = ((int)sqrt((double)requested) + 1) * c;
        int side = 8;
        while (side < need)
            side *= 2;
        g.Width = g.Height = side;
    }
    // The cap is applied after the size is chosen, so the texture may hold more cells than are
    // used.
    g.CellCount = (g.Width / c) * (g.Height / c);
    if (g.CellCount > GLYPH_CACHE_MAX_CELLS)
        g.CellCount = GLYPH_CACHE_MAX_CELLS;
    // Cells are numbered down each column first, as GlyphCellOrigin expects.
    g.CellsPerColumn = g.Height / c;
    return g;
}

// The memory cache is a single column, one cell wide and n cells tall.
GlyphCacheGeometry MemoryCacheGeometry(int c, int requested)
{
    GlyphCacheGeometry g = {};
    int n = requested;
    if (n == 0) {
        // For example, c = 32 gives 327680 / 1024 = 320 cells, and c = 128 gives exactly the floor
        // of 20.
        n = 327680 / (c * c);
        if (n < 20)
            n = 20;
    }
    if (n > GLYPH_CACHE_MAX_CELLS)
        n = GLYPH_CACHE_MAX_CELLS;
    g.CellCount = n;
    g.Width = c;
    g.Height = n * c;
    g.CellsPerColumn = n;
    return g;
}

// The width allows the widest glyph plus 2 plus an edge on both sides, rounded up to a multiple of
// 8. For example, width 20 with edge size 2 gives 26, rounded to 32.
void FontCellMetrics(int maxCharWidth, int height, int edgeSize, int hasEdge, int32_t *cellSize,
                     int32_t *lineHeight)
{
    const int edge = hasEdge ? 2 * edgeSize : 0;
    int cell = (maxCharWidth + 2 + edge + 7) / 8 * 8;
    // The line height is made even. If it exceeds the width it becomes the cell size: height 30
    // with edge size 2 gives 34, so the cell is 34.
    int line = height + edge;
    if (line & 1)
        ++line;
    if (line > cell)
        cell = line;
    *cellSize = cell;
    *lineHeight = line;
}

int32_t GlyphBitmapPitch(UINT format, int blackBoxX)
{
    // Rows are padded to 4 bytes, as GetGlyphOutline lays them out. For example, width 13 gives 2
    // bytes then 4 for GGO_BITMAP, and 16 bytes for grey.
    const int32_t bytes = format == GGO_BITMAP ? (blackBoxX + 7) / 8 : blackBoxX;
    return (bytes + 3) & ~3;
}

void GlyphCellOrigin(const FontRecord *font, int cellIndex, int32_t *x, int32_t *y)
{
    // A memory cell i starts at row i * CellSize of the single-column strip.
    if (!font->TextureForm) {
        *x = 0;
        *y = cellIndex * font->CellSize;
        return;
    }
    *x = cellIndex / font->CellsPerColumn * font->CellSize + 1;
    *y = cellIndex % font->CellsPerColumn * font->CellSize + 1;
}

// ---- Renderers ----

void RenderGlyphToStripCell(uint8_t *strip, int32_t pitch, int32_t cellY, int32_t side, int fontType, int edge,
                            const GlyphBitmap &b)
{
    // The glyph is shifted by e on both axes to leave room for its edge. The inside() check keeps
    // every write inside the side x side cell.
    const bool hasEdge = (fontType & FONTTYPE_EDGE) != 0;
    const int e = hasEdge ? edge : 0;
    auto inside = [side](int x, int y) { return x >= 0 && y >= 0 && x < side && y < side; };
    auto at = [&](int x, int y) -> uint8_t & { return strip[(ptrdiff_t)(cellY + y) * pitch + x]; };
    for (int y = 0; y < b.Height; ++y)
        for (int x = 0; x < b.Width; ++x) {
            const int level = BitmapLevel(b, x, y);
            const int px = x + e, py = y + e;
            // Dispatches on the exact type value. Any combination other than the three named types
            // takes the default packed form.
            switch (fontType) {
            case FONTTYPE_PLAIN:
                if (level && inside(px, py))
                    strip[(ptrdiff_t)(cellY + py) * pitch + (px >> 3)] |= (uint8_t)(0x80 >> (px & 7));
                break;
            case FONTTYPE_ANTIALIAS:
                if (level >= 1 && inside(px, py))
                    at(px, py) = (uint8_t)(level - 1);
                break;
            case FONTTYPE_EDGE:
                if (!level)
                    break;
                if (inside(px, py))
                    at(px, py) = 1;
                ForEachEdgeNeighbour(e, px, py, [&](int qx, int qy) {
                    if (inside(qx, qy) && at(qx, qy) != 1)
                        at(qx, qy) = 2;
                });
                break;
            default: {
                if (level < 1)
                    break;
                // The packed form keeps the glyph level in the low nibble and edge strength in the
                // high nibble.
                const int v = level - 1;
                if (inside(px, py))
                    at(px, py) |= (uint8_t)v;
                // For example, level 16 gives v = 15 and strength 0xF0.
                const int strength = v * 16;
                ForEachEdgeNeighbour(e, px, py, [&](int qx, int qy) {
                    if (!inside(qx, qy))
                        return;
                    uint8_t &q = at(qx, qy);
                    // Only the high nibbles are compared, so a neighbour keeps the strongest edge
                    // and its own glyph level is preserved.
                    if ((q & 0xF0) < strength)
                        q = (uint8_t)((q & 0x0F) | strength);
                });
                break;
            }
            }
        }
}

uint16_t StagingGreyValue(const PixelFormatInfo &f, int level)
{
    // Level 0 gives white with zero alpha.
    const uint32_t white = f.redMask | f.greenMask | f.blueMask;
    if (level <= 0)
        return (uint16_t)white;
    // Shifts the level into the top of the alpha field and subtracts 1. For example, with
    // alphaBits 4 and alphaShift 12, level 16 gives 0x10000 - 1 = 0xFFFF and level 8 gives 0x7FFF.
    return (uint16_t)((((uint32_t)level << (f.alphaBits + f.alphaShift - 4)) - 1) | white);
}

void RenderGlyphToStagingCell(BASEIMAGE *s, int32_t x0, int32_t y0, int32_t limit, int32_t edgeOffset, int edge,
                              const GlyphBitmap &b)
{
    const PixelFormatInfo &f = s->format;
    const uint16_t white = (uint16_t)(f.redMask | f.greenMask | f.blueMask);
    const uint16_t ink = (uint16_t)(f.alphaMask | white);
    // Inside the glyph area of the cell and inside the staging image.
    auto inside = [&](int x, int y, int offset) {
        // limit is CellSize - 1, matching the 1-pixel offset of texture cells. The check also
        // clips to the staging image. offset selects the edge half.
        return x >= 0 && y >= 0 && x < limit && y < limit && x0 + offset + x < s->width && y0 + y < s->height;
    };
    auto at = [&](int x, int y, int offset) { return StagingPixel(s, x0 + offset + x, y0 + y); };
    // Without an edge, final values are written in one pass.
    if (edge == 0) {
        for (int y = 0; y < b.Height; ++y)
            for (int x = 0; x < b.Width; ++x)
                if (inside(x, y, 0)) {
                    const int level = BitmapLevel(b, x, y);
                    *at(x, y, 0) = b.Format == GGO_BITMAP ? (level ? ink : white) : StagingGreyValue(f, level);
                }
        return;
    }
    const int e = edge;
    for (int y = 0; y < b.Height; ++y)
        for (int x = 0; x < b.Width; ++x) {
            const int level = BitmapLevel(b, x, y);
            if (level < 1)
                continue;
            const int px = x + e, py = y + e;
            if (inside(px, py, 0))
                *at(px, py, 0) = b.Format == GGO_BITMAP ? ink : (uint16_t)level;
            ForEachEdgeNeighbour(e, px, py, [&](int qx, int qy) {
                if (!inside(qx, qy, edgeOffset))
                    return;
                uint16_t *q = at(qx, qy, edgeOffset);
                if (b.Format == GGO_BITMAP) {
                    // The edge half was zeroed by ClearCell, so only pixels not yet marked become
                    // ink.
                    if ((*q & f.alphaMask) == 0)
                        *q = ink;
                } else {
                    *q = (uint16_t)((256 - (16 - *q) * (16 - level)) >> 4);
                }
            });
        }
    if (b.Format == GGO_BITMAP)
        return;
    // Raw levels become grey values over the box with its edge, both halves.
    for (int y = 0; y < b.Height + 2 * e; ++y)
        for (int x = 0; x < b.Width + 2 * e; ++x)
            for (int offset : {0, edgeOffset})
                if (inside(x, y, offset))
                    *at(x, y, offset) = StagingGreyValue(f, *at(x, y, offset));
}

// ---- Cache set-up, flush, texture ----

namespace {

int SetupMemoryCache(FontRecord *r)
{
    const GlyphCacheGeometry g = MemoryCacheGeometry(r->CellSize, g_FontSystem.CacheCellCount);
    // Plain fonts use 1 bit per pixel; every other type uses one byte per pixel.
    r->StripBits = r->Type == FONTTYPE_PLAIN ? 1 : 8;
    r->CellCount = g.CellCount;
    r->CacheWidth = g.Width;
    r->CacheHeight = g.Height;
    r->CellsPerColumn = g.CellsPerColumn;
    r->StripPitch = (r->StripBits * g.Width + 7) / 8;
    // The size is computed in 64 bits. A size of zero or less, or one above INT32_MAX, is refused
    // like a failed allocation.
    const int64_t bytes = (int64_t)r->StripPitch * g.Height;
    r->Strip = bytes > 0 && bytes <= INT32_MAX ? (uint8_t *)TrackedAlloc((int)bytes, __FILE__, __LINE__) : nullptr;
    if (r->Strip == nullptr) {
        AppendLog("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
        return -1;
    }
    return 0;
}

int MakeCacheImage(FontRecord *r)
{
    r->CacheImageLost = 0;
    if (g_FontTestHooks.FailTextureCache)
        return -1;
    // The image-creation settings are saved here, changed for the cache, and restored right after
    // creation whatever its result.
    const int savedAlpha = GetBlankImageAlpha(), savedDepth = GetNewImageBitDepth();
    const int savedD3D = IsDirect3DAllowed(), savedTest = GetNewImageAlphaTest();
    const int aa = (r->Type & FONTTYPE_ANTIALIAS) ? 1 : 0;
    const int edge = r->Type & FONTTYPE_EDGE;
    SetBlankImageAlpha(aa);
    SetNewImageAlphaTest(!aa);
    SetNewImageBitDepth(16);
    AllowDirect3D(1);
    // Edge fonts get a double-width image. Its right half becomes EdgeImage, so each cell's edge
    // sits CacheWidth to the right.
    r->CacheImage = CreateBlankImage(edge ? 2 * r->CacheWidth : r->CacheWidth, r->CacheHeight, 0);
    r->EdgeImage = -1;
    if (edge && r->CacheImage >= 0)
        r->EdgeImage = CreateSubImage(r->CacheWidth, 0, r->CacheWidth, r->CacheHeight, r->CacheImage);
    SetBlankImageAlpha(savedAlpha);
    SetNewImageBitDepth(savedDepth);
    SetNewImageAlphaTest(savedTest);
    // AllowDirect3D is refused while the engine runs: put the flag back as it was.
    g_ScreenSettings.Direct3DForbidden = savedD3D ? 0 : 1;
    if (r->CacheImage < 0)
        return -1;
    SetImageDeleteNotify(r->CacheImage, &r->CacheImageLost);
    // Starts as white with zero alpha.
    FillImageColor(r->CacheImage, 255, 255, 255, 0);
    return 0;
}

int SetupTextureCache(FontRecord *r)
{
    const GlyphCacheGeometry g = TextureCacheGeometry(r->CellSize, g_FontSystem.CacheCellCount);
    r->CellCount = g.CellCount;
    r->CacheWidth = g.Width;
    r->CacheHeight = g.Height;
    r->CellsPerColumn = g.CellsPerColumn;
    r->CacheImageLost = 1;
    if (MakeCacheImage(r) < 0) {
        AppendLog("テクスチャ文字キャッシュの作成に失敗しました\n");
        // Clearing TextureForm sends GlyphCellOrigin, ClearCell and RenderIntoCell down the memory
        // path. SetupMemoryCache then overwrites the texture geometry.
        r->TextureForm = 0;
        return SetupMemoryCache(r);
    }
    const int aa = (r->Type & FONTTYPE_ANTIALIAS) ? 1 : 0;
    BASEIMAGE &s = r->Staging;
    // The staging format follows the same alpha choice as the cache image: alpha for antialiased
    // fonts, alpha test otherwise.
    s.format = *FindPixelFormatRecord(aa, !aa, 0, 0);
    s.width = (r->Type & FONTTYPE_EDGE) ? 2 * g.Width : g.Width;
    s.height = g.Height;
    s.pitch = s.width * s.format.bytesPerPixel;
    s.mipCount = 0;
    // The staging image mirrors the cache image at 16 bits a pixel, and starts zeroed.
    s.pixels = TrackedAllocZero(s.pitch * s.height, __FILE__, __LINE__);
    if (s.pixels == nullptr) {
        AppendLog("文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
        return -1;
    }
    return 0;
}

} // namespace

int SetupGlyphCache(FontRecord *r) { return r->TextureForm ? SetupTextureCache(r) : SetupMemoryCache(r); }

int FlushFontGlyphCache(FontHandle font)
{
    FontRecord *r = LookupFontRecord(font);
    if (r == nullptr)
        return -1;
    // Clears every code slot and entry, which drops all cached glyphs at once.
    memset(r->Codes, 0, sizeof r->Codes);
    memset(r->Entries, 0, sizeof r->Entries);
    // Entry i starts on cell i. The entry at CellCount is set to -1, so Entries must have
    // CellCount + 1 slots.
    for (int i = 0; i < r->CellCount; ++i)
        r->Entries[i].CellIndex = i;
    r->Entries[r->CellCount].CellIndex = -1;
    // The next rasterized glyph takes entry 0.
    r->Cursor = 0;
    return 0;
}

int PrepareFontCacheTexture(FontHandle font)
{
    FontRecord *r = LookupFontRecord(font);
    if (r == nullptr)
        return -1;
    // Only texture fonts whose CacheImageLost is 1 are rebuilt. Every other case is a success.
    if (!r->TextureForm || r->CacheImageLost != 1)
        return 0;
    if (MakeCacheImage(r) < 0)
        return -1;
    // A new image holds none of the old cells, so every entry is reset.
    return FlushFontGlyphCache(font);
}

// ---- Collection and rendering ----

int CollectUncachedChars(FontHandle font, const char *text, int length, uint8_t *chars, int32_t *count)
{
    FontRecord *r = LookupFontRecord(font);
    if (r == nullptr)
        return -1;
    // text must be non-null and terminated. A length of -1 means the whole string; otherwise the
    // shorter of the two is used.
    int walk = (int)strlen(text);
    if (length != -1 && length < walk)
        walk = length;
    uint8_t *split = chars, *uncached = g_UncachedList;
    uint16_t *codes = g_UncachedCodes;
    void *block = nullptr;
    if (walk > FIXED_LIST_CHARS) {
        // 3 bytes per character for the uncached list and 2 for its codes,
        // and 3 more for the split list when the caller gives none.
        const int per = chars != nullptr ? 5 : 8;
        // Layout: the codes come first at 2 * walk bytes, so they are aligned at the block start.
        // The uncached list follows, then the split list if needed. For example, walk 300 with no
        // buffer gives 2400 bytes.
        block = TrackedAlloc(walk * per, __FILE__, __LINE__);
        if (block == nullptr)
            return -1;
        codes = (uint16_t *)block;
        uncached = (uint8_t *)block + walk * 2;
        if (split == nullptr)
            split = uncached + walk * 3;
    } else if (split == nullptr) {
        split = g_SplitList;
    }
    int n = 0, collected = 0;
    // n counts characters, not bytes.
    for (int pos = 0; pos < walk; ++n) {
        uint8_t *c = split + n * 3;
        c[0] = (uint8_t)text[pos];
        c[2] = 0;
        if (IsLeadByteForCharSet(text + pos, r->CharSet)) {
            c[1] = (uint8_t)text[pos + 1];
            pos += 2;
        } else {
            c[1] = 0;
            pos += 1;
        }
        // The code is lead + 256 * trail. For example, bytes 0x82 0xA0 give slot 0xA082.
        const uint16_t code = (uint16_t)(c[0] + 256 * c[1]);
        // Cached serves as a temporary mark, so a character repeated in the text is collected
        // once. Collection stops at CellCount so a batch cannot reuse its own cells.
        if (!r->Codes[code].Cached && collected < r->CellCount) {
            r->Codes[code].Cached = 1;
            memcpy(uncached + collected * 3, c, 3);
            codes[collected++] = code;
        }
    }
    // The marks are removed before rasterizing. RasterizeGlyphsToCache sets them again only for
    // glyphs it stores.
    for (int i = 0; i < collected; ++i)
        r->Codes[codes[i]].Cached = 0;
    if (collected > 0)
        RasterizeGlyphsToCache(collected, uncached, font);
    if (count != nullptr)
        *count = n;
    if (block != nullptr)
        TrackedFree(block);
    return 0;
}

namespace {

void ClearCell(FontRecord *r, int32_t x, int32_t y)
{
    const int c = r->CellSize;
    if (!r->TextureForm) {
        // The memory strip is one cell wide, so clearing c whole rows clears exactly this cell.
        memset(r->Strip + (ptrdiff_t)y * r->StripPitch, 0, (size_t)r->StripPitch * c);
        return;
    }
    BASEIMAGE &s = r->Staging;
    const int halves = (r->Type & FONTTYPE_EDGE) ? 2 : 1;
    for (int h = 0; h < halves; ++h) {
        const int left = x + h * r->CacheWidth;
        // Each half is clipped to the staging image and cleared at 2 bytes a pixel.
        const int right = left + c < s.width ? left + c : s.width;
        for (int row = y; row < y + c && row < s.height; ++row)
            if (right > left)
                memset(StagingPixel(&s, left, row), 0, (size_t)(right - left) * 2);
    }
}

void UploadCell(FontRecord *r, int32_t x, int32_t y)
{
    BASEIMAGE &s = r->Staging;
    const int limit = r->CellSize - 1;
    const int halves = (r->Type & FONTTYPE_EDGE) ? 2 : 1;
    // Quads already queued may sample this cell's old glyph.
    FlushDrawBatch();
    for (int h = 0; h < halves; ++h) {
        const int left = x + h * r->CacheWidth;
        // Covers CellSize - 1 pixels, the area the renderers write. Each half is uploaded to the
        // same place in the cache image.
        int32_t rect[4] = {left, y, left + limit, y + limit};
        if (rect[2] > s.width)
            rect[2] = s.width;
        if (rect[3] > s.height)
            rect[3] = s.height;
        if (rect[2] > rect[0] && rect[3] > rect[1])
            UploadImageRegionFromBase(nullptr, nullptr, nullptr, nullptr, 0, &s, nullptr, rect, left, y,
                                      r->CacheImage, 0);
    }
}

void RenderIntoCell(FontRecord *r, int32_t x, int32_t y, const GlyphBitmap &b)
{
    // RenderGlyphToStripCell drops the edge size itself when the edge bit is absent. The staging
    // renderer takes e as computed here.
    const int e = (r->Type & FONTTYPE_EDGE) ? r->EdgeSize : 0;
    if (!r->TextureForm) {
        RenderGlyphToStripCell(r->Strip, r->StripPitch, y, r->CellSize, r->Type, r->EdgeSize, b);
        return;
    }
    RenderGlyphToStagingCell(&r->Staging, x, y, r->CellSize - 1, r->CacheWidth, e, b);
}

int16_t ClampToCell(int value, int limit) { return (int16_t)(value < limit ? value : limit); }

// Fetches the outline of one character into a tracked buffer (null for a
// blank one); -1 when it fails.
int FetchOutline(HDC dc, UINT code, UINT format, GLYPHMETRICS *gm, GlyphBitmap *b, void **buffer)
{
    *buffer = nullptr;
    const GlyphOutlineSource source = OutlineSource();
    // The first call, with no buffer, returns the size needed. The second call fills the buffer.
    const DWORD size = source(dc, code, format, gm, 0, nullptr, &IDENTITY_MATRIX);
    if (size == GDI_ERROR)
        return -1;
    if (size == 0)
        return 0; // an empty outline: a blank glyph
    b->Format = format;
    b->Width = (int32_t)gm->gmBlackBoxX;
    b->Height = (int32_t)gm->gmBlackBoxY;
    b->Pitch = GlyphBitmapPitch(format, b->Width);
    // The buffer must hold Pitch * Height bytes of rows before BitmapLevel reads them.
    if ((int64_t)b->Pitch * b->Height > (int64_t)size || size > (DWORD)INT32_MAX)
        return -1;
    *buffer = TrackedAllocZero((int)size, __FILE__, __LINE__);
    if (*buffer == nullptr)
        AbortWithLog("アンチエイリアス文字取得用バッファの確保に失敗しました");
    if (source(dc, code, format, gm, size, *buffer, &IDENTITY_MATRIX) == GDI_ERROR) {
        TrackedFree(*buffer);
        *buffer = nullptr;
        return -1;
    }
    b->Bits = (const uint8_t *)*buffer;
    return 0;
}

} // namespace

// Entries form a ring: Cursor advances through them and wraps at CellCount. An entry still in use
// is evicted by unlinking it from its code slot. Returns the last entry handled, or null when
// drawing is suspended or the font is unknown.
GlyphCacheEntry *RasterizeGlyphsToCache(int count, const uint8_t *chars, FontHandle font)
{
    FontRecord *r = LookupFontRecord(font);
    if (g_DrawSettings.DrawingSuspended || r == nullptr)
        return nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    // The font is selected into a memory DC so the outline calls use it. The previous object is
    // selected back before the DC is deleted.
    HGDIOBJ old = dc != nullptr ? SelectObject(dc, r->Font) : nullptr;
    if (dc == nullptr || old == nullptr || old == HGDI_ERROR) {
        if (dc != nullptr)
            DeleteDC(dc);
        AbortWithLog("テキストキャッシュサーフェスのＤＣの取得に失敗しました");
    }
    TEXTMETRICA tm = {};
    // The ascent is used to turn the glyph origin into a Top offset from the line top.
    GetTextMetricsA(dc, &tm);
    const int e = (r->Type & FONTTYPE_EDGE) ? r->EdgeSize : 0;
    // Texture cells lose one pixel to their 1-pixel offset.
    const int limit = r->TextureForm ? r->CellSize - 1 : r->CellSize;
    const UINT format = (r->Type & FONTTYPE_ANTIALIAS) ? GGO_GRAY4_BITMAP : GGO_BITMAP;
    GlyphCacheEntry *entry = nullptr;
    for (int i = 0; i < count; ++i) {
        const uint8_t *c = chars + i * 3;
        entry = &r->Entries[r->Cursor];
        if (entry->InUse) {
            entry->Slot->Cached = 0;
            entry->Slot->Entry = nullptr;
            entry->InUse = 0;
        }
        int32_t x, y;
        GlyphCellOrigin(r, entry->CellIndex, &x, &y);
        ClearCell(r, x, y);
        // Blank codes take only the size query, so just their advance is used.
        const bool blank = c[0] == 0x20 || (c[0] == 0x81 && c[1] == 0x40);
        const UINT code = c[1] != 0 ? (UINT)c[0] * 256 + c[1] : c[0];
        GLYPHMETRICS gm = {};
        GlyphBitmap bitmap = {};
        void *buffer = nullptr;
        if ((blank ? (OutlineSource()(dc, code, format, &gm, 0, nullptr, &IDENTITY_MATRIX) == GDI_ERROR ? -1 : 0)
                   : FetchOutline(dc, code, format, &gm, &bitmap, &buffer)) < 0) {
            AppendLog("GetGlyphOutline 関数が失敗しました\n");
            // Not in use: drawn as nothing, advancing nothing.
            entry->OriginX = entry->Top = entry->Advance = entry->Width = entry->Height = 0;
            continue;
        }
        entry->Advance = (int16_t)gm.gmCellIncX;
        if (blank || buffer == nullptr) {
            entry->OriginX = entry->Top = 0;
            entry->Width = entry->Height = 0;
        } else {
            entry->OriginX = (int16_t)gm.gmptGlyphOrigin.x;
            entry->Top = (int16_t)(tm.tmAscent - gm.gmptGlyphOrigin.y);
            entry->Width = (int16_t)gm.gmBlackBoxX;
            entry->Height = (int16_t)gm.gmBlackBoxY;
            RenderIntoCell(r, x, y, bitmap);
            TrackedFree(buffer);
        }
        if (e) {
            // An edge widens the box and the advance by e on each side.
            entry->Advance = (int16_t)(entry->Advance + 2 * e);
            entry->Width = (int16_t)(entry->Width + 2 * e);
            entry->Height = (int16_t)(entry->Height + 2 * e);
        }
        // The clamp keeps drawing within the cell even when the glyph box plus its edge is larger.
        entry->Width = ClampToCell(entry->Width, limit);
        entry->Height = ClampToCell(entry->Height, limit);
        if (r->TextureForm)
            UploadCell(r, x, y);
        GlyphCodeSlot &slot = r->Codes[(uint16_t)(c[0] + 256 * c[1])];
        slot.Cached = 1;
        slot.Entry = entry;
        entry->Slot = &slot;
        entry->InUse = 1;
        // Wraps so that the oldest entry is the next one reused.
        if (++r->Cursor >= r->CellCount)
            r->Cursor = 0;
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    return entry;
}

} // namespace Vornel
