// Hand-worked values and geometry of the primitive kernels.
#include <set>
#include <utility>
#include <vector>

#include "VnSoftRenderTestUtil.h"

using namespace Vornel;
using VornelTest::ExtentOfRow;
using VornelTest::FillImage;
using VornelTest::ReadPixel;
using VornelTest::ScopedMemImage;
using VornelTest::WritePixel;

namespace {

class RasterPrimitives : public VornelTest::SoftRenderTest {};

// Scans rows top to bottom and each row left to right, so the pairs come out ordered by y and then
// by x; the segment tests rely on that order when they compare whole vectors and read front() and
// back().
std::vector<std::pair<int, int>> DrawnPixels(const MEMIMG &img, uint32_t value)
{
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < img.Height; y++)
        for (int x = 0; x < img.Width; x++)
            if (ReadPixel(img, x, y) == value)
                out.push_back({x, y});
    return out;
}

// A row counts as empty when the extent reported for the value 0xFFFFFFFF has first beyond last;
// the curve tests draw in 0xFFFFFFFF on a black fill, so this means no pixel of the shape landed
// on row y.
bool IsRowEmpty(const MEMIMG &img, int y)
{
    const VornelTest::RowExtent e = ExtentOfRow(img, y, 0xFFFFFFFF);
    return e.first > e.last;
}

// One pixel blended by hand, checked on the kernel and on the reference.
TEST_F(RasterPrimitives, HandWorkedBlends)
{
    // kind picks the image format passed to ScopedMemImage, and mode, param and bright go to
    // SetBlend. For example, "add scales by p first" scales blue 31 by 128/255 to get 15 (0x000F).
    // "bright scales before the copy" maps 0xFF to 0x7F, 0x80 to 0x40 and 0x40 to 0x20, while byte
    // 3 (0xAB) passes through.
    struct Case {
        const char *what;
        int kind, mode, param;
        uint32_t bright, colour, target, expected;
    } cases[] = {
        {"add saturates red", 0, 2, 255, 0xFFFFFF, 0xF800, 0x0800, 0xF800},
        {"add carries blue into green's low bit", 0, 2, 255, 0xFFFFFF, 0x0001, 0x001F, 0x003F},
        {"add scales by p first", 0, 2, 128, 0xFFFFFF, 0x001F, 0x0000, 0x000F},
        {"add 32-bit keeps carry of red in byte 3", 1, 2, 255, 0xFFFFFF, 0x00800000, 0x00800000, 0x01FF0000},
        {"subtract to zero clears all four bytes", 1, 3, 255, 0xFFFFFF, 0xFF102030, 0xFF080808, 0x00000000},
        {"subtract black from white keeps guard bit clear", 0, 3, 255, 0xFFFFFF, 0x0000, 0xFFFF, 0xFFDF},
        {"subtract red 1 from red 2 gives red 3", 0, 3, 255, 0xFFFFFF, 0x0800, 0x1000, 0x1800},
        {"alpha p128 over black floors 127.5", 1, 1, 128, 0xFFFFFF, 0xFFFFFFFF, 0x5A000000, 0x5A7F7F7F},
        {"alpha p255 copies all four bytes", 1, 1, 255, 0xFFFFFF, 0x12345678, 0xFF000000, 0x12345678},
        {"alpha p0 draws nothing", 1, 1, 0, 0xFFFFFF, 0xFFFFFFFF, 0x00102030, 0x00102030},
        {"alpha 16-bit truncates toward zero", 0, 1, 100, 0xFFFFFF, 0x0000, 0x0821, 0x0821},
        {"alpha 16-bit moves by whole steps", 0, 1, 200, 0xFFFFFF, 0x0000, 0x1082, 0x0821},
        {"multiply ignores p", 1, 4, 0, 0xFFFFFF, 0xFF808080, 0x33FF4080, 0x337F2040},
        {"multiply 16-bit shifts 5, 6, 5", 0, 4, 7, 0xFFFFFF, 0xFFFF, 0x8410, 0x7BEF},
        {"inverted source alpha", 1, 10, 255, 0xFFFFFF, 0x0000FF00, 0x00000000, 0x00FE00FE},
        {"multiply then alpha", 1, 11, 128, 0xFFFFFF, 0x00000000, 0x77FEFEFE, 0x777F7F7F},
        {"bright scales before the copy", 1, 0, 0, 0x808080, 0xAB8040FF, 0x00000000, 0xAB40207F},
        {"bright just below white still lowers", 1, 0, 0, 0xFFFFFE, 0xFF8040FF, 0x00000000, 0xFF7F3FFD},
        {"bright byte 3 is not read", 1, 0, 0, 0xFFFFFFFF, 0xFF0000FF, 0x00000000, 0xFF0000FF},
        {"mode 7 draws nothing", 1, 7, 255, 0xFFFFFF, 0xFFFFFFFF, 0x01020304, 0x01020304},
        {"mode 12 draws nothing", 0, 12, 255, 0xFFFFFF, 0xFFFF, 0x1234, 0x1234},
        {"mode -1 draws nothing", 0, -1, 255, 0xFFFFFF, 0xFFFF, 0x1234, 0x1234},
    };
    // Each case gets a fresh 4 by 4 image filled with target, so no earlier case can leak into it.
    // The pixel at (1,2) is blended, and its right neighbour must stay at target.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedMemImage img(4, 4, c.kind);
        FillImage(img.img, c.target);
        // The blend state is global and is not an argument of RasterPixel, so it must be set
        // before the pixel is drawn.
        SetBlend(c.mode, c.param, c.bright);
        RasterPixel(&img.img, 1, 2, c.colour);
        EXPECT_EQ(c.expected, ReadPixel(img.img, 1, 2));
        EXPECT_EQ(c.target, ReadPixel(img.img, 2, 2)) << "neighbour touched";

        // The reference model starts from the same 16 pixels of target and the same mode, param
        // and bright. It must reach the same expected value as the kernel, which ties the two
        // implementations together.
        VornelRef::RefImage ref{c.kind, 4, 4, std::vector<uint32_t>(16, c.target)};
        VornelRef::RefPixel(ref, VornelRef::RefState{c.mode, c.param, c.bright, 0, 0, 4, 4}, 1, 2, c.colour);
        EXPECT_EQ(c.expected, ref.At(1, 2)) << "reference model";
    }
}

