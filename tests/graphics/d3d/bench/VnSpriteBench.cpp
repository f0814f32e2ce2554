// Sprite throughput on the Direct3D path: 2,000 alpha-blended 32x32 sprites
// of one image per frame through DrawImageAt, and 2,000 rotated 64x64 ones,
// for 200 frames each. Prints sprites per second and the draw calls that
// reached the device per frame. Run by hand (with a display), not a test.
#include <stdio.h>
#include <windows.h>

#include "../../VnRecordingDevice.h"
#include "system/VnSystem.h"

using namespace Vornel;

namespace {

// Each run draws FRAMES × SPRITES = 200 × 2,000 = 400,000 sprites, and that product is what the
// printed rate divides by the elapsed seconds.
const int FRAMES = 200, SPRITES = 2000;

// Divides the performance counter by its frequency, so only the difference of two readings means
// anything.
double Seconds()
{
    LARGE_INTEGER now, freq;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&freq);
    return (double)now.QuadPart / (double)freq.QuadPart;
}

// Rows are stepped by the picture's pitch in bytes, not by size × 4. Alpha rises along the
// diagonal: at size 32, (0,0) gets 0 and (31,31) gets 62 × 255 / 64 = 247. Red follows x, blue
// follows y, and green stays 0.
int MakeSprite(int size)
{
    BASEIMAGE picture = {};
    AllocBaseImageArgb32(size, size, &picture);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            ((uint32_t *)((uint8_t *)picture.pixels + (ptrdiff_t)y * picture.pitch))[x] =
                (uint32_t)((x + y) * 255 / (2 * size)) << 24 | (uint32_t)(x * 8) << 16 | (uint32_t)(y * 8);
    const int image = MakeImageFromPixels(&picture, nullptr, 0, 0, 0);
    DisposeBaseImage(&picture);
    return image;
}

// The timed span covers clearing, drawing, flushing and presenting all frames. The proxy's record
// is cleared after each frame's count, so every frame counts only its own draw calls.
template <class Draw> void Run(const char *name, VnTest::RecordingDevice *proxy, Draw draw)
{
    int calls = 0;
    const double start = Seconds();
    for (int frame = 0; frame < FRAMES; ++frame) {
        ClearDrawTarget();
        for (int i = 0; i < SPRITES; ++i)
            draw(frame, i);
        // Flushing before counting makes the sprites still held in the batch reach the device
        // within this frame's count.
        FlushVertexBatch();
        calls += proxy->Count("DrawPrimitiveUP") + proxy->Count("DrawIndexedPrimitiveUP");
        proxy->Clear();
        PresentFrame();
    }
    const double seconds = Seconds() - start;
    printf("%s: %.0f sprites per second, %.1f draw calls per frame\n", name, FRAMES * SPRITES / seconds,
           (double)calls / FRAMES);
}

} // namespace

int main()
{
    SetLogFileEnabled(0);
    g_ScreenSettings.ColorBits = 32;
    // Stops if the engine did not come up on Direct3D, since the proxy and the draw-call counts
    // need a Direct3D device.
    if (StartEngine() != 0 || !g_ScreenSettings.Direct3DInUse) {
        printf("Direct3D engine start failed\n");
        return 1;
    }
    SelectDrawTarget(DRAWTARGET_BACK_BUFFER);
    EnableVBlankWait(0);
    const int small = MakeSprite(32), large = MakeSprite(64);
    SetBlendModeParam(BLENDMODE_ALPHA, 255);
    IDirect3DDevice9 *real = g_GraphicsDevice.Device;
    // Once swapped in, the recording proxy sees every device call the draws make.
    VnTest::RecordingDevice *proxy = new VnTest::RecordingDevice(real);
    SwapDeviceForTest(proxy);
    Run("32x32 DrawImageAt", proxy,
        [&](int frame, int i) { DrawImageAt((i * 97 + frame * 3) % 600, (i * 53 + frame * 2) % 440, small, 1); });
    ImageRecord *record = LookupImageRecord(large);
    Run("64x64 rotated", proxy, [&](int frame, int i) {
        G_D3D_DrawImageRotated((float)((i * 97 + frame * 3) % 600), (float)((i * 53 + frame * 2) % 440), 1.0,
                               (i + frame) * 0.01, record, 1, 0);
    });
    // Pending vertices go out, and texture stages 0 to 7 of the real device are emptied, before
    // the real device is put back and the proxy released.
    FlushVertexBatch();
    for (DWORD s = 0; s < 8; ++s)
        real->SetTexture(s, nullptr);
    SwapDeviceForTest(real);
    proxy->Release();
    DeleteImage(small);
    DeleteImage(large);
    ShutdownEngine();
    return 0;
}
