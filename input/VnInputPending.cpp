// Input services while no input part exists: no device, no keys held, and
// no room for input characters.
#include "input/VnInput.h"

namespace Vornel {

namespace {

struct PendingImeState {
    int32_t InUse;
    int32_t WasOpen;
    int32_t RestorePending;
};

PendingImeState g_PendingIme;

} // namespace

int StartInput() { return 0; }
int EndInput() { return 0; }
int InitCharCodeBuffer()
{
    AppendLog("文字コードバッファの初期化を行います... ");
    AppendLog("完了しました\n");
    return 0;
}
int RefreshKeyboardState() { return 0; }
// Until the devices exist, keys come from the system's key state: the first
// held key that has a scan code.
int CheckAnyInput(int mask)
{
    for (int key = 8; (mask & 1) && key < 256; ++key) {
        int scan = (int)MapVirtualKeyA((UINT)key, MAPVK_VK_TO_VSC);
        if (scan != 0 && (GetAsyncKeyState(key) & 0x8000))
            return scan;
    }
    return 0;
}
int PushInputChar(char) { return -1; }

LRESULT ImeMessageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

int IsImeInUse() { return g_PendingIme.InUse; }

int RequestImeRestoreIfOpen()
{
    if (g_PendingIme.InUse && g_PendingIme.WasOpen)
        g_PendingIme.RestorePending = 1;
    return 0;
}

int SetF10Held() { return 0; }
int ClearF10Held() { return 0; }
int SetHookKey2Held() { return 0; }
int ClearHookKey2Held() { return 0; }
int ReacquireInputDevices() { return 0; }
int ApplyPadVibration() { return 0; }
int TickPadVibration() { return 0; }
int ProcessTextEntryInput() { return 0; }
int DeleteAllTextEntries() { return 0; }

} // namespace Vornel
