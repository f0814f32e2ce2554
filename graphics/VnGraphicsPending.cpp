// Graphics services as the system sees them while no device part exists:
// nothing starts, nothing is drawn, settings read as their defaults.
#include "graphics/VnGraphics.h"
#include "system/VnSystem.h"

namespace Vornel {

GraphicsDevice g_GraphicsDevice;
ScreenSettings g_ScreenSettings;

namespace {

struct PendingGraphicsState {
    void (*RestoreHandler)();
    int32_t RestoreHandlerSet;
    int32_t VBlankWait;
    int32_t DrawTarget;
    int32_t FilterMode;
    uint32_t TransparentColor;
};

PendingGraphicsState g_Pending = {nullptr, 0, 1, -2, 0, 0};

void DefaultRestoreHandler() {}

} // namespace

int EndSceneIfBegun() { return 0; }

int InitGraphicsSystem() { return 0; }
int EndGraphicsSystem() { return 0; }

int GetScreenSizeSetting(int *width, int *height)
{
    if (width) *width = 640;
    if (height) *height = 480;
    return 0;
}

int GetScreenColorBits() { return 16; }
int CountDisplayModes() { return 0; }

DisplayModeEntry *ReadDisplayModeEntry(DisplayModeEntry *out, int)
{
    out->Width = out->Height = out->ColorBits = out->RefreshRate = -1;
    return out;
}

int NeedsSoftwareRendering() { return 0; }

int AllowHardwareRendering(int flag)
{
    if (g_System.Initialised)
        return -1;
    g_ScreenSettings.Direct3DForbidden = flag == 0;
    return 0;
}

int SetVistaDrawOption(int) { return 0; }

int QueryScreenMetrics(int *width, int *height, int *colorBits)
{
    GetScreenSizeSetting(width, height);
    if (colorBits) *colorBits = GetScreenColorBits();
    return 0;
}

int IsFullScreenMode() { return g_System.WindowMode == 0; }

int ChangeScreenMode(int, int, int, int, int)
{
    if (!g_System.Initialised && !g_System.StartupInProgress)
        return 0;
    return -1;
}

void *GetDirectDrawObject() { return nullptr; }

int RegisterImageRestoreHandler(void (*handler)())
{
    g_Pending.RestoreHandler = handler ? handler : DefaultRestoreHandler;
    g_Pending.RestoreHandlerSet = 1;
    return 0;
}

int HasImageRestoreHandler() { return g_Pending.RestoreHandlerSet; }
int OnDeviceLost() { return 0; }
int SetDeviceDialogMode(int) { return 0; }
int ReapplyDeviceDialogMode(int) { return 0; }
int IsDialogModeWanted() { return 0; }
int NoteInactiveWaitEnd() { return 0; }

int EnableVBlankWait(int flag)
{
    g_Pending.VBlankWait = flag;
    return 0;
}

int IsVBlankWaitEnabled() { return g_Pending.VBlankWait; }
int PresentFrameRect(const RECT *) { return -1; }
int PresentFrontBuffer() { return -1; }

int SelectDrawTarget(int) { return -1; }
int GetDrawTarget() { return g_Pending.DrawTarget; }

int SetClipArea(int x1, int y1, int x2, int y2)
{
    g_System.SavedClipArea[0] = x1 < x2 ? x1 : x2;
    g_System.SavedClipArea[1] = y1 < y2 ? y1 : y2;
    g_System.SavedClipArea[2] = x1 < x2 ? x2 : x1;
    g_System.SavedClipArea[3] = y1 < y2 ? y2 : y1;
    return 0;
}

int GetTargetSize(int, int *, int *) { return -1; }
int GetFilterMode() { return g_Pending.FilterMode; }

int SetFilterMode(int filter)
{
    g_Pending.FilterMode = filter;
    return 0;
}

int AssignBlendImage(int image, int, int) { return image == -1 ? 0 : -1; }

int ChooseTransparentColor(int red, int green, int blue)
{
    g_Pending.TransparentColor = ((uint32_t)red << 16) | ((uint32_t)green << 8) | (uint32_t)blue;
    return 0;
}

uint32_t ColorFromRgb(int red, int green, int blue)
{
    // The default 16-bit screen: 5-6-5.
    return ((uint32_t)(red >> 3) << 11) | ((uint32_t)(green >> 2) << 5) | (uint32_t)(blue >> 3);
}

int IsMaskInUse() { return 0; }
int SwitchMaskUse(int) { return -1; }

int IsValidImage(int) { return 0; }
int MakeImageFromPixels(const BASEIMAGE *, const BASEIMAGE *, int, int, int) { return -1; }
int CreateBlankImage(int, int, int) { return -1; }
int CopyTargetToImage(int, int, int, int, int) { return -1; }
int DrawImageAt(int, int, int, int) { return -1; }
int DrawImageStretched(int, int, int, int, int, int) { return -1; }
int DeleteImage(int, int) { return -1; }
int SoftDrawImage(int, int, int, int) { return -1; }

} // namespace Vornel

namespace Vornel {

int HasDirect3DDevice() { return g_GraphicsDevice.Device != nullptr; }
int IsDirect3DInUse() { return g_ScreenSettings.Direct3DInUse; }
int TestPresentDevice() { return 0; }

} // namespace Vornel
