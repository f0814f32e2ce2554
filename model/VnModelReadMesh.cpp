// Read-mesh passes: polygons split into triangle fans, near positions with
// equal bone influences welded, and the influence table for checking.
#include "model/VnModelInternal.h"

namespace Vornel {

namespace {

// Positions closer than this on every axis are one.
const float WELD_TOLERANCE = 0.00001f;

// A corner is one slot of all eleven per-corner lists.
void CopyCorner(ReadFace *to, int toSlot, const ReadFace *from, int fromSlot)
{
    // The same slot is copied in every per-corner list, so the corner stays consistent across
    // them.
    to->positionIndex[toSlot] = from->positionIndex[fromSlot];
    to->normalIndex[toSlot] = from->normalIndex[fromSlot];
    to->thirdIndex[toSlot] = from->thirdIndex[fromSlot];
    for (int layer = 0; layer < READ_FACE_LAYERS; ++layer)
        to->layerIndex[layer][toSlot] = from->layerIndex[layer][fromSlot];
}

void AppendTriangle(ReadFace *to, const ReadFace *from, int a, int b, int c)
{
    to->cornerCount = 3;
    to->triangulated = 1;
    CopyCorner(to, 0, from, a);
    CopyCorner(to, 1, from, b);
    CopyCorner(to, 2, from, c);
    to->material = from->material;
}

// Appends the n - 3 triangles of a polygon behind its first one, closing in
// from both ends so the fan stays short: (a, b, b + 1), then (a, b, a - 1).
ReadFace *AppendFan(ReadFace *out, const ReadFace *face)
{
    // Pentagon example with corners 0..4: the fan adds (4, 1, 2) and (4, 2, 3), and the face
    // itself becomes (0, 1, 4). A hexagon adds (5, 1, 2), (5, 2, 4) and (4, 2, 3).
    const int n = (int)face->cornerCount;
    int a = n - 1, b = 1, made = 0;
    for (;;) {
        AppendTriangle(out++, face, a, b, b + 1);
        ++b;
        if (++made == n - 3)
            break;
        AppendTriangle(out++, face, a, b, a - 1);
        --a;
        if (++made == n - 3)
            break;
    }
    return out;
}

} // namespace

int TriangulateReadFaces(ModelReadData *data, ReadMesh *mesh)
{
    uint64_t extra = 0;
    for (uint32_t f = 0; f < mesh->faceCount; ++f) {
        const uint32_t n = mesh->faces[f].cornerCount;
        // A face with too few or too many corners fails the whole pass with 0.
        if (n < 3 || n > (uint32_t)READ_FACE_MAX_CORNERS)
            return 0; // no file gives such a polygon a shape
        // Example: faces with 3, 4 and 5 corners give extra = 0 + 1 + 2 = 3, so 6 faces in total.
        extra += n - 3;
    }
    // A mesh of triangles only is left as it is.
    if (extra == 0)
        return 1;
    ReadFace *faces = (ReadFace *)AllocReadBlock(((uint64_t)mesh->faceCount + extra) * sizeof(ReadFace), data);
    if (faces == nullptr) {
        AppendLogFormat("%s", "Read Model Error : ３ポリ変換後のデータを格納するメモリ領域の確保に失敗しました\n");
        return 0;
    }
    // The old faces come first and each polygon's fan is appended at the end.
    CopyBytes(faces, mesh->faces, (int32_t)(mesh->faceCount * sizeof(ReadFace)));
    ReadFace *next = faces + mesh->faceCount;
    for (uint32_t f = 0; f < mesh->faceCount; ++f) {
        ReadFace *face = &faces[f];
        const int n = (int)face->cornerCount;
        if (n == 3)
            continue;
        next = AppendFan(next, face);
        // This runs after AppendFan has read the polygon's corners. The face keeps corners 0, 1
        // and n - 1 as its own triangle.
        CopyCorner(face, 2, face, n - 1);
        face->cornerCount = 3;
        face->triangulated = 1;
    }
    // From here on the mesh uses the new block.
    mesh->faces = faces;
    mesh->faceCount += (uint32_t)extra;
    return 1;
}

// ---- Welding ----

namespace {

// The weight is kept as raw bits and compared bit for bit, so 0.0 and -0.0 differ.
struct WeldInfluence {
    const ReadSkinWeights *skin;
    uint32_t weightBits;
};

// The pass's one scratch block, cut into its tables.
struct WeldScratch {
    void *block;
    WeldInfluence *influences; // every position's list, one after another
    Vector3 *positions;        // as they were before the pass
    uint32_t *listStart;       // n + 1 offsets into influences
    // Number of entries gathered so far per position; after gathering it equals each list's
    // length.
    uint32_t *listFill;
    // New index for each position that survives the weld.
    int32_t *remap;
    // One byte per position; nonzero once that position has been merged into a lower one.
    uint8_t *removed;
};

// Example: 13 becomes 16.
uint64_t Align8(uint64_t bytes) { return (bytes + 7) & ~(uint64_t)7; }

bool CornersInRange(const ReadMesh *mesh)
{
    // Compact indexes remap by every corner's position, so every corner must name a real position
    // before the pass starts.
    for (uint32_t f = 0; f < mesh->faceCount; ++f) {
        const ReadFace &face = mesh->faces[f];
        if (face.cornerCount > (uint32_t)READ_FACE_MAX_CORNERS)
            return false;
        for (uint32_t c = 0; c < face.cornerCount; ++c)
            if (face.positionIndex[c] >= mesh->positionCount)
                return false;
    }
    return true;
}

// Entries naming a position outside the mesh take no part.
uint64_t InfluencesInRange(const ReadMesh *mesh)
{
    uint64_t total = 0;
    for (uint32_t s = 0; s < mesh->skinCount; ++s)
        for (uint32_t e = 0; e < mesh->skins[s]->count; ++e)
            total += mesh->skins[s]->entries[e].position < mesh->positionCount;
    return total;
}

bool TakeWeldScratch(WeldScratch *w, const ReadMesh *mesh)
{
    const uint64_t n = mesh->positionCount;
    const uint64_t influenceBytes = Align8(InfluencesInRange(mesh) * sizeof(WeldInfluence));
    const uint64_t positionBytes = Align8(n * sizeof(Vector3));
    const uint64_t offsetBytes = Align8((n + 1) * 4);
    const uint64_t wordBytes = Align8(n * 4);
    // One block holds the influences, a copy of the positions, n + 1 start offsets, the fill
    // counts, the remap table and n removed flags, each 8-aligned except the flags at the end.
    // Example: n = 3 gives 16 bytes of offsets and 16 bytes per word table.
    uint8_t *block = (uint8_t *)TrackedAllocChecked(influenceBytes + positionBytes + offsetBytes + 2 * wordBytes + n);
    if (block == nullptr)
        return false;
    w->block = block;
    w->influences = (WeldInfluence *)block;
    w->positions = (Vector3 *)(block + influenceBytes);
    w->listStart = (uint32_t *)(block + influenceBytes + positionBytes);
    w->listFill = (uint32_t *)((uint8_t *)w->listStart + offsetBytes);
    w->remap = (int32_t *)((uint8_t *)w->listFill + wordBytes);
    w->removed = (uint8_t *)w->remap + wordBytes;
    // Only the offsets, fills, remap and flags are zeroed. The influences are filled in by
    // gathering, and the positions are copied.
    FillBytes(w->listStart, 0, (int32_t)(offsetBytes + 2 * wordBytes + n));
    CopyBytes(w->positions, mesh->positions, (int32_t)(n * sizeof(Vector3)));
    return true;
}

// Each position's list holds exactly the entries that name it, in skin
// record order.
void GatherInfluences(WeldScratch *w, const ReadMesh *mesh)
{
    const uint32_t n = mesh->positionCount;
    for (uint32_t s = 0; s < mesh->skinCount; ++s)
        for (uint32_t e = 0; e < mesh->skins[s]->count; ++e)
            if (mesh->skins[s]->entries[e].position < n)
                ++w->listStart[mesh->skins[s]->entries[e].position + 1];
    for (uint32_t p = 0; p < n; ++p)
        w->listStart[p + 1] += w->listStart[p];
    for (uint32_t s = 0; s < mesh->skinCount; ++s) {
        const ReadSkinWeights *skin = mesh->skins[s];
        for (uint32_t e = 0; e < skin->count; ++e) {
            const uint32_t p = skin->entries[e].position;
            if (p >= n)
                continue;
            // listFill serves as the write cursor within each position's list.
            WeldInfluence &slot = w->influences[w->listStart[p] + w->listFill[p]++];
            slot.skin = skin;
            CopyBytes(&slot.weightBits, &skin->entries[e].weight, 4);
        }
    }
}

bool Within(float a, float b)
{
    const float d = a - b;
    return d >= -WELD_TOLERANCE && d <= WELD_TOLERANCE;
}

bool SameInfluences(const WeldScratch *w, uint32_t j, uint32_t k)
{
    // Lists must have equal length, and each of j's entries must appear somewhere in k's list, in
    // any order.
    const uint32_t count = w->listFill[j];
    if (count != w->listFill[k])
        return false;
    const WeldInfluence *a = w->influences + w->listStart[j], *b = w->influences + w->listStart[k];
    for (uint32_t i = 0; i < count; ++i) {
        bool found = false;
        for (uint32_t m = 0; m < count && !found; ++m)
            found = a[i].skin == b[m].skin && a[i].weightBits == b[m].weightBits;
        if (!found)
            return false;
    }
    return true;
}

bool Weldable(const WeldScratch *w, uint32_t j, uint32_t k)
{
    // These positions come from the copy taken before the pass, so renaming does not affect later
    // tests.
    const Vector3 &a = w->positions[j], &b = w->positions[k];
    return Within(a.x, b.x) && Within(a.y, b.y) && Within(a.z, b.z) && SameInfluences(w, j, k);
}

void RenameCorners(ReadMesh *mesh, uint32_t from, uint32_t to)
{
    // Every face is scanned for each weld.
    for (uint32_t f = 0; f < mesh->faceCount; ++f) {
        ReadFace &face = mesh->faces[f];
        for (uint32_t c = 0; c < face.cornerCount; ++c)
            if (face.positionIndex[c] == from)
                face.positionIndex[c] = to;
    }
}

// Survivors close ranks in order; entries of removed positions lose their weight.
void Compact(const WeldScratch *w, ReadMesh *mesh)
{
    // Example: removed flags 0, 1, 0, 1, 0 give remap 0 to 0, 2 to 1 and 4 to 2, and a count of 3.
    const uint32_t n = mesh->positionCount;
    uint32_t kept = 0;
    for (uint32_t p = 0; p < n; ++p) {
        if (w->removed[p])
            continue;
        w->remap[p] = (int32_t)kept;
        mesh->positions[kept++] = w->positions[p];
    }
    mesh->positionCount = kept;
    for (uint32_t f = 0; f < mesh->faceCount; ++f) {
        ReadFace &face = mesh->faces[f];
        // No corner names a removed position after renaming, so remap entries that were left at
        // zero are never read here.
        for (uint32_t c = 0; c < face.cornerCount; ++c)
            face.positionIndex[c] = (uint32_t)w->remap[face.positionIndex[c]];
    }
    for (uint32_t s = 0; s < mesh->skinCount; ++s) {
        ReadSkinWeights *skin = mesh->skins[s];
        for (uint32_t e = 0; e < skin->count; ++e) {
            ReadSkinEntry &entry = skin->entries[e];
            if (entry.position >= n)
                continue;
            // A removed position's entry keeps its old index and gets a weight of zero.
            if (w->removed[entry.position])
                entry.weight = 0.0f;
            else
                entry.position = (uint32_t)w->remap[entry.position];
        }
    }
}

} // namespace

int WeldReadVertices(ModelReadData *, ReadMesh *mesh)
{
    if (!CornersInRange(mesh))
        return 0;
    // n is read before welding; Compact changes positionCount.
    const uint32_t n = mesh->positionCount;
    WeldScratch w;
    if (!TakeWeldScratch(&w, mesh)) {
        AppendLogFormat("%s",
                        "Read Model Convert Error : 頂点最適化処理で使用するテンポラリバッファの確保に失敗しました\n");
        return 0;
    }
    GatherInfluences(&w, mesh);
    bool anyRemoved = false;
    // j survives and every later position weldable to j merges into it, so the lowest index of a
    // group survives. Each test compares against j itself, not against positions already merged.
    for (uint32_t j = 0; j < n; ++j) {
        if (w.removed[j])
            continue;
        for (uint32_t k = j + 1; k < n; ++k) {
            if (w.removed[k] || !Weldable(&w, j, k))
                continue;
            RenameCorners(mesh, k, j);
            w.removed[k] = 1;
            anyRemoved = true;
        }
    }
    if (anyRemoved)
        Compact(&w, mesh);
    TrackedFree(w.block);
    return 1;
}

// ---- Test table ----

ReadTestVertex *BuildReadTestVertices(ModelReadData *, ReadMesh *mesh)
{
    // One zeroed record per position, so every influence count starts at zero.
    const uint64_t bytes = (uint64_t)mesh->positionCount * sizeof(ReadTestVertex);
    ReadTestVertex *table =
        bytes <= (uint64_t)INT32_MAX ? (ReadTestVertex *)TrackedAllocZero((int)bytes, nullptr, 0) : nullptr;
    if (table == nullptr) {
        AppendLogFormat("%s", "Read Model Error : テスト用頂点データを格納するバッファの確保に失敗しました\n");
        return nullptr;
    }
    for (uint32_t s = 0; s < mesh->skinCount; ++s) {
        ReadSkinWeights *skin = mesh->skins[s];
        for (uint32_t e = 0; e < skin->count; ++e) {
            // Stale entries of welded positions and influences past the
            // table's room are left out.
            if (skin->entries[e].position >= mesh->positionCount)
                continue;
            ReadTestVertex &vertex = table[skin->entries[e].position];
            // Influences beyond the table's capacity are dropped in skin order.
            if (vertex.influenceCount >= (uint32_t)READ_TEST_MAX_INFLUENCES)
                continue;
            ReadTestInfluence &slot = vertex.influences[vertex.influenceCount++];
            slot.skin = skin;
            slot.tag = skin->tag;
            slot.weight = skin->entries[e].weight;
        }
    }
    return table;
}

int VertexWithinTolerance(const float *a, const float *b, float tolerance)
{
    // Floats 0..2, 4..6 and 8..10 are compared; each group's fourth float is ignored.
    for (int group = 0; group < 3; ++group)
        for (int c = 0; c < 3; ++c) {
            const int i = group * 4 + c;
            // The bounds are strict. Example: with tolerance 0.1 and b = 1, an a of 1.1 fails.
            if (!(b[i] - tolerance < a[i] && a[i] < b[i] + tolerance))
                return 0;
        }
    return 1;
}

} // namespace Vornel
