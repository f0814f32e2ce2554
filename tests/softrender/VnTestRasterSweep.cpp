// Every primitive kernel against the reference model, over all blend modes,
// both colour kinds, several parameters, bright colours and draw areas.
#include <functional>
#include <string>
#include <vector>

#include "VnSoftRenderTestUtil.h"

using namespace Vornel;
using VornelRef::RefImage;
using VornelRef::RefState;
using VornelTest::ReadPixel;
using VornelTest::WritePixel;

namespace {

// The 32 x 24 target size that the clips, points and segments below are placed against; for
// example, point (32, 5) and point (8, 24) each sit one pixel past an edge.
const int W = 32, H = 24;

struct Clip {
    int left, top, right, bottom;
};
// Each clip is passed to the engine's draw area and to RefState as left, top, right, bottom. The
// pixel-list reference treats right and bottom as exclusive, so {9, 0, W, 1} leaves a single row.
const Clip CLIPS[] = {
    {0, 0, W, H},
    {5, 4, 27, 19},
    {0, 7, 13, H},
    {9, 0, W, 1},
};
const int MODES[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
// Each edge value 0, 1, 254 and 255 appears, plus two values in between.
const int PARAMS[] = {0, 1, 100, 128, 254, 255};
const uint32_t BRIGHTS[] = {0x00FFFFFF, 0xFFFFFFFF, 0x00FFFFFE, 0x00804020};

// Draws one primitive on the engine image and on the reference.
struct Shape {
    // Used in failure messages only; several shapes share a name.
    std::string name;
    // Draws the primitive with the raster kernel on the engine image, in the colour given.
    std::function<void(MEMIMG *, uint32_t)> engine;
    // Draws the same primitive on the reference image under the matching state, with the same
    // colour.
    std::function<void(RefImage &, const RefState &, uint32_t)> reference;
};

// Gives each pixel a scrambled value from its coordinates, so a kernel that reads or writes the
// wrong pixel tends to differ from the reference.
uint32_t Background(int kind, int x, int y)
{
    uint32_t v = (uint32_t)(x * 2654435761u) ^ (uint32_t)(y * 40503u) ^ 0x9E3779B9u;
    v ^= v >> 13;
    v *= 0x85EBCA6Bu;
    v ^= v >> 16;
    // Kind 0 keeps only the low 16 bits, because its pixels hold 16-bit values.
    return kind == 0 ? (v & 0xFFFF) : v;
}

class RasterSweep : public VornelTest::SoftRenderTest {
protected:
    // Runs every shape under every draw state and stops at the first mismatch.
    void Sweep(const std::vector<Shape> &shapes)
    {
        for (int kind = 0; kind <= 1; kind++) {
            // Three colours per kind. Per shape and kind this gives 4 clips x 14 modes x 6 params
            // x 4 brights x 3 colours = 4032 runs.
            const uint32_t colours[] = {kind == 0 ? 0xFFFFu : 0xFFFFFFFFu, kind == 0 ? 0x8A51u : 0x12C07F31u,
                                        kind == 0 ? 0x0000u : 0xFF000000u};
            // One target image per kind, reused by every run. RunOne repaints it fully first, so
            // no run sees an earlier one's pixels.
            VornelTest::ScopedMemImage target(W, H, kind);
            for (const Clip &clip : CLIPS)
                for (int mode : MODES)
                    for (int param : PARAMS)
                        for (uint32_t bright : BRIGHTS)
                            for (uint32_t colour : colours)
                                for (const Shape &shape : shapes)
                                    if (!RunOne(target.img, kind, clip, mode, param, bright, colour, shape))
                                        return;
        }
    }

private:
    // Paints the same background on both images, gives the engine and the reference the same
    // state, draws the shape on each, and compares every pixel. It reports only the first
    // differing pixel and returns false, which ends the whole sweep, including the other kind.
    bool RunOne(MEMIMG &img, int kind, const Clip &clip, int mode, int param, uint32_t bright, uint32_t colour,
                const Shape &shape)
    {
        RefImage ref{kind, W, H, std::vector<uint32_t>(W * H)};
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                WritePixel(img, x, y, ref.At(x, y) = Background(kind, x, y));
        SetDrawArea(clip.left, clip.top, clip.right, clip.bottom);
        SetBlend(mode, param, bright);
        // Must carry the same values just given to SetDrawArea and SetBlend, or the two sides are
        // drawn under different states.
        const RefState st{mode, param, bright, clip.left, clip.top, clip.right, clip.bottom};
        shape.engine(&img, colour);
        shape.reference(ref, st, colour);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                if (ReadPixel(img, x, y) != ref.At(x, y)) {
                    // Prints every swept value, so the failing case can be rerun alone.
                    ADD_FAILURE() << shape.name << ": kind " << kind << " mode " << mode << " p " << param
                                  << std::hex << " bright 0x" << bright << " colour 0x" << colour << std::dec
                                  << " clip (" << clip.left << "," << clip.top << "," << clip.right << ","
                                  << clip.bottom << ") pixel (" << x << "," << y << ") got 0x" << std::hex
                                  << ReadPixel(img, x, y) << " want 0x" << ref.At(x, y);
                    return false;
                }
        return true;
    }
};

TEST_F(RasterSweep, FilledBoxes)
{
    std::vector<Shape> shapes;
    // The rectangles are given corner-reversed, spilling past every edge, partly past the right
    // and bottom, partly past the left, zero-width, and as single rows.
    const int32_t rects[][4] = {
        {3, 2, 20, 15}, {20, 15, 3, 2}, {-5, -3, 40, 30}, {28, 20, 35, 30}, {-4, 10, 2, 12},
        {10, 10, 10, 20}, {7, 0, 12, 1}, {0, 5, 31, 6},
    };
    for (const auto &r : rects) {
        // The pointer points into rects, which outlives the lambdas because Sweep finishes before
        // this function returns.
        const int32_t *rp = r;
        shapes.push_back({"box", [rp](MEMIMG *img, uint32_t c) { RasterFilledBox(img, rp, c); },
                          [rp](RefImage &ref, const RefState &st, uint32_t c) { VornelRef::RefFilledBox(ref, st, rp, c); }});
    }
    // Both sides get a null rectangle, so they must agree on that case.
    shapes.push_back({"whole box", [](MEMIMG *img, uint32_t c) { RasterFilledBox(img, nullptr, c); },
                      [](RefImage &ref, const RefState &st, uint32_t c) { VornelRef::RefFilledBox(ref, st, nullptr, c); }});
    Sweep(shapes);
}

TEST_F(RasterSweep, PixelsAndPixelLists)
{
    // The points cover the target's corners, the second clip's first pixel (5, 4) and last pixel
    // (26, 18), its excluded edge (27, 19) and the pixel before it (4, 3), points just off the
    // target, and (12, 0), which lies on the one-row clip.
    static const int points[][2] = {{0, 0}, {31, 23}, {5, 4}, {26, 18}, {27, 19}, {4, 3}, {-1, 5}, {32, 5}, {8, 24}, {12, 0}};
    std::vector<Shape> shapes;
    for (const auto &p : points) {
        const int x = p[0], y = p[1];
        shapes.push_back({"pixel", [x, y](MEMIMG *img, uint32_t c) { RasterPixel(img, x, y, c); },
                          [x, y](RefImage &ref, const RefState &st, uint32_t c) { VornelRef::RefPixel(ref, st, x, y, c); }});
    }
    // The list stores raw colours whatever the draw state.
    shapes.push_back({"pixel list",
                      [](MEMIMG *img, uint32_t c) {
                          std::vector<PointListEntry> list;
                          for (const auto &p : points)
                              list.push_back({p[0], p[1], c ^ (uint32_t)p[0], 0});
                          RasterPixelList(img, list.data(), (int32_t)list.size());
                      },
                      [](RefImage &ref, const RefState &st, uint32_t c) {
                          // Writes c ^ x only inside the clip. For c = 0x8A51 at (31, 23), the
                          // value is 0x8A4E under the full clip and nothing under {5, 4, 27, 19}.
                          for (const auto &p : points)
                              if (p[0] >= st.left && p[0] < st.right && p[1] >= st.top && p[1] < st.bottom)
                                  ref.At(p[0], p[1]) = ref.kind == 0 ? ((c ^ (uint32_t)p[0]) & 0xFFFF) : (c ^ (uint32_t)p[0]);
                      }});
    Sweep(shapes);
}

// The segments run in both directions, as a single point, fully off the left, crossing whole
// edges, vertical, horizontal, and at shallow and steep slopes.
const int SEGMENTS[][4] = {
    {0, 0, 31, 23}, {31, 23, 0, 0},  {-10, 5, 40, 9},  {3, -8, 20, 40}, {30, 2, 1, 21}, {2, 21, 30, 2},
    {6, 6, 6, 6},   {-20, 3, -2, 9}, {16, -5, 16, 30}, {-5, 12, 50, 12}, {0, 0, 4, 2}, {10, 10, 13, 13},
    {40, -6, -9, 30}, {25, 20, 26, 40},
};

TEST_F(RasterSweep, SegmentsAndSegmentLists)
{
    std::vector<Shape> shapes;
    for (const auto &s : SEGMENTS) {
        const int *sp = s;
        shapes.push_back({"segment", [sp](MEMIMG *img, uint32_t c) { RasterSegment(img, sp[0], sp[1], sp[2], sp[3], c); },
                          [sp](RefImage &ref, const RefState &st, uint32_t c) {
                              VornelRef::RefSegment(ref, st, sp[0], sp[1], sp[2], sp[3], c);
                          }});
    }
    // Every entry takes colour c. The reference draws the segments one after another under the
    // full draw state, so where segments overlap, later ones are drawn over earlier ones.
    shapes.push_back({"segment list",
                      [](MEMIMG *img, uint32_t c) {
                          std::vector<SegmentListEntry> list;
                          for (const auto &s : SEGMENTS)
                              list.push_back({s[0], s[1], s[2], s[3], c, 0});
                          RasterSegmentList(img, list.data(), (int32_t)list.size());
                      },
                      [](RefImage &ref, const RefState &st, uint32_t c) {
                          for (const auto &s : SEGMENTS)
                              VornelRef::RefSegment(ref, st, s[0], s[1], s[2], s[3], c);
                      }});
    Sweep(shapes);
}

TEST_F(RasterSweep, CirclesAndEllipses)
{
    struct Curve {
        int cx, cy, rx, ry; // ry < 0 marks a circle of radius rx
    } curves[] = {
        {16, 12, 0, -1}, {16, 12, 1, -1}, {16, 12, 7, -1}, {3, 4, 9, -1}, {30, 20, 6, -1}, {-4, 12, 8, -1},
        {16, 12, 40, -1}, {16, 12, 6, 3}, {16, 12, 3, 6}, {16, 12, 5, 1}, {16, 12, -6, 3}, {16, 12, 0, 3},
        {2, 22, 12, 7}, {28, 3, 4, 11}, {16, 12, 13, 13},
    };
    std::vector<Shape> shapes;
    for (const Curve &cv : curves)
        for (int fill = 0; fill <= 1; fill++) {
            if (cv.ry < 0)
                shapes.push_back({fill ? "disc" : "circle",
                                  [cv, fill](MEMIMG *img, uint32_t c) { RasterCircle(img, cv.cx, cv.cy, cv.rx, c, fill); },
                                  [cv, fill](RefImage &ref, const RefState &st, uint32_t c) {
                                      VornelRef::RefCircle(ref, st, cv.cx, cv.cy, cv.rx, c, fill);
                                  }});
            else
                shapes.push_back({fill ? "filled ellipse" : "ellipse",
                                  [cv, fill](MEMIMG *img, uint32_t c) { RasterEllipse(img, cv.cx, cv.cy, cv.rx, cv.ry, c, fill); },
                                  [cv, fill](RefImage &ref, const RefState &st, uint32_t c) {
                                      VornelRef::RefEllipse(ref, st, cv.cx, cv.cy, cv.rx, cv.ry, c, fill);
                                  }});
        }
    Sweep(shapes);
}

} // namespace
