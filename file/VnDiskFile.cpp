// Plain files on disk: direct reads, or a worker thread per file that owns it.
#include "file/VnFileInternal.h"

#include <windows.h>

namespace Vornel {

DWORD WINAPI DiskFileReadThread(LPVOID param);

// Returns 0 if the size cannot be read.
static int ClampedSize(HANDLE h)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size))
        return 0;
    // Positions are 32-bit: larger files are read up to 2 GiB.
    return size.QuadPart > 0x7FFFFFFF ? 0x7FFFFFFF : (int)size.QuadPart;
}

static HANDLE OpenForReading(const char *path, DWORD share)
{
    // Opens an existing file read-only; share decides whether other opens may read it meanwhile.
    return CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The worker's end is awaited by polling its exit code, never by a wait.
static void AwaitThreadEnd(HANDLE thread)
{
    // Gives up if the exit code cannot be read.
    DWORD code = STILL_ACTIVE;
    do {
        Sleep(0);
        if (!GetExitCodeThread(thread, &code))
            break;
    } while (code == STILL_ACTIVE);
}

static void FreeThreadParts(DiskFile *f)
{
    FileFree(f->aheadBuffer);
    // Handles are closed only if they were created, so partly built files can be torn down here.
    if (f->requestEvent)
        CloseHandle(f->requestEvent);
    if (f->doneEvent)
        CloseHandle(f->doneEvent);
    if (f->thread)
        CloseHandle(f->thread);
}

// The manual-reset done event stays signalled while the worker is idle.
static void WaitDone(DiskFile *f) { WaitForSingleObject(f->doneEvent, INFINITE); }

// Hands the command written into the shared block to the worker.
static void Fire(DiskFile *f, uint32_t command, bool wait)
{
    // Callers wait for done before writing command fields, so a running command never sees them
    // change; done is reset before request is set, so a waiter cannot see the previous command's
    // signal.
    f->command = command;
    ResetEvent(f->doneEvent);
    SetEvent(f->requestEvent);
    if (wait)
        WaitDone(f);
}

// The third parameter is unused; the file is threaded when read-ahead or async reading is asked
// for.
DiskFile *OpenDiskFile(const char *path, int readAhead, int, int async)
{
    DiskFile *f = (DiskFile *)FileAllocZero(sizeof(DiskFile));
    if (!f)
        return nullptr;
    f->readAhead = readAhead;
    f->async = async;
    f->threaded = readAhead || async;

    HANDLE h = OpenForReading(path, FILE_SHARE_READ);
    if (h == INVALID_HANDLE_VALUE) {
        FileFree(f);
        return nullptr;
    }
    // The size is measured once here; threaded files close this handle and let the worker reopen
    // the path.
    f->size = ClampedSize(h);
    if (!f->threaded) {
        f->handle = h;
        return f;
    }
    CloseHandle(h);
    if (strlen(path) >= sizeof f->path) {
        FileFree(f);
        return nullptr;
    }
    strcpy(f->path, path);

    if (readAhead) {
        f->aheadBuffer = (uint8_t *)FileAlloc(DISK_READ_AHEAD_SIZE);
        if (!f->aheadBuffer) {
            FileFree(f);
            FileLog("ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
            return nullptr;
        }
    }
    // Both events are manual-reset; done starts signalled so the first WaitDone returns at once,
    // while request starts clear.
    f->requestEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    f->doneEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    DWORD id = 0;
    if (f->requestEvent && f->doneEvent)
        f->thread = CreateThread(nullptr, 0, DiskFileReadThread, f, 0, &id);
    if (!f->thread) {
        FreeThreadParts(f);
        FileFree(f);
        FileLog("ファイルアクセス専用スレッドの作成に失敗しました\n");
        return nullptr;
    }
    f->threadId = id;

    // The open command is awaited; if the worker cannot open the file it sets openFailed and
    // exits, so its end is awaited before its handles are closed.
    WaitDone(f);
    Fire(f, DISKCMD_OPEN, true);
    if (f->openFailed) {
        AwaitThreadEnd(f->thread);
        FreeThreadParts(f);
        FileFree(f);
        FileLog("ファイルのオープンに失敗しました\n");
        return nullptr;
    }
    f->position = 0;
    f->endFlag = 0;
    return f;
}

int CloseDiskFile(DiskFile *f)
{
    if (!f->threaded) {
        BOOL ok = CloseHandle(f->handle);
        FileFree(f);
        return ok ? 0 : -1;
    }
    // The last command must finish before END; the thread's exit is then awaited so the DiskFile
    // is not freed under it.
    WaitDone(f);
    Fire(f, DISKCMD_END, true);
    AwaitThreadEnd(f->thread);
    FreeThreadParts(f);
    FileFree(f);
    return 0;
}

int TellDiskFile(DiskFile *f) { return f->position; }
int GetDiskFileSize(DiskFile *f) { return f->size; }

int SeekDiskFile(DiskFile *f, int offset, int origin)
{
    // Targets outside 0 to 0x7FFFFFFF are refused; a target beyond the size is kept, and later
    // reads report the end.
    int64_t target = SeekTarget(offset, origin, f->position, f->size);
    if (target < 0 || target > 0x7FFFFFFF)
        return -1;
    if (f->threaded) {
        WaitDone(f);
        f->seekTarget = (int)target;
        // A threaded seek is not awaited; the position is updated at once.
        Fire(f, DISKCMD_SEEK, false);
    } else {
        LARGE_INTEGER to, now;
        to.QuadPart = target;
        if (!SetFilePointerEx(f->handle, to, &now, FILE_BEGIN))
            return -1;
    }
    f->position = (int)target;
    f->endFlag = 0;
    return 0;
}

int ReadDiskFile(void *buffer, unsigned itemSize, unsigned itemCount, DiskFile *f)
{
    if (itemSize == 0)
        return 0;
    if (f->position >= f->size) {
        f->endFlag = 1;
        return 0;
    }
    uint64_t left = (uint64_t)(f->size - f->position);
    uint64_t count = itemCount;
    // Only whole items are read; e.g. size 10, position 4, item size 4 and count 3 leave 6 bytes,
    // so one 4-byte item is read.
    if ((uint64_t)itemSize * count > left)
        count = left / itemSize;
    if (count == 0) {
        f->endFlag = 1;
        return 0;
    }
    DWORD bytes = (DWORD)(count * itemSize);
    if (f->threaded) {
        WaitDone(f);
        f->readDest = (uint8_t *)buffer;
        f->readPosition = f->position;
        f->readLength = (int)bytes;
        // A threaded read counts as done at once: the position moves and the full count is
        // returned; with async the caller must wait for IsDiskFileIdle before using the buffer.
        Fire(f, DISKCMD_READ, !f->async);
        f->position += (int)bytes;
        return (int)count;
    }
    DWORD got = 0;
    // A failed ReadFile returns 0 and leaves the position unchanged; a short read advances it by
    // the bytes received.
    if (!ReadFile(f->handle, buffer, bytes, &got, nullptr))
        return 0;
    f->position += (int)got;
    return (int)(got / itemSize);
}

int IsDiskFileEof(DiskFile *f) { return f->endFlag ? -1 : 0; }

int IsDiskFileIdle(DiskFile *f)
{
    if (!f->threaded)
        return 1;
    // Idle means the done event is signalled, tested without waiting.
    return WaitForSingleObject(f->doneEvent, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

static void WorkerRead(DiskFile *f)
{
    uint8_t *dest = f->readDest;
    int position = f->readPosition;
    int length = f->readLength;
    // The read-ahead buffer serves only a request starting exactly at its start; e.g. a window at
    // 1000 holding 300 bytes and a 500-byte read at 1000 copies 300, reads 200 from 1300 directly,
    // and restarts an empty window at 1500.
    if (f->aheadBuffer && position == f->aheadStart && f->aheadFill > 0) {
        int n = length < f->aheadFill ? length : f->aheadFill;
        memcpy(dest, f->aheadBuffer, (size_t)n);
        dest += n;
        position += n;
        length -= n;
        f->aheadStart += n;
        f->aheadFill -= n;
        // Remaining buffered bytes move to the front so the window always begins at aheadStart.
        memmove(f->aheadBuffer, f->aheadBuffer + n, (size_t)f->aheadFill);
    }
    if (length > 0) {
        DWORD got = 0;
        if (SetFilePointer(f->workerHandle, position, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
            !ReadFile(f->workerHandle, dest, (DWORD)length, &got, nullptr))
            got = 0;
        // readLength ends as the count the direct read returned.
        f->readLength = (int)got;
        if (f->aheadBuffer) {
            f->aheadStart = position + (int)got;
            f->aheadFill = 0;
        }
    }
}

static void WorkerFillAhead(DiskFile *f)
{
    // Tops up only while the file is open and the buffer is not full, reading from the end of what
    // it holds.
    if (!f->workerHandle || f->aheadFill >= DISK_READ_AHEAD_SIZE)
        return;
    DWORD got = 0;
    if (SetFilePointer(f->workerHandle, f->aheadStart + f->aheadFill, nullptr, FILE_BEGIN) ==
        INVALID_SET_FILE_POINTER)
        return;
    if (ReadFile(f->workerHandle, f->aheadBuffer + f->aheadFill, (DWORD)(DISK_READ_AHEAD_SIZE - f->aheadFill),
                 &got, nullptr))
        f->aheadFill += (int)got;
}

DWORD WINAPI DiskFileReadThread(LPVOID param)
{
    DiskFile *f = (DiskFile *)param;
    for (;;) {
        // With a read-ahead buffer the worker wakes every 100 ms to fill it between requests;
        // otherwise it sleeps until a command arrives.
        DWORD wait = WaitForSingleObject(f->requestEvent, f->aheadBuffer ? 100 : INFINITE);
        if (wait == WAIT_TIMEOUT) {
            WorkerFillAhead(f);
            continue;
        }
        // Both events are reset before the command runs, so callers see done only after it
        // completes.
        ResetEvent(f->requestEvent);
        ResetEvent(f->doneEvent);
        switch (f->command) {
        case DISKCMD_OPEN: {
            // No sharing: the worker holds the file alone while it is open.
            HANDLE h = OpenForReading(f->path, 0);
            if (h == INVALID_HANDLE_VALUE) {
                f->openFailed = 1;
                SetEvent(f->doneEvent);
                f->threadEnded = 1;
                // On open failure the worker signals and ends its own thread.
                return 1;
            }
            f->workerHandle = h;
            break;
        }
        case DISKCMD_CLOSE:
            if (f->workerHandle)
                CloseHandle(f->workerHandle);
            f->workerHandle = nullptr;
            break;
        case DISKCMD_READ:
            WorkerRead(f);
            break;
        case DISKCMD_SEEK:
            if (f->workerHandle)
                SetFilePointer(f->workerHandle, f->seekTarget, nullptr, FILE_BEGIN);
            // A seek discards the buffered window and restarts it at the target.
            if (f->aheadBuffer) {
                f->aheadStart = f->seekTarget;
                f->aheadFill = 0;
            }
            break;
        case DISKCMD_END:
            if (f->workerHandle)
                CloseHandle(f->workerHandle);
            f->workerHandle = nullptr;
            // The thread handle remains for CloseDiskFile to await.
            SetEvent(f->doneEvent);
            f->threadEnded = 1;
            return 1;
        default:
            break;
        }
        SetEvent(f->doneEvent);
    }
}

int SetDiskCurrentDir(const char *path) { return SetCurrentDirectoryA(path) ? 1 : 0; }

int GetDiskCurrentDir(char *buffer)
{
    // Returns the path length; the buffer must hold FILE_PATH_SIZE bytes.
    DWORD n = GetCurrentDirectoryA(FILE_PATH_SIZE, buffer);
    if (n == 0 || n >= FILE_PATH_SIZE) {
        // Too long for the buffer: nothing was written.
        buffer[0] = 0;
        return 0;
    }
    return (int)n;
}

FindHandle FindFirstDiskFile(const char *pattern, FileInfoRecord *info)
{
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(pattern, &found);
    // Failure returns -1 as a FindHandle, the same value as INVALID_HANDLE_VALUE.
    if (h == INVALID_HANDLE_VALUE)
        return (FindHandle)-1;
    if (info)
        FillFileInfoRecord(&found, info);
    return (FindHandle)h;
}

int FindNextDiskFile(FindHandle find, FileInfoRecord *info)
{
    WIN32_FIND_DATAA found;
    if (!FindNextFileA((HANDLE)find, &found))
        return -1;
    if (info)
        FillFileInfoRecord(&found, info);
    return 0;
}

int CloseDiskFind(FindHandle find) { return FindClose((HANDLE)find) ? 0 : -1; }

void *CreateTempWriteFile(char *fullName)
{
    char folder[MAX_PATH + 2], name[MAX_PATH], full[FILE_PATH_SIZE];
    // The folder buffer leaves room past 256 bytes for the added separator and its terminator.
    DWORD n = GetTempPathA(256, folder);
    if (n == 0 || n >= 256)
        return nullptr;
    if (folder[n - 1] != '\\') {
        folder[n] = '\\';
        folder[n + 1] = 0;
    }
    // With a unique value of 0, GetTempFileNameA creates an empty file under a new name with the
    // "tmp" prefix.
    if (!GetTempFileNameA(folder, "tmp", 0, name))
        return nullptr;
    if (MakeFullPath(name, full, sizeof full, nullptr) != 0) {
        DeleteFileA(name);
        return nullptr;
    }
    // Open the file the system just made: deleting and re-creating it
    // would leave a window for another process to take the name.
    HANDLE h = CreateFileA(full, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Opened for writing with no sharing; the caller receives the HANDLE as void * and must close
    // it, and on failure the empty file is removed.
    if (h == INVALID_HANDLE_VALUE) {
        DeleteFileA(name);
        return nullptr;
    }
    // fullName must hold FILE_PATH_SIZE bytes.
    if (fullName)
        strcpy(fullName, full);
    return h;
}

void FillFileInfoRecord(const void *foundData, FileInfoRecord *info)
{
    const WIN32_FIND_DATAA *found = (const WIN32_FIND_DATAA *)foundData;
    CopyTruncated(info->name, sizeof info->name, found->cFileName, EngineCharSet());
    info->isFolder = (found->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    info->sizeLow = found->nFileSizeLow;
    info->sizeHigh = found->nFileSizeHigh;
    // The two 32-bit halves of each FILETIME are joined into one 64-bit value for the conversion.
    FileTimeToDateTimeRecord(((uint64_t)found->ftCreationTime.dwHighDateTime << 32) |
                                 found->ftCreationTime.dwLowDateTime,
                             &info->creationTime);
    FileTimeToDateTimeRecord(((uint64_t)found->ftLastWriteTime.dwHighDateTime << 32) |
                                 found->ftLastWriteTime.dwLowDateTime,
                             &info->lastWriteTime);
}

void FileTimeToDateTimeRecord(uint64_t fileTime, DateTimeRecord *out)
{
    FILETIME utc, local;
    SYSTEMTIME st;
    utc.dwLowDateTime = (DWORD)fileTime;
    utc.dwHighDateTime = (DWORD)(fileTime >> 32);
    memset(&st, 0, sizeof st);
    // Times are given in local time; if either conversion fails, a zeroed SYSTEMTIME is passed on.
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st))
        memset(&st, 0, sizeof st);
    SystemTimeToDateTimeRecord(st, out);
}

} // namespace Vornel
