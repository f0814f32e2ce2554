// Writers of small image files with known pixels, for the loader tests.
#include "VnImageFixtures.h"

#include "file/VnFile.h"
#include "image/VnImage.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#include <jpeglib.h>
#include <png.h>

namespace VnFixtures {

namespace {

// Little-endian, low byte first; only the low 16 bits of v are written.
void Put16(Bytes &out, uint32_t v)
{
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}
// Four little-endian bytes, written as the low and then the high Put16 half.
void Put32(Bytes &out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Integer hash of xor-shift and multiply rounds; the fixture makers feed it positions and seeds so
// that the same arguments always give the same bytes.
uint32_t Mix(uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    return v ^ (v >> 16);
}

// Writes the 14-byte file header and a 40-byte BITMAPINFOHEADER. The pixel data offset counts both
// headers plus the table bytes, so 256 colour entries give 14 + 40 + 1024 = 1078. A negative
// height reaches the file as its two's complement, which marks top-down rows.
Bytes BmpHeaders(int width, int height, int bits, uint32_t compression, size_t tableBytes, size_t dataBytes)
{
    Bytes out;
    uint32_t offset = (uint32_t)(14 + 40 + tableBytes);
    out.push_back('B');
    out.push_back('M');
    Put32(out, offset + (uint32_t)dataBytes);
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, 40);
    Put32(out, (uint32_t)width);
    Put32(out, (uint32_t)height);
    Put16(out, 1);
    Put16(out, (uint32_t)bits);
    Put32(out, compression);
    Put32(out, (uint32_t)dataBytes);
    // 2835 pixels per metre, about 72 per inch, for both resolutions; the colours-used and
    // important-colours fields that follow stay zero.
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    return out;
}

// One row of indices as run-length codes (8-bit, or 4-bit with nibbles).
void EncodeRleRow(const uint8_t *row, int width, bool nibbles, Bytes &out)
{
    int x = 0;
    while (x < width) {
        // Counts the equal indices starting at x, at most 255, the largest count one encoded pair
        // can hold.
        int run = 1;
        while (x + run < width && run < 255 && row[x + run] == row[x])
            run++;
        // Three or more equal indices become an encoded pair of count and value. With nibbles the
        // index fills both halves, so a decoder that alternates the two nibbles keeps producing
        // the same index.
        if (run >= 3) {
            out.push_back((uint8_t)run);
            out.push_back(nibbles ? (uint8_t)(row[x] << 4 | row[x]) : row[x]);
            x += run;
            continue;
        }
        // A literal span up to the next run of three.
        int span = 0;
        // Grows the literal span until a run of three equal values begins or 254 is reached; for
        // example, the row 1 2 3 5 5 5 gives a span of 3, and the 5s then form a run.
        while (x + span < width && span < 254) {
            int r = 1;
            while (x + span + r < width && r < 3 && row[x + span + r] == row[x + span])
                r++;
            if (r >= 3)
                break;
            span++;
        }
        // An absolute block needs a count of at least 3, because 0 followed by 0, 1 or 2 are the
        // end-of-line, end-of-bitmap and delta escapes. Shorter spans are therefore written as
        // encoded pairs of count 1.
        if (span < 3) {
            for (int i = 0; i < span; i++) {
                out.push_back(1);
                // In 4-bit mode a count of 1 uses only the high nibble.
                out.push_back(nibbles ? (uint8_t)(row[x + i] << 4) : row[x + i]);
            }
        } else {
            out.push_back(0);
            out.push_back((uint8_t)span);
            size_t start = out.size();
            if (nibbles) {
                for (int i = 0; i < span; i += 2)
                    out.push_back((uint8_t)(row[x + i] << 4 | (i + 1 < span ? row[x + i + 1] : 0)));
            } else {
                out.insert(out.end(), row + x, row + x + span);
            }
            // Absolute data must end on a 16-bit boundary, so an odd byte count gets one pad byte;
            // in 4-bit mode, 5 indices pack into 3 bytes and take one pad.
            if ((out.size() - start) & 1)
                out.push_back(0);
        }
        x += span;
    }
}

void PutTgaPixel(Bytes &out, uint32_t argb, int bits)
{
    uint8_t a = (uint8_t)(argb >> 24), r = (uint8_t)(argb >> 16), g = (uint8_t)(argb >> 8), b = (uint8_t)argb;
    if (bits == 16) {
        // 5-5-5 with the top bit set; each channel loses its low three bits and alpha is dropped,
        // which is what Quantize555 models.
        Put16(out, (uint32_t)((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3) | 0x8000));
        return;
    }
    // Byte order B, G, R, with alpha appended only for 32-bit pixels.
    out.push_back(b);
    out.push_back(g);
    out.push_back(r);
    if (bits == 32)
        out.push_back(a);
}

// Pixel values in file order, each valueBytes long, coded as plain or run-length packets.
void PutTgaData(Bytes &out, const std::vector<Bytes> &values, bool rle)
{
    if (!rle) {
        for (const Bytes &v : values)
            out.insert(out.end(), v.begin(), v.end());
        return;
    }
    // A run packet is a header with the top bit set and count - 1 in the low seven bits, followed
    // by one value. A raw packet is count - 1 with the top bit clear, followed by that many
    // values. Both kinds hold at most 128 values.
    size_t i = 0;
    while (i < values.size()) {
        size_t run = 1;
        while (i + run < values.size() && run < 128 && values[i + run] == values[i])
            run++;
        // Two equal values already make a run packet.
        if (run >= 2) {
            out.push_back((uint8_t)(0x80 | (run - 1)));
            out.insert(out.end(), values[i].begin(), values[i].end());
            i += run;
            continue;
        }
        size_t raw = 1;
        // A raw packet stops before a value that equals its successor, so that pair opens the next
        // run packet; for example, A B C C gives raw (A, B) then run (C, 2).
        while (i + raw < values.size() && raw < 128 &&
               !(i + raw + 1 < values.size() && values[i + raw] == values[i + raw + 1]))
            raw++;
        out.push_back((uint8_t)(raw - 1));
        for (size_t k = 0; k < raw; k++)
            out.insert(out.end(), values[i + k].begin(), values[i + k].end());
        i += raw;
    }
}

Bytes TgaFile(const TgaOptions &o, int width, int height, int mapType, int mapFirst, int mapLength, const Bytes &map,
              const std::vector<Bytes> &fileOrder)
{
    Bytes out;
    // The 18-byte header. Colour-mapped files give o.bits as the map entry size and 8-bit indices
    // as pixels; true-colour files have no entry size and o.bits per pixel.
    out.push_back((uint8_t)o.idLength);
    out.push_back((uint8_t)mapType);
    out.push_back((uint8_t)o.type);
    Put16(out, (uint32_t)mapFirst);
    Put16(out, (uint32_t)mapLength);
    out.push_back((uint8_t)(mapType ? o.bits : 0));
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, (uint32_t)width);
    Put16(out, (uint32_t)height);
    out.push_back((uint8_t)(mapType ? 8 : o.bits));
    // Descriptor: 8 alpha bits for 32-bit pixels, bit 4 for right-to-left order and bit 5 for
    // top-down order.
    out.push_back((uint8_t)((o.bits == 32 ? 8 : 0) | (o.rightToLeft ? 0x10 : 0) | (o.topDown ? 0x20 : 0)));
    // The image id is idLength 'I' bytes, placed before the colour map as the header's id length
    // requires.
    out.insert(out.end(), (size_t)o.idLength, (uint8_t)'I');
    out.insert(out.end(), map.begin(), map.end());
    // Image types 9 and above are the run-length variants.
    PutTgaData(out, fileOrder, o.type >= 9);
    // The footer holds zero extension and developer offsets followed by the 18-byte signature, 26
    // bytes in all.
    if (o.footer) {
        Put32(out, 0);
        Put32(out, 0);
        const char sig[] = "TRUEVISION-XFILE.";
        out.insert(out.end(), sig, sig + 18); // with its zero byte
    }
    return out;
}

// Image pixel (x, y) for file position (column j, file row i).
template <typename Get> std::vector<Bytes> TgaFileOrder(int width, int height, const TgaOptions &o, Get get)
{
    std::vector<Bytes> order;
    for (int i = 0; i < height; i++) {
        // Bottom-up files start with the image's last row, and right-to-left rows start with its
        // last column.
        int y = o.topDown ? i : height - 1 - i;
        for (int j = 0; j < width; j++)
            order.push_back(get(o.rightToLeft ? width - 1 - j : j, y));
    }
    return order;
}

void PngWriteToVector(png_structp png, png_bytep data, size_t size)
{
    // libpng write callback: each block of output is appended to the Bytes registered as the io
    // pointer; the flush callback has nothing to do.
    Bytes *out = (Bytes *)png_get_io_ptr(png);
    out->insert(out->end(), data, data + size);
}
void PngFlushNothing(png_structp) {}

uint32_t MaskShift(uint32_t mask)
{
    // Position of the lowest set bit: 0x07E0 gives 5, and a zero mask gives 0.
    uint32_t s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        s++;
    }
    return s;
}

