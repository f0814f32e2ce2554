// Bitmap resources of the program: the header (with palette or masks) and
// the pixels copied into tracked blocks, every size checked against the
// resource first.
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <limits.h>
#include <string.h>

namespace Vornel {

namespace {

HRSRC FindBitmap(int id, HMODULE *module)
{
    const HMODULE modules[3] = {g_System.ResourceModule, GetModuleHandleA(nullptr), (HMODULE)g_System.ModuleInstance};
    for (HMODULE m : modules) {
        HRSRC found = m ? FindResourceA(m, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2)) : nullptr; // RT_BITMAP
        if (found) {
            *module = m;
            return found;
        }
    }
    return nullptr;
}

} // namespace

int ReadBitmapResource(int id, BITMAPINFO **header, void **pixels)
{
    HMODULE module = nullptr;
    const HRSRC found = FindBitmap(id, &module);
    if (!found)
        return -1;
    const HGLOBAL loaded = LoadResource(module, found);
    const uint8_t *data = loaded ? (const uint8_t *)LockResource(loaded) : nullptr;
    const int64_t size = SizeofResource(module, found);
    if (!data || size < (int64_t)sizeof(BITMAPINFOHEADER))
        return -1;
    BITMAPINFOHEADER info;
    memcpy(&info, data, sizeof info);
    const int bits = info.biBitCount;
    if (info.biWidth <= 0 || info.biHeight == INT_MIN || bits <= 0 || bits > 32)
        return -1;
    // Header copy: with the whole palette up to 8 bits, with the three
    // masks for 16 or 32 bits or bit fields, else 4 bytes more.
    const bool fields = info.biCompression == BI_BITFIELDS;
    int64_t headerBytes = 44, pixelOffset = 40;
    if (bits <= 8) {
        headerBytes = 40 + 4 * ((int64_t)1 << bits);
        const int64_t colours = info.biClrUsed ? (int64_t)info.biClrUsed : (int64_t)1 << bits;
        if (colours > ((int64_t)1 << bits))
            return -1;
        pixelOffset = 40 + 4 * colours;
    } else if (bits == 16 || bits == 32 || fields) {
        headerBytes = 52;
        pixelOffset = fields ? 52 : 40;
    }
    const int64_t rows = info.biHeight < 0 ? -(int64_t)info.biHeight : info.biHeight;
    const int64_t pixelBytes = rows * (((int64_t)info.biWidth * bits + 31) / 32 * 4);
    if (headerBytes > size || pixelOffset + pixelBytes > size)
        return -1;

    void *headerCopy = TrackedAlloc((int)headerBytes, __FILE__, __LINE__);
    void *pixelCopy = headerCopy ? TrackedAlloc(pixelBytes ? (int)pixelBytes : 1, __FILE__, __LINE__) : nullptr;
    if (!pixelCopy) {
        TrackedFree(headerCopy);
        return -1;
    }
    memcpy(headerCopy, data, (size_t)headerBytes);
    memcpy(pixelCopy, data + pixelOffset, (size_t)pixelBytes);
    *header = (BITMAPINFO *)headerCopy;
    *pixels = pixelCopy;
    return 0;
}

} // namespace Vornel
