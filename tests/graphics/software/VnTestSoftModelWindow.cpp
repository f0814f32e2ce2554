// Image and shape draw calls on the software path compared with the
// software renderer's slow reference models: four-corner draws, thick
// and thin segments, fills and frames, stretched and alpha-image draws on
// 16- and 32-bit screens, read
// back through the target-pixel lock. Also the adapters nothing in the
// engine calls yet: tile maps, tiled turned fills and plain triangles.
#include "VnSoftScreenTestKit.h"
#include "../../softrender/VnTestBlitReference.h"
#include "../../softrender/VnTestScaledReference.h"
#include "../../softrender/VnTestTriangleReference.h"
#include "VnRasterReference.h"
#include "graphics/VnGraphicsInternal.h"

#include <math.h>

#include <random>

using namespace Vornel;
using namespace VnImagesTest;
using namespace VornelTest;

namespace {

class SoftModelWindow : public SoftScreenTest {
protected:
    void SetUp() override
    {
        SoftScreenTest::SetUp();
        if (HasFatalFailure())
            return;
        kind_ = Screen().Body->Kind;
        ASSERT_EQ(GetParam() == 32 ? 1 : 0, kind_);
    }
    void TearDown() override
    {
        SetBlankImageAlpha(0);
        SoftScreenTest::TearDown();
    }

    // The screen (or current target) through the target-pixel lock.
    BlitRefTarget ReadTarget()
    {
        int w = 0, h = 0;
        GetTargetSize(GetDrawTarget(), &w, &h);
        const int32_t rect[4] = {0, 0, w, h};
        BASEIMAGE view = {};
        BlitRefTarget t{kind_, w, h, std::vector<uint32_t>((size_t)w * h)};
        EXPECT_EQ(0, LockTargetPixels(rect, &view));
        const int bytes = kind_ == 0 ? 2 : 4;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                memcpy(&t.At(x, y), (const uint8_t *)view.pixels + (ptrdiff_t)y * view.pitch + x * bytes, bytes);
        UnlockTargetPixels();
        return t;
    }
    // Random screen pixels, written straight into the screen.
    BlitRefTarget FillScreen(uint32_t seed)
    {
        const BlitRefTarget t = MakeRandomBlitTarget(kind_, Screen().Width, Screen().Height, seed);
        const int bytes = kind_ == 0 ? 2 : 4;
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x)
                memcpy(Screen().Pixels + (ptrdiff_t)y * Screen().Body->Pitch + x * bytes,
                       &t.px[(size_t)y * t.width + x], bytes);
        return t;
    }
    // A blank image holding random pixels; model receives them with the
    // image's own key (key hits moved onto it).
    int MakeImage(int w, int h, bool alpha, uint32_t seed, BlitRefSource *model)
    {
        SetBlankImageAlpha(alpha ? 1 : 0);
        const int image = CreateBlankImage(w, h, 0);
        SetBlankImageAlpha(0);
        const MEMIMG &view = Record(image)->View;
        EXPECT_EQ(kind_, view.Body->Kind);
        EXPECT_EQ(alpha ? 1 : 0, view.Body->AlphaFlag);
        EXPECT_EQ(0, view.Body->PaletteFlag);
        EXPECT_EQ(0, view.Body->RunTableValid);
        BlitRefSource s = MakeRandomBlitSource(kind_, false, alpha, seed, w, h);
        const uint32_t key = view.Body->ColorKey;
        for (uint32_t &v : s.raw) {
            if (!alpha && v == s.key)
                v = key;
            else if (!alpha && kind_ == 1 && v == (s.key ^ 0x01000000))
                v = key ^ 0x01000000;
        }
        s.key = key;
        const int bytes = view.Body->Format->bytesPerPixel;
        EXPECT_EQ(kind_ == 1 || alpha ? 4 : 2, bytes);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                memcpy(view.Pixels + (ptrdiff_t)y * view.Body->Pitch + x * bytes, &s.raw[(size_t)y * w + x], bytes);
        *model = s;
        return image;
    }
    // A handle that was valid once.
    static int GoneHandle()
    {
        const int image = CreateBlankImage(2, 2, 0);
        DeleteImage(image);
        return image;
    }
    static BlitRefState State()
    {
        BlitRefState st = CurrentTriangleState();
        st.mmx = g_System.MmxAvailable != 0;
        return st;
    }
    static ::testing::AssertionResult Same(const BlitRefTarget &got, const BlitRefTarget &want)
    {
        for (int y = 0; y < want.height; ++y)
            for (int x = 0; x < want.width; ++x)
                if (got.px[(size_t)y * want.width + x] != want.px[(size_t)y * want.width + x]) {
                    // One message: the result would drop the hex manipulator between parts.
                    ::testing::Message m;
                    m << "pixel (" << x << ", " << y << "): 0x" << std::hex << got.px[(size_t)y * want.width + x]
                      << " instead of 0x" << want.px[(size_t)y * want.width + x];
                    return ::testing::AssertionFailure() << m;
                }
        return ::testing::AssertionSuccess();
    }
    int kind_ = 0;
};

