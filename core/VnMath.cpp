// Vector and 4x4 matrix maths on floats, and the integer rectangle clip.
#include "core/VnCore.h"

namespace Vornel {

// Row-major, with translation in elements 12 to 14 (see Mat4Translation and Vec3TransformPoint),
// so points are row vectors multiplied on the left of a matrix.
const Matrix4 Mat4Identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
ScreenSizeHooks g_ScreenSizeHooks;

// The 640x480 defaults are written first, so a hook may overwrite one value, both or neither; with
// a null hook the defaults are the result.
void ReadScreenSizeSetting(int *width, int *height)
{
    *width = 640;
    *height = 480;
    if (g_ScreenSizeHooks.ScreenSizeSetting)
        g_ScreenSizeHooks.ScreenSizeSetting(width, height);
}

static void Zero(Matrix4 *out)
{
    for (float &e : out->m)
        e = 0;
}

// Returns 0 like every setter here that cannot fail, so callers can treat all Mat4 functions
// alike.
int Mat4SetIdentity(Matrix4 *out)
{
    *out = Mat4Identity;
    return 0;
}

// Every sum is formed before anything is stored, so out may alias a or b.
static Matrix4 Product(const Matrix4 &a, const Matrix4 &b)
{
    Matrix4 r;
    for (int row = 0; row < 4; ++row) {
        const float *ar = a.m + row * 4;
        // Element (row, col) is the dot product of row `row` of a with column `col` of b, read
        // from b with a stride of 4.
        for (int col = 0; col < 4; ++col)
            r.m[row * 4 + col] = ar[0] * b.m[col] + ar[1] * b.m[4 + col] + ar[2] * b.m[8 + col] +
                                 ar[3] * b.m[12 + col];
    }
    return r;
}

int Mat4Multiply(Matrix4 *out, const Matrix4 *a, const Matrix4 *b)
{
    // A null out makes the call a no-op that still returns 0; a and b are only read when out is
    // non-null.
    if (out != nullptr)
        *out = Product(*a, *b);
    return 0;
}

// Takes both operands by value and returns out for chaining; out itself is not checked.
Matrix4 *Mat4MultiplyValues(Matrix4 *out, Matrix4 a, Matrix4 b)
{
    *out = Product(a, b);
    return out;
}

int Mat4Transpose(Matrix4 *out, const Matrix4 *m)
{
    // The copy lets out be m itself; transposing in place without it would read elements already
    // overwritten.
    const Matrix4 src = *m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out->m[r * 4 + c] = src.m[c * 4 + r];
    return 0;
}

// Adjugate over the determinant, from the 2x2 minors of the top and bottom
// row pairs; the sums run in double and are rounded when stored.
int Mat4Invert(Matrix4 *out, const Matrix4 *m)
{
    double a[16];
    for (int i = 0; i < 16; ++i)
        a[i] = m->m[i];
    // s0..s5 are the 2x2 minors of rows 0 and 1 over each pair of columns, c0..c5 those of rows 2
    // and 3; det pairs each with its complementary minor.
    const double s0 = a[0] * a[5] - a[4] * a[1];
    const double s1 = a[0] * a[6] - a[4] * a[2];
    const double s2 = a[0] * a[7] - a[4] * a[3];
    const double s3 = a[1] * a[6] - a[5] * a[2];
    const double s4 = a[1] * a[7] - a[5] * a[3];
    const double s5 = a[2] * a[7] - a[6] * a[3];
    const double c5 = a[10] * a[15] - a[14] * a[11];
    const double c4 = a[9] * a[15] - a[13] * a[11];
    const double c3 = a[9] * a[14] - a[13] * a[10];
    const double c2 = a[8] * a[15] - a[12] * a[11];
    const double c1 = a[8] * a[14] - a[12] * a[10];
    const double c0 = a[8] * a[13] - a[12] * a[9];
    const float det = (float)(s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0);
    // The test is on the float-rounded determinant and returns -1 with out left unwritten. For
    // example, uniform scaling by 0.001 has det 1e-9 and is refused.
    if (det > -0.0000001f && det < 0.0000001f)
        return -1;
    const double inv = 1.0 / det;
    // Nothing of out is written until m has been fully copied into a, so out may alias m.
    float *o = out->m;
    o[0] = (float)((a[5] * c5 - a[6] * c4 + a[7] * c3) * inv);
    o[1] = (float)((-a[1] * c5 + a[2] * c4 - a[3] * c3) * inv);
    o[2] = (float)((a[13] * s5 - a[14] * s4 + a[15] * s3) * inv);
    o[3] = (float)((-a[9] * s5 + a[10] * s4 - a[11] * s3) * inv);
    o[4] = (float)((-a[4] * c5 + a[6] * c2 - a[7] * c1) * inv);
    o[5] = (float)((a[0] * c5 - a[2] * c2 + a[3] * c1) * inv);
    o[6] = (float)((-a[12] * s5 + a[14] * s2 - a[15] * s1) * inv);
    o[7] = (float)((a[8] * s5 - a[10] * s2 + a[11] * s1) * inv);
    o[8] = (float)((a[4] * c4 - a[5] * c2 + a[7] * c0) * inv);
    o[9] = (float)((-a[0] * c4 + a[1] * c2 - a[3] * c0) * inv);
    o[10] = (float)((a[12] * s4 - a[13] * s2 + a[15] * s0) * inv);
    o[11] = (float)((-a[8] * s4 + a[9] * s2 - a[11] * s0) * inv);
    o[12] = (float)((-a[4] * c3 + a[5] * c1 - a[6] * c0) * inv);
    o[13] = (float)((a[0] * c3 - a[1] * c1 + a[2] * c0) * inv);
    o[14] = (float)((-a[12] * s3 + a[13] * s1 - a[14] * s0) * inv);
    o[15] = (float)((a[8] * s3 - a[9] * s1 + a[10] * s0) * inv);
    return 0;
}

// Left-handed view: the camera looks along +z.
int Mat4LookAt(Matrix4 *out, const Vector3 *eye, const Vector3 *target, const Vector3 *up)
{
    Vector3 x, y, z;
    // z is the forward direction, x = up cross z the right axis, and y = z cross x is recomputed
    // so the basis is orthogonal even when up is not perpendicular to z.
    Vec3Sub(&z, target, eye);
    Vec3Cross(&x, up, &z);
    Vec3Cross(&y, &z, &x);
    Vec3Normalize(&x, &x);
    Vec3Normalize(&y, &y);
    Vec3Normalize(&z, &z);
    const Vector3 e = *eye;
    float *o = out->m;
    // The basis vectors fill the columns, so a row vector times this matrix yields its
    // camera-space coordinates.
    o[0] = x.x, o[1] = y.x, o[2] = z.x, o[3] = 0;
    o[4] = x.y, o[5] = y.y, o[6] = z.y, o[7] = 0;
    o[8] = x.z, o[9] = y.z, o[10] = z.z, o[11] = 0;
    // The last row is minus the eye projected on each axis, which sends the eye to the origin.
    o[12] = -Vec3Dot(&e, &x);
    o[13] = -Vec3Dot(&e, &y);
    o[14] = -Vec3Dot(&e, &z);
    o[15] = 1;
    return 0;
}

static float ScreenAspect()
{
    int width, height;
    ReadScreenSizeSetting(&width, &height);
    // Aspect is height over width: 640x480 gives 0.75, and a non-positive width falls back to
    // 0.75.
    return width > 0 ? (float)height / (float)width : 0.75f;
}

int Mat4PerspectiveFov(Matrix4 *out, float fov, float nearZ, float farZ, float aspect)
{
    // Only a negative aspect selects the screen's; zero is kept as given.
    if (aspect < 0)
        aspect = ScreenAspect();
    float s, c;
    SinCosFloat(fov * 0.5f, &s, &c);
    // A near-zero depth range, or a half-angle sine near zero, returns -1 before out is touched.
    if (AbsFloat(farZ - nearZ) < 0.0001f || AbsFloat(s) < 0.0001f)
        return -1;
    const float cot = c / s;
    // Maps view z from nearZ to 0 and from farZ to 1 after the divide by w = z. With near 1 and
    // far 100, q = 100/99, so z = 1 gives (q - q)/1 = 0 and z = 100 gives 99q/100 = 1.
    const float q = farZ / (farZ - nearZ);
    Zero(out);
    // Since aspect is height over width, x is scaled down on wide screens: 0.75 times cot for
    // 640x480.
    out->m[0] = cot * aspect;
    out->m[5] = cot;
    out->m[10] = q;
    // Copies view z into w for the perspective divide.
    out->m[11] = 1;
    out->m[14] = -q * nearZ;
    return 0;
}

int Mat4Orthographic(Matrix4 *out, float size, float nearZ, float farZ, float aspect)
{
    if (aspect < 0)
        aspect = ScreenAspect();
    if (AbsFloat(nearZ - farZ) < 0.0001f)
        return -1;
    // size is the view height; with size 480 and aspect 0.75 the width is 640.
    const float width = size / aspect;
    Zero(out);
    out->m[0] = 2 / width;
    out->m[5] = 2 / size;
    // Together with element 14 this gives (z - nearZ) / (farZ - nearZ), so nearZ maps to 0 and
    // farZ to 1.
    out->m[10] = 1 / (farZ - nearZ);
    out->m[14] = nearZ / (nearZ - farZ);
    out->m[15] = 1;
    return 0;
}

// Maps -1..1 onto the screen around the centre, y turned downwards.
int Mat4Viewport(Matrix4 *out, float centreX, float centreY, float width, float height)
{
    Zero(out);
    // Half extents scale -1..1 to the screen; the negated height sends y = 1 to centreY -
    // height/2, and z passes through unchanged.
    out->m[0] = width * 0.5f;
    out->m[5] = -height * 0.5f;
    out->m[10] = 1;
    out->m[12] = centreX;
    out->m[13] = centreY;
    out->m[15] = 1;
    return 0;
}

int Mat4Scaling(Matrix4 *out, float sx, float sy, float sz)
{
    Zero(out);
    out->m[0] = sx;
    out->m[5] = sy;
    out->m[10] = sz;
    out->m[15] = 1;
    return 0;
}

int Mat4Translation(Matrix4 *out, float tx, float ty, float tz)
{
    *out = Mat4Identity;
    // The offsets sit in the last row, which Vec3TransformPoint adds as e[12..14].
    out->m[12] = tx;
    out->m[13] = ty;
    out->m[14] = tz;
    return 0;
}

// Rx x Ry x Rz: x is applied first.
int Mat4RotationXYZ(Matrix4 *out, float angleX, float angleY, float angleZ)
{
    float sx, cx, sy, cy, sz, cz;
    SinCosFloat(angleX, &sx, &cx);
    SinCosFloat(angleY, &sy, &cy);
    SinCosFloat(angleZ, &sz, &cz);
    float *o = out->m;
    o[0] = cy * cz, o[1] = cy * sz, o[2] = -sy, o[3] = 0;
    o[4] = sx * sy * cz - cx * sz, o[5] = sx * sy * sz + cx * cz, o[6] = sx * cy, o[7] = 0;
    o[8] = cx * sy * cz + sx * sz, o[9] = cx * sy * sz - sx * cz, o[10] = cx * cy, o[11] = 0;
    // No translation; the product of rotations is orthonormal, so its transpose is its inverse.
    o[12] = 0, o[13] = 0, o[14] = 0, o[15] = 1;
    return 0;
}

Matrix4 Mat4RotationZ(float angle)
{
    float s, c;
    SinCosFloat(angle, &s, &c);
    Matrix4 r = Mat4Identity;
    // The row vector (1, 0, 0) maps to (c, s, 0).
    r.m[0] = c;
    r.m[1] = s;
    r.m[4] = -s;
    r.m[5] = c;
    return r;
}

Matrix4 Mat4FromRows3x4(float e0, float e1, float e2, float e3, float e4, float e5, float e6,
                        float e7, float e8, float e9, float e10, float e11)
{
    // The twelve values fill the first three columns of each row, and the fourth column is forced
    // to 0, 0, 0, 1.
    return Matrix4{{e0, e1, e2, 0, e3, e4, e5, 0, e6, e7, e8, 0, e9, e10, e11, 1}};
}

int Vec3Add(Vector3 *out, const Vector3 *a, const Vector3 *b)
{
    out->x = a->x + b->x;
    out->y = a->y + b->y;
    out->z = a->z + b->z;
    return 0;
}

int Vec3Sub(Vector3 *out, const Vector3 *a, const Vector3 *b)
{
    out->x = a->x - b->x;
    out->y = a->y - b->y;
    out->z = a->z - b->z;
    return 0;
}

int Vec3Cross(Vector3 *out, const Vector3 *a, const Vector3 *b)
{
    // Formed in r before the store, so out may alias a or b.
    const Vector3 r = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z,
                       a->x * b->y - a->y * b->x};
    *out = r;
    return 0;
}

