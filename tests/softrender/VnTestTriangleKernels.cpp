// Triangle kernels: every group, mode and variant against the model, the
// worked pixel values, the parameter shortcuts, the refusals and the guards.
#include <vector>

#include "VnSoftRenderTestUtil.h"
#include "VnTestTriangleReference.h"

using namespace Vornel;
using namespace VornelTest;

namespace {

// Fixture for every test below; each test sets its own draw area and blend state before drawing,
// because draws read that shared global state.
class TriangleKernelTest : public ToneIdentityTest {};

// The values 0, 1 and 2 are used as indices into FAMILY_NAMES and as the family field of the case
// tables. The loops also step through them as plain ints from PALETTE to ALPHA. FLAT (-1) sits
// outside this range on purpose.
enum Family { PALETTE, DIRECT, ALPHA };
// Indexed by Family in failure messages, so the order must follow the enum.
const char *const FAMILY_NAMES[] = {"palette", "direct", "alpha"};

// Turns a family into the two source flags, so palette and alpha are never both set. The 12 x 12
// size matters because SWEEP_TRIANGLES samples texture coordinates from -1 to 13, one texel past
// each side of this size.
BlitRefSource SweepSource(int kind, Family family, uint32_t seed)
{
    return MakeSweepSource(kind, family == PALETTE, family == ALPHA, seed, 12, 12);
}

// Two triangles over most of a 20 x 20 target, their texture running a
// little past the 12 x 12 source on every side.
const TriVertex SWEEP_TRIANGLES[2][3] = {
    {{1, 1, -1, -1}, {19, 2, 13, -1}, {2, 18, -1, 13}},
    {{19, 2, 13, -1}, {18, 19, 13, 13}, {2, 18, -1, 13}},
};

// Runs 2 kinds x 3 families x 7 modes x 6 parameters x 8 variants x 2 triangles, which is 4032
// comparisons against the model. The first mismatch stops the test, and its message names the
// case.
TEST_F(TriangleKernelTest, EveryGroupModeAndVariantMatchesTheModel)
{
    // Only these modes have triangle kernels. ModesWithoutKernelAndUnfitImagesDrawNothing checks
    // that 5 to 9, 12 and out-of-range modes leave the target alone.
    const int modes[] = {0, 1, 2, 3, 4, 10, 11};
    // Incremented for each variant, so every draw starts from different random target pixels.
    uint32_t seed = 1;
    // The draw area covers the whole 20 x 20 target, so only the triangles' own edges and texture
    // coordinates limit the drawing here.
    SetDrawArea(0, 0, 20, 20);
    for (int kind = 0; kind < 2; kind++)
        for (int family = PALETTE; family <= ALPHA; family++) {
            // The seeds differ for each of the six kind and family pairs: kind 0 gives 100 to 102
            // and kind 1 gives 103 to 105.
            const BlitRefSource source = SweepSource(kind, (Family)family, 100 + kind * 3 + family);
            // The blend image is the same size as the source. GuardsDrawNothing shows that a blend
            // image one texel narrower or lower than the source makes the draw do nothing.
            const BlitRefBlend blend = MakeRandomBlitBlend(200 + kind * 3 + family, 12, 12);
            for (int mode : modes) {
                // Seeded from mode, family and kind, so the random parameter and tint of a case
                // stay the same if other loops change.
                TestRng rng{(uint32_t)(mode * 31 + family * 7 + kind)};
                // The edge values plus one random value in 1..254, since Next() % 254 gives
                // 0..253.
                const int params[] = {0, 1, 128, 254, 255, (int)(rng.Next() % 254) + 1};
                for (int p : params)
                    for (int variant = 0; variant < 8; variant++) {
                        // The three low bits of variant choose blend image, colour key and white
                        // brightness, so the 8 values cover every combination.
                        const bool withBlend = variant & 1, key = variant & 2, white = variant & 4;
                        // A non-white brightness flips the low six bits of each channel at random
                        // and keeps the top byte zero. For example, a random 0x010203 turns
                        // 0x00C08040 into 0x00C18243.
                        SetBlend(mode, p, white ? 0xFFFFFFFF : (0x00C08040 ^ (rng.Next() & 0x3F3F3F)));
                        // The target is const, so both triangles are checked from the same
                        // starting pixels rather than one on top of the other.
                        const BlitRefTarget target = MakeRandomBlitTarget(kind, 20, 20, seed++);
                        // The two triangles share the edge from (19, 2) to (2, 18), so pixels
                        // along the split are drawn by both.
                        for (const auto &v : SWEEP_TRIANGLES)
                            ASSERT_TRUE(TriangleMatchesModel(target, &source, v, key, withBlend ? &blend : nullptr, 0))
                                << "kind " << kind << ", " << FAMILY_NAMES[family] << ", mode " << mode << ", p " << p
                                << ", blend " << withBlend << ", key " << key << ", white " << white;
                    }
            }
        }
}

// Flat triangles pass no source and draw a colour argument, giving 2 x 7 x 5 x 5 x 4 = 1400 draws,
// all on the first sweep triangle.
TEST_F(TriangleKernelTest, FlatTrianglesMatchTheModel)
{
    const int modes[] = {0, 1, 2, 3, 4, 10, 11};
    // The colours mix top-byte and low-byte patterns, including all ones and zero, so any use of
    // the fourth byte shows up.
    const uint32_t colours[] = {0x12345678, 0xFFFFFFFF, 0x00000000, 0x80FF0080};
    // The brightness values include white with and without a top byte, black, one zero channel and
    // an uneven mix.
    const uint32_t brights[] = {0x00FFFFFF, 0xFFFFFFFF, 0x00FF8000, 0x00000000, 0x00407FC0};
    // Incremented for each draw, so every flat draw starts from a different random target.
    uint32_t seed = 7;
    SetDrawArea(0, 0, 20, 20);
    for (int kind = 0; kind < 2; kind++)
        for (int mode : modes)
            for (int p : {0, 1, 128, 254, 255})
                for (uint32_t bright : brights)
                    for (uint32_t colour : colours) {
                        SetBlend(mode, p, bright);
                        // A 16-bit target gets only the low half of the colour: 0x12345678 becomes
                        // 0x5678. FlatColourArgument shows the engine draws the same thing for the
                        // full value.
                        const uint32_t c = kind == 0 ? colour & 0xFFFF : colour;
                        const BlitRefTarget target = MakeRandomBlitTarget(kind, 20, 20, seed++);
                        // The key is 0 and there is no blend image, because FlatColourArgument
                        // shows flat triangles ignore both.
                        ASSERT_TRUE(TriangleMatchesModel(target, nullptr, SWEEP_TRIANGLES[0], 0, nullptr, c))
                            << "kind " << kind << ", mode " << mode << ", p " << p << ", bright " << std::hex << bright
                            << ", colour " << c;
                    }
}

// ---- Worked pixel values ------------------------------------------------------

// One texel (or flat colour) drawn over a target of one value; the pixel
// at (1, 1) is read back.
struct PixelCase {
    const char *name;
    int kind;
    int family; // PALETTE, DIRECT, ALPHA, or -1 for a flat triangle
    // Passed to SetBlend together with bright before the draw.
    int mode, p;
    uint32_t bright;
    int tone; // -1: no blend image
    // The key flag of the draw; for alpha sources it also decides between the gated and ungated
    // kernels.
    int key;
    uint32_t texel; // colour (the palette entry), with the alpha in place for alpha sources
    // target fills all 64 pixels of the 8 x 8 target before the draw; expected is what pixel (1,
    // 1) must hold afterwards.
    uint32_t target, expected;
};

// White brightness with a zero top byte. "bright white top byte" uses 0x12FFFFFF to show the top
// byte of the brightness has no effect.
const uint32_t W = 0x00FFFFFF;
// Marks a case with no source, so the texel field becomes the flat colour.
const int FLAT = -1;

// 16-bit values: R << 11 | G << 5 | B.
constexpr uint32_t Rgb16(int r, int g, int b) { return (uint32_t)(r << 11 | g << 5 | b); }

// Each row holds name, kind, family, mode, p, bright, tone, key, texel, target and expected. For
// 16-bit cases the value is built with Rgb16, so Rgb16(30, 31, 0) = 30 << 11 | 31 << 5 = 0xF000 |
// 0x3E0 = 0xF3E0.
const PixelCase PIXEL_CASES[] = {
    // Flat triangles.
    {"flat bright per channel", 1, FLAT, 0, 0, 0x00FF8000, -1, 0, 0xFF204080, 0x11111111, 0xFF202000},
    // 5- and 6-bit channels scaled as they are: red 31 by 254 is 30, not 31.
    {"flat16 bright per channel", 0, FLAT, 0, 0, 0x00FE8000, -1, 0, 0xFFFF, 0x1234, Rgb16(30, 31, 0)},
    {"flat32 alpha p254", 1, FLAT, 1, 254, W, -1, 0, 0x00000000, 0x77FFFFFF, 0x77010101},
    {"flat16 alpha p128", 0, FLAT, 1, 128, W, -1, 0, 0x0000, Rgb16(31, 0, 0), Rgb16(16, 0, 0)},
    {"flat16 add saturates", 0, FLAT, 2, 255, W, -1, 0, 0xFFFF, 0xFFFF, 0xFFFF},
    {"flat16 add green low bit", 0, FLAT, 2, 255, W, -1, 0, 0x0020, 0x0020, 0x0020},
    {"flat32 add red carry", 1, FLAT, 2, 255, W, -1, 0, 0x00FF0000, 0x00800000, 0x01FF0000},
    {"flat32 add no carry", 1, FLAT, 2, 255, W, -1, 0, 0x00010101, 0xFF000000, 0x00010101},
    {"flat16 subtract zero", 0, FLAT, 3, 255, W, -1, 0, 0x0000, 0xFFFF, 0xFFDF},
    {"flat32 subtract zero", 1, FLAT, 3, 255, W, -1, 0, 0x00000000, 0xFFFFFFFF, 0x00FFFFFF},
    {"flat16 multiply white", 0, FLAT, 4, 77, W, -1, 0, 0xFFFF, 0xFFFF, Rgb16(30, 62, 30)},
    {"flat32 inverted p255", 1, FLAT, 10, 255, W, -1, 0, 0x00000000, 0x00000000, 0x00FEFEFE},
    {"flat16 inverted p0", 0, FLAT, 10, 0, W, -1, 0, 0x1234, 0xBEEF, 0xBEEF},
    {"flat32 multiply alpha p0", 1, FLAT, 11, 0, W, -1, 0, 0x00123456, 0xCAFEBABE, 0xCAFEBABE},
    // Mode 0.
    {"copy16 palette", 0, PALETTE, 0, 0, W, -1, 0, 0xBEEF, 0x0000, 0xBEEF},
    {"copy32 direct fourth byte", 1, DIRECT, 0, 0, W, -1, 0, 0x5A123456, 0xFF000000, 0x5A123456},
    {"copy32 palette fourth byte", 1, PALETTE, 0, 0, W, -1, 0, 0x5A123456, 0xFF000000, 0x5A123456},
    {"copy32 bright keeps fourth byte", 1, DIRECT, 0, 0, 0x00FFFFFE, -1, 0, 0x5A123456, 0xA5000000, 0xA5123455},
    {"copy32 blend keeps fourth byte", 1, DIRECT, 0, 0, W, 255, 0, 0x5AFFFFFF, 0xA5000000, 0xA5FEFEFE},
    {"tone255 16 red", 0, DIRECT, 0, 0, W, 255, 0, Rgb16(31, 0, 0), 0x0000, Rgb16(30, 0, 0)},
    {"tone0 leaves", 1, DIRECT, 0, 0, W, 0, 0, 0x00FFFFFF, 0x12345678, 0x12345678},
    {"bright green 128", 0, DIRECT, 0, 0, 0x00FF80FF, -1, 0, Rgb16(0, 63, 0), 0x0000, Rgb16(0, 31, 0)},
    {"tone128 green", 0, DIRECT, 0, 0, W, 128, 0, Rgb16(0, 63, 0), 0x0000, Rgb16(0, 31, 0)},
    {"bright black", 1, DIRECT, 0, 0, 0x00000000, -1, 0, 0x00FFFFFF, 0x9C123456, 0x9C000000},
    {"bright white top byte", 1, DIRECT, 0, 0, 0x12FFFFFF, -1, 0, 0x5A123456, 0, 0x5A123456},
    {"alpha0 gated", 1, ALPHA, 0, 0, W, -1, 1, 0x00FFFFFF, 0x12345678, 0x12345678},
    {"alpha255 gated copies", 1, ALPHA, 0, 0, W, -1, 1, 0xFF808080, 0x12345678, 0xFF808080},
    {"alpha255 ungated", 1, ALPHA, 0, 0, W, -1, 0, 0xFFFFFFFF, 0x00000000, 0x00FEFEFE},
    {"alpha0 ungated", 1, ALPHA, 0, 0, W, -1, 0, 0x00FFFFFF, 0x77123456, 0x77123456},
    // Mode 1.
    {"alpha16 p254 up", 0, DIRECT, 1, 254, W, -1, 0, Rgb16(31, 0, 0), 0, Rgb16(30, 0, 0)},
    {"alpha16 p254 down", 0, DIRECT, 1, 254, W, -1, 0, 0, Rgb16(31, 0, 0), Rgb16(1, 0, 0)},
    {"alpha32 p254 up", 1, DIRECT, 1, 254, W, -1, 0, 0x000000FF, 0x00000000, 0x000000FD},
    {"alpha32 p254 down", 1, DIRECT, 1, 254, W, -1, 0, 0x00000000, 0x000000FF, 0x00000001},
    {"alpha16 p128", 0, DIRECT, 1, 128, W, -1, 0, 0, Rgb16(31, 0, 0), Rgb16(16, 0, 0)},
    {"alpha16 p128 up", 0, DIRECT, 1, 128, W, -1, 0, Rgb16(31, 0, 0), 0, Rgb16(15, 0, 0)},
    {"alpha32 p128 minus one", 1, DIRECT, 1, 128, W, -1, 0, 0x00000010, 0x00000011, 0x00000010},
    {"alpha32 p128 plus one", 1, DIRECT, 1, 128, W, -1, 0, 0x00000012, 0x00000011, 0x00000011},
    {"alpha tone255 16 up", 0, DIRECT, 1, 254, W, 255, 0, Rgb16(31, 0, 0), 0, Rgb16(30, 0, 0)},
    {"alpha tone255 16 down", 0, DIRECT, 1, 254, W, 255, 0, 0, Rgb16(31, 0, 0), 0},
    {"alpha tone255 32 up", 1, DIRECT, 1, 254, W, 255, 0, 0x000000FF, 0, 0x000000FC},
    {"alpha tone255 32 down", 1, DIRECT, 1, 254, W, 255, 0, 0, 0x000000FF, 0x00000002},
    {"alpha16 ungated 255", 0, ALPHA, 1, 254, W, -1, 0, 0xFF0000, Rgb16(31, 0, 0), 0},
    {"alpha16 gated 255", 0, ALPHA, 1, 254, W, -1, 1, 0xFF0000, Rgb16(31, 0, 0), Rgb16(1, 0, 0)},
    {"alpha32 ungated 255", 1, ALPHA, 1, 254, W, -1, 0, 0xFF0000FF, 0, 0x000000FC},
    {"alpha32 gated 255", 1, ALPHA, 1, 254, W, -1, 1, 0xFF0000FF, 0, 0x000000FD},
    {"alpha32 tone and alpha", 1, ALPHA, 1, 254, W, 255, 1, 0xFE000000, 0x000000FF, 0x00000004},
    {"alpha32 black bright", 1, DIRECT, 1, 254, 0, -1, 0, 0x00FFFFFF, 0x00FFFFFF, 0x00010101},
    // Mode 2.
    {"add16 white on white", 0, DIRECT, 2, 255, W, -1, 0, 0xFFFF, 0xFFFF, 0xFFFF},
    {"add32 white on white", 1, DIRECT, 2, 255, W, -1, 0, 0x00FFFFFF, 0x00FFFFFF, 0x01FFFFFF},
    {"add16 tone255", 0, DIRECT, 2, 255, W, 255, 0, 0xFFFF, 0, Rgb16(30, 62, 30)},
    {"add32 tone255", 1, PALETTE, 2, 255, W, 255, 0, 0x00FFFFFF, 0, 0x00FDFDFD},
    {"add16 ungated 255", 0, ALPHA, 2, 255, W, -1, 0, 0xFFFFFF, 0, Rgb16(30, 62, 30)},
    {"add32 ungated 255", 1, ALPHA, 2, 255, W, -1, 0, 0xFFFFFFFF, 0, 0x00FDFDFD},
    {"add16 p128", 0, DIRECT, 2, 128, W, -1, 0, 0xFFFF, 0, Rgb16(15, 31, 15)},
    {"add32 p128", 1, DIRECT, 2, 128, W, -1, 0, 0x00FFFFFF, 0xFF000000, 0x00808080},
    {"add32 p128 tone255", 1, DIRECT, 2, 128, W, 255, 0, 0x00FFFFFF, 0, 0x007F7F7F},
    {"add32 nothing added", 1, DIRECT, 2, 255, W, -1, 0, 0, 0xFF123456, 0x00123456},
    {"add16 p1 nothing", 0, DIRECT, 2, 1, W, -1, 0, 0xFFFF, 0x1234, 0x1234},
    {"add16 blue carry", 0, DIRECT, 2, 255, W, -1, 0, 0x0001, 0x001F, 0x003F},
    {"add16 green carry", 0, DIRECT, 2, 255, W, -1, 0, 0x07C0, 0x07C0, 0x0FC0},
    {"add32 blue carry", 1, DIRECT, 2, 255, W, -1, 0, 0x000001, 0x0000FF, 0x000001FF},
    {"add16 alpha before bright", 0, ALPHA, 2, 255, 0x00FFFFC0, -1, 0, 0x800003, 0, 0x0000},
    {"add32 bright before alpha", 1, ALPHA, 2, 255, 0x00FFFFC0, -1, 0, 0x80000003, 0, 0x00000000},
    {"add gated alpha0 keeps", 1, ALPHA, 2, 255, W, -1, 1, 0x00FFFFFF, 0xFF123456, 0xFF123456},
    // Mode 3.
    {"sub16 palette p0", 0, PALETTE, 3, 0, W, -1, 0, 0xFFFF, 0xFFFF, 0xFFDF},
    {"sub32 palette p0", 1, PALETTE, 3, 0, W, -1, 0, 0x00FFFFFF, 0xFF123456, 0x00133556},
    {"sub16 zero amount", 0, DIRECT, 3, 255, W, -1, 0, 0, Rgb16(2, 17, 20), Rgb16(3, 16, 20)},
    {"sub16 zero on black", 0, DIRECT, 3, 255, W, -1, 0, 0, 0, Rgb16(1, 0, 0)},
    {"sub32 zero amount", 1, DIRECT, 3, 255, W, -1, 0, 0, 0xFF123456, 0x00133556},
    {"sub32 zero on black", 1, DIRECT, 3, 255, W, -1, 0, 0, 0, 0x00010100},
    {"sub16 equal", 0, DIRECT, 3, 255, W, -1, 0, 0x1234, 0x1234, 0x0800},
    {"sub32 equal", 1, DIRECT, 3, 255, W, -1, 0, 0x00123456, 0x00123456, 0x00010100},
    {"sub16 red rises", 0, DIRECT, 3, 255, W, -1, 0, Rgb16(1, 0, 0), Rgb16(16, 0, 0), Rgb16(17, 0, 0)},
    {"sub16 underflow", 0, DIRECT, 3, 255, W, -1, 0, 0xFFFF, 0, 0},
    {"sub32 underflow", 1, DIRECT, 3, 255, W, -1, 0, 0x00FFFFFF, 0, 0},
    {"sub32 tone255", 1, DIRECT, 3, 255, W, 255, 0, 0x00FFFFFF, 0xFFFFFFFF, 0x00030302},
    {"sub16 tone255", 0, DIRECT, 3, 255, W, 255, 0, 0xFFFF, 0xFFFF, Rgb16(1, 0, 1)},
    {"sub16 alpha before bright", 0, ALPHA, 3, 255, 0x00FFFFC0, -1, 0, 0x800003, Rgb16(0, 0, 9), Rgb16(1, 0, 9)},
    // Mode 4.
    {"mul16 white", 0, DIRECT, 4, 0, W, -1, 0, 0xFFFF, 0xFFFF, Rgb16(30, 62, 30)},
    {"mul32 white keeps fourth", 1, DIRECT, 4, 255, W, -1, 0, 0x00FFFFFF, 0x5AFFFFFF, 0x5AFEFEFE},
    {"mul32 bright 128", 1, DIRECT, 4, 128, 0x00808080, -1, 0, 0x00FFFFFF, 0x00FFFFFF, 0x007F7F7F},
    {"mul alpha0 gated black", 1, ALPHA, 4, 128, W, -1, 1, 0x00FFFFFF, 0x5AFFFFFF, 0x5A000000},
    {"mul alpha0 ungated black", 1, ALPHA, 4, 128, W, -1, 0, 0x00FFFFFF, 0x5AFFFFFF, 0x5A000000},
    {"mul32 alpha255 gated", 1, ALPHA, 4, 128, W, -1, 1, 0xFFFFFFFF, 0x00FFFFFF, 0x00FEFEFE},
    {"mul32 alpha255 ungated", 1, ALPHA, 4, 128, W, -1, 0, 0xFFFFFFFF, 0x00FFFFFF, 0x00FDFDFD},
    {"mul16 alpha255 gated", 0, ALPHA, 4, 128, W, -1, 1, 0xFFFFFF, 0xFFFF, Rgb16(30, 62, 30)},
    {"mul16 alpha255 ungated", 0, ALPHA, 4, 128, W, -1, 0, 0xFFFFFF, 0xFFFF, Rgb16(29, 61, 29)},
    {"mul tone0 black", 1, DIRECT, 4, 128, W, 0, 0, 0x00FFFFFF, 0x00FFFFFF, 0},
    {"mul32 tone255", 1, DIRECT, 4, 128, W, 255, 0, 0x00FFFFFF, 0x00FFFFFF, 0x00FDFDFD},
    {"mul32 tone255 alpha255 ungated", 1, ALPHA, 4, 128, W, 255, 0, 0xFFFFFFFF, 0x00FFFFFF, 0x00FCFCFC},
    // Mode 10.
    {"inv16 black", 0, DIRECT, 10, 255, W, -1, 0, 0x0000, 0x1234, 0xFFFF},
    {"inv16 red", 0, PALETTE, 10, 255, W, -1, 0, 0xF800, 0x1234, 0x07FF},
    {"inv32 black on black", 1, DIRECT, 10, 255, W, -1, 0, 0, 0x77000000, 0x77FEFEFE},
    {"inv32 white on white", 1, DIRECT, 10, 255, W, -1, 0, 0x00FFFFFF, 0x00FFFFFF, 0},
    {"inv16 tone255 red", 0, DIRECT, 10, 255, W, 255, 0, Rgb16(0, 63, 31), 0, Rgb16(30, 0, 0)},
    {"inv32 ungated 255", 1, ALPHA, 10, 255, W, 255, 0, 0xFFFFFFFF, 0x000000FF, 0x00000002},
    {"inv32 gated 254", 1, ALPHA, 10, 255, W, 255, 1, 0xFEFFFFFF, 0x000000FF, 0x00000003},
    {"inv32 gated 255", 1, ALPHA, 10, 255, W, 255, 1, 0xFFFFFFFF, 0x000000FF, 0x00000001},
    {"inv32 opaque black toward white", 1, ALPHA, 10, 255, W, -1, 1, 0xFF000000, 0, 0x00FEFEFE},
    {"inv32 transparent white", 1, ALPHA, 10, 255, W, -1, 1, 0x00FFFFFF, 0x12345678, 0x12345678},
    {"inv black bright", 0, DIRECT, 10, 255, 0, -1, 0, 0x1234, 0xFFFF, 0},
    // Mode 11.
    {"mula16 p255 white", 0, DIRECT, 11, 255, W, -1, 0, 0xFFFF, 0xFFFF, Rgb16(30, 62, 30)},
    {"mula32 p255 white", 1, DIRECT, 11, 255, W, -1, 0, 0x00FFFFFF, 0x00FFFFFF, 0x00FEFEFE},
    {"mula16 p128 white", 0, DIRECT, 11, 128, W, -1, 0, 0xFFFF, 0xFFFF, 0xFFFF},
    {"mula32 p128 white", 1, DIRECT, 11, 128, W, -1, 0, 0x00FFFFFF, 0x66FFFFFF, 0x66FEFEFE},
    {"mula16 p128 black", 0, DIRECT, 11, 128, W, -1, 0, 0, 0xFFFF, Rgb16(16, 32, 16)},
    {"mula32 p128 black", 1, DIRECT, 11, 128, W, -1, 0, 0, 0x66FFFFFF, 0x667F7F7F},
    {"mula16 tone255", 0, DIRECT, 11, 255, W, 255, 0, 0, 0xFFFF, 0},
    {"mula32 tone255", 1, DIRECT, 11, 255, W, 255, 0, 0, 0x00FFFFFF, 0x00010101},
    {"mula32 alpha255 gated", 1, ALPHA, 11, 255, W, -1, 1, 0xFF000000, 0x00FFFFFF, 0},
    {"mula32 alpha255 ungated", 1, ALPHA, 11, 255, W, -1, 0, 0xFF000000, 0x00FFFFFF, 0x00010101},
    {"mula16 alpha255 gated", 0, ALPHA, 11, 128, W, -1, 1, 0xFF0000, 0xFFFF, Rgb16(16, 32, 16)},
    {"mula16 alpha255 ungated", 0, ALPHA, 11, 128, W, -1, 0, 0xFF0000, 0xFFFF, Rgb16(15, 31, 15)},
    {"mula alpha0 keeps", 1, ALPHA, 11, 255, W, -1, 1, 0x00000000, 0x00FFFFFF, 0x00FFFFFF},
    {"mula16 fine green", 0, ALPHA, 11, 255, W, -1, 0, 0xFF0020, 0x0600, 0x0020},
    {"mula16 fine green not white", 0, ALPHA, 11, 255, 0x00FEFFFF, -1, 0, 0xFF0020, 0x0600, 0x0000},
    {"mula32 bright 128", 1, DIRECT, 11, 255, 0x00808080, -1, 0, 0x00FFFFFF, 0x00FFFFFF, 0x007F7F7F},
};

// A 4 x 4 image of one texel value, and a blend image of one byte.
BlitRefSource OneTexel(int kind, int family, uint32_t texel)
{
    // The key starts as 0x00ABCDEF. ColourKeyComparesTheStoredValue overwrites it, and some of its
    // cases use texels equal to this value.
    BlitRefSource s{kind, family == PALETTE, family == ALPHA, 4, 4, {}, {}, 0x00ABCDEF};
    // A palette texel is stored as index 7 in every pixel, with the colour in entry 7, so the
    // lookup always yields the case's colour.
    if (family == PALETTE) {
        s.pal.assign(256, 0);
        s.pal[7] = texel;
        // All 16 texels of the 4 x 4 image hold index 7.
        s.raw.assign(16, 7);
        s.key = 300; // never matches an index
    } else {
        // Direct and alpha sources store the value itself; for alpha sources the top byte is the
        // alpha.
        s.raw.assign(16, texel);
    }
    return s;
}

// Every texel of the source is the same, so which one the triangle samples at (1, 1) does not
// change the result. Each case checks only the kernel's arithmetic.
TEST_F(TriangleKernelTest, WorkedPixelValues)
{
    // This triangle covers (1, 1) and maps 8 target pixels onto 4 texels, staying inside the 4 x 4
    // source.
    const TriVertex v[3] = {{0, 0, 0, 0}, {8, 0, 4, 0}, {0, 8, 0, 4}};
    // The draw area matches the 8 x 8 target below.
    SetDrawArea(0, 0, 8, 8);
    for (const PixelCase &c : PIXEL_CASES) {
        SCOPED_TRACE(c.name);
        SetBlend(c.mode, c.p, c.bright);
        // Kind and size match the source table layout: an 8 x 8 target of one value.
        const BlitRefTarget target{c.kind, 8, 8, std::vector<uint32_t>(64, c.target)};
        const BlitRefSource source = OneTexel(c.kind, c.family, c.texel);
        // The 4 x 4 blend image matches the source size and holds one tone byte everywhere. It is
        // only passed when tone >= 0, so casting -1 to a byte is never used.
        BlitRefBlend blend{4, 4, std::vector<uint8_t>(16, (uint8_t)c.tone), BlendImageToneTable};
        // Flat cases pass no source and use texel as the colour. Textured cases pass texel as
        // well, but it is the source that supplies their pixels.
        const BlitRefTarget got = EngineTriangle(target, c.family == FLAT ? nullptr : &source, v, c.key,
                                                 c.tone >= 0 ? &blend : nullptr, c.texel);
        // px[9] is the same pixel as 1 * 8 + 1, which is (1, 1).
        EXPECT_EQ(c.expected, got.px[1 * 8 + 1]) << std::hex << "got 0x" << got.px[9];
    }
}

// ---- Key and alpha -----------------------------------------------------------------

TEST_F(TriangleKernelTest, ColourKeyComparesTheStoredValue)
{
    // The same triangle over an 8 x 8 area as WorkedPixelValues, with pixel (1, 1) checked.
    const TriVertex v[3] = {{0, 0, 0, 0}, {8, 0, 4, 0}, {0, 8, 0, 4}};
    SetDrawArea(0, 0, 8, 8);
    struct KeyCase {
        const char *name;
        int kind, family, mode;
        uint32_t texel, key;
        // Whether pixel (1, 1) should change from the 0x5555 fill.
        bool drawn;
    } const cases[] = {
        {"32 direct whole word", 1, DIRECT, 0, 0x01ABCDEF, 0x00ABCDEF, true},
        {"32 direct equal", 1, DIRECT, 0, 0x00ABCDEF, 0x00ABCDEF, false},
        {"16 direct equal", 0, DIRECT, 0, 0xCDEF, 0xCDEF, false},
        {"16 direct upper key bits", 0, DIRECT, 0, 0xCDEF, 0x1CDEF, true},
        {"palette key above 255", 0, PALETTE, 0, 7, 7 + 256, true},
        {"palette equal", 1, PALETTE, 0, 7, 7, false},
        {"alpha source never keyed", 1, ALPHA, 0, 0xFFABCDEF, 0xFFABCDEF, true},
        {"inverted: stored value keyed", 1, DIRECT, 10, 0x00ABCDEF, 0x00ABCDEF, false},
        {"inverted: inverse not keyed", 1, DIRECT, 10, 0x00ABCDEF, 0x00543210, true},
    };
    // Every case draws with the key flag on, so only the source's key value decides.
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        // p 255, so modes 0 and 10 draw the texel fully.
        SetBlend(c.mode, 255);
        BlitRefSource source = OneTexel(c.kind, c.family, c.texel);
        // For palette cases texel is an index: every texel is set to it, and that entry gets
        // 0x00123456 so a drawn pixel differs from the fill.
        if (c.family == PALETTE) {
            source.raw.assign(16, c.texel);
            source.pal[c.texel] = 0x00123456;
        }
        // Overrides the default key. In "palette key above 255", 263 differs from index 7 even
        // though its low byte is 7, so the key is compared as a whole value.
        source.key = c.key;
        // The drawn values in these cases all differ from 0x5555, so a change at (1, 1) means the
        // pixel was drawn.
        const BlitRefTarget target{c.kind, 8, 8, std::vector<uint32_t>(64, 0x5555)};
        const BlitRefTarget got = EngineTriangle(target, &source, v, 1, nullptr, 0);
        EXPECT_EQ(c.drawn, got.px[9] != 0x5555);
        // Besides the drawn/not-drawn outcome, the model must agree on every pixel.
        EXPECT_TRUE(TriangleMatchesModel(target, &source, v, 1, nullptr, 0));
    }
}