struct BlendCase {
    int mode, param;
    uint32_t bright;
};
const BlendCase BLENDS[] = {{BLENDMODE_NONE, 255, 0xFFFFFF}, {BLENDMODE_ALPHA, 128, 0xFFFFFF},
                            {BLENDMODE_ALPHA, 255, 0x80C040}, {BLENDMODE_ADD, 200, 0xFFFFFF},
                            {BLENDMODE_SUB, 255, 0xFFFFFF},   {BLENDMODE_SUB, 77, 0x40FF80},
                            {BLENDMODE_MUL, 10, 0xFFFFFF},    {BLENDMODE_INVSRC, 190, 0xFFFFFF},
                            {BLENDMODE_MUL_ALPHA, 99, 0xC0C0C0}};

void ApplyBlend(const BlendCase &b)
{
    SetBlendModeParam(b.mode, b.param);
    SetBrightPacked(b.bright);
}

// Both draws cover the same rectangle: 40 + 37 = 77 across and 30 + 23 = 53 down. The four-corner
// call must match DrawImageAt for both transparency flags.
TEST_P(SoftModelWindow, FourCornersOntoTheImagesOwnRectangleEqualsThePlainDraw)
{
    BlitRefSource model;
    const int image = MakeImage(37, 23, false, 11, &model);
    for (int trans : {0, 1}) {
        SCOPED_TRACE(trans);
        // Seed 5 rebuilds the same screen before each draw, so any difference between the two
        // readings comes from the draws alone.
        FillScreen(5);
        ASSERT_EQ(0, DrawImageAt(40, 30, image, trans));
        const BlitRefTarget plain = ReadTarget();
        FillScreen(5);
        // Clockwise from the top-left; right and bottom edges exclusive.
        ASSERT_EQ(0, DrawImageFourCorners(40.0f, 30.0f, 77.0f, 30.0f, 77.0f, 53.0f, 40.0f, 53.0f, image, trans));
        EXPECT_TRUE(Same(ReadTarget(), plain));
    }
    DeleteImage(image);
}

