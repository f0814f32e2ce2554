// Model texture files without a device: the "_a" name, the built-in TGAs,
// the whole-file reader with its bare-name fallback, and the preparation
// of decoded images (height maps, powers of two, flips).
#include "VnModelBuilder.h"
#include "VnImageFixtures.h"
#include "../file/VnFileTestKit.h"
#include "graphics/VnGraphicsInternal.h"

#include <gtest/gtest.h>

using namespace Vornel;
using VnFixtures::Bytes;
using VnFixtures::Picture;

namespace {

TEST(ModelTextureNames, AlphaFileNameGoesBeforeTheExtension)
{
    struct Case {
        const wchar_t *colour, *alpha;
    } const cases[] = {
        {L"skin.png", L"skin_a.png"},
        {L"tex\\body.v2.tga", L"tex\\body.v2_a.tga"},
        {L"dir.v2\\skin", L"dir.v2\\skin_a"},  // the only dot is in a folder
        {L"dir.v2/skin", L"dir.v2/skin_a"},    // '/' separates too
        {L"C:skin", L"C:skin_a"},
        {L"C:.png", L"C:_a.png"},
        {L"noext", L"noext_a"},
        {L"", L"_a"},
    };
    for (const Case &c : cases) {
        wchar_t out[64];
        ASSERT_EQ(0, DeriveAlphaTexturePath(c.colour, out, 64));
        EXPECT_STREQ(c.alpha, out);
    }
    // The buffer holds the name and the terminator exactly, or refuses.
    wchar_t small[11];
    EXPECT_EQ(0, DeriveAlphaTexturePath(L"abcd.png", small, 11));
    EXPECT_STREQ(L"abcd_a.png", small);
    EXPECT_EQ(-1, DeriveAlphaTexturePath(L"abcde.png", small, 11));
}

TEST(ModelTextureFiles, BuiltInFilesDecodeToTheirPixels)
{
    EXPECT_EQ(84u, sizeof MODEL_WHITE_TGA);
    EXPECT_EQ(172u, sizeof MODEL_TOON_TGA);
    VnFixtures::DecodedImage white, toon;
    ASSERT_EQ(0, LoadImageToBaseImage(nullptr, MODEL_WHITE_TGA, 84, 1, &white.image, 0));
    ASSERT_EQ(8, white.image.width);
    ASSERT_EQ(8, white.image.height);
    EXPECT_EQ(8, white.image.format.alphaBits);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(0xFFFFFFFFu, VnFixtures::DecodedArgb(white.image, x, y)) << x << "," << y;
    ASSERT_EQ(0, LoadImageToBaseImage(nullptr, MODEL_TOON_TGA, 172, 1, &toon.image, 0));
    ASSERT_EQ(256, toon.image.width);
    ASSERT_EQ(8, toon.image.height);
    const uint32_t steps[4] = {0xFF000000u, 0xFF555555u, 0xFFAAAAAAu, 0xFFFFFFFFu};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(steps[x / 64], VnFixtures::DecodedArgb(toon.image, x, y)) << x << "," << y;
}

// Reading whole files through the file layer, in a scratch folder.
class ModelTextureRead : public ::testing::Test {
protected:
    void TearDown() override { Vornel::CloseUnusedArchives(); }
    static std::string Read(const wchar_t *path, int *result)
    {
        void *data = nullptr;
        int32_t size = -1;
        *result = ReadWholeFileWide(path, &data, &size);
        if (*result != 0)
            return "";
        const std::string s((const char *)data, (size_t)size);
        TrackedFree(data);
        return s;
    }
    VnFileTest::LeakCheck leaks_;
    VnFileTest::ScratchDir dir_;
};

TEST_F(ModelTextureRead, WholeFilesAndTheBareNameFallback)
{
    dir_.MakeDir("tex");
    dir_.Write("tex\\wood.bmp", VnFileTest::BytesOf("wood bytes"));
    dir_.Write("here.bmp", VnFileTest::BytesOf("in the current folder"));
    dir_.Write("empty.bmp", {});
    VnFileTest::InDir in(dir_.Path());
    int r = 0;
    EXPECT_EQ("wood bytes", Read(L"tex\\wood.bmp", &r));
    EXPECT_EQ(0, r);
    EXPECT_EQ("wood bytes", Read(L"tex/wood.bmp", &r));
    // Not where the path says: the file name alone, in the current folder.
    EXPECT_EQ("in the current folder", Read(L"D:\\models\\old\\here.bmp", &r));
    EXPECT_EQ(0, r);
    EXPECT_EQ("in the current folder", Read(L"models/here.bmp", &r));
    EXPECT_EQ("", Read(L"empty.bmp", &r));
    EXPECT_EQ(0, r);
    Read(L"tex\\missing.bmp", &r);
    EXPECT_EQ(-1, r);
    // A name longer than the conversion takes is not opened under a cut name.
    std::wstring longName(600, L'x');
    Read(longName.c_str(), &r);
    EXPECT_EQ(-1, r);
    // Outputs may be left out.
    EXPECT_EQ(0, ReadWholeFileWide(L"here.bmp", nullptr, nullptr));
    EXPECT_EQ(0, Vornel::CountOpenFileHandles());
}

TEST_F(ModelTextureRead, BareNameFoundInsideAnArchiveFolder)
{
    // The current folder stands inside an archive: "pack" with "pack.VNA" beside it.
    dir_.MakeDir("pack");
    dir_.Write("pack.VNA", VnFileTest::WriteArchive(VnFileTest::Tree({{"skin.bmp", VnFileTest::BytesOf("packed")}}),
                                                    Vornel::VnaWriterOptions()));
    VnFileTest::InDir in(dir_ / "pack");
    int r = 0;
    EXPECT_EQ("packed", Read(L"C:\\elsewhere\\skin.bmp", &r));
    EXPECT_EQ(0, r);
}

// PrepareTextureImage with the device's largest texture side set by the hook.
class ModelTexturePrepare : public ::testing::Test {
protected:
    void SetUp() override { ResetDeviceTestHooks(); }
    void TearDown() override
    {
        ResetDeviceTestHooks();
        ReleaseBaseImagePixels(&colour_);
        ReleaseBaseImagePixels(&alpha_);
    }
    int Prepare(const Bytes *colour, const Bytes *alpha, int bump, float scale, int flip)
    {
        return PrepareTextureImage(&colour_, &alpha_, colour ? colour->data() : nullptr,
                                   colour ? (int32_t)colour->size() : 0, alpha ? alpha->data() : nullptr,
                                   alpha ? (int32_t)alpha->size() : 0, bump, scale, flip);
    }
    static Bytes Bmp(int width, int height, uint32_t seed = 3)
    {
        return VnFixtures::WriteBmpColour(VnFixtures::MakePicture(width, height, false, seed), 24, false, false);
    }
    BASEIMAGE colour_ = {}, alpha_ = {};
    VnFileTest::LeakCheck leaks_;
};

TEST_F(ModelTexturePrepare, PowersOfTwoCappedAtHalfTheLargestTexture)
{
    struct Case {
        int width, height, maxSide, wantWidth, wantHeight;
    } const cases[] = {
        {100, 60, 4096, 128, 64}, {300, 60, 128, 64, 64},   {300, 200, 256, 128, 128},
        {64, 64, 64, 64, 64},     {256, 512, 256, 256, 512}, {1, 3, 4096, 1, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " max " << c.maxSide);
        g_DeviceTestHooks.MaxTextureSize = c.maxSide;
        const Bytes file = Bmp(c.width, c.height);
        ASSERT_EQ(0, Prepare(&file, &file, 0, 1.0f, 0));
        EXPECT_EQ(c.wantWidth, colour_.width);
        EXPECT_EQ(c.wantHeight, colour_.height);
        EXPECT_EQ(c.wantWidth, alpha_.width);
        EXPECT_EQ(c.wantHeight, alpha_.height);
        ReleaseBaseImagePixels(&colour_);
        ReleaseBaseImagePixels(&alpha_);
    }
}

TEST_F(ModelTexturePrepare, FlipTurnsEvenAnUnscaledImage)
{
    const Picture picture = VnFixtures::MakePicture(64, 64, false, 9);
    const Bytes file = VnFixtures::WriteBmpColour(picture, 24, false, false);
    ASSERT_EQ(0, Prepare(&file, nullptr, 0, 1.0f, 1));
    ASSERT_EQ(64, colour_.width);
    for (int y = 0; y < 64; y += 7)
        for (int x = 0; x < 64; x += 5)
            ASSERT_EQ(picture.At(x, 63 - y) | 0xFF000000u, VnFixtures::DecodedArgb(colour_, x, y)) << x << "," << y;
    EXPECT_EQ(nullptr, alpha_.pixels);
}

TEST_F(ModelTexturePrepare, AlphaAloneGivesAWhiteColourImage)
{
    const Bytes alpha = Bmp(20, 10);
    ASSERT_EQ(0, Prepare(nullptr, &alpha, 0, 1.0f, 0));
    // The colour image keeps the alpha file's own size: only files are resized.
    EXPECT_EQ(20, colour_.width);
    EXPECT_EQ(10, colour_.height);
    EXPECT_EQ(32, alpha_.width);
    EXPECT_EQ(16, alpha_.height);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(0xFFFFFFFFu, VnFixtures::DecodedArgb(colour_, x, y));
    // Neither file: no size to make anything of.
    ReleaseBaseImagePixels(&colour_);
    ReleaseBaseImagePixels(&alpha_);
    EXPECT_EQ(-1, Prepare(nullptr, nullptr, 0, 1.0f, 0));
    EXPECT_EQ(nullptr, colour_.pixels);
    // A file no loader takes fails and leaves nothing decoded.
    const Bytes junk = VnFileTest::BytesOf("not an image at all");
    EXPECT_EQ(-1, Prepare(&alpha, &junk, 0, 1.0f, 0));
    EXPECT_EQ(nullptr, colour_.pixels);
    EXPECT_EQ(nullptr, alpha_.pixels);
}

uint32_t RawPixel(const BASEIMAGE &image, int x, int y)
{
    uint32_t v;
    memcpy(&v, (const uint8_t *)image.pixels + (ptrdiff_t)y * image.pitch + x * 4, 4);
    return v;
}

TEST_F(ModelTexturePrepare, HeightMapsBecomeNormalMaps)
{
    // Constant red: the flat normal (0, 0, 1) as 127, 127, 255 with alpha 0,
    // whatever the scale (a tiny one is raised to 0.000001).
    Picture flat;
    flat.width = 16;
    flat.height = 8;
    flat.pixels.assign(16 * 8, 0xFFC81234u);
    const Bytes file = VnFixtures::WriteBmpColour(flat, 24, false, false);
    for (float scale : {1.0f, 0.0f, -3.0f, 40.0f}) {
        ASSERT_EQ(0, Prepare(&file, nullptr, 1, scale, 0));
        ASSERT_EQ(16, colour_.width);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(0x007F7FFFu, RawPixel(colour_, x, y)) << scale << " " << x << "," << y;
        ReleaseBaseImagePixels(&colour_);
    }
    // A step in red: the slope leans the normal, and the right edge wraps
    // round to the left column.
    Picture step;
    step.width = 2;
    step.height = 1;
    step.pixels = {0xFF000000u, 0xFFFF0000u};
    const Bytes stepFile = VnFixtures::WriteBmpColour(step, 24, false, false);
    ASSERT_EQ(0, Prepare(&stepFile, nullptr, 1, 1.0f, 0));
    const uint32_t left = RawPixel(colour_, 0, 0), right = RawPixel(colour_, 1, 0);
    const Vector3 n = Vec3NormalizeOf(-1.0f, 0.0f, 1.0f);
    EXPECT_EQ((uint32_t)FloatToInt((n.x + 1.0f) * 127.5f), left >> 16 & 0xFF);
    EXPECT_EQ((uint32_t)FloatToInt((-n.x + 1.0f) * 127.5f), right >> 16 & 0xFF);
    EXPECT_EQ(127u, left >> 8 & 0xFF);
    EXPECT_EQ(0u, left >> 24);
}

} // namespace
