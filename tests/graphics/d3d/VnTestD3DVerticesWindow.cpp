// Caller vertices on the Direct3D path: the device calls (format, counts,
// arrays) seen by the recording device, the state they leave, and a
// rectangle of caller vertices read back in pixels.
#include "VnD3DStateKit.h"

#include <vector>

using namespace Vornel;
using VnTest::DeviceCall;

namespace {

// Start puts the device on a 32-bit back buffer with no blending. It then flushes the batch and
// clears the recorded calls, so that only the tested operation's device calls remain.
class D3DVerticesWindow : public VnTest::D3DStateTest {
protected:
    void Start()
    {
        g_ScreenSettings.ColorBits = 32;
        StartWithProxy();
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
        ASSERT_EQ(0, SetBlendModeParam(BLENDMODE_NONE, 255));
        FlushVertexBatch();
        proxy_->Clear();
    }
    int MakeImage(int w, int h)
    {
        // Every texel is an opaque grey.
        return D3DStateTest::MakeImage(w, h, [](int, int) { return 0xFF808080u; });
    }
    // The one draw call of the last operation.
    const DeviceCall *Draw()
    {
        // Exactly one draw of either kind is expected. If there are more, the first one recorded
        // is returned; if there are none, null is returned.
        const int plain = proxy_->Count("DrawPrimitiveUP"), indexed = proxy_->Count("DrawIndexedPrimitiveUP");
        EXPECT_EQ(1, plain + indexed) << proxy_->Names();
        const int at = proxy_->Find(plain != 0 ? "DrawPrimitiveUP" : "DrawIndexedPrimitiveUP");
        return at < 0 ? nullptr : &proxy_->Calls[(size_t)at];
    }
};

// Every form with a little array of its own format, so that the table below
// can run them alike.
struct Arrays {
    // Sixteen entries each are enough for every count in the tests below. The indices run from 15
    // down to 0, so any reordering or rewriting of the caller's indices would show.
    std::vector<SceneTexVertex> Scene = std::vector<SceneTexVertex>(16);
    std::vector<LitSceneVertex> Lit = std::vector<LitSceneVertex>(16);
    std::vector<ScreenTexVertex> Screen = std::vector<ScreenTexVertex>(16);
    std::vector<uint16_t> Indices = std::vector<uint16_t>(16);
    Arrays()
    {
        for (size_t i = 0; i < Indices.size(); ++i)
            Indices[i] = (uint16_t)(15 - i);
    }
};

// Fvf and Stride are the values expected in SetFVF and in the draw call. Flags are the bits the
// form adds to the caller's flags in LastDrawFlags. For example, 0x2D2 is XYZ, NORMAL, DIFFUSE,
// SPECULAR and TEX2: 12 + 12 + 4 + 4 + 16 = 48 bytes.
struct Form {
    const char *Name;
    DWORD Fvf;
    UINT Stride;
    uint32_t Flags;
    bool Indexed;
    int (*Run)(Arrays &a, int count, int type, ImageRecord *image, int flags);
};

const Form FORMS[] = {
    {"3D", 0x142, 24, 0x18F8, false,
     [](Arrays &a, int n, int t, ImageRecord *i, int f) { return G_D3D_DrawVertices3D(a.Scene.data(), n, t, i, f); }},
    {"indexed 3D", 0x142, 24, 0x18F8, true,
     [](Arrays &a, int n, int t, ImageRecord *i, int f) {
         // The indexed forms always pass all 16 vertices and treat n as the index count.
         return G_D3D_DrawIndexedVertices3D(a.Scene.data(), 16, a.Indices.data(), n, t, i, f);
     }},
    {"lit 3D", 0x2D2, 48, 0x1EF8, false,
     [](Arrays &a, int n, int t, ImageRecord *i, int f) { return G_D3D_DrawLitVertices3D(a.Lit.data(), n, t, i, f); }},
    {"indexed lit 3D", 0x2D2, 48, 0x1EF8, true,
     [](Arrays &a, int n, int t, ImageRecord *i, int f) {
         return G_D3D_DrawIndexedLitVertices3D(a.Lit.data(), 16, a.Indices.data(), n, t, i, f);
     }},
    {"2D", 0x144, 28, 0x1078, false,
     [](Arrays &a, int n, int t, ImageRecord *i, int f) { return G_D3D_DrawVertices2D(a.Screen.data(), n, t, i, f); }},
    {"indexed 2D", 0x144, 28, 0x1078, true,
     [](Arrays &a, int n, int t, ImageRecord *i, int f) {
         return G_D3D_DrawIndexedVertices2D(a.Screen.data(), 16, a.Indices.data(), n, t, i, f);
     }},
};

// Start is not called here, so there is no device, and each form must return -1 before touching
// the arrays.
TEST_F(D3DVerticesWindow, EveryFormIsRefusedWithoutADevice)
{
    Arrays a;
    for (const Form &f : FORMS)
        EXPECT_EQ(-1, f.Run(a, 3, D3DPT_TRIANGLELIST, nullptr, 0)) << f.Name;
}

TEST_F(D3DVerticesWindow, EveryFormSetsItsFormatFlagsAndPrimitiveCount)
{
    Start();
    Arrays a;
    struct Count {
        int type, n, primitives;
    };
    // The primitive counts traced are: points n; line list n / 2 (5 gives 2); line strip n - 1;
    // triangle list n / 3 (7 gives 2); strip and fan n - 2. Too few vertices, or the unknown type
    // 9, give 0.
    const Count counts[] = {{D3DPT_POINTLIST, 5, 5},     {D3DPT_LINELIST, 5, 2},     {D3DPT_LINESTRIP, 5, 4},
                            {D3DPT_TRIANGLELIST, 7, 2},  {D3DPT_TRIANGLESTRIP, 5, 3}, {D3DPT_TRIANGLEFAN, 6, 4},
                            {D3DPT_TRIANGLEFAN, 2, 0},   {D3DPT_TRIANGLESTRIP, 1, 0}, {D3DPT_LINESTRIP, 0, 0},
                            {D3DPT_TRIANGLESTRIP, 0, 0}, {D3DPT_LINELIST, 1, 0},      {9, 6, 0}};
    for (const Form &f : FORMS)
        for (const Count &c : counts) {
            SCOPED_TRACE(testing::Message() << f.Name << " type " << c.type << " count " << c.n);
            // The cached FVF is zeroed so it never already matches, which is why each form must
            // send SetFVF exactly once.
            g_DeviceStateCache.Fvf = 0;
            proxy_->Clear();
            ASSERT_EQ(0, f.Run(a, c.n, c.type, nullptr, DRAWFLAG_TRANSPARENT));
            EXPECT_EQ(DRAWFLAG_TRANSPARENT | f.Flags, g_GraphicsDevice.LastDrawFlags);
            EXPECT_EQ(1, proxy_->Count("SetFVF", f.Fvf));
            // Even with zero primitives, the call returns 0 and still sets the format and flags;
            // only the draw call itself is left out.
            if (c.primitives == 0) {
                // Nothing that would make the device read past the array.
                EXPECT_EQ(0, proxy_->Count("DrawPrimitiveUP") + proxy_->Count("DrawIndexedPrimitiveUP"));
                continue;
            }
            const DeviceCall *d = Draw();
            ASSERT_NE(nullptr, d);
            EXPECT_EQ(f.Indexed ? "DrawIndexedPrimitiveUP" : "DrawPrimitiveUP", d->Name);
            EXPECT_EQ((uint32_t)c.type, d->A);
            EXPECT_EQ((uint32_t)c.primitives, d->B);
            EXPECT_EQ(f.Stride, d->C);
            if (f.Indexed) {
                // All 16 vertices go along; the indices are the caller's.
                EXPECT_EQ(16u * f.Stride, d->Vertices.size());
                for (size_t i = 0; i < d->Indices.size(); ++i)
                    EXPECT_EQ(15u - i, d->Indices[i]);
            }
        }
}

TEST_F(D3DVerticesWindow, TheBatchIsDrawnFirstAndTheBlendImageComesBackForTheNextImageDraw)
{
    Start();
    const int image = MakeImage(32, 16), blend = MakeImage(64, 64);
    // The blend image makes DrawImage batch in format 2, whose vertices carry two texture
    // coordinates.
    ASSERT_EQ(0, AssignBlendImage(blend, 128, 0));
    ASSERT_EQ(0, G_D3D_DrawImage(0, 0, 0, 0, LookupImageRecord(image), 0, 1));
    EXPECT_EQ(2, g_GraphicsDevice.Batch.Format);
    proxy_->Clear();
    ScreenTexVertex v[3] = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {10, 0, 0, 1, 0xFFFFFFFF, 1, 0}, {0, 10, 0, 1, 0xFFFFFFFF, 0, 1}};
    // Caller vertices force the pending batch to be drawn first. They also unbind the blend
    // texture and drop the batch format to 1, and the next image draw binds it again and returns
    // the format to 2.
    ASSERT_EQ(0, G_D3D_DrawVertices2D(v, 3, D3DPT_TRIANGLELIST, LookupImageRecord(image), 0));
    // The batched image first, then the caller's triangle without the blend image.
    ASSERT_EQ(2, proxy_->Count("DrawPrimitiveUP"));
    const int batched = proxy_->Find("DrawPrimitiveUP"), own = proxy_->Find("DrawPrimitiveUP", batched + 1);
    EXPECT_EQ((uint32_t)sizeof(ScreenTex2Vertex), proxy_->Calls[(size_t)batched].C);
    EXPECT_EQ((uint32_t)sizeof(ScreenTexVertex), proxy_->Calls[(size_t)own].C);
    EXPECT_EQ(nullptr, g_DeviceStateCache.BlendTexture);
    EXPECT_EQ(1, g_GraphicsDevice.Batch.Format);
    ASSERT_EQ(0, G_D3D_DrawImage(0, 0, 0, 0, LookupImageRecord(image), 0, 1));
    EXPECT_NE(nullptr, g_DeviceStateCache.BlendTexture);
    EXPECT_EQ(2, g_GraphicsDevice.Batch.Format);
    // A single image draw adds one quad, which is six vertices.
    EXPECT_EQ(6, g_GraphicsDevice.Batch.Count);
    FlushVertexBatch();
    // An image index of -1 clears the blend image so that later tests start without one.
    ASSERT_EQ(0, AssignBlendImage(-1, 0, 0));
}

