// Hand-worked behaviour of the scaled blit: which source pixel each target
// pixel shows (stretch, shrink, mirror, clip), the hand-over of exact-size
// draws to the unscaled blit, worked pixel values of the kernels, the
// selection by mode and parameter, and the refusals. The values come from
// working the rules by hand; the reference model is held to them too.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "VnSoftRenderTestUtil.h"
#include "VnTestScaledReference.h"

using namespace Vornel;
using namespace VornelTest;

namespace {

// Bright with all three colour bytes at 255 and byte 3 clear.
const uint32_t WHITE = 0xFFFFFF;

// State comes from BlitStateTest; the helpers are static and work through the engine's global draw
// settings, so each test sets the area and blend it needs before drawing.
class ScaledBlit : public BlitStateTest {
protected:
    // A 32-bit direct source whose pixel (x, y) holds y * 256 + x + 1.
    static BlitRefSource Numbered(int w, int h)
    {
        // The key 0xFFFFFFFF equals none of these values. Values start at 1, so a target pixel
        // still 0 was not drawn, and for widths up to 255 the low byte minus 1 is the column: (2,
        // 1) holds 259 = 0x103.
        BlitRefSource s{1, false, false, w, h, {}, {}, 0xFFFFFFFF};
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                s.raw.push_back((uint32_t)(y * 256 + x + 1));
        return s;
    }

    // Draws the source into rect on a zeroed 32-bit target of the given size
    // in mode 0 and returns the target's pixels.
    static std::vector<uint32_t> DrawNumbered(const BlitRefSource &src, const int rect[4], int tw, int th,
                                              const RECT &area)
    {
        // A fresh source and a zeroed target each call, so calls share only the global draw
        // settings.
        MEMIMG srcImg, target;
        SetupBlitSource(srcImg, src, false);
        SetupBlitTarget(target, BlitRefTarget{1, tw, th, std::vector<uint32_t>((size_t)tw * th, 0)});
        SetDrawArea(area.left, area.top, area.right, area.bottom);
        // rect is left, top, right, bottom; a right below the left (or a bottom above the top)
        // mirrors, e.g. {10, 0, 0, 1} draws 10 columns from right to left. The key is off and no
        // blend image is passed.
        RasterBlitImageScaled(&target, &srcImg, rect, 0, nullptr);
        // The pixels are copied out before both images are freed.
        std::vector<uint32_t> px = ReadBlitTarget(target).px;
        FreeMemImage(&srcImg);
        FreeMemImage(&target);
        return px;
    }
};

// ---- Sampling ----

// Source columns shown by the target columns of row 0 (-1: not drawn).
std::vector<int> ShownColumns(const std::vector<uint32_t> &px, int tw)
{
    // Target pixels still 0 give -1; the others give a source column through the low byte, valid
    // while the source is narrower than 256.
    std::vector<int> cols;
    for (int x = 0; x < tw; x++)
        cols.push_back(px[(size_t)x] == 0 ? -1 : (int)(px[(size_t)x] & 0xFF) - 1);
    return cols;
}

TEST_F(ScaledBlit, StretchShrinkAndMirrorFollowPointSampling)
{
    // rect is in target coordinates, area is the draw area, and shown has one entry per target
    // column. "8 into 4" steps two source columns per target column and shows 0, 2, 4, 6;
    // "starting left of the target" draws 8 columns from x = -3, so offsets 3 to 7 give columns 1,
    // 2, 2, 3, 3.
    struct Case {
        const char *name;
        int sw;
        int rect[4];
        RECT area;
        std::vector<int> shown;
    } cases[] = {
        {"8 into 4", 8, {0, 0, 4, 1}, {0, 0, 8, 1}, {0, 2, 4, 6, -1, -1, -1, -1}},
        {"8 into 4, first column cut off", 8, {0, 0, 4, 1}, {1, 0, 8, 1}, {-1, 2, 4, 6, -1, -1, -1, -1}},
        {"3 into 7", 3, {0, 0, 7, 1}, {0, 0, 8, 1}, {0, 0, 0, 1, 1, 2, 2, -1}},
        {"2 into 5", 2, {1, 0, 6, 1}, {0, 0, 8, 1}, {-1, 0, 0, 0, 1, 1, -1, -1}},
        {"10 into 10 mirrored", 10, {10, 0, 0, 1}, {0, 0, 12, 1}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1, -1}},
        {"3 into 7 mirrored, cut on both sides", 3, {7, 0, 0, 1}, {2, 0, 5, 1}, {-1, -1, 2, 1, 1, -1, -1, -1}},
        {"7 into 3 mirrored", 7, {3, 0, 0, 1}, {0, 0, 4, 1}, {6, 4, 2, -1}},
        {"starting left of the target", 4, {-3, 0, 5, 1}, {0, 0, 6, 1}, {1, 2, 2, 3, 3, -1}},
    };
    for (const Case &c : cases) {
        // The target width is the length of the expected list.
        const int tw = (int)c.shown.size();
        EXPECT_EQ(c.shown, ShownColumns(DrawNumbered(Numbered(c.sw, 1), c.rect, tw, 1, c.area), tw)) << c.name;
        // The closed form of the model agrees.
        const int lo = std::min(c.rect[0], c.rect[2]), size = std::abs(c.rect[2] - c.rect[0]);
        // Only target columns inside both the rect and the area are checked; ScaledSourceIndex
        // takes the offset into the rect, the rect width, the source width and whether the draw is
        // mirrored.
        for (int x = std::max<int>(lo, c.area.left); x < std::min<int>(lo + size, c.area.right); x++)
            EXPECT_EQ(c.shown[(size_t)x], ScaledSourceIndex(x - lo, size, c.sw, c.rect[2] < c.rect[0])) << c.name;
    }
}

