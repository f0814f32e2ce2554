// The menu bar on a running engine: a real menu given before start-up, its
// table, lookups, attaching and detaching, chosen commands and the
// full-screen bar that follows the cursor.
#include "VnTestWindowSupport.h"
#include "graphics/VnGraphics.h"

#include <string>
#include <vector>

using namespace Vornel;

namespace {

std::vector<int> g_Commands;
std::vector<std::string> g_NamedCommands;

void RecordCommand(uint16_t id) { g_Commands.push_back(id); }
void RecordNamedCommand(const char *text, uint16_t id)
{
    g_NamedCommands.push_back(std::string(text) + "=" + std::to_string(id));
}

SIZE ClientSize()
{
    RECT rect;
    GetClientRect(GetEngineWindow(), &rect);
    return {rect.right, rect.bottom};
}

// Bar: "File" (Open, separator, Same), "Same" (201). The two "Same" items
// tell first-found from last-found.
class MenuWindow : public VnTest::EngineWindowTest {
protected:
    void SetUp() override
    {
        bar_ = CreateMenu();
        file_ = CreatePopupMenu();
        AppendMenuA(file_, MF_STRING, 101, "Open");
        AppendMenuA(file_, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(file_, MF_STRING, 102, "Same");
        AppendMenuA(bar_, MF_POPUP, (UINT_PTR)file_, "File");
        AppendMenuA(bar_, MF_STRING, 201, "Same");
        g_Commands.clear();
        g_NamedCommands.clear();
        SetMenuForTest(bar_);
        ASSERT_EQ(0, EnableMenu(1)); // before start-up: only the setting
        BeforeStart();
        VnTest::EngineWindowTest::SetUp();
    }
    void TearDown() override
    {
        MarkFullScreenForTest(0);
        SetFullScreenMenuForTest(0);
        SetMenuCallbacksForTest(nullptr, nullptr);
        VnTest::EngineWindowTest::TearDown();
        EXPECT_EQ(nullptr, g_System.Menu); // shut-down destroyed it
        EXPECT_FALSE(IsMenu(bar_));
        EXPECT_EQ(0, g_System.MenuEnabled);
        AllowDirect3D(1);
    }
    virtual void BeforeStart() {}
    HMENU bar_ = nullptr, file_ = nullptr;
};

TEST_F(MenuWindow, ItemsAreRegisteredDepthFirstAndFoundByTextOrId)
{
    struct Row {
        const char *Text;
        bool InFile;
        int Position;
    };
    const Row rows[] = {{"File", false, 0}, {"Open", true, 0}, {"Same", true, 2}, {"Same", false, 1}};
    ASSERT_EQ(4, g_System.MenuTableCount);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const MenuTableEntry &entry = g_System.MenuTable[i];
        EXPECT_STREQ(rows[i].Text, entry.Text);
        EXPECT_EQ(rows[i].InFile ? file_ : bar_, entry.Owner);
        EXPECT_EQ(rows[i].Position, entry.Position);
    }
    EXPECT_EQ(101, g_System.MenuTable[1].Id);

    // Equal texts give the first registered item; ids compare in 16 bits.
    EXPECT_EQ(&g_System.MenuTable[2], LookupMenuTableEntry("Same", 0));
    EXPECT_EQ(&g_System.MenuTable[3], LookupMenuTableEntry(nullptr, 0x10000 + 201));
    EXPECT_EQ(nullptr, LookupMenuTableEntry("None", 0));
    EXPECT_EQ(nullptr, LookupMenuTableEntry(nullptr, 999));

    char text[128];
    EXPECT_EQ(0, GetMenuItemText(101, text));
    EXPECT_STREQ("Open", text);
    EXPECT_EQ(-1, GetMenuItemText(999, text));

    // The live tree is searched depth first too.
    HMENU menu = nullptr;
    int position = -1;
    EXPECT_EQ(1, FindMenuItem("Same", 0, bar_, &menu, &position));
    EXPECT_EQ(file_, menu);
    EXPECT_EQ(2, position);
    EXPECT_EQ(1, FindMenuItem(nullptr, 201, bar_, &menu, &position));
    EXPECT_EQ(bar_, menu);
    EXPECT_EQ(1, position);
    EXPECT_EQ(0, FindMenuItem("None", 0, bar_, &menu, &position));

