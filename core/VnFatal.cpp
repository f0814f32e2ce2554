// Fatal stop: the one way out when the engine cannot go on.
#include "core/VnCore.h"
#include "core/VnCoreInternal.h"

#include <stdarg.h>
#include <stdio.h>

namespace Vornel {

FatalStopHooks g_FatalStopHooks;

void AbortWithLog(const char *text)
{
    AppendLog(text);
    AppendLog("\n");
    if (g_FatalStopHooks.RunShutdown != nullptr)
        g_FatalStopHooks.RunShutdown();
    // Disposed without waiting: the lock may still be held by this thread.
    DisposeEngineLock();
    ExitProcess(0xFFFFFFFFu);
}

void AbortWithLogFormat(const char *format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0)
        buffer[0] = '\0';
    AbortWithLog(buffer);
}

} // namespace Vornel
