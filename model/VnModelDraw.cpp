// What stands between a model's data and a draw: the device states of a
// model part, the box test against the view volume, and the per-list
// attribute and offset-position arrays built on first use.
#include "model/VnModelInternal.h"

#include "graphics/VnGraphicsInternal.h"

#include <string.h>

namespace Vornel {

// Pending batched draws are flushed and the lights synced before any device state changes. The
// depth and fill states come from settings, while the shade mode is always 2. The function always
// returns 0.
int SetModelDrawStates(const ModelDrawSettings *settings)
{
    RestoreShaderConstants(0);
    FlushDrawBatch();
    SyncLightsToDevice();
    BeginSceneIfNeeded();
    SetDeviceDepthTest((int)settings->depthTest);
    SetDeviceDepthWrite((int)settings->depthWrite);
    SetDeviceDepthFunc((int)settings->depthFunc);
    uint32_t biasBits;
    // The depth bias goes to the device as the raw bit pattern of the float, copied rather than
    // converted. A bias of 1.0f therefore arrives as that float's bits, not as the integer 1.
    memcpy(&biasBits, &settings->depthBias, sizeof biasBits);
    SetDeviceDepthBias(biasBits);
    SetDeviceShadeMode(2);
    ApplyFogEnableSetting();
    // The same anisotropy value goes to sampler stages 0, 1 and 2.
    for (int stage = 0; stage < 3; ++stage)
        SetSamplerAnisotropy(stage, (int)settings->anisotropy);
    SetDeviceFillMode(settings->wireframe != 0 ? 2 : 3);
    // The model draw sets filters itself: the next filter setting must reach the device.
    g_DeviceStateCache.FilterMode = -1;
    return 0;
}

// The corner is multiplied as a row vector, with m[12] to m[14] as the translation, and then
// divided by w. Each bound it crosses sets one bit. x below area[0] sets 2 and x above area[2]
// sets 1. y below area[1] sets 8 and y above area[3] sets 4. z below 0 sets 32 and z above 1 sets
// 16. A code of 0 means the corner lies inside on every axis.
static int CornerOutCode(const Vector3 &c, const Matrix4 &v, const float *area)
{
    const float *m = v.m;
    float x = c.x * m[0] + c.y * m[4] + c.z * m[8] + m[12];
    float y = c.x * m[1] + c.y * m[5] + c.z * m[9] + m[13];
    float z = c.x * m[2] + c.y * m[6] + c.z * m[10] + m[14];
    float w = c.x * m[3] + c.y * m[7] + c.z * m[11] + m[15];
    float inverse = 1.0f / w;
    x *= inverse;
    y *= inverse;
    z *= inverse;
    // For a negative w, this negation cancels the sign flip of the divide, so x and y become the
    // value over |w|. z keeps the flipped sign.
    if (w < 0.0f) {
        x = -x;
        y = -y;
    }
    int code = 0;
    if (x < area[0])
        code |= 2;
    else if (x > area[2])
        code |= 1;
    if (y < area[1])
        code |= 8;
    else if (y > area[3])
        code |= 4;
    if (z < 0.0f)
        code |= 32;
    else if (z > 1.0f)
        code |= 16;
    return code;
}

// The function returns 0 at the first corner that lies fully inside. It returns 1 only when all
// eight corners share an out bit, that is, all of them lie beyond the same bound. If four corners
// have bit 2 and four have bit 1, the common code is 0, and the box counts as visible even if it
// misses the view.
int BoxOutsideFrustum(const Vector3 *corners)
{
    const Matrix4 &v = g_DrawSettings.Transforms.ViewProjScreen;
    int common = ~0;
    for (int i = 0; i < 8; ++i) {
        int code = CornerOutCode(corners[i], v, g_DrawSettings.DrawAreaF);
        if (code == 0)
            return 0;
        common &= code;
    }
    return common != 0 ? 1 : 0;
}

// A list without uv sets still gets room for the lighting's second
// coordinate pair at bytes 64 to 71.
static int32_t AttributeBlockSize(const ModelMesh *mesh)
{
    // Three uv sets give 64 + 48 = 112 bytes per block. Zero or one set gives 80 bytes.
    return 64 + 16 * (mesh->uvSetCount > 1 ? mesh->uvSetCount : 1);
}

int BuildTriangleListAttributeArray(ModelTriangleList *list)
{
    // A built array is kept as it is. Only DropListVertexArrays makes the next call build it
    // again.
    if (list->attributeArray != nullptr)
        return 1;
    if (!VertexRefsInMesh(list, list->mesh))
        return 0;
    const ModelMesh *mesh = list->mesh;
    int32_t blockSize = AttributeBlockSize(mesh);
    // Each block holds the position at byte 0, the normal at 12, the diffuse colour at 24 and the
    // specular colour at 28. Uv set k sits at 32 + 16k as u and v, followed by two floats of 1.0.
    uint8_t *array = (uint8_t *)TrackedAllocChecked((uint64_t)list->vertexCount * (uint64_t)blockSize);
    if (array == nullptr)
        return 0;
    list->attributeBlockSize = (uint16_t)blockSize;
    list->attributeArray = array;
    const float one = 1.0f;
    for (int32_t i = 0; i < list->vertexCount; ++i) {
        uint8_t *block = array + (size_t)blockSize * (size_t)i;
        const uint8_t *vertex = mesh->vertices + (size_t)mesh->vertexStride * (size_t)list->vertexRefs[i];
        memcpy(block + 24, vertex + offsetof(ModelMeshVertexHead, diffuse), 4);
        memcpy(block + 28, vertex + offsetof(ModelMeshVertexHead, specular), 4);
        for (int32_t k = 0; k < mesh->uvSetCount; ++k) {
            memcpy(block + 32 + 16 * k, vertex + sizeof(ModelMeshVertexHead) + 8 * k, 8);
            memcpy(block + 40 + 16 * k, &one, 4);
            memcpy(block + 44 + 16 * k, &one, 4);
        }
    }
    // Skinned lists get position and normal from the skinning step.
    if (list->vertexKind == MODEL_VERTEX_RIGID) {
        // Rigid source vertices are read back to back at the ModelSourceVertexRigid size from the
        // aligned start. Entry i belongs to the list's vertex i.
        const uint8_t *source = AlignedSourceVertices(list);
        for (int32_t i = 0; i < list->vertexCount; ++i) {
            const ModelSourceVertexRigid *s = (const ModelSourceVertexRigid *)(source + sizeof(ModelSourceVertexRigid) * i);
            uint8_t *block = array + (size_t)blockSize * (size_t)i;
            memcpy(block, s->position, 12);
            memcpy(block + 12, s->normal, 12);
        }
    }
    return 1;
}

int BuildTriangleListOffsetPositions(ModelTriangleList *list)
{
    if (list->offsetPositions != nullptr)
        return 1;
    if (!VertexRefsInMesh(list, list->mesh))
        return 0;
    // The 16 spare bytes let the start be rounded up to a 16-byte boundary. Each vertex then takes
    // 16 bytes: x, y, z and a fourth float that is not written.
    void *memory = TrackedAllocChecked(16 * (uint64_t)list->vertexCount + 16);
    if (memory == nullptr)
        return 0;
    list->offsetPositions = memory;
    // For skinned kinds the memory is only reserved here and left unfilled.
    if (list->vertexKind == MODEL_VERTEX_RIGID) {
        float *out = (float *)(((uintptr_t)memory + 15) & ~(uintptr_t)15);
        const ModelSourceVertexRigid *source = (const ModelSourceVertexRigid *)AlignedSourceVertices(list);
        // Each position is pushed outward along its normal by the material's edge size. With
        // position (1, 0, 0), normal (0, 1, 0) and edge 0.5, the result is (1, 0.5, 0). A mesh
        // without a material uses an edge of 0, so positions are copied unchanged.
        float edge = list->mesh->material != nullptr ? list->mesh->material->edgeSize : 0.0f;
        for (int32_t i = 0; i < list->vertexCount; ++i)
            for (int a = 0; a < 3; ++a) {
                float push = source[i].normal[a] * edge;
                out[4 * i + a] = source[i].position[a] + push;
            }
    }
    return 1;
}

void DropListVertexArrays(ModelTriangleList *list)
{
    // Both pointers are set to null after freeing, so the next build call allocates them again.
    void **arrays[] = {&list->attributeArray, &list->offsetPositions};
    for (void **array : arrays) {
        if (*array != nullptr)
            TrackedFree(*array);
        *array = nullptr;
    }
}

// The cast truncates toward zero, so -1.7 gives -1 and 2.9 gives 2.
int32_t ModelFloatToInt(float v) { return (int32_t)v; }

int ModelDrawNoOp() { return 0; }

} // namespace Vornel
