// The main window on a running engine: sizing, styles, mode changes and the
// messages its procedure answers.
#include "VnImageFixtures.h"
#include "VnTestWindowSupport.h"
#include "font/VnConsoleInternal.h"
#include "graphics/VnGraphics.h"

#include <shlobj.h>
#include <string.h>

using namespace Vornel;
using VnTest::FindLine;
using VnTest::ReadLogLines;

namespace {

// Every field reset in TearDown is a setting that survives the engine's reset, so it is cleared
// before shut-down; ChangeWindowMode(1) afterwards makes the next start windowed again.
class MainWindow : public VnTest::EngineWindowTest {
protected:
    void TearDown() override
    {
        g_System.UserResizable = 0;
        g_System.UserModeSwitch = 0;
        g_System.ModeSwitchCallback = nullptr;
        g_System.CloseByProgramOnly = 0;
        g_System.WindowStyleIndex = 0;
        VnTest::EngineWindowTest::TearDown();
        ChangeWindowMode(1);
    }
    HWND Window() const { return GetEngineWindow(); }
    SIZE ClientSize() const
    {
        RECT client;
        GetClientRect(Window(), &client);
        return {client.right, client.bottom};
    }
    POINT ClientOrigin() const
    {
        POINT origin = {0, 0};
        ClientToScreen(Window(), &origin);
        return origin;
    }
    // The window rectangle that a drag giving this client size proposes.
    RECT ProposedForClient(int width, int height) const
    {
        RECT window, client;
        GetWindowRect(Window(), &window);
        GetClientRect(Window(), &client);
        int frameW = (window.right - window.left) - client.right;
        int frameH = (window.bottom - window.top) - client.bottom;
        return {window.left, window.top, window.left + frameW + width, window.top + frameH + height};
    }
    // Undoes ProposedForClient, using the frame size the window has now.
    SIZE ClientOfProposed(const RECT &proposed) const
    {
        RECT window, client;
        GetWindowRect(Window(), &window);
        GetClientRect(Window(), &client);
        int frameW = (window.right - window.left) - client.right;
        int frameH = (window.bottom - window.top) - client.bottom;
        return {(proposed.right - proposed.left) - frameW, (proposed.bottom - proposed.top) - frameH};
    }
};

// The client origin sits where a window of the whole frame's size would be centred, and the noted
// client rectangle matches the real client area.
TEST_F(MainWindow, WindowedClientIsTheScreenSizeCentredOnTheDesktop)
{
    SIZE size = ClientSize();
    EXPECT_EQ(640, size.cx);
    EXPECT_EQ(480, size.cy);
    RECT window;
    GetWindowRect(Window(), &window);
    POINT origin = ClientOrigin();
    EXPECT_EQ((GetSystemMetrics(SM_CXSCREEN) - (window.right - window.left)) / 2, origin.x);
    EXPECT_EQ((GetSystemMetrics(SM_CYSCREEN) - (window.bottom - window.top)) / 2, origin.y);
    // The noted client rectangle is where the client area really is.
    RECT noted;
    GetClientScreenRect(&noted);
    EXPECT_EQ(origin.x, noted.left);
    EXPECT_EQ(origin.y, noted.top);
    EXPECT_EQ(origin.x + 640, noted.right);
    EXPECT_EQ(origin.y + 480, noted.bottom);
}

// A 4:3 client shape is kept and the scale is the new width over 640: side edges move the width
// (960 gives 720 high, 1.5), the bottom edge moves the height (240 gives 320 wide), and corners
// follow the larger change (800 by 900 gives 1200 by 900, 1.875).
TEST_F(MainWindow, SizingKeepsTheAspectRatioAndTheScaleFollows)
{
    struct Case {
        WPARAM Edge;
        int Width, Height;   // proposed client size
        int WantW, WantH;    // client size after the procedure
        double Scale;
    };
    const Case cases[] = {
        {WMSZ_RIGHT, 960, 480, 960, 720, 1.5},
        {WMSZ_LEFT, 320, 100, 320, 240, 0.5},
        {WMSZ_BOTTOM, 900, 240, 320, 240, 0.5},
        {WMSZ_BOTTOMRIGHT, 800, 900, 1200, 900, 1.875}, // taller than wide: width follows
        {WMSZ_TOPLEFT, 1280, 600, 1280, 960, 2.0},      // wider than tall: height follows
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "edge " << c.Edge << " " << c.Width << "x" << c.Height);
        RECT proposed = ProposedForClient(c.Width, c.Height);
        SendMessageA(Window(), WM_SIZING, c.Edge, (LPARAM)&proposed);
        SIZE result = ClientOfProposed(proposed);
        EXPECT_EQ(c.WantW, result.cx);
        EXPECT_EQ(c.WantH, result.cy);
        double x = 0, y = 0;
        EXPECT_DOUBLE_EQ(c.Scale, GetWindowScale(&x, &y));
        EXPECT_DOUBLE_EQ(c.Scale, y);
    }
}

