// The in-memory model builder shared by the model tests.
#include "VnModelBuilder.h"

#include "graphics/VnGraphics.h"
#include "model/VnModelInternal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string.h>

using namespace Vornel;

namespace VnModelTest {

namespace {

// The frame tree of each base data: the records keep it in the instances only.
std::map<const ModelBaseData *, std::vector<int>> g_frameParents;

// Allocates count elements from the base's block chain, which is freed as a whole with
// FreeModelBlockChain. A count of zero or less allocates nothing and gives nullptr.
template <class T> T *Carve(ModelBaseData *base, int count)
{
    return count > 0 ? (T *)AllocModelReadBlock((int32_t)(sizeof(T) * (size_t)count), &base->blocks) : nullptr;
}

// Copies the text with its terminator, so an empty string still gets a one-byte block.
char *CarveText(ModelBaseData *base, const std::string &text)
{
    char *copy = Carve<char>(base, (int)text.size() + 1);
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// A linear congruential generator, so the same seed always builds the same model. Next takes bits
// 8 to 23 of the new state, divides by 32768 and subtracts 1. For example, 0 gives -1.0 and 0xFFFF
// gives about 0.99997, so values lie in [-1, 1). Bits returns the whole state.
struct Numbers {
    uint32_t state;
    float Next() // -1 .. 1
    {
        state = state * 1664525u + 1013904223u;
        return (float)(int32_t)(state >> 8 & 0xFFFF) / 32768.0f - 1.0f;
    }
    uint32_t Bits()
    {
        state = state * 1664525u + 1013904223u;
        return state;
    }
};

// Free-weight vertices have no fixed struct; their stride depends on the weight count.
int SourceStride(const TriangleListSpec &s)
{
    switch (s.vertexKind) {
    case MODEL_VERTEX_RIGID: return (int)sizeof(ModelSourceVertexRigid);
    case MODEL_VERTEX_WEIGHTS4: return (int)sizeof(ModelSourceVertex4);
    case MODEL_VERTEX_WEIGHTS8: return (int)sizeof(ModelSourceVertex8);
    default: return FreeSourceVertexStride(s.freeWeightCount);
    }
}

// Six numbers are drawn for every vertex before the switch, so each kind uses up the generator the
// same way. Rigid and free vertices share the 32-byte head of a four-float position and a
// four-float normal. Free vertices then append pairs of frame number and equal weight at byte 32 +
// 8w, taking frame numbers from bones. The weighted kinds instead store positions within the
// list's bone array. With bones {0, 2, 3}, the eight-weight kind gets bones0 0,1,2,0 and bones4
// 1,2,0,1.
void FillSourceVertex(uint8_t *v, const TriangleListSpec &s, Numbers &n)
{
    const float p[3] = {n.Next(), n.Next(), n.Next()}, q[3] = {n.Next(), n.Next(), n.Next()};
    switch (s.vertexKind) {
    case MODEL_VERTEX_RIGID:
    case MODEL_VERTEX_FREE: {
        ModelSourceVertexRigid *r = (ModelSourceVertexRigid *)v;
        memcpy(r->position, p, 12);
        r->position[3] = 1.0f;
        memcpy(r->normal, q, 12);
        r->normal[3] = 0.0f;
        for (int w = 0; s.vertexKind == MODEL_VERTEX_FREE && w < s.freeWeightCount; ++w) {
            const int32_t frame = s.bones.empty() ? 0 : s.bones[(size_t)w % s.bones.size()];
            const float weight = 1.0f / (float)s.freeWeightCount;
            memcpy(v + 32 + 8 * w, &frame, 4);
            memcpy(v + 36 + 8 * w, &weight, 4);
        }
        break;
    }
    case MODEL_VERTEX_WEIGHTS4: {
        ModelSourceVertex4 *r = (ModelSourceVertex4 *)v;
        for (int i = 0; i < 4; ++i) {
            r->weights[i] = 0.25f;
            r->bones[i] = (uint8_t)(s.bones.empty() ? 0 : i % (int)s.bones.size());
        }
        memcpy(r->position, p, 12);
        r->position[3] = 1.0f;
        memcpy(r->normal, q, 12);
        break;
    }
    default: {
        ModelSourceVertex8 *r = (ModelSourceVertex8 *)v;
        for (int i = 0; i < 8; ++i)
            r->weights[i] = 0.125f;
        for (int i = 0; i < 4; ++i) {
            r->bones0[i] = (uint8_t)(s.bones.empty() ? 0 : i % (int)s.bones.size());
            r->bones4[i] = (uint8_t)(s.bones.empty() ? 0 : (i + 4) % (int)s.bones.size());
        }
        memcpy(r->normal, q, 12);
        memcpy(r->position, p, 12);
        break;
    }
    }
}

// Explicit indices win. Otherwise vertices form consecutive triangles and any leftover vertices
// are dropped, so 7 vertices give indices 0 to 5.
std::vector<uint16_t> ListIndices(const TriangleListSpec &s)
{
    if (!s.indices.empty())
        return s.indices;
    std::vector<uint16_t> indices;
    for (int i = 0; i + 2 < s.vertexCount; i += 3)
        for (int k = 0; k < 3; ++k)
            indices.push_back((uint16_t)(i + k));
    return indices;
}

// The bone count is capped at MODEL_LIST_MAX_BONES. List vertex i refers to mesh vertex i modulo
// the mesh's vertex count. The max with 1 keeps a mesh with no vertices from dividing by zero.
// Source vertices are written through AlignedSourceVertices, not at the raw carved address.
void FillTriangleList(ModelBaseData *base, ModelMesh *mesh, ModelTriangleList *list, const TriangleListSpec &s,
                      Numbers &n)
{
    list->mesh = mesh;
    list->vertexKind = (int16_t)s.vertexKind;
    list->freeVertexStride = (int16_t)(s.vertexKind == MODEL_VERTEX_FREE ? SourceStride(s) : 0);
    list->vertexCount = s.vertexCount;
    list->freeWeightCount = s.vertexKind == MODEL_VERTEX_FREE ? s.freeWeightCount : 0;
    list->boneCount = (int32_t)std::min<size_t>(s.bones.size(), MODEL_LIST_MAX_BONES);
    for (int i = 0; i < list->boneCount; ++i)
        list->bones[i] = s.bones[(size_t)i];
    list->vertexRefs = Carve<int32_t>(base, s.vertexCount);
    for (int i = 0; i < s.vertexCount; ++i)
        list->vertexRefs[i] = i % std::max(1, mesh->vertexCount);
    const int stride = SourceStride(s);
    list->sourceVertices = Carve<uint8_t>(base, stride * s.vertexCount);
    for (int i = 0; i < s.vertexCount; ++i)
        FillSourceVertex(AlignedSourceVertices(list) + (size_t)stride * i, s, n);
    const std::vector<uint16_t> indices = ListIndices(s);
    list->indexCount = (uint16_t)indices.size();
    list->indices = Carve<uint16_t>(base, (int)indices.size());
    if (!indices.empty())
        memcpy(list->indices, indices.data(), indices.size() * 2);
    list->buffer = nullptr;
}

void FillMesh(ModelBaseData *base, ModelFrame *frame, ModelMesh *mesh, ModelTriangleList *lists,
              const MeshSpec &s, Numbers &n)
{
    mesh->frame = frame;
    // Any material number outside the base's materials, such as a negative one, leaves the mesh
    // without a material.
    mesh->material = s.material >= 0 && s.material < base->materialCount ? &base->materials[s.material] : nullptr;
    mesh->useVertexDiffuse = 1;
    mesh->triangleListCount = (int32_t)s.lists.size();
    mesh->triangleLists = lists;
    mesh->dynamic = s.dynamic ? 1 : 0;
    mesh->uvSetCount = s.uvSetCount;
    mesh->vertexCount = s.vertexCount;
    // Each UV set adds two floats after the fixed head.
    mesh->vertexStride = (int32_t)sizeof(ModelMeshVertexHead) + 8 * s.uvSetCount;
    mesh->vertices = Carve<uint8_t>(base, mesh->vertexStride * s.vertexCount);
    for (int i = 0; i < s.vertexCount; ++i) {
        uint8_t *v = mesh->vertices + (size_t)mesh->vertexStride * i;
        // Position and normal indices wrap over the frame's counts. The first colour value always
        // has its top byte set, and the flags start at 1.
        ModelMeshVertexHead head = {i % std::max(1, frame->positionCount), i % std::max(1, frame->normalCount),
                                    n.Bits() | 0xFF000000u, n.Bits(), 1};
        memcpy(v, &head, sizeof head);
        for (int u = 0; u < s.uvSetCount * 2; ++u) {
            const float value = (n.Next() + 1.0f) * 0.5f;
            memcpy(v + sizeof head + 4 * u, &value, 4);
        }
    }
    // Faces are counted from the specs rather than from the lists, so the face array can be carved
    // before the lists are filled.
    int faces = 0;
    for (const TriangleListSpec &l : s.lists)
        faces += (int)ListIndices(l).size() / 3;
    mesh->faceCount = faces;
    mesh->faces = Carve<ModelFace>(base, faces);
    for (int i = 0; i < mesh->triangleListCount; ++i)
        FillTriangleList(base, mesh, &lists[i], s.lists[(size_t)i], n);
    int f = 0;
    for (int l = 0; l < mesh->triangleListCount; ++l)
        for (int t = 0; t + 2 < lists[l].indexCount; t += 3, ++f) {
            mesh->faces[f].triangleList = (uint16_t)l;
            for (int k = 0; k < 3; ++k)
                mesh->faces[f].vertices[k] = lists[l].vertexRefs[lists[l].indices[t + k]];
        }
    // These are running totals: a frame with several meshes sums all of them.
    frame->triangleCount += faces;
    frame->meshVertexTotal += s.vertexCount;
}

// Only the 3x3 diagonal of the local matrix and the quaternion's w are set, which gives an
// identity transform when the rest is zero.
void FillFrame(ModelBaseData *base, ModelFrame *frame, int index, const FrameSpec &s, Numbers &n)
{
    frame->base = base;
    frame->index = (uint16_t)index;
    frame->name = CarveText(base, s.name);
    frame->transformKind = 2;
    for (int r = 0; r < 3; ++r)
        frame->localMatrix.m[r][r] = 1.0f;
    frame->defaultScale[0] = frame->defaultScale[1] = frame->defaultScale[2] = 1.0f;
    frame->defaultQuaternion[3] = 1.0f;
    frame->maxWeightsPerVertex = s.maxWeights;
    frame->smoothingAngle = 1.5620697f;
    frame->positionCount = s.positionCount;
    // Each position is three floats followed by one 8-byte slot per weight.
    frame->positionStride = 12 + 8 * s.maxWeights;
    frame->positions = Carve<uint8_t>(base, frame->positionStride * s.positionCount);
    for (int i = 0; i < s.positionCount; ++i) {
        uint8_t *p = frame->positions + (size_t)frame->positionStride * i;
        for (int k = 0; k < 3; ++k) {
            const float value = n.Next();
            memcpy(p + 4 * k, &value, 4);
        }
        for (int w = 0; w < s.maxWeights; ++w) {
            // The first four bytes of every weight slot get the frame number -1; the following
            // four bytes are not written.
            const int32_t none = -1;
            memcpy(p + 12 + 8 * w, &none, 4);
        }
    }
    frame->normalCount = s.positionCount;
    frame->normals = Carve<ModelNormal>(base, s.positionCount);
    for (int i = 0; i < s.positionCount; ++i)
        frame->normals[i] = {Vec3NormalizeOf(n.Next(), n.Next(), 1.5f), {1, 0, 0}, {0, 1, 0}};
}

// The first free slot of a list, growing it when none is left.
template <class T> int32_t TakeSlot(T ***array, int32_t *count, int32_t *capacity)
{
    // count is the number of slots handed out so far, not the number in use. A cleared slot below
    // it is reused first.
    for (int32_t i = 0; i < *count; ++i)
        if ((*array)[i] == nullptr)
            return i;
    // Grows by 8 and zeroes only the new slots. For example, count 8 and capacity 8 with no free
    // slot become capacity 16 and return slot 8 with count 9. On a failed realloc, -1 is returned
    // and the old array stays in place.
    if (*count == *capacity) {
        const int32_t grown = *capacity + 8;
        T **bigger = (T **)TrackedRealloc(*array, grown * (int)sizeof(T *), nullptr, 0);
        if (bigger == nullptr)
            return -1;
        memset(bigger + *capacity, 0, 8 * sizeof(T *));
        *array = bigger;
        *capacity = grown;
    }
    return (*count)++;
}

// Runs only when no base and no instance is live. It resets the counts so the next TakeSlot starts
// from an empty array. instanceCheck is left as it is.
void FreeListsWhenEmpty()
{
    ModelLists &m = g_ModelLists;
    if (m.baseLive != 0 || m.instanceLive != 0)
        return;
    TrackedFree(m.baseArray);
    TrackedFree(m.instanceArray);
    m.baseArray = nullptr;
    m.instanceArray = nullptr;
    m.baseCount = m.baseCapacity = m.instanceListCount = m.instanceCapacity = 0;
}

// Walks up the parent links set by LinkFrameStates. It is true when frame is top itself or lies
// anywhere beneath it.
bool IsBelow(const ModelInstance *instance, int frame, int top)
{
    for (const InstanceFrameState *s = &instance->frameStates[frame]; s != nullptr; s = s->parent)
        if (s == &instance->frameStates[top])
            return true;
    return false;
}

// A mark over bit `own` of the set, with a mask array covering the bits of
// `subtree` when there is more than the owner's own bit.
// The mark descriptions go into the base data's blocks, which outlive
// every instance of it.
void MakeMark(ModelBaseData *base, ChangeMark *mark, uint8_t *bits, int own, const std::vector<int> &subtree)
{
    // words points at the 32-bit word holding the owner's bit, and ownMask is that bit within the
    // word. For example, own 33 gives word 1 and mask 1 << 1.
    ChangeMarkInfo *info = Carve<ChangeMarkInfo>(base, 1);
    info->ownMask = 1u << (own % 32);
    mark->info = info;
    mark->words = (uint32_t *)bits + own / 32;
    if (subtree.size() <= 1)
        return;
    int last = own / 32;
    for (int b : subtree)
        last = std::max(last, b / 32);
    // Mask words run from the owner's word to the highest word any subtree bit falls in. With own
    // 3 and subtree {3, 40}, two words are made: word 0 gets bit 3 and word 1 gets bit 8.
    info->maskWordCount = last - own / 32 + 1;
    info->maskWords = Carve<uint32_t>(base, info->maskWordCount);
    for (int b : subtree)
        info->maskWords[b / 32 - own / 32] |= 1u << (b % 32);
}

// Visible, every scale set to 1 and full opacity.
void InitColour(ColourBlock *c)
{
    c->visible = 1;
    for (auto &row : c->scales)
        for (float &v : row)
            v = 1.0f;
    c->opacity = 1.0f;
}

// Colour bits: 0 the instance, then per frame its own bit and its meshes'.
int FirstColourBitOfFrame(const ModelBaseData *base, int frame)
{
    // With mesh counts {1, 0, 2}, frame 0 takes bit 1 and its mesh takes bit 2, frame 1 takes bit
    // 3, and frame 2 takes bit 4 while its meshes take bits 5 and 6.
    int bit = 1;
    for (int f = 0; f < frame; ++f)
        bit += 1 + base->frames[f].meshCount;
    return bit;
}

// Needs the parent links, so it runs after LinkFrameStates. Each frame's marks cover the matrix
// bit of every frame in its subtree, and the colour bits of those frames and their meshes, the
// frame itself included. Each mesh's mark covers only its own bit.
void MakeInstanceMarks(ModelInstance *instance)
{
    ModelBaseData *base = instance->base;
    for (int f = 0; f < base->frameCount; ++f) {
        InstanceFrameState *state = &instance->frameStates[f];
        std::vector<int> matrixBits, colourBits;
        for (int g = 0; g < base->frameCount; ++g) {
            if (!IsBelow(instance, g, f))
                continue;
            matrixBits.push_back(MatrixBitOfFrame(g));
            const int first = FirstColourBitOfFrame(base, g);
            for (int k = 0; k <= base->frames[g].meshCount; ++k)
                colourBits.push_back(first + k);
        }
        MakeMark(base, &state->matrixMark, instance->changeBits, MatrixBitOfFrame(f), matrixBits);
        const int colour = FirstColourBitOfFrame(base, f);
        MakeMark(base, &state->colourMark, instance->colourChangeBits, colour, colourBits);
        for (int k = 0; k < base->frames[f].meshCount; ++k)
            MakeMark(base, &state->meshStates[k].colourMark, instance->colourChangeBits, colour + 1 + k,
                     {colour + 1 + k});
    }
}

// meshStates: room for the states of every mesh, in frame order.
void FillFrameStates(ModelInstance *instance, InstanceMeshState *meshStates)
{
    ModelBaseData *base = instance->base;
    for (int f = 0; f < base->frameCount; ++f) {
        InstanceFrameState *s = &instance->frameStates[f];
        ModelFrame *frame = &base->frames[f];
        s->instance = instance;
        s->frame = frame;
        Mat4SetIdentity(&s->textureMatrix);
        InitColour(&s->colour);
        s->meshStates = frame->meshCount > 0 ? meshStates : nullptr;
        meshStates += frame->meshCount;
        for (int k = 0; k < frame->meshCount; ++k) {
            InstanceMeshState *m = &s->meshStates[k];
            ModelMesh *mesh = &frame->meshes[k];
            m->frameState = s;
            m->mesh = mesh;
            m->material.baseMaterial = mesh->material;
            m->material.toonTexture = -1;
            m->material.specularRampTexture = -2;
            m->material.toonScale = 1.0f;
            m->material.defaultBlendMode = 0;
            InitColour(&m->colour);
            // Instance list states share indices with the base's triangle list array, so the
            // mesh's offset into that array selects its states.
            m->triangleListStates = instance->triangleListStates + (mesh->triangleLists - base->triangleLists);
            m->blendMode = -1;
            for (int l = 0; l < mesh->triangleListCount; ++l)
                m->triangleListStates[l].meshState = m;
        }
    }
}

// Children in frame order under each parent.
void LinkFrameStates(ModelInstance *instance, const std::vector<int> &parents)
{
    InstanceFrameState *states = instance->frameStates;
    for (int f = (int)parents.size() - 1; f >= 0; --f) {
        if (parents[(size_t)f] < 0)
            continue;
        InstanceFrameState *parent = &states[parents[(size_t)f]];
        states[f].parent = parent;
        states[f].nextSibling = parent->firstChild;
        parent->firstChild = &states[f];
    }
    // Top frames after the first are its siblings.
    InstanceFrameState *lastTop = nullptr;
    for (size_t f = 0; f < parents.size(); ++f)
        if (parents[f] < 0) {
            if (lastTop != nullptr)
                lastTop->nextSibling = &states[f];
            lastTop = &states[f];
        }
}

} // namespace

// The model system's own releases: one piece of code frees what a loader
// would have left.
void ReleaseModelInstance(ModelInstanceHandle handle)
{
    // The lists are freed only once nothing else is live.
    DestroyModelInstance(handle);
    FreeListsWhenEmpty();
}

void ReleaseModelBase(ModelBaseHandle handle)
{
    DropModelBaseData(handle);
    FreeListsWhenEmpty();
}

// Destroys every occupied instance slot. A reserved slot has no record, so it is named with check
// 0.
void ReleaseAllModels()
{
    ModelLists &m = g_ModelLists;
    for (int32_t i = 0; i < m.instanceListCount; ++i) {
        ModelInstance *instance = m.instanceArray[i];
        if (instance != nullptr)
            DestroyModelInstance(MakeModelInstanceHandle(i, instance == MODEL_SLOT_RESERVED ? 0 : instance->check));
    }
    // Drops a base repeatedly until its slot empties, so a base with references still counted is
    // released too. The loop stops if the array is gone.
    for (int32_t i = 0; i < m.baseCount; ++i)
        while (m.baseArray != nullptr && m.baseArray[i] != nullptr)
            DropModelBaseData(MakeModelBaseHandle(i));
    FreeListsWhenEmpty();
}

// Frames take bits 1 to frameCount and no frame uses bit 0, which is why the instance sizes its
// change bits for frameCount + 1.
int MatrixBitOfFrame(int frame) { return frame + 1; }

int ColourBitOfFrame(const ModelInstance *instance, int frame)
{
    return FirstColourBitOfFrame(instance->base, frame);
}

// Bits count from the low end of each byte, so bit 10 is bit 2 of byte 1.
bool BitIsSet(const uint8_t *bits, int bit) { return (bits[bit / 8] >> (bit % 8) & 1) != 0; }

// Records a non-fatal failure for an empty or reserved slot but still returns the lookup's value,
// which callers test only for null.
ModelBaseData *Base(ModelBaseHandle handle)
{
    ModelBaseData *base = LookupModelBase(handle);
    EXPECT_TRUE(base != nullptr && base != MODEL_SLOT_RESERVED);
    return base;
}

ModelInstance *Instance(ModelInstanceHandle handle)
{
    ModelInstance *instance = LookupModelInstance(handle);
    EXPECT_TRUE(instance != nullptr && instance != MODEL_SLOT_RESERVED);
    return instance;
}

// The spec's defaults describe the whole model.
ModelSpec SimpleModelSpec() { return ModelSpec(); }

// The output starts at offsetPositions rounded up to 16 bytes and holds four floats per vertex.
// Each axis must equal the source position plus the normal scaled by edge, compared exactly.
void ExpectOffsetPositionsOfTheVertices(const ModelTriangleList *list, float edge)
{
    ASSERT_NE(nullptr, list->offsetPositions);
    const ModelSourceVertexRigid *source = (const ModelSourceVertexRigid *)AlignedSourceVertices(list);
    const float *out = (const float *)(((uintptr_t)list->offsetPositions + 15) & ~(uintptr_t)15);
    for (int32_t i = 0; i < list->vertexCount; ++i)
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(source[i].position[a] + source[i].normal[a] * edge, out[4 * i + a]) << i << "," << a;
}

// Two triangles share positions {0,1,2} and {2,1,3}, with each vertex's normal index matching its
// position and its flags cleared. Vertices 3 and 4 are then copied whole from 2 and 1, so the
// repeated corners are byte-identical. The caller's vector backs filteredIndices and must outlive
// the list's use of it.
ModelBaseHandle BuildRepeatedCornerQuad(std::vector<uint16_t> *filtered)
{
    ModelSpec spec;
    spec.frames[0].positionCount = 4;
    spec.meshes[0].vertexCount = 6;
    spec.meshes[0].lists[0].vertexCount = 6;
    const ModelBaseHandle handle = BuildModelBase(spec);
    ModelBaseData *base = Base(handle);
    if (base == nullptr)
        return -1;
    ModelMesh *mesh = &base->frames[0].meshes[0];
    const int32_t stride = mesh->vertexStride;
    const int32_t positions[6] = {0, 1, 2, 2, 1, 3};
    for (int v = 0; v < 6; ++v) {
        ModelMeshVertexHead head;
        memcpy(&head, mesh->vertices + (size_t)stride * v, sizeof head);
        head.position = head.normal = positions[v];
        head.flags = 0;
        memcpy(mesh->vertices + (size_t)stride * v, &head, sizeof head);
    }
    memcpy(mesh->vertices + 3 * stride, mesh->vertices + 2 * stride, (size_t)stride);
    memcpy(mesh->vertices + 4 * stride, mesh->vertices + 1 * stride, (size_t)stride);
    ModelTriangleList *list = &mesh->triangleLists[0];
    EXPECT_EQ(0, FillTriangleListVertices(list));
    filtered->assign(6, 0xFFFF);
    list->filteredIndices = filtered->data();
    BuildFilteredTriangleIndices(list);
    EXPECT_EQ(6, list->filteredIndexCount);
    return handle;
}

// root has left and right beneath it, and hand sits under right. Frame f gets 4 + f positions. The
// three meshes sit on root, right and hand. The dynamic hand mesh carries a four-weight list and a
// six-vertex eight-weight list.
ModelSpec TreeModelSpec()
{
    ModelSpec spec;
    spec.frames.assign(4, FrameSpec());
    const char *names[4] = {"root", "left", "right", "hand"};
    const int parents[4] = {-1, 0, 0, 2};
    for (int f = 0; f < 4; ++f) {
        spec.frames[(size_t)f].name = names[f];
        spec.frames[(size_t)f].parent = parents[f];
        spec.frames[(size_t)f].positionCount = 4 + f;
    }
    spec.frames[3].maxWeights = 2;
    spec.materialCount = 2;
    spec.textureCount = 2;
    spec.meshes.assign(3, MeshSpec());
    spec.meshes[0].frame = 0;
    spec.meshes[1].frame = 2;
    spec.meshes[1].material = 1;
    spec.meshes[1].uvSetCount = 2;
    spec.meshes[1].vertexCount = 6;
    spec.meshes[1].lists[0].vertexCount = 6;
    spec.meshes[2].frame = 3;
    spec.meshes[2].dynamic = true;
    spec.meshes[2].vertexCount = 6;
    TriangleListSpec four, eight;
    four.vertexKind = MODEL_VERTEX_WEIGHTS4;
    four.bones = {2, 3};
    eight.vertexKind = MODEL_VERTEX_WEIGHTS8;
    eight.vertexCount = 6;
    eight.bones = {0, 2, 3};
    spec.meshes[2].lists = {four, eight};
    return spec;
}

// The record starts with one reference. Frames are filled before meshes because FillMesh reads
// their position and normal counts and adds to their totals.
ModelBaseHandle BuildModelBase(const ModelSpec &spec)
{
    ModelBaseData *base = (ModelBaseData *)TrackedAllocZero((int)sizeof(ModelBaseData), nullptr, 0);
    if (base == nullptr) {
        ADD_FAILURE() << "no memory for the base data";
        return -1;
    }
    Numbers n{spec.seed};
    base->refCount = 1;
    base->folder = spec.folder.empty() ? nullptr : CarveText(base, spec.folder);
    base->materialCount = spec.materialCount;
    base->materials = Carve<ModelMaterial>(base, spec.materialCount);
    for (int i = 0; i < spec.materialCount; ++i)
        base->materials[i].normalMapTexture = -1;
    base->textureCount = spec.textureCount;
    base->textures = Carve<ModelTexture>(base, spec.textureCount);
    for (int i = 0; i < spec.textureCount; ++i)
        base->textures[i].name = CarveText(base, "texture" + std::to_string(i));

    // Frames point into one mesh array and meshes into one list array, so
    // both go in frame order.
    std::vector<size_t> order(spec.meshes.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // A stable sort keeps meshes of the same frame in spec order. Meshes and their lists are then
    // laid out in this order, and each frame's meshes pointer marks the start of its run.
    std::stable_sort(order.begin(), order.end(),
                     [&spec](size_t a, size_t b) { return spec.meshes[a].frame < spec.meshes[b].frame; });
    int listTotal = 0;
    for (const MeshSpec &m : spec.meshes)
        listTotal += (int)m.lists.size();
    base->frameCount = (int32_t)spec.frames.size();
    base->frames = Carve<ModelFrame>(base, base->frameCount);
    base->meshCount = (int32_t)spec.meshes.size();
    base->meshes = Carve<ModelMesh>(base, base->meshCount);
    base->triangleListCount = listTotal;
    base->triangleLists = Carve<ModelTriangleList>(base, listTotal);
    for (int f = 0; f < base->frameCount; ++f)
        FillFrame(base, &base->frames[f], f, spec.frames[(size_t)f], n);
    int list = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        const MeshSpec &m = spec.meshes[order[i]];
        ModelFrame *frame = &base->frames[m.frame];
        if (frame->meshCount == 0)
            frame->meshes = &base->meshes[i];
        frame->meshCount++;
        if (m.dynamic)
            frame->dynamic = 1;
        FillMesh(base, frame, &base->meshes[i], &base->triangleLists[list], m, n);
        list += (int)m.lists.size();
    }
    for (int l = 0; l < listTotal; ++l)
        base->listVertexTotal += base->triangleLists[l].vertexCount;

    ModelLists &lists = g_ModelLists;
    const int32_t slot = TakeSlot(&lists.baseArray, &lists.baseCount, &lists.baseCapacity);
    // On failure, the carved blocks and the record are freed before returning -1.
    if (slot < 0) {
        ADD_FAILURE() << "no base slot";
        FreeModelBlockChain(&base->blocks);
        TrackedFree(base);
        return -1;
    }
    lists.baseArray[slot] = base;
    lists.baseLive++;
    // A new record may reuse the address of a freed one.
    std::vector<int> &parents = g_frameParents[base];
    parents.clear();
    for (const FrameSpec &f : spec.frames)
        parents.push_back(f.parent);
    return MakeModelBaseHandle(slot);
}

// The instance record and the arrays it owns without a field of their own
// are one allocation, as the model system frees them with the record.
struct InstanceLayout {
    size_t size = 0;
    size_t Take(size_t bytes)
    {
        const size_t at = size;
        size += (bytes + 15) & ~(size_t)15;
        return at;
    }
};

ModelInstanceHandle BuildModelInstance(ModelBaseHandle baseHandle, int animationSlots)
{
    ModelBaseData *base = Base(baseHandle);
    if (base == nullptr)
        return -1;
    int meshTotal = 0;
    for (int f = 0; f < base->frameCount; ++f)
        meshTotal += base->frames[f].meshCount;
    // Both bit sets round up to whole 32-bit words. With 4 frames and 3 meshes, changeBytes covers
    // 5 bits and colourBytes covers 8 bits, giving 4 bytes each.
    const int changeBytes = (base->frameCount + 1 + 31) / 32 * 4;
    const int colourBytes = (1 + base->frameCount + meshTotal + 31) / 32 * 4;
    InstanceLayout layout;
    layout.Take(sizeof(ModelInstance));
    const size_t changeAt = layout.Take((size_t)changeBytes), colourAt = layout.Take((size_t)colourBytes);
    const size_t framesAt = layout.Take(sizeof(InstanceFrameState) * (size_t)std::max(1, base->frameCount));
    const size_t listsAt =
        layout.Take(sizeof(InstanceTriangleListState) * (size_t)std::max(1, base->triangleListCount));
    const size_t meshesAt = layout.Take(sizeof(InstanceMeshState) * (size_t)meshTotal);
    // One link per frame and slot, found at frame * animationSlots + slot.
    const size_t linksAt = layout.Take(sizeof(FrameAnimationLink) * (size_t)(base->frameCount * animationSlots));
    uint8_t *block = (uint8_t *)TrackedAllocZero((int)layout.size, nullptr, 0);
    ModelInstance *instance = (ModelInstance *)block;
    ModelLists &lists = g_ModelLists;
    // The check number keeps 11 bits, so after 0x7FF it wraps to 0.
    instance->check = lists.instanceCheck++ & 0x7FF;
    instance->baseHandle = baseHandle;
    instance->base = base;
    instance->scale[0] = instance->scale[1] = instance->scale[2] = 1.0f;
    for (int r = 0; r < 3; ++r)
        instance->rootMatrix.m[r][r] = instance->userMatrix.m[r][r] = 1.0f;
    InitColour(&instance->colour);
    instance->changeBitsBytes = changeBytes;
    instance->colourChangeBytes = colourBytes;
    instance->changeBits = block + changeAt;
    instance->colourChangeBits = block + colourAt;
    instance->frameStates = (InstanceFrameState *)(block + framesAt);
    instance->triangleListStates = (InstanceTriangleListState *)(block + listsAt);
    if (animationSlots > 0) {
        instance->animationSlotCount = animationSlots;
        // Animation slots and texture overrides are separate allocations. overridesOwned marks the
        // latter as belonging to the instance.
        instance->animationSlots =
            (AnimationSlot *)TrackedAllocZero(animationSlots * (int)sizeof(AnimationSlot), nullptr, 0);
        instance->animationLinks = (FrameAnimationLink *)(block + linksAt);
    }
    if (base->textureCount > 0) {
        instance->textureOverrides =
            (TextureOverride *)TrackedAllocZero(base->textureCount * (int)sizeof(TextureOverride), nullptr, 0);
        instance->overridesOwned = 1;
        for (int t = 0; t < base->textureCount; ++t) {
            instance->textureOverrides[t].texture = &base->textures[t];
            instance->textureOverrides[t].image = -1;
            instance->textureOverrides[t].filterMode = 1;
        }
    }
    // Order matters here: states first, then parent links, then the marks that walk those links.
    FillFrameStates(instance, (InstanceMeshState *)(block + meshesAt));
    LinkFrameStates(instance, g_frameParents[base]);
    MakeInstanceMarks(instance);

    const int32_t slot = TakeSlot(&lists.instanceArray, &lists.instanceListCount, &lists.instanceCapacity);
    lists.instanceArray[slot] = instance;
    lists.instanceLive++;
    // Appends the instance to the base's doubly linked list. The base gains one reference for each
    // instance.
    instance->prev = base->lastInstance;
    if (base->lastInstance != nullptr)
        base->lastInstance->next = instance;
    else
        base->firstInstance = instance;
    base->lastInstance = instance;
    base->instanceCount++;
    base->refCount++;
    return MakeModelInstanceHandle(slot, instance->check);
}

// ---- Model-read data ----

namespace {

// Always allocates at least one element, so a null result only means the allocation failed.
template <class T> T *CarveRead(ModelReadData *data, const T *from, size_t count)
{
    T *copy = (T *)AllocModelReadBlock((int32_t)(sizeof(T) * (count > 0 ? count : 1)), &data->blocks);
    if (copy != nullptr && count > 0)
        memcpy(copy, from, sizeof(T) * count);
    return copy;
}

// A copy of an array with one more (zeroed) element behind it.
template <class T> T *GrowRead(ModelReadData *data, const T *from, size_t count)
{
    // Each call leaves the previous copy in the block chain, to be freed with it.
    T *copy = (T *)AllocModelReadBlock((int32_t)(sizeof(T) * (count + 1)), &data->blocks);
    if (copy != nullptr && count > 0)
        memcpy(copy, from, sizeof(T) * count);
    return copy;
}

} // namespace

// For example, id 3, list 1 and corner 2 give 30102, which stays distinct while list and corner
// stay below 100.
uint32_t ReadCornerValue(int id, int list, int corner) { return (uint32_t)(id * 10000 + list * 100 + corner); }

// Lists 0 to 2 are position, normal and third; list 3 and above pick layer list - 3.
uint32_t ReadCornerList(const ReadFace &face, int list, int corner)
{
    switch (list) {
    case 0: return face.positionIndex[corner];
    case 1: return face.normalIndex[corner];
    case 2: return face.thirdIndex[corner];
    default: return face.layerIndex[list - 3][corner];
    }
}

// Corners past READ_FACE_MAX_CORNERS still count in cornerCount but get no index slots. Given
// positions override the generated position index of the leading corners.
ReadFace MakeReadFace(int id, int corners, int material, const std::vector<uint32_t> &positions)
{
    ReadFace face = {};
    face.cornerCount = (uint32_t)corners;
    face.material = material;
    face.faceNormal = {0.25f, 0.5f, 0.75f};
    const int slots = std::min(corners, (int)READ_FACE_MAX_CORNERS);
    for (int c = 0; c < slots; ++c) {
        face.positionIndex[c] = c < (int)positions.size() ? positions[c] : ReadCornerValue(id, 0, c);
        face.normalIndex[c] = ReadCornerValue(id, 1, c);
        face.thirdIndex[c] = ReadCornerValue(id, 2, c);
        for (int l = 0; l < READ_FACE_LAYERS; ++l)
            face.layerIndex[l][c] = ReadCornerValue(id, 3 + l, c);
    }
    return face;
}

// The mesh array is copied one larger on every call. A pointer returned by an earlier call keeps
// referring to the old copy, so later edits must go through data->meshes.
ReadMesh *AddReadMesh(ModelReadData *data, const std::vector<ReadFace> &faces, const std::vector<Vector3> &positions)
{
    ReadMesh *meshes = GrowRead(data, data->meshes, data->meshCount);
    ReadMesh &mesh = meshes[data->meshCount];
    mesh.faceCount = (uint32_t)faces.size();
    mesh.faces = CarveRead(data, faces.data(), faces.size());
    mesh.positionCount = (uint32_t)positions.size();
    mesh.positions = CarveRead(data, positions.data(), positions.size());
    data->meshes = meshes;
    return &meshes[data->meshCount++];
}

// Each skin record is carved on its own, so the returned pointer survives later skins, while the
// mesh's array of pointers is regrown.
ReadSkinWeights *AddReadSkin(ModelReadData *data, ReadMesh *mesh, uint32_t tag, const std::vector<ReadSkinEntry> &entries)
{
    ReadSkinWeights skin = {tag, (uint32_t)entries.size(), CarveRead(data, entries.data(), entries.size())};
    ReadSkinWeights *record = CarveRead(data, &skin, 1);
    ReadSkinWeights **skins = GrowRead(data, mesh->skins, mesh->skinCount);
    skins[mesh->skinCount++] = record;
    mesh->skins = skins;
    return record;
}

// Walks to the end of the node list so nodes stay in the order they were added.
ReadAnimNode *AddReadNode(ModelReadData *data, const ReadAnimOwner *owner)
{
    ReadAnimNode node = {};
    node.owner = owner;
    node.matrixFlag = 1;
    ReadAnimNode *record = CarveRead(data, &node, 1);
    ReadAnimNode **link = &data->firstAnimNode;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = record;
    data->animNodeCount++;
    return record;
}

int ReadKeyFloats(const ReadKeySet *set)
{
    // Target 15 always takes 12 floats, whatever the value kind; unknown kinds give 0.
    if (set->target == 15)
        return 12;
    switch (set->valueKind) {
    case 0:
    case 7: return 4;
    case 1: return 3;
    case 3: return 9;
    case 5: return 1;
    default: return 0;
    }
}

ReadKeySet *AddReadKeys(ModelReadData *data, ReadAnimNode *node, const KeySetSpec &spec)
{
    ReadKeySet *set = AppendReadKeySet(data, node);
    EXPECT_NE(nullptr, set);
    if (set == nullptr)
        return nullptr;
    set->valueKind = (uint8_t)spec.valueKind;
    set->target = (uint8_t)spec.target;
    set->timeKind = (uint8_t)spec.timeKind;
    set->collapseValue = spec.collapseValue;
    const int floats = ReadKeyFloats(set);
    // A kind of unknown size takes its count from the times.
    set->count = (int32_t)(floats > 0 ? spec.values.size() / (size_t)floats : spec.times.size());
    set->values = CarveRead(data, spec.values.data(), spec.values.size());
    set->step = spec.step;
    if (spec.timeKind == 0) {
        set->start = spec.start;
    } else {
        EXPECT_EQ((size_t)set->count, spec.times.size());
        set->times = CarveRead(data, spec.times.data(), spec.times.size());
    }
    // For example, kind 1 with 3 timed keys adds 3 * (12 + 4) = 48 bytes.
    data->keyDataBytes += set->count * (ReadKeyFloats(set) * 4 + (spec.timeKind == 1 ? 4 : 0));
    return set;
}

// Recounts the total from the data's key set list with the same formula, so it can be compared
// with keyDataBytes.
int32_t CountKeyDataBytes(const ModelReadData *data)
{
    int32_t bytes = 0;
    for (const ReadKeySet *set = data->firstKeySet; set != nullptr; set = set->nextInData)
        bytes += set->count * (ReadKeyFloats(set) * 4 + (set->timeKind == 1 ? 4 : 0));
    return bytes;
}

float ReadKeyTime(const ReadKeySet *set, int i)
{
    // Uniform keys: with start 1 and step 0.5, key 4 falls at 3.
    return set->timeKind == 1 ? set->times[i] : (float)i * set->step + set->start;
}

void ModelsReleasedTest::TearDown()
{
    // Everything is released before the counts are checked. The block count must return to its
    // value from before the test.
    ReleaseAllModels();
    SetModelSystemStarted(0);
    EXPECT_EQ(0, g_ModelLists.baseLive);
    EXPECT_EQ(0, g_ModelLists.instanceLive);
    EXPECT_EQ(blocksBefore_, GetTrackedBlockCount());
}

// ---- Animations, skin infos and attached cursors ----

namespace {

// Kind 1 takes 3 floats, kind 5 takes 1, and every other kind takes 4.
int KeyFloats(int kind) { return kind == 1 ? 3 : kind == 5 ? 1 : 4; }

template <class T> T *CarveCopy(ModelBaseData *base, const std::vector<T> &values)
{
    // An empty vector gives null and copies nothing.
    T *copy = Carve<T>(base, (int)values.size());
    if (copy != nullptr)
        memcpy(copy, values.data(), sizeof(T) * values.size());
    return copy;
}

} // namespace

// body, spine, neck and head form a chain, arm hangs under body, and prop is a second top frame.
// The meshes sit on spine, two on head, arm and prop, which leaves body without a mesh.
ModelSpec HierarchyModelSpec()
{
    ModelSpec spec;
    const char *names[6] = {"body", "spine", "neck", "head", "arm", "prop"};
    const int parents[6] = {-1, 0, 1, 2, 0, -1};
    spec.frames.assign(6, FrameSpec());
    for (int f = 0; f < 6; ++f) {
        spec.frames[(size_t)f].name = names[f];
        spec.frames[(size_t)f].parent = parents[f];
    }
    spec.meshes.assign(5, MeshSpec());
    const int meshFrames[5] = {1, 3, 3, 4, 5};
    for (int m = 0; m < 5; ++m)
        spec.meshes[(size_t)m].frame = meshFrames[m];
    return spec;
}

KeySetSpec AnimKeys(int kind, int target, std::vector<float> times, std::vector<float> values)
{
    KeySetSpec s;
    s.valueKind = kind;
    s.target = target;
    // Time kind 1 means each key carries its own time.
    s.timeKind = 1;
    s.times = std::move(times);
    s.values = std::move(values);
    return s;
}

KeySetSpec AnimUniformKeys(int kind, int target, float start, float step, std::vector<float> values)
{
    KeySetSpec s = AnimKeys(kind, target, {}, std::move(values));
    // Time kind 0 spaces the keys evenly from start by step, with no times array.
    s.timeKind = 0;
    s.start = start;
    s.step = step;
    return s;
}

void AddModelAnimations(ModelBaseHandle handle, const std::vector<AnimationSpec> &specs)
{
    ModelBaseData *base = Base(handle);
    // Replaces the base's animation array. An earlier array stays in the block chain.
    base->animationCount = (int32_t)specs.size();
    base->animations = Carve<ModelAnimation>(base, base->animationCount);
    for (size_t a = 0; a < specs.size(); ++a) {
        const AnimationSpec &spec = specs[a];
        ModelAnimation *animation = &base->animations[a];
        animation->name = CarveText(base, spec.name);
        animation->length = spec.length;
        animation->additive = spec.additive;
        animation->matrixInterpolation = spec.matrixInterpolation;
        animation->trackCount = (int32_t)spec.tracks.size();
        animation->tracks = Carve<AnimationTrack>(base, animation->trackCount);
        for (size_t t = 0; t < spec.tracks.size(); ++t) {
            const AnimTrackSpec &ts = spec.tracks[t];
            AnimationTrack *track = &animation->tracks[t];
            // A negative frame leaves the track unbound.
            track->frame = ts.frame >= 0 ? &base->frames[ts.frame] : nullptr;
            track->keySetCount = (int32_t)ts.sets.size();
            track->keySets = Carve<AnimationKeySet>(base, track->keySetCount);
            for (size_t k = 0; k < ts.sets.size(); ++k) {
                const KeySetSpec &ks = ts.sets[k];
                AnimationKeySet *set = &track->keySets[k];
                set->valueKind = (uint8_t)ks.valueKind;
                set->target = (int8_t)ks.target;
                set->timeKind = (uint8_t)ks.timeKind;
                // Whole keys only, counted from the values by the floats per kind.
                set->keyCount = (int32_t)(ks.values.size() / (size_t)KeyFloats(ks.valueKind));
                set->step = ks.step;
                if (ks.timeKind == 1)
                    set->times = CarveCopy(base, ks.times);
                else
                    set->start = ks.start;
                set->values = CarveCopy(base, ks.values);
            }
        }
    }
}

// A frame's skinInfos points at its first info. Specs for one frame must be consecutive, so frames
// {1, 1, 2} pass while {1, 2, 1} fails on the third.
void AddModelSkinInfos(ModelBaseHandle handle, const std::vector<SkinInfoSpec> &specs)
{
    ModelBaseData *base = Base(handle);
    base->skinInfoCount = (int32_t)specs.size();
    base->skinInfos = Carve<ModelSkinInfo>(base, base->skinInfoCount);
    for (size_t i = 0; i < specs.size(); ++i) {
        ModelSkinInfo *info = &base->skinInfos[i];
        info->offsetMatrix = specs[i].offset;
        info->translationOnly = specs[i].translationOnly;
        info->boneFrame = specs[i].frame;
        ModelFrame *frame = &base->frames[specs[i].frame];
        if (frame->skinInfoCount == 0)
            frame->skinInfos = info;
        EXPECT_EQ(frame->skinInfos + frame->skinInfoCount, info) << "skin infos out of frame order";
        frame->skinInfoCount++;
    }
}

// Binds each of the cursor's pose entries whose track frame belongs to this instance's base to
// that frame's state. It then activates the frame's link for this slot with the given weight;
// tracks without a frame, or of another base, are skipped.
void AttachAnimationCursor(ModelInstanceHandle handle, int slot, AnimationCursor *cursor, float weight)
{
    ModelInstance *instance = Instance(handle);
    ASSERT_TRUE(slot >= 0 && slot < instance->animationSlotCount);
    instance->animationSlots[slot].inUse = 1;
    instance->animationSlots[slot].cursor = cursor;
    instance->attachedAnimationCount++;
    for (int32_t t = 0; t < cursor->animation->trackCount; ++t) {
        AnimationPoseEntry *entry = &cursor->entries[t];
        const ModelFrame *frame = entry->track->frame;
        if (frame == nullptr || frame->base != instance->base)
            continue;
        entry->boundFrame = &instance->frameStates[frame->index];
        FrameAnimationLink *link = &instance->animationLinks[frame->index * instance->animationSlotCount + slot];
        link->active = 1;
        link->weight = weight;
        link->pose = entry;
    }
    // Both flags are cleared, since the poses and matrices computed earlier do not include the
    // attached cursor.
    instance->posesEvaluated = 0;
    instance->matricesCurrent = 0;
}

} // namespace VnModelTest