TEST_F(ScaledBlit, RowsSampleAndMirrorLikeColumns)
{
    // 3 rows into 7 mirrored: target rows show 2, 2, 2, 1, 1, 0, 0.
    const int rect[4] = {0, 7, 1, 0};
    // The rect is 1 wide and 7 high with its bottom above its top, so the rows mirror; a Numbered
    // 1 x 3 source holds row r as r * 256 + 1.
    const std::vector<uint32_t> px = DrawNumbered(Numbered(1, 3), rect, 1, 7, RECT{0, 0, 1, 7});
    const int want[] = {2, 2, 2, 1, 1, 0, 0};
    for (int y = 0; y < 7; y++)
        EXPECT_EQ((uint32_t)(want[y] * 256 + 1), px[(size_t)y]) << y;
}

// Every draw area shows the part of the unclipped picture it covers.
TEST_F(ScaledBlit, ClippingNeverChangesWhichSourcePixelIsShown)
{
    // A 5 x 4 numbered source.
    const BlitRefSource src = Numbered(5, 4);
    const int tw = 20, th = 16;
    // Enlarged 17 x 13, mirrored both ways, shrunk to 3 x 2, and mirrored across only at 15 x 11.
    const int rects[][4] = {{1, 2, 18, 15}, {18, 15, 1, 2}, {2, 1, 5, 3}, {17, 3, 2, 14}};
    for (const auto &rect : rects) {
        // The unclipped draw each clipped one is compared with.
        const std::vector<uint32_t> whole = DrawNumbered(src, rect, tw, th, RECT{0, 0, tw, th});
        for (int l = 0; l < 8; l++)
            for (int t = 0; t < 8; t += 3) {
                // Left 0 to 7, top 0, 3 or 6, right 13 to 20 and bottom 16, 15 or 13, so each area
                // cuts the picture on some sides.
                const RECT area = {l, t, tw - 7 + l, th - t / 2};
                const std::vector<uint32_t> part = DrawNumbered(src, rect, tw, th, area);
                for (int y = 0; y < th; y++)
                    for (int x = 0; x < tw; x++) {
                        // Inside the area a pixel equals the unclipped draw; outside it stays 0.
                        const bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
                        ASSERT_EQ(inside ? whole[(size_t)y * tw + x] : 0u, part[(size_t)y * tw + x])
                            << "rect " << rect[0] << "," << rect[1] << "," << rect[2] << "," << rect[3] << " area left "
                            << l << " top " << t << " at " << x << "," << y;
                    }
            }
    }
}

TEST_F(ScaledBlit, EmptyRectanglesDrawNothing)
{
    // Zero width, zero height, both, and zero width with the rows mirrored.
    const int rects[][4] = {{4, 4, 4, 9}, {0, 3, 6, 3}, {5, 5, 5, 5}, {9, 2, 9, 0}};
    for (const auto &rect : rects) {
        const std::vector<uint32_t> px = DrawNumbered(Numbered(3, 3), rect, 10, 10, RECT{0, 0, 10, 10});
        EXPECT_EQ(std::vector<uint32_t>(100, 0), px) << rect[0] << "," << rect[1] << "," << rect[2] << "," << rect[3];
    }
}

// The blend byte of a target pixel is the one at the source pixel it shows.
TEST_F(ScaledBlit, BlendImageIsReadAtTheMirroredSourcePosition)
{
    // An identity tone table, so each weight equals its blend byte.
    for (int i = 0; i < 256; i++)
        BlendImageToneTable[i] = (uint8_t)i;
    // A white source with byte 3 clear; the blend bytes 0, 64, 128 and 192 lie under columns 0 to
    // 3.
    BlitRefSource src{1, false, false, 4, 1, {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}, {}, 0};
    const BlitRefBlend blend{4, 1, {0, 64, 128, 192}, BlendImageToneTable};
    MEMIMG srcImg, target, blendImg;
    SetupBlitSource(srcImg, src, false);
    SetupBlitTarget(target, BlitRefTarget{1, 8, 1, std::vector<uint32_t>(8, 0)});
    SetupBlitBlend(blendImg, blend);
    SetDrawArea(0, 0, 8, 1);
    // Mirrored 4 into 8: target columns 0 and 1 show source column 3, columns 2 and 3 show column
    // 2, and so on, so the weights run 192, 192, 128, 128, 64, 64, 0, 0.
    const int rect[4] = {8, 0, 0, 1};
    RasterBlitImageScaled(&target, &srcImg, rect, 0, &blendImg);
    // Weight t: floor(255 * t / 256) per channel, fourth byte untouched.
    const std::vector<uint32_t> want = {0xBFBFBF, 0xBFBFBF, 0x7F7F7F, 0x7F7F7F, 0x3F3F3F, 0x3F3F3F, 0, 0};
    // Weight 192 gives floor(255 * 192 / 256) = 191 = 0xBF, weight 128 gives 127 = 0x7F, and
    // weight 0 leaves the zero target.
    EXPECT_EQ(want, ReadBlitTarget(target).px);
    FreeMemImage(&srcImg);
    FreeMemImage(&target);
    FreeMemImage(&blendImg);
}

// ---- Hand-over to the unscaled blit ----

