// Clocks, local date and the system information logged at start-up.
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <mmsystem.h>

#include <cpuid.h>
#include <stdio.h>
#include <string.h>
#include <x86intrin.h>

namespace Vornel {

namespace {

const char ENGINE_VERSION_TEXT[] = "1.00";

// value * 1,000,000 / rate without overflow, through the 128-bit helpers.
uint64_t ScaleToMicroseconds(uint64_t value, uint64_t rate)
{
    const uint64_t million = 1000000;
    uint32_t product[4];
    uint64_t result = 0;
    // The product can pass 64 bits once the value exceeds about 1.8e13, hence the 128-bit route.
    // For example, 6,000,000 counts at 3,000,000 per second give 2,000,000 microseconds.
    MultiplyU64To128(&value, &million, product);
    DivideU128ByU64(product, &rate, &result);
    return result;
}

} // namespace

int GetMilliCount(int)
{
    // The mask keeps the result non-negative, and it wraps to 0 about every 24.8 days. The
    // argument is ignored.
    return (int)(timeGetTime() & 0x7FFFFFFFu);
}

uint64_t GetMicroCount(int useCpuCounter)
{
    // The CPU counter is used only when the caller passes 1 and LogProcessor has measured the
    // cycle rate.
    if (g_System.UseCpuCounter && useCpuCounter == 1 && g_System.Initialised && g_System.CpuCyclesPerSecond != 0)
        return ScaleToMicroseconds(__rdtsc(), g_System.CpuCyclesPerSecond);
    // Next comes the performance counter, which TestTimerPrecision can switch off. Otherwise whole
    // milliseconds from timeGetTime are used, so the answer is always a multiple of 1000.
    if (g_System.PerfCounterAvailable && g_System.PerfCounterFrequency > 0) {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        return ScaleToMicroseconds((uint64_t)counter.QuadPart, (uint64_t)g_System.PerfCounterFrequency);
    }
    return (uint64_t)timeGetTime() * 1000u;
}

int GetLocalDate(DateTimeRecord *out)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    SystemTimeToDateTimeRecord(now, out);
    return 0;
}

// Maps platform and version to a code and a name: NT 5.1 gives WindowsXP, and 95 with a
// service-pack text starting with C gives Windows95OSR2. servicePack is read only on the 9x
// branch.
int ClassifyOsVersion(DWORD platform, DWORD major, DWORD minor, const char *servicePack, int *code, char *name,
                      int nameSize)
{
    const char *suffix = nullptr;
    const char *extra = "";
    int newCode = 0;
    if (platform == VER_PLATFORM_WIN32s) {
        suffix = "3.1", newCode = OSVER_WIN31;
    } else if (platform == VER_PLATFORM_WIN32_WINDOWS) {
        if (minor == 0) {
            suffix = "95", newCode = OSVER_WIN95;
            if (servicePack[0] == 'C') extra = "OSR2";
        } else if (minor == 10) {
            suffix = "98", newCode = OSVER_WIN98;
            if (servicePack[0] == 'A') extra = "SE";
        } else if (minor == 90) {
            suffix = "Me", newCode = OSVER_WINME;
        }
    } else if (platform == VER_PLATFORM_WIN32_NT) {
        if (major == 3) suffix = "NT 3.51", newCode = OSVER_NT351;
        else if (major == 4) suffix = "4.0", newCode = OSVER_NT40;
        else if (major == 5 && minor == 0) suffix = "2000", newCode = OSVER_2000;
        else if (major == 5 && minor == 1) suffix = "XP", newCode = OSVER_XP;
        else if (major == 6 && minor == 0) suffix = "Vista", newCode = OSVER_VISTA;
        else if (major == 6 && minor == 1) suffix = "7", newCode = OSVER_WIN7;
    }
    // The name is written even for an unknown version, as plain Windows, while the -1 return
    // leaves *code untouched.
    snprintf(name, (size_t)nameSize, "Windows%s%s", suffix ? suffix : "", extra);
    if (suffix == nullptr)
        return -1;
    *code = newCode;
    return 0;
}

