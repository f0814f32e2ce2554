// A test-only IDirect3DDevice9 that forwards every call to the real device
// and records the state, texture, transform, scene and draw calls with
// their arguments, so that tests can see what was sent and when.
#pragma once

#include "graphics/VnGraphicsInternal.h"

#include <string>
#include <vector>

namespace VnTest {

// One record per noted call. Which fields carry data depends on the call, so a test reads only the
// fields that its call's note fills; the rest keep their zero defaults.
struct DeviceCall {
    std::string Name;
    // For example, SetRenderState stores the state in A and the value in B, while SetSamplerState
    // and SetTextureStageState store the stage in A, the type in B and the value in C.
    uint32_t A = 0, B = 0, C = 0; // the call's leading arguments
    // Kept as an integer and never AddRef'd, so it serves only to compare identities, such as
    // whether SetTexture got the texture a test created.
    uintptr_t P = 0;              // a pointer argument (texture, surface, data)
    // Filled only by NoteSetTransform; every other record leaves it zeroed.
    Vornel::Matrix4 M = {};       // SetTransform's matrix
    // Filled only by NoteSetViewport, as a copy of the caller's struct.
    D3DVIEWPORT9 Viewport = {};
    // Holds vertex count times stride bytes taken from the caller's pointer, and stays empty when
    // the draw passed null data.
    std::vector<uint8_t> Vertices; // a copy of the drawn vertices (DrawPrimitiveUP, DrawIndexedPrimitiveUP)
    // Each index is widened to 32 bits whether the draw used 16- or 32-bit indices, so tests
    // compare values without knowing the format.
    std::vector<uint32_t> Indices; // a copy of DrawIndexedPrimitiveUP's indices
};

// The IUnknown part of a forwarding proxy: a count of its own; the last
// Release releases the real object and answers the real object's count.
template <class Interface> class ForwardingUnknown : public Interface {
public:
    // Takes the caller's pointer without AddRef, so the proxy adopts one reference that the caller
    // already holds; refs_ starts at 1 for whoever created the proxy.
    explicit ForwardingUnknown(Interface *real) : real_(real) {}
    // Forwarded as is: the pointer handed back is the real object's, so calls made through it
    // bypass the proxy and are not noted.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override
    {
        return real_->QueryInterface(riid, object);
    }
    // Counts only the proxy's own references; the real object's count is left alone.
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        if (--refs_ > 0)
            return (ULONG)refs_;
        // Read before delete this, because real_ is a member and is gone once the object is
        // deleted.
        const ULONG realLeft = real_->Release();
        // Release is the only place a proxy is destroyed; the protected destructor keeps outside
        // code from deleting it directly.
        delete this;
        return realLeft;
    }

protected:
    virtual ~ForwardingUnknown() = default;
    // The single real reference this proxy owns, given up exactly once, by the Release that drops
    // refs_ to zero.
    Interface *real_;
    long refs_ = 1;
};

// Declared ahead because RecordingSwapChain::Present calls owner_->Add, which is defined only once
// RecordingDevice is complete.
class RecordingDevice;

// The device's swap chain as the engine holds it: presentations are noted
// as "PresentSwapChain" among the device's calls.
class RecordingSwapChain final : public ForwardingUnknown<IDirect3DSwapChain9> {
public:
    // GetSwapChain passes in the reference the real device handed out, so the proxy owns it from
    // then on; owner_ is not reference-counted, so Present must not run after the device proxy is
    // gone.
    RecordingSwapChain(IDirect3DSwapChain9 *real, RecordingDevice *owner) : ForwardingUnknown(real), owner_(owner) {}

    // Only declared here and defined after RecordingDevice, because its body needs the complete
    // owner type.
    inline HRESULT STDMETHODCALLTYPE Present(const RECT *source, const RECT *destination, HWND window,
                                             const RGNDATA *dirty, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetFrontBufferData(IDirect3DSurface9 *surface) override
    {
        return real_->GetFrontBufferData(surface);
    }
    HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9 **surface) override
    {
        return real_->GetBackBuffer(index, type, surface);
    }
    HRESULT STDMETHODCALLTYPE GetRasterStatus(D3DRASTER_STATUS *status) override
    {
        return real_->GetRasterStatus(status);
    }
    HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE *mode) override { return real_->GetDisplayMode(mode); }
    // Returns the real device, not the recording proxy, so calls made through the pointer it gives
    // are not noted.
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **device) override { return real_->GetDevice(device); }
    HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS *parameters) override
    {
        return real_->GetPresentParameters(parameters);
    }

private:
    RecordingDevice *owner_;
};

