// Lead-byte tests for the double-byte character sets and UTF-16 surrogates.
#include "core/VnCore.h"

namespace Vornel {

int IsLeadByteForCharSet(const char *byte, int32_t charSet)
{
    const uint32_t b = (uint8_t)*byte;
    if (charSet == 2 || charSet == 3 || charSet == 4)
        return b >= 0x80 ? 1 : 0;
    // 0x81-0x9F and 0xE0-0xFC fold onto 0x00-0x3B.
    return (((b ^ 0x20) + 0x5F) & 0xFF) < 0x3C ? 1 : 0;
}

// A lead byte right before the terminator is taken as a single byte, so the
// walk never steps over the NUL of a truncated name.
static int ClassifyWalk(const char *text, int32_t index, int32_t charSet)
{
    if (index < 0)
        return -1;
    int32_t p = 0;
    while (text[p] != 0 && p <= index) {
        if (IsLeadByteForCharSet(text + p, charSet) && text[p + 1] != 0) {
            if (index == p)
                return 1;
            if (index == p + 1)
                return 2;
            p += 2;
        } else {
            if (index == p)
                return 0;
            p += 1;
        }
    }
    return -1;
}

int ClassifyByteAt(const char *text, int32_t index, int32_t charSet)
{
    return ClassifyWalk(text, index, charSet);
}

int ClassifyPathByteAt(const char *text, int32_t index, int32_t charSet)
{
    return ClassifyWalk(text, index, charSet);
}

int IsUtf16LeadSurrogate(uint16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF ? 1 : 0;
}

int ClassifyWideUnitAt(const wchar_t *text, int32_t index)
{
    if (index < 0)
        return -1;
    int32_t p = 0;
    while (text[p] != 0 && p <= index) {
        if (IsUtf16LeadSurrogate((uint16_t)text[p]) && text[p + 1] != 0) {
            if (index == p)
                return 1;
            if (index == p + 1)
                return 2;
            p += 2;
        } else {
            if (index == p)
                return 0;
            p += 1;
        }
    }
    return -1;
}

} // namespace Vornel
