// Keyboard state by DirectInput scan code, refreshed at most once per
// millisecond from DirectInput or the Windows key state.
#include "input/VnInputInternal.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <string.h>

namespace Vornel {

namespace {

// Virtual key -> DirectInput scan code on the Japanese 106-key layout. The
// flag (0 character keys, 1 the others) is read by nothing.
struct VirtualKeyRow {
    // VirtualKey indexes the 256-byte array from GetKeyboardState and ScanCode indexes
    // g_Input.KeyTable. Every ScanCode in the table is below 256.
    uint16_t VirtualKey, ScanCode, Flag;
};

// RefreshFromKeyState walks this table until the 0xFFFF row. VK_RETURN has two rows (0x1C and
// 0x9C), so on the key-state path both scan codes carry the same Enter state. Each row copies the
// whole key-state byte: the held bit 0x80 and the low toggle bit both land in KeyTable, and
// readers here test only 0x80.
const VirtualKeyRow VIRTUAL_KEY_TABLE[] = {
    {'A', 0x1E, 0}, {'B', 0x30, 0}, {'C', 0x2E, 0}, {'D', 0x20, 0}, {'E', 0x12, 0}, {'F', 0x21, 0},
    {'G', 0x22, 0}, {'H', 0x23, 0}, {'I', 0x17, 0}, {'J', 0x24, 0}, {'K', 0x25, 0}, {'L', 0x26, 0},
    {'M', 0x32, 0}, {'N', 0x31, 0}, {'O', 0x18, 0}, {'P', 0x19, 0}, {'Q', 0x10, 0}, {'R', 0x13, 0},
    {'S', 0x1F, 0}, {'T', 0x14, 0}, {'U', 0x16, 0}, {'V', 0x2F, 0}, {'W', 0x11, 0}, {'X', 0x2D, 0},
    {'Y', 0x15, 0}, {'Z', 0x2C, 0}, {'0', 0x0B, 0}, {'1', 0x02, 0}, {'2', 0x03, 0}, {'3', 0x04, 0},
    {'4', 0x05, 0}, {'5', 0x06, 0}, {'6', 0x07, 0}, {'7', 0x08, 0}, {'8', 0x09, 0}, {'9', 0x0A, 0},
    {VK_LEFT, 0xCB, 0}, {VK_UP, 0xC8, 0}, {VK_RIGHT, 0xCD, 0}, {VK_DOWN, 0xD0, 0},
    {VK_OEM_PLUS, 0x27, 0}, {VK_OEM_1, 0x92, 0}, {VK_OEM_4, 0x1A, 0}, {VK_OEM_6, 0x1B, 0},
    {VK_OEM_3, 0x91, 0}, {VK_OEM_102, 0x2B, 0}, {VK_OEM_COMMA, 0x33, 0}, {VK_OEM_MINUS, 0x0C, 0},
    {VK_OEM_5, 0x7D, 0}, {VK_OEM_PERIOD, 0x34, 0}, {VK_OEM_2, 0x35, 0}, {VK_DELETE, 0xD3, 0},
    {VK_ESCAPE, 0x01, 0}, {VK_SPACE, 0x39, 0}, {VK_BACK, 0x0E, 0}, {VK_TAB, 0x0F, 0},
    {VK_RETURN, 0x1C, 0}, {VK_NUMPAD0, 0x52, 1}, {VK_NUMPAD1, 0x4F, 1}, {VK_NUMPAD2, 0x50, 1},
    {VK_NUMPAD3, 0x51, 1}, {VK_NUMPAD4, 0x4B, 1}, {VK_NUMPAD5, 0x4C, 1}, {VK_NUMPAD6, 0x4D, 1},
    {VK_NUMPAD7, 0x47, 1}, {VK_NUMPAD8, 0x48, 1}, {VK_NUMPAD9, 0x49, 1}, {VK_MULTIPLY, 0x37, 1},
    {VK_ADD, 0x4E, 1}, {VK_SUBTRACT, 0x4A, 1}, {VK_DECIMAL, 0x53, 1}, {VK_DIVIDE, 0xB5, 1},
    {VK_RETURN, 0x9C, 1}, {VK_LSHIFT, 0x2A, 1}, {VK_RSHIFT, 0x36, 1}, {VK_LCONTROL, 0x1D, 1},
    {VK_RCONTROL, 0x9D, 1}, {VK_PRIOR, 0xC9, 1}, {VK_NEXT, 0xD1, 1}, {VK_END, 0xCF, 1},
    {VK_HOME, 0xC7, 1}, {VK_INSERT, 0xD2, 1}, {VK_LMENU, 0x38, 1}, {VK_RMENU, 0xB8, 1},
    {VK_SCROLL, 0x46, 1}, {VK_CAPITAL, 0x3A, 1}, {VK_PAUSE, 0xC5, 1}, {VK_F1, 0x3B, 1},
    {VK_F2, 0x3C, 1}, {VK_F3, 0x3D, 1}, {VK_F4, 0x3E, 1}, {VK_F5, 0x3F, 1}, {VK_F6, 0x40, 1},
    {VK_F7, 0x41, 1}, {VK_F8, 0x42, 1}, {VK_F9, 0x43, 1}, {VK_F10, 0x44, 1}, {VK_F11, 0x57, 1},
    {VK_F12, 0x58, 1}, {0xFFFF, 0, 0},
};

// This is the scan code the table gives VK_RSHIFT. RefreshFromDirectInput overwrites this slot
// from the key state after each device read.
const int SCAN_RSHIFT = 0x36;
// CheckAnyInput returns this code when F10Held is set. It is the same code the table gives VK_F10.
const int SCAN_F10 = 0x44;

// Set while a refresh runs: the refresh pumps, and the pump refreshes.
int32_t g_Refreshing;

// The key state is used when DirectInput is off or not wanted for the keyboard, or no keyboard
// device exists. It is also used on Vista and later unless DirectInputOnVista is set.
// GetMouseButtons applies the same Vista rule to the mouse.
bool UsesKeyState()
{
    return g_Input.NoDirectInput || g_Input.KeyboardWithoutDirectInput || g_Input.Keyboard == nullptr ||
           (!g_Input.DirectInputOnVista && g_System.OsVersion >= OSVER_VISTA);
}

// GetKeyboardState reports the calling thread's view of the keys, so only the main thread
// refreshes. LastKeyboardRefresh is stamped before the pump and the read. A pump that reports
// nonzero, or a failed GetKeyboardState, still uses up this millisecond, and KeyTable keeps its
// old contents. The function returns 1 only when the table was rewritten.
int RefreshFromKeyState()
{
    if (GetCurrentThreadId() != g_System.MainThreadId)
        return 0;
    DWORD now = InputClock();
    if (now == g_Input.LastKeyboardRefresh)
        return 0;
    g_Input.LastKeyboardRefresh = now;
    if (PumpWindowMessages() != 0)
        return 0;
    BYTE state[256];
    if (!GetKeyboardState(state))
        return 0;
    // Scan codes without a table row stay at 0 and read as released.
    memset(g_Input.KeyTable, 0, sizeof(g_Input.KeyTable));
    for (const VirtualKeyRow *row = VIRTUAL_KEY_TABLE; row->VirtualKey != 0xFFFF; ++row)
        g_Input.KeyTable[row->ScanCode] = state[row->VirtualKey];
    // Shifting by 7 turns the held bit into 0 or 1. MouseFromKeyStateValid tells GetMouseButtons
    // to use these cached bits instead of reading the key state again.
    g_Input.MouseLeft = state[VK_LBUTTON] >> 7;
    g_Input.MouseRight = state[VK_RBUTTON] >> 7;
    g_Input.MouseMiddle = state[VK_MBUTTON] >> 7;
    g_Input.MouseFromKeyStateValid = 1;
    return 1;
}

// A signalled keyboard event forces a read even within the same millisecond. LastKeyboardRefresh
// is stamped only after a successful read, so a failed read is tried again on the next call. A
// failed GetDeviceState gets one Acquire and one retry. If both fail, the function returns 0 and
// KeyTable keeps its last contents.
int RefreshFromDirectInput()
{
    DWORD now = InputClock();
    HANDLE event = g_Input.KeyboardEvent;
    bool signalled = event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    if (now == g_Input.LastKeyboardRefresh && !signalled)
        return 0;
    if (PumpWindowMessages() != 0)
        return 0;
    IDirectInputDevice7A *keyboard = g_Input.Keyboard;
    if (!IsDirectInputStarted() || keyboard == nullptr)
        return 0;
    if (FAILED(keyboard->GetDeviceState(sizeof(g_Input.KeyTable), g_Input.KeyTable))) {
        if (FAILED(keyboard->Acquire()) ||
            FAILED(keyboard->GetDeviceState(sizeof(g_Input.KeyTable), g_Input.KeyTable)))
            return 0;
    }
    g_Input.LastKeyboardRefresh = now;
    // Reset after a successful read, so that the next signal reflects new device data.
    if (event != nullptr)
        ResetEvent(event);
    // The right Shift key comes from the key state on this path too.
    BYTE state[256];
    if (GetKeyboardState(state))
        g_Input.KeyTable[SCAN_RSHIFT] = state[VK_RSHIFT];
    return 1;
}

// CheckAnyInput never reports these codes as held. 0x3A is the code the table gives VK_CAPITAL.
bool IsSkippedByAnyInput(int code) { return code == 0x3A || code == 0x70 || code == 0x94; }

// GetCursorClientPos gives client coordinates, and they are compared with the client rectangle's
// width and height. A point on the right or bottom edge therefore counts as inside. The result is
// true only when the cursor is inside, the main window is active and some mouse button is held.
bool MouseButtonInClient()
{
    int x = 0, y = 0;
    GetCursorClientPos(&x, &y);
    RECT client;
    GetClientScreenRect(&client);
    return x >= 0 && y >= 0 && IsMainWindowActive() && x <= client.right - client.left &&
           y <= client.bottom - client.top && GetMouseButtons() != 0;
}

} // namespace

// g_Refreshing makes a re-entrant call from the pump return 0 without touching KeyTable. The
// result is the chosen path's: 1 when the table was refreshed, 0 when the call was skipped or
// failed.
int RefreshKeyboardState()
{
    if (g_Refreshing)
        return 0;
    g_Refreshing = 1;
    int result = UsesKeyState() ? RefreshFromKeyState() : RefreshFromDirectInput();
    g_Refreshing = 0;
    return result;
}

// Returns 1 or 0. Before input has started, the call starts it, so only later calls can see keys.
int IsKeyDown(int scanCode)
{
    if (scanCode < 0 || scanCode > 255)
        return 0;
    WaitWhileInactive();
    if (!IsInputStarted()) {
        // A lazy start answers nothing held, whether it worked or not.
        if (!IsCloseRequested())
            StartInput();
        return 0;
    }
    RefreshKeyboardState();
    return (g_Input.KeyTable[scanCode] & 0x80) ? 1 : 0;
}

// Shift as the text entries read it: no wait and no start, since they run
// inside the pump.
int IsShiftHeld()
{
    RefreshKeyboardState();
    // 0x2A is the scan code the table gives VK_LSHIFT.
    return ((g_Input.KeyTable[0x2A] | g_Input.KeyTable[SCAN_RSHIFT]) & 0x80) ? 1 : 0;
}

// Mask bit 1 checks the keyboard and then pads; mask bit 4 checks the mouse. The result is the
// lowest held scan code, SCAN_F10 when F10Held is set, -1 for a pad or mouse button, or 0 for
// nothing. Like IsKeyDown, the call that starts input reports nothing.
int CheckAnyInput(int mask)
{
    WaitWhileInactive();
    if (InputStartWanted()) {
        StartInput();
        return 0;
    }
    if (mask & 1) {
        RefreshKeyboardState();
        for (int code = 0; code < 256; ++code)
            if (!IsSkippedByAnyInput(code) && (g_Input.KeyTable[code] & 0x80))
                return code;
        InputDebugHook();
        if (g_Input.F10Held)
            return SCAN_F10;
        // Pads are numbered from 1. Without PAD_WITH_KEYS, GetPadInputBits reads only the pad
        // itself.
        for (int pad = 1; pad <= g_Input.PadCount; ++pad)
            if (GetPadInputBits(pad) != 0)
                return -1;
    }
    if ((mask & 4) && MouseButtonInClient())
        return -1;
    return 0;
}

// CheckAnyInput calls this after the key scan and before the F10 check.
void InputDebugHook() {}

// CheckAnyInput reads F10Held. Nothing here reads HookKey2Held. All four setters return 0.
int SetF10Held()
{
    g_Input.F10Held = 1;
    return 0;
}

int ClearF10Held()
{
    g_Input.F10Held = 0;
    return 0;
}

int SetHookKey2Held()
{
    g_Input.HookKey2Held = 1;
    return 0;
}

int ClearHookKey2Held()
{
    g_Input.HookKey2Held = 0;
    return 0;
}

} // namespace Vornel
