// Vornel file access: operation table, streams, VNA archives, disk files, path helpers
#pragma once

#include "core/VnCore.h"

namespace Vornel {

// ---- File access (file work) ----

// Handles are pointer-sized: the disk table hands out record pointers.
// Archive-aware handles are slot | 0xF0000000; 0 means failure.
typedef uintptr_t FileHandle;
// Find handles: (FindHandle)-1 means failure.
typedef uintptr_t FindHandle;

struct FileInfoRecord {
    char name[260];
    int isFolder;
    uint32_t sizeLow, sizeHigh;
    DateTimeRecord creationTime;
    DateTimeRecord lastWriteTime;
};

struct FileFunctionTable {
    FileHandle (*Open)(const char *path, int readAhead, int reserved, int async);
    int (*Close)(FileHandle file);
    int (*Tell)(FileHandle file);
    int (*Seek)(FileHandle file, int offset, int origin);
    int (*Read)(void *buffer, unsigned itemSize, unsigned itemCount, FileHandle file);
    int (*IsEof)(FileHandle file);
    int (*IsIdle)(FileHandle file);
    int (*SetCurrentDir)(const char *path);
    int (*GetCurrentDir)(char *buffer); // buffer of 260 bytes
    FindHandle (*FindFirst)(const char *pattern, FileInfoRecord *info);
    int (*FindNext)(FindHandle find, FileInfoRecord *info);
    int (*FindClose)(FindHandle find);
};

int InstallFileFunctions(const FileFunctionTable *table);
const FileFunctionTable *GetInstalledFileFunctions();
FileHandle OpenDataFile(const char *path, int readAhead, int reserved, int async);
int CloseDataFile(FileHandle file);
int TellDataFile(FileHandle file);
int SeekDataFile(FileHandle file, int offset, int origin);
int ReadDataFile(void *buffer, unsigned itemSize, unsigned itemCount, FileHandle file);
int IsDataFileEof(FileHandle file);
int IsDataFileIdle(FileHandle file);
int SetDataCurrentDir(const char *path);
int GetDataCurrentDir(char *buffer);

// Streams: the stream value is a file handle or a MemoryStream pointer.
struct StreamFunctions {
    int (*Tell)(uintptr_t stream);
    int (*Seek)(uintptr_t stream, int offset, int origin);
    int (*Read)(void *buffer, unsigned itemSize, unsigned itemCount, uintptr_t stream);
    int (*IsEof)(uintptr_t stream);
    int (*IsIdle)(uintptr_t stream);
    int (*Close)(uintptr_t stream);
};

struct StreamSource {
    StreamFunctions functions;
    uintptr_t stream;
};

struct MemoryStream {
    uint8_t *data;
    int size;
    int position;
    int endFlag;
};

StreamFunctions *GetFileStreamFunctions();
StreamFunctions *GetMemoryStreamFunctions();
void ResetStreamFunctionTables();
MemoryStream *CreateMemoryStream(const void *data, int size);
int CloseMemoryStream(MemoryStream *stream);
int TellMemoryStream(MemoryStream *stream);
int SeekMemoryStream(MemoryStream *stream, int offset, int origin);
int ReadMemoryStream(void *buffer, unsigned itemSize, unsigned itemCount, MemoryStream *stream);
int WriteMemoryStream(const void *data, unsigned itemSize, unsigned itemCount, MemoryStream *stream);
int IsMemoryStreamEof(MemoryStream *stream);
int IsMemoryStreamIdle(MemoryStream *stream);

// VNA archive format
enum { ARCHIVE_KEY_SIZE = 12, ARCHIVE_NAME_KEY_SIZE = 1024 };

// Returns the unpacked size, or -1 when the block is damaged or does not fit
// blockSize / destSize. A null dest only checks the header.
int DecompressArchiveData(const void *block, uint32_t blockSize, void *dest, uint32_t destSize);
int MakeArchiveKey(const char *password, uint8_t key[ARCHIVE_KEY_SIZE]);
void MakeFallbackArchiveKey(uint8_t key[ARCHIVE_KEY_SIZE]);
void ScrambleArchiveBytes(void *buffer, uint32_t length, uint32_t position, const uint8_t key[ARCHIVE_KEY_SIZE]);
void ComplementBytes(void *buffer, uint32_t length);
int CodePageToCharSet(uint32_t codePage);

struct DiskFile;

struct ArchiveNameKey {
    uint8_t key[ARCHIVE_NAME_KEY_SIZE];
    uint16_t sum;
    uint16_t wordCount;
};

struct ArchiveContext {
    uint16_t magic, version;
    uint32_t tableSize, dataOffset, tableOffset, entryTableOffset, folderTableOffset, codePage;
    int charSet;
    DiskFile *file;  // disk mode source
    uint8_t *image;  // whole and attached modes source
    uint8_t *table;
    uint8_t *entryTable;
    uint8_t *folderTable;
    uint8_t *nameTable;
    uint8_t *currentFolder;
    uint8_t key[ARCHIVE_KEY_SIZE];
    int memoryFlag;
    int callerImageFlag;
    int imageSize;
    int loadPending;
    DiskFile *loader;
    uint32_t entrySize;    // 40 below version 2, else 44
    int64_t archiveSize;   // bytes of the archive file or image
    // Held by every open, read and seek of the archive's entries, which
    // several threads may read at once; all-zero is the unlocked state.
    void *entryLock;
};

struct ArchiveFindRecord {
    ArchiveContext *archive;
    char pattern[260];
    uint8_t *folder;
    int nextIndex;
};

int ResetArchiveContext(ArchiveContext *archive);
int OpenArchiveFile(ArchiveContext *archive, const char *path, const char *password);
int LoadArchiveWhole(ArchiveContext *archive, const char *path, const char *password, int async);
int AttachArchiveImage(ArchiveContext *archive, void *image, int imageSize, const char *password);
int PollArchiveLoad(ArchiveContext *archive);
int CloseArchiveContext(ArchiveContext *archive);
int ReleaseArchiveContext(ArchiveContext *archive);
void *GetArchiveImage(ArchiveContext *archive);
int LocateArchiveEntry(ArchiveContext *archive, const char *path, int *offset, int *size);
uint8_t *FindArchiveFile(ArchiveContext *archive, const char *path);
int ChangeArchiveDir(ArchiveContext *archive, const char *path, int restore, ArchiveNameKey *keyOut);
int EnterArchiveFolder(ArchiveContext *archive, const ArchiveNameKey *key);
int MakeArchiveNameKey(ArchiveContext *archive, ArchiveNameKey *key, const char *text, int *elementLength);
int SplitArchivePath(ArchiveContext *archive, const char *path, char *name, char *folder);
int MatchWildcard(ArchiveContext *archive, const char *name, const char *pattern);
ArchiveFindRecord *FindFirstInArchive(ArchiveContext *archive, const char *pattern, FileInfoRecord *info);
int FindNextInArchive(ArchiveFindRecord *find, FileInfoRecord *info);
int CloseArchiveFind(ArchiveFindRecord *find);
int ReadScrambledBytes(void *buffer, int length, DiskFile *file, const uint8_t key[ARCHIVE_KEY_SIZE],
                       int position);
int ReadComplementedBytes(void *buffer, int length, DiskFile *file);

// Archive entry streams
enum ArchiveEntryState { ARCHIVE_ENTRY_IDLE = 0, ARCHIVE_ENTRY_PACKED = 1, ARCHIVE_ENTRY_STORED = 2 };

struct ArchiveEntryStream {
    ArchiveContext *archive;
    uint8_t *entry;
    uint8_t *unpacked;
    uint8_t *packed;
    int endFlag;
    int position;
    int async;
    int pending;
    int pendingPosition;
    uint8_t *pendingDest;
    int pendingLength;
    int failed; // packed data that did not decode: reads as empty
};

int OpenArchiveEntry(ArchiveEntryStream *stream, ArchiveContext *archive, const char *path, int async);
int CloseArchiveEntry(ArchiveEntryStream *stream);
int ReadArchiveEntry(ArchiveEntryStream *stream, void *buffer, int count);
int SeekArchiveEntry(ArchiveEntryStream *stream, int offset, int origin);
int TellArchiveEntry(ArchiveEntryStream *stream);
int IsArchiveEntryEof(ArchiveEntryStream *stream);
int PollArchiveEntry(ArchiveEntryStream *stream);

// Archive-aware file handles
FileHandle OpenFileHandle(const char *path, int readAhead, int reserved, int async);
int CloseFileHandle(FileHandle file);
int TellFileHandle(FileHandle file);
int SeekFileHandle(FileHandle file, int offset, int origin);
int ReadFileHandle(void *buffer, unsigned itemSize, unsigned itemCount, FileHandle file);
int IsFileHandleEof(FileHandle file);
int IsFileHandleIdle(FileHandle file);
int SetWorkingDir(const char *path);
int GetWorkingDir(char *buffer);
FindHandle FindFirstFileEntry(const char *pattern, FileInfoRecord *info);
int FindNextFileEntry(FindHandle find, FileInfoRecord *info);
int CloseFileEntryFind(FindHandle find);
int StartArchiveLayer();
int EndArchiveLayer();
int MakeUpperFullPath(const char *path, char *out, size_t outSize);
int FindArchiveForPath(const char *path, int *slot, char *archiveName, char *remainder);
int OpenArchive(const char *archiveName, int hint, int wholeLoad, int async);
int ReleaseArchive(int slot);
void CloseUnusedArchives();
int FindOpenArchive(const char *archiveName);

// Disk files
DiskFile *OpenDiskFile(const char *path, int readAhead, int reserved, int async);
int CloseDiskFile(DiskFile *file);
int TellDiskFile(DiskFile *file);
int SeekDiskFile(DiskFile *file, int offset, int origin);
int ReadDiskFile(void *buffer, unsigned itemSize, unsigned itemCount, DiskFile *file);
int IsDiskFileEof(DiskFile *file);
int IsDiskFileIdle(DiskFile *file);
int GetDiskFileSize(DiskFile *file);
int SetDiskCurrentDir(const char *path);
int GetDiskCurrentDir(char *buffer);
FindHandle FindFirstDiskFile(const char *pattern, FileInfoRecord *info);
int FindNextDiskFile(FindHandle find, FileInfoRecord *info);
int CloseDiskFind(FindHandle find);
void *CreateTempWriteFile(char *fullName);

// Skip spaces, CR and LF in a data file; the next read returns the first
// other unit. The final seek's result (0 or -1); at the end the end flag
// becomes 1 and the file's idle result returns.
int SkipSpacesNarrow(uintptr_t file, int32_t *endFlag);
int SkipSpacesWide(uintptr_t file, int32_t *endFlag);

// Path helpers (buffers of 260 bytes or units unless a size is given)
int MakeFullPath(const char *path, char *out, size_t outSize, const char *base);
int MakeFullPathWide(const wchar_t *path, wchar_t *out, const wchar_t *base);
int MakeRelativePathWide(const wchar_t *filePath, const wchar_t *base, wchar_t *out);
int SplitPathWide(const wchar_t *path, wchar_t *name, wchar_t *folder);
int CopyFirstPathElementWide(const wchar_t *path, wchar_t *out);
int CopyPathElementWide(const wchar_t *path, wchar_t *out);
// found: the operating system's WIN32_FIND_DATAA; fileTime: a FILETIME value (UTC)
void FillFileInfoRecord(const void *found, FileInfoRecord *info);
void FileTimeToDateTimeRecord(uint64_t fileTime, DateTimeRecord *out);

} // namespace Vornel
