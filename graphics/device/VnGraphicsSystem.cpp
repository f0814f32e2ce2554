// The graphics system: start-up and shut-down around the device, the draw
// defaults and the setters of the draw state, the screen targets and the
// presentation settings.
#include "graphics/VnGraphicsInternal.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <string.h>

namespace Vornel {

ScreenSettings g_ScreenSettings;
GraphicsSubsystemHooks g_GraphicsSubsystemHooks;
CameraAngles g_CameraAngles;
DepthOnlySave g_DepthOnlySave;

namespace {

// Clamps to 0..255, so -3 gives 0 and 300 gives 255; the blend and bright setters pass every
// channel through it.
int ClampByte(int value) { return value < 0 ? 0 : value > 255 ? 255 : value; }

// The diffuse colour of Direct3D draws: the parameter as alpha (opaque
// without blending), the bright colour as RGB.
void UpdateVertexColor()
{
    // Only the Direct3D batch holds a vertex colour, so nothing is written on the software path.
    if (!g_ScreenSettings.Direct3DInUse)
        return;
    const DrawSettings &d = g_DrawSettings;
    // With an alpha blend at param 128 and bright colour 0x80FF40 the result is 0x8080FF40; with
    // BLENDMODE_NONE the same colour gives 0xFF80FF40.
    const uint32_t alpha = d.BlendMode == BLENDMODE_NONE ? 255u : (uint32_t)d.BlendParam;
    g_GraphicsDevice.Batch.VertexColor = (alpha << 24) | (d.BrightColor & 0x00FFFFFF);
}

bool IsScreenTarget(int target) { return target == DRAWTARGET_BACK_BUFFER || target == DRAWTARGET_FRONT_BUFFER; }

// Consulted by SelectDrawTarget only when the target is not an image handle; it accepts -5 through
// -2.
bool IsAcceptedTarget(int target) { return target <= -2 && target >= -5; }

// Called only at the end of ResetRenderDefaults. It returns the camera to its default and the
// material to grey 0.8 diffuse and specular, no ambient or emissive, and power 20. MaterialChanged
// is set so the material is applied again.
void ResetCameraAndMaterial()
{
    DrawSettings &d = g_DrawSettings;
    d.Camera = DRAW_SETTINGS_DEFAULTS.Camera;
    LightSettings &l = d.Lights;
    l.MaterialChanged = 1;
    SetColorValue4(&l.Material.Diffuse, 0.8f, 0.8f, 0.8f, 1.0f);
    SetColorValue4(&l.Material.Specular, 0.8f, 0.8f, 0.8f, 0.0f);
    SetColorValue4(&l.Material.Ambient, 0.0f, 0.0f, 0.0f, 0.0f);
    SetColorValue4(&l.Material.Emissive, 0.0f, 0.0f, 0.0f, 0.0f);
    l.Material.Power = 20.0f;
}

// An image's colour of the transparent colour, in the form its pixels (or
// palette entries) hold colours, to compare with their colour bits.
uint32_t KeyForComparison(const MemImageBody &body, uint32_t transparent)
{
    // Without a palette the image's own ColorKey is used, kept to 16 bits for RGB565 and 24 bits
    // otherwise.
    if (!body.PaletteFlag)
        return body.Kind == MEMIMG_KIND_RGB565 ? (body.ColorKey & 0xFFFF) : (body.ColorKey & 0xFFFFFF);
    if (body.Kind == MEMIMG_KIND_RGB565)
        return (transparent >> 8 & 0xF800) | (transparent >> 5 & 0x07E0) | (transparent >> 3 & 0x001F);
    return transparent & 0xFFFFFF;
}

// A pixel's weight as a blend image: its alpha as the Direct3D path's
// texture holds it, the alpha channel, or 0 for the transparent colour and
// 255 for any other.
uint8_t BlendWeight(const MemImageBody &body, const uint8_t *p, uint32_t key)
{
    // RGB32 pixels and palette entries are 4 bytes wide; the other kinds read 2 bytes
    // little-endian.
    const bool wide = body.Kind == MEMIMG_KIND_RGB32;
    if (body.AlphaFlag && !body.PaletteFlag)
        return wide ? p[3] : p[2];
    uint32_t colour;
    if (body.PaletteFlag) {
        // The first pixel byte indexes the palette, and the entry is assembled little-endian in
        // the same width as the key.
        const uint8_t *entry = body.PaletteBlock + (size_t)p[0] * (wide ? 4 : 2);
        colour = wide ? ((uint32_t)entry[0] | (uint32_t)entry[1] << 8 | (uint32_t)entry[2] << 16)
                      : ((uint32_t)entry[0] | (uint32_t)entry[1] << 8);
    } else {
        colour = wide ? ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16)
                      : ((uint32_t)p[0] | (uint32_t)p[1] << 8);
    }
    // Only an exact match with the key gives 0; every other colour is fully weighted, with no
    // partial values.
    return colour == key ? 0 : 255;
}

// The software kernels read a blend image as one byte per pixel: an
// ordinary image gives them its weights, made anew at each assignment.
MEMIMG *SoftBlendImage(int image)
{
    ImageRecord *record = LookupImageRecord(image);
    MEMIMG *view = GetImageMemImage(image);
    // A failure here makes AssignBlendImage return -1.
    if (record == nullptr || view == nullptr || !IsMemImageValid(view))
        return nullptr;
    const MemImageBody &body = *view->Body;
    // Alpha8 images are already one byte per pixel, so their view is used as is, with no copy.
    if (body.Kind == MEMIMG_KIND_ALPHA8)
        return view;
    // There is one shared weights buffer. The previous weights are freed here, so only the latest
    // blend image has them.
    MEMIMG &weights = g_SoftwareScreens.BlendWeights;
    if (IsMemImageValid(&weights))
        FreeMemImage(&weights);
    if (SetupMemImage(&weights, view->Width, view->Height, -1, 0, MEMIMG_KIND_ALPHA8, 0, 0, 0, nullptr) != 0) {
        AppendLog("ブレンド画像用メモリイメージの作成に失敗しました\n");
        return nullptr;
    }
    // For palette images the key comes from the record's shared transparent colour; otherwise it
    // comes from the body's ColorKey.
    const uint32_t key = KeyForComparison(body, record->Shared->TransparentColor);
    const int step = body.Format->bytesPerPixel;
    // Rows are walked with each image's own pitch, because the source and the weights buffer can
    // differ in row length.
    for (int y = 0; y < view->Height; ++y) {
        const uint8_t *from = view->Pixels + (INT_PTR)y * body.Pitch;
        uint8_t *to = weights.Pixels + (INT_PTR)y * weights.Body->Pitch;
        for (int x = 0; x < view->Width; ++x, from += step)
            to[x] = BlendWeight(body, from, key);
    }
    return &weights;
}

} // namespace

