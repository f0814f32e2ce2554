// Image handles: their values from a fresh process, the check counter
// across a graphics restart, stale handles, the used length and the
// lowest free slot, delete notices, the table overflow, and sub-images on
// both paths.
#include "VnChildProcess.h"
#include "VnImagesTestKit.h"

#include <stdlib.h>

using namespace Vornel;
using namespace VnImagesTest;

namespace {

// Environment variable that carries the work folder from the parent test to the child. An empty
// value means the test is not running as a child, so it skips.
const char CHILD_VARIABLE[] = "VORNEL_IMAGES_CHILD";

// Runs only as the child of the test below: the first handles of a fresh
// process, then live images up to the table's limit and one more.
TEST(ImageTableChildWindow, FillsTheTable)
{
    const std::string folder = VornelTest::ChildVariable(CHILD_VARIABLE);
    if (folder.empty())
        GTEST_SKIP() << "runs only as the child of ImageHandlesWindow.FreshProcessAndOverflow";
    // The watchdog's 95000 is below the 100000 the parent passes to RunTestChild, so a hung child
    // is stopped here before the parent gives up on it.
    VnTest::Watchdog watchdog(95000);
    // The engine writes Log.txt into the current directory, which is how the parent finds the log
    // in the same folder afterwards.
    SetCurrentDirectoryA(folder.c_str());
    VnTest::ResetEngineSettings("VnTestImageTable");
    SetLogNoTimeStampForTest(1);
    // Direct3D is switched off, so the table is filled with software images.
    AllowDirect3D(0);
    // Each failing step ends the process with its own exit code, so the parent's single exit-code
    // check also tells which step went wrong.
    if (StartEngine() != 0)
        ExitProcess(0x5551);
    // A fresh process must hand out these exact values. Each is 0x00010001 above the last, so the
    // check number and the slot both start at 0 and rise by one per image.
    const int expected[3] = {0x08000000, 0x08010001, 0x08020002};
    for (int value : expected)
        if (CreateBlankImage(1, 1, 0) != value)
            ExitProcess(0x5552);
    // Three images already exist, so this loop brings the live count to exactly IMAGE_SLOT_COUNT.
    for (int i = 3; i < IMAGE_SLOT_COUNT; ++i)
        CreateBlankImage(1, 1, 0);
    if (g_ScreenSettings.Images.LiveCount != IMAGE_SLOT_COUNT)
        ExitProcess(0x5553);
    // This is one image past the limit, so the engine must log and end the process itself before
    // the next line runs.
    CreateBlankImage(1, 1, 0);
    ExitProcess(0x5554); // not reached when the stop works
}

class ImageHandlesWindow : public ImagesWindowTest {};

TEST_F(ImageHandlesWindow, FreshProcessValuesAndTheLiveImageOnePastTheLimitEndsTheProcess)
{
    VnTest::ScopedWorkFolder child;
    const std::string folder = child.Path();
    // The child's exit code must be 0xFFFFFFFF, not any of its own 0x555x codes, so only the
    // engine's own stop passes.
    EXPECT_EQ(0xFFFFFFFFu, VornelTest::RunTestChild("ImageTableChildWindow.FillsTheTable", folder,
                                                           {{CHILD_VARIABLE, folder}}, 100000));
    const std::vector<std::string> lines = VnTest::ReadLogLines(folder + "\\Log.txt");
    // The line is matched as the engine writes it. FindLine gives a negative value when it is
    // absent.
    EXPECT_GE(VnTest::FindLine(lines, "グラフィックの数が許容量を越えました終了します"), 0);
}

TEST_F(ImageHandlesWindow, CheckNumbersRunOnAcrossARestartAndWrapAfter2047)
{
    Start(PATH_SOFTWARE);
    const int first = CreateBlankImage(4, 4, 0);
    ASSERT_NE(-1, first);
    EXPECT_EQ(HANDLEKIND_IMAGE, HandleKindOf(first));
    EXPECT_EQ(0, HandleSlotOf(first));
    // The check number is kept so the first image after the restart can be compared with it.
    const int check = HandleCheckOf(first);
    ShutdownEngine();
    Start(PATH_SOFTWARE);
    // Live count and used length start again; the check counter does not.
    EXPECT_EQ(0, g_ScreenSettings.Images.LiveCount);
    const int second = CreateBlankImage(4, 4, 0);
    EXPECT_EQ(0, HandleSlotOf(second));
    // The check field is 11 bits wide, so adding one is taken modulo 2048.
    EXPECT_EQ((check + 1) & 0x7FF, HandleCheckOf(second));

    // Forcing the counter to 2047 shows the wrap without creating 2048 images. The next slots are
    // 1 and 2 because slot 0 holds second.
    g_ScreenSettings.Images.NextCheck = 2047;
    const int last = CreateBlankImage(4, 4, 0);
    const int wrapped = CreateBlankImage(4, 4, 0);
    EXPECT_EQ(2047, HandleCheckOf(last));
    EXPECT_EQ(0, HandleCheckOf(wrapped));
    EXPECT_EQ(MakeHandleId(HANDLEKIND_IMAGE, 0, 2), wrapped);
}

TEST_F(ImageHandlesWindow, StaleAndMalformedHandlesAreRefused)
{
    Start(PATH_SOFTWARE);
    const int image = CreateBlankImage(4, 4, 0);
    ASSERT_EQ(0, DeleteImage(image));
    const int reused = CreateBlankImage(4, 4, 0);
    ASSERT_EQ(HandleSlotOf(image), HandleSlotOf(reused));
    ASSERT_NE(image, reused);
    int32_t notice = 7;
    // Each value is wrong in one way: the deleted handle's old check number, -1, the top bit set,
    // the kind field (bits 27 to 30) replaced by 2, slot 5 beyond the used length with a current
    // check, and bit 15 set in the slot part.
    const int values[] = {image, -1, reused | (int)0x80000000, (reused & ~0x78000000) | (2 << 27),
                          MakeHandleId(HANDLEKIND_IMAGE, HandleCheckOf(reused), 5), reused | 0x8000};
    for (int value : values) {
        SCOPED_TRACE(value);
        EXPECT_EQ(0, IsValidImage(value));
        EXPECT_EQ(nullptr, LookupImageRecord(value));
        EXPECT_EQ(-1, DeleteImage(value));
        EXPECT_EQ(-1, SetImageDeleteNotify(value, &notice));
        EXPECT_EQ(-1, CreateSubImage(0, 0, 1, 1, value));
    }
    // The notice keeps 7 because no SetImageDeleteNotify call was accepted, so none wrote 0 into
    // it.
    EXPECT_EQ(7, notice);
    EXPECT_EQ(1, IsValidImage(reused));
    // The refused deletes must not have touched the one live image.
    EXPECT_EQ(1, g_ScreenSettings.Images.LiveCount);
}

TEST_F(ImageHandlesWindow, UsedLengthFollowsTheHighestSlotAndFreeSlotsWaitForTheLimit)
{
    Start(PATH_SOFTWARE);
    ImageTable &t = g_ScreenSettings.Images;
    int images[4];
    for (int &image : images)
        image = CreateBlankImage(2, 2, 0);
    EXPECT_EQ(4, t.UsedLength);
    // Deleting a slot below the highest live one leaves a hole and does not shorten the used
    // length.
    DeleteImage(images[1]);
    EXPECT_EQ(4, t.UsedLength);
    // A new image goes past the highest slot, not into the hole.
    images[1] = CreateBlankImage(2, 2, 0);
    EXPECT_EQ(4, HandleSlotOf(images[1]));
    DeleteImage(images[2]);
    // This deletes slot 4, the highest, so the used length shrinks only down to the highest slot
    // still live.
    DeleteImage(images[1]);
    EXPECT_EQ(4, t.UsedLength); // slot 3 still live
    DeleteImage(images[3]);
    EXPECT_EQ(1, t.UsedLength); // down past the free slots 1 to 3
    DeleteImage(images[0]);
    EXPECT_EQ(0, t.UsedLength);
    // With the table empty, slot numbering starts from 0 again.
    EXPECT_EQ(0, HandleSlotOf(CreateBlankImage(2, 2, 0)));
    EXPECT_EQ(1, HandleSlotOf(CreateBlankImage(2, 2, 0)));

    // At the limit new images take the lowest free slot.
    const int high = AllocImageHandle();
    // The record of the freshly allocated slot 2 is moved to the last slot and its handle
    // rewritten. This lets the used length be set to the limit without creating IMAGE_SLOT_COUNT
    // images.
    t.Records[IMAGE_SLOT_COUNT - 1] = t.Records[HandleSlotOf(high)];
    t.Records[HandleSlotOf(high)] = nullptr;
    t.UsedLength = IMAGE_SLOT_COUNT;
    const int moved = MakeHandleId(HANDLEKIND_IMAGE, HandleCheckOf(high), IMAGE_SLOT_COUNT - 1);
    t.Records[IMAGE_SLOT_COUNT - 1]->Handle = moved;
    // With the used length at the limit, new images take the lowest free slots, 2 and then 3,
    // instead of going past the end.
    const int low = CreateBlankImage(2, 2, 0);
    EXPECT_EQ(2, HandleSlotOf(low));
    const int next = CreateBlankImage(2, 2, 0);
    EXPECT_EQ(3, HandleSlotOf(next));
    // Deleting the moved handle proves its rewritten slot and check are accepted. The used length
    // then drops over the free slots to 4, just past slot 3.
    EXPECT_EQ(0, DeleteImage(moved));
    EXPECT_EQ(4, t.UsedLength);
}

TEST_F(ImageHandlesWindow, DeleteNoticeReadsZeroAtOnceAndOneAfterDeletion)
{
    Start(PATH_SOFTWARE);
    const int image = CreateBlankImage(2, 2, 0);
    const int other = CreateBlankImage(2, 2, 0);
    int32_t notice = 5, untouched = 5;
    // Registering writes 0 into the notice at once, whatever it held.
    EXPECT_EQ(0, SetImageDeleteNotify(image, &notice));
    EXPECT_EQ(0, notice);
    // Deleting another image leaves this image's notice alone. The untouched value was never
    // registered, so it keeps 5.
    DeleteImage(other);
    EXPECT_EQ(0, notice);
    EXPECT_EQ(5, untouched);
    DeleteImage(image);
    EXPECT_EQ(1, notice);
}

TEST_F(ImageHandlesWindow, SourceNamesAreSharedCountedAndBounded)
{
    Start(PATH_SOFTWARE);
    const int image = CreateBlankImage(8, 8, 0);
    // The stored path matches what the kit's File helper builds from the same name, not the bare
    // name.
    ASSERT_EQ(0, SetImageSourceName(image, "pict.bmp", -1));
    const SourceNameRecord *name = Record(image)->SourceName;
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(File("pict.bmp"), std::string(name->Path));
    // A sub-image shares its parent's name record and raises its count to 2, so both hold the same
    // pointer.
    const int sub = CreateSubImage(1, 1, 2, 2, image);
    EXPECT_EQ(name, Record(sub)->SourceName);
    EXPECT_EQ(2, name->RefCount);
    // Deleting the parent lowers the count by one, and the record stays for the sub-image.
    DeleteImage(image);
    EXPECT_EQ(1, Record(sub)->SourceName->RefCount);

    // A path that does not fit leaves the image valid without a name.
    const std::string longName(1100, 'a');
    // The refusal also clears the name the sub-image shared, leaving it null.
    EXPECT_EQ(-1, SetImageSourceName(sub, longName.c_str(), -1));
    EXPECT_EQ(1, IsValidImage(sub));
    EXPECT_EQ(nullptr, Record(sub)->SourceName);
}

// ---- sub-images on both paths ----

class SubImagesWindow : public ImagesWindowTest, public ::testing::WithParamInterface<int> {
protected:
    // The test parameter is the Path value passed to Start.
    Path PathOf() const { return (Path)GetParam(); }
    int MakePictureImage(int width, int height)
    {
        ArgbPicture picture(width, height);
        return MakeImageFromPixels(&picture.Image, nullptr, 0, 0, 0);
    }
    // Counts the pixels an image actually covers: the view size for memory images, or the sum of
    // the draw-info rectangles for textures. For textures it equals Width times Height only when
    // the tiles cover the region exactly.
    int DrawnArea(int image)
    {
        ImageRecord *r = Record(image);
        if (!r->Shared->Flags.Texture)
            return r->View.Width * r->View.Height;
        int area = 0;
        for (int i = 0; i < r->DrawInfoCount; ++i)
            area += ImageDrawInfo(r)[i].Width * ImageDrawInfo(r)[i].Height;
        return area;
    }
};

TEST_P(SubImagesWindow, ClipToTheParentAndRefuseAStartOutsideIt)
{
    Start(PathOf());
    const int parent = MakePictureImage(40, 30);
    ASSERT_NE(-1, parent);
    struct Case {
        int X, Y, W, H;
        // W and H are the requested sizes, and Width and Height are the expected clipped result.
        int Width, Height; // -1 width: refused
    };
    // For example, 30,20 with 20x20 is clipped to 40-30 by 30-20, giving 10x10. A start equal to
    // the width 40 or the height 30, or below 0, is refused. A zero or negative size gives zero in
    // that axis but still a valid image.
    const Case cases[] = {
        {5, 6, 10, 8, 10, 8},    {30, 20, 20, 20, 10, 10}, {0, 0, 40, 30, 40, 30}, {39, 29, 5, 5, 1, 1},
        {40, 0, 1, 1, -1, 0},    {0, 30, 1, 1, -1, 0},     {-1, 0, 1, 1, -1, 0},   {0, -1, 1, 1, -1, 0},
        {3, 3, 0, 5, 0, 5},      {3, 3, -4, 5, 0, 5},      {3, 3, 5, -9, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.X << "," << c.Y << " " << c.W << "x" << c.H);
        const int sub = CreateSubImage(c.X, c.Y, c.W, c.H, parent);
        if (c.Width < 0) {
            EXPECT_EQ(-1, sub);
            continue;
        }
        ASSERT_EQ(1, IsValidImage(sub));
        ImageRecord *r = Record(sub);
        EXPECT_EQ(c.Width, r->Width);
        EXPECT_EQ(c.Height, r->Height);
        EXPECT_EQ(c.X, r->RegionX);
        EXPECT_EQ(c.Y, r->RegionY);
        EXPECT_EQ(c.Width * c.Height, DrawnArea(sub));
        if (c.Width > 0 && c.Height > 0) {
            // Both corner pixels must match the parent's pattern at the shifted position, which
            // shows the offset is applied on both axes.
            EXPECT_EQ(PatternArgb(c.X, c.Y), ImagePixel(sub, 0, 0));
            EXPECT_EQ(PatternArgb(c.X + c.Width - 1, c.Y + c.Height - 1), ImagePixel(sub, c.Width - 1, c.Height - 1));
        }
        // A sub-image of a sub-image adds the offsets.
        if (c.Width > 1 && c.Height > 1) {
            // The inner request of 50x50 is clipped to the sub-image, so its width is c.Width - 1.
            // RegionX still counts from the parent picture.
            const int inner = CreateSubImage(1, 1, 50, 50, sub);
            EXPECT_EQ(c.X + 1, Record(inner)->RegionX);
            EXPECT_EQ(c.Width - 1, Record(inner)->Width);
            EXPECT_EQ(PatternArgb(c.X + 1, c.Y + 1), ImagePixel(inner, 0, 0));
        }
    }
}

TEST_P(SubImagesWindow, OutliveTheirParent)
{
    Start(PathOf());
    const int parent = MakePictureImage(20, 20);
    const int sub = CreateSubImage(4, 5, 6, 7, parent);
    SharedImageData *data = Shared(parent);
    // Parent and sub-image share one data block, which is counted twice.
    EXPECT_EQ(2, data->RefCount);
    ASSERT_EQ(0, DeleteImage(parent));
    ASSERT_EQ(1, IsValidImage(sub));
    EXPECT_EQ(1, data->RefCount);
    EXPECT_EQ(PatternArgb(4, 5), ImagePixel(sub, 0, 0));
    // Pixel (5,6) of the sub-image reads the parent at (4+5, 5+6) = (9,11), even after the parent
    // is gone.
    EXPECT_EQ(PatternArgb(9, 11), ImagePixel(sub, 5, 6));
}

// Only parameters 0 and 2 run here, named Direct3D and Software.
INSTANTIATE_TEST_SUITE_P(Paths, SubImagesWindow, ::testing::Values(0, 2), [](const auto &info) {
    return std::string(info.param == 0 ? "Direct3D" : "Software");
});

} // namespace
