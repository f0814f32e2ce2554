// Model system on a real Direct3D device: the start on each path, the
// device vertex and index buffers with their descriptions, the paths
// without shaders or hardware vertex processing, failed creations, and the
// rebuild of buffers and textures after a lost device. Every test leaves
// its models to the engine's shut-down, which must free them all.
#include "VnModelBuilder.h"
#include "../graphics/VnRecordingDevice.h"
#include "../graphics/images/VnImagesTestKit.h"
#include "graphics/device/VnShaders.h"
#include "model/VnModelInternal.h"

#include <string.h>

using namespace Vornel;
using namespace VnImagesTest;
using VnModelTest::Base;
using VnModelTest::BuildModelBase;
using VnModelTest::BuildModelInstance;
using VnModelTest::Instance;
using VnModelTest::ModelSpec;

namespace {

// Runs the model system on a Direct3D device wrapped in a recording proxy that counts buffer
// creations and can be made to fail them. Each test starts the engine on a path and builds bases
// and instances with the model builder. It then checks the device buffers that
// MakeBaseVertexBuffers creates, by their descriptions and by the bufferListHead slot each
// triangle list lands in. That slot is indexed by buffer kind, normal map and UV-set count, and
// lists with one key can share a node with consecutive ranges. TearDown checks that the engine's
// stop left the model lists empty.
VnTest::RecordingDevice *g_Proxy; // around the newest device

// Installed as the device hook, so each new device is taken over by a proxy and g_Proxy follows
// the newest one.
IDirect3DDevice9 *WrapInProxy(IDirect3DDevice9 *device)
{
    g_Proxy = VnTest::RecordingDevice::TakeOver(device);
    return g_Proxy;
}

class ModelDeviceWindow : public ImagesWindowTest {
protected:
    void SetUp() override
    {
        ImagesWindowTest::SetUp();
        // Cleared so that a test which never starts a device cannot reach a proxy left from an
        // earlier test.
        g_Proxy = nullptr;
    }
    void StartOn(Path path)
    {
        // The hook must be in place before Start creates the device.
        g_DeviceTestHooks.WrapNewDevice = WrapInProxy;
        Start(path);
    }
    void TearDown() override
    {
        ImagesWindowTest::TearDown(); // the engine's stop frees the models
        // The stop must leave the model system unstarted, with no bases and no base array.
        EXPECT_EQ(0, g_ModelLists.started);
        EXPECT_EQ(0, g_ModelLists.baseCount);
        EXPECT_EQ(nullptr, g_ModelLists.baseArray);
        // The default texture ids are zeroed so the next test does not begin with this engine's
        // image ids.
        g_ModelLists.defaultWhiteTexture = g_ModelLists.defaultToonTexture = g_ModelLists.defaultRampTexture = 0;
        g_Proxy = nullptr;
    }
    // Mesh 0: rigid, one set; mesh 1 (frame 1, dynamic): four weights, two
    // sets, normal-mapped.
    static ModelSpec TwoListSpec()
    {
        ModelSpec spec;
        spec.frames.assign(2, VnModelTest::FrameSpec());
        spec.frames[1].parent = 0;
        spec.frames[1].positionCount = 6;
        spec.materialCount = 2;
        spec.meshes.assign(2, VnModelTest::MeshSpec());
        spec.meshes[1].frame = 1;
        spec.meshes[1].material = 1;
        spec.meshes[1].uvSetCount = 2;
        spec.meshes[1].vertexCount = 6;
        spec.meshes[1].dynamic = true;
        spec.meshes[1].lists[0].vertexKind = MODEL_VERTEX_WEIGHTS4;
        spec.meshes[1].lists[0].vertexCount = 6;
        spec.meshes[1].lists[0].bones = {0, 1};
        return spec;
    }
    ModelBaseHandle BuildTwoLists()
    {
        const ModelBaseHandle h = BuildModelBase(TwoListSpec());
        // Material 1, used by mesh 1, becomes normal-mapped, which moves that list to the
        // normal-mapped slot of bufferListHead.
        Base(h)->materials[1].normalMapped = 1;
        return h;
    }
    static void ExpectVertexBuffer(IDirect3DVertexBuffer9 *buffer, UINT size, DWORD usage, DWORD fvf)
    {
        // An ASSERT in a void helper only leaves the helper; the calling test goes on.
        ASSERT_NE(nullptr, buffer);
        D3DVERTEXBUFFER_DESC desc;
        ASSERT_EQ(D3D_OK, buffer->GetDesc(&desc));
        EXPECT_EQ(size, desc.Size);
        EXPECT_EQ(usage, desc.Usage);
        EXPECT_EQ(fvf, desc.FVF);
        // Every model buffer is expected in the default pool.
        EXPECT_EQ(D3DPOOL_DEFAULT, desc.Pool);
    }
    static void ExpectIndexBuffer(IDirect3DIndexBuffer9 *buffer, UINT size)
    {
        ASSERT_NE(nullptr, buffer);
        D3DINDEXBUFFER_DESC desc;
        ASSERT_EQ(D3D_OK, buffer->GetDesc(&desc));
        EXPECT_EQ(size, desc.Size);
        // Index buffers hold 16-bit indices, two bytes each.
        EXPECT_EQ((DWORD)D3DUSAGE_WRITEONLY, desc.Usage);
        EXPECT_EQ(D3DFMT_INDEX16, desc.Format);
        EXPECT_EQ(D3DPOOL_DEFAULT, desc.Pool);
    }
    static void ExpectNoBuffers(const ModelBaseData *base)
    {
        EXPECT_EQ(0, base->bufferNodeCount);
        for (int l = 0; l < base->triangleListCount; ++l) {
            EXPECT_EQ(nullptr, base->triangleLists[l].buffer) << l;
            EXPECT_EQ(0, base->triangleLists[l].firstVertex) << l;
        }
        // bufferListHead is walked as one flat array of KINDS × NORMAL_MAPS × UV_SETS heads, which
        // the contiguous layout of a C array allows.
        const ModelDeviceBuffer *const *heads = &base->bufferListHead[0][0][0];
        for (int i = 0; i < MODEL_BUFFER_KINDS * MODEL_BUFFER_NORMAL_MAPS * MODEL_BUFFER_UV_SETS; ++i)
            EXPECT_EQ(nullptr, heads[i]) << i;
    }
};

TEST_F(ModelDeviceWindow, SoftwarePathNeverStarts)
{
    ASSERT_NO_FATAL_FAILURE(StartOn(PATH_SOFTWARE));
    EXPECT_EQ(0, g_ModelLists.started);
    // On the software path the start returns 0 but leaves started at 0.
    EXPECT_EQ(0, StartModelSystem());
    EXPECT_EQ(0, g_ModelLists.started);
    const ModelBaseHandle h = BuildModelBase(VnModelTest::SimpleModelSpec());
    const ModelInstanceHandle i = BuildModelInstance(h, 1);
    // Unbinding on the unstarted system gives -1.
    EXPECT_EQ(-1, UnbindInstanceAnimation(i, 0));
    EXPECT_EQ(0, MakeBaseVertexBuffers(h, 1)) << "no Direct3D: nothing to make";
    EXPECT_EQ(0, Base(h)->buffersMade);
    EXPECT_EQ(0, StopModelSystem());
    EXPECT_EQ(1, g_ModelLists.instanceLive) << "an unstarted stop frees nothing";
    // The instance is freed here because the stop freed nothing and TearDown expects empty lists.
    VnModelTest::ReleaseAllModels();
}

TEST_F(ModelDeviceWindow, SecondStartRefillsNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartOn(PATH_9EX));
    ASSERT_EQ(1, g_ModelLists.started);
    EXPECT_EQ(1.5620697f, g_ModelLists.defaultSmoothingAngle);
    EXPECT_EQ(1.0f, g_ModelLists.sineTable[16384]);
    const ModelBaseHandle h = BuildModelBase(VnModelTest::SimpleModelSpec());
    // A value poked into the table shows whether a second start rebuilds it; it stays, so the
    // start does not.
    g_ModelLists.sineTable[5] = 42.0f;
    EXPECT_EQ(0, StartModelSystem());
    EXPECT_EQ(42.0f, g_ModelLists.sineTable[5]);
    EXPECT_EQ(Base(h), LookupModelBase(h)) << "the lists are kept";
}