    // A submenu is made for an item without one, once.
    EXPECT_EQ(file_, GetOrCreateSubMenu("File", 0));
    HMENU made = GetOrCreateSubMenu("Open", 0);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(made, GetSubMenu(file_, 0));
    EXPECT_EQ(made, GetOrCreateSubMenu(nullptr, 101));
    EXPECT_EQ(0, GetMenuItemText(101, text));
    EXPECT_STREQ("Open", text); // text and id unchanged
    EXPECT_EQ(nullptr, GetOrCreateSubMenu("None", 0));

    // A second enable changes nothing.
    EXPECT_EQ(0, EnableMenu(1));
    EXPECT_EQ(4, g_System.MenuTableCount);
    EXPECT_EQ(bar_, g_System.Menu);
}

TEST_F(MenuWindow, TableEditsAndItsLimit)
{
    int free = FindFreeMenuItemId();
    EXPECT_EQ(nullptr, LookupMenuTableEntry(nullptr, free));
    EXPECT_EQ(0, RemoveMenuTableEntry("Same", 0)); // the first one
    ASSERT_EQ(3, g_System.MenuTableCount);
    EXPECT_EQ(201, LookupMenuTableEntry("Same", 0)->Id);
    EXPECT_STREQ("Same", g_System.MenuTable[2].Text);
    EXPECT_EQ(-1, RemoveMenuTableEntry(nullptr, 999));

    while (g_System.MenuTableCount < MENU_TABLE_MAX)
        ASSERT_EQ(0, AddMenuTableEntry(bar_, 9, FindFreeMenuItemId(), "extra"));
    EXPECT_EQ(-1, AddMenuTableEntry(bar_, 9, 5000, "one too many"));
    EXPECT_EQ(MENU_TABLE_MAX, g_System.MenuTableCount);
    // Registering into a full table stops with -1 and keeps what it had.
    EXPECT_EQ(-1, RegisterMenuItems(bar_));
    EXPECT_EQ(MENU_TABLE_MAX, g_System.MenuTableCount);
}

TEST_F(MenuWindow, BarAttachesAndDetachesKeepingTheClientSize)
{
    HWND window = GetEngineWindow();
    EXPECT_EQ(bar_, GetMenu(window)); // given at creation
    SIZE before = ClientSize();
    EXPECT_EQ(640, before.cx);
    EXPECT_EQ(480, before.cy);

    EXPECT_EQ(0, ShowMenuBar(0));
    EXPECT_EQ(nullptr, GetMenu(window));
    EXPECT_EQ(0, GetMenuShownSetting());
    EXPECT_EQ(0, IsMenuBarWanted());
    SIZE hidden = ClientSize();
    EXPECT_EQ(before.cx, hidden.cx);
    EXPECT_EQ(before.cy, hidden.cy);

    EXPECT_EQ(0, ShowMenuBar(1));
    EXPECT_EQ(bar_, GetMenu(window));
    EXPECT_EQ(1, GetMenuShownSetting());
    SIZE shown = ClientSize();
    EXPECT_EQ(before.cx, shown.cx);
    EXPECT_EQ(before.cy, shown.cy);
}

TEST_F(MenuWindow, ChosenIdsAreRecordedOnceUpToSixtyFour)
{
    SetMenuCallbacksForTest(RecordCommand, RecordNamedCommand);
    HWND window = GetEngineWindow();
    SendMessageA(window, WM_COMMAND, 101, 0);
    SendMessageA(window, WM_COMMAND, 101, 0);
    SendMessageA(window, WM_COMMAND, 201, 0);
    EXPECT_EQ((std::vector<int>{101, 101, 201}), g_Commands);
    EXPECT_EQ((std::vector<std::string>{"Open=101", "Open=101", "Same=201"}), g_NamedCommands);
    ASSERT_EQ(2, g_System.ChosenMenuIdCount);
    EXPECT_EQ(101u, g_System.ChosenMenuIds[0]);
    EXPECT_EQ(201u, g_System.ChosenMenuIds[1]);

    for (int id = 1000; id < 1070; ++id)
        SendMessageA(window, WM_COMMAND, (WPARAM)id, 0);
    EXPECT_EQ(CHOSEN_MENU_ID_MAX, g_System.ChosenMenuIdCount);
    EXPECT_EQ(1061u, g_System.ChosenMenuIds[63]);
    EXPECT_EQ(73u, g_Commands.size()); // the callbacks still see every command

    // With the menu off nothing is recorded.
    EXPECT_EQ(0, EnableMenu(0));
    EXPECT_EQ(nullptr, GetMenu(window));
    EXPECT_EQ(0, g_System.ChosenMenuIdCount);
    SendMessageA(window, WM_COMMAND, 101, 0);
    EXPECT_EQ(0, g_System.ChosenMenuIdCount);
    EXPECT_EQ(73u, g_Commands.size());
    EXPECT_EQ(-1, FindMenuItem("Open", 0, bar_, nullptr, nullptr));
}

// The full-screen bar without Direct3D: attached while the cursor is above
// row 60, on the pump after the cursor moved.
class MenuFullScreenWindow : public MenuWindow {
protected:
    void BeforeStart() override { AllowDirect3D(0); }
};

TEST_F(MenuFullScreenWindow, BarFollowsTheCursorNearTheTop)
{
    ASSERT_EQ(0, g_ScreenSettings.Direct3DInUse);
    HWND window = GetEngineWindow();
    MarkFullScreenForTest(1);
    struct Step {
        int Y;
        bool Attached;
    };
    const Step steps[] = {{100, false}, {30, true}, {70, false}, {59, true}, {60, false}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.Y);
        ASSERT_TRUE(SetCursorPos(200, step.Y));
        PumpWindowMessages();
        EXPECT_EQ(step.Attached ? bar_ : nullptr, GetMenu(window));
        EXPECT_EQ(step.Attached ? 1 : 0, g_System.MenuAttached);
    }
    // Kept attached with the full-screen menu flag: the step leaves it.
    SetFullScreenMenuForTest(1);
    EXPECT_EQ(1, IsMenuBarWanted());
    SetCursorPos(200, 30);
    PumpWindowMessages();
    EXPECT_EQ(nullptr, GetMenu(window));
    SetFullScreenMenuForTest(0);
}

