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

// Fixture for image draws; it checks batch vertices before they are sent and back-buffer pixels
// after a flush.
class D3DImagesWindow : public VnTest::D3DStateTest {
protected:
    void Start(int maxTexture = 0)
    {
        g_ScreenSettings.ColorBits = 32;
        // The texture-size hook is set before the device starts, so an image larger than it is
        // split into several tiles (DrawInfoCount above 1).
        g_DeviceTestHooks.MaxTextureSize = maxTexture;
        StartWithProxy();
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
        // Point filtering and no blending make each drawn pixel equal its texel, which
        // ExpectPicture relies on.
        ASSERT_EQ(0, SetFilterMode(0));
        ASSERT_EQ(0, SetBlendModeParam(BLENDMODE_NONE, 255));
        FlushVertexBatch();
        proxy_->Clear();
    }
    // Fills every new image with Texel; the using declaration keeps the base overload that takes
    // its own colour function.
    int MakeImage(int w, int h) { return D3DStateTest::MakeImage(w, h, Texel); }
    using D3DStateTest::MakeImage;
    static ImageRecord *Record(int image) { return LookupImageRecord(image); }
    // Slot 1 of the batch holds single-texture vertices (format 1) and slot 2 holds the
    // two-texture vertices used with a blend image (format 2).
    static const ScreenTexVertex *Tex() { return (const ScreenTexVertex *)g_GraphicsDevice.Batch.Buffers[0][1]; }
    static const ScreenTex2Vertex *Tex2() { return (const ScreenTex2Vertex *)g_GraphicsDevice.Batch.Buffers[0][2]; }
    static void ExpectBatch(int format, int count)
    {
        const VertexBatch &b = g_GraphicsDevice.Batch;
        EXPECT_EQ(BATCH_KIND_SCREEN, b.Kind);
        EXPECT_EQ(format, b.Format);
        EXPECT_EQ((int)D3DPT_TRIANGLELIST, b.PrimitiveType);
        // count is in vertices, six for each quad.
        EXPECT_EQ(count, b.Count);
    }
    // Six vertices of a quad with corners (l, t)-(r, b) and uv (u0, v0)-(u1, v1).
    static void ExpectQuad(const ScreenTexVertex *q, float l, float t, float r, float b, float u0, float v0, float u1,
                           float v1)
    {
        // The two triangles are (l,t) (r,t) (l,b) and (r,b) (l,b) (r,t).
        const float xs[6] = {l, r, l, r, l, r}, ys[6] = {t, t, b, b, b, t};
        const float us[6] = {u0, u1, u0, u1, u0, u1}, vs[6] = {v0, v0, v1, v1, v1, v0};
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            EXPECT_FLOAT_EQ(xs[i], q[i].X);
            EXPECT_FLOAT_EQ(ys[i], q[i].Y);
            EXPECT_FLOAT_EQ(us[i], q[i].U);
            EXPECT_FLOAT_EQ(vs[i], q[i].V);
            EXPECT_EQ(g_DrawSettings.Z2D, q[i].Z);
            EXPECT_EQ(1.0f, q[i].Rhw);
        }
        // Only vertices 0 and 3, the first of each triangle, are checked for the batch colour.
        EXPECT_EQ(g_GraphicsDevice.Batch.VertexColor, q[0].Diffuse);
        EXPECT_EQ(g_GraphicsDevice.Batch.VertexColor, q[3].Diffuse);
    }
    // The back buffer against the picture drawn at (x, y), mirrored or not,
    // over the target's top-left w x h; the rest stays black.
    void ExpectPicture(int w, int h, int x, int y, int iw, int ih, bool mirrored, const RECT &clip)
    {
        // Flushing first sends the batched quads, so the read-back sees them.
        FlushVertexBatch();
        const std::vector<uint32_t> pixels = ReadBack(w, h);
        ASSERT_EQ((size_t)(w * h), pixels.size());
        for (int py = 0; py < h; ++py)
            for (int px = 0; px < w; ++px) {
                const int ix = px - x, iy = py - y;
                const bool in = ix >= 0 && ix < iw && iy >= 0 && iy < ih && px >= clip.left && px < clip.right &&
                                py >= clip.top && py < clip.bottom;
                // A mirrored picture reads column iw - 1 - ix; only the RGB bits of the texel are
                // compared.
                const uint32_t want = in ? Texel(mirrored ? iw - 1 - ix : ix, iy) & 0xFFFFFF : 0;
                // ASSERT stops at the first bad pixel instead of reporting thousands.
                ASSERT_EQ(want, pixels[(size_t)(py * w + px)]) << px << "," << py;
            }
    }
    // Clears the real device to black directly, so no call is recorded on the proxy.
    void ClearTarget() { real_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0); }
};

