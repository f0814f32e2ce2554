// The unscaled blit against the reference model over every blend mode, both
// target kinds, palette, direct and alpha sources, parameters, bright
// colours, blend image, key flags, the MMX and SSE2 flags and placements
// that clip at every edge; and the transparent-run path against the model
// and against the per-pixel kernels.
#include <string>
#include <vector>

#include "VnSoftRenderTestUtil.h"
#include "VnTestBlitReference.h"

using namespace Vornel;
using namespace VornelTest;

namespace {

const int SW = 7, SH = 5;  // source; odd width for the pair and group loops
const int TW = 14, TH = 10; // target
// The draw area leaves a border of the 14 by 10 target outside it; Check compares every target
// pixel against the model, border included.
const RECT AREA = {1, 1, 13, 9};

// Top-left corner of the source on the target; with the 7 by 5 source, (9,3) covers columns 9 to
// 15 and so crosses the right edge of both the area and the target.
struct Placement {
    int x, y;
};
// Inside, across each edge of the draw area, a corner, and wholly outside.
const Placement PLACEMENTS[] = {{3, 2}, {-2, 3}, {0, 0}, {9, 3}, {4, -3}, {4, 7}, {10, 7}, {-8, 2}, {3, 9}, {2, 1}};

// Blend modes 0 to 12 and -1, passed unchanged to SetBlend and to the model through BlitRefState.
const int MODES[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -1};
// Parameter values at both ends of the byte range and on either side of 128.
const int PARAMS[] = {0, 1, 4, 127, 128, 200, 254, 255};
// 0x00FFFFFF is the colour the run-path comparison below treats as plain; the others vary the top
// byte and the low bits.
const uint32_t BRIGHTS[] = {0x00FFFFFF, 0xFFFFFFFF, 0x00FFFFFE, 0x0080C040};

// Source families; MakeSource turns PALETTE and ALPHA into the palette and alpha flags, and DIRECT
// sets neither.
enum Family { PALETTE, DIRECT, ALPHA };

BlitRefSource MakeSource(int kind, Family family, uint32_t seed, int w = SW, int h = SH)
{
    return MakeRandomBlitSource(kind, family == PALETTE, family == ALPHA, seed, w, h);
}

// Every target has the fixed TW by TH size; only the seed varies its content.
BlitRefTarget MakeTarget(int kind, uint32_t seed) { return MakeRandomBlitTarget(kind, TW, TH, seed); }

BlitRefBlend MakeBlend(uint32_t seed, int w = SW, int h = SH) { return MakeRandomBlitBlend(seed, w, h); }

// Label for failure messages; snprintf cuts off anything past the 200-byte buffer.
std::string Describe(int kind, Family family, int mode, int param, uint32_t bright, bool blend, int key, int mmx,
                     const Placement &at)
{
    char text[200];
    snprintf(text, sizeof text, "kind %d family %d mode %d p %d bright %06X blend %d key %d mmx %d at (%d,%d)", kind,
             (int)family, mode, param, (unsigned)bright, (int)blend, key, mmx, at.x, at.y);
    return text;
}

// Fixture that runs the engine and the model side by side; Check overwrites the MMX and SSE2 flags
// of g_System, so SetUp saves them and TearDown puts them back.
class BlitSweep : public SoftRenderTest {
protected:
    void SetUp() override
    {
        SoftRenderTest::SetUp();
        m_mmxBefore = g_System.MmxAvailable;
        m_sse2Before = g_System.Sse2Available;
        // A ramp with both ends flat, so tones 0 and 255 occur too.
        BuildBlendImageToneTable(100, 160);
    }
    void TearDown() override
    {
        g_System.MmxAvailable = m_mmxBefore;
        g_System.Sse2Available = m_sse2Before;
        SoftRenderTest::TearDown();
    }

