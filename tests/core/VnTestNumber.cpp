/*
 * Tests the numeric helpers: byte and dword block operations, absolute values, truncating
 * float-to-int conversion under each SSE rounding mode, the float maths wrappers, 128-bit multiply
 * and divide on arrays of four 32-bit words stored least significant first, the process heap
 * wrappers, and the x87 control word. SweepMathHelpers runs the maths helpers twice at two x87
 * precisions. The test then requires identical output bits and an unchanged control word after
 * every call.
 */
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <string.h>
#include <xmmintrin.h>

#include <vector>

#include "core/VnCore.h"

using namespace Vornel;

namespace {

const float kPi = 3.14159265358979f;

TEST(NumberBlocks, FillUsesLowByteAndDwords)
{
    uint8_t buffer[8];
    memset(buffer, 0, sizeof buffer);
    // Only the low byte of 0x1FF is stored, in six bytes; the guard bytes at index 0 and 7 stay 0.
    FillBytes(buffer + 1, 0x1FF, 6);
    const uint8_t expected[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_EQ(0, memcmp(expected, buffer, 8));
    // A count of 0 writes nothing.
    FillBytes(buffer, 0x12, 0);
    EXPECT_EQ(0, buffer[0]);

    uint32_t words[5] = {0, 0, 0, 0, 7};
    // FillDwords returns the fill value. words[4] guards against writing a fifth word.
    EXPECT_EQ(0xDEADBEEFu, FillDwords(words, 0xDEADBEEFu, 4));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(0xDEADBEEFu, words[i]);
    EXPECT_EQ(7u, words[4]);
}

TEST(NumberBlocks, BytesDiffer)
{
    uint8_t a[16], b[16];
    for (int i = 0; i < 16; ++i)
        a[i] = b[i] = (uint8_t)(i * 7);
    EXPECT_EQ(0, BytesDiffer(a, b, 16));
    b[15] ^= 1;
    // Returns 1 when the blocks differ. A length of 15 stops before the changed last byte, and a
    // length of 0 compares nothing.
    EXPECT_EQ(1, BytesDiffer(a, b, 16));
    EXPECT_EQ(0, BytesDiffer(a, b, 15));
    EXPECT_EQ(0, BytesDiffer(a, b, 0));
}

// Both directions of overlap inside one buffer.
TEST(NumberBlocks, CopyAndMoveWithOverlap)
{
    uint8_t buffer[16];
    for (int i = 0; i < 16; ++i)
        buffer[i] = (uint8_t)i;
    // The destination lies above the source, so a front-to-back copy would overwrite bytes before
    // reading them; MoveBytes must still produce 0..9.
    EXPECT_EQ(buffer + 2, MoveBytes(buffer + 2, buffer, 10));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(i, buffer[2 + i]);

    for (int i = 0; i < 16; ++i)
        buffer[i] = (uint8_t)i;
    // The destination lies below the source; the source bytes 2..13 must end up at 0..11.
    EXPECT_EQ(buffer, CopyBytes(buffer, buffer + 2, 12));
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(i + 2, buffer[i]);

    for (int i = 0; i < 16; ++i)
        buffer[i] = (uint8_t)i;
    MoveBytes(buffer + 1, buffer + 3, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(i + 3, buffer[1 + i]);
    // Moving a buffer onto itself leaves it unchanged.
    MoveBytes(buffer, buffer, 16);
    EXPECT_EQ(3, buffer[1]);
}

TEST(NumberConvert, AbsValues)
{
    EXPECT_EQ(5, AbsInt(-5));
    EXPECT_EQ(5, AbsInt(5));
    // The negation of INT32_MIN does not fit in 32 bits, so AbsInt returns INT32_MIN unchanged.
    EXPECT_EQ(INT32_MIN, AbsInt(INT32_MIN));
    EXPECT_EQ(2.5f, AbsFloat(-2.5f));
    EXPECT_EQ(2.5f, AbsFloat(2.5f));
}

// Runs the checks under every SSE rounding mode; the caller's mode survives.
TEST(NumberConvert, TruncationIgnoresRoundingMode)
{
    struct Case {
        double value;
        int32_t expected;
    };
    // Out-of-range values, NaN and infinity all give INT32_MIN, the SSE integer-indefinite result.
    // 2147483520 is 2^31 - 128, the largest float below 2^31, so the float path sees it exactly.
    const Case cases[] = {
        {2.9, 2},      {-2.9, -2},      {0.5, 0},    {-0.5, 0},   {2147483520.0, 2147483520},
        {-2147483648.0, INT32_MIN},     {1e10, INT32_MIN},        {-1e10, INT32_MIN},
        {(double)NAN, INT32_MIN},       {(double)INFINITY, INT32_MIN},
    };
    const unsigned modes[] = {_MM_ROUND_NEAREST, _MM_ROUND_DOWN, _MM_ROUND_UP, _MM_ROUND_TOWARD_ZERO};
    const unsigned saved = _MM_GET_ROUNDING_MODE();
    for (unsigned mode : modes) {
        _MM_SET_ROUNDING_MODE(mode);
        for (const Case &c : cases) {
            EXPECT_EQ(c.expected, FloatToInt((float)c.value)) << c.value << " mode " << mode;
            EXPECT_EQ(c.expected, DoubleToInt(c.value)) << c.value << " mode " << mode;
        }
        // Only the double path can hold these values: 2147483647.9 truncates to INT32_MAX, while
        // 2^31 itself overflows to INT32_MIN.
        EXPECT_EQ(2147483647, DoubleToInt(2147483647.9));
        EXPECT_EQ(INT32_MIN, DoubleToInt(2147483648.0));
        // The conversions must leave the caller's SSE rounding mode as it was.
        EXPECT_EQ(mode, _MM_GET_ROUNDING_MODE());
    }
    _MM_SET_ROUNDING_MODE(saved);
}

TEST(NumberMaths, FloatWrappers)
{
    EXPECT_EQ(3.0f, SqrtFloat(9.0f));
    EXPECT_TRUE(isnan(SqrtFloat(-1.0f)));
    float s = 0, c = 0;
    SinCosFloat(0.5f, &s, &c);
    EXPECT_FLOAT_EQ((float)sin(0.5), s);
    EXPECT_FLOAT_EQ((float)cos(0.5), c);
    EXPECT_EQ(1024.0f, PowFloat(2.0f, 10.0f));
    EXPECT_FLOAT_EQ(1.41421356f, PowFloat(2.0f, 0.5f));
    EXPECT_FLOAT_EQ(kPi / 2, Atan2Float(1.0f, 0.0f));
    EXPECT_FLOAT_EQ(kPi, Atan2Float(0.0f, -1.0f));
}

TEST(NumberMaths, AcosClampsIntoDomain)
{
    // Inputs above 1 give 0, and inputs below -1 or NaN give pi.
    EXPECT_EQ(0.0f, AcosClamped(1.5f));
    EXPECT_FLOAT_EQ(kPi, AcosClamped(-7.0f));
    EXPECT_FLOAT_EQ(kPi, AcosClamped(NAN));
    EXPECT_FLOAT_EQ(kPi / 2, AcosClamped(0.0f));
}

struct MulCase {
    uint64_t a, b;
    // The 128-bit result, least significant word first.
    uint32_t product[4];
};

TEST(Number128, MultiplyExact)
{
    const uint64_t max = UINT64_MAX;
    const MulCase cases[] = {
        {max, max, {1, 0, 0xFFFFFFFE, 0xFFFFFFFF}},
        {0, max, {0, 0, 0, 0}},
        {1, max, {0xFFFFFFFF, 0xFFFFFFFF, 0, 0}},
        {0x100000000ull, 0x100000000ull, {0, 0, 1, 0}},
        {0xFFFFFFFFull, 0xFFFFFFFFull, {1, 0xFFFFFFFE, 0, 0}},
        {1000000, 0x123456789ABCDEFull, {0xC70C19C0, 0x71C71C71, 0x115C, 0}},
    };
    for (const MulCase &c : cases) {
        // Prefilled with 9 so that a word the multiply skips would show up.
        uint32_t out[4] = {9, 9, 9, 9};
        MultiplyU64To128(&c.a, &c.b, out);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.product[i], out[i]) << std::hex << c.a << " x " << c.b << " word " << i;
    }
}

struct DivCase {
    uint32_t numerator[4];
    uint64_t divisor;
    // Only the low 64 bits of the quotient.
    uint64_t quotient;
};

TEST(Number128, DivideFloor)
{
    const DivCase cases[] = {
        {{0, 0x0F424000, 0, 0}, 1000000, 1ull << 40}, // 10^6 x 2^40 / 10^6
        {{7, 0, 0, 0}, 2, 3},
        {{1, 0, 0, 0}, 2, 0},
        {{0, 0, 1, 0}, 1, 0}, // 2^64: the low 64 bits of the quotient
        {{0, 0, 1, 0}, 3, 0x5555555555555555ull},
        {{1, 0, 0xFFFFFFFE, 0xFFFFFFFF}, UINT64_MAX, UINT64_MAX}, // (2^64-1)^2
        {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, UINT64_MAX, 1},
        {{5, 0, 0, 0}, 0, 0}, // a zero divisor must not hang
    };
    for (const DivCase &c : cases) {
        // Prefilled with a nonzero value, so the zero-divisor case must actively write 0.
        uint64_t out = 12345;
        DivideU128ByU64(c.numerator, &c.divisor, &out);
        EXPECT_EQ(c.quotient, out) << "divisor " << c.divisor;
    }
}

// Samples <-> milliseconds round trips as the sound code uses them.
TEST(Number128, MultiplyThenDivideRoundTrips)
{
    // Each product fits in 128 bits, so dividing by the same factor must give v back exactly.
    const uint64_t values[] = {0, 1, 44100, 123456789012345ull, UINT64_MAX / 3};
    const uint64_t factors[] = {1, 1000, 48000, 0xFFFFFFFFull};
    for (uint64_t v : values) {
        for (uint64_t f : factors) {
            uint32_t product[4];
            uint64_t back = 0;
            MultiplyU64To128(&v, &f, product);
            DivideU128ByU64(product, &f, &back);
            EXPECT_EQ(v, back) << v << " x " << f;
        }
    }
}

TEST(NumberHeap, ProcessHeapWrappers)
{
    uint8_t *block = (uint8_t *)ProcessHeapAlloc(16);
    ASSERT_NE(nullptr, block);
    memset(block, 0xAB, 16);
    block = (uint8_t *)ProcessHeapReAllocZero(block, 64);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0xAB, block[15]);
    for (int i = 16; i < 64; ++i)
        EXPECT_EQ(0, block[i]) << i;
    EXPECT_NE(0, ProcessHeapFree(block));
}

// Direct3D lowers the x87 precision to 24 bits when it makes a device; the
// C-library maths behind the helpers must give the same bits either way.
// Each helper's outputs over a fixed sweep of inputs, as raw bits.
std::vector<uint32_t> SweepMathHelpers(uint16_t controlWord, int *wordChanges)
{
    std::vector<uint32_t> bits;
    auto put = [&bits](float v) {
        uint32_t b;
        memcpy(&b, &v, 4);
        bits.push_back(b);
    };
    // Restored at the end, so the sweep leaves the caller's precision as it was.
    const uint16_t saved = ReadX87ControlWord();
    WriteX87ControlWord(controlWord);
    // Counts every helper call after which the control word differs from the one this sweep set.
    auto check = [&]() {
        if (ReadX87ControlWord() != controlWord)
            ++*wordChanges;
    };
    // A fixed seed gives both sweeps the same inputs, so their outputs can be compared position by
    // position.
    uint32_t state = 12345;
    auto next = [&state](float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        // Takes the top 24 bits of the state and scales them by 2^-24 into the range lo up to hi.
        return lo + (hi - lo) * (float)(state >> 8) * (1.0f / 16777216.0f);
    };
    put(PowFloat(0.123f, 7.5f));
    check();
    for (int i = 0; i < 20000; ++i) {
        const float a = next(-8.0f, 8.0f), b = next(-8.0f, 8.0f), p = next(0.0f, 20.0f);
        float s = 0, c = 0;
        put(PowFloat(p, a));
        check();
        SinCosFloat(a * 100.0f, &s, &c);
        check();
        put(s);
        put(c);
        put(Atan2Float(a, b));
        check();
        put(AcosClamped(a / 7.0f));
        check();
        put(SqrtFloat(p));
        put(Vec3Length(a, b, p));
        const Vector3 n = Vec3NormalizeOf(a, b, p);
        put(n.x);
        put(n.y);
        put(n.z);
        Matrix4 m;
        Mat4RotationXYZ(&m, a, b, p);
        check();
        for (float e : m.m)
            put(e);
        const Matrix4 z = Mat4RotationZ(b);
        check();
        put(z.m[0]);
        put(z.m[1]);
    }
    WriteX87ControlWord(saved);
    return bits;
}

TEST(NumberMaths, HelpersGiveTheSameBitsAtEveryX87Precision)
{
    int changes = 0;
    // 0x037F and 0x007F differ only in precision-control bits 8 and 9: 11 selects a 64-bit
    // mantissa and 00 selects 24 bits.
    const std::vector<uint32_t> extended = SweepMathHelpers(0x037F, &changes);
    const std::vector<uint32_t> single = SweepMathHelpers(0x007F, &changes);
    EXPECT_EQ(0, changes) << "a helper left another control word behind";
    EXPECT_EQ(0x342064E1u, extended[0]);
    EXPECT_EQ(0x342064E1u, single[0]);
    ASSERT_EQ(extended.size(), single.size());
    size_t differ = 0;
    for (size_t i = 0; i < extended.size(); ++i)
        differ += extended[i] != single[i];
    // Every output bit pattern must match across the two precisions.
    EXPECT_EQ(0u, differ);
}

TEST(NumberMaths, X87ControlWordReadsBackWhatWasWritten)
{
    const uint16_t saved = ReadX87ControlWord();
    WriteX87ControlWord(0x007F);
    EXPECT_EQ(0x007F, ReadX87ControlWord());
    WriteX87ControlWord(saved);
    EXPECT_EQ(saved, ReadX87ControlWord());
}

} // namespace