TEST_F(D3DImagesWindow, DrawsAreRefusedWithoutDeviceOrWhileDrawingIsOff)
{
    ImageRecord record = {};
    // These calls come before Start, so no device exists and every draw returns -1.
    EXPECT_EQ(-1, G_D3D_DrawImage(0, 0, 0, 0, &record, 0, 1));
    EXPECT_EQ(-1, G_D3D_DrawImageStretched(0, 0, 5, 5, 0, 0, 5, 5, &record, 0, 1));
    EXPECT_EQ(-1, G_D3D_DrawImageFourCornersF(0, 0, 5, 0, 0, 5, 6, 6, &record, 0));
    EXPECT_EQ(-1, G_D3D_DrawImageFourCorners(0, 0, 5, 0, 0, 5, 6, 6, &record, 0));
    EXPECT_EQ(0, DrawIndexedGrid(nullptr, 8, 8));
    Start();
    const int image = MakeImage(8, 8);
    // Equal corners on either axis.
    EXPECT_EQ(-1, G_D3D_DrawImageStretched(5, 0, 5, 5, 5, 0, 5, 5, Record(image), 0, 1));
    EXPECT_EQ(-1, G_D3D_DrawImageStretched(0, 5, 5, 5, 0, 5, 5, 5, Record(image), 0, 1));
    // With the drawing-off slot set, each draw is refused; it is reset afterwards so the rest of
    // the test draws normally.
    g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_D3D_DRAWING_OFF] = 1;
    EXPECT_EQ(-1, G_D3D_DrawImage(0, 0, 0, 0, Record(image), 0, 1));
    EXPECT_EQ(-1, G_D3D_DrawImageStretched(0, 0, 5, 5, 0, 0, 5, 5, Record(image), 0, 1));
    EXPECT_EQ(-1, G_D3D_DrawImageFourCornersF(0, 0, 5, 0, 0, 5, 6, 6, Record(image), 0));
    g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_D3D_DRAWING_OFF] = 0;
    // No refused call left vertices in the batch.
    EXPECT_EQ(0, g_GraphicsDevice.Batch.Count);
}

TEST_F(D3DImagesWindow, PlainDrawInsideTheAreaAddsOneShiftedQuadPerTile)
{
    Start();
    const int image = MakeImage(32, 32);
    // Positions are shifted by half a pixel: 100 becomes 99.5, and the right edge is 99.5 + 32 =
    // 131.5.
    ASSERT_EQ(0, G_D3D_DrawImage(100, 50, 100.0f, 50.0f, Record(image), 0, 1));
    ExpectBatch(1, 6);
    ExpectQuad(Tex(), 99.5f, 49.5f, 131.5f, 81.5f, 0, 0, 1, 1);
    // Float positions place the vertices; the integers only decide the clipping.
    FlushVertexBatch();
    ASSERT_EQ(0, G_D3D_DrawImage(100, 50, 100.25f, 50.75f, Record(image), 0, 0));
    ExpectQuad(Tex(), 99.75f, 50.25f, 131.75f, 82.25f, 0, 0, 1, 1);
}

