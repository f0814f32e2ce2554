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
// Log file "Log.txt" in the start-up folder. Every writer returns -1 so that
// failure paths can return the writer's result as their own.
int CreateLogFile();
int EndLogFile();
int AppendLog(const char *text);
int AppendLogText(const char *text);
int AppendLogFormat(const char *format, ...) __attribute__((format(gnu_printf, 1, 2)));
int AppendLogTextFormat(const char *format, ...) __attribute__((format(gnu_printf, 1, 2)));
int AppendLogWide(const wchar_t *text);
int AppendLogFormatWide(const wchar_t *format, ...);
int IndentLog();
int UnindentLog();
int SetLogFileEnabled(int enabled);

// Header in front of every tracked block: the field block, then its shadow
// copy (compared by CheckAllocations), padded to a multiple of 16 bytes.
struct AllocHeader {
    char Name[16];      // last 15 characters of the source name
    uint16_t Id;        // running allocation number
    uint16_t Line;      // source line, 65535 for -1
    int32_t Size;       // size the caller asked for
    AllocHeader *Next;  // next older block, or the end node
    AllocHeader *Prev;  // next newer block, null for the newest
    unsigned char Shadow[24 + 2 * sizeof(void *)];
};
enum { ALLOC_FIELD_BYTES = 24 + 2 * sizeof(void *) };
static_assert(sizeof(AllocHeader) == 2 * ALLOC_FIELD_BYTES && sizeof(AllocHeader) % 16 == 0,
              "tracked blocks keep 16-byte alignment on both builds");

void *TrackedAlloc(int size, const char *sourceName, int line);
void *TrackedAllocZero(int size, const char *sourceName, int line);
void *TrackedRealloc(void *memory, int size, const char *sourceName, int line);
void TrackedFree(void *memory);
void DumpAllocations();
int CheckAllocations();
int LogAllocRecord(const AllocHeader *header);
int LogAllocTotals();

// Fatal stop: logs the reason, runs the shut-down sequence, ends the process
// with exit code -1.
[[noreturn]] void AbortWithLog(const char *text);
[[noreturn]] void AbortWithLogFormat(const char *format, ...) __attribute__((format(gnu_printf, 1, 2)));

