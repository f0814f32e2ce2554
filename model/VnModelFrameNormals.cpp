// Normals of a loaded frame recomputed with a smoothing angle, and all that
// hangs on them rebuilt: normal records, mesh vertices (a vertex names its
// normal, so vertices split or merge), triangle lists, tangents and shapes.
#include "model/VnModelInternal.h"

namespace Vornel {

namespace {

Vector3 FramePosition(const ModelFrame *frame, int32_t index)
{
    Vector3 p;
    CopyBytes(&p, frame->positions + (size_t)index * frame->positionStride, (int32_t)sizeof(p));
    return p;
}
int32_t FrameTriangleCount(const ModelFrame *frame)
{
    int32_t total = 0;
    for (int32_t m = 0; m < frame->meshCount; ++m)
        total += frame->meshes[m].faceCount;
    return total;
}

// The check covers every index the rebuild follows. Vertex heads must name existing positions and
// normals. Lists must belong to this mesh and have a known kind. Each list's share of the faces
// must fit its index array. Faces must name vertices of this mesh. The faceCount bound keeps
// faceCount * 3 from overflowing an int32.
bool MeshIndicesValid(const ModelFrame *frame, const ModelMesh *mesh)
{
    if (mesh->frame != frame || mesh->vertexStride < (int32_t)sizeof(ModelMeshVertexHead) || mesh->vertexCount < 0 ||
        mesh->faceCount < 0 || mesh->faceCount > INT32_MAX / 3 - 1 || mesh->triangleListCount < 0)
        return false;
    for (int32_t v = 0; v < mesh->vertexCount; ++v) {
        const ModelMeshVertexHead head = MeshVertexHeadOf(mesh, v);
        if (head.position < 0 || head.position >= frame->positionCount || head.normal < 0 ||
            head.normal >= frame->normalCount)
            return false;
    }
    for (int32_t l = 0; l < mesh->triangleListCount; ++l) {
        const ModelTriangleList &list = mesh->triangleLists[l];
        if (list.mesh != mesh || list.vertexKind < 0 || list.vertexKind > MODEL_VERTEX_FREE || SourceVertexSize(&list) <= 0)
            return false;
    }
    // Each list's indices take three per face of the list, 16 bits each.
    for (int32_t l = 0; l < mesh->triangleListCount; ++l) {
        int32_t faces = 0;
        for (int32_t f = 0; f < mesh->faceCount; ++f)
            faces += mesh->faces[f].triangleList == l;
        // For example, a list with 30 faces needs 90 indices. The 65536 cap bounds the list's
        // vertices by first use to 65536, so each index is at most 65535 and fits 16 bits.
        if (faces * 3 > mesh->triangleLists[l].indexCount || faces * 3 > 65536)
            return false;
    }
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const ModelFace &face = mesh->faces[f];
        if (face.triangleList >= mesh->triangleListCount)
            return false;
        for (int c = 0; c < 3; ++c)
            if (face.vertices[c] < 0 || face.vertices[c] >= mesh->vertexCount)
                return false;
    }
    return true;
}

// The triangle total is summed in 64 bits and capped so that the corner count (triangles * 3) used
// by the rebuild fits an int32.
bool FrameIndicesValid(const ModelFrame *frame)
{
    if (frame->positionCount < 0 || frame->positionStride < (int32_t)sizeof(Vector3) || frame->normalCount < 0 ||
        frame->shapeCount < 0 || (frame->shapeCount > 0 && frame->shapes == nullptr))
        return false;
    int64_t triangles = 0;
    for (int32_t m = 0; m < frame->meshCount; ++m) {
        if (!MeshIndicesValid(frame, &frame->meshes[m]))
            return false;
        triangles += frame->meshes[m].faceCount;
    }
    if (triangles > INT32_MAX / 3)
        return false;
    return ShapeIndicesValid(frame);
}

} // namespace

