// The sound inputs' robustness run: for each family of sound files (WAV
// PCM, ADPCM, u-law/a-law/GSM, MP3, Ogg Vorbis) the hostile headers, the
// cuts at every 64th and seeded damage, up to COUNT inputs, each through
// the engine's load paths with no sound device (VnSoundRobustKit.h).
// Prints per family: cases, crashes, hangs, the longest case, leaks and the
// largest tracked peak against the decoded size. A crash or a hang ends the
// run with the family, the case and the input kept as robust-case.bin.
// With --file PATH [TIMES] it times one file instead; VORNEL_KEEP_CASE=N keeps
// input N as robust-case.bin; VORNEL_TRACE_CASES=1 names each case on stderr
// before it runs (for a process that ends without an exception);
// VORNEL_MP3_GRAPH=render or direct picks how MP3 conversions build their
// graph (by default as the platform does); VORNEL_DECODER_MASK=N skips
// decoders as SetSoundDecoderMask does (8: MP3 through DirectShow alone).
// Run by hand (not a test), under the silent configuration:
//   VORNEL_SOUND_CONFIG=silent scripts/wine-run.sh
//       build/x86_64/tests/vn_bench_sound_robustness.exe build/x86_64/tests/sound-fixtures [COUNT=10000] [SEED=1]
//       [FAMILY [FROM]]
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../VnSoundRobustKit.h"
#include "sound/VnMp3DirectShow.h"
#include "../../support/VnRobustRun.h"

using namespace Vornel;
using namespace VnSoundRobust;

