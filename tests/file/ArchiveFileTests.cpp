// Archive-aware file handles: archives standing for folders, handle table,
// archive table and searches through the installed file-access table.
#include "VnFileTestKit.h"

#include <fstream>
#include <sstream>

using namespace Vornel;
using namespace VnFileTest;

namespace {

class ArchiveFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A handle left open by an earlier test would shift the handle values and the slot count
        // that later tests expect, so every test starts from zero open handles.
        ASSERT_EQ(CountOpenFileHandles(), 0);
        m_dir.MakeDir("data");
        m_dir.Write("data\\x.bmp", BytesOf("from disk"));
        m_dir.Write("data\\only.txt", BytesOf("only on disk"));
        m_dir.Write("plain.txt", BytesOf("plain"));
        // data.VNA sits beside a data folder of the same name, so the archive and the plain folder
        // compete. other.vna is written with version set to 1 and has no folder beside it.
        m_dir.Write("data.VNA", WriteArchive(Tree({{"x.bmp", BytesOf("from archive")},
                                                  {"SUB\\y.txt", Compressible(4000)},
                                                  {"Mixed\\Case.Txt", BytesOf("case")}}),
                                             VnaWriterOptions()));
        VnaWriterOptions old;
        old.version = 1;
        m_dir.Write("other.vna", WriteArchive(Tree({{"z.txt", BytesOf("other archive")}}), old));
    }
    void TearDown() override
    {
        EXPECT_EQ(CountOpenFileHandles(), 0) << "a test left a handle open";
        // Tests change plainFirst, and restoring the defaults keeps one test's setting from
        // reaching the next.
        g_ArchiveLayerSettings = g_DefaultArchiveLayerSettings;
    }

    // The whole content of a file opened through the installed table, or "<none>".
    static std::string ReadAll(const std::string &path)
    {
        FileHandle f = OpenDataFile(path.c_str(), 0, 1, 0);
        if (f == 0)
            return "<none>";
        // Seeking to offset 0 from origin 2 and then telling gives the size, and origin 0 rewinds
        // before the read.
        SeekDataFile(f, 0, 2);
        int size = TellDataFile(f);
        SeekDataFile(f, 0, 0);
        std::string s((size_t)size, '\0');
        EXPECT_EQ(ReadDataFile(&s[0], 1, (unsigned)size, f), size) << path;
        EXPECT_EQ(CloseDataFile(f), 0);
        return s;
    }

    ScratchDir m_dir;
    // Members are built in declaration order, so m_in enters the folder only after m_dir exists,
    // and it is destroyed before m_dir.
    InDir m_in{m_dir.Path()};
};

} // namespace

