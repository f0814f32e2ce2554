// Engine-internal part of the graphics subsystem: the test hooks of the
// device layer and the calls into parts that are not built yet. Not part of
// the game's API.
#pragma once

#include "graphics/VnGraphics.h"

namespace Vornel {

// ---- Test hooks of the device layer ----
// Wine offers only the 9Ex, hardware-vertex, all-formats path; these steer
// the device layer down the others. All zero: no effect.
const int32_t DEVICE_HOOK_MAX_VETOES = 16;
const int32_t DEVICE_HOOK_MAX_INTERVALS = 128;

struct DeviceTestHooks {
    int32_t SkipCreate9Ex;            // behave as if d3d9.dll had no Direct3DCreate9Ex
    int32_t FailHardwareVertex;       // hardware vertex-processing creation fails
    DWORD CapsClearPrimitiveMisc;     // bits cleared from the caps' PrimitiveMiscCaps
    DWORD CapsClearTextureCaps;       // bits cleared from the caps' TextureCaps
    int32_t CapsNoShaders;            // caps report shader versions 0
    int32_t MaxTextureSize;           // non-zero: caps report this width and height
    int32_t VetoCount;
    D3DFORMAT VetoFormats[DEVICE_HOOK_MAX_VETOES]; // refused by CheckDeviceFormat/CheckDepthStencilMatch
    int32_t VetoOnlyDrawable;         // the vetoes apply to render-target checks only
    int32_t NoR5G6B5Modes;            // GetAdapterModeCount reports none for R5G6B5
    int32_t RefuseRefreshRate;        // ChangeDisplaySettingsA with a refresh rate fails
    int32_t RefuseWidth, RefuseHeight; // ChangeDisplaySettingsA of this size fails (0: none)
    int32_t FailVerticalBlank;        // WaitForVerticalBlank fails
    int32_t IntervalCount;            // scripted blank intervals in microseconds:
    int64_t Intervals[DEVICE_HOOK_MAX_INTERVALS]; // each wait advances a fake clock
    int32_t IntervalsUsed;
    const char *D3d9ModuleName;       // null: "d3d9.dll"
    // Read back: the results of the final Release of each object at the last stop.
    ULONG LastDeviceRelease, LastDirect3DRelease, LastDirectDrawRelease;
    int32_t DisplayModeChanges;       // ChangeDisplaySettingsA calls that succeeded
};
extern DeviceTestHooks g_DeviceTestHooks;
void ResetDeviceTestHooks();

// The microsecond clock the device layer reads (the scripted one while
// intervals are given).
int64_t DeviceMicroCount();

// Device format index of an image: DXT kind 1-5, else by the four flags;
// -1 for a DXT kind above 5.
int GetDeviceFormatIndex(int dxtKind, int alpha, int alphaTest, int bits32, int drawable);

// ---- Calls into parts not built yet (placeholders) ----
int InitDeviceRenderState();
int SetupProgrammableShaders();
int AreProgrammableShadersInUse();
int CreateVertexDeclarations();
int CreateLuminanceVolumeTexture();
int ReleaseVertexDeclarations();
int ReleaseShaderObjects();
int DeleteAllShaderHandles();
int ShutdownMaskSurfaces();
int FreeAllMaskHandles();
int RemoveAllLightsButDefault();
int RemoveLight(int light);
int AddDirectionalLight(float x, float y, float z);
int SetupFontSystem();
int ReleaseAllFonts();
// The default font's size and thickness when it is live: 0, else -1.
int GetDefaultFontSize(int *size, int *thickness);
int SetDefaultFontSizeAndThickness(int size, int thickness);
int FreeAllModelVertexBuffers();
int ReleaseShaderPack();
int ResetMaskScreenUse();
int RebuildGraphicsDevice(int sizeGiven, int width, int height, int colorBits, int refreshRate);
// Draws and empties the vertex batch: 0, or -1 without a device.
int FlushVertexBatch();
// Shader handles' device shaders around a device rebuild.
int ReleaseShaderHandleShaders();
int RecreateShaderHandleShaders();

// Frees the display-mode list and clears its count with the pointer, so
// that the next use builds it again.
void FreeDisplayModeList();

} // namespace Vornel

#include "graphics/VnImageInternal.h"
