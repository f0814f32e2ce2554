// The embedded shader pack: the build tool's output read back with the
// engine's own reader, its determinism, the reader's checks on damaged
// packs; the luminance texel rule and the model declaration layouts.
#include "../VnGraphicsTestKit.h"

#include "file/VnFileInternal.h"
#include "tools/vnapack/lib/VnArchiveWriter.h"
#include "tools/vnshaderpack/lib/VnShaderPackBuilder.h"

using namespace Vornel;

namespace {

// Reads the first DWORD of shader bytecode through memcpy, so the code pointer need not be 4-byte
// aligned; the tests compare it with the shader version token.
uint32_t FirstToken(const uint8_t *code)
{
    uint32_t token;
    memcpy(&token, code, 4);
    return token;
}

// Sizes are 16-bit little-endian values, two bytes per slot at the start of the pack: the vertex
// slots first, then the pixel slots. So pixel slot p is found at index SHADER_VERTEX_SLOTS + p.
// For example, bytes 0x10, 0x01 give 0x0110 = 272.
int SlotSize(const uint8_t *pack, int index) { return pack[index * 2] | pack[index * 2 + 1] << 8; }

// TearDown releases the pack after every test and requires that no tracked block is left. So each
// load, including one that fails, must free everything it allocated.
class ShaderPack : public ::testing::Test {
protected:
    void TearDown() override
    {
        ReleaseShaderPack();
        EXPECT_EQ(0, GetTrackedBlockCount());
    }
};

TEST_F(ShaderPack, EmbeddedImageIsTheToolsDeterministicOutput)
{
    std::string error;
    // Both builds write into the same error string; it is only shown when the first image comes
    // out empty.
    const std::vector<uint8_t> first = BuildShaderPackImage(&error), second = BuildShaderPackImage(&error);
    ASSERT_FALSE(first.empty()) << error;
    EXPECT_EQ(first, second);
    // The array compiled into the engine came from a separate run of the tool.
    ASSERT_EQ(first.size(), g_ShaderPackImageSize);
    EXPECT_EQ(0, memcmp(first.data(), g_ShaderPackImage, first.size()));
    // The generated source text must also come out the same on both runs, and it must state the
    // image size as an exact statement.
    const std::string source = ShaderPackImageSource(first);
    EXPECT_EQ(source, ShaderPackImageSource(second));
    EXPECT_NE(std::string::npos, source.find("g_ShaderPackImageSize = " + std::to_string(first.size()) + ";"));
}

TEST_F(ShaderPack, ArchiveHoldsThePackedFileInItsRoot)
{
    std::vector<uint8_t> image(g_ShaderPackImage, g_ShaderPackImage + g_ShaderPackImageSize);
    // Called with no buffer and zero capacity, it returns the unpacked size. That size allocates
    // the buffer for the second call, which must return the same count.
    const int size = DecompressArchiveData(image.data(), (uint32_t)image.size(), nullptr, 0);
    ASSERT_GT(size, 0);
    std::vector<uint8_t> archiveImage((size_t)size);
    ASSERT_EQ(size, DecompressArchiveData(image.data(), (uint32_t)image.size(), archiveImage.data(), (uint32_t)size));
    ArchiveContext archive;
    ResetArchiveContext(&archive);
    ASSERT_EQ(0, AttachArchiveImage(&archive, archiveImage.data(), size, nullptr)); // the default key
    int offset = 0, stored = 0;
    // Gives where the entry's stored bytes begin within the unpacked archive image, and how many
    // bytes are stored.
    ASSERT_EQ(0, LocateArchiveEntry(&archive, "VnShaderPack.bin", &offset, &stored));
    const uint8_t *entry = FindArchiveFile(&archive, "VnShaderPack.bin");
    ASSERT_NE(nullptr, entry);
    EXPECT_NE(0xFFFFFFFFu, ReadLe32(entry + ENTRY_PACKED_SIZE)); // a packed entry
    // The creation, access and write times are all zero, so nothing in the entry depends on when
    // the tool ran.
    for (int field : {ENTRY_CREATION, ENTRY_ACCESS, ENTRY_WRITE})
        EXPECT_EQ(0u, ReadLe64(entry + field));
    // Unpacks from the entry's offset to the end of the image in size-query mode. The file must be
    // longer than the code offset, so it holds the size tables and at least one byte of code.
    const int unpacked = DecompressArchiveData(archiveImage.data() + offset, (uint32_t)(size - offset), nullptr, 0);
    EXPECT_GT(unpacked, SHADER_PACK_CODE_OFFSET);
    ReleaseArchiveContext(&archive);
}

TEST_F(ShaderPack, ReaderFindsBothFixedShadersAndNothingElse)
{
    // Returns 1 on success and fills the global g_Shaders with the unpacked pack and the code
    // pointer of each slot.
    ASSERT_EQ(1, LoadShaderPack());
    const ShaderSystem &s = g_Shaders;
    ASSERT_NE(nullptr, s.Pack);
    int64_t total = 0;
    // The sizes of every slot in both tables add up to exactly the bytes after the code offset. So
    // the code is packed with no gaps and no trailing bytes.
    for (int i = 0; i < SHADER_VERTEX_SLOTS + SHADER_PIXEL_SLOTS; ++i)
        total += SlotSize(s.Pack, i);
    EXPECT_EQ(total, s.PackSize - SHADER_PACK_CODE_OFFSET);
    // Every slot except the two fixed ones must be empty; a null code pointer marks an empty slot.
    for (int i = 0; i < SHADER_VERTEX_SLOTS; ++i) {
        if (i != FIXED_VERTEX_SHADER_SLOT) {
            ASSERT_EQ(nullptr, s.VertexCode[i]) << "vertex slot " << i;
        }
    }
    for (int i = 0; i < SHADER_PIXEL_SLOTS; ++i) {
        if (i != FIXED_PIXEL_SHADER_SLOT) {
            ASSERT_EQ(nullptr, s.PixelCode[i]) << "pixel slot " << i;
        }
    }
    const uint8_t *vertex = s.VertexCode[FIXED_VERTEX_SHADER_SLOT], *pixel = s.PixelCode[FIXED_PIXEL_SHADER_SLOT];
    ASSERT_NE(nullptr, vertex);
    ASSERT_NE(nullptr, pixel);
    EXPECT_EQ(0xFFFE0200u, FirstToken(vertex)); // vs_2_0
    EXPECT_EQ(0xFFFF0200u, FirstToken(pixel));  // ps_2_0
    // Vertex code first, the pixel code right after it, both DWORD-aligned.
    EXPECT_EQ(s.Pack + SHADER_PACK_CODE_OFFSET, vertex);
    // The pixel code follows right after the vertex code. Its size is read from the pixel table,
    // which sits after all the vertex slots.
    EXPECT_EQ(vertex + SlotSize(s.Pack, FIXED_VERTEX_SHADER_SLOT), pixel);
    EXPECT_EQ(0u, (uintptr_t)pixel % 4);
    EXPECT_EQ(s.Pack + s.PackSize, pixel + SlotSize(s.Pack, SHADER_VERTEX_SLOTS + FIXED_PIXEL_SHADER_SLOT));
    size_t count = 0;
    // The count is in DWORD tokens, hence the multiplication by 4 for the byte comparison.
    const uint32_t *tokens = FixedPixelShaderTokens(&count);
    EXPECT_EQ(0, memcmp(tokens, pixel, count * 4));
    // Once unpacked it stays: a second load keeps the same buffers.
    const uint8_t *pack = s.Pack;
    EXPECT_EQ(1, LoadShaderPack());
    EXPECT_EQ(pack, s.Pack);
}

// A pack file with one shader in a slot, to damage on purpose.
std::vector<uint8_t> OneShaderFile()
{
    std::string error;
    std::vector<uint8_t> code(16, 0xAB);
    // Sixteen bytes of 0xAB in pixel slot 3; a false first field marks a pixel slot, as the
    // out-of-range cases further down show. The result is the raw pack file, which
    // WrapShaderPackFile later puts into an archive.
    std::vector<uint8_t> file = BuildShaderPackFile({{false, 3, code}}, &error);
    EXPECT_FALSE(file.empty()) << error;
    return file;
}

TEST_F(ShaderPack, DamagedPacksLeaveNothingBehind)
{
    std::string error;
    const std::vector<uint8_t> good = WrapShaderPackFile(OneShaderFile(), &error);
    ASSERT_FALSE(good.empty()) << error;
    ASSERT_EQ(1, LoadShaderPackFrom(good.data(), (uint32_t)good.size()));
    EXPECT_NE(nullptr, g_Shaders.PixelCode[3]);
    ReleaseShaderPack();
    EXPECT_EQ(nullptr, g_Shaders.PixelCode[3]);

    // longTable writes pixel slot 5's low size byte, found after the vertex table's two bytes per
    // slot. tiny holds 4096 zero bytes, which the case below names as shorter than the tables.
    std::vector<uint8_t> longTable = OneShaderFile(), shortTable = OneShaderFile(), tiny(4096, 0);
    longTable[2 * SHADER_VERTEX_SLOTS + 2 * 5] = 4; // claims code that is not there
    shortTable.push_back(0);                        // code the tables do not account for
    std::vector<uint8_t> notAnArchive;
    // Unpacks the good image, changes its first byte and compresses it again. Decompression still
    // succeeds, so only the archive check can refuse the image.
    const int archiveSize = DecompressArchiveData(good.data(), (uint32_t)good.size(), nullptr, 0);
    std::vector<uint8_t> unpacked((size_t)archiveSize);
    DecompressArchiveData(good.data(), (uint32_t)good.size(), unpacked.data(), (uint32_t)archiveSize);
    unpacked[0] ^= 0x55; // no magic under either key
    notAnArchive = VnaCompress(unpacked.data(), unpacked.size());
    struct Case {
        const char *what;
        std::vector<uint8_t> image;
    } cases[] = {
        {"table claims more code", WrapShaderPackFile(longTable, &error)},
        {"code beyond the tables", WrapShaderPackFile(shortTable, &error)},
        {"file shorter than the tables", WrapShaderPackFile(tiny, &error)},
        {"image cut by one byte", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 9)},
        {"not an archive", notAnArchive},
    };
    // Every damaged image must load as 0 and leave no pack, no slot pointer and no tracked block
    // behind. A failing load therefore frees everything it allocated part-way.
    for (const Case &c : cases) {
        // An empty image would mean the wrapping tool itself refused the input, and then the case
        // would not reach the reader at all.
        ASSERT_FALSE(c.image.empty()) << c.what;
        EXPECT_EQ(0, LoadShaderPackFrom(c.image.data(), (uint32_t)c.image.size())) << c.what;
        EXPECT_EQ(nullptr, g_Shaders.Pack) << c.what;
        EXPECT_EQ(nullptr, g_Shaders.PixelCode[3]) << c.what;
        EXPECT_EQ(0, GetTrackedBlockCount()) << c.what;
    }
}

