// Programmable shaders of the device layer: the embedded shader pack, the
// fixed shaders, the model vertex declarations, the luminance volume texture
// and shader handles. Engine-internal (included by VnGraphicsInternal.h).
#pragma once

#include "graphics/VnGraphics.h"

namespace Vornel {

const int32_t SHADER_VERTEX_SLOTS = 0x18000;
const int32_t SHADER_PIXEL_SLOTS = 0xA200;
const int32_t SHADER_PACK_CODE_OFFSET = 0x44400;
const int32_t FIXED_VERTEX_SHADER_SLOT = 32774;
const int32_t FIXED_PIXEL_SHADER_SLOT = 2454;
const int32_t VERTEX_DECLARATION_COUNT = 54;
const int32_t LUMINANCE_VOLUME_SIZE = 128;
const int32_t SHADER_HANDLE_SLOTS = 4096;
const int32_t SHADER_HANDLE_KIND = 12;

struct ShaderRecord {
    int32_t Check;
    int32_t Handle;
    int32_t IsVertex;          // 1 vertex, 0 pixel
    const uint8_t *Code;       // the copy after the record
    IUnknown *DeviceShader;    // IDirect3DVertexShader9 or IDirect3DPixelShader9
    int32_t ConstantCount;
    const uint8_t *ConstantInfo; // inside the copy, or null
    int32_t CodeSize;
};

struct ShaderHandleTable {
    ShaderRecord *Records[SHADER_HANDLE_SLOTS];
    int32_t LiveCount;
    int32_t UsedLength;  // one past the highest slot filled since the table was last empty
    int32_t NextCheck;   // 0 to 2047
};

struct ShaderSystem {
    int32_t InUse;
    // The unpacked archive image and pack; kept across device rebuilds,
    // freed by the graphics shut-down.
    uint8_t *ArchiveImage;
    uint8_t *Pack;
    int32_t PackSize;
    const uint8_t *VertexCode[SHADER_VERTEX_SLOTS]; // null: empty slot
    const uint8_t *PixelCode[SHADER_PIXEL_SLOTS];
    IDirect3DVertexShader9 *VertexShaders[SHADER_VERTEX_SLOTS];
    IDirect3DPixelShader9 *PixelShaders[SHADER_PIXEL_SLOTS];
    IDirect3DVertexDeclaration9 *Declarations[VERTEX_DECLARATION_COUNT];
    ShaderHandleTable Handles;
};
extern ShaderSystem g_Shaders;

// The pack image compiled into the program (generated at build time).
extern const uint8_t g_ShaderPackImage[];
extern const uint32_t g_ShaderPackImageSize;

// Unpacks the embedded pack once: 1 when it is unpacked (now or before), 0 on failure.
int LoadShaderPack();
// The same from any compressed archive image; nothing is kept on failure.
int LoadShaderPackFrom(const uint8_t *image, uint32_t imageSize);
int ReleaseShaderPack();

int SetupProgrammableShaders();
int AreProgrammableShadersInUse();
int CreateVertexDeclarations();
int ReleaseVertexDeclarations();
int ReleaseShaderObjects();
int CreateLuminanceVolumeTexture();
// The volume's texel (x, y, z) as 0xFFRRGGBB: the colour (2x, 2y, 2z) at full
// value, hue and saturation kept; white for the near-black texels.
uint32_t LuminanceTexel(int x, int y, int z);
int FillVertexElement(D3DVERTEXELEMENT9 *element, int stream, int offset, int type, int method, int usage,
                      int usageIndex);
// The elements of declaration tangent x 27 + skin x 9 + extra, end marker
// included (at most 19); returns their count.
int BuildVertexDeclarationElements(int index, D3DVERTEXELEMENT9 *elements);

int CreateShaderHandle(int isVertex, const void *bytecode, int byteLength);
int ReleaseShaderHandle(int handle);
int DeleteAllShaderHandles();
// The record of a live handle, or null.
ShaderRecord *GetShaderRecord(int handle);
// Device shaders of every handle, for the image device-object operations
// around a device rebuild.
void ReleaseShaderHandleDeviceShaders();
void RecreateShaderHandleDeviceShaders();

// Shader constants (kept by the device state cache).
int WriteVertexShaderConstants(int first, const float *data, int count);
int WritePixelShaderConstants(int first, const float *data, int count);

// The user's constant set: six saved ranges, each held at its registers
// and sent from its start while its count is non-zero. Nothing in the
// engine saves a range yet.
enum UserConstantRange {
    USER_VERTEX_FLOAT, USER_VERTEX_INT, USER_VERTEX_BOOL,
    USER_PIXEL_FLOAT, USER_PIXEL_INT, USER_PIXEL_BOOL,
    USER_CONSTANT_RANGES
};
const int32_t USER_INT_CONSTANT_COUNT = 16;
const int32_t USER_BOOL_CONSTANT_COUNT = 16;
struct UserShaderConstants {
    int32_t Start[USER_CONSTANT_RANGES], Count[USER_CONSTANT_RANGES];
    float VertexFloat[SHADER_CONSTANT_COUNT][4];
    int VertexInt[USER_INT_CONSTANT_COUNT][4];
    BOOL VertexBool[USER_BOOL_CONSTANT_COUNT];
    float PixelFloat[SHADER_CONSTANT_COUNT][4];
    int PixelInt[USER_INT_CONSTANT_COUNT][4];
    BOOL PixelBool[USER_BOOL_CONSTANT_COUNT];
};
extern UserShaderConstants g_UserShaderConstants;

} // namespace Vornel
