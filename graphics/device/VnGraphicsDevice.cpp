// The graphics device: d3d9.dll, the DirectDraw 7 object (vertical blank
// only), the Direct3D 9Ex or 9 object and device with its format table and
// depth surface, or the software path; and the orderly release of all of it.
#include "graphics/VnGraphicsInternal.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <objbase.h>
#include <string.h>

namespace Vornel {

// Device objects, the format table and option flags live in this one global and are shared by
// every function below.
GraphicsDevice g_GraphicsDevice;
SoftwareScreens g_SoftwareScreens;
// Hook switches that all read as zero have no effect: no vetoed formats, no altered caps, no
// skipped steps, and the default d3d9.dll module name. StopGraphicsDevice writes the release
// counts into them.
DeviceTestHooks g_DeviceTestHooks;

void ResetDeviceTestHooks() { memset(&g_DeviceTestHooks, 0, sizeof g_DeviceTestHooks); }

namespace {

typedef IDirect3D9 *(WINAPI *Direct3DCreate9Func)(UINT);
typedef HRESULT(WINAPI *Direct3DCreate9ExFunc)(UINT, IDirect3D9Ex **);

const UINT SDK_VERSION = 32;

// Emulated full screen: full-screen mode shown through a windowed device on
// Windows Vista and later, when only part of the back buffer is shown.
bool IsEmulatedFullScreen()
{
    const DrawSettings &d = g_DrawSettings;
    return !g_System.WindowMode && g_System.OsVersion >= OSVER_VISTA &&
           (g_ScreenSettings.OutputRectFlag || d.LowResDoubling || g_GraphicsDevice.DoubledScreen);
}

// An adapter option of 1 selects the stored ordinal; any other value uses the default adapter.
UINT AdapterInUse() { return g_GraphicsDevice.AdapterOption == 1 ? g_GraphicsDevice.AdapterOrdinal : D3DADAPTER_DEFAULT; }

bool IsFormatVetoed(D3DFORMAT format)
{
    // Both bounds are checked, so a VetoCount above DEVICE_HOOK_MAX_VETOES reads no further than
    // the array.
    for (int i = 0; i < g_DeviceTestHooks.VetoCount && i < DEVICE_HOOK_MAX_VETOES; ++i)
        if (g_DeviceTestHooks.VetoFormats[i] == format)
            return true;
    return false;
}

bool FormatAccepted(D3DFORMAT format, DWORD usage)
{
    // With VetoOnlyDrawable set, a vetoed format is refused only for render-target use and may
    // still pass as a plain texture.
    if (IsFormatVetoed(format) && (!g_DeviceTestHooks.VetoOnlyDrawable || usage == D3DUSAGE_RENDERTARGET))
        return false;
    return SUCCEEDED(g_GraphicsDevice.Direct3D->CheckDeviceFormat(AdapterInUse(), D3DDEVTYPE_HAL,
                                                                  g_GraphicsDevice.BackBufferFormat, usage,
                                                                  D3DRTYPE_TEXTURE, format));
}

bool DepthFormatAccepted(D3DFORMAT format)
{
    if (IsFormatVetoed(format))
        return false;
    const D3DFORMAT back = g_GraphicsDevice.BackBufferFormat;
    // The back buffer format is given as both the adapter format and the render-target format.
    return SUCCEEDED(g_GraphicsDevice.Direct3D->CheckDepthStencilMatch(AdapterInUse(), D3DDEVTYPE_HAL, back, back,
                                                                       format));
}

bool HasR5G6B5Modes()
{
    if (g_DeviceTestHooks.NoR5G6B5Modes)
        return false;
    // Any enumerable R5G6B5 display mode on the adapter in use counts.
    return g_GraphicsDevice.Direct3D->GetAdapterModeCount(AdapterInUse(), D3DFMT_R5G6B5) > 0;
}

void ApplyCapsHooks(D3DCAPS9 *caps)
{
    const DeviceTestHooks &h = g_DeviceTestHooks;
    // The hooks clear bits or replace values in place, so every later test of these caps sees the
    // altered values.
    caps->PrimitiveMiscCaps &= ~h.CapsClearPrimitiveMisc;
    caps->TextureCaps &= ~h.CapsClearTextureCaps;
    if (h.CapsNoShaders) {
        caps->VertexShaderVersion = 0;
        caps->PixelShaderVersion = 0;
    }
    if (h.CapsPixelShaderVersion)
        caps->PixelShaderVersion = h.CapsPixelShaderVersion;
    if (h.MaxTextureSize) {
        caps->MaxTextureWidth = (DWORD)h.MaxTextureSize;
        caps->MaxTextureHeight = (DWORD)h.MaxTextureSize;
    }
}

// The low 16 bits hold the major and minor version; 3.0 masks to 0x300 and passes, 1.1 masks to
// 0x101 and fails.
bool ShaderVersion20(DWORD version) { return (version & 0xFFFF) >= 0x200; }

// Returns the count that Release reports, or 0 for a null pointer, and nulls the field so a second
// call does nothing.
template <class T> ULONG ReleaseAndClear(T **object)
{
    ULONG left = 0;
    if (*object != nullptr) {
        left = (*object)->Release();
        *object = nullptr;
    }
    return left;
}

// ---- Device creation steps ----

struct PresentSetup {
    D3DPRESENT_PARAMETERS Params;
    D3DDISPLAYMODEEX Mode;
};

int FillPresentParameters(PresentSetup *setup)
{
    GraphicsDevice &g = g_GraphicsDevice;
    ScreenSettings &s = g_ScreenSettings;
    D3DPRESENT_PARAMETERS &pp = setup->Params;
    // Both the present parameters and the display mode start zeroed, so MultiSampleType stays none
    // unless ProbeMultisample sets it.
    memset(setup, 0, sizeof *setup);
    const bool windowed = g_System.WindowMode != 0;
    const bool emulated = IsEmulatedFullScreen();
    pp.BackBufferWidth = (UINT)s.ScreenWidth;
    pp.BackBufferHeight = (UINT)s.ScreenHeight;
    if (windowed) {
        D3DDISPLAYMODE mode = {};
        g.Direct3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
        pp.BackBufferFormat = mode.Format;
    } else if (s.ColorBits == 16) {
        // 16-bit full screen prefers R5G6B5 when the adapter lists modes in it.
        pp.BackBufferFormat = HasR5G6B5Modes() ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
    } else if (s.ColorBits == 32) {
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    } else {
        // Any other depth fails; AppendLog's result is returned as the failure, which
        // CreateDirect3DDevice tests for being negative.
        return AppendLog("非対応のバックバッファービット深度が指定されました\n");
    }
    pp.BackBufferCount = 1;
    // Multisampling in Direct3D 9 needs the discard swap effect and rules out a lockable back
    // buffer, so both choices depend on MultisampleType.
    pp.SwapEffect = g.MultisampleType ? D3DSWAPEFFECT_DISCARD : D3DSWAPEFFECT_COPY;
    // Emulated full screen runs the device windowed, so it gets no refresh rate and no display
    // mode.
    pp.Windowed = (windowed || emulated) ? TRUE : FALSE;
    pp.FullScreen_RefreshRateInHz = pp.Windowed ? 0 : (UINT)s.RefreshRate;
    pp.hDeviceWindow = g_System.MainWindow;
    // No automatic depth buffer is made here; CreateBackBufferDepthSurface makes one afterwards.
    pp.EnableAutoDepthStencil = FALSE;
    pp.Flags = g.MultisampleType ? 0 : D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    pp.PresentationInterval = g_DrawSettings.VBlankWaitOff ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_ONE;
    if (windowed) {
        // Windowed mode takes its depth from the desktop format; a format not listed leaves
        // ColorBits as it was.
        switch (pp.BackBufferFormat) {
        case D3DFMT_X8R8G8B8:
            s.ColorBits = 32;
            break;
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
            s.ColorBits = 16;
            break;
        default:
            break;
        }
        SetDwmComposition(g.CompositionOffOption ? 0 : 1);
    } else if (!emulated) {
        // The mode is filled only for true full screen; CreateDeviceOnce passes it only to the Ex
        // creation and only when the device is not windowed.
        D3DDISPLAYMODEEX &m = setup->Mode;
        m.Size = sizeof(D3DDISPLAYMODEEX);
        m.Width = pp.BackBufferWidth;
        m.Height = pp.BackBufferHeight;
        m.RefreshRate = pp.FullScreen_RefreshRateInHz;
        m.Format = pp.BackBufferFormat;
        m.ScanLineOrdering = D3DSCANLINEORDERING_PROGRESSIVE;
        SetDwmComposition(0);
        if (g_System.DwmEnableCompositionFunc != nullptr)
            AppendLog("Desktop Window Manager を無効にしました\n");
    }
    return 0;
}

// Lowers the requested multisample type until the back buffer and D16
// accept it; 0 turns multisampling off.
void ProbeMultisample(D3DPRESENT_PARAMETERS *pp)
{
    GraphicsDevice &g = g_GraphicsDevice;
    if (g.MultisampleType == 0) {
        g.MultisampleQuality = 0;
        return;
    }
    const BOOL windowed = g_System.WindowMode ? TRUE : FALSE;
    DWORD colourLevels = 0, depthLevels = 0;
    int type = (int)g.MultisampleType;
    // The colour format is checked first, then D16 from the type reached so far, stepping down one
    // type on each failure; a request of 8 that fails at 8 and 7 for the colour format goes on to
    // test 6 against D16.
    while (type > 0 && FAILED(g.Direct3D->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, pp->BackBufferFormat, windowed,
                                                                     (D3DMULTISAMPLE_TYPE)type, &colourLevels)))
        --type;
    while (type > 0 && FAILED(g.Direct3D->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_D16, windowed,
                                                                     (D3DMULTISAMPLE_TYPE)type, &depthLevels)))
        --type;
    if (type == 0) {
        g.MultisampleType = g.MultisampleQuality = 0;
    } else {
        const DWORD levels = colourLevels < depthLevels ? colourLevels : depthLevels;
        // Quality is capped one below the smaller level count: with 4 levels, a requested quality
        // of 7 becomes 3.
        if (levels - 1 < g.MultisampleQuality)
            g.MultisampleQuality = levels - 1;
        g.MultisampleType = (uint32_t)type;
    }
    pp->MultiSampleType = (D3DMULTISAMPLE_TYPE)g.MultisampleType;
    pp->MultiSampleQuality = g.MultisampleQuality;
}

