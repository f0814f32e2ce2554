// Engine-internal part of the graphics subsystem, shared by its rooms
// (device/, images/, d3d/, software/): the device layer's test hooks, the
// Direct3D pipeline state, shaders, lights and the rebuild, and the draws.
// Not part of the game's API.
#pragma once

#include "graphics/VnGraphics.h"
#include "graphics/device/VnShaders.h"

#include <string.h>

namespace Vornel {

// ---- Hooks of the subsystems above ----
// The fonts start and end with the graphics system and the default font's
// size outlives a screen-mode restart; the console is drawn over the frame;
// the models' vertex buffers go at a device stop. The shell fills them;
// unset, each does nothing (no font size kept, no console shown).
struct GraphicsSubsystemHooks {
    int (*SetupFonts)();
    int (*ReleaseFonts)();
    int (*GetDefaultFontSize)(int *size, int *thickness); // 0 when it has one
    int (*SetDefaultFontSize)(int size, int thickness);
    int (*IsConsoleShown)();
    int (*DrawConsole)();
    int (*FreeModelVertexBuffers)();
};
extern GraphicsSubsystemHooks g_GraphicsSubsystemHooks;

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
    DWORD CapsPixelShaderVersion;     // non-zero: caps report this pixel shader version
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
    int32_t ModeRefreshRate;          // non-zero: the display mode reports this rate (Hz)
    int32_t SkipWindowPriming;        // the window keeps whatever pixel format DirectDraw gives it
    const char *D3d9ModuleName;       // null: "d3d9.dll"
    // Non-null: each new device is handed to it and the device it returns
    // (a test's recording proxy, owning the new one) is used in its place.
    IDirect3DDevice9 *(*WrapNewDevice)(IDirect3DDevice9 *device);
    // Read back: the results of the final Release of each object at the last stop.
    ULONG LastDeviceRelease, LastDirect3DRelease, LastDirectDrawRelease;
    int32_t DisplayModeChanges;       // ChangeDisplaySettingsA calls that succeeded
    int32_t WindowPrimings;           // windows given the device's pixel format (under Wine)
    int32_t Presents;                 // swap-chain presents made
};
extern DeviceTestHooks g_DeviceTestHooks;
void ResetDeviceTestHooks();

// The device rebuild's sequence across the subsystems, which a screen-mode
// change keeping the handles runs; the shell fills it. Unset: no rebuild.
struct DeviceRebuildHooks {
    int (*Rebuild)(int sizeGiven, int width, int height, int colorBits, int refreshRate);
};
extern DeviceRebuildHooks g_DeviceRebuildHooks;

// The microsecond clock the device layer reads (the scripted one while
// intervals are given).
int64_t DeviceMicroCount();

// Device format index of an image: DXT kind 1-5, else by the four flags;
// -1 for a DXT kind above 5.
int GetDeviceFormatIndex(int dxtKind, int alpha, int alphaTest, int bits32, int drawable);

// ---- Direct3D pipeline state ----
// Puts a device (a test's recording proxy) in place of the device pointer;
// returns the one it replaces. The caller puts the old one back before the
// device stops.
IDirect3DDevice9 *SwapDeviceForTest(IDirect3DDevice9 *device);

// A float as the DWORD that render states take.
inline DWORD FloatBits(float value)
{
    DWORD bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Vertex batch and scenes.
// Primitives that count vertices (or indices) of that D3DPRIMITIVETYPE
// make: a remainder is ignored; an unknown type makes 0.
int PrimitiveCount(int type, int count);
int FlushVertexBatch();
int FlushDrawBatch();
void BeginSceneIfNeeded();
// 1 when appending n vertices of this kind and primitive type to the batch
// as it stands needs a flush first.
int BatchAppendNeedsFlush(int batchKind, int batchType, int batchFormat, int count, int kind, int type, int n);
// Makes room for n vertices (flushing when the append rule says so) and
// returns where they go; the count already includes them.
void *AppendBatchVertices(int kind, int type, int n);
// Caller-memory draws of the current FVF; screen-space vertices land at the
// target's place in the render target (16-bit indices).
HRESULT SendPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitives, const void *vertices, UINT stride);
HRESULT SendIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT vertexCount, UINT primitives, const uint16_t *indices,
                               const void *vertices, UINT stride);

