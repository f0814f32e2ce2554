// Model textures on Direct3D: files read into image handles with their
// fallbacks and "_a" companions (loose and inside an archive), height maps,
// has-alpha, reloads into model and instance textures, and the default
// textures, with the texels read back from the device.
#include "VnModelBuilder.h"
#include "../file/VnFileTestKit.h"
#include "../graphics/images/VnImagesTestKit.h"

#include <set>

using namespace Vornel;
using namespace VnImagesTest;
using VnFixtures::Bytes;
using VnFixtures::Picture;
using VnModelTest::ModelSpec;

namespace {

class ModelTexturesWindow : public ImagesWindowTest {
protected:
    void SetUp() override
    {
        ImagesWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Start(PATH_9EX);
        imagesAtStart_ = g_ScreenSettings.Images.LiveCount;
    }
    void TearDown() override
    {
        VnModelTest::ReleaseAllModels();
        for (int32_t *image : {&g_ModelLists.defaultToonTexture, &g_ModelLists.defaultRampTexture}) {
            if (IsValidImage(*image))
                DeleteImage(*image, 0);
            *image = 0;
        }
        // Every image a test made went with the model or read that held it.
        if (imagesAtStart_ >= 0) {
            EXPECT_EQ(imagesAtStart_, g_ScreenSettings.Images.LiveCount);
        }
        CloseUnusedArchives();
        ImagesWindowTest::TearDown();
    }

    // One read through ReadTextureImageFiles; everything it hands out is
    // kept here and released at the end of the test.
    struct Read {
        void *colour = nullptr, *alpha = nullptr;
        int32_t colourSize = 0, alphaSize = 0, image = -1, hasAlpha = -1;
        char *colourCopy = nullptr, *alphaCopy = nullptr;
        int result = 0;
        ~Read()
        {
            TrackedFree(colour);
            TrackedFree(alpha);
            TrackedFree(colourCopy);
            TrackedFree(alphaCopy);
            if (image != -1)
                DeleteImage(image, 0);
        }
    };
    void ReadFiles(Read *r, const wchar_t *colour, const wchar_t *alpha = nullptr, const wchar_t *folder = nullptr,
                   int bump = 0)
    {
        r->result = ReadTextureImageFiles(&r->colour, &r->colourSize, &r->alpha, &r->alphaSize, &r->image,
                                          &r->hasAlpha, &r->colourCopy, &r->alphaCopy, colour, alpha, folder, bump,
                                          1.0f, 0, nullptr);
    }
    int32_t imagesAtStart_ = -1;
    std::vector<std::string> TextureErrorLines()
    {
        std::vector<std::string> found;
        for (const std::string &line : Lines())
            if (line.find("Load Texture Error") != std::string::npos)
                found.push_back(line);
        return found;
    }
    static Bytes Tga32(const Picture &p)
    {
        VnFixtures::TgaOptions o;
        o.type = 2;
        o.bits = 32;
        return VnFixtures::WriteTga(p, o);
    }
    // A model of one texture whose folder is the test's own.
    ModelBaseData *OneTextureModel()
    {
        ModelSpec spec = VnModelTest::SimpleModelSpec();
        spec.textureCount = 1;
        spec.folder = File("");
        return VnModelTest::Base(VnModelTest::BuildModelBase(spec));
    }
    static Picture Solid(int width, int height, uint32_t argb)
    {
        Picture p;
        p.width = width;
        p.height = height;
        p.pixels.assign((size_t)width * height, argb);
        return p;
    }
};

TEST_F(ModelTexturesWindow, MissingColourFileGivesAWhiteTextureAndOneLine)
{
    Read r;
    ReadFiles(&r, L"nothing\\gone.png");
    ASSERT_EQ(0, r.result);
    int w = 0, h = 0;
    ASSERT_EQ(0, GetTargetSize(r.image, &w, &h));
    EXPECT_EQ(8, w);
    EXPECT_EQ(8, h);
    for (int y = 0; y < 8; y += 3)
        for (int x = 0; x < 8; x += 3)
            EXPECT_EQ(0xFFFFFFFFu, ImagePixel(r.image, x, y));
    EXPECT_EQ(84, r.colourSize);
    EXPECT_EQ(0, BytesDiffer(r.colour, MODEL_WHITE_TGA, 84));
    // The derived "gone_a.png" is missing too, silently.
    EXPECT_EQ(nullptr, r.alpha);
    EXPECT_EQ(0, r.hasAlpha);
    const std::vector<std::string> lines = TextureErrorLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos,
              lines[0].find("Load Texture Error : カラーチャンネル画像ファイル nothing\\gone.png の読み込みに失敗しました"))
        << lines[0];