uint32_t WidenChannel(uint32_t value, uint32_t mask)
{
    // Scales a masked channel to 0..255 as value * 255 / top. For mask 0xF800, a field of 31 gives
    // 255 and a field of 16 gives 4080 / 31 = 131. A missing mask gives 0.
    if (!mask)
        return 0;
    uint32_t shift = MaskShift(mask);
    uint32_t top = mask >> shift;
    return ((value & mask) >> shift) * 255 / top;
}

} // namespace

Picture IndexedPicture::ToPicture() const
{
    Picture p;
    p.width = width;
    p.height = height;
    // Every pixel is opaque, and indices past the end of the palette come out black.
    for (uint8_t i : indices)
        p.pixels.push_back(0xFF000000u | (i < palette.size() ? palette[i] : 0));
    return p;
}

Picture MakePicture(int width, int height, bool alpha, uint32_t seed)
{
    Picture p;
    p.width = width;
    p.height = height;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // The pixel is a hash of its position and the seed, so equal arguments always rebuild
            // the same picture; without alpha the top byte is forced to 0xFF.
            uint32_t v = Mix((uint32_t)(y * 7919 + x) * 2654435761u + seed);
            p.pixels.push_back((alpha ? (v & 0xFF000000u) : 0xFF000000u) | (v & 0xFFFFFF));
        }
    }
    return p;
}

