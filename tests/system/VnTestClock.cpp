/*
 * Checks the engine's clock and system-report calls against the Windows functions they rest on:
 * the millisecond and microsecond counts, the local date, the OS version classification, and the
 * log blocks for system info, physical memory and timer precision. Most bounds are taken by
 * reading the underlying counter just before and just after the engine call, so the engine's value
 * must lie between the two readings. Tests that change g_System directly restore it through
 * SavedSystem. The log tests run under LogCaptureTest and compare the text ReadLog returns.
 */
#include "VnLogCapture.h"

#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"
#include "file/VnFile.h"

#include <mmsystem.h>
#include <string.h>
#include <x86intrin.h>

using namespace Vornel;
using VornelTest::LogCaptureTest;

namespace {

// value * 1e6 / rate, exact, independent of the engine's helpers.
uint64_t ExactMicro(uint64_t value, uint64_t rate)
{
#ifdef __SIZEOF_INT128__
    // The 128-bit product cannot overflow; a 64-bit value * 1000000 would overflow once value
    // passes about 1.8e13. Without __int128 the long double path is used, and it may round very
    // large counts.
    return (uint64_t)((unsigned __int128)value * 1000000u / rate);
#else
    return (uint64_t)((long double)value * 1000000.0L / (long double)rate);
#endif
}

// Copies the whole SystemState when constructed and writes it back when destroyed, so fields a
// test sets do not carry into later tests, even when an ASSERT returns early.
class SavedSystem {
public:
    SavedSystem() : saved_(g_System) {}
    ~SavedSystem() { g_System = saved_; }

private:
    SystemState saved_;
};

} // namespace

TEST(Clock, MilliCountIsTheTimerMaskedTo31Bits)
{
    // The engine value is timeGetTime masked with 0x7FFFFFFF, so it is never negative. The bounds
    // are checked only when bit 31 is the same in both readings, because a step across that bit
    // wraps the masked value below the earlier reading.
    for (int i = 0; i < 1000; ++i) {
        DWORD before = timeGetTime();
        int value = GetMilliCount();
        DWORD after = timeGetTime();
        ASSERT_GE(value, 0);
        // Unless the mask boundary passes in between, the value lies between.
        if ((before & 0x80000000u) == (after & 0x80000000u)) {
            ASSERT_LE(before & 0x7FFFFFFFu, (DWORD)value);
            ASSERT_GE(after & 0x7FFFFFFFu, (DWORD)value);
        }
    }
}

TEST(Clock, MicroCountFromThePerformanceCounterIsExact)
{
    SavedSystem saved;
    LARGE_INTEGER frequency;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    // Forces the performance-counter path, whatever the machine reported.
    g_System.PerfCounterAvailable = 1;
    // Small rates make the quotient large; the product needs 128 bits once
    // the counter passes 2^64 / 1e6.
    const uint64_t rates[] = {(uint64_t)frequency.QuadPart, 1000, 3, 1};
    // Only the frequency is overridden, while the counter stays real. With rate 1, a counter of
    // 10^7 ticks must give 10^13, which is the case that needs ExactMicro's wide product.
    for (uint64_t rate : rates) {
        g_System.PerfCounterFrequency = (int64_t)rate;
        LARGE_INTEGER before, after;
        QueryPerformanceCounter(&before);
        uint64_t value = GetMicroCount(0);
        QueryPerformanceCounter(&after);
        EXPECT_LE(ExactMicro((uint64_t)before.QuadPart, rate), value) << rate;
        EXPECT_GE(ExactMicro((uint64_t)after.QuadPart, rate), value) << rate;
    }
}

TEST(Clock, MicroCountFromTheCpuCounterOnlyWhenAskedAndStarted)
{
    SavedSystem saved;
    g_System.UseCpuCounter = 1;
    // A fixed cycles-per-second value lets ExactMicro compute the expected bounds from __rdtsc.
    // Turning the performance counter off means the CPU counter is the only fast source left.
    g_System.CpuCyclesPerSecond = 3000000000ull;
    g_System.PerfCounterAvailable = 0;

    g_System.Initialised = 1;
    uint64_t before = __rdtsc();
    uint64_t value = GetMicroCount(1);
    uint64_t after = __rdtsc();
    EXPECT_LE(ExactMicro(before, 3000000000ull), value);
    EXPECT_GE(ExactMicro(after, 3000000000ull), value);

    // Argument 0, or an engine not started: the multimedia timer instead.
    for (int initialised = 0; initialised <= 1; ++initialised) {
        g_System.Initialised = initialised;
        DWORD t0 = timeGetTime();
        // Initialised 0 with argument 1 covers an engine that is not started, and initialised 1
        // with argument 0 covers a caller that did not ask. In both cases the result must fall
        // within timeGetTime * 1000 of the two readings.
        uint64_t micro = GetMicroCount(initialised ? 0 : 1);
        DWORD t1 = timeGetTime();
        EXPECT_LE((uint64_t)t0 * 1000, micro);
        EXPECT_GE((uint64_t)t1 * 1000, micro);
    }
}

