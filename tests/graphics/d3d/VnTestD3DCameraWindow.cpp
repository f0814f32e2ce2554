// Camera, projection and transforms, the lights, and the shader-constant
// mirrors, on the real device (expected matrices from the core helpers).
#include "VnD3DStateKit.h"

#include <math.h>

using namespace Vornel;

namespace {

class D3DCameraWindow : public VnTest::D3DStateTest {};

// The point through the matrix, divided by w.
Vector3 Project(const Matrix4 &m, float x, float y, float z)
{
    const float *e = m.m;
    const float w = x * e[3] + y * e[7] + z * e[11] + e[15];
    return {(x * e[0] + y * e[4] + z * e[8] + e[12]) / w, (x * e[1] + y * e[5] + z * e[9] + e[13]) / w,
            (x * e[2] + y * e[6] + z * e[10] + e[14]) / w};
}

Matrix4 Product(const Matrix4 &a, const Matrix4 &b)
{
    Matrix4 out;
    Mat4Multiply(&out, &a, &b);
    return out;
}

TEST_F(D3DCameraWindow, TwoDCameraLinesUpWithTheTargetPixels)
{
    StartWithProxy();
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    const TransformSettings &t = g_DrawSettings.Transforms;
    const float d = 240.0f * 1.7320508f;
    const Vector3 eye = {320.0f, 240.0f, -d}, at = {320.0f, 240.0f, -d + 1.0f}, up = {0.0f, 1.0f, 0.0f};
    Matrix4 view, projection, screen;
    Mat4LookAt(&view, &eye, &at, &up);
    Mat4PerspectiveFov(&projection, 1.0471976f, d * 0.1f, d + 20000.0f, 0.75f);
    Mat4Viewport(&screen, 320.0f, 240.0f, 640.0f, 480.0f);
    VnTest::ExpectMatrixNear(view, t.View, 1e-4f);
    VnTest::ExpectMatrixNear(projection, t.StoredProjection, 1e-5f);
    VnTest::ExpectMatrixNear(screen, t.Screen, 0.0f);
    VnTest::ExpectMatrixNear(Mat4Identity, t.World, 0.0f);
    EXPECT_NEAR(41.569f, g_DrawSettings.Camera.Near, 1e-3f);
    EXPECT_NEAR(20415.692f, g_DrawSettings.Camera.Far, 1e-2f);
    // The eye sits at the view's origin.
    Vector3 e;
    Vec3TransformPoint(&e, &eye, &t.View);
    EXPECT_NEAR(0.0f, e.x, 1e-3f);
    EXPECT_NEAR(0.0f, e.z, 1e-3f);
    // On the plane z = 0 the target's centre lands on the screen centre and
    // one unit spans one pixel.
    const Vector3 centre = Project(t.WorldViewProjScreen, 320.0f, 240.0f, 0.0f);
    EXPECT_NEAR(320.0f, centre.x, 1e-3f);
    EXPECT_NEAR(240.0f, centre.y, 1e-3f);
    const Vector3 right = Project(t.WorldViewProjScreen, 420.0f, 240.0f, 0.0f);
    const Vector3 down = Project(t.WorldViewProjScreen, 320.0f, 340.0f, 0.0f);
    EXPECT_NEAR(100.0f, right.x - centre.x, 1e-2f);
    EXPECT_NEAR(100.0f, fabsf(down.y - centre.y), 1e-2f);
    // The device holds the view, and the projection with screen and inverse
    // draw area, which is the stored one over the whole target.
    VnTest::ExpectMatrixNear(view, Transform(D3DTS_VIEW), 1e-4f);
    VnTest::ExpectMatrixNear(projection, Transform(D3DTS_PROJECTION), 1e-4f);
    VnTest::ExpectMatrixNear(Mat4Identity, Transform(D3DTS_WORLD), 0.0f);
}

// An image target of odd height: its own size, the distance from half the
// height rounded down, the centre still on the target's centre.
TEST_F(D3DCameraWindow, TwoDCameraOfAnImageTargetTakesItsSize)
{
    StartWithProxy();
    ASSERT_EQ(0, SetNewImageDrawable(1));
    const int image = CreateBlankImage(64, 33, 0);
    ASSERT_NE(-1, image);
    ASSERT_EQ(0, SelectDrawTarget(image));
    SetNewImageDrawable(0);
    ASSERT_EQ(64, g_DrawSettings.TargetWidth);
    ASSERT_EQ(33, g_DrawSettings.TargetHeight);
    const TransformSettings &t = g_DrawSettings.Transforms;
    const float d = 16.0f * 1.7320508f;
    const Vector3 eye = {32.0f, 16.5f, -d}, at = {32.0f, 16.5f, -d + 1.0f}, up = {0.0f, 1.0f, 0.0f};
    Matrix4 view, projection, screen;
    Mat4LookAt(&view, &eye, &at, &up);
    Mat4PerspectiveFov(&projection, 1.0471976f, d * 0.1f, d + 20000.0f, 33.0f / 64.0f);
    Mat4Viewport(&screen, 32.0f, 16.5f, 64.0f, 33.0f);
    VnTest::ExpectMatrixNear(view, t.View, 1e-4f);
    VnTest::ExpectMatrixNear(projection, t.StoredProjection, 1e-5f);
    VnTest::ExpectMatrixNear(screen, t.Screen, 0.0f);
    const Vector3 centre = Project(t.WorldViewProjScreen, 32.0f, 16.5f, 0.0f);
    EXPECT_NEAR(32.0f, centre.x, 1e-3f);
    EXPECT_NEAR(16.5f, centre.y, 1e-3f);
    // The device draws into the image with the same camera.
    VnTest::ExpectMatrixNear(projection, Transform(D3DTS_PROJECTION), 1e-4f);
    D3DVIEWPORT9 vp = {};
    real_->GetViewport(&vp);
    EXPECT_EQ(64u, vp.Width);
    EXPECT_EQ(33u, vp.Height);
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    DeleteImage(image);
}

TEST_F(D3DCameraWindow, DeviceProjectionFollowsTheDrawArea)
{
    StartWithProxy();
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    const TransformSettings &t = g_DrawSettings.Transforms;
    ASSERT_EQ(0, SetClipArea(100, 50, 300, 250));
    Matrix4 area, inverse;
    Mat4Viewport(&area, 200.0f, 150.0f, 200.0f, 200.0f);
    Mat4Invert(&inverse, &area);
    const Matrix4 expected = Product(Product(t.StoredProjection, t.Screen), inverse);
    const Matrix4 device = Transform(D3DTS_PROJECTION);
    VnTest::ExpectMatrixNear(expected, device, 1e-4f);
    D3DVIEWPORT9 vp = {};
    real_->GetViewport(&vp);
    EXPECT_EQ(100u, vp.X);
    EXPECT_EQ(50u, vp.Y);
    EXPECT_EQ(200u, vp.Width);
    EXPECT_EQ(200u, vp.Height);
    RECT scissor = {};
    real_->GetScissorRect(&scissor);
    EXPECT_EQ(300, scissor.right);
    EXPECT_EQ(250, scissor.bottom);
    // A point drawn by the device inside the area lands where the engine's
    // own matrices put it on the screen.
    const Matrix4 viewDevice = Product(t.View, device);
    for (const Vector3 &p : {Vector3{150.0f, 100.0f, 0.0f}, Vector3{250.0f, 200.0f, 300.0f}}) {
        const Vector3 ndc = Project(viewDevice, p.x, p.y, p.z);
        const float x = 100.0f + (ndc.x + 1.0f) * 100.0f, y = 50.0f + (1.0f - ndc.y) * 100.0f;
        const Vector3 want = Project(t.WorldViewProjScreen, p.x, p.y, p.z);
        EXPECT_NEAR(want.x, x, 1e-2f);
        EXPECT_NEAR(want.y, y, 1e-2f);
    }
    // An empty area changes nothing on the device.
    proxy_->Clear();
    ASSERT_EQ(0, SetClipArea(10, 10, 10, 200));
    EXPECT_EQ(1, g_DrawSettings.EmptyDrawArea);
    EXPECT_EQ(0, proxy_->Count("SetViewport"));
    EXPECT_EQ(0, proxy_->Count("SetTransform"));
}

TEST_F(D3DCameraWindow, CustomProjectionSurvivesTheDepthRange)
{
    StartWithProxy();
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    const TransformSettings &t = g_DrawSettings.Transforms;
    float values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = (float)(i + 1) * 0.25f;
    ASSERT_EQ(0, UseCustomProjection(values));
    Matrix4 custom;
    memcpy(custom.m, values, sizeof values);
    VnTest::ExpectMatrixNear(custom, t.StoredProjection, 0.0f);
    ASSERT_EQ(0, SetViewDepthRange(1.0f, 50.0f));
    EXPECT_EQ(2, g_DrawSettings.Camera.ProjectionKind);
    VnTest::ExpectMatrixNear(custom, t.StoredProjection, 0.0f);
    VnTest::ExpectMatrixNear(custom, Transform(D3DTS_PROJECTION), 1e-4f);
    // Back to a perspective: rebuilt with the new depth range.
    ASSERT_EQ(0, UsePerspectiveView(0.5f));
    Matrix4 perspective;
    Mat4PerspectiveFov(&perspective, 0.5f, 1.0f, 50.0f, 0.75f);
    VnTest::ExpectMatrixNear(perspective, t.StoredProjection, 1e-5f);
    // The combined matrices follow every store.
    Matrix4 world;
    Mat4Translation(&world, 1.0f, 2.0f, 3.0f);
    StoreWorldTransform(&world);
    VnTest::ExpectMatrixNear(Product(world, t.ViewProjScreen), t.WorldViewProjScreen, 1e-3f);
    // Rows 0 to 2 of the billboard block are the view's columns.
    EXPECT_EQ(t.View.m[4], t.Billboard.m[1]);
    EXPECT_EQ(t.View.m[1], t.Billboard.m[4]);
    EXPECT_EQ(0.0f, t.Billboard.m[15]);
}

TEST_F(D3DCameraWindow, ShaderConstantMirrorsWithoutShaders)
{
    g_DeviceTestHooks.CapsPixelShaderVersion = D3DPS_VERSION(1, 4); // no shaders on this device
    StartWithProxy();
    ASSERT_EQ(0, AreProgrammableShadersInUse());
    const DeviceStateCache &c = g_DeviceStateCache;
    proxy_->Clear();
    D3DMATERIAL9 m = {};
    m.Diffuse = {0.1f, 0.2f, 0.3f, 0.4f};
    m.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
    m.Specular = {0.6f, 0.7f, 0.8f, 0.9f};
    m.Emissive = {0.01f, 0.02f, 0.03f, 0.0f};
    m.Power = 12.0f;
    ASSERT_EQ(0, SetMaterialCached(&m));
    EXPECT_EQ(0.3f, c.VertexConstants[11][2]);
    EXPECT_EQ(0.9f, c.VertexConstants[12][3]);
    EXPECT_EQ(12.0f, c.VertexConstants[13][0]);
    EXPECT_EQ(0.4f, c.PixelConstants[2][3]);
    EXPECT_EQ(12.0f, c.PixelConstants[4][0]);
    ASSERT_EQ(0, SetAmbientColorCached(0xFF336699));
    EXPECT_FLOAT_EQ(0.2f * 0.5f + 0.01f, c.VertexConstants[1][0]);
    EXPECT_FLOAT_EQ(0.6f * 0.5f + 0.03f, c.PixelConstants[1][2]);
    EXPECT_EQ(0xFF336699u, RenderState(D3DRS_AMBIENT));

    // Lights 0 to 3 reach the registers, light 4 only the device.
    for (int i = 0; i < 5; ++i) {
        D3DLIGHT9 light = {};
        light.Type = D3DLIGHT_POINT;
        light.Diffuse = {0.1f * (float)(i + 1), 0.0f, 0.0f, 1.0f};
        light.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
        light.Position = {1.0f, 2.0f, 3.0f};
        light.Range = 10.0f;
        light.Attenuation2 = 0.25f;
        ASSERT_EQ(0, SetLightCached(i, &light));
        ASSERT_EQ(0, EnableLightCached(i, 1));
    }
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "light " << i);
        EXPECT_FLOAT_EQ(0.1f * (float)(i + 1), c.VertexConstants[16 + 7 * i][0]);
        EXPECT_FLOAT_EQ(0.1f * (float)(i + 1), c.PixelConstants[9 + 3 * i][0]);
        EXPECT_FLOAT_EQ(0.5f, c.VertexConstants[18 + 7 * i][1]); // light ambient x material ambient
        EXPECT_FLOAT_EQ(0.5f, c.PixelConstants[11 + 3 * i][1]);
        EXPECT_FLOAT_EQ(100.0f, c.VertexConstants[19 + 7 * i][0]);
        EXPECT_FLOAT_EQ(0.25f, c.VertexConstants[20 + 7 * i][0]);
    }
    EXPECT_EQ(0.0f, c.VertexConstants[16 + 28][0]);
    D3DLIGHT9 held = {};
    real_->GetLight(4, &held);
    EXPECT_FLOAT_EQ(0.5f, held.Diffuse.r);

    // View and projection go in transposed; light positions in view space.
    Matrix4 view;
    Mat4Translation(&view, 10.0f, 20.0f, 30.0f);
    StoreViewTransform(&view);
    EXPECT_EQ(10.0f, c.VertexConstants[6][3]);
    EXPECT_EQ(30.0f, c.VertexConstants[8][3]);
    EXPECT_FLOAT_EQ(11.0f, c.VertexConstants[14][0]);
    EXPECT_FLOAT_EQ(33.0f, c.VertexConstants[14 + 21][2]);
    EXPECT_EQ(1.0f, c.VertexConstants[14][3]);
    const Matrix4 projection = Transform(D3DTS_PROJECTION);
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(projection.m[k * 4 + r], c.VertexConstants[2 + r][k]);
    // Fog: c10 from the range and density.
    proxy_->NoteBoolConstants = true;
    ASSERT_EQ(0, UpdateFogDensityState(0.5f));
    ASSERT_EQ(0, UpdateFogRangeState(100.0f, 300.0f));
    ASSERT_EQ(0, UpdateFogVertexMode(c.FogVertexMode == 1 ? 2 : 1));
    EXPECT_FLOAT_EQ(1.5f, c.VertexConstants[10][0]);
    EXPECT_FLOAT_EQ(-1.0f / 200.0f, c.VertexConstants[10][1]);
    EXPECT_FLOAT_EQ(0.5f, c.VertexConstants[10][2]);
    EXPECT_FLOAT_EQ(2.7182817f, c.VertexConstants[10][3]);
    // None of it went to the device as shader constants.
    EXPECT_EQ(0, proxy_->Count("SetVertexShaderConstantB"));
    EXPECT_EQ(0, proxy_->Count("SetVertexShaderConstantF"));
    EXPECT_EQ(0, proxy_->Count("SetPixelShaderConstantF"));
}

