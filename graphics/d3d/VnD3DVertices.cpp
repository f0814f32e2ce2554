// Caller-built vertices drawn on the Direct3D path, plain or indexed, in
// one device call each: the batch is emptied first so that the caller's
// primitives land above everything drawn before.
#include "graphics/VnGraphicsInternal.h"

#include <utility>

namespace Vornel {

namespace {

const uint32_t SCENE_VERTEX_FLAGS = 0x18F8;
const uint32_t LIT_VERTEX_FLAGS = 0x1EF8;
const uint32_t SCREEN_VERTEX_FLAGS = 0x1078;
const uint32_t QUAD_MODE_FLAGS = DRAWFLAG_USER_ADDRESSING;
const uint32_t SCENE_DEPTH_FLAGS = DRAWFLAG_FOG | DRAWFLAG_SCENE_DEPTH;
const DWORD SCENE_TEX_FVF = 0x142;
const DWORD LIT_SCENE_FVF = 0x2D2;
const DWORD SCREEN_TEX_FVF = 0x144;

struct UserDraw {
    const void *Vertices;
    int VertexCount;
    const uint16_t *Indices; // null: a plain draw
    int IndexCount;
    int Type;
    DWORD Fvf;
    UINT Stride;
};

// The state of a user-vertex draw: no blend image on the stages, the
// image's first texture or none. Returns -1 without a device.
int PrepareUserDraw(ImageRecord *image, uint32_t flags)
{
    if (g_GraphicsDevice.Device == nullptr)
        return -1;
    FlushVertexBatch();
    BeginSceneIfNeeded();
    DeviceStateCache &c = g_DeviceStateCache;
    if (c.BlendTexture != nullptr || c.Force) {
        FlushVertexBatch();
        c.BlendTexture = nullptr;
        c.BlendDirty = 1;
    }
    const void *format = nullptr;
    IDirect3DBaseTexture9 *texture = nullptr;
    if (image != nullptr) {
        SharedImageData *data = image->Shared;
        format = &data->Flags;
        texture = data->TileCount > 0 ? SharedImageTiles(data)[0].Texture : nullptr;
        SwitchDrawTexture(texture);
    }
    PrepareDrawState(format, texture, flags);
    return 0;
}

// A count that makes no primitive (a strip of one vertex) sends nothing:
// the device would read far past the caller's array.
int SendUserDraw(const UserDraw &d)
{
    DeviceStateCache &c = g_DeviceStateCache;
    IDirect3DDevice9 *device = g_GraphicsDevice.Device;
    if (c.Fvf != d.Fvf) {
        device->SetFVF(d.Fvf);
        c.Fvf = d.Fvf;
    }
    const int primitives = PrimitiveCount(d.Type, d.Indices != nullptr ? d.IndexCount : d.VertexCount);
    if (primitives <= 0)
        return 0;
    if (d.Indices != nullptr)
        SendIndexedPrimitiveUP((D3DPRIMITIVETYPE)d.Type, (UINT)d.VertexCount, (UINT)primitives, d.Indices, d.Vertices,
                               d.Stride);
    else
        SendPrimitiveUP((D3DPRIMITIVETYPE)d.Type, (UINT)primitives, d.Vertices, d.Stride);
    return 0;
}

int DrawUser(const UserDraw &d, ImageRecord *image, uint32_t flags)
{
    if (PrepareUserDraw(image, flags) < 0)
        return -1;
    return SendUserDraw(d);
}

// Quad mode: every whole group of six vertices laid out like an image's
// tile quad gets the image's texture range; a remainder keeps its own.
void RewriteQuadTexture(ScreenTexVertex *vertices, int count, ImageRecord *image, int mirror)
{
    if (image->DrawInfoCount < 1)
        return;
    const TileDrawInfo &t = ImageDrawInfo(image)[0];
    float left = t.Corners[0].U, right = t.Corners[3].U;
    const float top = t.Corners[0].V, bottom = t.Corners[3].V;
    if (mirror)
        std::swap(left, right);
    const float us[6] = {left, right, left, right, left, right};
    const float vs[6] = {top, top, bottom, bottom, bottom, top};
    for (int g = 0; g < count / 6; ++g)
        for (int i = 0; i < 6; ++i) {
            vertices[g * 6 + i].U = us[i];
            vertices[g * 6 + i].V = vs[i];
        }
}

} // namespace

int G_D3D_DrawVertices3D(const SceneTexVertex *vertices, int count, int type, ImageRecord *image, int flags)
{
    const UserDraw d = {vertices, count, nullptr, 0, type, SCENE_TEX_FVF, sizeof *vertices};
    return DrawUser(d, image, (uint32_t)flags | SCENE_VERTEX_FLAGS);
}

int G_D3D_DrawIndexedVertices3D(const SceneTexVertex *vertices, int vertexCount, const uint16_t *indices,
                                int indexCount, int type, ImageRecord *image, int flags)
{
    const UserDraw d = {vertices, vertexCount, indices, indexCount, type, SCENE_TEX_FVF, sizeof *vertices};
    return DrawUser(d, image, (uint32_t)flags | SCENE_VERTEX_FLAGS);
}

int G_D3D_DrawLitVertices3D(const LitSceneVertex *vertices, int count, int type, ImageRecord *image, int flags)
{
    const UserDraw d = {vertices, count, nullptr, 0, type, LIT_SCENE_FVF, sizeof *vertices};
    return DrawUser(d, image, (uint32_t)flags | LIT_VERTEX_FLAGS);
}

int G_D3D_DrawIndexedLitVertices3D(const LitSceneVertex *vertices, int vertexCount, const uint16_t *indices,
                                   int indexCount, int type, ImageRecord *image, int flags)
{
    const UserDraw d = {vertices, vertexCount, indices, indexCount, type, LIT_SCENE_FVF, sizeof *vertices};
    return DrawUser(d, image, (uint32_t)flags | LIT_VERTEX_FLAGS);
}

int G_D3D_DrawVertices2D(ScreenTexVertex *vertices, int count, int type, ImageRecord *image, int flags, int quadMode,
                         int sceneDepth, int mirror)
{
    const bool quads = quadMode == 1;
    uint32_t all = (uint32_t)flags | (quads ? QUAD_MODE_FLAGS : SCREEN_VERTEX_FLAGS);
    if (sceneDepth)
        all |= SCENE_DEPTH_FLAGS;
    if (PrepareUserDraw(image, all) < 0)
        return -1;
    // Without an image the caller's texture coordinates stay as they are.
    if (quads && image != nullptr)
        RewriteQuadTexture(vertices, count, image, mirror);
    const UserDraw d = {vertices, count, nullptr, 0, type, SCREEN_TEX_FVF, sizeof *vertices};
    return SendUserDraw(d);
}

int G_D3D_DrawIndexedVertices2D(const ScreenTexVertex *vertices, int vertexCount, const uint16_t *indices,
                                int indexCount, int type, ImageRecord *image, int flags)
{
    const UserDraw d = {vertices, vertexCount, indices, indexCount, type, SCREEN_TEX_FVF, sizeof *vertices};
    return DrawUser(d, image, (uint32_t)flags | SCREEN_VERTEX_FLAGS);
}

} // namespace Vornel
