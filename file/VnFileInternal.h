// Private parts of the file layer shared by its source files and its tests.
#pragma once

#include "file/VnFile.h"
#include "core/VnCoreInternal.h"
#include "core/VnSystemState.h"

#include <string.h>

namespace Vornel {

enum { DISK_READ_AHEAD_SIZE = 131072, FILE_PATH_SIZE = 260 };

enum DiskFileCommand {
    DISKCMD_OPEN = 0,
    DISKCMD_CLOSE = 1,
    DISKCMD_READ = 2,
    DISKCMD_SEEK = 3,
    DISKCMD_END = 4,
};

struct DiskFile {
    void *handle; // direct mode
    int threaded;
    int readAhead;
    int async;
    int endFlag;
    int position;
    int size;
    // shared with the worker thread
    uint32_t threadId;
    void *thread;
    void *workerHandle;
    void *requestEvent;
    void *doneEvent;
    volatile uint32_t command;
    volatile int threadEnded;
    volatile int openFailed;
    char path[FILE_PATH_SIZE];
    uint8_t *readDest;
    int readPosition;
    int readLength;
    int seekTarget;
    uint8_t *aheadBuffer;
    int aheadStart;
    int aheadFill;
};

// One per-position transform of the scrambling key: complement, rotate the
// bits left, then XOR. Any such chain is one-to-one.
struct ArchiveKeyTransform {
    uint8_t complement;
    uint8_t rotate;
    uint8_t mask;
};

// Layer settings; nothing in the engine changes them, their defaults always work.
struct ArchiveLayerSettings {
    char extension[64];
    int extensionLength; // 0: "VNA"
    int plainFirst;
    int usePassword;
    char password[256];
    uint8_t keyFill;
    ArchiveKeyTransform keyTransforms[ARCHIVE_KEY_SIZE];
    uint8_t fallbackKeyByte;
};

extern ArchiveLayerSettings g_ArchiveLayerSettings;
// The built-in values of the settings above.
extern const ArchiveLayerSettings g_DefaultArchiveLayerSettings;

enum { ARCHIVE_TABLE_SIZE = 512, FILE_HANDLE_TABLE_SIZE = 512 };
const uint32_t FILE_HANDLE_TAG = 0xF0000000u;

// Archive layer tables, exposed for tests.
int CountOpenFileHandles();
int CountOpenArchives();
int GetArchiveRefCount(int slot);
ArchiveContext *GetArchiveSlotContext(int slot);

inline uint32_t ReadLe32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline uint16_t ReadLe16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint64_t ReadLe64(const uint8_t *p) { return (uint64_t)ReadLe32(p) | ((uint64_t)ReadLe32(p + 4) << 32); }

// Where a seek lands, in 64 bits so nothing wraps: origin 1 counts from the
// position, 2 from the end, anything else from the start.
inline int64_t SeekTarget(int offset, int origin, int position, int size)
{
    return (int64_t)offset + (origin == 1 ? position : origin == 2 ? size : 0);
}
// Streams in memory stop a seek at either end instead of refusing it.
inline int ClampedSeekTarget(int offset, int origin, int position, int size)
{
    int64_t target = SeekTarget(offset, origin, position, size);
    if (target > size)
        target = size;
    if (target < 0)
        target = 0;
    return (int)target;
}

// Field offsets of a file entry and a folder record.
enum {
    ENTRY_NAME = 0, ENTRY_ATTRIBUTES = 4, ENTRY_CREATION = 8, ENTRY_ACCESS = 16, ENTRY_WRITE = 24,
    ENTRY_OFFSET = 32, ENTRY_SIZE = 36, ENTRY_PACKED_SIZE = 40,
    FOLDER_PARENT = 4, FOLDER_COUNT = 8, FOLDER_FIRST = 12, FOLDER_RECORD_SIZE = 16,
    ATTRIBUTE_FOLDER = 0x10,
};

// Whether a file entry's data (stored or packed) lies inside the archive.
bool ArchiveEntryDataFits(const ArchiveContext *archive, const uint8_t *entry);

// The engine's current double-byte character set.
int EngineCharSet();
// Plain-files-only setting of the system record.
int PlainFilesOnly();

// Tracked allocations tagged with the caller's source line for the leak dump.
void *FileAllocAt(size_t size, int zero, const char *sourceName, int line);
#define FileAlloc(size) FileAllocAt((size), 0, __FILE__, __LINE__)
#define FileAllocZero(size) FileAllocAt((size), 1, __FILE__, __LINE__)
void FileFree(void *p);
int FileLog(const char *text);

// Copies at most size - 1 bytes and terminates; never splits a double-byte character.
void CopyTruncated(char *dest, size_t size, const char *src, int charSet);

} // namespace Vornel
