// The per-draw state preparation on the real device: repeated draws send
// nothing, the alpha kind, vertex colour and alpha use follow the settings,
// depth, addressing, shaders, lighting and the flag-driven states.
#include "VnD3DStateKit.h"

using namespace Vornel;

namespace {

// Fixture over the shared Direct3D state test base; each test starts the device behind the
// call-recording proxy with StartWithProxy and then inspects the state cache, the device states
// and the recorded calls.
class D3DDrawStateWindow : public VnTest::D3DStateTest {
protected:
    // Format flags of an image: byte 1 alpha, byte 7 alpha test.
    static void MakeFormat(uint8_t (&format)[8], int alpha, int alphaTest)
    {
        // Zeroing all eight bytes first means only the two bytes set below can steer the alpha
        // choice.
        memset(format, 0, sizeof format);
        format[1] = (uint8_t)alpha;
        format[7] = (uint8_t)alphaTest;
    }
};

// The draw-state cache compares the format pointer, the texture and the flags with the last draw;
// when all three match, preparing again sends nothing and the vertices keep filling the same
// batch.
TEST_F(D3DDrawStateWindow, SecondIdenticalDrawSendsNothingAndSharesTheBatch)
{
    StartWithProxy();
    IDirect3DTexture9 *texture = MakeTexture();
    uint8_t format[8];
    MakeFormat(format, 1, 0);
    g_DrawSettings.BlendMode = BLENDMODE_ALPHA;
    g_DrawSettings.BlendParam = 255;
    BeginSceneIfNeeded();
    // An alpha image drawn with a texture and the transparent flag gives batch format 1, the
    // one-texture vertex layout.
    PrepareDrawState(format, texture, DRAWFLAG_TRANSPARENT);
    EXPECT_EQ(1, g_GraphicsDevice.Batch.Format);
    AppendBatchVertices(BATCH_KIND_SCREEN, D3DPT_TRIANGLELIST, 6);
    // Clearing the proxy here makes the check below count only the calls of the second
    // preparation.
    proxy_->Clear();
    PrepareDrawState(format, texture, DRAWFLAG_TRANSPARENT);
    EXPECT_EQ(0u, proxy_->Calls.size()) << proxy_->Names();
    AppendBatchVertices(BATCH_KIND_SCREEN, D3DPT_TRIANGLELIST, 6);
    // Both appends of six vertices went into one batch, 6 + 6 = 12.
    EXPECT_EQ(12, g_GraphicsDevice.Batch.Count);
    // The cache keeps the address of the format array, so the same array passed again counts as
    // the same format.
    EXPECT_EQ((const void *)format, g_GraphicsDevice.LastFormatFlags);
    EXPECT_EQ((IDirect3DBaseTexture9 *)texture, g_GraphicsDevice.LastTexture);
    EXPECT_EQ((uint32_t)DRAWFLAG_TRANSPARENT, g_GraphicsDevice.LastDrawFlags);
    FlushVertexBatch();
    // One DrawPrimitiveUP carries all twelve vertices, because nothing in between forced a flush.
    EXPECT_EQ(1, proxy_->Count("DrawPrimitiveUP"));
}

// Each row gives the image's two format bytes, whether a texture is bound, the flags, the blend
// mode and the filter, and then the alpha kind the preparation must choose.
TEST_F(D3DDrawStateWindow, AlphaKindFollowsBlendModeFilterAndPosition)
{
    StartWithProxy();
    IDirect3DTexture9 *texture = MakeTexture();
    struct Case {
        const char *name;
        int alpha, alphaTest;  // of the image
        int textured;
        uint32_t flags;
        int blendMode, filter;
        int wantImageAlpha, wantAlphaTest;
    };
    const uint32_t T = DRAWFLAG_TRANSPARENT, I = DRAWFLAG_INTEGER_POSITION;
    // With an alpha-test image and no blending, the choice depends on filter and position. Point
    // filtering, or bilinear at whole pixels, keeps the alpha test. Bilinear off whole pixels
    // switches to image alpha. A missing transparent flag, an opaque image or a missing texture
    // turns both kinds off.
    const Case cases[] = {
        {"alpha test, blended", 0, 1, 1, T, 1, 0, 1, 0},
        {"alpha test, plain, whole pixels, point", 0, 1, 1, T | I, 0, 0, 0, 1},
        {"alpha test, plain, point off whole pixels", 0, 1, 1, T, 0, 0, 0, 1},
        {"alpha test, plain, bilinear off whole pixels", 0, 1, 1, T, 0, 1, 1, 0},
        {"alpha test, plain, bilinear at whole pixels", 0, 1, 1, T | I, 0, 1, 0, 1},
        {"alpha test, keep target", 0, 1, 1, T | I, 8, 0, 0, 1},
        {"alpha, additive", 1, 0, 1, T | I, 2, 0, 1, 0},
        {"alpha, plain", 1, 0, 1, T | I, 0, 0, 1, 0},
        {"alpha without the transparent flag", 1, 1, 1, I, 1, 1, 0, 0},
        {"opaque image", 0, 0, 1, T, 1, 1, 0, 0},
        {"no texture", 1, 1, 0, T, 1, 1, 0, 0},
    };
    uint8_t format[8];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MakeFormat(format, c.alpha, c.alphaTest);
        g_DrawSettings.BlendMode = c.blendMode;
        g_DrawSettings.FilterMode = c.filter;
        // A zero in the textured column passes a null texture, which is the untextured case.
        PrepareDrawState(format, c.textured ? texture : nullptr, c.flags);
        EXPECT_EQ(c.wantImageAlpha, g_DeviceStateCache.ImageAlpha);
        EXPECT_EQ(c.wantAlphaTest, g_DeviceStateCache.AlphaTest);
        EXPECT_EQ(c.blendMode, g_DeviceStateCache.BlendMode);
        // The device's alpha-test switch must follow the cache's AlphaTest value, not just the
        // cache itself.
        EXPECT_EQ((DWORD)c.wantAlphaTest, RenderState(D3DRS_ALPHATESTENABLE));
    }
}

