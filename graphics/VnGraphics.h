// Vornel graphics: device, front-end draw state and services
#pragma once

#include "core/VnCore.h"

namespace Vornel {

// ---- Device and front-end services used by the system (core-spine work; placeholders until graphics is built) ----
} // namespace Vornel
#include <windows.h>
#include "image/VnImage.h"
struct IDirect3DDevice9;
namespace Vornel {

// Device facts the system reads.
struct GraphicsDevice {
    int32_t DoubledScreen;     // 320 by 240 shown doubled at 640 by 480
    IDirect3DDevice9 *Device;  // null without a Direct3D device
};
extern GraphicsDevice g_GraphicsDevice;

struct ScreenSettings {
    int32_t Direct3DInUse;
    int32_t Direct3DForbidden;
};
extern ScreenSettings g_ScreenSettings;

struct DisplayModeEntry {
    int32_t Width, Height, ColorBits, RefreshRate;
};

int EndSceneIfBegun();
// 1 while a Direct3D device exists / the device runs on Direct3D.
int HasDirect3DDevice();
int IsDirect3DInUse();
// The device's own Present with four null arguments (the activation test);
// 0 without a device.
int TestPresentDevice();

// Start-up, shut-down and screen.
int InitGraphicsSystem();
int EndGraphicsSystem();
int GetScreenSizeSetting(int *width, int *height);
int GetScreenColorBits();
int CountDisplayModes();
DisplayModeEntry *ReadDisplayModeEntry(DisplayModeEntry *out, int index);
int NeedsSoftwareRendering();
int AllowHardwareRendering(int flag);
int SetVistaDrawOption(int flag);
int QueryScreenMetrics(int *width, int *height, int *colorBits);
int IsFullScreenMode();
int ChangeScreenMode(int width, int height, int colorBits, int force, int refreshRate);
void *GetDirectDrawObject();

// Device loss, dialog mode, presentation.
int RegisterImageRestoreHandler(void (*handler)());
int HasImageRestoreHandler();
int OnDeviceLost();
int SetDeviceDialogMode(int flag);
int ReapplyDeviceDialogMode(int flag);
int IsDialogModeWanted();
int NoteInactiveWaitEnd();
int EnableVBlankWait(int flag);
int IsVBlankWaitEnabled();
int PresentFrameRect(const RECT *rect);
int PresentFrontBuffer();

// Draw targets and draw state.
int SelectDrawTarget(int target);
int GetDrawTarget();
int SetClipArea(int x1, int y1, int x2, int y2);
int GetTargetSize(int target, int *width, int *height);
int GetFilterMode();
int SetFilterMode(int filter);
int AssignBlendImage(int image, int border, int range);
int ChooseTransparentColor(int red, int green, int blue);
uint32_t ColorFromRgb(int red, int green, int blue);
int IsMaskInUse();
int SwitchMaskUse(int flag);

// Images used by the inactive picture.
int IsValidImage(int image);
int MakeImageFromPixels(const BASEIMAGE *color, const BASEIMAGE *alpha, int unused, int mirror, int mirrorAllowed);
int CreateBlankImage(int width, int height, int flag);
int CopyTargetToImage(int x1, int y1, int x2, int y2, int image);
int DrawImageAt(int x, int y, int image, int transparent);
int DrawImageStretched(int x1, int y1, int x2, int y2, int image, int transparent);
int DeleteImage(int image, int flag);
int SoftDrawImage(int x, int y, int image, int transparent);

// ---- DrawSettings and its defaults (primitives work) ----

} // namespace Vornel
