// Private helpers shared by the base-image sources.
#pragma once

#include "image/VnImage.h"

namespace Vornel {

// Bytes that hold a pixel value of the given depth; 0 for depths no path reads.
inline int PixelValueBytes(int depth)
{
    switch (depth) {
    case 8: return 1;
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
    }
}

// Pixel values are little-endian whatever their size.
inline uint32_t LoadPixelValue(const uint8_t *p, int bytes)
{
    switch (bytes) {
    case 1: return p[0];
    case 2: return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
    case 3: return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
    case 4: return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
    default: return 0;
    }
}

inline void StorePixelValue(uint8_t *p, int bytes, uint32_t v)
{
    switch (bytes) {
    case 4: p[3] = (uint8_t)(v >> 24); [[fallthrough]];
    case 3: p[2] = (uint8_t)(v >> 16); [[fallthrough]];
    case 2: p[1] = (uint8_t)(v >> 8); [[fallthrough]];
    case 1: p[0] = (uint8_t)v; break;
    default: break;
    }
}

// A colour-table entry read as one 32-bit value: blue lowest, reserved on top.
inline uint32_t PaletteEntryValue(const PaletteEntry &e)
{
    return (uint32_t)e.blue | ((uint32_t)e.green << 8) | ((uint32_t)e.red << 16) | ((uint32_t)e.reserved << 24);
}

// 2^bits - 1 for widths 0 to 32 without overflow.
inline uint64_t ChannelMax(int bits)
{
    return bits >= 64 ? ~(uint64_t)0 : (((uint64_t)1 << bits) - 1);
}

// Lets tests drive the 16-bit conversion rows with and without MMX:
// -1 follows the processor flag, 0 and 1 force it.
void SetConverterMmxOverride(int mode);

// Empties the soft-image table and restarts its check numbers at 0, so tests
// see the handles of a fresh process.
void ResetSoftImageTableForTest();

} // namespace Vornel
