// Untextured primitives on the Direct3D path: vertices read from the batch
// or captured at the device, rectangles and frames read back in pixels.
#include "VnD3DStateKit.h"

#include <cmath>

using namespace Vornel;

namespace {

// Tests the untextured primitive calls on the Direct3D path against the batch contents, against
// device calls seen by the proxy, and against read-back pixels. Most tests call Start first, which
// gives a back-buffer target, no blending, a white batch colour and an empty batch. Each test
// flushes the batch before a draw so that the vertex reads start at index zero. Expected vertex
// colours come from ScalePrimitiveColor, so they follow whatever batch colour is current.
const uint32_t BATCH_WHITE = 0xFFFFFFFF;

void ExpectRect(const RECT &want, const RECT &got)
{
    EXPECT_EQ(want.left, got.left);
    EXPECT_EQ(want.top, got.top);
    EXPECT_EQ(want.right, got.right);
    EXPECT_EQ(want.bottom, got.bottom);
}

// Fixture whose helpers read the shared global batch directly rather than through a returned
// value.
class D3DPrimitivesWindow : public VnTest::D3DStateTest {
protected:
    // Must run before any drawing test: it starts the device with the proxy, then sets white as
    // the batch colour and flushes so the first draw starts on an empty batch of known state.
    void Start()
    {
        g_ScreenSettings.ColorBits = 32;
        StartWithProxy();
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
        g_DrawSettings.BlendMode = BLENDMODE_NONE;
        g_GraphicsDevice.Batch.VertexColor = BATCH_WHITE;
        FlushVertexBatch();
    }
    // The batch's screen vertices since the last flush.
    const ScreenVertex *Screen() const { return (const ScreenVertex *)g_GraphicsDevice.Batch.Buffers[0][0]; }
    // The batch's scene vertices, used by the 3D calls when they append instead of computing a
    // rectangle.
    const SceneVertex *Scene() const { return (const SceneVertex *)g_GraphicsDevice.Batch.Buffers[1][0]; }
    // Format 0 is the untextured format; a textured PrepareDrawState sets it to 1, as the points
    // test shows.
    void ExpectBatch(int kind, D3DPRIMITIVETYPE type, int count)
    {
        const VertexBatch &b = g_GraphicsDevice.Batch;
        EXPECT_EQ(kind, b.Kind);
        EXPECT_EQ(0, b.Format);
        EXPECT_EQ((int)type, b.PrimitiveType);
        EXPECT_EQ(count, b.Count);
    }
    // Every 2D vertex must sit at the shared Z2D depth, whatever its x and y.
    static void ExpectAt(const ScreenVertex &v, float x, float y)
    {
        EXPECT_EQ(x, v.X);
        EXPECT_EQ(y, v.Y);
        EXPECT_EQ(g_DrawSettings.Z2D, v.Z);
    }
};

TEST_F(D3DPrimitivesWindow, EveryPrimitiveIsRefusedWithoutADevice)
{
    // Start is not called here, so no device exists, and each call must return -1 without touching
    // `r`.
    RECT r;
    EXPECT_EQ(-1, G_D3D_FillRect(0, 0, 5, 5, 0));
    EXPECT_EQ(-1, G_D3D_FrameRect(0, 0, 5, 5, 0));
    EXPECT_EQ(-1, G_D3D_DrawSegment(0, 0, 5, 5, 0));
    EXPECT_EQ(-1, G_D3D_DrawPoint(0, 0, 0));
    EXPECT_EQ(-1, G_D3D_DrawTri(0, 0, 5, 0, 0, 5, 0, 1));
    EXPECT_EQ(-1, G_D3D_DrawFourSided(0, 0, 5, 0, 5, 5, 0, 5, 0, 1));
    EXPECT_EQ(-1, G_D3D_DrawSegment3D(0, 0, 0, 1, 1, 1, 0, 1, &r));
    EXPECT_EQ(-1, G_D3D_DrawTri3D(0, 0, 0, 1, 1, 1, 2, 2, 2, 0, 1, 1, &r));
    EXPECT_EQ(-1, G_D3D_DrawPoint3D(0, 0, 0, 0, 1, &r));
}

TEST_F(D3DPrimitivesWindow, ThreeDimensionalRectangleModeNeedsNoDevice)
{
    TransformSettings &t = g_DrawSettings.Transforms;
    t.CombinedValid = 1;
    t.WorldViewProjScreen = Matrix4{};
    for (int i = 0; i < 4; ++i)
        t.WorldViewProjScreen.m[i * 5] = 2.0f; // w doubles too: positions stay
    t.WorldViewProjScreen.m[12] = 201.0f;     // x + 100.5 after the division
    t.WorldViewProjScreen.m[13] = 100.0f;     // y + 50
    RECT r = {};
    // With the last flag 0 the 3D calls only fill a bounding RECT and succeed without a device.
    // Here (0.2, 0.2) maps to (100.7, 50.2), truncates to (100, 50), and the rectangle grows by 1
    // on each side.
    EXPECT_EQ(0, G_D3D_DrawPoint3D(0.2f, 0.2f, 0.0f, 0, 0, &r));
    ExpectRect(RECT{99, 49, 101, 51}, r);
    // Truncation goes towards zero: -101.2 gives -101, then -1.
    EXPECT_EQ(0, G_D3D_DrawSegment3D(-201.7f, -60.5f, 0, 10.0f, 3.0f, 0, 0, 0, &r));
    // The start maps to (-101.2, -10.5) → (-102, -11) and the end to (110.5, 53) → (111, 54):
    // minimum minus one, maximum plus one.
    ExpectRect(RECT{-102, -11, 111, 54}, r);
    EXPECT_EQ(0, G_D3D_DrawTri3D(0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, &r));
    // The corners map to (100, 50), (101, 50) and (100, 51), so the rectangle is 99..102 by
    // 49..52.
    ExpectRect(RECT{99, 49, 102, 52}, r);
}

// Each channel is the colour channel times the batch channel divided by 255, truncated. The batch
// alpha passes straight through.
TEST_F(D3DPrimitivesWindow, PrimitiveColourIsScaledByTheBatchColour)
{
    Start();
    struct Case {
        uint32_t batch;
        int r, g, b;
        uint32_t want;
    };
    // Case four: 128 × 3 / 255 = 1.5 truncates to 1, and 255 × 1 / 255 = 1.
    const Case cases[] = {
        {0xFFFFFFFF, 200, 100, 50, 0xFFC86432},
        {0x80FF8040, 200, 100, 50, 0x80C8320C}, // 100 x 128 / 255 = 50.2, 50 x 64 / 255 = 12.5
        {0x00000000, 255, 255, 255, 0x00000000},
        {0x7F010203, 255, 0, 128, 0x7F010001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.batch);
        g_GraphicsDevice.Batch.VertexColor = c.batch;
        EXPECT_EQ(c.want, ScalePrimitiveColor(ColorFromRgb(c.r, c.g, c.b)));
    }
}

TEST_F(D3DPrimitivesWindow, FilledRectanglesAreSortedAndClipped)
{
    Start();
    // Later cases show the right and bottom edges as exclusive: a rectangle starting at x 100 or y
    // 80 draws nothing.
    ASSERT_EQ(0, SetClipArea(2, 3, 100, 80));
    g_GraphicsDevice.Batch.VertexColor = 0x80FFFFFF;
    const uint32_t argb = ScalePrimitiveColor(ColorFromRgb(10, 20, 30));
    struct Case {
        int x1, y1, x2, y2;
        int l, t, r, b; // r == l: nothing drawn
    };
    // The cases cover swapped corners, clipping on the right, bottom, left and top, a rectangle
    // outside the clip area, zero width, and a right edge that clips to less than the left.
    const Case cases[] = {
        {10, 10, 5, 5, 5, 5, 10, 10},      {5, 10, 10, 5, 5, 5, 10, 10},   {90, 70, 120, 90, 90, 70, 100, 80},
        {-5, -5, 4, 4, 2, 3, 4, 4},        {100, 10, 120, 20, 0, 0, 0, 0}, {5, 80, 10, 90, 0, 0, 0, 0},
        {5, 5, 5, 10, 0, 0, 0, 0},         {-50, -50, 1, 2, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2);
        FlushVertexBatch();
        EXPECT_EQ(0, G_D3D_FillRect(c.x1, c.y1, c.x2, c.y2, ColorFromRgb(10, 20, 30)));
        if (c.r == c.l) {
            EXPECT_EQ(0, g_GraphicsDevice.Batch.Count);
            continue;
        }
        ExpectBatch(BATCH_KIND_SCREEN, D3DPT_TRIANGLELIST, 6);
        const ScreenVertex *q = Screen();
        const float l = (float)c.l, t = (float)c.t, r = (float)c.r, b = (float)c.b;
        // Two triangles share the l,b to r,t diagonal; coordinates are whole pixels with no
        // half-pixel offset.
        const float want[6][2] = {{l, t}, {r, t}, {l, b}, {r, b}, {l, b}, {r, t}};
        for (int i = 0; i < 6; ++i) {
            ExpectAt(q[i], want[i][0], want[i][1]);
            EXPECT_EQ(1.0f, q[i].Rhw);
        }
        // One vertex from each triangle is checked, and the 0x80 batch alpha must show in both.
        EXPECT_EQ(argb, q[0].Diffuse);
        EXPECT_EQ(argb, q[3].Diffuse);
    }
    // The drawing-off slot refuses the rectangles.
    g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_D3D_DRAWING_OFF] = 1;
    EXPECT_EQ(-1, G_D3D_FillRect(5, 5, 10, 10, 0));
    EXPECT_EQ(-1, G_D3D_FrameRect(5, 5, 10, 10, 0));
    // The slot is a global, so it is cleared again to keep it from reaching later tests.
    g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_D3D_DRAWING_OFF] = 0;
}

