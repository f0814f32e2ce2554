// Graphics services whose parts are not built yet: shaders, images,
// fonts, models, the device rebuild and presentation answer as absent
// (nothing made, nothing drawn).
#include "font/VnFont.h"
#include "graphics/VnGraphicsInternal.h"
#include "system/VnSystem.h"

namespace Vornel {

// Image draws and movie frames.
void CopyMovieFrameToImage(MovieRecord *, int) {}

// Direct3D image draws, user vertices and the software triangle adapter:
// nothing drawn yet.
int G_D3D_DrawImage(int, int, float, float, ImageRecord *, int, int) { return 0; }
int G_D3D_DrawImageStretched(int, int, int, int, float, float, float, float, ImageRecord *, int, int) { return 0; }
int G_D3D_DrawVertices2D(const TexVertex2D *, int, int, ImageRecord *, int) { return 0; }
int SoftDrawTexturedTri(const TriangleVertex *, ImageRecord *, int, ColorValue) { return 0; }

// Fonts.
int SetupFontSystem() { return 0; }
int ReleaseAllFonts() { return 0; }
int GetDefaultFontSize(int *, int *) { return -1; }
int SetDefaultFontSizeAndThickness(int, int) { return 0; }

// Models.
int FreeAllModelVertexBuffers() { return 0; }

// Font rebuild after a device rebuild (the font part's, once it lands).
int RebuildAllFonts() { return 0; }

} // namespace Vornel
