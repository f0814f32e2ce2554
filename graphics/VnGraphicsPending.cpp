// Graphics services whose parts are not built yet: movie frames, the
// rotated software blit and model vertex buffers answer as absent
// (nothing made, nothing drawn).
#include "font/VnFont.h"
#include "graphics/VnGraphicsInternal.h"
#include "system/VnSystem.h"

namespace Vornel {

// Movie frames.
void CopyMovieFrameToImage(MovieRecord *, int) {}

// Rotated software blit: nothing drawn yet.
void RasterBlitImageRotated(MEMIMG *, const MEMIMG *, int32_t, int32_t, float, float, int, int, const MEMIMG *) {}

// Models.
int FreeAllModelVertexBuffers() { return 0; }

} // namespace Vornel