    // A named alpha file that is missing logs and falls back to white too
    // (of the white file's size: another size would fail the image).
    Read named;
    Write("plain.bmp", Bmp24(8, 8));
    ReadFiles(&named, L"plain.bmp", L"gone_alpha.bmp");
    ASSERT_EQ(0, named.result);
    EXPECT_EQ(84, named.alphaSize);
    EXPECT_EQ(1, named.hasAlpha);
    EXPECT_EQ(2u, TextureErrorLines().size());
}

// A missing file gives white beside a file of any size: the white image
// takes the other image's size, as the alpha image must match the colour
// one. The kept bytes stay the white file, and a reload decodes them the
// same way. A white colour image keeps its own opaque alpha, which goes
// before an alpha file's, as it always did at the white file's own size.
TEST_F(ModelTexturesWindow, MissingFileBesideAnotherSizeGivesWhiteOfThatSize)
{
    ModelBaseData *base = OneTextureModel();
    ModelTexture *t = &base->textures[0];
    Write("colour16.bmp", Bmp24(16, 16, [](int, int) { return 0xFF204060u; }));
    for (int size : {8, 16})
        Write(("alpha" + std::to_string(size) + ".bmp").c_str(),
              VnFixtures::WriteBmpColour(Solid(size, size, 0xFF404040u), 24, false, false));
    const struct {
        const char *colour, *alpha;
        int size;
        uint32_t pixel;
    } cases[] = {
        {"colour16.bmp", "gone_alpha.bmp", 16, 0xFF204060u}, // a white alpha image: opaque
        {"gone.bmp", "alpha16.bmp", 16, 0xFFFFFFFFu},
        {"gone.bmp", "alpha8.bmp", 8, 0xFFFFFFFFu},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.colour) + " " + c.alpha);
        const size_t linesBefore = TextureErrorLines().size();
        const int loaded =
            LoadModelTexture(base, t, File(c.colour).c_str(), File(c.alpha).c_str(), nullptr, nullptr, 0, 1.0f, 0);
        EXPECT_EQ(0, loaded);
        if (loaded != 0)
            continue;
        EXPECT_EQ(c.size, t->width);
        EXPECT_EQ(c.size, t->height);
        const void *missing = c.colour[0] == 'g' ? t->colourFileData : t->alphaFileData;
        const int32_t missingSize = c.colour[0] == 'g' ? t->colourFileSize : t->alphaFileSize;
        EXPECT_EQ(84, missingSize);
        EXPECT_EQ(0, BytesDiffer(missing, MODEL_WHITE_TGA, 84));
        for (int y = 0; y < c.size; y += 5)
            for (int x = 0; x < c.size; x += 5)
                EXPECT_EQ(c.pixel, ImagePixel(t->image, x, y)) << x << "," << y;
        EXPECT_EQ(linesBefore + 1, TextureErrorLines().size()) << "the missing file's line only";
        ASSERT_EQ(0, ReloadModelTextures());
        EXPECT_EQ(c.pixel, ImagePixel(t->image, 7, 7)) << "after a reload";
    }
}

