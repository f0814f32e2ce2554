// Image draws on the Direct3D path: batch vertices against the placement
// and clipping formulas, device calls of the four-corner draws, and pixels
// read back from the back buffer for exact point-filtered copies.
#include "VnD3DStateKit.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

using namespace Vornel;
using VnTest::DeviceCall;

namespace {

const uint32_t BATCH_WHITE = 0xFFFFFFFF;

// Distinct opaque colours per texel.
uint32_t Texel(int x, int y) { return 0xFF000000u | (uint32_t)(x * 7 % 256) << 16 | (uint32_t)(y * 5 % 256) << 8 | (uint32_t)((x + y) % 256); }

// Fixture for image draws; Start readies a 32-bit back buffer with point filtering and no
// blending, so pixels read back are exact texel colours.
class D3DImagesWindow : public VnTest::D3DStateTest {
protected:
    void Start(int maxTexture = 0)
    {
        g_ScreenSettings.ColorBits = 32;
        // Tests pass 64 to cap the texture size, which splits larger images into several tiles
        // (DrawInfoCount above 1).
        g_DeviceTestHooks.MaxTextureSize = maxTexture;
        StartWithProxy();
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
        ASSERT_EQ(0, SetFilterMode(0));
        ASSERT_EQ(0, SetBlendModeParam(BLENDMODE_NONE, 255));
        // Flushing and clearing the proxy here leaves each test only its own calls to count.
        FlushVertexBatch();
        proxy_->Clear();
    }
    // The two-argument form fills the image with Texel; the using-declaration keeps the base
    // overloads that take a custom colour function.
    int MakeImage(int w, int h) { return D3DStateTest::MakeImage(w, h, Texel); }
    using D3DStateTest::MakeImage;
    static ImageRecord *Record(int image) { return LookupImageRecord(image); }
    // The batch buffers are indexed by kind and then by format: here the screen kind with one
    // texture, and with two textures below.
    static const ScreenTexVertex *Tex() { return (const ScreenTexVertex *)g_GraphicsDevice.Batch.Buffers[0][1]; }
    static const ScreenTex2Vertex *Tex2() { return (const ScreenTex2Vertex *)g_GraphicsDevice.Batch.Buffers[0][2]; }
    static void ExpectBatch(int format, int count)
    {
        const VertexBatch &b = g_GraphicsDevice.Batch;
        EXPECT_EQ(BATCH_KIND_SCREEN, b.Kind);
        EXPECT_EQ(format, b.Format);
        EXPECT_EQ((int)D3DPT_TRIANGLELIST, b.PrimitiveType);
        EXPECT_EQ(count, b.Count);
    }
    // Six vertices of a quad with corners (l, t)-(r, b) and uv (u0, v0)-(u1, v1).
    static void ExpectQuad(const ScreenTexVertex *q, float l, float t, float r, float b, float u0, float v0, float u1,
                           float v1)
    {
        // Triangle one is top-left, top-right, bottom-left; triangle two is bottom-right,
        // bottom-left, top-right.
        const float xs[6] = {l, r, l, r, l, r}, ys[6] = {t, t, b, b, b, t};
        const float us[6] = {u0, u1, u0, u1, u0, u1}, vs[6] = {v0, v0, v1, v1, v1, v0};
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            EXPECT_FLOAT_EQ(xs[i], q[i].X);
            EXPECT_FLOAT_EQ(ys[i], q[i].Y);
            EXPECT_FLOAT_EQ(us[i], q[i].U);
            EXPECT_FLOAT_EQ(vs[i], q[i].V);
            // Screen vertices carry the 2D depth setting and an Rhw of 1.
            EXPECT_EQ(g_DrawSettings.Z2D, q[i].Z);
            EXPECT_EQ(1.0f, q[i].Rhw);
        }
        // Only vertices 0 and 3, the first of each triangle, are checked for the colour.
        EXPECT_EQ(g_GraphicsDevice.Batch.VertexColor, q[0].Diffuse);
        EXPECT_EQ(g_GraphicsDevice.Batch.VertexColor, q[3].Diffuse);
    }
    // The back buffer against the picture drawn at (x, y), mirrored or not,
    // over the target's top-left w x h; the rest stays black.
    void ExpectPicture(int w, int h, int x, int y, int iw, int ih, bool mirrored, const RECT &clip)
    {
        // The batch must be flushed, or the last draws would not be in the back buffer yet.
        FlushVertexBatch();
        const std::vector<uint32_t> pixels = ReadBack(w, h);
        ASSERT_EQ((size_t)(w * h), pixels.size());
        for (int py = 0; py < h; ++py)
            for (int px = 0; px < w; ++px) {
                const int ix = px - x, iy = py - y;
                const bool in = ix >= 0 && ix < iw && iy >= 0 && iy < ih && px >= clip.left && px < clip.right &&
                                py >= clip.top && py < clip.bottom;
                // The alpha byte is masked off before comparing. A mirrored draw reads the column
                // from the other side: with iw 32, pixel column 0 of the picture shows texel 31.
                const uint32_t want = in ? Texel(mirrored ? iw - 1 - ix : ix, iy) & 0xFFFFFF : 0;
                ASSERT_EQ(want, pixels[(size_t)(py * w + px)]) << px << "," << py;
            }
    }
    // The clear goes to the real device rather than the proxy, so it is not among the recorded
    // calls.
    void ClearTarget() { real_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0); }
    // The batched vertices of that type sent to the device since the proxy
    // was last cleared, in order (the batch is flushed first).
    template <class Vertex> std::vector<Vertex> Sent()
    {
        FlushVertexBatch();
        std::vector<Vertex> all;
        for (const DeviceCall &c : proxy_->Calls)
            if (c.Name == "DrawPrimitiveUP" && c.C == sizeof(Vertex)) {
                const Vertex *v = (const Vertex *)c.Vertices.data();
                all.insert(all.end(), v, v + c.Vertices.size() / sizeof(Vertex));
            }
        // Clearing after collecting lets consecutive calls of Sent see disjoint draws.
        proxy_->Clear();
        return all;
    }
};

TEST_F(D3DImagesWindow, DrawsAreRefusedWithoutDeviceOrWhileDrawingIsOff)
{
    // Before Start there is no device, so every draw of a zeroed record returns -1.
    ImageRecord record = {};
    EXPECT_EQ(-1, G_D3D_DrawImage(0, 0, 0, 0, &record, 0, 1));
    EXPECT_EQ(-1, G_D3D_DrawImageStretched(0, 0, 5, 5, 0, 0, 5, 5, &record, 0, 1));
    EXPECT_EQ(-1, G_D3D_DrawImageFourCornersF(0, 0, 5, 0, 0, 5, 6, 6, &record, 0));
    EXPECT_EQ(-1, G_D3D_DrawImageFourCorners(0, 0, 5, 0, 0, 5, 6, 6, &record, 0));
    // The indexed grid returns 0 here rather than -1.
    EXPECT_EQ(0, DrawIndexedGrid(nullptr, 8, 8));
    RECT rect = {};
    for (const int mode : {0, 1, 2}) {
        EXPECT_EQ(-1, G_D3D_DrawFacingSprite3D(0, 0, 0, 0.5f, 0, 10, 0, &record, 0, 0, mode, &rect)) << mode;
        EXPECT_EQ(-1, G_D3D_DrawFacingQuad3D(0, 0, 0, -1, 1, 1, 1, 1, -1, -1, -1, &record, 0, mode, &rect)) << mode;
    }
    Start();
    const int image = MakeImage(8, 8);
    // Equal corners on either axis.
    EXPECT_EQ(-1, G_D3D_DrawImageStretched(5, 0, 5, 5, 5, 0, 5, 5, Record(image), 0, 1));
    EXPECT_EQ(-1, G_D3D_DrawImageStretched(0, 5, 5, 5, 0, 5, 5, 5, Record(image), 0, 1));
    // The drawing-off slot makes every draw return -1 even with a device and a valid image.
    g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_D3D_DRAWING_OFF] = 1;
    EXPECT_EQ(-1, G_D3D_DrawImage(0, 0, 0, 0, Record(image), 0, 1));
    EXPECT_EQ(-1, G_D3D_DrawImageStretched(0, 0, 5, 5, 0, 0, 5, 5, Record(image), 0, 1));
    EXPECT_EQ(-1, G_D3D_DrawImageFourCornersF(0, 0, 5, 0, 0, 5, 6, 6, Record(image), 0));
    for (const int mode : {0, 1, 2}) {
        EXPECT_EQ(-1, G_D3D_DrawFacingSprite3D(0, 0, 0, 0.5f, 0, 10, 0, Record(image), 0, 0, mode, &rect)) << mode;
        EXPECT_EQ(-1, G_D3D_DrawFacingQuad3D(0, 0, 0, -1, 1, 1, 1, 1, -1, -1, -1, Record(image), 0, mode, &rect))
            << mode;
    }
    g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_D3D_DRAWING_OFF] = 0;
    // None of the refused draws left vertices in the batch.
    EXPECT_EQ(0, g_GraphicsDevice.Batch.Count);
}

