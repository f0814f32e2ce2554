// Blend and texture-stage set-up on the real device: blend factors of every
// mode, alpha test, the blend-image ramp, caller and installed blocks, and
// what reaches the device when only part of the state changed.
#include "VnD3DStateKit.h"

using namespace Vornel;

namespace {

// Each helper sets engine state directly and then checks the result on the real device.
class D3DBlendWindow : public VnTest::D3DStateTest {
protected:
    // The full set-up for this blend state and texture.
    void ApplyFor(int mode, int alphaTest, int imageAlpha, IDirect3DBaseTexture9 *texture)
    {
        SwitchDrawTexture(texture);
        SetBlendModeState(mode, alphaTest, imageAlpha);
        // BlendDirty is forced so the full set-up runs even when the texture switch alone would
        // not mark the blend as changed.
        g_DeviceStateCache.BlendDirty = 1;
        ASSERT_EQ(0, ApplyBlendAndStages(nullptr, 0, 0));
    }
    void UseBlendImage(IDirect3DBaseTexture9 *texture, int param, int range)
    {
        DeviceStateCache &c = g_DeviceStateCache;
        // The cache fields are written directly, without going through AssignBlendImage's image
        // handle, and marked dirty so the next apply uses them.
        c.BlendTexture = texture;
        c.BorderParam = param;
        c.BorderRange = range;
        c.BlendDirty = 1;
    }
    int StageCalls(int stage)
    {
        // Counts both kinds of per-stage call whose first argument is this stage.
        return proxy_->Count("SetTextureStageState", (uint32_t)stage) + proxy_->Count("SetTexture", (uint32_t)stage);
    }
};

// A factor of -1 in the table below means the factor is not checked for being set.
const int X = -1; // factor left as it was

TEST_F(D3DBlendWindow, FactorsAndOperationOfEveryBlendMode)
{
    StartWithProxy();
    // Mode 3 expects a reverse-subtract operation, which needs blend-operation support.
    ASSERT_EQ(1, g_GraphicsDevice.BlendOpSupported);
    IDirect3DTexture9 *texture = MakeTexture();
    struct Case {
        int mode, blend, src, dest, op;
    };
    const Case cases[] = {
        {0, 0, X, X, D3DBLENDOP_ADD},
        {1, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
        {2, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
        {3, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
        {4, 1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
        {5, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
        {6, 0, X, X, D3DBLENDOP_ADD},
        {7, 1, X, X, D3DBLENDOP_ADD},
        {8, 1, D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLENDOP_ADD},
        {9, 1, D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD},
        {10, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
        {11, 1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
    };
    // Every mode is run once untextured and once textured.
    for (IDirect3DBaseTexture9 *t : {(IDirect3DBaseTexture9 *)nullptr, (IDirect3DBaseTexture9 *)texture}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << (t ? " textured" : " untextured"));
            // A known factor first, so that "left" can be seen.
            real_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTALPHA);
            g_DeviceStateCache.Applied.SrcBlend = D3DBLEND_DESTALPHA;
            ApplyFor(c.mode, 0, 0, t);
            EXPECT_EQ((DWORD)c.blend, RenderState(D3DRS_ALPHABLENDENABLE));
            EXPECT_EQ((DWORD)(c.src == X ? D3DBLEND_DESTALPHA : c.src), RenderState(D3DRS_SRCBLEND));
            // Nothing known was planted in the destination factor, so it is only checked when a
            // mode sets it.
            if (c.dest != X) {
                EXPECT_EQ((DWORD)c.dest, RenderState(D3DRS_DESTBLEND));
            }
            EXPECT_EQ((DWORD)c.op, RenderState(D3DRS_BLENDOP));
            // Of all these modes, only mode 7 sets DrawNothing.
            EXPECT_EQ(c.mode == 7 ? 1 : 0, g_DeviceStateCache.DrawNothing);
            // Batch format is 1 with a texture and 0 without one.
            EXPECT_EQ(t ? 1 : 0, g_GraphicsDevice.Batch.Format);
        }
    }
    // Untextured subtraction: the diffuse colour selected, stage 1 off.
    ApplyFor(3, 0, 0, nullptr);
    EXPECT_EQ((DWORD)D3DTOP_SELECTARG1, StageState(0, D3DTSS_COLOROP));
    EXPECT_EQ((DWORD)D3DTA_DIFFUSE, StageState(0, D3DTSS_COLORARG1));
    EXPECT_EQ((DWORD)D3DTOP_SELECTARG2, StageState(0, D3DTSS_ALPHAOP));
    EXPECT_EQ((DWORD)D3DTA_DIFFUSE, StageState(0, D3DTSS_ALPHAARG2));
    EXPECT_EQ((DWORD)D3DTOP_DISABLE, StageState(1, D3DTSS_COLOROP));
    // Untextured variants 1 and 2.
    ApplyFor(11, 0, 0, nullptr);
    EXPECT_EQ((DWORD)D3DTOP_BLENDDIFFUSEALPHA, StageState(0, D3DTSS_COLOROP));
    EXPECT_EQ((DWORD)D3DTA_TFACTOR, StageState(0, D3DTSS_COLORARG2));
    EXPECT_EQ(0xFFFFFFFFu, RenderState(D3DRS_TEXTUREFACTOR));
    // Mode 10 selects the complement of the diffuse colour.
    ApplyFor(10, 0, 0, nullptr);
    EXPECT_EQ((DWORD)D3DTOP_SELECTARG1, StageState(0, D3DTSS_COLOROP));
    EXPECT_EQ((DWORD)(D3DTA_DIFFUSE | D3DTA_COMPLEMENT), StageState(0, D3DTSS_COLORARG1));
    // Mode 7 draws nothing at all.
    ApplyFor(7, 0, 0, nullptr);
    ASSERT_NE(nullptr, AppendBatchVertices(BATCH_KIND_SCREEN, D3DPT_POINTLIST, 1));
    proxy_->Clear();
    FlushVertexBatch();
    // With DrawNothing set, the pending point is flushed without a draw.
    EXPECT_EQ(0, proxy_->Count("DrawPrimitiveUP"));
}

TEST_F(D3DBlendWindow, ImageAlphaAndAlphaTestRules)
{
    StartWithProxy();
    DeviceStateCache &c = g_DeviceStateCache;
    IDirect3DTexture9 *texture = MakeTexture();
    // Mode 0 with the image's alpha blends by alpha.
    ApplyFor(0, 0, 1, texture);
    EXPECT_EQ(1u, RenderState(D3DRS_ALPHABLENDENABLE));
    EXPECT_EQ((DWORD)D3DBLEND_SRCALPHA, RenderState(D3DRS_SRCBLEND));
    EXPECT_EQ((DWORD)D3DBLEND_INVSRCALPHA, RenderState(D3DRS_DESTBLEND));
    EXPECT_EQ((DWORD)D3DTOP_SELECTARG1, StageState(0, D3DTSS_ALPHAOP));
    EXPECT_EQ((DWORD)D3DTA_TEXTURE, StageState(0, D3DTSS_ALPHAARG1));
    EXPECT_EQ(texture, BoundTexture(0));

    struct Case {
        int alphaTest, depthTest, enable, ref, func;
    };
    const Case cases[] = {
        {1, 0, 1, 16, D3DCMP_GREATER},
        {0, 1, 1, 0, D3DCMP_GREATER},
        {0, 0, 0, 0, D3DCMP_GREATER}, // off: reference and function as they were
        {1, 1, 1, 16, D3DCMP_GREATER},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "alpha test " << k.alphaTest << " depth " << k.depthTest);
        // DepthTest is set in the cache before the apply so the set-up can read it.
        c.DepthTest = k.depthTest;
        ApplyFor(0, k.alphaTest, 0, texture);
        EXPECT_EQ((DWORD)k.enable, RenderState(D3DRS_ALPHATESTENABLE));
        EXPECT_EQ((DWORD)k.ref, RenderState(D3DRS_ALPHAREF));
        EXPECT_EQ((DWORD)k.func, RenderState(D3DRS_ALPHAFUNC));
        // Alpha kind 0 takes the diffuse alpha, 2 the texture's.
        EXPECT_EQ((DWORD)(k.enable ? D3DTOP_SELECTARG1 : D3DTOP_SELECTARG2), StageState(0, D3DTSS_ALPHAOP));
        // The cache's applied copy matches what went to the device.
        EXPECT_EQ(k.enable ? 1 : 0, c.Applied.AlphaTestEnable);
    }
}

TEST_F(D3DBlendWindow, BlendImageRampForEachBorderRange)
{
    StartWithProxy();
    IDirect3DTexture9 *image = MakeTexture(), *blend = MakeTexture();
    struct Case {
        int range, param;
        uint32_t factor;
        int stage0, stage1;
    };
    const int SUB = D3DTOP_SUBTRACT, ADD = D3DTOP_ADD;
    // Across these rows, stage 1 uses MODULATE4X for ranges up to 64, MODULATE2X for 65 to 128,
    // and MODULATE above. The parameters 128 and higher subtract on stage 0, and those of 100 and
    // lower add.
    const Case cases[] = {
        {40, 128, 0x61FFFFFF, SUB, D3DTOP_MODULATE4X},
        {2, 0, 0x40FFFFFF, ADD, D3DTOP_MODULATE4X},
        {64, 255, 0xFFFFFFFF, SUB, D3DTOP_MODULATE4X},
        {65, 255, 0xFFFFFFFF, SUB, D3DTOP_MODULATE2X},
        {100, 50, 0x35FFFFFF, ADD, D3DTOP_MODULATE2X},
        {128, 200, 0xADFFFFFF, SUB, D3DTOP_MODULATE2X},
        {129, 100, 0x37FFFFFF, ADD, D3DTOP_MODULATE},
        {255, 0, 0xFFFFFFFF, ADD, D3DTOP_MODULATE},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "range " << k.range << " parameter " << k.param);
        UseBlendImage(blend, k.param, k.range);
        ApplyFor(1, 0, 0, image);
        EXPECT_EQ(k.factor, RenderState(D3DRS_TEXTUREFACTOR));
        EXPECT_EQ((DWORD)k.stage0, StageState(0, D3DTSS_ALPHAOP));
        EXPECT_EQ((DWORD)k.stage1, StageState(1, D3DTSS_ALPHAOP));
        EXPECT_EQ(0u, RenderState(D3DRS_ALPHATESTENABLE));
        EXPECT_EQ(1u, RenderState(D3DRS_ALPHABLENDENABLE));
        // The blend image takes stage 0 and the drawn image stage 1, which gives batch format 2.
        EXPECT_EQ(blend, BoundTexture(0));
        EXPECT_EQ(image, BoundTexture(1));
        EXPECT_EQ(2, g_GraphicsDevice.Batch.Format);
        // The pixel-shader mirror holds the factor as blue, green, red, alpha.
        EXPECT_FLOAT_EQ((float)(k.factor >> 24) / 255.0f, g_DeviceStateCache.PixelConstants[5][3]);
    }
    // Mode 0 with a blend image blends by alpha.
    UseBlendImage(blend, 10, 100);
    ApplyFor(0, 0, 0, image);
    EXPECT_EQ((DWORD)D3DBLEND_SRCALPHA, RenderState(D3DRS_SRCBLEND));
    EXPECT_EQ((DWORD)D3DBLEND_INVSRCALPHA, RenderState(D3DRS_DESTBLEND));
    // With the image's alpha the image moves to stage 2.
    ApplyFor(1, 0, 1, image);
    EXPECT_EQ(nullptr, BoundTexture(1));
    EXPECT_EQ(image, BoundTexture(2));
}

TEST_F(D3DBlendWindow, NarrowBorderRangeUsesTheAlphaTest)
{
    StartWithProxy();
    IDirect3DTexture9 *image = MakeTexture(), *blend = MakeTexture();
    struct Case {
        int range, param, alphaTest, imageAlpha, ref;
    };
    const Case cases[] = {
        {0, 77, 0, 0, 77}, {1, 0, 0, 1, 1}, {1, 0, 1, 0, 1}, {0, 0, 0, 0, 0}, {1, 200, 0, 1, 200},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "range " << k.range << " parameter " << k.param);
        UseBlendImage(blend, k.param, k.range);
        ApplyFor(1, k.alphaTest, k.imageAlpha, image);
        EXPECT_EQ(1u, RenderState(D3DRS_ALPHATESTENABLE));
        EXPECT_EQ((DWORD)k.ref, RenderState(D3DRS_ALPHAREF));
        EXPECT_EQ((DWORD)D3DCMP_GREATEREQUAL, RenderState(D3DRS_ALPHAFUNC));
        // In this narrow case, blending is off and the texture factor's alpha is 0.
        EXPECT_EQ(0u, RenderState(D3DRS_ALPHABLENDENABLE));
        EXPECT_EQ(0x00FFFFFFu, RenderState(D3DRS_TEXTUREFACTOR));
    }
}

TEST_F(D3DBlendWindow, BorderParameter255DiscardsTheBatch)
{
    StartWithProxy();
    IDirect3DTexture9 *image = MakeTexture(), *blend = MakeTexture();
    UseBlendImage(blend, 255, 100);
    // Parameter 255 sets DrawNothing.
    ApplyFor(1, 0, 0, image);
    EXPECT_EQ(1, g_DeviceStateCache.DrawNothing);
    ASSERT_NE(nullptr, AppendBatchVertices(BATCH_KIND_SCREEN, D3DPT_TRIANGLELIST, 6));
    proxy_->Clear();
    // The flush then drops the 6 vertices, returns 0 and draws nothing.
    EXPECT_EQ(0, FlushVertexBatch());
    EXPECT_EQ(0, proxy_->Count("DrawPrimitiveUP"));
    EXPECT_EQ(0, g_GraphicsDevice.Batch.Count);
    // Parameter 254 draws normally again.
    UseBlendImage(blend, 254, 100);
    ApplyFor(1, 0, 0, image);
    EXPECT_EQ(0, g_DeviceStateCache.DrawNothing);
}

TEST_F(D3DBlendWindow, TextureOnlyChangeSendsASingleSetTexture)
{
    StartWithProxy();
    DeviceStateCache &c = g_DeviceStateCache;
    IDirect3DTexture9 *first = MakeTexture(), *second = MakeTexture();
    ApplyFor(1, 0, 0, first);
    SwitchDrawTexture(second);
    EXPECT_EQ(1, c.TextureDirty);
    // A change from one texture to another marks only the texture.
    EXPECT_EQ(0, c.BlendDirty); // texture to texture: the stages stay
    proxy_->Clear();
    // Only the texture is dirty, so exactly one call goes out: SetTexture on stage 0.
    ASSERT_EQ(0, ApplyBlendAndStages(nullptr, 0, 1));
    ASSERT_EQ(1u, proxy_->Calls.size()) << proxy_->Names();
    EXPECT_EQ(1, proxy_->Count("SetTexture", 0));
    EXPECT_EQ(second, BoundTexture(0));
    EXPECT_EQ(0, c.TextureDirty);
    // Nothing dirty: nothing to do.
    proxy_->Clear();
    // With nothing dirty, the apply returns -1 and sends no call.
    EXPECT_EQ(-1, ApplyBlendAndStages(nullptr, 0, 1));
    EXPECT_EQ(0u, proxy_->Calls.size());
    // The same state again sends nothing.
    ApplyFor(1, 0, 0, second);
    EXPECT_EQ(0u, proxy_->Calls.size()) << proxy_->Names();
    SwapDeviceForTest(nullptr);
    // With no device, the apply returns -1.
    EXPECT_EQ(-1, ApplyBlendAndStages(nullptr, 0, 0));
    SwapDeviceForTest(proxy_);
}

StageStateBlock ThreeStageBlock(uintptr_t t0, uintptr_t t1, uintptr_t t2)
{
    StageStateBlock block;
    // Filling every byte with 0xFF marks each field "leave", so only the fields set below are
    // applied.
    memset(&block, 0xFF, sizeof block); // everything "leave"
    block.AlphaTestEnable = 0;
    block.AlphaRef = 0;
    block.AlphaFunc = D3DCMP_ALWAYS;
    block.AlphaBlendEnable = 1;
    block.TextureFactor = 0x80402010;
    block.SrcBlend = D3DBLEND_DESTCOLOR;
    block.StageCount = 3;
    const uintptr_t textures[3] = {t0, t1, t2};
    for (int s = 0; s < 3; ++s) {
        StageEntry &e = block.Stages[s];
        e.Texture = textures[s];
        e.TexCoordIndex = s;
        e.ColorOp = D3DTOP_MODULATE;
        e.ColorArg1 = D3DTA_TEXTURE;
        e.ColorArg2 = D3DTA_CURRENT;
        e.AlphaOp = D3DTOP_SELECTARG1;
        e.AlphaArg1 = D3DTA_TEXTURE;
    }
    // Stage 1's disabled alpha operation is where a full apply stops, before stage 2.
    block.Stages[1].AlphaOp = D3DTOP_DISABLE;
    return block;
}

TEST_F(D3DBlendWindow, CallerBlockStopsAtADisabledStageUnlessTexturesOnly)
{
    StartWithProxy();
    DeviceStateCache &c = g_DeviceStateCache;
    IDirect3DTexture9 *a = MakeTexture(), *b = MakeTexture(), *t = MakeTexture();
    const StageStateBlock block = ThreeStageBlock((uintptr_t)a, (uintptr_t)b, (uintptr_t)t);
    // Read before the apply to show that fields left as "leave" keep their values.
    const DWORD dest = RenderState(D3DRS_DESTBLEND), op = RenderState(D3DRS_BLENDOP);
    proxy_->Clear();
    ASSERT_EQ(0, ApplyStageBlock(&block, 0, 0));
    // Its "leave" values are not sent.
    EXPECT_EQ(0, proxy_->Count("SetRenderState", D3DRS_DESTBLEND));
    EXPECT_EQ(0, proxy_->Count("SetRenderState", D3DRS_BLENDOP));
    EXPECT_EQ(dest, RenderState(D3DRS_DESTBLEND));
    EXPECT_EQ(op, RenderState(D3DRS_BLENDOP));
    EXPECT_EQ(0, proxy_->Count("SetTextureStageState", 0, D3DTSS_ALPHAARG2));
    EXPECT_EQ(0, proxy_->Count("SetTextureStageState", 0, D3DTSS_RESULTARG));
    EXPECT_EQ(a, BoundTexture(0));
    EXPECT_EQ(b, BoundTexture(1));
    EXPECT_EQ(0, StageCalls(2)) << proxy_->Names();
    EXPECT_EQ((DWORD)D3DBLEND_DESTCOLOR, RenderState(D3DRS_SRCBLEND));
    EXPECT_EQ(0x80402010u, RenderState(D3DRS_TEXTUREFACTOR));
    EXPECT_EQ((DWORD)D3DTOP_DISABLE, StageState(1, D3DTSS_ALPHAOP));
    // After a caller block, both flags are set, so the next ordinary apply sends its own state
    // again.
    EXPECT_EQ(1, c.BlendDirty);
    EXPECT_EQ(1, c.TextureDirty);
    // Textures only: the third texture goes out, no operation does.
    proxy_->Clear();
    // With textures only, stage 2's texture is bound past the disabled stage, and no stage
    // operation is sent.
    ASSERT_EQ(0, ApplyStageBlock(&block, 1, 0));
    EXPECT_EQ(t, BoundTexture(2));
    EXPECT_EQ(1, proxy_->Count("SetTexture", 2));
    EXPECT_EQ(0, proxy_->Count("SetTextureStageState", 2, D3DTSS_COLOROP));
}

TEST_F(D3DBlendWindow, InvalidImageHandleBecomesANullTexture)
{
    StartWithProxy();
    IDirect3DTexture9 *a = MakeTexture();
    StageStateBlock block = ThreeStageBlock((uintptr_t)a, 0, 0);
    block.StageCount = 1;
    ApplyStageBlock(&block, 0, 0);
    ASSERT_EQ(a, BoundTexture(0));
    // This handle names no image, so applying the block binds null on stage 0 instead of keeping
    // texture a.
    block.Stages[0].Texture = (uintptr_t)(uint32_t)((1 << 27) | (3 << 16) | 5); // no such image
    proxy_->Clear();
    ApplyStageBlock(&block, 0, 1);
    EXPECT_EQ(1, proxy_->Count("SetTexture", 0));
    EXPECT_EQ(nullptr, BoundTexture(0));
}

TEST_F(D3DBlendWindow, DropFromTwoStagesToOneDisablesStage1AndResendsFilters)
{
    StartWithProxy();
    DeviceStateCache &c = g_DeviceStateCache;
    IDirect3DTexture9 *texture = MakeTexture();
    // Filter mode 1 gives linear magnification on the samplers in use.
    ASSERT_EQ(0, SetTextureFilterMode(1));
    ApplyFor(11, 0, 0, texture); // variant 1: two stages
    EXPECT_EQ(2, c.Applied.StageCount);
    EXPECT_EQ((DWORD)D3DTOP_BLENDCURRENTALPHA, StageState(1, D3DTSS_COLOROP));
    // Stage 1 became active in the two-stage set-up, and its sampler was given the current filter.
    EXPECT_EQ((DWORD)D3DTEXF_LINEAR, SamplerState(1, D3DSAMP_MAGFILTER)); // the new sampler got the filter
    proxy_->Clear();
    ApplyFor(1, 0, 0, texture);
    EXPECT_EQ(1, c.Applied.StageCount);
    EXPECT_EQ((DWORD)D3DTOP_DISABLE, StageState(1, D3DTSS_COLOROP));
    EXPECT_EQ((DWORD)D3DTOP_DISABLE, StageState(1, D3DTSS_ALPHAOP));
    // Dropping to one stage disables both of stage 1's operations and resends the filter on
    // sampler 0 only, once.
    EXPECT_EQ(1, proxy_->Count("SetSamplerState", 0, D3DSAMP_MAGFILTER)) << proxy_->Names();
    EXPECT_EQ(0, proxy_->Count("SetSamplerState", 1));

    // SetFilterMode reaches every sampler in use.
    ApplyFor(11, 0, 0, texture);
    // Filter mode 2 makes samplers 0 and 1 anisotropic but not sampler 2, which is not in use.
    ASSERT_EQ(0, SetFilterMode(2));
    for (DWORD s = 0; s < 2; ++s)
        EXPECT_EQ((DWORD)D3DTEXF_ANISOTROPIC, SamplerState(s, D3DSAMP_MINFILTER)) << "sampler " << s;
    EXPECT_NE((DWORD)D3DTEXF_ANISOTROPIC, SamplerState(2, D3DSAMP_MINFILTER));
}

TEST_F(D3DBlendWindow, InstalledBlockStaysInForceUntilRemoved)
{
    StartWithProxy();
    IDirect3DTexture9 *a = MakeTexture(), *texture = MakeTexture();
    StageStateBlock block = ThreeStageBlock((uintptr_t)a, 0, 0);
    block.StageCount = 1;
    // The installed block is applied at once.
    ASSERT_EQ(0, InstallCustomStageBlock(&block, 0));
    EXPECT_EQ((DWORD)D3DBLEND_DESTCOLOR, RenderState(D3DRS_SRCBLEND));
    EXPECT_EQ(a, BoundTexture(0));
    // Ordinary draws keep getting the installed block.
    ApplyFor(2, 0, 0, texture);
    EXPECT_EQ((DWORD)D3DBLEND_DESTCOLOR, RenderState(D3DRS_SRCBLEND));
    EXPECT_EQ(a, BoundTexture(0));
    // Removing the block changes nothing on the device until the next apply.
    ASSERT_EQ(0, InstallCustomStageBlock(nullptr, 0));
    EXPECT_EQ((DWORD)D3DBLEND_DESTCOLOR, RenderState(D3DRS_SRCBLEND)); // nothing re-applied yet
    ApplyFor(2, 0, 0, texture);
    EXPECT_EQ((DWORD)D3DBLEND_SRCALPHA, RenderState(D3DRS_SRCBLEND));
    EXPECT_EQ(texture, BoundTexture(0));
    EXPECT_EQ(0xFFFFFFFFu, RenderState(D3DRS_TEXTUREFACTOR)); // white again, a plain colour
}

TEST_F(D3DBlendWindow, BlendImageAssignmentWithoutImage)
{
    StartWithProxy();
    DeviceStateCache &c = g_DeviceStateCache;
    // No image: the border values are stored, the stages are left alone.
    c.BlendDirty = 0;
    // Without an image, the parameter 300 is stored as 255 and the range -5 as 0. No blend texture
    // is set and BlendDirty stays 0.
    EXPECT_EQ(0, AssignBlendImage(-1, 300, -5));
    EXPECT_EQ(255, g_DrawSettings.BlendBorderParam);
    EXPECT_EQ(0, g_DrawSettings.BlendBorderRange);
    EXPECT_EQ(nullptr, c.BlendTexture);
    EXPECT_EQ(0, c.BlendDirty);
    // A handle that is not an image returns -1, and BlendImage is -1 afterwards.
    EXPECT_EQ(-1, AssignBlendImage(12345, 0, 0)); // not an image
    EXPECT_EQ(-1, g_DrawSettings.BlendImage);
}

class D3DNoBlendOpWindow : public VnTest::D3DStateTest {};

TEST_F(D3DNoBlendOpWindow, SubtractionFallsBackAndNoResultArgumentIsSent)
{
    // The hooks must be set before StartWithProxy, which starts the engine. Clearing these
    // capability bits makes the device report no blend operation and no temporary argument.
    g_DeviceTestHooks.CapsClearPrimitiveMisc = D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_TSSARGTEMP;
    StartWithProxy();
    ASSERT_EQ(0, g_GraphicsDevice.BlendOpSupported);
    ASSERT_EQ(0, g_GraphicsDevice.TssArgTempSupported);
    IDirect3DTexture9 *texture = MakeTexture();
    for (IDirect3DBaseTexture9 *t : {(IDirect3DBaseTexture9 *)nullptr, (IDirect3DBaseTexture9 *)texture}) {
        SCOPED_TRACE(t ? "textured" : "untextured");
        proxy_->Clear();
        SwitchDrawTexture(t);
        SetBlendModeState(3, 0, 0);
        // Force sends every state regardless of the cache, so any RESULTARG would be recorded.
        g_DeviceStateCache.Force = 1;
        ApplyBlendAndStages(nullptr, 0, 0);
        g_DeviceStateCache.Force = 0;
        // Without a blend operation, subtraction uses inverse destination colour with ADD.
        EXPECT_EQ((DWORD)D3DBLEND_INVDESTCOLOR, RenderState(D3DRS_SRCBLEND));
        EXPECT_EQ((DWORD)D3DBLEND_ZERO, RenderState(D3DRS_DESTBLEND));
        EXPECT_EQ((DWORD)D3DBLENDOP_ADD, RenderState(D3DRS_BLENDOP));
        // No stage, from 0 to 7, receives a result argument.
        for (uint32_t s = 0; s < 8; ++s)
            EXPECT_EQ(0, proxy_->Count("SetTextureStageState", s, D3DTSS_RESULTARG));
    }
}

} // namespace
