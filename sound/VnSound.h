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
// Turns an in-memory sound into a stream sound under the same handle.
int ConvertSoundToStream(HandleId sound);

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

// ---- Soft sounds: sample stores and players of program-made PCM ----
HandleId AddSoftSoundData(int player, int channels, int bitsPerSample, int sampleRate, int sampleCount);
int RemoveSoftSoundHandle(HandleId soft, int kind);
int RemoveSoftSoundStore(HandleId soft);
int DeleteSoftPlayerHandle(HandleId soft);
int DeleteAllSoftSoundData();
int DeleteAllSoftPlayers();

} // namespace Vornel