// An exact-size rectangle in the given order is the unscaled blit's draw,
// run path included; the same size mirrored is not.
TEST_F(ScaledBlit, ExactSizeGoesToTheUnscaledBlit)
{
    BuildBlendImageToneTable(100, 160);
    // 2 kinds x 3 families x 7 modes x 3 key values x 2 = 252 comparisons.
    for (int kind = 0; kind <= 1; kind++)
        for (int family = 0; family < 3; family++)
            for (int mode : {0, 1, 2, 3, 4, 10, 11})
                for (int key = 0; key <= 2; key++)
                    for (int withBlend = 0; withBlend <= 1; withBlend++) {
                        // The seed differs per combination but not per withBlend, so both blend
                        // choices use the same images.
                        const uint32_t seed = (uint32_t)(kind * 1000 + family * 100 + mode * 10 + key);
                        const BlitRefSource src = MakeRandomBlitSource(kind, family == 0, family == 2, seed, 5, 4);
                        // A blend image narrower than the source: the unscaled blit draws
                        // the part it covers, where the scaled blit would refuse.
                        const BlitRefBlend blend = MakeRandomBlitBlend(seed + 1, 4, 4);
                        const BlitRefTarget start = MakeRandomBlitTarget(kind, 9, 8, seed + 2);
                        MEMIMG srcImg, blendImg, byScaled, byUnscaled;
                        SetupBlitSource(srcImg, src, true);
                        SetupBlitBlend(blendImg, blend);
                        SetupBlitTarget(byScaled, start);
                        SetupBlitTarget(byUnscaled, start);
                        SetDrawArea(1, 0, 9, 7);
                        // p 100 throughout; mode 2 gets a tinted bright.
                        SetBlend(mode, 100, mode == 2 ? 0x80FF40 : WHITE);
                        const MEMIMG *b = withBlend ? &blendImg : nullptr;
                        // 5 x 4 at (2, 3): the source's own size in the given order, which is what
                        // the unscaled blit draws at (2, 3).
                        const int rect[4] = {2, 3, 7, 7};
                        RasterBlitImageScaled(&byScaled, &srcImg, rect, key, b);
                        RasterBlitImage(&byUnscaled, &srcImg, 2, 3, key, b);
                        // Both targets start the same, so any difference means the scaled blit did
                        // not hand the draw over.
                        EXPECT_EQ(ReadBlitTarget(byUnscaled).px, ReadBlitTarget(byScaled).px)
                            << "kind " << kind << " family " << family << " mode " << mode << " key " << key
                            << " blend " << withBlend;
                        FreeMemImage(&srcImg);
                        FreeMemImage(&blendImg);
                        FreeMemImage(&byScaled);
                        FreeMemImage(&byUnscaled);
                    }
}

TEST_F(ScaledBlit, ExactSizeMirroredIsScaled)
{
    // Alpha 0 in mode 4 with the key on: the unscaled blit blackens the
    // pixel, the scaled blit leaves it.
    BlitRefSource src{1, false, true, 2, 1, {0x00FFFFFF, 0xFF808080}, {}, 0};
    // Source pixel 0 has alpha 0 over white; pixel 1 has alpha 255 over grey 0x808080.
    const std::vector<uint32_t> start = {0xAB123456, 0xAB123456};
    MEMIMG srcImg, target;
    SetupBlitSource(srcImg, src, false);
    SetupBlitTarget(target, BlitRefTarget{1, 2, 1, start});
    SetDrawArea(0, 0, 2, 1);
    SetBlend(4, 0);
    const int mirrored[4] = {2, 0, 0, 1};
    // Mirrored: target 0 shows source pixel 1, and the multiply by 0x80 halves each colour byte of
    // 0x123456 to 0x09, 0x1A, 0x2B; target 1 shows the alpha-0 pixel and is left.
    RasterBlitImageScaled(&target, &srcImg, mirrored, 1, nullptr);
    EXPECT_EQ((std::vector<uint32_t>{0xAB091A2B, 0xAB123456}), ReadBlitTarget(target).px);
    const int exact[4] = {0, 0, 2, 1};
    // Drawn again over that result in the given order: target 0 now shows the alpha-0 pixel and
    // turns black with byte 3 kept, and target 1 shows the grey and goes from 0xAB123456 to
    // 0xAB091A2B.
    RasterBlitImageScaled(&target, &srcImg, exact, 1, nullptr);
    EXPECT_EQ((std::vector<uint32_t>{0xAB000000, 0xAB091A2B}), ReadBlitTarget(target).px);
    FreeMemImage(&srcImg);
    FreeMemImage(&target);
}

// ---- Worked pixels ----

enum Family { PALETTE, DIRECT, ALPHA };

// One hand-worked pixel case.
struct Worked {
    const char *name;
    int kind;
    Family family;
    uint32_t src; // index, colour word (alpha << 16) or 32-bit pixel
    uint32_t dst, expected;
    int mode, param;
    uint32_t bright;
    // The key flag passed to the blit; 0 turns the key test off.
    int useKey;
    // The source's key value, compared when useKey is set.
    uint32_t key;
    int tone; // weight of the blend byte, -1 without blend image
    // Copied into g_System.MmxAvailable; the model treats only 1 as set.
    int mmx;
};

uint32_t Rgb565(int r, int g, int b) { return (uint32_t)(r << 11 | g << 5 | b); }

// Palette entries 5 and 255 hold these values (in 32 bits, entry 255 holds the same value as
// PAL32).
const uint32_t PAL16 = 0x1234, PAL32 = 0x00102030;

