// Model draw states and material stages on a real Direct3D device, seen
// through the recording proxy: the calls in their order with the record's
// values, the shader constants and sampler 5 of a toon material, and the
// white texture made on first use.
#include "VnModelBuilder.h"
#include "../graphics/VnRecordingDevice.h"
#include "../graphics/images/VnImagesTestKit.h"
#include "model/VnModelInternal.h"

#include <string.h>

#include <vector>

using namespace Vornel;
using namespace VnImagesTest;

namespace {

// Set by WrapInProxy when the device is created, and cleared before each start and at teardown so
// a test never reads a proxy left over from an earlier test.
VnTest::RecordingDevice *g_Proxy;

// Installed as the device hook: the newly made device is handed to the recording proxy, and the
// proxy is returned in its place, so every engine call on the device is recorded before it reaches
// Direct3D.
IDirect3DDevice9 *WrapInProxy(IDirect3DDevice9 *device)
{
    g_Proxy = VnTest::RecordingDevice::TakeOver(device);
    return g_Proxy;
}

class ModelDrawWindow : public ImagesWindowTest {
protected:
    // The hook must be in place before Start, because the wrap happens when the device is created.
    // The final check shows the hook actually ran. Callers wrap this in ASSERT_NO_FATAL_FAILURE
    // because a void helper's failed assertion only ends the helper.
    void StartWithProxy()
    {
        g_Proxy = nullptr;
        g_DeviceTestHooks.WrapNewDevice = WrapInProxy;
        ASSERT_NO_FATAL_FAILURE(Start(PATH_9EX));
        ASSERT_NE(nullptr, g_Proxy);
    }
    // Models are released before the window and device go away. The default texture handles are
    // then zeroed so the next test makes them again on first use instead of holding handles from a
    // destroyed device.
    void TearDown() override
    {
        VnModelTest::ReleaseAllModels();
        ImagesWindowTest::TearDown();
        g_ModelLists.defaultWhiteTexture = g_ModelLists.defaultToonTexture = g_ModelLists.defaultRampTexture = 0;
        g_Proxy = nullptr;
    }
    // Index of the named call with those leading arguments from the index on, or -1.
    static int FindCall(const std::string &name, uint32_t a, int from, uint32_t b = 0xFFFFFFFFu)
    {
        // Scanning starts at from, so chained searches enforce call order. A b of 0xFFFFFFFF
        // matches any second argument. For example, ("SetSamplerState", 3, 0,
        // D3DSAMP_MAXANISOTROPY) matches only stage 3's anisotropy call.
        for (size_t i = (size_t)from; i < g_Proxy->Calls.size(); ++i) {
            const VnTest::DeviceCall &c = g_Proxy->Calls[i];
            if (c.Name == name && c.A == a && (b == 0xFFFFFFFFu || c.B == b))
                return (int)i;
        }
        return -1;
    }
};

// Render states carry a float as its bit pattern in a DWORD, so the expected depth bias is
// compared as bits. memcpy copies the bits without breaking aliasing rules.
uint32_t Bits(float f)
{
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

TEST_F(ModelDrawWindow, DrawStatesInOrder)
{
    ASSERT_NO_FATAL_FAILURE(StartWithProxy());
    // Both wireframe values are run so the last step sees each fill mode.
    for (uint8_t wireframe : {1, 0}) {
        SCOPED_TRACE(wireframe);
        ModelDrawSettings settings = {};
        settings.depthTest = 1;
        settings.depthWrite = 0;
        settings.depthFunc = D3DCMP_GREATEREQUAL;
        settings.depthBias = 0.25f;
        settings.wireframe = wireframe;
        settings.anisotropy = 4;
        // A known filter mode is set first, so the -1 checked further down can only come from
        // SetModelDrawStates.
        EXPECT_EQ(0, SetTextureFilterMode(1));
        g_DeviceStateCache.Force = 1; // every cached setter sends: the order shows
        for (int stage = 0; stage < 4; ++stage)
            g_DeviceStateCache.SamplerAnisotropy[stage] = 0; // sent only on a change
        g_Proxy->Clear();
        EXPECT_EQ(0, SetModelDrawStates(&settings));
        g_DeviceStateCache.Force = 0;
        // The depth enable call anchors the chain. Each later step must come after the one before
        // it.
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
        // A b of 0xFFFFFFFF marks a render state, whose value is in B. Otherwise the step is a
        // sampler state: B holds the state type and C holds the value.
        for (const auto &s : steps) {
            SCOPED_TRACE(std::string(s.name) + " " + std::to_string(s.a));
            const int next = FindCall(s.name, s.a, at + 1, s.b);
            ASSERT_GT(next, at) << g_Proxy->Names();
            const VnTest::DeviceCall &c = g_Proxy->Calls[next];
            EXPECT_EQ(s.value, s.b == 0xFFFFFFFFu ? c.B : c.C);
            at = next;
        }
        // Only stages 0 to 2 receive anisotropy.
        EXPECT_EQ(-1, FindCall("SetSamplerState", 3, 0, D3DSAMP_MAXANISOTROPY));
        // The scene is open and lights were synced before the depth states.
        EXPECT_EQ(1, g_DeviceStateCache.SceneOpen);
        const int lighting = FindCall("SetRenderState", D3DRS_LIGHTING, 0);
        EXPECT_GE(lighting, 0);
        EXPECT_LT(lighting, FindCall("SetRenderState", D3DRS_ZENABLE, 0));
        // A model draw sets a sampler's filter itself; the next filter
        // setting, though unchanged, reaches the device again.
        EXPECT_EQ(-1, g_DeviceStateCache.FilterMode);
        // The cache now holds point filtering for stage 0, yet the filter mode of -1 still forces
        // the next SetTextureFilterMode to send linear.
        SetSamplerFilterCached(0, SAMPLER_FILTER_MAG, D3DTEXF_POINT);
        g_Proxy->Clear();
        const int32_t stages = g_DeviceStateCache.Applied.StageCount;
        // The stage count is narrowed so only stage 0 receives filters, and the saved count is put
        // back right after.
        g_DeviceStateCache.Applied.StageCount = 1; // the filters go to the stages in use
        EXPECT_EQ(0, SetTextureFilterMode(1));
        g_DeviceStateCache.Applied.StageCount = stages;
        EXPECT_EQ(D3DTEXF_LINEAR, g_Proxy->LastValue("SetSamplerState", 0, D3DSAMP_MAGFILTER));
    }
}

TEST_F(ModelDrawWindow, ToonShaderStagesAndConstants)
{
    ASSERT_NO_FATAL_FAILURE(StartWithProxy());
    VnModelTest::ModelSpec spec;
    spec.textureCount = 1;
    const ModelBaseHandle base = VnModelTest::BuildModelBase(spec);
    InstanceMeshState *state = &VnModelTest::Instance(VnModelTest::BuildModelInstance(base))->frameStates[0].meshStates[0];
    InstanceMaterialState &m = state->material;
    m.baseMaterial = &VnModelTest::Base(base)->materials[0];
    m.baseMaterial->kind = 2;
    // With these texture indices, stages 3 and 4 get the default toon and ramp textures, as the
    // checks below show.
    m.toonTexture = -1;
    m.specularRampTexture = -2;
    m.toonScale = 4.0f;
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    memcpy(m.toonColour, colour, sizeof colour);
    InstanceFrameState *frame = state->frameState;
    frame->textureTransformOn = 1;
    // Element i holds i, so the uploaded vertex constants show which elements land: the expected
    // {0,4,8,12},{1,5,9,13} are the first two columns of this storage.
    for (int i = 0; i < 16; ++i)
        frame->textureMatrix.m[i] = (float)i;
    StageStateBlock block = {};
    block.TextureFactor = 0xFFFFFFFFu;
    // This colour must still be in place after the bind, which makes the white texture on first
    // use.
    ChooseTransparentColor(1, 2, 3);
    g_Proxy->Clear();
    BindMaterialTextures(&block, state, 1, 1);
    EXPECT_EQ(5, block.StageCount);
    EXPECT_TRUE(IsValidImage(g_ModelLists.defaultWhiteTexture)) << "made on first use";
    EXPECT_EQ((uintptr_t)(INT_PTR)g_ModelLists.defaultWhiteTexture, block.Stages[0].Texture);
    EXPECT_EQ((uintptr_t)(INT_PTR)g_ModelLists.defaultToonTexture, block.Stages[3].Texture);
    EXPECT_EQ((uintptr_t)(INT_PTR)g_ModelLists.defaultRampTexture, block.Stages[4].Texture);
    EXPECT_EQ(0x00010203u, g_DrawSettings.Transparency.TransparentColor & 0xFFFFFF) << "restored";
    float vs[2][4] = {}, ps[3][4] = {};
    // The constants are read back from the real device, which bypasses the proxy's record.
    g_Proxy->Real()->GetVertexShaderConstantF(88, vs[0], 2);
    g_Proxy->Real()->GetPixelShaderConstantF(6, ps[0], 3);
    const float columns[2][4] = {{0, 4, 8, 12}, {1, 5, 9, 13}};
    EXPECT_EQ(0, memcmp(columns, vs, sizeof vs));
    // The first row is the toon colour. With toonScale 4, the second row is 1/4 = 0.25 in every
    // lane.
    const float pixel[3][4] = {{0.25f, 0.5f, 0.75f, 1.0f}, {0.25f, 0.25f, 0.25f, 0.25f}, {-1, -1, -1, -1}};
    EXPECT_EQ(0, memcmp(pixel, ps, sizeof ps));
    // Each constant range is uploaded once per bind.
    EXPECT_EQ(1, g_Proxy->Count("SetVertexShaderConstantF", 88, 2));
    EXPECT_EQ(1, g_Proxy->Count("SetPixelShaderConstantF", 6, 3));
    // Sampler 5 must hold the luminance volume with linear filtering and clamped addressing on all
    // three axes.
    const int texture5 = FindCall("SetTexture", 5, 0);
    ASSERT_GE(texture5, 0);
    EXPECT_EQ((uintptr_t)g_GraphicsDevice.LuminanceVolume, g_Proxy->Calls[texture5].P);
    IDirect3DDevice9 *real = g_Proxy->Real();
    const struct {
        D3DSAMPLERSTATETYPE state;
        DWORD value;
    } sampler5[] = {{D3DSAMP_MAGFILTER, D3DTEXF_LINEAR}, {D3DSAMP_MINFILTER, D3DTEXF_LINEAR},
                    {D3DSAMP_MIPFILTER, D3DTEXF_LINEAR}, {D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP},
                    {D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP}, {D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP}};
    for (const auto &s5 : sampler5) {
        DWORD value = 0;
        real->GetSamplerState(5, s5.state, &value);
        EXPECT_EQ(s5.value, value) << s5.state;
    }
    // Without a transform the identity columns.
    frame->textureTransformOn = 0;
    BindMaterialTextures(&block, state, 1, 1);
    g_Proxy->Real()->GetVertexShaderConstantF(88, vs[0], 2);
    const float identity[2][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}};
    EXPECT_EQ(0, memcmp(identity, vs, sizeof vs));
}

// Real lights through the engine's calls and SyncLightsToDevice: the list
// is lit from the device's records and mirror, with the x87 precision the
// device leaves, and gives the bits of a run at full precision.
TEST_F(ModelDrawWindow, LightingFromTheDevicesLights)
{
    ASSERT_NO_FATAL_FAILURE(StartWithProxy());
    // A directional light is added and synced first, so the software lighting has a device light
    // to read.
    ASSERT_GE(AddDirectionalLight(0.3f, -0.8f, 0.5f), 0);
    ASSERT_EQ(0, SyncLightsToDevice());
    ASSERT_GE(g_DrawSettings.Lights.Table.DeviceLightCount, 1);
    VnModelTest::ModelSpec spec;
    spec.meshes[0].vertexCount = 6;
    spec.meshes[0].lists[0].vertexCount = 6;
    ModelTriangleList *list = &VnModelTest::Base(VnModelTest::BuildModelBase(spec))->triangleLists[0];
    ASSERT_EQ(1, BuildTriangleListAttributeArray(list));
    const size_t bytes = (size_t)list->attributeBlockSize * list->vertexCount;
    uint8_t *array = (uint8_t *)list->attributeArray;
    // The unlit attribute bytes are saved so the second run starts from the same input.
    const std::vector<uint8_t> start(array, array + bytes);
    LightVerticesInSoftware(list, 1, nullptr);
    const std::vector<uint8_t> onDevice(array, array + bytes);
    EXPECT_NE(start, onDevice);
    // The array is restored and lit again under control word 0x037F. The saved word is written
    // back afterwards. The second run must match the first byte for byte.
    memcpy(array, start.data(), bytes);
    const uint16_t word = ReadX87ControlWord();
    WriteX87ControlWord(0x037F);
    LightVerticesInSoftware(list, 1, nullptr);
    WriteX87ControlWord(word);
    EXPECT_EQ(onDevice, std::vector<uint8_t>(array, array + bytes));
    // Lit: some vertex's first pair holds a light sum above zero.
    float largest = 0.0f;
    for (int i = 0; i < list->vertexCount; ++i) {
        // The float at byte 48 of each block is the value this test treats as the light sum.
        const float sum = VnModelTest::FloatAt(array, (size_t)list->attributeBlockSize * i + 48);
        largest = sum > largest ? sum : largest;
    }
    EXPECT_GT(largest, 0.0f);
}

// The fixed path on a device without the temporary register: a kind-1
// material's stages reach the device, and the override's address and
// filter modes reach sampler 0.
TEST_F(ModelDrawWindow, FixedStagesWithoutTemporaryRegister)
{
    // The cap is cleared before Start so the device is created reporting no TSS temporary
    // argument, which the next assertion confirms.
    g_DeviceTestHooks.CapsClearPrimitiveMisc = D3DPMISCCAPS_TSSARGTEMP;
    ASSERT_NO_FATAL_FAILURE(StartWithProxy());
    ASSERT_EQ(0, g_GraphicsDevice.TssArgTempSupported);
    VnModelTest::ModelSpec spec;
    spec.textureCount = 1;
    const ModelBaseHandle base = VnModelTest::BuildModelBase(spec);
    ModelInstance *instance = VnModelTest::Instance(VnModelTest::BuildModelInstance(base));
    InstanceMeshState *state = &instance->frameStates[0].meshStates[0];
    InstanceMaterialState &m = state->material;
    m.baseMaterial = &VnModelTest::Base(base)->materials[0];
    m.baseMaterial->kind = 1;
    m.hasDiffuseTexture = 1;
    m.diffuseTexture = 0;
    m.toonTexture = -1;
    m.specularRampTexture = -2;
    m.toonBlend = 0;
    m.specularBlend = 1;
    state->blendMode = 0;
    TextureOverride &o = instance->textureOverrides[0];
    o.hasUserImage = 1;
    // The override's user image is the white texture, so sampler 0's address and filter modes come
    // from the override.
    o.userImage = GetModelWhiteTexture();
    o.addressU = D3DTADDRESS_MIRROR;
    o.addressV = D3DTADDRESS_WRAP;
    o.filterMode = 2;
    StageStateBlock block = {};
    block.TextureFactor = 0xFFFFFFFFu;
    block.SrcBlend = block.DestBlend = block.BlendOp = -1;
    // Kind 1 with toon and specular blending yields four stages, with the last one disabled.
    BindMaterialTextures(&block, state, 0, 1);
    ASSERT_EQ(4, block.StageCount);
    IDirect3DDevice9 *real = g_Proxy->Real();
    auto stage = [&](DWORD s, D3DTEXTURESTAGESTATETYPE type) {
        DWORD value = 0;
        real->GetTextureStageState(s, type, &value);
        return value;
    };
    auto sampler = [&](DWORD s, D3DSAMPLERSTATETYPE type) {
        DWORD value = 0;
        real->GetSamplerState(s, type, &value);
        return value;
    };
    EXPECT_EQ((DWORD)D3DTOP_MODULATE, stage(0, D3DTSS_COLOROP));
    EXPECT_EQ((DWORD)D3DTOP_BLENDTEXTUREALPHA, stage(1, D3DTSS_COLOROP));
    // Without the temporary register, the ramp is added in stage 2 and not combined through a
    // temporary.
    EXPECT_EQ((DWORD)D3DTOP_ADD, stage(2, D3DTSS_COLOROP)) << "no temporary: the ramp is added";
    EXPECT_EQ((DWORD)D3DTOP_DISABLE, stage(3, D3DTSS_COLOROP));
    EXPECT_EQ((DWORD)D3DTADDRESS_MIRROR, sampler(0, D3DSAMP_ADDRESSU));
    EXPECT_EQ((DWORD)D3DTADDRESS_WRAP, sampler(0, D3DSAMP_ADDRESSV));
    // Filter mode 2 of the override gives anisotropic magnification and linear mip filtering on
    // sampler 0.
    EXPECT_EQ((DWORD)D3DTEXF_ANISOTROPIC, sampler(0, D3DSAMP_MAGFILTER));
    EXPECT_EQ((DWORD)D3DTEXF_LINEAR, sampler(0, D3DSAMP_MIPFILTER));
    // Specular is forced off for the toon kinds on this path.
    DWORD specular = 1;
    // The value starts at 1, so reading 0 shows the device actually holds specular off.
    real->GetRenderState(D3DRS_SPECULARENABLE, &specular);
    EXPECT_EQ(0u, specular);
}

} // namespace
