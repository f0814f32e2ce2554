// Frame matrices: the table sine of Euler angles, rotation rows of every
// order and both quaternion forms, local matrix composition, and the
// per-instance update of world and skin matrices with animation blending.
#include "model/VnModelInternal.h"

#include <string.h>

namespace Vornel {

// ---- Table sine ----

// The index is the angle x 10430.378 rounded once. Doubles (SSE) keep the
// product exact, so the x87 precision Direct3D lowers never enters.
uint32_t ModelSineIndex(float angle)
{
    const double p = (double)angle * (double)10430.378f;
    // Inside plus or minus 2^22 the double product rounds exactly; outside it, the path below is
    // used.
    if (p > -4194304.0 && p < 4194304.0) {
        const double bias = 6755399441055744.0; // 1.5 x 2^52: adding it rounds to even
        const double rounded = (p + bias) - bias;
        // The cast keeps the sign before masking, so an index of -1 wraps to 0xFFFF.
        return (uint32_t)(int32_t)rounded & 0xFFFFu;
    }
    // Adding 1.5 x 2^23 rounds at float precision and leaves the rounded value in the float's low
    // mantissa bits, of which the index keeps 16.
    const float s = (float)(p + 12582912.0);
    uint32_t bits;
    memcpy(&bits, &s, 4);
    return bits & 0xFFFFu;
}

void TableSinCos(float angle, float *sine, float *cosine)
{
    const uint32_t n = ModelSineIndex(angle);
    *sine = g_ModelLists.sineTable[n];
    *cosine = g_ModelLists.sineTable[(n + 16384u) & 0xFFFFu];
}

// ---- Rotation rows ----

static void Rows(Matrix3x4 *out, int r, float a, float b, float c)
{
    out->m[r][0] = a;
    out->m[r][1] = b;
    out->m[r][2] = c;
}

void SetRotationIdentity(Matrix3x4 *out)
{
    Rows(out, 0, 1.0f, 0.0f, 0.0f);
    Rows(out, 1, 0.0f, 1.0f, 0.0f);
    Rows(out, 2, 0.0f, 0.0f, 1.0f);
}

// Written out per order: the products keep one fixed evaluation order.
bool AxisRotationRows(Matrix3x4 *out, int32_t order, const float *cosines, const float *sines)
{
    const float cx = cosines[0], cy = cosines[1], cz = cosines[2];
    const float sx = sines[0], sy = sines[1], sz = sines[2];
    switch (order) {
    case 0:
        Rows(out, 0, cy * cz, sx * sy * cz - cx * sz, sx * sz + cx * sy * cz);
        Rows(out, 1, cy * sz, cx * cz + sx * sy * sz, cx * sy * sz - sx * cz);
        Rows(out, 2, -sy, sx * cy, cx * cy);
        return true;
    case 1:
        Rows(out, 0, cy * cz, sx * sy - cx * cy * sz, cx * sy + sx * cy * sz);
        Rows(out, 1, sz, cx * cz, -sx * cz);
        Rows(out, 2, -sy * cz, sx * cy + cx * sy * sz, cx * cy - sx * sy * sz);
        return true;
    case 2:
        Rows(out, 0, cy * cz, -sz, sy * cz);
        Rows(out, 1, sx * sy + cx * cy * sz, cx * cz, cx * sy * sz - sx * cy);
        Rows(out, 2, sx * cy * sz - cx * sy, sx * cz, cx * cy + sx * sy * sz);
        return true;
    case 3:
        Rows(out, 0, cy * cz - sx * sy * sz, -cx * sz, sy * cz + sx * cy * sz);
        Rows(out, 1, cy * sz + sx * sy * cz, cx * cz, sy * sz - sx * cy * cz);
        Rows(out, 2, -cx * sy, sx, cx * cy);
        return true;
    case 4:
        Rows(out, 0, cy * cz + sx * sy * sz, sx * sy * cz - cy * sz, cx * sy);
        Rows(out, 1, cx * sz, cx * cz, -sx);
        Rows(out, 2, sx * cy * sz - sy * cz, sy * sz + sx * cy * cz, cx * cy);
        return true;
    case 5:
        Rows(out, 0, cy * cz, -cy * sz, sy);
        Rows(out, 1, cx * sz + sx * sy * cz, cx * cz - sx * sy * sz, -sx * cy);
        Rows(out, 2, sx * sz - cx * sy * cz, sx * cz + cx * sy * sz, cx * cy);
        return true;
    default:
        return false;
    }
}

bool EulerRotationRows(Matrix3x4 *out, int32_t order, const float *angles)
{
    float c[3], s[3];
    for (int i = 0; i < 3; ++i)
        TableSinCos(angles[i], &s[i], &c[i]);
    return AxisRotationRows(out, order, c, s);
}

void QuaternionDirectRows(Matrix3x4 *out, const float *q)
{
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // The usual rotation of a unit quaternion; (0, 0, 0, 1) gives the identity, and a non-unit
    // quaternion does not give a pure rotation.
    Rows(out, 0, 1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * x * y - 2.0f * z * w, 2.0f * x * z + 2.0f * y * w);
    Rows(out, 1, 2.0f * x * y + 2.0f * z * w, 1.0f - 2.0f * x * x - 2.0f * z * z, 2.0f * y * z - 2.0f * x * w);
    Rows(out, 2, 2.0f * x * z - 2.0f * y * w, 2.0f * y * z + 2.0f * x * w, 1.0f - 2.0f * x * x - 2.0f * y * y);
}

// The product form: two 4x4 quaternion matrices multiplied (row vectors).
static Matrix4 QuaternionProductMatrix4(const float *q)
{
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // For a unit quaternion the product carries the rotation in its upper 3x3; (0, 0, 0, 1) makes
    // both factors and the product the identity.
    const Matrix4 a = {{w, -z, y, -x, z, w, -x, -y, -y, x, w, -z, x, y, z, w}};
    const Matrix4 b = {{w, -z, y, x, z, w, -x, y, -y, x, w, z, -x, -y, -z, w}};
    Matrix4 out;
    Mat4Multiply(&out, &a, &b);
    return out;
}

void QuaternionProductRows(Matrix3x4 *out, const float *q)
{
    const Matrix4 m = QuaternionProductMatrix4(q);
    Matrix3x4 full;
    // Transposing turns the row-vector product into the same column layout as the other forms; its
    // column 3 is dropped here and set by the caller.
    TransposeMat4To3x4(&full.m[0][0], &m);
    for (int r = 0; r < 3; ++r)
        Rows(out, r, full.m[r][0], full.m[r][1], full.m[r][2]);
}

// ---- Local matrices ----

void ComposeFrameLocalMatrix(Matrix3x4 *out, uint32_t flags, const float *translation, const float *scale,
                             int32_t rotationOrder, const float *angles, const float *quaternion)
{
    // When several flags are set, Euler wins over the product form, and the product form over the
    // direct one.
    if (flags & POSE_EULER)
        EulerRotationRows(out, rotationOrder, angles); // an unknown order keeps the rows
    else if (flags & POSE_QUATERNION_PRODUCT)
        QuaternionProductRows(out, quaternion);
    else if (flags & POSE_QUATERNION_DIRECT)
        QuaternionDirectRows(out, quaternion);
    else
        SetRotationIdentity(out);
    for (int r = 0; r < 3; ++r)
        out->m[r][3] = (flags & POSE_TRANSLATION) ? translation[r] : 0.0f;
    if (flags & POSE_SCALE)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                out->m[r][c] = out->m[r][c] * scale[c];
}

// ---- The instance hierarchy ----

// out = a . b (b applied first); out may not alias.
static void Multiply3x4(Matrix3x4 *out, const Matrix3x4 *a, const Matrix3x4 *b)
{
    // Treated as 4x4 matrices with bottom row 0, 0, 0, 1: the result's translation is a's rotation
    // applied to b's translation, plus a's own.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            out->m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j];
        out->m[i][3] = a->m[i][0] * b->m[0][3] + a->m[i][1] * b->m[1][3] + a->m[i][2] * b->m[2][3] + a->m[i][3];
    }
}