// Render target, viewport and scissor. SetRenderTargetAt: a target that
// starts at (x, y) of the surface (the others start at 0, 0).
int SetRenderTargetCached(IDirect3DSurface9 *surface);
int SetRenderTargetAt(IDirect3DSurface9 *surface, int x, int y);
int CreateSubBackBuffer();
int UseSubBackBuffer();
int SetViewportCached(const D3DVIEWPORT9 *viewport);
// The viewport, in target pixels, to the device uncached, moved to the
// target's place in its surface.
HRESULT SetDeviceViewport(const D3DVIEWPORT9 &viewport);
int SetViewportToRect(int left, int top, int right, int bottom);
int SetScissorRectCached(const RECT *rect);
int SetScissorEnableCached(int flag);
const UINT_PTR FRONT_REFRESH_TIMER_ID = 0x7FFF;
const UINT FRONT_REFRESH_TIMER_MS = 32;
VOID CALLBACK FrontScreenRefreshTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);

// Cached device state.
int ReapplyAllDeviceStates();
int ReapplyDeviceRenderState();
int ResetTextureStageState();
int SetTextureFilterMode(int mode);
int SetAnisotropyAllSamplers(int value);
int SetBlendModeState(int blendMode, int alphaTest, int imageAlpha);
int SetDiffuseAlphaUse(int flag);
int SetDiffuseColorUse(int flag);
int SetDepthTestEnable(int flag);
int SetDepthWriteEnable(int flag);
int SetDepthCompareFunc(int func);
int SetDepthBiasState(uint32_t biasBits);
int SetFillModeState(int mode);
int SetCullModeCached(int mode);
int SetShadeModeCached(int mode);
int SetSpecularEnableCached(int flag);
int SetDiffuseMaterialSourceCached(int flag);
int SetSpecularMaterialSourceCached(int flag);
int SetLightingCached(int flag);
int UpdateFogEnableState(int flag);
int UpdateFogVertexMode(int mode);
int UpdateFogColorState(uint32_t color);
int UpdateFogRangeState(float start, float end);
int UpdateFogDensityState(float density);
int SetAmbientColorCached(uint32_t argb);
int SetMaterialCached(const D3DMATERIAL9 *material);
int SetLightCached(int index, const D3DLIGHT9 *light);
int EnableLightCached(int index, int flag);
int SetSamplerAddressU(int mode, int sampler);
int SetSamplerAddressV(int mode, int sampler);
int SetSamplerAddressW(int mode, int sampler);
int SetSamplerAddressAll(int mode, int sampler);
int SetTextureTransformCached(int use, const Matrix4 *matrix, int sampler);
int SetNormalizeNormals(int flag);
int SetWorldTransformDirect(const Matrix4 *matrix);
int ApplyFogEnableSetting();
int ResetTexCoordIndices();
// Sampler filter kinds of SetSamplerFilterCached.
enum SamplerFilterKind { SAMPLER_FILTER_MAG = 16, SAMPLER_FILTER_MIN = 17, SAMPLER_FILTER_MIP = 18 };
int SetSamplerFilterCached(int sampler, int kind, int value);
int SetSamplerAnisotropy(int sampler, int value);
// Forwarders for the model system and the lights.
int SetDeviceLighting(int flag);
int SetDeviceSpecular(int flag);
int SetDeviceShadeMode(int mode);
int SetDeviceDepthTest(int flag);
int SetDeviceDepthWrite(int flag);
int SetDeviceDepthFunc(int func);
int SetDeviceDepthBias(uint32_t biasBits);
int SetDeviceFillMode(int mode);
int SetDeviceTextureAddress(int u, int v, int w, int sampler);
int SetDeviceTextureTransform(int use, const Matrix4 *matrix, int sampler);
int SetDeviceLightSlot(int index, int enable, const D3DLIGHT9 *light);
// The texture of the current draw: switched (stages marked dirty) or dropped.
void SwitchDrawTexture(IDirect3DBaseTexture9 *texture);
void DropDrawTexture();

// Shader constants, mirrored also while no shader is in use.
int WriteVertexShaderConstants(int first, const float *data, int count);
int WritePixelShaderConstants(int first, const float *data, int count);
void UpdateLightMaterialConstants();
int ApplyViewTransform(const Matrix4 *matrix);
int ApplyProjectionTransform(const Matrix4 *matrix);
int RestoreShaderConstants(int set);
// The 2D camera of a newly selected target, and the viewport, scissor and
// projection of a new draw area.
void SetDefault2DCamera();
int ApplyDrawAreaTransforms();

