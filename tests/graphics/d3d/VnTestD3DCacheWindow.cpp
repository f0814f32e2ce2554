// The device state cache on the real device: every setter sends only on a
// change, answers as it should without a device, and the re-send and
// initial-state operations leave the device as the cache says.
#include "VnD3DStateKit.h"

using namespace Vornel;

namespace {

// Fixture with no members of its own. The tests use the base's proxy_, whose Calls list records
// device calls, and real_, which is read back to see what the device actually holds.
class D3DCacheWindow : public VnTest::D3DStateTest {};

// One row per cached setter. The row gives the argument to pass, the render state and DWORD the
// device should end up with, the answer expected with no device, and the cache field that must
// hold the argument.
struct SetterCase {
    const char *name;
    int (*set)(int);
    int value;
    D3DRENDERSTATETYPE state; // D3DRS_FORCE_DWORD: no device state
    // The value the device must hold, which can differ from the argument. In the cull rows,
    // argument 1 sends D3DCULL_CCW and argument 2 sends D3DCULL_CW.
    DWORD sent;
    // The no-device answer is -1 for the depth, fill and blend-side setters and 0 for the rest, so
    // both conventions are pinned.
    int noDeviceResult;
    // Null where the row checks no cache field (depth bias and fog colour). Otherwise the field
    // must equal the argument, not the mapped device value.
    int32_t DeviceStateCache::*field;
};

// SetBias and SetFogColour adapt uint32_t setters to the int(*)(int) slot. The cast keeps the bit
// pattern unchanged, so sent equals value.
int SetBias(int value) { return SetDepthBiasState((uint32_t)value); }
int SetFogColour(int value) { return UpdateFogColorState((uint32_t)value); }
// SetBlendWords fixes the second and third words at 0, so only the first varies between calls.
int SetBlendWords(int value) { return SetBlendModeState(value, 0, 0); }

// NONE is not a state any setter sends, so a row using it can never match a recorded
// SetRenderState call.
const D3DRENDERSTATETYPE NONE = D3DRS_FORCE_DWORD;

// Each value must differ from what the cache holds after StartWithProxy. Otherwise the first call
// in the test below would send nothing and the count of one would fail.
const SetterCase SETTERS[] = {
    {"depth test", SetDepthTestEnable, 1, D3DRS_ZENABLE, TRUE, -1, &DeviceStateCache::DepthTest},
    {"depth write", SetDepthWriteEnable, 1, D3DRS_ZWRITEENABLE, TRUE, -1, &DeviceStateCache::DepthWrite},
    {"depth compare", SetDepthCompareFunc, D3DCMP_ALWAYS, D3DRS_ZFUNC, D3DCMP_ALWAYS, -1, &DeviceStateCache::DepthFunc},
    {"depth bias", SetBias, 0x3E800000, D3DRS_DEPTHBIAS, 0x3E800000, -1, nullptr},
    {"fill", SetFillModeState, D3DFILL_WIREFRAME, D3DRS_FILLMODE, D3DFILL_WIREFRAME, -1, &DeviceStateCache::FillMode},
    {"cull 1", SetCullModeCached, 1, D3DRS_CULLMODE, D3DCULL_CCW, 0, &DeviceStateCache::CullMode},
    {"cull 2", SetCullModeCached, 2, D3DRS_CULLMODE, D3DCULL_CW, 0, &DeviceStateCache::CullMode},
    {"shade", SetShadeModeCached, D3DSHADE_GOURAUD, D3DRS_SHADEMODE, D3DSHADE_GOURAUD, 0, &DeviceStateCache::ShadeMode},
    {"specular", SetSpecularEnableCached, 1, D3DRS_SPECULARENABLE, TRUE, 0, &DeviceStateCache::SpecularEnable},
    {"diffuse source", SetDiffuseMaterialSourceCached, 1, D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1, 0,
     &DeviceStateCache::DiffuseMaterialSource},
    {"specular source", SetSpecularMaterialSourceCached, 1, D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2, 0,
     &DeviceStateCache::SpecularMaterialSource},
    {"lighting", SetLightingCached, 1, D3DRS_LIGHTING, TRUE, 0, &DeviceStateCache::Lighting},
    {"fog enable", UpdateFogEnableState, 1, D3DRS_FOGENABLE, TRUE, 0, &DeviceStateCache::FogEnable},
    {"fog mode", UpdateFogVertexMode, 1, D3DRS_FOGVERTEXMODE, D3DFOG_EXP, 0, &DeviceStateCache::FogVertexMode},
    {"fog colour", SetFogColour, 0x123456, D3DRS_FOGCOLOR, 0x123456, 0, nullptr},
    {"blend words", SetBlendWords, 4, NONE, 0, -1, &DeviceStateCache::BlendMode},
    {"diffuse alpha use", SetDiffuseAlphaUse, 1, NONE, 0, -1, &DeviceStateCache::DiffuseAlphaUse},
    {"diffuse colour use", SetDiffuseColorUse, 1, NONE, 0, -1, &DeviceStateCache::DiffuseColorUse},
};

// Each row is called four times: once as a change, once unchanged, once under Force, and once with
// no device.
TEST_F(D3DCacheWindow, EverySetterSendsOnlyOnChangeAndAnswersWithoutADevice)
{
    StartWithProxy();
    DeviceStateCache &c = g_DeviceStateCache;
    for (const SetterCase &s : SETTERS) {
        SCOPED_TRACE(s.name);
        // Clearing the proxy and BlendDirty per row makes every count below belong to this row
        // alone.
        proxy_->Clear();
        c.BlendDirty = 0;
        EXPECT_EQ(0, s.set(s.value));
        // Setters without a render state only raise BlendDirty and leave the device work for
        // later.
        if (s.state == NONE) {
            EXPECT_EQ(0u, proxy_->Calls.size()) << proxy_->Names();
            EXPECT_EQ(1, c.BlendDirty);
        } else {
            EXPECT_EQ(1, proxy_->Count("SetRenderState", s.state)) << proxy_->Names();
            // A total of one SetRenderState means the setter sends nothing besides its own state.
            EXPECT_EQ(1, proxy_->Count("SetRenderState"));
            EXPECT_EQ(s.sent, RenderState(s.state));
        }
        if (s.field != nullptr) {
            EXPECT_EQ(s.value, c.*s.field);
        }
        // Same value again: no call, and BlendDirty stays 0. Both deferred and direct setters skip
        // unchanged values.
        proxy_->Clear();
        c.BlendDirty = 0;
        EXPECT_EQ(0, s.set(s.value));
        EXPECT_EQ(0u, proxy_->Calls.size()) << proxy_->Names();
        EXPECT_EQ(0, c.BlendDirty);
        // The force flag sends it again.
        c.Force = 1;
        s.set(s.value);
        // Force goes back to 0 at once; otherwise the next rows' unchanged calls would be sent.
        c.Force = 0;
        if (s.state != NONE) {
            EXPECT_EQ(1, proxy_->Count("SetRenderState", s.state));
        }
        // Without a device: the table's answer, nothing stored.
        SwapDeviceForTest(nullptr);
        // The value is s.value + 1, a change, so a skipped compare cannot explain the answer; it
        // comes from the missing device alone.
        EXPECT_EQ(s.noDeviceResult, s.set(s.value + 1));
        SwapDeviceForTest(proxy_);
        // The field still holds s.value, so the no-device call stored nothing.
        if (s.field != nullptr) {
            EXPECT_EQ(s.value, c.*s.field);
        }
    }
}

// The setters with their own rules: material compared as a whole, the
// ambient colour, lights and normalisation sent every time, the fog words
// only on a change (the shader flags of the fog mode too), and all of them
// answering 0 without a device.
TEST_F(D3DCacheWindow, MaterialLightAmbientAndFogSettersFollowTheirRules)
{
    StartWithProxy();
    // The fog-mode part expects a SetVertexShaderConstantB call, which is checked here with
    // programmable shaders in use.
    ASSERT_EQ(1, AreProgrammableShadersInUse());
    DeviceStateCache &c = g_DeviceStateCache;
    // Turns on recording of boolean constants, which the proxy otherwise does not note.
    proxy_->NoteBoolConstants = true;
    D3DMATERIAL9 m = {};
    m.Diffuse = {0.25f, 0.5f, 0.75f, 1.0f};
    m.Power = 3.0f;
    proxy_->Clear();
    // The second, identical material sends nothing, so only one SetMaterial is counted.
    EXPECT_EQ(0, SetMaterialCached(&m));
    EXPECT_EQ(0, SetMaterialCached(&m));
    EXPECT_EQ(1, proxy_->Count("SetMaterial"));
    m.Emissive.b = 0.125f; // the last colour counts too
    EXPECT_EQ(0, SetMaterialCached(&m));
    // Each of the two changes (emissive blue, then power) sends once: 1 + 2 = 3 calls.
    m.Power = 4.0f;
    EXPECT_EQ(0, SetMaterialCached(&m));
    EXPECT_EQ(3, proxy_->Count("SetMaterial"));
    D3DMATERIAL9 held = {};
    // Reading back from the real device shows the last material reached it, not only the cache.
    real_->GetMaterial(&held);
    EXPECT_EQ(0.125f, held.Emissive.b);
    EXPECT_EQ(4.0f, held.Power);

    // Sent every time: ambient, light, light switch, normalisation.
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Direction = D3DVECTOR{0.0f, 0.0f, 1.0f};
    proxy_->Clear();
    // Two identical passes; each setter counts 2 below, proving none of them compares.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(0, SetAmbientColorCached(0xFF102030));
        EXPECT_EQ(0, SetLightCached(7, &light));
        EXPECT_EQ(0, EnableLightCached(7, 1));
        EXPECT_EQ(0, SetNormalizeNormals(0));
    }
    EXPECT_EQ(2, proxy_->Count("SetRenderState", D3DRS_AMBIENT));
    EXPECT_EQ(2, proxy_->Count("SetLight", 7));
    EXPECT_EQ(2, proxy_->Count("LightEnable", 7, TRUE));
    EXPECT_EQ(2, proxy_->Count("SetRenderState", D3DRS_NORMALIZENORMALS));
    EXPECT_EQ(0u, RenderState(D3DRS_NORMALIZENORMALS));
    // The ambient colour is stored as floats: byte 0x10 of 0xFF102030 (the byte after alpha)
    // becomes 0x10 / 255.
    EXPECT_EQ(0x10 / 255.0f, c.Ambient[0]);

