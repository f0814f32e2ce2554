// Entry of the unscaled blit: refusals, the palette copy, a blend image
// smaller than the source, when the transparent-run path is taken, and how
// the run codes are walked.
#include <string.h>

#include <vector>

#include "VnSoftRenderTestUtil.h"
#include "VnTestBlitReference.h"
#include "softrender/VnBlitInternal.h"

using namespace Vornel;
using namespace VornelTest;

namespace {

// Copies pitch times height bytes of the body, so row padding is compared as well and a write
// anywhere in the buffer shows up.
std::vector<uint8_t> PixelBytes(const MEMIMG &img)
{
    const uint8_t *p = img.Body->Pixels;
    return std::vector<uint8_t>(p, p + (size_t)img.Body->Pitch * img.Body->Height);
}

// Every byte, padding included, gets seed + 7i, so the target starts 90, 97, 104. The seeds 3 and
// 90 keep source and target bytes apart, so a copy would be seen.
void FillBytes(MEMIMG &img, uint8_t seed)
{
    for (int i = 0; i < img.Body->Pitch * img.Body->Height; i++)
        img.Body->Pixels[i] = (uint8_t)(seed + i * 7);
}

class BlitEntry : public SoftRenderTest {};

// Each pair below is a combination the draw is expected to refuse: mismatched kinds, a target with
// palette or alpha, or kinds 2 and 3. An accepted draw at (1, 1) would change the target.
TEST_F(BlitEntry, RefusedImagesAreLeftUntouched)
{
    struct Refusal {
        const char *name;
        int sourceKind, targetKind, targetPalette, targetAlpha;
    } const cases[] = {
        {"kinds differ", 0, 1, 0, 0},
        {"kinds differ the other way", 1, 0, 0, 0},
        {"target with a palette", 1, 1, 1, 0},
        {"target with alpha", 1, 1, 0, 1},
        {"16-bit target with alpha", 0, 0, 0, 1},
        {"blend images", 2, 2, 0, 0},
        {"depth images", 3, 3, 0, 0},
    };
    for (const Refusal &c : cases) {
        MEMIMG source = {}, target = {};
        ASSERT_EQ(0, SetupMemImage(&source, 6, 4, -1, 0, c.sourceKind, 0, 0, 0, nullptr));
        ASSERT_EQ(0, SetupMemImage(&target, 8, 6, -1, 0, c.targetKind, c.targetPalette, c.targetAlpha, 0, nullptr));
        FillBytes(source, 3);
        FillBytes(target, 90);
        const std::vector<uint8_t> before = PixelBytes(target);
        SetDrawArea(0, 0, 8, 6);
        RasterBlitImage(&target, &source, 1, 1, 0, nullptr);
        EXPECT_EQ(before, PixelBytes(target)) << c.name;
        FreeMemImage(&source);
        FreeMemImage(&target);
    }
}

TEST_F(BlitEntry, FarPositionsDrawNothing)
{
    // Positions near the int32 limits check that adding the source size cannot wrap back into the
    // area; -6 and 8 put the 6-wide source just past the left and right edges.
    const int32_t positions[][2] = {{INT32_MAX, 0}, {0, INT32_MAX}, {INT32_MIN, 0}, {0, INT32_MIN},
                                    {INT32_MAX - 2, INT32_MIN}, {-6, 0}, {8, 0}};
    MEMIMG source = {}, target = {};
    ASSERT_EQ(0, NewMemImage(&source, 6, 4, 1));
    ASSERT_EQ(0, NewMemImage(&target, 8, 6, 1));
    FillImage(source, 0x00FFFFFF);
    FillImage(target, 0);
    SetDrawArea(0, 0, 8, 6);
    for (const auto &at : positions) {
        RasterBlitImage(&target, &source, at[0], at[1], 0, nullptr);
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 8; x++)
                ASSERT_EQ(0u, ReadPixel(target, x, y)) << "drawn at " << at[0] << "," << at[1];
    }
    FreeMemImage(&source);
    FreeMemImage(&target);
}

