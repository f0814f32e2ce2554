// Crafted and mutated files: every refusal the loaders make, and bounded
// random damage to each format, without a crash, a leak or a damaged heap.
#include "VnImageFixtures.h"
#include "core/VnCore.h"
#include "image/VnImage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdio.h>
#include <string.h>
#include <string>

using namespace Vornel;
using namespace VnFixtures;

namespace {

// Allocates a 1-byte probe and counts the headers reached through Next from the probe's own
// header, stopping at the last one, then frees the probe. The probe itself is never counted, so
// two calls around a load compare the blocks that the load left behind.
int LiveTrackedBlocks()
{
    void *probe = TrackedAlloc(1, nullptr, 0);
    int count = 0;
    for (const AllocHeader *h = (const AllocHeader *)probe - 1; h && h->Next; h = h->Next)
        count++;
    TrackedFree(probe);
    return count;
}

// Patch32 and Patch16 store value little-endian into a copy at byte at and return that copy, so
// patches can be nested.
Bytes Patch32(Bytes bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes[at + i] = (uint8_t)(value >> (8 * i));
    return bytes;
}
Bytes Patch16(Bytes bytes, size_t at, uint32_t value)
{
    bytes[at] = (uint8_t)value;
    bytes[at + 1] = (uint8_t)(value >> 8);
    return bytes;
}
Bytes Patch8(Bytes bytes, size_t at, uint8_t value)
{
    bytes[at] = value;
    return bytes;
}
// Cut drops the last drop bytes and Head keeps the first keep bytes; both build new copies.
Bytes Cut(const Bytes &bytes, long drop) { return Bytes(bytes.begin(), bytes.end() - drop); }
Bytes Head(const Bytes &bytes, long keep) { return Bytes(bytes.begin(), bytes.begin() + keep); }

struct Crafted {
    const char *what;
    ImageLoaderFunc loader;
    Bytes bytes;
};

// Every crafted file must be refused with -1, and the count of live tracked blocks must be the
// same after the load as before it.
TEST(LoadCrafted, EveryRefusalReleasesWhatItMade)
{
    Picture picture = MakePicture(4, 3, true);
    IndexedPicture indexed = MakeIndexedPicture(6, 3, 16);
    Bytes bmp24 = WriteBmpColour(picture, 24, false, false);
    Bytes bmp8 = WriteBmpIndexed(indexed, 8, false, false);
    Bytes bmp16 = WriteBmpColour(picture, 16, false, false);
    Bytes rle8 = WriteBmpIndexed(indexed, 8, true, false);
    TgaOptions o;
    Bytes tga = WriteTga(picture, o);
    o.type = 1;
    Bytes tgaMapped = WriteTgaMapped(indexed, o);
    o.type = 10;
    o.footer = true;
    o.idLength = 0;
    Bytes tgaRle = WriteTga(picture, o);
    DdsOptions dxt;
    dxt.formatFlags = 0x4;
    dxt.fourCC = FourCC("DXT1");
    Bytes dds = WriteDds(dxt, Bytes(8, 0x11));
    DdsOptions plain;
    plain.formatFlags = 0x41;
    plain.masks[3] = 0xFF000000;
    Bytes ddsPlain = WriteDds(plain, Bytes(64, 0x22));
    Bytes bgra = WriteBgra(picture, false);
    Bytes bgra16 = WriteBgra(picture, true);

    // A run-length TGA whose footer overlaps its ID field: the data would end before it starts.
    Bytes overlap = {20, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0};
    overlap.insert(overlap.end(), 4, 'I');
    // Eight zero bytes and the signature with its terminating zero make 26 trailing bytes. The
    // header above declares a 20-byte ID field, type 10 and a 1 x 1 picture at 24 bits, yet only 4
    // 'I' bytes come before this trailer.
    Bytes footer = {0, 0, 0, 0, 0, 0, 0, 0};
    const char sig[] = "TRUEVISION-XFILE.";
    footer.insert(footer.end(), sig, sig + 18);
    overlap.insert(overlap.end(), footer.begin(), footer.end());
    // The run-length file's 18-byte header, with its ID length cleared, is followed directly by
    // the trailer, so no pixel data is left.
    Bytes emptyRle = Patch8(Head(tgaRle, 18), 0, 0);
    emptyRle.insert(emptyRle.end(), footer.begin(), footer.end());

    // The patches use header offsets from the formats. BMP: data offset 10, header size 14, width
    // 18, height 22, bit count 28, compression 30. TGA: type 2, origin 8 and 10, sides 12 and 14,
    // pixel depth 16. DDS: flags 8, height 12, width 16, pitch 20, four-character code 84, bit
    // count 88, masks from 92.
    const Crafted cases[] = {
        {"BMP width 0", ReadBmpIntoBaseImage, Patch32(bmp24, 18, 0)},
        {"BMP negative width", ReadBmpIntoBaseImage, Patch32(bmp24, 18, (uint32_t)-4)},
        {"BMP height 0", ReadBmpIntoBaseImage, Patch32(bmp24, 22, 0)},
        {"BMP height INT_MIN", ReadBmpIntoBaseImage, Patch32(bmp24, 22, 0x80000000u)},
        {"BMP sides whose rows overflow", ReadBmpIntoBaseImage, Patch32(Patch32(bmp24, 18, 0x7FFFFFFF), 22, 0x7FFFFFFF)},
        {"BMP 8-bit run-length with 4 bits", ReadBmpIntoBaseImage, Patch16(rle8, 28, 4)},
        {"BMP 4-bit run-length with 8 bits", ReadBmpIntoBaseImage, Patch32(bmp8, 30, 2)},
        {"BMP bit fields with 24 bits", ReadBmpIntoBaseImage, Patch32(bmp24, 30, 3)},
        {"BMP embedded JPEG", ReadBmpIntoBaseImage, Patch32(bmp24, 30, 4)},
        {"BMP 2 bits a pixel", ReadBmpIntoBaseImage, Patch16(bmp8, 28, 2)},
        {"BMP old core header", ReadBmpIntoBaseImage, Patch32(bmp24, 14, 12)},
        {"BMP 24-bit rows short", ReadBmpIntoBaseImage, Cut(bmp24, 1)},
        {"BMP 8-bit rows short", ReadBmpIntoBaseImage, Cut(bmp8, 3)},
        {"BMP 16-bit rows short (GDI form)", ReadBmpIntoBaseImage, Cut(bmp16, 2)},
        {"BMP data offset past the end", ReadBmpIntoBaseImage, Patch32(bmp24, 10, (uint32_t)bmp24.size() + 10)},
        {"BMP data offset at the end", ReadBmpIntoBaseImage, Patch32(bmp24, 10, (uint32_t)bmp24.size())},
        {"BMP information header cut", ReadBmpIntoBaseImage, Head(bmp24, 40)},
        {"BMP wrong signature", ReadBmpIntoBaseImage, Patch8(bmp24, 1, 'A')},
        {"TGA type 3", ReadTgaIntoBaseImage, Patch8(tga, 2, 3)},
        {"TGA type 11", ReadTgaIntoBaseImage, Patch8(tga, 2, 11)},
        {"TGA x origin", ReadTgaIntoBaseImage, Patch16(tga, 8, 1)},
        {"TGA y origin", ReadTgaIntoBaseImage, Patch16(tga, 10, 1)},
        {"TGA width 8193", ReadTgaIntoBaseImage, Patch16(tga, 12, 8193)},
        {"TGA width 0", ReadTgaIntoBaseImage, Patch16(tga, 12, 0)},
        {"TGA height 0", ReadTgaIntoBaseImage, Patch16(tga, 14, 0)},
        {"TGA 8-bit colour-map entries", ReadTgaIntoBaseImage, Patch8(tgaMapped, 7, 8)},
        {"TGA 15-bit pixels", ReadTgaIntoBaseImage, Patch8(tga, 16, 15)},
        {"TGA pixels short", ReadTgaIntoBaseImage, Cut(tga, 1)},
        {"TGA indices short", ReadTgaIntoBaseImage, Cut(tgaMapped, 1)},
        {"TGA colour map short", ReadTgaIntoBaseImage, Head(tgaMapped, 18 + 10)},
        {"TGA run-length data before its own start", ReadTgaIntoBaseImage, overlap},
        {"TGA no run-length data", ReadTgaIntoBaseImage, emptyRle},
        {"TGA header short", ReadTgaIntoBaseImage, Head(tga, 17)},
        {"DDS width 0", ReadDdsIntoBaseImage, Patch32(dds, 16, 0)},
        {"DDS height 0", ReadDdsIntoBaseImage, Patch32(dds, 12, 0)},
        {"DDS width 2^31", ReadDdsIntoBaseImage, Patch32(dds, 16, 0x80000000u)},
        {"DDS sides whose data overflows", ReadDdsIntoBaseImage,
         Patch32(Patch32(ddsPlain, 16, 0x7FFFFFFF), 12, 0x7FFFFFFF)},
        {"DDS pitch 0", ReadDdsIntoBaseImage, Patch32(Patch32(ddsPlain, 8, 0x100F), 20, 0)},
        {"DDS negative pitch", ReadDdsIntoBaseImage, Patch32(Patch32(ddsPlain, 8, 0x100F), 20, (uint32_t)-16)},
        {"DDS pitch below the row", ReadDdsIntoBaseImage, Patch32(Patch32(ddsPlain, 8, 0x100F), 20, 12)},
        {"DDS 12 bits a pixel", ReadDdsIntoBaseImage, Patch32(ddsPlain, 88, 12)},
        {"DDS 0 bits a pixel", ReadDdsIntoBaseImage, Patch32(ddsPlain, 88, 0)},
        {"DDS mask outside the pixel", ReadDdsIntoBaseImage,
         Patch32(Patch32(Patch32(ddsPlain, 88, 16), 92, 0xFF0000), 104, 0)},
        {"DDS unknown four-character code", ReadDdsIntoBaseImage, Patch32(dds, 84, FourCC("DXT6"))},
        {"DDS unknown format number", ReadDdsIntoBaseImage, Patch32(dds, 84, 999)},
        {"DDS blocks short", ReadDdsIntoBaseImage, Cut(dds, 1)},
        {"DDS header short", ReadDdsIntoBaseImage, Head(dds, 100)},
        {"DDS wrong magic", ReadDdsIntoBaseImage, Patch8(dds, 2, 'T')},
        {"BGRA mixed channel code", ReadBgraIntoBaseImage, Patch32(bgra, 4, 0x08080810)},
        {"BGRA width 0", ReadBgraIntoBaseImage, Patch32(bgra, 8, 0)},
        {"BGRA negative height", ReadBgraIntoBaseImage, Patch32(bgra, 12, (uint32_t)-1)},
        {"BGRA sides whose size overflows", ReadBgraIntoBaseImage,
         Patch32(Patch32(bgra, 8, 0x40000000), 12, 0x40000000)},
        {"BGRA 8-bit pixels short", ReadBgraIntoBaseImage, Cut(bgra, 1)},
        {"BGRA 16-bit pixels short", ReadBgraIntoBaseImage, Cut(bgra16, 1)},
        {"BGRA header short", ReadBgraIntoBaseImage, Head(bgra, 15)},
    };
    for (const Crafted &c : cases) {
        SCOPED_TRACE(c.what);
        // The count is taken per case, so a block left behind on a refusal path is reported
        // against the case that left it.
        int before = LiveTrackedBlocks();
        BASEIMAGE image;
        EXPECT_EQ(-1, RunLoaderOnBytes(c.loader, c.bytes, &image));
        EXPECT_EQ(before, LiveTrackedBlocks());
    }
    EXPECT_EQ(0, CheckAllocations());
}

// Xorshift with shifts of 13, 17 and 5; the state is advanced in place and returned. A zero state
// would stay zero for ever, so the seed used below is non-zero.
uint32_t NextRandom(uint32_t &state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Damages a few bytes (mostly in the headers) and sometimes cuts the file.
Bytes Mutate(const Bytes &base, uint32_t &state)
{
    Bytes out = base;
    // One to four single-byte changes. Bit 0 of r confines the position to the first 160 bytes
    // when the file is longer, the bits above it pick the position, and bits 20 and 21 pick the
    // kind: a random byte, one flipped bit, 0xFF or 0x00. For r = 0x12345679 on a long file, span
    // is 160, at is 152709948 % 160 = 28 and kind is 0x123 % 4 = 3, so byte 28 becomes 0.
    int changes = 1 + (int)(NextRandom(state) % 4);
    for (int i = 0; i < changes; i++) {
        uint32_t r = NextRandom(state);
        size_t span = (r & 1) && out.size() > 160 ? 160 : out.size();
        size_t at = (r >> 1) % span;
        uint32_t kind = (r >> 20) % 4;
        out[at] = kind == 0 ? (uint8_t)(r >> 24) : kind == 1 ? (uint8_t)(out[at] ^ (1u << ((r >> 24) & 7)))
                               : kind == 2 ? 0xFF : 0x00;
    }
    // One time in four the result is also cut to a length from 0 to its full size. The cut comes
    // after the changes, because a length of 0 would make span zero for the modulus.
    if (NextRandom(state) % 4 == 0)
        out.resize(NextRandom(state) % (out.size() + 1));
    return out;
}

// Reads every byte a decoded image claims to hold.
uint32_t TouchPixels(const BASEIMAGE &image)
{
    uint32_t sum = 0;
    // An image with a DXT code is returned unread with a sum of 0; the row checks below apply only
    // to plain pixel rows.
    if (image.format.dxtCode)
        return sum;
    // A row holds width times bytes per pixel, which must fit within the pitch, while the tracked
    // block must cover pitch times height.
    size_t row = (size_t)image.width * image.format.bytesPerPixel;
    EXPECT_LE(row, (size_t)image.pitch);
    EXPECT_GE(TrackedBlockSize(image.pixels), image.pitch * image.height);
    // Huge pictures from damaged sizes: their first and last rows suffice.
    int step = image.height > 64 && row * image.height > (1u << 20) ? image.height - 1 : 1;
    for (int y = 0; y < image.height; y += step)
        for (size_t x = 0; x < row; x++)
            sum += ((const uint8_t *)image.pixels)[(size_t)y * image.pitch + x];
    return sum;
}

// Two uppercase hex digits a byte; pair has room for the two digits and the terminating zero that
// snprintf writes.
std::string HexBytes(const Bytes &bytes)
{
    std::string text;
    char pair[4];
    for (uint8_t b : bytes) {
        snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

// Damaged BMP files may reach the GDI conversion: run alone.
TEST(LoadMutationWindow, BoundedMutationRunOverEachFormat)
{
    Picture picture = MakePicture(13, 7, true);
    IndexedPicture indexed = MakeIndexedPicture(13, 7, 16);
    TgaOptions tgaMapped, tgaRle;
    tgaMapped.type = 9;
    tgaMapped.footer = true;
    tgaRle.type = 10;
    tgaRle.bits = 32;
    tgaRle.idLength = 5;
    // A 16 x 8 DXT5 file with five levels: 4 x 2 blocks of 16 bytes give 128 and 2 x 1 blocks give
    // 32, while the 4 x 2, 2 x 1 and 1 x 1 levels take one 16-byte block each.
    DdsOptions dxt;
    dxt.width = 16;
    dxt.height = 8;
    dxt.formatFlags = 0x4;
    dxt.fourCC = FourCC("DXT5");
    dxt.headerFlags |= 0x20000;
    dxt.caps = 0x401008;
    dxt.mipCount = 5;
    // A 5 x 3 picture at 16 bits with 5-6-5 masks; its 30 data bytes are 15 pixels at 2 bytes
    // each.
    DdsOptions masks;
    masks.width = 5;
    masks.height = 3;
    masks.bits = 16;
    masks.masks[0] = 0xF800;
    masks.masks[1] = 0x07E0;
    masks.masks[2] = 0x001F;
    // A 4-bit palette PNG of the same indices, interlaced, with transparency given only for the
    // first three palette entries.
    PngLayout png;
    png.width = 13;
    png.height = 7;
    png.colourType = 3;
    png.bitDepth = 4;
    png.palette = indexed.palette;
    png.paletteAlpha = {0, 80, 160};
    png.interlace = true;
    png.samples.assign(indexed.indices.begin(), indexed.indices.end());
    // Red, green and blue bytes are taken from bits 16, 8 and 0 of each pixel for the 3-channel
    // JPEG.
    Bytes rgb;
    for (uint32_t c : picture.pixels)
        rgb.insert(rgb.end(), {(uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c});
    struct Base {
        const char *what;
        Bytes bytes;
        bool mirror = false; // odd rounds also decode the DXT blocks the loader kept
    };
    const Base bases[] = {
        {"BMP 8-bit", WriteBmpIndexed(indexed, 8, false, false)},
        {"BMP 8-bit run-length", WriteBmpIndexed(indexed, 8, true, true)},
        {"BMP 4-bit run-length", WriteBmpIndexed(indexed, 4, true, false)},
        {"BMP 1-bit", WriteBmpIndexed(MakeIndexedPicture(13, 7, 2), 1, false, false)},
        {"BMP 16-bit bit fields", WriteBmpColour(picture, 16, true, false)},
        {"BMP 32-bit", WriteBmpColour(picture, 32, false, true)},
        {"TGA colour-mapped run-length", WriteTgaMapped(indexed, tgaMapped)},
        {"TGA true-colour run-length", WriteTga(picture, tgaRle)},
        {"DDS DXT5 with mips", WriteDds(dxt, Bytes(128 + 32 + 16 + 16 + 16, 0x5C)), true},
        {"DDS masks", WriteDds(masks, Bytes(30, 0x3A))},
        {"BGRA 16-bit", WriteBgra(picture, true)},
        {"PNG palette interlaced", WritePng(png)},
        {"JPEG colour", WriteJpeg(13, 7, 3, rgb)},
    };
    // One untimed load of each file first: the first GDI conversion under Wine
    // loads its parts, which is no work the damaged file made.
    for (const Base &base : bases) {
        BASEIMAGE image = {};
        if (LoadImageToBaseImage(nullptr, base.bytes.data(), (int32_t)base.bytes.size(), 1, &image, 0) == 0)
            ReleaseBaseImagePixels(&image);
    }
    EXPECT_EQ(0, CheckAllocations());
    // Counted after the warm-up loads, so every base's rounds are compared against the same
    // starting count.
    int before = LiveTrackedBlocks();
    // A fixed seed makes the same damage on every run, and a slow case prints its damaged bytes in
    // hex so it can be loaded again.
    uint32_t state = 0x9E3779B9u;
    for (const Base &base : bases) {
        SCOPED_TRACE(base.what);
        ASSERT_FALSE(base.bytes.empty());
        for (int i = 0; i < 200; i++) {
            Bytes mutated = Mutate(base.bytes, state);
            GuardedBytes guarded(mutated);
            BASEIMAGE image = {};
            // For a base with mirror set, odd rounds pass 1 and even rounds pass 0; every other
            // base always passes 0.
            int mirror = base.mirror ? (i & 1) : 0;
            auto start = std::chrono::steady_clock::now();
            int result = LoadImageToBaseImage(nullptr, guarded.data(), guarded.size(), 1, &image, mirror);
            auto took = std::chrono::steady_clock::now() - start;
            // A bound on work done for a small file, not a speed figure.
            if (took > std::chrono::seconds(1))
                ADD_FAILURE() << "case " << i << " took "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                              << " ms; input: " << HexBytes(mutated);
            // Only a successful load is read through and released; anything a refused load leaves
            // behind shows up in the counts checked after the rounds.
            if (result == 0) {
                TouchPixels(image);
                ReleaseBaseImagePixels(&image);
            }
        }
        // Checked after each base's 200 rounds, so a damaged heap or a leaked block is reported
        // against the format that caused it.
        ASSERT_EQ(0, CheckAllocations());
        EXPECT_EQ(before, LiveTrackedBlocks());
    }
}

} // namespace
