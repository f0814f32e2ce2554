// sndcheck: finds the sounding spans of a raw capture (signed 16-bit
// little-endian, interleaved channels) and prints, per span, its start and
// end in milliseconds, its RMS and its dominant frequency:
//   span <start ms> <end ms> <rms> <hz> <ms dropped inside>
// Usage: sndcheck <file> [rate=44100] [channels=2]
// Spans are 10 ms windows whose RMS passes 1% of full scale; level and
// frequency come from the span's middle (its first and last 20 ms left
// out), the frequency from zero crossings.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: sndcheck <raw s16le file> [rate] [channels]\n");
        return 2;
    }
    const int rate = argc > 2 ? atoi(argv[2]) : 44100;
    const int channels = argc > 3 ? atoi(argv[3]) : 2;
    FILE *f = fopen(argv[1], "rb");
    if (!f || rate <= 0 || channels <= 0) {
        fprintf(stderr, "sndcheck: cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<double> left;
    unsigned char frame[64];
    const size_t frameBytes = (size_t)channels * 2;
    while (frameBytes <= sizeof frame && fread(frame, 1, frameBytes, f) == frameBytes)
        left.push_back((short)(frame[0] | (frame[1] << 8)));
    fclose(f);

    const size_t window = (size_t)rate / 100;
    std::vector<bool> on;
    for (size_t at = 0; at + window <= left.size(); at += window) {
        double sum = 0;
        for (size_t i = at; i < at + window; i++)
            sum += left[i] * left[i];
        on.push_back(sqrt(sum / window) > 327.67);
    }
    // A late mixer on a busy machine drops short stretches: gaps shorter
    // than 200 ms belong to the span.
    const size_t gap = 20, edgeWindows = 2;
    size_t i = 0;
    while (i < on.size()) {
        if (!on[i]) {
            i++;
            continue;
        }
        size_t start = i, end = i + 1, quiet = 0;
        for (size_t j = i + 1; j < on.size() && quiet < gap; j++) {
            if (on[j]) {
                end = j + 1;
                quiet = 0;
            } else {
                quiet++;
            }
        }
        i = end;
        // Level and pitch from the longest unbroken run of the span, less
        // two windows at each of its ends.
        size_t bestStart = start, bestLength = 0, runStart = start;
        long dropped = 0;
        for (size_t w = start; w <= end; w++) {
            if (w < end && on[w])
                continue;
            if (w - runStart > bestLength) {
                bestStart = runStart;
                bestLength = w - runStart;
            }
            dropped += w < end;
            runStart = w + 1;
        }
        double sum = 0, samples = 0;
        long crossings = 0;
        if (bestLength > 2 * edgeWindows) {
            size_t from = (bestStart + edgeWindows) * window, to = (bestStart + bestLength - edgeWindows) * window;
            for (size_t k = from; k < to; k++) {
                sum += left[k] * left[k];
                if (k > from && (left[k - 1] < 0) != (left[k] < 0))
                    crossings++;
            }
            samples = (double)(to - from);
        }
        double n = samples > 0 ? samples : 1;
        printf("span %zu %zu %.1f %.1f %ld\n", start * 10, end * 10, sqrt(sum / n), crossings / 2.0 / (n / rate),
               dropped * 10);
    }
    return 0;
}
