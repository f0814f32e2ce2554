// Mersenne Twister (MT19937) with the two-step 69069 seeding; outputs are
// made 624 at a time, by a plain or an MMX refill with identical results.
#include "core/VnCore.h"
#include "core/VnRandomInternal.h"

#include <cpuid.h>
#include <mmintrin.h>
#include <string.h>

namespace Vornel {

namespace {

const int kN = 624;
const int kM = 397;
const uint32_t kUpper = 0x80000000u;
const uint32_t kLower = 0x7FFFFFFFu;
const uint32_t kMatrix = 0x9908B0DFu;

struct RandomGenerator {
    uint32_t state[kN + 1]; // the last word mirrors the new word 0
    uint32_t output[kN];
    int32_t readIndex;
    int32_t seeded;
    int32_t useMmx;
};

RandomGenerator g_Random = {{0}, {0}, kN, 0, 0};

inline uint32_t Twist(uint32_t cur, uint32_t next, uint32_t ahead)
{
    const uint32_t y = (cur & kUpper) | (next & kLower);
    return ahead ^ (y >> 1) ^ ((0u - (y & 1)) & kMatrix);
}

inline uint32_t Temper(uint32_t y)
{
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

inline __m64 Load2(const uint32_t *p)
{
    __m64 v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline void Store2(uint32_t *p, __m64 v) { memcpy(p, &v, sizeof v); }

// Two words of Twist: y's low bit picks the matrix through an all-ones mask.
inline __m64 Twist2(__m64 cur, __m64 next, __m64 ahead)
{
    const __m64 y = _mm_or_si64(_mm_and_si64(cur, _mm_set1_pi32((int)kUpper)),
                                _mm_and_si64(next, _mm_set1_pi32((int)kLower)));
    const __m64 odd = _mm_sub_pi32(_mm_setzero_si64(), _mm_and_si64(y, _mm_set1_pi32(1)));
    return _mm_xor_si64(_mm_xor_si64(ahead, _mm_srli_pi32(y, 1)),
                        _mm_and_si64(odd, _mm_set1_pi32((int)kMatrix)));
}

inline __m64 Temper2(__m64 y)
{
    y = _mm_xor_si64(y, _mm_srli_pi32(y, 11));
    y = _mm_xor_si64(y, _mm_and_si64(_mm_slli_pi32(y, 7), _mm_set1_pi32((int)0x9D2C5680u)));
    y = _mm_xor_si64(y, _mm_and_si64(_mm_slli_pi32(y, 15), _mm_set1_pi32((int)0xEFC60000u)));
    return _mm_xor_si64(y, _mm_srli_pi32(y, 18));
}

} // namespace

void RefillRandom32Plain()
{
    uint32_t *s = g_Random.state;
    for (int k = 0; k < kN - kM; ++k)
        s[k] = Twist(s[k], s[k + 1], s[k + kM]);
    s[kN] = s[0];
    for (int k = kN - kM; k < kN; ++k)
        s[k] = Twist(s[k], s[k + 1], s[k - (kN - kM)]);
    for (int k = 0; k < kN; ++k)
        g_Random.output[k] = Temper(s[k]);
    g_Random.readIndex = 0;
}

// Pairs of words need nothing of each other: word k+1 is only read by the
// step that writes word k, and that step runs in the same pair.
void RefillRandom32Mmx()
{
    uint32_t *s = g_Random.state;
    int k = 0;
    for (; k + 1 < kN - kM; k += 2)
        Store2(s + k, Twist2(Load2(s + k), Load2(s + k + 1), Load2(s + k + kM)));
    s[k] = Twist(s[k], s[k + 1], s[k + kM]); // 227 words: one left over
    s[kN] = s[0];
    for (k = kN - kM; k + 1 < kN; k += 2)
        Store2(s + k, Twist2(Load2(s + k), Load2(s + k + 1), Load2(s + k - (kN - kM))));
    s[k] = Twist(s[k], s[k + 1], s[k - (kN - kM)]); // the last word reads the mirror
    for (k = 0; k < kN; k += 2)
        Store2(g_Random.output + k, Temper2(Load2(s + k)));
    _mm_empty();
    g_Random.readIndex = 0;
}

void RefillRandom32()
{
    if (g_Random.useMmx)
        RefillRandom32Mmx();
    else
        RefillRandom32Plain();
}

int CpuHasMmx()
{
    // __get_cpuid_max also checks on 32-bit processors that CPUID exists.
    if (__get_cpuid_max(0, nullptr) == 0)
        return 0;
    unsigned int a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return 0;
    return (d & bit_MMX) ? 1 : 0;
}

void SeedRandom32(uint32_t seed)
{
    uint32_t x = seed;
    for (int i = 0; i < kN; ++i) {
        const uint32_t x1 = 69069u * x + 1;
        g_Random.state[i] = (x & 0xFFFF0000u) | ((x1 & 0xFFFF0000u) >> 16);
        x = 69069u * x1 + 1;
    }
    g_Random.useMmx = CpuHasMmx();
    g_Random.seeded = 1;
    RefillRandom32();
}

uint32_t NextRandom32()
{
    if (g_Random.readIndex >= kN) {
        if (!g_Random.seeded)
            SeedRandom32(4357);
        RefillRandom32();
    }
    return g_Random.output[g_Random.readIndex++];
}

int32_t RandomUpTo(int32_t n)
{
    const uint64_t u = NextRandom32();
    return (int32_t)((u * ((uint64_t)n + 1)) >> 32);
}

void SetRandomUseMmx(int32_t useMmx) { g_Random.useMmx = useMmx; }

void ResetRandomState()
{
    memset(&g_Random, 0, sizeof g_Random);
    g_Random.readIndex = kN;
}

} // namespace Vornel