// Alpha 0 and 255 in the gated kernels (key on) and the ungated ones.
TEST_F(TriangleKernelTest, AlphaGateOfEachMode)
{
    const TriVertex v[3] = {{0, 0, 0, 0}, {8, 0, 4, 0}, {0, 8, 0, 4}};
    SetDrawArea(0, 0, 8, 8);
    // The top byte of the target, 0x77, is what mode 4 must keep when it blackens the pixel.
    const uint32_t d = 0x77808080;
    for (int mode : {0, 1, 2, 3, 4, 10, 11})
        for (int key = 0; key < 2; key++) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " key " << key);
            // p 200 lies strictly between the shortcut values 0 and 255 of ParameterShortcuts, so
            // the real kernels run.
            SetBlend(mode, 200);
            const BlitRefTarget target{1, 8, 8, std::vector<uint32_t>(64, d)};
            const BlitRefSource zero = OneTexel(1, ALPHA, 0x00204060);
            const uint32_t gotZero = EngineTriangle(target, &zero, v, key, nullptr, 0).px[9];
            // Modes 4 and 11 draw alpha 0 even when gated (mode 4 blackens
            // it); every other mode skips it.
            if (mode == 4) {
                // Mode 4 leaves only the target's top byte, 0x77000000, whatever the key flag.
                EXPECT_EQ(d & 0xFF000000u, gotZero);
            } else if (key && mode != 11) {
                EXPECT_EQ(d, gotZero);
            }
            // Modes and key settings without a direct expectation above are still checked pixel by
            // pixel against the model.
            EXPECT_TRUE(TriangleMatchesModel(target, &zero, v, key, nullptr, 0));
            // With full alpha, every mode and key setting must match the model.
            const BlitRefSource full = OneTexel(1, ALPHA, 0xFF204060);
            EXPECT_TRUE(TriangleMatchesModel(target, &full, v, key, nullptr, 0));
        }
}

