// One-off optimisation of a built model: duplicate positions, mesh vertices
// and list references merged; identical skin infos merged and sorted so
// each bone frame holds one block of them. Every search compares all pairs.
#include "model/VnModelInternal.h"

namespace Vornel {

namespace {

// ---- Checks made before anything changes ----

bool ListIndicesValid(const ModelMesh *mesh, const ModelTriangleList *list)
{
    // Kind, size and count are checked first because VertexRefsInMesh and IndicesBelow then read
    // through them. Both index arrays must stay below vertexCount, since MergeListReferences later
    // renumbers every entry of both through the remap.
    if (list->vertexKind < 0 || list->vertexKind > MODEL_VERTEX_FREE || SourceVertexSize(list) <= 0 ||
        list->vertexCount < 0)
        return false;
    return VertexRefsInMesh(list, mesh) && IndicesBelow(list->indices, list->indexCount, list->vertexCount) &&
           IndicesBelow(list->filteredIndices, list->filteredIndexCount, list->vertexCount);
}

// Checks every index the merges will follow before anything changes, so a refused frame is left as
// it was. On success, longest receives the largest of the position count, each mesh's vertex count
// and each list's vertex count. That is the length every scratch array needs. It is not written on
// failure.
bool FrameValidForMerge(const ModelFrame *frame, int32_t *longest)
{
    // Each position needs 12 bytes for x, y, z and 8 bytes per weight slot, which is the layout
    // SamePosition reads. With maxWeightsPerVertex 4 the stride must be at least 12 + 32 = 44.
    if (frame->positionCount < 0 || frame->positionStride < 12 + 8 * (frame->maxWeightsPerVertex > 0 ? frame->maxWeightsPerVertex : 0))
        return false;
    int32_t len = frame->positionCount;
    for (int32_t m = 0; m < frame->meshCount; ++m) {
        const ModelMesh *mesh = &frame->meshes[m];
        // ForEachMeshVertex copies a whole ModelMeshVertexHead out of each vertex and back into
        // it, so the stride must hold one.
        if (mesh->vertexStride < (int32_t)sizeof(ModelMeshVertexHead) || mesh->vertexCount < 0 || mesh->faceCount < 0)
            return false;
        len = mesh->vertexCount > len ? mesh->vertexCount : len;
        for (int32_t v = 0; v < mesh->vertexCount; ++v) {
            const int32_t p = MeshVertexHeadOf(mesh, v).position;
            if (p < 0 || p >= frame->positionCount)
                return false;
        }
        for (int32_t f = 0; f < mesh->faceCount; ++f)
            for (int c = 0; c < 3; ++c)
                if (mesh->faces[f].vertices[c] < 0 || mesh->faces[f].vertices[c] >= mesh->vertexCount)
                    return false;
        for (int32_t l = 0; l < mesh->triangleListCount; ++l) {
            if (!ListIndicesValid(mesh, &mesh->triangleLists[l]))
                return false;
            len = mesh->triangleLists[l].vertexCount > len ? mesh->triangleLists[l].vertexCount : len;
        }
    }
    *longest = len;
    return ShapeIndicesValid(frame);
}

// Three arrays carved from one block in MergeDuplicateVertices, each len entries long. Positions,
// each mesh's vertices and each list's references reuse them in turn, so their contents hold only
// until the next merge starts.
struct MergeScratch {
    uint8_t *removed;
    int32_t *remap;
    int32_t *representative;
};

// Fills remap over the first count entries by survivors; returns them.
int32_t RemapSurvivors(const MergeScratch &s, int32_t count)
{
    // Survivors are numbered densely in their old order. For example, removed {0,1,0,1,0} gives
    // remap {0,-1,1,-1,2} and a return of 3.
    int32_t next = 0;
    for (int32_t i = 0; i < count; ++i)
        s.remap[i] = s.removed[i] ? -1 : next++;
    return next;
}

// Packs the survivors of count records of the given size in order.
void PackSurvivors(uint8_t *records, int32_t size, const MergeScratch &s, int32_t count)
{
    // remap[i] never exceeds i, so copying down in increasing order never overwrites a survivor
    // that has not moved yet. Records already in place are skipped.
    for (int32_t i = 0; i < count; ++i)
        if (!s.removed[i] && s.remap[i] != i)
            CopyBytes(records + (size_t)s.remap[i] * size, records + (size_t)i * size, size);
}

// Every pair (a, b > a) of records not yet removed: when same(a, b), merge
// redirects b to a and b is removed. Returns how many were removed.
template <class Same, class Merge> int32_t MergeEqualPairs(const MergeScratch &s, int32_t count, Same same, Merge merge)
{
    // A removed record is never taken as a again, so every duplicate merges straight into the
    // first record of its kind, and that record always survives. merge runs before b is marked.
    FillBytes(s.removed, 0, count);
    int32_t removed = 0;
    for (int32_t a = 0; a < count; ++a) {
        if (s.removed[a])
            continue;
        for (int32_t b = a + 1; b < count; ++b) {
            if (s.removed[b] || !same(a, b))
                continue;
            merge(a, b);
            s.removed[b] = 1;
            ++removed;
        }
    }
    return removed;
}

// The head is edited in a local copy and written back only when visit returns true, so vertices
// left unchanged are not rewritten.
template <class Visit> void ForEachMeshVertex(ModelFrame *frame, Visit visit)
{
    for (int32_t m = 0; m < frame->meshCount; ++m) {
        ModelMesh *mesh = &frame->meshes[m];
        for (int32_t v = 0; v < mesh->vertexCount; ++v) {
            ModelMeshVertexHead head = MeshVertexHeadOf(mesh, v);
            if (visit(&head))
                CopyBytes(mesh->vertices + (size_t)v * mesh->vertexStride, &head, (int32_t)sizeof(head));
        }
    }
}

// x, y, z and the weight list as bits: the list ends at a frame index of -1.
bool SamePosition(const ModelFrame *frame, int32_t a, int32_t b)
{
    const uint8_t *pa = frame->positions + (size_t)a * frame->positionStride;
    const uint8_t *pb = frame->positions + (size_t)b * frame->positionStride;
    // The comparison is bitwise, so 0.0 and -0.0 count as different coordinates.
    if (BytesDiffer(pa, pb, 12))
        return false;
    // Slots after the first frame index of -1 are not compared, and two lists that end at
    // different slots differ. With no -1, all maxWeightsPerVertex slots are compared.
    for (int32_t w = 0; w < frame->maxWeightsPerVertex; ++w) {
        int32_t fa, fb;
        CopyBytes(&fa, pa + 12 + 8 * w, 4);
        CopyBytes(&fb, pb + 12 + 8 * w, 4);
        if ((fa == -1) != (fb == -1))
            return false;
        if (fa == -1)
            return true;
        if (BytesDiffer(pa + 12 + 8 * w, pb + 12 + 8 * w, 8))
            return false;
    }
    return true;
}

// Each duplicate is redirected in the mesh vertex heads as soon as its pair is found. So by the
// renumbering step no head points at a removed position, and the remap never yields -1 there.
void MergePositions(ModelFrame *frame, const MergeScratch &s)
{
    const int32_t count = frame->positionCount;
    const int32_t removed = MergeEqualPairs(
        s, count, [&](int32_t m, int32_t e) { return SamePosition(frame, m, e); },
        [&](int32_t m, int32_t e) {
            ForEachMeshVertex(frame, [&](ModelMeshVertexHead *head) {
                if (head->position != e)
                    return false;
                head->position = m;
                return true;
            });
        });
    if (removed == 0)
        return;
    // Byte totals shrink by one stride per removed position: 3 removed at stride 28 takes 84 from
    // each.
    frame->base->positionBytes -= removed * frame->positionStride;
    frame->base->totalBytes -= removed * frame->positionStride;
    frame->positionCount = RemapSurvivors(s, count);
    PackSurvivors(frame->positions, frame->positionStride, s, count);
    ForEachMeshVertex(frame, [&](ModelMeshVertexHead *head) {
        head->position = s.remap[head->position];
        return true;
    });
}

void RedirectIndices(uint16_t *indices, int32_t count, int32_t from, int32_t to)
{
    for (int32_t i = 0; i < count; ++i)
        if (indices[i] == from)
            indices[i] = (uint16_t)to;
}

// Only valid after RedirectIndices has moved every index off removed entries, because a removed
// entry's remap is -1.
void RenumberIndices(uint16_t *indices, int32_t count, const MergeScratch &s)
{
    for (int32_t i = 0; i < count; ++i)
        indices[i] = (uint16_t)s.remap[indices[i]];
}

// The filtered list counts from the list's first vertex as the indices do,
// so it follows every merge and renumbering with them.
void MergeListReferences(ModelTriangleList *list, const MergeScratch &s)
{
    // Two list entries are equal when they reference the same mesh vertex, which often happens
    // once the mesh vertices themselves have been merged.
    ModelBaseData *base = list->mesh->frame->base;
    const int32_t count = list->vertexCount;
    const int32_t removed = MergeEqualPairs(
        s, count, [&](int32_t f, int32_t j) { return list->vertexRefs[j] == list->vertexRefs[f]; },
        [&](int32_t f, int32_t j) {
            RedirectIndices(list->indices, list->indexCount, j, f);
            RedirectIndices(list->filteredIndices, list->filteredIndexCount, j, f);
        });
    if (removed == 0)
        return;
    const int32_t size = SourceVertexSize(list);
    // vertexRefs holds one 4-byte index per entry, hence 4 bytes per removed entry.
    base->totalBytes -= 4 * removed;
    CountListVertices(base, list, -removed);
    list->vertexCount = RemapSurvivors(s, count);
    PackSurvivors((uint8_t *)list->vertexRefs, (int32_t)sizeof(int32_t), s, count);
    // Source vertices are packed with the same remap only when the list has them, using the list's
    // own vertex size.
    if (list->sourceVertices != nullptr)
        PackSurvivors(AlignedSourceVertices(list), size, s, count);
    RenumberIndices(list->indices, list->indexCount, s);
    RenumberIndices(list->filteredIndices, list->filteredIndexCount, s);
}

// Visits every stored index into this mesh's vertices: face corners, list references and the shape
// entries bound to this mesh.
template <class Visit> void ForEachMeshReference(ModelFrame *frame, ModelMesh *mesh, Visit visit)
{
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        for (int c = 0; c < 3; ++c)
            visit(&mesh->faces[f].vertices[c]);
    for (int32_t l = 0; l < mesh->triangleListCount; ++l)
        for (int32_t i = 0; i < mesh->triangleLists[l].vertexCount; ++i)
            visit(&mesh->triangleLists[l].vertexRefs[i]);
    ModelShape *shapes = (ModelShape *)frame->shapes;
    for (int32_t sh = 0; sh < frame->shapeCount; ++sh)
        for (int32_t e = 0; e < shapes[sh].entryCount; ++e)
            if (shapes[sh].entries[e].mesh == mesh)
                for (int32_t i = 0; i < shapes[sh].entries[e].vertexCount; ++i)
                    visit(&shapes[sh].entries[e].vertices[i].vertex);
}

// Vertices are equal only when all stride bytes match, including the position index MergePositions
// has just rewritten. Faces and list references are redirected at each merge, and shapes only
// afterwards, through representative.
void MergeMeshVertices(ModelFrame *frame, ModelMesh *mesh, const MergeScratch &s)
{
    const int32_t count = mesh->vertexCount, stride = mesh->vertexStride;
    for (int32_t i = 0; i < count; ++i)
        s.representative[i] = -1;
    const int32_t removed = MergeEqualPairs(
        s, count,
        [&](int32_t u, int32_t v) {
            return !BytesDiffer(mesh->vertices + (size_t)u * stride, mesh->vertices + (size_t)v * stride, stride);
        },
        [&](int32_t u, int32_t v) {
            // u is never removed later, since only records after the current a can be, so
            // representative always names a survivor.
            s.representative[v] = u;
            for (int32_t f = 0; f < mesh->faceCount; ++f)
                for (int c = 0; c < 3; ++c)
                    if (mesh->faces[f].vertices[c] == v)
                        mesh->faces[f].vertices[c] = u;
            for (int32_t l = 0; l < mesh->triangleListCount; ++l)
                for (int32_t i = 0; i < mesh->triangleLists[l].vertexCount; ++i)
                    if (mesh->triangleLists[l].vertexRefs[i] == v)
                        mesh->triangleLists[l].vertexRefs[i] = u;
        });
    if (removed == 0)
        return;
    ModelShape *shapes = (ModelShape *)frame->shapes;
    for (int32_t sh = 0; sh < frame->shapeCount; ++sh)
        for (int32_t e = 0; e < shapes[sh].entryCount; ++e)
            if (shapes[sh].entries[e].mesh == mesh)
                for (int32_t i = 0; i < shapes[sh].entries[e].vertexCount; ++i) {
                    int32_t &vertex = shapes[sh].entries[e].vertices[i].vertex;
                    // A representative of -1 marks a vertex that kept its place.
                    if (s.representative[vertex] >= 0)
                        vertex = s.representative[vertex];
                }
    frame->base->meshVertexBytes -= removed * stride;
    frame->base->totalBytes -= removed * stride;
    frame->meshVertexTotal -= removed;
    mesh->vertexCount = RemapSurvivors(s, count);
    PackSurvivors(mesh->vertices, stride, s, count);
    ForEachMeshReference(frame, mesh, [&](int32_t *vertex) { *vertex = s.remap[*vertex]; });
    // Renumbering can leave a list referencing one mesh vertex twice, so each list's references
    // are merged next. The scratch is reused here because the mesh renumbering no longer needs it.
    for (int32_t l = 0; l < mesh->triangleListCount; ++l) {
        DropListVertexArrays(&mesh->triangleLists[l]);
        MergeListReferences(&mesh->triangleLists[l], s);
    }
}

} // namespace

// Returns 0 when there are no meshes or the merges finish, and -1 when the scratch block cannot be
// allocated. When an index is out of range, it returns the value of RefuseModelData.
int MergeDuplicateVertices(ModelFrame *frame)
{
    if (frame->meshCount <= 0)
        return 0;
    int32_t len = 0;
    if (!FrameValidForMerge(frame, &len))
        return RefuseModelData("Model Optimize Error : 頂点情報に範囲外を指すインデックスがあるため最適化できません\n");
    // One block holds remap and representative, len int32 each, then removed, len bytes. For len
    // 100 that is 100 * 9 + 4 = 904 bytes.
    uint8_t *block = (uint8_t *)TrackedAllocChecked((uint64_t)len * (1 + 2 * sizeof(int32_t)) + 4);
    if (block == nullptr) {
        AppendLogFormat("%s", "頂点情報最適化処理用のメモリの確保に失敗しました\n");
        return -1;
    }
    MergeScratch s;
    s.remap = (int32_t *)block;
    s.representative = s.remap + len;
    s.removed = (uint8_t *)(s.representative + len);
    // Positions go first, so mesh vertices that differed only by a duplicate position compare
    // equal afterwards.
    MergePositions(frame, s);
    for (int32_t m = 0; m < frame->meshCount; ++m)
        MergeMeshVertices(frame, &frame->meshes[m], s);
    TrackedFree(block);
    return 0;
}

// ---- Skin infos ----

namespace {

// Each info must name an existing bone frame and own a run of uses inside skinUses. Each use must
// name a frame that has a slot table, because the merge writes the new info address back into it.
bool SkinDataValid(const ModelBaseData *base)
{
    if (base->skinUseCount < 0)
        return false;
    for (int32_t j = 0; j < base->skinInfoCount; ++j) {
        const ModelSkinInfo &info = base->skinInfos[j];
        if (info.boneFrame < 0 || info.boneFrame >= base->frameCount || info.useCount < 0)
            return false;
        if (info.useCount == 0)
            continue;
        const int64_t first = info.uses - base->skinUses;
        if (info.uses < base->skinUses || first + info.useCount > base->skinUseCount)
            return false;
    }
    for (int32_t k = 0; k < base->skinUseCount; ++k)
        if (base->skinUses[k].frame < 0 || base->skinUses[k].frame >= base->frameCount ||
            base->skinUses[k].slot < 0 || base->frames[base->skinUses[k].frame].skinInfoSlots == nullptr)
            return false;
    return true;
}

} // namespace

// Returns 1 when there are no infos or the merge is done. Returns 0 when the data fails the checks
// or the scratch cannot be allocated.
int MergeSkinWeightSets(ModelBaseData *base)
{
    const int32_t n = base->skinInfoCount, m = base->skinUseCount;
    if (n <= 0)
        return 1;
    if (!SkinDataValid(base))
        return 0;
    // One block, carved in this order: n infos, m copied uses, uniqueOf, order and position of n
    // int32 each, useUnique of m int32, and removed of n bytes.
    const uint64_t bytes = (uint64_t)n * (sizeof(ModelSkinInfo) + 3 * sizeof(int32_t) + 1) +
                           (uint64_t)m * (sizeof(int32_t) + sizeof(ModelSkinUse)) + 8;
    uint8_t *block = (uint8_t *)TrackedAllocChecked(bytes);
    if (block == nullptr) {
        AppendLogFormat("%s", "Model Optimize Error : スキニングメッシュ情報最適化処理で使用するテンポラリバッファの確保に失敗しました\n");
        return 0;
    }
    ModelSkinInfo *unique = (ModelSkinInfo *)block;
    ModelSkinUse *usesCopy = (ModelSkinUse *)(unique + n);
    int32_t *uniqueOf = (int32_t *)(usesCopy + m);
    // order[slot] gives the creation index of the info now at that slot, and position is its
    // inverse. Until the sort, both are the identity.
    int32_t *order = uniqueOf + n;
    int32_t *position = order + n;
    int32_t *useUnique = position + n;
    uint8_t *removed = (uint8_t *)(useUnique + m);
    FillBytes(removed, 0, n);
    for (int32_t k = 0; k < m; ++k)
        useUnique[k] = -1;
    CopyBytes(usesCopy, base->skinUses, m * (int32_t)sizeof(ModelSkinUse));

    int32_t count = 0;
    bool changed = false;
    // An info duplicates the first earlier kept info with the same bone frame and a bitwise-equal
    // offset matrix. Its use count is added to that kept info, and each of its uses is tagged with
    // it in useUnique. Uses that no info covers keep -1 and are dropped later.
    for (int32_t j = 0; j < n; ++j) {
        const ModelSkinInfo &info = base->skinInfos[j];
        int32_t same = -1;
        for (int32_t i = 0; i < j && same < 0; ++i)
            if (!removed[i] && base->skinInfos[i].boneFrame == info.boneFrame &&
                !BytesDiffer(&base->skinInfos[i].offsetMatrix, &info.offsetMatrix, (int32_t)sizeof(Matrix3x4)))
                same = i;
        if (same >= 0) {
            removed[j] = 1;
            uniqueOf[j] = uniqueOf[same];
            changed = true;
        } else {
            unique[count] = info;
            unique[count].useCount = 0;
            order[count] = position[count] = count;
            uniqueOf[j] = count++;
        }
        unique[position[uniqueOf[j]]].useCount += info.useCount;
        const int32_t first = info.useCount > 0 ? (int32_t)(info.uses - base->skinUses) : 0;
        for (int32_t k = 0; k < info.useCount; ++k)
            useUnique[first + k] = uniqueOf[j];
    }
    // The swap sort: each later info with a smaller bone frame swaps in.
    for (int32_t a = 0; a < count; ++a)
        for (int32_t b = a + 1; b < count; ++b) {
            // After pass a, slot a holds the smallest bone frame of slots a onward. Equal bone
            // frames never swap directly, but a swap can carry one past another. position is
            // updated for both moved infos so it stays the inverse of order.
            if (unique[b].boneFrame >= unique[a].boneFrame)
                continue;
            const ModelSkinInfo held = unique[a];
            unique[a] = unique[b];
            unique[b] = held;
            const int32_t o = order[a];
            order[a] = order[b];
            order[b] = o;
            position[order[a]] = a;
            position[order[b]] = b;
            changed = true;
        }
    // Uses are laid out again in skinUses slot by slot, so each info's uses form one block.
    // usesCopy keeps the old uses because skinUses is overwritten in place. Each use is appended
    // to its info in old order, and the frame slot it names is pointed at the info's new address.
    if (changed) {
        base->skinInfoCount = count;
        ModelSkinUse *next = base->skinUses;
        for (int32_t i = 0; i < count; ++i) {
            base->skinInfos[i] = unique[i];
            base->skinInfos[i].uses = next;
            next += unique[i].useCount;
            base->skinInfos[i].useCount = 0;
        }
        for (int32_t k = 0; k < m; ++k) {
            if (useUnique[k] < 0)
                continue;
            ModelSkinInfo *info = &base->skinInfos[position[useUnique[k]]];
            info->uses[info->useCount++] = usesCopy[k];
            base->frames[usesCopy[k].frame].skinInfoSlots[usesCopy[k].slot] = info;
        }
    }
    // Counts start again so a second merge cannot stack them.
    for (int32_t f = 0; f < base->frameCount; ++f)
        base->frames[f].skinInfoCount = 0;
    // Sorted infos sit in one run per bone frame, and the first of each run becomes that frame's
    // skinInfos. When nothing changed, there were no duplicates and no swaps, so the infos were
    // already in that order.
    for (int32_t i = 0; i < base->skinInfoCount; ++i) {
        ModelFrame *frame = &base->frames[base->skinInfos[i].boneFrame];
        if (frame->skinInfoCount == 0)
            frame->skinInfos = &base->skinInfos[i];
        frame->skinInfoCount += 1;
    }
    TrackedFree(block);
    return 1;
}

} // namespace Vornel
