// The shared packed-pixel helpers against every way the kernels' rules write
// the same operation: the masks of the single-pixel forms, the forms that
// hold a 16-bit pixel in the low half of two-pixel masks, and the
// per-channel readings. 16-bit operations are checked on every pair of
// operands, 32-bit ones on a seeded sample whose fourth bytes vary too.
#include <stdint.h>

#include <algorithm>
#include <random>

#include "VnSoftRenderTestUtil.h"
#include "softrender/VnPackedPixel.h"

using namespace Vornel;

namespace {

typedef uint32_t (*Form)(uint32_t s, uint32_t d);

struct NamedForm {
    const char *name;
    Form form;
};

// ---- 16-bit add ----

uint32_t Add565GuardMasks(uint32_t s, uint32_t d)
{
    const uint32_t sum = (s & 0xF7DF) + (d & 0xF7DF), carries = sum & 0x10820;
    return (sum | (carries - (carries >> 5)) | ((s | d) & 0x0820)) & 0xFFFF;
}

// The fill computed modulo 2^16 from the low half of the carries.
uint32_t Add565Modulo16(uint32_t s, uint32_t d)
{
    const uint32_t sum = (s & 0xF7DF) + (d & 0xF7DF), carries = sum & 0x10820;
    const uint32_t mask = ((carries & 0xFFFF) - (carries >> 5)) & 0xFFFF;
    return mask | (sum & 0xFFFF) | ((d | s) & 0x0820);
}

// One pixel in the low half of the two-pixel masks.
uint32_t Add565PairMasks(uint32_t s, uint32_t d)
{
    const uint32_t sum = (s & 0xF7DEF7DF) + (d & 0xF7DEF7DF), k = sum & 0x08210820;
    const uint32_t m = ((k & 0xFFFF) - ((k >> 5) & 0xFFFF)) & 0xFFFF;
    return (sum | m | ((s | d) & 0x0820)) & 0xFFFF;
}

// Per channel: blue saturates, green and red add their upper bits and take
// the OR of their lowest bits and of the carry from below.
uint32_t Add565Channels(uint32_t s, uint32_t d)
{
    const uint32_t sb = s & 31, db = d & 31, sg = (s >> 5) & 63, dg = (d >> 5) & 63, sr = s >> 11, dr = d >> 11;
    const uint32_t blue = std::min(sb + db, 31u);
    const uint32_t greenHalf = (sg >> 1) + (dg >> 1), redHalf = (sr >> 1) + (dr >> 1);
    const uint32_t green = 2 * std::min(greenHalf, 31u) + (sb + db > 31 || ((sg | dg) & 1));
    const uint32_t red = redHalf >= 16 ? 31 : 2 * redHalf + (greenHalf >= 32 || ((sr | dr) & 1));
    return red << 11 | green << 5 | blue;
}

uint32_t SharedAdd565(uint32_t s, uint32_t d) { return PackedAdd<Rgb565Pixel>(s, d); }

// ---- 16-bit subtract ----

uint32_t Subtract565GuardMasks(uint32_t s, uint32_t d)
{
    const uint32_t diff = (d | 0x10820) - (s & 0xF7DF), guards = diff & 0x10820;
    return diff & (guards - (guards >> 5)) & 0xFFFF;
}

uint32_t Subtract565Modulo16(uint32_t s, uint32_t d)
{
    const uint32_t diff = (d | 0x10820) - (s & 0xF7DF), kept = diff & 0x10820;
    return (((kept & 0xFFFF) - (kept >> 5)) & 0xFFFF) & diff;
}

// Guard mask H with the guards of a second pixel, the source taken without it.
uint32_t Subtract565GuardWord(uint32_t s, uint32_t d)
{
    const uint32_t h = 0x8210820, t = (d | h) - (s & ~h), m = t & h;
    return ((m - (m >> 5)) & t) & 0xFFFF;
}

uint32_t Subtract565PairMasks(uint32_t s, uint32_t d)
{
    const uint32_t diff = (d | 0x08210820) - (s & 0xF7DEF7DF), k = diff & 0x08210820;
    const uint32_t m = ((k & 0xFFFF) - ((k >> 5) & 0xFFFF)) & 0xFFFF;
    return diff & m & 0xFFFF;
}

// Per channel: blue floors at 0, green's lowest bit is always 0, red's is 1
// when neither red nor green went below zero.
uint32_t Subtract565Channels(uint32_t s, uint32_t d)
{
    const int sb = s & 31, db = d & 31, sg = (s >> 5) & 63, dg = (d >> 5) & 63, sr = s >> 11, dr = d >> 11;
    const int blue = std::max(db - sb, 0);
    const bool greenBorrows = (dg >> 1) < (sg >> 1), redBorrows = (dr >> 1) < (sr >> 1);
    const int green = greenBorrows ? 0 : 2 * ((dg >> 1) - (sg >> 1));
    const int red = redBorrows ? 0 : 2 * ((dr >> 1) - (sr >> 1)) + !greenBorrows;
    return (uint32_t)(red << 11 | green << 5 | blue);
}

uint32_t SharedSubtract565(uint32_t s, uint32_t d) { return PackedSubtract<Rgb565Pixel>(s, d); }

// Every pair of 16-bit operands. Each row of pairs is first checked in one
// pass that the compiler can vectorise (all forms inlined, differences
// ORed together); only a row that differs is walked again to name the form
// and the operands.
template <uint32_t (*SHARED)(uint32_t, uint32_t), uint32_t (*... FORMS)(uint32_t, uint32_t)>
__attribute__((optimize("O3"))) void ExpectSame16(const char *const *names)
{
    const Form forms[] = {FORMS...};
    for (uint32_t s = 0; s <= 0xFFFF; s++) {
        uint32_t differ = 0;
        for (uint32_t d = 0; d <= 0xFFFF; d++) {
            const uint32_t want = SHARED(s, d);
            differ |= ((FORMS(s, d) ^ want) | ...);
        }
        if (differ == 0)
            continue;
        for (uint32_t d = 0; d <= 0xFFFF; d++)
            for (size_t f = 0; f < sizeof...(FORMS); f++)
                if (forms[f](s, d) != SHARED(s, d)) {
                    ADD_FAILURE() << names[f] << ": s " << std::hex << s << " d " << d << " gives " << forms[f](s, d)
                                  << ", helper " << SHARED(s, d);
                    return;
                }
    }
}

class PackedPixel : public VornelTest::SoftRenderTest {};

TEST_F(PackedPixel, AddOn16BitsEqualsEveryWrittenFormOnAllPairs)
{
    const char *const names[] = {"guard masks", "fill modulo 2^16", "two-pixel masks", "per channel"};
    ExpectSame16<SharedAdd565, Add565GuardMasks, Add565Modulo16, Add565PairMasks, Add565Channels>(names);
}

TEST_F(PackedPixel, SubtractOn16BitsEqualsEveryWrittenFormOnAllPairs)
{
    const char *const names[] = {"guard masks", "mask modulo 2^16", "guard word 0x8210820", "two-pixel masks",
                                 "per channel"};
    ExpectSame16<SharedSubtract565, Subtract565GuardMasks, Subtract565Modulo16, Subtract565GuardWord,
                 Subtract565PairMasks, Subtract565Channels>(names);
}

// ---- 32-bit forms ----

uint32_t Add32GuardMasks(uint32_t s, uint32_t d)
{
    const uint32_t sum = (s & 0x00FEFEFF) + (d & 0x00FEFEFF), c = sum & 0x01010100;
    return sum | (c - (c >> 8)) | ((s | d) & 0x00010100);
}

// Per channel; the fourth byte is the carry out of red.
uint32_t Add32Channels(uint32_t s, uint32_t d)
{
    const uint32_t sb = s & 255, db = d & 255, sg = (s >> 8) & 255, dg = (d >> 8) & 255;
    const uint32_t sr = (s >> 16) & 255, dr = (d >> 16) & 255;
    const uint32_t greenHalf = (sg >> 1) + (dg >> 1), redHalf = (sr >> 1) + (dr >> 1);
    const uint32_t blue = std::min(sb + db, 255u);
    const uint32_t green = greenHalf >= 128 ? 255 : 2 * greenHalf + (sb + db >= 256 || ((sg | dg) & 1));
    const uint32_t red = redHalf >= 128 ? 255 : 2 * redHalf + (greenHalf >= 128 || ((sr | dr) & 1));
    return (uint32_t)(redHalf >= 128) << 24 | red << 16 | green << 8 | blue;
}

uint32_t Subtract32GuardMasks(uint32_t s, uint32_t d)
{
    const uint32_t diff = (d | 0x01010100) - (s & 0x00FEFEFF), b = diff & 0x01010100;
    return diff & (b - (b >> 8));
}

// The amount taken with its fourth byte's upper bits.
uint32_t Subtract32WideMask(uint32_t s, uint32_t d)
{
    const uint32_t diff = (d | 0x01010100) - (s & 0xFEFEFEFF), k = diff & 0x01010100;
    return diff & (k - (k >> 8));
}

// Per channel: green (red) is (d OR 1) - (s AND 0xFE) - borrow of the
// channel below, 0 when negative; the fourth byte becomes 0.
uint32_t Subtract32Channels(uint32_t s, uint32_t d)
{
    const int sb = s & 255, db = d & 255, sg = (s >> 8) & 255, dg = (d >> 8) & 255;
    const int sr = (s >> 16) & 255, dr = (d >> 16) & 255;
    const int blueBorrow = db < sb;
    const int g = (dg | 1) - (sg & 0xFE) - blueBorrow;
    const int r = (dr | 1) - (sr & 0xFE) - (g < 0);
    return (uint32_t)(std::max(r, 0) << 16 | std::max(g, 0) << 8 | std::max(db - sb, 0));
}

uint32_t SharedAdd32(uint32_t s, uint32_t d) { return PackedAdd<Xrgb32Pixel>(s, d); }
uint32_t SharedSubtract32(uint32_t s, uint32_t d) { return PackedSubtract<Xrgb32Pixel>(s, d); }

// Random operands, with extra weight on bytes near the saturation edges.
struct OperandSource {
    std::mt19937 rng{0x5CA1ED};
    uint32_t Byte()
    {
        static const uint32_t edges[] = {0, 1, 2, 126, 127, 128, 129, 253, 254, 255};
        const uint32_t r = rng();
        return (r & 3) == 0 ? edges[(r >> 2) % 10] : (r >> 8) & 255;
    }
    uint32_t Pixel() { return Byte() | Byte() << 8 | Byte() << 16 | Byte() << 24; }
};

void ExpectSame32(Form shared, const NamedForm *forms, int count)
{
    OperandSource src;
    for (int i = 0; i < 4000000; i++) {
        const uint32_t s = src.Pixel(), d = src.Pixel(), want = shared(s, d);
        for (int f = 0; f < count; f++)
            if (forms[f].form(s, d) != want) {
                ADD_FAILURE() << forms[f].name << ": s " << std::hex << s << " d " << d << " gives "
                              << forms[f].form(s, d) << ", helper " << want;
                return;
            }
    }
}

TEST_F(PackedPixel, AddOn32BitsEqualsEveryWrittenFormOnASample)
{
    const NamedForm forms[] = {{"guard masks", Add32GuardMasks}, {"per channel", Add32Channels}};
    ExpectSame32(SharedAdd32, forms, 2);
}

TEST_F(PackedPixel, SubtractOn32BitsEqualsEveryWrittenFormOnASample)
{
    const NamedForm forms[] = {{"guard masks", Subtract32GuardMasks},
                               {"amount mask 0xFEFEFEFF", Subtract32WideMask},
                               {"per channel", Subtract32Channels}};
    ExpectSame32(SharedSubtract32, forms, 3);
}

// Without the OR step the lowest bits of green and red are carries only;
// it is also the first pixel of the two-pixel 16-bit add.
TEST_F(PackedPixel, AddWithoutOrStepKeepsOnlyTheCarries)
{
    OperandSource src;
    for (int i = 0; i < 200000; i++) {
        const uint32_t s = src.Pixel(), d = src.Pixel();
        const uint32_t sum = (s & 0x00FEFEFF) + (d & 0x00FEFEFF), c = sum & 0x01010100;
        ASSERT_EQ(sum | (c - (c >> 8)), PackedAddNoOr<Xrgb32Pixel>(s, d)) << std::hex << s << " " << d;
        const uint32_t s16 = s & 0xFFFF, d16 = d & 0xFFFF;
        const uint64_t pair = (uint64_t)(s16 & 0xF7DEF7DF) + (d16 & 0xF7DEF7DF);
        const uint32_t x = (uint32_t)pair, k = x & 0x08210820;
        ASSERT_EQ((x | (k - ((k >> 5) | (uint32_t)(pair >> 32) << 27))) & 0xFFFF, PackedAddNoOr<Rgb565Pixel>(s16, d16))
            << std::hex << s16 << " " << d16;
    }
    // 0xFF808080 onto itself: the channels saturate and the fourth byte is red's carry.
    EXPECT_EQ(0x01FFFFFFu, PackedAddNoOr<Xrgb32Pixel>(0xFF808080, 0xFF808080));
    EXPECT_EQ(0x003Fu, PackedAddNoOr<Rgb565Pixel>(0x0001, 0x001F));
}

// Worked values of the packed forms, fourth byte included.
TEST_F(PackedPixel, WorkedValues)
{
    struct Case {
        const char *name;
        bool wide, add;
        uint32_t s, d, want;
    } cases[] = {
        {"16: blue saturates into green's low bit", false, true, 0x001F, 0x0001, 0x003F},
        {"16: white saturates everything", false, true, 0xFFFF, 0x1234, 0xFFFF},
        {"16: red saturates", false, true, 0xF800, 0x0800, 0xF800},
        {"16: zero from black", false, false, 0x0000, 0x0000, 0x0800},
        {"16: zero from white", false, false, 0x0000, 0xFFFF, 0xFFDF},
        {"16: red 1 from red 2", false, false, 0x0800, 0x1000, 0x1800},
        {"32: low bits of green and red ORed", true, true, 0x00010101, 0x00010101, 0x00010102},
        {"32: blue carry reaches green", true, true, 0x000000FF, 0x09000001, 0x000001FF},
        {"32: saturation carries into byte 3", true, true, 0x00C8C80A, 0x05646414, 0x01FFFF1E},
        {"32: blue borrow clears green's guard", true, false, 0x00000001, 0x09040400, 0x00050400},
        {"32: green two above the exact difference", true, false, 0x00000100, 0x00000400, 0x00010500},
        {"32: channels floor at zero", true, false, 0x00020264, 0x000101C8, 0x00000064},
        {"32: everything from 8s", true, false, 0x00102030, 0x00080808, 0x00000000},
        {"32: nothing subtracted sets the guards", true, false, 0x00000000, 0xFF0A0A0A, 0x000B0B0A},
    };
    for (const Case &c : cases) {
        const uint32_t got = c.wide ? (c.add ? PackedAdd<Xrgb32Pixel>(c.s, c.d) : PackedSubtract<Xrgb32Pixel>(c.s, c.d))
                                    : (c.add ? PackedAdd<Rgb565Pixel>(c.s, c.d) : PackedSubtract<Rgb565Pixel>(c.s, c.d));
        EXPECT_EQ(c.want, got) << c.name;
    }
}

// The byte-wise MMX forms: every byte saturates on its own, the fourth included.
TEST_F(PackedPixel, MmxByteFormsSaturateEveryByte)
{
    OperandSource src;
    bool ok = true;
    for (int i = 0; i < 200000 && ok; i++) {
        const uint32_t s1 = src.Pixel(), s2 = src.Pixel(), d1 = src.Pixel(), d2 = src.Pixel();
        const __m64 sub = MmxSubtractBytesSaturated(MmxPixelPair(s1, s2), MmxPixelPair(d1, d2));
        const __m64 add = MmxAddBytesSaturated(MmxPixelPair(s1, s2), MmxPixelPair(d1, d2));
        const uint32_t got[4] = {MmxLowPixel(sub), MmxHighPixel(sub), MmxLowPixel(add), MmxHighPixel(add)};
        _mm_empty();
        uint32_t want[4] = {};
        for (int b = 0; b < 32; b += 8) {
            const int bs1 = (s1 >> b) & 255, bs2 = (s2 >> b) & 255, bd1 = (d1 >> b) & 255, bd2 = (d2 >> b) & 255;
            want[0] |= (uint32_t)std::max(bd1 - bs1, 0) << b;
            want[1] |= (uint32_t)std::max(bd2 - bs2, 0) << b;
            want[2] |= (uint32_t)std::min(bd1 + bs1, 255) << b;
            want[3] |= (uint32_t)std::min(bd2 + bs2, 255) << b;
        }
        for (int k = 0; k < 4; k++)
            if (got[k] != want[k]) {
                ADD_FAILURE() << "lane " << k << std::hex << " s " << s1 << "/" << s2 << " d " << d1 << "/" << d2;
                ok = false;
            }
    }
    // (3, 3, 3, 50) from (10, 10, 10, 200): exact channels, fourth byte kept minus the source's.
    const __m64 r = MmxSubtractBytesSaturated(MmxPixel(0x32030303), MmxPixel(0xC80A0A0A));
    const uint32_t one = MmxLowPixel(r);
    _mm_empty();
    EXPECT_EQ(0x96070707u, one);
}

TEST_F(PackedPixel, ProductRowsHoldTheProductsByTheirParameter)
{
    for (int p = 0; p < 256; p++) {
        const int32_t *signedRow = SignedProductRow(p), *row = ProductRow(p);
        for (int d = -255; d <= 255; d++)
            ASSERT_EQ(p * d / 255, signedRow[d]) << p << " " << d;
        for (int b = 0; b < 256; b++)
            ASSERT_EQ(p * b / 255, row[b]) << p << " " << b;
    }
}

} // namespace