TEST_F(D3DImagesWindow, PlainDrawInsideTheAreaAddsOneShiftedQuadPerTile)
{
    Start();
    const int image = MakeImage(32, 32);
    // The corners are moved by -0.5 so texel centres fall on pixel centres: 100 - 0.5 = 99.5, and
    // 99.5 + 32 = 131.5.
    ASSERT_EQ(0, G_D3D_DrawImage(100, 50, 100.0f, 50.0f, Record(image), 0, 1));
    ExpectBatch(1, 6);
    ExpectQuad(Tex(), 99.5f, 49.5f, 131.5f, 81.5f, 0, 0, 1, 1);
    // Float positions place the vertices; the integers only decide the clipping.
    FlushVertexBatch();
    ASSERT_EQ(0, G_D3D_DrawImage(100, 50, 100.25f, 50.75f, Record(image), 0, 0));
    // 100.25 - 0.5 = 99.75 and 50.75 - 0.5 = 50.25; the same integer position keeps the same
    // clipping.
    ExpectQuad(Tex(), 99.75f, 50.25f, 131.75f, 82.25f, 0, 0, 1, 1);
}

TEST_F(D3DImagesWindow, PlainDrawClipsAtTheAreaAndSkipsWhatLiesOutside)
{
    Start();
    const int image = MakeImage(32, 16); // texture 32 x 16
    ASSERT_EQ(0, SetClipArea(0, 0, 200, 100));
    struct Case {
        int x, y;
        bool drawn;
    };
    // The integer span [x, x + 32) decides visibility. x = 200 starts at the area's right edge,
    // and x = -32 ends at 0, so neither is drawn; the same holds vertically with height 16 and
    // bottom 100.
    const Case cases[] = {{-10, 10, true}, {180, 10, true},  {50, -5, true},  {50, 90, true},  {-10, -5, true},
                          {200, 10, false}, {-32, 10, false}, {50, 100, false}, {50, -16, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        FlushVertexBatch();
        ASSERT_EQ(0, G_D3D_DrawImage(c.x, c.y, (float)c.x, (float)c.y, Record(image), 0, 1));
        if (!c.drawn) {
            EXPECT_EQ(0, g_GraphicsDevice.Batch.Count);
            continue;
        }
        ExpectBatch(1, 6);
        // Each edge pulled onto the area, its texture coordinate moved by the pulled distance.
        float l = c.x - 0.5f, t = c.y - 0.5f, r = l + 32, b = t + 16, u0 = 0, v0 = 0, u1 = 1, v1 = 1;
        if (l < 0) {
            u0 += -l / 32;
            l = 0;
        }
        if (t < 0) {
            v0 += -t / 16;
            t = 0;
        }
        if (r > 200) {
            u1 -= (r - 200) / 32;
            r = 200;
        }
        if (b > 100) {
            v1 -= (b - 100) / 16;
            b = 100;
        }
        ExpectQuad(Tex(), l, t, r, b, u0, v0, u1, v1);
    }
    // The example of a left edge: u grows by 10.5 / 32.
    FlushVertexBatch();
    ASSERT_EQ(0, G_D3D_DrawImage(-10, 10, -10.0f, 10.0f, Record(image), 0, 1));
    EXPECT_EQ(0.0f, Tex()[0].X);
    EXPECT_FLOAT_EQ(10.5f / 32, Tex()[0].U);
}

TEST_F(D3DImagesWindow, DrawsOfOneTextureShareTheBatchAndAnotherTextureFlushesIt)
{
    Start();
    const int first = MakeImage(16, 16), second = MakeImage(16, 16);
    proxy_->Clear();
    ASSERT_EQ(0, G_D3D_DrawImage(0, 0, 0, 0, Record(first), 0, 1));
    // Everything the first draw sent, including its state changes, is counted so that only the
    // second draw's calls would add to it.
    const size_t afterFirst = proxy_->Calls.size();
    ASSERT_EQ(0, G_D3D_DrawImage(20, 0, 20, 0, Record(first), 0, 1));
    // Nothing reaches the device for the second draw of the same state.
    EXPECT_EQ(afterFirst, proxy_->Calls.size()) << proxy_->Names();
    ExpectBatch(1, 12);
    // A different texture flushes the twelve batched vertices of the first image before batching
    // its own six.
    ASSERT_EQ(0, G_D3D_DrawImage(40, 0, 40, 0, Record(second), 0, 1));
    ASSERT_EQ(1, proxy_->Count("DrawPrimitiveUP"));
    const DeviceCall &flush = proxy_->Calls[(size_t)proxy_->Find("DrawPrimitiveUP")];
    EXPECT_EQ((uint32_t)D3DPT_TRIANGLELIST, flush.A);
    // The flush draws 12 vertices as 4 triangles of the list.
    EXPECT_EQ(4u, flush.B);
    EXPECT_EQ((uint32_t)sizeof(ScreenTexVertex), flush.C);
    ExpectBatch(1, 6);
}

TEST_F(D3DImagesWindow, MultiTileImagesJoinSeamlesslyAndClipInPixels)
{
    Start(64);
    const int image = MakeImage(150, 70);
    // With textures capped at 64, a 150 x 70 image needs more than two tiles.
    ASSERT_GT(Record(image)->DrawInfoCount, 2);
    ClearTarget();
    ASSERT_EQ(0, DrawImageAt(3, 4, image, 0));
    // An exact pixel match across the whole image shows the tiles meet without gaps or overlaps.
    ExpectPicture(160, 80, 3, 4, 150, 70, false, RECT{0, 0, 160, 80});
    // Clipped on every side by a smaller area.
    ClearTarget();
    // The area is given as left, top, right and bottom, as in the RECT passed to the check.
    ASSERT_EQ(0, SetClipArea(20, 10, 100, 50));
    ASSERT_EQ(0, DrawImageAt(3, 4, image, 0));
    ExpectPicture(160, 80, 3, 4, 150, 70, false, RECT{20, 10, 100, 50});
}

TEST_F(D3DImagesWindow, StretchedDrawsMirrorOnEitherAxis)
{
    Start();
    const int image = MakeImage(32, 16);
    struct Case {
        float x1, y1, x2, y2;
    };
    // The second to fourth cases swap x, y or both to mirror the image; the last scales unevenly,
    // 32 x 16 to 16 x 48.
    const Case cases[] = {{10, 20, 74, 36}, {74, 20, 10, 36}, {10, 36, 74, 20}, {74, 36, 10, 20}, {0, 0, 16, 48}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2);
        FlushVertexBatch();
        ASSERT_EQ(0, G_D3D_DrawImageStretched((int)c.x1, (int)c.y1, (int)c.x2, (int)c.y2, c.x1, c.y1, c.x2, c.y2,
                                              Record(image), 0, 1));
        ExpectBatch(1, 6);
        // The image's top-left goes to (x1, y1) and its bottom-right to (x2, y2).
        ExpectQuad(Tex(), c.x1 - 0.5f, c.y1 - 0.5f, c.x2 - 0.5f, c.y2 - 0.5f, 0, 0, 1, 1);
    }
    // In pixels: a left-right mirror at scale one is an exact copy.
    FlushVertexBatch();
    ClearTarget();
    // A mirrored draw at scale one must reproduce each texel exactly, columns reversed.
    ASSERT_EQ(0, DrawImageMirrored(5, 6, image, 0));
    ExpectPicture(48, 30, 5, 6, 32, 16, true, RECT{0, 0, 48, 30});
}