TEST_F(D3DPrimitivesWindow, RectanglesAndFramesCoverTheirPixelsOnce)
{
    Start();
    real_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    // Added once a pixel shows 0x404040; twice would show 0x808080.
    g_DrawSettings.BlendMode = BLENDMODE_ADD;
    g_DrawSettings.BlendParam = 255;
    const ColorValue grey = ColorFromRgb(0x40, 0x40, 0x40);
    // Swapped corners fill 5..9 in x and y, the exclusive right and bottom edges excluded.
    ASSERT_EQ(0, G_D3D_FillRect(10, 10, 5, 5, grey));
    ASSERT_EQ(0, G_D3D_FrameRect(20, 0, 30, 10, grey));
    ASSERT_EQ(0, G_D3D_FrameRect(50, 0, 40, 10, grey)); // corners in the other order
    ASSERT_EQ(0, G_D3D_FrameRect(60, 2, 62, 4, grey));  // 2 x 2: no inside
    FlushVertexBatch();
    const int w = 70, h = 14;
    const std::vector<uint32_t> pixels = ReadBack(w, h);
    ASSERT_EQ((size_t)(w * h), pixels.size());
    // A pixel belongs to a frame when it lies inside the half-open rectangle and on its first or
    // last row or column.
    auto frame = [](int x, int y, int l, int t, int r, int b) {
        return x >= l && x < r && y >= t && y < b && (x == l || x == r - 1 || y == t || y == b - 1);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool filled = (x >= 5 && x < 10 && y >= 5 && y < 10) || frame(x, y, 20, 0, 30, 10) ||
                                frame(x, y, 40, 0, 50, 10) || frame(x, y, 60, 2, 62, 4);
            ASSERT_EQ(filled ? 0x404040u : 0u, pixels[(size_t)(y * w + x)]) << x << "," << y;
        }
}

