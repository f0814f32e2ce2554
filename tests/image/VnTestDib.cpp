// DIB bits from base images, and DIB sections made through GDI.
#include "VnTestBaseImageFormats.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <string.h>

using namespace Vornel;
using namespace VnTest;

namespace {

// BITMAPINFO with room for a full colour table.
struct DibHeader {
    // A BITMAPINFOHEADER followed by 256 RGBQUADs has BITMAPINFO's layout with a full colour
    // table, so info() can pass it where BITMAPINFO is taken.
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD colours[256];
    BITMAPINFO *info() { return (BITMAPINFO *)this; }
};

// Pixel bytes value i + 1 for byte i of each row, pitch as given.
void MakeImage(ScopedImage &s, const PixelFormatInfo &f, int w, int h, int pitch)
{
    // The record is filled directly rather than allocated through the image code, so the pitch can
    // be any value, even narrower than a DWORD-aligned row.
    s.img.format = f;
    s.img.width = w;
    s.img.height = h;
    s.img.pitch = pitch;
    // The memory from TrackedAlloc is freed by ScopedImage's destructor through
    // ReleaseBaseImagePixels.
    s.img.pixels = TrackedAlloc(pitch * h, nullptr, 0);
    // Byte x of row y holds x + 10y + 1, so the second row starts with 11 and each copied byte
    // shows where it came from.
    for (int i = 0; i < pitch * h; i++)
        ((uint8_t *)s.img.pixels)[i] = (uint8_t)(i % pitch + 10 * (i / pitch) + 1);
}

struct Section {
    HBITMAP bitmap;
    DIBSECTION ds = {};
    explicit Section(HBITMAP b) : bitmap(b)
    {
        // A null handle leaves ds all zero.
        if (b)
            GetObjectA(b, sizeof(ds), &ds);
    }
    ~Section()
    {
        if (bitmap)
            DeleteObject(bitmap);
    }
    // Row y lies y * bmWidthBytes past bmBits, which is the picture's row y only for the top-down
    // sections the tests expect.
    const uint8_t *Row(int y) const { return (const uint8_t *)ds.dsBm.bmBits + y * ds.dsBm.bmWidthBytes; }
    uint32_t Pixel32(int x, int y) const
    {
        uint32_t v;
        memcpy(&v, Row(y) + x * 4, 4);
        return v;
    }
    // Bytes blue, green, red become 0x00RRGGBB, the same layout as Source32::Colour.
    uint32_t Pixel24(int x, int y) const { return Row(y)[x * 3] | (Row(y)[x * 3 + 1] << 8) | (Row(y)[x * 3 + 2] << 16); }
};

// A 32-bit BI_RGB source, 3 by 2, pixel (x, y) = 0x00RRGGBB with red x + 1 and green y + 1.
struct Source32 {
    DibHeader h = {};
    uint32_t bits[2][3];
    // A negative biHeight marks top-down rows; bottom-up stores the picture's row y at memory row
    // 1 - y, so both orientations hold the same picture.
    explicit Source32(bool bottomUp)
    {
        h.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        h.bmiHeader.biWidth = 3;
        h.bmiHeader.biHeight = bottomUp ? 2 : -2;
        h.bmiHeader.biPlanes = 1;
        h.bmiHeader.biBitCount = 32;
        h.bmiHeader.biCompression = BI_RGB;
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++)
                bits[bottomUp ? 1 - y : y][x] = Colour(x, y);
    }
    // Red is (x + 1) << 4, green (y + 1) << 4 and blue 0x40, so pixel (2, 1) is red 0x30, green
    // 0x20.
    static uint32_t Colour(int x, int y) { return ((uint32_t)(x + 1) << 20) | ((uint32_t)(y + 1) << 12) | 0x40; }
};

} // namespace