    // Fog words: only on a change; the mode's four shader flags go with it.
    ASSERT_EQ(0, UpdateFogVertexMode(3));
    ASSERT_EQ(0, UpdateFogDensityState(0.25f));
    ASSERT_EQ(0, UpdateFogRangeState(5.0f, 50.0f));
    proxy_->Clear();
    EXPECT_EQ(0, UpdateFogVertexMode(3));
    EXPECT_EQ(0, UpdateFogDensityState(0.25f));
    EXPECT_EQ(0, UpdateFogRangeState(5.0f, 50.0f));
    EXPECT_EQ(0u, proxy_->Calls.size()) << proxy_->Names();
    // Mode 2 differs from 3, so one render state plus one block of four booleans starting at
    // register 0 are sent.
    EXPECT_EQ(0, UpdateFogVertexMode(2));
    EXPECT_EQ(1, proxy_->Count("SetRenderState", D3DRS_FOGVERTEXMODE));
    EXPECT_EQ(1, proxy_->Count("SetVertexShaderConstantB", 0, 4));
    BOOL flags[4] = {};
    real_->GetVertexShaderConstantB(0, flags, 4);
    EXPECT_EQ(FALSE, flags[0]); // linear
    EXPECT_EQ(FALSE, flags[1]); // exp
    EXPECT_EQ(TRUE, flags[2]);  // exp2
    EXPECT_EQ(TRUE, flags[3]);  // any

