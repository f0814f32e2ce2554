// The main window's menu bar: a flat table of its items for lookups by text
// or id, attaching and detaching the bar by window mode and the program's
// wish, the full-screen bar that shows near the top, and chosen commands.
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <string.h>

namespace Vornel {

namespace {

const int MENU_TEXT_SIZE = 128;
const int FULL_SCREEN_MENU_ROWS = 60; // the bar opens while the cursor is above this row

// Callers must copy the text out before the next read. RegisterMenuItems stores it in the table
// before recursing into a submenu, which would overwrite it.
char g_MenuText[MENU_TEXT_SIZE]; // every ReadMenuItemInfo overwrites it

bool MatchesEntry(const char *itemText, uint16_t itemId, const char *text, int id)
{
    // A non-null text decides the match and the id is ignored. Otherwise ids compare in 16 bits,
    // so id 0x10005 matches an item with id 5.
    return text != nullptr ? lstrcmpA(itemText, text) == 0 : itemId == (uint16_t)id;
}

// Calls visit (position, info) for each item that is not a separator, the
// item's text in g_MenuText; -1 when the menu or an item cannot be read,
// else the first non-zero answer of visit, or 0.
template <class Visit> int ForEachMenuItem(HMENU menu, Visit visit)
{
    int count = GetMenuItemCount(menu);
    if (count < 0)
        return -1;
    for (int position = 0; position < count; ++position) {
        MENUITEMINFOA info;
        int read = ReadMenuItemInfo(menu, position, &info);
        if (read < 0)
            return -1;
        if (read == 1)
            continue;
        int result = visit(position, info);
        if (result != 0)
            return result;
    }
    return 0;
}

void AttachMenu(int attach)
{
    // MenuAttached mirrors what SetMenu was last told, so ShowMenuBar and EnableMenu can tell
    // whether the bar is on the window.
    SetMenu(g_System.MainWindow, attach ? g_System.Menu : nullptr);
    g_System.MenuAttached = attach;
}

} // namespace

int ReadMenuItemInfo(HMENU menu, int position, MENUITEMINFOA *info)
{
    // The first read asks only for the type, with no text buffer, to spot separators. The second
    // read, with text, state, id and submenu, runs only for other items.
    memset(info, 0, sizeof(*info));
    info->cbSize = sizeof(MENUITEMINFOA); // the platform's size: 48 on i686 only
    info->fMask = MIIM_TYPE;
    if (!GetMenuItemInfoA(menu, (UINT)position, TRUE, info))
        return -1;
    if (info->fType & MFT_SEPARATOR)
        return 1;
    memset(info, 0, sizeof(*info));
    info->cbSize = sizeof(MENUITEMINFOA);
    info->fMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_TYPE;
    info->dwTypeData = g_MenuText;
    info->cch = MENU_TEXT_SIZE;
    g_MenuText[0] = '\0';
    if (!GetMenuItemInfoA(menu, (UINT)position, TRUE, info))
        return -1;
    g_MenuText[MENU_TEXT_SIZE - 1] = '\0';
    return 0;
}

int AddMenuTableEntry(HMENU owner, int position, int id, const char *text)
{
    // A full table refuses the entry. The position is stored in 16 signed bits, the id in 16
    // unsigned bits, and the text is cut to the entry's size.
    if (g_System.MenuTableCount >= MENU_TABLE_MAX)
        return -1;
    MenuTableEntry &entry = g_System.MenuTable[g_System.MenuTableCount++];
    entry.Owner = owner;
    entry.Position = (int16_t)position;
    entry.Id = (uint16_t)id;
    lstrcpynA(entry.Text, text != nullptr ? text : "", sizeof(entry.Text));
    return 0;
}

int RegisterMenuItems(HMENU menu)
{
    // Walks depth first: an item is stored, then its submenu's items, before the next item. The
    // first failure stops the walk with -1.
    return ForEachMenuItem(menu, [menu](int position, const MENUITEMINFOA &info) {
        if (AddMenuTableEntry(menu, position, (int)info.wID, g_MenuText) != 0)
            return -1;
        return info.hSubMenu != nullptr ? RegisterMenuItems(info.hSubMenu) : 0;
    });
}

MenuTableEntry *LookupMenuTableEntry(const char *text, int id)
{
    for (int i = 0; i < g_System.MenuTableCount; ++i) {
        MenuTableEntry &entry = g_System.MenuTable[i];
        if (MatchesEntry(entry.Text, entry.Id, text, id))
            return &entry;
    }
    return nullptr;
}

int RemoveMenuTableEntry(const char *text, int id)
{
    MenuTableEntry *entry = LookupMenuTableEntry(text, id);
    if (entry == nullptr)
        return -1;
    MenuTableEntry *end = g_System.MenuTable + g_System.MenuTableCount;
    // Later entries move down one place, keeping the table packed and in order. Pointers to them
    // from earlier lookups now point one entry off.
    memmove(entry, entry + 1, (size_t)(end - entry - 1) * sizeof(*entry));
    --g_System.MenuTableCount;
    return 0;
}

int FindFreeMenuItemId()
{
    // Starts at the entry count and steps past ids in use: with 3 entries and ids 3 and 4 taken,
    // it returns 5.
    uint16_t id = (uint16_t)g_System.MenuTableCount;
    while (LookupMenuTableEntry(nullptr, id) != nullptr)
        ++id; // wraps from 65535 to 0; the table holds far fewer ids
    return id;
}

int GetMenuItemText(int id, char *text)
{
    if (!g_System.MenuEnabled)
        return -1;
    MenuTableEntry *entry = LookupMenuTableEntry(nullptr, id);
    MENUITEMINFOA info;
    // The text comes from the live menu at the stored owner and position, not from the table's
    // copy.
    if (entry == nullptr || ReadMenuItemInfo(entry->Owner, entry->Position, &info) != 0)
        return -1;
    lstrcpyA(text, g_MenuText); // at most 128 bytes with the terminator
    return 0;
}

HMENU GetOrCreateSubMenu(const char *text, int id)
{
    MenuTableEntry *entry = LookupMenuTableEntry(text, id);
    if (entry == nullptr)
        return nullptr;
    HMENU sub = GetSubMenu(entry->Owner, entry->Position);
    if (sub != nullptr)
        return sub;
    sub = CreateMenu();
    if (sub == nullptr)
        return nullptr;
    MENUITEMINFOA info;
    // The item's current type, state and id are read back and written again with the new submenu.
    // On either failure the new menu is destroyed.
    if (ReadMenuItemInfo(entry->Owner, entry->Position, &info) != 0) {
        DestroyMenu(sub);
        return nullptr;
    }
    info.hSubMenu = sub;
    if (!SetMenuItemInfoA(entry->Owner, (UINT)entry->Position, TRUE, &info)) {
        DestroyMenu(sub);
        return nullptr;
    }
    return sub;
}

int FindMenuItem(const char *text, int id, HMENU menu, HMENU *foundMenu, int *foundPosition)
{
    if (!g_System.MenuEnabled)
        return -1;
    // Searches the live menu rather than the table. Returns 1 when found, with foundMenu and
    // foundPosition set; 0 when not found; and -1 when the menu is disabled or unreadable.
    return ForEachMenuItem(menu, [&](int position, const MENUITEMINFOA &info) {
        if (MatchesEntry(g_MenuText, (uint16_t)info.wID, text, id)) {
            *foundMenu = menu;
            *foundPosition = position;
            return 1;
        }
        // The submenu is searched before the next item (depth first).
        return info.hSubMenu != nullptr ? FindMenuItem(text, id, info.hSubMenu, foundMenu, foundPosition) : 0;
    });
}

int IsMenuBarWanted()
{
    // No window, a disabled menu or a hidden setting always wins. Next comes the full-screen menu
    // setting, then windowed mode or the cursor near the top.
    if (g_System.MainWindow == nullptr || !g_System.MenuEnabled || g_System.MenuHidden)
        return 0;
    if (g_System.FullScreenMenu)
        return 1;
    return g_System.WindowMode || g_System.CursorNearTop != 0 ? 1 : 0;
}

int GetMenuShownSetting() { return g_System.MenuHidden ? 0 : 1; }

int ShowMenuBar(int flag)
{
    if (!g_System.MenuEnabled)
        return 0;
    // The setting is stored even when no window exists yet, and IsMenuBarWanted reads it.
    g_System.MenuHidden = flag == 0 ? 1 : 0;
    if (g_System.MainWindow == nullptr)
        return 0;
    int wanted = IsMenuBarWanted();
    // Nothing is done while the wanted state matches the one last applied.
    if (wanted == g_System.MenuLastWanted)
        return 0;
    if (wanted != g_System.MenuAttached) {
        AttachMenu(wanted);
        if (g_System.WindowMode)
            ApplyWindowStyle(); // the bar changes the client area
    }
    UpdateWindow(g_System.MainWindow);
    g_System.MenuLastWanted = wanted;
    return 0;
}

int EnableMenu(int flag)
{
    if (flag == g_System.MenuEnabled)
        return 0;
    if (flag) {
        if (g_System.Menu == nullptr) {
            g_System.Menu = CreateMenu();
            if (g_System.Menu == nullptr)
                return -1;
        }
        g_System.MenuEnabled = 1;
        // Reset so that the ShowMenuBar call below sees a change when the bar is wanted.
        g_System.MenuLastWanted = 0;
        ShowMenuBar(1);
    } else {
        if (g_System.Menu != nullptr) {
            // Runs while MenuEnabled is still 1, since ShowMenuBar does nothing for a disabled
            // menu.
            ShowMenuBar(0);
            if (g_System.MenuAttached && g_System.MainWindow != nullptr)
                AttachMenu(0); // attached by the full-screen step behind ShowMenuBar's back
            DestroyMenu(g_System.Menu);
            g_System.Menu = nullptr;
        }
        g_System.MenuEnabled = 0;
    }
    // Both switches clear the chosen ids and the item table, so items must be registered again.
    g_System.ChosenMenuIdCount = 0;
    g_System.MenuTableCount = 0;
    return 0;
}

int UpdateFullScreenMenu()
{
    // Only full-screen mode without a fixed full-screen menu follows the cursor.
    if (g_System.WindowMode || g_System.FullScreenMenu || g_System.MainWindow == nullptr)
        return 0;
    int x, y;
    GetCursorClientPos(&x, &y);
    // With Direct3D in use the bar is attached and left attached, and the cursor setting is
    // applied only below row 60.
    if (g_ScreenHooks.Direct3DInUse && g_ScreenHooks.Direct3DInUse()) {
        if (g_System.MenuEnabled && g_System.Menu != nullptr && !g_System.MenuAttached)
            AttachMenu(1);
        if (y > FULL_SCREEN_MENU_ROWS)
            ShowMouseCursor(g_System.CursorVisibleSetting);
        return 0;
    }
    // Set first because ShowMouseCursor and ShowMenuBar both ask IsMenuBarWanted. At row 30 an
    // enabled, unhidden bar is wanted, and the cursor is shown whatever its setting.
    g_System.CursorNearTop = y < FULL_SCREEN_MENU_ROWS ? 1 : 0;
    if (g_ScreenHooks.ReapplyDialogMode)
        g_ScreenHooks.ReapplyDialogMode();
    ShowMouseCursor(g_System.CursorVisibleSetting);
    ShowMenuBar(GetMenuShownSetting());
    return 0;
}

// The window mode changed: the bar belongs to windowed mode unless the
// full-screen step shows it.
void FollowWindowModeWithMenu(int windowed)
{
    if (!g_System.MenuEnabled || g_System.Menu == nullptr || g_System.MainWindow == nullptr)
        return;
    // MenuLastWanted is set too, so a later ShowMenuBar with the same wanted state does nothing.
    AttachMenu(windowed);
    g_System.MenuLastWanted = windowed;
}

int OnMenuOrToolbarCommand(WPARAM wParam)
{
    const int TOOLBAR_COMMAND_BASE = 0x500;
    int command = LOWORD(wParam);
    // Commands from 0x500 up go to the toolbar while it is in use, even when a menu item has such
    // an id. Command 0x503 looks up button 3, and only a button of kind 0 is marked clicked.
    if (g_System.ToolbarInUse && command >= TOOLBAR_COMMAND_BASE) {
        int index = FindToolbarButtonIndex(command - TOOLBAR_COMMAND_BASE);
        if (index >= 0 && g_System.ToolbarButtons[index].Kind == 0)
            g_System.ToolbarButtons[index].Clicked = 1;
        return 0;
    }
    if (!g_System.MenuEnabled)
        return 0;
    if (g_System.MenuCommandCallback != nullptr)
        g_System.MenuCommandCallback((uint16_t)command);
    // Both callbacks run when set. The named one gets an empty text when the id has no readable
    // item.
    if (g_System.NamedMenuCommandCallback != nullptr) {
        char text[MENU_TEXT_SIZE];
        if (GetMenuItemText(command, text) != 0)
            text[0] = '\0';
        g_System.NamedMenuCommandCallback(text, (uint16_t)command);
    }
    // Each id is kept once, and once the list is full new ids are dropped.
    if (g_System.ChosenMenuIdCount < CHOSEN_MENU_ID_MAX) {
        for (int i = 0; i < g_System.ChosenMenuIdCount; ++i)
            if (g_System.ChosenMenuIds[i] == (uint32_t)command)
                return 0;
        g_System.ChosenMenuIds[g_System.ChosenMenuIdCount++] = (uint32_t)command;
    }
    return 0;
}

void SetMenuForTest(HMENU menu) { g_System.Menu = menu; }
void SetMenuCallbacksForTest(MenuCommandFunc command, NamedMenuCommandFunc named)
{
    g_System.MenuCommandCallback = command;
    g_System.NamedMenuCommandCallback = named;
}
void SetAcceleratorTableForTest(HACCEL table) { g_System.AcceleratorTable = table; }
void SetFullScreenMenuForTest(int flag) { g_System.FullScreenMenu = flag; }
void MarkFullScreenForTest(int fullScreen) { g_System.WindowMode = fullScreen ? 0 : 1; }

} // namespace Vornel