TEST_F(D3DImagesWindow, StretchedClippingUsesTheShiftedAreaAndTheScaledTextureStep)
{
    Start();
    const int image = MakeImage(32, 16);
    // The area 10..100 by 10..60, shifted by -0.5, becomes the clamp bounds 9.5..99.5 and
    // 9.5..59.5 below.
    ASSERT_EQ(0, SetClipArea(10, 10, 100, 60));
    struct Case {
        float x1, y1, x2, y2;
    };
    const Case cases[] = {{0, 20, 64, 52}, {64, 20, 0, 52}, {50, 0, 114, 80}, {114, 80, 50, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2);
        FlushVertexBatch();
        ASSERT_EQ(0, G_D3D_DrawImageStretched((int)c.x1, (int)c.y1, (int)c.x2, (int)c.y2, c.x1, c.y1, c.x2, c.y2,
                                              Record(image), 0, 1));
        ExpectBatch(1, 6);
        // The scales are negative for mirrored cases, which also makes the texture step below
        // negative.
        const float sx = (c.x2 - c.x1) / 32, sy = (c.y2 - c.y1) / 16;
        const float lo[2] = {9.5f, 9.5f}, hi[2] = {99.5f, 59.5f};
        // Corners q0 to q3 from the image corners, then clamped.
        const ScreenTexVertex *q = Tex();
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            // Bit 0 of k picks the image's right edge and bit 1 its bottom edge; the positions
            // start shifted by -0.5.
            float p[2] = {c.x1 - 0.5f + (k & 1) * 32 * sx, c.y1 - 0.5f + (k >> 1) * 16 * sy};
            float t[2] = {(float)(k & 1), (float)(k >> 1)};
            // The texture change per pixel: for the first case sx is 2, so each pulled pixel moves
            // u by 1/64; x = -0.5 pulled to 9.5 gives u0 = 10/64.
            const float step[2] = {1.0f / (32 * sx), 1.0f / (16 * sy)};
            for (int a = 0; a < 2; ++a) {
                if (p[a] < lo[a]) {
                    t[a] += (lo[a] - p[a]) * step[a];
                    p[a] = lo[a];
                } else if (p[a] > hi[a]) {
                    t[a] -= (p[a] - hi[a]) * step[a];
                    p[a] = hi[a];
                }
            }
            EXPECT_FLOAT_EQ(p[0], q[k].X);
            EXPECT_FLOAT_EQ(p[1], q[k].Y);
            EXPECT_NEAR(t[0], q[k].U, 1e-6);
            EXPECT_NEAR(t[1], q[k].V, 1e-6);
        }
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(g_DrawSettings.Z2D, q[k].Z);
        // Vertices 4 and 2 are both the bottom-left corner, and 5 and 1 both the top-right, so the
        // repeats must agree with the clamped corners.
        EXPECT_EQ(q[2].X, q[4].X);
        EXPECT_EQ(q[2].V, q[4].V);
        EXPECT_EQ(q[1].Y, q[5].Y);
        EXPECT_EQ(q[1].U, q[5].U);
    }
    // In pixels: a mirrored draw across the left edge shows the right part mirrored.
    FlushVertexBatch();
    ClearTarget();
    ASSERT_EQ(0, SetClipArea(10, 0, 40, 30));
    // Drawn at x 0 mirrored, with the area starting at 10, only the mirrored texels from screen
    // column 10 on are shown.
    ASSERT_EQ(0, DrawImageMirrored(0, 4, image, 0));
    ExpectPicture(48, 30, 0, 4, 32, 16, true, RECT{10, 0, 40, 30});
}

TEST_F(D3DImagesWindow, BlendImageVerticesCarryTheBlendPairInTheImagesPixels)
{
    Start();
    const int image = MakeImage(32, 16), blend = MakeImage(64, 64);
    // From here the batch carries a second texture pair for the blend image.
    ASSERT_EQ(0, AssignBlendImage(blend, 128, 0));
    ASSERT_EQ(0, G_D3D_DrawImage(10, 20, 10, 20, Record(image), 0, 1));
    // Format 2 is the two-texture layout.
    ExpectBatch(2, 6);
    const ScreenTex2Vertex *q = Tex2();
    // The blend pair spans the image's own pixels over the 64 x 64 blend image, 32/64 = 0.5 and
    // 16/64 = 0.25, while the image's uv moves into U2 and V2.
    const float bu[6] = {0, 0.5f, 0, 0.5f, 0, 0.5f}, bv[6] = {0, 0, 0.25f, 0.25f, 0.25f, 0};
    const float iu[6] = {0, 1, 0, 1, 0, 1}, iv[6] = {0, 0, 1, 1, 1, 0};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(bu[i], q[i].U);
        EXPECT_FLOAT_EQ(bv[i], q[i].V);
        EXPECT_FLOAT_EQ(iu[i], q[i].U2);
        EXPECT_FLOAT_EQ(iv[i], q[i].V2);
        EXPECT_EQ(0xFFFFFFFFu, q[i].Specular);
    }
    // Stretched and mirrored: the blend pair stays on the image's own pixels,
    // and clipping moves it with the image.
    FlushVertexBatch();
    ASSERT_EQ(0, SetClipArea(0, 0, 100, 100));
    // From x 40 to -24 the 32-wide image is mirrored at scale 2 and runs past the area's left
    // edge.
    ASSERT_EQ(0, G_D3D_DrawImageStretched(40, 20, -24, 52, 40, 20, -24, 52, Record(image), 0, 1));
    ExpectBatch(2, 6);
    // q1 (the image's right edge) sits left, clamped from -24.5 to -0.5 by 24 pixels: 12 image pixels.
    EXPECT_FLOAT_EQ(-0.5f, q[1].X);
    EXPECT_FLOAT_EQ(1.0f - 12.0f / 32, q[1].U2);
    EXPECT_FLOAT_EQ((32.0f - 12.0f) / 64, q[1].U);
    // q0, the image's left edge at 39.5, is not clamped, so its blend u stays at 0.
    EXPECT_FLOAT_EQ(0.0f, q[0].U);
    FlushVertexBatch();
    // Removing the blend image with -1 keeps later draws on the one-texture layout.
    ASSERT_EQ(0, AssignBlendImage(-1, 0, 0));
}

TEST_F(D3DImagesWindow, BrightColourModulatesThroughTheFirstVertexOfEachTriangle)
{
    Start();
    // A white texture makes each covered pixel show the bright colour itself.
    const int image = MakeImage(16, 16, [](int, int) { return 0xFFFFFFFFu; });
    ClearTarget();
    // 200, 100 and 50 are 0xC8, 0x64 and 0x32, the 0xC86432 expected below.
    ASSERT_EQ(0, SetBrightRgb(200, 100, 50));
    ASSERT_EQ(0, DrawImageAt(2, 3, image, 0));
    FlushVertexBatch();
    const std::vector<uint32_t> pixels = ReadBack(20, 20);
    ASSERT_EQ(400u, pixels.size());
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            // The 16 x 16 image at (2, 3) covers columns 2..17 and rows 3..18.
            const bool in = x >= 2 && x < 18 && y >= 3 && y < 19;
            ASSERT_EQ(in ? 0xC86432u : 0u, pixels[(size_t)(y * 20 + x)]) << x << "," << y;
        }
    // Back to white so the colour does not carry over to later draws.
    ASSERT_EQ(0, SetBrightRgb(255, 255, 255));
}

// ---- Four corners ----

TEST_F(D3DImagesWindow, UprightFourCornersTakeTheStretchedPath)
{
    Start();
    const int image = MakeImage(32, 16);
    // Axis-aligned corners give the same six vertices as a stretched draw, with the same -0.5
    // shift.
    ASSERT_EQ(0, G_D3D_DrawImageFourCorners(10, 20, 74, 20, 10, 52, 74, 52, Record(image), 0));
    ExpectBatch(1, 6);
    ExpectQuad(Tex(), 9.5f, 19.5f, 73.5f, 51.5f, 0, 0, 1, 1);
}