// WM_SIZING only corrects the proposed rectangle; MoveWindow applies it, and the client area and
// noted rectangle both become 960 by 720.
TEST_F(MainWindow, ResizeAfterSizingFitsTheClientToTheNewScale)
{
    RECT proposed = ProposedForClient(960, 600);
    SendMessageA(Window(), WM_SIZING, WMSZ_RIGHT, (LPARAM)&proposed);
    MoveWindow(Window(), proposed.left, proposed.top, proposed.right - proposed.left,
               proposed.bottom - proposed.top, TRUE);
    SIZE size = ClientSize();
    EXPECT_EQ(960, size.cx);
    EXPECT_EQ(720, size.cy);
    RECT noted;
    GetClientScreenRect(&noted);
    EXPECT_EQ(960, noted.right - noted.left);
    EXPECT_EQ(720, noted.bottom - noted.top);
}

// A user-resizable window may be any smaller size, but its width is capped at the screen width
// times the scale, 640 at scale 1.0, which stays unchanged.
TEST_F(MainWindow, UserResizableWindowIsLimitedToTheScaledScreen)
{
    g_System.UserResizable = 1;
    RECT proposed = ProposedForClient(2000, 300);
    SendMessageA(Window(), WM_SIZING, WMSZ_BOTTOMRIGHT, (LPARAM)&proposed);
    SIZE result = ClientOfProposed(proposed);
    EXPECT_EQ(640, result.cx);
    EXPECT_EQ(300, result.cy); // smaller sizes are free
    EXPECT_DOUBLE_EQ(1.0, GetWindowScale(nullptr, nullptr));
}

// After a move the noted client rectangle and the noted window rectangle both follow the window.
TEST_F(MainWindow, MovedWindowKeepsItsNotedClientRectangle)
{
    RECT before;
    GetWindowRect(Window(), &before);
    MoveWindow(Window(), before.left + 50, before.top + 40, before.right - before.left, before.bottom - before.top,
               TRUE);
    POINT origin = ClientOrigin();
    RECT noted;
    GetClientScreenRect(&noted);
    EXPECT_EQ(origin.x, noted.left);
    EXPECT_EQ(origin.y, noted.top);
    EXPECT_EQ(origin.x + 640, noted.right);
    EXPECT_EQ(origin.y + 480, noted.bottom);
    RECT window;
    GetWindowRect(Window(), &window);
    EXPECT_TRUE(EqualRect(&window, &g_System.WindowRect));
}