    // Without a device: 0, nothing stored, nothing sent.
    proxy_->Clear();
    SwapDeviceForTest(nullptr);
    D3DMATERIAL9 other = m;
    other.Power = 9.0f;
    EXPECT_EQ(0, SetMaterialCached(&other));
    EXPECT_EQ(0, SetAmbientColorCached(0xFFFFFFFF));
    EXPECT_EQ(0, SetLightCached(8, &light));
    EXPECT_EQ(0, EnableLightCached(8, 1));
    EXPECT_EQ(0, SetNormalizeNormals(1));
    EXPECT_EQ(0, UpdateFogDensityState(0.5f));
    EXPECT_EQ(0, UpdateFogRangeState(1.0f, 2.0f));
    EXPECT_EQ(0, UpdateFogVertexMode(1));
    EXPECT_EQ(0, SetTextureTransformCached(1, &Mat4Identity, 0));
    EXPECT_EQ(0, ResetTexCoordIndices());
    SwapDeviceForTest(proxy_);
    EXPECT_EQ(0u, proxy_->Calls.size()) << proxy_->Names();
    // The cache keeps the values from before the swap: power 4 not 9, light 8 never enabled,
    // density 0.25 and start 5 from the baseline, and vertex mode 2.
    EXPECT_EQ(4.0f, c.Material.Power);
    EXPECT_EQ(0, c.LightEnabled[8]);
    EXPECT_EQ(0.25f, c.FogDensity);
    EXPECT_EQ(5.0f, c.FogStart);
    EXPECT_EQ(2, c.FogVertexMode);
}

// The cache is written before the device call: a failed call answers -1
// where the table says so (0 elsewhere) and is not tried again.
TEST_F(D3DCacheWindow, FailedCallKeepsTheNewValueAndIsNotRetried)
{
    StartWithProxy();
    DeviceStateCache &c = g_DeviceStateCache;
    // other is set first so that value is a real change; result is the expected answer when the
    // device call fails.
    struct Case {
        const char *name;
        int (*set)(int);
        D3DRENDERSTATETYPE state;
        int other, value, result;
        int32_t DeviceStateCache::*field;
    };
    // Shade, lighting and fog enable answer -1 on failure; depth write and cull answer 0 even
    // though the device refused.
    const Case cases[] = {
        {"shade", SetShadeModeCached, D3DRS_SHADEMODE, D3DSHADE_FLAT, D3DSHADE_GOURAUD, -1, &DeviceStateCache::ShadeMode},
        {"lighting", SetLightingCached, D3DRS_LIGHTING, 1, 0, -1, &DeviceStateCache::Lighting},
        {"fog enable", UpdateFogEnableState, D3DRS_FOGENABLE, 0, 1, -1, &DeviceStateCache::FogEnable},
        {"depth write", SetDepthWriteEnable, D3DRS_ZWRITEENABLE, 0, 1, 0, &DeviceStateCache::DepthWrite},
        {"cull", SetCullModeCached, D3DRS_CULLMODE, 0, 2, 0, &DeviceStateCache::CullMode},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Setting other first brings cache and device into agreement before the failure is armed.
        ASSERT_EQ(0, k.set(k.other));
        const DWORD before = RenderState(k.state);
        // The proxy fails SetRenderState for this state only, with D3DERR_INVALIDCALL.
        proxy_->FailRenderState = k.state;
        proxy_->FailRenderStateWith = D3DERR_INVALIDCALL;
        proxy_->Clear();
        EXPECT_EQ(k.result, k.set(k.value));
        // The new value is already in the cache although the device refused it.
        EXPECT_EQ(k.value, c.*k.field);
        EXPECT_EQ(before, RenderState(k.state)); // the device never got it
        // Repeating the value answers 0, and the single counted call is the failed one. The cache
        // sees no change, so there is no retry.
        EXPECT_EQ(0, k.set(k.value));
        EXPECT_EQ(1, proxy_->Count("SetRenderState", k.state)) << proxy_->Names();
        // The error code goes back to 0 before the next case arms its own state.
        proxy_->FailRenderStateWith = 0;
    }
    // The same for the fog colour and the ambient colour.
    ASSERT_EQ(0, UpdateFogColorState(0));
    proxy_->FailRenderState = D3DRS_FOGCOLOR;
    proxy_->FailRenderStateWith = D3DERR_INVALIDCALL;
    EXPECT_EQ(-1, UpdateFogColorState(0x00112233));
    EXPECT_EQ(0x00112233u, c.FogColor);
    // The error code is still armed; only the failing state moves to D3DRS_AMBIENT.
    proxy_->FailRenderState = D3DRS_AMBIENT;
    EXPECT_EQ(-1, SetAmbientColorCached(0xFF000000));
    proxy_->FailRenderStateWith = 0;
}