// Blend and texture-stage set-up.
struct BlendTableRow {
    int32_t DestBlend, SrcBlend, Variant, BlendOp; // -1: no blending
};
const BlendTableRow *GetBlendTableRow(int row); // rows 0 to 12
// Block [variant][blend image][colour use][alpha use][alpha kind] of the
// stage table: eight entries, entry 0's texture field holding the count.
const StageEntry *GetStageTableBlock(int variant, int blendImage, int colorUse, int alphaUse, int alphaKind);
int ApplyBlendAndStages(const StageStateBlock *block, int texturesOnly, int byHandle);
int ApplyStageBlock(const StageStateBlock *block, int texturesOnly, int byHandle);
int InstallCustomStageBlock(const StageStateBlock *block, int texturesOnly);

// Lights.
int AllocateLightSlot();
int EnableLightSlot(int light, int flag);
int SyncLightsToDevice();

// The blend image's texture, border values and size put into the stage
// cache and the batch (Direct3D path); -1 for an image without texture.
int InstallBlendImageTexture(int image);
// The texture (first tile) of a texture-held image and its size; -1 for an
// image that is not valid or not held as textures.
int GetImageBlendTexture(int image, IDirect3DBaseTexture9 **texture, int *width, int *height);
// The MEMIMG of an image on the software path, or null.
MEMIMG *GetImageMemImage(int image);

// Call flags of the per-draw state preparation.
enum DrawCallFlag : uint32_t {
    DRAWFLAG_TRANSPARENT = 0x0001,
    DRAWFLAG_INTEGER_POSITION = 0x0002,
    DRAWFLAG_GOURAUD = 0x0008,
    DRAWFLAG_VERTEX_COLOR = 0x0020,
    DRAWFLAG_VERTEX_ALPHA = 0x0040,
    DRAWFLAG_FOG = 0x0080,
    DRAWFLAG_KEEP_STAGES = 0x0100,
    DRAWFLAG_LIGHTING = 0x0200,
    DRAWFLAG_SPECULAR = 0x0400,
    DRAWFLAG_SCENE_DEPTH = 0x0800,
    DRAWFLAG_USER_ADDRESSING = 0x1000,
    DRAWFLAG_KEEP_SHADERS = 0x2000,
};
// Turns the draw settings, the lights, the image (its format flags and first
// texture, either may be null) and the call flags into device state through
// the cached setters.
void PrepareDrawState(const void *formatFlags, IDirect3DBaseTexture9 *texture, uint32_t flags);

// The Direct3D draws refuse to work without a device or while the
// drawing-off slot of the format table is set.
inline bool D3DDrawingRefused()
{
    return g_GraphicsDevice.Device == nullptr || g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_D3D_DRAWING_OFF] != 0;
}

// Winding rule of the two-triangle strips: true when the second and third
// vertex are to be exchanged.
template <class Vertex> bool StripNeedsSwap(const Vertex *q)
{
    const float h = (q[1].X - q[0].X) * (q[2].Y - q[0].Y) - (q[2].X - q[0].X) * (q[1].Y - q[0].Y);
    const float i = (q[2].X - q[3].X) * (q[1].Y - q[3].Y) - (q[2].Y - q[3].Y) * (q[1].X - q[3].X);
    return h < 0.0f || (h == 0.0f && i <= 0.0f);
}

// The colour of an untextured primitive: the colour value's RGB scaled by
// the batch's vertex colour, with its alpha.
uint32_t ScalePrimitiveColor(ColorValue color);

