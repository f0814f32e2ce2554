// Image loading front end: loader order, files and memory, companion alpha
// files, mirroring, DIB output and files inside archives.
#include "tools/vnapack/lib/VnArchiveWriter.h"
#include "VnImageFixtures.h"
#include "file/VnFile.h"
#include "image/VnImage.h"
#include "system/VnSystem.h"

#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>

using namespace Vornel;
using namespace VnFixtures;

namespace {

// A picture as an 8-bit RGB PNG, or RGBA with its alpha.
Bytes WritePngOf(const Picture &picture, bool alpha)
{
    // Colour type 2 is PNG's RGB and 6 its RGBA; samples go red, green, blue, then alpha when
    // asked, each cut from the ARGB word.
    PngLayout png;
    png.width = picture.width;
    png.height = picture.height;
    png.colourType = alpha ? 6 : 2;
    for (uint32_t c : picture.pixels) {
        png.samples.insert(png.samples.end(), {(uint16_t)(c >> 16 & 255), (uint16_t)(c >> 8 & 255), (uint16_t)(c & 255)});
        if (alpha)
            png.samples.push_back((uint16_t)(c >> 24));
    }
    return WritePng(png);
}

// A picture as an uncompressed 32-bit DDS with the default masks.
Bytes WriteDdsOf(const Picture &picture)
{
    // Each ARGB word is written low byte first, so a pixel's bytes are blue, green, red, alpha;
    // every other header field keeps its DdsOptions default.
    DdsOptions dds;
    dds.width = (uint32_t)picture.width;
    dds.height = (uint32_t)picture.height;
    Bytes data;
    for (uint32_t c : picture.pixels)
        for (int s = 0; s < 32; s += 8)
            data.push_back((uint8_t)(c >> s));
    return WriteDds(dds, data);
}

// A folder of test files under the working folder, removed afterwards.
class LoadFolder : public testing::Test {
protected:
    // The folder name includes the current test's name, so each test gets its own folder under the
    // working folder.
    void SetUp() override
    {
        folder_ = std::string("vnload") + testing::UnitTest::GetInstance()->current_test_info()->name();
        CreateDirectoryA(folder_.c_str(), nullptr);
    }
    // Only files written through Write are deleted before the folder is removed, so a file put
    // there any other way keeps the folder from being removed.
    void TearDown() override
    {
        for (const std::string &path : written_)
            DeleteFileA(path.c_str());
        RemoveDirectoryA(folder_.c_str());
    }
    std::string Write(const std::string &name, const Bytes &bytes)
    {
        // The path is recorded even if the write fails, so TearDown still tries to delete it.
        std::string path = folder_ + "\\" + name;
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        written_.push_back(path);
        return path;
    }
    std::string folder_;
    std::vector<std::string> written_;
};

TEST(LoadFrontEnd, AlphaFileNamePutsMarkBeforeTheFirstDot)
{
    struct Case {
        const char *path;
        const char *want;
    };
    // The mark goes before the first dot of the whole path, even one in a folder name, so
    // ".\\pic.bmp" becomes "_a.\\pic.bmp" and a path without a dot just gets "_a" appended.
    const Case cases[] = {
        {"data\\pic.bmp", "data\\pic_a.bmp"},
        {"data\\pic", "data\\pic_a"},
        {".\\pic.bmp", "_a.\\pic.bmp"},
        {"a.b\\pic.bmp", "a_a.b\\pic.bmp"},
        {"\x81.x.bmp", "\x81.x_a.bmp"}, // the dot after a lead byte belongs to its character
        {"ab\x81", "ab\x81_a"},         // a lead byte before the end stands alone
        {"", "_a"},
    };
    // With the Shift-JIS character set, byte 0x81 starts a two-byte character, so the byte after
    // it is not taken as a dot; the previous set is put back after the cases.
    int saved = g_System.CharSet;
    g_System.CharSet = CHARSET_SHIFTJIS;
    for (const Case &c : cases) {
        char out[260];
        ASSERT_EQ(0, MakeAlphaFileName(c.path, out, sizeof out)) << c.path;
        EXPECT_STREQ(c.want, out);
    }
    g_System.CharSet = saved;
}

// An output of 260 holds at most 259 characters: 257 plus the two-character mark fits exactly,
// while 258 needs 261 and is refused with -1.
TEST(LoadFrontEnd, AlphaFileNameThatDoesNotFitIsRefused)
{
    char out[260];
    memset(out, 0x7F, sizeof out);
    std::string fits(257, 'p'); // 257 + "_a" + terminator = 260
    EXPECT_EQ(0, MakeAlphaFileName(fits.c_str(), out, sizeof out));
    EXPECT_EQ(259u, strlen(out));
    std::string tooLong(258, 'p');
    EXPECT_EQ(-1, MakeAlphaFileName(tooLong.c_str(), out, sizeof out));
    std::string dotted = std::string(250, 'p') + ".longext"; // the tail no longer fits either
    EXPECT_EQ(-1, MakeAlphaFileName(dotted.c_str(), out, sizeof out));
}

TEST(LoadFrontEnd, EachFormatDecodesFromMemoryThroughTheLoaderTable)
{
    Picture picture = MakePicture(6, 4, false);
    Picture alphaPicture = MakePicture(6, 4, true);
    TgaOptions tga;
    struct Case {
        const char *what;
        Bytes file;
        Picture want;
    };
    const Case cases[] = {
        {"BMP", WriteBmpColour(picture, 24, false, false), picture},
        {"PNG", WritePngOf(picture, false), picture},
        {"BGRA", WriteBgra(alphaPicture, false), alphaPicture},
        {"TGA", WriteTga(picture, tga), picture},
        {"DDS", WriteDdsOf(picture), picture},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DecodedImage out;
        // Each file is passed as a data pointer with its size and no path, with 1 as the fourth
        // argument; the path-based calls in these tests pass 0 there.
        ASSERT_EQ(0, LoadImageToBaseImage(nullptr, c.file.data(), (int32_t)c.file.size(), 1, &out.image, 0));
        EXPECT_TRUE(SamePicture(out.image, c.want));
    }
    // A JPEG goes to the JPEG loader (the PNG one would refuse it).
    Bytes jpeg = WriteJpeg(16, 16, 1, Bytes(256, 77));
    DecodedImage out;
    ASSERT_EQ(0, LoadImageToBaseImage(nullptr, jpeg.data(), (int32_t)jpeg.size(), 1, &out.image, 0));
    // Sample 77 is 0x4D, so the grey JPEG must decode to about 0xFF4D4D4D at a pixel inside the
    // image.
    EXPECT_LE(ColourDistance(0xFF4D4D4D, DecodedArgb(out.image, 3, 3)), 2);
}

TEST(LoadFrontEnd, DataNoLoaderTakesLeavesTheRecordAlone)
{
    Bytes junk(300, 0xEE);
    BASEIMAGE image;
    // Filling the record with 0x5A shows whether a failing call wrote to it: its width must still
    // read 0x5A5A5A5A.
    memset(&image, 0x5A, sizeof image);
    EXPECT_EQ(-1, LoadImageToBaseImage(nullptr, junk.data(), (int32_t)junk.size(), 1, &image, 0));
    // A null data pointer with a non-zero size, and then a path that does not exist, must fail the
    // same way.
    EXPECT_EQ(-1, LoadImageToBaseImage(nullptr, nullptr, 10, 1, &image, 0));
    EXPECT_EQ(-1, LoadImageToBaseImage("vnload_missing\\none.bmp", nullptr, 0, 0, &image, 0));
    EXPECT_EQ(0x5A5A5A5Au, (uint32_t)image.width);
}

int g_userLoaderCalls = 0;
// A user loader that accepts any stream, marks the image with width 77 and counts how often it
// runs.
int TakeAnything(StreamSource *, BASEIMAGE *image)
{
    g_userLoaderCalls++;
    image->width = 77;
    return 0;
}

TEST(LoadFrontEnd, UserLoadersComeFirst)
{
    Bytes bmp = WriteBmpColour(MakePicture(2, 2, false), 24, false, false);
    // Slot 0 with count 1 makes it the only user loader; the table is emptied again before any
    // check, so a failing check cannot leave it registered for later tests.
    UserImageLoaderTable.loaders[0] = TakeAnything;
    UserImageLoaderTable.count = 1;
    BASEIMAGE image = {};
    int result = LoadImageToBaseImage(nullptr, bmp.data(), (int32_t)bmp.size(), 1, &image, 0);
    UserImageLoaderTable.count = 0;
    UserImageLoaderTable.loaders[0] = nullptr;
    EXPECT_EQ(0, result);
    EXPECT_EQ(1, g_userLoaderCalls);
    EXPECT_EQ(77, image.width);
}

TEST(LoadFrontEnd, MirrorOnlyWhenTheFlagIsOne)
{
    Picture picture = MakePicture(5, 3, false);
    // The mirrored expectation takes each row's pixel from 4 - x, so column 0 holds the original
    // column 4.
    Picture mirrored = picture;
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++)
            mirrored.pixels[(size_t)(y * 5 + x)] = picture.At(4 - x, y);
    Bytes file = WriteBmpColour(picture, 24, false, false);
    // Only flag 1 mirrors; 0 and 2 must both give the picture as written.
    for (int flag : {0, 1, 2}) {
        DecodedImage out;
        ASSERT_EQ(0, LoadImageToBaseImage(nullptr, file.data(), (int32_t)file.size(), 1, &out.image, flag));
        EXPECT_TRUE(SamePicture(out.image, flag == 1 ? mirrored : picture)) << "flag " << flag;
    }
}