TEST_F(D3DVerticesWindow, QuadModeWritesTheImagesTextureRangeIntoWholeGroups)
{
    Start();
    // 20 / 32 and 10 / 16 both come to 0.625, which is the image's share of its texture.
    const int image = MakeImage(20, 10); // in a 32 x 16 texture
    const float right = 20.0f / 32, bottom = 10.0f / 16;
    for (int mirror = 0; mirror < 2; ++mirror) {
        SCOPED_TRACE(mirror);
        std::vector<ScreenTexVertex> v(13);
        for (ScreenTexVertex &x : v)
            x = ScreenTexVertex{1, 2, 0, 1, 0xFFFFFFFF, 7.0f, 9.0f};
        proxy_->Clear();
        ASSERT_EQ(0, G_D3D_DrawVertices2D(v.data(), 13, D3DPT_TRIANGLELIST, LookupImageRecord(image), 0, 1, 0, mirror));
        EXPECT_EQ(DRAWFLAG_USER_ADDRESSING, g_GraphicsDevice.LastDrawFlags);
        const float l = mirror ? right : 0.0f, r = mirror ? 0.0f : right;
        // Each group of six vertices gets (l,0), (r,0), (l,b), (r,b), (l,b), (r,0). Mirroring
        // swaps l and r.
        const float us[6] = {l, r, l, r, l, r}, vs[6] = {0, 0, bottom, bottom, bottom, 0};
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(us[i % 6], v[(size_t)i].U) << i;
            EXPECT_EQ(vs[i % 6], v[(size_t)i].V) << i;
            EXPECT_EQ(1.0f, v[(size_t)i].X);
        }
        // With 13 vertices only two whole groups of six are written, so the thirteenth keeps its
        // own coordinates.
        EXPECT_EQ(7.0f, v[12].U);
        EXPECT_EQ(9.0f, v[12].V);
        const DeviceCall *d = Draw();
        ASSERT_NE(nullptr, d);
        // The 13 vertices as a triangle list make 13 / 3 = 4 triangles.
        EXPECT_EQ(4u, d->B);
    }
    // Without an image the caller's coordinates stay; scene depth adds fog and depth.
    ScreenTexVertex one[6] = {};
    one[0].U = 3.0f;
    // With no image there is no texture range to write. The seventh argument adds fog and scene
    // depth to the flags.
    ASSERT_EQ(0, G_D3D_DrawVertices2D(one, 6, D3DPT_TRIANGLELIST, nullptr, 0, 1, 1, 0));
    EXPECT_EQ(3.0f, one[0].U);
    EXPECT_EQ(DRAWFLAG_USER_ADDRESSING | DRAWFLAG_FOG | DRAWFLAG_SCENE_DEPTH, g_GraphicsDevice.LastDrawFlags);
}

