// The embedded shader pack: a scrambled VNA archive, LZ-compressed whole,
// holding the LZ-compressed "VnShaderPack.bin" (two u16 size tables and the
// code of the non-empty slots in slot order).
#include "graphics/VnGraphicsInternal.h"

#include "file/VnFile.h"

namespace Vornel {

// Holds the unpacked pack, the archive image and the slot pointers into the pack; the pointers are
// valid only while Pack is held.
ShaderSystem g_Shaders;

namespace {

uint8_t *UnpackBlock(const uint8_t *block, uint32_t blockSize, int *unpackedSize)
{
    // The first call, with no output buffer, measures the unpacked size; the second one
    // decompresses into the allocation.
    const int size = DecompressArchiveData(block, blockSize, nullptr, 0);
    if (size <= 0)
        return nullptr;
    uint8_t *out = (uint8_t *)TrackedAlloc(size, __FILE__, __LINE__);
    // A size mismatch frees the buffer and yields null. The size output is set either way.
    if (out && DecompressArchiveData(block, blockSize, out, (uint32_t)size) != size) {
        TrackedFree(out);
        out = nullptr;
    }
    *unpackedSize = size;
    return out;
}

// The size tables must describe exactly the code that follows them.
bool PointCodeSlots(const uint8_t *pack, int packSize)
{
    if (packSize < SHADER_PACK_CODE_OFFSET)
        return false;
    int64_t total = 0;
    // The little-endian u16 sizes must sum to the bytes after the tables: sizes 100 and 60 need
    // exactly 160 code bytes.
    for (int i = 0; i < SHADER_VERTEX_SLOTS + SHADER_PIXEL_SLOTS; ++i)
        total += pack[i * 2] | pack[i * 2 + 1] << 8;
    if (total != packSize - SHADER_PACK_CODE_OFFSET)
        return false;
    const uint8_t *code = pack + SHADER_PACK_CODE_OFFSET;
    const uint8_t *sizes = pack;
    // Walks the size table and the code in step. A zero size gives a null slot and advances
    // nothing.
    auto point = [&](const uint8_t **slots, int count) {
        for (int i = 0; i < count; ++i, sizes += 2) {
            const int size = sizes[0] | sizes[1] << 8;
            slots[i] = size ? code : nullptr;
            code += size;
        }
    };
    // Vertex slots come first, then pixel slots, sharing both cursors.
    point(g_Shaders.VertexCode, SHADER_VERTEX_SLOTS);
    point(g_Shaders.PixelCode, SHADER_PIXEL_SLOTS);
    return true;
}

} // namespace

int LoadShaderPackFrom(const uint8_t *image, uint32_t imageSize)
{
    ShaderSystem &s = g_Shaders;
    // A pack already loaded is kept, and the call reports success.
    if (s.Pack)
        return 1;
    ArchiveContext archive;
    ResetArchiveContext(&archive);
    int archiveSize = 0, packSize = 0, offset = 0;
    uint8_t *archiveImage = UnpackBlock(image, imageSize, &archiveSize);
    uint8_t *pack = nullptr;
    if (archiveImage && AttachArchiveImage(&archive, archiveImage, archiveSize, nullptr) == 0) {
        // The entry offset must fall inside the unpacked archive image.
        if (LocateArchiveEntry(&archive, "VnShaderPack.bin", &offset, nullptr) == 0 && offset >= 0 &&
            offset < archiveSize)
            pack = UnpackBlock((const uint8_t *)GetArchiveImage(&archive) + offset, (uint32_t)(archiveSize - offset),
                               &packSize);
        // The image stays descrambled; nothing reads it through the context again.
        ResetArchiveContext(&archive);
    }
    // On any failure the slots are cleared, both buffers are freed and 0 is returned.
    if (!pack || !PointCodeSlots(pack, packSize)) {
        memset(s.VertexCode, 0, sizeof s.VertexCode);
        memset(s.PixelCode, 0, sizeof s.PixelCode);
        TrackedFree(pack);
        TrackedFree(archiveImage);
        return 0;
    }
    // The archive image is kept alive next to the pack until ReleaseShaderPack frees both.
    s.ArchiveImage = archiveImage;
    s.Pack = pack;
    s.PackSize = packSize;
    return 1;
}

int LoadShaderPack() { return LoadShaderPackFrom(g_ShaderPackImage, g_ShaderPackImageSize); }

int ReleaseShaderPack()
{
    ShaderSystem &s = g_Shaders;
    TrackedFree(s.Pack);
    TrackedFree(s.ArchiveImage);
    s.Pack = s.ArchiveImage = nullptr;
    s.PackSize = 0;
    memset(s.VertexCode, 0, sizeof s.VertexCode);
    memset(s.PixelCode, 0, sizeof s.PixelCode);
    return 0;
}

} // namespace Vornel