TEST_F(ModelDeviceWindow, TwoListModelBuffers)
{
    ASSERT_NO_FATAL_FAILURE(StartOn(PATH_9EX));
    ASSERT_EQ(1, AreProgrammableShadersInUse());
    const ModelBaseHandle h = BuildTwoLists();
    const ModelInstanceHandle i = BuildModelInstance(h);
    ModelBaseData *base = Base(h);
    ModelInstance *instance = Instance(i);
    // The second argument is stored as buffersKeep.
    ASSERT_EQ(0, MakeBaseVertexBuffers(h, 7));
    EXPECT_EQ(1, base->buffersMade);
    EXPECT_EQ(7, base->buffersKeep);
    EXPECT_EQ(2, base->bufferNodeCount);
    const ModelTriangleList *rigid = &base->triangleLists[0], *skinned = &base->triangleLists[1];
    // The rigid list sits at kind 0, no normal map, one UV set; the skinned list sits at kind 1,
    // normal-mapped, two sets.
    ASSERT_EQ(base->bufferListHead[0][0][1], rigid->buffer);
    ASSERT_EQ(base->bufferListHead[1][1][2], skinned->buffer);
    for (const ModelTriangleList *list : {rigid, skinned}) {
        EXPECT_EQ(0, list->firstVertex);
        EXPECT_EQ(0, list->firstIndex);
    }
    // Each buffer's size grows with its list's count: 3 for the rigid list and 6 for the skinned
    // one, whose spec gives 6 vertices; the skinned layout has no FVF code.
    ExpectVertexBuffer(rigid->buffer->vertexBuffer, 80 * 3, D3DUSAGE_WRITEONLY, 0xD2 | 0x20100);
    ExpectIndexBuffer(rigid->buffer->indexBuffer, 2 * 3);
    ExpectVertexBuffer(skinned->buffer->vertexBuffer, 108 * 6, D3DUSAGE_WRITEONLY, 0);
    ExpectIndexBuffer(skinned->buffer->indexBuffer, 2 * 6);
    EXPECT_EQ(nullptr, rigid->buffer->vertexLock) << "unlocked";

    // The dynamic mesh's list got its instance buffer, to be filled.
    EXPECT_EQ(nullptr, instance->triangleListStates[0].dynamicVertexBuffer);
    ExpectVertexBuffer(instance->triangleListStates[1].dynamicVertexBuffer, 108 * 6,
                       D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0);
    EXPECT_EQ(1, instance->verticesDirty);
    EXPECT_EQ(1, instance->frameStates[1].verticesDirty);
    EXPECT_EQ(0, instance->frameStates[0].verticesDirty);

    // A second make changes nothing.
    ModelDeviceBuffer *node = rigid->buffer;
    const int made = g_Proxy->VertexBuffersCreated;
    // Three creations: two base vertex buffers and the one instance buffer.
    EXPECT_EQ(3, made);
    EXPECT_EQ(0, MakeBaseVertexBuffers(h, 1));
    EXPECT_EQ(made, g_Proxy->VertexBuffersCreated);
    EXPECT_EQ(node, rigid->buffer);

    // Freed with the base data's buffers.
    EXPECT_EQ(0, FreeBaseVertexBuffers(h));
    EXPECT_EQ(0, base->buffersMade);
    ExpectNoBuffers(base);
    EXPECT_EQ(nullptr, instance->triangleListStates[1].dynamicVertexBuffer);
    EXPECT_EQ(1, instance->verticesDirty);
    EXPECT_EQ(0, FreeBaseVertexBuffers(h)) << "nothing made";
    // Handles that name no slot give -1.
    EXPECT_EQ(-1, FreeBaseVertexBuffers(MakeModelBaseHandle(3)));
    EXPECT_EQ(-1, FreeInstanceVertexBuffers(MakeModelInstanceHandle(4, 0)));

    // Made again, then left to the shut-down: the model system stops
    // before the device, which then finds no model buffer.
    ASSERT_EQ(0, MakeBaseVertexBuffers(h, 1));
    EXPECT_NE(nullptr, instance->triangleListStates[1].dynamicVertexBuffer);
}

