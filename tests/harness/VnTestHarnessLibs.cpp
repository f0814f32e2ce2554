// The cross-built third-party libraries link and run: each test writes a
// small file with the library's encoder and reads it back through the
// decoder the engine uses.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <csetjmp>
#include <cstdlib>
#include <vector>
#include <cmath>
#include <png.h>
#include <zlib.h>
#include <jpeglib.h>
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>
#include <theora/theora.h>

namespace {

// A pattern whose every pixel differs from its neighbours, so swapped
// channels or rows show.
unsigned char PatternByte(int x, int y, int c)
{
    // Channel c adds 85 per step and each step in x or y adds 37 or 11, all modulo 256. For
    // example, pixel (1,0) holds 37, 122, 207, 36 in its four channels, and pixel (0,1) holds 11,
    // 96, 181, 10.
    return (unsigned char)((x * 37 + y * 11 + c * 85) & 0xFF);
}

// Collects the encoded PNG bytes that libpng hands to the write callback.
struct MemWriter
{
    std::vector<unsigned char> bytes;
};

// libpng calls this with each piece of encoded output. The pointer registered through
// png_set_write_fn comes back through png_get_io_ptr, and the piece is appended in order.
void PngWriteToMemory(png_structp png, png_bytep data, png_size_t size)
{
    MemWriter *w = (MemWriter *)png_get_io_ptr(png);
    w->bytes.insert(w->bytes.end(), data, data + size);
}

// Output stays in memory, so there is nothing to flush.
void PngNoFlush(png_structp) {}

// Returns the whole file as 8-bit RGBA holding PatternByte's values, or an empty vector if libpng
// reports an error; callers catch that through their size checks.
std::vector<unsigned char> EncodePng(int width, int height)
{
    MemWriter out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng longjmps here on any error after this point, and the structs are destroyed before
    // returning empty.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, PngWriteToMemory, PngNoFlush);
    // Non-interlaced 8-bit RGBA, so each row passed to png_write_row is width * 4 bytes, written
    // top to bottom.
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<unsigned char> row(width * 4);
    for (int y = 0; y < height; y++)
    {
        for (int x = 0; x < width; x++)
            for (int c = 0; c < 4; c++)
                row[x * 4 + c] = PatternByte(x, y, c);
        png_write_row(png, row.data());
    }
    // Completes the stream after the last row; without it the file ends without its closing chunk.
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.bytes;
}

// mgr must stay the first member: libjpeg hands back only the jpeg_error_mgr pointer, and
// JpegErrorExit casts it to the whole struct to reach jump.
struct JpegErrorTrap
{
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// Replaces libjpeg's default error exit, which ends the process, with a jump back to the test's
// setjmp.
void JpegErrorExit(j_common_ptr info)
{
    longjmp(((JpegErrorTrap *)info->err)->jump, 1);
}

// A flat grey with a white square: survives lossy coding well enough to check.
unsigned char JpegSource(int x, int y)
{
    // The white square covers x 16..31 and y 8..23.
    return (x >= 16 && x < 32 && y >= 8 && y < 24) ? 250 : 60;
}

} // namespace

TEST(HarnessLibs, ZlibRoundTrip)
{
    // The bytes repeat with period 7 (0, 31, ..., 186), so the data compresses far below a quarter
    // of its size.
    std::vector<unsigned char> src(5000);
    for (size_t i = 0; i < src.size(); i++)
        src[i] = (unsigned char)(i % 7 * 31);
    // compressBound gives the worst-case output size; compress then overwrites packedSize with the
    // actual length.
    uLongf packedSize = compressBound((uLong)src.size());
    std::vector<unsigned char> packed(packedSize);
    ASSERT_EQ(Z_OK, compress(packed.data(), &packedSize, src.data(), (uLong)src.size()));
    EXPECT_LT(packedSize, src.size() / 4);
    std::vector<unsigned char> back(src.size());
    uLongf backSize = (uLongf)back.size();
    ASSERT_EQ(Z_OK, uncompress(back.data(), &backSize, packed.data(), packedSize));
    EXPECT_EQ(src, back);
}

TEST(HarnessLibs, PngWrittenAndDecoded)
{
    const int width = 13, height = 7;   // odd sizes catch row-stride mistakes
    std::vector<unsigned char> file = EncodePng(width, height);
    ASSERT_GT(file.size(), 8u);
    // The first 8 bytes must be the PNG signature; png_sig_cmp returns 0 on a match.
    ASSERT_EQ(0, png_sig_cmp(file.data(), 0, 8));

    png_image image;
    std::memset(&image, 0, sizeof image);
    // The simplified read interface requires a zeroed struct with version set before the first
    // call.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(0, png_image_begin_read_from_memory(&image, file.data(), file.size())) << image.message;
    EXPECT_EQ((png_uint_32)width, image.width);
    EXPECT_EQ((png_uint_32)height, image.height);
    // format must be set before PNG_IMAGE_SIZE, which depends on it: 13 * 7 * 4 = 364 bytes here.
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for tightly packed rows, matching the (y * width + x) * 4 indexing
    // below.
    ASSERT_NE(0, png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
    int mismatches = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < 4; c++)
                mismatches += pixels[(y * width + x) * 4 + c] != PatternByte(x, y, c);
    EXPECT_EQ(0, mismatches);
}

TEST(HarnessLibs, PngRejectsTruncatedFile)
{
    std::vector<unsigned char> file = EncodePng(16, 16);
    file.resize(file.size() / 2);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // Only the header read is expected to succeed on the half file; the failure has to come from
    // the pixel read.
    ASSERT_NE(0, png_image_begin_read_from_memory(&image, file.data(), file.size()));
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    EXPECT_EQ(0, png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    png_image_free(&image);
}

TEST(HarnessLibs, JpegWrittenAndDecoded)
{
    const int width = 48, height = 32;
    // jpeg_mem_dest allocates the output buffer and reports it through these two variables. It is
    // released with std::free once decoding is done.
    unsigned char *file = nullptr;
    unsigned long fileSize = 0;
    {
        jpeg_compress_struct cinfo;
        JpegErrorTrap trap;
        cinfo.err = jpeg_std_error(&trap.mgr);
        // The exit hook is installed before jpeg_create_compress, so errors raised during creation
        // are trapped as well.
        trap.mgr.error_exit = JpegErrorExit;
        if (setjmp(trap.jump))
        {
            jpeg_destroy_compress(&cinfo);
            FAIL() << "JPEG encoding failed";
        }
        jpeg_create_compress(&cinfo);
        jpeg_mem_dest(&cinfo, &file, &fileSize);   // a libjpeg 8 interface
        cinfo.image_width = width;
        cinfo.image_height = height;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        // jpeg_set_defaults reads in_color_space, so the colour space has to be set before this
        // call.
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 95, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        std::vector<unsigned char> row(width * 3);
        // jpeg_write_scanlines advances next_scanline by the rows it accepts, which ends the loop
        // after height rows.
        while (cinfo.next_scanline < cinfo.image_height)
        {
            for (int x = 0; x < width; x++)
            {
                // The same value in all three channels gives grey input that JpegSource can check
                // after decoding.
                unsigned char v = JpegSource(x, (int)cinfo.next_scanline);
                row[x * 3 + 0] = v;
                row[x * 3 + 1] = v;
                row[x * 3 + 2] = v;
            }
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
    }
    ASSERT_NE(nullptr, file);
    ASSERT_GT(fileSize, 100u);

    jpeg_decompress_struct dinfo;
    JpegErrorTrap trap;
    dinfo.err = jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = JpegErrorExit;
    if (setjmp(trap.jump))
    {
        jpeg_destroy_decompress(&dinfo);
        std::free(file);
        FAIL() << "JPEG decoding failed";
    }
    jpeg_create_decompress(&dinfo);
    jpeg_mem_src(&dinfo, file, fileSize);
    ASSERT_EQ(JPEG_HEADER_OK, jpeg_read_header(&dinfo, TRUE));
    // Requests RGB output so each decoded row is width * 3 bytes, matching the pixels buffer.
    dinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&dinfo);
    ASSERT_EQ((JDIMENSION)width, dinfo.output_width);
    ASSERT_EQ((JDIMENSION)height, dinfo.output_height);
    ASSERT_EQ(3, dinfo.output_components);
    std::vector<unsigned char> pixels(width * height * 3);
    while (dinfo.output_scanline < dinfo.output_height)
    {
        // Each call decodes into the row of pixels at the current output_scanline.
        JSAMPROW rows[1] = {&pixels[dinfo.output_scanline * width * 3]};
        jpeg_read_scanlines(&dinfo, rows, 1);
    }
    jpeg_finish_decompress(&dinfo);
    jpeg_destroy_decompress(&dinfo);
    std::free(file);

    // The worst error over all pixels and channels bounds the ringing at the square's edges.
    int worst = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < 3; c++)
                worst = std::max(worst, std::abs(pixels[(y * width + x) * 3 + c] - JpegSource(x, y)));
    EXPECT_LE(worst, 24);
    // The square's middle and the background far from it are close to exact.
    EXPECT_NEAR(250, pixels[(16 * width + 24) * 3], 3);
    EXPECT_NEAR(60, pixels[(28 * width + 4) * 3], 3);
}

namespace {

// One second of a 440 Hz tone, mono, encoded to an in-memory Ogg Vorbis stream.
const int kRate = 22050;

// Returns the stream, or an empty vector if the encoder cannot be set up (VBR quality 0.4). The
// three headers are flushed onto their own pages. The samples follow in chunks of 1024, which is
// 21 full chunks and one of 546 for 22050 samples. A write of 0 marks the end, and a final forced
// flush emits the last partial page.
std::vector<unsigned char> EncodeVorbisTone()
{
    std::vector<unsigned char> out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 1, kRate, 0.4f) != 0)
    {
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 1234);

