// Vornel application shell: the start-up and shut-down sequences, the wait
// for a key, the inactive picture, the main window's procedure and the device
// rebuild. Every subsystem lies below it; where one must call up into it, it
// does so through a hook of its own layer that InstallEngineHooks fills.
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

// Pumps (locked) until all input is up and then something is pressed: what
// CheckAnyInput(7) gave; 0 once quit.
int WaitForInput();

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
