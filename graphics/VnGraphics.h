// Vornel graphics: the device layer (Direct3D 9Ex/9 with DirectDraw 7, or the
// software screens), the graphics system with its screen and draw settings,
// colour values and screen modes.
#pragma once

#include "core/VnCore.h"
#include "image/VnImage.h"
#include "softrender/VnDrawSettings.h"
#include "softrender/VnSoftRender.h"

#include <windows.h>
#include <d3d9.h>
#include <ddraw.h>

namespace Vornel {

// ======================================================================
// Device layer records
// ======================================================================

// Vertex formats of the batch.
struct ScreenVertex {
    float X, Y, Z, Rhw;
    uint32_t Diffuse;
};
struct ScreenTexVertex {
    float X, Y, Z, Rhw;
    uint32_t Diffuse;
    float U, V;
};
// The first pair addresses the blend image on stage 0, the second the image.
struct ScreenTex2Vertex {
    float X, Y, Z, Rhw;
    uint32_t Diffuse, Specular;
    float U, V, U2, V2;
};
struct SceneVertex {
    float X, Y, Z;
    uint32_t Diffuse;
};
struct SceneTexVertex {
    float X, Y, Z;
    uint32_t Diffuse;
    float U, V;
};

const int32_t SCREEN_COLOR_BUFFER_BYTES = 64512;
const int32_t VERTEX_BUFFER_BYTES = 65536;

// The one batch every Direct3D draw writes into.
struct VertexBatch {
    uint8_t *Buffers[2][3];   // [kind 0 screen / 1 scene][format 0 colour / 1 texture / 2 two textures]
    int32_t Kind;
    int32_t Count;            // vertices since the last flush
    int32_t Format;
    int32_t PrimitiveType;    // a D3DPRIMITIVETYPE
    float BlendTexWidth, BlendTexHeight;       // of the blend image's texture
    float BlendTexInvWidth, BlendTexInvHeight;
    uint32_t VertexColor;     // alpha from the blend parameter, RGB from the bright colour
    uint8_t *WritePointer;
    uint8_t ScreenColorBuffer[SCREEN_COLOR_BUFFER_BYTES];
    uint8_t ScreenTexBuffer[VERTEX_BUFFER_BYTES];
    uint8_t ScreenTex2Buffer[VERTEX_BUFFER_BYTES];
    uint8_t SceneBuffer[VERTEX_BUFFER_BYTES]; // both scene formats share it
};

// Slots of the device format table. 0 to 13 are the device format index of
// an image and hold a D3DFORMAT.
enum DeviceFormatSlot {
    FORMAT_SLOT_COLOR16 = 0,
    FORMAT_SLOT_COLOR32 = 1,
    FORMAT_SLOT_ALPHA16 = 2,
    FORMAT_SLOT_ALPHA32 = 3,
    FORMAT_SLOT_ALPHATEST16 = 4,
    FORMAT_SLOT_ALPHATEST32 = 5,
    FORMAT_SLOT_DXT1 = 6,   // 7 to 10: DXT2 to DXT5
    FORMAT_SLOT_DXT5 = 10,
    FORMAT_SLOT_DRAWABLE16 = 11,
    FORMAT_SLOT_DRAWABLE32 = 12,
    FORMAT_SLOT_DRAWABLE_ALPHA32 = 13,
    FORMAT_SLOT_SCREEN_DRAWABLE = 14, // slot 12 or 11 by screen depth
    FORMAT_SLOT_SCREEN_ALPHATEST = 15, // slot 5 or 4 by screen depth
    FORMAT_SLOT_DEPTH = 16,
    FORMAT_SLOT_PROGRAM_MAX_TEXTURE = 17, // 0: the device's maximum
    FORMAT_SLOT_TILING_OFF = 18,
    FORMAT_SLOT_FOUR_CORNER = 19,
    FORMAT_SLOT_D3D_DRAWING_OFF = 25,
    FORMAT_SLOT_COUNT = 26,
    FORMAT_INDEX_COUNT = 14,
};

struct DeviceFormatTable {
    uint32_t Slots[FORMAT_SLOT_COUNT];
};

const int32_t MAX_ADAPTERS = 32;

// The device layer's record: zero at program start, never cleared between
// starts except by what the operations write.
struct GraphicsDevice {
    HMODULE D3d9Module;
    int32_t MultithreadedOption;   // no setter
    int32_t AdapterOption;         // no setter: adapter 0
    uint32_t AdapterOrdinal;
    int32_t SoftwareVertexOption;  // no setter
    int32_t HardwareVertexInUse;
    int32_t VertexShader20Usable, PixelShader20Usable;
    int32_t CompositionOffOption;  // no setter
    uint32_t MultisampleType, MultisampleQuality; // no setter: no multisampling
    // Doubling flag 1 of 2 (the other is DrawSettings::LowResDoubling): a
    // 320x240 full-screen request runs at 640x480 showing it doubled. Set by
    // the engine start-up, InitGraphicsSystem and ChangeScreenMode; cleared
    // only by ChangeScreenMode.
    int32_t DoubledScreen;
    int32_t BackBufferLockUsable;  // outcome of the lock benchmark
    int32_t AdaptersEnumerated;
    uint32_t AdapterCount;
    D3DADAPTER_IDENTIFIER9 Adapters[MAX_ADAPTERS];
    D3DFORMAT BackBufferFormat;
    DeviceFormatTable Formats;
    IDirectDraw7 *DirectDraw;
    IDirect3D9 *Direct3D;          // the 9Ex object when there is one;
    IDirect3D9Ex *Direct3DEx;      // one reference between the two
    IDirect3DDevice9 *Device;
    IDirect3DDevice9Ex *DeviceEx;  // 9Ex path only; no reference of its own
    IDirect3DSwapChain9 *SwapChain;
    int32_t TssArgTempSupported;
    IDirect3DSurface9 *BackBuffer;
    IDirect3DSurface9 *SubBackBuffer;
    IDirect3DSurface9 *DepthSurface;
    int32_t DepthWidth, DepthHeight; // powers of two
    // Format flags, texture and call flags of the last draw.
    const void *LastFormatFlags;
    IDirect3DBaseTexture9 *LastTexture;
    uint32_t LastDrawFlags;
    D3DCAPS9 Caps;
    int32_t MaxTextureSize;
    int32_t BlendOpSupported;
    int32_t MipLevelOption;        // SetNewImageMipLevels
    IDirect3DVolumeTexture9 *LuminanceVolume;
    // Render target, viewport and scissor cache.
    IDirect3DSurface9 *RenderTarget;
    // Where the draw target starts in the render target: a drawable
    // sub-image's place in its parent's texture, else 0. The viewport and
    // scissor held here are in target pixels; the device gets them moved.
    int32_t TargetOffsetX, TargetOffsetY;
    D3DVIEWPORT9 Viewport;
    int32_t ScissorRect[4];
    int32_t ScissorEnable;
    VertexBatch Batch;
};
extern GraphicsDevice g_GraphicsDevice;

// Capacity of the batch's buffer [kind][format] in vertices (0: none).
const int32_t BATCH_CAPACITY[2][3] = {{3225, 2340, 1638}, {4096, 2730, 0}};
const uint32_t BATCH_FVF[2][3] = {{0x44, 0x144, 0x2C4}, {0x42, 0x142, 0}};
const int32_t BATCH_VERTEX_SIZE[2][3] = {
    {(int32_t)sizeof(ScreenVertex), (int32_t)sizeof(ScreenTexVertex), (int32_t)sizeof(ScreenTex2Vertex)},
    {(int32_t)sizeof(SceneVertex), (int32_t)sizeof(SceneTexVertex), 0}};
enum BatchKind { BATCH_KIND_SCREEN = 0, BATCH_KIND_SCENE = 1 };

// One texture stage of a StageStateBlock; -1 leaves a value as it is.
struct StageEntry {
    // A texture pointer, or an image handle when the caller says so. Entry 0
    // of a stage-table block holds the block's stage count here.
    uintptr_t Texture;
    int32_t TexCoordIndex;
    int32_t ResultArg;   // 0 D3DTA_CURRENT, any other value D3DTA_TEMP
    int16_t AlphaArg1, AlphaArg2, AlphaOp;
    int16_t ColorArg1, ColorArg2, ColorOp;
};
const int32_t STAGE_COUNT_MAX = 8;

// Alpha test, blending, texture factor and up to eight texture stages.
struct StageStateBlock {
    int32_t AlphaTestEnable;
    int32_t AlphaRef;
    int32_t AlphaFunc;        // D3DCMPFUNC
    int32_t AlphaBlendEnable;
    uint32_t TextureFactor;   // ARGB
    int32_t SrcBlend, DestBlend, BlendOp; // -1: leave
    int32_t StageCount;
    StageEntry Stages[STAGE_COUNT_MAX];
};

const int32_t CACHED_LIGHT_COUNT = 256;
const int32_t SHADER_CONSTANT_COUNT = 256;

// The last value of every device state sent.
struct DeviceStateCache {
    IDirect3DBaseTexture9 *DrawTexture;   // texture of the current draw
    IDirect3DBaseTexture9 *BlendTexture;  // of the blend image, or null
    StageStateBlock Applied;
    StageStateBlock Installed;
    int32_t InstalledFlag;
    int32_t InstalledTexturesOnly;
    int32_t FilterMode;    // 0 point, 1 linear, 2 anisotropic; other values: none set
    int32_t Anisotropy;    // -1 after a per-sampler change
    int32_t SamplerAnisotropy[8];
    int32_t MagFilter[8], MinFilter[8], MipFilter[8];
    int32_t DepthTest, DepthWrite, DepthFunc;
    uint32_t DepthBias;    // float bits
    int32_t TexTransformUse[8];
    Matrix4 TexTransform[8];
    int32_t TexTransformReapply;
    int32_t ShadeMode, FillMode, CullMode;
    int32_t AddressU[8], AddressV[8], AddressW[8];
    int32_t FogEnable, FogVertexMode;
    uint32_t FogColor;
    float FogStart, FogEnd, FogDensity;
    int32_t Lighting;
    int32_t HighestLight;  // 0 when none
    int32_t LightEnabled[CACHED_LIGHT_COUNT];
    D3DLIGHT9 Lights[CACHED_LIGHT_COUNT];
    float Ambient[4];      // red, green, blue, alpha
    D3DMATERIAL9 Material;
    int32_t DiffuseMaterialSource, SpecularMaterialSource; // 255 until first set
    int32_t SpecularEnable;
    int32_t DiffuseColorUse, DiffuseAlphaUse;
    int32_t SceneOpen;
    int32_t BlendMode, BorderParam, BorderRange;
    int32_t ImageAlpha, AlphaTest;
    int32_t BlendDirty, TextureDirty, DrawNothing;
    // Shader words (the shaders themselves come with the shader pack).
    IDirect3DVertexShader9 *VertexShader;
    IDirect3DPixelShader9 *PixelShader;
    IDirect3DVertexDeclaration9 *VertexDeclaration;
    DWORD Fvf;             // 0: none set
    int32_t ConstantSet;   // 0 the engine's, 1 the user's
    float VertexConstants[SHADER_CONSTANT_COUNT][4];
    float PixelConstants[SHADER_CONSTANT_COUNT][4];
    int32_t Force;         // every cached setter sends while set
};
extern DeviceStateCache g_DeviceStateCache;

// The software path's screens.
struct SoftwareScreens {
    MEMIMG Screen;      // what presentation shows
    MEMIMG Work;        // screen size and kind, no alpha plane (text drawing)
    MEMIMG WorkAlpha;   // the same with an alpha plane
    MEMIMG *DrawTarget; // the screen, or an image's MEMIMG
    MEMIMG *BlendImage; // or null
    MEMIMG BlendWeights; // one byte per pixel of an ordinary blend image
};
extern SoftwareScreens g_SoftwareScreens;

// ======================================================================
// Graphics system records
// ======================================================================

struct ImageRecord;
const int32_t IMAGE_SLOT_COUNT = 32768;

// The image handle table.
struct ImageTable {
    ImageRecord *Records[IMAGE_SLOT_COUNT]; // null: free slot
    int32_t LiveCount;
    int32_t UsedLength;  // one past the highest slot in use
    int32_t NextCheck;   // 0 to 2047
};

struct ScreenSettings {
    int32_t Started;
    int32_t ScreenWidth, ScreenHeight; // 0: unset, 640 x 480 at graphics start
    int32_t ColorBits;                 // 16 or 32; 0: unset, 16 at graphics start
    int32_t RefreshRate;               // Hz, 0 = default
    int32_t OutputRectFlag;            // nothing sets it
    RECT OutputRect;
    RECT LastPresentRect;
    int64_t RefreshPeriod;             // microseconds, -1 until measured
    int64_t LastBlankTime;             // microseconds
    int32_t BlankWaitReturnsAtOnce;    // measured: the blank waits did not block, pacing keeps time itself
    int32_t Direct3DInUse;             // written only by StartGraphicsDevice
    int32_t Direct3DForbidden;
    int32_t KeepHandles;               // nothing sets it
    int32_t FrameUnpresented;          // drawn into the back buffer since the last presentation
    ImageTable Images;
};
extern ScreenSettings g_ScreenSettings;

// Save areas after the draw state.
struct CameraAngles {
    float Horizontal, Vertical, Twist; // radians
};
extern CameraAngles g_CameraAngles;

struct DepthOnlySave {
    float Z2D;
    int32_t BlendMode, BlendParam;
    int32_t DepthWrite2D, DepthCompare2D, DepthCompare3D, DepthWrite3D;
};
extern DepthOnlySave g_DepthOnlySave;

// A colour packed in the screen's pixel format.
typedef uint32_t ColorValue;

struct DisplayModeEntry {
    int32_t Width, Height, ColorBits, RefreshRate;
};

// Display modes of more than 15 bits; built on first use.
struct DisplayModeList {
    int32_t Count;
    DisplayModeEntry *Entries; // process heap; null: not built
};
extern DisplayModeList g_DisplayModes;

// ======================================================================
// Device layer operations
// ======================================================================

int StartGraphicsDevice();
int StopGraphicsDevice();
int CreateDirectDrawObject();
int CreateDirect3DObject();
int CreateDirect3DDevice();
int CreateBackBufferDepthSurface();
int SwitchDisplayMode();
int MeasureVerticalBlankInterval();
void WaitForVerticalBlankPaced();
int CreateSoftwareScreens();
int ReleaseSoftwareScreens();
int ProbeDirect3D9();
int IsDisplayModeListed(int width, int height, int colorBits);

// Scenes.
int EndSceneIfBegun();
// 1 while a Direct3D device exists / the device runs on Direct3D.
int HasDirect3DDevice();
int IsDirect3DInUse();

// Texture tiles and pixel formats. SplitTextureTileSizes writes at most
// capacity sizes; -1 when a split would need more.
int SplitTextureTileSizes(int size, int32_t *tiles, int capacity, int single);
const PixelFormatInfo *GetPixelFormatRecord(int formatIndex);
const PixelFormatInfo *FindPixelFormatRecord(int alpha, int alphaTest, int bits32, int drawable);
const PixelFormatInfo *GetPixelFormatForD3DFormat(D3DFORMAT format);
IDirect3DVertexBuffer9 *CreateDeviceVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
IDirect3DIndexBuffer9 *CreateDeviceIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);

