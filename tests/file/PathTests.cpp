// Path helpers: full paths (byte, upper-case and UTF-16), relative paths,
// splitting and element copies.
#include "VnFileTestKit.h"

using namespace Vornel;
using namespace VnFileTest;

TEST(FullPaths, AgainstABaseFolder)
{
    struct Case {
        const char *path, *base, *expected;
    } cases[] = {
        {"..\\b", "C:\\", "C:\\b"},
        {"..", "C:\\X", "C:\\X\\.."},
        {"a\\.\\b\\..\\c", "C:\\X", "C:\\X\\a\\c"},
        {"/x", "D:\\Y", "D:\\x"},
        {"C:foo", "D:\\Y", "C:\\foo"},
        {"c:/foo/", "D:\\Y", "c:\\foo"},
        {"\\\\srv\\share\\f", "C:\\", "\\\\srv\\share\\f"},
        {nullptr, "C:\\X", "C:\\X"},
        {"a//b\\\\c", "C:\\X\\", "C:\\X\\a\\b\\c"},
        {"Mixed\\Case", "c:\\x", "c:\\x\\Mixed\\Case"},
        {"..\\..\\..\\z", "C:\\X", "C:\\z"},
        // ".." after a name whose last character ends in byte 0x5C.
        {"ソ\\..\\y", "C:\\X", "C:\\X\\y"},
        {"表\\能\\..\\x", "C:\\X", "C:\\X\\表\\x"},
        {"..\\y", "C:\\表", "C:\\y"},
        {"..\\y", "C:\\A\\能", "C:\\A\\y"},
    };
    // Each case resolves path against base. Slashes become backslashes, and doubled separators and
    // . vanish. A .. drops the previous name but never climbs above the root, while a lone
    // trailing .. is kept. A drive-relative path is rooted on its own drive, and a leading slash
    // takes the base's drive. A UNC path stands alone, and a null path yields the base. In the
    // double-byte cases, a character whose trail byte is 0x5C is never split as a separator.
    for (const Case &c : cases) {
        char out[260];
        EXPECT_EQ(MakeFullPath(c.path, out, sizeof out, c.base), 0) << (c.path ? c.path : "(null)");
        EXPECT_STREQ(out, c.expected) << (c.path ? c.path : "(null)");
    }
}

TEST(FullPaths, DestinationSizeIsRespected)
{
    char small[12];
    memset(small, 'z', sizeof small);
    // C:\X\abcdefghij needs 16 bytes with its terminator, more than 12, so the call fails and
    // leaves an empty string rather than a partial path.
    EXPECT_EQ(MakeFullPath("abcdefghij", small, sizeof small, "C:\\X"), -1);
    EXPECT_EQ(small[0], 0);
    char out[260];
    std::string longPath(400, 'q');
    EXPECT_EQ(MakeFullPath(longPath.c_str(), out, sizeof out, "C:\\X"), -1);
    // C:\X\abc is 8 characters, so it needs 9 bytes: the limit counts the terminator.
    EXPECT_EQ(MakeFullPath("abc", out, 8, "C:\\X"), -1) << "8 bytes and the terminator";
    EXPECT_EQ(MakeFullPath("abc", out, 9, "C:\\X"), 0);
    EXPECT_STREQ(out, "C:\\X\\abc");
    std::string deep(1000, 'd');
    char big[1024];
    EXPECT_EQ(MakeFullPath(deep.c_str(), big, sizeof big, "C:\\X"), 0) << "callers with 1024-byte buffers";
    EXPECT_EQ(strlen(big), 1005u);
}