TEST_F(D3DImagesWindow, ParallelogramsAddSixBatchVerticesAndMirroredOnesAreRewound)
{
    Start();
    const int image = MakeImage(32, 16);
    struct Case {
        float p[4][2]; // top-left, top-right, bottom-left, bottom-right
        bool swapped;
    };
    const Case cases[] = {
        {{{10, 10}, {42, 14}, {6, 26}, {38, 30}}, false},
        {{{42, 10}, {10, 14}, {38, 26}, {6, 30}}, true},  // mirrored left-right
        {{{10, 26}, {42, 30}, {6, 10}, {38, 14}}, true},  // mirrored top-bottom
        {{{42, 26}, {10, 30}, {38, 10}, {6, 14}}, false}, // both: a half turn
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.p[0][0] << "," << c.p[0][1]);
        FlushVertexBatch();
        proxy_->Clear();
        ASSERT_EQ(0, G_D3D_DrawImageFourCornersF(c.p[0][0], c.p[0][1], c.p[1][0], c.p[1][1], c.p[2][0], c.p[2][1],
                                                 c.p[3][0], c.p[3][1], Record(image), 0));
        // A parallelogram goes into the batch, not into an indexed grid.
        EXPECT_EQ(0, proxy_->Count("DrawIndexedPrimitiveUP"));
        ExpectBatch(1, 6);
        // The first row keeps triangles 0,1,2 and 3,2,1; the second swaps corners 1 and 2 to
        // reverse the winding of mirrored shapes.
        const int order[2][6] = {{0, 1, 2, 3, 2, 1}, {0, 2, 1, 3, 1, 2}};
        const float us[4] = {0, 1, 0, 1}, vs[4] = {0, 0, 1, 1};
        const ScreenTexVertex *q = Tex();
        for (int i = 0; i < 6; ++i) {
            const int k = order[c.swapped ? 1 : 0][i];
            // These float corners land unshifted, with no -0.5.
            EXPECT_EQ(c.p[k][0], q[i].X) << i;
            EXPECT_EQ(c.p[k][1], q[i].Y) << i;
            EXPECT_EQ(us[k], q[i].U) << i;
            EXPECT_EQ(vs[k], q[i].V) << i;
        }
        // Each triangle winds clockwise on the screen (y down) after the swap.
        for (int tri = 0; tri < 2; ++tri) {
            const ScreenTexVertex *a = q + 3 * tri;
            const float cross = (a[1].X - a[0].X) * (a[2].Y - a[0].Y) - (a[2].X - a[0].X) * (a[1].Y - a[0].Y);
            EXPECT_GT(cross, 0.0f) << tri;
        }
    }
}

TEST_F(D3DImagesWindow, TrapezoidsDrawOneIndexedGridPerTile)
{
    Start(64);
    const int one = MakeImage(32, 16), tiled = MakeImage(100, 40);
    ASSERT_EQ(1, Record(one)->DrawInfoCount);
    const int tiles = Record(tiled)->DrawInfoCount;
    ASSERT_GT(tiles, 1);
    // The image drawn here is still batched when the trapezoid comes, so its DrawPrimitiveUP must
    // precede the grid.
    ASSERT_EQ(0, G_D3D_DrawImage(0, 0, 0, 0, Record(one), 0, 1)); // batched before: flushed first
    proxy_->Clear();
    // A top edge 20..60 over a bottom edge 0..80 is not a parallelogram, so the tile is drawn as
    // an indexed grid.
    ASSERT_EQ(0, G_D3D_DrawImageFourCornersF(20, 10, 60, 10, 0, 50, 80, 50, Record(one), 0));
    EXPECT_EQ(1, proxy_->Count("DrawPrimitiveUP"));
    EXPECT_EQ(1, proxy_->Count("DrawIndexedPrimitiveUP"));
    EXPECT_LT(proxy_->Find("DrawPrimitiveUP"), proxy_->Find("DrawIndexedPrimitiveUP"));
    const DeviceCall &grid = proxy_->Calls[(size_t)proxy_->Find("DrawIndexedPrimitiveUP")];
    EXPECT_EQ((uint32_t)D3DPT_TRIANGLESTRIP, grid.A);
    // An 8 x 8 grid has 7 row pairs of 16 strip indices plus 6 joins of 2 degenerate indices: 112
    // + 12 = 124 indices, so 122 strip triangles.
    EXPECT_EQ(122u, grid.B);
    EXPECT_EQ(124u, grid.Indices.size());
    EXPECT_EQ((uint32_t)sizeof(ScreenTexVertex), grid.C);
    ASSERT_EQ(64 * sizeof(ScreenTexVertex), grid.Vertices.size());
    const ScreenTexVertex *v = (const ScreenTexVertex *)grid.Vertices.data();
    // Corners of the grid on the trapezoid's corners; the middle row halfway down.
    EXPECT_FLOAT_EQ(20.0f, v[0].X);
    EXPECT_FLOAT_EQ(60.0f, v[7].X);
    EXPECT_NEAR(0.0f, v[56].X, 1e-4); // steps are accumulated
    EXPECT_NEAR(50.0f, v[56].Y, 1e-4);
    EXPECT_NEAR(80.0f, v[63].X, 1e-4);
    EXPECT_NEAR(50.0f, v[63].Y, 1e-4);
    // A whole tile: no texture inset at its borders.
    EXPECT_EQ(0.0f, v[0].U);
    EXPECT_NEAR(1.0f, v[63].U, 1e-6);
    EXPECT_NEAR(1.0f, v[63].V, 1e-6);
    EXPECT_EQ(0x144u, g_DeviceStateCache.Fvf);
    proxy_->Clear();
    ASSERT_EQ(0, G_D3D_DrawImageFourCornersF(20, 10, 60, 10, 0, 50, 80, 50, Record(tiled), 0));
    // Each tile of the large image gets its own grid call, and none of them goes through the
    // batch.
    EXPECT_EQ(tiles, proxy_->Count("DrawIndexedPrimitiveUP"));
    EXPECT_EQ(0, g_GraphicsDevice.Batch.Count);
}

TEST_F(D3DImagesWindow, IndexedGridsSplitWithinTheIndexLimitAndRefuseBadSizes)
{
    Start();
    std::vector<ScreenTexVertex> vertices(20 * 40);
    struct Bad {
        int columns, rows;
    };
    // A single column or row has no cells, and 500 columns need 2 * 500 + 2 = 1002 indices for one
    // row pair, over the 1000 limit.
    const Bad bad[] = {{1, 8}, {8, 1}, {0, 0}, {500, 2}};
    for (const Bad &b : bad)
        EXPECT_EQ(-1, DrawIndexedGrid(vertices.data(), b.columns, b.rows)) << b.columns << "x" << b.rows;
    EXPECT_EQ(0, proxy_->Count("DrawIndexedPrimitiveUP"));
    struct Size {
        int columns, rows;
    };
    const Size sizes[] = {{20, 40}, {8, 8}, {2, 2}, {499, 2}, {499, 3}};
    // 499 x 3 vertices is enough for every size in the table; 20 x 40 needs 800.
    std::vector<ScreenTexVertex> big(499 * 3);
    for (const Size &s : sizes) {
        SCOPED_TRACE(testing::Message() << s.columns << "x" << s.rows);
        proxy_->Clear();
        ASSERT_EQ(0, DrawIndexedGrid(big.data(), s.columns, s.rows));
        // Every call within the limit; together they cover each cell's two
        // triangles exactly once, whatever the degenerate joins.
        std::set<std::set<uint32_t>> triangles;
        int calls = 0;
        for (const DeviceCall &c : proxy_->Calls) {
            if (c.Name != "DrawIndexedPrimitiveUP")
                continue;
            ++calls;
            EXPECT_LE(c.Indices.size(), 1000u);
            EXPECT_EQ(c.Indices.size() - 2, c.B);
            for (size_t i = 0; i + 2 < c.Indices.size(); ++i) {
                const std::set<uint32_t> t = {c.Indices[i], c.Indices[i + 1], c.Indices[i + 2]};
                // Triangles with a repeated index are the degenerate joins and are left out of the
                // count.
                if (t.size() == 3)
                    EXPECT_TRUE(triangles.insert(t).second) << "triangle drawn twice";
            }
        }
        std::set<std::set<uint32_t>> want;
        for (int r = 0; r + 1 < s.rows; ++r)
            for (int c = 0; c + 1 < s.columns; ++c) {
                // Each cell between a and the vertex below it is split into two triangles along
                // its a to below + 1 diagonal.
                const uint32_t a = (uint32_t)(r * s.columns + c), below = a + (uint32_t)s.columns;
                want.insert({a, below, below + 1});
                want.insert({a, a + 1, below + 1});
            }
        EXPECT_EQ(want, triangles);
        // With 20 columns a call holds 1000 / 42 = 23 row pairs, so 39 pairs take 2 calls; with
        // 499 columns each pair needs a call of its own.
        const int pairsPerCall = 1000 / (2 * s.columns + 2);
        EXPECT_EQ((s.rows - 1 + pairsPerCall - 1) / pairsPerCall, calls);
    }
}