// ---- Parameter shortcuts and refusals ---------------------------------------------

struct GroupSource {
    int kind, family;
};
// Every kind and family pair, so each shortcut is checked on every kernel group.
const GroupSource GROUPS[] = {{0, PALETTE}, {0, DIRECT}, {0, ALPHA}, {1, PALETTE}, {1, DIRECT}, {1, ALPHA}};

TEST_F(TriangleKernelTest, ParameterShortcuts)
{
    SetDrawArea(0, 0, 20, 20);
    for (const GroupSource &g : GROUPS)
        for (int key = 0; key < 2; key++) {
            SCOPED_TRACE(testing::Message() << "kind " << g.kind << " " << FAMILY_NAMES[g.family] << " key " << key);
            const BlitRefSource source = SweepSource(g.kind, (Family)g.family, 77);
            const BlitRefTarget target = MakeRandomBlitTarget(g.kind, 20, 20, 78);
            // Draws the first sweep triangle from the same untouched target each time and returns
            // all of its pixels, so different draws can be compared as whole images.
            auto draw = [&](int mode, int p) {
                SetBlend(mode, p);
                return EngineTriangle(target, &source, SWEEP_TRIANGLES[0], key, nullptr, 0).px;
            };
            // Mode 1 at p 255 must give exactly the copy of mode 0.
            EXPECT_EQ(draw(0, 0), draw(1, 255)); // fourth byte included
            // At p 0, modes 1 and 2 must leave every pixel as it was.
            EXPECT_EQ(target.px, draw(1, 0));
            EXPECT_EQ(target.px, draw(2, 0));
            // Mode 3 at p 0 still changes the target for palette sources, as "sub16 palette p0"
            // shows with 0xFFFF becoming 0xFFDF; for other sources it leaves the target as it was.
            if (g.family == PALETTE)
                EXPECT_NE(target.px, draw(3, 0)); // the low bits are rewritten
            else
                EXPECT_EQ(target.px, draw(3, 0));
            // Mode 4 gives the same image for p 0, 77 and 255, so its result does not depend on p.
            EXPECT_EQ(draw(4, 0), draw(4, 255));
            EXPECT_EQ(draw(4, 0), draw(4, 77));
            // Modes 10 and 11 at p 0 also leave the target as it was.
            EXPECT_EQ(target.px, draw(10, 0));
            EXPECT_EQ(target.px, draw(11, 0));
        }
}

