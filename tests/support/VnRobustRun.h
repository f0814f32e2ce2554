// What the robustness programs (bench/ of sound and movie) share: the case
// under way, kept as robust-case.bin when the process crashes, and the
// fixture files read whole. Header only: the sound program links no support
// library.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <stdint.h>
#include <string>
#include <vector>

namespace VnRobustRun {

// The case under way: its family, its number (-1 between cases) and input.
struct CaseUnderWay {
    volatile LONG number = -1;
    const char *family = "";
    std::vector<uint8_t> input;
};
inline CaseUnderWay &Current()
{
    static CaseUnderWay current;
    return current;
}

inline void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (h != INVALID_HANDLE_VALUE && !bytes.empty())
        WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(h);
}

inline void KeepInput() { WriteBytes("robust-case.bin", Current().input); }

// An exception no one handles: the case is named and kept, the process ends (3).
inline LONG WINAPI OnCrash(EXCEPTION_POINTERS *e)
{
    printf("CRASH %s case %ld: exception 0x%08lX at %p\n", Current().family, Current().number,
           e->ExceptionRecord->ExceptionCode, e->ExceptionRecord->ExceptionAddress);
    KeepInput();
    fflush(stdout);
    ExitProcess(3);
}

// A fixture read whole; a missing one ends the run (2).
inline std::vector<uint8_t> ReadFixture(const std::string &path)
{
    std::vector<uint8_t> b;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        printf("missing fixture %s\n", path.c_str());
        exit(2);
    }
    DWORD size = GetFileSize(h, nullptr), got = 0;
    b.resize(size);
    ReadFile(h, b.data(), size, &got, nullptr);
    CloseHandle(h);
    return b;
}

} // namespace VnRobustRun
