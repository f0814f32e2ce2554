// Presentation: the finished frame into the main window, through the swap
// chain or, on the software path, through a device-independent bitmap.
#include "graphics/VnGraphicsInternal.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <string.h>

namespace Vornel {

namespace {

bool DoublingApplies()
{
    const ScreenSettings &s = g_ScreenSettings;
    return (g_DrawSettings.LowResDoubling || g_GraphicsDevice.DoubledScreen) && s.ScreenWidth == 640 &&
           s.ScreenHeight == 480;
}

// A rectangle of the window mapped into the screen through the last
// presented rectangle.
RECT MapThroughLastPresent(const RECT &r)
{
    // The sizes fall back to 1 when zero or negative, so the divisions below never divide by zero.
    // Products are taken in 64 bits so large coordinates cannot overflow. Example: a 640x480
    // screen last presented into {0,0,1280,960} maps r.left = 100 to 100 * 1280 / 640 + 0 = 200.
    const ScreenSettings &s = g_ScreenSettings;
    const RECT &l = s.LastPresentRect;
    const int w = s.ScreenWidth > 0 ? s.ScreenWidth : 1, h = s.ScreenHeight > 0 ? s.ScreenHeight : 1;
    RECT m;
    m.left = (LONG)((int64_t)r.left * (l.right - l.left) / w + l.left);
    m.right = (LONG)((int64_t)r.right * (l.right - l.left) / w + l.left);
    m.top = (LONG)((int64_t)r.top * (l.bottom - l.top) / h + l.top);
    m.bottom = (LONG)((int64_t)r.bottom * (l.bottom - l.top) / h + l.top);
    return m;
}

// In full screen the result is the whole screen. In a window it starts from the screen size
// setting (640x480 unless GetScreenSizeSetting changes it) and is scaled by the window scale,
// except when doubling applies.
RECT DestinationRect()
{
    int sw = 640, sh = 480;
    GetScreenSizeSetting(&sw, &sh);
    if (!g_System.WindowMode)
        return RECT{0, 0, g_ScreenSettings.ScreenWidth, g_ScreenSettings.ScreenHeight};
    RECT d = {0, 0, sw, sh};
    if (!DoublingApplies()) {
        double scaleX = 1.0, scaleY = 1.0;
        GetWindowScale(&scaleX, &scaleY);
        d.right = (LONG)(sw * scaleX);
        d.bottom = (LONG)(sh * scaleY);
    }
    // With a toolbar, the rectangle is pushed to the bottom of the client area and its height
    // becomes the unscaled sh. Example: client bottom 520 and sh 480 give top 40.
    if (GetToolbarHeight() > 0) {
        RECT client = {};
        GetClientRect(g_System.MainWindow, &client);
        d.top = client.bottom - sh;
        d.bottom = client.bottom;
    }
    return d;
}

// Doubling always takes the top-left 320x240. Otherwise the source is OutputRect when its flag is
// set, or else the whole screen.
RECT SourceRect()
{
    const ScreenSettings &s = g_ScreenSettings;
    if (DoublingApplies())
        return RECT{0, 0, 320, 240};
    return s.OutputRectFlag ? s.OutputRect : RECT{0, 0, s.ScreenWidth, s.ScreenHeight};
}

// The on-screen console over the frame, drawn over the whole screen with
// no blending and no bright colour; the draw state given back after.
void DrawConsoleOverlay()
{
    const GraphicsSubsystemHooks &hooks = g_GraphicsSubsystemHooks;
    // Both hooks must be set before IsConsoleShown is called, and nothing changes while the
    // console is hidden.
    if (!hooks.IsConsoleShown || !hooks.DrawConsole || !hooks.IsConsoleShown())
        return;
    const DrawSettings &d = g_DrawSettings;
    // The clip area, blend and bright colour are copied first so that the lines after the console
    // draw can restore them.
    const RECT area = d.DrawArea;
    const int mode = d.BlendMode, param = d.BlendParam;
    const uint32_t bright = d.BrightColor;
    SetClipArea(0, 0, g_ScreenSettings.ScreenWidth, g_ScreenSettings.ScreenHeight);
    SetBlendModeParam(BLENDMODE_NONE, 0);
    SetBrightRgb(255, 255, 255);
    hooks.DrawConsole();
    SetClipArea(area.left, area.top, area.right, area.bottom);
    SetBlendModeParam(mode, param);
    SetBrightPacked(bright);
}

// A layered main window takes the screen's pixels in place of the normal
// output.
int PresentLayered()
{
    // The back buffer must be the draw target for its pixels to be locked, so any other target is
    // swapped out and swapped back afterwards. If the lock fails, the layered window is left
    // unchanged and 0 is still returned.
    const int target = g_DrawSettings.DrawTarget;
    if (target != DRAWTARGET_BACK_BUFFER)
        SelectDrawTarget(DRAWTARGET_BACK_BUFFER);
    const int32_t whole[4] = {0, 0, g_ScreenSettings.ScreenWidth, g_ScreenSettings.ScreenHeight};
    BASEIMAGE pixels = {};
    if (LockTargetPixels(whole, &pixels) == 0) {
        UpdateLayeredWindowImage(&pixels, nullptr, 0);
        UnlockTargetPixels();
    }
    if (target != DRAWTARGET_BACK_BUFFER)
        SelectDrawTarget(target);
    return 0;
}

int PresentDirect3D(const RECT *rect, const RECT *mapped, RECT source, RECT destination)
{
    GraphicsDevice &g = g_GraphicsDevice;
    ScreenSettings &s = g_ScreenSettings;
    // Batched vertices are flushed and the scene ended before presenting, so every draw of the
    // frame is in the buffer that goes to the screen.
    FlushVertexBatch();
    EndSceneIfBegun();
    if (g_System.LayeredWindow) {
        if (!g_DrawSettings.VBlankWaitOff)
            WaitForVerticalBlankPaced();
        return PresentLayered();
    }
    if (DoublingApplies()) {
        destination = RECT{0, 0, 640, 480};
        source = RECT{0, 0, 320, 240};
    }
    // The sub back buffer, when there is one, is stretched onto the real back buffer first. A
    // failed stretch returns -1 without presenting.
    if (g.SubBackBuffer != nullptr && g.Device != nullptr &&
        FAILED(g.Device->StretchRect(g.SubBackBuffer, nullptr, g.BackBuffer, nullptr, D3DTEXF_NONE)))
        return -1;
    // Without a swap chain there is nothing to present, and the call still counts as a success.
    if (g.SwapChain == nullptr)
        return 0;
    const int64_t start = GetMicroCount(0);
    HRESULT hr;
    HWND window = g_System.MainWindow;
    if (g_System.WindowMode) {
        if (rect == nullptr) {
            // Only a whole-frame windowed present records its source, which MapThroughLastPresent
            // later uses to map partial presents.
            s.LastPresentRect = source;
            hr = g.SwapChain->Present(&source, &destination, window, nullptr, 0);
        } else {
            // A partial present takes the caller's rectangle as the destination and its mapped
            // copy as the source.
            hr = g.SwapChain->Present(mapped, rect, window, nullptr, 0);
        }
    } else if (DoublingApplies() || s.OutputRectFlag) {
        hr = g.SwapChain->Present(&source, &destination, window, nullptr, 0);
    } else {
        hr = g.SwapChain->Present(nullptr, nullptr, window, nullptr, 0);
    }
    // The counter rises for every Present call, including failed ones.
    ++g_DeviceTestHooks.Presents;
    if (FAILED(hr))
        return -1;
    // Where the blank wait does not block, Present does not wait for the
    // blank either, however long its copy takes: the paced wait keeps the
    // display's time (and waits only for what is left of the period).
    const bool returnedAtOnce = GetMicroCount(0) - start < 500 || s.BlankWaitReturnsAtOnce;
    // Pacing happens here only while running in the background or when blank waits are known to
    // return at once.
    const bool paceHere = g_System.RunWhileInactive || s.BlankWaitReturnsAtOnce;
    if (paceHere && !g_DrawSettings.VBlankWaitOff && returnedAtOnce)
        WaitForVerticalBlankPaced();
    return 0;
}

// The screen's bitmap header: top-down rows, the screen format's masks.
struct ScreenBitmapInfo {
    // BI_BITFIELDS reads the three colour masks straight after the header, so the field order here
    // matters.
    BITMAPINFOHEADER Header;
    DWORD Masks[3];
};

int PresentSoftware(const RECT *rect, const RECT *mapped, RECT destination)
{
    ScreenSettings &s = g_ScreenSettings;
    const MEMIMG &screen = g_SoftwareScreens.Screen;
    if (!IsMemImageValid(&screen))
        return 0;
    if (!g_DrawSettings.VBlankWaitOff)
        WaitForVerticalBlankPaced();
    if (g_System.LayeredWindow)
        return PresentLayered();
    const PixelFormatInfo *format = screen.Body->Format;
    const int W = s.ScreenWidth, H = s.ScreenHeight;
    ScreenBitmapInfo info;
    memset(&info, 0, sizeof info);
    info.Header.biSize = sizeof(BITMAPINFOHEADER);
    // The width comes from the pitch so GDI steps rows by the real stride. Example: a pitch of
    // 2560 bytes at 4 bytes per pixel gives 640.
    info.Header.biWidth = screen.Body->Pitch / format->bytesPerPixel;
    // A negative height marks the rows as top-down.
    info.Header.biHeight = -H;
    info.Header.biPlanes = 1;
    info.Header.biBitCount = format->depth;
    info.Header.biCompression = BI_BITFIELDS;
    info.Masks[0] = format->redMask;
    info.Masks[1] = format->greenMask;
    info.Masks[2] = format->blueMask;
    const BITMAPINFO *bits = (const BITMAPINFO *)&info;
    HDC dc = GetDC(g_System.MainWindow);
    // Without a device context nothing is drawn, and 0 is returned.
    if (dc == nullptr)
        return 0;
    const int dw = destination.right - destination.left, dh = destination.bottom - destination.top;
    const void *pixels = screen.Pixels;
    if (DoublingApplies()) {
        s.LastPresentRect = RECT{0, 0, 640, 480};
        // Example: with H = 480 the source starts at 480 - 240 = 240 and spans 320x240, drawn
        // doubled into 640x480.
        StretchDIBits(dc, 0, 0, 640, 480, 0, H - 240, 320, 240, pixels, bits, DIB_RGB_COLORS, SRCCOPY);
    } else if (rect != nullptr) {
        // A partial present does not update LastPresentRect, so later partial presents keep
        // mapping through the last whole-frame present.
        StretchDIBits(dc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, mapped->left,
                      H - mapped->bottom, mapped->right - mapped->left, mapped->bottom - mapped->top, pixels, bits,
                      DIB_RGB_COLORS, SRCCOPY);
    } else if (s.OutputRectFlag) {
        const RECT &o = s.OutputRect;
        s.LastPresentRect = o;
        StretchDIBits(dc, 0, 0, dw, dh, o.left, H - o.bottom, o.right - o.left, o.bottom - o.top, pixels, bits,
                      DIB_RGB_COLORS, SRCCOPY);
    } else {
        // When the destination matches the screen size, SetDIBitsToDevice copies without scaling;
        // any other size is stretched.
        s.LastPresentRect = RECT{0, 0, dw, dh};
        if (dw == W && dh == H)
            SetDIBitsToDevice(dc, 0, 0, (DWORD)W, (DWORD)H, 0, 0, 0, (UINT)H, pixels, bits, DIB_RGB_COLORS);
        else
            StretchDIBits(dc, 0, 0, dw, dh, 0, 0, W, H, pixels, bits, DIB_RGB_COLORS, SRCCOPY);
    }
    ReleaseDC(g_System.MainWindow, dc);
    return 0;
}

} // namespace

int PresentFrameRect(const RECT *rect)
{
    // Fails with -1 before initialisation, after the window is destroyed, or when there is no main
    // window.
    if (!g_System.Initialised || g_System.WindowDestroyed || g_System.MainWindow == nullptr)
        return -1;
    RECT mapped = {};
    if (rect != nullptr) {
        mapped = MapThroughLastPresent(*rect);
        // A rectangle that maps to zero width or height fails before the console is drawn.
        if (mapped.left == mapped.right || mapped.top == mapped.bottom)
            return -1;
    }
    // The console is drawn into the frame itself, so it appears in every present that follows.
    DrawConsoleOverlay();
    const RECT destination = DestinationRect();
    const int result = g_ScreenSettings.Direct3DInUse ? PresentDirect3D(rect, &mapped, SourceRect(), destination)
                                                      : PresentSoftware(rect, &mapped, destination);
    // The whole frame is on screen now: a paint pending for damage from
    // before it would only show it again (and every present it makes can
    // bring the next paint).
    if (result == 0 && rect == nullptr && g_System.WindowMode && !g_System.LayeredWindow)
        ValidateRect(g_System.MainWindow, &destination);
    // The frame counts as presented even when the present failed.
    g_ScreenSettings.FrameUnpresented = 0;
    return result;
}

int PresentFrame() { return PresentFrameRect(nullptr); }

void NoteTargetDrawn()
{
    // Only draws into the back buffer leave a frame waiting to be presented.
    if (g_DrawSettings.DrawTarget == DRAWTARGET_BACK_BUFFER)
        g_ScreenSettings.FrameUnpresented = 1;
}

int PresentFrontBuffer()
{
    // Full-screen Direct3D switches to the sub back buffer before the whole-frame present.
    if (g_ScreenSettings.Direct3DInUse && !g_System.WindowMode)
        UseSubBackBuffer();
    return PresentFrameRect(nullptr);
}

int PresentRect(const RECT *rect)
{
    // The software path ignores the rectangle and presents the whole frame.
    if (!g_ScreenSettings.Direct3DInUse)
        return PresentFrame();
    GraphicsDevice &g = g_GraphicsDevice;
    FlushVertexBatch();
    EndSceneIfBegun();
    // The rectangle serves as both source and destination with no mapping, and Present's result is
    // ignored. This path does not draw the console or clear FrameUnpresented.
    if (g.SwapChain != nullptr) {
        if (g_System.WindowMode)
            g.SwapChain->Present(rect, rect, g_System.MainWindow, nullptr, 0);
        else
            g.SwapChain->Present(nullptr, nullptr, g_System.MainWindow, nullptr, 0);
    }
    return 0;
}

VOID CALLBACK FrontScreenRefreshTimerProc(HWND, UINT, UINT_PTR, DWORD)
{
    HWND window = g_System.MainWindow;
    // The timer is killed on every tick, making each tick one-shot. It is re-armed only after a
    // present while the front buffer is the target and the window is not layered.
    KillTimer(window, FRONT_REFRESH_TIMER_ID);
    if (g_DrawSettings.DrawTarget != DRAWTARGET_FRONT_BUFFER || g_System.LayeredWindow)
        return;
    PresentFrontBuffer();
    SetTimer(window, FRONT_REFRESH_TIMER_ID, FRONT_REFRESH_TIMER_MS, FrontScreenRefreshTimerProc);
}

} // namespace Vornel