// Modes without a kernel refuse textured and flat draws. So do image pairs whose format flags or
// kinds do not fit: then the target keeps every byte.
TEST_F(TriangleKernelTest, ModesWithoutKernelAndUnfitImagesDrawNothing)
{
    SetDrawArea(0, 0, 20, 20);
    const BlitRefSource source = SweepSource(1, DIRECT, 3);
    const BlitRefTarget target = MakeRandomBlitTarget(1, 20, 20, 4);
    // Covers the modes between and after the drawn ones, a negative mode and a large one.
    for (int mode : {5, 6, 7, 8, 9, 12, -1, 1000}) {
        SetBlend(mode, 128);
        EXPECT_EQ(target.px, EngineTriangle(target, &source, SWEEP_TRIANGLES[0], 0, nullptr, 0).px) << mode;
        // The flat path must refuse these modes as well.
        EXPECT_EQ(target.px, EngineTriangle(target, nullptr, SWEEP_TRIANGLES[0], 0, nullptr, 0x123456).px) << mode;
    }
    // Mode 0 at p 0 draws in ParameterShortcuts, so a refusal below comes from the image formats
    // alone.
    SetBlend(0, 0);
    // RasterTriangle takes its own vertex type, so the sweep vertices are copied field by field.
    TriangleVertex v[3];
    for (int i = 0; i < 3; i++)
        v[i] = TriangleVertex{SWEEP_TRIANGLES[0][i].x, SWEEP_TRIANGLES[0][i].y, SWEEP_TRIANGLES[0][i].u,
                              SWEEP_TRIANGLES[0][i].v};
    // Targets with the palette or alpha flag, and a source of the other kind.
    struct Unfit {
        // The cases are a palette target, an alpha target of kind 1, an alpha target of kind 0,
        // kind 0 against a kind 1 source and the reverse, and kind 2 on both sides.
        int targetKind, palette, alpha, sourceKind;
    } const unfit[] = {{1, 1, 0, 1}, {1, 0, 1, 1}, {0, 0, 1, 0}, {0, 0, 0, 1}, {1, 0, 0, 0}, {2, 0, 0, 2}};
    for (const Unfit &u : unfit) {
        ScopedMemImage t(20, 20, u.targetKind, u.palette, u.alpha), s(12, 12, u.sourceKind);
        // Bytes per pixel sets how much of each row is filled and checked; padding past 20 pixels
        // is left alone.
        const int bytes = t.img.Body->Format->bytesPerPixel;
        for (int y = 0; y < 20; y++)
            memset(t.img.Pixels + y * t.img.Body->Pitch, 0x5A, (size_t)20 * bytes);
        for (int y = 0; y < 12; y++)
            memset(s.img.Pixels + y * s.img.Body->Pitch, 0xC3, (size_t)12 * s.img.Body->Format->bytesPerPixel);
        RasterTriangle(&t.img, &s.img, v, 0, nullptr, 0);
        // A flat draw has no source kind, so it is tried only when the kinds match. Then only the
        // target's flags can refuse it.
        if (u.targetKind == u.sourceKind)
            RasterTriangle(&t.img, nullptr, v, 0, nullptr, 0);
        // Every byte of the 20 pixels in each row must still be 0x5A.
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 20 * bytes; x++)
                ASSERT_EQ(0x5A, t.img.Pixels[y * t.img.Body->Pitch + x])
                    << "target kind " << u.targetKind << " palette " << u.palette << " alpha " << u.alpha;
    }
}

