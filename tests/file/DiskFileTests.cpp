// Disk back end: direct and threaded files, asynchronous reads, exclusive
// worker opens, temporary files, find records and the current folder.
#include "VnFileTestKit.h"

#include <fstream>
#include <sstream>

using namespace Vornel;
using namespace VnFileTest;

namespace {

// Polls IsDiskFileIdle until it reports 1, yielding with Sleep(0) between polls, and returns false
// after 20 seconds. The unsigned DWORD subtraction keeps the timeout right across a GetTickCount
// wrap. Tests call it after each read so that modes with a worker have finished filling the buffer
// before it is compared.
bool WaitIdle(DiskFile *f)
{
    DWORD start = GetTickCount();
    while (IsDiskFileIdle(f) != 1) {
        if (GetTickCount() - start > 20000)
            return false;
        Sleep(0);
    }
    return true;
}

// The two flags go to OpenDiskFile as its second and fourth arguments, and kModes runs each test
// over all four combinations.
struct OpenMode {
    const char *name;
    int readAhead, async;
};
const OpenMode kModes[] = {
    {"direct", 0, 0}, {"threaded", 0, 1}, {"read-ahead", 1, 0}, {"read-ahead async", 1, 1},
};

} // namespace

TEST(DiskFiles, TenByteFileInEveryMode)
{
    LeakCheck leaks;
    ScratchDir dir;
    dir.Write("ten.bin", BytesOf("0123456789"));
    for (const OpenMode &m : kModes) {
        SCOPED_TRACE(m.name);
        DiskFile *f = OpenDiskFile((dir / "ten.bin").c_str(), m.readAhead, 1, m.async);
        ASSERT_NE(f, nullptr);
        char buf[16] = {};
        // Three items of 4 want 12 bytes but the file holds 10, so two whole items (8 bytes) come
        // back and the position stops at 8, leaving the 2-byte tail unread.
        EXPECT_EQ(ReadDiskFile(buf, 4, 3, f), 2);
        ASSERT_TRUE(WaitIdle(f));
        EXPECT_EQ(memcmp(buf, "01234567", 8), 0);
        EXPECT_EQ(TellDiskFile(f), 8);
        EXPECT_EQ(ReadDiskFile(buf, 4, 1, f), 0) << "the last 2 bytes never make an item of 4";
        EXPECT_EQ(IsDiskFileEof(f), -1);
        EXPECT_EQ(ReadDiskFile(buf, 0, 1, f), 0);
        EXPECT_EQ(IsDiskFileEof(f), -1) << "a read never clears the end flag";
        // Origin 2 counts from the end, and this seek clears the end flag that the short read set.
        EXPECT_EQ(SeekDiskFile(f, 0, 2), 0);
        EXPECT_EQ(IsDiskFileEof(f), 0);
        EXPECT_EQ(TellDiskFile(f), 10);
        // From position 10, an offset of -4 from the current position (origin 1) lands at 6, so
        // two items of 2 read exactly 6789.
        EXPECT_EQ(SeekDiskFile(f, -4, 1), 0);
        EXPECT_EQ(ReadDiskFile(buf, 2, 2, f), 2);
        ASSERT_TRUE(WaitIdle(f));
        EXPECT_EQ(memcmp(buf, "6789", 4), 0);
        EXPECT_EQ(IsDiskFileEof(f), 0) << "a read that ends exactly at the end leaves the flag clear";
        EXPECT_EQ(CloseDiskFile(f), 0);
    }
}

TEST(DiskFiles, LargeFileScatteredReads)
{
    LeakCheck leaks;
    ScratchDir dir;
    Bytes data = Pattern(400000, 21);
    dir.Write("big.bin", data);
    for (const OpenMode &m : kModes) {
        SCOPED_TRACE(m.name);
        DiskFile *f = OpenDiskFile((dir / "big.bin").c_str(), m.readAhead, 1, m.async);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(GetDiskFileSize(f), 400000);
        // Sequential reads (served from the read-ahead buffer when there is
        // one), then jumps that discard it.
        const int steps[][2] = {{0, 1000},      {1000, 70000},  {71000, 200000}, {271000, 5},
                                {100, 3000},    {399990, 10},   {150000, 131072}, {281072, 118928}};
        // A seek happens only when a step does not start where the last one ended. 0+1000,
        // 1000+70000, 71000+200000 and 150000+131072 run on without one, and the final step ends
        // exactly at 400000.
        for (const auto &s : steps) {
            // Filling with 0xEE makes any byte the read left unwritten show up in the compare.
            Bytes got((size_t)s[1], 0xEE);
            if (TellDiskFile(f) != s[0]) {
                ASSERT_EQ(SeekDiskFile(f, s[0], 0), 0);
            }
            ASSERT_EQ(ReadDiskFile(got.data(), 1, (unsigned)s[1], f), s[1]);
            ASSERT_TRUE(WaitIdle(f));
            EXPECT_EQ(memcmp(got.data(), data.data() + s[0], (size_t)s[1]), 0) << "at " << s[0];
        }
        EXPECT_EQ(CloseDiskFile(f), 0);
    }
}

