// Tests whose subject ends the process run it in a child: this executable
// again, filtered to one child test, with a folder passed in a variable.
#pragma once

#include <windows.h>

#include <string>

namespace VnTest {

// The folder handed to a child, or "" outside a child.
inline std::string ChildFolder(const char *variable)
{
    char folder[MAX_PATH];
    DWORD n = GetEnvironmentVariableA(variable, folder, sizeof(folder));
    return (n == 0 || n >= sizeof(folder)) ? std::string() : std::string(folder);
}

// Runs the test in a child started in the folder: its exit code, 0x7776
// when it could not start, 0x7777 when it outlived the limit.
inline DWORD RunChildTest(const char *test, const char *variable, const std::string &folder, DWORD limitMs)
{
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof(exe));
    std::string command = std::string("\"") + exe + "\" --gtest_filter=" + test;
    SetEnvironmentVariableA(variable, folder.c_str());
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    BOOL made = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                               &process);
    SetEnvironmentVariableA(variable, nullptr);
    if (!made)
        return 0x7776;
    DWORD code = 0x7777;
    if (WaitForSingleObject(process.hProcess, limitMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 0x7777);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

} // namespace VnTest