// Hardware vertex processing without the model shaders. The device layer
// takes hardware vertex processing only with shader 2.0 caps, so only a
// failed shader set-up gets here: the test turns the shaders off itself.
TEST_F(ModelDeviceWindow, WithoutShadersOnlyTheRigidLayoutGetsBuffers)
{
    ASSERT_NO_FATAL_FAILURE(StartOn(PATH_9EX));
    ASSERT_EQ(1, g_GraphicsDevice.HardwareVertexInUse);
    // The shaders are switched off after the start, so the device keeps hardware vertex processing
    // without them.
    g_Shaders.InUse = 0;
    ASSERT_EQ(0, AreProgrammableShadersInUse());
    const ModelBaseHandle h = BuildTwoLists();
    ModelSpec plain = TwoListSpec();
    plain.meshes[1].material = 0; // four weights without normal map
    const ModelBaseHandle p = BuildModelBase(plain);
    const ModelInstanceHandle i = BuildModelInstance(h);
    for (ModelBaseHandle handle : {h, p}) {
        ModelBaseData *base = Base(handle);
        ASSERT_EQ(0, MakeBaseVertexBuffers(handle, 1));
        EXPECT_EQ(1, base->buffersMade);
        EXPECT_EQ(1, base->bufferNodeCount);
        EXPECT_NE(nullptr, base->triangleLists[0].buffer);
        EXPECT_EQ(nullptr, base->triangleLists[1].buffer);
        // In both the normal-mapped and the plain version the weighted list gets no node, so each
        // base makes one vertex buffer: two in all.
        EXPECT_EQ(nullptr, base->bufferListHead[1][handle == h ? 1 : 0][2]);
    }
    EXPECT_EQ(nullptr, Instance(i)->triangleListStates[1].dynamicVertexBuffer);
    EXPECT_EQ(2, g_Proxy->VertexBuffersCreated);
    // Restores the flag for the rest of this test's engine.
    g_Shaders.InUse = 1;
}

