// Pure pieces of the fonts, no window: cache geometry, cell metrics, the
// bitmap-to-cell renderers fed with synthetic bitmaps, and the software
// glyph writer against a slow per-pixel reference.
#include <gtest/gtest.h>

#include "font/VnFontInternal.h"

#include <math.h>
#include <string.h>

#include <cmath>

#include <vector>

using namespace Vornel;

namespace {

// texture selects the form and requested is the cell count passed in. The other fields are the
// expected geometry.
struct GeometryCase {
    int texture, cell, requested;
    int width, height, cells, perColumn;
};

TEST(FontCache, GeometryOfBothForms)
{
    // In the texture form, the cell count is the number of whole cells per column times whole
    // cells per row. Cell 24 on 512x512 gives 21 * 21 = 441, cell 200 on 1024x512 gives 2 * 5 =
    // 10, and cell 300 on 2048x1024 gives 3 * 6 = 18. The memory form is one cell wide with the
    // cells stacked, so its height is cells * cell. Both forms cap the count at 2024, as cell 8
    // and a request of 5000 show.
    const GeometryCase cases[] = {
        {1, 24, 0, 512, 512, 441, 21},    {1, 200, 0, 1024, 512, 10, 2},   {1, 8, 0, 512, 512, 2024, 64},
        {1, 300, 0, 2048, 1024, 18, 3},    {1, 24, 100, 512, 512, 441, 21}, {1, 16, 3, 32, 32, 4, 2},
        {0, 24, 0, 24, 568 * 24, 568, 568}, {0, 8, 0, 8, 2024 * 8, 2024, 2024}, {0, 200, 0, 200, 20 * 200, 20, 20},
        {0, 24, 30, 24, 30 * 24, 30, 30},  {0, 24, 5000, 24, 2024 * 24, 2024, 2024},
    };
    for (const GeometryCase &c : cases) {
        const GlyphCacheGeometry g =
            c.texture ? TextureCacheGeometry(c.cell, c.requested) : MemoryCacheGeometry(c.cell, c.requested);
        SCOPED_TRACE(testing::Message() << "texture " << c.texture << " cell " << c.cell << " k " << c.requested);
        EXPECT_EQ(c.width, g.Width);
        EXPECT_EQ(c.height, g.Height);
        EXPECT_EQ(c.cells, g.CellCount);
        EXPECT_EQ(c.perColumn, g.CellsPerColumn);
    }
}

TEST(FontCache, CellSizeAndLineHeight)
{
    struct Case {
        int maxWidth, height, edge, hasEdge, cell, line;
    } cases[] = {
        {16, 16, 1, 0, 24, 16}, {16, 16, 1, 1, 24, 18}, {16, 25, 1, 0, 26, 26},
        {6, 13, 3, 1, 20, 20},  {22, 15, 1, 0, 24, 16}, {30, 30, 5, 1, 48, 40},
    };
    for (const Case &c : cases) {
        int32_t cell = 0, line = 0;
        FontCellMetrics(c.maxWidth, c.height, c.edge, c.hasEdge, &cell, &line);
        EXPECT_EQ(c.cell, cell) << c.maxWidth << "x" << c.height;
        EXPECT_EQ(c.line, line) << c.maxWidth << "x" << c.height;
    }
    // Rows are padded to four bytes. One 1-bit pixel takes 1 byte, padded to 4, and 33 pixels take
    // 5 bytes, padded to 8. Grey rows use one byte per pixel, so 5 pixels give 8 and 40 stay 40.
    EXPECT_EQ(4, GlyphBitmapPitch(GGO_BITMAP, 1));
    EXPECT_EQ(8, GlyphBitmapPitch(GGO_BITMAP, 33));
    EXPECT_EQ(8, GlyphBitmapPitch(GGO_GRAY4_BITMAP, 5));
    EXPECT_EQ(40, GlyphBitmapPitch(GGO_GRAY4_BITMAP, 40));
}

// ---- Synthetic bitmaps ----

struct Bitmap {
    std::vector<uint8_t> bytes;
    // view points into bytes, so it is only usable while this Bitmap lives.
    GlyphBitmap view = {};
    // level returns 0..16 for grey bitmaps. In 1-bit format, any non-zero level sets the bit.
    Bitmap(int w, int h, UINT format, int (*level)(int, int))
    {
        view.Format = format;
        view.Width = w;
        view.Height = h;
        view.Pitch = GlyphBitmapPitch(format, w);
        bytes.assign((size_t)view.Pitch * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int l = level(x, y);
                if (format == GGO_BITMAP) {
                    if (l)
                        bytes[(size_t)y * view.Pitch + x / 8] |= (uint8_t)(0x80 >> (x & 7));
                } else {
                    bytes[(size_t)y * view.Pitch + x] = (uint8_t)l;
                }
            }
        view.Bits = bytes.data();
    }
    int Level(int x, int y) const
    {
        // Pixels outside the bitmap read as 0, so the references can probe neighbours past the
        // edges.
        if (x < 0 || y < 0 || x >= view.Width || y >= view.Height)
            return 0;
        if (view.Format == GGO_BITMAP)
            return (bytes[(size_t)y * view.Pitch + x / 8] >> (7 - (x & 7))) & 1;
        return bytes[(size_t)y * view.Pitch + x];
    }
};

// Grey levels spread over 0 to 16.
int GreyPattern(int x, int y) { return (x * 7 + y * 3) % 17; }
// Full ink on about one pixel in four, leaving room for edges around it.
int SparseInk(int x, int y) { return (x * 5 + y * 3) % 4 == 0 ? 16 : 0; }

// The neighbourhoods of the edge table, rows top to bottom.
bool RefNeighbour(int e, int ox, int oy)
{
    static const char *const masks[3][9] = {
        {".###.", "#####", "#####", "#####", ".###."},
        {"...#...", ".#####.", ".#####.", "#######", ".#####.", ".#####.", "...#..."},
        {"..#####..", ".#######.", "#########", "#########", "#########", "#########", "#########", ".#######.",
         "..#####.."}};
    if (ox < -e || ox > e || oy < -e || oy > e)
        return false;
    if (e == 1)
        return (ox == 0) != (oy == 0);
    if (e > 4)
        return true;
    return masks[e - 2][oy + e][ox + e] == '#';
}

// Reference memory-form cell of the edge types: per cell position, from
// the bitmap pixels around it (rather than pixel by pixel outward).
int RefEdgeCell(const Bitmap &b, int type, int e, int cx, int cy)
{
    const int gx = cx - e, gy = cy - e;
    const int own = b.Level(gx, gy);
    if (type == 1) {
        if (own)
            return 1;
        for (int oy = -e; oy <= e; ++oy)
            for (int ox = -e; ox <= e; ++ox)
                if (RefNeighbour(e, ox, oy) && b.Level(gx - ox, gy - oy))
                    return 2;
        return 0;
    }
    int low = own >= 1 ? own - 1 : 0, high = 0;
    for (int oy = -e; oy <= e; ++oy)
        for (int ox = -e; ox <= e; ++ox)
            if (RefNeighbour(e, ox, oy)) {
                const int l = b.Level(gx - ox, gy - oy);
                if (l >= 1 && l - 1 > high)
                    high = l - 1;
            }
    return high << 4 | low;
}

// Three cells in a strip, the middle one rendered; the others and the
// bytes around must stay untouched.
TEST(FontCache, StripRenderersStayInTheirCell)
{
    for (int type = 0; type < 4; ++type)
        for (int e = 1; e <= 5; ++e) {
            // The plain and grey types have no edge, so they run only once, with e = 1.
            if (!(type & 1) && e > 1)
                continue;
            for (int w : {5, 13, 40}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " edge " << e << " width " << w);
                // 1-bit cells of 24 pixels need 3 bytes per row, and byte cells need 24.
                const int side = 24, bits = type == 0 ? 1 : 8, pitch = (bits * side + 7) / 8;
                // Three cells with 32 guard bytes before and after. Everything holds 0xA5 except
                // the middle cell, which starts zeroed.
                std::vector<uint8_t> strip((size_t)pitch * side * 3 + 64, 0xA5);
                uint8_t *cells = strip.data() + 32;
                memset(cells + (size_t)pitch * side, 0, (size_t)pitch * side);
                // A height of w - 2 and a width of 40 exceed the 24-pixel side, so the renderer
                // has to clip.
                const Bitmap b(w, w - 2, type & 2 ? GGO_GRAY4_BITMAP : GGO_BITMAP,
                               type & 2 ? GreyPattern : SparseInk);
                RenderGlyphToStripCell(cells, pitch, side, side, type, e, b.view);
                for (size_t i = 0; i < strip.size(); ++i)
                    if (i < 32 + (size_t)pitch * side || i >= 32 + (size_t)pitch * side * 2)
                        ASSERT_EQ(0xA5, strip[i]) << "byte " << i << " outside the cell";
                const uint8_t *cell = cells + (size_t)pitch * side;
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x) {
                        int want, got;
                        if (type == 0) {
                            want = b.Level(x, y);
                            got = (cell[y * pitch + x / 8] >> (7 - (x & 7))) & 1;
                        } else if (type == 2) {
                            const int l = b.Level(x, y);
                            want = l >= 1 ? l - 1 : 0;
                            got = cell[y * pitch + x];
                        } else {
                            want = RefEdgeCell(b, type, e, x, y);
                            got = cell[y * pitch + x];
                        }
                        ASSERT_EQ(want, got) << "at " << x << "," << y;
                    }
            }
        }
}