TEST(DibBitsWindow, EightBitImagesHandOutTheirPixelsWhenRowsFit)
{
    PixelFormatInfo pal = FmtPal();
    DibHeader h;
    void *bits = nullptr;
    ScopedImage fits, narrow;
    MakeImage(fits, pal, 3, 10, 4);
    // A 3-wide palette image with pitch 4 already has DWORD-aligned rows, so its own pixels are
    // handed out and 0 returned, with a negative height for top-down rows.
    EXPECT_EQ(ConvertBaseImageToDibBits(&fits.img, h.info(), &bits, 0, 0), 0);
    EXPECT_EQ(bits, fits.img.pixels);
    EXPECT_EQ(h.bmiHeader.biSize, 40u);
    EXPECT_EQ(h.bmiHeader.biWidth, 3);
    EXPECT_EQ(h.bmiHeader.biHeight, -10);
    EXPECT_EQ(h.bmiHeader.biBitCount, 8);
    EXPECT_EQ(h.bmiHeader.biCompression, (DWORD)BI_RGB);
    // The colour table comes from the palette: standard entry 200 is red 200, green 55.
    EXPECT_EQ(h.colours[200].rgbRed, 200);
    EXPECT_EQ(h.colours[200].rgbGreen, 55);

    // A fourth argument of 1 forces a copy, signalled by 1; the caller frees it with TrackedFree.
    EXPECT_EQ(ConvertBaseImageToDibBits(&fits.img, h.info(), &bits, 1, 0), 1);
    EXPECT_NE(bits, fits.img.pixels);
    TrackedFree(bits);

    MakeImage(narrow, pal, 3, 2, 3);
    // Pitch 3 is narrower than a 4-byte DIB row, so rows are copied: byte 4 is source row 1 byte
    // 0, value 11.
    ASSERT_EQ(ConvertBaseImageToDibBits(&narrow.img, h.info(), &bits, 0, 0), 1);
    const uint8_t *b = (const uint8_t *)bits;
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[2], 3);
    EXPECT_EQ(b[4], 11); // second row starts at 4
    EXPECT_EQ(b[6], 13);
    TrackedFree(bits);
}

TEST(DibBitsWindow, OtherImagesBecomeTwentyFourBitRows)
{
    DibHeader h;
    void *bits = nullptr;
    ScopedImage rgb, rgbPadded, argb, pal;
    MakeImage(rgb, FmtRgb24(), 3, 2, 12);
    // Three 24-bit pixels take 9 bytes, padded to 12, matching this pitch, so the pixels are
    // handed out.
    EXPECT_EQ(ConvertBaseImageToDibBits(&rgb.img, h.info(), &bits, 0, 0), 0);
    EXPECT_EQ(bits, rgb.img.pixels);
    EXPECT_EQ(h.bmiHeader.biBitCount, 24);

    MakeImage(rgbPadded, FmtRgb24(), 3, 2, 16);
    // Pitch 16 is wider than the 12-byte DIB row, so rows are copied and row 1 starts at byte 12
    // with 11.
    ASSERT_EQ(ConvertBaseImageToDibBits(&rgbPadded.img, h.info(), &bits, 0, 0), 1);
    EXPECT_EQ(((uint8_t *)bits)[12], 11);
    TrackedFree(bits);

    // A8R8G8B8 is converted to blue, green, red bytes, rows of 12 bytes.
    MakeImage(argb, FmtArgb(), 3, 2, 12);
    ASSERT_EQ(ConvertBaseImageToDibBits(&argb.img, h.info(), &bits, 0, 0), 1);
    const uint8_t *b = (const uint8_t *)bits;
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[2], 3);
    EXPECT_EQ(b[3], 5); // second pixel: alpha byte 4 dropped
    EXPECT_EQ(b[12], 11);
    EXPECT_EQ(h.bmiHeader.biHeight, -2);
    TrackedFree(bits);

    // Forced 24 bits from a palette image: the entries' colours.
    PixelFormatInfo f = FmtPal();
    MakeImage(pal, f, 1, 1, 4);
    // A last argument of 1 forces 24 bits; pixel byte 1 looks up palette entry 1, written blue,
    // green, red.
    ASSERT_EQ(ConvertBaseImageToDibBits(&pal.img, h.info(), &bits, 0, 1), 1);
    b = (const uint8_t *)bits;
    EXPECT_EQ(h.bmiHeader.biBitCount, 24);
    EXPECT_EQ(b[0], f.palette[1].blue);
    EXPECT_EQ(b[1], f.palette[1].green);
    EXPECT_EQ(b[2], f.palette[1].red);
    TrackedFree(bits);
}

// Without a format a 32-bit source gives a 24-bit top-down section; a
// bottom-up source still puts the picture's top row first in memory.
TEST(DibGraphWindow, SourcesOfEitherOrientationGiveTopDownSections)
{
    for (bool bottomUp : {false, true}) {
        SCOPED_TRACE(bottomUp);
        Source32 src(bottomUp);
        // A third argument of 0 means no mirror, and a null format leaves the section layout to
        // the source.
        Section s(CreateDIBGraph(src.h.info(), src.bits, 0, nullptr));
        ASSERT_NE(s.bitmap, nullptr);
        EXPECT_EQ(s.ds.dsBm.bmBitsPixel, 24);
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++)
                EXPECT_EQ(s.Pixel24(x, y), Source32::Colour(x, y)) << x << "," << y;
    }
}

