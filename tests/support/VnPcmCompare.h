// Comparing decoded PCM where two decoders differ by a delay.
#pragma once

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

namespace VornelTest {

// Best normalised correlation of a[i + lag] with b[i], for lags from -maxLag
// to maxLag by step, over the first half of the shorter.
inline double BestCorrelation(const std::vector<int16_t> &a, const std::vector<int16_t> &b, int step, int maxLag,
                              int *bestLag)
{
    double best = -2;
    size_t n = std::min(a.size(), b.size()) / 2;
    for (int lag = -maxLag; lag <= maxLag; lag += step) {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 0; i < n; i += (size_t)step) {
            long j = (long)i + lag;
            if (j < 0 || (size_t)j >= a.size())
                continue;
            double x = a[(size_t)j], y = b[i];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        double c = aa > 0 && bb > 0 ? ab / sqrt(aa * bb) : 0;
        if (c > best) {
            best = c;
            *bestLag = lag;
        }
    }
    return best;
}

} // namespace VornelTest
