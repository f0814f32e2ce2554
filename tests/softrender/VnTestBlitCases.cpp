// Hand-worked pixels of the unscaled blit: rounding of each loop, the
// packed and pair forms, byte 3 on 32-bit targets, alpha and key rules,
// the MMX loops and where the transparent-run path differs. The reference
// model must give the same values.
#include <ostream>
#include <vector>

#include "VnSoftRenderTestUtil.h"
#include "VnTestBlitReference.h"

using namespace Vornel;
using namespace VornelTest;

namespace {

// PALETTE reads src as indices into pal, DIRECT as pixels in the target's format, and ALPHA as the
// alpha-carrying form; the last two choices are passed as flags to the reference source.
enum Family { PALETTE, DIRECT, ALPHA };

// Describes one single-row draw at the origin: src over dst must give expected from the engine on
// both SSE2 settings and from the reference model.
struct HandCase {
    const char *name;
    // 0 selects 16-bit and 1 selects 32-bit pixels, for both source and target.
    int kind;
    Family family;
    // dst and expected need the same length, since expected is compared with the whole target row.
    std::vector<uint32_t> src; // one row: indices, colour words (alpha << 16) or 32-bit pixels
    std::vector<uint32_t> dst;
    std::vector<uint32_t> expected;
    // These are the draw's blend mode and param; case names write param as p, so mode 1 at p 128
    // is the halving case.
    int mode, param;
    uint32_t bright;
    int useKey;
    // The key value is kept with the source; it only matters when useKey is nonzero, as in the
    // cases with flag 1 or 2.
    uint32_t key;
    std::vector<uint32_t> pal; // entries from index 0; index 255 is the last when 256 are given
    bool blendFull;           // a blend image of tone 255
    // Set as the system's MMX flag for the engine, and passed as mmx == 1 to the model.
    int mmx;
    bool runs; // drawn with a valid run table and key 1
};

// Lets gtest print a failing parameter as its case name rather than as raw struct bytes.
void PrintTo(const HandCase &c, std::ostream *os) { *os << c.name; }

// This is the same value as SetBlend's default bright colour; the cases described as "with a
// bright colour" pass other values, such as 0xFEFEFE.
const uint32_t WHITE = 0xFFFFFF;

// Builds 256 entries, all zero except index 3 and index 255, so a case can put the key value
// 0xFFFF at index 255 and a distinct colour at index 3.
std::vector<uint32_t> PaletteWith255(uint32_t at3, uint32_t at255)
{
    std::vector<uint32_t> pal(256, 0);
    pal[3] = at3;
    pal[255] = at255;
    return pal;
}

// Expected words are worked by hand. For example, halving 0xFFFF over 0x0000 gives 0x7BEF, fields
// 15, 31 and 15, which is each full field halved and rounded down. Multiplying white by white
// gives 0xF7DE, fields 30, 62 and 30, one step below full.
const HandCase CASES[] = {
    // 16-bit targets.
    {"lerp at p 2 keeps the target", 0, DIRECT, {0xFFFF}, {0x1234}, {0x1234}, 1, 2, WHITE, 0, 0, {}, false, 0, false},
    {"lerp at p 253 copies", 0, DIRECT, {0xFFFF}, {0x1234}, {0xFFFF}, 1, 253, WHITE, 0, 0, {}, false, 0, false},
    {"lerp at p 4 weighs 1/63", 0, DIRECT, {0xFFFF}, {0x0000}, {0x0020}, 1, 4, WHITE, 0, 0, {}, false, 0, false},
    {"halving at p 128", 0, DIRECT, {0xFFFF}, {0x0000}, {0x7BEF}, 1, 128, WHITE, 0, 0, {}, false, 0, false},
    {"blend tone 255 at p 128", 0, DIRECT, {0xFFFF}, {0x0000}, {0x7BEF}, 1, 128, WHITE, 0, 0, {}, true, 0, false},
    {"add at p 255 alone drops the OR step", 0, DIRECT, {0xF800}, {0x0800}, {0xF000}, 2, 255, WHITE, 0, 0, {}, false,
     0, false},
    {"add at p 254 saturates red", 0, DIRECT, {0xF800}, {0x0800}, {0xF800}, 2, 254, WHITE, 0, 0, {}, false, 0, false},
    {"add pair carries into the second blue", 0, DIRECT, {0xF800, 0x0000}, {0xF000, 0x0000}, {0xF800, 0x0001}, 2, 255,
     WHITE, 0, 0, {}, false, 0, false},
    {"subtract at p 0 from a palette source", 0, PALETTE, {0, 0}, {0x0000, 0xFFFF}, {0x0800, 0xFFDF}, 3, 0, WHITE, 0,
     0, {0x1234}, false, 0, false},
    {"subtract at p 0 from a direct source", 0, DIRECT, {0x1234, 0x1234}, {0x0000, 0xFFFF}, {0x0000, 0xFFFF}, 3, 0,
     WHITE, 0, 0, {}, false, 0, false},
    {"multiply white by white", 0, DIRECT, {0xFFFF}, {0xFFFF}, {0xF7DE}, 4, 0, WHITE, 0, 0, {}, false, 0, false},
    {"multiply keeps alpha 0 and blacks", 0, ALPHA, {0xFFFF}, {0x1234}, {0x0000}, 4, 0, WHITE, 1, 0, {}, false, 0,
     false},
    {"inverted black at p 255", 0, DIRECT, {0x0000}, {0x1234}, {0xFFFF}, 10, 255, WHITE, 0, 0, {}, false, 0, false},
    {"inverted at p 0 has no shortcut", 0, DIRECT, {0x0000}, {0x1234}, {0x1234}, 10, 0, WHITE, 0, 0, {}, false, 0,
     false},
    {"alpha source copy with the key", 0, ALPHA, {0x0000FFFF, 0x00FFFFFF, 0x0080FFFF}, {0x1111, 0x1111, 0x0000},
     {0x1111, 0xFFFF, 0x7BEF}, 0, 0, WHITE, 1, 0, {}, false, 0, false},
    {"alpha source copy without the key ignores alpha", 0, ALPHA, {0x0000FFFF, 0xAAFFFFFF, 0x0080FFFF},
     {0x1111, 0x1111, 0x0000}, {0xFFFF, 0xFFFF, 0xFFFF}, 0, 0, WHITE, 0, 0, {}, false, 0, false},
    {"alpha 0 with a bright colour weighs nothing", 0, ALPHA, {0x0000FFFF}, {0x1234}, {0x1234}, 0, 0, 0xFEFEFE, 0, 0,
     {}, false, 0, false},
    {"multiply-blend keeps green's fine product", 0, ALPHA, {0x00C80020}, {0x0120}, {0x0040}, 11, 255, WHITE, 1, 0,
     {}, false, 0, false},
    {"multiply-blend with a bright colour", 0, ALPHA, {0x00C80020}, {0x0120}, {0x0020}, 11, 255, 0xFFFFFE, 1, 0, {},
     false, 0, false},
    {"palette key 0xFFFF skips index 255 in the copy", 0, PALETTE, {255, 3}, {0, 0}, {0, 0x1234}, 0, 0, WHITE, 1,
     0xFFFF, PaletteWith255(0x1234, 0xFFFF), false, 0, false},
    {"palette key 0xFFFF matches nothing with a bright colour", 0, PALETTE, {255, 3}, {0, 0}, {0xF7DE, 0x0A13}, 0, 0,
     0xFEFEFE, 1, 0xFFFF, PaletteWith255(0x1234, 0xFFFF), false, 0, false},
    {"palette key 0xFFFF matches nothing in multiply", 0, PALETTE, {255, 3}, {0xFFFF, 0xFFFF}, {0xF7DE, 0x0A13}, 4, 0,
     WHITE, 1, 0xFFFF, PaletteWith255(0x1234, 0xFFFF), false, 0, false},
    {"palette key 0xFFFF skips index 255 in the halving", 0, PALETTE, {255, 3}, {0, 0}, {0, 0x090A}, 1, 128, WHITE,
     1, 0xFFFF, PaletteWith255(0x1234, 0xFFFF), false, 0, false},
    {"key flag 2 keys", 0, DIRECT, {0x1234, 0x5678}, {0, 0}, {0, 0x5678}, 0, 0, WHITE, 2, 0x1234, {}, false, 0, false},
    {"four indices equal to the key pattern are skipped whole", 0, PALETTE, {0, 1, 1, 1, 0}, {0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0}, 0, 0, WHITE, 1, 0x100, {0x1111, 0x2222}, false, 0, false},
    {"a key above 255 matches no index in the one-pixel loops", 0, PALETTE, {0, 1, 1, 1, 0}, {0, 0, 0, 0, 0},
     {0x1110, 0x2221, 0x2221, 0x2221, 0x1110}, 0, 0, 0xFFFFFE, 1, 0x100, {0x1111, 0x2222}, false, 0, false},

    // 32-bit targets.
    {"saturating MMX add", 1, DIRECT, {0xFF808080}, {0xFF808080}, {0xFFFFFFFF}, 2, 255, WHITE, 0, 0, {}, false, 1,
     false},
    {"add at p 255 without MMX drops the OR step", 1, DIRECT, {0xFF808080}, {0xFF808080}, {0x01FFFFFF}, 2, 255, WHITE,
     0, 0, {}, false, 0, false},
    {"add at p 254 loses byte 3", 1, DIRECT, {0xFF808080}, {0xFF808080}, {0x00FFFFFF}, 2, 254, WHITE, 0, 0, {}, false,
     1, false},
    {"saturating MMX subtract", 1, DIRECT, {0x00010101}, {0xFF000000}, {0xFF000000}, 3, 255, WHITE, 0, 0, {}, false, 1,
     false},
    {"packed subtract without MMX", 1, DIRECT, {0x00010101}, {0xFF000000}, {0x00010000}, 3, 255, WHITE, 0, 0, {}, false,
     0, false},
    {"subtract at p 0 from a palette source", 1, PALETTE, {0}, {0xFF000000}, {0x00010100}, 3, 0, WHITE, 0, 0,
     {0x123456}, false, 0, false},
    {"subtract at p 0 from a direct source", 1, DIRECT, {0x123456}, {0xFF000000}, {0xFF000000}, 3, 0, WHITE, 0, 0, {},
     false, 0, false},
    {"halving clears byte 3", 1, DIRECT, {0xFFFFFFFF}, {0xAB000000}, {0x007F7F7F}, 1, 128, WHITE, 0, 0, {}, false, 0,
     false},
    {"MMX halving clears byte 3", 1, DIRECT, {0xFFFFFFFF}, {0xAB000000}, {0x007F7F7F}, 1, 128, WHITE, 0, 0, {}, false,
     1, false},
    {"blend at p 127 keeps byte 3", 1, DIRECT, {0xFFFFFFFF}, {0xAB000000}, {0xAB7E7E7E}, 1, 127, WHITE, 0, 0, {},
     false, 1, false},
    {"blend at p 254 keeps byte 3", 1, DIRECT, {0xFFFFFFFF}, {0xAB000000}, {0xABFDFDFD}, 1, 254, WHITE, 0, 0, {},
     false, 0, false},
    {"multiply keeps byte 3", 1, DIRECT, {0xFFFFFFFF}, {0xABFFFFFF}, {0xABFEFEFE}, 4, 0, WHITE, 0, 0, {}, false, 0,
     false},
    {"multiply by alpha 0 blacks the channels", 1, ALPHA, {0x00FFFFFF}, {0xAB123456}, {0xAB000000}, 4, 0, WHITE, 1, 0,
     {}, false, 0, false},
    {"inverted black stops one below", 1, DIRECT, {0x00000000}, {0xAB123456}, {0xABFEFEFE}, 10, 255, WHITE, 0, 0, {},
     false, 0, false},
    {"copy with a bright colour keeps byte 3", 1, DIRECT, {0x12FF4080}, {0xAB000000}, {0xAB802040}, 0, 0, 0x808080, 0,
     0, {}, false, 0, false},
    {"copy writes all four bytes", 1, DIRECT, {0x12FF4080}, {0xAB000000}, {0x12FF4080}, 0, 0, WHITE, 0, 0, {}, false,
     0, false},
    {"alpha source copy without the key", 1, ALPHA, {0x40112233}, {0xAB000000}, {0x40112233}, 0, 0, WHITE, 0, 0, {},
     false, 0, false},
    {"alpha source copy with the key", 1, ALPHA, {0x40FFFFFF}, {0xAB000000}, {0xAB3F3F3F}, 0, 0, WHITE, 1, 0, {}, false,
     0, false},
    {"direct key compares byte 3", 1, DIRECT, {0xFFFF00FF, 0x00FF00FF}, {0, 0}, {0xFFFF00FF, 0}, 0, 0, WHITE, 1,
     0x00FF00FF, {}, false, 0, false},

    // Transparent-run path where it differs from the per-pixel loops.
    {"runs: blend at p 4 by the signed table", 0, DIRECT, {0xFFFF}, {0x0000}, {0x0000}, 1, 4, WHITE, 1, 0, {}, false, 0,
     true},
    {"runs: blend at p 253 by the signed table", 0, DIRECT, {0xFFFF}, {0x1234}, {0xF7DE}, 1, 253, WHITE, 1, 0, {},
     false, 0, true},
    {"runs: no halving at p 128", 1, DIRECT, {0xFFFFFFFF}, {0xAB000000}, {0xAB7F7F7F}, 1, 128, WHITE, 1, 0, {}, false,
     1, true},
    {"runs: 16-bit add at p 255 with the OR step", 0, DIRECT, {0xF800}, {0x0800}, {0xF800}, 2, 255, WHITE, 1, 0, {},
     false, 0, true},
    {"runs: 32-bit add at p 255 ignores MMX", 1, DIRECT, {0xFF808080}, {0xFF808080}, {0x01FFFFFF}, 2, 255, WHITE, 1, 0,
     {}, false, 1, true},
    {"runs: 32-bit subtract at p 255 ignores MMX", 1, DIRECT, {0x00010101}, {0xFF000000}, {0x00010000}, 3, 255, WHITE,
     1, 0, {}, false, 1, true},
    {"runs: multiply leaves alpha 0 alone", 1, ALPHA, {0x00FFFFFF, 0xFFFFFFFF, 0x80FFFFFF},
     {0xAB123456, 0xAB123456, 0xAB123456}, {0xAB123456, 0xAB113355, 0xAB08192A}, 4, 0, WHITE, 1, 0, {}, false, 0, true},
    {"per pixel: multiply blacks alpha 0", 1, ALPHA, {0x00FFFFFF, 0xFFFFFFFF, 0x80FFFFFF},
     {0xAB123456, 0xAB123456, 0xAB123456}, {0xAB000000, 0xAB113355, 0xAB08192A}, 4, 0, WHITE, 1, 0, {}, false, 0,
     false},
    {"runs: alpha pixels equal to the key are drawn", 1, ALPHA, {0x80102030}, {0x00000000}, {0x00081018}, 0, 0, WHITE,
     1, 0x80102030, {}, false, 0, true},
};

// Each case sets MMX and the test sweeps SSE2, so both system flags are saved here and restored
// after the case.
class BlitHandCases : public SoftRenderTest, public ::testing::WithParamInterface<HandCase> {
protected:
    void SetUp() override
    {
        SoftRenderTest::SetUp();
        m_mmxBefore = g_System.MmxAvailable;
        m_sse2Before = g_System.Sse2Available;
        BuildBlendImageToneTable(0, 0); // every blend byte weighs 255
    }
    void TearDown() override
    {
        g_System.MmxAvailable = m_mmxBefore;
        g_System.Sse2Available = m_sse2Before;
        SoftRenderTest::TearDown();
    }

private:
    int32_t m_mmxBefore = 0, m_sse2Before = 0;
};

TEST_P(BlitHandCases, EngineAndModelGiveTheWorkedPixels)
{
    const HandCase &c = GetParam();
    // The row width comes from src; the draw area below spans dst, which every case gives with the
    // same length.
    const int w = (int)c.src.size();
    BlitRefSource src{c.kind, c.family == PALETTE, c.family == ALPHA, w, 1, c.src, c.pal, c.key};
    // Padded to 256 entries so that any index is in range, whether the case gave one entry, two,
    // or a full palette.
    src.pal.resize(256, 0);
    // Holds the initial dst row. Each engine pass copies it into a fresh target, and only
    // afterwards does RefBlitImage draw into it, so the model check must stay after the loop.
    BlitRefTarget expectedByModel{c.kind, (int)c.dst.size(), 1, c.dst};
    // Every blend byte is 0x5A, but the tone table built in SetUp maps all bytes to 255, so cases
    // with blendFull see full tone at each pixel.
    const BlitRefBlend blend{w, 1, std::vector<uint8_t>((size_t)w, 0x5A), BlendImageToneTable};

    // The engine images are built from the same descriptions the model reads, so both sides start
    // from the same pixels, palette and key.
    MEMIMG srcImg, blendImg;
    SetupBlitSource(srcImg, src, c.runs);
    SetupBlitBlend(blendImg, blend);
    SetDrawArea(0, 0, (int)c.dst.size(), 1);
    SetBlend(c.mode, c.param, c.bright);
    // Set once before the loop; only the SSE2 flag changes between the two passes.
    g_System.MmxAvailable = c.mmx;
    // The plain kernels and the SSE2 loops give the same worked pixels.
    for (int sse2 = 0; sse2 <= 1; sse2++) {
        // A fresh target is made for each pass, so the SSE2 pass starts from dst and not from the
        // first pass's output.
        MEMIMG target;
        SetupBlitTarget(target, expectedByModel);
        g_System.Sse2Available = sse2;
        // Drawn at the origin inside an area of dst's size, so nothing is clipped and src pixel i
        // lands on target pixel i.
        RasterBlitImage(&target, &srcImg, 0, 0, c.useKey, c.blendFull ? &blendImg : nullptr);
        EXPECT_EQ(c.expected, ReadBlitTarget(target).px) << c.name << ", SSE2 flag " << sse2;
        FreeMemImage(&target);
    }

    // The model state mirrors the engine setup: blend mode, param, bright colour, the same one-row
    // draw area, and MMX as a flag.
    const BlitRefState st{c.mode, c.param, c.bright, 0, 0, (int)c.dst.size(), 1, c.mmx == 1};
    RefBlitImage(expectedByModel, src, 0, 0, c.useKey, c.blendFull ? &blend : nullptr, st, c.runs);
    EXPECT_EQ(c.expected, expectedByModel.px) << "model: " << c.name;
    // Images are freed by hand; the fixture's TearDown compares tracked block counts, so a missed
    // free fails the case.
    FreeMemImage(&srcImg);
    FreeMemImage(&blendImg);
}

// Creates one test per CASES entry; PrintTo puts the case name in the failure output.
INSTANTIATE_TEST_SUITE_P(Worked, BlitHandCases, ::testing::ValuesIn(CASES));

} // namespace