TEST_F(D3DCacheWindow, FiltersAnisotropyAndPerSamplerSetters)
{
    StartWithProxy();
    DeviceStateCache &c = g_DeviceStateCache;
    // One applied stage means only sampler 0 counts as in use, so mode filters touch sampler 0
    // alone.
    ASSERT_EQ(1, c.Applied.StageCount); // the untextured set-up of the start
    // Mode 1 gives LINEAR mag and min with no mip filter.
    ASSERT_EQ(0, SetTextureFilterMode(1));
    EXPECT_EQ((DWORD)D3DTEXF_LINEAR, SamplerState(0, D3DSAMP_MAGFILTER));
    EXPECT_EQ((DWORD)D3DTEXF_LINEAR, SamplerState(0, D3DSAMP_MINFILTER));
    EXPECT_EQ((DWORD)D3DTEXF_NONE, SamplerState(0, D3DSAMP_MIPFILTER));
    proxy_->Clear();
    // Modes 3 and -1 are rejected with -1, send nothing and leave FilterMode at 1.
    EXPECT_EQ(-1, SetTextureFilterMode(3));
    EXPECT_EQ(-1, SetTextureFilterMode(-1));
    EXPECT_EQ(0u, proxy_->Calls.size());
    EXPECT_EQ(1, c.FilterMode);
    // Mode 2 makes min ANISOTROPIC and mip LINEAR. Mag is already LINEAR, so exactly two sampler
    // calls on sampler 0.
    EXPECT_EQ(0, SetTextureFilterMode(2));
    EXPECT_EQ((DWORD)D3DTEXF_ANISOTROPIC, SamplerState(0, D3DSAMP_MINFILTER));
    EXPECT_EQ((DWORD)D3DTEXF_LINEAR, SamplerState(0, D3DSAMP_MIPFILTER));
    EXPECT_EQ(0, proxy_->Count("SetSamplerState", 1)); // sampler 1 is not in use
    EXPECT_EQ(2, proxy_->Count("SetSamplerState", 0)); // MAG stays LINEAR

    EXPECT_EQ(0, SetAnisotropyAllSamplers(4));
    EXPECT_EQ(4u, SamplerState(0, D3DSAMP_MAXANISOTROPY));
    proxy_->Clear();
    // Anisotropy 0 is stored and sent as 1, and only to sampler 0, the one in use.
    EXPECT_EQ(0, SetAnisotropyAllSamplers(0));
    EXPECT_EQ(1, proxy_->Count("SetSamplerState", 0, D3DSAMP_MAXANISOTROPY));
    EXPECT_EQ(1u, SamplerState(0, D3DSAMP_MAXANISOTROPY));
    EXPECT_EQ(1, c.Anisotropy);

    proxy_->Clear();
    // The second identical MAG is skipped and sampler 8 is ignored while still answering 0: 3
    // calls for MAG, MIN and MIP on sampler 3. Per-sampler filters also set FilterMode to 3.
    EXPECT_EQ(0, SetSamplerFilterCached(3, SAMPLER_FILTER_MAG, D3DTEXF_LINEAR));
    EXPECT_EQ(0, SetSamplerFilterCached(3, SAMPLER_FILTER_MAG, D3DTEXF_LINEAR));
    EXPECT_EQ(0, SetSamplerFilterCached(3, SAMPLER_FILTER_MIN, D3DTEXF_POINT));
    EXPECT_EQ(0, SetSamplerFilterCached(3, SAMPLER_FILTER_MIP, D3DTEXF_LINEAR));
    EXPECT_EQ(0, SetSamplerFilterCached(8, SAMPLER_FILTER_MAG, D3DTEXF_POINT));
    EXPECT_EQ(3u, proxy_->Calls.size()) << proxy_->Names();
    EXPECT_EQ((DWORD)D3DTEXF_LINEAR, SamplerState(3, D3DSAMP_MAGFILTER));
    EXPECT_EQ((DWORD)D3DTEXF_POINT, SamplerState(3, D3DSAMP_MINFILTER));
    EXPECT_EQ((DWORD)D3DTEXF_LINEAR, SamplerState(3, D3DSAMP_MIPFILTER));
    EXPECT_EQ(3, c.FilterMode); // no mode set any more
    // Setting one sampler's anisotropy sets the common Anisotropy to -1. A sampler of -1 still
    // answers 0.
    EXPECT_EQ(0, SetSamplerAnisotropy(2, 8));
    EXPECT_EQ(8u, SamplerState(2, D3DSAMP_MAXANISOTROPY));
    EXPECT_EQ(-1, c.Anisotropy);
    EXPECT_EQ(0, SetSamplerAnisotropy(-1, 8));

    // With no device, the mode setters answer -1, the per-sampler one answers 0, and FilterMode is
    // untouched.
    SwapDeviceForTest(nullptr);
    EXPECT_EQ(-1, SetTextureFilterMode(1));
    EXPECT_EQ(-1, SetAnisotropyAllSamplers(2));
    EXPECT_EQ(0, SetSamplerFilterCached(0, SAMPLER_FILTER_MAG, D3DTEXF_POINT));
    SwapDeviceForTest(proxy_);
    EXPECT_EQ(3, c.FilterMode);
}

TEST_F(D3DCacheWindow, AddressModesByOneSamplerOrAll)
{
    StartWithProxy();
    proxy_->Clear();
    // The per-sampler address setter sends only on a change: the second WRAP on sampler 2 is
    // skipped.
    EXPECT_EQ(0, SetSamplerAddressU(D3DTADDRESS_WRAP, 2));
    EXPECT_EQ(0, SetSamplerAddressU(D3DTADDRESS_WRAP, 2));
    EXPECT_EQ(1u, proxy_->Calls.size());
    EXPECT_EQ((DWORD)D3DTADDRESS_WRAP, SamplerState(2, D3DSAMP_ADDRESSU));
    // Sampler 8 is past the eight samplers and answers -1. Without a device even sampler 9 answers
    // 0 below.
    EXPECT_EQ(-1, SetSamplerAddressV(D3DTADDRESS_WRAP, 8));
    proxy_->Clear();
    // Sampler -1 means all: 24 calls are 8 samplers times U, V and W, all of which differed from
    // MIRROR.
    EXPECT_EQ(0, SetSamplerAddressAll(D3DTADDRESS_MIRROR, -1));
    EXPECT_EQ(24u, proxy_->Calls.size());
    for (DWORD s = 0; s < 8; ++s)
        EXPECT_EQ((DWORD)D3DTADDRESS_MIRROR, SamplerState(s, D3DSAMP_ADDRESSW));
    proxy_->Clear();
    // U and V are already MIRROR, so only W changes to CLAMP, once per sampler.
    EXPECT_EQ(0, SetDeviceTextureAddress(D3DTADDRESS_MIRROR, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP, -1));
    EXPECT_EQ(8u, proxy_->Calls.size()); // only W changed, on all eight
    SwapDeviceForTest(nullptr);
    EXPECT_EQ(0, SetSamplerAddressU(D3DTADDRESS_WRAP, 9));
    SwapDeviceForTest(proxy_);
}

