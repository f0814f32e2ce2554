// Input start-up and shut-down: DirectInput 7, else 8, else the winmm
// joystick functions and the Windows key state.
#include "input/VnInputInternal.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <objbase.h>
#include <string.h>

namespace Vornel {

InputState g_Input;

namespace {

// Set only by the test setters at the end of the file. Zero values mean every version may be
// tried, no failure is forced and the clock is timeGetTime.
struct InputTestHooks {
    int32_t UnavailableVersions;
    int32_t Failure;
    DWORD (*Clock)();
};
InputTestHooks g_Hooks;
// Stops StartInput from running again inside itself while it is in progress, for example when
// messages are pumped during start-up. StopInput clears it before aborting.
int32_t g_Starting;

// One DirectInput version: how it is made and how its calls differ.
struct DirectInputVersion {
    const char *ProbeText;
    const char *FailureText;
    // When non-zero, a failed CoCreateInstance also logs the HRESULT.
    int32_t LogsErrorCode;
    // The bit in InputTestHooks::UnavailableVersions that makes this version fail as though its
    // class were not registered.
    int32_t UnavailableBit;
    const CLSID *Class;
    const IID *Interface;
    DWORD Version;
    HRESULT (*Initialize)(IUnknown *object, HINSTANCE instance, DWORD version);
    HRESULT (*CreateDevice)(IUnknown *object, REFGUID guid, IDirectInputDevice7A **out);
    HRESULT (*EnumPads)(IUnknown *object, LPDIENUMDEVICESCALLBACKA callback);
};

IDirectInput7A *AsInput7(IUnknown *object) { return static_cast<IDirectInput7A *>(object); }
IDirectInput8A *AsInput8(IUnknown *object) { return static_cast<IDirectInput8A *>(object); }

HRESULT Initialize7(IUnknown *o, HINSTANCE instance, DWORD version) { return AsInput7(o)->Initialize(instance, version); }
HRESULT Initialize8(IUnknown *o, HINSTANCE instance, DWORD version) { return AsInput8(o)->Initialize(instance, version); }

HRESULT CreateDevice7(IUnknown *o, REFGUID guid, IDirectInputDevice7A **out)
{
    // Asks for the version 7 device interface explicitly through CreateDeviceEx.
    return AsInput7(o)->CreateDeviceEx(guid, IID_IDirectInputDevice7A, (void **)out, nullptr);
}

// The version 8 device extends the version 7 one, so one pointer type serves both.
HRESULT CreateDevice8(IUnknown *o, REFGUID guid, IDirectInputDevice7A **out)
{
    IDirectInputDevice8A *device = nullptr;
    HRESULT result = AsInput8(o)->CreateDevice(guid, &device, nullptr);
    *out = device;
    return result;
}

HRESULT EnumPads7(IUnknown *o, LPDIENUMDEVICESCALLBACKA callback)
{
    return AsInput7(o)->EnumDevices(DIDEVTYPE_JOYSTICK, callback, nullptr, DIEDFL_ATTACHEDONLY);
}

HRESULT EnumPads8(IUnknown *o, LPDIENUMDEVICESCALLBACKA callback)
{
    return AsInput8(o)->EnumDevices(DI8DEVCLASS_GAMECTRL, callback, nullptr, DIEDFL_ATTACHEDONLY);
}

const DirectInputVersion DIRECTINPUT_7 = {
    "DirectInput7 の取得中... ", "取得に失敗。\n", 1, 1, &CLSID_DirectInput, &IID_IDirectInput7A, 0x0700,
    Initialize7, CreateDevice7, EnumPads7,
};
const DirectInputVersion DIRECTINPUT_8 = {
    "DirectInput8 の取得を試みます...", "取得に失敗。", 0, 2, &CLSID_DirectInput8, &IID_IDirectInput8A, 0x0800,
    Initialize8, CreateDevice8, EnumPads8,
};

// DirectInput8InUse is set only when version 8 was the one obtained, so every later device call
// goes through the matching table.
const DirectInputVersion &VersionInUse() { return g_Input.DirectInput8InUse ? DIRECTINPUT_8 : DIRECTINPUT_7; }

HINSTANCE ModuleInstance()
{
    return g_System.ModuleInstance != nullptr ? g_System.ModuleInstance : GetModuleHandleA(nullptr);
}

// Creates and initialises one version; null when it cannot be had.
IUnknown *TryDirectInput(const DirectInputVersion &version)
{
    AppendLog(version.ProbeText);
    IUnknown *object = nullptr;
    HRESULT result = REGDB_E_CLASSNOTREG;
    // With the test bit set, CoCreateInstance is skipped and the result stays REGDB_E_CLASSNOTREG,
    // taking the normal failure path.
    if (!(g_Hooks.UnavailableVersions & version.UnavailableBit))
        result = CoCreateInstance(*version.Class, nullptr, CLSCTX_INPROC_SERVER, *version.Interface,
                                  (void **)&object);
    if (FAILED(result) || object == nullptr) {
        AppendLog(version.FailureText);
        if (version.LogsErrorCode)
            AppendLogFormat("エラーコード 0x%x\n", (unsigned)result);
        return nullptr;
    }
    AppendLog("成功\n");
    IndentLog();
    AppendLog("引き続き初期化処理... ");
    if (FAILED(version.Initialize(object, ModuleInstance(), version.Version))) {
        AppendLog("初期化に失敗。");
        // An object that was created but could not be initialised is released here, so the caller
        // sees only null.
        object->Release();
        UnindentLog();
        return nullptr;
    }
    AppendLog("初期化成功\n");
    UnindentLog();
    return object;
}

// Leaves the log indented for the device set-up when an object was had.
IUnknown *OpenDirectInput()
{
    AppendLog("DirectInput関係初期化処理\n");
    IndentLog();
    IUnknown *object = TryDirectInput(DIRECTINPUT_7);
    if (object == nullptr) {
        // Version 8 is tried only when version 7 could not be had. DirectInput8InUse was zeroed by
        // ResetInputState before this point.
        object = TryDirectInput(DIRECTINPUT_8);
        g_Input.DirectInput8InUse = object != nullptr;
    }
    if (object == nullptr) {
        AppendLog("DirectInput を使用しません。\n");
        UnindentLog();
        // Recorded so that later start-ups skip probing, since ResetInputState keeps
        // NoDirectInput.
        g_Input.NoDirectInput = 1;
    }
    return object;
}

void ReleaseDevice(IDirectInputDevice7A **device)
{
    // The pointer is nulled after release, so a second call on the same field does nothing.
    if (*device == nullptr)
        return;
    (*device)->Unacquire();
    (*device)->Release();
    *device = nullptr;
}

// Everything the DirectInput branch made, in the shut-down order.
void ReleaseDirectInputParts()
{
    // Releases pads, then the keyboard and its event, then the mouse, and the DirectInput object
    // last.
    ReleasePads();
    ReleaseDevice(&g_Input.Keyboard);
    if (g_Input.KeyboardEvent != nullptr) {
        CloseHandle(g_Input.KeyboardEvent);
        g_Input.KeyboardEvent = nullptr;
    }
    ReleaseDevice(&g_Input.Mouse);
    // The no-DirectInput marker is not an object, so Release is called only on a real one. The
    // field is cleared either way.
    if (IsDirectInputStarted())
        g_Input.DirectInput->Release();
    g_Input.DirectInput = nullptr;
}

// Frees whatever DirectInput parts exist and clears g_Starting, then ends the process through
// AbortWithLog.
[[noreturn]] void StopInput(const char *text)
{
    ReleaseDirectInputParts();
    g_Starting = 0;
    AbortWithLog(text);
}

IDirectInputDevice7A *CreateSetUpDevice(REFGUID guid, int failure, const DIDATAFORMAT *format,
                                        const char *createText, const char *formatText,
                                        const char *levelText)
{
    // The matching test failure forces the "cannot create" path without calling DirectInput.
    IDirectInputDevice7A *device = g_Hooks.Failure == failure ? nullptr : CreateSystemDevice(guid);
    if (device == nullptr)
        StopInput(createText);
    if (FAILED(device->SetDataFormat(format))) {
        // The device is not yet stored in g_Input, so it must be released here. StopInput's own
        // release does not reach it.
        device->Release();
        StopInput(formatText);
    }
    if (FAILED(device->SetCooperativeLevel(g_System.MainWindow, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND))) {
        device->Release();
        StopInput(levelText);
    }
    return device;
}

void StartMouse()
{
    AppendLog("マウスデバイスの初期化... ");
    g_Input.Mouse = CreateSetUpDevice(GUID_SysMouse, INPUT_FAIL_MOUSE_DEVICE, &c_dfDIMouse2,
                                      "マウスデバイスの取得に失敗しました",
                                      "マウスデバイスのデータ形式の設定に失敗しました",
                                      "マウスデバイスの協調レベルの設定に失敗しました");
    AppendLog("初期化成功\n");
    g_Input.LastKeyboardRefresh = InputClock();
}

// -1 when the notification event cannot be set up.
int StartKeyboard()
{
    AppendLog("キーボードデバイスの初期化... ");
    IDirectInputDevice7A *keyboard = CreateSetUpDevice(
        GUID_SysKeyboard, INPUT_FAIL_KEYBOARD_DEVICE, &c_dfDIKeyboard, "キーボードデバイスの取得に失敗しました",
        "キーボードデバイスのデータ形式の設定に失敗しました", "キーボードデバイスの協調レベルの設定に失敗しました");
    // Stored before any later step can fail, so StopInput or the caller's release covers it.
    g_Input.Keyboard = keyboard;
    DIPROPDWORD buffer = {};
    FillPropertyHeader(&buffer.diph, sizeof(buffer), 0, DIPH_DEVICE);
    // Asks DirectInput for a buffer of 100 keyboard events. A failure here is only logged and
    // start-up goes on.
    buffer.dwData = 100;
    if (FAILED(keyboard->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph)))
        AppendLog("キーボードのプロパティ設定に失敗しました\n");
    // A manual-reset event that starts non-signalled.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HRESULT result = E_FAIL;
    if (event != nullptr && g_Hooks.Failure != INPUT_FAIL_KEYBOARD_EVENT)
        result = keyboard->SetEventNotification(event);
    // DI_POLLEDDEVICE counts as success as well as DI_OK.
    if (result != DI_OK && result != DI_POLLEDDEVICE) {
        if (event != nullptr)
            CloseHandle(event);
        AppendLog("キーボードイベントのセットアップが失敗しました\n");
        return -1;
    }
    g_Input.KeyboardEvent = event;
    // A second Acquire is tried only when the first fails. If both fail, the process ends.
    if (FAILED(keyboard->Acquire()) && FAILED(keyboard->Acquire()))
        StopInput("キーボードデバイスの取得に失敗しました");
    AppendLog("初期化成功\n");
    g_Input.LastKeyboardRefresh = InputClock();
    return 0;
}

int StartDirectInputDevices()
{
    BringWindowToTop(g_System.MainWindow);
    PumpWindowMessages();
    EnumeratePads();
    StartMouse();
    // Pads are set up first, then the mouse, then the keyboard unless KeyboardWithoutDirectInput
    // is set. A failed keyboard event is the only case that returns rather than aborting.
    if (!g_Input.KeyboardWithoutDirectInput && StartKeyboard() != 0) {
        // Nothing half-made stays: input is not started and a later call may try again.
        ReleaseDirectInputParts();
        // Balances the indent that OpenDirectInput left open, on both the failure and the success
        // path.
        UnindentLog();
        return -1;
    }
    UnindentLog();
    AppendLog("DirectInput 関連の初期化は正常に終了しました\n");
    return 0;
}

void StartWinmmPads()
{
    IndentLog();
    int found = 0;
    // Counts identifiers from 0 up to the first one that reports an error, so a gap ends the
    // search.
    for (UINT id = 0; id < PAD_MAX; ++id) {
        JOYCAPSA caps;
        if (joyGetDevCapsA(id, &caps, sizeof(caps)) != JOYERR_NOERROR)
            break;
        g_Input.Pads[id].HasZAndR = (caps.wCaps & JOYCAPS_HASZ) && (caps.wCaps & JOYCAPS_HASR);
        ++found;
    }
    AppendLogFormat("パッドの数は %d 個です\n", found);
    UnindentLog();
    // The marker makes IsInputStarted true while IsDirectInputStarted stays false.
    g_Input.DirectInput = INPUT_STARTED_WITHOUT_DI;
    AppendLog("入力関連の初期化をしました\n");
    g_Input.PadCount = PAD_MAX; // every identifier is read later
}

// Zero the record but the switches and the key-to-pad table.
void ResetInputState()
{
    // kept is static, so the copy of this large record lives outside the stack.
    static InputState kept;
    kept = g_Input;
    memset(&g_Input, 0, sizeof(g_Input));
    // Only the three switches and the key-to-pad table survive. Every device, pad, key state and
    // KeyboardWithoutDirectInput goes back to zero.
    g_Input.NoDirectInput = kept.NoDirectInput;
    g_Input.NoForceFeedback = kept.NoForceFeedback;
    g_Input.DirectInputOnVista = kept.DirectInputOnVista;
    g_Input.KeyToPadTableMade = kept.KeyToPadTableMade;
    memcpy(g_Input.KeyToPadTable, kept.KeyToPadTable, sizeof(g_Input.KeyToPadTable));
}

void ReacquirePad(PadRecord &pad, int active)
{
    // DirectInput lets the cooperative level change only while the device is unacquired, hence the
    // Unacquire, set, Acquire order. An active window takes the pad exclusively in the foreground;
    // otherwise it is shared in the background.
    pad.Device->Unacquire();
    pad.Device->SetCooperativeLevel(g_System.MainWindow, active ? DISCL_EXCLUSIVE | DISCL_FOREGROUND
                                                                : DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
    pad.Device->Acquire();
}

} // namespace

DWORD InputClock() { return g_Hooks.Clock != nullptr ? g_Hooks.Clock() : timeGetTime(); }

// True for both a real DirectInput object and the no-DirectInput marker.
int IsInputStarted() { return g_Input.DirectInput != nullptr; }

int IsDirectInputStarted()
{
    return g_Input.DirectInput != nullptr && g_Input.DirectInput != INPUT_STARTED_WITHOUT_DI;
}

int InputStartWanted() { return !IsInputStarted() && !IsCloseRequested(); }

IDirectInputDevice7A *CreateSystemDevice(REFGUID guid)
{
    IDirectInputDevice7A *device = nullptr;
    // Null when there is no real DirectInput object or when the version's CreateDevice fails.
    if (!IsDirectInputStarted() || FAILED(VersionInUse().CreateDevice(g_Input.DirectInput, guid, &device)))
        return nullptr;
    return device;
}

int EnumeratePads()
{
    if (!IsDirectInputStarted())
        return -1;
    // Old pads are released and the count is reset before enumeration, so AddPadDevice rebuilds
    // the list from zero. The enumeration's result is not checked.
    ReleasePads();
    AppendLog("ジョイパッドの初期化... ");
    g_Input.PadCount = 0;
    VersionInUse().EnumPads(g_Input.DirectInput, AddPadDevice);
    AppendLog("ジョイパッドの初期化は正常に終了しました\n");
    return 0;
}

int StartInput()
{
    // A call while input is already started, or while StartInput is still running, returns 0 and
    // changes nothing.
    if (IsInputStarted() || g_Starting)
        return 0;
    g_Starting = 1;
    ResetInputState();
    IUnknown *object = g_Input.NoDirectInput ? nullptr : OpenDirectInput();
    int result = 0;
    if (object != nullptr) {
        g_Input.DirectInput = object;
        result = StartDirectInputDevices();
    } else {
        StartWinmmPads();
    }
    // The default key-to-pad table is written only once, because ResetInputState keeps both the
    // table and its flag across restarts.
    if (!g_Input.KeyToPadTableMade) {
        WriteDefaultKeyToPadTable();
        g_Input.KeyToPadTableMade = 1;
    }
    g_Starting = 0;
    // Returns -1 only when the keyboard event could not be set up. In that case DirectInput is
    // null again and a later call can retry.
    return result;
}

int EndInput()
{
    if (!IsInputStarted())
        return 0;
    if (IsDirectInputStarted()) {
        AppendLog("DirectInput 関連の終了処理... 完了\n");
        ReleaseDirectInputParts();
    } else {
        AppendLog("入力関連の終了処理... 完了\n");
    }
    // Also clears the winmm marker, so IsInputStarted is false after either branch.
    g_Input.DirectInput = nullptr;
    return 0;
}

int ReacquireInputDevices()
{
    if (!IsDirectInputStarted())
        return 0;
    int active = IsMainWindowActive();
    // Only pads holding a DirectInput device are reacquired, and the loop never goes past PAD_MAX.
    for (int i = 0; i < g_Input.PadCount && i < PAD_MAX; ++i)
        if (g_Input.Pads[i].Device != nullptr)
            ReacquirePad(g_Input.Pads[i], active);
    if (g_Input.Keyboard != nullptr) {
        g_Input.Keyboard->Unacquire();
        g_Input.Keyboard->Acquire();
    }
    return 0;
}

// These setters change state that the next StartInput reads; a call made after start-up does not
// change devices already made.
void SetNoDirectInputForTest(int flag) { g_Input.NoDirectInput = flag; }
void SetDirectInputUnavailableForTest(int versions) { g_Hooks.UnavailableVersions = versions; }
void SetDirectInputOnVistaForTest(int flag) { g_Input.DirectInputOnVista = flag; }
void SetInputFailureForTest(int failure) { g_Hooks.Failure = failure; }
void SetInputClockForTest(DWORD (*clock)()) { g_Hooks.Clock = clock; }

} // namespace Vornel
