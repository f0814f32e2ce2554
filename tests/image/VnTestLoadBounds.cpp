// Declared sizes that the stream cannot back or that pass the ceiling are
// refused before anything is allocated for them; the heap used on the way is
// measured and shown. Damage the loaders can read past still decodes.
#include "VnImageFixtures.h"
#include "core/VnCore.h"
#include "image/VnImage.h"
#include "system/VnSystemInternal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

using namespace Vornel;
using namespace VnFixtures;

// This program links with malloc, calloc, realloc and free wrapped, so the C
// heap that libpng and libjpeg use is counted here.
extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *block, size_t size);
void __real_free(void *block);
}

namespace {

std::atomic<int64_t> g_HeapLive(0), g_HeapPeak(0), g_HeapLargest(0);

int64_t BlockBytes(void *block) { return block ? (int64_t)_msize(block) : 0; }

void NoteHeap(int64_t delta, int64_t requested)
{
    int64_t live = g_HeapLive += delta;
    for (int64_t peak = g_HeapPeak; live > peak && !g_HeapPeak.compare_exchange_weak(peak, live);) {
    }
    for (int64_t largest = g_HeapLargest; requested > largest && !g_HeapLargest.compare_exchange_weak(largest, requested);) {
    }
}

} // namespace

extern "C" void *__wrap_malloc(size_t size)
{
    void *block = __real_malloc(size);
    NoteHeap(BlockBytes(block), (int64_t)size);
    return block;
}

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    void *block = __real_calloc(count, size);
    NoteHeap(BlockBytes(block), block ? (int64_t)(count * size) : 0);
    return block;
}

extern "C" void *__wrap_realloc(void *old, size_t size)
{
    int64_t before = BlockBytes(old);
    void *block = __real_realloc(old, size);
    if (block || size == 0) // a failed growth leaves the old block
        NoteHeap(BlockBytes(block) - before, (int64_t)size);
    return block;
}

extern "C" void __wrap_free(void *block)
{
    NoteHeap(-BlockBytes(block), 0);
    __real_free(block);
}

namespace {

// Heap used from its creation on: the C heap's peak and largest request, and
// the tracked allocator's peak, each above what was live at the start.
class HeapWindow {
  public:
    HeapWindow() : heapStart_(g_HeapLive), trackedStart_(GetTrackedTotalSize())
    {
        g_HeapPeak = heapStart_;
        g_HeapLargest = 0;
        ResetTrackedPeakSize();
    }
    int64_t HeapPeak() const { return g_HeapPeak - heapStart_; }
    int64_t HeapLargest() const { return g_HeapLargest; }
    int64_t TrackedPeak() const { return (int64_t)GetTrackedPeakSize() - trackedStart_; }

  private:
    int64_t heapStart_;
    int32_t trackedStart_;
};

const int64_t kFewMegabytes = 4 << 20, kFewKilobytes = 64 << 10;

void Put32Be(Bytes &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back((uint8_t)(v >> shift));
}

// A chunk as it is stored; the length written is the one given, not the data's.
Bytes PngChunk(const char *type, const Bytes &data, uint32_t length, bool goodCrc = true)
{
    Bytes out;
    Put32Be(out, length);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uint32_t crc = (uint32_t)crc32(0, (const Bytef *)type, 4);
    crc = (uint32_t)crc32(crc, data.data(), (uInt)data.size());
    Put32Be(out, goodCrc ? crc : ~crc);
    return out;
}
Bytes PngChunk(const char *type, const Bytes &data) { return PngChunk(type, data, (uint32_t)data.size()); }
Bytes PngChunkBadCrc(const char *type, const Bytes &data) { return PngChunk(type, data, (uint32_t)data.size(), false); }

// Inserts a chunk into a whole PNG file: before its first IDAT, or before IEND.
Bytes InsertPngChunk(const Bytes &file, const Bytes &chunk, bool afterImage)
{
    size_t at = 8;
    for (;;) {
        uint32_t length = (uint32_t)file[at] << 24 | (uint32_t)file[at + 1] << 16 | (uint32_t)file[at + 2] << 8 | file[at + 3];
        const char *type = (const char *)&file[at + 4];
        if (memcmp(type, afterImage ? "IEND" : "IDAT", 4) == 0)
            break;
        at += 12 + length;
    }
    Bytes out(file.begin(), file.begin() + (long)at);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), file.begin() + (long)at, file.end());
    return out;
}

