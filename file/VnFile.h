// Vornel file access: operation table, streams, VNA archives, disk files, path helpers
#pragma once

#include "core/VnCore.h"

namespace Vornel {

// ---- File access (file work) ----

} // namespace Vornel