// Untextured primitives (0 drawn or nothing to draw, -1 refused). The 3D ones
// with draw 0 only give the screen rectangle they cover.
int G_D3D_FillRect(int x1, int y1, int x2, int y2, ColorValue color);
int G_D3D_FrameRect(int x1, int y1, int x2, int y2, ColorValue color);
int G_D3D_DrawSegment(int x1, int y1, int x2, int y2, ColorValue color);
int G_D3D_DrawPoint(int x, int y, ColorValue color);
int G_D3D_DrawTri(int x1, int y1, int x2, int y2, int x3, int y3, ColorValue color, int fill);
int G_D3D_DrawFourSided(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, ColorValue color, int fill);
int G_D3D_DrawCircle(int cx, int cy, int radius, ColorValue color, int fill);
// -1 also for a zero radius; negative radii count as their size.
int G_D3D_DrawEllipse(int cx, int cy, int rx, int ry, ColorValue color, int fill);
// Colours from the entries themselves (alpha from the parameter word), in
// calls of 1000 points or 500 segments.
int G_D3D_DrawPointList(const PointListEntry *entries, int count);
int G_D3D_DrawSegmentList(const SegmentListEntry *entries, int count);
// The screen rectangle that projected points cover, widened by one pixel on
// each side (truncated towards zero); left untouched without a point.
struct ScreenBounds {
    float MinX = 1.0E8f, MinY = 1.0E8f, MaxX = -1.0E8f, MaxY = -1.0E8f;
    void Add(float x, float y)
    {
        MinX = x < MinX ? x : MinX;
        MinY = y < MinY ? y : MinY;
        MaxX = x > MaxX ? x : MaxX;
        MaxY = y > MaxY ? y : MaxY;
    }
    void Write(RECT *rect) const
    {
        if (rect == nullptr)
            return;
        rect->left = (LONG)MinX - 1;
        rect->top = (LONG)MinY - 1;
        rect->right = (LONG)MaxX + 1;
        rect->bottom = (LONG)MaxY + 1;
    }
};
int G_D3D_DrawSegment3D(float x1, float y1, float z1, float x2, float y2, float z2, ColorValue color, int draw,
                        RECT *rect);
int G_D3D_DrawTri3D(float x1, float y1, float z1, float x2, float y2, float z2, float x3, float y3, float z3,
                    ColorValue color, int fill, int draw, RECT *rect);
int G_D3D_DrawPoint3D(float x, float y, float z, ColorValue color, int draw, RECT *rect);

// ---- Shaders, lights and the rebuild ----
int InitDeviceRenderState();
int SetupProgrammableShaders();
int AreProgrammableShadersInUse();
int CreateVertexDeclarations();
int CreateLuminanceVolumeTexture();
int ReleaseVertexDeclarations();
int ReleaseShaderObjects();
int DeleteAllShaderHandles();
int RemoveAllLightsButDefault();
int RemoveLight(int light);
int AddDirectionalLight(float x, float y, float z);
int ReleaseShaderPack();

// Mask screen (the draws are limited to where the screen-sized 8-bit mask
// is zero, or non-zero when reversed).
struct MaskScreen {
    int32_t Reversed;
    uint8_t *Buffer;        // pitch x screen height bytes
    int32_t Pitch;          // screen width rounded up to a multiple of 4
    int32_t Built;
    int32_t RequestedUse;   // the last flag of SwitchMaskUse
    int32_t InUse;          // requested and built
    int32_t MemImageMade;
    MEMIMG MemImage;        // the software intermediate screen
    int32_t TextureWidth, TextureHeight;
    IDirect3DTexture9 *ImageTexture;  // the mask as alpha
    IDirect3DTexture9 *ScreenTexture; // the Direct3D intermediate screen
    IDirect3DSurface9 *ScreenSurface; // its level 0
    IDirect3DSurface9 *CapturedScreen, *CapturedTarget;
};
extern MaskScreen g_MaskScreen;
int BuildMaskSurfaces(int flag);
int FreeMaskSurfaces();
int ShutdownMaskSurfaces();
int RestoreMaskSurfaces();
int ResetMaskScreenUse();
int SwitchMaskUse(int flag);
int IsMaskInUse();
int UploadMaskBuffer(const int32_t *rect);
// Writes the mask bytes into the alpha byte of texture pixels: A8R8G8B8,
// A1R5G5B5 and A4R4G4B4; other formats are left alone.
int WriteMaskAlpha(D3DFORMAT format, uint8_t *pixels, int pitch, const uint8_t *mask, int maskPitch, int width,
                   int height);
// Mask handles (kind 5, slots 0 to 511): only their deletion exists.
const int32_t MASK_HANDLE_SLOTS = 512;
struct MaskRecord {
    int32_t Check;
    void *Data;             // tracked; freed with the handle
    int32_t Spare[3];
    int32_t InUse;
    int32_t Spare2;
};
extern MaskRecord g_MaskRecords[MASK_HANDLE_SLOTS];
int FreeMaskHandle(int handle);
int FreeAllMaskHandles();