// The corners are given as (30,20) then (10,5). The fill still covers x 10..29 and y 5..19, so the
// box orders its corners itself and excludes the right and bottom edges.
TEST_F(RasterPrimitives, FilledBoxGeometry)
{
    ScopedMemImage img(40, 30, 1);
    SetDrawArea(0, 0, 40, 30);
    const int32_t corners[4] = {30, 20, 10, 5};
    FillImage(img.img, 0);
    RasterFilledBox(&img.img, corners, 0xFF00FF00);
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++) {
            const bool inside = x >= 10 && x < 30 && y >= 5 && y < 20;
            ASSERT_EQ(inside ? 0xFF00FF00u : 0u, ReadPixel(img.img, x, y)) << x << "," << y;
        }

    // The zero-width box (x 12 to 12) and the box ending at x 4 (the draw area's left edge) must
    // both draw nothing. The box equal to the area fills (33-4)*(21-6) = 435 pixels, including
    // both corners checked below.
    SetDrawArea(4, 6, 33, 21);
    const int32_t zeroWidth[4] = {12, 8, 12, 18}, outside[4] = {0, 0, 4, 30}, area[4] = {4, 6, 33, 21};
    FillImage(img.img, 0);
    RasterFilledBox(&img.img, zeroWidth, 0xFFFFFFFF);
    RasterFilledBox(&img.img, outside, 0xFFFFFFFF);
    EXPECT_EQ(40u * 30u, DrawnPixels(img.img, 0).size());
    RasterFilledBox(&img.img, area, 0xFFFFFFFF);
    int count = 0;
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++)
            count += ReadPixel(img.img, x, y) == 0xFFFFFFFF;
    EXPECT_EQ(29 * 15, count);
    EXPECT_EQ(0xFFFFFFFFu, ReadPixel(img.img, 4, 6));
    EXPECT_EQ(0xFFFFFFFFu, ReadPixel(img.img, 32, 20));
}

