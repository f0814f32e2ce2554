// The engine's locked entry points: start-up, shut-down and the pump, each
// under the engine-wide lock.
#include "app/VnApp.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

namespace Vornel {

namespace {
// Before main: an engine call made ahead of StartEngine already finds them.
const bool g_HooksInstalled = (InstallEngineHooks(), true);
} // namespace

int StartEngine()
{
    if (g_System.Initialised)
        return 0;
    LockEngineApi();
    int result = RunStartupSequence();
    UnlockEngineApi();
    return result;
}

int ShutdownEngine()
{
    if (!g_System.Initialised)
        return 0;
    LockEngineApi();
    int result = RunShutdownSequence();
    UnlockEngineApi();
    DisposeEngineLock();
    return result;
}

int PumpWindowMessagesLocked()
{
    LockEngineApi();
    int result = PumpWindowMessages();
    UnlockEngineApi();
    return result;
}

} // namespace Vornel
