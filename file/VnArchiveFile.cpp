// Archive-aware file handles: an archive named after a folder stands in for it.
#include "file/VnFileInternal.h"

#include <windows.h>

namespace Vornel {

namespace {

// One open file. When inArchive is set, the data comes from stream and archiveSlot names the
// archive that holds it; otherwise it comes from file. A handle that reads from an archive keeps
// one reference on that archive until CloseFileHandle releases it.
struct FileHandleRecord {
    int inArchive;
    DiskFile *file;
    int archiveSlot;
    ArchiveEntryStream stream;
};

// refCount counts the file handles, searches and path look-ups that are still using this archive.
// A slot whose count has dropped to zero stays open and can be reused by name until
// CloseUnusedArchives frees it.
struct ArchiveSlot {
    int refCount;
    ArchiveContext context;
    char name[256];
};

// Remembers the last archive that FindArchiveForPath found. name is the archive file, such as
// "C:\GAME\DATA.VNA", and prefixLength is the length of its folder part, "C:\GAME\DATA", which is
// 12. Because the name starts with that folder, comparing the first prefixLength characters of a
// path against name tests the folder.
struct ArchivePathCache {
    char name[256];
    int prefixLength;
    int slot;
};

// The meaning of inner depends on inArchive: it is either an ArchiveFindRecord pointer or a disk
// FindHandle, and the matching close call is chosen by the same flag.
struct FileFindRecord {
    int inArchive;
    int archiveSlot;
    uintptr_t inner;
};

// A handle's table index is encoded in the FileHandle value. g_HandleCount always equals the
// number of non-null entries.
FileHandleRecord *g_Handles[FILE_HANDLE_TABLE_SIZE];
int g_HandleCount;
ArchiveSlot *g_Archives[ARCHIVE_TABLE_SIZE];
int g_ArchiveCount;
ArchivePathCache g_Cache;

enum { PATH_TOO_LONG = -2 };

inline bool IsSep(char c) { return c == '\\' || c == '/'; }

// A FileHandle is its slot index OR'd with FILE_HANDLE_TAG. A value that lacks any tag bit, or
// whose index is past the table, gives null, so every public call below returns -1 for it.
FileHandleRecord *LookUp(FileHandle file)
{
    uint32_t low = (uint32_t)file;
    if ((low & FILE_HANDLE_TAG) != FILE_HANDLE_TAG)
        return nullptr;
    uint32_t slot = low & ~FILE_HANDLE_TAG;
    return slot < FILE_HANDLE_TABLE_SIZE ? g_Handles[slot] : nullptr;
}

// Falls back to "VNA" when no extension has been configured.
const char *Extension()
{
    const ArchiveLayerSettings &s = g_ArchiveLayerSettings;
    return s.extensionLength > 0 ? s.extension : "VNA";
}

// End of the path element starting at i, stepping over double-byte characters.
size_t ElementEnd(const char *path, size_t i)
{
    // Width is measured in the engine's character set so that a trail byte equal to '\\' does not
    // end the element.
    int charSet = EngineCharSet();
    while (path[i] && !IsSep(path[i]))
        i += CharWidthAt(path + i, charSet);
    return i;
}

} // namespace

// Returns the slot of the archive with this exact name, adding one reference. The hint slot is
// tried first, which saves a scan. Otherwise the archive is opened into a free slot with one
// reference, either loaded whole or read from the file. Returns -1 if the name is too long, the
// table stays full or opening fails.
int OpenArchive(const char *name, int hint, int wholeLoad, int async)
{
    if (hint >= 0 && hint < ARCHIVE_TABLE_SIZE && g_Archives[hint] && strcmp(g_Archives[hint]->name, name) == 0) {
        g_Archives[hint]->refCount++;
        return hint;
    }
    for (int i = 0; i < ARCHIVE_TABLE_SIZE; i++) {
        if (g_Archives[i] && strcmp(g_Archives[i]->name, name) == 0) {
            g_Archives[i]->refCount++;
            return i;
        }
    }
    // The name must fit in name[] with its terminator before the strcpy below.
    if (strlen(name) >= sizeof g_Archives[0]->name)
        return -1;
    // A full table is first relieved by freeing archives that nobody references.
    if (g_ArchiveCount >= ARCHIVE_TABLE_SIZE)
        CloseUnusedArchives();
    int slot = 0;
    while (slot < ARCHIVE_TABLE_SIZE && g_Archives[slot])
        slot++;
    if (slot == ARCHIVE_TABLE_SIZE)
        return -1;
    ArchiveSlot *a = (ArchiveSlot *)FileAllocZero(sizeof(ArchiveSlot));
    if (!a)
        return -1;
    const char *password = g_ArchiveLayerSettings.usePassword == 1 ? g_ArchiveLayerSettings.password : nullptr;
    ResetArchiveContext(&a->context);
    int r = wholeLoad ? LoadArchiveWhole(&a->context, name, password, async)
                      : OpenArchiveFile(&a->context, name, password);
    if (r != 0) {
        FileFree(a);
        return -1;
    }
    a->refCount = 1;
    strcpy(a->name, name);
    g_Archives[slot] = a;
    g_ArchiveCount++;
    return slot;
}

// Only drops a reference; closing is deferred to CloseUnusedArchives.
int ReleaseArchive(int slot)
{
    if (slot < 0 || slot >= ARCHIVE_TABLE_SIZE || !g_Archives[slot] || g_Archives[slot]->refCount <= 0)
        return -1;
    g_Archives[slot]->refCount--;
    return 0;
}

void CloseUnusedArchives()
{
    for (int i = 0; i < ARCHIVE_TABLE_SIZE; i++) {
        ArchiveSlot *a = g_Archives[i];
        if (!a || a->refCount > 0)
            continue;
        CloseArchiveContext(&a->context);
        ReleaseArchiveContext(&a->context);
        FileFree(a);
        g_Archives[i] = nullptr;
        g_ArchiveCount--;
    }
}

int FindOpenArchive(const char *name)
{
    for (int i = 0; i < ARCHIVE_TABLE_SIZE; i++)
        if (g_Archives[i] && strcmp(g_Archives[i]->name, name) == 0)
            return i;
    return -1;
}

int StartArchiveLayer()
{
    CloseUnusedArchives();
    return 0;
}

int EndArchiveLayer()
{
    CloseUnusedArchives();
    return 0;
}

// Upper-cases and completes the path, then tries "<folder>.<ext>" for each leading folder,
// shortest first. For "C:\GAME\DATA\A.BMP" it skips "C:", then tries "C:\GAME.VNA" and then
// "C:\GAME\DATA.VNA". On a hit it returns 0, the remainder is "A.BMP", and the caller owns the
// reference OpenArchive took. It returns PATH_TOO_LONG if the full path cannot be built and -1 if
// no archive matches.
int FindArchiveForPath(const char *path, int *slotOut, char *archiveName, char *remainder)
{
    char full[FILE_PATH_SIZE];
    if (MakeUpperFullPath(path, full, sizeof full) != 0)
        return PATH_TOO_LONG;
    int slot = -1;
    size_t prefix = 0;
    const int L = g_Cache.prefixLength;
    // The separator test keeps the cached prefix "C:\GAME\DATA" from matching "C:\GAME\DATA2\X".
    // Reopening by name takes the caller's reference, with the cached slot as the hint.
    if (L > 0 && strncmp(full, g_Cache.name, (size_t)L) == 0 && IsSep(full[L])) {
        slot = OpenArchive(g_Cache.name, g_Cache.slot, 0, 0);
        if (slot < 0)
            return -1;
        prefix = (size_t)L;
    } else {
        // Leading folders, shortest first; a drive alone and the server and
        // share of a network path are never archives.
        const bool unc = full[0] == '\\' && full[1] == '\\';
        size_t i = unc ? 2 : 0;
        int element = 0;
        char candidate[sizeof g_Cache.name];
        for (;; element++) {
            size_t end = ElementEnd(full, i);
            // An empty element, such as a doubled separator, or reaching the last element stops
            // the search. A file name itself is never tried as an archive.
            if (end == i || !full[end])
                return -1;
            bool bareDrive = !unc && element == 0 && end == 2 && full[1] == ':';
            bool uncHead = unc && element < 2;
            if (!bareDrive && !uncHead && end + 1 + strlen(Extension()) < sizeof candidate) {
                memcpy(candidate, full, end);
                candidate[end] = '.';
                strcpy(candidate + end + 1, Extension());
                slot = OpenArchive(candidate, -1, 0, 0);
                if (slot >= 0) {
                    prefix = end;
                    break;
                }
            }
            i = end + 1;
        }
        // candidate holds the archive that was just opened, because the loop only breaks after
        // building and opening it.
        strcpy(g_Cache.name, candidate);
        g_Cache.prefixLength = (int)prefix;
        g_Cache.slot = slot;
    }
    if (slotOut)
        *slotOut = slot;
    if (archiveName)
        strcpy(archiveName, g_Archives[slot]->name);
    if (remainder)
        strcpy(remainder, full + prefix + 1);
    return 0;
}

// The third parameter is ignored. With plainFirst set, the disk is tried before archives;
// otherwise archives are tried first and the disk only when no archive covers the path. Returns 0
// on any failure.
FileHandle OpenFileHandle(const char *path, int readAhead, int, int async)
{
    if (g_HandleCount >= FILE_HANDLE_TABLE_SIZE) {
        FileLog("同時に開けるファイルの数が限界を超えました\n");
        return 0;
    }
    int slot = 0;
    // A free slot must exist because the count is below the table size.
    while (g_Handles[slot])
        slot++;
    FileHandleRecord *h = (FileHandleRecord *)FileAllocZero(sizeof(FileHandleRecord));
    if (!h) {
        FileLog("ファイルの情報を格納するメモリの確保に失敗しました\n");
        return 0;
    }
    bool opened = false;
    if (g_ArchiveLayerSettings.plainFirst)
        opened = (h->file = OpenDiskFile(path, readAhead, 1, async)) != nullptr;
    if (!opened) {
        char remainder[FILE_PATH_SIZE];
        int archive = -1;
        int r = FindArchiveForPath(path, &archive, nullptr, remainder);
        if (r == 0) {
            if (OpenArchiveEntry(&h->stream, &g_Archives[archive]->context, remainder, async) == 0) {
                h->inArchive = 1;
                h->archiveSlot = archive;
                opened = true;
            } else {
                // The archive covers this path but lacks the entry, so its reference is returned
                // and there is no fallback to the disk.
                ReleaseArchive(archive);
            }
        } else if (r != PATH_TOO_LONG && !g_ArchiveLayerSettings.plainFirst) {
            opened = (h->file = OpenDiskFile(path, readAhead, 1, async)) != nullptr;
        }
    }
    if (!opened) {
        FileFree(h);
        return 0;
    }
    g_Handles[slot] = h;
    g_HandleCount++;
    return (FileHandle)((uint32_t)slot | FILE_HANDLE_TAG);
}

int CloseFileHandle(FileHandle file)
{
    FileHandleRecord *h = LookUp(file);
    if (!h)
        return -1;
    if (h->inArchive) {
        ReleaseArchive(h->archiveSlot);
        CloseArchiveEntry(&h->stream);
    } else {
        CloseDiskFile(h->file);
    }
    // The slot index is the handle without its tag bits.
    g_Handles[(uint32_t)file & ~FILE_HANDLE_TAG] = nullptr;
    g_HandleCount--;
    FileFree(h);
    return 0;
}

int TellFileHandle(FileHandle file)
{
    FileHandleRecord *h = LookUp(file);
    if (!h)
        return -1;
    return h->inArchive ? TellArchiveEntry(&h->stream) : TellDiskFile(h->file);
}

int SeekFileHandle(FileHandle file, int offset, int origin)
{
    FileHandleRecord *h = LookUp(file);
    if (!h)
        return -1;
    return h->inArchive ? SeekArchiveEntry(&h->stream, offset, origin) : SeekDiskFile(h->file, offset, origin);
}

// Returns whole items read. An archive read is clamped to 0x7FFFFFFF bytes, and partial items are
// dropped: with itemSize 4, 10 bytes read gives 2.
int ReadFileHandle(void *buffer, unsigned itemSize, unsigned itemCount, FileHandle file)
{
    FileHandleRecord *h = LookUp(file);
    if (!h)
        return -1;
    if (!h->inArchive)
        return ReadDiskFile(buffer, itemSize, itemCount, h->file);
    if (itemSize == 0)
        return 0;
    uint64_t bytes = (uint64_t)itemSize * itemCount;
    if (bytes > 0x7FFFFFFF)
        bytes = 0x7FFFFFFF;
    int got = ReadArchiveEntry(&h->stream, buffer, (int)bytes);
    return (int)((unsigned)got / itemSize);
}

int IsFileHandleEof(FileHandle file)
{
    FileHandleRecord *h = LookUp(file);
    if (!h)
        return -1;
    return h->inArchive ? IsArchiveEntryEof(&h->stream) : IsDiskFileEof(h->file);
}

int IsFileHandleIdle(FileHandle file)
{
    FileHandleRecord *h = LookUp(file);
    if (!h)
        return -1;
    return h->inArchive ? PollArchiveEntry(&h->stream) : IsDiskFileIdle(h->file);
}

int SetWorkingDir(const char *path)
{
    SetCurrentDirectoryA(path);
    return 0;
}

// buffer must hold 256 bytes. A result of 256 or more is the size the path would need, meaning
// nothing was written.
int GetWorkingDir(char *buffer)
{
    DWORD n = GetCurrentDirectoryA(256, buffer);
    if (n == 0 || n >= 256) {
        // Too long to hold: report failure rather than an unwritten buffer.
        buffer[0] = 0;
        return -1;
    }
    return 0;
}

// The returned FindHandle is a pointer to the record, or -1 on failure. A search inside an archive
// keeps that archive referenced until CloseFileEntryFind.
FindHandle FindFirstFileEntry(const char *pattern, FileInfoRecord *info)
{
    FileFindRecord *f = (FileFindRecord *)FileAllocZero(sizeof(FileFindRecord));
    if (!f)
        return (FindHandle)-1;
    char remainder[FILE_PATH_SIZE];
    int slot = -1;
    int r = FindArchiveForPath(pattern, &slot, nullptr, remainder);
    if (r == 0) {
        f->inArchive = 1;
        f->archiveSlot = slot;
        ArchiveFindRecord *inner = FindFirstInArchive(&g_Archives[slot]->context, remainder, info);
        if (inner == (ArchiveFindRecord *)-1) {
            ReleaseArchive(slot);
            FileFree(f);
            return (FindHandle)-1;
        }
        f->inner = (uintptr_t)inner;
    } else {
        FindHandle inner = r == PATH_TOO_LONG ? (FindHandle)-1 : FindFirstDiskFile(pattern, info);
        if (inner == (FindHandle)-1) {
            FileFree(f);
            return (FindHandle)-1;
        }
        f->inner = inner;
    }
    return (FindHandle)f;
}

int FindNextFileEntry(FindHandle find, FileInfoRecord *info)
{
    if (find == 0 || find == (FindHandle)-1)
        return -1;
    FileFindRecord *f = (FileFindRecord *)find;
    return f->inArchive ? FindNextInArchive((ArchiveFindRecord *)f->inner, info) : FindNextDiskFile(f->inner, info);
}

int CloseFileEntryFind(FindHandle find)
{
    if (find == 0 || find == (FindHandle)-1)
        return -1;
    FileFindRecord *f = (FileFindRecord *)find;
    if (f->inArchive) {
        CloseArchiveFind((ArchiveFindRecord *)f->inner);
        ReleaseArchive(f->archiveSlot);
    } else {
        CloseDiskFind(f->inner);
    }
    FileFree(f);
    return 0;
}

int CountOpenFileHandles() { return g_HandleCount; }
int CountOpenArchives() { return g_ArchiveCount; }
int GetArchiveRefCount(int slot)
{
    return slot >= 0 && slot < ARCHIVE_TABLE_SIZE && g_Archives[slot] ? g_Archives[slot]->refCount : -1;
}
ArchiveContext *GetArchiveSlotContext(int slot)
{
    return slot >= 0 && slot < ARCHIVE_TABLE_SIZE && g_Archives[slot] ? &g_Archives[slot]->context : nullptr;
}

} // namespace Vornel