TEST_F(BlitEntry, PaletteIsCopiedForEachDrawnPaletteSource)
{
    for (int kind = 0; kind <= 1; kind++) {
        MEMIMG source = {}, target = {};
        ASSERT_EQ(0, SetupMemImage(&source, 4, 4, -1, 0, kind, 1, 0, 0, nullptr));
        ASSERT_EQ(0, NewMemImage(&target, 8, 8, kind));
        // Each offset gets a distinct byte, so a short, shifted or partial copy fails the
        // comparison.
        for (int i = 0; i < 1024; i++)
            source.Body->PaletteBlock[i] = (uint8_t)(i * 13 + 1);
        source.Body->PaletteCount = 256;
        // That is 256 entries at 2 bytes each for kind 0, and at 4 bytes each for kind 1.
        const size_t copied = kind == 0 ? 512 : 1024;
        SetDrawArea(0, 0, 8, 8);

        memset(BlitPaletteScratch, 0xEE, sizeof BlitPaletteScratch);
        // At x 20 the 4-wide source lies wholly to the right of the 8-wide area, so no palette
        // bytes may be copied.
        RasterBlitImage(&target, &source, 20, 0, 1, nullptr);
        for (uint8_t byte : BlitPaletteScratch)
            ASSERT_EQ(0xEE, byte) << "kind " << kind << ": a draw outside the area copies nothing";

        RasterBlitImage(&target, &source, 2, 2, 1, nullptr);
        EXPECT_EQ(0, memcmp(BlitPaletteScratch, source.Body->PaletteBlock, copied)) << "kind " << kind;
        // Bytes past the copied length must keep the 0xEE fill: a 16-bit source copies no more
        // than its 512 bytes.
        for (size_t i = copied; i < sizeof BlitPaletteScratch; i++)
            ASSERT_EQ(0xEE, BlitPaletteScratch[i]) << "kind " << kind << " byte " << i;
        FreeMemImage(&source);
        FreeMemImage(&target);
    }
}

// A blend image smaller than the source limits the drawn part to what it
// covers, so nothing beyond it is read.
TEST_F(BlitEntry, SmallBlendImageLimitsTheDrawnPart)
{
    // Border 0 and range 0 make every tone 255, so the 0x80 blend bytes add no weight of their
    // own; only coverage decides what is drawn.
    BuildBlendImageToneTable(0, 0);
    for (int kind = 0; kind <= 1; kind++) {
        MEMIMG source = {}, target = {}, blend = {};
        ASSERT_EQ(0, SetupMemImage(&source, 6, 4, -1, 0, kind, 0, 0, 0, nullptr));
        ASSERT_EQ(0, NewMemImage(&target, 10, 8, kind));
        ASSERT_EQ(0, SetupMemImage(&blend, 3, 2, -1, 0, MEMIMG_KIND_ALPHA8, 0, 0, 0, nullptr));
        const uint32_t white = kind == 0 ? 0xFFFF : 0x00FFFFFF;
        FillImage(source, white);
        FillImage(target, 0);
        FillImage(blend, 0x80);
        SetDrawArea(0, 0, 10, 8);
        RasterBlitImage(&target, &source, 2, 1, 0, &blend);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 10; x++) {
                // The 3x2 blend image, placed with the source at (2, 1), covers target x 2 to 4
                // and y 1 to 2.
                const bool covered = x >= 2 && x < 5 && y >= 1 && y < 3;
                // Tone 255: d + (s - d) * 255 / 256 rounds white one step down.
                const uint32_t drawn = kind == 0 ? 0xF7DE : 0x00FEFEFE;
                EXPECT_EQ(covered ? drawn : 0u, ReadPixel(target, x, y)) << "kind " << kind << " at " << x << "," << y;
            }
        FreeMemImage(&source);
        FreeMemImage(&target);
        FreeMemImage(&blend);
    }
}