    // With force, ogg_stream_flush also emits a partial page; otherwise ogg_stream_pageout emits
    // only full pages.
    auto flushPages = [&](bool force) {
        ogg_page og;
        while (force ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og))
        {
            out.insert(out.end(), og.header, og.header + og.header_len);
            out.insert(out.end(), og.body, og.body + og.body_len);
        }
    };

    ogg_packet header, comment, code;
    vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comment);
    ogg_stream_packetin(&os, &code);
    // The forced flush ends the header page, so the audio packets start on a new page.
    flushPages(true);

    // Takes every block the analysis has ready, encodes it, and moves the resulting packets into
    // the Ogg stream.
    auto drainBlocks = [&]() {
        while (vorbis_analysis_blockout(&vd, &vb) == 1)
        {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op))
            {
                ogg_stream_packetin(&os, &op);
                flushPages(false);
            }
        }
    };

    const int chunk = 1024;
    for (int done = 0; done < kRate; done += chunk)
    {
        int n = std::min(chunk, kRate - done);
        float **buffer = vorbis_analysis_buffer(&vd, n);
        for (int i = 0; i < n; i++)
            buffer[0][i] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * (done + i) / kRate);
        vorbis_analysis_wrote(&vd, n);
        drainBlocks();
    }
    vorbis_analysis_wrote(&vd, 0);   // end of stream
    drainBlocks();
    flushPages(true);
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