// This 16-bit fill covers five pixels starting at an odd column. Rows 0 and 2 are checked so that
// a fill spilling into the next or previous row would show.
TEST_F(RasterPrimitives, OddWidthBoxOn16Bit)
{
    ScopedMemImage img(9, 3, 0);
    FillImage(img.img, 0x1111);
    const int32_t box[4] = {1, 1, 6, 2};
    RasterFilledBox(&img.img, box, 0xBEEF);
    for (int x = 0; x < 9; x++)
        EXPECT_EQ((x >= 1 && x < 6) ? 0xBEEFu : 0x1111u, ReadPixel(img.img, x, 1)) << x;
    EXPECT_EQ(0x1111u, ReadPixel(img.img, 1, 0));
    EXPECT_EQ(0x1111u, ReadPixel(img.img, 1, 2));
}

// For each of these kind, palette and alpha combinations, every kernel must leave every byte of
// the image untouched, including row padding up to Pitch.
TEST_F(RasterPrimitives, RefusedTargetsStayUntouched)
{
    struct Case {
        int kind, palette, alpha;
    } cases[] = {{1, 1, 0}, {0, 1, 0}, {1, 0, 1}, {0, 0, 1}, {2, 0, 0}, {3, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " palette " << c.palette << " alpha " << c.alpha);
        MEMIMG img = {};
        ASSERT_EQ(0, SetupMemImage(&img, 8, 8, -1, 0, c.kind, c.palette, c.alpha, 0, nullptr));
        // The image is filled through the raw pixel bytes over Pitch times 8 rows, so the final
        // check also catches writes into padding past the image width.
        memset(img.Pixels, 0x3C, (size_t)img.Body->Pitch * 8);
        SetDrawArea(0, 0, 8, 8);
        RasterFilledBox(&img, nullptr, 0xFFFFFFFF);
        RasterPixel(&img, 2, 2, 0xFFFFFFFF);
        RasterSegment(&img, 0, 0, 7, 7, 0xFFFFFFFF);
        const PointListEntry point = {3, 3, 0xFFFFFFFF, 0};
        RasterPixelList(&img, &point, 1);
        RasterCircle(&img, 4, 4, 3, 0xFFFFFFFF, 1);
        RasterEllipse(&img, 4, 4, 3, 2, 0xFFFFFFFF, 0);
        for (int i = 0; i < img.Body->Pitch * 8; i++)
            ASSERT_EQ(0x3C, img.Pixels[i]) << i;
        FreeMemImage(&img);
    }
}

// This is bright black with additive mode; if the raw fill applied the draw state, the stored
// colours would differ from 0x80123456.
TEST_F(RasterPrimitives, RawRectangleFill)
{
    ScopedMemImage img(10, 10, 1);
    SetBlend(2, 255, 0x000000); // the raw fill ignores the draw state
    struct Case {
        RECT rect;
        // first greater than last marks a case that fills nothing. rows is the exclusive bottom
        // row, and the top row is rect.top clamped to 0.
        int first, last, rows; // columns first..last on rows 0..rows-1
    } cases[] = {
        {{-5, -5, 3, 3}, 0, 2, 3},
        {{8, 0, 2, 10}, 1, 0, 0},
        {{2, 4, 6, 4}, 1, 0, 0},
        {{7, 8, 40, 40}, 7, 9, 10},
    };
    for (const Case &c : cases) {
        FillImage(img.img, 0);
        FillMemImageRectangle(&img.img, &c.rect, 0x80123456);
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 10; x++) {
                // For example, {7, 8, 40, 40} on this 10 by 10 image covers columns 7..9 on rows
                // 8..9, since right and bottom are clipped to the image.
                const bool in = x >= c.first && x <= c.last && y >= (c.rect.top < 0 ? 0 : c.rect.top) && y < c.rows;
                ASSERT_EQ(in ? 0x80123456u : 0u, ReadPixel(img.img, x, y)) << c.rect.left << " " << x << "," << y;
            }
    }

    // 16-bit images store the low half; kind-0 alpha pixels all four bytes.
    ScopedMemImage small(3, 2, 0), alpha(3, 2, 0, 0, 1), grey(3, 2, 2);
    // A null rectangle fills the whole image. A 16-bit image keeps the low half (0x1234), the
    // kind-0 image with the alpha flag keeps all four bytes, and kind 2 keeps the low byte (0x34).
    FillMemImageRectangle(&small.img, nullptr, 0xABCD1234);
    FillMemImageRectangle(&alpha.img, nullptr, 0xABCD1234);
    FillMemImageRectangle(&grey.img, nullptr, 0xABCD1234);
    EXPECT_EQ(0x1234u, ReadPixel(small.img, 2, 1));
    EXPECT_EQ(0xABCD1234u, ReadPixel(alpha.img, 2, 1));
    EXPECT_EQ(0x34u, ReadPixel(grey.img, 2, 1));
}

