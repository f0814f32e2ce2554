// The hooks through which the layers below reach the shell and the
// subsystems above them: the pump's per-pass steps, the fatal stop's
// shut-down, the device rebuild, movie images. The layers below only hold
// the pointers; the shell fills them in one place.
#include "app/VnApp.h"
#include "core/VnCoreInternal.h"
#include "system/VnSystemInternal.h"
#include "graphics/VnGraphicsInternal.h"

namespace Vornel {

void InstallEngineHooks()
{
    g_FatalStopHooks.RunShutdown = RunShutdownSequence;

    g_WindowHooks.Procedure = MainWindowProc;
    g_WindowHooks.DisposeInactivePicture = DisposeInactivePicture;

    g_DeviceRebuildHooks.Rebuild = RebuildGraphicsDevice;
}

} // namespace Vornel