HRESULT CreateDeviceOnce(PresentSetup *setup, DWORD flags, bool hardware)
{
    GraphicsDevice &g = g_GraphicsDevice;
    // The hook makes any hardware attempt fail, so the software retry runs.
    if (hardware && g_DeviceTestHooks.FailHardwareVertex)
        return D3DERR_NOTAVAILABLE;
    flags |= hardware ? D3DCREATE_HARDWARE_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    HWND window = g_System.MainWindow;
    if (g.Direct3DEx != nullptr) {
        // Ex devices are given a display mode only in full screen; windowed creation passes null.
        D3DDISPLAYMODEEX *mode = setup->Params.Windowed ? nullptr : &setup->Mode;
        HRESULT hr = g.Direct3DEx->CreateDeviceEx(AdapterInUse(), D3DDEVTYPE_HAL, window, flags, &setup->Params, mode,
                                                  &g.DeviceEx);
        // Device and DeviceEx point to the same object, and Device is cleared when creation fails.
        g.Device = SUCCEEDED(hr) ? g.DeviceEx : nullptr;
        return hr;
    }
    return g.Direct3D->CreateDevice(AdapterInUse(), D3DDEVTYPE_HAL, window, flags, &setup->Params, &g.Device);
}

// Hardware vertex processing when allowed and the caps offer shader 2.0;
// a failed hardware creation is retried in software.
int CreateDeviceWithRetry(PresentSetup *setup)
{
    GraphicsDevice &g = g_GraphicsDevice;
    D3DCAPS9 caps = {};
    g.Direct3D->GetDeviceCaps(AdapterInUse(), D3DDEVTYPE_HAL, &caps);
    ApplyCapsHooks(&caps);
    // Hardware vertex processing needs no software option and shader 2.0 for both vertex and pixel
    // shaders in the hooked caps.
    bool hardware = g.SoftwareVertexOption == 0 && ShaderVersion20(caps.VertexShaderVersion) &&
                    ShaderVersion20(caps.PixelShaderVersion);
    DWORD flags = 0;
    if (g_System.KeepFpu)
        flags |= D3DCREATE_FPU_PRESERVE;
    if (g.MultithreadedOption)
        flags |= D3DCREATE_MULTITHREADED;
    const bool ex = g.Direct3DEx != nullptr;
    AppendLog(ex ? "IDirect3DDevice9Ex オブジェクトを取得します.... " : "IDirect3DDevice9 オブジェクトを取得します.... ");
    // hr starts failed when hardware is not wanted, so the single software attempt below covers
    // that case as well as a failed hardware attempt.
    HRESULT hr = hardware ? CreateDeviceOnce(setup, flags, true) : E_FAIL;
    if (FAILED(hr)) {
        hardware = false;
        hr = CreateDeviceOnce(setup, flags, false);
    }
    if (FAILED(hr)) {
        g.Device = nullptr;
        g.DeviceEx = nullptr;
        return AppendLog(ex ? "Direct3DDevice9Ex の作成に失敗しました\n" : "Direct3DDevice9 の作成に失敗しました\n");
    }
    if (ex)
        g.DeviceEx->SetMaximumFrameLatency(1);
    // The wrapper replaces only Device; DeviceEx still points to the object that was created.
    if (g_DeviceTestHooks.WrapNewDevice != nullptr)
        g.Device = g_DeviceTestHooks.WrapNewDevice(g.Device);
    AppendLog(hardware ? "ハードウエア頂点演算を使用します\n" : "ソフトウエア頂点演算を使用します\n");
    // ReadDeviceCaps reads this flag, so it must be set before that call.
    g.HardwareVertexInUse = hardware ? 1 : 0;
    return 0;
}