// Fields in order: name, kind, family, src, dst, expected, mode, param, bright, useKey, key, tone,
// mmx. E.g. subtracting 0x32030303 from 0xC80A0A0A at p 255 gives 0x96070707 with the MMX flag 1
// and 0x00090907 without it; "palette key 0xFFFF matches no index" draws entry 255, which is
// PAL16.
const Worked WORKED[] = {
    // 5-6-5.
    {"mode 1 p 128", 0, DIRECT, Rgb565(31, 0, 0), Rgb565(0, 0, 31), Rgb565(15, 0, 16), 1, 128, WHITE, 0, 0, -1, 0},
    {"mode 1 p 128 weight 200", 0, DIRECT, Rgb565(31, 0, 0), Rgb565(0, 0, 31), Rgb565(12, 0, 18), 1, 128, WHITE, 0, 0,
     200, 0},
    {"mode 2 p 255 weight 200", 0, DIRECT, Rgb565(16, 32, 16), Rgb565(1, 2, 1), Rgb565(13, 27, 13), 2, 255, WHITE, 0,
     0, 200, 0},
    {"mode 4", 0, DIRECT, Rgb565(31, 63, 31), Rgb565(16, 32, 16), Rgb565(15, 31, 15), 4, 0, WHITE, 0, 0, -1, 0},
    {"mode 4 white source on white", 0, DIRECT, 0xFFFF, 0xFFFF, Rgb565(30, 62, 30), 4, 77, WHITE, 0, 0, -1, 0},
    {"alpha 128 key off", 0, ALPHA, Rgb565(31, 63, 31) | 128 << 16, 0, Rgb565(15, 31, 15), 0, 0, WHITE, 0, 0, -1, 0},
    {"alpha 255 key off is weighted", 0, ALPHA, Rgb565(31, 63, 31) | 255 << 16, 0, Rgb565(30, 62, 30), 0, 0, WHITE, 0,
     0, -1, 0},
    {"alpha 255 key on is exact", 0, ALPHA, Rgb565(31, 63, 31) | 255 << 16, 0, Rgb565(31, 63, 31), 0, 0, WHITE, 1, 0,
     -1, 0},
    {"alpha 0 key off writes the target's value", 0, ALPHA, 0xFFFF, 0x1234, 0x1234, 0, 0, WHITE, 0, 0, -1, 0},
    {"alpha 0 key on is left out", 0, ALPHA, 0xFFFF, 0x1234, 0x1234, 4, 0, WHITE, 1, 0, -1, 0},
    {"alpha pixel equal to the key is drawn", 0, ALPHA, 0xFFFF | 255u << 16, 0x1234, 0xFFFF, 0, 0, WHITE, 1, 0xFFFF,
     -1, 0},
    {"mode 11 p 192 alpha 192", 0, ALPHA, Rgb565(0, 50, 0) | 192 << 16, Rgb565(0, 8, 0), Rgb565(0, 7, 0), 11, 192,
     WHITE, 0, 0, -1, 0},
    {"mode 11 p 192 alpha 192 bright 254", 0, ALPHA, Rgb565(0, 50, 0) | 192 << 16, Rgb565(0, 8, 0), Rgb565(0, 6, 0), 11,
     192, 0xFEFEFE, 0, 0, -1, 0},
    {"mode 0 weight 255", 0, DIRECT, Rgb565(31, 0, 0), 0, Rgb565(30, 0, 0), 0, 0, WHITE, 0, 0, 255, 0},
    {"mode 0 weight 0", 0, DIRECT, Rgb565(31, 0, 0), 0x1234, 0x1234, 0, 0, WHITE, 0, 0, 0, 0},
    {"mode 2 blue carries into green", 0, DIRECT, 0x001F, 0x0001, 0x003F, 2, 255, WHITE, 0, 0, -1, 0},
    {"mode 2 white saturates", 0, DIRECT, 0xFFFF, 0x1234, 0xFFFF, 2, 255, WHITE, 0, 0, -1, 0},
    {"mode 3 p 0 palette from black", 0, PALETTE, 5, 0x0000, 0x0800, 3, 0, WHITE, 0, 0, -1, 0},
    {"mode 3 p 0 palette from white", 0, PALETTE, 5, 0xFFFF, 0xFFDF, 3, 0, WHITE, 0, 0, -1, 0},
    {"mode 3 p 0 direct unchanged", 0, DIRECT, 0x1234, 0xFFFF, 0xFFFF, 3, 0, WHITE, 0, 0, -1, 0},
    {"mode 3 p 255 red 1 from red 2", 0, DIRECT, Rgb565(1, 0, 0), Rgb565(2, 0, 0), Rgb565(3, 0, 0), 3, 255, WHITE, 0, 0,
     -1, 1},
    {"mode 1 p 1 moves nothing", 0, DIRECT, Rgb565(31, 0, 0), 0, 0, 1, 1, WHITE, 0, 0, -1, 0},
    {"mode 1 p 254 moves red 30", 0, DIRECT, Rgb565(31, 0, 0), 0, Rgb565(30, 0, 0), 1, 254, WHITE, 0, 0, -1, 0},
    {"mode 10 bright black", 0, DIRECT, 0x1234, Rgb565(20, 40, 20), Rgb565(10, 20, 10), 10, 128, 0, 0, 0, -1, 0},
    {"palette key 0xFFFF matches no index", 0, PALETTE, 255, 0, PAL16, 0, 0, WHITE, 1, 0xFFFF, -1, 0},
    {"palette key equal to the index", 0, PALETTE, 255, 0x4321, 0x4321, 0, 0, WHITE, 1, 255, -1, 0},
    {"direct key", 0, DIRECT, 0x1234, 0x4321, 0x4321, 2, 255, WHITE, 1, 0x1234, -1, 0},
    // 32-bit.
    {"mode 3 p 0 palette sets the guards", 1, PALETTE, 5, 0xC80A0A0A, 0x000B0B0A, 3, 0, WHITE, 0, 0, -1, 0},
    {"mode 3 p 0 direct unchanged", 1, DIRECT, 0x00102030, 0xC80A0A0A, 0xC80A0A0A, 3, 0, WHITE, 0, 0, -1, 0},
    {"mode 1 p 255 copies all four bytes", 1, DIRECT, 0x12345678, 0xAB000000, 0x12345678, 1, 255, WHITE, 0, 0, -1, 0},
    {"mode 2 p 255 carries into byte 3", 1, DIRECT, 0x00C8C80A, 0x05646414, 0x01FFFF1E, 2, 255, WHITE, 0, 0, -1, 0},
    {"mode 3 p 255 packed", 1, DIRECT, 0x32030303, 0xC80A0A0A, 0x00090907, 3, 255, WHITE, 0, 0, -1, 0},
    {"mode 3 p 255 MMX", 1, DIRECT, 0x32030303, 0xC80A0A0A, 0x96070707, 3, 255, WHITE, 0, 0, -1, 1},
    {"mode 3 p 255 MMX palette", 1, PALETTE, 255, 0xC8402050, 0xC8300020, 3, 255, WHITE, 0, 0, -1, 1},
    {"mode 3 p 255 MMX key", 1, DIRECT, 0x32030303, 0xC80A0A0A, 0xC80A0A0A, 3, 255, WHITE, 1, 0x32030303, -1, 1},
    {"MMX flag 2 is not set", 1, DIRECT, 0x32030303, 0xC80A0A0A, 0x00090907, 3, 255, WHITE, 0, 0, -1, 2},
    {"MMX only at p 255", 1, DIRECT, 0x32030303, 0xC80A0A0A, 0x00090908, 3, 254, WHITE, 0, 0, -1, 1},
    {"alpha 255 key off is weighted", 1, ALPHA, 0xFFFFFFFF, 0xAB000000, 0xABFEFEFE, 0, 0, WHITE, 0, 0, -1, 0},
    {"alpha 0 key off unchanged", 1, ALPHA, 0x00FFFFFF, 0xAB123456, 0xAB123456, 0, 0, WHITE, 0, 0, -1, 0},
    {"alpha 0 key off blackens in mode 4", 1, ALPHA, 0x00FFFFFF, 0xAB123456, 0xAB000000, 4, 0, WHITE, 0, 0, -1, 0},
    {"alpha 0 key off clears byte 3 in mode 2", 1, ALPHA, 0x00FFFFFF, 0xAB123456, 0x00123456, 2, 255, WHITE, 0, 0, -1,
     0},
    {"alpha 0 key off sets the guards in mode 3", 1, ALPHA, 0x00FFFFFF, 0xAB123456, 0x00133556, 3, 255, WHITE, 0, 0,
     -1, 0},
    {"alpha 0 key on is left out in mode 4", 1, ALPHA, 0x00FFFFFF, 0xAB123456, 0xAB123456, 4, 0, WHITE, 1, 0, -1, 0},
    {"alpha pixel equal to the key is drawn", 1, ALPHA, 0x80FFFFFF, 0, 0x007F7F7F, 0, 0, WHITE, 1, 0x80FFFFFF, -1, 0},
    {"direct key compares all four bytes", 1, DIRECT, 0xFFFF00FF, 0, 0xFFFF00FF, 0, 0, WHITE, 1, 0x00FF00FF, -1, 0},
    {"direct key", 1, DIRECT, 0x00FF00FF, 0x11, 0x11, 0, 0, WHITE, 1, 0x00FF00FF, -1, 0},
    {"palette key above 255 matches nothing", 1, PALETTE, 0, 0, 0x00ABCDEF, 0, 0, WHITE, 1, 256, -1, 0},
    {"bright blue 254", 1, DIRECT, 0x11223364, 0xAB000000, 0xAB223363, 0, 0, 0xFFFFFE, 0, 0, -1, 0},
    {"mode 11 never raises", 1, DIRECT, 0x00FFFFFF, 0x00C8C8C8, 0x00C7C7C7, 11, 255, WHITE, 0, 0, -1, 0},
    {"mode 4 weight 255", 1, DIRECT, 0x00FFFFFF, 0x00FF8001, 0x00FD7F00, 4, 0, WHITE, 0, 0, 255, 0},
    {"mode 1 p 128 keeps byte 3", 1, DIRECT, 0xFFFFFFFF, 0xAB000000, 0xAB7F7F7F, 1, 128, WHITE, 0, 0, -1, 1},
    {"mode 10 bright black", 1, DIRECT, 0x00123456, 0x00204080, 0x00102040, 10, 128, 0, 0, 0, -1, 0},
    {"all weights in mode 2", 1, ALPHA, 0x80FFFFFF, 0, 0x003F3F3F, 2, 255, WHITE, 0, 0, 128, 0},
};

