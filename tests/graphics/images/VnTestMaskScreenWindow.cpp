// The mask screen and mask handles: nothing in the engine builds the mask,
// so the tests build it directly, fill the mask buffer, draw through it on
// both paths and read the target back.
#include "VnImagesTestKit.h"

using namespace Vornel;
using namespace VnImagesTest;

namespace {

TEST(MaskAlpha, MaskBytesGoIntoTheAlphaByteOfEachFormat)
{
    const uint8_t mask[2][3] = {{0x00, 0x7F, 0xFF}, {0x12, 0x80, 0x01}};
    struct Case {
        D3DFORMAT format;
        int pixelBytes, alphaByte; // -1: left alone
    };
    const Case cases[] = {{D3DFMT_A8R8G8B8, 4, 3}, {D3DFMT_A1R5G5B5, 2, 1}, {D3DFMT_A4R4G4B4, 2, 1},
                          {D3DFMT_X8R8G8B8, 4, -1}, {D3DFMT_R5G6B5, 2, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        const int pitch = 3 * c.pixelBytes + 5; // padded rows
        std::vector<uint8_t> pixels((size_t)pitch * 2, 0xAB);
        EXPECT_EQ(0, WriteMaskAlpha(c.format, pixels.data(), pitch, &mask[0][0], 3, 3, 2));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int b = 0; b < c.pixelBytes; ++b) {
                    const uint8_t want = b == c.alphaByte ? mask[y][x] : 0xAB;
                    EXPECT_EQ(want, pixels[(size_t)y * pitch + (size_t)x * c.pixelBytes + b]) << x << "," << y;
                }
        EXPECT_EQ(0xAB, pixels[(size_t)3 * c.pixelBytes]) << "the padding stays";
    }
}

class MaskScreenWindow : public ImagesWindowTest {
protected:
    void TearDown() override
    {
        ImagesWindowTest::TearDown();
        // Graphics shut-down leaves no mask object.
        const MaskScreen &m = g_MaskScreen;
        EXPECT_EQ(nullptr, m.Buffer);
        EXPECT_EQ(nullptr, m.ImageTexture);
        EXPECT_EQ(nullptr, m.ScreenTexture);
        EXPECT_EQ(nullptr, m.ScreenSurface);
        EXPECT_EQ(0, m.MemImageMade);
        EXPECT_EQ(0, m.Built);
        EXPECT_EQ(0, m.InUse);
        for (int slot = 0; slot < MASK_HANDLE_SLOTS; ++slot)
            ASSERT_EQ(0, g_MaskRecords[slot].InUse) << "mask handle slot " << slot;
        g_MaskScreen.Reversed = 0;
    }
    // A mask that is zero left of x = 50.
    static void BuildMask()
    {
        BuildMaskWhere([](int x, int) { return x >= 50; });
    }
    uint32_t TargetPixel(int x, int y)
    {
        if (g_ScreenSettings.Direct3DInUse)
            return BackBufferPixel(x, y);
        return MemImageArgb(g_SoftwareScreens.Screen, x, y) & 0xFFFFFF;
    }
    void CheckMaskedFill(Path path);
};

TEST_F(MaskScreenWindow, WithoutABuiltMaskNothingSwitchesAndTargetsStillSelect)
{
    Start(PATH_9EX);
    EXPECT_EQ(1, IsMaskInUse()) << "requested by the reset";
    EXPECT_EQ(-1, SwitchMaskUse(1));
    EXPECT_EQ(-1, SwitchMaskUse(0));
    EXPECT_EQ(1, IsMaskInUse());
    EXPECT_EQ(0, g_MaskScreen.InUse);
    EXPECT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    EXPECT_EQ(g_GraphicsDevice.BackBuffer, g_GraphicsDevice.RenderTarget);
    // Outside the screen: nothing to lock (there is no texture to lock either).
    const int32_t outside[4] = {700, 10, 800, 20};
    EXPECT_EQ(0, UploadMaskBuffer(outside));
    const int32_t inside[4] = {0, 0, 8, 8};
    EXPECT_EQ(-1, UploadMaskBuffer(inside));
}

// The upload clips to the screen before it locks, and writes each mask
// byte into the alpha byte of the texture's pixel (the rest stays).
TEST_F(MaskScreenWindow, UploadWritesTheMaskIntoTheTextureAlpha)
{
    Start(PATH_9EX);
    BuildMaskWhere([](int, int) { return false; }); // an all-zero texture
    MaskScreen &m = g_MaskScreen;
    ASSERT_NE(nullptr, m.ImageTexture);
    D3DSURFACE_DESC desc = {};
    m.ImageTexture->GetLevelDesc(0, &desc);
    int pixelBytes = 0, alphaByte = 0;
    switch (desc.Format) {
    case D3DFMT_A8R8G8B8: pixelBytes = 4, alphaByte = 3; break;
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4: pixelBytes = 2, alphaByte = 1; break;
    default: FAIL() << "mask texture format " << desc.Format;
    }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            m.Buffer[(size_t)y * m.Pitch + x] = (uint8_t)(0x10 * y + x + 1);

    // With the texture locked by the test, a lock by the upload fails: the
    // rectangles outside the screen return 0 without one.
    D3DLOCKED_RECT held;
    ASSERT_EQ(D3D_OK, m.ImageTexture->LockRect(0, &held, nullptr, 0));
    const int32_t outside[][4] = {{640, 0, 700, 10}, {-20, -20, 0, 5}, {10, 480, 20, 500}, {30, 30, 20, 40}};
    for (const auto &r : outside)
        EXPECT_EQ(0, UploadMaskBuffer(r)) << r[0] << "," << r[1];
    const int32_t inside[4] = {0, 0, 4, 4};
    EXPECT_EQ(-1, UploadMaskBuffer(inside)) << "the upload locks the texture";
    m.ImageTexture->UnlockRect(0);

    // A rectangle reaching off the screen writes its on-screen part.
    const int32_t partly[4] = {-3, -3, 4, 6};
    ASSERT_EQ(0, UploadMaskBuffer(partly));
    D3DLOCKED_RECT lock;
    ASSERT_EQ(D3D_OK, m.ImageTexture->LockRect(0, &lock, nullptr, D3DLOCK_READONLY));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t *pixel = (const uint8_t *)lock.pBits + (size_t)y * lock.Pitch + (size_t)x * pixelBytes;
            const uint8_t want = x < 4 && y < 6 ? m.Buffer[(size_t)y * m.Pitch + x] : 0;
            for (int b = 0; b < pixelBytes; ++b)
                EXPECT_EQ(b == alphaByte ? want : 0, pixel[b]) << x << "," << y << " byte " << b;
        }
    m.ImageTexture->UnlockRect(0);
}