TEST_F(D3DPrimitivesWindow, FrameStripsInTheBatch)
{
    Start();
    const uint32_t argb = ScalePrimitiveColor(ColorFromRgb(1, 2, 3));
    // The corners are sorted to l 0, t 4, r 10, b 20, and four strips of six vertices follow.
    ASSERT_EQ(0, G_D3D_FrameRect(10, 20, 0, 4, ColorFromRgb(1, 2, 3)));
    ExpectBatch(BATCH_KIND_SCREEN, D3DPT_TRIANGLELIST, 24);
    // The order is top, right, left, bottom. The top spans the full width, the sides start below
    // it, and the bottom fits between the sides, so no pixel is covered twice.
    const float strips[4][4] = {{0, 4, 10, 5}, {9, 5, 10, 20}, {0, 5, 1, 20}, {1, 19, 9, 20}};
    const ScreenVertex *q = Screen();
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE(s);
        const float l = strips[s][0], t = strips[s][1], r = strips[s][2], b = strips[s][3];
        const float want[6][2] = {{l, t}, {r, t}, {l, b}, {r, b}, {l, b}, {r, t}};
        for (int i = 0; i < 6; ++i) {
            ExpectAt(q[s * 6 + i], want[i][0], want[i][1]);
            EXPECT_EQ(argb, q[s * 6 + i].Diffuse);
        }
    }
}