TEST_F(ScaledBlit, WorkedPixels)
{
    for (const Worked &c : WORKED) {
        // One source pixel stretched over two target pixels.
        BlitRefSource src{c.kind, c.family == PALETTE, c.family == ALPHA, 1, 1, {c.src}, {}, c.key};
        // Every source gets a palette, read only by palette rows: entry 0 by the 32-bit row whose
        // index is 0, entries 5 and 255 by the others.
        src.pal.assign(256, 0);
        src.pal[0] = c.kind == 0 ? 0xFFFF : 0x00ABCDEF;
        src.pal[5] = c.kind == 0 ? PAL16 : PAL32;
        src.pal[255] = c.kind == 0 ? PAL16 : 0x00102030;
        // model is both the start image the engine's target is built from and, later, the model's
        // own target.
        BlitRefTarget model{c.kind, 2, 1, {c.dst, c.dst}};
        const BlitRefBlend blend{1, 1, {7}, BlendImageToneTable};
        // Only entry 7 of the tone table is overwritten, so the weight is exactly the row's tone;
        // the other entries keep whatever earlier rows or the fixture left.
        if (c.tone >= 0)
            BlendImageToneTable[7] = (uint8_t)c.tone;
        MEMIMG srcImg, target, blendImg;
        SetupBlitSource(srcImg, src, false);
        SetupBlitTarget(target, model);
        SetupBlitBlend(blendImg, blend);
        SetDrawArea(0, 0, 2, 1);
        SetBlend(c.mode, c.param, c.bright);
        // A global flag, set again for every row so no row inherits the one before it.
        g_System.MmxAvailable = c.mmx;
        // One source pixel stretched over both target pixels.
        const int rect[4] = {0, 0, 2, 1};
        RasterBlitImageScaled(&target, &srcImg, rect, c.useKey, c.tone >= 0 ? &blendImg : nullptr);
        EXPECT_EQ((std::vector<uint32_t>{c.expected, c.expected}), ReadBlitTarget(target).px) << c.name;
        // The model's state mirrors the settings: mode, p, bright, area 0, 0, 2, 1, and MMX only
        // for flag 1, which is why the flag-2 row expects the packed result.
        const BlitRefState st{c.mode, c.param, c.bright, 0, 0, 2, 1, c.mmx == 1};
        RefBlitScaled(model, src, rect, c.useKey, c.tone >= 0 ? &blend : nullptr, st);
        EXPECT_EQ((std::vector<uint32_t>{c.expected, c.expected}), model.px) << "model: " << c.name;
        FreeMemImage(&srcImg);
        FreeMemImage(&target);
        FreeMemImage(&blendImg);
    }
}

