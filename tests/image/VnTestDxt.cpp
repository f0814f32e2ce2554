// DXT1 to DXT5 blocks decoded against hand-made blocks with known texels.
#include "image/VnImage.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

using namespace Vornel;

namespace {

// Colour block: two 5-6-5 endpoints and one 2-bit index for every texel.
std::vector<uint8_t> ColourBlock(uint16_t c0, uint16_t c1, int index)
{
    // Texel t's index sits at bits 2t of a 32-bit word, and every texel gets the same index;
    // endpoints and word are stored low byte first.
    uint32_t bits = 0;
    for (int t = 0; t < 16; t++)
        bits |= (uint32_t)index << (2 * t);
    return {(uint8_t)c0, (uint8_t)(c0 >> 8), (uint8_t)c1, (uint8_t)(c1 >> 8),
            (uint8_t)bits, (uint8_t)(bits >> 8), (uint8_t)(bits >> 16), (uint8_t)(bits >> 24)};
}

std::vector<uint8_t> ExplicitAlphaBlock(int nibble)
{
    // Each byte carries two 4-bit alphas, so all 16 texels share the nibble; nibble 8 decodes to
    // 0x88.
    return std::vector<uint8_t>(8, (uint8_t)(nibble | (nibble << 4)));
}

std::vector<uint8_t> InterpolatedAlphaBlock(uint8_t a0, uint8_t a1, int index)
{
    // 16 texels of 3 bits fill 48 bits, stored as 6 bytes after the two endpoints, low byte first.
    uint64_t bits = 0;
    for (int t = 0; t < 16; t++)
        bits |= (uint64_t)index << (3 * t);
    std::vector<uint8_t> b = {a0, a1};
    for (int i = 0; i < 6; i++)
        b.push_back((uint8_t)(bits >> (8 * i)));
    return b;
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A DXT image as the DDS loader leaves it, blocks in tracked memory.
struct DxtImage {
    // The blocks sit in pixels with pitch 0 until decoding sets it.
    BASEIMAGE img = {};
    DxtImage(int code, int w, int h, const std::vector<uint8_t> &blocks)
    {
        img.format.dxtCode = (uint32_t)code;
        // DXT1 spends 8 bytes on 16 texels, 4 bits each; the other codes 16 bytes, 8 bits each.
        img.format.depth = code == 1 ? 4 : 8;
        img.format.bytesPerPixel = 4;
        img.width = w;
        img.height = h;
        // A mip count of 3 lets the tests check that decoding keeps it.
        img.mipCount = 3;
        img.pixels = TrackedAlloc((int)blocks.size(), nullptr, 0);
        memcpy(img.pixels, blocks.data(), blocks.size());
    }
    ~DxtImage() { ReleaseBaseImagePixels(&img); }
    uint32_t Texel(int x, int y) const
    {
        uint32_t v;
        // Only valid after decoding, when each texel takes 4 bytes and rows lie pitch apart.
        memcpy(&v, (uint8_t *)img.pixels + y * img.pitch + x * 4, 4);
        return v;
    }
};

} // namespace

TEST(DxtDecode, BlocksGiveTheirKnownTexels)
{
    struct {
        const char *name;
        int code;
        std::vector<uint8_t> block;
        uint32_t want; // 0xAARRGGBB of every texel
    } cases[] = {
        {"DXT1 two-thirds red", 1, ColourBlock(0xF800, 0x001F, 2), 0xFFAA0055},
        {"DXT1 third entry", 1, ColourBlock(0xF800, 0x001F, 3), 0xFF5500AA},
        {"DXT1 endpoint", 1, ColourBlock(0xF800, 0x001F, 1), 0xFF0000FF},
        {"DXT1 three colours: average", 1, ColourBlock(0x001F, 0xF800, 2), 0xFF7F007F},
        {"DXT1 transparent entry keeps the average", 1, ColourBlock(0xFFFF, 0xFFFF, 3), 0x00FFFFFF},
        {"DXT3 explicit alpha", 3, Join(ExplicitAlphaBlock(8), ColourBlock(0x001F, 0xF800, 3)), 0x88AA0055},
        {"DXT5 alpha index 6 of the 6-value table", 5,
         Join(InterpolatedAlphaBlock(0, 255, 6), ColourBlock(0xFFFF, 0, 0)), 0x00FFFFFF},
        {"DXT5 alpha index 7 of the 6-value table", 5,
         Join(InterpolatedAlphaBlock(0, 255, 7), ColourBlock(0xFFFF, 0, 0)), 0xFFFFFFFF},
        {"DXT5 alpha of the 8-value table", 5, Join(InterpolatedAlphaBlock(255, 0, 2), ColourBlock(0xFFFF, 0, 0)),
         0xDAFFFFFF},
        {"DXT5 5-step alpha", 5, Join(InterpolatedAlphaBlock(0, 100, 3), ColourBlock(0xFFFF, 0, 0)), 0x28FFFFFF},
        {"DXT2 colour divided by alpha", 2, Join(ExplicitAlphaBlock(8), ColourBlock(8 << 11, 8 << 11, 0)),
         0x88790000},
        {"DXT2 alpha 0 gives black", 2, Join(ExplicitAlphaBlock(0), ColourBlock(0xFFFF, 0xFFFF, 0)), 0x00000000},
        {"DXT4 alpha 0 gives black", 4, Join(InterpolatedAlphaBlock(0, 255, 6), ColourBlock(0xFFFF, 0, 0)),
         0x00000000},
        {"DXT4 premultiplied channel above alpha stays 255", 4,
         Join(InterpolatedAlphaBlock(100, 100, 0), ColourBlock(0xFFFF, 0, 0)), 0x64FFFFFF},
    };
    // With 0xF800 > 0x001F DXT1 has four colours, index 2 being two thirds red, 0xAA, and one
    // third blue, 0x55; swapped endpoints give three, index 2 the average 0x7F. DXT5 with a0 <= a1
    // has six values plus 0 and 255 at indices 6 and 7; a0 > a1 gives eight, index 2 being 6 * 255
    // / 7 = 218. In DXT2 red 8 expands to 65 and divided by alpha 0x88 gives 65 * 255 / 136 = 121,
    // 0x79.
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        DxtImage d(c.code, 4, 4, c.block);
        // Decoding leaves a plain 32-bit image with an alpha mask, pitch 16 for 4 texels and the
        // mip count untouched.
        ASSERT_EQ(DecodeDxtBaseImage(&d.img), 0);
        EXPECT_EQ(d.img.format.dxtCode, 0u);
        EXPECT_EQ(d.img.format.alphaMask, 0xFF000000u);
        EXPECT_EQ(d.img.pitch, 16);
        EXPECT_EQ(d.img.mipCount, 3);
        for (int t = 0; t < 16; t++)
            EXPECT_EQ(d.Texel(t % 4, t / 4), c.want) << std::hex << d.Texel(t % 4, t / 4);
    }
}

