// The mask screen: while it is in use, draws land in an intermediate screen
// and are copied onto the real target only where the screen-sized 8-bit
// mask is zero (non-zero when reversed). Also the mask handles.
#include "graphics/VnGraphicsInternal.h"
#include "system/VnSystem.h"

#include <string.h>

namespace Vornel {

MaskScreen g_MaskScreen;
MaskRecord g_MaskRecords[MASK_HANDLE_SLOTS];

namespace {

// Releases the object once and nulls the pointer, so calling this again on the same field does
// nothing.
template <class T> void ReleaseAndClear(T **object)
{
    if (*object != nullptr) {
        (*object)->Release();
        *object = nullptr;
    }
}

// Doubles from 1 until the value is reached: 640 gives 1024, 480 gives 512, 512 stays 512, and
// anything up to 1 gives 1.
int SmallestPowerOfTwoNotBelow(int value)
{
    int size = 1;
    while (size < value)
        size <<= 1;
    return size;
}

IDirect3DSurface9 *RealTargetSurface() { return DrawTargetSurface(g_DrawSettings.DrawTarget, nullptr); }

MEMIMG *RealTargetMemImage() { return DrawTargetMemImage(g_DrawSettings.DrawTarget); }

// Works on a copy, so the caller's rectangle keeps its original edges.
RECT ClippedToDrawArea(const RECT *rect)
{
    RECT r = *rect;
    IntersectRectInPlace(&r, &g_DrawSettings.DrawArea);
    return r;
}

// Inverted rectangles count as empty as well as zero-width or zero-height ones.
bool IsEmpty(const RECT &r) { return r.left >= r.right || r.top >= r.bottom; }

void CreateMaskTextures(int width, int height)
{
    GraphicsDevice &g = g_GraphicsDevice;
    MaskScreen &m = g_MaskScreen;
    const D3DFORMAT drawable = (D3DFORMAT)g.Formats.Slots[FORMAT_SLOT_SCREEN_DRAWABLE];
    const D3DFORMAT alphaTest = (D3DFORMAT)g.Formats.Slots[FORMAT_SLOT_SCREEN_ALPHATEST];
    // Both screen formats are checked before anything is created; if either is missing, the
    // program aborts with a log message.
    if (drawable == D3DFMT_UNKNOWN)
        AbortWithLog("マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした");
    if (alphaTest == D3DFMT_UNKNOWN)
        AbortWithLog("マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした");
    // The textures are padded to powers of two, so a 640x480 screen gets 1024x512 textures. Only
    // the top-left width by height part is used, and ApplyMaskDirect3D divides by these sizes for
    // texture coordinates.
    m.TextureWidth = SmallestPowerOfTwoNotBelow(width);
    m.TextureHeight = SmallestPowerOfTwoNotBelow(height);
    // Textures that already exist are kept, so a later call only recreates what FreeMaskSurfaces
    // released.
    if (m.ImageTexture == nullptr) {
        if (FAILED(g.Device->CreateTexture((UINT)m.TextureWidth, (UINT)m.TextureHeight, 1, D3DUSAGE_DYNAMIC,
                                           alphaTest, D3DPOOL_DEFAULT, &m.ImageTexture, nullptr)))
            AbortWithLog("マスク用イメージテクスチャの作成に失敗しました");
        D3DLOCKED_RECT lock;
        // The screen-sized part of the mask texture starts at zero. With the not-reversed EQUAL
        // test against 0, every pixel of the intermediate passes until a mask is uploaded.
        if (SUCCEEDED(m.ImageTexture->LockRect(0, &lock, nullptr, 0))) {
            // The two 32-bit formats use four bytes per pixel and any other format uses two. Only
            // width by height pixels of each row are cleared; the padding is left as created.
            const int pixelBytes = alphaTest == D3DFMT_A8R8G8B8 || alphaTest == D3DFMT_X8R8G8B8 ? 4 : 2;
            for (int y = 0; y < height; ++y)
                memset((uint8_t *)lock.pBits + (size_t)y * lock.Pitch, 0, (size_t)width * pixelBytes);
            m.ImageTexture->UnlockRect(0);
        }
    }
    if (m.ScreenTexture == nullptr) {
        if (FAILED(g.Device->CreateTexture((UINT)m.TextureWidth, (UINT)m.TextureHeight, 1, D3DUSAGE_RENDERTARGET,
                                           g.BackBufferFormat, D3DPOOL_DEFAULT, &m.ScreenTexture, nullptr)))
            AbortWithLog("マスク用スクリーンテクスチャの作成に失敗しました");
        // The surface holds its own reference, which FreeMaskSurfaces releases separately from the
        // texture's.
        m.ScreenTexture->GetSurfaceLevel(0, &m.ScreenSurface);
    }
}

// Copies the intermediate's pixel onto the target where the mask lets it.
template <class Pixel> void CopyThroughMask(const MEMIMG &from, MEMIMG *to, const RECT &r)
{
    const MaskScreen &m = g_MaskScreen;
    // The mask and both images are indexed with the same x and y, so all three must cover the
    // rectangle; ApplyMaskSoftware clips it first. With Reversed 0, a mask byte of 0 copies the
    // pixel and 5 keeps the target's; with Reversed set, it is the other way round.
    for (int y = r.top; y < r.bottom; ++y) {
        const uint8_t *mask = m.Buffer + (size_t)y * m.Pitch;
        const Pixel *source = (const Pixel *)(from.Pixels + (ptrdiff_t)y * from.Body->Pitch);
        Pixel *target = (Pixel *)(to->Pixels + (ptrdiff_t)y * to->Body->Pitch);
        for (int x = r.left; x < r.right; ++x)
            if ((mask[x] != 0) == (m.Reversed != 0))
                target[x] = source[x];
    }
    // Both flags are cleared because the target's pixels have just changed.
    to->Body->RunTableValid = 0;
    to->Body->SecondPlaneFilled = 0;
}

void ApplyMaskSoftware(const RECT &r)
{
    MEMIMG *target = RealTargetMemImage();
    const MEMIMG &from = g_MaskScreen.MemImage;
    if (!IsMemImageValid(target) || !IsMemImageValid(&from))
        return;
    // Limited to the smaller image: a 640x480 target with an 800x600 intermediate gives bounds of
    // 640x480.
    RECT bounds = {0, 0, target->Width < from.Width ? target->Width : from.Width,
                   target->Height < from.Height ? target->Height : from.Height};
    RECT area = r;
    IntersectRectInPlace(&area, &bounds);
    if (IsEmpty(area))
        return;
    // Only 2- and 4-byte pixels are copied; at any other depth the target stays as it is.
    const int pixelBytes = target->Body->Format->bytesPerPixel;
    if (pixelBytes == 2)
        CopyThroughMask<uint16_t>(from, target, area);
    else if (pixelBytes == 4)
        CopyThroughMask<uint32_t>(from, target, area);
}

// Colour from the intermediate (stage 0), alpha from the mask (stage 1),
// the alpha test keeping the pixels whose mask alpha is 0 (or not 0).
StageStateBlock MaskCompositionBlock()
{
    const MaskScreen &m = g_MaskScreen;
    StageStateBlock b;
    memset(&b, 0, sizeof b);
    b.AlphaTestEnable = 1;
    b.AlphaRef = 0;
    // With a reference of 0, EQUAL keeps pixels whose mask alpha is 0 and NOTEQUAL keeps the rest.
    // This matches the software test in CopyThroughMask.
    b.AlphaFunc = m.Reversed ? D3DCMP_NOTEQUAL : D3DCMP_EQUAL;
    b.AlphaBlendEnable = 0;
    b.SrcBlend = b.DestBlend = b.BlendOp = -1;
    b.StageCount = 3;
    b.Stages[0] = {(uintptr_t)m.ScreenTexture, 0, 0, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1,
                   D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1};
    b.Stages[1] = {(uintptr_t)m.ImageTexture, 0, 0, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1,
                   D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG2};
    // The disabled third stage ends the chain after the two textures.
    b.Stages[2] = {0, 0, 0, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT,
                   D3DTOP_DISABLE};
    return b;
}

void ApplyMaskDirect3D(const RECT &r)
{
    MaskScreen &m = g_MaskScreen;
    DeviceStateCache &c = g_DeviceStateCache;
    IDirect3DDevice9 *device = g_GraphicsDevice.Device;
    // Batched vertices are sent before the render target and stages change, so they still land
    // where they were aimed.
    FlushVertexBatch();
    int x = 0, y = 0;
    DrawTargetPlace(g_DrawSettings.DrawTarget, &x, &y);
    // Rendering returns to the surface recorded by CaptureForMaskedDraw, at the draw target's
    // offset within it.
    SetRenderTargetAt(m.CapturedTarget, x, y);
    BeginSceneIfNeeded();
    const StageStateBlock block = MaskCompositionBlock();
    InstallCustomStageBlock(&block, 0);
    // Texture coordinates are pixel edges over the padded size: a right edge of 640 in a 1024-wide
    // texture gives 0.625.
    const float tw = (float)m.TextureWidth, th = (float)m.TextureHeight;
    const float left = (float)r.left, top = (float)r.top, right = (float)r.right, bottom = (float)r.bottom;
    // The half-pixel shift lines up pixel centres with texel centres under Direct3D 9's
    // rasterisation rules.
    const ScreenTexVertex quad[4] = {
        {left - 0.5f, top - 0.5f, 0.0f, 1.0f, 0xFFFFFFFF, left / tw, top / th},
        {right - 0.5f, top - 0.5f, 0.0f, 1.0f, 0xFFFFFFFF, right / tw, top / th},
        {left - 0.5f, bottom - 0.5f, 0.0f, 1.0f, 0xFFFFFFFF, left / tw, bottom / th},
        {right - 0.5f, bottom - 0.5f, 0.0f, 1.0f, 0xFFFFFFFF, right / tw, bottom / th},
    };
    const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    // The cached FVF skips a redundant SetFVF call, so it must be updated together with the
    // device.
    if (c.Fvf != fvf) {
        device->SetFVF(fvf);
        c.Fvf = fvf;
    }
    SendPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]);
    EndSceneIfBegun();
    BeginSceneIfNeeded();
    // Removing the custom stages lets later draws install their own.
    InstallCustomStageBlock(nullptr, 0);
    // The next draw sends its own stages and header again over the block's.
    c.BlendDirty = 1;
    c.TextureDirty = 1;
    // Drawing goes back to the intermediate because the mask is still in use.
    SetRenderTargetCached(m.ScreenSurface);
}

