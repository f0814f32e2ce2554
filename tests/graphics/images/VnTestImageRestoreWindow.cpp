// The restore after a lost device: file-backed images and their sub-images
// come back (mirrored ones mirrored), images from memory or pixels stay
// cleared, and files that no longer decode or no longer fit are skipped.
#include "VnImagesTestKit.h"

using namespace Vornel;
using namespace VnImagesTest;
using VnTest::FindLine;

namespace {

// Each colour byte is (16x + 9y) & 0xFF. For (7, 3): 112 + 27 = 139, so the value is 0xFF8B8B8B.
// Shifting it left by 24 keeps only 0x8B, which is what the alpha checks below expect.
uint32_t Grey(int x, int y) { return 0xFF000000u | 0x010101u * (uint32_t)((x * 16 + y * 9) & 0xFF); }

class ImageRestoreWindow : public ImagesWindowTest {
protected:
    // Reads every tile of the image's shared data. Returns false if any tile cannot be read or
    // holds a nonzero byte, so true means every texel is zero.
    bool AllClear(int image)
    {
        const SharedImageData *data = Shared(image);
        for (int i = 0; i < data->TileCount; ++i) {
            TexelReader texels;
            if (!texels.Read(Tiles(image)[i]))
                return false;
            for (uint8_t b : texels.Bytes)
                if (b != 0)
                    return false;
        }
        return true;
    }
    // Releasing and recreating leaves every texture cleared. Contents come back only through a
    // later ReloadFileBackedImages.
    void LoseDevice()
    {
        ReleaseAllImageDeviceObjects();
        RecreateAllImageDeviceObjects();
    }
};

TEST_F(ImageRestoreWindow, FileBackedImagesAndTheirSubImagesComeBackMirroredOnesMirrored)
{
    Write("wide.bmp", Bmp24(700, 20));
    Write("pict.bmp", Bmp24(30, 20));
    Write("pict_a.bmp", Bmp24(30, 20, Grey));
    const VnFixtures::Bytes memoryFile = Bmp24(16, 16);
    Start(PATH_9EX);
    const int wide = LoadImageFile("wide.bmp", 0);
    const int straddling = CreateSubImage(500, 4, 60, 10, wide);
    const int alpha = LoadImageFile("pict.bmp", 0);
    const int mirrored = LoadImageFileToHandle("pict.bmp", 0, 1, 0);
    const int mirroredSub = CreateSubImage(3, 2, 5, 5, mirrored);
    const int fromMemory = MakeImageFromMemoryFiles(memoryFile.data(), (int)memoryFile.size(), nullptr, 0, 0, 0);
    ArgbPicture picture(12, 12);
    const int fromPixels = MakeImageFromPixels(&picture.Image, nullptr, 0, 0, 0);
    for (int image : {wide, straddling, alpha, mirrored, mirroredSub, fromMemory, fromPixels})
        ASSERT_NE(-1, image);
    // Images built from memory or from pixels keep no source name, so the reload has nothing to
    // read for them and they stay cleared.
    EXPECT_EQ(nullptr, Record(fromMemory)->SourceName);
    EXPECT_EQ(nullptr, Record(fromPixels)->SourceName);
    EXPECT_EQ(PatternArgb(5, 5), ImagePixel(fromMemory, 5, 5));
    DeleteImage(wide); // the sub-image keeps the name and the data

    LoseDevice();
    // Before the reload, file-backed images read as all zero too, not just the memory ones.
    for (int image : {straddling, alpha, mirrored, fromMemory, fromPixels})
        EXPECT_TRUE(AllClear(image)) << image;
    ReloadFileBackedImages();

    // After the parent's deletion the sub-image still has two draw entries, so its place and tiles
    // outlived the delete.
    ASSERT_EQ(2, Record(straddling)->DrawInfoCount);
    EXPECT_EQ(PatternArgb(500, 4), ImagePixel(straddling, 0, 0));
    // The sub-image's (59, 9) maps to the source's (500 + 59, 4 + 9) = (559, 13).
    EXPECT_EQ(PatternArgb(559, 13), ImagePixel(straddling, 59, 9));
    EXPECT_EQ((PatternArgb(7, 3) & 0xFFFFFF) | (Grey(7, 3) << 24), ImagePixel(alpha, 7, 3));
    EXPECT_EQ(PatternArgb(29, 0) & 0xFFFFFF, ImagePixel(mirrored, 0, 0) & 0xFFFFFF);
    EXPECT_EQ(Grey(29, 0) << 24, ImagePixel(mirrored, 0, 0) & 0xFF000000);
    // The sub-image sits at (3, 2) of the mirrored image, so its (0, 0) comes from source column
    // 29 - 3 = 26, row 2.
    EXPECT_EQ(PatternArgb(29 - 3, 2) & 0xFFFFFF, ImagePixel(mirroredSub, 0, 0) & 0xFFFFFF);
    EXPECT_TRUE(AllClear(fromMemory));
    EXPECT_TRUE(AllClear(fromPixels));
    const std::vector<std::string> lines = StopAndReadLog();
    EXPECT_GE(FindLine(lines, "グラフィックを復帰します"), 0);
}

TEST_F(ImageRestoreWindow, FilesThatNoLongerDecodeOrFitAreLoggedAndSkipped)
{
    Write("broken.bmp", Bmp24(20, 20));
    Write("shrunk.bmp", Bmp24(20, 20));
    Write("alpha.bmp", Bmp24(20, 20));
    Write("alpha_a.bmp", Bmp24(20, 20, Grey));
    Write("kept.bmp", Bmp24(20, 20));
    Start(PATH_9);
    const int broken = LoadImageFile("broken.bmp", 0);
    const int shrunk = LoadImageFile("shrunk.bmp", 0);
    const int corner = CreateSubImage(1, 1, 3, 3, shrunk);
    const int alpha = LoadImageFile("alpha.bmp", 0);
    const int kept = LoadImageFile("kept.bmp", 0);
    // Each file is changed after loading: garbage bytes, a 4x4 picture and an alpha file one row
    // short of 20. Only kept.bmp still matches what was loaded.
    Write("broken.bmp", VnFixtures::Bytes(500, 'z'));
    Write("shrunk.bmp", Bmp24(4, 4));
    Write("alpha_a.bmp", Bmp24(20, 19, Grey));

    LoseDevice();
    ReloadFileBackedImages();
    EXPECT_TRUE(AllClear(broken));
    // Its own rectangle stays cleared but for the sub-image's share.
    EXPECT_EQ(0u, ImagePixel(shrunk, 0, 0));
    EXPECT_EQ(0u, ImagePixel(shrunk, 10, 10));
    EXPECT_TRUE(AllClear(alpha));
    // Inside the smaller file: the sub-image alone comes back.
    EXPECT_EQ(PatternArgb(1, 1), ImagePixel(corner, 0, 0));
    EXPECT_EQ(PatternArgb(9, 9), ImagePixel(kept, 9, 9));
    const std::vector<std::string> lines = StopAndReadLog();
    for (const char *name : {"broken.bmp", "shrunk.bmp", "alpha.bmp"})
        EXPECT_GE(FindLine(lines, "ファイル:" + File(name) + " がロードできませんでした"), 0) << name;
    // A file that still loads must not produce the failure line.
    EXPECT_EQ(-1, FindLine(lines, "ファイル:" + File("kept.bmp") + " がロードできませんでした"));
}

} // namespace