TEST_F(ShaderPack, ToolRefusesCodeThePackCannotHold)
{
    // The "four" vector is valid code. "odd" (6 bytes) is not a multiple of 4. "huge" (65536
    // bytes) is one past the largest 16-bit size, 65535.
    const std::vector<uint8_t> four(4, 1), odd(6, 1), huge(65536, 0);
    const struct {
        const char *what;
        std::vector<ShaderPackCode> shaders;
    } cases[] = {
        {"size not a multiple of 4", {{true, 0, odd}}},
        {"empty code", {{true, 0, {}}}},
        {"too long for a u16 size", {{false, 0, huge}}},
        {"vertex slot out of range", {{true, (uint32_t)SHADER_VERTEX_SLOTS, four}}},
        {"pixel slot out of range", {{false, (uint32_t)SHADER_PIXEL_SLOTS, four}}},
        {"slot given twice", {{false, 7, four}, {false, 7, four}}},
    };
    for (const auto &c : cases) {
        std::string error;
        // A refusal is an empty file together with a non-empty error message; both are checked.
        EXPECT_TRUE(BuildShaderPackFile(c.shaders, &error).empty()) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // The same slot number in both tables is two different slots.
    std::string error;
    // A true first field means a vertex slot and false means a pixel slot, so slot 7 in each table
    // does not count as a duplicate.
    EXPECT_FALSE(BuildShaderPackFile({{true, 7, four}, {false, 7, four}}, &error).empty()) << error;
}

// ---- Luminance texel rule ----

TEST(LuminanceTexel, BringsEachColourToFullValue)
{
    // Colours are (2x, 2y, 2z); results as 0xFFRRGGBB.
    const struct {
        int x, y, z;
        uint32_t expected;
    } cases[] = {
        {100, 50, 25, 0xFFFF8040},  // (200, 100, 50) -> (255, 128, 64)
        {25, 50, 100, 0xFF4080FF},  // the same with red and blue swapped
        {50, 25, 100, 0xFF8040FF},
        {0, 0, 0, 0xFFFFFFFF},      // black
        {7, 7, 7, 0xFFFFFFFF},      // all below 8
        {7, 0, 3, 0xFFFFFFFF},
        {5, 5, 5, 0xFFFFFFFF},      // (10, 10, 10)
        {8, 8, 8, 0xFFFFFFFF},      // the first grey the rule reaches
        {127, 127, 127, 0xFFFFFFFF},
        {8, 0, 0, 0xFFFF0000},      // pure colours stay pure
        {0, 127, 0, 0xFF00FF00},
        {0, 0, 9, 0xFF0000FF},
        {100, 100, 25, 0xFFFFFF40}, // two equal largest channels are both 255
        {100, 25, 25, 0xFFFF4040},  // two equal smallest channels stay equal
        {127, 126, 0, 0xFFFFFC00},  // S = 255, F = 252 * 255 / 254 = 252
        {10, 127, 64, 0xFF15FF81},  // S = 234, F = 117
    };
    // The table shows the largest channel scaled to 255 with the others in proportion. Inputs
    // whose channels are all below 8 give white. For example, (127, 126, 0) doubles to (254, 252,
    // 0), giving red 255 and green 252 * 255 / 254 = 252.
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, LuminanceTexel(c.x, c.y, c.z)) << c.x << "," << c.y << "," << c.z;
}

