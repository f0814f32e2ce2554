// Material stage programs without a device: the stages a material's kind,
// blends, texture factor and blend mode give, and the order in which
// override and user images are chosen. The device calls refuse quietly.
#include "VnModelBuilder.h"
#include "graphics/VnGraphicsInternal.h"
#include "model/VnModelInternal.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vornel;
using namespace VnModelTest;

namespace {

class ModelStages : public ModelsReleasedTest {
protected:
    void SetUp() override
    {
        ModelsReleasedTest::SetUp();
        // TssArgTempSupported is a global device flag that FixedProgramsByKindAndBlend changes per
        // case, so it is saved here and restored in TearDown for later tests.
        savedTemp_ = g_GraphicsDevice.TssArgTempSupported;
        ModelSpec spec;
        spec.textureCount = 2;
        const ModelBaseHandle base = BuildModelBase(spec);
        state_ = &Instance(BuildModelInstance(base))->frameStates[0].meshStates[0];
        InstanceMaterialState &m = state_->material;
        // The material starts as kind 0 with diffuse texture 0, and toon and specular ramp both on
        // texture 1. A mesh blend mode of -1 leaves the choice to the material's defaultBlendMode.
        m.baseMaterial = &Base(base)->materials[0];
        m.baseMaterial->kind = 0;
        m.hasDiffuseTexture = 1;
        m.diffuseTexture = 0;
        m.toonTexture = 1;
        m.specularRampTexture = 1;
        m.defaultBlendMode = 0;
        state_->blendMode = -1;
        // Distinct image numbers let a stage's Texture show which base texture it took: 100 for
        // index 0, 101 for index 1.
        Base(base)->textures[0].image = 100;
        Base(base)->textures[1].image = 101;
        // Zeroing the block gives StageCount and every unused stage field a known start. With a
        // texture factor of 0xFFFFFFFF the fixed programs below get no texture-factor stage, and
        // TextureFactorStageByBlendMode lowers the alpha to get one.
        memset(&block_, 0, sizeof block_);
        block_.TextureFactor = 0xFFFFFFFFu;
    }
    void TearDown() override
    {
        g_GraphicsDevice.TssArgTempSupported = savedTemp_;
        ModelsReleasedTest::TearDown();
    }
    // The stages as "op(arg,arg)/op(arg,arg)" colour then alpha, one per stage.
    std::string Program()
    {
        std::string s;
        for (int i = 0; i < block_.StageCount; ++i) {
            const StageEntry &e = block_.Stages[i];
            // A trailing "T" marks a stage with a positive ResultArg. Every stage ends in a space,
            // so the expected strings do too.
            s += std::to_string(e.ColorOp) + "(" + std::to_string(e.ColorArg1) + "," + std::to_string(e.ColorArg2) +
                 ")/" + std::to_string(e.AlphaOp) + "(" + std::to_string(e.AlphaArg1) + "," +
                 std::to_string(e.AlphaArg2) + ")" + (e.ResultArg > 0 ? "T" : "") + " ";
        }
        return s;
    }
    InstanceMeshState *state_ = nullptr;
    StageStateBlock block_;
    int32_t savedTemp_ = 0;
};

// Every program checked here opens with the diffuse stage and closes with the END stage, whose
// arguments are all -1.
const char *const DIFFUSE = "4(2,0)/4(2,0) ";
const char *const END = "1(-1,-1)/1(-1,-1) ";

TEST_F(ModelStages, FixedProgramsByKindAndBlend)
{
    // temp stands for TssArgTempSupported. With it, kind 1 takes three stages between DIFFUSE and
    // END, and the first writes "T". Without it, kind 1 takes two, with none marked. A toon blend
    // of 5 leaves its stage at op and args -1, while the specular stage after it is still written.
    const struct {
        const char *name;
        int kind, temp, toonBlend, specularBlend;
        std::string program;
    } cases[] = {
        {"plain", 0, 1, 0, 0, std::string(DIFFUSE) + END},
        {"kind 1, temp, blend", 1, 1, 0, 0,
         std::string(DIFFUSE) + "13(2,1)/2(1,1)T 4(2,4)/2(1,1) 16(1,5)/2(5,1) " + END},
        {"kind 1, temp, add", 1, 1, 2, 1, std::string(DIFFUSE) + "4(2,1)/2(1,1)T 4(2,4)/2(1,1) 7(5,1)/2(5,1) " + END},
        {"kind 1, no temp, blend", 1, 0, 0, 0, std::string(DIFFUSE) + "13(2,1)/2(1,1) 13(2,1)/2(1,1) " + END},
        {"kind 1, no temp, add", 1, 0, 0, 1, std::string(DIFFUSE) + "13(2,1)/2(1,1) 7(2,1)/2(1,1) " + END},
        {"kind 2", 2, 1, 0, 0, std::string(DIFFUSE) + "13(2,1)/2(1,1) 7(4,1)/2(1,1) " + END},
        {"kind 2, unknown toon blend", 2, 1, 5, 0, std::string(DIFFUSE) + "-1(-1,-1)/-1(-1,-1) 7(4,1)/2(1,1) " + END},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        state_->material.baseMaterial->kind = c.kind;
        state_->material.toonBlend = c.toonBlend;
        state_->material.specularBlend = c.specularBlend;
        g_GraphicsDevice.TssArgTempSupported = c.temp;
        // One block is reused across cases, and each call rewrites StageCount and the stages from
        // the first. The whole string can then be compared.
        BindMaterialTextures(&block_, state_, 0, 1);
        EXPECT_EQ(c.program, Program());
    }
}

TEST_F(ModelStages, TextureFactorStageByBlendMode)
{
    block_.TextureFactor = 0x80FFFFFFu;
    BindMaterialTextures(&block_, state_, 0, 0);
    EXPECT_EQ(std::string(DIFFUSE) + "2(1,0)/4(1,3) " + END, Program());
    // With the mesh mode at -1, the default blend mode 11 turns the texture-factor stage into
    // 14(1,3)/2(1,0).
    state_->material.defaultBlendMode = 11;
    BindMaterialTextures(&block_, state_, 0, 0);
    EXPECT_EQ(std::string(DIFFUSE) + "14(1,3)/2(1,0) " + END, Program());
    state_->blendMode = 0; // the mesh's own mode comes first
    BindMaterialTextures(&block_, state_, 0, 0);
    EXPECT_EQ(std::string(DIFFUSE) + "2(1,0)/4(1,3) " + END, Program());
    // For this state, the white material stages match the diffuse program with its texture-factor
    // stage.
    BindWhiteMaterialStages(&block_, state_, 0);
    EXPECT_EQ(std::string(DIFFUSE) + "2(1,0)/4(1,3) " + END, Program());
}

TEST_F(ModelStages, ImageChoiceOrder)
{
    ModelInstance *instance = state_->frameState->instance;
    TextureOverride &o = instance->textureOverrides[0];
    ModelTexture &t = *o.texture;
    const struct {
        const char *name;
        int overrideUser, overrideInUse, baseUser;
        uintptr_t image;
    } cases[] = {
        {"base image", 0, 0, 0, 100},
        {"base user image", 0, 0, 1, 300},
        {"override image", 0, 1, 1, 200},
        {"override user image", 1, 1, 1, 400},
    };
    // Images 200, 300 and 400 name their source. The table's order shows the ranking: override
    // user image, then override image (only while inUse), then base user image, then base image
    // 100.
    o.image = 200;
    t.userImage = 300;
    o.userImage = 400;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        o.hasUserImage = c.overrideUser;
        o.inUse = c.overrideInUse;
        t.hasUserImage = c.baseUser;
        BindMaterialTextures(&block_, state_, 0, 0);
        EXPECT_EQ(c.image, block_.Stages[0].Texture);
    }
    // An index outside the base's textures takes the white texture (no
    // graphics here: it cannot be made, and no image number leaks in).
    state_->material.diffuseTexture = 2;
    BindMaterialTextures(&block_, state_, 0, 0);
    // The white texture handle goes through INT_PTR to match the stage's uintptr_t Texture field.
    EXPECT_EQ((uintptr_t)(INT_PTR)GetModelWhiteTexture(), block_.Stages[0].Texture);
    state_->material.hasDiffuseTexture = 0;
    BindMaterialTextures(&block_, state_, 0, 0);
    EXPECT_EQ((uintptr_t)(INT_PTR)GetModelWhiteTexture(), block_.Stages[0].Texture);
}

