// Vornel images: BASEIMAGE and pixel formats, conversion, DXT, DIBs, soft images, image loaders
#pragma once

#include "core/VnCore.h"

namespace Vornel {

// ---- Base images, pixel formats, conversion, operations, DXT, DIBs, soft images (base-image work) ----

// ---- Image loaders (loader work) ----

} // namespace Vornel
