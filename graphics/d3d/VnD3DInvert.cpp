// Subtractive blending on a device without reverse subtraction: a white
// fill in mode 3 (destination zero, source inverted destination) inverts
// the target, the draw adds to it, and a second inversion leaves
// target - source.
#include "graphics/VnGraphicsInternal.h"

namespace Vornel {

namespace {

// Inverts the rectangle and gives back the bright colour; returns the
// blend parameter the caller's mode keeps.
int InvertRect(const RECT *rect)
{
    const DrawSettings &d = g_DrawSettings;
    const uint32_t bright = d.BrightColor;
    const int param = d.BlendParam;
    SetBrightPacked(0xFFFFFF);
    SetBlendModeParam(BLENDMODE_SUB, 255);
    G_D3D_FillRect(rect->left, rect->top, rect->right, rect->bottom, ColorFromRgb(255, 255, 255));
    SetBrightPacked(bright);
    return param;
}

} // namespace

bool InvertPassesNeeded()
{
    return g_DrawSettings.BlendMode == BLENDMODE_SUB && !g_GraphicsDevice.BlendOpSupported;
}

int BeginInvertPass(const RECT *rect)
{
    SetBlendModeParam(BLENDMODE_ADD_ALT, InvertRect(rect));
    return 0;
}

int EndInvertPass(const RECT *rect)
{
    SetBlendModeParam(BLENDMODE_SUB, InvertRect(rect));
    return 0;
}

} // namespace Vornel