namespace {

void ReadOsVersion(OSVERSIONINFOA *info)
{
    // Zeroed and sized first because GetVersionExA reads dwOSVersionInfoSize. Its result is not
    // checked, so a failed call leaves the fields zeroed.
    memset(info, 0, sizeof(*info));
    info->dwOSVersionInfoSize = sizeof(*info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExA(info);
#pragma GCC diagnostic pop
}

void LogOsLine()
{
    AppendLog("ＯＳ  ");
    OSVERSIONINFOA info;
    ReadOsVersion(&info);
    char name[64];
    // On the 9x platform the high word of the build number holds other data, so only the low word
    // is kept as the build.
    DWORD build = info.dwPlatformId == VER_PLATFORM_WIN32_NT ? info.dwBuildNumber : LOWORD(info.dwBuildNumber);
    // The terminator is forced because the service-pack text goes into %s formats below.
    info.szCSDVersion[sizeof(info.szCSDVersion) - 1] = '\0';
    // Starts from the current code so that an unknown version keeps it.
    int code = g_System.OsVersion;
    ClassifyOsVersion(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion, info.szCSDVersion, &code, name,
                      (int)sizeof(name));
    g_System.OsVersion = code;
    snprintf(g_System.SystemInfoText, sizeof(g_System.SystemInfoText), "%s ( Build %d %s )", name, (int)build,
             info.szCSDVersion);
    AppendLogFormat("%s", g_System.SystemInfoText);
}

void RaiseTimerResolution()
{
    TIMECAPS caps;
    if (timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR)
        timeBeginPeriod(caps.wPeriodMin);
}

void LogProcessor()
{
    // MMX starts cleared and is set again below only when detected.
    g_System.MmxAvailable = 0;
    int level = 0;
    char vendor[13] = "";
    char brand[49] = "";
    unsigned a, b, c, d;
    // __get_cpuid_max does the ID-flag toggle test on 32-bit processors.
    if (__get_cpuid_max(0, nullptr) != 0) {
        // level means: 0 no CPUID, 1 CPUID without MMX, 3 MMX, 4 SSE, 5 SSE2. Each step requires
        // the one before.
        level = 1;
        __cpuid(0, a, b, c, d);
        // The vendor text arrives in EBX, EDX, ECX order, 12 characters in all.
        memcpy(vendor, &b, 4);
        memcpy(vendor + 4, &d, 4);
        memcpy(vendor + 8, &c, 4);
        vendor[12] = '\0';
        __cpuid(1, a, b, c, d);
        // EDX bit 4 reports the time-stamp counter that the calibration below and GetMicroCount
        // read.
        g_System.UseCpuCounter = (d >> 4) & 1;
        if (d & (1u << 23)) {
            level = 3;
            if (d & (1u << 25)) {
                level = 4;
                if (d & (1u << 26))
                    level = 5;
            }
        }
        unsigned ext = __get_cpuid_max(0x80000000u, nullptr);
        // The brand string needs extended leaves up to 0x80000004: three leaves of 16 bytes, 48 in
        // all, terminated here.
        if (ext >= 0x80000004u) {
            unsigned words[12];
            for (unsigned leaf = 0; leaf < 3; ++leaf)
                __cpuid(0x80000002u + leaf, words[leaf * 4], words[leaf * 4 + 1], words[leaf * 4 + 2],
                        words[leaf * 4 + 3]);
            memcpy(brand, words, 48);
            brand[48] = '\0';
        }
    }

    if (g_System.UseCpuCounter) {
        uint64_t start = __rdtsc();
        int begin = GetMilliCount();
        // Busy-waits 100 ms of the millisecond clock while the cycle counter runs.
        while (GetMilliCount() - begin < 100) {
        }
        uint64_t difference = __rdtsc() - start;
        // These are the cycles in a tenth of a second. Times 10 gives cycles per second and times
        // 0.00001 gives MHz, so 300,000,000 cycles give 3,000,000,000 per second, 3000 MHz, logged
        // as 3.00 GHz.
        g_System.CpuSpeedMhz = (int)((double)difference * 0.00001);
        g_System.CpuCyclesPerSecond = difference * 10;
        AppendLogFormat("ＣＰＵ動作速度：大体%.2fGHz", g_System.CpuSpeedMhz * 0.001);
    }

    if (level == 0) {
        AppendLog("ＣＰＵＩＤ命令は使えません\n");
    } else if (level == 1) {
        AppendLog("ＭＭＸは使えません\n");
    } else {
        AppendLog("ＭＭＸ命令を使用します\n");
        g_System.MmxAvailable = 1;
        if (level >= 4) {
            AppendLog("ＳＳＥ命令が使用可能です\n");
            g_System.SseAvailable = 1;
        }
        if (level >= 5) {
            AppendLog("ＳＳＥ２命令が使用可能です\n");
            g_System.Sse2Available = 1;
        }
    }

    if (level > 0) {
        AppendLog("ＣＰＵベンダ：");
        AppendLog(vendor);
        AppendLog("\n");
        // The brand line and CpuName are set only when the brand string was read.
        if (brand[0] != '\0') {
            AppendLogFormat("ＣＰＵ名：%s", brand);
            snprintf(g_System.CpuName, sizeof(g_System.CpuName), "%s", brand);
        }
    }
}

} // namespace

bool IsRunningUnderWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // Looks up an ntdll export that Wine provides; its presence is taken to mean the program runs
    // under Wine.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

int LogSystemInfo()
{
    AppendLog("システムの情報を出力します\n");
    IndentLog();
    AppendLogFormat("ＶＮライブラリ Ver%s", ENGINE_VERSION_TEXT);
    // The OS line runs first because it sets g_System.OsVersion, which LogPhysicalMemory reads.
    LogOsLine();
    g_System.DirectXVersion = 0x70000;
    // Raised before LogProcessor, so its 100 ms calibration loop reads timeGetTime at the finer
    // period.
    RaiseTimerResolution();
    LogProcessor();
    UnindentLog();
    return 0;
}

int LogPhysicalMemory()
{
    typedef BOOL(WINAPI * StatusExFunc)(LPMEMORYSTATUSEX);
    char line[64];
    // GlobalMemoryStatusEx is looked up at run time, and only from Windows 2000 on. A failed
    // lookup or call leaves the totals to the fallback below.
    if (g_System.OsVersion >= OSVER_2000) {
        HMODULE kernel = GetModuleHandleA("Kernel32.dll");
        StatusExFunc statusEx =
            kernel ? (StatusExFunc)(void *)GetProcAddress(kernel, "GlobalMemoryStatusEx") : nullptr;
        MEMORYSTATUSEX status;
        memset(&status, 0, sizeof(status));
        status.dwLength = sizeof(status);
        if (statusEx != nullptr && statusEx(&status)) {
            g_System.PhysMemTotal = status.ullTotalPhys;
            g_System.PhysMemAvailable = status.ullAvailPhys;
        }
    }
    // The fallback runs when the total is still zero and uses the older call with its narrower
    // size fields.
    if (g_System.PhysMemTotal == 0) {
        MEMORYSTATUS status;
        memset(&status, 0, sizeof(status));
        status.dwLength = sizeof(status);
        GlobalMemoryStatus(&status);
        g_System.PhysMemTotal = status.dwTotalPhys;
        g_System.PhysMemAvailable = status.dwAvailPhys;
    }
    AppendLogFormat("メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", g_System.PhysMemTotal / 1048576.0,
                    g_System.PhysMemAvailable / 1048576.0);
    // Also sends the free memory in MB to the debugger output.
    snprintf(line, sizeof(line), "%.2fMB\n", g_System.PhysMemAvailable / 1048576.0);
    OutputDebugStringA(line);
    return 0;
}

int TestTimerPrecision()
{
    if (!g_System.PerfCounterAvailable)
        return 0;
    AppendLog("タイマーの精度を検査します\n");
    DWORD startTime = timeGetTime();
    DWORD lastTime = startTime;
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    LONGLONG lastCounter = counter.QuadPart;
    int timerChanges = 0, counterChanges = 0;
    // Samples both clocks until a message pump returns non-zero, either clock has changed 60
    // times, or a second of timeGetTime has passed.
    while (PumpWindowMessages() == 0 && timerChanges < 60 && counterChanges < 60) {
        QueryPerformanceCounter(&counter);
        if (counter.QuadPart != lastCounter) {
            ++counterChanges;
            lastCounter = counter.QuadPart;
        }
        DWORD now = timeGetTime();
        if (now != lastTime) {
            ++timerChanges;
            lastTime = now;
        }
        if (now - startTime >= 1000)
            break;
    }
    AppendLogFormat("精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", timerChanges,
                    counterChanges);
    AppendLog(" ");
    // A performance counter that changed less often than the millisecond timer is dropped, so
    // GetMicroCount falls back to timeGetTime.
    if (counterChanges < timerChanges) {
        TIMECAPS caps;
        // Preset to 1 so the logged resolution reads 1 ms if timeGetDevCaps fails.
        caps.wPeriodMin = 1;
        timeGetDevCaps(&caps, sizeof(caps));
        AppendLogFormat("マルチメディアタイマーを使用します タイマー分解能 : %d.00 ms ", (int)caps.wPeriodMin);
        g_System.PerfCounterAvailable = 0;
    } else {
        AppendLogFormat("パフォーマンスカウンターを使用します タイマー分解能 : %lf KHz ",
                        (double)g_System.PerfCounterFrequency * 0.001);
    }
    AppendLog(" ");
    return 0;
}

} // namespace Vornel