TEST_F(ModelTexturesWindow, HasAlphaOfThirtyTwoBitTgas)
{
    Picture opaque = Solid(8, 4, 0xFF336699u);
    Write("opaque.tga", Tga32(opaque));
    opaque.pixels[13] = 0xFE336699u;
    Write("one.tga", Tga32(opaque));
    Read a, b;
    ReadFiles(&a, L"opaque.tga");
    ReadFiles(&b, L"one.tga");
    ASSERT_EQ(0, a.result);
    ASSERT_EQ(0, b.result);
    EXPECT_EQ(0, a.hasAlpha);
    EXPECT_EQ(1, b.hasAlpha);
    EXPECT_EQ(0xFF336699u, ImagePixel(a.image, 0, 0));
}

// A colour file with its "_a" companion, loose and inside an archive.
TEST_F(ModelTexturesWindow, AlphaCompanionIsFoundLooseAndInAnArchive)
{
    const Bytes colour = Bmp24(16, 16, [](int, int) { return 0xFF204060u; });
    const Bytes alpha = VnFixtures::WriteBmpColour(Solid(16, 16, 0xFF404040u), 24, false, false);
    Write("skin.bmp", colour);
    Write("skin_a.bmp", alpha);
    CreateDirectoryA(File("pack").c_str(), nullptr);
    Write("pack.VNA", VnFileTest::WriteArchive(VnFileTest::Tree({{"hide.v2\\skin.bmp", colour},
                                                                 {"hide.v2\\skin_a.bmp", alpha}}),
                                               VnaWriterOptions()));
    for (const wchar_t *path : {L"skin.bmp", L"pack\\hide.v2\\skin.bmp", L"pack/hide.v2/skin.bmp"}) {
        SCOPED_TRACE(std::string(path, path + wcslen(path)));
        Read r;
        ReadFiles(&r, path);
        ASSERT_EQ(0, r.result);
        EXPECT_EQ((int32_t)alpha.size(), r.alphaSize);
        EXPECT_EQ(1, r.hasAlpha);
        EXPECT_EQ(0x40204060u, ImagePixel(r.image, 5, 5));
    }
    EXPECT_TRUE(TextureErrorLines().empty());
}

TEST_F(ModelTexturesWindow, ConstantHeightMapGivesTheFlatNormal)
{
    Write("height.bmp", Bmp24(8, 8, [](int, int) { return 0xFFC00000u; }));
    Read r;
    ReadFiles(&r, L"height.bmp", nullptr, nullptr, 1);
    ASSERT_EQ(0, r.result);
    EXPECT_EQ(0, r.hasAlpha);
    for (int y = 0; y < 8; y += 7)
        for (int x = 0; x < 8; x += 7)
            EXPECT_EQ(0xFF7F7FFFu, ImagePixel(r.image, x, y));
}