// The first blend byte used is the blend image's pixel at the clip offset.
TEST_F(BlitEntry, ClippedDrawReadsBlendAtTheSourcePosition)
{
    BuildBlendImageToneTable(128, 255); // tone = byte
    MEMIMG source = {}, target = {}, blend = {};
    ASSERT_EQ(0, NewMemImage(&source, 4, 3, 1));
    ASSERT_EQ(0, NewMemImage(&target, 6, 6, 1));
    ASSERT_EQ(0, SetupMemImage(&blend, 4, 3, -1, 0, MEMIMG_KIND_ALPHA8, 0, 0, 0, nullptr));
    FillImage(source, 0x00FFFFFF);
    FillImage(target, 0);
    // Blend bytes 16 * (4y + x) run from 0 to 176 and differ at each pixel, so a target value
    // shows which blend pixel was used.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            WritePixel(blend, x, y, (uint32_t)(16 * (y * 4 + x)));
    SetDrawArea(0, 0, 6, 6);
    // At (-2, -1) the draw is clipped to source x 2 to 3 and y 1 to 2, which land on target x 0 to
    // 1 and y 0 to 1.
    RasterBlitImage(&target, &source, -2, -1, 0, &blend);
    // Target (0, 0) shows source (2, 1): blend byte 16 * 6 = 96; 255 * 96 / 256 = 95.
    EXPECT_EQ(0x005F5F5Fu, ReadPixel(target, 0, 0));
    EXPECT_EQ(0x006F6F6Fu, ReadPixel(target, 1, 0)); // byte 112
    EXPECT_EQ(0x009F9F9Fu, ReadPixel(target, 0, 1)); // byte 160
    // Target x 2 would be source x 4, past the 4-wide source, so it stays black.
    EXPECT_EQ(0u, ReadPixel(target, 2, 0));
    FreeMemImage(&source);
    FreeMemImage(&target);
    FreeMemImage(&blend);
}

// Run codes that say "all transparent" over opaque pixels show which path
// drew: the run path follows the codes, the per-pixel path the pixels.
class BlitRunChoice : public SoftRenderTest {
protected:
    void SetUp() override
    {
        SoftRenderTest::SetUp();
        // Creates a 5x3 source whose body carries a RunTable, which SetUp fills by hand.
        ASSERT_EQ(0, SetupMemImage(&m_source, 5, 3, -1, 0x1234, 1, 0, 0, 1, nullptr));
        ASSERT_EQ(0, NewMemImage(&m_target, 9, 7, 1));
        FillImage(m_source, 0x00ABCDEF);
        uint8_t *code = m_source.Body->RunTable;
        // Each row gets one run code for its five pixels and an end code, claiming all are
        // transparent even though every pixel holds 0x00ABCDEF.
        for (int y = 0; y < 3; y++) {
            *code++ = 4; // five transparent pixels
            *code++ = 192;
        }
        // Marked valid so the run path can be chosen; one check below clears it to force the
        // per-pixel path.
        m_source.Body->RunTableValid = 1;
        FillImage(m_target, 0);
        SetDrawArea(0, 0, 9, 7);
    }
    void TearDown() override
    {
        FreeMemImage(&m_source);
        FreeMemImage(&m_target);
        SoftRenderTest::TearDown();
    }
    // Counts target pixels equal to the source colour; the target starts at 0, so each counted
    // pixel was drawn.
    int DrawnPixels()
    {
        int n = 0;
        for (int y = 0; y < 7; y++)
            for (int x = 0; x < 9; x++)
                n += ReadPixel(m_target, x, y) == 0x00ABCDEF;
        return n;
    }
    MEMIMG m_source = {}, m_target = {};
};

TEST_F(BlitRunChoice, WholeKeyedDrawFollowsTheCodes)
{
    // The source is fully inside the area with key flag 1, so the codes are followed and hide
    // every pixel.
    RasterBlitImage(&m_target, &m_source, 2, 2, 1, nullptr);
    EXPECT_EQ(0, DrawnPixels());
}

