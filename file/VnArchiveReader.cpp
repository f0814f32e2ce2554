// VNA archive reader: opening (disk, whole, attached), table checks, lookups, searches.
#include "file/VnFileInternal.h"

#include <windows.h>

namespace Vornel {

static inline bool IsSep(char c) { return c == '\\' || c == '/'; }
// Marks the root folder: its parent field holds this value instead of a folder offset.
static const uint32_t kNoParent = 0xFFFFFFFFu;

static void WaitForLoad(ArchiveContext *a)
{
    // Spins, yielding the time slice, until a whole-archive load started by LoadArchiveWhole has
    // been polled to completion; a context with no load pending returns at once.
    while (a->loadPending && PollArchiveLoad(a) == 0)
        Sleep(0);
}

// Name offsets in entries are relative to the start of the table block, where the name table
// begins.
static uint8_t *EntryName(ArchiveContext *a, const uint8_t *entry) { return a->nameTable + ReadLe32(entry + ENTRY_NAME); }
static bool IsRoot(const uint8_t *folder) { return ReadLe32(folder + FOLDER_PARENT) == kNoParent; }
static uint8_t *FolderEntries(ArchiveContext *a, const uint8_t *folder)
{
    // FOLDER_FIRST is a byte offset into the entry table, not an entry index.
    return a->entryTable + ReadLe32(folder + FOLDER_FIRST);
}

// A read whose bytes are in the buffer on return, even from a threaded file.
static int ReadSettled(void *buffer, int length, DiskFile *file)
{
    // The item size is 1, so the count returned is a byte count; on a threaded file the worker may
    // still be writing the buffer until it goes idle.
    int got = ReadDiskFile(buffer, 1, (unsigned)length, file);
    while (!IsDiskFileIdle(file))
        Sleep(0);
    return got;
}

int ReadScrambledBytes(void *buffer, int length, DiskFile *file, const uint8_t key[ARCHIVE_KEY_SIZE], int position)
{
    // A negative position means the file's current offset is used; it must be taken before the
    // read advances it, because the scramble is given the bytes' starting offset in the archive.
    if (position < 0)
        position = TellDiskFile(file);
    int got = ReadSettled(buffer, length, file);
    if (got > 0)
        ScrambleArchiveBytes(buffer, (uint32_t)got, (uint32_t)position, key);
    return got;
}

int ReadComplementedBytes(void *buffer, int length, DiskFile *file)
{
    int got = ReadSettled(buffer, length, file);
    if (got > 0)
        ComplementBytes(buffer, (uint32_t)got);
    return got;
}

int ResetArchiveContext(ArchiveContext *a)
{
    // Zeroing clears the file, image, load and flag fields, so HasSource is false afterwards and
    // the context counts as empty.
    memset(a, 0, sizeof *a);
    return 0;
}

// Header fields from the unscrambled bytes (24, or 28 in version 4).
static void TakeHeader(ArchiveContext *a, const uint8_t *h)
{
    // Fields are little-endian: magic at 0, version at 2, five 32-bit values at 4 to 20, and for
    // version 4 only a code page at 24.
    a->magic = ReadLe16(h);
    a->version = ReadLe16(h + 2);
    a->tableSize = ReadLe32(h + 4);
    a->dataOffset = ReadLe32(h + 8);
    a->tableOffset = ReadLe32(h + 12);
    a->entryTableOffset = ReadLe32(h + 16);
    a->folderTableOffset = ReadLe32(h + 20);
    a->codePage = a->version == 4 ? ReadLe32(h + 24) : 0;
    a->charSet = CodePageToCharSet(a->codePage);
    // From version 2 entries are 44 bytes, and only those entries are read for a packed size.
    a->entrySize = a->version >= 2 ? 44 : 40;
}

static bool HeaderFits(const ArchiveContext *a)
{
    // The magic must read "VN" as a little-endian 16-bit value, and a table smaller than one
    // folder record cannot hold the root; sums are done in 64 bits so an offset near 4 GiB cannot
    // wrap past the size check.
    uint64_t size = (uint64_t)a->archiveSize;
    return a->magic == ('V' | ('N' << 8)) && a->version <= 4 && a->tableSize >= FOLDER_RECORD_SIZE &&
           (uint64_t)a->tableOffset + a->tableSize <= size && a->dataOffset <= size;
}

static bool FolderFits(const ArchiveContext *a, uint32_t offset)
{
    // Folder offsets are relative to the folder table, which itself sits folderTableOffset bytes
    // into the table block.
    return (uint64_t)a->folderTableOffset + offset + FOLDER_RECORD_SIZE <= a->tableSize;
}

static bool NameFits(const ArchiveContext *a, uint32_t offset)
{
    uint64_t at = offset;
    // A name record holds a 16-bit word count and a 16-bit sum, then that many 4-byte key words,
    // then NUL-terminated text; every part must lie in the block and a terminator must be found
    // before its end.
    if (at + 4 > a->tableSize)
        return false;
    uint64_t end = at + 4 + 4 * (uint64_t)ReadLe16(a->nameTable + at);
    if (end > a->tableSize)
        return false;
    return memchr(a->nameTable + end, 0, (size_t)(a->tableSize - end)) != nullptr;
}

// Walks every folder reachable from the root and checks every record it
// uses against the table block. Work is bounded by the block size, so a
// looping or shared folder graph is refused rather than walked forever.
static bool CheckTables(ArchiveContext *a)
{
    // The entry table must start inside the block, and the root record at folder offset 0 must fit
    // and carry the no-parent mark.
    if ((uint64_t)a->entryTableOffset > a->tableSize || !FolderFits(a, 0) || !IsRoot(a->folderTable))
        return false;
    // Each folder record popped uses one unit of folderBudget and each entry one unit of
    // entryBudget; e.g. a 1000-byte block with 44-byte entries allows at most 1000 / 44 + 1 = 23
    // entries over the whole walk.
    uint64_t folderBudget = a->tableSize / FOLDER_RECORD_SIZE + 1;
    uint64_t entryBudget = a->tableSize / a->entrySize + 1;
    // The stack never holds more than folderBudget offsets, since pushes are refused once depth
    // reaches it.
    uint32_t *stack = (uint32_t *)FileAlloc((size_t)folderBudget * sizeof(uint32_t));
    if (!stack)
        return false;
    size_t depth = 0;
    stack[depth++] = 0;
    bool ok = true;
    while (ok && depth > 0) {
        uint32_t at = stack[--depth];
        const uint8_t *folder = a->folderTable + at;
        uint32_t count = ReadLe32(folder + FOLDER_COUNT), first = ReadLe32(folder + FOLDER_FIRST);
        // The folder's whole run of count records from first must lie inside the block after
        // entryTableOffset; 64-bit arithmetic keeps count times entrySize from wrapping.
        if (folderBudget-- == 0 || count > entryBudget ||
            (uint64_t)a->entryTableOffset + first + (uint64_t)count * a->entrySize > a->tableSize) {
            ok = false;
            break;
        }
        entryBudget -= count;
        for (uint32_t i = 0; i < count && ok; i++) {
            const uint8_t *e = a->entryTable + first + (size_t)i * a->entrySize;
            if (!NameFits(a, ReadLe32(e + ENTRY_NAME))) {
                ok = false;
            } else if (ReadLe32(e + ENTRY_ATTRIBUTES) & ATTRIBUTE_FOLDER) {
                // For a folder entry the offset field holds a folder record offset, not a data
                // offset.
                uint32_t sub = ReadLe32(e + ENTRY_OFFSET);
                // A sub-folder must name this folder as its parent, so that
                // ".." only ever leads to folders checked here.
                if (!FolderFits(a, sub) || ReadLe32(a->folderTable + sub + FOLDER_PARENT) != at ||
                    depth >= folderBudget)
                    ok = false;
                else
                    stack[depth++] = sub;
            }
        }
    }
    FileFree(stack);
    return ok;
}

static void PointTables(ArchiveContext *a, uint8_t *table)
{
    // Names sit at the start of the block, the entry and folder tables at their header offsets,
    // and browsing begins at the root folder record.
    a->table = table;
    a->nameTable = table;
    a->entryTable = table + a->entryTableOffset;
    a->folderTable = table + a->folderTableOffset;
    a->currentFolder = a->folderTable;
}

// Header and table block of an archive file, through the given DiskFile.
static int ReadHeaderAndTable(ArchiveContext *a, DiskFile *f, const char *password)
{
    // Large enough for the version 4 header; earlier versions use only the first 24 bytes.
    uint8_t h[28];
    a->archiveSize = GetDiskFileSize(f);
    MakeArchiveKey(password, a->key);
    // The first 8 bytes are decoded with the password's key; if they do not read "VN", they are
    // reread from offset 0 with the fallback key, and whichever key worked stays in a->key for
    // every later read.
    if (ReadScrambledBytes(h, 8, f, a->key, 0) != 8)
        return -1;
    if (h[0] != 'V' || h[1] != 'N') {
        MakeFallbackArchiveKey(a->key);
        if (SeekDiskFile(f, 0, 0) != 0 || ReadScrambledBytes(h, 8, f, a->key, 0) != 8 || h[0] != 'V' ||
            h[1] != 'N')
            return -1;
    }
    // The version is checked before sizing the rest, since only version 4 has the extra code-page
    // field.
    if (ReadLe16(h + 2) > 4)
        return -1;
    int rest = ReadLe16(h + 2) == 4 ? 20 : 16;
    // The remaining header bytes continue at absolute position 8, which the scramble needs.
    if (ReadScrambledBytes(h + 8, rest, f, a->key, 8) != rest)
        return -1;
    TakeHeader(a, h);
    if (!HeaderFits(a))
        return -1;
    // The table block gets its own allocation here, even when the whole archive is also loaded
    // into memory later.
    uint8_t *table = (uint8_t *)FileAlloc(a->tableSize);
    if (!table)
        return -1;
    PointTables(a, table);
    // The table is read with its absolute offset as scramble position, then walked by CheckTables;
    // on any failure the block is freed and a->table cleared, so no caller sees an unchecked
    // table.
    if (SeekDiskFile(f, (int)a->tableOffset, 0) != 0 ||
        ReadScrambledBytes(table, (int)a->tableSize, f, a->key, (int)a->tableOffset) != (int)a->tableSize ||
        !CheckTables(a)) {
        FileFree(table);
        a->table = nullptr;
        return -1;
    }
    return 0;
}

// A context has a source once opened from disk or given an image; the open calls refuse a context
// that still has one.
static bool HasSource(const ArchiveContext *a) { return a->file || a->image; }

// The archive file opened for an emptied context; null when the context
// still has a source or the file cannot be opened.
static DiskFile *OpenIntoEmptyContext(ArchiveContext *a, const char *path)
{
    if (HasSource(a))
        return nullptr;
    ResetArchiveContext(a);
    // The file is opened threaded and asynchronous, without read-ahead.
    return OpenDiskFile(path, 0, 1, 1);
}

int OpenArchiveFile(ArchiveContext *a, const char *path, const char *password)
{
    DiskFile *f = OpenIntoEmptyContext(a, path);
    if (!f)
        return -1;
    if (ReadHeaderAndTable(a, f, password) != 0) {
        CloseDiskFile(f);
        ResetArchiveContext(a);
        return -1;
    }
    // Only on success does the context keep the file; entry streams read data through it later.
    a->file = f;
    return 0;
}

int LoadArchiveWhole(ArchiveContext *a, const char *path, const char *password, int async)
{
    DiskFile *f = OpenIntoEmptyContext(a, path);
    if (!f)
        return -1;
    // The size is taken before the header so the image buffer can be allocated first; a zero-size
    // file still gets a one-byte buffer, so the null check catches only a failed allocation.
    a->imageSize = GetDiskFileSize(f);
    uint8_t *image = (uint8_t *)FileAlloc(a->imageSize > 0 ? (size_t)a->imageSize : 1);
    if (!image || ReadHeaderAndTable(a, f, password) != 0) {
        CloseDiskFile(f);
        FileFree(image);
        ResetArchiveContext(a);
        return -1;
    }
    int size = (int)a->archiveSize;
    a->imageSize = size;
    a->image = image;
    a->loader = f;
    // The whole file is read into the image without waiting; the bytes stay scrambled until
    // PollArchiveLoad sees the worker idle and decodes the image in one pass from position 0.
    SeekDiskFile(f, 0, 0);
    ReadDiskFile(image, 1, (unsigned)size, f);
    a->loadPending = 1;
    a->memoryFlag = 1;
    // With async set, the caller polls, or relies on the archive calls that wait for the load
    // themselves.
    if (!async)
        WaitForLoad(a);
    return 0;
}

int PollArchiveLoad(ArchiveContext *a)
{
    // Returns 1 when no load is pending or it has just completed, 0 while the worker is still
    // reading; the loader file is closed only once its read is done.
    if (!a->loadPending)
        return 1;
    if (!IsDiskFileIdle(a->loader))
        return 0;
    CloseDiskFile(a->loader);
    a->loader = nullptr;
    ScrambleArchiveBytes(a->image, (uint32_t)a->imageSize, 0, a->key);
    a->loadPending = 0;
    return 1;
}

int AttachArchiveImage(ArchiveContext *a, void *imageData, int imageSize, const char *password)
{
    // 24 bytes is the smallest header; version 4 needs 28, checked after decoding.
    if (HasSource(a) || !imageData || imageSize < 24)
        return -1;
    ResetArchiveContext(a);
    uint8_t *image = (uint8_t *)imageData;
    uint8_t h[8];
    MakeArchiveKey(password, a->key);
    // The 8-byte probe is decoded in a copy, so a wrong key leaves the caller's data untouched.
    memcpy(h, image, 8);
    ScrambleArchiveBytes(h, 8, 0, a->key);
    if (h[0] != 'V' || h[1] != 'N') {
        MakeFallbackArchiveKey(a->key);
        memcpy(h, image, 8);
        ScrambleArchiveBytes(h, 8, 0, a->key);
        if (h[0] != 'V' || h[1] != 'N') {
            ResetArchiveContext(a);
            return -1;
        }
    }
    // The caller's buffer is decoded in place and the tables point into it, so it must stay alive
    // and unchanged until the context is closed.
    ScrambleArchiveBytes(image, (uint32_t)imageSize, 0, a->key);
    a->archiveSize = imageSize;
    // A version 4 header needs 28 bytes before TakeHeader may read the code page.
    bool ok = ReadLe16(image + 2) <= 4 && (ReadLe16(image + 2) < 4 || imageSize >= 28);
    if (ok) {
        TakeHeader(a, image);
        ok = HeaderFits(a);
    }
    if (ok) {
        PointTables(a, image + a->tableOffset);
        ok = CheckTables(a);
    }
    if (!ok) {
        // The caller gets its bytes back as they were.
        ScrambleArchiveBytes(image, (uint32_t)imageSize, 0, a->key);
        ResetArchiveContext(a);
        return -1;
    }
    a->image = image;
    a->imageSize = imageSize;
    a->memoryFlag = 1;
    // Marks the image as borrowed, so closing re-scrambles it instead of freeing it.
    a->callerImageFlag = 1;
    return 0;
}

int CloseArchiveContext(ArchiveContext *a)
{
    if (!HasSource(a))
        return 0;
    // An outstanding whole-file load must finish before its buffer or loader is released.
    WaitForLoad(a);
    // Three ownership cases: a disk archive owns its file and table block; a borrowed image goes
    // back to the caller re-scrambled; a loaded archive owns both image and table.
    if (a->file) {
        CloseDiskFile(a->file);
        FileFree(a->table);
    } else if (a->callerImageFlag) {
        ScrambleArchiveBytes(a->image, (uint32_t)a->imageSize, 0, a->key);
    } else {
        FileFree(a->image);
        FileFree(a->table);
    }
    ResetArchiveContext(a);
    return 0;
}

int ReleaseArchiveContext(ArchiveContext *a)
{
    // CloseArchiveContext resets only contexts with a source; the second reset also clears an
    // empty one.
    CloseArchiveContext(a);
    return ResetArchiveContext(a);
}

void *GetArchiveImage(ArchiveContext *a)
{
    WaitForLoad(a);
    // Disk-backed contexts have no image and give null.
    return a->memoryFlag ? a->image : nullptr;
}

static bool KeyMatches(ArchiveContext *a, const uint8_t *entry, const ArchiveNameKey *key)
{
    const uint8_t *rec = EntryName(a, entry);
    // A match needs the same word count and sum, then every key word equal; words are copied out
    // with memcpy because records need not be 4-byte aligned.
    uint16_t words = ReadLe16(rec);
    if (words != key->wordCount || ReadLe16(rec + 2) != key->sum)
        return false;
    for (uint32_t i = 0; i < words; i++) {
        uint32_t x, y;
        memcpy(&x, rec + 4 + 4 * i, 4);
        memcpy(&y, key->key + 4 * i, 4);
        if (x != y)
            return false;
    }
    return true;
}

int EnterArchiveFolder(ArchiveContext *a, const ArchiveNameKey *key)
{
    const uint8_t *folder = a->currentFolder;
    // Only folder entries can match, the first in record order; on success currentFolder moves to
    // the sub-folder's record, on failure it is left where it was.
    uint32_t count = ReadLe32(folder + FOLDER_COUNT);
    uint8_t *e = FolderEntries(a, folder);
    for (uint32_t i = 0; i < count; i++, e += a->entrySize) {
        if ((ReadLe32(e + ENTRY_ATTRIBUTES) & ATTRIBUTE_FOLDER) && KeyMatches(a, e, key)) {
            a->currentFolder = a->folderTable + ReadLe32(e + ENTRY_OFFSET);
            return 0;
        }
    }
    return -1;
}

static bool HasSeparator(const char *path)
{
    return FindCharMultiByte(path, '\\') || FindCharMultiByte(path, '/');
}

int ChangeArchiveDir(ArchiveContext *a, const char *path, int restore, ArchiveNameKey *keyOut)
{
    WaitForLoad(a);
    // ".", a lone separator and ".." are handled without name keys; ".." fails at the root.
    if (strcmp(path, ".") == 0)
        return 0;
    if (strcmp(path, "\\") == 0 || strcmp(path, "/") == 0) {
        a->currentFolder = a->folderTable;
        return 0;
    }
    if (strcmp(path, "..") == 0) {
        if (IsRoot(a->currentFolder))
            return -1;
        a->currentFolder = a->folderTable + ReadLe32(a->currentFolder + FOLDER_PARENT);
        return 0;
    }
    ArchiveNameKey key;
    // A single component is looked up as a folder name in the current folder.
    if (!HasSeparator(path)) {
        MakeArchiveNameKey(a, &key, path, nullptr);
        int r = EnterArchiveFolder(a, &key);
        if (keyOut)
            *keyOut = key;
        return r;
    }
    uint8_t *saved = a->currentFolder;
    const char *p = path;
    for (;;) {
        int length = 0;
        // MakeArchiveNameKey reports how many characters of p it took as one component; a zero
        // length on a separator means a leading or doubled separator, which restarts from the
        // root.
        MakeArchiveNameKey(a, &key, p, &length);
        if (length == 0 && IsSep(*p)) {
            a->currentFolder = a->folderTable;
            p++;
            continue;
        }
        if (EnterArchiveFolder(a, &key) != 0) {
            // Without restore, a failed walk leaves currentFolder at the deepest folder reached
            // and keyOut holds the name that failed, which FindArchiveFile relies on.
            if (restore)
                a->currentFolder = saved;
            if (keyOut)
                *keyOut = key;
            return -1;
        }
        p += length;
        // A trailing separator is accepted: "a\b\" enters a, then b, and stops on the final
        // separator.
        if (!*p || (IsSep(*p) && !p[1])) {
            if (keyOut)
                *keyOut = key;
            return 0;
        }
        p++;
    }
}

static uint8_t *FindInFolder(ArchiveContext *a, const ArchiveNameKey *key)
{
    const uint8_t *folder = a->currentFolder;
    uint32_t count = ReadLe32(folder + FOLDER_COUNT);
    uint8_t *e = FolderEntries(a, folder);
    // Only non-folder entries match, the first in record order.
    for (uint32_t i = 0; i < count; i++, e += a->entrySize)
        if (!(ReadLe32(e + ENTRY_ATTRIBUTES) & ATTRIBUTE_FOLDER) && KeyMatches(a, e, key))
            return e;
    return nullptr;
}

uint8_t *FindArchiveFile(ArchiveContext *a, const char *path)
{
    WaitForLoad(a);
    // The caller's current folder is restored on every path.
    uint8_t *saved = a->currentFolder;
    ArchiveNameKey key;
    uint8_t *found = nullptr;
    if (!HasSeparator(path)) {
        MakeArchiveNameKey(a, &key, path, nullptr);
        found = FindInFolder(a, &key);
    } else if (ChangeArchiveDir(a, path, 0, &key) != 0) {
        // With separators, the walk fails when a component is not a folder; the folder reached and
        // that component's key are then searched for a file. A path naming only folders walks
        // successfully and gives null.
        found = FindInFolder(a, &key);
    }
    a->currentFolder = saved;
    return found;
}

// Whether a file entry's data lies inside the archive.
bool ArchiveEntryDataFits(const ArchiveContext *a, const uint8_t *entry)
{
    // From version 2 the packed size replaces the unpacked size unless it is 0xFFFFFFFF, marking a
    // stored entry; the length limit keeps later int conversions in range, and the 64-bit sum
    // cannot wrap.
    uint64_t length = ReadLe32(entry + ENTRY_SIZE);
    if (a->version >= 2 && ReadLe32(entry + ENTRY_PACKED_SIZE) != 0xFFFFFFFFu)
        length = ReadLe32(entry + ENTRY_PACKED_SIZE);
    return length <= 0x7FFFFFFF &&
           (uint64_t)a->dataOffset + ReadLe32(entry + ENTRY_OFFSET) + length <= (uint64_t)a->archiveSize;
}

int LocateArchiveEntry(ArchiveContext *a, const char *path, int *offset, int *size)
{
    WaitForLoad(a);
    const uint8_t *e = FindArchiveFile(a, path);
    if (!e || !ArchiveEntryDataFits(a, e))
        return -1;
    if (offset)
        *offset = (int)(a->dataOffset + ReadLe32(e + ENTRY_OFFSET));
    if (size)
        *size = (int)ReadLe32(e + ENTRY_SIZE);
    return 0;
}

int SplitArchivePath(ArchiveContext *a, const char *path, char *name, char *folder)
{
    int charSet = a ? a->charSet : 0;
    int split = -1;
    // A lead byte followed by a non-NUL byte skips both, so a trail byte equal to a separator or
    // ':' is never a split point; split ends on the last separator or colon.
    for (int i = 0; path[i];) {
        if (IsLeadByteForCharSet(path + i, charSet) && path[i + 1]) {
            i += 2;
            continue;
        }
        if (IsSep(path[i]) || path[i] == ':')
            split = i;
        i++;
    }
    if (name)
        CopyTruncated(name, FILE_PATH_SIZE, split < 0 ? path : path + split + 1, charSet);
    if (folder) {
        // The folder part is cut at FILE_PATH_SIZE - 1 bytes; e.g. "data\img\*.bmp" gives folder
        // "data\img" and name "*.bmp", and "c:x" gives "c" and "x".
        int n = split < 0 ? 0 : split < FILE_PATH_SIZE - 1 ? split : FILE_PATH_SIZE - 1;
        memcpy(folder, path, (size_t)n);
        folder[n] = 0;
    }
    return 0;
}

int MatchWildcard(ArchiveContext *a, const char *name, const char *pattern)
{
    int charSet = a ? a->charSet : 0;
    const char *n = name, *p = pattern, *starP = nullptr, *starN = nullptr;
    // Returns 0 on a match, -1 otherwise; '*' matches any run including none, '?' one byte, and a
    // double-byte pattern character only the same two bytes.
    while (*n) {
        if (*p == '*') {
            while (*p == '*')
                p++;
            // A star ending the pattern matches the rest of the name.
            if (!*p)
                return 0;
            // E.g. name "AB.C" with pattern "*.C": '.' fails against 'A' and then 'B', each retry
            // moving starN on one character, and ".C" then matches.
            starP = p;
            starN = n;
            continue;
        }
        int w = CharWidthAt(p, charSet);
        bool ok = w == 2 ? (n[0] == p[0] && n[1] == p[1]) : (*p == '?' || (*p && *n == *p));
        if (ok) {
            n += w;
            p += w;
            continue;
        }
        // With no star to fall back on, the first mismatch is final.
        if (!starP)
            return -1;
        // Let the last star take one more character of the name.
        starN += CharWidthAt(starN, charSet);
        n = starN;
        p = starP;
    }
    // Once the name is used up, only trailing stars may remain in the pattern.
    while (*p == '*')
        p++;
    return *p ? -1 : 0;
}

static void FillPseudo(FileInfoRecord *info, const char *name)
{
    memset(info, 0, sizeof *info);
    // strcpy only ever receives "." or "..".
    strcpy(info->name, name);
    info->isFolder = 1;
}

// One search step: the next match from the record's index on.
static int FindStep(ArchiveFindRecord *find, FileInfoRecord *info)
{
    ArchiveContext *a = find->archive;
    const uint8_t *folder = find->folder;
    // Index 0 is ".", index 1 is ".." except at the root, and real entries follow; e.g. a
    // sub-folder with 3 entries has indices 0 to 4, entry 0 at index 2.
    int pseudo = IsRoot(folder) ? 1 : 2;
    // 64-bit so a count near 2^32 plus the pseudo entries cannot wrap.
    int64_t total = (int64_t)ReadLe32(folder + FOLDER_COUNT) + pseudo;
    // nextIndex is left on the match; callers step past it after a success.
    for (; find->nextIndex < total; find->nextIndex++) {
        int i = find->nextIndex;
        if (i < pseudo) {
            const char *name = i == 0 ? "." : "..";
            if (MatchWildcard(a, name, find->pattern) == 0) {
                if (info)
                    FillPseudo(info, name);
                return 0;
            }
            continue;
        }
        const uint8_t *e = FolderEntries(a, folder) + (size_t)(i - pseudo) * a->entrySize;
        const uint8_t *rec = EntryName(a, e);
        // The pattern is matched against the bytes right after the count and sum, while the name
        // reported is the text after the key words.
        if (MatchWildcard(a, (const char *)rec + 4, find->pattern) != 0)
            continue;
        if (info) {
            memset(info, 0, sizeof *info);
            CopyTruncated(info->name, sizeof info->name, (const char *)rec + 4 + 4 * ReadLe16(rec), a->charSet);
            bool isFolder = (ReadLe32(e + ENTRY_ATTRIBUTES) & ATTRIBUTE_FOLDER) != 0;
            info->isFolder = isFolder ? 1 : 0;
            // Folders report size 0.
            info->sizeLow = isFolder ? 0 : ReadLe32(e + ENTRY_SIZE);
            FileTimeToDateTimeRecord(ReadLe64(e + ENTRY_CREATION), &info->creationTime);
            FileTimeToDateTimeRecord(ReadLe64(e + ENTRY_WRITE), &info->lastWriteTime);
        }
        return 0;
    }
    return -1;
}

ArchiveFindRecord *FindFirstInArchive(ArchiveContext *a, const char *pattern, FileInfoRecord *info)
{
    WaitForLoad(a);
    // Every failure returns (ArchiveFindRecord *)-1, not null.
    ArchiveFindRecord *find = (ArchiveFindRecord *)FileAllocZero(sizeof(ArchiveFindRecord));
    if (!find)
        return (ArchiveFindRecord *)-1;
    char folder[FILE_PATH_SIZE], name[FILE_PATH_SIZE];
    // The folder part is resolved relative to the current folder; both parts are upper-cased
    // first.
    SplitArchivePath(a, pattern, name, folder);
    UpperCaseAsciiMultiByte(folder);
    UpperCaseAsciiMultiByte(name);
    find->archive = a;
    find->folder = a->currentFolder;
    if (folder[0]) {
        uint8_t *saved = a->currentFolder;
        // currentFolder is borrowed for the walk and put back either way; the search keeps its own
        // folder pointer.
        int r = ChangeArchiveDir(a, folder, 0, nullptr);
        find->folder = a->currentFolder;
        a->currentFolder = saved;
        if (r != 0) {
            FileFree(find);
            return (ArchiveFindRecord *)-1;
        }
    }
    strcpy(find->pattern, name);
    find->nextIndex = 0;
    // A search with no first match is released and reported as failure.
    if (FindStep(find, info) != 0) {
        FileFree(find);
        return (ArchiveFindRecord *)-1;
    }
    find->nextIndex++;
    return find;
}

int FindNextInArchive(ArchiveFindRecord *find, FileInfoRecord *info)
{
    // A pending whole-archive load on the search's archive is finished first.
    WaitForLoad(find->archive);
    if (FindStep(find, info) != 0)
        return -1;
    find->nextIndex++;
    return 0;
}

int CloseArchiveFind(ArchiveFindRecord *find)
{
    FileFree(find);
    return 0;
}

} // namespace Vornel
