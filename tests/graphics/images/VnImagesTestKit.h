// Shared pieces of the image tests: an engine on either path, pictures with
// known pixels, and readers of texels and memory-image pixels that go
// around the engine's own transfer code.
#pragma once

#include "../VnGraphicsTestKit.h"
#include "VnImageFixtures.h"
#include "graphics/images/VnImageInternal.h"

#include <functional>
#include <string>
#include <vector>

namespace VnImagesTest {

using namespace Vornel;

// A distinct opaque colour per pixel.
inline uint32_t PatternArgb(int x, int y)
{
    return 0xFF000000u | ((uint32_t)(x * 37 + y * 11) & 0xFF) << 16 | ((uint32_t)(x * 5 + y * 71) & 0xFF) << 8 |
           ((uint32_t)(x * 113 + y * 3 + 7) & 0xFF);
}

// An A8R8G8B8 (or X8R8G8B8) picture filled by the function; released with the object.
struct ArgbPicture {
    BASEIMAGE Image = {};
    ArgbPicture(int width, int height, const std::function<uint32_t(int, int)> &pixel = PatternArgb,
                bool alpha = true)
    {
        if (alpha)
            AllocBaseImageArgb32(width, height, &Image);
        else
            AllocBaseImageXrgb32(width, height, &Image);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                Set(x, y, pixel(x, y));
    }
    ~ArgbPicture() { DisposeBaseImage(&Image); }
    void Set(int x, int y, uint32_t argb)
    {
        ((uint32_t *)((uint8_t *)Image.pixels + (ptrdiff_t)y * Image.pitch))[x] = argb;
    }
    uint32_t At(int x, int y) const
    {
        return ((const uint32_t *)((const uint8_t *)Image.pixels + (ptrdiff_t)y * Image.pitch))[x];
    }
};

// The texels of one level of a tile's texture: the twin of a write-only
// image, the managed texture otherwise, a copy of a render target.
struct TexelReader {
    std::vector<uint8_t> Bytes;
    int Pitch = 0, Width = 0, Height = 0;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    bool Read(const ImageTextureTile &tile, int level = 0)
    {
        IDirect3DDevice9 *device = g_GraphicsDevice.Device;
        IDirect3DSurface9 *surface = nullptr;
        IDirect3DSurface9 *copy = nullptr;
        IDirect3DTexture9 *texture = tile.Twin != nullptr ? tile.Twin : tile.Texture;
        if (texture == nullptr || FAILED(texture->GetSurfaceLevel((UINT)level, &surface)))
            return false;
        D3DSURFACE_DESC desc;
        surface->GetDesc(&desc);
        if (desc.Usage & D3DUSAGE_RENDERTARGET) {
            if (FAILED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                           &copy, nullptr)) ||
                FAILED(device->GetRenderTargetData(surface, copy))) {
                surface->Release();
                if (copy)
                    copy->Release();
                return false;
            }
            surface->Release();
            surface = copy;
        }
        D3DLOCKED_RECT lock;
        bool ok = SUCCEEDED(surface->LockRect(&lock, nullptr, D3DLOCK_READONLY));
        if (ok) {
            const bool dxt = desc.Format >= D3DFMT_DXT1 && desc.Format <= D3DFMT_DXT5;
            Width = (int)desc.Width;
            Height = (int)desc.Height;
            Format = desc.Format;
            Pitch = lock.Pitch;
            const int rows = dxt ? (Height + 3) / 4 : Height;
            Bytes.assign((const uint8_t *)lock.pBits, (const uint8_t *)lock.pBits + (size_t)Pitch * rows);
            surface->UnlockRect();
        }
        surface->Release();
        return ok;
    }
    uint32_t Argb(int x, int y) const
    {
        uint32_t v;
        memcpy(&v, &Bytes[(size_t)y * Pitch + (size_t)x * 4], 4);
        return Format == D3DFMT_X8R8G8B8 ? (v | 0xFF000000u) : v;
    }
};

// The pixel of a memory image view as 0xAARRGGBB (32-bit kinds).
inline uint32_t MemImageArgb(const MEMIMG &view, int x, int y)
{
    uint32_t v;
    memcpy(&v, view.Pixels + (ptrdiff_t)y * view.Body->Pitch + (ptrdiff_t)x * 4, 4);
    return view.Body->AlphaFlag ? v : (v | 0xFF000000u);
}

// The back buffer's pixel (x, y) as the device holds it.
inline uint32_t BackBufferPixel(int x, int y)
{
    IDirect3DDevice9 *device = g_GraphicsDevice.Device;
    IDirect3DSurface9 *target = g_GraphicsDevice.BackBuffer;
    D3DSURFACE_DESC desc = {};
    target->GetDesc(&desc);
    IDirect3DSurface9 *copy = nullptr;
    uint32_t pixel = 0xDEADBEEF;
    if (FAILED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                    nullptr)))
        return pixel;
    D3DLOCKED_RECT lock = {};
    if (SUCCEEDED(device->GetRenderTargetData(target, copy)) &&
        SUCCEEDED(copy->LockRect(&lock, nullptr, D3DLOCK_READONLY))) {
        memcpy(&pixel, (const uint8_t *)lock.pBits + (size_t)y * lock.Pitch + (size_t)x * 4, 4);
        copy->UnlockRect();
    }
    copy->Release();
    return pixel & 0x00FFFFFF;
}