TEST(LoadFrontEnd, DxtImagesStayCompressedUnlessMirroredOrMadeIntoDibBits)
{
    // One DXT1 block: red and blue ends, every texel index 2 (two thirds red).
    DdsOptions o;
    o.formatFlags = 0x4;
    o.fourCC = FourCC("DXT1");
    // Read little-endian, colour 0 is 0xF800 (pure red in 5:6:5) and colour 1 is 0x001F (pure
    // blue); each index byte 0xAA is binary 10 10 10 10, index 2 for all 16 texels.
    Bytes dds = WriteDds(o, Bytes{0x00, 0xF8, 0x1F, 0x00, 0xAA, 0xAA, 0xAA, 0xAA});
    DecodedImage kept;
    ASSERT_EQ(0, LoadImageToBaseImage(nullptr, dds.data(), (int32_t)dds.size(), 1, &kept.image, 0));
    EXPECT_EQ(1u, kept.image.format.dxtCode);
    DecodedImage mirrored;
    ASSERT_EQ(0, LoadImageToBaseImage(nullptr, dds.data(), (int32_t)dds.size(), 1, &mirrored.image, 1));
    EXPECT_EQ(0u, mirrored.image.format.dxtCode);
    // Mirroring decodes the block to 32-bit pixels, so the pitch is 4 texels times 4 bytes = 16.
    EXPECT_EQ(16, mirrored.image.pitch);
    // With colour 0 above colour 1, index 2 is (2 * c0 + c1) / 3: red 2 * 255 / 3 = 170 = 0xAA and
    // blue 255 / 3 = 85 = 0x55, giving 0xFFAA0055.
    EXPECT_EQ(0xFFAA0055u, DecodedArgb(mirrored.image, 3, 0));

    tagBITMAPINFO *header = nullptr;
    void *bits = nullptr;
    // DIB output also decodes the block: a negative height marks top-down rows, and the 24-bit
    // pixels are stored blue, green, red; both returned blocks are then freed with TrackedFree.
    ASSERT_EQ(0, DecodeImageSource(nullptr, dds.data(), (int32_t)dds.size(), 1, 1, 0, nullptr, &header, &bits));
    EXPECT_EQ(-4, header->bmiHeader.biHeight);
    EXPECT_EQ(24, header->bmiHeader.biBitCount);
    EXPECT_EQ(0x55, ((uint8_t *)bits)[0]); // blue, green, red
    EXPECT_EQ(0xAA, ((uint8_t *)bits)[2]);
    TrackedFree(bits);
    TrackedFree(header);
}