// Shows the background colour a few times so that no stale picture stays.
void ClearAndPresent()
{
    IDirect3DDevice9 *device = g_GraphicsDevice.Device;
    const D3DCOLOR colour = D3DCOLOR_XRGB(g_System.BackgroundRed & 0xFF, g_System.BackgroundGreen & 0xFF,
                                          g_System.BackgroundBlue & 0xFF);
    // Three clears and presents, then one more clear, leave the back buffer holding the background
    // colour for the first frame.
    for (int i = 0; i < 3; ++i) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
        device->Present(nullptr, nullptr, g_System.MainWindow, nullptr);
    }
    device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
}

void ReadDeviceCaps()
{
    GraphicsDevice &g = g_GraphicsDevice;
    g.Device->GetDeviceCaps(&g.Caps);
    ApplyCapsHooks(&g.Caps);
    g.TssArgTempSupported = (g.Caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) ? 1 : 0;
    // Shader 2.0 counts as usable only while hardware vertex processing is in use.
    g.VertexShader20Usable = g.HardwareVertexInUse && ShaderVersion20(g.Caps.VertexShaderVersion);
    g.PixelShader20Usable = g.HardwareVertexInUse && ShaderVersion20(g.Caps.PixelShaderVersion);
    g.BlendOpSupported = (g.Caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) ? 1 : 0;
    // A zero limit counts as 256, and the smaller side is kept: 4096 by 2048 gives 2048.
    const int w = g.Caps.MaxTextureWidth ? (int)g.Caps.MaxTextureWidth : 256;
    const int h = g.Caps.MaxTextureHeight ? (int)g.Caps.MaxTextureHeight : 256;
    g.MaxTextureSize = w < h ? w : h;
}

void LogBackBufferFormat()
{
    GraphicsDevice &g = g_GraphicsDevice;
    D3DSURFACE_DESC desc = {};
    g.BackBuffer->GetDesc(&desc);
    // The real back buffer format is stored here; the format checks and the lock benchmark that
    // follow depend on it.
    g.BackBufferFormat = desc.Format;
    const char *name = nullptr;
    switch (desc.Format) {
    case D3DFMT_X8R8G8B8:
        name = "D3DFMT_X8R8G8B8";
        break;
    case D3DFMT_R5G6B5:
        name = "D3DFMT_R5G6B5";
        break;
    case D3DFMT_X1R5G5B5:
        name = "D3DFMT_X1R5G5B5";
        break;
    default:
        break;
    }
    if (name != nullptr)
        AppendLogFormat("画面のフォーマットは %s です", name);
    else
        AppendLogFormat("バックバッファが対応していないフォーマット %d です", (int)desc.Format);
}

struct FormatCandidate {
    D3DFORMAT Format;
    const char *Name;
};

int ChooseDepthFormat()
{
    static const FormatCandidate DEPTHS[] = {
        {D3DFMT_D16, "D3DFMT_D16"}, {D3DFMT_D24X8, "D3DFMT_D24X8"}, {D3DFMT_D32, "D3DFMT_D32"}};
    // Candidates are tried in order and the first one accepted wins.
    for (const FormatCandidate &c : DEPTHS) {
        if (DepthFormatAccepted(c.Format)) {
            g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_DEPTH] = (uint32_t)c.Format;
            AppendLogFormat("Ｚバッファのフォーマットは %s です", c.Name);
            return 0;
        }
    }
    return AppendLog("使用できる Zバッファフォーマットが見つかりませんでした\n");
}

// What a slot takes when no candidate is accepted.
enum SlotFallback { SLOT_REQUIRED, SLOT_FROM_SLOT, SLOT_ZERO };

