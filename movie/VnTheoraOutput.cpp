// Theora frame output: the display frame's stocked picture converted into
// the movie's 32-bit image, or written into a YUV surface for Direct3D.
#include "movie/VnMovieInternal.h"
#include "graphics/VnGraphics.h"

namespace Vornel {

YuvToRgbTables g_YuvToRgb;
TheoraTestHooks g_TheoraTestHooks;

// Runs before the log exists: static tables only, nothing to report.
int BuildYuvToRgbTables()
{
    YuvToRgbTables &t = g_YuvToRgb;
    for (int j = 0; j < 1280; ++j)
        t.Clamp[j] = (uint8_t)(j < 512 ? 0 : j > 512 + 255 ? 255 : j - 512);
    for (int i = 0; i < 256; ++i) {
        t.CrToRed[i] = 26148 * (i - 128);
        t.CbToGreen[i] = 6406 * (128 - i);
        t.CrToGreen[i] = 13320 * (128 - i);
        t.CbToBlue[i] = 33062 * (i - 128);
        t.Luma[i] = 19070 * (i - 16);
    }
    return 0;
}

namespace {

bool Is420(const TheoraStockFrame *s) { return s->CWidth * 2 == s->YWidth && s->CHeight * 2 == s->YHeight; }

inline uint8_t ClampFixed(int32_t sum) { return g_YuvToRgb.Clamp[sum / 16384 + 512]; }

inline void PutPixel(uint8_t *px, int32_t luma, int32_t red, int32_t green, int32_t blue)
{
    px[0] = ClampFixed(luma + blue);
    px[1] = ClampFixed(luma + green);
    px[2] = ClampFixed(luma + red);
    px[3] = 255;
}

void Convert420(const TheoraStockFrame *s, uint8_t *pixels, int pitch, int width, int height)
{
    const YuvToRgbTables &t = g_YuvToRgb;
    for (int by = 0; by < height / 2; ++by) {
        const uint8_t *y0 = s->Y + (size_t)(2 * by) * s->YStride;
        const uint8_t *y1 = y0 + s->YStride;
        const uint8_t *cb = s->Cb + (size_t)by * s->CStride;
        const uint8_t *cr = s->Cr + (size_t)by * s->CStride;
        uint8_t *out0 = pixels + (INT_PTR)(2 * by) * pitch;
        uint8_t *out1 = out0 + pitch;
        for (int bx = 0; bx < width / 2; ++bx) {
            int32_t red = t.CrToRed[cr[bx]];
            int32_t green = t.CbToGreen[cb[bx]] + t.CrToGreen[cr[bx]];
            int32_t blue = t.CbToBlue[cb[bx]];
            PutPixel(out0 + 8 * bx, t.Luma[y0[2 * bx]], red, green, blue);
            PutPixel(out0 + 8 * bx + 4, t.Luma[y0[2 * bx + 1]], red, green, blue);
            PutPixel(out1 + 8 * bx, t.Luma[y1[2 * bx]], red, green, blue);
            PutPixel(out1 + 8 * bx + 4, t.Luma[y1[2 * bx + 1]], red, green, blue);
        }
    }
}

inline uint8_t ClampFloat(float value)
{
    int32_t v = (int32_t)value;
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Other subsamplings: chroma taken where it lies for this pixel.
void ConvertAny(const TheoraStockFrame *s, uint8_t *pixels, int pitch, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = s->Y + (size_t)y * s->YStride;
        size_t cy = (size_t)((int64_t)y * s->CHeight / s->YHeight);
        uint8_t *out = pixels + (INT_PTR)y * pitch;
        for (int x = 0; x < width; ++x) {
            size_t cx = (size_t)((int64_t)x * s->CWidth / s->YWidth);
            float luma = (float)(row[x] - 16) * 1.164f;
            float cb = (float)(s->Cb[cy * s->CStride + cx] - 128);
            float cr = (float)(s->Cr[cy * s->CStride + cx] - 128);
            out[4 * x] = ClampFloat(luma + cb * 2.018f);
            out[4 * x + 1] = ClampFloat(luma - cb * 0.391f - cr * 0.813f);
            out[4 * x + 2] = ClampFloat(luma + cr * 1.596f);
            out[4 * x + 3] = 255;
        }
    }
}

int ClipSide(int target, int picture) { return target < picture ? target : picture; }

// The 2 x 2 blocks of a packed format: byte order of one row's four bytes
// as offsets of (Y left, Cb, Y right, Cr).
void WritePacked(const TheoraStockFrame *s, uint8_t *bits, int pitch, int width, int height, const int order[4])
{
    if (!Is420(s))
        return;
    width = ClipSide(width, s->YWidth);
    height = ClipSide(height, s->YHeight);
    for (int by = 0; by < height / 2; ++by) {
        const uint8_t *cb = s->Cb + (size_t)by * s->CStride;
        const uint8_t *cr = s->Cr + (size_t)by * s->CStride;
        for (int half = 0; half < 2; ++half) {
            const uint8_t *y = s->Y + (size_t)(2 * by + half) * s->YStride;
            uint8_t *out = bits + (INT_PTR)(2 * by + half) * pitch;
            for (int bx = 0; bx < width / 2; ++bx) {
                out[4 * bx + order[0]] = y[2 * bx];
                out[4 * bx + order[1]] = cb[bx];
                out[4 * bx + order[2]] = y[2 * bx + 1];
                out[4 * bx + order[3]] = cr[bx];
            }
        }
    }
}

bool FourCCRefused(uint32_t fourCC)
{
    for (uint32_t refused : g_TheoraTestHooks.RefusedFourCCs)
        if (refused == fourCC)
            return true;
    return false;
}

void WriteSurface(TheoraMovie *m, const TheoraStockFrame *slot, uint8_t *bits, int pitch)
{
    int width = (int)m->Info.width, height = (int)m->Info.height;
    if (m->SurfaceFourCC == FOURCC_YV12)
        WriteTheoraYv12(slot, bits, pitch, width, height);
    else if (m->SurfaceFourCC == FOURCC_YUY2)
        WriteTheoraYuy2(slot, bits, pitch, width, height);
    else if (m->SurfaceFourCC == FOURCC_UYVY)
        WriteTheoraUyvy(slot, bits, pitch, width, height);
}

void ReleaseSurface(TheoraMovie *m)
{
    if (m->Surface != nullptr)
        m->Surface->Release();
    m->Surface = nullptr;
}

// Delivers the display frame to the surface: three tries, each failure
// followed by a new surface.
void DeliverSurface(TheoraMovie *m, const TheoraStockFrame *slot)
{
    // The writers take 4:2:0 pictures only: a surface they could not fill
    // would be drawn as a flat green picture, so the picture goes up as RGB.
    if (!Is420(slot)) {
        ReleaseSurface(m);
        m->SurfaceFourCC = 0;
        return;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        D3DLOCKED_RECT locked;
        bool lockFails = g_TheoraTestHooks.LockFailures > 0;
        if (m->Surface != nullptr && lockFails)
            --g_TheoraTestHooks.LockFailures;
        if (m->Surface != nullptr && !lockFails && m->Surface->LockRect(&locked, nullptr, 0) == D3D_OK) {
            WriteSurface(m, slot, (uint8_t *)locked.pBits, locked.Pitch);
            m->Surface->UnlockRect();
            m->SurfaceDelivered = 1;
            return;
        }
        TheoraPickOverlayFormat(m);
    }
}

// The slot of the display frame once the thread has stocked it; null when
// the thread has ended, the data ran out, or the wait passed its limit.
const TheoraStockFrame *FindDisplaySlot(TheoraMovie *m)
{
    const DWORD start = GetTickCount();
    for (;;) {
        const int state = m->State.load(std::memory_order_acquire);
        if (state == THEORA_ENDED)
            return nullptr;
        if (state != THEORA_SEEKING) {
            const int32_t p = m->DisplayFrame;
            for (int i = 0; i < m->StockCount; ++i)
                if (m->Stock[i].Filled.load(std::memory_order_acquire) && m->Stock[i].Frame == p)
                    return &m->Stock[i];
            if (m->EndOfData)
                return nullptr;
        }
        if (GetTickCount() - start >= TheoraWaitLimit())
            return nullptr;
        Sleep(state == THEORA_SEEKING ? 1 : 0);
    }
}

} // namespace

void ConvertTheoraFrame(const TheoraStockFrame *slot, uint8_t *pixels, int pitch, int width, int height)
{
    width = ClipSide(width, slot->YWidth);
    height = ClipSide(height, slot->YHeight);
    if (Is420(slot))
        Convert420(slot, pixels, pitch, width, height);
    else
        ConvertAny(slot, pixels, pitch, width, height);
}

void WriteTheoraYv12(const TheoraStockFrame *s, uint8_t *bits, int pitch, int width, int height)
{
    if (!Is420(s))
        return;
    // The planes lie where the surface's own height puts them.
    uint8_t *cr = bits + (INT_PTR)height * pitch;
    uint8_t *cb = cr + (INT_PTR)(height / 2) * (pitch / 2);
    width = ClipSide(width, s->YWidth);
    height = ClipSide(height, s->YHeight);
    for (int y = 0; y < height; ++y)
        CopyBytes(bits + (INT_PTR)y * pitch, s->Y + (size_t)y * s->YStride, width);
    // Cr, then Cb, each chroma row half a pitch after the last.
    for (int y = 0; y < height / 2; ++y) {
        CopyBytes(cr + (INT_PTR)y * (pitch / 2), s->Cr + (size_t)y * s->CStride, width / 2);
        CopyBytes(cb + (INT_PTR)y * (pitch / 2), s->Cb + (size_t)y * s->CStride, width / 2);
    }
}

void WriteTheoraYuy2(const TheoraStockFrame *slot, uint8_t *bits, int pitch, int width, int height)
{
    static const int order[4] = {0, 1, 2, 3};
    WritePacked(slot, bits, pitch, width, height, order);
}

void WriteTheoraUyvy(const TheoraStockFrame *slot, uint8_t *bits, int pitch, int width, int height)
{
    static const int order[4] = {1, 0, 3, 2};
    WritePacked(slot, bits, pitch, width, height, order);
}

void TheoraPickOverlayFormat(TheoraMovie *movie)
{
    ++g_TheoraTestHooks.Picks;
    ReleaseSurface(movie);
    IDirect3DDevice9 *device = g_GraphicsDevice.Device;
    if (!g_ScreenSettings.Direct3DInUse || device == nullptr)
        return;
    movie->SurfaceFourCC = 0;
    // Other subsamplings go up as the converted picture.
    if (movie->Info.pixelformat != OC_PF_420)
        return;
    for (uint32_t fourCC : {FOURCC_YV12, FOURCC_YUY2, FOURCC_UYVY}) {
        IDirect3DSurface9 *surface = nullptr;
        if (!FourCCRefused(fourCC) &&
            device->CreateOffscreenPlainSurface(movie->Info.width, movie->Info.height, (D3DFORMAT)fourCC,
                                                D3DPOOL_DEFAULT, &surface, nullptr) == D3D_OK) {
            movie->Surface = surface;
            movie->SurfaceFourCC = fourCC;
            return;
        }
    }
}

int FetchTheoraFrame(TheoraMovie *movie, int wantImage, int wantSurface)
{
    TheoraMovie *m = movie;
    bool surface = wantSurface && !m->SurfaceDelivered && m->Surface != nullptr;
    bool image = wantImage && !m->ImageDelivered;
    if (!surface && !image)
        return 0;
    const TheoraStockFrame *slot = FindDisplaySlot(m);
    if (slot == nullptr)
        return 0;
    // A skipped frame (its picture could not be kept): nothing to deliver,
    // and nothing to wait for again until the display frame moves.
    if (slot->Y == nullptr) {
        m->ImageDelivered = 1;
        m->SurfaceDelivered = 1;
        return 0;
    }
    if (surface)
        DeliverSurface(m, slot);
    if (!image)
        return 1;
    ConvertTheoraFrame(slot, (uint8_t *)m->Image.pixels, m->Image.pitch, m->Image.width, m->Image.height);
    m->ImageDelivered = 1;
    return 1;
}

IDirect3DSurface9 *GetTheoraOverlaySurface(TheoraMovie *movie) { return movie->Surface; }

} // namespace Vornel
