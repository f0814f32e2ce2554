// The input-character ring that typed and IME text goes through, and the
// IME capture: composition, cursor, clauses and candidates, with the
// system's own IME windows kept hidden.
#include "input/VnInputInternal.h"
#include "graphics/VnGraphics.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <string.h>
#include <winnls32.h>

namespace Vornel {

InputCharRing g_InputRing;
ImeState g_Ime;

namespace {

const ImeApi SYSTEM_IME_API = {
    ImmGetContext,  ImmReleaseContext, ImmGetCompositionStringA, ImmSetCompositionStringA,
    ImmGetCandidateListA, ImmNotifyIME, ImmGetOpenStatus,      ImmSetOpenStatus,
    WINNLSEnableIME, DefWindowProcA,
};

struct EditKey {
    uint8_t VirtualKey, Code;
};
const EditKey EDIT_KEY_TABLE[] = {
    {VK_DELETE, 16}, {VK_LEFT, 29}, {VK_RIGHT, 28}, {VK_UP, 30}, {VK_DOWN, 31},
    {VK_HOME, 26},   {VK_END, 25},  {VK_PRIOR, 23}, {VK_NEXT, 21}, {0, 0},
};

const uint8_t TEXT_ENTRY_COLORS[IME_COLOR_COUNT][3] = {
    {255, 255, 255}, {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {255, 255, 255},
    {255, 0, 0},     {255, 255, 20},  {0, 0, 0},     {0, 0, 0},     {0, 0, 0},
    {255, 255, 0},   {0, 0, 0},       {255, 255, 255}, {0, 0, 0},   {128, 128, 128},
};

// Wraps the last index (INPUT_RING_BYTES - 1, which is 1024) back to 0. Because one slot always
// stays empty to tell a full ring from an empty one, the ring holds at most 1024 bytes.
int RingNext(int position) { return position + 1 == INPUT_RING_BYTES ? 0 : position + 1; }

// Releases the tracked candidate block and zeroes its size, so a later call, or a call when no
// list is held, finds nothing left to free.
void FreeCandidates()
{
    TrackedFree(g_Ime.Candidates);
    g_Ime.Candidates = nullptr;
    g_Ime.CandidateSize = 0;
}

void ClearComposition()
{
    g_Ime.Composition[0] = '\0';
    g_Ime.Composing = 0;
}

// Handles each part named in the message's flags in a fixed order. The composition string comes
// first because the cursor step counts characters in the string just read.
void OnComposition(HWND window, LPARAM flags)
{
    HIMC context = g_ImeApi.GetContext(window);
    if (flags & GCS_COMPSTR)
        ReadImeText(context, GCS_COMPSTR, g_Ime.Composition, sizeof(g_Ime.Composition));
    if (flags & GCS_RESULTSTR) {
        // The result has no size limit of its own: read it whole, then push it.
        LONG size = g_ImeApi.GetCompositionString(context, GCS_RESULTSTR, nullptr, 0);
        char *result = size > 0 ? (char *)TrackedAlloc((int)size, "", 0) : nullptr;
        if (result != nullptr) {
            LONG got = g_ImeApi.GetCompositionString(context, GCS_RESULTSTR, result, (DWORD)size);
            for (LONG i = 0; i < got && i < size; ++i)
                PushInputChar(result[i]);
            TrackedFree(result);
        }
        // The composition string is read again after the result, because the committed text has
        // now left the composition.
        ReadImeText(context, GCS_COMPSTR, g_Ime.Composition, sizeof(g_Ime.Composition));
    }
    if (flags & GCS_CURSORPOS) {
        LONG position = g_ImeApi.GetCompositionString(context, GCS_CURSORPOS, nullptr, 0);
        // The IME reports the cursor as a byte offset. It is turned into a count of characters,
        // and a negative value counts as 0.
        g_Ime.CursorPos = CountCharsInBytes(g_Ime.Composition, position > 0 ? (int)position : 0);
    }
    if (flags & GCS_COMPCLAUSE)
        g_Ime.ClauseCount = ReadImeText(context, GCS_COMPCLAUSE, g_Ime.Clause, sizeof(g_Ime.Clause)) / 4;
    g_ImeApi.ReleaseContext(window, context);
}

// Copies the whole candidate list into a fresh tracked block. It first asks for the size with a
// null buffer and then fills a block of exactly that size. Every path returns 0.
LRESULT StoreCandidates(HWND window)
{
    HIMC context = g_ImeApi.GetContext(window);
    DWORD size = g_ImeApi.GetCandidateList(context, 0, nullptr, 0);
    if (size == 0) {
        g_ImeApi.ReleaseContext(window, context);
        AppendLogFormat("漢字変換候補のデータサイズが０でした  DefHWND:%x IMC:%x", (unsigned)(uintptr_t)window,
                        (unsigned)(uintptr_t)context);
        return 0;
    }
    FreeCandidates();
    // Sizes above 0x7FFFFFFF would not fit the int that TrackedAlloc takes, so they are treated as
    // a failed allocation.
    g_Ime.Candidates = size <= 0x7FFFFFFF ? (CANDIDATELIST *)TrackedAlloc((int)size, "", 0) : nullptr;
    if (g_Ime.Candidates == nullptr) {
        g_ImeApi.ReleaseContext(window, context);
        AbortWithLogFormat("漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )",
                           (int)size);
    }
    g_Ime.CandidateSize = (int32_t)size;
    if (g_ImeApi.GetCandidateList(context, 0, g_Ime.Candidates, size) == 0) {
        FreeCandidates();
        g_ImeApi.ReleaseContext(window, context);
        AppendLogFormat("漢字変換候補の取得に失敗しました  BufSize:%d", (int)size);
        return 0;
    }
    g_ImeApi.ReleaseContext(window, context);
    return 0;
}

// The guard keeps a nested IMN_SETOPENSTATUS, arriving while messages are pumped, from calling the
// default procedure again. Every call, nested or not, refreshes OpenStatus from the context.
LRESULT OnOpenStatus(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    HIMC context = g_ImeApi.GetContext(window);
    if (!g_Ime.InsideOpenStatus) {
        g_Ime.InsideOpenStatus = 1;
        g_ImeApi.DefWindowProc(window, message, wParam, lParam);
        uint64_t start = GetMicroCount(0);
        // Pumps messages until PumpWindowMessages returns non-zero or 2000 units of GetMicroCount
        // have passed.
        while (PumpWindowMessages() == 0 && GetMicroCount(0) - start < 2000) {
        }
        g_Ime.InsideOpenStatus = 0;
    }
    g_Ime.OpenStatus = g_ImeApi.GetOpenStatus(context) ? 1 : 0;
    g_ImeApi.ReleaseContext(window, context);
    return 0;
}

// Opening, changing or moving the candidate window re-reads the whole list. Closing it drops the
// list. Any other notice goes to the default procedure.
LRESULT OnImeNotify(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (wParam) {
    case IMN_CHANGECANDIDATE:
    case IMN_OPENCANDIDATE:
    case IMN_SETCANDIDATEPOS:
        return StoreCandidates(window);
    case IMN_CLOSECANDIDATE:
        FreeCandidates();
        return 0;
    case IMN_SETOPENSTATUS:
        return OnOpenStatus(window, message, wParam, lParam);
    default:
        return g_ImeApi.DefWindowProc(window, message, wParam, lParam);
    }
}

} // namespace

// Starts as the system's imm32 and window calls. SetImeApiForTest swaps the whole table at once,
// and a null argument restores this default.
ImeApi g_ImeApi = SYSTEM_IME_API;

void SetImeApiForTest(const ImeApi *api) { g_ImeApi = api != nullptr ? *api : SYSTEM_IME_API; }

int ReadImeText(HIMC context, DWORD index, void *buffer, int size)
{
    // Asks for at most size - 1 bytes so that the terminator always fits. A negative result, such
    // as an IME error code, is treated as nothing read.
    LONG n = g_ImeApi.GetCompositionString(context, index, buffer, (DWORD)(size - 1));
    if (n < 0)
        n = 0;
    if (n > size - 1)
        n = size - 1;
    ((char *)buffer)[n] = '\0';
    return (int)n;
}

int InitCharCodeBuffer()
{
    AppendLog("文字コードバッファの初期化を行います... ");
    // Runs before the memset, because zeroing g_Ime first would lose the tracked candidate pointer
    // before it could be freed.
    FreeCandidates();
    memset(&g_InputRing, 0, sizeof(g_InputRing));
    memset(&g_Ime, 0, sizeof(g_Ime));
    ResetTextEntryTable();
    // The colours are set after the memset, since the memset would otherwise zero them.
    for (int i = 0; i < IME_COLOR_COUNT; ++i)
        g_Ime.Colors[i] = ColorFromRgb(TEXT_ENTRY_COLORS[i][0], TEXT_ENTRY_COLORS[i][1], TEXT_ENTRY_COLORS[i][2]);
    g_Ime.ActiveEntry = -1;
    g_Ime.BlinkPeriod = 500;
    g_Ime.CaretVisible = 1;
    AppendLog("完了しました\n");
    return 0;
}

// Returns -1 and stores nothing when the ring is full. Otherwise the byte goes at WritePos and
// WritePos then moves forward.
int PushInputChar(char c)
{
    int next = RingNext(g_InputRing.WritePos);
    if (next == g_InputRing.ReadPos)
        return -1;
    g_InputRing.Bytes[g_InputRing.WritePos] = (uint8_t)c;
    g_InputRing.WritePos = next;
    return 0;
}

// Returns 0 when the ring is empty or only a lead byte is waiting, 1 for a single byte, and 2 for
// a double-byte character. With consume set to 0 it only peeks and leaves ReadPos unchanged. out
// is always zero-filled first.
int PopInputChar(char out[2], int consume)
{
    out[0] = out[1] = 0;
    InputCharRing &ring = g_InputRing;
    if (ring.ReadPos == ring.WritePos)
        return 0;
    out[0] = (char)ring.Bytes[ring.ReadPos];
    int next = RingNext(ring.ReadPos);
    // Edit-key codes are checked first, so they are never paired with the next byte even if the
    // character set would treat them as lead bytes.
    if (!IsEditKeyCode(out[0]) && IsLeadByteForCharSet(&out[0], g_System.CharSet)) {
        if (next == ring.WritePos)
            return 0; // the trail byte has not arrived yet
        out[1] = (char)ring.Bytes[next];
        if (consume)
            ring.ReadPos = RingNext(next);
        return 2;
    }
    if (consume)
        ring.ReadPos = next;
    return 1;
}

int IsEditKeyCode(char c)
{
    // The table ends at the entry whose Code is 0, so a zero byte never counts as an edit key.
    for (const EditKey *key = EDIT_KEY_TABLE; key->Code != 0; ++key)
        if (key->Code == (uint8_t)c)
            return 1;
    return 0;
}

// Every IME message counts as seen and restarts the caret blink. Messages not listed return 0
// without reaching the default procedure.
LRESULT ImeMessageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    g_Ime.MessageSeen = 1;
    ResetCaretBlink();
    switch (message) {
    case WM_IME_STARTCOMPOSITION:
        g_Ime.CursorPos = 0;
        g_Ime.Composing = 1;
        return 0;
    case WM_IME_ENDCOMPOSITION:
        ClearComposition();
        return 0;
    case WM_IME_COMPOSITION:
        OnComposition(window, lParam);
        return 0;
    case WM_IME_SETCONTEXT:
        // No composition or candidate window of the system's own.
        return g_ImeApi.DefWindowProc(window, message, wParam, 0);
    case WM_IME_NOTIFY:
        return OnImeNotify(window, message, wParam, lParam);
    default:
        return 0;
    }
}

// Does nothing when the flag is unchanged. Turning the IME off also drops the stored candidates
// and the composition.
int EnableIme(int flag)
{
    if (flag == g_Ime.Enabled)
        return 0;
    g_ImeApi.EnableImeForWindow(g_System.MainWindow, flag);
    g_Ime.Enabled = flag;
    if (!flag) {
        FreeCandidates();
        ClearComposition();
    }
    return 0;
}

int SetImeOpenStatus(int flag)
{
    HIMC context = g_ImeApi.GetContext(g_System.MainWindow);
    // Only a flag of exactly 1 opens the IME; any other value closes it.
    g_ImeApi.SetOpenStatus(context, flag == 1);
    g_ImeApi.ReleaseContext(g_System.MainWindow, context);
    return 0;
}

int ResetCaretBlink()
{
    g_Ime.BlinkStart = (uint32_t)GetMilliCount();
    g_Ime.CaretVisible = 1;
    return 0;
}

// Counts characters by stepping CharWidthAt through the bytes and stops early at a terminator. A
// character that starts before byteCount counts in full. For example, widths 2 then 1 with
// byteCount 2 give 1, and with byteCount 3 give 2.
int CountCharsInBytes(const char *text, int byteCount)
{
    int count = 0;
    for (int at = 0; at < byteCount && text[at] != '\0'; ++count)
        at += CharWidthAt(text + at, g_System.CharSet);
    return count;
}

// Returns the number of leading characters the two strings share. It stops at the first character
// that differs in width or in bytes, or at the end of either string.
int CountMatchingChars(const char *a, const char *b)
{
    int count = 0;
    while (*a != '\0' && *b != '\0') {
        int width = CharWidthAt(a, g_System.CharSet);
        if (width != CharWidthAt(b, g_System.CharSet) || a[0] != b[0] || (width == 2 && a[1] != b[1]))
            break;
        a += width;
        b += width;
        ++count;
    }
    return count;
}

int IsImeInUse() { return g_Ime.Enabled; }

int FreeImeCandidates()
{
    FreeCandidates();
    return 0;
}

int RequestImeRestoreIfOpen()
{
    // A restore is asked for only when the IME is both in use and was open; otherwise RestoreStep
    // is left as it is.
    if (g_Ime.Enabled && g_Ime.OpenStatus)
        g_Ime.RestoreStep = 1;
    return 0;
}

} // namespace Vornel