// With Direct3D the full-screen step keeps the bar attached, and pointing at
// the bar counts set-cursor rounds (dialog-box mode) up to five.
TEST_F(MenuWindow, FullScreenDirect3DKeepsTheBarAndCountsMenuRounds)
{
    if (!g_ScreenSettings.Direct3DInUse)
        GTEST_SKIP() << "needs the Direct3D device";
    HWND window = GetEngineWindow();
    MarkFullScreenForTest(1);
    ASSERT_EQ(0, ShowMenuBar(0));
    g_System.MenuHidden = 0;
    ASSERT_EQ(nullptr, GetMenu(window));
    SetCursorPos(200, 300);
    PumpWindowMessages();
    EXPECT_EQ(bar_, GetMenu(window)); // attached whatever the cursor

    for (int round = 1; round <= 7; ++round) {
        SendMessageA(window, WM_SETCURSOR, (WPARAM)window, MAKELPARAM(HTMENU, WM_MOUSEMOVE));
        EXPECT_EQ(round < 5 ? round : 5, g_System.CursorNearTop) << round;
    }
    SendMessageA(window, WM_SETCURSOR, (WPARAM)window, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(0, g_System.CursorNearTop);
    MarkFullScreenForTest(0);
    SendMessageA(window, WM_SETCURSOR, (WPARAM)window, MAKELPARAM(HTMENU, WM_MOUSEMOVE));
    EXPECT_EQ(0, g_System.CursorNearTop); // windowed: no counting
}

} // namespace