// When Direct3D is selected but no device exists yet, callers below take neither the Direct3D nor
// the software path.
bool IsDirect3DReady() { return g_ScreenSettings.Direct3DInUse && g_GraphicsDevice.Device != nullptr; }

} // namespace

// A zero flag builds nothing. RestoreMaskSurfaces passes Built here, so a mask screen that was
// never built stays unbuilt.
int BuildMaskSurfaces(int flag)
{
    MaskScreen &m = g_MaskScreen;
    if (flag == 0)
        return 0;
    int width = 0, height = 0;
    GetScreenSizeSetting(&width, &height);
    // An existing mask buffer is kept together with its contents.
    if (m.Buffer == nullptr) {
        // Rows are padded to a multiple of 4 bytes: a width of 641 gives a pitch of 644.
        m.Pitch = (width + 3) / 4 * 4;
        m.Buffer = (uint8_t *)TrackedAllocZero(m.Pitch * height, __FILE__, __LINE__);
    }
    if (g_ScreenSettings.Direct3DInUse) {
        // Without a device, the textures are left for a later call such as RestoreMaskSurfaces.
        if (g_GraphicsDevice.Device != nullptr)
            CreateMaskTextures(width, height);
        return 0;
    }
    if (!IsMemImageValid(&m.MemImage)) {
        if (NewMemImage(&m.MemImage, width, height, -1) != 0)
            AbortWithLog("マスク用 MEMIMG の作成に失敗しました");
        // Records that this file made the image, so FreeMaskSurfaces frees only an image it made.
        m.MemImageMade = 1;
    }
    return 0;
}

