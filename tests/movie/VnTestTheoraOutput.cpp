// Frame output: the conversion tables, both conversion paths against the
// oracle, delivery at most once, and the three surface writers on memory.
#include "VnMovieTestKit.h"

using namespace Vornel;
using namespace VnMovieTest;

namespace {

[[maybe_unused]] const std::string &g_Fixtures = FixtureFolder();

class TheoraOutput : public TheoraTest {};

// A picture held in plain vectors, seen through a stock slot.
struct Picture {
    // The slot's plane pointers point into this object's own vectors, so a copied Picture would
    // still point at the original's planes; keep each Picture in place while its slot is used.
    TheoraStockFrame slot{};
    std::vector<uint8_t> y, cb, cr;
    Picture(int yw, int yh, int cw, int ch, int pad = 0)
    {
        slot.YWidth = yw;
        slot.YHeight = yh;
        // The stride is the width plus pad, so a nonzero pad checks that readers step rows by
        // stride, not width: Picture(8, 8, 4, 4, 16) gives YStride 24 and CStride 20.
        slot.YStride = yw + pad;
        slot.CWidth = cw;
        slot.CHeight = ch;
        slot.CStride = cw + pad;
        y.assign((size_t)slot.YStride * yh, 0);
        cb.assign((size_t)slot.CStride * ch, 0);
        cr.assign((size_t)slot.CStride * ch, 0);
        slot.Y = y.data();
        slot.Cb = cb.data();
        slot.Cr = cr.data();
    }
    void Fill(int yValue, int cbValue, int crValue)
    {
        std::fill(y.begin(), y.end(), (uint8_t)yValue);
        std::fill(cb.begin(), cb.end(), (uint8_t)cbValue);
        std::fill(cr.begin(), cr.end(), (uint8_t)crValue);
    }
    // These accessors index row r by stride: with a stride of 7, Y(1, 2) is y[15].
    uint8_t &Y(int x, int r) { return y[(size_t)r * slot.YStride + x]; }
    uint8_t &Cb(int x, int r) { return cb[(size_t)r * slot.CStride + x]; }
    uint8_t &Cr(int x, int r) { return cr[(size_t)r * slot.CStride + x]; }
};

std::vector<uint8_t> Convert(Picture &p, int width, int height)
{
    // The 0xCD fill marks every byte the converter leaves unwritten; each pixel takes four bytes,
    // so the pitch is width * 4.
    std::vector<uint8_t> out((size_t)width * height * 4, 0xCD);
    ConvertTheoraFrame(&p.slot, out.data(), width * 4, width, height);
    return out;
}

} // namespace

TEST_F(TheoraOutput, TablesFollowTheFixedPointFormula)
{
    const YuvToRgbTables &t = g_YuvToRgb;
    // Clamp maps j to j - 512, held to 0..255: j = 400 gives 0, j = 600 gives 88, j = 1000 gives
    // 255.
    for (int j = 0; j < 1280; ++j)
        ASSERT_EQ(std::min(255, std::max(0, j - 512)), t.Clamp[j]) << j;
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(26148 * (i - 128), t.CrToRed[i]);
        ASSERT_EQ(6406 * (128 - i), t.CbToGreen[i]);
        ASSERT_EQ(13320 * (128 - i), t.CrToGreen[i]);
        ASSERT_EQ(33062 * (i - 128), t.CbToBlue[i]);
        ASSERT_EQ(19070 * (i - 16), t.Luma[i]);
    }
}

// Black and white points on both paths, and a sum below zero.
TEST_F(TheoraOutput, EdgePointsOnBothPaths)
{
    // Per these cases, Y 16 with neutral chroma is black, Y 235 gives 254 rather than 255, and the
    // third case clamps its blue and red sums to 0.
    const struct {
        int y, cb, cr;
        uint8_t b, g, r;
    } cases[] = {
        {16, 128, 128, 0, 0, 0},
        {235, 128, 128, 254, 254, 254},
        {0, 0, 128, 0, 31, 0}, // blue and red sums below zero
    };
    for (const auto &c : cases) {
        for (bool is420 : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.y << " " << c.cb << " " << c.cr << (is420 ? " 4:2:0" : " 4:4:4"));
            // The chroma size picks the path: one chroma sample for a 2 x 2 picture is 4:2:0, a
            // full 2 x 2 chroma plane is 4:4:4.
            Picture p(2, 2, is420 ? 1 : 2, is420 ? 1 : 2);
            p.Fill(c.y, c.cb, c.cr);
            std::vector<uint8_t> out = Convert(p, 2, 2);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(c.b, out[4 * i]);
                EXPECT_EQ(c.g, out[4 * i + 1]);
                EXPECT_EQ(c.r, out[4 * i + 2]);
                // The fourth byte is 255 on both paths.
                EXPECT_EQ(255, out[4 * i + 3]);
            }
        }
    }
}