TEST(FontCache, StripGreyLevelsAndEdgeStrengths)
{
    // Levels 1 and 16 are stored as 0 and 15.
    Bitmap levels(2, 1, GGO_GRAY4_BITMAP, [](int x, int) { return x == 0 ? 1 : 16; });
    uint8_t cell[8 * 8] = {};
    // Type 2 is the grey type without an edge.
    RenderGlyphToStripCell(cell, 8, 0, 8, 2, 1, levels.view);
    EXPECT_EQ(0, cell[0]);
    EXPECT_EQ(15, cell[1]);
    // A level-9 pixel next to 0x52 leaves 0x82, next to 0x92 nothing changes.
    for (const uint8_t before : {0x52, 0x92}) {
        uint8_t c[8 * 8] = {};
        // With the edge offset, the level-9 pixel at glyph (0, 0) lands at cell (1, 1). Its right
        // neighbour takes edge strength 9 - 1 = 8 in the high nibble only if that is stronger than
        // the value already there. So 0x52 becomes 0x82 with its low nibble kept, and 0x92 stays.
        c[1 * 8 + 2] = before; // right of the pixel at (1, 1)
        Bitmap one(1, 1, GGO_GRAY4_BITMAP, [](int, int) { return 9; });
        RenderGlyphToStripCell(c, 8, 0, 8, 3, 1, one.view);
        EXPECT_EQ(before == 0x52 ? 0x82 : 0x92, c[1 * 8 + 2]);
        // The pixel itself holds level 8 with no edge strength.
        EXPECT_EQ(0x08, c[1 * 8 + 1]);
    }
}