// The vertex and pixel shader stages take the same calls, so one recorder
// writes both. A set is noted under its call's name with the first register
// and the count; the boolean constants only where noteBool holds.
#define VN_RECORD_SHADER_CONSTANTS(Stage, Kind, Value, note)                                                  \
    HRESULT STDMETHODCALLTYPE Set##Stage##ShaderConstant##Kind(UINT first, const Value *data, UINT count) override \
    {                                                                                                         \
        if (note)                                                                                             \
            Add("Set" #Stage "ShaderConstant" #Kind, first, count);                                           \
        return real_->Set##Stage##ShaderConstant##Kind(first, data, count);                                   \
    }                                                                                                         \
    HRESULT STDMETHODCALLTYPE Get##Stage##ShaderConstant##Kind(UINT first, Value *data, UINT count) override  \
    {                                                                                                         \
        return real_->Get##Stage##ShaderConstant##Kind(first, data, count);                                   \
    }
// Generates one stage's shader calls: Create and Get pass straight through, SetShader notes the
// shader in P with A, B and C at zero, and the three constant kinds come from the macro above. The
// note argument is evaluated inside each generated method, so passing the field NoteBoolConstants
// reads its current value on every call, and a test can switch it mid-run.
#define VN_RECORD_SHADER_STAGE(Stage, noteBool)                                                               \
    HRESULT STDMETHODCALLTYPE Create##Stage##Shader(const DWORD *code, IDirect3D##Stage##Shader9 **shader) override \
    {                                                                                                         \
        return real_->Create##Stage##Shader(code, shader);                                                    \
    }                                                                                                         \
    HRESULT STDMETHODCALLTYPE Set##Stage##Shader(IDirect3D##Stage##Shader9 *shader) override                  \
    {                                                                                                         \
        Add("Set" #Stage "Shader", 0, 0, 0, shader);                                                          \
        return real_->Set##Stage##Shader(shader);                                                             \
    }                                                                                                         \
    HRESULT STDMETHODCALLTYPE Get##Stage##Shader(IDirect3D##Stage##Shader9 **shader) override                 \
    {                                                                                                         \
        return real_->Get##Stage##Shader(shader);                                                             \
    }                                                                                                         \
    VN_RECORD_SHADER_CONSTANTS(Stage, F, float, true)                                                         \
    VN_RECORD_SHADER_CONSTANTS(Stage, I, int, true)                                                           \
    VN_RECORD_SHADER_CONSTANTS(Stage, B, WINBOOL, noteBool)

// Stands between the engine and the real device. Each forwarded method first notes the call
// through a Note helper or Add into Calls, then either returns a configured failure or passes the
// call on. Tests configure the Fail fields, run engine code, then query Calls with Count, Find,
// LastValue or Names.
class RecordingDevice final : public ForwardingUnknown<IDirect3DDevice9> {
public:
    // AddRef here means the proxy holds its own real reference, and whoever passed the pointer
    // still owns theirs.
    explicit RecordingDevice(IDirect3DDevice9 *real) : ForwardingUnknown(real) { real_->AddRef(); }
    // Puts a proxy in place of a device the engine owns: the engine's
    // reference becomes the proxy's, so the engine's final Release of it
    // ends the real device too (and answers the real device's count).
    static RecordingDevice *TakeOver(IDirect3DDevice9 *real)
    {
        // The constructor raises the real count, for example from 1 to 2, and the Release below
        // brings it back to 1. The engine's pointer then stands for the proxy's count of 1, so its
        // final Release reaches the real device.
        RecordingDevice *proxy = new RecordingDevice(real);
        real->Release();
        return proxy;
    }

    // In call order; only Add appends to it and only Clear() empties it, so indices from Find stay
    // valid until then.
    std::vector<DeviceCall> Calls;
    // SetViewport is still noted before it fails, so the failed attempt shows up in Calls.
    HRESULT FailSetViewport = 0; // non-zero: SetViewport returns it unsent
    // Non-zero: SetRenderState of FailRenderState returns it, noted but unsent.
    HRESULT FailRenderStateWith = 0;
    // Looked at only while FailRenderStateWith is non-zero; the default is the enum's force-dword
    // value.
    D3DRENDERSTATETYPE FailRenderState = D3DRS_FORCE_DWORD;
    // Read on each vertex-stage boolean-constant call; the pixel stage never notes its boolean
    // constants, whatever this holds.
    bool NoteBoolConstants = false; // off: SetVertexShaderConstantB is not noted
    HRESULT FailCreateRenderTarget = 0; // non-zero: CreateRenderTarget returns it
    // Non-zero: the buffer creations return it, after FailBuffersAfter of them succeeded.
    HRESULT FailCreateVertexBuffer = 0, FailCreateIndexBuffer = 0;
    // Shared by both buffer kinds but compared with each kind's own counter. With FailBuffersAfter
    // 2, the first two vertex buffers reach the device and the third fails; the counter stays at
    // 2, so every later one fails too.
    int FailBuffersAfter = 0;
    // Raised before forwarding, so a creation the real device rejects still counts.
    int VertexBuffersCreated = 0, IndexBuffersCreated = 0; // calls that reached the device
    // Values below zero leave new textures alone; the value goes to memset, which writes it as a
    // single byte.
    int FillNewTextures = -1; // 0 to 255: written into every lockable level of a new texture
    // Present is still noted before answering, so a test sees the attempt whatever this returns.
    HRESULT PresentResult = 0; // non-zero: Present answers it unsent (success codes included)

    // Overloads the device's six-argument Clear by arity: this one empties the log, while the
    // other forwards a real clear.
    void Clear() { Calls.clear(); }
    // Hands out the raw pointer without AddRef; the proxy keeps owning it.
    IDirect3DDevice9 *Real() const { return real_; }
    // Calls of that name, optionally with the first (and second) argument.
    int Count(const std::string &name) const { return CountIf(name, false, 0, false, 0); }
    int Count(const std::string &name, uint32_t a) const { return CountIf(name, true, a, false, 0); }
    int Count(const std::string &name, uint32_t a, uint32_t b) const { return CountIf(name, true, a, true, b); }
    // Index of the first call of that name from the index on, or -1.
    int Find(const std::string &name, int from = 0) const
    {
        // A negative from becomes a huge size_t, so the loop never runs and -1 comes back, as it
        // also does for any from past the end. Find(b, Find(a) + 1) looks for b after the first a.
        for (size_t i = (size_t)from; i < Calls.size(); ++i)
            if (Calls[i].Name == name)
                return (int)i;
        return -1;
    }
    // The value of the last SetRenderState / SetSamplerState /
    // SetTextureStageState call for that state, or -1 when none.
    int64_t LastValue(const std::string &name, uint32_t a, uint32_t b = 0xFFFFFFFFu) const
    {
        // Counts down from size-1 to 0 and runs zero times on an empty log without wrapping.
        for (size_t i = Calls.size(); i-- > 0;) {
            const DeviceCall &c = Calls[i];
            if (c.Name != name || c.A != a)
                continue;
            if (b == 0xFFFFFFFFu)
                return c.B;
            if (c.B == b)
                return c.C;
        }
        return -1;
    }
    // Meant for failure messages: each record becomes "Name(A,B,C) " followed by a space, and P,
    // M, Viewport, Vertices and Indices are left out.
    std::string Names() const
    {
        std::string all;
        for (const DeviceCall &c : Calls)
            all += c.Name + "(" + std::to_string(c.A) + "," + std::to_string(c.B) + "," + std::to_string(c.C) + ") ";
        return all;
    }

    HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override
    {
        return real_->TestCooperativeLevel();
    }
    UINT STDMETHODCALLTYPE GetAvailableTextureMem() override
    {
        return real_->GetAvailableTextureMem();
    }
    HRESULT STDMETHODCALLTYPE EvictManagedResources() override
    {
        return real_->EvictManagedResources();
    }
    HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** ppD3D9) override
    {
        return real_->GetDirect3D(ppD3D9);
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* pCaps) override
    {
        return real_->GetDeviceCaps(pCaps);
    }
    HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override
    {
        return real_->GetDisplayMode(iSwapChain, pMode);
    }
    HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS *pParameters) override
    {
        return real_->GetCreationParameters(pParameters);
    }
    HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) override
    {
        return real_->SetCursorProperties(XHotSpot, YHotSpot, pCursorBitmap);
    }
    void STDMETHODCALLTYPE SetCursorPosition(int X, int Y, DWORD Flags) override
    {
        return real_->SetCursorPosition(X, Y, Flags);
    }
    WINBOOL STDMETHODCALLTYPE ShowCursor(WINBOOL bShow) override
    {
        return real_->ShowCursor(bShow);
    }
    HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters, IDirect3DSwapChain9** pSwapChain) override
    {
        return real_->CreateAdditionalSwapChain(pPresentationParameters, pSwapChain);
    }
    HRESULT STDMETHODCALLTYPE GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override
    {
        IDirect3DSwapChain9 *chain = nullptr;
        // Each call wraps the chain in a new proxy, so two calls give two different pointers, and
        // each one owns the reference this call obtained.
        const HRESULT hr = real_->GetSwapChain(iSwapChain, &chain);
        *pSwapChain = SUCCEEDED(hr) ? new RecordingSwapChain(chain, this) : nullptr;
        return hr;
    }
    UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override
    {
        return real_->GetNumberOfSwapChains();
    }
    // Passed through without a note, so tests of device loss see no Reset in Calls.
    HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override
    {
        return real_->Reset(pPresentationParameters);
    }
    // Noted as "Present", while swap-chain presentations are noted as "PresentSwapChain", so tests
    // can tell the two paths apart.
    HRESULT STDMETHODCALLTYPE Present(const RECT *src_rect, const RECT *dst_rect, HWND dst_window_override, const RGNDATA *dirty_region) override
    {
        Add("Present");
        if (PresentResult != 0)
            return PresentResult;
        return real_->Present(src_rect, dst_rect, dst_window_override, dirty_region);
    }
    HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) override
    {
        return real_->GetBackBuffer(iSwapChain, iBackBuffer, Type, ppBackBuffer);
    }
    HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override
    {
        return real_->GetRasterStatus(iSwapChain, pRasterStatus);
    }
    HRESULT STDMETHODCALLTYPE SetDialogBoxMode(WINBOOL bEnableDialogs) override
    {
        return real_->SetDialogBoxMode(bEnableDialogs);
    }
    void STDMETHODCALLTYPE SetGammaRamp(UINT swapchain_idx, DWORD flags, const D3DGAMMARAMP *ramp) override
    {
        return real_->SetGammaRamp(swapchain_idx, flags, ramp);
    }
    void STDMETHODCALLTYPE GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) override
    {
        return real_->GetGammaRamp(iSwapChain, pRamp);
    }
    HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override
    {
        // Noted before creating, so a creation that fails is still recorded, with width in A,
        // height in B and format in C.
        Add("CreateTexture", Width, Height, (uint32_t)Format);
        const HRESULT result = real_->CreateTexture(Width, Height, Levels, Usage, Format, Pool, ppTexture, pSharedHandle);
        // Filled only after success, since *ppTexture holds a texture only then.
        if (SUCCEEDED(result) && FillNewTextures >= 0)
            FillLockableLevels(*ppTexture);
        return result;
    }
    HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture, HANDLE* pSharedHandle) override
    {
        return real_->CreateVolumeTexture(Width, Height, Depth, Levels, Usage, Format, Pool, ppVolumeTexture, pSharedHandle);
    }
    HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override
    {
        return real_->CreateCubeTexture(EdgeLength, Levels, Usage, Format, Pool, ppCubeTexture, pSharedHandle);
    }
    // Buffer creations are counted but never put into Calls.
    HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool, IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override
    {
        // Checked before the counter rises, so a creation refused here does not count as created.
        if (FailCreateVertexBuffer != 0 && VertexBuffersCreated >= FailBuffersAfter)
            return FailCreateVertexBuffer;
        ++VertexBuffersCreated;
        return real_->CreateVertexBuffer(Length, Usage, FVF, Pool, ppVertexBuffer, pSharedHandle);
    }
    HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override
    {
        if (FailCreateIndexBuffer != 0 && IndexBuffersCreated >= FailBuffersAfter)
            return FailCreateIndexBuffer;
        ++IndexBuffersCreated;
        return real_->CreateIndexBuffer(Length, Usage, Format, Pool, ppIndexBuffer, pSharedHandle);
    }
    HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, WINBOOL Lockable, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override
    {
        // Fails every call for as long as the field stays non-zero; no count is kept.
        if (FailCreateRenderTarget != 0)
            return FailCreateRenderTarget;
        return real_->CreateRenderTarget(Width, Height, Format, MultiSample, MultisampleQuality, Lockable, ppSurface, pSharedHandle);
    }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, WINBOOL Discard, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override
    {
        return real_->CreateDepthStencilSurface(Width, Height, Format, MultiSample, MultisampleQuality, Discard, ppSurface, pSharedHandle);
    }
    HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9 *src_surface, const RECT *src_rect, IDirect3DSurface9 *dst_surface, const POINT *dst_point) override
    {
        return real_->UpdateSurface(src_surface, src_rect, dst_surface, dst_point);
    }
    HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* pSourceTexture, IDirect3DBaseTexture9* pDestinationTexture) override
    {
        return real_->UpdateTexture(pSourceTexture, pDestinationTexture);
    }
    HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override
    {
        return real_->GetRenderTargetData(pRenderTarget, pDestSurface);
    }
    HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) override
    {
        return real_->GetFrontBufferData(iSwapChain, pDestSurface);
    }
    HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9 *src_surface, const RECT *src_rect, IDirect3DSurface9 *dst_surface, const RECT *dst_rect, D3DTEXTUREFILTERTYPE filter) override
    {
        // Noted before forwarding, so the record exists even when the real StretchRect fails.
        NoteStretchRect(src_surface, src_rect, dst_surface, dst_rect, filter);
        return real_->StretchRect(src_surface, src_rect, dst_surface, dst_rect, filter);
    }
    HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR color) override
    {
        return real_->ColorFill(surface, rect, color);
    }
    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override
    {
        return real_->CreateOffscreenPlainSurface(Width, Height, Format, Pool, ppSurface, pSharedHandle);
    }
    HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override
    {
        // A holds the index and P the surface, which may be null when a slot is unbound.
        NoteSetRenderTarget(RenderTargetIndex, pRenderTarget);
        return real_->SetRenderTarget(RenderTargetIndex, pRenderTarget);
    }
    HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override
    {
        return real_->GetRenderTarget(RenderTargetIndex, ppRenderTarget);
    }
    HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override
    {
        return real_->SetDepthStencilSurface(pNewZStencil);
    }
    HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override
    {
        return real_->GetDepthStencilSurface(ppZStencilSurface);
    }
    HRESULT STDMETHODCALLTYPE BeginScene() override
    {
        // Begin and end are both noted, so a test can check that a draw's index from Find lies
        // between them.
        NoteBeginScene();
        return real_->BeginScene();
    }
    HRESULT STDMETHODCALLTYPE EndScene() override
    {
        NoteEndScene();
        return real_->EndScene();
    }
    HRESULT STDMETHODCALLTYPE Clear(DWORD rect_count, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override
    {
        // Passed through without a note; only the zero-argument Clear touches the log.
        return real_->Clear(rect_count, rects, flags, color, z, stencil);
    }
    HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) override
    {
        // The matrix is copied into the record at call time, so later changes to the caller's
        // matrix do not reach the log.
        NoteSetTransform(state, matrix);
        return real_->SetTransform(state, matrix);
    }
    HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override
    {
        return real_->GetTransform(State, pMatrix);
    }
    HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) override
    {
        return real_->MultiplyTransform(state, matrix);
    }
    HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9 *viewport) override
    {
        // Noted first and only then possibly failed, so the record always shows what the engine
        // asked for.
        NoteSetViewport(viewport);
        return FailSetViewport != 0 ? FailSetViewport : real_->SetViewport(viewport);
    }
    HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* pViewport) override
    {
        return real_->GetViewport(pViewport);
    }
    HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9 *material) override
    {
        NoteSetMaterial(material);
        return real_->SetMaterial(material);
    }
    HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9* pMaterial) override
    {
        return real_->GetMaterial(pMaterial);
    }
    HRESULT STDMETHODCALLTYPE SetLight(DWORD index, const D3DLIGHT9 *light) override
    {
        NoteSetLight(index, light);
        return real_->SetLight(index, light);
    }
    HRESULT STDMETHODCALLTYPE GetLight(DWORD Index, D3DLIGHT9 *light) override
    {
        return real_->GetLight(Index, light);
    }
    HRESULT STDMETHODCALLTYPE LightEnable(DWORD Index, WINBOOL Enable) override
    {
        NoteLightEnable(Index, Enable);
        return real_->LightEnable(Index, Enable);
    }
    HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD Index, WINBOOL* pEnable) override
    {
        return real_->GetLightEnable(Index, pEnable);
    }
    HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD index, const float *plane) override
    {
        return real_->SetClipPlane(index, plane);
    }
    HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD Index, float* pPlane) override
    {
        return real_->GetClipPlane(Index, pPlane);
    }
    HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override
    {
        // Noted before the failure check, so a refused state still appears, and LastValue reports
        // it even though the device never got it.
        NoteSetRenderState(State, Value);
        if (FailRenderStateWith != 0 && State == FailRenderState)
            return FailRenderStateWith;
        return real_->SetRenderState(State, Value);
    }
    HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override
    {
        return real_->GetRenderState(State, pValue);
    }
    HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) override
    {
        return real_->CreateStateBlock(Type, ppSB);
    }
    HRESULT STDMETHODCALLTYPE BeginStateBlock() override
    {
        return real_->BeginStateBlock();
    }
    HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9** ppSB) override
    {
        return real_->EndStateBlock(ppSB);
    }
    HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9 *clip_status) override
    {
        return real_->SetClipStatus(clip_status);
    }
    HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9* pClipStatus) override
    {
        return real_->GetClipStatus(pClipStatus);
    }
    HRESULT STDMETHODCALLTYPE GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override
    {
        return real_->GetTexture(Stage, ppTexture);
    }
    HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override
    {
        // The stage goes in A and the texture pointer in P; unbinding notes a P of zero.
        NoteSetTexture(Stage, pTexture);
        return real_->SetTexture(Stage, pTexture);
    }
    HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override
    {
        return real_->GetTextureStageState(Stage, Type, pValue);
    }
    HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override
    {
        NoteSetTextureStageState(Stage, Type, Value);
        // Stage, type and value go in A, B and C, the layout LastValue's three-key form expects.
        return real_->SetTextureStageState(Stage, Type, Value);
    }
    HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override
    {
        return real_->GetSamplerState(Sampler, Type, pValue);
    }
    HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override
    {
        NoteSetSamplerState(Sampler, Type, Value);
        return real_->SetSamplerState(Sampler, Type, Value);
    }
    HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* pNumPasses) override
    {
        return real_->ValidateDevice(pNumPasses);
    }
    HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT palette_idx, const PALETTEENTRY *entries) override
    {
        return real_->SetPaletteEntries(palette_idx, entries);
    }
    HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT PaletteNumber, PALETTEENTRY* pEntries) override
    {
        return real_->GetPaletteEntries(PaletteNumber, pEntries);
    }
    HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT PaletteNumber) override
    {
        return real_->SetCurrentTexturePalette(PaletteNumber);
    }
    HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT *PaletteNumber) override
    {
        return real_->GetCurrentTexturePalette(PaletteNumber);
    }
    HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT *rect) override
    {
        NoteSetScissorRect(rect);
        return real_->SetScissorRect(rect);
    }
    HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* pRect) override
    {
        return real_->GetScissorRect(pRect);
    }
    HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(WINBOOL bSoftware) override
    {
        return real_->SetSoftwareVertexProcessing(bSoftware);
    }
    WINBOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override
    {
        return real_->GetSoftwareVertexProcessing();
    }
    HRESULT STDMETHODCALLTYPE SetNPatchMode(float nSegments) override
    {
        return real_->SetNPatchMode(nSegments);
    }
    float STDMETHODCALLTYPE GetNPatchMode() override
    {
        return real_->GetNPatchMode();
    }
    HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override
    {
        // Draws from bound buffers pass through without a note; only the user-pointer draws below
        // are recorded.
        return real_->DrawPrimitive(PrimitiveType, StartVertex, PrimitiveCount);
    }
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE arg0, INT BaseVertexIndex, UINT MinVertexIndex, UINT NumVertices, UINT startIndex, UINT primCount) override
    {
        return real_->DrawIndexedPrimitive(arg0, BaseVertexIndex, MinVertexIndex, NumVertices, startIndex, primCount);
    }
    HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE primitive_type, UINT primitive_count, const void *data, UINT stride) override
    {
        // The vertex count comes from the primitive type: a triangle list of 2 primitives needs 6
        // vertices, so with stride 24 the record copies 144 bytes.
        NoteDrawUP("DrawPrimitiveUP", primitive_type, primitive_count, data, stride,
                   UpVertexCount(primitive_type, primitive_count), nullptr, D3DFMT_UNKNOWN);
        return real_->DrawPrimitiveUP(primitive_type, primitive_count, data, stride);
    }
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE primitive_type, UINT min_vertex_idx, UINT vertex_count, UINT primitive_count, const void *index_data, D3DFORMAT index_format, const void *data, UINT stride) override
    {
        // The copy starts at vertex 0 and covers everything up to the highest one the draw may
        // reach: with min_vertex_idx 4 and vertex_count 4, eight vertices are copied.
        NoteDrawUP("DrawIndexedPrimitiveUP", primitive_type, primitive_count, data, stride, min_vertex_idx + vertex_count,
                   index_data, index_format);
        return real_->DrawIndexedPrimitiveUP(primitive_type, min_vertex_idx, vertex_count, primitive_count, index_data, index_format, data, stride);
    }
    HRESULT STDMETHODCALLTYPE ProcessVertices(UINT SrcStartIndex, UINT DestIndex, UINT VertexCount, IDirect3DVertexBuffer9* pDestBuffer, IDirect3DVertexDeclaration9* pVertexDecl, DWORD Flags) override
    {
        return real_->ProcessVertices(SrcStartIndex, DestIndex, VertexCount, pDestBuffer, pVertexDecl, Flags);
    }
    HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements, IDirect3DVertexDeclaration9 **declaration) override
    {
        return real_->CreateVertexDeclaration(elements, declaration);
    }
    HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override
    {
        // Vertex declarations pass through without a note, while SetFVF below is noted.
        return real_->SetVertexDeclaration(pDecl);
    }
    HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override
    {
        return real_->GetVertexDeclaration(ppDecl);
    }
    HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) override
    {
        NoteSetFVF(FVF);
        return real_->SetFVF(FVF);
    }
    HRESULT STDMETHODCALLTYPE GetFVF(DWORD* pFVF) override
    {
        return real_->GetFVF(pFVF);
    }
    // The vertex stage's boolean constants are noted only while NoteBoolConstants is true at the
    // moment of the call.
    VN_RECORD_SHADER_STAGE(Vertex, NoteBoolConstants)
    HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes, UINT Stride) override
    {
        // Stream and index buffer bindings pass through without a note.
        return real_->SetStreamSource(StreamNumber, pStreamData, OffsetInBytes, Stride);
    }
    HRESULT STDMETHODCALLTYPE GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* OffsetInBytes, UINT* pStride) override
    {
        return real_->GetStreamSource(StreamNumber, ppStreamData, OffsetInBytes, pStride);
    }
    HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT StreamNumber, UINT Divider) override
    {
        return real_->SetStreamSourceFreq(StreamNumber, Divider);
    }
    HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT StreamNumber, UINT* Divider) override
    {
        return real_->GetStreamSourceFreq(StreamNumber, Divider);
    }
    HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* pIndexData) override
    {
        return real_->SetIndices(pIndexData);
    }
    HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9** ppIndexData) override
    {
        return real_->GetIndices(ppIndexData);
    }
    // Passing false means the pixel stage's boolean constants are never noted; its float and
    // integer constants always are.
    VN_RECORD_SHADER_STAGE(Pixel, false)
    HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT handle, const float *segment_count, const D3DRECTPATCH_INFO *patch_info) override
    {
        return real_->DrawRectPatch(handle, segment_count, patch_info);
    }
    HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT handle, const float *segment_count, const D3DTRIPATCH_INFO *patch_info) override
    {
        return real_->DrawTriPatch(handle, segment_count, patch_info);
    }
    HRESULT STDMETHODCALLTYPE DeletePatch(UINT Handle) override
    {
        return real_->DeletePatch(Handle);
    }
    HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override
    {
        return real_->CreateQuery(Type, ppQuery);
    }

