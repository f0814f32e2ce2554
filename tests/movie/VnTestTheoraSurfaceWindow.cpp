// YUV surfaces on Direct3D under Wine: the locked bytes of each format, the
// order of the fall-backs, and locks that fail. Checked through the locked
// bytes, never through Wine's own YUV conversion.
#include "VnMovieTestKit.h"

using namespace Vornel;
using namespace VnMovieTest;

namespace {

[[maybe_unused]] const std::string &g_Fixtures = FixtureFolder();

class TheoraSurfaceWindow : public TheoraTest {
protected:
    void SetUp() override
    {
        TheoraTest::SetUp();
        VnTest::ResetEngineSettings("VnTestTheoraSurface");
        ASSERT_EQ(0, StartEngine());
        if (!g_ScreenSettings.Direct3DInUse)
            GTEST_SKIP() << "no Direct3D";
    }
    void TearDown() override
    {
        CloseAll();
        ShutdownEngine();
        TheoraTest::TearDown();
    }
    static const TheoraStockFrame *DisplaySlot(const TheoraMovie *m)
    {
        for (int i = 0; i < m->StockCount; ++i)
            if (m->Stock[i].Filled.load() && m->Stock[i].Frame == m->DisplayFrame.load())
                return &m->Stock[i];
        return nullptr;
    }
    // The surface's bytes, row by row at its pitch.
    static std::vector<uint8_t> LockedBytes(TheoraMovie *m, int rows, int *pitch)
    {
        D3DLOCKED_RECT locked;
        EXPECT_EQ(D3D_OK, m->Surface->LockRect(&locked, nullptr, D3DLOCK_READONLY));
        *pitch = locked.Pitch;
        const uint8_t *bits = (const uint8_t *)locked.pBits;
        std::vector<uint8_t> bytes(bits, bits + (size_t)locked.Pitch * rows);
        m->Surface->UnlockRect();
        return bytes;
    }
};

} // namespace

// The 48-by-32 fixture lands as YV12: 32 luma rows at the pitch, then the Cr plane and then the Cb
// plane, each 16 rows at half the pitch. For example, Cr row 1 starts at byte 32 * 48 + 24 = 1560,
// and Cb row 0 starts at 1536 + 16 * 24 = 1920.
TEST_F(TheoraSurfaceWindow, Yv12PlanesLandAtThePitch)
{
    TheoraMovie *m = Open(Fixture("small.ogg"));
    ASSERT_NE(nullptr, m);
    ASSERT_NE(nullptr, GetTheoraOverlaySurface(m));
    EXPECT_EQ(FOURCC_YV12, m->SurfaceFourCC);
    EXPECT_EQ(1, m->SurfaceDelivered) << "the open delivers frame 0 to the surface too";
    // With these arguments, the fetch fills only the surface. The image path stays untouched,
    // which is why ImageDelivered must read 0.
    AdvanceTheoraMovie(m, 4);
    ASSERT_EQ(1, FetchTheoraFrame(m, 0, 1));
    EXPECT_EQ(0, m->ImageDelivered);
    const TheoraStockFrame *slot = DisplaySlot(m);
    ASSERT_NE(nullptr, slot);
    int pitch = 0;
    // The two half-pitch chroma planes of 16 rows together fill 16 more full-pitch rows after the
    // 32 luma rows.
    std::vector<uint8_t> bytes = LockedBytes(m, 32 + 16, &pitch);
    ASSERT_EQ(48, pitch);
    for (int r = 0; r < 32; ++r)
        for (int x = 0; x < 48; ++x)
            ASSERT_EQ(slot->Y[r * slot->YStride + x], bytes[(size_t)r * pitch + x]) << x << "," << r;
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 24; ++x) {
            ASSERT_EQ(slot->Cr[r * slot->CStride + x], bytes[(size_t)32 * pitch + r * (pitch / 2) + x]);
            ASSERT_EQ(slot->Cb[r * slot->CStride + x], bytes[(size_t)32 * pitch + 16 * (pitch / 2) + r * (pitch / 2) + x]);
        }
}

