// Programmable shaders on the real device under Wine: start-up with the
// pack, the fall-back below pixel shader 2.0, the fixed shaders drawing a
// quad, the 54 declarations, the luminance volume sampled back, and shader
// handles.
#include "VnChildProcess.h"
#include "../VnGraphicsTestKit.h"

#include "tools/vnshaderpack/lib/VnShaderPackBuilder.h"

using namespace Vornel;
using VnTest::FindLine;

// In VnTestShaderPack.cpp: one declaration's elements against the layout table.
void ExpectDeclarationLayout(int index, const D3DVERTEXELEMENT9 *got, int count);

namespace {

// The two log lines that start-up writes when programmable shaders are in use and when they are
// not. Each test expects one of them and the absence of the other.
const char kShadersOn[] = "プログラマブルシェーダーを使用します";
const char kShadersOff[] = "プログラマブルシェーダーを使用しません";

// Copies the engine's fixed token array into a vector, so a test can insert tokens or take its
// size.
std::vector<uint32_t> FixedVertexTokens()
{
    size_t count = 0;
    const uint32_t *tokens = FixedVertexShaderTokens(&count);
    return std::vector<uint32_t>(tokens, tokens + count);
}

std::vector<uint32_t> FixedPixelTokens()
{
    size_t count = 0;
    const uint32_t *tokens = FixedPixelShaderTokens(&count);
    return std::vector<uint32_t>(tokens, tokens + count);
}

// CreateShaderHandle and GetFunction work in bytes, while the token arrays count 4-byte DWORDs.
int Bytes(const std::vector<uint32_t> &tokens) { return (int)(tokens.size() * 4); }

class ShadersWindow : public VnTest::GraphicsEngineTest {
protected:
    void SetUp() override
    {
        // Skips the fixture unless the desktop provides 32-bit colour.
        VN_REQUIRE_DESKTOP(0, 0, 32);
        VnTest::GraphicsEngineTest::SetUp();
    }
    void StartWithShaders()
    {
        ASSERT_EQ(0, StartEngine());
        ASSERT_EQ(1, g_ScreenSettings.Direct3DInUse);
        ASSERT_EQ(1, AreProgrammableShadersInUse());
        // Keeps the device so that the frame and read-back helpers can use it; before this call
        // the pointer stays null.
        device_ = g_GraphicsDevice.Device;
    }
    // The back buffer's pixels after the draw (X8R8G8B8).
    std::vector<uint32_t> ReadBackBuffer(int *width)
    {
        D3DSURFACE_DESC desc = {};
        g_GraphicsDevice.BackBuffer->GetDesc(&desc);
        IDirect3DSurface9 *copy = nullptr;
        std::vector<uint32_t> pixels;
        // A render target in the default pool cannot be locked, so GetRenderTargetData first
        // copies it into a system-memory surface. If that surface cannot be made, the result is
        // empty and the width is left untouched.
        if (FAILED(device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                        &copy, nullptr)))
            return pixels;
        D3DLOCKED_RECT rect = {};
        if (SUCCEEDED(device_->GetRenderTargetData(g_GraphicsDevice.BackBuffer, copy)) &&
            SUCCEEDED(copy->LockRect(&rect, nullptr, D3DLOCK_READONLY))) {
            pixels.resize((size_t)desc.Width * desc.Height);
            // Copies row by row because the lock's pitch may be larger than Width * 4.
            for (UINT y = 0; y < desc.Height; ++y)
                memcpy(&pixels[(size_t)y * desc.Width], (uint8_t *)rect.pBits + (size_t)y * rect.Pitch, desc.Width * 4);
            copy->UnlockRect();
        }
        copy->Release();
        *width = (int)desc.Width;
        return pixels;
    }
    void PrepareFixedFunctionFrame()
    {
        device_->SetRenderTarget(0, g_GraphicsDevice.BackBuffer);
        // Clears to opaque black, so every pixel the draw does not reach reads 0 in its colour
        // bits.
        device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        // With no culling, no depth test, no lighting and no blending, each drawn pixel is exactly
        // the colour that is output, whatever the winding or depth.
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device_->SetRenderState(D3DRS_ZENABLE, FALSE);
        device_->SetRenderState(D3DRS_LIGHTING, FALSE);
        device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device_->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    }

