// LZ blocks, scrambling keys and name keys of the archive format.
#include "VnFileTestKit.h"

using namespace Vornel;
using namespace VnFileTest;

namespace {

// Builds an LZ block by hand: a 9-byte header (unpacked size at 0, whole block size including the
// header at 4, escape byte at 8) followed by the code bytes. For example Block(2, 0x10, {0x41,
// 0x10, 0x10}) is 12 bytes long with 12 stored at offset 4.
Bytes Block(uint32_t unpacked, uint8_t escape, const Bytes &code)
{
    Bytes b(9 + code.size());
    Put32(b, 0, unpacked);
    Put32(b, 4, (uint32_t)b.size());
    b[8] = escape;
    for (size_t i = 0; i < code.size(); i++)
        b[9 + i] = code[i];
    return b;
}

// Decodes into a buffer 16 bytes longer than destSize, checks that the extra bytes still hold the
// fill value, then trims to destSize so callers compare only the real output. Returns the
// decoder's result: the unpacked size on success, -1 for a refused block.
int Decode(const Bytes &block, Bytes &out, uint32_t destSize)
{
    out.assign(destSize + 16, 0xCC); // guard bytes catch writes past destSize
    int r = DecompressArchiveData(block.data(), (uint32_t)block.size(), out.data(), destSize);
    for (size_t i = destSize; i < out.size(); i++)
        EXPECT_EQ(out[i], 0xCC) << "wrote past the destination at " << i;
    out.resize(destSize);
    return r;
}

} // namespace

TEST(ArchiveLz, DecodesHandMadeCodes)
{
    // The hand-made codes follow one layout. After the escape byte, a code above the escape is
    // first lowered by one. Its low two bits give the distance field width (0 for one byte, 1 for
    // two). Bit 2 announces an extra length byte. The high bits hold the length minus 4, and
    // distances are stored minus one. E.g. 0x31 with escape 0x10 becomes 0x30, so the length is
    // 6+4=10 and distance byte 0 means 1, growing "A" to 11 bytes.
    struct Case {
        const char *what;
        Bytes block;
        std::string expected;
    } cases[] = {
        {"escape twice is one escape byte", Block(2, 0x10, {0x41, 0x10, 0x10}), "A\x10"},
        {"code above the escape counts one less: 0x11 is length 6, one-byte distance",
         Block(8, 0x10, {0x41, 0x42, 0x10, 0x11, 0x01}), "ABABABAB"},
        {"distance 1 repeats the last byte", Block(11, 0x10, {0x41, 0x10, 0x31, 0x00}), std::string(11, 'A')},
        {"extra length byte: length 100", Block(101, 0x10, {0x41, 0x10, 0x04, 0x03, 0x00}), std::string(101, 'A')},
        {"two-byte distance field", Block(4 + 300, 0x00, {}), ""},
    };
    // The last case: 300 literal bytes, then a 4-byte match 300 back. With the
    // escape 0, the code 1 (two-byte field) is stored as 2.
    Bytes code;
    // Literal values run 1..250, so none equals the escape 0, which would start a code instead of
    // standing for itself.
    for (int i = 0; i < 300; i++)
        code.push_back((uint8_t)(1 + i % 250));
    // The escape, then code 2 (stored for 1 because it is above the escape, so high bits zero give
    // length 4), then 299 little-endian, meaning a distance of 300.
    Bytes m = {0x00, 0x02, (uint8_t)(299 & 0xFF), (uint8_t)(299 >> 8)};
    code.insert(code.end(), m.begin(), m.end());
    cases[4].block = Block(304, 0x00, code);
    for (int i = 0; i < 300; i++)
        cases[4].expected.push_back((char)(1 + i % 250));
    // Going back 300 from output position 300 lands on position 0, so the match repeats the first
    // four literals.
    cases[4].expected += cases[4].expected.substr(0, 4);

    for (const Case &c : cases) {
        Bytes out;
        ASSERT_EQ(Decode(c.block, out, (uint32_t)c.expected.size()), (int)c.expected.size()) << c.what;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.expected) << c.what;
        // A null destination with size 0 asks only for the unpacked size, which must agree with
        // the full decode.
        EXPECT_EQ(DecompressArchiveData(c.block.data(), (uint32_t)c.block.size(), nullptr, 0),
                  (int)c.expected.size())
            << c.what;
    }
}