struct SlotRule {
    const char *Line;     // with %s for the name
    const char *Failure;  // required and drawable slots
    SlotFallback Fallback;
    // The slot whose format SLOT_FROM_SLOT copies.
    int FallbackSlot;
    // Unused entries are zero, so a null Name ends the list early.
    FormatCandidate Candidates[3];
};

// Indexed by slot number; slot 1 falls back to slot 0's format, and the other slots fail setup
// when no candidate is accepted.
const SlotRule COLOUR_SLOT_RULES[FORMAT_SLOT_DXT1] = {
    {"16bit カラーフォーマットは %s です", "使用できる 16bit カラーフォーマットが見つかりませんでした\n",
     SLOT_REQUIRED, 0, {{D3DFMT_R5G6B5, "V_D3DFMT_R5G6B5"}, {D3DFMT_X1R5G5B5, "V_D3DFMT_X1R5G5B5"}}},
    {"32bit カラーフォーマットは %s です", nullptr, SLOT_FROM_SLOT, 0, {{D3DFMT_X8R8G8B8, "V_D3DFMT_X8R8G8B8"}}},
    {"アルファ付き 16bit カラーフォーマットは %s です",
     "使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n", SLOT_REQUIRED, 0,
     {{D3DFMT_A4R4G4B4, "V_D3DFMT_A4R4G4B4"}, {D3DFMT_A8R8G8B8, "V_D3DFMT_A8R8G8B8"}}},
    {"アルファ付き 32bit カラーフォーマットは %s です",
     "使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n", SLOT_REQUIRED, 0,
     {{D3DFMT_A8R8G8B8, "V_D3DFMT_A8R8G8B8"}, {D3DFMT_A4R4G4B4, "V_D3DFMT_A4R4G4B4"}}},
    {"アルファテスト用 16bit カラーフォーマットは %s です",
     "使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n", SLOT_REQUIRED, 0,
     {{D3DFMT_A1R5G5B5, "V_D3DFMT_A1R5G5B5"},
      {D3DFMT_A8R8G8B8, "V_D3DFMT_A8R8G8B8"},
      {D3DFMT_A4R4G4B4, "V_D3DFMT_A4R4G4B4"}}},
    {"アルファテスト用 32bit カラーフォーマットは %s です",
     "使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n", SLOT_REQUIRED, 0,
     {{D3DFMT_A8R8G8B8, "V_D3DFMT_A8R8G8B8"},
      {D3DFMT_A1R5G5B5, "V_D3DFMT_A1R5G5B5"},
      {D3DFMT_A4R4G4B4, "V_D3DFMT_A4R4G4B4"}}},
};

// DXT1 falls back to slot 4 and the others to slot 3; each name holds the rest of the log
// sentence, because the line ends at its %s.
const SlotRule DXT_SLOT_RULES[5] = {
    {"ＤＸＴ１テクスチャフォーマットは%s", nullptr, SLOT_FROM_SLOT, 4, {{D3DFMT_DXT1, " V_D3DFMT_DXT1 です"}}},
    {"ＤＸＴ２テクスチャフォーマットは%s", nullptr, SLOT_FROM_SLOT, 3, {{D3DFMT_DXT2, " V_D3DFMT_DXT2 です"}}},
    {"ＤＸＴ３テクスチャフォーマットは%s", nullptr, SLOT_FROM_SLOT, 3, {{D3DFMT_DXT3, " V_D3DFMT_DXT3 です"}}},
    {"ＤＸＴ４テクスチャフォーマットは%s", nullptr, SLOT_FROM_SLOT, 3, {{D3DFMT_DXT4, " V_D3DFMT_DXT4 です"}}},
    {"ＤＸＴ５テクスチャフォーマットは%s", nullptr, SLOT_FROM_SLOT, 3, {{D3DFMT_DXT5, " V_D3DFMT_DXT5 です"}}},
};

// Slot 11 tries the back buffer's own 16-bit format first.
const SlotRule DRAWABLE16_AFTER_R5G6B5 = {
    "描画用 16bit カラーフォーマットは %s です", "使用できる描画用 16bit カラーフォーマットがありませんでした\n",
    SLOT_ZERO, 0,
    {{D3DFMT_R5G6B5, "D3DFMT_R5G6B5"}, {D3DFMT_X1R5G5B5, "D3DFMT_R5G5B5"}, {D3DFMT_X8R8G8B8, "V_D3DFMT_X8R8G8B8"}}};
const SlotRule DRAWABLE16_OTHERWISE = {
    "描画用 16bit カラーフォーマットは %s です", "使用できる描画用 16bit カラーフォーマットがありませんでした\n",
    SLOT_ZERO, 0,
    {{D3DFMT_X1R5G5B5, "V_D3DFMT_R5G5B5"}, {D3DFMT_R5G6B5, "V_D3DFMT_R5G6B5"}, {D3DFMT_X8R8G8B8, "V_D3DFMT_X8R8G8B8"}}};
// A drawable slot that finds no format is set to zero and logged, and setup goes on.
const SlotRule DRAWABLE_SLOT_RULES[2] = {
    {"描画用 32bit カラーフォーマットは %s です", "使用できる描画用 32bit カラーフォーマットがありませんでした\n",
     SLOT_ZERO, 0,
     {{D3DFMT_X8R8G8B8, "V_D3DFMT_X8R8G8B8"}, {D3DFMT_R5G6B5, "D3DFMT_R5G6B5"}, {D3DFMT_X1R5G5B5, "D3DFMT_R5G5B5"}}},
    {"描画用アルファ付き 32bit カラーフォーマットは %s です",
     "使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n", SLOT_ZERO, 0,
     {{D3DFMT_A8R8G8B8, "V_D3DFMT_A8R8G8B8"}, {D3DFMT_A4R4G4B4, "D3DFMT_A4R4G4B4"}}},
};

// The name slot 0 logged, for slot 1's fall-back.
const char *g_Slot0Name;

