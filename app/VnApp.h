// Vornel application shell: the start-up and shut-down sequences, the message
// pump and the waits that run it, the inactive picture, the main window's
// procedure and the device rebuild. Every subsystem lies below it; the few
// that call up into it (the engine pumps messages from inside its own calls)
// are listed in LAYERS.
#pragma once

#include "system/VnSystem.h"

namespace Vornel {

// Fills the hooks of the layers below. Runs when the program loads (any
// program that can start the engine links it), so they hold before the
// first engine call; test programs that never start the engine call it too.
void InstallEngineHooks();

// Start-up and shut-down sequences, as the entry points and the fatal stop run them.
int RunStartupSequence();
int RunShutdownSequence();
int StartCom();
int StopCom();

// Message pump: at most five messages per call while active; -1 once quit.
int PumpWindowMessages();
void WaitWhileInactive();
int WaitForInput();
// Set while the pump runs its keyboard and text-entry steps, so they cannot pump again.
extern int32_t g_PumpReentry;

// The picture shown over the window while it is inactive.
int SetInactivePicture(const char *fileName, const void *memory, int size);
int PaintInactivePicture(HDC dc);
int HasInactivePicture();
void DisposeInactivePicture();

// The main window's procedure.
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int RecordMouseClick(int button);

// Stops the device and starts a new one, bringing images, shaders, mask,
// states, camera and lights back; size given: with that screen mode. 0.
int RebuildGraphicsDevice(int sizeGiven, int width, int height, int colorBits, int refreshRate);
int OnDeviceLost();
int RunImageRestore();

} // namespace Vornel
