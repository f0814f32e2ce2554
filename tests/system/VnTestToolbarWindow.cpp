// The toolbar on a running engine: a real "ToolbarWindow32" whose messages
// a call-window hook records, strips written as BMP files or compiled in as
// resources, replacement, removal and button clicks.
#include "VnTestWindowSupport.h"
#include "VnImageFixtures.h"

#include <commctrl.h>
#include <vector>

using namespace Vornel;

namespace {

// One toolbar message as the hook saw it; for TB_ADDBITMAP Count is the wParam image count, and
// for TB_REPLACEBITMAP it is nButtons; for other messages both bitmaps and Count stay 0.
struct ToolbarMessage {
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
    UINT_PTR OldBitmap, NewBitmap; // of TB_ADDBITMAP (new only) and TB_REPLACEBITMAP
    int Count;
};

// Written by the hook and read by the tests; SetUp and some tests clear it so that only the
// messages after that point are searched.
std::vector<ToolbarMessage> g_Messages;

// A WH_CALLWNDPROC hook sees each sent message before the window procedure runs; it keeps only
// HC_ACTION calls with a message in WM_USER to WM_USER + 0xFF sent to a window of class
// ToolbarWindow32 (case ignored), and it always passes the call on.
LRESULT CALLBACK RecordToolbarMessage(int code, WPARAM wParam, LPARAM lParam)
{
    const CWPSTRUCT *sent = (const CWPSTRUCT *)lParam;
    char name[32] = "";
    if (code == HC_ACTION && sent->message >= WM_USER && sent->message < WM_USER + 0x100 &&
        GetClassNameA(sent->hwnd, name, sizeof(name)) > 0 && lstrcmpiA(name, "ToolbarWindow32") == 0) {
        ToolbarMessage m = {sent->message, sent->wParam, sent->lParam, 0, 0, 0};
        if (sent->message == TB_ADDBITMAP) {
            // The structure behind lParam belongs to the sender for the length of the call, so its
            // fields are copied now.
            m.NewBitmap = ((const TBADDBITMAP *)sent->lParam)->nID;
            m.Count = (int)sent->wParam;
        } else if (sent->message == TB_REPLACEBITMAP) {
            const TBREPLACEBITMAP *r = (const TBREPLACEBITMAP *)sent->lParam;
            m.OldBitmap = r->nIDOld;
            m.NewBitmap = r->nIDNew;
            m.Count = r->nButtons;
        }
        g_Messages.push_back(m);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Returns the first recorded match; the pointer points into g_Messages and stops being valid once
// the vector grows or is cleared.
const ToolbarMessage *Find(UINT message)
{
    for (const ToolbarMessage &m : g_Messages)
        if (m.Message == message)
            return &m;
    return nullptr;
}

// GetObjectA returns 0 for a handle that no longer names a bitmap, which shows whether the engine
// deleted it.
bool BitmapIsLive(HBITMAP bitmap)
{
    BITMAP info;
    return GetObjectA(bitmap, sizeof(info), &info) != 0;
}

// The hook is installed only after the engine has started, so start-up messages are not recorded,
// and it is removed before shut-down. A clean shut-down must leave ToolbarInUse at 0;
// WindowStyleIndex survives the reset, so it is put back to 0 here.
class ToolbarWindow : public VnTest::EngineWindowTest {
protected:
    void SetUp() override
    {
        VnTest::EngineWindowTest::SetUp();
        g_Messages.clear();
        hook_ = SetWindowsHookExA(WH_CALLWNDPROC, RecordToolbarMessage, nullptr, GetCurrentThreadId());
        ASSERT_NE(nullptr, hook_);
    }
    void TearDown() override
    {
        UnhookWindowsHookEx(hook_);
        MarkFullScreenForTest(0);
        VnTest::EngineWindowTest::TearDown();
        EXPECT_EQ(0, g_System.ToolbarInUse);
        g_System.WindowStyleIndex = 0; // a kept setting the toolbar changed
    }
    // Writes a 24-bit BMP of the given size into the work folder for use as a button strip.
    std::string WriteStrip(const char *name, int width, int height)
    {
        std::string path = folder_.File(name);
        VnFixtures::Bytes bmp =
            VnFixtures::WriteBmpColour(VnFixtures::MakePicture(width, height, false), 24, false, false);
        EXPECT_TRUE(VnFixtures::WriteFileBytes(path, bmp));
        return path;
    }
    int ClientHeight()
    {
        RECT rect;
        GetClientRect(GetEngineWindow(), &rect);
        return rect.bottom;
    }
    HHOOK hook_ = nullptr;
};

// The picture size comes from the strip: 160 wide over 10 buttons gives 16 by 16, and 80 over 4
// gives 20 by 20. A second strip keeps the same toolbar window, swaps the bitmap with
// TB_REPLACEBITMAP and deletes the old one, and a null path with count 0 removes the toolbar and
// its bitmap.
TEST_F(ToolbarWindow, StripIsShownReplacedAndRemoved)
{
    std::string first = WriteStrip("first.bmp", 160, 16), second = WriteStrip("second.bmp", 80, 20);
    ASSERT_EQ(0, CreateToolbarWindow(first.c_str(), 10, -1));
    HWND toolbar = g_System.ToolbarWindow;
    HBITMAP firstBitmap = g_System.ToolbarBitmap;
    ASSERT_TRUE(IsWindow(toolbar));
    EXPECT_EQ(GetEngineWindow(), GetParent(toolbar));
    const ToolbarMessage *size = Find(TB_BUTTONSTRUCTSIZE);
    ASSERT_NE(nullptr, size);
    EXPECT_EQ(sizeof(TBBUTTON), size->WParam);
    const ToolbarMessage *add = Find(TB_ADDBITMAP);
    ASSERT_NE(nullptr, add);
    EXPECT_EQ(10, add->Count);
    EXPECT_EQ((UINT_PTR)firstBitmap, add->NewBitmap);
    const ToolbarMessage *pictures = Find(TB_SETBITMAPSIZE);
    ASSERT_NE(nullptr, pictures);
    EXPECT_EQ(MAKELONG(16, 16), pictures->LParam);
    // Adding the toolbar switches to style row 6, a kept setting that TearDown resets.
    EXPECT_EQ(6, g_System.WindowStyleIndex);
    int height = GetToolbarHeight();
    EXPECT_GT(height, 0);
    // The client area grows by the toolbar's height, so the 480-pixel drawing area keeps its size
    // below it.
    EXPECT_EQ(480 + height, ClientHeight()); // the drawing area keeps its size below it

    g_Messages.clear();
    ASSERT_EQ(0, CreateToolbarWindow(second.c_str(), 4, -1));
    EXPECT_EQ(toolbar, g_System.ToolbarWindow);
    const ToolbarMessage *replace = Find(TB_REPLACEBITMAP);
    ASSERT_NE(nullptr, replace);
    EXPECT_EQ((UINT_PTR)firstBitmap, replace->OldBitmap);
    EXPECT_EQ((UINT_PTR)g_System.ToolbarBitmap, replace->NewBitmap);
    EXPECT_EQ(4, replace->Count);
    EXPECT_FALSE(BitmapIsLive(firstBitmap));
    pictures = Find(TB_SETBITMAPSIZE);
    ASSERT_NE(nullptr, pictures);
    EXPECT_EQ(MAKELONG(20, 20), pictures->LParam);

    HBITMAP secondBitmap = g_System.ToolbarBitmap;
    ASSERT_EQ(0, CreateToolbarWindow(nullptr, 0, -1));
    EXPECT_EQ(0, GetToolbarHeight());
    EXPECT_FALSE(IsWindow(toolbar));
    EXPECT_FALSE(BitmapIsLive(secondBitmap));
    EXPECT_EQ(480, ClientHeight());
    EXPECT_EQ(0, CreateToolbarWindow(nullptr, 0, -1)); // nothing left to remove
}

// A count of 0, a negative count, a missing file or resource and a resource too short for its rows
// are each refused with -1 before any toolbar message is sent. In full screen the call returns 0
// but creates nothing.
TEST_F(ToolbarWindow, RefusalsChangeNothing)
{
    std::string strip = WriteStrip("strip.bmp", 160, 16);
    EXPECT_EQ(-1, CreateToolbarWindow(strip.c_str(), 0, -1));
    EXPECT_EQ(-1, CreateToolbarWindow(strip.c_str(), -3, 301));
    EXPECT_EQ(0, g_System.ToolbarInUse);

    EXPECT_EQ(-1, CreateToolbarWindow(folder_.File("missing.bmp").c_str(), 10, -1));
    EXPECT_EQ(-1, CreateToolbarWindow(nullptr, 2, 399)); // no such resource
    EXPECT_EQ(-1, CreateToolbarWindow(nullptr, 2, 302)); // rows beyond the resource's end
    EXPECT_EQ(0, g_System.ToolbarInUse);
    EXPECT_TRUE(g_Messages.empty());

    MarkFullScreenForTest(1);
    EXPECT_EQ(0, CreateToolbarWindow(strip.c_str(), 10, -1)); // windowed mode only
    EXPECT_EQ(0, g_System.ToolbarInUse);
    MarkFullScreenForTest(0);

    ShutdownEngine();
    int refused = 0;
    for (const std::string &line : VnTest::ReadLogLines(LogPath()))
        refused += line == "ツールバーのボタン用のビットマップファイルの読み込みに失敗しました";
    // Exactly three of these refusals write the load-failure line to the log.
    EXPECT_EQ(3, refused);
}

// Resource 301 gives an 8 by 2 bitmap, so 2 buttons make 4 by 2 pictures; the top row of pixels
// must match the pattern in white.
TEST_F(ToolbarWindow, StripFromTheProgramsResources)
{
    ASSERT_EQ(0, CreateToolbarWindow(nullptr, 2, 301));
    BITMAP info;
    ASSERT_NE(0, GetObjectA(g_System.ToolbarBitmap, sizeof(info), &info));
    EXPECT_EQ(8, info.bmWidth);
    EXPECT_EQ(2, info.bmHeight);
    const ToolbarMessage *pictures = Find(TB_SETBITMAPSIZE);
    ASSERT_NE(nullptr, pictures);
    EXPECT_EQ(MAKELONG(4, 2), pictures->LParam);

    // The pixels came through the colour table (the top row is stored last).
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, g_System.ToolbarBitmap);
    const int white[8] = {1, 0, 0, 1, 0, 1, 1, 0};
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(white[x] ? RGB(255, 255, 255) : RGB(0, 0, 0), GetPixel(dc, x, 0)) << x;
    SelectObject(dc, old);
    DeleteDC(dc);
}

// Records whose third value is 3 are passed over by the lookup, so id 7 resolves to index 1 and id
// 9 to -1. A WM_COMMAND of 0x500 plus an id marks only the record the lookup finds, so the click
// on 9 marks nothing.
TEST_F(ToolbarWindow, ClicksMarkPushButtonsAndLookupsSkipSeparators)
{
    std::string strip = WriteStrip("strip.bmp", 48, 16);
    ASSERT_EQ(0, CreateToolbarWindow(strip.c_str(), 3, -1));
    const ToolbarButtonRecord buttons[] = {{7, 0, 3, 0, 0}, {7, 0, 0, 0, 0}, {8, 1, 0, 0, 0}, {9, 2, 3, 0, 0}};
    for (const ToolbarButtonRecord &button : buttons)
        ASSERT_EQ(0, AddToolbarButtonForTest(button));
    EXPECT_EQ(1, FindToolbarButtonIndex(7));
    EXPECT_EQ(2, FindToolbarButtonIndex(8));
    EXPECT_EQ(-1, FindToolbarButtonIndex(9));

    HWND window = GetEngineWindow();
    SendMessageA(window, WM_COMMAND, 0x500 + 8, (LPARAM)g_System.ToolbarWindow);
    SendMessageA(window, WM_COMMAND, 0x500 + 9, (LPARAM)g_System.ToolbarWindow);
    const int clicked[] = {0, 0, 1, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(clicked[i], g_System.ToolbarButtons[i].Clicked) << i;

    g_Messages.clear();
    // Every button is removed by deleting index 0 again, once for each of the four records.
    EXPECT_EQ(0, RemoveAllToolbarButtons());
    EXPECT_EQ(0, g_System.ToolbarButtonCount);
    int deletes = 0;
    for (const ToolbarMessage &m : g_Messages)
        deletes += m.Message == TB_DELETEBUTTON && m.WParam == 0;
    EXPECT_EQ(4, deletes);
    EXPECT_EQ(-1, FindToolbarButtonIndex(8));

    ASSERT_EQ(0, CreateToolbarWindow(nullptr, 0, -1));
    // With no toolbar left, removing buttons fails and lookups find nothing.
    EXPECT_EQ(-1, RemoveAllToolbarButtons());
    EXPECT_EQ(-1, FindToolbarButtonIndex(8));
}

} // namespace