// Software vertex processing makes nothing.
void ExpectNothingMade()
{
    // Both start-up hooks used below end with software vertex processing on a started model
    // system.
    ASSERT_EQ(0, g_GraphicsDevice.HardwareVertexInUse);
    ASSERT_EQ(1, g_ModelLists.started);
    const ModelBaseHandle h = BuildModelBase(VnModelTest::TreeModelSpec());
    const ModelInstanceHandle i = BuildModelInstance(h);
    EXPECT_EQ(0, MakeBaseVertexBuffers(h, 1));
    EXPECT_EQ(0, MakeBaseVertexBuffers(MakeModelBaseHandle(9), 1)) << "returns before the handle test";
    EXPECT_EQ(0, Base(h)->buffersMade);
    EXPECT_EQ(0, Base(h)->bufferNodeCount);
    // The instance make also returns 0 and creates nothing.
    EXPECT_EQ(0, MakeInstanceVertexBuffers(i));
    EXPECT_EQ(0, g_Proxy->VertexBuffersCreated);
}

TEST_F(ModelDeviceWindow, FailedHardwareVertexMakesNothing)
{
    // The hook is set before the start, so the device is made without hardware vertex processing.
    g_DeviceTestHooks.FailHardwareVertex = 1;
    ASSERT_NO_FATAL_FAILURE(StartOn(PATH_9EX));
    ExpectNothingMade();
}

// Caps without shaders rule out hardware vertex processing.
TEST_F(ModelDeviceWindow, CapsWithoutShadersMakeNothing)
{
    // Set before the start, so the caps the device layer sees lack shaders.
    g_DeviceTestHooks.CapsNoShaders = 1;
    ASSERT_NO_FATAL_FAILURE(StartOn(PATH_9EX));
    ExpectNothingMade();
}

// Any failed creation undoes everything, the buffers already made included
// (the shut-down's device count shows none left).
TEST_F(ModelDeviceWindow, FailedCreationUndoesEverything)
{
    ASSERT_NO_FATAL_FAILURE(StartOn(PATH_9EX));
    const ModelBaseHandle h = BuildTwoLists();
    ModelBaseData *base = Base(h);
    struct Case {
        const char *what;
        HRESULT vertex, index;
        // after is how many creations succeed before the failure, so the second and third cases
        // must undo buffers already made.
        int after;
    } cases[] = {
        {"first vertex buffer", E_OUTOFMEMORY, 0, 0},
        {"second vertex buffer", D3DERR_OUTOFVIDEOMEMORY, 0, 1},
        {"second index buffer", 0, E_OUTOFMEMORY, 1},
    };
    // Tracked blocks before the cases; each failed make must return to this count.
    const int32_t blocks = GetTrackedBlockCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_Proxy->VertexBuffersCreated = g_Proxy->IndexBuffersCreated = 0;
        g_Proxy->FailCreateVertexBuffer = c.vertex;
        g_Proxy->FailCreateIndexBuffer = c.index;
        g_Proxy->FailBuffersAfter = c.after;
        EXPECT_EQ(-1, MakeBaseVertexBuffers(h, 1));
        EXPECT_EQ(0, base->buffersMade);
        ExpectNoBuffers(base);
        EXPECT_EQ(blocks, GetTrackedBlockCount());
    }
    // Failure injection is turned off again before the final make.
    g_Proxy->FailCreateVertexBuffer = g_Proxy->FailCreateIndexBuffer = 0;
    EXPECT_EQ(0, MakeBaseVertexBuffers(h, 1)) << "a later make still works";
    // Both nodes come back: the rigid one and the skinned one.
    EXPECT_EQ(2, base->bufferNodeCount);
}

