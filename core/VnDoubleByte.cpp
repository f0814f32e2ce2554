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

int CharWidthAt(const char *text, int32_t charSet)
{
    return IsLeadByteForCharSet(text, charSet) && text[1] != 0 ? 2 : 1;
}

// Walks whole characters up to index: 1 for a lead unit, 2 for its trail, 0
// for a single one, -1 past the end. A lead right before the terminator is
// taken as single, so the walk never steps over the NUL of a truncated name.
template <typename Unit, typename IsLead>
static int ClassifyWalk(const Unit *text, int32_t index, IsLead isLead)
{
    if (index < 0)
        return -1;
    int32_t p = 0;
    while (text[p] != 0 && p <= index) {
        if (isLead(text + p) && text[p + 1] != 0) {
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
    return ClassifyWalk(text, index, [charSet](const char *c) { return IsLeadByteForCharSet(c, charSet) != 0; });
}

int ClassifyPathByteAt(const char *text, int32_t index, int32_t charSet)
{
    return ClassifyByteAt(text, index, charSet);
}

int IsUtf16LeadSurrogate(uint16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF ? 1 : 0;
}

int ClassifyWideUnitAt(const wchar_t *text, int32_t index)
{
    return ClassifyWalk(text, index, [](const wchar_t *c) { return IsUtf16LeadSurrogate((uint16_t)*c) != 0; });
}

} // namespace Vornel
