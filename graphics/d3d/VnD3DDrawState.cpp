// The per-draw state preparation of the Direct3D draws: every state goes
// through the cached setters, so an unchanged state costs one comparison and
// consecutive draws of one image and state share one batch.
#include "graphics/VnGraphicsInternal.h"

namespace Vornel {

namespace {

// Byte offsets in an image's format flags.
const int FORMAT_BYTE_ALPHA = 1;
const int FORMAT_BYTE_ALPHA_TEST = 7;

// Each change first flushes the pending batch, so vertices already gathered are drawn under the
// shaders they were gathered with. Without a device nothing changes, not even the cache.
void RemoveShaders()
{
    DeviceStateCache &c = g_DeviceStateCache;
    IDirect3DDevice9 *device = g_GraphicsDevice.Device;
    if (device == nullptr)
        return;
    if (c.VertexShader != nullptr) {
        FlushVertexBatch();
        device->SetVertexShader(nullptr);
        c.VertexShader = nullptr;
        c.VertexDeclaration = nullptr;
        c.Fvf = 0; // the next flush sets it again
    }
    if (c.PixelShader != nullptr) {
        FlushVertexBatch();
        device->SetPixelShader(nullptr);
        c.PixelShader = nullptr;
    }
}

void PrepareLighting(uint32_t flags)
{
    DeviceStateCache &c = g_DeviceStateCache;
    LightSettings &l = g_DrawSettings.Lights;
    // Lighting is switched off when the draw does not ask for it or the settings turn it off, and
    // nothing else about lights is touched then.
    if (!(flags & DRAWFLAG_LIGHTING) || l.LightingOff != 0) {
        if (c.Lighting)
            SetLightingCached(0);
        return;
    }
    // When the light table has changed, SyncLightsToDevice is called in place of the enable step;
    // the enable is set here only while the lights are unchanged.
    if (l.Table.LightsChanged)
        SyncLightsToDevice();
    else if (!c.Lighting)
        SetLightingCached(1);
    if (l.MaterialChanged) {
        // The flag is cleared before the material is sent, so each material change reaches the
        // device once.
        l.MaterialChanged = 0;
        SetMaterialCached(&l.Material);
    }
    // The cached source values are the inverse of the settings: a setting of 0 stores 1, and any
    // other setting stores 0.
    const int diffuse = l.DiffuseFromMaterial == 0 ? 1 : 0;
    if (diffuse != c.DiffuseMaterialSource)
        SetDiffuseMaterialSourceCached(diffuse);
    const int specular = l.SpecularFromMaterial == 0 ? 1 : 0;
    if (specular != c.SpecularMaterialSource)
        SetSpecularMaterialSourceCached(specular);
}

void PrepareDepth(uint32_t flags)
{
    const DeviceStateCache &c = g_DeviceStateCache;
    const DrawSettings &d = g_DrawSettings;
    // DRAWFLAG_SCENE_DEPTH picks the 3D set of depth settings, otherwise the 2D set; for example,
    // a 2D draw with DepthTest2D of 0 only clears the test enable.
    const bool scene = (flags & DRAWFLAG_SCENE_DEPTH) != 0;
    const int test = scene ? d.DepthTest3D : d.DepthTest2D;
    if (test == 0) {
        // Write, compare and bias stay as they are.
        if (c.DepthTest)
            SetDepthTestEnable(0);
        return;
    }
    const int write = scene ? d.DepthWrite3D : d.DepthWrite2D;
    const int compare = scene ? d.DepthCompare3D : d.DepthCompare2D;
    // The bias is compared and stored as unsigned 32 bits, the form the cache holds.
    const uint32_t bias = (uint32_t)(scene ? d.DepthBias3D : d.DepthBias2D);
    if (test != c.DepthTest)
        SetDepthTestEnable(test);
    if (write != c.DepthWrite)
        SetDepthWriteEnable(write);
    if (compare != c.DepthFunc)
        SetDepthCompareFunc(compare);
    if (bias != c.DepthBias)
        SetDepthBiasState(bias);
}

// Steps that settle the texture, its alpha kind, the vertex colour use and
// the blend state.
void PrepareStages(const uint8_t *format, IDirect3DBaseTexture9 *texture, uint32_t flags)
{
    DeviceStateCache &c = g_DeviceStateCache;
    const DrawSettings &d = g_DrawSettings;
    int imageAlpha = 0, alphaTest = 0;
    // Image alpha and alpha test come from the format bytes only for a transparent textured draw
    // whose format has either byte set; every other draw uses 0 for both.
    if (format != nullptr && texture != nullptr && (flags & DRAWFLAG_TRANSPARENT) &&
        (format[FORMAT_BYTE_ALPHA] != 0 || format[FORMAT_BYTE_ALPHA_TEST] != 0)) {
        // Any blending, or bilinear filtering off whole pixels, blends the
        // alpha-test channel as alpha.
        const bool blended = d.BlendMode != BLENDMODE_NONE && d.BlendMode != BLENDMODE_KEEP_TARGET;
        // For example, a draw with no blending but FilterMode 1 and a non-integer position still
        // takes imageAlpha 1 and alphaTest 0.
        if (blended || (!(flags & DRAWFLAG_INTEGER_POSITION) && d.FilterMode == 1)) {
            imageAlpha = 1;
        } else {
            imageAlpha = format[FORMAT_BYTE_ALPHA];
            alphaTest = format[FORMAT_BYTE_ALPHA_TEST];
        }
    }
    // Vertex colour is used when the draw asks for it or the bright colour's low 24 bits are not
    // white.
    const int colorUse = ((flags & DRAWFLAG_VERTEX_COLOR) || (d.BrightColor & 0xFFFFFF) != BRIGHT_COLOR_WHITE) ? 1 : 0;
    if (colorUse != c.DiffuseColorUse)
        SetDiffuseColorUse(colorUse);
    const int alphaUse = ((flags & DRAWFLAG_VERTEX_ALPHA) || d.BlendMode != BLENDMODE_NONE) ? 1 : 0;
    if (alphaUse != c.DiffuseAlphaUse)
        SetDiffuseAlphaUse(alphaUse);
    // The texture is switched before the blend state is compared, and the stages are applied last,
    // once, when either the blend or the texture is marked dirty.
    SwitchDrawTexture(texture);
    if (d.BlendMode != c.BlendMode || alphaTest != c.AlphaTest || imageAlpha != c.ImageAlpha)
        SetBlendModeState(d.BlendMode, alphaTest, imageAlpha);
    if (c.BlendDirty || c.TextureDirty)
        ApplyBlendAndStages(nullptr, 0, 1);
}

void PrepareSamplers(uint32_t flags)
{
    DeviceStateCache &c = g_DeviceStateCache;
    const DrawSettings &d = g_DrawSettings;
    if (d.FilterMode != c.FilterMode)
        SetTextureFilterMode(d.FilterMode);
    if (d.Anisotropy != c.Anisotropy)
        SetAnisotropyAllSamplers(d.Anisotropy);
    if (d.CullMode != c.CullMode)
        SetCullModeCached(d.CullMode);
    if (c.TexTransformReapply) {
        // No draw setting asks for a texture transform: switch it off again.
        SetTextureTransformCached(0, nullptr, -1);
        c.TexTransformReapply = 0;
    }
    // User addressing copies the U and V modes of all 8 samplers from the settings; the other
    // draws force only samplers 0 to 3 to clamp.
    if (flags & DRAWFLAG_USER_ADDRESSING) {
        for (int s = 0; s < 8; ++s)
            if (d.TextureAddress[0][s] != c.AddressU[s])
                SetSamplerAddressU(d.TextureAddress[0][s], s);
        for (int s = 0; s < 8; ++s)
            if (d.TextureAddress[1][s] != c.AddressV[s])
                SetSamplerAddressV(d.TextureAddress[1][s], s);
        return;
    }
    for (int s = 0; s < 4; ++s)
        if (c.AddressU[s] != D3DTADDRESS_CLAMP || c.AddressV[s] != D3DTADDRESS_CLAMP)
            SetSamplerAddressAll(D3DTADDRESS_CLAMP, s);
}

} // namespace

void PrepareDrawState(const void *formatFlags, IDirect3DBaseTexture9 *texture, uint32_t flags)
{
    DeviceStateCache &c = g_DeviceStateCache;
    const DrawSettings &d = g_DrawSettings;
    // DRAWFLAG_KEEP_SHADERS and DRAWFLAG_KEEP_STAGES leave shaders and texture stages as the
    // previous draw left them.
    if (!(flags & DRAWFLAG_KEEP_SHADERS))
        RemoveShaders();
    PrepareLighting(flags);
    const int specular = ((flags & DRAWFLAG_SPECULAR) && d.SpecularOff == 0) ? 1 : 0;
    if (specular != c.SpecularEnable)
        SetSpecularEnableCached(specular);
    PrepareDepth(flags);
    if (d.FillMode != c.FillMode)
        SetFillModeState(d.FillMode);
    // Fog follows FogOn only for draws with DRAWFLAG_FOG; the others turn it off.
    const int fog = (flags & DRAWFLAG_FOG) ? d.FogOn : 0;
    if (fog != c.FogEnable)
        UpdateFogEnableState(fog);
    if (!(flags & DRAWFLAG_KEEP_STAGES))
        PrepareStages((const uint8_t *)formatFlags, texture, flags);
    const int shade = (flags & DRAWFLAG_GOURAUD) ? D3DSHADE_GOURAUD : D3DSHADE_FLAT;
    if (shade != c.ShadeMode)
        SetShadeModeCached(shade);
    PrepareSamplers(flags);
    // The last format, texture and flags are recorded after every state is set.
    g_GraphicsDevice.LastFormatFlags = formatFlags;
    g_GraphicsDevice.LastTexture = texture;
    g_GraphicsDevice.LastDrawFlags = flags;
}

} // namespace Vornel
