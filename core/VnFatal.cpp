// Fatal stop: the one way out when the engine cannot go on.
#include "app/VnApp.h"
#include "core/VnCore.h"
#include "core/VnSystemState.h"

#include <stdarg.h>
#include <stdio.h>

namespace Vornel {

void AbortWithLog(const char *text)
{
    AppendLog(text);
    AppendLog("\n");
    RunShutdownSequence();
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