int FreeMaskSurfaces()
{
    MaskScreen &m = g_MaskScreen;
    if (m.Buffer != nullptr) {
        TrackedFree(m.Buffer);
        m.Buffer = nullptr;
    }
    if (m.MemImageMade && IsMemImageValid(&m.MemImage))
        FreeMemImage(&m.MemImage);
    m.MemImageMade = 0;
    ReleaseAndClear(&m.ImageTexture);
    ReleaseAndClear(&m.ScreenSurface);
    ReleaseAndClear(&m.ScreenTexture);
    // The captured pointers are only cleared, not released.
    m.CapturedScreen = m.CapturedTarget = nullptr;
    return 0;
}

int ShutdownMaskSurfaces()
{
    MaskScreen &m = g_MaskScreen;
    // Switching use off first points drawing back at the real target before the intermediate is
    // freed. It also zeroes RequestedUse, so a later restore does not switch the mask on again.
    if (m.RequestedUse)
        SwitchMaskUse(0);
    FreeMaskSurfaces();
    m.Built = 0;
    m.InUse = 0;
    return 0;
}

int RestoreMaskSurfaces()
{
    MaskScreen &m = g_MaskScreen;
    // Rebuilds only if Built was set, then switches use back on so the render target points at the
    // new intermediate.
    BuildMaskSurfaces(m.Built);
    if (m.RequestedUse)
        SwitchMaskUse(1);
    return 0;
}

