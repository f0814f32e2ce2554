// Vornel sound
#pragma once

#include "core/VnCore.h"

namespace Vornel {

// ---- Services used by the system (core-spine work; placeholders until the subsystem is built) ----
int StartSoundSystem();
int EndSoundSystem();
int StopDirectPlayback();
int PollMidiStatus();
int OnMciNotify();

} // namespace Vornel