TEST_P(SoftModelWindow, TurnedAndSkewedFourCornerDrawsMatchTheModel)
{
    struct Corners {
        float x[4], y[4]; // clockwise from the top-left
    } shapes[] = {
        {{100.0f, 180.0f, 160.0f, 80.0f}, {50.0f, 90.0f, 170.0f, 130.0f}},   // turned
        {{20.7f, 90.2f, 110.9f, 40.5f}, {300.0f, 310.0f, 360.0f, 350.0f}},   // skewed, fractions truncated
        {{-30.0f, 60.0f, 70.0f, -20.0f}, {-10.0f, -5.0f, 40.0f, 35.0f}},     // over the screen's corner
        {{600.0f, 700.0f, 690.0f, 590.0f}, {440.0f, 450.0f, 520.0f, 500.0f}}, // over the far corner
        {{200.0f, 150.0f, 150.0f, 200.0f}, {200.0f, 200.0f, 230.0f, 230.0f}}, // mirrored
        {{-12.7f, 50.4f, 45.9f, -8.2f}, {30.3f, 20.8f, 70.5f, 80.6f}},     // negative fractions toward zero
    };
    // A fixed-seed generator picks the transparency flag and the clipping for each case, so every
    // run repeats the same sequence.
    std::minstd_rand rng(77);
    int seed = 1;
    for (bool alpha : {false, true}) {
        BlitRefSource model;
        // The seeds are 100 and 101, so the plain image and the alpha image get different pixels.
        const int image = MakeImage(29, 19, alpha, 100 + alpha, &model);
        for (const BlendCase &b : BLENDS)
            for (const Corners &c : shapes) {
                const int trans = (int)(rng() & 1);
                SCOPED_TRACE(::testing::Message() << "alpha " << alpha << " mode " << b.mode << " p " << b.param
                                                  << " corner " << c.x[0] << " trans " << trans);
                ApplyBlend(b);
                // About one case in three is clipped to (30, 20)-(500, 400). The full 640 by 480
                // area comes back at the end of each case, whether or not it was clipped.
                if (rng() % 3 == 0)
                    SetClipArea(30, 20, 500, 400);
                // Pre-incrementing gives every case its own screen. The model starts from exactly
                // the pixels written to the screen.
                BlitRefTarget want = FillScreen((uint32_t)++seed);
                const BlitRefState st = State();
                int ix[4], iy[4];
                // An int cast truncates toward zero: 20.7 becomes 20, and -12.7 becomes -12, not
                // -13.
                for (int i = 0; i < 4; ++i)
                    ix[i] = (int)c.x[i], iy[i] = (int)c.y[i];
                // Top-left, top-right, bottom-left and top-right, bottom-left,
                // bottom-right, with the image's corners as texels.
                const TriVertex a[3] = {{ix[0], iy[0], 0, 0}, {ix[1], iy[1], 29, 0}, {ix[3], iy[3], 0, 19}};
                const TriVertex d[3] = {{ix[1], iy[1], 29, 0}, {ix[3], iy[3], 0, 19}, {ix[2], iy[2], 29, 19}};
                // The model draws both triangles into want with the same source, transparency and
                // state, and with no blend image or flat colour. The order matches a two-triangle
                // draw that meets at the top-right to bottom-left diagonal.
                RefTriangle(want, &model, a, trans, nullptr, 0, st);
                RefTriangle(want, &model, d, trans, nullptr, 0, st);
                // The call gets the untruncated floats, so the test passes only if it truncates
                // them the same way the model's integer vertices were made.
                ASSERT_EQ(0, DrawImageFourCorners(c.x[0], c.y[0], c.x[1], c.y[1], c.x[2], c.y[2], c.x[3], c.y[3],
                                                  image, trans));
                ASSERT_TRUE(Same(ReadTarget(), want));
                SetClipArea(0, 0, 640, 480);
            }
        DeleteImage(image);
    }
    // Blend mode and bright go back to plain, so later tests do not inherit the last case's mode.
    SetBlendModeParam(BLENDMODE_NONE, 255);
    SetBrightPacked(0xFFFFFF);
}

TEST_P(SoftModelWindow, FourCornerRefusalsAndBlendImage)
{
    BlitRefSource model;
    const int image = MakeImage(16, 12, false, 3, &model);
    // This image has 11 rows, one fewer than the 16 by 12 image drawn below, so as a blend image
    // it does not fit.
    const int small = CreateBlankImage(16, 11, 0);
    const int gone = GoneHandle();
    const int fits = CreateBlankImage(16, 12, 0);
    const BlitRefTarget before = FillScreen(9);
    // A handle whose image is deleted is refused with -1 before anything is drawn.
    EXPECT_EQ(-1, DrawImageFourCorners(0, 0, 16, 0, 16, 12, 0, 12, gone, 0));
    ASSERT_EQ(0, AssignBlendImage(small, 0, 0));
    // With a blend image of the wrong size assigned, the draw is refused with -1. The screen check
    // below confirms nothing changed.
    EXPECT_EQ(-1, DrawImageFourCorners(0, 0, 16, 0, 16, 12, 0, 12, image, 0));
    EXPECT_TRUE(Same(ReadTarget(), before));
    // An empty draw area: nothing to do, even for a bad handle.
    SetClipArea(5, 5, 5, 10);
    EXPECT_EQ(0, DrawImageFourCorners(0, 0, 16, 0, 16, 12, 0, 12, gone, 0));
    SetClipArea(0, 0, 640, 480);
    EXPECT_TRUE(Same(ReadTarget(), before));

    // A fitting blend image is read at the texel positions.
    BlitRefSource tones;
    DeleteImage(fits);
    const int blend = MakeImage(16, 12, false, 4, &tones);
    ASSERT_EQ(0, AssignBlendImage(blend, 0, 0));
    // Assigning a 16 by 12 image must set the software blend image. The test checks only that the
    // draw changed the screen, not the exact values.
    ASSERT_NE(nullptr, g_SoftwareScreens.BlendImage);
    ASSERT_EQ(0, DrawImageFourCorners(10, 10, 26, 10, 26, 22, 10, 22, image, 0));
    EXPECT_FALSE(Same(ReadTarget(), before));
    // A handle of -1 takes the blend image away again, so later tests draw without it.
    AssignBlendImage(-1, 0, 0);
    DeleteImage(blend);
    DeleteImage(small);
    DeleteImage(image);
}