// ======================================================================
// Graphics system, draw settings and colours
// ======================================================================

int InitGraphicsSystem();
int EndGraphicsSystem();
int ResetRenderDefaults();
int SetFilterMode(int filter);
int GetFilterMode();
int SetBlendModeParam(int mode, int param);
int AssignBlendImage(int image, int border, int range);
int SetBrightRgb(int red, int green, int blue);
// The bright colour from 0x00RRGGBB, channels unclamped.
int SetBrightPacked(uint32_t value);
int AllowDirect3D(int flag);
int AllowHardwareRendering(int flag);
int IsDirect3DAllowed();
int RegisterImageRestoreHandler(ImageRestoreHandler handler);
int HasImageRestoreHandler();
int NoteInactiveWaitEnd();
int AllowTextureTiling(int flag);
D3DCOLORVALUE *SetColorValue4(D3DCOLORVALUE *record, float red, float green, float blue, float alpha);
int SetNewImageBitDepth(int bits);
int SetNewImageSpareFlag(int value);
int GetNewImageWriteOnly();
int ChooseTransparentColor(int red, int green, int blue);

// Camera, projection and transforms (row vectors, point x matrix).
int StoreWorldTransform(const Matrix4 *matrix);
int StoreViewTransform(const Matrix4 *matrix);
int StoreProjectionTransform(const Matrix4 *matrix);
int StoreViewportTransform(const Matrix4 *matrix);
int SetProjectionCenter(float x, float y);
int UsePerspectiveView(float fieldOfView);
int SetViewDepthRange(float nearZ, float farZ);
int UseCustomProjection(const float values[16]);
int UseCustomProjectionMatrix(const Matrix4 *matrix);
int RebuildProjectionMatrix();
void RebuildCombinedMatrices();
// (x, y, z, 1) times the combined world, view, projection and screen matrix
// as a row vector: x', y', z' and w' before the division.
void ProjectWorldPoint(const Vector3 &point, float *out);
void DeriveCameraAngles();

