// Bitmap resources compiled into this program (VnTestBitmaps.rc): each kind
// read back with its header copy and pixels, inconsistent ones refused.
#include "system/VnSystemInternal.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Vornel;

namespace {

// Reads the Size of the AllocHeader that sits just before a tracked block, so it is valid only for
// pointers the tracked allocator handed out, such as the two blocks ReadBitmapResource fills in.
int BlockSize(const void *block) { return ((const AllocHeader *)block - 1)->Size; }

// The header block is the 40-byte BITMAPINFOHEADER plus what follows it: 104 = 40 + 16 four-byte
// palette entries, and 52 = 40 + 3 four-byte words. That holds for the 16-bit resource without
// masks too, where the three words are expected to be its first pixel bytes.
TEST(BitmapResource, EachKindGivesItsHeaderAndPixels)
{
    const struct {
        int id;
        const char *what;
        int headerBytes, bits;
        std::vector<uint8_t> pixels;
        // Words read from byte 40 of the header block on; only as many are compared as the case
        // lists.
        std::vector<uint32_t> afterHeader; // palette or masks as copied
    } cases[] = {
        {101, "4-bit palette", 104, 4, {0x01, 0x23, 0, 0, 0x40, 0x5F, 0, 0},
         {0x0000, 0x00FF0000, 0x0000FF00, 0x000000FF, 0x00111111, 0x00222222, 0x00333333, 0x00444444, 0x00555555,
          0x00666666, 0x00777777, 0x00888888, 0x00999999, 0x00AAAAAA, 0x00BBBBBB, 0x00FFFFFF}},
        {102, "16 bits", 52, 16,
         {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0, 0xFF, 0x7F, 0x10, 0x42, 0x21, 0x04, 0, 0},
         {0x03E07C00, 0x0000001F, 0x42107FFF}}, // no masks: the first pixel bytes
        {103, "32 bits top-down", 52, 32,
         {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0x56, 0x34, 0x12, 0},
         {0x00FF0000, 0x0000FF00, 0x000000FF}},
        {104, "16-bit bit fields", 52, 16, {0x1F, 0xF8, 0xE0, 0x07}, {0xF800, 0x07E0, 0x001F}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        BITMAPINFO *header = nullptr;
        void *pixels = nullptr;
        // On success both out-pointers get a block of their own, and the caller frees each one.
        ASSERT_EQ(0, ReadBitmapResource(c.id, &header, &pixels));
        EXPECT_EQ(c.headerBytes, BlockSize(header));
        EXPECT_EQ(40u, header->bmiHeader.biSize);
        EXPECT_EQ(c.bits, header->bmiHeader.biBitCount);
        const uint32_t *after = (const uint32_t *)((const uint8_t *)header + 40);
        EXPECT_EQ(c.afterHeader, std::vector<uint32_t>(after, after + c.afterHeader.size()));
        // ASSERT rather than EXPECT, so that a block shorter than expected is never read past its
        // end by the comparison below.
        ASSERT_EQ((int)c.pixels.size(), BlockSize(pixels));
        EXPECT_EQ(c.pixels, std::vector<uint8_t>((uint8_t *)pixels, (uint8_t *)pixels + c.pixels.size()));
        // Both blocks are freed on every round, so any case that leaks leaves the tracked block
        // count above zero at the end.
        TrackedFree(header);
        TrackedFree(pixels);
    }
    EXPECT_EQ(0, GetTrackedBlockCount());
}

// Every refused id must return -1, leave both out-pointers null and keep no allocation alive; the
// block count after the loop checks the last rule for all six cases at once.
TEST(BitmapResource, InconsistentOrMissingResourcesAreRefused)
{
    const struct {
        int id;
        const char *what;
    } cases[] = {
        {105, "more rows than the resource holds"},
        {106, "height INT_MIN"},
        {107, "shorter than its header"},
        {108, "palette missing"},
        {109, "more colours than the bits index"},
        {199, "no such resource"},
    };
    for (const auto &c : cases) {
        BITMAPINFO *header = nullptr;
        void *pixels = nullptr;
        EXPECT_EQ(-1, ReadBitmapResource(c.id, &header, &pixels)) << c.what;
        EXPECT_EQ(nullptr, header) << c.what;
        EXPECT_EQ(nullptr, pixels) << c.what;
    }
    EXPECT_EQ(0, GetTrackedBlockCount());
}

} // namespace
