// Stream-function tables and memory streams.
#include "file/VnFileInternal.h"

namespace Vornel {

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

static const StreamFunctions kFileStream = {TellDataFile, SeekDataFile, ReadDataFile,
                                            IsDataFileEof, IsDataFileIdle, CloseDataFile};
static const StreamFunctions kMemoryStream = {MemTell, MemSeek, MemRead, MemEof, MemIdle, MemClose};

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
    s->data = (uint8_t *)data;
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
    int64_t target = offset;
    if (origin == 1)
        target += stream->position;
    else if (origin == 2)
        target += stream->size;
    if (target > stream->size)
        target = stream->size;
    if (target < 0)
        target = 0;
    stream->position = (int)target;
    stream->endFlag = 0;
    return 0;
}

// Shared by read and write: how many whole items fit, in 64-bit arithmetic.
static uint64_t WholeItems(const MemoryStream *s, unsigned itemSize, unsigned itemCount)
{
    uint64_t remainder = (uint64_t)(s->size - s->position);
    uint64_t want = (uint64_t)itemSize * itemCount;
    return want <= remainder ? itemCount : remainder / itemSize;
}

int ReadMemoryStream(void *buffer, unsigned itemSize, unsigned itemCount, MemoryStream *stream)
{
    if (itemSize == 0 || itemCount == 0)
        return 0;
    if (stream->position >= stream->size) {
        stream->endFlag = 1;
        return 0;
    }
    uint64_t count = WholeItems(stream, itemSize, itemCount);
    uint64_t bytes = count * itemSize;
    if (count == 0) {
        // A short last item counts as one item read.
        bytes = (uint64_t)(stream->size - stream->position);
        count = 1;
    }
    memcpy(buffer, stream->data + stream->position, (size_t)bytes);
    stream->position += (int)bytes;
    stream->endFlag = 0;
    return (int)count;
}

int WriteMemoryStream(const void *data, unsigned itemSize, unsigned itemCount, MemoryStream *stream)
{
    if (itemSize == 0 || itemCount == 0)
        return 0;
    if (stream->position >= stream->size) {
        stream->endFlag = 1;
        return 0;
    }
    uint64_t count = WholeItems(stream, itemSize, itemCount);
    uint64_t bytes = count * itemSize;
    memcpy(stream->data + stream->position, data, (size_t)bytes);
    stream->position += (int)bytes;
    stream->endFlag = 0;
    return (int)count;
}

int IsMemoryStreamEof(MemoryStream *stream) { return stream->endFlag; }
int IsMemoryStreamIdle(MemoryStream *) { return 1; }

} // namespace Vornel
