// The device state cache: every render, sampler and stage state the engine
// sends goes through a setter that compares with the last value sent,
// flushes the batch before a change and stores the value before the call
// (a failed call is not retried). Also the initial state after device
// creation and the two re-send operations.
#include "graphics/VnGraphicsInternal.h"

#include <string.h>

namespace Vornel {

namespace {

// Starts from all zeros, then sets the few non-zero defaults. FilterMode 3 has no row in
// FILTERS_BY_MODE, so no filter table applies until SetTextureFilterMode picks one. The material
// sources at 255 differ from any 0 or 1 flag, so the first call to either source setter always
// reaches the device.
DeviceStateCache MakeInitialCache()
{
    DeviceStateCache c;
    memset(&c, 0, sizeof c);
    c.FilterMode = 3;
    c.Anisotropy = 1;
    c.DiffuseMaterialSource = 255;
    c.SpecularMaterialSource = 255;
    c.FogEnd = 1.0f;
    return c;
}

IDirect3DDevice9 *Device() { return g_GraphicsDevice.Device; }

// Folds an HRESULT into the engine's 0 or -1.
int Result(HRESULT hr) { return FAILED(hr) ? -1 : 0; }

// How a cached render-state setter behaves.
struct RenderStateRule {
    // A pointer to the cached field, so one setter serves every rule.
    int32_t DeviceStateCache::*Field;
    D3DRENDERSTATETYPE State;
    int NoDeviceResult;   // without a device
    int ReportsFailure;   // a failed call gives -1
};

// The depth and fill rules give -1 without a device but ignore a failed call. Cull gives 0 in both
// cases. The rest give 0 without a device and report a failed call as -1.
const RenderStateRule RULE_DEPTH_TEST = {&DeviceStateCache::DepthTest, D3DRS_ZENABLE, -1, 0};
const RenderStateRule RULE_DEPTH_WRITE = {&DeviceStateCache::DepthWrite, D3DRS_ZWRITEENABLE, -1, 0};
const RenderStateRule RULE_DEPTH_FUNC = {&DeviceStateCache::DepthFunc, D3DRS_ZFUNC, -1, 0};
const RenderStateRule RULE_FILL = {&DeviceStateCache::FillMode, D3DRS_FILLMODE, -1, 0};
const RenderStateRule RULE_CULL = {&DeviceStateCache::CullMode, D3DRS_CULLMODE, 0, 0};
const RenderStateRule RULE_SHADE = {&DeviceStateCache::ShadeMode, D3DRS_SHADEMODE, 0, 1};
const RenderStateRule RULE_SPECULAR = {&DeviceStateCache::SpecularEnable, D3DRS_SPECULARENABLE, 0, 1};
const RenderStateRule RULE_DIFFUSE_SOURCE = {&DeviceStateCache::DiffuseMaterialSource,
                                             D3DRS_DIFFUSEMATERIALSOURCE, 0, 1};
const RenderStateRule RULE_SPECULAR_SOURCE = {&DeviceStateCache::SpecularMaterialSource,
                                              D3DRS_SPECULARMATERIALSOURCE, 0, 1};
const RenderStateRule RULE_LIGHTING = {&DeviceStateCache::Lighting, D3DRS_LIGHTING, 0, 1};
const RenderStateRule RULE_FOG_ENABLE = {&DeviceStateCache::FogEnable, D3DRS_FOGENABLE, 0, 1};
const RenderStateRule RULE_FOG_MODE = {&DeviceStateCache::FogVertexMode, D3DRS_FOGVERTEXMODE, 0, 1};

int SetCachedRenderState(const RenderStateRule &rule, int32_t value, DWORD deviceValue)
{
    DeviceStateCache &c = g_DeviceStateCache;
    // The cache keeps the caller's value while the device gets deviceValue, so cull mode 1 is
    // cached as 1 but sent as D3DCULL_CCW. Force, set during the re-send operations, skips the
    // comparison.
    if (Device() == nullptr)
        return rule.NoDeviceResult;
    if (c.*rule.Field == value && !c.Force)
        return 0;
    // The flush comes before the change so vertices already batched draw under the state they were
    // appended with.
    FlushVertexBatch();
    c.*rule.Field = value;
    const HRESULT hr = Device()->SetRenderState(rule.State, deviceValue);
    return rule.ReportsFailure ? Result(hr) : 0;
}

// The draw-state words of the stage set-up: stored, no device call.
int SetStageWords(int32_t *const *fields, const int32_t *values, int count)
{
    // Nothing changes unless at least one word differs. Then all are written together, and
    // BlendDirty makes the next ApplyBlendAndStages turn them into device stage states. Without a
    // device the result is -1.
    DeviceStateCache &c = g_DeviceStateCache;
    if (Device() == nullptr)
        return -1;
    bool same = true;
    for (int i = 0; i < count; ++i)
        same = same && *fields[i] == values[i];
    if (same && !c.Force)
        return 0;
    FlushVertexBatch();
    for (int i = 0; i < count; ++i)
        *fields[i] = values[i];
    c.BlendDirty = 1;
    return 0;
}

// Samplers the stage set-up has in use.
int SamplersInUse()
{
    const int count = g_DeviceStateCache.Applied.StageCount;
    // Clamped to 0..8, the eight samplers the cache arrays hold. A negative stage count means no
    // sampler is sent at all.
    return count < 0 ? 0 : count > 8 ? 8 : count;
}

int SendSamplerIfChanged(int32_t *cached, int sampler, D3DSAMPLERSTATETYPE state, int32_t value)
{
    // There is no flush and no device check here. Both callers, SendFilters through
    // SetTextureFilterMode and SetAnisotropyAllSamplers, have already checked the device and
    // flushed.
    if (cached[sampler] == value && !g_DeviceStateCache.Force)
        return 0;
    cached[sampler] = value;
    return Result(Device()->SetSamplerState((DWORD)sampler, state, (DWORD)value));
}

struct FilterTriple {
    int32_t Mag, Min, Mip;
};
// Indexed by filter mode 0 to 2: point, linear, and anisotropic minification with linear mipmaps.
// Modes 3 and -1 have no row.
const FilterTriple FILTERS_BY_MODE[3] = {
    {D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
    {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
    {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR},
};

// Sends one address axis of a sampler, or of all eight for -1 (compared
// over all eight).
int SetAddressAxis(int32_t *cached, D3DSAMPLERSTATETYPE state, int mode, int sampler)
{
    DeviceStateCache &c = g_DeviceStateCache;
    // Without a device the result is 0; a sampler outside -1..7 gives -1. For -1, one differing
    // sampler among the eight resends all eight. A failed call sets the result to -1, but the
    // remaining samplers are still sent.
    if (Device() == nullptr)
        return 0;
    if (sampler < -1 || sampler > 7)
        return -1;
    const int first = sampler < 0 ? 0 : sampler, last = sampler < 0 ? 7 : sampler;
    bool same = true;
    for (int s = first; s <= last; ++s)
        same = same && cached[s] == mode;
    if (same && !c.Force)
        return 0;
    FlushVertexBatch();
    int result = 0;
    for (int s = first; s <= last; ++s) {
        cached[s] = mode;
        if (FAILED(Device()->SetSamplerState((DWORD)s, state, (DWORD)mode)))
            result = -1;
    }
    return result;
}

void SetVertexBool(int first, const BOOL *values, int count)
{
    // Boolean constants reach the device only while programmable shaders are in use. They have no
    // mirror, so nothing is kept otherwise.
    if (AreProgrammableShadersInUse() && Device() != nullptr)
        Device()->SetVertexShaderConstantB((UINT)first, values, (UINT)count);
}

void WriteFogConstant()
{
    const DeviceStateCache &c = g_DeviceStateCache;
    const float range = c.FogEnd - c.FogStart;
    // Register 10 holds end/(end-start) and -1/(end-start), so c0 + distance*c1 gives the linear
    // fog factor. Example: start 10, end 110 gives 1.1 and -0.01, which is 0.5 at distance 60.
    // Density sits in the third component.
    const float constant[4] = {c.FogEnd / range, -1.0f / range, c.FogDensity, 2.7182817f};
    WriteVertexShaderConstants(10, constant, 1);
}

void WriteColor(float *out, const D3DCOLORVALUE &colour)
{
    out[0] = colour.r;
    out[1] = colour.g;
    out[2] = colour.b;
    out[3] = colour.a;
}

// A component-wise product, used for light ambient times material ambient.
D3DCOLORVALUE Product(const D3DCOLORVALUE &a, const D3DCOLORVALUE &b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

// A light's position and direction in view space go to its first two
// registers.
void WriteLightViewConstants(int index)
{
    // Light i owns seven vertex registers from 14 + 7i. Position and direction go here, diffuse
    // and specular at 16 + 7i, the ambient product at 18 + 7i and the shape at 19 + 7i. Light 2
    // starts at 28.
    const D3DLIGHT9 &l = g_DeviceStateCache.Lights[index];
    const float *v = g_DrawSettings.Transforms.View.m;
    const D3DVECTOR &p = l.Position, &d = l.Direction;
    // A row vector times the view matrix. The position has w 1 and picks up the translation in
    // v[12..14]; the direction has w 0 and does not. The view comes from the draw settings, not
    // from a matrix passed to ApplyViewTransform.
    const float values[8] = {p.x * v[0] + p.y * v[4] + p.z * v[8] + v[12],
                             p.x * v[1] + p.y * v[5] + p.z * v[9] + v[13],
                             p.x * v[2] + p.y * v[6] + p.z * v[10] + v[14],
                             1.0f,
                             d.x * v[0] + d.y * v[4] + d.z * v[8],
                             d.x * v[1] + d.y * v[5] + d.z * v[9],
                             d.x * v[2] + d.y * v[6] + d.z * v[10],
                             0.0f};
    WriteVertexShaderConstants(14 + 7 * index, values, 2);
}

void WriteLightConstants(int index)
{
    const D3DLIGHT9 &l = g_DeviceStateCache.Lights[index];
    WriteLightViewConstants(index);
    float colours[8];
    WriteColor(colours, l.Diffuse);
    WriteColor(colours + 4, l.Specular);
    WriteVertexShaderConstants(16 + 7 * index, colours, 2);
    // Pixel registers are three per light from 9: diffuse, specular, then the ambient product
    // written by UpdateLightMaterialConstants.
    WritePixelShaderConstants(9 + 3 * index, colours, 2);
    float cosHalfTheta, cosHalfPhi, s;
    SinCosFloat(l.Theta * 0.5f, &s, &cosHalfTheta);
    SinCosFloat(l.Phi * 0.5f, &s, &cosHalfPhi);
    // The shape registers hold range squared, falloff, the three attenuations, cos(phi/2) and
    // 1/(cos(theta/2) - cos(phi/2)). The sine outputs are discarded.
    const float shape[8] = {l.Range * l.Range, l.Falloff, l.Attenuation0, l.Attenuation1,
                            l.Attenuation2, cosHalfPhi, 1.0f / (cosHalfTheta - cosHalfPhi), 0.0f};
    WriteVertexShaderConstants(19 + 7 * index, shape, 2);
    // Boolean registers 5 + 3i and 6 + 3i flag point-or-spot and spot. Register 4 + 3i, the on
    // flag, comes from EnableLightCached.
    const BOOL kinds[2] = {l.Type == D3DLIGHT_POINT || l.Type == D3DLIGHT_SPOT, l.Type == D3DLIGHT_SPOT};
    SetVertexBool(5 + 3 * index, kinds, 2);
}

void SendFilters(int mode, int samplers)
{
    DeviceStateCache &c = g_DeviceStateCache;
    // mode must be 0 to 2, which SetTextureFilterMode checks. Each sampler's three filters go out
    // only where they changed.
    const FilterTriple &f = FILTERS_BY_MODE[mode];
    for (int s = 0; s < samplers; ++s) {
        SendSamplerIfChanged(c.MagFilter, s, D3DSAMP_MAGFILTER, f.Mag);
        SendSamplerIfChanged(c.MinFilter, s, D3DSAMP_MINFILTER, f.Min);
        SendSamplerIfChanged(c.MipFilter, s, D3DSAMP_MIPFILTER, f.Mip);
    }
}

} // namespace

// Set at static initialisation, so the cache holds its defaults before any device exists.
DeviceStateCache g_DeviceStateCache = MakeInitialCache();

// ---- Render states ----

int SetDepthTestEnable(int flag) { return SetCachedRenderState(RULE_DEPTH_TEST, flag, flag == 1 ? TRUE : FALSE); }
// Unlike the depth test above, which sends TRUE only for a flag of exactly 1, these setters pass
// the value through unchanged.
int SetDepthWriteEnable(int flag) { return SetCachedRenderState(RULE_DEPTH_WRITE, flag, (DWORD)flag); }
int SetDepthCompareFunc(int func) { return SetCachedRenderState(RULE_DEPTH_FUNC, func, (DWORD)func); }
int SetFillModeState(int mode) { return SetCachedRenderState(RULE_FILL, mode, (DWORD)mode); }
int SetShadeModeCached(int mode) { return SetCachedRenderState(RULE_SHADE, mode, (DWORD)mode); }
int SetSpecularEnableCached(int flag) { return SetCachedRenderState(RULE_SPECULAR, flag, (DWORD)flag); }
int SetLightingCached(int flag) { return SetCachedRenderState(RULE_LIGHTING, flag, (DWORD)flag); }
int UpdateFogEnableState(int flag) { return SetCachedRenderState(RULE_FOG_ENABLE, flag, (DWORD)flag); }

int SetDepthBiasState(uint32_t biasBits)
{
    DeviceStateCache &c = g_DeviceStateCache;
    if (Device() == nullptr)
        return -1;
    // Compared and sent as raw bits. The result is -1 without a device and 0 even if the call
    // fails.
    if (c.DepthBias == biasBits && !c.Force)
        return 0;
    FlushVertexBatch();
    c.DepthBias = biasBits;
    Device()->SetRenderState(D3DRS_DEPTHBIAS, biasBits);
    return 0;
}

int SetCullModeCached(int mode)
{
    // Modes 1 and 2 map to counter-clockwise and clockwise culling; anything else turns culling
    // off. The mode is cached as given, so 5 and 0 are cached apart though both send D3DCULL_NONE.
    const DWORD cull = mode == 1 ? D3DCULL_CCW : mode == 2 ? D3DCULL_CW : D3DCULL_NONE;
    return SetCachedRenderState(RULE_CULL, mode, cull);
}

int SetDiffuseMaterialSourceCached(int flag)
{
    // Non-zero takes the diffuse colour from the vertex colour, zero from the material.
    return SetCachedRenderState(RULE_DIFFUSE_SOURCE, flag, flag ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);
}

int SetSpecularMaterialSourceCached(int flag)
{
    return SetCachedRenderState(RULE_SPECULAR_SOURCE, flag, flag ? D3DMCS_COLOR2 : D3DMCS_MATERIAL);
}

int UpdateFogVertexMode(int mode)
{
    static const DWORD MODES[4] = {D3DFOG_NONE, D3DFOG_EXP, D3DFOG_EXP2, D3DFOG_LINEAR};
    const DeviceStateCache &c = g_DeviceStateCache;
    // The shader flags go with the render state, so an unchanged mode sends neither.
    const bool sends = Device() != nullptr && (c.FogVertexMode != mode || c.Force);
    // Modes 0 to 3 map to none, exp, exp2 and linear; other values are sent unchanged.
    const int result = SetCachedRenderState(RULE_FOG_MODE, mode, mode >= 0 && mode <= 3 ? MODES[mode] : (DWORD)mode);
    if (sends) {
        // Boolean registers 0 to 3 flag linear, exp, exp2 and fog on, so mode 2 gives {0, 0, 1,
        // 1}.
        const BOOL flags[4] = {mode == 3, mode == 1, mode == 2, mode != 0};
        SetVertexBool(0, flags, 4);
    }
    return result;
}

int UpdateFogColorState(uint32_t color)
{
    DeviceStateCache &c = g_DeviceStateCache;
    // Without a device the result here is 0, unlike the depth setters.
    if (Device() == nullptr)
        return 0;
    if (c.FogColor == color && !c.Force)
        return 0;
    FlushVertexBatch();
    c.FogColor = color;
    return Result(Device()->SetRenderState(D3DRS_FOGCOLOR, color));
}

int UpdateFogRangeState(float start, float end)
{
    DeviceStateCache &c = g_DeviceStateCache;
    if (Device() == nullptr)
        return 0;
    // Start and end are compared separately, each with its own flush. When both change the fog
    // constant is written twice, the first time with the new start and the old end. The result is
    // 0 even when a call fails.
    if (c.FogStart != start || c.Force) {
        FlushVertexBatch();
        c.FogStart = start;
        Device()->SetRenderState(D3DRS_FOGSTART, FloatBits(start));
        WriteFogConstant();
    }
    if (c.FogEnd != end || c.Force) {
        FlushVertexBatch();
        c.FogEnd = end;
        Device()->SetRenderState(D3DRS_FOGEND, FloatBits(end));
        WriteFogConstant();
    }
    return 0;
}

int UpdateFogDensityState(float density)
{
    DeviceStateCache &c = g_DeviceStateCache;
    if (Device() == nullptr)
        return 0;
    if (c.FogDensity == density && !c.Force)
        return 0;
    FlushVertexBatch();
    c.FogDensity = density;
    // The constant is written before the render state, so it is updated even if the render state
    // call fails.
    WriteFogConstant();
    return Result(Device()->SetRenderState(D3DRS_FOGDENSITY, FloatBits(density)));
}

int SetNormalizeNormals(int flag)
{
    if (Device() == nullptr)
        return 0;
    // Never cached: every call flushes and reaches the device.
    FlushVertexBatch();
    return Result(Device()->SetRenderState(D3DRS_NORMALIZENORMALS, (DWORD)flag));
}

int ApplyFogEnableSetting()
{
    // Compares against the cache itself, so under Force an unchanged setting still does nothing
    // here.
    if (g_DrawSettings.FogOn != g_DeviceStateCache.FogEnable)
        UpdateFogEnableState(g_DrawSettings.FogOn);
    return 0;
}

// ---- Stage words ----

int SetBlendModeState(int blendMode, int alphaTest, int imageAlpha)
{
    DeviceStateCache &c = g_DeviceStateCache;
    // The three words are compared and stored as one unit, so changing only one of them still
    // rewrites all three.
    int32_t *const fields[3] = {&c.BlendMode, &c.AlphaTest, &c.ImageAlpha};
    const int32_t values[3] = {blendMode, alphaTest, imageAlpha};
    return SetStageWords(fields, values, 3);
}

int SetDiffuseAlphaUse(int flag)
{
    int32_t *const fields[1] = {&g_DeviceStateCache.DiffuseAlphaUse};
    return SetStageWords(fields, &flag, 1);
}

int SetDiffuseColorUse(int flag)
{
    int32_t *const fields[1] = {&g_DeviceStateCache.DiffuseColorUse};
    return SetStageWords(fields, &flag, 1);
}

void SwitchDrawTexture(IDirect3DBaseTexture9 *texture)
{
    DeviceStateCache &c = g_DeviceStateCache;
    // Only a change of texture flushes and marks the textures dirty. Blend state is marked only
    // when switching between no texture and some texture: A to B sets TextureDirty alone, while A
    // to null sets both. Force has no effect here.
    if (texture == c.DrawTexture || Device() == nullptr)
        return;
    FlushVertexBatch();
    c.TextureDirty = 1;
    if ((texture == nullptr) != (c.DrawTexture == nullptr))
        c.BlendDirty = 1;
    c.DrawTexture = texture;
}

void DropDrawTexture()
{
    DeviceStateCache &c = g_DeviceStateCache;
    // Under Force the flush and TextureDirty happen even with no texture held.
    if (Device() == nullptr || (c.DrawTexture == nullptr && !c.Force))
        return;
    FlushVertexBatch();
    c.TextureDirty = 1;
    if (c.DrawTexture != nullptr)
        c.BlendDirty = 1;
    c.DrawTexture = nullptr;
}

// ---- Samplers ----

int SetTextureFilterMode(int mode)
{
    DeviceStateCache &c = g_DeviceStateCache;
    // Only modes 0 to 2 are accepted. The filters go to the samplers in use, not to all eight.
    if (Device() == nullptr || mode < 0 || mode > 2)
        return -1;
    if (c.FilterMode == mode && !c.Force)
        return 0;
    FlushVertexBatch();
    c.FilterMode = mode;
    SendFilters(mode, SamplersInUse());
    return 0;
}

int SetAnisotropyAllSamplers(int value)
{
    DeviceStateCache &c = g_DeviceStateCache;
    if (Device() == nullptr)
        return -1;
    // Zero or negative becomes 1. Only the samplers in use are sent, each compared with its own
    // cached value.
    if (value <= 0)
        value = 1;
    if (c.Anisotropy == value && !c.Force)
        return 0;
    FlushVertexBatch();
    c.Anisotropy = value;
    for (int s = 0; s < SamplersInUse(); ++s)
        SendSamplerIfChanged(c.SamplerAnisotropy, s, D3DSAMP_MAXANISOTROPY, value);
    return 0;
}

int SetSamplerFilterCached(int sampler, int kind, int value)
{
    DeviceStateCache &c = g_DeviceStateCache;
    if (Device() == nullptr || sampler < 0 || sampler > 7)
        return 0;
    int32_t *cached = nullptr;
    D3DSAMPLERSTATETYPE state = D3DSAMP_MAGFILTER;
    switch (kind) {
    case SAMPLER_FILTER_MAG:
        cached = c.MagFilter;
        state = D3DSAMP_MAGFILTER;
        break;
    case SAMPLER_FILTER_MIN:
        cached = c.MinFilter;
        state = D3DSAMP_MINFILTER;
        break;
    case SAMPLER_FILTER_MIP:
        cached = c.MipFilter;
        state = D3DSAMP_MIPFILTER;
        break;
    default:
        return 0;
    }
    // Compared per sampler only. Setting FilterMode to 3 makes the next SetTextureFilterMode
    // differ from the cache and rewrite every sampler in use.
    if (cached[sampler] != value) {
        cached[sampler] = value;
        Device()->SetSamplerState((DWORD)sampler, state, (DWORD)value);
        c.FilterMode = 3;
    }
    return 0;
}

int SetSamplerAnisotropy(int sampler, int value)
{
    DeviceStateCache &c = g_DeviceStateCache;
    if (Device() == nullptr || sampler < 0 || sampler > 7)
        return 0;
    if (c.SamplerAnisotropy[sampler] != value) {
        c.SamplerAnisotropy[sampler] = value;
        Device()->SetSamplerState((DWORD)sampler, D3DSAMP_MAXANISOTROPY, (DWORD)value);
        // SetAnisotropyAllSamplers raises values below 1 to 1 and so never stores -1. Its next
        // call therefore always sends.
        c.Anisotropy = -1;
    }
    return 0;
}

int SetSamplerAddressU(int mode, int sampler)
{
    return SetAddressAxis(g_DeviceStateCache.AddressU, D3DSAMP_ADDRESSU, mode, sampler);
}

int SetSamplerAddressV(int mode, int sampler)
{
    return SetAddressAxis(g_DeviceStateCache.AddressV, D3DSAMP_ADDRESSV, mode, sampler);
}

int SetSamplerAddressW(int mode, int sampler)
{
    return SetAddressAxis(g_DeviceStateCache.AddressW, D3DSAMP_ADDRESSW, mode, sampler);
}

int SetSamplerAddressAll(int mode, int sampler)
{
    const int u = SetSamplerAddressU(mode, sampler);
    const int v = SetSamplerAddressV(mode, sampler);
    const int w = SetSamplerAddressW(mode, sampler);
    // All three axes are tried even when one fails; any failure gives -1.
    return (u < 0 || v < 0 || w < 0) ? -1 : 0;
}

int SetTextureTransformCached(int use, const Matrix4 *matrix, int sampler)
{
    DeviceStateCache &c = g_DeviceStateCache;
    if (Device() == nullptr || sampler < -1 || sampler > 7)
        return 0;
    const bool all = sampler < 0;
    // -1 covers stages 0 to 3 only. A single stage that was off and stays off is skipped.
    const int first = all ? 0 : sampler, last = all ? 3 : sampler;
    for (int s = first; s <= last; ++s) {
        if (!all && c.TexTransformUse[s] == 0 && use == 0)
            continue;
        FlushVertexBatch();
        if (use) {
            // The transform flags are sent only when a stage turns on, or for every stage under
            // -1. A null matrix keeps both the device transform and the cached matrix.
            if (all || c.TexTransformUse[s] == 0)
                Device()->SetTextureStageState((DWORD)s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
            if (matrix != nullptr)
                Device()->SetTransform((D3DTRANSFORMSTATETYPE)(D3DTS_TEXTURE0 + s), (const D3DMATRIX *)matrix->m);
        } else {
            Device()->SetTextureStageState((DWORD)s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        }
        c.TexTransformUse[s] = use;
        if (matrix != nullptr)
            c.TexTransform[s] = *matrix;
    }
    return 0;
}

int ResetTexCoordIndices()
{
    DeviceStateCache &c = g_DeviceStateCache;
    if (Device() == nullptr)
        return 0;
    for (int s = 0; s < STAGE_COUNT_MAX; ++s) {
        StageEntry &e = c.Applied.Stages[s];
        // Each stage is set to read the coordinate set of its own index; under Force every stage
        // is resent.
        if (e.TexCoordIndex == s && !c.Force)
            continue;
        FlushVertexBatch();
        e.TexCoordIndex = s;
        Device()->SetTextureStageState((DWORD)s, D3DTSS_TEXCOORDINDEX, (DWORD)s);
    }
    return 0;
}

// ---- Transforms, material and lights ----

int SetWorldTransformDirect(const Matrix4 *matrix)
{
    // Neither cached nor flushed; matrix must not be null.
    if (Device() != nullptr)
        Device()->SetTransform(D3DTS_WORLD, (const D3DMATRIX *)matrix->m);
    return 0;
}

int SetAmbientColorCached(uint32_t argb)
{
    DeviceStateCache &c = g_DeviceStateCache;
    if (Device() == nullptr)
        return 0;
    FlushVertexBatch();
    // Unpacked to floats in r, g, b, a order: 0x80FF4000 gives 1.0, 64/255 (about 0.251), 0 and
    // 128/255 (about 0.502). The colour is never compared, so every call flushes and resends.
    c.Ambient[0] = (float)((argb >> 16) & 0xFF) / 255.0f;
    c.Ambient[1] = (float)((argb >> 8) & 0xFF) / 255.0f;
    c.Ambient[2] = (float)(argb & 0xFF) / 255.0f;
    c.Ambient[3] = (float)(argb >> 24) / 255.0f;
    UpdateLightMaterialConstants();
    return Result(Device()->SetRenderState(D3DRS_AMBIENT, argb));
}

int SetMaterialCached(const D3DMATERIAL9 *material)
{
    DeviceStateCache &c = g_DeviceStateCache;
    if (Device() == nullptr)
        return 0;
    // Compared byte by byte against the whole cached material.
    if (memcmp(&c.Material, material, sizeof c.Material) == 0 && !c.Force)
        return 0;
    FlushVertexBatch();
    c.Material = *material;
    float values[12];
    WriteColor(values, material->Diffuse);
    WriteColor(values + 4, material->Specular);
    const float power[4] = {material->Power, 0.0f, 0.0f, 0.0f};
    memcpy(values + 8, power, sizeof power);
    // Vertex registers 11 to 13 and pixel registers 2 to 4 take diffuse, specular, and power
    // followed by three zeros.
    WriteVertexShaderConstants(11, values, 3);
    WritePixelShaderConstants(2, values, 3);
    UpdateLightMaterialConstants();
    return Result(Device()->SetMaterial(material));
}

int SetLightCached(int index, const D3DLIGHT9 *light)
{
    DeviceStateCache &c = g_DeviceStateCache;
    if (Device() == nullptr)
        return 0;
    FlushVertexBatch();
    // Only indices below CACHED_LIGHT_COUNT are cached, and only 0 to 3 get shader constants, but
    // the device receives every index.
    if (index >= 0 && index < CACHED_LIGHT_COUNT)
        c.Lights[index] = *light;
    if (index >= 0 && index < 4) {
        WriteLightConstants(index);
        UpdateLightMaterialConstants();
    }
    return Result(Device()->SetLight((DWORD)index, light));
}

int EnableLightCached(int index, int flag)
{
    DeviceStateCache &c = g_DeviceStateCache;
    if (Device() == nullptr)
        return 0;
    FlushVertexBatch();
    if (index >= 0 && index < CACHED_LIGHT_COUNT) {
        c.LightEnabled[index] = flag;
        // HighestLight tracks the highest enabled light; enabling a lower index leaves it
        // unchanged. Example: lights 0, 2 and 5 on with 5 highest; disabling 5 scans 4, then 3,
        // and stops at 2. The scan never tests index 0, and the result is at least 0.
        if (flag && index > c.HighestLight) {
            c.HighestLight = index;
        } else if (!flag && index == c.HighestLight) {
            int highest = index - 1;
            while (highest > 0 && !c.LightEnabled[highest])
                --highest;
            c.HighestLight = highest < 0 ? 0 : highest;
        }
    }
    UpdateLightMaterialConstants();
    if (index >= 0 && index < 4) {
        const BOOL on = flag ? TRUE : FALSE;
        // Boolean register 4 + 3i is the on flag for light i.
        SetVertexBool(4 + 3 * index, &on, 1);
    }
    return Result(Device()->LightEnable((DWORD)index, flag ? TRUE : FALSE));
}

void UpdateLightMaterialConstants()
{
    const DeviceStateCache &c = g_DeviceStateCache;
    const D3DMATERIAL9 &m = c.Material;
    // Only enabled lights among the first four, up to HighestLight, get their ambient product
    // written to vertex 18 + 7i and pixel 11 + 3i. Register 1 of both then takes global ambient
    // times material ambient plus emissive.
    for (int i = 0; i <= c.HighestLight && i < 4; ++i) {
        if (!c.LightEnabled[i])
            continue;
        float values[4];
        WriteColor(values, Product(c.Lights[i].Ambient, m.Ambient));
        WriteVertexShaderConstants(18 + 7 * i, values, 1);
        WritePixelShaderConstants(11 + 3 * i, values, 1);
    }
    const float global[4] = {c.Ambient[0] * m.Ambient.r + m.Emissive.r, c.Ambient[1] * m.Ambient.g + m.Emissive.g,
                             c.Ambient[2] * m.Ambient.b + m.Emissive.b, c.Ambient[3] * m.Ambient.a + m.Emissive.a};
    WriteVertexShaderConstants(1, global, 1);
    WritePixelShaderConstants(1, global, 1);
}

// ---- Shader constants ----

namespace {

// Clips a register range to the mirror; false when nothing is left.
bool ClipRegisters(int *first, const float **data, int *count)
{
    // Example: first -2, count 5 moves data past 8 floats, leaving count 3 and first 0. A range
    // ending past SHADER_CONSTANT_COUNT is cut there.
    if (*first < 0) {
        *data += (ptrdiff_t)(-*first) * 4;
        *count += *first;
        *first = 0;
    }
    if (*first + *count > SHADER_CONSTANT_COUNT)
        *count = SHADER_CONSTANT_COUNT - *first;
    return *count > 0;
}

} // namespace

int WriteVertexShaderConstants(int first, const float *data, int count)
{
    if (!ClipRegisters(&first, &data, &count))
        return 0;
    if (AreProgrammableShadersInUse() && Device() != nullptr) {
        // Switches the device back to the engine's constants first, so a user set on the device is
        // replaced before this write lands on top.
        RestoreShaderConstants(0);
        Device()->SetVertexShaderConstantF((UINT)first, data, (UINT)count);
    }
    // The mirror is updated even without shaders or a device, so a later RestoreShaderConstants(0)
    // sends the current values.
    memcpy(g_DeviceStateCache.VertexConstants[first], data, sizeof(float) * 4 * (size_t)count);
    return 0;
}

int WritePixelShaderConstants(int first, const float *data, int count)
{
    if (!ClipRegisters(&first, &data, &count))
        return 0;
    if (AreProgrammableShadersInUse() && Device() != nullptr) {
        RestoreShaderConstants(0);
        Device()->SetPixelShaderConstantF((UINT)first, data, (UINT)count);
    }
    memcpy(g_DeviceStateCache.PixelConstants[first], data, sizeof(float) * 4 * (size_t)count);
    return 0;
}

int ApplyViewTransform(const Matrix4 *matrix)
{
    if (Device() == nullptr)
        return 0;
    Device()->SetTransform(D3DTS_VIEW, (const D3DMATRIX *)matrix->m);
    Matrix4 transposed;
    Mat4Transpose(&transposed, matrix);
    // Transposed into vertex registers 6 to 9. The projection uses registers 2 to 5 the same way.
    WriteVertexShaderConstants(6, transposed.m, 4);
    // The light registers hold view-space positions and directions.
    const DeviceStateCache &c = g_DeviceStateCache;
    // The light position and direction registers depend on the view, so enabled lights among the
    // first four are rewritten. Those writes read the draw settings' view.
    for (int i = 0; i <= c.HighestLight && i < 4; ++i)
        if (c.LightEnabled[i])
            WriteLightViewConstants(i);
    return 0;
}

int ApplyProjectionTransform(const Matrix4 *matrix)
{
    if (Device() == nullptr)
        return 0;
    Device()->SetTransform(D3DTS_PROJECTION, (const D3DMATRIX *)matrix->m);
    Matrix4 transposed;
    Mat4Transpose(&transposed, matrix);
    WriteVertexShaderConstants(2, transposed.m, 4);
    return 0;
}

UserShaderConstants g_UserShaderConstants;

namespace {

// A saved range that lies inside its table: its start, else -1.
int UserRangeStart(int range, int registers)
{
    const UserShaderConstants &u = g_UserShaderConstants;
    const int start = u.Start[range], count = u.Count[range];
    // Valid only when the whole range fits. For a table of 8 registers, start 6 with count 3 needs
    // 3 but only 2 remain, giving -1.
    return count > 0 && start >= 0 && start < registers && count <= registers - start ? start : -1;
}

void SendUserConstants()
{
    const UserShaderConstants &u = g_UserShaderConstants;
    IDirect3DDevice9 *device = Device();
    int s;
    // Each of the six tables is sent on its own, and only when its saved range is valid.
    if ((s = UserRangeStart(USER_VERTEX_FLOAT, SHADER_CONSTANT_COUNT)) >= 0)
        device->SetVertexShaderConstantF((UINT)s, u.VertexFloat[s], (UINT)u.Count[USER_VERTEX_FLOAT]);
    if ((s = UserRangeStart(USER_VERTEX_INT, USER_INT_CONSTANT_COUNT)) >= 0)
        device->SetVertexShaderConstantI((UINT)s, u.VertexInt[s], (UINT)u.Count[USER_VERTEX_INT]);
    if ((s = UserRangeStart(USER_VERTEX_BOOL, USER_BOOL_CONSTANT_COUNT)) >= 0)
        device->SetVertexShaderConstantB((UINT)s, &u.VertexBool[s], (UINT)u.Count[USER_VERTEX_BOOL]);
    if ((s = UserRangeStart(USER_PIXEL_FLOAT, SHADER_CONSTANT_COUNT)) >= 0)
        device->SetPixelShaderConstantF((UINT)s, u.PixelFloat[s], (UINT)u.Count[USER_PIXEL_FLOAT]);
    if ((s = UserRangeStart(USER_PIXEL_INT, USER_INT_CONSTANT_COUNT)) >= 0)
        device->SetPixelShaderConstantI((UINT)s, u.PixelInt[s], (UINT)u.Count[USER_PIXEL_INT]);
    if ((s = UserRangeStart(USER_PIXEL_BOOL, USER_BOOL_CONSTANT_COUNT)) >= 0)
        device->SetPixelShaderConstantB((UINT)s, &u.PixelBool[s], (UINT)u.Count[USER_PIXEL_BOOL]);
}

} // namespace

int RestoreShaderConstants(int set)
{
    DeviceStateCache &c = g_DeviceStateCache;
    // Nothing happens while the requested set is already live. Set 1 sends the user ranges; any
    // other value sends the engine mirror.
    if (!AreProgrammableShadersInUse() || Device() == nullptr || set == c.ConstantSet)
        return 0;
    c.ConstantSet = set;
    if (set == 1) {
        SendUserConstants();
    } else {
        Device()->SetVertexShaderConstantF(0, c.VertexConstants[0], SHADER_CONSTANT_COUNT);
        // All vertex registers go back, but only the first 32 pixel registers.
        Device()->SetPixelShaderConstantF(0, c.PixelConstants[0], 32);
    }
    return 0;
}

// ---- Forwarders ----

int SetDeviceLighting(int flag) { return SetLightingCached(flag); }
int SetDeviceSpecular(int flag) { return SetSpecularEnableCached(flag); }
int SetDeviceShadeMode(int mode) { return SetShadeModeCached(mode); }
int SetDeviceDepthTest(int flag) { return SetDepthTestEnable(flag); }
int SetDeviceDepthWrite(int flag) { return SetDepthWriteEnable(flag); }
int SetDeviceDepthFunc(int func) { return SetDepthCompareFunc(func); }
int SetDeviceDepthBias(uint32_t biasBits) { return SetDepthBiasState(biasBits); }
int SetDeviceFillMode(int mode) { return SetFillModeState(mode); }

int SetDeviceTextureAddress(int u, int v, int w, int sampler)
{
    // Only the W axis result is returned; U and V failures are lost.
    SetSamplerAddressU(u, sampler);
    SetSamplerAddressV(v, sampler);
    return SetSamplerAddressW(w, sampler);
}

int SetDeviceTextureTransform(int use, const Matrix4 *matrix, int sampler)
{
    // The flag is raised before the cached setter runs.
    g_DeviceStateCache.TexTransformReapply = 1;
    return SetTextureTransformCached(use, matrix, sampler);
}

int SetDeviceLightSlot(int index, int enable, const D3DLIGHT9 *light)
{
    if (Device() == nullptr)
        return 0;
    // The light data is sent only when enable is exactly 1, but enable passes through as a flag,
    // so 2 enables the slot without new data.
    if (enable == 1)
        SetLightCached(index, light);
    EnableLightCached(index, enable);
    return 0;
}

// ---- Initial state and re-sending ----

int ResetTextureStageState()
{
    GraphicsDevice &g = g_GraphicsDevice;
    DeviceStateCache &c = g_DeviceStateCache;
    IDirect3DDevice9 *device = Device();
    if (device == nullptr)
        return -1;
    FlushVertexBatch();
    for (int s = 0; s < 4; ++s) {
        // Sent straight to the device without comparison, from the cached modes of the first four
        // samplers.
        device->SetSamplerState((DWORD)s, D3DSAMP_ADDRESSU, (DWORD)c.AddressU[s]);
        device->SetSamplerState((DWORD)s, D3DSAMP_ADDRESSV, (DWORD)c.AddressV[s]);
    }
    // Stages 1 and 2 read coordinate set 1, and stages 0 and 3 read set 0; the cache is updated to
    // match.
    static const int32_t COORDS[4] = {0, 1, 1, 0};
    for (int s = 0; s < 4; ++s) {
        device->SetTextureStageState((DWORD)s, D3DTSS_TEXCOORDINDEX, (DWORD)COORDS[s]);
        c.Applied.Stages[s].TexCoordIndex = COORDS[s];
    }
    if (g.TssArgTempSupported) {
        for (int s = 0; s < 4; ++s) {
            device->SetTextureStageState((DWORD)s, D3DTSS_RESULTARG, D3DTA_CURRENT);
            c.Applied.Stages[s].ResultArg = 0;
        }
    }
    device->SetRenderState(D3DRS_SHADEMODE, (DWORD)c.ShadeMode);
    device->SetRenderState(D3DRS_LIGHTING, (DWORD)c.Lighting);
    // Culling and dithering go off on the device, but the cached CullMode is not changed.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_DITHERENABLE, FALSE);
    const float vertexZero[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    const float pixelZero[4] = {0.0f, 0.5f, 1.0f, 2.0f};
    WriteVertexShaderConstants(0, vertexZero, 1);
    WritePixelShaderConstants(0, pixelZero, 1);
    if (c.VertexShader != nullptr) {
        device->SetVertexShader(nullptr);
        c.VertexShader = nullptr;
        c.VertexDeclaration = nullptr;
    }
    if (c.PixelShader != nullptr) {
        device->SetPixelShader(nullptr);
        c.PixelShader = nullptr;
    }
    // Zero matches no FVF, so the next SetScreenFvf always sends.
    c.Fvf = 0;
    return 0;
}

int ReapplyAllDeviceStates()
{
    GraphicsDevice &g = g_GraphicsDevice;
    DeviceStateCache &c = g_DeviceStateCache;
    if (Device() == nullptr)
        return 0;
    // Force makes every cached setter below send even when the value matches; it is cleared at the
    // end.
    c.Force = 1;
    const D3DVIEWPORT9 viewport = g.Viewport;
    SetViewportCached(&viewport);
    const RECT scissor = {g.ScissorRect[0], g.ScissorRect[1], g.ScissorRect[2], g.ScissorRect[3]};
    SetScissorRectCached(&scissor);
    ResetTextureStageState();
    SetTextureFilterMode(c.FilterMode);
    ApplyBlendAndStages(nullptr, 0, 0);
    SetDepthTestEnable(c.DepthTest);
    SetDepthWriteEnable(c.DepthWrite);
    SetDepthCompareFunc(c.DepthFunc);
    SetDepthBiasState(c.DepthBias);
    SetFillModeState(c.FillMode);
    SetCullModeCached(c.CullMode);
    SetShadeModeCached(c.ShadeMode);
    c.Force = 0;
    return 0;
}

int ReapplyDeviceRenderState()
{
    GraphicsDevice &g = g_GraphicsDevice;
    DeviceStateCache &c = g_DeviceStateCache;
    DrawSettings &d = g_DrawSettings;
    if (Device() == nullptr)
        return -1;
    Device()->SetRenderState(D3DRS_DITHERENABLE, FALSE);
    c.Force = 1;
    // The draw texture is forgotten and the batch count zeroed before any setter below flushes.
    c.DrawTexture = nullptr;
    g.Batch.Count = 0;
    SetBlendModeState(c.BlendMode, c.AlphaTest, c.ImageAlpha);
    SetCullModeCached(c.CullMode);
    SetTextureFilterMode(c.FilterMode);
    SetBlendModeState(c.BlendMode, c.AlphaTest, c.ImageAlpha);
    SetShadeModeCached(c.ShadeMode);
    SetAnisotropyAllSamplers(c.Anisotropy);
    SetCullModeCached(c.CullMode);
    // The addressing of all eight samplers goes out one sampler at a time, each through
    // SetAddressAxis.
    for (int s = 0; s < 8; ++s) {
        SetSamplerAddressU(c.AddressU[s], s);
        SetSamplerAddressV(c.AddressV[s], s);
        SetSamplerAddressW(c.AddressW[s], s);
    }
    for (int s = 0; s < 8; ++s) {
        const Matrix4 matrix = c.TexTransform[s];
        SetTextureTransformCached(c.TexTransformUse[s], &matrix, s);
    }
    UpdateFogEnableState(c.FogEnable);
    UpdateFogVertexMode(c.FogVertexMode);
    UpdateFogColorState(c.FogColor);
    UpdateFogRangeState(c.FogStart, c.FogEnd);
    UpdateFogDensityState(c.FogDensity);
    SetDepthTestEnable(c.DepthTest);
    SetDepthWriteEnable(c.DepthWrite);
    SetDepthCompareFunc(c.DepthFunc);
    SetDepthBiasState(c.DepthBias);
    SetFillModeState(c.FillMode);
    const TransformSettings transforms = d.Transforms;
    StoreWorldTransform(&transforms.World);
    StoreViewTransform(&transforms.View);
    StoreProjectionTransform(&transforms.StoredProjection);
    StoreViewportTransform(&transforms.Screen);
    const D3DMATERIAL9 material = c.Material;
    SetMaterialCached(&material);
    SetSpecularEnableCached(c.SpecularEnable);
    SetDiffuseMaterialSourceCached(c.DiffuseMaterialSource);
    SetSpecularMaterialSourceCached(c.SpecularMaterialSource);
    // The ambient floats are packed back into argb in a, r, g, b order for SetAmbientColorCached.
    const uint32_t ambient = ((uint32_t)(c.Ambient[3] * 255.0f) << 24) | ((uint32_t)(c.Ambient[0] * 255.0f) << 16) |
                             ((uint32_t)(c.Ambient[1] * 255.0f) << 8) | (uint32_t)(c.Ambient[2] * 255.0f);
    SetAmbientColorCached(ambient);
    SetLightingCached(c.Lighting);
    for (int i = 0; i < CACHED_LIGHT_COUNT; ++i) {
        // A light of type 0 was never set, since the cache starts zeroed, and is skipped.
        if (c.Lights[i].Type == 0)
            continue;
        const D3DLIGHT9 light = c.Lights[i];
        SetLightCached(i, &light);
        EnableLightCached(i, c.LightEnabled[i]);
    }
    const RECT area = d.DrawArea;
    SetViewportToRect(area.left, area.top, area.right, area.bottom);
    SetScissorRectCached(&area);
    ResetTexCoordIndices();
    ApplyBlendAndStages(nullptr, 0, 0);
    // The nested re-send clears Force when it returns; the next line clears it again.
    ReapplyAllDeviceStates();
    c.Force = 0;
    return 0;
}

namespace {

// Screen vertices keep z 0 and rhw 1, two-texture vertices a white specular.
void PrefillBatchBuffers()
{
    VertexBatch &b = g_GraphicsDevice.Batch;
    // Buffers is indexed by batch kind (screen or scene), then by vertex format. Both scene
    // formats share one buffer, and the third format has none.
    b.Buffers[0][0] = b.ScreenColorBuffer;
    b.Buffers[0][1] = b.ScreenTexBuffer;
    b.Buffers[0][2] = b.ScreenTex2Buffer;
    b.Buffers[1][0] = b.SceneBuffer;
    b.Buffers[1][1] = b.SceneBuffer;
    b.Buffers[1][2] = nullptr;
    ScreenVertex *colour = (ScreenVertex *)b.ScreenColorBuffer;
    // PutScreen and PutQuad write Z but never Rhw, so the 1 set here is what their vertices keep.
    for (int i = 0; i < BATCH_CAPACITY[0][0]; ++i)
        colour[i].Z = 0.0f, colour[i].Rhw = 1.0f;
    ScreenTexVertex *textured = (ScreenTexVertex *)b.ScreenTexBuffer;
    for (int i = 0; i < BATCH_CAPACITY[0][1]; ++i)
        textured[i].Z = 0.0f, textured[i].Rhw = 1.0f;
    ScreenTex2Vertex *two = (ScreenTex2Vertex *)b.ScreenTex2Buffer;
    for (int i = 0; i < BATCH_CAPACITY[0][2]; ++i)
        two[i].Z = 0.0f, two[i].Rhw = 1.0f, two[i].Specular = 0xFFFFFFFF;
}

// Addressing from the draw settings; filters by the mode the previous
// device left (other modes send the per-sampler values as they are).
void SendInitialSamplers()
{
    DeviceStateCache &c = g_DeviceStateCache;
    DrawSettings &d = g_DrawSettings;
    IDirect3DDevice9 *device = Device();
    // Zero address modes are replaced by clamp in the draw settings themselves, which
    // ResetCacheToInitialState then copies.
    for (auto &axis : d.TextureAddress)
        for (int32_t &mode : axis)
            if (mode == 0)
                mode = D3DTADDRESS_CLAMP;
    const int previousMode = c.FilterMode;
    for (int s = 0; s < 8; ++s) {
        device->SetSamplerState((DWORD)s, D3DSAMP_ADDRESSU, (DWORD)d.TextureAddress[0][s]);
        device->SetSamplerState((DWORD)s, D3DSAMP_ADDRESSV, (DWORD)d.TextureAddress[1][s]);
        device->SetSamplerState((DWORD)s, D3DSAMP_ADDRESSW, (DWORD)d.TextureAddress[2][s]);
        // A previous mode of 0 to 2 overwrites every sampler's cached filters with its row; any
        // other mode keeps the per-sampler values. Anisotropy is cached as 1 without being sent.
        if (previousMode >= 0 && previousMode <= 2) {
            const FilterTriple &f = FILTERS_BY_MODE[previousMode];
            c.MagFilter[s] = f.Mag;
            c.MinFilter[s] = f.Min;
            c.MipFilter[s] = f.Mip;
        }
        device->SetSamplerState((DWORD)s, D3DSAMP_MAGFILTER, (DWORD)c.MagFilter[s]);
        device->SetSamplerState((DWORD)s, D3DSAMP_MINFILTER, (DWORD)c.MinFilter[s]);
        device->SetSamplerState((DWORD)s, D3DSAMP_MIPFILTER, (DWORD)c.MipFilter[s]);
        c.SamplerAnisotropy[s] = 1;
    }
}

void SendInitialRenderStates()
{
    struct InitialState {
        D3DRENDERSTATETYPE State;
        DWORD Value;
    };
    // Sent without the cache. ResetCacheToInitialState then stores the matching values for the
    // states it caches.
    const InitialState states[] = {
        {D3DRS_CULLMODE, D3DCULL_NONE},          {D3DRS_LIGHTING, TRUE},
        {D3DRS_SHADEMODE, D3DSHADE_FLAT},        {D3DRS_DITHERENABLE, FALSE},
        {D3DRS_SPECULARENABLE, TRUE},            {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
        {D3DRS_NORMALIZENORMALS, TRUE},          {D3DRS_FOGENABLE, FALSE},
        {D3DRS_FOGVERTEXMODE, D3DFOG_NONE},      {D3DRS_FOGCOLOR, 0},
        {D3DRS_FOGSTART, FloatBits(0.0f)},       {D3DRS_FOGEND, FloatBits(1.0f)},
    };
    for (const InitialState &s : states)
        Device()->SetRenderState(s.State, s.Value);
}

// The cache as those states and the defaults leave it; what a device does
// not reset (material, lights, transforms) stays.
void ResetCacheToInitialState()
{
    GraphicsDevice &g = g_GraphicsDevice;
    DeviceStateCache &c = g_DeviceStateCache;
    const DrawSettings &d = g_DrawSettings;
    VertexBatch &b = g.Batch;
    // Every stage is disabled, with texture and diffuse as its arguments. BlendDirty 1 makes the
    // first draw apply them.
    memset(&c.Applied, 0, sizeof c.Applied);
    for (StageEntry &e : c.Applied.Stages) {
        e.AlphaArg1 = D3DTA_TEXTURE;
        e.AlphaArg2 = D3DTA_DIFFUSE;
        e.AlphaOp = D3DTOP_DISABLE;
        e.ColorArg1 = D3DTA_TEXTURE;
        e.ColorArg2 = D3DTA_DIFFUSE;
        e.ColorOp = D3DTOP_DISABLE;
    }
    b.VertexColor = 0xFFFFFFFF;
    c.DepthTest = 1;
    c.DepthWrite = 0;
    c.DepthFunc = D3DCMP_LESSEQUAL;
    c.DepthBias = 0;
    c.FillMode = D3DFILL_SOLID;
    c.DiffuseColorUse = c.DiffuseAlphaUse = 0;
    c.BlendMode = 0;
    c.BorderParam = -1;
    c.ImageAlpha = c.AlphaTest = 0;
    c.BlendDirty = 1;
    c.TextureDirty = 0;
    c.DrawNothing = 0;
    c.CullMode = 0;
    c.SpecularEnable = 1;
    g.Viewport = D3DVIEWPORT9{0, 0, (DWORD)g_ScreenSettings.ScreenWidth, (DWORD)g_ScreenSettings.ScreenHeight, 0.0f,
                              1.0f};
    for (int s = 0; s < 8; ++s) {
        c.AddressU[s] = d.TextureAddress[0][s];
        c.AddressV[s] = d.TextureAddress[1][s];
        c.AddressW[s] = d.TextureAddress[2][s];
    }
    c.Lighting = 1;
    c.FilterMode = 3;
    c.Anisotropy = 1;
    g.RenderTarget = g.BackBuffer;
    g.TargetOffsetX = g.TargetOffsetY = 0;
    c.SceneOpen = 0;
    c.DrawTexture = nullptr;
    c.BlendTexture = nullptr;
    c.ShadeMode = D3DSHADE_FLAT;
    b.Count = 0;
    b.Format = 1;
    // Format 1 points the write pointer at the textured screen buffer.
    b.WritePointer = b.Buffers[0][1];
    c.FogEnable = 0;
    c.FogVertexMode = 0;
    c.FogColor = 0;
    c.FogStart = 0.0f;
    c.FogEnd = 1.0f;
}

} // namespace

int InitDeviceRenderState()
{
    DeviceStateCache &c = g_DeviceStateCache;
    if (Device() == nullptr)
        return -1;
    // The buffers are prefilled before any vertex is appended. Then the device states are sent,
    // the cache is reset to match, and everything cached is re-sent under Force.
    PrefillBatchBuffers();
    SendInitialSamplers();
    SendInitialRenderStates();
    ResetCacheToInitialState();
    ReapplyAllDeviceStates();
    BeginSceneIfNeeded();
    PrepareDrawState(nullptr, nullptr, 0);
    if (c.BlendDirty || c.TextureDirty)
        ApplyBlendAndStages(nullptr, 0, 0);
    // One screen point at the origin, drawn at the next flush.
    AppendBatchVertices(BATCH_KIND_SCREEN, D3DPT_POINTLIST, 1);
    return 0;
}

} // namespace Vornel
