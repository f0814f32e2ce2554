// Polling a condition that another thread makes true, with a limit, so
// that a test fails instead of hanging.
#pragma once

#include <windows.h>

namespace VornelTest {

// True as soon as the condition holds; false once the time is up.
template <typename Condition> bool WaitUntil(Condition condition, DWORD milliseconds = 5000)
{
    DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > milliseconds)
            return false;
        Sleep(1);
    }
    return true;
}

} // namespace VornelTest
