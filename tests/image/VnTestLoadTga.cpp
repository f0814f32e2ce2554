// TGA loader: types 1, 2, 9 and 10 in every orientation against the fixture's pixels.
#include "VnImageFixtures.h"
#include "image/VnImage.h"

#include <algorithm>

#include <gtest/gtest.h>

using namespace Vornel;
using namespace VnFixtures;

namespace {

// Sixteen-bit files are compared against the fixture run through Quantize555, since five bits per
// channel is all such a file holds; 24- and 32-bit files must match the fixture exactly.
Picture Expected(const Picture &picture, int bits)
{
    return bits == 16 ? Quantize555(picture) : picture;
}

TEST(LoadTga, EveryTypeDepthAndOrientationDecodes)
{
    // Forty-eight files: types 1 and 9 (9 run-length coded) are colour-mapped and written by
    // WriteTgaMapped, types 2 and 10 (10 run-length coded) are true colour and written by
    // WriteTga.
    for (int type : {1, 2, 9, 10}) {
        for (int bits : {16, 24, 32}) {
            for (int orientation = 0; orientation < 4; orientation++) {
                TgaOptions o;
                o.type = type;
                o.bits = bits;
                // Bit 0 of orientation sets right-to-left and bit 1 top-down, so 3 is both; the
                // footer goes only into orientations 1 and 2 and a 20-byte image ID only into 3,
                // so files with and without either must decode.
                o.rightToLeft = orientation & 1;
                o.topDown = (orientation & 2) != 0;
                o.footer = orientation == 1 || orientation == 2;
                o.idLength = orientation == 3 ? 20 : 0;
                SCOPED_TRACE(testing::Message() << "type " << type << ", " << bits << " bits, right-to-left "
                                                << o.rightToLeft << ", top-down " << o.topDown);
                Picture want;
                Bytes file;
                if (type == 1 || type == 9) {
                    IndexedPicture picture = MakeIndexedPicture(23, 9, 200, (uint32_t)bits);
                    file = WriteTgaMapped(picture, o);
                    want = Expected(picture.ToPicture(), bits);
                } else {
                    // Index 23 * 4 is the first pixel of row 4 of this 23-wide picture, so the
                    // loop below makes that row's first ten pixels equal.
                    Picture picture = MakePicture(23, 9, bits == 32, (uint32_t)type);
                    // Repeated pixels give the run-length coder runs to find.
                    for (int x = 0; x < 10; x++)
                        picture.pixels[(size_t)(23 * 4 + x)] = picture.pixels[23 * 4];
                    file = WriteTga(picture, o);
                    want = Expected(picture, bits);
                    // Below 32 bits the file carries no alpha, so every pixel is expected back
                    // opaque, matching the zero alphaMask checked below for those depths.
                    if (bits != 32)
                        for (uint32_t &p : want.pixels)
                            p |= 0xFF000000u;
                }
                DecodedImage out;
                ASSERT_EQ(0, RunLoaderOnBytes(ReadTgaIntoBaseImage, file, &out.image));
                // Rows are unpadded: at 24 bits the pitch is 23 * 3 = 69 bytes.
                EXPECT_EQ(bits / 8, out.image.format.bytesPerPixel);
                EXPECT_EQ(23 * bits / 8, out.image.pitch);
                EXPECT_EQ(bits == 32 ? 0xFF000000u : 0u, out.image.format.alphaMask);
                EXPECT_TRUE(SamePicture(out.image, want));
            }
        }
    }
}

TEST(LoadTga, SixteenBitAttributeBitIsNotAlpha)
{
    Picture picture = MakePicture(3, 2, false);
    TgaOptions o;
    o.bits = 16;
    DecodedImage out;
    ASSERT_EQ(0, RunLoaderOnBytes(ReadTgaIntoBaseImage, WriteTga(picture, o), &out.image));
    // A 16-bit true-colour file is read as X1R5G5B5: the top bit is reported unused, not alpha,
    // and red sits in bits 10 to 14.
    EXPECT_EQ(0x8000u, out.image.format.unusedMask);
    EXPECT_EQ(0, out.image.format.alphaBits);
    EXPECT_EQ(0x7C00u, out.image.format.redMask);
}

TEST(LoadTga, ColourMapGoesFromItsFirstIndexAndIsClippedAt256)
{
    // Entries 10 to 14 come from the file; every other index is zero.
    IndexedPicture picture = MakeIndexedPicture(15, 1, 15);
    for (int i = 0; i < 15; i++)
        picture.indices[(size_t)i] = (uint8_t)i;
    TgaOptions o;
    o.type = 1;
    o.bits = 32;
    o.topDown = true;
    // Indices 0 to 9 have no map entry and decode as 0, zero alpha included; mapped entries come
    // back as their palette colour with alpha 0xFF.
    o.mapFirst = 10;
    DecodedImage out;
    ASSERT_EQ(0, RunLoaderOnBytes(ReadTgaIntoBaseImage, WriteTgaMapped(picture, o), &out.image));
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(i < 10 ? 0u : 0xFF000000u | picture.palette[(size_t)i], DecodedArgb(out.image, i, 0)) << i;

    // A map running from 250 for 20 entries keeps 250 to 255 only.
    IndexedPicture wide = MakeIndexedPicture(6, 1, 270);
    for (int i = 0; i < 6; i++)
        wide.indices[(size_t)i] = (uint8_t)(250 + i);
    o.mapFirst = 250;
    // o still holds type 1, 32 bits and top-down; only the map's first index changes.
    ASSERT_EQ(0, RunLoaderOnBytes(ReadTgaIntoBaseImage, WriteTgaMapped(wide, o), &out.image));
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(0xFF000000u | wide.palette[(size_t)(250 + i)], DecodedArgb(out.image, i, 0));
}

TEST(LoadTga, RunLengthPacketsAreClippedToTheImageAndTheData)
{
    // 2 x 2 pixels, 24 bits, top-down; packets written by hand.
    Bytes header = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0x20};
    struct Case {
        const char *what;
        Bytes packets;
        std::vector<uint32_t> want;
    };
    // A packet header's top bit marks a run and its low seven bits plus one give the count, so
    // 0x83 is a run of 4, 0x01 a raw packet of 2 and 0xFF a run of 128 cut to 4 pixels. Pixel
    // bytes are blue, green, red, so 1, 2, 3 reads 0xFF030201; pixels the data never reaches stay
    // opaque black.
    const Case cases[] = {
        {"a run header 0x83 covers four pixels", {0x83, 1, 2, 3}, {0xFF030201, 0xFF030201, 0xFF030201, 0xFF030201}},
        {"a raw packet 0x01 carries two values", {0x01, 1, 1, 1, 2, 2, 2, 0x81, 3, 3, 3},
         {0xFF010101, 0xFF020202, 0xFF030303, 0xFF030303}},
        {"a run longer than the image is cut", {0xFF, 9, 9, 9}, {0xFF090909, 0xFF090909, 0xFF090909, 0xFF090909}},
        {"data ending inside a raw packet keeps what came", {0x03, 5, 5, 5, 6, 6},
         {0xFF050505, 0xFF000000, 0xFF000000, 0xFF000000}},
        {"data ending after a run header", {0x80, 4, 4, 4, 0x82}, {0xFF040404, 0xFF000000, 0xFF000000, 0xFF000000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each file is the 18-byte header (type 10, 2 x 2, 24 bits, top-left origin) followed by
        // the case's packets.
        Bytes file(header.size() + c.packets.size());
        std::copy(header.begin(), header.end(), file.begin());
        std::copy(c.packets.begin(), c.packets.end(), file.begin() + (long)header.size());
        DecodedImage out;
        ASSERT_EQ(0, RunLoaderOnBytes(ReadTgaIntoBaseImage, file, &out.image));
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(c.want[(size_t)i], DecodedArgb(out.image, i % 2, i / 2)) << i;
    }
}

TEST(LoadTga, LargestSideIsAccepted)
{
    // 8192 x 1 at 24 bits, run-length coded in 64 packets.
    Bytes file = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x20, 1, 0, 24, 0x20};
    // Width bytes 0x00, 0x20 read little-endian as 8192; each packet is a 128-pixel run (0xFF),
    // and 64 x 128 = 8192.
    for (int i = 0; i < 64; i++)
        file.insert(file.end(), {0xFF, (uint8_t)i, 0, 0});
    DecodedImage out;
    ASSERT_EQ(0, RunLoaderOnBytes(ReadTgaIntoBaseImage, file, &out.image));
    EXPECT_EQ(8192, out.image.width);
    // The last run carries blue 63, so the final pixel reads 0xFF00003F.
    EXPECT_EQ(0xFF00003Fu, DecodedArgb(out.image, 8191, 0));
}

} // namespace