int InitGraphicsSystem()
{
    ScreenSettings &s = g_ScreenSettings;
    // A second call while started does nothing and returns success.
    if (s.Started)
        return 0;
    s.Images.LiveCount = 0;
    s.Images.UsedLength = 0;
    // Any zero setting takes its default, giving 640x480 at 16 bits.
    if (s.ScreenWidth == 0)
        s.ScreenWidth = 640;
    if (s.ScreenHeight == 0)
        s.ScreenHeight = 480;
    if (s.ColorBits == 0)
        s.ColorBits = 16;
    // A full-screen 320x240 request runs the device at 640x480 with DoubledScreen set; in window
    // mode the size stays 320x240.
    if (s.ScreenWidth == 320 && s.ScreenHeight == 240 && !g_System.WindowMode) {
        g_GraphicsDevice.DoubledScreen = 1;
        s.ScreenWidth = 640;
        s.ScreenHeight = 480;
    }
    if (StartGraphicsDevice() < 0) {
        // Started is still 0 here, so EndGraphicsSystem only releases fonts through the hook and
        // then returns.
        EndGraphicsSystem();
        return -1;
    }
    // Started must be set before ResetRenderDefaults, because SelectDrawTarget returns -1 while it
    // is 0.
    s.Started = 1;
    s.FrameUnpresented = 0;
    if (s.Direct3DInUse)
        InitDeviceRenderState();
    else
        CreateSoftwareScreens();
    // Runs after the device state or software screens exist, since the draw-target and clip setup
    // reach into them.
    ResetRenderDefaults();
    BuildMemImageTables();
    if (g_GraphicsSubsystemHooks.SetupFonts)
        g_GraphicsSubsystemHooks.SetupFonts();
    return 0;
}