TEST_F(RasterPrimitives, SegmentGeometry)
{
    typedef std::vector<std::pair<int, int>> Pixels;
    ScopedMemImage img(12, 8, 1);
    FillImage(img.img, 0);
    SetDrawArea(0, 0, 12, 8);
    // Segments exclude their end point. (0,0) to (4,2) plots x 0..3 with y rising every second
    // step, and (6,0) to (9,3) plots three diagonal pixels.
    RasterSegment(&img.img, 0, 0, 4, 2, 1);
    RasterSegment(&img.img, 6, 0, 9, 3, 2);
    RasterSegment(&img.img, 3, 5, 3, 5, 3); // equal end points
    EXPECT_EQ((Pixels{{0, 0}, {1, 0}, {2, 1}, {3, 1}}), DrawnPixels(img.img, 1));
    EXPECT_EQ((Pixels{{6, 0}, {7, 1}, {8, 2}}), DrawnPixels(img.img, 2));
    EXPECT_TRUE(DrawnPixels(img.img, 3).empty());

    // Clipping against a full-size draw area.
    ScopedMemImage wide(640, 8, 1);
    FillImage(wide.img, 0);
    SetDrawArea(0, 0, 640, 8);
    // Clipping keeps the end-point rule. -10..10 on row 5 leaves x 0..9 (10 pixels), and 5..700 on
    // row 6 leaves x 5..639 (635 pixels). A segment wholly left of x 0 draws nothing.
    RasterSegment(&wide.img, -10, 5, 10, 5, 1);
    RasterSegment(&wide.img, 5, 6, 700, 6, 2);
    RasterSegment(&wide.img, -30, 1, -2, 7, 3);
    const Pixels left = DrawnPixels(wide.img, 1), right = DrawnPixels(wide.img, 2);
    ASSERT_EQ(10u, left.size());
    EXPECT_EQ((std::pair<int, int>{0, 5}), left.front());
    EXPECT_EQ((std::pair<int, int>{9, 5}), left.back());
    ASSERT_EQ(635u, right.size());
    EXPECT_EQ((std::pair<int, int>{639, 6}), right.back());
    EXPECT_TRUE(DrawnPixels(wide.img, 3).empty());
}

TEST_F(RasterPrimitives, SegmentBlendCases)
{
    ScopedMemImage img(8, 8, 0);
    FillImage(img.img, 0x4208);
    // Alpha with p 0 and mode 7 must both leave all 64 pixels at the fill value 0x4208.
    SetBlend(1, 0);
    RasterSegment(&img.img, 0, 0, 7, 5, 0xFFFF);
    SetBlend(7, 255);
    RasterSegment(&img.img, 0, 0, 7, 5, 0xFFFF);
    EXPECT_TRUE(DrawnPixels(img.img, 0x4208).size() == 64u);
}

