// Vornel sound: DirectSound output, sound handles, decoders and settings
#pragma once

#include "core/VnCore.h"

namespace Vornel {

// ---- Start-up and shut-down (run by the engine's sequences) ----
int StartSoundSystem();
int EndSoundSystem();
int DeleteAllSounds(int flag);

// ---- Sound handles ----
// SoundPlayType: 0 plays and waits for the end, 1 plays in the background,
// 3 loops in the background (2 plays once).
enum SoundPlayType { SOUNDPLAY_WAIT = 0, SOUNDPLAY_BACKGROUND = 1, SOUNDPLAY_LOOP = 3 };

HandleId LoadSoundFile(const char *path, int bufferCount, HandleId share);
HandleId LoadSoundImage(const void *image, int size, int bufferCount, HandleId share);
int StartSoundPlayback(HandleId sound, int playType, int restart);
int StopSoundPlayback(HandleId sound);
int IsSoundPlaying(HandleId sound);
int SetSoundVolume(int volume, HandleId sound); // 0..255
int GetSoundSampleCount(HandleId sound);
int GetSoundLengthMs(HandleId sound);
int GetSoundPositionMs(HandleId sound);
int DeleteSoundHandle(HandleId sound, int flag);

// ---- Settings ----
// SoundCreateMode: 0 in-memory, 2 stream from a copy in memory, 3 stream from
// the open file (1 is stored as 0).
int SetSoundCreateMode(int mode);
int GetSoundCreateMode();
// SoundDecoderMask: bit 0 WAV PCM, 1 WAV through ACM, 2 Ogg Vorbis, 3 MP3
// through ACM, 4 MP3 through DirectShow; a set bit skips that decoder.
int SetSoundDecoderMask(int mask);
int GetSoundDecoderMask();
// MovieSoundLoadFlag: set by the movie player while it loads a sound track.
int SetMovieSoundLoadFlag(int flag);
int GetMovieSoundLoadFlag();

// ---- Remnants the engine's sequences, pump and window procedure call ----
int FinishCaptureWav();
int StopDirectPlayback();
int DeleteMidi(HandleId midi);
int StopMidi(HandleId midi);
int CheckMidi(HandleId midi);
int DeleteAllMidi();
int PollMidiStatus();
int OnMciNotify();

// ---- Soft sounds (bulk deletes of start-up and shut-down) ----
int RemoveSoftSoundHandle(HandleId soft, int kind);
int RemoveSoftSoundStore(HandleId soft);
int DeleteSoftPlayerHandle(HandleId soft);
int DeleteAllSoftSoundData();
int DeleteAllSoftPlayers();

} // namespace Vornel
