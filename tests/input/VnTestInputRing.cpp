// The input-character ring, character counting, the winmm axis conversion
// and the vibration timer: no window needed.
#include "input/VnInputInternal.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <gtest/gtest.h>
#include <string.h>

using namespace Vornel;

namespace {

class InputRing : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_System.CharSet = CHARSET_SHIFTJIS;
        memset(&g_InputRing, 0, sizeof(g_InputRing));
    }
    void TearDown() override { EXPECT_EQ(0, GetTrackedBlockCount()); }
    static int Pop(char out[2], int consume = 1) { return PopInputChar(out, consume); }
};

TEST_F(InputRing, HoldsTenTwentyFourBytesAndRefusesTheNext)
{
    // Start part-way round so the positions wrap.
    g_InputRing.ReadPos = g_InputRing.WritePos = 1000;
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(0, PushInputChar((char)('a' + i % 26))) << i;
    EXPECT_EQ(-1, PushInputChar('x'));
    char out[2];
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(1, Pop(out)) << i;
        ASSERT_EQ('a' + i % 26, out[0]);
    }
    EXPECT_EQ(0, Pop(out));
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(0, PushInputChar('y')); // room again
}

TEST_F(InputRing, LoneLeadByteWaitsForItsTrailByte)
{
    char out[2];
    PushInputChar((char)0x82);
    EXPECT_EQ(0, Pop(out));
    EXPECT_EQ(0, Pop(out)); // still there, still incomplete
    PushInputChar((char)0xA0);
    EXPECT_EQ(2, Pop(out));
    EXPECT_EQ((char)0x82, out[0]);
    EXPECT_EQ((char)0xA0, out[1]);
    EXPECT_EQ(0, Pop(out));
}

TEST_F(InputRing, PeekLeavesTheRingUnchanged)
{
    // Across the wrap point: the two bytes of the second character sit at
    // 1024 and 0.
    g_InputRing.ReadPos = g_InputRing.WritePos = 1023;
    PushInputChar('q');
    PushInputChar((char)0x88);
    PushInputChar((char)0x9F);
    char out[2];
    InputCharRing before = g_InputRing;
    EXPECT_EQ(1, Pop(out, 0));
    EXPECT_EQ('q', out[0]);
    EXPECT_EQ(0, memcmp(&before, &g_InputRing, sizeof(before)));
    EXPECT_EQ(1, Pop(out));
    before = g_InputRing;
    EXPECT_EQ(2, Pop(out, 0));
    EXPECT_EQ(0, memcmp(&before, &g_InputRing, sizeof(before)));
    EXPECT_EQ(2, Pop(out));
    EXPECT_EQ((char)0x9F, out[1]);
    EXPECT_EQ(g_InputRing.ReadPos, g_InputRing.WritePos);
}

TEST_F(InputRing, EditKeyCodesAreNeverLeadBytes)
{
    const char codes[] = {16, 29, 28, 30, 31, 26, 25, 23, 21};
    for (char code : codes)
        EXPECT_EQ(1, IsEditKeyCode(code)) << (int)code;
    for (char other : {'\0', '\x08', '\x0D', '\x1B', 'a', '\x81'})
        EXPECT_EQ(0, IsEditKeyCode(other)) << (int)other;
    // With a character set whose lead bytes start at 0x80 nothing changes
    // for the control codes.
    g_System.CharSet = CHARSET_HANGUL;
    PushInputChar(29);
    char out[2];
    EXPECT_EQ(1, Pop(out));
    EXPECT_EQ(29, out[0]);
}

TEST_F(InputRing, CountCharsInBytesStopsAtTheCountAndAtTheTerminator)
{
    struct Case {
        const char *Text;
        int Bytes;
        int Chars;
    };
    const Case cases[] = {
        {"\x82\xA0\x82\xA2\x82\xA4", 4, 2}, // three double-byte characters, cursor byte 4
        {"\x82\xA0\x82\xA2\x82\xA4", 3, 2}, // inside the second: it counts
        {"\x82\xA0\x82\xA2\x82\xA4", 100, 3},
        {"ab\x82\xA0", 3, 3},
        {"ab\x82", 10, 3},                  // a lead byte before the terminator is one byte
        {"", 5, 0},
        {"abc", 0, 0},
        {"abc", -4, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.Chars, CountCharsInBytes(c.Text, c.Bytes)) << c.Bytes;
}

TEST_F(InputRing, CountMatchingCharsComparesWholeCharacters)
{
    EXPECT_EQ(2, CountMatchingChars("ab\x82\xA0", "ab\x82\xA2"));
    EXPECT_EQ(3, CountMatchingChars("a\x82\xA0z", "a\x82\xA0zz"));
    EXPECT_EQ(0, CountMatchingChars("", "a"));
    EXPECT_EQ(1, CountMatchingChars("a\x82", "a\x82\xA0")); // a cut character never matches
}

TEST(InputPure, WinmmAxisPositionsBecomeTheDirectInputRange)
{
    struct Case {
        DWORD Position;
        int32_t Axis;
    };
    const Case cases[] = {
        {0, -1000},    {1, -999},      {20480, -166}, {24575, 0},   {24576, 0},  {32768, 0}, {0x7FFF, 0},
        {40960, 0},    {40961, 0},     {45056, 166},  {65534, 999}, {0xFFFF, 1000}, {12288, -500},
        {53248, 500},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.Axis, ConvertWinmmAxis(c.Position)) << c.Position;
}

TEST(InputPure, VibrationTimerCountsElapsedTimeAcrossAWrapAndHaltsAtTheLength)
{
    struct Step {
        int32_t Clock;
        int32_t Elapsed;
        int32_t LastTick;
        int Halt;
    };
    struct Case {
        int32_t Length;
        int32_t StartTick;
        Step Steps[4];
        int StepCount;
    };
    const Case cases[] = {
        // Counts the time between ticks; a repeated clock counts nothing.
        {100, 1000, {{1040, 40, 1040, 0}, {1040, 40, 1040, 0}, {1099, 99, 1099, 0}, {1100, 100, 1100, 1}}, 4},
        // A clock below the last tick wrapped: counting restarts from it.
        {50, 0x7FFFFFF0, {{0x7FFFFFFA, 10, 0x7FFFFFFA, 0}, {5, 10, 5, 0}, {45, 50, 45, 1}}, 3},
        // A zero length halts at the first tick.
        {0, 10, {{11, 1, 11, 1}}, 1},
    };
    for (const Case &c : cases) {
        int32_t elapsed = 0, lastTick = c.StartTick;
        for (int i = 0; i < c.StepCount; ++i) {
            const Step &s = c.Steps[i];
            int halt = AdvanceVibrationTimer(&elapsed, &lastTick, c.Length, s.Clock);
            EXPECT_EQ(s.Halt, halt) << c.Length << " step " << i;
            EXPECT_EQ(s.Elapsed, elapsed) << c.Length << " step " << i;
            EXPECT_EQ(s.LastTick, lastTick) << c.Length << " step " << i;
        }
    }
}

} // namespace
