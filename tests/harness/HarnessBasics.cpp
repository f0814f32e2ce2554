#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>

// The build's character set: Japanese literals become Shift-JIS bytes.
TEST(Harness, LiteralsAreShiftJis)
{
    const char *text = "表";
    ASSERT_EQ(2u, std::strlen(text));
    EXPECT_EQ(0x95, (unsigned char)text[0]);
    EXPECT_EQ(0x5C, (unsigned char)text[1]);
}

TEST(Harness, AnsiCodePageIs932)
{
    EXPECT_EQ(932u, GetACP());
}
