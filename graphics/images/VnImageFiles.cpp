// Image files and decoded pictures into image handles: loading with the
// alpha companion, memory files, pixel pictures, files no decoder reads
// handed to the movie player, and the options that apply to images made
// afterwards.
#include "graphics/VnGraphicsInternal.h"
#include "system/VnSystem.h"

#include <string.h>

namespace Vornel {

namespace {

// The decoded pictures of one load, released with the record.
struct DecodedPair {
    // Both pictures start zeroed. Result decides what the destructor disposes, so every early
    // return releases exactly what the decode produced.
    BASEIMAGE Color = {}, Alpha = {};
    int Result = -1; // -1 nothing, 0 both, 1 colour only
    // The alpha picture is handed on only when the decode produced both pictures, so callers never
    // see an Alpha that was not filled.
    BASEIMAGE *AlphaOrNull() { return Result == 0 ? &Alpha : nullptr; }
    void Mirror()
    {
        MirrorBaseImage(&Color);
        if (Result == 0)
            MirrorBaseImage(&Alpha);
    }
    // An image file and an optional alpha file in memory, mirrored when asked.
    int DecodeMemory(const void *data, int size, const void *alphaData, int alphaSize, int mirror)
    {
        // The buffers go to LoadImageWithAlpha with a null path. Result keeps its value even when
        // mirroring follows, so the destructor still knows what to free.
        Result = LoadImageWithAlpha(nullptr, data, size, 1, alphaData, alphaSize, 1, &Color, &Alpha, 0);
        if (Result >= 0 && mirror == 1)
            Mirror();
        return Result;
    }
    // Result -1 frees nothing, 1 frees the colour picture only, and 0 frees both.
    ~DecodedPair()
    {
        if (Result >= 0)
            DisposeBaseImage(&Color);
        if (Result == 0)
            DisposeBaseImage(&Alpha);
    }
};

// Alpha is read but ignored. The pixel is packed as 0xRRGGBB and compared with the key, so r 0xFF,
// g 0, b 0xFF matches a key of 0xFF00FF.
bool IsTransparentPixel(BASEIMAGE *p, int x, int y, uint32_t key)
{
    uint32_t r, g, b, a;
    ReadBaseImagePixel(p, (uint32_t)x, (uint32_t)y, &r, &g, &b, &a);
    return ((r << 16) | (g << 8) | b) == key;
}

// An A8R8G8B8 copy whose transparent pixels have alpha 0 and the colour of
// an opaque neighbour, so that filtering does not fringe with the key.
void BleedTransparentEdges(BASEIMAGE *picture, BASEIMAGE *copy, uint32_t key)
{
    // The first pass copies every pixel. Key pixels get alpha 0, and the rest keep their alpha
    // when the picture has alpha bits, or get 255 when it does not.
    const int w = picture->width, h = picture->height;
    const bool hasAlpha = picture->format.alphaBits != 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t r, g, b, a;
            ReadBaseImagePixel(picture, (uint32_t)x, (uint32_t)y, &r, &g, &b, &a);
            const bool key_ = ((r << 16) | (g << 8) | b) == key;
            WriteBaseImagePixel(copy, (uint32_t)x, (uint32_t)y, r, g, b, key_ ? 0 : hasAlpha ? a : 255);
        }
    static const int STEPS[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    // The second pass has each opaque pixel paint its colour into its key-coloured
    // four-neighbours, still at alpha 0. A key pixel with several opaque neighbours ends with the
    // colour of the last one in scan order, which is the one below when that one is opaque. The
    // tests read the source picture, not the copy, so the bleed reaches only one pixel deep.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (IsTransparentPixel(picture, x, y, key))
                continue;
            uint32_t r, g, b, a;
            ReadBaseImagePixel(picture, (uint32_t)x, (uint32_t)y, &r, &g, &b, &a);
            for (const auto &step : STEPS) {
                const int nx = x + step[0], ny = y + step[1];
                if (nx < 0 || ny < 0 || nx >= w || ny >= h || !IsTransparentPixel(picture, nx, ny, key))
                    continue;
                WriteBaseImagePixel(copy, (uint32_t)nx, (uint32_t)ny, r, g, b, 0);
            }
        }
}

void MirrorPictures(BASEIMAGE *color, BASEIMAGE *alpha)
{
    MirrorBaseImage(color);
    if (alpha != nullptr)
        MirrorBaseImage(alpha);
}

void RecomputeMasks(BASEIMAGE *color, BASEIMAGE *alpha)
{
    RecomputeUnusedBitsMask(&color->format);
    if (alpha != nullptr)
        RecomputeUnusedBitsMask(&alpha->format);
}

} // namespace