// Vertex colour is used when the bright colour is anything but white or the vertex-colour flag is
// set. Vertex alpha is used when the blend mode is non-zero or the vertex-alpha flag is set.
TEST_F(D3DDrawStateWindow, VertexColourAndAlphaUseFollowBrightColourAndBlendMode)
{
    StartWithProxy();
    struct Case {
        uint32_t bright;
        int blendMode;
        uint32_t flags;
        int wantColor, wantAlpha;
    };
    // Any difference from 0xFFFFFF turns colour use on, even a single low bit (0xFFFFFE) or a zero
    // red byte (0x00FFFF); blend mode 1 alone turns alpha use on.
    const Case cases[] = {
        {0xFFFFFF, 0, 0, 0, 0},
        {0xFFFFFF, 0, DRAWFLAG_VERTEX_COLOR, 1, 0},
        {0xFFFFFE, 0, 0, 1, 0},
        {0x00FFFF, 0, 0, 1, 0},
        {0xFFFFFF, 1, 0, 0, 1},
        {0xFFFFFF, 0, DRAWFLAG_VERTEX_ALPHA, 0, 1},
        {0x123456, 3, DRAWFLAG_VERTEX_COLOR | DRAWFLAG_VERTEX_ALPHA, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.bright << " mode " << c.blendMode << " flags " << c.flags);
        g_DrawSettings.BrightColor = c.bright;
        g_DrawSettings.BlendMode = c.blendMode;
        // A null format and a null texture keep the texture stages out of the choice, so only the
        // settings and the flags decide.
        PrepareDrawState(nullptr, nullptr, c.flags);
        EXPECT_EQ(c.wantColor, g_DeviceStateCache.DiffuseColorUse);
        EXPECT_EQ(c.wantAlpha, g_DeviceStateCache.DiffuseAlphaUse);
    }
    // Keeping the stages leaves both as they were.
    g_DrawSettings.BrightColor = BRIGHT_COLOR_WHITE;
    g_DrawSettings.BlendMode = 0;
    PrepareDrawState(nullptr, nullptr, DRAWFLAG_KEEP_STAGES);
    // Both stay at 1 from the loop's last case, which used both flags, even though white and mode
    // 0 would now give 0.
    EXPECT_EQ(1, g_DeviceStateCache.DiffuseColorUse);
    EXPECT_EQ(1, g_DeviceStateCache.DiffuseAlphaUse);
}