TEST_F(D3DImagesWindow, PlainDrawClipsAtTheAreaAndSkipsWhatLiesOutside)
{
    Start();
    const int image = MakeImage(32, 16); // texture 32 x 16
    // The area (0, 0)-(200, 100) has exclusive right and bottom edges, so x 200 and y 100 lie
    // fully outside, as do x -32 and y -16, whose images end exactly at the area's left and top
    // edges.
    ASSERT_EQ(0, SetClipArea(0, 0, 200, 100));
    struct Case {
        int x, y;
        bool drawn;
    };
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
    // Clearing after the images are made leaves out the calls that created their textures.
    proxy_->Clear();
    ASSERT_EQ(0, G_D3D_DrawImage(0, 0, 0, 0, Record(first), 0, 1));
    const size_t afterFirst = proxy_->Calls.size();
    ASSERT_EQ(0, G_D3D_DrawImage(20, 0, 20, 0, Record(first), 0, 1));
    // Nothing reaches the device for the second draw of the same state.
    EXPECT_EQ(afterFirst, proxy_->Calls.size()) << proxy_->Names();
    // Two quads of the same texture: 12 vertices waiting in the batch.
    ExpectBatch(1, 12);
    ASSERT_EQ(0, G_D3D_DrawImage(40, 0, 40, 0, Record(second), 0, 1));
    // Switching texture sends the pending batch once, as a triangle list of 4 triangles (12 / 3
    // vertices) with the single-texture stride.
    ASSERT_EQ(1, proxy_->Count("DrawPrimitiveUP"));
    const DeviceCall &flush = proxy_->Calls[(size_t)proxy_->Find("DrawPrimitiveUP")];
    EXPECT_EQ((uint32_t)D3DPT_TRIANGLELIST, flush.A);
    EXPECT_EQ(4u, flush.B);
    EXPECT_EQ((uint32_t)sizeof(ScreenTexVertex), flush.C);
    // After the flush, the batch holds only the new texture's quad.
    ExpectBatch(1, 6);
}

TEST_F(D3DImagesWindow, MultiTileImagesJoinSeamlesslyAndClipInPixels)
{
    // With a 64-pixel texture limit, the 150 x 70 image needs more than two tiles.
    Start(64);
    const int image = MakeImage(150, 70);
    ASSERT_GT(Record(image)->DrawInfoCount, 2);
    ClearTarget();
    ASSERT_EQ(0, DrawImageAt(3, 4, image, 0));
    // Exact pixels over the whole image show the tiles meet with no gap or overlap.
    ExpectPicture(160, 80, 3, 4, 150, 70, false, RECT{0, 0, 160, 80});
    // Clipped on every side by a smaller area.
    ClearTarget();
    ASSERT_EQ(0, SetClipArea(20, 10, 100, 50));
    // Each tile is clipped on its own; the picture must still match the area (20, 10)-(100, 50)
    // pixel for pixel.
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
    // Swapped corners mirror on that axis; the last case halves the width and triples the height.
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
    ASSERT_EQ(0, DrawImageMirrored(5, 6, image, 0));
    ExpectPicture(48, 30, 5, 6, 32, 16, true, RECT{0, 0, 48, 30});
}

TEST_F(D3DImagesWindow, StretchedClippingUsesTheShiftedAreaAndTheScaledTextureStep)
{
    Start();
    const int image = MakeImage(32, 16);
    // The area (10, 10)-(100, 60) becomes 9.5..99.5 and 9.5..59.5 after the half-pixel shift, as
    // in lo and hi.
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
        // The scale is negative for a mirrored axis, so the texture step changes sign.
        const float sx = (c.x2 - c.x1) / 32, sy = (c.y2 - c.y1) / 16;
        const float lo[2] = {9.5f, 9.5f}, hi[2] = {99.5f, 59.5f};
        // Corners q0 to q3 from the image corners, then clamped.
        const ScreenTexVertex *q = Tex();
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            // Bit 0 of k selects the image's right edge and bit 1 its bottom edge.
            float p[2] = {c.x1 - 0.5f + (k & 1) * 32 * sx, c.y1 - 0.5f + (k >> 1) * 16 * sy};
            float t[2] = {(float)(k & 1), (float)(k >> 1)};
            // Texture units per screen pixel. In case {64,20,0,52}, sx is -2, so q1 lands at -0.5,
            // is clamped to 9.5, and its u goes from 1 by 10 × (-1/64) to 0.84375.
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
        // Vertices 4 and 5 repeat corners 2 and 1, so they must carry the same clamped values.
        EXPECT_EQ(q[2].X, q[4].X);
        EXPECT_EQ(q[2].V, q[4].V);
        EXPECT_EQ(q[1].Y, q[5].Y);
        EXPECT_EQ(q[1].U, q[5].U);
    }
    // In pixels: a mirrored draw across the left edge shows the right part mirrored.
    FlushVertexBatch();
    ClearTarget();
    ASSERT_EQ(0, SetClipArea(10, 0, 40, 30));
    // The image is mirrored at x 0 and the area starts at x 10, so screen columns 10 to 31 show
    // image columns 21 down to 0.
    ASSERT_EQ(0, DrawImageMirrored(0, 4, image, 0));
    ExpectPicture(48, 30, 0, 4, 32, 16, true, RECT{10, 0, 40, 30});
}

