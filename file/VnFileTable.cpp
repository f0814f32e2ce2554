// The installed file-access table, the data-file calls and the layer's glue.
#include "file/VnFileInternal.h"

namespace Vornel {

// Forwards unchanged to the archive-aware open, which gives 0 on failure or an archive slot tagged
// with FILE_HANDLE_TAG.
static FileHandle ArchiveOpen(const char *path, int readAhead, int reserved, int async)
{
    return OpenFileHandle(path, readAhead, reserved, async);
}

// Positional initialisers, so the order must follow the fields of FileFunctionTable exactly; every
// call here goes through the archive layer, including the working-folder and find calls.
static const FileFunctionTable kArchiveTable = {
    ArchiveOpen, CloseFileHandle, TellFileHandle, SeekFileHandle, ReadFileHandle, IsFileHandleEof,
    IsFileHandleIdle, SetWorkingDir, GetWorkingDir, FindFirstFileEntry, FindNextFileEntry, CloseFileEntryFind,
};

// Disk-table handles are DiskFile pointers cast to the pointer-sized handle, so this cast back
// holds only for values DiskOpen returned.
static DiskFile *AsDisk(FileHandle file) { return (DiskFile *)file; }
static FileHandle DiskOpen(const char *path, int readAhead, int reserved, int async)
{
    return (FileHandle)OpenDiskFile(path, readAhead, reserved, async);
}
static int DiskClose(FileHandle f) { return CloseDiskFile(AsDisk(f)); }
static int DiskTell(FileHandle f) { return TellDiskFile(AsDisk(f)); }
static int DiskSeek(FileHandle f, int offset, int origin) { return SeekDiskFile(AsDisk(f), offset, origin); }
static int DiskRead(void *buffer, unsigned itemSize, unsigned itemCount, FileHandle f)
{
    return ReadDiskFile(buffer, itemSize, itemCount, AsDisk(f));
}
static int DiskEof(FileHandle f) { return IsDiskFileEof(AsDisk(f)); }
static int DiskIdle(FileHandle f) { return IsDiskFileIdle(AsDisk(f)); }

// Skips archives entirely: folder and find calls go straight to the operating system's disk
// versions.
static const FileFunctionTable kDiskTable = {
    DiskOpen, DiskClose, DiskTell, DiskSeek, DiskRead, DiskEof, DiskIdle,
    SetDiskCurrentDir, GetDiskCurrentDir, FindFirstDiskFile, FindNextDiskFile, CloseDiskFind,
};

// The archive-aware table serves even before start-up installs anything.
static FileFunctionTable g_Installed = kArchiveTable;

// The table is copied by value, so the caller's table need not outlive the call. A null table
// chooses by the system record: only PlainFilesOnly equal to 1 selects the disk table. The result
// is always 0.
int InstallFileFunctions(const FileFunctionTable *table)
{
    if (table)
        g_Installed = *table;
    else
        g_Installed = PlainFilesOnly() == 1 ? kDiskTable : kArchiveTable;
    return 0;
}

const FileFunctionTable *GetInstalledFileFunctions() { return &g_Installed; }

// Each data-file call looks up g_Installed when it runs, so a handle must be used and closed while
// the table that opened it is still installed; the two tables read their handles differently.
FileHandle OpenDataFile(const char *path, int readAhead, int reserved, int async)
{
    return g_Installed.Open(path, readAhead, reserved, async);
}
int CloseDataFile(FileHandle file) { return g_Installed.Close(file); }
int TellDataFile(FileHandle file) { return g_Installed.Tell(file); }
int SeekDataFile(FileHandle file, int offset, int origin) { return g_Installed.Seek(file, offset, origin); }
int ReadDataFile(void *buffer, unsigned itemSize, unsigned itemCount, FileHandle file)
{
    return g_Installed.Read(buffer, itemSize, itemCount, file);
}
int IsDataFileEof(FileHandle file) { return g_Installed.IsEof(file); }
int IsDataFileIdle(FileHandle file) { return g_Installed.IsIdle(file); }
int SetDataCurrentDir(const char *path) { return g_Installed.SetCurrentDir(path); }
int GetDataCurrentDir(char *buffer) { return g_Installed.GetCurrentDir(buffer); }

int EngineCharSet() { return g_System.CharSet; }
int PlainFilesOnly() { return g_System.PlainFilesOnly; }

// Sizes above 0x7FFFFFF0 give null before the narrowing to the int that the tracked allocators
// take.
void *FileAllocAt(size_t size, int zero, const char *sourceName, int line)
{
    if (size > 0x7FFFFFF0u)
        return nullptr;
    return zero ? TrackedAllocZero((int)size, sourceName, line) : TrackedAlloc((int)size, sourceName, line);
}
void FileFree(void *p) { TrackedFree(p); }
int FileLog(const char *text) { return AppendLog(text); }

// Copies a lead byte together with its nonzero trail byte, or not at all; a lead byte just before
// the terminator is copied alone.
void CopyTruncated(char *dest, size_t size, const char *src, int charSet)
{
    if (size == 0)
        return;
    size_t i = 0;
    while (src[i] && i + 1 < size) {
        if (IsLeadByteForCharSet(src + i, charSet) && src[i + 1]) {
            // The pair needs two bytes plus the terminator: with size 4 and "ab" followed by a
            // pair, i is 2 and 2 + 2 >= 4, so dest becomes "ab".
            if (i + 2 >= size)
                break;
            dest[i] = src[i];
            dest[i + 1] = src[i + 1];
            i += 2;
        } else {
            dest[i] = src[i];
            i++;
        }
    }
    dest[i] = 0;
}

} // namespace Vornel
