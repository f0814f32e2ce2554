#include <gtest/gtest.h>

#include <windows.h>
#include <d3d9.h>

#include "graphics/VnGraphicsInternal.h"
#include "sound/VnSound.h"

namespace {

// Under Wine the first Direct3D user of a window sets the window's GL pixel
// format for good; a later user that wants another one switches it over
// and back around every call it makes, and every switch rebuilds the
// window's GL child window (a few milliseconds, and the pointer re-enters
// the window). The engine's DirectDraw object comes first and wants
// another format than its Direct3D 9 device, which asks for copy swaps, so
// each device call paid two rebuilds. A throwaway device of the engine's
// kind now sets the format first, and DirectDraw, which draws nothing,
// takes the switches.
void GiveWindowTheDevicesPixelFormat(HWND window)
{
    HMODULE module = LoadLibraryA("d3d9.dll");
    if (module == nullptr)
        return;
    typedef IDirect3D9 *(WINAPI * Create9)(UINT);
    Create9 create = (Create9)(void *)GetProcAddress(module, "Direct3DCreate9");
    IDirect3D9 *d3d = create != nullptr ? create(D3D_SDK_VERSION) : nullptr;
    if (d3d != nullptr) {
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = pp.BackBufferHeight = 1;
        pp.BackBufferFormat = D3DFMT_UNKNOWN;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
        pp.hDeviceWindow = window;
        pp.Windowed = TRUE;
        IDirect3DDevice9 *device = nullptr;
        const DWORD flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE | D3DCREATE_NOWINDOWCHANGES;
        if (SUCCEEDED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, flags, &pp, &device)))
            device->Release();
        d3d->Release();
    }
    FreeLibrary(module);
}

} // namespace

// Test executables run under Wine with no console of their own: keep
// GoogleTest's output unbuffered so a crash or a time-out still shows
// what ran last.
int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    ::testing::InitGoogleTest(&argc, argv);
    Vornel::g_BeforeDirectDrawHook = GiveWindowTheDevicesPixelFormat;
    int result = RUN_ALL_TESTS();
    // A failed start-up leaves the sound system up on purpose, and when a
    // process ends with a stream open, Wine now and then crashes its
    // PulseAudio driver's timer thread for that stream: the program died by
    // SIGSEGV (status 139) after its tests had passed. Streams end here.
    Vornel::EndSoundSystem();
    return result;
}