TEST_F(ModelStages, ShaderPathStageEntries)
{
    state_->material.baseMaterial->kind = 1;
    state_->material.hasExtraTexture = 0;
    // With the third argument 1, kind 1 without an extra texture gives five stages. Stages 3 and 4
    // take texture 101, with texture coordinate indices 3 and 4.
    BindMaterialTextures(&block_, state_, 1, 1);
    EXPECT_EQ(5, block_.StageCount);
    EXPECT_EQ(100u, block_.Stages[0].Texture);
    EXPECT_EQ(101u, block_.Stages[3].Texture);
    EXPECT_EQ(3, block_.Stages[3].TexCoordIndex);
    EXPECT_EQ(101u, block_.Stages[4].Texture);
    EXPECT_EQ(4, block_.Stages[4].TexCoordIndex);
    state_->material.baseMaterial->kind = 0;
    // For kind 0 with an extra texture, the count drops to three, and texture 1's image is in
    // stage 2.
    state_->material.hasExtraTexture = 1;
    state_->material.extraTexture = 1;
    BindMaterialTextures(&block_, state_, 1, 1);
    EXPECT_EQ(3, block_.StageCount);
    EXPECT_EQ(101u, block_.Stages[2].Texture);
    // The white stages keep the same count, with stage 0 on coordinate index 0.
    BindWhiteMaterialStages(&block_, state_, 1);
    EXPECT_EQ(3, block_.StageCount);
    EXPECT_EQ(0, block_.Stages[0].TexCoordIndex);
}

} // namespace
