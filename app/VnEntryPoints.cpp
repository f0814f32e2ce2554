// The engine's locked entry points: start-up, shut-down and the pump, each
// under the engine-wide lock, and the wait for a key built on the pump.
#include "app/VnApp.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"
#include "input/VnInput.h"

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

int WaitForInput()
{
    // First every key must be up, so a key held from before does not count.
    while (PumpWindowMessagesLocked() == 0 && CheckAnyInput(7) != 0)
        Sleep(1);
    for (;;) {
        if (PumpWindowMessagesLocked() != 0)
            return 0;
        int code = CheckAnyInput(7);
        if (code != 0)
            return code;
        Sleep(1);
    }
}

} // namespace Vornel
