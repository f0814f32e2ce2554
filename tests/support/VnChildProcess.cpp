/*
 * Starts this executable again as a child filtered to one test. The requested environment
 * variables are set only around process creation, so the child inherits them and we do not keep
 * them. It then waits up to a time limit, calling an optional callback between short waits, and
 * terminates a child that is still running at the limit. ChildVariable reads such a variable back
 * inside the child.
 */
#include "VnChildProcess.h"

namespace VornelTest {

DWORD RunTestChild(const char *filter, const std::string &folder, ChildVariables variables, DWORD timeoutMs,
                   void (*whileWaiting)())
{
    char exe[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, exe, sizeof(exe));
    // A zero length means the call failed, and a length equal to the buffer means the path was cut
    // short; either way no child is started.
    if (length == 0 || length >= sizeof(exe))
        return CHILD_NOT_STARTED;
    std::string command = std::string("\"") + exe + "\" --gtest_filter=" + filter;
    // The child inherits our environment: set its variables for the moment
    // of creation only.
    for (const auto &variable : variables)
        SetEnvironmentVariableA(variable.first, variable.second.c_str());
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessA may modify the command line, hence the writable &command[0]; an empty folder
    // keeps the caller's current directory.
    BOOL made = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                               folder.empty() ? nullptr : folder.c_str(), &startup, &process);
    for (const auto &variable : variables)
        SetEnvironmentVariableA(variable.first, nullptr);
    if (!made)
        return CHILD_NOT_STARTED;

    DWORD started = GetTickCount();
    DWORD waited;
    // Without a callback a single wait covers the whole limit; with one, 10 ms waits let the
    // callback run between them until the child ends or the limit passes.
    DWORD step = whileWaiting ? 10 : timeoutMs;
    while ((waited = WaitForSingleObject(process.hProcess, step)) == WAIT_TIMEOUT &&
           GetTickCount() - started < timeoutMs) {
        if (whileWaiting)
            whileWaiting();
    }
    // Any wait result other than the child's exit, including the limit passing, reports
    // CHILD_KILLED.
    DWORD code = CHILD_KILLED;
    if (waited == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, CHILD_KILLED); // a hung child must not outlive the test
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

std::string ChildVariable(const char *name)
{
    char value[MAX_PATH];
    DWORD n = GetEnvironmentVariableA(name, value, sizeof(value));
    // An unset variable and one longer than the buffer both give an empty string.
    return (n == 0 || n >= sizeof(value)) ? std::string() : std::string(value);
}

} // namespace VornelTest
