// Cost of the sound thread's refill: 16 stream sounds playing, one pass of
// RefillAllStreamSounds timed, in microseconds, against the thread's 30 ms
// period. First on the real rings for three seconds (most passes find
// little to do), then on memory rings whose cursors move 1/8 s before every
// pass, so that each pass decodes and writes 1/8 s for every sound. With an
// Ogg Vorbis file as the argument half of the sounds decode it. Run by hand;
// not a test.
#include <stdio.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "../VnFakeRing.h"
#include "system/VnSystem.h"

using namespace Vornel;

namespace {

const int SOUNDS = 16;

std::vector<uint8_t> SineWav(int seconds)
{
    const int rate = 44100, frames = rate * seconds;
    std::vector<uint8_t> w(44 + (size_t)frames * 4);
    uint32_t data = (uint32_t)frames * 4;
    memcpy(&w[0], "RIFF", 4);
    uint32_t riff = data + 36;
    memcpy(&w[4], &riff, 4);
    memcpy(&w[8], "WAVEfmt ", 8);
    WAVEFORMATEX f = {WAVE_FORMAT_PCM, 2, (DWORD)rate, (DWORD)rate * 4, 4, 16, 0};
    uint32_t fmtSize = 16;
    memcpy(&w[16], &fmtSize, 4);
    memcpy(&w[20], &f, 16);
    memcpy(&w[36], "data", 4);
    memcpy(&w[40], &data, 4);
    for (int i = 0; i < frames; i++) {
        int16_t v = (int16_t)(12000 * ((i / 50) % 2 ? 1 : -1));
        memcpy(&w[44 + (size_t)i * 4], &v, 2);
        memcpy(&w[46 + (size_t)i * 4], &v, 2);
    }
    return w;
}

double Microseconds(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER freq)
{
    return (double)(b.QuadPart - a.QuadPart) * 1e6 / (double)freq.QuadPart;
}

void Report(const char *what, std::vector<double> &t)
{
    std::sort(t.begin(), t.end());
    double sum = 0;
    for (double v : t)
        sum += v;
    printf("%-44s passes %5zu  mean %8.1f us  median %8.1f us  max %8.1f us  (period 30000 us)\n", what, t.size(),
           sum / t.size(), t[t.size() / 2], t.back());
}

// Loads the sounds in create mode 2: WAV images, or half from the Ogg file.
bool LoadSounds(const std::vector<uint8_t> &wav, const char *ogg, HandleId *h)
{
    SetSoundCreateMode(2);
    for (int i = 0; i < SOUNDS; i++) {
        h[i] = ogg && i % 2 ? LoadSoundFile(ogg, 1, -1) : LoadSoundImage(wav.data(), (int)wav.size(), 1, -1);
        if (h[i] == -1) {
            printf("sound %d did not load\n", i);
            return false;
        }
    }
    SetSoundCreateMode(0);
    return true;
}

void PlayAll(HandleId *h)
{
    for (int i = 0; i < SOUNDS; i++)
        StartSoundPlayback(h[i], SOUNDPLAY_LOOP, 1);
}

} // namespace

int main(int argc, char **argv)
{
    const char *ogg = argc > 1 ? argv[1] : nullptr;
    CoInitialize(nullptr);
    if (StartSoundSystem() != 0) {
        printf("no sound device\n");
        return 1;
    }
    LARGE_INTEGER freq, a, b;
    QueryPerformanceFrequency(&freq);
    std::vector<uint8_t> wav = SineWav(20);
    HandleId h[SOUNDS];

    if (!LoadSounds(wav, ogg, h))
        return 1;
    PlayAll(h);
    std::vector<double> real;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 3000; Sleep(10)) {
        SoundLock lock;
        QueryPerformanceCounter(&a);
        RefillAllStreamSounds();
        QueryPerformanceCounter(&b);
        real.push_back(Microseconds(a, b, freq));
    }
    DeleteAllSounds(0);
    Report("real rings", real);

    {
        VnSoundTest::ScopedFakeRings fake;
        if (!LoadSounds(wav, ogg, h))
            return 1;
        PlayAll(h);
        std::vector<double> full;
        for (int pass = 0; pass < 200; pass++) {
            SoundLock lock;
            for (int i = 0; i < SOUNDS; i++)
                VnSoundTest::AdvanceFakeRing(VnSoundTest::FindFakeRing(&TestSoundRecord(h[i])->buffers[0]),
                                             22048);
            QueryPerformanceCounter(&a);
            RefillAllStreamSounds();
            QueryPerformanceCounter(&b);
            full.push_back(Microseconds(a, b, freq));
        }
        DeleteAllSounds(0);
        Report(ogg ? "1/8 s per sound per pass, half Vorbis" : "1/8 s per sound per pass", full);
    }
    EndSoundSystem();
    CoUninitialize();
    return 0;
}
