// Sound system start-up and shut-down, the sound lock and the sound thread.
#include "sound/VnSoundInternal.h"
#include "system/VnSystem.h"

namespace Vornel {

// Shared by every function here and by the sound thread: the lock guards the refill passes, and
// stopWord carries the stop handshake, where 0 means running, 1 means asked to stop and 2 means
// the loop has exited.
SoundSystemState g_Sound;

// Builds the PCM format from the device caps, with the rate capped at 44100. For example, stereo
// and 16-bit flags with a maximum rate of 48000 give 2 channels at 44100 Hz, a block align of 2*2
// = 4 and 176400 bytes per second. A lower maximum rate is used as it is.
WAVEFORMATEX PrimaryFormatFor(const PrimaryFormatCaps &caps)
{
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = (caps.flags & DSCAPS_PRIMARYSTEREO) ? 2 : 1;
    f.nSamplesPerSec = caps.maxSecondaryRate > 44100 ? 44100 : caps.maxSecondaryRate;
    f.wBitsPerSample = (caps.flags & DSCAPS_PRIMARY16BIT) ? 16 : 8;
    f.nBlockAlign = (WORD)(f.wBitsPerSample / 8 * f.nChannels);
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    return f;
}

// Callback for the device enumeration. Returning TRUE asks for the next device, and a null module
// or description is logged as empty text.
BOOL CALLBACK LogSoundDevice(LPGUID, LPCSTR description, LPCSTR module, LPVOID)
{
    AppendLogFormat("モジュール名:%15s  ドライバ記述:%s ", module ? module : "", description ? description : "");
    return TRUE;
}

static DWORD WINAPI SoundStreamThread(LPVOID)
{
    // Each pass refills both kinds of players while holding the lock, then sleeps for about 30 ms.
    // Only a stored 1 ends the loop.
    while (g_Sound.stopWord.load() != 1) {
        EnterCriticalSection(&g_Sound.lock);
        RefillAllStreamSounds();
        RefillAllSoftPlayers();
        LeaveCriticalSection(&g_Sound.lock);
        Sleep(30);
    }
    // Storing 2 tells StopSoundThread that the loop is over and the lock is no longer held.
    g_Sound.stopWord.store(2);
    return 0;
}

static void ReleaseDirectSound()
{
    // Does nothing when no interface is held. The pointer is cleared because StartSoundSystem and
    // EndSoundSystem test it to decide whether the system is running.
    if (g_Sound.directSound)
        g_Sound.directSound->Release();
    g_Sound.directSound = nullptr;
}

// A failed start leaves nothing behind, the lock included.
static int FailStart(const char *line)
{
    AppendLog(line);
    if (g_Sound.primary)
        g_Sound.primary->Release();
    g_Sound.primary = nullptr;
    ReleaseDirectSound();
    // StartSoundSystem initializes the lock before any step that can reach FailStart, so deleting
    // it here balances that call.
    DeleteCriticalSection(&g_Sound.lock);
    return -1;
}

// When software buffers are requested, DSBCAPS_LOCSOFTWARE replaces the given location flag. For
// example, the silent buffer's DSBCAPS_STATIC becomes a software buffer.
static DWORD LocationFlag(DWORD staticFlag) { return g_Sound.softwareBufferFlag ? DSBCAPS_LOCSOFTWARE : staticFlag; }

static int CreateDirectSoundOutput()
{
    AppendLog("DirectSound の初期化を行います\n");
    AppendLog("DirectSound インターフェースの取得を行います....  ");
    IDirectSound *ds = nullptr;
    // An object made through COM must be initialized explicitly, which the Initialize call below
    // does.
    if (FAILED(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound, (void **)&ds)) || !ds)
        return FailStart("DirectSoundインターフェースの作成に失敗しました\n");
    // The interface is stored before Initialize so that FailStart releases it if a later step
    // fails.
    g_Sound.directSound = ds;
    AppendLog("成功\n");
    AppendLog("引き続きインターフェースの初期化処理...  ");
    if (FAILED(ds->Initialize(nullptr)))
        return FailStart("初期化に失敗しました\n");
    AppendLog("成功\n");
    // Priority level is required before the primary buffer's format can be set.
    if (FAILED(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY)))
        return FailStart("DirectSoundの協調レベルの設定に失敗しました\n");
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | (g_Sound.softwareBufferFlag ? DSBCAPS_LOCSOFTWARE : 0);
    if (FAILED(ds->CreateSoundBuffer(&desc, &g_Sound.primary, nullptr)) || !g_Sound.primary) {
        // Cleared so that FailStart never releases whatever the failed call may have left in the
        // pointer.
        g_Sound.primary = nullptr;
        return FailStart("DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
    }
    DSCAPS caps = {};
    caps.dwSize = sizeof caps;
    ds->GetCaps(&caps);
    WAVEFORMATEX primary = PrimaryFormatFor({caps.dwFlags, caps.dwMaxSecondarySampleRate});
    // A failed SetFormat is only logged. Start-up continues with the device's own format.
    if (FAILED(g_Sound.primary->SetFormat(&primary)))
        AppendLog("DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
    return 0;
}

// Keeps the output device running while no sound plays.
static void StartSilentBuffer()
{
    // 16-bit stereo at 44100 Hz gives a block of 4 bytes and 176400 bytes per second.
    WAVEFORMATEX f = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_GLOBALFOCUS | LocationFlag(DSBCAPS_STATIC);
    // 100 frames make 400 bytes, which loops roughly every 2.3 ms.
    desc.dwBufferBytes = f.nBlockAlign * 100;
    desc.lpwfxFormat = &f;
    IDirectSoundBuffer *b = nullptr;
    if (FAILED(g_Sound.directSound->CreateSoundBuffer(&desc, &b, nullptr)) || !b) {
        AppendLog("無音バッファの作成に失敗しました");
        return;
    }
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    // Lock may return the area in two pieces, so both are zeroed when present.
    if (FAILED(b->Lock(0, desc.dwBufferBytes, &p1, &n1, &p2, &n2, 0))) {
        AppendLog("無音バッファのロックに失敗しました");
        b->Release();
        return;
    }
    if (p1)
        FillBytes(p1, 0, (int32_t)n1);
    if (p2)
        FillBytes(p2, 0, (int32_t)n2);
    b->Unlock(p1, n1, p2, n2);
    // The looping buffer is kept so that EndSoundSystem can stop and release it. Each failure
    // above is only logged and does not stop start-up.
    b->Play(0, 0, DSBPLAY_LOOPING);
    g_Sound.silent = b;
}

static const char *YesNo(DWORD flags, DWORD bit) { return (flags & bit) ? "OK" : "NO"; }

static void LogDeviceListing()
{
    IndentLog();
    DSCAPS caps = {};
    caps.dwSize = sizeof caps;
    g_Sound.directSound->GetCaps(&caps);
    AppendLog("DirectSound デバイスを列挙します\n");
    IndentLog();
    // DirectSoundEnumerateA is looked up at run time. Each early return undoes both IndentLog
    // calls.
    HMODULE dll = LoadLibraryA("DSOUND.DLL");
    if (!dll) {
        AppendLog("DSOUND.DLL のロードに失敗しました\n");
        UnindentLog();
        UnindentLog();
        return;
    }
    typedef HRESULT(WINAPI * EnumerateFn)(LPDSENUMCALLBACKA, LPVOID);
    FARPROC found = GetProcAddress(dll, "DirectSoundEnumerateA");
    if (!found) {
        FreeLibrary(dll);
        AppendLog("DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
        UnindentLog();
        UnindentLog();
        return;
    }
    EnumerateFn enumerate;
    static_assert(sizeof enumerate == sizeof found, "function pointers of one size");
    // Copies the bytes of the FARPROC into the typed pointer. The static_assert above ensures the
    // two sizes match.
    CopyBytes(&enumerate, &found, sizeof enumerate);
    enumerate(LogSoundDevice, nullptr);
    UnindentLog();
    // The rates are in Hz, so multiplying by 0.001 gives kHz; for example, 44100 prints as 44.10.
    AppendLogFormat("最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ",
                    caps.dwMaxSecondarySampleRate * 0.001, caps.dwMinSecondarySampleRate * 0.001);
    AppendLogFormat("総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n",
                    caps.dwTotalHwMemBytes / 1024.0, caps.dwFreeHwMemBytes / 1024.0);
    AppendLogFormat("利用可能サンプリング精度\n");
    AppendLogFormat(" プライマリ １６bit = %s  ８bit = %s ", YesNo(caps.dwFlags, DSCAPS_PRIMARY16BIT),
                    YesNo(caps.dwFlags, DSCAPS_PRIMARY8BIT));
    AppendLogFormat(" セカンダリ １６bit = %s  ８bit = %s \n", YesNo(caps.dwFlags, DSCAPS_SECONDARY16BIT),
                    YesNo(caps.dwFlags, DSCAPS_SECONDARY8BIT));
    AppendLogFormat("利用可能チャンネル\n");
    AppendLogFormat(" プライマリ MONO = %s  STEREO = %s ", YesNo(caps.dwFlags, DSCAPS_PRIMARYMONO),
                    YesNo(caps.dwFlags, DSCAPS_PRIMARYSTEREO));
    AppendLogFormat(" セカンダリ MONO = %s  STEREO = %s \n", YesNo(caps.dwFlags, DSCAPS_SECONDARYMONO),
                    YesNo(caps.dwFlags, DSCAPS_SECONDARYSTEREO));
    FreeLibrary(dll);
    UnindentLog();
}

int StartSoundSystem()
{
    // A second start returns -1 and leaves the running state untouched.
    if (g_Sound.directSound)
        return -1;
    InitializeCriticalSection(&g_Sound.lock);
    if (CreateDirectSoundOutput() != 0)
        return -1;
    StartSilentBuffer();
    g_Sound.createMode = 0;
    // With a width of 2 the Vorbis decoder produces 16-bit samples; a width of 1 gives 8-bit.
    g_Sound.vorbisWidth = 2;
    InitLinkList(&g_Sound.streamHead, &g_Sound.streamTail);
    InitLinkList(&g_Sound.softPlayerHead, &g_Sound.softPlayerTail);
    LogDeviceListing();
    DeleteAllSounds(0);
    DeleteAllSoftSoundData();
    DeleteAllSoftPlayers();

    g_Sound.stopWord.store(0);
    // The thread is created suspended so its priority is raised before it runs. If creation fails,
    // start-up still succeeds with no refill thread, and StopSoundThread treats a null handle as
    // already stopped.
    g_Sound.thread = CreateThread(nullptr, 0, SoundStreamThread, nullptr, CREATE_SUSPENDED, &g_Sound.threadId);
    if (g_Sound.thread) {
        SetThreadPriority(g_Sound.thread, THREAD_PRIORITY_TIME_CRITICAL);
        ResumeThread(g_Sound.thread);
    }
    AppendLog("DirectSound の初期化は正常に終了しました\n");
    return 0;
}

// Waits for the thread's answer, pumping while the window lives. A thread
// that never started counts as stopped.
static void StopSoundThread()
{
    if (!g_Sound.thread)
        return;
    // The thread answers by storing 2. Messages are pumped until PumpWindowMessages returns
    // nonzero, after which the loop only sleeps.
    g_Sound.stopWord.store(1);
    bool pumping = true;
    for (;;) {
        if (pumping && PumpWindowMessages() != 0)
            pumping = false;
        if (g_Sound.stopWord.load() != 1)
            break;
        Sleep(2);
    }
    // The thread's last act was the store; let it leave before the lock goes.
    WaitForSingleObject(g_Sound.thread, INFINITE);
    CloseHandle(g_Sound.thread);
    g_Sound.thread = nullptr;
    g_Sound.threadId = 0;
}

static void ReleaseBuffer(IDirectSoundBuffer *&buffer)
{
    if (!buffer)
        return;
    buffer->Stop();
    buffer->Release();
    buffer = nullptr;
}

int EndSoundSystem()
{
    if (!g_Sound.directSound)
        return -1;
    // The thread is stopped first so no refill pass can touch records as they are deleted. The
    // lock is deleted only after the thread has exited.
    StopSoundThread();
    FinishCaptureWav();
    DeleteAllSounds(0);
    DeleteAllSoftSoundData();
    DeleteAllSoftPlayers();
    DeleteAllMidi();
    // A non-empty name marks a temporary MIDI file that is deleted here.
    if (g_Sound.midiTempName[0])
        DeleteFileA(g_Sound.midiTempName);
    DeleteCriticalSection(&g_Sound.lock);
    ReleaseBuffer(g_Sound.primary);
    ReleaseBuffer(g_Sound.silent);
    ReleaseDirectSound();
    AppendLog("DirectSound の終了処理は正常に終了しました\n");
    return 0;
}

int DeleteAllSounds(int flag)
{
    if (!g_Sound.directSound)
        return -1;
    // The handle is rebuilt from the slot and the record's check value, so DeleteSoundHandle
    // receives the same id that was handed out.
    for (int slot = 0; slot < SOUND_TABLE_SIZE; slot++) {
        SoundRecord *r = g_Sound.sounds[slot];
        if (r)
            DeleteSoundHandle(MakeHandleId(HANDLEKIND_SOUND, r->check, slot), flag);
    }
    return 0;
}

int NextSoundCheck()
{
    int check = g_Sound.checkCounter;
    // Check values cycle from 0 to SOUND_CHECK_LIMIT-1; the value after the limit minus one wraps
    // back to 0.
    g_Sound.checkCounter = (check + 1) % SOUND_CHECK_LIMIT;
    return check;
}

int TakeFreeSlot(void *const *table, int tableSize, int highWater)
{
    // Slots at or above the high-water mark are taken first. With a size of 4 and a mark of 2 this
    // returns 2; with a mark of 4 it returns the first null slot, such as 1, or -1 if none is
    // null.
    if (highWater < tableSize)
        return highWater;
    for (int slot = 0; slot < tableSize; slot++)
        if (!table[slot])
            return slot;
    return -1;
}

int LowerHighWater(void *const *table, int highWater)
{
    // Steps the mark down past trailing empty slots; for example, a table of [A, null, null] with
    // a mark of 3 gives 1. A fully empty table gives 0.
    while (highWater > 0 && !table[highWater - 1])
        highWater--;
    return highWater;
}

} // namespace Vornel
