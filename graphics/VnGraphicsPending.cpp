// Graphics services whose parts are not built yet: shaders, images, masks,
// fonts, models, the device rebuild and presentation answer as absent
// (nothing made, nothing drawn).
#include "graphics/VnGraphicsInternal.h"
#include "system/VnSystem.h"

namespace Vornel {

// Image draws and movie frames.
void CopyMovieFrameToImage(MovieRecord *, int) {}

// The software triangle adapter:
// nothing drawn yet.
int SoftDrawTexturedTri(const TriangleVertex *, ImageRecord *, int, ColorValue) { return 0; }

// Mask screen.
int ShutdownMaskSurfaces() { return 0; }
int FreeAllMaskHandles() { return 0; }
int ResetMaskScreenUse() { return 0; }
int IsMaskInUse() { return 0; }
int SwitchMaskUse(int) { return -1; }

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