TEST(DiskFiles, MissingFileGivesNullWithoutLogLine)
{
    ScratchDir dir;
    // With the scratch folder as startup folder, CreateLogFile puts Log.txt there, so the check
    // below sees only what these opens logged.
    SetStartupFolderForTest(dir.Path().c_str());
    CreateLogFile();
    for (const OpenMode &m : kModes)
        EXPECT_EQ(OpenDiskFile((dir / "none.bin").c_str(), m.readAhead, 1, m.async), nullptr) << m.name;
    SetStartupFolderForTest("");
    std::ifstream log(dir / "Log.txt", std::ios::binary);
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_EQ(text.str(), "");
}

TEST(DiskFiles, WorkerHoldsItsFileExclusively)
{
    ScratchDir dir;
    dir.Write("a.bin", Pattern(100, 1));
    std::string path = dir / "a.bin";
    DiskFile *direct1 = OpenDiskFile(path.c_str(), 0, 1, 0);
    DiskFile *direct2 = OpenDiskFile(path.c_str(), 0, 1, 0);
    EXPECT_NE(direct1, nullptr) << "direct opens share reading";
    EXPECT_NE(direct2, nullptr);
    EXPECT_EQ(OpenDiskFile(path.c_str(), 0, 1, 1), nullptr) << "a worker wants the file alone";
    CloseDiskFile(direct1);
    CloseDiskFile(direct2);

    DiskFile *threaded = OpenDiskFile(path.c_str(), 0, 1, 1);
    ASSERT_NE(threaded, nullptr);
    EXPECT_EQ(OpenDiskFile(path.c_str(), 0, 1, 0), nullptr);
    EXPECT_EQ(OpenDiskFile(path.c_str(), 1, 1, 0), nullptr);
    // Even a raw open that shares reading and writing fails while the worker holds the file, so
    // its hold reaches past this library's own opens.
    HANDLE other = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE)
        CloseHandle(other);

    // Closing returns only after the worker has ended.
    HANDLE thread = nullptr;
    // The duplicate stays open after CloseDiskFile, so the worker's exit code can still be queried
    // once the close returns.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), threaded->thread, GetCurrentProcess(), &thread, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(CloseDiskFile(threaded), 0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    // An exit code of 1 rather than STILL_ACTIVE shows the thread had ended before CloseDiskFile
    // returned.
    EXPECT_EQ(code, 1u);
    CloseHandle(thread);
    // A direct open succeeding again shows the close released the exclusive hold.
    DiskFile *again = OpenDiskFile(path.c_str(), 0, 1, 0);
    EXPECT_NE(again, nullptr);
    CloseDiskFile(again);
}

TEST(DiskFiles, TemporaryWriteFile)
{
    char name[260] = {};
    HANDLE h = (HANDLE)CreateTempWriteFile(name);
    ASSERT_NE(h, nullptr);
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    char fullTmp[MAX_PATH];
    // The returned name must begin with the temp folder as GetFullPathNameA resolves it, compared
    // without regard to case.
    GetFullPathNameA(tmp, MAX_PATH, fullTmp, nullptr);
    EXPECT_EQ(_strnicmp(name, fullTmp, strlen(fullTmp)), 0) << name;
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "movie", 5, &written, nullptr));
    CloseHandle(h);
    std::ifstream in(name, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    EXPECT_EQ(content, "movie");
    EXPECT_TRUE(DeleteFileA(name));

    // Passing no name buffer still creates a file, so its path is recovered from the handle below
    // in order to delete it.
    HANDLE anonymous = (HANDLE)CreateTempWriteFile(nullptr);
    EXPECT_NE(anonymous, nullptr);
    char path[MAX_PATH] = "";
    GetFinalPathNameByHandleA(anonymous, path, MAX_PATH, 0);
    CloseHandle(anonymous);
    EXPECT_TRUE(DeleteFileA(path)) << path;
}

