// Rotated blit pixels: the mode entry rules in every variant, the worked
// values of every mode, and a seeded sweep of modes, variants, turns,
// scales and draw areas against the model.
#include <vector>

#include "VnSoftRenderTestUtil.h"
#include "VnTestRotatedReference.h"

using namespace Vornel;
using namespace VornelTest;

namespace {

// The fixture adds nothing of its own: setup comes from ToneIdentityTest, and each test sets its
// draw area and blend state before drawing.
class RotatedPixelTest : public ToneIdentityTest {};

// PALETTE sources hold indices looked up in a palette, ALPHA sources carry a per-pixel alpha, and
// DIRECT sources set neither flag when passed to MakeSweepSource.
enum Family { PALETTE, DIRECT, ALPHA };

// A named source kind and family. Kind 0 is the 16-bit 5-6-5 form and kind 1 the 32-bit form, as
// the worked cases' names and values show; targets are made with the same kind, because the model
// draws nothing when the kinds differ.
struct Variant {
    const char *name;
    int kind;
    Family family;
};
// Each of the two kinds crossed with the three families; the names are what failure traces print.
const Variant VARIANTS[] = {{"A", 0, PALETTE}, {"B", 0, DIRECT}, {"B alpha", 0, ALPHA},
                            {"C", 1, PALETTE}, {"D", 1, DIRECT}, {"D alpha", 1, ALPHA}};

BlitRefSource SweepSource(int kind, Family family, uint32_t seed, int w, int h)
{
    // Only the two flags depend on the family, so DIRECT gives a source with neither a palette nor
    // an alpha.
    return MakeSweepSource(kind, family == PALETTE, family == ALPHA, seed, w, h);
}

// ---- Mode entry ---------------------------------------------------------------

struct Choice {
    // blend passes a blend image; key turns the draw's key test on (the RotDraw key is only 0 or 1
    // here, and the compared value is the source's own key); white picks the bright 0xFFFFFF over
    // a tinted one.
    bool blend, key, white;
};
// All eight combinations, with the four white ones first.
const Choice CHOICES[] = {{false, false, true}, {false, true, true},  {true, false, true},  {true, true, true},
                          {false, false, false}, {false, true, false}, {true, false, false}, {true, true, false}};

// One turned, scaled draw of the variant's source under each choice.
template <class F> void ForEachDraw(F check)
{
    // Each draw takes three consecutive seeds from 40 up, so every one of the 6 x 8 = 48 draws
    // gets its own source, blend image and target, and every run repeats the same ones.
    uint32_t seed = 40;
    for (const Variant &v : VARIANTS)
        for (const Choice &c : CHOICES) {
            // The blend image has the source's size, 9 x 7, since RefRotated draws nothing when
            // the blend image is narrower or lower than the source.
            const BlitRefSource s = SweepSource(v.kind, v.family, seed++, 9, 7);
            const BlitRefBlend blend = MakeRandomBlitBlend(seed++, 9, 7);
            const BlitRefTarget start = MakeRandomBlitTarget(v.kind, 24, 24, seed++);
            // Centre (12, 11), angle 0.4, scale 1.7, no mirror: the 15.3 x 11.9 picture turned by
            // 0.4 spans about 18.7 x 16.9 pixels and stays inside the 24 x 24 target.
            const RotDraw d{12, 11, 0.4f, 1.7f, c.key, 0};
            // 0x70C0F0 is the tinted bright used for the choices that are not white.
            const uint32_t bright = c.white ? 0xFFFFFF : 0x70C0F0;
            SCOPED_TRACE(::testing::Message() << "variant " << v.name << ", blend " << c.blend << ", key " << c.key
                                              << ", white " << c.white);
            // A null blend pointer is how the choices without a blend image draw.
            check(v, start, s, d, c.blend ? &blend : nullptr, bright);
        }
}

TEST_F(RotatedPixelTest, ModeEntryRules)
{
    // The area covers the whole 24 x 24 target.
    SetDrawArea(0, 0, 24, 24);
    ForEachDraw([&](const Variant &v, const BlitRefTarget &start, const BlitRefSource &s, const RotDraw &d,
                    const BlitRefBlend *blend, uint32_t bright) {
        // Each call sets mode, p and bright, then draws onto a fresh copy of start, so every
        // result below compares against the same starting picture.
        auto draw = [&](int mode, int p) {
            SetBlend(mode, p, bright);
            return EngineRotated(start, s, d, blend);
        };
        // Mode 0 is drawn with p 77; mode 1 at 255 must give this same result.
        const BlitRefTarget copy = draw(0, 77);
        // If this draw showed nothing, every comparison with start below would pass for any
        // engine.
        EXPECT_FALSE(SameTargets(copy, start)) << "the draw must show";
        EXPECT_TRUE(SameTargets(draw(1, 255), copy)) << "mode 1 at 255 is mode 0";
        // At p 0 the alpha blend (mode 1) and the add (mode 2) leave the target untouched.
        EXPECT_TRUE(SameTargets(draw(1, 0), start)) << "mode 1 at 0";
        EXPECT_TRUE(SameTargets(draw(2, 0), start)) << "mode 2 at 0";
        // Mode 3 at p 0 leaves the target alone for direct and alpha sources, but with a palette
        // source it still rewrites the drawn pixels (see PaletteSubtractAtZeroMovesLowBits).
        if (v.family != PALETTE)
            EXPECT_TRUE(SameTargets(draw(3, 0), start)) << "mode 3 at 0";
        else
            EXPECT_FALSE(SameTargets(draw(3, 0), start)) << "mode 3 at 0 runs for palettes";
        // RotatedMatchesModel reads the blend state the previous draw left, mode 3 at p 0, so this
        // holds the model to the palette change as well; moved after another draw it would check a
        // different mode.
        EXPECT_TRUE(RotatedMatchesModel(start, s, d, blend)) << "mode 3 at 0";
        EXPECT_TRUE(SameTargets(draw(10, 0), start)) << "mode 10 at 0";
        // Mode 4 does not depend on p: 0, 128 and 255 give one picture.
        const BlitRefTarget multiply = draw(4, 0);
        EXPECT_TRUE(SameTargets(draw(4, 128), multiply)) << "mode 4 at 128";
        EXPECT_TRUE(SameTargets(draw(4, 255), multiply)) << "mode 4 at 255";
        // Modes with no drawing path, including -1 and the largest int, leave the target; mode 11
        // is not among them.
        for (int mode : {5, 6, 7, 8, 9, 12, -1, 0x7FFFFFFF})
            EXPECT_TRUE(SameTargets(draw(mode, 128), start)) << "mode " << mode;
    });
}

// Mode 3 at p = 0 with a palette source rewrites each drawn pixel by the
// subtract of nothing: low bits move.
TEST_F(RotatedPixelTest, PaletteSubtractAtZeroMovesLowBits)
{
    // The area covers the whole 8 x 8 target.
    SetDrawArea(0, 0, 8, 8);
    // Set once; all three cases draw under mode 3 at p 0.
    SetBlend(3, 0);
    struct Case {
        int kind;
        uint32_t target, expected;
    };
    // Expected values differ from the fill only in low bits: in 5-6-5, 0xFFFF loses bit 5 (green's
    // lowest) and 0x0000 gains bit 11 (red's lowest); in 32 bits, 0xFF123456 gains bits 16 and 8
    // and loses byte 3, giving 0x00133556.
    const Case cases[] = {{0, 0xFFFF, 0xFFDF}, {0, 0x0000, 0x0800}, {1, 0xFF123456, 0x00133556}};
    for (const Case &c : cases) {
        // A 2 x 2 palette source at centre (4, 4), angle 0, scale 1: the half size is 1, so the
        // corners sit at 3 and 5 on both axes and exactly pixels 3 and 4 of each row and column
        // are drawn.
        const BlitRefSource s = SweepSource(c.kind, PALETTE, 3, 2, 2);
        const BlitRefTarget start{c.kind, 8, 8, std::vector<uint32_t>(64, c.target)};
        const BlitRefTarget got = EngineRotated(start, s, RotDraw{4, 4, 0.0f, 1.0f, 0, 0}, nullptr);
        // Every pixel outside that 2 x 2 square must keep the fill value.
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                EXPECT_EQ(x >= 3 && x < 5 && y >= 3 && y < 5 ? c.expected : c.target, got.px[(size_t)y * 8 + x])
                    << "kind " << c.kind << " at " << x << "," << y;
    }
}

// ---- Worked values ----------------------------------------------------------------

// One texel drawn onto pixel (1, 1) of a 3 x 3 target of one value. The
// source key is the texel (the index for a palette) xor keyXor.
struct PixelCase {
    const char *name;
    int kind;
    Family family;
    int mode, p;
    uint32_t bright;
    int tone; // -1: no blend image
    // Passed as the RotDraw key: 0 turns the key test off, 1 turns it on.
    int key;
    // 0 makes the source key equal the texel (or index 7), so the key hits; X makes it miss.
    uint32_t keyXor;
    uint32_t texel; // colour (the palette entry), with the alpha in place for alpha sources
    // target fills all nine pixels; expected is pixel (1, 1) after the draw.
    uint32_t target, expected;
};

// W is white bright with byte 3 clear; X is a nonzero xor that makes the key miss.
const uint32_t W = 0x00FFFFFF, X = 0x5A;

// E.g. Rgb16(15, 63, 31) = 0x7800 | 0x07E0 | 0x001F = 0x7FFF.
constexpr uint32_t Rgb16(int r, int g, int b) { return (uint32_t)(r << 11 | g << 5 | b); }
// The alpha goes in bits 16 to 23 above the 5-6-5 word: A16(0xFFFF, 255) = 0x00FFFFFF.
constexpr uint32_t A16(uint32_t word, int a) { return word | (uint32_t)a << 16; }

// Fields in order: name, kind, family, mode, p, bright, tone, key, keyXor, texel, target,
// expected. For example, "mode 10 palette index equal to the key" has keyXor 0, so index 7 matches
// the key and the target 0x1234 stays.
const PixelCase PIXEL_CASES[] = {
    // Mode 10: the key is compared with the raw texel; inversion comes before bright.
    {"mode 10 inverts before bright", 0, DIRECT, 10, 255, 0x80FFFF, -1, 1, X, 0x0000, 0x1234, Rgb16(15, 63, 31)},
    {"mode 10 raw texel equal to the key", 0, DIRECT, 10, 255, 0x80FFFF, -1, 1, 0, 0x0000, 0x1234, 0x1234},
    {"mode 10 palette index equal to the key", 1, PALETTE, 10, 255, W, -1, 1, 0, 0x00FFFFFF, 0x1234, 0x1234},
    {"mode 10 32 black over black", 1, DIRECT, 10, 255, W, -1, 0, X, 0xFF000000, 0x77000000, 0x77FEFEFE},
    {"mode 10 32 tone 255", 1, DIRECT, 10, 255, W, 255, 0, X, 0xFF000000, 0x77000000, 0x77FDFDFD},
    // Variant D compares all four bytes with the key.
    {"D key differs in byte 3", 1, DIRECT, 0, 0, W, -1, 1, 0x01000000, 0x12345678, 0x55555555, 0x12345678},
    {"D key hit", 1, DIRECT, 0, 0, W, -1, 1, 0, 0x12345678, 0x55555555, 0x55555555},
    // 16-bit add and subtract, alpha source, no blend image: alpha before bright.
    {"16 add alpha before bright", 0, ALPHA, 2, 255, 0xFFFFC8, -1, 0, X, A16(Rgb16(2, 0, 3), 128), 0, Rgb16(1, 0, 0)},
    {"16 subtract alpha before bright", 0, ALPHA, 3, 255, 0xFFFFC8, -1, 0, X, A16(Rgb16(0, 0, 3), 128), 0xFFFF,
     0xFFDF},
    // 32-bit contributions with a tone or an alpha put p into the product.
    {"32 add tone and p", 1, DIRECT, 2, 255, W, 255, 0, X, 0x00FFFFFF, 0, 0x00FDFDFD},
    {"32 add alpha and p", 1, ALPHA, 2, 255, W, -1, 0, X, 0xFFFFFFFF, 0, 0x00FDFDFD},
    {"32 add red carry sets byte 3", 1, DIRECT, 2, 255, W, -1, 0, X, 0x00800000, 0xFF800000, 0x01FF0000},
    {"32 subtract clears byte 3", 1, DIRECT, 3, 255, W, -1, 0, X, 0x00010101, 0xFF010101, 0x00010100},
    {"16 add blue carry", 0, DIRECT, 2, 255, W, -1, 0, X, 0x001F, 0x001F, 0x003F},
    {"B add alpha 255 key on", 0, ALPHA, 2, 255, W, -1, 1, X, A16(0xFFFF, 255), 0, 0xFFFF},
    {"B add alpha 255 key off", 0, ALPHA, 2, 255, W, -1, 0, X, A16(0xFFFF, 255), 0, Rgb16(30, 62, 30)},
    // Modes 4 and 11 skip no alpha 0 and compare no key.
    {"32 mode 4 alpha 0 key on", 1, ALPHA, 4, 128, W, -1, 1, X, 0x00FFFFFF, 0x77808080, 0x77000000},
    {"32 mode 4 alpha 0 key off", 1, ALPHA, 4, 128, W, -1, 0, X, 0x00FFFFFF, 0x77808080, 0x77000000},
    {"16 mode 4 alpha 0", 0, ALPHA, 4, 128, W, -1, 0, X, A16(0xFFFF, 0), 0xFFFF, 0x0000},
    {"32 mode 11 alpha 0 key on", 1, ALPHA, 11, 128, W, -1, 1, X, 0x00FFFFFF, 0x77808080, 0x77808080},
    {"mode 4 alpha texel equal to the key", 0, ALPHA, 4, 0, W, -1, 1, 0, A16(0xFFFF, 255), 0xFFFF,
     Rgb16(30, 62, 30)},
    {"16 mode 4 alpha 255 key off", 0, ALPHA, 4, 0, W, -1, 0, X, A16(0xFFFF, 255), 0xFFFF, Rgb16(29, 61, 29)},
    {"32 mode 4 alpha 255 key off", 1, ALPHA, 4, 0, W, -1, 0, X, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFDFDFD},
    // The green exception.
    {"green exception key off", 0, ALPHA, 11, 255, W, -1, 0, X, A16(0x0020, 255), 0xFFFF, 0x0020},
    {"green exception key on, alpha 255", 0, ALPHA, 11, 255, W, -1, 1, X, A16(0x0020, 255), 0xFFFF, 0x0000},
    {"green exception key on, alpha 254", 0, ALPHA, 11, 255, W, -1, 1, X, A16(0x0020, 254), 0xFFFF, 0x0020},
    // Mode 0 with an alpha source: key off weighs alpha 255, byte 3 stays.
    {"32 copy alpha 255 key off", 1, ALPHA, 0, 0, W, -1, 0, X, 0xFF80FF01, 0x33000000, 0x337FFE00},
    {"32 copy alpha 255 key on", 1, ALPHA, 0, 0, W, -1, 1, X, 0xFF80FF01, 0x33000000, 0xFF80FF01},
    {"16 copy alpha 255 key off", 0, ALPHA, 0, 0, W, -1, 0, X, A16(0xFFFF, 255), 0, Rgb16(30, 62, 30)},
    {"32 copy alpha 0 key on", 1, ALPHA, 0, 0, W, -1, 1, X, 0x00FFFFFF, 0x33000000, 0x33000000},
    {"32 copy tone 255", 1, DIRECT, 0, 0, W, 255, 0, X, 0x00FF0000, 0x000000FF, 0x00FE0000},
    {"32 copy bright black", 1, DIRECT, 0, 0, 0x000000, -1, 0, X, 0x00123456, 0x99ABCDEF, 0x99000000},
    {"32 copy bright off by its low bits", 1, DIRECT, 0, 0, 0xFFFFFFFF, -1, 0, X, 0x12345678, 0x99ABCDEF,
     0x12345678},
    {"32 palette copy writes the entry", 1, PALETTE, 0, 0, W, -1, 0, X, 0x00654321, 0x99ABCDEF, 0x00654321},
    // Multiply.
    {"16 mode 4 white over white", 0, DIRECT, 4, 0, W, -1, 0, X, 0xFFFF, 0xFFFF, Rgb16(30, 62, 30)},
    {"32 mode 4 white over white", 1, DIRECT, 4, 0, W, -1, 0, X, 0x00FFFFFF, 0x77FFFFFF, 0x77FEFEFE},
    {"16 mode 4 tone 255", 0, DIRECT, 4, 0, W, 255, 0, X, 0xFFFF, 0xFFFF, Rgb16(29, 61, 29)},
    {"32 mode 4 tone 255", 1, DIRECT, 4, 0, W, 255, 0, X, 0x00FFFFFF, 0x77FFFFFF, 0x77FDFDFD},
    {"16 mode 4 tone 0", 0, DIRECT, 4, 0, W, 0, 0, X, 0xFFFF, 0xFFFF, 0x0000},
    {"16 mode 11 black over white", 0, DIRECT, 11, 128, W, -1, 0, X, 0x0000, 0xFFFF, Rgb16(16, 32, 16)},
    {"32 mode 11 black over white", 1, DIRECT, 11, 128, W, -1, 0, X, 0x00000000, 0x00FFFFFF, 0x007F7F7F},
    {"16 mode 11 tone 255", 0, DIRECT, 11, 128, W, 255, 0, X, 0x0000, 0xFFFF, Rgb16(15, 31, 15)},
    {"32 mode 11 tone 255", 1, DIRECT, 11, 128, W, 255, 0, X, 0x00000000, 0x00FFFFFF, 0x007F7F7F},
    {"16 mode 11 p 1 rounds toward the target", 0, DIRECT, 11, 1, W, -1, 0, X, Rgb16(30, 62, 30), 0xFFFF, 0xFFFF},
    {"32 mode 11 p 1 rounds down", 1, DIRECT, 11, 1, W, -1, 0, X, 0x00FEFEFE, 0x00FFFFFF, 0x00FEFEFE},
    {"32 mode 11 p 255 alpha 255 key off", 1, ALPHA, 11, 255, W, -1, 0, X, 0xFF000000, 0x00FFFFFF, 0x00010101},
    // Alpha blend.
    {"32 mode 1 p 254 white over black", 1, DIRECT, 1, 254, W, -1, 0, X, 0x00FFFFFF, 0x00000000, 0x00FDFDFD},
    {"16 mode 1 p 254 white over black", 0, DIRECT, 1, 254, W, -1, 0, X, 0xFFFF, 0x0000, Rgb16(30, 62, 30)},
    {"16 mode 1 black over white", 0, DIRECT, 1, 128, W, -1, 0, X, 0x0000, 0xFFFF, Rgb16(16, 32, 16)},
    {"16 mode 1 tone 255", 0, DIRECT, 1, 128, W, 255, 0, X, 0x0000, 0xFFFF, Rgb16(15, 31, 15)},
    {"B mode 1 alpha 255 key on", 0, ALPHA, 1, 128, W, -1, 1, X, A16(0x0000, 255), 0xFFFF, Rgb16(16, 32, 16)},
    {"B mode 1 alpha 255 key off", 0, ALPHA, 1, 128, W, -1, 0, X, A16(0x0000, 255), 0xFFFF, Rgb16(15, 31, 15)},
    {"mode 1 keeps byte 3", 1, DIRECT, 1, 128, W, -1, 0, X, 0xAA000000, 0x55FFFFFF, 0x557F7F7F},
    {"mode 1 tone 0", 1, DIRECT, 1, 128, W, 0, 0, X, 0xAA000000, 0x55FFFFFF, 0x55FFFFFF},
};

TEST_F(RotatedPixelTest, WorkedValues)
{
    // A 3 x 3 area over the 3 x 3 target.
    SetDrawArea(0, 0, 3, 3);
    for (const PixelCase &c : PIXEL_CASES) {
        SCOPED_TRACE(c.name);
        // A 1 x 1 source; the raw value and key are filled in below by family.
        BlitRefSource s{c.kind, c.family == PALETTE, c.family == ALPHA, 1, 1, {}, {}, 0};
        if (c.family == PALETTE) {
            // A 256-entry palette that is zero except entry 7, with 7 as the single index; the key
            // is that index xor keyXor.
            s.pal.assign(256, 0);
            s.pal[7] = c.texel;
            s.raw.push_back(7);
            s.key = 7 ^ c.keyXor;
        } else {
            // The key is the texel xor keyXor, so keyXor 0 makes it hit.
            s.raw.push_back(c.texel);
            s.key = c.texel ^ c.keyXor;
        }
        // Built even when unused; its one byte is the case's tone, read through
        // BlendImageToneTable as the fixture leaves it.
        const BlitRefBlend blend{1, 1, {(uint8_t)(c.tone < 0 ? 0 : c.tone)}, BlendImageToneTable};
        SetBlend(c.mode, c.p, c.bright);
        const BlitRefTarget start{c.kind, 3, 3, std::vector<uint32_t>(9, c.target)};
        // Centre (1, 1), angle 0, scale 1: the mapping gives u = x - 1 texels, and w / 2 is 0, so
        // only x = 1 (and likewise only y = 1) lands inside the 1 x 1 source, which is pixel index
        // 4.
        const RotDraw d{1, 1, 0.0f, 1.0f, c.key, 0};
        // The blend image is passed only when the case has a tone.
        const BlitRefTarget got = EngineRotated(start, s, d, c.tone < 0 ? nullptr : &blend);
        for (int i = 0; i < 9; i++)
            EXPECT_EQ(i == 4 ? c.expected : c.target, got.px[i]) << "pixel " << i;
    }
}

// ---- Sweep ----------------------------------------------------------------------

// Every mode, variant and loop choice under turns, scales and draw areas of
// every kind against the model; a fixed number of seeded draws.
TEST_F(RotatedPixelTest, SweepMatchesTheModel)
{
    // Every mode that draws, plus 5 to 9, 12 and -1, which ModeEntryRules shows leave the target.
    const int modes[] = {0, 1, 2, 3, 4, 10, 11, 5, 6, 7, 8, 9, 12, -1};
    // Zero, angles just either side of it, the floats nearest to plus and minus pi / 2 and to pi,
    // and two arbitrary angles.
    const float angles[] = {0.0f, 0.001f, -0.001f, 1.5707964f, -1.5707964f, 3.1415927f, 0.7f, -2.3f};
    // Enlarging, shrinking, negative and non-power-of-two scales.
    const float scales[] = {1.0f, 2.0f, 0.5f, -1.0f, -0.75f, 1.3f};
    const int params[] = {0, 1, 128, 254, 255};
    const int SIZE = 30;
    // The fixed seed makes every run draw the same sequence.
    TestRng rng{2026};
    uint32_t seed = 500;
    // 6 variants x 14 modes x 8 choices x 6 rounds = 4032 checked draws.
    for (const Variant &v : VARIANTS)
        for (int mode : modes)
            for (const Choice &c : CHOICES) {
                // A new source size for each combination; the blend image is 0 to 2 larger each
                // way, never smaller, so the model never refuses it for size.
                const int w = rng.In(1, 15), h = rng.In(1, 12);
                const BlitRefSource s = SweepSource(v.kind, v.family, seed++, w, h);
                const BlitRefBlend blend = MakeRandomBlitBlend(seed++, w + rng.In(0, 2), h + rng.In(0, 2));
                for (int round = 0; round < 6; round++) {
                    // Two times in three a listed angle, otherwise a random angle in hundredths
                    // between -7 and 7.
                    const float angle = rng.Next() % 3 ? angles[rng.Next() % 8] : (float)rng.In(-700, 700) / 100.0f;
                    // Otherwise a scale in steps of 1/97 up to about 3.09 either way; 0 can come
                    // up, and then RefRotated draws nothing, so the engine must leave the target
                    // too.
                    const float scale = rng.Next() % 3 ? scales[rng.Next() % 6] : (float)rng.In(-300, 300) / 97.0f;
                    // Three times in four a listed p, otherwise any value from 0 to 255.
                    const int p = rng.Next() % 4 ? params[rng.Next() % 5] : rng.In(0, 255);
                    // Areas: whole target, or cut through the image on some side.
                    const int cx = rng.In(4, SIZE - 4), cy = rng.In(4, SIZE - 4);
                    int l = 0, t = 0, r = SIZE, b = SIZE;
                    // Half the time the area becomes a random rectangle that still reaches the
                    // centre, cutting the picture on some sides.
                    if (rng.Next() % 2) {
                        l = rng.In(0, cx);
                        t = rng.In(0, cy);
                        r = rng.In(cx, SIZE);
                        b = rng.In(cy, SIZE);
                    }
                    SetDrawArea(l, t, r, b);
                    // White picks 0xFFFFFF or 0xFFFFFFFF, the latter with byte 3 set; otherwise
                    // the bright is a random 24-bit value.
                    SetBlend(mode, p, c.white ? (rng.Next() % 2 ? 0xFFFFFF : 0xFFFFFFFF) : rng.Next() & 0xFFFFFF);
                    const BlitRefTarget start = MakeRandomBlitTarget(v.kind, SIZE, SIZE, seed++);
                    // When on, the key is a random odd number, so never 0.
                    const RotDraw d{cx, cy, angle, scale, c.key ? (int)(rng.Next() | 1) : 0, 0};
                    // ASSERT stops at the first mismatching draw; the message names every choice
                    // so that draw can be rebuilt.
                    ASSERT_TRUE(RotatedMatchesModel(start, s, d, c.blend ? &blend : nullptr))
                        << "variant " << v.name << ", mode " << mode << ", p " << p << ", blend " << c.blend
                        << ", white " << c.white << ", source " << w << "x" << h << ", area " << l << "," << t << ","
                        << r << "," << b;
                }
            }
}

} // namespace
