// The rebuild after a lost device: a new device with the images, handles,
// draw settings, cached states, camera, lights and shader handles of the
// old one; the size-given form; the fatal stop when the new device cannot
// be had; the window's activation test.
#include "VnChildProcess.h"
#include "../images/VnImagesTestKit.h"
#include "../d3d/VnD3DStateKit.h"

#include "tools/vnshaderpack/lib/VnShaderPackBuilder.h"

using namespace Vornel;
using namespace VnImagesTest;
using VnTest::FindLine;
using VnTest::FindLineStarting;

namespace {

const char kRestoreLine[] = "グラフィックを復帰します";

int g_RestoreCalls;
uint32_t g_TargetAtRestore;
int g_CallsAtRestore;            // device calls the proxy had noted when the handler ran
VnTest::RecordingDevice *g_Proxy; // the proxy around the newest device
int g_ProxiesMade;

// The device hook: every new device gets a recording proxy.
IDirect3DDevice9 *WrapInProxy(IDirect3DDevice9 *device)
{
    ++g_ProxiesMade;
    g_Proxy = VnTest::RecordingDevice::TakeOver(device);
    return g_Proxy;
}

// The restore handler of the tests: counts its calls, notes what the back
// buffer holds and how far the new device's calls went when it runs, and
// reloads the files as the default does.
void NoteAndReload()
{
    ++g_RestoreCalls;
    g_TargetAtRestore = BackBufferPixel(50, 50);
    g_CallsAtRestore = g_Proxy ? (int)g_Proxy->Calls.size() : -1;
    ReloadFileBackedImages();
}

// Calls of that name in [from, to).
int CountBetween(const VnTest::RecordingDevice &proxy, const char *name, int from, int to)
{
    int n = 0;
    for (int i = from; i < to && i < (int)proxy.Calls.size(); ++i)
        n += proxy.Calls[(size_t)i].Name == name ? 1 : 0;
    return n;
}

// Index of the last call of that name with that first argument, or -1.
int LastCall(const VnTest::RecordingDevice &proxy, const char *name, uint32_t a)
{
    for (size_t i = proxy.Calls.size(); i-- > 0;)
        if (proxy.Calls[i].Name == name && proxy.Calls[i].A == a)
            return (int)i;
    return -1;
}

bool SendsBetween(const VnTest::RecordingDevice &proxy, const char *name, uint32_t a, uint32_t b, int from, int to)
{
    for (int i = from; i < to && i < (int)proxy.Calls.size(); ++i) {
        const VnTest::DeviceCall &c = proxy.Calls[(size_t)i];
        if (c.Name == name && c.A == a && c.B == b)
            return true;
    }
    return false;
}

DWORD DeviceRenderState(D3DRENDERSTATETYPE state)
{
    DWORD value = 0xFFFFFFFF;
    g_GraphicsDevice.Device->GetRenderState(state, &value);
    return value;
}

DWORD DeviceSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE state)
{
    DWORD value = 0xFFFFFFFF;
    g_GraphicsDevice.Device->GetSamplerState(sampler, state, &value);
    return value;
}

class DeviceRebuildWindow : public ImagesWindowTest {
protected:
    void SetUp() override
    {
        ImagesWindowTest::SetUp();
        g_RestoreCalls = 0;
        g_TargetAtRestore = 0;
        g_CallsAtRestore = -1;
        g_Proxy = nullptr;
        g_ProxiesMade = 0;
    }
    void TearDown() override
    {
        ImagesWindowTest::TearDown();
        RegisterImageRestoreHandler(nullptr);
    }
    void CheckRebuild(Path path);
};