// The target-pixels lock: the surface locked directly, or the system-memory
// copy of the rectangle (Direct3D path).
struct TargetLockState {
    int32_t Locked;
    IDirect3DSurface9 *LockedSurface;
    IDirect3DSurface9 *CopySurface;
};
extern TargetLockState g_TargetLock;

// Where draws into a target land without the mask screen: the level-0
// surface of a drawable image's first texture, else the sub back buffer or
// the back buffer (format: that surface's, may be null); the image's
// MEMIMG, else the software screen.
IDirect3DSurface9 *DrawTargetSurface(int target, D3DFORMAT *format);
MEMIMG *DrawTargetMemImage(int target);
// Where the target starts in that surface: a drawable sub-image's place in
// its parent's texture, else (0, 0).
void DrawTargetPlace(int target, int *x, int *y);
// A rectangle of the target in that surface's pixels.
RECT DrawTargetRectOnSurface(int target, const RECT &rect);
// The render target becomes that surface, the target's place with it.
int SetRenderTargetToDrawTarget(int target);

// Target pixels. rect: x1, y1, x2, y2 inside the current draw target.
int LockTargetPixels(const int32_t *rect, BASEIMAGE *view);
int UnlockTargetPixels();

// Presentation.
int PresentFrame();
int PresentRect(const RECT *rect);
// Every draw into the target notes it: while the back buffer holds a frame
// that is not presented yet, a repaint must not show it half drawn.
void NoteTargetDrawn();

// ---- Draws ----

// The caller's vertex of DrawTexturedVertices2D.
struct TexVertex2D {
    float X, Y;
    float U, V;
    uint32_t Color; // 0xAARRGGBB
};

// The software path's current target, noted as drawn into (every software
// draw takes its target from here).
MEMIMG *SoftDrawTarget();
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
// Corners top-left, top-right, bottom-left, bottom-right.
int SoftDrawImageFourCorners(int tlx, int tly, int trx, int try_, int blx, int bly, int brx, int bry,
                             ImageRecord *image, int trans);
int SoftDrawImageFourCornersF(float tlx, float tly, float trx, float try_, float blx, float bly, float brx,
                              float bry, ImageRecord *image, int trans);
int SoftDrawImageRotated(float x, float y, double scale, double angle, ImageRecord *image, int trans,
                         int mirror);
int SoftDrawTri(int x1, int y1, int x2, int y2, int x3, int y3, ColorValue color, int fill);
// 0, or -1 for an invalid handle (cells drawn before it stay).
int SoftDrawTileMap(int x, int y, int columns, int rows, const int *map, int pitch, int unused, const int *handles,
                    int trans);
int SoftDrawImageTiledRotated(int x1, int y1, int x2, int y2, int ox, int oy, double scale, double angle,
                              ImageRecord *image, int trans);
int DrawThickSegment(int x1, int y1, int x2, int y2, ColorValue color, int thickness);

// Draws the caller's vertices (Direct3D only; the software path draws
// nothing). image: a handle or DRAW_VERTICES_UNTEXTURED. remap moves
// coordinates of 0 to 1 over the image onto its part of its texture.
const int DRAW_VERTICES_UNTEXTURED = -5;
int DrawTexturedVertices2D(const TexVertex2D *vertices, int count, int primitiveType, int image, int trans,
                           int remap);

// Blend mode 3 where the device cannot subtract: the Direct3D draw runs
// between the two inversion passes over the rectangle it may touch.
bool InvertPassesNeeded();
int BeginInvertPass(const RECT *rect);
int EndInvertPass(const RECT *rect);

// Mask screen: the real target's rectangle into the intermediate before a
// draw, and back through the mask after it.
int CaptureForMaskedDraw(const RECT *rect);
int ApplyMaskAfterDraw(const RECT *rect);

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
// Corners: top-left, top-right, bottom-left, bottom-right.
int G_D3D_DrawImageFourCornersF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                ImageRecord *image, int flags);
int G_D3D_DrawImageFourCorners(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, ImageRecord *image,
                               int flags);
