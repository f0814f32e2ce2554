// The sound inputs' robustness run, shared by the suite's short part and the
// program run by hand (bench/VnSoundRobustness.cpp): seeded mutations of
// real files (Ogg with its page checksums made right again), hostile
// headers and cuts at every 64th of the length, each through the engine's
// load paths with no device: the file read whole and decoded from memory,
// and a file stream read in 1/8-second pieces with seeks forwards,
// backwards and past the end. No gtest here: the program links none.
#pragma once

#include "sound/VnSoundInternal.h"
#include "system/VnSystemInternal.h"

#include <ogg/ogg.h>

#include <random>
#include <string>
#include <vector>

namespace VnSoundRobust {

using Bytes = std::vector<uint8_t>;

inline uint32_t Le32(const Bytes &b, size_t at) { return Vornel::ReadSoundLe32(&b[at]); }

inline void SetLe(Bytes &b, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes && at + i < b.size(); i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

// Every whole Ogg page gets its checksum again, so that damage reaches the
// decoder instead of the page check.
inline void FixOggChecksums(Bytes &b)
{
    size_t at = 0;
    while (at + 27 <= b.size()) {
        if (memcmp(&b[at], "OggS", 4) != 0) {
            at++;
            continue;
        }
        size_t segments = b[at + 26], header = 27 + segments;
        if (at + header > b.size())
            break;
        size_t body = 0;
        for (size_t i = 0; i < segments; i++)
            body += b[at + 27 + i];
        if (at + header + body > b.size())
            break;
        ogg_page page = {&b[at], (long)header, at + header < b.size() ? &b[at + header] : &b[at], (long)body};
        ogg_page_checksum_set(&page);
        at += header + body;
    }
}

// Offsets of the Ogg pages whose header lies whole in the bytes.
inline std::vector<size_t> OggPages(const Bytes &b)
{
    std::vector<size_t> pages;
    for (size_t at = 0; at + 27 <= b.size(); at++)
        if (memcmp(&b[at], "OggS", 4) == 0)
            pages.push_back(at);
    return pages;
}

inline bool IsOgg(const Bytes &b) { return b.size() >= 4 && memcmp(b.data(), "OggS", 4) == 0; }

// Values that break size and count fields.
inline uint32_t HostileValue(std::mt19937 &random)
{
    static const uint32_t kValues[] = {0, 1, 2, 3, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE,
                                       0x10000, 0x1000000, 0x40000000, 0xFFFFFFF0};
    return kValues[random() % (sizeof kValues / sizeof kValues[0])];
}

// One seeded damage of a base: byte and field changes, often in the
// headers, sometimes a cut, an insertion or a removal.
inline Bytes Mutate(const Bytes &base, std::mt19937 &random)
{
    Bytes b = base;
    int edits = 1 + (int)(random() % 8);
    for (int e = 0; e < edits && !b.empty(); e++) {
        size_t span = random() % 2 ? std::min<size_t>(b.size(), 256) : b.size();
        size_t at = random() % span;
        switch (random() % 6) {
        case 0:
            b[at] = (uint8_t)random();
            break;
        case 1:
            b[at] ^= (uint8_t)(1u << (random() % 8));
            break;
        case 2:
            SetLe(b, at, HostileValue(random), 1 + (int)(random() % 2) * (1 + (int)(random() % 2) * 2));
            break;
        case 3:
            SetLe(b, at, HostileValue(random), 4);
            break;
        case 4:
            b.insert(b.begin() + (long)at, 1 + random() % 64, (uint8_t)random());
            break;
        default:
            b.erase(b.begin() + (long)at, b.begin() + (long)std::min(b.size(), at + 1 + random() % 64));
            break;
        }
    }
    if (random() % 6 == 0 && !b.empty())
        b.resize(random() % b.size());
    if (IsOgg(base))
        FixOggChecksums(b);
    return b;
}

// The cuts at each 64th of the length.
inline std::vector<Bytes> Cuts(const Bytes &base)
{
    std::vector<Bytes> out;
    for (int i = 1; i < 64; i++)
        out.emplace_back(base.begin(), base.begin() + (long)(base.size() * i / 64));
    return out;
}

// Offset of a RIFF chunk's size field, or 0.
inline size_t RiffChunk(const Bytes &b, const char *id)
{
    for (size_t at = 12; at + 8 <= b.size();) {
        if (memcmp(&b[at], id, 4) == 0)
            return at + 4;
        at += 8 + (size_t)Le32(b, at + 4) + (Le32(b, at + 4) & 1);
    }
    return 0;
}

// Headers that claim what the file cannot hold, built on a base of each
// kind: RIFF and chunk sizes near 2^32, zero or absurd format fields, a
// data chunk longer than the file, a huge ID3v2 size, Ogg pages and
// packets longer than the file, huge last granules.
inline std::vector<Bytes> HostileHeaders(const Bytes &base)
{
    static const uint32_t kSizes[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF7, 0xFFFFFFFF, 0x10000000};
    std::vector<Bytes> out;
    auto with = [&](size_t at, uint64_t v, int bytes) {
        Bytes b = base;
        SetLe(b, at, v, bytes);
        if (IsOgg(b))
            FixOggChecksums(b);
        out.push_back(b);
    };
    if (base.size() >= 12 && memcmp(base.data(), "RIFF", 4) == 0) {
        size_t fmt = RiffChunk(base, "fmt "), data = RiffChunk(base, "data");
        for (uint32_t v : kSizes) {
            with(4, v, 4);
            if (fmt)
                with(fmt, v, 4);
            if (data)
                with(data, v, 4);
        }
        if (fmt) {
            size_t body = fmt + 4;
            // channels, rate, bytes per second, block align, bits, extra size,
            // samples per block, coefficient count
            const size_t fields[] = {2, 4, 8, 12, 14, 16, 18, 20};
            const int widths[] = {2, 4, 4, 2, 2, 2, 2, 2};
            for (int f = 0; f < 8; f++)
                for (uint32_t v : {0u, 1u, 3u, 0xFFFFu, 0xFFFFFFFFu})
                    with(body + fields[f], v, widths[f]);
        }
    } else if (IsOgg(base)) {
        std::vector<size_t> pages = OggPages(base);
        for (size_t i = 0; i < pages.size() && i < 4; i++) {
            size_t at = pages[i];
            // every lacing value 255: a packet longer than the file
            Bytes b = base;
            for (size_t s = 0; s < b[at + 26] && at + 27 + s < b.size(); s++)
                b[at + 27 + s] = 255;
            FixOggChecksums(b);
            out.push_back(b);
            with(at + 26, 255, 1);
        }
        if (!pages.empty()) {
            size_t last = pages.back();
            for (uint64_t granule : {1ull << 28, (1ull << 29) - 7, 1ull << 31, 1ull << 40, 1ull << 62, ~0ull - 1})
                with(last + 6, granule, 8);
        }
    } else {
        // MP3: a huge ID3v2 tag in front, then the frames
        for (uint32_t size : {0x7F7F7F7Fu, 0x00007F7Fu, 0x7F000000u}) {
            Bytes b = {'I', 'D', '3', 4, 0, 0x10, (uint8_t)(size >> 24), (uint8_t)(size >> 16), (uint8_t)(size >> 8),
                       (uint8_t)size};
            b.insert(b.end(), base.begin(), base.end());
            out.push_back(b);
        }
        for (size_t at = 0; at < 4; at++)
            for (uint8_t v : {0x00, 0xF0, 0xFF, 0x0F})
                with(at, v, 1);
    }
    return out;
}

struct CaseFigures {
    double ms = 0;          // longest path of the case
    int64_t peakExtra = 0;  // tracked bytes above the start, at most
    uint32_t decoded = 0;   // PCM bytes of the whole decode
    bool leaked = false;
    bool opened = false;
};

inline double NowMs()
{
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * 1000.0 / (double)f.QuadPart;
}

// Decoded whole from the file's bytes in memory, as in-memory loads do.
inline uint32_t DecodeFromMemory(const uint8_t *image, int size, bool *opened)
{
    using namespace Vornel;
    MemoryStream *ms = CreateMemoryStream(image, size);
    if (!ms)
        return 0;
    StreamSource source = MemoryStreamSource(ms);
    SoundDecoder d;
    uint32_t got = 0;
    *opened = OpenSoundDecoder(&source, &d) == 0;
    if (*opened) {
        WAVEFORMATEX format;
        uint8_t *pcm = nullptr;
        if (DecodeWholeSound(&d, &format, &pcm, &got) == 0)
            TrackedFree(pcm);
        CloseSoundDecoder(&d);
    }
    CloseMemoryStream(ms);
    return got;
}

// A stream sound's reads: 1/8-second pieces, with seeks forwards,
// backwards and past the end between them.
inline void ReadAsStream(const Vornel::StreamSource &source)
{
    using namespace Vornel;
    SoundDecoder d;
    if (OpenSoundDecoder(&source, &d) != 0)
        return;
    uint32_t align = d.format.nBlockAlign ? d.format.nBlockAlign : 1;
    // A claimed rate can be absurd; the pieces stay within a megabyte.
    uint32_t piece = std::min<uint32_t>(d.format.nAvgBytesPerSec / 8, 1 << 20);
    piece = piece < align ? align : piece - piece % align;
    uint32_t samples = GetSoundDecoderLength(&d) / align, rate = d.format.nSamplesPerSec;
    Bytes buffer(piece);
    auto read = [&](int pieces) {
        for (int i = 0; i < pieces && ReadSoundDecoder(&d, buffer.data(), piece) > 0; i++) {
        }
    };
    read(3);
    SeekSoundDecoder(&d, samples / 2 + rate / 4);
    read(2);
    SeekSoundDecoder(&d, rate / 8);
    read(2);
    SeekSoundDecoder(&d, samples + rate);
    read(1);
    SeekSoundDecoder(&d, 0);
    read(1 << 14); // to the end
    SeekSoundDecoder(&d, samples / 3);
    read(2);
    CloseSoundDecoder(&d);
}

// One input through every path. The folder holds the input's file.
inline CaseFigures RunCase(const Bytes &input, const std::string &folder)
{
    using namespace Vornel;
    CaseFigures out;
    std::string path = folder + "\\case.bin";
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (!input.empty())
        WriteFile(h, input.data(), (DWORD)input.size(), &written, nullptr);
    CloseHandle(h);

    int blocks = GetTrackedBlockCount();
    int32_t total = GetTrackedTotalSize();
    ResetTrackedPeakSize();
    double start = NowMs();
    // The whole file read and decoded from memory (create mode 0, and
    // sound images).
    FileHandle f = OpenDataFile(path.c_str(), 0, 1, 0);
    if (f) {
        StreamSource source = FileStreamSource(f);
        uint8_t *image = nullptr;
        int size = 0;
        if (ReadWholeStream(&source, &image, &size) == 0) {
            out.decoded = DecodeFromMemory(image, size, &out.opened);
            TrackedFree(image);
        }
        CloseDataFile(f);
    }
    double middle = NowMs();
    // A file stream read as stream sounds read it.
    f = OpenDataFile(path.c_str(), 0, 1, 0);
    if (f) {
        ReadAsStream(FileStreamSource(f));
        CloseDataFile(f);
    }
    double end = NowMs();
    out.ms = std::max(middle - start, end - middle);
    out.peakExtra = (int64_t)GetTrackedPeakSize() - total;
    out.leaked = GetTrackedBlockCount() != blocks;
    return out;
}

// What one input may hold at most while it loads: four times its decoded
// PCM, its own copies (the file read whole, the compressed data) and two
// one-second blocks of the largest output format the families make.
inline bool WithinAllocationBound(const CaseFigures &c, size_t inputBytes)
{
    return c.peakExtra <= 4 * (int64_t)c.decoded + 2 * (int64_t)inputBytes + 2 * 576000;
}

struct Family {
    std::string name;
    std::vector<Bytes> bases;
};

struct FamilyFigures {
    int cases = 0, opened = 0, leaks = 0, overBound = 0, overSecond = 0;
    double maxMs = 0;
    int64_t maxPeak = 0;      // largest tracked peak of one case
    uint32_t maxPeakDecoded = 0;
    size_t maxPeakInput = 0;
};

inline void Count(FamilyFigures &fig, const CaseFigures &c, size_t inputBytes)
{
    fig.cases++;
    fig.opened += c.opened;
    fig.leaks += c.leaked;
    fig.overBound += !WithinAllocationBound(c, inputBytes);
    fig.overSecond += c.ms > 1000;
    fig.maxMs = std::max(fig.maxMs, c.ms);
    if (c.peakExtra > fig.maxPeak) {
        fig.maxPeak = c.peakExtra;
        fig.maxPeakDecoded = c.decoded;
        fig.maxPeakInput = inputBytes;
    }
}

// The hostile headers and the cuts of every base of a family.
inline std::vector<Bytes> FixedInputs(const Family &family)
{
    std::vector<Bytes> fixed;
    for (const Bytes &b : family.bases) {
        for (Bytes &h : HostileHeaders(b))
            fixed.push_back(std::move(h));
        for (Bytes &c : Cuts(b))
            fixed.push_back(std::move(c));
    }
    return fixed;
}

// Seeded mutation `index` of a family: the same seed gives the same input.
inline Bytes MutatedInput(const Family &family, uint32_t seed, int index)
{
    std::mt19937 random(seed * 1000003u + (uint32_t)index);
    return Mutate(family.bases[(size_t)index % family.bases.size()], random);
}

} // namespace VnSoundRobust