private:
    // A and B take part in the match only when their use flag is set, which is how the three Count
    // overloads share one loop.
    int CountIf(const std::string &name, bool useA, uint32_t a, bool useB, uint32_t b) const
    {
        int n = 0;
        for (const DeviceCall &c : Calls)
            if (c.Name == name && (!useA || c.A == a) && (!useB || c.B == b))
                ++n;
        return n;
    }
    // A marker in a new texture, so that a test sees whether the engine
    // cleared it afterwards.
    void FillLockableLevels(IDirect3DTexture9 *texture)
    {
        // Each level is locked, filled and unlocked on its own. A level whose description or lock
        // fails is skipped, so it keeps whatever the device put there.
        for (DWORD level = 0; level < texture->GetLevelCount(); ++level) {
            D3DSURFACE_DESC desc;
            D3DLOCKED_RECT lock;
            // The || stops early, so LockRect is not tried when GetLevelDesc fails, and UnlockRect
            // runs only for levels that were locked.
            if (FAILED(texture->GetLevelDesc(level, &desc)) || FAILED(texture->LockRect(level, &lock, nullptr, 0)))
                continue;
            const bool dxt = desc.Format >= D3DFMT_DXT1 && desc.Format <= D3DFMT_DXT5;
            // In these compressed formats one pitch-wide row holds a band of four pixel rows, so
            // the row count is rounded up: a height of 6 gives 2 rows.
            const UINT rows = dxt ? (desc.Height + 3) / 4 : desc.Height;
            for (UINT y = 0; y < rows; ++y)
                memset((uint8_t *)lock.pBits + (size_t)y * lock.Pitch, FillNewTextures, (size_t)lock.Pitch);
            texture->UnlockRect(level);
        }
    }
    // Lets RecordingSwapChain::Present call the private Add.
    friend class RecordingSwapChain;
    // Returns a reference to the stored record so that a Note helper can fill its extra fields.
    // That reference becomes invalid at the next push_back, which may move the vector, so each
    // helper must finish with it before anything else is added.
    DeviceCall &Add(const char *name, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, const void *p = nullptr)
    {
        DeviceCall call;
        call.Name = name;
        call.A = a;
        call.B = b;
        call.C = c;
        call.P = (uintptr_t)p;
        Calls.push_back(call);
        return Calls.back();
    }
    void NoteStretchRect(IDirect3DSurface9 *src, const RECT *, IDirect3DSurface9 *dst, const RECT *, D3DTEXTUREFILTERTYPE f)
    {
        // A holds the filter, B holds 1 when a source surface was given, and P holds the
        // destination; both rectangles are dropped.
        Add("StretchRect", (uint32_t)f, src != nullptr ? 1u : 0u, 0, dst);
    }
    void NoteSetRenderTarget(DWORD index, IDirect3DSurface9 *surface) { Add("SetRenderTarget", index, 0, 0, surface); }
    void NoteBeginScene() { Add("BeginScene"); }
    void NoteEndScene() { Add("EndScene"); }
    void NoteSetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix)
    {
        DeviceCall &c = Add("SetTransform", (uint32_t)state);
        // Fills M's array by reading sizeof c.M.m bytes straight from the caller's D3DMATRIX.
        memcpy(c.M.m, matrix, sizeof c.M.m);
    }
    // The viewport is copied by value into the record that Add returns.
    void NoteSetViewport(const D3DVIEWPORT9 *viewport) { Add("SetViewport").Viewport = *viewport; }
    // Only the fact of the call is kept, not the material's contents.
    void NoteSetMaterial(const D3DMATERIAL9 *) { Add("SetMaterial"); }
    // The light's index goes in A and its type in B; the rest of the light is not kept.
    void NoteSetLight(DWORD index, const D3DLIGHT9 *light) { Add("SetLight", index, (uint32_t)light->Type); }
    void NoteLightEnable(DWORD index, WINBOOL enable) { Add("LightEnable", index, (uint32_t)enable); }
    void NoteSetRenderState(D3DRENDERSTATETYPE state, DWORD value) { Add("SetRenderState", (uint32_t)state, value); }
    void NoteSetTexture(DWORD stage, IDirect3DBaseTexture9 *texture) { Add("SetTexture", stage, 0, 0, texture); }
    void NoteSetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
    {
        Add("SetTextureStageState", stage, (uint32_t)type, value);
    }
    void NoteSetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
    {
        Add("SetSamplerState", sampler, (uint32_t)type, value);
    }
    void NoteSetScissorRect(const RECT *rect)
    {
        // Left, top and right are kept and bottom is not; negative coordinates wrap to large
        // unsigned values.
        Add("SetScissorRect", (uint32_t)rect->left, (uint32_t)rect->top, (uint32_t)rect->right);
    }
    // A: primitive type, B: primitive count, C: stride; the index count
    // follows from the type and count as the vertex count of a plain draw does.
    void NoteDrawUP(const char *name, D3DPRIMITIVETYPE type, UINT count, const void *data, UINT stride, UINT vertices,
                    const void *indices, D3DFORMAT indexFormat)
    {
        DeviceCall &call = Add(name, (uint32_t)type, count, stride, data);
        // Copied at call time, since the caller's memory may change once the draw returns.
        if (data != nullptr)
            call.Vertices.assign((const uint8_t *)data, (const uint8_t *)data + (size_t)vertices * stride);
        if (indices == nullptr)
            return;
        // The index count follows the same rule as a plain draw's vertex count: a triangle strip
        // of 4 primitives reads 6 indices. They are read as 16-bit unless the format is
        // D3DFMT_INDEX32.
        const UINT n = UpVertexCount(type, count);
        for (UINT i = 0; i < n; ++i)
            call.Indices.push_back(indexFormat == D3DFMT_INDEX32 ? ((const uint32_t *)indices)[i]
                                                                 : ((const uint16_t *)indices)[i]);
    }
    // A line strip of 3 primitives needs 4 vertices and a line list of 3 needs 6. Any type not
    // listed falls to count + 2, so a strip of 0 primitives still reports 2.
    static UINT UpVertexCount(D3DPRIMITIVETYPE type, UINT count)
    {
        switch (type) {
        case D3DPT_POINTLIST: return count;
        case D3DPT_LINELIST: return count * 2;
        case D3DPT_LINESTRIP: return count + 1;
        case D3DPT_TRIANGLELIST: return count * 3;
        default: return count + 2; // strips and fans
        }
    }
    // The FVF code goes in A, so Count("SetFVF", code) finds each use of a given layout.
    void NoteSetFVF(DWORD fvf) { Add("SetFVF", fvf); }
};

#undef VN_RECORD_SHADER_STAGE
#undef VN_RECORD_SHADER_CONSTANTS

HRESULT STDMETHODCALLTYPE RecordingSwapChain::Present(const RECT *source, const RECT *destination, HWND window,
                                                     const RGNDATA *dirty, DWORD flags)
{
    // The flags go in A. PresentResult is not checked here, so a swap-chain presentation always
    // reaches the real swap chain.
    owner_->Add("PresentSwapChain", flags);
    return real_->Present(source, destination, window, dirty, flags);
}

} // namespace VnTest