    // Blits with the engine and the model; the first mismatch is reported.
    bool Check(const BlitRefSource &src, MEMIMG &srcImg, const BlitRefBlend *blend, MEMIMG *blendImg, int key,
               const Placement &at, const BlitRefState &st, bool runPath, const std::string &what)
    {
        // The seed mixes placement, mode and parameter, so cases start from different pixels: at
        // (3,2) with mode 1 and parameter 4 it is 93 + 14 + 131 + 4 = 242.
        BlitRefTarget expected = MakeTarget(src.kind, (uint32_t)(at.x * 31 + at.y * 7 + st.mode * 131 + st.param));
        MEMIMG target;
        // The engine's target is built from expected before the model changes expected in place,
        // so both start from the same pixels.
        SetupBlitTarget(target, expected);
        // Draw area and blend are global engine settings and must be set before RasterBlitImage;
        // the model gets the same values through st.
        SetDrawArea(st.left, st.top, st.right, st.bottom);
        SetBlend(st.mode, st.param, st.bright);
        g_System.MmxAvailable = st.mmx ? 1 : 0;
        // SSE2 comes from m_sse2, which callers set before each Check.
        g_System.Sse2Available = m_sse2;
        RasterBlitImage(&target, &srcImg, at.x, at.y, key, blendImg);
        // runPath chooses the model's behaviour; the engine receives only the key and the images.
        RefBlitImage(expected, src, at.x, at.y, key, blend, st, runPath);
        const BlitRefTarget got = ReadBlitTarget(target);
        // got already holds the pixels read out, so the target can be freed before comparing.
        FreeMemImage(&target);
        for (int y = 0; y < TH; y++)
            for (int x = 0; x < TW; x++)
                if (got.px[(size_t)y * TW + x] != expected.At(x, y)) {
                    ADD_FAILURE() << what << " sse2 " << m_sse2 << ": pixel (" << x << "," << y << ") is " << std::hex
                                  << got.px[(size_t)y * TW + x] << ", expected " << expected.At(x, y);
                    // Only the first differing pixel is reported; the false return makes the
                    // callers' loops stop checking.
                    return false;
                }
        return true;
    }

