// Vornel movie player
#pragma once

#include "core/VnCore.h"

namespace Vornel {

// ---- Services used by the system (core-spine work; placeholders until the subsystem is built) ----

} // namespace Vornel