TEST_F(D3DPrimitivesWindow, SegmentEndsOfAxisAlignedSegmentsMoveBack)
{
    Start();
    struct Case {
        int x1, y1, x2, y2;
        float ex, ey;
        int drawn;
    };
    // An axis-aligned end moves 0.1 back towards the start; a diagonal end stays put; a
    // zero-length segment succeeds but adds nothing.
    const Case cases[] = {
        {0, 5, 10, 5, 10.0f - 0.1f, 5, 1}, {10, 5, 0, 5, 0.0f + 0.1f, 5, 1}, {3, 0, 3, 8, 3, 8.0f - 0.1f, 1},
        {3, 8, 3, 0, 3, 0.0f + 0.1f, 1},   {0, 0, 5, 7, 5, 7, 1},             {-4, 9, 2, -3, 2, -3, 1},
        {4, 4, 4, 4, 0, 0, 0},
    };
    const uint32_t argb = ScalePrimitiveColor(ColorFromRgb(9, 8, 7));
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2);
        FlushVertexBatch();
        EXPECT_EQ(0, G_D3D_DrawSegment(c.x1, c.y1, c.x2, c.y2, ColorFromRgb(9, 8, 7)));
        if (!c.drawn) {
            EXPECT_EQ(0, g_GraphicsDevice.Batch.Count);
            continue;
        }
        ExpectBatch(BATCH_KIND_SCREEN, D3DPT_LINELIST, 2);
        ExpectAt(Screen()[0], (float)c.x1, (float)c.y1);
        ExpectAt(Screen()[1], c.ex, c.ey);
        EXPECT_EQ(argb, Screen()[0].Diffuse);
        EXPECT_EQ(argb, Screen()[1].Diffuse);
    }
}

TEST_F(D3DPrimitivesWindow, PointsAndTrianglesInTheBatch)
{
    Start();
    const uint32_t argb = ScalePrimitiveColor(ColorFromRgb(50, 60, 70));
    // A point after a textured draw turns the batch untextured.
    IDirect3DTexture9 *texture = MakeTexture();
    // The textured prepare switches the batch to format 1, so the point below must switch it back
    // and drop the cached texture.
    PrepareDrawState(nullptr, texture, 0);
    ASSERT_EQ(1, g_GraphicsDevice.Batch.Format);
    ASSERT_EQ(0, G_D3D_DrawPoint(7, -2, ColorFromRgb(50, 60, 70)));
    EXPECT_EQ(nullptr, g_DeviceStateCache.DrawTexture);
    ExpectBatch(BATCH_KIND_SCREEN, D3DPT_POINTLIST, 1);
    ExpectAt(Screen()[0], 7, -2);
    EXPECT_EQ(argb, Screen()[0].Diffuse);

    FlushVertexBatch();
    ASSERT_EQ(0, G_D3D_DrawTri(1, 2, 30, 4, 5, 60, ColorFromRgb(50, 60, 70), 1));
    ExpectBatch(BATCH_KIND_SCREEN, D3DPT_TRIANGLELIST, 3);
    ExpectAt(Screen()[0], 1, 2);
    ExpectAt(Screen()[1], 30, 4);
    ExpectAt(Screen()[2], 5, 60);
    EXPECT_EQ(argb, Screen()[0].Diffuse);

    FlushVertexBatch();
    ASSERT_EQ(0, G_D3D_DrawTri(1, 2, 30, 4, 5, 60, ColorFromRgb(50, 60, 70), 0));
    // An outline triangle becomes three separate lines a-b, b-c, c-a, with each vertex stored
    // twice.
    ExpectBatch(BATCH_KIND_SCREEN, D3DPT_LINELIST, 6);
    const float want[6][2] = {{1, 2}, {30, 4}, {30, 4}, {5, 60}, {5, 60}, {1, 2}};
    for (int i = 0; i < 6; ++i) {
        ExpectAt(Screen()[i], want[i][0], want[i][1]);
        EXPECT_EQ(argb, Screen()[i].Diffuse);
    }
}