TEST(FontCache, TextureGreyValuesOfBothFormats)
{
    PixelFormatInfo argb4444 = {}, argb1555 = {};
    argb4444.alphaBits = 4;
    argb4444.alphaShift = 12;
    argb4444.redMask = 0x0F00;
    argb4444.greenMask = 0x00F0;
    argb4444.blueMask = 0x000F;
    argb4444.alphaMask = 0xF000;
    argb1555.alphaBits = 1;
    argb1555.alphaShift = 15;
    argb1555.redMask = 0x7C00;
    argb1555.greenMask = 0x03E0;
    argb1555.blueMask = 0x001F;
    argb1555.alphaMask = 0x8000;
    for (int v = 0; v <= 16; ++v) {
        // Value 0 is white with no alpha; otherwise v - 1 goes into the 4-bit alpha, so 16 gives
        // 0xFFFF. In 1555 the single alpha bit comes from (v << 12) - 1: v = 8 gives 0x7FFF with
        // alpha clear, while v = 9 gives 0x8FFF, hence 0xFFFF.
        EXPECT_EQ(v == 0 ? 0x0FFF : ((v - 1) << 12) | 0x0FFF, StagingGreyValue(argb4444, v)) << v;
        const uint16_t want1555 = v == 0 ? 0x7FFF : (uint16_t)((((uint32_t)v << 12) - 1) | 0x7FFF);
        EXPECT_EQ(want1555, StagingGreyValue(argb1555, v)) << v;
    }
}

