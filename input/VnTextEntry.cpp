// Text entries: line editors fed from the input-character ring by the
// message pump, one active at a time.
#include "input/VnInputInternal.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <string.h>

namespace Vornel {

// A handle encodes the kind, the entry's Check value and its slot in this array.
TextEntry g_TextEntries[TEXT_ENTRY_MAX];

namespace {

// DeleteAllTextEntries frees this and sets it to null.
char *g_SharedEditBuffer;
// Wraps at 0x7FF. A stale handle to a reused slot fails EntryOf unless the counter has come round
// to the same value.
int32_t g_EntryCheckCounter;

// First-byte values that HandleEntryChar treats as commands; any other first byte is inserted. 3,
// 22 and 24 are the ASCII codes for Ctrl+C, Ctrl+V and Ctrl+X.
enum EntryCode {
    CODE_COPY = 3, CODE_BACKSPACE = 8, CODE_TAB = 9, CODE_ENTER = 13, CODE_DELETE = 16, CODE_PASTE = 22,
    CODE_CUT = 24, CODE_END = 25, CODE_HOME = 26, CODE_ESCAPE = 27, CODE_RIGHT = 28, CODE_LEFT = 29,
    CODE_UP = 30, CODE_DOWN = 31,
};

// Returns null for a negative handle, the wrong kind, an out-of-range slot, an unused slot or a
// Check mismatch.
TextEntry *EntryOf(HandleId handle)
{
    if (handle < 0 || HandleKindOf(handle) != HANDLEKIND_TEXTENTRY || HandleSlotOf(handle) >= TEXT_ENTRY_MAX)
        return nullptr;
    TextEntry *entry = &g_TextEntries[HandleSlotOf(handle)];
    return entry->InUse && entry->Check == HandleCheckOf(handle) ? entry : nullptr;
}

HandleId HandleOf(const TextEntry *entry)
{
    return MakeHandleId(HANDLEKIND_TEXTENTRY, entry->Check, (int)(entry - g_TextEntries));
}

// Both ends must be 0 or more. Start may be after End; users order them first.
bool HasSelection(const TextEntry *entry) { return entry->SelectionStart >= 0 && entry->SelectionEnd >= 0; }

void ClearSelection(TextEntry *entry) { entry->SelectionStart = entry->SelectionEnd = -1; }

// The tail moves with its terminator (hence +1). Example: Length 5, at 1, count 2 moves 3 bytes
// and leaves Length 3.
void RemoveBytes(TextEntry *entry, int at, int count)
{
    MoveBytes(entry->Buffer + at, entry->Buffer + at + count, entry->Length - at - count + 1);
    entry->Length -= count;
}

// Bytes of the character that ends at the position: 2 after a trail byte.
int WidthBefore(const TextEntry *entry, int position)
{
    return position >= 2 && ClassifyByteAt(entry->Buffer, position - 1, g_System.CharSet) == 2 ? 2 : 1;
}

// The ends are ordered first. The text goes to the clipboard through a temporary copy, which is
// freed afterwards.
void CopySelection(const TextEntry *entry)
{
    if (!HasSelection(entry))
        return;
    int a = entry->SelectionStart < entry->SelectionEnd ? entry->SelectionStart : entry->SelectionEnd;
    int b = entry->SelectionStart < entry->SelectionEnd ? entry->SelectionEnd : entry->SelectionStart;
    char *text = (char *)TrackedAlloc(b - a + 1, "", 0);
    if (text == nullptr)
        return;
    CopyBytes(text, entry->Buffer + a, b - a);
    text[b - a] = '\0';
    StoreClipboardText(text);
    TrackedFree(text);
}

// The selection is deleted even when the copy could not allocate.
void CutSelection(TextEntry *entry)
{
    CopySelection(entry);
    DeleteTextEntrySelection(entry);
}

// At most what the ring can take, so a clipboard of any size is read bounded.
void PasteIntoRing()
{
    char text[INPUT_RING_BYTES];
    if (FetchClipboardText(text, sizeof(text)) != 0)
        return;
    for (const char *p = text; *p != '\0'; ++p)
        if (PushInputChar(*p) != 0)
            break;
}

// Called before the cursor moves, so a new selection is anchored at the old cursor. Without Shift,
// any selection is dropped.
void ExtendOrClear(TextEntry *entry, bool shift, int newEnd)
{
    if (!shift) {
        ClearSelection(entry);
        return;
    }
    if (!HasSelection(entry))
        entry->SelectionStart = entry->Cursor;
    entry->SelectionEnd = newEnd;
}

// '-' is accepted only at position 0, and '.' only when the buffer has none yet.
bool AcceptsNumberChar(const TextEntry *entry, char c)
{
    return (c >= '0' && c <= '9') || (c == '-' && entry->Cursor == 0) ||
           (c == '.' && strchr(entry->Buffer, '.') == nullptr);
}

// n is 1 or 2 bytes. Any selection is replaced first, even if the character is then rejected.
// Whole characters are dropped from the end until the new one fits. Example: MaxLength 4, "abcd",
// cursor 2 and 'x' drop 'd', giving "abxc".
void InsertChar(TextEntry *entry, const char *c, int n)
{
    DeleteTextEntrySelection(entry);
    if (entry->NumbersOnly && (n != 1 || !AcceptsNumberChar(entry, c[0])))
        return;
    if (entry->SingleByteOnly && n == 2)
        return;
    while (entry->Length + n > entry->MaxLength) {
        if (entry->Length == 0)
            return; // larger than the whole entry: refused
        entry->Length -= WidthBefore(entry, entry->Length);
        entry->Buffer[entry->Length] = '\0';
        if (entry->Cursor > entry->Length)
            entry->Cursor = entry->Length;
    }
    char *at = entry->Buffer + entry->Cursor;
    MoveBytes(at + n, at, entry->Length - entry->Cursor + 1);
    CopyBytes(at, c, n);
    entry->Cursor += n;
    entry->Length += n;
}

// Deletes the selection if there is one; otherwise removes the whole character before the cursor.
void Backspace(TextEntry *entry)
{
    if (HasSelection(entry)) {
        DeleteTextEntrySelection(entry);
    } else if (entry->Cursor > 0) {
        int width = WidthBefore(entry, entry->Cursor);
        entry->Cursor -= width;
        RemoveBytes(entry, entry->Cursor, width);
    }
}

// With a selection, Shift+Delete cuts and a plain Delete only deletes.
void DeleteForward(TextEntry *entry)
{
    if (!HasSelection(entry)) {
        if (entry->Cursor < entry->Length)
            RemoveBytes(entry, entry->Cursor, CharWidthAt(entry->Buffer + entry->Cursor, g_System.CharSet));
    } else if (IsShiftHeld()) {
        CutSelection(entry);
    } else {
        DeleteTextEntrySelection(entry);
    }
}

// Tab, Up and Down are ignored. Enter sets Done, which ends ProcessTextEntryInput's loop and
// leaves later characters in the ring. Escape sets Cancelled and Done only when CancelAllowed is
// set.
void HandleEntryChar(TextEntry *entry, const char *c, int n)
{
    switch ((uint8_t)c[0]) {
    case CODE_COPY: CopySelection(entry); break;
    case CODE_BACKSPACE: Backspace(entry); break;
    case CODE_TAB:
    case CODE_UP:
    case CODE_DOWN: break;
    case CODE_ENTER: entry->Done = 1; break;
    case CODE_DELETE: DeleteForward(entry); break;
    case CODE_PASTE: PasteIntoRing(); break;
    case CODE_CUT: CutSelection(entry); break;
    case CODE_END:
    case CODE_HOME: {
        int target = (uint8_t)c[0] == CODE_END ? entry->Length : 0;
        ExtendOrClear(entry, IsShiftHeld() != 0, target);
        entry->Cursor = target;
        break;
    }
    case CODE_ESCAPE:
        if (entry->CancelAllowed)
            entry->Cancelled = entry->Done = 1;
        break;
    case CODE_RIGHT:
        if (entry->Cursor < entry->Length) {
            int step = CharWidthAt(entry->Buffer + entry->Cursor, g_System.CharSet);
            ExtendOrClear(entry, IsShiftHeld() != 0, entry->Cursor + step);
            entry->Cursor += step;
        }
        break;
    case CODE_LEFT:
        if (entry->Cursor > 0) {
            int step = WidthBefore(entry, entry->Cursor);
            ExtendOrClear(entry, IsShiftHeld() != 0, entry->Cursor - step);
            entry->Cursor -= step;
        }
        break;
    default: InsertChar(entry, c, n); break;
    }
}

// Cuts the composition to the limit that applies, if any.
void LimitComposition(const TextEntry *entry)
{
    // The limit is the room left when LimitToRoom is set, or MaxCompositionLength when it is
    // positive and exceeded; the smaller applies. Example: MaxLength 10, Length 7 and a 6-byte
    // composition give room 3; MaxCompositionLength 2 makes the limit 2.
    int length = (int)strlen(g_Ime.Composition);
    int room = entry->MaxLength - entry->Length;
    int limit = -1;
    if (g_Ime.LimitToRoom && room < length)
        limit = room;
    if (g_Ime.MaxCompositionLength > 0 && g_Ime.MaxCompositionLength < length &&
        (limit < 0 || g_Ime.MaxCompositionLength < limit))
        limit = g_Ime.MaxCompositionLength;
    if (limit < 0)
        return;
    HWND window = g_System.MainWindow;
    HIMC context = g_ImeApi.GetContext(window);
    char text[IME_TEXT_BYTES];
    ReadImeText(context, GCS_COMPSTR, text, sizeof(text));
    int cut = 0;
    // Cuts only at whole characters. With limit 3 and two 2-byte characters, the cut stays at 2.
    while (text[cut] != '\0') {
        int width = CharWidthAt(text + cut, g_System.CharSet);
        if (cut + width > limit)
            break;
        cut += width;
    }
    text[cut] = '\0';
    g_ImeApi.NotifyIme(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
    g_ImeApi.SetCompositionString(context, SCS_SETSTR, text, (DWORD)cut, nullptr, 0);
    g_ImeApi.ReleaseContext(window, context);
}

// The restore asked for on activation, all remaining steps in one call.
void RunImeRestore()
{
    HWND window = g_System.MainWindow;
    // Step 1 saves the composition and cancels it. Steps 2 and 3 close and reopen the IME. Step 4
    // opens the context and puts the saved composition back. Step 0 does nothing.
    if (g_Ime.RestoreStep == 1) {
        HIMC context = g_ImeApi.GetContext(window);
        g_Ime.SavedComposition[0] = '\0';
        ReadImeText(context, GCS_COMPSTR, g_Ime.SavedComposition, sizeof(g_Ime.SavedComposition));
        g_ImeApi.NotifyIme(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
        g_ImeApi.ReleaseContext(window, context);
        g_Ime.RestoreStep = 2;
    }
    if (g_Ime.RestoreStep == 2) {
        SetImeOpenStatus(0);
        g_Ime.RestoreStep = 3;
    }
    if (g_Ime.RestoreStep == 3) {
        SetImeOpenStatus(1);
        g_Ime.RestoreStep = 4;
    }
    if (g_Ime.RestoreStep == 4) {
        HIMC context = g_ImeApi.GetContext(window);
        g_ImeApi.SetOpenStatus(context, TRUE);
        g_ImeApi.SetCompositionString(context, SCS_SETSTR, g_Ime.SavedComposition,
                                      (DWORD)strlen(g_Ime.SavedComposition), nullptr, 0);
        g_ImeApi.ReleaseContext(window, context);
        g_Ime.RestoreStep = 0;
    }
}

bool AnyEntryInUse()
{
    for (const TextEntry &entry : g_TextEntries)
        if (entry.InUse)
            return true;
    return false;
}

} // namespace

// Frees every buffer, then zeroes every slot. g_Ime.ActiveEntry is left as it is.
void ResetTextEntryTable()
{
    for (TextEntry &entry : g_TextEntries)
        TrackedFree(entry.Buffer);
    memset(g_TextEntries, 0, sizeof(g_TextEntries));
}

// The cursor moves to the lower end of the selection, and DisplayPos is clamped to the shorter
// text.
int DeleteTextEntrySelection(TextEntry *entry)
{
    if (!HasSelection(entry))
        return 0;
    int a = entry->SelectionStart < entry->SelectionEnd ? entry->SelectionStart : entry->SelectionEnd;
    int b = entry->SelectionStart < entry->SelectionEnd ? entry->SelectionEnd : entry->SelectionStart;
    entry->Cursor = a;
    RemoveBytes(entry, a, b - a);
    ClearSelection(entry);
    if (entry->DisplayPos > entry->Length)
        entry->DisplayPos = entry->Length;
    return 0;
}

// Returns -1 for a handle EntryOf rejects. Deleting the active entry clears ActiveEntry, and
// deleting the last entry in use disables the IME.
int DeleteTextEntry(HandleId handle)
{
    TextEntry *entry = EntryOf(handle);
    if (entry == nullptr)
        return -1;
    TrackedFree(entry->Buffer);
    memset(entry, 0, sizeof(*entry));
    if (g_Ime.ActiveEntry == handle)
        g_Ime.ActiveEntry = -1;
    if (!AnyEntryInUse())
        EnableIme(0);
    return 0;
}

int DeleteAllTextEntries()
{
    for (TextEntry &entry : g_TextEntries)
        if (entry.InUse)
            DeleteTextEntry(HandleOf(&entry));
    TrackedFree(g_SharedEditBuffer);
    g_SharedEditBuffer = nullptr;
    g_Ime.ActiveEntry = -1;
    // The IME capture ends with the window as well: no candidate list outlives it.
    FreeImeCandidates();
    return 0;
}

// The IME restore runs even when no entry is active. The result is -1 when the active handle no
// longer resolves. Characters are handled one at a time until the ring is empty or Done is set,
// and each one restarts the caret blink.
int ProcessTextEntryInput()
{
    RunImeRestore();
    if (g_Ime.ActiveEntry == -1)
        return 0;
    TextEntry *entry = EntryOf(g_Ime.ActiveEntry);
    if (entry == nullptr)
        return -1;
    if (entry->Done)
        return 0;
    LimitComposition(entry);
    char c[2];
    int n;
    while (!entry->Done && (n = PopInputChar(c, 1)) != 0) {
        ResetCaretBlink();
        HandleEntryChar(entry, c, n);
    }
    return 0;
}

// The buffer is zeroed and holds maxLength bytes plus a terminator. The first free slot is used,
// and Check advances only once the buffer is allocated. The result is -1 when allocation fails or
// every slot is in use.
HandleId CreateTextEntryForTest(int maxLength, int cancelAllowed, int singleByteOnly, int numbersOnly)
{
    if (maxLength < 2)
        return -1; // the largest character must fit
    for (TextEntry &entry : g_TextEntries) {
        if (entry.InUse)
            continue;
        char *buffer = (char *)TrackedAllocZero(maxLength + 1, "", 0);
        if (buffer == nullptr)
            return -1;
        memset(&entry, 0, sizeof(entry));
        entry.InUse = 1;
        g_EntryCheckCounter = (g_EntryCheckCounter + 1) & 0x7FF;
        entry.Check = g_EntryCheckCounter;
        entry.MaxLength = maxLength;
        entry.Buffer = buffer;
        entry.SelectionStart = entry.SelectionEnd = -1;
        entry.CancelAllowed = cancelAllowed;
        entry.SingleByteOnly = singleByteOnly;
        entry.NumbersOnly = numbersOnly;
        return HandleOf(&entry);
    }
    return -1;
}

// Done and Cancelled are not reset.
int ActivateTextEntryForTest(HandleId handle)
{
    if (EntryOf(handle) == nullptr)
        return -1;
    g_Ime.ActiveEntry = handle;
    return 0;
}

// Returns null for any handle EntryOf rejects.
TextEntry *TextEntryForTest(HandleId handle) { return EntryOf(handle); }

} // namespace Vornel
