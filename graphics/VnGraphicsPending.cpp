// Graphics services whose parts are not built yet: the device state,
// shaders, images, masks, lights, fonts, models, the device rebuild and
// presentation answer as absent (nothing made, nothing drawn).
#include "graphics/VnGraphicsInternal.h"
#include "system/VnSystem.h"

namespace Vornel {

// Device state and shaders.
int InitDeviceRenderState() { return 0; }
int SetupProgrammableShaders() { return 0; }
int AreProgrammableShadersInUse() { return 0; }
int CreateVertexDeclarations() { return 0; }
int CreateLuminanceVolumeTexture() { return 0; }
int ReleaseVertexDeclarations() { return 0; }
int ReleaseShaderObjects() { return 0; }
int DeleteAllShaderHandles() { return 0; }
int ReleaseShaderPack() { return 0; }
int EndSceneIfBegun() { return 0; }
int UseSubBackBuffer() { return 0; }

// Vertex batch and shader handles.
int FlushVertexBatch() { return HasDirect3DDevice() ? 0 : -1; }
int FlushDrawBatch() { return FlushVertexBatch(); }
int ReleaseShaderHandleShaders() { return 0; }
int RecreateShaderHandleShaders() { return 0; }

// Image draws and movie frames.
void CopyMovieFrameToImage(MovieRecord *, int) {}

// Direct3D draws and the software triangle kernel: nothing drawn.
int G_D3D_DrawImage(int, int, float, float, ImageRecord *, int, int) { return 0; }
int G_D3D_DrawImageStretched(int, int, int, int, float, float, float, float, ImageRecord *, int, int) { return 0; }
int G_D3D_DrawSegment(int, int, int, int, ColorValue) { return 0; }
int G_D3D_FillRect(int, int, int, int, ColorValue) { return 0; }
int G_D3D_FrameRect(int, int, int, int, ColorValue) { return 0; }
int G_D3D_DrawVertices2D(const TexVertex2D *, int, int, ImageRecord *, int) { return 0; }
int SoftDrawTexturedTri(const TriangleVertex *, ImageRecord *, int, ColorValue) { return 0; }
int AssignBlendImage(int image, int, int) { return image == -1 ? 0 : -1; }

// Mask screen.
int ShutdownMaskSurfaces() { return 0; }
int FreeAllMaskHandles() { return 0; }
int ResetMaskScreenUse() { return 0; }
int IsMaskInUse() { return 0; }
int SwitchMaskUse(int) { return -1; }

// Lights.
int RemoveAllLightsButDefault() { return 0; }
int RemoveLight(int) { return -1; }
int AddDirectionalLight(float, float, float) { return -1; }

// Fonts.
int SetupFontSystem() { return 0; }
int ReleaseAllFonts() { return 0; }
int GetDefaultFontSize(int *, int *) { return -1; }
int SetDefaultFontSizeAndThickness(int, int) { return 0; }

// Models.
int FreeAllModelVertexBuffers() { return 0; }

// Device rebuild.
int RebuildGraphicsDevice(int, int, int, int, int) { return 0; }
int OnDeviceLost() { return 0; }
int RunImageRestore() { return 0; }

} // namespace Vornel
