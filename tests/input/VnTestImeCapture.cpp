// The IME handler driven by synthetic WM_IME_* messages over a recording
// stand-in for the imm32 calls (a real IME cannot compose under Xvfb).
#include "VnInputTestKit.h"
#include "VnLogCapture.h"

#include <string.h>

using namespace Vornel;

namespace {

// Every FakeGetContext call returns this handle, and FakeReleaseContext records "ok" only when it
// gets the same value back, so the call log shows the handler released the context it took.
HIMC const FAKE_CONTEXT = (HIMC)(uintptr_t)0x5A5A;

// What the stand-in answers and what it was asked.
struct FakeIme {
    // Composition, Result and Clause are what FakeGetCompositionString copies out for GCS_COMPSTR,
    // GCS_RESULTSTR and GCS_COMPCLAUSE.
    std::string Composition, Result, Clause;
    // Returned as it stands for GCS_CURSORPOS, counted in bytes, as the handler converts it to
    // characters.
    LONG Cursor = 0;
    // CandidateSize answers the size query (null buffer) of FakeGetCandidateList;
    // CandidateReadFails makes the following fill return 0.
    DWORD CandidateSize = 0;
    bool CandidateReadFails = false;
    BOOL Open = FALSE;
    // One formatted line per call, in call order; tests compare the whole vector, so the order of
    // imm32 calls the handler makes is part of what is checked.
    std::vector<std::string> Calls;
};
// Each Fake function reads and records through this pointer, so it must point at a live FakeIme
// whenever the handler can call through the installed table; fixtures set it before
// SetImeApiForTest and clear it after removing the table.
FakeIme *g_Fake;

void Record(const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    // Lines longer than 255 bytes are cut by vsnprintf.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    g_Fake->Calls.push_back(text);
}

HIMC WINAPI FakeGetContext(HWND)
{
    Record("GetContext");
    return FAKE_CONTEXT;
}

BOOL WINAPI FakeReleaseContext(HWND, HIMC context)
{
    Record("ReleaseContext %s", context == FAKE_CONTEXT ? "ok" : "wrong");
    return TRUE;
}

// Like the system: the size with no buffer, else the bytes copied (no terminator).
LONG CopyOut(const std::string &text, void *buffer, DWORD size)
{
    // A null buffer or zero size is a size query, answered with the full length: a 1028-byte
    // Composition returns 1028.
    if (buffer == nullptr || size == 0)
        return (LONG)text.size();
    // At most size bytes are copied, so 1028 bytes into a 1023-byte buffer copy and return 1023;
    // the caller must add the terminator.
    DWORD n = size < text.size() ? size : (DWORD)text.size();
    memcpy(buffer, text.data(), n);
    return (LONG)n;
}

LONG WINAPI FakeGetCompositionString(HIMC, DWORD index, LPVOID buffer, DWORD size)
{
    // A size query records size 0, so "GetCompositionString 800 0" is a length query for
    // GCS_RESULTSTR and "8 1023" a read of GCS_COMPSTR into 1023 bytes; the index prints in hex.
    Record("GetCompositionString %lx %lu", index, buffer != nullptr ? size : 0ul);
    switch (index) {
    case GCS_COMPSTR: return CopyOut(g_Fake->Composition, buffer, size);
    case GCS_RESULTSTR: return CopyOut(g_Fake->Result, buffer, size);
    case GCS_COMPCLAUSE: return CopyOut(g_Fake->Clause, buffer, size);
    case GCS_CURSORPOS: return g_Fake->Cursor;
    // Any other index answers IMM_ERROR_GENERAL.
    default: return IMM_ERROR_GENERAL;
    }
}

BOOL WINAPI FakeSetCompositionString(HIMC, DWORD index, LPVOID text, DWORD length, LPVOID, DWORD)
{
    // The text is recorded as length bytes, so a byte string written back appears verbatim; the
    // restore test expects index 9, SCS_SETSTR.
    Record("SetCompositionString %lx %s", index, std::string((const char *)text, length).c_str());
    return TRUE;
}

DWORD WINAPI FakeGetCandidateList(HIMC, DWORD index, LPCANDIDATELIST buffer, DWORD size)
{
    Record("GetCandidateList %lu %lu", index, size);
    // A zero CandidateSize here makes the handler log a zero size and allocate nothing.
    if (buffer == nullptr)
        return g_Fake->CandidateSize;
    if (g_Fake->CandidateReadFails)
        return 0;
    // The whole buffer is filled and its full size reported, so the handler keeps exactly the
    // block it allocated.
    memset(buffer, 0x11, size);
    return size;
}

BOOL WINAPI FakeNotifyIme(HIMC, DWORD action, DWORD index, DWORD value)
{
    // Values print in decimal: the restore test's "21 4 0" is NI_COMPOSITIONSTR with CPS_CANCEL.
    Record("NotifyIme %lu %lu %lu", action, index, value);
    return TRUE;
}

BOOL WINAPI FakeGetOpenStatus(HIMC)
{
    Record("GetOpenStatus");
    return g_Fake->Open;
}

BOOL WINAPI FakeSetOpenStatus(HIMC, BOOL open)
{
    Record("SetOpenStatus %d", open);
    return TRUE;
}

BOOL WINAPI FakeEnableIme(HWND, BOOL flag)
{
    Record("EnableIme %d", flag);
    return TRUE;
}

LRESULT WINAPI FakeDefWindowProc(HWND, UINT message, WPARAM wParam, LPARAM lParam)
{
    Record("DefWindowProc %x %llx %llx", message, (unsigned long long)wParam, (unsigned long long)lParam);
    // Returns 77 so a test can tell a message passed to the default handling from one the handler
    // answered itself with 0.
    return 77;
}

// Positional aggregate initialisation: the order must match the ImeApi fields.
const ImeApi FAKE_IME_API = {
    FakeGetContext,       FakeReleaseContext, FakeGetCompositionString, FakeSetCompositionString,
    FakeGetCandidateList, FakeNotifyIme,      FakeGetOpenStatus,        FakeSetOpenStatus,
    FakeEnableIme,        FakeDefWindowProc,
};

HWND const SOME_WINDOW = (HWND)(uintptr_t)0x4242;

// Calls ImeMessageProc directly with no engine window, over LogCaptureTest so ReadLog returns what
// the handler logged.
class ImeCapture : public VornelTest::LogCaptureTest {
protected:
    void SetUp() override
    {
        VornelTest::LogCaptureTest::SetUp();
        g_Fake = &fake_;
        SetImeApiForTest(&FAKE_IME_API);
        // Ring and IME state are globals, zeroed so each test starts with an empty ring and no
        // composition, candidate list or restore step.
        memset(&g_InputRing, 0, sizeof(g_InputRing));
        memset(&g_Ime, 0, sizeof(g_Ime));
    }
    void TearDown() override
    {
        // Frees any candidate list a test left, before the tracked-block count must be zero.
        FreeImeCandidates();
        SetImeApiForTest(nullptr);
        g_Fake = nullptr;
        EXPECT_EQ(0, GetTrackedBlockCount());
        VornelTest::LogCaptureTest::TearDown();
    }
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam)
    {
        return ImeMessageProc(SOME_WINDOW, message, wParam, lParam);
    }
    std::string PopAll()
    {
        std::string text;
        char c[2];
        int n;
        // Takes one whole character per call, appending its 1 or 2 bytes, until PopInputChar
        // returns 0.
        while ((n = PopInputChar(c, 1)) != 0)
            text.append(c, n);
        return text;
    }