TEST(DiskFiles, FindRecords)
{
    ScratchDir dir;
    dir.Write("f.bin", Bytes(5, 1));
    dir.MakeDir("sub");
    // 2001-02-03 04:05:06 UTC, and the test runs with TZ=UTC.
    SYSTEMTIME st = {2001, 2, 6, 3, 4, 5, 6, 0};
    FILETIME ft;
    // SYSTEMTIME fields run year, month, day of week, day, hour, minute, second, milliseconds, so
    // the 6 in third place is the weekday, which SystemTimeToFileTime does not use.
    SystemTimeToFileTime(&st, &ft);
    HANDLE h = CreateFileA((dir / "f.bin").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetFileTime(h, &ft, &ft, &ft);
    CloseHandle(h);

    FileInfoRecord info;
    FindHandle f = FindFirstDiskFile((dir / "*").c_str(), &info);
    ASSERT_NE(f, (FindHandle)-1);
    bool sawFile = false, sawSub = false;
    // FindFirstDiskFile has already filled the first record, so the loop checks it before asking
    // for the next; FindNextDiskFile returns 0 while records remain.
    do {
        std::string name = info.name;
        if (name == "f.bin") {
            sawFile = true;
            EXPECT_EQ(info.isFolder, 0);
            EXPECT_EQ(info.sizeLow, 5u);
            EXPECT_EQ(info.sizeHigh, 0u);
            const DateTimeRecord &d = info.lastWriteTime;
            EXPECT_EQ((std::vector<int>{d.year, d.month, d.day, d.hour, d.minute, d.second}),
                      (std::vector<int>{2001, 2, 3, 4, 5, 6}));
        } else if (name == "sub") {
            sawSub = true;
            EXPECT_EQ(info.isFolder, 1);
        }
    } while (FindNextDiskFile(f, &info) == 0);
    EXPECT_EQ(CloseDiskFind(f), 0);
    EXPECT_TRUE(sawFile && sawSub);
    // A pattern with no match gives -1 even with a null record pointer.
    EXPECT_EQ(FindFirstDiskFile((dir / "nothing*").c_str(), nullptr), (FindHandle)-1);

    WIN32_FIND_DATAA big = {};
    // 5000000000 is 1 × 2^32 + 705032704, so the record must keep both halves: high 1, low
    // 705032704.
    big.nFileSizeLow = (DWORD)(5000000000ULL & 0xFFFFFFFF);
    big.nFileSizeHigh = (DWORD)(5000000000ULL >> 32);
    // A name of 259 'n' bytes fills cFileName up to its zero-initialised last byte, and the record
    // must hold all of it.
    memset(big.cFileName, 'n', sizeof big.cFileName - 1);
    FillFileInfoRecord(&big, &info);
    EXPECT_EQ(info.sizeLow, 705032704u);
    EXPECT_EQ(info.sizeHigh, 1u);
    EXPECT_EQ(strlen(info.name), sizeof big.cFileName - 1);
}

TEST(DiskFiles, CurrentFolderCalls)
{
    ScratchDir dir;
    InDir in(dir.Path());
    char disk[260], archive[260];
    // GetDiskCurrentDir returns the length it wrote, while GetWorkingDir returns 0 on success, and
    // both must name the same folder.
    int n = GetDiskCurrentDir(disk);
    EXPECT_EQ(n, (int)strlen(disk));
    EXPECT_EQ(GetWorkingDir(archive), 0);
    EXPECT_STREQ(disk, archive);
    dir.MakeDir("inner");
    // The two setters report success in opposite ways: SetDiskCurrentDir returns nonzero,
    // SetWorkingDir returns 0.
    EXPECT_NE(SetDiskCurrentDir("inner"), 0);
    EXPECT_EQ(SetWorkingDir(".."), 0);
    GetWorkingDir(archive);
    EXPECT_STREQ(archive, disk);

    // A current folder that does not fit the 256-byte buffer is a failure,
    // never an unwritten buffer reported as success.
    std::string deep = dir.Path();
    // Adds segments of up to 40 'd's until the path passes 256 bytes. Each segment is cut so the
    // result stops at 258; for example, a 223-byte path gets 1 separator plus 34 letters.
    while (deep.size() < 257) {
        std::string next = deep + "\\" + std::string(std::min<size_t>(40, 257 - deep.size()), 'd');
        if (next.size() > 258)
            break;
        CreateDirectoryA(next.c_str(), nullptr);
        deep = next;
    }
    if (deep.size() < 256 || !SetCurrentDirectoryA(deep.c_str()))
        GTEST_SKIP() << "cannot enter a folder of " << deep.size() << " bytes here";
    // Filling with 'x' shows whether the failing call left the buffer unterminated, since it must
    // clear the first byte.
    memset(archive, 'x', sizeof archive);
    EXPECT_EQ(GetWorkingDir(archive), -1);
    EXPECT_EQ(archive[0], 0);
    // The same folder, at most 258 bytes here, still fits GetDiskCurrentDir's 260-byte buffer, so
    // that call succeeds.
    EXPECT_GT(GetDiskCurrentDir(disk), 0) << "the disk table's buffer holds 260";
}
