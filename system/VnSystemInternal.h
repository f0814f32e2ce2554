// Engine-internal declarations of the system part: the start-up and
// shut-down sequences as the entry points call them, the engine lock's
// record, the tracker's record, and the setters the tests use for states
// that no public call reaches. Not part of the game's API.
#pragma once

#include "system/VnSystem.h"

namespace Vornel {

int RunStartupSequence();
int RunShutdownSequence();
int StartCom();
int StopCom();
int InitWindowSystem();
int TerminateWindowSystem();
int PumpWindowMessages();

enum { API_LOCK_QUEUE_SIZE = 4096 };

struct ApiLockEntry {
    DWORD ThreadId;
    HANDLE Event; // owned by the slot, travels with the entry
};

struct ApiLockState {
    int32_t RecursionCount;
    int32_t Locked;
    DWORD Owner;
    ApiLockEntry Queue[API_LOCK_QUEUE_SIZE];
    int32_t Created;
    int32_t WaiterCount;
};

// Snapshot of the lock under its guard (tests wait on these for handshakes).
int GetEngineLockWaiterCount();
DWORD GetEngineLockOwner();
int GetEngineLockCreated();

struct TrackerSettings {
    int32_t TraceAll;
    int32_t TotalsEachTime;
    int32_t CheckEachTime;
    int32_t TraceSize; // negative: every operation; otherwise operations of that size
};
void SetTrackerSettings(const TrackerSettings &settings);
TrackerSettings GetTrackerSettings();
int32_t GetTrackedTotalSize();
// Largest total since the last reset (a reset starts it at the current total).
int32_t GetTrackedPeakSize();
void ResetTrackedPeakSize();
int32_t GetTrackedBlockCount();
const AllocHeader *GetTrackedHead();
const AllocHeader *GetTrackerEndNode();
const AllocHeader *HeaderOfTracked(const void *memory);

// Test hooks for states no public call reaches before start-up.
void SetStartupFolderForTest(const char *folder);
void SetLogDateNameForTest(int flag);
void SetLogNoTimeStampForTest(int flag);
void SetDesktopColorBitsOverrideForTest(int bits); // 0: the real desktop

// Path of the log file: the start-up folder, a separator unless the folder
// already ends with one, then the log file name; cut to fit the buffer.
int BuildLogFilePath(char *out, int size);

// Desktop colour depth as the start-up check sees it (honours the override).
int QueryDesktopColorBits();

} // namespace Vornel

// ---- Window work: main window internals, pump re-entry, menu and toolbar answers ----
namespace Vornel {

int StoreWindowModeFlag(int windowed);
int ApplyWindowStyle();
int FitWindowToDrawArea();
int OnWindowMoved(LPARAM position);
int ClearDroppedFiles();
int HasInactivePicture();
void DisposeInactivePicture();

// Menu bar and toolbar as the window part asks about them.
int IsMenuBarWanted();
int EnableMenu(int flag);
int UpdateFullScreenMenu();
int GetToolbarHeight();
int CreateToolbarWindow(const char *path, int pictureCount, int resourceId);

// Set while the pump runs its keyboard and text-entry steps, so they cannot pump again.
extern int32_t g_PumpReentry;

// Test hook: a window standing in for the toolbar.
void SetToolbarWindowForTest(HWND window);

} // namespace Vornel