// The path copies are relative to the model's folder; a reload stores the
// new bytes and deletes the image it replaces.
TEST_F(ModelTexturesWindow, ReloadReplacesBytesAndDeletesTheOldImage)
{
    ModelSpec spec = VnModelTest::SimpleModelSpec();
    spec.textureCount = 1;
    spec.folder = File("");
    const ModelBaseHandle h = VnModelTest::BuildModelBase(spec);
    ModelBaseData *base = VnModelTest::Base(h);
    ModelTexture *t = &base->textures[0];
    CreateDirectoryA(File("tex").c_str(), nullptr);
    Write("tex\\wood.bmp", Bmp24(20, 12, [](int, int) { return 0xFF112233u; }));
    const std::string colourPath = File("tex\\wood.bmp");
    ASSERT_EQ(0, LoadModelTexture(base, t, colourPath.c_str(), nullptr, nullptr, nullptr, 0, 1.0f, 0));
    const int first = t->image;
    EXPECT_TRUE(IsValidImage(first));
    EXPECT_EQ(32, t->width);
    EXPECT_EQ(16, t->height);
    ASSERT_NE(nullptr, t->colourPath);
    EXPECT_STREQ("tex\\wood.bmp", t->colourPath);
    EXPECT_EQ(1, t->colourPathOwned);
    EXPECT_EQ(nullptr, t->alphaFileData);
    // The bilinear resize may move a channel by one.
    EXPECT_LE(VnFixtures::ColourDistance(0xFF112233u, ImagePixel(first, 3, 3)), 1);

    const Bytes second = Bmp24(8, 8, [](int, int) { return 0xFF445566u; });
    Write("tex\\wood.bmp", second);
    ASSERT_EQ(0, LoadModelTexture(base, t, nullptr, nullptr, std::wstring(colourPath.begin(), colourPath.end()).c_str(),
                                  nullptr, 0, 1.0f, 0));
    EXPECT_FALSE(IsValidImage(first));
    EXPECT_TRUE(IsValidImage(t->image));
    EXPECT_EQ((int32_t)second.size(), t->colourFileSize);
    EXPECT_EQ(0, BytesDiffer(t->colourFileData, second.data(), (int32_t)second.size()));
    EXPECT_EQ(8, t->width);
    EXPECT_EQ(0xFF445566u, ImagePixel(t->image, 3, 3));

    // The instance's override: in use after the load, reloads replace it.
    const ModelInstanceHandle ih = VnModelTest::BuildModelInstance(h);
    TextureOverride *o = &VnModelTest::Instance(ih)->textureOverrides[0];
    EXPECT_EQ(-1, o->image);
    ASSERT_EQ(0, LoadInstanceTexture(base, o, "tex\\wood.bmp", nullptr, nullptr, nullptr, 0, 1.0f, 0));
    EXPECT_EQ(1, o->inUse);
    const int overrideImage = o->image;
    EXPECT_TRUE(IsValidImage(overrideImage));
    ASSERT_EQ(0, LoadInstanceTexture(base, o, "tex\\wood.bmp", nullptr, nullptr, nullptr, 0, 1.0f, 0));
    EXPECT_FALSE(IsValidImage(overrideImage));
    EXPECT_TRUE(IsValidImage(o->image));
    EXPECT_EQ((int32_t)second.size(), o->colourFileSize);
    EXPECT_TRUE(TextureErrorLines().empty());
}

TEST_F(ModelTexturesWindow, DefaultTextures)
{
    const int32_t live = g_ScreenSettings.Images.LiveCount;
    EXPECT_EQ(-1, GetDefaultModelTexture(0));
    EXPECT_EQ(-1, GetDefaultModelTexture(-3));
    EXPECT_EQ(live, g_ScreenSettings.Images.LiveCount);
    EXPECT_EQ(0, g_ModelLists.defaultToonTexture);
    EXPECT_EQ(0, g_ModelLists.defaultRampTexture);

    const int toon = GetDefaultModelTexture(-1);
    ASSERT_TRUE(IsValidImage(toon));
    EXPECT_EQ(toon, g_ModelLists.defaultToonTexture);
    EXPECT_EQ(toon, GetDefaultModelTexture(-1));
    const uint32_t steps[4] = {0xFF000000u, 0xFF555555u, 0xFFAAAAAAu, 0xFFFFFFFFu};
    for (int x = 0; x < 256; x += 21)
        EXPECT_EQ(steps[x / 64], ImagePixel(toon, x, 4) | 0xFF000000u) << x;

    const int ramp = GetDefaultModelTexture(-2);
    ASSERT_TRUE(IsValidImage(ramp));
    EXPECT_EQ(ramp, GetDefaultModelTexture(-2));
    int w = 0, h = 0;
    GetTargetSize(ramp, &w, &h);
    EXPECT_EQ(256, w);
    EXPECT_EQ(8, h);
    for (int x = 0; x < 256; x += 15)
        EXPECT_EQ(0xFF000000u | (uint32_t)x * 0x010101u, ImagePixel(ramp, x, 7) | 0xFF000000u) << x;

    // The transparent colour's conversion setting is left as it was.
    EXPECT_EQ(0, g_DrawSettings.Transparency.TransparentToAlphaSuppressed);
    // Redrawing into the handle keeps it.
    EXPECT_EQ(ramp, RemakeToonRampTexture(ramp));
    EXPECT_EQ(0xFF808080u, ImagePixel(ramp, 128, 0) | 0xFF000000u);
}

