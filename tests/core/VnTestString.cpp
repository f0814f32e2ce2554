/*
 * Checks the engine's string helpers: copies, bounded copies and appends, equality tests,
 * multibyte search and upper-casing, formatting and integer conversion. Buffers are pre-filled
 * with 'x', or framed by 'x' guard bytes, so each test can see exactly how many units a call
 * wrote. StringCharSet saves g_System.CharSet in SetUp and restores it in TearDown, because the
 * multibyte helpers read it to tell lead bytes from single bytes.
 */
#include <gtest/gtest.h>

#include <stdarg.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "core/VnCore.h"
#include "system/VnSystem.h"

using namespace Vornel;

namespace {

std::wstring Widen(const char *ascii)
{
    // Widens each byte to one wide unit, which keeps ASCII text intact for the wide comparisons.
    return std::wstring(ascii, ascii + strlen(ascii));
}

// Sets the engine's character set for one test and restores it afterwards.
class StringCharSet : public ::testing::Test {
protected:
    void SetUp() override { saved = g_System.CharSet; }
    void TearDown() override { g_System.CharSet = saved; }
    void Use(int32_t charSet) { g_System.CharSet = (decltype(g_System.CharSet))charSet; }
    int32_t saved = 0;
};

TEST(StringCopy, CopyReturnsSourceTerminator)
{
    char dst[8];
    memset(dst, 'x', sizeof dst);
    const char *src = "abc";
    // The copy returns a pointer to the source's terminator, not to the destination. It writes
    // four bytes, so dst[4] keeps its 'x'.
    EXPECT_EQ(src + 3, CopyString(dst, src));
    EXPECT_STREQ("abc", dst);
    EXPECT_EQ('x', dst[4]);

    wchar_t wdst[8];
    const wchar_t *wsrc = L"wide";
    EXPECT_EQ(wsrc + 4, CopyWideString(wdst, wsrc));
    EXPECT_STREQ(L"wide", wdst);
    EXPECT_EQ(4, WideStringLength(wdst));
    EXPECT_EQ(0, WideStringLength(L""));
}

TEST(StringCopy, CopyNWritesAtMostCountPlusTerminator)
{
    struct Case {
        const char *src;
        int32_t count;
        const char *expected;
    };
    const Case cases[] = {{"hello", 3, "hel"}, {"hello", 0, ""}, {"hi", 5, "hi"}, {"hello", 5, "hello"}};
    for (const Case &c : cases) {
        char dst[10];
        memset(dst, 'x', sizeof dst);
        // The result is dst, and at most count characters plus a terminator are written, with no
        // padding. For "hi" with count 5, only three bytes change.
        EXPECT_EQ(dst, CopyStringN(dst, c.src, c.count));
        EXPECT_STREQ(c.expected, dst);
        const size_t written = strlen(c.expected) + 1;
        EXPECT_EQ('x', dst[written]) << c.src << " count " << c.count;
    }
    wchar_t wdst[6];
    wmemset(wdst, L'x', 6);
    EXPECT_EQ(wdst, CopyWideStringN(wdst, L"hello", 3));
    EXPECT_STREQ(L"hel", wdst);
    EXPECT_EQ(L'x', wdst[4]);
}

TEST(StringCopy, AppendWide)
{
    wchar_t dst[16] = L"C:\\data";
    const wchar_t *src = L"\\a.png";
    EXPECT_EQ(src + 6, AppendWideString(dst, src));
    EXPECT_STREQ(L"C:\\data\\a.png", dst);
}

TEST(StringCopy, BoundedFormsNeverOverrun)
{
    char guard[12];
    memset(guard, 'x', sizeof guard);
    char *dst = guard + 1; // 8 usable bytes, one guard byte either side
    // Size counts the terminator, so 8 holds seven characters. A longer source returns -1 but
    // still leaves its first seven characters, terminated, inside the bounds.
    EXPECT_EQ(0, CopyStringBounded(dst, 8, "1234567"));
    EXPECT_STREQ("1234567", dst);
    EXPECT_EQ(-1, CopyStringBounded(dst, 8, "12345678"));
    EXPECT_STREQ("1234567", dst);
    EXPECT_EQ('x', guard[0]);
    EXPECT_EQ('x', guard[9]);
    // A zero size is refused without touching the buffer.
    EXPECT_EQ(-1, CopyStringBounded(dst, 0, "a"));
    EXPECT_EQ('x', guard[0]);

    EXPECT_EQ(0, CopyStringBounded(dst, 8, "dir"));
    EXPECT_EQ(0, AppendStringBounded(dst, 8, "\\ab"));
    EXPECT_STREQ("dir\\ab", dst);
    // "dir\ab" is six characters, so only 'c' fits before the terminator and the append reports
    // -1.
    EXPECT_EQ(-1, AppendStringBounded(dst, 8, "cd"));
    EXPECT_STREQ("dir\\abc", dst);
    EXPECT_EQ('x', guard[9]);

    wchar_t wide[4];
    EXPECT_EQ(-1, CopyWideStringBounded(wide, 4, L"abcdef"));
    EXPECT_STREQ(L"abc", wide);
    EXPECT_EQ(0, CopyWideStringBounded(wide, 4, L"a"));
    EXPECT_EQ(0, AppendWideStringBounded(wide, 4, L"bc"));
    EXPECT_EQ(-1, AppendWideStringBounded(wide, 4, L"d"));
    EXPECT_STREQ(L"abc", wide);
}

TEST(StringCompare, DifferTellsOnlyEqualOrNot)
{
    struct Case {
        const char *a, *b;
        int differ;
    };
    const Case cases[] = {{"abc", "abc", 0}, {"abc", "abd", 1}, {"abc", "ab", 1},
                          {"ab", "abc", 1},  {"", "", 0},       {"b", "a", 1}};
    for (const Case &c : cases) {
        // Only 0 or 1 comes back, never a sign, even when the first string sorts after the second.
        EXPECT_EQ(c.differ, StringsDiffer(c.a, c.b)) << c.a << " / " << c.b;
        EXPECT_EQ(c.differ, WideStringsDiffer(Widen(c.a).c_str(), Widen(c.b).c_str()))
            << c.a << " / " << c.b;
    }
}

TEST(StringCompare, PrefixComparesExactBytesPastTerminators)
{
    EXPECT_EQ(0, PrefixDiffers("abcX", "abcY", 3));
    EXPECT_EQ(1, PrefixDiffers("abcX", "abcY", 4));
    EXPECT_EQ(0, PrefixDiffers("abcX", "abcY", 0));
    // A negative count is reported as differing.
    EXPECT_EQ(1, PrefixDiffers("abc", "abc", -1));
    const char a[] = {'a', 0, 'x'};
    const char b[] = {'a', 0, 'y'};
    EXPECT_EQ(0, PrefixDiffers(a, b, 2));
    // The compare reaches byte 2 behind the terminator and sees it differ, as memcmp would.
    EXPECT_EQ(1, PrefixDiffers(a, b, 3)); // does not stop at the zero
}

TEST_F(StringCharSet, FindSkipsTrailBytes)
{
    Use(1);
    const char *text = "表ソ\\x";
    // Under char set 1, each of the two characters takes two bytes, so the first backslash is at
    // offset 4. The null result for the pair alone shows no byte inside them is matched.
    EXPECT_EQ(text + 4, FindCharMultiByte(text, '\\'));
    EXPECT_EQ(nullptr, FindCharMultiByte("表ソ", '\\'));
    EXPECT_EQ(nullptr, FindCharMultiByte("abc", 0)); // the terminator is never found
    char writable[] = "a/b";
    EXPECT_EQ(writable + 1, FindCharMultiByte(writable, '/'));

    // Under GB every high byte leads, so 0xA0 0x5C is one character.
    const char gb[] = {(char)0xA0, 0x5C, 0x5C, 0};
    // Char set 1 takes 0xA0 as one byte, so the first 0x5C is found at offset 1. Char set 4 reads
    // 0xA0 0x5C as one character and finds the second 0x5C at offset 2.
    EXPECT_EQ(gb + 1, FindCharMultiByte(gb, 0x5C)) << "Shift-JIS: 0xA0 is single";
    Use(4);
    EXPECT_EQ(gb + 2, FindCharMultiByte(gb, 0x5C));
}

TEST_F(StringCharSet, LoneLeadByteBeforeTerminator)
{
    Use(1);
    // The lead byte 0x95 ends the text; bytes behind the NUL must stay unseen.
    char text[] = {'a', (char)0x95, 0, '\\', 'z', 0};
    // The search ends at the terminator instead of pairing it with the lead byte, so the backslash
    // behind it is never seen.
    EXPECT_EQ(nullptr, FindCharMultiByte(text, '\\'));
    // Upper-casing stops at the same terminator, returns a pointer to it, and leaves 'z'
    // lower-case.
    EXPECT_EQ(text + 2, UpperCaseAsciiMultiByte(text));
    EXPECT_EQ('A', text[0]);
    EXPECT_EQ('z', text[4]);
}

TEST_F(StringCharSet, UpperCaseLeavesDoubleByteCharacters)
{
    Use(1);
    // "ア" is 0x83 0x41 and "ム" 0x83 0x80: trail bytes that look like ASCII.
    char text[] = "abc\x83\x61z\xA0q";
    char *end = UpperCaseAsciiMultiByte(text);
    EXPECT_EQ(text + strlen(text), end);
    // 0x83 0x61 is one character whose trail byte stays 'a'. 0xA0 is a single byte, so the 'q'
    // after it is upper-cased. The return points at the terminator.
    EXPECT_STREQ("ABC\x83\x61Z\xA0Q", text);
}

TEST(StringFormat, NarrowAndWide)
{
    char buffer[64];
    // The plain forms return 0 on success rather than a count.
    EXPECT_EQ(0, FormatText(buffer, "%s=%d %05.1f %x", "n", -42, 3.14159, 255u));
    EXPECT_STREQ("n=-42 003.1 ff", buffer);

    wchar_t wide[64];
    // In the wide form, %s takes a wide string like %ls does, and %hs takes a narrow one.
    EXPECT_EQ(0, FormatWideText(wide, L"%s|%ls|%hs|%d", L"w", L"l", "n", 7));
    EXPECT_STREQ(L"w|l|n|7", wide);
}

int CallFormatV(char *buffer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = FormatTextV(buffer, format, args);
    va_end(args);
    return n;
}

int CallFormatWideV(wchar_t *buffer, const wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = FormatWideTextV(buffer, format, args);
    va_end(args);
    return n;
}

TEST(StringFormat, ListFormsReturnCount)
{
    char buffer[32];
    // The va_list forms return the number of units written without the terminator, here 9.
    EXPECT_EQ(9, CallFormatV(buffer, "%s %d", "size", 1234));
    EXPECT_STREQ("size 1234", buffer);
    wchar_t wide[32];
    EXPECT_EQ(4, CallFormatWideV(wide, L"%d%s", 12, L"ab"));
    EXPECT_STREQ(L"12ab", wide);
}

TEST(StringFormat, BoundedCutsAndTerminates)
{
    char guard[10];
    memset(guard, 'x', sizeof guard);
    EXPECT_EQ(5, FormatTextBounded(guard, 8, "%d", 12345));
    EXPECT_STREQ("12345", guard);
    // Size 8 allows seven characters. A longer result returns -1, keeps the first seven
    // terminated, and leaves guard[8] alone; exactly seven characters returns 7.
    EXPECT_EQ(-1, FormatTextBounded(guard, 8, "%s", "0123456789"));
    EXPECT_STREQ("0123456", guard);
    EXPECT_EQ('x', guard[8]);
    EXPECT_EQ(-1, FormatTextBounded(guard, 8, "%s", "01234567"));
    EXPECT_EQ(7, FormatTextBounded(guard, 8, "%s", "0123456"));

    wchar_t wide[6];
    wmemset(wide, L'x', 6);
    // Size 5 keeps four wide units, and five units already count as too long.
    EXPECT_EQ(-1, FormatWideTextBounded(wide, 5, L"%s", L"abcdef"));
    EXPECT_STREQ(L"abcd", wide);
    EXPECT_EQ(L'x', wide[5]);
    EXPECT_EQ(-1, FormatWideTextBounded(wide, 5, L"%s", L"abcde"));
    EXPECT_STREQ(L"abcd", wide);
    EXPECT_EQ(4, FormatWideTextBounded(wide, 5, L"%d", 1234));
    EXPECT_STREQ(L"1234", wide);
}

TEST(StringNumber, IntToText)
{
    struct Case {
        int32_t value, base;
        const char *expected;
    };
    const Case cases[] = {{0, 10, "0"},          {-42, 10, "-42"},       {255, 16, "ff"},
                          {2026, 10, "2026"},    {5, 2, "101"},          {35, 36, "z"},
                          {INT32_MAX, 10, "2147483647"}, {INT32_MIN, 10, "-2147483648"},
                          {INT32_MIN, 16, "-80000000"}};
    for (const Case &c : cases) {
        char buffer[40];
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(buffer, IntToText(c.value, buffer, c.base));
        EXPECT_STREQ(c.expected, buffer);
    }
}

TEST(StringNumber, HighSurrogate)
{
    // The range is 0xD800 to 0xDBFF inclusive; 0xDC00 is already outside it.
    EXPECT_EQ(1, IsHighSurrogate(0xD800));
    EXPECT_EQ(1, IsHighSurrogate(0xDBFF));
    EXPECT_EQ(0, IsHighSurrogate(0xDC00));
    EXPECT_EQ(0, IsHighSurrogate(0x0041));
}

} // namespace
