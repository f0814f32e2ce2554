// The vertex batch, the lazy scene, and the render-target, viewport and
// scissor caches on the real device, watched through the recording proxy.
#include "VnD3DStateKit.h"

using namespace Vornel;

namespace {

// Uses the kit unchanged. Each test starts the engine with the proxy and reads results back from
// the real device.
class D3DBatchWindow : public VnTest::D3DStateTest {};

// Appends n screen vertices of the current format with a recognisable x.
void AppendScreen(int type, int n, float x)
{
    // AppendBatchVertices may flush what is already pending before it returns space for n
    // vertices. It returns null when refused, and the ASSERT then leaves this helper.
    uint8_t *at = (uint8_t *)AppendBatchVertices(BATCH_KIND_SCREEN, type, n);
    ASSERT_NE(nullptr, at);
    // The stride comes from the screen row of BATCH_VERTEX_SIZE for the batch's current format.
    // Only X is written, through ScreenVertex, at the start of each stride.
    const int size = BATCH_VERTEX_SIZE[0][g_GraphicsDevice.Batch.Format];
    for (int i = 0; i < n; ++i)
        ((ScreenVertex *)(at + i * size))->X = x;
}

TEST_F(D3DBatchWindow, AppendsFlushAtTheCapacityAndOnKindOrTypeChanges)
{
    StartWithProxy();
    VertexBatch &b = g_GraphicsDevice.Batch;
    // Starting from an empty batch lets the format be changed directly without mixing formats in
    // one buffer.
    ASSERT_EQ(0, FlushVertexBatch());
    b.Format = 1; // textured quads, on an empty batch
    proxy_->Clear();
    // 389 quads of 6 vertices leave 389 x 6 = 2334 vertices pending, with nothing drawn yet.
    for (int quad = 0; quad < 389; ++quad)
        AppendScreen(D3DPT_TRIANGLELIST, 6, (float)quad);
    EXPECT_EQ(0, proxy_->Count("DrawPrimitiveUP"));
    EXPECT_EQ(2334, b.Count);
    // 2334 + 6 = 2340 does not fit, so the 2334 waiting vertices are drawn first and the new 6
    // start an empty buffer.
    AppendScreen(D3DPT_TRIANGLELIST, 6, 389.0f);
    ASSERT_EQ(1, proxy_->Count("DrawPrimitiveUP"));
    const VnTest::DeviceCall draw = proxy_->Calls[(size_t)proxy_->Find("DrawPrimitiveUP")];
    EXPECT_EQ((uint32_t)D3DPT_TRIANGLELIST, draw.A);
    // A triangle list draws 2334 / 3 = 778 triangles.
    EXPECT_EQ(778u, draw.B); // 2334 vertices
    EXPECT_EQ(28u, draw.C);
    EXPECT_EQ(6, b.Count);
    // The 390th quad went to the start of the buffer.
    EXPECT_EQ(389.0f, ((ScreenTexVertex *)b.ScreenTexBuffer)->X);

    proxy_->Clear();
    // The type change draws the 6 pending triangle-list vertices as 2 triangles before the lines
    // are queued.
    AppendScreen(D3DPT_LINELIST, 2, 0.0f); // another primitive type
    EXPECT_EQ(1, proxy_->Count("DrawPrimitiveUP", D3DPT_TRIANGLELIST, 2));
    // Same kind and type: the 2 new lines join the 2 pending ones with no draw.
    AppendScreen(D3DPT_LINELIST, 2, 0.0f);
    EXPECT_EQ(1, proxy_->Count("DrawPrimitiveUP"));
    ASSERT_NE(nullptr, AppendBatchVertices(BATCH_KIND_SCENE, D3DPT_LINELIST, 2)); // another kind
    // The kind change draws the 4 pending line vertices as 2 lines.
    EXPECT_EQ(1, proxy_->Count("DrawPrimitiveUP", D3DPT_LINELIST, 2));
    EXPECT_EQ(BATCH_KIND_SCENE, b.Kind);
    // More than a buffer holds is refused outright.
    EXPECT_EQ(nullptr, AppendBatchVertices(BATCH_KIND_SCENE, D3DPT_LINELIST, 2730));
}

// The same rule through real draws: filled rectangles of one colour share
// the batch until the next one would reach the capacity.
TEST_F(D3DBatchWindow, RealDrawsFlushWhenTheNextWouldReachTheCapacity)
{
    StartWithProxy();
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    VertexBatch &b = g_GraphicsDevice.Batch;
    const ColorValue colour = ColorFromRgb(10, 20, 30);
    // The first rectangle settles the blend and texture state. After the flush, the second one
    // measures how many vertices one rectangle adds (n).
    ASSERT_EQ(0, FillRectangle(0, 0, 4, 4, colour));
    FlushVertexBatch();
    ASSERT_EQ(0, FillRectangle(0, 0, 4, 4, colour));
    const int n = b.Count;
    ASSERT_GT(n, 0);
    // Capacity is looked up by the batch's kind and format, which the rectangle set.
    const int capacity = BATCH_CAPACITY[b.Kind][b.Format];
    proxy_->Clear();
    int draws = 1;
    // Bounded by the capacity, so the loop ends even if no flush ever happens.
    while (proxy_->Count("DrawPrimitiveUP") == 0 && draws < capacity) {
        ASSERT_EQ(0, FillRectangle(0, 0, 4, 4, colour));
        ++draws;
    }
    // The draw that flushed found (draws - 1) x n vertices waiting.
    const int flushed = (draws - 1) * n;
    EXPECT_LT(flushed, capacity);
    // For example, with n = 6 and a capacity of 60: nine rectangles hold 54, the tenth would make
    // 60, so draws ends at 10 and flushed is 54.
    EXPECT_GE(flushed + n, capacity);
    const VnTest::DeviceCall &draw = proxy_->Calls[(size_t)proxy_->Find("DrawPrimitiveUP")];
    // PrimitiveCount turns the flushed vertex count into primitives for whatever type the draw
    // used.
    EXPECT_EQ((uint32_t)PrimitiveCount((int)draw.A, flushed), draw.B);
    // After the flush, only the rectangle that caused it is pending.
    EXPECT_EQ(n, b.Count);
}

TEST_F(D3DBatchWindow, EmptyFlushOpensNoSceneAndQuittingDiscards)
{
    StartWithProxy();
    VertexBatch &b = g_GraphicsDevice.Batch;
    // A flushed batch and a closed scene, so the next empty flush can show that it makes no device
    // call at all.
    FlushVertexBatch();
    EndSceneIfBegun();
    proxy_->Clear();
    EXPECT_EQ(0, FlushVertexBatch());
    EXPECT_EQ(0u, proxy_->Calls.size()) << proxy_->Names();
    EXPECT_EQ(0, g_DeviceStateCache.SceneOpen);

    AppendScreen(D3DPT_POINTLIST, 3, 1.0f);
    // With the quit flag set, the flush throws the vertices away and returns 0, with no BeginScene
    // and no draw.
    g_System.QuitFlag = 1;
    EXPECT_EQ(0, FlushVertexBatch());
    g_System.QuitFlag = 0;
    EXPECT_EQ(0, b.Count);
    EXPECT_EQ(0, proxy_->Count("DrawPrimitiveUP"));
    EXPECT_EQ(0, proxy_->Count("BeginScene"));

    // Without a device the flush refuses and keeps what it has.
    AppendScreen(D3DPT_POINTLIST, 3, 1.0f);
    // With no device, the flush returns -1 and keeps its 3 vertices, and new appends are refused.
    SwapDeviceForTest(nullptr);
    EXPECT_EQ(-1, FlushVertexBatch());
    EXPECT_EQ(nullptr, AppendBatchVertices(BATCH_KIND_SCREEN, D3DPT_POINTLIST, 1));
    SwapDeviceForTest(proxy_);
    EXPECT_EQ(3, b.Count);
    // Once the device is back, FlushDrawBatch opens the scene and draws the 3 kept points.
    EXPECT_EQ(0, FlushDrawBatch());
    EXPECT_EQ(1, proxy_->Count("BeginScene"));
    EXPECT_EQ(1, proxy_->Count("DrawPrimitiveUP", D3DPT_POINTLIST, 3));
}

TEST_F(D3DBatchWindow, SceneBatchDrawsWithIdentityWorldAndFvfIsSentOnlyOnChange)
{
    StartWithProxy();
    VertexBatch &b = g_GraphicsDevice.Batch;
    FlushVertexBatch();
    Matrix4 world;
    Mat4Translation(&world, 5.0f, 6.0f, 7.0f);
    // A non-identity world transform, so the scene draw's temporary identity and the later restore
    // can both be seen.
    StoreWorldTransform(&world);
    b.Format = 0;
    proxy_->Clear();
    // Zeroing the cached FVF makes the first flush send SetFVF. The second flush, with the same
    // format, must send none.
    g_DeviceStateCache.Fvf = 0;
    for (int round = 0; round < 2; ++round) {
        ASSERT_NE(nullptr, AppendBatchVertices(BATCH_KIND_SCENE, D3DPT_TRIANGLELIST, 3));
        FlushVertexBatch();
    }
    EXPECT_EQ(1, proxy_->Count("SetFVF", 0x42)) << proxy_->Names();
    EXPECT_EQ(1, proxy_->Count("SetFVF"));
    const int draw = proxy_->Find("DrawPrimitiveUP");
    // The draw needs entries before it, including the SetTransform checked just before it.
    ASSERT_GE(draw, 2);
    const VnTest::DeviceCall &before = proxy_->Calls[(size_t)draw - 1], &after = proxy_->Calls[(size_t)draw + 1];
    EXPECT_EQ("SetTransform", before.Name);
    EXPECT_EQ((uint32_t)D3DTS_WORLD, before.A);
    VnTest::ExpectMatrixNear(Mat4Identity, before.M, 0.0f);
    EXPECT_EQ("SetTransform", after.Name);
    VnTest::ExpectMatrixNear(world, after.M, 0.0f);
    // The real device ends with the stored world, not the identity used for the draw.
    VnTest::ExpectMatrixNear(world, Transform(D3DTS_WORLD), 0.0f);

    // A screen batch draws with its own FVF, once.
    proxy_->Clear();
    AppendScreen(D3DPT_POINTLIST, 1, 0.0f);
    FlushVertexBatch();
    AppendScreen(D3DPT_POINTLIST, 1, 0.0f);
    FlushVertexBatch();
    // Two screen flushes with one format send their FVF once and never touch a transform.
    EXPECT_EQ(1, proxy_->Count("SetFVF", 0x44));
    EXPECT_EQ(0, proxy_->Count("SetTransform"));
}

TEST_F(D3DBatchWindow, ViewportAndScissorAreSentOnceUnlessForced)
{
    StartWithProxy();
    GraphicsDevice &g = g_GraphicsDevice;
    proxy_->Clear();
    // The corners (10, 20) and (110, 220) give X 10, Y 20, width 100 and height 200. The repeated
    // call matches the cache and sends nothing.
    ASSERT_EQ(0, SetViewportToRect(10, 20, 110, 220));
    ASSERT_EQ(0, SetViewportToRect(10, 20, 110, 220));
    EXPECT_EQ(1, proxy_->Count("SetViewport"));
    D3DVIEWPORT9 vp = {};
    real_->GetViewport(&vp);
    EXPECT_EQ(10u, vp.X);
    EXPECT_EQ(20u, vp.Y);
    EXPECT_EQ(100u, vp.Width);
    EXPECT_EQ(200u, vp.Height);
    // Depth range alone is not compared.
    D3DVIEWPORT9 depth = vp;
    depth.MaxZ = 0.5f;
    EXPECT_EQ(0, SetViewportCached(&depth));
    EXPECT_EQ(1, proxy_->Count("SetViewport"));
    // Force skips the comparison, so an unchanged viewport is sent again.
    g_DeviceStateCache.Force = 1;
    EXPECT_EQ(0, SetViewportToRect(10, 20, 110, 220));
    g_DeviceStateCache.Force = 0;
    EXPECT_EQ(2, proxy_->Count("SetViewport"));

    const RECT scissor = {1, 2, 300, 400};
    EXPECT_EQ(0, SetScissorRectCached(&scissor));
    EXPECT_EQ(0, SetScissorRectCached(&scissor));
    EXPECT_EQ(1, proxy_->Count("SetScissorRect"));
    RECT held = {};
    real_->GetScissorRect(&held);
    EXPECT_EQ(300, held.right);
    g_DeviceStateCache.Force = 1;
    SetScissorRectCached(&scissor);
    g_DeviceStateCache.Force = 0;
    EXPECT_EQ(2, proxy_->Count("SetScissorRect"));

    EXPECT_EQ(0, SetScissorEnableCached(1));
    EXPECT_EQ(0, SetScissorEnableCached(1));
    // The second enable with the same value sends nothing, and the device holds 1.
    EXPECT_EQ(1, proxy_->Count("SetRenderState", D3DRS_SCISSORTESTENABLE));
    EXPECT_EQ(1u, RenderState(D3DRS_SCISSORTESTENABLE));
    SetScissorEnableCached(0);
    // g.ScissorEnable follows the last value set.
    EXPECT_EQ(0, g.ScissorEnable);

    // With no device, each cached setter returns -1. The viewport cache still holds X 10
    // afterwards.
    SwapDeviceForTest(nullptr);
    EXPECT_EQ(-1, SetViewportToRect(0, 0, 5, 5));
    EXPECT_EQ(-1, SetScissorRectCached(&scissor));
    EXPECT_EQ(-1, SetScissorEnableCached(1));
    EXPECT_EQ(-1, SetRenderTargetCached(nullptr));
    EXPECT_EQ(-1, UseSubBackBuffer());
    SwapDeviceForTest(proxy_);
    EXPECT_EQ(10u, g.Viewport.X);
}

TEST_F(D3DBatchWindow, FailedViewportIsLoggedAndKeepsTheCache)
{
    StartWithProxy();
    GraphicsDevice &g = g_GraphicsDevice;
    const D3DVIEWPORT9 before = g.Viewport;
    // The proxy makes SetViewport fail. The setter returns -1 and keeps the old cached viewport.
    proxy_->FailSetViewport = D3DERR_INVALIDCALL;
    EXPECT_EQ(-1, SetViewportToRect(3, 4, 50, 60));
    proxy_->FailSetViewport = 0;
    EXPECT_EQ(before.X, g.Viewport.X);
    EXPECT_EQ(before.Width, g.Viewport.Width);
    // Not cached: the same request goes out again.
    proxy_->Clear();
    // The failed rectangle was never cached, so the same request reaches the device again.
    EXPECT_EQ(0, SetViewportToRect(3, 4, 50, 60));
    EXPECT_EQ(1, proxy_->Count("SetViewport"));
    // The real device goes back before StopAndReadLog stops the engine.
    RemoveProxy();
    const std::vector<std::string> lines = StopAndReadLog();
    // The injected D3DERR_INVALIDCALL is written in lowercase hexadecimal after ErrorCode.
    EXPECT_GE(VnTest::FindLine(lines, "ビューポートのセットに失敗しました ErrorCode 8876086c"), 0);
}

TEST_F(D3DBatchWindow, SubBackBufferThatCannotBeMadeIsLoggedAndChangesNothing)
{
    StartWithProxy();
    GraphicsDevice &g = g_GraphicsDevice;
    IDirect3DSurface9 *before = g.RenderTarget;
    // The proxy fails CreateRenderTarget. UseSubBackBuffer returns -1, leaves no sub back buffer
    // and switches no target.
    proxy_->FailCreateRenderTarget = D3DERR_OUTOFVIDEOMEMORY;
    proxy_->Clear();
    EXPECT_EQ(-1, UseSubBackBuffer());
    proxy_->FailCreateRenderTarget = 0;
    EXPECT_EQ(nullptr, g.SubBackBuffer);
    EXPECT_EQ(before, g.RenderTarget);
    EXPECT_EQ(0, proxy_->Count("SetRenderTarget"));
    EXPECT_EQ(0, proxy_->Count("StretchRect"));
    RemoveProxy();
    const std::vector<std::string> lines = StopAndReadLog();
    EXPECT_GE(VnTest::FindLine(lines, "サブバックバッファの作成に失敗しました"), 0);
}

TEST_F(D3DBatchWindow, RenderTargetChangeSetsTheWholeSurfaceViewport)
{
    StartWithProxy();
    GraphicsDevice &g = g_GraphicsDevice;
    IDirect3DSurface9 *target = nullptr;
    ASSERT_EQ(D3D_OK, real_->CreateRenderTarget(256, 128, g.BackBufferFormat, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                                nullptr));
    // One pending vertex shows that a target change draws it before switching.
    AppendScreen(D3DPT_POINTLIST, 1, 0.0f);
    proxy_->Clear();
    ASSERT_EQ(0, SetRenderTargetCached(target));
    // The repeated target matches the cache and sends nothing.
    ASSERT_EQ(0, SetRenderTargetCached(target));
    EXPECT_EQ(1, proxy_->Count("SetRenderTarget"));
    // Pending vertices went to the old target first.
    EXPECT_LT(proxy_->Find("DrawPrimitiveUP"), proxy_->Find("SetRenderTarget"));
    D3DVIEWPORT9 vp = {};
    real_->GetViewport(&vp);
    EXPECT_EQ(0u, vp.X);
    EXPECT_EQ(256u, vp.Width);
    // The viewport now covers the whole 256 x 128 surface from its corner.
    EXPECT_EQ(128u, vp.Height);
    IDirect3DSurface9 *held = nullptr;
    // GetRenderTarget adds a reference, which is released just below.
    real_->GetRenderTarget(0, &held);
    EXPECT_EQ(target, held);
    if (held != nullptr)
        held->Release();
    g_DeviceStateCache.Force = 1;
    SetRenderTargetCached(target);
    g_DeviceStateCache.Force = 0;
    EXPECT_EQ(2, proxy_->Count("SetRenderTarget"));
    // The back buffer is restored before the test's surface is released, so g.RenderTarget never
    // names a released surface.
    SetRenderTargetCached(g.BackBuffer);
    EXPECT_EQ(g.BackBuffer, g.RenderTarget);
    target->Release();
}

TEST_F(D3DBatchWindow, ScenesOpenLazilyAndCloseAtViewportAndScissorChanges)
{
    StartWithProxy();
    FlushVertexBatch();
    EndSceneIfBegun();
    proxy_->Clear();
    // Appending alone does not begin a scene. The flush does, once.
    AppendScreen(D3DPT_POINTLIST, 1, 0.0f);
    EXPECT_EQ(0, proxy_->Count("BeginScene"));
    FlushVertexBatch();
    EXPECT_EQ(1, proxy_->Count("BeginScene"));
    EXPECT_EQ(1, g_DeviceStateCache.SceneOpen);
    // An open scene is not begun again.
    BeginSceneIfNeeded();
    EXPECT_EQ(1, proxy_->Count("BeginScene"));

    SetViewportToRect(0, 0, 64, 64);
    EXPECT_EQ(1, proxy_->Count("EndScene"));
    EXPECT_EQ(0, g_DeviceStateCache.SceneOpen);
    // The viewport change ends the scene before SetViewport goes out.
    EXPECT_LT(proxy_->Find("EndScene"), proxy_->Find("SetViewport"));

    BeginSceneIfNeeded();
    const RECT scissor = {0, 0, 32, 32};
    // A scissor change closes a scene that BeginSceneIfNeeded reopened.
    SetScissorRectCached(&scissor);
    EXPECT_EQ(2, proxy_->Count("EndScene"));
    EXPECT_EQ(0, g_DeviceStateCache.SceneOpen);

    // A render-target change's whole-surface viewport closes it too.
    BeginSceneIfNeeded();
    g_DeviceStateCache.Force = 1;
    // Force makes the target change go out, and its whole-surface viewport ends the reopened
    // scene.
    SetRenderTargetCached(g_GraphicsDevice.BackBuffer);
    g_DeviceStateCache.Force = 0;
    EXPECT_EQ(3, proxy_->Count("EndScene"));
    EXPECT_EQ(0, g_DeviceStateCache.SceneOpen);
    // With no scene open, EndSceneIfBegun returns 0 and sends no EndScene.
    EXPECT_EQ(0, EndSceneIfBegun());
    EXPECT_EQ(3, proxy_->Count("EndScene"));
}

TEST_F(D3DBatchWindow, FrontRefreshTimerStopsOnceTheFrontBufferIsLeft)
{
    StartWithProxy();
    HWND window = g_System.MainWindow;
    ASSERT_EQ(DRAWTARGET_FRONT_BUFFER, GetDrawTarget()); // the start selects it last
    // While the front buffer is the target each tick arms the next.
    FrontScreenRefreshTimerProc(window, WM_TIMER, FRONT_REFRESH_TIMER_ID, 0);
    EXPECT_TRUE(KillTimer(window, FRONT_REFRESH_TIMER_ID));
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_FRONT_BUFFER));
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    // With the back buffer selected, the tick leaves no timer armed for KillTimer to find.
    FrontScreenRefreshTimerProc(window, WM_TIMER, FRONT_REFRESH_TIMER_ID, 0);
    EXPECT_FALSE(KillTimer(window, FRONT_REFRESH_TIMER_ID));
}

} // namespace
