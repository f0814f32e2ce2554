// The three read behaviours (plain file, archive entry, memory stream) on one
// 10-byte source, through the stream tables that loaders use.
#include "VnFileTestKit.h"

using namespace Vornel;
using namespace VnFileTest;

namespace {

// Pairs a label for failure messages with the function table and stream value the loaders would
// use.
struct Source {
    const char *kind;
    StreamSource stream;
};

class ThreeSources : public ::testing::Test {
protected:
    // The archive is written uncompressed and opened through the path pack\ten.bin, so the same
    // ten bytes reach the tests through the disk, archive and memory back ends.
    void SetUp() override
    {
        m_dir.Write("plain.bin", m_data);
        m_dir.MakeDir("other");
        VnaWriterOptions options;
        options.compress = false;
        Bytes archive = WriteArchive(Tree({{"ten.bin", m_data}}), options);
        m_dir.Write("pack.VNA", archive);

        m_plain = OpenDataFile((m_dir / "plain.bin").c_str(), 0, 1, 0);
        m_entry = OpenDataFile((m_dir / "pack\\ten.bin").c_str(), 0, 1, 0);
        m_memory = CreateMemoryStream(m_data.data(), (int)m_data.size());
        ASSERT_NE(m_plain, 0u);
        ASSERT_NE(m_entry, 0u);
        ASSERT_NE(m_memory, nullptr);
        // Both file handles use the file table, while the memory stream's pointer is stored as the
        // integer stream value its own table expects.
        m_sources[0] = {"plain file", {*GetFileStreamFunctions(), m_plain}};
        m_sources[1] = {"archive entry", {*GetFileStreamFunctions(), m_entry}};
        m_sources[2] = {"memory stream", {*GetMemoryStreamFunctions(), (uintptr_t)m_memory}};
    }
    void TearDown() override
    {
        for (Source &s : m_sources) {
            // Skips sources SetUp never filled, as happens when one of its ASSERTs stopped it
            // early.
            if (s.stream.stream) {
                EXPECT_EQ(s.stream.functions.Close(s.stream.stream), 0) << s.kind;
            }
        }
    }

