// Vornel images: BASEIMAGE and pixel formats, conversion, DXT, DIBs, soft images, image loaders
#pragma once

#include "core/VnCore.h"

namespace Vornel {

// ---- Base images, pixel formats, conversion, operations, DXT, DIBs, soft images (base-image work) ----

// One colour-table entry, laid out as a GDI RGBQUAD.
struct PaletteEntry {
    uint8_t blue, green, red, reserved;
};

// Pixel layout shared by base images, memory images and textures.
struct PixelFormatInfo {
    uint16_t depth;         // bits per pixel; 4 or 8 for DXT blocks
    uint16_t bytesPerPixel; // 1 to 4
    uint8_t redBits, greenBits, blueBits, alphaBits;
    uint8_t redShift, greenShift, blueShift, alphaShift;
    uint32_t redMask, greenMask, blueMask, alphaMask;
    uint32_t unusedMask; // bits inside depth no channel covers, packed as 1
    PaletteEntry palette[256];
    uint8_t unusedShift, unusedBits;
    uint32_t dxtCode; // 0 plain pixels, 1-5 DXT1-DXT5 blocks
};

// Decoded image; copying the record hands the pixel block to the copy.
struct BASEIMAGE {
    PixelFormatInfo format;
    int32_t width, height;
    int32_t pitch;  // bytes per row, rows top first; 0 for DXT blocks
    void *pixels;   // tracked memory owned by the image, or null
    int32_t mipCount;
};

int AllocBaseImageArgb32(int32_t width, int32_t height, BASEIMAGE *image);
int AllocBaseImageXrgb32(int32_t width, int32_t height, BASEIMAGE *image);
int AllocBaseImageLike(int32_t width, int32_t height, const BASEIMAGE *model, BASEIMAGE *image);
int ReleaseBaseImagePixels(BASEIMAGE *image);
int DisposeBaseImage(BASEIMAGE *image);
uint32_t PackColorForFormat(const PixelFormatInfo *format, uint32_t red, uint32_t green, uint32_t blue,
                            uint32_t alpha);
int UnpackColorFromFormat(const PixelFormatInfo *format, uint32_t value, uint32_t *red, uint32_t *green,
                          uint32_t *blue, uint32_t *alpha);
int SetupPalette8Format(PixelFormatInfo *format);
int SetupGrey8Format(PixelFormatInfo *format);
int SetupRgb24Format(PixelFormatInfo *format);
int SetupXrgb32Format(PixelFormatInfo *format);
int SetupArgb32Format(PixelFormatInfo *format);
int SetupFormatFromMasks(PixelFormatInfo *format, int32_t depth, uint32_t redMask, uint32_t greenMask,
                         uint32_t blueMask, uint32_t alphaMask);
PixelFormatInfo *RecomputeUnusedBitsMask(PixelFormatInfo *format);
int GetSixteenBitDibOption();

// Moves a rectangle between any two layouts. srcRect is left, top, right,
// bottom (RECT layout, right and bottom exclusive). Negative on failure; the
// index copy returns the highest index written, so test "< 0".
int ConvertPixelsBetweenFormats(void *dstPixels, int32_t dstPitch, const PixelFormatInfo *dstFormat,
                                const void *srcPixels, int32_t srcPitch, const PixelFormatInfo *srcFormat,
                                const void *alphaPixels, int32_t alphaPitch,
                                const PixelFormatInfo *alphaFormat, int32_t dstX, int32_t dstY,
                                const int32_t *srcRect, int mirror, int keyToAlpha, uint32_t keyColour,
                                int ditherMode, int blackColour, int alphaFromRed, int skipKeyPixels,
                                int remapPalette);

uint32_t ReadBaseImageArgb(BASEIMAGE *image, int32_t x, int32_t y);
int WriteBaseImagePixel(BASEIMAGE *image, uint32_t x, uint32_t y, uint32_t red, uint32_t green, uint32_t blue,
                        uint32_t alpha);
int ReadBaseImagePixel(BASEIMAGE *image, uint32_t x, uint32_t y, uint32_t *red, uint32_t *green,
                       uint32_t *blue, uint32_t *alpha);
int ZeroBaseImageRect(BASEIMAGE *image, int32_t x, int32_t y, int32_t width, int32_t height);
int CopyBaseImageRect(int32_t srcX, int32_t srcY, int32_t width, int32_t height, int32_t dstX, int32_t dstY,
                      BASEIMAGE *source, BASEIMAGE *destination);
int ScaleBaseImageRect(int32_t srcLeft, int32_t srcTop, int32_t srcRight, int32_t srcBottom, BASEIMAGE *source,
                       int32_t dstLeft, int32_t dstTop, int32_t dstRight, int32_t dstBottom,
                       BASEIMAGE *destination, int bilinear);
int MirrorBaseImage(BASEIMAGE *image);
int RotateBaseImageHalfTurn(BASEIMAGE *image);
int FlipBaseImageVertical(BASEIMAGE *image);
int HalveImageForMipLevel(const PixelFormatInfo *format, void *dstPixels, int32_t dstPitch,
                          const void *srcPixels, int32_t srcPitch, int32_t dstX, int32_t dstY, int32_t srcX,
                          int32_t srcY, int32_t srcWidth, int32_t srcHeight);

// Turns DXT blocks into A8R8G8B8 pixels in place; plain images are left alone.
int DecodeDxtBaseImage(BASEIMAGE *image);

} // namespace Vornel
struct tagBITMAPINFO; // GDI types, declared here so this header needs no <windows.h>
struct HBITMAP__;
namespace Vornel {

// header needs room for 256 colour entries. 1 = new bits allocated, 0 = the
// image's own pixels handed out, -1 = allocation failed.
int ConvertBaseImageToDibBits(const BASEIMAGE *image, tagBITMAPINFO *header, void **bits, int copy,
                              int force24);
// The caller owns the bitmap (DeleteObject); header and bits stay the caller's.
HBITMAP__ *CreateDIBGraph(const tagBITMAPINFO *header, const void *bits, int mirror, PixelFormatInfo *format);

// Soft images: base images held under handles of kind 11.
enum { SOFTIMAGE_MAX = 8192 };
typedef HandleId SoftImageHandle;
SoftImageHandle CreateSoftImageHandle();
int RemoveSoftImageHandle(SoftImageHandle handle);
int RemoveAllSoftImageHandles();
int DeleteAllSoftImages();
BASEIMAGE *GetSoftImageBase(SoftImageHandle handle); // null for a handle that is not live

// ---- Image loaders (loader work) ----

struct StreamSource; // file/VnFile.h

// A loader gets a stream at position 0 and a zeroed image: 0 when it took the
// data (the image owns one tracked pixel block, rows top first), -1 when it
// refused, with everything it allocated released.
typedef int (*ImageLoaderFunc)(StreamSource *source, BASEIMAGE *image);

enum { USER_IMAGE_LOADER_MAX = 10 };
struct UserImageLoaderSlots {
    ImageLoaderFunc loaders[USER_IMAGE_LOADER_MAX];
    int32_t count; // slots in use, tried before the built-in loaders
};
extern UserImageLoaderSlots UserImageLoaderTable;
extern const ImageLoaderFunc ImageLoaderTable[]; // ends with a null entry

int ReadBmpIntoBaseImage(StreamSource *source, BASEIMAGE *image);
int ReadJpegIntoBaseImage(StreamSource *source, BASEIMAGE *image);
int ReadPngIntoBaseImage(StreamSource *source, BASEIMAGE *image);
int ReadBgraIntoBaseImage(StreamSource *source, BASEIMAGE *image);
int ReadTgaIntoBaseImage(StreamSource *source, BASEIMAGE *image);
int ReadDdsIntoBaseImage(StreamSource *source, BASEIMAGE *image);

int RunImageLoaders(StreamSource *source, BASEIMAGE *image);
// fromMemory 0 reads the file at path, otherwise the file image in memory.
// With dib set the result is a BITMAPINFO block and bits (both TrackedFree),
// else the image; mirror only when exactly 1. 0, or -1 with nothing written.
int DecodeImageSource(const char *path, const void *fileImage, int32_t fileImageSize, int fromMemory, int dib,
                      int mirror, BASEIMAGE *image, tagBITMAPINFO **header, void **bits);
int LoadImageToBaseImage(const char *path, const void *fileImage, int32_t fileImageSize, int fromMemory,
                         BASEIMAGE *image, int mirror);
// alphaMode 0: the companion file of path, 1: the alpha file image in memory.
// -1 colour failed; 0 both decoded; 1 colour only (alpha not written).
int LoadImageWithAlpha(const char *path, const void *fileImage, int32_t fileImageSize, int fromMemory,
                       const void *alphaImage, int32_t alphaImageSize, int alphaMode, BASEIMAGE *colour,
                       BASEIMAGE *alpha, int mirror);
// "_a" before the first dot of the whole path; -1 when it does not fit outSize.
int MakeAlphaFileName(const char *path, char *out, size_t outSize);

// Decodes a file (or file image) straight into a DIB section; null on failure.
HBITMAP__ *LoadImageToDib(const char *path, const void *fileImage, int32_t fileImageSize, int fromMemory,
                          int mirror, PixelFormatInfo *format);
HBITMAP__ *LoadImageFileToDib(const char *path, int mirror, PixelFormatInfo *format);

} // namespace Vornel
