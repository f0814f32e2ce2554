// Stream sounds until the stream ring is built: setting one up fails with
// the loaders' lines, so the stream list stays empty and every stream
// operation finds nothing.
#include "sound/VnSoundInternal.h"

namespace Vornel {

int SetupStreamFromFile(const char *path, int, HandleId, int, HandleId)
{
    return AppendLogFormat("右記のＷＡＶファイルのセットアップに失敗しました：%s \n", path);
}

int SetupStreamFromImage(const void *, int, int, HandleId, int, HandleId)
{
    return AppendLog("ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
}

int PrimeStreamSound(HandleId) { return -1; }
int StartStreamSoundPlayback(HandleId, int, int) { return -1; }
int StopStreamSoundPlayback(HandleId) { return -1; }
int IsStreamPlaying(HandleId) { return 0; }
int64_t GetStreamTimeMs(HandleId) { return 0; }

int DeleteStreamSound(HandleId, SoundRecord *record)
{
    ReleasePlayBuffer(&record->buffers[0]);
    return 0;
}

int RefillAllStreamSounds() { return 0; }

int OpenMp3DirectShow(SoundDecoder *) { return -1; }

} // namespace Vornel
