// Graphics tests can run here: a real window under Wine and Xvfb, with a
// Direct3D 9 device that clears, presents and reads its back buffer back.
#include <gtest/gtest.h>
#include <windows.h>
#include <d3d9.h>

namespace {

// Direct3DCreate9 is looked up at run time from the loaded d3d9.dll rather than linked.
typedef IDirect3D9 *(WINAPI *Direct3DCreate9Fn)(UINT);

// Used both to register the window class and to unregister it in D3DScene's destructor.
const wchar_t kClassName[] = L"VornelHarnessWindow";

// Releases what a test made even when an assertion leaves early.
struct D3DScene
{
    // The destructor releases in reverse order of creation: the device before the Direct3D object,
    // the window before its class is unregistered, and the library last, because the objects' code
    // lives in it.
    HMODULE library = nullptr;
    HWND window = nullptr;
    IDirect3D9 *d3d = nullptr;
    IDirect3DDevice9 *device = nullptr;

    ~D3DScene()
    {
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
        if (window)
            DestroyWindow(window);
        UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
        if (library)
            FreeLibrary(library);
    }
};

// Handles every queued message without blocking, so the window's show and paint messages are
// processed before the test continues.
void PumpMessages()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Reads one pixel of the device's back buffer as 0x00RRGGBB.
HRESULT ReadBackPixel(IDirect3DDevice9 *device, UINT x, UINT y, DWORD *pixel)
{
    IDirect3DSurface9 *back = nullptr;
    // The back buffer cannot be locked directly, so its contents are copied into a system-memory
    // surface of the same size and format, and that surface is locked instead. Each step runs only
    // when the previous one succeeded, and the first failure is returned.
    HRESULT hr = device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    if (FAILED(hr))
        return hr;
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    IDirect3DSurface9 *copy = nullptr;
    hr = device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                             D3DPOOL_SYSTEMMEM, &copy, nullptr);
    if (SUCCEEDED(hr))
        hr = device->GetRenderTargetData(back, copy);
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(hr))
        hr = copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    if (SUCCEEDED(hr))
    {
        // A row can be wider than width * 4 bytes, so the row address uses Pitch. The mask drops
        // the unused X byte of X8R8G8B8.
        const BYTE *row = (const BYTE *)locked.pBits + (INT_PTR)y * locked.Pitch;
        *pixel = ((const DWORD *)row)[x] & 0x00FFFFFF;
        copy->UnlockRect();
    }
    // The copy and the back buffer are released on every path, including failures.
    if (copy)
        copy->Release();
    back->Release();
    return hr;
}

} // namespace

TEST(HarnessWindow, DesktopIs32BitsPerPixel)
{
    HDC screen = GetDC(nullptr);
    ASSERT_NE(nullptr, screen);
    EXPECT_EQ(32, GetDeviceCaps(screen, BITSPIXEL));
    EXPECT_GT(GetDeviceCaps(screen, HORZRES), 0);
    ReleaseDC(nullptr, screen);
}

TEST(HarnessWindow, Direct3D9ClearsAndReadsBack)
{
    D3DScene scene;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW);
    wc.lpszClassName = kClassName;
    ASSERT_NE(0, RegisterClassExW(&wc));

    // Grows the rectangle by the frame, so the client area is 160x120 like the back buffer.
    RECT frame = {0, 0, 160, 120};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    scene.window = CreateWindowExW(0, kClassName, L"Vornel harness", WS_OVERLAPPEDWINDOW,
                                   0, 0, frame.right - frame.left, frame.bottom - frame.top,
                                   nullptr, nullptr, instance, nullptr);
    ASSERT_NE(nullptr, scene.window);
    ShowWindow(scene.window, SW_SHOW);
    PumpMessages();

    scene.library = LoadLibraryW(L"d3d9.dll");
    ASSERT_NE(nullptr, scene.library);
    Direct3DCreate9Fn create = (Direct3DCreate9Fn)(void *)GetProcAddress(scene.library, "Direct3DCreate9");
    ASSERT_NE(nullptr, create);
    scene.d3d = create(D3D_SDK_VERSION);
    ASSERT_NE(nullptr, scene.d3d);

    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;   // the back buffer keeps its pixels after Present
    pp.BackBufferWidth = 160;
    pp.BackBufferHeight = 120;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.hDeviceWindow = scene.window;
    // Present does not wait for the vertical blank.
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    HRESULT hr = scene.d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, scene.window,
                                         D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE,
                                         &pp, &scene.device);
    ASSERT_EQ(D3D_OK, hr);

    // Two colours in turn: a stale buffer or swapped channels cannot pass both.
    const DWORD colours[] = {0x00123456, 0x00FF8000};
    // Each colour is cleared, presented and read back at the centre (80,60) and at the last pixel
    // (159,119).
    for (DWORD colour : colours)
    {
        ASSERT_EQ(D3D_OK, scene.device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0));
        ASSERT_EQ(D3D_OK, scene.device->BeginScene());
        ASSERT_EQ(D3D_OK, scene.device->EndScene());
        ASSERT_EQ(D3D_OK, scene.device->Present(nullptr, nullptr, nullptr, nullptr));
        PumpMessages();
        DWORD pixel = 0;
        ASSERT_EQ(D3D_OK, ReadBackPixel(scene.device, 80, 60, &pixel));
        EXPECT_EQ(colour, pixel);
        ASSERT_EQ(D3D_OK, ReadBackPixel(scene.device, 159, 119, &pixel));
        EXPECT_EQ(colour, pixel);
    }

    // A clear limited to a rectangle leaves the rest alone.
    D3DRECT box = {10, 10, 20, 20};
    // The box spans x and y 10..19, so (15,15) is inside and (25,15) outside. The outside pixel
    // still holds the loop's last colour, since the copy swap effect keeps the back buffer.
    ASSERT_EQ(D3D_OK, scene.device->Clear(1, &box, D3DCLEAR_TARGET, 0x0000FF00, 1.0f, 0));
    DWORD inside = 0, outside = 0;
    ASSERT_EQ(D3D_OK, ReadBackPixel(scene.device, 15, 15, &inside));
    ASSERT_EQ(D3D_OK, ReadBackPixel(scene.device, 25, 15, &outside));
    EXPECT_EQ(0x0000FF00u, inside);
    EXPECT_EQ(0x00FF8000u, outside);
}