TEST_F(LoadFolder, CompanionAlphaFileIsLoadedBesideTheColourFile)
{
    Picture colour = MakePicture(4, 4, false, 1);
    Picture alpha = MakePicture(4, 4, false, 2);
    std::string path = Write("pic.bmp", WriteBmpColour(colour, 24, false, true));
    DecodedImage c, a;
    // With no pic_a.bmp yet, the colour image loads and the result is 1; once the companion exists
    // the result is 0 and both images are filled. The colour pixels are released between calls
    // because c is reused.
    EXPECT_EQ(1, LoadImageWithAlpha(path.c_str(), nullptr, 0, 0, nullptr, 0, 0, &c.image, &a.image, 0));
    EXPECT_TRUE(SamePicture(c.image, colour));
    ReleaseBaseImagePixels(&c.image);

    Write("pic_a.bmp", WriteBmpColour(alpha, 24, false, true));
    EXPECT_EQ(0, LoadImageWithAlpha(path.c_str(), nullptr, 0, 0, nullptr, 0, 0, &c.image, &a.image, 0));
    EXPECT_TRUE(SamePicture(c.image, colour));
    EXPECT_TRUE(SamePicture(a.image, alpha));
    ReleaseBaseImagePixels(&c.image);

    // Other alpha modes, and a missing colour file that never tries its companion.
    BASEIMAGE untouched;
    memset(&untouched, 0x5A, sizeof untouched);
    // Alpha modes 2 and 1 load only the colour image, return 1 and leave the alpha record
    // unwritten.
    EXPECT_EQ(1, LoadImageWithAlpha(path.c_str(), nullptr, 0, 0, nullptr, 0, 2, &c.image, &untouched, 0));
    ReleaseBaseImagePixels(&c.image);
    EXPECT_EQ(1, LoadImageWithAlpha(path.c_str(), nullptr, 0, 0, nullptr, 0, 1, &c.image, &untouched, 0));
    ReleaseBaseImagePixels(&c.image);
    EXPECT_EQ(0x5A5A5A5Au, (uint32_t)untouched.width);
    std::string missing = folder_ + "\\none.bmp";
    // The same record serves as both outputs here; its 0x5A width proves neither was written.
    EXPECT_EQ(-1, LoadImageWithAlpha(missing.c_str(), nullptr, 0, 0, nullptr, 0, 0, &untouched, &untouched, 0));
    EXPECT_EQ(0x5A5A5A5Au, (uint32_t)untouched.width);
}

