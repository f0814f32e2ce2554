// Camera, projection, transforms and fog: the engine keeps the world,
// view, projection and screen matrices itself, sends them on the Direct3D
// path and derives the combined matrices of its own 3D draws.
#include "graphics/VnGraphicsInternal.h"

namespace Vornel {

namespace {

bool OnDirect3D() { return g_ScreenSettings.Direct3DInUse != 0; }

// Projection x screen x inverse draw area: the device maps to screen pixels
// through the engine's screen matrix and back into the draw area's own
// viewport.
void SendProjection()
{
    // The product runs in row-vector order, as ProjectWorldPoint reads it: a point goes through
    // the stored projection, then the screen matrix, then the inverse of the draw-area viewport.
    // The result is what the device receives as its projection.
    TransformSettings &t = g_DrawSettings.Transforms;
    Matrix4 product;
    Mat4Multiply(&product, &t.StoredProjection, &t.Screen);
    Mat4Multiply(&product, &product, &t.DrawAreaInverse);
    ApplyProjectionTransform(&product);
    t.ProjectionChanged = 1;
}

// Taking the copy first keeps the value passed at call time. The flush draws any queued vertices
// under the old matrices before the field changes. Clearing CombinedValid then forces the rebuild
// that follows, so the combined matrices never lag a stored one.
void StoreMatrix(Matrix4 *field, const Matrix4 *matrix)
{
    const Matrix4 copy = *matrix;
    FlushVertexBatch();
    *field = copy;
    g_DrawSettings.Transforms.CombinedValid = 0;
    RebuildCombinedMatrices();
}

void SetDrawAreaMatrix(float centreX, float centreY, float width, float height)
{
    TransformSettings &t = g_DrawSettings.Transforms;
    Mat4Viewport(&t.DrawArea, centreX, centreY, width, height);
    // If the draw-area matrix cannot be inverted, identity stands in. SendProjection then still
    // gets a usable product.
    if (Mat4Invert(&t.DrawAreaInverse, &t.DrawArea) < 0)
        t.DrawAreaInverse = Mat4Identity;
}

// Turns two vectors about the y or the x axis by the angle.
void RotateY(Vector3 *v, float angle)
{
    float s, c;
    SinCosFloat(angle, &s, &c);
    const Vector3 r = {v->x * c + v->z * s, v->y, -v->x * s + v->z * c};
    *v = r;
}

void RotateX(Vector3 *v, float angle)
{
    float s, c;
    SinCosFloat(angle, &s, &c);
    const Vector3 r = {v->x, v->y * c - v->z * s, v->y * s + v->z * c};
    *v = r;
}

} // namespace

// The engine's copy is always updated and combined. The device only hears of it on the Direct3D
// path. The return is always 0.
int StoreWorldTransform(const Matrix4 *matrix)
{
    TransformSettings &t = g_DrawSettings.Transforms;
    StoreMatrix(&t.World, matrix);
    if (OnDirect3D()) {
        SetWorldTransformDirect(&t.World);
        t.WorldChanged = 1;
    }
    return 0;
}

int StoreViewTransform(const Matrix4 *matrix)
{
    TransformSettings &t = g_DrawSettings.Transforms;
    StoreMatrix(&t.View, matrix);
    if (OnDirect3D()) {
        ApplyViewTransform(&t.View);
        t.ViewChanged = 1;
    }
    return 0;
}

// Projection and screen matrices reach the device only as one product. Changing either one resends
// both through SendProjection.
int StoreProjectionTransform(const Matrix4 *matrix)
{
    StoreMatrix(&g_DrawSettings.Transforms.StoredProjection, matrix);
    if (OnDirect3D())
        SendProjection();
    return 0;
}

int StoreViewportTransform(const Matrix4 *matrix)
{
    StoreMatrix(&g_DrawSettings.Transforms.Screen, matrix);
    if (OnDirect3D())
        SendProjection();
    return 0;
}

// All combined matrices are row-vector products. ViewProjScreen is View x StoredProjection x
// Screen, and WorldViewProjScreen puts World in front of that. Nothing is recomputed while
// CombinedValid is set.
void RebuildCombinedMatrices()
{
    TransformSettings &t = g_DrawSettings.Transforms;
    if (t.CombinedValid)
        return;
    Mat4Multiply(&t.ViewProjScreen, &t.View, &t.StoredProjection);
    Mat4Multiply(&t.ViewProjScreen, &t.ViewProjScreen, &t.Screen);
    Mat4Multiply(&t.WorldViewProjScreen, &t.World, &t.ViewProjScreen);
    // Rows 0 to 2: the columns of the view's upper 3 x 3 part.
    Matrix4 &b = t.Billboard;
    // Billboard is the transpose of the view's 3 x 3 rotation part, and every entry in row 3 and
    // column 3 is zero, including m[15]. Both inverse caches are marked stale alongside it.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            b.m[r * 4 + c] = (r < 3 && c < 3) ? t.View.m[c * 4 + r] : 0.0f;
    t.InverseValid[0] = t.InverseValid[1] = 0;
    t.CombinedValid = 1;
}

// out must hold four floats. The point is taken with w = 1 and no divide by w is done, so out[3]
// is left for the caller.
void ProjectWorldPoint(const Vector3 &point, float *out)
{
    RebuildCombinedMatrices();
    const float *m = g_DrawSettings.Transforms.WorldViewProjScreen.m;
    for (int c = 0; c < 4; ++c)
        out[c] = point.x * m[c] + point.y * m[4 + c] + point.z * m[8 + c] + m[12 + c];
}

int SetProjectionCenter(float x, float y)
{
    DrawSettings &d = g_DrawSettings;
    d.ProjectionCenterX = x;
    d.ProjectionCenterY = y;
    const float scale = d.Camera.ViewportScale;
    Matrix4 screen;
    // The screen viewport is centred on (x, y) and sized by the target times ViewportScale. For
    // example, a 640 x 480 target with scale 1 gives a 640 x 480 viewport around the new centre.
    Mat4Viewport(&screen, x, y, (float)d.TargetWidth * scale, (float)d.TargetHeight * scale);
    return StoreViewportTransform(&screen);
}

int RebuildProjectionMatrix()
{
    DrawSettings &d = g_DrawSettings;
    CameraSettings &cam = d.Camera;
    // Kind 0 builds a perspective matrix, kind 2 keeps cam.Projection as set, and any other kind
    // builds an orthographic one. Aspect is height over width times AspectFactor, e.g. 480 / 640 x
    // 1 = 0.75. A zero or negative width uses AspectFactor alone.
    if (cam.ProjectionKind != 2) {
        const float aspect = d.TargetWidth > 0 ? (float)d.TargetHeight / (float)d.TargetWidth * cam.AspectFactor
                                               : cam.AspectFactor;
        if (cam.ProjectionKind == 0)
            Mat4PerspectiveFov(&cam.Projection, cam.FieldOfView, cam.Near, cam.Far, aspect);
        else
            Mat4Orthographic(&cam.Projection, cam.OrthoSize, cam.Near, cam.Far, aspect);
    }
    const Matrix4 projection = cam.Projection;
    return StoreProjectionTransform(&projection);
}

int UsePerspectiveView(float fieldOfView)
{
    g_DrawSettings.Camera.ProjectionKind = 0;
    g_DrawSettings.Camera.FieldOfView = fieldOfView;
    // The result of the rebuild is dropped; this always returns 0.
    RebuildProjectionMatrix();
    return 0;
}

int SetViewDepthRange(float nearZ, float farZ)
{
    g_DrawSettings.Camera.Near = nearZ;
    g_DrawSettings.Camera.Far = farZ;
    RebuildProjectionMatrix();
    return 0;
}

int UseCustomProjectionMatrix(const Matrix4 *matrix)
{
    // Kind 2 makes later rebuilds, such as one from SetViewDepthRange, keep this matrix rather
    // than derive one.
    g_DrawSettings.Camera.ProjectionKind = 2;
    g_DrawSettings.Camera.Projection = *matrix;
    RebuildProjectionMatrix();
    return 0;
}

int UseCustomProjection(const float values[16])
{
    Matrix4 matrix;
    // Values are taken in the matrix's own element order, with no transposing.
    for (int i = 0; i < 16; ++i)
        matrix.m[i] = values[i];
    return UseCustomProjectionMatrix(&matrix);
}

void SetDefault2DCamera()
{
    const DrawSettings &d = g_DrawSettings;
    const float w = (float)d.TargetWidth, h = (float)d.TargetHeight;
    StoreWorldTransform(&Mat4Identity);
    SetDrawAreaMatrix(w / 2, h / 2, w, h);
    SetProjectionCenter(w / 2, h / 2);
    // 1.7320508 is the square root of 3, and 1.0471976 is pi / 3, a 60 degree field of view. At
    // distance (h / 2) x sqrt 3, half the view height is exactly h / 2, so the plane z = 0 shows
    // one unit per pixel. For h = 480, distance is about 415.7, near about 41.6 and far about
    // 20415.7. The halving is integer, so an odd height drops half a pixel.
    const float distance = (float)(d.TargetHeight / 2) * 1.7320508f;
    const Vector3 eye = {w / 2, h / 2, -distance};
    const Vector3 target = {w / 2, h / 2, -distance + 1.0f};
    const Vector3 up = {0.0f, 1.0f, 0.0f};
    Matrix4 view;
    Mat4LookAt(&view, &eye, &target, &up);
    StoreViewTransform(&view);
    // Both this call and the depth-range call rebuild the projection. The second build, with the
    // final near and far, is the one that stays.
    UsePerspectiveView(1.0471976f);
    SetViewDepthRange(distance * 0.1f, distance + 20000.0f);
}

int ApplyDrawAreaTransforms()
{
    const RECT &a = g_DrawSettings.DrawArea;
    const int width = a.right - a.left, height = a.bottom - a.top;
    SetViewportToRect(a.left, a.top, a.right, a.bottom);
    SetScissorRectCached(&a);
    // The centre uses integer halving: a draw area 101 pixels wide starting at 0 is centred at 50.
    // The projection is sent whether or not Direct3D is in use.
    SetDrawAreaMatrix((float)a.left + (float)(width / 2), (float)a.top + (float)(height / 2), (float)width,
                      (float)height);
    SendProjection();
    return 0;
}

void DeriveCameraAngles()
{
    const float *v = g_DrawSettings.Transforms.View.m;
    // Columns of the view matrix: right, up and look directions.
    Vector3 r = {v[0], v[4], v[8]};
    const Vector3 u = {v[1], v[5], v[9]};
    Vector3 f = {v[2], v[6], v[10]};
    CameraAngles &a = g_CameraAngles;
    const float quarter = 1.5707964f;
    // A look direction along y leaves no horizontal angle. Vertical is set to plus or minus a
    // quarter turn and the twist is read from the up vector instead.
    if (AbsFloat(f.x) < 1e-8f && AbsFloat(f.z) < 1e-8f) {
        a.Horizontal = 0.0f;
        if (f.y < 0) {
            a.Vertical = quarter;
            a.Twist = Atan2Float(-u.x, u.z);
        } else {
            a.Vertical = -quarter;
            a.Twist = Atan2Float(-u.x, -u.z);
        }
        return;
    }
    // When the view is upside down (up.y below 0), the horizontal angle is taken from the reversed
    // look direction. The vertical angle then lands past a quarter turn.
    if (u.y >= 0) {
        a.Horizontal = Atan2Float(f.x, f.z);
        RotateY(&r, -a.Horizontal);
        RotateY(&f, -a.Horizontal);
        a.Vertical = Atan2Float(-f.y, f.z);
    } else {
        a.Horizontal = Atan2Float(-f.x, -f.z);
        RotateY(&r, -a.Horizontal);
        RotateY(&f, -a.Horizontal);
        a.Vertical = f.y > 0 ? -Atan2Float(-f.z, f.y) - quarter : Atan2Float(-f.z, -f.y) + quarter;
    }
    // With yaw and pitch turned back out of the right vector, only the twist is left in its x and
    // y.
    RotateX(&r, -a.Vertical);
    RotateX(&f, -a.Vertical);
    a.Twist = Atan2Float(r.y, r.x);
}

// ---- Fog ----

int SetFogFormula(int mode)
{
    DrawSettings &d = g_DrawSettings;
    // The call is skipped only when both the engine's value and, on Direct3D, the device cache
    // already match. A change flushes first, so queued vertices keep the old fog.
    if (d.FogMode == mode && (!OnDirect3D() || g_DeviceStateCache.FogVertexMode == mode))
        return 0;
    FlushVertexBatch();
    d.FogMode = mode;
    if (OnDirect3D())
        UpdateFogVertexMode(mode);
    return 0;
}

int SetFogTint(int red, int green, int blue)
{
    DrawSettings &d = g_DrawSettings;
    // Each channel keeps only its low 8 bits and alpha is forced to 0xFF. For example, (255, 128,
    // 0) gives 0xFFFF8000, and a red of 256 becomes 0.
    const uint32_t colour =
        0xFF000000u | ((uint32_t)(red & 0xFF) << 16) | ((uint32_t)(green & 0xFF) << 8) | (uint32_t)(blue & 0xFF);
    if (d.FogColor == colour && (!OnDirect3D() || g_DeviceStateCache.FogColor == colour))
        return 0;
    FlushVertexBatch();
    d.FogColor = colour;
    if (OnDirect3D())
        UpdateFogColorState(colour);
    return 0;
}

int SetFogRange(float start, float end)
{
    DrawSettings &d = g_DrawSettings;
    const DeviceStateCache &c = g_DeviceStateCache;
    // Exact float equality is used for the skip, so any different value causes a flush and an
    // update.
    if (d.FogStart == start && d.FogEnd == end && (!OnDirect3D() || (c.FogStart == start && c.FogEnd == end)))
        return 0;
    FlushVertexBatch();
    d.FogStart = start;
    d.FogEnd = end;
    if (OnDirect3D())
        UpdateFogRangeState(start, end);
    return 0;
}

} // namespace Vornel
