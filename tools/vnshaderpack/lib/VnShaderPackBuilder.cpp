// Builder of the embedded shader pack.
#include "VnShaderPackBuilder.h"

#include "tools/vnapack/lib/VnArchiveWriter.h"

#include <stdio.h>

namespace Vornel {

namespace {

// Token pieces of shader model 2.0 bytecode.
constexpr uint32_t Instruction(uint32_t opcode, uint32_t length) { return opcode | length << 24; }
// Register token: type bits 0-2 at 28, bits 3-4 at 11.
constexpr uint32_t Register(uint32_t type, uint32_t number)
{
    // Example: REG_COLOROUT 8 has no low bits and 8 << 8 = 0x800, so its token is 0x80000800 |
    // number; the top bit marks a parameter token.
    return 0x80000000u | (type & 7) << 28 | (type & 0x18) << 8 | number;
}
// The write mask takes bits 16-19, one per component: 1 x, 2 y, 4 z, 8 w.
constexpr uint32_t Dest(uint32_t type, uint32_t number, uint32_t mask = 0xF) { return Register(type, number) | mask << 16; }
constexpr uint32_t Source(uint32_t type, uint32_t number) { return Register(type, number) | 0xE4u << 16; } // .xyzw

// Opcodes, register types and usages as the bytecode numbers them. An instruction's length field
// counts the parameter tokens after it: 2 for mov and dcl, 3 for dp4.
enum : uint32_t {
    OP_MOV = 1, OP_DP4 = 9, OP_DCL = 31, OP_END = 0xFFFF,
    REG_TEMP = 0, REG_INPUT = 1, REG_CONST = 2, REG_RASTOUT = 4, REG_ATTROUT = 5, REG_COLOROUT = 8,
    USAGE_POSITION = 0, USAGE_COLOR = 10,
    DCL_TOKEN = 0x80000000u,
};

// One dp4 writes one component, so four of them with masks 1, 2, 4 and 8 fill a whole vector, each
// dotting the source with one constant register.
#define VN_DP4(dest, src, constant) Instruction(OP_DP4, 3), dest, src, Source(REG_CONST, constant)

// The view product goes fully into r0 before any oPos row, since each projection row reads all
// four components of r0.
const uint32_t kVertexShader[] = {
    0xFFFE0200u, // vs_2_0
    Instruction(OP_DCL, 2), DCL_TOKEN | USAGE_POSITION, Dest(REG_INPUT, 0),
    Instruction(OP_DCL, 2), DCL_TOKEN | USAGE_COLOR, Dest(REG_INPUT, 1),
    // View space: r0 = v0 x view (c6-c9 hold its columns).
    VN_DP4(Dest(REG_TEMP, 0, 1), Source(REG_INPUT, 0), 6),
    VN_DP4(Dest(REG_TEMP, 0, 2), Source(REG_INPUT, 0), 7),
    VN_DP4(Dest(REG_TEMP, 0, 4), Source(REG_INPUT, 0), 8),
    VN_DP4(Dest(REG_TEMP, 0, 8), Source(REG_INPUT, 0), 9),
    // Clip space: oPos = r0 x projection (c2-c5).
    VN_DP4(Dest(REG_RASTOUT, 0, 1), Source(REG_TEMP, 0), 2),
    VN_DP4(Dest(REG_RASTOUT, 0, 2), Source(REG_TEMP, 0), 3),
    VN_DP4(Dest(REG_RASTOUT, 0, 4), Source(REG_TEMP, 0), 4),
    VN_DP4(Dest(REG_RASTOUT, 0, 8), Source(REG_TEMP, 0), 5),
    Instruction(OP_MOV, 2), Dest(REG_ATTROUT, 0), Source(REG_INPUT, 1),
    OP_END,
};

const uint32_t kPixelShader[] = {
    0xFFFF0200u, // ps_2_0
    Instruction(OP_DCL, 2), DCL_TOKEN, Dest(REG_INPUT, 0),
    Instruction(OP_MOV, 2), Dest(REG_COLOROUT, 0), Source(REG_INPUT, 0),
    OP_END,
};

#undef VN_DP4

// Little-endian, four bytes per token: 0x0000FFFF becomes FF FF 00 00.
std::vector<uint8_t> TokenBytes(const uint32_t *tokens, size_t count)
{
    std::vector<uint8_t> bytes(count * 4);
    for (size_t i = 0; i < count; i++)
        for (int b = 0; b < 4; b++)
            bytes[i * 4 + b] = (uint8_t)(tokens[i] >> (8 * b));
    return bytes;
}

// Callers may pass no error string; the text is then dropped.
void Fail(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
}

} // namespace

// The count comes from the static array's size, and the pointer stays valid for the whole run.
const uint32_t *FixedVertexShaderTokens(size_t *count)
{
    *count = sizeof kVertexShader / sizeof kVertexShader[0];
    return kVertexShader;
}

const uint32_t *FixedPixelShaderTokens(size_t *count)
{
    *count = sizeof kPixelShader / sizeof kPixelShader[0];
    return kPixelShader;
}

std::vector<uint8_t> BuildShaderPackFile(const std::vector<ShaderPackCode> &shaders, std::string *error)
{
    // One pointer per slot, vertex slots first: it finds duplicates and lets the output follow
    // slot order whatever order the input has.
    std::vector<const ShaderPackCode *> bySlot(SHADERPACK_VERTEX_SLOTS + SHADERPACK_PIXEL_SLOTS, nullptr);
    for (const ShaderPackCode &s : shaders) {
        const uint32_t slotCount = s.isVertex ? SHADERPACK_VERTEX_SLOTS : SHADERPACK_PIXEL_SLOTS;
        const std::string what = std::string(s.isVertex ? "vertex" : "pixel") + " slot " + std::to_string(s.slot);
        // The range is checked before the index is formed, so bySlot is never indexed past its
        // end.
        if (s.slot >= slotCount)
            return Fail(error, what + " is out of range"), std::vector<uint8_t>();
        // Code pointers must stay DWORD-aligned and sizes fit the u16 tables.
        if (s.bytes.empty() || s.bytes.size() % 4 != 0 || s.bytes.size() > 0xFFFF)
            return Fail(error, what + ": size " + std::to_string(s.bytes.size()) + " is not a multiple of 4 in 4..65532"),
                   std::vector<uint8_t>();
        // Example: pixel slot 2454 lands at 0x18000 + 2454 = 100758, with its size at bytes 201516
        // and 201517.
        const size_t index = (s.isVertex ? 0 : SHADERPACK_VERTEX_SLOTS) + s.slot;
        if (bySlot[index])
            return Fail(error, what + " is given twice"), std::vector<uint8_t>();
        bySlot[index] = &s;
    }
    // The size table holds two bytes per slot: (0x18000 + 0xA200) × 2 = 0x44400, exactly the code
    // offset, so the code area starts right after it. Unused slots keep size zero.
    std::vector<uint8_t> pack(SHADERPACK_CODE_OFFSET, 0);
    for (size_t index = 0; index < bySlot.size(); index++) {
        if (!bySlot[index])
            continue;
        const std::vector<uint8_t> &code = bySlot[index]->bytes;
        // Sizes go low byte first. Code is appended in slot order, one shader after another, with
        // no offsets stored.
        pack[index * 2] = (uint8_t)code.size();
        pack[index * 2 + 1] = (uint8_t)(code.size() >> 8);
        pack.insert(pack.end(), code.begin(), code.end());
    }
    return pack;
}

std::vector<uint8_t> BuildShaderPackImage(std::string *error)
{
    size_t vertexCount = 0, pixelCount = 0;
    const uint32_t *vertex = FixedVertexShaderTokens(&vertexCount);
    const uint32_t *pixel = FixedPixelShaderTokens(&pixelCount);
    // The two fixed shaders go to their fixed slots; every other slot stays empty.
    const std::vector<ShaderPackCode> shaders = {
        {true, SHADERPACK_FIXED_VERTEX_SLOT, TokenBytes(vertex, vertexCount)},
        {false, SHADERPACK_FIXED_PIXEL_SLOT, TokenBytes(pixel, pixelCount)},
    };
    const std::vector<uint8_t> file = BuildShaderPackFile(shaders, error);
    // An empty file already carries its reason in error.
    return file.empty() ? file : WrapShaderPackFile(file, error);
}

std::vector<uint8_t> WrapShaderPackFile(const std::vector<uint8_t> &file, std::string *error)
{
    // The writer packs the file (its size tables are mostly zeros), so the
    // entry is a packed one; file times stay zero for identical output.
    VnaWriterItem root;
    root.isFolder = true;
    VnaWriterItem &entry = VnaAddPath(root, "VnShaderPack.bin", file);
    entry.creationTime = entry.accessTime = entry.writeTime = 0;
    std::vector<uint8_t> archive;
    // Default options: version 4, packing on, no password and not the fallback key, so the
    // built-in key scrambles it.
    if (VnaWriteArchive(root, VnaWriterOptions(), archive) != 0) {
        Fail(error, "the archive cannot be written");
        return {};
    }
    // An archive no smaller than the file shows that the entry went in unpacked.
    if (archive.size() >= file.size()) {
        Fail(error, "the pack file was not packed");
        return {};
    }
    // The scrambled archive is then compressed again as a whole.
    return VnaCompress(archive.data(), archive.size());
}

std::string ShaderPackImageSource(const std::vector<uint8_t> &image)
{
    std::string s = "// Generated by vnshaderpack at build time: the engine's shader pack.\n"
                    "#include <stdint.h>\n\n"
                    "namespace Vornel {\n\n"
                    "extern const uint8_t g_ShaderPackImage[" +
                    std::to_string(image.size()) + "] = {\n";
    // The widest cell, "255," plus its terminator, takes five bytes.
    char cell[8];
    for (size_t i = 0; i < image.size(); i++) {
        snprintf(cell, sizeof cell, "%u,", (unsigned)image[i]);
        s += cell;
        // A line break follows every twentieth value and the last one.
        s += (i % 20 == 19 || i + 1 == image.size()) ? "\n" : "";
    }
    // Both are declared extern because a namespace-scope const otherwise has internal linkage and
    // could not be reached from other files.
    s += "};\nextern const uint32_t g_ShaderPackImageSize = " + std::to_string(image.size()) + ";\n\n} // namespace Vornel\n";
    return s;
}

} // namespace Vornel