bool ShapeIndicesValid(const ModelFrame *frame)
{
    if (frame->shapeCount < 0 || (frame->shapeCount > 0 && frame->shapes == nullptr))
        return false;
    const ModelShape *shapes = (const ModelShape *)frame->shapes;
    for (int32_t s = 0; s < frame->shapeCount; ++s)
        for (int32_t e = 0; e < shapes[s].entryCount; ++e) {
            const ModelShapeEntry &entry = shapes[s].entries[e];
            // The entry's mesh pointer must point into this frame's own mesh array, so the vertex
            // count read next is one the frame owns.
            if (entry.mesh < frame->meshes || entry.mesh >= frame->meshes + frame->meshCount || entry.vertexCount < 0)
                return false;
            for (int32_t i = 0; i < entry.vertexCount; ++i)
                if (entry.vertices[i].vertex < 0 || entry.vertices[i].vertex >= entry.mesh->vertexCount)
                    return false;
        }
    return true;
}

// delta is negative when a list shrinks. The rigid, 4-weight and 8-weight kinds are counted in
// vertices, the free kind in bytes. The byte total and both vertex totals change for every kind.
void CountListVertices(ModelBaseData *base, const ModelTriangleList *list, int32_t delta)
{
    const int32_t size = SourceVertexSize(list);
    if (list->vertexKind == MODEL_VERTEX_RIGID)
        base->kind0VertexTotal += delta;
    else if (list->vertexKind == MODEL_VERTEX_WEIGHTS4)
        base->kind1VertexTotal += delta;
    else if (list->vertexKind == MODEL_VERTEX_WEIGHTS8)
        base->kind2VertexTotal += delta;
    else
        base->kind3VertexBytes += delta * size;
    base->totalBytes += delta * size;
    base->listVertexTotal += delta;
    base->listVertexTotalB += delta;
}

