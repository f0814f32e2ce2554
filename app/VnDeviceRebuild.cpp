// Rebuilding the device after a loss: the engine never resets a device, it
// stops it and starts a new one, then brings every device object and state
// back in a fixed order. Handles and draw settings keep their values.
#include "app/VnApp.h"
#include "font/VnFont.h"
#include "graphics/VnGraphicsInternal.h"
#include "input/VnInput.h"
#include "model/VnModel.h"
#include "movie/VnMovie.h"
#include "system/VnSystem.h"

namespace Vornel {

namespace {

// The camera of the draw settings, kept across the target selection (which
// puts the default 2D camera in place) and sent back afterwards.
struct SavedCamera {
    Matrix4 World, View, Projection, Viewport;
};

void ReleaseDeviceObjects()
{
    // Vertices batched for the lost device are dropped, and the scene ends
    // so that the new device opens its own.
    g_GraphicsDevice.Batch.Count = 0;
    EndSceneIfBegun();
    FreeMaskSurfaces();
    ReleaseAllImageDeviceObjects();
    // Movie surfaces live in the default pool: a device cannot go while
    // they hold it.
    ReleaseMovieSurfaces();
}

// The blend image's texture is a new object (or the software screens were
// made anew): it is taken again.
void ReassignBlendImage()
{
    DrawSettings &d = g_DrawSettings;
    const int image = d.BlendImage, border = d.BlendBorderParam, range = d.BlendBorderRange;
    d.BlendImage = -1;
    g_DeviceStateCache.BlendTexture = nullptr;
    if (image != -1)
        AssignBlendImage(image, border, range);
}

void RestoreImagesFontsAndModels(int sizeGiven)
{
    if (!sizeGiven) {
        RunImageRestore();
        return;
    }
    ReloadFileBackedImages();
    ReloadModelTextures();
    RebuildAllFonts();
}

void RestoreDeviceObjects(int sizeGiven)
{
    DrawSettings &d = g_DrawSettings;
    RecreateAllImageDeviceObjects();
    RestoreMaskSurfaces();
    const TransformSettings &t = d.Transforms;
    const SavedCamera camera = {t.World, t.View, t.StoredProjection, t.Screen};
    SelectDrawTarget(d.DrawTarget);
    ReassignBlendImage();
    ReapplyDeviceRenderState();
    for (int i = 0; i < 2; ++i) {
        ClearDrawTargetRect(nullptr);
        PresentFrame();
    }
    RestoreImagesFontsAndModels(sizeGiven);
    ReapplyAllDeviceStates();
    MakeAllBaseVertexBuffers();
    // The draw preparation syncs only a changed light set; the rebuilt flag
    // then sends every enabled light, changed or not.
    d.Lights.Table.LightsChanged = 1;
    d.Lights.Table.DeviceRebuilt = 1;
    if (sizeGiven)
        return;
    const int32_t *area = g_System.SavedClipArea;
    SetClipArea(area[0], area[1], area[2], area[3]);
    StoreWorldTransform(&camera.World);
    StoreViewTransform(&camera.View);
    UseCustomProjectionMatrix(&camera.Projection);
    StoreViewportTransform(&camera.Viewport);
}

} // namespace

int RebuildGraphicsDevice(int sizeGiven, int width, int height, int colorBits, int refreshRate)
{
    ScreenSettings &s = g_ScreenSettings;
    const bool graphics = !g_System.NoGraphics;
    const int wasDirect3D = s.Direct3DInUse;
    if (graphics) {
        if (wasDirect3D)
            ReleaseDeviceObjects();
        StopGraphicsDevice();
    }
    if (sizeGiven) {
        s.ScreenWidth = width;
        s.ScreenHeight = height;
        s.ColorBits = colorBits;
        s.RefreshRate = refreshRate;
    } else {
        EndInput();
        if (!g_System.NoInput)
            StartInput();
    }
    if (!graphics)
        return 0;
    // Images of a Direct3D device hold textures, not memory images, and no
    // software screens exist: drawing cannot go on without a new device.
    // (A software-path system keeps its images; its screens follow a new size.)
    // A software-path system stays on it: its images are memory images.
    const int32_t forbidden = s.Direct3DForbidden;
    if (!wasDirect3D)
        s.Direct3DForbidden = 1;
    const int started = StartGraphicsDevice();
    s.Direct3DForbidden = forbidden;
    if (started < 0 || (wasDirect3D && !s.Direct3DInUse))
        AbortWithLog("グラフィックデバイスの再作成に失敗しました\n");
    if (s.Direct3DInUse) {
        RestoreDeviceObjects(sizeGiven);
    } else if (sizeGiven) {
        ReleaseSoftwareScreens();
        CreateSoftwareScreens();
        SelectDrawTarget(g_DrawSettings.DrawTarget);
        ReassignBlendImage();
    }
    RestoreMoviesAfterDeviceRebuild();
    return 0;
}

int OnDeviceLost() { return RebuildGraphicsDevice(0, -1, -1, -1, -1); }

int RunImageRestore()
{
    ImageRestoreHandler handler = g_DrawSettings.RestoreHandler;
    if (handler != nullptr)
        handler();
    else
        ReloadFileBackedImages();
    ReloadModelTextures();
    RebuildAllFonts();
    return 0;
}

} // namespace Vornel