TEST_F(D3DImagesWindow, BlendImageVerticesCarryTheBlendPairInTheImagesPixels)
{
    Start();
    const int image = MakeImage(32, 16), blend = MakeImage(64, 64);
    // A 64 x 64 blend image: the 32 x 16 image spans 0.5 by 0.25 of it.
    ASSERT_EQ(0, AssignBlendImage(blend, 128, 0));
    ASSERT_EQ(0, G_D3D_DrawImage(10, 20, 10, 20, Record(image), 0, 1));
    ExpectBatch(2, 6);
    const ScreenTex2Vertex *q = Tex2();
    // U and V hold the blend texture, starting at 0 on the image's own top-left; U2 and V2 hold
    // the image texture.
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
    // Corners 40 → -24 give a width of -64, a scale of -2 mirrored, partly left of the area.
    ASSERT_EQ(0, G_D3D_DrawImageStretched(40, 20, -24, 52, 40, 20, -24, 52, Record(image), 0, 1));
    ExpectBatch(2, 6);
    // q1 (the image's right edge) sits left, clamped from -24.5 to -0.5 by 24 pixels: 12 image pixels.
    EXPECT_FLOAT_EQ(-0.5f, q[1].X);
    // The image coordinate moves 12 / 32 in from the right edge; the blend u is that image pixel,
    // 20, over the blend width of 64.
    EXPECT_FLOAT_EQ(1.0f - 12.0f / 32, q[1].U2);
    EXPECT_FLOAT_EQ((32.0f - 12.0f) / 64, q[1].U);
    EXPECT_FLOAT_EQ(0.0f, q[0].U);
    FlushVertexBatch();
    // Unassigning the blend image returns later draws to single-texture vertices.
    ASSERT_EQ(0, AssignBlendImage(-1, 0, 0));
}

TEST_F(D3DImagesWindow, BrightColourModulatesThroughTheFirstVertexOfEachTriangle)
{
    Start();
    // An all-white image makes each pixel equal the bright colour itself.
    const int image = MakeImage(16, 16, [](int, int) { return 0xFFFFFFFFu; });
    ClearTarget();
    ASSERT_EQ(0, SetBrightRgb(200, 100, 50));
    ASSERT_EQ(0, DrawImageAt(2, 3, image, 0));
    FlushVertexBatch();
    const std::vector<uint32_t> pixels = ReadBack(20, 20);
    ASSERT_EQ(400u, pixels.size());
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool in = x >= 2 && x < 18 && y >= 3 && y < 19;
            // 0xC86432 is the RGB 200, 100, 50 that was set; everything else stays black.
            ASSERT_EQ(in ? 0xC86432u : 0u, pixels[(size_t)(y * 20 + x)]) << x << "," << y;
        }
    // The bright colour is reset to white so later draws are not tinted.
    ASSERT_EQ(0, SetBrightRgb(255, 255, 255));
}

// ---- Four corners ----

TEST_F(D3DImagesWindow, UprightFourCornersTakeTheStretchedPath)
{
    Start();
    const int image = MakeImage(32, 16);
    // Corners forming an axis-aligned rectangle give the same six shifted vertices as a stretched
    // draw.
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
    // swapped is true when exactly one axis is mirrored; a half turn mirrors both and keeps the
    // winding.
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
        // Parallelograms go into the batch, not into an indexed grid.
        EXPECT_EQ(0, proxy_->Count("DrawIndexedPrimitiveUP"));
        ExpectBatch(1, 6);
        // Mirrored cases take the order 0, 2, 1 / 3, 1, 2, which reverses each triangle.
        const int order[2][6] = {{0, 1, 2, 3, 2, 1}, {0, 2, 1, 3, 1, 2}};
        const float us[4] = {0, 1, 0, 1}, vs[4] = {0, 0, 1, 1};
        const ScreenTexVertex *q = Tex();
        for (int i = 0; i < 6; ++i) {
            const int k = order[c.swapped ? 1 : 0][i];
            // These corners are stored as given, with no half-pixel shift.
            EXPECT_EQ(c.p[k][0], q[i].X) << i;
            EXPECT_EQ(c.p[k][1], q[i].Y) << i;
            EXPECT_EQ(us[k], q[i].U) << i;
            EXPECT_EQ(vs[k], q[i].V) << i;
        }
        // Each triangle winds clockwise on the screen (y down) after the swap.
        for (int tri = 0; tri < 2; ++tri) {
            const ScreenTexVertex *a = q + 3 * tri;
            // With y pointing down, a positive cross product is clockwise on screen.
            const float cross = (a[1].X - a[0].X) * (a[2].Y - a[0].Y) - (a[2].X - a[0].X) * (a[1].Y - a[0].Y);
            EXPECT_GT(cross, 0.0f) << tri;
        }
    }
}

