// PlayBuffer: one DirectSound secondary buffer behind a valid flag.
#include "sound/VnSoundInternal.h"

namespace Vornel {

// The DirectSound buffer only when the record exists, is marked valid and holds a pointer; each
// call below that goes through it returns -1 otherwise, so a released or never-created PlayBuffer
// fails without touching DirectSound.
static IDirectSoundBuffer *Live(PlayBuffer *b) { return b && b->valid && b->buffer ? b->buffer : nullptr; }

int CreatePlayBuffer(PlayBuffer *b, const DSBUFFERDESC *description)
{
    // A record already valid is refused, so a live buffer is never overwritten; without a
    // DirectSound object nothing can be created.
    if (b->valid || !g_Sound.directSound)
        return -1;
    // While g_Sound.failStaticCreate is set, a description whose flags equal either of these two
    // values fails as a creation failure would.
    if (g_Sound.failStaticCreate && (description->dwFlags == 0x80E2 || description->dwFlags == 0x80E8))
        return -1;
    IDirectSoundBuffer *out = nullptr;
    if (FAILED(g_Sound.directSound->CreateSoundBuffer(description, &out, nullptr)) || !out)
        return -1;
    b->buffer = out;
    b->valid = 1;
    return 0;
}

int DuplicatePlayBuffer(PlayBuffer *b, const PlayBuffer *source)
{
    if (b->valid || !source->valid || !g_Sound.directSound)
        return -1;
    // duplicateCalls counts every attempt that passes the checks above; a nonzero failDuplicateAt
    // fails only the attempt with that count, e.g. 3 fails the third duplicate while the second
    // and fourth go through.
    g_Sound.duplicateCalls++;
    if (g_Sound.failDuplicateAt && g_Sound.duplicateCalls == g_Sound.failDuplicateAt)
        return -1;
    IDirectSoundBuffer *out = nullptr;
    if (FAILED(g_Sound.directSound->DuplicateSoundBuffer(source->buffer, &out)) || !out)
        return -1;
    b->buffer = out;
    b->valid = 1;
    return 0;
}

int ReleasePlayBuffer(PlayBuffer *b)
{
    IDirectSoundBuffer *d = Live(b);
    if (!d)
        return -1;
    // Clearing both fields after Release makes Live return null from here on and lets Create or
    // Duplicate fill the record again; a second release returns -1.
    d->Release();
    b->buffer = nullptr;
    b->valid = 0;
    return 0;
}

int StartPlayBuffer(PlayBuffer *b, int loop)
{
    IDirectSoundBuffer *d = Live(b);
    return d && SUCCEEDED(d->Play(0, 0, loop ? DSBPLAY_LOOPING : 0)) ? 0 : -1;
}

int StopPlayBuffer(PlayBuffer *b)
{
    IDirectSoundBuffer *d = Live(b);
    return d && SUCCEEDED(d->Stop()) ? 0 : -1;
}

int GetPlayBufferStatus(PlayBuffer *b, DWORD *status)
{
    IDirectSoundBuffer *d = Live(b);
    return d && SUCCEEDED(d->GetStatus(status)) ? 0 : -1;
}

int LockPlayBuffer(PlayBuffer *b, uint32_t offset, uint32_t bytes, void **part1, DWORD *size1, void **part2,
                   DWORD *size2)
{
    IDirectSoundBuffer *d = Live(b);
    return d && SUCCEEDED(d->Lock(offset, bytes, part1, size1, part2, size2, 0)) ? 0 : -1;
}

int UnlockPlayBuffer(PlayBuffer *b, void *part1, DWORD size1, void *part2, DWORD size2)
{
    IDirectSoundBuffer *d = Live(b);
    return d && SUCCEEDED(d->Unlock(part1, size1, part2, size2)) ? 0 : -1;
}

int SetPlayBufferFrequency(PlayBuffer *b, int hz)
{
    IDirectSoundBuffer *d = Live(b);
    return d && SUCCEEDED(d->SetFrequency((DWORD)hz)) ? 0 : -1;
}

int SetPlayBufferPan(PlayBuffer *b, int pan)
{
    IDirectSoundBuffer *d = Live(b);
    return d && SUCCEEDED(d->SetPan(pan)) ? 0 : -1;
}

int SetPlayBufferVolume(PlayBuffer *b, int volume)
{
    IDirectSoundBuffer *d = Live(b);
    return d && SUCCEEDED(d->SetVolume(volume)) ? 0 : -1;
}

int GetPlayBufferVolume(PlayBuffer *b, int *volume)
{
    IDirectSoundBuffer *d = Live(b);
    LONG v = 0;
    // *volume is written only on success; on failure it keeps what the caller had.
    if (!d || FAILED(d->GetVolume(&v)))
        return -1;
    *volume = (int)v;
    return 0;
}

int GetPlayBufferPosition(PlayBuffer *b, DWORD *play, DWORD *write)
{
    IDirectSoundBuffer *d = Live(b);
    return d && SUCCEEDED(d->GetCurrentPosition(play, write)) ? 0 : -1;
}

int SetPlayBufferPosition(PlayBuffer *b, uint32_t bytes)
{
    IDirectSoundBuffer *d = Live(b);
    return d && SUCCEEDED(d->SetCurrentPosition(bytes)) ? 0 : -1;
}

} // namespace Vornel