TEST_F(RasterPrimitives, PixelEdgesOfTheDrawArea)
{
    ScopedMemImage img(10, 10, 1);
    FillImage(img.img, 0);
    // The draw area includes its left and top edges and excludes its right and bottom edges; only
    // the pixels drawn with colours 1 and 3 may land.
    SetDrawArea(2, 3, 8, 9);
    RasterPixel(&img.img, 7, 8, 1);  // right - 1, bottom - 1
    RasterPixel(&img.img, 8, 5, 2);  // right
    RasterPixel(&img.img, 5, 9, 2);  // bottom
    RasterPixel(&img.img, 1, 5, 2);  // left - 1
    RasterPixel(&img.img, 5, 2, 2);  // top - 1
    RasterPixel(&img.img, 2, 3, 3);  // left, top
    EXPECT_EQ(1u, ReadPixel(img.img, 7, 8));
    EXPECT_EQ(3u, ReadPixel(img.img, 2, 3));
    EXPECT_TRUE(DrawnPixels(img.img, 2).empty());
}

// Row extents of a curve drawn in mode 0 on black, from cy - span to cy + span.
std::vector<int> HalfWidths(const MEMIMG &img, int cx, int cy, int span)
{
    // Holds one entry per row from cy - span to cy + span, 2 * span + 1 in all: -1 for an empty
    // row, otherwise the half width last - cx.
    std::vector<int> out;
    for (int y = cy - span; y <= cy + span; y++) {
        const VornelTest::RowExtent e = ExtentOfRow(img, y, 0xFFFFFFFF);
        const bool empty = e.first > e.last;
        // Filled shapes must cover each row without gaps and symmetrically about cx; the outline
        // test reads extents itself because its rows have holes.
        EXPECT_TRUE(e.contiguous) << "row " << y;
        if (!empty) {
            EXPECT_EQ(cx - e.first, e.last - cx) << "row " << y << " not centred";
        }
        out.push_back(empty ? -1 : e.last - cx);
    }
    return out;
}

