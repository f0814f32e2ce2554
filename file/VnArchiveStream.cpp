// Entry streams: reading one file out of an open VNA archive.
#include "file/VnFileInternal.h"

#include <windows.h>

namespace Vornel {

// The unpacked size, read as int.
static int EntrySize(const ArchiveEntryStream *s) { return (int)ReadLe32(s->entry + ENTRY_SIZE); }
// 0xFFFFFFFF here marks a stored entry.
static uint32_t PackedSize(const ArchiveEntryStream *s) { return ReadLe32(s->entry + ENTRY_PACKED_SIZE); }
static uint32_t DataStart(const ArchiveEntryStream *s)
{
    // Absolute offset of the entry's bytes in the archive file or image.
    return s->archive->dataOffset + ReadLe32(s->entry + ENTRY_OFFSET);
}

// Unpacks a packed entry whose LZ header must agree with the entry's sizes.
static bool Unpack(ArchiveEntryStream *s, const uint8_t *block)
{
    uint32_t packed = PackedSize(s);
    uint32_t size = (uint32_t)EntrySize(s);
    // The packed block starts with two 32-bit fields, the unpacked and packed sizes, which must
    // agree with the entry; at least 9 bytes are needed, and the decompressor must produce exactly
    // the entry's size.
    if (packed < 9 || ReadLe32(block) != size || ReadLe32(block + 4) != packed)
        return false;
    return DecompressArchiveData(block, packed, s->unpacked, size) == (int)size;
}

namespace {

// The archive's entry lock for one call; a stream that is not open has no archive.
class EntryLock {
public:
    // SRW locks are not re-entrant, so the locked public calls use the unlocked OpenEntry and
    // PollPending internally; the assert keeps the field large enough for the lock.
    explicit EntryLock(ArchiveContext *archive)
        : m_lock(archive ? reinterpret_cast<SRWLOCK *>(&archive->entryLock) : nullptr)
    {
        static_assert(sizeof(SRWLOCK) == sizeof archive->entryLock, "the lock fits its field");
        if (m_lock)
            AcquireSRWLockExclusive(m_lock);
    }
    ~EntryLock()
    {
        if (m_lock)
            ReleaseSRWLockExclusive(m_lock);
    }
    EntryLock(const EntryLock &) = delete;
    EntryLock &operator=(const EntryLock &) = delete;

private:
    SRWLOCK *m_lock;
};

} // namespace

static int PollPending(ArchiveEntryStream *s);

static void CompletePending(ArchiveEntryStream *s)
{
    // Only async streams can have a read pending; polling sleeps 1 ms between checks.
    if (!s->async)
        return;
    while (PollPending(s) == 0)
        Sleep(1);
}

static int OpenEntry(ArchiveEntryStream *s, ArchiveContext *archive, const char *path, int async);

int OpenArchiveEntry(ArchiveEntryStream *s, ArchiveContext *archive, const char *path, int async)
{
    EntryLock lock(archive);
    return OpenEntry(s, archive, path, async);
}

static int OpenEntry(ArchiveEntryStream *s, ArchiveContext *archive, const char *path, int async)
{
    // The stream is zeroed first, so any failure leaves it unopened with a null archive, and later
    // calls on it take no lock.
    memset(s, 0, sizeof *s);
    uint8_t *entry = FindArchiveFile(archive, path);
    if (!entry || !ArchiveEntryDataFits(archive, entry))
        return -1;
    s->archive = archive;
    s->entry = entry;
    s->async = async;
    // Stored entries need nothing more at open; reads fetch their bytes on demand.
    if (archive->version < 2 || PackedSize(s) == 0xFFFFFFFFu)
        return 0;
    // No code of 4 bytes yields more than 8195 bytes: refuse sizes that no
    // block of this length can unpack to before allocating for them.
    if (PackedSize(s) < 9 || (uint64_t)(uint32_t)EntrySize(s) > (uint64_t)(PackedSize(s) - 9) * 2049) {
        memset(s, 0, sizeof *s);
        return -1;
    }

    // Allocation follows the size check above; e.g. a packed size of 109 permits at most 100 *
    // 2049 = 204900 unpacked bytes.
    s->unpacked = (uint8_t *)FileAlloc(EntrySize(s) > 0 ? (size_t)EntrySize(s) : 1);
    if (!s->unpacked) {
        memset(s, 0, sizeof *s);
        return -1;
    }
    // A memory image is already decoded, so packed data unpacks straight from it.
    if (archive->memoryFlag) {
        if (!Unpack(s, archive->image + DataStart(s))) {
            FileFree(s->unpacked);
            memset(s, 0, sizeof *s);
            return -1;
        }
        return 0;
    }
    uint32_t packed = PackedSize(s);
    s->packed = (uint8_t *)FileAlloc(packed > 0 ? packed : 1);
    if (!s->packed) {
        FileFree(s->unpacked);
        memset(s, 0, sizeof *s);
        return -1;
    }
    s->pendingPosition = (int)DataStart(s);
    SeekDiskFile(archive->file, s->pendingPosition, 0);
    // An async open only starts the raw read; PollPending later decodes it at pendingPosition and
    // unpacks it, marking the stream failed instead of returning an error.
    if (async) {
        ReadDiskFile(s->packed, 1, packed, archive->file);
        s->pending = ARCHIVE_ENTRY_PACKED;
        return 0;
    }
    // The synchronous path decodes while reading, then unpacks; the packed buffer is freed either
    // way.
    bool ok = ReadScrambledBytes(s->packed, (int)packed, archive->file, archive->key, s->pendingPosition) ==
                  (int)packed &&
              Unpack(s, s->packed);
    FileFree(s->packed);
    s->packed = nullptr;
    if (!ok) {
        FileFree(s->unpacked);
        memset(s, 0, sizeof *s);
        return -1;
    }
    return 0;
}

int PollArchiveEntry(ArchiveEntryStream *s)
{
    EntryLock lock(s->archive);
    return PollPending(s);
}

static int PollPending(ArchiveEntryStream *s)
{
    // Returns 1 when nothing is pending, 0 while the archive's disk file is busy; that file is
    // shared by every stream of the archive.
    if (!s->async || s->pending == ARCHIVE_ENTRY_IDLE)
        return 1;
    if (!IsDiskFileIdle(s->archive->file))
        return 0;
    if (s->pending == ARCHIVE_ENTRY_PACKED) {
        ScrambleArchiveBytes(s->packed, PackedSize(s), (uint32_t)s->pendingPosition, s->archive->key);
        if (!Unpack(s, s->packed))
            s->failed = 1;
        FileFree(s->packed);
        s->packed = nullptr;
    } else {
        // A stored read is decoded in the caller's buffer, so that buffer must stay valid until a
        // later call completes the read.
        ScrambleArchiveBytes(s->pendingDest, (uint32_t)s->pendingLength, (uint32_t)s->pendingPosition,
                             s->archive->key);
    }
    s->pending = ARCHIVE_ENTRY_IDLE;
    return 1;
}

int CloseArchiveEntry(ArchiveEntryStream *s)
{
    EntryLock lock(s->archive);
    // A pending read must land before its buffers are freed.
    CompletePending(s);
    FileFree(s->unpacked);
    FileFree(s->packed);
    memset(s, 0, sizeof *s);
    return 0;
}

int ReadArchiveEntry(ArchiveEntryStream *s, void *buffer, int count)
{
    EntryLock lock(s->archive);
    CompletePending(s);
    if (s->endFlag)
        return 0;
    // A stream whose async unpack failed behaves as empty.
    int size = s->failed ? 0 : EntrySize(s);
    if (s->position >= size) {
        s->endFlag = 1;
        return 0;
    }
    if (count <= 0)
        return 0;
    // E.g. size 100, position 90 and count 50 read 10 bytes.
    if (count > size - s->position)
        count = size - s->position;

    ArchiveContext *a = s->archive;
    if (s->unpacked) {
        memcpy(buffer, s->unpacked + s->position, (size_t)count);
    } else if (a->memoryFlag) {
        memcpy(buffer, a->image + DataStart(s) + s->position, (size_t)count);
    } else {
        int at = (int)DataStart(s) + s->position;
        // Another stream of the same archive may have moved the shared file, so the position is
        // checked before each read.
        if (TellDiskFile(a->file) != at)
            SeekDiskFile(a->file, at, 0);
        if (s->async) {
            // The count is returned before the bytes arrive; they are decoded when the next locked
            // call completes the read.
            ReadDiskFile(buffer, 1, (unsigned)count, a->file);
            s->pendingDest = (uint8_t *)buffer;
            s->pendingLength = count;
            s->pendingPosition = at;
            s->pending = ARCHIVE_ENTRY_STORED;
        } else {
            ReadScrambledBytes(buffer, count, a->file, a->key, at);
        }
    }
    s->endFlag = 0;
    s->position += count;
    return count;
}

int SeekArchiveEntry(ArchiveEntryStream *s, int offset, int origin)
{
    EntryLock lock(s->archive);
    CompletePending(s);
    // A failed stream seeks against size 0.
    int size = s->failed ? 0 : EntrySize(s);
    s->position = ClampedSeekTarget(offset, origin, s->position, size);
    s->endFlag = 0;
    return 0;
}

int TellArchiveEntry(ArchiveEntryStream *s)
{
    EntryLock lock(s->archive);
    CompletePending(s);
    return s->position;
}

int IsArchiveEntryEof(ArchiveEntryStream *s)
{
    EntryLock lock(s->archive);
    CompletePending(s);
    // -1 once a read has hit the end, until a seek or a successful read clears it.
    return s->endFlag ? -1 : 0;
}

} // namespace Vornel
