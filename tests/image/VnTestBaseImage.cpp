// BASEIMAGE formats, allocation, packing and the whole-image operations.
#include "VnTestBaseImageFormats.h"

#include <gtest/gtest.h>

#include <string.h>

using namespace Vornel;
using namespace VnTest;

namespace {

// The standard palette format with its entries in reverse order.
PixelFormatInfo ReversedPalette()
{
    // Copying the standard palette keeps every other format field equal, so only the entry order
    // differs; rev[i] is pal[255 - i], which is why index 3 remaps to 252 and 200 to 55 in the
    // remap tests.
    PixelFormatInfo pal = FmtPal(), rev = pal;
    for (int i = 0; i < 256; i++)
        rev.palette[i] = pal.palette[255 - i];
    return rev;
}

// A small image of the given format with its pixel values, rows top first.
void MakeImage(ScopedImage &s, const PixelFormatInfo &f, int w, int h, const std::vector<uint32_t> &values)
{
    // Zeroing the model leaves only its format to matter; width and height come from the
    // arguments.
    BASEIMAGE model = {};
    model.format = f;
    ASSERT_EQ(AllocBaseImageLike(w, h, &model, &s.img), 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t v = values[y * w + x];
            // Each value is stored low byte first in bytesPerPixel bytes, so 0x123456 becomes
            // bytes 56, 34, 12; rows start pitch bytes apart and any padding is left as allocated.
            uint8_t *p = (uint8_t *)s.img.pixels + y * s.img.pitch + x * f.bytesPerPixel;
            for (int b = 0; b < f.bytesPerPixel; b++)
                p[b] = (uint8_t)(v >> (8 * b));
        }
}

// Reads every pixel back as a value, rows top first, in the same order MakeImage takes them.
std::vector<uint32_t> Values(const BASEIMAGE &img)
{
    std::vector<uint32_t> out;
    for (int y = 0; y < img.height; y++) {
        // Only width * bytesPerPixel bytes of each row are copied, skipping the pitch padding;
        // ValueAt then reads depth / 8 bytes per pixel, so a 24-bit pixel gives 3 bytes and a
        // palette pixel 1.
        std::vector<uint8_t> row((uint8_t *)img.pixels + y * img.pitch,
                                 (uint8_t *)img.pixels + y * img.pitch + img.width * img.format.bytesPerPixel);
        for (int x = 0; x < img.width; x++)
            out.push_back(ValueAt(img.format, row, x));
    }
    return out;
}

} // namespace

TEST(BaseImageFormat, StandardSetups)
{
    // g starts zeroed because SetupGrey8Format fills a format in place.
    PixelFormatInfo x = FmtXrgb(), a = FmtArgb(), r = FmtRgb24(), p = FmtPal(), g = {};
    SetupGrey8Format(&g);
    // X8R8G8B8 and the palette setup mark the top byte unused, while A8R8G8B8 spends it on alpha
    // and has no unused mask.
    EXPECT_EQ(x.unusedMask, 0xFF000000u);
    EXPECT_EQ(x.unusedShift, 24);
    EXPECT_EQ(x.unusedBits, 8);
    EXPECT_EQ(a.alphaMask, 0xFF000000u);
    EXPECT_EQ(a.unusedMask, 0u);
    EXPECT_EQ(r.bytesPerPixel, 3);
    EXPECT_EQ(p.unusedMask, 0xFF000000u);
    // The grey palette holds entry i as (i, i, i) with a zero reserved byte; entry 77 is checked
    // as a sample.
    EXPECT_EQ(g.palette[77].red, 77);
    EXPECT_EQ(g.palette[77].blue, 77);
    EXPECT_EQ(g.palette[77].reserved, 0);
}

