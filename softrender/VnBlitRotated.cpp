// Rotated blit: not drawn yet (its only caller, the software rotated-image
// adapter, has no caller either).
#include "softrender/VnSoftRender.h"

namespace Vornel {

void RasterBlitImageRotated(MEMIMG *, const MEMIMG *, int32_t, int32_t, float, float, int, int, const MEMIMG *) {}

} // namespace Vornel