int ResetMaskScreenUse()
{
    // The mask is marked as wanted but not active; InUse becomes 1 only through SwitchMaskUse with
    // Built set.
    g_MaskScreen.RequestedUse = 1;
    g_MaskScreen.InUse = 0;
    return 0;
}

// Reports what was requested, not whether draws actually go through the mask.
int IsMaskInUse() { return g_MaskScreen.RequestedUse; }

int SwitchMaskUse(int flag)
{
    MaskScreen &m = g_MaskScreen;
    // Without the mask buffer nothing changes, and -1 is returned.
    if (m.Buffer == nullptr)
        return -1;
    m.RequestedUse = flag;
    // For example, flag 1 with Built 0 records the request but leaves InUse at 0, so draws keep
    // going to the real target.
    m.InUse = flag && m.Built ? 1 : 0;
    if (IsDirect3DReady()) {
        FlushVertexBatch();
        if (m.InUse && m.ScreenSurface != nullptr)
            SetRenderTargetCached(m.ScreenSurface);
        else
            SetRenderTargetToDrawTarget(g_DrawSettings.DrawTarget);
    } else if (!g_ScreenSettings.Direct3DInUse) {
        // The software path sends draws to the intermediate image, or back to the real target's
        // image.
        g_SoftwareScreens.DrawTarget =
            m.InUse && IsMemImageValid(&m.MemImage) ? &m.MemImage : RealTargetMemImage();
    }
    return 0;
}

// Before a masked draw, copies the target's current pixels in the rectangle into the intermediate,
// so areas the mask keeps come back unchanged. Callers pair this with ApplyMaskAfterDraw on the
// same rectangle.
int CaptureForMaskedDraw(const RECT *rect)
{
    MaskScreen &m = g_MaskScreen;
    const RECT r = ClippedToDrawArea(rect);
    if (!m.InUse || IsEmpty(r))
        return 0;
    if (IsDirect3DReady()) {
        if (m.ScreenSurface == nullptr)
            return 0;
        m.CapturedScreen = m.ScreenSurface;
        m.CapturedTarget = RealTargetSurface();
        FlushVertexBatch();
        EndSceneIfBegun();
        // On the intermediate the rectangle stays in draw-target coordinates; on the real surface
        // it is moved by the target's offset.
        const RECT from = DrawTargetRectOnSurface(g_DrawSettings.DrawTarget, r);
        g_GraphicsDevice.Device->StretchRect(m.CapturedTarget, &from, m.ScreenSurface, &r, D3DTEXF_NONE);
    } else if (!g_ScreenSettings.Direct3DInUse && IsMemImageValid(&m.MemImage)) {
        CopyMemImageRegion(&m.MemImage, RealTargetMemImage(), &r, r.left, r.top);
    }
    return 0;
}