TEST_F(ModelDeviceWindow, OutOfRangeIndexIsRefusedBeforeAnyDeviceCall)
{
    ASSERT_NO_FATAL_FAILURE(StartOn(PATH_9EX));
    const ModelBaseHandle h = BuildTwoLists();
    ModelBaseData *base = Base(h);
    // Index 6 is past list 1's six vertices (0 to 5), so the make checks indices before it calls
    // the device.
    base->triangleLists[1].indices[4] = 6;
    EXPECT_EQ(-1, MakeBaseVertexBuffers(h, 1));
    EXPECT_EQ(0, g_Proxy->VertexBuffersCreated);
    EXPECT_EQ(0, g_Proxy->IndexBuffersCreated);
    EXPECT_EQ(0, base->buffersMade);
    ExpectNoBuffers(base);
}

// A quad whose triangles repeat their shared corners, merged: the filtered
// list follows the four vertices left, so the buffers are still made.
TEST_F(ModelDeviceWindow, MergedQuadStillGetsItsBuffers)
{
    ASSERT_NO_FATAL_FAILURE(StartOn(PATH_9EX));
    std::vector<uint16_t> filtered;
    const ModelBaseHandle h = VnModelTest::BuildRepeatedCornerQuad(&filtered);
    ModelBaseData *base = Base(h);
    // Merging leaves four of the quad's vertices.
    ASSERT_EQ(0, MergeDuplicateVertices(&base->frames[0]));
    const ModelTriangleList *list = &base->triangleLists[0];
    ASSERT_EQ(4, list->vertexCount);
    ASSERT_EQ(0, MakeBaseVertexBuffers(h, 1));
    EXPECT_EQ(1, base->buffersMade);
    ASSERT_NE(nullptr, list->buffer);
    ExpectVertexBuffer(list->buffer->vertexBuffer, 80 * 4, D3DUSAGE_WRITEONLY, 0xD2 | 0x20100);
    // The index buffer holds twelve 16-bit indices.
    ExpectIndexBuffer(list->buffer->indexBuffer, 2 * (6 + 6));
    // The model lives until the engine stops, longer than the vector.
    base->triangleLists[0].filteredIndices = nullptr;
    base->triangleLists[0].filteredIndexCount = 0;
}