TEST_F(RasterPrimitives, FilledCircleAndEllipseSpans)
{
    ScopedMemImage img(40, 40, 1);
    SetDrawArea(0, 0, 40, 40);
    struct Case {
        const char *what;
        // A negative ry selects RasterCircle. The -6 by 3 case must match 6 by 3 exactly.
        int rx, ry; // ry < 0: circle of radius rx
        std::vector<int> halfWidths; // rows cy - n .. cy + n; -1 for an empty row
    } cases[] = {
        {"radius 10", 10, -1, {3, 5, 6, 7, 8, 9, 9, 10, 10, 10, 10, 10, 10, 10, 9, 9, 8, 7, 6, 5, 3}},
        {"radius 1", 1, -1, {-1, 0, 1, 0, -1}},
        {"radius 0", 0, -1, {-1, 0, -1}},
        {"ellipse 6 by 3", 6, 3, {-1, 1, 4, 6, 6, 6, 4, 1, -1}},
        {"ellipse 5 by 1", 5, 1, {-1, 0, 5, 0, -1}},
        {"ellipse -6 by 3", -6, 3, {-1, 1, 4, 6, 6, 6, 4, 1, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FillImage(img.img, 0);
        if (c.ry < 0)
            RasterCircle(&img.img, 20, 20, c.rx, 0xFFFFFFFF, 1);
        else
            RasterEllipse(&img.img, 20, 20, c.rx, c.ry, 0xFFFFFFFF, 1);
        // Each table has an odd length, so for example 21 entries give span 10 and rows 10..30
        // around cy 20.
        const int span = (int)c.halfWidths.size() / 2;
        EXPECT_EQ(c.halfWidths, HalfWidths(img.img, 20, 20, span));
    }
}

TEST_F(RasterPrimitives, OutlineShapes)
{
    ScopedMemImage img(40, 40, 1);
    SetDrawArea(0, 0, 40, 40);

    // The outline of radius 10 has the disc's extent on every row.
    FillImage(img.img, 0);
    // The outline of radius 10 must reach the same outer columns as the disc of radius 10 on every
    // one of its 21 rows.
    RasterCircle(&img.img, 20, 20, 10, 0xFFFFFFFF, 0);
    const int discHalf[] = {3, 5, 6, 7, 8, 9, 9, 10, 10, 10, 10, 10, 10, 10, 9, 9, 8, 7, 6, 5, 3};
    for (int i = 0; i < 21; i++) {
        const VornelTest::RowExtent e = ExtentOfRow(img.img, 10 + i, 0xFFFFFFFF);
        EXPECT_EQ(20 - discHalf[i], e.first) << "row " << 10 + i;
        EXPECT_EQ(20 + discHalf[i], e.last) << "row " << 10 + i;
    }

    FillImage(img.img, 0);
    RasterEllipse(&img.img, 20, 20, 3, 6, 0xFFFFFFFF, 0);
    for (int y = 14; y <= 26; y++) {
        const VornelTest::RowExtent e = ExtentOfRow(img.img, y, 0xFFFFFFFF);
        // The top and bottom rows of the 3 by 6 outline span 18..22. Rows 17..23 reach 17..23 but
        // the centre column stays black, which shows the shape is hollow, and rows 13 and 27 stay
        // empty.
        if (y == 14 || y == 26) {
            EXPECT_EQ(18, e.first);
            EXPECT_EQ(22, e.last);
        } else if (y >= 17 && y <= 23) {
            EXPECT_EQ(17, e.first) << y;
            EXPECT_EQ(23, e.last) << y;
            EXPECT_EQ(0u, ReadPixel(img.img, 20, y)) << y;
        }
    }
    EXPECT_TRUE(IsRowEmpty(img.img, 13));
    EXPECT_TRUE(IsRowEmpty(img.img, 27));

    FillImage(img.img, 0x00010203);
    // Ellipses with a zero radius draw nothing, outline or filled, so all 40 * 40 = 1600 pixels
    // keep 0x00010203.
    RasterEllipse(&img.img, 20, 20, 0, 5, 0xFFFFFFFF, 0);
    RasterEllipse(&img.img, 20, 20, 5, 0, 0xFFFFFFFF, 1);
    EXPECT_EQ(1600u, DrawnPixels(img.img, 0x00010203).size());
}

TEST_F(RasterPrimitives, AdditiveCurvesCountTheirHits)
{
    ScopedMemImage img(24, 24, 1);
    SetDrawArea(0, 0, 24, 24);
    // Additive mode makes repeated hits visible, because each plot of the same pixel adds the
    // colour again.
    SetBlend(2, 255);

    // Radius 0 outlines plot the centre four times; a disc adds once.
    FillImage(img.img, 0);
    RasterCircle(&img.img, 5, 5, 0, 0x00000010, 0);
    // 0x10 plotted four times gives 0x40.
    EXPECT_EQ(0x00000040u, ReadPixel(img.img, 5, 5));
    FillImage(img.img, 0);
    RasterCircle(&img.img, 12, 12, 9, 0x00000010, 1);
    RasterEllipse(&img.img, 12, 12, 8, 5, 0x00001000, 1);
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 24; x++) {
            const uint32_t v = ReadPixel(img.img, x, y);
            // Blue only ever comes from the disc and green only from the ellipse. A byte of 0 or
            // exactly one step therefore shows that neither filled shape plots any pixel twice.
            ASSERT_TRUE((v & 0xFF) == 0 || (v & 0xFF) == 0x10) << x << "," << y;
            ASSERT_TRUE((v & 0xFF00) == 0 || (v & 0xFF00) == 0x1000) << x << "," << y;
        }
}

TEST_F(RasterPrimitives, CurvesClipToTheDrawArea)
{
    ScopedMemImage img(30, 30, 0);
    SetDrawArea(10, 10, 20, 20);
    for (int fill = 0; fill <= 1; fill++) {
        FillImage(img.img, 0);
        // The circle centred at x 8 with radius 6 reaches x 14, so part of it falls inside the
        // area; inside > 0 checks that clipping leaves that part drawn.
        RasterCircle(&img.img, 8, 15, 6, 0xFFFF, fill);  // centre left of the area
        RasterEllipse(&img.img, 25, 25, 8, 6, 0xFFFF, fill);
        RasterCircle(&img.img, 0, 0, 4, 0xFFFF, fill);    // wholly outside
        int inside = 0;
        for (int y = 0; y < 30; y++)
            for (int x = 0; x < 30; x++)
                if (ReadPixel(img.img, x, y) == 0xFFFF) {
                    ASSERT_TRUE(x >= 10 && x < 20 && y >= 10 && y < 20) << x << "," << y;
                    inside++;
                }
        EXPECT_GT(inside, 0) << "fill " << fill;
    }
}

// A draw area left over from a larger target (here the 640 by 480 default)
// must not let any kernel write outside the view.
TEST_F(RasterPrimitives, StaleDrawAreaStaysInsideTheView)
{
    // No SetDrawArea call happens here. The view is 6 by 5 pixels at (2,3) inside a 12-pixel-wide
    // image whose pitch is 64 bytes, and the kernels must keep every write inside it.
    for (int kind = 0; kind <= 1; kind++) {
        SCOPED_TRACE(kind);
        const int pitch = 64, rows = 12;
        std::vector<uint8_t> buffer(pitch * rows, 0xCD);
        MEMIMG whole = {}, view = {};
        ASSERT_EQ(0, SetupMemImage(&whole, 12, rows, pitch, 0, kind, 0, 0, 0, buffer.data()));
        ShareMemImageRegion(&view, &whole, 2, 3, 6, 5);
        // Converts the view's columns 2..7 into byte offsets for the check below: 2 bytes per
        // pixel for kind 0 and 4 for kind 1.
        const int bytes = kind == 0 ? 2 : 4;
        SetBlend(2, 255);
        // Coordinates here are in view space, so this box and the large curves extend far past
        // every side of the view.
        const int32_t box[4] = {-50, -50, 900, 900};
        const PointListEntry point = {7, 2, 0xFFFFFFFF, 0};
        const SegmentListEntry segment = {-20, -20, 600, 400, 0x1, 0};
        RasterFilledBox(&view, box, 0x10);
        RasterFilledBox(&view, nullptr, 0x10);
        RasterPixel(&view, 6, 1, 0xFFFFFFFF);
        RasterPixelList(&view, &point, 1);
        RasterSegment(&view, 0, 4, 600, 4, 0x1);
        RasterSegmentList(&view, &segment, 1);
        RasterCircle(&view, 3, 2, 100, 0x2, 1);
        RasterCircle(&view, 3, 2, 6, 0x2, 0);
        RasterEllipse(&view, 3, 2, 90, 40, 0x2, 1);
        RasterEllipse(&view, 3, 2, 4, 3, 0x2, 0);
        // Every byte outside the view must keep 0xCD, including bytes beyond the 12-pixel width up
        // to the 64-byte pitch.
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < pitch; x++) {
                const bool inView = y >= 3 && y < 8 && x >= 2 * bytes && x < 8 * bytes;
                if (!inView) {
                    ASSERT_EQ(0xCD, buffer[y * pitch + x]) << "byte " << x << " of row " << y;
                }
            }
        // At least one kernel must have changed the view's first pixel, so the test cannot pass
        // just because nothing was drawn.
        EXPECT_NE(0xCDCDu, ReadPixel(view, 0, 0) & 0xFFFF);
        // The view is freed before the image it was made from. The pixel buffer belongs to the
        // vector.
        FreeMemImage(&view);
        FreeMemImage(&whole);
    }
}

TEST_F(RasterPrimitives, PixelListStoresRawColours)
{
    ScopedMemImage img(6, 6, 0);
    FillImage(img.img, 0);
    SetDrawArea(1, 1, 5, 5);
    // Half-strength additive mode with bright black: if the pixel list applied this state, the
    // stored values would not equal the raw colours.
    SetBlend(2, 128, 0x000000);
    const PointListEntry points[] = {{1, 1, 0x1234, 9}, {4, 4, 0xABCD5678, 0}, {5, 1, 0xFFFF, 0}, {0, 3, 0xFFFF, 0}};
    RasterPixelList(&img.img, points, 4);
    EXPECT_EQ(0x1234u, ReadPixel(img.img, 1, 1));
    EXPECT_EQ(0x5678u, ReadPixel(img.img, 4, 4));
    // (5,1) lies on the excluded right edge and (0,3) left of the area, so only two of the four
    // points are stored. On this 16-bit image 0xABCD5678 keeps its low half.
    EXPECT_EQ(2u, 36u - DrawnPixels(img.img, 0).size());
}

} // namespace