int ApplyMaskAfterDraw(const RECT *rect)
{
    MaskScreen &m = g_MaskScreen;
    const RECT r = ClippedToDrawArea(rect);
    if (IsEmpty(r) || !m.InUse)
        return 0;
    if (IsDirect3DReady()) {
        // On the Direct3D path nothing is composited unless a capture recorded a target.
        if (m.ScreenSurface != nullptr && m.CapturedTarget != nullptr)
            ApplyMaskDirect3D(r);
    } else if (!g_ScreenSettings.Direct3DInUse) {
        ApplyMaskSoftware(r);
    }
    return 0;
}

// Stores each mask byte in the alpha byte of the matching pixel and leaves the other bytes alone.
int WriteMaskAlpha(D3DFORMAT format, uint8_t *pixels, int pitch, const uint8_t *mask, int maskPitch, int width,
                   int height)
{
    int pixelBytes, alphaByte;
    switch (format) {
    case D3DFMT_A8R8G8B8:
        pixelBytes = 4;
        alphaByte = 3;
        break;
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
        pixelBytes = 2;
        // Byte 1 is the high byte, where these 16-bit formats keep their alpha bits.
        alphaByte = 1;
        break;
    default:
        // Any other format is left untouched and still returns 0.
        return 0;
    }
    for (int y = 0; y < height; ++y) {
        uint8_t *row = pixels + (ptrdiff_t)y * pitch;
        const uint8_t *from = mask + (ptrdiff_t)y * maskPitch;
        for (int x = 0; x < width; ++x)
            row[x * pixelBytes + alphaByte] = from[x];
    }
    return 0;
}

int UploadMaskBuffer(const int32_t *rect)
{
    MaskScreen &m = g_MaskScreen;
    int width = 0, height = 0;
    GetScreenSizeSetting(&width, &height);
    // The rectangle is left, top, right and bottom, clipped to the screen: {-10,0,100,50} becomes
    // {0,0,100,50}.
    RECT r = {rect[0], rect[1], rect[2], rect[3]};
    const RECT screen = {0, 0, width, height};
    IntersectRectInPlace(&r, &screen);
    if (IsEmpty(r))
        return 0;
    // An empty rectangle succeeds even without a texture; a missing texture or buffer gives -1.
    if (m.ImageTexture == nullptr || m.Buffer == nullptr)
        return -1;
    D3DLOCKED_RECT lock;
    // Only the rectangle is locked, so pBits points at its top-left and the mask source is offset
    // to the same corner.
    if (FAILED(m.ImageTexture->LockRect(0, &lock, &r, 0)))
        return -1;
    D3DSURFACE_DESC desc = {};
    m.ImageTexture->GetLevelDesc(0, &desc);
    WriteMaskAlpha(desc.Format, (uint8_t *)lock.pBits, lock.Pitch, m.Buffer + (size_t)r.top * m.Pitch + r.left,
                   m.Pitch, r.right - r.left, r.bottom - r.top);
    m.ImageTexture->UnlockRect(0);
    return 0;
}

int FreeMaskHandle(int handle)
{
    const int slot = HandleSlotOf(handle);
    // A handle must be non-negative, of the mask kind, within the slot range, and carry the
    // record's check value, so a stale handle to a reused slot is refused.
    if (handle < 0 || HandleKindOf(handle) != HANDLEKIND_MASK || slot >= MASK_HANDLE_SLOTS)
        return -1;
    MaskRecord &r = g_MaskRecords[slot];
    if (!r.InUse || r.Check != HandleCheckOf(handle))
        return -1;
    if (r.Data != nullptr)
        TrackedFree(r.Data);
    // Zeroing the record also clears InUse and Check, freeing the slot.
    memset(&r, 0, sizeof r);
    return 0;
}

int FreeAllMaskHandles()
{
    for (int slot = 0; slot < MASK_HANDLE_SLOTS; ++slot)
        if (g_MaskRecords[slot].InUse)
            FreeMaskHandle(MakeHandleId(HANDLEKIND_MASK, g_MaskRecords[slot].Check, slot));
    return 0;
}

} // namespace Vornel
