// Whole-image operations: single pixels, rectangle copy and scaling, mirror,
// half turn, vertical flip and the mip-level halving.
#include "image/VnImageInternal.h"

#include <string.h>

namespace Vornel {

namespace {

inline uint8_t *PixelAt(const BASEIMAGE *image, uint32_t x, uint32_t y)
{
    // The address is y * pitch + x * bytesPerPixel, computed in pointer-sized integers. The
    // position is not checked here.
    return (uint8_t *)image->pixels + (intptr_t)y * image->pitch + (intptr_t)x * image->format.bytesPerPixel;
}

// A pixel's value; a palette index reads as its colour-table entry.
uint32_t ReadValueAt(const BASEIMAGE *image, uint32_t x, uint32_t y)
{
    const uint8_t *p = PixelAt(image, x, y);
    int bytes = image->format.bytesPerPixel;
    if (bytes == 1)
        return PaletteEntryValue(image->format.palette[*p]);
    // Pixels wider than 4 bytes are read as their first 4 bytes only.
    return LoadPixelValue(p, bytes > 4 ? 4 : bytes);
}

// A channel moved to the top of its byte at the given byte position.
uint32_t ChannelToByte(uint32_t v, uint32_t mask, int shift, int bits, int bytePos)
{
    // Worked example: a 5-bit red at shift 11 in 0xF800 gives c = 31. Widened to 248 and placed at
    // byte position 16, it becomes 0xF80000. A 10-bit channel keeps its top 8 bits.
    if (bits == 0)
        return 0;
    uint64_t c = (uint64_t)(v & mask) >> shift;
    c = bits >= 8 ? c >> (bits - 8) : c << (8 - bits);
    return (uint32_t)(c << bytePos);
}

// Decodes DXT blocks and checks the position, as every single-pixel call must.
int PreparePixelAccess(BASEIMAGE *image, uint32_t x, uint32_t y)
{
    // DXT data is decoded before the position check, so the check and the later access see plain
    // pixels. Because the coordinates are unsigned, negative values cast in also fail.
    if (image->format.dxtCode != 0 && DecodeDxtBaseImage(image) != 0)
        return -1;
    if (image->pixels == nullptr || x >= (uint32_t)image->width || y >= (uint32_t)image->height)
        return -1;
    return 0;
}

template <int N> inline void SwapPixel(uint8_t *a, uint8_t *b)
{
    uint8_t t[N];
    memcpy(t, a, N);
    memcpy(a, b, N);
    memcpy(b, t, N);
}

// Reverses count pixels of N bytes in place.
template <int N> void ReverseRun(uint8_t *row, int count)
{
    // For an odd count, the middle pixel is left where it is.
    for (int j = 0; j < count / 2; j++)
        SwapPixel<N>(row + j * N, row + (count - 1 - j) * N);
}

template <int N> void MirrorRows(BASEIMAGE *image)
{
    for (int y = 0; y < image->height; y++)
        ReverseRun<N>(PixelAt(image, 0, y), image->width);
}

template <int N> void RotateRows(BASEIMAGE *image)
{
    int w = image->width, h = image->height;
    // Row i is paired with row h-1-i, and pixel j with pixel w-1-j, which together give a
    // 180-degree turn.
    for (int i = 0; i < h / 2; i++) {
        uint8_t *top = PixelAt(image, 0, i), *bottom = PixelAt(image, 0, h - 1 - i);
        for (int j = 0; j < w; j++)
            SwapPixel<N>(top + j * N, bottom + (w - 1 - j) * N);
    }
    // The middle row of an odd height turns too: it is reversed in place.
    if (h & 1)
        ReverseRun<N>(PixelAt(image, 0, h / 2), w);
}

// Pixel sizes the in-place reorderings handle; others are left alone.
template <template <int> class Op> void DispatchBySize(BASEIMAGE *image)
{
    // A pixel size outside 1 to 4 leaves the image untouched, and callers still report success.
    switch (image->format.bytesPerPixel) {
    case 1: Op<1>::Run(image); break;
    case 2: Op<2>::Run(image); break;
    case 3: Op<3>::Run(image); break;
    case 4: Op<4>::Run(image); break;
    default: break;
    }
}

template <int N> struct MirrorOp {
    static void Run(BASEIMAGE *image) { MirrorRows<N>(image); }
};
template <int N> struct RotateOp {
    static void Run(BASEIMAGE *image) { RotateRows<N>(image); }
};

// Averages two or four pixels channel by channel; bits outside the four
// masks come out 0.
template <typename T> struct ChannelAverager {
    uint32_t mask[4];
    int shift[4];

    explicit ChannelAverager(const PixelFormatInfo &f)
    {
        mask[0] = f.redMask, mask[1] = f.greenMask, mask[2] = f.blueMask, mask[3] = f.alphaMask;
        shift[0] = f.redShift, shift[1] = f.greenShift, shift[2] = f.blueShift, shift[3] = f.alphaShift;
    }
    T Average(const T *v, int n) const
    {
        // div is a shift count: four pixels are summed and shifted by 2, two pixels by 1. The
        // result truncates, so red values 100 and 201 average to 301 >> 1 = 150.
        int div = n == 4 ? 2 : 1;
        // Sums are kept in 64 bits, so an 8-bit channel at shift 24 cannot overflow while four
        // values are added.
        uint64_t out = 0;
        for (int c = 0; c < 4; c++) {
            if (mask[c] == 0)
                continue;
            uint64_t sum = 0;
            for (int i = 0; i < n; i++)
                sum += ((uint32_t)v[i] & mask[c]) >> shift[c];
            out |= (sum >> div) << shift[c];
        }
        return (T)out;
    }
};

template <typename T>
void HalvePixels(const PixelFormatInfo &f, uint8_t *dst, int32_t dstPitch, const uint8_t *src, int32_t srcPitch,
                 int32_t tx, int32_t ty, int32_t sx, int32_t sy, int32_t w, int32_t h)
{
    ChannelAverager<T> avg(f);
    auto at = [](const uint8_t *base, int32_t pitch, int32_t x, int32_t y) {
        return base + (intptr_t)y * pitch + (intptr_t)x * (intptr_t)sizeof(T);
    };
    auto get = [&](int32_t x, int32_t y) {
        T v;
        memcpy(&v, at(src, srcPitch, x, y), sizeof(T));
        return v;
    };
    auto put = [&](int32_t x, int32_t y, T v) { memcpy((uint8_t *)at(dst, dstPitch, x, y), &v, sizeof(T)); };
    // The output is half the source size in each dimension. A 1x1 source is copied as is, a
    // one-pixel column or row averages pairs, and anything else averages 2x2 blocks. Odd sizes are
    // refused by the caller beforehand.
    if (w == 1 && h == 1) {
        put(tx, ty, get(sx, sy));
    } else if (w == 1) {
        for (int32_t i = 0; i < h / 2; i++) {
            T v[2] = {get(sx, sy + 2 * i), get(sx, sy + 2 * i + 1)};
            put(tx, ty + i, avg.Average(v, 2));
        }
    } else if (h == 1) {
        for (int32_t i = 0; i < w / 2; i++) {
            T v[2] = {get(sx + 2 * i, sy), get(sx + 2 * i + 1, sy)};
            put(tx + i, ty, avg.Average(v, 2));
        }
    } else {
        for (int32_t i = 0; i < h / 2; i++)
            for (int32_t jx = 0; jx < w / 2; jx++) {
                int32_t x0 = sx + 2 * jx, y0 = sy + 2 * i;
                T v[4] = {get(x0, y0), get(x0 + 1, y0), get(x0, y0 + 1), get(x0 + 1, y0 + 1)};
                put(tx + jx, ty + i, avg.Average(v, 4));
            }
    }
}

} // namespace

uint32_t ReadBaseImageArgb(BASEIMAGE *image, int32_t x, int32_t y)
{
    // Unlike ReadBaseImagePixel, this neither decodes DXT nor checks the position, so callers must
    // pass a position inside the image.
    if (image->pixels == nullptr)
        return 0;
    const PixelFormatInfo &f = image->format;
    uint32_t v = ReadValueAt(image, (uint32_t)x, (uint32_t)y);
    uint32_t argb = ChannelToByte(v, f.redMask, f.redShift, f.redBits, 16) |
                    ChannelToByte(v, f.greenMask, f.greenShift, f.greenBits, 8) |
                    ChannelToByte(v, f.blueMask, f.blueShift, f.blueBits, 0);
    // Without alpha bits the top byte stays 0, so an XRGB pixel reads back with alpha 0.
    if (f.alphaBits != 0)
        argb |= ChannelToByte(v, f.alphaMask, f.alphaShift, f.alphaBits, 24);
    return argb;
}

int WriteBaseImagePixel(BASEIMAGE *image, uint32_t x, uint32_t y, uint32_t red, uint32_t green, uint32_t blue,
                        uint32_t alpha)
{
    if (PreparePixelAccess(image, x, y) != 0)
        return -1;
    int bytes = image->format.bytesPerPixel;
    // For a palette image, the value packed is the index of the nearest palette colour.
    uint32_t v = PackColorForFormat(&image->format, red, green, blue, alpha);
    StorePixelValue(PixelAt(image, x, y), bytes > 4 ? 4 : bytes, v);
    return 0;
}

int ReadBaseImagePixel(BASEIMAGE *image, uint32_t x, uint32_t y, uint32_t *red, uint32_t *green,
                       uint32_t *blue, uint32_t *alpha)
{
    if (PreparePixelAccess(image, x, y) != 0)
        return -1;
    int bytes = image->format.bytesPerPixel;
    const uint8_t *p = PixelAt(image, x, y);
    // A palette image reads its colour from the table and its alpha from the entry's reserved
    // byte.
    if (bytes == 1) {
        const PaletteEntry &e = image->format.palette[*p];
        if (red)
            *red = e.red;
        if (green)
            *green = e.green;
        if (blue)
            *blue = e.blue;
        if (alpha)
            *alpha = e.reserved;
        return 0;
    }
    return UnpackColorFromFormat(&image->format, LoadPixelValue(p, bytes > 4 ? 4 : bytes), red, green, blue,
                                 alpha);
}

int ZeroBaseImageRect(BASEIMAGE *image, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // No clipping is done: the rectangle must already lie inside the image. A zero or negative
    // height writes nothing.
    if (width <= 0)
        return 0;
    size_t rowBytes = (size_t)width * image->format.bytesPerPixel;
    for (int32_t i = 0; i < height; i++)
        memset(PixelAt(image, (uint32_t)x, (uint32_t)(y + i)), 0, rowBytes);
    return 0;
}

int CopyBaseImageRect(int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t tx, int32_t ty, BASEIMAGE *source,
                      BASEIMAGE *destination)
{
    if (source->format.dxtCode != 0 && DecodeDxtBaseImage(source) != 0)
        return -1;
    if (destination->format.dxtCode != 0 && DecodeDxtBaseImage(destination) != 0)
        return -1;
    // Worked example: sx = -3, w = 10, tx = 5 becomes sx = 0, w = 7, tx = 8. Negative target
    // origins are trimmed the same way.
    if (sx < 0) {
        w += sx, tx -= sx, sx = 0;
    }
    if (sy < 0) {
        h += sy, ty -= sy, sy = 0;
    }
    if (tx < 0) {
        w += tx, sx -= tx, tx = 0;
    }
    if (ty < 0) {
        h += ty, sy -= ty, ty = 0;
    }
    // After the origins are fixed, the size is cut to fit both the destination and the source.
    if (w > destination->width - tx)
        w = destination->width - tx;
    if (h > destination->height - ty)
        h = destination->height - ty;
    if (w > source->width - sx)
        w = source->width - sx;
    if (h > source->height - sy)
        h = source->height - sy;
    // A rectangle clipped to nothing still counts as success.
    if (w <= 0 || h <= 0)
        return 0;
    // The source rectangle is passed as left, top, right and bottom, with right and bottom
    // exclusive.
    int32_t rect[4] = {sx, sy, sx + w, sy + h};
    ConvertPixelsBetweenFormats(destination->pixels, destination->pitch, &destination->format, source->pixels,
                                source->pitch, &source->format, nullptr, 0, nullptr, tx, ty, rect, 0, 0, 0, 0, 0,
                                0, 0, 1);
    return 0;
}

int ScaleBaseImageRect(int32_t sx1, int32_t sy1, int32_t sx2, int32_t sy2, BASEIMAGE *source, int32_t tx1,
                       int32_t ty1, int32_t tx2, int32_t ty2, BASEIMAGE *destination, int bilinear)
{
    auto rectOk = [](int32_t x1, int32_t y1, int32_t x2, int32_t y2, const BASEIMAGE *img) {
        // Empty, reversed or out-of-range rectangles are refused with -1, where CopyBaseImageRect
        // would clip instead.
        return x1 < x2 && y1 < y2 && x1 >= 0 && x1 < img->width && y1 >= 0 && y1 < img->height && x2 > 0 &&
               x2 <= img->width && y2 > 0 && y2 <= img->height;
    };
    if (!rectOk(sx1, sy1, sx2, sy2, source) || !rectOk(tx1, ty1, tx2, ty2, destination))
        return -1;
    int32_t sw = sx2 - sx1, sh = sy2 - sy1, dw = tx2 - tx1, dh = ty2 - ty1;
    // Equal sizes need no scaling and take the copy path, which also converts between the two
    // formats.
    if (sw == dw && sh == dh)
        return CopyBaseImageRect(sx1, sy1, sw, sh, tx1, ty1, source, destination);

    // Steps are 16.16 fixed point: a 4-pixel source spread over 8 target pixels gives a step of
    // 0x8000, so each source pixel is used twice.
    uint64_t stepX = ((uint64_t)sw << 16) / (uint64_t)dw, stepY = ((uint64_t)sh << 16) / (uint64_t)dh;
    // Neighbours outside the source keep what was last read for them.
    uint32_t c[4][4] = {};
    uint64_t fy = (uint64_t)sy1 << 16;
    for (int32_t j = 0; j < dh; j++, fy += stepY) {
        uint64_t fx = (uint64_t)sx1 << 16;
        for (int32_t i = 0; i < dw; i++, fx += stepX) {
            uint32_t x0 = (uint32_t)(fx >> 16), y0 = (uint32_t)(fy >> 16);
            if (!bilinear) {
                uint32_t r = 0, g = 0, b = 0, a = 0;
                // Nearest-neighbour mode stops at the first failed read. The write's result is not
                // checked.
                if (ReadBaseImagePixel(source, x0, y0, &r, &g, &b, &a) != 0)
                    return -1;
                WriteBaseImagePixel(destination, (uint32_t)(tx1 + i), (uint32_t)(ty1 + j), r, g, b, a);
                continue;
            }
            static const int kOff[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
            for (int n = 0; n < 4; n++)
                ReadBaseImagePixel(source, x0 + kOff[n][0], y0 + kOff[n][1], &c[n][0], &c[n][1], &c[n][2],
                                   &c[n][3]);
            // u and v are the fractional position in 1/65536 units. The weights sum to a little
            // under 65536: at u = v = 0x8000 they total 65532, so a flat area of 200 comes out as
            // 199.
            uint32_t u = (uint32_t)(fx & 0xFFFF), v = (uint32_t)(fy & 0xFFFF);
            uint32_t wgt[4] = {((0xFFFF - u) * (0xFFFF - v)) >> 16, (u * (0xFFFF - v)) >> 16,
                               ((0xFFFF - u) * v) >> 16, (u * v) >> 16};
            uint32_t out[4];
            for (int ch = 0; ch < 4; ch++)
                out[ch] = (uint32_t)(((uint64_t)c[0][ch] * wgt[0] + (uint64_t)c[1][ch] * wgt[1] +
                                      (uint64_t)c[2][ch] * wgt[2] + (uint64_t)c[3][ch] * wgt[3]) >>
                                     16);
            WriteBaseImagePixel(destination, (uint32_t)(tx1 + i), (uint32_t)(ty1 + j), out[0], out[1], out[2],
                                out[3]);
        }
    }
    return 0;
}

int MirrorBaseImage(BASEIMAGE *image)
{
    // Unlike the half turn, an empty image here returns -1. DXT images are refused rather than
    // decoded.
    if (image->width == 0 || image->height == 0 || image->format.dxtCode != 0 || image->pixels == nullptr)
        return -1;
    DispatchBySize<MirrorOp>(image);
    return 0;
}

int RotateBaseImageHalfTurn(BASEIMAGE *image)
{
    // DXT data is refused here, not decoded.
    if (image->format.dxtCode != 0)
        return -1;
    // Without pixels, an empty image counts as done, while an image with a size but no pixels is
    // an error.
    if (image->pixels == nullptr)
        return image->width == 0 || image->height == 0 ? 0 : -1;
    DispatchBySize<RotateOp>(image);
    return 0;
}

int FlipBaseImageVertical(BASEIMAGE *image)
{
    if (image->format.dxtCode != 0 && DecodeDxtBaseImage(image) != 0)
        return -1;
    if (image->pixels == nullptr)
        return image->width == 0 || image->height == 0 ? 0 : -1;
    // Whole rows are swapped byte by byte, so any pixel size works. For an odd height, the middle
    // row stays put.
    size_t rowBytes = (size_t)image->width * image->format.bytesPerPixel;
    for (int32_t i = 0; i < image->height / 2; i++) {
        uint8_t *top = PixelAt(image, 0, (uint32_t)i), *bottom = PixelAt(image, 0, (uint32_t)(image->height - 1 - i));
        for (size_t k = 0; k < rowBytes; k++) {
            uint8_t t = top[k];
            top[k] = bottom[k];
            bottom[k] = t;
        }
    }
    return 0;
}

int HalveImageForMipLevel(const PixelFormatInfo *format, void *dstPixels, int32_t dstPitch,
                          const void *srcPixels, int32_t srcPitch, int32_t dstX, int32_t dstY, int32_t srcX,
                          int32_t srcY, int32_t srcWidth, int32_t srcHeight)
{
    // Each side must be even or exactly 1: a 4x3 source is refused, while 1x4 is accepted.
    if ((srcWidth != 1 && (srcWidth & 1)) || (srcHeight != 1 && (srcHeight & 1)))
        return -1;
    uint8_t *dst = (uint8_t *)dstPixels;
    const uint8_t *src = (const uint8_t *)srcPixels;
    // Only depths 16 and 32 are halved. Other depths write nothing and still return 0.
    if (format->depth == 16)
        HalvePixels<uint16_t>(*format, dst, dstPitch, src, srcPitch, dstX, dstY, srcX, srcY, srcWidth, srcHeight);
    else if (format->depth == 32)
        HalvePixels<uint32_t>(*format, dst, dstPitch, src, srcPitch, dstX, dstY, srcX, srcY, srcWidth, srcHeight);
    return 0;
}

} // namespace Vornel
