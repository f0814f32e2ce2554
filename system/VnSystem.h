// Vornel system: engine entry points and lock, system record and settings, clocks, main window, message pump
#pragma once

#include "core/VnCore.h"

namespace Vornel {

// ---- System record, settings, engine lock, entry points, clocks (core-spine work) ----

// ---- Start-up and shut-down sequences, main window, window procedure, message pump, cursor (window work) ----

} // namespace Vornel