int EndGraphicsSystem()
{
    ScreenSettings &s = g_ScreenSettings;
    // The font release runs even when the system never started.
    if (g_GraphicsSubsystemHooks.ReleaseFonts)
        g_GraphicsSubsystemHooks.ReleaseFonts();
    if (!s.Started)
        return 0;
    // Images, shader handles, masks and lights are released before StopGraphicsDevice; the
    // software screens and the shader pack are released after it.
    DeleteAllImages();
    DeleteAllShaderHandles();
    ShutdownMaskSurfaces();
    FreeAllMaskHandles();
    RemoveAllLightsButDefault();
    // RemoveAllLightsButDefault keeps the default light, so it is removed here and marked -1 for
    // none.
    RemoveLight(g_DrawSettings.Lights.Table.DefaultLight);
    g_DrawSettings.Lights.Table.DefaultLight = -1;
    StopGraphicsDevice();
    ReleaseSoftwareScreens();
    ReleaseShaderPack();
    s.Started = 0;
    return 0;
}

int ResetRenderDefaults()
{
    DrawSettings &d = g_DrawSettings;
    // These fields survive the reset: the restore handler, the suspension, low-res doubling, both
    // vblank flags and the lights. The memset zeroes everything else.
    const ImageRestoreHandler handler = d.RestoreHandler;
    const int32_t suspended = d.DrawingSuspended;
    const int32_t doubling = d.LowResDoubling;
    const int32_t waitOff = d.VBlankWaitOff, waitRequested = d.VBlankWaitRequested;
    const LightSettings lights = d.Lights;
    memset(&d, 0, sizeof d);
    d.RestoreHandler = handler;
    d.DrawingSuspended = suspended;
    d.LowResDoubling = doubling;
    d.VBlankWaitOff = waitOff;
    d.VBlankWaitRequested = waitRequested;
    d.Lights = lights;
    // -1 means no blend image, matching AssignBlendImage's convention.
    d.BlendImage = -1;
    // After the memset every entry is 0, so every axis mode becomes 3.
    for (auto &axis : d.TextureAddress)
        for (int32_t &mode : axis)
            if (mode == 0)
                mode = 3;
    d.DepthCompare2D = 4;
    d.DepthCompare3D = 4;
    d.Lights.Table.LightsChanged = 1;
    d.Z2D = 0.2f;
    d.Options.AlphaTest = 1;
    d.Anisotropy = 1;
    d.FillMode = 3;
    // BrightColor is 0 after the memset, so white differs from it and reaches the vertex colour.
    SetBrightRgb(255, 255, 255);
    SetFogFormula(3);
    SetFogTint(255, 255, 255);
    SetFogRange(0.0f, 1500.0f);
    SetNewImageBitDepth(0);
    ResetMaskScreenUse();
    // The field is preset before SelectDrawTarget switches to the front buffer. That call also
    // starts the front-refresh timer when a main window exists.
    d.DrawTarget = DRAWTARGET_BACK_BUFFER;
    SelectDrawTarget(DRAWTARGET_FRONT_BUFFER);
    int width = 0, height = 0;
    // The clip is set to the whole of the selected target.
    GetTargetSize(d.DrawTarget, &width, &height);
    SetClipArea(0, 0, width, height);
    d.DrawingSuspended = 0;
    // The handle of the default light, direction (1,-1,1), is kept so EndGraphicsSystem can remove
    // it.
    d.Lights.Table.DefaultLight = AddDirectionalLight(1.0f, -1.0f, 1.0f);
    ResetCameraAndMaterial();
    return 0;
}

int SetFilterMode(int filter)
{
    DrawSettings &d = g_DrawSettings;
    // While drawing is suspended the call is ignored. On the software path the filter is only
    // stored.
    if (d.DrawingSuspended || d.FilterMode == filter)
        return 0;
    d.FilterMode = filter;
    if (g_ScreenSettings.Direct3DInUse)
        SetTextureFilterMode(filter);
    return 0;
}