float Vec3Dot(const Vector3 *a, const Vector3 *b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

Vector3 Vec3NormalizeOf(float x, float y, float z)
{
    // The vector must be non-zero: a length of 0 makes every component non-finite.
    const float length = SqrtFloat(x * x + y * y + z * z);
    return Vector3{x / length, y / length, z / length};
}

int Vec3Normalize(Vector3 *out, const Vector3 *v)
{
    *out = Vec3NormalizeOf(v->x, v->y, v->z);
    return 0;
}

float Vec3Length(float x, float y, float z)
{
    const float square = x * x + y * y + z * z;
    // Squares below 1e-7 report 0. For example, (0.0003, 0, 0) squares to 9e-8, so its length
    // reads as 0.
    return square < 0.0000001f ? 0.0f : SqrtFloat(square);
}

int Vec3TransformPoint(Vector3 *out, const Vector3 *v, const Matrix4 *m)
{
    const float *e = m->m;
    // Treats v as a point with w = 1; the matrix's fourth column is ignored, so there is no
    // perspective divide.
    const Vector3 r = {v->x * e[0] + v->y * e[4] + v->z * e[8] + e[12],
                       v->x * e[1] + v->y * e[5] + v->z * e[9] + e[13],
                       v->x * e[2] + v->y * e[6] + v->z * e[10] + e[14]};
    *out = r;
    return 0;
}

// Each edge is clamped on its own, upper bound first: non-overlapping
// rectangles end empty on the nearest clip edge.
static int32_t ClampEdge(int32_t edge, int32_t low, int32_t high)
{
    if (high < edge)
        return high;
    // If the clip is inverted (low above high), the upper bound wins because it is tested first.
    if (low > edge)
        return low;
    return edge;
}

int IntersectRectInPlace(V_RECT *rect, const V_RECT *clip)
{
    // An inverted rectangle is first collapsed to zero width or height at its left or top edge.
    if (rect->left > rect->right)
        rect->right = rect->left;
    if (rect->top > rect->bottom)
        rect->bottom = rect->top;
    // Example: rect 40..60 across against clip 0..30 sets right to 30 and left to 30, an empty
    // rectangle on the clip edge.
    rect->bottom = ClampEdge(rect->bottom, clip->top, clip->bottom);
    rect->top = ClampEdge(rect->top, clip->top, clip->bottom);
    rect->right = ClampEdge(rect->right, clip->left, clip->right);
    rect->left = ClampEdge(rect->left, clip->left, clip->right);
    return 0;
}

} // namespace Vornel