TEST_F(D3DPrimitivesWindow, FourSidedPolygonsAreDrawnDirectlyAndWound)
{
    Start();
    const uint32_t argb = ScalePrimitiveColor(ColorFromRgb(5, 5, 5));
    struct Case {
        const char *name;
        int p[4][2];
        int fill;
        int want[5][2]; // drawn order
    };
    // For filling, "wound as given" comes out as p0, p1, p3, p2. The mirrored and collinear inputs
    // both come out as p0, p3, p1, p2, so they end in the same winding.
    const Case cases[] = {
        {"outline", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 0, {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}},
        {"fill, wound as given", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 1, {{0, 0}, {10, 0}, {0, 10}, {10, 10}}},
        {"fill, mirrored", {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, 1, {{0, 0}, {10, 0}, {0, 10}, {10, 10}}},
        {"fill, collinear", {{0, 0}, {5, 0}, {10, 0}, {15, 0}}, 1, {{0, 0}, {15, 0}, {5, 0}, {10, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Something in the batch first: it is drawn before the polygon.
        ASSERT_EQ(0, G_D3D_DrawPoint(1, 1, 0));
        proxy_->Clear();
        ASSERT_EQ(0, G_D3D_DrawFourSided(c.p[0][0], c.p[0][1], c.p[1][0], c.p[1][1], c.p[2][0], c.p[2][1], c.p[3][0],
                                         c.p[3][1], ColorFromRgb(5, 5, 5), c.fill));
        ASSERT_EQ(2, proxy_->Count("DrawPrimitiveUP"));
        // The first DrawPrimitiveUP flushes the pending point, and the second, found by searching
        // after the first, is the polygon drawn without going through the batch.
        const VnTest::DeviceCall &draw = proxy_->Calls[(size_t)proxy_->Find("DrawPrimitiveUP", proxy_->Find("DrawPrimitiveUP") + 1)];
        EXPECT_EQ((uint32_t)(c.fill ? D3DPT_TRIANGLESTRIP : D3DPT_LINESTRIP), draw.A);
        // B is the primitive count: two triangles for the strip, and four lines for the closed
        // outline of five vertices.
        EXPECT_EQ(c.fill ? 2u : 4u, draw.B);
        ASSERT_EQ(sizeof(ScreenVertex), draw.C);
        const int n = c.fill ? 4 : 5;
        ASSERT_EQ((size_t)n * sizeof(ScreenVertex), draw.Vertices.size());
        const ScreenVertex *v = (const ScreenVertex *)draw.Vertices.data();
        for (int i = 0; i < n; ++i) {
            ExpectAt(v[i], (float)c.want[i][0], (float)c.want[i][1]);
            EXPECT_EQ(1.0f, v[i].Rhw);
            EXPECT_EQ(argb, v[i].Diffuse);
        }
        // The direct draw leaves the cached vertex format set to the screen-vertex layout.
        EXPECT_EQ((DWORD)(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), g_DeviceStateCache.Fvf);
    }
}

TEST_F(D3DPrimitivesWindow, ThreeDimensionalPrimitivesAppendSceneVertices)
{
    Start();
    // With depth testing on for 3D, appending scene vertices must also enable Z on the device.
    g_DrawSettings.DepthTest3D = 1;
    const uint32_t argb = ScalePrimitiveColor(ColorFromRgb(40, 30, 20));
    RECT r = {};
    ASSERT_EQ(0, G_D3D_DrawSegment3D(1, 2, 3, 4, 5, 6, ColorFromRgb(40, 30, 20), 1, &r));
    ExpectBatch(BATCH_KIND_SCENE, D3DPT_LINELIST, 2);
    EXPECT_EQ(TRUE, (int)RenderState(D3DRS_ZENABLE)); // the scene's depth set
    EXPECT_EQ(1.0f, Scene()[0].X);
    EXPECT_EQ(6.0f, Scene()[1].Z);
    EXPECT_EQ(argb, Scene()[0].Diffuse);
    EXPECT_EQ(argb, Scene()[1].Diffuse);

    FlushVertexBatch();
    ASSERT_EQ(0, G_D3D_DrawTri3D(1, 2, 3, 4, 5, 6, 7, 8, 9, ColorFromRgb(40, 30, 20), 0, 1, &r));
    ExpectBatch(BATCH_KIND_SCENE, D3DPT_LINELIST, 6);
    // The inputs keep y equal to x + 1, so one table checks both, and the outline closes back to
    // the first point.
    const float xs[6] = {1, 4, 4, 7, 7, 1};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(xs[i], Scene()[i].X);
        EXPECT_EQ(xs[i] + 1, Scene()[i].Y);
        EXPECT_EQ(argb, Scene()[i].Diffuse);
    }
    FlushVertexBatch();
    ASSERT_EQ(0, G_D3D_DrawTri3D(1, 2, 3, 4, 5, 6, 7, 8, 9, ColorFromRgb(40, 30, 20), 1, 1, &r));
    ExpectBatch(BATCH_KIND_SCENE, D3DPT_TRIANGLELIST, 3);
    EXPECT_EQ(9.0f, Scene()[2].Z);
    EXPECT_EQ(argb, Scene()[0].Diffuse);

    FlushVertexBatch();
    ASSERT_EQ(0, G_D3D_DrawPoint3D(-1, -2, -3, ColorFromRgb(40, 30, 20), 1, &r));
    ExpectBatch(BATCH_KIND_SCENE, D3DPT_POINTLIST, 1);
    EXPECT_EQ(-2.0f, Scene()[0].Y);
    EXPECT_EQ(argb, Scene()[0].Diffuse);
}

} // namespace