// Images, handles, draw settings, cached states, lights and shader handles
// across a rebuild on the path given.
void DeviceRebuildWindow::CheckRebuild(Path path)
{
    {
        Write("pict.bmp", Bmp24(30, 20));
        Write("shrunk.bmp", Bmp24(40, 40));
        Start(path);
        if (::testing::Test::HasFatalFailure())
            return;
        RegisterImageRestoreHandler(NoteAndReload);
        g_System.BackgroundRed = 10;
        g_System.BackgroundGreen = 20;
        g_System.BackgroundBlue = 30;
        const int file = LoadImageFile("pict.bmp", 0);
        const int mirrored = LoadImageFileToHandle("pict.bmp", 0, 1, 0);
        const int sub = CreateSubImage(4, 3, 10, 10, file);
        const int shrunk = LoadImageFile("shrunk.bmp", 0);
        const int shrunkCorner = CreateSubImage(20, 20, 8, 8, shrunk);
        ArgbPicture picture(12, 12);
        const int fromPixels = MakeImageFromPixels(&picture.Image, nullptr, 0, 0, 0);
        const VnFixtures::Bytes bmp = Bmp24(16, 16);
        const int fromMemory = MakeImageFromMemoryFiles(bmp.data(), (int)bmp.size(), nullptr, 0, 0, 0);
        int index = 0;
        for (int image : {file, mirrored, sub, shrunk, shrunkCorner, fromPixels, fromMemory})
            ASSERT_NE(-1, image) << "image " << index++;
        ASSERT_EQ(PatternArgb(7, 5), ImagePixel(fromMemory, 7, 5));
        size_t tokenCount = 0;
        const uint32_t *tokens = FixedVertexShaderTokens(&tokenCount);
        const int shader = CreateShaderHandle(1, tokens, (int)(tokenCount * 4));
        ASSERT_NE(-1, shader);
        // A smaller picture in place of a file makes its images stay cleared.
        Write("shrunk.bmp", Bmp24(4, 4));

        // Draw settings and cached states away from their defaults.
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
        ASSERT_EQ(0, SetClipArea(10, 20, 300, 200));
        float projection[16] = {};
        for (int i = 0; i < 16; ++i)
            projection[i] = (float)(i % 5) * 0.25f + 0.5f;
        ASSERT_EQ(0, UseCustomProjection(projection));
        const Matrix4 view = g_DrawSettings.Transforms.View, screen = g_DrawSettings.Transforms.Screen;
        Matrix4 world;
        Mat4Scaling(&world, 2.0f, 3.0f, 4.0f);
        StoreWorldTransform(&world);
        SetCullModeCached(D3DCULL_CW);
        SetFillModeState(D3DFILL_WIREFRAME);
        UpdateFogColorState(0x00123456);
        SetSamplerAddressU(D3DTADDRESS_MIRROR, 2);
        SetTextureFilterMode(1);
        SetDepthCompareFunc(D3DCMP_GREATEREQUAL);
        SyncLightsToDevice();
        const int images = g_ScreenSettings.Images.LiveCount;
        const uint8_t *pack = g_Shaders.Pack;
        ASSERT_NE(nullptr, pack);

        // The new device is recorded from its creation on.
        g_DeviceTestHooks.WrapNewDevice = WrapInProxy;
        ASSERT_EQ(0, OnDeviceLost());

        ASSERT_NE(nullptr, g_Proxy);
        ASSERT_EQ((IDirect3DDevice9 *)g_Proxy, g_GraphicsDevice.Device);
        VnTest::RecordingDevice &proxy = *g_Proxy;
        IDirect3DDevice9 *device = proxy.Real();
        EXPECT_EQ(0u, g_DeviceTestHooks.LastDeviceRelease) << "the old device is gone";
        EXPECT_EQ(1, g_ScreenSettings.Direct3DInUse);
        EXPECT_EQ(1, g_RestoreCalls);
        // The restore ran on cleared frames, after the two presentations and
        // before the states and the camera went again.
        EXPECT_EQ(0x000A141Eu, g_TargetAtRestore);
        const int restoreAt = g_CallsAtRestore, end = (int)proxy.Calls.size();
        ASSERT_GE(restoreAt, 0);
        const int firstPresent = proxy.Find("PresentSwapChain");
        EXPECT_EQ(2, CountBetween(proxy, "PresentSwapChain", 0, restoreAt)) << proxy.Names();
        EXPECT_EQ(0, CountBetween(proxy, "PresentSwapChain", restoreAt, end));
        // The target selection and the cached states come before the frames.
        EXPECT_GT(firstPresent, proxy.Find("SetRenderTarget"));
        EXPECT_TRUE(SendsBetween(proxy, "SetRenderState", D3DRS_CULLMODE, D3DCULL_CW, 0, firstPresent));
        // After the restore: every state again, then the camera.
        EXPECT_TRUE(SendsBetween(proxy, "SetRenderState", D3DRS_CULLMODE, D3DCULL_CW, restoreAt, end));
        for (uint32_t transform : {(uint32_t)D3DTS_WORLD, (uint32_t)D3DTS_VIEW, (uint32_t)D3DTS_PROJECTION})
            EXPECT_GT(LastCall(proxy, "SetTransform", transform), restoreAt) << transform;

        // Images: same handles; file pixels back, mirrored ones mirrored,
        // images from pixels and the shrunk file's cleared.
        EXPECT_EQ(images, g_ScreenSettings.Images.LiveCount);
        EXPECT_EQ(PatternArgb(7, 5), ImagePixel(file, 7, 5));
        EXPECT_EQ(PatternArgb(29, 2) & 0xFFFFFF, ImagePixel(mirrored, 0, 2) & 0xFFFFFF);
        EXPECT_EQ(PatternArgb(4 + 6, 3 + 1), ImagePixel(sub, 6, 1));
        EXPECT_EQ(0u, ImagePixel(fromPixels, 3, 3));
        EXPECT_EQ(0u, ImagePixel(fromMemory, 7, 5));
        EXPECT_EQ(0u, ImagePixel(shrunk, 1, 1));
        EXPECT_EQ(0u, ImagePixel(shrunkCorner, 1, 1));

        // Draw target, draw area and camera.
        const DrawSettings &d = g_DrawSettings;
        EXPECT_EQ(DRAWTARGET_BACK_BUFFER, d.DrawTarget);
        EXPECT_EQ(10, d.DrawArea.left);
        EXPECT_EQ(20, d.DrawArea.top);
        EXPECT_EQ(300, d.DrawArea.right);
        EXPECT_EQ(200, d.DrawArea.bottom);
        EXPECT_EQ(2, d.Camera.ProjectionKind);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(projection[i], d.Transforms.StoredProjection.m[i]) << i;
        VnTest::ExpectMatrixNear(view, d.Transforms.View, 0.0f);
        VnTest::ExpectMatrixNear(screen, d.Transforms.Screen, 0.0f);
        VnTest::ExpectMatrixNear(world, d.Transforms.World, 0.0f);
        D3DMATRIX sent = {};
        device->GetTransform(D3DTS_WORLD, &sent);
        EXPECT_EQ(2.0f, sent._11);
        EXPECT_EQ(3.0f, sent._22);

        // Every cached state is on the new device.
        const DeviceStateCache &c = g_DeviceStateCache;
        EXPECT_EQ((DWORD)D3DCULL_CW, DeviceRenderState(D3DRS_CULLMODE));
        EXPECT_EQ((DWORD)D3DFILL_WIREFRAME, DeviceRenderState(D3DRS_FILLMODE));
        EXPECT_EQ(0x00123456u, DeviceRenderState(D3DRS_FOGCOLOR));
        EXPECT_EQ((DWORD)D3DCMP_GREATEREQUAL, DeviceRenderState(D3DRS_ZFUNC));
        EXPECT_EQ((DWORD)c.ShadeMode, DeviceRenderState(D3DRS_SHADEMODE));
        EXPECT_EQ((DWORD)c.Applied.AlphaBlendEnable, DeviceRenderState(D3DRS_ALPHABLENDENABLE));
        EXPECT_EQ((DWORD)D3DTADDRESS_MIRROR, DeviceSamplerState(2, D3DSAMP_ADDRESSU));
        EXPECT_EQ((DWORD)D3DTEXF_LINEAR, DeviceSamplerState(0, D3DSAMP_MAGFILTER));

        // Lights go again at the next lit draw, and only then.
        EXPECT_EQ(1, d.Lights.Table.DeviceRebuilt);
        EXPECT_EQ(1, d.Lights.Table.LightsChanged);
        LitSceneVertex lit[3] = {};
        for (int draw = 0; draw < 2; ++draw) {
            proxy.Clear();
            ASSERT_EQ(0, G_D3D_DrawLitVertices3D(lit, 3, D3DPT_TRIANGLELIST, nullptr, 0));
            FlushVertexBatch();
            EXPECT_EQ(draw == 0 ? 1 : 0, proxy.Count("SetLight", 0, D3DLIGHT_DIRECTIONAL)) << "draw " << draw;
            EXPECT_EQ(draw == 0 ? 1 : 0, proxy.Count("LightEnable", 0, TRUE)) << "draw " << draw;
        }
        BOOL enabled = FALSE;
        device->GetLightEnable(0, &enabled);
        EXPECT_TRUE(enabled);
        EXPECT_EQ(0, d.Lights.Table.DeviceRebuilt);

        // The pack stays unpacked; the shader handle has a shader of the new device.
        EXPECT_EQ(pack, g_Shaders.Pack);
        EXPECT_EQ(1, AreProgrammableShadersInUse());
        const ShaderRecord *record = GetShaderRecord(shader);
        ASSERT_NE(nullptr, record);
        ASSERT_NE(nullptr, record->DeviceShader);
        IDirect3DDevice9 *owner = nullptr;
        ((IDirect3DVertexShader9 *)record->DeviceShader)->GetDevice(&owner);
        EXPECT_EQ(device, owner);
        if (owner)
            owner->Release();

        const std::vector<std::string> lines = StopAndReadLog();
        // The new device's start (its device and shader lines) comes before
        // the restore.
        const std::string acquire = path == PATH_9EX ? "IDirect3DDevice9Ex オブジェクトを取得します"
                                                     : "IDirect3DDevice9 オブジェクトを取得します";
        const int rebuilt = FindLineStarting(lines, acquire, FindLineStarting(lines, acquire) + 1);
        const int restore = FindLine(lines, kRestoreLine);
        EXPECT_GE(rebuilt, 0);
        EXPECT_GT(FindLine(lines, "プログラマブルシェーダーを使用します", rebuilt), rebuilt);
        EXPECT_GT(restore, FindLine(lines, "プログラマブルシェーダーを使用します", rebuilt));
        EXPECT_EQ(-1, FindLine(lines, kRestoreLine, restore + 1));
        EXPECT_GE(FindLine(lines, "ファイル:" + File("shrunk.bmp") + " がロードできませんでした"), 0);
    }
}

