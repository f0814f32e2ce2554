// Mouse cursor visibility and the cursor position in screen coordinates of
// the engine (client area below the toolbar, divided by the window scale).
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <shellapi.h>

namespace Vornel {

int ShowMouseCursor(int flag)
{
    if (flag != -1)
        g_System.CursorVisibleSetting = flag;
    int visible = (g_System.CursorVisibleSetting == 1 || IsMenuBarWanted()) ? 1 : 0;
    if (flag != -1 && visible == g_System.CursorShown)
        return 0;
    // Other code may have moved the system's show-count either way: walk it
    // to exactly the threshold instead of trusting one call.
    if (visible) {
        while (ShowCursor(TRUE) < 0) {
        }
    } else {
        while (ShowCursor(FALSE) >= 0) {
        }
    }
    if (g_System.MainWindow != nullptr)
        PostMessageA(g_System.MainWindow, WM_SETCURSOR, (WPARAM)g_System.MainWindow, 0);
    g_System.CursorShown = visible;
    return 0;
}

int GetCursorClientPos(int *x, int *y)
{
    POINT pos = {0, 0};
    GetCursorPos(&pos);
    int outX = pos.x, outY = pos.y;
    if (g_System.WindowMode) {
        double scaleX, scaleY;
        GetWindowScale(&scaleX, &scaleY);
        outX = DoubleToInt((pos.x - g_System.ClientRect.left) / scaleX);
        outY = DoubleToInt((pos.y - (GetToolbarHeight() + g_System.ClientRect.top)) / scaleY);
    }
    if (x)
        *x = outX;
    if (y)
        *y = outY;
    return 0;
}

int ClearDroppedFiles()
{
    for (int i = 0; i < g_System.DroppedFileCount; ++i) {
        TrackedFree(g_System.DroppedFiles[i]);
        g_System.DroppedFiles[i] = nullptr;
    }
    g_System.DroppedFileCount = 0;
    return 0;
}

void AcceptDroppedFilesForTest(int flag)
{
    if (g_System.MainWindow != nullptr)
        DragAcceptFiles(g_System.MainWindow, flag ? TRUE : FALSE);
}

} // namespace Vornel
