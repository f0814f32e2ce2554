// PNG glue over libpng: reads from a StreamSource, turns library errors into
// refusals and packs the rows into the engine's layouts.
#include "image/VnImageLoadInternal.h"

#include <png.h>
#include <setjmp.h>
#include <string.h>

namespace Vornel {

namespace {

// Tags in the leak dump: the glue's name and a fixed line per allocation.
const char kGlueTag[] = "VnUseCLib";
const int kRowTableLine = 246, kPixelsLine = 261;
// Larger sides are refused by the library before it allocates anything.
const png_uint_32 kPngMaxSide = 16384;

struct PngStreamBinding {
    StreamSource *source;
    int end; // stream position of the last byte + 1
};

// The library's read callback: a read past the end fails before reading, and
// so does a chunk whose header claims more bytes than the stream still holds,
// before the library allocates anything for that chunk.
void PngReadFromStream(png_structp png, png_bytep buffer, size_t count)
{
    PngStreamBinding *binding = (PngStreamBinding *)png_get_io_ptr(png);
    int remaining = binding->end - LoaderTell(binding->source);
    if (remaining < 0 || count > (size_t)remaining || LoaderReadExact(binding->source, buffer, count) != 0)
        png_error(png, "Read Error");
    if (count == 8 && (png_get_io_state(png) & PNG_IO_MASK_LOC) == PNG_IO_CHUNK_HDR) {
        uint32_t length = (uint32_t)buffer[0] << 24 | (uint32_t)buffer[1] << 16 | (uint32_t)buffer[2] << 8 | buffer[3];
        if ((uint64_t)length + 4 > (uint64_t)remaining - 8) // the data and its check value
            png_error(png, "Read Error");
    }
}

// Refusals are silent: no message reaches the standard error stream.
void PngErrorExit(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Warnings that say a chunk is beyond the memory bound end the load; the
// others (a bad check value on an ancillary chunk, data after the image)
// leave it going.
const char *const kPngFatalWarnings[] = {"chunk data is too large", "insufficient memory"};

void PngWarning(png_structp png, png_const_charp message)
{
    for (const char *fatal : kPngFatalWarnings) {
        if (strstr(message, fatal))
            png_error(png, message);
    }
}

void AttachPngStream(png_structp png, PngStreamBinding *binding, StreamSource *source)
{
    binding->source = source;
    binding->end = LoaderStreamEnd(source);
    png_set_read_fn(png, binding, PngReadFromStream);
}

// Chooses the layout from the file's colour type and the transforms asked for.
void SetupPngFormat(png_structp png, png_infop info, int colourType, bool expanded, size_t rowBytes, png_uint_32 width,
                    PixelFormatInfo *format)
{
    if (colourType == PNG_COLOR_TYPE_PALETTE && !expanded) {
        SetupPalette8Format(format);
        memset(format->palette, 0, sizeof format->palette);
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &palette, &count) && palette) {
            for (int i = 0; i < count && i < 256; i++) {
                format->palette[i].blue = palette[i].blue;
                format->palette[i].green = palette[i].green;
                format->palette[i].red = palette[i].red;
            }
        }
    } else if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        if (rowBytes / 2 >= width)
            SetupFormatFromMasks(format, 16, 0x00FF, 0x00FF, 0x00FF, 0); // alpha byte rides as unused bits
        else
            SetupGrey8Format(format);
    } else if (png_get_channels(png, info) == 4) {
        SetupLoaderArgb32(format);
    } else {
        SetupRgb24Format(format);
    }
}

} // namespace

int ReadPngIntoBaseImage(StreamSource *source, BASEIMAGE *image)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorExit, PngWarning);
    if (!png)
        return -1;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return -1;
    }
    // Written after setjmp and read after a jump back: volatile.
    png_bytep *volatile rows = nullptr;
    uint8_t *volatile pixels = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        TrackedFree(rows);
        TrackedFree(pixels);
        return -1;
    }
    PngStreamBinding binding;
    AttachPngStream(png, &binding, source);
    png_set_sig_bytes(png, 0);
    png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
    png_set_chunk_malloc_max(png, (png_alloc_size_t)kLoaderMaxBytes);
    // Only the chunks the picture is made of are read; the others (texts,
    // profiles, gamma...) change nothing here and are skipped without a buffer.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_packswap(png);
    bool expanded = false;
    if ((colourType == PNG_COLOR_TYPE_GRAY && bitDepth <= 8) || png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_expand(png);
        expanded = true;
    }
    png_set_bgr(png);
    if (interlace != PNG_INTERLACE_NONE)
        png_set_interlace_handling(png);
    png_read_update_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes == 0 || (uint64_t)rowBytes * height > kLoaderMaxBytes)
        png_error(png, "Image too large");
    rows = (png_bytep *)TrackedAlloc((int)(height * sizeof(png_bytep)), kGlueTag, kRowTableLine);
    pixels = (uint8_t *)TrackedAlloc((int)(rowBytes * height), kGlueTag, kPixelsLine);
    if (!rows || !pixels)
        png_error(png, "Out of memory");
    for (png_uint_32 y = 0; y < height; y++)
        rows[y] = pixels + (size_t)y * rowBytes;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    SetupPngFormat(png, info, colourType, expanded, rowBytes, width, &image->format);
    TrackedFree(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    image->width = (int32_t)width;
    image->height = (int32_t)height;
    image->pitch = (int32_t)rowBytes;
    image->pixels = pixels;
    image->mipCount = 0;
    return 0;
}

} // namespace Vornel
