// DDS and raw BGRA loaders.
#include "VnImageFixtures.h"
#include "image/VnImage.h"

#include <gtest/gtest.h>
#include <string.h>

using namespace Vornel;
using namespace VnFixtures;

namespace {

// Byte i holds (i * 7 + 3) mod 256, so bytes 0, 1, 2 are 3, 10, 17, and a copy that starts at the
// wrong offset or stops early fails the memcmp checks.
Bytes Counting(size_t size)
{
    Bytes data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = (uint8_t)(i * 7 + 3);
    return data;
}

// Flag 0x4 is the DDS pixel-format flag that says the layout comes from the FourCC code, so the
// bit count and channel masks are zeroed; header flags, caps and mip count keep their DdsOptions
// values.
DdsOptions DxtOptions(const char *code, uint32_t width, uint32_t height)
{
    DdsOptions o;
    o.width = width;
    o.height = height;
    o.formatFlags = 0x4;
    o.fourCC = FourCC(code);
    o.bits = 0;
    memset(o.masks, 0, sizeof o.masks);
    return o;
}

TEST(LoadDds, DxtBlocksAreKeptCompressedWithTheirCode)
{
    struct Case {
        const char *code;
        uint32_t width, height, mipFlags, caps, mips;
        size_t bytes; // data the loader keeps
        int mipCount;
    };
    // Expected bytes add up every level the loader should keep, at 8 bytes per 4 x 4 block for
    // DXT1 and 16 for the others. For example, 256 x 256 DXT1 is 64 x 64 blocks = 32768, then
    // 8192, 2048, 512, 128 and 32, then 8 each for the 4 x 4, 2 x 2 and 1 x 1 levels: nine levels.
    // With caps 0x1000 alone the expected mip count is 0 and only the top level is kept.
    const Case cases[] = {
        {"DXT1", 8, 8, 0, 0x1000, 0, 32, 0},
        {"DXT2", 8, 4, 0, 0x1000, 0, 32, 0},
        {"DXT3", 4, 8, 0, 0x1000, 0, 32, 0},
        {"DXT4", 8, 8, 0, 0x1000, 0, 64, 0},
        {"DXT5", 6, 6, 0, 0x1000, 0, 16, 0}, // only whole blocks
        {"DXT1", 2, 2, 0, 0x1000, 0, 8, 0},  // but never less than one
        {"DXT1", 256, 256, 0x20000, 0x401008, 9, 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 + 8 + 8, 9},
        {"DXT5", 16, 16, 0x20000, 0x401008, 5, 256 + 64 + 16 + 16 + 16, 5},
        {"DXT1", 16, 16, 0x20000, 0x1000, 5, 128, 0},         // count flag without the mip-map caps
        {"DXT1", 4, 4, 0x20000, 0x401008, 50, 8 + 8 + 8, 3},   // capped at log2(4) + 1 levels
        // Each side halves on its own and rounds up to whole blocks: 16 x 4
        // goes 4 x 1, 2 x 1, 1 x 1, 1 x 1 blocks, not quarters of the level before.
        {"DXT1", 16, 4, 0x20000, 0x401008, 5, 32 + 16 + 8 + 8 + 8, 5},
        {"DXT3", 4, 32, 0x20000, 0x401008, 6, 128 + 64 + 32 + 16 + 16 + 16, 6},
        {"DXT5", 64, 8, 0x20000, 0x401008, 7, 512 + 128 + 64 + 32 + 16 + 16 + 16, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " " << c.width << "x" << c.height << " mips " << c.mips);
        DdsOptions o = DxtOptions(c.code, c.width, c.height);
        o.headerFlags |= c.mipFlags;
        o.caps = c.caps;
        o.mipCount = c.mips;
        Bytes data = Counting(c.bytes + 40); // more than needed: only the levels are kept
        DecodedImage out;
        ASSERT_EQ(0, RunLoaderOnBytes(ReadDdsIntoBaseImage, WriteDds(o, data), &out.image));
        // The digit of the code, e.g. 'DXT5'[3] - '0' = 5, is what the format must report.
        int code = c.code[3] - '0';
        EXPECT_EQ((uint32_t)code, out.image.format.dxtCode);
        // Depth is bits per texel: a DXT1 block packs 16 texels into 8 bytes, which is 4 bits
        // each, and the 16-byte codes give 8.
        EXPECT_EQ(code == 1 ? 4 : 8, out.image.format.depth);
        EXPECT_EQ(4, out.image.format.bytesPerPixel);
        EXPECT_EQ(0xFF000000u, out.image.format.alphaMask);
        // Compressed data has no row pitch, so 0 is expected.
        EXPECT_EQ(0, out.image.pitch);
        EXPECT_EQ((int)c.width, out.image.width);
        EXPECT_EQ(c.mipCount, out.image.mipCount);
        // The allocation must be exactly the level bytes, which shows the 40 extra bytes after
        // them were not copied.
        EXPECT_EQ((int32_t)c.bytes, TrackedBlockSize(out.image.pixels));
        EXPECT_EQ(0, memcmp(out.image.pixels, data.data(), c.bytes));
    }
}

TEST(LoadDds, UncompressedLayoutsByMasksOrFormatNumber)
{
    struct Case {
        const char *what;
        uint32_t formatFlags, fourCC, bits, masks[4];
        uint32_t headerFlags, pitch;
        int wantPitch;
        uint32_t alphaMask;
    };
    // Wanted pitch for the 3 x 2 image is width times bytes per pixel unless the header gives one:
    // 32 bits give 12 and 24 bits give 9. The 16-bit case sets header flag 0x8 with pitch 8, so 8
    // is used, not 6. Flags 0x41 add the alpha-pixels bit to the RGB bit 0x40; with 0x40 alone the
    // file's alpha mask is not reported.
    const Case cases[] = {
        {"A8R8G8B8 masks", 0x41, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0x1007, 0, 12, 0xFF000000},
        {"R8G8B8 masks, opaque flags ignore the alpha field", 0x40, 0, 24, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
         0x1007, 0, 9, 0},
        {"R5G6B5 masks with a padded header pitch", 0x40, 0, 16, {0xF800, 0x7E0, 0x1F, 0}, 0x100F, 8, 8, 0},
        {"A4R4G4B4 by format number 26", 0x4, 26, 0, {0, 0, 0, 0}, 0x1007, 0, 6, 0xF000},
        {"A8B8G8R8 by format number 32", 0x4, 32, 0, {0, 0, 0, 0}, 0x1007, 0, 12, 0xFF000000},
        {"R3G3B2 by format number 27", 0x4, 27, 0, {0, 0, 0, 0}, 0x1007, 0, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DdsOptions o;
        o.width = 3;
        o.height = 2;
        o.formatFlags = c.formatFlags;
        o.fourCC = c.fourCC;
        o.bits = c.bits;
        memcpy(o.masks, c.masks, sizeof o.masks);
        o.headerFlags = c.headerFlags;
        o.pitch = c.pitch;
        // Two rows of the wanted pitch, padding included, must come back byte for byte.
        Bytes data = Counting((size_t)c.wantPitch * 2);
        DecodedImage out;
        ASSERT_EQ(0, RunLoaderOnBytes(ReadDdsIntoBaseImage, WriteDds(o, data), &out.image));
        EXPECT_EQ(0u, out.image.format.dxtCode);
        EXPECT_EQ(c.wantPitch, out.image.pitch);
        EXPECT_EQ(c.alphaMask, out.image.format.alphaMask);
        EXPECT_EQ(0, memcmp(out.image.pixels, data.data(), data.size()));
    }
}

// Each side halves on its own down to one pixel; the rows of the further
// levels are unpadded.
TEST(LoadDds, UncompressedMipLevelsHalveEachSide)
{
    // Expected sizes at 4 bytes per pixel are 8 x 4 = 128, 4 x 2 = 32, 2 x 1 = 8 and 1 x 1 = 4;
    // the reported pitch is the first level's 8 x 4 = 32.
    DdsOptions o;
    o.width = 8;
    o.height = 4;
    o.bits = 32;
    o.formatFlags = 0x41;
    o.masks[3] = 0xFF000000;
    o.headerFlags |= 0x20000;
    o.caps = 0x401008;
    o.mipCount = 4;
    DecodedImage out;
    ASSERT_EQ(0, RunLoaderOnBytes(ReadDdsIntoBaseImage, WriteDds(o, Counting(128 + 32 + 8 + 4 + 40)), &out.image));
    EXPECT_EQ(4, out.image.mipCount);
    EXPECT_EQ(32, out.image.pitch);
    EXPECT_EQ(128 + 32 + 8 + 4, TrackedBlockSize(out.image.pixels));
}

TEST(LoadDds, FourthMagicByteIsNotCompared)
{
    // Byte 3 is the last byte of the file's magic; changing it must still load.
    Bytes file = WriteDds(DxtOptions("DXT1", 4, 4), Counting(8));
    file[3] = 'X';
    DecodedImage out;
    EXPECT_EQ(0, RunLoaderOnBytes(ReadDdsIntoBaseImage, file, &out.image));
}

TEST(LoadBgra, EightAndSixteenBitChannelsGiveArgb32)
{
    // Pitch 12 is 3 pixels at 4 bytes, for both the 8-bit and the 16-bit channel files.
    Picture picture = MakePicture(3, 4, true);
    for (bool sixteen : {false, true}) {
        SCOPED_TRACE(sixteen ? "16 bits" : "8 bits");
        DecodedImage out;
        ASSERT_EQ(0, RunLoaderOnBytes(ReadBgraIntoBaseImage, WriteBgra(picture, sixteen, 0x34), &out.image));
        EXPECT_EQ(32, out.image.format.depth);
        EXPECT_EQ(0xFF000000u, out.image.format.alphaMask);
        EXPECT_EQ(0x00FF0000u, out.image.format.redMask);
        EXPECT_EQ(12, out.image.pitch);
        EXPECT_TRUE(SamePicture(out.image, picture));
    }
}

} // namespace
