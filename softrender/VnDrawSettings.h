// The engine's draw state: the record the software kernels read at every
// call and every draw of the graphics layer reads too. It lives with the
// kernels, its lowest reader; the graphics layer owns its setters.
#pragma once

#include "core/VnCore.h"

#include <windows.h>
#include <d3d9.h>

namespace Vornel {

// Blend modes of the draw state. The software kernels draw 0-4, 10 and 11.
enum BlendMode {
    BLENDMODE_NONE = 0,
    BLENDMODE_ALPHA = 1,
    BLENDMODE_ADD = 2,
    BLENDMODE_SUB = 3,
    BLENDMODE_MUL = 4,
    BLENDMODE_ADD_ALT = 5,
    BLENDMODE_NONE_ALT = 6,
    BLENDMODE_UNDEFINED = 7,
    BLENDMODE_KEEP_TARGET = 8,
    BLENDMODE_SUB_ALT = 9,
    BLENDMODE_INVSRC = 10,
    BLENDMODE_MUL_ALPHA = 11,
};

// Run after a device rebuild to refill image pixels; null runs the default.
typedef void (*ImageRestoreHandler)();

struct CameraSettings {
    float ViewportScale;
    int32_t ProjectionKind; // 0 perspective, 1 orthographic, 2 the caller's matrix
    float Near, Far;
    float AspectFactor;
    float FieldOfView;      // radians
    float OrthoSize;
    Matrix4 Projection;
};

// Settings for images created afterwards (first part).
struct ImageCreateOptions {
    int32_t BitDepth;      // 0: by screen depth
    int32_t Drawable;
    int32_t DrawableAlpha; // no setter
    int32_t BlankImageAlpha;
    int32_t AlphaTest;
    int32_t SpareFlag;
    int32_t BlendImage;    // no setter
    int32_t WriteOnly;
    int32_t ColorFromPixel; // no setter
};

// Settings for images created afterwards (second part).
struct ImageTransparencyOptions {
    uint32_t TransparentColor; // 0x00RRGGBB
    int32_t TransparentToAlphaSuppressed;
    int32_t TransparentToAlpha; // no setter
};

struct TransformSettings {
    int32_t WorldChanged;
    Matrix4 World;
    int32_t ViewChanged;
    Matrix4 View;
    int32_t ProjectionChanged;
    Matrix4 StoredProjection;
    Matrix4 Screen;
    Matrix4 DrawArea, DrawAreaInverse;
    int32_t CombinedValid;
    Matrix4 WorldViewProjScreen;
    Matrix4 ViewProjScreen;
    Matrix4 Billboard;
    int32_t InverseValid[2]; // of the lazily computed inverses
};

struct LightRecord {
    int32_t Check;
    int32_t Handle;
    D3DLIGHT9 Light;
    int32_t DeviceIndex; // -1 none
    int32_t Enabled;
    int32_t Changed;
};

const int32_t LIGHT_SLOT_COUNT = 4096;

struct LightTable {
    LightRecord *Records[LIGHT_SLOT_COUNT];
    int32_t LiveCount;
    int32_t UsedLength;
    int32_t CheckCounter;
    int32_t DeviceLightCount;
    int32_t LastDeviceIndex;
    int32_t LightsChanged;
    int32_t DeviceRebuilt;
    int32_t DefaultLight; // -1 after graphics end
};

struct LightSettings {
    int32_t LightingOff;
    int32_t MaterialChanged;
    D3DMATERIAL9 Material;
    int32_t DiffuseFromMaterial, SpecularFromMaterial;
    LightTable Table;
};

// The whole current draw state. The software kernels read it at every call
// and never write it; the graphics front-end owns the setters.
struct DrawSettings {
    ImageRestoreHandler RestoreHandler; // kept by the reset
    int32_t DrawTarget;       // -2 back buffer, -4 front buffer, or an image handle
    int32_t DrawOffsetX, DrawOffsetY;
    RECT DrawArea;            // inside the target; right and bottom exclusive
    float DrawAreaF[4];
    int32_t TargetWidth, TargetHeight;
    CameraSettings Camera;
    int32_t DepthTest2D, DepthWrite2D, DepthCompare2D, DepthBias2D;
    int32_t DepthTest3D, DepthWrite3D, DepthCompare3D, DepthBias3D;
    int32_t FillMode;
    int32_t CullMode;
    int32_t TextureAddress[3][8]; // U, V, W of stages 0 to 7; 3 = clamp
    int32_t FogOn;
    int32_t FogMode;
    uint32_t FogColor;
    float FogStart, FogEnd;
    float Z2D;
    int32_t FilterMode;       // 0 nearest, 1 bilinear, 2 anisotropic
    int32_t Anisotropy;
    int32_t BlendMode;        // a BlendMode value, stored without a range test
    int32_t BlendParam;       // 0 to 255
    int32_t BlendImage;       // image handle of the blend image, -1 none
    int32_t BlendBorderParam, BlendBorderRange; // 0 to 255; shape the tone table
    int32_t BlendImageOffsetX, BlendImageOffsetY;
    int32_t SpecularOff;
    uint32_t BrightColor;     // 0x00RRGGBB; 0xFFFFFF means no change
    ImageCreateOptions Options;
    int32_t VBlankWaitOff;        // kept by the reset
    int32_t VBlankWaitRequested;  // kept by the reset
    // Doubling flag 2 of 2 (the other is GraphicsDevice::DoubledScreen): the
    // doubling setting, set by SetLowResDoubling and by the 320x240
    // fall-backs of SwitchDisplayMode and ChangeScreenMode. Kept by the reset.
    int32_t LowResDoubling;
    ImageTransparencyOptions Transparency;
    int32_t DrawingSuspended; // nothing sets it
    int32_t EmptyDrawArea;
    TransformSettings Transforms;
    LightSettings Lights;     // kept by the reset
    float ProjectionCenterX, ProjectionCenterY;
};

const int32_t DRAWTARGET_BACK_BUFFER = -2;
const int32_t DRAWTARGET_FRONT_BUFFER = -4;
const uint32_t BRIGHT_COLOR_WHITE = 0x00FFFFFF;

// The draw state after the reset on the default 640 by 480 screen, with the
// back buffer as target and no lights.
constexpr DrawSettings MakeDrawSettingsDefaults()
{
    DrawSettings d{};
    d.DrawTarget = DRAWTARGET_BACK_BUFFER;
    d.DrawArea = RECT{0, 0, 640, 480};
    d.DrawAreaF[2] = 640.0f;
    d.DrawAreaF[3] = 480.0f;
    d.TargetWidth = 640;
    d.TargetHeight = 480;
    d.Camera.ViewportScale = 1.0f;
    d.Camera.Near = 10.0f;
    d.Camera.Far = 10000.0f;
    d.Camera.AspectFactor = 1.0f;
    d.Camera.FieldOfView = 1.0471976f;
    d.Camera.OrthoSize = 1.0f;
    for (int i = 0; i < 4; ++i)
        d.Camera.Projection.m[i * 5] = 1.0f;
    d.DepthCompare2D = 4;
    d.DepthCompare3D = 4;
    d.FillMode = 3;
    for (int a = 0; a < 3; ++a)
        for (int s = 0; s < 8; ++s)
            d.TextureAddress[a][s] = 3;
    d.FogMode = 3;
    d.FogColor = 0xFFFFFFFF;
    d.FogEnd = 1500.0f;
    d.Z2D = 0.2f;
    d.Anisotropy = 1;
    d.BlendImage = -1;
    d.BrightColor = BRIGHT_COLOR_WHITE;
    d.Options.AlphaTest = 1;
    d.Lights.MaterialChanged = 1;
    d.Lights.Material.Diffuse = D3DCOLORVALUE{0.8f, 0.8f, 0.8f, 1.0f};
    d.Lights.Material.Specular = D3DCOLORVALUE{0.8f, 0.8f, 0.8f, 0.0f};
    d.Lights.Material.Power = 20.0f;
    d.Lights.Table.LightsChanged = 1;
    d.Lights.Table.LastDeviceIndex = -1;
    d.Lights.Table.DefaultLight = -1;
    d.ProjectionCenterX = 320.0f;
    d.ProjectionCenterY = 240.0f;
    return d;
}
inline constexpr DrawSettings DRAW_SETTINGS_DEFAULTS = MakeDrawSettingsDefaults();

// The one global draw state.
extern DrawSettings g_DrawSettings;

} // namespace Vornel