// Steps of 7, 5 and 3 over 0..127 sample 19 × 26 × 43 = 21242 inputs.
TEST(LuminanceTexel, KeepsTheChannelOrderEverywhere)
{
    // Over a sampled grid: the largest channel is 255 and the order of the
    // input channels survives (ties included).
    for (int x = 0; x < 128; x += 7)
        for (int y = 0; y < 128; y += 5)
            for (int z = 0; z < 128; z += 3) {
                const uint32_t t = LuminanceTexel(x, y, z);
                // Unpacks 0xFFRRGGBB, so c[0..2] are red, green and blue, in the same order as the
                // inputs x, y, z.
                const int c[3] = {(int)(t >> 16 & 255), (int)(t >> 8 & 255), (int)(t & 255)};
                const int in[3] = {x, y, z};
                ASSERT_EQ(255, std::max(c[0], std::max(c[1], c[2])));
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        // The check runs over each ordered pair with in[i] >= in[j]. Equal inputs
                        // are checked in both directions, so they must give equal outputs.
                        if (in[i] >= in[j]) {
                            ASSERT_GE(c[i], c[j]) << x << "," << y << "," << z;
                        }
                    }
            }
}

// ---- Model vertex declarations ----

struct Element {
    // The four fields compared with each D3DVERTEXELEMENT9; the stream and the method are fixed
    // for every element, so they are not stored here.
    int usage, usageIndex, type, offset;
};

