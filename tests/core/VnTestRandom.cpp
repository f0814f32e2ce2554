/*
 * Checks the process-wide 32-bit generator, which draws from a block of 624 words and refills the
 * block when it runs out. The tests compare fixed-seed outputs with reference values, require the
 * plain and MMX refill paths to agree word for word, and check how RandomUpTo scales draws into
 * 0..n. The Random fixture resets the generator to its never-seeded state before and after each
 * test, because that state is shared by the whole process.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/VnCore.h"
#include "core/VnRandomInternal.h"

using namespace Vornel;

namespace {

// Every test starts from the never-seeded generator and leaves it so.
class Random : public ::testing::Test {
protected:
    void SetUp() override { ResetRandomState(); }
    void TearDown() override { ResetRandomState(); }

    // Returns the next count outputs in draw order.
    static std::vector<uint32_t> Draw(int count)
    {
        std::vector<uint32_t> out;
        for (int i = 0; i < count; ++i)
            out.push_back(NextRandom32());
        return out;
    }
};

// Reference outputs of the generator worked out independently.
struct Expected {
    uint32_t seed;
    uint32_t first[3];
    uint32_t last;        // draw 624: still the first block
    uint32_t secondBlock; // draw 625: the refill
};

const Expected kExpected[] = {
    {4357, {0xaae64ac3, 0x5e7c47da, 0xb98e8121}, 0x23219742, 0x3e44719d},
    {1, {0xd3f6b9e5, 0xef284157, 0x0d3639c7}, 0x9679c2d7, 0x8e1531aa},
    {0x12345678, {0x7899b975, 0xbd008e30, 0x02285c9a}, 0x27f00a28, 0x97da8f0f},
};

TEST_F(Random, SeededSequencesMatchReference)
{
    // Runs every seed once with the plain refill and once with the MMX refill, chosen after
    // seeding.
    for (int useMmx = 0; useMmx <= 1; ++useMmx) {
        for (const Expected &e : kExpected) {
            SeedRandom32(e.seed);
            SetRandomUseMmx(useMmx);
            const std::vector<uint32_t> v = Draw(625);
            EXPECT_EQ(e.first[0], v[0]) << "seed " << e.seed << " mmx " << useMmx;
            EXPECT_EQ(e.first[1], v[1]);
            EXPECT_EQ(e.first[2], v[2]);
            EXPECT_EQ(e.last, v[623]);
            EXPECT_EQ(e.secondBlock, v[624]);
        }
    }
}

TEST_F(Random, NeverSeededStartsWithSecondBlockOf4357)
{
    // An unseeded generator yields what seed 4357 yields from its 625th draw onward.
    EXPECT_EQ(0x3e44719du, NextRandom32());
    EXPECT_EQ(0x7523c1acu, NextRandom32());
    ResetRandomState();
    SeedRandom32(4357);
    Draw(624);
    EXPECT_EQ(0x3e44719du, NextRandom32());
}

TEST_F(Random, SameSeedSameSequenceOtherSeedDiffers)
{
    SeedRandom32(777);
    const std::vector<uint32_t> a = Draw(1300);
    SeedRandom32(777);
    const std::vector<uint32_t> b = Draw(1300);
    SeedRandom32(778);
    const std::vector<uint32_t> c = Draw(1300);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

// Several blocks through each refill path must agree word for word; the
// state words (including the last) feed the next block, so drift would show.
TEST_F(Random, MmxRefillEqualsPlainRefill)
{
    // The seeds include 0 and all bits set.
    for (uint32_t seed : {0u, 4357u, 0xFFFFFFFFu, 0x9908B0DFu}) {
        SeedRandom32(seed);
        std::vector<uint32_t> plain, mmx;
        for (int block = 0; block < 5; ++block) {
            // Refilling before each run of 624 draws means every block comes from the chosen path.
            RefillRandom32Plain();
            const std::vector<uint32_t> v = Draw(624);
            plain.insert(plain.end(), v.begin(), v.end());
        }
        SeedRandom32(seed);
        for (int block = 0; block < 5; ++block) {
            RefillRandom32Mmx();
            const std::vector<uint32_t> v = Draw(624);
            mmx.insert(mmx.end(), v.begin(), v.end());
        }
        EXPECT_EQ(plain, mmx) << "seed " << seed;
    }
}

TEST_F(Random, CpuReportsMmx)
{
    // Every x86-64 processor has MMX.
    EXPECT_EQ(1, CpuHasMmx());
}

TEST_F(Random, RandomUpToBounds)
{
    SeedRandom32(99);
    // A bound of 0 always gives 0.
    for (int i = 0; i < 2000; ++i)
        EXPECT_EQ(0, RandomUpTo(0));

    int seen[10] = {0};
    for (int i = 0; i < 20000; ++i) {
        const int32_t r = RandomUpTo(9);
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 9);
        ++seen[r];
    }
    for (int v = 0; v < 10; ++v)
        EXPECT_GT(seen[v], 1500) << v; // about 2000 each

    for (int i = 0; i < 2000; ++i) {
        // Even the largest bound never gives a negative result.
        const int32_t r = RandomUpTo(INT32_MAX);
        ASSERT_GE(r, 0);
    }
}

// RandomUpTo(1) splits the outputs at 0x80000000.
TEST_F(Random, RandomUpToScalesTheOutput)
{
    SeedRandom32(4357);
    const std::vector<uint32_t> raw = Draw(200);
    SeedRandom32(4357);
    for (uint32_t u : raw)
        EXPECT_EQ(u >= 0x80000000u ? 1 : 0, RandomUpTo(1)) << std::hex << u;
    SeedRandom32(4357);
    for (uint32_t u : raw)
        EXPECT_EQ((int32_t)(((uint64_t)u * 640) >> 32), RandomUpTo(639));
}

} // namespace