TEST_F(DeviceRebuildWindow, EverythingComesBackOnANewDevice9Ex) { CheckRebuild(PATH_9EX); }

TEST_F(DeviceRebuildWindow, EverythingComesBackOnANewDevice9) { CheckRebuild(PATH_9); }

TEST_F(DeviceRebuildWindow, FrontBufferTargetAndItsTimerSurvive)
{
    Start(PATH_9EX);
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_FRONT_BUFFER));
    ASSERT_TRUE(KillTimer(g_System.MainWindow, FRONT_REFRESH_TIMER_ID));
    ASSERT_EQ(0, OnDeviceLost());
    EXPECT_EQ(DRAWTARGET_FRONT_BUFFER, GetDrawTarget());
    EXPECT_TRUE(KillTimer(g_System.MainWindow, FRONT_REFRESH_TIMER_ID)) << "armed again";
}

TEST_F(DeviceRebuildWindow, SizeGivenFormChangesTheScreenSize)
{
    Write("pict.bmp", Bmp24(30, 20));
    Start(PATH_9EX);
    const int file = LoadImageFile("pict.bmp", 0);
    ASSERT_NE(-1, file);
    // This form reloads the files itself, without the restore handler.
    RegisterImageRestoreHandler(NoteAndReload);
    ASSERT_EQ(0, RebuildGraphicsDevice(1, 800, 600, 32, 0));
    EXPECT_EQ(0, g_RestoreCalls);
    int width = 0, height = 0;
    GetScreenSizeSetting(&width, &height);
    EXPECT_EQ(800, width);
    EXPECT_EQ(600, height);
    D3DSURFACE_DESC desc = {};
    ASSERT_NE(nullptr, g_GraphicsDevice.BackBuffer);
    g_GraphicsDevice.BackBuffer->GetDesc(&desc);
    EXPECT_EQ(800u, desc.Width);
    EXPECT_EQ(600u, desc.Height);
    EXPECT_EQ(PatternArgb(3, 4), ImagePixel(file, 3, 4));
}

