// Writers of small image files with known pixels, for the loader tests.
#pragma once

#include "image/VnImage.h"

#include <stdint.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace VnFixtures {

typedef std::vector<uint8_t> Bytes;

// A loader's output, its pixels released at the end of the test.
struct DecodedImage {
    Vornel::BASEIMAGE image = {};
    ~DecodedImage() { Vornel::ReleaseBaseImagePixels(&image); }
};

// Colours are 0xAARRGGBB, rows top first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[(size_t)y * width + x]; }
};

struct IndexedPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> indices;
    std::vector<uint32_t> palette; // 0x00RRGGBB
    Picture ToPicture() const;     // alpha 0xFF
};

// Distinct colours per pixel; alpha varies only when asked for (else 0xFF).
Picture MakePicture(int width, int height, bool alpha, uint32_t seed = 1);
// Runs of equal indices mixed with changing ones, so run-length coders see both.
IndexedPicture MakeIndexedPicture(int width, int height, int colours, uint32_t seed = 1);
// The colours a 5-bit-per-channel store gives back (top bits kept, widened
// as v * 255 / 31), alpha 0xFF.
Picture Quantize555(const Picture &picture);

// BMP. Indexed: 1, 4 or 8 bits, rle with 4 or 8 bits. Colour: 16 (5-5-5, or
// 5-6-5 with bitfields), 24 or 32 (bitfields: 8-8-8 masks).
Bytes WriteBmpIndexed(const IndexedPicture &picture, int bits, bool rle, bool topDown);
Bytes WriteBmpColour(const Picture &picture, int bits, bool bitfields, bool topDown);

// TGA types 2 and 10 from a picture, 1 and 9 from an indexed picture.
struct TgaOptions {
    int type = 2;
    int bits = 24; // pixel or colour-map entry size
    bool rightToLeft = false;
    bool topDown = false;
    bool footer = false;
    int idLength = 0;
    int mapFirst = 0; // first colour-map entry index (types 1 and 9)
};
Bytes WriteTga(const Picture &picture, const TgaOptions &options);
Bytes WriteTgaMapped(const IndexedPicture &picture, const TgaOptions &options);

// DDS: a 128-byte header and the data as given.
struct DdsOptions {
    uint32_t width = 4, height = 4;
    uint32_t headerFlags = 0x1007;
    uint32_t pitch = 0;
    uint32_t mipCount = 0;
    uint32_t formatFlags = 0x40;
    uint32_t fourCC = 0;
    uint32_t bits = 32;
    uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    uint32_t caps = 0x1000;
};
Bytes WriteDds(const DdsOptions &options, const Bytes &data);
uint32_t FourCC(const char *code);

// The engine's raw format, 8 or 16 bits a channel (16-bit channels store the
// 8-bit value in the high byte and lowByte in the low one).
Bytes WriteBgra(const Picture &picture, bool sixteen, uint8_t lowByte = 0x34);

// PNG through libpng. samples: channels per pixel in the colour type's order,
// row-major, each within the bit depth.
struct PngLayout {
    int width = 1, height = 1;
    int colourType = 2; // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    int bitDepth = 8;
    bool interlace = false;
    std::vector<uint16_t> samples;
    std::vector<uint32_t> palette;     // 0x00RRGGBB
    std::vector<uint8_t> paletteAlpha; // tRNS of a palette file
    bool colourKey = false;            // tRNS of a grey or RGB file
    uint16_t keyGrey = 0, keyRed = 0, keyGreen = 0, keyBlue = 0;
};
Bytes WritePng(const PngLayout &layout);

// JPEG through libjpeg, quality 100. components: 1 grey, 3 RGB, 4 CMYK (as
// stored, Adobe marker written). Colour is stored with halved chroma unless
// fullChroma; progressive writes the library's simple progression.
Bytes WriteJpeg(int width, int height, int components, const Bytes &samples, bool progressive = false,
                bool fullChroma = false);

// Decoded pixel as 0xAARRGGBB: palette formats by their entry, others by
// their masks widened to 8 bits; formats without alpha give 0xFF.
uint32_t DecodedArgb(const Vornel::BASEIMAGE &image, int x, int y);
// Runs one loader over bytes in memory; the image is zeroed first.
int RunLoaderOnBytes(Vornel::ImageLoaderFunc loader, const Bytes &bytes, Vornel::BASEIMAGE *image);
// Largest channel difference between two colours.
int ColourDistance(uint32_t a, uint32_t b);

bool WriteFileBytes(const std::string &path, const Bytes &bytes);

// Every pixel of image against want, each channel within tolerance.
::testing::AssertionResult SamePicture(const Vornel::BASEIMAGE &image, const Picture &want, int tolerance = 0);

// Size the tracked allocator recorded for a block.
int32_t TrackedBlockSize(const void *block);

// A copy of bytes that ends right before an inaccessible page, so that any
// read past the end faults at once.
class GuardedBytes {
  public:
    explicit GuardedBytes(const Bytes &bytes);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;
    const uint8_t *data() const { return start_; }
    int size() const { return (int)length_; }

  private:
    void *base_ = nullptr;
    uint8_t *start_ = nullptr;
    size_t length_ = 0;
};

} // namespace VnFixtures