TEST_P(SoftModelWindow, ThickSegmentsFillTheirQuadrangle)
{
    const ColorValue colour = ColorFromRgb(40, 200, 90);
    struct Seg {
        int x1, y1, x2, y2, thickness;
    } segs[] = {{100, 100, 110, 100, 2}, {50, 60, 300, 200, 9}, {400, 300, 380, 100, 4}, {-20, 5, 60, -30, 7}};
    for (const Seg &s : segs) {
        SCOPED_TRACE(::testing::Message() << s.x1 << "," << s.y1 << " " << s.thickness);
        BlitRefTarget want = FillScreen(21);
        // The corners: ends moved by half the thickness across the segment.
        const float dx = (float)(s.y2 - s.y1), dy = (float)(s.x1 - s.x2), len = sqrtf(dx * dx + dy * dy);
        const float px = dx * (s.thickness * 0.5f) / len, py = dy * (s.thickness * 0.5f) / len;
        // The casts truncate toward zero. The first segment gives (100, 99), (110, 99), (110, 101)
        // and (100, 101).
        const int c[4][2] = {{(int)(s.x1 + px), (int)(s.y1 + py)},
                             {(int)(s.x2 + px), (int)(s.y2 + py)},
                             {(int)(s.x2 - px), (int)(s.y2 - py)},
                             {(int)(s.x1 - px), (int)(s.y1 - py)}};
        // The quadrangle is split into triangles c0-c1-c3 and c2-c3-c1. Each is filled with the
        // flat colour, with no source image.
        const TriVertex a[3] = {{c[0][0], c[0][1], 0, 0}, {c[1][0], c[1][1], 0, 0}, {c[3][0], c[3][1], 0, 0}};
        const TriVertex b[3] = {{c[2][0], c[2][1], 0, 0}, {c[3][0], c[3][1], 0, 0}, {c[1][0], c[1][1], 0, 0}};
        RefTriangle(want, nullptr, a, 0, nullptr, colour, State());
        RefTriangle(want, nullptr, b, 0, nullptr, colour, State());
        ASSERT_EQ(0, DrawSegment(s.x1, s.y1, s.x2, s.y2, colour, s.thickness));
        EXPECT_TRUE(Same(ReadTarget(), want));
    }
    // Thickness 2 from (100, 100) to (110, 100) covers rows 99 and 100.
    FillScreen(21);
    ASSERT_EQ(0, DrawSegment(100, 100, 110, 100, colour, 2));
    BlitRefTarget got = ReadTarget();
    // Only the low 16 bits (16-bit screen) or 24 bits (32-bit screen) are compared, so bits above
    // the mask do not count.
    const uint32_t mask = kind_ == 0 ? 0xFFFFu : 0xFFFFFFu;
    // Columns 101 to 108 stay clear of the segment's ends, where the corners are cut.
    for (int x = 101; x < 109; ++x) {
        EXPECT_EQ(colour & mask, got.At(x, 99) & mask) << x;
        EXPECT_EQ(colour & mask, got.At(x, 100) & mask) << x;
        EXPECT_NE(colour & mask, got.At(x, 101) & mask) << x;
    }
}

