// Vornel 3D models: the model lists, handles and records, change marks, the
// block chain, text helpers, model textures and the model-read data that
// the conversion passes rewrite.
#pragma once

#include "core/VnCore.h"
#include "image/VnImage.h"

#include <stdio.h>

struct IDirect3DVertexBuffer9;
struct IDirect3DIndexBuffer9;

namespace Vornel {

struct ModelBaseData;
struct ModelInstance;
struct ModelFrame;
struct ModelMesh;
struct ModelTriangleList;
struct ModelDeviceBuffer;
struct InstanceFrameState;
struct InstanceMeshState;
struct ModelAnimation;
struct AnimationCursor;
struct AnimationPoseEntry;
struct RefPolygonList;

typedef int32_t ModelBaseHandle;     // slot | 0x08000000, no check number
typedef int32_t ModelInstanceHandle; // slot | check << 16 | 0x50000000

// A list slot holding this value is reserved but has no record yet.
#define MODEL_SLOT_RESERVED ((void *)(uintptr_t)1)
const int32_t MODEL_BASE_SLOT_MASK = 0x1FFFF;
const uint32_t MODEL_BASE_HANDLE_TAG = 0x08000000u;
const int32_t MODEL_SINE_TABLE_SIZE = 65536;
// Texts converted by the model code: at most this many units, terminator included.
const int32_t MODEL_TEXT_UNITS = 512;

// Three rows of four floats for column vectors: the transpose of a
// Matrix4's first three columns.
struct Matrix3x4 {
    float m[3][4];
};

// ---- Lists ----
struct ModelLists {
    uint8_t started;
    float defaultSmoothingAngle;
    float sineTable[MODEL_SINE_TABLE_SIZE];
    int32_t baseLive, baseCount, baseCapacity;
    ModelBaseData **baseArray;
    int32_t textureListCount, textureListCapacity;
    void **textureListArray;
    int32_t instanceLive, instanceListCount, instanceCapacity, instanceCheck;
    ModelInstance **instanceArray;
    int32_t defaultWhiteTexture, defaultToonTexture, defaultRampTexture; // image handles, 0 until made
};
extern ModelLists g_ModelLists;

// The record of a handle, or null when the handle is refused. A reserved
// slot passes and gives its marker (MODEL_SLOT_RESERVED).
ModelBaseData *LookupModelBase(ModelBaseHandle handle);
ModelInstance *LookupModelInstance(ModelInstanceHandle handle);
inline ModelBaseHandle MakeModelBaseHandle(int32_t slot) { return (int32_t)(MODEL_BASE_HANDLE_TAG | (uint32_t)slot); }
inline ModelInstanceHandle MakeModelInstanceHandle(int32_t slot, int32_t check)
{
    return MakeHandleId(HANDLEKIND_MODEL, check, slot);
}

// ---- Block chain ----
// Each block: this header, then the data at the next 16-byte boundary.
struct ModelBlockHeader {
    void *data;
    ModelBlockHeader *next; // the block allocated before this one
    int32_t runningTotal;   // data bytes of this block and every older one
};
struct ModelBlockChain {
    ModelBlockHeader *newest;
};
void *AllocModelReadBlock(int32_t size, ModelBlockChain *chain);
int FreeModelBlockChain(ModelBlockChain *chain);

// ---- Change marks ----
struct ChangeMarkInfo {
    uint32_t *maskWords; // owner and every node below it, per word from `words`; or null
    int32_t maskWordCount;
    uint32_t ownMask;
};
struct ChangeMark {
    ChangeMarkInfo *info;
    uint32_t *words; // the word of the bit set holding the owner's bit
};
int MarkFrameChanged(ChangeMark *mark);
int ClearFrameChanged(ChangeMark *mark);
int AnyBitSet(const uint32_t *words, int32_t bitCount);

// ---- Colours (own values and the product down the tree) ----
struct ColourBlock {
    uint8_t visible;
    uint8_t scaled;
    float scales[4][4];
    float opacity;
};
struct EffectiveColour {
    uint8_t visible;
    uint8_t scaled;
    float scales[4][4];
    float opacity;
    int32_t dirty;
};

// ---- Base data sub-records ----
struct ModelSkinUse {
    int32_t frame;
    int32_t slot;
};
struct ModelSkinInfo {
    Matrix3x4 offsetMatrix;
    int32_t translationOnly;
    int32_t boneFrame;
    int32_t useCount;
    ModelSkinUse *uses;
};
struct ModelBoneRef {
    void *data;
    int32_t owned;
};

struct ModelMaterial {
    int32_t kind; // 1 and 2: the toon kinds
    int32_t normalMapped;
    int32_t normalMapTexture;
    float edgeSize;
};

struct ModelNormal {
    Vector3 normal, tangent, binormal;
};

struct ModelFrame {
    ModelBaseData *base;
    uint16_t index;
    const char *name;
    int32_t transformKind;
    Matrix3x4 localMatrix;
    float defaultTranslation[3];
    float defaultScale[3];
    float defaultRotation[3];
    float defaultQuaternion[4];
    int32_t skinInfoCount;
    ModelSkinInfo *skinInfos;
    ModelSkinInfo **skinInfoSlots; // indexed by slot
    int32_t triangleCount;
    int32_t meshVertexTotal;
    int32_t meshCount;
    ModelMesh *meshes;
    int32_t maxWeightsPerVertex;
    float smoothingAngle;
    int32_t smoothingAngleSet;
    int32_t positionCount;
    int32_t positionStride;
    uint8_t *positions; // x, y, z, then (frame index, weight) pairs
    int32_t normalCount;
    ModelNormal *normals;
    int32_t normalsOwned;
    int32_t shapeCount;
    void *shapes;
    int32_t dynamic;
};

struct ModelFace {
    uint16_t value;
    uint16_t triangleList; // of the mesh
    int32_t vertices[3];
};

// The fixed head of a mesh vertex; uvSetCount (u, v) pairs follow. Kept as
// 32-bit words without padding: later passes compare vertices byte by byte.
struct ModelMeshVertexHead {
    int32_t position;
    int32_t normal;
    uint32_t diffuse;
    uint32_t specular;
    int32_t flags;
};
static_assert(sizeof(ModelMeshVertexHead) == 20, "mesh vertices are packed words");

struct ModelMesh {
    ModelFrame *frame;
    ModelMaterial *material;
    int32_t useVertexDiffuse;
    int32_t useVertexSpecular;
    int32_t triangleListCount;
    ModelTriangleList *triangleLists;
    uint8_t dynamic;
    int32_t uvSetCount; // 0 to 8
    int32_t vertexCount;
    int32_t vertexStride; // 20 + 8 * uvSetCount
    uint8_t *vertices;
    int32_t verticesOwned;
    int32_t faceCount;
    ModelFace *faces;
};

enum ModelVertexKind { MODEL_VERTEX_RIGID = 0, MODEL_VERTEX_WEIGHTS4 = 1, MODEL_VERTEX_WEIGHTS8 = 2, MODEL_VERTEX_FREE = 3 };
const int32_t MODEL_LIST_MAX_BONES = 54;

// Source vertices: byte layouts that later passes read as data.
struct ModelSourceVertexRigid {
    float position[4]; // x, y, z, 1
    float normal[4];   // x, y, z, 0
};
struct ModelSourceVertex4 {
    float weights[4];
    float position[4];
    float normal[3];
    uint8_t bones[4];
};
struct ModelSourceVertex8 {
    float weights[8];
    float normal[3];
    uint8_t bones0[4];
    float position[3];
    uint8_t bones4[4];
};
static_assert(sizeof(ModelSourceVertexRigid) == 32 && sizeof(ModelSourceVertex4) == 48 &&
                  sizeof(ModelSourceVertex8) == 64,
              "source vertex layouts");
// A kind-3 vertex: the rigid head, then freeWeightCount (frame index, weight) pairs.
inline int32_t FreeSourceVertexStride(int32_t weightCount) { return 32 + 8 * weightCount; }

struct ModelTriangleList {
    ModelMesh *mesh;
    int16_t vertexKind;
    int16_t freeVertexStride;
    uint16_t attributeBlockSize;
    int32_t vertexCount;
    int32_t freeWeightCount;
    int32_t boneCount;
    int32_t bones[MODEL_LIST_MAX_BONES];
    int32_t *vertexRefs;
    int32_t vertexRefsOwned;
    void *attributeArray;  // owned
    void *offsetPositions; // owned
    void *sourceVertices;  // used from its first 16-byte boundary
    int32_t sourceVerticesOwned;
    uint16_t indexCount;
    uint16_t *indices;
    uint16_t filteredIndexCount;
    uint16_t *filteredIndices;
    ModelDeviceBuffer *buffer;
    int32_t firstVertex;
    int32_t firstIndex;
};
// The source vertices as the passes read them.
inline uint8_t *AlignedSourceVertices(const ModelTriangleList *list)
{
    return (uint8_t *)(((uintptr_t)list->sourceVertices + 15) & ~(uintptr_t)15);
}

struct ModelTexture {
    int32_t nameOwned;
    char *name;
    int32_t alphaPathOwned;
    char *alphaPath;
    void *alphaFileData;
    int32_t alphaFileSize;
    int32_t colourPathOwned;
    char *colourPath;
    void *colourFileData;
    int32_t colourFileSize;
    int32_t width, height;
    int32_t bumpToNormal;
    float bumpScale;
    int32_t image;
    int32_t hasUserImage;
    int32_t userImage;
};

struct ModelDeviceBuffer {
    IDirect3DVertexBuffer9 *vertexBuffer;
    IDirect3DIndexBuffer9 *indexBuffer;
    int32_t vertexCount, indexCount;
    void *vertexLock, *indexLock;
    uint32_t fvf; // 0: the layout needs shaders
    int32_t stride;
    ModelDeviceBuffer *next, *prev;
};

const int32_t MODEL_BUFFER_KINDS = 3, MODEL_BUFFER_NORMAL_MAPS = 2, MODEL_BUFFER_UV_SETS = 9;

struct ModelBaseData {
    int32_t instanceCount;
    ModelInstance *firstInstance, *lastInstance;
    char *folder;
    int32_t refCount;
    int32_t frameCount;
    ModelFrame *frames;
    int32_t materialCount;
    ModelMaterial *materials;
    int32_t textureCount;
    ModelTexture *textures;
    int32_t texturesOwned;
    int32_t meshCount;
    ModelMesh *meshes;
    int32_t skinInfoCount;
    ModelSkinInfo *skinInfos;
    int32_t skinUseCount;
    ModelSkinUse *skinUses;
    int32_t boneRefCount;
    ModelBoneRef *boneRefs;
    int32_t shapeVertexTotal;
    int32_t triangleListCount;
    ModelTriangleList *triangleLists;
    int32_t kind0VertexTotal, kind1VertexTotal, kind2VertexTotal, kind3VertexBytes;
    int32_t positionBytes, normalTotal, meshVertexBytes, listVertexTotal;
    void *workBuffer;
    int32_t totalBytes;
    int32_t workWords[9];
    int32_t listVertexTotalB;
    int32_t animationCount;
    ModelAnimation *animations;
    int32_t bufferNodeCount;
    int32_t buffersMade;
    int32_t bufferListLength[MODEL_BUFFER_KINDS][MODEL_BUFFER_NORMAL_MAPS][MODEL_BUFFER_UV_SETS];
    ModelDeviceBuffer *bufferListHead[MODEL_BUFFER_KINDS][MODEL_BUFFER_NORMAL_MAPS][MODEL_BUFFER_UV_SETS];
    ModelDeviceBuffer *bufferListTail[MODEL_BUFFER_KINDS][MODEL_BUFFER_NORMAL_MAPS][MODEL_BUFFER_UV_SETS];
    int32_t buffersKeep;
    ModelBlockChain blocks;
};

// ---- Instance records ----
struct InstanceMaterialState {
    ModelMaterial *baseMaterial;
    int32_t hasDiffuseTexture, diffuseTexture;
    int32_t hasExtraTexture, extraTexture;
    int32_t toonTexture, specularRampTexture; // -1 toon, -2 ramp: the defaults
    int32_t toonBlend;
    int32_t specularBlend;
    float toonScale;
    float toonColour[4];
    int32_t defaultBlendMode;
};

struct InstanceTriangleListState {
    InstanceMeshState *meshState;
    IDirect3DVertexBuffer9 *dynamicVertexBuffer;
};

struct InstanceMeshState {
    InstanceFrameState *frameState;
    ModelMesh *mesh;
    InstanceMaterialState material;
    ChangeMark colourMark;
    ColourBlock colour;
    EffectiveColour effective;
    InstanceTriangleListState *triangleListStates;
    int32_t blendMode; // -1: the material's
};

struct InstanceFrameState {
    ModelInstance *instance;
    ModelFrame *frame;
    InstanceFrameState *parent, *firstChild, *nextSibling;
    uint8_t userLocalOn;
    Matrix3x4 userLocalMatrix;
    ChangeMark matrixMark;
    Matrix3x4 worldMatrix;
    uint8_t derivedA;
    int32_t textureTransformOn;
    Matrix4 textureMatrix;
    Matrix3x4 **boneMatrices;
    int32_t boneMatrixCount; // entries of boneMatrices
    uint8_t derivedB;
    RefPolygonList *refPolygons[2];
    void *collision;
    InstanceMeshState *meshStates;
    void *morphWeights; // 8-byte entries, the weight in the second word
    uint8_t verticesDirty;
    ChangeMark colourMark;
    ColourBlock colour;
    EffectiveColour effective;
};

struct TextureOverride {
    ModelTexture *texture;
    char *alphaPath;
    void *alphaSpare;
    void *alphaFileData;
    int32_t alphaFileSize;
    char *colourPath;
    void *colourSpare;
    void *colourFileData;
    int32_t colourFileSize;
    int32_t width, height;
    int32_t bumpToNormal;
    float bumpScale;
    int32_t inUse;
    int32_t image; // -1 when none
    int32_t hasUserImage;
    int32_t userImage;
    int32_t addressU, addressV;
    int32_t filterMode; // 0 point, 1 linear, 2 anisotropic
};

struct AnimationSlot {
    uint8_t inUse;
    AnimationCursor *cursor;
};

struct FrameAnimationLink {
    uint8_t active;
    float weight;
    AnimationPoseEntry *pose;
};

struct ModelInstance {
    int32_t check;
    ModelInstance *next, *prev;
    ModelBaseHandle baseHandle;
    ModelBaseData *base;
    uint8_t *colourChangeBits;
    uint8_t *changeBits;
    int32_t colourChangeBytes;
    int32_t changeBitsBytes;
    float position[3];
    int32_t rotationMode;
    float rotation[13]; // up to twelve parameters, then the roll angle
    float scale[3];
    Matrix3x4 userMatrix;
    uint8_t userMatrixOn;
    uint8_t matricesCurrent;
    Matrix3x4 rootMatrix;
    InstanceFrameState *frameStates;
    Matrix3x4 *skinMatrices;
    uint8_t verticesDirty;
    InstanceTriangleListState *triangleListStates;
    TextureOverride *textureOverrides;
    int32_t overridesOwned;
    RefPolygonList *refPolygons[2];
    void *collision;
    int32_t attachedAnimationCount;
    int32_t animationSlotCount;
    AnimationSlot *animationSlots;
    FrameAnimationLink *animationLinks; // frame-major: [frame * slotCount + slot]
    uint8_t posesEvaluated;
    ColourBlock colour;
};

// ---- Small routines ----
float *TransposeMat4To3x4(float *out, const Matrix4 *matrix);
// 1 on success, 0 on failure (logged). The texts go into the base data's
// block chain or tracked memory.
int CopyToBlockWide(ModelBaseData *base, const char *text, wchar_t **out);
int CopyToBlockNarrow(ModelBaseData *base, const wchar_t *text, char **out);
int CopyToHeapWide(const char *text, wchar_t **out);
int CopyToHeapNarrow(const wchar_t *text, char **out);
const char *MakeSafeNodeName(const char *text);
int WriteIndentTabs(FILE *stream, int count);

// ---- Textures ----
struct TextureFileReader {
    int (*read)(const char *name, void **data, int32_t *size, void *user);
    void (*release)(void *data, void *user);
    void *user;
};

int ReadWholeFileWide(const wchar_t *path, void **data, int32_t *size);
int ReadTextureImageFiles(void **colourData, int32_t *colourSize, void **alphaData, int32_t *alphaSize,
                          int32_t *image, int32_t *hasAlpha, char **colourPathCopy, char **alphaPathCopy,
                          const wchar_t *colourPath, const wchar_t *alphaPath, const wchar_t *folder,
                          int bumpToNormal, float bumpScale, int flip, const TextureFileReader *reader);
int PrepareTextureImage(BASEIMAGE *colour, BASEIMAGE *alpha, const void *colourData, int32_t colourSize,
                        const void *alphaData, int32_t alphaSize, int bumpToNormal, float bumpScale, int flip);
int LoadModelTexture(ModelBaseData *base, ModelTexture *texture, const char *colourPath, const char *alphaPath,
                     const wchar_t *colourPathWide, const wchar_t *alphaPathWide, int bumpToNormal,
                     float bumpScale, int flip);
int LoadInstanceTexture(ModelBaseData *base, TextureOverride *texture, const char *colourPath,
                        const char *alphaPath, const wchar_t *colourPathWide, const wchar_t *alphaPathWide,
                        int bumpToNormal, float bumpScale, int flip);
int GetDefaultModelTexture(int which);
int MakeToonRampTexture();
int RemakeToonRampTexture(int image);
// The alpha file name of a colour file: "_a" before the extension, or at
// the end. Fills out (outUnits units) and returns 0, or -1 when it does not fit.
int DeriveAlphaTexturePath(const wchar_t *colourPath, wchar_t *out, int32_t outUnits);
// The two TGA files held in the program.
extern const uint8_t MODEL_WHITE_TGA[84];
extern const uint8_t MODEL_TOON_TGA[172];

// ---- Lifecycle: releases by reference count ----
// Each returns 0, or -1 for a bad handle or index (nothing logged).
int DropModelBaseData(ModelBaseHandle handle);
int DestroyModelInstance(ModelInstanceHandle handle);
int UnbindInstanceAnimation(ModelInstanceHandle handle, int32_t slot);
// frame -1: the whole model's.
int FreeInstanceCollision(ModelInstanceHandle handle, int32_t frame);
// kind nonzero: the first pointer of the pair, 0: the second.
int FreeInstanceRefPolygons(ModelInstanceHandle handle, int32_t frame, int32_t kind);

// What a collision record holds: a list head whose next link leads to the
// blocks, each linking the next.
struct ModelCollisionLink {
    ModelCollisionLink *next;
};
struct ModelCollision {
    ModelCollisionLink *head;
};

// ---- Device vertex and index buffers ----
// Nodes take triangle lists until one of these would be reached.
const int32_t MODEL_NODE_MAX_INDICES = 0xC0000;
const int32_t MODEL_NODE_MAX_VERTICES = 0x60000;
int MakeBaseVertexBuffers(ModelBaseHandle handle, int32_t keep);
int MakeInstanceVertexBuffers(ModelInstanceHandle handle);
int FreeBaseVertexBuffers(ModelBaseHandle handle);
int FreeInstanceVertexBuffers(ModelInstanceHandle handle);
// The list's source vertices from its frame's positions and normals; -1
// when a reference lies outside its array.
int FillTriangleListVertices(ModelTriangleList *list);
int BuildFilteredTriangleIndices(ModelTriangleList *list);

// ---- Services used by the system ----
int StartModelSystem();
int StopModelSystem();
// After a device rebuild: the model textures reloaded, the vertex and index
// buffers made again.
int ReloadModelTextures();
int MakeAllBaseVertexBuffers();
// Before the device stops: every model's vertex and index buffers released.
int FreeAllModelVertexBuffers();

// ---- Model-read data: the converter's working set ----
// What a model file reader fills and the conversion passes rewrite in place.
// Every block that outlives a pass comes from the read data's chain.

const int32_t READ_FACE_MAX_CORNERS = 32;
const int32_t READ_FACE_LAYERS = 8;
const int32_t READ_TEST_MAX_INFLUENCES = 16;

struct ReadKeySet {
    ReadKeySet *prevInData, *nextInData;
    int32_t index;
    uint8_t valueKind; // 0 and 7: four floats, 1: three, 3: nine, 5: one
    uint8_t target;    // 0-3 rotation, 5-8 scale, 10-13 translation, 15 4x3, 17 3x3
    uint8_t timeKind;  // 0 uniform (start, step), 1 explicit (times)
    int32_t reserved;
    float collapseValue; // the step of a set collapsed to one key
    int32_t count;
    float step;
    union {
        float start;
        float *times;
    };
    float *values;
    ReadKeySet *prevInNode, *nextInNode;
};

// The record a node animates: the converter reads only its split flag.
struct ReadAnimOwner {
    int32_t splitFlag; // nonzero: vector channels stay whole
};

struct ReadAnimNode {
    const ReadAnimOwner *owner;
    ReadAnimNode *next;
    int32_t matrixFlag;
    int32_t keySetCount;
    ReadKeySet *firstKeySet, *lastKeySet;
};

struct ReadFace {
    uint32_t cornerCount;
    uint32_t triangulated;
    uint32_t positionIndex[READ_FACE_MAX_CORNERS];
    uint32_t normalIndex[READ_FACE_MAX_CORNERS];
    uint32_t thirdIndex[READ_FACE_MAX_CORNERS];
    uint32_t layerIndex[READ_FACE_LAYERS][READ_FACE_MAX_CORNERS];
    int32_t material;
    Vector3 faceNormal;
};

struct ReadSkinEntry {
    uint32_t position;
    float weight;
};
struct ReadSkinWeights {
    uint32_t tag;
    uint32_t count;
    ReadSkinEntry *entries;
};

struct ReadMesh {
    uint32_t faceCount;
    ReadFace *faces;
    uint32_t positionCount;
    Vector3 *positions;
    uint32_t normalCount;
    Vector3 *normals;
    void *normalWork;
    uint32_t skinCount;
    ReadSkinWeights **skins;
    const void *smoothingSource;
};

struct ModelReadData {
    ModelBlockChain blocks;
    int32_t reversedWinding;
    int32_t keyDataBytes; // values, plus 4 per key of an explicitly timed set
    uint32_t animNodeCount;
    ReadAnimNode *firstAnimNode;
    int32_t keySetCount;
    ReadKeySet *firstKeySet, *lastKeySet;
    uint32_t meshCount;
    ReadMesh *meshes;
};

// Strings packed at 4-byte steps into an area of known size.
struct ReadStringArea {
    int32_t used;
    char *area;
    int32_t capacity;
};

struct ReadTestInfluence {
    ReadSkinWeights *skin;
    uint32_t tag;
    float weight;
};
struct ReadTestVertex {
    uint32_t influenceCount;
    ReadTestInfluence influences[READ_TEST_MAX_INFLUENCES];
};

// A new empty, explicitly timed set at the end of both lists; null when
// its block cannot be had.
ReadKeySet *AppendReadKeySet(ModelReadData *data, ReadAnimNode *node);
// Unlinks a set from both lists; its block stays in the chain.
void RemoveReadKeySet(ModelReadData *data, ReadAnimNode *node, ReadKeySet *set);
// The copy, or null (nothing copied) when the text does not fit.
char *AddReadString(ReadStringArea *strings, const char *text);

// The passes return 1 on success and 0 on failure (the mesh unchanged).
int TriangulateReadFaces(ModelReadData *data, ReadMesh *mesh);
int WeldReadVertices(ModelReadData *data, ReadMesh *mesh);
// One entry per position, freed by the caller with TrackedFree; null on failure.
ReadTestVertex *BuildReadTestVertices(ModelReadData *data, ReadMesh *mesh);
// a and b: three groups of four floats, the fourth of each ignored.
int VertexWithinTolerance(const float *a, const float *b, float tolerance);

int ConvertReadAnimationKeys(ModelReadData *data);
// mode 0: any reduction worth taking; 1: only a collapse to one key.
void ReduceReadKeys(ModelReadData *data, ReadKeySet *set, int mode);

// ---- Colour scales, frame matrices, animation cursors and poses ----

// Animation records as a loader leaves them.
struct AnimationKeySet {
    uint8_t valueKind; // 0 product-form quaternion, 1 three floats, 5 one float, 7 direct-form quaternion
    int8_t target;
    uint8_t timeKind; // 1 explicit times, otherwise uniform
    int32_t keyCount;
    float step;
    union {
        float start;
        float *times;
    };
    float *values;
};
struct AnimationTrack {
    ModelFrame *frame;
    int32_t keySetCount;
    AnimationKeySet *keySets;
};
struct ModelAnimation {
    const char *name;
    float length;
    int32_t trackCount;
    AnimationTrack *tracks;
    int32_t additive;
    int32_t matrixInterpolation;
};

// PoseFlags
const uint32_t POSE_TRANSLATION = 1, POSE_SCALE = 2, POSE_EULER = 4, POSE_QUATERNION_PRODUCT = 8,
               POSE_READY_MATRIX = 16, POSE_QUATERNION_DIRECT = 32;

struct AnimationKeyCursor {
    AnimationKeySet *keySet;
    int32_t morphIndex; // -1: none
    float lastScalar;
    int32_t keyIndex;
};
struct AnimationPoseEntry {
    AnimationTrack *track;
    InstanceFrameState *boundFrame;
    uint32_t flags;
    float scale[3];
    float translation[3];
    int32_t rotationOrder;
    float angles[3];
    float quaternion[4];
    Matrix3x4 readyMatrix;
    Matrix3x4 composedMatrix;
    AnimationKeyCursor *keyCursors;
};
struct AnimationCursor {
    ModelAnimation *animation;
    uint8_t evaluated;
    float time;
    AnimationPoseEntry *entries;
};

// Setters return 1 when the block changed, 0 when it held the values.
int SetColourScale0(ColourBlock *block, ChangeMark *mark, float r, float g, float b, float a);
int SetColourScale1(ColourBlock *block, ChangeMark *mark, float r, float g, float b, float a);
int SetColourScale2(ColourBlock *block, ChangeMark *mark, float r, float g, float b, float a);
int SetColourScale3(ColourBlock *block, ChangeMark *mark, float r, float g, float b, float a);
int SetColourOpacity(ColourBlock *block, ChangeMark *mark, float opacity);
int SetColourVisible(uint8_t *visible, ChangeMark *mark, uint8_t value);
// Recomputes the marked subtree's effective colours; frame null: the mesh's.
// -1 (logged) when the frame tree's links leave the instance or loop.
int PropagateColourScales(InstanceFrameState *frame, InstanceMeshState *mesh);

ModelAnimation *GetModelAnimation(ModelBaseHandle handle, const char *name, int32_t index);
AnimationCursor *NewAnimationCursor(ModelAnimation *animation);
AnimationPoseEntry *GetAnimationCursorEntry(AnimationCursor *cursor, const char *frameName, int32_t index);
int SetAnimationCursorTime(AnimationCursor *cursor, float time);
int SeekAnimationKeys(AnimationCursor *cursor, uint8_t estimate);

void ComposeFrameLocalMatrix(Matrix3x4 *out, uint32_t flags, const float *translation, const float *scale,
                             int32_t rotationOrder, const float *angles, const float *quaternion);
// Parents first, whatever the frame order; -1 (logged, nothing changed)
// when a parent lies outside the instance or a chain of parents loops.
int UpdateInstanceMatrices(ModelInstance *instance);
void EvaluateAttachedAnimations(ModelInstance *instance);
int EvaluateAnimationPose(AnimationCursor *cursor);

// ---- Normals by smoothing groups ----
// The record a read mesh's smoothingSource points at (null: angle 0).
struct ReadSmoothingSource {
    float angle; // radians; 0 takes 89.5 degrees
};
// Vertex normals for a triangulated read mesh: 1, or 0 on a failed
// allocation (logged) or a face that is no triangle or names no position.
int GenerateReadNormals(ModelReadData *data, ReadMesh *mesh);

// A frame's morph shapes: `shapes` points at shapeCount of these.
struct ModelShapeVertex {
    int32_t vertex; // mesh vertex index
    Vector3 position, normal; // offsets
};
struct ModelShapeEntry {
    ModelMesh *mesh; // of the same frame
    int32_t vertexCount;
    ModelShapeVertex *vertices;
    int32_t verticesOwned;
};
struct ModelShape {
    int32_t entryCount;
    ModelShapeEntry *entries;
};
// Recomputes the frame's normals with the smoothing angle and rebuilds its
// mesh vertices, triangle lists, tangents and shapes: 1; 0 without meshes;
// -1 while the model system is stopped, on a bad index (nothing changed) or
// a failed allocation (logged; what was rebuilt stays).
int RebuildModelNormals(ModelFrame *frame, float angle);
// Tangents and binormals of the normal records the mesh uses: 0; -1 on a
// bad index or when its work table cannot be had (logged).
int BuildTangentFrames(ModelMesh *mesh);

// ---- Optimisation passes ----
// Duplicate positions, mesh vertices and list references of the frame
// merged, everything that names them renumbered: 0; -1 on a bad index
// (nothing changed) or when the scratch cannot be had (logged).
int MergeDuplicateVertices(ModelFrame *frame);
// Identical skin infos merged and sorted by bone frame, their uses and the
// frames' blocks and slot tables re-pointed: 1; 0 on a bad index or when the
// scratch cannot be had (logged).
int MergeSkinWeightSets(ModelBaseData *base);

// ---- Draw preparation ----
// The draw-settings tail a model part is drawn with.
struct ModelDrawSettings {
    uint32_t depthTest;
    uint32_t depthWrite;
    uint32_t depthFunc;
    float depthBias;
    uint8_t wireframe;
    uint32_t anisotropy; // of sampler stages 0 to 2
};
int SetModelDrawStates(const ModelDrawSettings *settings);
// 1 when the eight corners lie wholly outside the view volume.
int BoxOutsideFrustum(const Vector3 *corners);
// 1 when the array exists (already or now); 0 when memory runs out or a
// vertex reference lies outside the mesh.
int BuildTriangleListAttributeArray(ModelTriangleList *list);
int BuildTriangleListOffsetPositions(ModelTriangleList *list);
int32_t ModelFloatToInt(float v);
int ModelDrawNoOp();

// ---- Software vertex lighting ----
// The colour of the same hue and saturation with its largest channel at 1.
void FullValueHue(const float *rgb, float *out);
// Lights the list's attribute blocks (positions and normals already in
// place) from the device's enabled lights and the shader constant mirror.
void LightVerticesInSoftware(ModelTriangleList *list, uint8_t normalise, const Matrix4 *transform);

// ---- Material texture stages ----
struct StageStateBlock;
// defaultWhiteTexture, made first when it is not a valid image.
int GetModelWhiteTexture();
int BindMaterialTextures(StageStateBlock *block, InstanceMeshState *state, uint8_t shaderPath, int32_t specular);
int BindWhiteMaterialStages(StageStateBlock *block, InstanceMeshState *state, uint8_t shaderPath);

// ---- Reference polygons ----
struct RefPolygon {
    uint16_t frameIndex;
    uint16_t materialIndex;
    int32_t tag;
    int32_t vertexIndex[3];
    float boundsMin[3], boundsMax[3];
};
struct RefVertex {
    float position[3];
    float normal[3];
    float uv[2][2];
    uint32_t diffuse;
    uint32_t specular;
};
struct RefPolygonList {
    int32_t polygonCount;
    int32_t vertexCount;
    float boundsMin[3], boundsMax[3];
    RefPolygon *polygons;
    RefVertex *vertices;
    int32_t polygonCapacity, vertexCapacity; // the arrays' lengths
};
// Append (or rewrite) one frame's triangles and vertices; -1, with nothing
// appended, when the frame would pass a capacity or an index or vertex
// reference of it lies outside its array (logged).
int BuildRefPolygons(void *unused, ModelBaseData *base, InstanceFrameState *frame, RefPolygonList *list, int32_t tag,
                     int32_t posed);
int UpdateRefPolygonVertices(InstanceFrameState *frame, RefPolygonList *list);
// A list without triangles keeps its box; -1 (logged, nothing written) when
// a count passes its array or a triangle names a vertex outside the list.
int ComputeRefPolygonBounds(RefPolygonList *list);

} // namespace Vornel