// Fog settings.
int SetFogFormula(int mode);
int SetFogTint(int red, int green, int blue);
int SetFogRange(float start, float end);

// Colour values in the screen's format.
uint32_t ColorFromRgb(int red, int green, int blue);
int RgbFromColor(uint32_t color, int *red, int *green, int *blue);

// Draw targets and the draw area.
int SelectDrawTarget(int target);
int GetDrawTarget();
int SetClipArea(int x1, int y1, int x2, int y2);
int GetTargetSize(int target, int *width, int *height);

// Presentation settings and presentation.
int EnableVBlankWait(int flag);
int IsVBlankWaitEnabled();
int SetLowResDoubling(int flag);
int PresentFrame();
int PresentFrameRect(const RECT *rect);
int PresentFrontBuffer();

// ======================================================================
// Screen modes and display information
// ======================================================================

int ChangeScreenMode(int width, int height, int colorBits, int force, int refreshRate);
int SetDeviceDialogMode(int flag);
int ReapplyDeviceDialogMode(int flag);
int QueryScreenMetrics(int *width, int *height, int *colorBits);
int GetScreenSizeSetting(int *width, int *height);
int GetScreenColorBits();
int IsFullScreenMode();
const PixelFormatInfo *GetScreenPixelFormat();
void *GetDirectDrawObject();
void *GetDirectDrawPrimarySurface();
int IsDirectDrawDrawing();
int IsOverlayAvailable();
int IsDialogModeWanted();
int NeedsSoftwareRendering();
int GetDirectDrawSpareValue();
DDCAPS *GetDirectDrawCaps(DDCAPS *out);
int SetVistaDrawOption(int flag);
int CountDisplayModes();
DisplayModeEntry *ReadDisplayModeEntry(DisplayModeEntry *out, int index);
int ListDisplayModes(int32_t *count, DisplayModeEntry **entries);

