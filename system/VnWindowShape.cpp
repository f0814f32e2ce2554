// Non-rectangular main windows: a window region cut from a picture's
// non-zero pixels, and frames shown through per-pixel transparency
// (UpdateLayeredWindow).
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"
#include "softrender/VnDrawSettings.h"
#include "image/VnImage.h"

#include <string.h>

namespace Vornel {

namespace {

int g_OsVersionOverride = -1; // test hook: -1 uses the detected version
// Non-zero makes PrepareLayeredBitmap return -1, but only after its reuse check, so a bitmap
// already of the requested size is still handed back.
int g_FailLayeredBitmap;      // test hook

// A pixel is transparent only when every byte of it is zero.
bool PixelIsZero(const uint8_t *p, int bytesPerPixel)
{
    for (int i = 0; i < bytesPerPixel; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// Adds the one-row rectangle from left up to, but not including, right on row y. If that rectangle
// cannot be created, the run is left out and the region keeps its other runs.
void AddRun(HRGN region, int left, int right, int y)
{
    HRGN run = CreateRectRgn(left, y, right, y + 1);
    if (run == nullptr)
        return;
    CombineRgn(region, region, run, RGN_OR);
    DeleteObject(run);
}

// A region the window owns is the system's to delete; one no window has
// received yet is still ours.
void DropShapeRegion()
{
    HRGN region = g_System.WindowRegion;
    if (region == nullptr)
        return;
    // The global is cleared first, so a second call finds nothing to release.
    g_System.WindowRegion = nullptr;
    bool owned = false;
    if (g_System.MainWindow != nullptr) {
        // GetWindowRgn copies into a region the caller supplies and returns ERROR when the window
        // has no region, so a throwaway probe region serves as the ownership test.
        HRGN probe = CreateRectRgn(0, 0, 0, 0);
        owned = probe != nullptr && GetWindowRgn(g_System.MainWindow, probe) != ERROR;
        if (probe != nullptr)
            DeleteObject(probe);
    }
    if (owned)
        SetWindowRgn(g_System.MainWindow, nullptr, TRUE);
    else
        DeleteObject(region);
}

// Any non-negative override wins over the detected version, including zero.
int EffectiveOsVersion() { return g_OsVersionOverride >= 0 ? g_OsVersionOverride : g_System.OsVersion; }

// Built once on first use and then shared by every ARGB conversion in CopyFrame.
const PixelFormatInfo &FrameFormat()
{
    static PixelFormatInfo format;
    static bool made;
    if (!made) {
        SetupArgb32Format(&format);
        made = true;
    }
    return format;
}

bool HasMasks(const PixelFormatInfo &f, int depth, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha)
{
    return f.dxtCode == 0 && f.depth == depth && f.redMask == red && f.greenMask == green && f.blueMask == blue &&
           f.alphaMask == alpha;
}

// LayeredBits points into the DIB section, so it is cleared together with the bitmap. Zeroing the
// size stops PrepareLayeredBitmap from treating a deleted bitmap as reusable.
void DeleteLayeredBitmap()
{
    if (g_System.LayeredBitmap != nullptr)
        DeleteObject(g_System.LayeredBitmap);
    g_System.LayeredBitmap = nullptr;
    g_System.LayeredBits = nullptr;
    g_System.LayeredWidth = g_System.LayeredHeight = 0;
}

// 0 with a bitmap of the image's size (kept from the last frame when the
// size is the same), -1 with none.
int PrepareLayeredBitmap(HDC windowDC, int width, int height, int frameTop)
{
    // Only the image width and height are compared, so a call with a different frameTop reuses the
    // existing bitmap.
    if (g_System.LayeredBitmap != nullptr && width == g_System.LayeredWidth && height == g_System.LayeredHeight)
        return 0;
    DeleteLayeredBitmap();
    if (g_FailLayeredBitmap || width <= 0 || height <= 0)
        return -1;
    BITMAPINFO info;
    memset(&info, 0, sizeof(info));
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height makes the DIB top-down, so the frameTop rows come first. For example, a
    // 320x200 image with frameTop 24 gets 224 rows of 320 pixels.
    info.bmiHeader.biHeight = -(height + frameTop); // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(windowDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) {
        if (bitmap != nullptr)
            DeleteObject(bitmap);
        return -1;
    }
    // At 32 bits a row is exactly width*4 bytes with no padding. Zeroed pixels are fully
    // transparent under ULW_ALPHA, and this is how the frame-top rows stay clear.
    memset(bits, 0, (size_t)width * 4 * (size_t)(height + frameTop));
    g_System.LayeredBitmap = bitmap;
    g_System.LayeredBits = bits;
    g_System.LayeredWidth = width;
    g_System.LayeredHeight = height;
    return 0;
}

int ConvertInto(uint32_t *dst, int width, const BASEIMAGE *image, const PixelFormatInfo &format, int keyToAlpha,
                uint32_t key)
{
    int32_t rect[4] = {0, 0, image->width, image->height};
    return ConvertPixelsBetweenFormats(dst, width * 4, &format, image->pixels, image->pitch, &image->format, nullptr,
                                       0, nullptr, 0, 0, rect, 0, keyToAlpha, key, 0, 0, 0, 0, 0);
}

// The offset is computed in size_t so that y*pitch is not limited to int.
const uint8_t *Row(const BASEIMAGE *image, int y) { return (const uint8_t *)image->pixels + (size_t)y * image->pitch; }

// Fills the bitmap's image rows (below the frame-top rows); returns 1 when
// the frame goes through the colour key instead of per-pixel alpha.
int CopyFrame(const BASEIMAGE *image, uint32_t *frame, int frameTop, int alpha, uint32_t key)
{
    int w = image->width, h = image->height;
    uint32_t *rows = frame + (size_t)frameTop * w;
    const PixelFormatInfo &f = image->format;
    // Before Vista, a frame without alpha goes through ULW_COLORKEY. The frame-top rows are
    // painted with the key colour so they drop out, and the return value of 1 tells the caller
    // which mode to use.
    if (!alpha && EffectiveOsVersion() < OSVER_VISTA) {
        for (size_t i = 0; i < (size_t)frameTop * w; ++i)
            frame[i] = key;
        PixelFormatInfo xrgb;
        SetupXrgb32Format(&xrgb);
        ConvertInto(rows, w, image, xrgb, 0, 0);
        return 1;
    }
    if (!alpha) {
        if (HasMasks(f, 32, 0xFF0000, 0xFF00, 0xFF, 0)) {
            for (int y = 0; y < h; ++y)
                LayeredKeyXrgb32Row((const uint32_t *)Row(image, y), rows + (size_t)y * w, w, key);
        } else if (HasMasks(f, 16, 0xF800, 0x7E0, 0x1F, 0)) {
            for (int y = 0; y < h; ++y)
                LayeredKey565Row((const uint16_t *)Row(image, y), rows + (size_t)y * w, w, key);
        } else {
            // The ARGB destination has a pitch of w*4, so all image rows are contiguous and a
            // single keying pass over w*h pixels covers the whole image.
            ConvertInto(rows, w, image, FrameFormat(), 0, 0);
            LayeredKeyXrgb32Row(rows, rows, w * h, key);
        }
        return 0;
    }
    // When the image is exactly ARGB32, key-coloured pixels become holes here. Other formats pass
    // the key to the conversion instead and premultiply without key holes.
    if (HasMasks(f, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)) {
        for (int y = 0; y < h; ++y)
            LayeredPremultiplyRow((const uint32_t *)Row(image, y), rows + (size_t)y * w, w, key, 1);
    } else {
        ConvertInto(rows, w, image, FrameFormat(), 1, key);
        LayeredPremultiplyRow(rows, rows, w * h, key, 0);
    }
    return 0;
}

typedef BOOL(WINAPI *UpdateLayeredWindowFunc)(HWND, HDC, POINT *, SIZE *, HDC, POINT *, COLORREF, BLENDFUNCTION *,
                                              DWORD);

} // namespace

// Each row is scanned for runs of pixels that are not all zero, and each run becomes a
// one-pixel-tall rectangle. For example, a one-byte row 0,5,5,0,7 gives [1,3) and, closed after
// the loop, [4,5). Bad arguments give an empty region, and a null region comes back only if
// creating it fails.
HRGN BuildRegionFromPixels(int width, int height, const void *pixels, int pitch, int bytesPerPixel)
{
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    if (region == nullptr || bytesPerPixel < 1 || bytesPerPixel > 4 || pixels == nullptr)
        return region;
    const uint8_t *row = (const uint8_t *)pixels;
    for (int y = 0; y < height; ++y, row += pitch) {
        int start = -1;
        for (int x = 0; x < width; ++x) {
            bool clear = PixelIsZero(row + (size_t)x * bytesPerPixel, bytesPerPixel);
            if (!clear && start < 0) {
                start = x;
            } else if (clear && start >= 0) {
                AddRun(region, start, x, y);
                start = -1;
            }
        }
        if (start >= 0)
            AddRun(region, start, width, y);
    }
    return region;
}

int SetWindowShapeImage(const char *path)
{
    // A null path removes the current shape.
    if (path == nullptr) {
        DropShapeRegion();
        return 0;
    }
    // 8-bit pictures stay 8-bit (palette index 0 is clear), others become 24-bit.
    HBITMAP bitmap = (HBITMAP)LoadImageFileToDib(path, 0, nullptr);
    if (bitmap == nullptr)
        return -1;
    DIBSECTION dib;
    if (GetObjectA(bitmap, sizeof(dib), &dib) != (int)sizeof(dib) || dib.dsBm.bmBits == nullptr) {
        DeleteObject(bitmap);
        return -1;
    }
    const BITMAP &bm = dib.dsBm;
    // DIB rows are padded to 4 bytes. For example, 10 pixels at 24 bits is 30 bytes, which rounds
    // up to 32.
    int pitch = (bm.bmWidth * bm.bmBitsPixel / 8 + 3) & ~3;
    DropShapeRegion();
    HRGN region = BuildRegionFromPixels(bm.bmWidth, bm.bmHeight, bm.bmBits, pitch, bm.bmBitsPixel / 8);
    // The region is recorded before SetWindowRgn hands it to the window; DropShapeRegion later
    // decides who deletes it.
    g_System.WindowRegion = region;
    if (g_System.MainWindow != nullptr && region != nullptr)
        SetWindowRgn(g_System.MainWindow, region, TRUE);
    // The bitmap is needed only for the scan.
    DeleteObject(bitmap);
    return 0;
}

// The top byte is ignored on both sides. For example, with key 0xFF00FF, the pixel 0x12FF00FF
// becomes 0, while any other colour gets alpha 0xFF. Each pixel is read before it is written, so
// src may equal dst.
void LayeredKeyXrgb32Row(const uint32_t *src, uint32_t *dst, int count, uint32_t key)
{
    key &= 0xFFFFFF;
    for (int i = 0; i < count; ++i) {
        uint32_t p = src[i] & 0xFFFFFF;
        dst[i] = p == key ? 0 : (p | 0xFF000000u);
    }
}

namespace {
inline uint32_t Widen565(uint32_t p)
{
    // Each field moves to the top of its 8-bit channel and the low bits stay zero, so 0xFFFF
    // widens to 0xFFF8FCF8.
    return 0xFF000000u | (p & 0xF800) << 8 | (p & 0x7E0) << 5 | (p & 0x1F) << 3;
}
} // namespace

void LayeredKey565Row(const uint16_t *src, uint32_t *dst, int count, uint32_t key)
{
    // The key is cut down to 565 by keeping the top bits of each channel, so 0xFF00FF becomes
    // 0xF81F. Colours that differ only in the dropped bits match the same key.
    uint32_t k = ((key >> 19) & 0x1F) << 11 | ((key >> 10) & 0x3F) << 5 | ((key >> 3) & 0x1F);
    int i = 0;
    // The loop handles four pixels per step, and the loop after it finishes the remaining zero to
    // three.
    for (; i + 4 <= count; i += 4) {
        uint32_t a = src[i], b = src[i + 1], c = src[i + 2], d = src[i + 3];
        dst[i] = a == k ? 0 : Widen565(a);
        dst[i + 1] = b == k ? 0 : Widen565(b);
        dst[i + 2] = c == k ? 0 : Widen565(c);
        dst[i + 3] = d == k ? 0 : Widen565(d);
    }
    for (; i < count; ++i)
        dst[i] = src[i] == k ? 0 : Widen565(src[i]);
}

// Channels are premultiplied as c*a>>8, which divides by 256. For example, a=128 and r=200 give
// 100. Alpha 0 and, with keyHoles set, the key colour both give 0, and alpha 255 passes through
// unchanged.
void LayeredPremultiplyRow(const uint32_t *src, uint32_t *dst, int count, uint32_t key, int keyHoles)
{
    key &= 0xFFFFFF;
    for (int i = 0; i < count; ++i) {
        uint32_t p = src[i], a = p >> 24;
        if (a == 0 || (keyHoles && (p & 0xFFFFFF) == key)) {
            dst[i] = 0;
        } else if (a == 255) {
            dst[i] = p;
        } else {
            uint32_t r = ((p >> 16) & 0xFF) * a >> 8, g = ((p >> 8) & 0xFF) * a >> 8, b = (p & 0xFF) * a >> 8;
            dst[i] = a << 24 | r << 16 | g << 8 | b;
        }
    }
}

void UpdateLayeredWindowImage(const BASEIMAGE *image, HDC source, int alpha)
{
    HWND window = g_System.MainWindow;
    UpdateLayeredWindowFunc update = (UpdateLayeredWindowFunc)(void *)g_System.UpdateLayeredWindowFunc;
    // Without a window, the stored function or anything to show, the call does nothing.
    if (window == nullptr || update == nullptr || (source == nullptr && image == nullptr))
        return;
    HDC screenDC = GetDC(nullptr), windowDC = GetDC(window);
    POINT to = {g_System.WindowRect.left, g_System.WindowRect.top}, from = {0, 0};
    int screenW = 0, screenH = 0;
    ReadScreenSizeSetting(&screenW, &screenH);
    // The layered size comes from the screen size setting, not from the image.
    SIZE size = {screenW, screenH};
    uint32_t key = g_DrawSettings.Transparency.TransparentColor & 0xFFFFFF;
    // The key is held as 0xRRGGBB, and RGB reorders it into a COLORREF.
    COLORREF colorKey = RGB((key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF);
    // A negative caption offset counts as zero.
    int frameTop = g_System.CaptionOffset > 0 ? g_System.CaptionOffset : 0;
    if (source != nullptr) {
        update(window, screenDC, &to, &size, source, &from, colorKey, nullptr, ULW_COLORKEY);
    } else if (PrepareLayeredBitmap(windowDC, image->width, image->height, frameTop) == 0) {
        int keyed = CopyFrame(image, (uint32_t *)g_System.LayeredBits, frameTop, alpha, key);
        HDC memoryDC = CreateCompatibleDC(windowDC);
        HGDIOBJ old = SelectObject(memoryDC, g_System.LayeredBitmap);
        // The height grows by frameTop so the caption rows at the top of the bitmap are included.
        size.cy += frameTop;
        if (keyed) {
            update(window, screenDC, &to, &size, memoryDC, &from, colorKey, nullptr, ULW_COLORKEY);
        } else {
            // A constant alpha of 255 with AC_SRC_ALPHA leaves the premultiplied per-pixel alpha
            // in charge.
            BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
            update(window, screenDC, &to, &size, memoryDC, &from, 0, &blend, ULW_ALPHA);
        }
        // The old object is selected back before DeleteDC, so the cached bitmap stays intact for
        // the next frame.
        SelectObject(memoryDC, old);
        DeleteDC(memoryDC);
    }
    ReleaseDC(window, windowDC);
    ReleaseDC(nullptr, screenDC);
}

// This is the public way to free the cached layered bitmap.
void DisposeLayeredBitmap() { DeleteLayeredBitmap(); }

void SetLayeredWindowForTest(int flag) { g_System.LayeredWindow = flag; }
// A negative code returns to the detected OS version.
void SetOsVersionForTest(int code) { g_OsVersionOverride = code; }
void FailLayeredBitmapForTest(int fail) { g_FailLayeredBitmap = fail; }

} // namespace Vornel
