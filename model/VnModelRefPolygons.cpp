// Reference polygons: a flat copy of a model's triangles, one plain vertex
// per triangle-list vertex, in the model's own pose or the instance's
// current one, with boxes for hit tests and picking.
#include "model/VnModelInternal.h"

#include <string.h>

namespace Vornel {

namespace {

// Rigid and the two weighted kinds have fixed layouts; any other kind uses the stride stored on
// the list itself.
int32_t SourceStrideOf(const ModelTriangleList *list)
{
    switch (list->vertexKind) {
    case MODEL_VERTEX_RIGID:
        return (int32_t)sizeof(ModelSourceVertexRigid);
    case MODEL_VERTEX_WEIGHTS4:
        return (int32_t)sizeof(ModelSourceVertex4);
    case MODEL_VERTEX_WEIGHTS8:
        return (int32_t)sizeof(ModelSourceVertex8);
    default:
        return list->freeVertexStride;
    }
}

// Position and normal of a source vertex, by kind.
void SourcePositionNormal(const ModelTriangleList *list, const uint8_t *v, float *position, float *normal)
{
    // The default branch serves both the rigid kind and every free-layout kind, reading position
    // and normal (12 bytes each) at the rigid layout's offsets.
    switch (list->vertexKind) {
    case MODEL_VERTEX_WEIGHTS4:
        memcpy(position, ((const ModelSourceVertex4 *)v)->position, 12);
        memcpy(normal, ((const ModelSourceVertex4 *)v)->normal, 12);
        break;
    case MODEL_VERTEX_WEIGHTS8:
        memcpy(position, ((const ModelSourceVertex8 *)v)->position, 12);
        memcpy(normal, ((const ModelSourceVertex8 *)v)->normal, 12);
        break;
    default:
        memcpy(position, ((const ModelSourceVertexRigid *)v)->position, 12);
        memcpy(normal, ((const ModelSourceVertexRigid *)v)->normal, 12);
        break;
    }
}

// Sums whole triangles (indexCount / 3, so 7 indices count as 2) and vertices over all meshes in
// 64-bit, then checks they fit after what the list already holds. When withPolygons is false only
// vertex room is checked.
bool FrameFits(const ModelFrame *frame, const RefPolygonList *list, bool withPolygons)
{
    int64_t polygons = 0, vertices = 0;
    for (int32_t m = 0; m < frame->meshCount; ++m)
        for (int32_t t = 0; t < frame->meshes[m].triangleListCount; ++t) {
            polygons += frame->meshes[m].triangleLists[t].indexCount / 3;
            vertices += frame->meshes[m].triangleLists[t].vertexCount;
        }
    if (withPolygons && list->polygonCount + polygons > list->polygonCapacity)
        return false;
    return list->vertexCount + vertices <= list->vertexCapacity;
}

// Every index names a vertex of its list and every list vertex a vertex of
// its mesh: the triangles and vertices are copied through them.
bool FrameIndicesInRange(const ModelFrame *frame)
{
    for (int32_t m = 0; m < frame->meshCount; ++m) {
        const ModelMesh *mesh = &frame->meshes[m];
        for (int32_t t = 0; t < mesh->triangleListCount; ++t) {
            const ModelTriangleList *tl = &mesh->triangleLists[t];
            const int32_t used = tl->indexCount / 3 * 3; // whole triangles only
            // A negative vertex count is refused outright; the three arrays only have to be
            // present when the list has vertices.
            if (tl->vertexCount < 0 ||
                (tl->vertexCount > 0 &&
                 (tl->vertexRefs == nullptr || tl->sourceVertices == nullptr || mesh->vertices == nullptr)) ||
                !IndicesBelow(tl->indices, used, tl->vertexCount) || !VertexRefsInMesh(tl, mesh))
                return false;
        }
    }
    return true;
}

// A skin matrix of the table, or null when the model data names none.
const Matrix3x4 *TableMatrix(const InstanceFrameState *frame, int32_t index)
{
    // A null result is skipped by AddWeighted, so an unknown index adds nothing to the blend.
    if (index < 0 || index >= frame->boneMatrixCount || frame->boneMatrices == nullptr)
        return nullptr;
    return frame->boneMatrices[index];
}
const Matrix3x4 *ListBoneMatrix(const InstanceFrameState *frame, const ModelTriangleList *list, uint8_t bone)
{
    // A bone byte beyond the list's bones is the "missing" fill value.
    if (bone >= list->boneCount)
        return nullptr;
    // The bone byte is local to the list and is mapped through list->bones to an index into the
    // frame's matrix table.
    return TableMatrix(frame, list->bones[bone]);
}

void AddWeighted(Matrix3x4 *sum, const Matrix3x4 *m, float weight)
{
    if (m == nullptr)
        return;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            sum->m[r][c] += weight * m->m[r][c];
}

// The blended matrix of weights and matrices (null: contributes nothing).
Matrix3x4 Blend(const float *weights, const Matrix3x4 *const *matrices, int count)
{
    // A first weight of exactly 1 returns that matrix alone, or a zero matrix when it is null,
    // ignoring the other slots. Otherwise the matrices are summed by weight: weights {0.75, 0.25}
    // give 0.75·A + 0.25·B.
    Matrix3x4 sum = {};
    if (weights[0] == 1.0f) {
        if (matrices[0] != nullptr)
            sum = *matrices[0];
        return sum;
    }
    AddWeighted(&sum, matrices[0], weights[0]);
    for (int l = 1; l < count; ++l)
        if (weights[l] != 0.0f)
            AddWeighted(&sum, matrices[l], weights[l]);
    return sum;
}

// The position gets the fourth (translation) column while the normal uses only the 3x3 part, and
// the normal is not renormalised.
void TransformInto(RefVertex *out, const Matrix3x4 &m, const float *p, const float *n)
{
    for (int r = 0; r < 3; ++r) {
        out->position[r] = m.m[r][0] * p[0] + m.m[r][1] * p[1] + m.m[r][2] * p[2] + m.m[r][3];
        out->normal[r] = m.m[r][0] * n[0] + m.m[r][1] * n[1] + m.m[r][2] * n[2];
    }
}

// The matrix that poses source vertex v of the list.
Matrix3x4 VertexMatrix(const InstanceFrameState *frame, const ModelTriangleList *list, const uint8_t *v)
{
    const Matrix3x4 *matrices[8] = {};
    float weights[8] = {};
    switch (list->vertexKind) {
    case MODEL_VERTEX_RIGID:
        // Rigid vertices take the frame's world matrix with no blending.
        return frame->worldMatrix;
    case MODEL_VERTEX_WEIGHTS4: {
        const ModelSourceVertex4 *s = (const ModelSourceVertex4 *)v;
        for (int l = 0; l < 4; ++l) {
            weights[l] = s->weights[l];
            matrices[l] = ListBoneMatrix(frame, list, s->bones[l]);
        }
        return Blend(weights, matrices, 4);
    }
    case MODEL_VERTEX_WEIGHTS8: {
        const ModelSourceVertex8 *s = (const ModelSourceVertex8 *)v;
        for (int l = 0; l < 8; ++l) {
            weights[l] = s->weights[l];
            // Slots 0 to 3 take their bone bytes from bones0 and slots 4 to 7 from bones4.
            matrices[l] = ListBoneMatrix(frame, list, l < 4 ? s->bones0[l] : s->bones4[l - 4]);
        }
        return Blend(weights, matrices, 8);
    }
    default: {
        Matrix3x4 sum = {};
        int32_t index;
        float weight;
        // The free layout holds int32 index and float weight pairs, 8 bytes apart, starting at
        // byte 32. Pair l sits at 32 + 8l and 36 + 8l, so pair 2 is read at bytes 48 and 52.
        memcpy(&index, v + 32, 4);
        memcpy(&weight, v + 36, 4);
        if (weight == 1.0f) {
            const Matrix3x4 *m = TableMatrix(frame, index);
            if (m != nullptr)
                sum = *m;
            return sum;
        }
        AddWeighted(&sum, TableMatrix(frame, index), weight);
        for (int32_t l = 1; l < list->freeWeightCount; ++l) {
            memcpy(&index, v + 32 + 8 * l, 4);
            memcpy(&weight, v + 36 + 8 * l, 4);
            // An index of -1 ends the pairs early; otherwise up to freeWeightCount pairs are read.
            if (index == -1)
                break;
            if (weight != 0.0f)
                AddWeighted(&sum, TableMatrix(frame, index), weight);
        }
        return sum;
    }
    }
}

} // namespace

// Appends this frame's polygons and vertices after the list's current counts. It returns -1 before
// writing anything when they would not fit. With posed == 0 positions and normals are copied from
// the source vertices; otherwise they are left for UpdateRefPolygonVertices to write.
int BuildRefPolygons(void *unused, ModelBaseData *base, InstanceFrameState *frameState, RefPolygonList *list,
                     int32_t tag, int32_t posed)
{
    (void)unused;
    const ModelFrame *frame = frameState->frame;
    if (!FrameFits(frame, list, true))
        return -1;
    if (!FrameIndicesInRange(frame))
        return RefuseModelData(
            "Model RefPolygon Error : トライアングルリストの頂点インデックスか頂点の参照先が範囲外です\n");
    for (int32_t m = 0; m < frame->meshCount; ++m) {
        const ModelMesh *mesh = &frame->meshes[m];
        // The material index is the offset of the mesh's material within the base material array;
        // a mesh without a material gets 0.
        const uint16_t material = mesh->material != nullptr ? (uint16_t)(mesh->material - base->materials) : 0;
        for (int32_t t = 0; t < mesh->triangleListCount; ++t) {
            const ModelTriangleList *tl = &mesh->triangleLists[t];
            // Polygon corner indices are offset by the vertex count before this triangle list:
            // with first = 100, list index 5 becomes 105.
            const int32_t first = list->vertexCount;
            // The k + 2 < indexCount bound drops a trailing partial triangle, matching the
            // indexCount / 3 added to polygonCount below.
            for (int32_t k = 0; k + 2 < tl->indexCount; k += 3) {
                RefPolygon *p = &list->polygons[list->polygonCount + k / 3];
                p->frameIndex = frame->index;
                p->materialIndex = material;
                p->tag = tag;
                for (int c = 0; c < 3; ++c)
                    p->vertexIndex[c] = first + tl->indices[k + c];
            }
            list->polygonCount += tl->indexCount / 3;
            const uint8_t *source = AlignedSourceVertices(tl);
            const int32_t stride = SourceStrideOf(tl);
            // At most two UV pairs, 8 bytes each, are copied from just after the mesh vertex head.
            const int32_t pairs = mesh->uvSetCount < 2 ? mesh->uvSetCount : 2;
            for (int32_t i = 0; i < tl->vertexCount; ++i) {
                RefVertex *out = &list->vertices[first + i];
                if (posed == 0)
                    SourcePositionNormal(tl, source + (size_t)stride * (size_t)i, out->position, out->normal);
                // Colours and UVs come from the mesh vertex that this list vertex refers to, not
                // from the source vertex.
                const uint8_t *v = mesh->vertices + (size_t)mesh->vertexStride * (size_t)tl->vertexRefs[i];
                memcpy(&out->diffuse, v + offsetof(ModelMeshVertexHead, diffuse), 4);
                memcpy(&out->specular, v + offsetof(ModelMeshVertexHead, specular), 4);
                memcpy(out->uv, v + sizeof(ModelMeshVertexHead), 8 * (size_t)pairs);
            }
            list->vertexCount += tl->vertexCount;
        }
    }
    return 0;
}

int UpdateRefPolygonVertices(InstanceFrameState *frameState, RefPolygonList *list)
{
    const ModelFrame *frame = frameState->frame;
    // Only vertex room is checked because no polygons are written. Writing starts at the current
    // vertex count and advances it, so the count has to stand where it did when BuildRefPolygons
    // appended this frame for the posed data to land on the same vertices.
    if (!FrameFits(frame, list, false))
        return -1;
    for (int32_t m = 0; m < frame->meshCount; ++m) {
        const ModelMesh *mesh = &frame->meshes[m];
        for (int32_t t = 0; t < mesh->triangleListCount; ++t) {
            const ModelTriangleList *tl = &mesh->triangleLists[t];
            const uint8_t *source = AlignedSourceVertices(tl);
            const int32_t stride = SourceStrideOf(tl);
            for (int32_t i = 0; i < tl->vertexCount; ++i) {
                const uint8_t *v = source + (size_t)stride * (size_t)i;
                float p[3], n[3];
                SourcePositionNormal(tl, v, p, n);
                // Each vertex is posed by its own matrix: the world matrix for rigid lists, a
                // weighted bone blend otherwise.
                TransformInto(&list->vertices[list->vertexCount + i], VertexMatrix(frameState, tl, v), p, n);
            }
            list->vertexCount += tl->vertexCount;
        }
    }
    return 0;
}

int ComputeRefPolygonBounds(RefPolygonList *list)
{
    // An empty list returns 0 with both the list and polygon bounds left as they were.
    if (list->polygonCount <= 0)
        return 0;
    // Counts and every corner index are checked before any vertex is read, since the loops below
    // index vertices through them unchecked.
    if (list->polygonCount > list->polygonCapacity || list->vertexCount > list->vertexCapacity)
        return RefuseModelData("Model RefPolygon Error : 参照用ポリゴンの数か頂点の数が配列の長さを超えています\n");
    for (int32_t p = 0; p < list->polygonCount; ++p)
        for (int c = 0; c < 3; ++c)
            if (list->polygons[p].vertexIndex[c] < 0 || list->polygons[p].vertexIndex[c] >= list->vertexCount)
                return RefuseModelData("Model RefPolygon Error : 参照用ポリゴンの頂点番号が範囲外です\n");
    // Seeding with a real vertex instead of a sentinel value means the list bounds always enclose
    // actual geometry.
    const float *start = list->vertices[list->polygons[0].vertexIndex[0]].position;
    memcpy(list->boundsMin, start, 12);
    memcpy(list->boundsMax, start, 12);
    for (int32_t p = 0; p < list->polygonCount; ++p) {
        RefPolygon *polygon = &list->polygons[p];
        for (int a = 0; a < 3; ++a) {
            // Per axis, the min and max over the polygon's three corners form its own box, which
            // then widens the list box.
            float lo = list->vertices[polygon->vertexIndex[0]].position[a], hi = lo;
            for (int c = 1; c < 3; ++c) {
                const float x = list->vertices[polygon->vertexIndex[c]].position[a];
                lo = x < lo ? x : lo;
                hi = x > hi ? x : hi;
            }
            polygon->boundsMin[a] = lo;
            polygon->boundsMax[a] = hi;
            if (hi > list->boundsMax[a])
                list->boundsMax[a] = hi;
            if (lo < list->boundsMin[a])
                list->boundsMin[a] = lo;
        }
    }
    return 0;
}

} // namespace Vornel
