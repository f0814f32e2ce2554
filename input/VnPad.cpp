// Joypads through DirectInput or winmm, the keys assigned to them, the
// mouse buttons and the pads' two force-feedback effects.
#include "input/VnInputInternal.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <string.h>

namespace Vornel {

namespace {

// Input i of a row sets bit i in HeldKeyBits, and up to two scan codes can trigger it. A slot
// holding -1 has no key.
struct KeyToPadDefault {
    int32_t Input;
    int32_t Keys[2];
};

// Pad 1's keys; every other slot is -1.
const KeyToPadDefault KEY_TO_PAD_DEFAULTS[] = {
    {0, {0x50, 0xD0}},  {1, {0x4B, 0xCB}}, {2, {0x4D, 0xCD}}, {3, {0x48, 0xC8}}, {4, {0x2C, -1}},
    {5, {0x2D, -1}},    {6, {0x2E, -1}},   {7, {0x1E, -1}},   {8, {0x1F, -1}},   {9, {0x20, -1}},
    {10, {0x10, -1}},   {11, {0x11, -1}},  {12, {0x01, -1}},  {13, {0x39, -1}},
};

// Names of at most their field's size, whatever the source holds.
void CopyNameField(char *destination, const char *source)
{
    // The copy stops at INPUT_NAME_BYTES - 1 bytes and always ends with a terminator, so the
    // destination must have INPUT_NAME_BYTES bytes.
    int n = 0;
    while (n < INPUT_NAME_BYTES - 1 && source[n] != '\0') {
        destination[n] = source[n];
        ++n;
    }
    destination[n] = '\0';
}

// The axis at this offset is scaled to -1000..1000. PadStateBits looks only at the sign.
HRESULT SetAxisRange(IDirectInputDevice7A *device, DWORD axis)
{
    DIPROPRANGE range = {};
    FillPropertyHeader(&range.diph, sizeof(range), axis, DIPH_BYOFFSET);
    range.lMin = -1000;
    range.lMax = 1000;
    return device->SetProperty(DIPROP_RANGE, &range.diph);
}

// DirectInput takes the dead zone in units of 1/10000 of the range, so 2500 is a quarter. Stick
// positions that close to the center report 0 and set no direction bit.
HRESULT SetAxisDeadZone(IDirectInputDevice7A *device, DWORD axis)
{
    DIPROPDWORD zone = {};
    FillPropertyHeader(&zone.diph, sizeof(zone), axis, DIPH_BYOFFSET);
    zone.dwData = 2500;
    return device->SetProperty(DIPROP_DEADZONE, &zone.diph);
}

// X and Y must take their range and dead zone; Z and Rz may refuse.
bool SetUpAxes(IDirectInputDevice7A *device)
{
    // The comma expression logs and then returns false.
    if (FAILED(SetAxisRange(device, DIJOFS_X)))
        return AppendLog("ジョイパッドデバイスのＸ軸関係の設定に失敗しました\n"), false;
    if (FAILED(SetAxisRange(device, DIJOFS_Y)))
        return AppendLog("ジョイパッドデバイスのＹ軸関係の設定に失敗しました\n"), false;
    SetAxisRange(device, DIJOFS_Z);
    SetAxisRange(device, DIJOFS_RZ);
    if (FAILED(SetAxisDeadZone(device, DIJOFS_X)))
        return AppendLog("ジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました\n"), false;
    if (FAILED(SetAxisDeadZone(device, DIJOFS_Y)))
        return AppendLog("ジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました\n"), false;
    SetAxisDeadZone(device, DIJOFS_Z);
    SetAxisDeadZone(device, DIJOFS_RZ);
    return true;
}

// Both effects use the X and Y axes with direction 0 and run for an unlimited time until stopped.
// The sine effect has magnitude 10000 and a period of 1500000 µs (1.5 s). It rises from level 0
// over 0.5 s and fades over 1 s. The constant force reuses the same DIEFFECT with its envelope
// removed. An effect that cannot be created is left null, which SetEffectRunning and ReleaseEffect
// both accept.
void CreatePadEffects(IDirectInputDevice7A *device, PadRecord *pad)
{
    DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
    LONG direction[2] = {0, 0};
    DIENVELOPE envelope = {sizeof(DIENVELOPE), 0, 500000, 0, 1000000};
    DIPERIODIC periodic = {10000, 0, 0, 1500000};
    DIEFFECT effect = {};
    effect.dwSize = sizeof(effect);
    effect.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
    effect.dwDuration = INFINITE;
    effect.dwGain = DI_FFNOMINALMAX;
    effect.dwTriggerButton = DIEB_NOTRIGGER;
    effect.cAxes = 2;
    effect.rgdwAxes = axes;
    effect.rglDirection = direction;
    effect.lpEnvelope = &envelope;
    effect.cbTypeSpecificParams = sizeof(periodic);
    effect.lpvTypeSpecificParams = &periodic;
    if (FAILED(device->CreateEffect(GUID_Sine, &effect, &pad->PeriodicEffect, nullptr)))
        pad->PeriodicEffect = nullptr;

    DICONSTANTFORCE constant = {10000};
    effect.lpEnvelope = nullptr;
    effect.cbTypeSpecificParams = sizeof(constant);
    effect.lpvTypeSpecificParams = &constant;
    if (FAILED(device->CreateEffect(GUID_ConstantForce, &effect, &pad->ConstantEffect, nullptr))) {
        pad->ConstantEffect = nullptr;
        AppendLog("周期的エフェクトの作成に失敗しました。\n");
    }
}

// A null effect is skipped. The effect is stopped before release, and the pointer is nulled so a
// second call does nothing.
void ReleaseEffect(IDirectInputEffect **effect)
{
    if (*effect == nullptr)
        return;
    (*effect)->Stop();
    (*effect)->Release();
    *effect = nullptr;
}

// A pad that could not be added leaves nothing behind.
void DiscardPad(PadRecord *pad, IDirectInputDevice7A *device, HANDLE event)
{
    // The device and event are passed in because AddPadDevice calls this before pad.Device and
    // pad.Event are set. The memset leaves the record all zero, including its pointers.
    ReleaseEffect(&pad->ConstantEffect);
    ReleaseEffect(&pad->PeriodicEffect);
    device->Release();
    if (event != nullptr)
        CloseHandle(event);
    memset(pad, 0, sizeof(*pad));
}

// winmm data is translated into a DIJOYSTATE so that PadStateBits serves both paths. Z and R are
// filled only when HasZAndR is set. Button bit i becomes rgbButtons[i], for the first 24 buttons.
void FillStateFromWinmm(DIJOYSTATE *state, const JOYINFOEX &info, int hasZAndR)
{
    memset(state, 0, sizeof(*state));
    state->lX = ConvertWinmmAxis(info.dwXpos);
    state->lY = ConvertWinmmAxis(info.dwYpos);
    if (hasZAndR) {
        state->lZ = ConvertWinmmAxis(info.dwZpos);
        state->lRz = ConvertWinmmAxis(info.dwRpos);
    }
    for (int i = 0; i < 24; ++i)
        state->rgbButtons[i] = (info.dwButtons & (1u << i)) ? 0x80 : 0;
}

// Reads at most once per millisecond unless the pad's event is signalled. LastRefresh is stamped
// before the read, so a failed read waits for the next millisecond or signal. If the read fails,
// the pump runs and the device is reacquired once. The result is -1 when the pump reports nonzero
// or DirectInput is no longer started. Otherwise State holds either the new reading or its
// previous value, and the result is 0.
int RefreshDirectInputPad(PadRecord &pad, DWORD now)
{
    if (pad.Device == nullptr)
        return 0;
    bool signalled = pad.Event != nullptr && WaitForSingleObject(pad.Event, 0) == WAIT_OBJECT_0;
    if (now == pad.LastRefresh && !signalled)
        return 0;
    pad.LastRefresh = now;
    pad.Device->Poll();
    DIJOYSTATE state;
    if (SUCCEEDED(pad.Device->GetDeviceState(sizeof(state), &state))) {
        pad.State = state;
    } else {
        if (PumpWindowMessages() != 0 || !IsDirectInputStarted())
            return -1;
        if (SUCCEEDED(pad.Device->Acquire())) {
            if (PumpWindowMessages() != 0 || !IsDirectInputStarted())
                return -1;
            if (SUCCEEDED(pad.Device->GetDeviceState(sizeof(state), &state)))
                pad.State = state;
        }
    }
    if (pad.Event != nullptr)
        ResetEvent(pad.Event);
    return 0;
}

// The pad index is used as the winmm joystick id. A failed query zeroes State, so the pad reads as
// centered with no buttons.
int RefreshWinmmPad(int index, PadRecord &pad, DWORD now)
{
    if (now == pad.LastRefresh)
        return 0;
    pad.LastRefresh = now;
    JOYINFOEX info = {};
    info.dwSize = sizeof(info);
    info.dwFlags = JOY_RETURNALL;
    if (joyGetPosEx((UINT)index, &info) != JOYERR_NOERROR) {
        memset(&pad.State, 0, sizeof(pad.State));
        return 0;
    }
    FillStateFromWinmm(&pad.State, info, pad.HasZAndR);
    return 0;
}

// Bit layout: 0x1 Y above 0, 0x2 X below 0, 0x4 X above 0, 0x8 Y below 0, and buttons 0–23 in bits
// 4–27. Example: X = -600 with button 2 held gives 0x2 | 0x40 = 0x42.
uint32_t PadStateBits(const DIJOYSTATE &state)
{
    uint32_t bits = 0;
    if (state.lX < 0)
        bits |= 0x2;
    if (state.lX > 0)
        bits |= 0x4;
    if (state.lY < 0)
        bits |= 0x8;
    if (state.lY > 0)
        bits |= 0x1;
    for (int i = 0; i < 24; ++i)
        if (state.rgbButtons[i] & 0x80)
            bits |= 1u << (i + 4);
    return bits;
}

// Bit i is set when any slot of input i names a held key. Slots outside 0..255, such as the -1
// fill, are skipped.
uint32_t HeldKeyBits(int table)
{
    uint32_t bits = 0;
    for (int i = 0; i < KEY_TO_PAD_INPUTS; ++i) {
        for (int slot = 0; slot < KEY_TO_PAD_SLOTS; ++slot) {
            int code = g_Input.KeyToPadTable[table][i][slot];
            if (code >= 0 && code < 256 && (g_Input.KeyTable[code] & 0x80)) {
                bits |= 1u << i;
                break;
            }
        }
    }
    return bits;
}

// g_Input.Mouse must not be null; GetMouseButtons checks this before calling. A failed read gets
// one Acquire and one retry, and returns 0 if that fails too. Button i becomes bit i.
int MouseButtonsFromDirectInput()
{
    DIMOUSESTATE2 state;
    IDirectInputDevice7A *mouse = g_Input.Mouse;
    if (FAILED(mouse->GetDeviceState(sizeof(state), &state))) {
        if (FAILED(mouse->Acquire()) || FAILED(mouse->GetDeviceState(sizeof(state), &state)))
            return 0;
    }
    int bits = 0;
    for (int i = 0; i < 8; ++i)
        if (state.rgbButtons[i] & 0x80)
            bits |= 1 << i;
    return bits;
}

// Acts only when the wanted state differs from *running. The flag follows the wanted state even
// for a null effect, so a missing effect is not retried each call. Start(1, 0) plays one
// iteration, and that iteration lasts until Stop.
void SetEffectRunning(IDirectInputEffect *effect, int32_t *running, bool wanted)
{
    if ((*running != 0) == wanted)
        return;
    if (effect != nullptr) {
        if (wanted)
            effect->Start(1, 0);
        else
            effect->Stop();
    }
    *running = wanted ? 1 : 0;
}

} // namespace

// Every byte is filled with -1, which makes every int32 slot -1. Only table 0, used for pad 1 and
// pad 0, then gets the defaults.
void WriteDefaultKeyToPadTable()
{
    FillBytes(g_Input.KeyToPadTable, -1, (int32_t)sizeof(g_Input.KeyToPadTable));
    for (const KeyToPadDefault &row : KEY_TO_PAD_DEFAULTS)
        for (int slot = 0; slot < 2; ++slot)
            g_Input.KeyToPadTable[0][row.Input][slot] = row.Keys[slot];
}

// Maps winmm's 0..0xFFFF to -1000..1000, with 24576..40960 all reading as 0. Example: 12288 gives
// -(24576000 - 12288000) / 24576 = -500; 53248 gives (53248000 - 40960000) / 24576 = 500; 65534
// truncates to 999.
int32_t ConvertWinmmAxis(DWORD position)
{
    int64_t v = position;
    if (v == 0)
        return -1000;
    if (v == 0x7FFF)
        return 0;
    if (v == 0xFFFF)
        return 1000;
    if (v >= 24576 && v <= 40960)
        return 0;
    if (v < 24576)
        return (int32_t)(-(24576000 - v * 1000) / 24576);
    return (int32_t)((v * 1000 - 40960000) / 24576);
}

// Adds the milliseconds since the last tick to *elapsed and returns 1 once *elapsed reaches
// length. A repeated clock value returns 0 even when the time is already used up. Example: elapsed
// 900, last tick 5000, clock 5150 and length 1000 give elapsed 1050 and return 1.
int AdvanceVibrationTimer(int32_t *elapsed, int32_t *lastTick, int32_t length, int32_t clock)
{
    if (clock == *lastTick)
        return 0;
    if (clock < *lastTick) // the clock wrapped: count from here
        *lastTick = clock;
    *elapsed += clock - *lastTick;
    *lastTick = clock;
    return *elapsed >= length ? 1 : 0;
}

// Enumeration callback that fills g_Input.Pads[PadCount]. PadCount grows only at the end, so a
// rejected device leaves its slot zeroed for the next one. A failed cooperative level is only
// logged. DI_POLLEDDEVICE is accepted alongside DI_OK; RefreshDirectInputPad calls Poll on every
// read.
BOOL CALLBACK AddPadDevice(LPCDIDEVICEINSTANCEA instance, LPVOID)
{
    AppendLog("入力装置を見つけました\n");
    if (g_Input.PadCount >= PAD_MAX)
        return DIENUM_STOP;
    IDirectInputDevice7A *device = CreateSystemDevice(instance->guidInstance);
    if (device == nullptr) {
        AppendLog("入力装置の取得に失敗しました\n");
        return DIENUM_CONTINUE;
    }
    PadRecord &pad = g_Input.Pads[g_Input.PadCount];
    memset(&pad, 0, sizeof(pad));
    DIDEVICEINSTANCEA info = {};
    info.dwSize = sizeof(info);
    if (SUCCEEDED(device->GetDeviceInfo(&info))) {
        CopyNameField(pad.InstanceName, info.tszInstanceName);
        CopyNameField(pad.ProductName, info.tszProductName);
    }
    IndentLog();
    AppendLogFormat("デバイスの登録名:%s", pad.InstanceName);
    AppendLogFormat("デバイスの製品登録名:%s", pad.ProductName);
    UnindentLog();
    if (FAILED(device->SetDataFormat(&c_dfDIJoystick))) {
        AppendLog("ジョイパッドデバイスではありませんでした、又は設定に失敗しました\n");
        DiscardPad(&pad, device, nullptr);
        return DIENUM_CONTINUE;
    }
    if (FAILED(device->SetCooperativeLevel(g_System.MainWindow, DISCL_EXCLUSIVE | DISCL_FOREGROUND)))
        AppendLog("ジョイパッドデバイスの協調レベルの設定に失敗しました\n");
    if (!SetUpAxes(device)) {
        DiscardPad(&pad, device, nullptr);
        return DIENUM_CONTINUE;
    }
    if (!g_Input.NoForceFeedback)
        CreatePadEffects(device, &pad);
    pad.Vibrating = 0;
    pad.VibrationPower = 10000;
    pad.FirstEffectRunning = pad.SecondEffectRunning = 0;
    // The event is manual-reset and starts unsignalled. RefreshDirectInputPad resets it after each
    // read.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HRESULT result = event != nullptr ? device->SetEventNotification(event) : E_FAIL;
    if (result != DI_OK && result != DI_POLLEDDEVICE) {
        AppendLog("ジョイパッドイベントのセットアップが失敗しました\n");
        DiscardPad(&pad, device, event);
        return DIENUM_CONTINUE;
    }
    device->Acquire();
    pad.Device = device;
    pad.Event = event;
    memset(&pad.State, 0, sizeof(pad.State));
    ++g_Input.PadCount;
    AppendLog("ジョイパッドの追加は正常に終了しました\n");
    // Stops the enumeration once PAD_MAX pads are held.
    return g_Input.PadCount < PAD_MAX ? DIENUM_CONTINUE : DIENUM_STOP;
}

// Returns -1 when DirectInput is not started. Each device is unacquired and its event notification
// removed before DiscardPad releases it and closes the event.
int ReleasePads()
{
    if (!IsDirectInputStarted())
        return -1;
    for (int i = 0; i < g_Input.PadCount && i < PAD_MAX; ++i) {
        PadRecord &pad = g_Input.Pads[i];
        if (pad.Device != nullptr) {
            pad.Device->Unacquire();
            pad.Device->SetEventNotification(nullptr);
            DiscardPad(&pad, pad.Device, pad.Event);
        }
        memset(&pad, 0, sizeof(pad));
    }
    g_Input.PadCount = 0;
    return 0;
}

// index counts from 0. The DirectInput path is used whenever DirectInput is started, and winmm
// otherwise.
int RefreshPadState(int index)
{
    if (index < 0 || index >= PAD_MAX)
        return -1;
    DWORD now = InputClock();
    PadRecord &pad = g_Input.Pads[index];
    return IsDirectInputStarted() ? RefreshDirectInputPad(pad, now) : RefreshWinmmPad(index, pad, now);
}

// pad counts from 1 and may be combined with PAD_WITH_KEYS to merge in keyboard bits; both sources
// share one bit layout, so the bits are ORed. pad 0 reads no device but can still read keys. With
// no pads, any number passes. Example: 2 | PAD_WITH_KEYS with one pad gives n = 1, so no device is
// read and key table 1 is used.
int GetPadInputBits(int pad)
{
    WaitWhileInactive();
    if (InputStartWanted()) {
        StartInput();
        return 0;
    }
    bool withKeys = (pad & PAD_WITH_KEYS) != 0;
    int64_t n = (int64_t)(pad & ~PAD_WITH_KEYS) - 1;
    int count = g_Input.PadCount;
    if (n < -1 || (n >= count && count != 0 && !withKeys))
        return 0;
    uint32_t bits = 0;
    if (n >= 0 && n < count) {
        RefreshPadState((int)n);
        bits |= PadStateBits(g_Input.Pads[n].State);
    }
    if (withKeys) {
        RefreshKeyboardState();
        // Pad 0 and pad 1 both use table 0.
        int64_t table = n > 0 ? n : 0;
        if (table < PAD_MAX) // a pad number past the table merges nothing
            bits |= HeldKeyBits((int)table);
    }
    return (int)bits;
}

// Uses the DirectInput mouse under the same Vista rule as the keyboard. Otherwise it uses the bits
// cached by a key-state refresh, or reads the key state directly. Either way the bits are 1 left,
// 2 right and 4 middle.
int GetMouseButtons()
{
    if (IsDirectInputStarted() && g_Input.Mouse != nullptr &&
        (g_Input.DirectInputOnVista || g_System.OsVersion < OSVER_VISTA))
        return MouseButtonsFromDirectInput();
    RefreshKeyboardState();
    if (g_Input.MouseFromKeyStateValid)
        return (g_Input.MouseLeft ? 1 : 0) | (g_Input.MouseRight ? 2 : 0) | (g_Input.MouseMiddle ? 4 : 0);
    BYTE state[256];
    if (!GetKeyboardState(state))
        return 0;
    return ((state[VK_LBUTTON] & 0x80) ? 1 : 0) | ((state[VK_RBUTTON] & 0x80) ? 2 : 0) |
           ((state[VK_MBUTTON] & 0x80) ? 4 : 0);
}

// pad counts from 1. Only a vibrating pad with a constant effect is changed: power returns to
// 10000 and ApplyPadVibration then stops both effects. Always returns 0.
int HaltPadRumble(int pad)
{
    WaitWhileInactive();
    if (InputStartWanted()) {
        StartInput();
        return 0;
    }
    if (pad < 1 || pad > g_Input.PadCount || pad > PAD_MAX)
        return 0;
    PadRecord &record = g_Input.Pads[pad - 1];
    if (record.Device != nullptr && record.ConstantEffect != nullptr && record.Vibrating) {
        record.Vibrating = 0;
        record.VibrationPower = 10000;
        ApplyPadVibration();
    }
    return 0;
}

// A negative VibrationLength means no timeout. Expired pads are halted, then ApplyPadVibration
// runs once more so that effects follow whether the window is active.
int TickPadVibration()
{
    if (!IsDirectInputStarted())
        return 0;
    int32_t clock = GetMilliCount();
    for (int i = 0; i < g_Input.PadCount && i < PAD_MAX; ++i) {
        PadRecord &pad = g_Input.Pads[i];
        if (!pad.Vibrating || pad.Device == nullptr || pad.VibrationLength < 0)
            continue;
        if (AdvanceVibrationTimer(&pad.VibrationElapsed, &pad.VibrationLastTick, pad.VibrationLength, clock))
            HaltPadRumble(i + 1);
    }
    ApplyPadVibration();
    return 0;
}

// The constant effect runs while the window is active and the pad is vibrating. The periodic
// effect also needs VibrationPower above 5000; power 4000 runs only the constant one. Losing focus
// stops both, and the running flags let them restart when focus returns.
int ApplyPadVibration()
{
    if (!IsDirectInputStarted())
        return 0;
    bool active = IsMainWindowActive() != 0;
    for (int i = 0; i < g_Input.PadCount && i < PAD_MAX; ++i) {
        PadRecord &pad = g_Input.Pads[i];
        if (pad.Device == nullptr)
            continue;
        SetEffectRunning(pad.ConstantEffect, &pad.FirstEffectRunning, active && pad.Vibrating);
        SetEffectRunning(pad.PeriodicEffect, &pad.SecondEffectRunning,
                         active && pad.Vibrating && pad.VibrationPower > 5000);
    }
    return 0;
}

} // namespace Vornel