namespace {

// Every scratch block of one rebuild, freed together.
struct RebuildScratch {
    uint8_t *frameTables; // face normals, corner keys, corner numbers, shape tables
    uint8_t *provisional; // normals, remap, first use, work bytes
    // Holds the head of each position's list, followed by one NormalWalkLink per corner.
    uint8_t *walkLists;
    uint8_t *chains;      // heads per position, links per new vertex
    // Holds one vertex slot per corner of the mesh, which is the count when no vertex can be
    // shared.
    uint8_t *newVertices;
    uint8_t *facesCopy;   // faces, then the vertex-to-list-vertex table
    // Holds the list's vertex references in order of first use. The list takes it over when the
    // list grows.
    int32_t *newRefs;
    ModelShapeVertex *newShape;
};
// The struct is reset after freeing, so a second call frees nothing.
void FreeScratch(RebuildScratch *s)
{
    void *blocks[] = {s->frameTables, s->provisional, s->walkLists, s->chains, s->newVertices, s->facesCopy, s->newRefs, s->newShape};
    for (void *block : blocks)
        if (block != nullptr)
            TrackedFree(block);
    *s = RebuildScratch{};
}
// Callers return this -1 directly, since the scratch has already been freed.
int Fail(RebuildScratch *s, const char *line)
{
    AppendLogFormat("%s", line);
    FreeScratch(s);
    return -1;
}

// There is one link per new mesh vertex, chaining the new vertices that sit at the same position.
struct ChainLink {
    int32_t vertex;
    int32_t next;
};

// The triangle lists of a rebuilt mesh: new references by first use, the
// indices, source vertices and filtered indices.
int RebuildTriangleLists(ModelMesh *mesh, RebuildScratch *s)
{
    ModelBaseData *base = mesh->frame->base;
    const int32_t count = mesh->vertexCount;
    // listOf sits right after the copied faces in facesCopy. That block was sized for at least
    // vertexCount ints, so it has one slot per mesh vertex.
    int32_t *listOf = (int32_t *)(s->facesCopy + (size_t)mesh->faceCount * sizeof(ModelFace));
    for (int32_t r = 0; r < mesh->triangleListCount; ++r) {
        ModelTriangleList *list = &mesh->triangleLists[r];
        // The attribute and offset arrays were built from the old vertices, so they are dropped
        // for rebuilding.
        DropListVertexArrays(list);
        for (int32_t i = 0; i < count; ++i)
            listOf[i] = -1;
        s->newRefs = (int32_t *)TrackedAllocChecked((uint64_t)(count > 0 ? count : 1) * sizeof(int32_t));
        if (s->newRefs == nullptr)
            return Fail(s, "トライアングルリストのメッシュ頂点インデックス格納用メモリの確保に失敗しました\n");
        int32_t used = 0;
        // For example, the faces (5, 2, 5) and (2, 7, 9) give listOf[5] = 0, listOf[2] = 1,
        // listOf[7] = 2 and listOf[9] = 3. newRefs becomes 5, 2, 7, 9, and the indices become 0,
        // 1, 0, 1, 2, 3.
        for (int32_t f = 0; f < mesh->faceCount; ++f)
            if (mesh->faces[f].triangleList == r)
                for (int c = 0; c < 3; ++c) {
                    const int32_t v = mesh->faces[f].vertices[c];
                    if (listOf[v] < 0) {
                        listOf[v] = used;
                        s->newRefs[used++] = v;
                    }
                }
        const int32_t size = SourceVertexSize(list), grow = used - list->vertexCount;
        // A grown list takes over the new references and a new source buffer, and the old buffers
        // are freed only if owned. Otherwise the references are copied into the existing array,
        // which already holds vertexCount >= used entries.
        if (used > list->vertexCount) {
            void *source = TrackedAllocChecked((uint64_t)used * size + 16);
            if (source == nullptr)
                return Fail(s, "トライアングルリストの座標データ格納用メモリの確保に失敗しました\n");
            if (list->vertexRefsOwned)
                TrackedFree(list->vertexRefs);
            list->vertexRefs = s->newRefs;
            list->vertexRefsOwned = 1;
            s->newRefs = nullptr;
            if (list->sourceVerticesOwned)
                TrackedFree(list->sourceVertices);
            list->sourceVertices = source;
            list->sourceVerticesOwned = 1;
        } else {
            CopyBytes(list->vertexRefs, s->newRefs, used * (int32_t)sizeof(int32_t));
            TrackedFree(s->newRefs);
            s->newRefs = nullptr;
        }
        // The indices are written in face order. MeshIndicesValid checked that faces * 3 fits
        // indexCount.
        int32_t written = 0;
        for (int32_t f = 0; f < mesh->faceCount; ++f)
            if (mesh->faces[f].triangleList == r)
                for (int c = 0; c < 3; ++c)
                    list->indices[written++] = (uint16_t)listOf[mesh->faces[f].vertices[c]];
        // The statistics change by grow before vertexCount takes the new count. Then the source
        // vertices and filtered indices are rebuilt from the new references.
        CountListVertices(base, list, grow);
        list->vertexCount = used;
        FillTriangleListVertices(list);
        BuildFilteredTriangleIndices(list);
    }
    return 0;
}

// The mesh's vertices again from its faces: each corner's old vertex with
// its new normal, byte-equal ones shared (looked for among the new vertices
// at the same position only).
int RebuildMeshVertices(ModelMesh *mesh, const int32_t *cornerNumbers, RebuildScratch *s)
{
    ModelFrame *frame = mesh->frame;
    ModelBaseData *base = frame->base;
    const int32_t stride = mesh->vertexStride, corners = mesh->faceCount * 3;
    s->newVertices = (uint8_t *)TrackedAllocChecked((uint64_t)(corners > 0 ? corners : 1) * stride);
    if (s->newVertices == nullptr)
        return Fail(s, "法線再計算に使用する作業用メモリの確保に失敗しました\n");
    s->facesCopy = (uint8_t *)TrackedAllocChecked((uint64_t)mesh->faceCount * sizeof(ModelFace) +
                                                  (uint64_t)(corners > mesh->vertexCount ? corners : mesh->vertexCount) *
                                                      sizeof(int32_t) + 4);
    if (s->facesCopy == nullptr)
        return Fail(s, "法線再計算に使用する作業用メモリの確保に失敗しました_2\n");
    // The old vertex numbers are read from this copy while mesh->faces receives the new ones. The
    // same block later holds listOf for RebuildTriangleLists.
    const ModelFace *oldFaces = (const ModelFace *)s->facesCopy;
    CopyBytes(s->facesCopy, mesh->faces, mesh->faceCount * (int32_t)sizeof(ModelFace));
    int32_t *heads = (int32_t *)s->chains;
    // The chains block is sized for the frame's positions and all of the frame's corners. One
    // mesh's corners never exceed that, so the block is reused for each mesh.
    ChainLink *links = (ChainLink *)(heads + frame->positionCount);
    for (int32_t p = 0; p < frame->positionCount; ++p)
        heads[p] = -1;
    int32_t made = 0;
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        for (int c = 0; c < 3; ++c) {
            uint8_t *slot = s->newVertices + (size_t)made * stride;
            CopyBytes(slot, mesh->vertices + (size_t)oldFaces[f].vertices[c] * stride, stride);
            ModelMeshVertexHead head;
            CopyBytes(&head, slot, (int32_t)sizeof(head));
            head.normal = cornerNumbers[f * 3 + c];
            CopyBytes(slot, &head, (int32_t)sizeof(head));
            int32_t found = -1;
            for (int32_t l = heads[head.position]; l >= 0 && found < 0; l = links[l].next)
                if (BytesDiffer(s->newVertices + (size_t)links[l].vertex * stride, slot, stride) == 0)
                    found = links[l].vertex;
            if (found < 0) {
                links[made].vertex = made;
                links[made].next = heads[head.position];
                heads[head.position] = made;
                found = made++;
            }
            mesh->faces[f].vertices[c] = found;
        }
    const int32_t grow = made - mesh->vertexCount;
    // A grown mesh adopts the scratch buffer. Otherwise the vertices are copied into the old
    // buffer. newVertices is set to null either way, so FreeScratch never frees a buffer the mesh
    // holds.
    if (made > mesh->vertexCount) {
        if (mesh->verticesOwned)
            TrackedFree(mesh->vertices);
        mesh->vertices = s->newVertices;
        mesh->verticesOwned = 1;
    } else {
        CopyBytes(mesh->vertices, s->newVertices, made * stride);
        TrackedFree(s->newVertices);
    }
    s->newVertices = nullptr;
    // grow is negative when sharing leaves fewer vertices than before, and the totals shrink by
    // that amount.
    base->meshVertexBytes += grow * stride;
    base->totalBytes += grow * stride;
    frame->meshVertexTotal += grow;
    mesh->vertexCount = made;
    // Tangents are built once the new vertices and vertexCount are in place. facesCopy is still
    // held here because RebuildTriangleLists uses its tail as listOf.
    BuildTangentFrames(mesh);
    const int result = RebuildTriangleLists(mesh, s);
    if (s->facesCopy != nullptr)
        TrackedFree(s->facesCopy);
    s->facesCopy = nullptr;
    return result;
}

// Shape vertices again for the rebuilt meshes: every vertex at a shaped
// position carries its offset; normal offsets start again at zero.
int RebuildShapes(ModelFrame *frame, const ModelShapeVertex *tables, RebuildScratch *s)
{
    ModelShape *shapes = (ModelShape *)frame->shapes;
    for (int32_t sh = 0; sh < frame->shapeCount; ++sh) {
        const ModelShapeVertex *table = tables + (size_t)sh * frame->positionCount;
        for (int32_t e = 0; e < shapes[sh].entryCount; ++e) {
            ModelShapeEntry *entry = &shapes[sh].entries[e];
            const ModelMesh *mesh = entry->mesh;
            s->newShape = (ModelShapeVertex *)TrackedAllocChecked(
                (uint64_t)(mesh->vertexCount > 0 ? mesh->vertexCount : 1) * sizeof(ModelShapeVertex));
            if (s->newShape == nullptr)
                return Fail(s, "シェイプ頂点データ格納用メモリの確保に失敗しました\n");
            int32_t made = 0;
            for (int32_t i = 0; i < mesh->vertexCount; ++i) {
                const ModelShapeVertex &slot = table[MeshVertexHeadOf(mesh, i).position];
                if (slot.vertex != -1)
                    s->newShape[made++] = ModelShapeVertex{i, slot.position, Vector3{0, 0, 0}};
            }
            // A grown entry adopts the new array. Otherwise the entries are copied into the old
            // array, which already holds vertexCount >= made entries.
            if (made > entry->vertexCount) {
                if (entry->verticesOwned)
                    TrackedFree(entry->vertices);
                entry->vertices = s->newShape;
                entry->verticesOwned = 1;
            } else {
                CopyBytes(entry->vertices, s->newShape, made * (int32_t)sizeof(ModelShapeVertex));
                TrackedFree(s->newShape);
            }
            s->newShape = nullptr;
            frame->base->shapeVertexTotal += made - entry->vertexCount;
            entry->vertexCount = made;
        }
    }
    return 0;
}

} // namespace