int GetFilterMode() { return g_DrawSettings.FilterMode; }

int SetBlendModeParam(int mode, int param)
{
    DrawSettings &d = g_DrawSettings;
    if (d.DrawingSuspended || (d.BlendMode == mode && d.BlendParam == param))
        return 0;
    // Blocks until the application is active again before changing the state.
    if (!g_System.Active)
        WaitWhileInactive();
    d.BlendMode = mode;
    d.BlendParam = ClampByte(param);
    UpdateVertexColor();
    return 0;
}

// The blend image: its MEMIMG on the software path; on the Direct3D path
// its texture with the border values in the state cache and its size in the
// batch (for the blend-image coordinates).
int AssignBlendImage(int image, int border, int range)
{
    DrawSettings &d = g_DrawSettings;
    // An unchanged triple of image, border and range is skipped; image -1 clears the blend image.
    if (d.DrawingSuspended || (image == d.BlendImage && border == d.BlendBorderParam && range == d.BlendBorderRange))
        return 0;
    if (image != -1 && !IsValidImage(image))
        return -1;
    d.BlendImage = image;
    if (!g_System.Active)
        WaitWhileInactive();
    d.BlendBorderParam = ClampByte(border);
    d.BlendBorderRange = ClampByte(range);
    if (!g_ScreenSettings.Direct3DInUse) {
        // On the software path the weights image is built and the tone table is made from the
        // clamped border values. It returns -1 when an image was asked for but no weights could be
        // made.
        g_SoftwareScreens.BlendImage = image == -1 ? nullptr : SoftBlendImage(image);
        BuildBlendImageToneTable(d.BlendBorderParam, d.BlendBorderRange);
        return image != -1 && g_SoftwareScreens.BlendImage == nullptr ? -1 : 0;
    }
    if (!HasDirect3DDevice())
        return -1;
    return InstallBlendImageTexture(image);
}

int InstallBlendImageTexture(int image)
{
    const DrawSettings &d = g_DrawSettings;
    IDirect3DBaseTexture9 *texture = nullptr;
    int width = 0, height = 0;
    // Image -1 leaves texture null, which removes the blend texture.
    if (image != -1 && GetImageBlendTexture(image, &texture, &width, &height) < 0)
        return -1;
    DeviceStateCache &c = g_DeviceStateCache;
    // The state is unchanged when the texture is the same and, for a non-null texture, the border
    // values match too; with no texture the borders do not matter.
    const bool same = texture == c.BlendTexture && (texture == nullptr || (c.BorderParam == d.BlendBorderParam &&
                                                                           c.BorderRange == d.BlendBorderRange));
    if (!same) {
        // The batch is flushed first, so queued vertices draw with the old blend texture.
        FlushVertexBatch();
        c.BlendTexture = texture;
        c.BorderParam = d.BlendBorderParam;
        c.BorderRange = d.BlendBorderRange;
        c.BlendDirty = 1;
        c.TextureDirty = 1;
    }
    // The size and its reciprocals are stored for the blend-image coordinates: 256x128 gives
    // 0.00390625 and 0.0078125. Without a texture the old values stay.
    if (texture != nullptr && width > 0 && height > 0) {
        VertexBatch &b = g_GraphicsDevice.Batch;
        b.BlendTexWidth = (float)width;
        b.BlendTexHeight = (float)height;
        b.BlendTexInvWidth = 1.0f / (float)width;
        b.BlendTexInvHeight = 1.0f / (float)height;
    }
    return 0;
}

int SetBrightRgb(int red, int green, int blue)
{
    DrawSettings &d = g_DrawSettings;
    // (300, 128, -5) becomes 0xFF8000.
    const uint32_t wanted = ((uint32_t)ClampByte(red) << 16) | ((uint32_t)ClampByte(green) << 8) | (uint32_t)ClampByte(blue);
    if (d.BrightColor == wanted)
        return 0;
    d.BrightColor = wanted;
    UpdateVertexColor();
    return 0;
}

