// The vertex batch every Direct3D draw writes into, the lazily opened
// scene, and the cached render target, viewport and scissor rectangle.
#include "graphics/VnGraphicsInternal.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <string.h>

namespace Vornel {

namespace {

bool ValidBatchSlot(int kind, int format)
{
    return kind >= 0 && kind <= 1 && format >= 0 && format <= 2 && BATCH_CAPACITY[kind][format] > 0;
}

} // namespace

int PrimitiveCount(int type, int count)
{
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

IDirect3DDevice9 *SwapDeviceForTest(IDirect3DDevice9 *device)
{
    IDirect3DDevice9 *old = g_GraphicsDevice.Device;
    g_GraphicsDevice.Device = device;
    return old;
}

int BatchAppendNeedsFlush(int batchKind, int batchType, int batchFormat, int count, int kind, int type, int n)
{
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
    if (b.Count != 0 && !IsQuitFlagSet() && drawable) {
        BeginSceneIfNeeded();
        if (!c.DrawNothing) {
            const int primitives = PrimitiveCount(b.PrimitiveType, b.Count);
            const DWORD fvf = BATCH_FVF[b.Kind][b.Format];
            if (fvf != c.Fvf) {
                g.Device->SetFVF(fvf);
                c.Fvf = fvf;
            }
            if (b.Kind == BATCH_KIND_SCENE)
                SetWorldTransformDirect(&Mat4Identity);
            g.Device->DrawPrimitiveUP((D3DPRIMITIVETYPE)b.PrimitiveType, (UINT)primitives, b.Buffers[b.Kind][b.Format],
                                      (UINT)BATCH_VERTEX_SIZE[b.Kind][b.Format]);
            if (b.Kind == BATCH_KIND_SCENE)
                SetWorldTransformDirect(&g_DrawSettings.Transforms.World);
        }
    }
    b.Count = 0;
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
    if (g.Direct3D == nullptr || g.Device == nullptr || c.SceneOpen)
        return;
    g.Device->BeginScene();
    c.SceneOpen = 1;
    NoteTargetDrawn();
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

int SetRenderTargetCached(IDirect3DSurface9 *surface)
{
    GraphicsDevice &g = g_GraphicsDevice;
    if (g.Device == nullptr)
        return -1;
    if (surface == g.RenderTarget && !g_DeviceStateCache.Force)
        return 0;
    FlushVertexBatch();
    g.Device->SetRenderTarget(0, surface);
    g.RenderTarget = surface;
    D3DSURFACE_DESC desc = {};
    if (surface != nullptr)
        surface->GetDesc(&desc);
    SetViewportToRect(0, 0, (int)desc.Width, (int)desc.Height);
    return 0;
}

int CreateSubBackBuffer()
{
    GraphicsDevice &g = g_GraphicsDevice;
    if (g.Device == nullptr)
        return -1;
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
    D3DVIEWPORT9 viewport = {(DWORD)left, (DWORD)top, (DWORD)(right - left), (DWORD)(bottom - top), 0.0f, 1.0f};
    return SetViewportCached(&viewport);
}

int SetViewportCached(const D3DVIEWPORT9 *viewport)
{
    GraphicsDevice &g = g_GraphicsDevice;
    if (g.Device == nullptr)
        return -1;
    const D3DVIEWPORT9 wanted = *viewport;
    const D3DVIEWPORT9 &held = g.Viewport;
    if (wanted.X == held.X && wanted.Y == held.Y && wanted.Width == held.Width && wanted.Height == held.Height &&
        !g_DeviceStateCache.Force)
        return 0;
    FlushVertexBatch();
    EndSceneIfBegun();
    const HRESULT hr = g.Device->SetViewport(&wanted);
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
    const RECT copy = *rect;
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
    return FAILED(g.Device->SetRenderState(D3DRS_SCISSORTESTENABLE, (DWORD)flag)) ? -1 : 0;
}

} // namespace Vornel