namespace {

const DWORD HANG_MS = 30000;
const double SLOW_MS = 250;

volatile LONG &g_CaseNumber = VnRobustRun::Current().number;
volatile double g_CaseStart = 0;
const char *&g_Family = VnRobustRun::Current().family;
Bytes &g_Input = VnRobustRun::Current().input;
using VnRobustRun::KeepInput;
using VnRobustRun::OnCrash;

DWORD WINAPI Watchdog(void *)
{
    for (;;) {
        Sleep(1000);
        double start = g_CaseStart;
        if (g_CaseNumber >= 0 && start > 0 && NowMs() - start > HANG_MS) {
            printf("HANG %s case %ld: over %lu ms\n", g_Family, g_CaseNumber, HANG_MS);
            KeepInput();
            fflush(stdout);
            ExitProcess(4);
        }
    }
}

Bytes ReadFixture(const std::string &folder, const char *name)
{
    return VnRobustRun::ReadFixture(folder + "\\" + name);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        printf("usage: vn_bench_sound_robustness FIXTURE-FOLDER [COUNT] [SEED]\n");
        return 2;
    }
    if (const char *way = getenv("VORNEL_MP3_GRAPH"))
        TestSetMp3GraphWay(strcmp(way, "render") == 0 ? MP3_GRAPH_RENDER : MP3_GRAPH_DIRECT);
    if (const char *mask = getenv("VORNEL_DECODER_MASK"))
        SetSoundDecoderMask(atoi(mask));
    if (strcmp(argv[1], "--file") == 0 && argc > 2) {
        // One file through every path, timed.
        g_Input = ReadFixture(".", argv[2]);
        CoInitialize(nullptr);
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        for (int n = argc > 3 ? atoi(argv[3]) : 1; n > 0; n--) {
            CaseFigures c = RunCase(g_Input, temp);
            printf("%s: %zu bytes, opened %d, %u PCM bytes, %.1f ms, peak %lld, leaked %d\n", argv[2],
                   g_Input.size(), c.opened, c.decoded, c.ms, (long long)c.peakExtra, c.leaked);
        }
        return 0;
    }
    std::string fixtures = argv[1];
    std::replace(fixtures.begin(), fixtures.end(), '/', '\\');
    int count = argc > 2 ? atoi(argv[2]) : 10000;
    uint32_t seed = argc > 3 ? (uint32_t)strtoul(argv[3], nullptr, 10) : 1;
    const char *only = argc > 4 ? argv[4] : nullptr; // one family, by the start of its name
    int from = argc > 5 ? atoi(argv[5]) : 0;         // a later part of the family's inputs
    SetUnhandledExceptionFilter(OnCrash);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    CoInitialize(nullptr);
    CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string folder = std::string(temp) + "vnrobust" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);

    auto fixture = [&](const char *name) { return ReadFixture(fixtures, name); };
    std::vector<Family> families = {
        {"WAV PCM",
         {fixture("pcm8_mono_22050.wav"), fixture("pcm16_stereo_22050.wav"), fixture("pcm24_stereo_96000.wav"),
          fixture("pcm32_mono_8000.wav"), fixture("pcm16_6ch_48000.wav")}},
        {"ADPCM",
         {fixture("ima_mono_22050.wav"), fixture("ima_stereo_44100.wav"), fixture("ms_stereo_44100.wav"),
          fixture("ms_stereo_96000.wav")}},
        {"u-law/a-law/GSM", {fixture("ulaw_mono_8000.wav"), fixture("alaw_stereo_8000.wav"), fixture("gsm_mono_8000.wav")}},
        {"MP3", {fixture("cbr44.mp3"), fixture("mpeg2_22.mp3"), fixture("id3v2.mp3"), fixture("id3v1.mp3")}},
        {"Ogg Vorbis",
         {fixture("vorbis1.ogg"), fixture("vorbis_long.ogg"), fixture("vorbis_qm1.ogg"), fixture("vorbis_chained.ogg")}},
    };
    const bool trace = getenv("VORNEL_TRACE_CASES") != nullptr;
    printf("seed %u, %d inputs per family, no sound device\n", seed, count);
    printf("%-16s %7s %7s %7s %6s %6s %9s %6s %8s %12s %12s %10s\n", "family", "cases", "opened", "crashes", "hangs",
           "leaks", "max ms", ">1 s", ">bound", "largest peak", "its decoded", "its input");
    int failures = 0;
    for (const Family &family : families) {
        if (only && family.name.compare(0, strlen(only), only) != 0)
            continue;
        g_Family = family.name.c_str();
        FamilyFigures figures;
        std::vector<Bytes> fixed = FixedInputs(family);
        for (int i = from; i < count; i++) {
            g_Input = i < (int)fixed.size() ? fixed[(size_t)i] : MutatedInput(family, seed, i);
            g_CaseStart = NowMs();
            g_CaseNumber = i;
            if (trace)
                fprintf(stderr, "case %d\n", i);
            CaseFigures c = RunCase(g_Input, folder);
            g_CaseNumber = -1;
            if (getenv("VORNEL_KEEP_CASE") && atoi(getenv("VORNEL_KEEP_CASE")) == i)
                KeepInput();
            if (c.peakExtra > 4 * (int64_t)std::max<size_t>(c.decoded, g_Input.size()) + (1 << 18))
                printf("  heavy: %s case %d, peak %lld for %u decoded of %zu bytes\n", g_Family, i,
                       (long long)c.peakExtra, c.decoded, g_Input.size());
            if (c.ms > SLOW_MS)
                printf("  slow: %s case %d, %.0f ms, %zu bytes\n", g_Family, i, c.ms, g_Input.size());
            Count(figures, c, g_Input.size());
        }
        printf("%-16s %7d %7d %7d %6d %6d %9.1f %6d %8d %12lld %12u %10zu\n", g_Family, figures.cases,
               figures.opened, 0, 0, figures.leaks, figures.maxMs, figures.overSecond, figures.overBound,
               (long long)figures.maxPeak, figures.maxPeakDecoded, figures.maxPeakInput);
        fflush(stdout);
        failures += figures.leaks + figures.overSecond + figures.overBound;
    }
    DeleteFileA((folder + "\\case.bin").c_str());
    RemoveDirectoryA(folder.c_str());
    CoUninitialize();
    return failures ? 1 : 0;
}
