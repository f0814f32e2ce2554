// BMP loader: every depth and coding against the pixels the fixture wrote.
#include "VnImageFixtures.h"
#include "image/VnImage.h"

#include <gtest/gtest.h>
#include <string.h>

using namespace Vornel;
using namespace VnFixtures;

namespace {

// One indexed variant and the decoded layout it must give; the 4- and 8-bit cases keep one byte a
// pixel, and the 1-bit ones come back at 3 bytes a pixel.
struct IndexedCase {
    int bits;
    bool rle;
    bool topDown;
    int width;
    int bytesPerPixel; // of the result
    int pitch;
};

// Writes a 9-row picture of 2^bits colours, decodes it, and checks the format, pitch, mip count,
// block size and every pixel; a refusal ends the case at the ASSERT_EQ, so the later checks never
// see an empty image.
void CheckIndexed(const IndexedCase &c)
{
    SCOPED_TRACE(testing::Message() << c.bits << " bits, rle " << c.rle << ", top-down " << c.topDown);
    // 1 << c.bits is the colour count: 2 for 1 bit, 16 for 4 bits, 256 for 8 bits.
    IndexedPicture picture = MakeIndexedPicture(c.width, 9, 1 << c.bits);
    DecodedImage out;
    ASSERT_EQ(0, RunLoaderOnBytes(ReadBmpIntoBaseImage, WriteBmpIndexed(picture, c.bits, c.rle, c.topDown),
                                  &out.image));
    EXPECT_EQ(c.bytesPerPixel, out.image.format.bytesPerPixel);
    EXPECT_EQ(c.pitch, out.image.pitch);
    EXPECT_EQ(0, out.image.mipCount);
    // The tracked block behind the pixels must hold at least pitch times height bytes, so every
    // row can be read at its pitch.
    EXPECT_GE(TrackedBlockSize(out.image.pixels), out.image.pitch * out.image.height);
    EXPECT_TRUE(SamePicture(out.image, picture.ToPicture()));
    if (c.bytesPerPixel == 1) {
        // The palette's fourth byte is always cleared; entries past 2^bits are zero.
        for (int i = 0; i < 256; i++)
            EXPECT_EQ(0, out.image.format.palette[i].reserved);
        // A 4-bit file carries 16 palette entries, so entry 16 and the last entry must stay zero;
        // OR-ing one red and one blue byte checks both in a single comparison.
        if (c.bits == 4) {
            EXPECT_EQ(0, out.image.format.palette[16].red | out.image.format.palette[255].blue);
        }
    }
}

// One true-colour variant: alpha says whether the result keeps a 0xFF000000 alpha mask, and
// tolerance is the per-channel difference SamePicture allows, 8 where 16-bit storage drops low
// bits.
struct ColourCase {
    int bits;
    bool bitfields;
    bool topDown;
    int bytesPerPixel;
    bool alpha;
    int tolerance;
};

void CheckColour(const ColourCase &c)
{
    SCOPED_TRACE(testing::Message() << c.bits << " bits, fields " << c.bitfields << ", top-down " << c.topDown);
    Picture picture = MakePicture(11, 7, c.bits == 32);
    DecodedImage out;
    ASSERT_EQ(0, RunLoaderOnBytes(ReadBmpIntoBaseImage, WriteBmpColour(picture, c.bits, c.bitfields, c.topDown),
                                  &out.image));
    EXPECT_EQ(c.bytesPerPixel, out.image.format.bytesPerPixel);
    EXPECT_EQ(c.alpha ? 0xFF000000u : 0u, out.image.format.alphaMask);
    // Rows are padded to four bytes: 11 pixels at 3 bytes give 33, rounded up to 36; at 4 bytes
    // they give 44, already a multiple of four.
    EXPECT_EQ((11 * c.bytesPerPixel + 3) / 4 * 4, out.image.pitch);
    Picture want = picture;
    if (!c.alpha)
        for (uint32_t &p : want.pixels)
            p |= 0xFF000000u;
    // Plain 16-bit files are 5-5-5, so the expected picture becomes the source quantized to five
    // bits a channel, replacing the opaque copy made above.
    if (c.bits == 16 && !c.bitfields)
        want = Quantize555(picture);
    EXPECT_TRUE(SamePicture(out.image, want, c.tolerance));
}

TEST(LoadBmp, IndexedFilesDecodeToTheirIndicesAndPalette)
{
    const IndexedCase cases[] = {
        {4, false, false, 5, 1, 8},   {4, false, true, 13, 1, 16}, // one index a byte, width rounded to 4
        {4, true, false, 21, 1, 24},  {4, true, true, 21, 1, 24},
        {8, false, false, 13, 1, 16}, {8, false, true, 13, 1, 16},
        {8, true, false, 37, 1, 40},  {8, true, true, 37, 1, 40},
    };
    for (const IndexedCase &c : cases)
        CheckIndexed(c);
}

TEST(LoadBmp, ColourFilesDecodeToTheirPixels)
{
    const ColourCase cases[] = {
        {24, false, false, 3, false, 0}, {24, false, true, 3, false, 0},
        {32, false, false, 4, true, 0},  {32, false, true, 4, true, 0}, // fourth byte kept as alpha
    };
    for (const ColourCase &c : cases)
        CheckColour(c);
}

// The other layouts are drawn into a 24-bit DIB section by GDI.
TEST(LoadBmpGdiWindow, OtherLayoutsComeBackAsTwentyFourBits)
{
    // 1-bit files come back at 3 bytes a pixel: 13 pixels give 39 bytes, padded to a pitch of 40.
    const IndexedCase indexed[] = {{1, false, false, 13, 3, 40}, {1, false, true, 13, 3, 40}};
    for (const IndexedCase &c : indexed)
        CheckIndexed(c);
    const ColourCase colour[] = {
        {16, false, false, 3, false, 8}, {16, false, true, 3, false, 8}, // 5-5-5
        {16, true, false, 3, false, 8},  {16, true, true, 3, false, 8},  // 5-6-5 bit fields
        {32, true, false, 3, false, 0},  {32, true, true, 3, false, 0},  // bit fields lose alpha
    };
    for (const ColourCase &c : colour)
        CheckColour(c);

    // Masks inside a 124-byte header reach GDI as a 40-byte header and its masks.
    Picture picture = MakePicture(6, 3, false);
    // The 40-byte header at 14 is followed by three masks at 54, so 72 zeros inserted at 66 make
    // 40 + 12 + 72 = 124 header bytes with the masks still in place; byte 14 is the header size's
    // low byte and byte 10 the data offset's, moved on by 72.
    Bytes file = WriteBmpColour(picture, 16, true, false);
    file.insert(file.begin() + 66, 72, 0);
    file[14] = 124;
    file[10] = (uint8_t)(file[10] + 72);
    DecodedImage out;
    ASSERT_EQ(0, RunLoaderOnBytes(ReadBmpIntoBaseImage, file, &out.image));
    EXPECT_TRUE(SamePicture(out.image, picture, 8));
}

// Hand-made run-length streams: 4 x 3 pixels, 8 bits, bottom row first.
Bytes Rle8File(const Bytes &codes, int width = 4, int height = 3)
{
    // An all-zero picture with a grey palette supplies the header and palette; any pixel the codes
    // never set reads back as index 0.
    IndexedPicture blank;
    blank.width = width;
    blank.height = height;
    blank.indices.assign((size_t)width * height, 0);
    for (int i = 0; i < 256; i++)
        blank.palette.push_back((uint32_t)i * 0x010101u);
    Bytes file = WriteBmpIndexed(blank, 8, false, false);
    // The low half of the pixel-data offset; cutting the file there leaves only the header and
    // palette before the codes.
    uint32_t offset = file[10] | file[11] << 8;
    file.resize(offset);
    file[30] = 1; // compression: run-length 8-bit
    file.insert(file.end(), codes.begin(), codes.end());
    return file;
}

std::vector<uint8_t> Indices(const BASEIMAGE &image)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++)
            out.push_back(((const uint8_t *)image.pixels)[y * image.pitch + x]);
    return out;
}

