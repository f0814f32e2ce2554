// Engine-internal image records: the handle table's records, the shared
// pixel data with its texture tiles, the per-handle draw information, and
// the operations that fonts, movies, models and the draws build on.
#pragma once

#include "graphics/VnGraphics.h"

namespace Vornel {

// ---- Records ----

// The format decisions of one shared picture, twelve bytes.
struct ImageFormatFlags {
    uint8_t Texture;     // pixels are Direct3D textures
    uint8_t Alpha;
    uint8_t Drawable;    // can be a draw target
    uint8_t MemoryImage; // software path
    uint8_t WriteOnly;   // default pool, filled through a system-memory twin
    uint8_t DxtKind;     // 0, or 1 to 5
    uint8_t MipLevels;
    uint8_t AlphaTest;
    uint8_t ColorBits;   // 16 or 32
    uint8_t BlendImage;
    uint8_t Palette;     // software path: 8-bit indices
    uint8_t Spare;
};
static_assert(sizeof(ImageFormatFlags) == 12, "twelve flag bytes");

struct ImageTextureTile {
    IDirect3DTexture9 *Texture;
    IDirect3DTexture9 *Twin;       // write-only images
    IDirect3DSurface9 *Surface;    // level 0
    IDirect3DSurface9 *DepthSurface;
    int32_t X, Y;                  // of the tile's part in the picture
    int32_t PartWidth, PartHeight; // picture pixels the tile holds
    int32_t TexWidth, TexHeight;   // powers of two
    int32_t ClearPending;          // the new texture's clear waits for its first fill
};

// The most tiles one picture may be cut into (grid and square extras).
const int32_t IMAGE_MAX_TILES = 256;

// Pixels shared by an image and its sub-images. On the Direct3D path the
// tiles follow the record (SharedImageTiles).
struct SharedImageData {
    int32_t RefCount;
    int32_t FormatIndex;       // device format index, or 15 to 18 on the software path
    ImageFormatFlags Flags;
    uint32_t TransparentColor; // 0x00RRGGBB when made
    int32_t Width, Height;
    int32_t Reserved;
    int32_t MipLevels;         // Direct3D path
    int32_t TileCount;         // Direct3D path
    MEMIMG Picture;            // software path
    MEMIMG *DepthBuffer;       // software path, or null
};

inline ImageTextureTile *SharedImageTiles(SharedImageData *data) { return (ImageTextureTile *)(data + 1); }

struct TileCorner {
    float X, Y, U, V;
};

// One tile an image's rectangle touches.
struct TileDrawInfo {
    int32_t DstX, DstY; // relative to the image's top-left
    int32_t SrcX, SrcY; // inside the tile's texture
    int32_t Width, Height;
    TileCorner Corners[4]; // top-left, top-right, bottom-left, bottom-right
    uint8_t CornerSides[4]; // 1: on or above the bottom-left to top-right diagonal
    ImageTextureTile *Tile;
};

// The corners and corner sides of draw information whose place, size and
// tile are set, for an image of the given size.
void FillTileCorners(TileDrawInfo *info, int imageWidth, int imageHeight);

// The path of a source file, shared by an image and its sub-images.
struct SourceNameRecord {
    int32_t RefCount;
    char Path[4]; // NUL-terminated, allocated to fit
};
const int32_t SOURCE_NAME_BUFFER = 1024;

// One per handle. Direct3D path: DrawInfoCount entries of TileDrawInfo follow
// the record (ImageDrawInfo); software path: View shows the region. The
// record moves when its draw information is rebuilt.
struct ImageRecord {
    int32_t Check;
    int32_t Handle;
    int32_t *DeleteNotice;
    SharedImageData *Shared;
    int32_t Movie;          // -1 none
    SourceNameRecord *SourceName;
    int32_t SourceX, SourceY;
    int32_t SourceMirrored;
    int32_t RegionX, RegionY; // inside the shared picture
    int32_t Width, Height;
    int32_t DrawInfoCount;
    MEMIMG View;
};

inline TileDrawInfo *ImageDrawInfo(ImageRecord *record) { return (TileDrawInfo *)(record + 1); }

// ---- Handles and records ----

int AllocImageHandle();
ImageRecord *LookupImageRecord(int image);
int SetImageSourceName(int image, const char *name, int other);
int SetImageDeleteNotify(int image, int32_t *notice);
// The caller fills the new image, then calls FinishPendingClears.
int CreateImageFromPixels(const BASEIMAGE *color, const BASEIMAGE *alpha, int unused);
int SetImageTransparentColor(int image, int red, int green, int blue);
int RefillImageFromBase(const PixelFormatInfo *bitmapFormat, HBITMAP colorBitmap, HBITMAP alphaBitmap,
                        const char *name, int bitmapMode, BASEIMAGE *color, BASEIMAGE *alpha, int sourceX,
                        int sourceY, int image, int mirrored);

// ---- Shared data and tiles ----

int SetupSharedImageData(int image, int width, int height, int unused, int alpha, int palette, int dxtKind,
                         int mipCount);
int ShareImageRegion(int image, int x, int y, int width, int height, int source);
int BuildTileDrawInfo(int image);
int CreateImageTextures(SharedImageData *data);
int ReleaseImageTextures(SharedImageData *data);
int CreateImageDepthBuffer(SharedImageData *data);
int ReleaseImageDepthBuffer(SharedImageData *data);
int ReleaseAllImageDeviceObjects();
int RecreateAllImageDeviceObjects();
int GetImageFormatIndex(const ImageFormatFlags *flags);
// A new image whose pixels are filled right after it is made: the clears of
// its new one-level plain textures wait for the fill, which does them in
// its own lock and drops the tile's ClearPending; FinishPendingClears
// clears the tiles the fill did not reach and ends the wait.
void DeferNewTextureClears(int image);
void FinishPendingClears();

// ---- Pixel transfer ----

// srcRect: left, top, right, bottom. coordinateMode 1: destination in the
// whole shared picture, 0: in the image's region.
int UploadPixelsToImageTextures(const PixelFormatInfo *bitmapFormat, HBITMAP colorBitmap, HBITMAP alphaBitmap,
                                const int32_t *srcRect, int dstX, int dstY, int image, int bitmapMode,
                                BASEIMAGE *color, BASEIMAGE *alpha, int blendImage, int transparentToAlpha,
                                int coordinateMode);
// Bytes of DXT level data of a width x height level in blocks of 8 (DXT1)
// or 16 bytes.
int64_t DxtLevelBytes(int dxtKind, int width, int height);

// ---- Test hooks ----

// Empties the table and restarts the check numbers at 0 (no image may be
// live), so that a test sees the handles of a fresh process.
void ResetImageTableForTest();

} // namespace Vornel