TEST_F(D3DImagesWindow, FourCornersWithABlendImageDrawTheAffineStrip)
{
    Start();
    const int image = MakeImage(32, 16), blend = MakeImage(64, 64);
    ASSERT_EQ(0, AssignBlendImage(blend, 128, 0));
    proxy_->Clear();
    // A rotated rectangle: not upright, so the strip is drawn.
    ASSERT_EQ(0, G_D3D_DrawImageFourCornersF(20.7f, 10, 52, 26, 12, 26, 44, 42, Record(image), 0));
    // The strip is sent at once with a single DrawPrimitiveUP of two triangles over four vertices,
    // rather than through the batch.
    ASSERT_EQ(1, proxy_->Count("DrawPrimitiveUP"));
    const DeviceCall &strip = proxy_->Calls[(size_t)proxy_->Find("DrawPrimitiveUP")];
    EXPECT_EQ((uint32_t)D3DPT_TRIANGLESTRIP, strip.A);
    EXPECT_EQ(2u, strip.B);
    EXPECT_EQ((uint32_t)sizeof(ScreenTex2Vertex), strip.C);
    EXPECT_EQ(0x2C4u, g_DeviceStateCache.Fvf);
    const ScreenTex2Vertex *v = (const ScreenTex2Vertex *)strip.Vertices.data();
    // The floats were truncated: corners at the integers less half a pixel.
    const float want[4][4] = {{19.5f, 9.5f, 0, 0}, {51.5f, 25.5f, 1, 0}, {11.5f, 25.5f, 0, 1}, {43.5f, 41.5f, 1, 1}};
    // The blend pair spans 32/64 by 16/64 as for the plain draws.
    const float blendPair[4][2] = {{0, 0}, {0.5f, 0}, {0, 0.25f}, {0.5f, 0.25f}};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_FLOAT_EQ(want[k][0], v[k].X);
        EXPECT_FLOAT_EQ(want[k][1], v[k].Y);
        EXPECT_EQ(want[k][2], v[k].U2);
        EXPECT_EQ(want[k][3], v[k].V2);
        EXPECT_FLOAT_EQ(blendPair[k][0], v[k].U);
        EXPECT_FLOAT_EQ(blendPair[k][1], v[k].V);
        EXPECT_EQ(1.0f, v[k].Rhw);
        EXPECT_EQ(0xFFFFFFFFu, v[k].Specular);
        EXPECT_EQ(g_GraphicsDevice.Batch.VertexColor, v[k].Diffuse);
    }
    ASSERT_EQ(0, AssignBlendImage(-1, 0, 0));
}

TEST_F(D3DImagesWindow, FourCornersOnTheImagesOwnRectangleCopyItInPixels)
{
    Start(64);
    const int image = MakeImage(100, 40);
    ClearTarget();
    // Image corners at pixel edges: the grid's texel centres land on pixel centres.
    ASSERT_EQ(0, G_D3D_DrawImageFourCornersF(4.5f, 2.5f, 104.5f, 2.5f, 4.5f, 42.5f, 104.5f, 42.5f, Record(image), 0));
    ExpectPicture(110, 46, 5, 3, 100, 40, false, RECT{0, 0, 110, 46});
}

TEST_F(D3DImagesWindow, TrapezoidsOfMultiTileImagesJoinSeamlesslyInPixels)
{
    Start(64);
    // Texel (x, y) is red x, green y; blue marks one coverage.
    const int image = MakeImage(128, 96, [](int x, int y) { return 0xFF000040u | (uint32_t)x << 16 | (uint32_t)y << 8; });
    ImageRecord *r = Record(image);
    bool seamX = false, seamY = false;
    for (int i = 0; i < r->DrawInfoCount; ++i) {
        // A tile with DstX or DstY above 0 lies past a seam, so there must be seams on both axes
        // for the test to mean anything.
        seamX = seamX || ImageDrawInfo(r)[i].DstX > 0;
        seamY = seamY || ImageDrawInfo(r)[i].DstY > 0;
    }
    ASSERT_TRUE(seamX && seamY);
    ClearTarget();
    // Added onto black, a pixel drawn twice shows blue 0x80.
    ASSERT_EQ(0, SetBlendModeParam(BLENDMODE_ADD, 255));
    // Pixel row 3 + j shows texel row j; each row is 128 to 144 pixels wide,
    // so every texel column shows at least once, in order.
    const float top = 2.5f, bottom = 98.5f;
    // The left edge runs from 10.5 down to 2.5 and the right from 138.5 to 146.5, so the width
    // grows from 128 to 144 pixels.
    auto leftAt = [&](float y) { return 10.5f - 8.0f * (y - top) / 96.0f; };
    auto rightAt = [&](float y) { return 138.5f + 8.0f * (y - top) / 96.0f; };
    proxy_->Clear();
    ASSERT_EQ(0, G_D3D_DrawImageFourCornersF(leftAt(top), top, rightAt(top), top, leftAt(bottom), bottom,
                                             rightAt(bottom), bottom, r, 0));
    // Each tile becomes one indexed grid call.
    EXPECT_EQ(r->DrawInfoCount, proxy_->Count("DrawIndexedPrimitiveUP"));
    const int w = 150, h = 102;
    const std::vector<uint32_t> pixels = ReadBack(w, h);
    ASSERT_EQ((size_t)(w * h), pixels.size());
    for (int py = 0; py < h; ++py) {
        const float y = (float)py;
        int last = -1; // texel column of the row's previous pixel
        for (int px = 0; px < w; ++px) {
            const float x = (float)px;
            const uint32_t p = pixels[(size_t)(py * w + px)];
            // Centres within a hundredth of an edge may go either way.
            if (y < top - 0.01f || y > bottom + 0.01f || x < leftAt(y) - 0.01f || x > rightAt(y) + 0.01f) {
                ASSERT_EQ(0u, p) << px << "," << py;
                continue;
            }
            // Pixels within a hundredth of an edge are not checked.
            if (y < top + 0.01f || y > bottom - 0.01f || x < leftAt(y) + 0.01f || x > rightAt(y) - 0.01f)
                continue;
            ASSERT_EQ(0x40u, p & 0xFF) << "coverage at " << px << "," << py;
            // 96 texel rows over the 96 pixels from 2.5 to 98.5 give pixel row py texel row py -
            // 3.
            ASSERT_EQ((uint32_t)(py - 3), (p >> 8) & 0xFF) << px << "," << py;
            const int column = (int)(p >> 16);
            // The row starts at texel column 0 and never skips one.
            ASSERT_TRUE(last < 0 ? column == 0 : column == last || column == last + 1)
                << last << " then " << column << " at " << px << "," << py;
            last = column;
        }
        // Interior rows must reach the last column, 127, so no texels are cut off at the right
        // edge.
        if (y > top && y < bottom) {
            ASSERT_EQ(127, last) << py;
        }
    }
    // Back to no blending for later draws.
    ASSERT_EQ(0, SetBlendModeParam(BLENDMODE_NONE, 255));
}

// ---- Rotated, tile maps, tiled fills ----

