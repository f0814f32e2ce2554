// The game's generated pictures and sounds, read through the engine's own
// image loaders and sound decoders.
#include "image/VnImage.h"
#include "sound/VnSoundInternal.h"
#include "tests/sound/VnSoundTestKit.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vornel;
using VnSoundTest::Bytes;

namespace {

// Both the raw byte reads and the engine's loader go through this path, so the header checks and
// the decoded pixels always come from the same file.
std::string DataPath(const char *name) { return std::string(VN_GAME_DATA_DIR) + "/" + name; }

// Little-endian read of four bytes from `at`; the top byte is widened to uint32_t before shifting
// by 24 so a byte of 0x80 or more never shifts into the sign bit of int. For example, bytes 28 00
// 00 00 give 40. The caller keeps at+3 inside the buffer.
uint32_t Le32(const Bytes &b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24; }
// Two-byte little-endian read; bytes 18 00 give 24, the bit count checked below.
uint16_t Le16(const Bytes &b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }

// A colour a 16-bit 5-6-5 screen packs to 0, the transparent colour.
bool PacksToZero(uint32_t r, uint32_t g, uint32_t b) { return r < 8 && g < 4 && b < 8; }

// Black means exactly zero in all three channels, stricter than the near-black PacksToZero
// accepts.
struct Rgb {
    uint32_t r, g, b;
    bool Black() const { return r == 0 && g == 0 && b == 0; }
};

// Loads on construction and disposes on destruction only if the load succeeded; callers check ok()
// first, because after a failed load image_ stays zero-initialised.
class LoadedImage {
public:
    explicit LoadedImage(const char *name)
    {
        // Only a zero return counts as success.
        ok_ = LoadImageToBaseImage(DataPath(name).c_str(), nullptr, 0, 0, &image_, 0) == 0;
    }
    ~LoadedImage()
    {
        if (ok_)
            DisposeBaseImage(&image_);
    }
    bool ok() const { return ok_; }
    int width() const { return image_.width; }
    int height() const { return image_.height; }
    // The alpha value is read into a local and thrown away; the colour starts zeroed.
    Rgb At(int x, int y)
    {
        uint32_t a;
        Rgb c{};
        ReadBaseImagePixel(&image_, (uint32_t)x, (uint32_t)y, &c.r, &c.g, &c.b, &a);
        return c;
    }

private:
    BASEIMAGE image_{};
    bool ok_ = false;
};

// Picks the colour rule: a sprite needs black corners, and an opaque picture may hold no black
// pixel at all.
enum Kind { KIND_SPRITE, KIND_OPAQUE };

// Size bounds are inclusive: equal minimum and maximum pin the exact size, while the 1..600 and
// 1..100 rows only bound it.
struct ImageCase {
    const char *name;
    int minWidth, maxWidth, minHeight, maxHeight;
    Kind kind;
};

const ImageCase kImages[] = {
    {"kiddy.bmp", 50, 50, 50, 50, KIND_SPRITE},
    {"teki.bmp", 26, 26, 26, 26, KIND_SPRITE},
    {"torutosinu.bmp", 25, 25, 21, 21, KIND_SPRITE},
    {"pyonop.bmp", 640, 640, 480, 480, KIND_OPAQUE},
    {"uzai.bmp", 1, 600, 1, 100, KIND_SPRITE},
    {"owata.bmp", 1, 600, 1, 100, KIND_SPRITE},
    {"hetapyon.bmp", 1, 600, 1, 100, KIND_SPRITE},
    {"bg.bmp", 640, 640, 480, 480, KIND_OPAQUE},
};

// Bounds of the non-black pixels of an image.
struct Extent {
    // Starts inverted so the first non-black pixel sets all four edges; an all-black image leaves
    // right below left.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

// Scans every pixel; the edges are inclusive, so kiddy's expected left 5 and right 44 mean 40
// columns carry colour.
Extent OpaqueExtent(LoadedImage &image)
{
    Extent e;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!image.At(x, y).Black()) {
                e.left = x < e.left ? x : e.left;
                e.right = x > e.right ? x : e.right;
                e.top = y < e.top ? y : e.top;
                e.bottom = y > e.bottom ? y : e.bottom;
            }
    return e;
}

} // namespace

TEST(GameAssets, PicturesLoadWithTheirSizesAndColourRules)
{
    for (const ImageCase &c : kImages) {
        SCOPED_TRACE(c.name);
        // The file itself: 24-bit BI_RGB, bottom-up.
        Bytes file = VnSoundTest::ReadBytes(DataPath(c.name));
        // 54 bytes is the 14-byte file header plus the 40-byte info header, so every offset read
        // below lies inside the file; a failing ASSERT ends the whole test, not just this image.
        ASSERT_GE(file.size(), 54u);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        // These are the standard BMP header fields: header size 40, a positive height (bottom-up
        // rows), 24 bits per pixel, and compression 0 (BI_RGB).
        EXPECT_EQ(Le32(file, 14), 40u);
        EXPECT_GT((int32_t)Le32(file, 22), 0);
        EXPECT_EQ(Le16(file, 28), 24);
        EXPECT_EQ(Le32(file, 30), 0u);

        LoadedImage image(c.name);
        ASSERT_TRUE(image.ok());
        EXPECT_GE(image.width(), c.minWidth);
        EXPECT_LE(image.width(), c.maxWidth);
        EXPECT_GE(image.height(), c.minHeight);
        EXPECT_LE(image.height(), c.maxHeight);
        // holes counts pixels that are not black yet pack to zero; black counts exact black
        // pixels, which only opaque pictures use.
        int holes = 0, black = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                Rgb p = image.At(x, y);
                if (p.Black())
                    ++black;
                else if (PacksToZero(p.r, p.g, p.b))
                    ++holes;
            }
        EXPECT_EQ(holes, 0) << "dark pixels a 16-bit screen makes transparent";
        if (c.kind == KIND_SPRITE) {
            // The top-left and bottom-right corners must be black, the colour a sprite leaves
            // undrawn.
            EXPECT_TRUE(image.At(0, 0).Black());
            EXPECT_TRUE(image.At(image.width() - 1, image.height() - 1).Black());
        } else {
            EXPECT_EQ(black, 0) << "an opaque picture with transparent pixels";
        }
    }
}