// Thin segments in every direction, fills and frames (right and bottom
// edges exclusive) through the public calls, in every blend mode, clipped
// or not, against the raster model.
TEST_P(SoftModelWindow, ThinSegmentsFillsAndFramesMatchTheModel)
{
    const ColorValue colour = ColorFromRgb(200, 60, 250);
    struct Seg {
        int x1, y1, x2, y2;
    } segs[] = {{100, 100, 160, 100}, {160, 120, 100, 121}, {50, 50, 50, 90}, {20, 300, 90, 260},
                {300, 20, 240, 130},  {600, 400, 700, 470}, {-10, -10, 30, 25}, {5, 5, 5, 5}};
    // The seed is tested before it is incremented, so clipping alternates: 900 is clipped, 901 is
    // not, and so on through the blend cases.
    int seed = 900;
    for (const BlendCase &b : BLENDS) {
        SCOPED_TRACE(::testing::Message() << "mode " << b.mode << " p " << b.param << " seed " << seed);
        ApplyBlend(b);
        if (seed % 2 == 0)
            SetClipArea(30, 25, 610, 450);
        const BlitRefState cur = State();
        // The blit state is copied field by field into the raster model's own state type.
        const VornelRef::RefState st{cur.mode, cur.param, cur.bright, cur.left, cur.top, cur.right, cur.bottom};
        const BlitRefTarget start = FillScreen((uint32_t)++seed);
        // The model image starts from the same random pixels written to the screen.
        VornelRef::RefImage want{kind_, start.width, start.height, start.px};
        // Each segment is drawn and then modelled in the same order, so where segments overlap,
        // blended pixels see the same earlier results.
        for (const Seg &sg : segs) {
            ASSERT_EQ(0, DrawSegment(sg.x1, sg.y1, sg.x2, sg.y2, colour, 1));
            VornelRef::RefSegment(want, st, sg.x1, sg.y1, sg.x2, sg.y2, colour);
        }
        // FillRectangle gets its corners reversed. The model is given the box already ordered as
        // (350, 300)-(400, 340), so the call must order the corners itself.
        ASSERT_EQ(0, FillRectangle(400, 340, 350, 300, colour));
        const int32_t box[4] = {350, 300, 400, 340};
        VornelRef::RefFilledBox(want, st, box, colour);
        // Fill flag 0 draws a frame. It is modelled as a closed loop of four segments on columns
        // 200 and 259 and rows 200 and 229, because 260 and 230 are excluded.
        ASSERT_EQ(0, DrawRectangle(200, 200, 260, 230, colour, 0));
        VornelRef::RefSegment(want, st, 200, 200, 259, 200, colour);
        VornelRef::RefSegment(want, st, 259, 200, 259, 229, colour);
        VornelRef::RefSegment(want, st, 259, 229, 200, 229, colour);
        VornelRef::RefSegment(want, st, 200, 229, 200, 200, colour);
        // The model's pixels are wrapped back into a blit target so the same Same comparison can
        // report the first differing pixel.
        ASSERT_TRUE(Same(ReadTarget(), BlitRefTarget{kind_, want.width, want.height, want.pixels}));
        SetClipArea(0, 0, 640, 480);
    }
    SetBlendModeParam(BLENDMODE_NONE, 255);
    SetBrightPacked(0xFFFFFF);
}

// Stretched, shrunk and mirrored draws, clipped, against the scaled blit's
// model (a draw of exactly the image's size goes to the unscaled blit).
// Rectangles with fractions go through the float twin, which truncates
// them toward zero.
TEST_P(SoftModelWindow, StretchedDrawsMatchTheModel)
{
    struct Rect {
        float x1, y1, x2, y2;
    } rects[] = {{10, 20, 70, 46},       {300, 100, 312, 105}, {200, 400, 100, 300},
                 {620, 10, 680, 90},     {50, 470, 80, 400},   {-15, -9, 31, 27},
                 {90, 90, 119, 109},     {-20.8f, 300.9f, 40.3f, 250.2f}, // mirrored in y only
                 {500.5f, 5.7f, 470.1f, 60.9f}};                         // mirrored in x only
    // Starting from 40, seed & 1 alternates the transparency flag, and seed % 4 == 0 clips every
    // fourth case to (20, 25)-(610, 460).
    int seed = 40;
    for (bool alpha : {false, true}) {
        BlitRefSource model;
        const int image = MakeImage(29, 19, alpha, 300 + alpha, &model);
        for (const BlendCase &b : BLENDS)
            for (const Rect &r : rects) {
                const int trans = seed & 1;
                SCOPED_TRACE(::testing::Message() << "alpha " << alpha << " mode " << b.mode << " p " << b.param
                                                  << " rect " << r.x1 << "," << r.y1 << "," << r.x2 << "," << r.y2
                                                  << " trans " << trans);
                ApplyBlend(b);
                if (seed % 4 == 0)
                    SetClipArea(20, 25, 610, 460);
                BlitRefTarget want = FillScreen((uint32_t)++seed);
                // Truncation toward zero: {-20.8, 300.9, 40.3, 250.2} becomes {-20, 300, 40, 250}.
                const int rect[4] = {(int)r.x1, (int)r.y1, (int)r.x2, (int)r.y2};
                // When all four coordinates are whole numbers, the integer call is used. Otherwise
                // the float call must truncate them just as the model's rect was.
                const bool whole = rect[0] == r.x1 && rect[1] == r.y1 && rect[2] == r.x2 && rect[3] == r.y2;
                // {90, 90, 119, 109} is exactly 29 by 19, the image's size, so the model uses the
                // unscaled blit. Mirrored rects have a negative width or height and never take
                // this path.
                if (rect[2] - rect[0] == model.width && rect[3] - rect[1] == model.height)
                    RefBlitImage(want, model, rect[0], rect[1], trans, nullptr, State(), false);
                else
                    RefBlitScaled(want, model, rect, trans, nullptr, State());
                ASSERT_EQ(0, whole ? DrawImageStretched(rect[0], rect[1], rect[2], rect[3], image, trans)
                                   : DrawImageStretchedF(r.x1, r.y1, r.x2, r.y2, image, trans));
                ASSERT_TRUE(Same(ReadTarget(), want));
                SetClipArea(0, 0, 640, 480);
            }
        DeleteImage(image);
    }
    SetBlendModeParam(BLENDMODE_NONE, 255);
    SetBrightPacked(0xFFFFFF);
}

