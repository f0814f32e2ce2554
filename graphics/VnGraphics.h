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
#include <windows.h>
namespace Vornel {

// Blend modes of the draw state. The software kernels draw 0-4, 10 and 11.
enum BlendMode {
    BLENDMODE_NONE = 0,
    BLENDMODE_ALPHA = 1,
    BLENDMODE_ADD = 2,
    BLENDMODE_SUB = 3,
    BLENDMODE_MUL = 4,
    BLENDMODE_ADD_ALT = 5,
    BLENDMODE_NONE_ALT = 6,
    BLENDMODE_UNDEFINED = 7,
    BLENDMODE_KEEP_TARGET = 8,
    BLENDMODE_SUB_ALT = 9,
    BLENDMODE_INVSRC = 10,
    BLENDMODE_MUL_ALPHA = 11,
};

// Current draw state. The software kernels read it at every call and never
// write it; the graphics front-end owns the setters.
struct DrawSettings {
    int32_t DrawTarget;      // -2 back buffer, -4 front buffer, or an image handle
    RECT DrawArea;           // inside the target; right and bottom exclusive
    int32_t BlendMode;       // a BlendMode value, stored without a range test
    int32_t BlendParam;      // 0 to 255
    int32_t BlendImage;      // image handle of the blend image, -1 none
    int32_t BlendBorderParam, BlendBorderRange; // 0 to 255; shape the tone table
    uint32_t BrightColor;    // 0x00RRGGBB; 0xFFFFFF means no change
    int32_t FilterMode;      // 0 nearest, 1 bilinear, 2 anisotropic
};

const int32_t DRAWTARGET_BACK_BUFFER = -2;
const int32_t DRAWTARGET_FRONT_BUFFER = -4;
const uint32_t BRIGHT_COLOR_WHITE = 0x00FFFFFF;

// The draw defaults: the back buffer of the default 640 by 480 screen.
inline constexpr DrawSettings DRAW_SETTINGS_DEFAULTS = {
    DRAWTARGET_BACK_BUFFER, {0, 0, 640, 480}, BLENDMODE_NONE, 0, -1, 0, 0, BRIGHT_COLOR_WHITE, 0,
};

// The one global draw state.
inline DrawSettings g_DrawSettings = DRAW_SETTINGS_DEFAULTS;

} // namespace Vornel