// Returns -1 when the system is not started, when the indices fail the checks, or when a step
// fails. Returns 0 for a frame with no meshes and 1 after a rebuild. The angle is stored before
// any allocation, so it stays set even when the rebuild fails.
int RebuildModelNormals(ModelFrame *frame, float angle)
{
    if (!g_ModelLists.started)
        return -1;
    if (frame->meshCount <= 0)
        return 0;
    if (!FrameIndicesValid(frame))
        return -1;
    frame->smoothingAngle = angle;
    frame->smoothingAngleSet = 1;
    float sine, cosLimit;
    // The cosine of the angle becomes the walk's limit. Face normals further apart than the angle
    // do not smooth together.
    SinCosFloat(angle, &sine, &cosLimit);

    RebuildScratch s = {};
    const int32_t triangles = FrameTriangleCount(frame), corners = triangles * 3;
    const int32_t positions = frame->positionCount;
    const uint64_t shapeSlots = (uint64_t)positions * frame->shapeCount;
    // Per triangle the block holds a face normal plus 3 keys and 3 corner numbers. Before these
    // come the shape tables, positions times shapes in size.
    s.frameTables = (uint8_t *)TrackedAllocChecked((uint64_t)triangles * (sizeof(Vector3) + 6 * sizeof(int32_t)) +
                                                   shapeSlots * sizeof(ModelShapeVertex) + 4);
    if (s.frameTables == nullptr)
        return Fail(&s, "法線再計算用のメモリの確保に失敗しました\n");
    ModelShapeVertex *shapeTables = (ModelShapeVertex *)s.frameTables;
    Vector3 *faceNormals = (Vector3 *)(shapeTables + shapeSlots);
    int32_t *keys = (int32_t *)(faceNormals + triangles);
    int32_t *numbers = keys + corners;
    // All bytes set to 0xFF make each slot's int32 vertex -1, which marks no shape at that
    // position.
    FillBytes(shapeTables, 0xFF, (int32_t)(shapeSlots * sizeof(ModelShapeVertex)));
    const ModelShape *shapes = (const ModelShape *)frame->shapes;
    for (int32_t sh = 0; sh < frame->shapeCount; ++sh)
        for (int32_t e = 0; e < shapes[sh].entryCount; ++e) {
            const ModelShapeEntry &entry = shapes[sh].entries[e];
            // Each entry is placed by its vertex's position. If one shape has two entries at the
            // same position, the later one stays.
            for (int32_t i = 0; i < entry.vertexCount; ++i)
                shapeTables[(size_t)sh * positions + MeshVertexHeadOf(entry.mesh, entry.vertices[i].vertex).position] =
                    entry.vertices[i];
        }
    int32_t t = 0;
    for (int32_t m = 0; m < frame->meshCount; ++m) {
        const ModelMesh *mesh = &frame->meshes[m];
        // t counts triangles over all meshes in frame order. Corner 3t + c starts as its own
        // normal number, before the walk merges numbers.
        for (int32_t f = 0; f < mesh->faceCount; ++f, ++t) {
            for (int c = 0; c < 3; ++c) {
                keys[t * 3 + c] = MeshVertexHeadOf(mesh, mesh->faces[f].vertices[c]).position;
                numbers[t * 3 + c] = t * 3 + c;
            }
            faceNormals[t] = FaceNormalOf(FramePosition(frame, keys[t * 3]), FramePosition(frame, keys[t * 3 + 1]),
                                          FramePosition(frame, keys[t * 3 + 2]));
        }
    }

    // Each corner gets a normal, a remap slot, a first-use slot and one work byte. The whole block
    // is zeroed because the walk needs the work bytes at 0.
    s.provisional = (uint8_t *)TrackedAllocChecked((uint64_t)corners * (sizeof(Vector3) + 2 * sizeof(int32_t) + 1) + 4);
    if (s.provisional == nullptr)
        return Fail(&s, "法線再計算用のメモリの確保に失敗しました_2\n");
    FillBytes(s.provisional, 0, (int32_t)((uint64_t)corners * (sizeof(Vector3) + 2 * sizeof(int32_t) + 1)));
    Vector3 *normals = (Vector3 *)s.provisional;
    int32_t *remap = (int32_t *)(normals + corners);
    int32_t *firstUse = remap + corners;
    s.walkLists = (uint8_t *)TrackedAllocChecked((uint64_t)positions * sizeof(int32_t) +
                                                 (uint64_t)corners * sizeof(NormalWalkLink) + 4);
    if (s.walkLists == nullptr)
        return Fail(&s, "法線再計算用のメモリの確保に失敗しました_3\n");

    NormalWalkView view = {};
    view.faceCount = triangles;
    view.positionCount = positions;
    view.keys = (const uint8_t *)keys;
    view.keyFaceStride = 3 * (int32_t)sizeof(int32_t);
    view.positions = frame->positions;
    view.positionStride = frame->positionStride;
    view.faceNormals = (const uint8_t *)faceNormals;
    view.faceNormalStride = (int32_t)sizeof(Vector3);
    // The walk reads and rewrites the corner numbers in place, three int32 per face.
    view.cornerNormals = (uint8_t *)numbers;
    view.cornerNormalStride = 3 * (int32_t)sizeof(int32_t);
    view.normals = normals;
    view.work = (uint8_t *)(firstUse + corners);
    view.listHeads = (int32_t *)s.walkLists;
    view.links = (NormalWalkLink *)(s.walkLists + (size_t)positions * sizeof(int32_t));
    view.cosLimit = cosLimit;
    // The order matters. The lists must exist before the groups are walked. Compaction then
    // numbers the normals 0 to distinct - 1 by first use, and firstUse[i] names the corner whose
    // normal becomes record i.
    FillNormalWalkLists(&view);
    WalkSmoothingGroups(&view);
    const int32_t distinct = CompactWalkNormals(&view, remap, firstUse);

    ModelBaseData *base = frame->base;
    // Records are replaced only when more are needed. Otherwise the first distinct records are
    // overwritten, and their tangents are rebuilt later by BuildTangentFrames.
    if (distinct > frame->normalCount) {
        ModelNormal *records = (ModelNormal *)TrackedAllocChecked((uint64_t)distinct * sizeof(ModelNormal));
        if (records == nullptr)
            return Fail(&s, "法線再計算で法線を格納するメモリの確保に失敗しました\n");
        if (frame->normalsOwned)
            TrackedFree(frame->normals);
        frame->normals = records;
        frame->normalsOwned = 1;
    }
    for (int32_t i = 0; i < distinct; ++i)
        frame->normals[i].normal = normals[firstUse[i]];
    base->normalTotal += distinct - frame->normalCount;
    base->totalBytes += (distinct - frame->normalCount) * (int32_t)sizeof(ModelNormal);
    frame->normalCount = distinct;

    s.chains = (uint8_t *)TrackedAllocChecked((uint64_t)positions * sizeof(int32_t) +
                                              (uint64_t)corners * sizeof(ChainLink) + 4);
    if (s.chains == nullptr)
        return Fail(&s, "法線再計算に使用する作業用メモリの確保に失敗しました_3\n");
    t = 0;
    for (int32_t m = 0; m < frame->meshCount; ++m) {
        ModelMesh *mesh = &frame->meshes[m];
        // Each mesh gets its slice of corner numbers, starting at 3t. A failing step has already
        // freed the scratch through Fail.
        if (RebuildMeshVertices(mesh, numbers + (size_t)t * 3, &s) != 0)
            return -1;
        t += mesh->faceCount;
    }
    // Shapes are rebuilt after all meshes, since they read the new vertex counts and vertex heads.
    if (RebuildShapes(frame, shapeTables, &s) != 0)
        return -1;
    FreeScratch(&s);
    return 1;
}

