// Model textures: the colour and alpha files read once and kept in memory
// (a lost device decodes them again), the height-map conversion, the
// power-of-two resize and the default textures.
#include "model/VnModelInternal.h"

#include "file/VnFile.h"
#include "graphics/VnGraphicsInternal.h"

#include <windows.h>

namespace Vornel {

// Run-length TGAs (type 10) with the version 2 footer.
#define VN_TGA_FOOTER 0, 0, 0, 0, 0, 0, 0, 0, 'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0
#define VN_WHITE_ROW 0x87, 0xFF, 0xFF, 0xFF, 0xFF
#define VN_TOON_ROW 0xBF, 0x00, 0x00, 0x00, 0xBF, 0x55, 0x55, 0x55, 0xBF, 0xAA, 0xAA, 0xAA, 0xBF, 0xFF, 0xFF, 0xFF

// Kept as bytes so the default and fallback textures need no file; its length is always taken with
// sizeof, so the array size must match the initialiser.
const uint8_t MODEL_WHITE_TGA[84] = {
    0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 32, 8,
    VN_WHITE_ROW, VN_WHITE_ROW, VN_WHITE_ROW, VN_WHITE_ROW,
    VN_WHITE_ROW, VN_WHITE_ROW, VN_WHITE_ROW, VN_WHITE_ROW,
    VN_TGA_FOOTER};

// Read from memory by GetDefaultModelTexture and refilled after a lost device by
// RefillDefaultTextures.
const uint8_t MODEL_TOON_TGA[172] = {
    0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 8, 0, 24, 0,
    VN_TOON_ROW, VN_TOON_ROW, VN_TOON_ROW, VN_TOON_ROW,
    VN_TOON_ROW, VN_TOON_ROW, VN_TOON_ROW, VN_TOON_ROW,
    VN_TGA_FOOTER};

#undef VN_TGA_FOOTER
#undef VN_WHITE_ROW
#undef VN_TOON_ROW

// Size in bytes of the narrow path buffers below; the derived alpha path also uses it as a count
// of wide units.
const int32_t TEXTURE_PATH_BYTES = 1024;

// ---- Whole files ----

static const wchar_t *FileNamePart(const wchar_t *path)
{
    // Returns the text after the last '\\', '/' or ':': "maps\\skin.png" gives "skin.png", and a
    // path with no separator comes back whole.
    const wchar_t *name = path;
    for (const wchar_t *p = path; *p != 0; ++p)
        if (*p == L'\\' || *p == L'/' || *p == L':')
            name = p + 1;
    return name;
}

// A path that does not fit the conversion is not opened: a cut name could
// name another file.
static FileHandle OpenWidePath(const wchar_t *path)
{
    // The narrow form uses the model code page and MODEL_TEXT_UNITS bytes; a negative result means
    // it did not fit.
    char narrow[MODEL_TEXT_UNITS];
    if (WideToNarrowCut(ModelCodePage(), path, narrow, MODEL_TEXT_UNITS) < 0)
        return 0;
    return OpenDataFile(narrow, 0, 1, 0);
}

// Returns 0 with the tracked bytes in *data (freed when data is null) and the length in *size; -1
// when neither the full path nor the bare name opens or the read fails. The caller owns the bytes.
int ReadWholeFileWide(const wchar_t *path, void **data, int32_t *size)
{
    FileHandle file = OpenWidePath(path);
    if (file == 0)
        file = OpenWidePath(FileNamePart(path)); // the bare name, through the current folder or an archive
    if (file == 0)
        return -1;
    // Seeking to the end (origin 2) and telling gives the length; origin 0 returns to the start
    // for the read.
    SeekDataFile(file, 0, 2);
    const int length = TellDataFile(file);
    SeekDataFile(file, 0, 0);
    // A negative length gives no buffer, so the branch below answers -1; an empty file needs a
    // buffer but skips the read.
    void *bytes = length >= 0 ? TrackedAlloc(length, nullptr, 0) : nullptr;
    // A short read would leave bytes the decoders then take for the file.
    if (bytes == nullptr || (length > 0 && ReadDataFile(bytes, (unsigned)length, 1, file) != 1)) {
        TrackedFree(bytes);
        CloseDataFile(file);
        return -1;
    }
    CloseDataFile(file);
    if (data != nullptr)
        *data = bytes;
    else
        TrackedFree(bytes);
    if (size != nullptr)
        *size = length;
    return 0;
}

// ---- Reading the files of one texture ----

int DeriveAlphaTexturePath(const wchar_t *colourPath, wchar_t *out, int32_t outUnits)
{
    // The result needs length + 2 units for "_a" + 1 for the terminator: a 10-unit name with
    // outUnits 12 gives -1.
    const int32_t length = WideStringLength(colourPath);
    if (length + 3 > outUnits)
        return -1;
    // '/' ends the search too: the file layer takes it as a separator.
    int32_t dot = -1;
    // The backward search stops at the first separator, so a dot in a folder name is never used:
    // "a.b\\tex" gives "a.b\\tex_a".
    for (int32_t i = length - 1; i >= 0; --i) {
        const wchar_t c = colourPath[i];
        if (c == L'\\' || c == L'/' || c == L':')
            break;
        if (c == L'.') {
            dot = i;
            break;
        }
    }
    // With no dot the suffix goes at the end; "skin.png" has its dot at 4 and becomes "skin" +
    // "_a" + ".png".
    const int32_t at = dot >= 0 ? dot : length;
    CopyBytes(out, colourPath, at * (int32_t)sizeof(wchar_t));
    out[at] = L'_';
    out[at + 1] = L'a';
    // length - at + 1 units carry the extension and the terminator.
    CopyBytes(out + at + 2, colourPath + at, (length - at + 1) * (int32_t)sizeof(wchar_t));
    return 0;
}

static void *CopyToTracked(const void *bytes, int32_t size)
{
    // A negative size gives null, which callers treat as an allocation failure.
    void *copy = size >= 0 ? TrackedAlloc(size, nullptr, 0) : nullptr;
    if (copy != nullptr)
        CopyBytes(copy, bytes, size);
    return copy;
}

// One file through the reader or from disk. 0, or -1 when it could not be
// read (a failed copy of the reader's bytes is logged here).
static int ReadOneTextureFile(const wchar_t *path, const TextureFileReader *reader, void **data, int32_t *size)
{
    *data = nullptr;
    *size = 0;
    // Without a reader the file comes from disk with the same results.
    if (reader == nullptr)
        return ReadWholeFileWide(path, data, size);
    char name[TEXTURE_PATH_BYTES];
    // The reader gets a narrow name in a fixed code page; a name that does not fit is never passed
    // to it.
    if (WideToNarrowCut(932, path, name, TEXTURE_PATH_BYTES) < 0)
        return -1;
    void *bytes = nullptr;
    int32_t length = 0;
    if (reader->read(name, &bytes, &length, reader->user) == -1)
        return -1;
    // The bytes are copied into tracked memory so the reader's own block can be given back through
    // its release callback, which runs whether or not the copy worked.
    void *copy = CopyToTracked(bytes, length);
    if (copy == nullptr)
        AppendLogFormatWide(L"Load Texture Error : カラーチャンネル画像ファイル %ls を保存するメモリの確保に失敗しました\n",
                            path);
    if (reader->release != nullptr)
        reader->release(bytes, reader->user);
    if (copy == nullptr)
        return -1;
    *data = copy;
    *size = length;
    return 0;
}

// The white file in place of one that could not be read. -1 when even that
// copy fails (logged).
static int UseWhiteFallback(void **data, int32_t *size)
{
    *data = CopyToTracked(MODEL_WHITE_TGA, (int32_t)sizeof MODEL_WHITE_TGA);
    // A copy rather than the table itself, so the caller frees fallback bytes exactly like read
    // bytes.
    if (*data == nullptr) {
        AppendLogFormat("Load Texture Error : エラー回避用テクスチャを格納する領域の確保に失敗しました");
        return -1;
    }
    *size = (int32_t)sizeof MODEL_WHITE_TGA;
    return 0;
}

// A path relative to the folder, as a tracked narrow copy. -1 when the copy
// cannot be allocated.
static int CopyRelativePath(const wchar_t *path, const wchar_t *folder, char **out)
{
    wchar_t relative[MAX_PATH];
    // When no relative form can be made, the full path is kept, cut to MAX_PATH.
    if (MakeRelativePathWide(path, folder, relative) != 0)
        CopyWideStringBounded(relative, MAX_PATH, path);
    char narrow[TEXTURE_PATH_BYTES];
    WideToNarrowCut(ModelCodePage(), relative, narrow, TEXTURE_PATH_BYTES);
    *out = (char *)CopyToTracked(narrow, (int32_t)strlen(narrow) + 1);
    // On 0 the caller owns the narrow copy.
    return *out != nullptr ? 0 : -1;
}

static int32_t ColourHasAlpha(BASEIMAGE *colour)
{
    // A format without alpha bits answers 0 at once; otherwise the first pixel whose alpha is not
    // 255 ends the scan with 1, and an opaque 4x4 image reads all 16 pixels.
    if (colour->format.alphaBits == 0)
        return 0;
    for (int32_t y = 0; y < colour->height; ++y)
        for (int32_t x = 0; x < colour->width; ++x) {
            uint32_t a = 255;
            ReadBaseImagePixel(colour, (uint32_t)x, (uint32_t)y, nullptr, nullptr, nullptr, &a);
            if (a != 255)
                return 1;
        }
    return 0;
}

// Everything one read has made so far, with image -1 for none; a failure frees it all through
// ReleaseTextureFileSet, and on success each part passes to the caller's outputs.
struct TextureFileSet {
    void *colourData, *alphaData;
    int32_t colourSize, alphaSize;
    char *colourCopy, *alphaCopy;
    int32_t image;
};

static void ReleaseTextureFileSet(TextureFileSet *set)
{
    TrackedFree(set->colourCopy);
    TrackedFree(set->alphaCopy);
    // Only an image that was made is deleted.
    if (set->image != -1)
        DeleteImage(set->image, 0);
    TrackedFree(set->colourData);
    TrackedFree(set->alphaData);
    *set = TextureFileSet{nullptr, nullptr, 0, 0, nullptr, nullptr, -1};
}

static int FailTextureRead(TextureFileSet *set)
{
    ReleaseTextureFileSet(set);
    return -1;
}

// Steps 3 and 4 of the read: both files with their fallbacks. 0 or -1.
static int ReadColourAndAlpha(TextureFileSet *set, const wchar_t *colourPath, const wchar_t *alphaPath,
                              const TextureFileReader *reader)
{
    // A colour file that cannot be read is logged and replaced by the white file; only a failed
    // copy of that fails the read.
    if (colourPath != nullptr && ReadOneTextureFile(colourPath, reader, &set->colourData, &set->colourSize) != 0) {
        AppendLogFormatWide(L"Load Texture Error : カラーチャンネル画像ファイル %ls の読み込みに失敗しました\n", colourPath);
        if (UseWhiteFallback(&set->colourData, &set->colourSize) != 0)
            return -1;
    }
    if (alphaPath != nullptr) {
        // An alpha file named by the caller gets the same fallback.
        if (ReadOneTextureFile(alphaPath, reader, &set->alphaData, &set->alphaSize) != 0) {
            AppendLogFormatWide(L"Load Texture Error : アルファチャンネル用テクスチャファイル %ls の読み込みに失敗しました\n",
                                alphaPath);
            if (UseWhiteFallback(&set->alphaData, &set->alphaSize) != 0)
                return -1;
        }
    } else if (colourPath != nullptr) {
        // The "_a" companion is optional: missing, it is simply not there.
        // A name too long for it could not be read anyway.
        wchar_t derived[TEXTURE_PATH_BYTES + 3];
        // The derived "_a" file is tried only when its name fits; a failed read just leaves no
        // alpha picture.
        if (DeriveAlphaTexturePath(colourPath, derived, TEXTURE_PATH_BYTES + 3) == 0 &&
            ReadOneTextureFile(derived, reader, &set->alphaData, &set->alphaSize) != 0) {
            set->alphaData = nullptr;
            set->alphaSize = 0;
        }
    }
    return 0;
}

// The decoded pictures into a new image with a full mip chain, without the
// transparent colour turned into alpha.
static int32_t MakeTextureImage(BASEIMAGE *colour, BASEIMAGE *alpha)
{
    // New images get a full mip chain only for this make; the setting is put back so later images
    // are not affected.
    SetNewImageMipLevels(1, -1);
    const int32_t suppressed = g_DrawSettings.Transparency.TransparentToAlphaSuppressed;
    AllowTransparentToAlpha(0);
    const int32_t image = MakeImageFromPixels(colour, alpha, 1, 0, 1);
    // The saved flag is written back directly, restoring whatever the caller had.
    g_DrawSettings.Transparency.TransparentToAlphaSuppressed = suppressed;
    SetNewImageMipLevels(0, -1);
    return image;
}

// Returns 0 with every output owned by the caller, or -1 with the data outputs null, sizes 0,
// image -1 and nothing held. hasAlpha and both path copy pointers may be null.
int ReadTextureImageFiles(void **colourData, int32_t *colourSize, void **alphaData, int32_t *alphaSize,
                          int32_t *image, int32_t *hasAlpha, char **colourPathCopy, char **alphaPathCopy,
                          const wchar_t *colourPath, const wchar_t *alphaPath, const wchar_t *folder,
                          int bumpToNormal, float bumpScale, int flip, const TextureFileReader *reader)
{
    TextureFileSet set = {nullptr, nullptr, 0, 0, nullptr, nullptr, -1};
    if (colourPathCopy != nullptr)
        *colourPathCopy = nullptr;
    if (alphaPathCopy != nullptr)
        *alphaPathCopy = nullptr;
    *colourData = *alphaData = nullptr;
    *colourSize = *alphaSize = 0;
    *image = -1;

    // Relative path copies are made only when both an out pointer and a folder are given; a failed
    // copy fails the whole read.
    if (colourPath != nullptr && colourPathCopy != nullptr && folder != nullptr &&
        CopyRelativePath(colourPath, folder, &set.colourCopy) != 0) {
        AppendLogFormat("Load Texture Error : テクスチャ用のカラー画像ファイルパスを保存するメモリ領域の確保に失敗しました\n");
        return FailTextureRead(&set);
    }
    if (alphaPath != nullptr && alphaPathCopy != nullptr && folder != nullptr &&
        CopyRelativePath(alphaPath, folder, &set.alphaCopy) != 0) {
        AppendLogFormat("Load Texture Error : テクスチャ用のアルファ画像ファイルパスを保存するメモリ領域の確保に失敗しました\n");
        return FailTextureRead(&set);
    }
    if (ReadColourAndAlpha(&set, colourPath, alphaPath, reader) != 0)
        return FailTextureRead(&set);

    BASEIMAGE colour = {}, alpha = {};
    if (PrepareTextureImage(&colour, &alpha, set.colourData, set.colourSize, set.alphaData, set.alphaSize,
                            bumpToNormal, bumpScale, flip) != 0) {
        AppendLogFormat("Load Texture Error : テクスチャ用の BASEIMAGE の作成に失敗しました\n");
        return FailTextureRead(&set);
    }
    // The alpha picture is passed only when alpha bytes exist.
    set.image = MakeTextureImage(&colour, set.alphaData != nullptr ? &alpha : nullptr);
    // hasAlpha is 1 whenever alpha bytes exist, even the white fallback or a derived "_a" file;
    // otherwise the colour picture is scanned.
    const int32_t alphaFlag = set.alphaData != nullptr ? 1 : ColourHasAlpha(&colour);
    ReleaseBaseImagePixels(&colour);
    ReleaseBaseImagePixels(&alpha);
    // The pictures are already released, so a failed make only frees what the set holds.
    if (set.image == -1)
        return FailTextureRead(&set);

    *colourData = set.colourData;
    *colourSize = set.colourSize;
    *alphaData = set.alphaData;
    *alphaSize = set.alphaSize;
    *image = set.image;
    if (hasAlpha != nullptr)
        *hasAlpha = alphaFlag;
    if (colourPathCopy != nullptr)
        *colourPathCopy = set.colourCopy;
    if (alphaPathCopy != nullptr)
        *alphaPathCopy = set.alphaCopy;
    return 0;
}

// ---- Decoding ----

// The device's largest texture side. Without a device only the test
// hook's value is known (the hook also sets the caps of a new device).
static int32_t MaxTextureSide(bool height)
{
    // A non-zero test hook value wins over the device caps.
    if (g_DeviceTestHooks.MaxTextureSize != 0)
        return g_DeviceTestHooks.MaxTextureSize;
    const D3DCAPS9 &caps = g_GraphicsDevice.Caps;
    return (int32_t)(height ? caps.MaxTextureHeight : caps.MaxTextureWidth);
}

static int32_t PowerOfTwoAtLeast(int32_t value)
{
    // Smallest power of two at least value: 300 gives 512, 256 stays 256, zero or negative gives
    // 1; the cap at 0x40000000 keeps the shift from overflowing.
    int32_t p = 1;
    while (p < value && p < 0x40000000)
        p <<= 1;
    return p;
}

// Powers of two in both directions (rescaled bilinearly), then the flip.
static int FitPowerOfTwo(BASEIMAGE *image, int flip)
{
    int32_t w2 = PowerOfTwoAtLeast(image->width), h2 = PowerOfTwoAtLeast(image->height);
    if (w2 != image->width || h2 != image->height) {
        // Only non-powers-of-two are resized, with each side limited to half the device's largest:
        // 300 wide with a 1024 limit goes to 512, with a 512 limit to 256. An image already a
        // power of two keeps its size.
        const int32_t halfW = MaxTextureSide(false) / 2, halfH = MaxTextureSide(true) / 2;
        if (halfW > 0 && halfW < w2)
            w2 = halfW;
        if (halfH > 0 && halfH < h2)
            h2 = halfH;
        BASEIMAGE scaled = {};
        // The scaled image takes the original's format.
        if (AllocBaseImageLike(w2, h2, image, &scaled) != 0)
            return -1;
        ScaleBaseImageRect(0, 0, image->width, image->height, image, 0, 0, w2, h2, &scaled, 1);
        // The original pixels are released only after scaling from them.
        ReleaseBaseImagePixels(image);
        *image = scaled;
    }
    // The flip comes after any resize, so it works on the final size.
    if (flip)
        FlipBaseImageVertical(image);
    return 0;
}

// A height map (red channel) into a normal map, neighbours wrapping round.
static int HeightToNormalMap(BASEIMAGE *colour, float scale)
{
    // The clamp keeps the vector below from being all zero, as it would be with scale 0.
    if (scale < 0.000001f)
        scale = 0.000001f;
    BASEIMAGE normal = {};
    if (AllocBaseImageXrgb32(colour->width, colour->height, &normal) != 0)
        return -1;
    const int32_t w = colour->width, h = colour->height;
    // The red value is the height; differences are divided by 255 below.
    auto height = [colour](int32_t x, int32_t y) {
        uint32_t r = 0;
        ReadBaseImagePixel(colour, (uint32_t)x, (uint32_t)y, &r, nullptr, nullptr, nullptr);
        return (int32_t)r;
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t here = height(x, y);
            // The right neighbour wraps to column 0 at the last column, the lower one to row 0;
            // with here = 100 and right = 151, gx = 51/255 = 0.2.
            const float gx = (float)(height(x + 1 < w ? x + 1 : 0, y) - here) / 255.0f;
            const float gy = (float)(height(x, y + 1 < h ? y + 1 : 0) - here) / 255.0f;
            // A flat area gives (0, 0, scale²), straight up; steeper slopes tip the vector against
            // the gradient.
            const Vector3 n = Vec3NormalizeOf(-scale * gx, -scale * gy, scale * scale);
            // Written as words: the X8R8G8B8 packer would fill the spare byte.
            const uint32_t pixel = (uint32_t)FloatToInt((n.x + 1.0f) * 127.5f) << 16 |
                                   (uint32_t)FloatToInt((n.y + 1.0f) * 127.5f) << 8 |
                                   (uint32_t)FloatToInt((n.z + 1.0f) * 127.5f);
            // Each part of -1..1 becomes (c + 1) * 127.5, so 0 gives 127.5 and 1 gives 255; the
            // pixel lands at its row pitch and 4 bytes per column.
            CopyBytes((uint8_t *)normal.pixels + (ptrdiff_t)y * normal.pitch + (ptrdiff_t)x * 4, &pixel, 4);
        }
    // The height map is released and replaced by the normal map.
    ReleaseBaseImagePixels(colour);
    *colour = normal;
    return 0;
}

// The white file stands in for a file that could not be read. Beside an
// image of another size it takes that size: the alpha image must match the
// colour image, and a missing file is to give white, not a failure.
static bool IsWhiteFallback(const void *data, int32_t size)
{
    // Compared by size and bytes, so a file identical to the table counts as the fallback too.
    return data != nullptr && size == (int32_t)sizeof MODEL_WHITE_TGA &&
           !BytesDiffer(data, MODEL_WHITE_TGA, (int32_t)sizeof MODEL_WHITE_TGA);
}

static int WhiteOfSize(BASEIMAGE *white, const BASEIMAGE *other)
{
    BASEIMAGE sized = {};
    // The new image has white's format and the other image's size; each row's pixel bytes are set
    // to 0xFF, with pitch padding left as allocated.
    if (AllocBaseImageLike(other->width, other->height, white, &sized) != 0)
        return -1;
    for (int32_t y = 0; y < sized.height; ++y)
        FillBytes((uint8_t *)sized.pixels + (ptrdiff_t)y * sized.pitch, 0xFF,
                  sized.width * sized.format.bytesPerPixel);
    ReleaseBaseImagePixels(white);
    *white = sized;
    return 0;
}

static int MatchWhiteFallback(BASEIMAGE *colour, BASEIMAGE *alpha, const void *colourData, int32_t colourSize,
                              const void *alphaData, int32_t alphaSize)
{
    // Nothing to do unless both files exist and their sizes differ.
    if (colourData == nullptr || alphaData == nullptr ||
        (colour->width == alpha->width && colour->height == alpha->height))
        return 0;
    const bool whiteColour = IsWhiteFallback(colourData, colourSize), whiteAlpha = IsWhiteFallback(alphaData, alphaSize);
    // Only a lone white side is resized; both white or neither leaves the sizes as loaded.
    if (whiteAlpha && !whiteColour)
        return WhiteOfSize(alpha, colour);
    if (whiteColour && !whiteAlpha)
        return WhiteOfSize(colour, alpha);
    return 0;
}

static int FailPrepare(BASEIMAGE *colour, BASEIMAGE *alpha)
{
    ReleaseBaseImagePixels(colour);
    ReleaseBaseImagePixels(alpha);
    return -1;
}

int PrepareTextureImage(BASEIMAGE *colour, BASEIMAGE *alpha, const void *colourData, int32_t colourSize,
                        const void *alphaData, int32_t alphaSize, int bumpToNormal, float bumpScale, int flip)
{
    *colour = BASEIMAGE{};
    *alpha = BASEIMAGE{};
    if (colourData == nullptr && alphaData == nullptr)
        return -1; // no file gives no size
    // Each file is decoded on its own; a failure frees whatever was decoded so far.
    if (colourData != nullptr && LoadImageToBaseImage(nullptr, colourData, colourSize, 1, colour, 0) != 0)
        return FailPrepare(colour, alpha);
    if (alphaData != nullptr && LoadImageToBaseImage(nullptr, alphaData, alphaSize, 1, alpha, 0) != 0)
        return FailPrepare(colour, alpha);
    if (MatchWhiteFallback(colour, alpha, colourData, colourSize, alphaData, alphaSize) != 0)
        return FailPrepare(colour, alpha);
    // Without a colour file the colour picture is plain white at the alpha picture's size.
    if (colourData == nullptr) {
        if (AllocBaseImageXrgb32(alpha->width, alpha->height, colour) != 0)
            return FailPrepare(colour, alpha);
        for (int32_t y = 0; y < colour->height; ++y)
            FillBytes((uint8_t *)colour->pixels + (ptrdiff_t)y * colour->pitch, 0xFF, colour->width * 4);
    }
    // The height conversion comes before the resize, so the gradients use the file's own pixels.
    if (bumpToNormal && HeightToNormalMap(colour, bumpScale) != 0)
        return FailPrepare(colour, alpha);
    // Each decoded file is resized and flipped separately.
    if (colourData != nullptr && FitPowerOfTwo(colour, flip) != 0)
        return FailPrepare(colour, alpha);
    if (alphaData != nullptr && FitPowerOfTwo(alpha, flip) != 0)
        return FailPrepare(colour, alpha);
    return 0;
}

// ---- Filling a texture or an override ----

// The paths of a load as UTF-16, in caller-owned buffers. The narrow forms
// are in the ANSI code page; a narrow path that does not fit is marked so
// that it is not read under a cut name.
struct TexturePaths {
    // The buffers live in the struct, so the path pointers stay valid as long as it does.
    wchar_t folder[MODEL_TEXT_UNITS], colour[MODEL_TEXT_UNITS], alpha[MODEL_TEXT_UNITS];
    const wchar_t *folderPath, *colourPath, *alphaPath;
};

static void ConvertTexturePaths(TexturePaths *p, const char *folder, const char *colourPath,
                                const char *alphaPath, const wchar_t *colourWide, const wchar_t *alphaWide)
{
    // A folder that does not convert becomes null, and then no relative path copies are made.
    p->folderPath = folder != nullptr && NarrowToWideCut(CP_ACP, folder, p->folder, MODEL_TEXT_UNITS) >= 0
                        ? p->folder
                        : nullptr;
    // Wide paths are taken as given and the narrow ones ignored; a null alphaWide leads to the
    // derived "_a" file.
    if (colourWide != nullptr) {
        p->colourPath = colourWide;
        p->alphaPath = alphaWide;
        return;
    }
    p->colourPath = p->alphaPath = nullptr;
    if (colourPath != nullptr) {
        // A name that does not fit gets a character no file name holds.
        if (NarrowToWideCut(CP_ACP, colourPath, p->colour, MODEL_TEXT_UNITS - 1) < 0)
            AppendWideStringBounded(p->colour, MODEL_TEXT_UNITS, L"|");
        // The '|' appended above fits because the conversion was given one unit less than the
        // buffer.
        p->colourPath = p->colour;
    }
    if (alphaPath != nullptr) {
        if (NarrowToWideCut(CP_ACP, alphaPath, p->alpha, MODEL_TEXT_UNITS - 1) < 0)
            AppendWideStringBounded(p->alpha, MODEL_TEXT_UNITS, L"|");
        p->alphaPath = p->alpha;
    }
}

// The parts a load hands back, owned by the caller once the read succeeds.
struct LoadedTexture {
    void *colourData, *alphaData;
    int32_t colourSize, alphaSize;
    int32_t image;
    char *colourCopy, *alphaCopy;
};

// No reader is given, so files come from disk, and hasAlpha is not asked for.
static int ReadTextureForLoad(ModelBaseData *base, LoadedTexture *out, const char *colourPath,
                              const char *alphaPath, const wchar_t *colourWide, const wchar_t *alphaWide,
                              int bumpToNormal, float bumpScale, int flip)
{
    TexturePaths paths;
    ConvertTexturePaths(&paths, base != nullptr ? base->folder : nullptr, colourPath, alphaPath, colourWide,
                        alphaWide);
    return ReadTextureImageFiles(&out->colourData, &out->colourSize, &out->alphaData, &out->alphaSize,
                                 &out->image, nullptr, &out->colourCopy, &out->alphaCopy, paths.colourPath,
                                 paths.alphaPath, paths.folderPath, bumpToNormal, bumpScale, flip, nullptr);
}

// A path copy goes in only with the bytes of its file; one left over is freed.
static void KeepPathCopy(bool keep, char *copy, char **slot, int32_t *ownedFlag)
{
    if (!keep) {
        TrackedFree(copy);
        return;
    }
    // A null flag means the slot is always owned and the old string freed; a zero flag means it
    // belongs elsewhere and is left alone.
    if (ownedFlag == nullptr || *ownedFlag)
        TrackedFree(*slot);
    *slot = copy;
    if (ownedFlag != nullptr)
        *ownedFlag = 1;
}

// The new image first, then the old one goes: each reload would otherwise
// hold one more image slot.
static void ReplaceImage(int32_t *slot, int32_t image)
{
    const int32_t previous = *slot;
    *slot = image;
    // Nothing is deleted when the handle is unchanged or the old one is not a valid image.
    if (previous != image && IsValidImage(previous))
        DeleteImage(previous, 0);
}

int LoadModelTexture(ModelBaseData *base, ModelTexture *texture, const char *colourPath, const char *alphaPath,
                     const wchar_t *colourPathWide, const wchar_t *alphaPathWide, int bumpToNormal,
                     float bumpScale, int flip)
{
    LoadedTexture t = {};
    // On failure the texture is left untouched and the log call's result is returned.
    if (ReadTextureForLoad(base, &t, colourPath, alphaPath, colourPathWide, alphaPathWide, bumpToNormal,
                           bumpScale, flip) != 0)
        return AppendLogTextFormat("Load Texture Error : テクスチャ %s 用の読み込みに失敗しました\n",
                                   texture->name != nullptr ? texture->name : "");
    // The old kept bytes give way to the new ones; null alpha bytes mean no alpha file is kept.
    TrackedFree(texture->colourFileData);
    TrackedFree(texture->alphaFileData);
    texture->colourFileData = t.colourData;
    texture->colourFileSize = t.colourSize;
    texture->alphaFileData = t.alphaData;
    texture->alphaFileSize = t.alphaSize;
    // A path copy is stored only when its file's bytes came back.
    KeepPathCopy(t.colourData != nullptr, t.colourCopy, &texture->colourPath, &texture->colourPathOwned);
    KeepPathCopy(t.alphaData != nullptr, t.alphaCopy, &texture->alphaPath, &texture->alphaPathOwned);
    ReplaceImage(&texture->image, t.image);
    texture->bumpToNormal = bumpToNormal;
    texture->bumpScale = bumpScale;
    // The size is read from the new image, after any power-of-two resize.
    GetTargetSize(t.image, &texture->width, &texture->height);
    return 0;
}

int LoadInstanceTexture(ModelBaseData *base, TextureOverride *texture, const char *colourPath,
                        const char *alphaPath, const wchar_t *colourPathWide, const wchar_t *alphaPathWide,
                        int bumpToNormal, float bumpScale, int flip)
{
    LoadedTexture t = {};
    if (ReadTextureForLoad(base, &t, colourPath, alphaPath, colourPathWide, alphaPathWide, bumpToNormal,
                           bumpScale, flip) != 0)
        return AppendLogTextFormat("Load Texture Error : テクスチャの読み込みに失敗しました\n");
    // Only an override in use holds blocks allocated here, so those are freed and cleared before
    // the new values go in.
    if (texture->inUse) {
        TrackedFree(texture->colourFileData);
        TrackedFree(texture->alphaFileData);
        TrackedFree(texture->colourPath);
        TrackedFree(texture->alphaPath);
        texture->colourFileData = texture->alphaFileData = nullptr;
        texture->colourPath = texture->alphaPath = nullptr;
    }
    texture->colourFileData = t.colourData;
    texture->colourFileSize = t.colourSize;
    texture->alphaFileData = t.alphaData;
    texture->alphaFileSize = t.alphaSize;
    KeepPathCopy(t.colourData != nullptr, t.colourCopy, &texture->colourPath, nullptr);
    KeepPathCopy(t.alphaData != nullptr, t.alphaCopy, &texture->alphaPath, nullptr);
    ReplaceImage(&texture->image, t.image);
    texture->bumpToNormal = bumpToNormal;
    texture->bumpScale = bumpScale;
    GetTargetSize(t.image, &texture->width, &texture->height);
    // Marked in use last; FreeOverrides and ReloadModelTextures look only at overrides in use.
    texture->inUse = 1;
    return 0;
}

// ---- Default textures ----

// Column i grey i.
static int FillToonRamp(BASEIMAGE *image)
{
    // 256 by 8 pixels; column 128 holds 0x808080 in every row, with the spare byte 0.
    if (AllocBaseImageXrgb32(256, 8, image) != 0)
        return -1;
    for (int32_t y = 0; y < 8; ++y) {
        uint32_t *row = (uint32_t *)((uint8_t *)image->pixels + (ptrdiff_t)y * image->pitch);
        for (uint32_t i = 0; i < 256; ++i)
            row[i] = i | i << 8 | i << 16;
    }
    return 0;
}

// Returns the new image handle, or -1 when the pixels cannot be allocated.
int MakeToonRampTexture()
{
    BASEIMAGE ramp = {};
    if (FillToonRamp(&ramp) != 0)
        return -1;
    const int32_t suppressed = g_DrawSettings.Transparency.TransparentToAlphaSuppressed;
    AllowTransparentToAlpha(0);
    const int image = MakeImageFromPixelsPlain(&ramp);
    g_DrawSettings.Transparency.TransparentToAlphaSuppressed = suppressed;
    ReleaseBaseImagePixels(&ramp);
    return image;
}

int RemakeToonRampTexture(int image)
{
    BASEIMAGE ramp = {};
    if (FillToonRamp(&ramp) != 0)
        return -1;
    // Refills an existing handle, as after a lost device, and returns that same handle.
    RemakeImageFromPixelsPlain(&ramp, image);
    ReleaseBaseImagePixels(&ramp);
    return image;
}

// -2 asks for the ramp, -1 for the toon texture, anything else gives -1; both are made on first
// request and kept in g_ModelLists.
int GetDefaultModelTexture(int which)
{
    ModelLists &m = g_ModelLists;
    if (which == -2) {
        // A non-zero result from the size query is taken as no image, so a new ramp is made.
        if (GetTargetSize(m.defaultRampTexture, nullptr, nullptr) != 0) {
            m.defaultRampTexture = MakeToonRampTexture();
            BeginSceneIfNeeded();
        }
        return m.defaultRampTexture;
    }
    if (which != -1)
        return -1;
    if (GetTargetSize(m.defaultToonTexture, nullptr, nullptr) == 0)
        return m.defaultToonTexture;
    const int32_t suppressed = g_DrawSettings.Transparency.TransparentToAlphaSuppressed;
    AllowTransparentToAlpha(0);
    // The toon texture comes from the in-memory file, with colour-to-alpha conversion off while it
    // is made.
    m.defaultToonTexture = MakeImageFromMemoryFiles(MODEL_TOON_TGA, (int)sizeof MODEL_TOON_TGA, nullptr, 0, 1, 0);
    g_DrawSettings.Transparency.TransparentToAlphaSuppressed = suppressed;
    BeginSceneIfNeeded();
    return m.defaultToonTexture;
}

} // namespace Vornel
