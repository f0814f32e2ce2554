/*
 * Runs the narrow and wide blank skippers against a fake file table that serves one memory buffer.
 * SetUp swaps in fake Read, IsIdle and Seek while keeping the other entries, and TearDown
 * reinstalls the saved table. Each fake read makes the next pendingPolls idle checks report busy,
 * so the skippers must wait out a pending read. g_Fake is shared by all three fakes and is reset
 * by Serve.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include "core/VnCore.h"
#include "file/VnFile.h"

using namespace Vornel;

namespace {

// A file table over one memory buffer whose reads stay "pending" for a few
// idle polls, as an asynchronous archive read does.
struct FakeFile {
    const uint8_t *data;
    int size;
    int position;
    int pendingPolls;
    int pollsLeft;
    int seekResult;
};
FakeFile g_Fake;

int FakeRead(void *buffer, unsigned itemSize, unsigned itemCount, FileHandle)
{
    // Every read restarts the pending count, so each read is followed by pendingPolls busy polls.
    g_Fake.pollsLeft = g_Fake.pendingPolls;
    const int bytes = (int)(itemSize * itemCount);
    // A read past the end returns 0 items and leaves position where it was.
    if (g_Fake.position + bytes > g_Fake.size)
        return 0;
    memcpy(buffer, g_Fake.data + g_Fake.position, (size_t)bytes);
    g_Fake.position += bytes;
    return (int)itemCount;
}

int FakeIdle(FileHandle)
{
    if (g_Fake.pollsLeft > 0) {
        --g_Fake.pollsLeft;
        return 0;
    }
    return 1;
}

int FakeSeek(FileHandle, int offset, int origin)
{
    // The skippers are expected to move only relative to the current position.
    EXPECT_EQ(SEEK_CUR, origin);
    g_Fake.position += offset;
    return g_Fake.seekResult;
}

class SkipSpaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = *GetInstalledFileFunctions();
        FileFunctionTable table = saved;
        table.Read = FakeRead;
        table.IsIdle = FakeIdle;
        table.Seek = FakeSeek;
        InstallFileFunctions(&table);
    }
    void TearDown() override { InstallFileFunctions(&saved); }

    void Serve(const void *data, int size, int pendingPolls = 0)
    {
        g_Fake = FakeFile{(const uint8_t *)data, size, 0, pendingPolls, 0, 0};
    }

    FileFunctionTable saved;
    const FileHandle file = 0xF0000001;
};

TEST_F(SkipSpaces, NarrowStopsBeforeFirstOtherByte)
{
    const char text[] = " \r\n \tword";
    Serve(text, (int)strlen(text), 3);
    int32_t end = 7;
    EXPECT_EQ(0, SkipSpacesNarrow(file, &end));
    EXPECT_EQ(0, end);
    // Space, CR and LF are skipped. Reading the tab moves position to 5, and the one-byte seek
    // back leaves it at 4.
    EXPECT_EQ(4, g_Fake.position); // the tab is no blank
    g_Fake.seekResult = -1;
    // With the seek failing, the call returns -1.
    EXPECT_EQ(-1, SkipSpacesNarrow(file, nullptr));
}

TEST_F(SkipSpaces, NarrowReportsTheEnd)
{
    const char text[] = "  \r\n";
    Serve(text, 4, 2);
    int32_t end = 0;
    EXPECT_NE(0, SkipSpacesNarrow(file, &end));
    // Running out of data returns nonzero and sets end to 1. An empty file does the same on its
    // first read.
    EXPECT_EQ(1, end);
    Serve(text, 0);
    EXPECT_NE(0, SkipSpacesNarrow(file, nullptr));
}

TEST_F(SkipSpaces, WideSkipsUnitsAndStepsBackTwoBytes)
{
    const wchar_t text[] = L"  \n\x3042x";
    Serve(text, (int)(wcslen(text) * 2), 1);
    int32_t end = 5;
    EXPECT_EQ(0, SkipSpacesWide(file, &end));
    EXPECT_EQ(0, end);
    // Three two-byte blanks end at byte 6. Reading the next unit moves to byte 8, and the two-byte
    // step back returns to 6.
    EXPECT_EQ(6, g_Fake.position);

    const wchar_t blanks[] = L" \r\n";
    Serve(blanks, 6);
    EXPECT_NE(0, SkipSpacesWide(file, &end));
    EXPECT_EQ(1, end);
}

} // namespace