// The scene-depth flag picks the 3D depth set. Without it the 2D set applies, and a 2D set with
// the test off sends only the enable switch.
TEST_F(D3DDrawStateWindow, DepthSetByFlagAndTestOffLeavesTheRest)
{
    StartWithProxy();
    DrawSettings &d = g_DrawSettings;
    d.DepthTest3D = 1;
    d.DepthWrite3D = 1;
    d.DepthCompare3D = D3DCMP_LESS;
    // The bias is stored as the bit pattern of the float, since the render state takes the float's
    // bits in a DWORD.
    d.DepthBias3D = (int32_t)FloatBits(0.25f);
    PrepareDrawState(nullptr, nullptr, DRAWFLAG_SCENE_DEPTH);
    EXPECT_EQ((DWORD)D3DZB_TRUE, RenderState(D3DRS_ZENABLE));
    EXPECT_EQ((DWORD)TRUE, RenderState(D3DRS_ZWRITEENABLE));
    EXPECT_EQ((DWORD)D3DCMP_LESS, RenderState(D3DRS_ZFUNC));
    EXPECT_EQ(FloatBits(0.25f), RenderState(D3DRS_DEPTHBIAS));

    // The 2D set has the test off: only the test is switched off.
    d.DepthTest2D = 0;
    d.DepthWrite2D = 0;
    proxy_->Clear();
    // Flags 0 select the 2D depth set.
    PrepareDrawState(nullptr, nullptr, 0);
    EXPECT_EQ((DWORD)D3DZB_FALSE, RenderState(D3DRS_ZENABLE));
    EXPECT_EQ((DWORD)TRUE, RenderState(D3DRS_ZWRITEENABLE));
    EXPECT_EQ((DWORD)D3DCMP_LESS, RenderState(D3DRS_ZFUNC));
    // Only ZENABLE went to the device; write, compare and bias keep the 3D values set above.
    EXPECT_EQ(0, proxy_->Count("SetRenderState", D3DRS_ZWRITEENABLE));
    EXPECT_EQ(0, proxy_->Count("SetRenderState", D3DRS_ZFUNC));
    EXPECT_EQ(0, proxy_->Count("SetRenderState", D3DRS_DEPTHBIAS));

    // A 2D set with the test on sends all four.
    d.DepthTest2D = 1;
    d.DepthCompare2D = D3DCMP_GREATEREQUAL;
    d.DepthBias2D = 0;
    PrepareDrawState(nullptr, nullptr, 0);
    EXPECT_EQ((DWORD)D3DZB_TRUE, RenderState(D3DRS_ZENABLE));
    EXPECT_EQ((DWORD)FALSE, RenderState(D3DRS_ZWRITEENABLE));
    EXPECT_EQ((DWORD)D3DCMP_GREATEREQUAL, RenderState(D3DRS_ZFUNC));
    // A bias of 0 is also the bit pattern of 0.0f.
    EXPECT_EQ(0u, RenderState(D3DRS_DEPTHBIAS));
}

