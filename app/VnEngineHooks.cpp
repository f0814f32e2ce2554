// The hooks through which the layers below reach the shell and the
// subsystems above them: the pump's per-pass steps, the fatal stop's
// shut-down, the device rebuild, movie images. The layers below only hold
// the pointers; the shell fills them in one place.
#include "app/VnApp.h"
#include "core/VnCoreInternal.h"
#include "system/VnSystemInternal.h"
#include "graphics/VnGraphicsInternal.h"
#include "input/VnInput.h"
#include "movie/VnMovie.h"
#include "network/VnNetwork.h"
#include "sound/VnSound.h"

namespace Vornel {

void InstallEngineHooks()
{
    g_FatalStopHooks.RunShutdown = RunShutdownSequence;

    g_PumpHooks.PollMidi = PollMidiStatus;
    g_PumpHooks.RefreshKeys = RefreshKeyboardState;
    g_PumpHooks.TickPads = TickPadVibration;
    g_PumpHooks.PumpSockets = PumpSocketMessages;
    g_PumpHooks.ProcessTextEntry = ProcessTextEntryInput;
    g_PumpHooks.RefreshMovieOverlays = RefreshMovieOverlays;
    g_PumpHooks.InactiveWaitEnded = NoteInactiveWaitEnd;

    g_WindowHooks.Procedure = MainWindowProc;
    g_WindowHooks.DisposeInactivePicture = DisposeInactivePicture;

    g_DeviceRebuildHooks.Rebuild = RebuildGraphicsDevice;
}

} // namespace Vornel
