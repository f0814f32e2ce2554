// Private parts of the sound system shared by its source files and its tests.
#pragma once

#include "sound/VnSound.h"
#include "file/VnFile.h"

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>
#include <dsound.h>
#include <vorbis/vorbisfile.h>

#include <atomic>
#include <string.h>

namespace Vornel {

static_assert(sizeof(WAVEFORMATEX) == 18, "the sound format is the packed 18-byte record");

enum {
    SOUND_TABLE_SIZE = 32768,
    SOFTSOUND_TABLE_SIZE = 8192,
    MIDI_TABLE_SIZE = 256,
    SOUND_CHECK_LIMIT = 2048,
    PLAY_BUFFER_MAX = 10,
    SOUND_STREAM_SECONDS = 180, // longer in-memory sounds become streams
};

// One DirectSound secondary buffer.
struct PlayBuffer {
    int32_t valid;
    IDirectSoundBuffer *buffer;
};

// SoundDecoderKind
enum { DECODER_WAV_PCM = 0, DECODER_ACM = 1, DECODER_VORBIS = 2, DECODER_DIRECTSHOW = 3 };

struct AcmWork {
    HACMSTREAM working;
    HACMSTREAM standby;
    WAVEFORMATEX *sourceFormat; // tracked; what both streams convert from
    uint8_t *source;            // the whole compressed data (tracked)
    uint32_t sourceSize;
    uint32_t sourceOffset;      // of the working stream
    uint8_t *standbyOutput;     // block-sized buffer kept for the standby stream
    int32_t sampleCount;        // -1 for WAV (ask ACM), else MP3 frames x samples
};

// A multiplexed Ogg file seen as the pages of its first Vorbis stream
// (VnOggPageView.cpp); `source` reads the view.
struct OggPageRun {
    uint32_t fileOffset;
    uint32_t viewOffset;
    uint32_t size;
};
struct OggPageView {
    StreamSource source;
    StreamSource file;
    OggPageRun *runs;
    int32_t runCount;
    uint32_t size;
    uint32_t position;
};
// Null for a file of one stream, one without Vorbis, or without memory; the
// file is left at its start either way.
OggPageView *OpenOggPageView(const StreamSource *file);
void CloseOggPageView(OggPageView *view);

struct VorbisWork {
    OggVorbis_File file;
    int32_t opened;
    int32_t width;      // bytes per sample
    int32_t finished;   // vorbisfile met a hard error: its state must not be touched again
    OggPageView *view;  // what vorbisfile reads when the file is multiplexed
};

// The PCM the grabber gathers for the DirectShow kind. Sizes are 64-bit; a
// buffer that would pass the 32-bit signed range counts as a failed growth.
struct DirectShowPcm {
    uint8_t *data;          // tracked; null after a failed growth
    int64_t capacity;       // bytes
    int64_t bytes;          // PCM so far
    volatile LONG arrivals; // samples taken, read by the waiting thread
};

struct DirectShowWork {
    DirectShowPcm pcm; // decoded whole
    uint32_t readOffset;
};

struct SoundDecoder {
    int32_t open;
    int32_t end;
    int32_t kind;
    StreamSource source;
    uint32_t formatOffset, formatSize;
    uint32_t dataOffset, dataSize;
    WAVEFORMATEX format; // output, always PCM
    AcmWork acm;
    VorbisWork vorbis;
    DirectShowWork directShow;
    uint8_t *block;
    uint32_t blockSize;
    uint32_t blockFill;
    uint32_t blockOffset;
    uint32_t position;
    int32_t movieSound;
};

enum { STREAM_ENTRY_MAX = 3, STREAM_NOT_PRIMED = -800 };

// One file of a stream sound.
struct StreamEntry {
    int8_t repeat; // extra plays; -1 endless (jumps to the loop start)
    int32_t kind;  // 0 decoded WAV image, 2 file image in memory, 3 open stream
    uint8_t *data; // kinds 0 and 2: the entry's own copy (tracked)
    uint32_t dataSize;
    StreamSource source;
    MemoryStream *memory; // over data, kinds 0 and 2
    uint32_t loopStart;
    int32_t endSample; // -1 none
    SoundDecoder decoder;
};

struct SoundRecord {
    int32_t check;
    PlayBuffer buffers[PLAY_BUFFER_MAX];
    WAVEFORMATEX format;
    int32_t kind; // 0 in-memory, 1 stream
    int32_t streamPlayType;
    HandleId ringOwner;
    int32_t borrowerCount;
    HandleId ringUser;
    int32_t deletePending;
    uint32_t ringSize;
    int32_t writePosition, safePosition;
    StreamEntry entries[STREAM_ENTRY_MAX];
    uint8_t entryOwnsStream[STREAM_ENTRY_MAX];
    int32_t entryCount, currentEntry, repeatCounter;
    int32_t readPosition;
    int32_t totalSamples;
    uint32_t playedBytes, lastPlayCursor;
    uint8_t active, ending, jumpPending, endedOnce;
    uint32_t jumpBase, dataEnd, cursorAtEnd, jumpPosition;
    LinkNode listNode;
    int32_t pcmSize;
    uint8_t *pcm;
    int32_t *pcmUseCount;
    int32_t bufferCount;
    int32_t currentBuffer;
    int32_t volume;
    int32_t pan;
    int32_t frequency;
    uint8_t overrideVolumeSet, overridePanSet, overrideFrequencySet;
    int32_t overrideVolume, overridePan, overrideFrequency;
};

struct SoftSoundRecord {
    int32_t check;
    int32_t kind; // 0 sample store, 1 player
    WAVEFORMATEX format;
    int32_t sampleCount;
    uint8_t *samples;
    LinkNode listNode;
    int32_t queuedSamples;
    RingBuffer queue;
    PlayBuffer ring;
    uint32_t ringBytes;
    uint32_t writePosition;
    int32_t endMark; // -1 none
    uint32_t lastPlayCursor;
    int32_t runOut;
    uint32_t lead;
    int32_t active;
};

// The operations the stream and soft-player refills use on their rings; the
// test interface can put a fake ring behind them.
struct RingOps {
    int (*create)(PlayBuffer *buffer, const DSBUFFERDESC *description);
    int (*release)(PlayBuffer *buffer);
    int (*start)(PlayBuffer *buffer, int loop);
    int (*stop)(PlayBuffer *buffer);
    int (*status)(PlayBuffer *buffer, DWORD *status);
    int (*position)(PlayBuffer *buffer, DWORD *play, DWORD *write);
    int (*setPosition)(PlayBuffer *buffer, uint32_t bytes);
    int (*lock)(PlayBuffer *buffer, uint32_t offset, uint32_t bytes, void **part1, DWORD *size1, void **part2,
                DWORD *size2);
    int (*unlock)(PlayBuffer *buffer, void *part1, DWORD size1, void *part2, DWORD size2);
};

// The locked region of a ring during one refill.
struct RingLock {
    uint32_t start;
    uint8_t *part[2];
    uint32_t size[2];
    uint32_t done[2];
    uint32_t left[2];
};

struct MidiRecord {
    int32_t check;
    int32_t playing;
    int32_t seenPlaying;
    uint8_t *data;
    int32_t dataSize;
    void *segment; // DirectMusic output mode only, never made
};

struct SoundSystemState {
    CRITICAL_SECTION lock;
    IDirectSound *directSound;
    IDirectSoundBuffer *primary;
    LinkNode streamHead, streamTail;
    LinkNode softPlayerHead, softPlayerTail;
    IDirectSoundBuffer *silent;
    int32_t outputMode; // 0 DirectSound; nothing selects another
    SoundRecord *sounds[SOUND_TABLE_SIZE];
    int32_t soundCount;
    int32_t soundHighWater;
    int32_t checkCounter; // shared by sound and soft-sound handles
    SoftSoundRecord *softSounds[SOFTSOUND_TABLE_SIZE];
    int32_t softCount;
    int32_t softHighWater;
    int32_t softwareBufferFlag;
    int32_t captureFlag;
    int32_t captureFrames;
    HANDLE captureFile;
    int32_t createMode;
    int32_t decoderMask;
    int32_t vorbisWidth;
    int32_t movieSoundFlag;
    HANDLE thread;
    DWORD threadId;
    std::atomic<int> stopWord; // 0 running, 1 stop requested, 2 finished
    MidiRecord *midi[MIDI_TABLE_SIZE];
    int32_t midiCount;
    int32_t midiHighWater;
    char midiTempName[MAX_PATH];
    UINT mciDevice;
    int32_t mciPlaying;
    int32_t loopRequest;
    int32_t tempFileFlag;
    HandleId directHandle; // one-call playback, 0 = none
    int32_t directKind;    // 1 sound, else MIDI
    // Test faults: fail the Nth duplicate (1-based, 0 = none) / the 0x80E2 creation.
    int32_t failDuplicateAt;
    int32_t duplicateCalls;
    int32_t failStaticCreate;
    const RingOps *ringOps; // null: DirectSound's
};

extern SoundSystemState g_Sound;

// The sound lock for one scope (it is recursive, so nested takes are fine).
struct SoundLock {
    SoundLock() { EnterCriticalSection(&g_Sound.lock); }
    ~SoundLock() { LeaveCriticalSection(&g_Sound.lock); }
    SoundLock(const SoundLock &) = delete;
    SoundLock &operator=(const SoundLock &) = delete;
};

inline uint32_t ReadSoundLe16(const uint8_t *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }

inline uint32_t ReadSoundLe32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// The record a handle of the kind names in the table; null without
// DirectSound, for another kind, a slot outside the table or a stale check.
template <class Record> Record *LookUpHandle(Record *const *table, int tableSize, int kind, HandleId h)
{
    if (!g_Sound.directSound || h < 0 || HandleKindOf(h) != kind || HandleSlotOf(h) >= tableSize)
        return nullptr;
    Record *r = table[HandleSlotOf(h)];
    return r && r->check == HandleCheckOf(h) ? r : nullptr;
}

// Table helpers shared by sounds, soft sounds and MIDI: the slot rules.
int NextSoundCheck();
int TakeFreeSlot(void *const *table, int tableSize, int highWater);
int LowerHighWater(void *const *table, int highWater);

// Sound handles and play buffers
SoundRecord *LookUpSound(HandleId sound);
HandleId AddSoundData(HandleId sound);
HandleId LoadSoundFileUnlocked(const char *path, int bufferCount, HandleId share);
int ReadWholeFile(const char *path, void **data, int *size);
int CreateSoundBuffers(const WAVEFORMATEX *format, uint32_t bytes, int kind, int count, HandleId sound,
                       HandleId share);
int SelectNextPlayBuffer(SoundRecord *record, int restart);
// Volume, pan and frequency for a play: the one-shot overrides, else the record's.
void ApplyPlaySettings(SoundRecord *record, PlayBuffer *buffer);
uint32_t AlignDownToBlock(uint32_t bytes, const SoundRecord *record);
int SoundVolumeToDirectSound(int volume);
int64_t SamplesToMs(uint32_t rate, int64_t samples);
int64_t MsToSamples(int64_t ms, uint32_t rate);
const RingOps &Ring();

int CreatePlayBuffer(PlayBuffer *buffer, const DSBUFFERDESC *description);
int DuplicatePlayBuffer(PlayBuffer *buffer, const PlayBuffer *source);
int ReleasePlayBuffer(PlayBuffer *buffer);
int StartPlayBuffer(PlayBuffer *buffer, int loop);
int StopPlayBuffer(PlayBuffer *buffer);
int GetPlayBufferStatus(PlayBuffer *buffer, DWORD *status);
int LockPlayBuffer(PlayBuffer *buffer, uint32_t offset, uint32_t bytes, void **part1, DWORD *size1, void **part2,
                   DWORD *size2);
int UnlockPlayBuffer(PlayBuffer *buffer, void *part1, DWORD size1, void *part2, DWORD size2);
int SetPlayBufferFrequency(PlayBuffer *buffer, int hz);
int SetPlayBufferPan(PlayBuffer *buffer, int pan);
int SetPlayBufferVolume(PlayBuffer *buffer, int volume);
int GetPlayBufferVolume(PlayBuffer *buffer, int *volume);
int GetPlayBufferPosition(PlayBuffer *buffer, DWORD *play, DWORD *write);
int SetPlayBufferPosition(PlayBuffer *buffer, uint32_t bytes);

// Start-up pieces
struct PrimaryFormatCaps {
    DWORD flags;
    DWORD maxSecondaryRate;
};
WAVEFORMATEX PrimaryFormatFor(const PrimaryFormatCaps &caps);
BOOL CALLBACK LogSoundDevice(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context);

// Decoders
int OpenSoundDecoder(const StreamSource *source, SoundDecoder *decoder);
int ReadSoundDecoder(SoundDecoder *decoder, void *buffer, uint32_t bytes);
int SeekSoundDecoder(SoundDecoder *decoder, uint32_t sample);
int CloseSoundDecoder(SoundDecoder *decoder);
int GetSoundDecoderFormat(const SoundDecoder *decoder, WAVEFORMATEX *format);
uint32_t GetSoundDecoderLength(SoundDecoder *decoder);
int DecodeWholeSound(SoundDecoder *decoder, WAVEFORMATEX *format, uint8_t **data, uint32_t *bytes);
int ReadWholeStream(const StreamSource *source, uint8_t **data, int *size);
int BuildWavImage(uint8_t **image, int *size, const WAVEFORMATEX *format, int formatBytes, const void *data,
                  int dataBytes);
StreamSource MemoryStreamSource(MemoryStream *stream);
StreamSource FileStreamSource(FileHandle file);

// Parsed RIFF WAVE layout of a stream, bounds-checked against its size.
struct RiffLayout {
    uint8_t *formatBody; // tracked, zero-filled, at least 18 bytes
    uint32_t formatOffset, formatSize;
    uint32_t dataOffset, dataSize;
};
int ParseRiffWave(SoundDecoder *decoder, RiffLayout *layout);
int64_t StreamSize(SoundDecoder *decoder);
bool FormatUsable(const WAVEFORMATEX *format); // no zero divisor
int StreamRead(SoundDecoder *decoder, void *buffer, uint32_t bytes); // bytes read
int StreamSeek(SoundDecoder *decoder, int64_t position);

int OpenWavPcm(SoundDecoder *decoder);
int OpenWavAcm(SoundDecoder *decoder);
int OpenVorbisDecoder(SoundDecoder *decoder);
int OpenMp3Acm(SoundDecoder *decoder);
// MP3 decoded whole through a DirectShow graph: refuses until the engine's
// filters exist; the DirectShow work hooks in here.
int OpenMp3DirectShow(SoundDecoder *decoder);
// Whether the input may be handed to the DirectShow opener at all.
bool DirectShowMayTry(SoundDecoder *decoder);
// Whether every MPEG audio frame of the file image has the first one's format.
bool Mp3FramesKeepOneFormat(const uint8_t *file, int64_t size);
int ReadWavPcmBlock(SoundDecoder *decoder);
int ConvertAcmBlock(SoundDecoder *decoder);
int ReadVorbisBlock(SoundDecoder *decoder);
int ReadDirectShowBlock(SoundDecoder *decoder);
int SeekWavPcm(SoundDecoder *decoder, uint32_t sample);
int SeekAcmDecoder(SoundDecoder *decoder, uint32_t sample);
int SeekVorbisDecoder(SoundDecoder *decoder, uint32_t sample);
int SeekDirectShowDecoder(SoundDecoder *decoder, uint32_t sample);
int CloseAcmDecoder(SoundDecoder *decoder);
int CloseVorbisDecoder(SoundDecoder *decoder);
int CloseDirectShowDecoder(SoundDecoder *decoder);
uint32_t GetAcmLength(SoundDecoder *decoder);
uint32_t GetVorbisLength(SoundDecoder *decoder);

struct Mp3FrameHeader {
    int layer;      // 0 layer I, 1 layer II, 2 layer III
    int lowSampling; // 1 for MPEG-2
    int bitRateIndex;
    int sampleRateIndex;
    int padding;
    int channels;
    int bitRate; // kbit/s, 0 for free format
    int sampleRate;
    int frameBytes;
    int samplesPerFrame;
};
int ParseMp3FrameHeader(const uint8_t header[4], Mp3FrameHeader *out); // 0, -1 invalid, -2 no sync

// Stream sounds
int AddSreamSound(const StreamSource *source, int repeat, HandleId sound, int kind, int *ownsData, HandleId share);
int SetupStreamFromFile(const char *path, int repeat, HandleId sound, int createMode, HandleId share);
int SetupStreamFromImage(const void *image, int size, int repeat, HandleId sound, int createMode, HandleId share);
int PrimeStreamSound(HandleId sound);
int StartStreamSoundPlayback(HandleId sound, int playType, int restart);
int StopStreamSoundPlayback(HandleId sound);
int IsStreamPlaying(HandleId sound);
int64_t GetStreamTimeMs(HandleId sound);
int TakeStreamBuffer(HandleId sound, SoundRecord *record, PlayBuffer **ring, int take);
int PrepareStreamPlay(HandleId sound, SoundRecord *record, int playType, int restart, PlayBuffer **ring);
int TrackStreamPosition(HandleId sound, int64_t playCursor); // -1: read the ring's
int RefillStreamSound(HandleId sound);
int ReadStreamEntries(RingLock *lock, SoundDecoder *decoder, uint32_t bytes);
void FillStreamSilence(const SoundRecord *record, RingLock *lock, uint32_t bytes);
int AdvanceStreamEntry(SoundRecord *record, RingLock *lock, uint32_t playCursor);
int DeleteStreamSound(HandleId sound, SoundRecord *record); // 1: kept for borrowers
int RefillAllStreamSounds();

// Stream sizes of a format: 1/8 s, the priming 0.75 s, the safe 0.75 s and the ring.
struct StreamSizes {
    uint32_t eighth, prime, safe, ring;
};
StreamSizes StreamSizesOf(const WAVEFORMATEX &format);

// Soft sounds
SoftSoundRecord *LookUpSoftSound(HandleId soft);
int RefillSoftPlayer(SoftSoundRecord *player);
int RefillAllSoftPlayers();

// ---- Test interface ----
struct PlayBufferProbe {
    int valid;
    DWORD status;
    LONG volume;
    DWORD playCursor;
};
SoundRecord *TestSoundRecord(HandleId sound);
int TestProbePlayBuffer(HandleId sound, int index, PlayBufferProbe *probe);
void TestFailDuplicateAt(int nth);     // 0: none
void TestFailStaticCreate(int fail);   // the 0x80E2 (or 0x80E8) creation fails
void TestSetSoftwareBufferFlag(int flag);
HandleId TestInsertMidi(int slot);     // a record with empty data at that slot
int TestOpenCapture(const char *path, int frames);
void TestSetRingOps(const RingOps *ops); // null: DirectSound's rings
// Queues samples for a player and sets its active flag (nothing else does).
int TestQueueSoftSamples(HandleId player, const void *samples, int count);
int TestSetSoftPlayerActive(HandleId player, int active);

} // namespace Vornel