TEST_F(D3DDrawStateWindow, UserAddressingAndTheClampOfTheFirstFourSamplers)
{
    StartWithProxy();
    // TextureAddress is indexed by axis and then sampler; axis 2 is set to wrap but must not reach
    // the W address.
    for (int s = 0; s < 8; ++s) {
        g_DrawSettings.TextureAddress[0][s] = D3DTADDRESS_WRAP;
        g_DrawSettings.TextureAddress[1][s] = D3DTADDRESS_MIRROR;
        g_DrawSettings.TextureAddress[2][s] = D3DTADDRESS_WRAP;
    }
    // The user-addressing flag applies the settings' U and V to all eight samplers.
    PrepareDrawState(nullptr, nullptr, DRAWFLAG_USER_ADDRESSING);
    for (DWORD s = 0; s < 8; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ((DWORD)D3DTADDRESS_WRAP, SamplerState(s, D3DSAMP_ADDRESSU));
        EXPECT_EQ((DWORD)D3DTADDRESS_MIRROR, SamplerState(s, D3DSAMP_ADDRESSV));
        EXPECT_EQ((DWORD)D3DTADDRESS_CLAMP, SamplerState(s, D3DSAMP_ADDRESSW)); // W is not touched
    }
    proxy_->Clear();
    // Repeating the same addressing sends no sampler state, so the values are cached per sampler.
    PrepareDrawState(nullptr, nullptr, DRAWFLAG_USER_ADDRESSING);
    EXPECT_EQ(0, proxy_->Count("SetSamplerState"));

    // Without the flag, samplers 0 to 3 are clamped on U and V, while 4 to 7 still show the user
    // values of the previous draw.
    PrepareDrawState(nullptr, nullptr, 0);
    for (DWORD s = 0; s < 8; ++s) {
        SCOPED_TRACE(s);
        const DWORD u = s < 4 ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP;
        const DWORD v = s < 4 ? D3DTADDRESS_CLAMP : D3DTADDRESS_MIRROR;
        EXPECT_EQ(u, SamplerState(s, D3DSAMP_ADDRESSU));
        EXPECT_EQ(v, SamplerState(s, D3DSAMP_ADDRESSV));
        EXPECT_EQ((DWORD)D3DTADDRESS_CLAMP, SamplerState(s, D3DSAMP_ADDRESSW));
    }
}

TEST_F(D3DDrawStateWindow, TextureSwitchesMarkStagesAndSetTheBatchFormat)
{
    StartWithProxy();
    IDirect3DTexture9 *first = MakeTexture(), *second = MakeTexture();
    DeviceStateCache &c = g_DeviceStateCache;
    // Binding a texture through the preparation sets stage 0, gives batch format 1 and leaves
    // neither dirty mark set.
    PrepareDrawState(nullptr, first, 0);
    EXPECT_EQ(1, g_GraphicsDevice.Batch.Format);
    EXPECT_EQ((IDirect3DBaseTexture9 *)first, BoundTexture(0));
    EXPECT_EQ(0, c.BlendDirty);
    EXPECT_EQ(0, c.TextureDirty);

    // Texture to texture: only the texture is dirty.
    SwitchDrawTexture(second);
    EXPECT_EQ(0, c.BlendDirty);
    EXPECT_EQ(1, c.TextureDirty);
    // The next preparation binds the new texture and clears the texture mark.
    PrepareDrawState(nullptr, second, 0);
    EXPECT_EQ((IDirect3DBaseTexture9 *)second, BoundTexture(0));
    EXPECT_EQ(0, c.TextureDirty);

    // Texture to none: the blend state is dirty too, and the batch turns
    // untextured.
    SwitchDrawTexture(nullptr);
    EXPECT_EQ(1, c.BlendDirty);
    EXPECT_EQ(1, c.TextureDirty);
    PrepareDrawState(nullptr, nullptr, 0);
    // With no texture the batch falls back to format 0, the untextured layout.
    EXPECT_EQ(0, g_GraphicsDevice.Batch.Format);
    EXPECT_EQ(0, c.BlendDirty);
    EXPECT_EQ(0, c.TextureDirty);

    // Keeping the stages leaves the texture alone.
    PrepareDrawState(nullptr, first, DRAWFLAG_KEEP_STAGES);
    // DrawTexture is still null from the untextured draw above, because the keep-stages flag
    // skipped binding first.
    EXPECT_EQ(nullptr, c.DrawTexture);
}