// Staging renders: glyph area of limit pixels at (x, y), edge twin at +W;
// nothing outside the two areas changes.
TEST(FontCache, StagingRenderersStayInTheirCell)
{
    for (int aa = 0; aa < 2; ++aa)
        for (int e = 0; e <= 5; ++e)
            for (int w : {4, 20, 40}) {
                SCOPED_TRACE(testing::Message() << "aa " << aa << " edge " << e << " width " << w);
                // The surface is 2W wide. The glyph area at (x0, y0) and its edge twin W pixels to
                // the right are zeroed squares of limit pixels; everything else holds 0x5A5A.
                const int W = 64, H = 48, limit = 23, x0 = 25, y0 = 17;
                BASEIMAGE s = {};
                s.format.alphaBits = aa ? 4 : 1;
                s.format.alphaShift = aa ? 12 : 15;
                s.format.alphaMask = aa ? 0xF000 : 0x8000;
                s.format.redMask = aa ? 0x0F00 : 0x7C00;
                s.format.greenMask = aa ? 0x00F0 : 0x03E0;
                s.format.blueMask = aa ? 0x000F : 0x001F;
                s.format.bytesPerPixel = 2;
                s.width = 2 * W;
                s.height = H;
                s.pitch = s.width * 2;
                std::vector<uint16_t> px((size_t)s.width * H, 0x5A5A);
                for (int y = y0; y < y0 + limit; ++y)
                    for (int x = 0; x < limit; ++x)
                        px[(size_t)y * s.width + x0 + x] = px[(size_t)y * s.width + x0 + W + x] = 0;
                s.pixels = px.data();
                // Heights of w + 3, up to 43, exceed the limit of 23, so the renderer has to clip
                // to the area.
                const Bitmap b(w, w + 3, aa ? GGO_GRAY4_BITMAP : GGO_BITMAP, aa ? GreyPattern : SparseInk);
                RenderGlyphToStagingCell(&s, x0, y0, limit, W, e, b.view);
                int inked = 0;
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < s.width; ++x) {
                        const bool inGlyph = y >= y0 && y < y0 + limit && x >= x0 && x < x0 + limit;
                        const bool inEdge = y >= y0 && y < y0 + limit && x >= x0 + W && x < x0 + W + limit;
                        const uint16_t v = px[(size_t)y * s.width + x];
                        if (!inGlyph && !inEdge)
                            ASSERT_EQ(0x5A5A, v) << "at " << x << "," << y;
                        else if (inEdge && e == 0)
                            ASSERT_EQ(0, v) << "edge half without an edge at " << x << "," << y;
                        // Counts pixels with any alpha bit set, in either area.
                        inked += (v & s.format.alphaMask) != 0;
                    }
                EXPECT_GT(inked, 0);
                if (e == 0 && !aa) // the glyph box: ink opaque white, the rest white without alpha
                    for (int y = 0; y < b.view.Height && y < limit; ++y)
                        for (int x = 0; x < b.view.Width && x < limit; ++x)
                            ASSERT_EQ(b.Level(x, y) ? 0xFFFF : 0x7FFF, px[(size_t)(y0 + y) * s.width + x0 + x]);
            }
}

// ---- Software glyph writer ----

struct Target {
    std::vector<uint8_t> bytes;
    MemImageBody body = {};
    MEMIMG view = {};
    int bpp;
    Target(int w, int h, int bytesPerPixel) : bpp(bytesPerPixel)
    {
        body.Width = w;
        body.Height = h;
        // 8 bytes of padding per row.
        body.Pitch = w * bpp + 8; // padding that must stay untouched
        bytes.resize((size_t)body.Pitch * h);
        // Every byte gets a position-dependent value, so a stray write shows in the final memcmp.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = (uint8_t)(i * 37 + 11);
        view.Width = w;
        view.Height = h;
        view.Pixels = bytes.data();
        view.Body = &body;
    }
    uint8_t *At(int x, int y) { return bytes.data() + (size_t)y * body.Pitch + (size_t)x * bpp; }
};

