// Vornel software renderer: MEMIMG, blend and tone tables, primitive kernels, image blits
#pragma once

#include "core/VnCore.h"

namespace Vornel {

// ---- Memory images, tables, primitive kernels (primitives work) ----

// ---- Unscaled image blit (blit work) ----

} // namespace Vornel