TEST(FullPaths, CurrentFolderAndUpperCase)
{
    ScratchDir dir;
    InDir in(dir.Path());
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, cwd);
    char out[260];
    // A null base resolves against the process's current folder.
    EXPECT_EQ(MakeFullPath("f.txt", out, sizeof out, nullptr), 0);
    EXPECT_EQ(std::string(out), std::string(cwd) + "\\f.txt");

    std::string upper = cwd;
    // Only ASCII a-z are raised, matching what MakeUpperFullPath must do to the folder part.
    for (char &c : upper)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 32);
    struct Case {
        const char *path;
        std::string expected;
    } cases[] = {
        {"data\\x.bmp", upper + "\\DATA\\X.BMP"},
        {"c:foo", "C:\\FOO"},
        {"ツa", upper + "\\ツA"}, // the trail byte 0x63 is not a letter here
        {"ソ\\..\\b", upper + "\\B"},
        {"..", upper + "\\.."},
        {"\\\\srv\\share\\x", "\\\\SRV\\SHARE\\X"},
        {nullptr, upper},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MakeUpperFullPath(c.path, out, sizeof out), 0);
        EXPECT_EQ(std::string(out), c.expected) << (c.path ? c.path : "(null)");
    }
    // 300 letters after the current folder exceed the 260-byte buffer, so the call fails.
    EXPECT_EQ(MakeUpperFullPath(std::string(300, 'a').c_str(), out, sizeof out), -1);
}

TEST(WidePaths, FullRelativeAndSplit)
{
    struct FullCase {
        const wchar_t *path, *base, *expected;
    } full[] = {
        {L"..\\b", L"C:\\", L"C:\\b"},
        {L"a\\.\\b\\..\\c", L"C:\\X", L"C:\\X\\a\\c"},
        {L"\xD83D\xDE00\\..\\x", L"C:\\X", L"C:\\X\\x"},
        {L"\\\\srv\\s\\f", L"C:\\", L"\\\\srv\\s\\f"},
    };
    for (const FullCase &c : full) {
        wchar_t out[260];
        // The surrogate pair counts as one name, which the following .. removes.
        EXPECT_EQ(MakeFullPathWide(c.path, out, c.base), 0);
        EXPECT_EQ(std::wstring(out), c.expected);
    }

    struct RelCase {
        const wchar_t *file, *base, *expected;
    } rel[] = {
        {L"C:\\A\\B\\f.png", L"C:\\A", L"B\\f.png"},
        {L"C:\\A\\B\\f.png", L"C:\\A\\B\\C", L"..\\f.png"},
        {L"C:\\A\\B\\f.png", L"D:\\A", L"C:\\A\\B\\f.png"},
        {L"C:\\A\\B\\f.png", L"C:\\A\\B\\", L"f.png"},
        {L"C:\\A\\B\\f.png", L"C:\\A\\Q\\R", L"..\\..\\B\\f.png"},
    };
    for (const RelCase &c : rel) {
        wchar_t out[260];
        // The relative path climbs with one .. per base element past the common prefix, and a base
        // on another drive gives back the full file path.
        EXPECT_EQ(MakeRelativePathWide(c.file, c.base, out), 0);
        EXPECT_EQ(std::wstring(out), c.expected);
    }

    wchar_t name[260], folder[260];
    // With no separator the whole string is the name and the folder stays empty; otherwise the
    // split falls at the last backslash, which neither part keeps.
    SplitPathWide(L"name.x", name, folder);
    EXPECT_EQ(std::wstring(name), L"name.x");
    EXPECT_EQ(std::wstring(folder), L"");
    SplitPathWide(L"C:\\a\\b.png", name, folder);
    EXPECT_EQ(std::wstring(name), L"b.png");
    EXPECT_EQ(std::wstring(folder), L"C:\\a");

    wchar_t element[260];
    // Returns the number of characters copied: a UNC first element keeps both leading backslashes
    // (5), and a drive stops after its colon (2).
    EXPECT_EQ(CopyFirstPathElementWide(L"\\\\srv\\x", element), 5);
    EXPECT_EQ(std::wstring(element), L"\\\\srv");
    EXPECT_EQ(CopyFirstPathElementWide(L"C:\\a", element), 2);
    // The count is in UTF-16 units, so the surrogate pair adds 2 to ab for 4, and copying stops at
    // the backslash.
    EXPECT_EQ(CopyPathElementWide(L"ab\xD83D\xDE00\\d", element), 4);
    EXPECT_EQ(std::wstring(element), L"ab\xD83D\xDE00");
}
