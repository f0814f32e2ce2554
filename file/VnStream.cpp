// Stream-function tables and memory streams.
#include "file/VnFileInternal.h"

namespace Vornel {

// The stream functions take the stream as a uintptr_t. These adapters cast it back to the
// MemoryStream it holds, so the memory table has the same signatures as the file table.
static MemoryStream *AsMemory(uintptr_t s) { return (MemoryStream *)s; }
static int MemTell(uintptr_t s) { return TellMemoryStream(AsMemory(s)); }
static int MemSeek(uintptr_t s, int offset, int origin) { return SeekMemoryStream(AsMemory(s), offset, origin); }
static int MemRead(void *b, unsigned size, unsigned count, uintptr_t s)
{
    return ReadMemoryStream(b, size, count, AsMemory(s));
}
static int MemEof(uintptr_t s) { return IsMemoryStreamEof(AsMemory(s)); }
static int MemIdle(uintptr_t s) { return IsMemoryStreamIdle(AsMemory(s)); }
static int MemClose(uintptr_t s) { return CloseMemoryStream(AsMemory(s)); }

// Both tables list tell, seek, read, end, idle and close in the same order, so code given either
// table drives a file or a memory stream alike.
static const StreamFunctions kFileStream = {TellDataFile, SeekDataFile, ReadDataFile,
                                            IsDataFileEof, IsDataFileIdle, CloseDataFile};
static const StreamFunctions kMemoryStream = {MemTell, MemSeek, MemRead, MemEof, MemIdle, MemClose};

// The getters hand out these writable copies, so callers may swap single entries;
// ResetStreamFunctionTables copies the constant defaults back over them.
static StreamFunctions g_FileStream = kFileStream;
static StreamFunctions g_MemoryStream = kMemoryStream;

StreamFunctions *GetFileStreamFunctions() { return &g_FileStream; }
StreamFunctions *GetMemoryStreamFunctions() { return &g_MemoryStream; }

void ResetStreamFunctionTables()
{
    g_FileStream = kFileStream;
    g_MemoryStream = kMemoryStream;
}

MemoryStream *CreateMemoryStream(const void *data, int size)
{
    MemoryStream *s = (MemoryStream *)FileAlloc(sizeof(MemoryStream));
    if (!s)
        return nullptr;
    // Only the pointer is kept: the caller owns the bytes, which must outlive the stream, and
    // CloseMemoryStream frees only the stream record.
    s->data = (uint8_t *)data;
    // A negative size gives an empty stream, whose first read sets the end flag.
    s->size = size < 0 ? 0 : size;
    s->position = 0;
    s->endFlag = 0;
    return s;
}

int CloseMemoryStream(MemoryStream *stream)
{
    FileFree(stream);
    return 0;
}

int TellMemoryStream(MemoryStream *stream) { return stream->position; }

int SeekMemoryStream(MemoryStream *stream, int offset, int origin)
{
    stream->position = ClampedSeekTarget(offset, origin, stream->position, stream->size);
    // Any seek clears the end flag, even one to the end; the next read there sets it again.
    stream->endFlag = 0;
    return 0;
}

// Read and write alike: nothing once at the end (which sets the end flag),
// else the whole items that fit, counted in 64 bits. A read also takes a short
// last item, as one item.
static int MoveItems(MemoryStream *s, void *buffer, const void *data, unsigned itemSize, unsigned itemCount,
                     bool reading)
{
    if (itemSize == 0 || itemCount == 0)
        return 0;
    if (s->position >= s->size) {
        s->endFlag = 1;
        return 0;
    }
    uint64_t remainder = (uint64_t)(s->size - s->position);
    uint64_t want = (uint64_t)itemSize * itemCount;
    // Example: size 10, position 4, 4-byte items, 3 wanted. 6 bytes remain but 12 are wanted, so 6
    // / 4 = 1 item of 4 bytes moves.
    uint64_t count = want <= remainder ? itemCount : remainder / itemSize;
    uint64_t bytes = count * itemSize;
    if (reading) {
        // With 8-byte items in that case no whole item fits. A read still copies the 6 bytes and
        // reports 1, while a write copies nothing and returns 0.
        if (count == 0) {
            bytes = remainder;
            count = 1;
        }
        memcpy(buffer, s->data + s->position, (size_t)bytes);
    } else {
        memcpy(s->data + s->position, data, (size_t)bytes);
    }
    s->position += (int)bytes;
    s->endFlag = 0;
    return (int)count;
}

int ReadMemoryStream(void *buffer, unsigned itemSize, unsigned itemCount, MemoryStream *stream)
{
    return MoveItems(stream, buffer, nullptr, itemSize, itemCount, true);
}

int WriteMemoryStream(const void *data, unsigned itemSize, unsigned itemCount, MemoryStream *stream)
{
    return MoveItems(stream, nullptr, data, itemSize, itemCount, false);
}

int IsMemoryStreamEof(MemoryStream *stream) { return stream->endFlag; }
// Memory is never pending, so a caller waiting for the idle state goes on at once.
int IsMemoryStreamIdle(MemoryStream *) { return 1; }

} // namespace Vornel