TEST_F(D3DImagesWindow, TrapezoidsDrawOneIndexedGridPerTile)
{
    Start(64);
    // At the 64-pixel limit, 32 x 16 fits in one tile and 100 x 40 needs several.
    const int one = MakeImage(32, 16), tiled = MakeImage(100, 40);
    ASSERT_EQ(1, Record(one)->DrawInfoCount);
    const int tiles = Record(tiled)->DrawInfoCount;
    ASSERT_GT(tiles, 1);
    // This quad waits in the batch; the trapezoid must send it before its own grid, which the
    // order check below confirms.
    ASSERT_EQ(0, G_D3D_DrawImage(0, 0, 0, 0, Record(one), 0, 1)); // batched before: flushed first
    proxy_->Clear();
    ASSERT_EQ(0, G_D3D_DrawImageFourCornersF(20, 10, 60, 10, 0, 50, 80, 50, Record(one), 0));
    EXPECT_EQ(1, proxy_->Count("DrawPrimitiveUP"));
    EXPECT_EQ(1, proxy_->Count("DrawIndexedPrimitiveUP"));
    EXPECT_LT(proxy_->Find("DrawPrimitiveUP"), proxy_->Find("DrawIndexedPrimitiveUP"));
    const DeviceCall &grid = proxy_->Calls[(size_t)proxy_->Find("DrawIndexedPrimitiveUP")];
    EXPECT_EQ((uint32_t)D3DPT_TRIANGLESTRIP, grid.A);
    // An 8 x 8 grid gives 7 row pairs of 16 indices, joined by 2 indices each: 7 × 16 + 6 × 2 =
    // 124 indices, so 122 strip triangles.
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
    // 0x144 is D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1.
    EXPECT_EQ(0x144u, g_DeviceStateCache.Fvf);
    proxy_->Clear();
    ASSERT_EQ(0, G_D3D_DrawImageFourCornersF(20, 10, 60, 10, 0, 50, 80, 50, Record(tiled), 0));
    // Each tile is sent as its own indexed grid, and nothing is left in the batch.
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
    // A grid needs at least 2 columns and 2 rows; 500 columns need 2 × 500 + 2 = 1002 indices for
    // one row pair, above the 1000 limit.
    const Bad bad[] = {{1, 8}, {8, 1}, {0, 0}, {500, 2}};
    for (const Bad &b : bad)
        EXPECT_EQ(-1, DrawIndexedGrid(vertices.data(), b.columns, b.rows)) << b.columns << "x" << b.rows;
    EXPECT_EQ(0, proxy_->Count("DrawIndexedPrimitiveUP"));
    struct Size {
        int columns, rows;
    };
    const Size sizes[] = {{20, 40}, {8, 8}, {2, 2}, {499, 2}, {499, 3}};
    // 499 × 3 vertices cover the largest grid drawn below; 499 columns fill one row pair's 1000
    // indices exactly.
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
            // B is the strip's primitive count, its index count less two.
            EXPECT_EQ(c.Indices.size() - 2, c.B);
            for (size_t i = 0; i + 2 < c.Indices.size(); ++i) {
                const std::set<uint32_t> t = {c.Indices[i], c.Indices[i + 1], c.Indices[i + 2]};
                // Sliding triangles that repeat an index are the degenerate joins and are skipped.
                if (t.size() == 3)
                    EXPECT_TRUE(triangles.insert(t).second) << "triangle drawn twice";
            }
        }
        std::set<std::set<uint32_t>> want;
        for (int r = 0; r + 1 < s.rows; ++r)
            for (int c = 0; c + 1 < s.columns; ++c) {
                const uint32_t a = (uint32_t)(r * s.columns + c), below = a + (uint32_t)s.columns;
                want.insert({a, below, below + 1});
                want.insert({a, a + 1, below + 1});
            }
        EXPECT_EQ(want, triangles);
        // Example: 20 columns give 1000 / 42 = 23 row pairs per call, so 39 pairs take 2 calls;
        // 499 columns give 1 pair per call.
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
    ASSERT_EQ(1, proxy_->Count("DrawPrimitiveUP"));
    const DeviceCall &strip = proxy_->Calls[(size_t)proxy_->Find("DrawPrimitiveUP")];
    EXPECT_EQ((uint32_t)D3DPT_TRIANGLESTRIP, strip.A);
    // One strip of 2 triangles and 4 vertices, sent at once rather than batched.
    EXPECT_EQ(2u, strip.B);
    EXPECT_EQ((uint32_t)sizeof(ScreenTex2Vertex), strip.C);
    // 0x2C4 is D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2.
    EXPECT_EQ(0x2C4u, g_DeviceStateCache.Fvf);
    const ScreenTex2Vertex *v = (const ScreenTex2Vertex *)strip.Vertices.data();
    // The floats were truncated: corners at the integers less half a pixel.
    const float want[4][4] = {{19.5f, 9.5f, 0, 0}, {51.5f, 25.5f, 1, 0}, {11.5f, 25.5f, 0, 1}, {43.5f, 41.5f, 1, 1}};
    // The blend pair spans 32 / 64 and 16 / 64 of the blend image, as in the plain blend test.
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
    // The 100 x 40 image is tiled, so this also checks that the tiles of a four-corner grid join
    // exactly.
    Start(64);
    const int image = MakeImage(100, 40);
    ClearTarget();
    // Image corners at pixel edges: the grid's texel centres land on pixel centres.
    ASSERT_EQ(0, G_D3D_DrawImageFourCornersF(4.5f, 2.5f, 104.5f, 2.5f, 4.5f, 42.5f, 104.5f, 42.5f, Record(image), 0));
    ExpectPicture(110, 46, 5, 3, 100, 40, false, RECT{0, 0, 110, 46});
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
    ASSERT_EQ(0, G_D3D_DrawImageRotated(30, 20, 1.0, 0.0, Record(even), 0, 0));
    ExpectBatch(1, 6);
    // The centre (30, 20) minus half of 32 x 16, minus half a pixel, gives 13.5, 11.5.
    ExpectQuad(Tex(), 13.5f, 11.5f, 45.5f, 27.5f, 0, 0, 1, 1);
    // Odd width, 90 degrees at scale 2 about a whole pixel: every x moved by -0.5.
    const double quarter = 1.5707963267948966;
    for (const bool blend : {false, true}) {
        SCOPED_TRACE(blend ? "blend image" : "plain");
        const int blendImage = blend ? MakeImage(64, 64) : -1;
        ASSERT_EQ(0, AssignBlendImage(blendImage, 128, 0));
        FlushVertexBatch();
        ASSERT_EQ(0, G_D3D_DrawImageRotated(100, 60, 2.0, quarter, Record(oddWide), 0, 0));
        ExpectBatch(blend ? 2 : 1, 6);
        float sn, cs;
        // Using the same float sine and cosine as the draw keeps the expected corners within 1e-4.
        SinCosFloat((float)quarter, &sn, &cs);
        const float px[4] = {0, 5, 0, 5}, py[4] = {0, 0, 4, 4};
        for (int k = 0; k < 4; ++k) {
            // Corners are taken relative to the image centre (2.5, 2) and scaled by 2.
            const float ex = (px[k] - 2.5f) * 2, ey = (py[k] - 2.0f) * 2;
            // Only the plain path has the extra -0.5 on x; the blend path does not.
            const float x = 99.5f + ex * cs - ey * sn - (blend ? 0.0f : 0.5f), y = 59.5f + ey * cs + ex * sn;
            const float gotX = blend ? Tex2()[k].X : Tex()[k].X, gotY = blend ? Tex2()[k].Y : Tex()[k].Y;
            EXPECT_NEAR(x, gotX, 1e-4) << k;
            EXPECT_NEAR(y, gotY, 1e-4) << k;
        }
        FlushVertexBatch();
        ASSERT_EQ(0, AssignBlendImage(-1, 0, 0));
    }
}