// The layouts before the extra coordinates, by tangent and skin, with the base size.
const struct {
    // The elements in declaration order, each with its byte offset into the vertex.
    std::vector<Element> elements;
    // The bytes the listed elements take, where the first extra texture coordinate begins. For
    // example, position 12 + normal 12 + two colours of 4 bytes each = 32. One blend set adds 20
    // bytes (52), two sets add 40 (72), and the tangent's two extra normals add 24 (56, 76, 96).
    int baseSize;
} kLayouts[2][3] = {
    {{{{D3DDECLUSAGE_POSITION, 0, D3DDECLTYPE_FLOAT3, 0}, {D3DDECLUSAGE_NORMAL, 0, D3DDECLTYPE_FLOAT3, 12},
       {D3DDECLUSAGE_COLOR, 0, D3DDECLTYPE_D3DCOLOR, 24}, {D3DDECLUSAGE_COLOR, 1, D3DDECLTYPE_D3DCOLOR, 28}},
      32},
     {{{D3DDECLUSAGE_POSITION, 0, D3DDECLTYPE_FLOAT3, 0}, {D3DDECLUSAGE_BLENDINDICES, 0, D3DDECLTYPE_UBYTE4, 12},
       {D3DDECLUSAGE_BLENDWEIGHT, 0, D3DDECLTYPE_FLOAT4, 16}, {D3DDECLUSAGE_NORMAL, 0, D3DDECLTYPE_FLOAT3, 32},
       {D3DDECLUSAGE_COLOR, 0, D3DDECLTYPE_D3DCOLOR, 44}, {D3DDECLUSAGE_COLOR, 1, D3DDECLTYPE_D3DCOLOR, 48}},
      52},
     {{{D3DDECLUSAGE_POSITION, 0, D3DDECLTYPE_FLOAT3, 0}, {D3DDECLUSAGE_BLENDINDICES, 0, D3DDECLTYPE_UBYTE4, 12},
       {D3DDECLUSAGE_BLENDINDICES, 1, D3DDECLTYPE_UBYTE4, 16}, {D3DDECLUSAGE_BLENDWEIGHT, 0, D3DDECLTYPE_FLOAT4, 20},
       {D3DDECLUSAGE_BLENDWEIGHT, 1, D3DDECLTYPE_FLOAT4, 36}, {D3DDECLUSAGE_NORMAL, 0, D3DDECLTYPE_FLOAT3, 52},
       {D3DDECLUSAGE_COLOR, 0, D3DDECLTYPE_D3DCOLOR, 64}, {D3DDECLUSAGE_COLOR, 1, D3DDECLTYPE_D3DCOLOR, 68}},
      72}},
    {{{{D3DDECLUSAGE_POSITION, 0, D3DDECLTYPE_FLOAT3, 0}, {D3DDECLUSAGE_NORMAL, 0, D3DDECLTYPE_FLOAT3, 12},
       {D3DDECLUSAGE_NORMAL, 1, D3DDECLTYPE_FLOAT3, 24}, {D3DDECLUSAGE_NORMAL, 2, D3DDECLTYPE_FLOAT3, 36},
       {D3DDECLUSAGE_COLOR, 0, D3DDECLTYPE_D3DCOLOR, 48}, {D3DDECLUSAGE_COLOR, 1, D3DDECLTYPE_D3DCOLOR, 52}},
      56},
     {{{D3DDECLUSAGE_POSITION, 0, D3DDECLTYPE_FLOAT3, 0}, {D3DDECLUSAGE_BLENDINDICES, 0, D3DDECLTYPE_UBYTE4, 12},
       {D3DDECLUSAGE_BLENDWEIGHT, 0, D3DDECLTYPE_FLOAT4, 16}, {D3DDECLUSAGE_NORMAL, 0, D3DDECLTYPE_FLOAT3, 32},
       {D3DDECLUSAGE_NORMAL, 1, D3DDECLTYPE_FLOAT3, 44}, {D3DDECLUSAGE_NORMAL, 2, D3DDECLTYPE_FLOAT3, 56},
       {D3DDECLUSAGE_COLOR, 0, D3DDECLTYPE_D3DCOLOR, 68}, {D3DDECLUSAGE_COLOR, 1, D3DDECLTYPE_D3DCOLOR, 72}},
      76},
     {{{D3DDECLUSAGE_POSITION, 0, D3DDECLTYPE_FLOAT3, 0}, {D3DDECLUSAGE_BLENDINDICES, 0, D3DDECLTYPE_UBYTE4, 12},
       {D3DDECLUSAGE_BLENDINDICES, 1, D3DDECLTYPE_UBYTE4, 16}, {D3DDECLUSAGE_BLENDWEIGHT, 0, D3DDECLTYPE_FLOAT4, 20},
       {D3DDECLUSAGE_BLENDWEIGHT, 1, D3DDECLTYPE_FLOAT4, 36}, {D3DDECLUSAGE_NORMAL, 0, D3DDECLTYPE_FLOAT3, 52},
       {D3DDECLUSAGE_NORMAL, 1, D3DDECLTYPE_FLOAT3, 64}, {D3DDECLUSAGE_NORMAL, 2, D3DDECLTYPE_FLOAT3, 76},
       {D3DDECLUSAGE_COLOR, 0, D3DDECLTYPE_D3DCOLOR, 88}, {D3DDECLUSAGE_COLOR, 1, D3DDECLTYPE_D3DCOLOR, 92}},
      96}},
};

} // namespace