// ---- Lights ----

class D3DLightsWindow : public VnTest::D3DStateTest {
protected:
    LightTable &Table() { return g_DrawSettings.Lights.Table; }
    LightRecord *Record(int handle) { return Table().Records[handle & 0xFFFF]; }
    int AddPoint()
    {
        const int handle = AllocateLightSlot();
        Record(handle)->Light.Type = D3DLIGHT_POINT;
        return handle;
    }
    D3DLIGHTTYPE DeviceType(int index)
    {
        D3DLIGHT9 light = {};
        real_->GetLight((DWORD)index, &light);
        return light.Type;
    }
    bool DeviceEnabled(int index)
    {
        BOOL on = FALSE;
        real_->GetLightEnable((DWORD)index, &on);
        return on != FALSE;
    }
};

TEST_F(D3DLightsWindow, DefaultLightExistsAfterStart)
{
    StartWithProxy();
    LightTable &t = Table();
    ASSERT_NE(-1, t.DefaultLight);
    EXPECT_EQ(0x48000000, t.DefaultLight & 0x78000000);
    EXPECT_EQ(1, t.LiveCount);
    EXPECT_EQ(1, t.UsedLength);
    const LightRecord *r = Record(t.DefaultLight);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(D3DLIGHT_DIRECTIONAL, r->Light.Type);
    const float n = 1.0f / sqrtf(3.0f);
    EXPECT_NEAR(n, r->Light.Direction.x, 1e-6f);
    EXPECT_NEAR(-n, r->Light.Direction.y, 1e-6f);
    EXPECT_NEAR(n, r->Light.Direction.z, 1e-6f);
    EXPECT_EQ(1, r->Enabled);
    EXPECT_EQ(0.33f, r->Light.Ambient.g);
    EXPECT_EQ(2000.0f, r->Light.Range);
    EXPECT_EQ(0.1f, r->Light.Attenuation0);
    EXPECT_EQ(-1, r->DeviceIndex);
    EXPECT_EQ(-1, RemoveLight(t.DefaultLight + 1)); // wrong check number
    EXPECT_EQ(-1, RemoveLight(-1));
    EXPECT_EQ(-1, EnableLightSlot(0x08000000, 1));
}