TEST_F(BlitRunChoice, OtherDrawsTestEachPixel)
{
    // These draws test each pixel, so the opaque pixels are drawn: all 15 of the 5x3 source unless
    // the draw is clipped.
    RasterBlitImage(&m_target, &m_source, 2, 2, 2, nullptr);
    EXPECT_EQ(15, DrawnPixels()) << "key flag 2";
    FillImage(m_target, 0);
    RasterBlitImage(&m_target, &m_source, 2, 2, 0, nullptr);
    EXPECT_EQ(15, DrawnPixels()) << "key off";
    FillImage(m_target, 0);
    // At x 5 the 9-wide area clips the 5-wide source to 4 columns, giving 4 x 3 = 12 drawn pixels.
    RasterBlitImage(&m_target, &m_source, 5, 2, 1, nullptr);
    EXPECT_EQ(12, DrawnPixels()) << "one column over the edge";
    FillImage(m_target, 0);
    m_source.Body->RunTableValid = 0;
    RasterBlitImage(&m_target, &m_source, 2, 2, 1, nullptr);
    EXPECT_EQ(15, DrawnPixels()) << "table not valid";
    m_source.Body->RunTableValid = 1;

    // A view of the whole size can still start inside a larger body.
    MEMIMG region = {};
    // A 4x2 view from (1, 1) covers its whole own size yet starts inside the body; the count of 8
    // = 4 x 2 shows that the per-pixel path drew it.
    ShareMemImageRegion(&region, &m_source, 1, 1, 4, 2);
    FillImage(m_target, 0);
    RasterBlitImage(&m_target, &region, 2, 2, 1, nullptr);
    EXPECT_EQ(8, DrawnPixels()) << "region view";
    FreeMemImage(&region);
}

// Hand-written codes: long runs, every end code, rows that are wholly
// transparent, and the blend pointer moving over transparent runs.
TEST_F(BlitEntry, RunCodesAreWalkedRowByRow)
{
    // Rows 66 pixels wide can hold runs of 64 pixels with pixels left over, as the code comments
    // describe.
    const int W = 66, H = 4;
    BuildBlendImageToneTable(128, 255); // tone = byte
    MEMIMG source = {}, target = {}, blend = {};
    ASSERT_EQ(0, SetupMemImage(&source, W, H, -1, 0, 1, 0, 0, 1, nullptr));
    ASSERT_EQ(0, NewMemImage(&target, W + 2, H + 2, 1));
    ASSERT_EQ(0, SetupMemImage(&blend, W, H, -1, 0, MEMIMG_KIND_ALPHA8, 0, 0, 0, nullptr));
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            WritePixel(source, x, y, 0x00FFFFFF);
            // Blend bytes change along each row, so a blend pointer that did not advance over
            // transparent runs would give wrong tones to later drawn pixels.
            WritePixel(blend, x, y, (uint32_t)((x * 3 + y) & 0xFF));
        }
    const std::vector<uint8_t> codes = {
        127, 64, 0, 193,  // row 0: 64 + 1 drawn, 1 transparent; end 193
        63, 1, 192,       // row 1: all transparent
        0, 127, 0, 255,   // row 2: 1 transparent, 64 drawn, 1 transparent; end 255
        65, 63, 200,      // row 3: 2 drawn, 64 transparent; end 200
    };
    memcpy(source.Body->RunTable, codes.data(), codes.size());
    source.Body->RunTableValid = 1;
    FillImage(target, 0);
    SetDrawArea(0, 0, W + 2, H + 2);
    // Plain copy mode is used, so the tone alone sets each drawn value.
    SetBlend(0, 0);
    RasterBlitImage(&target, &source, 1, 1, 1, &blend);

    // Lists the drawn source pixels per row, as the code comments give them: row 0 x 0 to 64, row
    // 1 none, row 2 x 1 to 64, row 3 x 0 to 1.
    auto drawn = [](int x, int y) {
        switch (y) {
        case 0: return x < 65;
        case 2: return x >= 1 && x < 65;
        case 3: return x < 2;
        default: return false;
        }
    };
    for (int ty = 0; ty < H + 2; ty++)
        for (int tx = 0; tx < W + 2; tx++) {
            // The source is drawn at (1, 1), so target (tx, ty) shows source (tx - 1, ty - 1) and
            // the one-pixel border stays 0.
            const int x = tx - 1, y = ty - 1;
            uint32_t expected = 0;
            if (x >= 0 && x < W && y >= 0 && y < H && drawn(x, y)) {
                // White weighed by tone t gives 255 * t / 256 per channel; for example, at x 10, y
                // 2 the byte is 32 and 8160 / 256 = 31.
                const uint32_t c = 255u * ((x * 3 + y) & 0xFF) / 256;
                expected = c | c << 8 | c << 16;
            }
            ASSERT_EQ(expected, ReadPixel(target, tx, ty)) << "at " << tx << "," << ty;
        }
    FreeMemImage(&source);
    FreeMemImage(&target);
    FreeMemImage(&blend);
}

} // namespace