TEST_F(D3DDrawStateWindow, ShadersAreRemovedUnlessKeptAndTheFormatIsSetAgain)
{
    StartWithProxy();
    DeviceStateCache &c = g_DeviceStateCache;
    // A first preparation sets the baseline state and the vertex format that the test reads below.
    PrepareDrawState(nullptr, nullptr, 0);
    // Stand-ins: the preparation only compares and forgets them.
    IDirect3DVertexShader9 *const vertexShader = (IDirect3DVertexShader9 *)&c;
    IDirect3DPixelShader9 *const pixelShader = (IDirect3DPixelShader9 *)&c;
    // The cache fields are written directly, so the device never sees these values.
    c.VertexShader = vertexShader;
    c.PixelShader = pixelShader;
    proxy_->Clear();
    // With the keep-shaders flag and nothing else changed, the preparation makes no device call at
    // all.
    PrepareDrawState(nullptr, nullptr, DRAWFLAG_KEEP_SHADERS);
    EXPECT_EQ(0u, proxy_->Calls.size()) << proxy_->Names();
    EXPECT_EQ(vertexShader, c.VertexShader);

    const DWORD fvf = c.Fvf;
    // The earlier preparation must have left a non-zero FVF for the later comparison to mean
    // anything.
    ASSERT_NE(0u, fvf);
    // Without the flag, both shaders are set once to null, the declaration is forgotten and the
    // cached FVF is zeroed.
    PrepareDrawState(nullptr, nullptr, 0);
    EXPECT_EQ(1, proxy_->Count("SetVertexShader"));
    EXPECT_EQ(1, proxy_->Count("SetPixelShader"));
    EXPECT_EQ(nullptr, c.VertexShader);
    EXPECT_EQ(nullptr, c.PixelShader);
    EXPECT_EQ(nullptr, c.VertexDeclaration);
    EXPECT_EQ(0u, c.Fvf);
    proxy_->Clear();
    BeginSceneIfNeeded();
    AppendBatchVertices(BATCH_KIND_SCREEN, D3DPT_POINTLIST, 1);
    FlushVertexBatch();
    // Because the cached FVF was zeroed, the next flush sets the same FVF on the device again.
    EXPECT_EQ(1, proxy_->Count("SetFVF", fvf));
}

TEST_F(D3DDrawStateWindow, LightingMaterialAndItsSources)
{
    StartWithProxy();
    LightSettings &l = g_DrawSettings.Lights;
    DeviceStateCache &c = g_DeviceStateCache;
    // LightsChanged is 0, so only the material path of the lighting setup is exercised.
    l.Table.LightsChanged = 0;
    l.MaterialChanged = 1;
    l.Material.Power = 7.0f;
    l.DiffuseFromMaterial = 0;
    l.SpecularFromMaterial = 1;
    // A changed material is copied into the cache and its change mark cleared. Diffuse taken from
    // the vertex colour maps to D3DMCS_COLOR1, specular from the material to D3DMCS_MATERIAL.
    PrepareDrawState(nullptr, nullptr, DRAWFLAG_LIGHTING);
    EXPECT_EQ((DWORD)TRUE, RenderState(D3DRS_LIGHTING));
    EXPECT_EQ(0, l.MaterialChanged);
    EXPECT_EQ(7.0f, c.Material.Power);
    EXPECT_EQ((DWORD)D3DMCS_COLOR1, RenderState(D3DRS_DIFFUSEMATERIALSOURCE));
    EXPECT_EQ((DWORD)D3DMCS_MATERIAL, RenderState(D3DRS_SPECULARMATERIALSOURCE));

    // An unchanged material is not sent again.
    proxy_->Clear();
    PrepareDrawState(nullptr, nullptr, DRAWFLAG_LIGHTING);
    EXPECT_EQ(0, proxy_->Count("SetMaterial"));

    // Without the flag, or with lighting switched off, lighting goes off.
    PrepareDrawState(nullptr, nullptr, 0);
    EXPECT_EQ((DWORD)FALSE, RenderState(D3DRS_LIGHTING));
    // LightingOff overrides the lighting flag.
    l.LightingOff = 1;
    PrepareDrawState(nullptr, nullptr, DRAWFLAG_LIGHTING);
    EXPECT_EQ((DWORD)FALSE, RenderState(D3DRS_LIGHTING));
}