// Images with an alpha channel drawn whole, in every mode, with and without
// a blend image, against the unscaled blit's model.
TEST_P(SoftModelWindow, AlphaImageDrawsMatchTheModel)
{
    BlitRefSource model;
    const int image = MakeImage(33, 21, true, 500, &model);
    BlitRefSource toneSource;
    const int toneImage = MakeImage(33, 21, false, 501, &toneSource);
    // In the first pass tones stays null, so the model gets no blend.
    const MEMIMG *tones = nullptr;
    int seed = 600;
    for (bool withBlend : {false, true}) {
        if (withBlend) {
            ASSERT_EQ(0, AssignBlendImage(toneImage, 0, 0));
            tones = g_SoftwareScreens.BlendImage;
            ASSERT_NE(nullptr, tones);
        }
        // The model's blend holds one byte per blend-image pixel, read row by row through the
        // pitch, along with the tone table the engine uses.
        BlitRefBlend blend{};
        if (tones != nullptr) {
            blend = BlitRefBlend{tones->Width, tones->Height, {}, BlendImageToneTable};
            for (int y = 0; y < tones->Height; ++y)
                for (int x = 0; x < tones->Width; ++x)
                    blend.v.push_back(tones->Pixels[(ptrdiff_t)y * tones->Body->Pitch + x]);
        }
        struct Point {
            int x, y;
        };
        for (const BlendCase &b : BLENDS)
            for (const Point at : {Point{12, 7}, Point{-5, 470}, Point{620, -3}})
                for (int trans : {0, 1}) {
                    SCOPED_TRACE(::testing::Message() << "blend image " << withBlend << " mode " << b.mode << " p "
                                                      << b.param << " at " << at.x << "," << at.y << " trans "
                                                      << trans);
                    ApplyBlend(b);
                    BlitRefTarget want = FillScreen((uint32_t)++seed);
                    RefBlitImage(want, model, at.x, at.y, trans, withBlend ? &blend : nullptr, State(), false);
                    ASSERT_EQ(0, DrawImageAt(at.x, at.y, image, trans));
                    ASSERT_TRUE(Same(ReadTarget(), want));
                }
    }
    // The blend image is taken away before its image is deleted.
    AssignBlendImage(-1, 0, 0);
    SetBlendModeParam(BLENDMODE_NONE, 255);
    SetBrightPacked(0xFFFFFF);
    DeleteImage(toneImage);
    DeleteImage(image);
}

TEST_P(SoftModelWindow, BrightPackedIsTakenUnclamped)
{
    // A different bright value is set first, so the packed store below is visible as a change.
    SetBrightRgb(10, 20, 30);
    // The call returns 0 and keeps only the low 24 bits: 0xAB123456 is stored as 0x123456, with no
    // component clamped.
    EXPECT_EQ(0, SetBrightPacked(0xAB123456));
    EXPECT_EQ(0x123456u, g_DrawSettings.BrightColor);
    BlitRefSource model;
    const int image = MakeImage(8, 8, false, 7, &model);
    BlitRefTarget want = FillScreen(8);
    // The model reads the same stored bright through State(), so a draw that matches shows the
    // stored value is the one used.
    RefBlitImage(want, model, 3, 3, 0, nullptr, State(), false);
    ASSERT_EQ(0, DrawImageAt(3, 3, image, 0));
    EXPECT_TRUE(Same(ReadTarget(), want));
    SetBrightPacked(0xFFFFFF);
    DeleteImage(image);
}