    IDirect3DDevice9 *device_ = nullptr;
};

TEST_F(ShadersWindow, StartUpMakesBothShadersEveryDeclarationAndTheVolume)
{
    StartWithShaders();
    const std::vector<std::string> lines = Lines();
    EXPECT_NE(-1, FindLine(lines, kShadersOn));
    EXPECT_EQ(-1, FindLine(lines, kShadersOff));
    const ShaderSystem &s = g_Shaders;
    ASSERT_NE(nullptr, s.Pack);
    ASSERT_NE(nullptr, s.VertexShaders[FIXED_VERTEX_SHADER_SLOT]);
    ASSERT_NE(nullptr, s.PixelShaders[FIXED_PIXEL_SHADER_SLOT]);
    UINT size = 0;
    // Called with no buffer, GetFunction returns only the bytecode size, which must equal the
    // fixed pixel tokens times 4.
    s.PixelShaders[FIXED_PIXEL_SHADER_SLOT]->GetFunction(nullptr, &size);
    EXPECT_EQ((UINT)Bytes(FixedPixelTokens()), size);

    for (int i = 0; i < VERTEX_DECLARATION_COUNT; ++i) {
        IDirect3DVertexDeclaration9 *declaration = s.Declarations[i];
        ASSERT_NE(nullptr, declaration) << "declaration " << i;
        D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH + 1];
        UINT count = 0;
        // The first call returns the element count, including the end marker. It is checked
        // against the buffer before the second call fills the buffer.
        ASSERT_EQ(D3D_OK, declaration->GetDeclaration(nullptr, &count));
        ASSERT_LE(count, (UINT)(MAXD3DDECLLENGTH + 1));
        ASSERT_EQ(D3D_OK, declaration->GetDeclaration(elements, &count));
        ExpectDeclarationLayout(i, elements, (int)count);
    }

    IDirect3DVolumeTexture9 *volume = g_GraphicsDevice.LuminanceVolume;
    ASSERT_NE(nullptr, volume);
    EXPECT_EQ(1u, volume->GetLevelCount());
    D3DVOLUME_DESC desc = {};
    volume->GetLevelDesc(0, &desc);
    // Each side is 128 texels, one per input value 0..127 of the luminance texel rule, with a
    // single level.
    EXPECT_EQ(128u, desc.Width);
    EXPECT_EQ(128u, desc.Height);
    EXPECT_EQ(128u, desc.Depth);
    EXPECT_EQ(D3DFMT_X8R8G8B8, desc.Format);
    EXPECT_EQ(D3DPOOL_DEFAULT, desc.Pool);
    // The graphics shut-down frees the pack with every device object (the
    // fixture checks that no tracked block is left).
    ShutdownEngine();
    // After shut-down the shader state reads as off, and the pack, shaders, declarations and
    // volume pointers are all null.
    EXPECT_EQ(0, AreProgrammableShadersInUse());
    EXPECT_EQ(nullptr, g_Shaders.Pack);
    EXPECT_EQ(nullptr, g_Shaders.VertexShaders[FIXED_VERTEX_SHADER_SLOT]);
    EXPECT_EQ(nullptr, g_Shaders.Declarations[0]);
    EXPECT_EQ(nullptr, g_GraphicsDevice.LuminanceVolume);
}