TEST_F(D3DLightsWindow, DeviceIndicesFollowTheTypeOrder)
{
    StartWithProxy();
    LightTable &t = Table();
    // With the default light in slot 0.
    const int p1 = AddPoint(), p2 = AddPoint();
    const int d1 = AddDirectionalLight(0.0f, 0.0f, 1.0f);
    ASSERT_EQ(0, SyncLightsToDevice());
    EXPECT_EQ(0, Record(t.DefaultLight)->DeviceIndex);
    EXPECT_EQ(1, Record(d1)->DeviceIndex);
    EXPECT_EQ(2, Record(p1)->DeviceIndex);
    EXPECT_EQ(3, Record(p2)->DeviceIndex);
    EXPECT_EQ(D3DLIGHT_DIRECTIONAL, DeviceType(1));
    EXPECT_EQ(D3DLIGHT_POINT, DeviceType(3));
    EXPECT_EQ(3, t.LastDeviceIndex);
    EXPECT_EQ(4, t.DeviceLightCount);
    EXPECT_EQ(1u, RenderState(D3DRS_LIGHTING));

    // Nothing changed: nothing is sent.
    proxy_->Clear();
    SyncLightsToDevice();
    EXPECT_EQ(0u, proxy_->Calls.size()) << proxy_->Names();
    // After a rebuild every enabled light goes out again.
    t.DeviceRebuilt = 1;
    SyncLightsToDevice();
    EXPECT_EQ(4, proxy_->Count("SetLight"));
    EXPECT_EQ(0, t.DeviceRebuilt);

    // A disabled light gives up its index; the rest close up and the
    // index left over is switched off.
    ASSERT_EQ(0, EnableLightSlot(d1, 0));
    EXPECT_EQ(-1, Record(d1)->DeviceIndex);
    proxy_->Clear();
    SyncLightsToDevice();
    EXPECT_EQ(1, Record(p1)->DeviceIndex);
    EXPECT_EQ(2, Record(p2)->DeviceIndex);
    EXPECT_EQ(2, proxy_->Count("SetLight")); // the default light kept index 0
    EXPECT_FALSE(DeviceEnabled(3));
    EXPECT_TRUE(DeviceEnabled(2));
    EXPECT_EQ(0, EnableLightSlot(d1, 0)); // unchanged: no work
    EXPECT_EQ(0, t.LightsChanged);

    // Without the default light: a directional light added after two point
    // lights still comes first.
    RemoveAllLightsButDefault();
    RemoveLight(t.DefaultLight);
    t.DefaultLight = -1;
    EXPECT_EQ(0, t.UsedLength);
    const int q1 = AddPoint(), q2 = AddPoint();
    const int d2 = AddDirectionalLight(1.0f, 0.0f, 0.0f);
    EXPECT_EQ(0, q1 & 0xFFFF); // the table started again at slot 0
    SyncLightsToDevice();
    EXPECT_EQ(0, Record(d2)->DeviceIndex);
    EXPECT_EQ(1, Record(q1)->DeviceIndex);
    EXPECT_EQ(2, Record(q2)->DeviceIndex);
    EXPECT_EQ(D3DLIGHT_DIRECTIONAL, DeviceType(0));
    EXPECT_FALSE(DeviceEnabled(3));

    // Lighting switched off by the lights block.
    g_DrawSettings.Lights.LightingOff = 1;
    SyncLightsToDevice();
    EXPECT_EQ(0u, RenderState(D3DRS_LIGHTING));
    g_DrawSettings.Lights.LightingOff = 0;
}

