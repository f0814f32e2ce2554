// Triangle rasteriser set-up: refusals, fixed-point vertices, texture
// gradients, the two edge walkers, the first span and the choice of the
// kernel family.
#include "softrender/VnTriangleInternal.h"

namespace Vornel {

namespace {

// Beyond these the 14.18 arithmetic wraps: a source this large lets a
// negative u pass the unsigned bound, and vertices this far out give row
// counts that wrap.
const int32_t TRIANGLE_COORD_MIN = -8192, TRIANGLE_COORD_MAX = 8191;
// SpanFits refuses a triangle whose x or y values spread over 8192 or more; for example, x values
// of -8000 and 500 differ by 8500.
const int32_t TRIANGLE_SPAN_LIMIT = 8192;
const int32_t TRIANGLE_SOURCE_LIMIT = 8192;

// A vertex in 14.18. RasterTriangle puts X and Y at pixel centres (plus half a unit) and U and V
// at texel corners.
struct FixedVertex {
    int32_t X, Y, U, V;
};

bool InRange(int32_t v) { return v >= TRIANGLE_COORD_MIN && v <= TRIANGLE_COORD_MAX; }

// Subtracts the smallest of the three values from the largest. Once InRange has passed, this
// difference is at most 16383, so it cannot overflow.
bool SpanFits(int32_t a, int32_t b, int32_t c)
{
    const int32_t lo = a < b ? (a < c ? a : c) : (b < c ? b : c);
    const int32_t hi = a > b ? (a > c ? a : c) : (b > c ? b : c);
    return hi - lo < TRIANGLE_SPAN_LIMIT;
}

bool VerticesFit(const TriangleVertex *v)
{
    for (int i = 0; i < 3; i++)
        if (!InRange(v[i].X) || !InRange(v[i].Y) || !InRange(v[i].U) || !InRange(v[i].V))
            return false;
    return SpanFits(v[0].X, v[1].X, v[2].X) && SpanFits(v[0].Y, v[1].Y, v[2].Y);
}

// The target must be 5-6-5 or 32-bit with no palette or alpha. A null source means a flat colour
// triangle, which needs no source or blend test.
bool ImagesFit(const MEMIMG *target, const MEMIMG *source, const MEMIMG *blend)
{
    const MemImageBody *tb = target->Body;
    if (tb->PaletteFlag == 1 || tb->AlphaFlag == 1)
        return false;
    if (tb->Kind != MEMIMG_KIND_RGB565 && tb->Kind != MEMIMG_KIND_RGB32)
        return false;
    if (!source)
        return true;
    if (source->Body->Kind != tb->Kind)
        return false;
    if (source->Width >= TRIANGLE_SOURCE_LIMIT || source->Height >= TRIANGLE_SOURCE_LIMIT)
        return false;
    // The blend image is read at texel positions with no test of its own.
    return !blend || (blend->Width >= source->Width && blend->Height >= source->Height);
}

// Exchange sort of the indices 0, 1, 2 by key, as the walk expects it
// (k0 = k1 > k2 ends as 2, 1, 0).
void SortBy(const int32_t key[3], int order[3])
{
    order[0] = 0, order[1] = 1, order[2] = 2;
    for (int i = 0; i < 2; i++)
        for (int j = i + 1; j < 3; j++)
            if (key[order[i]] > key[order[j]]) {
                const int t = order[i];
                order[i] = order[j];
                order[j] = t;
            }
}

// 14.18 texels per pixel: numerator * 2^18 / det through a double.
int32_t Gradient(int32_t numerator, int32_t det) { return DoubleToInt((double)numerator * 262144.0 / (double)det); }

// Vertices are sorted by x, so a0, the leftmost, becomes the anchor. The plane equations are then
// solved on whole-pixel differences. For a0 (0,0) with u 0, a1 (10,0) with u 10 and a2 (0,10) with
// u 0: det is -100, Ux is 2^18 (one texel per pixel) and Uy is 0.
bool SetGradients(TriangleSetup &s, const FixedVertex *f)
{
    int32_t xs[3], order[3];
    for (int i = 0; i < 3; i++)
        xs[i] = f[i].X;
    SortBy(xs, order);
    const FixedVertex &a0 = f[order[0]], &a1 = f[order[1]], &a2 = f[order[2]];
    const int32_t dx1 = (a1.X - a0.X) / TRIANGLE_ONE, dy1 = (a1.Y - a0.Y) / TRIANGLE_ONE;
    const int32_t du1 = (a1.U - a0.U) / TRIANGLE_ONE, dv1 = (a1.V - a0.V) / TRIANGLE_ONE;
    const int32_t dx2 = (a2.X - a0.X) / TRIANGLE_ONE, dy2 = (a2.Y - a0.Y) / TRIANGLE_ONE;
    const int32_t du2 = (a2.U - a0.U) / TRIANGLE_ONE, dv2 = (a2.V - a0.V) / TRIANGLE_ONE;
    const int32_t det = dx2 * dy1 - dx1 * dy2;
    // A zero det would divide by zero in Gradient, so the whole triangle is refused.
    if (det == 0)
        return false; // collinear or coincident
    s.Ux = Gradient(du2 * dy1 - du1 * dy2, det);
    s.Uy = Gradient(du1 * dx2 - du2 * dx1, det);
    s.Vx = Gradient(dv2 * dy1 - dv1 * dy2, det);
    s.Vy = Gradient(dv1 * dx2 - dv2 * dx1, det);
    // The anchor is the vertex's whole pixel; for example, 5 * 2^18 + 2^17 gives 5.
    s.ax = TriangleWhole((uint32_t)a0.X);
    s.ay = TriangleWhole((uint32_t)a0.Y);
    s.au = a0.U;
    s.av = a0.V;
    return true;
}

// rows counts whole rows from start to end, and step is the x change per row in 14.18. For
// example, 10 rows and an x rise of 20 pixels give a step of 2 * 2^18. Fewer than one row returns
// false, and the caller then draws nothing.
bool MakeSegment(EdgeSegment &seg, int32_t xs, int32_t ys, int32_t xe, int32_t ye)
{
    const int32_t rows = (ye - ys) / TRIANGLE_ONE;
    if (rows <= 0)
        return false;
    seg = EdgeSegment{(uint32_t)xs, (uint32_t)ys, (uint32_t)((xe - xs) / rows), rows};
    return true;
}

// The segment goes in slot 1, which marks it as the walker's last. TriangleWalk ends when a slot-1
// segment runs out.
bool OneSegment(EdgeWalker &w, const FixedVertex &from, const FixedVertex &to)
{
    if (!MakeSegment(w.seg[1], from.X, from.Y, to.X, to.Y))
        return false;
    w.Enter(1);
    return true;
}

// The upper part, top to middle, goes in slot 0 and is walked first. The lower part starts at
// middleX in slot 1.
bool TwoSegments(EdgeWalker &w, const FixedVertex &top, const FixedVertex &middle, int32_t middleX,
                 const FixedVertex &bottom)
{
    if (!MakeSegment(w.seg[0], top.X, top.Y, middle.X, middle.Y) ||
        !MakeSegment(w.seg[1], middleX, middle.Y, bottom.X, bottom.Y))
        return false;
    w.Enter(0);
    return true;
}

// Vertices are sorted by y into top, middle and bottom. A flat top or flat bottom gives each side
// one segment, with the vertex of smaller x on the left. Otherwise one side is the long edge T-B
// and the other bends at M.
bool SetWalkers(TriangleSetup &s, const FixedVertex *f)
{
    int32_t ys[3], order[3];
    for (int i = 0; i < 3; i++)
        ys[i] = f[i].Y;
    SortBy(ys, order);
    const FixedVertex &T = f[order[0]], &M = f[order[1]], &B = f[order[2]];
    if (T.Y == M.Y) { // flat top
        const bool topLeft = T.X <= M.X;
        return OneSegment(s.left, topLeft ? T : M, B) && OneSegment(s.right, topLeft ? M : T, B);
    }
    if (M.Y == B.Y) { // flat bottom
        const bool middleLeft = M.X <= B.X;
        return OneSegment(s.left, T, middleLeft ? M : B) && OneSegment(s.right, T, middleLeft ? B : M);
    }
    // Each slope is x per whole row in 14.18. For T (0,0), M (10,5) and B (0,10), slopeM is 2 *
    // 2^18 and slopeB is 0, so the right side bends.
    const double slopeM = (double)(M.X - T.X) / ((double)(M.Y - T.Y) * (1.0 / 262144.0));
    const double slopeB = (double)(B.X - T.X) / ((double)(B.Y - T.Y) * (1.0 / 262144.0));
    if (slopeM >= slopeB) // the middle vertex lies right of the long edge
        return OneSegment(s.left, T, B) && TwoSegments(s.right, T, M, M.X + 1, B);
    return TwoSegments(s.left, T, M, M.X, B) && OneSegment(s.right, T, B);
}

// The colour is trimmed to the pixel word. Each channel is then replaced through its bright row
// and repacked, and PF::Extra carries the remaining bits over.
template <class PF> uint32_t BrightenFlatColour(uint32_t colour, const int32_t *const rows[3])
{
    colour &= PF::WORD_MASK;
    return PackChannels<PF>(rows[0][ChannelR<PF>(colour)], rows[1][ChannelG<PF>(colour)],
                            rows[2][ChannelB<PF>(colour)]) |
           PF::Extra(colour);
}

// The draw area is stored with right and bottom exclusive, as TriangleWalk compares row <
// areaBottom and d < areaRight.
void TakeTarget(TriangleSetup &s, MEMIMG *target)
{
    const RECT area = DrawAreaWithin(target);
    s.areaLeft = (int32_t)area.left;
    s.areaTop = (int32_t)area.top;
    s.areaRight = (int32_t)area.right;
    s.areaBottom = (int32_t)area.bottom;
    s.target = target->Pixels;
    s.targetPitch = target->Body->Pitch;
}

// Read by RasterTriangleCallCount. It counts refused calls too.
uint32_t g_triangleCalls = 0;

} // namespace

// Every field is cleared first, so a null source leaves a flat set-up. TakeBlendRows runs before
// the null test because flat triangles also read the draw state and bright rows.
void TakeTexelSource(TexelSetup &s, const MEMIMG *source, int useColourKey, const MEMIMG *blend)
{
    s.source = nullptr;
    s.blend = nullptr;
    s.blendPitch = s.sourcePitch = 0;
    s.palette = nullptr;
    s.keyOn = s.hasBlend = s.sourcePalette = s.sourceAlpha = false;
    s.colourKey = 0;
    s.boundU = s.boundV = 0;
    TakeBlendRows(s);
    if (!source)
        return;
    const MemImageBody *sb = source->Body;
    s.source = source->Pixels;
    s.sourcePitch = sb->Pitch;
    // The bounds are 14.18. TriangleWalk compares u and v unsigned, so a negative position wraps
    // to a large value and fails too. For example, a width of 100 gives a bound of 100 * 2^18.
    s.boundU = (uint32_t)source->Width << 18;
    s.boundV = (uint32_t)source->Height << 18;
    s.colourKey = sb->ColorKey;
    s.palette = sb->PaletteBlock;
    s.keyOn = useColourKey != 0;
    s.sourcePalette = sb->PaletteFlag == 1;
    s.sourceAlpha = sb->AlphaFlag == 1;
    if (blend) {
        s.hasBlend = true;
        s.blend = blend->Pixels;
        s.blendPitch = blend->Body->Pitch;
    }
}

uint32_t RasterTriangleCallCount() { return g_triangleCalls; }

void RasterTriangle(MEMIMG *target, const MEMIMG *source, const TriangleVertex *vertices, int useColourKey,
                    const MEMIMG *blend, uint32_t colour)
{
    // The count is raised before any refusal, so a call that draws nothing still counts.
    g_triangleCalls++;
    if (!ImagesFit(target, source, blend) || !VerticesFit(vertices))
        return;
    FixedVertex f[3];
    for (int i = 0; i < 3; i++)
        f[i] = FixedVertex{vertices[i].X * TRIANGLE_ONE + TRIANGLE_ONE / 2,
                           vertices[i].Y * TRIANGLE_ONE + TRIANGLE_ONE / 2, vertices[i].U * TRIANGLE_ONE,
                           vertices[i].V * TRIANGLE_ONE};
    TriangleSetup s;
    if (!SetGradients(s, f) || !SetWalkers(s, f))
        return;
    TakeTarget(s, target);
    TakeTexelSource(s, source, useColourKey, blend);
    // The first span lies on the left walker's starting row. Its left pixel comes from left.x, and
    // count is right minus left in whole pixels.
    s.row = TriangleWhole(s.left.seg[s.left.segment].y);
    s.x = TriangleWhole(s.left.x);
    s.count = TriangleWhole(s.right.x) - s.x;
    // ImagesFit has already limited the kind to 5-6-5 or 32-bit, so anything that is not 32-bit is
    // 5-6-5.
    const bool wide = target->Body->Kind == MEMIMG_KIND_RGB32;
    s.flatColour = wide ? BrightenFlatColour<Xrgb32Pixel>(colour, s.brightRow)
                        : BrightenFlatColour<Rgb565Pixel>(colour, s.brightRow);
    if (wide)
        TrianglePixels32(s);
    else
        TrianglePixels16(s);
}

} // namespace Vornel