TEST_F(ShadersWindow, PixelShadersBelow20KeepTheFixedFunctionPipeline)
{
    // Reports pixel shader 1.4 in the device caps, just below the 2.0 that programmable shaders
    // need.
    g_DeviceTestHooks.CapsPixelShaderVersion = D3DPS_VERSION(1, 4);
    ASSERT_EQ(0, StartEngine());
    EXPECT_EQ(1, g_ScreenSettings.Direct3DInUse);
    EXPECT_EQ(0, AreProgrammableShadersInUse());
    const std::vector<std::string> lines = Lines();
    EXPECT_NE(-1, FindLine(lines, kShadersOff));
    EXPECT_EQ(-1, FindLine(lines, kShadersOn));
    EXPECT_EQ(nullptr, g_Shaders.Pack);
    EXPECT_EQ(nullptr, g_Shaders.VertexShaders[FIXED_VERTEX_SHADER_SLOT]);
    EXPECT_EQ(nullptr, g_Shaders.Declarations[0]);
    EXPECT_EQ(nullptr, g_GraphicsDevice.LuminanceVolume);
    const std::vector<uint32_t> tokens = FixedVertexTokens();
    // With shaders off, no handle is made even for valid vertex bytecode.
    EXPECT_EQ(-1, CreateShaderHandle(1, tokens.data(), Bytes(tokens)));
}

struct ModelVertex {
    float X, Y, Z;
    float Nx, Ny, Nz;
    uint32_t Color0, Color1;
};
// Matches declaration 0: position at 0, normal at 12 and the two colours at 24 and 28, for 32
// bytes in all.
static_assert(sizeof(ModelVertex) == 32, "declaration 0's vertex");

TEST_F(ShadersWindow, FixedShadersDrawAQuadThroughViewAndProjection)
{
    StartWithShaders();
    const ShaderSystem &s = g_Shaders;
    PrepareFixedFunctionFrame();
    ASSERT_EQ(D3D_OK, device_->SetVertexShader(s.VertexShaders[FIXED_VERTEX_SHADER_SLOT]));
    ASSERT_EQ(D3D_OK, device_->SetPixelShader(s.PixelShaders[FIXED_PIXEL_SHADER_SLOT]));
    ASSERT_EQ(D3D_OK, device_->SetVertexDeclaration(s.Declarations[0]));
    // Transposed matrices: the view moves right by 0.25, the projection
    // doubles x and y. The quad lands on x 0..1, y -0.5..0.5 in clip space.
    const float view[16] = {1, 0, 0, 0.25f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float projection[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The view goes into registers c6..c9 and the projection into c2..c5. For example, the corner
    // (-0.25, 0.25) moves to x 0 and then doubles to clip (0, 0.5).
    device_->SetVertexShaderConstantF(6, view, 4);
    device_->SetVertexShaderConstantF(2, projection, 4);
    // Only the low 24 bits are compared, because the back buffer is X8R8G8B8 and its top byte is
    // unused.
    const uint32_t colour = 0xFF20C040;
    const ModelVertex quad[4] = {
        {-0.25f, 0.25f, 0.5f, 0, 0, 1, colour, 0},
        {0.25f, 0.25f, 0.5f, 0, 0, 1, colour, 0},
        {-0.25f, -0.25f, 0.5f, 0, 0, 1, colour, 0},
        {0.25f, -0.25f, 0.5f, 0, 0, 1, colour, 0},
    };
    ASSERT_EQ(D3D_OK, device_->BeginScene());
    EXPECT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]));
    device_->EndScene();
    int width = 0;
    const std::vector<uint32_t> pixels = ReadBackBuffer(&width);
    ASSERT_FALSE(pixels.empty());
    // Leaves the device with no shader and no declaration bound once the read-back is done.
    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    device_->SetVertexDeclaration(nullptr);
    // On 640 x 480: x 320..639, y 120..359.
    const struct {
        int x, y;
        bool inside;
    } probes[] = {
        {480, 240, true}, {330, 240, true}, {480, 125, true}, {480, 355, true},
        {310, 240, false}, {160, 240, false}, {480, 115, false}, {480, 365, false},
    };
    // The probes sit 10 pixels inside and 10 pixels outside each edge of the quad. Clip x 0..1
    // maps to (x + 1) / 2 × 640 = 320..640, and clip y 0.5..-0.5 maps to 120..360.
    for (const auto &p : probes)
        EXPECT_EQ(p.inside ? colour & 0xFFFFFF : 0u, pixels[(size_t)p.y * width + p.x] & 0xFFFFFF)
            << p.x << "," << p.y;
}