// The converter stays inside a target smaller than the picture.
TEST_F(TheoraOutput, ConversionClipsToTheTarget)
{
    // YStride 24 and CStride 20 against a 6 x 4 target: only the first 6 * 4 * 4 = 96 bytes may
    // change, and the 16 after them are guards.
    Picture p(8, 8, 4, 4, 16);
    p.Fill(100, 90, 160);
    std::vector<uint8_t> out((size_t)6 * 4 * 4 + 16, 0xCD);
    ConvertTheoraFrame(&p.slot, out.data(), 6 * 4, 6, 4);
    for (size_t i = 6 * 4 * 4; i < out.size(); ++i)
        ASSERT_EQ(0xCD, out[i]) << i;
    uint8_t bgr[3];
    OracleFixed(100, 90, 160, bgr);
    EXPECT_EQ(bgr[0], out[0]);
    // Byte 94 is the red of the last pixel, whose bytes are 92 to 95.
    EXPECT_EQ(bgr[2], out[6 * 4 * 4 - 2]);
}

// Whole movies against the oracle: 4:2:0 on the integer path, 4:2:2 and
// 4:4:4 on the float path with chroma taken where it lies.
TEST_F(TheoraOutput, MoviesEqualTheOracle)
{
    for (const char *name : {"small.ogg", "yuv422.ogg", "yuv444.ogg"}) {
        SCOPED_TRACE(name);
        std::vector<OraclePicture> oracle = DecodeWithOracle(Fixture(name));
        ASSERT_FALSE(oracle.empty());
        TheoraMovie *m = Open(Fixture(name));
        ASSERT_NE(nullptr, m);
        ASSERT_EQ((int64_t)oracle.size(), m->FrameCount);
        EXPECT_TRUE(ImageBytes(m->Image) == ConvertWithOracle(oracle[0]));
        // Each single-frame advance must deliver, so fetch returns 1 for every frame from 1 to the
        // last.
        for (int frame = 1; frame < (int)oracle.size(); ++frame) {
            AdvanceTheoraMovie(m, 1);
            ASSERT_EQ(1, FetchTheoraFrame(m, 1, 0));
            EXPECT_TRUE(ImageBytes(m->Image) == ConvertWithOracle(oracle[(size_t)frame])) << frame;
        }
        Close(m);
    }
}

TEST_F(TheoraOutput, FrameIsDeliveredOnce)
{
    TheoraMovie *m = Open(Fixture("small.ogg"));
    ASSERT_NE(nullptr, m);
    AdvanceTheoraMovie(m, 2);
    ASSERT_EQ(1, FetchTheoraFrame(m, 1, 0));
    std::vector<uint8_t> first = ImageBytes(m->Image);
    // Poisoning the delivered image shows whether a second fetch converts again.
    memset(m->Image.pixels, 0x5A, (size_t)m->Image.pitch * m->Image.height);
    EXPECT_EQ(0, FetchTheoraFrame(m, 1, 0));
    EXPECT_EQ(std::vector<uint8_t>(first.size(), 0x5A), ImageBytes(m->Image)) << "the image is not touched";
    // No Direct3D: no surface, and the surface alone has nothing to get.
    EXPECT_EQ(nullptr, GetTheoraOverlaySurface(m));
    AdvanceTheoraMovie(m, 1);
    // After a new advance, asking for the surface alone gets 0 with no surface, while the image
    // flag as well still delivers the frame.
    EXPECT_EQ(0, FetchTheoraFrame(m, 0, 1));
    EXPECT_EQ(1, FetchTheoraFrame(m, 1, 1));
}