// A system on the software path keeps its screens and memory images; a new
// size gives it screens of that size.
TEST_F(DeviceRebuildWindow, SoftwarePathKeepsItsImagesAndItsScreensFollowTheSize)
{
    Write("pict.bmp", Bmp24(30, 20));
    Start(PATH_SOFTWARE);
    const int file = LoadImageFile("pict.bmp", 0);
    ASSERT_NE(-1, file);
    // As if Direct3D had failed at the start: a device would now be had, but
    // the images are memory images.
    g_ScreenSettings.Direct3DForbidden = 0;
    ASSERT_EQ(0, OnDeviceLost());
    EXPECT_EQ(0, g_ScreenSettings.Direct3DInUse);
    EXPECT_EQ(0, g_ScreenSettings.Direct3DForbidden);
    EXPECT_TRUE(IsMemImageValid(&g_SoftwareScreens.Screen));
    EXPECT_EQ(&g_SoftwareScreens.Screen, g_SoftwareScreens.DrawTarget);
    EXPECT_EQ(PatternArgb(3, 4), ImagePixel(file, 3, 4));
    EXPECT_EQ(0, FillRectangle(0, 0, 4, 4, ColorFromRgb(255, 0, 0)));

    // A new size makes the screens anew at that size.
    ASSERT_EQ(0, RebuildGraphicsDevice(1, 800, 600, 32, 0));
    EXPECT_EQ(800, g_SoftwareScreens.Screen.Width);
    EXPECT_EQ(600, g_SoftwareScreens.Screen.Height);
    EXPECT_EQ(&g_SoftwareScreens.Screen, g_SoftwareScreens.DrawTarget);
    EXPECT_EQ(600, g_DrawSettings.TargetHeight);
    EXPECT_EQ(0, FillRectangle(790, 590, 800, 600, ColorFromRgb(255, 0, 0)));
    EXPECT_EQ(0xFF0000u, MemImageArgb(g_SoftwareScreens.Screen, 795, 595) & 0xFFFFFF);
    EXPECT_EQ(PatternArgb(3, 4), ImagePixel(file, 3, 4));
    EXPECT_EQ(0, PresentFrame());
}