TEST_F(ShadersWindow, VolumeTextureHoldsTheTexelRule)
{
    StartWithShaders();
    PrepareFixedFunctionFrame();
    device_->SetTexture(0, g_GraphicsDevice.LuminanceVolume);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    // Pre-transformed XYZRHW positions are window pixels, so the points skip vertex processing.
    // The single three-component texture coordinate addresses the volume.
    device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    struct PointVertex {
        float X, Y, Z, Rhw, U, V, W;
    };
    const int texels[][3] = {{100, 50, 25}, {25, 50, 100}, {0, 0, 0},    {5, 5, 5},     {127, 126, 0},
                             {64, 64, 64},  {127, 0, 0},   {10, 127, 64}, {7, 8, 0},    {127, 127, 127}};
    const int count = (int)(sizeof texels / sizeof texels[0]);
    std::vector<PointVertex> points;
    for (int i = 0; i < count; ++i)
        points.push_back({(float)(20 + 10 * i), 40.0f, 0.5f, 1.0f, (texels[i][0] + 0.5f) / 128,
                          (texels[i][1] + 0.5f) / 128, (texels[i][2] + 0.5f) / 128});
    ASSERT_EQ(D3D_OK, device_->BeginScene());
    EXPECT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_POINTLIST, (UINT)count, points.data(), sizeof(PointVertex)));
    device_->EndScene();
    device_->SetTexture(0, nullptr);
    int width = 0;
    const std::vector<uint32_t> pixels = ReadBackBuffer(&width);
    ASSERT_FALSE(pixels.empty());
    // Each point is read back at the pixel it was drawn on, row 40 and column 20 + 10i.
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(LuminanceTexel(texels[i][0], texels[i][1], texels[i][2]) & 0xFFFFFF,
                  pixels[(size_t)40 * width + 20 + 10 * i] & 0xFFFFFF)
            << texels[i][0] << "," << texels[i][1] << "," << texels[i][2];
}

// The slot is in the low 16 bits.
int HandleSlot(int handle) { return handle & 0xFFFF; }
// An 11-bit check number sits in bits 16..26, so it runs from 0 to 2047.
int HandleCheck(int handle) { return handle >> 16 & 0x7FF; }

