// Vertex normals for read meshes by smoothing groups, compacted so each
// distinct normal is held once, in order of first use.
#include "model/VnModelInternal.h"

namespace Vornel {

namespace {

const float DEFAULT_SMOOTHING_ANGLE = 1.5620697f; // 89.5 degrees

// Refuses a mesh whose counts would overflow the int32 arithmetic used later (faceCount * 3 corner
// numbering and the int32 position count in the walk view), any face that is not a triangle, and
// any position index at or past positionCount; a mesh with no faces passes.
bool ReadMeshIndicesValid(const ReadMesh *mesh)
{
    if (mesh->positionCount > (uint32_t)INT32_MAX || mesh->faceCount > (uint32_t)(INT32_MAX / 3))
        return false;
    for (uint32_t f = 0; f < mesh->faceCount; ++f) {
        const ReadFace &face = mesh->faces[f];
        if (face.cornerCount != 3)
            return false;
        for (int c = 0; c < 3; ++c)
            if (face.positionIndex[c] >= mesh->positionCount)
                return false;
    }
    return true;
}

} // namespace

int GenerateReadNormals(ModelReadData *data, ReadMesh *mesh)
{
    // An invalid mesh returns 0 without logging, and its normal fields are left untouched.
    if (!ReadMeshIndicesValid(mesh))
        return 0;
    float angle = 0.0f;
    if (mesh->smoothingSource != nullptr)
        angle = ((const ReadSmoothingSource *)mesh->smoothingSource)->angle;
    // A missing smoothing source and an angle of exactly zero both fall back to the default angle;
    // only the cosine of the angle is used afterwards.
    if (angle == 0.0f)
        angle = DEFAULT_SMOOTHING_ANGLE;
    float sine, cosLimit;
    SinCosFloat(angle, &sine, &cosLimit);

    const int32_t faceCount = (int32_t)mesh->faceCount;
    // With no faces the mesh reports no normals and succeeds without allocating anything;
    // mesh->normals keeps whatever it held.
    if (faceCount == 0) {
        mesh->normalCount = 0;
        return 1;
    }
    for (int32_t f = 0; f < faceCount; ++f) {
        ReadFace &face = mesh->faces[f];
        const Vector3 &p0 = mesh->positions[face.positionIndex[0]];
        const Vector3 &p1 = mesh->positions[face.positionIndex[1]];
        const Vector3 &p2 = mesh->positions[face.positionIndex[2]];
        // Reversed winding swaps the second and third corners, which flips the direction of the
        // face normal.
        face.faceNormal = data->reversedWinding != 0 ? FaceNormalOf(p0, p2, p1) : FaceNormalOf(p0, p1, p2);
    }

    const uint64_t corners = (uint64_t)faceCount * 3;
    // Each corner starts with a normal slot of its own, f * 3 + c, so face 2 corner 1 gets slot 7.
    // The smoothing walk later rewrites these indices through the view.
    for (int32_t f = 0; f < faceCount; ++f)
        for (int c = 0; c < 3; ++c)
            mesh->faces[f].normalIndex[c] = (uint32_t)(f * 3 + c);
    mesh->normalCount = (uint32_t)corners;
    // One block holds four arrays of `corners` entries each: normals, remap, firstUse and one work
    // byte per corner. It is zero-filled so the walk starts from cleared normals and work bytes.
    uint8_t *table = (uint8_t *)TrackedAllocChecked(corners * (sizeof(Vector3) + 2 * sizeof(int32_t) + 1));
    if (table == nullptr) {
        AppendLogFormat("%s", "Read Model Convert Error : 法線自動作成処理で格納する法線のメモリの確保に失敗しました\n");
        return 0;
    }
    FillBytes(table, 0, (int32_t)(corners * (sizeof(Vector3) + 2 * sizeof(int32_t) + 1)));
    Vector3 *normals = (Vector3 *)table;
    int32_t *remap = (int32_t *)(normals + corners);
    int32_t *firstUse = remap + corners;
    uint8_t *work = (uint8_t *)(firstUse + corners);
    mesh->normals = normals;
    mesh->normalWork = work;

    // Scratch space for one list head per position plus one link per corner. It only has to last
    // through the walk and is freed right after it.
    uint8_t *lists = (uint8_t *)TrackedAllocChecked((uint64_t)mesh->positionCount * sizeof(int32_t) +
                                                    corners * sizeof(NormalWalkLink));
    if (lists == nullptr) {
        AppendLogFormat("%s", "Read Model Convert Error : 関係する面の情報を格納するメモリの確保に失敗しました\n");
        // Failure releases the first block and clears the mesh pointers, so the mesh keeps no
        // reference to freed memory.
        TrackedFree(table);
        mesh->normals = nullptr;
        mesh->normalWork = nullptr;
        return 0;
    }

    NormalWalkView view = {};
    view.faceCount = faceCount;
    view.positionCount = (int32_t)mesh->positionCount;
    // The view reads the face fields in place through base pointers and the ReadFace stride, so
    // nothing is copied. cornerNormals lets the walk write normal indices straight back into the
    // faces.
    view.keys = (const uint8_t *)mesh->faces[0].positionIndex;
    view.keyFaceStride = (int32_t)sizeof(ReadFace);
    view.positions = (const uint8_t *)mesh->positions;
    view.positionStride = (int32_t)sizeof(Vector3);
    view.faceNormals = (const uint8_t *)&mesh->faces[0].faceNormal;
    view.faceNormalStride = (int32_t)sizeof(ReadFace);
    view.cornerNormals = (uint8_t *)mesh->faces[0].normalIndex;
    view.cornerNormalStride = (int32_t)sizeof(ReadFace);
    view.normals = normals;
    view.work = work;
    view.listHeads = (int32_t *)lists;
    view.links = (NormalWalkLink *)(lists + (size_t)mesh->positionCount * sizeof(int32_t));
    view.cosLimit = cosLimit;
    // The lists must be filled before the walk, which reads them.
    FillNormalWalkLists(&view);
    WalkSmoothingGroups(&view);
    TrackedFree(lists);

    // Returns the number of distinct normals; firstUse[i] is the corner slot whose normal becomes
    // final normal i.
    const int32_t distinct = CompactWalkNormals(&view, remap, firstUse);
    // The final array comes from AllocReadBlock, tied to `data`, while the tracked scratch block
    // is freed below.
    Vector3 *final = (Vector3 *)AllocReadBlock((uint64_t)distinct * sizeof(Vector3), data);
    if (final == nullptr) {
        AppendLogFormat("%s", "Read Model Convert Error : 法線自動作成処理で格納する法線のメモリの確保に失敗しました _ 2\n");
        TrackedFree(table);
        mesh->normals = nullptr;
        mesh->normalWork = nullptr;
        return 0;
    }
    for (int32_t i = 0; i < distinct; ++i)
        final[i] = normals[firstUse[i]];
    // normalWork is cleared because the work bytes live in the table that is freed next.
    mesh->normals = final;
    mesh->normalWork = nullptr;
    mesh->normalCount = (uint32_t)distinct;
    TrackedFree(table);
    return 1;
}

} // namespace Vornel
