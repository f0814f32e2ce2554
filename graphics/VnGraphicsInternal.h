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

// The target-pixels lock: the surface locked directly, or the system-memory
// copy of the rectangle (Direct3D path).
struct TargetLockState {
    int32_t Locked;
    IDirect3DSurface9 *LockedSurface;
    IDirect3DSurface9 *CopySurface;
};
extern TargetLockState g_TargetLock;

// Target pixels. rect: x1, y1, x2, y2 inside the current draw target.
int LockTargetPixels(const int32_t *rect, BASEIMAGE *view);
int UnlockTargetPixels();

// Front-buffer drawing: the sub back buffer in full-screen mode, and the
// refresh timer that presents while the front buffer is the target.
int UseSubBackBuffer();
const UINT_PTR FRONT_REFRESH_TIMER_ID = 0x7FFF;
const UINT FRONT_REFRESH_TIMER_MS = 32;
VOID CALLBACK FrontScreenRefreshTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);

// Presentation.
int PresentFrame();
int PresentRect(const RECT *rect);

// ---- Draws ----

// The caller's vertex of DrawTexturedVertices2D.
struct TexVertex2D {
    float X, Y;
    float U, V;
    uint32_t Color; // 0xAARRGGBB
};

// A corner of a software triangle: target position and source texel.
struct TriangleVertex {
    int32_t X, Y;
    int32_t U, V;
};

// Software adapters onto the raster kernels; 0.
int SoftDrawImage(int x, int y, ImageRecord *image, int trans);
int SoftDrawImageStretched(int x1, int y1, int x2, int y2, ImageRecord *image, int trans);
int SoftFillRect(int x1, int y1, int x2, int y2, ColorValue color);
int SoftDrawSegment(int x1, int y1, int x2, int y2, ColorValue color);
int SoftFrameRect(int x1, int y1, int x2, int y2, ColorValue color);
int SoftDrawSegmentList(const SegmentListEntry *entries, int count);
int SoftDrawPoint(int x, int y, ColorValue color);
int SoftDrawPointList(const PointListEntry *entries, int count);
int SoftDrawCircle(int x, int y, int radius, ColorValue color, int fill);
int SoftDrawEllipse(int x, int y, int rx, int ry, ColorValue color, int fill);
int SoftDrawFourSided(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, ColorValue color, int fill);
int SoftDrawTexturedTri(const TriangleVertex *vertices, ImageRecord *image, int trans, ColorValue color);
int DrawThickSegment(int x1, int y1, int x2, int y2, ColorValue color, int thickness);

// Depth switches (flush the batch when a value changes) and the 2D z.
int SetDrawDepthWrite(int flag);
int SetDrawDepthCompare(int function);
int SetDrawDepthWrite3D(int flag);
int SetDrawDepthCompare3D(int function);
int SetDraw2DZ(float z);
int FlushDrawBatch();

// The Direct3D drawing layer's draws.
int G_D3D_DrawImage(int x, int y, float fx, float fy, ImageRecord *image, int trans, int integral);
int G_D3D_DrawImageStretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                             ImageRecord *image, int trans, int integral);
int G_D3D_DrawSegment(int x1, int y1, int x2, int y2, ColorValue color);
int G_D3D_FillRect(int x1, int y1, int x2, int y2, ColorValue color);
int G_D3D_FrameRect(int x1, int y1, int x2, int y2, ColorValue color);
int G_D3D_DrawVertices2D(const TexVertex2D *vertices, int count, int primitiveType, ImageRecord *image, int trans);

// Frees the display-mode list and clears its count with the pointer, so
// that the next use builds it again.
void FreeDisplayModeList();

} // namespace Vornel

#include "graphics/VnImageInternal.h"