TEST_F(ArchiveFolders, ArchiveStandsForItsFolder)
{
    // Compressible(4000) is called again to get the same bytes as the SUB\y.txt entry written in
    // SetUp.
    Bytes packed = Compressible(4000);
    std::string text(packed.begin(), packed.end());
    // Lookups ignore case in folder, subfolder and entry names, and they accept forward slashes, .
    // and .. steps, and an absolute path. Once the archive exists, a file that is only on disk is
    // not found. A path through data.VNA itself finds nothing, and a 300-character folder name is
    // refused.
    struct Case {
        std::string path, expected;
    } cases[] = {
        {"data\\x.bmp", "from archive"},
        {"DATA\\X.BMP", "from archive"},
        {"data/sub/Y.txt", text},
        {"data\\mixed\\case.txt", "case"},
        {"data\\.\\SUB\\..\\x.bmp", "from archive"},
        {m_dir / "data\\x.bmp", "from archive"},
        {"data\\only.txt", "<none>"}, // the archive hides its folder
        {"data\\missing.bmp", "<none>"},
        {"plain.txt", "plain"},
        {"other\\z.txt", "other archive"},
        {"data.VNA\\x.bmp", "<none>"},
        {std::string(300, 'a') + "\\x.bmp", "<none>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReadAll(c.path), c.expected) << c.path;
}

TEST_F(ArchiveFolders, ArchiveAboveTheCurrentFolder)
{
    // With the current folder inside data, a relative name still resolves through data.VNA in the
    // parent folder, and .. reaches a plain file.
    InDir inside(m_dir / "data");
    EXPECT_EQ(ReadAll("x.bmp"), "from archive");
    EXPECT_EQ(ReadAll("..\\plain.txt"), "plain");
}

TEST_F(ArchiveFolders, PlainFirstAndPlainOnly)
{
    // With plainFirst, the disk copy wins where both exist, while an entry missing on disk is
    // still taken from the archive.
    g_ArchiveLayerSettings.plainFirst = 1;
    EXPECT_EQ(ReadAll("data\\x.bmp"), "from disk");
    EXPECT_EQ(ReadAll("data\\SUB\\y.txt").size(), 4000u) << "falls back to the archive";
    g_ArchiveLayerSettings.plainFirst = 0;

    FileFunctionTable saved = *GetInstalledFileFunctions();
    int32_t setting = g_System.PlainFilesOnly;
    g_System.PlainFilesOnly = 1;
    // Installing with null while PlainFilesOnly is set leaves only plain files reachable, as the
    // y.txt miss shows. The saved table is reinstalled afterwards so that later tests reach
    // archives again.
    InstallFileFunctions(nullptr);
    EXPECT_EQ(ReadAll("data\\x.bmp"), "from disk");
    EXPECT_EQ(ReadAll("data\\SUB\\y.txt"), "<none>") << "no archive is consulted";
    g_System.PlainFilesOnly = setting;
    InstallFileFunctions(&saved);
}

TEST_F(ArchiveFolders, HandleValuesAndRefusals)
{
    FileHandle first = OpenDataFile("data\\x.bmp", 0, 1, 0);
    FileHandle second = OpenDataFile("plain.txt", 0, 1, 0);
    // Handles are 0xF0000000 plus a slot index given out in order of opening. Closing slot 0 makes
    // it the next one handed out.
    EXPECT_EQ(first, (FileHandle)0xF0000000u);
    EXPECT_EQ(second, (FileHandle)0xF0000001u);
    EXPECT_EQ(CloseDataFile(first), 0);
    FileHandle again = OpenDataFile("plain.txt", 0, 1, 0);
    EXPECT_EQ(again, first) << "a closed slot is reused";

    DiskFile *disk = OpenDiskFile("plain.txt", 0, 1, 0);
    ASSERT_NE(disk, nullptr);
    // Every operation refuses each of these values: zero; slot index 600, beyond the 512 slots the
    // limit test fills; slot 2, which is not open; a value without the 0xF0000000 base; and a
    // pointer to a real open disk file that did not come from the table.
    const FileHandle bad[] = {0, 0xF0000000u | 600, 0xF0000002u, 0x00000001u, (FileHandle)disk};
    char b[4];
    for (FileHandle h : bad) {
        EXPECT_EQ(CloseFileHandle(h), -1) << std::hex << h;
        EXPECT_EQ(TellFileHandle(h), -1);
        EXPECT_EQ(SeekFileHandle(h, 0, 0), -1);
        EXPECT_EQ(ReadFileHandle(b, 1, 1, h), -1);
        EXPECT_EQ(IsFileHandleEof(h), -1);
        EXPECT_EQ(IsFileHandleIdle(h), -1);
    }
    CloseDiskFile(disk);
    CloseDataFile(second);
    CloseDataFile(again);
}

TEST_F(ArchiveFolders, HandleLimitLogsAndRecovers)
{
    // Setting the startup folder makes CreateLogFile write Log.txt into the scratch folder, where
    // the end of the test reads it back.
    SetStartupFolderForTest(m_dir.Path().c_str());
    CreateLogFile();
    std::vector<FileHandle> handles;
    // 512 opens succeed and the 513th returns zero. Closing all of them frees the slots, so a new
    // open works again.
    for (int i = 0; i < 512; i++) {
        handles.push_back(OpenDataFile("data\\x.bmp", 0, 1, 0));
        ASSERT_NE(handles.back(), 0u) << i;
    }
    EXPECT_EQ(OpenDataFile("data\\x.bmp", 0, 1, 0), 0u);
    SetStartupFolderForTest("");
    for (FileHandle h : handles)
        EXPECT_EQ(CloseDataFile(h), 0);
    FileHandle h = OpenDataFile("data\\x.bmp", 0, 1, 0);
    EXPECT_NE(h, 0u);
    CloseDataFile(h);

    std::ifstream log(m_dir / "Log.txt", std::ios::binary);
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("同時に開けるファイルの数が限界を超えました"), std::string::npos) << text.str();
}

TEST_F(ArchiveFolders, ArchivesStayOpenBetweenUses)
{
    FileHandle a = OpenDataFile("data\\x.bmp", 0, 1, 0);
    FileHandle b = OpenDataFile("data\\SUB\\y.txt", 0, 1, 0);
    char full[MAX_PATH];
    // FindOpenArchive is keyed by the full path in upper case, so the lookup name is built the
    // same way.
    GetFullPathNameA("DATA.VNA", MAX_PATH, full, nullptr);
    std::string name = full;
    for (char &c : name)
        c = (char)toupper((unsigned char)c);
    int slot = FindOpenArchive(name.c_str());
    ASSERT_GE(slot, 0) << name;
    // Two open entries share one archive slot. Closing both drops the count to zero without
    // closing the archive, and the unchanged table pointer on the next open shows the tables were
    // kept.
    EXPECT_EQ(GetArchiveRefCount(slot), 2);
    const uint8_t *table = GetArchiveSlotContext(slot)->table;
    CloseDataFile(a);
    CloseDataFile(b);
    EXPECT_EQ(GetArchiveRefCount(slot), 0) << "unreferenced but still open";
    a = OpenDataFile("DATA\\x.bmp", 0, 1, 0);
    EXPECT_EQ(GetArchiveSlotContext(slot)->table, table) << "tables were not read again";
    EXPECT_EQ(GetArchiveRefCount(slot), 1);
    CloseDataFile(a);
    // ReleaseArchive refuses a slot whose count is already zero and a slot holding no archive.
    // EndArchiveLayer then closes the unreferenced archive.
    EXPECT_EQ(ReleaseArchive(slot), -1) << "count already 0";
    EXPECT_EQ(ReleaseArchive(ARCHIVE_TABLE_SIZE - 1), -1) << "free slot";
    EXPECT_EQ(EndArchiveLayer(), 0);
    EXPECT_EQ(FindOpenArchive(name.c_str()), -1) << "unreferenced archives close with the layer";
}

TEST_F(ArchiveFolders, AsynchronousEntryReads)
{
    // A last argument of 1 opens asynchronously, so the buffer is complete only once
    // IsDataFileIdle reports 1. The loop fails the test after 20 seconds.
    FileHandle f = OpenDataFile("data\\SUB\\y.txt", 0, 1, 1);
    ASSERT_NE(f, 0u);
    Bytes expected = Compressible(4000);
    Bytes got(4000);
    // Asking for 40 elements of 100 bytes covers all 4000 bytes of the entry, and the return
    // counts elements, not bytes.
    EXPECT_EQ(ReadDataFile(got.data(), 100, 40, f), 40);
    DWORD start = GetTickCount();
    while (IsDataFileIdle(f) != 1)
        ASSERT_LT(GetTickCount() - start, 20000u);
    EXPECT_TRUE(got == expected);
    CloseDataFile(f);

    // A stored entry read asynchronously is unscrambled once the worker is idle.
    f = OpenDataFile("data\\x.bmp", 0, 1, 1);
    // buf holds exactly 12 bytes, the length of "from archive", so the read covers the whole
    // entry.
    char buf[12] = {};
    EXPECT_EQ(ReadDataFile(buf, 1, 12, f), 12);
    start = GetTickCount();
    while (IsDataFileIdle(f) != 1)
        ASSERT_LT(GetTickCount() - start, 20000u);
    EXPECT_EQ(std::string(buf, 12), "from archive");
    CloseDataFile(f);
}

TEST_F(ArchiveFolders, FindFirstAndNextOverAnArchiveFolder)
{
    // Folders get a trailing slash, and collection stops at the first nonzero FindNextFileEntry
    // result. A -1 from FindFirstFileEntry gives an empty list.
    auto search = [](const char *pattern) {
        std::vector<std::string> names;
        FileInfoRecord info;
        FindHandle f = FindFirstFileEntry(pattern, &info);
        if (f == (FindHandle)-1)
            return names;
        do
            names.push_back(std::string(info.name) + (info.isFolder ? "/" : ""));
        while (FindNextFileEntry(f, &info) == 0);
        EXPECT_EQ(CloseFileEntryFind(f), 0);
        return names;
    };
    // The archive folder lists "." but no "..", then its entries and folders with their stored
    // case, while a subfolder lists both. The pattern's case is ignored, and no match or a missing
    // folder gives nothing.
    EXPECT_EQ(search("data\\*"), (std::vector<std::string>{"./", "x.bmp", "SUB/", "Mixed/"}));
    EXPECT_EQ(search("data\\sub\\*"), (std::vector<std::string>{"./", "../", "y.txt"}));
    EXPECT_EQ(search("data\\mixed\\*.TXT"), (std::vector<std::string>{"Case.Txt"}));
    EXPECT_EQ(search("data\\*.png"), (std::vector<std::string>{}));
    EXPECT_EQ(search("data\\nowhere\\*"), (std::vector<std::string>{}));
    EXPECT_EQ(search("plain.*"), (std::vector<std::string>{"plain.txt"}));
    // After all the searches, no archive slot keeps a positive count.
    for (int i = 0; i < ARCHIVE_TABLE_SIZE; i++)
        EXPECT_LE(GetArchiveRefCount(i), 0) << "searches release their archive";
}

TEST(ArchiveCandidates, BareDriveIsNeverAnArchive)
{
    // "C:.VNA" would be the drive's candidate: the file .VNA in the drive's
    // current folder. Put an archive there and make sure it is not consulted.
    InDir root("C:\\");
    Bytes archive = WriteArchive(Tree({{"vnprobe.txt", BytesOf("from the drive archive")}}), VnaWriterOptions());
    HANDLE h = CreateFileA("C:\\.VNA", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // Without write access to the drive root, the archive cannot be placed, so the test is skipped
    // rather than failed.
    if (h == INVALID_HANDLE_VALUE)
        GTEST_SKIP() << "cannot write C:\\.VNA here";
    DWORD written = 0;
    WriteFile(h, archive.data(), (DWORD)archive.size(), &written, nullptr);
    CloseHandle(h);
    // Neither an absolute path on the drive nor a name relative to the root may open through
    // C:\.VNA.
    FileHandle f = OpenDataFile("C:\\vnprobe.txt", 0, 1, 0);
    FileHandle g = OpenDataFile("vnprobe.txt", 0, 1, 0);
    EXPECT_EQ(f, 0u);
    EXPECT_EQ(g, 0u);
    if (f)
        CloseDataFile(f);
    if (g)
        CloseDataFile(g);
    // Any archive the failed opens left unreferenced is closed first, so that it does not hold
    // C:\.VNA when the file is deleted.
    CloseUnusedArchives();
    EXPECT_TRUE(DeleteFileA("C:\\.VNA"));
}