// Unlike SetBrightRgb the channels are taken as they are.
int SetBrightPacked(uint32_t value)
{
    // Only the top byte is dropped: 0x12345678 becomes 0x345678.
    value &= 0xFFFFFF;
    DrawSettings &d = g_DrawSettings;
    if (d.BrightColor == value)
        return 0;
    d.BrightColor = value;
    UpdateVertexColor();
    return 0;
}

int AllowDirect3D(int flag)
{
    // Can change only before the system is initialised; after that it returns -1.
    if (g_System.Initialised)
        return -1;
    g_ScreenSettings.Direct3DForbidden = flag == 0;
    return 0;
}

int AllowHardwareRendering(int flag) { return AllowDirect3D(flag); }

int IsDirect3DAllowed() { return g_ScreenSettings.Direct3DForbidden ? 0 : 1; }

int RegisterImageRestoreHandler(ImageRestoreHandler handler)
{
    // A null handler installs ReloadFileBackedImages, so after any call HasImageRestoreHandler
    // reports 1.
    g_DrawSettings.RestoreHandler = handler ? handler : ReloadFileBackedImages;
    return 0;
}

int HasImageRestoreHandler() { return g_DrawSettings.RestoreHandler != nullptr; }

int NoteInactiveWaitEnd() { return 0; }

int AllowTextureTiling(int flag)
{
    // The slot holds 1 when tiling is disallowed and 0 when it is allowed.
    g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_TILING_OFF] = flag == 0 ? 1 : 0;
    return 0;
}

D3DCOLORVALUE *SetColorValue4(D3DCOLORVALUE *record, float red, float green, float blue, float alpha)
{
    record->r = red;
    record->g = green;
    record->b = blue;
    record->a = alpha;
    return record;
}

int SetNewImageBitDepth(int bits)
{
    g_DrawSettings.Options.BitDepth = bits;
    return 0;
}

int SetNewImageSpareFlag(int value)
{
    g_DrawSettings.Options.SpareFlag = value;
    return 0;
}

int GetNewImageWriteOnly() { return g_DrawSettings.Options.WriteOnly; }

int ChooseTransparentColor(int red, int green, int blue)
{
    // At 8 colour bits the request is ignored.
    if (GetScreenColorBits() == 8)
        return 0;
    // Each channel keeps its low 8 bits instead of being clamped, so 0x1FF becomes 0xFF.
    g_DrawSettings.Transparency.TransparentColor =
        ((uint32_t)(red & 0xFF) << 16) | ((uint32_t)(green & 0xFF) << 8) | (uint32_t)(blue & 0xFF);
    return 0;
}

int SelectDrawTarget(int target)
{
    DrawSettings &d = g_DrawSettings;
    if (!g_ScreenSettings.Started)
        return -1;
    if (!g_System.Active)
        WaitWhileInactive();
    ImageRecord *image = LookupImageRecord(target);
    // Image targets must be drawable.
    if (image != nullptr && !image->Shared->Flags.Drawable)
        return -1;
    // The device draws into one texture: a drawable image larger than any
    // is tiled and cannot be a target.
    if (image != nullptr && image->Shared->Flags.Texture && image->Shared->TileCount > 1)
        return AppendLog("描画可能画像のサイズがテクスチャの最大サイズを越えるため描画対象にできません\n");
    // A handle that is not an image must lie in the accepted range -5..-2.
    if (image == nullptr && !IsAcceptedTarget(target))
        return -1;
    // The mask screen lets go of the old target and takes the new one (a
    // refused target leaves it as it is).
    const int maskUse = IsMaskInUse();
    SwitchMaskUse(0);
    if (!g_ScreenSettings.Direct3DInUse) {
        g_SoftwareScreens.DrawTarget = DrawTargetMemImage(target);
    } else if (HasDirect3DDevice()) {
        // The batch is flushed and the scene ended, so pending draws land on the old target before
        // the switch.
        FlushVertexBatch();
        EndSceneIfBegun();
        DropDrawTexture();
        SetRenderTargetToDrawTarget(target);
    }
    d.DrawTarget = target;
    if (target == DRAWTARGET_FRONT_BUFFER && g_System.MainWindow != nullptr)
        SetTimer(g_System.MainWindow, FRONT_REFRESH_TIMER_ID, FRONT_REFRESH_TIMER_MS, FrontScreenRefreshTimerProc);
    // When the size is unchanged the current draw area is applied again; otherwise the clip widens
    // to the full new target.
    const int32_t oldWidth = d.TargetWidth, oldHeight = d.TargetHeight;
    GetTargetSize(target, &d.TargetWidth, &d.TargetHeight);
    if (d.TargetWidth == oldWidth && d.TargetHeight == oldHeight)
        SetClipArea(d.DrawArea.left, d.DrawArea.top, d.DrawArea.right, d.DrawArea.bottom);
    else
        SetClipArea(0, 0, d.TargetWidth, d.TargetHeight);
    // The 2D camera is set again to suit the new target.
    SetDefault2DCamera();
    SwitchMaskUse(maskUse);
    return 0;
}

