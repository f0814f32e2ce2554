// Vornel core services: log file, tracked memory, fatal stop, console,
// string and number helpers, random numbers, maths, ring buffer and lists.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace Vornel {

// ---- Handles shared by every subsystem -------------------------------------
// A HandleId is bit 31 clear, the kind in bits 27-30, an 11-bit check number
// in bits 16-26 and the slot in bits 0-15; -1 means no handle or failure.
typedef int32_t HandleId;

enum HandleKind {
    HANDLEKIND_IMAGE = 1, // model data shares this kind
    HANDLEKIND_SOUND = 2,
    HANDLEKIND_MOVIE = 3,
    HANDLEKIND_FONT = 4,
    HANDLEKIND_MASK = 5,
    HANDLEKIND_NETWORK = 6,
    HANDLEKIND_TEXTENTRY = 7,
    HANDLEKIND_MIDI = 8,
    HANDLEKIND_LIGHT = 9,
    HANDLEKIND_MODEL = 10,
    HANDLEKIND_SOFTIMAGE = 11,
    HANDLEKIND_SHADER = 12,
    HANDLEKIND_SOFTSOUND = 13,
};

inline HandleId MakeHandleId(int kind, int check, int slot)
{
    return (HandleId)(((uint32_t)(kind & 0xF) << 27) | ((uint32_t)(check & 0x7FF) << 16) |
                      (uint32_t)(slot & 0xFFFF));
}
inline int HandleKindOf(HandleId h) { return (int)(((uint32_t)h >> 27) & 0xF); }
inline int HandleCheckOf(HandleId h) { return (int)(((uint32_t)h >> 16) & 0x7FF); }
inline int HandleSlotOf(HandleId h) { return (int)((uint32_t)h & 0xFFFF); }

// ---- String, number, random, ring buffer, list and maths helpers -----------
// (section owned by the core-helpers work)

// ---- Log file, tracked memory, fatal stop, console --------------------------
// (section owned by the core-spine work)

} // namespace Vornel