int ChooseSlot(int slot, const SlotRule &rule)
{
    uint32_t *slots = g_GraphicsDevice.Formats.Slots;
    // Slots from FORMAT_SLOT_DRAWABLE16 up are tested as render targets, which is the only use the
    // VetoOnlyDrawable hook vetoes.
    const DWORD usage = slot >= FORMAT_SLOT_DRAWABLE16 ? D3DUSAGE_RENDERTARGET : 0;
    for (const FormatCandidate &c : rule.Candidates) {
        if (c.Name == nullptr)
            break;
        if (FormatAccepted(c.Format, usage)) {
            slots[slot] = (uint32_t)c.Format;
            // Slot 0's name is remembered so that slot 1's fall-back can log the format it copied.
            if (slot == 0)
                g_Slot0Name = c.Name;
            AppendLogFormat(rule.Line, c.Name);
            return 0;
        }
    }
    switch (rule.Fallback) {
    case SLOT_REQUIRED:
        // A required slot returns the failure, and ChooseFormatSlots stops there.
        return AppendLog(rule.Failure);
    case SLOT_ZERO:
        // A zero slot records that no format was found.
        slots[slot] = 0;
        AppendLog(rule.Failure);
        return 0;
    case SLOT_FROM_SLOT:
        slots[slot] = slots[rule.FallbackSlot];
        // Slot 1 logs slot 0's name, since it now holds that format; any other copied slot logs a
        // fixed word in place of a name.
        AppendLogFormat(rule.Line, slot == FORMAT_SLOT_COLOR32 ? g_Slot0Name : "使えません");
        return 0;
    }
    return 0;
}

int ChooseFormatSlots()
{
    // Colour slots run in slot order, so slot 0 is set before slot 1 may copy it; DXT and drawable
    // slots never fail this call.
    for (int slot = 0; slot < FORMAT_SLOT_DXT1; ++slot)
        if (ChooseSlot(slot, COLOUR_SLOT_RULES[slot]) < 0)
            return -1;
    for (int i = 0; i < 5; ++i)
        ChooseSlot(FORMAT_SLOT_DXT1 + i, DXT_SLOT_RULES[i]);
    const bool backIs565 = g_GraphicsDevice.BackBufferFormat == D3DFMT_R5G6B5;
    ChooseSlot(FORMAT_SLOT_DRAWABLE16, backIs565 ? DRAWABLE16_AFTER_R5G6B5 : DRAWABLE16_OTHERWISE);
    ChooseSlot(FORMAT_SLOT_DRAWABLE32, DRAWABLE_SLOT_RULES[0]);
    ChooseSlot(FORMAT_SLOT_DRAWABLE_ALPHA32, DRAWABLE_SLOT_RULES[1]);
    uint32_t *slots = g_GraphicsDevice.Formats.Slots;
    const bool bits32 = g_ScreenSettings.ColorBits == 32;
    // The screen slots copy the drawable or alpha-test slot that matches the colour depth, so they
    // must be set after those slots are chosen.
    slots[FORMAT_SLOT_SCREEN_DRAWABLE] = slots[bits32 ? FORMAT_SLOT_DRAWABLE32 : FORMAT_SLOT_DRAWABLE16];
    slots[FORMAT_SLOT_SCREEN_ALPHATEST] = slots[bits32 ? FORMAT_SLOT_ALPHATEST32 : FORMAT_SLOT_ALPHATEST16];
    return 0;
}

// ---- Back-buffer lock benchmark ----

struct BenchSurfaces {
    IDirect3DSurface9 *Plain, *Target, *Copy;
};

void ReleaseBench(BenchSurfaces *b)
{
    ReleaseAndClear(&b->Plain);
    ReleaseAndClear(&b->Target);
    ReleaseAndClear(&b->Copy);
}

void CopyRows(const D3DLOCKED_RECT &to, const D3DLOCKED_RECT &from, int size, int bytesPerPixel)
{
    // Copies size rows of size times bytesPerPixel bytes each, stepping by each surface's own
    // pitch.
    for (int y = 0; y < size; ++y)
        memcpy((uint8_t *)to.pBits + (ptrdiff_t)y * to.Pitch, (const uint8_t *)from.pBits + (ptrdiff_t)y * from.Pitch,
               (size_t)size * bytesPerPixel);
}

// One pass: the time of a direct lock and of the render-target copy, each
// -1 when the pass ended before measuring it.
void RunBenchPass(int size, int bytesPerPixel, int *direct, int *copied)
{
    GraphicsDevice &g = g_GraphicsDevice;
    IDirect3DDevice9 *device = g.Device;
    const D3DFORMAT format = g.BackBufferFormat;
    const RECT square = {0, 0, size, size};
    BenchSurfaces b = {};
    D3DLOCKED_RECT plain, source;
    // The plain system-memory surface is the destination of both copies; it stays locked for the
    // whole pass and is unlocked at the end.
    if (FAILED(device->CreateOffscreenPlainSurface(size, size, format, D3DPOOL_SYSTEMMEM, &b.Plain, nullptr)) ||
        FAILED(b.Plain->LockRect(&plain, &square, D3DLOCK_READONLY))) {
        ReleaseBench(&b);
        return;
    }
    int64_t start = (int64_t)GetMicroCount(0);
    if (SUCCEEDED(g.BackBuffer->LockRect(&source, &square, D3DLOCK_READONLY))) {
        CopyRows(plain, source, size, bytesPerPixel);
        g.BackBuffer->UnlockRect();
        *direct = (int)((int64_t)GetMicroCount(0) - start);
        start = (int64_t)GetMicroCount(0);
        // The second path copies the back buffer to a render target, reads that into system
        // memory, then locks and copies it. Its time includes making both surfaces.
        if (SUCCEEDED(device->CreateRenderTarget(size, size, format, D3DMULTISAMPLE_NONE, 0, FALSE, &b.Target,
                                                 nullptr)) &&
            SUCCEEDED(device->CreateOffscreenPlainSurface(size, size, format, D3DPOOL_SYSTEMMEM, &b.Copy, nullptr)) &&
            SUCCEEDED(device->StretchRect(g.BackBuffer, &square, b.Target, &square, D3DTEXF_NONE)) &&
            SUCCEEDED(device->GetRenderTargetData(b.Target, b.Copy)) &&
            SUCCEEDED(b.Copy->LockRect(&source, &square, D3DLOCK_READONLY))) {
            CopyRows(plain, source, size, bytesPerPixel);
            b.Copy->UnlockRect();
            // Both surfaces are released before the clock stops, so their release is part of the
            // measured time.
            ReleaseAndClear(&b.Target);
            ReleaseAndClear(&b.Copy);
            *copied = (int)((int64_t)GetMicroCount(0) - start);
        }
    }
    b.Plain->UnlockRect();
    ReleaseBench(&b);
}