// ======================================================================
// Images
// ======================================================================

int IsValidImage(int image);
int CreateBlankImage(int width, int height, int flag);
int CreateSubImage(int x, int y, int width, int height, int image);
// The second argument is ignored.
int DeleteImage(int image, int unused = 0);
int DeleteAllImages();

int LoadImageFile(const char *path, int flag);
int LoadImageFileToHandle(const char *path, int unused, int mirror, int movieMode);
int MakeImageFromMemoryFiles(const void *data, int size, const void *alphaData, int alphaSize, int unused,
                             int mirror);
int RemakeImageFromMemoryFiles(const void *data, int size, int image, const void *alphaData, int alphaSize,
                               int unused, int mirror);
int MakeImageFromPixels(const BASEIMAGE *color, const BASEIMAGE *alpha, int unused, int mirror, int mirrorAllowed);
int MakeImageFromColorPixels(const BASEIMAGE *color, int unused, int mirror, int mirrorAllowed);
int MakeImageFromPixelsPlain(const BASEIMAGE *color);
int RemakeImageFromPixels(const BASEIMAGE *color, const BASEIMAGE *alpha, int image, int unused, int mirror,
                          int mirrorAllowed);
int RemakeImageFromColorPixels(const BASEIMAGE *color, int image, int unused, int mirror, int mirrorAllowed);
int RemakeImageFromPixelsPlain(const BASEIMAGE *color, int image);
// rect: left, top, right, bottom inside the pictures, or null for the whole
// colour picture.
int UploadImageRegionFromBase(const PixelFormatInfo *bitmapFormat, HBITMAP colorBitmap, HBITMAP alphaBitmap,
                              const char *name, int bitmapMode, BASEIMAGE *color, BASEIMAGE *alpha,
                              const int32_t *rect, int x, int y, int image, int mirrored);