// Flat triangles ignore the key flag and the blend image; a 16-bit flat
// colour draws as its low 16 bits.
TEST_F(TriangleKernelTest, FlatColourArgument)
{
    SetDrawArea(0, 0, 20, 20);
    // Mode 1 at p 100 with a tint changes pixels, so the comparisons below are not between two
    // untouched images.
    SetBlend(1, 100, 0x00C08040);
    // A 16-bit target, so the upper half of 0xFFFF1234 is the part that must have no effect.
    const BlitRefTarget target = MakeRandomBlitTarget(0, 20, 20, 9);
    const BlitRefBlend blend = MakeRandomBlitBlend(10, 4, 4);
    const auto plain = EngineTriangle(target, nullptr, SWEEP_TRIANGLES[0], 0, nullptr, 0x1234).px;
    // The key flag and the blend image do not change a flat draw.
    EXPECT_EQ(plain, EngineTriangle(target, nullptr, SWEEP_TRIANGLES[0], 1, &blend, 0x1234).px);
    EXPECT_EQ(plain, EngineTriangle(target, nullptr, SWEEP_TRIANGLES[0], 0, nullptr, 0xFFFF1234).px);
    // Shows the plain draw changed the target, so the equalities above compare real drawing.
    EXPECT_NE(target.px, plain);
}