TEST_F(D3DCacheWindow, FogStartAloneSendsOnlyItAndTheConstant)
{
    StartWithProxy();
    DeviceStateCache &c = g_DeviceStateCache;
    // Fog floats go to the device as their bit patterns.
    ASSERT_EQ(0, UpdateFogDensityState(0.5f));
    EXPECT_EQ(FloatBits(0.5f), RenderState(D3DRS_FOGDENSITY));
    // Keeping the end unchanged isolates the start as the only change.
    const float end = c.FogEnd;
    proxy_->Clear();
    EXPECT_EQ(0, UpdateFogRangeState(100.0f, end));
    // The constant reaches the device only while shaders are in use.
    const int shaders = AreProgrammableShadersInUse();
    // One render state, plus the constant at register 10 when shaders are in use (shaders is 0 or
    // 1).
    EXPECT_EQ(1u + shaders, proxy_->Calls.size()) << proxy_->Names();
    EXPECT_EQ(1, proxy_->Count("SetRenderState", D3DRS_FOGSTART));
    EXPECT_EQ(shaders, proxy_->Count("SetVertexShaderConstantF", 10));
    EXPECT_EQ(FloatBits(100.0f), RenderState(D3DRS_FOGSTART));
    // Register 10 holds end/(end-start), -1/(end-start), the density and a fixed fourth value.
    // With end 200 and start 100, that gives 2 and -0.01, so 2 - 0.01*d is 1 at d=100 and 0 at
    // d=200.
    const float *fog = c.VertexConstants[10];
    EXPECT_FLOAT_EQ(end / (end - 100.0f), fog[0]);
    EXPECT_FLOAT_EQ(-1.0f / (end - 100.0f), fog[1]);
    EXPECT_FLOAT_EQ(0.5f, fog[2]);
    EXPECT_FLOAT_EQ(2.7182817f, fog[3]);

    // The fog setters of the draw settings do nothing for unchanged values.
    ASSERT_EQ(0, SetFogRange(20.0f, 900.0f));
    ASSERT_EQ(0, SetFogFormula(1));
    ASSERT_EQ(0, SetFogTint(10, 20, 30));
    EXPECT_EQ(0xFF0A141Eu, RenderState(D3DRS_FOGCOLOR));
    EXPECT_EQ((DWORD)D3DFOG_EXP, RenderState(D3DRS_FOGVERTEXMODE));
    EXPECT_EQ(FloatBits(900.0f), RenderState(D3DRS_FOGEND));
    proxy_->Clear();
    SetFogRange(20.0f, 900.0f);
    SetFogFormula(1);
    SetFogTint(10, 20, 30);
    EXPECT_EQ(0u, proxy_->Calls.size()) << proxy_->Names();
    // A cache that differs (another device) is brought in line.
    c.FogColor = 0;
    // The setter compares against the cache, not the device, so the zeroed cache colour forces one
    // FOGCOLOR send.
    SetFogTint(10, 20, 30);
    EXPECT_EQ(1, proxy_->Count("SetRenderState", D3DRS_FOGCOLOR));
}

TEST_F(D3DCacheWindow, HighestEnabledLightFollowsSwitchingOff)
{
    StartWithProxy();
    DeviceStateCache &c = g_DeviceStateCache;
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Direction = D3DVECTOR{0.0f, 0.0f, 1.0f};
    light.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
    for (int index : {0, 2, 5}) {
        ASSERT_EQ(0, SetLightCached(index, &light));
        ASSERT_EQ(0, EnableLightCached(index, 1));
    }
    // Lights 0, 2 and 5 are on, so the highest is 5.
    EXPECT_EQ(5, c.HighestLight);
    EnableLightCached(2, 0);
    EXPECT_EQ(5, c.HighestLight);
    // With 5 off, the highest becomes 0 and skips light 2, which is already off, so it is the
    // highest light still enabled.
    EnableLightCached(5, 0);
    EXPECT_EQ(0, c.HighestLight);
    EnableLightCached(2, 1);
    EXPECT_EQ(2, c.HighestLight);
    // Once every light is off, HighestLight reads 0, the same as with only light 0 on.
    EnableLightCached(2, 0);
    EnableLightCached(0, 0);
    EXPECT_EQ(0, c.HighestLight);
    BOOL enabled = TRUE;
    real_->GetLightEnable(2, &enabled);
    EXPECT_FALSE(enabled);
    // Sent every time, no comparison.
    proxy_->Clear();
    EnableLightCached(0, 0);
    SetLightCached(0, &light);
    EXPECT_EQ(1, proxy_->Count("LightEnable"));
    EXPECT_EQ(1, proxy_->Count("SetLight"));
}

