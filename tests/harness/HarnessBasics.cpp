#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "VnTestFolders.h"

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

// Wine reuses process ids, so the next folder name of this process may
// already exist with an earlier program's files in it: such a folder is
// passed over, and a folder handed out is empty and goes with its contents.
TEST(Harness, ScratchFoldersAreNewAndRemovedWhole)
{
    const std::string first = VnTest::MakeFreshTempFolder("vn_harness_");
    ASSERT_FALSE(first.empty());
    const size_t cut = first.rfind('_') + 1;
    const std::string next = first.substr(0, cut) + std::to_string(std::stoi(first.substr(cut)) + 1);
    ASSERT_TRUE(CreateDirectoryA(next.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string stale = next + "\\pict_a.bmp";
    FILE *file = fopen(stale.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    fclose(file);

    const std::string second = VnTest::MakeFreshTempFolder("vn_harness_");
    EXPECT_NE(next, second);
    EXPECT_NE(first, second);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((second + "\\*.bmp").c_str(), &found);
    EXPECT_EQ(INVALID_HANDLE_VALUE, find);
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);

    CreateDirectoryA((first + "\\inner").c_str(), nullptr);
    file = fopen((first + "\\inner\\x.txt").c_str(), "wb");
    ASSERT_NE(nullptr, file);
    fclose(file);
    for (const std::string &folder : {first, next, second}) {
        VnTest::RemoveFolderTree(folder);
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(folder.c_str())) << folder;
    }
}