TEST(ArchiveLz, RefusesDamagedBlocks)
{
    // Each case breaks one rule. The first writes one literal, then asks for distance 2 (byte
    // 0x01), which reaches before the start of the output. The second asks for length 4 at
    // distance 1, but a 4-byte output has only 3 bytes of room left.
    struct Case {
        const char *what;
        Bytes block;
        uint32_t destSize;
    } cases[] = {
        {"distance before the start", Block(8, 0x10, {0x41, 0x10, 0x00, 0x01}), 8},
        {"match longer than the rest of the output", Block(4, 0x10, {0x41, 0x10, 0x00, 0x00}), 4},
        {"literal past the unpacked size", Block(1, 0x10, {0x41, 0x42}), 1},
        {"distance-size code 3", Block(8, 0x10, {0x41, 0x10, 0x03, 0, 0, 0, 0}), 8},
        {"escape as the last byte", Block(1, 0x10, {0x41, 0x10}), 1},
        {"missing extra length byte", Block(100, 0x10, {0x41, 0x10, 0x04}), 100},
        {"missing distance bytes", Block(10, 0x10, {0x41, 0x10, 0x02, 0x00}), 10},
        {"output shorter than the unpacked size", Block(5, 0x10, {0x41}), 5},
        {"destination smaller than the unpacked size", Block(2, 0x10, {0x41, 0x42}), 1},
    };
    for (const Case &c : cases) {
        Bytes out;
        EXPECT_EQ(Decode(c.block, out, c.destSize), -1) << c.what;
    }

    Bytes good = Block(2, 0x10, {0x41, 0x42});
    Bytes wrongTotal = good;
    Put32(wrongTotal, 4, 100); // block claims more bytes than the source holds
    Bytes hugeUnpacked = good;
    // An unpacked size of 0x80000000 is refused even when only the size is asked for.
    Put32(hugeUnpacked, 0, 0x80000000u);
    uint8_t dest[8];
    // The header total is checked whether or not a destination is given, so a size query is
    // refused too.
    EXPECT_EQ(DecompressArchiveData(wrongTotal.data(), (uint32_t)wrongTotal.size(), dest, 8), -1);
    EXPECT_EQ(DecompressArchiveData(wrongTotal.data(), (uint32_t)wrongTotal.size(), nullptr, 0), -1);
    EXPECT_EQ(DecompressArchiveData(hugeUnpacked.data(), (uint32_t)hugeUnpacked.size(), nullptr, 0), -1);
    EXPECT_EQ(DecompressArchiveData(good.data(), 8, dest, 8), -1) << "source shorter than the header";
}

TEST(ArchiveLz, WriterBlocksRoundTrip)
{
    // 70000 is more than two bytes of distance can reach, so repeating the head forces the
    // writer's widest distance field.
    Bytes farRepeat = Pattern(70000, 7);
    Bytes head(farRepeat.begin(), farRepeat.begin() + 5000);
    farRepeat.insert(farRepeat.end(), head.begin(), head.end()); // three-byte distances
    Bytes allValues;
    // For r = 0 every byte value 0..255 appears, so whatever escape the writer picks also occurs
    // among the literals.
    for (int r = 0; r < 40; r++)
        for (int v = 0; v < 256; v++)
            allValues.push_back((uint8_t)(v * (r + 1)));
    const Bytes inputs[] = {Bytes(),          Bytes{0x42},       Pattern(100000, 1), Compressible(200000),
                            Bytes(50000, 0),  allValues,         farRepeat};
    for (const Bytes &in : inputs) {
        Bytes block = VnaCompress(in.data(), in.size());
        Bytes out;
        ASSERT_EQ(Decode(block, out, (uint32_t)in.size()), (int)in.size()) << "input of " << in.size();
        EXPECT_TRUE(out == in) << "input of " << in.size();
    }
    Bytes text = Compressible(200000);
    // Highly repetitive text must pack to under a quarter of its size: fewer than 50000 bytes for
    // 200000.
    EXPECT_LT(VnaCompress(text.data(), text.size()).size(), text.size() / 4);
}

TEST(ArchiveKey, WriterAndReaderAgree)
{
    // The passwords cover null, empty, and lengths below, equal to and above the 12-byte key.
    const char *passwords[] = {nullptr, "", "abc", "twelve-chars", "a password longer than twelve"};
    for (const char *pw : passwords) {
        uint8_t engine[12], writer[12];
        MakeArchiveKey(pw, engine);
        VnaMakeKey(pw, writer);
        EXPECT_EQ(memcmp(engine, writer, 12), 0) << (pw ? pw : "(none)");
    }
    uint8_t engine[12], writer[12], none[12], abc[12], abcabc[12];
    MakeFallbackArchiveKey(engine);
    VnaMakeFallbackKey(writer);
    EXPECT_EQ(memcmp(engine, writer, 12), 0);
    MakeArchiveKey(nullptr, none);
    EXPECT_NE(memcmp(none, engine, 12), 0) << "built-in and fallback keys must differ";
    // A short password repeats to fill the twelve bytes.
    MakeArchiveKey("abc", abc);
    MakeArchiveKey("abcabcabcabc", abcabc);
    EXPECT_EQ(memcmp(abc, abcabc, 12), 0);
}

