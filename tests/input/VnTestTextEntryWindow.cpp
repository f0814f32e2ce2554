// Text entries fed from the input-character ring, with Wine's real
// clipboard, on a running engine.
#include "VnInputTestKit.h"

#include <string.h>

using namespace Vornel;

namespace {

// A fixed time for the input clock. SetUp also stores it as the last keyboard refresh, so every
// poll falls in the same millisecond and answers from the key table instead of reading the real
// keyboard.
DWORD FixedClock() { return 4242; }

// One editing step: the bytes pushed into the ring, with Shift held or not.
struct Step {
    // Each byte is pushed as one ring character, so a double-byte character takes two bytes here.
    // The string ends at its first zero byte.
    const char *Bytes;
    // When true, the left Shift scan code 0x2A reads as held for the whole step.
    bool Shift;
};

// One table row holds the entry's maximum and its flags, the steps to feed, and then the expected
// buffer, cursor, selection, done and cancelled values. A selection of -1, -1 means none, and the
// expected length is taken from strlen of Text.
struct EntryCase {
    const char *Name;
    int MaxLength;
    int CancelAllowed, SingleByteOnly, NumbersOnly;
    std::vector<Step> Steps;
    const char *Text;
    int Cursor;
    int SelectionStart, SelectionEnd;
    int Done, Cancelled;
};

class TextEntryWindow : public VnInputTest::InputWindowTest {
protected:
    // The clock and the refresh time are set after the base SetUp. The table is cleared so that no
    // key left over from the real keyboard reads as held.
    void SetUp() override
    {
        VnInputTest::InputWindowTest::SetUp();
        // Shift is set straight into the key table: a fixed clock keeps the
        // refresh from reading the real keyboard over it.
        SetInputClockForTest(FixedClock);
        g_Input.LastKeyboardRefresh = FixedClock();
        memset(g_Input.KeyTable, 0, sizeof(g_Input.KeyTable));
    }
    void TearDown() override
    {
        // Entries a test left behind are deleted before the base TearDown, so none of them carries
        // into the next test.
        DeleteAllTextEntries();
        VnInputTest::InputWindowTest::TearDown();
    }
    // All bytes of a step go into the ring before a single ProcessTextEntryInput call, so the
    // whole step is handled under one Shift state. Shift is cleared afterwards so the next step
    // starts unshifted.
    void Feed(const Step &step)
    {
        g_Input.KeyTable[0x2A] = step.Shift ? 0x80 : 0;
        for (const char *p = step.Bytes; *p != '\0'; ++p)
            PushInputChar(*p);
        EXPECT_EQ(0, ProcessTextEntryInput());
        g_Input.KeyTable[0x2A] = 0;
    }
    // The ring is cleared first so that characters left by an earlier case, such as those after an
    // Enter that ended an entry, are not fed into this one. The handle is kept in handle_ so the
    // table loop can delete it. Callers assert that the returned pointer is not null.
    TextEntry *Run(const EntryCase &c)
    {
        memset(&g_InputRing, 0, sizeof(g_InputRing));
        HandleId handle = CreateTextEntryForTest(c.MaxLength, c.CancelAllowed, c.SingleByteOnly, c.NumbersOnly);
        EXPECT_NE(-1, handle);
        EXPECT_EQ(0, ActivateTextEntryForTest(handle));
        for (const Step &step : c.Steps)
            Feed(step);
        handle_ = handle;
        return TextEntryForTest(handle);
    }
    static std::string Clipboard()
    {
        char text[4096];
        return FetchClipboardText(text, sizeof(text)) == 0 ? std::string(text) : std::string("<none>");
    }