TEST_F(D3DVerticesWindow, LitVerticesSwitchLightingOnAndSendAChangedMaterial)
{
    Start();
    LitSceneVertex v[3] = {};
    ASSERT_EQ(0, G_D3D_DrawLitVertices3D(v, 3, D3DPT_TRIANGLELIST, nullptr, 0));
    EXPECT_EQ(1, RenderState(D3DRS_LIGHTING));
    g_DrawSettings.Lights.Material.Diffuse.r = 0.25f;
    // The material is sent only when this flag is set, and the draw clears it.
    g_DrawSettings.Lights.MaterialChanged = 1;
    proxy_->Clear();
    ASSERT_EQ(0, G_D3D_DrawLitVertices3D(v, 3, D3DPT_TRIANGLELIST, nullptr, 0));
    EXPECT_EQ(1, proxy_->Count("SetMaterial"));
    EXPECT_EQ(0, g_DrawSettings.Lights.MaterialChanged);
    // Unlit scene vertices switch it off again.
    SceneTexVertex s[3] = {};
    ASSERT_EQ(0, G_D3D_DrawVertices3D(s, 3, D3DPT_TRIANGLELIST, nullptr, 0));
    EXPECT_EQ(0, RenderState(D3DRS_LIGHTING));
}

TEST_F(D3DVerticesWindow, UntexturedScreenVerticesFillTheirRectangleWithTheirColour)
{
    Start();
    real_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    const uint32_t c = 0xFF336699;
    // The four corners span x from 4 to 14 and y from 3 to 9. Under Direct3D 9's top-left rule,
    // that fills columns 4 to 13 and rows 3 to 8.
    ScreenTexVertex v[4] = {{4, 3, 0, 1, c, 0, 0}, {14, 3, 0, 1, c, 0, 0}, {4, 9, 0, 1, c, 0, 0}, {14, 9, 0, 1, c, 0, 0}};
    ASSERT_EQ(0, G_D3D_DrawVertices2D(v, 4, D3DPT_TRIANGLESTRIP, nullptr, 0));
    const std::vector<uint32_t> pixels = ReadBack(20, 12);
    ASSERT_EQ(240u, pixels.size());
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool in = x >= 4 && x < 14 && y >= 3 && y < 9;
            // Read-back pixels drop the alpha byte, so the expected colour is compared without its
            // 0xFF.
            ASSERT_EQ(in ? 0x336699u : 0u, pixels[(size_t)(y * 20 + x)]) << x << "," << y;
        }
}

} // namespace
