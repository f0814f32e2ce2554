// Model base data and instances built in memory, as a model loader would
// leave them: frames in a tree, meshes with their vertices and faces,
// triangle lists of every vertex kind with source vertices, materials and
// textures, all carved from the base data's block chain; instances with
// their frame, mesh and triangle-list states, texture overrides and the
// matrix and colour change marks. Everything is registered in the model
// lists and released again by the builder.
#pragma once

#include "model/VnModel.h"
#include "system/VnSystemInternal.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace VnModelTest {

struct TriangleListSpec {
    int vertexKind = 0;     // ModelVertexKind
    int vertexCount = 3;
    int freeWeightCount = 2; // kind 3 only
    std::vector<uint16_t> indices; // empty: 0, 1, 2, ... as whole triangles
    std::vector<int32_t> bones;    // frame indices (kinds 1 and 2)
};

struct MeshSpec {
    int frame = 0;
    int material = 0; // index, or -1 for none
    int uvSetCount = 1;
    int vertexCount = 3;
    bool dynamic = false;
    std::vector<TriangleListSpec> lists = {TriangleListSpec()};
};

struct FrameSpec {
    int parent = -1; // frame index above it (an earlier frame), -1 for a top frame
    std::string name = "frame";
    int positionCount = 3;
    int maxWeights = 0;
};

struct ModelSpec {
    std::string folder; // empty: none
    std::vector<FrameSpec> frames = {FrameSpec()};
    std::vector<MeshSpec> meshes = {MeshSpec()};
    int materialCount = 1;
    int textureCount = 0;
    uint32_t seed = 1; // vertex contents
};

// One-frame, one-mesh, one-list model of a rigid triangle.
ModelSpec SimpleModelSpec();
// A tree of frames: 0 at the top, 1 and 2 below it, 3 below 2; one mesh on
// each of frames 0, 2 and 3 (two lists on frame 3's mesh, kinds 1 and 2).
ModelSpec TreeModelSpec();

// Builds the base data, registers it in a base slot (taking one reference)
// and returns its handle; -1 on failure (a test failure is added).
Vornel::ModelBaseHandle BuildModelBase(const ModelSpec &spec);
// A quad whose two triangles repeat the shared corners: one rigid list of
// six vertices over the mesh vertices 0, 1, 2, 2', 1', 3 (a prime is a byte
// copy), none flagged, with its source vertices filled and its filtered
// list built into *filtered (six indices, the same as the list's).
Vornel::ModelBaseHandle BuildRepeatedCornerQuad(std::vector<uint16_t> *filtered);
// An instance of the base data, registered with the next check number and
// holding a reference; -1 on failure. With animation slots: the slot array
// and the frame links, all unused.
Vornel::ModelInstanceHandle BuildModelInstance(Vornel::ModelBaseHandle base, int animationSlots = 0);

// Releases what the builder made (and what texture loads stored in it:
// file bytes, path copies, image handles) through the model system's own
// releases. An instance first; the base data goes when its last reference
// does. The list arrays are freed once both lists are empty.
void ReleaseModelInstance(Vornel::ModelInstanceHandle handle);
void ReleaseModelBase(Vornel::ModelBaseHandle handle);
// Everything still registered: instances first, then base data.
void ReleaseAllModels();

// The bit of a frame's or mesh's state in the instance's bit sets.
int MatrixBitOfFrame(int frame);          // bit 0: the root
int ColourBitOfFrame(const Vornel::ModelInstance *instance, int frame);
bool BitIsSet(const uint8_t *bits, int bit);

// The model records of a handle (asserting they exist).
Vornel::ModelBaseData *Base(Vornel::ModelBaseHandle handle);
Vornel::ModelInstance *Instance(Vornel::ModelInstanceHandle handle);

// ---- Model-read data, as a model file reader would leave it ----
// Everything is carved from the read data's block chain: freeing the chain
// frees the fixture.

// A face whose eleven corner lists hold distinct values: list l (0 position,
// 1 normal, 2 third, 3 to 10 the layers) of corner c holds
// id * 10000 + l * 100 + c. positions, when given, replaces list 0.
Vornel::ReadFace MakeReadFace(int id, int corners, int material = 0, const std::vector<uint32_t> &positions = {});
uint32_t ReadCornerValue(int id, int list, int corner);
// The value of list l of slot c of a face.
uint32_t ReadCornerList(const Vornel::ReadFace &face, int list, int corner);

