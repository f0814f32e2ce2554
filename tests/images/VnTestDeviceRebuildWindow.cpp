// The rebuild after a lost device: a new device with the images, handles,
// draw settings, cached states, camera, lights and shader handles of the
// old one; the size-given form; the fatal stop when the new device cannot
// be had; the window's activation test.
#include "VnChildProcess.h"
#include "VnImagesTestKit.h"
#include "../graphics/VnD3DStateKit.h"

#include "tools/vnshaderpack/lib/VnShaderPackBuilder.h"

using namespace Vornel;
using namespace VnImagesTest;
using VnTest::FindLine;
using VnTest::FindLineStarting;

namespace {

const char kRestoreLine[] = "グラフィックを復帰します";

int g_RestoreCalls;
uint32_t g_TargetAtRestore;

// The restore handler of the tests: counts its calls, notes what the back
// buffer holds when it runs, and reloads the files as the default does.
void NoteAndReload()
{
    ++g_RestoreCalls;
    g_TargetAtRestore = BackBufferPixel(50, 50);
    ReloadFileBackedImages();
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
        int index = 0;
        for (int image : {file, mirrored, sub, shrunk, shrunkCorner, fromPixels})
            ASSERT_NE(-1, image) << "image " << index++;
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

        ASSERT_EQ(0, OnDeviceLost());

        IDirect3DDevice9 *device = g_GraphicsDevice.Device;
        ASSERT_NE(nullptr, device);
        EXPECT_EQ(0u, g_DeviceTestHooks.LastDeviceRelease) << "the old device is gone";
        EXPECT_EQ(1, g_ScreenSettings.Direct3DInUse);
        EXPECT_EQ(1, g_RestoreCalls);
        // The restore ran on cleared frames.
        EXPECT_EQ(0x000A141Eu, g_TargetAtRestore);

        // Images: same handles; file pixels back, mirrored ones mirrored,
        // images from pixels and the shrunk file's cleared.
        EXPECT_EQ(images, g_ScreenSettings.Images.LiveCount);
        EXPECT_EQ(PatternArgb(7, 5), ImagePixel(file, 7, 5));
        EXPECT_EQ(PatternArgb(29, 2) & 0xFFFFFF, ImagePixel(mirrored, 0, 2) & 0xFFFFFF);
        EXPECT_EQ(PatternArgb(4 + 6, 3 + 1), ImagePixel(sub, 6, 1));
        EXPECT_EQ(0u, ImagePixel(fromPixels, 3, 3));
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

        // Lights go again at the next lit draw.
        EXPECT_EQ(1, d.Lights.Table.DeviceRebuilt);
        device->LightEnable(0, FALSE);
        g_DeviceStateCache.LightEnabled[0] = 0;
        SyncLightsToDevice();
        BOOL enabled = FALSE;
        device->GetLightEnable(0, &enabled);
        EXPECT_TRUE(enabled);
        EXPECT_EQ(0, d.Lights.Table.DeviceRebuilt);

        // The shader handle has a shader of the new device.
        const ShaderRecord *record = GetShaderRecord(shader);
        ASSERT_NE(nullptr, record);
        ASSERT_NE(nullptr, record->DeviceShader);
        IDirect3DDevice9 *owner = nullptr;
        ((IDirect3DVertexShader9 *)record->DeviceShader)->GetDevice(&owner);
        EXPECT_EQ(device, owner);
        if (owner)
            owner->Release();

        const std::vector<std::string> lines = StopAndReadLog();
        // The new device's start comes before the restore.
        const int restore = FindLine(lines, kRestoreLine);
        EXPECT_GE(restore, 0);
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
    ASSERT_EQ(0, RebuildGraphicsDevice(1, 800, 600, 32, 0));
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

// The window's activation test: only a failing test presentation rebuilds
// (9Ex answers an occluded window with a success code).
TEST_F(DeviceRebuildWindow, ActivationRebuildsOnlyWhenTheTestPresentationFails)
{
    Start(PATH_9EX);
    ASSERT_EQ(1, g_System.WindowMode);
    RegisterImageRestoreHandler(NoteAndReload);
    struct Case {
        HRESULT result;
        int rebuilds;
    };
    const Case cases[] = {{S_PRESENT_OCCLUDED, 0}, {S_PRESENT_MODE_CHANGED, 0}, {D3DERR_DEVICELOST, 1},
                          {D3DERR_DEVICEREMOVED, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (uint32_t)c.result);
        g_RestoreCalls = 0;
        g_DeviceTestHooks.ActivationPresentResult = c.result;
        SendMessageA(g_System.MainWindow, WM_ACTIVATE, WA_ACTIVE, 0);
        EXPECT_EQ(c.rebuilds, g_RestoreCalls);
        EXPECT_NE(nullptr, g_GraphicsDevice.Device);
    }
    g_DeviceTestHooks.ActivationPresentResult = 0;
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
