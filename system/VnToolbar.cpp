// The windowed main window's toolbar: a common-controls toolbar across the
// top of the client area whose button pictures come from one bitmap strip.
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"
#include "image/VnImage.h"

#include <commctrl.h>

namespace Vornel {

namespace {

const int TOOLBAR_SEPARATOR = 3;

// A bitmap resource of the resource module (or the executable), its sizes
// checked against the resource by the shared reader.
HBITMAP LoadResourceBitmap(int resourceId)
{
    BITMAPINFO *header = nullptr;
    void *pixels = nullptr;
    if (ReadBitmapResource(resourceId & 0xFFFF, &header, &pixels) != 0)
        return nullptr;
    HBITMAP bitmap = (HBITMAP)CreateDIBGraph(header, pixels, 0, nullptr);
    TrackedFree(pixels);
    TrackedFree(header);
    return bitmap;
}

void RemoveToolbar()
{
    if (g_System.ToolbarWindow != nullptr)
        SendMessageA(g_System.ToolbarWindow, WM_CLOSE, 0, 0);
    g_System.ToolbarWindow = nullptr;
    if (g_System.ToolbarBitmap != nullptr)
        DeleteObject(g_System.ToolbarBitmap);
    g_System.ToolbarBitmap = nullptr;
    g_System.ToolbarInUse = 0;
}

// 0, or -1 when the toolbar window cannot be made (the bitmap is then released).
int MakeToolbar(HBITMAP bitmap, int pictureCount)
{
    InitCommonControls();
    HWND toolbar = CreateWindowExA(0, "ToolbarWindow32", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                                   g_System.MainWindow, nullptr, g_System.ModuleInstance, nullptr);
    if (toolbar == nullptr) {
        AppendLog("ツールバーウインドウの作成に失敗しました\n");
        DeleteObject(bitmap);
        return -1;
    }
    g_System.ToolbarWindow = toolbar;
    SendMessageA(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0); // 20 bytes on i686 only
    g_System.ToolbarInUse = 1;
    TBADDBITMAP add = {nullptr, (UINT_PTR)bitmap};
    SendMessageA(toolbar, TB_ADDBITMAP, (WPARAM)pictureCount, (LPARAM)&add);
    g_System.ToolbarBitmap = bitmap;
    g_System.ToolbarButtonCount = 0;
    return 0;
}

void ReplaceToolbarBitmap(HBITMAP bitmap, int pictureCount)
{
    TBREPLACEBITMAP replace = {nullptr, (UINT_PTR)g_System.ToolbarBitmap, nullptr, (UINT_PTR)bitmap, pictureCount};
    SendMessageA(g_System.ToolbarWindow, TB_REPLACEBITMAP, 0, (LPARAM)&replace);
    DeleteObject(g_System.ToolbarBitmap);
    g_System.ToolbarBitmap = bitmap;
}

} // namespace

int RemoveAllToolbarButtons()
{
    if (!g_System.ToolbarInUse)
        return -1;
    for (int i = 0; i < g_System.ToolbarButtonCount; ++i)
        SendMessageA(g_System.ToolbarWindow, TB_DELETEBUTTON, 0, 0);
    g_System.ToolbarButtonCount = 0;
    return 0;
}

int FindToolbarButtonIndex(int id)
{
    if (!g_System.ToolbarInUse)
        return -1;
    for (int i = 0; i < g_System.ToolbarButtonCount; ++i) {
        const ToolbarButtonRecord &button = g_System.ToolbarButtons[i];
        if (button.Kind != TOOLBAR_SEPARATOR && button.Id == id)
            return i;
    }
    return -1;
}

int GetToolbarHeight()
{
    RECT rect;
    if (g_System.ToolbarWindow == nullptr || !GetWindowRect(g_System.ToolbarWindow, &rect))
        return 0;
    return rect.bottom - rect.top;
}

// The toolbar sits at the top of the client area: the drawing area starts below it.
int GetClientScreenRect(RECT *rect)
{
    int toolbar = GetToolbarHeight();
    *rect = g_System.ClientRect;
    rect->top += toolbar;
    rect->bottom += toolbar;
    return 0;
}

int CreateToolbarWindow(const char *path, int pictureCount, int resourceId)
{
    bool removal = path == nullptr && resourceId < 0;
    if (removal && !g_System.ToolbarInUse)
        return 0;
    if (!g_System.WindowMode)
        return 0;
    if (!removal && pictureCount < 1)
        return -1; // the picture width is the strip's width divided by the count
    RemoveAllToolbarButtons();
    if (removal) {
        RemoveToolbar();
        FitWindowToDrawArea();
        return 0;
    }
    HBITMAP bitmap = path != nullptr ? (HBITMAP)LoadImageFileToDib(path, 0, nullptr) : nullptr;
    if (bitmap == nullptr && resourceId != -1)
        bitmap = LoadResourceBitmap(resourceId);
    if (bitmap == nullptr) {
        AppendLog("ツールバーのボタン用のビットマップファイルの読み込みに失敗しました\n");
        return -1;
    }
    BITMAP info;
    GetObjectA(bitmap, sizeof(info), &info);
    if (!g_System.ToolbarInUse) {
        if (MakeToolbar(bitmap, pictureCount) != 0)
            return -1;
    } else {
        ReplaceToolbarBitmap(bitmap, pictureCount);
    }
    SendMessageA(g_System.ToolbarWindow, TB_SETBITMAPSIZE, 0, MAKELONG(info.bmWidth / pictureCount, info.bmHeight));
    SelectWindowStyle(6);
    FitWindowToDrawArea();
    return 0;
}

void SetToolbarWindowForTest(HWND window) { g_System.ToolbarWindow = window; }

int AddToolbarButtonForTest(const ToolbarButtonRecord &record)
{
    if (g_System.ToolbarButtonCount >= TOOLBAR_BUTTON_MAX)
        return -1;
    g_System.ToolbarButtons[g_System.ToolbarButtonCount++] = record;
    return 0;
}

} // namespace Vornel
