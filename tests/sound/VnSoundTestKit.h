// Helpers of the sound tests: fixture files, RIFF byte writers, decoding
// through the engine's decoder, and a fixture that starts the sound system.
#pragma once

#include "sound/VnSoundInternal.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"
#include "VnFakeRing.h"
#include "VnLogCapture.h"
#include "VnPcmCompare.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

namespace VnSoundTest {

using Bytes = std::vector<uint8_t>;

// The second run of the sound tests has no output device at all.
inline bool SilentRun()
{
    const char *v = getenv("VORNEL_SOUND_CONFIG");
    return v && strcmp(v, "silent") == 0;
}

// Fixtures are generated next to the test program (sound-fixtures/).
inline std::string FixturePath(const std::string &name)
{
    char exe[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string folder(exe, n);
    folder.resize(folder.find_last_of("\\/") + 1);
    return folder + "sound-fixtures\\" + name;
}

inline Bytes ReadBytes(const std::string &path)
{
    const std::string bytes = VornelTest::ReadFileBytes(path);
    return Bytes(bytes.begin(), bytes.end());
}

inline Bytes Fixture(const std::string &name)
{
    Bytes b = ReadBytes(FixturePath(name));
    EXPECT_FALSE(b.empty()) << "missing fixture " << name;
    return b;
}

inline void Put(Bytes &b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        b.push_back((uint8_t)(v >> (8 * i)));
}
inline void Put(Bytes &b, const char *text) { b.insert(b.end(), text, text + strlen(text)); }
inline void Put(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

// A "fmt " body; extra bytes are appended after the 16 (or 18) bytes.
inline Bytes FmtBody(int tag, int channels, uint32_t rate, uint32_t avg, int align, int bits, int bodyBytes = 16)
{
    Bytes b;
    Put(b, (uint32_t)tag, 2);
    Put(b, (uint32_t)channels, 2);
    Put(b, rate, 4);
    Put(b, avg, 4);
    Put(b, (uint32_t)align, 2);
    Put(b, (uint32_t)bits, 2);
    b.resize((size_t)bodyBytes, 0);
    return b;
}

inline Bytes PcmFmt(int channels, uint32_t rate, int bits)
{
    int align = channels * bits / 8;
    return FmtBody(1, channels, rate, rate * (uint32_t)align, align, bits);
}

struct Chunk {
    std::string id;
    Bytes body;
    int64_t claimed = -1; // the size field when not the body's size
};

// A RIFF WAVE image of the chunks; odd bodies get their pad byte.
inline Bytes Riff(const std::vector<Chunk> &chunks)
{
    Bytes b;
    Put(b, "RIFF");
    Put(b, 0, 4);
    Put(b, "WAVE");
    for (const Chunk &c : chunks) {
        Put(b, c.id.c_str());
        Put(b, c.claimed >= 0 ? (uint32_t)c.claimed : (uint32_t)c.body.size(), 4);
        Put(b, c.body);
        if (c.body.size() & 1)
            b.push_back(0);
    }
    uint32_t size = (uint32_t)b.size() - 8;
    memcpy(&b[4], &size, 4);
    return b;
}

inline Bytes Ramp(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 7 + 3);
    return b;
}

// 16-bit sine frames, every channel alike.
inline Bytes Sine16(int frames, int channels, double hz, int rate, double amplitude)
{
    Bytes b;
    for (int i = 0; i < frames; i++) {
        int16_t v = (int16_t)lround(sin(2 * 3.14159265358979323846 * hz * i / rate) * amplitude * 32767);
        for (int c = 0; c < channels; c++)
            Put(b, (uint16_t)v, 2);
    }
    return b;
}

// One period of a 16-bit stereo saw at 44100 Hz that climbs by 2 every
// frame from -frames: looped, any break in it shows in a recording.
inline Bytes SawWav(int frames)
{
    Bytes data;
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < 2; c++)
            Put(data, (uint16_t)(int16_t)(2 * i - frames), 2);
    return Riff({{"fmt ", PcmFmt(2, 44100, 16)}, {"data", data}});
}

// Reads the position of a playing sound every 2 ms for the time given and
// returns the longest time in ms that it stood still; the pump runs between
// the reads.
inline DWORD LongestStillPositionMs(Vornel::HandleId h, DWORD ms, const std::function<void()> &pump = [] {})
{
    DWORD start = GetTickCount(), since = start, longest = 0;
    int last = Vornel::GetSoundPositionMs(h);
    for (DWORD now = start; now - start < ms; now = GetTickCount()) {
        int position = Vornel::GetSoundPositionMs(h);
        if (position != last) {
            last = position;
            since = now;
        }
        longest = now - since > longest ? now - since : longest;
        pump();
        Sleep(2);
    }
    return longest;
}

inline Bytes Concat(std::initializer_list<const Bytes *> parts)
{
    Bytes out;
    for (const Bytes *p : parts)
        out.insert(out.end(), p->begin(), p->end());
    return out;
}

inline Bytes Slice(const Bytes &b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

inline bool AllBytesAre(const Bytes &b, size_t from, uint8_t value)
{
    for (size_t i = from; i < b.size(); i++)
        if (b[i] != value)
            return false;
    return true;
}

struct Decoded {
    int result = -1;
    int kind = -1;
    WAVEFORMATEX format = {};
    Bytes pcm;
    uint32_t dataOffset = 0;
};

// Opens a decoder over the stream and decodes it whole.
inline Decoded DecodeSource(const Vornel::StreamSource &source)
{
    using namespace Vornel;
    Decoded out;
    SoundDecoder d;
    out.result = OpenSoundDecoder(&source, &d);
    if (out.result != 0)
        return out;
    out.kind = d.kind;
    out.dataOffset = d.dataOffset;
    uint8_t *pcm = nullptr;
    uint32_t bytes = 0;
    out.result = DecodeWholeSound(&d, &out.format, &pcm, &bytes);
    if (out.result == 0) {
        out.pcm.assign(pcm, pcm + bytes);
        TrackedFree(pcm);
    }
    EXPECT_EQ(CloseSoundDecoder(&d), 0);
    return out;
}

inline Decoded DecodeImage(const Bytes &image, int mask = 0)
{
    using namespace Vornel;
    int saved = GetSoundDecoderMask();
    SetSoundDecoderMask(mask);
    MemoryStream *ms = CreateMemoryStream(image.data(), (int)image.size());
    Decoded out = DecodeSource(MemoryStreamSource(ms));
    CloseMemoryStream(ms);
    SetSoundDecoderMask(saved);
    return out;
}

// Read as a stream sound reads: 1/8-second pieces until the end.
inline Decoded DecodeInPieces(const Bytes &image)
{
    using namespace Vornel;
    Decoded out;
    MemoryStream *ms = CreateMemoryStream(image.data(), (int)image.size());
    StreamSource source = MemoryStreamSource(ms);
    SoundDecoder d;
    out.result = OpenSoundDecoder(&source, &d);
    if (out.result == 0) {
        out.kind = d.kind;
        out.format = d.format;
        Bytes piece(d.format.nAvgBytesPerSec / 8 / d.format.nBlockAlign * d.format.nBlockAlign);
        int got;
        while ((got = ReadSoundDecoder(&d, piece.data(), (uint32_t)piece.size())) > 0)
            out.pcm.insert(out.pcm.end(), piece.begin(), piece.begin() + got);
        CloseSoundDecoder(&d);
    }
    CloseMemoryStream(ms);
    return out;
}

inline std::vector<int16_t> Samples16(const Bytes &pcm)
{
    std::vector<int16_t> s(pcm.size() / 2);
    memcpy(s.data(), pcm.data(), s.size() * 2);
    return s;
}

using VornelTest::BestCorrelation;

// Starts the sound system without the engine (the desktop window serves
// DirectSound) and checks that every tracked block is gone afterwards.
class SoundSystemTest : public VornelTest::LogCaptureTest {
protected:
    void SetUp() override
    {
        VornelTest::LogCaptureTest::SetUp();
        CoInitialize(nullptr);
        m_blocks = Vornel::GetTrackedBlockCount();
        m_started = Vornel::StartSoundSystem();
        if (SilentRun())
            ASSERT_EQ(m_started, -1) << "the silent run has no device";
        else
            ASSERT_EQ(m_started, 0) << ReadLog();
    }
    void TearDown() override
    {
        Vornel::EndSoundSystem();
        Vornel::TestFailDuplicateAt(0);
        Vornel::TestFailStaticCreate(0);
        Vornel::TestSetSoftwareBufferFlag(0);
        Vornel::SetSoundCreateMode(0);
        Vornel::SetSoundDecoderMask(0);
        EXPECT_EQ(Vornel::GetTrackedBlockCount(), m_blocks) << "tracked blocks left";
        CoUninitialize();
        VornelTest::LogCaptureTest::TearDown();
    }
    bool Device() const { return m_started == 0; }

    int m_blocks = 0;
    int m_started = -1;
};

// The sound system with the fake ring behind its seam; every sound and soft
// sound goes, and with them every ring, before the system ends.
class FakeRingTest : public SoundSystemTest {
protected:
    void SetUp() override
    {
        SoundSystemTest::SetUp();
        m_fake.reset(new ScopedFakeRings);
    }
    void TearDown() override
    {
        if (Device()) {
            Vornel::DeleteAllSounds(0);
            Vornel::DeleteAllSoftSoundData();
            Vornel::DeleteAllSoftPlayers();
            EXPECT_TRUE(TheFakeRings().rings.empty()) << "every ring released";
        }
        m_fake.reset();
        SoundSystemTest::TearDown();
    }
    std::unique_ptr<ScopedFakeRings> m_fake;
};

// The test holds the sound lock, so the sound thread's passes wait and
// every refill is the test's own. Without a device the test ends here.
#define HOLD_THE_SOUND_THREAD()                                                                                  \
    if (!Device())                                                                                               \
        return;                                                                                                  \
    Vornel::SoundLock holdTheThread

} // namespace VnSoundTest