TEST_F(D3DCacheWindow, TextureTransformRules)
{
    StartWithProxy();
    Matrix4 m;
    Mat4Scaling(&m, 2.0f, 3.0f, 1.0f);
    // Per step: use on or off, the sampler (-1 for all), and the expected counts of stage-state
    // and SetTransform calls.
    struct Step {
        int use, sampler, flags, transforms;
    };
    const Step steps[] = {
        {1, 1, 1, 1}, // on: flags and matrix
        {1, 1, 0, 1}, // still on: the matrix only
        {0, 1, 1, 0}, // off: flags 0
        {0, 1, 0, 0}, // off and off: skipped
        {1, -1, 4, 4}, // -1: samplers 0 to 3, no comparison
        {1, -1, 4, 4},
        {0, -1, 4, 0},
        {1, 8, 0, 0}, // past 7: nothing
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "use " << s.use << " sampler " << s.sampler);
        proxy_->Clear();
        EXPECT_EQ(0, SetTextureTransformCached(s.use, &m, s.sampler));
        EXPECT_EQ(s.flags, proxy_->Count("SetTextureStageState")) << proxy_->Names();
        EXPECT_EQ(s.transforms, proxy_->Count("SetTransform"));
    }
    // The -1 off step left sampler 2 disabled.
    EXPECT_EQ((DWORD)D3DTTFF_DISABLE, StageState(2, D3DTSS_TEXTURETRANSFORMFLAGS));
    // Re-enabling sampler 2 gives COUNT3 flags and the exact matrix on the device.
    SetTextureTransformCached(1, &m, 2);
    EXPECT_EQ((DWORD)D3DTTFF_COUNT3, StageState(2, D3DTSS_TEXTURETRANSFORMFLAGS));
    VnTest::ExpectMatrixNear(m, Transform(D3DTS_TEXTURE2), 0.0f);
    // The cached setter leaves TexTransformReapply at 0, while SetDeviceTextureTransform sets it
    // to 1.
    EXPECT_EQ(0, g_DeviceStateCache.TexTransformReapply);
    SetDeviceTextureTransform(0, &m, 2);
    EXPECT_EQ(1, g_DeviceStateCache.TexTransformReapply);
}

TEST_F(D3DCacheWindow, LightingChangeDrawsPendingSceneVerticesFirst)
{
    StartWithProxy();
    ASSERT_EQ(0, SetLightingCached(1)); // the start-up's draw preparation left it off
    // Flushing first makes the three vertices queued next the only pending ones.
    FlushVertexBatch();
    g_GraphicsDevice.Batch.Format = 0;
    // Three scene vertices for one triangle are queued but not drawn.
    ASSERT_NE(nullptr, AppendBatchVertices(BATCH_KIND_SCENE, D3DPT_TRIANGLELIST, 3));
    proxy_->Clear();
    ASSERT_EQ(0, SetLightingCached(0));
    // The queued draw must come before the LIGHTING change and empty the batch, so those vertices
    // use the old lighting.
    const int draw = proxy_->Find("DrawPrimitiveUP");
    ASSERT_GE(draw, 0);
    int lighting = -1;
    for (size_t i = 0; i < proxy_->Calls.size(); ++i)
        if (proxy_->Calls[i].Name == "SetRenderState" && proxy_->Calls[i].A == D3DRS_LIGHTING)
            lighting = (int)i;
    EXPECT_LT(draw, lighting);
    EXPECT_EQ(0, g_GraphicsDevice.Batch.Count);
}

TEST_F(D3DCacheWindow, ReapplyPutsEveryCachedValueBack)
{
    StartWithProxy();
    DeviceStateCache &c = g_DeviceStateCache;
    SetTextureFilterMode(1);
    SetCullModeCached(2);
    SetSamplerAddressU(D3DTADDRESS_WRAP, 1);
    SyncLightsToDevice(); // the default light into device slot 0
    ASSERT_EQ(D3DLIGHT_DIRECTIONAL, c.Lights[0].Type);
    // World and projection are saved as the cache sees them, so the reapply can be checked against
    // them.
    const Matrix4 world = Transform(D3DTS_WORLD), projection = Transform(D3DTS_PROJECTION);
    // Behind the cache's back.
    real_->SetRenderState(D3DRS_ZFUNC, D3DCMP_NEVER);
    real_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    real_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    real_->SetRenderState(D3DRS_FOGCOLOR, 0x00ABCDEF);
    real_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    real_->SetRenderState(D3DRS_FILLMODE, D3DFILL_POINT);
    real_->SetRenderState(D3DRS_LIGHTING, FALSE);
    real_->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
    real_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    real_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    real_->LightEnable(0, FALSE);
    // A scale-by-9 matrix overwrites both transforms on the device.
    Matrix4 junk;
    Mat4Scaling(&junk, 9.0f, 9.0f, 9.0f);
    real_->SetTransform(D3DTS_WORLD, (const D3DMATRIX *)junk.m);
    real_->SetTransform(D3DTS_PROJECTION, (const D3DMATRIX *)junk.m);

    // The reapply sends every cached value without comparing, so each check compares the device
    // against the cache.
    ASSERT_EQ(0, ReapplyDeviceRenderState());
    EXPECT_EQ((DWORD)c.DepthFunc, RenderState(D3DRS_ZFUNC));
    // Cull argument 2 comes back as D3DCULL_CW, the same mapping as in the setter table.
    EXPECT_EQ((DWORD)D3DCULL_CW, RenderState(D3DRS_CULLMODE));
    EXPECT_EQ((DWORD)c.ShadeMode, RenderState(D3DRS_SHADEMODE));
    EXPECT_EQ(c.FogColor, RenderState(D3DRS_FOGCOLOR));
    EXPECT_EQ((DWORD)c.Applied.AlphaBlendEnable, RenderState(D3DRS_ALPHABLENDENABLE));
    EXPECT_EQ((DWORD)c.FillMode, RenderState(D3DRS_FILLMODE));
    EXPECT_EQ((DWORD)c.Lighting, RenderState(D3DRS_LIGHTING));
    EXPECT_EQ((DWORD)D3DTADDRESS_WRAP, SamplerState(1, D3DSAMP_ADDRESSU));
    // MAG returns to LINEAR from filter mode 1, replacing the POINT set behind the cache.
    EXPECT_EQ((DWORD)D3DTEXF_LINEAR, SamplerState(0, D3DSAMP_MAGFILTER));
    EXPECT_EQ((DWORD)c.Applied.Stages[0].ColorOp, StageState(0, D3DTSS_COLOROP));
    BOOL enabled = FALSE;
    real_->GetLightEnable(0, &enabled);
    EXPECT_TRUE(enabled);
    VnTest::ExpectMatrixNear(world, Transform(D3DTS_WORLD), 0.0f);
    // The world matrix must match exactly; the projection may differ by rounding up to 1e-6.
    VnTest::ExpectMatrixNear(projection, Transform(D3DTS_PROJECTION), 1e-6f);
    // The reapply leaves Force at 0, so later setters compare again.
    EXPECT_EQ(0, c.Force);

    // With no device, both the reapply and the stage reset answer -1.
    SwapDeviceForTest(nullptr);
    EXPECT_EQ(-1, ReapplyDeviceRenderState());
    EXPECT_EQ(-1, ResetTextureStageState());
    SwapDeviceForTest(proxy_);
}