// The window's activation test, its presentation answered by the proxy:
// only a failure rebuilds (9Ex answers an occluded window with a success
// code, which must not rebuild at every activation).
TEST_F(DeviceRebuildWindow, ActivationRebuildsOnlyWhenTheTestPresentationFails)
{
    g_DeviceTestHooks.WrapNewDevice = WrapInProxy;
    Start(PATH_9EX);
    ASSERT_EQ(1, g_System.WindowMode);
    RegisterImageRestoreHandler(NoteAndReload);
    struct Case {
        HRESULT result; // 0: the real presentation
        int rebuilds;
    };
    const Case cases[] = {{D3D_OK, 0},
                          {S_PRESENT_OCCLUDED, 0},
                          {S_PRESENT_MODE_CHANGED, 0},
                          {D3DERR_DEVICELOST, 1},
                          {D3DERR_DEVICEREMOVED, 1},
                          {S_PRESENT_OCCLUDED, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (uint32_t)c.result);
        VnTest::RecordingDevice *proxy = g_Proxy;
        ASSERT_NE(nullptr, proxy);
        ASSERT_EQ((IDirect3DDevice9 *)proxy, g_GraphicsDevice.Device);
        proxy->PresentResult = c.result;
        proxy->Clear();
        g_RestoreCalls = 0;
        const int proxies = g_ProxiesMade;
        SendMessageA(g_System.MainWindow, WM_ACTIVATE, WA_ACTIVE, 0);
        EXPECT_EQ(c.rebuilds, g_RestoreCalls);
        EXPECT_EQ(proxies + c.rebuilds, g_ProxiesMade) << "new devices";
        if (c.rebuilds == 0) {
            EXPECT_EQ(1, proxy->Count("Present")) << proxy->Names();
            EXPECT_EQ((IDirect3DDevice9 *)proxy, g_GraphicsDevice.Device);
        }
    }
}

// ---- a new device that cannot be had stops the process ---------------------

const char kChildFolder[] = "VN_TEST_REBUILD_FATAL_FOLDER";
const char kChildWay[] = "VN_TEST_REBUILD_FATAL_WAY";

TEST(DeviceRebuildFatalChildWindow, RebuildWithoutANewDevice)
{
    const std::string folder = VornelTest::ChildVariable(kChildFolder);
    if (folder.empty())
        GTEST_SKIP() << "runs only as the child of DeviceRebuildFatalWindow";
    VnTest::Watchdog watchdog(45000);
    SetCurrentDirectoryA(folder.c_str());
    VnTest::ResetEngineSettings("VnTestRebuildFatal");
    VnTest::ResetGraphicsRequest();
    if (StartEngine() != 0 || !g_ScreenSettings.Direct3DInUse)
        ExitProcess(0x5554);
    if (VornelTest::ChildVariable(kChildWay) == "software")
        g_ScreenSettings.Direct3DForbidden = 1; // the new start lands on the software path
    else
        g_DeviceTestHooks.D3d9ModuleName = "vn-missing-d3d9.dll"; // the new start fails
    OnDeviceLost();
    ExitProcess(0x5555); // not reached when the stop works
}

TEST(DeviceRebuildFatalWindow, NoNewDirect3DDeviceStopsTheProcessWithItsLine)
{
    VN_REQUIRE_DESKTOP(0, 0, 32);
    for (const char *way : {"software", "failed start"}) {
        SCOPED_TRACE(way);
        VnTest::ScopedWorkFolder folder;
        const DWORD code = VornelTest::RunTestChild("DeviceRebuildFatalChildWindow.RebuildWithoutANewDevice",
                                                      folder.Path(), {{kChildFolder, folder.Path()}, {kChildWay, way}},
                                                      60000);
        const std::vector<std::string> lines = VnTest::ReadLogLines(folder.File("Log.txt"));
        EXPECT_EQ(0xFFFFFFFFu, code);
        EXPECT_NE(-1, FindLineStarting(lines, "グラフィックデバイスの再作成に失敗しました"));
    }
}

} // namespace
