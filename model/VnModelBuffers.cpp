// Model device vertex and index buffers: triangle lists grouped into a few
// shared buffers per vertex layout, the per-instance dynamic vertex
// buffers, and the two routines that prepare a list's source data.
#include "model/VnModelInternal.h"

#include "graphics/VnGraphicsInternal.h"

namespace Vornel {

// ---- Layouts ----

// TEXk with every set four-component.
static const uint32_t TEX_SET_BITS[MODEL_BUFFER_UV_SETS] = {0,        0x20100,   0xA0200,   0x2A0300,  0xAA0400,
                                                             0x2AA0500, 0xAAA0600, 0x2AAA0700, 0xAAAA0800};
// Bytes before the texture coordinate sets, by [kind][normal-mapped]; kind 0
// without normal map keeps 32 spare bytes behind its sets.
static const int32_t LAYOUT_HEAD[MODEL_BUFFER_KINDS][MODEL_BUFFER_NORMAL_MAPS] = {{64, 56}, {52, 76}, {72, 96}};
const uint32_t RIGID_FVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR;

// Builds the device layout for one buffer key. kind and normalMapped index LAYOUT_HEAD directly
// and uvSets indexes TEX_SET_BITS, so callers pass values already in range. Each set adds 16 bytes
// because WriteDeviceVertices widens every set to four floats.
ModelBufferLayout ModelBufferLayoutOf(int kind, int normalMapped, int uvSets)
{
    ModelBufferLayout layout;
    // Example: kind 1, normal-mapped, two sets gives 76 + 32 = 108 bytes, which is position 12,
    // bones 4, weights 16, tangent and binormal 24, normal 12, and diffuse and specular 8,
    // followed by 2 × 16 for the sets.
    layout.stride = LAYOUT_HEAD[kind][normalMapped] + 16 * uvSets;
    // Only the kind 0 layout without a normal map gets a fixed-function FVF. Every other layout
    // gets 0, and CreateAllNodeBuffers creates buffers for those only when programmable shaders
    // are in use.
    layout.fvf = kind == 0 && !normalMapped ? RIGID_FVF | TEX_SET_BITS[uvSets] : 0;
    return layout;
}

// The three outputs index the per-key node lists in ModelBaseData. normalMapped is 0 when the mesh
// has no material. uvSets is not range-checked here; CheckListReferences keeps it below
// MODEL_BUFFER_UV_SETS before any grouping.
void ModelBufferKeyOf(const ModelTriangleList *list, int *kind, int *normalMapped, int *uvSets)
{
    *kind = list->vertexKind;
    *normalMapped = list->mesh->material != nullptr && list->mesh->material->normalMapped ? 1 : 0;
    *uvSets = list->mesh->uvSetCount;
}

// Only lists of kinds from rigid up to WEIGHTS8 are grouped into shared buffers. Checking,
// placement and filling all skip every other kind.
static bool IsBufferedKind(const ModelTriangleList *list)
{
    return list->vertexKind >= MODEL_VERTEX_RIGID && list->vertexKind <= MODEL_VERTEX_WEIGHTS8;
}

// Shared base buffers are built only when Direct3D is in use with hardware vertex processing.
// Otherwise MakeBaseVertexBuffers returns 0 without doing anything.
static bool D3DHardwareVertex() { return g_ScreenSettings.Direct3DInUse && g_GraphicsDevice.HardwareVertexInUse; }

// ---- Index checks (model data comes from files) ----


// The mesh vertices, positions and normals one list's vertices lead to.
static int CheckListReferences(const ModelTriangleList *list)
{
    const ModelMesh *mesh = list->mesh;
    // A null mesh or frame, or a negative count, makes the list fail as a whole with -1.
    if (mesh == nullptr || mesh->frame == nullptr || list->vertexCount < 0)
        return -1;
    const ModelFrame *frame = mesh->frame;
    // The upper bound keeps uvSets a valid index for the node-list arrays. The stride must hold
    // the head plus two floats per set, because WriteDeviceVertices reads set s at sizeof head + 8
    // * s. For example, two sets need sizeof head + 16.
    if (mesh->uvSetCount < 0 || mesh->uvSetCount >= MODEL_BUFFER_UV_SETS ||
        mesh->vertexStride < (int32_t)sizeof(ModelMeshVertexHead) + 8 * mesh->uvSetCount)
        return -1;
    // Null arrays are rejected only when there are vertices to read, so an empty list passes even
    // with null pointers.
    if (list->vertexCount > 0 && (list->vertexRefs == nullptr || list->sourceVertices == nullptr ||
                                  mesh->vertices == nullptr || frame->normals == nullptr))
        return -1;
    // Each reference and the position and normal it leads to must lie inside their arrays.
    // WriteDeviceVertices and FillOneVertex later index these arrays without any further checks.
    for (int32_t i = 0; i < list->vertexCount; ++i) {
        const int32_t ref = list->vertexRefs[i];
        if (ref < 0 || ref >= mesh->vertexCount)
            return -1;
        const ModelMeshVertexHead head = MeshVertexHeadOf(mesh, ref);
        if (head.position < 0 || head.position >= frame->positionCount || head.normal < 0 ||
            head.normal >= frame->normalCount)
            return -1;
    }
    return 0;
}

int CheckModelBufferIndices(const ModelBaseData *base)
{
    // The first bad list in the base rejects the whole base. Both the plain and the filtered index
    // arrays are checked against the list's own vertexCount, because both are copied unchanged
    // into the node.
    for (int32_t l = 0; l < base->triangleListCount; ++l) {
        const ModelTriangleList *list = &base->triangleLists[l];
        if (!IsBufferedKind(list))
            continue;
        if (CheckListReferences(list) != 0 || !IndicesBelow(list->indices, list->indexCount, list->vertexCount) ||
            !IndicesBelow(list->filteredIndices, list->filteredIndexCount, list->vertexCount))
            return -1;
    }
    return 0;
}

// ---- Grouping ----

static void ClearPlacement(ModelTriangleList *list)
{
    // A list with a null buffer is skipped by FillNodeBuffers and by MakeInstanceVertexBuffers.
    list->buffer = nullptr;
    list->firstVertex = 0;
    list->firstIndex = 0;
}

static ModelDeviceBuffer *AppendNode(ModelBaseData *base, int kind, int normalMapped, int uvSets)
{
    // The zeroed allocation starts the counts at 0 and the buffer and lock pointers at null, which
    // ReleaseNodeBuffers and FinishNodes rely on. If allocation fails, the function returns null
    // before touching any list.
    ModelDeviceBuffer *node = (ModelDeviceBuffer *)TrackedAllocZero((int)sizeof(ModelDeviceBuffer), nullptr, 0);
    if (node == nullptr)
        return nullptr;
    const ModelBufferLayout layout = ModelBufferLayoutOf(kind, normalMapped, uvSets);
    node->stride = layout.stride;
    node->fvf = layout.fvf;
    // This is a reference to the tail slot of the key, so the assignment below updates the base
    // itself.
    ModelDeviceBuffer *&tail = base->bufferListTail[kind][normalMapped][uvSets];
    node->prev = tail;
    if (tail != nullptr)
        tail->next = node;
    else
        base->bufferListHead[kind][normalMapped][uvSets] = node;
    tail = node;
    base->bufferListLength[kind][normalMapped][uvSets]++;
    base->bufferNodeCount++;
    return node;
}

static void UnlinkNode(ModelBaseData *base, ModelDeviceBuffer *node, int kind, int normalMapped, int uvSets)
{
    // UnlinkNode only detaches the node and fixes the head or tail when the node was at an end.
    // Releasing its buffers and freeing it are left to the caller.
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        base->bufferListHead[kind][normalMapped][uvSets] = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    else
        base->bufferListTail[kind][normalMapped][uvSets] = node->prev;
    base->bufferListLength[kind][normalMapped][uvSets]--;
    base->bufferNodeCount--;
}

static void PlaceList(ModelTriangleList *list, ModelDeviceBuffer *node)
{
    list->buffer = node;
    // The list's offsets are the node's running totals before the list is added. Example: a node
    // at 100 vertices and 300 indices, given a list of 40 vertices, 60 indices and 30 filtered
    // indices, yields firstVertex 100 and firstIndex 300, and the node moves to 140 and 390. The
    // filtered indices follow the plain ones inside the same range.
    list->firstVertex = node->vertexCount;
    list->firstIndex = node->indexCount;
    node->vertexCount += list->vertexCount;
    node->indexCount += list->indexCount + list->filteredIndexCount;
}

// Forgets the placement of every list in the node.
static void ForgetNode(ModelBaseData *base, const ModelDeviceBuffer *node)
{
    // This is a linear scan over all lists, so each call costs one pass over the base's triangle
    // lists.
    for (int32_t l = 0; l < base->triangleListCount; ++l)
        if (base->triangleLists[l].buffer == node)
            ClearPlacement(&base->triangleLists[l]);
}

template <class Visit> static void ForEachBufferList(Visit visit)
{
    // Visits every key triple, with kind outermost and uvSets innermost.
    for (int k = 0; k < MODEL_BUFFER_KINDS; ++k)
        for (int n = 0; n < MODEL_BUFFER_NORMAL_MAPS; ++n)
            for (int s = 0; s < MODEL_BUFFER_UV_SETS; ++s)
                visit(k, n, s);
}

static void ReleaseNodeBuffers(ModelDeviceBuffer *node)
{
    if (node->vertexBuffer != nullptr) {
        // A buffer still locked from CreateNodeBuffers is unlocked before it is released. The
        // fields are nulled afterwards, so a second call does nothing.
        if (node->vertexLock != nullptr)
            node->vertexBuffer->Unlock();
        node->vertexBuffer->Release();
    }
    if (node->indexBuffer != nullptr) {
        if (node->indexLock != nullptr)
            node->indexBuffer->Unlock();
        node->indexBuffer->Release();
    }
    node->vertexBuffer = nullptr;
    node->indexBuffer = nullptr;
    node->vertexLock = node->indexLock = nullptr;
}

void ClearModelBufferLists(ModelBaseData *base)
{
    // Releases and frees every node of every key. The next pointer is saved before each node is
    // freed.
    ForEachBufferList([base](int k, int n, int s) {
        ModelDeviceBuffer *node = base->bufferListHead[k][n][s];
        while (node != nullptr) {
            ModelDeviceBuffer *next = node->next;
            ReleaseNodeBuffers(node);
            TrackedFree(node);
            node = next;
        }
        base->bufferListHead[k][n][s] = base->bufferListTail[k][n][s] = nullptr;
        base->bufferListLength[k][n][s] = 0;
    });
    base->bufferNodeCount = 0;
    // Every list loses its placement, including unbuffered lists, so no list keeps a pointer to a
    // freed node.
    for (int32_t l = 0; l < base->triangleListCount; ++l)
        ClearPlacement(&base->triangleLists[l]);
}

// Packs lists greedily in array order: each buffered list goes into the tail node of its key. On
// any allocation failure, all nodes and placements are wiped and the function returns -1.
int PlaceTriangleLists(ModelBaseData *base)
{
    for (int32_t l = 0; l < base->triangleListCount; ++l) {
        ModelTriangleList *list = &base->triangleLists[l];
        if (!IsBufferedKind(list))
            continue;
        int k, n, s;
        ModelBufferKeyOf(list, &k, &n, &s);
        ModelDeviceBuffer *node = base->bufferListTail[k][n][s];
        // The first list of a key creates that key's node.
        if (node == nullptr)
            node = AppendNode(base, k, n, s);
        // The list that would reach a limit starts the next node; 64-bit
        // sums, as a file may give any vertex count.
        if (node != nullptr && ((int64_t)node->indexCount + list->indexCount + list->filteredIndexCount >=
                                    MODEL_NODE_MAX_INDICES ||
                                (int64_t)node->vertexCount + list->vertexCount >= MODEL_NODE_MAX_VERTICES))
            node = AppendNode(base, k, n, s);
        // A null node here means an allocation failed. Clearing everything leaves no list half
        // placed.
        if (node == nullptr) {
            ClearModelBufferLists(base);
            return -1;
        }
        PlaceList(list, node);
    }
    // Only the tail of each key is examined. If the tail got no indices, for example because its
    // lists have zero index counts, it is unlinked, its lists lose their placement, and it is
    // freed.
    ForEachBufferList([base](int k, int n, int s) {
        ModelDeviceBuffer *tail = base->bufferListTail[k][n][s];
        if (tail == nullptr || tail->indexCount != 0)
            return;
        UnlinkNode(base, tail, k, n, s);
        ForgetNode(base, tail);
        TrackedFree(tail);
    });
    return 0;
}

// ---- Vertex writer ----

static uint8_t *Put(uint8_t *at, const void *data, int bytes)
{
    CopyBytes(at, data, bytes);
    return at + bytes;
}

// Bone indices address three-row matrices in the shader constants.
static uint8_t *PutBones(uint8_t *at, const uint8_t *bones)
{
    // Example: bone slot 5 becomes 15, the first row of that bone's matrix.
    for (int i = 0; i < 4; ++i)
        at[i] = (uint8_t)(bones[i] * 3);
    return at + 4;
}

// Writes list->vertexCount vertices in the order LAYOUT_HEAD sizes: position, then bones and
// weights for the skinned kinds, then tangent and binormal when normal-mapped, then normal,
// diffuse, specular and the texture coordinate sets. Mesh data is reached through vertexRefs, and
// positions come from the source vertices that FillTriangleListVertices prepared. This relies on
// CheckListReferences having passed, and it always returns 0.
int WriteDeviceVertices(const ModelTriangleList *list, uint8_t *out, int32_t stride)
{
    int kind, normalMapped, uvSets;
    ModelBufferKeyOf(list, &kind, &normalMapped, &uvSets);
    const ModelMesh *mesh = list->mesh;
    const uint8_t *source = AlignedSourceVertices(list);
    for (int32_t i = 0; i < list->vertexCount; ++i) {
        const uint8_t *meshVertex = mesh->vertices + (size_t)mesh->vertexStride * (size_t)list->vertexRefs[i];
        ModelMeshVertexHead head;
        CopyBytes(&head, meshVertex, (int)sizeof head);
        const ModelNormal &normal = mesh->frame->normals[head.normal];
        // Each vertex starts at stride × i, so kind 0's spare bytes between vertices are left
        // unwritten.
        uint8_t *at = out + (size_t)stride * (size_t)i;
        if (kind == MODEL_VERTEX_RIGID) {
            ModelSourceVertexRigid v;
            CopyBytes(&v, source + sizeof v * (size_t)i, (int)sizeof v);
            at = Put(at, v.position, 12);
        } else if (kind == MODEL_VERTEX_WEIGHTS4) {
            ModelSourceVertex4 v;
            CopyBytes(&v, source + sizeof v * (size_t)i, (int)sizeof v);
            at = Put(at, v.position, 12);
            at = PutBones(at, v.bones);
            at = Put(at, v.weights, 16);
        } else {
            ModelSourceVertex8 v;
            CopyBytes(&v, source + sizeof v * (size_t)i, (int)sizeof v);
            at = Put(at, v.position, 12);
            at = PutBones(at, v.bones0);
            at = PutBones(at, v.bones4);
            at = Put(at, v.weights, 32);
        }
        if (normalMapped) {
            at = Put(at, &normal.tangent, 12);
            at = Put(at, &normal.binormal, 12);
        }
        at = Put(at, &normal.normal, 12);
        at = Put(at, &head.diffuse, 4);
        at = Put(at, &head.specular, 4);
        for (int s = 0; s < uvSets; ++s) {
            // A stored (u, v) becomes (u, v, 1, 1), filling the 16 bytes per set counted in
            // ModelBufferLayoutOf.
            float set[4] = {0, 0, 1.0f, 1.0f};
            CopyBytes(set, meshVertex + sizeof head + 8 * s, 8);
            at = Put(at, set, 16);
        }
    }
    return 0;
}

// ---- Device buffers of a base data ----

template <class Buffer> static bool LockWhole(Buffer *buffer, void **lock)
{
    void *data = nullptr;
    // An offset and size of 0 lock the whole buffer. On failure, *lock is left as it was and false
    // is returned.
    if (FAILED(buffer->Lock(0, 0, &data, 0)) || data == nullptr)
        return false;
    *lock = data;
    return true;
}

static int CreateNodeBuffers(ModelDeviceBuffer *node)
{
    // The size is computed in 64 bits so that a stride and vertex count from a file cannot wrap.
    // Anything over the UINT range is refused.
    const uint64_t vertexBytes = (uint64_t)node->stride * (uint64_t)node->vertexCount;
    if (vertexBytes > 0xFFFFFFFFu)
        return -1;
    node->vertexBuffer = CreateDeviceVertexBuffer((UINT)vertexBytes, D3DUSAGE_WRITEONLY, node->fvf, D3DPOOL_DEFAULT);
    // Both buffers stay locked for FillNodeBuffers. A buffer that was created but failed to lock
    // stays in the node, and ClearModelBufferLists later releases it.
    if (node->vertexBuffer == nullptr || !LockWhole(node->vertexBuffer, &node->vertexLock))
        return -1;
    node->indexBuffer =
        CreateDeviceIndexBuffer((UINT)node->indexCount * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT);
    if (node->indexBuffer == nullptr || !LockWhole(node->indexBuffer, &node->indexLock))
        return -1;
    return 0;
}

static int CreateAllNodeBuffers(ModelBaseData *base)
{
    // Without shaders, only kind 0 nodes without a normal map get buffers. The other nodes keep
    // null buffers, and FinishNodes then drops them and clears their lists' placement.
    const bool shaders = AreProgrammableShadersInUse() != 0;
    int result = 0;
    ForEachBufferList([base, shaders, &result](int k, int n, int s) {
        if (k != 0 || n != 0) {
            if (!shaders)
                return; // these layouts need the model shaders
        }
        // The result test stops at the first failure. The remaining keys are still visited but
        // create nothing.
        for (ModelDeviceBuffer *node = base->bufferListHead[k][n][s]; node != nullptr && result == 0;
             node = node->next)
            result = CreateNodeBuffers(node);
    });
    return result;
}

static void FillNodeBuffers(ModelBaseData *base)
{
    for (int32_t l = 0; l < base->triangleListCount; ++l) {
        const ModelTriangleList *list = &base->triangleLists[l];
        const ModelDeviceBuffer *node = list->buffer;
        // Lists whose node got no buffers, such as layouts skipped without shaders, are passed
        // over.
        if (!IsBufferedKind(list) || node == nullptr || node->vertexBuffer == nullptr || node->indexBuffer == nullptr)
            continue;
        WriteDeviceVertices(list, (uint8_t *)node->vertexLock + (size_t)node->stride * (size_t)list->firstVertex,
                            node->stride);
        // Indices are copied unchanged, so they stay local to the list. The filtered ones follow
        // the plain ones, matching the range PlaceList reserved.
        uint16_t *indices = (uint16_t *)node->indexLock + list->firstIndex;
        if (list->indexCount > 0)
            CopyBytes(indices, list->indices, list->indexCount * 2);
        if (list->filteredIndexCount > 0)
            CopyBytes(indices + list->indexCount, list->filteredIndices, list->filteredIndexCount * 2);
    }
}

// Unlocks the finished nodes and drops those left without buffers.
static void FinishNodes(ModelBaseData *base)
{
    ForEachBufferList([base](int k, int n, int s) {
        // Nodes that have both buffers are unlocked and kept. A node missing either buffer is
        // unlinked, released, unplaced and freed. The next pointer is taken first because the node
        // may be freed.
        ModelDeviceBuffer *node = base->bufferListHead[k][n][s];
        while (node != nullptr) {
            ModelDeviceBuffer *next = node->next;
            if (node->vertexBuffer != nullptr && node->indexBuffer != nullptr) {
                node->vertexBuffer->Unlock();
                node->indexBuffer->Unlock();
                node->vertexLock = node->indexLock = nullptr;
            } else {
                UnlinkNode(base, node, k, n, s);
                ReleaseNodeBuffers(node);
                ForgetNode(base, node);
                TrackedFree(node);
            }
            node = next;
        }
    });
}

static ModelBaseData *RealBase(ModelBaseHandle handle)
{
    // The reserved-slot marker counts as no base, so callers see null.
    ModelBaseData *base = LookupModelBase(handle);
    return base == MODEL_SLOT_RESERVED ? nullptr : base;
}

static ModelInstance *RealInstance(ModelInstanceHandle handle)
{
    ModelInstance *instance = LookupModelInstance(handle);
    return instance == MODEL_SLOT_RESERVED ? nullptr : instance;
}

// Every instance slot holding a record of this base data.
template <class Visit> static void ForEachInstanceOf(const ModelBaseData *base, Visit visit)
{
    // Scans every instance slot, skips empty and reserved slots, and rebuilds a handle from the
    // slot index and the instance's check value.
    const ModelLists &m = g_ModelLists;
    for (int32_t i = 0; i < m.instanceListCount; ++i) {
        ModelInstance *instance = m.instanceArray[i];
        if (instance != nullptr && instance != MODEL_SLOT_RESERVED && instance->base == base)
            visit(MakeModelInstanceHandle(i, instance->check));
    }
}

int MakeBaseVertexBuffers(ModelBaseHandle handle, int32_t keep)
{
    // Without Direct3D hardware vertex processing this is a successful no-op. buffersMade then
    // stays 0.
    if (!D3DHardwareVertex())
        return 0;
    ModelBaseData *base = RealBase(handle);
    if (base == nullptr)
        return -1;
    // Once buffers are made, repeated calls do nothing.
    if (base->buffersMade)
        return 0;
    base->buffersKeep = keep;
    ClearModelBufferLists(base);
    // The steps run in order: validate the indices, place the lists, then create and lock the
    // buffers. Any failure wipes all nodes and returns -1 with buffersMade still 0.
    if (CheckModelBufferIndices(base) != 0 || PlaceTriangleLists(base) != 0 || CreateAllNodeBuffers(base) != 0) {
        ClearModelBufferLists(base);
        return -1;
    }
    FillNodeBuffers(base);
    FinishNodes(base);
    base->buffersMade = 1;
    // Instances are given their dynamic buffers only after placement is final, because
    // MakeInstanceVertexBuffers takes stride and FVF from each list's node.
    ForEachInstanceOf(base, [](ModelInstanceHandle instance) { MakeInstanceVertexBuffers(instance); });
    return 0;
}

int FreeBaseVertexBuffers(ModelBaseHandle handle)
{
    // Undoes MakeBaseVertexBuffers: it releases the shared nodes, clears the flag, and then
    // releases every instance's dynamic buffers.
    ModelBaseData *base = RealBase(handle);
    if (base == nullptr)
        return -1;
    if (!base->buffersMade)
        return 0;
    ClearModelBufferLists(base);
    base->buffersMade = 0;
    ForEachInstanceOf(base, [](ModelInstanceHandle instance) { FreeInstanceVertexBuffers(instance); });
    return 0;
}

// ---- Dynamic buffers of an instance ----

int MakeInstanceVertexBuffers(ModelInstanceHandle handle)
{
    // Calls are refused with -1 before the model lists are started.
    if (!g_ModelLists.started)
        return -1;
    ModelInstance *instance = RealInstance(handle);
    if (instance == nullptr)
        return -1;
    // Rigid lists need Direct3D hardware vertex processing and the other kinds need shaders. When
    // neither is available there is nothing to make.
    const bool d3d = D3DHardwareVertex(), shaders = AreProgrammableShadersInUse() != 0;
    if (!d3d && !shaders)
        return 0;
    ModelBaseData *base = instance->base;
    for (int32_t f = 0; f < base->frameCount; ++f) {
        const ModelFrame *frame = &base->frames[f];
        if (!frame->dynamic)
            continue;
        for (int32_t m = 0; m < frame->meshCount; ++m) {
            const ModelMesh *mesh = &frame->meshes[m];
            if (!mesh->dynamic)
                continue;
            for (int32_t l = 0; l < mesh->triangleListCount; ++l) {
                const ModelTriangleList *list = &mesh->triangleLists[l];
                // The state index is the list's position in the base array, so a mesh's
                // triangleLists must point into base->triangleLists.
                InstanceTriangleListState *state = &instance->triangleListStates[list - base->triangleLists];
                const bool layoutUsable = list->vertexKind == MODEL_VERTEX_RIGID ? d3d : shaders;
                // Lists that already have a buffer are skipped, so a repeat call creates no second
                // buffer. Lists without a shared node are skipped because their stride and FVF
                // come from that node.
                if (!layoutUsable || state->dynamicVertexBuffer != nullptr || list->buffer == nullptr)
                    continue;
                // As in CreateNodeBuffers, a size over the UINT range is refused, which leaves the
                // state's buffer null. The dirty marks are still set.
                const uint64_t bytes = (uint64_t)list->buffer->stride * (uint64_t)list->vertexCount;
                state->dynamicVertexBuffer =
                    bytes <= 0xFFFFFFFFu ? CreateDeviceVertexBuffer((UINT)bytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                                    list->buffer->fvf, D3DPOOL_DEFAULT)
                                         : nullptr;
                // Filled at the next vertex update.
                instance->verticesDirty = 1;
                instance->frameStates[f].verticesDirty = 1;
            }
        }
    }
    return 0;
}

int FreeInstanceVertexBuffers(ModelInstanceHandle handle)
{
    const ModelLists &m = g_ModelLists;
    const int32_t slot = HandleSlotOf(handle);
    // The handle kind and slot range are checked here directly rather than through RealInstance,
    // and g_ModelLists.started is not required.
    if (HandleKindOf(handle) != HANDLEKIND_MODEL || slot >= m.instanceListCount || m.instanceArray == nullptr)
        return -1;
    ModelInstance *instance = m.instanceArray[slot];
    if (instance == nullptr || instance == MODEL_SLOT_RESERVED)
        return -1;
    // Every list of the base is visited, including lists that never got a dynamic buffer. Nulling
    // each pointer makes a second call do nothing.
    for (int32_t l = 0; l < instance->base->triangleListCount; ++l) {
        IDirect3DVertexBuffer9 *&buffer = instance->triangleListStates[l].dynamicVertexBuffer;
        if (buffer != nullptr)
            buffer->Release();
        buffer = nullptr;
    }
    return 0;
}

// ---- Source data of a triangle list ----

// Bone j of a vertex: the first place of its frame in the list's bones.
static uint8_t BoneSlot(const ModelTriangleList *list, int32_t frame)
{
    // The search is clamped to between 0 and MODEL_LIST_MAX_BONES entries. A frame that is not
    // found yields count. Example: with bones {4, 9, 2}, frame 9 gives 1 and frame 7 gives 3.
    const int32_t count = list->boneCount < 0 ? 0 : list->boneCount > MODEL_LIST_MAX_BONES ? MODEL_LIST_MAX_BONES
                                                                                          : list->boneCount;
    int32_t j = 0;
    while (j < count && list->bones[j] != frame)
        ++j;
    return (uint8_t)j;
}

// One 8-byte pair as stored in a position record after its 12 bytes of position.
struct WeightPair {
    int32_t frame;
    float weight;
};

// The position record's pairs, at most `most`, ending at frame -1.
static int32_t ReadPairs(const ModelFrame *frame, const uint8_t *record, int32_t most, WeightPair *pairs)
{
    // Reads at most the smaller of the frame's maxWeightsPerVertex and most, and the terminating
    // -1 is not counted. Example: with pairs (3, 0.6), (5, 0.4), (-1, …), the result is 2. pairs
    // must hold that many entries; FillOneVertex passes an 8-entry array.
    const int32_t limit = frame->maxWeightsPerVertex < most ? frame->maxWeightsPerVertex : most;
    int32_t n = 0;
    for (; n < limit; ++n) {
        CopyBytes(&pairs[n], record + 12 + 8 * n, 8);
        if (pairs[n].frame == -1)
            break;
    }
    return n;
}

static int32_t PairsNeeded(const ModelTriangleList *list)
{
    switch (list->vertexKind) {
    case MODEL_VERTEX_WEIGHTS4: return 4;
    case MODEL_VERTEX_WEIGHTS8: return 8;
    // The free kind takes its count from the list. It may be any value, and CheckFillInput bounds
    // it.
    case MODEL_VERTEX_FREE: return list->freeWeightCount;
    default: return 0;
    }
}

// What the fill reads and writes: references inside their arrays, the
// position records long enough for the pairs read, a kind-3 stride that
// holds its pairs.
static int CheckFillInput(const ModelTriangleList *list)
{
    // Unlike the buffer checks, this range also admits the free kind.
    if (list->vertexKind < MODEL_VERTEX_RIGID || list->vertexKind > MODEL_VERTEX_FREE ||
        CheckListReferences(list) != 0)
        return -1;
    const ModelFrame *frame = list->mesh->frame;
    const int32_t wanted = PairsNeeded(list);
    if (wanted < 0 || (list->vertexCount > 0 && frame->positions == nullptr))
        return -1;
    // Example: 4 pairs wanted with a frame limit of 3 reads 3 pairs, so records must be at least
    // 12 + 24 = 36 bytes.
    const int32_t read = frame->maxWeightsPerVertex < wanted ? frame->maxWeightsPerVertex : wanted;
    if (frame->positionStride < 12 + 8 * (read > 0 ? read : 0))
        return -1;
    // A small count first, so that the stride sum cannot overflow.
    if (list->vertexKind == MODEL_VERTEX_FREE &&
        (wanted > 0x7FFF || list->freeVertexStride < FreeSourceVertexStride(wanted)))
        return -1;
    return 0;
}

static void FillOneVertex(const ModelTriangleList *list, int32_t i, uint8_t *out)
{
    const ModelMesh *mesh = list->mesh;
    const ModelFrame *frame = mesh->frame;
    const ModelMeshVertexHead head = MeshVertexHeadOf(mesh, list->vertexRefs[i]);
    const uint8_t *record = frame->positions + (size_t)frame->positionStride * (size_t)head.position;
    float position[4] = {0, 0, 0, 1.0f};
    CopyBytes(position, record, 12);
    const Vector3 &normal = frame->normals[head.normal].normal;
    // Rigid and free vertices share the rigid prefix: the position with w = 1 and the normal with
    // w = 0.
    if (list->vertexKind == MODEL_VERTEX_RIGID || list->vertexKind == MODEL_VERTEX_FREE) {
        ModelSourceVertexRigid v = {{position[0], position[1], position[2], 1.0f}, {normal.x, normal.y, normal.z, 0}};
        CopyBytes(out, &v, (int)sizeof v);
        if (list->vertexKind == MODEL_VERTEX_RIGID)
            return;
        int32_t j = 0;
        // Free pairs go at offset 32, 8 bytes each. Example: with freeWeightCount 4 and a record
        // holding 2 pairs before -1, slots 2 and 3 are filled with (-1, 0) by the loop below.
        for (; j < list->freeWeightCount && j < frame->maxWeightsPerVertex; ++j) {
            WeightPair pair;
            CopyBytes(&pair, record + 12 + 8 * j, 8);
            if (pair.frame == -1)
                break;
            CopyBytes(out + 32 + 8 * j, &pair, 8);
        }
        for (const WeightPair none = {-1, 0}; j < list->freeWeightCount; ++j)
            CopyBytes(out + 32 + 8 * j, &none, 8);
        return;
    }
    // Eight entries cover WEIGHTS8. Zero starts give any unused pair weight 0 on bone slot 0.
    WeightPair pairs[8];
    float weights[8] = {};
    uint8_t bones[8] = {};
    const int32_t n = ReadPairs(frame, record, PairsNeeded(list), pairs);
    for (int32_t j = 0; j < n; ++j) {
        weights[j] = pairs[j].weight;
        bones[j] = BoneSlot(list, pairs[j].frame);
    }
    if (list->vertexKind == MODEL_VERTEX_WEIGHTS4) {
        ModelSourceVertex4 v;
        CopyBytes(v.weights, weights, 16);
        CopyBytes(v.position, position, 16);
        CopyBytes(v.normal, &normal, 12);
        CopyBytes(v.bones, bones, 4);
        CopyBytes(out, &v, (int)sizeof v);
    } else {
        ModelSourceVertex8 v;
        CopyBytes(v.weights, weights, 32);
        CopyBytes(v.normal, &normal, 12);
        CopyBytes(v.bones0, bones, 4);
        CopyBytes(v.position, position, 12);
        CopyBytes(v.bones4, bones + 4, 4);
        CopyBytes(out, &v, (int)sizeof v);
    }
}

int FillTriangleListVertices(ModelTriangleList *list)
{
    if (CheckFillInput(list) != 0)
        return -1;
    // Fixed kinds take their stride from this table by vertexKind. The free kind uses
    // freeVertexStride, which CheckFillInput has already checked. The output is the source data
    // that WriteDeviceVertices reads.
    static const int32_t strides[3] = {32, 48, 64};
    const int32_t stride = list->vertexKind == MODEL_VERTEX_FREE ? list->freeVertexStride : strides[list->vertexKind];
    uint8_t *out = AlignedSourceVertices(list);
    for (int32_t i = 0; i < list->vertexCount; ++i)
        FillOneVertex(list, i, out + (size_t)stride * (size_t)i);
    return 0;
}

// Keeps only the triangles whose three vertices all have zero flags. A triangle with an
// out-of-range index or reference is dropped, and trailing indices past the last full triple are
// ignored. filteredIndices needs room for indexCount entries. PlaceList reserves node space from
// the count written here. Example: 9 indices whose middle triangle has one flagged vertex give 6.
int BuildFilteredTriangleIndices(ModelTriangleList *list)
{
    const ModelMesh *mesh = list->mesh;
    int32_t written = 0;
    for (int32_t t = 0; t + 2 < list->indexCount; t += 3) {
        bool plain = true;
        for (int k = 0; k < 3 && plain; ++k) {
            const uint16_t index = list->indices[t + k];
            const int32_t ref = index < list->vertexCount ? list->vertexRefs[index] : -1;
            plain = ref >= 0 && ref < mesh->vertexCount && MeshVertexHeadOf(mesh, ref).flags == 0;
        }
        if (!plain)
            continue;
        for (int k = 0; k < 3; ++k)
            list->filteredIndices[written + k] = list->indices[t + k];
        written += 3;
    }
    // The count is stored as 16 bits, and the function always returns 0.
    list->filteredIndexCount = (uint16_t)written;
    return 0;
}

} // namespace Vornel