TEST(DibGraphWindow, MirrorReversesEveryRow)
{
    for (bool bottomUp : {false, true}) {
        SCOPED_TRACE(bottomUp);
        Source32 src(bottomUp);
        // A third argument of 1 mirrors, so pixel x of each row takes source column 2 - x.
        Section s(CreateDIBGraph(src.h.info(), src.bits, 1, nullptr));
        ASSERT_NE(s.bitmap, nullptr);
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++)
                EXPECT_EQ(s.Pixel24(x, y), Source32::Colour(2 - x, y)) << x << "," << y;
    }
}

TEST(DibGraphWindow, EightBitSourceKeepsItsColourTable)
{
    DibHeader h = {};
    h.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    h.bmiHeader.biWidth = 4;
    h.bmiHeader.biHeight = -1;
    h.bmiHeader.biPlanes = 1;
    h.bmiHeader.biBitCount = 8;
    // Entries hold blue i, green 255 - i and red 7, so entry 200 should read back blue 200, green
    // 55, red 7.
    for (int i = 0; i < 256; i++)
        h.colours[i] = RGBQUAD{(BYTE)i, (BYTE)(255 - i), 7, 0};
    uint8_t bits[4] = {0, 9, 200, 255};
    Section s(CreateDIBGraph(h.info(), bits, 0, nullptr));
    ASSERT_NE(s.bitmap, nullptr);
    EXPECT_EQ(s.ds.dsBm.bmBitsPixel, 8);
    // The index bytes are stored unchanged.
    EXPECT_EQ(memcmp(s.Row(0), bits, 4), 0);
    HDC dc = CreateCompatibleDC(nullptr);
    // GetDIBColorTable reads the bitmap selected into a DC, so the section is selected into a
    // memory DC and the old object put back before the DC is deleted.
    HGDIOBJ old = SelectObject(dc, s.bitmap);
    RGBQUAD table[256] = {};
    EXPECT_EQ(GetDIBColorTable(dc, 0, 256, table), 256u);
    SelectObject(dc, old);
    DeleteDC(dc);
    EXPECT_EQ(table[200].rgbBlue, 200);
    EXPECT_EQ(table[200].rgbGreen, 55);
    EXPECT_EQ(table[200].rgbRed, 7);
}

// A 16-bit format gets a bit-field section in its own layout; a 32-bit
// format over a 24-bit source is told the section is R8G8B8.
TEST(DibGraphWindow, FormatsChooseTheSectionLayout)
{
    Source32 src(false);
    PixelFormatInfo f565 = Fmt565();
    // With a 5-6-5 format the section's bit fields are the format's masks, and pixel (2, 1) keeps
    // each channel's top bits.
    Section s16(CreateDIBGraph(src.h.info(), src.bits, 0, &f565));
    ASSERT_NE(s16.bitmap, nullptr);
    EXPECT_EQ(s16.ds.dsBm.bmBitsPixel, 16);
    EXPECT_EQ(s16.ds.dsBitfields[0], 0xF800u);
    EXPECT_EQ(s16.ds.dsBitfields[1], 0x07E0u);
    uint16_t p;
    memcpy(&p, s16.Row(1) + 2 * 2, 2);
    EXPECT_EQ(p, (uint16_t)((6u << 11) | (8u << 5) | 8u)); // red 0x30, green 0x20, blue 0x40
    // The 16-bit format passed in keeps its depth.
    EXPECT_EQ(f565.depth, 16);

    PixelFormatInfo argb = FmtArgb();
    Section s32(CreateDIBGraph(src.h.info(), src.bits, 0, &argb));
    ASSERT_NE(s32.bitmap, nullptr);
    EXPECT_EQ(s32.ds.dsBm.bmBitsPixel, 32);
    // Only the low 24 bits are compared; the top byte is not checked.
    EXPECT_EQ(s32.Pixel32(2, 1) & 0xFFFFFF, Source32::Colour(2, 1));

    DibHeader h24 = src.h;
    // The copy keeps the top-down height of -2; 3 pixels of 3 bytes pad to 12, so pixel (2, 1)
    // starts at byte 6 of row 1.
    h24.bmiHeader.biBitCount = 24;
    uint8_t bits24[2][12] = {};
    bits24[1][6] = 0x40; // blue of pixel (2, 1)
    Section s24(CreateDIBGraph(h24.info(), bits24, 0, &argb));
    ASSERT_NE(s24.bitmap, nullptr);
    // The format passed in is rewritten to 24 bits, matching the source, and the section is 24
    // bits too.
    EXPECT_EQ(argb.depth, 24);
    EXPECT_EQ(s24.ds.dsBm.bmBitsPixel, 24);
    EXPECT_EQ(s24.Pixel24(2, 1), 0x40u);
}
