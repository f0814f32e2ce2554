// DXT1 to DXT5 blocks decoded into A8R8G8B8 pixels in place.
#include "image/VnImageInternal.h"

#include <string.h>

namespace Vornel {

namespace {

// Channels are 32-bit so weighted sums fit before dividing; they are written out as B, G, R, A
// bytes.
struct Texel {
    uint32_t b, g, r, a;
};

// Reads little-endian whatever the host's byte order.
inline uint32_t Read16(const uint8_t *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
inline uint32_t Read32(const uint8_t *p) { return Read16(p) | (Read16(p + 2) << 16); }

// Scales the 5-, 6- and 5-bit fields to 0..255: 31 gives 255, 16 gives 131.
Texel Expand565(uint32_t c)
{
    return Texel{(c & 0x1F) * 255 / 31, ((c >> 5) & 0x3F) * 255 / 63, ((c >> 11) & 0x1F) * 255 / 31, 255};
}

Texel Mix(const Texel &x, int wx, const Texel &y, int wy, int div)
{
    return Texel{(x.b * wx + y.b * wy) / div, (x.g * wx + y.g * wy) / div, (x.r * wx + y.r * wy) / div, 255};
}

// Four colours of a colour block; DXT1 with colour 0 <= colour 1 has three
// and a transparent fourth that keeps the average colour.
void ColourTable(const uint8_t *block, bool dxt1, Texel table[4])
{
    uint32_t c0 = Read16(block), c1 = Read16(block + 2);
    table[0] = Expand565(c0);
    table[1] = Expand565(c1);
    // The test compares the packed 565 values. DXT2 to DXT5 always use four colours, such as (2 *
    // colour 0 + colour 1) / 3.
    if (!dxt1 || c0 > c1) {
        table[2] = Mix(table[0], 2, table[1], 1, 3);
        table[3] = Mix(table[0], 1, table[1], 2, 3);
    } else {
        table[2] = Mix(table[0], 1, table[1], 1, 2);
        table[3] = table[2];
        table[3].a = 0;
    }
}

// From the two endpoints: with a0 > a1, six steps between them (255 and 0 give 218 next).
// Otherwise four steps, then 0 and 255.
void InterpolatedAlphaTable(const uint8_t *block, uint32_t table[8])
{
    uint32_t a0 = block[0], a1 = block[1];
    table[0] = a0;
    table[1] = a1;
    if (a0 > a1) {
        for (uint32_t i = 1; i <= 6; i++)
            table[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (uint32_t i = 1; i <= 4; i++)
            table[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        table[6] = 0;
        table[7] = 255;
    }
}

// Undoes premultiplied colour; a texel with alpha 0 has no colour left.
uint32_t Unpremultiply(uint32_t c, uint32_t a)
{
    if (a == 0)
        return 0;
    // 64 at alpha 128 gives 127; colour above alpha is clamped to 255.
    uint32_t v = c * 255 / a;
    return v > 255 ? 255 : v;
}

// One block kind per code: where the colour block sits, which alpha block
// precedes it and whether the colour is premultiplied.
template <int Code> struct DxtKind {
    static const int kBlockBytes = Code == 1 ? 8 : 16;
    // In 16-byte blocks the first 8 bytes hold the alpha block.
    static const int kColourOffset = Code == 1 ? 0 : 8;
    static const bool kExplicitAlpha = Code == 2 || Code == 3;
    static const bool kInterpolatedAlpha = Code == 4 || Code == 5;
    static const bool kPremultiplied = Code == 2 || Code == 4;
};

template <int Code> void DecodeBlock(const uint8_t *block, uint8_t *out, int32_t pitch)
{
    typedef DxtKind<Code> K;
    Texel colours[4];
    ColourTable(block + K::kColourOffset, Code == 1, colours);
    // Two bits a texel, row by row with texel 0 in the lowest bits.
    uint32_t indices = Read32(block + K::kColourOffset + 4);
    uint32_t alphaTable[8];
    uint64_t alphaBits = 0;
    if (K::kInterpolatedAlpha) {
        InterpolatedAlphaTable(block, alphaTable);
        // 48 bits of 3-bit indices follow the two alpha endpoints.
        for (int i = 0; i < 6; i++)
            alphaBits |= (uint64_t)block[2 + i] << (8 * i);
    } else if (K::kExplicitAlpha) {
        alphaBits = (uint64_t)Read32(block) | ((uint64_t)Read32(block + 4) << 32);
    }
    for (int y = 0; y < 4; y++) {
        uint8_t *row = out + (intptr_t)y * pitch;
        for (int x = 0; x < 4; x++) {
            int t = 4 * y + x;
            Texel c = colours[(indices >> (2 * t)) & 3];
            if (K::kExplicitAlpha)
                c.a = (uint32_t)((alphaBits >> (4 * t)) & 0xF) * 17;
            else if (K::kInterpolatedAlpha)
                c.a = alphaTable[(alphaBits >> (3 * t)) & 7];
            if (K::kPremultiplied) {
                c.b = Unpremultiply(c.b, c.a);
                c.g = Unpremultiply(c.g, c.a);
                c.r = Unpremultiply(c.r, c.a);
            }
            uint8_t *p = row + x * 4;
            p[0] = (uint8_t)c.b;
            p[1] = (uint8_t)c.g;
            p[2] = (uint8_t)c.r;
            p[3] = (uint8_t)c.a;
        }
    }
}

template <int Code> void DecodeBlocks(const uint8_t *blocks, uint8_t *out, int32_t width, int32_t height)
{
    // Only whole blocks are decoded: width 10 gives 2 blocks across, leaving columns 8 and 9
    // untouched.
    int32_t across = width / 4, down = height / 4, pitch = width * 4;
    for (int32_t by = 0; by < down; by++)
        for (int32_t bx = 0; bx < across; bx++) {
            const uint8_t *block = blocks + ((intptr_t)by * across + bx) * DxtKind<Code>::kBlockBytes;
            // Each block column moves 4 pixels of 4 bytes.
            DecodeBlock<Code>(block, out + (intptr_t)by * 4 * pitch + (intptr_t)bx * 16, pitch);
        }
}

typedef void (*DecodeFunc)(const uint8_t *, uint8_t *, int32_t, int32_t);
// Indexed by DXT code minus 1.
const DecodeFunc kDecoders[5] = {DecodeBlocks<1>, DecodeBlocks<2>, DecodeBlocks<3>, DecodeBlocks<4>,
                                 DecodeBlocks<5>};

} // namespace

int DecodeDxtBaseImage(BASEIMAGE *image)
{
    uint32_t code = image->format.dxtCode;
    if (code == 0)
        return 0;
    int64_t size = (int64_t)image->width * 4 * image->height;
    // A size over INT32_MAX is refused, since TrackedAllocZero takes an int.
    if (code > 5 || image->width < 0 || image->height < 0 || size > INT32_MAX)
        return -1;
    // Texels outside whole blocks come out as transparent black.
    uint8_t *out = (uint8_t *)TrackedAllocZero((int)size, nullptr, 0);
    if (out == nullptr)
        return -1;
    // With no block data the result stays all zero.
    if (image->pixels != nullptr)
        kDecoders[code - 1]((const uint8_t *)image->pixels, out, image->width, image->height);
    TrackedFree(image->pixels);
    image->pixels = out;
    SetupArgb32Format(&image->format);
    // The pitch was 0 while the image held blocks and is now that of whole 32-bit rows.
    image->pitch = image->width * 4;
    return 0;
}

} // namespace Vornel
