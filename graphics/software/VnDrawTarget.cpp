// Target pixels: a read view of a rectangle of the current draw target, and
// the copy of a rectangle of the target into an image.
#include "graphics/VnGraphicsInternal.h"
#include "system/VnSystem.h"

#include <string.h>

namespace Vornel {

// Lock state shared by LockTargetPixels and UnlockTargetPixels. Only one lock is held at a time,
// and either CopySurface or LockedSurface names the surface to unlock.
TargetLockState g_TargetLock;

MEMIMG *DrawTargetMemImage(int target)
{
    // A number naming an image record gives that image's view; any other value gives the software
    // screen.
    if (ImageRecord *image = LookupImageRecord(target))
        return &image->View;
    return &g_SoftwareScreens.Screen;
}

// An image target gives the surface of its first tile, or null if it has no tiles. The screen
// gives the sub back buffer when one exists. The format is written only when a pointer is passed.
IDirect3DSurface9 *DrawTargetSurface(int target, D3DFORMAT *format)
{
    GraphicsDevice &g = g_GraphicsDevice;
    if (ImageRecord *image = LookupImageRecord(target)) {
        SharedImageData *data = image->Shared;
        if (format != nullptr)
            *format = (D3DFORMAT)g.Formats.Slots[data->FormatIndex];
        return data->TileCount > 0 ? SharedImageTiles(data)[0].Surface : nullptr;
    }
    if (format != nullptr)
        *format = g.BackBufferFormat;
    return g.SubBackBuffer != nullptr ? g.SubBackBuffer : g.BackBuffer;
}

// Gives the target's offset within its first texture tile. The screen, non-texture images and
// images without tiles give 0,0. RegionX 130 on a tile at X 128 gives x = 2.
void DrawTargetPlace(int target, int *x, int *y)
{
    *x = *y = 0;
    const ImageRecord *image = LookupImageRecord(target);
    if (image == nullptr || !image->Shared->Flags.Texture || image->Shared->TileCount < 1)
        return;
    const ImageTextureTile &first = SharedImageTiles(image->Shared)[0];
    *x = image->RegionX - first.X;
    *y = image->RegionY - first.Y;
}

RECT DrawTargetRectOnSurface(int target, const RECT &rect)
{
    int x = 0, y = 0;
    DrawTargetPlace(target, &x, &y);
    // An offset of (2,0) turns {0,0,10,10} into {2,0,12,10}.
    return RECT{rect.left + x, rect.top + y, rect.right + x, rect.bottom + y};
}

int SetRenderTargetToDrawTarget(int target)
{
    int x = 0, y = 0;
    DrawTargetPlace(target, &x, &y);
    return SetRenderTargetAt(DrawTargetSurface(target, nullptr), x, y);
}

namespace {

// The memory image the software path draws into for the current target.
const MEMIMG *SoftwareTargetImage() { return DrawTargetMemImage(g_DrawSettings.DrawTarget); }

bool RectInsideTarget(const int32_t *r)
{
    const DrawSettings &d = g_DrawSettings;
    // The rectangle must be non-empty and inside the target: {0,0,640,480} passes on a 640x480
    // target, while {0,0,641,480} and {5,0,5,10} fail.
    return r[0] >= 0 && r[0] < r[2] && r[2] <= d.TargetWidth && r[1] >= 0 && r[1] < r[3] &&
           r[3] <= d.TargetHeight;
}

// The Direct3D surface of the current target and its format.
IDirect3DSurface9 *TargetSurface(D3DFORMAT *format) { return DrawTargetSurface(g_DrawSettings.DrawTarget, format); }

// A rectangle of the current target in its surface's pixels.
RECT TargetRectOnSurface(const int32_t *r)
{
    return DrawTargetRectOnSurface(g_DrawSettings.DrawTarget, RECT{r[0], r[1], r[2], r[3]});
}

void FillView(BASEIMAGE *view, const PixelFormatInfo *format, int width, int height, int pitch, void *pixels)
{
    // Zeroing first leaves every field not set here at zero.
    memset(view, 0, sizeof *view);
    view->format = *format;
    view->width = width;
    view->height = height;
    view->pitch = pitch;
    view->pixels = pixels;
    view->mipCount = 0;
}

int LockSoftwareTarget(const int32_t *r, BASEIMAGE *view)
{
    const MEMIMG *target = SoftwareTargetImage();
    if (!IsMemImageValid(target))
        return -1;
    const MemImageBody *body = target->Body;
    const int bpp = body->Format->bytesPerPixel;
    // The view points straight into the target's memory with its full row pitch, so no copy is
    // made and unlocking releases nothing. With 4-byte pixels, a pitch of 2560 and a corner of
    // (10,2), the offset is 40 + 5120 = 5160 bytes.
    uint8_t *first = target->Pixels + (ptrdiff_t)bpp * r[0] + (ptrdiff_t)body->Pitch * r[1];
    FillView(view, body->Format, r[2] - r[0], r[3] - r[1], body->Pitch, first);
    return 0;
}

// Copies the rectangle through a render target into a system-memory
// surface and locks that.
int LockThroughCopy(IDirect3DSurface9 *surface, D3DFORMAT format, const RECT &rect, D3DLOCKED_RECT *lock)
{
    IDirect3DDevice9 *device = g_GraphicsDevice.Device;
    const UINT w = (UINT)(rect.right - rect.left), h = (UINT)(rect.bottom - rect.top);
    IDirect3DSurface9 *target = nullptr, *copy = nullptr;
    // The render target is needed because GetRenderTargetData copies only from a render target
    // into system memory.
    if (FAILED(device->CreateRenderTarget(w, h, format, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr))) {
        AppendLog("バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
        return -1;
    }
    if (FAILED(device->CreateOffscreenPlainSurface(w, h, format, D3DPOOL_SYSTEMMEM, &copy, nullptr))) {
        AppendLog("バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
        target->Release();
        return -1;
    }
    device->StretchRect(surface, &rect, target, nullptr, D3DTEXF_NONE);
    device->GetRenderTargetData(target, copy);
    // The render target is released at once; the copy stays locked until UnlockTargetPixels
    // releases it.
    target->Release();
    if (FAILED(copy->LockRect(lock, nullptr, D3DLOCK_READONLY))) {
        copy->Release();
        return -1;
    }
    g_TargetLock.CopySurface = copy;
    return 0;
}

int LockDirect3DTarget(const int32_t *r, BASEIMAGE *view)
{
    if (!HasDirect3DDevice())
        return -1;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    IDirect3DSurface9 *surface = TargetSurface(&format);
    const PixelFormatInfo *info = GetPixelFormatForD3DFormat(format);
    if (surface == nullptr || info == nullptr)
        return -1;
    const RECT rect = TargetRectOnSurface(r);
    D3DLOCKED_RECT lock;
    // A direct lock is tried only when BackBufferLockUsable is set, and a failed lock falls back
    // to the copy. LockedSurface takes no reference, so unlocking only unlocks it.
    if (g_GraphicsDevice.BackBufferLockUsable && SUCCEEDED(surface->LockRect(&lock, &rect, D3DLOCK_READONLY)))
        g_TargetLock.LockedSurface = surface;
    else if (LockThroughCopy(surface, format, rect, &lock) < 0)
        return -1;
    FillView(view, info, r[2] - r[0], r[3] - r[1], lock.Pitch, lock.pBits);
    return 0;
}

// Each part of a drawable destination takes its share of the target's
// rectangle by a device copy, at the destination's place in its texture.
int CopyIntoDrawableTextures(const int32_t *r, ImageRecord *destination)
{
    if (!HasDirect3DDevice() || destination->DrawInfoCount < 1)
        return -1;
    IDirect3DSurface9 *source = TargetSurface(nullptr);
    if (source == nullptr)
        return -1;
    const RECT from = TargetRectOnSurface(r);
    const TileDrawInfo *info = ImageDrawInfo(destination);
    for (int i = 0; i < destination->DrawInfoCount; ++i) {
        const TileDrawInfo &t = info[i];
        // For example, from.left 100, DstX 64 and Width 32 give a part from 164 to 196, written at
        // SrcX within the tile.
        const RECT part = {from.left + t.DstX, from.top + t.DstY, from.left + t.DstX + t.Width,
                           from.top + t.DstY + t.Height};
        const RECT to = {t.SrcX, t.SrcY, t.SrcX + t.Width, t.SrcY + t.Height};
        // Copying stops at the first failed tile; tiles already copied keep their new pixels.
        if (t.Tile->Surface == nullptr ||
            FAILED(g_GraphicsDevice.Device->StretchRect(source, &part, t.Tile->Surface, &to, D3DTEXF_NONE)))
            return -1;
    }
    return 0;
}

// A drawable destination takes the rectangle by a device copy; any other
// through the target's pixels.
int CopyIntoTextures(const int32_t *r, ImageRecord *destination)
{
    if (destination->Shared->Flags.Drawable)
        return CopyIntoDrawableTextures(r, destination);
    BASEIMAGE view;
    if (LockTargetPixels(r, &view) < 0)
        return -1;
    // The locked view already starts at the rectangle's corner, so its whole extent is uploaded.
    const int32_t whole[4] = {0, 0, view.width, view.height};
    UploadPixelsToImageTextures(nullptr, nullptr, nullptr, whole, 0, 0, destination->Handle, 0, &view, nullptr, 0, 0,
                                0);
    UnlockTargetPixels();
    return 0;
}

} // namespace

int LockTargetPixels(const int32_t *rect, BASEIMAGE *view)
{
    // Pending draws are sent and the scene is ended so that the pixels read include them.
    FlushVertexBatch();
    EndSceneIfBegun();
    // A second lock before an unlock fails with -1.
    if (g_TargetLock.Locked || !RectInsideTarget(rect))
        return -1;
    const int result =
        g_ScreenSettings.Direct3DInUse ? LockDirect3DTarget(rect, view) : LockSoftwareTarget(rect, view);
    if (result == 0)
        g_TargetLock.Locked = 1;
    return result;
}

int UnlockTargetPixels()
{
    TargetLockState &l = g_TargetLock;
    // Unlocking with nothing locked does nothing and returns 0.
    if (!l.Locked)
        return 0;
    // A copy surface belongs to the lock and is released; a directly locked surface is only
    // unlocked.
    if (l.CopySurface != nullptr) {
        l.CopySurface->UnlockRect();
        l.CopySurface->Release();
    } else if (l.LockedSurface != nullptr) {
        l.LockedSurface->UnlockRect();
    }
    l.CopySurface = l.LockedSurface = nullptr;
    l.Locked = 0;
    return 0;
}

int CopyTargetToImage(int x1, int y1, int x2, int y2, int image)
{
    ImageRecord *destination = LookupImageRecord(image);
    if (destination == nullptr)
        return -1;
    FlushVertexBatch();
    EndSceneIfBegun();
    const int32_t r[4] = {x1, y1, x2, y2};
    // The image must be exactly the rectangle's size: 10,10,110,60 needs a 100x50 image.
    if (!RectInsideTarget(r) || destination->Width != x2 - x1 || destination->Height != y2 - y1)
        return -1;
    // Texture images take the pixels by a device copy or an upload; others get a memory copy
    // placed at 0,0.
    if (destination->Shared->Flags.Texture)
        return CopyIntoTextures(r, destination);
    const MEMIMG *source = SoftwareTargetImage();
    if (!IsMemImageValid(source) || !IsMemImageValid(&destination->View))
        return -1;
    const RECT from = {x1, y1, x2, y2};
    CopyMemImageRegion(&destination->View, source, &from, 0, 0);
    return 0;
}

} // namespace Vornel