TEST(BaseImageFormat, SetupFromMasks)
{
    // Shifts and bit counts come from each mask: 0x7C00 is five bits from bit 10 and 0x03E0 five
    // from bit 5, and the one bit left in 16, 0x8000, becomes the unused mask.
    PixelFormatInfo f = MaskFormat(16, 0x7C00, 0x03E0, 0x001F, 0);
    EXPECT_EQ(f.bytesPerPixel, 2);
    EXPECT_EQ(f.redBits, 5);
    EXPECT_EQ(f.greenBits, 5);
    EXPECT_EQ(f.blueBits, 5);
    EXPECT_EQ(f.alphaBits, 0);
    EXPECT_EQ(f.redShift, 10);
    EXPECT_EQ(f.greenShift, 5);
    EXPECT_EQ(f.unusedMask, 0x8000u);
    EXPECT_EQ(f.unusedShift, 15);
    EXPECT_EQ(f.unusedBits, 1);
    // With alpha in the top byte all 32 bits are claimed, so nothing is unused.
    EXPECT_EQ(MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000).unusedMask, 0u);
    // A mask with a gap counts only its lowest run.
    PixelFormatInfo gap = MaskFormat(32, 0x00F0F000, 0, 0, 0);
    // 0x00F0F000's lowest run is bits 12 to 15, giving shift 12 and 4 bits; the run at bits 20 to
    // 23 is ignored.
    EXPECT_EQ(gap.redShift, 12);
    EXPECT_EQ(gap.redBits, 4);
    PixelFormatInfo wide = MaskFormat(32, 0xFFFFFFFF, 0, 0, 0);
    // A full 32-bit mask counts as 32 bits and leaves nothing unused.
    EXPECT_EQ(wide.redBits, 32);
    EXPECT_EQ(wide.unusedMask, 0u);
}

TEST(BaseImageFormat, RecomputeUnusedBits)
{
    PixelFormatInfo p = FmtPal(), x = FmtXrgb();
    // Recomputing clears the top-byte mask the palette setup gave it, while for X8R8G8B8 a cleared
    // mask is rebuilt from the channel masks as 0xFF000000.
    EXPECT_EQ(RecomputeUnusedBitsMask(&p)->unusedMask, 0u);
    x.unusedMask = 0;
    EXPECT_EQ(RecomputeUnusedBitsMask(&x)->unusedMask, 0xFF000000u);
}

TEST(BaseImageAlloc, PitchRoundsUpToFourBytes)
{
    ScopedImage a, b, c;
    // 3 pixels of 4 bytes make 12, already a multiple of 4; 3 of 3 bytes make 9, rounded up to 12;
    // one palette byte rounds up to 4.
    ASSERT_EQ(AllocBaseImageArgb32(3, 2, &a.img), 0);
    EXPECT_EQ(a.img.pitch, 12);
    EXPECT_NE(a.img.pixels, nullptr);
    // A fresh allocation has no mip levels.
    EXPECT_EQ(a.img.mipCount, 0);
    BASEIMAGE model = {};
    model.format = FmtRgb24();
    model.format.dxtCode = 0;
    ASSERT_EQ(AllocBaseImageLike(3, 2, &model, &b.img), 0);
    EXPECT_EQ(b.img.pitch, 12);
    EXPECT_EQ(b.img.format.depth, 24);
    model.format = FmtPal();
    ASSERT_EQ(AllocBaseImageLike(1, 1, &model, &c.img), 0);
    EXPECT_EQ(c.img.pitch, 4);
    EXPECT_EQ(c.img.format.palette[9].red, 9); // the whole format is copied
}

TEST(BaseImageAlloc, RefusesSizesBeyondTheAllocator)
{
    BASEIMAGE img = {};
    // 70000 * 70000 pixels is beyond the allocator, so the call returns -1 with null pixels,
    // though the width is already recorded; a negative width fails the same way.
    EXPECT_EQ(AllocBaseImageXrgb32(70000, 70000, &img), -1);
    EXPECT_EQ(img.pixels, nullptr);
    EXPECT_EQ(img.width, 70000);
    EXPECT_EQ(AllocBaseImageArgb32(-1, 4, &img), -1);
    EXPECT_EQ(img.pixels, nullptr);
}

