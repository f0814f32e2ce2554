/*
 * Checks the engine's log file in the capture fixture's folder. Every writer appends there, turns
 * each line end into a single CR LF and returns -1 even when it writes. A freshly begun line gets
 * an optional millisecond prefix and one tab per indent level, while a continued line gets
 * neither. g_System.LogInsideLine records whether the last text left a line open, and that decides
 * whether the next text is prefixed. Further cases cover the switched-off and user-window modes,
 * the path built from startup folder and name, the dated name, truncation of formatted text and
 * wide text written in code page 932.
 */
#include "VnLogCapture.h"

#include "core/VnCore.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"
#include "file/VnFile.h"

#include <stdio.h>
#include <string>

using namespace Vornel;
using VornelTest::LogCaptureTest;

namespace {

// "<digits>:" at the start of a line; returns the rest, or "" on mismatch.
std::string AfterPrefix(const std::string &line)
{
    // Counts leading decimal digits. At least one digit followed directly by a colon is needed, so
    // "12:\tabc" gives "\tabc" while "abc" or "12" give "".
    size_t i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    if (i == 0 || i >= line.size() || line[i] != ':')
        return "";
    return line.substr(i + 1);
}

} // namespace

class LogFile : public LogCaptureTest {};

TEST_F(LogFile, CreateMakesAnEmptyFileAndWritersReturnMinusOne)
{
    EXPECT_TRUE(LogExists());
    EXPECT_EQ("", ReadLog());
    // Each text ends its own line, so the four land on separate lines joined by CR LF.
    EXPECT_EQ(-1, AppendLog("x\n"));
    EXPECT_EQ(-1, AppendLogText("y\n"));
    EXPECT_EQ(-1, AppendLogFormat("%d", 3));
    EXPECT_EQ(-1, AppendLogWide(L"w\n"));
    EXPECT_EQ("x\r\ny\r\n3\r\nw\r\n", ReadLog());
    // Created anew: the old text is gone.
    EXPECT_EQ(0, CreateLogFile());
    EXPECT_EQ("", ReadLog());
}

TEST_F(LogFile, LineGetsMillisecondPrefixThenOneTabPerLevel)
{
    // Time stamps are switched back on so the digits-and-colon prefix appears, and the file is
    // recreated so it starts empty.
    SetLogNoTimeStampForTest(0);
    CreateLogFile();
    IndentLog();
    IndentLog();
    AppendLog("abc\n");
    UnindentLog();
    AppendLog("def\n");
    std::string log = ReadLog();
    size_t firstEnd = log.find("\r\n");
    ASSERT_NE(std::string::npos, firstEnd);
    // Two indents give two tabs after the first prefix. After one unindent, the next line gets its
    // own prefix and one tab.
    EXPECT_EQ("\t\tabc", AfterPrefix(log.substr(0, firstEnd)));
    EXPECT_EQ("\tdef\r\n", AfterPrefix(log.substr(firstEnd + 2)));
}

TEST_F(LogFile, ProgressTextAndResultMakeOneLine)
{
    SetLogNoTimeStampForTest(0);
    CreateLogFile();
    IndentLog();
    // This text ends without LF, so the line stays open and the next text is appended with no
    // prefix or tab.
    AppendLog("ＣＯＭの初期化... ");
    AppendLog("成功しました\n");
    std::string log = ReadLog();
    EXPECT_EQ("\tＣＯＭの初期化... 成功しました\r\n", AfterPrefix(log));
    // The closing LF drops LogInsideLine back to 0.
    EXPECT_EQ(0, g_System.LogInsideLine);
}

TEST_F(LogFile, ThreeLinesInOneTextGetOnePrefix)
{
    SetLogNoTimeStampForTest(0);
    CreateLogFile();
    IndentLog();
    AppendLog("one\ntwo\nthree\n");
    // Only the first line of one text gets the prefix and indent, and its later lines start bare.
    EXPECT_EQ("\tone\r\ntwo\r\nthree\r\n", AfterPrefix(ReadLog()));
    EXPECT_EQ(0, g_System.LogInsideLine);
}

