// Graphics services whose parts are not built yet: shaders, images, masks,
// fonts, models, the device rebuild and presentation answer as absent
// (nothing made, nothing drawn).
#include "graphics/VnGraphicsInternal.h"
#include "system/VnSystem.h"

namespace Vornel {

// Image draws and movie frames.
void CopyMovieFrameToImage(MovieRecord *, int) {}

// Rotated software blit: nothing drawn yet.
void RasterBlitImageRotated(MEMIMG *, const MEMIMG *, int32_t, int32_t, float, float, int, int, const MEMIMG *) {}

// Mask screen.
int ShutdownMaskSurfaces() { return 0; }
int FreeAllMaskHandles() { return 0; }
int ResetMaskScreenUse() { return 0; }
int IsMaskInUse() { return 0; }
int SwitchMaskUse(int) { return -1; }
int CaptureForMaskedDraw(const RECT *) { return 0; }
int ApplyMaskAfterDraw(const RECT *) { return 0; }

// Models.
int FreeAllModelVertexBuffers() { return 0; }

// Device rebuild.
int RebuildGraphicsDevice(int, int, int, int, int) { return 0; }
int OnDeviceLost() { return 0; }
int RunImageRestore() { return 0; }

} // namespace Vornel