TEST(BaseImageAlloc, ReleaseZeroesTheRecord)
{
    BASEIMAGE img = {};
    ASSERT_EQ(AllocBaseImageXrgb32(4, 4, &img), 0);
    // Disposing leaves the whole record zero, checked byte by byte with memcmp.
    EXPECT_EQ(DisposeBaseImage(&img), 0);
    BASEIMAGE zero = {};
    EXPECT_EQ(memcmp(&img, &zero, sizeof(img)), 0);
    // Fields set on a record with no pixels are zeroed as well, so releasing needs no allocation
    // behind it.
    img.width = 5;
    img.format.depth = 32;
    EXPECT_EQ(ReleaseBaseImagePixels(&img), 0);
    EXPECT_EQ(memcmp(&img, &zero, sizeof(img)), 0);
}

TEST(BaseImagePack, TopBitsOfEachChannel)
{
    // Each case packs 8-bit channels into a format value, keeping only the top bits of each
    // channel.
    struct {
        PixelFormatInfo f;
        uint32_t r, g, b, a, want;
    } cases[] = {
        {FmtXrgb(), 255, 255, 255, 0, 0xFFFFFFFF},
        {FmtArgb(), 255, 255, 255, 0, 0x00FFFFFF},
        {Fmt565(), 255, 255, 255, 255, 0xFFFF},
        {Fmt565(), 200, 0, 0, 0, 25u << 11},
        {FmtA555(), 0, 0, 0, 255, 0x8000},
        {FmtX555(), 0, 0, 0, 255, 0x8000},
        {Fmt4444(), 0x12, 0x34, 0x56, 0x78, 0x7135},
    };
    // 200 in 5-bit red is 200 >> 3 = 25, hence 25 << 11; 4444 takes the top nibbles of 0x12, 0x34,
    // 0x56, 0x78 to give 0x7135; unused bits are set to one, so X8R8G8B8 gives 0xFFFFFFFF with
    // alpha 0 and X1R5G5B5 gives 0x8000.
    for (auto &c : cases)
        EXPECT_EQ(PackColorForFormat(&c.f, c.r, c.g, c.b, c.a), c.want) << std::hex << c.want;
}

TEST(BaseImagePack, PaletteTakesTheLowestNearestIndex)
{
    PixelFormatInfo p = FmtPal();
    // Entries hold blue, green, red, reserved, so entries 3 and 7 both match red 3, green 2, blue
    // 1 exactly and the lower index, 3, wins.
    p.palette[3] = PaletteEntry{1, 2, 3, 0};
    p.palette[7] = PaletteEntry{1, 2, 3, 0};
    EXPECT_EQ(PackColorForFormat(&p, 3, 2, 1, 0), 3u);
    // Red 100, green 155, blue 50 is exactly standard entry 100, since entry i is red i, green 255
    // - i, blue i / 2.
    EXPECT_EQ(PackColorForFormat(&p, 100, 155, 50, 0), 100u);
}