void ReloadFileBackedImages();

// Options for images created afterwards.
int SetNewImageDrawable(int flag);
int GetNewImageDrawable();
int SetBlankImageAlpha(int flag);
int GetBlankImageAlpha();
int SetNewImageAlphaTest(int flag);
int GetNewImageAlphaTest();
int GetNewImageBitDepth();
int GetNewImageSpareFlag();
int SetNewImageWriteOnly(int flag);
int AllowTransparentToAlpha(int flag);
int SetNewImageMipLevels(int use, int count);

// Used by the system's inactive picture (draws come with the draw work).
int CopyTargetToImage(int x1, int y1, int x2, int y2, int image);
int DrawImageAt(int x, int y, int image, int transparent);
int DrawImageStretched(int x1, int y1, int x2, int y2, int image, int transparent);

// Draw calls: 0 when drawn or clipped away, -1 when refused.
int DrawImageStretchedF(float x1, float y1, float x2, float y2, int image, int transparent);
int DrawImageMirrored(int x, int y, int image, int transparent);
int DrawImagePart(int x, int y, int srcX, int srcY, int width, int height, int image, int transparent, int mirror);
int DrawImageRegion(float x1, float y1, float x2, float y2, int srcX, int srcY, int width, int height, int image,
                    int transparent);
// Corners clockwise from the top-left.
int DrawImageFourCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int image,
                         int transparent);
int DrawSegment(int x1, int y1, int x2, int y2, ColorValue color, int thickness);
int FillRectangle(int x1, int y1, int x2, int y2, ColorValue color);
int FrameRectangle(int x1, int y1, int x2, int y2, ColorValue color);
int DrawRectangle(int x1, int y1, int x2, int y2, ColorValue color, int fill);
int ClearDrawTarget();
int ClearDrawTargetRect(const RECT *rect);
int FillImageColor(int image, int red, int green, int blue, int alpha);
// Depth-only drawing: draws write depth (near or far) and keep the colour.
int BeginDepthOnlyDrawing(int farFlag);
int EndDepthOnlyDrawing();
int IsMaskInUse();
int SwitchMaskUse(int flag);

} // namespace Vornel
