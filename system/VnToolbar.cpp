// The windowed main window's toolbar: a common-controls toolbar across the
// top of the client area whose button pictures come from one bitmap strip.
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"
#include "image/VnImage.h"

#include <commctrl.h>
#include <string.h>

namespace Vornel {

namespace {

const int TOOLBAR_SEPARATOR = 3;

struct FullBitmapInfo {
    BITMAPINFOHEADER Header;
    RGBQUAD Colours[256];
};

// Pixels of a bitmap resource: a 40-byte info header, its colour table or
// bit-field masks, then the rows. Each part must lie inside the resource.
// The header and table are copied into a full 256-entry block, because the
// DIB maker reads a whole table for 8-bit pictures.
const void *ResourcePixels(const BITMAPINFOHEADER *header, DWORD size, FullBitmapInfo *info)
{
    if (size < sizeof(BITMAPINFOHEADER) || header->biSize != sizeof(BITMAPINFOHEADER))
        return nullptr;
    int bits = header->biBitCount;
    if (header->biWidth <= 0 || header->biHeight == 0 || header->biPlanes != 1 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return nullptr;
    if (header->biCompression != BI_RGB && header->biCompression != BI_BITFIELDS)
        return nullptr;
    uint64_t offset = sizeof(BITMAPINFOHEADER);
    if (bits <= 8) {
        uint64_t colours = header->biClrUsed != 0 ? header->biClrUsed : (1u << bits);
        if (colours > 256)
            return nullptr;
        offset += colours * 4;
    }
    if (header->biCompression == BI_BITFIELDS)
        offset += 12;
    uint64_t rows = header->biHeight < 0 ? -(int64_t)header->biHeight : header->biHeight;
    uint64_t stride = ((uint64_t)header->biWidth * bits + 31) / 32 * 4;
    if (offset + stride * rows > size)
        return nullptr;
    memset(info, 0, sizeof(*info));
    memcpy(info, header, (size_t)offset);
    return (const uint8_t *)header + offset;
}

HBITMAP LoadResourceBitmap(int resourceId)
{
    HMODULE module = g_System.ResourceModule != nullptr ? g_System.ResourceModule : GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(resourceId & 0xFFFF), MAKEINTRESOURCEA(2)); // RT_BITMAP
    if (found == nullptr)
        return nullptr;
    HGLOBAL loaded = LoadResource(module, found);
    const BITMAPINFOHEADER *header = loaded != nullptr ? (const BITMAPINFOHEADER *)LockResource(loaded) : nullptr;
    if (header == nullptr)
        return nullptr;
    FullBitmapInfo info;
    const void *pixels = ResourcePixels(header, SizeofResource(module, found), &info);
    if (pixels == nullptr)
        return nullptr;
    return (HBITMAP)CreateDIBGraph((const BITMAPINFO *)&info, pixels, 0, nullptr);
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