TEST(BaseImageUnpack, ScalesNarrowChannelsToFullRange)
{
    uint32_t r, g, b, a;
    PixelFormatInfo f565 = Fmt565(), a555 = FmtA555(), x = FmtXrgb(), wideAlpha = MaskFormat(32, 0, 0, 0, 0xFFFFFFFF);
    // Narrow channels are scaled to 0..255 rather than shifted: 5-bit 31 gives 255 and 5-bit 16
    // gives 131, which is 16 * 255 / 31 rounded down; a format without alpha reports alpha 0.
    UnpackColorFromFormat(&f565, 0xFFFF, &r, &g, &b, &a);
    EXPECT_EQ(r, 255u);
    EXPECT_EQ(g, 255u);
    EXPECT_EQ(b, 255u);
    EXPECT_EQ(a, 0u);
    // Null pointers skip their channels, so only red is written here.
    UnpackColorFromFormat(&f565, 16u << 11, &r, nullptr, nullptr, nullptr);
    EXPECT_EQ(r, 131u);
    // The single alpha bit of A1R5G5B5 scales to 255, as does a full 32-bit alpha mask.
    UnpackColorFromFormat(&a555, 0x8000, nullptr, nullptr, nullptr, &a);
    EXPECT_EQ(a, 255u);
    // The unused top byte of X8R8G8B8 is not read as alpha.
    UnpackColorFromFormat(&x, 0xFF123456, &r, &g, &b, &a);
    EXPECT_EQ(r, 0x12u);
    EXPECT_EQ(b, 0x56u);
    EXPECT_EQ(a, 0u);
    UnpackColorFromFormat(&wideAlpha, 0xFFFFFFFF, nullptr, nullptr, nullptr, &a);
    EXPECT_EQ(a, 255u);
}

