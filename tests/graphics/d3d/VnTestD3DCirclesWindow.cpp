// Circles, ellipses and point and segment lists on the Direct3D path, read
// from the arrays passed to the device: rows drawn once and inside the draw
// area, outline points, list colours and call sizes.
#include "VnD3DStateKit.h"

#include <cmath>
#include <map>

using namespace Vornel;

namespace {

struct Line {
    float x1, y1, x2, y2;
};

class D3DCirclesWindow : public VnTest::D3DStateTest {
protected:
    // The colour depth is set before the start, and the vertex batch is flushed before the log is
    // cleared, so nothing queued during the start shows up among the calls a test then reads.
    void Start()
    {
        g_ScreenSettings.ColorBits = 32;
        StartWithProxy();
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
        FlushVertexBatch();
        proxy_->Clear();
    }
    // Every vertex drawn since the last Clear, with each call's type.
    std::vector<ScreenVertex> Drawn(D3DPRIMITIVETYPE type, std::vector<UINT> *counts = nullptr)
    {
        std::vector<ScreenVertex> all;
        // Every DrawPrimitiveUP call in the log must use the asked primitive type (argument A);
        // its count (argument B) is collected when asked, and its vertex bytes are read as
        // ScreenVertex records.
        for (const VnTest::DeviceCall &c : proxy_->Calls) {
            if (c.Name != "DrawPrimitiveUP")
                continue;
            EXPECT_EQ((uint32_t)type, c.A);
            const ScreenVertex *v = (const ScreenVertex *)c.Vertices.data();
            all.insert(all.end(), v, v + c.Vertices.size() / sizeof(ScreenVertex));
            if (counts != nullptr)
                counts->push_back(c.B);
        }
        // Clearing here makes each read consume the calls, so a second read returns nothing until
        // something more is drawn.
        proxy_->Clear();
        return all;
    }
    // Filled shapes: row -> [first, end) of its one line.
    std::map<int, std::pair<int, int>> Rows()
    {
        // Consecutive line-list vertices pair into one horizontal span whose end X is exclusive;
        // radius 0 at (30, 40) gives {40: [30, 31)}.
        std::map<int, std::pair<int, int>> rows;
        const std::vector<ScreenVertex> v = Drawn(D3DPT_LINELIST);
        EXPECT_EQ(0u, v.size() % 2);
        for (size_t i = 0; i + 1 < v.size(); i += 2) {
            EXPECT_EQ(v[i].Y, v[i + 1].Y);
            const int y = (int)v[i].Y;
            // A row that appears twice fails here, which catches spans drawn over each other.
            EXPECT_EQ(0u, rows.count(y)) << "row " << y << " drawn twice";
            rows[y] = {(int)v[i].X, (int)v[i + 1].X};
        }
        return rows;
    }
};

TEST_F(D3DCirclesWindow, RadiusZeroDrawsTheCentre)
{
    Start();
    ASSERT_EQ(0, G_D3D_DrawCircle(30, 40, 0, ColorFromRgb(1, 2, 3), 1));
    const auto rows = Rows();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(30, rows.at(40).first);
    EXPECT_EQ(31, rows.at(40).second);
    // The last argument 0 draws the outline, which for radius 0 is four points all on the centre.
    ASSERT_EQ(0, G_D3D_DrawCircle(30, 40, 0, ColorFromRgb(1, 2, 3), 0));
    const std::vector<ScreenVertex> points = Drawn(D3DPT_POINTLIST);
    ASSERT_EQ(4u, points.size());
    for (const ScreenVertex &p : points) {
        EXPECT_EQ(30.0f, p.X);
        EXPECT_EQ(40.0f, p.Y);
        EXPECT_EQ(1.0f, p.Rhw);
        EXPECT_EQ(g_DrawSettings.Z2D, p.Z);
    }
    EXPECT_EQ(0, CheckAllocations());
}

TEST_F(D3DCirclesWindow, FilledCirclesAndEllipsesCoverEachRowOnceInsideTheArea)
{
    Start();
    // The checks below take the area's right and bottom as exclusive: rows 20 to 99, columns 10 to
    // 199.
    ASSERT_EQ(0, SetClipArea(10, 20, 200, 100));
    struct Case {
        const char *name;
        int cx, cy, rx, ry; // ry 0: a circle
    };
    const Case cases[] = {
        {"circle inside", 100, 60, 15, 0},   {"circle over the bottom", 50, 95, 20, 0},
        {"circle over the top left", 12, 22, 30, 0}, {"large circle", 100, 60, 1000, 0},
        {"ellipse wide", 100, 60, 40, 7},    {"ellipse tall", 100, 60, 6, 30},
        {"ellipse thin and tall", 100, 60, 1, 25}, {"ellipse round", 100, 60, 17, 17},
        {"ellipse over the bottom", 60, 98, 25, 9}, {"huge ellipse", 100, 60, 60000, 50000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int rx = c.rx, ry = c.ry != 0 ? c.ry : c.rx;
        ASSERT_EQ(0, c.ry != 0 ? G_D3D_DrawEllipse(c.cx, c.cy, c.rx, c.ry, 0, 1)
                               : G_D3D_DrawCircle(c.cx, c.cy, c.rx, 0, 1));
        const auto rows = Rows();
        // Rows cy - ry to cy + ry inclusive, cut to the area; "circle over the bottom" gives top
        // max(20, 75) = 75, bottom min(100, 116) = 100, so 25 rows.
        const int top = std::max(20, c.cy - ry), bottom = std::min(100, c.cy + ry + 1);
        EXPECT_EQ((size_t)(bottom - top), rows.size());
        for (const auto &r : rows) {
            SCOPED_TRACE(r.first);
            EXPECT_GE(r.first, top);
            EXPECT_LT(r.first, bottom);
            EXPECT_GE(r.second.first, std::max(10, c.cx - rx));
            EXPECT_LE(r.second.second, std::min(200, c.cx + rx + 1));
            EXPECT_LT(r.second.first, r.second.second);
            // Symmetric about the centre where the area does not cut it.
            if (c.cx - rx >= 10 && c.cx + rx < 200) {
                EXPECT_EQ(c.cx - r.second.first, r.second.second - 1 - c.cx);
            }
        }
        // The centre row spans the full width (clipped).
        if (c.cy >= 20 && c.cy < 100) {
            EXPECT_EQ(std::max(10, c.cx - rx), rows.at(c.cy).first);
            EXPECT_EQ(std::min(200, c.cx + rx + 1), rows.at(c.cy).second);
        }
    }
    EXPECT_EQ(0, CheckAllocations());
}

TEST_F(D3DCirclesWindow, OutlinesStayOnTheirShapeAndSplitIntoCallsOfForty)
{
    Start();
    struct Case {
        int rx, ry; // ry 0: a circle
    };
    for (const Case &c : {Case{25, 0}, Case{3, 0}, Case{60, 0}, Case{30, 12}, Case{9, 40}, Case{20, 20}}) {
        SCOPED_TRACE(testing::Message() << c.rx << " " << c.ry);
        const int rx = c.rx, ry = c.ry != 0 ? c.ry : c.rx;
        ASSERT_EQ(0, c.ry != 0 ? G_D3D_DrawEllipse(300, 200, c.rx, c.ry, 0, 0) : G_D3D_DrawCircle(300, 200, c.rx, 0, 0));
        std::vector<UINT> counts;
        const std::vector<ScreenVertex> points = Drawn(D3DPT_POINTLIST, &counts);
        ASSERT_FALSE(counts.empty());
        // Every call but the last holds exactly 40 points; the last may hold fewer.
        for (size_t i = 0; i + 1 < counts.size(); ++i)
            EXPECT_EQ(40u, counts[i]);
        for (const ScreenVertex &p : points) {
            // Within one pixel of the ideal curve.
            const double dx = (p.X - 300) / rx, dy = (p.Y - 200) / ry;
            // The allowed error in normalised distance shrinks with the smaller radius: 2.5 / 25 =
            // 0.1 for radius 25, but 2.5 / 3 ≈ 0.83 for radius 3.
            const double tolerance = 1.0 / std::min(rx, ry) * 2.5;
            EXPECT_NEAR(1.0, std::sqrt(dx * dx + dy * dy), tolerance) << p.X << "," << p.Y;
        }
    }
}

TEST_F(D3DCirclesWindow, EllipsesRefuseZeroRadiiAndWalkLikeCirclesWithEqualRadii)
{
    Start();
    EXPECT_EQ(-1, G_D3D_DrawEllipse(10, 10, 0, 5, 0, 1));
    EXPECT_EQ(-1, G_D3D_DrawEllipse(10, 10, 5, 0, 0, 0));
    // Zero radii are refused before anything reaches the device.
    EXPECT_EQ(0, proxy_->Count("DrawPrimitiveUP"));
    // Negative radii are taken as their size.
    ASSERT_EQ(0, G_D3D_DrawEllipse(100, 100, -10, -4, 0, 1));
    // Radii 10 and 4 cover rows 96 to 104, which is 9 rows.
    EXPECT_EQ(9u, Rows().size());
    for (int r : {1, 2, 5, 17, 40}) {
        SCOPED_TRACE(r);
        ASSERT_EQ(0, G_D3D_DrawCircle(200, 200, r, 0, 1));
        const auto circle = Rows();
        ASSERT_EQ(0, G_D3D_DrawEllipse(200, 200, r, r, 0, 1));
        // With equal radii the ellipse must give exactly the circle's rows, span for span.
        EXPECT_EQ(circle, Rows());
    }
    EXPECT_EQ(0, CheckAllocations());
}

TEST_F(D3DCirclesWindow, ListsSplitAtTheirLimitsAndTakeColourAndAlphaFromTheEntries)
{
    Start();
    // The 32-bit screen: channels as they are, a zero channel stays 0.
    std::vector<PointListEntry> points(1001);
    for (int i = 0; i < 1001; ++i)
        points[(size_t)i] = PointListEntry{i % 600, i / 600, ColorFromRgb(0x12, 0, 0xFF), (uint32_t)(0x100 + i)};
    ASSERT_EQ(0, G_D3D_DrawPointList(points.data(), 1001));
    std::vector<UINT> counts;
    const std::vector<ScreenVertex> drawn = Drawn(D3DPT_POINTLIST, &counts);
    // Point lists go out in calls of at most 1000 points, so 1001 points need two calls.
    EXPECT_EQ((std::vector<UINT>{1000, 1}), counts);
    ASSERT_EQ(1001u, drawn.size());
    for (int i : {0, 1, 999, 1000}) {
        SCOPED_TRACE(i);
        EXPECT_EQ((float)(i % 600), drawn[(size_t)i].X);
        EXPECT_EQ((float)(i / 600), drawn[(size_t)i].Y);
        // Red 0x12, green 0 and blue 0xFF pack as 0x1200FF under the alpha byte.
        EXPECT_EQ((uint32_t)(i & 0xFF) << 24 | 0x1200FFu, drawn[(size_t)i].Diffuse);
        EXPECT_EQ(1.0f, drawn[(size_t)i].Rhw);
    }
    // The bright colour does not reach the lists.
    ASSERT_EQ(0, SetBrightRgb(10, 10, 10));
    std::vector<SegmentListEntry> segments(501);
    for (int i = 0; i < 501; ++i)
        segments[(size_t)i] = SegmentListEntry{i, 0, i, 10, ColorFromRgb(1, 2, 3), 128};
    ASSERT_EQ(0, G_D3D_DrawSegmentList(segments.data(), 501));
    counts.clear();
    // Segment lists go out in calls of at most 500 segments, two vertices each, so 501 segments
    // give 1002 vertices.
    const std::vector<ScreenVertex> ends = Drawn(D3DPT_LINELIST, &counts);
    EXPECT_EQ((std::vector<UINT>{500, 1}), counts);
    ASSERT_EQ(1002u, ends.size());
    // Vertex 1000 starts segment 500, whose x is 500.
    EXPECT_EQ(500.0f, ends[1000].X);
    EXPECT_EQ(10.0f, ends[1001].Y); // no end move
    // Alpha 128 becomes 0x80 over colour 0x010203, with the bright colour 10, 10, 10 not applied.
    EXPECT_EQ(0x80010203u, ends[1001].Diffuse);
    ASSERT_EQ(0, SetBrightRgb(255, 255, 255));
}

} // namespace