TEST_F(LogFile, LineEndsBecomeCrLfOnce)
{
    struct Case {
        const char *text;
        const char *expected;
        int insideLine;
    };
    // An existing CR LF is kept and a bare LF gets one CR, never two. insideLine is 1 when the
    // text leaves the last line open, as "a\r\nb\nc" does.
    const Case cases[] = {
        {"a\r\nb\nc", "a\r\nb\r\nc", 1},
        {"\nlead", "\r\nlead", 1},
        {"\r\n\r\n", "\r\n\r\n", 0},
        {"", "", 1},
        // 0x5C trail bytes and a double-byte text before the LF.
        {"ソ能予\n", "ソ能予\r\n", 0},
        {"x\n\ny\n", "x\r\n\r\ny\r\n", 0},
    };
    for (const Case &c : cases) {
        // Each case starts from a newly created, empty file.
        CreateLogFile();
        AppendLog(c.text);
        EXPECT_EQ(c.expected, ReadLog()) << "text: " << c.text;
        EXPECT_EQ(c.insideLine, g_System.LogInsideLine) << "text: " << c.text;
    }
}

TEST_F(LogFile, OpenLineContinuesWithoutPrefixOrIndent)
{
    IndentLog();
    // With time stamps off only the tab marks a new line. "c" leaves the line open, so "d\n" joins
    // it as "cd".
    AppendLog("a\r\nb\nc");
    AppendLog("d\n");
    EXPECT_EQ("\ta\r\nb\r\ncd\r\n", ReadLog());
}

TEST_F(LogFile, UnindentStopsAtZero)
{
    // Unindenting at level 0 leaves the level at 0, so one indent afterwards gives exactly one
    // tab.
    UnindentLog();
    UnindentLog();
    EXPECT_EQ(0, g_System.LogIndent);
    IndentLog();
    AppendLog("x\n");
    EXPECT_EQ("\tx\r\n", ReadLog());
}

TEST_F(LogFile, LongTextIsConvertedThroughATrackedCopyThatIsFreed)
{
    // An equal block count after writing means the tracked copy used to convert 400 lines (2000
    // bytes) to CR LF was freed.
    int32_t blocks = GetTrackedBlockCount();
    std::string text, expected;
    for (int i = 0; i < 400; ++i) {
        text += "line\n";
        expected += "line\r\n";
    }
    AppendLog(text.c_str());
    EXPECT_EQ(expected, ReadLog());
    EXPECT_EQ(blocks, GetTrackedBlockCount());
}

TEST_F(LogFile, SwitchedOffLogCreatesAndWritesNothing)
{
    DeleteFileA(PathInFolder("Log.txt").c_str());
    // While off, CreateLogFile still returns 0, but no file is made and the writers drop their
    // text.
    EXPECT_EQ(0, SetLogFileEnabled(0));
    EXPECT_EQ(1, g_System.LogOff);
    EXPECT_EQ(0, CreateLogFile());
    EXPECT_EQ(-1, AppendLog("hidden\n"));
    EXPECT_EQ(-1, AppendLogFormat("%s", "hidden"));
    EXPECT_FALSE(LogExists());
    EXPECT_EQ(0, SetLogFileEnabled(1));
    EXPECT_EQ(0, g_System.LogOff);
}

TEST_F(LogFile, UserWindowModeSendsTextToTheDebuggerOnly)
{
    DeleteFileA(PathInFolder("Log.txt").c_str());
    // With a user window neither creating nor writing makes a file.
    g_System.UserWindow = 1;
    EXPECT_EQ(0, CreateLogFile());
    EXPECT_FALSE(LogExists());
    EXPECT_EQ(-1, AppendLog("debugger\n"));
    EXPECT_FALSE(LogExists());
    g_System.UserWindow = 0;
}

TEST_F(LogFile, NothingIsWrittenBeforeTheStartupFolderIsKnown)
{
    // With an empty startup folder the write does not reach the file the fixture made, so it stays
    // empty.
    SetStartupFolderForTest("");
    AppendLog("early\n");
    EXPECT_EQ("", ReadLog());
}

