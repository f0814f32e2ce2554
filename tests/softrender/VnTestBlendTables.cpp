/*
 * Checks the precomputed blend tables against hand-worked entries. These are the signed product
 * table, whose rows are centred at column 256 so that negative differences index to its left, the
 * product and six-bit lerp tables, and the tone table rebuilt from several border and range pairs.
 */
#include "VnSoftRenderTestUtil.h"

using namespace Vornel;

namespace {

class BlendTables : public VornelTest::SoftRenderTest {};

TEST_F(BlendTables, SignedProductTruncatesTowardZero)
{
    const int32_t *row0 = &SignedProductTable255[0][256];
    const int32_t *row255 = &SignedProductTable255[255][256];
    const int32_t *row128 = &SignedProductTable255[128][256];
    for (int d = -255; d <= 255; d++) {
        ASSERT_EQ(0, row0[d]) << d;
        ASSERT_EQ(d, row255[d]) << d;
    }
    // Row 128 gives 128 * 255 / 255 = 128 at the ends, while 128 / 255 truncates to 0 on both
    // signs.
    EXPECT_EQ(-128, row128[-255]);
    EXPECT_EQ(128, row128[255]);
    EXPECT_EQ(0, row128[-1]);
    EXPECT_EQ(0, row128[1]);
    EXPECT_EQ(0, SignedProductTable255[100][256 - 1]);  // -0.39 truncates to 0
    EXPECT_EQ(-1, SignedProductTable255[200][256 - 2]); // -1.57 truncates to -1
}

TEST_F(BlendTables, ProductAndLerpRows)
{
    for (int b = 0; b < 256; b++) {
        ASSERT_EQ(b, ProductTable255[255][b]);
        ASSERT_EQ(b == 255 ? 1 : 0, ProductTable255[1][b]);
    }
    EXPECT_EQ(127, ProductTable255[128][254]); // 127.5 rounds down
    for (int j = 0; j < 64; j++)
        for (int k = 0; k < 64; k++) {
            ASSERT_EQ(j, Lerp6Table[63][j][k]);
            ASSERT_EQ(k, Lerp6Table[0][j][k]);
        }
    // Weights 32 and 31 over 63 give (320 + 1550) / 63 = 29.68, which is expected as 29.
    EXPECT_EQ((32 * 10 + 31 * 50) / 63, Lerp6Table[32][10][50]);
}

TEST_F(BlendTables, ToneTableShapes)
{
    auto check = [](int border, int range, auto expected) {
        BuildBlendImageToneTable(border, range);
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(expected(i), BlendImageToneTable[i]) << "border " << border << " range " << range << " i " << i;
    };
    check(0, 0, [](int) { return 255; });
    check(0, 255, [](int) { return 255; });
    check(128, 255, [](int i) { return i; });
    check(128, 0, [](int i) { return i < 128 ? 0 : i == 128 ? 128 : 255; });
    check(255, 255, [](int i) { return i == 255 ? 1 : 0; });
    // Between the clamps the tones step by 4, from 4 at byte 17 to 252 at byte 79.
    check(64, 63, [](int i) { return i <= 16 ? 0 : i >= 80 ? 255 : 4 + (i - 17) * 4; });
}

} // namespace