// The foreground lock time-out is put back to its earlier value, and only a second argument of 1
// makes the window topmost.
TEST_F(MainWindow, ForceForegroundLeavesTheLockTimeOutAsItWas)
{
    DWORD before = 0, after = 1;
    SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &before, 0);
    ForceForeground(Window(), 0);
    SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &after, 0);
    EXPECT_EQ(before, after);
    EXPECT_EQ(0, GetWindowLongPtrA(Window(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    ForceForeground(Window(), 1);
    EXPECT_NE(0, GetWindowLongPtrA(Window(), GWL_EXSTYLE) & WS_EX_TOPMOST);
}

// Rows -1 and 11 are refused and leave the index at 0; row 2 removes the caption and client edge
// but keeps a 640 by 480 client.
TEST_F(MainWindow, StyleRowsOutsideTheTableAreRefused)
{
    EXPECT_EQ(-1, SelectWindowStyle(-1));
    EXPECT_EQ(-1, SelectWindowStyle(11));
    EXPECT_EQ(0, g_System.WindowStyleIndex);

    ASSERT_EQ(0, SelectWindowStyle(2)); // no caption, no edges
    LONG_PTR style = GetWindowLongPtrA(Window(), GWL_STYLE);
    EXPECT_EQ(0, style & WS_CAPTION);
    EXPECT_EQ(0, GetWindowLongPtrA(Window(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    SIZE size = ClientSize();
    EXPECT_EQ(640, size.cx);
    EXPECT_EQ(480, size.cy);
}

// At scale 2.5 the client is 1600 by 1200, and the window is placed with its client area at the
// desktop's top-left corner.
TEST_F(MainWindow, OversizedWindowKeepsItsClientAreaOnTheDesktop)
{
    // 1600 by 1200: larger than the desktop whatever the frame metrics of the prefix
    g_System.WindowScaleX = g_System.WindowScaleY = 2.5;
    ASSERT_EQ(0, SelectWindowStyle(0));
    POINT origin = ClientOrigin();
    EXPECT_EQ(0, origin.x);
    EXPECT_EQ(0, origin.y);
    RECT noted;
    GetClientScreenRect(&noted);
    EXPECT_EQ(0, noted.left);
    EXPECT_EQ(0, noted.top);
}

// Full screen needs a display the size of the screen: these run on the
// 640 by 480 display.
class MainModesWindow : public MainWindow {
protected:
    // The desktop size is checked before the engine starts.
    void SetUp() override
    {
        VN_REQUIRE_DESKTOP(640, 480, 0);
        MainWindow::SetUp();
    }
};

// A request for the mode already in use returns 0. Full screen gives a topmost caption-less popup
// covering 0,0 to 640,480 with the cursor hidden; going back restores the caption, drops topmost
// and shows the cursor. The no-op call still logs the entry line but no flag line.
TEST_F(MainModesWindow, ModeChangeRestylesTheWindowWithoutWaitingForADisplayChange)
{
    EXPECT_EQ(0, ChangeWindowMode(1)); // already windowed
    ChangeWindowMode(0);
    EXPECT_EQ(640, GetSystemMetrics(SM_CXSCREEN)); // the display mode did not change: no wait
    EXPECT_EQ(0, IsWindowedMode());
    EXPECT_EQ(WS_POPUP, (DWORD)GetWindowLongPtrA(Window(), GWL_STYLE) & (WS_POPUP | WS_CAPTION));
    EXPECT_NE(0, GetWindowLongPtrA(Window(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    RECT window;
    GetWindowRect(Window(), &window);
    EXPECT_EQ(0, window.left);
    EXPECT_EQ(0, window.top);
    EXPECT_EQ(640, window.right);
    EXPECT_EQ(480, window.bottom);
    EXPECT_EQ(0, GetCursorVisibleSetting());
    EXPECT_EQ(0, g_System.ModeChanging);

    ChangeWindowMode(1);
    EXPECT_EQ(1, IsWindowedMode());
    EXPECT_NE(0, GetWindowLongPtrA(Window(), GWL_STYLE) & WS_CAPTION);
    EXPECT_EQ(0, GetWindowLongPtrA(Window(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    SIZE size = ClientSize();
    EXPECT_EQ(640, size.cx);
    EXPECT_EQ(480, size.cy);
    EXPECT_EQ(1, GetCursorVisibleSetting());

    ShutdownEngine();
    std::vector<std::string> lines = ReadLogLines(LogPath());
    VnTest::ExpectLinesInOrder(lines, {
                                          "ChangeWindowMode実行 ",
                                          "ChangeWindowMode実行 ",
                                          "ウインドウモードフラグが倒されました",
                                          "ウインドウスタイルをフルスクリーンモード用に変更します... 完了",
                                          "ChangeWindowMode実行 ",
                                          "ウインドウモードフラグが立てられました",
                                          "ウインドウスタイルをウインドウモード用に変更します... 完了",
                                      });
}

int g_SwitchCallbackValue;
// Stores the value the engine passes to the mode-switch callback.
int NoteModeSwitch(int value)
{
    g_SwitchCallbackValue = value;
    return 0;
}

// Alt+Enter (WM_SYSCHAR with a carriage return) only sets ModeSwitchRequested inside the
// procedure; the next pump clears it, switches to full screen and calls the callback with the
// stored 77.
TEST_F(MainModesWindow, AltEnterSwitchesModesOnTheNextPump)
{
    g_System.UserModeSwitch = 1;
    g_System.ModeSwitchCallback = NoteModeSwitch;
    g_System.ModeSwitchCallbackValue = 77;
    g_SwitchCallbackValue = 0;
    EXPECT_EQ(0, SendMessageA(Window(), WM_SYSCHAR, '\r', 0));
    EXPECT_EQ(1, g_System.ModeSwitchRequested);
    EXPECT_EQ(1, IsWindowedMode()); // nothing happens inside the procedure
    PumpWindowMessages();
    EXPECT_EQ(0, g_System.ModeSwitchRequested);
    EXPECT_EQ(0, IsWindowedMode());
    EXPECT_EQ(77, g_SwitchCallbackValue);
}

TEST_F(MainWindow, ProcedureAnswersWheelScreenSaverAndClicks)
{
    // Here the count moves by one per message: up for a delta of 360 and back down for -120.
    SendMessageA(Window(), WM_MOUSEWHEEL, MAKEWPARAM(0, 360), 0); // three notches: one step
    EXPECT_EQ(1, g_System.WheelCount);
    SendMessageA(Window(), WM_MOUSEWHEEL, MAKEWPARAM(0, (WORD)-120), 0);
    EXPECT_EQ(0, g_System.WheelCount);

    // Both the screen saver and monitor power commands are answered with 1.
    EXPECT_EQ(1, SendMessageA(Window(), WM_SYSCOMMAND, SC_SCREENSAVE, 0));
    EXPECT_EQ(1, SendMessageA(Window(), WM_SYSCOMMAND, SC_MONITORPOWER, 2));

    // The click log keeps the first 32 of 41 clicks: the right button (2) stays at index 0 and
    // index 31 holds a left click (1).
    SendMessageA(Window(), WM_RBUTTONDOWN, 0, 0);
    for (int i = 0; i < 40; ++i)
        SendMessageA(Window(), WM_LBUTTONDOWN, 0, 0);
    EXPECT_EQ(32, g_System.ClickLogCount);
    EXPECT_EQ(2, g_System.ClickLog[0].Button);
    EXPECT_EQ(1, g_System.ClickLog[31].Button);
}

TEST_F(MainWindow, FullScreenWindowCannotBeDragged)
{
    RECT before;
    GetWindowRect(Window(), &before);
    RECT proposed = before;
    OffsetRect(&proposed, 50, 40);
    // WindowMode 0 marks full screen only while the message is sent, and the procedure resets the
    // dragged rectangle to where the window already is.
    g_System.WindowMode = 0;
    SendMessageA(Window(), WM_MOVING, WMSZ_LEFT, (LPARAM)&proposed);
    g_System.WindowMode = 1;
    EXPECT_TRUE(EqualRect(&before, &proposed));

    // A windowed window moves where it is dragged.
    RECT windowed = before;
    OffsetRect(&windowed, 50, 40);
    SendMessageA(Window(), WM_MOVING, WMSZ_LEFT, (LPARAM)&windowed);
    EXPECT_EQ(before.left + 50, windowed.left);
}

// A display change to the current size and depth is followed; 24 bits with a larger screen sets a
// close request instead, and a pump returns -1 within ten calls.
TEST_F(MainWindow, DisplayChangeTheEngineCannotFollowClosesTheWindow)
{
    int width, height, bits;
    QueryScreenMetrics(&width, &height, &bits);
    SendMessageA(Window(), WM_DISPLAYCHANGE, bits, MAKELPARAM(width, height));
    EXPECT_EQ(1, g_System.DisplayChangeDone);
    EXPECT_EQ(0, IsCloseRequested());

    g_System.DisplayChangeDone = 0;
    SendMessageA(Window(), WM_DISPLAYCHANGE, 24, MAKELPARAM(width + 100, height + 100));
    EXPECT_EQ(0, g_System.DisplayChangeDone);
    EXPECT_EQ(1, IsCloseRequested());
    int result = 0;
    for (int i = 0; i < 10 && result == 0; ++i)
        result = PumpWindowMessages();
    EXPECT_EQ(-1, result);

    ShutdownEngine();
    std::vector<std::string> lines = ReadLogLines(LogPath());
    VnTest::ExpectLinesInOrder(
        lines, {
                   "復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します",
                   "またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します",
                   "ウインドウを閉じようとしています",
                   "ウインドウが破棄されようとしています",
               });
}

// A drop handle as the shell makes one: the header, then the names, each
// NUL-terminated, and a final NUL.
HGLOBAL MakeDrop(const std::vector<std::string> &names)
{
    // The header, each name with its NUL, and one NUL more; GMEM_ZEROINIT supplies that final NUL
    // and zeroes the header fields not set below. One name of 8 characters needs sizeof(DROPFILES)
    // + 1 + 9 bytes.
    size_t size = sizeof(DROPFILES) + 1;
    for (const std::string &name : names)
        size += name.size() + 1;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    char *bytes = (char *)GlobalLock(block);
    DROPFILES *header = (DROPFILES *)bytes;
    header->pFiles = sizeof(DROPFILES);
    header->fWide = FALSE;
    char *at = bytes + sizeof(DROPFILES);
    for (const std::string &name : names) {
        memcpy(at, name.c_str(), name.size() + 1);
        at += name.size() + 1;
    }
    GlobalUnlock(block);
    return block;
}

// Without WS_EX_ACCEPTFILES the drop is ignored; with it, each name is copied into a tracked block
// of its own (+2 for two names). With 999 names held, only one more fits, so the count stops at
// 1000 and only one block is added; ClearDroppedFiles frees them all.
TEST_F(MainWindow, DroppedFilesAreTakenOnlyWhenTheWindowAcceptsThem)
{
    int blocks = GetTrackedBlockCount();
    HGLOBAL refused = MakeDrop({"C:\\forged.txt"});
    SendMessageA(Window(), WM_DROPFILES, (WPARAM)refused, 0);
    EXPECT_EQ(0, g_System.DroppedFileCount);
    GlobalFree(refused); // still the sender's

    LONG_PTR exStyle = GetWindowLongPtrA(Window(), GWL_EXSTYLE);
    SetWindowLongPtrA(Window(), GWL_EXSTYLE, exStyle | WS_EX_ACCEPTFILES);
    SendMessageA(Window(), WM_DROPFILES, (WPARAM)MakeDrop({"C:\\a.bmp", "C:\\data\\b c.wav"}), 0);
    SetWindowLongPtrA(Window(), GWL_EXSTYLE, exStyle);
    ASSERT_EQ(2, g_System.DroppedFileCount);
    EXPECT_STREQ("C:\\a.bmp", g_System.DroppedFiles[0]);
    EXPECT_STREQ("C:\\data\\b c.wav", g_System.DroppedFiles[1]);
    EXPECT_EQ(blocks + 2, GetTrackedBlockCount());
    EXPECT_EQ(0, ClearDroppedFiles());

    // The list holds 1000 names; later ones are left out.
    g_System.DroppedFileCount = 999;
    SetWindowLongPtrA(Window(), GWL_EXSTYLE, exStyle | WS_EX_ACCEPTFILES);
    SendMessageA(Window(), WM_DROPFILES, (WPARAM)MakeDrop({"C:\\kept.txt", "C:\\left.txt"}), 0);
    SetWindowLongPtrA(Window(), GWL_EXSTYLE, exStyle);
    EXPECT_EQ(1000, g_System.DroppedFileCount);
    EXPECT_STREQ("C:\\kept.txt", g_System.DroppedFiles[999]);
    EXPECT_EQ(blocks + 1, GetTrackedBlockCount());

    EXPECT_EQ(0, ClearDroppedFiles());
    EXPECT_EQ(0, g_System.DroppedFileCount);
    EXPECT_EQ(blocks, GetTrackedBlockCount());
}

TEST_F(MainWindow, OneDropOfMoreThanAThousandNamesKeepsTheFirstThousandInOrder)
{
    // From a single drop of 1003 names, the first 1000 are kept in their order; every 111th name
    // and the last kept one are checked.
    AcceptDroppedFilesForTest(1);
    std::vector<std::string> names;
    for (int i = 0; i < 1003; ++i)
        names.push_back("C:\\drop\\" + std::to_string(i) + ".dat");
    SendMessageA(Window(), WM_DROPFILES, (WPARAM)MakeDrop(names), 0);
    ASSERT_EQ(DROPPED_FILE_MAX, g_System.DroppedFileCount);
    for (int i = 0; i < DROPPED_FILE_MAX; i += 111)
        EXPECT_EQ(names[(size_t)i], g_System.DroppedFiles[i]) << i;
    EXPECT_STREQ("C:\\drop\\999.dat", g_System.DroppedFiles[999]);
    AcceptDroppedFilesForTest(0);
    // Shut-down frees the names: the leak check after the test sees none.
}

// Every optional part of the window in use at once: a menu bar, a layered
// window, a shape, a toolbar, dropped names, clipboard text and a shown
// console. Shut-down takes all of them away and leaves no tracked block.
class PeripheryWindow : public VnTest::EngineWindowTest {
protected:
    // The menu and the layered window are set up before the engine starts, so the window is
    // created with them.
    void SetUp() override
    {
        bar_ = CreateMenu();
        AppendMenuA(bar_, MF_STRING, 301, "Go");
        SetMenuForTest(bar_);
        ASSERT_EQ(0, EnableMenu(1));
        SetLayeredWindowForTest(1);
        VnTest::EngineWindowTest::SetUp();
    }
    void TearDown() override
    {
        VnTest::EngineWindowTest::TearDown();
        SetLayeredWindowForTest(0);
        AcceptDroppedFilesForTest(0);
        g_System.WindowStyleIndex = 0; // a kept setting the toolbar changed
    }
    std::string Write(const char *name, const VnFixtures::Picture &picture)
    {
        std::string path = folder_.File(name);
        EXPECT_TRUE(VnFixtures::WriteFileBytes(path, VnFixtures::WriteBmpColour(picture, 24, false, false)));
        return path;
    }
    HMENU bar_ = nullptr;
};

// Each part is put in use and checked, then a single shut-down must remove the menu, layered
// bitmap, shape region, toolbar, dropped names and console, and leave no tracked block.
TEST_F(PeripheryWindow, ShutDownAfterEveryPartLeavesAnEmptyLeakDump)
{
    HWND window = GetEngineWindow();
    EXPECT_EQ(bar_, GetMenu(window));
    ASSERT_EQ(0, SetWindowShapeImage(Write("shape.bmp", VnFixtures::MakePicture(8, 4, false)).c_str()));
    ASSERT_EQ(0, CreateToolbarWindow(Write("strip.bmp", VnFixtures::MakePicture(64, 16, false)).c_str(), 4, -1));
    AcceptDroppedFilesForTest(1);
    SendMessageA(window, WM_DROPFILES, (WPARAM)MakeDrop({"C:\\one.bmp", "C:\\two.wav"}), 0);
    ASSERT_EQ(0, StoreClipboardText("periphery"));
    char text[16];
    ASSERT_EQ(0, FetchClipboardText(text, sizeof text));
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    EnableVBlankWait(0);
    ASSERT_EQ(0, ConsolePrint("console\n\ttext"));
    ShowConsoleForTest(1);
    ASSERT_EQ(0, PresentFrame()); // the layered window takes the frame
    ShowConsoleForTest(0);
    ASSERT_NE(nullptr, g_System.LayeredBitmap);
    ASSERT_NE(nullptr, g_System.WindowRegion);
    ASSERT_EQ(1, g_System.ToolbarInUse);
    ASSERT_EQ(2, g_System.DroppedFileCount);
    ASSERT_EQ(1, g_System.Console.Started);

    ASSERT_EQ(0, ShutdownEngine());
    EXPECT_FALSE(IsMenu(bar_));
    EXPECT_EQ(nullptr, g_System.Menu);
    EXPECT_EQ(nullptr, g_System.LayeredBitmap);
    EXPECT_EQ(nullptr, g_System.WindowRegion);
    EXPECT_EQ(0, g_System.ToolbarInUse);
    EXPECT_EQ(0, g_System.DroppedFileCount);
    EXPECT_EQ(0, g_System.Console.Started);
    EXPECT_EQ(0, GetTrackedBlockCount());
    VnTest::ExpectEmptyLeakDump(ReadLogLines(LogPath()));
}

TEST_F(MainWindow, SystemKeysAreHeldBackOnlyWhileActive)
{
    g_System.SystemKeysOff = 1;
    SendMessageA(Window(), WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_NE(nullptr, g_System.KeyboardHook);
    EXPECT_EQ(1, g_System.KeysHandled);
    EXPECT_EQ(0, SendMessageA(Window(), WM_SYSCOMMAND, SC_KEYMENU, 0));
    SendMessageA(Window(), WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(nullptr, g_System.KeyboardHook);
    SendMessageA(Window(), WM_ACTIVATE, WA_ACTIVE, 0);
    ASSERT_NE(nullptr, g_System.KeyboardHook);
    ShutdownEngine(); // removes the hook with the window
    EXPECT_EQ(nullptr, g_System.KeyboardHook);
}

TEST_F(MainWindow, CloseByProgramOnlyKeepsTheWindowUntilShutdown)
{
    // With CloseByProgramOnly set, WM_CLOSE leaves the window up and sets EndState to 4, and
    // pumping does not report a quit; only ShutdownEngine destroys the window.
    g_System.CloseByProgramOnly = 1;
    HWND window = Window();
    EXPECT_EQ(0, SendMessageA(window, WM_CLOSE, 0, 0));
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(4, g_System.EndState);
    EXPECT_EQ(0, PumpWindowMessages());

    EXPECT_EQ(0, ShutdownEngine());
    EXPECT_FALSE(IsWindow(window));
}

} // namespace