TEST_F(D3DImagesWindow, TileMapsSkipEmptyCellsAndStopAtABadImage)
{
    Start();
    const int a = MakeImage(8, 8), b = MakeImage(8, 8);
    const int images[3] = {a, b, -1};
    const int cells[2][4] = {{0, -1, 1, 0}, {-1, 1, 2, 0}};
    // The cell value 2 selects image -1, so the map fails partway through.
    ASSERT_EQ(-1, G_D3D_DrawTileMap(10, 20, 4, 2, &cells[0][0], 4, 0, images, 0));
    // Cells before the bad one stay drawn: 0, 1, 0 of row 0 and 1 of row 1.
    FlushVertexBatch();
    // The drawn cells use a, b, a, b; each texture change flushes the batch, and the last flush
    // sends the fourth batch.
    EXPECT_EQ(4, proxy_->Count("DrawPrimitiveUP"));
    proxy_->Clear();
    // Four cells of image a share one texture, so their 24 vertices stay in one batch.
    const int good[2][4] = {{0, -1, 0, 0}, {-1, 0, -1, -1}};
    ASSERT_EQ(0, G_D3D_DrawTileMap(10, 20, 4, 2, &good[0][0], 4, 0, images, 0));
    ExpectBatch(1, 24);
    // Vertex 18 begins the fourth quad, at 10 + 8 - 0.5 and 20 + 8 - 0.5.
    EXPECT_FLOAT_EQ(17.5f, Tex()[18].X); // the cell of row 1, column 1
    EXPECT_FLOAT_EQ(27.5f, Tex()[18].Y);
    const int below[1] = {-2};
    // A cell below -1 is refused.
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
    auto drawn = [this]() {
        FlushVertexBatch();
        std::vector<ScreenTexVertex> all;
        for (const DeviceCall &c : proxy_->Calls)
            if (c.Name == "DrawPrimitiveUP" && c.C == sizeof(ScreenTexVertex)) {
                const ScreenTexVertex *v = (const ScreenTexVertex *)c.Vertices.data();
                all.insert(all.end(), v, v + c.Vertices.size() / sizeof(ScreenTexVertex));
            }
        proxy_->Clear();
        return all;
    };
    proxy_->Clear();
    ASSERT_EQ(0, G_D3D_DrawImageTiledRotated(110, 120, 10, 20, 0, 0, 1.0, 0.0, Record(image), 0));
    // The fill changes the area while it draws, and the area afterwards is (5, 6)-(300, 200)
    // again.
    EXPECT_EQ(5, g_DrawSettings.DrawArea.left);
    EXPECT_EQ(200, g_DrawSettings.DrawArea.bottom);
    // 141.42 / 32 + 2 = 6.4: 7 x 7 upright tiles, the middle one on the centre.
    std::vector<ScreenTexVertex> v = drawn();
    ASSERT_EQ(49u * 6, v.size());
    // The centre is (60, 70); the first tile starts 3 tiles plus a half before it: 3 × 32 + 16 =
    // 112, with no half-pixel shift.
    EXPECT_FLOAT_EQ(60.0f - 112.0f, v[0].X);
    EXPECT_FLOAT_EQ(70.0f - 112.0f, v[0].Y);
    EXPECT_FLOAT_EQ(60.0f - 16.0f, v[24 * 6].X);
    EXPECT_FLOAT_EQ(70.0f - 16.0f, v[24 * 6].Y);
    for (const double scale : {0.0, -1.0}) {
        // A scale of 0 or below draws nothing yet returns 0.
        EXPECT_EQ(0, G_D3D_DrawImageTiledRotated(10, 20, 110, 120, 0, 0, scale, 0.3, Record(image), 0));
        EXPECT_TRUE(drawn().empty());
    }
    // A scroll moves every tile against it.
    ASSERT_EQ(0, G_D3D_DrawImageTiledRotated(10, 20, 110, 120, 40, -3, 1.0, 0.0, Record(image), 0));
    v = drawn();
    ASSERT_EQ(49u * 6, v.size());
    // A scroll of 40 moves the tiles left by 40 mod 32 = 8, and a scroll of -3 moves them down by
    // 3.
    EXPECT_FLOAT_EQ(60.0f - 112.0f - 8.0f, v[0].X);
    EXPECT_FLOAT_EQ(70.0f - 112.0f + 3.0f, v[0].Y);
}

} // namespace
