// Pixel transfer into images: decoded pictures or GDI bitmap bits into the
// texture tiles or the memory image of an image, and the restore of
// file-backed images after a lost device.
#include "graphics/VnGraphicsInternal.h"
#include "system/VnSystemInternal.h"

#include <string.h>

namespace Vornel {

namespace {

// Moves pixels into an image's storage. UploadPixelsToImageTextures gathers the source pictures,
// either the caller's BASEIMAGEs or DIB-section bits, and clips the source rectangle. It then
// fills the memory image or walks the tiles the destination touches. For each tile it copies a
// matching picture as it is, converts into one locked level, or builds a mip chain from a padded
// power-of-two buffer. A drawable image instead gets one conversion into a system-memory surface
// that is copied with UpdateSurface. UploadImageRegionFromBase also records the file name and
// source offset. ReloadFileBackedImages later uses them to decode each file again and refill its
// image, reusing the last decode for consecutive records with the same path and mirroring.
const char DXT_MISMATCH_LINE[] = "DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n";

int Min(int a, int b) { return a < b ? a : b; }
int Max(int a, int b) { return a > b ? a : b; }
// Gives the size of a mip level, never below 1. For example, Side(5, 2) = 1.
int Side(int size, int level) { return Max(1, size >> level); }

// The pictures of one transfer: the caller's, or bitmap bits described as
// pictures.
struct TransferSource {
    // Storage used only in bitmap mode. Color and Alpha point either here or at the caller's
    // pictures, so the struct must outlive the transfer. Alpha may be null.
    BASEIMAGE ColorBits, AlphaBits; // bitmap mode
    BASEIMAGE *Color, *Alpha;
};

// A DIB section's bits as a picture in the given format; -1 for a bitmap
// without bits or of another depth.
int DescribeBitmap(HBITMAP bitmap, const PixelFormatInfo *format, BASEIMAGE *out)
{
    BITMAP info;
    if (bitmap == nullptr || format == nullptr || GetObjectA(bitmap, sizeof info, &info) == 0 ||
        info.bmBits == nullptr || info.bmBitsPixel != format->bytesPerPixel * 8 || format->dxtCode != 0)
        return -1;
    memset(out, 0, sizeof *out);
    out->format = *format;
    out->width = info.bmWidth;
    out->height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    out->pitch = (info.bmWidth * format->bytesPerPixel + 3) & ~3;
    out->pixels = info.bmBits;
    return 0;
}

// In mode 0 a colour picture is required. In bitmap mode the alpha bitmap is optional, but if
// given it must describe as well.
int GatherSource(TransferSource *s, int bitmapMode, const PixelFormatInfo *bitmapFormat, HBITMAP colorBitmap,
                 HBITMAP alphaBitmap, BASEIMAGE *color, BASEIMAGE *alpha)
{
    if (bitmapMode == 0) {
        s->Color = color;
        s->Alpha = alpha;
        return s->Color != nullptr ? 0 : -1;
    }
    if (DescribeBitmap(colorBitmap, bitmapFormat, &s->ColorBits) < 0)
        return -1;
    s->Color = &s->ColorBits;
    s->Alpha = nullptr;
    if (alphaBitmap != nullptr) {
        if (DescribeBitmap(alphaBitmap, bitmapFormat, &s->AlphaBits) < 0)
            return -1;
        s->Alpha = &s->AlphaBits;
    }
    return 0;
}

// Keeps the source rectangle inside both pictures; the destination moves
// with a clipped left or top edge.
void ClipToPictures(int32_t rect[4], int *dstX, int *dstY, const TransferSource &s)
{
    int right = s.Color->width, bottom = s.Color->height;
    if (s.Alpha != nullptr) {
        right = Min(right, s.Alpha->width);
        bottom = Min(bottom, s.Alpha->height);
    }
    if (rect[0] < 0) {
        *dstX -= rect[0];
        rect[0] = 0;
    }
    if (rect[1] < 0) {
        *dstY -= rect[1];
        rect[1] = 0;
    }
    rect[2] = Min(rect[2], right);
    rect[3] = Min(rect[3], bottom);
}

// Both pictures go through DecodeDxtBaseImage before any per-pixel conversion. The alpha picture
// is included only when present.
int DecodePictures(const TransferSource &s)
{
    if (DecodeDxtBaseImage(s.Color) < 0 || (s.Alpha != nullptr && DecodeDxtBaseImage(s.Alpha) < 0))
        return AppendLog("標準イメージ用のメモリ確保に失敗しました\n");
    return 0;
}

// Everything a conversion into a texture needs besides the destination.
struct ConvertSetup {
    const TransferSource *Source;
    const PixelFormatInfo *Format; // the texture's
    // ToAlpha, TransparentColor and BlendImage pass straight to ConvertPixelsBetweenFormats. The
    // colour is the shared data's, captured at setup.
    int ToAlpha;
    uint32_t TransparentColor;
    int BlendImage;
};

// Writes srcRect of the pictures to bits, starting at its top-left. A missing alpha picture passes
// null pixels and format.
int ConvertInto(const ConvertSetup &c, void *bits, int pitch, const int32_t *srcRect)
{
    const BASEIMAGE *color = c.Source->Color, *alpha = c.Source->Alpha;
    return ConvertPixelsBetweenFormats(bits, pitch, c.Format, color->pixels, color->pitch, &color->format,
                                       alpha ? alpha->pixels : nullptr, alpha ? alpha->pitch : 0,
                                       alpha ? &alpha->format : nullptr, 0, 0, srcRect, 0, c.ToAlpha,
                                       c.TransparentColor, 0, 0, c.BlendImage, 0, 0);
}

// Returns the DXT number for the five DXT formats and 0 for every other format.
int DxtKindOfFormat(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_DXT1: return 1;
    case D3DFMT_DXT2: return 2;
    case D3DFMT_DXT3: return 3;
    case D3DFMT_DXT4: return 4;
    case D3DFMT_DXT5: return 5;
    default: return 0;
    }
}

bool SamePlainLayout(const PixelFormatInfo &a, const PixelFormatInfo &b)
{
    return a.dxtCode == 0 && b.dxtCode == 0 && a.bytesPerPixel == b.bytesPerPixel && a.redMask == b.redMask &&
           a.greenMask == b.greenMask && a.blueMask == b.blueMask && a.alphaMask == b.alphaMask;
}

// Rows and bytes per row of one level of a picture brought as it is.
void LevelShape(const BASEIMAGE *p, int level, int *rows, int *rowBytes, int *pitch)
{
    const int w = Side(p->width, level), h = Side(p->height, level);
    if (p->format.dxtCode != 0) {
        *rows = (h + 3) / 4;
        *rowBytes = *pitch = ((w + 3) / 4) * (p->format.dxtCode == 1 ? 8 : 16);
    } else {
        *rows = h;
        *rowBytes = w * p->format.bytesPerPixel;
        *pitch = level == 0 ? p->pitch : *rowBytes;
    }
}

// The picture's block (tracked, as every picture's) holds all its levels.
bool HoldsLevels(const BASEIMAGE *p, int levels)
{
    // Sums rows*pitch over the levels and compares it with the size of the tracked block the
    // pixels live in.
    int64_t bytes = 0;
    for (int i = 0; i < levels; ++i) {
        int rows, rowBytes, pitch;
        LevelShape(p, i, &rows, &rowBytes, &pitch);
        bytes += (int64_t)rows * pitch;
    }
    return bytes <= HeaderOfTracked(p->pixels)->Size;
}

// The picture can be copied into the tile as it is: same size, same
// format, as many levels.
bool PictureFitsTexture(const BASEIMAGE *p, const ImageTextureTile *t, int levels, int textureDxt,
                        const PixelFormatInfo *textureFormat)
{
    // Compares against the full texture size, not the part size. A mipCount of 0 counts as one
    // level.
    if (p->width != t->TexWidth || p->height != t->TexHeight || Max(1, p->mipCount) != levels || !p->pixels)
        return false;
    if (!HoldsLevels(p, levels))
        return false;
    if (p->format.dxtCode != 0)
        return (int)p->format.dxtCode == textureDxt;
    return textureDxt == 0 && textureFormat != nullptr && SamePlainLayout(p->format, *textureFormat) &&
           p->pitch >= p->width * p->format.bytesPerPixel;
}

// Copies row by row because the locked pitch can differ from the picture's. Levels are read one
// after another from one block. A failed lock returns at once and leaves earlier levels written.
int CopyOwnLevels(IDirect3DTexture9 *texture, const BASEIMAGE *p, int levels, const char *lockLine)
{
    const uint8_t *from = (const uint8_t *)p->pixels;
    for (int i = 0; i < levels; ++i) {
        int rows, rowBytes, pitch;
        LevelShape(p, i, &rows, &rowBytes, &pitch);
        D3DLOCKED_RECT lock;
        if (FAILED(texture->LockRect((UINT)i, &lock, nullptr, 0)))
            return AppendLog(lockLine);
        for (int r = 0; r < rows; ++r)
            memcpy((uint8_t *)lock.pBits + (ptrdiff_t)r * lock.Pitch, from + (ptrdiff_t)r * pitch, (size_t)rowBytes);
        texture->UnlockRect((UINT)i);
        from += (ptrdiff_t)rows * pitch;
    }
    return 0;
}

// One tile's share of a transfer: where it goes in the texture and which
// rectangle of the pictures it takes.
struct TilePiece {
    // TexX and TexY are texels inside the tile's texture. Src is the left, top, right, bottom
    // rectangle in the pictures.
    ImageTextureTile *Tile;
    int TexX, TexY, Width, Height;
    int32_t Src[4];
};

// Copies the last written column and row of the part into the texels just
// outside it, so that filtering never reaches cleared texels.
void RepeatEdges(uint8_t *bits, int pitch, int bpp, int width, int height, bool wide, bool low)
{
    // wide copies the last column into column width. low copies the last row, including that extra
    // column, into row height.
    if (wide)
        for (int r = 0; r < height; ++r) {
            uint8_t *row = bits + (ptrdiff_t)r * pitch;
            memcpy(row + (ptrdiff_t)width * bpp, row + (ptrdiff_t)(width - 1) * bpp, (size_t)bpp);
        }
    if (low)
        memcpy(bits + (ptrdiff_t)height * pitch, bits + (ptrdiff_t)(height - 1) * pitch,
               (size_t)(width + (wide ? 1 : 0)) * bpp);
}

// Zeroes a level outside the area about to be written.
void ClearAround(uint8_t *bits, int pitch, int bpp, int height, const RECT &area)
{
    // Rows outside the area are zeroed across the whole pitch; rows inside are zeroed left and
    // right of it. The area already includes any edge-repeat column and row.
    for (int r = 0; r < height; ++r) {
        uint8_t *row = bits + (ptrdiff_t)r * pitch;
        if (r < area.top || r >= area.bottom) {
            memset(row, 0, (size_t)pitch);
            continue;
        }
        memset(row, 0, (size_t)area.left * bpp);
        memset(row + (ptrdiff_t)area.right * bpp, 0, (size_t)(pitch - area.right * bpp));
    }
}

// A whole-texture DXT picture of the texture's own kind is copied as it is. Any other picture into
// a DXT texture is logged and skipped with result 0.
int UploadOneLevel(IDirect3DTexture9 *texture, const TilePiece &piece, const ConvertSetup &c, int textureDxt)
{
    ImageTextureTile *t = piece.Tile;
    const BASEIMAGE *color = c.Source->Color;
    const bool whole = piece.TexX == 0 && piece.TexY == 0 && piece.Width == t->TexWidth &&
                       piece.Height == t->TexHeight && piece.Src[0] == 0 && piece.Src[1] == 0;
    if (whole && color->format.dxtCode != 0 && PictureFitsTexture(color, t, 1, textureDxt, c.Format))
        return CopyOwnLevels(texture, color, 1, "テクスチャのロックに失敗しました\n");
    if (textureDxt != 0) {
        AppendLog(DXT_MISMATCH_LINE);
        return 0;
    }
    if (DecodePictures(*c.Source) < 0)
        return -1;
    // Edges are repeated only when the part is smaller than the texture and this piece ends
    // exactly at the part's edge.
    const bool wide = t->PartWidth < t->TexWidth && piece.TexX + piece.Width == t->PartWidth;
    const bool low = t->PartHeight < t->TexHeight && piece.TexY + piece.Height == t->PartHeight;
    const RECT area = {piece.TexX, piece.TexY, piece.TexX + piece.Width + (wide ? 1 : 0),
                       piece.TexY + piece.Height + (low ? 1 : 0)};
    // A new texture still to be cleared is locked whole and cleared around
    // the area in the same lock.
    const bool clear = t->ClearPending != 0;
    const int bpp = c.Format->bytesPerPixel;
    D3DLOCKED_RECT lock;
    // Without a pending clear only the area is locked, and pBits already points at its corner. A
    // whole lock points at texel 0,0, which is why bits is moved to the area's corner after
    // clearing.
    if (FAILED(texture->LockRect(0, &lock, clear ? nullptr : &area, 0)))
        return AppendLog("テクスチャのロックに失敗しました\n");
    uint8_t *bits = (uint8_t *)lock.pBits;
    if (clear) {
        ClearAround(bits, lock.Pitch, bpp, t->TexHeight, area);
        t->ClearPending = 0;
        bits += (ptrdiff_t)area.top * lock.Pitch + (ptrdiff_t)area.left * bpp;
    }
    ConvertInto(c, bits, lock.Pitch, piece.Src);
    RepeatEdges(bits, lock.Pitch, bpp, piece.Width, piece.Height, wide, low);
    texture->UnlockRect(0);
    return 0;
}

// Rounds up to a power of two: 100 gives 128, and 0 or 1 gives 1.
int SmallestPowerOfTwo(int value)
{
    int p = 1;
    while (p < value)
        p *= 2;
    return p;
}

// Level 0 of the piece in a power-of-two buffer whose padding repeats the
// last column and row, so halving never reads unset texels.
void FillPaddedLevel(uint8_t *buffer, int pitch, int bpp, int width, int height, int paddedWidth, int paddedHeight)
{
    for (int r = 0; r < height; ++r) {
        uint8_t *row = buffer + (ptrdiff_t)r * pitch;
        for (int x = width; x < paddedWidth; ++x)
            memcpy(row + (ptrdiff_t)x * bpp, row + (ptrdiff_t)(width - 1) * bpp, (size_t)bpp);
    }
    for (int r = height; r < paddedHeight; ++r)
        memcpy(buffer + (ptrdiff_t)r * pitch, buffer + (ptrdiff_t)(height - 1) * pitch, (size_t)pitch);
}

// Two buffers take turns: level i is in buffers[i&1], halved from the other buffer. Level 0 is
// converted and then padded.
int GenerateMipLevels(IDirect3DTexture9 *texture, const TilePiece &piece, const ConvertSetup &c, int levels)
{
    const ImageTextureTile *t = piece.Tile;
    const int bpp = c.Format->bytesPerPixel;
    const int pw = SmallestPowerOfTwo(piece.Width), ph = SmallestPowerOfTwo(piece.Height);
    const int pitch = pw * bpp;
    const int64_t bytes = (int64_t)pitch * ph;
    uint8_t *buffers[2] = {nullptr, nullptr};
    // Keeps the size within the int that TrackedAlloc takes; a larger size counts as a failed
    // allocation.
    if (bytes <= INT32_MAX) {
        buffers[0] = (uint8_t *)TrackedAlloc((int)bytes, nullptr, 0);
        buffers[1] = (uint8_t *)TrackedAlloc((int)bytes, nullptr, 0);
    }
    if (buffers[0] == nullptr || buffers[1] == nullptr) {
        TrackedFree(buffers[0]);
        TrackedFree(buffers[1]);
        return AppendLog("テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
    }
    ConvertInto(c, buffers[0], pitch, piece.Src);
    FillPaddedLevel(buffers[0], pitch, bpp, piece.Width, piece.Height, pw, ph);
    int result = 0;
    for (int i = 0; i < levels && result == 0; ++i) {
        uint8_t *level = buffers[i & 1];
        if (i > 0)
            HalveImageForMipLevel(c.Format, level, pitch, buffers[(i - 1) & 1], pitch, 0, 0, 0, 0, Side(pw, i - 1),
                                  Side(ph, i - 1));
        // Never past the level's own texels, whatever the padding.
        const int x = piece.TexX >> i, y = piece.TexY >> i;
        // Example: TexX 64, Width 100, TexWidth 256 gives pw 128. Level 1 then has x=32 and
        // w=min(64, 128-32) = 64.
        const int w = Min(Side(pw, i), Side(t->TexWidth, i) - x), h = Min(Side(ph, i), Side(t->TexHeight, i) - y);
        const RECT area = {x, y, x + w, y + h};
        D3DLOCKED_RECT lock;
        if (FAILED(texture->LockRect((UINT)i, &lock, &area, 0))) {
            result = AppendLog("ミップマップテクスチャのロックに失敗しました\n");
            break;
        }
        for (int r = 0; r < h; ++r)
            memcpy((uint8_t *)lock.pBits + (ptrdiff_t)r * lock.Pitch, level + (ptrdiff_t)r * pitch, (size_t)w * bpp);
        texture->UnlockRect((UINT)i);
    }
    TrackedFree(buffers[0]);
    TrackedFree(buffers[1]);
    return result;
}

// Uses the same order as UploadOneLevel for multi-level textures. No clear-pending handling is
// needed because such textures never put off their clear.
int UploadLevels(IDirect3DTexture9 *texture, const TilePiece &piece, const ConvertSetup &c, int textureDxt,
                 int levels)
{
    const ImageTextureTile *t = piece.Tile;
    const BASEIMAGE *color = c.Source->Color;
    const bool whole = piece.TexX == 0 && piece.TexY == 0 && piece.Width == t->TexWidth &&
                       piece.Height == t->TexHeight && piece.Src[0] == 0 && piece.Src[1] == 0;
    if (whole && PictureFitsTexture(color, t, levels, textureDxt, c.Format))
        return CopyOwnLevels(texture, color, levels, "ミップマップテクスチャのロックに失敗しました\n");
    if (textureDxt != 0) {
        AppendLog(DXT_MISMATCH_LINE);
        return 0;
    }
    if (DecodePictures(*c.Source) < 0)
        return -1;
    return GenerateMipLevels(texture, piece, c, levels);
}

// The tiles an upload walks: the shared picture's (coordinate mode 1) or
// the image's draw information (mode 0), each with its area and offset.
struct TransferArea {
    // X and Y are where the area begins in the transfer's destination space. OffsetX and OffsetY
    // are the texel where that point sits in the tile.
    int X, Y, Width, Height, OffsetX, OffsetY;
    ImageTextureTile *Tile;
};

// Mode 1 uses shared-picture coordinates: each tile's part at its own X and Y. Mode 0 uses the
// handle's region coordinates from its draw information.
int CollectAreas(ImageRecord *record, int coordinateMode, TransferArea *areas)
{
    SharedImageData *data = record->Shared;
    int count = 0;
    if (coordinateMode == 1) {
        ImageTextureTile *tiles = SharedImageTiles(data);
        for (int i = 0; i < data->TileCount; ++i)
            areas[count++] = {tiles[i].X, tiles[i].Y, tiles[i].PartWidth, tiles[i].PartHeight, 0, 0, &tiles[i]};
        return count;
    }
    TileDrawInfo *info = ImageDrawInfo(record);
    for (int i = 0; i < record->DrawInfoCount; ++i)
        areas[count++] = {info[i].DstX, info[i].DstY, info[i].Width, info[i].Height,
                          info[i].SrcX, info[i].SrcY, info[i].Tile};
    return count;
}

// The overlap of an area with the destination rectangle; false when they
// only share an edge or less.
bool PieceOf(const TransferArea &a, int x, int y, int w, int h, const int32_t *src, TilePiece *piece)
{
    // Example: area X 128, width 128, offset 0; destination x 100, w 50, src[0] 10. This gives x0
    // 128, x1 150, TexX 0, Width 22 and Src[0] = 128-100+10 = 38.
    const int x0 = Max(a.X, x), y0 = Max(a.Y, y);
    const int x1 = Min(a.X + a.Width, x + w), y1 = Min(a.Y + a.Height, y + h);
    if (x1 <= x0 || y1 <= y0)
        return false;
    piece->Tile = a.Tile;
    piece->TexX = x0 - a.X + a.OffsetX;
    piece->TexY = y0 - a.Y + a.OffsetY;
    piece->Width = x1 - x0;
    piece->Height = y1 - y0;
    piece->Src[0] = x0 - x + src[0];
    piece->Src[1] = y0 - y + src[1];
    piece->Src[2] = piece->Src[0] + piece->Width;
    piece->Src[3] = piece->Src[1] + piece->Height;
    return true;
}

// Makes a w by h system-memory surface in the texture's format and converts src into it from its
// top-left. Each tile then copies its part with UpdateSurface.
IDirect3DSurface9 *MakeStagingSurface(D3DFORMAT format, const ConvertSetup &c, const int32_t *src, int w, int h)
{
    IDirect3DSurface9 *staging = nullptr;
    if (FAILED(g_GraphicsDevice.Device->CreateOffscreenPlainSurface((UINT)w, (UINT)h, format, D3DPOOL_SYSTEMMEM,
                                                                    &staging, nullptr))) {
        AppendLog("画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
        return nullptr;
    }
    D3DLOCKED_RECT lock;
    if (SUCCEEDED(staging->LockRect(&lock, nullptr, 0))) {
        ConvertInto(c, lock.pBits, lock.Pitch, src);
        staging->UnlockRect();
    }
    return staging;
}

// The texture format may have no PixelFormatInfo only when it is DXT. The loop stops at the first
// nonzero result.
int UploadTextures(ImageRecord *record, const TransferSource &source, const int32_t *src, int x, int y, int w,
                   int h, int blendImage, int toAlpha, int coordinateMode)
{
    GraphicsDevice &g = g_GraphicsDevice;
    if (g.Device == nullptr)
        return -1;
    SharedImageData *data = record->Shared;
    const D3DFORMAT format = (D3DFORMAT)g.Formats.Slots[data->FormatIndex];
    const int textureDxt = DxtKindOfFormat(format);
    const ConvertSetup c = {&source, GetPixelFormatForD3DFormat(format), toAlpha, data->TransparentColor,
                            blendImage};
    if (c.Format == nullptr && textureDxt == 0)
        return -1;
    IDirect3DSurface9 *staging = nullptr;
    if (data->Flags.Drawable) {
        if (DecodePictures(source) < 0)
            return -1;
        staging = MakeStagingSurface(format, c, src, w, h);
        if (staging == nullptr)
            return -1;
    }
    TransferArea areas[IMAGE_MAX_TILES];
    const int count = CollectAreas(record, coordinateMode, areas);
    int result = 0;
    for (int i = 0; i < count && result == 0; ++i) {
        TilePiece piece;
        if (!PieceOf(areas[i], x, y, w, h, src, &piece))
            continue;
        ImageTextureTile *t = piece.Tile;
        if (staging != nullptr) {
            if (t->Surface == nullptr)
                continue; // released with the device
            // The staging surface starts at src's corner, so piece rectangles are shifted by
            // src[0] and src[1].
            const RECT from = {piece.Src[0] - src[0], piece.Src[1] - src[1], piece.Src[2] - src[0],
                               piece.Src[3] - src[1]};
            const POINT to = {piece.TexX, piece.TexY};
            // A failed copy is an error only in coordinate mode 0; mode 1 keeps going.
            if (FAILED(g.Device->UpdateSurface(staging, &from, t->Surface, &to)) && coordinateMode == 0)
                result = AppendLog("描画可能テクスチャへの画像の転送に失敗しました\n");
            continue;
        }
        // Writes go to the twin when there is one, and UpdateTexture then pushes it to the device
        // texture.
        IDirect3DTexture9 *target = t->Twin != nullptr ? t->Twin : t->Texture;
        if (target == nullptr)
            continue;
        result = data->MipLevels > 1 ? UploadLevels(target, piece, c, textureDxt, data->MipLevels)
                                     : UploadOneLevel(target, piece, c, textureDxt);
        if (t->Twin != nullptr)
            g.Device->UpdateTexture(t->Twin, t->Texture);
    }
    if (staging != nullptr)
        staging->Release();
    return result;
}

// The transparent colour's first palette entry becomes the colour key.
void ChoosePaletteKey(SharedImageData *data)
{
    // Scans all 256 entries: 4 bytes each for RGB32, with the low three bytes compared, and 2
    // bytes otherwise. The first match becomes the key, and index 0 when none matches.
    MemImageBody *body = data->Picture.Body;
    if (!data->Flags.Palette || body->PaletteBlock == nullptr)
        return;
    const uint32_t c = data->TransparentColor;
    const uint32_t key = PackColorForFormat(GetMemImagePixelFormat(body->Kind, 0, 0), (c >> 16) & 0xFF,
                                            (c >> 8) & 0xFF, c & 0xFF, 255);
    const bool wide = body->Kind == MEMIMG_KIND_RGB32;
    uint32_t index = 0;
    for (int i = 0; i < 256; ++i) {
        const uint8_t *e = body->PaletteBlock + i * (wide ? 4 : 2);
        const uint32_t entry = wide ? ((uint32_t)e[0] | (uint32_t)e[1] << 8 | (uint32_t)e[2] << 16)
                                    : ((uint32_t)e[0] | (uint32_t)e[1] << 8);
        if (entry == (wide ? key & 0xFFFFFF : key & 0xFFFF)) {
            index = (uint32_t)i;
            break;
        }
    }
    body->ColorKey = index;
}

// The area is the whole shared picture in mode 1 and the handle's size in mode 0. src is changed
// in place when the destination starts left of or above the area.
int UploadMemImage(ImageRecord *record, const TransferSource &source, int32_t *src, int x, int y, int w, int h,
                   int toAlpha, int coordinateMode)
{
    SharedImageData *data = record->Shared;
    const int areaWidth = coordinateMode == 1 ? data->Width : record->Width;
    const int areaHeight = coordinateMode == 1 ? data->Height : record->Height;
    // A destination left of or above the area drops what lies outside.
    if (x < 0) {
        src[0] -= x;
        w += x;
        x = 0;
    }
    if (y < 0) {
        src[1] -= y;
        h += y;
        y = 0;
    }
    w = Min(w, areaWidth - x);
    h = Min(h, areaHeight - y);
    if (w < 1 || h < 1)
        return -1;
    // Mode 0 coordinates are relative to the handle, so the region offset turns them into
    // shared-picture coordinates.
    if (coordinateMode == 0) {
        x += record->RegionX;
        y += record->RegionY;
    }
    if (FillMemImageFromBaseImage(source.Color, source.Alpha, &data->Picture, src[0], src[1], w, h, x, y, toAlpha) <
        0)
        return -1;
    // The fill may have changed the palette, so the colour key is picked again.
    ChoosePaletteKey(data);
    return 0;
}

} // namespace

// Counts 4x4 blocks at 8 bytes for DXT1 and 16 for other kinds. For example, DXT1 5x5 gives 2*2*8
// = 32.
int64_t DxtLevelBytes(int dxtKind, int width, int height)
{
    return (int64_t)((width + 3) / 4) * ((height + 3) / 4) * (dxtKind == 1 ? 8 : 16);
}

// Queued vertices are flushed before any pixels change. The default source is the whole colour
// picture. srcRect is copied, so the caller's array is never changed. An empty rectangle returns
// 0, not -1.
int UploadPixelsToImageTextures(const PixelFormatInfo *bitmapFormat, HBITMAP colorBitmap, HBITMAP alphaBitmap,
                                const int32_t *srcRect, int dstX, int dstY, int image, int bitmapMode,
                                BASEIMAGE *color, BASEIMAGE *alpha, int blendImage, int transparentToAlpha,
                                int coordinateMode)
{
    if (!g_ScreenSettings.Started)
        return -1;
    ImageRecord *record = LookupImageRecord(image);
    if (record == nullptr || record->Shared == nullptr)
        return -1;
    FlushVertexBatch();
    TransferSource source = {};
    if (GatherSource(&source, bitmapMode, bitmapFormat, colorBitmap, alphaBitmap, color, alpha) < 0)
        return -1;
    int32_t src[4] = {0, 0, source.Color->width, source.Color->height};
    if (srcRect != nullptr)
        memcpy(src, srcRect, sizeof src);
    if (src[2] - src[0] < 1 || src[3] - src[1] < 1)
        return 0;
    ClipToPictures(src, &dstX, &dstY, source);
    const int w = src[2] - src[0], h = src[3] - src[1];
    if (w < 1 || h < 1)
        return 0;
    if (!record->Shared->Flags.Texture)
        return UploadMemImage(record, source, src, dstX, dstY, w, h, transparentToAlpha, coordinateMode);
    return UploadTextures(record, source, src, dstX, dstY, w, h, blendImage, transparentToAlpha, coordinateMode);
}

// Records what a restore needs: the file name, and a source offset equal to rect's corner minus
// the destination. For example, rect 10,20 drawn at 4,0 gives SourceX 6 and SourceY 20. The record
// is looked up again after the name is set. The upload uses coordinate mode 0.
int UploadImageRegionFromBase(const PixelFormatInfo *bitmapFormat, HBITMAP colorBitmap, HBITMAP alphaBitmap,
                              const char *name, int bitmapMode, BASEIMAGE *color, BASEIMAGE *alpha,
                              const int32_t *rect, int x, int y, int image, int mirrored)
{
    if (!g_ScreenSettings.Started)
        return -1;
    ImageRecord *record = LookupImageRecord(image);
    if (record == nullptr)
        return -1;
    SetImageSourceName(image, name, -1);
    record = LookupImageRecord(image);
    record->SourceX = (rect != nullptr ? rect[0] : 0) - x;
    record->SourceY = (rect != nullptr ? rect[1] : 0) - y;
    record->SourceMirrored = mirrored;
    const int toAlpha = g_DrawSettings.Transparency.TransparentToAlphaSuppressed ? 0 : 1;
    return UploadPixelsToImageTextures(bitmapFormat, colorBitmap, alphaBitmap, rect, x, y, image, bitmapMode, color,
                                       alpha, record->Shared ? record->Shared->Flags.BlendImage : 0, toAlpha, 0);
}

namespace {

// The pictures of the file the restore decoded last.
struct RestorePictures {
    BASEIMAGE Color, Alpha;
    int Result; // of LoadImageWithAlpha: -1 none, 0 with alpha, 1 colour only
    char Path[SOURCE_NAME_BUFFER];
    int Mirrored;
};

// Colour is disposed whenever a load succeeded, and alpha only for result 0. Resetting Result
// makes a second call do nothing.
void ReleaseRestorePictures(RestorePictures *p)
{
    if (p->Result >= 0) {
        DisposeBaseImage(&p->Color);
        if (p->Result == 0)
            DisposeBaseImage(&p->Alpha);
    }
    p->Result = -1;
}

// The re-decoded file must still hold the record's rectangle, with an
// alpha picture of the colour picture's size.
bool StillCovers(const RestorePictures &p, const ImageRecord &r)
{
    // Sums are taken in 64 bits so a large offset plus the width cannot wrap.
    if (p.Result == 0 && (p.Alpha.width != p.Color.width || p.Alpha.height != p.Color.height))
        return false;
    return r.SourceX >= 0 && r.SourceY >= 0 && (int64_t)r.SourceX + r.Width <= p.Color.width &&
           (int64_t)r.SourceY + r.Height <= p.Color.height;
}

} // namespace

// Keeps one decode at a time and reuses it for the next record only when path and mirroring match.
// Records without a source name are skipped. A file that fails to load, or no longer covers the
// record, is logged and skipped.
void ReloadFileBackedImages()
{
    AppendLog("グラフィックを復帰します\n");
    const ImageTable &t = g_ScreenSettings.Images;
    const int used = t.UsedLength;
    static RestorePictures pictures;
    memset(&pictures, 0, sizeof pictures);
    pictures.Result = -1;
    for (int slot = 0; slot < used; ++slot) {
        ImageRecord *record = t.Records[slot];
        if (record == nullptr || record->SourceName == nullptr)
            continue;
        char path[SOURCE_NAME_BUFFER];
        CopyStringBounded(path, sizeof path, record->SourceName->Path);
        // StringsDiffer returning 0 is taken as equal paths. Mirrored pictures differ, so
        // mirroring must match too.
        const bool same = pictures.Result >= 0 && pictures.Mirrored == record->SourceMirrored &&
                          StringsDiffer(pictures.Path, path) == 0;
        if (!same) {
            ReleaseRestorePictures(&pictures);
            pictures.Result = LoadImageWithAlpha(path, nullptr, 0, 0, nullptr, 0, 0, &pictures.Color,
                                                 &pictures.Alpha, record->SourceMirrored);
            CopyStringBounded(pictures.Path, sizeof pictures.Path, path);
            pictures.Mirrored = record->SourceMirrored;
        }
        if (pictures.Result < 0 || !StillCovers(pictures, *record)) {
            AppendLogFormat("ファイル:%s がロードできませんでした", path);
            continue;
        }
        RefillImageFromBase(nullptr, nullptr, nullptr, path, 0, &pictures.Color,
                            pictures.Result == 0 ? &pictures.Alpha : nullptr, record->SourceX, record->SourceY,
                            record->Handle, record->SourceMirrored);
    }
    // The last decode is freed once every record has been visited.
    ReleaseRestorePictures(&pictures);
}

} // namespace Vornel