// The tangents and binormals of every normal record the mesh uses are zeroed. Then each face's
// tangent from uv set 0 is added to its three corners' records, and finally the used records are
// made orthonormal. Returns -1 for an invalid mesh or a failed allocation, otherwise 0.
int BuildTangentFrames(ModelMesh *mesh)
{
    ModelFrame *frame = mesh->frame;
    if (frame == nullptr || !MeshIndicesValid(frame, mesh))
        return -1;
    uint8_t *used = (uint8_t *)TrackedAllocChecked((uint64_t)frame->normalCount + 4);
    if (used == nullptr) {
        AppendLogFormat("%s", "頂点の接線と従法線の作成作業に必要なメモリ領域の確保に失敗しました\n");
        return -1;
    }
    FillBytes(used, 0, frame->normalCount);
    for (int32_t v = 0; v < mesh->vertexCount; ++v) {
        ModelNormal &record = frame->normals[MeshVertexHeadOf(mesh, v).normal];
        used[MeshVertexHeadOf(mesh, v).normal] = 1;
        record.tangent = Vector3{0, 0, 0};
        record.binormal = Vector3{0, 0, 0};
    }
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        // Without uv sets, uv stays zero, so every axis takes the fallback tangent of 1 and
        // binormal of 0.
        float p[3][3], uv[3][2] = {};
        ModelMeshVertexHead heads[3];
        for (int k = 0; k < 3; ++k) {
            const int32_t v = mesh->faces[f].vertices[k];
            heads[k] = MeshVertexHeadOf(mesh, v);
            CopyBytes(p[k], frame->positions + (size_t)heads[k].position * frame->positionStride, 12);
            if (mesh->uvSetCount > 0)
                CopyBytes(uv[k], mesh->vertices + (size_t)v * mesh->vertexStride + sizeof(ModelMeshVertexHead), 8);
        }
        float tangent[3], binormal[3];
        // For each axis a, the points (position, u, v) span a plane. The cross product c is that
        // plane's normal, and -c.y / c.x and -c.z / c.x are the position's change per u and per v.
        // For example, e1 = (1, 1, 0) and e2 = (0, 0, 1) give c = (1, -1, 0), so the tangent is 1
        // and the binormal 0.
        for (int a = 0; a < 3; ++a) {
            const Vector3 e1 = {p[1][a] - p[0][a], uv[1][0] - uv[0][0], uv[1][1] - uv[0][1]};
            const Vector3 e2 = {p[2][a] - p[0][a], uv[2][0] - uv[0][0], uv[2][1] - uv[0][1]};
            const Vector3 c = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
            // A zero c.x with a large c (collinear texture coordinates) would divide to infinity.
            if (c.x * c.x + c.y * c.y + c.z * c.z >= 0.0000001f && c.x != 0.0f) {
                tangent[a] = -c.y / c.x;
                binormal[a] = -c.z / c.x;
            } else {
                tangent[a] = 1.0f;
                binormal[a] = 0.0f;
            }
        }
        // Records shared by several corners add up the tangents of all faces that touch them.
        for (int k = 0; k < 3; ++k) {
            ModelNormal &record = frame->normals[heads[k].normal];
            record.tangent = Vector3{record.tangent.x + tangent[0], record.tangent.y + tangent[1], record.tangent.z + tangent[2]};
            record.binormal =
                Vector3{record.binormal.x + binormal[0], record.binormal.y + binormal[1], record.binormal.z + binormal[2]};
        }
    }
    // Only records this mesh uses are changed. The normal n is t x b, and the binormal is n x t,
    // which is perpendicular to t and lies in the plane of t and b. Zero-length results stay zero.
    for (int32_t i = 0; i < frame->normalCount; ++i) {
        if (!used[i])
            continue;
        ModelNormal &record = frame->normals[i];
        const Vector3 t = NormalizeOrZero(record.tangent.x, record.tangent.y, record.tangent.z);
        const Vector3 &b = record.binormal;
        const Vector3 n = NormalizeOrZero(t.y * b.z - t.z * b.y, t.z * b.x - t.x * b.z, t.x * b.y - t.y * b.x);
        record.tangent = t;
        record.binormal = NormalizeOrZero(n.y * t.z - n.z * t.y, n.z * t.x - n.x * t.z, n.x * t.y - n.y * t.x);
    }
    TrackedFree(used);
    return 0;
}

} // namespace Vornel
