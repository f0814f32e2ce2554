// Engine-internal records of the input part and the hooks the tests use.
// Not part of the game's API.
#pragma once

#include "input/VnInput.h"

#include <dinput.h>
#include <imm.h>
#include <mmsystem.h>

namespace Vornel {

enum { INPUT_NAME_BYTES = 260, KEY_TO_PAD_INPUTS = 32, KEY_TO_PAD_SLOTS = 4 };

struct PadRecord {
    IDirectInputDevice7A *Device; // null on the winmm path
    IDirectInputEffect *ConstantEffect;
    IDirectInputEffect *PeriodicEffect;
    HANDLE Event;
    DIJOYSTATE State;
    int32_t HasZAndR;
    DWORD LastRefresh;
    int32_t Vibrating;
    int32_t VibrationPower;   // 0..10000
    int32_t VibrationLength;  // milliseconds, negative = endless
    int32_t VibrationElapsed;
    int32_t VibrationLastTick;
    int32_t FirstEffectRunning, SecondEffectRunning;
    char InstanceName[INPUT_NAME_BYTES];
    char ProductName[INPUT_NAME_BYTES];
};

struct InputState {
    int32_t NoDirectInput;
    int32_t NoForceFeedback;
    int32_t DirectInputOnVista;
    int32_t DirectInput8InUse;
    IUnknown *DirectInput; // null: not started; INPUT_STARTED_WITHOUT_DI: no DirectInput
    IDirectInputDevice7A *Mouse;
    IDirectInputDevice7A *Keyboard;
    HANDLE KeyboardEvent;
    DWORD LastKeyboardRefresh;
    uint8_t KeyTable[256];
    int32_t KeyToPadTableMade;
    int32_t KeyToPadTable[PAD_MAX][KEY_TO_PAD_INPUTS][KEY_TO_PAD_SLOTS];
    int32_t MouseFromKeyStateValid;
    uint8_t MouseLeft, MouseRight, MouseMiddle;
    int32_t PadCount;
    PadRecord Pads[PAD_MAX];
    int32_t KeyboardWithoutDirectInput;
    int32_t F10Held;
    int32_t HookKey2Held;
};

extern InputState g_Input;
#define INPUT_STARTED_WITHOUT_DI ((IUnknown *)(intptr_t)-1)

enum { IME_TEXT_BYTES = 1024, INPUT_RING_BYTES = 1025, TEXT_ENTRY_MAX = 256, IME_COLOR_COUNT = 15 };

struct InputCharRing {
    uint8_t Bytes[INPUT_RING_BYTES];
    int32_t WritePos, ReadPos;
};

struct ImeState {
    int32_t Composing;
    int32_t CursorPos;           // characters
    char Composition[IME_TEXT_BYTES];
    uint8_t Clause[IME_TEXT_BYTES];
    int32_t ClauseCount;
    CANDIDATELIST *Candidates;   // tracked block
    int32_t CandidateSize;
    int32_t Enabled;             // the window part's IME-in-use setting
    int32_t OpenStatus;          // the IME-was-open flag
    int32_t MessageSeen;
    int32_t RestoreStep;         // 1: restore pending
    char SavedComposition[IME_TEXT_BYTES];
    HandleId ActiveEntry;        // -1 none
    uint32_t BlinkStart;
    int32_t BlinkPeriod;
    int32_t CaretVisible;
    uint32_t Colors[IME_COLOR_COUNT];
    int32_t InsideOpenStatus;
    int32_t LimitToRoom;         // composition limits: nothing sets them
    int32_t MaxCompositionLength;
};

struct TextEntry {
    int32_t InUse;
    int32_t Check;
    int32_t Done;
    int32_t Cancelled;
    int32_t Length;
    int32_t MaxLength;
    int32_t SelectionStart, SelectionEnd;
    int32_t DisplayPos;
    int32_t Cursor;
    char *Buffer;
    int32_t CancelAllowed;
    int32_t SingleByteOnly;
    int32_t NumbersOnly;
};

extern InputCharRing g_InputRing;
extern ImeState g_Ime;
extern TextEntry g_TextEntries[TEXT_ENTRY_MAX];

// Shared inside the input part.
int EnumeratePads();
BOOL CALLBACK AddPadDevice(LPCDIDEVICEINSTANCEA instance, LPVOID context);
int ReleasePads();
int RefreshPadState(int index);
void WriteDefaultKeyToPadTable();
int IsDirectInputStarted();         // an object that is not the no-DirectInput marker
int IsInputStarted();
int InputStartWanted();             // not started and no close requested
DWORD InputClock();                 // timeGetTime, or the tests' clock
IDirectInputDevice7A *CreateSystemDevice(REFGUID guid);
int DeleteTextEntrySelection(TextEntry *entry);
int IsShiftHeld();
// Reads IME text of at most size - 1 bytes and terminates it; the bytes read.
int ReadImeText(HIMC context, DWORD index, void *buffer, int size);
int FreeImeCandidates();
// Frees every entry's text and clears the table, with no IME change.
void ResetTextEntryTable();

inline void FillPropertyHeader(DIPROPHEADER *header, DWORD size, DWORD object, DWORD how)
{
    header->dwSize = size;
    header->dwHeaderSize = sizeof(DIPROPHEADER);
    header->dwObj = object;
    header->dwHow = how;
}

// Pure steps, tested by table.
int32_t ConvertWinmmAxis(DWORD position);
// Advances one pad's vibration timer; 1 when its length has run out.
int AdvanceVibrationTimer(int32_t *elapsed, int32_t *lastTick, int32_t length, int32_t clock);

// imm32 and the window calls of the IME handler, so tests can record them.
struct ImeApi {
    HIMC(WINAPI *GetContext)(HWND);
    BOOL(WINAPI *ReleaseContext)(HWND, HIMC);
    LONG(WINAPI *GetCompositionString)(HIMC, DWORD, LPVOID, DWORD);
    BOOL(WINAPI *SetCompositionString)(HIMC, DWORD, LPVOID, DWORD, LPVOID, DWORD);
    DWORD(WINAPI *GetCandidateList)(HIMC, DWORD, LPCANDIDATELIST, DWORD);
    BOOL(WINAPI *NotifyIme)(HIMC, DWORD, DWORD, DWORD);
    BOOL(WINAPI *GetOpenStatus)(HIMC);
    BOOL(WINAPI *SetOpenStatus)(HIMC, BOOL);
    BOOL(WINAPI *EnableImeForWindow)(HWND, BOOL);
    LRESULT(WINAPI *DefWindowProc)(HWND, UINT, WPARAM, LPARAM);
};
extern ImeApi g_ImeApi;

// ---- Test hooks ----
enum InputFailure {
    INPUT_FAIL_NONE = 0,
    INPUT_FAIL_KEYBOARD_EVENT = 1,
    INPUT_FAIL_MOUSE_DEVICE = 2,
    INPUT_FAIL_KEYBOARD_DEVICE = 3,
};
void SetNoDirectInputForTest(int flag);
// Bit 0: DirectInput 7 cannot be had; bit 1: DirectInput 8 neither.
void SetDirectInputUnavailableForTest(int versions);
void SetDirectInputOnVistaForTest(int flag);
void SetInputFailureForTest(int failure);
void SetInputClockForTest(DWORD (*clock)()); // null: timeGetTime
void SetImeApiForTest(const ImeApi *api);   // null: the system's
// A text entry of maxLength bytes (at least 2), or -1.
HandleId CreateTextEntryForTest(int maxLength, int cancelAllowed, int singleByteOnly, int numbersOnly);
int ActivateTextEntryForTest(HandleId handle);
TextEntry *TextEntryForTest(HandleId handle);

} // namespace Vornel
