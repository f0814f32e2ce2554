// Private helpers shared by the image loaders.
#pragma once

#include "file/VnFile.h"
#include "image/VnImage.h"

#include <stddef.h>
#include <stdint.h>

namespace Vornel {

// The largest block a loader asks for (an 8192 x 8192 32-bit picture): a
// crafted header must not make a 32-bit process give up its address space.
const uint64_t kLoaderMaxBytes = 0x10000000u;

int LoaderTell(StreamSource *source);
int LoaderSeek(StreamSource *source, int offset, int origin);
// Reads exactly count bytes: 0, or -1 when the stream holds fewer (memory
// streams report a short last item as read, so item counts are not enough).
int LoaderReadExact(StreamSource *source, void *dst, size_t count);
// Length of the stream in bytes; the position is left at 0.
int LoaderStreamSize(StreamSource *source);
// Position just past the stream's last byte; the position is left as it was.
int LoaderStreamEnd(StreamSource *source);

// Tracked allocations sized in 64 bits: null when the size is 0, too large or
// the allocator fails.
uint8_t *LoaderAlloc(uint64_t size);
uint8_t *LoaderAllocZero(uint64_t size);
void LoaderFree(void *block);

// Stores the A8R8G8B8 layout of the BGRA, TGA and PNG loaders.
void SetupLoaderArgb32(PixelFormatInfo *format);

inline uint16_t LoadLe16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint32_t LoadLe32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

} // namespace Vornel