void BenchmarkBackBufferLock()
{
    GraphicsDevice &g = g_GraphicsDevice;
    g.BackBufferLockUsable = 0;
    // 256 is halved until it fits both screen sides: a 200 by 600 screen gives 128. A side below 1
    // drives it to 0, and then no pass runs.
    int size = 256;
    while (size > g_ScreenSettings.ScreenWidth || size > g_ScreenSettings.ScreenHeight)
        size /= 2;
    const PixelFormatInfo *format = GetPixelFormatForD3DFormat(g.BackBufferFormat);
    int direct = -1, copied = -1;
    // Only the last of three passes counts; both results are reset each pass, so a last pass that
    // fails is not hidden by an earlier success.
    for (int pass = 0; pass < 3; ++pass) {
        direct = copied = -1;
        if (format != nullptr && size > 0)
            RunBenchPass(size, format->bytesPerPixel, &direct, &copied);
    }
    if (direct < 0 || copied < 0) {
        AppendLog("バックバッファロックはロックできません\n");
        return;
    }
    // The label says nsec; the figures are microseconds.
    AppendLogFormat("バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec", direct,
                    copied);
    // The direct lock is chosen only when it is strictly faster; equal times keep the copy path.
    if (direct < copied) {
        g.BackBufferLockUsable = 1;
        AppendLog("バックバッファロックを使用します\n");
    } else {
        AppendLog("バックバッファロックを使用しません\n");
    }
}

// Under Wine the first Direct3D user of a window sets the window's GL pixel
// format for good; a later user that wants another one switches it over
// and back around every call it makes, and every switch rebuilds the
// window's GL child window (milliseconds each, a paint message, and a storm
// of size hints for the window manager). The DirectDraw object comes first
// and wants another format than the device, which asks for copy swaps: a
// throwaway device of that kind sets the format first, and DirectDraw,
// which draws nothing, never switches it.
void GiveWindowTheDevicesPixelFormat(HWND window)
{
    Direct3DCreate9Func create =
        (Direct3DCreate9Func)(void *)GetProcAddress(g_GraphicsDevice.D3d9Module, "Direct3DCreate9");
    IDirect3D9 *d3d = create != nullptr ? create(SDK_VERSION) : nullptr;
    if (d3d == nullptr)
        return;
    D3DPRESENT_PARAMETERS pp = {};
    // A 1 by 1 windowed device with copy swaps is enough to give the window the pixel format the
    // real device will ask for.
    pp.BackBufferWidth = pp.BackBufferHeight = 1;
    pp.BackBufferFormat = D3DFMT_UNKNOWN;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    IDirect3DDevice9 *device = nullptr;
    // The no-window-changes flag keeps this throwaway device from altering the window.
    const DWORD flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE | D3DCREATE_NOWINDOWCHANGES;
    if (SUCCEEDED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, flags, &pp, &device))) {
        device->Release();
        // Counts successful primings for the test hooks.
        ++g_DeviceTestHooks.WindowPrimings;
    }
    d3d->Release();
}

int SmallestPowerOfTwoAtLeast(int value)
{
    // 800 gives 1024, 1024 stays 1024, and any value of 1 or less gives 1.
    int p = 1;
    while (p < value)
        p *= 2;
    return p;
}

void ReleaseDirect3DObjects()
{
    GraphicsDevice &g = g_GraphicsDevice;
    // Depth surface, then device, then Direct3D. The Ex pointers share those objects, so they are
    // cleared without a Release of their own.
    ReleaseAndClear(&g.DepthSurface);
    g.DeviceEx = nullptr;
    ReleaseAndClear(&g.Device);
    g.Direct3DEx = nullptr;
    ReleaseAndClear(&g.Direct3D);
}

} // namespace

int CreateDirectDrawObject()
{
    GraphicsDevice &g = g_GraphicsDevice;
    // Calling again releases any earlier object first.
    ReleaseAndClear(&g.DirectDraw);
    AppendLog("DirectDraw オブジェクトの取得を行います....  ");
    if (FAILED(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, (void **)&g.DirectDraw))) {
        g.DirectDraw = nullptr;
        return AppendLog("オブジェクトの取得に失敗しました\n");
    }
    AppendLog("成功\n");
    AppendLog("引き続き初期化処理... ");
    if (FAILED(g.DirectDraw->Initialize(nullptr))) {
        AppendLog("DirectDrawオブジェクトの初期化に失敗しました\n");
        ReleaseAndClear(&g.DirectDraw);
        return -1;
    }
    AppendLog("初期化に成功しました\n");
    // DDSCL_FPUPRESERVE is added when KeepFpu is set, matching the FPU flag the device is created
    // with.
    g.DirectDraw->SetCooperativeLevel(g_System.MainWindow, DDSCL_NORMAL | (g_System.KeepFpu ? DDSCL_FPUPRESERVE : 0));
    if (g.CompositionOffOption)
        SetDwmComposition(0);
    return 0;
}