// A lost device: the buffers go with the old device and come back with
// the same placement; the textures keep their handles and get their
// pixels again from the kept file bytes.
TEST_F(ModelDeviceWindow, RebuildKeepsPlacementAndRefillsTextures)
{
    ASSERT_NO_FATAL_FAILURE(StartOn(PATH_9EX));
    const int imagesAtStart = g_ScreenSettings.Images.LiveCount;
    ModelSpec spec = TwoListSpec();
    // A second rigid list on frame 0 (list 1) shares the first node.
    spec.meshes.push_back(spec.meshes[0]);
    spec.meshes[2].vertexCount = 6;
    spec.meshes[2].lists[0].vertexCount = 6;
    spec.textureCount = 1;
    const ModelBaseHandle h = BuildModelBase(spec);
    ModelBaseData *base = Base(h);
    base->materials[1].normalMapped = 1;
    const ModelInstanceHandle i = BuildModelInstance(h);
    Write("wood.bmp", Bmp24(8, 8, [](int x, int) { return x < 4 ? 0xFF112233u : 0xFF445566u; }));
    ASSERT_EQ(0, LoadModelTexture(base, &base->textures[0], File("wood.bmp").c_str(), nullptr, nullptr, nullptr, 0,
                                  1.0f, 0));
    // The handle is recorded so the test can show it survives the rebuild.
    const int texture = base->textures[0].image;
    TextureOverride *override = &Instance(i)->textureOverrides[0];
    Write("stone.bmp", Bmp24(4, 4, [](int, int y) { return y < 2 ? 0xFF0A0B0Cu : 0xFF707172u; }));
    ASSERT_EQ(0, LoadInstanceTexture(base, override, File("stone.bmp").c_str(), nullptr, nullptr, nullptr, 0, 1.0f, 0));
    const int overrideImage = override->image;
    // The toon (-1) and ramp (-2) defaults are sampled so their texels can be compared after the
    // rebuild.
    const int toon = GetDefaultModelTexture(-1), ramp = GetDefaultModelTexture(-2);
    const uint32_t toonTexel = ImagePixel(toon, 0, 1), rampTexel = ImagePixel(ramp, 200, 3);
    ASSERT_EQ(0, MakeBaseVertexBuffers(h, 1));
    struct Place {
        ModelDeviceBuffer *node;
        int first, index;
    };
    std::vector<Place> before;
    for (int l = 0; l < base->triangleListCount; ++l)
        before.push_back({base->triangleLists[l].buffer, base->triangleLists[l].firstVertex,
                          base->triangleLists[l].firstIndex});
    // List 1 shares node 0 and starts after list 0's three vertices and three indices.
    EXPECT_EQ(before[0].node, before[1].node);
    EXPECT_EQ(3, before[1].first);
    EXPECT_EQ(3, before[1].index);
    const int images = g_ScreenSettings.Images.LiveCount;

    // Losing the device releases the old buffers and images and rebuilds them on the new device.
    ASSERT_EQ(0, OnDeviceLost());
    // A zero count from the last release of the old device means nothing still holds it.
    EXPECT_EQ(0u, g_DeviceTestHooks.LastDeviceRelease) << "no buffer of the old device is left";
    EXPECT_EQ(1, base->buffersMade);
    EXPECT_EQ(2, base->bufferNodeCount);
    for (int l = 0; l < base->triangleListCount; ++l) {
        const ModelTriangleList *list = &base->triangleLists[l];
        ASSERT_NE(nullptr, list->buffer) << l;
        EXPECT_EQ(before[(size_t)l].first, list->firstVertex) << l;
        EXPECT_EQ(before[(size_t)l].index, list->firstIndex) << l;
        int k, n, sets;
        ModelBufferKeyOf(list, &k, &n, &sets);
        EXPECT_EQ(list->buffer, base->bufferListHead[k][n][sets]) << l;
    }
    EXPECT_EQ(base->triangleLists[0].buffer, base->triangleLists[1].buffer);
    // The shared node now holds nine vertices: three from list 0 and six from list 1.
    ExpectVertexBuffer(base->triangleLists[0].buffer->vertexBuffer, 80 * 9, D3DUSAGE_WRITEONLY, 0xD2 | 0x20100);
    ExpectVertexBuffer(Instance(i)->triangleListStates[2].dynamicVertexBuffer, 108 * 6,
                       D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0);
    // Images were refilled in place, with the same count, handles and pixels.
    EXPECT_EQ(images, g_ScreenSettings.Images.LiveCount);
    ASSERT_TRUE(IsValidImage(texture));
    EXPECT_EQ(texture, base->textures[0].image);
    EXPECT_EQ(0xFF112233u, ImagePixel(texture, 1, 1));
    EXPECT_EQ(0xFF445566u, ImagePixel(texture, 6, 5));
    ASSERT_EQ(overrideImage, override->image);
    EXPECT_EQ(0xFF0A0B0Cu, ImagePixel(overrideImage, 3, 0));
    EXPECT_EQ(0xFF707172u, ImagePixel(overrideImage, 0, 3));
    EXPECT_EQ(toonTexel, ImagePixel(toon, 0, 1));
    EXPECT_EQ(rampTexel, ImagePixel(ramp, 200, 3));
    // A nonzero ramp texel shows the refilled default is not blank.
    EXPECT_NE(0u, rampTexel);

    // The stop deletes the model's and the instance's images; the two
    // defaults stay for the graphics stop.
    EXPECT_EQ(0, StopModelSystem());
    // Only the two defaults remain on top of the images that were live at the start.
    EXPECT_EQ(imagesAtStart + 2, g_ScreenSettings.Images.LiveCount);
    EXPECT_FALSE(IsValidImage(texture));
    EXPECT_FALSE(IsValidImage(overrideImage));
}

// With no model and no default texture made, a reload allocates and logs
// nothing: the decodes of the never-made defaults are skipped.
TEST_F(ModelDeviceWindow, ReloadWithNothingMadeDoesNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartOn(PATH_9EX));
    ASSERT_EQ(0, g_ModelLists.defaultToonTexture);
    // Log lines and tracked sizes are sampled first; a reload that allocated would raise the peak
    // above the current total.
    const size_t lines = Lines().size();
    ResetTrackedPeakSize();
    const int32_t total = GetTrackedTotalSize();
    EXPECT_EQ(0, ReloadModelTextures());
    EXPECT_EQ(total, GetTrackedPeakSize());
    EXPECT_EQ(lines, Lines().size());
}

} // namespace