IndexedPicture MakeIndexedPicture(int width, int height, int colours, uint32_t seed)
{
    IndexedPicture p;
    p.width = width;
    p.height = height;
    for (int i = 0; i < colours; i++)
        p.palette.push_back(Mix((uint32_t)i + seed * 977) & 0xFFFFFF);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // Stretches of one index in the left half, changing indices in the right.
            uint32_t v = x < width / 2 ? (uint32_t)(y + x / 5) : Mix((uint32_t)(y * 131 + x) + seed);
            // colours must be positive, since each index is v modulo colours.
            p.indices.push_back((uint8_t)(v % (uint32_t)colours));
        }
    }
    return p;
}

Picture Quantize555(const Picture &picture)
{
    Picture out = picture;
    for (uint32_t &c : out.pixels) {
        // Keeps each channel's top five bits and widens them back as n * 255 / 31; red 0xC8 keeps
        // 25 and becomes 205. Alpha is set opaque.
        uint32_t r = ((c >> 19) & 31) * 255 / 31, g = ((c >> 11) & 31) * 255 / 31, b = ((c >> 3) & 31) * 255 / 31;
        c = 0xFF000000u | r << 16 | g << 8 | b;
    }
    return out;
}

Bytes WriteBmpIndexed(const IndexedPicture &picture, int bits, bool rle, bool topDown)
{
    int w = picture.width, h = picture.height;
    Bytes data;
    // Rows are padded to a multiple of four bytes: 4 bits at width 5 gives (20 + 31) / 32 * 4 = 4
    // bytes.
    size_t stride = ((size_t)bits * w + 31) / 32 * 4;
    for (int i = 0; i < h; i++) {
        // File row i holds image row y, bottom-up unless topDown.
        int y = topDown ? i : h - 1 - i;
        const uint8_t *row = &picture.indices[(size_t)y * w];
        if (rle) {
            EncodeRleRow(row, w, bits == 4, data);
            // Each run-length row ends with the end-of-line escape 0 0, except the last, which
            // ends with the end-of-bitmap escape 0 1.
            data.push_back(0);
            data.push_back(i == h - 1 ? 1 : 0);
            continue;
        }
        Bytes packed(stride, 0);
        for (int x = 0; x < w; x++) {
            int bit = x * bits;
            // Packs indices from the high bits down: at 4 bits, x = 0 lands in byte 0's high
            // nibble and x = 1 in its low nibble.
            packed[bit / 8] |= (uint8_t)(row[x] << (8 - bits - bit % 8));
        }
        data.insert(data.end(), packed.begin(), packed.end());
    }
    // The table always has 2^bits entries, zero-filled past the palette. Each entry is written as
    // a 32-bit 0x00RRGGBB word, which in the file reads B, G, R, 0.
    size_t entries = (size_t)1 << bits;
    // Compression 1 is 8-bit run-length and 2 is 4-bit run-length.
    uint32_t compression = rle ? (bits == 8 ? 1 : 2) : 0;
    Bytes out = BmpHeaders(w, topDown ? -h : h, bits, compression, entries * 4, data.size());
    for (size_t i = 0; i < entries; i++)
        Put32(out, i < picture.palette.size() ? picture.palette[i] : 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes WriteBmpColour(const Picture &picture, int bits, bool bitfields, bool topDown)
{
    int w = picture.width, h = picture.height;
    size_t stride = ((size_t)bits * w + 31) / 32 * 4;
    Bytes data;
    for (int i = 0; i < h; i++) {
        int y = topDown ? i : h - 1 - i;
        Bytes row;
        for (int x = 0; x < w; x++) {
            uint32_t c = picture.At(x, y);
            uint32_t r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
            // 16-bit pixels are 5-6-5 with bitfields and 5-5-5 without; 32-bit writes the whole
            // word, alpha byte included.
            if (bits == 16)
                Put16(row, bitfields ? ((r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
                                     : ((r >> 3) << 10 | (g >> 3) << 5 | b >> 3));
            else if (bits == 24)
                row.insert(row.end(), {(uint8_t)b, (uint8_t)g, (uint8_t)r});
            else
                Put32(row, c);
        }
        // Pads the row to the four-byte stride.
        row.resize(stride, 0);
        data.insert(data.end(), row.begin(), row.end());
    }
    // Compression 3 places 12 bytes of masks where a colour table would go, which moves the data
    // offset by 12.
    Bytes out = BmpHeaders(w, topDown ? -h : h, bits, bitfields ? 3 : 0, bitfields ? 12 : 0, data.size());
    if (bitfields) {
        if (bits == 16) {
            Put32(out, 0xF800);
            Put32(out, 0x07E0);
            Put32(out, 0x001F);
        } else {
            Put32(out, 0xFF0000);
            Put32(out, 0x00FF00);
            Put32(out, 0x0000FF);
        }
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes WriteTga(const Picture &picture, const TgaOptions &options)
{
    auto order = TgaFileOrder(picture.width, picture.height, options, [&](int x, int y) {
        Bytes v;
        PutTgaPixel(v, picture.At(x, y), options.bits);
        return v;
    });
    return TgaFile(options, picture.width, picture.height, 0, 0, 0, Bytes(), order);
}

Bytes WriteTgaMapped(const IndexedPicture &picture, const TgaOptions &options)
{
    Bytes map;
    // The map holds palette entries from mapFirst on and records mapFirst as its first index, so
    // pixel indices stay palette indices.
    int length = (int)picture.palette.size() - options.mapFirst;
    for (int i = 0; i < length; i++)
        PutTgaPixel(map, 0xFF000000u | picture.palette[(size_t)(options.mapFirst + i)], options.bits);
    auto order = TgaFileOrder(picture.width, picture.height, options,
                              [&](int x, int y) { return Bytes{picture.indices[(size_t)y * picture.width + x]}; });
    return TgaFile(options, picture.width, picture.height, 1, options.mapFirst, length, map, order);
}

uint32_t FourCC(const char *code)
{
    // First character in the low byte, the order in which DDS stores its codes.
    return (uint32_t)(uint8_t)code[0] | (uint32_t)(uint8_t)code[1] << 8 | (uint32_t)(uint8_t)code[2] << 16 |
           (uint32_t)(uint8_t)code[3] << 24;
}

// Writes the magic, then a 124-byte header with flags, height, width, pitch, zero depth and mip
// count, then 44 reserved bytes. Next comes the pixel format: size 32, flags, code, bit count and
// each of o.masks. The header ends with the caps and 16 zero bytes, and the data follows
// unchanged.
Bytes WriteDds(const DdsOptions &o, const Bytes &data)
{
    Bytes out = {'D', 'D', 'S', ' '};
    Put32(out, 124);
    Put32(out, o.headerFlags);
    Put32(out, o.height);
    Put32(out, o.width);
    Put32(out, o.pitch);
    Put32(out, 0);
    Put32(out, o.mipCount);
    out.insert(out.end(), 44, 0);
    Put32(out, 32);
    Put32(out, o.formatFlags);
    Put32(out, o.fourCC);
    Put32(out, o.bits);
    for (uint32_t m : o.masks)
        Put32(out, m);
    Put32(out, o.caps);
    out.insert(out.end(), 16, 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes WriteBgra(const Picture &picture, bool sixteen, uint8_t lowByte)
{
    Bytes out = {'B', 'G', 'R', 'A'};
    // Four per-channel bit depths, all 8 or all 16.
    Put32(out, sixteen ? 0x10101010u : 0x08080808u);
    Put32(out, (uint32_t)picture.width);
    Put32(out, (uint32_t)picture.height);
    for (uint32_t c : picture.pixels) {
        // Channels go from the word's low byte up: B, G, R, A. At 16 bits, lowByte comes first, so
        // each little-endian sample has the 8-bit value as its high byte.
        for (int shift : {0, 8, 16, 24}) {
            if (sixteen)
                out.push_back(lowByte);
            out.push_back((uint8_t)(c >> shift));
        }
    }
    return out;
}

Bytes WritePng(const PngLayout &layout)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng long-jumps here on any error; the struct is destroyed and empty bytes are returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return Bytes();
    }
    png_set_write_fn(png, &out, PngWriteToVector, PngFlushNothing);
    png_set_IHDR(png, info, (png_uint_32)layout.width, (png_uint_32)layout.height, layout.bitDepth, layout.colourType,
                 layout.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Colour type 3 is palette: each entry drops its top byte, and paletteAlpha becomes the tRNS
    // chunk. Other colour types may carry a single transparent colour key instead.
    if (layout.colourType == 3) {
        std::vector<png_color> palette;
        for (uint32_t c : layout.palette)
            palette.push_back(png_color{(png_byte)(c >> 16), (png_byte)(c >> 8), (png_byte)c});
        png_set_PLTE(png, info, palette.data(), (int)palette.size());
        if (!layout.paletteAlpha.empty())
            png_set_tRNS(png, info, layout.paletteAlpha.data(), (int)layout.paletteAlpha.size(), nullptr);
    } else if (layout.colourKey) {
        png_color_16 key = {};
        key.gray = layout.keyGrey;
        key.red = layout.keyRed;
        key.green = layout.keyGreen;
        key.blue = layout.keyBlue;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    // Samples per pixel: 3 for RGB, 2 for grey with alpha, 4 for RGBA, otherwise 1 for grey or a
    // palette index.
    int channels = layout.colourType == 2 ? 3 : layout.colourType == 4 ? 2 : layout.colourType == 6 ? 4 : 1;
    // Row bytes round up: 3 grey pixels at 2 bits take (6 + 7) / 8 = 1 byte. layout.samples must
    // hold width * channels values for every row.
    size_t rowBytes = ((size_t)layout.width * channels * layout.bitDepth + 7) / 8;
    std::vector<Bytes> rows((size_t)layout.height, Bytes(rowBytes, 0));
    for (int y = 0; y < layout.height; y++) {
        for (int i = 0; i < layout.width * channels; i++) {
            uint16_t s = layout.samples[(size_t)y * layout.width * channels + i];
            Bytes &row = rows[(size_t)y];
            // 16-bit samples are stored big-endian as PNG requires; smaller depths pack from the
            // high bit down, as in WriteBmpIndexed.
            if (layout.bitDepth == 16) {
                row[(size_t)i * 2] = (uint8_t)(s >> 8);
                row[(size_t)i * 2 + 1] = (uint8_t)s;
            } else {
                int bit = i * layout.bitDepth;
                row[(size_t)bit / 8] |= (uint8_t)(s << (8 - layout.bitDepth - bit % 8));
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (Bytes &row : rows)
        pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes WriteJpeg(int width, int height, int components, const Bytes &samples, bool progressive, bool fullChroma)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = (JDIMENSION)width;
    cinfo.image_height = (JDIMENSION)height;
    cinfo.input_components = components;
    // samples holds height rows of width * components bytes each; 4 components are treated as
    // CMYK.
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    // After jpeg_set_defaults only the first component is sampled 2x2, so setting it to 1x1
    // removes chroma subsampling.
    if (fullChroma)
        cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = (JSAMPROW)&samples[(size_t)cinfo.next_scanline * width * components];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    // The buffer from jpeg_mem_dest belongs to the caller, so it is freed once the bytes are
    // copied out.
    free(buffer);
    return out;
}

uint32_t DecodedArgb(const Vornel::BASEIMAGE &image, int x, int y)
{
    const Vornel::PixelFormatInfo &f = image.format;
    // Pixel bytes are read little-endian; one-byte pixels are palette indices, while wider pixels
    // are split by the format's masks.
    const uint8_t *p = (const uint8_t *)image.pixels + (size_t)y * image.pitch + (size_t)x * f.bytesPerPixel;
    uint32_t v = 0;
    for (int i = 0; i < f.bytesPerPixel; i++)
        v |= (uint32_t)p[i] << (8 * i);
    if (f.bytesPerPixel == 1) {
        const Vornel::PaletteEntry &e = f.palette[v];
        return 0xFF000000u | (uint32_t)e.red << 16 | (uint32_t)e.green << 8 | e.blue;
    }
    // A format without an alpha mask reads as opaque.
    uint32_t a = f.alphaMask ? WidenChannel(v, f.alphaMask) : 255;
    return a << 24 | WidenChannel(v, f.redMask) << 16 | WidenChannel(v, f.greenMask) << 8 | WidenChannel(v, f.blueMask);
}

int RunLoaderOnBytes(Vornel::ImageLoaderFunc loader, const Bytes &bytes, Vornel::BASEIMAGE *image)
{
    // Zeroing the image first means any field the loader leaves unset reads as zero.
    memset(image, 0, sizeof *image);
    static const uint8_t none = 0;
    // Empty input still passes a valid pointer, to a static byte, with length 0. The function
    // returns -2 when no stream can be made, otherwise the loader's own result.
    Vornel::MemoryStream *memory = Vornel::CreateMemoryStream(bytes.empty() ? &none : bytes.data(), (int)bytes.size());
    if (!memory)
        return -2;
    Vornel::StreamSource source;
    source.functions = *Vornel::GetMemoryStreamFunctions();
    source.stream = (uintptr_t)memory;
    int result = loader(&source, image);
    Vornel::CloseMemoryStream(memory);
    return result;
}

int ColourDistance(uint32_t a, uint32_t b)
{
    // The largest difference across all four bytes, alpha included.
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int d = abs((int)((a >> shift) & 255) - (int)((b >> shift) & 255));
        worst = d > worst ? d : worst;
    }
    return worst;
}

::testing::AssertionResult SamePicture(const Vornel::BASEIMAGE &image, const Picture &want, int tolerance)
{
    // Stops at the first mismatch and reports its coordinates and both colours in hex.
    if (image.width != want.width || image.height != want.height)
        return ::testing::AssertionFailure()
               << "size " << image.width << "x" << image.height << ", want " << want.width << "x" << want.height;
    if (!image.pixels)
        return ::testing::AssertionFailure() << "no pixels";
    for (int y = 0; y < want.height; y++) {
        for (int x = 0; x < want.width; x++) {
            uint32_t got = DecodedArgb(image, x, y);
            if (ColourDistance(got, want.At(x, y)) > tolerance)
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << std::hex << got << ", want " << want.At(x, y);
        }
    }
    return ::testing::AssertionSuccess();
}

// The size is read from the AllocHeader stored just before the block's address.
int32_t TrackedBlockSize(const void *block) { return ((const Vornel::AllocHeader *)block - 1)->Size; }

GuardedBytes::GuardedBytes(const Bytes &bytes) : length_(bytes.size())
{
    const size_t page = 4096;
    // Places the bytes so that the last one ends right at a no-access page, so any read past the
    // end faults at once. For example, 5000 bytes take two pages and start at offset 3192, with
    // the guard at 8192. Empty input starts at the guard itself.
    size_t dataPages = (length_ + page - 1) / page;
    base_ = VirtualAlloc(nullptr, (dataPages + 1) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    uint8_t *guard = (uint8_t *)base_ + dataPages * page;
    DWORD old = 0;
    VirtualProtect(guard, page, PAGE_NOACCESS, &old);
    start_ = guard - length_;
    if (length_)
        memcpy(start_, bytes.data(), length_);
}

GuardedBytes::~GuardedBytes() { VirtualFree(base_, 0, MEM_RELEASE); }

bool WriteFileBytes(const std::string &path, const Bytes &bytes)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    // Empty input still creates an empty file; success needs every byte written and a clean close.
    size_t written = bytes.empty() ? 0 : fwrite(bytes.data(), 1, bytes.size(), file);
    return fclose(file) == 0 && written == bytes.size();
}

} // namespace VnFixtures
