// Sound services while no sound part exists: start-up fails (the engine
// runs on without sound) and there is nothing to stop.
#include "sound/VnSound.h"

namespace Vornel {

int StartSoundSystem() { return -1; }
int EndSoundSystem() { return -1; }
int StopDirectPlayback() { return 0; }
int PollMidiStatus() { return 0; }
int OnMciNotify() { return 0; }

} // namespace Vornel