int CreateDirect3DObject()
{
    GraphicsDevice &g = g_GraphicsDevice;
    // Direct3DEx and Direct3D share one object, so only Direct3D is released.
    g.Direct3DEx = nullptr;
    ReleaseAndClear(&g.Direct3D);
    AppendLog("IDirect3D9Ex オブジェクトを取得します.... ");
    Direct3DCreate9ExFunc createEx = nullptr;
    // The hook skips the Ex entry point and forces the plain Direct3D 9 path.
    if (!g_DeviceTestHooks.SkipCreate9Ex)
        createEx = (Direct3DCreate9ExFunc)(void *)GetProcAddress(g.D3d9Module, "Direct3DCreate9Ex");
    IDirect3D9Ex *ex = nullptr;
    // Ex is used only when the call succeeds and returns an object; otherwise the plain
    // Direct3DCreate9 export is tried.
    if (createEx != nullptr && SUCCEEDED(createEx(SDK_VERSION, &ex)) && ex != nullptr) {
        g.Direct3D = ex;
        g.Direct3DEx = ex;
    } else {
        AppendLog("IDirect3D9 オブジェクトを取得します.... ");
        Direct3DCreate9Func create = (Direct3DCreate9Func)(void *)GetProcAddress(g.D3d9Module, "Direct3DCreate9");
        if (create == nullptr)
            return AppendLog("Direct3DCreate9 APIのアドレス取得に失敗しました\n");
        g.Direct3D = create(SDK_VERSION);
        if (g.Direct3D == nullptr)
            return AppendLog("IDirect3D9 オブジェクトの取得に失敗しました\n");
    }
    AppendLog("成功\n");
    return 0;
}

int CreateDirect3DDevice()
{
    GraphicsDevice &g = g_GraphicsDevice;
    // CreateDirect3DObject must have succeeded first.
    if (g.Direct3D == nullptr)
        return -1;
    g.DeviceEx = nullptr;
    ReleaseAndClear(&g.Device);
    PresentSetup setup;
    if (FillPresentParameters(&setup) < 0)
        return -1;
    ProbeMultisample(&setup.Params);
    if (CreateDeviceWithRetry(&setup) < 0)
        return -1;
    MeasureVerticalBlankInterval();
    // Z testing is switched on before the first clears, although the depth surface is attached
    // only later by CreateBackBufferDepthSurface.
    g.Device->SetRenderState(D3DRS_ZENABLE, TRUE);
    ClearAndPresent();
    // These references are held until StopGraphicsDevice releases them.
    g.Device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &g.BackBuffer);
    g.Device->GetSwapChain(0, &g.SwapChain);
    AppendLog("成功\n");
    ReadDeviceCaps();
    D3DADAPTER_IDENTIFIER9 id = {};
    g.Direct3D->GetAdapterIdentifier(0, 0, &id);
    AppendLogTextFormat("Driver:%s  Description:%s", id.Driver, id.Description);
    // This stores BackBufferFormat, so it must come before the format choices and the benchmark,
    // which check against it.
    LogBackBufferFormat();
    if (ChooseDepthFormat() < 0 || ChooseFormatSlots() < 0)
        return -1;
    BenchmarkBackBufferLock();
    return 0;
}

int CreateBackBufferDepthSurface()
{
    GraphicsDevice &g = g_GraphicsDevice;
    if (g.Device == nullptr)
        return -1;
    ReleaseAndClear(&g.DepthSurface);
    AppendLog("Ｚバッファを作成します.... ");
    // Each side is rounded up to a power of two: a 640 by 480 screen gets a 1024 by 512 depth
    // surface.
    g.DepthWidth = SmallestPowerOfTwoAtLeast(g_ScreenSettings.ScreenWidth);
    g.DepthHeight = SmallestPowerOfTwoAtLeast(g_ScreenSettings.ScreenHeight);
    // The multisample settings match those ProbeMultisample gave the back buffer.
    if (FAILED(g.Device->CreateDepthStencilSurface(
            (UINT)g.DepthWidth, (UINT)g.DepthHeight, (D3DFORMAT)g.Formats.Slots[FORMAT_SLOT_DEPTH],
            (D3DMULTISAMPLE_TYPE)g.MultisampleType, g.MultisampleQuality, TRUE, &g.DepthSurface, nullptr))) {
        g.DepthSurface = nullptr;
        return AppendLog("Ｚバッファの作成に失敗しました\n");
    }
    g.Device->SetDepthStencilSurface(g.DepthSurface);
    g.Device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    AppendLog("成功\n");
    return 0;
}

int StartGraphicsDevice()
{
    GraphicsDevice &g = g_GraphicsDevice;
    ScreenSettings &s = g_ScreenSettings;
    const char *moduleName = g_DeviceTestHooks.D3d9ModuleName ? g_DeviceTestHooks.D3d9ModuleName : "d3d9.dll";
    g.D3d9Module = LoadLibraryA(moduleName);
    if (g.D3d9Module == nullptr)
        return AppendLog("d3d9.dll の読み込みに失敗しました\n");
    // Priming must come before the DirectDraw object is made, so that the window's first user asks
    // for the device's format.
    if (!s.Direct3DForbidden && IsRunningUnderWine() && !g_DeviceTestHooks.SkipWindowPriming)
        GiveWindowTheDevicesPixelFormat(g_System.MainWindow);
    // Without a DirectDraw object the module is unloaded and start-up fails, whichever path was
    // chosen.
    if (CreateDirectDrawObject() < 0) {
        FreeLibrary(g.D3d9Module);
        g.D3d9Module = nullptr;
        return -1;
    }
    s.Direct3DInUse = 0;
    if (!s.Direct3DForbidden) {
        // Emulated full screen switches the display mode first; the chain stops at the first step
        // that fails.
        bool ready = !IsEmulatedFullScreen() || SwitchDisplayMode() == 0;
        ready = ready && CreateDirect3DObject() == 0 && CreateDirect3DDevice() == 0 &&
                CreateBackBufferDepthSurface() == 0;
        if (ready) {
            s.Direct3DInUse = 1;
            SetupProgrammableShaders();
            if (AreProgrammableShadersInUse()) {
                CreateVertexDeclarations();
                CreateLuminanceVolumeTexture();
            }
        }
        // After any failure the Direct3D objects are released and start-up falls through to the
        // software path.
        if (!s.Direct3DInUse)
            ReleaseDirect3DObjects();
    }
    if (s.Direct3DInUse)
        return 0;
    // Software full screen sets the display mode itself.
    if (!g_System.WindowMode && SwitchDisplayMode() < 0) {
        // What was made is released here: the caller's clean-up skips a
        // graphics system that never started.
        StopGraphicsDevice();
        return -1;
    }
    MeasureVerticalBlankInterval();
    return 0;
}

