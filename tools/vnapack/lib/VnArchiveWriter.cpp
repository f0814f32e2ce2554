// Writer of VNA archives.
#include "VnArchiveWriter.h"

#include <string.h>

namespace Vornel {

namespace {

// Key constants of the format; the engine's reader holds the same defaults.
const uint8_t kKeyFill = 0x9E;
// VnaMakeFallbackKey copies this byte into every key position, so that key does not depend on any
// password.
const uint8_t kFallbackByte = 0xB7;
// One row per key position, read by VnaMakeKey in this order: a flag to invert the byte, a
// left-rotation count (0 leaves the byte as is), then an XOR mask.
const uint8_t kTransforms[VNA_KEY_SIZE][3] = {
    {1, 3, 0x5A}, {0, 5, 0xC3}, {1, 1, 0x27}, {0, 7, 0x91},
    {1, 2, 0xE4}, {0, 4, 0x3D}, {1, 6, 0x7B}, {0, 1, 0xA8},
    {1, 5, 0x16}, {0, 3, 0xDF}, {1, 7, 0x62}, {0, 2, 0xB5},
};

// Little-endian writes into bytes that must already exist; the vector is never grown here, and
// Put16 keeps only the low 16 bits of x.
void Put16(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
    v[at] = (uint8_t)x;
    v[at + 1] = (uint8_t)(x >> 8);
}
void Put32(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v[at + i] = (uint8_t)(x >> (8 * i));
}
// Low word first, so the 64-bit value is little-endian as a whole.
void Put64(std::vector<uint8_t> &v, size_t at, uint64_t x)
{
    Put32(v, at, (uint32_t)x);
    Put32(v, at + 4, (uint32_t)(x >> 32));
}

// Maps a code page to the charSet number that VnaIsLeadByte takes; any other code page gets 0.
int CharSetOfCodePage(uint32_t cp)
{
    switch (cp) {
    case 932: return 1;
    case 949: return 2;
    case 950: return 3;
    case 936: return 4;
    default: return 0;
    }
}

// Name record: word count, sum, upper-cased key padded with 1-4 zeros, name.
std::vector<uint8_t> NameRecord(const std::string &name, int charSet)
{
    // Letters outside double-byte pairs are upper-cased for the key, while the stored name keeps
    // its case. For "ab.txt": key "AB.TXT" (6 bytes) is padded to 8, the word count is 2, the sum
    // is 433, and the record is 4+8+6+1 = 19 bytes, rounded up to 20.
    std::vector<uint8_t> key;
    unsigned sum = 0;
    for (size_t i = 0; i < name.size(); i++) {
        uint8_t c = (uint8_t)name[i];
        // A lead byte with its trail goes into the key as is, so a trail byte in the a-z range is
        // not upper-cased. A lead byte at the very end has no trail and is taken as a single byte.
        if (VnaIsLeadByte(c, charSet) && i + 1 < name.size()) {
            key.push_back(c);
            key.push_back((uint8_t)name[i + 1]);
            sum += c + (uint8_t)name[i + 1];
            i++;
            continue;
        }
        if (c >= 'a' && c <= 'z')
            c = (uint8_t)(c - 0x20);
        key.push_back(c);
        sum += c;
    }
    // Always adds at least one zero, so a 4-byte key becomes 8 bytes.
    size_t padded = (key.size() / 4 + 1) * 4;
    key.resize(padded, 0);
    std::vector<uint8_t> rec(4 + padded + name.size() + 1, 0);
    Put16(rec, 0, (uint32_t)(padded / 4));
    Put16(rec, 2, sum & 0xFFFF);
    memcpy(rec.data() + 4, key.data(), padded);
    memcpy(rec.data() + 4 + padded, name.data(), name.size());
    // The name's zero terminator comes from the zero-filled vector; the record is then padded to a
    // multiple of 4.
    rec.resize((rec.size() + 3) & ~(size_t)3, 0);
    return rec;
}

void PutMatch(std::vector<uint8_t> &out, uint8_t escape, uint32_t length, uint32_t distance)
{
    // Control byte: low 5 bits of length-4 in bits 3-7, bit 2 when a high length byte follows, and
    // the distance field size minus 1 in bits 0-1. For length 10 at distance 300: l=6, d=299,
    // 2-byte field, c=49, giving escape, 49, 0x2B, 0x01.
    uint32_t l = length - 4, d = distance - 1;
    uint32_t fieldSize = d < 0x100 ? 1 : d < 0x10000 ? 2 : 3;
    uint32_t c = ((l & 31) << 3) | (l >= 32 ? 4 : 0) | (fieldSize - 1);
    out.push_back(escape);
    // Control values at or above the escape are shifted up by one, so escape followed by escape
    // stays free to mean a literal escape byte. c is at most 254, so c+1 still fits.
    out.push_back((uint8_t)(c >= escape ? c + 1 : c));
    if (l >= 32)
        out.push_back((uint8_t)(l >> 5));
    for (uint32_t i = 0; i < fieldSize; i++)
        out.push_back((uint8_t)(d >> (8 * i)));
}

} // namespace

void VnaMakeKey(const char *password, uint8_t key[VNA_KEY_SIZE])
{
    // A null or empty password fills every position with kKeyFill; otherwise the password repeats,
    // with position i taking password[i % len].
    size_t len = password ? strlen(password) : 0;
    for (int i = 0; i < VNA_KEY_SIZE; i++) {
        uint8_t b = len ? (uint8_t)password[i % len] : kKeyFill;
        if (kTransforms[i][0])
            b = (uint8_t)~b;
        unsigned r = kTransforms[i][1];
        if (r)
            b = (uint8_t)((b << r) | (b >> (8 - r)));
        key[i] = (uint8_t)(b ^ kTransforms[i][2]);
    }
}

void VnaMakeFallbackKey(uint8_t key[VNA_KEY_SIZE])
{
    memset(key, kFallbackByte, VNA_KEY_SIZE);
}

// XOR with the key byte at the absolute position, so applying it twice restores the data, and a
// slice can be done on its own given its offset.
void VnaScramble(uint8_t *data, size_t size, uint64_t position, const uint8_t key[VNA_KEY_SIZE])
{
    for (size_t i = 0; i < size; i++)
        data[i] ^= key[(position + i) % VNA_KEY_SIZE];
}

std::vector<uint8_t> VnaCompress(const uint8_t *data, size_t size)
{
    // The escape byte is the rarest byte, so literals rarely need doubling.
    size_t counts[256] = {};
    for (size_t i = 0; i < size; i++)
        counts[data[i]]++;
    int escape = 0;
    for (int b = 1; b < 256; b++)
        if (counts[b] < counts[escape])
            escape = b;

    // Nine header bytes, filled at the end: unpacked size, packed size including this header, and
    // the escape byte.
    std::vector<uint8_t> out(9, 0);
    const size_t kHashSize = 1 << 16, kWindow = 1 << 20, kMaxLength = 8195, kChain = 48;
    // head holds the latest position for each 16-bit hash, and prev links each position to the
    // previous one with the same hash. Only positions with 4 bytes left are inserted.
    std::vector<int64_t> head(kHashSize, -1), prev(size, -1);
    auto hashAt = [&](size_t i) {
        uint32_t v = (uint32_t)data[i] | ((uint32_t)data[i + 1] << 8) | ((uint32_t)data[i + 2] << 16) |
                     ((uint32_t)data[i + 3] << 24);
        // Multiplicative hash of the next 4 bytes. The shift leaves 16 bits, matching kHashSize.
        return (v * 2654435761u) >> 16;
    };
    auto insert = [&](size_t i) {
        if (i + 4 <= size) {
            uint32_t h = hashAt(i);
            prev[i] = head[h];
            head[h] = (int64_t)i;
        }
    };
    size_t i = 0;
    while (i < size) {
        size_t bestLength = 0, bestDistance = 0;
        if (i + 4 <= size) {
            int64_t cand = head[hashAt(i)];
            // Walks at most kChain earlier positions with the same hash, newest first, and stops
            // at one more than kWindow bytes back. Hash collisions only cost time, since the byte
            // compare below sets the length.
            for (size_t n = 0; cand >= 0 && n < kChain && i - (size_t)cand <= kWindow; n++) {
                // A match may run past i into the bytes being matched. maxL stops it at the input
                // end and at the longest length PutMatch can store.
                size_t c = (size_t)cand, l = 0, maxL = size - i < kMaxLength ? size - i : kMaxLength;
                while (l < maxL && data[c + l] == data[i + l])
                    l++;
                if (l > bestLength) {
                    bestLength = l;
                    bestDistance = i - c;
                }
                cand = prev[c];
            }
        }
        // Estimated bytes of the match token: escape, control byte and distance field, plus a high
        // length byte when length-4 reaches 32.
        size_t cost = bestDistance < 0x100 ? 3 : bestDistance < 0x10000 ? 4 : 5;
        if (bestLength >= 4 && bestLength - 4 >= 32)
            cost++;
        // A match is taken only when its token is shorter than the bytes it replaces; a length-4
        // match at distance 10 costs 3 and is taken.
        if (bestLength >= 4 && cost < bestLength) {
            PutMatch(out, (uint8_t)escape, (uint32_t)bestLength, (uint32_t)bestDistance);
            // Each covered position joins the hash chains, so later matches can start inside this
            // one.
            for (size_t k = 0; k < bestLength; k++)
                insert(i + k);
            i += bestLength;
        } else {
            out.push_back(data[i]);
            // A literal equal to the escape byte is written twice.
            if (data[i] == escape)
                out.push_back(data[i]);
            insert(i);
            i++;
        }
    }
    Put32(out, 0, (uint32_t)size);
    Put32(out, 4, (uint32_t)out.size());
    out[8] = (uint8_t)escape;
    return out;
}

// Splits on '/' or '\\' but steps over double-byte pairs, so a trail byte 0x5C is not a separator.
// The returned reference points into its parent's children vector and lasts only until that vector
// grows.
VnaWriterItem &VnaAddPath(VnaWriterItem &root, const std::string &path, const std::vector<uint8_t> &data,
                          int charSet)
{
    VnaWriterItem *folder = &root;
    size_t start = 0;
    while (true) {
        size_t sep = start;
        while (sep < path.size() && path[sep] != '\\' && path[sep] != '/')
            sep += (VnaIsLeadByte((uint8_t)path[sep], charSet) && sep + 1 < path.size()) ? 2 : 1;
        if (sep >= path.size())
            sep = std::string::npos;
        std::string element = path.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        bool last = sep == std::string::npos || sep + 1 == path.size();
        // An empty element, as from a leading or doubled separator, ends the walk at the folder
        // reached so far.
        if (element.empty())
            return *folder;
        VnaWriterItem *found = nullptr;
        for (auto &child : folder->children)
            if (child.name == element)
                found = &child;
        if (!found) {
            folder->children.emplace_back();
            found = &folder->children.back();
            found->name = element;
            found->isFolder = sep != std::string::npos; // a trailing separator names a folder
        }
        if (last) {
            // An existing file has its data replaced; a folder keeps no data.
            if (!found->isFolder)
                found->data = data;
            return *found;
        }
        folder = found;
        start = sep + 1;
    }
}

int VnaWriteArchive(const VnaWriterItem &root, const VnaWriterOptions &options, std::vector<uint8_t> &out)
{
    if (options.version < 0 || options.version > 4)
        return -1;
    const bool v4 = options.version == 4;
    // Version 4 adds the code page field at 24. Versions 2 and up add a packed-size field to each
    // entry, and only they compress.
    const size_t headerSize = v4 ? 28 : 24;
    const size_t entrySize = options.version >= 2 ? 44 : 40;
    const bool pack = options.compress && options.version >= 2;
    // Other versions use 0, which VnaIsLeadByte treats the same as code page 932.
    const int charSet = v4 ? CharSetOfCodePage(options.codePage) : 0;

    // Folders in breadth-first order; each folder's entries are contiguous.
    struct Folder {
        const VnaWriterItem *item;
        uint32_t parent, selfEntry, first;
    };
    std::vector<Folder> folders{{&root, 0xFFFFFFFFu, 0xFFFFFFFFu, 0}};
    std::vector<const VnaWriterItem *> entries;
    std::vector<uint32_t> entryFolder; // folder index of folder entries
    // folders grows while it is scanned, so folders are numbered breadth-first. Each folder's
    // children occupy one run of entries starting at first.
    for (size_t f = 0; f < folders.size(); f++) {
        folders[f].first = (uint32_t)entries.size();
        for (const auto &child : folders[f].item->children) {
            if (child.name.empty())
                return -1;
            uint32_t index = (uint32_t)entries.size();
            entries.push_back(&child);
            entryFolder.push_back(0);
            if (child.isFolder) {
                entryFolder[index] = (uint32_t)folders.size();
                folders.push_back({&child, (uint32_t)f, index, 0});
            }
        }
    }

    // Data area and name records.
    std::vector<uint8_t> dataArea, names;
    // 0xFFFFFFFF in packedSize marks data stored as is.
    std::vector<uint32_t> dataOffset(entries.size(), 0), packedSize(entries.size(), 0xFFFFFFFFu),
        nameOffset(entries.size(), 0);
    for (size_t e = 0; e < entries.size(); e++) {
        const VnaWriterItem &item = *entries[e];
        nameOffset[e] = (uint32_t)names.size();
        std::vector<uint8_t> rec = NameRecord(item.name, charSet);
        names.insert(names.end(), rec.begin(), rec.end());
        if (item.isFolder)
            continue;
        dataOffset[e] = (uint32_t)dataArea.size();
        std::vector<uint8_t> packed;
        if (pack && !item.data.empty())
            packed = VnaCompress(item.data.data(), item.data.size());
        // Compressed data is kept only when it is smaller than the original.
        if (!packed.empty() && packed.size() < item.data.size()) {
            packedSize[e] = (uint32_t)packed.size();
            dataArea.insert(dataArea.end(), packed.begin(), packed.end());
        } else {
            dataArea.insert(dataArea.end(), item.data.begin(), item.data.end());
        }
    }

    const size_t entryTable = names.size();
    const size_t folderTable = entryTable + entries.size() * entrySize;
    std::vector<uint8_t> table(folderTable + folders.size() * 16, 0);
    memcpy(table.data(), names.data(), names.size());
    for (size_t e = 0; e < entries.size(); e++) {
        const VnaWriterItem &item = *entries[e];
        size_t at = entryTable + e * entrySize;
        // A zero attribute becomes 0x10 for a folder and 0x20 for a file. The 0x10 bit is then
        // forced to match isFolder either way.
        uint32_t attributes = item.attributes ? item.attributes : (item.isFolder ? 0x10 : 0x20);
        if (item.isFolder)
            attributes |= 0x10;
        else
            attributes &= ~0x10u;
        Put32(table, at + 0, nameOffset[e]);
        Put32(table, at + 4, attributes);
        Put64(table, at + 8, item.creationTime);
        Put64(table, at + 16, item.accessTime);
        Put64(table, at + 24, item.writeTime);
        // A folder entry holds its folder record's byte offset within the folder table, and a file
        // holds its offset within the data area. Entry and folder links elsewhere are byte offsets
        // too, 0xFFFFFFFF for the root.
        Put32(table, at + 32, item.isFolder ? entryFolder[e] * 16 : dataOffset[e]);
        Put32(table, at + 36, item.isFolder ? 0 : (uint32_t)item.data.size());
        if (entrySize == 44)
            Put32(table, at + 40, item.isFolder ? 0xFFFFFFFFu : packedSize[e]);
    }
    for (size_t f = 0; f < folders.size(); f++) {
        size_t at = folderTable + f * 16;
        Put32(table, at + 0, folders[f].selfEntry == 0xFFFFFFFFu ? 0xFFFFFFFFu
                                                                 : folders[f].selfEntry * (uint32_t)entrySize);
        Put32(table, at + 4, folders[f].parent == 0xFFFFFFFFu ? 0xFFFFFFFFu : folders[f].parent * 16);
        Put32(table, at + 8, (uint32_t)folders[f].item->children.size());
        Put32(table, at + 12, (uint32_t)(folders[f].first * entrySize));
    }

    // Data follows the header directly, then the table: names, then entries, then folders. The
    // entry and folder table offsets in the header are relative to the table.
    const size_t dataStart = headerSize, tableStart = headerSize + dataArea.size();
    if (tableStart + table.size() > 0x7FFFFFFFu)
        return -1;
    out.assign(headerSize, 0);
    out[0] = 'V';
    out[1] = 'N';
    Put16(out, 2, (uint32_t)options.version);
    Put32(out, 4, (uint32_t)table.size());
    Put32(out, 8, (uint32_t)dataStart);
    Put32(out, 12, (uint32_t)tableStart);
    Put32(out, 16, (uint32_t)entryTable);
    Put32(out, 20, (uint32_t)folderTable);
    if (v4)
        Put32(out, 24, options.codePage);
    out.insert(out.end(), dataArea.begin(), dataArea.end());
    out.insert(out.end(), table.begin(), table.end());

    uint8_t key[VNA_KEY_SIZE];
    if (options.useFallbackKey)
        VnaMakeFallbackKey(key);
    else
        VnaMakeKey(options.password, key);
    // The whole output, header included, is scrambled from position 0.
    VnaScramble(out.data(), out.size(), 0, key);
    return 0;
}

bool VnaIsLeadByte(uint8_t b, int charSet)
{
    // Code pages 949, 950 and 936 treat every byte from 0x80 up as a lead byte; any other charSet
    // uses the two ranges below.
    if (charSet >= 2 && charSet <= 4)
        return b >= 0x80;
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

} // namespace Vornel