// The full-strength subtract with and without the MMX flag, pixel by pixel
// over random palette and direct sources: the MMX loop subtracts every
// byte exactly (the fourth included), the packed loop agrees on blue,
// keeps green and red within one below and two above the exact
// difference and clears the fourth byte.
TEST_F(ScaledBlit, MmxFullSubtractDiffersFromThePackedFormOnlyAsDescribed)
{
    // Every draw below is the subtract at p 255 over the whole 24 x 18 target.
    SetBlend(3, 255);
    SetDrawArea(0, 0, 24, 18);
    int greenOrRedDiffer = 0, fourthDiffers = 0;
    for (int palette = 0; palette <= 1; palette++)
        for (uint32_t seed = 1; seed <= 6; seed++) {
            SCOPED_TRACE(::testing::Message() << "palette " << palette << " seed " << seed);
            // 7 x 5 sources, palette-indexed on the second pass, with a new seed each time.
            const BlitRefSource src = MakeRandomBlitSource(1, palette == 1, false, seed * 17, 7, 5);
            const BlitRefTarget start = MakeRandomBlitTarget(1, 24, 18, seed * 17 + 1);
            const int rect[4] = {22, 1, 3, 16}; // mirrored across, stretched both ways
            std::vector<uint32_t> result[2];
            // The same source and start are drawn twice, once with each flag value.
            for (int mmx = 0; mmx <= 1; mmx++) {
                MEMIMG srcImg, target;
                SetupBlitSource(srcImg, src, false);
                SetupBlitTarget(target, start);
                g_System.MmxAvailable = mmx;
                RasterBlitImageScaled(&target, &srcImg, rect, 0, nullptr);
                result[mmx] = ReadBlitTarget(target).px;
                FreeMemImage(&srcImg);
                FreeMemImage(&target);
            }
            for (int y = 0; y < 18; y++)
                for (int x = 0; x < 24; x++) {
                    const size_t at = (size_t)y * 24 + x;
                    // The source column and row of each target pixel by the model's closed form: x
                    // 3 to 21 map 19 columns mirrored onto 7, y 1 to 15 map 15 rows onto 5, and -1
                    // means outside the rect.
                    const int sx = x >= 3 && x < 22 ? ScaledSourceIndex(x - 3, 19, 7, true) : -1;
                    const int sy = y >= 1 && y < 16 ? ScaledSourceIndex(y - 1, 15, 5, false) : -1;
                    if (sx < 0 || sy < 0) {
                        ASSERT_EQ(start.px[at], result[0][at]);
                        ASSERT_EQ(start.px[at], result[1][at]);
                        continue;
                    }
                    // A palette source is compared through its palette entry.
                    const uint32_t raw = src.At(sx, sy), s = palette ? src.pal[raw & 0xFF] : raw;
                    const uint32_t d = start.px[at], packed = result[0][at], mmx = result[1][at];
                    for (int b = 0; b < 32; b += 8) {
                        const int sb = (int)((s >> b) & 0xFF), db = (int)((d >> b) & 0xFF);
                        // The exact difference of the byte, floored at 0.
                        const int exact = db > sb ? db - sb : 0;
                        const int p = (int)((packed >> b) & 0xFF), m = (int)((mmx >> b) & 0xFF);
                        ASSERT_EQ(exact, m) << "MMX byte " << b / 8 << " at " << x << "," << y;
                        if (b == 0)
                            ASSERT_EQ(exact, p) << "blue at " << x << "," << y;
                        else if (b == 24)
                            ASSERT_EQ(0, p) << "fourth byte at " << x << "," << y;
                        else
                            ASSERT_TRUE(p >= exact - 1 && p <= exact + 2)
                                << "byte " << b / 8 << " at " << x << "," << y << ": " << p << " for " << exact;
                    }
                    // Counts pixels where green or red differ between the loops, and where the MMX
                    // loop leaves a nonzero fourth byte.
                    greenOrRedDiffer += ((packed ^ mmx) & 0x00FFFF00) != 0;
                    fourthDiffers += (mmx >> 24) != 0;
                }
        }
    // Both differences really occur in the sample.
    EXPECT_GT(greenOrRedDiffer, 100);
    EXPECT_GT(fourthDiffers, 100);
}