TEST(LoadFrontEnd, AlphaImageFromMemory)
{
    Bytes colour = WriteBmpColour(MakePicture(3, 3, false, 1), 24, false, false);
    Picture alphaPicture = MakePicture(3, 3, true, 2);
    Bytes alpha = WriteBgra(alphaPicture, false);
    DecodedImage c, a;
    // Both images come from memory, each as a data pointer and size followed by 1, and the result
    // is 0.
    EXPECT_EQ(0, LoadImageWithAlpha(nullptr, colour.data(), (int32_t)colour.size(), 1, alpha.data(),
                                    (int32_t)alpha.size(), 1, &c.image, &a.image, 0));
    EXPECT_TRUE(SamePicture(a.image, alphaPicture));
}

// Reuses the folder set-up and clean-up under its own fixture name.
class LoadDibWindow : public LoadFolder {};

TEST_F(LoadDibWindow, FileDecodesIntoADibSection)
{
    Picture picture = MakePicture(5, 3, false);
    std::string path = Write("dib.bmp", WriteBmpColour(picture, 24, false, false));
    for (int mirror : {0, 1}) {
        HBITMAP bitmap = LoadImageFileToDib(path.c_str(), mirror, nullptr);
        ASSERT_NE(nullptr, bitmap);
        DIBSECTION section = {};
        ASSERT_NE(0, GetObjectA(bitmap, sizeof section, &section));
        EXPECT_EQ(5, section.dsBm.bmWidth);
        EXPECT_EQ(3, abs(section.dsBm.bmHeight));
        // The first pixel in memory, read as blue, green, red, must be column 0 of the top row, or
        // column 4 when mirrored, so the top row must come first in the section's bits.
        const uint8_t *top = (const uint8_t *)section.dsBm.bmBits;
        uint32_t first = 0xFF000000u | top[2] << 16 | top[1] << 8 | top[0];
        EXPECT_EQ(picture.At(mirror ? 4 : 0, 0), first) << "mirror " << mirror;
        DeleteObject(bitmap);
    }
    // A missing file gives a null bitmap rather than an error code.
    EXPECT_EQ(nullptr, LoadImageFileToDib((folder_ + "\\none.bmp").c_str(), 0, nullptr));
}