struct TileDrawInfo;
void G_D3D_DrawImageFourCornersGrid(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                    const TileDrawInfo *tile);
// Rotated clockwise by angle (radians) about (cx, cy); -1 also for scale 0.
int G_D3D_DrawImageRotated(float cx, float cy, double scale, double angle, ImageRecord *image, int flags, int mirror);
// Cells of -1 stay empty; -1 at the first cell without a valid image.
int G_D3D_DrawTileMap(int x, int y, int columns, int rows, const int *cells, int stride, int unused,
                      const int *images, int trans);
// Camera-facing image at a 3D position, spanned by the camera's right and up
// axes. Mode 1 draws scene vertices, other non-zero modes screen vertices
// projected here, mode 0 draws nothing and only writes the screen rectangle
// covered, widened by one pixel. 0, or -1 without a device.
// Sprite: anchor x, y as fractions of the image (y up from its bottom edge)
// stand on the position; size is the image's world width; angle in radians.
int G_D3D_DrawFacingSprite3D(float x, float y, float z, float anchorX, float anchorY, float size, float angle,
                             ImageRecord *image, int flags, int mirror, int mode, RECT *rect);
// Quad: the image on four corner offsets (right, up) from the position,
// top-left, top-right, bottom-right, bottom-left.
int G_D3D_DrawFacingQuad3D(float x, float y, float z, float a1, float b1, float a2, float b2, float a3, float b3,
                           float a4, float b4, ImageRecord *image, int flags, int mode, RECT *rect);
// The rectangle filled with the image scaled, turned about its centre and
// scrolled; nothing for a scale of 0 or less.
int G_D3D_DrawImageTiledRotated(int x1, int y1, int x2, int y2, int scrollX, int scrollY, double scale, double angle,
                                ImageRecord *image, int flags);
// Triangle strips over a columns x rows vertex grid in calls of at most
// 1000 indices; -1 for fewer than 2 or more than 499 columns, or fewer than 2 rows.
int DrawIndexedGrid(const ScreenTexVertex *vertices, int columns, int rows);
int G_D3D_DrawSegment(int x1, int y1, int x2, int y2, ColorValue color);
int G_D3D_FillRect(int x1, int y1, int x2, int y2, ColorValue color);
int G_D3D_FrameRect(int x1, int y1, int x2, int y2, ColorValue color);

// User vertices: one device call each (none when the count makes no
// primitive); 0, or -1 without a device. Quad mode 1 of the 2D draw writes
// the image's texture range into every whole group of six vertices.
struct LitSceneVertex {
    float X, Y, Z;
    float NX, NY, NZ;
    uint32_t Diffuse, Specular;
    float U, V, U2, V2;
};
int G_D3D_DrawVertices3D(const SceneTexVertex *vertices, int count, int type, ImageRecord *image, int flags);
int G_D3D_DrawIndexedVertices3D(const SceneTexVertex *vertices, int vertexCount, const uint16_t *indices,
                                int indexCount, int type, ImageRecord *image, int flags);
int G_D3D_DrawLitVertices3D(const LitSceneVertex *vertices, int count, int type, ImageRecord *image, int flags);
int G_D3D_DrawIndexedLitVertices3D(const LitSceneVertex *vertices, int vertexCount, const uint16_t *indices,
                                   int indexCount, int type, ImageRecord *image, int flags);
int G_D3D_DrawVertices2D(ScreenTexVertex *vertices, int count, int type, ImageRecord *image, int flags,
                         int quadMode = 0, int sceneDepth = 0, int mirror = 0);
int G_D3D_DrawIndexedVertices2D(const ScreenTexVertex *vertices, int vertexCount, const uint16_t *indices,
                                int indexCount, int type, ImageRecord *image, int flags);

// Frees the display-mode list and clears its count with the pointer, so
// that the next use builds it again.
void FreeDisplayModeList();

// ---- Movie images ----
// An image can show a movie. The movie player fills these; unset, a file no
// image decoder reads makes no image, and nothing is closed or stepped.
struct MovieImageHooks {
    int (*OpenImage)(const char *path, int movieMode); // a new image showing the movie; -1 on failure
    int (*CloseMovie)(int movie);                      // with the image's delete (-1: none)
    int (*StepMovie)(int movie, int unused);           // the image is about to be drawn
};
extern MovieImageHooks g_MovieImageHooks;

} // namespace Vornel

#include "graphics/images/VnImageInternal.h"