// Only year and minute are compared with before/after readings, since either may change between
// the calls; the other fields are range-checked, and second may be 60 to allow a leap second.
TEST(Clock, LocalDateMatchesTheSystemClock)
{
    SYSTEMTIME before, after;
    DateTimeRecord date;
    GetLocalTime(&before);
    EXPECT_EQ(0, GetLocalDate(&date));
    GetLocalTime(&after);
    EXPECT_TRUE(date.year == before.wYear || date.year == after.wYear);
    EXPECT_TRUE(date.minute == before.wMinute || date.minute == after.wMinute);
    EXPECT_GE(date.month, 1);
    EXPECT_LE(date.month, 12);
    EXPECT_GE(date.day, 1);
    EXPECT_LE(date.second, 60);
}

// The service-pack string picks sub-variants. "C" on 4.0 gives Windows95OSR2, and exactly "A" on
// 4.10 gives Windows98SE, while " A " with blanks stays Windows98.
TEST(Clock, VersionRecordsMapToCodesAndNames)
{
    struct Case {
        DWORD platform, major, minor;
        const char *service;
        int code;
        const char *name;
    };
    const Case cases[] = {
        {VER_PLATFORM_WIN32s, 3, 10, "", OSVER_WIN31, "Windows3.1"},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, "", OSVER_WIN95, "Windows95"},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, "C", OSVER_WIN95, "Windows95OSR2"},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 10, "", OSVER_WIN98, "Windows98"},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 10, " A ", OSVER_WIN98, "Windows98"},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 10, "A", OSVER_WIN98, "Windows98SE"},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 90, "", OSVER_WINME, "WindowsMe"},
        {VER_PLATFORM_WIN32_NT, 3, 51, "", OSVER_NT351, "WindowsNT 3.51"},
        {VER_PLATFORM_WIN32_NT, 4, 0, "Service Pack 6", OSVER_NT40, "Windows4.0"},
        {VER_PLATFORM_WIN32_NT, 5, 0, "", OSVER_2000, "Windows2000"},
        {VER_PLATFORM_WIN32_NT, 5, 1, "Service Pack 3", OSVER_XP, "WindowsXP"},
        {VER_PLATFORM_WIN32_NT, 6, 0, "", OSVER_VISTA, "WindowsVista"},
        {VER_PLATFORM_WIN32_NT, 6, 1, "Service Pack 1", OSVER_WIN7, "Windows7"},
    };
    for (const Case &c : cases) {
        // -7 matches no case, so a call that never sets the code fails the comparison.
        int code = -7;
        char name[64];
        EXPECT_EQ(0, ClassifyOsVersion(c.platform, c.major, c.minor, c.service, &code, name, (int)sizeof(name)));
        EXPECT_EQ(c.code, code) << c.name;
        EXPECT_STREQ(c.name, name);
    }

    // Versions outside the list leave the code alone.
    const Case unknown[] = {
        {VER_PLATFORM_WIN32_NT, 6, 2, "", 0, ""},
        {VER_PLATFORM_WIN32_NT, 10, 0, "", 0, ""},
        {VER_PLATFORM_WIN32_NT, 5, 2, "", 0, ""},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 50, "", 0, ""},
        {7, 1, 0, "", 0, ""},
    };
    for (const Case &c : unknown) {
        // The code starts as OSVER_XP and must still be OSVER_XP after the -1 return; the name is
        // not checked.
        int code = OSVER_XP;
        char name[64];
        EXPECT_EQ(-1, ClassifyOsVersion(c.platform, c.major, c.minor, c.service, &code, name, (int)sizeof(name)));
        EXPECT_EQ(OSVER_XP, code);
    }
}