uint32_t Read(const uint8_t *p, int n)
{
    // Loads the first n bytes of a pixel as a little-endian value.
    uint32_t v = 0;
    memcpy(&v, p, (size_t)n);
    return v;
}

// One target pixel, written straight from the table.
void RefGlyphPixel(uint8_t *p, int bits, int type, int v, uint32_t T, uint32_t E, int transparent)
{
    // On 16-bit targets the grey types take 4 bytes per pixel: colour in the first two bytes and
    // alpha in the third.
    const int n = bits == 8 ? 1 : bits == 32 ? 4 : (type >= 2 ? 4 : 2);
    auto put = [&](uint32_t value) { memcpy(p, &value, (size_t)n); };
    auto skip = [&] {
        if (!transparent)
            memset(p, 0, (size_t)n);
    };
    if (type == 0)
        return v ? put(T) : skip();
    if (type == 1)
        return v == 1 ? put(T) : v == 2 ? put(E) : skip();
    if (bits == 8)
        return;
    // Alpha goes in bits 20 to 23 of a 16-bit pixel, the high nibble of the third byte, or in the
    // top nibble of a 32-bit pixel.
    const int as = bits == 16 ? 20 : 28;
    if (type == 2)
        return v > 0 ? put(T | (uint32_t)v << as) : skip();
    const int g = v & 15, e = v >> 4;
    // Full text coverage writes the text colour with alpha 255.
    if (g == 15)
        return put(T | (bits == 16 ? 0xFFu << 16 : 0xFFu << 24));
    if (g == 0)
        return e > 0 ? put(E | (uint32_t)e << as) : skip();
    // Blend alpha A = g * 16 + e * (15 - g), and text weight w = g * 4096 / A in steps of 1/256.
    // So g = 7, e = 15 gives A = 232 and w = 123. floor makes negative differences round down,
    // like an arithmetic right shift.
    const int A = g * 16 + e * (15 - g);
    const int w = g * 4096 / A;
    auto mix = [&](int shift, int mask) {
        const int ct = (int)(T >> shift) & mask, ce = (int)(E >> shift) & mask;
        const double c = ce + std::floor((double)(ct - ce) * w / 256.0);
        return (uint32_t)c << shift;
    };
    // The third byte takes A, and the fourth byte is never written.
    if (bits == 16) {
        const uint32_t c = mix(11, 31) | mix(5, 63) | mix(0, 31);
        p[0] = (uint8_t)c;
        p[1] = (uint8_t)(c >> 8);
        p[2] = (uint8_t)A;
    } else {
        put((uint32_t)A << 24 | mix(16, 255) | mix(8, 255) | mix(0, 255));
    }
}

