// Animation pose evaluation: one local transform per track at the cursor's
// time, by interpolating values (the matrix is composed later) or by
// interpolating rotation matrices built at the two surrounding keys.
#include "model/VnModelInternal.h"

namespace Vornel {

namespace {

const float HALF_PI = 1.5707964f;
const uint8_t KIND_QUATERNION = 0, KIND_VECTOR = 1, KIND_SCALAR = 5, KIND_QUATERNION_DIRECT = 7;

// The two keys around the time and the factor between them.
struct KeyPosition {
    // e and f point at the values of the two keys, and u is the factor from e toward f, never
    // below 0.
    const float *e, *f;
    float u;
};

// Floats per key value: 3 for a vector, 1 for a scalar, and 4 for the quaternion kinds.
int ValueFloats(uint8_t kind) { return kind == KIND_VECTOR ? 3 : kind == KIND_SCALAR ? 1 : 4; }

// Key e is the cursor's key and f the next. At the last key f wraps to 0 and u stays 0, so the
// last value holds. With even spacing, start 0, step 10, e = 2 and t = 25 give numerator 5 and u =
// 0.5. u is clamped below 0 but not above 1.
KeyPosition PositionOf(const AnimationKeyCursor *kc, float t)
{
    const AnimationKeySet *set = kc->keySet;
    const int32_t n = set->keyCount, e = kc->keyIndex;
    const int32_t f = e == n - 1 ? 0 : e + 1;
    float u = 0.0f;
    if (e != n - 1) {
        float numerator, span;
        if (set->timeKind == 1) {
            numerator = t - set->times[e];
            span = set->times[e + 1] - set->times[e];
        } else {
            numerator = t - ((float)e * set->step + set->start);
            span = set->step;
        }
        u = span != 0.0f ? numerator / span : 0.0f; // a zero span: no progress
    }
    if (u < 0.0f)
        u = 0.0f;
    const int size = ValueFloats(set->valueKind);
    return {set->values + (size_t)e * size, set->values + (size_t)f * size, u};
}

float Lerp(float e, float f, float u) { return e + (f - e) * u; }

bool IsQuaternionKind(uint8_t kind) { return kind == KIND_QUATERNION || kind == KIND_QUATERNION_DIRECT; }

// The frame's defaults, or the neutral pose for an unbound entry.
struct PoseValues {
    float translation[3], scale[3], angles[3], quaternion[4];
};

// The neutral quaternion keeps w last, matching the identity test on q[3] in EvaluateValues.
PoseValues DefaultsOf(const AnimationPoseEntry *entry)
{
    if (entry->boundFrame == nullptr)
        return {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0, 1}};
    const ModelFrame *frame = entry->boundFrame->frame;
    PoseValues v;
    CopyBytes(v.translation, frame->defaultTranslation, 12);
    CopyBytes(v.scale, frame->defaultScale, 12);
    CopyBytes(v.angles, frame->defaultRotation, 12);
    CopyBytes(v.quaternion, frame->defaultQuaternion, 16);
    return v;
}

void Slerp(float *out, const float *qe, const float *qf, float u)
{
    const float d = qe[0] * qf[0] + qe[1] * qf[1] + qe[2] * qf[2] + qe[3] * qf[3];
    const float s = 1.0f - d * d;
    // A d * d of at least 1 means the keys are parallel or opposite and sinTheta would be zero, so
    // the first key is returned unchanged.
    if (s <= 0.0f || d > 1.0f) {
        CopyBytes(out, qe, 16);
        return;
    }
    // Opposite signs: the shorter arc, through -qF.
    const float theta = AcosClamped(d >= 0.0f ? d : -d);
    float sinTheta, sin0, sin1, unused;
    SinCosFloat(theta, &sinTheta, &unused);
    SinCosFloat(theta * (1.0f - u), &sin0, &unused);
    SinCosFloat(theta * u, &sin1, &unused);
    // u = 0 gives k0 = 1 and k1 = 0, which is the first key; u = 1 gives the second key or its
    // negation.
    const float k0 = sin0 / sinTheta, k1 = sin1 / sinTheta;
    for (int i = 0; i < 4; ++i)
        out[i] = d >= 0.0f ? k0 * qe[i] + k1 * qf[i] : k0 * qe[i] - k1 * qf[i];
}

// The interpolated weight is kept in lastScalar even when no frame or morph is bound. Weights sit
// in 8-byte records with the float at offset 4. A change of at least 1e-7 marks the frame and its
// instance dirty, and the weight is written in any case.
void ApplyMorph(AnimationPoseEntry *entry, AnimationKeyCursor *kc, const KeyPosition &p)
{
    const float v = Lerp(p.e[0], p.f[0], p.u);
    kc->lastScalar = v;
    InstanceFrameState *frame = entry->boundFrame;
    if (frame == nullptr || kc->morphIndex == -1)
        return;
    float *weight = (float *)((uint8_t *)frame->morphWeights + (size_t)kc->morphIndex * 8 + 4);
    if (frame->verticesDirty == 0 && AbsFloat(*weight - v) >= 1e-7f) {
        frame->verticesDirty = 1;
        frame->instance->verticesDirty = 1;
    }
    *weight = v;
}

// Per evaluation: the quaternion form met last (product until a set says).
struct Evaluation {
    // quaternionKind is not reset between tracks, so a track without a quaternion set takes the
    // kind of the last quaternion set met in any earlier track.
    float time;
    uint8_t quaternionKind;
};

// Calls visit(key cursor, key set, position) for each key set of the entry
// that has keys, in order; stops when visit returns false.
template <class Visit> bool ForEachKeySet(const Evaluation *ev, AnimationPoseEntry *entry, Visit visit)
{
    for (int32_t k = 0; k < entry->track->keySetCount; ++k) {
        AnimationKeyCursor *kc = &entry->keyCursors[k];
        const AnimationKeySet *set = kc->keySet;
        if (set->keyCount < 1)
            continue; // no key to read
        if (!visit(kc, set, PositionOf(kc, ev->time)))
            return false;
    }
    return true;
}

bool AngleJumps(const KeyPosition &p, int count)
{
    for (int i = 0; i < count; ++i) {
        const float d = p.f[i] - p.e[i];
        if (d < -HALF_PI || d > HALF_PI)
            return true;
    }
    return false;
}

// With additive set, the value is added onto the default instead of replacing it.
void Put(float *to, float value, bool additive) { *to = additive ? *to + value : value; }

// False when a rotation angle jumps by more than a quarter turn: the
// caller then interpolates matrices instead.
bool EvaluateValues(Evaluation *ev, AnimationPoseEntry *entry, bool additive)
{
    // Vector targets 0, 5 and 10 fill angles, scale and translation. Scalar targets 1 to 3, 6 to 8
    // and 11 to 13 fill one component of those, and 18 drives a morph weight; other targets are
    // skipped. On a jump nothing reaches the entry, though morph weights from earlier sets may
    // already be written.
    PoseValues v = DefaultsOf(entry);
    const bool steady = ForEachKeySet(ev, entry, [&](AnimationKeyCursor *kc, const AnimationKeySet *set,
                                                     const KeyPosition &p) {
        const int target = set->target;
        if (IsQuaternionKind(set->valueKind)) {
            Slerp(v.quaternion, p.e, p.f, p.u);
            ev->quaternionKind = set->valueKind;
        } else if (set->valueKind == KIND_VECTOR) {
            float *to = target == 0 ? v.angles : target == 5 ? v.scale : target == 10 ? v.translation : nullptr;
            if (to == nullptr)
                return true;
            if (target == 0 && AngleJumps(p, 3))
                return false;
            for (int i = 0; i < 3; ++i)
                Put(&to[i], Lerp(p.e[i], p.f[i], p.u), additive);
        } else if (set->valueKind == KIND_SCALAR) {
            if (target == 18) {
                ApplyMorph(entry, kc, p);
                return true;
            }
            float *to = target >= 1 && target <= 3     ? &v.angles[target - 1]
                        : target >= 6 && target <= 8   ? &v.scale[target - 6]
                        : target >= 11 && target <= 13 ? &v.translation[target - 11]
                                                       : nullptr;
            if (to == nullptr)
                return true;
            if (target <= 3 && AngleJumps(p, 1))
                return false;
            Put(to, Lerp(p.e[0], p.f[0], p.u), additive);
        }
        return true;
    });
    if (!steady)
        return false;
    CopyBytes(entry->scale, v.scale, 12);
    CopyBytes(entry->translation, v.translation, 12);
    CopyBytes(entry->angles, v.angles, 12);
    CopyBytes(entry->quaternion, v.quaternion, 16);
    // A flag is set when any component differs from its neutral value. A non-identity quaternion
    // then clears the Euler flag, so the quaternion decides the rotation.
    uint32_t flags = 0;
    for (int i = 0; i < 3; ++i) {
        if (v.translation[i] != 0.0f)
            flags |= POSE_TRANSLATION;
        if (v.scale[i] != 1.0f)
            flags |= POSE_SCALE;
        if (v.angles[i] != 0.0f)
            flags |= POSE_EULER;
    }
    const float *q = v.quaternion;
    if (q[3] != 1.0f || q[0] != 0.0f || q[1] != 0.0f || q[2] != 0.0f) {
        flags |= ev->quaternionKind == KIND_QUATERNION_DIRECT ? POSE_QUATERNION_DIRECT : POSE_QUATERNION_PRODUCT;
        flags &= ~POSE_EULER;
    }
    entry->flags = flags;
    return true;
}

// Only the 3x3 rotation part is blended, element by element; column 3 is filled by EvaluateMatrix.
void LerpRows(Matrix3x4 *out, const Matrix3x4 *a, const Matrix3x4 *b, float factor)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out->m[i][j] = a->m[i][j] + (b->m[i][j] - a->m[i][j]) * factor;
}

