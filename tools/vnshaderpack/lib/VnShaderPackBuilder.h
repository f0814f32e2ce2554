// Builder of the engine's embedded shader pack: the fixed shaders as
// hand-written shader-model-2.0 tokens, the size tables and code area of
// "VnShaderPack.bin", the archive around it and the C++ source that embeds it.
// Portable C++: built into the host tool vnshaderpack and into the tests.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace Vornel {

enum {
    SHADERPACK_VERTEX_SLOTS = 0x18000,
    SHADERPACK_PIXEL_SLOTS = 0xA200,
    SHADERPACK_CODE_OFFSET = 0x44400,
    SHADERPACK_FIXED_VERTEX_SLOT = 32774,
    SHADERPACK_FIXED_PIXEL_SLOT = 2454,
};

// The fixed shaders' tokens (vs_2_0: v0 through the view constants c6-c9 and
// the projection constants c2-c5 into oPos, colour v1 into oD0; ps_2_0: the
// interpolated colour out).
const uint32_t *FixedVertexShaderTokens(size_t *count);
const uint32_t *FixedPixelShaderTokens(size_t *count);

struct ShaderPackCode {
    bool isVertex;
    uint32_t slot;
    std::vector<uint8_t> bytes;
};

// The unpacked "VnShaderPack.bin" of the given shaders. Empty with a reason
// in error for a slot out of range or twice, a size that is not a multiple
// of 4 or that a u16 cannot hold.
std::vector<uint8_t> BuildShaderPackFile(const std::vector<ShaderPackCode> &shaders, std::string *error);

// The embedded image: the pack file packed into the archive root (zero file
// times), the archive scrambled with the default key and LZ-compressed whole.
// Empty on failure.
std::vector<uint8_t> BuildShaderPackImage(std::string *error);

// The same around any pack file.
std::vector<uint8_t> WrapShaderPackFile(const std::vector<uint8_t> &file, std::string *error);

// The C++ source of the image: a byte array and its size.
std::string ShaderPackImageSource(const std::vector<uint8_t> &image);

} // namespace Vornel