// Each mesh added moves the read data's mesh array: earlier mesh pointers
// keep the old copy.
Vornel::ReadMesh *AddReadMesh(Vornel::ModelReadData *data, const std::vector<Vornel::ReadFace> &faces,
                              const std::vector<Vornel::Vector3> &positions);
Vornel::ReadSkinWeights *AddReadSkin(Vornel::ModelReadData *data, Vornel::ReadMesh *mesh, uint32_t tag,
                                     const std::vector<Vornel::ReadSkinEntry> &entries);

struct KeySetSpec {
    int valueKind = 1;
    int target = 10;
    int timeKind = 1;             // 0 uniform, 1 explicit
    float start = 0.0f, step = 1.0f; // uniform timing
    std::vector<float> times;     // explicit timing
    std::vector<float> values;    // count = values / floats per key (times for other kinds)
    float collapseValue = 0.0f;
};
// Appends a node (animNodeCount and the node chain kept in order).
Vornel::ReadAnimNode *AddReadNode(Vornel::ModelReadData *data, const Vornel::ReadAnimOwner *owner = nullptr);
// Appends a filled key set to the node and counts its bytes in keyDataBytes.
Vornel::ReadKeySet *AddReadKeys(Vornel::ModelReadData *data, Vornel::ReadAnimNode *node, const KeySetSpec &spec);
// Floats per key of a set (target 15: twelve; 0 for kinds of unknown size).
int ReadKeyFloats(const Vornel::ReadKeySet *set);
// keyDataBytes as the sets now stand: values, plus 4 per key of explicit timing.
int32_t CountKeyDataBytes(const Vornel::ModelReadData *data);
// The time of key i.
float ReadKeyTime(const Vornel::ReadKeySet *set, int i);

// ---- Draw arrays: unaligned reads of attribute blocks ----
inline float FloatAt(const void *p, size_t offset)
{
    float v;
    memcpy(&v, (const uint8_t *)p + offset, 4);
    return v;
}
inline uint32_t WordAt(const void *p, size_t offset)
{
    uint32_t v;
    memcpy(&v, (const uint8_t *)p + offset, 4);
    return v;
}

// Each vertex of a rigid list has its source position pushed out along its
// normal by the edge size in the offset-position array.
void ExpectOffsetPositionsOfTheVertices(const Vornel::ModelTriangleList *list, float edge);

// ---- Fixture: every test leaves no model and no tracked block behind ----
class ModelsReleasedTest : public ::testing::Test {
protected:
    void SetUp() override { blocksBefore_ = Vornel::GetTrackedBlockCount(); }
    // Releases what is left, then checks.
    void TearDown() override;
    int32_t blocksBefore_ = 0;
};

// ---- Animations, skin infos and attached cursors ----

// Six frames: 0 "body" at the top with 1 "spine" and 4 "arm" below it, the
// chain 1 > 2 "neck" > 3 "head", and 5 "prop" a second top frame; meshes on
// frames 1, 3 (two), 4 and 5.
ModelSpec HierarchyModelSpec();

// Key sets of the model's animations use the read data's KeySetSpec
// (collapseValue unused): explicit times, or uniform from start by step.
KeySetSpec AnimKeys(int kind, int target, std::vector<float> times, std::vector<float> values);
KeySetSpec AnimUniformKeys(int kind, int target, float start, float step, std::vector<float> values);
struct AnimTrackSpec {
    int frame = 0;
    std::vector<KeySetSpec> sets;
};
struct AnimationSpec {
    std::string name = "anim";
    float length = 10.0f;
    int additive = 0;
    int matrixInterpolation = 0;
    std::vector<AnimTrackSpec> tracks;
};
// The animations of the base data, carved from its block chain.
void AddModelAnimations(Vornel::ModelBaseHandle handle, const std::vector<AnimationSpec> &specs);

struct SkinInfoSpec {
    int frame = 0;
    Vornel::Matrix3x4 offset = {};
    int translationOnly = 0;
};
// Skin infos in frame order (each frame's run contiguous, as the records need).
void AddModelSkinInfos(Vornel::ModelBaseHandle handle, const std::vector<SkinInfoSpec> &specs);

// Puts the cursor into a slot, as the attaching operation would: every
// entry bound to its track's frame state, and that frame's link active
// with the weight. The slot owns the cursor from then on.
void AttachAnimationCursor(Vornel::ModelInstanceHandle handle, int slot, Vornel::AnimationCursor *cursor,
                           float weight = 1.0f);

} // namespace VnModelTest
