// Block memory, fixed-rounding conversions, float maths and 128-bit helpers.
#include "core/VnCore.h"

#include <emmintrin.h>
#include <math.h>
#include <string.h>
#include <windows.h>

namespace Vornel {

void FillBytes(void *dst, int32_t value, int32_t count)
{
    if (count > 0)
        memset(dst, value & 0xFF, (size_t)count);
}

uint32_t FillDwords(void *dst, uint32_t value, int32_t count)
{
    uint8_t *p = (uint8_t *)dst;
    for (int32_t i = 0; i < count; ++i)
        memcpy(p + (size_t)i * 4, &value, 4);
    return value;
}

int BytesDiffer(const void *a, const void *b, int32_t count)
{
    if (count <= 0)
        return 0;
    return memcmp(a, b, (size_t)count) != 0 ? 1 : 0;
}

// memmove keeps the "destination below source" overlap that callers rely on.
void *CopyBytes(void *dst, const void *src, int32_t count)
{
    if (count > 0)
        memmove(dst, src, (size_t)count);
    return dst;
}

void *MoveBytes(void *dst, const void *src, int32_t count)
{
    if (count > 0 && dst != src)
        memmove(dst, src, (size_t)count);
    return dst;
}

int32_t AbsInt(int32_t value)
{
    const uint32_t u = (uint32_t)value;
    return (int32_t)(value < 0 ? 0u - u : u);
}

float AbsFloat(float value) { return value < 0 ? -value : value; }

// The truncating SSE conversions ignore the rounding mode and give
// 0x80000000 for NaN and out-of-range values; a C++ cast would be undefined.
int32_t FloatToInt(float value) { return _mm_cvttss_si32(_mm_set_ss(value)); }
int32_t DoubleToInt(double value) { return _mm_cvttsd_si32(_mm_set_sd(value)); }

float SqrtFloat(float value) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(value))); }

uint16_t ReadX87ControlWord()
{
    uint16_t word;
    __asm__ __volatile__("fnstcw %0" : "=m"(word) : : "memory");
    return word;
}

void WriteX87ControlWord(uint16_t word) { __asm__ __volatile__("fldcw %0" : : "m"(word) : "memory"); }

namespace {

// The C library's maths runs on the x87 unit, whose precision Direct3D
// lowers to 24 bits when it makes a device: the same call would then give
// other bits. Each call runs at 53 bits, round to nearest, exceptions
// masked, and the caller's word comes back afterwards.
class X87DoublePrecision {
public:
    X87DoublePrecision() : saved_(ReadX87ControlWord())
    {
        if (saved_ != kDouble)
            WriteX87ControlWord(kDouble);
    }
    ~X87DoublePrecision()
    {
        if (saved_ != kDouble)
            WriteX87ControlWord(saved_);
    }
    X87DoublePrecision(const X87DoublePrecision &) = delete;
    X87DoublePrecision &operator=(const X87DoublePrecision &) = delete;

private:
    static const uint16_t kDouble = 0x027F;
    uint16_t saved_;
};

} // namespace

void SinCosFloat(float angle, float *outSin, float *outCos)
{
    X87DoublePrecision guard;
    const double a = angle;
    *outSin = (float)sin(a);
    *outCos = (float)cos(a);
}

float PowFloat(float x, float y)
{
    X87DoublePrecision guard;
    return (float)pow((double)x, (double)y);
}

float Atan2Float(float y, float x)
{
    X87DoublePrecision guard;
    return (float)atan2((double)y, (double)x);
}

float AcosClamped(float x)
{
    double v = x;
    if (!(v >= -1.0)) // also catches NaN
        v = -1.0;
    else if (v > 1.0)
        v = 1.0;
    X87DoublePrecision guard;
    return (float)acos(v);
}

void MultiplyU64To128(const uint64_t *a, const uint64_t *b, uint32_t *out128)
{
    const uint64_t al = (uint32_t)*a, ah = *a >> 32;
    const uint64_t bl = (uint32_t)*b, bh = *b >> 32;
    const uint64_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
    // Middle column: three 32-bit parts, at most 34 bits.
    const uint64_t mid = (ll >> 32) + (uint32_t)lh + (uint32_t)hl;
    const uint64_t high = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    out128[0] = (uint32_t)ll;
    out128[1] = (uint32_t)mid;
    out128[2] = (uint32_t)high;
    out128[3] = (uint32_t)(high >> 32);
}

// Binary long division, one numerator bit at a time. The remainder stays
// below the divisor, so with the bit shifted out it fits 65 bits.
void DivideU128ByU64(const uint32_t *numerator128, const uint64_t *divisor, uint64_t *out)
{
    const uint64_t d = *divisor;
    if (d == 0) {
        *out = 0;
        return;
    }
    const uint64_t hi = ((uint64_t)numerator128[3] << 32) | numerator128[2];
    const uint64_t lo = ((uint64_t)numerator128[1] << 32) | numerator128[0];
    uint64_t rem = 0, quotient = 0;
    for (int bit = 127; bit >= 0; --bit) {
        const uint64_t carry = rem >> 63;
        const uint64_t next = bit >= 64 ? (hi >> (bit - 64)) & 1 : (lo >> bit) & 1;
        rem = (rem << 1) | next;
        const bool take = carry != 0 || rem >= d;
        if (take)
            rem -= d; // wraps correctly when the 65th bit was set
        if (take && bit < 64)
            quotient |= (uint64_t)1 << bit;
    }
    *out = quotient;
}

void *ProcessHeapAlloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void *ProcessHeapAllocZero(size_t size) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size); }

void *ProcessHeapReAllocZero(void *block, size_t size)
{
    return HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, block, size);
}

int ProcessHeapFree(void *block) { return HeapFree(GetProcessHeap(), 0, block) ? 1 : 0; }

} // namespace Vornel
