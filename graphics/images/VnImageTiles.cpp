// Shared image data: the format and form of a new picture, its texture
// tiles or memory image, the draw information of each handle, and the
// device objects of one image and of all images.
#include "graphics/VnGraphicsInternal.h"
#include "graphics/device/VnShaders.h"

#include <string.h>

namespace Vornel {

namespace {

// Builds and keeps the shared data behind an image handle. SetupSharedImageData picks format flags
// from the draw settings. It then either plans a grid of texture tiles or uses a memory image when
// no textures are made. It allocates SharedImageData with the tiles stored right after it, creates
// the device textures, and has BuildTileDrawInfo record which tiles the handle's region touches.
// ShareImageRegion points another handle at the same data with a reference count and its own
// region. A new plain texture may put off its zero clear while g_ClearWaitImage names its image,
// and FinishPendingClears does whatever clears are still owed. The table-wide release and recreate
// functions drop and rebuild the textures of every image. Memory-image format indices start at
// this base: 16-bit +0, 32-bit +2, +1 with alpha.
const int SOFT_FORMAT_INDEX_BASE = 15; // 15 16-bit, 16 with alpha, 17 32-bit, 18 with alpha

// Releases the object and nulls the pointer, so calling again on the same field does nothing.
template <class T> void ReleaseAndClear(T **object)
{
    if (*object != nullptr) {
        (*object)->Release();
        *object = nullptr;
    }
}

// Counts levels by halving each side on its own until both are 1. For 8x2 the sizes are 8x2, 4x1,
// 2x1, 1x1, which gives 4 levels.
int FullMipChain(int width, int height)
{
    int levels = 1;
    while (width > 1 || height > 1) {
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        ++levels;
    }
    return levels;
}

// An explicit mipCount other than -1 wins. Otherwise the device option decides: -1 gives the full
// chain, 0 gives one level, and any other value uses its low byte (0x105 gives 5).
int MipLevelsFor(int width, int height, int mipCount)
{
    if (mipCount != -1)
        return mipCount;
    const int option = g_GraphicsDevice.MipLevelOption;
    if (option == -1)
        return FullMipChain(width, height);
    if (option == 0)
        return 1;
    return option & 0xFF;
}

// Fills every flag from scratch; the memset leaves unset fields 0. The texture path is taken when
// Direct3D is in use; otherwise the flags describe a memory image.
void ChooseFlags(ImageFormatFlags *f, int alpha, int palette, int dxtKind, int mips)
{
    const ImageCreateOptions &o = g_DrawSettings.Options;
    memset(f, 0, sizeof *f);
    f->Texture = g_ScreenSettings.Direct3DInUse ? 1 : 0;
    f->WriteOnly = o.WriteOnly ? 1 : 0;
    f->DxtKind = (uint8_t)dxtKind;
    f->MipLevels = (uint8_t)mips;
    // The Drawable option makes a write-only, non-DXT, single-level render target whose alpha
    // comes from DrawableAlpha. Alpha test and blend stay 0 in that case.
    if (o.Drawable == 1) {
        f->Drawable = 1;
        f->Alpha = o.DrawableAlpha ? 1 : 0;
        f->WriteOnly = 1;
        f->DxtKind = 0;
        // One level: a render target keeps no chain.
        f->MipLevels = 1;
    } else {
        f->Alpha = alpha ? 1 : 0;
        f->AlphaTest = o.AlphaTest ? 1 : 0;
        f->BlendImage = o.BlendImage ? 1 : 0;
    }
    if (f->Texture) {
        // Colour depth is the BitDepth setting when set, else 32 for alpha == 1, else the screen
        // depth.
        f->ColorBits = (uint8_t)(o.BitDepth != 0 ? o.BitDepth : alpha == 1 ? 32 : GetScreenColorBits());
        if (f->Alpha)
            f->AlphaTest = 0;
        // A blend image always ends as a 32-bit alpha texture without alpha test, whatever depth
        // was chosen above.
        if (f->BlendImage) {
            f->ColorBits = 32;
            f->AlphaTest = 0;
            f->Alpha = 1;
            f->Drawable = 0;
        }
        return;
    }
    // A memory image has no DXT, no mip levels, is not write-only and has no alpha test. It is
    // drawable unless it is a blend image.
    f->MemoryImage = 1;
    f->ColorBits = (uint8_t)(o.BitDepth != 0 ? o.BitDepth : GetScreenColorBits());
    f->Palette = palette ? 1 : 0;
    f->DxtKind = 0;
    f->MipLevels = 0;
    f->WriteOnly = 0;
    f->AlphaTest = 0;
    f->Drawable = f->BlendImage ? 0 : 1;
}

// A drawable image is one render-target texture, square on a square-only
// device, when one texture can hold it: it can then be a draw target. 0
// when none can (it is tiled as any image and refused as a target).
int PlanDrawableTile(int width, int height, ImageTextureTile *tile)
{
    // With single set, each axis must split into exactly one piece, or the image falls back to the
    // normal grid.
    int32_t column[IMAGE_MAX_TILES], row[IMAGE_MAX_TILES];
    if (SplitTextureTileSizes(width, column, IMAGE_MAX_TILES, 1) != 1 ||
        SplitTextureTileSizes(height, row, IMAGE_MAX_TILES, 1) != 1)
        return 0;
    tile->X = tile->Y = 0;
    tile->TexWidth = column[0];
    tile->TexHeight = row[0];
    // A square-only device gets the larger side on both axes. For example, 256x64 becomes a
    // 256x256 texture.
    if (g_GraphicsDevice.Caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY)
        tile->TexWidth = tile->TexHeight = column[0] > row[0] ? column[0] : row[0];
    return 1;
}

// The tile grid, cut into squares on a square-only device. -1 when the
// picture needs more than IMAGE_MAX_TILES tiles.
int PlanTiles(int width, int height, int single, ImageTextureTile *tiles)
{
    // Tiles are stored row by row at index j*nx+i. X and Y are running sums of the column widths
    // and row heights.
    int32_t columns[IMAGE_MAX_TILES], rows[IMAGE_MAX_TILES];
    const int nx = SplitTextureTileSizes(width, columns, IMAGE_MAX_TILES, single);
    const int ny = SplitTextureTileSizes(height, rows, IMAGE_MAX_TILES, single);
    // The product is taken in 64 bits so a huge split cannot wrap past the limit check.
    if (nx < 1 || ny < 1 || (int64_t)nx * ny > IMAGE_MAX_TILES)
        return -1;
    int count = nx * ny;
    int y = 0;
    for (int j = 0; j < ny; ++j) {
        int x = 0;
        for (int i = 0; i < nx; ++i) {
            ImageTextureTile &t = tiles[j * nx + i];
            t.X = x;
            t.Y = y;
            t.TexWidth = columns[i];
            t.TexHeight = rows[j];
            x += columns[i];
        }
        y += rows[j];
    }
    if (!(g_GraphicsDevice.Caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY))
        return count;
    // On a square-only device each rectangle becomes squares of its shorter side, and the extra
    // squares are appended after the grid. For example, a 256x64 tile at X=0 gives side 64 and 3
    // extras at X=64, 128 and 192.
    const int grid = count;
    for (int k = 0; k < grid; ++k) {
        ImageTextureTile &t = tiles[k];
        const bool wide = t.TexWidth > t.TexHeight;
        const int side = wide ? t.TexHeight : t.TexWidth;
        const int extras = (wide ? t.TexWidth : t.TexHeight) / side - 1;
        // The check comes before the extras are written, so tiles[] is never written past
        // IMAGE_MAX_TILES.
        if (count + extras > IMAGE_MAX_TILES)
            return -1;
        for (int e = 1; e <= extras; ++e) {
            ImageTextureTile &n = tiles[count++];
            n.X = t.X + (wide ? e * side : 0);
            n.Y = t.Y + (wide ? 0 : e * side);
            n.TexWidth = n.TexHeight = side;
        }
        t.TexWidth = t.TexHeight = side;
    }
    return count;
}

int Min(int a, int b) { return a < b ? a : b; }
// Clamps a part size to zero for tiles that lie wholly past the picture.
int Max0(int a) { return a > 0 ? a : 0; }

// Every setup failure goes through here. It logs the optional line, deletes the image handle and
// returns -1.
int FailSetup(int image, const char *line)
{
    if (line != nullptr)
        AppendLog(line);
    DeleteImage(image);
    return -1;
}

// A blend image gets an 8-bit alpha memory image with format index 0. Other images use RGB565 at
// 16 bits and RGB32 otherwise. For example, 32 bits with alpha gives FormatIndex 15+2+1 = 18.
int SetupSoftwarePicture(SharedImageData *data, int width, int height)
{
    const ImageFormatFlags &f = data->Flags;
    if (f.BlendImage) {
        data->FormatIndex = 0;
        if (SetupMemImage(&data->Picture, width, height, -1, 0, MEMIMG_KIND_ALPHA8, 0, 0, 0, nullptr) != 0)
            return AppendLog("ブレンド画像用メモリイメージの作成に失敗しました\n");
        return 0;
    }
    const int kind = f.ColorBits == 16 ? MEMIMG_KIND_RGB565 : MEMIMG_KIND_RGB32;
    data->FormatIndex = SOFT_FORMAT_INDEX_BASE + (f.ColorBits == 16 ? 0 : 2) + (f.Alpha ? 1 : 0);
    const uint32_t c = data->TransparentColor;
    // A non-palette key is the 0xRRGGBB transparent colour packed into the memory image's own
    // pixel format, at full alpha.
    const uint32_t key = f.Palette ? 0xFFFFu
                                   : PackColorForFormat(GetMemImagePixelFormat(kind, f.Alpha, 0), (c >> 16) & 0xFF,
                                                        (c >> 8) & 0xFF, c & 0xFF, 255);
    if (SetupMemImage(&data->Picture, width, height, -1, key, kind, f.Palette, f.Alpha, 0, nullptr) != 0)
        return AppendLog("メモリイメージの作成に失敗しました\n");
    return 0;
}

// How far the region reaches into the tile along one axis.
void OverlapAxis(int region, int regionSize, int tile, int part, int32_t *dst, int32_t *src, int32_t *size)
{
    // For a region starting before the tile, the piece lands at tile-region inside the region and
    // starts at texel 0. Example: region 100 size 50, tile 128 part 128 gives dst 28, src 0, size
    // min(128, 22) = 22. Region 140 size 50 instead gives dst 0, src 12, size 50.
    if (region < tile) {
        *dst = tile - region;
        *src = 0;
        *size = Min(part, region + regionSize - tile);
    } else {
        *dst = 0;
        *src = region - tile;
        *size = Min(regionSize, tile + part - region);
    }
}

// The half-open spans overlap when either start lies inside the other span.
bool TileTouches(int region, int regionSize, int tile, int part)
{
    return (tile <= region && region < tile + part) || (region <= tile && tile < region + regionSize);
}

// Returns 1 when the point is on or above-left of the line from (0,height) to (width,0). With y
// pointing down and a 100x100 image, (50,50) gives 1 and (100,100) gives 0. Zero width always
// gives 0.
uint8_t CornerSide(double width, double height, double x, double y)
{
    if (width == 0)
        return 0;
    return height - (height / width) * x >= y ? 1 : 0;
}

// Uses the tile's part size, not its texture size, so padding past the picture is never drawn. Dst
// values are relative to the handle's region; Src values are texels in the tile.
void FillDrawInfo(TileDrawInfo *info, const ImageRecord &r, ImageTextureTile *tile)
{
    OverlapAxis(r.RegionX, r.Width, tile->X, tile->PartWidth, &info->DstX, &info->SrcX, &info->Width);
    OverlapAxis(r.RegionY, r.Height, tile->Y, tile->PartHeight, &info->DstY, &info->SrcY, &info->Height);
    info->Tile = tile;
    FillTileCorners(info, r.Width, r.Height);
}

bool IsDxtFormatIndex(int index) { return index >= FORMAT_SLOT_DXT1 && index <= FORMAT_SLOT_DXT5; }

// Zeroes every level of a texture (or its twin): max(1, height >> i) rows.
void ClearTextureLevels(IDirect3DTexture9 *texture, int levels, int height)
{
    // At least level 0 is cleared. A level whose lock fails is skipped without an error.
    for (int i = 0; i < (levels > 1 ? levels : 1); ++i) {
        D3DLOCKED_RECT lock;
        if (FAILED(texture->LockRect((UINT)i, &lock, nullptr, 0)))
            continue;
        // Pitch times rows covers plain formats only; DXT textures never reach this through
        // CreateTileTextures.
        const int rows = (height >> i) > 1 ? height >> i : 1;
        memset(lock.pBits, 0, (size_t)lock.Pitch * rows);
        texture->UnlockRect((UINT)i);
    }
}

// A picture made into a new image overwrites its textures at once: the clear
// of each new one-level plain texture of that image waits for the first
// fill, which clears what it does not write in the same lock (every lock is
// a round trip to the driver). One image waits at a time: -1 none.
int g_ClearWaitImage = -1;

// Only a single-level, non-DXT, non-render-target texture may wait. The first fill of such a
// texture goes through UploadOneLevel, which is the code that does the owed clear on level 0.
bool ClearCanWait(const SharedImageData *data)
{
    return !data->Flags.Drawable && data->MipLevels == 1 && !IsDxtFormatIndex(data->FormatIndex);
}

// A write-only tile is cleared in its system-memory twin, then copied to the device texture with
// UpdateTexture. Otherwise the texture is cleared directly.
void ClearTile(ImageTextureTile *t, int levels)
{
    ClearTextureLevels(t->Twin != nullptr ? t->Twin : t->Texture, levels, t->TexHeight);
    if (t->Twin != nullptr)
        g_GraphicsDevice.Device->UpdateTexture(t->Twin, t->Texture);
}

// f refers to data->Flags, so forcing WriteOnly under Direct3DEx changes the shared flags for
// every later call too.
int CreateTileTextures(SharedImageData *data, ImageTextureTile *t, bool clearWaits)
{
    GraphicsDevice &g = g_GraphicsDevice;
    ImageFormatFlags &f = data->Flags;
    const D3DFORMAT format = (D3DFORMAT)g.Formats.Slots[data->FormatIndex];
    if (g.Direct3DEx != nullptr)
        f.WriteOnly = 1;
    const DWORD usage = f.Drawable ? D3DUSAGE_RENDERTARGET : 0;
    // Write-only and render-target textures go to the default pool; the rest go to the managed
    // pool.
    const D3DPOOL pool = (f.WriteOnly || f.Drawable) ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
    const UINT levels = (UINT)data->MipLevels;
    if (FAILED(g.Device->CreateTexture((UINT)t->TexWidth, (UINT)t->TexHeight, levels, usage, format, pool,
                                       &t->Texture, nullptr))) {
        t->Texture = nullptr;
        return AppendLog("書き込み専用テクスチャの作成に失敗しました\n");
    }
    // A write-only plain texture gets a dynamic system-memory twin of the same size, levels and
    // format. CPU writes go to the twin and are then pushed to the texture.
    if (!f.Drawable && f.WriteOnly &&
        FAILED(g.Device->CreateTexture((UINT)t->TexWidth, (UINT)t->TexHeight, levels, D3DUSAGE_DYNAMIC, format,
                                       D3DPOOL_SYSTEMMEM, &t->Twin, nullptr))) {
        t->Twin = nullptr;
        ReleaseAndClear(&t->Texture);
        return AppendLog("メモリテクスチャの作成に失敗しました\n");
    }
    if (FAILED(t->Texture->GetSurfaceLevel(0, &t->Surface))) {
        t->Surface = nullptr;
        return AppendLog("テクスチャのサーフェスアドレスの取得に失敗しました\n");
    }
    // Render targets are colour-filled with 0. A texture allowed to wait is only marked
    // ClearPending. Other non-DXT textures are cleared now, and DXT textures are left as created.
    if (f.Drawable)
        g.Device->ColorFill(t->Surface, nullptr, 0);
    else if (clearWaits && ClearCanWait(data))
        t->ClearPending = 1;
    else if (!IsDxtFormatIndex(data->FormatIndex))
        ClearTile(t, (int)levels);
    return 0;
}

// Returns -1 without a device, and 0 for memory images. Only tiles whose Texture is null are
// built, so after a release it rebuilds just those tiles. It stops at the first failing tile.
int CreateMissingTextures(SharedImageData *data, bool clearWaits)
{
    if (g_GraphicsDevice.Device == nullptr)
        return -1;
    if (!data->Flags.Texture)
        return 0;
    // A zero slot means the device has no texture format for this flag set.
    if (g_GraphicsDevice.Formats.Slots[data->FormatIndex] == 0)
        return AppendLog("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    ImageTextureTile *tiles = SharedImageTiles(data);
    for (int i = 0; i < data->TileCount; ++i)
        if (tiles[i].Texture == nullptr && CreateTileTextures(data, &tiles[i], clearWaits) < 0)
            return -1;
    return 0;
}

} // namespace

int GetImageFormatIndex(const ImageFormatFlags *flags)
{
    // ColorBits other than 16 is passed as the 32-bit choice.
    return GetDeviceFormatIndex(flags->DxtKind, flags->Alpha, flags->AlphaTest, flags->ColorBits != 16,
                                flags->Drawable);
}

// The fourth argument is unused. A bad handle returns -1 without deleting anything; every later
// failure deletes the image through FailSetup.
int SetupSharedImageData(int image, int width, int height, int, int alpha, int palette, int dxtKind, int mipCount)
{
    if (LookupImageRecord(image) == nullptr)
        return -1;
    if (width < 1 || height < 1)
        return FailSetup(image, "画像のサイズが不正です\n");
    ImageFormatFlags flags;
    ChooseFlags(&flags, alpha, palette, dxtKind, MipLevelsFor(width, height, mipCount));
    ImageTextureTile plan[IMAGE_MAX_TILES];
    memset(plan, 0, sizeof plan);
    int tileCount = 0;
    if (flags.Texture) {
        // A drawable image first tries one render-target texture. When that fails, it is tiled
        // with single set for drawable and blend images.
        tileCount = flags.Drawable ? PlanDrawableTile(width, height, plan) : 0;
        if (tileCount == 0)
            tileCount = PlanTiles(width, height, flags.Drawable || flags.BlendImage, plan);
        if (tileCount < 0)
            return FailSetup(image, "画像のテクスチャ分割数が上限の２５６を越えるため作成できません\n");
    }
    // One zeroed block holds SharedImageData followed by tileCount tiles, which SharedImageTiles
    // reaches.
    const size_t bytes = sizeof(SharedImageData) + (size_t)tileCount * sizeof(ImageTextureTile);
    SharedImageData *data = (SharedImageData *)TrackedAllocZero((int)bytes, nullptr, 0);
    if (data == nullptr)
        return FailSetup(image, "グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
    data->Flags = flags;
    // The transparent colour is captured now; later changes to the setting do not reach this data.
    data->TransparentColor = g_DrawSettings.Transparency.TransparentColor;
    data->Width = width;
    data->Height = height;
    data->RefCount = 1;
    ImageRecord *record = LookupImageRecord(image);
    record->Shared = data;
    record->RegionX = record->RegionY = 0;
    record->Width = width;
    record->Height = height;
    if (flags.Texture) {
        data->FormatIndex = GetImageFormatIndex(&flags);
        data->MipLevels = flags.MipLevels;
        data->TileCount = tileCount;
        ImageTextureTile *tiles = SharedImageTiles(data);
        for (int i = 0; i < tileCount; ++i) {
            tiles[i] = plan[i];
            // Square extras of a narrow picture may lie past its edge.
            tiles[i].PartWidth = Max0(Min(width - plan[i].X, plan[i].TexWidth));
            // Example: width 300 and a tile at X=256 with TexWidth 64 gives PartWidth 44. A square
            // extra at X=320 gives Max0(-20) = 0.
            tiles[i].PartHeight = Max0(Min(height - plan[i].Y, plan[i].TexHeight));
        }
        // New textures put off their clear only when this handle is the one registered by
        // DeferNewTextureClears.
        if (CreateMissingTextures(data, image == g_ClearWaitImage) < 0)
            return FailSetup(image, nullptr);
    } else if (SetupSoftwarePicture(data, width, height) < 0) {
        return FailSetup(image, nullptr);
    }
    if (BuildTileDrawInfo(image) < 0)
        return FailSetup(image, nullptr);
    return 0;
}

// x and y are relative to the source handle's region, so offsets add up. Source region X 32 plus x
// 10 gives RegionX 42. The reference count rises only when the source has data.
int ShareImageRegion(int image, int x, int y, int width, int height, int source)
{
    ImageRecord *record = LookupImageRecord(image);
    ImageRecord *from = LookupImageRecord(source);
    if (record == nullptr || from == nullptr)
        return -1;
    record->Shared = from->Shared;
    if (record->Shared != nullptr)
        ++record->Shared->RefCount;
    SetImageSourceName(image, nullptr, source);
    record->SourceX = from->SourceX + x;
    record->SourceY = from->SourceY + y;
    record->SourceMirrored = from->SourceMirrored;
    record->RegionX = from->RegionX + x;
    record->RegionY = from->RegionY + y;
    record->Width = width;
    record->Height = height;
    BuildTileDrawInfo(image);
    return 0;
}

// Corner c uses bit 0 for right and bit 1 for bottom, giving the order top-left, top-right,
// bottom-left, bottom-right. U and V divide by the full texture size. For example, SrcX 12, Width
// 50 and TexWidth 128 give a right-hand U of 62/128.
void FillTileCorners(TileDrawInfo *info, int imageWidth, int imageHeight)
{
    const ImageTextureTile *tile = info->Tile;
    for (int c = 0; c < 4; ++c) {
        const int right = c & 1, bottom = c >> 1;
        TileCorner &k = info->Corners[c];
        k.X = (float)(info->DstX + right * info->Width);
        k.Y = (float)(info->DstY + bottom * info->Height);
        k.U = (float)(info->SrcX + right * info->Width) / (float)tile->TexWidth;
        k.V = (float)(info->SrcY + bottom * info->Height) / (float)tile->TexHeight;
        info->CornerSides[c] = CornerSide(imageWidth, imageHeight, k.X, k.Y);
    }
}

// For a memory image the handle's view is freed if valid and re-made over its region of the shared
// picture. For a texture image one TileDrawInfo is stored after the record for each tile the
// region touches.
int BuildTileDrawInfo(int image)
{
    ImageRecord *record = LookupImageRecord(image);
    if (record == nullptr || record->Shared == nullptr)
        return -1;
    SharedImageData *data = record->Shared;
    if (!data->Flags.Texture) {
        if (IsMemImageValid(&record->View))
            FreeMemImage(&record->View);
        ShareMemImageRegion(&record->View, &data->Picture, record->RegionX, record->RegionY, record->Width,
                            record->Height);
        return 0;
    }
    ImageTextureTile *tiles = SharedImageTiles(data);
    uint8_t marks[IMAGE_MAX_TILES] = {};
    int marked = 0;
    for (int i = 0; i < data->TileCount; ++i) {
        const ImageTextureTile &t = tiles[i];
        if (TileTouches(record->RegionX, record->Width, t.X, t.PartWidth) &&
            TileTouches(record->RegionY, record->Height, t.Y, t.PartHeight)) {
            marks[i] = 1;
            ++marked;
        }
    }
    // A region that touches no tile with a nonzero part is logged as a failure.
    if (marked == 0)
        return AppendLog("テクスチャ描画情報の作成に失敗しました\n");
    ImageRecord *moved = (ImageRecord *)TrackedRealloc(
        record, (int)(sizeof(ImageRecord) + (size_t)marked * sizeof(TileDrawInfo)), nullptr, 0);
    if (moved == nullptr)
        return AppendLog("画像描画情報格納用メモリの確保に失敗しました\n");
    // The reallocation may move the record, so the table slot is updated. Callers must look the
    // record up again rather than keep an earlier pointer.
    g_ScreenSettings.Images.Records[HandleSlotOf(image)] = moved;
    TileDrawInfo *info = ImageDrawInfo(moved);
    int n = 0;
    for (int i = 0; i < data->TileCount; ++i)
        if (marks[i])
            FillDrawInfo(&info[n++], *moved, &tiles[i]);
    moved->DrawInfoCount = n;
    return 0;
}

// Builds missing textures with every clear done at once, never deferred.
int CreateImageTextures(SharedImageData *data) { return CreateMissingTextures(data, false); }

// Only one image can wait, so clears owed by the previous image are done before this one is
// registered.
void DeferNewTextureClears(int image)
{
    FinishPendingClears();
    g_ClearWaitImage = image;
}

// The wait is cleared first, so a stale or deleted handle simply ends it.
void FinishPendingClears()
{
    const ImageRecord *record = LookupImageRecord(g_ClearWaitImage);
    g_ClearWaitImage = -1;
    // A deleted image took its data (and the wait) with it.
    if (record == nullptr || record->Shared == nullptr || !record->Shared->Flags.Texture)
        return;
    ImageTextureTile *tiles = SharedImageTiles(record->Shared);
    for (int i = 0; i < record->Shared->TileCount; ++i) {
        ImageTextureTile &t = tiles[i];
        // Only level 0 is cleared, which is enough because ClearCanWait admits single-level
        // textures only. The flag is reset on every tile even when no clear can be done.
        if (t.ClearPending && t.Texture != nullptr && g_GraphicsDevice.Device != nullptr)
            ClearTile(&t, 1);
        t.ClearPending = 0;
    }
}

// The surface is released before the texture it came from, and the twin last. Nulled fields let
// CreateMissingTextures rebuild them.
int ReleaseImageTextures(SharedImageData *data)
{
    if (!data->Flags.Texture)
        return 0;
    ImageTextureTile *tiles = SharedImageTiles(data);
    for (int i = 0; i < data->TileCount; ++i) {
        ReleaseAndClear(&tiles[i].Surface);
        ReleaseAndClear(&tiles[i].Texture);
        ReleaseAndClear(&tiles[i].Twin);
    }
    return 0;
}

// Only drawable images get a depth buffer. Texture tiles get a D16 depth-stencil surface each,
// using the device's multisample settings; tiles that already have one are skipped. A memory image
// gets one depth MEMIMG of the full picture size, made once.
int CreateImageDepthBuffer(SharedImageData *data)
{
    if (!data->Flags.Drawable)
        return 0;
    GraphicsDevice &g = g_GraphicsDevice;
    if (data->Flags.Texture) {
        if (g.Device == nullptr)
            return -1;
        ImageTextureTile *tiles = SharedImageTiles(data);
        for (int i = 0; i < data->TileCount; ++i) {
            ImageTextureTile &t = tiles[i];
            if (t.DepthSurface != nullptr)
                continue;
            if (FAILED(g.Device->CreateDepthStencilSurface((UINT)t.TexWidth, (UINT)t.TexHeight, D3DFMT_D16,
                                                           (D3DMULTISAMPLE_TYPE)g.MultisampleType,
                                                           g.MultisampleQuality, TRUE, &t.DepthSurface, nullptr))) {
                t.DepthSurface = nullptr;
                return AppendLog("Ｚバッファサーフェスの作成に失敗しました\n");
            }
        }
        return 0;
    }
    if (data->DepthBuffer != nullptr)
        return 0;
    data->DepthBuffer = (MEMIMG *)TrackedAllocZero((int)sizeof(MEMIMG), nullptr, 0);
    if (data->DepthBuffer == nullptr)
        return AppendLog("Ｚバッファ用MEMIMGを格納するメモリ領域の確保に失敗しました\n");
    if (NewDepthMemImage(data->DepthBuffer, data->Width, data->Height) != 0)
        return AppendLog("Ｚバッファ用MEMIMGの初期化に失敗しました\n");
    return 0;
}

// Mirrors CreateImageDepthBuffer: tile surfaces are released, or the depth MEMIMG is freed and its
// block released.
int ReleaseImageDepthBuffer(SharedImageData *data)
{
    if (!data->Flags.Drawable)
        return 0;
    if (data->Flags.Texture) {
        ImageTextureTile *tiles = SharedImageTiles(data);
        for (int i = 0; i < data->TileCount; ++i)
            ReleaseAndClear(&tiles[i].DepthSurface);
        return 0;
    }
    if (data->DepthBuffer != nullptr) {
        FreeMemImage(data->DepthBuffer);
        TrackedFree(data->DepthBuffer);
        data->DepthBuffer = nullptr;
    }
    return 0;
}

// Data shared by several handles is visited once per handle. The repeats do nothing because
// released fields are already null. Depth surfaces are not touched here.
int ReleaseAllImageDeviceObjects()
{
    const ImageTable &t = g_ScreenSettings.Images;
    for (int slot = 0; slot < t.UsedLength; ++slot)
        if (t.Records[slot] != nullptr && t.Records[slot]->Shared != nullptr)
            ReleaseImageTextures(t.Records[slot]->Shared);
    ReleaseShaderHandleDeviceShaders();
    return 0;
}

// Failures of single images are not reported. Only textures that were released are rebuilt.
int RecreateAllImageDeviceObjects()
{
    const ImageTable &t = g_ScreenSettings.Images;
    for (int slot = 0; slot < t.UsedLength; ++slot)
        if (t.Records[slot] != nullptr && t.Records[slot]->Shared != nullptr)
            CreateImageTextures(t.Records[slot]->Shared);
    RecreateShaderHandleDeviceShaders();
    return 0;
}

} // namespace Vornel
