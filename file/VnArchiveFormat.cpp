// VNA format: LZ block decoding, the scrambling key and name keys.
#include "file/VnFileInternal.h"

namespace Vornel {

// Copied into g_ArchiveLayerSettings at static initialisation. The live copy is what every
// function here reads.
const ArchiveLayerSettings g_DefaultArchiveLayerSettings = {
    "", 0, 0, 0, "",
    0x9E,
    {
        {1, 3, 0x5A}, {0, 5, 0xC3}, {1, 1, 0x27}, {0, 7, 0x91},
        {1, 2, 0xE4}, {0, 4, 0x3D}, {1, 6, 0x7B}, {0, 1, 0xA8},
        {1, 5, 0x16}, {0, 3, 0xDF}, {1, 7, 0x62}, {0, 2, 0xB5},
    },
    0xB7,
};

ArchiveLayerSettings g_ArchiveLayerSettings = g_DefaultArchiveLayerSettings;

// Code pages 932, 949, 950 and 936 map to distinct non-zero character-set numbers; any other maps
// to 0.
int CodePageToCharSet(uint32_t codePage)
{
    switch (codePage) {
    case 932: return 1;
    case 949: return 2;
    case 950: return 3;
    case 936: return 4;
    default: return 0;
    }
}

// Complements the byte if asked, rotates it left by rotate & 7, then XORs the mask. For example,
// 0x81 rotated by 1 becomes 0x03 before the mask.
static uint8_t TransformKeyByte(uint8_t b, const ArchiveKeyTransform &t)
{
    if (t.complement)
        b = (uint8_t)~b;
    unsigned r = t.rotate & 7;
    if (r)
        b = (uint8_t)((b << r) | (b >> (8 - r)));
    return (uint8_t)(b ^ t.mask);
}

// Each key byte comes from the password, repeated cyclically, or from keyFill when there is no
// password. It then passes through the transform for that key position.
int MakeArchiveKey(const char *password, uint8_t key[ARCHIVE_KEY_SIZE])
{
    const ArchiveLayerSettings &s = g_ArchiveLayerSettings;
    size_t len = password ? strlen(password) : 0;
    for (int i = 0; i < ARCHIVE_KEY_SIZE; i++) {
        // An empty password counts as none.
        uint8_t base = len ? (uint8_t)password[i % len] : s.keyFill;
        key[i] = TransformKeyByte(base, s.keyTransforms[i]);
    }
    return 0;
}

void MakeFallbackArchiveKey(uint8_t key[ARCHIVE_KEY_SIZE])
{
    memset(key, g_ArchiveLayerSettings.fallbackKeyByte, ARCHIVE_KEY_SIZE);
}

// XORs the data with the key, aligned to the byte's absolute position in the stream, so applying
// it twice at the same position restores the data. The first loop advances to key position 0 so
// that the word loop can use the key as three aligned words; bytes left over go through the final
// loop.
void ScrambleArchiveBytes(void *buffer, uint32_t length, uint32_t position, const uint8_t key[ARCHIVE_KEY_SIZE])
{
    uint8_t *p = (uint8_t *)buffer;
    uint32_t k = position % ARCHIVE_KEY_SIZE;
    if (length >= ARCHIVE_KEY_SIZE) {
        while (k != 0) {
            *p++ ^= key[k];
            length--;
            k = (k + 1) % ARCHIVE_KEY_SIZE;
        }
        uint32_t w[3];
        memcpy(w, key, sizeof w);
        for (; length >= ARCHIVE_KEY_SIZE; length -= ARCHIVE_KEY_SIZE, p += ARCHIVE_KEY_SIZE) {
            uint32_t v[3];
            memcpy(v, p, sizeof v);
            v[0] ^= w[0];
            v[1] ^= w[1];
            v[2] ^= w[2];
            memcpy(p, v, sizeof v);
        }
    }
    for (; length > 0; length--) {
        *p++ ^= key[k];
        k = (k + 1) % ARCHIVE_KEY_SIZE;
    }
}

void ComplementBytes(void *buffer, uint32_t length)
{
    uint8_t *p = (uint8_t *)buffer;
    for (; length >= 4; length -= 4, p += 4) {
        uint32_t v;
        memcpy(&v, p, 4);
        v = ~v;
        memcpy(p, &v, 4);
    }
    for (; length > 0; length--, p++)
        *p = (uint8_t)~*p;
}

// Copies a match; an overlapping one is copied in growing non-overlapping chunks.
static void CopyMatch(uint8_t *out, uint32_t distance, uint32_t length)
{
    // Every chunk starts reading distance bytes before the match, where the
    // repeating pattern begins, so source and destination never overlap.
    size_t chunk = distance;
    while (chunk < length) {
        memcpy(out, out - chunk, chunk);
        out += chunk;
        length -= (uint32_t)chunk;
        chunk *= 2;
    }
    memcpy(out, out - chunk, length);
}

// The block starts with the unpacked size and the total block size, both little-endian, then the
// escape byte. With a null dest it only returns the unpacked size, so the caller can allocate.
// Returns -1 on any malformed or overflowing input.
int DecompressArchiveData(const void *block, uint32_t blockSize, void *dest, uint32_t destSize)
{
    const uint8_t *in = (const uint8_t *)block;
    if (!in || blockSize < 9)
        return -1;
    uint32_t unpacked = ReadLe32(in);
    uint32_t total = ReadLe32(in + 4);
    if (total < 9 || total > blockSize || unpacked > 0x7FFFFFFFu)
        return -1;
    if (!dest)
        return (int)unpacked;
    if (unpacked > destSize)
        return -1;

    uint8_t escape = in[8];
    const uint8_t *src = in + 9;
    const uint8_t *end = in + total;
    uint8_t *out = (uint8_t *)dest;
    uint32_t done = 0;
    while (src < end) {
        uint8_t b = *src++;
        // A byte other than the escape is a literal, and a doubled escape stands for one literal
        // escape byte.
        if (b != escape || (src < end && *src == escape)) {
            if (b == escape)
                src++;
            if (done >= unpacked)
                return -1;
            out[done++] = b;
            continue;
        }
        if (src >= end)
            return -1;
        uint32_t c = *src++;
        // Code bytes skip the escape value, so codes above it are stored one higher. With escape
        // 0x05, a stored 0x0A means 0x09.
        if (c > escape)
            c--;
        // Bits 3 to 7 give the length, bit 2 adds an extra byte as bits 5 and up, and the minimum
        // is 4. For code 0x09 the length is 1 + 4 = 5 with a 2-byte distance, so the distance
        // bytes 0x10 0x00 mean 17 bytes back.
        uint32_t length = (c >> 3) & 0x1F;
        if (c & 4) {
            if (src >= end)
                return -1;
            length |= (uint32_t)*src++ << 5;
        }
        length += 4;
        uint32_t fieldSize = (c & 3) + 1;
        if (fieldSize > 3 || (uint32_t)(end - src) < fieldSize)
            return -1;
        uint32_t distance = 0;
        for (uint32_t i = 0; i < fieldSize; i++)
            distance |= (uint32_t)src[i] << (8 * i);
        src += fieldSize;
        distance += 1;
        // The match must start within the output already written and must end inside unpacked.
        if (distance > done || length > unpacked - done)
            return -1;
        CopyMatch(out + done, distance, length);
        done += length;
    }
    return done == unpacked ? (int)unpacked : -1;
}

// Builds the lookup key for one path element. Single-byte letters are upper-cased and double-byte
// characters are kept as they are. Bytes past the limit are counted in elementLength but not
// stored. The key is zero-padded to the next multiple of 4, always with at least one zero byte: 5
// bytes pad to 8 and 8 pad to 12. sum keeps only its low 16 bits.
int MakeArchiveNameKey(ArchiveContext *archive, ArchiveNameKey *key, const char *text, int *elementLength)
{
    int charSet = archive ? archive->charSet : 0;
    const uint8_t *s = (const uint8_t *)text;
    int i = 0, n = 0;
    unsigned sum = 0;
    // Room for the padding: at most ARCHIVE_NAME_KEY_SIZE - 4 name bytes are kept.
    const int limit = ARCHIVE_NAME_KEY_SIZE - 4;
    while (s[i] && s[i] != '\\' && s[i] != '/') {
        if (IsLeadByteForCharSet((const char *)s + i, charSet) && s[i + 1]) {
            if (n + 2 <= limit) {
                key->key[n++] = s[i];
                key->key[n++] = s[i + 1];
                sum += s[i] + s[i + 1];
            }
            i += 2;
            continue;
        }
        if (n < limit) {
            uint8_t c = s[i];
            if (c >= 'a' && c <= 'z')
                c = (uint8_t)(c - 0x20);
            key->key[n++] = c;
            sum += c;
        }
        i++;
    }
    int padded = (n / 4 + 1) * 4;
    memset(key->key + n, 0, (size_t)(padded - n));
    key->wordCount = (uint16_t)(padded / 4);
    key->sum = (uint16_t)sum;
    if (elementLength)
        *elementLength = i;
    return 0;
}

} // namespace Vornel