bool Present(float factor) { return factor >= -0.5f; }

// Matrix-interpolation inputs of one track.
struct MatrixKeys {
    float vectorFactor = -1.0f, quaternionFactor = -1.0f, axisFactor[3] = {-1.0f, -1.0f, -1.0f};
    float vectorE[3], vectorF[3], quaternionE[4], quaternionF[4], axisE[3], axisF[3];
};

// Rotation comes from the first present source in this order: the angle vector, a quaternion,
// single-axis angles, then the default angles. For single axes, sine and cosine are interpolated
// separately, and unkeyed axes use the default angle. An unknown rotation order gives the
// identity.
void MatrixRotation(Evaluation *ev, AnimationPoseEntry *entry, const MatrixKeys &k, const PoseValues &v)
{
    Matrix3x4 *out = &entry->readyMatrix;
    const int32_t order = entry->rotationOrder;
    Matrix3x4 a, b;
    bool known = true;
    if (Present(k.vectorFactor)) {
        known = EulerRotationRows(&a, order, k.vectorE) && EulerRotationRows(&b, order, k.vectorF);
        if (known)
            LerpRows(out, &a, &b, k.vectorFactor);
    } else if (Present(k.quaternionFactor)) {
        void (*form)(Matrix3x4 *, const float *) =
            ev->quaternionKind == KIND_QUATERNION_DIRECT ? QuaternionDirectRows : QuaternionProductRows;
        form(&a, k.quaternionE);
        form(&b, k.quaternionF);
        LerpRows(out, &a, &b, k.quaternionFactor);
    } else if (Present(k.axisFactor[0]) || Present(k.axisFactor[1]) || Present(k.axisFactor[2])) {
        float c[3], s[3];
        for (int i = 0; i < 3; ++i) {
            if (!Present(k.axisFactor[i])) {
                TableSinCos(v.angles[i], &s[i], &c[i]);
                continue;
            }
            float se, ce, sf, cf;
            TableSinCos(k.axisE[i], &se, &ce);
            TableSinCos(k.axisF[i], &sf, &cf);
            c[i] = ce + (cf - ce) * k.axisFactor[i];
            s[i] = se + (sf - se) * k.axisFactor[i];
        }
        known = AxisRotationRows(out, order, c, s);
    } else if (v.angles[0] == 0.0f && v.angles[1] == 0.0f && v.angles[2] == 0.0f) {
        SetRotationIdentity(out);
    } else {
        known = EulerRotationRows(out, order, v.angles);
    }
    if (!known)
        SetRotationIdentity(out); // an unknown order: no rotation
}