    FakeIme fake_;
};

TEST_F(ImeCapture, LongCompositionIsStoredCutAndTerminated)
{
    fake_.Composition = std::string(1024, 'k') + "tail";
    // The 'x' filling shows the handler wrote a terminator after the 1023 bytes it read.
    memset(g_Ime.Composition, 'x', sizeof(g_Ime.Composition));
    EXPECT_EQ(0, Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR));
    EXPECT_EQ(1023u, strlen(g_Ime.Composition));
    EXPECT_EQ(std::string(1023, 'k'), g_Ime.Composition);
    // The text is read straight into 1023 bytes with no size query first, between one context take
    // and release.
    EXPECT_EQ((std::vector<std::string>{"GetContext", "GetCompositionString 8 1023", "ReleaseContext ok"}),
              fake_.Calls);
    EXPECT_EQ(1, g_Ime.MessageSeen);

    // Clause data likewise: at most 1023 bytes, four per clause.
    fake_.Clause = std::string(2000, '\0');
    // 2000 bytes are cut to 1023, giving 1023 / 4 = 255 clauses; 12 bytes give 3.
    Send(WM_IME_COMPOSITION, 0, GCS_COMPCLAUSE);
    EXPECT_EQ(1023 / 4, g_Ime.ClauseCount);
    fake_.Clause = std::string(12, '\1');
    Send(WM_IME_COMPOSITION, 0, GCS_COMPCLAUSE);
    EXPECT_EQ(3, g_Ime.ClauseCount);
}

