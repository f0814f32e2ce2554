// Shared inside the model system: text conversions with a cut at a whole
// character.
#pragma once

#include "model/VnModel.h"

namespace Vornel {

// Converts text into out (outUnits units with the terminator; > 0). A text
// that does not fit is cut after its last whole character (never half a
// double-byte character or surrogate pair) and terminated. Returns the
// units written without the terminator, or -1 when the text was cut.
int32_t NarrowToWideCut(uint32_t codePage, const char *text, wchar_t *out, int32_t outUnits);
int32_t WideToNarrowCut(uint32_t codePage, const wchar_t *text, char *out, int32_t outBytes);

// The code page of the engine's character set (0: the system's ANSI one).
uint32_t ModelCodePage();

// ---- Model-read data ----
// A block of the read data's chain sized in 64 bits; a size the chain cannot
// take fails (and is logged) like a refused allocation.
void *AllocReadBlock(uint64_t bytes, ModelReadData *data);
// The same limit for scratch from the tracked allocator.
void *TrackedAllocChecked(uint64_t bytes);

// ---- Lifecycle and device buffers: the pure steps, also for tests ----

// The sine table: entry i the sine of the float angle i x 3.1415927 x 2 / 65536.
void FillModelSineTable(float *table);
// Lets tests run the started-only operations without a device.
void SetModelSystemStarted(int started);

struct ModelBufferLayout {
    int32_t stride;
    uint32_t fvf; // 0: needs shaders
};
ModelBufferLayout ModelBufferLayoutOf(int kind, int normalMapped, int uvSets);
// The buffer list a triangle list goes into: kind, normal-mapped, sets.
void ModelBufferKeyOf(const ModelTriangleList *list, int *kind, int *normalMapped, int *uvSets);

// 0 when every index the fill and the copy follow lies inside its array,
// else -1.
int CheckModelBufferIndices(const ModelBaseData *base);
// Groups the triangle lists into nodes and drops empty tails; -1 when a
// node cannot be allocated (the placement is then cleared).
int PlaceTriangleLists(ModelBaseData *base);
// Unlinks and frees every node and clears every list's placement.
void ClearModelBufferLists(ModelBaseData *base);
// The list's vertices in the device layout, vertex 0 at out, stride bytes apart.
int WriteDeviceVertices(const ModelTriangleList *list, uint8_t *out, int32_t stride);

// ---- Frame matrices: the pieces poses and matrices share ----
// The sine-table index of an angle, whatever the x87 precision.
uint32_t ModelSineIndex(float angle);
void TableSinCos(float angle, float *sine, float *cosine);
// Rotation rows (3x3 of a Matrix3x4) of Euler angles in an order; false for
// an order outside 0 to 5 (rows untouched).
bool EulerRotationRows(Matrix3x4 *out, int32_t order, const float *angles);
// The same from each axis's cosine and sine.
bool AxisRotationRows(Matrix3x4 *out, int32_t order, const float *cosines, const float *sines);
void QuaternionDirectRows(Matrix3x4 *out, const float *q);
void QuaternionProductRows(Matrix3x4 *out, const float *q);
void SetRotationIdentity(Matrix3x4 *out);

// ---- Frame trees a program hands in ----
// True when state is one of the instance's own frame states.
bool IsInstanceFrameState(const ModelInstance *instance, const InstanceFrameState *state);
// 0 when every frame state's parent is null or another of its states and
// no chain of parents comes back on itself; -1 otherwise.
int CheckFrameParents(const ModelInstance *instance);

// ---- Model data a program hands in ----
// Every index below the limit (none to check when count is 0).
bool IndicesBelow(const uint16_t *indices, int32_t count, int32_t limit);
// Every vertex reference of the list names a vertex of the mesh.
bool VertexRefsInMesh(const ModelTriangleList *list, const ModelMesh *mesh);
// Logs the refusal's line and gives -1.
int RefuseModelData(const char *line);

// ---- Arrays built from a list's vertices on first use ----
// Frees them, so that a pass that changes the vertices gets them rebuilt.
void DropListVertexArrays(ModelTriangleList *list);

} // namespace Vornel

// ---- Smoothing groups: one walk for read meshes and loaded frames ----
namespace Vornel {

const int32_t SMOOTHING_GROUP_MAX = 1024;

// A triangle in the lists of each of its three corners' positions.
struct NormalWalkLink {
    int32_t face;
    int32_t next; // -1 ends the list
};

// What the walk sees of a triangle mesh. Corner c of face f is corner
// number 3f + c; keys are position indices, already checked against
// positionCount. Keys, face normals and corner normal numbers are read
// through strides so both mesh kinds can be walked in place.
struct NormalWalkView {
    int32_t faceCount;
    int32_t positionCount;
    const uint8_t *keys; // int32 per corner
    int32_t keyFaceStride;
    const uint8_t *positions; // x, y, z first
    int32_t positionStride;
    const uint8_t *faceNormals; // Vector3 per face
    int32_t faceNormalStride;
    uint8_t *cornerNormals; // int32 per corner: the provisional normal number
    int32_t cornerNormalStride;
    Vector3 *normals;     // one per corner
    uint8_t *work;        // one per corner, all 0 at the start
    int32_t *listHeads;   // one per position
    NormalWalkLink *links; // one per corner
    float cosLimit;
};

// Zero-length vectors give (0, 0, 0): degenerate faces must not spread NaN.
Vector3 NormalizeOrZero(float x, float y, float z);
Vector3 FaceNormalOf(const Vector3 &p0, const Vector3 &p1, const Vector3 &p2);
// Enters every face in the lists of its corners' positions, in face order.
void FillNormalWalkLists(NormalWalkView *view);
// Gathers the corners into smoothing groups: every corner of a group ends
// with the normal number of the group's first corner, whose normal is set.
void WalkSmoothingGroups(NormalWalkView *view);
// Renumbers the corners' normals by first use into remap (one per corner,
// written) and firstUse; returns the number of distinct normals.
int32_t CompactWalkNormals(NormalWalkView *view, int32_t *remap, int32_t *firstUse);

// Bytes of one source vertex of a list (kind checked by the caller).
inline int32_t SourceVertexSize(const ModelTriangleList *list)
{
    static const int32_t sizes[3] = {32, 48, 64};
    return list->vertexKind == MODEL_VERTEX_FREE ? list->freeVertexStride : sizes[list->vertexKind];
}
// Shape entries name meshes of the frame and vertices inside them.
bool ShapeIndicesValid(const ModelFrame *frame);
// The size statistics of delta more (or fewer) vertices in a list.
void CountListVertices(ModelBaseData *base, const ModelTriangleList *list, int32_t delta);
inline ModelMeshVertexHead MeshVertexHeadOf(const ModelMesh *mesh, int32_t vertex)
{
    ModelMeshVertexHead head;
    CopyBytes(&head, mesh->vertices + (size_t)vertex * mesh->vertexStride, (int32_t)sizeof(head));
    return head;
}

} // namespace Vornel
