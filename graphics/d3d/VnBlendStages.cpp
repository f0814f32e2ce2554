// Blend and texture-stage set-up: the draw state of the cache becomes one
// StageStateBlock (alpha test, blending, texture factor, stages) taken from
// the blend table and the stage table, and is sent comparing every value
// with the block applied last.
#include "graphics/VnGraphicsInternal.h"

#include <string.h>

namespace Vornel {

namespace {

// ---- Blend table ----

// What a blend row does to the target; each maps to its factors.
enum BlendEffect { EFFECT_NONE, EFFECT_ALPHA, EFFECT_ADD, EFFECT_INVERT, EFFECT_MULTIPLY, EFFECT_KEEP, EFFECT_REVSUB };

// Each row holds two blend factors in the row type's field order, the variant unchanged, and the
// blend operation. EFFECT_NONE and any unknown effect give -1 factors, which SendBlendValue reads
// as leaving the device's factors as they are.
BlendTableRow RowForEffect(BlendEffect effect, int variant)
{
    switch (effect) {
    case EFFECT_ALPHA:
        return {D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, variant, D3DBLENDOP_ADD};
    case EFFECT_ADD:
        return {D3DBLEND_ONE, D3DBLEND_SRCALPHA, variant, D3DBLENDOP_ADD};
    case EFFECT_INVERT:
        return {D3DBLEND_ZERO, D3DBLEND_INVDESTCOLOR, variant, D3DBLENDOP_ADD};
    case EFFECT_MULTIPLY:
        return {D3DBLEND_SRCCOLOR, D3DBLEND_ZERO, variant, D3DBLENDOP_ADD};
    case EFFECT_KEEP:
        return {D3DBLEND_ONE, D3DBLEND_ZERO, variant, D3DBLENDOP_ADD};
    case EFFECT_REVSUB:
        return {D3DBLEND_ONE, D3DBLEND_SRCALPHA, variant, D3DBLENDOP_REVSUBTRACT};
    case EFFECT_NONE:
    default:
        return {-1, -1, variant, D3DBLENDOP_ADD};
    }
}

// Thirteen rows: rows 0 to 11 are indexed by blend mode, and row 12 is used for reverse
// subtraction.
const int BLEND_ROW_COUNT = 13;
const int BLEND_ROW_REVSUB = 12;

// The variant stored in a row picks the stage layout. Variant 1 mixes the result toward the
// texture factor by alpha; variant 2 complements the texture, or the diffuse colour when
// untextured. Only rows 10 and 11 use a variant.
struct BlendRowRule {
    BlendEffect Effect;
    int Variant;
};
// Rows 0 to 11 by blend mode; row 12 stands in for mode 3 with BLENDOP.
const BlendRowRule BLEND_ROW_RULES[BLEND_ROW_COUNT] = {
    {EFFECT_NONE, 0},     {EFFECT_ALPHA, 0}, {EFFECT_ADD, 0},  {EFFECT_INVERT, 0},   {EFFECT_MULTIPLY, 0},
    {EFFECT_ADD, 0},      {EFFECT_NONE, 0},  {EFFECT_NONE, 0}, {EFFECT_KEEP, 0},     {EFFECT_INVERT, 0},
    {EFFECT_ALPHA, 2},    {EFFECT_MULTIPLY, 1}, {EFFECT_REVSUB, 0},
};

// ---- Stage table ----

const int16_t LEAVE = -1;

// A padding stage: both operations are disabled, every argument is LEAVE, and the texture
// coordinate and result are -1, so none of them is sent. Its Texture field in slot 0 is later
// overwritten with the block's stage count.
StageEntry Terminator()
{
    StageEntry e;
    e.Texture = 0;
    e.TexCoordIndex = -1;
    e.ResultArg = -1;
    e.AlphaArg1 = e.AlphaArg2 = LEAVE;
    e.AlphaOp = D3DTOP_DISABLE;
    e.ColorArg1 = e.ColorArg2 = LEAVE;
    e.ColorOp = D3DTOP_DISABLE;
    return e;
}

// An operation with its arguments; LEAVE for an argument it does not read.
struct Operation {
    // Op is a D3DTOP value and Arg1 and Arg2 are D3DTA values; an argument the op does not read is
    // LEAVE.
    int16_t Op, Arg1, Arg2;
};

StageEntry MakeStage(int texCoord, Operation colour, Operation alpha)
{
    StageEntry e;
    e.Texture = 0;
    e.TexCoordIndex = texCoord;
    // A result argument of 0 makes the stage write to the current register on devices that support
    // result arguments.
    e.ResultArg = 0;
    e.AlphaOp = alpha.Op;
    e.AlphaArg1 = alpha.Arg1;
    e.AlphaArg2 = alpha.Arg2;
    e.ColorOp = colour.Op;
    e.ColorArg1 = colour.Arg1;
    e.ColorArg2 = colour.Arg2;
    return e;
}

// Select1 and Select2 set the other argument to LEAVE, so it is not sent and keeps whatever the
// device last had.
Operation Select1(int arg) { return {D3DTOP_SELECTARG1, (int16_t)arg, LEAVE}; }
Operation Select2(int arg) { return {D3DTOP_SELECTARG2, LEAVE, (int16_t)arg}; }
Operation Op2(int op, int arg1, int arg2) { return {(int16_t)op, (int16_t)arg1, (int16_t)arg2}; }

// Three variants, times two each for blend image, colour use and alpha use, times three alpha
// kinds, give 72 blocks of STAGE_COUNT_MAX entries each.
const int VARIANTS = 3, ALPHA_KINDS = 3;
StageEntry g_StageTable[VARIANTS][2][2][2][ALPHA_KINDS][STAGE_COUNT_MAX];
bool g_StageTableBuilt;

// Fills one block from the rules; returns its stage count.
int BuildBlock(StageEntry *stages, int variant, int blendImage, int colourUse, int alphaUse, int alphaKind)
{
    // Variant 2 reads the texture complemented in the colour operation.
    const int tex = variant == 2 ? (D3DTA_TEXTURE | D3DTA_COMPLEMENT) : D3DTA_TEXTURE;
    // With colour use, the image colour is multiplied by the diffuse colour; without it, the image
    // colour is taken alone.
    const Operation standard = colourUse ? Op2(D3DTOP_MODULATE, tex, D3DTA_DIFFUSE) : Select1(tex);
    int n = 0;
    // Without a blend image, alpha kind 0 takes the diffuse alpha and ignores the image's. Other
    // kinds take the texture alpha, multiplied by the diffuse alpha under alpha use. Variant 1
    // adds a second stage that mixes toward the texture factor by the current alpha, giving 1 or 2
    // stages.
    if (!blendImage) {
        Operation alpha = Select2(D3DTA_DIFFUSE);
        if (alphaKind != 0)
            alpha = alphaUse ? Op2(D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE) : Select1(D3DTA_TEXTURE);
        stages[n++] = MakeStage(0, standard, alpha);
        if (variant == 1)
            stages[n++] = MakeStage(1, Op2(D3DTOP_BLENDCURRENTALPHA, D3DTA_CURRENT, D3DTA_TFACTOR),
                                    Select1(D3DTA_CURRENT));
        return n;
    }
    // Stage 0 samples the blend image.
    stages[n++] = MakeStage(0, Select2(D3DTA_DIFFUSE), Op2(D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_TFACTOR));
    // Stage 0 above keeps the diffuse colour and adds the texture factor's alpha to the blend
    // image's alpha; ApplyRamp may switch this to a subtraction. The stages below multiply that
    // alpha down.
    const Operation diffuseAlpha = Op2(D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_CURRENT);
    const Operation textureAlpha = Op2(D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT);
    switch (alphaKind) {
    // Kind 0 adds one stage that draws the image colour. Both alpha choices multiply the running
    // alpha by the diffuse alpha and differ only in argument order, so the block has 2 stages.
    case 0:
        stages[n++] = MakeStage(1, standard, alphaUse ? diffuseAlpha : Op2(D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_DIFFUSE));
        break;
    // Kind 1 (image alpha): stage 1 multiplies by the specular alpha, stage 2 draws the image and
    // multiplies by its alpha, and alpha use adds a diffuse multiply, giving 3 or 4 stages. The
    // image therefore sits at stage 2, where BuildWithBlendImage and SendTextureOnly put it.
    case 1:
        stages[n++] = MakeStage(1, Select1(D3DTA_CURRENT), Op2(D3DTOP_MODULATE, D3DTA_SPECULAR, D3DTA_CURRENT));
        stages[n++] = MakeStage(1, standard, textureAlpha);
        if (alphaUse)
            stages[n++] = MakeStage(0, Select1(D3DTA_CURRENT), diffuseAlpha);
        break;
    // Other kinds put the image at stage 1, multiplied by its alpha, and alpha use adds a diffuse
    // multiply, giving 2 or 3 stages.
    default:
        stages[n++] = MakeStage(1, standard, textureAlpha);
        if (alphaUse)
            stages[n++] = MakeStage(1, Select1(D3DTA_CURRENT), diffuseAlpha);
        break;
    }
    return n;
}

void BuildStageTable()
{
    for (int v = 0; v < VARIANTS; ++v)
        for (int b = 0; b < 2; ++b)
            for (int cu = 0; cu < 2; ++cu)
                for (int au = 0; au < 2; ++au)
                    for (int k = 0; k < ALPHA_KINDS; ++k) {
                        StageEntry *block = g_StageTable[v][b][cu][au][k];
                        // Every slot is padded with terminators first, so stages past the count
                        // stay disabled.
                        for (int s = 0; s < STAGE_COUNT_MAX; ++s)
                            block[s] = Terminator();
                        const int count = BuildBlock(block, v, b, cu, au, k);
                        // The stage count is kept in slot 0's Texture field. The textures actually
                        // sent come from a separate array, so this value never reaches SetTexture.
                        block[0].Texture = (uintptr_t)count;
                    }
    g_StageTableBuilt = true;
}

// ---- Building the wanted block ----

// The blend image turned into a ramp by the texture factor's alpha.
struct RampStep {
    int Low;        // border ranges from this value up
    int Top;        // t = Top - p * Top / 255
    int Split;      // also the divisor below the split
    int Scale;      // factor alpha with ADD = (Scale * t - Offset) / 256
    int Offset;
    int16_t ScaleOp; // stage 1 alpha operation
};
const RampStep RAMP_STEPS[3] = {
    {2, 1280, 1024, 64, 65536, D3DTOP_MODULATE4X},
    {65, 768, 512, 128, 65536, D3DTOP_MODULATE2X},
    {129, 512, 256, 255, 65280, D3DTOP_MODULATE},
};

void ApplyRamp(StageStateBlock *want, int range, int param)
{
    // The last step whose Low does not exceed the range is used, and any range below 65 gets the
    // first step. Example: range 100 with param 128 picks the second step, giving t = 768 - 128 *
    // 768 / 255 = 383.
    const RampStep *step = &RAMP_STEPS[0];
    for (const RampStep &s : RAMP_STEPS)
        if (range >= s.Low)
            step = &s;
    const int t = step->Top - param * step->Top / 255;
    int alpha;
    // Below the split, stage 0 subtracts: alpha = 255 - 255 * 383 / 512 = 65, so the factor is
    // 0x41FFFFFF. At param 0, t = 768 reaches the split and stage 0 adds (128 * 768 - 65536) / 256
    // = 128. At param 255, t = 0 gives 255 to subtract.
    if (t < step->Split) {
        want->Stages[0].AlphaOp = D3DTOP_SUBTRACT;
        alpha = 255 - 255 * t / step->Split;
    } else {
        want->Stages[0].AlphaOp = D3DTOP_ADD;
        alpha = (step->Scale * t - step->Offset) / 256;
    }
    // Stage 1 then multiplies by 4, 2 or 1 as the steps rise.
    want->Stages[1].AlphaOp = step->ScaleOp;
    want->TextureFactor = ((uint32_t)(alpha & 0xFF) << 24) | 0x00FFFFFF;
}

void UseBatchFormat(int format)
{
    // Queued vertices are flushed only when the format changes with vertices pending, so a batch
    // never mixes formats. The write pointer then moves to the buffer for the batch's kind and
    // this format; callers use 0 untextured, 1 textured and 2 with a blend image.
    VertexBatch &b = g_GraphicsDevice.Batch;
    if (b.Format != format && b.Count != 0)
        FlushVertexBatch();
    b.Format = format;
    b.WritePointer = b.Buffers[b.Kind][format];
}

// What the three set-ups share: the blend row of the mode, the row whose
// factors blend by alpha, and whether the mode blends at all.
struct BlendChoice {
    // AlphaRow is the BLENDMODE_ALPHA row, whose factors stand in when a non-blending mode still
    // needs alpha. NoBlending marks the two no-blend modes.
    const BlendTableRow *Row;
    const BlendTableRow *AlphaRow;
    bool NoBlending;
    int DrawNothing; // mode 7 has no factors: it draws nothing, as on the software path
};

// No texture: the diffuse colour by the row's variant.
int BuildUntextured(StageStateBlock *want, const BlendChoice &blend)
{
    DeviceStateCache &c = g_DeviceStateCache;
    c.DrawNothing = blend.DrawNothing;
    const int16_t d = D3DTA_DIFFUSE;
    // Subtraction selects the diffuse colour and alpha in stage 0 only, and stage 1 stays a
    // terminator.
    if (c.BlendMode == BLENDMODE_SUB) {
        want->Stages[0] = MakeStage(0, Select1(d), Select2(d));
    } else {
        const Operation alpha = Op2(D3DTOP_SELECTARG2, d, d);
        Operation colour = Op2(D3DTOP_SELECTARG2, d, d);
        // Variant 1 mixes the diffuse colour toward the texture factor by the diffuse alpha, with
        // the factor set to white below. Variant 2 takes the complemented diffuse colour.
        if (blend.Row->Variant == 1)
            colour = Op2(D3DTOP_BLENDDIFFUSEALPHA, d, D3DTA_TFACTOR);
        else if (blend.Row->Variant == 2)
            colour = Op2(D3DTOP_SELECTARG1, d | D3DTA_COMPLEMENT, d);
        want->Stages[0] = MakeStage(0, colour, alpha);
        // Stage 1 is disabled with real arguments rather than LEAVE, so those arguments are sent
        // too.
        want->Stages[1] = MakeStage(0, Op2(D3DTOP_DISABLE, d, d), Op2(D3DTOP_DISABLE, d, d));
    }
    want->AlphaTestEnable = 0;
    // Outside variant 1, the factor stays as applied, so SendHeader sends nothing for it.
    want->TextureFactor = blend.Row->Variant == 1 ? 0xFFFFFFFF : c.Applied.TextureFactor;
    UseBatchFormat(0);
    return 1;
}

// Stage 0 samples the blend image, whose alpha the border values shape.
int BuildWithBlendImage(StageStateBlock *want, uintptr_t *textures, const BlendChoice &blend, int alphaKind)
{
    DeviceStateCache &c = g_DeviceStateCache;
    // Blend-image blocks always use variant 0, whatever the mode's row.
    const StageEntry *block = GetStageTableBlock(0, 1, c.DiffuseColorUse ? 1 : 0, c.DiffuseAlphaUse ? 1 : 0, alphaKind);
    memcpy(want->Stages, block, sizeof want->Stages);
    // A no-blending mode takes the alpha row's factors so that the blend image's alpha can still
    // mask the draw.
    if (blend.NoBlending) {
        want->SrcBlend = blend.AlphaRow->SrcBlend;
        want->DestBlend = blend.AlphaRow->DestBlend;
    }
    // A border parameter of 255 draws nothing; otherwise the mode decides.
    c.DrawNothing = (c.BorderParam == 255) ? 1 : blend.DrawNothing;
    UseBatchFormat(2);
    textures[0] = (uintptr_t)c.BlendTexture;
    // The image goes to stage 2 with image alpha (alpha kind 1) and to stage 1 otherwise, matching
    // the block layouts.
    textures[c.ImageAlpha ? 2 : 1] = (uintptr_t)c.DrawTexture;
    const int range = c.BorderRange, param = c.BorderParam;
    // A range of 1 or less gives a hard edge by alpha test at the parameter. The reference is
    // raised from 0 to 1 when image alpha or alpha testing is on, so zero-alpha texels still fail.
    // Blending is off and the factor's alpha is 0, so stage 0's add changes nothing. Wider ranges
    // blend through the ramp.
    if (range <= 1) {
        want->AlphaTestEnable = 1;
        want->AlphaRef = (param == 0 && (c.ImageAlpha || c.AlphaTest)) ? 1 : param;
        want->AlphaFunc = D3DCMP_GREATEREQUAL;
        want->AlphaBlendEnable = 0;
        want->TextureFactor = 0x00FFFFFF;
    } else {
        want->AlphaTestEnable = 0;
        want->AlphaBlendEnable = 1;
        ApplyRamp(want, range, param);
    }
    // The stage count stored by BuildStageTable.
    return (int)block[0].Texture;
}

int BuildTextured(StageStateBlock *want, uintptr_t *textures, const BlendChoice &blend, int alphaKind)
{
    DeviceStateCache &c = g_DeviceStateCache;
    const StageEntry *block =
        GetStageTableBlock(blend.Row->Variant, 0, c.DiffuseColorUse ? 1 : 0, c.DiffuseAlphaUse ? 1 : 0, alphaKind);
    memcpy(want->Stages, block, sizeof want->Stages);
    c.DrawNothing = blend.DrawNothing;
    UseBatchFormat(1);
    textures[0] = (uintptr_t)c.DrawTexture;
    // Alpha testing passes texels above 16. Depth testing alone passes any alpha above 0, so fully
    // transparent texels are rejected and write no depth. With neither, the test is off.
    if (c.AlphaTest) {
        want->AlphaTestEnable = 1;
        want->AlphaRef = 16;
        want->AlphaFunc = D3DCMP_GREATER;
    } else if (!c.DepthTest) {
        want->AlphaTestEnable = 0;
    } else {
        want->AlphaTestEnable = 1;
        want->AlphaRef = 0;
        want->AlphaFunc = D3DCMP_GREATER;
    }
    // Image alpha in a no-blending mode takes the alpha row's factors. Blending is on whenever the
    // image has alpha or the mode blends.
    if (c.ImageAlpha && blend.NoBlending) {
        want->SrcBlend = blend.AlphaRow->SrcBlend;
        want->DestBlend = blend.AlphaRow->DestBlend;
    }
    want->AlphaBlendEnable = (c.ImageAlpha || !blend.NoBlending) ? 1 : 0;
    return (int)block[0].Texture;
}

// The header and stages for the current draw state; textures go to
// textures[]. Returns the stage count.
int BuildFromDrawState(StageStateBlock *want, uintptr_t *textures)
{
    DeviceStateCache &c = g_DeviceStateCache;
    // Both dirty flags clear before building, so the state built here counts as sent.
    c.BlendDirty = c.TextureDirty = 0;
    const int mode = c.BlendMode;
    // Reverse subtraction takes row 12 only when the device supports BLENDOP. Modes 0 to 11 use
    // their own row, and any other mode, such as 12 or -1, uses row 0.
    const int row = (mode == BLENDMODE_SUB && g_GraphicsDevice.BlendOpSupported) ? BLEND_ROW_REVSUB
                    : (mode >= 0 && mode < BLEND_ROW_REVSUB)                    ? mode
                                                                                : 0;
    BlendChoice blend;
    blend.Row = GetBlendTableRow(row);
    blend.AlphaRow = GetBlendTableRow(BLENDMODE_ALPHA);
    blend.NoBlending = mode == BLENDMODE_NONE || mode == BLENDMODE_NONE_ALT;
    blend.DrawNothing = mode == BLENDMODE_UNDEFINED ? 1 : 0;
    want->SrcBlend = blend.Row->SrcBlend;
    want->DestBlend = blend.Row->DestBlend;
    want->BlendOp = blend.Row->BlendOp;
    // The header starts from white, the applied alpha reference and function, and the row's
    // factors. A builder that does not touch a field therefore leaves it unchanged on the device.
    want->TextureFactor = 0xFFFFFFFF;
    want->AlphaRef = c.Applied.AlphaRef;
    want->AlphaFunc = c.Applied.AlphaFunc;
    want->AlphaBlendEnable = blend.NoBlending ? 0 : 1;
    for (int s = 0; s < STAGE_COUNT_MAX; ++s)
        want->Stages[s] = Terminator();
    if (c.DrawTexture == nullptr)
        return BuildUntextured(want, blend);
    // Alpha kind is 1 with image alpha; 2 with alpha testing, or with depth testing when there is
    // no blend image; and 0 otherwise.
    const int alphaKind = c.ImageAlpha ? 1 : (c.AlphaTest || (c.DepthTest && c.BlendTexture == nullptr)) ? 2 : 0;
    if (c.BlendTexture != nullptr)
        return BuildWithBlendImage(want, textures, blend, alphaKind);
    return BuildTextured(want, textures, blend, alphaKind);
}

uintptr_t ResolveTexture(uintptr_t value, int byHandle)
{
    // Direct values pass unchanged. By handle, the value's low 32 bits are a signed image handle
    // whose blend texture is looked up, and a failed lookup binds no texture.
    if (!byHandle)
        return value;
    IDirect3DBaseTexture9 *texture = nullptr;
    int width, height;
    if (GetImageBlendTexture((int)(int32_t)(uint32_t)value, &texture, &width, &height) < 0)
        return 0;
    return (uintptr_t)texture;
}

// ---- Sending ----

void SendRenderState(D3DRENDERSTATETYPE state, DWORD value) { g_GraphicsDevice.Device->SetRenderState(state, value); }

// A blend factor or operation: -1 leaves it (re-sending the last one under
// the force flag when it is a real value).
void SendBlendValue(D3DRENDERSTATETYPE state, int32_t wanted, int32_t *applied, bool force)
{
    // -1 leaves the value. Under force, the applied value is sent again only when it is above 1,
    // so 1, 0 and -1 are not resent.
    if (wanted == -1) {
        if (force && *applied > 1)
            SendRenderState(state, (DWORD)*applied);
        return;
    }
    // The applied copy changes only when a value is sent.
    if (force || wanted != *applied) {
        SendRenderState(state, (DWORD)wanted);
        *applied = wanted;
    }
}

void SendHeader(const StageStateBlock &want)
{
    StageStateBlock &a = g_DeviceStateCache.Applied;
    const bool force = g_DeviceStateCache.Force != 0;
    if (force || want.AlphaFunc != a.AlphaFunc)
        SendRenderState(D3DRS_ALPHAFUNC, (DWORD)want.AlphaFunc);
    if (force || want.AlphaRef != a.AlphaRef)
        SendRenderState(D3DRS_ALPHAREF, (DWORD)want.AlphaRef);
    if (force || want.AlphaTestEnable != a.AlphaTestEnable)
        SendRenderState(D3DRS_ALPHATESTENABLE, (DWORD)want.AlphaTestEnable);
    if (force || want.AlphaBlendEnable != a.AlphaBlendEnable)
        SendRenderState(D3DRS_ALPHABLENDENABLE, (DWORD)want.AlphaBlendEnable);
    // The factor also goes to pixel shader constant 5 as four floats, lowest byte first and alpha
    // last: 0x41FFFFFF becomes (1, 1, 1, 0.255).
    if (force || want.TextureFactor != a.TextureFactor) {
        SendRenderState(D3DRS_TEXTUREFACTOR, want.TextureFactor);
        const uint32_t f = want.TextureFactor;
        const float constant[4] = {(float)(f & 0xFF) / 255.0f, (float)((f >> 8) & 0xFF) / 255.0f,
                                   (float)((f >> 16) & 0xFF) / 255.0f, (float)(f >> 24) / 255.0f};
        WritePixelShaderConstants(5, constant, 1);
    }
    // The applied copies update unconditionally, since each value was either just sent or already
    // matched.
    a.AlphaFunc = want.AlphaFunc;
    a.AlphaRef = want.AlphaRef;
    a.AlphaTestEnable = want.AlphaTestEnable;
    a.AlphaBlendEnable = want.AlphaBlendEnable;
    a.TextureFactor = want.TextureFactor;
    SendBlendValue(D3DRS_SRCBLEND, want.SrcBlend, &a.SrcBlend, force);
    SendBlendValue(D3DRS_DESTBLEND, want.DestBlend, &a.DestBlend, force);
    SendBlendValue(D3DRS_BLENDOP, want.BlendOp, &a.BlendOp, force);
}

void SendStageState(int stage, D3DTEXTURESTAGESTATETYPE state, int32_t wanted, int32_t applied, bool force)
{
    // LEAVE (-1) is never sent, and this call does not touch the applied copy.
    if (wanted != -1 && (force || wanted != applied))
        g_GraphicsDevice.Device->SetTextureStageState((DWORD)stage, state, (DWORD)wanted);
}

void SendArgument(int stage, D3DTEXTURESTAGESTATETYPE state, int16_t wanted, int16_t *applied, bool force)
{
    SendStageState(stage, state, wanted, *applied, force);
    // The held value changes only for a value that was sent or already matched.
    if (wanted != -1)
        *applied = wanted;
}

void SendStages(const StageEntry *stages, const uintptr_t *textures, int count, int texturesOnly)
{
    GraphicsDevice &g = g_GraphicsDevice;
    StageStateBlock &a = g_DeviceStateCache.Applied;
    const bool force = g_DeviceStateCache.Force != 0;
    for (int s = 0; s < count && s < STAGE_COUNT_MAX; ++s) {
        // From stage 2 on, the loop stops after the first stage whose alpha op is disabled. That
        // stage is sent to end the cascade and the rest are skipped. Texture-only sends go through
        // every stage.
        if (s >= 2 && stages[s - 1].AlphaOp == D3DTOP_DISABLE && texturesOnly == 0)
            break;
        const StageEntry &want = stages[s];
        StageEntry &held = a.Stages[s];
        // Textures come from the separate array and are sent when they differ from the held one,
        // or under force.
        if (force || textures[s] != held.Texture) {
            g.Device->SetTexture((DWORD)s, (IDirect3DBaseTexture9 *)textures[s]);
            held.Texture = textures[s];
        }
        SendStageState(s, D3DTSS_TEXCOORDINDEX, want.TexCoordIndex, held.TexCoordIndex, force);
        if (want.TexCoordIndex != -1)
            held.TexCoordIndex = want.TexCoordIndex;
        // A texture-only send stops after the texture and the coordinate index.
        if (texturesOnly)
            continue;
        // Result arguments go only to devices that support the temp register: 0 writes to current
        // and anything else to temp. The -1 in terminators is skipped.
        if (g.TssArgTempSupported && want.ResultArg != -1) {
            const int32_t result = want.ResultArg == 0 ? 0 : 1;
            if (force || result != held.ResultArg)
                g.Device->SetTextureStageState((DWORD)s, D3DTSS_RESULTARG, result ? D3DTA_TEMP : D3DTA_CURRENT);
            held.ResultArg = result;
        }
        SendArgument(s, D3DTSS_ALPHAOP, want.AlphaOp, &held.AlphaOp, force);
        SendArgument(s, D3DTSS_ALPHAARG1, want.AlphaArg1, &held.AlphaArg1, force);
        SendArgument(s, D3DTSS_ALPHAARG2, want.AlphaArg2, &held.AlphaArg2, force);
        SendArgument(s, D3DTSS_COLOROP, want.ColorOp, &held.ColorOp, force);
        SendArgument(s, D3DTSS_COLORARG1, want.ColorArg1, &held.ColorArg1, force);
        SendArgument(s, D3DTSS_COLORARG2, want.ColorArg2, &held.ColorArg2, force);
    }
}

// The texture alone changed: it goes to the stage that samples the image.
int SendTextureOnly()
{
    DeviceStateCache &c = g_DeviceStateCache;
    // The image's stage follows the block layouts: 0 without a blend image, 2 with a blend image
    // and image alpha, and 1 otherwise.
    const int stage = c.BlendTexture == nullptr ? 0 : c.ImageAlpha ? 2 : 1;
    // Sent unconditionally; BlendDirty is left as it is.
    g_GraphicsDevice.Device->SetTexture((DWORD)stage, c.DrawTexture);
    c.Applied.Stages[stage].Texture = (uintptr_t)c.DrawTexture;
    c.TextureDirty = 0;
    return 0;
}

} // namespace

const BlendTableRow *GetBlendTableRow(int row)
{
    // Rows are built on the first call, and an out-of-range row gives null.
    static BlendTableRow rows[BLEND_ROW_COUNT];
    static bool built;
    if (row < 0 || row >= BLEND_ROW_COUNT)
        return nullptr;
    if (!built) {
        for (int r = 0; r < BLEND_ROW_COUNT; ++r)
            rows[r] = RowForEffect(BLEND_ROW_RULES[r].Effect, BLEND_ROW_RULES[r].Variant);
        built = true;
    }
    return &rows[row];
}

const StageEntry *GetStageTableBlock(int variant, int blendImage, int colorUse, int alphaUse, int alphaKind)
{
    // Any index out of range gives null, and the whole table is built on first use. The returned
    // block is STAGE_COUNT_MAX entries long, with the stage count in slot 0's Texture.
    if (variant < 0 || variant >= VARIANTS || blendImage < 0 || blendImage > 1 || colorUse < 0 || colorUse > 1 ||
        alphaUse < 0 || alphaUse > 1 || alphaKind < 0 || alphaKind >= ALPHA_KINDS)
        return nullptr;
    if (!g_StageTableBuilt)
        BuildStageTable();
    return g_StageTable[variant][blendImage][colorUse][alphaUse][alphaKind];
}

int ApplyBlendAndStages(const StageStateBlock *block, int texturesOnly, int byHandle)
{
    DeviceStateCache &c = g_DeviceStateCache;
    // Returns -1 and sends nothing when there is no device.
    if (g_GraphicsDevice.Device == nullptr)
        return -1;
    StageStateBlock want;
    memset(&want, 0, sizeof want);
    uintptr_t textures[STAGE_COUNT_MAX] = {};
    int count;
    // With no block given, an installed block takes its place along with its own texture-only
    // setting, which overrides the argument.
    if (block == nullptr && c.InstalledFlag) {
        block = &c.Installed;
        texturesOnly = c.InstalledTexturesOnly;
    }
    if (block != nullptr) {
        want = *block;
        // The block's stage count is clamped into 0..STAGE_COUNT_MAX, so -3 becomes 0. Each
        // texture is resolved by handle or taken as a direct pointer.
        count = block->StageCount < 0 ? 0 : block->StageCount > STAGE_COUNT_MAX ? STAGE_COUNT_MAX : block->StageCount;
        for (int s = 0; s < count; ++s)
            textures[s] = ResolveTexture(block->Stages[s].Texture, byHandle);
    } else {
        // Without forcing, nothing dirty sends nothing and returns -1, and a change to the texture
        // alone sends just the image's texture.
        if (!c.Force && !c.BlendDirty && !c.TextureDirty)
            return -1;
        if (!c.Force && !c.BlendDirty)
            return SendTextureOnly();
        count = BuildFromDrawState(&want, textures);
        if (count != c.Applied.StageCount) {
            // The filters apply to the samplers of the new count.
            c.Applied.StageCount = count;
            // Force is turned on around the filter calls so they send even unchanged values, and
            // its earlier value is restored afterwards.
            const int force = c.Force;
            c.Force = 1;
            SetTextureFilterMode(c.FilterMode);
            SetAnisotropyAllSamplers(c.Anisotropy);
            c.Force = force;
        }
        // One stage more than was built is sent, so the first terminator disables the next stage:
        // a count of 2 sends stages 0 to 2.
        count = count + 1 > STAGE_COUNT_MAX ? STAGE_COUNT_MAX : count + 1;
    }
    SendHeader(want);
    SendStages(want.Stages, textures, count, texturesOnly);
    return 0;
}

int ApplyStageBlock(const StageStateBlock *block, int texturesOnly, int byHandle)
{
    DeviceStateCache &c = g_DeviceStateCache;
    // Queued vertices are flushed first so they draw under the old state. Both dirty flags are
    // then set so the next draw-state apply rebuilds over this block.
    FlushVertexBatch();
    ApplyBlendAndStages(block, texturesOnly, byHandle);
    c.BlendDirty = 1;
    c.TextureDirty = 1;
    return 0;
}

int InstallCustomStageBlock(const StageStateBlock *block, int texturesOnly)
{
    DeviceStateCache &c = g_DeviceStateCache;
    FlushVertexBatch();
    // A null block uninstalls without sending anything, so the next dirty apply builds from the
    // draw state again.
    if (block == nullptr) {
        c.InstalledFlag = 0;
        return 0;
    }
    // The block is kept and applied at once through the installed path. While it stays installed,
    // every apply made without a block sends it.
    c.Installed = *block;
    c.InstalledTexturesOnly = texturesOnly;
    c.InstalledFlag = 1;
    c.BlendDirty = 1;
    c.TextureDirty = 1;
    ApplyBlendAndStages(nullptr, 0, 0);
    return 0;
}

} // namespace Vornel
