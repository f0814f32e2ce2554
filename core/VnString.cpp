// The engine's own string routines for code-page and UTF-16 text.
#include "core/VnCore.h"
#include "core/VnSystemState.h"

#include <stdarg.h>
#include <stdio.h>
#include <wchar.h>

namespace Vornel {

// Units copied by the bounded forms; callers pass sizes that fit in memory.
template <class Ch> static int CopyBoundedT(Ch *dst, int32_t dstSize, const Ch *src)
{
    // Copies at most dstSize-1 units and always terminates. It returns -1 when the source was cut
    // short, for example dstSize 4 with "hello" gives "hel" and -1, and it returns 0 when the
    // whole source fit.
    if (dstSize <= 0)
        return -1;
    int32_t i = 0;
    for (; i < dstSize - 1 && src[i] != 0; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return src[i] == 0 ? 0 : -1;
}

template <class Ch> static int32_t LengthT(const Ch *text)
{
    int32_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// Returns a pointer to the terminator in the source, not into the destination.
template <class Ch> static const Ch *CopyT(Ch *dst, const Ch *src)
{
    for (;; ++dst, ++src) {
        *dst = *src;
        if (*src == 0)
            return src;
    }
}

// Writes the terminator at dst[count] when count units are copied, so dst must hold count+1 units.
template <class Ch> static Ch *CopyNT(Ch *dst, const Ch *src, int32_t count)
{
    int32_t i = 0;
    for (; i < count && src[i] != 0; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

// Gives only 0 or 1 with no ordering. The loop stops at the first mismatch or at either
// terminator, and that unit's equality decides the result.
template <class Ch> static int DifferT(const Ch *a, const Ch *b)
{
    int32_t i = 0;
    while (a[i] != 0 && b[i] != 0 && a[i] == b[i])
        ++i;
    return a[i] == b[i] ? 0 : 1;
}

const char *CopyString(char *dst, const char *src) { return CopyT(dst, src); }
const wchar_t *CopyWideString(wchar_t *dst, const wchar_t *src) { return CopyT(dst, src); }

char *CopyStringN(char *dst, const char *src, int32_t count) { return CopyNT(dst, src, count); }

wchar_t *CopyWideStringN(wchar_t *dst, const wchar_t *src, int32_t count)
{
    return CopyNT(dst, src, count);
}

// The returned pointer comes from CopyT, so it points at the source's terminator.
const wchar_t *AppendWideString(wchar_t *dst, const wchar_t *src)
{
    return CopyT(dst + LengthT(dst), src);
}

int32_t WideStringLength(const wchar_t *text) { return LengthT(text); }

int CopyStringBounded(char *dst, int32_t dstSize, const char *src)
{
    return CopyBoundedT(dst, dstSize, src);
}

int CopyWideStringBounded(wchar_t *dst, int32_t dstSize, const wchar_t *src)
{
    return CopyBoundedT(dst, dstSize, src);
}

// Finds the existing terminator within dstSize, then does a bounded copy into what is left.
// Example: dstSize 8 with "abcde" already there leaves 3 units, so 2 source units and a terminator
// fit.
template <class Ch> static int AppendBoundedT(Ch *dst, int32_t dstSize, const Ch *src)
{
    int32_t used = 0;
    while (used < dstSize && dst[used] != 0)
        ++used;
    if (used >= dstSize) // no terminator inside the buffer: nothing fits
        return -1;
    return CopyBoundedT(dst + used, dstSize - used, src);
}

int AppendStringBounded(char *dst, int32_t dstSize, const char *src)
{
    return AppendBoundedT(dst, dstSize, src);
}

int AppendWideStringBounded(wchar_t *dst, int32_t dstSize, const wchar_t *src)
{
    return AppendBoundedT(dst, dstSize, src);
}

int StringsDiffer(const char *a, const char *b) { return DifferT(a, b); }
int WideStringsDiffer(const wchar_t *a, const wchar_t *b) { return DifferT(a, b); }

// Compares exactly count units and returns only 0 or 1. A count of 0 gives 0, and a negative count
// gives 1.
int PrefixDiffers(const char *a, const char *b, int32_t count)
{
    if (count < 0)
        return 1;
    int32_t i = 0;
    while (i < count && a[i] == b[i])
        ++i;
    return i == count ? 0 : 1;
}

// Steps by whole characters using CharWidthAt for the current character set. Only single-byte
// characters are matched, so a trail byte equal to ch is never found. The result is nullptr when
// there is no match.
const char *FindCharMultiByte(const char *text, int ch)
{
    const int32_t charSet = g_System.CharSet;
    const char wanted = (char)ch;
    while (*text != 0) {
        const int step = CharWidthAt(text, charSet);
        if (step == 1 && *text == wanted)
            return text;
        text += step;
    }
    return nullptr;
}

// Uses the same character stepping as FindCharMultiByte, so bytes inside double-byte characters
// are left alone. It returns a pointer to the terminator, not to the start.
char *UpperCaseAsciiMultiByte(char *text)
{
    const int32_t charSet = g_System.CharSet;
    while (*text != 0) {
        const int step = CharWidthAt(text, charSet);
        if (step == 1 && *text >= 'a' && *text <= 'z')
            *text = (char)(*text - 0x20);
        text += step;
    }
    return text;
}

// Unbounded: the caller's buffer must be large enough for the whole formatted output.
int FormatTextV(char *buffer, const char *format, va_list args)
{
    return vsprintf(buffer, format, args);
}

// Returns 0 regardless of the length that was written.
int FormatText(char *buffer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    FormatTextV(buffer, format, args);
    va_end(args);
    return 0;
}

// The runtime's wide printf keeps the Windows meaning of %s.
int FormatWideTextV(wchar_t *buffer, const wchar_t *format, va_list args)
{
    return _vswprintf(buffer, format, args);
}

int FormatWideText(wchar_t *buffer, const wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    FormatWideTextV(buffer, format, args);
    va_end(args);
    return 0;
}

// Returns the length written, or -1 on an encoding error or truncation; a truncated result is
// still terminated. Example: size 5 with "abcdef" makes vsnprintf return 6, which is at least 5,
// so the buffer holds "abcd" and the call returns -1.
int FormatTextBoundedV(char *buffer, int32_t size, const char *format, va_list args)
{
    if (size <= 0)
        return -1;
    const int n = vsnprintf(buffer, (size_t)size, format, args);
    if (n < 0 || n >= size) {
        buffer[size - 1] = 0;
        return -1;
    }
    return n;
}

int FormatTextBounded(char *buffer, int32_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = FormatTextBoundedV(buffer, size, format, args);
    va_end(args);
    return n;
}

int FormatWideTextBoundedV(wchar_t *buffer, int32_t size, const wchar_t *format, va_list args)
{
    if (size <= 0)
        return -1;
    // _vsnwprintf leaves the buffer unterminated when the text fills it.
    const int n = _vsnwprintf(buffer, (size_t)size, format, args);
    // Both a negative return and a full buffer force a terminator into the last unit.
    if (n < 0 || n >= size) {
        buffer[size - 1] = 0;
        return -1;
    }
    return n;
}

int FormatWideTextBounded(wchar_t *buffer, int32_t size, const wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = FormatWideTextBoundedV(buffer, size, format, args);
    va_end(args);
    return n;
}

// digits holds 32 units, which covers a 32-bit magnitude in base 2; the sign is written straight
// to the output. Letters above 9 are lower case. Example: -255 in base 16 writes '-', then
// collects "ff" in reverse, giving "-ff".
char *IntToText(int32_t value, char *buffer, int32_t base)
{
    char digits[33];
    int32_t count = 0;
    char *out = buffer;
    // The magnitude in unsigned form also covers the most negative value.
    uint32_t magnitude = (uint32_t)value;
    if (value < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    // Because this is a do-while loop, a value of 0 still produces the digit "0".
    do {
        const uint32_t d = magnitude % (uint32_t)base;
        digits[count++] = (char)(d < 10 ? '0' + d : 'a' + (d - 10));
        magnitude /= (uint32_t)base;
    } while (magnitude != 0);
    while (count > 0)
        *out++ = digits[--count];
    *out = 0;
    return buffer;
}

int IsHighSurrogate(uint16_t unit) { return IsUtf16LeadSurrogate(unit); }

} // namespace Vornel
