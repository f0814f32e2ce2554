// Sound settings, the capture file, one-call playback and MIDI remnants.
#include "sound/VnSoundInternal.h"
#include "system/VnSystem.h"

namespace Vornel {

int SetSoundCreateMode(int mode)
{
    // Accepts 0 to 3; mode 1 is stored as 0, so the stored mode is only ever 0, 2 or 3.
    if (mode < 0 || mode > 3)
        return -1;
    g_Sound.createMode = mode == 1 ? 0 : mode;
    return 0;
}

int GetSoundCreateMode() { return g_Sound.createMode; }

int SetSoundDecoderMask(int mask)
{
    // Stored as given, with no check of its bits.
    g_Sound.decoderMask = mask;
    return 0;
}

int GetSoundDecoderMask() { return g_Sound.decoderMask; }

int SetMovieSoundLoadFlag(int flag)
{
    g_Sound.movieSoundFlag = flag;
    return 0;
}

int GetMovieSoundLoadFlag() { return g_Sound.movieSoundFlag; }

// ---- Capture file ----

static void PutLe(uint8_t *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

int FinishCaptureWav()
{
    if (!g_Sound.captureFlag || !g_Sound.captureFile)
        return -1;
    // The 46-byte header holds RIFF, a fmt chunk of 18 bytes carrying the whole WAVEFORMATEX with
    // cbSize 0, then the data chunk header.
    uint8_t h[46];
    // Four bytes per frame for 16-bit stereo: 44100 frames give a data size of 176400 and a RIFF
    // size of 176438, the 38 being the header bytes after the RIFF size field.
    uint32_t data = 4u * (uint32_t)g_Sound.captureFrames;
    memcpy(h, "RIFF", 4);
    PutLe(h + 4, data + 38, 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    PutLe(h + 16, 18, 4);
    WAVEFORMATEX f = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    memcpy(h + 20, &f, 18);
    memcpy(h + 38, "data", 4);
    PutLe(h + 42, data, 4);
    DWORD written = 0;
    // The header is written over the file's first 46 bytes, then the file is closed and capture is
    // turned off.
    SetFilePointer(g_Sound.captureFile, 0, nullptr, FILE_BEGIN);
    WriteFile(g_Sound.captureFile, h, sizeof h, &written, nullptr);
    CloseHandle(g_Sound.captureFile);
    g_Sound.captureFile = nullptr;
    g_Sound.captureFlag = 0;
    return 0;
}

int TestOpenCapture(const char *path, int frames)
{
    // Only opens the file and sets the flag; the frame count given here is what FinishCaptureWav
    // later writes into the header.
    HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return -1;
    g_Sound.captureFile = f;
    g_Sound.captureFlag = 1;
    g_Sound.captureFrames = frames;
    return 0;
}

int StopDirectPlayback()
{
    HandleId h = g_Sound.directHandle;
    // Zero means one-call playback started nothing; otherwise the handle is stopped and deleted by
    // its kind, then cleared.
    if (!h)
        return 0;
    if (g_Sound.directKind == 1) {
        StopSoundPlayback(h);
        DeleteSoundHandle(h, 0);
    } else {
        StopMidi(h);
        DeleteMidi(h);
    }
    g_Sound.directHandle = 0;
    return 0;
}

// ---- MIDI remnants (DirectSound output mode: MCI) ----

static MidiRecord *LookUpMidi(HandleId h)
{
    return LookUpHandle(g_Sound.midi, MIDI_TABLE_SIZE, HANDLEKIND_MIDI, h);
}

int OnMciNotify()
{
    // Runs at the end of an MCI play: with a loop request the device plays again from the start
    // and asks to be notified again, so the loop goes on; otherwise a playing device is closed.
    if (g_Sound.loopRequest) {
        MCI_PLAY_PARMS play = {};
        play.dwCallback = (DWORD_PTR)GetEngineWindow();
        play.dwFrom = 0;
        mciSendCommandA(g_Sound.mciDevice, MCI_PLAY, MCI_NOTIFY | MCI_FROM, (DWORD_PTR)&play);
        g_Sound.mciPlaying = 1;
    } else if (g_Sound.mciPlaying) {
        mciSendCommandA(g_Sound.mciDevice, MCI_CLOSE, 0, 0);
        g_Sound.mciPlaying = 0;
    }
    return 0;
}

int StopMidi(HandleId h)
{
    MidiRecord *r = LookUpMidi(h);
    if (!r)
        return -1;
    // The loop request is cleared first so that OnMciNotify closes the device instead of replaying
    // it.
    g_Sound.loopRequest = 0;
    OnMciNotify();
    // Pumps window messages a few times so a queued MCI notification can be handled before the
    // temporary MIDI file is deleted.
    for (int i = 0; i < 5; i++)
        PumpWindowMessages();
    if (g_Sound.tempFileFlag) {
        DeleteFileA(g_Sound.midiTempName);
        g_Sound.tempFileFlag = 0;
    }
    r->playing = 0;
    r->seenPlaying = 0;
    return 0;
}

int CheckMidi(HandleId h)
{
    // The playing state belongs to the one MCI device and is shared by all MIDI handles; a stale
    // handle gives -1.
    return LookUpMidi(h) ? g_Sound.mciPlaying : -1;
}

int DeleteMidi(HandleId h)
{
    MidiRecord *r = LookUpMidi(h);
    if (!r)
        return -1;
    if (CheckMidi(h) == 1)
        StopMidi(h);
    if (r->data) {
        // The data is zeroed before it is freed; the slot is then emptied and the high-water mark
        // recomputed by LowerHighWater.
        FillBytes(r->data, 0, r->dataSize);
        TrackedFree(r->data);
    }
    TrackedFree(r);
    g_Sound.midi[HandleSlotOf(h)] = nullptr;
    g_Sound.midiCount--;
    g_Sound.midiHighWater = LowerHighWater(reinterpret_cast<void *const *>(g_Sound.midi), g_Sound.midiHighWater);
    return 0;
}

int DeleteAllMidi()
{
    if (!g_Sound.directSound)
        return -1;
    for (int slot = 0; slot < MIDI_TABLE_SIZE; slot++)
        if (g_Sound.midi[slot])
            DeleteMidi(MakeHandleId(HANDLEKIND_MIDI, g_Sound.midi[slot]->check, slot));
    return 0;
}

int PollMidiStatus()
{
    return g_Sound.directSound ? 0 : -1; // only the DirectMusic output mode polls
}

HandleId TestInsertMidi(int slot)
{
    // Refuses an occupied slot; the high-water mark only grows, to slot + 1.
    if (slot < 0 || slot >= MIDI_TABLE_SIZE || g_Sound.midi[slot])
        return -1;
    MidiRecord *r = (MidiRecord *)TrackedAllocZero(sizeof(MidiRecord), "", 0);
    if (!r)
        return -1;
    r->check = NextSoundCheck();
    g_Sound.midi[slot] = r;
    g_Sound.midiCount++;
    if (g_Sound.midiHighWater < slot + 1)
        g_Sound.midiHighWater = slot + 1;
    return MakeHandleId(HANDLEKIND_MIDI, r->check, slot);
}

} // namespace Vornel
