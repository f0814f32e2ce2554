// The cursor's show-count and its position in the engine's screen
// coordinates, on a running engine.
#include "VnTestWindowSupport.h"

using namespace Vornel;

namespace {

// The thread's cursor show-count, left as it was.
int CursorShowCount()
{
    int count = ShowCursor(TRUE);
    ShowCursor(FALSE);
    return count - 1;
}

class CursorWindow : public VnTest::EngineWindowTest {
protected:
    void TearDown() override
    {
        SetToolbarWindowForTest(nullptr);
        if (toolbar_ != nullptr)
            DestroyWindow(toolbar_);
        VnTest::EngineWindowTest::TearDown();
    }
    // A 30-pixel strip standing in for a toolbar.
    void AddToolbar()
    {
        toolbar_ = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 0, 0, 640, 30, GetEngineWindow(),
                                   nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(nullptr, toolbar_);
        SetToolbarWindowForTest(toolbar_);
    }
    HWND toolbar_ = nullptr;
};

TEST_F(CursorWindow, ClientPositionAccountsForScaleAndToolbar)
{
    AddToolbar();
    g_System.WindowScaleX = g_System.WindowScaleY = 2.0;
    RECT client = g_System.ClientRect; // without the toolbar
    struct Case {
        int Dx, Dy; // screen offset from the client area's top-left corner
        int X, Y;
    };
    const Case cases[] = {
        {100, 90, 50, 30}, // 30 of the 90 rows belong to the toolbar
        {0, 30, 0, 0},
        {-3, 33, -1, 1}, // left of the client area: -1.5 truncates to -1
        {7, 29, 3, 0},   // on the toolbar's last row: -0.5 truncates to 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.Dx << "," << c.Dy);
        ASSERT_TRUE(SetCursorPos(client.left + c.Dx, client.top + c.Dy));
        int x = 12345, y = 12345;
        EXPECT_EQ(0, GetCursorClientPos(&x, &y));
        EXPECT_EQ(c.X, x);
        EXPECT_EQ(c.Y, y);
    }
    EXPECT_EQ(0, GetCursorClientPos(nullptr, nullptr));

    // Full screen uses the screen position as it is.
    g_System.WindowMode = 0;
    SetCursorPos(123, 45);
    int x = 0, y = 0;
    GetCursorClientPos(&x, &y);
    g_System.WindowMode = 1;
    EXPECT_EQ(123, x);
    EXPECT_EQ(45, y);
}

TEST_F(CursorWindow, ShowCountIsBroughtToTheThresholdWhateverOthersDid)
{
    EXPECT_EQ(1, GetCursorVisibleSetting());
    EXPECT_EQ(1, g_System.CursorShown);
    while (CursorShowCount() < 2)
        ShowCursor(TRUE); // some other part showed it twice

    EXPECT_EQ(0, ShowMouseCursor(0));
    EXPECT_EQ(-1, CursorShowCount());
    EXPECT_EQ(0, GetCursorVisibleSetting());

    ShowCursor(TRUE);
    EXPECT_EQ(0, ShowMouseCursor(0)); // already hidden: nothing to do
    EXPECT_EQ(0, CursorShowCount());
    EXPECT_EQ(0, ShowMouseCursor(-1)); // applies the setting again
    EXPECT_EQ(-1, CursorShowCount());

    ShowCursor(FALSE);
    ShowCursor(FALSE);
    EXPECT_EQ(0, ShowMouseCursor(1));
    EXPECT_EQ(0, CursorShowCount());
    EXPECT_EQ(1, g_System.CursorShown);
}

TEST_F(CursorWindow, MouseOverAWindowWithHiddenCursorHidesItAgain)
{
    ShowMouseCursor(0);
    ShowCursor(TRUE);
    ShowCursor(TRUE);
    SendMessageA(GetEngineWindow(), WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
    EXPECT_EQ(-1, CursorShowCount());
    ShowMouseCursor(1);
}

} // namespace