// p's rotation with the translation p . (the column t of b).
static void RotationWithMovedPoint(Matrix3x4 *out, const Matrix3x4 *p, const Matrix3x4 *b)
{
    const float tx = b->m[0][3], ty = b->m[1][3], tz = b->m[2][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            out->m[i][j] = p->m[i][j];
        out->m[i][3] = p->m[i][0] * tx + p->m[i][1] * ty + p->m[i][2] * tz + p->m[i][3];
    }
}

static Matrix4 InstanceRotation(const ModelInstance *instance)
{
    const float *r = instance->rotation;
    Matrix4 out = Mat4Identity;
    switch (instance->rotationMode) {
    // Mode 0 uses Euler angles, 1 the product quaternion, 2 a copied matrix and 3 a direction, up
    // and roll; any other leaves the identity.
    case 0:
        Mat4RotationXYZ(&out, r[0], r[1], r[2]);
        break;
    case 1:
        out = QuaternionProductMatrix4(r);
        break;
    case 2:
        // The first 12 floats fill the top three rows of the row-major matrix; row 3 stays the
        // identity's.
        for (int i = 0; i < 12; ++i)
            out.m[i] = r[i];
        break;
    case 3: {
        // Direction and up as given: not normalised.
        const Vector3 direction = {r[0], r[1], r[2]}, up = {r[3], r[4], r[5]};
        Vector3 side;
        // side = up x direction; the rows side, up and direction form the basis, and the roll is
        // multiplied first so it turns about the local z axis before the basis.
        Vec3Cross(&side, &up, &direction);
        const Matrix4 basis = Mat4FromRows3x4(side.x, side.y, side.z, up.x, up.y, up.z, direction.x, direction.y,
                                              direction.z, 0.0f, 0.0f, 0.0f);
        const Matrix4 roll = Mat4RotationZ(r[12]);
        Mat4Multiply(&out, &roll, &basis);
        break;
    }
    default:
        break; // unknown modes: no rotation
    }
    return out;
}