TEST(LoadBmp, RunLengthCodesAreClippedAndStopAtTheDataEnd)
{
    struct Case {
        const char *what;
        Bytes codes;
        std::vector<uint8_t> want; // top row first
    };
    // Codes are read bottom row first. In the delta case, 1,5 puts 5 at the bottom left; 0,2,2,1
    // moves two right and one up, to x 3 of the middle row; and 1,6 puts 6 there. The top-first
    // result is therefore 0000, 0006, 5000.
    const Case cases[] = {
        {"end of bitmap before all rows leaves index 0", {2, 7, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 0, 0}},
        {"delta moves right and up", {1, 5, 0, 2, 2, 1, 1, 6, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 6, 5, 0, 0, 0}},
        {"a run past the row end is cut at the edge", {9, 3, 0, 0, 1, 4, 0, 1}, {0, 0, 0, 0, 4, 0, 0, 0, 3, 3, 3, 3}},
        {"an absolute run past the row end is cut", {0, 6, 1, 2, 3, 4, 5, 6, 1, 9, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}},
        {"a delta below the image stops decoding", {1, 8, 0, 2, 0, 200, 1, 9}, {0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0}},
        {"data ending inside an absolute run", {1, 8, 0, 5, 1, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0}},
        {"data ending after a lone code byte", {2, 4, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 0, 0}},
        {"line ends past the last row", {0, 0, 0, 0, 0, 0, 0, 0, 5, 5}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DecodedImage out;
        ASSERT_EQ(0, RunLoaderOnBytes(ReadBmpIntoBaseImage, Rle8File(c.codes), &out.image));
        EXPECT_EQ(c.want, Indices(out.image));
    }
}

TEST(LoadBmp, FourBitRunsAlternateNibbles)
{
    // 6 x 2 pixels: 5,0x12 fills the bottom row with 1,2,1,2,1; 0,0 ends the line; 0,3 followed by
    // 0xAB,0xC0 writes A, B and C in the top row; 0,1 ends the bitmap.
    Bytes file = Rle8File({5, 0x12, 0, 0, 0, 3, 0xAB, 0xC0, 0, 1}, 6, 2);
    // Byte 28 is the bit count and byte 30 the compression, here the 4-bit run-length code; a
    // width of 6 gives a pitch of 8.
    file[28] = 4;
    file[30] = 2;
    DecodedImage out;
    ASSERT_EQ(0, RunLoaderOnBytes(ReadBmpIntoBaseImage, file, &out.image));
    EXPECT_EQ(8, out.image.pitch);
    EXPECT_EQ((std::vector<uint8_t>{0xA, 0xB, 0xC, 0, 0, 0, 1, 2, 1, 2, 1, 0}), Indices(out.image));
}

TEST(LoadBmp, PaletteIsReadInFullWhateverColoursUsedSays)
{
    IndexedPicture picture = MakeIndexedPicture(6, 4, 256);
    Bytes file = WriteBmpIndexed(picture, 8, false, true);
    file[46] = 2; // colours used
    DecodedImage out;
    ASSERT_EQ(0, RunLoaderOnBytes(ReadBmpIntoBaseImage, file, &out.image));
    EXPECT_TRUE(SamePicture(out.image, picture.ToPicture()));
}

TEST(LoadBmp, LongerInformationHeadersAreRead)
{
    // A 124-byte header: the colour table follows it, not the first 40 bytes.
    IndexedPicture picture = MakeIndexedPicture(7, 5, 16);
    Bytes file = WriteBmpIndexed(picture, 4, false, false);
    // 84 zeros after the 40-byte header make a 124-byte one and push the colour table to 14 + 124
    // = 138; the pixel-data offset is raised by 84 across both of its low bytes.
    file.insert(file.begin() + 54, 84, 0);
    file[14] = 124;
    uint32_t offset = (file[10] | file[11] << 8) + 84;
    file[10] = (uint8_t)offset;
    file[11] = (uint8_t)(offset >> 8);
    DecodedImage out;
    ASSERT_EQ(0, RunLoaderOnBytes(ReadBmpIntoBaseImage, file, &out.image));
    EXPECT_TRUE(SamePicture(out.image, picture.ToPicture()));
}

} // namespace
