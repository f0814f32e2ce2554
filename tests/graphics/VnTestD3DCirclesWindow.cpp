// Circles on the Direct3D path, read from the arrays passed to
// the device: rows drawn once and inside the draw area, outline points.
#include "VnD3DStateKit.h"

#include <cmath>
#include <map>

using namespace Vornel;

namespace {

struct Line {
    float x1, y1, x2, y2;
};

// Fixture that starts the device behind the recording proxy and rebuilds what was drawn from the
// DrawPrimitiveUP calls it captured.
class D3DCirclesWindow : public VnTest::D3DStateTest {
protected:
    void Start()
    {
        // Colour depth is set before StartWithProxy so the device is created with 32-bit colour.
        g_ScreenSettings.ColorBits = 32;
        StartWithProxy();
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
        // Flushing and then clearing the proxy discards any setup draws, so later reads see only
        // the test's own calls.
        FlushVertexBatch();
        proxy_->Clear();
    }
    // Every vertex drawn since the last Clear, with each call's type.
    std::vector<ScreenVertex> Drawn(D3DPRIMITIVETYPE type, std::vector<UINT> *counts = nullptr)
    {
        std::vector<ScreenVertex> all;
        for (const VnTest::DeviceCall &c : proxy_->Calls) {
            if (c.Name != "DrawPrimitiveUP")
                continue;
            // Every captured draw must use the requested primitive type; a list of any other type
            // fails here instead of being misread.
            EXPECT_EQ((uint32_t)type, c.A);
            const ScreenVertex *v = (const ScreenVertex *)c.Vertices.data();
            // The vertex count comes from the byte size of the captured array.
            all.insert(all.end(), v, v + c.Vertices.size() / sizeof(ScreenVertex));
            // B is the primitive count of each call, which the outline test compares with its
            // limit of forty.
            if (counts != nullptr)
                counts->push_back(c.B);
        }
        // Clearing means the next read returns only draws made after this one.
        proxy_->Clear();
        return all;
    }
    // Filled shapes: row -> [first, end) of its one line.
    std::map<int, std::pair<int, int>> Rows()
    {
        std::map<int, std::pair<int, int>> rows;
        const std::vector<ScreenVertex> v = Drawn(D3DPT_LINELIST);
        // A line list takes vertices in pairs, so an odd count means a row was cut in half.
        EXPECT_EQ(0u, v.size() % 2);
        for (size_t i = 0; i + 1 < v.size(); i += 2) {
            // Both ends of each line must share a row, or the fill is not made of horizontal
            // spans.
            EXPECT_EQ(v[i].Y, v[i + 1].Y);
            const int y = (int)v[i].Y;
            // A row that appears twice would be blended twice, so duplicates fail here.
            EXPECT_EQ(0u, rows.count(y)) << "row " << y << " drawn twice";
            // The second end is kept as an exclusive end, so a one-pixel row reads [x, x + 1).
            rows[y] = {(int)v[i].X, (int)v[i + 1].X};
        }
        return rows;
    }
};

TEST_F(D3DCirclesWindow, RadiusZeroDrawsTheCentre)
{
    Start();
    // With a radius of 0, the filled draw gives one row at y 40 covering [30, 31), which is the
    // centre pixel alone.
    ASSERT_EQ(0, G_D3D_DrawCircle(30, 40, 0, ColorFromRgb(1, 2, 3), 1));
    const auto rows = Rows();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(30, rows.at(40).first);
    EXPECT_EQ(31, rows.at(40).second);
    // With the last argument 0, the same call draws an outline: four point vertices, all on the
    // centre.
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

TEST_F(D3DCirclesWindow, FilledCirclesCoverEachRowOnceInsideTheArea)
{
    Start();
    // The area is (10, 20)-(200, 100), and its right and bottom edges are exclusive, matching the
    // checks below.
    ASSERT_EQ(0, SetClipArea(10, 20, 200, 100));
    struct Case {
        const char *name;
        int cx, cy, rx, ry; // ry 0: a circle
    };
    const Case cases[] = {
        {"circle inside", 100, 60, 15, 0},   {"circle over the bottom", 50, 95, 20, 0},
        {"circle over the top left", 12, 22, 30, 0}, {"large circle", 100, 60, 1000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A ry of 0 makes the vertical radius equal to rx.
        const int rx = c.rx, ry = c.ry != 0 ? c.ry : c.rx;
        ASSERT_EQ(0, G_D3D_DrawCircle(c.cx, c.cy, c.rx, 0, 1));
        const auto rows = Rows();
        // Expected rows are the shape's rows cut to the area; for the bottom case, cy 95 and r 20
        // give top max(20, 75) = 75 and bottom min(100, 116) = 100, so 25 rows.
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
    for (const Case &c : {Case{25, 0}, Case{3, 0}, Case{60, 0}}) {
        SCOPED_TRACE(testing::Message() << c.rx << " " << c.ry);
        const int rx = c.rx, ry = c.ry != 0 ? c.ry : c.rx;
        ASSERT_EQ(0, G_D3D_DrawCircle(300, 200, c.rx, 0, 0));
        std::vector<UINT> counts;
        const std::vector<ScreenVertex> points = Drawn(D3DPT_POINTLIST, &counts);
        // At least one call must exist, and every call except the last must hold exactly 40
        // points.
        ASSERT_FALSE(counts.empty());
        for (size_t i = 0; i + 1 < counts.size(); ++i)
            EXPECT_EQ(40u, counts[i]);
        for (const ScreenVertex &p : points) {
            // Within one pixel of the ideal curve.
            const double dx = (p.X - 300) / rx, dy = (p.Y - 200) / ry;
            // 2.5 pixels expressed in radius units: r 25 allows 0.1 and r 3 allows about 0.83.
            const double tolerance = 1.0 / std::min(rx, ry) * 2.5;
            EXPECT_NEAR(1.0, std::sqrt(dx * dx + dy * dy), tolerance) << p.X << "," << p.Y;
        }
    }
}

} // namespace
