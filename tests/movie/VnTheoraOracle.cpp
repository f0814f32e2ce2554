/*
 * Decodes a file's Theora stream with libogg and libtheora into tightly packed planes, one picture
 * per data packet, and converts a picture to BGRA by one of two formulas. DecodeWithOracle reads
 * the file in 4096-byte chunks and locks onto the first beginning-of-stream page whose first
 * packet is a Theora header. It then feeds the two remaining headers, builds the decoder, and
 * captures the decoder's output after every data packet. ConvertWithOracle uses the integer
 * formula for exact 4:2:0 pictures and the float formula otherwise.
 */
#include "VnTheoraOracle.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <stdio.h>
#include <string.h>

namespace VnMovieTest {

namespace {

// Copies only width bytes of each row, leaving out the padding beyond width that a stride may
// carry.
OraclePicture Capture(th_dec_ctx *decoder)
{
    th_ycbcr_buffer buffer;
    th_decode_ycbcr_out(decoder, buffer);
    OraclePicture p;
    p.yWidth = buffer[0].width;
    p.yHeight = buffer[0].height;
    p.cWidth = buffer[1].width;
    p.cHeight = buffer[1].height;
    std::vector<uint8_t> *planes[3] = {&p.y, &p.cb, &p.cr};
    for (int i = 0; i < 3; ++i)
        for (int r = 0; r < buffer[i].height; ++r) {
            const unsigned char *row = buffer[i].data + (ptrdiff_t)r * buffer[i].stride;
            planes[i]->insert(planes[i]->end(), row, row + buffer[i].width);
        }
    return p;
}

int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

} // namespace

std::vector<OraclePicture> DecodeWithOracle(const std::string &path)
{
    std::vector<OraclePicture> frames;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return frames;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    ogg_stream_state stream;
    memset(&stream, 0, sizeof stream);
    bool haveStream = false;
    int serial = 0, headers = 0;
    th_info info;
    th_comment comment;
    th_setup_info *setup = nullptr;
    th_dec_ctx *decoder = nullptr;
    th_info_init(&info);
    th_comment_init(&comment);
    for (;;) {
        // At the end of the file got is 0, but pages already buffered are still drained before the
        // loop breaks.
        char *buffer = ogg_sync_buffer(&sync, 4096);
        size_t got = fread(buffer, 1, 4096, f);
        ogg_sync_wrote(&sync, (long)got);
        ogg_page page;
        while (ogg_sync_pageout(&sync, &page) == 1) {
            // A beginning-of-stream page seen after a stream has been chosen falls through to the
            // serial check below and is skipped there.
            if (ogg_page_bos(&page) && !haveStream) {
                // Try the stream: its first packet must be a Theora header.
                ogg_stream_state probe;
                ogg_stream_init(&probe, ogg_page_serialno(&page));
                ogg_stream_pagein(&probe, &page);
                ogg_packet packet;
                if (ogg_stream_packetout(&probe, &packet) == 1 &&
                    th_decode_headerin(&info, &comment, &setup, &packet) > 0) {
                    // The struct copy hands the probe's buffers over to stream, so the probe is
                    // not cleared afterwards.
                    stream = probe;
                    haveStream = true;
                    serial = ogg_page_serialno(&page);
                    headers = 1;
                } else {
                    ogg_stream_clear(&probe);
                }
                continue;
            }
            if (!haveStream || ogg_page_serialno(&page) != serial)
                continue;
            ogg_stream_pagein(&stream, &page);
            ogg_packet packet;
            while (ogg_stream_packetout(&stream, &packet) == 1) {
                if (headers < 3) {
                    // A bad header stops the whole decode and returns the frames gathered so far,
                    // which is none at this point.
                    if (th_decode_headerin(&info, &comment, &setup, &packet) < 0)
                        goto done;
                    if (++headers == 3)
                        decoder = th_decode_alloc(&info, setup);
                    continue;
                }
                if (decoder == nullptr || th_packet_isheader(&packet))
                    continue;
                // The result is ignored, so each data packet adds exactly one picture.
                th_decode_packetin(decoder, &packet, nullptr);
                frames.push_back(Capture(decoder));
            }
        }
        if (got == 0)
            break;
    }
done:
    if (decoder != nullptr)
        th_decode_free(decoder);
    th_setup_free(setup);
    th_comment_clear(&comment);
    th_info_clear(&info);
    if (haveStream)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    fclose(f);
    return frames;
}

void OracleFixed(int y, int cb, int cr, uint8_t bgr[3])
{
    // The constants are the float formula's factors scaled by 16384: for example, 19070 / 16384 is
    // about 1.164 and 33062 / 16384 about 2.018. For y = 235 and cb = cr = 128, luma is 4176330,
    // and dividing by 16384 gives 254 in every channel.
    int luma = 19070 * (y - 16);
    bgr[0] = (uint8_t)Clamp((luma + 33062 * (cb - 128)) / 16384);
    bgr[1] = (uint8_t)Clamp((luma + 6406 * (128 - cb) + 13320 * (128 - cr)) / 16384);
    bgr[2] = (uint8_t)Clamp((luma + 26148 * (cr - 128)) / 16384);
}

void OracleFloat(int y, int cb, int cr, uint8_t bgr[3])
{
    // The int cast truncates, so y = 235 gives 219 * 1.164 = 254.9, which becomes 254, the same as
    // the integer formula.
    float luma = (float)(y - 16) * 1.164f;
    bgr[0] = (uint8_t)Clamp((int)(luma + (float)(cb - 128) * 2.018f));
    bgr[1] = (uint8_t)Clamp((int)(luma - (float)(cb - 128) * 0.391f - (float)(cr - 128) * 0.813f));
    bgr[2] = (uint8_t)Clamp((int)(luma + (float)(cr - 128) * 1.596f));
}

std::vector<uint8_t> ConvertWithOracle(const OraclePicture &p)
{
    std::vector<uint8_t> out((size_t)p.yWidth * p.yHeight * 4);
    // For example, 48 by 32 luma with 24 by 16 chroma counts as 4:2:0. An odd width such as 49
    // with chroma 25 does not, since 50 is not 49.
    bool is420 = p.cWidth * 2 == p.yWidth && p.cHeight * 2 == p.yHeight;
    for (int r = 0; r < p.yHeight; ++r)
        for (int x = 0; x < p.yWidth; ++x) {
            uint8_t *px = &out[((size_t)r * p.yWidth + x) * 4];
            if (is420)
                OracleFixed(p.Y(x, r), p.Cb(x / 2, r / 2), p.Cr(x / 2, r / 2), px);
            else
                OracleFloat(p.Y(x, r), p.Cb(x * p.cWidth / p.yWidth, r * p.cHeight / p.yHeight),
                            p.Cr(x * p.cWidth / p.yWidth, r * p.cHeight / p.yHeight), px);
            px[3] = 255;
        }
    return out;
}

} // namespace VnMovieTest