    Bytes m_data = BytesOf("0123456789");
    ScratchDir m_dir;
    FileHandle m_plain = 0, m_entry = 0;
    MemoryStream *m_memory = nullptr;
    Source m_sources[3] = {};
};

TEST_F(ThreeSources, ShortLastItemAndEndOfFile)
{
    // Expected per source: plain file, archive entry, memory stream.
    const int secondRead[3] = {0, 0, 1};      // 2 bytes left, items of 4
    // Disk and archive reads return only whole items, so the 2-byte tail yields 0 and sets the
    // flag to -1, though the archive entry has already moved to 10 after the first read. The
    // memory stream counts the short tail as an item and sets its flag, as 1, only on the next
    // empty read.
    const int positionAfterFirst[3] = {8, 10, 8};
    const int eofAfterSecond[3] = {-1, -1, 0};
    const int eofAfterThird[3] = {-1, -1, 1};
    for (int i = 0; i < 3; i++) {
        const StreamSource &s = m_sources[i].stream;
        const char *kind = m_sources[i].kind;
        char buf[16] = {};
        EXPECT_EQ(s.functions.Read(buf, 4, 3, s.stream), 2) << kind;
        EXPECT_EQ(memcmp(buf, "01234567", 8), 0) << kind;
        EXPECT_EQ(s.functions.Tell(s.stream), positionAfterFirst[i]) << kind;
        EXPECT_EQ(s.functions.IsEof(s.stream), 0) << kind;
        memset(buf, 0, sizeof buf);
        EXPECT_EQ(s.functions.Read(buf, 4, 3, s.stream), secondRead[i]) << kind;
        EXPECT_EQ(s.functions.IsEof(s.stream), eofAfterSecond[i]) << kind;
        if (i == 2) {
            EXPECT_EQ(memcmp(buf, "89", 2), 0) << "the short last item is delivered";
        }
        EXPECT_EQ(s.functions.Read(buf, 4, 3, s.stream), 0) << kind;
        EXPECT_EQ(s.functions.IsEof(s.stream), eofAfterThird[i]) << kind;
        EXPECT_EQ(s.functions.IsIdle(s.stream), 1) << kind;
    }
}

TEST_F(ThreeSources, ExactReadLeavesEndFlagClear)
{
    for (const Source &src : m_sources) {
        const StreamSource &s = src.stream;
        char buf[10];
        // Reading exactly the last byte leaves the flag clear, and only the next read, finding
        // nothing, sets it.
        EXPECT_EQ(s.functions.Read(buf, 10, 1, s.stream), 1) << src.kind;
        EXPECT_EQ(s.functions.IsEof(s.stream), 0) << src.kind;
        EXPECT_EQ(s.functions.Read(buf, 1, 1, s.stream), 0) << src.kind;
        EXPECT_NE(s.functions.IsEof(s.stream), 0) << src.kind;
    }
}

TEST_F(ThreeSources, SeeksAndSize)
{
    for (const Source &src : m_sources) {
        const StreamSource &s = src.stream;
        char buf[16];
        // Size the way loaders learn it: seek to the end, tell, seek back.
        EXPECT_EQ(s.functions.Seek(s.stream, 0, 2), 0) << src.kind;
        EXPECT_EQ(s.functions.Tell(s.stream), 10) << src.kind;
        EXPECT_EQ(s.functions.Read(buf, 1, 1, s.stream), 0) << src.kind;
        EXPECT_NE(s.functions.IsEof(s.stream), 0) << src.kind;
        EXPECT_EQ(s.functions.Seek(s.stream, 0, 0), 0) << src.kind;
        EXPECT_EQ(s.functions.IsEof(s.stream), 0) << "a seek clears the end flag: " << src.kind;
        EXPECT_EQ(s.functions.Tell(s.stream), 0) << src.kind;

        // 3 from the start, then 2 more from the current position, lands at 5, so the two bytes
        // read are 56.
        EXPECT_EQ(s.functions.Seek(s.stream, 3, 0), 0);
        EXPECT_EQ(s.functions.Seek(s.stream, 2, 1), 0);
        EXPECT_EQ(s.functions.Read(buf, 1, 2, s.stream), 2) << src.kind;
        EXPECT_EQ(memcmp(buf, "56", 2), 0) << src.kind;
        // 3 before the end is 7, so asking for 8 bytes returns only the 3 that remain.
        EXPECT_EQ(s.functions.Seek(s.stream, -3, 2), 0);
        EXPECT_EQ(s.functions.Read(buf, 1, 8, s.stream), 3) << src.kind;
        EXPECT_EQ(memcmp(buf, "789", 3), 0) << src.kind;
    }
    // Archive entries and memory streams clamp; the disk back end refuses a
    // target before the start and leaves a target past the end to the read.
    for (int i = 1; i < 3; i++) {
        const StreamSource &s = m_sources[i].stream;
        EXPECT_EQ(s.functions.Seek(s.stream, -3, 0), 0);
        EXPECT_EQ(s.functions.Tell(s.stream), 0) << m_sources[i].kind;
        EXPECT_EQ(s.functions.Seek(s.stream, 5, 2), 0);
        EXPECT_EQ(s.functions.Tell(s.stream), 10) << m_sources[i].kind;
    }
    // The disk back end rejects -3 from the start with -1 but accepts 1000; the read there gets
    // nothing and sets the end flag.
    const StreamSource &disk = m_sources[0].stream;
    EXPECT_EQ(disk.functions.Seek(disk.stream, -3, 0), -1);
    EXPECT_EQ(disk.functions.Seek(disk.stream, 1000, 0), 0);
    char b;
    EXPECT_EQ(disk.functions.Read(&b, 1, 1, disk.stream), 0);
    EXPECT_EQ(disk.functions.IsEof(disk.stream), -1) << "a position past the end is the end";
}

} // namespace

