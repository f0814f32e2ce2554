// Log file: every write opens, appends and closes, so the file is complete
// whatever happens to the process afterwards.
#include "core/VnCore.h"
#include "core/VnCoreInternal.h"
#include "core/VnSystemState.h"

#include <mmsystem.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

namespace Vornel {

namespace {

// LOG_LOCAL_COPY is the stack buffer AppendLog uses before it falls back to a tracked allocation.
enum { LOG_FORMAT_BUFFER = 1024, LOG_LOCAL_COPY = 1024 };

// Tests with whatever character set g_System.CharSet holds at the moment of the call.
int IsLeadByte(const char *c) { return IsLeadByteForCharSet(c, g_System.CharSet); }

// Cuts a lead byte left dangling at the end by truncation, so the LF that
// follows is never read as its trail byte.
size_t TrimPartialChar(char *text, size_t length)
{
    // The walk starts from the first byte because one byte alone cannot tell a lead from a trail.
    // For example, with length 5 and a lead at index 4, the text is cut to 4 and 4 is returned.
    size_t i = 0;
    while (i < length) {
        if (IsLeadByte(text + i)) {
            if (i + 1 >= length) {
                text[i] = '\0';
                return i;
            }
            i += 2;
        } else {
            i += 1;
        }
    }
    return length;
}

// Copies text turning every LF that no CR precedes into CR LF; the search
// steps over double-byte characters whole. Returns the copy's length.
size_t ConvertLineEnds(const char *text, char *out)
{
    // For example, "a\nb" becomes "a\r\nb" while "a\r\nb" is copied unchanged. In the worst case
    // every byte is an LF, so out needs 2 * length + 1 bytes, which AppendLog provides.
    size_t o = 0;
    const char *piece = text;
    for (;;) {
        const char *lf = FindCharMultiByte(piece, '\n');
        size_t n = lf ? (size_t)(lf - piece) : strlen(piece);
        memcpy(out + o, piece, n);
        o += n;
        if (lf == nullptr)
            break;
        // Comparing with text first keeps a leading LF from reading the byte before the string.
        if (lf == text || lf[-1] != '\r')
            out[o++] = '\r';
        out[o++] = '\n';
        piece = lf + 1;
    }
    out[o] = '\0';
    return o;
}

// Each piece goes to both the file and the debugger output. The debugger copy needs text
// terminated, and every caller here terminates it. Write failures are ignored.
void WritePiece(HANDLE file, const char *text, size_t length)
{
    DWORD written = 0;
    WriteFile(file, text, (DWORD)length, &written, nullptr);
    OutputDebugStringA(text);
}

void WriteConverted(const char *text, size_t length)
{
    // When a user window is set, text goes only to the debugger, never to the file.
    if (g_System.UserWindow) {
        OutputDebugStringA(text);
        return;
    }
    if (g_System.LogOff || g_System.StartupFolder[0] == '\0')
        return;

    // Folder of up to 260 bytes, a separator and a name of up to 256.
    char path[260 + 1 + 256 + 1];
    BuildLogFilePath(path, (int)sizeof(path));

    // OPEN_ALWAYS makes the file if it is missing, and the seek to the end appends. If the file
    // cannot be opened, the text is dropped silently.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    SetFilePointer(file, 0, nullptr, FILE_END);

    // A prefix is written only at the start of a line: the milliseconds since CreateLogFile, then
    // one tab per indent level, in chunks of up to 63.
    if (!g_System.LogInsideLine) {
        if (!g_System.LogNoTimeStamp) {
            char prefix[16];
            int n = snprintf(prefix, sizeof(prefix), "%d:", (int)(timeGetTime() - g_System.LogStartTime));
            WritePiece(file, prefix, (size_t)n);
        }
        if (g_System.LogIndent > 0) {
            char tabs[64];
            int remaining = g_System.LogIndent;
            while (remaining > 0) {
                int n = remaining < 63 ? remaining : 63;
                memset(tabs, '\t', (size_t)n);
                tabs[n] = '\0';
                WritePiece(file, tabs, (size_t)n);
                remaining -= n;
            }
        }
    }
    WritePiece(file, text, length);
    // Text that does not end in LF leaves the next write on the same line with no prefix. For
    // example, "a" then "b\n" logs "120:ab".
    g_System.LogInsideLine = !(length > 0 && text[length - 1] == '\n');
    CloseHandle(file);
}

} // namespace

int BuildLogFilePath(char *out, int size)
{
    // strnlen stops at the field's size, so an unterminated folder cannot run past it. For
    // example, "C:\Game" gives "C:\Game\Log.txt", and an empty folder gives the bare name.
    size_t folderLength = strnlen(g_System.StartupFolder, sizeof(g_System.StartupFolder));
    // A 0x5C trail byte of a double-byte character is no separator.
    int endsWithSeparator = folderLength > 0 && g_System.StartupFolder[folderLength - 1] == '\\' &&
                            ClassifyByteAt(g_System.StartupFolder, (int32_t)folderLength - 1, g_System.CharSet) == 0;
    int needSeparator = folderLength > 0 && !endsWithSeparator;
    snprintf(out, (size_t)size, "%.*s%s%.*s", (int)folderLength, g_System.StartupFolder, needSeparator ? "\\" : "",
             (int)strnlen(g_System.LogFileName, sizeof(g_System.LogFileName)), g_System.LogFileName);
    return 0;
}

int CreateLogFile()
{
    if (g_System.LogOff || g_System.UserWindow)
        return 0;
    if (g_System.LogDateName) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        snprintf(g_System.LogFileName, sizeof(g_System.LogFileName), "Log%d_%d_%d_%d_%d_%d.txt", now.wYear,
                 now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    } else {
        strcpy(g_System.LogFileName, "Log.txt");
    }
    // Deleting first and then using CREATE_NEW starts each run with an empty file. The handle is
    // closed at once because every write reopens the file.
    DeleteFileA(g_System.LogFileName);
    HANDLE file = CreateFileA(g_System.LogFileName, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    g_System.LogIndent = 0;
    g_System.LogInsideLine = 0;
    g_System.LogStartTime = timeGetTime();
    return 0;
}

int EndLogFile() { return 0; }

int AppendLog(const char *text)
{
    size_t length = strlen(text);
    char local[LOG_LOCAL_COPY];
    char *copy = local;
    // This keeps length * 2 + 1 inside an int for TrackedAlloc. For example, a 600-byte text needs
    // 1201 bytes, more than 1024, so it goes to the heap.
    if (length > (size_t)(INT32_MAX / 2 - 1))
        return -1;
    size_t need = length * 2 + 1;
    if (need > sizeof(local)) {
        copy = (char *)TrackedAlloc((int)need, nullptr, -1);
        if (copy == nullptr)
            return -1;
    }
    size_t converted = ConvertLineEnds(text, copy);
    WriteConverted(copy, converted);
    if (copy != local)
        TrackedFree(copy);
    // Success also returns -1, following the header's rule for writers.
    return -1;
}

int AppendLogText(const char *text) { return AppendLog(text); }

namespace {

// Formats bounded to the 1024-byte buffer, keeping room for the LF.
void FormatLine(char (&buffer)[LOG_FORMAT_BUFFER], const char *format, va_list args)
{
    // vsnprintf returns the full length, not the length written, so it is clamped to 1022. That
    // leaves indices 1022 and 1023 for the LF and the NUL. Any lead byte left dangling is cut
    // before the LF goes on.
    int n = vsnprintf(buffer, sizeof(buffer) - 1, format, args);
    size_t length = n < 0 ? 0 : (size_t)n;
    if (length > sizeof(buffer) - 2)
        length = sizeof(buffer) - 2;
    buffer[length] = '\0';
    length = TrimPartialChar(buffer, length);
    buffer[length] = '\n';
    buffer[length + 1] = '\0';
}

} // namespace

int AppendLogFormat(const char *format, ...)
{
    char buffer[LOG_FORMAT_BUFFER];
    va_list args;
    va_start(args, format);
    FormatLine(buffer, format, args);
    va_end(args);
    return AppendLog(buffer);
}

int AppendLogTextFormat(const char *format, ...)
{
    char buffer[LOG_FORMAT_BUFFER];
    va_list args;
    va_start(args, format);
    FormatLine(buffer, format, args);
    va_end(args);
    return AppendLogText(buffer);
}

int AppendLogWide(const wchar_t *text)
{
    char buffer[LOG_FORMAT_BUFFER];
    // Code page 932 is used whatever g_System.CharSet holds. A result of 0 means the output did
    // not fit in 1024 bytes (or failed). In that case the whole text is converted on the heap and
    // its first 1023 bytes are kept.
    int n = WideCharToMultiByte(932, 0, text, -1, buffer, (int)sizeof(buffer), nullptr, nullptr);
    if (n == 0) {
        // Too long for the buffer: convert whole, then cut on a character boundary.
        int need = WideCharToMultiByte(932, 0, text, -1, nullptr, 0, nullptr, nullptr);
        if (need <= 0)
            return -1;
        char *whole = (char *)TrackedAlloc(need, nullptr, -1);
        if (whole == nullptr)
            return -1;
        WideCharToMultiByte(932, 0, text, -1, whole, need, nullptr, nullptr);
        memcpy(buffer, whole, sizeof(buffer) - 1);
        buffer[sizeof(buffer) - 1] = '\0';
        TrackedFree(whole);
        TrimPartialChar(buffer, sizeof(buffer) - 1);
    }
    return AppendLog(buffer);
}

int AppendLogFormatWide(const wchar_t *format, ...)
{
    wchar_t buffer[LOG_FORMAT_BUFFER];
    va_list args;
    va_start(args, format);
    int n = _vsnwprintf(buffer, LOG_FORMAT_BUFFER - 2, format, args);
    va_end(args);
    // On truncation the count is negative or too large. Clamping it to 1022 puts the LF at 1022
    // and the NUL at 1023.
    size_t length = (n < 0 || n > LOG_FORMAT_BUFFER - 2) ? LOG_FORMAT_BUFFER - 2 : (size_t)n;
    // A lead surrogate cut from its trail unit would not convert.
    if (length > 0 && IsUtf16LeadSurrogate((uint16_t)buffer[length - 1]))
        --length;
    buffer[length] = L'\n';
    buffer[length + 1] = L'\0';
    return AppendLogWide(buffer);
}

int IndentLog()
{
    ++g_System.LogIndent;
    return 0;
}

int UnindentLog()
{
    // Unindenting stops at zero, so unmatched calls cannot make the indent negative.
    if (g_System.LogIndent > 0)
        --g_System.LogIndent;
    return 0;
}

int SetLogFileEnabled(int enabled)
{
    // Any nonzero value turns logging on.
    g_System.LogOff = enabled == 0 ? 1 : 0;
    return 0;
}

void SetStartupFolderForTest(const char *folder)
{
    // snprintf cuts a long folder to the size of the field and always terminates it.
    snprintf(g_System.StartupFolder, sizeof(g_System.StartupFolder), "%s", folder);
}

void SetLogDateNameForTest(int flag) { g_System.LogDateName = flag; }
void SetLogNoTimeStampForTest(int flag) { g_System.LogNoTimeStamp = flag; }

} // namespace Vornel