// Byte layouts of the writers for a 4 x 4 picture, with a wider pitch.
TEST_F(TheoraOutput, SurfaceWritersLayOutTheirFormats)
{
    // YStride 7, CStride 5; values encode position (Y 10r + x, Cb 100 + 10r + x, Cr 200 + 10r +
    // x), so a misplaced byte shows where it came from.
    Picture p(4, 4, 2, 2, 3);
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 4; ++x)
            p.Y(x, r) = (uint8_t)(10 * r + x);
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 2; ++x) {
            p.Cb(x, r) = (uint8_t)(100 + 10 * r + x);
            p.Cr(x, r) = (uint8_t)(200 + 10 * r + x);
        }
    const int pitch = 12;
    // 4 luma rows of 12 bytes, then two Cr rows and two Cb rows of 6 bytes each: 48 + 24 = 72 =
    // pitch * 6.
    std::vector<uint8_t> yv12((size_t)pitch * 6, 0xEE);
    WriteTheoraYv12(&p.slot, yv12.data(), pitch, 4, 4);
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(10 * r + x, yv12[(size_t)r * pitch + x]);
    EXPECT_EQ(0xEE, yv12[4]) << "the pitch's tail is left alone";
    // Cr rows half a pitch apart right after Y, then Cb.
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 2; ++x) {
            // Cr starts at 4 * pitch = 48; Cb follows two half-pitch rows later, so Cb(1, 1) = 111
            // lies at 48 + 12 + 6 + 1 = 67.
            EXPECT_EQ(200 + 10 * r + x, yv12[4 * pitch + r * (pitch / 2) + x]);
            EXPECT_EQ(100 + 10 * r + x, yv12[4 * pitch + 2 * (pitch / 2) + r * (pitch / 2) + x]);
        }
    const struct {
        void (*write)(const TheoraStockFrame *, uint8_t *, int, int, int);
        // YUY2 lays out Y0 Cb Y1 Cr, and UYVY lays out Cb Y0 Cr Y1.
        int order[4]; // where Y left, Cb, Y right, Cr go in each 4 bytes
    } packed[] = {{WriteTheoraYuy2, {0, 1, 2, 3}}, {WriteTheoraUyvy, {1, 0, 3, 2}}};
    for (const auto &k : packed) {
        std::vector<uint8_t> out((size_t)pitch * 4, 0xEE);
        k.write(&p.slot, out.data(), pitch, 4, 4);
        for (int r = 0; r < 4; ++r)
            for (int bx = 0; bx < 2; ++bx) {
                const uint8_t *q = &out[(size_t)r * pitch + 4 * bx];
                EXPECT_EQ(10 * r + 2 * bx, q[k.order[0]]);
                // Two luma rows share chroma row r / 2: for r = 3 and bx = 1, Cb is 111.
                EXPECT_EQ(100 + 10 * (r / 2) + bx, q[k.order[1]]);
                EXPECT_EQ(10 * r + 2 * bx + 1, q[k.order[2]]);
                EXPECT_EQ(200 + 10 * (r / 2) + bx, q[k.order[3]]);
            }
        // Four pixels take 8 bytes, so byte 8 is the first of the row's unwritten tail.
        EXPECT_EQ(0xEE, out[8]);
    }
    // Clipped to a 2 x 2 surface; other subsamplings are not written.
    std::vector<uint8_t> small((size_t)4 * 2, 0xEE);
    WriteTheoraYuy2(&p.slot, small.data(), 4, 2, 2);
    // Row 1 reuses chroma row 0, so 100 and 200 repeat under luma 10 and 11.
    EXPECT_EQ((std::vector<uint8_t>{0, 100, 1, 200, 10, 100, 11, 200}), small);
    // 8 luma bytes at pitch 4, one 2-byte Cr row, one 2-byte Cb row, then 4 guards; only x < 2 is
    // written, so one chroma byte per row.
    std::vector<uint8_t> smallYv12((size_t)4 * 2 + 2 + 2 + 4, 0xEE);
    WriteTheoraYv12(&p.slot, smallYv12.data(), 4, 2, 2);
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 0xEE, 0xEE, 10, 11, 0xEE, 0xEE, 200, 0xEE, 100, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}),
              smallYv12);
    // Full-size 4 x 4 chroma is 4:4:4, which none of the three writers handles, so the buffer must
    // stay all 0xEE.
    Picture full(4, 4, 4, 4);
    std::vector<uint8_t> untouched((size_t)pitch * 6, 0xEE);
    for (auto write : {WriteTheoraYv12, WriteTheoraYuy2, WriteTheoraUyvy}) {
        write(&full.slot, untouched.data(), pitch, 4, 4);
        EXPECT_EQ(std::vector<uint8_t>(untouched.size(), 0xEE), untouched);
    }
}