TEST_F(D3DImagesWindow, RotatedDrawsPlaceSnapAndRefuseScaleZero)
{
    Start();
    const int even = MakeImage(32, 16), oddWide = MakeImage(5, 4);
    // Scale 0 is refused with -1.
    EXPECT_EQ(-1, G_D3D_DrawImageRotated(50, 50, 0.0, 0.0, Record(even), 0, 0));
    // Angle 0 at scale 1 on whole pixels: the plain draw's positions, unclipped.
    ASSERT_EQ(0, SetClipArea(0, 0, 40, 40));
    // Centred on (30, 20), the 32 x 16 image spans 30 - 16 - 0.5 = 13.5 to 45.5; its right edge
    // passes the area's 40.
    ASSERT_EQ(0, G_D3D_DrawImageRotated(30, 20, 1.0, 0.0, Record(even), 0, 0));
    ExpectBatch(1, 6);
    ExpectQuad(Tex(), 13.5f, 11.5f, 45.5f, 27.5f, 0, 0, 1, 1);
    // Odd width, 90 degrees at scale 2 about a whole pixel: every x moved by -0.5.
    const double quarter = 1.5707963267948966;
    for (const bool blend : {false, true}) {
        SCOPED_TRACE(blend ? "blend image" : "plain");
        // The blend-image pass is drawn without the snap, so there x is not moved by -0.5.
        const int blendImage = blend ? MakeImage(64, 64) : -1;
        ASSERT_EQ(0, AssignBlendImage(blendImage, 128, 0));
        FlushVertexBatch();
        ASSERT_EQ(0, G_D3D_DrawImageRotated(100, 60, 2.0, quarter, Record(oddWide), 0, 0));
        ExpectBatch(blend ? 2 : 1, 6);
        float sn, cs;
        // The sine and cosine come from the same float routine, so the expected corners match the
        // draw's own rounding.
        SinCosFloat((float)quarter, &sn, &cs);
        const float px[4] = {0, 5, 0, 5}, py[4] = {0, 0, 4, 4};
        for (int k = 0; k < 4; ++k) {
            // Offsets from the image centre (2.5, 2) of the 5 x 4 image, times scale 2.
            const float ex = (px[k] - 2.5f) * 2, ey = (py[k] - 2.0f) * 2;
            const float x = 99.5f + ex * cs - ey * sn - (blend ? 0.0f : 0.5f), y = 59.5f + ey * cs + ex * sn;
            const float gotX = blend ? Tex2()[k].X : Tex()[k].X, gotY = blend ? Tex2()[k].Y : Tex()[k].Y;
            EXPECT_NEAR(x, gotX, 1e-4) << k;
            EXPECT_NEAR(y, gotY, 1e-4) << k;
        }
        FlushVertexBatch();
        ASSERT_EQ(0, AssignBlendImage(-1, 0, 0));
    }
}

TEST_F(D3DImagesWindow, RotatedSnappingMovesOnlyTheAxesTheRulesAllow)
{
    Start(64);
    struct Case {
        const char *name;
        int w, h;
        float cx, cy;
        double scale, degrees;
        bool x, y; // axes moved by -0.5
    };
    const Case cases[] = {
        {"one symmetric tile, odd width", 5, 4, 100, 60, 2.0, 90, true, false},
        {"one symmetric tile, a half turn", 5, 5, 100, 60, 1.0, 180, true, true},
        {"one symmetric tile, turned but not aligned", 5, 5, 100, 60, 1.0, 3, false, false},
        {"outside the snap zone", 5, 5, 100, 60, 1.0, 10, false, false},
        {"centre off whole pixels, y on one", 8, 8, 100.5f, 60, 1.0, 90, false, true},
        {"several tiles on whole pixels", 65, 9, 100, 60, 3.0, 90, true, true},
        {"several tiles, off whole pixels", 65, 10, 100, 60, 3.0, 90, false, false},
    };
    const int blend = MakeImage(64, 64);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int image = MakeImage(c.w, c.h);
        const double angle = c.degrees * 3.14159265358979323846 / 180.0;
        // With a blend image nothing is snapped: the positions before the snap.
        ASSERT_EQ(0, AssignBlendImage(blend, 128, 0));
        proxy_->Clear();
        ASSERT_EQ(0, G_D3D_DrawImageRotated(c.cx, c.cy, c.scale, angle, Record(image), 0, 0));
        // With a blend image the draw skips the snap, so these are the positions before it.
        const std::vector<ScreenTex2Vertex> free = Sent<ScreenTex2Vertex>();
        ASSERT_EQ(0, AssignBlendImage(-1, 0, 0));
        proxy_->Clear();
        ASSERT_EQ(0, G_D3D_DrawImageRotated(c.cx, c.cy, c.scale, angle, Record(image), 0, 0));
        const std::vector<ScreenTexVertex> snapped = Sent<ScreenTexVertex>();
        // Each tile yields six vertices, and both passes must yield the same number.
        ASSERT_EQ(6u * (size_t)Record(image)->DrawInfoCount, snapped.size());
        ASSERT_EQ(free.size(), snapped.size());
        for (size_t i = 0; i < snapped.size(); ++i) {
            EXPECT_FLOAT_EQ(free[i].X - (c.x ? 0.5f : 0.0f), snapped[i].X) << i;
            EXPECT_FLOAT_EQ(free[i].Y - (c.y ? 0.5f : 0.0f), snapped[i].Y) << i;
        }
        ASSERT_EQ(0, DeleteImage(image));
    }
}

TEST_F(D3DImagesWindow, TileMapsSkipEmptyCellsAndStopAtABadImage)
{
    Start();
    const int a = MakeImage(8, 8), b = MakeImage(8, 8);
    // Cell values index this table; entry 2 is -1, not a valid image.
    const int images[3] = {a, b, -1};
    // Cells are row-major, 4 per row: -1 is empty, and the 2 in row 1 points at the bad entry.
    const int cells[2][4] = {{0, -1, 1, 0}, {-1, 1, 2, 0}};
    ASSERT_EQ(-1, G_D3D_DrawTileMap(10, 20, 4, 2, &cells[0][0], 4, 0, images, 0));
    // Cells before the bad one stay drawn: 0, 1, 0 of row 0 and 1 of row 1.
    FlushVertexBatch();
    // The drawn cells alternate a, b, a, b, so each change of texture flushes, and the final flush
    // adds the fourth draw.
    EXPECT_EQ(4, proxy_->Count("DrawPrimitiveUP"));
    proxy_->Clear();
    const int good[2][4] = {{0, -1, 0, 0}, {-1, 0, -1, -1}};
    // The good map holds four cells, (0,0), (2,0), (3,0) and (1,1), giving 24 vertices.
    ASSERT_EQ(0, G_D3D_DrawTileMap(10, 20, 4, 2, &good[0][0], 4, 0, images, 0));
    ExpectBatch(1, 24);
    // The fourth quad starts at vertex 18: 10 + 8 - 0.5 = 17.5 and 20 + 8 - 0.5 = 27.5 for the
    // 8-pixel cells.
    EXPECT_FLOAT_EQ(17.5f, Tex()[18].X); // the cell of row 1, column 1
    EXPECT_FLOAT_EQ(27.5f, Tex()[18].Y);
    // A cell value below -1 is refused.
    const int below[1] = {-2};
    EXPECT_EQ(-1, G_D3D_DrawTileMap(0, 0, 1, 1, below, 1, 0, images, 0));
    const int none[1] = {-1};
    EXPECT_EQ(-1, G_D3D_DrawTileMap(0, 0, 1, 1, below, 1, 0, none, 0));
}

TEST_F(D3DImagesWindow, TiledFillsDrawAnOddCentredGridAndRestoreTheArea)
{
    Start();
    const int image = MakeImage(32, 32);
    ASSERT_EQ(0, SetClipArea(5, 6, 300, 200));
    FlushVertexBatch();
    // The textured vertices sent since the last clear (the area's change flushes).
    auto drawn = [this]() { return Sent<ScreenTexVertex>(); };
    proxy_->Clear();
    ASSERT_EQ(0, G_D3D_DrawImageTiledRotated(110, 120, 10, 20, 0, 0, 1.0, 0.0, Record(image), 0));
    // The draw area is as it was after the fill.
    EXPECT_EQ(5, g_DrawSettings.DrawArea.left);
    EXPECT_EQ(200, g_DrawSettings.DrawArea.bottom);
    // 141.42 / 32 + 2 = 6.4: 7 x 7 upright tiles, the middle one on the centre.
    std::vector<ScreenTexVertex> v = drawn();
    ASSERT_EQ(49u * 6, v.size());
    // The centre is (60, 70), and the first tile sits 3.5 tiles of 32 = 112 up and left of it,
    // with no half-pixel shift.
    EXPECT_FLOAT_EQ(60.0f - 112.0f, v[0].X);
    EXPECT_FLOAT_EQ(70.0f - 112.0f, v[0].Y);
    // Tile 24 is the middle one of 7 x 7, half a tile (16) from the centre.
    EXPECT_FLOAT_EQ(60.0f - 16.0f, v[24 * 6].X);
    EXPECT_FLOAT_EQ(70.0f - 16.0f, v[24 * 6].Y);
    // A zero or negative scale returns 0 but draws nothing.
    for (const double scale : {0.0, -1.0}) {
        EXPECT_EQ(0, G_D3D_DrawImageTiledRotated(10, 20, 110, 120, 0, 0, scale, 0.3, Record(image), 0));
        EXPECT_TRUE(drawn().empty());
    }
    // A scroll moves every tile against it.
    ASSERT_EQ(0, G_D3D_DrawImageTiledRotated(10, 20, 110, 120, 40, -3, 1.0, 0.0, Record(image), 0));
    v = drawn();
    ASSERT_EQ(49u * 6, v.size());
    EXPECT_FLOAT_EQ(60.0f - 112.0f - 8.0f, v[0].X);
    EXPECT_FLOAT_EQ(70.0f - 112.0f + 3.0f, v[0].Y);
}