TEST(BaseImagePixel, WriteAndReadBackThroughTheFormat)
{
    ScopedImage s;
    MakeImage(s, Fmt565(), 2, 2, {0, 0, 0, 0});
    EXPECT_EQ(WriteBaseImagePixel(&s.img, 1, 1, 255, 255, 255, 0), 0);
    EXPECT_EQ(Values(s.img), (std::vector<uint32_t>{0, 0, 0, 0xFFFF}));
    uint32_t r = 0, g = 0, b = 0, a = 9;
    // a starts at 9 to show the read overwrites it with 0 for a format without alpha.
    EXPECT_EQ(ReadBaseImagePixel(&s.img, 1, 1, &r, &g, &b, &a), 0);
    EXPECT_EQ(r + g + b, 765u);
    EXPECT_EQ(a, 0u);
    // The ARGB read shifts channels up without filling low bits: 31 << 3 is 0xF8 and 63 << 2 is
    // 0xFC, unlike the 255s from ReadBaseImagePixel.
    EXPECT_EQ(ReadBaseImageArgb(&s.img, 1, 1), 0x00F8FCF8u);
    // Positions are compared unsigned: -1 is far outside.
    EXPECT_EQ(WriteBaseImagePixel(&s.img, (uint32_t)-1, 0, 1, 2, 3, 4), -1);
    // x equal to the width is already outside, as is y equal to the height; failed writes leave
    // the pixels as they were.
    EXPECT_EQ(WriteBaseImagePixel(&s.img, 2, 0, 1, 2, 3, 4), -1);
    EXPECT_EQ(ReadBaseImagePixel(&s.img, 0, 2, &r, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(Values(s.img), (std::vector<uint32_t>{0, 0, 0, 0xFFFF}));
}

TEST(BaseImagePixel, ThreeBytePixelsAndArgbReads)
{
    ScopedImage s;
    MakeImage(s, FmtRgb24(), 2, 1, {0, 0});
    // A 24-bit pixel holds the channels as the value 0x123456, red highest.
    ASSERT_EQ(WriteBaseImagePixel(&s.img, 1, 0, 0x12, 0x34, 0x56, 0), 0);
    EXPECT_EQ(Values(s.img), (std::vector<uint32_t>{0, 0x123456}));
    EXPECT_EQ(ReadBaseImageArgb(&s.img, 1, 0), 0x00123456u);
    ScopedImage a;
    MakeImage(a, FmtA555(), 1, 1, {0x8000 | (1 << 10)});
    // The value holds alpha bit 1 and 5-bit red 1; the ARGB read gives 1 << 7 = 0x80 and 1 << 3 =
    // 0x08.
    EXPECT_EQ(ReadBaseImageArgb(&a.img, 0, 0), 0x80080000u);
}

TEST(BaseImagePixel, PaletteReadsTheEntryAndItsReservedByte)
{
    ScopedImage s;
    PixelFormatInfo p = FmtPal();
    p.palette[5] = PaletteEntry{0x30, 0x20, 0x10, 0x77};
    MakeImage(s, p, 1, 1, {5});
    uint32_t r, g, b, a;
    // A palette read returns the entry's colours and takes alpha from its reserved byte, 0x77.
    ASSERT_EQ(ReadBaseImagePixel(&s.img, 0, 0, &r, &g, &b, &a), 0);
    EXPECT_EQ(r, 0x10u);
    EXPECT_EQ(g, 0x20u);
    EXPECT_EQ(b, 0x30u);
    EXPECT_EQ(a, 0x77u);
    // The ARGB read drops that reserved byte and gives alpha 0.
    EXPECT_EQ(ReadBaseImageArgb(&s.img, 0, 0), 0x00102030u);
    // Red 9, green 246, blue 4 is exactly standard entry 9 (9 / 2 = 4), so index 9 is stored.
    ASSERT_EQ(WriteBaseImagePixel(&s.img, 0, 0, 9, 246, 4, 0), 0);
    EXPECT_EQ(Values(s.img)[0], 9u);
}

TEST(BaseImageZero, ClearsOnlyTheRectangle)
{
    ScopedImage s;
    MakeImage(s, FmtXrgb(), 3, 3, std::vector<uint32_t>(9, 0x11111111));
    // A height of 0 clears nothing.
    ZeroBaseImageRect(&s.img, 1, 1, 2, 0);
    EXPECT_EQ(Values(s.img), std::vector<uint32_t>(9, 0x11111111));
    // Arguments read as x, y, width, height: the 2 by 2 square from (1, 1) zeroes values 4, 5, 7
    // and 8 of the 3 by 3 image.
    EXPECT_EQ(ZeroBaseImageRect(&s.img, 1, 1, 2, 2), 0);
    EXPECT_EQ(Values(s.img), (std::vector<uint32_t>{0x11111111, 0x11111111, 0x11111111, 0x11111111, 0, 0, 0x11111111,
                                                    0, 0}));
}

TEST(BaseImageCopy, ClipsNegativeSourceAndConvertsFormats)
{
    ScopedImage src, dst;
    MakeImage(src, FmtXrgb(), 4, 1, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
    MakeImage(dst, Fmt565(), 6, 1, std::vector<uint32_t>(6, 0x1234));
    // Source x -2 with width 5: three columns from source column 0 land at tx + 2.
    EXPECT_EQ(CopyBaseImageRect(-2, 0, 5, 1, 1, 0, &src.img, &dst.img), 0);
    // Red, green and blue convert to 5-6-5 as 0xF800, 0x07E0 and 0x001F; destination columns 0 to
    // 2 keep 0x1234.
    EXPECT_EQ(Values(dst.img), (std::vector<uint32_t>{0x1234, 0x1234, 0x1234, 0xF800, 0x07E0, 0x001F}));
    // Clipping at the destination's right edge and a copy that clips to nothing.
    EXPECT_EQ(CopyBaseImageRect(0, 0, 4, 1, 4, 0, &src.img, &dst.img), 0);
    EXPECT_EQ(Values(dst.img)[5], 0x07E0u);
    // At x 6 everything lies past the right edge and at x -4 before the left one; both return 0
    // and change nothing.
    EXPECT_EQ(CopyBaseImageRect(0, 0, 4, 1, 6, 0, &src.img, &dst.img), 0);
    EXPECT_EQ(CopyBaseImageRect(0, 0, 4, 1, -4, 0, &src.img, &dst.img), 0);
    EXPECT_EQ(Values(dst.img), (std::vector<uint32_t>{0x1234, 0x1234, 0x1234, 0xF800, 0xF800, 0x07E0}));
}

TEST(BaseImageCopy, RemapsBetweenDifferentPalettes)
{
    PixelFormatInfo pal = FmtPal(), rev = ReversedPalette();
    ScopedImage src, dst;
    MakeImage(src, pal, 2, 1, {3, 200});
    MakeImage(dst, rev, 2, 1, {0, 0});
    // Palette copies match colours, not indices: source 3 (red 3, green 252, blue 1) is found at
    // index 252 of the reversed palette, and 200 at 55.
    EXPECT_EQ(CopyBaseImageRect(0, 0, 2, 1, 0, 0, &src.img, &dst.img), 0);
    EXPECT_EQ(Values(dst.img), (std::vector<uint32_t>{252, 55}));
}

TEST(BaseImageScale, RejectsBadRectangles)
{
    ScopedImage a, b;
    MakeImage(a, FmtArgb(), 2, 2, std::vector<uint32_t>(4, 0));
    MakeImage(b, FmtArgb(), 4, 4, std::vector<uint32_t>(16, 0));
    // Each call has one rectangle that is empty, leaves its image or starts at a negative
    // position; b must stay all zero afterwards.
    EXPECT_EQ(ScaleBaseImageRect(1, 0, 1, 2, &a.img, 0, 0, 4, 4, &b.img, 0), -1);
    EXPECT_EQ(ScaleBaseImageRect(0, 0, 3, 2, &a.img, 0, 0, 4, 4, &b.img, 0), -1);
    EXPECT_EQ(ScaleBaseImageRect(0, 0, 2, 2, &a.img, -1, 0, 4, 4, &b.img, 0), -1);
    EXPECT_EQ(ScaleBaseImageRect(0, 0, 2, 2, &a.img, 0, 0, 4, 5, &b.img, 1), -1);
    EXPECT_EQ(Values(b.img), std::vector<uint32_t>(16, 0));
}

TEST(BaseImageScale, EqualSizesCopyWithPaletteRemap)
{
    PixelFormatInfo pal = FmtPal(), rev = ReversedPalette();
    ScopedImage src, dst;
    MakeImage(src, pal, 2, 1, {3, 200});
    MakeImage(dst, rev, 2, 1, {0, 0});
    // Equal-sized rectangles turn the scale into a copy that remaps palette indices by colour,
    // even with the last argument set to 1.
    EXPECT_EQ(ScaleBaseImageRect(0, 0, 2, 1, &src.img, 0, 0, 2, 1, &dst.img, 1), 0);
    EXPECT_EQ(Values(dst.img), (std::vector<uint32_t>{252, 55}));
}

TEST(BaseImageScale, NearestRepeatsEachPixel)
{
    ScopedImage src, dst;
    MakeImage(src, FmtArgb(), 2, 2, {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004});
    MakeImage(dst, FmtArgb(), 4, 4, std::vector<uint32_t>(16, 0));
    // A last argument of 0 samples the nearest pixel, so destination (x, y) takes source (x / 2, y
    // / 2).
    ASSERT_EQ(ScaleBaseImageRect(0, 0, 2, 2, &src.img, 0, 0, 4, 4, &dst.img, 0), 0);
    std::vector<uint32_t> v = Values(dst.img);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(v[y * 4 + x], 0xFF000001u + (uint32_t)((y / 2) * 2 + x / 2)) << x << "," << y;
}

// The weights sum to a little under 1, and neighbours below the image count as 0.
TEST(BaseImageScale, BilinearWeightsAndEdges)
{
    ScopedImage src, dst, wide, out;
    MakeImage(src, FmtArgb(), 2, 2, std::vector<uint32_t>(4, 0xFFFFFFFF));
    MakeImage(dst, FmtArgb(), 3, 3, std::vector<uint32_t>(9, 0));
    // A last argument of 1 blends neighbours; all-255 channels come out as 254, so 0xFEFEFEFE.
    ASSERT_EQ(ScaleBaseImageRect(0, 0, 2, 2, &src.img, 0, 0, 3, 3, &dst.img, 1), 0);
    EXPECT_EQ(Values(dst.img)[0], 0xFEFEFEFEu);

    MakeImage(wide, FmtArgb(), 2, 1, std::vector<uint32_t>(2, 0xFFFFFFFF));
    MakeImage(out, FmtArgb(), 4, 2, std::vector<uint32_t>(8, 0));
    // One source row scaled to two: the second row samples below the image, where neighbours count
    // as 0, and blue comes out 127.
    ASSERT_EQ(ScaleBaseImageRect(0, 0, 2, 1, &wide.img, 0, 0, 4, 2, &out.img, 1), 0);
    std::vector<uint32_t> v = Values(out.img);
    for (int x = 0; x < 4; x++) {
        EXPECT_EQ(v[x], 0xFEFEFEFEu) << x;
        EXPECT_EQ(v[4 + x] & 0xFF, 127u) << x;
    }
}

TEST(BaseImageReorder, MirrorReversesEveryRow)
{
    // Pixels of 1, 2, 3 and 4 bytes each get the same row reversal.
    for (PixelFormatInfo f : {FmtPal(), Fmt565(), FmtRgb24(), FmtArgb()}) {
        SCOPED_TRACE(f.depth);
        ScopedImage s;
        MakeImage(s, f, 3, 2, {1, 2, 3, 4, 5, 6});
        ASSERT_EQ(MirrorBaseImage(&s.img), 0);
        EXPECT_EQ(Values(s.img), (std::vector<uint32_t>{3, 2, 1, 6, 5, 4}));
    }
    BASEIMAGE empty = {};
    // An image with no pixels is refused with -1.
    EXPECT_EQ(MirrorBaseImage(&empty), -1);
    ScopedImage dxt;
    MakeImage(dxt, FmtArgb(), 4, 4, std::vector<uint32_t>(16, 0));
    // With a DXT code both the mirror and the half turn return -1.
    dxt.img.format.dxtCode = 1;
    EXPECT_EQ(MirrorBaseImage(&dxt.img), -1);
    EXPECT_EQ(RotateBaseImageHalfTurn(&dxt.img), -1);
    // The code is cleared again before the ScopedImage destructor releases the pixels.
    dxt.img.format.dxtCode = 0;
}

TEST(BaseImageReorder, HalfTurnTurnsEveryRowIncludingTheMiddleOne)
{
    struct {
        int w, h;
        std::vector<uint32_t> in, want;
    } cases[] = {
        {2, 2, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {2, 1, {1, 2}, {2, 1}},
        {1, 3, {1, 2, 3}, {3, 2, 1}},
    };
    // Odd heights have a middle row that must be reversed in place, as in the 3 by 3 case where 4,
    // 5, 6 becomes 6, 5, 4; a single row or column tests each axis alone.
    for (PixelFormatInfo f : {FmtPal(), Fmt565(), FmtRgb24(), FmtArgb()})
        for (auto &c : cases) {
            SCOPED_TRACE(testing::Message() << f.depth << " bits, " << c.w << "x" << c.h);
            ScopedImage s;
            MakeImage(s, f, c.w, c.h, c.in);
            ASSERT_EQ(RotateBaseImageHalfTurn(&s.img), 0);
            EXPECT_EQ(Values(s.img), c.want);
        }
}

// Rows change places but keep their left-to-right order.
TEST(BaseImageReorder, VerticalFlipReversesRowsOnly)
{
    for (PixelFormatInfo f : {FmtPal(), FmtRgb24(), FmtArgb()}) {
        SCOPED_TRACE(f.depth);
        ScopedImage s;
        MakeImage(s, f, 2, 3, {1, 2, 3, 4, 5, 6});
        // Flipping twice restores the original order, so no row is lost or duplicated.
        ASSERT_EQ(FlipBaseImageVertical(&s.img), 0);
        EXPECT_EQ(Values(s.img), (std::vector<uint32_t>{5, 6, 3, 4, 1, 2}));
        ASSERT_EQ(FlipBaseImageVertical(&s.img), 0);
        EXPECT_EQ(Values(s.img), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    }
}

TEST(BaseImageMip, RefusesOddSidesOtherThanOne)
{
    PixelFormatInfo f = FmtArgb();
    uint32_t src[12] = {}, dst[6] = {};
    // A side of 3 cannot be halved, so 4 by 3 and 3 by 2 both fail; a side of 1 is allowed, as the
    // row and column cases below show.
    EXPECT_EQ(HalveImageForMipLevel(&f, dst, 8, src, 16, 0, 0, 0, 0, 4, 3), -1);
    EXPECT_EQ(HalveImageForMipLevel(&f, dst, 8, src, 16, 0, 0, 0, 0, 3, 2), -1);
}

TEST(BaseImageMip, AveragesChannelByChannel)
{
    PixelFormatInfo a = FmtArgb(), x = FmtXrgb(), f565 = Fmt565();
    // 2x2 blocks: each channel is the truncated mean; unused bits come out 0.
    uint32_t src[2][4] = {{0xFF000000, 0x01000000, 0x10203040, 0x10203040},
                          {0x00FF0000, 0x0000FF00, 0x10203043, 0x10203040}};
    uint32_t dst[2] = {};
    // Arguments run format, destination and pitch, source and pitch, four offsets, then source
    // width and height, so 4 by 2 becomes 2 by 1; block one gives alpha (255 + 1) / 4 = 64 and red
    // and green 255 / 4 = 63, block two blue (3 * 0x40 + 0x43) / 4 = 64.75, truncated to 0x40.
    ASSERT_EQ(HalveImageForMipLevel(&a, dst, 8, src, 16, 0, 0, 0, 0, 4, 2), 0);
    EXPECT_EQ(dst[0], 0x403F3F00u);
    EXPECT_EQ(dst[1], 0x10203040u);
    // In X8R8G8B8 the top byte is unused and comes out 0 instead of 0x40.
    ASSERT_EQ(HalveImageForMipLevel(&x, dst, 8, src, 16, 0, 0, 0, 0, 4, 2), 0);
    EXPECT_EQ(dst[0], 0x003F3F00u);

    // A row of one: pairs. 5-6-5 red 31 and 1 average to 16.
    uint16_t row[4] = {0xF800, 0x0800, 0x001F, 0x001D}, half[2] = {};
    // A 4 by 1 row halves to 2 by 1 by averaging pairs: blue 31 and 29 give 30, 0x1E.
    ASSERT_EQ(HalveImageForMipLevel(&f565, half, 4, row, 8, 0, 0, 0, 0, 4, 1), 0);
    EXPECT_EQ(half[0], 16u << 11);
    EXPECT_EQ(half[1], 0x001Eu);
    // A column of one, at offsets.
    uint16_t col[3][2] = {{0, 0}, {0, 0x07E0}, {0, 0x0020}}, out[2][2] = {};
    // A 1 by 2 column at offset 1 averages green 63 and 1 from source column 1 to 32, writing only
    // destination pixel (1, 1).
    ASSERT_EQ(HalveImageForMipLevel(&f565, out, 4, col, 4, 1, 1, 1, 1, 1, 2), 0);
    EXPECT_EQ(out[1][1], 32u << 5);
    EXPECT_EQ(out[0][0] | out[0][1] | out[1][0], 0);
    // One pixel is copied; depths other than 16 and 32 write nothing.
    uint32_t one = 0x12345678, got = 0;
    // A 1 by 1 source is copied unchanged.
    ASSERT_EQ(HalveImageForMipLevel(&a, &got, 4, &one, 4, 0, 0, 0, 0, 1, 1), 0);
    EXPECT_EQ(got, one);
    PixelFormatInfo rgb = FmtRgb24();
    got = 0;
    // A 24-bit format returns 0 yet leaves the destination untouched.
    EXPECT_EQ(HalveImageForMipLevel(&rgb, &got, 4, src, 16, 0, 0, 0, 0, 2, 2), 0);
    EXPECT_EQ(got, 0u);
}