// The E and F values start as the defaults, so a source without a key set holds the frame's
// default. No additive blending happens on this path.
void EvaluateMatrix(Evaluation *ev, AnimationPoseEntry *entry)
{
    PoseValues v = DefaultsOf(entry);
    MatrixKeys k;
    CopyBytes(k.vectorE, v.angles, 12);
    CopyBytes(k.vectorF, v.angles, 12);
    CopyBytes(k.axisE, v.angles, 12);
    CopyBytes(k.axisF, v.angles, 12);
    CopyBytes(k.quaternionE, v.quaternion, 16);
    CopyBytes(k.quaternionF, v.quaternion, 16);
    ForEachKeySet(ev, entry, [&](AnimationKeyCursor *kc, const AnimationKeySet *set, const KeyPosition &p) {
        const int target = set->target;
        if (IsQuaternionKind(set->valueKind)) {
            CopyBytes(k.quaternionE, p.e, 16);
            CopyBytes(k.quaternionF, p.f, 16);
            k.quaternionFactor = p.u;
            ev->quaternionKind = set->valueKind;
        } else if (set->valueKind == KIND_VECTOR) {
            if (target == 0) {
                CopyBytes(k.vectorE, p.e, 12);
                CopyBytes(k.vectorF, p.f, 12);
                k.vectorFactor = p.u;
            } else if (target == 5 || target == 10) {
                float *to = target == 5 ? v.scale : v.translation;
                for (int i = 0; i < 3; ++i)
                    to[i] = Lerp(p.e[i], p.f[i], p.u);
            }
        } else if (set->valueKind == KIND_SCALAR) {
            if (target >= 1 && target <= 3) {
                k.axisE[target - 1] = p.e[0];
                k.axisF[target - 1] = p.f[0];
                k.axisFactor[target - 1] = p.u;
            } else if (target >= 6 && target <= 8) {
                v.scale[target - 6] = Lerp(p.e[0], p.f[0], p.u);
            } else if (target >= 11 && target <= 13) {
                v.translation[target - 11] = Lerp(p.e[0], p.f[0], p.u);
            } else if (target == 18) {
                ApplyMorph(entry, kc, p);
            }
        }
        return true;
    });
    entry->flags = POSE_READY_MATRIX;
    MatrixRotation(ev, entry, k, v);
    Matrix3x4 *out = &entry->readyMatrix;
    for (int i = 0; i < 3; ++i)
        out->m[i][3] = v.translation[i];
    // Column j is multiplied by scale[j], so the result is the rotation times diag(scale), and
    // scale acts before the rotation.
    if (v.scale[0] != 1.0f || v.scale[1] != 1.0f || v.scale[2] != 1.0f)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                out->m[i][j] = out->m[i][j] * v.scale[j];
}