// ---- Selection ----

struct Scene {
    BlitRefSource src;
    BlitRefBlend blend;
    BlitRefTarget start;
};

Scene MakeScene(int kind, int family, uint32_t seed)
{
    // A 4 x 3 source and a blend image of the same size, and a 10 x 8 target, each from its own
    // seed.
    return Scene{MakeRandomBlitSource(kind, family == PALETTE, family == ALPHA, seed, 4, 3),
                 MakeRandomBlitBlend(seed + 1, 4, 3), MakeRandomBlitTarget(kind, 10, 8, seed + 2)};
}

// Draws a scene stretched and mirrored; returns the target's pixels.
std::vector<uint32_t> DrawScene(const Scene &s, int mode, int p, uint32_t bright, int key, bool withBlend)
{
    MEMIMG srcImg, blendImg, target;
    SetupBlitSource(srcImg, s.src, false);
    SetupBlitBlend(blendImg, s.blend);
    SetupBlitTarget(target, s.start);
    // The settings are written directly rather than through SetDrawArea and SetBlend; the MMX flag
    // is left as it is.
    g_DrawSettings.DrawArea = RECT{0, 0, 10, 8};
    g_DrawSettings.BlendMode = mode;
    g_DrawSettings.BlendParam = p;
    g_DrawSettings.BrightColor = bright;
    // An 8 x 6 rect drawn right to left: 4 columns stretched to 8, 3 rows to 6.
    const int rect[4] = {9, 1, 1, 7};
    RasterBlitImageScaled(&target, &srcImg, rect, key, withBlend ? &blendImg : nullptr);
    std::vector<uint32_t> px = ReadBlitTarget(target).px;
    FreeMemImage(&srcImg);
    FreeMemImage(&blendImg);
    FreeMemImage(&target);
    return px;
}

TEST_F(ScaledBlit, AlphaBlendAtFullStrengthIsTheCopy)
{
    BuildBlendImageToneTable(100, 160);
    for (int kind = 0; kind <= 1; kind++)
        for (int family = 0; family < 3; family++) {
            const Scene s = MakeScene(kind, family, (uint32_t)(50 + kind * 3 + family));
            // 2 brights x 2 keys x 2 blend choices for each of the 6 scenes; mode 1 at 255 must
            // match mode 0 pixel for pixel.
            for (uint32_t bright : {WHITE, 0x80C0FFu})
                for (int key = 0; key <= 1; key++)
                    for (int withBlend = 0; withBlend <= 1; withBlend++)
                        EXPECT_EQ(DrawScene(s, 0, 0, bright, key, withBlend), DrawScene(s, 1, 255, bright, key, withBlend))
                            << "kind " << kind << " family " << family << " bright " << bright << " key " << key
                            << " blend " << withBlend;
        }
}

TEST_F(ScaledBlit, UndrawnModesAndParametersLeaveTheTarget)
{
    // p 0 for modes 1 and 2, then modes without a drawing path at various p, down to INT32_MIN.
    const int cases[][2] = {{1, 0}, {2, 0}, {5, 128}, {6, 128}, {7, 255}, {8, 1}, {9, 200}, {12, 128}, {-1, 128},
                            {1000, 255}, {INT32_MIN, 128}};
    for (int kind = 0; kind <= 1; kind++)
        for (int family = 0; family < 3; family++) {
            const Scene s = MakeScene(kind, family, (uint32_t)(70 + kind * 3 + family));
            for (const auto &c : cases)
                for (int withBlend = 0; withBlend <= 1; withBlend++)
                    EXPECT_EQ(s.start.px, DrawScene(s, c[0], c[1], 0x808080, 0, withBlend))
                        << "kind " << kind << " family " << family << " mode " << c[0] << " p " << c[1];
            // Subtracting at p = 0 changes nothing for direct sources only.
            const std::vector<uint32_t> sub = DrawScene(s, 3, 0, WHITE, 0, false);
            if (family == PALETTE)
                EXPECT_NE(s.start.px, sub) << "kind " << kind;
            else
                EXPECT_EQ(s.start.px, sub) << "kind " << kind << " family " << family;
        }
}

// ---- Refusals ----

// Draws into a 16 x 4 target filled with 0x5A bytes; true when any byte changed.
bool Draws(MEMIMG &source, const int rect[4], const MEMIMG *blend = nullptr, int targetKind = -1, int targetPalette = 0)
{
    // A 16 x 4 target of the source's kind unless targetKind gives one, with the palette argument
    // as given.
    ScopedMemImage target(16, 4, targetKind < 0 ? source.Body->Kind : targetKind, targetPalette);
    const size_t bytes = (size_t)target.img.Body->Pitch * target.img.Height;
    // Every byte of every row, pitch included, is set to 0x5A, so a write anywhere shows.
    memset(target.img.Pixels, 0x5A, bytes);
    const std::vector<uint8_t> before(target.img.Pixels, target.img.Pixels + bytes);
    // The area is the whole target; the key is off.
    g_DrawSettings.DrawArea = RECT{0, 0, 16, 4};
    RasterBlitImageScaled(&target.img, &source, rect, 0, blend);
    return memcmp(before.data(), target.img.Pixels, bytes) != 0;
}

