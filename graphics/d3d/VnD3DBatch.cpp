// The vertex batch every Direct3D draw writes into, the lazily opened
// scene, and the cached render target, viewport and scissor rectangle.
#include "graphics/VnGraphicsInternal.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <limits.h>
#include <string.h>

namespace Vornel {

namespace {

bool ValidBatchSlot(int kind, int format)
{
    // A slot is usable only for kinds 0 and 1 and formats 0 to 2 whose capacity is above zero.
    return kind >= 0 && kind <= 1 && format >= 0 && format <= 2 && BATCH_CAPACITY[kind][format] > 0;
}

} // namespace

int PrimitiveCount(int type, int count)
{
    // Leftover vertices are dropped: 7 triangle-list vertices give 2 triangles. Counts below a
    // strip's minimum go zero or negative, and an unknown type gives 0.
    switch (type) {
    case D3DPT_POINTLIST:
        return count;
    case D3DPT_LINELIST:
        return count / 2;
    case D3DPT_LINESTRIP:
        return count - 1;
    case D3DPT_TRIANGLELIST:
        return count / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return count - 2;
    default:
        return 0;
    }
}

namespace {

// Vertices of a draw into a target that starts inside its surface: the
// screen-space ones go to the device moved by its offset, from a tracked
// copy (the viewport moves the rest). Null when the copy cannot be made.
const void *PlacedVertices(const void *vertices, UINT count, UINT stride, void **copy)
{
    const GraphicsDevice &g = g_GraphicsDevice;
    *copy = nullptr;
    // A copy is made only when the target has an offset, the current FVF is pre-transformed
    // XYZRHW, and the stride can hold x and y.
    if ((g.TargetOffsetX == 0 && g.TargetOffsetY == 0) ||
        (g_DeviceStateCache.Fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZRHW || stride < 2 * sizeof(float))
        return vertices;
    const uint64_t bytes = (uint64_t)count * stride;
    // TrackedAlloc takes an int, so zero sizes and sizes over INT_MAX give null, and the draw is
    // dropped.
    if (bytes == 0 || bytes > INT_MAX)
        return nullptr;
    uint8_t *moved = (uint8_t *)TrackedAlloc((int)bytes, __FILE__, __LINE__);
    if (moved == nullptr)
        return nullptr;
    memcpy(moved, vertices, (size_t)bytes);
    const float dx = (float)g.TargetOffsetX, dy = (float)g.TargetOffsetY;
    for (UINT i = 0; i < count; ++i) {
        // Going through memcpy reads and writes x and y without needing float alignment at any
        // stride.
        float xy[2];
        uint8_t *at = moved + (size_t)i * stride;
        memcpy(xy, at, sizeof xy);
        xy[0] += dx;
        xy[1] += dy;
        memcpy(at, xy, sizeof xy);
    }
    *copy = moved;
    return moved;
}

// This undoes PrimitiveCount. Strips and fans, and any other type, take primitives + 2: a
// 4-triangle list needs 12 vertices and a 4-triangle strip needs 6.
UINT VerticesOfPrimitives(D3DPRIMITIVETYPE type, UINT primitives)
{
    switch (type) {
    case D3DPT_POINTLIST:
        return primitives;
    case D3DPT_LINELIST:
        return primitives * 2;
    case D3DPT_LINESTRIP:
        return primitives + 1;
    case D3DPT_TRIANGLELIST:
        return primitives * 3;
    default:
        return primitives + 2;
    }
}

} // namespace

HRESULT SendPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitives, const void *vertices, UINT stride)
{
    void *copy = nullptr;
    const void *placed = PlacedVertices(vertices, VerticesOfPrimitives(type, primitives), stride, &copy);
    // A failed placement draws nothing and reports out of memory.
    if (placed == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = g_GraphicsDevice.Device->DrawPrimitiveUP(type, primitives, placed, stride);
    // The offset copy exists only for this draw and is freed as soon as the device call returns.
    if (copy != nullptr)
        TrackedFree(copy);
    return hr;
}

HRESULT SendIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT vertexCount, UINT primitives, const uint16_t *indices,
                               const void *vertices, UINT stride)
{
    void *copy = nullptr;
    const void *placed = PlacedVertices(vertices, vertexCount, stride, &copy);
    if (placed == nullptr)
        return E_OUTOFMEMORY;
    // Indices are 16-bit and the vertex range starts at 0, so every index must be below
    // vertexCount.
    const HRESULT hr = g_GraphicsDevice.Device->DrawIndexedPrimitiveUP(type, 0, vertexCount, primitives, indices,
                                                                       D3DFMT_INDEX16, placed, stride);
    if (copy != nullptr)
        TrackedFree(copy);
    return hr;
}

IDirect3DDevice9 *SwapDeviceForTest(IDirect3DDevice9 *device)
{
    // The old device is returned so a test can put it back.
    IDirect3DDevice9 *old = g_GraphicsDevice.Device;
    g_GraphicsDevice.Device = device;
    return old;
}

int BatchAppendNeedsFlush(int batchKind, int batchType, int batchFormat, int count, int kind, int type, int n)
{
    // A change of kind or primitive type can't share a batch. Reaching capacity also flushes,
    // because of the >= test. For example, with capacity 100, a count of 90 plus 10 new vertices
    // flushes, so a buffer is never filled to its last slot.
    if (batchKind != kind || batchType != type)
        return 1;
    return count + n >= BATCH_CAPACITY[kind][batchFormat] ? 1 : 0;
}

void *AppendBatchVertices(int kind, int type, int n)
{
    VertexBatch &b = g_GraphicsDevice.Batch;
    // A slot without a buffer, or more vertices than a buffer holds, cannot
    // be appended at all: the caller draws nothing.
    if (g_GraphicsDevice.Device == nullptr || !ValidBatchSlot(kind, b.Format) || n <= 0 ||
        n >= BATCH_CAPACITY[kind][b.Format] || b.Buffers[kind][b.Format] == nullptr)
        return nullptr;
    // After a flush, the batch restarts at the start of the buffer for the new kind and type. The
    // caller then writes n vertices of BATCH_VERTEX_SIZE bytes each at the returned pointer.
    if (BatchAppendNeedsFlush(b.Kind, b.PrimitiveType, b.Format, b.Count, kind, type, n)) {
        FlushVertexBatch();
        b.Kind = kind;
        b.PrimitiveType = type;
        b.WritePointer = b.Buffers[kind][b.Format];
    }
    void *at = b.WritePointer;
    b.WritePointer += (ptrdiff_t)n * BATCH_VERTEX_SIZE[kind][b.Format];
    b.Count += n;
    return at;
}

int FlushVertexBatch()
{
    GraphicsDevice &g = g_GraphicsDevice;
    DeviceStateCache &c = g_DeviceStateCache;
    if (g.Device == nullptr)
        return -1;
    VertexBatch &b = g.Batch;
    const bool drawable = ValidBatchSlot(b.Kind, b.Format) && b.Buffers[b.Kind][b.Format] != nullptr;
    // Nothing is drawn while the batch is empty, the quit flag is set or the slot has no buffer.
    // The scene is opened only when there is something to draw.
    if (b.Count != 0 && !IsQuitFlagSet() && drawable) {
        BeginSceneIfNeeded();
        // DrawNothing skips the device calls, but the batch is still emptied below.
        if (!c.DrawNothing) {
            const int primitives = PrimitiveCount(b.PrimitiveType, b.Count);
            const DWORD fvf = BATCH_FVF[b.Kind][b.Format];
            // SetFVF is sent only when the batch's format differs from the cached one.
            if (fvf != c.Fvf) {
                g.Device->SetFVF(fvf);
                c.Fvf = fvf;
            }
            // Scene-kind vertices are drawn with an identity world matrix, and the engine's world
            // matrix is put back on the device right after.
            if (b.Kind == BATCH_KIND_SCENE)
                SetWorldTransformDirect(&Mat4Identity);
            SendPrimitiveUP((D3DPRIMITIVETYPE)b.PrimitiveType, (UINT)primitives, b.Buffers[b.Kind][b.Format],
                            (UINT)BATCH_VERTEX_SIZE[b.Kind][b.Format]);
            if (b.Kind == BATCH_KIND_SCENE)
                SetWorldTransformDirect(&g_DrawSettings.Transforms.World);
        }
    }
    b.Count = 0;
    // Count is always cleared. The write pointer goes back to the buffer start, or to null when
    // the slot is not drawable, which AppendBatchVertices then refuses.
    b.WritePointer = drawable ? b.Buffers[b.Kind][b.Format] : nullptr;
    return 0;
}

int FlushDrawBatch()
{
    FlushVertexBatch();
    return 0;
}

void BeginSceneIfNeeded()
{
    GraphicsDevice &g = g_GraphicsDevice;
    DeviceStateCache &c = g_DeviceStateCache;
    // A scene opens at most once until EndSceneIfBegun closes it, and only when both the Direct3D
    // object and the device exist.
    if (g.Direct3D == nullptr || g.Device == nullptr || c.SceneOpen)
        return;
    g.Device->BeginScene();
    c.SceneOpen = 1;
    NoteTargetDrawn();
    // The remembered last format flags, texture and draw flags are cleared at each scene start.
    g.LastFormatFlags = nullptr;
    g.LastTexture = nullptr;
    g.LastDrawFlags = 0;
}

int EndSceneIfBegun()
{
    GraphicsDevice &g = g_GraphicsDevice;
    DeviceStateCache &c = g_DeviceStateCache;
    if (g.Direct3D != nullptr && g.Device != nullptr && c.SceneOpen) {
        g.Device->EndScene();
        c.SceneOpen = 0;
    }
    return 0;
}

int SetRenderTargetCached(IDirect3DSurface9 *surface) { return SetRenderTargetAt(surface, 0, 0); }

int SetRenderTargetAt(IDirect3DSurface9 *surface, int x, int y)
{
    GraphicsDevice &g = g_GraphicsDevice;
    DeviceStateCache &c = g_DeviceStateCache;
    if (g.Device == nullptr)
        return -1;
    // Moving the offset alone also counts as a change. It flushes and refreshes viewport and
    // scissor without sending SetRenderTarget again.
    const bool moved = x != g.TargetOffsetX || y != g.TargetOffsetY;
    if (surface == g.RenderTarget && !moved && !c.Force)
        return 0;
    FlushVertexBatch();
    if (surface != g.RenderTarget || c.Force)
        g.Device->SetRenderTarget(0, surface);
    g.RenderTarget = surface;
    g.TargetOffsetX = x;
    g.TargetOffsetY = y;
    D3DSURFACE_DESC desc = {};
    if (surface != nullptr)
        surface->GetDesc(&desc);
    const int32_t force = c.Force;
    // The held viewport and scissor are in target pixels: a new offset
    // moves them on the device although they stay the same here.
    if (moved) {
        // Force stays raised through both the scissor call and the viewport call. The unchanged
        // target-pixel rectangles are resent at the new offset, then the caller's Force value is
        // restored.
        c.Force = 1;
        const RECT scissor = {g.ScissorRect[0], g.ScissorRect[1], g.ScissorRect[2], g.ScissorRect[3]};
        SetScissorRectCached(&scissor);
    }
    // The viewport spans from the offset to the surface edge. For example, on a 1024 x 768 surface
    // at offset (256, 0), it is 768 x 768 in target pixels, and SetDeviceViewport moves it to X =
    // 256.
    SetViewportToRect(0, 0, (int)desc.Width - x, (int)desc.Height - y);
    c.Force = force;
    return 0;
}

int CreateSubBackBuffer()
{
    GraphicsDevice &g = g_GraphicsDevice;
    if (g.Device == nullptr)
        return -1;
    // Any earlier sub back buffer is released before a new screen-sized one is made, with the back
    // buffer's format and multisampling.
    if (g.SubBackBuffer != nullptr) {
        g.SubBackBuffer->Release();
        g.SubBackBuffer = nullptr;
    }
    if (FAILED(g.Device->CreateRenderTarget((UINT)g_ScreenSettings.ScreenWidth, (UINT)g_ScreenSettings.ScreenHeight,
                                            g.BackBufferFormat, (D3DMULTISAMPLE_TYPE)g.MultisampleType,
                                            g.MultisampleQuality, FALSE, &g.SubBackBuffer, nullptr))) {
        g.SubBackBuffer = nullptr;
        return AppendLog("サブバックバッファの作成に失敗しました\n");
    }
    return 0;
}

int UseSubBackBuffer()
{
    GraphicsDevice &g = g_GraphicsDevice;
    if (g.Device == nullptr)
        return -1;
    // Once the sub back buffer exists, nothing more is done. The first call copies the current
    // back buffer into it, then forces it in as the render target.
    if (g.SubBackBuffer != nullptr)
        return 0;
    FlushVertexBatch();
    EndSceneIfBegun();
    if (CreateSubBackBuffer() < 0)
        return -1;
    g.Device->StretchRect(g.BackBuffer, nullptr, g.SubBackBuffer, nullptr, D3DTEXF_NONE);
    g_DeviceStateCache.Force = 1;
    SetRenderTargetCached(g.SubBackBuffer);
    g_DeviceStateCache.Force = 0;
    return 0;
}

int SetViewportToRect(int left, int top, int right, int bottom)
{
    // Right and bottom are exclusive: (10, 20, 110, 70) gives X 10, Y 20, width 100 and height 50,
    // with depth 0 to 1.
    D3DVIEWPORT9 viewport = {(DWORD)left, (DWORD)top, (DWORD)(right - left), (DWORD)(bottom - top), 0.0f, 1.0f};
    return SetViewportCached(&viewport);
}

HRESULT SetDeviceViewport(const D3DVIEWPORT9 &viewport)
{
    const GraphicsDevice &g = g_GraphicsDevice;
    D3DVIEWPORT9 moved = viewport;
    // The held viewport stays in target pixels, and only the copy sent to the device is moved by
    // the target offset.
    moved.X += (DWORD)g.TargetOffsetX;
    moved.Y += (DWORD)g.TargetOffsetY;
    return g.Device->SetViewport(&moved);
}

int SetViewportCached(const D3DVIEWPORT9 *viewport)
{
    GraphicsDevice &g = g_GraphicsDevice;
    if (g.Device == nullptr)
        return -1;
    const D3DVIEWPORT9 wanted = *viewport;
    const D3DVIEWPORT9 &held = g.Viewport;
    // Only position and size are compared, so a change in MinZ or MaxZ alone is not sent unless
    // Force is set.
    if (wanted.X == held.X && wanted.Y == held.Y && wanted.Width == held.Width && wanted.Height == held.Height &&
        !g_DeviceStateCache.Force)
        return 0;
    FlushVertexBatch();
    EndSceneIfBegun();
    const HRESULT hr = SetDeviceViewport(wanted);
    // On failure the held viewport keeps its old value, and the error code is logged.
    if (FAILED(hr)) {
        AppendLogFormat("ビューポートのセットに失敗しました ErrorCode %x", (unsigned)hr);
        return -1;
    }
    g.Viewport = wanted;
    return 0;
}

int SetScissorRectCached(const RECT *rect)
{
    GraphicsDevice &g = g_GraphicsDevice;
    if (g.Device == nullptr)
        return -1;
    const int32_t wanted[4] = {rect->left, rect->top, rect->right, rect->bottom};
    if (memcmp(wanted, g.ScissorRect, sizeof wanted) == 0 && !g_DeviceStateCache.Force)
        return 0;
    FlushVertexBatch();
    EndSceneIfBegun();
    // The device gets the rectangle moved by the target offset, while the cache keeps the unmoved
    // one. SetRenderTargetAt can then resend it when the offset changes.
    const RECT copy = {rect->left + g.TargetOffsetX, rect->top + g.TargetOffsetY, rect->right + g.TargetOffsetX,
                       rect->bottom + g.TargetOffsetY};
    g.Device->SetScissorRect(&copy);
    memcpy(g.ScissorRect, wanted, sizeof wanted);
    return 0;
}

int SetScissorEnableCached(int flag)
{
    GraphicsDevice &g = g_GraphicsDevice;
    if (g.Device == nullptr)
        return -1;
    if (flag == g.ScissorEnable && !g_DeviceStateCache.Force)
        return 0;
    FlushVertexBatch();
    EndSceneIfBegun();
    g.ScissorEnable = flag;
    // The enable flag is cached before the device call, and -1 comes back if the device rejects
    // the state.
    return FAILED(g.Device->SetRenderState(D3DRS_SCISSORTESTENABLE, (DWORD)flag)) ? -1 : 0;
}

} // namespace Vornel