static void RebuildRootMatrix(ModelInstance *instance)
{
    // A user matrix replaces the whole root, ignoring scale, position and rotation.
    if (instance->userMatrixOn) {
        instance->rootMatrix = instance->userMatrix;
        return;
    }
    Matrix4 s, t, m;
    Mat4Scaling(&s, instance->scale[0], instance->scale[1], instance->scale[2]);
    Mat4Translation(&t, instance->position[0], instance->position[1], instance->position[2]);
    const Matrix4 r = InstanceRotation(instance);
    // In row-vector order a point is scaled, then rotated, then moved, before the transpose into
    // column form.
    Mat4Multiply(&m, &s, &r);
    Mat4Multiply(&m, &m, &t);
    TransposeMat4To3x4(&instance->rootMatrix.m[0][0], &m);
}

static const Matrix3x4 *PoseMatrix(AnimationPoseEntry *entry, Matrix3x4 *into)
{
    if (entry->flags & POSE_READY_MATRIX)
        return &entry->readyMatrix;
    // Composed into the caller's storage; BlendLinks passes the pose's own composedMatrix, so that
    // field is overwritten.
    ComposeFrameLocalMatrix(into, entry->flags, entry->translation, entry->scale, entry->rotationOrder,
                            entry->angles, entry->quaternion);
    return into;
}