// ---- Camera-facing sprites and quads ----

// A camera looking at the origin from the side and above: its right and up
// axes are not the world's.
void TurnCamera()
{
    const Vector3 eye = {300, 200, -500}, at = {0, 0, 0}, up = {0, 1, 0};
    Matrix4 view;
    // The view matrix is built looking from the side and above, then stored in the draw settings
    // that CameraAxis reads.
    Mat4LookAt(&view, &eye, &at, &up);
    ASSERT_EQ(0, StoreViewTransform(&view));
}

// The camera's axis in the world (0 right, 1 up): a column of the view matrix.
Vector3 CameraAxis(int axis)
{
    const float *v = g_DrawSettings.Transforms.View.m;
    // Elements axis, 4 + axis and 8 + axis form that column of the row-major matrix.
    return Vector3{v[axis], v[4 + axis], v[8 + axis]};
}

// Returns a + s * b.
Vector3 Sum(Vector3 a, float s, Vector3 b) { return Vector3{a.x + s * b.x, a.y + s * b.y, a.z + s * b.z}; }
Vector3 Diff(const SceneTexVertex &a, const SceneTexVertex &b) { return Vector3{a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
Vector3 At(const SceneTexVertex &a) { return Vector3{a.X, a.Y, a.Z}; }

void ExpectNear(const Vector3 &want, const Vector3 &got, float tolerance)
{
    EXPECT_NEAR(want.x, got.x, tolerance);
    EXPECT_NEAR(want.y, got.y, tolerance);
    EXPECT_NEAR(want.z, got.z, tolerance);
}

// The point through the combined matrix as a row vector: x, y, z, w.
void Project(const Vector3 &p, float *out)
{
    // Rebuilding first makes the combined matrix reflect the view stored by TurnCamera.
    RebuildCombinedMatrices();
    // out[3] is w, used for the perspective divide.
    const float *m = g_DrawSettings.Transforms.WorldViewProjScreen.m;
    for (int c = 0; c < 4; ++c)
        out[c] = p.x * m[c] + p.y * m[4 + c] + p.z * m[8 + c] + m[12 + c];
}

void ExpectRect(const RECT &want, const RECT &got)
{
    EXPECT_EQ(want.left, got.left);
    EXPECT_EQ(want.top, got.top);
    EXPECT_EQ(want.right, got.right);
    EXPECT_EQ(want.bottom, got.bottom);
}

TEST_F(D3DImagesWindow, FacingSpritesStandOnTheirAnchorInEveryMode)
{
    Start();
    TurnCamera();
    const Vector3 right = CameraAxis(0), up = CameraAxis(1), at = {10, 20, 30};
    const int image = MakeImage(32, 16);
    struct Case {
        float anchorX, anchorY, angle;
        int mirror;
    };
    // Anchor y counts up from the bottom edge.
    const Case cases[] = {{0.5f, 0.0f, 0.0f, 0}, {0.0f, 1.0f, 0.0f, 0}, {0.25f, 0.75f, 0.6f, 0}, {0.5f, 0.5f, -2.0f, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.anchorX << "," << c.anchorY << " angle " << c.angle << " mirror "
                                        << c.mirror);
        // Mode 1: scene vertices in world units, the image 64 wide and 32 high.
        FlushVertexBatch();
        // A width of 64 world units gives a height of 32, keeping the image's 2:1 ratio.
        ASSERT_EQ(0, G_D3D_DrawFacingSprite3D(at.x, at.y, at.z, c.anchorX, c.anchorY, 64.0f, c.angle, Record(image),
                                              0, c.mirror, 1, nullptr));
        const VertexBatch &b = g_GraphicsDevice.Batch;
        EXPECT_EQ(BATCH_KIND_SCENE, b.Kind);
        EXPECT_EQ(1, b.Format);
        EXPECT_EQ((int)D3DPT_TRIANGLELIST, b.PrimitiveType);
        ASSERT_EQ(6, b.Count);
        // The scene kind's one-texture buffer.
        const SceneTexVertex *q = (const SceneTexVertex *)b.Buffers[1][1];
        const float cs = std::cos(c.angle), sn = std::sin(c.angle);
        // The top edge runs along the turned right axis, the left edge down the turned up axis.
        ExpectNear(Sum(Sum(Vector3{}, 64 * cs, right), 64 * sn, up), Diff(q[1], q[0]), 1e-3f);
        ExpectNear(Sum(Sum(Vector3{}, 32 * sn, right), -32 * cs, up), Diff(q[2], q[0]), 1e-3f);
        // The fourth corner completes the parallelogram: q3 = q1 + (q2 - q0).
        ExpectNear(Sum(At(q[1]), 1, Diff(q[2], q[0])), At(q[3]), 1e-3f);
        // The anchor's point of the image is the position.
        ExpectNear(at, Sum(Sum(At(q[0]), c.anchorX, Diff(q[1], q[0])), 1 - c.anchorY, Diff(q[2], q[0])), 1e-3f);
        const int order[6] = {0, 1, 2, 3, 2, 1};
        for (int i = 0; i < 6; ++i) {
            ExpectNear(At(q[order[i]]), At(q[i]), 0.0f);
            // Mirroring swaps u between the left and right corners.
            EXPECT_EQ((order[i] & 1) != c.mirror ? 1.0f : 0.0f, q[i].U) << i;
            EXPECT_EQ((float)(order[i] >> 1), q[i].V) << i;
        }
        EXPECT_EQ(b.VertexColor, q[0].Diffuse);
        EXPECT_EQ(b.VertexColor, q[3].Diffuse);
        // The mode-1 world corners are kept to project them for mode 2.
        const std::vector<SceneTexVertex> world(q, q + 6);

        // Mode 2: the same corners projected here, all at the top-left's depth.
        FlushVertexBatch();
        ASSERT_EQ(0, G_D3D_DrawFacingSprite3D(at.x, at.y, at.z, c.anchorX, c.anchorY, 64.0f, c.angle, Record(image),
                                              0, c.mirror, 2, nullptr));
        ExpectBatch(1, 6);
        float first[4];
        Project(At(world[0]), first);
        float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            float p[4];
            Project(At(world[(size_t)i]), p);
            EXPECT_NEAR(p[0] / first[3], Tex()[i].X, 1e-3f);
            EXPECT_NEAR(p[1] / first[3], Tex()[i].Y, 1e-3f);
            // Every vertex takes its depth and Rhw from the top-left corner's w, not its own.
            EXPECT_NEAR(first[2] / first[3], Tex()[i].Z, 1e-6f);
            EXPECT_FLOAT_EQ(1.0f / first[3], Tex()[i].Rhw);
            EXPECT_EQ(world[(size_t)i].U, Tex()[i].U);
            EXPECT_EQ(world[(size_t)i].V, Tex()[i].V);
            minX = std::min(minX, Tex()[i].X);
            minY = std::min(minY, Tex()[i].Y);
            maxX = std::max(maxX, Tex()[i].X);
            maxY = std::max(maxY, Tex()[i].Y);
        }

        // Mode 0: only the rectangle, widened by one; nothing reaches the device.
        FlushVertexBatch();
        proxy_->Clear();
        RECT rect = {};
        ASSERT_EQ(0, G_D3D_DrawFacingSprite3D(at.x, at.y, at.z, c.anchorX, c.anchorY, 64.0f, c.angle, Record(image),
                                              0, c.mirror, 0, &rect));
        // Projected bounds are truncated to LONG and then widened by one on each side.
        ExpectRect(RECT{(LONG)minX - 1, (LONG)minY - 1, (LONG)maxX + 1, (LONG)maxY + 1}, rect);
        // Mode 0 leaves the batch empty as well as sending no calls.
        EXPECT_EQ(0, b.Count);
        EXPECT_TRUE(proxy_->Calls.empty()) << proxy_->Names();
    }
}

TEST_F(D3DImagesWindow, FacingQuadsMapEachTileBilinearlyOntoTheQuad)
{
    Start(64);
    TurnCamera();
    const Vector3 right = CameraAxis(0), up = CameraAxis(1), at = {-5, 8, 12};
    const int one = MakeImage(32, 16), tiled = MakeImage(100, 80);
    ASSERT_EQ(1, Record(one)->DrawInfoCount);
    ASSERT_GT(Record(tiled)->DrawInfoCount, 2);
    // Offsets top-left, top-right, bottom-right, bottom-left: no parallelogram.
    const float off[4][2] = {{-50, 40}, {60, 45}, {40, -40}, {-45, -30}};
    Vector3 corner[4];
    // Each corner lies at its offsets along the turned camera's right and up axes from the
    // position.
    for (int k = 0; k < 4; ++k)
        corner[k] = Sum(Sum(at, off[k][0], right), off[k][1], up);
    auto draw = [&](int image, int mode, RECT *rect) {
        return G_D3D_DrawFacingQuad3D(at.x, at.y, at.z, off[0][0], off[0][1], off[1][0], off[1][1], off[2][0],
                                      off[2][1], off[3][0], off[3][1], Record(image), 0, mode, rect);
    };
    // One tile: its corners are the quad's.
    proxy_->Clear();
    ASSERT_EQ(0, draw(one, 1, nullptr));
    std::vector<SceneTexVertex> v = Sent<SceneTexVertex>();
    ASSERT_EQ(6u, v.size());
    const int quadCorner[6] = {0, 1, 3, 2, 3, 1}; // q0 top-left, q1 top-right, q2 bottom-left, q3 bottom-right
    for (int i = 0; i < 6; ++i)
        ExpectNear(corner[quadCorner[i]], At(v[(size_t)i]), 1e-4f);
    // Several tiles: each corner at its place in the image, by the bilinear rule.
    ImageRecord *r = Record(tiled);
    ASSERT_EQ(0, draw(tiled, 1, nullptr));
    v = Sent<SceneTexVertex>();
    ASSERT_EQ(6u * (size_t)r->DrawInfoCount, v.size());
    for (int t = 0; t < r->DrawInfoCount; ++t) {
        const TileCorner *c = ImageDrawInfo(r)[t].Corners;
        // The quad's corners of the tile: x from c0 and c1, y from c0 and c2.
        const float xs[4] = {c[0].X, c[1].X, c[0].X, c[1].X}, ys[4] = {c[0].Y, c[0].Y, c[2].Y, c[2].Y};
        const float us[4] = {c[0].U, c[1].U, c[0].U, c[1].U}, vs[4] = {c[0].V, c[0].V, c[2].V, c[2].V};
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(testing::Message() << "tile " << t << " corner " << k);
            // tx and ty are the fractions of the 100 x 80 image used as bilinear weights;
            // corner[2] is bottom-right and corner[3] bottom-left, as in the offset order.
            const float tx = xs[k] / 100, ty = ys[k] / 80;
            Vector3 want = Sum(Vector3{}, (1 - tx) * (1 - ty), corner[0]);
            want = Sum(want, tx * (1 - ty), corner[1]);
            want = Sum(want, tx * ty, corner[2]);
            want = Sum(want, (1 - tx) * ty, corner[3]);
            const SceneTexVertex &got = v[(size_t)(6 * t + k)];
            ExpectNear(want, At(got), 1e-3f);
            EXPECT_EQ(us[k], got.U);
            EXPECT_EQ(vs[k], got.V);
        }
    }
    // Mode 0: the quad's corners bound it.
    float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
    for (const Vector3 &k : corner) {
        float p[4];
        Project(k, p);
        minX = std::min(minX, p[0] / p[3]);
        minY = std::min(minY, p[1] / p[3]);
        maxX = std::max(maxX, p[0] / p[3]);
        maxY = std::max(maxY, p[1] / p[3]);
    }
    RECT rect = {};
    ASSERT_EQ(0, draw(tiled, 0, &rect));
    // The proxy was emptied by the last Sent, and mode 0 sends nothing.
    EXPECT_TRUE(proxy_->Calls.empty()) << proxy_->Names();
    ExpectRect(RECT{(LONG)minX - 1, (LONG)minY - 1, (LONG)maxX + 1, (LONG)maxY + 1}, rect);
}