int GetDrawTarget() { return g_DrawSettings.DrawTarget; }

int SetClipArea(int x1, int y1, int x2, int y2)
{
    DrawSettings &d = g_DrawSettings;
    if (d.DrawingSuspended)
        return 0;
    // The raw arguments are saved before any check, even when the target size lookup fails.
    int32_t *saved = g_System.SavedClipArea;
    saved[0] = x1;
    saved[1] = y1;
    saved[2] = x2;
    saved[3] = y2;
    int width = 0, height = 0;
    if (GetTargetSize(d.DrawTarget, &width, &height) < 0)
        return -1;
    // Corners are put in order, so (100,50,20,10) becomes (20,10,100,50).
    if (x2 < x1) {
        const int t = x1;
        x1 = x2;
        x2 = t;
    }
    if (y2 < y1) {
        const int t = y1;
        y1 = y2;
        y2 = t;
    }
    // Each edge is held within the target: x2 of 700 on a 640-wide target becomes 640.
    x1 = x1 < 0 ? 0 : x1 > width ? width : x1;
    x2 = x2 < 0 ? 0 : x2 > width ? width : x2;
    y1 = y1 < 0 ? 0 : y1 > height ? height : y1;
    y2 = y2 < 0 ? 0 : y2 > height ? height : y2;
    d.DrawArea = RECT{x1, y1, x2, y2};
    d.DrawAreaF[0] = (float)x1;
    d.DrawAreaF[1] = (float)y1;
    d.DrawAreaF[2] = (float)x2;
    d.DrawAreaF[3] = (float)y2;
    // A zero width or height marks the area empty, and the Direct3D transforms are then left as
    // they were.
    d.EmptyDrawArea = (x1 == x2 || y1 == y2) ? 1 : 0;
    if (d.EmptyDrawArea || !g_ScreenSettings.Direct3DInUse)
        return 0;
    if (!HasDirect3DDevice())
        return -1;
    return ApplyDrawAreaTransforms();
}

int GetTargetSize(int target, int *width, int *height)
{
    int w = g_ScreenSettings.ScreenWidth, h = g_ScreenSettings.ScreenHeight;
    // Both screen targets report the screen size, which is 640x480 even when a 320x240 screen is
    // doubled. Other targets use the image's size, and an unknown handle gives -1. Null outputs
    // are allowed.
    if (!IsScreenTarget(target)) {
        const ImageRecord *image = LookupImageRecord(target);
        if (image == nullptr)
            return -1;
        w = image->Width;
        h = image->Height;
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    return 0;
}

int EnableVBlankWait(int flag)
{
    // The flag is stored inverted; the requested value is recorded only before initialisation.
    g_DrawSettings.VBlankWaitOff = flag == 0;
    if (!g_System.Initialised)
        g_DrawSettings.VBlankWaitRequested = flag;
    return 0;
}

int IsVBlankWaitEnabled() { return g_DrawSettings.VBlankWaitOff ? 0 : 1; }

int SetLowResDoubling(int flag)
{
    // The flag survives ResetRenderDefaults.
    g_DrawSettings.LowResDoubling = flag;
    return 0;
}

} // namespace Vornel