int StopGraphicsDevice()
{
    GraphicsDevice &g = g_GraphicsDevice;
    DeviceTestHooks &h = g_DeviceTestHooks;
    // Model vertex buffers are freed first, while the device they were made on is still alive.
    if (g_GraphicsSubsystemHooks.FreeModelVertexBuffers)
        g_GraphicsSubsystemHooks.FreeModelVertexBuffers();
    ReleaseVertexDeclarations();
    ReleaseShaderObjects();
    // The display mode is restored only where this code changed it: software full screen or
    // emulated full screen.
    if (!g_System.WindowMode && (!g_ScreenSettings.Direct3DInUse || IsEmulatedFullScreen()))
        ChangeDisplaySettingsA(nullptr, 0);
    // Surfaces and the swap chain are released before the device, and the device before Direct3D
    // and DirectDraw; the release counts are kept in the hooks.
    ReleaseAndClear(&g.DepthSurface);
    ReleaseAndClear(&g.SubBackBuffer);
    ReleaseAndClear(&g.BackBuffer);
    ReleaseAndClear(&g.SwapChain);
    ReleaseAndClear(&g.LuminanceVolume);
    // RenderTarget is cleared without a Release.
    g.RenderTarget = nullptr;
    g.TargetOffsetX = g.TargetOffsetY = 0;
    g.DeviceEx = nullptr;
    h.LastDeviceRelease = ReleaseAndClear(&g.Device);
    g.Direct3DEx = nullptr;
    h.LastDirect3DRelease = ReleaseAndClear(&g.Direct3D);
    h.LastDirectDrawRelease = ReleaseAndClear(&g.DirectDraw);
    if (g.D3d9Module != nullptr) {
        FreeLibrary(g.D3d9Module);
        g.D3d9Module = nullptr;
    }
    FreeDisplayModeList();
    return 0;
}

int CreateSoftwareScreens()
{
    SoftwareScreens &ss = g_SoftwareScreens;
    const int w = g_ScreenSettings.ScreenWidth, h = g_ScreenSettings.ScreenHeight;
    const int kind = g_ScreenSettings.ColorBits == 16 ? MEMIMG_KIND_RGB565 : MEMIMG_KIND_RGB32;
    if (NewMemImage(&ss.Screen, w, h, kind) != 0)
        AbortWithLog("プライマリサーフェス用の MEMIMG の作成に失敗しました\n");
    // The work images are zeroed before SetupMemImage, so any field it leaves alone starts empty.
    memset(&ss.Work, 0, sizeof ss.Work);
    memset(&ss.WorkAlpha, 0, sizeof ss.WorkAlpha);
    SetupMemImage(&ss.Work, w, h, -1, 0, kind, 0, 0, 0, nullptr);
    SetupMemImage(&ss.WorkAlpha, w, h, -1, 0, kind, 0, 1, 0, nullptr);
    // The background is packed for the screen's own pixel format, with full alpha.
    const uint32_t background = PackColorForFormat(ss.Screen.Body->Format, (uint32_t)g_System.BackgroundRed & 0xFF,
                                                   (uint32_t)g_System.BackgroundGreen & 0xFF,
                                                   (uint32_t)g_System.BackgroundBlue & 0xFF, 255);
    FillMemImageRectangle(&ss.Screen, nullptr, background);
    ss.DrawTarget = &ss.Screen;
    return 0;
}

int ReleaseSoftwareScreens()
{
    SoftwareScreens &ss = g_SoftwareScreens;
    MEMIMG *images[] = {&ss.Screen, &ss.Work, &ss.WorkAlpha, &ss.BlendWeights};
    // Images that fail the validity test are skipped, so a screen that was only partly made can
    // still be released.
    for (MEMIMG *image : images)
        if (IsMemImageValid(image))
            FreeMemImage(image);
    ss.DrawTarget = nullptr;
    ss.BlendImage = nullptr;
    return 0;
}

int ProbeDirect3D9()
{
    GraphicsDevice &g = g_GraphicsDevice;
    // Adapters are listed only once per process.
    if (g.AdaptersEnumerated)
        return 0;
    IDirect3D9 *d3d = g.Direct3D;
    HMODULE module = nullptr;
    // Once the system is initialised the live Direct3D object is used; before that, d3d9.dll is
    // loaded just to list adapters and is released with its object afterwards.
    if (!(g_System.Initialised && d3d != nullptr)) {
        module = LoadLibraryA("d3d9.dll");
        if (module == nullptr)
            return AppendLog("d3d9.dll の読み込みに失敗しました\n");
        Direct3DCreate9Func create = (Direct3DCreate9Func)(void *)GetProcAddress(module, "Direct3DCreate9");
        d3d = create ? create(SDK_VERSION) : nullptr;
    }
    if (d3d != nullptr) {
        g.AdapterCount = d3d->GetAdapterCount();
        // AdapterCount keeps the full count, but only the first MAX_ADAPTERS identifiers are
        // stored.
        for (UINT i = 0; i < g.AdapterCount && i < (UINT)MAX_ADAPTERS; ++i)
            d3d->GetAdapterIdentifier(i, 0, &g.Adapters[i]);
    }
    if (module != nullptr) {
        if (d3d != nullptr)
            d3d->Release();
        FreeLibrary(module);
    }
    // The flag is set even when no Direct3D object could be made, so later calls return at once.
    g.AdaptersEnumerated = 1;
    return 0;
}

int HasDirect3DDevice() { return g_GraphicsDevice.Device != nullptr; }
int IsDirect3DInUse() { return g_ScreenSettings.Direct3DInUse; }

} // namespace Vornel