TEST(MemoryStreams, EdgeCases)
{
    LeakCheck leaks;
    uint8_t data[100];
    for (int i = 0; i < 100; i++)
        data[i] = (uint8_t)i;
    // A zero-length stream is at its end after the first read, with flag 1.
    MemoryStream *empty = CreateMemoryStream(data, 0);
    char buf[64];
    EXPECT_EQ(ReadMemoryStream(buf, 1, 1, empty), 0);
    EXPECT_EQ(IsMemoryStreamEof(empty), 1);
    EXPECT_EQ(TellMemoryStream(empty), 0);
    CloseMemoryStream(empty);

    MemoryStream *s = CreateMemoryStream(data, 30);
    // Ten items of 4 from 30 bytes give 7 whole items, 28 bytes. The next call returns the 2-byte
    // remainder as 1 item without setting the flag, and only the empty third read sets it.
    EXPECT_EQ(ReadMemoryStream(buf, 4, 10, s), 7);
    EXPECT_EQ(TellMemoryStream(s), 28);
    EXPECT_EQ(ReadMemoryStream(buf, 4, 10, s), 1);
    EXPECT_EQ(IsMemoryStreamEof(s), 0);
    EXPECT_EQ(ReadMemoryStream(buf, 4, 10, s), 0);
    EXPECT_EQ(IsMemoryStreamEof(s), 1);
    // A seek past the end clamps to 30 and clears the flag, and one before the start clamps to 0.
    EXPECT_EQ(SeekMemoryStream(s, 1000, 0), 0);
    EXPECT_EQ(TellMemoryStream(s), 30);
    EXPECT_EQ(IsMemoryStreamEof(s), 0);
    EXPECT_EQ(SeekMemoryStream(s, -5, 0), 0);
    EXPECT_EQ(TellMemoryStream(s), 0);
    EXPECT_EQ(SeekMemoryStream(s, 5, 7), 0) << "an unknown origin still stays within the stream";
    EXPECT_EQ(TellMemoryStream(s), 5);
    // Huge item counts must not overflow the size arithmetic.
    EXPECT_EQ(ReadMemoryStream(buf, 0x10000, 0x10001, s), 1);
    // The read above asks for 0x10000 × 0x10001 bytes, more than 32 bits hold. From position 5 it
    // must take the 25 remaining bytes as one item, ending at 30.
    EXPECT_EQ(TellMemoryStream(s), 30);
    EXPECT_EQ(ReadMemoryStream(buf, 0, 5, s), 0);
    CloseMemoryStream(s);
    EXPECT_EQ(data[29], 29) << "closing leaves the caller's memory alone";

    uint8_t target[10] = {};
    MemoryStream *w = CreateMemoryStream(target, 10);
    // Three items of 4 into 10 bytes write 2 items, 8 bytes. A 4-byte item into the 2 bytes left
    // writes nothing, unlike a read, which delivers a short tail.
    EXPECT_EQ(WriteMemoryStream("abcdefgh", 4, 3, w), 2);
    EXPECT_EQ(WriteMemoryStream("wxyz", 4, 1, w), 0) << "a part item is not written";
    EXPECT_EQ(IsMemoryStreamEof(w), 0);
    EXPECT_EQ(memcmp(target, "abcdefgh\0\0", 10), 0);
    CloseMemoryStream(w);
}

TEST(FileTables, InstallCopiesAndChoosesByTheSetting)
{
    FileFunctionTable saved = *GetInstalledFileFunctions();
    // Before any install, the table's Tell is TellFileHandle, the archive-aware one.
    EXPECT_EQ(saved.Tell, &TellFileHandle) << "archive-aware before anything is installed";

    // Static so the captureless lambda can count calls and still convert to the table's function
    // pointer.
    static int opens;
    FileFunctionTable mine = saved;
    mine.Open = [](const char *, int, int, int) -> FileHandle {
        opens++;
        return 0;
    };
    InstallFileFunctions(&mine);
    mine.Open = nullptr; // the installed table is a copy
    EXPECT_EQ(OpenDataFile("x", 0, 1, 0), 0u);
    EXPECT_EQ(opens, 1);

    int32_t plainOnly = g_System.PlainFilesOnly;
    g_System.PlainFilesOnly = 1;
    // A null table chooses by g_System.PlainFilesOnly: 1 gives the disk table, 0 the archive-aware
    // one.
    InstallFileFunctions(nullptr);
    EXPECT_NE(GetInstalledFileFunctions()->Tell, &TellFileHandle) << "plain files only: the disk table";
    g_System.PlainFilesOnly = 0;
    InstallFileFunctions(nullptr);
    EXPECT_EQ(GetInstalledFileFunctions()->Tell, &TellFileHandle);
    // Restores the setting and the saved table so later tests start from the default.
    g_System.PlainFilesOnly = plainOnly;
    InstallFileFunctions(&saved);
}