// Each tracked allocation of a read fails in turn: the failure is logged
// (an image that cannot be made is the one silent case), and whatever the
// result nothing stays allocated once the outputs are released.
class ModelTextureAllocFailuresWindow : public ModelTexturesWindow {
protected:
    struct Sweep {
        std::set<std::string> lines;
        int failures = 0, results = 0;
    };
    template <class Call> static int CountAllocations(Call call)
    {
        const int32_t start = 1000000;
        SetAllocFailCountdown(start);
        call();
        const int32_t left = GetAllocFailCountdown();
        SetAllocFailCountdown(0);
        return start - left;
    }
    // The allocations of making the texture image from these files: the
    // image layer ends the process when its record cannot be had, so the
    // sweep stops before them.
    static int ImageAllocations(const Bytes &colour, const Bytes *alpha)
    {
        BASEIMAGE c = {}, a = {};
        EXPECT_EQ(0, PrepareTextureImage(&c, &a, colour.data(), (int32_t)colour.size(), alpha ? alpha->data() : nullptr,
                                         alpha ? (int32_t)alpha->size() : 0, 0, 1.0f, 0));
        int image = -1;
        SetNewImageMipLevels(1, -1);
        const int n = CountAllocations([&] { image = MakeImageFromPixels(&c, alpha ? &a : nullptr, 1, 0, 1); });
        SetNewImageMipLevels(0, -1);
        DeleteImage(image, 0);
        ReleaseBaseImagePixels(&c);
        ReleaseBaseImagePixels(&a);
        return n;
    }
    template <class Call> Sweep Run(Call call, int imageAllocations)
    {
        Sweep sweep;
        const int limit = CountAllocations([&] {
            Read r;
            call(&r);
            EXPECT_EQ(0, r.result);
        }) - imageAllocations;
        EXPECT_GT(limit, 0);
        for (int n = 1; n <= limit; ++n) {
            SCOPED_TRACE(n);
            const size_t linesBefore = TextureErrorLines().size();
            const int32_t blocks = GetTrackedBlockCount();
            bool failed = false;
            {
                Read r;
                SetAllocFailCountdown(n);
                call(&r);
                EXPECT_EQ(0, GetAllocFailCountdown()) << "the allocation was not reached";
                SetAllocFailCountdown(0);
                ++sweep.failures;
                failed = r.result != 0;
                if (failed) {
                    ++sweep.results;
                    EXPECT_EQ(nullptr, r.colour);
                    EXPECT_EQ(nullptr, r.alpha);
                    EXPECT_EQ(0, r.colourSize);
                    EXPECT_EQ(0, r.alphaSize);
                    EXPECT_EQ(-1, r.image);
                    EXPECT_EQ(nullptr, r.colourCopy);
                    EXPECT_EQ(nullptr, r.alphaCopy);
                }
            }
            EXPECT_EQ(blocks, GetTrackedBlockCount());
            const std::vector<std::string> lines = TextureErrorLines();
            // Only the optional "_a" file may fail quietly, and then the read goes on.
            if (failed) {
                EXPECT_GT(lines.size(), linesBefore) << "a failure without a line";
            }
            for (size_t i = linesBefore; i < lines.size(); ++i)
                sweep.lines.insert(lines[i].substr(lines[i].find("Load Texture Error")));
        }
        return sweep;
    }
    void SetUp() override
    {
        ModelTexturesWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Write("c.bmp", Bmp24(8, 8));
        Write("c_alpha.bmp", Bmp24(8, 8));
    }
};