TEST_P(SoftModelWindow, TexturedVerticesDrawNothingInSoftware)
{
    BlitRefSource model;
    const int image = MakeImage(8, 8, false, 7, &model);
    const BlitRefTarget before = FillScreen(12);
    const TexVertex2D v[4] = {{0, 0, 0, 0, 0xFFFFFFFF}, {50, 0, 1, 0, 0xFFFFFFFF}, {0, 50, 0, 1, 0xFFFFFFFF},
                              {50, 50, 1, 1, 0xFFFFFFFF}};
    // Every call here returns 0 or -1 and leaves the screen as FillScreen left it. Textured,
    // untextured, zero and negative counts all return 0.
    EXPECT_EQ(0, DrawTexturedVertices2D(v, 4, D3DPT_TRIANGLESTRIP, image, 0, 1));
    EXPECT_EQ(0, DrawTexturedVertices2D(v, 4, D3DPT_TRIANGLESTRIP, DRAW_VERTICES_UNTEXTURED, 0, 0));
    EXPECT_EQ(0, DrawTexturedVertices2D(v, 0, D3DPT_TRIANGLESTRIP, image, 0, 1));
    EXPECT_EQ(0, DrawTexturedVertices2D(v, -3, D3DPT_TRIANGLESTRIP, image, 0, 1));
    // A deleted image handle is refused with -1.
    EXPECT_EQ(-1, DrawTexturedVertices2D(v, 4, D3DPT_TRIANGLESTRIP, GoneHandle(), 0, 1));
    // A count whose copy would not fit in 31 bits is refused before reading.
    EXPECT_EQ(-1, DrawTexturedVertices2D(v, 0x7FFFFFFF / 16, D3DPT_TRIANGLELIST, image, 0, 0));
    EXPECT_TRUE(Same(ReadTarget(), before));
    DeleteImage(image);
}

TEST_P(SoftModelWindow, TileMapCellsAndRefusals)
{
    BlitRefSource m0, m1;
    // Two 6 by 5 tiles with different seeds, so a cell that takes the wrong handle shows up.
    const int a = MakeImage(6, 5, false, 31, &m0);
    const int b = MakeImage(6, 5, false, 32, &m1);
    const int handles[3] = {a, b, GoneHandle()};
    // Only the first three of every four cells are drawn. Cells of -1 are skipped, and the other
    // values index handles.
    const int map[2][4] = {{0, 1, -1, 1}, {1, -1, 0, 0}}; // pitch 4 with 3 columns drawn
    BlitRefTarget want = FillScreen(33);
    const BlitRefState st = State();
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            if (map[r][c] >= 0)
                RefBlitImage(want, map[r][c] == 0 ? m0 : m1, 20 + c * 6, 30 + r * 5, 1, nullptr, st, false);
    EXPECT_EQ(0, SoftDrawTileMap(20, 30, 3, 2, &map[0][0], 4, 0, handles, 1));
    EXPECT_TRUE(Same(ReadTarget(), want));

    // A bad handle or a cell below -1 ends the draw; cells before it stay.
    struct Bad {
        int cell, result;
    } bads[] = {{2, -1}, {-2, -1}, {-7, -1}};
    for (const Bad &bad : bads) {
        SCOPED_TRACE(bad.cell);
        // Each bad cell sits second in a one-row map. Only the first cell, image a at (100, 100)
        // with transparency 0, is expected on screen.
        BlitRefTarget expect = FillScreen(34);
        const int row[3] = {0, bad.cell, 1};
        RefBlitImage(expect, m0, 100, 100, 0, nullptr, st, false);
        EXPECT_EQ(bad.result, SoftDrawTileMap(100, 100, 3, 1, row, 3, 0, handles, 0));
        EXPECT_TRUE(Same(ReadTarget(), expect));
    }
    const int none[1] = {GoneHandle()};
    // The only handle is deleted, so the first cell (value 0) refers to it and the draw returns
    // -1.
    EXPECT_EQ(-1, SoftDrawTileMap(0, 0, 1, 1, map[0], 4, 0, none, 0));
    DeleteImage(a);
    DeleteImage(b);
}