// Refusing formats through the hook walks the choice from YV12 to YUY2, then to UYVY, and then to
// no surface at all, where SurfaceFourCC reads 0.
TEST_F(TheoraSurfaceWindow, FormatsFallBackInOrder)
{
    const struct {
        // Entries left out of a case's initializer are zero, so an unused slot refuses nothing.
        uint32_t refused[3];
        uint32_t chosen;
        // In YUY2 the luma bytes sit at even offsets (Y U Y V). In UYVY they sit at odd offsets (U
        // Y V Y).
        int yOffset; // where the first Y byte lies in a packed block, -1 none
    } cases[] = {
        {{FOURCC_YV12}, FOURCC_YUY2, 0},
        {{FOURCC_YV12, FOURCC_YUY2}, FOURCC_UYVY, 1},
        {{FOURCC_YV12, FOURCC_YUY2, FOURCC_UYVY}, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chosen);
        // All three entries are written on every case, so a longer list from an earlier case
        // cannot linger.
        for (int i = 0; i < 3; ++i)
            g_TheoraTestHooks.RefusedFourCCs[i] = c.refused[i];
        TheoraMovie *m = Open(Fixture("small.ogg"));
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(c.chosen, m->SurfaceFourCC);
        if (c.yOffset < 0) {
            EXPECT_EQ(nullptr, GetTheoraOverlaySurface(m));
            EXPECT_EQ(0, m->SurfaceDelivered);
        } else {
            ASSERT_NE(nullptr, GetTheoraOverlaySurface(m));
            EXPECT_EQ(1, m->SurfaceDelivered);
            const TheoraStockFrame *slot = DisplaySlot(m);
            ASSERT_NE(nullptr, slot);
            int pitch = 0;
            std::vector<uint8_t> bytes = LockedBytes(m, 32, &pitch);
            // Packed formats use 2 bytes per pixel, so the 48-pixel width gives a pitch of 96.
            EXPECT_EQ(96, pitch);
            for (int r = 0; r < 32; ++r)
                for (int x = 0; x < 48; ++x)
                    ASSERT_EQ(slot->Y[r * slot->YStride + x], bytes[(size_t)r * pitch + 2 * x + c.yOffset]);
        }
        // Closing inside the loop makes the next Open choose its format again under the new
        // refusal list.
        Close(m);
    }
}

// A failed lock makes a new surface and tries again; after three failures
// the frame stays undelivered, the call still reports it, and the next
// call delivers.
TEST_F(TheoraSurfaceWindow, FailedLocksPickAgain)
{
    TheoraMovie *m = Open(Fixture("small.ogg"));
    ASSERT_NE(nullptr, m);
    AdvanceTheoraMovie(m, 1);
    // The count is taken after the open, so the picks the open made itself are not counted.
    int picks = g_TheoraTestHooks.Picks;
    g_TheoraTestHooks.LockFailures = 1;
    EXPECT_EQ(1, FetchTheoraFrame(m, 0, 1));
    EXPECT_EQ(1, m->SurfaceDelivered);
    // A single failed lock costs exactly one extra pick, and the new surface keeps YV12.
    EXPECT_EQ(picks + 1, g_TheoraTestHooks.Picks);
    EXPECT_EQ(FOURCC_YV12, m->SurfaceFourCC);

    AdvanceTheoraMovie(m, 1);
    g_TheoraTestHooks.LockFailures = 3;
    EXPECT_EQ(1, FetchTheoraFrame(m, 0, 1));
    EXPECT_EQ(0, m->SurfaceDelivered);
    // The +4 covers the one pick from the first fetch plus the three from this one.
    EXPECT_EQ(picks + 4, g_TheoraTestHooks.Picks);
    EXPECT_EQ(1, FetchTheoraFrame(m, 0, 1));
    EXPECT_EQ(1, m->SurfaceDelivered);
}
