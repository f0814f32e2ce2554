// The window's menu bar and toolbar as the window part sees them while the
// engine has neither: no menu is wanted and no toolbar takes up room.
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

namespace Vornel {

namespace {
HWND g_ToolbarWindow; // only a test puts a stand-in here
} // namespace

int IsMenuBarWanted() { return 0; }

int EnableMenu(int flag)
{
    (void)flag;
    return 0;
}

int UpdateFullScreenMenu() { return 0; }

int GetToolbarHeight()
{
    RECT rect;
    if (g_ToolbarWindow == nullptr || !GetWindowRect(g_ToolbarWindow, &rect))
        return 0;
    return rect.bottom - rect.top;
}

int CreateToolbarWindow(const char *path, int pictureCount, int resourceId)
{
    (void)pictureCount;
    if (path == nullptr && resourceId < 0) {
        g_ToolbarWindow = nullptr;
        return 0;
    }
    return -1;
}

void SetToolbarWindowForTest(HWND window) { g_ToolbarWindow = window; }

} // namespace Vornel