TEST_F(D3DLightsWindow, RemovalLowersTheUsedLength)
{
    StartWithProxy();
    LightTable &t = Table();
    const int a = AddDirectionalLight(0.0f, 1.0f, 0.0f);
    const int b = AddDirectionalLight(0.0f, 1.0f, 0.0f);
    EXPECT_EQ(3, t.UsedLength);
    ASSERT_EQ(0, RemoveLight(a));
    EXPECT_EQ(3, t.UsedLength); // a hole below the highest slot
    ASSERT_EQ(0, RemoveLight(b));
    EXPECT_EQ(1, t.UsedLength); // down past the hole to the default light
    EXPECT_EQ(1, t.LiveCount);
    EXPECT_EQ(-1, RemoveLight(b));
    const int c = AddDirectionalLight(0.0f, 1.0f, 0.0f);
    EXPECT_EQ(1, c & 0xFFFF);
    // Removing a light that held a device index marks the set changed.
    SyncLightsToDevice();
    EXPECT_EQ(0, t.LightsChanged);
    RemoveLight(c);
    EXPECT_EQ(1, t.LightsChanged);
}

TEST_F(D3DLightsWindow, FullTableGivesMinusOne)
{
    StartWithProxy();
    LightTable &t = Table();
    while (t.LiveCount < LIGHT_SLOT_COUNT)
        ASSERT_NE(-1, AddDirectionalLight(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(-1, AllocateLightSlot());
    EXPECT_EQ(-1, AddDirectionalLight(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(LIGHT_SLOT_COUNT, t.LiveCount);
    // A freed slot below the end is found again.
    const int middle = t.Records[100]->Handle;
    RemoveLight(middle);
    const int again = AddDirectionalLight(0.0f, 0.0f, 1.0f);
    EXPECT_EQ(100, again & 0xFFFF);
    EXPECT_NE(middle, again);
}

} // namespace