// A flag of 0 becomes 1 in the unused argument. The image is loaded with no mirroring and with
// movie mode 0.
int LoadImageFile(const char *path, int flag) { return LoadImageFileToHandle(path, flag == 0, 0, 0); }

int LoadImageFileToHandle(const char *path, int unused, int mirror, int movieMode)
{
    // This returns -1 until the screen is started.
    if (!g_ScreenSettings.Started)
        return -1;
    WaitWhileInactive();
    DecodedPair pair;
    pair.Result = LoadImageWithAlpha(path, nullptr, 0, 0, nullptr, 0, 0, &pair.Color, &pair.Alpha, 0);
    // When no decoder reads the file, the path goes to the movie player's OpenImage hook with
    // movieMode, and the hook's result is returned. Without a hook the result is -1.
    if (pair.Result < 0)
        return g_MovieImageHooks.OpenImage != nullptr ? g_MovieImageHooks.OpenImage(path, movieMode) : -1;
    if (mirror == 1)
        pair.Mirror();
    // The pair was already mirrored above. mirrorAllowed 0 keeps MakeImageFromPixels from
    // mirroring it back.
    const int image = MakeImageFromPixels(&pair.Color, pair.AlphaOrNull(), unused, mirror, 0);
    if (image != -1) {
        // A name that does not fit leaves the image without a restore.
        SetImageSourceName(image, path, -1);
        LookupImageRecord(image)->SourceMirrored = mirror;
    }
    return image;
}

// Nothing records a source name here. DecodeMemory has already done any mirroring, and
// mirrorAllowed 0 prevents a second one.
int MakeImageFromMemoryFiles(const void *data, int size, const void *alphaData, int alphaSize, int unused,
                             int mirror)
{
    DecodedPair pair;
    if (pair.DecodeMemory(data, size, alphaData, alphaSize, mirror) < 0)
        return -1;
    return MakeImageFromPixels(&pair.Color, pair.AlphaOrNull(), unused, mirror, 0);
}

// The decoded pictures must match the existing image's size, or RemakeImageFromPixels returns -1.
int RemakeImageFromMemoryFiles(const void *data, int size, int image, const void *alphaData, int alphaSize,
                               int unused, int mirror)
{
    DecodedPair pair;
    if (pair.DecodeMemory(data, size, alphaData, alphaSize, mirror) < 0)
        return -1;
    return RemakeImageFromPixels(&pair.Color, pair.AlphaOrNull(), image, unused, mirror, 0);
}

int MakeImageFromPixels(const BASEIMAGE *colorIn, const BASEIMAGE *alphaIn, int unused, int mirror, int mirrorAllowed)
{
    // The caller's pictures are mirrored (and back) and their masks renewed.
    BASEIMAGE *color = const_cast<BASEIMAGE *>(colorIn);
    BASEIMAGE *alpha = const_cast<BASEIMAGE *>(alphaIn);
    ImageTransparencyOptions &t = g_DrawSettings.Transparency;
    BASEIMAGE copy = {};
    BASEIMAGE *picture = color;
    // The keyed copy is used only when TransparentToAlpha is 1, the option is not suppressed, and
    // AllocBaseImageArgb32 returns 0. Otherwise the caller's picture is used as it is.
    if (t.TransparentToAlpha == 1 && !t.TransparentToAlphaSuppressed &&
        AllocBaseImageArgb32(color->width, color->height, &copy) == 0) {
        BleedTransparentEdges(color, &copy, t.TransparentColor & 0xFFFFFF);
        picture = &copy;
    }
    RecomputeMasks(picture, alpha);
    // The global transparent colour is changed only while this image is made. It is restored below
    // whether or not the creation succeeded.
    const uint32_t savedColor = t.TransparentColor;
    // With ColorFromPixel set, the top-left pixel's colour becomes the transparent colour, masked
    // to 24 bits.
    if (g_DrawSettings.Options.ColorFromPixel == 1)
        t.TransparentColor = ReadBaseImageArgb(picture, 0, 0) & 0xFFFFFF;
    // Mirroring needs both mirrorAllowed and mirror at 1. The pictures are mirrored back after the
    // fill, so the caller's pictures keep their orientation.
    const bool mirrored = mirrorAllowed == 1 && mirror == 1;
    if (mirrored)
        MirrorPictures(picture, alpha);
    // CreateImageFromPixels defers the new textures' clears, and the refill does them during its
    // fill. FinishPendingClears runs even after a failed creation, so the wait always ends.
    const int image = CreateImageFromPixels(picture, alpha, unused);
    if (image != -1)
        RefillImageFromBase(nullptr, nullptr, nullptr, nullptr, 0, picture, alpha, 0, 0, image, 0);
    FinishPendingClears();
    t.TransparentColor = savedColor;
    if (mirrored)
        MirrorPictures(picture, alpha);
    // Only a copy that was actually allocated is disposed.
    if (picture == &copy)
        DisposeBaseImage(&copy);
    return image;
}