TEST_F(ShadersWindow, HandlesAreMadeReleasedAndValidated)
{
    StartWithShaders();
    const ShaderHandleTable &t = g_Shaders.Handles;
    const std::vector<uint32_t> vertex = FixedVertexTokens(), pixel = FixedPixelTokens();
    int h[3];
    h[0] = CreateShaderHandle(1, vertex.data(), Bytes(vertex));
    h[1] = CreateShaderHandle(0, pixel.data(), Bytes(pixel));
    h[2] = CreateShaderHandle(1, vertex.data(), Bytes(vertex));
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(-1, h[i]);
        // Bits 27..31 hold a fixed kind value of 12 for shader handles.
        EXPECT_EQ(12, h[i] >> 27);
        EXPECT_EQ(i, HandleSlot(h[i]));
        ShaderRecord *r = GetShaderRecord(h[i]);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(h[i], r->Handle);
        EXPECT_EQ(i == 1 ? 0 : 1, r->IsVertex);
        EXPECT_NE(nullptr, r->DeviceShader);
        EXPECT_EQ(0, memcmp(r->Code, i == 1 ? pixel.data() : vertex.data(), (size_t)r->CodeSize));
    }
    // Each new handle takes the next check number, wrapping from 2047 back to 0.
    EXPECT_EQ((HandleCheck(h[0]) + 1) % 2048, HandleCheck(h[1]));
    EXPECT_EQ(3, t.LiveCount);
    EXPECT_EQ(3, t.UsedLength);

    // Refused: stale check number, other kind, bit 31, no handle.
    const int refused[] = {h[1] ^ 1 << 16, (h[1] & ~(15 << 27)) | 1 << 27, (int)((uint32_t)h[1] | 0x80000000u), -1};
    for (int handle : refused) {
        EXPECT_EQ(-1, ReleaseShaderHandle(handle)) << std::hex << handle;
        EXPECT_EQ(nullptr, GetShaderRecord(handle));
    }
    EXPECT_EQ(3, t.LiveCount);

    // The used length stays while a hole is left below the end and shrinks
    // to one past the highest filled slot when the end goes.
    EXPECT_EQ(0, ReleaseShaderHandle(h[1]));
    EXPECT_EQ(3, t.UsedLength);
    EXPECT_EQ(-1, ReleaseShaderHandle(h[1]));
    EXPECT_EQ(0, ReleaseShaderHandle(h[2]));
    EXPECT_EQ(1, t.UsedLength);
    // The lowest free slot, 1, is taken again.
    const int again = CreateShaderHandle(0, pixel.data(), Bytes(pixel));
    EXPECT_EQ(1, HandleSlot(again));
    EXPECT_EQ(0, ReleaseShaderHandle(again));
    EXPECT_EQ(0, ReleaseShaderHandle(h[0]));
    EXPECT_EQ(0, t.UsedLength);
    EXPECT_EQ(0, t.LiveCount);

    // Bytecode the device refuses makes no handle; a vertex shader says so.
    const uint32_t junk[] = {0, 0x12345678, 0xFFFF};
    // Junk bytecode is refused for both kinds, but only the vertex failure writes a log line.
    EXPECT_EQ(-1, CreateShaderHandle(0, junk, sizeof junk));
    EXPECT_EQ(-1, CreateShaderHandle(1, junk, sizeof junk));
    EXPECT_EQ(0, t.LiveCount);
    EXPECT_NE(-1, FindLine(Lines(), "頂点シェーダーの作成に失敗しました"));

    // Handles still alive at the end go with the graphics shut-down.
    EXPECT_NE(-1, CreateShaderHandle(1, vertex.data(), Bytes(vertex)));
    EXPECT_NE(-1, CreateShaderHandle(0, pixel.data(), Bytes(pixel)));
}

// The fixed vertex shader with a comment of `words` words after the version
// token, carrying `count` at byte 24.
std::vector<uint32_t> WithComment(int words, uint32_t count)
{
    std::vector<uint32_t> tokens = FixedVertexTokens();
    std::vector<uint32_t> comment(1 + (size_t)words, 0);
    // A comment token is 0xFFFE with its length in words in the upper 16 bits.
    comment[0] = 0xFFFE | (uint32_t)words << 16;
    if (words >= 1)
        comment[1] = 0x42415443; // "CTAB"
    // comment[k] sits at byte 4 + 4k of the bytecode, after the version token, so comment[5] is at
    // byte 24 and comment[9] at byte 40.
    if (words >= 5)
        comment[5] = count;
    // Inserted right after the version token, so the version stays first.
    tokens.insert(tokens.begin() + 1, comment.begin(), comment.end());
    return tokens;
}

TEST_F(ShadersWindow, ConstantTableIsReadOnlyWhenTheCommentHoldsIt)
{
    StartWithShaders();
    const struct {
        const char *what;
        std::vector<uint32_t> tokens;
        int length; // 0: the whole bytecode
        int count;  // expected; the table then starts at byte 40
    } cases[] = {
        {"table of one entry", WithComment(13, 1), 0, 1},
        {"table of two entries", WithComment(18, 2), 0, 2},
        {"entries past the comment", WithComment(13, 2), 0, 0},
        {"huge count", WithComment(13, 0xFFFFFFFFu), 0, 0},
        {"comment ends before byte 40", WithComment(7, 0), 0, 0},
        {"comment beyond the given length", WithComment(13, 1), 48, 0},
        {"no comment", FixedVertexTokens(), 0, 0},
    };
    // An entry takes 20 bytes. A 13-word comment ends at byte 8 + 52 = 60, which holds one entry
    // from byte 40 but not two. Eighteen words end at 80, which holds two. Seven words end at 36,
    // before the table starts. A 48-byte length cuts the comment short.
    for (const auto &c : cases) {
        const int handle = CreateShaderHandle(1, c.tokens.data(), c.length ? c.length : Bytes(c.tokens));
        ASSERT_NE(-1, handle) << c.what;
        const ShaderRecord *r = GetShaderRecord(handle);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(c.count, r->ConstantCount) << c.what;
        EXPECT_EQ(c.count ? r->Code + 40 : nullptr, r->ConstantInfo) << c.what;
        EXPECT_EQ(0, ReleaseShaderHandle(handle));
    }
}

