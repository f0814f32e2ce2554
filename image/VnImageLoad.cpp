// Image loading front end: opens a file or a memory image, offers it to each
// loader in turn, then mirrors it or turns it into DIB bits; pairs a colour
// image with its alpha image.
#include "image/VnImageLoadInternal.h"
#include "core/VnSystemState.h"

#include <string.h>
#include <windows.h>

namespace Vornel {

// Slots for loaders added at run time. RunImageLoaders offers each image to them before the
// built-in table, skips empty slots, and never reads past USER_IMAGE_LOADER_MAX even if count is
// larger.
UserImageLoaderSlots UserImageLoaderTable = {};

// Loaders are tried in this order until one returns 0, so a loader that accepts a file hides the
// ones after it. The null entry ends the walk and must stay last.
const ImageLoaderFunc ImageLoaderTable[] = {
    ReadBmpIntoBaseImage,
    ReadJpegIntoBaseImage,
    ReadPngIntoBaseImage,
    ReadBgraIntoBaseImage,
    ReadTgaIntoBaseImage,
    ReadDdsIntoBaseImage,
    nullptr,
};

// ---- helpers shared by the loaders ----

int LoaderTell(StreamSource *source) { return source->functions.Tell(source->stream); }

int LoaderSeek(StreamSource *source, int offset, int origin)
{
    return source->functions.Seek(source->stream, offset, origin);
}

int LoaderReadExact(StreamSource *source, void *dst, size_t count)
{
    if (count == 0)
        return 0;
    // The ceiling, 0x10000000, fits in an int, so once this test passes the casts below to
    // unsigned and int cannot truncate.
    if (count > kLoaderMaxBytes)
        return -1;
    int before = LoaderTell(source);
    int items = source->functions.Read(dst, 1, (unsigned)count, source->stream);
    if (items != (int)count || LoaderTell(source) - before != (int)count)
        return -1;
    return 0;
}

int LoaderStreamSize(StreamSource *source)
{
    // On a failed seek -1 is returned, and the position is not restored.
    if (LoaderSeek(source, 0, 2) != 0)
        return -1;
    int size = LoaderTell(source);
    if (LoaderSeek(source, 0, 0) != 0)
        return -1;
    return size;
}

// The JPEG source uses this as the bound for every buffer fill, so its reads stop at the stream's
// last byte.
int LoaderStreamEnd(StreamSource *source)
{
    int start = LoaderTell(source);
    LoaderSeek(source, 0, 2);
    int end = LoaderTell(source);
    LoaderSeek(source, start, 0);
    return end;
}

uint8_t *LoaderAlloc(uint64_t size)
{
    // Rejecting before the cast keeps (int)size exact. A zero request gives null, so a loader
    // never gets a block for an empty picture.
    if (size == 0 || size > kLoaderMaxBytes)
        return nullptr;
    return (uint8_t *)TrackedAlloc((int)size, nullptr, 0);
}

uint8_t *LoaderAllocZero(uint64_t size)
{
    if (size == 0 || size > kLoaderMaxBytes)
        return nullptr;
    return (uint8_t *)TrackedAllocZero((int)size, nullptr, 0);
}

void LoaderFree(void *block) { TrackedFree(block); }

// Keeps the colour fields SetupRgb24Format stores and changes only the size and the alpha fields,
// with alpha taking the top byte (mask 0xFF000000).
void SetupLoaderArgb32(PixelFormatInfo *format)
{
    SetupRgb24Format(format);
    format->depth = 32;
    format->bytesPerPixel = 4;
    format->alphaBits = 8;
    format->alphaShift = 24;
    format->alphaMask = 0xFF000000u;
}

// ---- front end ----

// Each loader starts at the stream's start with a zeroed image.
static bool OfferToLoader(ImageLoaderFunc loader, StreamSource *source, BASEIMAGE *image)
{
    // A loader that failed before may have moved the position or filled fields. Without the rewind
    // and the wipe, the next loader would start mid-stream or inherit them.
    LoaderSeek(source, 0, 0);
    memset(image, 0, sizeof *image);
    return loader(source, image) == 0;
}

// Returns 0 as soon as one loader accepts, with its result left in image, and -1 when none does.
int RunImageLoaders(StreamSource *source, BASEIMAGE *image)
{
    int userCount = UserImageLoaderTable.count;
    if (userCount > USER_IMAGE_LOADER_MAX)
        userCount = USER_IMAGE_LOADER_MAX;
    for (int i = 0; i < userCount; i++) {
        if (UserImageLoaderTable.loaders[i] && OfferToLoader(UserImageLoaderTable.loaders[i], source, image))
            return 0;
    }
    for (int i = 0; ImageLoaderTable[i]; i++) {
        if (OfferToLoader(ImageLoaderTable[i], source, image))
            return 0;
    }
    // The last refusing loader may have left fields set, so the caller gets a zeroed image along
    // with the -1.
    memset(image, 0, sizeof *image);
    return -1;
}

namespace {

// Rewrites the decoded image mirrored left to right.
int MirrorDecodedImage(BASEIMAGE *work)
{
    // The converter refuses block-compressed formats, so DXT data is decoded to plain pixels
    // first.
    if (DecodeDxtBaseImage(work) != 0)
        return -1;
    // Both factors go through uint32_t into 64 bits so the product cannot wrap. LoaderAlloc then
    // refuses anything above the ceiling.
    uint64_t size = (uint64_t)(uint32_t)work->pitch * (uint64_t)(uint32_t)work->height;
    uint8_t *mirrored = LoaderAlloc(size);
    if (!mirrored)
        return -1;
    int32_t rect[4] = {0, 0, work->width, work->height};
    // Same format on both sides with mirror set: an 8-bit image goes through the index copy and
    // others through the byte copy, each writing columns reversed. The test is < 0 rather than !=
    // 0 because the index copy returns the highest index it wrote.
    if (ConvertPixelsBetweenFormats(mirrored, work->pitch, &work->format, work->pixels, work->pitch, &work->format,
                                    nullptr, 0, nullptr, 0, 0, rect, 1, 0, 0, 0, 0, 0, 0, 0) < 0) {
        LoaderFree(mirrored);
        return -1;
    }
    // The old block is freed only once the mirrored one is complete. On failure, work keeps its
    // original pixels.
    LoaderFree(work->pixels);
    work->pixels = mirrored;
    return 0;
}

// Hands the decoded image out as DIB bits; the work image's pixels are gone
// afterwards whatever happens (freed, or owned by the caller as the bits).
int HandOutDibBits(BASEIMAGE *work, tagBITMAPINFO **header, void **bits)
{
    if (DecodeDxtBaseImage(work) != 0)
        return -1;
    // Room for the 40-byte bitmap info header followed by a 256-entry colour table of four bytes
    // each.
    tagBITMAPINFO *block = (tagBITMAPINFO *)TrackedAllocZero(40 + 256 * 4, nullptr, 0);
    if (!block)
        return -1;
    *header = block;
    int result = ConvertBaseImageToDibBits(work, block, bits, 0, 0);
    // On failure work still holds its pixels, and DecodeImageSource releases them.
    if (result < 0) {
        TrackedFree(block);
        *header = nullptr;
        *bits = nullptr;
        return -1;
    }
    // A result of 1 leaves work's pixels to be released here. Any other success only zeroes the
    // struct, so the block is not freed and lives on as the caller's bits.
    if (result == 1)
        ReleaseBaseImagePixels(work);
    else
        memset(work, 0, sizeof *work);
    return 0;
}

} // namespace

int DecodeImageSource(const char *path, const void *fileImage, int32_t fileImageSize, int fromMemory, int dib,
                      int mirror, BASEIMAGE *image, tagBITMAPINFO **header, void **bits)
{
    StreamSource source;
    if (!fromMemory) {
        if (!path)
            return -1;
        FileHandle file = OpenDataFile(path, 0, 1, 0);
        if (!file)
            return -1;
        source.functions = *GetFileStreamFunctions();
        source.stream = (uintptr_t)file;
    } else {
        // A negative size is refused; zero is passed on to CreateMemoryStream.
        if (!fileImage || fileImageSize < 0)
            return -1;
        MemoryStream *memory = CreateMemoryStream(fileImage, fileImageSize);
        if (!memory)
            return -1;
        source.functions = *GetMemoryStreamFunctions();
        source.stream = (uintptr_t)memory;
    }
    BASEIMAGE work;
    // RunImageLoaders already zeroed work on failure, so only the stream needs closing.
    if (RunImageLoaders(&source, &work) != 0) {
        source.functions.Close(source.stream);
        return -1;
    }
    // The caller's memory is not touched once the loaders are done with it.
    if (fromMemory)
        source.functions.Close(source.stream);
    int result = 0;
    // Only the value 1 mirrors; other non-zero values are ignored.
    if (mirror == 1 && MirrorDecodedImage(&work) != 0)
        result = -1;
    // On the DIB path image is never written. A null header or bits skips the hand-out, and work's
    // pixels are released below. Otherwise the struct copy hands work's pixel block to the caller.
    if (result == 0 && dib) {
        if (!header || !bits || HandOutDibBits(&work, header, bits) != 0)
            result = -1;
    } else if (result == 0) {
        *image = work;
    }
    if (result != 0)
        ReleaseBaseImagePixels(&work);
    if (!fromMemory)
        source.functions.Close(source.stream);
    return result;
}

int LoadImageToBaseImage(const char *path, const void *fileImage, int32_t fileImageSize, int fromMemory,
                         BASEIMAGE *image, int mirror)
{
    return DecodeImageSource(path, fileImage, fileImageSize, fromMemory, 0, mirror, image, nullptr, nullptr);
}

// Inserts "_a" before the first '.', so "pic.bmp" gives "pic_a.bmp". A name with no dot gets "_a"
// appended, so "pic" gives "pic_a".
int MakeAlphaFileName(const char *path, char *out, size_t outSize)
{
    size_t used = 0;
    const char *at = path;
    while (*at && *at != '.') {
        // Steps a whole character at a time in the current character set, so a byte inside a
        // multi-byte character is never tested as the dot.
        size_t n = (size_t)CharWidthAt(at, g_System.CharSet);
        // The >= leaves a byte for the terminator. On -1 the name did not fit.
        if (used + n >= outSize)
            return -1;
        memcpy(out + used, at, n);
        used += n;
        at += n;
    }
    size_t rest = strlen(at);
    if (used + 2 + rest >= outSize)
        return -1;
    memcpy(out + used, "_a", 2);
    memcpy(out + used + 2, at, rest + 1);
    return 0;
}

// Returns -1 when the colour image fails, 0 when both load, and 1 when only the colour image did.
// On 1, colour still holds pixels that the caller must release.
int LoadImageWithAlpha(const char *path, const void *fileImage, int32_t fileImageSize, int fromMemory,
                       const void *alphaImage, int32_t alphaImageSize, int alphaMode, BASEIMAGE *colour,
                       BASEIMAGE *alpha, int mirror)
{
    if (DecodeImageSource(path, fileImage, fileImageSize, fromMemory, 0, mirror, colour, nullptr, nullptr) != 0)
        return -1;
    // Mode 0 looks for a companion file named from path, mode 1 decodes alphaImage from memory,
    // and any other mode gives 1.
    if (alphaMode == 0) {
        // A derived name that does not fit this buffer counts as no alpha image.
        char name[260];
        if (!path || MakeAlphaFileName(path, name, sizeof name) != 0)
            return 1;
        return DecodeImageSource(name, nullptr, 0, 0, 0, mirror, alpha, nullptr, nullptr) == 0 ? 0 : 1;
    }
    if (alphaMode == 1) {
        if (!alphaImage)
            return 1;
        return DecodeImageSource(nullptr, alphaImage, alphaImageSize, 1, 0, mirror, alpha, nullptr, nullptr) == 0 ? 0
                                                                                                                  : 1;
    }
    return 1;
}

} // namespace Vornel
