// A movie's sound track in the sound system alone: the Vorbis stream of a
// Theora + Vorbis file decodes whole, and loaded as the movie player loads
// it (a stream sound reading the file) it plays on the sink with its
// position running, from the start again when played anew.
#include "VnMovieHandleKit.h"
#include "../sound/VnSoundTestKit.h"

using namespace Vornel;
using namespace VnMovieTest;

namespace {

[[maybe_unused]] const std::string &g_Fixtures = FixtureFolder();

// small.ogg and vorbisfirst.ogg: 20480 mono 16-bit samples of a tone.
const uint32_t TRACK_BYTES = 20480 * 2;

class MovieSoundTrack : public MovieHandleTest {
protected:
    // The settings the movie player loads a sound track with.
    HandleId LoadAsMovieTrack(const char *name)
    {
        SetSoundCreateMode(3);
        SetSoundDecoderMask(-5);
        SetMovieSoundLoadFlag(1);
        const HandleId sound = LoadSoundFile(Fixture(name).c_str(), 1, -1);
        SetMovieSoundLoadFlag(0);
        SetSoundDecoderMask(0);
        SetSoundCreateMode(0);
        return sound;
    }
    // Plays from the start; true once the position has passed `ms` while
    // the sound still played.
    static bool PlaysPast(HandleId sound, int ms)
    {
        if (StartSoundPlayback(sound, SOUNDPLAY_BACKGROUND, 1) != 0)
            return false;
        int position = 0;
        WaitFor(
            [&] {
                position = GetSoundPositionMs(sound);
                return position >= ms || IsSoundPlaying(sound) != 1;
            },
            3000);
        return position >= ms && IsSoundPlaying(sound) == 1;
    }
};

} // namespace

// The whole track comes out, not silence, whichever stream's first page
// leads; a file without a Vorbis stream is refused.
TEST_F(MovieSoundTrack, VorbisStreamOfAMovieDecodesWhole)
{
    struct Case {
        const char *name;
        int result;
    };
    for (const Case &c : {Case{"small.ogg", 0}, Case{"vorbisfirst.ogg", 0}, Case{"silent.ogg", -1}}) {
        SCOPED_TRACE(c.name);
        const std::string bytes = VornelTest::ReadFileBytes(Fixture(c.name));
        const VnSoundTest::Decoded d = VnSoundTest::DecodeImage(VnSoundTest::Bytes(bytes.begin(), bytes.end()), -5);
        ASSERT_EQ(c.result, d.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(DECODER_VORBIS, d.kind);
        EXPECT_EQ(1, d.format.nChannels);
        ASSERT_EQ(TRACK_BYTES, d.pcm.size());
        const std::vector<int16_t> samples = VnSoundTest::Samples16(d.pcm);
        int loud = 0;
        for (int16_t s : samples)
            loud += s > 8000 || s < -8000;
        EXPECT_GT(loud, (int)samples.size() / 4) << "a tone, not silence";
    }
}

// Loaded as a movie's track, the stream sound plays past 150 ms with its
// position advancing, ends by itself, and plays again from the start.
TEST_F(MovieSoundTrack, StreamFromTheMovieFilePlaysOnTheSink)
{
    if (!HasSound())
        GTEST_SKIP() << "no sound device";
    const HandleId sound = LoadAsMovieTrack("small.ogg");
    ASSERT_NE(-1, sound);
    EXPECT_EQ(464, GetSoundLengthMs(sound));
    EXPECT_TRUE(PlaysPast(sound, 150)) << GetSoundPositionMs(sound);
    EXPECT_TRUE(WaitFor([sound] { return IsSoundPlaying(sound) == 0; }, 3000)) << "the track ends";
    EXPECT_TRUE(PlaysPast(sound, 150)) << "played anew: " << GetSoundPositionMs(sound);
    EXPECT_EQ(0, DeleteSoundHandle(sound, 0));
}
