/*
 * Builds the expected picture of a non-mirrored rotated blit by hand and compares it with the
 * engine's. ModelRotatedGeometry turns the angle and its negative into 14.18 fixed-point sine and
 * cosine, places the four corners around the centre, and takes a box around them widened by 2
 * pixels before and 4 after. ModelRotatedMapping clips that box to the draw area and gives each
 * pixel's source position as a start plus wrapping row and column steps. RefRotated walks the
 * clipped box and sends each pixel whose position lands inside the source to RefTexelPixel, while
 * EngineRotated runs RasterBlitImageRotated on copies of the same images. RotatedMatchesModel
 * reads the current blend and area state, so SetBlend and SetDrawArea must come before it.
 */
#include "VnTestRotatedReference.h"

#include <math.h>

#include <algorithm>
#include <sstream>

#include "VnTestTriangleReference.h"
#include "core/VnCore.h"

namespace VornelTest {

namespace {

// The fixed-point unit: a position of 1.0 pixel or texel is 262144.
const int64_t ONE = 262144; // 2^18

// Truncation toward zero; NaN and values outside the 32-bit range give
// -2^31, as the processor's conversion does.
int32_t Trunc(long double v)
{
    // Written as a negated range test so that NaN also fails it; 2147483648.0 and -2147483649.0
    // both give INT32_MIN, while -2147483648.9 truncates to -2147483648.
    if (!(v > -2147483649.0L && v < 2147483648.0L))
        return INT32_MIN;
    return (int32_t)v;
}

// Keeps the low 32 bits as a signed value: 2^31 becomes -2^31 and 2^32 + 5 becomes 5.
int32_t Wrap(int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; }

// 14.18 of a float sine or cosine, truncated.
int32_t Fixed(float v) { return Trunc((long double)v * 262144.0L); }

// The quotient n / scale rounded once to float (extended division first:
// its 64-bit mantissa leaves no double-rounding tie for these operands).
float Quotient(int64_t n, float scale) { return (float)((long double)n / (long double)scale); }

} // namespace

RotGeometry ModelRotatedGeometry(int w, int h, const RotDraw &d)
{
    RotGeometry g{};
    float s, c;
    // The negative angle's terms (cN, sN) map target pixels back into the source; the positive
    // angle's terms (cP, sP) place the corners and give the column step of u.
    Vornel::SinCosFloat(-d.angle, &s, &c);
    g.sN = Fixed(s);
    g.cN = Fixed(c);
    Vornel::SinCosFloat(d.angle, &s, &c);
    g.sP = Fixed(s);
    g.cP = Fixed(c);
    // Each product and sum rounded to float, as the steps say.
    const float hw = (float)((float)(uint32_t)w * d.scale) * 0.5f;
    const float hh = (float)((float)(uint32_t)h * d.scale) * 0.5f;
    // The offsets are in 14.18 units because cP and sP are already fixed-point; at angle 0, A =
    // 262144 * hw, C = 262144 * hh and B = D = 0.
    const float A = (float)g.cP * hw, B = (float)g.sP * hw, C = (float)g.cP * hh, D = (float)g.sP * hh;
    const int64_t X = (int64_t)d.centreX * ONE, Y = (int64_t)d.centreY * ONE;
    // At angle 0 these are (-A, -C), (-A, C), (A, C), (A, -C): top-left, bottom-left,
    // bottom-right, top-right with y growing downward.
    const float sx[4] = {D - A, -A - D, A - D, A + D};
    const float sy[4] = {-B - C, C - B, B + C, B - C};
    for (int i = 0; i < 4; i++) {
        // The float offset is truncated, added to the 14.18 centre in 64 bits and only then
        // wrapped to 32 bits.
        g.cornerX[i] = Wrap(X + Trunc(sx[i]));
        g.cornerY[i] = Wrap(Y + Trunc(sy[i]));
    }
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
    // Strict comparisons keep the lowest index when corners tie.
    for (int i = 1; i < 4; i++) {
        if (g.cornerX[i] < g.cornerX[minX])
            minX = i;
        if (g.cornerX[i] > g.cornerX[maxX])
            maxX = i;
        if (g.cornerY[i] < g.cornerY[minY])
            minY = i;
        if (g.cornerY[i] > g.cornerY[maxY])
            maxY = i;
    }
    // minY equals maxY only when no corner lies above or below corner 0, i.e. all four corners
    // share one y.
    g.oneRow = minY == maxY;
    // Integer division truncates toward zero, so a corner at -0.5 pixel gives 0 just as one at
    // +0.5 does; the margins widen the box past that. Corners from 4.35 to 19.65 pixels give left
    // 2 and right 23.
    g.left = (int)(g.cornerX[minX] / ONE) - 2;
    g.top = (int)(g.cornerY[minY] / ONE) - 2;
    g.right = (int)(g.cornerX[maxX] / ONE) + 4;
    g.bottom = (int)(g.cornerY[maxY] / ONE) + 4;
    return g;
}

bool ModelRotatedMapping(int w, int h, const RotDraw &d, const RotGeometry &g, int areaLeft, int areaTop,
                         int areaRight, int areaBottom, RotMapping &m)
{
    if (g.oneRow)
        return false;
    const int left = std::max(g.left, areaLeft), right = std::min(g.right, areaRight);
    const int top = std::max(g.top, areaTop), bottom = std::min(g.bottom, areaBottom);
    // Nothing is left after clipping, which includes an area that misses the box entirely.
    if (left >= right || top >= bottom)
        return false;
    // Source column of target pixel (x, y) in 14.18: the integer offset from the centre turned by
    // the negative angle (64-bit products wrapped to 32 bits), divided by the scale as float,
    // truncated, plus half the source width rounded down. At angle 0, scale 1, w 9 and x = centreX
    // + 2 this is 2 * 262144 + 4 * 262144, column 6.
    auto u = [&](int x, int y) {
        const int64_t rx = x - (int64_t)d.centreX, ry = y - (int64_t)d.centreY;
        return (uint32_t)Wrap(Trunc(Quotient(Wrap(g.cN * rx - g.sN * ry), d.scale)) + (int64_t)(w / 2) * ONE);
    };
    // The row position alike, with the sine and cosine swapped and centred on h / 2.
    auto v = [&](int x, int y) {
        const int64_t rx = x - (int64_t)d.centreX, ry = y - (int64_t)d.centreY;
        return (uint32_t)Wrap(Trunc(Quotient(Wrap(g.sN * rx + g.cN * ry), d.scale)) + (int64_t)(h / 2) * ONE);
    };
    m.left = left;
    m.top = top;
    m.width = right - left;
    m.rows = bottom - top;
    m.u0 = u(left, top);
    m.v0 = v(left, top);
    // Per-row step: the change in u from the top row to the row just below the box, as a signed
    // 32-bit difference, divided by the row count with truncation toward zero. The pixel loop adds
    // this step j times through U(i, j) instead of calling u per pixel, so any remainder in the
    // division builds up down the box.
    m.rowU = (uint32_t)(int32_t)((int64_t)(int32_t)(u(left, bottom) - m.u0) / m.rows);
    m.rowV = (uint32_t)(int32_t)((int64_t)(int32_t)(v(left, bottom) - m.v0) / m.rows);
    // Column steps come from the positive cosine and the negative sine over the scale: at angle 0
    // and scale 2, stepU is 131072 (half a texel per target pixel) and stepV is 0.
    m.stepU = (uint32_t)Trunc((float)g.cP / d.scale);
    m.stepV = (uint32_t)Trunc((float)g.sN / d.scale);
    return true;
}

void ModelMirrorCorners(const RotGeometry &g, int32_t out[8])
{
    // Corners in the order top-right, top-left, bottom-right, bottom-left, each cut to a whole
    // pixel toward zero.
    const int order[4] = {3, 0, 2, 1};
    for (int i = 0; i < 4; i++) {
        out[2 * i] = (int32_t)(g.cornerX[order[i]] / ONE);
        out[2 * i + 1] = (int32_t)(g.cornerY[order[i]] / ONE);
    }
}

void RefRotated(BlitRefTarget &target, const BlitRefSource &source, const RotDraw &d, const BlitRefBlend *blend,
                const BlitRefState &st)
{
    // A kind mismatch, a zero scale or a non-finite angle or scale draws nothing.
    if (source.kind != target.kind || d.scale == 0 || !isfinite(d.scale) || !isfinite(d.angle))
        return;
    // The cap keeps width << 18 below 2^31: 8191 << 18 = 2147221504.
    if (source.width >= 8192 || source.height >= 8192)
        return;
    // A blend image narrower or lower than the source draws nothing.
    if (blend && (blend->width < source.width || blend->height < source.height))
        return;
    // A negative drawn mode means this mode and parameter draw nothing, so the target is left as
    // it is.
    const int mode = RefDrawnMode(st.mode, st.param, source.palette);
    if (mode < 0)
        return;
    const RotGeometry g = ModelRotatedGeometry(source.width, source.height, d);
    RotMapping m;
    // The draw area is cut at 0 and at the target's size before the mapping is built.
    if (!ModelRotatedMapping(source.width, source.height, d, g, std::max(st.left, 0), std::max(st.top, 0),
                             std::min(st.right, target.width), std::min(st.bottom, target.height), m))
        return;
    // Bounds in 14.18; since positions are unsigned, one left of column 0 or above row 0 wraps to
    // a huge value and fails the same compare as one past the far edge.
    const uint32_t boundU = (uint32_t)source.width << 18, boundV = (uint32_t)source.height << 18;
    for (int j = 0; j < m.rows; j++)
        for (int i = 0; i < m.width; i++) {
            const uint32_t u = m.U(i, j), v = m.V(i, j);
            if (u < boundU && v < boundV)
                RefTexelPixel(source, blend, d.key, mode, st, (int)(u >> 18), (int)(v >> 18),
                              target.At(m.left + i, m.top + j));
        }
}

BlitRefTarget EngineRotated(const BlitRefTarget &target, const BlitRefSource &source, const RotDraw &d,
                            const BlitRefBlend *blend)
{
    // Zero-initialised images; the engine draws into t, and the caller's const target is only read
    // to set it up.
    Vornel::MEMIMG t{}, s{}, b{};
    SetupBlitTarget(t, target);
    SetupBlitSource(s, source, false);
    if (blend)
        SetupBlitBlend(b, *blend);
    Vornel::RasterBlitImageRotated(&t, &s, d.centreX, d.centreY, d.angle, d.scale, d.key, d.mirror,
                                   blend ? &b : nullptr);
    // Read back before the images are freed; the blend image is freed only when it was set up.
    BlitRefTarget out = ReadBlitTarget(t);
    Vornel::FreeMemImage(&t);
    Vornel::FreeMemImage(&s);
    if (blend)
        Vornel::FreeMemImage(&b);
    return out;
}

::testing::AssertionResult SameTargets(const BlitRefTarget &got, const BlitRefTarget &expected)
{
    // Walks expected's size in row order, so it reports the topmost, then leftmost, differing
    // pixel; got must be at least that large.
    for (int y = 0; y < expected.height; y++)
        for (int x = 0; x < expected.width; x++) {
            const size_t at = (size_t)y * expected.width + x;
            if (got.px[at] != expected.px[at]) {
                std::ostringstream m;
                m << "pixel (" << x << ", " << y << "): engine 0x" << std::hex << got.px[at] << ", expected 0x"
                  << expected.px[at];
                return ::testing::AssertionFailure() << m.str();
            }
        }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult RotatedMatchesModel(const BlitRefTarget &target, const BlitRefSource &source,
                                               const RotDraw &d, const BlitRefBlend *blend)
{
    // The model draws on its own copy, under whatever blend and area state is current.
    BlitRefTarget expected = target;
    RefRotated(expected, source, d, blend, CurrentTriangleState());
    // The engine draws on a separate copy of the same start, so the two results are independent.
    const ::testing::AssertionResult same = SameTargets(EngineRotated(target, source, d, blend), expected);
    if (same)
        return same;
    // Adds the draw's own parameters to the first differing pixel, so a failing sweep draw can be
    // rebuilt.
    return ::testing::AssertionFailure() << same.message() << "; centre " << d.centreX << "," << d.centreY
                                         << " angle " << d.angle << " scale " << d.scale << " key " << d.key;
}

} // namespace VornelTest