    int32_t m_sse2 = 0; // the SSE2 flag of the next Check

private:
    // Flag values found at SetUp, restored in TearDown.
    int32_t m_mmxBefore = 0, m_sse2Before = 0;
};

TEST_F(BlitSweep, PerPixelKernelsMatchTheModel)
{
    // Counts checks over the whole sweep, so successive combinations take successive placements
    // and each placement recurs every tenth check.
    int placement = 0;
    for (int kind = 0; kind <= 1; kind++)
        for (Family family : {PALETTE, DIRECT, ALPHA}) {
            // Seeds differ per kind and family: kind 1 with ALPHA gives 1012.
            const BlitRefSource src = MakeSource(kind, family, 1000u + kind * 10 + family);
            const BlitRefBlend blend = MakeBlend(77u + kind + family);
            MEMIMG srcImg, blendImg;
            // Sources here are set up with false; the run-path tests pass true to get a run table.
            SetupBlitSource(srcImg, src, false);
            SetupBlitBlend(blendImg, blend);
            bool ok = true;
            for (int mode : MODES)
                for (int param : PARAMS)
                    for (uint32_t bright : BRIGHTS)
                        for (int withBlend = 0; ok && withBlend <= 1; withBlend++)
                            for (int key = 0; ok && key <= 2; key++)
                                for (int flags = 0; ok && flags <= 3; flags++) {
                                    // Bit 0 of flags is the MMX flag and bit 1 the SSE2 flag, so
                                    // all four combinations run.
                                    const int mmx = flags & 1;
                                    m_sse2 = flags >> 1;
                                    const Placement &at = PLACEMENTS[placement++ % 10];
                                    const BlitRefState st{mode, param, bright, AREA.left, AREA.top, AREA.right,
                                                          AREA.bottom, mmx == 1};
                                    // The model is told runPath false, matching the per-pixel
                                    // kernels this test is about.
                                    ok = Check(src, srcImg, withBlend ? &blend : nullptr,
                                               withBlend ? &blendImg : nullptr, key, at, st, false,
                                               Describe(kind, family, mode, param, bright, withBlend, key, mmx, at));
                                }
            FreeMemImage(&srcImg);
            FreeMemImage(&blendImg);
        }
}

// Every placement with the loops whose pixel groups start at the clipped
// left edge (pairs, groups of four indices, MMX pairs).
TEST_F(BlitSweep, GroupedLoopsClipAtEveryEdge)
{
    // Each pair is a blend mode and its parameter.
    const int cases[][2] = {{0, 0}, {1, 128}, {1, 60}, {2, 255}, {3, 255}};
    for (int kind = 0; kind <= 1; kind++)
        for (Family family : {PALETTE, DIRECT}) {
            const BlitRefSource src = MakeSource(kind, family, 2000u + kind * 10 + family);
            MEMIMG srcImg;
            SetupBlitSource(srcImg, src, false);
            bool ok = true;
            for (const auto &c : cases)
                for (int key = 0; ok && key <= 1; key++)
                    for (int mmx = 0; ok && mmx <= 1; mmx++)
                        for (const Placement &at : PLACEMENTS) {
                            // m_sse2 is not set in this test, so it keeps the 0 of the fresh
                            // fixture gtest builds for each test.
                            const BlitRefState st{c[0], c[1], 0xFFFFFF, AREA.left, AREA.top, AREA.right,
                                                  AREA.bottom, mmx == 1};
                            // ok && skips every later Check once one fails.
                            ok = ok && Check(src, srcImg, nullptr, nullptr, key, at, st, false,
                                             Describe(kind, family, c[0], c[1], 0xFFFFFF, false, key, mmx, at));
                        }
            FreeMemImage(&srcImg);
        }
}

// Whole, unclipped sources with a valid run table and key 1 take the run path.
TEST_F(BlitSweep, RunPathMatchesTheModel)
{
    // At (3,2) the 7 by 5 source covers columns 3 to 9 and rows 2 to 6, all inside the area from
    // (1,1) to (13,9), so nothing is clipped.
    const Placement inside = {3, 2};
    for (int kind = 0; kind <= 1; kind++)
        for (Family family : {PALETTE, DIRECT, ALPHA}) {
            const BlitRefSource src = MakeSource(kind, family, 3000u + kind * 10 + family);
            const BlitRefBlend blend = MakeBlend(99u + kind + family);
            MEMIMG srcImg, blendImg;
            // true gives the source the run table the run path needs.
            SetupBlitSource(srcImg, src, true);
            SetupBlitBlend(blendImg, blend);
            bool ok = true;
            for (int mode : MODES)
                for (int param : PARAMS)
                    for (uint32_t bright : BRIGHTS)
                        for (int withBlend = 0; ok && withBlend <= 1; withBlend++)
                            for (int flags = 0; ok && flags <= 3; flags++) {
                                const int mmx = flags & 1;
                                m_sse2 = flags >> 1;
                                const BlitRefState st{mode, param, bright, AREA.left, AREA.top, AREA.right,
                                                      AREA.bottom, mmx == 1};
                                // Key 1 together with runPath true makes the model follow the run
                                // path.
                                ok = Check(src, srcImg, withBlend ? &blend : nullptr, withBlend ? &blendImg : nullptr,
                                           1, inside, st, true,
                                           "runs " + Describe(kind, family, mode, param, bright, withBlend, 1, mmx,
                                                              inside));
                            }
            FreeMemImage(&srcImg);
            FreeMemImage(&blendImg);
        }
}

// Where no special loop applies and no alpha-0 pixel meets modes 4 and 11,
// key 1 (runs) and key 2 (per pixel) give identical targets.
TEST_F(BlitSweep, RunPathAgreesWithPerPixelKernels)
{
    const Placement inside = {3, 2};
    for (int kind = 0; kind <= 1; kind++)
        for (Family family : {PALETTE, DIRECT, ALPHA}) {
            const BlitRefSource src = MakeSource(kind, family, 4000u + kind * 10 + family);
            const BlitRefBlend blend = MakeBlend(55u + kind);
            MEMIMG srcImg, blendImg;
            SetupBlitSource(srcImg, src, true);
            SetupBlitBlend(blendImg, blend);
            // Only modes 0 to 4, 10 and 11 are compared.
            for (int mode : {0, 1, 2, 3, 4, 10, 11})
                for (int param : PARAMS)
                    for (uint32_t bright : {0x00FFFFFFu, 0x0080C040u})
                        for (int withBlend = 0; withBlend <= 1; withBlend++) {
                            // A plain case has no blend image, the white colour and no alpha
                            // channel.
                            const bool plain = !withBlend && bright == 0x00FFFFFF && family != ALPHA;
                            // Plain cases of mode 1, and of modes 2 and 3 at parameter 255, are
                            // skipped: mode 2 at 255 on a DIRECT source without blend is skipped
                            // with 0x00FFFFFF but compared with 0x0080C040.
                            const bool special = plain && (mode == 1 || ((mode == 2 || mode == 3) && param == 255));
                            if (special || (family == ALPHA && (mode == 4 || mode == 11)))
                                continue;
                            // Check is not used here, so draw area and blend are set directly; the
                            // MMX and SSE2 flags stay as SetUp found them.
                            SetDrawArea(AREA.left, AREA.top, AREA.right, AREA.bottom);
                            SetBlend(mode, param, bright);
                            // Both targets are copies of one start, so any difference comes from
                            // the key alone.
                            const BlitRefTarget start = MakeTarget(kind, (uint32_t)(mode * 1000 + param));
                            MEMIMG byRuns, byPixels;
                            SetupBlitTarget(byRuns, start);
                            SetupBlitTarget(byPixels, start);
                            MEMIMG *b = withBlend ? &blendImg : nullptr;
                            RasterBlitImage(&byRuns, &srcImg, inside.x, inside.y, 1, b);
                            // Key 2 takes the per-pixel kernels on the same inputs.
                            RasterBlitImage(&byPixels, &srcImg, inside.x, inside.y, 2, b);
                            EXPECT_EQ(ReadBlitTarget(byPixels).px, ReadBlitTarget(byRuns).px)
                                << Describe(kind, family, mode, param, bright, withBlend, 1, 0, inside);
                            FreeMemImage(&byRuns);
                            FreeMemImage(&byPixels);
                        }
            FreeMemImage(&srcImg);
            FreeMemImage(&blendImg);
        }
}

} // namespace