// The bound frame's instance is told its matrices are out of date, and the frame's matrix mark is
// updated.
void AfterTrack(AnimationPoseEntry *entry)
{
    InstanceFrameState *frame = entry->boundFrame;
    if (frame == nullptr)
        return;
    frame->instance->matricesCurrent = 0;
    MarkFrameChanged(&frame->matrixMark);
}

} // namespace

// Does nothing once the cursor is evaluated. Tracks are first evaluated by values. The first angle
// jump abandons that pass, and every track, including those already done, is evaluated again by
// matrices. Always returns 0.
int EvaluateAnimationPose(AnimationCursor *cursor)
{
    if (cursor->evaluated)
        return 0;
    const ModelAnimation *animation = cursor->animation;
    Evaluation ev = {cursor->time, KIND_QUATERNION};
    bool matrices = animation->matrixInterpolation != 0;
    for (int32_t t = 0; !matrices && t < animation->trackCount; ++t) {
        AnimationPoseEntry *entry = &cursor->entries[t];
        if (!EvaluateValues(&ev, entry, animation->additive == 1)) {
            matrices = true; // start again, every track by matrices
            break;
        }
        AfterTrack(entry);
    }
    for (int32_t t = 0; matrices && t < animation->trackCount; ++t) {
        AnimationPoseEntry *entry = &cursor->entries[t];
        EvaluateMatrix(&ev, entry);
        AfterTrack(entry);
    }
    cursor->evaluated = 1;
    return 0;
}

} // namespace Vornel