TEST_F(MaskScreenWindow, MaskHandlesAreCheckedAndFreed)
{
    Start(PATH_SOFTWARE);
    const int slot = 7, check = 9;
    g_MaskRecords[slot].Check = check;
    g_MaskRecords[slot].Data = TrackedAlloc(64, __FILE__, __LINE__);
    g_MaskRecords[slot].InUse = 1;
    g_MaskRecords[300] = {3, TrackedAlloc(16, __FILE__, __LINE__), {}, 1, 0};
    EXPECT_EQ(-1, FreeMaskHandle(MakeHandleId(HANDLEKIND_MASK, check, 8))) << "a free slot";
    EXPECT_EQ(-1, FreeMaskHandle(MakeHandleId(HANDLEKIND_MASK, check + 1, slot))) << "a stale check number";
    EXPECT_EQ(-1, FreeMaskHandle(MakeHandleId(HANDLEKIND_IMAGE, check, slot))) << "another kind";
    EXPECT_EQ(-1, FreeMaskHandle(MakeHandleId(HANDLEKIND_MASK, check, MASK_HANDLE_SLOTS))) << "beyond the table";
    EXPECT_EQ(-1, FreeMaskHandle(-1));
    EXPECT_EQ(0, FreeMaskHandle(MakeHandleId(HANDLEKIND_MASK, check, slot)));
    EXPECT_EQ(0, g_MaskRecords[slot].InUse);
    EXPECT_EQ(nullptr, g_MaskRecords[slot].Data);
    EXPECT_EQ(-1, FreeMaskHandle(MakeHandleId(HANDLEKIND_MASK, check, slot))) << "freed already";
    // The graphics shut-down frees slot 300 (the fixture counts the blocks).
}

// A fill through the mask lands where the mask byte is zero, or non-zero
// when reversed; the rest of the target keeps its pixels.
void MaskScreenWindow::CheckMaskedFill(Path path)
{
    Start(path);
    if (HasFatalFailure())
        return;
    BuildMask();
    for (int reversed : {0, 1}) {
        SCOPED_TRACE(reversed ? "reversed" : "not reversed");
        g_MaskScreen.Reversed = reversed;
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
        ASSERT_EQ(0, ClearDrawTarget());
        ASSERT_EQ(0, SwitchMaskUse(1));
        ASSERT_EQ(1, g_MaskScreen.InUse);
        const RECT rect = {20, 10, 80, 30};
        EXPECT_EQ(0, CaptureForMaskedDraw(&rect));
        EXPECT_EQ(0, FillRectangle(20, 10, 80, 30, ColorFromRgb(255, 0, 0)));
        EXPECT_EQ(0, ApplyMaskAfterDraw(&rect));
        ASSERT_EQ(0, SwitchMaskUse(0));
        FlushDrawBatch();
        const uint32_t red = 0xFF0000, black = 0;
        EXPECT_EQ(reversed ? black : red, TargetPixel(30, 20));
        EXPECT_EQ(reversed ? black : red, TargetPixel(49, 29));
        EXPECT_EQ(reversed ? red : black, TargetPixel(50, 10));
        EXPECT_EQ(reversed ? red : black, TargetPixel(79, 20));
        EXPECT_EQ(black, TargetPixel(30, 35)) << "outside the fill";
    }
}

TEST_F(MaskScreenWindow, AFillLandsOnlyWhereTheMaskLetsItDirect3D) { CheckMaskedFill(PATH_9EX); }

TEST_F(MaskScreenWindow, AFillLandsOnlyWhereTheMaskLetsItSoftware) { CheckMaskedFill(PATH_SOFTWARE); }

// A rebuild frees the mask surfaces and builds them again, in use as before.
TEST_F(MaskScreenWindow, DeviceRebuildBuildsTheMaskAgain)
{
    Start(PATH_9EX);
    BuildMask();
    ASSERT_EQ(0, SwitchMaskUse(1));
    const MaskScreen &m = g_MaskScreen;
    ASSERT_EQ(0, OnDeviceLost());
    EXPECT_NE(nullptr, m.Buffer);
    EXPECT_NE(nullptr, m.ImageTexture);
    EXPECT_NE(nullptr, m.ScreenSurface);
    EXPECT_EQ(1, m.InUse);
    EXPECT_EQ(m.ScreenSurface, g_GraphicsDevice.RenderTarget);
    IDirect3DDevice9 *owner = nullptr;
    m.ScreenSurface->GetDevice(&owner);
    EXPECT_EQ(g_GraphicsDevice.Device, owner);
    if (owner)
        owner->Release();
}

} // namespace