TEST_F(ImeCapture, ResultStringLandsInTheRingWholeAndTheBlockIsFreed)
{
    fake_.Result = "\x82\xA0" "abc" "\x88\x9F";
    fake_.Composition = "";
    Send(WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    EXPECT_EQ(fake_.Result, PopAll());
    // The result is sized first, then read into a block of exactly 7 bytes, then the composition
    // is re-read, all under one context.
    EXPECT_EQ((std::vector<std::string>{"GetContext", "GetCompositionString 800 0", "GetCompositionString 800 7",
                                        "GetCompositionString 8 1023", "ReleaseContext ok"}),
              fake_.Calls);

    // Longer than the ring: what fits goes in, the rest is dropped.
    fake_.Result = std::string(3000, 'r');
    Send(WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    // The ring holds 1024 bytes, so 1976 of the 3000 are lost.
    EXPECT_EQ(std::string(1024, 'r'), PopAll());
    // An empty result pushes nothing and allocates nothing.
    fake_.Result = "";
    Send(WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    EXPECT_EQ("", PopAll());
}

TEST_F(ImeCapture, CursorPositionIsCountedInCharacters)
{
    struct Case {
        const char *Composition;
        LONG ByteCursor;
        int Chars;
    };
    // Byte cursor 4 over three 2-byte characters is two characters and 6 is three; a cursor past
    // the end is clamped (9 gives 2) and a negative one gives 0.
    const Case cases[] = {
        {"\x82\xA0\x82\xA2\x82\xA4", 4, 2}, {"\x82\xA0\x82\xA2\x82\xA4", 6, 3}, {"ab\x82\xA0", 2, 2},
        {"ab", 9, 2}, {"ab", -1, 0},
    };
    for (const Case &c : cases) {
        fake_.Composition = c.Composition;
        fake_.Cursor = c.ByteCursor;
        Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS);
        EXPECT_EQ(c.Chars, g_Ime.CursorPos) << c.ByteCursor;
    }
}

TEST_F(ImeCapture, StartAndEndOfACompositionAndPlainMessages)
{
    g_Ime.CursorPos = 5;
    // Starting a composition sets Composing and resets the stale cursor of 5 to 0.
    EXPECT_EQ(0, Send(WM_IME_STARTCOMPOSITION, 0, 0));
    EXPECT_EQ(1, g_Ime.Composing);
    EXPECT_EQ(0, g_Ime.CursorPos);
    strcpy(g_Ime.Composition, "abc");
    // Ending it clears Composing and empties the stored text.
    EXPECT_EQ(0, Send(WM_IME_ENDCOMPOSITION, 0, 0));
    EXPECT_EQ(0, g_Ime.Composing);
    EXPECT_EQ('\0', g_Ime.Composition[0]);

    // The system draws no composition or candidate window.
    EXPECT_EQ(77, Send(WM_IME_SETCONTEXT, 1, (LPARAM)ISC_SHOWUIALL));
    EXPECT_EQ(77, Send(WM_IME_NOTIFY, IMN_SETCONVERSIONMODE, 3));
    // WM_IME_CHAR is answered with 0 and not passed on, so no DefWindowProc line appears for it.
    EXPECT_EQ(0, Send(WM_IME_CHAR, 'a', 0));
    // 281 and 282 are WM_IME_SETCONTEXT and WM_IME_NOTIFY; SETCONTEXT reaches the default handling
    // with lParam 0, so the ISC_SHOWUIALL flags were cleared first.
    EXPECT_EQ((std::vector<std::string>{"DefWindowProc 281 1 0", "DefWindowProc 282 6 3"}), fake_.Calls);
}

TEST_F(ImeCapture, CandidateListsAreStoredReplacedAndFreed)
{
    fake_.CandidateSize = 0;
    EXPECT_EQ(0, Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1));
    EXPECT_EQ(nullptr, g_Ime.Candidates);

    fake_.CandidateSize = 96;
    // Each notification reads a fresh 96-byte list; the block count staying 1 shows the previous
    // list was freed before the new one was kept.
    for (WPARAM notification : {IMN_OPENCANDIDATE, IMN_CHANGECANDIDATE, IMN_SETCANDIDATEPOS}) {
        EXPECT_EQ(0, Send(WM_IME_NOTIFY, notification, 1));
        ASSERT_NE(nullptr, g_Ime.Candidates);
        EXPECT_EQ(96, g_Ime.CandidateSize);
        EXPECT_EQ(1, GetTrackedBlockCount()); // the old list went
    }
    // Closing frees the list and zeroes the size.
    EXPECT_EQ(0, Send(WM_IME_NOTIFY, IMN_CLOSECANDIDATE, 1));
    EXPECT_EQ(nullptr, g_Ime.Candidates);
    EXPECT_EQ(0, g_Ime.CandidateSize);

    fake_.CandidateReadFails = true;
    // When the fill fails no list is kept and its block is freed.
    EXPECT_EQ(0, Send(WM_IME_NOTIFY, IMN_CHANGECANDIDATE, 1));
    EXPECT_EQ(nullptr, g_Ime.Candidates);
    EXPECT_EQ(0, GetTrackedBlockCount());
    int releases = 0;
    for (const std::string &call : fake_.Calls)
        releases += call == "ReleaseContext ok";
    // Five: the zero-size open, the three reads and the failed change; the close takes no context.
    EXPECT_EQ(5, releases); // one per notification that took the context

    char expected[256];
    snprintf(expected, sizeof(expected), "漢字変換候補のデータサイズが０でした  DefHWND:%x IMC:%x\r\n",
             (unsigned)(uintptr_t)SOME_WINDOW, (unsigned)(uintptr_t)FAKE_CONTEXT);
    // The zero-size line prints the window and context handles with %x; the failure line gives the
    // 96-byte size asked for.
    EXPECT_EQ(std::string(expected) + "漢字変換候補の取得に失敗しました  BufSize:96\r\n", ReadLog());
}

TEST_F(ImeCapture, OpenStatusNotificationReadsTheStatusAfterTheDefaultHandling)
{
    fake_.Open = TRUE;
    // The default handling runs first, then the status is read under the same context.
    EXPECT_EQ(0, Send(WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0));
    EXPECT_EQ(1, g_Ime.OpenStatus);
    EXPECT_EQ((std::vector<std::string>{"GetContext", "DefWindowProc 282 8 0", "GetOpenStatus", "ReleaseContext ok"}),
              fake_.Calls);
    // While inside it the default handling is not run again.
    fake_.Calls.clear();
    fake_.Open = FALSE;
    // With InsideOpenStatus set, DefWindowProc is skipped but the status is still read, so a
    // closed IME gives OpenStatus 0.
    g_Ime.InsideOpenStatus = 1;
    Send(WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
    g_Ime.InsideOpenStatus = 0;
    EXPECT_EQ(0, g_Ime.OpenStatus);
    EXPECT_EQ((std::vector<std::string>{"GetContext", "GetOpenStatus", "ReleaseContext ok"}), fake_.Calls);
}

TEST_F(ImeCapture, EnablingChangesOnlyOnADifferentFlagAndDisablingDropsTheCapture)
{
    EXPECT_EQ(0, EnableIme(1));
    EXPECT_EQ(0, EnableIme(1));
    EXPECT_EQ(1, IsImeInUse());
    fake_.CandidateSize = 40;
    Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1);
    strcpy(g_Ime.Composition, "abc");
    g_Ime.Composing = 1;
    fake_.Calls.clear();
    // Disabling makes one EnableIme call and frees the candidates, empties the composition and
    // clears Composing.
    EXPECT_EQ(0, EnableIme(0));
    EXPECT_EQ(0, IsImeInUse());
    EXPECT_EQ(nullptr, g_Ime.Candidates);
    EXPECT_EQ('\0', g_Ime.Composition[0]);
    EXPECT_EQ(0, g_Ime.Composing);
    EXPECT_EQ((std::vector<std::string>{"EnableIme 0"}), fake_.Calls);

    // The restore is asked for only when the IME is in use and was open.
    g_Ime.OpenStatus = 1;
    // OpenStatus is 1 but the IME is disabled, so no restore is requested; after enabling, the
    // request sets step 1.
    RequestImeRestoreIfOpen();
    EXPECT_EQ(0, g_Ime.RestoreStep);
    EnableIme(1);
    RequestImeRestoreIfOpen();
    EXPECT_EQ(1, g_Ime.RestoreStep);
    g_Ime.RestoreStep = 0;
}

// ---- the restore steps on a running engine ---------------------------------

class ImeRestoreWindow : public VnInputTest::InputWindowTest {};

TEST_F(ImeRestoreWindow, ActivationWithAnOpenImeRunsTheFourRestoreStepsOnTheNextPump)
{
    FakeIme fake;
    g_Fake = &fake;
    // This fixture installs nothing, so the test sets the table on the running engine and removes
    // it before g_Fake's local goes away.
    SetImeApiForTest(&FAKE_IME_API);
    EnableIme(1);
    fake.Open = TRUE;
    // Sent through the engine window, whose procedure hands it to the IME handler, to record an
    // open status of 1.
    SendMessageA(GetEngineWindow(), WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
    ASSERT_EQ(1, g_Ime.OpenStatus);
    fake.Composition = "\x82\xA9\x82\xC8";
    fake.Calls.clear();

    // Activation only sets RestoreStep 1; no imm32 call is made inside WM_ACTIVATE.
    SendMessageA(GetEngineWindow(), WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(1, g_Ime.RestoreStep);
    EXPECT_TRUE(fake.Calls.empty());
    // One pump runs all four steps and returns RestoreStep to 0.
    PumpWindowMessages();
    EXPECT_EQ(0, g_Ime.RestoreStep);
    EXPECT_EQ((std::vector<std::string>{
                  "GetContext", "GetCompositionString 8 1023", "NotifyIme 21 4 0", "ReleaseContext ok", // saved, cancelled
                  "GetContext", "SetOpenStatus 0", "ReleaseContext ok",                                 // closed
                  "GetContext", "SetOpenStatus 1", "ReleaseContext ok",                                 // opened
                  "GetContext", "SetOpenStatus 1", "SetCompositionString 9 \x82\xA9\x82\xC8",           // put back
                  "ReleaseContext ok"}),
              fake.Calls);
    fake.Calls.clear();
    PumpWindowMessages(); // nothing more to do
    EXPECT_TRUE(fake.Calls.empty());
    // Disabled while the table and g_Fake are still live, since disabling calls through the table.
    EnableIme(0);
    SetImeApiForTest(nullptr);
    g_Fake = nullptr;
}

} // namespace
