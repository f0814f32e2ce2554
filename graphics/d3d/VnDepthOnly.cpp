// Depth switches of the draw state and the depth-only drawing bracket:
// draws that write depth everywhere and change no colour.
#include "graphics/VnGraphicsInternal.h"

namespace Vornel {

namespace {

// Flushes the batch before a changed value takes effect.
int StoreDepthValue(int32_t *first, int32_t *second, int value)
{
    // Equal values return at once, so repeated calls cost no flush; otherwise the batch is flushed
    // before either field changes, so queued draws are sent under the settings they were queued
    // with.
    if (*first == value && (second == nullptr || *second == value))
        return 0;
    FlushDrawBatch();
    *first = value;
    if (second != nullptr)
        *second = value;
    return 0;
}

} // namespace

int SetDrawDepthWrite(int flag)
{
    DrawSettings &d = g_DrawSettings;
    // These 2D setters write the 3D field as well; only the two 3D setters below change a single
    // field.
    return StoreDepthValue(&d.DepthWrite2D, &d.DepthWrite3D, flag);
}

int SetDrawDepthCompare(int function)
{
    DrawSettings &d = g_DrawSettings;
    return StoreDepthValue(&d.DepthCompare2D, &d.DepthCompare3D, function);
}

int SetDrawDepthWrite3D(int flag) { return StoreDepthValue(&g_DrawSettings.DepthWrite3D, nullptr, flag); }

int SetDrawDepthCompare3D(int function) { return StoreDepthValue(&g_DrawSettings.DepthCompare3D, nullptr, function); }

int SetDraw2DZ(float z)
{
    g_DrawSettings.Z2D = z;
    return 0;
}

int BeginDepthOnlyDrawing(int farFlag)
{
    const DrawSettings &d = g_DrawSettings;
    DepthOnlySave &s = g_DepthOnlySave;
    // The 3D pair is saved too, because the 2D setters called below overwrite both the 2D and the
    // 3D fields.
    s.Z2D = d.Z2D;
    s.BlendMode = d.BlendMode;
    s.BlendParam = d.BlendParam;
    s.DepthWrite2D = d.DepthWrite2D;
    s.DepthCompare2D = d.DepthCompare2D;
    s.DepthCompare3D = d.DepthCompare3D;
    s.DepthWrite3D = d.DepthWrite3D;
    // Z is 0.9 with farFlag set and 0.0 otherwise; with depth write on and compare always, every
    // pixel drawn stores that depth, while the keep-target blend leaves its colour as it was.
    SetDraw2DZ(farFlag != 0 ? 0.9f : 0.0f);
    SetBlendModeParam(BLENDMODE_KEEP_TARGET, 255);
    SetDrawDepthWrite(1);
    return SetDrawDepthCompare(D3DCMP_ALWAYS);
}

int EndDepthOnlyDrawing()
{
    const DepthOnlySave &s = g_DepthOnlySave;
    // The order matters: these 2D setters put the saved 2D value into both fields, then the two 3D
    // setters at the end restore the 3D values, which may differ from the 2D ones.
    SetDrawDepthCompare(s.DepthCompare2D);
    SetDrawDepthWrite(s.DepthWrite2D);
    SetBlendModeParam(s.BlendMode, s.BlendParam);
    SetDraw2DZ(s.Z2D);
    SetDrawDepthCompare3D(s.DepthCompare3D);
    return SetDrawDepthWrite3D(s.DepthWrite3D);
}

} // namespace Vornel