// pos is the next byte to read from *bytes.
struct MemReader
{
    const std::vector<unsigned char> *bytes;
    size_t pos;
};

// Behaves like fread: copies at most what is left and returns whole items read. For example, size
// 1 with count 4096 and 100 bytes left copies 100 and returns 100. A size of 0 returns 0.
size_t MemRead(void *dst, size_t size, size_t count, void *source)
{
    MemReader *r = (MemReader *)source;
    size_t want = size * count;
    size_t left = r->bytes->size() - r->pos;
    size_t n = want < left ? want : left;
    std::memcpy(dst, r->bytes->data() + r->pos, n);
    r->pos += n;
    return size ? n / size : 0;
}

// Returns -1 and leaves pos alone for a target outside 0..size, and 0 otherwise. Any whence other
// than SEEK_SET or SEEK_CUR counts from the end.
int MemSeek(void *source, ogg_int64_t offset, int whence)
{
    MemReader *r = (MemReader *)source;
    ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (ogg_int64_t)r->pos
                                                                  : (ogg_int64_t)r->bytes->size();
    ogg_int64_t to = base + offset;
    if (to < 0 || to > (ogg_int64_t)r->bytes->size())
        return -1;
    r->pos = (size_t)to;
    return 0;
}

long MemTell(void *source)
{
    return (long)((MemReader *)source)->pos;
}

} // namespace

