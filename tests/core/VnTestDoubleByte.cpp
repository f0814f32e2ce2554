/*
 * Checks the engine's double-byte text helpers against fixed byte tables. It tests which bytes
 * open a two-byte character under each character-set code and how many bytes the character at a
 * pointer spans. It also tests how a walk from the start of a text classifies each index: 0 for a
 * single byte, 1 for a lead, 2 for a trail and -1 at or past the terminator. The path variant must
 * give the same walk, so a trail byte of 0x5C is never taken for a separator. A last case applies
 * the same classification to UTF-16 surrogate pairs.
 */
#include <gtest/gtest.h>

#include "core/VnCore.h"

using namespace Vornel;

namespace {

// One expected answer: lead is 1 when byte opens a two-byte character under charSet, otherwise 0.
struct LeadCase {
    uint8_t byte;
    int32_t charSet;
    int lead;
};

TEST(DoubleByte, LeadBytesPerCharSet)
{
    // Under code 1 only 0x81..0x9F and 0xE0..0xFC lead, while 0xA0..0xDF stay single. Codes 0 and
    // 7 answer like 1 at the bytes tried. Codes 2, 3 and 4 take 0x80, 0xA0 and 0xFF as leads but
    // not 0x7F or 0x5C.
    const LeadCase cases[] = {
        {0x80, 1, 0}, {0x81, 1, 1}, {0x9F, 1, 1}, {0xA0, 1, 0}, {0xDF, 1, 0}, {0xE0, 1, 1},
        {0xFC, 1, 1}, {0xFD, 1, 0}, {0xFF, 1, 0}, {0x41, 1, 0}, {0x00, 1, 0},
        {0x81, 0, 1}, {0xA0, 0, 0}, {0xA0, 7, 0}, // unknown codes follow Shift-JIS
        {0x80, 2, 1}, {0xA0, 3, 1}, {0xFF, 4, 1}, {0x7F, 2, 0}, {0x5C, 4, 0},
    };
    for (const LeadCase &c : cases) {
        const char b = (char)c.byte;
        EXPECT_EQ(c.lead, IsLeadByteForCharSet(&b, c.charSet))
            << std::hex << "byte 0x" << (int)c.byte << " charset " << c.charSet;
    }
}

TEST(DoubleByte, CharacterWidths)
{
    struct Case {
        const char *text;
        int32_t charSet;
        int width;
    };
    // Width is the byte count of the character at the pointer. 0xA0 is single under code 1 but a
    // lead under code 2, so the same two bytes give 1 and then 2. The empty text still counts as
    // width 1.
    const Case cases[] = {
        {"A", 1, 1},
        {"\x82\xA0", 1, 2},
        {"\x82", 1, 1}, // a lead byte before the terminator stands alone
        {"\xA0\x41", 1, 1},
        {"\xA0\x41", 2, 2},
        {"", 1, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.width, CharWidthAt(c.text, c.charSet)) << "charset " << c.charSet << ", first byte 0x" << std::hex
                                                           << (int)(uint8_t)c.text[0];
}

TEST(DoubleByte, ClassifyWalksWholeCharacters)
{
    const char text[] = {0x41, (char)0x82, (char)0xA0, 0x42, 0};
    // 'A' is single, 0x82 is a lead and 0xA0 its trail, 'B' is single. The terminator at 4 and
    // index 5 past the array both give -1.
    const int expected[] = {0, 1, 2, 0, -1, -1};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(expected[i], ClassifyByteAt(text, i, 1)) << "index " << i;
        EXPECT_EQ(expected[i], ClassifyPathByteAt(text, i, 1)) << "index " << i;
    }
    // A negative index gives -1 as well.
    EXPECT_EQ(-1, ClassifyByteAt(text, -1, 1));
}

TEST(DoubleByte, ClassifyDependsOnCharSet)
{
    const char text[] = {(char)0xA0, 0x41, 0};
    // Under code 1, 0xA0 is single, so the 0x41 after it is single too. Under codes 2..4 the same
    // bytes form a lead and a trail.
    EXPECT_EQ(0, ClassifyByteAt(text, 0, 1));
    EXPECT_EQ(0, ClassifyByteAt(text, 1, 1));
    for (int32_t cs : {2, 3, 4}) {
        EXPECT_EQ(1, ClassifyByteAt(text, 0, cs));
        EXPECT_EQ(2, ClassifyByteAt(text, 1, cs));
        EXPECT_EQ(-1, ClassifyByteAt(text, 2, cs));
    }
}

// "表" and "ソ" end in 0x5C, the path separator: it must read as a trail byte.
TEST(DoubleByte, TrailByteBackslashIsNoSeparator)
{
    const char *text = "a表ソ\\b";
    ASSERT_EQ(0x5C, (uint8_t)text[2]);
    ASSERT_EQ(0x5C, (uint8_t)text[4]);
    // 'a' sits at 0, the two characters ending in 0x5C at 1-2 and 3-4, then a real backslash at 5,
    // 'b' at 6 and the terminator at 7.
    const int expected[] = {0, 1, 2, 1, 2, 0, 0, -1};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(expected[i], ClassifyPathByteAt(text, i, 1)) << "index " << i;
}

// A truncated name may end in a lead byte: it counts as one byte and the
// walk stops at the terminator without reading beyond it.
TEST(DoubleByte, TrailingLoneLeadByteStopsAtTerminator)
{
    // 0x95 is a lead whose would-be trail is the terminator at index 2. The full pair and 'B'
    // after it must all read as past the text.
    char buffer[8] = {0x41, (char)0x95, 0, (char)0x81, (char)0x40, 0x42, 0, 0};
    // The cut lead counts as a single byte, 0, not as a lead.
    EXPECT_EQ(0, ClassifyByteAt(buffer, 1, 1));
    for (int i = 2; i < 8; ++i) {
        EXPECT_EQ(-1, ClassifyByteAt(buffer, i, 1)) << "index " << i;
        EXPECT_EQ(-1, ClassifyPathByteAt(buffer, i, 1)) << "index " << i;
    }
}

TEST(DoubleByte, WideSurrogatePairs)
{
    // Lead surrogates run 0xD800..0xDBFF. 0xDC00 opens the trail range and 0xD7FF lies below.
    EXPECT_EQ(1, IsUtf16LeadSurrogate(0xD800));
    EXPECT_EQ(1, IsUtf16LeadSurrogate(0xDBFF));
    EXPECT_EQ(0, IsUtf16LeadSurrogate(0xDC00));
    EXPECT_EQ(0, IsUtf16LeadSurrogate(0xD7FF));

    // 'a', a lead/trail surrogate pair, then 'b' give the same 0,1,2,0 pattern as the byte walk.
    const wchar_t text[] = {L'a', (wchar_t)0xD83D, (wchar_t)0xDE00, L'b', 0};
    const int expected[] = {0, 1, 2, 0, -1, -1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(expected[i], ClassifyWideUnitAt(text, i)) << "index " << i;

    const wchar_t lone[] = {L'a', (wchar_t)0xD800, 0, L'x', 0};
    // A lead surrogate just before the terminator is classed 0, like a lone lead byte, and the 'x'
    // after the terminator is -1.
    EXPECT_EQ(0, ClassifyWideUnitAt(lone, 1));
    EXPECT_EQ(-1, ClassifyWideUnitAt(lone, 2));
    EXPECT_EQ(-1, ClassifyWideUnitAt(lone, 3));
}

} // namespace
