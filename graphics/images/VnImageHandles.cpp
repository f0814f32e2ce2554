// Image handles: the table of image records, their source names and delete
// notices, and the creation and deletion of handles.
#include "graphics/VnGraphicsInternal.h"
#include "file/VnFile.h"
#include "system/VnSystem.h"

#include <string.h>

namespace Vornel {

// A null hook means there is no movie player. The image code then skips that call, or returns -1
// where the hook would open a file.
MovieImageHooks g_MovieImageHooks;

namespace {

const int32_t IMAGE_HANDLE_KIND_BITS = 0x08000000;

ImageTable &Table() { return g_ScreenSettings.Images; }

// The slot sits in the low bits, the 11-bit check starts at bit 16, and the kind bit is
// 0x08000000. For example, slot 5 with check 3 gives 0x08030005.
int HandleOfSlot(int slot, int check) { return slot | IMAGE_HANDLE_KIND_BITS | (check << 16); }

// The name is detached before the count drops. The shared record is freed only when its last image
// lets go.
void ReleaseSourceName(ImageRecord *record)
{
    SourceNameRecord *name = record->SourceName;
    record->SourceName = nullptr;
    if (name != nullptr && --name->RefCount == 0)
        TrackedFree(name);
}

// The length drops only when the freed slot was the top one, and it falls to one past the next
// filled slot. For example, with length 6 and slots 3 and 5 filled, freeing 5 leaves 4. An empty
// table resets the length to 0.
void LowerUsedLength(int freedSlot)
{
    ImageTable &t = Table();
    if (freedSlot != t.UsedLength - 1)
        return;
    int top = freedSlot - 1;
    while (top >= 0 && t.Records[top] == nullptr)
        --top;
    t.UsedLength = t.LiveCount == 0 ? 0 : top + 1;
}

// On the software path each handle frees its own View. The depth buffer and the textures or
// picture are freed only with the last reference.
void ReleaseSharedData(ImageRecord *record)
{
    SharedImageData *data = record->Shared;
    if (data == nullptr)
        return;
    if (!data->Flags.Texture)
        FreeMemImage(&record->View);
    if (--data->RefCount == 0) {
        ReleaseImageDepthBuffer(data);
        if (data->Flags.Texture)
            ReleaseImageTextures(data);
        else
            FreeMemImage(&data->Picture);
        TrackedFree(data);
    }
    record->Shared = nullptr;
}

} // namespace

int AllocImageHandle()
{
    ImageTable &t = Table();
    // A full table ends the program through AbortWithLog and never returns -1.
    if (t.LiveCount >= IMAGE_SLOT_COUNT)
        AbortWithLog("グラフィックの数が許容量を越えました終了します");
    int slot = t.UsedLength;
    // Slots are appended until the used length reaches the slot count. After that the scan starts
    // from slot 0, and it always finds a free slot because LiveCount is below the count.
    if (slot >= IMAGE_SLOT_COUNT) {
        slot = 0;
        while (t.Records[slot] != nullptr)
            ++slot;
    }
    ImageRecord *record =
        (ImageRecord *)TrackedAllocZero((int)(sizeof(ImageRecord) + 4 * sizeof(TileDrawInfo)), nullptr, 0);
    if (record == nullptr)
        AbortWithLog("メモリの確保に失敗しました");
    record->Check = t.NextCheck;
    // Check numbers wrap within 11 bits, so 2047 is followed by 0.
    t.NextCheck = (t.NextCheck + 1) & 0x7FF;
    record->Handle = HandleOfSlot(slot, record->Check);
    record->Movie = -1;
    t.Records[slot] = record;
    ++t.LiveCount;
    if (slot == t.UsedLength)
        ++t.UsedLength;
    return record->Handle;
}

ImageRecord *LookupImageRecord(int image)
{
    // A handle is rejected when it is negative, of another kind, or beyond the slots. It is also
    // rejected when its slot is empty or its check differs, which is the case for a handle whose
    // image was deleted and whose slot was reused.
    if (image < 0 || HandleKindOf(image) != HANDLEKIND_IMAGE)
        return nullptr;
    const int slot = HandleSlotOf(image);
    if (slot >= IMAGE_SLOT_COUNT)
        return nullptr;
    ImageRecord *record = Table().Records[slot];
    if (record == nullptr || record->Check != HandleCheckOf(image))
        return nullptr;
    return record;
}

int IsValidImage(int image) { return LookupImageRecord(image) != nullptr ? 1 : 0; }

// The first draw information's tile is used. This works only on the Direct3D path and only when
// that tile is set.
int GetImageBlendTexture(int image, IDirect3DBaseTexture9 **texture, int *width, int *height)
{
    ImageRecord *record = LookupImageRecord(image);
    if (record == nullptr || record->Shared == nullptr || !record->Shared->Flags.Texture ||
        record->DrawInfoCount < 1 || ImageDrawInfo(record)[0].Tile == nullptr)
        return -1;
    const ImageTextureTile *tile = ImageDrawInfo(record)[0].Tile;
    *texture = tile->Texture;
    *width = tile->TexWidth;
    *height = tile->TexHeight;
    return 0;
}

MEMIMG *GetImageMemImage(int image)
{
    ImageRecord *record = LookupImageRecord(image);
    // A View exists only on the software path, so texture images give null.
    if (record == nullptr || record->Shared == nullptr || record->Shared->Flags.Texture)
        return nullptr;
    return &record->View;
}

int DeleteImage(int image, int)
{
    ImageRecord *record = LookupImageRecord(image);
    if (record == nullptr)
        return -1;
    // The hook is called with the record's Movie even when Movie is -1.
    if (g_MovieImageHooks.CloseMovie != nullptr)
        g_MovieImageHooks.CloseMovie(record->Movie);
    ReleaseSharedData(record);
    // The name must be released while the handle still looks up, that is, before its slot is
    // cleared below.
    SetImageSourceName(image, nullptr, -1);
    ImageTable &t = Table();
    const int slot = HandleSlotOf(image);
    t.Records[slot] = nullptr;
    --t.LiveCount;
    LowerUsedLength(slot);
    // The notice is written before the record is freed, so the flag registered for the handle
    // reads 1 afterwards.
    if (record->DeleteNotice != nullptr)
        *record->DeleteNotice = 1;
    TrackedFree(record);
    return 0;
}

int SetImageDeleteNotify(int image, int32_t *notice)
{
    ImageRecord *record = LookupImageRecord(image);
    if (record == nullptr)
        return -1;
    record->DeleteNotice = notice;
    // The notice is zeroed when it is registered, and DeleteImage later sets it to 1.
    if (notice != nullptr)
        *notice = 0;
    return 0;
}

int DeleteAllImages()
{
    if (!g_ScreenSettings.Started)
        return 0;
    ImageTable &t = Table();
    // The loop bound is re-read on every pass, because each delete can lower UsedLength.
    for (int slot = 0; slot < t.UsedLength; ++slot) {
        ImageRecord *record = t.Records[slot];
        if (record != nullptr)
            DeleteImage(HandleOfSlot(slot, record->Check));
    }
    return 0;
}

int SetImageSourceName(int image, const char *name, int other)
{
    ImageRecord *record = LookupImageRecord(image);
    if (record == nullptr)
        return -1;
    // The old name is dropped first, so every failure below leaves the image with no name.
    ReleaseSourceName(record);
    // A null name with other -1 only clears the name. A name makes a new copy, and otherwise the
    // name of the image other is shared.
    if (name == nullptr && other == -1)
        return 0;
    if (name != nullptr) {
        char path[SOURCE_NAME_BUFFER];
        // A path cut short would name another file at the restore.
        if (MakeFullPath(name, path, sizeof path, nullptr) < 0)
            return -1;
        const size_t length = strlen(path);
        SourceNameRecord *copy =
            (SourceNameRecord *)TrackedAlloc((int)(offsetof(SourceNameRecord, Path) + length + 1), nullptr, 0);
        if (copy == nullptr)
            return AppendLog("転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
        copy->RefCount = 1;
        memcpy(copy->Path, path, length + 1);
        record->SourceName = copy;
        return 0;
    }
    ImageRecord *from = LookupImageRecord(other);
    if (from == nullptr)
        return -1;
    // When the other image has no name, this image is left with none, and 0 is still returned.
    if (from->SourceName != nullptr) {
        ++from->SourceName->RefCount;
        record->SourceName = from->SourceName;
    }
    return 0;
}

int CreateBlankImage(int width, int height, int)
{
    WaitWhileInactive();
    const int image = AllocImageHandle();
    // The alpha choice comes from the BlankImageAlpha option. The handle is allocated before the
    // setup, which may fail.
    if (SetupSharedImageData(image, width, height, 0, g_DrawSettings.Options.BlankImageAlpha, 0, 0, -1) < 0)
        return -1;
    return image;
}

int CreateImageFromPixels(const BASEIMAGE *color, const BASEIMAGE *alpha, int)
{
    if (!g_ScreenSettings.Started)
        return -1;
    WaitWhileInactive();
    if (alpha != nullptr && (alpha->width != color->width || alpha->height != color->height))
        return -1;
    const PixelFormatInfo &f = color->format;
    // Alpha comes either from alpha bits in the format or from a separate alpha picture. Only
    // one-byte pixels with no alpha at all take the palette path.
    const int hasAlpha = (f.alphaBits != 0 || alpha != nullptr) ? 1 : 0;
    const int palette = (f.bytesPerPixel == 1 && f.alphaBits == 0 && alpha == nullptr) ? 1 : 0;
    const int image = AllocImageHandle();
    // The clears are deferred before the setup creates the textures, so those clears can wait for
    // the caller's fill.
    DeferNewTextureClears(image);
    if (SetupSharedImageData(image, color->width, color->height, 0, hasAlpha, palette, (int)f.dxtCode,
                             color->mipCount != 0 ? color->mipCount : -1) < 0)
        return -1;
    return image;
}

int CreateSubImage(int x, int y, int width, int height, int image)
{
    // This returns 0, not -1, while drawing is suspended.
    if (g_DrawSettings.DrawingSuspended)
        return 0;
    ImageRecord *parent = LookupImageRecord(image);
    if (parent == nullptr || x < 0 || y < 0 || x >= parent->Width || y >= parent->Height)
        return -1;
    // A negative size would reach the kernels as a negative view.
    width = width < 0 ? 0 : width;
    height = height < 0 ? 0 : height;
    // The size is clipped to what remains of the parent past the start. For example, a parent 100
    // wide with x 90 and width 30 gives a width of 10.
    const int w = width < parent->Width - x ? width : parent->Width - x;
    const int h = height < parent->Height - y ? height : parent->Height - y;
    const int sub = AllocImageHandle();
    ShareImageRegion(sub, x, y, w, h, image);
    return sub;
}

int RefillImageFromBase(const PixelFormatInfo *bitmapFormat, HBITMAP colorBitmap, HBITMAP alphaBitmap,
                        const char *name, int bitmapMode, BASEIMAGE *color, BASEIMAGE *alpha, int sourceX,
                        int sourceY, int image, int mirrored)
{
    if (!g_ScreenSettings.Started)
        return -1;
    ImageRecord *record = LookupImageRecord(image);
    if (record == nullptr)
        return -1;
    // The source rectangle always has the record's own size, placed at sourceX and sourceY.
    const int32_t rect[4] = {sourceX, sourceY, sourceX + record->Width, sourceY + record->Height};
    SetImageSourceName(image, name, -1);
    record = LookupImageRecord(image);
    record->SourceX = sourceX;
    record->SourceY = sourceY;
    record->SourceMirrored = mirrored;
    // Transparent-to-alpha conversion is on unless the option is suppressed.
    const int toAlpha = g_DrawSettings.Transparency.TransparentToAlphaSuppressed ? 0 : 1;
    return UploadPixelsToImageTextures(bitmapFormat, colorBitmap, alphaBitmap, rect, 0, 0, image, bitmapMode, color,
                                       alpha, record->Shared ? record->Shared->Flags.BlendImage : 0, toAlpha, 0);
}

// The arguments are ignored, and this always returns 0.
int SetImageTransparentColor(int, int, int, int) { return 0; }

void ResetImageTableForTest()
{
    ImageTable &t = Table();
    // No record is freed here.
    memset(t.Records, 0, sizeof t.Records);
    t.LiveCount = t.UsedLength = t.NextCheck = 0;
}

} // namespace Vornel
