// Smoothing groups: faces meeting at a vertex are gathered by walking from
// face to face across shared edges, stopping at creases, at neighbours wound
// the other way and where the surface ends. Read meshes and loaded frames
// share this walk through a small view of the mesh.
#include "model/VnModelInternal.h"

namespace Vornel {

Vector3 NormalizeOrZero(float x, float y, float z)
{
    const float length = SqrtFloat(x * x + y * y + z * z);
    if (!(length > 0.0f))
        return Vector3{0.0f, 0.0f, 0.0f};
    return Vector3{x / length, y / length, z / length};
}

namespace {

Vector3 Sub(const Vector3 &a, const Vector3 &b) { return Vector3{a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 Cross(const Vector3 &a, const Vector3 &b)
{
    return Vector3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(const Vector3 &a, const Vector3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 Normalized(const Vector3 &v) { return NormalizeOrZero(v.x, v.y, v.z); }

int32_t Key(const NormalWalkView *view, int32_t face, int corner)
{
    int32_t key;
    CopyBytes(&key, view->keys + (size_t)face * view->keyFaceStride + corner * 4, 4);
    return key;
}
Vector3 PositionOf(const NormalWalkView *view, int32_t key)
{
    Vector3 p;
    CopyBytes(&p, view->positions + (size_t)key * view->positionStride, (int32_t)sizeof(p));
    return p;
}
Vector3 CornerPosition(const NormalWalkView *view, int32_t face, int corner)
{
    return PositionOf(view, Key(view, face, corner));
}
Vector3 FaceNormal(const NormalWalkView *view, int32_t face)
{
    Vector3 n;
    CopyBytes(&n, view->faceNormals + (size_t)face * view->faceNormalStride, (int32_t)sizeof(n));
    return n;
}
int32_t *CornerNormal(NormalWalkView *view, int32_t face, int corner)
{
    return (int32_t *)(view->cornerNormals + (size_t)face * view->cornerNormalStride + corner * 4);
}
bool InGroup(const NormalWalkView *view, int32_t face)
{
    const uint8_t *w = view->work + (size_t)face * 3;
    return ((w[0] | w[1] | w[2]) & 2) != 0;
}

// The group being built: members in walk order, with the corner at the pivot.
struct SmoothingGroup {
    int32_t count;
    int32_t faces[SMOOTHING_GROUP_MAX];
    uint8_t corners[SMOOTHING_GROUP_MAX];
    Vector3 sum;
};

struct Candidate {
    int32_t face;
    int corner;   // its corner at the pivot
    bool same;    // runs along the shared edge as the current face does
    bool second;  // in the second half-turn
    float key1, key2;
};

// Whether a's positions are b's in reverse cyclic order.
bool ReverseOf(const NormalWalkView *view, int32_t a, int32_t b)
{
    const int32_t b0 = Key(view, b, 0), b1 = Key(view, b, 1), b2 = Key(view, b, 2);
    for (int r = 0; r < 3; ++r)
        if (Key(view, a, r) == b2 && Key(view, a, (r + 1) % 3) == b1 && Key(view, a, (r + 2) % 3) == b0)
            return true;
    return false;
}

bool Replaces(const NormalWalkView *view, const Candidate &best, const Candidate &next)
{
    if (best.same && !next.same && ReverseOf(view, next.face, best.face))
        return true;
    if (!next.second && best.second)
        return true;
    if (next.second && best.second && next.key2 > best.key2)
        return true;
    return !next.second && !best.second && next.key1 > best.key1;
}

// One walk from the group's first corner in one direction (+1 forward,
// -1 backward). Returns true when it came back to the first face.
bool WalkOneWay(NormalWalkView *view, SmoothingGroup *group, int dir)
{
    int32_t face = group->faces[0], previous = -1;
    int corner = group->corners[0];
    for (;;) {
        if (group->count >= SMOOTHING_GROUP_MAX)
            return false;
        const int aCorner = (corner + 3 + dir) % 3, bCorner = (corner + 3 + 2 * dir) % 3;
        const int32_t kv = Key(view, face, corner), ka = Key(view, face, aCorner), kb = Key(view, face, bCorner);
        const Vector3 v = PositionOf(view, kv), av = Sub(PositionOf(view, ka), v), bv = Sub(PositionOf(view, kb), v);
        const Vector3 z = Normalized(Cross(av, bv));
        const Vector3 y = Normalized(Cross(z, av));
        const Vector3 r = NormalizeOrZero(Dot(y, bv), Dot(z, bv), 0.0f);
        // The current face runs V to A forward and A to V backward.
        const int32_t runFrom = dir > 0 ? kv : ka;
        bool found = false;
        Candidate best = {};
        for (int32_t link = view->listHeads[kv]; link >= 0; link = view->links[link].next) {
            const int32_t g = view->links[link].face;
            // The first face stays a candidate: meeting it again closes the fan.
            if (g == face || g == previous || (g != group->faces[0] && InGroup(view, g)))
                continue;
            for (int i = 0; i < 3; ++i) {
                const int32_t k0 = Key(view, g, i), k1 = Key(view, g, (i + 1) % 3), k2 = Key(view, g, (i + 2) % 3);
                if (!((k0 == kv && k1 == ka) || (k0 == ka && k1 == kv)) || k2 == kb)
                    continue;
                Candidate next;
                next.face = g;
                next.corner = k0 == kv ? i : (i + 1) % 3;
                // A corner already given a group keeps it: taking it again would
                // rewrite the normal its old group still points at (a group cut
                // at its limit would otherwise be eaten by the next one).
                if (view->work[(size_t)g * 3 + next.corner] == 1)
                    break;
                next.same = k0 == runFrom;
                const Vector3 tv = Sub(PositionOf(view, k2), v);
                const Vector3 d = NormalizeOrZero(Dot(y, tv), Dot(z, tv), 0.0f);
                const float side = r.x * d.y - r.y * d.x;
                next.second = dir > 0 ? !(side >= 0.0f) : side > 0.0f;
                next.key1 = next.second ? -1.0f : r.x * d.x + r.y * d.y;
                next.key2 = next.second ? -r.x * d.x + -r.y * d.y : 1.0f;
                if (!found || Replaces(view, best, next))
                    best = next;
                found = true;
                break;
            }
        }
        if (!found || best.same)
            return false;
        const Vector3 bestNormal = FaceNormal(view, best.face), currentNormal = FaceNormal(view, face);
        if (Dot(bestNormal, currentNormal) < view->cosLimit)
            return false;
        if (best.face == group->faces[0])
            return true;
        group->faces[group->count] = best.face;
        group->corners[group->count] = (uint8_t)best.corner;
        ++group->count;
        group->sum = Vector3{group->sum.x + bestNormal.x, group->sum.y + bestNormal.y, group->sum.z + bestNormal.z};
        view->work[(size_t)best.face * 3 + best.corner] |= 2;
        previous = face;
        face = best.face;
        corner = best.corner;
    }
}

void BuildGroup(NormalWalkView *view, SmoothingGroup *group, int32_t face, int corner)
{
    group->count = 1;
    group->faces[0] = face;
    group->corners[0] = (uint8_t)corner;
    group->sum = FaceNormal(view, face);
    view->work[(size_t)face * 3 + corner] |= 2;
    if (!WalkOneWay(view, group, 1))
        WalkOneWay(view, group, -1);
    const Vector3 normal = Normalized(group->sum);
    const int32_t shared = *CornerNormal(view, face, corner);
    for (int32_t m = 0; m < group->count; ++m) {
        const int32_t f = group->faces[m];
        const int c = group->corners[m];
        int32_t *number = CornerNormal(view, f, c);
        view->normals[*number] = normal;
        view->work[(size_t)f * 3 + c] = 1;
        *number = shared;
    }
}

} // namespace

Vector3 FaceNormalOf(const Vector3 &p0, const Vector3 &p1, const Vector3 &p2)
{
    return Normalized(Cross(Sub(p1, p0), Sub(p2, p0)));
}

void FillNormalWalkLists(NormalWalkView *view)
{
    for (int32_t p = 0; p < view->positionCount; ++p)
        view->listHeads[p] = -1;
    int32_t link = 0;
    for (int32_t f = 0; f < view->faceCount; ++f)
        for (int c = 0; c < 3; ++c, ++link) {
            const int32_t key = Key(view, f, c);
            view->links[link].face = f;
            view->links[link].next = view->listHeads[key];
            view->listHeads[key] = link;
        }
}

void WalkSmoothingGroups(NormalWalkView *view)
{
    SmoothingGroup group; // fixed size, so no allocation per group
    for (int32_t f = 0; f < view->faceCount; ++f)
        for (int s = 0; s < 3; ++s)
            if (view->work[(size_t)f * 3 + s] == 0)
                BuildGroup(view, &group, f, s);
}

int32_t CompactWalkNormals(NormalWalkView *view, int32_t *remap, int32_t *firstUse)
{
    const int32_t corners = view->faceCount * 3;
    for (int32_t i = 0; i < corners; ++i)
        remap[i] = -1;
    int32_t distinct = 0;
    for (int32_t f = 0; f < view->faceCount; ++f)
        for (int c = 0; c < 3; ++c) {
            const int32_t old = *CornerNormal(view, f, c);
            if (remap[old] < 0) {
                remap[old] = distinct;
                firstUse[distinct++] = old;
            }
        }
    for (int32_t f = 0; f < view->faceCount; ++f)
        for (int c = 0; c < 3; ++c) {
            int32_t *number = CornerNormal(view, f, c);
            *number = remap[*number];
        }
    return distinct;
}

} // namespace Vornel