// Shared with the device test: every declaration index against the table.
void ExpectDeclarationLayout(int index, const D3DVERTEXELEMENT9 *got, int count)
{
    // index = tangent * 27 + skin * 9 + extra. For example, index 40 gives tangent 1, skin 1 and 4
    // extra coordinates: the base is 76, and the coordinates sit at 76, 92, 108 and 124.
    const int tangent = index / 27, skin = index / 9 % 3, extra = index % 9;
    std::vector<Element> expected = kLayouts[tangent][skin].elements;
    for (int k = 0; k < extra; ++k)
        expected.push_back({D3DDECLUSAGE_TEXCOORD, k, D3DDECLTYPE_FLOAT4, kLayouts[tangent][skin].baseSize + 16 * k});
    // The count includes the end marker, hence the +1. The ASSERT stops the check before it reads
    // past the elements that were returned.
    ASSERT_EQ((int)expected.size() + 1, count) << "declaration " << index;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("declaration " + std::to_string(index) + " element " + std::to_string(i));
        EXPECT_EQ(0, got[i].Stream);
        EXPECT_EQ(expected[i].offset, got[i].Offset);
        EXPECT_EQ(expected[i].type, got[i].Type);
        EXPECT_EQ(D3DDECLMETHOD_DEFAULT, got[i].Method);
        EXPECT_EQ(expected[i].usage, got[i].Usage);
        EXPECT_EQ(expected[i].usageIndex, got[i].UsageIndex);
    }
    // The terminating element carries stream 0xFF and type UNUSED, as the end marker of a Direct3D
    // 9 declaration does.
    const D3DVERTEXELEMENT9 &end = got[expected.size()];
    EXPECT_EQ(0xFF, end.Stream);
    EXPECT_EQ(D3DDECLTYPE_UNUSED, end.Type);
}

namespace {

TEST(VertexDeclarations, LayoutsFollowTheIndexRule)
{
    for (int index = 0; index < VERTEX_DECLARATION_COUNT; ++index) {
        // The largest layout (tangent, two blend sets) has 10 elements. With 8 extra coordinates
        // and the end marker that makes 19, which fits in 20.
        D3DVERTEXELEMENT9 elements[20];
        const int count = BuildVertexDeclarationElements(index, elements);
        ExpectDeclarationLayout(index, elements, count);
    }
}

TEST(VertexDeclarations, FillVertexElementTakesStreamAndOffsetAsBytes)
{
    D3DVERTEXELEMENT9 e;
    // Stream and offset are passed wider than a byte: 0x1FF keeps only 0xFF and 0x123 keeps only
    // 0x23.
    FillVertexElement(&e, 0x1FF, 0x123, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 3);
    EXPECT_EQ(0xFF, e.Stream);
    EXPECT_EQ(0x23, e.Offset);
    EXPECT_EQ(D3DDECLTYPE_FLOAT2, e.Type);
    EXPECT_EQ(D3DDECLUSAGE_TEXCOORD, e.Usage);
    EXPECT_EQ(3, e.UsageIndex);
}

} // namespace
