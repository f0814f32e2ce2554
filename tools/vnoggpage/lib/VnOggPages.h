// Ogg page surgery for test files: split a file into pages, change them,
// write them back with each page's checksum recomputed.
// Portable C++: built into the host tool vnoggpage and into the engine's tests.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <vector>

namespace Vornel {

// One page: its bytes from "OggS" to the end of its body.
struct OggPageBytes {
    std::vector<uint8_t> bytes;
    uint32_t Serial() const;
    bool Bos() const;
    size_t HeaderSize() const; // 27 + segment count
};

// Splits a file into its pages; bytes after the last whole page are dropped.
std::vector<OggPageBytes> SplitOggPages(const std::vector<uint8_t> &file);
// The page's checksum recomputed in place.
void FixOggPageCrc(OggPageBytes &page);
// The pages joined, every checksum recomputed.
std::vector<uint8_t> JoinOggPages(std::vector<OggPageBytes> &pages);
// Index of the page that completes the third packet of the stream whose
// first packet starts with the byte 0x80 and "theora"; -1 when none.
int FindTheoraHeadersEnd(const std::vector<OggPageBytes> &pages);
// Index of the Theora stream's first page, -1 when none.
int FindTheoraBos(const std::vector<OggPageBytes> &pages);
// Flips `count` bytes of page bodies (headers left whole, so the pages
// still frame) chosen by a seeded generator; checksums recomputed.
void FlipOggBodyBytes(std::vector<OggPageBytes> &pages, uint32_t seed, int count);

} // namespace Vornel
