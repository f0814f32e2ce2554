// Vornel graphics: device, front-end draw state and services
#pragma once

#include "core/VnCore.h"

namespace Vornel {

// ---- Device and front-end services used by the system (core-spine work; placeholders until graphics is built) ----

// ---- DrawSettings and its defaults (primitives work) ----

} // namespace Vornel
