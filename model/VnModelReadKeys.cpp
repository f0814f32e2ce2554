// Animation keys of the read data turned into the channels the model's
// animation plays: matrices split into quaternion, scale and translation,
// vector channels split where a component stands still, keys that linear
// interpolation reproduces dropped, and components joined again.
#include "model/VnModelInternal.h"

namespace Vornel {

namespace {

// Value kinds as stored in a set. ValueBytes gives the floats each kind takes per key: both
// quaternion kinds 16 bytes, a vector 12, a 3x3 matrix 36 and a scalar 4.
enum : uint8_t {
    KIND_PRODUCT_QUATERNION = 0,
    KIND_VECTOR = 1,
    KIND_MATRIX3 = 3,
    KIND_SCALAR = 5,
    KIND_QUATERNION = 7,
};
// ComponentTarget adds 1 + component to rotation, scale and translation. Single components are
// therefore 1 to 3, 6 to 8 and 11 to 13, which is where JoinComponents looks for them.
enum : uint8_t {
    TARGET_ROTATION = 0,
    TARGET_SCALE = 5,
    TARGET_TRANSLATION = 10,
    TARGET_MATRIX4X3 = 15,
    TARGET_MATRIX3 = 17,
};
// An explicit set carries a times array. A uniform set places key i at start + i * step instead.
enum : uint8_t { TIME_UNIFORM = 0, TIME_EXPLICIT = 1 };

// The largest difference per float that still lets OnLine drop a key.
const float REDUCE_TOLERANCE = 0.00001f;
const float CONSTANT_TOLERANCE = 0.000001f;  // a component that stands still; even spacing
// How far the starts of two uniform sets may differ for SameTiming to treat them as equally timed.
const float START_TOLERANCE = 0.0000001f;

// Bytes of one key's value; 0 for the kinds the reduction leaves alone.
int32_t ValueBytes(uint8_t valueKind)
{
    switch (valueKind) {
    case KIND_PRODUCT_QUATERNION:
    case KIND_QUATERNION: return 16;
    case KIND_VECTOR: return 12;
    case KIND_MATRIX3: return 36;
    case KIND_SCALAR: return 4;
    default: return 0;
    }
}

bool Explicit(const ReadKeySet *set) { return set->timeKind == TIME_EXPLICIT; }

// Example: a uniform set with start 2 and step 0.5 gives key 4 the time 4 * 0.5 + 2 = 4.
float KeyTime(const ReadKeySet *set, int32_t i)
{
    return Explicit(set) ? set->times[i] : (float)i * set->step + set->start;
}

void SetUniform(ReadKeySet *set, float start, float step)
{
    set->times = nullptr; // clears the pointer's upper half too
    set->timeKind = TIME_UNIFORM;
    // This is written after times is cleared because start and times share storage, as the copy in
    // SplitComponents also relies on; the reverse order would zero the start.
    set->start = start;
    set->step = step;
}

template <class Visit> void ForEachNode(ModelReadData *data, Visit visit)
{
    ReadAnimNode *node = data->firstAnimNode;
    // Walks at most animNodeCount nodes and stops early at a null link.
    for (uint32_t i = 0; node != nullptr && i < data->animNodeCount; ++i, node = node->next)
        visit(node);
}

// The next set is read after the visit: a visit may append or unlink sets.
template <class Visit> void ForEachSetOf(ReadAnimNode *node, Visit visit)
{
    ReadKeySet *set = node->firstKeySet;
    // keySetCount is reread on each step and the links lead on to appended sets, so sets appended
    // mid-walk can be visited. The passes therefore skip their own additions by target or kind.
    for (int32_t i = 0; set != nullptr && i < node->keySetCount; ++i) {
        ReadKeySet *next = set->nextInNode;
        visit(set);
        set = next;
    }
}

template <class Visit> void ForEachSet(ModelReadData *data, Visit visit)
{
    // Visits every set of every node in node order, handing the visit the owning node as well.
    ForEachNode(data, [&](ReadAnimNode *node) { ForEachSetOf(node, [&](ReadKeySet *set) { visit(node, set); }); });
}

// ---- Pass 1: 4x3 matrices become a 3x3 set and a translation set ----

void SplitMatrix4x3(ModelReadData *data, ReadAnimNode *node, ReadKeySet *set)
{
    // Each source key holds 12 floats: nine for the 3x3 part, then three for the translation.
    const int32_t n = set->count;
    // Only explicitly timed matrix sets come from a file; others are not valid.
    if (!Explicit(set) || n < 0)
        return;
    // Four floats per key: the first 3n hold translations and the last n hold the new set's times.
    // For n = 10 that is 160 bytes: translations in floats 0..29, times in 30..39.
    float *block = (float *)AllocReadBlock((uint64_t)n * 16, data);
    if (block == nullptr)
        return;
    ReadKeySet *matrices = AppendReadKeySet(data, node);
    if (matrices == nullptr)
        return;
    float *translations = block, *times = block + 3 * (size_t)n;
    matrices->valueKind = KIND_MATRIX3;
    matrices->target = TARGET_MATRIX3;
    matrices->collapseValue = set->collapseValue;
    matrices->count = n;
    // The 3x3 set keeps the source's value array, since the loop below packs the nine-float parts
    // in place.
    matrices->values = set->values;
    matrices->times = times;
    // Each set gets its own time array; the source keeps the original one.
    CopyBytes(times, set->times, n * 4);

    float *values = set->values;
    for (int32_t k = 0; k < n; ++k) {
        // Key k's nine floats move down from 12k to 9k: never over a later key.
        CopyBytes(translations + 3 * k, values + 12 * k + 9, 12);
        MoveBytes(values + 9 * k, values + 12 * k, 36);
    }
    // The source becomes the translation channel and keeps its times.
    set->valueKind = KIND_VECTOR;
    set->target = TARGET_TRANSLATION;
    set->values = translations;
    // Values stay at 48n bytes (36n + 12n). One more time array of 4n bytes now exists.
    data->keyDataBytes += 4 * n;
}

// ---- Pass 2: 3x3 matrices become rotation quaternions and scales ----

// Divides a column by its length; a column of length 0 (a part scaled
// away) stays as it is.
void NormaliseColumn(float *m, int column, float length)
{
    // A zero length would divide by zero.
    if (length == 0.0f)
        return;
    const float inverse = 1.0f / length;
    m[column] *= inverse;
    m[column + 3] *= inverse;
    m[column + 6] *= inverse;
}

float ColumnLength(const float *m, int column)
{
    // Element c, c + 3 and c + 6 form column c of the row-major 3x3.
    return SqrtFloat(m[column] * m[column] + m[column + 3] * m[column + 3] + m[column + 6] * m[column + 6]);
}

// Example: a length of 1.0005 counts as unscaled, while 1.002 counts as scaled.
bool Scales(float s) { return s < 0.999f || s > 1.0001f; }

// q = (x, y, z, w) of a rotation matrix m0..m8.
void MatrixToQuaternion(const float *m, float *q)
{
    // t is the trace + 1. When it is at least 1, r = 2w, so q[3] = 0.25 / (0.5 / r) = r / 2.
    // Identity example: t = 4, r = 2, d = 0.25, giving q = (0, 0, 0, 1).
    const float t = m[0] + m[4] + m[8] + 1.0f;
    if (t >= 1.0f) {
        const float r = SqrtFloat(t), d = 0.5f / r;
        q[3] = 0.25f / d;
        q[0] = (m[5] - m[7]) * d;
        q[1] = (m[6] - m[2]) * d;
        q[2] = (m[1] - m[3]) * d;
    } else if (m[0] > (m[4] > m[8] ? m[4] : m[8])) {
        const float l = SqrtFloat(m[0] - (m[4] + m[8]) + 1.0f), h = 0.5f / l;
        q[0] = l * 0.5f;
        q[1] = (m[1] + m[3]) * h;
        q[2] = (m[6] + m[2]) * h;
        q[3] = (m[5] - m[7]) * h;
    } else if (m[4] >= m[8]) {
        const float l = SqrtFloat(m[4] - (m[8] + m[0]) + 1.0f), h = 0.5f / l;
        q[1] = l * 0.5f;
        q[0] = (m[1] + m[3]) * h;
        q[2] = (m[5] + m[7]) * h;
        q[3] = (m[6] - m[2]) * h;
    } else {
        const float l = SqrtFloat(m[8] - (m[0] + m[4]) + 1.0f), h = 0.5f / l;
        q[2] = l * 0.5f;
        q[0] = (m[6] + m[2]) * h;
        q[1] = (m[5] + m[7]) * h;
        q[3] = (m[1] - m[3]) * h;
    }
}

void ConvertMatrix3(ModelReadData *data, ReadAnimNode *node, ReadKeySet *set)
{
    const int32_t n = set->count;
    if (!Explicit(set) || n < 0)
        return;
    // 28 bytes are seven floats per key: four for the quaternion and three for the scales. This
    // scratch is tracked memory and is freed at the end.
    float *scratch = (float *)TrackedAllocChecked((uint64_t)n * 28);
    if (scratch == nullptr)
        return;
    float *quaternions = scratch, *scales = scratch + 4 * (size_t)n;
    set->valueKind = KIND_QUATERNION;
    set->target = TARGET_ROTATION;
    node->matrixFlag = 0;
    // Net change of 20 bytes per key, since a 16-byte quaternion replaces a 36-byte matrix.
    data->keyDataBytes += 16 * n - 36 * n;
    bool scaled = false;
    for (int32_t k = 0; k < n; ++k) {
        float *m = set->values + 9 * k, *s = scales + 3 * k;
        for (int c = 0; c < 3; ++c)
            s[c] = ColumnLength(m, c);
        // If no key strays from 1 on any axis, no scale set is made.
        scaled = scaled || Scales(s[0]) || Scales(s[1]) || Scales(s[2]);
        for (int c = 0; c < 3; ++c)
            NormaliseColumn(m, c, s[c]);
        MatrixToQuaternion(m, quaternions + 4 * k);
    }
    // The old 9n-float array now holds quaternions in 0..4n-1, scales in 4n..7n-1 and times in
    // 7n..8n-1. For n = 2 that is 18 floats: 0..7, 8..13 and 14..15.
    CopyBytes(set->values, quaternions, n * 16);
    if (scaled) {
        // The scales and their times fit behind the quaternions in the old array.
        ReadKeySet *scale = AppendReadKeySet(data, node);
        // If no set can be appended, the scales are dropped and only the rotation set remains.
        if (scale != nullptr) {
            scale->valueKind = KIND_VECTOR;
            scale->target = TARGET_SCALE;
            scale->collapseValue = set->collapseValue;
            scale->count = n;
            scale->values = set->values + 4 * (size_t)n;
            scale->times = set->values + 7 * (size_t)n;
            CopyBytes(scale->values, scales, n * 12);
            CopyBytes(scale->times, set->times, n * 4);
            // 12n bytes of scale values plus 4n bytes of times.
            data->keyDataBytes += 16 * n;
        }
    }
    TrackedFree(scratch);
}

// ---- Pass 4: vector channels split where a component stands still ----

bool AnyComponentConstant(const ReadKeySet *set)
{
    bool constant[3] = {true, true, true};
    const float *v = set->values;
    // Each component is compared with key 0, and the loop stops once all three have moved.
    // Example: keys (0, 1, 2), (0, 1.5, 2) and (0.0000005, 3, 2) leave x and z constant.
    for (int32_t k = 1; k < set->count && (constant[0] || constant[1] || constant[2]); ++k)
        for (int c = 0; c < 3; ++c) {
            const float d = v[3 * k + c] - v[c];
            constant[c] = constant[c] && d >= -CONSTANT_TOLERANCE && d <= CONSTANT_TOLERANCE;
        }
    return constant[0] || constant[1] || constant[2];
}

uint8_t ComponentTarget(uint8_t target, int component)
{
    switch (target) {
    case TARGET_ROTATION:
    case TARGET_SCALE:
    // Example: translation (10) with component 2 gives 13.
    case TARGET_TRANSLATION: return (uint8_t)(target + 1 + component);
    default: return target;
    }
}

void SplitComponents(ModelReadData *data, ReadAnimNode *node, ReadKeySet *set)
{
    const int32_t n = set->count;
    if (!AnyComponentConstant(set))
        return;
    // The two new sets take components 1 and 2; the source keeps component 0.
    ReadKeySet *parts[2] = {AppendReadKeySet(data, node), nullptr};
    if (parts[0] != nullptr)
        parts[1] = AppendReadKeySet(data, node);
    // Each of these holds 2n floats: two time arrays, then two value arrays.
    float *times = parts[1] != nullptr && Explicit(set) ? (float *)AllocReadBlock((uint64_t)n * 8, data) : nullptr;
    float *values = parts[1] != nullptr && (times != nullptr || !Explicit(set))
                        ? (float *)AllocReadBlock((uint64_t)n * 8, data)
                        : nullptr;
    // On any failure the appended sets are unlinked again and the source stays a vector.
    if (values == nullptr) {
        for (ReadKeySet *part : parts)
            if (part != nullptr)
                RemoveReadKeySet(data, node, part);
        return;
    }
    for (int p = 0; p < 2; ++p) {
        ReadKeySet *part = parts[p];
        part->valueKind = KIND_SCALAR;
        part->target = ComponentTarget(set->target, p + 1);
        part->collapseValue = set->collapseValue;
        part->count = n;
        part->timeKind = set->timeKind;
        part->step = set->step;
        // For a uniform source this copies the start through the shared storage.
        part->times = set->times; // the start, for uniform timing
        part->values = values + (size_t)p * n;
        if (Explicit(set)) {
            part->times = times + (size_t)p * n;
            CopyBytes(part->times, set->times, n * 4);
        }
    }
    float *v = set->values;
    // Key k's y and z are read before v[k] is written. Later keys start at 3j > k, so packing x
    // forward overwrites nothing unread.
    for (int32_t k = 0; k < n; ++k) {
        parts[0]->values[k] = v[3 * k + 1];
        parts[1]->values[k] = v[3 * k + 2];
        v[k] = v[3 * k];
    }
    set->valueKind = KIND_SCALAR;
    set->target = ComponentTarget(set->target, 0);
    // The two new sets' values replace two thirds of the source's; only
    // explicit timing adds time arrays.
    if (Explicit(set))
        data->keyDataBytes += 8 * n;
    // Mode 0 commits every worthwhile reduction, so a still component shrinks to one key.
    ReduceReadKeys(data, set, 0);
    ReduceReadKeys(data, parts[0], 0);
    ReduceReadKeys(data, parts[1], 0);
}

// ---- Pass 6: single components joined again ----

bool SameTiming(const ReadKeySet *a, const ReadKeySet *b)
{
    // Capping the count at INT32_MAX / 4 keeps count * 4 within an int.
    if (a->count != b->count || a->timeKind != b->timeKind || a->count > INT32_MAX / 4)
        return false;
    if (!Explicit(a)) {
        const float d = b->start - a->start;
        // The step must match exactly; only the start gets a tolerance.
        return a->step == b->step && d > -START_TOLERANCE && d < START_TOLERANCE;
    }
    return BytesDiffer(a->times, b->times, a->count * 4) == 0;
}

void JoinComponents(ModelReadData *data, ReadAnimNode *node, uint8_t joined)
{
    ReadKeySet *parts[3] = {};
    // If several sets share a target, the last one found wins.
    ForEachSetOf(node, [&](ReadKeySet *set) {
        for (int c = 0; c < 3; ++c)
            if (set->target == joined + 1 + c)
                parts[c] = set;
    });
    // All three components must exist, be scalars and match the timing of component 0.
    for (ReadKeySet *part : parts)
        if (part == nullptr || part->valueKind != KIND_SCALAR || !SameTiming(parts[0], part))
            return;
    const int32_t n = parts[0]->count;
    // Three interleaved floats per key: x, y, z.
    float *values = (float *)AllocReadBlock((uint64_t)n * 12, data);
    if (values == nullptr)
        return;
    for (int32_t k = 0; k < n; ++k)
        for (int c = 0; c < 3; ++c)
            values[3 * k + c] = parts[c]->values[k];
    // Component 0 becomes the joined vector and keeps its times; the other two are unlinked.
    parts[0]->values = values;
    parts[0]->valueKind = KIND_VECTOR;
    parts[0]->target = joined;
    RemoveReadKeySet(data, node, parts[1]);
    RemoveReadKeySet(data, node, parts[2]);
    // Three time arrays become one.
    if (Explicit(parts[0]))
        data->keyDataBytes -= 8 * n;
}

// ---- Reduction ----

bool EvenlySpaced(const ReadKeySet *set, float *firstStep)
{
    // A uniform set is even by definition and leaves firstStep untouched.
    if (!Explicit(set))
        return true;
    const int32_t n = set->count;
    // Two explicit keys are never turned uniform.
    if (n < 3)
        return false;
    const float *t = set->times;
    *firstStep = t[1] - t[0];
    // Example: times 0, 0.5 and 1.0000004 differ from the first step by 0.0000004, so the set
    // counts as even with firstStep 0.5.
    for (int32_t k = 1; k <= n - 2; ++k) {
        const float d = (t[k + 1] - t[k]) - *firstStep;
        if (d < -CONSTANT_TOLERANCE || d > CONSTANT_TOLERANCE)
            return false;
    }
    return true;
}

// Whether the line from key p to key n gives key i within the tolerance.
bool OnLine(const float *p, const float *next, const float *key, int32_t floats, float lambda)
{
    for (int32_t c = 0; c < floats; ++c) {
        // The line's value at lambda minus the key's value. Example: p = 0, next = 2, lambda = 0.5
        // gives 1, so a key of 1.000005 is within tolerance.
        const float d = (next[c] - p[c]) * lambda + p[c] - key[c];
        if (d < -REDUCE_TOLERANCE || d > REDUCE_TOLERANCE)
            return false;
    }
    return true;
}

// Copies the keys worth keeping to values (and their times behind them);
// returns how many.
int32_t KeepKeys(const ReadKeySet *set, int32_t c, float *values, float *times)
{
    // Key 0 is always kept. Each interior key is tested against the line from the last kept key p
    // to key i + 1.
    const int32_t n = set->count, floats = c / 4;
    const float *v = set->values;
    int32_t kept = 0, p = 0;
    auto keep = [&](int32_t i) {
        CopyBytes(values + (size_t)kept * floats, v + (size_t)i * floats, c);
        times[kept++] = KeyTime(set, i);
        p = i;
    };
    keep(0);
    // Example with uniform keys 0, 1, 2, 3: key 1 uses lambda 1/2 and gets 1, key 2 uses lambda
    // 2/3 and gets 2, so only keys 0 and 3 stay.
    for (int32_t i = 1; i < n - 1; ++i) {
        // Uniform keys: the key's own place between p and i + 1, which is
        // one half only while p is key i - 1.
        const float lambda = Explicit(set)
                                 ? (set->times[i] - set->times[p]) / (set->times[i + 1] - set->times[p])
                                 : (float)(i - p) / (float)(i + 1 - p);
        if (!OnLine(v + (size_t)p * floats, v + (size_t)(i + 1) * floats, v + (size_t)i * floats, floats, lambda))
            keep(i);
    }
    if (n >= 2) {
        // If nothing but key 0 was kept and the last key equals it byte for byte, the set stood
        // still and keeps one key. Example: 1, 1, 1 keeps 1.
        const bool repeat = kept == 1 && BytesDiffer(v + (size_t)p * floats, v + (size_t)(n - 1) * floats, c) == 0;
        if (!repeat)
            keep(n - 1);
    }
    return kept;
}

void Commit(ModelReadData *data, ReadKeySet *set, int32_t c, float *values, float *times, int32_t kept)
{
    const int32_t n = set->count;
    set->values = values;
    set->count = kept;
    if (Explicit(set)) {
        // Explicit keys cost c + 4 bytes each, value plus time.
        data->keyDataBytes += (c + 4) * kept - (c + 4) * n;
        set->times = times;
        if (kept == 1) {
            // A single key drops its time: start becomes 0 and step takes collapseValue.
            SetUniform(set, 0.0f, set->collapseValue);
            data->keyDataBytes -= 4;
        }
        return;
    }
    // Example: a uniform vector set of 10 keys reduced to 3 changes by 36 - 120 = -84 bytes, then
    // by +12 for the times, -72 in total.
    data->keyDataBytes += c * kept - c * n;
    // Dropped keys leave uneven gaps: the kept ones carry their times.
    // A single key stays where it was.
    if (kept > 1) {
        set->timeKind = TIME_EXPLICIT;
        set->times = times;
        data->keyDataBytes += 4 * kept;
    }
}

void ReduceInMode(ModelReadData *data, int mode)
{
    ForEachSet(data, [&](ReadAnimNode *, ReadKeySet *set) { ReduceReadKeys(data, set, mode); });
}

} // namespace

void ReduceReadKeys(ModelReadData *data, ReadKeySet *set, int mode)
{
    const int32_t c = ValueBytes(set->valueKind), n = set->count;
    // Kinds with no size, and empty sets, are left alone.
    if (c == 0 || n < 1)
        return;
    float firstStep = 0.0f;
    const bool even = EvenlySpaced(set, &firstStep);
    // The values come first, then the times at float n * c / 4, all in one block.
    float *values = (float *)AllocReadBlock((uint64_t)n * (uint64_t)(c + 4), data);
    if (values == nullptr)
        return;
    float *times = values + (size_t)n * (c / 4);
    const int32_t kept = KeepKeys(set, c, values, times);
    // A reduction is taken when one key is left, or when keys were dropped and either the timing
    // is uneven or the saved value bytes outweigh the added time bytes. Example: an even scalar
    // set of 10 keys is not reduced to 6 (40 > 48 fails) but is reduced to 4 (40 > 32).
    const bool taken = kept == 1 || (kept < n && (!even || (int64_t)c * n > (int64_t)(c + 4) * kept));
    if (taken) {
        // In mode 1 only reductions down to one key are written; others are discarded and the set
        // is left unchanged.
        if (mode == 0 || kept == 1)
            Commit(data, set, c, values, times, kept);
    } else if (Explicit(set) && even) {
        // Evenly timed keys need only the first time and the step. SetUniform receives times[0]
        // before it clears the pointer.
        SetUniform(set, set->times[0], firstStep);
        data->keyDataBytes -= 4 * n;
    }
}

int ConvertReadAnimationKeys(ModelReadData *data)
{
    // The pass order matters: the 4x3 split feeds the 3x3 conversion, the first reduction sees
    // whole channels, splitting and its second reduction isolate still components, and the join
    // rebuilds vectors before the final mode-0 reduction. The result is always 0.
    ForEachSet(data, [&](ReadAnimNode *node, ReadKeySet *set) {
        if (set->target == TARGET_MATRIX4X3)
            SplitMatrix4x3(data, node, set);
    });
    ForEachNode(data, [&](ReadAnimNode *node) {
        ReadKeySet *first = nullptr;
        // Only the first 3x3 set of each node is converted.
        ForEachSetOf(node, [&](ReadKeySet *set) {
            if (first == nullptr && set->target == TARGET_MATRIX3 && set->valueKind == KIND_MATRIX3)
                first = set;
        });
        if (first != nullptr)
            ConvertMatrix3(data, node, first);
    });
    ReduceInMode(data, 1);
    ForEachSet(data, [&](ReadAnimNode *node, ReadKeySet *set) {
        // A nonzero splitFlag on the owner keeps the node's vectors whole.
        const bool whole = node->owner != nullptr && node->owner->splitFlag != 0;
        if (!whole && set->valueKind == KIND_VECTOR && set->count >= 2)
            SplitComponents(data, node, set);
    });
    ReduceInMode(data, 1);
    ForEachNode(data, [&](ReadAnimNode *node) {
        // Joining runs per channel: each join only succeeds when all three of that channel's
        // scalar components are present and equally timed.
        JoinComponents(data, node, TARGET_TRANSLATION);
        JoinComponents(data, node, TARGET_SCALE);
        JoinComponents(data, node, TARGET_ROTATION);
    });
    ReduceInMode(data, 0);
    return 0;
}

} // namespace Vornel