PngLayout SmallRgbPng()
{
    PngLayout png;
    png.width = 7;
    png.height = 5;
    for (int i = 0; i < 7 * 5 * 3; i++)
        png.samples.push_back((uint16_t)(i * 37 % 256));
    return png;
}

// Start of frame of a JPEG file: the offset of its height field.
size_t JpegFrameSizeAt(const Bytes &file)
{
    for (size_t at = 2; at + 9 < file.size(); at++) {
        if (file[at] == 0xFF && (file[at + 1] == 0xC0 || file[at + 1] == 0xC1 || file[at + 1] == 0xC2))
            return at + 5;
    }
    return 0;
}

Bytes WithJpegSize(Bytes file, uint16_t width, uint16_t height)
{
    size_t at = JpegFrameSizeAt(file);
    EXPECT_NE(0u, at);
    if (at == 0)
        return file;
    file[at] = (uint8_t)(height >> 8);
    file[at + 1] = (uint8_t)height;
    file[at + 2] = (uint8_t)(width >> 8);
    file[at + 3] = (uint8_t)width;
    return file;
}

Bytes GreySamples(int width, int height)
{
    Bytes samples;
    for (int i = 0; i < width * height; i++)
        samples.push_back((uint8_t)(i * 29));
    return samples;
}

Bytes Le32At(Bytes bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes[at + i] = (uint8_t)(value >> (8 * i));
    return bytes;
}

struct SizeCase {
    const char *what;
    Bytes bytes;
};

TEST(LoadBounds, DeclaredSizesBeyondTheStreamOrTheCeilingAllocateNothing)
{
    Bytes png = WritePng(SmallRgbPng());
    Bytes textHead = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'x'};
    Bytes progressive = WriteJpeg(16, 16, 3, GreySamples(16 * 3, 16), true);
    Picture picture = MakePicture(2, 2, true);
    DdsOptions dxt;
    dxt.formatFlags = 0x4;
    dxt.fourCC = FourCC("DXT1");
    dxt.width = 1;
    dxt.height = 1u << 27; // one block stands for the whole picture
    TgaOptions mappedRle;
    mappedRle.type = 9;
    IndexedPicture indexed = MakeIndexedPicture(4, 2, 4);
    Bytes tgaMapped = WriteTgaMapped(indexed, mappedRle);
    tgaMapped[5] = 0xFF; // 65535 colour-map entries, of which the file holds 4
    tgaMapped[6] = 0xFF;
    tgaMapped.resize(18 + 4 * 3 + 4);
    const SizeCase cases[] = {
        {"PNG text chunk claiming 2 GB", InsertPngChunk(png, PngChunk("tEXt", textHead, 0x7FFFFFFF), false)},
        {"PNG image data chunk claiming 2 GB", InsertPngChunk(png, PngChunk("IDAT", Bytes(16, 0), 0x7FFFFFFF), false)},
        {"PNG text chunk claiming 200 MB", InsertPngChunk(png, PngChunk("tEXt", textHead, 200u << 20), false)},
        {"JPEG progressive declaring 32768 x 32768", WithJpegSize(progressive, 32768, 32768)},
        {"JPEG progressive declaring 65500 x 65500", WithJpegSize(progressive, 65500, 65500)},
        {"JPEG baseline declaring 32768 x 32768", WithJpegSize(WriteJpeg(16, 16, 1, GreySamples(16, 16)), 32768, 32768)},
        {"DDS DXT1 1 x 2^27 in one block", WriteDds(dxt, Bytes(8, 0x11))},
        {"BGRA 16384 x 16384 with no pixels", Le32At(Le32At(WriteBgra(picture, false), 8, 16384), 12, 16384)},
        {"TGA mapped run-length, colour map past the end", tgaMapped},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LT(c.bytes.size(), 2048u);
        BASEIMAGE image = {};
        HeapWindow window;
        auto start = std::chrono::steady_clock::now();
        // Mirrored, so that DXT blocks are decoded too.
        int result = LoadImageToBaseImage(nullptr, c.bytes.data(), (int32_t)c.bytes.size(), 1, &image, 1);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        printf("%s (%u bytes): %d in %.2f ms; C heap peak %lld bytes (largest block %lld), tracked peak %lld\n",
               c.what, (unsigned)c.bytes.size(), result, ms, (long long)window.HeapPeak(),
               (long long)window.HeapLargest(), (long long)window.TrackedPeak());
        EXPECT_EQ(-1, result);
        EXPECT_LT(ms, 1000.0);
        EXPECT_LT(window.HeapPeak(), kFewMegabytes);
        EXPECT_LT(window.HeapLargest(), kFewMegabytes);
        EXPECT_LT(window.TrackedPeak(), kFewKilobytes); // the loaders' own blocks come after the checks
    }
    EXPECT_EQ(0, CheckAllocations());
    EXPECT_EQ(0, GetTrackedBlockCount());
}

