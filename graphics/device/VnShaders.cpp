// Programmable shaders next to the fixed-function pipeline: the two fixed
// shaders from the pack, the 54 model vertex declarations, the luminance
// volume texture and shader handles. Nothing in the engine binds them.
#include "graphics/VnGraphicsInternal.h"

#include <string.h>

namespace Vornel {

namespace {

// Null when no device exists, so every caller checks it.
IDirect3DDevice9 *Device() { return g_GraphicsDevice.Device; }

// Releases the object and nulls the pointer, so a repeated release does nothing.
template <class T> void ReleaseSlot(T **object)
{
    if (*object) {
        (*object)->Release();
        *object = nullptr;
    }
}

// The cache forgets them too, or the next cached set would be skipped as
// already in force.
void UnbindShaders()
{
    if (Device()) {
        Device()->SetVertexShader(nullptr);
        Device()->SetPixelShader(nullptr);
    }
    g_DeviceStateCache.VertexShader = nullptr;
    g_DeviceStateCache.PixelShader = nullptr;
}

// Returns null when there is no device or creation fails; otherwise the caller holds the new
// reference.
IUnknown *CreateDeviceShader(int isVertex, const void *code)
{
    IDirect3DDevice9 *device = Device();
    if (!device)
        return nullptr;
    if (isVertex) {
        IDirect3DVertexShader9 *shader = nullptr;
        return SUCCEEDED(device->CreateVertexShader((const DWORD *)code, &shader)) ? shader : nullptr;
    }
    IDirect3DPixelShader9 *shader = nullptr;
    return SUCCEEDED(device->CreatePixelShader((const DWORD *)code, &shader)) ? shader : nullptr;
}

} // namespace

int AreProgrammableShadersInUse() { return g_Shaders.InUse; }

int SetupProgrammableShaders()
{
    ShaderSystem &s = g_Shaders;
    const GraphicsDevice &g = g_GraphicsDevice;
    // Earlier shaders are dropped first, which also clears InUse.
    ReleaseShaderObjects();
    s.InUse = 0;
    // Requires both vertex and pixel shader 2.0; the pack is loaded on first use.
    if (g.VertexShader20Usable && g.PixelShader20Usable) {
        s.InUse = 1;
        if (!s.Pack && !LoadShaderPack()) {
            AppendLog("シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
            s.InUse = 0;
        }
    }
    if (s.InUse) {
        const uint8_t *vertex = s.VertexCode[FIXED_VERTEX_SHADER_SLOT];
        const uint8_t *pixel = s.PixelCode[FIXED_PIXEL_SHADER_SLOT];
        // Both are attempted; either failure leaves the fixed-function pipeline.
        if (!vertex || FAILED(Device()->CreateVertexShader((const DWORD *)vertex,
                                                           &s.VertexShaders[FIXED_VERTEX_SHADER_SLOT])))
            s.InUse = 0;
        if (!pixel || FAILED(Device()->CreatePixelShader((const DWORD *)pixel,
                                                         &s.PixelShaders[FIXED_PIXEL_SHADER_SLOT])))
            s.InUse = 0;
    }
    AppendLog(s.InUse ? "プログラマブルシェーダーを使用します\n" : "プログラマブルシェーダーを使用しません\n");
    // Constant register 0 is written on both paths, whether or not shaders are in use.
    const float vertexZero[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    const float pixelZero[4] = {0.0f, 0.5f, 1.0f, 2.0f};
    WriteVertexShaderConstants(0, vertexZero, 1);
    WritePixelShaderConstants(0, pixelZero, 1);
    return 0;
}

int ReleaseShaderObjects()
{
    ShaderSystem &s = g_Shaders;
    // Without its shaders the device is back on the fixed-function pipeline,
    // also for a later start that lands on the software path.
    s.InUse = 0;
    // Without a device only the flag changes.
    if (!Device())
        return 0;
    UnbindShaders();
    for (auto &shader : s.PixelShaders)
        ReleaseSlot(&shader);
    for (auto &shader : s.VertexShaders)
        ReleaseSlot(&shader);
    return 0;
}

// ---- Vertex declarations ----

int FillVertexElement(D3DVERTEXELEMENT9 *element, int stream, int offset, int type, int method, int usage,
                      int usageIndex)
{
    // Stream and offset keep only their low 8 bits; the 0xFF stream of the end marker passes
    // through unchanged.
    element->Stream = (WORD)(uint8_t)stream;
    element->Offset = (WORD)(uint8_t)offset;
    element->Type = (BYTE)type;
    element->Method = (BYTE)method;
    element->Usage = (BYTE)usage;
    element->UsageIndex = (BYTE)usageIndex;
    return 0;
}

int BuildVertexDeclarationElements(int index, D3DVERTEXELEMENT9 *elements)
{
    // Model vertices: position, the skin's blend indices and weights (one
    // set per bone group), the normal (and with tangents the two more
    // frame vectors), two colours, then the extra coordinate sets.
    const int tangent = index / 27, skin = index / 9 % 3, extra = index % 9;
    struct Part {
        int type, usage, usageIndex, size;
    };
    Part parts[12];
    int count = 0;
    parts[count++] = {D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12};
    for (int i = 0; i < skin; ++i)
        parts[count++] = {D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, i, 4};
    for (int i = 0; i < skin; ++i)
        parts[count++] = {D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, i, 16};
    for (int i = 0; i < (tangent ? 3 : 1); ++i)
        parts[count++] = {D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, i, 12};
    parts[count++] = {D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4};
    parts[count++] = {D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4};
    int offset = 0, n = 0;
    for (int i = 0; i < count; ++i, ++n) {
        FillVertexElement(&elements[n], 0, offset, parts[i].type, D3DDECLMETHOD_DEFAULT, parts[i].usage,
                          parts[i].usageIndex);
        offset += parts[i].size;
    }
    for (int k = 0; k < extra; ++k, ++n)
        FillVertexElement(&elements[n], 0, offset + 16 * k, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT,
                          D3DDECLUSAGE_TEXCOORD, k);
    FillVertexElement(&elements[n], 0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0);
    // The count includes the end marker: at most 10 parts, 8 extra sets and the marker, which is
    // 19 of the 20 elements callers provide.
    return n + 1;
}

int CreateVertexDeclarations()
{
    // Existing declarations are released first, so a second call replaces them.
    ReleaseVertexDeclarations();
    if (!Device())
        return 0;
    for (int i = 0; i < VERTEX_DECLARATION_COUNT; ++i) {
        D3DVERTEXELEMENT9 elements[20];
        BuildVertexDeclarationElements(i, elements);
        Device()->CreateVertexDeclaration(elements, &g_Shaders.Declarations[i]);
    }
    return 0;
}

int ReleaseVertexDeclarations()
{
    if (Device()) {
        // Shaders and the declaration are unbound before release, and the cache is cleared so the
        // next set is not skipped.
        UnbindShaders();
        Device()->SetVertexDeclaration(nullptr);
    }
    g_DeviceStateCache.VertexDeclaration = nullptr;
    for (auto &declaration : g_Shaders.Declarations)
        ReleaseSlot(&declaration);
    return 0;
}

// ---- Luminance volume texture ----

uint32_t LuminanceTexel(int x, int y, int z)
{
    // The corner where every coordinate is below 8 is pure white.
    if (x < 8 && y < 8 && z < 8)
        return 0xFFFFFFFFu;
    int c[3] = {2 * x, 2 * y, 2 * z};
    // A small sort of channel indices by value, largest first.
    int order[3] = {0, 1, 2}; // largest first
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2 - i; ++j)
            if (c[order[j]] < c[order[j + 1]]) {
                const int t = order[j];
                order[j] = order[j + 1];
                order[j + 1] = t;
            }
    const int max = c[order[0]], mid = c[order[1]], min = c[order[2]];
    int out[3] = {255, 255, 255};
    // The largest channel stays 255, the smallest becomes 255 minus the saturation, and the middle
    // one is interpolated. For (16,8,4), c is (32,16,8): saturation 191, fraction 85, giving
    // 0xFFFF8040 with x as red. Equal channels stay white.
    if (max > min) {
        const int saturation = (max - min) * 255 / max;
        const int fraction = (mid - min) * 255 / (max - min);
        out[order[2]] = 255 - saturation;
        out[order[1]] = 255 - saturation * (255 - fraction) / 255;
    }
    return 0xFF000000u | (uint32_t)out[0] << 16 | (uint32_t)out[1] << 8 | (uint32_t)out[2];
}

int CreateLuminanceVolumeTexture()
{
    IDirect3DDevice9 *device = Device();
    if (!device)
        return -1;
    IDirect3DVolumeTexture9 *&texture = g_GraphicsDevice.LuminanceVolume;
    ReleaseSlot(&texture);
    const UINT n = LUMINANCE_VOLUME_SIZE;
    // A default-pool texture cannot be locked, so a system-memory copy is filled and sent with
    // UpdateTexture. Each failure releases what was made and returns AppendLog's value.
    if (FAILED(device->CreateVolumeTexture(n, n, n, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr))) {
        texture = nullptr;
        return AppendLog("RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n");
    }
    IDirect3DVolumeTexture9 *source = nullptr;
    if (FAILED(device->CreateVolumeTexture(n, n, n, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &source, nullptr))) {
        ReleaseSlot(&texture);
        return AppendLog(
            "RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャの作成に失敗しました\n");
    }
    D3DLOCKED_BOX box = {};
    if (FAILED(source->LockBox(0, &box, nullptr, 0))) {
        source->Release();
        ReleaseSlot(&texture);
        return AppendLog(
            "RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャのロックに失敗しました\n");
    }
    for (int z = 0; z < (int)n; ++z)
        for (int y = 0; y < (int)n; ++y) {
            // Rows are addressed through the locked slice and row pitches, not through n.
            uint32_t *row = (uint32_t *)((uint8_t *)box.pBits + (size_t)z * box.SlicePitch + (size_t)y * box.RowPitch);
            for (int x = 0; x < (int)n; ++x)
                row[x] = LuminanceTexel(x, y, z);
        }
    source->UnlockBox(0);
    device->UpdateTexture(source, texture);
    source->Release();
    return 0;
}

// ---- Shader handles ----

ShaderRecord *GetShaderRecord(int handle)
{
    // A handle packs the slot in bits 0-15, the 11-bit check in bits 16-26 and the kind in bits
    // 27-30. Slot 5 with check 3 is 5 | 3<<16 | kind<<27.
    if (handle < 0 || (handle >> 27 & 15) != SHADER_HANDLE_KIND || (handle & 0xFFFF) >= SHADER_HANDLE_SLOTS)
        return nullptr;
    ShaderRecord *r = g_Shaders.Handles.Records[handle & 0xFFFF];
    // The check must match, so a handle kept after its slot is reused fails until the counter
    // cycles back.
    return r && r->Check == (handle >> 16 & 0x7FF) ? r : nullptr;
}

int CreateShaderHandle(int isVertex, const void *bytecode, int byteLength)
{
    ShaderHandleTable &t = g_Shaders.Handles;
    // Returns -1 when shaders are not in use or there is no code.
    if (!g_Shaders.InUse || !bytecode || byteLength <= 0)
        return -1;
    if (t.LiveCount >= SHADER_HANDLE_SLOTS)
        AbortWithLog("シェーダーハンドルの数が許容量を超えました終了します");
    IUnknown *shader = CreateDeviceShader(isVertex, bytecode);
    if (!shader) {
        if (isVertex)
            AppendLog("頂点シェーダーの作成に失敗しました\n");
        return -1;
    }
    // Appends past the used range, or else scans from 0 for a free slot. One exists, because
    // LiveCount is below the slot count.
    int slot = t.UsedLength;
    if (slot >= SHADER_HANDLE_SLOTS)
        for (slot = 0; t.Records[slot]; ++slot) {
        }
    // The record and its bytecode copy come from one allocation, with the copy directly after the
    // record.
    ShaderRecord *r = (ShaderRecord *)TrackedAllocZero((int)sizeof(ShaderRecord) + byteLength, __FILE__, __LINE__);
    if (!r) {
        shader->Release();
        AbortWithLog("メモリの確保に失敗しました");
    }
    uint8_t *copy = (uint8_t *)(r + 1);
    memcpy(copy, bytecode, (size_t)byteLength);
    r->IsVertex = isVertex ? 1 : 0;
    r->Code = copy;
    r->CodeSize = byteLength;
    r->DeviceShader = shader;
    // A comment right after the version token carries the constant table;
    // its count and entries are read only where the comment covers them.
    if (byteLength >= 8) {
        uint32_t token;
        memcpy(&token, copy + 4, 4);
        const int64_t covered = 8 + 4 * (int64_t)(token >> 16 & 0x7FFF);
        if ((token & 0xFFFF) == 0xFFFE && covered <= byteLength && covered >= 40) {
            uint32_t count;
            memcpy(&count, copy + 24, 4);
            if (40 + (int64_t)count * 20 <= covered) {
                r->ConstantCount = (int32_t)count;
                r->ConstantInfo = copy + 40;
            }
        }
    }
    r->Check = t.NextCheck;
    // The check counter cycles 0..2047, which fits its 11 bits.
    t.NextCheck = t.NextCheck >= 2047 ? 0 : t.NextCheck + 1;
    r->Handle = slot | SHADER_HANDLE_KIND << 27 | r->Check << 16;
    t.Records[slot] = r;
    t.LiveCount++;
    // UsedLength grows only when the slot was appended at the end.
    if (slot == t.UsedLength)
        t.UsedLength++;
    return r->Handle;
}

int ReleaseShaderHandle(int handle)
{
    ShaderHandleTable &t = g_Shaders.Handles;
    ShaderRecord *r = GetShaderRecord(handle);
    if (!r)
        return -1;
    const int slot = handle & 0xFFFF;
    if (r->DeviceShader)
        r->DeviceShader->Release();
    t.LiveCount--;
    t.Records[slot] = nullptr;
    // Releasing the last used slot shrinks the range past trailing empty slots: with records at 0
    // and 2, releasing 2 leaves UsedLength 1.
    if (slot == t.UsedLength - 1) {
        int used = slot;
        while (used > 0 && !t.Records[used - 1])
            --used;
        t.UsedLength = t.LiveCount == 0 ? 0 : used;
    }
    TrackedFree(r);
    return 0;
}

int DeleteAllShaderHandles()
{
    ShaderHandleTable &t = g_Shaders.Handles;
    // Walking from the end lets each release shrink UsedLength as it goes.
    for (int i = t.UsedLength - 1; i >= 0; --i)
        if (t.Records[i])
            ReleaseShaderHandle(t.Records[i]->Handle);
    return 0;
}

void ReleaseShaderHandleDeviceShaders()
{
    ShaderHandleTable &t = g_Shaders.Handles;
    // Only the device shaders are dropped; records and bytecode stay, so
    // RecreateShaderHandleDeviceShaders can rebuild from the copies.
    for (int i = 0; i < t.UsedLength; ++i)
        if (t.Records[i])
            ReleaseSlot(&t.Records[i]->DeviceShader);
}

void RecreateShaderHandleDeviceShaders()
{
    ShaderHandleTable &t = g_Shaders.Handles;
    // Only records without a device shader are rebuilt. A failed creation leaves the record null
    // and it is tried again on the next call.
    for (int i = 0; i < t.UsedLength; ++i)
        if (t.Records[i] && !t.Records[i]->DeviceShader)
            t.Records[i]->DeviceShader = CreateDeviceShader(t.Records[i]->IsVertex, t.Records[i]->Code);
}

} // namespace Vornel
