// Clipboard text through the real clipboard of the display.
#include "VnTestWindowSupport.h"

#include <string.h>
#include <string>

using namespace Vornel;

namespace {

// The fixture's started engine supplies the window that each test opens the clipboard with.
class ClipboardWindow : public VnTest::EngineWindowTest {};

// An ASSERT failing inside this void helper ends only the helper, not the calling test.
void EmptyTheClipboard()
{
    ASSERT_TRUE(OpenClipboard(GetEngineWindow()));
    EmptyClipboard();
    CloseClipboard();
}

TEST_F(ClipboardWindow, TextRoundTripsAndTheSizeIsReported)
{
    const char *texts[] = {"hello", "ドッジ ゲーム", "x"};
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        ASSERT_EQ(0, StoreClipboardText(text));
        // With a null buffer the call returns the size needed instead of copying; the test only
        // requires strlen + 2, so "hello" must report at least 7.
        EXPECT_GE(FetchClipboardText(nullptr, 0), (int)strlen(text) + 2); // the terminator and one more
        char buffer[64];
        ASSERT_EQ(0, FetchClipboardText(buffer, sizeof(buffer)));
        EXPECT_STREQ(text, buffer);
    }
}

TEST_F(ClipboardWindow, FetchStopsAtTheBufferAndAlwaysTerminates)
{
    ASSERT_EQ(0, StoreClipboardText("abcdef"));
    struct Case {
        int Size;
        const char *Text;
    };
    // The size includes the terminator, so at most size - 1 characters are copied: size 1 gives
    // "", 6 gives "abcde", and 7 or more gives all of "abcdef".
    const Case cases[] = {{1, ""}, {2, "a"}, {6, "abcde"}, {7, "abcdef"}, {8, "abcdef"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Size);
        char buffer[16];
        // Filling with 'X' makes any byte written at buffer[size] visible.
        memset(buffer, 'X', sizeof(buffer));
        ASSERT_EQ(0, FetchClipboardText(buffer, c.Size));
        EXPECT_STREQ(c.Text, buffer);
        EXPECT_EQ('X', buffer[c.Size]); // nothing written past the size given
    }
}

// Thirteen 'A' bytes with no terminator are put on the clipboard directly. The fetch may stop
// anywhere from 1 to 13 characters, but it must terminate the text and not read beyond the block.
TEST_F(ClipboardWindow, UnterminatedBlockIsNotReadPastItsEnd)
{
    const SIZE_T length = 13;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, length);
    ASSERT_NE(nullptr, block);
    memset(GlobalLock(block), 'A', length);
    GlobalUnlock(block);
    ASSERT_TRUE(OpenClipboard(GetEngineWindow()));
    EmptyClipboard();
    ASSERT_NE(nullptr, SetClipboardData(CF_TEXT, block));
    CloseClipboard();

    char buffer[256];
    memset(buffer, 'X', sizeof(buffer));
    ASSERT_EQ(0, FetchClipboardText(buffer, sizeof(buffer)));
    size_t got = strlen(buffer);
    EXPECT_GE(got, 1u);
    EXPECT_LE(got, length);
    EXPECT_EQ(std::string(got, 'A'), std::string(buffer));
}

// An empty clipboard gives -1 for the size query and for the copy, and -1 too when the buffer has
// no room at all.
TEST_F(ClipboardWindow, EmptyClipboardGivesNoText)
{
    EmptyTheClipboard();
    char buffer[8] = "kept";
    EXPECT_EQ(-1, FetchClipboardText(nullptr, 0));
    EXPECT_EQ(-1, FetchClipboardText(buffer, sizeof(buffer)));
    EXPECT_EQ(-1, FetchClipboardText(buffer, 0)); // no room even for the terminator
}

// Another thread's window holds the clipboard open until told to close it.
struct Holder {
    // Opened is set by the holder once it has tried to open the clipboard; Release is what it
    // waits on before closing; Held records whether OpenClipboard succeeded.
    HANDLE Opened, Release;
    BOOL Held;
};

// OpenClipboard needs an owner window, so the thread makes a STATIC window of its own. Opened is
// set even when opening fails, so the test never waits forever and can check Held instead.
DWORD WINAPI HoldClipboard(void *param)
{
    Holder *holder = (Holder *)param;
    HWND window = CreateWindowExA(0, "STATIC", "holder", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    holder->Held = window != nullptr && OpenClipboard(window);
    SetEvent(holder->Opened);
    WaitForSingleObject(holder->Release, INFINITE);
    if (holder->Held)
        CloseClipboard();
    DestroyWindow(window);
    return 0;
}

TEST_F(ClipboardWindow, ClipboardHeldByAnotherWindow)
{
    ASSERT_EQ(0, StoreClipboardText("before"));
    // Both events are manual-reset, so a SetEvent that comes before the matching wait is not lost.
    Holder holder = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr), FALSE};
    HANDLE thread = CreateThread(nullptr, 0, HoldClipboard, &holder, 0, nullptr);
    WaitForSingleObject(holder.Opened, INFINITE);
    ASSERT_TRUE(holder.Held);
    char buffer[32] = "kept";
    EXPECT_EQ(-1, FetchClipboardText(nullptr, 0));
    EXPECT_EQ(-1, FetchClipboardText(buffer, sizeof(buffer)));
    EXPECT_EQ(0, StoreClipboardText("during")); // stores nothing, frees its block
    SetEvent(holder.Release);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(holder.Opened);
    CloseHandle(holder.Release);
    // The text reads "before" after the release, which shows the store made while the clipboard
    // was held wrote nothing.
    ASSERT_EQ(0, FetchClipboardText(buffer, sizeof(buffer)));
    EXPECT_STREQ("before", buffer);
}

} // namespace