TEST_F(D3DImagesWindow, FacingDrawsOfMultiTileImagesShowThePictureInPixels)
{
    Start(64);
    const int image = MakeImage(100, 80);
    ASSERT_GT(Record(image)->DrawInfoCount, 2);
    // The 2D camera: world (x, y, 0) lands on pixel position (x, 480 - y),
    // one unit a pixel. The picture's top-left edge at (4.5, 2.5) puts texel
    // (0, 0) on pixel (5, 3).
    const float x = 4.5f, y = 480.0f - 2.5f;
    for (const int mode : {1, 2}) {
        for (const int kind : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << (kind == 2 ? " quad" : " sprite")
                                            << (kind == 1 ? " mirrored" : ""));
            ClearTarget();
            if (kind == 2)
                ASSERT_EQ(0, G_D3D_DrawFacingQuad3D(x, y, 0, 0, 0, 100, 0, 100, -80, 0, -80, Record(image), 0, mode,
                                                    nullptr));
            else
                ASSERT_EQ(0, G_D3D_DrawFacingSprite3D(x, y, 0, 0.0f, 1.0f, 100.0f, 0.0f, Record(image), 0, kind, mode,
                                                      nullptr));
            ExpectPicture(110, 90, 5, 3, 100, 80, kind == 1, RECT{0, 0, 110, 90});
        }
    }
}

TEST_F(D3DImagesWindow, MirroredFacingSpritesWithABlendImageExchangeBothPairs)
{
    Start();
    const int image = MakeImage(32, 16), blend = MakeImage(64, 64);
    ASSERT_EQ(0, AssignBlendImage(blend, 128, 0));
    ScreenTex2Vertex drawn[2][6];
    for (const int mirror : {0, 1}) {
        FlushVertexBatch();
        // Mode 1 too is projected here when the batch holds two textures.
        ASSERT_EQ(0, G_D3D_DrawFacingSprite3D(300, 200, 0, 0.5f, 0.0f, 32.0f, 0.0f, Record(image), 0, mirror, 1,
                                              nullptr));
        // Format 2 in the screen batch shows the sprite was projected even in mode 1.
        ExpectBatch(2, 6);
        std::copy(Tex2(), Tex2() + 6, drawn[mirror]);
    }
    const int order[6] = {0, 1, 2, 3, 2, 1};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const ScreenTex2Vertex &plain = drawn[0][i], &mirrored = drawn[1][i];
        // Mirroring leaves every position unchanged.
        EXPECT_EQ(plain.X, mirrored.X);
        EXPECT_EQ(plain.Y, mirrored.Y);
        const bool rightSide = (order[i] & 1) != 0, bottom = (order[i] >> 1) != 0;
        // Image u and blend u exchange sides; v stay.
        EXPECT_EQ(rightSide ? 1.0f : 0.0f, plain.U2);
        EXPECT_EQ(rightSide ? 0.5f : 0.0f, plain.U);
        EXPECT_EQ(rightSide ? 0.0f : 1.0f, mirrored.U2);
        EXPECT_EQ(rightSide ? 0.0f : 0.5f, mirrored.U);
        EXPECT_EQ(bottom ? 1.0f : 0.0f, mirrored.V2);
        EXPECT_EQ(bottom ? 0.25f : 0.0f, mirrored.V);
    }
    FlushVertexBatch();
    ASSERT_EQ(0, AssignBlendImage(-1, 0, 0));
}

} // namespace
