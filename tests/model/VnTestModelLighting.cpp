// Software vertex lighting without a device: the lights and the constant
// mirror filled by hand, a one-list model built in memory, and results
// chosen so that they are known without the formulas: a light along the
// normal, one behind the vertex, grey sums, the cone bounds.
#include "VnModelBuilder.h"
#include "graphics/VnGraphicsInternal.h"
#include "model/VnModelInternal.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

using namespace Vornel;
using namespace VnModelTest;

namespace {


uint32_t ChannelByte(uint32_t word, int shift) { return (word >> shift) & 255u; }

// ---- Hue ----

TEST(ModelLightingHue, FullValueHueTable)
{
    const struct {
        float in[3], out[3];
    } cases[] = {
        {{0, 0, 0}, {1, 1, 1}},             // below the sum bound
        {{0.3f, 0.3f, 0.3f}, {1, 1, 1}},    // grey
        {{2, 0, 0}, {1, 0, 0}},             // pure red
        {{0, 0, 0.5f}, {0, 0, 1}},          // pure blue
        {{1, 0.5f, 0}, {1, 0.5f, 0}},       // red max, green mid
        {{0, 0.5f, 1}, {0, 0.5f, 1}},       // blue max, green mid
        {{0.5f, 1, 0}, {0.5f, 1, 0}},       // green max, red mid
        {{4, 2, 2}, {1, 0.5f, 0.5f}},       // equal mid and min
        {{2, 2, 1}, {1, 1, 0.5f}},          // red = green: green counts as larger
        {{2, 1, 2}, {1, 0.5f, 1}},          // red = blue
    };
    for (const auto &c : cases) {
        float out[3];
        FullValueHue(c.in, out);
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(c.out[k], out[k]) << c.in[0] << "," << c.in[1] << "," << c.in[2] << " channel " << k;
    }
    // On equality the later channel is the max: its value is exactly 1 and
    // the earlier one gets 1 - (1 - 1) s, also 1.
    const float tie[3] = {0.8f, 0.8f, 0.2f};
    float out[3];
    FullValueHue(tie, out);
    EXPECT_EQ(1.0f, out[1]);
    EXPECT_EQ(1.0f, out[0]);
}

// ---- Lighting ----

// Every case runs with the x87 control word at full precision and as a
// device leaves it: the results must not move.
class ModelLighting : public ModelsReleasedTest, public ::testing::WithParamInterface<uint16_t> {
protected:
    void SetUp() override
    {
        ModelsReleasedTest::SetUp();
        savedWord_ = ReadX87ControlWord();
        WriteX87ControlWord(GetParam());
        savedCache_ = new DeviceStateCache(g_DeviceStateCache);
        savedSettings_ = new DrawSettings(g_DrawSettings);
        memset(g_DeviceStateCache.VertexConstants, 0, sizeof g_DeviceStateCache.VertexConstants);
        g_DrawSettings.Lights.Table.DeviceLightCount = 0;
        Mat4SetIdentity(&g_DrawSettings.Transforms.View);
        SetRegister(11, 0.5f, 0.5f, 0.5f, 1.0f);
        SetRegister(12, 1.0f, 1.0f, 1.0f, 1.0f);
        SetRegister(13, 1.0f, 0, 0, 0);
    }
    void TearDown() override
    {
        WriteX87ControlWord(savedWord_);
        g_DeviceStateCache = *savedCache_;
        g_DrawSettings = *savedSettings_;
        delete savedCache_;
        delete savedSettings_;
        ModelsReleasedTest::TearDown();
    }
    static void SetRegister(int r, float x, float y, float z, float w)
    {
        const float v[4] = {x, y, z, w};
        memcpy(g_DeviceStateCache.VertexConstants[r], v, sizeof v);
    }
    // Light j with diffuse Ld, specular Ls and ambient La products (grey)
    // and attenuation a0 = 1.
    static D3DLIGHT9 &AddLight(D3DLIGHTTYPE type, float ld, float ls, float la)
    {
        const int j = g_DrawSettings.Lights.Table.DeviceLightCount++;
        D3DLIGHT9 &l = g_DeviceStateCache.Lights[j];
        memset(&l, 0, sizeof l);
        l.Type = type;
        const int r = 14 + 7 * j;
        SetRegister(r + 2, ld, ld, ld, 1);
        SetRegister(r + 3, ls, ls, ls, 1);
        SetRegister(r + 4, la, la, la, 1);
        SetRegister(r + 5, 0, 0, 1, 0);
        SetRegister(r + 6, 0, 0, 0, 0);
        return l;
    }
    // One rigid vertex at the origin (or p) with normal +z, lit arrays built.
    ModelTriangleList *OneVertex(int uvSets = 1, int materialKind = 0, Vector3 p = {0, 0, 0}, Vector3 n = {0, 0, 1})
    {
        ModelSpec spec;
        spec.meshes[0].uvSetCount = uvSets;
        spec.meshes[0].vertexCount = 1;
        spec.meshes[0].lists[0].vertexCount = 1;
        spec.meshes[0].lists[0].indices = {0, 0, 0};
        ModelBaseData *base = Base(BuildModelBase(spec));
        ModelTriangleList *list = &base->triangleLists[0];
        list->mesh->material->kind = materialKind;
        list->mesh->useVertexDiffuse = 0;
        list->mesh->useVertexSpecular = 0;
        EXPECT_EQ(1, BuildTriangleListAttributeArray(list));
        uint8_t *block = (uint8_t *)list->attributeArray;
        memcpy(block, &p, 12);
        memcpy(block + 12, &n, 12);
        return list;
    }
    DeviceStateCache *savedCache_ = nullptr;
    DrawSettings *savedSettings_ = nullptr;
    uint16_t savedWord_ = 0;
};

TEST_P(ModelLighting, NoLightsGiveRegisterOnesLargestChannel)
{
    SetRegister(1, 0.25f, 0.75f, 0.5f, 0);
    ModelTriangleList *list = OneVertex();
    LightVerticesInSoftware(list, 0, nullptr);
    const uint8_t *b = (const uint8_t *)list->attributeArray;
    EXPECT_EQ(0.75f, FloatAt(b, 48));
    EXPECT_EQ(0.75f, FloatAt(b, 52));
    EXPECT_EQ(0.0f, FloatAt(b, 64));
    // Hue (1, 1, 1): the material's diffuse bytes (0.5 x 255 = 127).
    EXPECT_EQ(0xFF7F7F7Fu, WordAt(b, 24));
    EXPECT_EQ(0xFFFFFFFFu, WordAt(b, 28));
}

TEST_P(ModelLighting, DirectionalAlongTheNormalAndBehind)
{
    // Light shining down -z onto a +z normal: n = 1.
    AddLight(D3DLIGHT_DIRECTIONAL, 0.5f, 0.0f, 0.125f).Direction = D3DVECTOR{0, 0, -1};
    ModelTriangleList *list = OneVertex();
    LightVerticesInSoftware(list, 0, nullptr);
    const uint8_t *b = (const uint8_t *)list->attributeArray;
    EXPECT_EQ(0.625f, FloatAt(b, 48)); // n Ld + La, grey
    EXPECT_EQ(0xFF7F7F7Fu, WordAt(b, 24)) << "grey sums keep the base colour";
    // From behind: n = 0, the ambient product stays.
    g_DeviceStateCache.Lights[0].Direction = D3DVECTOR{0, 0, 1};
    LightVerticesInSoftware(list, 0, nullptr);
    EXPECT_EQ(0.125f, FloatAt(b, 48));
    EXPECT_EQ(0xFF7F7F7Fu, WordAt(b, 24)) << "no weighted diffuse: hue (1, 1, 1)";
}

TEST_P(ModelLighting, ColouredLightGivesHueAndIntensity)
{
    D3DLIGHT9 &l = AddLight(D3DLIGHT_DIRECTIONAL, 0, 0, 0);
    l.Direction = D3DVECTOR{0, 0, -1};
    SetRegister(14 + 2, 0.8f, 0.4f, 0.0f, 1); // Ld: hue (1, 0.5, 0)
    ModelTriangleList *list = OneVertex();
    LightVerticesInSoftware(list, 0, nullptr);
    const uint8_t *b = (const uint8_t *)list->attributeArray;
    EXPECT_EQ(0.8f, FloatAt(b, 48));
    EXPECT_EQ(127u, ChannelByte(WordAt(b, 24), 16)); // red: 127 x 1
    EXPECT_EQ(63u, ChannelByte(WordAt(b, 24), 8));   // green: 127 x 0.5
    EXPECT_EQ(0u, ChannelByte(WordAt(b, 24), 0));
}

TEST_P(ModelLighting, PointAndSpotAttenuationAndCone)
{
    // Point light 2 above the vertex, a0 = 4 only: a = 1/4, n = 1.
    D3DLIGHT9 &l = AddLight(D3DLIGHT_POINT, 1.0f, 0.0f, 0.5f);
    l.Position = D3DVECTOR{0, 0, 2};
    SetRegister(14 + 5, 0, 0, 4.0f, 0);
    ModelTriangleList *list = OneVertex();
    LightVerticesInSoftware(list, 0, nullptr);
    const uint8_t *b = (const uint8_t *)list->attributeArray;
    EXPECT_EQ(0.375f, FloatAt(b, 48)); // (1 + 0.5) / 4
    // As a spot: L = (0, 0, -1) and the direction (0, 0, -c) give rho = c
    // exactly; c on phi's bound gives 0, on theta's 1, between them the
    // linear part.
    l.Type = D3DLIGHT_SPOT;
    l.Theta = 0.5f;
    l.Phi = 1.5f;
    float sine, cosHalfTheta, cosHalfPhi;
    SinCosFloat(l.Theta / 2.0f, &sine, &cosHalfTheta);
    SinCosFloat(l.Phi / 2.0f, &sine, &cosHalfPhi);
    const float mid = (cosHalfTheta + cosHalfPhi) * 0.5f;
    const struct {
        float rho, cone;
    } cones[] = {{cosHalfPhi, 0.0f}, {cosHalfTheta, 1.0f}, {1.0f, 1.0f}, {cosHalfPhi - 0.01f, 0.0f},
                 {mid, (mid - cosHalfPhi) / (cosHalfTheta - cosHalfPhi)}};
    for (const auto &c : cones) {
        l.Direction = D3DVECTOR{0, 0, -c.rho};
        LightVerticesInSoftware(list, 0, nullptr);
        EXPECT_FLOAT_EQ(0.375f * c.cone, FloatAt(b, 48)) << c.rho;
    }
    l.Direction = D3DVECTOR{0, 0, -cosHalfPhi};
    LightVerticesInSoftware(list, 0, nullptr);
    EXPECT_EQ(0.0f, FloatAt(b, 48)) << "exactly 0 on phi's bound";
}

TEST_P(ModelLighting, SpecularAlongTheReflectionAndNegativeDot)
{
    // Eye at the origin looking down +z; vertex at z = 5 with normal -z;
    // a directional light shining +z: H = normalise(V - L) = (0, 0, -1) so
    // N . H = 1 and s = 1 whatever the power.
    SetRegister(13, 7.0f, 0, 0, 0);
    AddLight(D3DLIGHT_DIRECTIONAL, 0, 0.5f, 0).Direction = D3DVECTOR{0, 0, 1};
    ModelTriangleList *list = OneVertex(1, 0, Vector3{0, 0, 5}, Vector3{0, 0, -1});
    LightVerticesInSoftware(list, 0, nullptr);
    const uint8_t *b = (const uint8_t *)list->attributeArray;
    EXPECT_EQ(0.5f, FloatAt(b, 64));
    EXPECT_EQ(0.5f, FloatAt(b, 68));
    // Normal turned away: N . H = -1, the power of a negative gives 0.
    const Vector3 away = {0, 0, 1};
    memcpy((uint8_t *)list->attributeArray + 12, &away, 12);
    LightVerticesInSoftware(list, 0, nullptr);
    EXPECT_EQ(0.0f, FloatAt(b, 64));
}

TEST_P(ModelLighting, ToonModeClampsAndCarriesIntensity)
{
    AddLight(D3DLIGHT_DIRECTIONAL, 0.5f, 3.0f, 0.25f).Direction = D3DVECTOR{0, 0, -1};
    SetRegister(1, 0.0f, 0.0f, 0.0f, 0);
    ModelTriangleList *list = OneVertex(1, 2, Vector3{0, 0, -5}, Vector3{0, 0, 1});
    const float marker = 42.0f;
    memcpy((uint8_t *)list->attributeArray + 64, &marker, 4);
    LightVerticesInSoftware(list, 0, nullptr);
    const uint8_t *b = (const uint8_t *)list->attributeArray;
    EXPECT_EQ(1.0f, FloatAt(b, 48)); // I = n
    EXPECT_EQ(42.0f, FloatAt(b, 64)) << "toon mode leaves the second pair";
    // Diffuse: T x 127 + A x 255 = 63.5 + 63.75 -> 127.
    EXPECT_EQ(0xFF7F7F7Fu, WordAt(b, 24));
    // Specular: s = 1, S = 3 x 1 over 1: 3 x 255 clamps to 255.
    EXPECT_EQ(0xFFFFFFFFu, WordAt(b, 28));
    // Emissive pushes the diffuse sum past the byte: clamped to 254.
    SetRegister(1, 2.0f, 2.0f, 2.0f, 0);
    LightVerticesInSoftware(list, 0, nullptr);
    EXPECT_EQ(0xFFFEFEFEu, WordAt(b, 24));
}

TEST_P(ModelLighting, VertexColoursOnlyWhenTheMeshAsksForThem)
{
    ModelTriangleList *list = OneVertex();
    const uint32_t vertexDiffuse = 0x80402010u, vertexSpecular = 0x10203040u;
    memcpy(list->mesh->vertices + 8, &vertexDiffuse, 4);
    memcpy(list->mesh->vertices + 12, &vertexSpecular, 4);
    const uint8_t *b = (const uint8_t *)list->attributeArray;
    LightVerticesInSoftware(list, 0, nullptr);
    EXPECT_EQ(0xFF7F7F7Fu, WordAt(b, 24));
    EXPECT_EQ(0xFFFFFFFFu, WordAt(b, 28));
    list->mesh->useVertexDiffuse = 1;
    list->mesh->useVertexSpecular = 1;
    LightVerticesInSoftware(list, 0, nullptr);
    EXPECT_EQ(vertexDiffuse, WordAt(b, 24));
    EXPECT_EQ(vertexSpecular, WordAt(b, 28));
}

TEST_P(ModelLighting, TransformAndNormalise)
{
    // The normal (0, 0, 4) is turned to -z by the transform; with
    // normalise it has length 1 and the light along +z gives n = 1.
    AddLight(D3DLIGHT_DIRECTIONAL, 0.25f, 0, 0).Direction = D3DVECTOR{0, 0, 1};
    ModelTriangleList *list = OneVertex(1, 0, Vector3{0, 0, 0}, Vector3{0, 0, 4});
    Matrix4 flip;
    Mat4SetIdentity(&flip);
    flip.m[10] = -1.0f;
    flip.m[14] = 3.0f;
    const uint8_t *b = (const uint8_t *)list->attributeArray;
    LightVerticesInSoftware(list, 0, &flip);
    EXPECT_EQ(1.0f, FloatAt(b, 48)) << "unnormalised: n = 4";
    LightVerticesInSoftware(list, 1, &flip);
    EXPECT_EQ(0.25f, FloatAt(b, 48));
    LightVerticesInSoftware(list, 1, nullptr);
    EXPECT_EQ(0.0f, FloatAt(b, 48)) << "untransformed it faces away";
    // The block itself keeps the untransformed values.
    EXPECT_EQ(4.0f, FloatAt(b, 20));
}

TEST_P(ModelLighting, ListWithoutUvSetsKeepsItsNeighbour)
{
    AddLight(D3DLIGHT_DIRECTIONAL, 0.5f, 0.5f, 0).Direction = D3DVECTOR{0, 0, -1};
    ModelSpec spec;
    spec.meshes[0].uvSetCount = 0;
    spec.meshes[0].vertexCount = 2;
    spec.meshes[0].lists[0].vertexCount = 2;
    spec.meshes[0].lists[0].indices = {0, 1, 1};
    ModelTriangleList *list = &Base(BuildModelBase(spec))->triangleLists[0];
    ASSERT_EQ(1, BuildTriangleListAttributeArray(list));
    const int size = list->attributeBlockSize;
    ASSERT_GE(size, 72);
    uint8_t *b = (uint8_t *)list->attributeArray;
    std::vector<uint8_t> second(b + size, b + size + 24);
    LightVerticesInSoftware(list, 0, nullptr);
    EXPECT_EQ(0, memcmp(second.data(), b + size, 24)) << "vertex 1's position and normal";
}

// The same bits whatever the x87 precision a device leaves.
TEST_P(ModelLighting, SameBitsAtLoweredX87Precision)
{
    SetRegister(1, 0.1f, 0.2f, 0.3f, 0);
    SetRegister(13, 13.5f, 0, 0, 0);
    D3DLIGHT9 &spot = AddLight(D3DLIGHT_SPOT, 0.7f, 0.3f, 0.1f);
    spot.Position = D3DVECTOR{1.3f, 2.1f, -3.7f};
    spot.Direction = D3DVECTOR{-0.2f, -0.5f, 0.84f};
    spot.Theta = 0.7f;
    spot.Phi = 1.9f;
    SetRegister(14 + 5, 0, 0, 0.3f, 0.11f);
    SetRegister(14 + 6, 0.013f, 0, 0, 0);
    AddLight(D3DLIGHT_DIRECTIONAL, 0.4f, 0.6f, 0.05f).Direction = D3DVECTOR{0.3f, -0.9f, 0.3f};
    AddLight(D3DLIGHT_POINT, 0.9f, 0.8f, 0.2f).Position = D3DVECTOR{-4, 1, 2};
    Mat4SetIdentity(&g_DrawSettings.Transforms.View);
    g_DrawSettings.Transforms.View.m[14] = 9.0f;
    g_DrawSettings.Transforms.View.m[1] = 0.3f;
    for (int kind : {0, 2}) {
        ModelSpec spec;
        spec.meshes[0].vertexCount = 6;
        spec.meshes[0].lists[0].vertexCount = 6;
        spec.seed = 7;
        ModelTriangleList *list = &Base(BuildModelBase(spec))->triangleLists[0];
        list->mesh->material->kind = kind;
        ASSERT_EQ(1, BuildTriangleListAttributeArray(list));
        const size_t bytes = (size_t)list->attributeBlockSize * list->vertexCount;
        const std::vector<uint8_t> start((uint8_t *)list->attributeArray, (uint8_t *)list->attributeArray + bytes);
        auto run = [&](uint16_t word) {
            memcpy(list->attributeArray, start.data(), bytes);
            const uint16_t saved = ReadX87ControlWord();
            WriteX87ControlWord(word);
            LightVerticesInSoftware(list, 1, nullptr);
            WriteX87ControlWord(saved);
            return std::vector<uint8_t>((uint8_t *)list->attributeArray, (uint8_t *)list->attributeArray + bytes);
        };
        const std::vector<uint8_t> full = run(0x037F), lowered = run(0x007F);
        EXPECT_EQ(full, lowered) << kind;
        EXPECT_NE(start, full);
        bool someSpecular = false;
        for (int i = 0; i < list->vertexCount; ++i)
            someSpecular |= kind == 0 && FloatAt(full.data(), (size_t)list->attributeBlockSize * i + 64) > 0.0f;
        EXPECT_TRUE(kind != 0 || someSpecular);
        ReleaseAllModels();
    }
}

INSTANTIATE_TEST_SUITE_P(X87, ModelLighting, ::testing::Values((uint16_t)0x037F, (uint16_t)0x007F));

} // namespace