TEST(HarnessLibs, OggVorbisOpenedAndDecoded)
{
    std::vector<unsigned char> file = EncodeVorbisTone();
    ASSERT_GT(file.size(), 1000u);

    MemReader reader = {&file, 0};
    // No close callback, since the test owns the vector. The seek and tell callbacks make the
    // stream seekable, which ov_pcm_total and ov_pcm_seek need.
    ov_callbacks callbacks = {MemRead, MemSeek, nullptr, MemTell};
    OggVorbis_File vf;
    ASSERT_EQ(0, ov_open_callbacks(&reader, &vf, nullptr, 0, callbacks));
    vorbis_info *info = ov_info(&vf, -1);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(1, info->channels);
    EXPECT_EQ(kRate, info->rate);
    EXPECT_EQ(1, ov_seekable(&vf));
    // The total comes out exactly as the 22050 samples written.
    EXPECT_EQ(kRate, ov_pcm_total(&vf, -1));

    // Decode everything; the tone's peak level survives the coding.
    std::vector<short> pcm;
    char buffer[4096];
    int section = 0;
    long got;
    // Little-endian, 2-byte signed samples; ov_read returns a byte count, so got / 2 is the number
    // of mono samples.
    while ((got = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &section)) > 0)
    {
        const short *s = (const short *)buffer;
        pcm.insert(pcm.end(), s, s + got / 2);
    }
    // 0 means the end of the stream was reached; a negative value would mean a decode error.
    EXPECT_EQ(0, got);
    ASSERT_EQ((size_t)kRate, pcm.size());
    int peak = 0;
    for (short v : pcm)
        peak = std::max(peak, std::abs((int)v));
    EXPECT_NEAR(16384, peak, 1600);

    // Seeking back to a sample position works (the engine loops streams).
    ASSERT_EQ(0, ov_pcm_seek(&vf, kRate / 2));
    // After seeking to sample 11025, the reported position must be exactly that sample.
    EXPECT_EQ(kRate / 2, ov_pcm_tell(&vf));
    ov_clear(&vf);
}

TEST(HarnessLibs, VorbisfileRejectsNonVorbisData)
{
    std::vector<unsigned char> junk(4096, 0x5A);
    MemReader reader = {&junk, 0};
    ov_callbacks callbacks = {MemRead, MemSeek, nullptr, MemTell};
    OggVorbis_File vf;
    // The bytes hold no Ogg page, so the open fails.
    EXPECT_NE(0, ov_open_callbacks(&reader, &vf, nullptr, 0, callbacks));
}

TEST(HarnessLibs, TheoraLegacyInterfaceLinks)
{
    // The legacy decode interface the movie player uses: a header packet
    // that is not Theora is refused.
    theora_info info;
    theora_comment comment;
    theora_info_init(&info);
    theora_comment_init(&comment);
    // The packet is flagged as the start of a stream, but the bytes after the first are not the
    // codec's signature, so the header decode refuses it.
    unsigned char bytes[42] = {0x80, 'n', 'o', 't', 't', 'h', 'e', 'o'};
    ogg_packet packet;
    std::memset(&packet, 0, sizeof packet);
    packet.packet = bytes;
    packet.bytes = sizeof bytes;
    packet.b_o_s = 1;
    EXPECT_NE(0, theora_decode_header(&info, &comment, &packet));
    EXPECT_NE(nullptr, theora_version_string());
    theora_comment_clear(&comment);
    theora_info_clear(&info);
}
