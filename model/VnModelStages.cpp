// A material's textures bound to the device before a mesh is drawn: a
// fixed-function stage program, or on the shader path plain sampler
// bindings and the shader constants of the toon kinds.
#include "model/VnModelInternal.h"

#include "graphics/VnGraphicsInternal.h"

#include <string.h>

namespace Vornel {

namespace {

// Direct3D 9 stage codes.
enum : int16_t {
    OP_DISABLE = 1, OP_SELECT1 = 2, OP_MODULATE = 4, OP_ADD = 7, OP_BLEND_TEXTURE_ALPHA = 13,
    OP_BLEND_FACTOR_ALPHA = 14, OP_BLEND_CURRENT_ALPHA = 16
};
// ARG_TEMP is used only on the fixed path when the device reports temporary register support.
enum : int16_t { ARG_DIFFUSE = 0, ARG_CURRENT = 1, ARG_TEXTURE = 2, ARG_FACTOR = 3, ARG_SPECULAR = 4, ARG_TEMP = 5 };
// A TextureFactor equal to this value means no factor stage is appended.
const uint32_t NO_TEXTURE_FACTOR = 0xFFFFFFFFu;
// A mesh blend mode equal to this value makes the factor stage blend colour by the factor's alpha.
const int32_t BLEND_MODE_FACTOR = 11;

// Pairs an image handle with the override whose address and filter settings go to the sampler.
struct ResolvedTexture {
    int32_t image;
    const TextureOverride *override; // null: the white texture, no sampler set-up
};

// Kinds 1 and 2 are treated as toon materials throughout; a null material is not toon.
bool IsToonKind(const ModelMaterial *m) { return m != nullptr && (m->kind == 1 || m->kind == 2); }

ResolvedTexture WhiteTexture() { return ResolvedTexture{GetModelWhiteTexture(), nullptr}; }

// The image of a texture index; an index the model data does not hold
// takes the white texture.
ResolvedTexture LookUpTexture(const InstanceMeshState *state, int32_t index)
{
    // Image priority: the override's user image, then its own image while inUse, then the base
    // texture's user image, then the base texture's image.
    const ModelInstance *instance = state->frameState->instance;
    if (index < 0 || index >= instance->base->textureCount || instance->textureOverrides == nullptr)
        return WhiteTexture();
    const TextureOverride *o = &instance->textureOverrides[index];
    int32_t image;
    if (o->hasUserImage)
        image = o->userImage;
    else if (o->inUse)
        image = o->image;
    else if (o->texture->hasUserImage)
        image = o->texture->userImage;
    else
        image = o->texture->image;
    return ResolvedTexture{image, o};
}

// The toon and ramp slots: negative codes name the default textures.
ResolvedTexture ToonSlotTexture(const InstanceMeshState *state, int32_t index)
{
    // A negative index goes to GetDefaultModelTexture, with no override, so the sampler state is
    // left alone.
    if (index < 0)
        return ResolvedTexture{GetDefaultModelTexture(index), nullptr};
    return LookUpTexture(state, index);
}

struct FilterTriple {
    int32_t mag, min, mip;
};
// Indexed by filterMode 0 to 2: point, linear, and anisotropic magnification with linear
// minification and mipmapping.
const FilterTriple OVERRIDE_FILTERS[3] = {{D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
                                          {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
                                          {D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, D3DTEXF_LINEAR}};

void SetUpSampler(const ResolvedTexture &t, int sampler)
{
    // The white and default textures keep whatever sampler state is already set.
    if (t.override == nullptr)
        return;
    // U and V come from the override, and the third address axis is always clamped.
    SetDeviceTextureAddress(t.override->addressU, t.override->addressV, D3DTADDRESS_CLAMP, sampler);
    const int32_t mode = t.override->filterMode;
    // A filter mode outside 0 to 2 still sets addressing but leaves all three filters unchanged.
    if (mode < 0 || mode > 2)
        return;
    SetSamplerFilterCached(sampler, SAMPLER_FILTER_MAG, OVERRIDE_FILTERS[mode].mag);
    SetSamplerFilterCached(sampler, SAMPLER_FILTER_MIN, OVERRIDE_FILTERS[mode].min);
    SetSamplerFilterCached(sampler, SAMPLER_FILTER_MIP, OVERRIDE_FILTERS[mode].mip);
}

void SetStage(StageEntry *e, int32_t image, int32_t coordIndex, int16_t a1, int16_t a2, int16_t aop, int16_t c1,
              int16_t c2, int16_t cop, int32_t result = 0)
{
    e->Texture = (uintptr_t)(INT_PTR)image;
    e->TexCoordIndex = coordIndex;
    e->ResultArg = result;
    e->AlphaArg1 = a1;
    e->AlphaArg2 = a2;
    e->AlphaOp = aop;
    e->ColorArg1 = c1;
    e->ColorArg2 = c2;
    e->ColorOp = cop;
}
// Sets only the texture and coordinate index; every argument, op and the result are -1.
void SetTextureOnly(StageEntry *e, int32_t image, int32_t coordIndex)
{
    SetStage(e, image, coordIndex, -1, -1, -1, -1, -1, -1, -1);
}

int32_t MeshBlendMode(const InstanceMeshState *state)
{
    // A per-mesh blend mode of -1 defers to the material's default.
    return state->blendMode != -1 ? state->blendMode : state->material.defaultBlendMode;
}

// The factor stage and the end stage, appended at *count.
void AppendFactorAndEnd(StageStateBlock *block, const InstanceMeshState *state, int32_t *count)
{
    // In factor blend mode, colour blends current and factor by the factor's alpha while alpha
    // passes current through. Otherwise alpha is current times factor and colour passes through.
    if (block->TextureFactor != NO_TEXTURE_FACTOR) {
        StageEntry *e = &block->Stages[(*count)++];
        if (MeshBlendMode(state) == BLEND_MODE_FACTOR)
            SetStage(e, 0, 0, ARG_CURRENT, ARG_DIFFUSE, OP_SELECT1, ARG_CURRENT, ARG_FACTOR, OP_BLEND_FACTOR_ALPHA);
        else
            SetStage(e, 0, 0, ARG_CURRENT, ARG_FACTOR, OP_MODULATE, ARG_CURRENT, ARG_DIFFUSE, OP_SELECT1);
    }
    // The closing stage disables both ops, so each call adds one or two stages.
    SetStage(&block->Stages[(*count)++], 0, 0, -1, -1, OP_DISABLE, -1, -1, OP_DISABLE);
}

int BindShaderStages(StageStateBlock *block, InstanceMeshState *state)
{
    const InstanceFrameState *frame = state->frameState;
    const InstanceMaterialState &m = state->material;
    // Identity columns by default; with the texture transform on, columns 0 and 1 of the 4x4
    // texture matrix (element r * 4 + c) are sent as two constant vectors.
    float columns[2][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}};
    if (frame->textureTransformOn)
        for (int c = 0; c < 2; ++c)
            for (int r = 0; r < 4; ++r)
                columns[c][r] = frame->textureMatrix.m[r * 4 + c];
    if (g_GraphicsDevice.Device != nullptr)
        g_GraphicsDevice.Device->SetVertexShaderConstantF(88, columns[0], 2);
    ResolvedTexture diffuse = m.hasDiffuseTexture ? LookUpTexture(state, m.diffuseTexture) : WhiteTexture();
    SetUpSampler(diffuse, 0);
    // On the shader path stage entries carry only textures and coordinate indices; no combining
    // ops are set.
    SetTextureOnly(&block->Stages[0], diffuse.image, -1);
    block->StageCount = 1;
    if (m.baseMaterial != nullptr && m.baseMaterial->normalMapped) {
        ResolvedTexture normal = LookUpTexture(state, m.baseMaterial->normalMapTexture);
        SetUpSampler(normal, 1);
        SetTextureOnly(&block->Stages[1], normal.image, 1);
        block->StageCount = 2;
    }
    if (m.hasExtraTexture) {
        ResolvedTexture extra = LookUpTexture(state, m.extraTexture);
        SetUpSampler(extra, 2);
        SetTextureOnly(&block->Stages[2], extra.image, 2);
        block->StageCount = 3;
    } else if (IsToonKind(m.baseMaterial)) {
        SetTextureOnly(&block->Stages[2], GetModelWhiteTexture(), 2);
    }
    if (IsToonKind(m.baseMaterial)) {
        // Toon stages 3 and 4 take the toon and specular ramp slots. Sampler 5 is bound directly
        // to the luminance volume outside the block, with linear filtering and clamped addressing.
        block->StageCount = 5;
        SetTextureOnly(&block->Stages[3], ToonSlotTexture(state, m.toonTexture).image, 3);
        SetTextureOnly(&block->Stages[4], ToonSlotTexture(state, m.specularRampTexture).image, 4);
        IDirect3DDevice9 *device = g_GraphicsDevice.Device;
        if (device != nullptr) {
            device->SetTexture(5, g_GraphicsDevice.LuminanceVolume);
            SetSamplerFilterCached(5, SAMPLER_FILTER_MAG, D3DTEXF_LINEAR);
            SetSamplerFilterCached(5, SAMPLER_FILTER_MIN, D3DTEXF_LINEAR);
            SetSamplerFilterCached(5, SAMPLER_FILTER_MIP, D3DTEXF_LINEAR);
            SetDeviceTextureAddress(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, 5);
            // The three constant registers hold the toon colour, the reciprocal of toonScale in
            // every lane, and -1 in every lane.
            const float inverseScale = 1.0f / m.toonScale;
            const float constants[3][4] = {{m.toonColour[0], m.toonColour[1], m.toonColour[2], m.toonColour[3]},
                                           {inverseScale, inverseScale, inverseScale, inverseScale},
                                           {-1.0f, -1.0f, -1.0f, -1.0f}};
            device->SetPixelShaderConstantF(6, constants[0], 3);
        }
    }
    ApplyStageBlock(block, 1, 1);
    return ResetTexCoordIndices();
}

int BindFixedStages(StageStateBlock *block, InstanceMeshState *state)
{
    const InstanceMaterialState &m = state->material;
    const InstanceFrameState *frame = state->frameState;
    // The texture transform is set on stages 0 to 3 no matter how many stages are used.
    for (int stage = 0; stage < 4; ++stage)
        SetDeviceTextureTransform(frame->textureTransformOn, &frame->textureMatrix, stage);
    const int32_t kind = m.baseMaterial != nullptr ? m.baseMaterial->kind : 0;
    const bool temp = g_GraphicsDevice.TssArgTempSupported != 0;
    int32_t count = 0;
    ResolvedTexture diffuse = m.hasDiffuseTexture ? LookUpTexture(state, m.diffuseTexture) : WhiteTexture();
    SetUpSampler(diffuse, 0);
    // Stage 0 multiplies the texture by diffuse in both colour and alpha.
    SetStage(&block->Stages[count++], diffuse.image, 0, ARG_TEXTURE, ARG_DIFFUSE, OP_MODULATE, ARG_TEXTURE, ARG_DIFFUSE,
             OP_MODULATE);
    if (kind == 1 || kind == 2) {
        StageEntry *toon = &block->Stages[count++];
        ResolvedTexture t = ToonSlotTexture(state, m.toonTexture);
        SetUpSampler(t, count - 1);
        // toonBlend 0 blends by texture alpha and 2 modulates; any other value leaves every
        // argument and op of the toon stage at -1.
        const bool known = m.toonBlend == 0 || m.toonBlend == 2;
        const int16_t op = m.toonBlend == 0 ? OP_BLEND_TEXTURE_ALPHA : m.toonBlend == 2 ? OP_MODULATE : -1;
        SetStage(toon, t.image, 1, known ? ARG_CURRENT : -1, known ? ARG_CURRENT : -1, known ? OP_SELECT1 : -1,
                 known ? ARG_TEXTURE : -1, known ? ARG_CURRENT : -1, op);
        // When set, the toon stage's result goes to ResultArg 1, and a later stage combines it
        // through ARG_TEMP. For example kind 1 with temp support, specularBlend 0 and a texture
        // factor yields six stages: diffuse, toon, ramp, merge, factor, end.
        const bool viaTemp = kind == 1 && temp && (m.specularBlend == 0 || m.specularBlend == 1);
        if (viaTemp)
            toon->ResultArg = 1;
        if (kind == 1) {
            // Without the temporary register an added ramp is always the default one.
            ResolvedTexture ramp = !temp && m.specularBlend == 1 ? ResolvedTexture{GetDefaultModelTexture(-2), nullptr}
                                                                 : ToonSlotTexture(state, m.specularRampTexture);
            SetUpSampler(ramp, count);
            int16_t cop = -1, c1 = -1, c2 = -1;
            // Ramp colour: with the temporary register it is ramp times specular. Without it,
            // specularBlend 0 blends by ramp alpha over current and 1 adds the ramp to current.
            // Any other case keeps -1.
            if (viaTemp)
                cop = OP_MODULATE, c1 = ARG_TEXTURE, c2 = ARG_SPECULAR;
            else if (!temp && m.specularBlend == 0)
                cop = OP_BLEND_TEXTURE_ALPHA, c1 = ARG_TEXTURE, c2 = ARG_CURRENT;
            else if (!temp && m.specularBlend == 1)
                cop = OP_ADD, c1 = ARG_TEXTURE, c2 = ARG_CURRENT;
            SetStage(&block->Stages[count++], ramp.image, 2, ARG_CURRENT, ARG_CURRENT, OP_SELECT1, c1, c2, cop);
            if (viaTemp) {
                // The merge stage blends temp and current by current alpha for specularBlend 0, or
                // adds them for 1; alpha takes the temporary value.
                if (m.specularBlend == 0)
                    SetStage(&block->Stages[count++], 0, 0, ARG_TEMP, ARG_CURRENT, OP_SELECT1, ARG_CURRENT, ARG_TEMP,
                             OP_BLEND_CURRENT_ALPHA);
                else
                    SetStage(&block->Stages[count++], 0, 0, ARG_TEMP, ARG_CURRENT, OP_SELECT1, ARG_TEMP, ARG_CURRENT,
                             OP_ADD);
            }
        } else {
            // Kind 2 has no ramp; a stage with no texture adds the specular colour onto current.
            SetStage(&block->Stages[count++], 0, -1, ARG_CURRENT, ARG_CURRENT, OP_SELECT1, ARG_SPECULAR, ARG_CURRENT,
                     OP_ADD);
        }
    }
    AppendFactorAndEnd(block, state, &count);
    block->StageCount = count;
    return ApplyStageBlock(block, 0, 1);
}

} // namespace

int GetModelWhiteTexture()
{
    ModelLists &m = g_ModelLists;
    // Built once and reused for as long as the handle stays a valid image.
    if (IsValidImage(m.defaultWhiteTexture))
        return m.defaultWhiteTexture;
    // The transparent colour is switched to (255, 0, 255) only for this load, then restored from
    // the three byte channels of the saved packed value.
    const uint32_t transparent = g_DrawSettings.Transparency.TransparentColor;
    ChooseTransparentColor(255, 0, 255);
    m.defaultWhiteTexture = MakeImageFromMemoryFiles(MODEL_WHITE_TGA, (int)sizeof MODEL_WHITE_TGA, nullptr, 0, 1, 0);
    ChooseTransparentColor((int)(transparent >> 16 & 255), (int)(transparent >> 8 & 255), (int)(transparent & 255));
    BeginSceneIfNeeded();
    return m.defaultWhiteTexture;
}

int BindMaterialTextures(StageStateBlock *block, InstanceMeshState *state, uint8_t shaderPath, int32_t specular)
{
    // On the fixed path a toon material always draws with device specular turned off.
    if (!shaderPath && IsToonKind(state->material.baseMaterial))
        specular = 0;
    SetDeviceSpecular(specular);
    return shaderPath ? BindShaderStages(block, state) : BindFixedStages(block, state);
}

int BindWhiteMaterialStages(StageStateBlock *block, InstanceMeshState *state, uint8_t shaderPath)
{
    // The shader path sets only stage 0 and claims three stages, so stages 1 and 2 apply whatever
    // the block already holds.
    if (shaderPath) {
        SetTextureOnly(&block->Stages[0], GetModelWhiteTexture(), 0);
        block->StageCount = 3;
        ApplyStageBlock(block, 1, 1);
        return ResetTexCoordIndices();
    }
    int32_t count = 0;
    // The fixed path modulates white by diffuse and then appends the factor and closing stages, as
    // for a textured mesh.
    SetStage(&block->Stages[count++], GetModelWhiteTexture(), 0, ARG_TEXTURE, ARG_DIFFUSE, OP_MODULATE, ARG_TEXTURE,
             ARG_DIFFUSE, OP_MODULATE);
    AppendFactorAndEnd(block, state, &count);
    block->StageCount = count;
    return ApplyStageBlock(block, 0, 1);
}

} // namespace Vornel