// The window's client pixels as 0x00RRGGBB: from the window's device
// context, or from the desktop's where Direct3D shows them past GDI.
struct WindowPixels {
    std::vector<uint32_t> Pixels;
    int Width = 0, Height = 0;
    bool Read(bool fromDesktop = false)
    {
        HWND window = GetEngineWindow();
        RECT client;
        if (window == nullptr || !GetClientRect(window, &client))
            return false;
        Width = client.right;
        Height = client.bottom;
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = Width;
        info.bmiHeader.biHeight = -Height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        POINT origin = {0, 0};
        if (fromDesktop)
            ClientToScreen(window, &origin);
        HWND source = fromDesktop ? nullptr : window;
        HDC dc = GetDC(source);
        HDC memory = CreateCompatibleDC(dc);
        void *bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(memory, bitmap);
        const bool ok = BitBlt(memory, 0, 0, Width, Height, dc, origin.x, origin.y, SRCCOPY) != 0;
        GdiFlush();
        if (ok)
            Pixels.assign((const uint32_t *)bits, (const uint32_t *)bits + (size_t)Width * Height);
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
        ReleaseDC(source, dc);
        return ok;
    }
    uint32_t At(int x, int y) const { return Pixels[(size_t)y * Width + x] & 0xFFFFFF; }
};

// Presents with the call and reads the window back at once, again up to a
// few times until pixel (x, y) has the colour. Under Wine a Direct3D
// present shows only for a moment: it rebuilds the window's GL client
// window, which turns black some 50 ms later and stays so until the next
// present. Only the call under test presents here (pending paints are left
// queued), and a frame that never shows fails at the caller's checks, which
// see the last read. False when the call or a read fails.
template <class PresentCall>
bool PresentAndRead(WindowPixels *w, PresentCall present, bool fromDesktop, int x, int y, uint32_t rgb)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (present() != 0 || !w->Read(fromDesktop))
            return false;
        if (x < w->Width && y < w->Height && w->At(x, y) == rgb)
            break;
    }
    return true;
}

inline ImageRecord *Record(int image) { return LookupImageRecord(image); }
inline SharedImageData *Shared(int image) { return LookupImageRecord(image)->Shared; }
inline ImageTextureTile *Tiles(int image) { return SharedImageTiles(Shared(image)); }

// The pixel (x, y) of an image as its form holds it: the memory image view,
// or the texel of the tile whose draw information covers it.
inline uint32_t ImagePixel(int image, int x, int y)
{
    ImageRecord *r = Record(image);
    if (!r->Shared->Flags.Texture)
        return MemImageArgb(r->View, x, y);
    for (int i = 0; i < r->DrawInfoCount; ++i) {
        const TileDrawInfo &d = ImageDrawInfo(r)[i];
        if (x >= d.DstX && x < d.DstX + d.Width && y >= d.DstY && y < d.DstY + d.Height) {
            TexelReader texels;
            EXPECT_TRUE(texels.Read(*d.Tile));
            return texels.Argb(d.SrcX + x - d.DstX, d.SrcY + y - d.DstY);
        }
    }
    ADD_FAILURE() << "no draw information covers " << x << "," << y;
    return 0;
}

// An engine for image tests on the Direct3D path (9Ex, or plain 9 with
// managed textures) or the software path, on a 32-bit desktop.
class ImagesWindowTest : public VnTest::GraphicsEngineTest {
protected:
    enum Path { PATH_9EX, PATH_9, PATH_SOFTWARE };
    void SetUp() override
    {
        VN_REQUIRE_DESKTOP(0, 0, 32);
        VnTest::GraphicsEngineTest::SetUp();
    }
    void TearDown() override
    {
        VnTest::GraphicsEngineTest::TearDown();
        AllowDirect3D(1);
    }
    void Start(Path path)
    {
        g_DeviceTestHooks.SkipCreate9Ex = path == PATH_9 ? 1 : 0;
        AllowDirect3D(path == PATH_SOFTWARE ? 0 : 1);
        // The software screen keeps the requested depth (16 when unset).
        g_ScreenSettings.ColorBits = 32;
        ASSERT_EQ(0, StartEngine());
        ASSERT_EQ(path == PATH_SOFTWARE ? 0 : 1, g_ScreenSettings.Direct3DInUse);
    }
    std::string File(const char *name) const { return folder_.File(name); }
    void Write(const char *name, const VnFixtures::Bytes &bytes)
    {
        ASSERT_TRUE(VnFixtures::WriteFileBytes(File(name), bytes));
    }
    static const char *PathName(Path p) { return p == PATH_9EX ? "9Ex" : p == PATH_9 ? "9" : "software"; }
};

// The mask built as the engine never does: surfaces, the built flag, and
// mask bytes non-zero (hiding) where the predicate says so.
inline void BuildMaskWhere(const std::function<bool(int, int)> &hidden)
{
    ASSERT_EQ(0, BuildMaskSurfaces(1));
    g_MaskScreen.Built = 1;
    MaskScreen &m = g_MaskScreen;
    ASSERT_NE(nullptr, m.Buffer);
    int width = 0, height = 0;
    GetScreenSizeSetting(&width, &height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m.Buffer[(size_t)y * m.Pitch + x] = hidden(x, y) ? 0x80 : 0;
    const int32_t whole[4] = {0, 0, width, height};
    if (g_ScreenSettings.Direct3DInUse) {
        ASSERT_EQ(0, UploadMaskBuffer(whole));
    }
}

// A BMP of the picture at 24 bits.
inline VnFixtures::Bytes Bmp24(int width, int height, const std::function<uint32_t(int, int)> &pixel = PatternArgb)
{
    VnFixtures::Picture p;
    p.width = width;
    p.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.pixels.push_back(pixel(x, y) | 0xFF000000u);
    return VnFixtures::WriteBmpColour(p, 24, false, false);
}

} // namespace VnImagesTest
