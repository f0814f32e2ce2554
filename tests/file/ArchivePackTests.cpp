// Archives that vnapack packed from a Linux folder (the fixtures): Japanese
// names open through the archive by their code page 932 names, the listed
// write times are the folder's, and names without a code page 932 form are
// refused.
#include "VnFileTestKit.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

using namespace Vornel;
using namespace VnFileTest;

namespace {

// Fixed at start-up: the tests change the current folder.
std::string FullPathOf(const char *relative)
{
    char full[MAX_PATH];
    GetFullPathNameA(relative, MAX_PATH, full, nullptr);
    return full;
}
const std::string g_Fixtures = FullPathOf("file_fixtures");

struct Entry {
    std::string path;
    int isFolder;
    uint32_t size;
    DateTimeRecord written;
};

// Every entry below dir (recursively), as the installed file table lists it.
void Walk(const std::string &dir, std::vector<Entry> &out)
{
    FileInfoRecord info;
    FindHandle f = FindFirstFileEntry((dir + "\\*").c_str(), &info);
    if (f == (FindHandle)-1)
        return;
    std::vector<std::string> folders;
    do {
        const std::string name = info.name;
        if (name == "." || name == "..")
            continue;
        out.push_back(Entry{dir + "\\" + name, info.isFolder, info.sizeLow, info.lastWriteTime});
        if (info.isFolder)
            folders.push_back(out.back().path);
    } while (FindNextFileEntry(f, &info) == 0);
    EXPECT_EQ(CloseFileEntryFind(f), 0);
    for (const std::string &sub : folders)
        Walk(sub, out);
}

std::vector<Entry> Listing(const char *where)
{
    InDir in(g_Fixtures + "\\" + where);
    std::vector<Entry> list;
    Walk("A", list);
    std::sort(list.begin(), list.end(), [](const Entry &a, const Entry &b) { return a.path < b.path; });
    return list;
}

std::string ReadThrough(const char *where, const std::string &path)
{
    InDir in(g_Fixtures + "\\" + where);
    FileHandle f = OpenDataFile(path.c_str(), 0, 1, 0);
    if (f == 0)
        return "<none>";
    SeekDataFile(f, 0, 2);
    const int size = TellDataFile(f);
    SeekDataFile(f, 0, 0);
    std::string s((size_t)size, '\0');
    EXPECT_EQ(ReadDataFile(&s[0], 1, (unsigned)size, f), size) << path;
    EXPECT_EQ(CloseDataFile(f), 0);
    return s;
}

std::string Hex(const std::string &s)
{
    std::string h;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        h += b;
    }
    return h;
}

bool SameTime(const DateTimeRecord &a, const DateTimeRecord &b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second;
}

std::string TextOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// Packed as version 4 (marked code page 932) and as version 2 (unmarked).
class ArchivePack : public ::testing::TestWithParam<const char *> {};

TEST_P(ArchivePack, JapaneseNamesOpenThroughTheArchiveWithTheFolderTimes)
{
    ASSERT_EQ(CountOpenFileHandles(), 0);
    const std::vector<Entry> folder = Listing("folder"), archive = Listing(GetParam());
    ASSERT_EQ(folder.size(), 11u) << "the fixture folder as listed";
    // The folder's names as Windows code page 932 gives them; a few picked
    // for their bytes: trail bytes 0x5C, the fullwidth tilde, half-width
    // kana, the vendor rows.
    for (const char *name : {"A\\日本語\\ソ表.txt", "A\\～波.txt", "A\\ｱｲｳ.dat", "A\\髙橋①.bin"})
        EXPECT_TRUE(std::any_of(folder.begin(), folder.end(), [&](const Entry &e) { return e.path == name; }))
            << Hex(name);
    int names = 0, times = 0, opened = 0;
    for (size_t i = 0; i < folder.size(); ++i) {
        const Entry &f = folder[i];
        const Entry *a = i < archive.size() ? &archive[i] : nullptr;
        if (a == nullptr || a->path != f.path) {
            ADD_FAILURE() << "not listed through the archive: " << Hex(f.path)
                          << (a ? " (there: " + Hex(a->path) + ")" : std::string());
            continue;
        }
        ++names;
        EXPECT_EQ(f.isFolder, a->isFolder) << Hex(f.path);
        if (SameTime(f.written, a->written))
            ++times;
        else
            ADD_FAILURE() << "write time of " << Hex(f.path) << ": " << a->written.hour << ":" << a->written.minute
                          << ":" << a->written.second << " through the archive, " << f.written.hour << ":"
                          << f.written.minute << ":" << f.written.second << " through the folder";
        if (f.isFolder)
            continue;
        EXPECT_EQ(f.size, a->size) << Hex(f.path);
        const std::string plain = ReadThrough("folder", f.path), packed = ReadThrough(GetParam(), f.path);
        EXPECT_NE("<none>", plain) << Hex(f.path);
        if (packed == plain && packed != "<none>")
            ++opened;
        else
            ADD_FAILURE() << "through the archive " << Hex(f.path) << ": " << packed;
    }
    EXPECT_EQ(archive.size(), folder.size());
    std::printf("%s: %d of %zu names listed through the archive, %d write times the folder's, %d files opened\n",
                GetParam(), names, folder.size(), times, opened);
    CloseUnusedArchives();
    EXPECT_EQ(CountOpenFileHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, ArchivePack, ::testing::Values("packed", "packed-v2"));

// vnapack stops without an archive, naming the file, when a name has no
// code page 932 form as Windows converts it (the yen sign and the wave dash
// only by a best fit) or holds the separator.
TEST(ArchivePackRefusal, NamesWithoutACodePage932FormAreRefused)
{
    struct Case {
        const char *folder, *name; // the name in UTF-8, as the Linux side has it
    } cases[] = {
        {"refused-nocp932", "caf\xC3\xA9.bin"},
        {"refused-yen", "\xC2\xA5" "100.txt"},
        {"refused-wavedash", "\xE3\x80\x9C.txt"},
        {"refused-backslash", "a\\b.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string base = g_Fixtures + "\\" + c.folder;
        const std::string status = TextOf(base + ".status"), message = TextOf(base + ".err");
        ASSERT_FALSE(status.empty());
        EXPECT_NE(0, std::atoi(status.c_str())) << "exit status";
        EXPECT_NE(std::string::npos, message.find(c.name)) << message;
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((base + ".vna").c_str())) << "no archive";
    }
}
