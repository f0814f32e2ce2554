/*
 * Splits an Ogg file into pages kept as raw bytes, lets callers edit those bytes, and joins them
 * back. Header fields are read from fixed offsets: flags at 5, serial at 14, checksum at 22 and
 * segment count at 26. The Theora finders locate the stream's first page by its identification
 * packet, then count packet ends of that serial. Checksums are right again only after
 * FixOggPageCrc, JoinOggPages or FlipOggBodyBytes.
 */
#include "VnOggPages.h"

#include <string.h>

namespace Vornel {

namespace {

// One byte of the Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, fed most significant bit
// first with no reflection, started from zero and with no final inversion.
uint32_t CrcStep(uint32_t crc, uint8_t byte)
{
    crc ^= (uint32_t)byte << 24;
    for (int i = 0; i < 8; ++i)
        crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    return crc;
}

} // namespace

uint32_t OggPageBytes::Serial() const
{
    return bytes[14] | (uint32_t)bytes[15] << 8 | (uint32_t)bytes[16] << 16 | (uint32_t)bytes[17] << 24;
}

bool OggPageBytes::Bos() const { return (bytes[5] & 2) != 0; }

size_t OggPageBytes::HeaderSize() const { return 27 + (size_t)bytes[26]; }

std::vector<OggPageBytes> SplitOggPages(const std::vector<uint8_t> &file)
{
    std::vector<OggPageBytes> pages;
    size_t at = 0;
    // Stops at the first offset without "OggS" or at a page that runs past the end; nothing
    // resynchronises, so the rest is dropped. Example: lacing values 255 and 10 give a body of 265
    // and a page of 27 + 2 + 265 = 294 bytes.
    while (at + 27 <= file.size() && memcmp(&file[at], "OggS", 4) == 0) {
        size_t segments = file[at + 26];
        if (at + 27 + segments > file.size())
            break;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += file[at + 27 + i];
        size_t size = 27 + segments + body;
        if (at + size > file.size())
            break;
        OggPageBytes page;
        page.bytes.assign(file.begin() + (ptrdiff_t)at, file.begin() + (ptrdiff_t)(at + size));
        pages.push_back(page);
        at += size;
    }
    return pages;
}

void FixOggPageCrc(OggPageBytes &page)
{
    // The checksum is defined over the page with its own field zeroed, so the old value must be
    // cleared first; the result is stored little-endian.
    memset(&page.bytes[22], 0, 4);
    uint32_t crc = 0;
    for (uint8_t b : page.bytes)
        crc = CrcStep(crc, b);
    for (int i = 0; i < 4; ++i)
        page.bytes[22 + i] = (uint8_t)(crc >> (8 * i));
}

std::vector<uint8_t> JoinOggPages(std::vector<OggPageBytes> &pages)
{
    std::vector<uint8_t> out;
    for (OggPageBytes &p : pages) {
        FixOggPageCrc(p);
        out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    }
    return out;
}

int FindTheoraBos(const std::vector<OggPageBytes> &pages)
{
    for (size_t i = 0; i < pages.size(); ++i) {
        const OggPageBytes &p = pages[i];
        size_t h = p.HeaderSize();
        if (p.Bos() && p.bytes.size() >= h + 7 && memcmp(&p.bytes[h], "\x80theora", 7) == 0)
            return (int)i;
    }
    return -1;
}

int FindTheoraHeadersEnd(const std::vector<OggPageBytes> &pages)
{
    int bos = FindTheoraBos(pages);
    if (bos < 0)
        return -1;
    uint32_t serial = pages[(size_t)bos].Serial();
    int packets = 0;
    // Pages of other streams are skipped. A value of 255 carries the packet on into the next
    // segment or page, so the third value below 255 marks where the last of the three header
    // packets ends.
    for (size_t i = (size_t)bos; i < pages.size(); ++i) {
        const OggPageBytes &p = pages[i];
        if (p.Serial() != serial)
            continue;
        // A lacing value below 255 ends a packet.
        for (size_t s = 0; s < p.bytes[26]; ++s)
            if (p.bytes[27 + s] < 255 && ++packets == 3)
                return (int)i;
    }
    return -1;
}

void FlipOggBodyBytes(std::vector<OggPageBytes> &pages, uint32_t seed, int count)
{
    size_t total = 0;
    for (const OggPageBytes &p : pages)
        total += p.bytes.size() - p.HeaderSize();
    // With no body bytes the modulo below would divide by zero.
    if (total == 0)
        return;
    for (int n = 0; n < count; ++n) {
        seed = seed * 1664525u + 1013904223u;
        // The draw is a position across all bodies laid end to end, and the walk subtracts each
        // body in turn. Example: bodies of 100 and 50, draw 120: 120 - 100 = 20, byte 20 of the
        // second body. The low three bits of the seed choose the single bit inverted, so two draws
        // on the same bit cancel.
        size_t at = (seed >> 8) % total;
        for (OggPageBytes &p : pages) {
            size_t body = p.bytes.size() - p.HeaderSize();
            if (at < body) {
                p.bytes[p.HeaderSize() + at] ^= (uint8_t)(1u << (seed & 7));
                break;
            }
            at -= body;
        }
    }
    for (OggPageBytes &p : pages)
        FixOggPageCrc(p);
}

} // namespace Vornel