TEST(FontSoftGlyph, WriterMatchesTheReference)
{
    const int gw = 10, gh = 16;
    for (int bits : {8, 16, 32})
        for (int type = 0; type < 4; ++type) {
            if (bits == 8 && type >= 2)
                continue;
            // 10 pixels at 1 bit pad to 4 bytes, and byte cells use 16.
            const int pitch = type == 0 ? 4 : 16;
            std::vector<uint8_t> cell((size_t)pitch * gh);
            for (size_t i = 0; i < cell.size(); ++i)
                cell[i] = type == 1 ? (uint8_t)(i * 7 % 3) : type == 2 ? (uint8_t)(i * 5 % 16) : (uint8_t)(i * 73 + 5);
            SoftGlyph g = {cell.data(), pitch, gw, gh, type};
            const uint32_t T = bits == 16 ? 0xF81Fu : bits == 8 ? 0xC3u : 0x00123456u;
            const uint32_t E = bits == 16 ? 0x07E3u : bits == 8 ? 0x3Cu : 0x00FEDCBAu;
            // The clips cut the box from each side, narrow it to a small window, or miss it
            // entirely with {30, 30, 40, 40}.
            const RECT clips[] = {{0, 0, 40, 40}, {8, 0, 40, 40}, {0, 9, 40, 40}, {0, 0, 12, 40}, {0, 0, 40, 14},
                                  {9, 10, 13, 14}, {30, 30, 40, 40}};
            for (int vertical = 0; vertical < 2; ++vertical)
                for (int transparent = 0; transparent < 2; ++transparent)
                    for (const RECT &clip : clips) {
                        SCOPED_TRACE(testing::Message() << bits << " bits, type " << type << ", vertical " << vertical
                                                        << ", transparent " << transparent << ", clip "
                                                        << clip.left << "," << clip.top << "," << clip.right
                                                        << "," << clip.bottom);
                        const int bpp = bits == 8 ? 1 : bits == 32 ? 4 : (type >= 2 ? 4 : 2);
                        Target got(32, 32, bpp), want(32, 32, bpp);
                        // A vertical glyph is turned a quarter, so the box swaps its width and
                        // height.
                        const RECT box = vertical ? RECT{5, 6, 5 + gh, 6 + gw} : RECT{5, 6, 5 + gw, 6 + gh};
                        WriteSoftwareGlyph(&got.view, box, clip, vertical, transparent, bits, g, T, E);
                        for (int ty = 0; ty < 32; ++ty)
                            for (int tx = 0; tx < 32; ++tx) {
                                if (tx < box.left || tx >= box.right || ty < box.top || ty >= box.bottom ||
                                    tx < clip.left || tx >= clip.right || ty < clip.top || ty >= clip.bottom)
                                    continue;
                                // In vertical mode, glyph row 0 maps to the rightmost column, and
                                // glyph column x maps to target row top + x.
                                const int gx = vertical ? ty - box.top : tx - box.left;
                                const int gy = vertical ? box.right - 1 - tx : ty - box.top;
                                const int v = type == 0 ? (cell[(size_t)gy * pitch + gx / 8] >> (7 - gx % 8)) & 1
                                                        : cell[(size_t)gy * pitch + gx];
                                RefGlyphPixel(want.At(tx, ty), bits, type, v, T, E, transparent);
                            }
                        // Pixels outside the box or clip, and the row padding, must also still
                        // match the untouched pattern.
                        ASSERT_EQ(0, memcmp(want.bytes.data(), got.bytes.data(), want.bytes.size()));
                    }
        }
}

TEST(FontSoftGlyph, BlendExamples)
{
    // g = 7, e = 15 on a 16-bit target: alpha 232, weight 123.
    uint8_t cell = 0xF7;
    // One cell byte 0xF7 of type 3: edge 15 in the high nibble, grey 7 in the low nibble.
    SoftGlyph g = {&cell, 1, 1, 1, 3};
    Target t16(1, 1, 4);
    memset(t16.At(0, 0), 0xEE, 4);
    WriteSoftwareGlyph(&t16.view, RECT{0, 0, 1, 1}, RECT{0, 0, 1, 1}, 0, 1, 16, g, 0xFFFF, 0x0000);
    EXPECT_EQ(232, t16.At(0, 0)[2]);
    EXPECT_EQ(0xEE, t16.At(0, 0)[3]); // the fourth byte is left alone
    const uint32_t c = Read(t16.At(0, 0), 2);
    // With E = 0 each channel is floor(max * 123 / 256): red 14, green 30, blue 14.
    EXPECT_EQ((31u * 123 / 256) << 11 | (63u * 123 / 256) << 5 | (31u * 123 / 256), c);
    // Black text over a white edge on 32 bits: every channel blends down from 255.
    Target t32(1, 1, 4);
    cell = 0x35; // g = 5, e = 3
    WriteSoftwareGlyph(&t32.view, RECT{0, 0, 1, 1}, RECT{0, 0, 1, 1}, 0, 1, 32, g, 0x000000, 0xFFFFFF);
    // A = 110 and w = 20480 / 110 = 186. Each channel becomes 255 + (-255 * 186 >> 8) = 255 - 186
    // = 69.
    const int A = 5 * 16 + 3 * 10, w = 5 * 4096 / A;
    const uint32_t ch = (uint32_t)(255 + ((0 - 255) * w >> 8));
    EXPECT_EQ((uint32_t)A << 24 | ch << 16 | ch << 8 | ch, Read(t32.At(0, 0), 4));
}

} // namespace
