// The movies' robustness run: Theora files (short ones, about as long as
// the frame stock, and longer) played looping, in single frames and jumps,
// sought and deleted, clean and with seeded damage in their page bodies
// (checksums made right again); AVIs clean and damaged in their headers,
// cut and flipped, opened through DirectShow (a refused path goes to a
// temporary copy), played, halted and deleted. Prints per family: cases,
// opened, crashes, hangs, frames that never came, leaks, the longest case;
// then the graph jobs still running and the temporary copies left in the
// temporary folder against the start. A crash or a hang ends the run with
// the case kept as robust-case.bin.
// Run by hand (not a test), with no sound device:
//   VORNEL_SOUND_CONFIG=silent scripts/wine-run.sh
//       build/x86_64/tests/vn_bench_movie_robustness.exe build/x86_64/tests/movie_fixtures [COUNT=200] [SEED=1]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/VnCore.h"
#include "movie/VnMovieInternal.h"
#include "movie/VnMoviePlayer.h"
#include "system/VnSystemInternal.h"
#include "tools/vnoggpage/lib/VnOggPages.h"
#include "VnRobustRun.h"

using namespace Vornel;

namespace {

using Bytes = std::vector<uint8_t>;

// Past the open's two bounded renders (12 s each) and a teardown.
const DWORD HANG_MS = 40000;

volatile LONG g_CaseStart;

DWORD WINAPI Watchdog(void *)
{
    VnRobustRun::CaseUnderWay &c = VnRobustRun::Current();
    for (;;) {
        Sleep(1000);
        if (c.number >= 0 && GetTickCount() - (DWORD)g_CaseStart > HANG_MS) {
            printf("HANG %s case %ld: over %lu ms\n", c.family, c.number, HANG_MS);
            VnRobustRun::KeepInput();
            fflush(stdout);
            ExitProcess(4);
        }
    }
}

// The temporary copies ("tmp*.tmp") in the temporary folder.
int TemporaryCopies()
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((std::string(temp) + "tmp*.tmp").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    int count = 0;
    do
        ++count;
    while (FindNextFileA(find, &found));
    FindClose(find);
    return count;
}

struct Rng {
    uint32_t state;
    uint32_t Next(uint32_t n) // 0 to n - 1
    {
        state = state * 1664525u + 1013904223u;
        return n ? (state >> 8) % n : 0;
    }
};

// Ogg: flipped page-body bytes (the pages still frame), or a cut.
Bytes DamageOgg(const Bytes &original, Rng &rng)
{
    if (rng.Next(4) == 0)
        return Bytes(original.begin(), original.begin() + (ptrdiff_t)(64 + rng.Next((uint32_t)original.size() - 64)));
    std::vector<OggPageBytes> pages = SplitOggPages(original);
    FlipOggBodyBytes(pages, rng.Next(0xFFFFFF), 1 + (int)rng.Next(12));
    return JoinOggPages(pages);
}

// AVI: header fields set to extremes, bytes flipped anywhere, or a cut.
Bytes DamageAvi(const Bytes &original, Rng &rng)
{
    Bytes b = original;
    const uint32_t extremes[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x10000};
    switch (rng.Next(3)) {
    case 0:
        for (int k = 1 + (int)rng.Next(3); k > 0; --k) {
            size_t at = 4 * (size_t)rng.Next((uint32_t)std::min<size_t>(b.size(), 512) / 4);
            uint32_t v = extremes[rng.Next(6)];
            for (int i = 0; i < 4 && at + i < b.size(); ++i)
                b[at + i] = (uint8_t)(v >> (8 * i));
        }
        break;
    case 1:
        for (int k = 1 + (int)rng.Next(16); k > 0; --k)
            b[rng.Next((uint32_t)b.size())] ^= (uint8_t)(1 + rng.Next(255));
        break;
    default:
        b.resize(12 + rng.Next((uint32_t)b.size() - 12));
        break;
    }
    return b;
}

struct Figures {
    int cases = 0, opened = 0, stalls = 0, leaks = 0;
    DWORD maxMs = 0;
};

// A Theora movie played looping: single frames and jumps, seeks, each
// wanted frame fetched; a fetch that waited to its limit is a stall.
void PlayTheora(TheoraMovie *t, Rng &rng, Figures &f)
{
    const int n = (int)t->FrameCount;
    for (int step = 0; step < std::min(3 * n + 12, 240); ++step) {
        if (step % 11 == 10)
            SeekTheoraMovie(t, (int)rng.Next((uint32_t)n));
        else if (n > 1)
            AdvanceTheoraMovie(t, step % 5 == 4 ? 1 + (int)rng.Next((uint32_t)n - 1) : 1);
        const DWORD start = GetTickCount();
        FetchTheoraFrame(t, 1, 0);
        if (GetTickCount() - start >= TheoraWaitLimit())
            ++f.stalls;
    }
}

void RunCase(const Bytes &input, const std::string &path, bool avi, Rng &rng, Figures &f)
{
    const int32_t blocks = GetTrackedBlockCount();
    VnRobustRun::WriteBytes(path, input);
    const DWORD start = GetTickCount();
    const int movie = OpenMovie(path.c_str(), nullptr, nullptr, 0);
    if (movie != -1) {
        ++f.opened;
        MovieRecord *m = LookupMovie(movie);
        if (m->TheoraFlag)
            PlayTheora(m->Theora, rng, f);
        StartMovie(movie, 2 /* loop */, 0);
        const DWORD playStart = GetTickCount();
        while (GetTickCount() - playStart < (avi ? 300u : 50u)) {
            StepMovieFrame(movie, 0);
            Sleep(5);
        }
        HaltMovie(movie, 0);
        StartMovie(movie, 2, 0);
        StepMovieFrame(movie, 0);
        DeleteMovieHandle(movie);
    }
    f.maxMs = std::max(f.maxMs, GetTickCount() - start);
    ++f.cases;
    // A graph given up on keeps its renderer until its call returns.
    if (GetMovieGraphJobsLeftForTest() == 0 && GetTrackedBlockCount() != blocks) {
        printf("  leak: %s case %ld, %d blocks\n", VnRobustRun::Current().family, VnRobustRun::Current().number,
               GetTrackedBlockCount() - blocks);
        ++f.leaks;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        printf("usage: vn_bench_movie_robustness FIXTURE-FOLDER [COUNT] [SEED]\n");
        return 2;
    }
    std::string fixtures = argv[1];
    std::replace(fixtures.begin(), fixtures.end(), '/', '\\');
    const int count = argc > 2 ? atoi(argv[2]) : 200;
    const uint32_t seed = argc > 3 ? (uint32_t)strtoul(argv[3], nullptr, 10) : 1;
    SetUnhandledExceptionFilter(VnRobustRun::OnCrash);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    CoInitialize(nullptr);
    BuildYuvToRgbTables();
    SetLogFileEnabled(0);
    CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "vnmovierobust" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    const int copiesBefore = TemporaryCopies();

    struct Family {
        const char *name;
        std::vector<const char *> files;
        bool avi;
    };
    const Family families[] = {
        {"Theora short", {"loop11.ogg", "yuv422.ogg", "yuv444.ogg", "spanning.ogg"}, false},
        {"Theora long", {"small.ogg", "silent.ogg", "tiny100.ogg", "sparse.ogg"}, false},
        {"AVI", {"bgr10.avi", "mjpeg10.avi", "negwidth.avi"}, true},
    };
    printf("seed %u, %d inputs per family, temporary copies before: %d\n", seed, count, copiesBefore);
    printf("%-14s %6s %7s %8s %6s %8s %6s %8s\n", "family", "cases", "opened", "crashes", "hangs", "stalls",
           "leaks", "max ms");
    int failures = 0;
    VnRobustRun::CaseUnderWay &current = VnRobustRun::Current();
    for (const Family &family : families) {
        current.family = family.name;
        std::vector<Bytes> originals;
        for (const char *name : family.files)
            originals.push_back(VnRobustRun::ReadFixture(fixtures + "\\" + name));
        Figures f;
        Rng rng{seed};
        for (int i = 0; i < count; ++i) {
            // A file of each case's own: a graph given up on holds its file.
            const std::string path = folder + "\\case" + std::to_string(i) + (family.avi ? ".avi" : ".ogg");
            const Bytes &original = originals[(size_t)i % originals.size()];
            if (i < (int)originals.size())
                current.input = original;
            else
                current.input = family.avi ? DamageAvi(original, rng) : DamageOgg(original, rng);
            g_CaseStart = (LONG)GetTickCount();
            current.number = i;
            RunCase(current.input, path, family.avi, rng, f);
            current.number = -1;
            DeleteFileA(path.c_str());
        }
        printf("%-14s %6d %7d %8d %6d %8d %6d %8lu\n", family.name, f.cases, f.opened, 0, 0, f.stalls, f.leaks,
               f.maxMs);
        fflush(stdout);
        failures += f.stalls + f.leaks;
    }
    // Graph jobs given up on still hold their graphs (and a copy) until
    // their call returns: a while for them, then the figures.
    const DWORD waitStart = GetTickCount();
    while (GetMovieGraphJobsLeftForTest() != 0 && GetTickCount() - waitStart < 15000)
        Sleep(100);
    const int copiesAfter = TemporaryCopies();
    printf("graph jobs still running: %d; temporary copies after: %d (before: %d)\n", GetMovieGraphJobsLeftForTest(),
           copiesAfter, copiesBefore);
    RemoveDirectoryA(folder.c_str());
    CoUninitialize();
    return failures || copiesAfter != copiesBefore ? 1 : 0;
}