// Weighted sum of the links' differences from the frame's own matrix, with
// each rotation row scaled back to unit length.
static void BlendLinks(Matrix3x4 *out, const ModelInstance *instance, int32_t frameIndex, const Matrix3x4 *local)
{
    // out = local + sum of weight x (pose - local): weights 0.5 and 0.5 with values 2 and 4
    // against local 0 give 3, and weights 0.25 and 0.25 give 1.5.
    FillBytes(out, 0, (int32_t)sizeof(*out));
    const FrameAnimationLink *links = &instance->animationLinks[frameIndex * instance->animationSlotCount];
    for (int32_t s = 0; s < instance->animationSlotCount; ++s) {
        const FrameAnimationLink *link = &links[s];
        if (!link->active || link->weight == 0.0f)
            continue;
        const Matrix3x4 *m = PoseMatrix(link->pose, &link->pose->composedMatrix);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                out->m[i][j] = out->m[i][j] + link->weight * (m->m[i][j] - local->m[i][j]);
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            out->m[i][j] = out->m[i][j] + local->m[i][j];
    // Only the 3x3 rows are rescaled, so the blended translation stays as summed; a row (0, 2, 0)
    // becomes (0, 1, 0).
    for (int i = 0; i < 3; ++i) {
        float *row = out->m[i];
        const float sum = row[0] * row[0] + row[1] * row[1] + row[2] * row[2];
        if (sum == 0.0f)
            continue; // nothing to scale
        const float length = SqrtFloat(sum);
        for (int j = 0; j < 3; ++j)
            row[j] = row[j] / length;
    }
}

static void UpdateFrameWorld(ModelInstance *instance, int32_t f)
{
    InstanceFrameState *state = &instance->frameStates[f];
    const ModelFrame *frame = state->frame;
    // A frame without a parent hangs from the instance's root matrix.
    const Matrix3x4 *p = state->parent != nullptr ? &state->parent->worldMatrix : &instance->rootMatrix;
    // A user local matrix overrides both the frame's own matrix and any animation.
    if (state->userLocalOn) {
        Multiply3x4(&state->worldMatrix, p, &state->userLocalMatrix);
    } else if (instance->attachedAnimationCount == 0) {
        Multiply3x4(&state->worldMatrix, p, &frame->localMatrix);
    } else {
        const FrameAnimationLink *links = &instance->animationLinks[f * instance->animationSlotCount];
        int32_t active = 0, single = -1;
        for (int32_t s = 0; s < instance->animationSlotCount; ++s)
            if (links[s].active && links[s].weight != 0.0f) {
                ++active;
                single = s;
            }
        // Composing with an unknown Euler order keeps the rotation it finds:
        // here the identity rather than whatever the stack held.
        Matrix3x4 local;
        SetRotationIdentity(&local);
        if (active == 1) {
            // One link moves the frame fully: its weight is not applied.
            Multiply3x4(&state->worldMatrix, p, PoseMatrix(links[single].pose, &local));
        } else if (active > 1) {
            BlendLinks(&local, instance, f, &frame->localMatrix);
            Multiply3x4(&state->worldMatrix, p, &local);
        } else if (frame->transformKind == 0) {
            state->worldMatrix = *p;
        } else if (frame->transformKind == 1) {
            RotationWithMovedPoint(&state->worldMatrix, p, &frame->localMatrix);
        } else {
            Multiply3x4(&state->worldMatrix, p, &frame->localMatrix);
        }
    }
    state->derivedA = 0;
    state->derivedB = 0;
    const ModelBaseData *base = instance->base;
    for (int32_t k = 0; k < frame->skinInfoCount; ++k) {
        const ModelSkinInfo *info = &frame->skinInfos[k];
        // The frame's skin infos point into the base's array, so the offset from its start indexes
        // the instance's skin matrices.
        Matrix3x4 *skin = &instance->skinMatrices[info - base->skinInfos];
        // A translation-only skin keeps the frame's world rotation and ignores the offset's
        // rotation.
        if (info->translationOnly)
            RotationWithMovedPoint(skin, &state->worldMatrix, &info->offsetMatrix);
        else
            Multiply3x4(skin, &state->worldMatrix, &info->offsetMatrix);
    }
}

void EvaluateAttachedAnimations(ModelInstance *instance)
{
    for (int32_t s = 0; s < instance->animationSlotCount; ++s) {
        AnimationSlot *slot = &instance->animationSlots[s];
        // Cursors already evaluated are skipped, so a cursor shared between slots is evaluated
        // once.
        if (slot->inUse && slot->cursor != nullptr && !slot->cursor->evaluated)
            EvaluateAnimationPose(slot->cursor);
    }
    // Set so UpdateInstanceMatrices does not evaluate again until the flag is cleared.
    instance->posesEvaluated = 1;
}

static bool MatrixBitSet(const InstanceFrameState *state)
{
    // Tests the frame's own bit only, not its subtree words.
    return (*state->matrixMark.words & state->matrixMark.info->ownMask) != 0;
}

int UpdateInstanceMatrices(ModelInstance *instance)
{
    // Exits only on exactly 1; any other value runs the update.
    if (instance->matricesCurrent == 1)
        return 0;
    // Checked before any walk so the ancestor climb below always ends at a root.
    if (CheckFrameParents(instance) != 0)
        return RefuseModelData("Model Matrix Error : フレームの親の繋がりが輪になっているか範囲外を指しています\n");
    if (instance->posesEvaluated == 0)
        EvaluateAttachedAnimations(instance);
    // Bit 0 of the first change word marks the instance's own transform as changed.
    if (((const uint32_t *)instance->changeBits)[0] & 1u)
        RebuildRootMatrix(instance);
    // Each frame reads its parent's new world, so the highest changed
    // ancestor goes first, whatever the frame order; a frame done has its
    // own bit cleared (every bit is cleared at the end anyway).
    InstanceFrameState *states = instance->frameStates;
    for (int32_t f = 0; f < instance->base->frameCount; ++f)
        while (MatrixBitSet(&states[f])) {
            // If frame 0's parent is frame 2 and both are marked, the climb updates 2 first and
            // clears its bit, then the next pass updates 0; each pass clears one bit, so the loop
            // ends.
            InstanceFrameState *top = &states[f];
            while (top->parent != nullptr && MatrixBitSet(top->parent))
                top = top->parent;
            UpdateFrameWorld(instance, (int32_t)(top - states));
            *top->matrixMark.words &= ~top->matrixMark.info->ownMask;
        }
    // Clears every bit, including the root bit and subtree words no frame cleared.
    FillBytes(instance->changeBits, 0, instance->changeBitsBytes);
    instance->matricesCurrent = 1;
    return 0;
}

} // namespace Vornel