TEST_F(D3DCacheWindow, InitialStateAfterDeviceCreation)
{
    StartWithProxy();
    DeviceStateCache &c = g_DeviceStateCache;
    VertexBatch &b = g_GraphicsDevice.Batch;
    // Spoil what the initial state sets, then run it again.
    SetDepthWriteEnable(1);
    SetCullModeCached(1);
    SetFillModeState(D3DFILL_WIREFRAME);
    SetSamplerAddressU(D3DTADDRESS_WRAP, 0);
    ((ScreenTex2Vertex *)b.ScreenTex2Buffer)[7].Specular = 0;
    // An empty batch makes the single point below the initial state's own.
    FlushVertexBatch();
    proxy_->Clear();
    ASSERT_EQ(0, InitDeviceRenderState());
    const struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } states[] = {
        {D3DRS_CULLMODE, D3DCULL_NONE},          {D3DRS_DITHERENABLE, FALSE},
        {D3DRS_SPECULARENABLE, FALSE},           {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
        {D3DRS_NORMALIZENORMALS, TRUE},          {D3DRS_FOGCOLOR, 0},
        {D3DRS_FOGSTART, FloatBits(0.0f)},       {D3DRS_FOGEND, FloatBits(1.0f)},
        {D3DRS_ZWRITEENABLE, FALSE},             {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_FILLMODE, D3DFILL_SOLID},
    };
    for (const auto &s : states)
        EXPECT_EQ(s.value, RenderState(s.state)) << "state " << s.state;
    // Address U is CLAMP on all eight samplers, not only on sampler 0, which was spoiled.
    for (DWORD s = 0; s < 8; ++s)
        EXPECT_EQ((DWORD)D3DTADDRESS_CLAMP, SamplerState(s, D3DSAMP_ADDRESSU)) << "sampler " << s;
    // The viewport covers the whole configured screen.
    D3DVIEWPORT9 vp = {};
    real_->GetViewport(&vp);
    EXPECT_EQ((DWORD)g_ScreenSettings.ScreenWidth, vp.Width);
    EXPECT_EQ((DWORD)g_ScreenSettings.ScreenHeight, vp.Height);
    EXPECT_EQ(0, c.CullMode);
    EXPECT_EQ(0, c.DepthWrite);
    EXPECT_EQ(D3DCMP_LESSEQUAL, c.DepthFunc);
    EXPECT_EQ(-1, c.BorderParam);
    // The per-draw preparation at the end: specular off, the settings' filter.
    EXPECT_EQ(g_DrawSettings.FilterMode, c.FilterMode);
    EXPECT_EQ(0xFFFFFFFFu, b.VertexColor);
    EXPECT_EQ(g_GraphicsDevice.BackBuffer, g_GraphicsDevice.RenderTarget);
    EXPECT_EQ(1, c.SceneOpen);
    EXPECT_EQ(0, c.BlendDirty); // applied at once
    // The initial state refills the screen buffers: vertex 7's specular is white again and screen
    // colour vertices get Rhw 1.
    EXPECT_EQ(0xFFFFFFFFu, ((ScreenTex2Vertex *)b.ScreenTex2Buffer)[7].Specular);
    EXPECT_EQ(1.0f, ((ScreenVertex *)b.ScreenColorBuffer)[3224].Rhw);
    // One screen point queued at the origin.
    EXPECT_EQ(1, b.Count);
    EXPECT_EQ(BATCH_KIND_SCREEN, b.Kind);
    EXPECT_EQ(D3DPT_POINTLIST, b.PrimitiveType);
    // The point is queued only; nothing is drawn yet.
    EXPECT_EQ(0, proxy_->Count("DrawPrimitiveUP"));

    // The filters by the mode the previous device left: a set mode gives all
    // eight samplers its filters; any other value (the model system leaves
    // -1) sends each sampler's own.
    struct Case {
        int mode;
        DWORD mag, min, mip;
    };
    const Case cases[] = {
        {1, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
        {2, D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR},
        {-1, D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_POINT},
        {3, D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_POINT},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode);
        // Sampler 6's cache holds POINT/LINEAR/POINT while the device's MAG is NONE. Modes 1 and 2
        // overwrite it with the mode's filters; -1 and 3 send the cached per-sampler values back.
        c.MagFilter[6] = D3DTEXF_POINT;
        c.MinFilter[6] = D3DTEXF_LINEAR;
        c.MipFilter[6] = D3DTEXF_POINT;
        real_->SetSamplerState(6, D3DSAMP_MAGFILTER, D3DTEXF_NONE);
        c.FilterMode = k.mode;
        ASSERT_EQ(0, InitDeviceRenderState());
        EXPECT_EQ(k.mag, SamplerState(6, D3DSAMP_MAGFILTER));
        EXPECT_EQ(k.min, SamplerState(6, D3DSAMP_MINFILTER));
        EXPECT_EQ(k.mip, SamplerState(6, D3DSAMP_MIPFILTER));
    }
}