TEST_F(ModelTextureAllocFailuresWindow, EveryStepOfAReadLogsAndReleases)
{
    const std::string narrowFolder = File("");
    const std::wstring folder(narrowFolder.begin(), narrowFolder.end());
    const Bytes colour = Bmp24(8, 8);
    const Sweep files =
        Run([&](Read *r) { ReadFiles(r, L"c.bmp", L"c_alpha.bmp", folder.c_str()); }, ImageAllocations(colour, &colour));
    EXPECT_GT(files.results, 0);
    for (const char *line : {
             "Load Texture Error : テクスチャ用のカラー画像ファイルパスを保存するメモリ領域の確保に失敗しました",
             "Load Texture Error : テクスチャ用のアルファ画像ファイルパスを保存するメモリ領域の確保に失敗しました",
             "Load Texture Error : カラーチャンネル画像ファイル c.bmp の読み込みに失敗しました",
             "Load Texture Error : アルファチャンネル用テクスチャファイル c_alpha.bmp の読み込みに失敗しました",
             "Load Texture Error : テクスチャ用の BASEIMAGE の作成に失敗しました",
         })
        EXPECT_EQ(1u, files.lines.count(line)) << line;

    // A missing file's white copy.
    const Bytes white(MODEL_WHITE_TGA, MODEL_WHITE_TGA + sizeof MODEL_WHITE_TGA);
    const Sweep missing = Run([&](Read *r) { ReadFiles(r, L"gone.bmp"); }, ImageAllocations(white, nullptr));
    EXPECT_EQ(1u, missing.lines.count("Load Texture Error : エラー回避用テクスチャを格納する領域の確保に失敗しました"));

    // The copy of a reader's bytes.
    static const Bytes bytes = Bmp24(8, 8);
    TextureFileReader reader = {
        [](const char *name, void **data, int32_t *size, void *) {
            if (strcmp(name, "c.bmp") != 0)
                return -1;
            *data = (void *)bytes.data();
            *size = (int32_t)bytes.size();
            return 0;
        },
        nullptr, nullptr};
    const Sweep read = Run([&](Read *r) {
        r->result = ReadTextureImageFiles(&r->colour, &r->colourSize, &r->alpha, &r->alphaSize, &r->image,
                                          &r->hasAlpha, nullptr, nullptr, L"c.bmp", nullptr, nullptr, 0, 1.0f, 0,
                                          &reader);
    }, ImageAllocations(bytes, nullptr));
    EXPECT_EQ(1u, read.lines.count("Load Texture Error : カラーチャンネル画像ファイル c.bmp を保存するメモリの確保に失敗しました"));
}

// A load that fails leaves the texture as it was.
TEST_F(ModelTextureAllocFailuresWindow, FailedLoadKeepsTheTexture)
{
    ModelBaseData *base = OneTextureModel();
    ModelTexture *t = &base->textures[0];
    ASSERT_EQ(0, LoadModelTexture(base, t, "c.bmp", nullptr, nullptr, nullptr, 0, 1.0f, 0));
    const ModelTexture before = *t;
    SetAllocFailCountdown(1); // the colour path copy
    EXPECT_EQ(-1, LoadModelTexture(base, t, "c.bmp", nullptr, nullptr, nullptr, 0, 1.0f, 0));
    SetAllocFailCountdown(0);
    EXPECT_EQ(0, memcmp(&before, t, sizeof before));
    EXPECT_TRUE(IsValidImage(t->image));
    const std::vector<std::string> lines = TextureErrorLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::string::npos, lines.back().find("Load Texture Error : テクスチャ texture0 用の読み込みに失敗しました"))
        << lines.back();
}

} // namespace