// Sources 8192 texels across, vertices past the coordinate limits and blend
// images smaller than the source draw nothing (and return at once).
TEST_F(TriangleKernelTest, GuardsDrawNothing)
{
    SetDrawArea(0, 0, 20, 20);
    ScopedMemImage target(20, 20, MEMIMG_KIND_RGB32);
    // Every pixel starts as 0x5A5A5A5A; unchanged() compares all 400 against it.
    FillImage(target.img, 0x5A5A5A5A);
    const TriangleVertex inside[3] = {{1, 1, 0, 0}, {19, 2, 4, 0}, {2, 18, 0, 4}};
    auto unchanged = [&] {
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 20; x++)
                if (ReadPixel(target.img, x, y) != 0x5A5A5A5A)
                    return false;
        return true;
    };
    // A source 8192 texels across in either direction is refused even though the triangle lies
    // inside the target.
    for (const auto &size : {std::pair<int, int>{8192, 1}, {1, 8192}}) {
        ScopedMemImage wide(size.first, size.second, MEMIMG_KIND_RGB32);
        RasterTriangle(&target.img, &wide.img, inside, 0, nullptr, 0);
        EXPECT_TRUE(unchanged()) << size.first << " x " << size.second;
    }
    // small is one texel narrower and low one texel lower than the 8 x 8 source.
    ScopedMemImage source(8, 8, MEMIMG_KIND_RGB32), small(7, 8, MEMIMG_KIND_ALPHA8), low(8, 7, MEMIMG_KIND_ALPHA8);
    RasterTriangle(&target.img, &source.img, inside, 0, &small.img, 0);
    RasterTriangle(&target.img, &source.img, inside, 0, &low.img, 0);
    EXPECT_TRUE(unchanged());
    // These are rejected: x or u at 8192, y or v at -8193, x spans of 8199 and y spans of 8200,
    // and the int extremes, where the x span overflows 32 bits.
    const TriangleVertex outside[][3] = {
        {{8192, 1, 0, 0}, {19, 2, 4, 0}, {2, 18, 0, 4}},
        {{1, -8193, 0, 0}, {19, 2, 4, 0}, {2, 18, 0, 4}},
        {{1, 1, 8192, 0}, {19, 2, 4, 0}, {2, 18, 0, 4}},
        {{1, 1, 0, -8193}, {19, 2, 4, 0}, {2, 18, 0, 4}},
        {{-8180, 1, 0, 0}, {19, 2, 4, 0}, {2, 18, 0, 4}},      // x 8199 apart
        {{1, 1, 0, 0}, {19, -4000, 4, 0}, {2, 4200, 0, 4}},    // y 8200 apart
        {{INT32_MIN, 1, 0, 0}, {INT32_MAX, 2, 4, 0}, {2, 18, 0, 4}},
    };
    for (const auto &v : outside) {
        // Each vertex set is tried both textured and flat, so both paths share the same limits.
        RasterTriangle(&target.img, &source.img, v, 0, nullptr, 0);
        RasterTriangle(&target.img, nullptr, v, 0, nullptr, 0x123456);
    }
    EXPECT_TRUE(unchanged());
    // Just inside the limits a triangle is drawn.
    const TriangleVertex edge[3] = {{-8100, -10, 0, 0}, {19, 2, 4, 0}, {2, 18, 0, 4}};
    // A flat draw of 0x123456 is enough to change some pixel of the filled target.
    RasterTriangle(&target.img, nullptr, edge, 0, nullptr, 0x123456);
    EXPECT_FALSE(unchanged());
}

} // namespace
