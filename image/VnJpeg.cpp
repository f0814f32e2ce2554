// JPEG glue over libjpeg (version 8 interface): reads from a StreamSource,
// turns library errors into refusals and decodes into grey or B, G, R rows.
#include "image/VnImageLoadInternal.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>

namespace Vornel {

namespace {

// Tag in the leak dump: the glue's name and a fixed line.
const char kGlueTag[] = "VnUseCLib";
const int kPixelsLine = 712;
const size_t kJpegBufferBytes = 4096;

struct JpegStreamSource {
    jpeg_source_mgr pub;
    JOCTET *buffer;
    int startOfFile;
    StreamSource *source;
    int end; // stream position of the last byte + 1
};

struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void JpegSourceInit(j_decompress_ptr cinfo) { ((JpegStreamSource *)cinfo->src)->startOfFile = 1; }

boolean JpegSourceFill(j_decompress_ptr cinfo)
{
    JpegStreamSource *src = (JpegStreamSource *)cinfo->src;
    int remaining = src->end - LoaderTell(src->source);
    size_t count = remaining <= 0 ? 0 : remaining < (int)kJpegBufferBytes ? (size_t)remaining : kJpegBufferBytes;
    if (count > 0) {
        int got = src->source->functions.Read(src->buffer, 1, (unsigned)count, src->source->stream);
        count = got > 0 ? (size_t)got : 0;
    }
    if (count == 0) {
        if (src->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // A truncated file decodes as far as its data goes.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = (JOCTET)0xFF;
        src->buffer[1] = (JOCTET)JPEG_EOI;
        count = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = count;
    src->startOfFile = 0;
    return TRUE;
}

void JpegSourceSkip(j_decompress_ptr cinfo, long count)
{
    jpeg_source_mgr *src = cinfo->src;
    if (count <= 0)
        return;
    while (count > (long)src->bytes_in_buffer) {
        count -= (long)src->bytes_in_buffer;
        JpegSourceFill(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= (size_t)count;
}

void JpegSourceTerm(j_decompress_ptr) {}

void JpegErrorExit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    longjmp(((JpegErrorManager *)cinfo->err)->jump, 1);
}

// Refusals are silent: nothing reaches the standard error stream.
void JpegQuietMessage(j_common_ptr) {}

void AttachJpegStream(j_decompress_ptr cinfo, StreamSource *source)
{
    if (!cinfo->src) {
        JpegStreamSource *src = (JpegStreamSource *)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT,
                                                                               sizeof(JpegStreamSource));
        src->buffer = (JOCTET *)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT,
                                                           kJpegBufferBytes * sizeof(JOCTET));
        cinfo->src = &src->pub;
    }
    JpegStreamSource *src = (JpegStreamSource *)cinfo->src;
    src->pub.init_source = JpegSourceInit;
    src->pub.fill_input_buffer = JpegSourceFill;
    src->pub.skip_input_data = JpegSourceSkip;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = JpegSourceTerm;
    src->source = source;
    src->end = LoaderStreamEnd(source);
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
}

// One decoded row that the library could not give in the picture's layout:
// R, G, B reversed to B, G, R, or four-channel ink values turned into B, G, R.
void StoreJpegRow(const JSAMPLE *in, uint8_t *out, JDIMENSION width, int components, bool invertedInk)
{
    for (JDIMENSION x = 0; x < width; x++, in += components, out += 3) {
        if (components == 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            continue;
        }
        // Writers that mark their files as Adobe's store ink inverted (255 = none).
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];
        if (!invertedInk) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[0] = (uint8_t)(y * k / 255);
        out[1] = (uint8_t)(m * k / 255);
        out[2] = (uint8_t)(c * k / 255);
    }
}

// Picks the library's output: ink files as four channels (turned into colour
// here), colour straight as B, G, R where the library offers it.
void ChooseJpegOutput(j_decompress_ptr cinfo)
{
    if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK)
        cinfo->out_color_space = JCS_CMYK;
#ifdef JCS_EXTENSIONS
    else if (cinfo->out_color_space == JCS_RGB)
        cinfo->out_color_space = JCS_EXT_BGR;
#endif
}

// True when the library's rows are the picture's rows as they are.
bool JpegRowsAreFinal(j_decompress_ptr cinfo)
{
#ifdef JCS_EXTENSIONS
    if (cinfo->out_color_space == JCS_EXT_BGR)
        return true;
#endif
    return cinfo->output_components == 1;
}

} // namespace

int ReadJpegIntoBaseImage(StreamSource *source, BASEIMAGE *image)
{
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
    memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = JpegErrorExit;
    error.pub.output_message = JpegQuietMessage;
    uint8_t *volatile pixels = nullptr;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        TrackedFree(pixels);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    // Whole-image buffers (progressive files) stay within the ceiling too; with
    // no backing store a file needing more is refused.
    cinfo.mem->max_memory_to_use = (long)kLoaderMaxBytes;
    AttachJpegStream(&cinfo, source);
    jpeg_read_header(&cinfo, TRUE);
    ChooseJpegOutput(&cinfo);
    // Sizes are checked before the library makes any buffer for them.
    jpeg_calc_output_dimensions(&cinfo);
    int components = cinfo.output_components;
    if (components != 1 && components != 3 && !(components == 4 && cinfo.out_color_space == JCS_CMYK))
        ERREXIT(&cinfo, JERR_CONVERSION_NOTIMPL);
    JDIMENSION width = cinfo.output_width, height = cinfo.output_height;
    uint64_t outRow = (uint64_t)width * (components == 1 ? 1 : 3);
    if (width == 0 || height == 0 || outRow * height > kLoaderMaxBytes)
        ERREXIT(&cinfo, JERR_IMAGE_TOO_BIG);
    jpeg_start_decompress(&cinfo);
    bool direct = JpegRowsAreFinal(&cinfo);
    JSAMPARRAY row = nullptr;
    if (!direct)
        row = (*cinfo.mem->alloc_sarray)((j_common_ptr)&cinfo, JPOOL_IMAGE, width * (JDIMENSION)components, 1);
    pixels = (uint8_t *)TrackedAlloc((int)(outRow * height), kGlueTag, kPixelsLine);
    if (!pixels)
        ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 0);
    bool invertedInk = cinfo.saw_Adobe_marker != 0;
    while (cinfo.output_scanline < height) {
        JSAMPROW out = pixels + (size_t)cinfo.output_scanline * (size_t)outRow;
        JSAMPROW target = direct ? out : row[0];
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1)
            ERREXIT(&cinfo, JERR_INPUT_EOF);
        if (!direct)
            StoreJpegRow(row[0], out, width, components, invertedInk);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (components == 1)
        SetupGrey8Format(&image->format);
    else
        SetupRgb24Format(&image->format);
    image->width = (int32_t)width;
    image->height = (int32_t)height;
    image->pitch = (int32_t)outRow;
    image->pixels = pixels;
    image->mipCount = 0;
    return 0;
}

} // namespace Vornel