// Damage to chunks the picture is not made of leaves the pixels as they are.
TEST(LoadBounds, PngWithDamagedAncillaryChunksStillDecodes)
{
    PngLayout layout = SmallRgbPng();
    Bytes clean = WritePng(layout);
    DecodedImage want;
    ASSERT_EQ(0, RunLoaderOnBytes(ReadPngIntoBaseImage, clean, &want.image));
    // A name, compression method 0 and a zlib stream that breaks off.
    Bytes textName = {'T', 'i', 't', 'l', 'e', 0, 0, 0x78, 0x9C, 0xFF, 0xFE, 0xFD, 0x00, 0x01};
    Bytes trailing = clean;
    trailing.insert(trailing.end(), {1, 2, 3, 4});
    const SizeCase cases[] = {
        {"text chunk with a bad check value", InsertPngChunk(clean, PngChunkBadCrc("tEXt", {'a', 0, 'b'}), false)},
        {"compressed text that does not inflate", InsertPngChunk(clean, PngChunk("zTXt", textName), false)},
        {"colour profile that does not inflate", InsertPngChunk(clean, PngChunk("iCCP", textName), false)},
        {"gamma after the image data", InsertPngChunk(clean, PngChunk("gAMA", {0, 0, 0xB1, 0x8F}), true)},
        {"gamma of the wrong length", InsertPngChunk(clean, PngChunk("gAMA", {1, 2}), false)},
        {"unknown ancillary chunk", InsertPngChunk(clean, PngChunk("vpAg", Bytes(9, 7)), false)},
        {"bytes after the end chunk", trailing},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.what);
        DecodedImage got;
        ASSERT_EQ(0, RunLoaderOnBytes(ReadPngIntoBaseImage, c.bytes, &got.image));
        ASSERT_EQ(want.image.pitch, got.image.pitch);
        ASSERT_EQ(want.image.height, got.image.height);
        EXPECT_EQ(0, memcmp(want.image.pixels, got.image.pixels, (size_t)want.image.pitch * want.image.height));
    }
    // A critical chunk the loader does not know is still a refusal.
    BASEIMAGE image;
    EXPECT_EQ(-1, RunLoaderOnBytes(ReadPngIntoBaseImage, InsertPngChunk(clean, PngChunk("XYZW", {1}), false), &image));
}

} // namespace
