// A running Direct3D engine with the recording proxy in place of the
// device, and read-backs from the real device.
#pragma once

#include "../VnGraphicsTestKit.h"
#include "../VnRecordingDevice.h"

#include <functional>

namespace VnTest {

// Each test calls StartWithProxy itself, so it can set engine hooks first. real_ keeps the device
// that the proxy wraps. Every read-back helper queries real_ directly, so reading state adds
// nothing to the proxy's record.
class D3DStateTest : public GraphicsEngineTest {
protected:
    // Starts the engine (the test's hooks set first) and installs the proxy.
    void StartWithProxy()
    {
        // ASSERT returns from this function at once, so if the engine fails to start or is not
        // using Direct3D, the proxy is never installed and proxy_ stays null for RemoveProxy.
        ASSERT_EQ(0, Vornel::StartEngine());
        ASSERT_EQ(1, Vornel::g_ScreenSettings.Direct3DInUse);
        // Taken before the swap, while g_GraphicsDevice.Device is still the real device.
        real_ = Vornel::g_GraphicsDevice.Device;
        proxy_ = new RecordingDevice(real_);
        Vornel::SwapDeviceForTest(proxy_);
    }
    // Puts the real device back (before anything stops the engine).
    void RemoveProxy()
    {
        // Lets a test remove the proxy early, for example before StopAndReadLog, without TearDown
        // doing the work a second time.
        if (proxy_ == nullptr)
            return;
        // Pending vertices are drawn while the proxy is still installed, so none are left queued
        // once it is gone.
        Vornel::FlushVertexBatch();
        // All eight stages are unbound on the real device, so it holds none of the textures that
        // are released below.
        for (DWORD s = 0; s < 8; ++s)
            real_->SetTexture(s, nullptr);
        Vornel::SwapDeviceForTest(real_);
        // The proxy is released only after the engine has its real device back.
        proxy_->Release();
        proxy_ = nullptr;
        for (IDirect3DTexture9 *t : textures_)
            t->Release();
        textures_.clear();
    }
    void TearDown() override
    {
        // The real device must be back in place before the base class stops the engine.
        RemoveProxy();
        GraphicsEngineTest::TearDown();
    }

    // A small texture owned by the test.
    IDirect3DTexture9 *MakeTexture()
    {
        IDirect3DTexture9 *texture = nullptr;
        // Created on real_, so the proxy records no call. The texture is kept in textures_ and
        // released in RemoveProxy, so a test must not release it itself.
        EXPECT_EQ(D3D_OK, real_->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr));
        textures_.push_back(texture);
        return texture;
    }

    // The value stays 0 if the query fails.
    DWORD RenderState(D3DRENDERSTATETYPE state)
    {
        DWORD value = 0;
        real_->GetRenderState(state, &value);
        return value;
    }
    DWORD SamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type)
    {
        DWORD value = 0;
        real_->GetSamplerState(sampler, type, &value);
        return value;
    }
    DWORD StageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type)
    {
        DWORD value = 0;
        real_->GetTextureStageState(stage, type, &value);
        return value;
    }
    IDirect3DBaseTexture9 *BoundTexture(DWORD stage)
    {
        IDirect3DBaseTexture9 *texture = nullptr;
        real_->GetTexture(stage, &texture);
        // GetTexture adds a reference. It is dropped at once, so the returned pointer is for
        // comparison only and holds no reference of its own.
        if (texture != nullptr)
            texture->Release();
        return texture;
    }
    Vornel::Matrix4 Transform(D3DTRANSFORMSTATETYPE state)
    {
        Vornel::Matrix4 m;
        // The device writes its D3DMATRIX straight into m.m.
        real_->GetTransform(state, (D3DMATRIX *)m.m);
        return m;
    }

    // A texture image of the test's pixels (0xAARRGGBB by position).
    int MakeImage(int w, int h, const std::function<uint32_t(int, int)> &pixel)
    {
        Vornel::BASEIMAGE picture = {};
        EXPECT_EQ(0, Vornel::AllocBaseImageArgb32(w, h, &picture));
        // Rows are stepped by picture.pitch in bytes and columns by 4-byte pixels, and each pixel
        // gets pixel(x, y).
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ((uint32_t *)((uint8_t *)picture.pixels + (ptrdiff_t)y * picture.pitch))[x] = pixel(x, y);
        const int image = Vornel::MakeImageFromPixels(&picture, nullptr, 0, 0, 0);
        // The base image is disposed whether or not a handle was made. A failed handle is -1.
        Vornel::DisposeBaseImage(&picture);
        EXPECT_NE(-1, image);
        return image;
    }
    // The back buffer's pixels (X8R8G8B8) of the top-left w x h.
    std::vector<uint32_t> ReadBack(int w, int h)
    {
        std::vector<uint32_t> pixels;
        D3DSURFACE_DESC desc;
        // Reads whatever g_GraphicsDevice.RenderTarget currently is, which need not be the back
        // buffer.
        IDirect3DSurface9 *target = Vornel::g_GraphicsDevice.RenderTarget, *copy = nullptr;
        target->GetDesc(&desc);
        // GetRenderTargetData needs a system-memory surface of the target's size and format. If
        // one cannot be made, the result is empty.
        if (FAILED(real_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                      nullptr)))
            return pixels;
        D3DLOCKED_RECT locked;
        // If the copy or the lock fails, the vector stays empty. The top byte of each pixel is
        // masked off because X8R8G8B8 leaves it undefined.
        if (SUCCEEDED(real_->GetRenderTargetData(target, copy)) && SUCCEEDED(copy->LockRect(&locked, nullptr, 0))) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    pixels.push_back(((const uint32_t *)((const uint8_t *)locked.pBits + y * locked.Pitch))[x] &
                                     0x00FFFFFF);
            copy->UnlockRect();
        }
        copy->Release();
        return pixels;
    }

    RecordingDevice *proxy_ = nullptr;
    IDirect3DDevice9 *real_ = nullptr;
    std::vector<IDirect3DTexture9 *> textures_;
};

inline void ExpectMatrixNear(const Vornel::Matrix4 &want, const Vornel::Matrix4 &got, float tolerance)
{
    // A tolerance of 0 demands equal elements. The element index is printed with any failure.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(want.m[i], got.m[i], tolerance) << "element " << i;
}

} // namespace VnTest