TEST_F(D3DDrawStateWindow, FlagDrivenStatesGoOnAndOff)
{
    StartWithProxy();
    // With fog allowed and specular not switched off, only the flags decide these two states.
    g_DrawSettings.FogOn = 1;
    g_DrawSettings.SpecularOff = 0;
    struct Case {
        const char *name;
        uint32_t flag;
        D3DRENDERSTATETYPE state;
        DWORD on, off;
    };
    // Each row gives a flag, the render state it drives, and the state's values with and without
    // the flag.
    const Case cases[] = {
        {"fog", DRAWFLAG_FOG, D3DRS_FOGENABLE, TRUE, FALSE},
        {"specular", DRAWFLAG_SPECULAR, D3DRS_SPECULARENABLE, TRUE, FALSE},
        {"gouraud", DRAWFLAG_GOURAUD, D3DRS_SHADEMODE, D3DSHADE_GOURAUD, D3DSHADE_FLAT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PrepareDrawState(nullptr, nullptr, c.flag);
        EXPECT_EQ(c.on, RenderState(c.state));
        PrepareDrawState(nullptr, nullptr, 0);
        EXPECT_EQ(c.off, RenderState(c.state));
    }
    // The settings' own switches win over the flags.
    g_DrawSettings.FogOn = 0;
    g_DrawSettings.SpecularOff = 1;
    PrepareDrawState(nullptr, nullptr, DRAWFLAG_FOG | DRAWFLAG_SPECULAR);
    EXPECT_EQ((DWORD)FALSE, RenderState(D3DRS_FOGENABLE));
    EXPECT_EQ((DWORD)FALSE, RenderState(D3DRS_SPECULARENABLE));

    // Fill, cull and filter come from the settings.
    g_DrawSettings.FillMode = D3DFILL_WIREFRAME;
    g_DrawSettings.CullMode = 1;
    g_DrawSettings.FilterMode = 1;
    PrepareDrawState(nullptr, nullptr, 0);
    EXPECT_EQ((DWORD)D3DFILL_WIREFRAME, RenderState(D3DRS_FILLMODE));
    // Cull mode 1 becomes D3DCULL_CCW, and filter mode 1 gives linear magnification on sampler 0.
    EXPECT_EQ((DWORD)D3DCULL_CCW, RenderState(D3DRS_CULLMODE));
    EXPECT_EQ((DWORD)D3DTEXF_LINEAR, SamplerState(0, D3DSAMP_MAGFILTER));
}

TEST_F(D3DDrawStateWindow, TextureTransformOfTheModelsIsSwitchedOffOnce)
{
    StartWithProxy();
    Matrix4 m = {};
    // Indices 0, 5, 10 and 15 are the diagonal, so m is a uniform scale by 2.
    for (int i = 0; i < 4; ++i)
        m.m[i * 5] = 2.0f;
    // Setting a model's texture transform leaves stage 0's transform enabled and marks it for
    // reapplying.
    SetDeviceTextureTransform(1, &m, 0);
    ASSERT_EQ(1, g_DeviceStateCache.TexTransformReapply);
    ASSERT_NE((DWORD)D3DTTFF_DISABLE, StageState(0, D3DTSS_TEXTURETRANSFORMFLAGS));
    // One preparation disables the stage transform and clears the mark, so the switch-off happens
    // a single time.
    PrepareDrawState(nullptr, nullptr, 0);
    EXPECT_EQ((DWORD)D3DTTFF_DISABLE, StageState(0, D3DTSS_TEXTURETRANSFORMFLAGS));
    EXPECT_EQ(0, g_DeviceStateCache.TexTransformReapply);
}

} // namespace