TEST_F(ShadersWindow, FullTableReusesTheFirstFreeSlot)
{
    StartWithShaders();
    const ShaderHandleTable &t = g_Shaders.Handles;
    const std::vector<uint32_t> pixel = FixedPixelTokens();
    std::vector<int> handles;
    for (int i = 0; i < SHADER_HANDLE_SLOTS; ++i) {
        handles.push_back(CreateShaderHandle(0, pixel.data(), Bytes(pixel)));
        ASSERT_EQ(i, HandleSlot(handles.back()));
    }
    EXPECT_EQ(SHADER_HANDLE_SLOTS, t.UsedLength);
    EXPECT_EQ(0, ReleaseShaderHandle(handles[100]));
    EXPECT_EQ(0, ReleaseShaderHandle(handles[7]));
    // Slot 7 is freed after slot 100, but the search takes the lowest free slot first, then slot
    // 100.
    EXPECT_EQ(7, HandleSlot(CreateShaderHandle(0, pixel.data(), Bytes(pixel))));
    EXPECT_EQ(100, HandleSlot(CreateShaderHandle(0, pixel.data(), Bytes(pixel))));
    EXPECT_EQ(SHADER_HANDLE_SLOTS, t.LiveCount);
    // The graphics shut-down releases them all (the fixture checks the blocks).
}

// ---- a full handle table stops the process --------------------------------

const char kChildVariable[] = "VN_TEST_SHADER_FATAL_CHILD";

TEST(ShadersFatalChildWindow, OneHandleTooMany)
{
    // The variable is set only by the parent test below; the value is the work folder for the
    // child.
    const std::string folder = VornelTest::ChildVariable(kChildVariable);
    if (folder.empty())
        GTEST_SKIP() << "runs only as the child of ShadersFatalWindow";
    // The 45-second watchdog ends the child before the parent's 60-second limit.
    VnTest::Watchdog watchdog(45000);
    SetCurrentDirectoryA(folder.c_str());
    VnTest::ResetEngineSettings("VnTestShadersFatal");
    VnTest::ResetGraphicsRequest();
    if (StartEngine() != 0 || !AreProgrammableShadersInUse())
        ExitProcess(0x5554);
    const std::vector<uint32_t> pixel = FixedPixelTokens();
    // Slots + 1 creations: the last one overflows the table.
    for (int i = 0; i <= SHADER_HANDLE_SLOTS; ++i)
        CreateShaderHandle(0, pixel.data(), Bytes(pixel));
    ExitProcess(0x5555); // not reached when the stop works
}

TEST(ShadersFatalWindow, HandleOverflowStopsTheProcessWithItsLine)
{
    VN_REQUIRE_DESKTOP(0, 0, 32);
    VnTest::ScopedWorkFolder folder;
    // Runs only the child test, in a fresh work folder, with the variable pointing at that folder,
    // and waits up to 60 seconds.
    const DWORD code = VornelTest::RunTestChild("ShadersFatalChildWindow.OneHandleTooMany", folder.Path(),
                                                  {{kChildVariable, folder.Path()}}, 60000);
    const std::vector<std::string> lines = VnTest::ReadLogLines(folder.File("Log.txt"));
    // The stop on overflow must end the child with exit code 0xFFFFFFFF and write a log line that
    // begins with the overflow message.
    EXPECT_EQ(0xFFFFFFFFu, code);
    EXPECT_NE(-1, VnTest::FindLineStarting(lines, "シェーダーハンドルの数が許容量を超えました終了します"));
}

} // namespace