TEST_F(LogFile, PathGetsOneSeparatorBetweenFolderAndName)
{
    struct Case {
        const char *folder;
        const char *expected;
    };
    // A separator is added only when the folder does not already end in one. The last folder ends
    // in a 0x5C trail byte that must not count as one.
    const Case cases[] = {
        {"C:\\", "C:\\Log.txt"},
        {"C:\\game", "C:\\game\\Log.txt"},
        {"D:\\data\\", "D:\\data\\Log.txt"},
        // The trail byte of "ソ" is 0x5C but no separator.
        {"C:\\ソ", "C:\\ソ\\Log.txt"},
    };
    for (const Case &c : cases) {
        SetStartupFolderForTest(c.folder);
        char path[600];
        BuildLogFilePath(path, (int)sizeof(path));
        EXPECT_STREQ(c.expected, path) << c.folder;
    }
}

TEST_F(LogFile, LongestFolderAndNameFitThePathBuffer)
{
    // 259 + 1 + 255 bytes plus the terminator fill the 518-byte buffer whole. A 16-byte buffer
    // gets the first 15 bytes and a terminator.
    std::string folder(259, 'f');
    std::string name(255, 'n');
    SetStartupFolderForTest(folder.c_str());
    snprintf(g_System.LogFileName, sizeof(g_System.LogFileName), "%s", name.c_str());
    char path[260 + 1 + 256 + 1];
    BuildLogFilePath(path, (int)sizeof(path));
    EXPECT_EQ(folder + "\\" + name, std::string(path));
    char small[16];
    BuildLogFilePath(small, (int)sizeof(small));
    EXPECT_EQ(folder.substr(0, 15), std::string(small));
}

TEST_F(LogFile, StartupFolderEndingInSeparatorWritesTheFile)
{
    // A folder that already ends in a separator still yields a path the text is written to.
    SetStartupFolderForTest((folder_ + "\\").c_str());
    AppendLog("root\n");
    EXPECT_EQ("root\r\n", ReadLog());
}

TEST_F(LogFile, DatedNameUsesLocalDateWithoutLeadingZeros)
{
    SetLogDateNameForTest(1);
    DateTimeRecord before, after;
    // The name is taken between two reads of the local date, so it must match one of them even if
    // a second ticks over during the call. Each field is printed with %d, so there are no leading
    // zeros.
    GetLocalDate(&before);
    CreateLogFile();
    GetLocalDate(&after);
    auto nameOf = [](const DateTimeRecord &d) {
        char name[64];
        snprintf(name, sizeof(name), "Log%d_%d_%d_%d_%d_%d.txt", d.year, d.month, d.day, d.hour, d.minute,
                 d.second);
        return std::string(name);
    };
    std::string name = g_System.LogFileName;
    EXPECT_TRUE(name == nameOf(before) || name == nameOf(after)) << name;
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(PathInFolder(name.c_str()).c_str()));
    AppendLog("dated\n");
    EXPECT_EQ("dated\r\n", VornelTest::ReadFileBytes(PathInFolder(name.c_str())));
}

TEST_F(LogFile, FormattedWritersTruncateToTheirBuffer)
{
    std::string big(3000, 'a');
    // Of 3000 bytes, 1022 are kept before the CR LF is added.
    AppendLogFormat("%s", big.c_str());
    EXPECT_EQ(std::string(1022, 'a') + "\r\n", ReadLog());

    // A double-byte character cut in half is dropped whole.
    CreateLogFile();
    // 1021 bytes plus a two-byte character would need 1023. The character would be split, so it is
    // dropped whole and 1021 remain.
    std::string straddle = std::string(1021, 'b') + "ソ";
    AppendLogTextFormat("%s", straddle.c_str());
    EXPECT_EQ(std::string(1021, 'b') + "\r\n", ReadLog());

    CreateLogFile();
    std::wstring wide(3000, L'w');
    // The wide formatted writer truncates the same way, to 1022 converted characters.
    AppendLogFormatWide(L"%ls", wide.c_str());
    EXPECT_EQ(std::string(1022, 'w') + "\r\n", ReadLog());
}

TEST_F(LogFile, WideTextIsLoggedAsCodePage932)
{
    AppendLogWide(L"\u30bd\u80fd\u4e88\n");
    EXPECT_EQ("ソ能予\r\n", ReadLog());

    CreateLogFile();
    // Each wide character becomes two bytes, so only 511 whole characters (1022 bytes) are kept.
    // No line end is added because the text has none.
    std::wstring wide(1500, L'\u30bd');
    AppendLogWide(wide.c_str());
    std::string expected;
    for (int i = 0; i < 511; ++i)
        expected += "ソ";
    EXPECT_EQ(expected, ReadLog());
}