TEST_F(LoadFolder, EachFormatDecodesFromLooseFilesAndFromAnArchive)
{
    Picture picture = MakePicture(7, 5, true);
    Picture opaque = MakePicture(7, 5, false);
    IndexedPicture indexed = MakeIndexedPicture(7, 5, 16);
    Picture grey;
    grey.width = 16;
    grey.height = 16;
    grey.pixels.assign(256, 0xFF5A5A5A);
    TgaOptions tga;
    // TGA type 9 is run-length coded colour-mapped data, written top-down here.
    tga.type = 9;
    tga.topDown = true;
    struct Case {
        const char *name;
        Bytes file;
        Picture want;
        int tolerance;
    };
    const Case cases[] = {
        {"rle4.bmp", WriteBmpIndexed(indexed, 4, true, false), indexed.ToPicture(), 0},
        {"rgb.bmp", WriteBmpColour(opaque, 24, false, true), opaque, 0},
        {"grey.jpg", WriteJpeg(16, 16, 1, Bytes(256, 0x5A)), grey, 2},
        {"rgba.png", WritePngOf(picture, true), picture, 0},
        {"wide.bgra", WriteBgra(picture, true), picture, 0},
        {"mapped.tga", WriteTgaMapped(indexed, tga), indexed.ToPicture(), 0},
        {"masks.dds", WriteDdsOf(opaque), opaque, 0},
    };
    VnaWriterItem root;
    root.isFolder = true;
    for (const Case &c : cases) {
        Write(c.name, c.file);
        VnaAddPath(root, std::string("sub\\") + c.name, c.file);
    }
    Bytes archive;
    ASSERT_EQ(0, VnaWriteArchive(root, VnaWriterOptions(), archive));
    Write("pack.vna", archive);
    for (const Case &c : cases) {
        // The second path reaches pack.vna's entries as if pack were a folder beside it; both
        // paths must decode the same picture, within 2 per channel for the JPEG.
        for (const std::string &path : {folder_ + "\\" + c.name, folder_ + "\\pack\\sub\\" + c.name}) {
            SCOPED_TRACE(path);
            DecodedImage out;
            ASSERT_EQ(0, LoadImageToBaseImage(path.c_str(), nullptr, 0, 0, &out.image, 0));
            EXPECT_TRUE(SamePicture(out.image, c.want, c.tolerance));
        }
    }
    // The companion file is looked up inside the archive too.
    DecodedImage colour, alpha;
    // The root and archive bytes are reused for a second archive, and the opaque picture is stored
    // as the companion so the two images can be told apart.
    root.children.clear();
    VnaAddPath(root, "pic.bgra", WriteBgra(picture, false));
    VnaAddPath(root, "pic_a.bgra", WriteBgra(opaque, false));
    ASSERT_EQ(0, VnaWriteArchive(root, VnaWriterOptions(), archive));
    Write("alpha.vna", archive);
    std::string pic = folder_ + "\\alpha\\pic.bgra";
    EXPECT_EQ(0, LoadImageWithAlpha(pic.c_str(), nullptr, 0, 0, nullptr, 0, 0, &colour.image, &alpha.image, 0));
    EXPECT_TRUE(SamePicture(colour.image, picture));
    EXPECT_TRUE(SamePicture(alpha.image, opaque));
}

} // namespace
