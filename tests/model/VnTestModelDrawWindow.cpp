// Model draw states on a real Direct3D device: the calls in their order
// with the record's values, seen through the recording proxy.
#include "VnModelBuilder.h"
#include "../graphics/VnRecordingDevice.h"
#include "../graphics/images/VnImagesTestKit.h"
#include "model/VnModelInternal.h"

#include <string.h>

using namespace Vornel;
using namespace VnImagesTest;

namespace {

VnTest::RecordingDevice *g_Proxy;

IDirect3DDevice9 *WrapInProxy(IDirect3DDevice9 *device)
{
    g_Proxy = VnTest::RecordingDevice::TakeOver(device);
    return g_Proxy;
}

class ModelDrawWindow : public ImagesWindowTest {
protected:
    void StartWithProxy()
    {
        g_Proxy = nullptr;
        g_DeviceTestHooks.WrapNewDevice = WrapInProxy;
        ASSERT_NO_FATAL_FAILURE(Start(PATH_9EX));
        ASSERT_NE(nullptr, g_Proxy);
    }
    void TearDown() override
    {
        ImagesWindowTest::TearDown();
        g_Proxy = nullptr;
    }
    // Index of the named call with those leading arguments from the index on, or -1.
    static int FindCall(const std::string &name, uint32_t a, int from, uint32_t b = 0xFFFFFFFFu)
    {
        for (size_t i = (size_t)from; i < g_Proxy->Calls.size(); ++i) {
            const VnTest::DeviceCall &c = g_Proxy->Calls[i];
            if (c.Name == name && c.A == a && (b == 0xFFFFFFFFu || c.B == b))
                return (int)i;
        }
        return -1;
    }
};

uint32_t Bits(float f)
{
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

TEST_F(ModelDrawWindow, DrawStatesInOrder)
{
    ASSERT_NO_FATAL_FAILURE(StartWithProxy());
    for (uint8_t wireframe : {1, 0}) {
        SCOPED_TRACE(wireframe);
        ModelDrawSettings settings = {};
        settings.depthTest = 1;
        settings.depthWrite = 0;
        settings.depthFunc = D3DCMP_GREATEREQUAL;
        settings.depthBias = 0.25f;
        settings.wireframe = wireframe;
        settings.anisotropy = 4;
        EXPECT_EQ(0, SetTextureFilterMode(1));
        g_DeviceStateCache.Force = 1; // every cached setter sends: the order shows
        for (int stage = 0; stage < 4; ++stage)
            g_DeviceStateCache.SamplerAnisotropy[stage] = 0; // sent only on a change
        g_Proxy->Clear();
        EXPECT_EQ(0, SetModelDrawStates(&settings));
        g_DeviceStateCache.Force = 0;
        int at = FindCall("SetRenderState", D3DRS_ZENABLE, 0);
        ASSERT_GE(at, 0) << g_Proxy->Names();
        EXPECT_EQ(1u, g_Proxy->Calls[at].B);
        const struct {
            const char *name;
            uint32_t a, b, value;
        } steps[] = {
            {"SetRenderState", D3DRS_ZWRITEENABLE, 0xFFFFFFFFu, 0},
            {"SetRenderState", D3DRS_ZFUNC, 0xFFFFFFFFu, D3DCMP_GREATEREQUAL},
            {"SetRenderState", D3DRS_DEPTHBIAS, 0xFFFFFFFFu, Bits(0.25f)},
            {"SetRenderState", D3DRS_SHADEMODE, 0xFFFFFFFFu, D3DSHADE_GOURAUD},
            {"SetSamplerState", 0, D3DSAMP_MAXANISOTROPY, 4},
            {"SetSamplerState", 1, D3DSAMP_MAXANISOTROPY, 4},
            {"SetSamplerState", 2, D3DSAMP_MAXANISOTROPY, 4},
            {"SetRenderState", D3DRS_FILLMODE, 0xFFFFFFFFu, wireframe ? (uint32_t)D3DFILL_WIREFRAME : (uint32_t)D3DFILL_SOLID},
        };
        for (const auto &s : steps) {
            SCOPED_TRACE(std::string(s.name) + " " + std::to_string(s.a));
            const int next = FindCall(s.name, s.a, at + 1, s.b);
            ASSERT_GT(next, at) << g_Proxy->Names();
            const VnTest::DeviceCall &c = g_Proxy->Calls[next];
            EXPECT_EQ(s.value, s.b == 0xFFFFFFFFu ? c.B : c.C);
            at = next;
        }
        EXPECT_EQ(-1, FindCall("SetSamplerState", 3, 0, D3DSAMP_MAXANISOTROPY));
        // The scene is open and lights were synced before the depth states.
        EXPECT_EQ(1, g_DeviceStateCache.SceneOpen);
        const int lighting = FindCall("SetRenderState", D3DRS_LIGHTING, 0);
        EXPECT_GE(lighting, 0);
        EXPECT_LT(lighting, FindCall("SetRenderState", D3DRS_ZENABLE, 0));
        // A model draw sets a sampler's filter itself; the next filter
        // setting, though unchanged, reaches the device again.
        EXPECT_EQ(-1, g_DeviceStateCache.FilterMode);
        SetSamplerFilterCached(0, SAMPLER_FILTER_MAG, D3DTEXF_POINT);
        g_Proxy->Clear();
        const int32_t stages = g_DeviceStateCache.Applied.StageCount;
        g_DeviceStateCache.Applied.StageCount = 1; // the filters go to the stages in use
        EXPECT_EQ(0, SetTextureFilterMode(1));
        g_DeviceStateCache.Applied.StageCount = stages;
        EXPECT_EQ(D3DTEXF_LINEAR, g_Proxy->LastValue("SetSamplerState", 0, D3DSAMP_MAGFILTER));
    }
}

} // namespace