TEST_P(SoftModelWindow, TiledTurnedFillsCoverTheRectangleOnly)
{
    BlitRefSource model;
    const int image = MakeImage(10, 8, false, 41, &model);
    ImageRecord *record = Record(image);
    // The clip area is 600 by 400. The draw narrows it to the rectangle and must restore it
    // afterwards.
    SetClipArea(0, 0, 600, 400);
    // Angle 0, scale 1: copies of the image from a start shifted by the
    // offset, n tiles across centred on the rectangle.
    BlitRefTarget want = FillScreen(42);
    const int x1 = 100, y1 = 50, x2 = 160, y2 = 90, ox = 13, oy = -3;
    // The rectangle is 60 by 40, so the diagonal is sqrt(5200) ≈ 72.1.
    const double diagonal = sqrt(60.0 * 60.0 + 40.0 * 40.0);
    // 72.1 / 8 + 2 ≈ 11.01 gives n = 11. The next line adds 1 only when n is even, so n stays 11.
    int n = (int)(diagonal / 8.0 + 2.0);
    n += n % 2 == 0;
    // The rectangle's centre is (130, 70). C++ % keeps the sign: 13 % 10 = 3 gives startX = 130 -
    // 3 - 55 = 72, and -3 % 8 = -3 gives startY = 70 + 3 - 44 = 29.
    const int startX = 130 + (-(ox % 10) - 10 * n / 2), startY = 70 + (-(oy % 8) - 8 * n / 2);
    BlitRefState st = State();
    // The model clips to the rectangle itself, so tiles outside it leave the screen alone.
    st.left = x1, st.top = y1, st.right = x2, st.bottom = y2;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            RefBlitImage(want, model, startX + j * 10, startY + i * 8, 0, nullptr, st, false);
    // The corners are passed second corner first, so the call must order them itself.
    EXPECT_EQ(0, SoftDrawImageTiledRotated(x2, y2, x1, y1, ox, oy, 1.0, 0.0, record, 0));
    EXPECT_TRUE(Same(ReadTarget(), want));
    const RECT a = g_DrawSettings.DrawArea;
    EXPECT_EQ(600, a.right); // the draw area is given back
    EXPECT_EQ(400, a.bottom);

    // Turned and scaled: the rectangle is covered, nothing outside it moves.
    const BlitRefTarget before = FillScreen(43);
    EXPECT_EQ(0, SoftDrawImageTiledRotated(200, 100, 300, 180, 3, 4, 0.75, 0.6, record, 0));
    BlitRefTarget got = ReadTarget();
    // Inside the rectangle, every pixel must change. Outside it, every pixel must stay. This
    // relies on the turned tiles differing from the random screen at each covered pixel.
    int unchangedInside = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x) {
            const bool inside = x >= 200 && x < 300 && y >= 100 && y < 180;
            const bool same = got.At(x, y) == before.px[(size_t)y * before.width + x];
            if (!inside)
                ASSERT_TRUE(same) << x << "," << y;
            else
                unchangedInside += same;
        }
    EXPECT_EQ(0, unchangedInside);

    // A scale of 0 or below has no tile size: nothing drawn.
    for (double scale : {0.0, -1.0}) {
        const BlitRefTarget still = FillScreen(44);
        EXPECT_EQ(0, SoftDrawImageTiledRotated(0, 0, 100, 100, 0, 0, scale, 0.3, record, 0));
        EXPECT_TRUE(Same(ReadTarget(), still));
    }
    DeleteImage(image);
}

TEST_P(SoftModelWindow, PlainTrianglesFilledOrOutlined)
{
    const ColorValue colour = ColorFromRgb(250, 10, 120);
    BlitRefTarget want = FillScreen(51);
    const TriVertex v[3] = {{30, 40, 0, 0}, {200, 90, 0, 0}, {80, 300, 0, 0}};
    RefTriangle(want, nullptr, v, 0, nullptr, colour, State());
    // A last argument of 1 fills the triangle. It must match the model's flat-colour triangle
    // pixel for pixel.
    EXPECT_EQ(0, SoftDrawTri(30, 40, 200, 90, 80, 300, colour, 1));
    EXPECT_TRUE(Same(ReadTarget(), want));

    // Outlined: the three edges as segments, the inside untouched.
    const BlitRefTarget before = FillScreen(52);
    EXPECT_EQ(0, SoftDrawTri(30, 40, 200, 90, 80, 300, colour, 0));
    BlitRefTarget got = ReadTarget();
    // Only colour bits are compared, as in the thick-segment check.
    const uint32_t mask = kind_ == 0 ? 0xFFFF : 0xFFFFFF;
    const int corners[3][2] = {{30, 40}, {200, 90}, {80, 300}};
    for (const auto &p : corners)
        EXPECT_EQ(colour & mask, got.At(p[0], p[1]) & mask) << p[0];
    // (100, 140) lies inside the triangle, so an outline must leave it at the random value.
    EXPECT_EQ(before.px[(size_t)140 * before.width + 100], got.At(100, 140));
}

// Each test runs on a 32-bit and a 16-bit screen. SetUp checks that the screen kind matches.
INSTANTIATE_TEST_SUITE_P(Depths, SoftModelWindow, ::testing::Values(32, 16));

} // namespace