TEST_F(ScaledBlit, LimitsOfTheCallerDrawNothing)
{
    {
        // Over 65536 source columns onto one: the ratio is 0.
        ScopedMemImage wide(70000, 1, MEMIMG_KIND_RGB32);
        // White with byte 3 clear, which differs from the 0x5A fill, so any drawn pixel is seen.
        FillMemImageRectangle(&wide.img, nullptr, 0x00FFFFFF);
        const int one[4] = {0, 0, 1, 1}, two[4] = {0, 0, 2, 1};
        EXPECT_FALSE(Draws(wide.img, one));
        // Two columns give a ratio of 131072 / 70000 = 1, so this draw runs.
        EXPECT_TRUE(Draws(wide.img, two));
        // Widths where the rounded ratio would sample past the last column.
        int bad = 0;
        // The ratio w * 65536 / 70000 truncates to w - 1 for w up to 15, and column w - 1 then
        // maps to 65536; at w = 16 it is 14, and 15 * 65536 / 14 = 70217 lies past the last column
        // 69999, so bad is 16.
        for (int w = 2; w <= 64 && !bad; w++)
            if ((int64_t)(w - 1) * 65536 / ((int64_t)w * 65536 / 70000) >= 70000)
                bad = w;
        ASSERT_NE(0, bad);
        const int past[4] = {0, 0, bad, 1};
        EXPECT_FALSE(Draws(wide.img, past)) << bad;
    }
    ScopedMemImage src(3, 2, MEMIMG_KIND_RGB32);
    FillMemImageRectangle(&src.img, nullptr, 0x00FFFFFF);
    // 40000 columns, 40000 rows with the bottom above the top, and a 6 x 4 rect inside the target.
    const int tooWide[4] = {-20000, 0, 20000, 2}, tooHigh[4] = {0, 40000, 3, 0}, fine[4] = {0, 0, 6, 4};
    EXPECT_FALSE(Draws(src.img, tooWide));
    EXPECT_FALSE(Draws(src.img, tooHigh));
    EXPECT_TRUE(Draws(src.img, fine));

    // A blend image smaller than the source either way.
    ScopedMemImage narrow(2, 2, MEMIMG_KIND_ALPHA8), low(3, 1, MEMIMG_KIND_ALPHA8), big(4, 3, MEMIMG_KIND_ALPHA8);
    // Each blend image is filled with 0xFF before use.
    for (MEMIMG *b : {&narrow.img, &low.img, &big.img})
        FillMemImageRectangle(b, nullptr, 0xFF);
    BuildBlendImageToneTable(0, 0);
    // 2 wide, 1 high, and larger both ways; only the last draws.
    EXPECT_FALSE(Draws(src.img, fine, &narrow.img));
    EXPECT_FALSE(Draws(src.img, fine, &low.img));
    EXPECT_TRUE(Draws(src.img, fine, &big.img));

    // Kinds: the target must be of the source's kind and pixel size, and
    // only kinds 0 and 1 are drawn.
    ScopedMemImage src16(3, 2, MEMIMG_KIND_RGB565);
    FillMemImageRectangle(&src16.img, nullptr, 0xFFFF);
    // A 32-bit source onto a 5-6-5 target, a 5-6-5 source onto a 32-bit target, and a 5-6-5 source
    // onto a 5-6-5 target made with palette argument 1 all draw nothing.
    EXPECT_FALSE(Draws(src.img, fine, nullptr, MEMIMG_KIND_RGB565));
    EXPECT_FALSE(Draws(src16.img, fine, nullptr, MEMIMG_KIND_RGB32));
    EXPECT_FALSE(Draws(src16.img, fine, nullptr, MEMIMG_KIND_RGB565, 1));
    EXPECT_TRUE(Draws(src16.img, fine));
    ScopedMemImage src8(3, 2, MEMIMG_KIND_ALPHA8), src16d(3, 2, MEMIMG_KIND_DEPTH16);
    FillMemImageRectangle(&src8.img, nullptr, 0xFF);
    FillMemImageRectangle(&src16d.img, nullptr, 0xFFFF);
    // 8-bit alpha and 16-bit depth sources draw nothing, even onto a target of their own kind.
    EXPECT_FALSE(Draws(src8.img, fine));
    EXPECT_FALSE(Draws(src16d.img, fine));
}

// A palette count above 256 copies 256 entries and draws as with 256.
TEST_F(ScaledBlit, PaletteCountIsClampedTo256)
{
    for (int kind = 0; kind <= 1; kind++) {
        const Scene s = MakeScene(kind, PALETTE, (uint32_t)(90 + kind));
        // The reference draw, with the palette count as set up.
        const std::vector<uint32_t> normal = DrawScene(s, 3, 255, WHITE, 0, false);
        MEMIMG srcImg, target;
        SetupBlitSource(srcImg, s.src, false);
        // Raised after setup, so only the blit sees the count of 100000.
        srcImg.Body->PaletteCount = 100000;
        SetupBlitTarget(target, s.start);
        g_DrawSettings.DrawArea = RECT{0, 0, 10, 8};
        SetBlend(3, 255);
        // The same mirrored rect as DrawScene uses.
        const int rect[4] = {9, 1, 1, 7};
        RasterBlitImageScaled(&target, &srcImg, rect, 0, nullptr);
        EXPECT_EQ(normal, ReadBlitTarget(target).px) << kind;
        FreeMemImage(&srcImg);
        FreeMemImage(&target);
    }
}

} // namespace
