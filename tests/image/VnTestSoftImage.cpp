// Soft-image handles: the table's slots, check numbers and life cycle.
#include "image/VnImageInternal.h"
#include "system/VnSystemInternal.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

using namespace Vornel;

namespace {

class SoftImageTest : public testing::Test {
protected:
    void SetUp() override
    {
        ResetSoftImageTableForTest();
        m_blocks = GetTrackedBlockCount();
    }
    void TearDown() override
    {
        DeleteAllSoftImages();
        EXPECT_EQ(GetTrackedBlockCount(), m_blocks) << "soft images leaked tracked blocks";
    }
    std::vector<SoftImageHandle> CreateMany(int n)
    {
        std::vector<SoftImageHandle> h;
        for (int i = 0; i < n; i++)
            h.push_back(CreateSoftImageHandle());
        return h;
    }
    int32_t m_blocks = 0;
};

} // namespace

TEST_F(SoftImageTest, HandlesCarryKindSlotAndCheckNumber)
{
    SoftImageHandle a = CreateSoftImageHandle(), b = CreateSoftImageHandle();
    EXPECT_EQ(a, 0x58000000);
    EXPECT_EQ(b, 0x58000000 | (1 << 16) | 1);
    BASEIMAGE *img = GetSoftImageBase(a);
    ASSERT_NE(img, nullptr);
    BASEIMAGE zero = {};
    EXPECT_EQ(memcmp(img, &zero, sizeof(zero)), 0);
}

// A soft image is filled like any base image and its pixels go with it.
TEST_F(SoftImageTest, FillAndRemove)
{
    SoftImageHandle h = CreateSoftImageHandle();
    BASEIMAGE *img = GetSoftImageBase(h);
    ASSERT_EQ(AllocBaseImageArgb32(4, 4, img), 0);
    ASSERT_EQ(WriteBaseImagePixel(img, 3, 3, 1, 2, 3, 4), 0);
    EXPECT_EQ(ReadBaseImageArgb(GetSoftImageBase(h), 3, 3), 0x04010203u);
    EXPECT_EQ(RemoveSoftImageHandle(h), 0);
    EXPECT_EQ(GetSoftImageBase(h), nullptr);
    EXPECT_EQ(RemoveSoftImageHandle(h), -1);
    EXPECT_EQ(GetTrackedBlockCount(), m_blocks);
}

TEST_F(SoftImageTest, RefusesForeignAndStaleHandles)
{
    SoftImageHandle h = CreateSoftImageHandle();
    for (HandleId bad : {MakeHandleId(HANDLEKIND_IMAGE, HandleCheckOf(h), HandleSlotOf(h)),
                         MakeHandleId(HANDLEKIND_SOFTIMAGE, HandleCheckOf(h) + 1, HandleSlotOf(h)),
                         MakeHandleId(HANDLEKIND_SOFTIMAGE, 0, 8192), MakeHandleId(HANDLEKIND_SOFTIMAGE, 0, 1),
                         (HandleId)-1, (HandleId)(0x80000000u | (uint32_t)h)})
        EXPECT_EQ(RemoveSoftImageHandle(bad), -1) << std::hex << bad;
    EXPECT_NE(GetSoftImageBase(h), nullptr);
    // The slot taken again by a newer soft image no longer answers to the old handle.
    ASSERT_EQ(RemoveSoftImageHandle(h), 0);
    SoftImageHandle again = CreateSoftImageHandle();
    EXPECT_EQ(HandleSlotOf(again), HandleSlotOf(h));
    EXPECT_EQ(RemoveSoftImageHandle(h), -1);
    EXPECT_EQ(RemoveSoftImageHandle(again), 0);
}

// Fresh slots come first; the used length falls back past freed top slots.
TEST_F(SoftImageTest, SlotsAndUsedLength)
{
    std::vector<SoftImageHandle> h = CreateMany(10);
    ASSERT_EQ(RemoveSoftImageHandle(h[5]), 0);
    SoftImageHandle tenth = CreateSoftImageHandle();
    EXPECT_EQ(HandleSlotOf(tenth), 10);
    ASSERT_EQ(RemoveSoftImageHandle(h[9]), 0);
    ASSERT_EQ(RemoveSoftImageHandle(tenth), 0); // highest: used length drops to 9
    EXPECT_EQ(HandleSlotOf(CreateSoftImageHandle()), 9);
    DeleteAllSoftImages();
    EXPECT_EQ(HandleSlotOf(CreateSoftImageHandle()), 0);
}

// Freed slots are reused only once every slot has been handed out once.
TEST_F(SoftImageTest, FreedSlotsReusedOnlyWhenTheTableRunsOut)
{
    std::vector<SoftImageHandle> h = CreateMany(SOFTIMAGE_MAX);
    EXPECT_EQ(HandleSlotOf(h.back()), SOFTIMAGE_MAX - 1);
    ASSERT_EQ(RemoveSoftImageHandle(h[5]), 0);
    ASSERT_EQ(RemoveSoftImageHandle(h[700]), 0);
    EXPECT_EQ(HandleSlotOf(CreateSoftImageHandle()), 5);
    EXPECT_EQ(HandleSlotOf(CreateSoftImageHandle()), 700);
}

TEST_F(SoftImageTest, CheckNumbersWrapAfter2047)
{
    SoftImageHandle h = -1;
    for (int i = 0; i <= 2048; i++) {
        h = CreateSoftImageHandle();
        EXPECT_EQ(HandleSlotOf(h), 0);
        ASSERT_EQ(RemoveSoftImageHandle(h), 0);
        if (i == 2047) {
            EXPECT_EQ(HandleCheckOf(h), 2047);
        }
    }
    EXPECT_EQ(HandleCheckOf(h), 0);
}

// The shut-down entry removes every soft image with its pixels.
TEST_F(SoftImageTest, DeleteAllReleasesEverything)
{
    std::vector<SoftImageHandle> h = CreateMany(5);
    for (SoftImageHandle s : h)
        ASSERT_EQ(AllocBaseImageXrgb32(8, 8, GetSoftImageBase(s)), 0);
    ASSERT_EQ(RemoveSoftImageHandle(h[4]), 0);
    EXPECT_EQ(DeleteAllSoftImages(), 0);
    for (SoftImageHandle s : h)
        EXPECT_EQ(GetSoftImageBase(s), nullptr);
    EXPECT_EQ(GetTrackedBlockCount(), m_blocks);
    EXPECT_EQ(DeleteAllSoftImages(), 0);
}