// The sprites fill (or stay inside) the boxes the game tests hits with:
// each edge of the drawn figure lies in a range of columns or rows.
TEST(GameAssets, SpritesMatchTheirHitBoxes)
{
    struct Range {
        int low, high;
    };
    struct Case {
        const char *name;
        Range left, right, top, bottom;
    };
    const Case cases[] = {
        {"kiddy.bmp", {5, 5}, {44, 44}, {0, 0}, {49, 49}},      // fills x+5..x+45, all rows
        {"teki.bmp", {4, 6}, {19, 22}, {0, 1}, {23, 25}},       // inside x+4..x+22
        {"torutosinu.bmp", {0, 7}, {17, 24}, {0, 1}, {19, 20}}, // spikes reach past x+7..x+18
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoadedImage image(c.name);
        ASSERT_TRUE(image.ok());
        Extent e = OpaqueExtent(image);
        // Pairs each measured edge with its inclusive range; teki's left edge, for example, must
        // fall in 4..6.
        const std::pair<int, Range> edges[] = {{e.left, c.left}, {e.right, c.right}, {e.top, c.top},
                                               {e.bottom, c.bottom}};
        for (const auto &edge : edges) {
            EXPECT_GE(edge.first, edge.second.low);
            EXPECT_LE(edge.first, edge.second.high);
        }
    }
}

// The play field: sky above y 430, ground from there down, and the strip at
// the right edge that the end-to-end run reads.
TEST(GameAssets, PlayFieldHasSkyAndGround)
{
    LoadedImage bg("bg.bmp");
    ASSERT_TRUE(bg.ok());
    // Columns 0, 320 and 639 are the left edge, the middle and the last column of the 640-wide
    // field; rows 420 and 440 lie just above and just below 430.
    for (int x : {0, 320, 639}) {
        Rgb sky = bg.At(x, 420);
        EXPECT_GT(sky.b, sky.r) << x;
        Rgb ground = bg.At(x, 440);
        EXPECT_GT(ground.g, ground.r) << x;
        EXPECT_GT(ground.g, ground.b) << x;
    }
}

struct SoundCase {
    const char *name;
    int minMs, maxMs;
};

TEST(GameAssets, SoundsDecodeWithTheirFormatsAndLengths)
{
    const SoundCase cases[] = {
        {"pon.wav", 140, 160},
        {"why.wav", 580, 620},
        {"unkomusic.mp3", 10000, 20000},
    };
    for (const SoundCase &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = VnSoundTest::ReadBytes(DataPath(c.name));
        // At least 128 bytes, so the 64-byte head and the trailing 128-byte tag window below stay
        // inside the file.
        ASSERT_GT(file.size(), 128u);
        VnSoundTest::Decoded d = VnSoundTest::DecodeImage(file);
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(d.format.nSamplesPerSec, 44100u);
        EXPECT_EQ(d.format.wBitsPerSample, 16);
        // Length comes from the decoded PCM, not the file: 6615 frames give 6615*1000/44100 = 150
        // ms, inside pon's 140..160. The 64-bit product keeps long files from overflowing int.
        int frames = (int)(d.pcm.size() / d.format.nBlockAlign);
        int ms = (int)((int64_t)frames * 1000 / 44100);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
        // A leading 'R' (from "RIFF") marks a WAV; anything else is treated as the MP3.
        if (file[0] == 'R') {
            // WAV: 16-bit mono PCM, format tag 1.
            EXPECT_EQ(Le16(file, 20), 1);
            EXPECT_EQ(Le16(file, 22), 1);
            EXPECT_EQ(d.format.nChannels, 1);
        } else {
            // MP3: an MPEG-1 Layer III frame at once (no ID3 tag), 128 kbit/s
            // at 44.1 kHz, no tag frame and no trailing tag.
            EXPECT_EQ(file[0], 0xFF);
            // Masking off the lowest bit ignores the protection flag; 0xFA means frame sync,
            // MPEG-1 and Layer III.
            EXPECT_EQ(file[1] & 0xFE, 0xFA);
            // The high nibble 9 is 128 kbit/s and the next two bits 00 are 44.1 kHz; the mask
            // drops the padding and private bits.
            EXPECT_EQ(file[2] & 0xFC, 0x90);
            std::string head(file.begin(), file.begin() + 64);
            // "Xing" and "Info" name the VBR header frame some encoders write at the start.
            EXPECT_EQ(head.find("Xing"), std::string::npos);
            EXPECT_EQ(head.find("Info"), std::string::npos);
            // An ID3v1 tag would begin with "TAG" exactly 128 bytes before the end.
            EXPECT_NE(std::string(file.end() - 128, file.end() - 125), "TAG");
        }
    }
}
