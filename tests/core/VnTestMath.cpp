/*
 * Checks the engine's 4 x 4 matrix and 3-vector helpers against hand-worked numbers. Matrices are
 * 16 floats in row order, with the translation in elements 12..14. Vec3TransformPoint multiplies a
 * row vector on the left, so in Mat4Multiply(out, a, b) the transform of a happens first. The
 * cases cover products and inverses written into their own inputs, and refused near-singular
 * inverses and degenerate projections, which leave the output untouched. They also cover
 * projections whose negative aspect reads the screen size setting, and rectangle clipping.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <windows.h>

#include "core/VnCore.h"
#include "graphics/VnGraphics.h"

using namespace Vornel;

namespace {

const float kPi = 3.14159265358979f;

void ExpectNear(const Matrix4 &expected, const Matrix4 &actual, float tolerance = 1e-5f)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(expected.m[i], actual.m[i], tolerance) << "element " << i;
}

void ExpectNear(float x, float y, float z, const Vector3 &v, float tolerance = 1e-4f)
{
    EXPECT_NEAR(x, v.x, tolerance);
    EXPECT_NEAR(y, v.y, tolerance);
    EXPECT_NEAR(z, v.z, tolerance);
}

Vector3 Transform(const Matrix4 &m, float x, float y, float z)
{
    const Vector3 v = {x, y, z};
    Vector3 out;
    Vec3TransformPoint(&out, &v, &m);
    return out;
}

// Non-symmetric filler where element i is start + (i*i mod 7) - i/4. For example, Filled(1) has
// m[3] = 1 + 2 - 0.75 = 2.25.
Matrix4 Filled(float start)
{
    Matrix4 m;
    for (int i = 0; i < 16; ++i)
        m.m[i] = start + (float)(i * i % 7) - (float)i * 0.25f;
    return m;
}

TEST(MathMatrix, ProductAppliesLeftOperandFirst)
{
    Matrix4 scale, move, both;
    Mat4Scaling(&scale, 2, 3, 4);
    Mat4Translation(&move, 10, 20, 30);
    // Scale comes first: (1,1,1) becomes (2,3,4) and then (12,23,34). In the reverse order,
    // (11,21,31) scaled gives (22,63,124).
    Mat4Multiply(&both, &scale, &move);
    ExpectNear(12, 23, 34, Transform(both, 1, 1, 1));
    Mat4Multiply(&both, &move, &scale);
    ExpectNear(22, 63, 124, Transform(both, 1, 1, 1));

    Matrix4 values;
    // The value-taking form returns its output pointer, and a null output makes Mat4Multiply yield
    // a null result.
    EXPECT_EQ(&values, Mat4MultiplyValues(&values, move, scale));
    ExpectNear(both, values, 0);
    EXPECT_EQ(0, Mat4Multiply(nullptr, &move, &scale));
}

TEST(MathMatrix, ProductIntoItsOwnInput)
{
    const Matrix4 a = Filled(1), b = Filled(-2);
    Matrix4 expected, first = a, second = b;
    Mat4Multiply(&expected, &a, &b);
    // An output that aliases either input, or both, must give exactly the bits of a separate
    // output. So the product has to be worked out before any input element is overwritten.
    Mat4Multiply(&first, &first, &b);
    Mat4Multiply(&second, &a, &second);
    ExpectNear(expected, first, 0);
    ExpectNear(expected, second, 0);
    Matrix4 square = a, squareExpected;
    Mat4Multiply(&squareExpected, &a, &a);
    Mat4Multiply(&square, &square, &square);
    ExpectNear(squareExpected, square, 0);
}

TEST(MathMatrix, TransposeInPlace)
{
    Matrix4 m = Filled(0);
    const Matrix4 original = m;
    // Transposing in place leaves element (r,c) holding the old (c,r).
    Mat4Transpose(&m, &m);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(original.m[c * 4 + r], m.m[r * 4 + c]);
}

TEST(MathMatrix, InverseTimesMatrixIsIdentity)
{
    Matrix4 rotation, move, m;
    Mat4RotationXYZ(&rotation, 0.3f, -1.1f, 2.0f);
    Mat4Translation(&move, 5, -7, 9);
    Mat4Multiply(&m, &rotation, &move);
    m.m[3] = 0.25f; // a projective column keeps all cofactors busy
    Matrix4 inverse, product;
    ASSERT_EQ(0, Mat4Invert(&inverse, &m));
    Mat4Multiply(&product, &m, &inverse);
    ExpectNear(Mat4Identity, product, 1e-4f);

    Matrix4 self = m;
    // Inverting into its own input must match the separate inverse bit for bit.
    ASSERT_EQ(0, Mat4Invert(&self, &self));
    ExpectNear(inverse, self, 0);
}

TEST(MathMatrix, InverseRefusesTinyDeterminant)
{
    Matrix4 out = Filled(3);
    const Matrix4 before = out;
    Matrix4 m = Mat4Identity;
    // On the identity the determinant is m[0]. A magnitude of 5e-8 is refused with -1, while -2e-7
    // passes, so the cut-off lies between the two.
    m.m[0] = 5e-8f;
    EXPECT_EQ(-1, Mat4Invert(&out, &m));
    EXPECT_EQ(0, memcmp(&before, &out, sizeof out));
    m.m[0] = -5e-8f;
    EXPECT_EQ(-1, Mat4Invert(&out, &m));
    Matrix4 singular = Filled(1);
    for (int c = 0; c < 4; ++c)
        singular.m[8 + c] = singular.m[c] * 2; // row 2 = 2 x row 0
    // An exactly singular matrix is refused too, and out still matches its earlier contents.
    EXPECT_EQ(-1, Mat4Invert(&out, &singular));
    EXPECT_EQ(0, memcmp(&before, &out, sizeof out));

    m.m[0] = -2e-7f;
    EXPECT_EQ(0, Mat4Invert(&out, &m));
    // 1 / -2e-7 = -5e6, and the rest of the diagonal stays 1.
    EXPECT_NEAR(-5e6f, out.m[0], 1.0f);
    EXPECT_EQ(1.0f, out.m[5]);
}

TEST(MathMatrix, Builders)
{
    Matrix4 m;
    Mat4SetIdentity(&m);
    ExpectNear(Mat4Identity, m, 0);
    EXPECT_EQ(1.0f, Mat4Identity.m[15]);
    EXPECT_EQ(0.0f, Mat4Identity.m[4]);

    Mat4Scaling(&m, 2, 3, 4);
    ExpectNear(2, -3, 8, Transform(m, 1, -1, 2));
    EXPECT_EQ(1.0f, m.m[15]);
    Mat4Translation(&m, 10, 20, 30);
    ExpectNear(11, 22, 33, Transform(m, 1, 2, 3));

    // The 12 values fill three columns of each row, and the fourth column becomes 0,0,0,1, so the
    // last row holds the translation.
    const Matrix4 rows = Mat4FromRows3x4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
    const Matrix4 expected = {{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1}};
    ExpectNear(expected, rows, 0);

    // -1..1 onto a 640 x 480 screen, y downwards.
    Mat4Viewport(&m, 320, 240, 640, 480);
    // With centre 320,240 and size 640 x 480, x -1 maps to 320 - 320 = 0 and y +1 to 240 - 240 = 0
    // (y flips). z passes through unchanged.
    ExpectNear(0, 0, 0.5f, Transform(m, -1, 1, 0.5f));
    ExpectNear(640, 480, 0, Transform(m, 1, -1, 0));
}

TEST(MathMatrix, Rotations)
{
    const Matrix4 z = Mat4RotationZ(kPi / 2);
    // A quarter turn about z takes +x to +y and +y to -x.
    ExpectNear(0, 1, 0, Transform(z, 1, 0, 0));
    ExpectNear(-1, 0, 0, Transform(z, 0, 1, 0));
    Matrix4 m;
    Mat4RotationXYZ(&m, 0, 0, 0.7f);
    ExpectNear(Mat4RotationZ(0.7f), m, 1e-6f);
    Mat4RotationXYZ(&m, kPi / 2, 0, 0);
    // A quarter turn about x takes +y to +z, and one about y takes +x to -z.
    ExpectNear(0, 0, 1, Transform(m, 0, 1, 0));
    Mat4RotationXYZ(&m, 0, kPi / 2, 0);
    ExpectNear(0, 0, -1, Transform(m, 1, 0, 0));

    // x first, then y, then z.
    Matrix4 rx, ry, rz, xy, xyz;
    Mat4RotationXYZ(&rx, 0.4f, 0, 0);
    Mat4RotationXYZ(&ry, 0, -0.9f, 0);
    Mat4RotationXYZ(&rz, 0, 0, 1.3f);
    Mat4Multiply(&xy, &rx, &ry);
    Mat4Multiply(&xyz, &xy, &rz);
    Mat4RotationXYZ(&m, 0.4f, -0.9f, 1.3f);
    ExpectNear(xyz, m, 1e-6f);
}

TEST(MathCamera, LookAtBuildsLeftHandedView)
{
    const Vector3 eye = {10, 0, 0}, target = {0, 0, 0}, up = {0, 1, 0};
    Matrix4 view;
    // Viewed from (10,0,0) toward the origin, the eye maps to 0 and the target lies 10 ahead on
    // +z.
    EXPECT_EQ(0, Mat4LookAt(&view, &eye, &target, &up));
    ExpectNear(0, 0, 0, Transform(view, 10, 0, 0));
    ExpectNear(0, 0, 10, Transform(view, 0, 0, 0));
    ExpectNear(1, 2, 10, Transform(view, 0, 2, 1)); // +z world is to the right
    EXPECT_EQ(1.0f, view.m[15]);

    // The up vector need not be square to the view direction.
    const Vector3 eye2 = {0, 5, -5}, up2 = {0, 1, 0};
    Mat4LookAt(&view, &eye2, &target, &up2);
    // The eye at (0,5,-5) is sqrt(50), about 7.07, from the target. An up of (0,1,0) is not
    // perpendicular to that direction but still gives this view.
    const float d = sqrtf(50.0f);
    ExpectNear(0, 0, d, Transform(view, 0, 0, 0));
    ExpectNear(0, 0, 0, Transform(view, 0, 5, -5));
}

TEST(MathCamera, PerspectiveAndItsRefusals)
{
    Matrix4 m;
    // A field of view of pi/2 gives a y scale of 1/tan(pi/4) = 1, and aspect 1 keeps the x scale
    // at 1. Near 1 and far 101 give m[10] = 101/100 = 1.01 and m[14] = -1.01, while m[11] = 1
    // copies z into w.
    ASSERT_EQ(0, Mat4PerspectiveFov(&m, kPi / 2, 1, 101, 1));
    EXPECT_NEAR(1.0f, m.m[0], 1e-6f);
    EXPECT_NEAR(1.0f, m.m[5], 1e-6f);
    EXPECT_NEAR(1.01f, m.m[10], 1e-6f);
    EXPECT_EQ(1.0f, m.m[11]);
    EXPECT_NEAR(-1.01f, m.m[14], 1e-6f);
    EXPECT_EQ(0.0f, m.m[15]);
    EXPECT_EQ(0.0f, m.m[1]);

    // An aspect of 640/480 = 4/3 gives an x scale of 1/(4/3) = 0.75.
    ASSERT_EQ(0, Mat4PerspectiveFov(&m, kPi / 2, 1, 101, -1)); // from the 640 x 480 default
    EXPECT_NEAR(0.75f, m.m[0], 1e-6f);

    const Matrix4 before = m;
    // Near equal to far, or within 5e-5 of it, and a zero field of view are each refused, leaving
    // m unchanged.
    EXPECT_EQ(-1, Mat4PerspectiveFov(&m, kPi / 2, 5, 5, 1));
    EXPECT_EQ(-1, Mat4PerspectiveFov(&m, kPi / 2, 5, 5.00005f, 1));
    EXPECT_EQ(-1, Mat4PerspectiveFov(&m, 0, 1, 100, 1));
    EXPECT_EQ(0, memcmp(&before, &m, sizeof m));
}

TEST(MathCamera, OrthographicAndItsRefusal)
{
    Matrix4 m;
    // Height 2 with depth 0..1 and aspect 1 gives exactly the identity.
    ASSERT_EQ(0, Mat4Orthographic(&m, 2, 0, 1, 1));
    Matrix4 expected = Mat4Identity;
    ExpectNear(expected, m, 0);

    // Height 480 with the screen's aspect gives width 640. Near 10 and far 110 give m[10] = 1/100
    // and m[14] = -10/100 = -0.1.
    ASSERT_EQ(0, Mat4Orthographic(&m, 480, 10, 110, -1));
    EXPECT_NEAR(2.0f / 640, m.m[0], 1e-9f);
    EXPECT_NEAR(2.0f / 480, m.m[5], 1e-9f);
    EXPECT_NEAR(0.01f, m.m[10], 1e-9f);
    EXPECT_NEAR(-0.1f, m.m[14], 1e-7f);

    const Matrix4 before = m;
    // Equal near and far leave no depth range, so the call is refused and m is untouched.
    EXPECT_EQ(-1, Mat4Orthographic(&m, 2, 3, 3, 1));
    EXPECT_EQ(0, memcmp(&before, &m, sizeof m));
}

// The screen's aspect comes from the graphics layer's size setting, not a
// fixed 640 x 480; without the hook it falls back to 640 x 480.
TEST(MathCamera, NegativeAspectReadsTheScreenSizeSetting)
{
    ScreenSettings &s = g_ScreenSettings;
    const int32_t oldWidth = s.ScreenWidth, oldHeight = s.ScreenHeight;
    s.ScreenWidth = 1280;
    s.ScreenHeight = 720;
    Matrix4 m;
    ASSERT_EQ(0, Mat4PerspectiveFov(&m, kPi / 2, 1, 101, -1));
    // 1280 x 720 gives aspect 16/9, so the x scale is 9/16 = 0.5625, and the orthographic width is
    // 720 x 16/9 = 1280.
    EXPECT_NEAR(0.5625f, m.m[0], 1e-6f);
    ASSERT_EQ(0, Mat4Orthographic(&m, 720, 10, 110, -1));
    EXPECT_NEAR(2.0f / 1280, m.m[0], 1e-9f);

    const ScreenSizeHooks installed = g_ScreenSizeHooks;
    g_ScreenSizeHooks = ScreenSizeHooks{};
    ASSERT_EQ(0, Mat4PerspectiveFov(&m, kPi / 2, 1, 101, -1));
    // With the hooks cleared the x scale is back to 0.75, the 4/3 aspect.
    EXPECT_NEAR(0.75f, m.m[0], 1e-6f);
    // Hooks and sizes are restored so later tests see the real settings.
    g_ScreenSizeHooks = installed;
    s.ScreenWidth = oldWidth;
    s.ScreenHeight = oldHeight;
}

TEST(MathVector, ArithmeticIntoOwnInputs)
{
    Vector3 a = {1, 2, 3}, b = {4, 5, 6};
    Vec3Add(&a, &a, &b);
    ExpectNear(5, 7, 9, a, 0);
    // b = a - b with a already (5,7,9) gives back (1,2,3). The dot product is 5*1 + 7*2 + 9*3 =
    // 46.
    Vec3Sub(&b, &a, &b);
    ExpectNear(1, 2, 3, b, 0);
    EXPECT_EQ(5 + 14 + 27.0f, Vec3Dot(&a, &b));

    Vector3 x = {1, 0, 0}, y = {0, 1, 0};
    Vec3Cross(&x, &x, &y);
    ExpectNear(0, 0, 1, x, 0);
    Vector3 p = {2, 3, 4}, q = {5, 6, 7};
    // Crossing into the second input gives (2,3,4) x (5,6,7) = (-3, 6, -3).
    Vec3Cross(&q, &p, &q);
    ExpectNear(3 * 7 - 4 * 6, 4 * 5 - 2 * 7, 2 * 6 - 3 * 5, q, 0);

    Vector3 v = {3, 0, 4};
    Vec3Normalize(&v, &v);
    ExpectNear(0.6f, 0, 0.8f, v, 1e-6f);
    // The by-value form normalizes (0,-7,0) to exactly unit length.
    ExpectNear(0, -1, 0, Vec3NormalizeOf(0, -7, 0), 0);

    Vector3 point = {1, 2, 3};
    Matrix4 m;
    Mat4Translation(&m, 10, 20, 30);
    m.m[3] = 5; // the fourth column is ignored: no division by w
    Vec3TransformPoint(&point, &point, &m);
    ExpectNear(11, 22, 33, point, 0);
}

TEST(MathVector, LengthCutsOffTinySquares)
{
    EXPECT_EQ(5.0f, Vec3Length(3, 4, 0));
    // A squared length of 1e-8 counts as zero but 1e-6 does not, so the cut-off lies between them.
    EXPECT_EQ(0.0f, Vec3Length(0, 0, 0.0001f));
    EXPECT_EQ(0.0f, Vec3Length(0, 0, 0));
    EXPECT_NEAR(0.001f, Vec3Length(0, 0.001f, 0), 1e-9f);
}

struct ClipCase {
    V_RECT rect;
    V_RECT expected;
};

TEST(MathRect, IntersectClampsEachEdge)
{
    const V_RECT clip = {0, 0, 640, 480};
    // The cases show each edge clamped into the clip on its own, with right and bottom then raised
    // to at least left and top. An empty result is therefore a zero-width or zero-height rectangle
    // at the clip's edge.
    const ClipCase cases[] = {
        {{10, 10, 50, 50}, {10, 10, 50, 50}},
        {{-20, -5, 30, 700}, {0, 0, 30, 480}},
        {{700, 10, 800, 20}, {640, 10, 640, 20}},
        {{50, 10, 20, 30}, {50, 10, 50, 30}},  // inverted: collapses at its left edge
        {{640, 0, 650, 10}, {640, 0, 640, 10}}, // touching edges do not overlap
        {{-50, -40, -10, -5}, {0, 0, 0, 0}},
        {{0, 0, 640, 480}, {0, 0, 640, 480}},
        {{-1000, 100, 2000, 100}, {0, 100, 640, 100}},
        {{10, 500, 20, 400}, {10, 480, 20, 480}},
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, 640, 480}},
    };
    for (const ClipCase &c : cases) {
        V_RECT r = c.rect;
        EXPECT_EQ(0, IntersectRectInPlace(&r, &clip));
        EXPECT_EQ(c.expected.left, r.left) << c.rect.left << "," << c.rect.top;
        EXPECT_EQ(c.expected.top, r.top) << c.rect.left << "," << c.rect.top;
        EXPECT_EQ(c.expected.right, r.right) << c.rect.left << "," << c.rect.top;
        EXPECT_EQ(c.expected.bottom, r.bottom) << c.rect.left << "," << c.rect.top;
        EXPECT_LE(r.left, r.right);
        EXPECT_LE(r.top, r.bottom);
    }
}

TEST(MathRect, IntersectTakesWin32Rect)
{
    RECT r = {-20, -5, 30, 700};
    const RECT clip = {0, 0, 640, 480};
    // The same call takes the Win32 RECT type and clamps it the same way.
    EXPECT_EQ(0, IntersectRectInPlace(&r, &clip));
    EXPECT_EQ(0, r.left);
    EXPECT_EQ(0, r.top);
    EXPECT_EQ(30, r.right);
    EXPECT_EQ(480, r.bottom);
}

} // namespace
