#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "VnLogCapture.h"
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

namespace {

bool EndsWith(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The Unix processes running this very program (their /proc read through
// Wine's Z: drive). Wine opens files in its server, so "self" under /proc
// is the server: the program is found by its Unix command line instead,
// the program's name and the arguments its own command line ends with.
std::vector<std::string> UnixProcessesOfThisProgram()
{
    const std::string own = GetCommandLineA();
    std::vector<std::string> found;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA("Z:\\proc\\*", &entry);
    if (find == INVALID_HANDLE_VALUE)
        return found;
    do {
        const std::string name = entry.cFileName;
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string line = VornelTest::ReadFileBytes("Z:\\proc\\" + name + "\\cmdline");
        const size_t cut = line.find('\0');
        if (cut == std::string::npos)
            continue;
        const std::string program = line.substr(0, cut);
        std::string args = line.substr(cut + 1);
        while (!args.empty() && args.back() == '\0')
            args.pop_back();
        std::replace(args.begin(), args.end(), '\0', ' ');
        if (EndsWith(program, "vn_test_harness.exe") && EndsWith(own, args))
            found.push_back(name);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    return found;
}

// The Unix heap of a Wine process starts right after the loader's image.
void ExpectHeapRightAfterTheLoader(const std::string &maps)
{
    unsigned long long loaderEnd = 0, heapStart = 0;
    std::istringstream lines(maps);
    for (std::string line; std::getline(lines, line);) {
        unsigned long long from = 0, to = 0;
        if (sscanf(line.c_str(), "%llx-%llx", &from, &to) != 2)
            continue;
        if (EndsWith(line, "/wine64") && to > loaderEnd)
            loaderEnd = to;
        if (EndsWith(line, "[heap]"))
            heapStart = from;
    }
    ASSERT_NE(0u, loaderEnd) << maps;
    ASSERT_NE(0u, heapStart) << maps;
    EXPECT_GE(heapStart, loaderEnd);
    EXPECT_LT(heapStart - loaderEnd, 0x100000u) << std::hex << heapStart << " after " << loaderEnd;
    EXPECT_LT(heapStart, 0x7ffe0000u);
}

} // namespace

// Without Wine's preloader the loader finds the shared user data page
// (0x7ffe0000) only after the C library has set up its heap; placed at
// random, that heap covered the page now and then and the program died
// before main. scripts/wine-env.sh starts Wine so that the heap follows
// the loader's image at once, 48 MB below the page.
TEST(Harness, WineLoaderHeapFollowsTheLoaderImage)
{
    const char *wrap = std::getenv("VORNEL_WINE_WRAP");
    if (!wrap || !*wrap)
        GTEST_SKIP() << "Wine has its preloader here, or placement cannot be fixed";
    const std::vector<std::string> processes = UnixProcessesOfThisProgram();
    ASSERT_FALSE(processes.empty()) << GetCommandLineA();
    for (const std::string &pid : processes)
        ExpectHeapRightAfterTheLoader(VornelTest::ReadFileBytes("Z:\\proc\\" + pid + "\\maps"));
}

namespace {

// The frame the wrapper's hang report must name: the child stands here
// until the script has seen the report.
__attribute__((noinline)) void StandStillUntilTheFileExists(const char *path)
{
    for (int waited = 0; waited < 60000 && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES; waited += 20)
        Sleep(20);
}

} // namespace

// Runs only under tests/harness/hang-report.sh, which names the file.
TEST(HarnessChild, StandsStillForTheHangReport)
{
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("VORNEL_HANG_REPORT_DONE", path, sizeof(path));
    if (length == 0 || length >= sizeof(path))
        GTEST_SKIP() << "runs under tests/harness/hang-report.sh";
    StandStillUntilTheFileExists(path);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path)) << "the report never came";
}