// Texels take their own indices: texel (x, y) reads bits 2(4y + x).
TEST(DxtDecode, IndicesAddressTexelsRowByRow)
{
    // Index 1 is the second endpoint, black, and index 3 is (c0 + 2 * c1) / 3, 0x55 in each
    // channel.
    std::vector<uint8_t> b = ColourBlock(0xFFFF, 0x0000, 0);
    b[4] = 0x01; // texel (0,0) index 1
    b[7] = 0xC0; // texel (3,3) index 3
    std::vector<uint8_t> a = InterpolatedAlphaBlock(255, 0, 0);
    // Texel 0's alpha index starts at byte 2 and texel 15's is the top three bits of byte 7; with
    // 255 > 0, index 2 is 218, 0xDA.
    a[2] |= 0x02; // texel (0,0) alpha index 2
    a[7] |= 0xE0; // texel (3,3) alpha index 7
    DxtImage d(5, 4, 4, Join(a, b));
    ASSERT_EQ(DecodeDxtBaseImage(&d.img), 0);
    EXPECT_EQ(d.Texel(0, 0), 0xDA000000u);
    EXPECT_EQ(d.Texel(1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(d.Texel(3, 3), 0x24555555u); // (255 + 6 * 0) / 7
}

// Only whole blocks decode; what lies outside them comes out as zero.
TEST(DxtDecode, PartialBlocksAndPlainImages)
{
    std::vector<uint8_t> blocks = ColourBlock(0xFFFF, 0xFFFF, 0);
    // One block of data for a 6 by 6 image decodes the top-left 4 by 4 only, with pitch 6 * 4 =
    // 24.
    DxtImage six(1, 6, 6, blocks);
    ASSERT_EQ(DecodeDxtBaseImage(&six.img), 0);
    EXPECT_EQ(six.img.pitch, 24);
    EXPECT_EQ(six.Texel(3, 3), 0xFFFFFFFFu);
    EXPECT_EQ(six.Texel(4, 0), 0u);
    EXPECT_EQ(six.Texel(0, 5), 0u);

    // A 2 by 2 image decodes from one block, with pitch 8 and depth 32.
    DxtImage two(1, 2, 2, blocks);
    ASSERT_EQ(DecodeDxtBaseImage(&two.img), 0);
    EXPECT_EQ(two.img.pitch, 8);
    EXPECT_EQ(two.img.format.depth, 32);

    BASEIMAGE plain = {};
    ASSERT_EQ(AllocBaseImageXrgb32(2, 2, &plain), 0);
    void *pixels = plain.pixels;
    // A plain image passes through: 0 is returned and the pixel buffer and unused mask are kept.
    EXPECT_EQ(DecodeDxtBaseImage(&plain), 0);
    EXPECT_EQ(plain.pixels, pixels);
    EXPECT_EQ(plain.format.unusedMask, 0xFF000000u);
    ReleaseBaseImagePixels(&plain);
}

// Pixel operations decode a DXT image before they touch it.
TEST(DxtDecode, PixelOperationsDecodeFirst)
{
    DxtImage d(1, 4, 4, ColourBlock(0xF800, 0x001F, 0));
    uint32_t r = 0, g = 9, b = 9, a = 0;
    // Reading decodes the whole image first, clearing the DXT code; index 0 is the first endpoint,
    // pure red, with alpha 255.
    ASSERT_EQ(ReadBaseImagePixel(&d.img, 2, 2, &r, &g, &b, &a), 0);
    EXPECT_EQ(d.img.format.dxtCode, 0u);
    EXPECT_EQ(r, 255u);
    EXPECT_EQ(g + b, 0u);
    EXPECT_EQ(a, 255u);

    DxtImage src(1, 4, 4, ColourBlock(0x001F, 0x001F, 0));
    BASEIMAGE dst = {};
    ASSERT_EQ(AllocBaseImageXrgb32(4, 4, &dst), 0);
    // Copying decodes the source as well; X8R8G8B8 has no alpha, so the ARGB read gives just blue
    // 0xFF.
    EXPECT_EQ(CopyBaseImageRect(0, 0, 4, 4, 0, 0, &src.img, &dst), 0);
    EXPECT_EQ(ReadBaseImageArgb(&dst, 3, 3), 0x000000FFu);
    ReleaseBaseImagePixels(&dst);
}