    // Holds -1 until Run stores the created handle.
    HandleId handle_ = -1;
};

// "\x82\xA0" and "\x82\xA2" are double-byte characters; 25 End, 26 Home,
// 28 Right, 29 Left, 8 Backspace, 16 Delete.

TEST_F(TextEntryWindow, EditingTable)
{
    // Each row runs on a fresh entry. Tracing the first row: maximum 4, "abcd" fills the entry,
    // and Home (0x1A) puts the cursor at 0. The x goes in front while the last character d drops
    // out, giving "xabc" with the cursor at 1. In "shift+left twice" the selection start stays at
    // the anchor 3 while its end follows the cursor to 1.
    const EntryCase cases[] = {
        {"at maximum: the last character goes", 4, 0, 0, 0, {{"abcd", 0}, {"\x1A" "x", 0}}, "xabc", 1, -1, -1, 0, 0},
        {"double-byte at maximum", 4, 0, 0, 0, {{"abcd", 0}, {"\x1A\x82\xA0", 0}}, "\x82\xA0" "ab", 2, -1, -1, 0, 0},
        {"full at the end", 3, 0, 0, 0, {{"abc", 0}, {"d", 0}}, "abd", 3, -1, -1, 0, 0},
        {"double-byte removed whole", 3, 0, 0, 0, {{"a\x82\xA0", 0}, {"b", 0}}, "ab", 2, -1, -1, 0, 0},
        {"backspace over double-byte", 10, 0, 0, 0, {{"a\x82\xA0" "b\b", 0}, {"\b", 0}}, "a", 1, -1, -1, 0, 0},
        {"backspace at 0", 10, 0, 0, 0, {{"ab\x1A\b", 0}}, "ab", 0, -1, -1, 0, 0},
        {"delete over double-byte", 10, 0, 0, 0, {{"a\x82\xA0" "b\x1A\x1C\x10", 0}}, "ab", 1, -1, -1, 0, 0},
        {"delete at the end", 10, 0, 0, 0, {{"ab\x10", 0}}, "ab", 2, -1, -1, 0, 0},
        {"left over double-byte", 10, 0, 0, 0, {{"a\x82\xA0" "b\x1D\x1D", 0}}, "a\x82\xA0" "b", 1, -1, -1, 0, 0},
        {"left stops at 0", 10, 0, 0, 0, {{"\x82\xA0\x1D\x1D\x1D", 0}}, "\x82\xA0", 0, -1, -1, 0, 0},
        {"right over double-byte", 10, 0, 0, 0, {{"\x82\xA0" "b\x1A\x1C", 0}}, "\x82\xA0" "b", 2, -1, -1, 0, 0},
        {"right stops at the end", 10, 0, 0, 0, {{"ab\x1C", 0}}, "ab", 2, -1, -1, 0, 0},
        {"shift+left twice", 10, 0, 0, 0, {{"abc", 0}, {"\x1D\x1D", 1}}, "abc", 1, 3, 1, 0, 0},
        {"typing replaces a selection", 10, 0, 0, 0, {{"abc", 0}, {"\x1D\x1D", 1}, {"X", 0}}, "aX", 2, -1, -1, 0, 0},
        {"shift+home then backspace", 10, 0, 0, 0, {{"abc", 0}, {"\x1A", 1}, {"\b", 0}}, "", 0, -1, -1, 0, 0},
        {"shift+end then delete", 10, 0, 0, 0, {{"abc\x1A", 0}, {"\x19", 1}, {"\x10", 0}}, "", 0, -1, -1, 0, 0},
        {"shift+right over double-byte", 10, 0, 0, 0, {{"\x82\xA0" "b\x1A", 0}, {"\x1C", 1}}, "\x82\xA0" "b", 2, 0,
         2, 0, 0},
        {"move without shift clears", 10, 0, 0, 0, {{"abc", 0}, {"\x1D", 1}, {"\x19", 0}}, "abc", 3, -1, -1, 0, 0},
        {"numbers only", 10, 0, 0, 1, {{"-1a.2.\x82\xA0" "3-", 0}}, "-1.23", 5, -1, -1, 0, 0},
        {"minus only at 0", 10, 0, 0, 1, {{"5", 0}, {"\x1A-", 0}}, "-5", 1, -1, -1, 0, 0},
        {"single-byte only", 10, 0, 1, 0, {{"a\x82\xA0" "b", 0}}, "ab", 2, -1, -1, 0, 0},
        {"tab, up, down ignored", 10, 0, 0, 0, {{"a\t\x1E\x1F" "b", 0}}, "ab", 2, -1, -1, 0, 0},
        {"enter ends the input", 10, 0, 0, 0, {{"ab\rcd", 0}, {"ef", 0}}, "ab", 2, -1, -1, 1, 0},
        {"esc cancels when allowed", 10, 1, 0, 0, {{"ab\x1B" "c", 0}}, "ab", 2, -1, -1, 1, 1},
        {"esc ignored otherwise", 10, 0, 0, 0, {{"ab\x1B" "c", 0}}, "abc", 3, -1, -1, 0, 0},
    };
    // Each case's entry is deleted at the end of its iteration, so only one entry is alive at a
    // time.
    for (const EntryCase &c : cases) {
        TextEntry *entry = Run(c);
        ASSERT_NE(nullptr, entry) << c.Name;
        EXPECT_EQ(std::string(c.Text), std::string(entry->Buffer)) << c.Name;
        EXPECT_EQ((int)strlen(c.Text), entry->Length) << c.Name;
        EXPECT_EQ(c.Cursor, entry->Cursor) << c.Name;
        EXPECT_EQ(c.SelectionStart, entry->SelectionStart) << c.Name;
        EXPECT_EQ(c.SelectionEnd, entry->SelectionEnd) << c.Name;
        EXPECT_EQ(c.Done, entry->Done) << c.Name;
        EXPECT_EQ(c.Cancelled, entry->Cancelled) << c.Name;
        EXPECT_EQ(0, DeleteTextEntry(handle_));
    }
}

// The Enter in "ab\rcd" marks the entry done and processing stops there. So c and d stay queued,
// and the first pop yields c.
TEST_F(TextEntryWindow, DoneEntryLeavesTheRestInTheRing)
{
    // Run uses only the first fields of this row; the expected values are not checked here.
    Run({"", 10, 0, 0, 0, {{"ab\rcd", 0}}, "", 0, -1, -1, 0, 0});
    char c[2];
    EXPECT_EQ(1, PopInputChar(c, 1));
    EXPECT_EQ('c', c[0]);
}

// The creator refuses maximums of 1 and 0, so the entry is made with 2 and lowered afterwards.
// That leaves no room in which a double-byte character can ever fit, and each Feed must still
// return.
TEST_F(TextEntryWindow, CharacterLargerThanTheMaximumIsRefusedWithoutHanging)
{
    EXPECT_EQ(-1, CreateTextEntryForTest(1, 0, 0, 0));
    EXPECT_EQ(-1, CreateTextEntryForTest(0, 0, 0, 0));
    TextEntry *entry = Run({"", 2, 0, 0, 0, {}, "", 0, -1, -1, 0, 0});
    entry->MaxLength = 1; // below what the creator allows
    Feed({"\x82\xA0", 0});
    EXPECT_STREQ("", entry->Buffer);
    Feed({"z\x82\xA2", 0});
    EXPECT_STREQ("", entry->Buffer); // the z made room for nothing
    Feed({"y", 0});
    EXPECT_STREQ("y", entry->Buffer);
}

// With a maximum of 3, Shift+Home selects all of "hey". The control codes 3, 24 and 22 then copy,
// cut and paste.
TEST_F(TextEntryWindow, CopyCutAndPasteGoThroughTheClipboard)
{
    TextEntry *entry = Run({"", 3, 0, 0, 0, {{"hey", 0}, {"\x1A", 1}, {"\x03", 0}}, "", 0, -1, -1, 0, 0});
    EXPECT_EQ("hey", Clipboard());
    EXPECT_STREQ("hey", entry->Buffer); // a copy leaves the text

    // Home then Right, without Shift, clears the selection and leaves the cursor at 1, just after
    // the h.
    Feed({"\x1A\x1C", 0});
    Feed({"\x1C", 1}); // selects "e" (start 1, end 2)
    Feed({"\x18", 0});
    EXPECT_EQ("e", Clipboard());
    EXPECT_STREQ("hy", entry->Buffer);
    EXPECT_EQ(1, entry->Cursor);

    // Shift+Delete cuts a selection as well.
    Feed({"\x19", 1});
    Feed({"\x10", 1});
    EXPECT_EQ("y", Clipboard());
    EXPECT_STREQ("h", entry->Buffer);

    // A paste longer than the entry: each character past the maximum
    // replaces the last one.
    ASSERT_EQ(0, StoreClipboardText("hello"));
    // Backspace empties the entry, then "hello" is pasted into room for 3. "hel" fills the entry,
    // the second l replaces the last l, and o replaces that, giving "heo" with the cursor at 3.
    Feed({"\b\x16", 0});
    EXPECT_STREQ("heo", entry->Buffer);
    EXPECT_EQ(3, entry->Cursor);
}

// The clipboard holds over 5000 bytes. One processing step fills the 8-character entry from the
// ring and uses up all of what the ring received, so nothing is left to pop.
TEST_F(TextEntryWindow, PasteLargerThanTheRingIsReadBounded)
{
    std::string big(5000, 'p');
    big += "END";
    ASSERT_EQ(0, StoreClipboardText(big.c_str()));
    // With no buffer, the fetch returns a size. Here it must be at least the text length plus two.
    EXPECT_GE(FetchClipboardText(nullptr, 0), (int)big.size() + 2); // the block's terminator and one more
    TextEntry *entry = Run({"", 8, 0, 0, 0, {{"\x16", 0}}, "", 0, -1, -1, 0, 0});
    EXPECT_STREQ("pppppppp", entry->Buffer);
    char c[2];
    EXPECT_EQ(0, PopInputChar(c, 1)); // the ring took no more than it holds, all used
}

TEST_F(TextEntryWindow, ClipboardFetchIsBoundedByTheCallersBuffer)
{
    ASSERT_EQ(0, StoreClipboardText("abcdef"));
    char buffer[8];
    memset(buffer, 'X', sizeof(buffer));
    // A size of 4 copies three characters and a terminator and leaves buffer[4] untouched. A size
    // of 1 gives only the terminator, and a size of 0 is refused with -1.
    EXPECT_EQ(0, FetchClipboardText(buffer, 4));
    EXPECT_STREQ("abc", buffer);
    EXPECT_EQ('X', buffer[4]);
    EXPECT_EQ(0, FetchClipboardText(buffer, 1));
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(-1, FetchClipboardText(buffer, 0));
    EXPECT_EQ(0, FetchClipboardText(buffer, sizeof(buffer)));
    EXPECT_STREQ("abcdef", buffer);

    // Emptying the clipboard through Win32 directly leaves no text on it, so both the size query
    // and the copy return -1.
    ASSERT_TRUE(OpenClipboard(GetEngineWindow()));
    EmptyClipboard();
    CloseClipboard();
    EXPECT_EQ(-1, FetchClipboardText(nullptr, 0));
    EXPECT_EQ(-1, FetchClipboardText(buffer, sizeof(buffer)));
}

// Two entries exist with the IME on. Deleting the active one clears g_Ime.ActiveEntry, but the IME
// stays in use while another entry exists; deleting the last one turns it off.
TEST_F(TextEntryWindow, DeletingTheLastEntryDisablesTheIme)
{
    HandleId first = CreateTextEntryForTest(5, 0, 0, 0);
    HandleId second = CreateTextEntryForTest(5, 0, 0, 0);
    ASSERT_NE(-1, first);
    ASSERT_NE(-1, second);
    EXPECT_EQ(HANDLEKIND_TEXTENTRY, HandleKindOf(first));
    EnableIme(1);
    ActivateTextEntryForTest(second);
    EXPECT_EQ(0, DeleteTextEntry(second));
    EXPECT_EQ(-1, g_Ime.ActiveEntry);
    EXPECT_EQ(1, IsImeInUse());
    EXPECT_EQ(-1, DeleteTextEntry(second)); // gone
    // Each bad handle is refused. Flipping bit 16 breaks the check number, -1 names nothing, and
    // the last handle keeps the first entry's slot and check but carries the image kind.
    EXPECT_EQ(-1, DeleteTextEntry(first ^ (1 << 16))); // wrong check number
    EXPECT_EQ(-1, DeleteTextEntry(-1));
    EXPECT_EQ(-1, DeleteTextEntry(MakeHandleId(HANDLEKIND_IMAGE, HandleCheckOf(first), HandleSlotOf(first))));
    EXPECT_EQ(0, DeleteTextEntry(first));
    EXPECT_EQ(0, IsImeInUse());

    // An active value that no longer names an entry.
    g_Ime.ActiveEntry = first;
    // A stale active value makes processing return -1, while -1, meaning no active entry, returns
    // 0.
    EXPECT_EQ(-1, ProcessTextEntryInput());
    g_Ime.ActiveEntry = -1;
    EXPECT_EQ(0, ProcessTextEntryInput());
}

// Real keys through the window procedure and the pump into the active entry.
TEST_F(TextEntryWindow, TypedKeysReachTheActiveEntryThroughThePump)
{
    // The fixed clock from SetUp would keep every read in one millisecond. This test needs the
    // pump to run so that the injected keys reach the window.
    SetInputClockForTest(nullptr);
    HandleId handle = CreateTextEntryForTest(10, 0, 0, 0);
    ActivateTextEntryForTest(handle);
    using VnInputTest::Key;
    // A and B are typed, Left moves the cursor between a and b, and C goes in there. The result is
    // "acb" with the cursor at 2.
    VnInputTest::Inject({Key('A', true), Key('A', false), Key('B', true), Key('B', false),
                         Key(VK_LEFT, true, true), Key(VK_LEFT, false, true), Key('C', true), Key('C', false)});
    TextEntry *entry = TextEntryForTest(handle);
    // PollFor's result is not used; the two checks below report a timeout.
    VnInputTest::PollFor(1, [entry] { return strcmp(entry->Buffer, "acb") == 0 ? 1 : 0; });
    EXPECT_STREQ("acb", entry->Buffer);
    EXPECT_EQ(2, entry->Cursor);
}

TEST_F(TextEntryWindow, CharactersAndEditKeysArriveThroughTheWindowProcedure)
{
    HWND window = GetEngineWindow();
    memset(&g_InputRing, 0, sizeof(g_InputRing));
    // The ring is filled straight from the window procedure. 'q' and the two bytes of a
    // double-byte character pass through as they are.
    SendMessageA(window, WM_CHAR, 'q', 0);
    SendMessageA(window, WM_CHAR, 0x82, 0);
    SendMessageA(window, WM_CHAR, 0xA0, 0);
    SendMessageA(window, WM_CHAR, 10, 0); // line feed reaches the ring as Enter
    // Each edit key becomes one ring code, in this order: Delete 0x10, Left 0x1D, Right 0x1C, Up
    // 0x1E, Down 0x1F, Home 0x1A, End 0x19, Page Up 0x17 and Page Down 0x15. A WM_KEYDOWN for 'A'
    // adds nothing, as the expected string shows.
    const WPARAM keys[] = {VK_DELETE, VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN, VK_HOME, VK_END, VK_PRIOR, VK_NEXT, 'A'};
    for (WPARAM key : keys)
        SendMessageA(window, WM_KEYDOWN, key, 0);
    std::string got;
    char c[2];
    int n;
    // Pops one character at a time until the ring reports none.
    while ((n = PopInputChar(c, 1)) != 0)
        got.append(c, n);
    EXPECT_EQ(std::string("q\x82\xA0\r\x10\x1D\x1C\x1E\x1F\x1A\x19\x17\x15"), got);
}

TEST_F(TextEntryWindow, CompositionIsCutToTheRoomLeftWhenAsked)
{
    // Recorder stands in for the IME calls. Its state lives in function-local statics because a
    // class defined inside a function cannot have static data members. Get always offers three
    // double-byte characters (6 bytes), cut to the caller's size. Notify counts every call and
    // succeeds only for CPS_CANCEL.
    struct Recorder {
        static HIMC WINAPI GetContext(HWND) { return (HIMC)(uintptr_t)1; }
        static BOOL WINAPI Release(HWND, HIMC) { return TRUE; }
        static LONG WINAPI Get(HIMC, DWORD, LPVOID buffer, DWORD size)
        {
            const char text[] = "\x82\xA0\x82\xA2\x82\xA4";
            DWORD n = size < 6 ? size : 6;
            memcpy(buffer, text, n);
            return (LONG)n;
        }
        static BOOL WINAPI Set(HIMC, DWORD, LPVOID text, DWORD length, LPVOID, DWORD)
        {
            Stored() = std::string((const char *)text, length);
            return TRUE;
        }
        static BOOL WINAPI Notify(HIMC, DWORD, DWORD index, DWORD) { return ++Cancels(), index == CPS_CANCEL; }
        static std::string &Stored()
        {
            static std::string s;
            return s;
        }
        static int &Cancels()
        {
            static int n;
            return n;
        }
    };
    // Starts from a copy of the current table, so any call that is not replaced keeps its
    // function.
    ImeApi api = g_ImeApi;
    api.GetContext = Recorder::GetContext;
    api.ReleaseContext = Recorder::Release;
    api.GetCompositionString = Recorder::Get;
    api.SetCompositionString = Recorder::Set;
    api.NotifyIme = Recorder::Notify;
    SetImeApiForTest(&api);
    // A maximum of 6 with "ab" typed leaves 4 bytes of room.
    Run({"", 6, 0, 0, 0, {{"ab", 0}}, "", 0, -1, -1, 0, 0});
    strcpy(g_Ime.Composition, "\x82\xA0\x82\xA2\x82\xA4");
    ProcessTextEntryInput(); // no limit switched on: nothing happens
    EXPECT_EQ(0, Recorder::Cancels());
    g_Ime.LimitToRoom = 1; // room 4: two characters
    // With the limit on, the IME is notified once and the shortened text is written back through
    // SetCompositionString.
    ProcessTextEntryInput();
    EXPECT_EQ(1, Recorder::Cancels());
    EXPECT_EQ(std::string("\x82\xA0\x82\xA2"), Recorder::Stored());
    g_Ime.LimitToRoom = 0;
    g_Ime.MaxCompositionLength = 3; // one character and no half of another
    // The length cap works without LimitToRoom and again hands the shortened text to Set.
    ProcessTextEntryInput();
    EXPECT_EQ(std::string("\x82\xA0"), Recorder::Stored());
    g_Ime.MaxCompositionLength = 0;
}

} // namespace
