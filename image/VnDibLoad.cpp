// Image files straight into DIB sections, for the toolbar strip and the window shape.
#include "image/VnImage.h"

#include <windows.h>

namespace Vornel {

HBITMAP LoadImageToDib(const char *path, const void *fileImage, int32_t fileImageSize, int fromMemory, int mirror,
                       PixelFormatInfo *format)
{
    BITMAPINFO *header = nullptr;
    void *bits = nullptr;
    // Decoded unmirrored: GDI mirrors while it draws into the section.
    if (DecodeImageSource(path, fileImage, fileImageSize, fromMemory, 1, 0, nullptr, &header, &bits) != 0)
        return nullptr;
    HBITMAP bitmap = CreateDIBGraph(header, bits, mirror, format);
    TrackedFree(bits);
    TrackedFree(header);
    return bitmap;
}

HBITMAP LoadImageFileToDib(const char *path, int mirror, PixelFormatInfo *format)
{
    return LoadImageToDib(path, nullptr, 0, 0, mirror, format);
}

} // namespace Vornel