// The user's constant set: its saved ranges go once, in their order and
// from their starts; empty or out-of-table ranges are not sent; the engine's
// set comes back once on the way back.
TEST_F(D3DCacheWindow, UserConstantRangesAreSentOnceAndTheEngineSetComesBack)
{
    StartWithProxy();
    ASSERT_EQ(1, AreProgrammableShadersInUse());
    UserShaderConstants &u = g_UserShaderConstants;
    // Zeroing the whole set leaves only the ranges below active.
    memset(&u, 0, sizeof u);
    struct Range {
        int range, start, count;
    };
    // Pixel int 15+2 runs past the table and pixel bool is empty, so neither is sent. Vertex bool
    // goes unrecorded, leaving three recorded calls.
    const Range ranges[] = {{USER_VERTEX_FLOAT, 40, 3}, {USER_VERTEX_INT, 2, 2}, {USER_VERTEX_BOOL, 5, 4},
                            {USER_PIXEL_FLOAT, 7, 1}, {USER_PIXEL_INT, 15, 2} /* past the table */,
                            {USER_PIXEL_BOOL, 0, 0} /* empty */};
    for (const Range &r : ranges) {
        u.Start[r.range] = r.start;
        u.Count[r.range] = r.count;
    }
    // Register 41 lies inside vertex float range 40..42; int 3 and bool 8 likewise lie inside
    // their ranges.
    for (int i = 0; i < 4; ++i)
        u.VertexFloat[41][i] = 1.5f + (float)i;
    u.VertexInt[3][2] = 77;
    u.VertexBool[8] = TRUE;
    u.PixelFloat[7][3] = -2.0f;

    proxy_->Clear();
    ASSERT_EQ(0, RestoreShaderConstants(1));
    // The second restore sends nothing, because the user's set is already on the device.
    ASSERT_EQ(0, RestoreShaderConstants(1));
    // (The proxy does not note boolean constants: the fog mode sends them at
    // every call. Their value is read back below.)
    const char *sent[] = {"SetVertexShaderConstantF", "SetVertexShaderConstantI", "SetPixelShaderConstantF"};
    const Range *order[] = {&ranges[0], &ranges[1], &ranges[3]};
    ASSERT_EQ(3u, proxy_->Calls.size()) << proxy_->Names();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i], proxy_->Calls[i].Name);
        EXPECT_EQ((uint32_t)order[i]->start, proxy_->Calls[i].A);
        EXPECT_EQ((uint32_t)order[i]->count, proxy_->Calls[i].B);
    }
    float f[4] = {};
    real_->GetVertexShaderConstantF(41, f, 1);
    // f[1] is 1.5 + 1 = 2.5, the value written for i = 1.
    EXPECT_EQ(2.5f, f[1]);
    int n[4] = {};
    real_->GetVertexShaderConstantI(3, n, 1);
    EXPECT_EQ(77, n[2]);
    BOOL b = FALSE;
    real_->GetVertexShaderConstantB(8, &b, 1);
    EXPECT_TRUE(b);
    real_->GetPixelShaderConstantF(7, f, 1);
    EXPECT_EQ(-2.0f, f[3]);

    // An engine write switches back first: the engine's whole set, then the
    // write, which reaches the device.
    proxy_->Clear();
    const float value[4] = {9.0f, 8.0f, 7.0f, 6.0f};
    // Writing to the engine's set sends the whole engine set first: vertex floats from 0 for
    // SHADER_CONSTANT_COUNT, 32 pixel floats, then the write. ConstantSet 0 marks the engine set
    // as current.
    ASSERT_EQ(0, WriteVertexShaderConstants(100, value, 1));
    EXPECT_EQ(1, proxy_->Count("SetVertexShaderConstantF", 0, SHADER_CONSTANT_COUNT));
    EXPECT_EQ(1, proxy_->Count("SetPixelShaderConstantF", 0, 32));
    EXPECT_EQ(1, proxy_->Count("SetVertexShaderConstantF", 100, 1));
    EXPECT_EQ(3u, proxy_->Calls.size()) << proxy_->Names();
    EXPECT_EQ(0, g_DeviceStateCache.ConstantSet);
    real_->GetVertexShaderConstantF(100, f, 1);
    EXPECT_EQ(0, memcmp(value, f, sizeof f));
    real_->GetVertexShaderConstantF(41, f, 1);
    EXPECT_EQ(g_DeviceStateCache.VertexConstants[41][1], f[1]) << "the engine's value is back";

    // While the engine's set is on the device, writes send only themselves
    // and switching to it again sends nothing.
    proxy_->Clear();
    const float pixel[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    ASSERT_EQ(0, WritePixelShaderConstants(6, pixel, 1));
    ASSERT_EQ(0, WriteVertexShaderConstants(101, value, 1));
    ASSERT_EQ(0, RestoreShaderConstants(0));
    // Only the two writes are sent, and RestoreShaderConstants(0) sends nothing, because the
    // engine set is already current.
    ASSERT_EQ(2u, proxy_->Calls.size()) << proxy_->Names();
    EXPECT_EQ(1, proxy_->Count("SetPixelShaderConstantF", 6, 1));
    EXPECT_EQ(1, proxy_->Count("SetVertexShaderConstantF", 101, 1));
    real_->GetPixelShaderConstantF(6, f, 1);
    EXPECT_EQ(0, memcmp(pixel, f, sizeof f));

    // Back to the user's set: its ranges once more, once.
    proxy_->Clear();
    // Switching to the user's set resends its ranges once, and ConstantSet becomes 1.
    ASSERT_EQ(0, RestoreShaderConstants(1));
    ASSERT_EQ(0, RestoreShaderConstants(1));
    EXPECT_EQ(3u, proxy_->Calls.size()) << proxy_->Names();
    EXPECT_EQ(1, proxy_->Count("SetVertexShaderConstantF", 40, 3));
    EXPECT_EQ(1, g_DeviceStateCache.ConstantSet);
    // Back to the engine set with the user set zeroed, so the user ranges do not carry over into
    // other tests.
    ASSERT_EQ(0, RestoreShaderConstants(0));
    memset(&u, 0, sizeof u);
}

} // namespace