int MakeImageFromColorPixels(const BASEIMAGE *color, int unused, int mirror, int mirrorAllowed)
{
    return MakeImageFromPixels(color, nullptr, unused, mirror, mirrorAllowed);
}

// The unused argument is 1, with no mirroring.
int MakeImageFromPixelsPlain(const BASEIMAGE *color) { return MakeImageFromPixels(color, nullptr, 1, 0, 1); }

int RemakeImageFromPixels(const BASEIMAGE *colorIn, const BASEIMAGE *alphaIn, int image, int, int mirror,
                          int mirrorAllowed)
{
    BASEIMAGE *color = const_cast<BASEIMAGE *>(colorIn);
    BASEIMAGE *alpha = const_cast<BASEIMAGE *>(alphaIn);
    // Masks are renewed before the size check, so a rejected call still changes the caller's
    // format masks.
    RecomputeMasks(color, alpha);
    ImageRecord *record = LookupImageRecord(image);
    // The colour picture, and the alpha picture when given, must exactly match the record's width
    // and height.
    if (record == nullptr || color->width != record->Width || color->height != record->Height ||
        (alpha != nullptr && (alpha->width != record->Width || alpha->height != record->Height)))
        return -1;
    ImageTransparencyOptions &t = g_DrawSettings.Transparency;
    const uint32_t savedColor = t.TransparentColor;
    if (g_DrawSettings.Options.ColorFromPixel == 1) {
        t.TransparentColor = ReadBaseImageArgb(color, 0, 0) & 0xFFFFFF;
        // The colour is also given to the image, byte by byte. For example, 0x00FF8040 becomes
        // 255, 128 and 64.
        SetImageTransparentColor(image, (t.TransparentColor >> 16) & 0xFF, (t.TransparentColor >> 8) & 0xFF,
                                 t.TransparentColor & 0xFF);
    }
    const bool mirrored = mirrorAllowed == 1 && mirror == 1;
    if (mirrored)
        MirrorPictures(color, alpha);
    // The refill's result is not checked. Once the size check passes, this function returns 0.
    RefillImageFromBase(nullptr, nullptr, nullptr, nullptr, 0, color, alpha, 0, 0, image, 0);
    t.TransparentColor = savedColor;
    if (mirrored)
        MirrorPictures(color, alpha);
    return 0;
}

int RemakeImageFromColorPixels(const BASEIMAGE *color, int image, int unused, int mirror, int mirrorAllowed)
{
    return RemakeImageFromPixels(color, nullptr, image, unused, mirror, mirrorAllowed);
}

int RemakeImageFromPixelsPlain(const BASEIMAGE *color, int image)
{
    return RemakeImageFromPixels(color, nullptr, image, 1, 0, 1);
}

// ---- Options for new images ----

int SetNewImageDrawable(int flag)
{
    // This is read when later images are set up. Existing images do not change.
    g_DrawSettings.Options.Drawable = flag;
    return 0;
}
int GetNewImageDrawable() { return g_DrawSettings.Options.Drawable; }

int SetBlankImageAlpha(int flag)
{
    g_DrawSettings.Options.BlankImageAlpha = flag;
    return 0;
}
int GetBlankImageAlpha() { return g_DrawSettings.Options.BlankImageAlpha; }

int SetNewImageAlphaTest(int flag)
{
    g_DrawSettings.Options.AlphaTest = flag;
    return 0;
}
int GetNewImageAlphaTest() { return g_DrawSettings.Options.AlphaTest; }

int GetNewImageBitDepth() { return g_DrawSettings.Options.BitDepth; }
int GetNewImageSpareFlag() { return g_DrawSettings.Options.SpareFlag; }

int SetNewImageWriteOnly(int flag)
{
    g_DrawSettings.Options.WriteOnly = flag;
    return 0;
}

int AllowTransparentToAlpha(int flag)
{
    // The flag is stored inverted. 0 sets the suppression that MakeImageFromPixels and
    // RefillImageFromBase both test.
    g_DrawSettings.Transparency.TransparentToAlphaSuppressed = flag == 0 ? 1 : 0;
    return 0;
}

int SetNewImageMipLevels(int use, int count)
{
    // The count is kept only when use is 1. Any other value stores 0.
    g_GraphicsDevice.MipLevelOption = use == 1 ? count : 0;
    return 0;
}

} // namespace Vornel