class SystemInfoLog : public LogCaptureTest {};

TEST_F(SystemInfoLog, LogsVersionProcessorAndFillsTheRecord)
{
    // Cleared first, so the checks below see values that LogSystemInfo itself stored.
    g_System.OsVersion = 0;
    g_System.MmxAvailable = 0;
    EXPECT_EQ(0, LogSystemInfo());
    std::string log = ReadLog();

    EXPECT_EQ(0u, log.find("システムの情報を出力します\r\n\tＶＮライブラリ Ver"));
    // Wine stands for Windows 7 here.
    EXPECT_EQ(OSVER_WIN7, g_System.OsVersion);
    std::string osLine = std::string("\tＯＳ  ") + g_System.SystemInfoText + "\r\n";
    EXPECT_NE(std::string::npos, log.find(osLine)) << log;
    // 17 is the length of "Windows7 ( Build ".
    EXPECT_EQ(0, strncmp(g_System.SystemInfoText, "Windows7 ( Build ", 17)) << g_System.SystemInfoText;
    EXPECT_EQ(0x70000u, g_System.DirectXVersion);

    // Every x86_64 processor has MMX, SSE and SSE2 and a time-stamp counter.
    EXPECT_EQ(1, g_System.MmxAvailable);
    EXPECT_EQ(1, g_System.SseAvailable);
    EXPECT_EQ(1, g_System.Sse2Available);
    EXPECT_EQ(1, g_System.UseCpuCounter);
    EXPECT_GT(g_System.CpuCyclesPerSecond, 0u);
    EXPECT_NE(std::string::npos, log.find("\tＭＭＸ命令を使用します\r\n\tＳＳＥ命令が使用可能です\r\n\tＳＳＥ２命令が使用可能です\r\n"));
    EXPECT_NE(std::string::npos, log.find("\tＣＰＵ動作速度：大体"));
    EXPECT_NE(std::string::npos, log.find("\tＣＰＵベンダ："));
    EXPECT_LT(strlen(g_System.CpuName), sizeof(g_System.CpuName));
    if (g_System.CpuName[0] != '\0') {
        EXPECT_NE(std::string::npos, log.find(std::string("\tＣＰＵ名：") + g_System.CpuName + "\r\n"));
    }
    // The indent opened for the block is closed again.
    EXPECT_EQ(0, g_System.LogIndent);
    EXPECT_EQ(0, g_System.LogInsideLine);
    timeEndPeriod(1);
}

TEST_F(SystemInfoLog, PhysicalMemoryIsNotedAndLogged)
{
    // Set first so the call takes the Windows 7 case; PhysMemTotal is cleared so the check below
    // sees the call fill it.
    g_System.OsVersion = OSVER_WIN7;
    g_System.PhysMemTotal = 0;
    EXPECT_EQ(0, LogPhysicalMemory());
    EXPECT_GT(g_System.PhysMemTotal, 0u);
    EXPECT_LE(g_System.PhysMemAvailable, g_System.PhysMemTotal);
    char expected[128];
    // The expected line uses the very values the call stored, converted at 1048576 bytes per MB
    // with two decimals; 2147483648 bytes, for example, prints 2048.00MB. The whole log must be
    // this one line.
    snprintf(expected, sizeof(expected), "メモリ総量:%.2fMB  空きメモリ領域:%.2fMB \r\n",
             g_System.PhysMemTotal / 1048576.0, g_System.PhysMemAvailable / 1048576.0);
    EXPECT_EQ(expected, ReadLog());
}

TEST_F(SystemInfoLog, TimerTestKeepsTheCounterThatChangesMoreOften)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    g_System.PerfCounterFrequency = frequency.QuadPart;
    g_System.PerfCounterAvailable = 1;
    EXPECT_EQ(0, TestTimerPrecision());
    std::string log = ReadLog();
    EXPECT_EQ(0u, log.find("タイマーの精度を検査します\r\n精度結果 更新回数 マルチメディアタイマー："));
    // The performance counter ticks far more often than the 1 ms timer.
    EXPECT_NE(std::string::npos, log.find("パフォーマンスカウンターを使用します タイマー分解能 : ")) << log;
    EXPECT_EQ(1, g_System.PerfCounterAvailable);
    // The report ends with a single blank, which leaves the line open for whatever is logged next.
    EXPECT_EQ(" ", log.substr(log.size() - 1));
}