TEST(ArchiveKey, ComesFromTheSetting)
{
    uint8_t before[12], changed[12], fallback[12];
    MakeArchiveKey(nullptr, before);
    // Flipping one bit of keyFill must change the built-in key, and fallbackKeyByte must show up
    // at index 5 of the fallback key.
    g_ArchiveLayerSettings.keyFill ^= 0x01;
    g_ArchiveLayerSettings.fallbackKeyByte = 0x11;
    MakeArchiveKey(nullptr, changed);
    MakeFallbackArchiveKey(fallback);
    // The defaults are restored before the checks, so later tests always see the default settings.
    g_ArchiveLayerSettings = g_DefaultArchiveLayerSettings;
    EXPECT_NE(memcmp(before, changed, 12), 0);
    EXPECT_EQ(fallback[5], 0x11);
    uint8_t again[12];
    MakeArchiveKey(nullptr, again);
    EXPECT_EQ(memcmp(before, again, 12), 0);
}

TEST(ArchiveKey, ScrambleFollowsFilePositions)
{
    uint8_t key[12];
    MakeArchiveKey(nullptr, key);
    // Positions and lengths straddle the 12-byte key period (11, 12, 13, 24, 25), and a large odd
    // position checks the modulo.
    for (uint32_t position : {0u, 1u, 11u, 12u, 13u, 25u, 1000003u}) {
        for (uint32_t length : {0u, 1u, 5u, 11u, 12u, 13u, 24u, 40u}) {
            Bytes data = Pattern(length, position + length), ref = data;
            for (uint32_t i = 0; i < length; i++)
                ref[i] ^= key[(position + i) % 12];
            ScrambleArchiveBytes(data.data(), length, position, key);
            EXPECT_TRUE(data == ref) << "position " << position << " length " << length;
            // XOR with the same key bytes is its own inverse, so a second pass at the same
            // position restores the data.
            ScrambleArchiveBytes(data.data(), length, position, key);
            EXPECT_TRUE(data == Pattern(length, position + length)) << "twice restores";
        }
    }
    uint8_t b[3] = {0, 0, 0};
    // Position 13 starts at key index 13 % 12 = 1, so the zero bytes become key[1], key[2] and
    // key[3].
    ScrambleArchiveBytes(b, 3, 13, key);
    EXPECT_EQ(b[0], key[1]);
    EXPECT_EQ(b[2], key[3]);
}

TEST(ArchiveKey, ComplementBytes)
{
    Bytes data = Pattern(11, 3), ref = data;
    // ComplementBytes must invert every bit in place and touch nothing else.
    ComplementBytes(data.data(), (uint32_t)data.size());
    for (size_t i = 0; i < ref.size(); i++)
        EXPECT_EQ(data[i], (uint8_t)~ref[i]);
}

TEST(ArchiveNameKeys, MadeAsTheFormatSays)
{
    // With charSet set to 1, these cases read 0x83 as a lead byte, so the byte after it is neither
    // upper-cased nor taken as a separator.
    ArchiveContext a = {};
    a.charSet = 1;
    // A key is the upper-cased name up to the first separator, zero-padded to whole 4-byte words
    // with at least one zero. "abc" fits one word, "Pic." needs a second word for its terminator,
    // and an empty name still takes one word; length counts the bytes before the separator.
    struct Case {
        const char *text;
        int length;
        std::string key;
        int words;
    } cases[] = {
        {"abc", 3, std::string("ABC\0", 4), 1},
        {"Pic.", 4, std::string("PIC.\0\0\0\0", 8), 2},
        {"a\\b", 1, std::string("A\0\0\0", 4), 1},
        {"ツa/x", 3, std::string("\x83\x63" "A\0", 4), 1},     // trail byte 0x63 stays lower-case
        {"ソ\\x", 2, std::string("\x83\x5C\0\0", 4), 1},        // trail 0x5C is not a separator
        {"", 0, std::string("\0\0\0\0", 4), 1},
    };
    for (const Case &c : cases) {
        ArchiveNameKey key;
        int length = -1;
        EXPECT_EQ(MakeArchiveNameKey(&a, &key, c.text, &length), 0);
        EXPECT_EQ(length, c.length) << c.text;
        EXPECT_EQ(key.wordCount, c.words) << c.text;
        EXPECT_EQ(std::string((const char *)key.key, (size_t)key.wordCount * 4), c.key) << c.text;
    }
    ArchiveNameKey key;
    MakeArchiveNameKey(&a, &key, "abc", nullptr);
    // The sum adds the key bytes: 'A'+'B'+'C' = 65+66+67 = 198.
    EXPECT_EQ(key.sum, 198);

    // A name longer than the key buffer is cut, never written past it.
    std::string longName(3000, 'q');
    int length = 0;
    MakeArchiveNameKey(&a, &key, longName.c_str(), &length);
    EXPECT_EQ(length, 3000);
    // The cut key still fits the buffer and ends in a zero byte, while length reports all 3000
    // bytes of the name.
    EXPECT_LE(key.wordCount * 4, ARCHIVE_NAME_KEY_SIZE);
    EXPECT_EQ(key.key[key.wordCount * 4 - 1], 0);
}
