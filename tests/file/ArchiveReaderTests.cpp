// Archive reader and entry streams: writer-made archives of every version,
// the three opening modes, lookups, searches and damaged archives.
#include "VnFileTestKit.h"

#include <functional>

using namespace Vornel;
using namespace VnFileTest;

namespace {

// The shared test tree holds root files and an empty file. It has folder A with a file X beside
// B.TXT and a nested Deep\Er, a double-byte folder name, and mixed-case names. It is built once
// and returned by reference.
const std::vector<std::pair<std::string, Bytes>> &Files()
{
    static const std::vector<std::pair<std::string, Bytes>> files = {
        {"Readme.TXT", Compressible(5000)},
        {"Pic.Bmp", Pattern(3000, 11)},
        {"empty.dat", Bytes()},
        {"A\\B.TXT", BytesOf("inside A")},
        {"A\\X", BytesOf("X is a file")},
        {"A\\Deep\\Er\\leaf.bin", Compressible(70000)},
        {"ソ表\\能.txt", BytesOf("double-byte names")},
        {"Sub\\mixedCase.Dat", Pattern(100, 5)},
    };
    return files;
}

// Changes only bytes a..z, each byte on its own; every other byte is kept.
std::string Upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 32);
    return s;
}

// Waits on a polling call with a watchdog instead of a fixed sleep.
template <typename F> bool PollUntil(F done)
{
    // Unsigned tick subtraction stays correct across a counter wrap. The 20-second limit turns a
    // hung poll into a failed check, and Sleep(0) only yields the time slice.
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > 20000)
            return false;
        Sleep(0);
    }
    return true;
}

// Returns false only when the entry does not open. Otherwise it reads 4096-byte chunks until a
// read returns 0, polling each read to completion so async reads finish. It expects
// IsArchiveEntryEof to answer -1 at the end and closes the stream.
bool ReadEntry(ArchiveContext *a, const std::string &path, int async, Bytes &out)
{
    ArchiveEntryStream s;
    if (OpenArchiveEntry(&s, a, path.c_str(), async) != 0)
        return false;
    out.clear();
    uint8_t buf[4096];
    for (;;) {
        int n = ReadArchiveEntry(&s, buf, sizeof buf);
        EXPECT_TRUE(PollUntil([&] { return PollArchiveEntry(&s) == 1; }));
        if (n == 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    EXPECT_EQ(IsArchiveEntryEof(&s), -1);
    CloseArchiveEntry(&s);
    return true;
}

// ModeName indexes its table by these values, so the two must stay in the same order.
enum Mode { DISK, WHOLE, WHOLE_ASYNC, ATTACHED };
const char *ModeName(Mode m)
{
    static const char *names[] = {"disk", "whole", "whole async", "attached"};
    return names[m];
}

bool OpenIn(Mode mode, ArchiveContext *a, const std::string &path, Bytes &image)
{
    // Every mode starts from a reset context, so nothing from an earlier open carries over.
    ResetArchiveContext(a);
    switch (mode) {
    case DISK: return OpenArchiveFile(a, path.c_str(), nullptr) == 0;
    case WHOLE: return LoadArchiveWhole(a, path.c_str(), nullptr, 0) == 0;
    case WHOLE_ASYNC:
        if (LoadArchiveWhole(a, path.c_str(), nullptr, 1) != 0)
            return false;
        return PollUntil([&] { return PollArchiveLoad(a) == 1; });
    // ATTACHED hands over the caller's buffer itself, which the context works on in place.
    case ATTACHED: return AttachArchiveImage(a, image.data(), (int)image.size(), nullptr) == 0;
    }
    return false;
}

} // namespace

TEST(ArchiveRoundTrip, EveryVersionModeAndKey)
{
    LeakCheck leaks;
    ScratchDir dir;
    // 5 versions × stored/packed × two keys × 4 modes gives 80 opens of the same tree.
    for (int version = 0; version <= 4; version++) {
        for (bool compress : {false, true}) {
            for (bool fallback : {false, true}) {
                VnaWriterOptions options;
                options.version = version;
                options.compress = compress;
                options.useFallbackKey = fallback;
                Bytes archive = WriteArchive(Tree(Files()), options);
                std::string path = dir / "t.vna";
                dir.Write("t.vna", archive);
                for (Mode mode : {DISK, WHOLE, WHOLE_ASYNC, ATTACHED}) {
                    SCOPED_TRACE(testing::Message() << "version " << version << (compress ? " packed" : " stored")
                                                    << (fallback ? " fallback key" : " built-in key") << " "
                                                    << ModeName(mode));
                    Bytes image = archive;
                    ArchiveContext a;
                    ASSERT_TRUE(OpenIn(mode, &a, path, image));
                    EXPECT_EQ(a.version, version);
                    // Only the disk mode keeps no archive image in memory.
                    EXPECT_EQ(GetArchiveImage(&a) != nullptr, mode != DISK);
                    for (const auto &f : Files()) {
                        for (int async : {0, 1}) {
                            Bytes got;
                            // Names are found whatever their case.
                            std::string asked = async ? Upper(f.first) : f.first;
                            // Each file is read twice: synchronously by its own name and
                            // asynchronously by its upper-cased name.
                            ASSERT_TRUE(ReadEntry(&a, asked, async, got)) << asked;
                            EXPECT_TRUE(got == f.second) << asked;
                        }
                    }
                    Bytes none;
                    EXPECT_FALSE(ReadEntry(&a, "missing.txt", 0, none));
                    EXPECT_FALSE(ReadEntry(&a, "A", 0, none)) << "a folder is not a file";
                    ReleaseArchiveContext(&a);
                    if (mode == ATTACHED) {
                        EXPECT_TRUE(image == archive) << "release scrambles the caller's image back";
                    }
                }
                CloseUnusedArchives();
            }
        }
    }
}

TEST(ArchiveRoundTrip, PackedEntriesArePackedFromVersionTwo)
{
    Bytes text = Compressible(20000);
    for (int version : {1, 2, 4}) {
        VnaWriterOptions options;
        options.version = version;
        Bytes archive = WriteArchive(Tree({{"t.txt", text}}), options);
        // Versions below 2 store the text as is, so the archive exceeds 20000 bytes; from version
        // 2 it packs smaller.
        EXPECT_EQ(archive.size() < text.size(), version >= 2) << "version " << version;
        Bytes image = archive;
        ArchiveContext a;
        ResetArchiveContext(&a);
        ASSERT_EQ(AttachArchiveImage(&a, image.data(), (int)image.size(), nullptr), 0);
        // Entry records grow from 40 to 44 bytes at version 2; the damage cases below use the
        // field at +40 as the packed size.
        EXPECT_EQ(a.entrySize, version >= 2 ? 44u : 40u);
        int offset = -1, size = -1;
        ASSERT_EQ(LocateArchiveEntry(&a, "T.TXT", &offset, &size), 0);
        EXPECT_EQ(size, 20000) << "the entry's size field, packed or not";
        const uint8_t *at = (const uint8_t *)GetArchiveImage(&a) + offset;
        if (version >= 2) {
            Bytes out(20000);
            // The source length runs to the image end, because the LZ block header carries its own
            // total size.
            EXPECT_EQ(DecompressArchiveData(at, (uint32_t)(image.size() - offset), out.data(), 20000), 20000);
            EXPECT_TRUE(out == text);
        } else {
            EXPECT_EQ(memcmp(at, text.data(), text.size()), 0);
        }
        ReleaseArchiveContext(&a);
    }
}

TEST(ArchiveRoundTrip, PasswordKeyThroughTheSetting)
{
    ScratchDir dir;
    VnaWriterOptions options;
    options.password = "secret";
    dir.Write("p.vna", WriteArchive(Tree({{"a.txt", BytesOf("locked")}}), options));
    ArchiveContext a;
    ResetArchiveContext(&a);
    // Without the password the built-in key is used and the open is refused with -1.
    EXPECT_EQ(OpenArchiveFile(&a, (dir / "p.vna").c_str(), nullptr), -1);
    ASSERT_EQ(OpenArchiveFile(&a, (dir / "p.vna").c_str(), "secret"), 0);
    Bytes got;
    EXPECT_TRUE(ReadEntry(&a, "a.txt", 0, got));
    EXPECT_TRUE(got == BytesOf("locked"));
    EXPECT_EQ(OpenArchiveFile(&a, (dir / "p.vna").c_str(), "secret"), -1) << "an open context refuses a second open";
    CloseArchiveContext(&a);
}

// Attaches an archive of Files() written with default options. The fixture owns m_image, so the
// buffer the context works on lives until TearDown releases it.
class ArchiveLookups : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_image = WriteArchive(Tree(Files()), VnaWriterOptions());
        ResetArchiveContext(&m_a);
        ASSERT_EQ(AttachArchiveImage(&m_a, m_image.data(), (int)m_image.size(), nullptr), 0);
    }
    void TearDown() override { ReleaseArchiveContext(&m_a); }

    std::string NameOf(const uint8_t *entry)
    {
        // An entry's first word is its name record's offset in nameTable. The record starts with a
        // 16-bit key word count and a 4-byte head, then come the key words, then the name text.
        // For "Readme.TXT" the 11-byte key takes 3 words, so the text starts 16 bytes in.
        const uint8_t *rec = m_a.nameTable + ReadLe32(entry);
        return (const char *)rec + 4 + 4 * ReadLe16(rec);
    }
    std::vector<std::string> Search(const char *pattern)
    {
        std::vector<std::string> names;
        FileInfoRecord info;
        ArchiveFindRecord *f = FindFirstInArchive(&m_a, pattern, &info);
        if (f == (ArchiveFindRecord *)-1)
            return names;
        do
            names.push_back(info.name);
        while (FindNextInArchive(f, &info) == 0);
        EXPECT_EQ(FindNextInArchive(f, &info), -1);
        CloseArchiveFind(f);
        return names;
    }

    Bytes m_image;
    ArchiveContext m_a;
};

TEST_F(ArchiveLookups, FindArchiveFilePaths)
{
    struct Case {
        const char *path;
        const char *found; // null: no entry
    } cases[] = {
        {"A\\B.TXT", "B.TXT"},     {"a/b.txt", "B.TXT"},          {"A\\Deep\\Er", nullptr},
        {"A\\X\\C", "X"},          {"\\Readme.txt", "Readme.TXT"}, {"A\\\\Readme.txt", "Readme.TXT"},
        {"A\\Readme.txt", nullptr}, {"ソ表\\能.txt", "能.txt"},    {"Sub", nullptr},
        {"A\\Deep\\Er\\LEAF.BIN", "leaf.bin"},
    };
    // The cases show several rules. Either slash separates and case is ignored. A path running
    // through a file stops at that file (A\X\C finds X). A leading separator, or an empty
    // component as in A\\Readme.txt, starts again at the root. A folder itself (A\Deep\Er, Sub) is
    // not found.
    uint8_t *root = m_a.currentFolder;
    for (const Case &c : cases) {
        uint8_t *e = FindArchiveFile(&m_a, c.path);
        EXPECT_EQ(e != nullptr, c.found != nullptr) << c.path;
        if (e && c.found) {
            EXPECT_EQ(NameOf(e), c.found) << c.path;
        }
        EXPECT_EQ(m_a.currentFolder, root) << "lookups leave the current folder: " << c.path;
    }
}

TEST_F(ArchiveLookups, ChangeArchiveDir)
{
    uint8_t *root = m_a.currentFolder;
    EXPECT_EQ(ChangeArchiveDir(&m_a, "..", 0, nullptr), -1) << "no parent above the root";
    EXPECT_EQ(ChangeArchiveDir(&m_a, "a", 0, nullptr), 0);
    uint8_t *a = m_a.currentFolder;
    EXPECT_NE(a, root);
    // A trailing separator is accepted; this descends two levels, and the two ".." calls climb
    // back to A.
    EXPECT_EQ(ChangeArchiveDir(&m_a, "Deep\\Er\\", 0, nullptr), 0);
    EXPECT_EQ(ChangeArchiveDir(&m_a, "..", 0, nullptr), 0);
    EXPECT_EQ(ChangeArchiveDir(&m_a, "..", 0, nullptr), 0);
    EXPECT_EQ(m_a.currentFolder, a);
    ArchiveNameKey key;
    // With the restore flag, the failed change leaves the current folder where it was, and key
    // receives the upper-cased component that was missing.
    EXPECT_EQ(ChangeArchiveDir(&m_a, "Deep\\Nowhere\\x", 1, &key), -1);
    EXPECT_EQ(m_a.currentFolder, a) << "restore flag";
    EXPECT_EQ(std::string((const char *)key.key), "NOWHERE");
    // A lone separator of either kind returns to the root.
    EXPECT_EQ(ChangeArchiveDir(&m_a, "/", 0, nullptr), 0);
    EXPECT_EQ(m_a.currentFolder, root);
    EXPECT_EQ(ChangeArchiveDir(&m_a, "ソ表", 0, nullptr), 0) << "trail byte 0x5C is no separator";
    EXPECT_EQ(ChangeArchiveDir(&m_a, "\\", 0, nullptr), 0);
}

TEST_F(ArchiveLookups, WildcardSearches)
{
    // Names come in table order, not sorted, after "." and "..". The root lists only "." plus its
    // six entries: Readme.TXT, Pic.Bmp, empty.dat, A, ソ表 and Sub.
    std::vector<std::string> sub = Search("A\\*");
    std::vector<std::string> expectSub = {".", "..", "B.TXT", "X", "Deep"};
    EXPECT_EQ(sub, expectSub);
    std::vector<std::string> root = Search("*");
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root[0], ".") << "the root has no ..";
    EXPECT_EQ(root.size(), 1 + 6u);
    // Searches match patterns whatever their case. "*.*.*" needs two dots, which no name has, and
    // a missing folder yields no names.
    EXPECT_EQ(Search("*.bmp"), std::vector<std::string>{"Pic.Bmp"});
    EXPECT_EQ(Search("?ic.*"), std::vector<std::string>{"Pic.Bmp"});
    EXPECT_EQ(Search("*.*.*"), std::vector<std::string>{});
    EXPECT_EQ(Search("a\\deep\\er\\*.BIN"), std::vector<std::string>{"leaf.bin"});
    EXPECT_EQ(Search("Nowhere\\*"), std::vector<std::string>{});

    FileInfoRecord info;
    ArchiveFindRecord *f = FindFirstInArchive(&m_a, "readme.*", &info);
    ASSERT_NE(f, (ArchiveFindRecord *)-1);
    EXPECT_EQ(info.isFolder, 0);
    // The record reports Readme.TXT's unpacked size of 5000, with no high part.
    EXPECT_EQ(info.sizeLow, 5000u);
    EXPECT_EQ(info.sizeHigh, 0u);
    CloseArchiveFind(f);
}

TEST(ArchiveWildcards, MatchWildcard)
{
    struct Case {
        const char *name, *pattern;
        int result;
    } cases[] = {
        {"PIC.BMP", "*.BMP", 0}, {"PIC.BMP", "P?C.BMP", 0}, {"PIC.BMP", "*", 0},      {"PIC.BMP", "PIC.BMP*", 0},
        {"A.B.BMP", "*.BMP", 0}, {"PIC.BMP", "*.PNG", -1},  {"PIC", "PIC?", -1},      {"", "*", 0},
        {"AB", "A", -1},         {"A", "AB", -1},           {"表A", "表?", 0},        {"表A", "*A", 0},
        {"PIC.BMP", "pic.bmp", -1},
    };
    // MatchWildcard answers 0 for a match and -1 otherwise, comparing case exactly (pic.bmp fails
    // on PIC.BMP). A * may match nothing (PIC.BMP*), a ? needs exactly one character (PIC?), and
    // the double-byte 表 counts as one character.
    ArchiveContext a = {};
    a.charSet = 1;
    for (const Case &c : cases)
        EXPECT_EQ(MatchWildcard(&a, c.name, c.pattern), c.result) << c.name << " / " << c.pattern;
}

TEST(ArchiveAttach, RefusedImageStaysUntouched)
{
    Bytes junk = Pattern(200, 9);
    Bytes copy = junk;
    ArchiveContext a;
    ResetArchiveContext(&a);
    EXPECT_EQ(AttachArchiveImage(&a, junk.data(), (int)junk.size(), nullptr), -1);
    EXPECT_TRUE(junk == copy);
    EXPECT_EQ(AttachArchiveImage(&a, junk.data(), 10, nullptr), -1) << "shorter than a header";

    // Magic right but table block beyond the image: refused and restored.
    Bytes archive = WriteArchive(Tree({{"a", BytesOf("x")}}), VnaWriterOptions());
    // Dropping 3 bytes keeps the header intact but puts the end of the table block past the image.
    Bytes cut(archive.begin(), archive.end() - 3);
    Bytes cutCopy = cut;
    EXPECT_EQ(AttachArchiveImage(&a, cut.data(), (int)cut.size(), nullptr), -1);
    EXPECT_TRUE(cut == cutCopy);
}

// ---- Damaged archives ------------------------------------------------------

namespace {

struct Layout {
    // These are the header words at offsets 4..20: table block size, data offset, table block
    // offset, and the entry and folder table offsets, the last two relative to the table block.
    uint32_t tableSize, dataOffset, tableOffset, entryTable, folderTable;
};
Layout LayoutOf(const Bytes &plain)
{
    return {Get32(plain, 4), Get32(plain, 8), Get32(plain, 12), Get32(plain, 16), Get32(plain, 20)};
}

// What a damaged archive may do: not open, or open with the entry unreadable.
enum Outcome { REFUSED, ENTRY_UNREADABLE };

} // namespace

TEST(ArchiveCorrupt, EachDamageIsRefused)
{
    LeakCheck leaks;
    ScratchDir dir;
    VnaWriterOptions options; // version 4, packed
    Bytes good = Plain(WriteArchive(Tree({{"Sub\\a.txt", Compressible(3000)}, {"b.bin", Pattern(64, 2)}}), options));
    const Layout L = LayoutOf(good);
    // Entry order: root holds Sub (0) and b.bin (1); Sub holds a.txt (2).
    auto entry = [&](int i) { return (size_t)(L.tableOffset + L.entryTable + 44 * i); };
    auto folder = [&](int i) { return (size_t)(L.tableOffset + L.folderTable + 16 * i); };
    // The word at +32 of a file entry is its data offset relative to dataOffset, so aData is where
    // a.txt's LZ block starts in the plain archive.
    const size_t aData = L.dataOffset + Get32(good, entry(2) + 32);

    struct Case {
        const char *what;
        std::function<void(Bytes &)> damage;
        Outcome outcome;
        const char *entryPath;
    } cases[] = {
        {"truncated table block", [&](Bytes &b) { b.resize(b.size() - 5); }, REFUSED, ""},
        {"table offset past the end", [&](Bytes &b) { Put32(b, 12, (uint32_t)b.size()); }, REFUSED, ""},
        {"table size too large", [&](Bytes &b) { Put32(b, 4, 0x7FFFFFF0u); }, REFUSED, ""},
        {"version 5", [&](Bytes &b) { b[2] = 5; }, REFUSED, ""},
        {"entry table offset past the block", [&](Bytes &b) { Put32(b, 16, L.tableSize + 1); }, REFUSED, ""},
        {"folder table offset past the block", [&](Bytes &b) { Put32(b, 20, L.tableSize - 8); }, REFUSED, ""},
        {"root count too large", [&](Bytes &b) { Put32(b, folder(0) + 8, 0x40000000u); }, REFUSED, ""},
        {"first entry past the block", [&](Bytes &b) { Put32(b, folder(1) + 12, L.tableSize); }, REFUSED, ""},
        {"name offset past the block", [&](Bytes &b) { Put32(b, entry(1), L.tableSize + 100); }, REFUSED, ""},
        {"key word count too large",
         [&](Bytes &b) {
             // The name record's first two bytes hold its key word count; 0xFFFF words reach far
             // past the table block.
             size_t rec = L.tableOffset + Get32(b, entry(1));
             b[rec] = 0xFF;
             b[rec + 1] = 0xFF;
         },
         REFUSED, ""},
        {"unterminated name",
         [&](Bytes &b) {
             // The name record moved to the block's last 4 bytes, which hold no zero.
             Put32(b, entry(1), L.tableSize - 4);
             size_t last = L.tableOffset + L.tableSize - 4;
             b[last] = 0;
             b[last + 1] = 0;
             b[last + 2] = 'x';
             b[last + 3] = 'y';
         },
         REFUSED, ""},
        {"folder record past the block", [&](Bytes &b) { Put32(b, entry(0) + 32, L.tableSize); }, REFUSED, ""},
        {"folder loop back to the root", [&](Bytes &b) { Put32(b, entry(0) + 32, 0); }, REFUSED, ""},
        {"data past the end", [&](Bytes &b) { Put32(b, entry(1) + 32, (uint32_t)b.size()); }, ENTRY_UNREADABLE,
         "b.bin"},
        {"stored size past the end", [&](Bytes &b) { Put32(b, entry(1) + 36, 0x7FFFFFFFu); }, ENTRY_UNREADABLE,
         "b.bin"},
        {"packed size disagrees with the LZ block", [&](Bytes &b) { Put32(b, entry(2) + 40, Get32(b, entry(2) + 40) - 1); },
         ENTRY_UNREADABLE, "Sub\\a.txt"},
        {"unpacked size beyond what the block can hold", [&](Bytes &b) { Put32(b, entry(2) + 36, 0x7FFFFFF0u); },
         ENTRY_UNREADABLE, "Sub\\a.txt"},
        {"unpacked size disagrees with the LZ block", [&](Bytes &b) { Put32(b, entry(2) + 36, 2999); },
         ENTRY_UNREADABLE, "Sub\\a.txt"},
        {"LZ distance before the start",
         [&](Bytes &b) {
             // The first code is a literal; turn the stream into a match at once.
             b[aData + 9] = b[aData + 8];
             // The code byte after the doubled escape must act as 0. When the escape itself is 0,
             // a second 0 would make an escaped literal, so 1 is stored, and 1 counts one less
             // above the escape. A distance byte of 0 then asks for 1 byte back while nothing has
             // been written.
             b[aData + 10] = b[aData + 8] == 0 ? 1 : 0; // length 4, one-byte distance
             b[aData + 11] = 0;
         },
         ENTRY_UNREADABLE, "Sub\\a.txt"},
    };
    // a.txt must have a packed size, not 0xFFFFFFFF, so the LZ damage cases reach the decoder.
    ASSERT_GT(Get32(good, entry(2) + 40), 0u);
    ASSERT_NE(Get32(good, entry(2) + 40), 0xFFFFFFFFu) << "a.txt must be packed for the LZ cases";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes plain = good;
        c.damage(plain);
        // The damage goes into the plain bytes, which are then scrambled again, so the reader's
        // unscrambling reproduces exactly that damage.
        Bytes bytes = Scrambled(plain);
        dir.Write("bad.vna", bytes);
        for (Mode mode : {DISK, ATTACHED}) {
            SCOPED_TRACE(ModeName(mode));
            Bytes image = bytes;
            ArchiveContext a;
            bool opened = OpenIn(mode, &a, dir / "bad.vna", image);
            if (c.outcome == REFUSED) {
                EXPECT_FALSE(opened);
                EXPECT_TRUE(image == bytes) << "a refused attach leaves the image as it was";
                continue;
            }
            ASSERT_TRUE(opened);
            Bytes got;
            // Every case that opens must still fail to read its entry.
            EXPECT_FALSE(ReadEntry(&a, c.entryPath, 0, got));
            // Locating checks where the data lies, not how it unpacks.
            bool dataOutside = std::string(c.entryPath) == "b.bin";
            EXPECT_EQ(LocateArchiveEntry(&a, c.entryPath, nullptr, nullptr), dataOutside ? -1 : 0);
            ReleaseArchiveContext(&a);
        }
    }
}

namespace {

// An image placed so that its last byte sits just before an inaccessible
// page: any read past the image faults.
class GuardedImage {
public:
    // Rounds the image up to whole pages and reserves one page more, which is made inaccessible.
    // With size 5000 and 4096-byte pages, span is 8192, the guard page starts at 8192, and the
    // data starts at 3192, so byte 4999 sits at 8191.
    explicit GuardedImage(size_t size)
    {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        size_t page = si.dwPageSize, span = (size + page - 1) / page * page;
        m_base = (uint8_t *)VirtualAlloc(nullptr, span + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old;
        VirtualProtect(m_base + span, page, PAGE_NOACCESS, &old);
        m_data = m_base + span - size;
    }
    // MEM_RELEASE with size 0 frees the whole reservation, guard page included.
    ~GuardedImage() { VirtualFree(m_base, 0, MEM_RELEASE); }
    uint8_t *Data() { return m_data; }

private:
    uint8_t *m_base, *m_data;
};

} // namespace

TEST(ArchiveFuzz, MutatedArchivesNeverReadOutOfBounds)
{
    LeakCheck leaks;
    VnaWriterOptions options;
    Bytes good = Plain(WriteArchive(Tree({{"Sub\\a.txt", Compressible(4000)},
                                          {"Sub\\Deeper\\c.txt", Compressible(1500)},
                                          {"b.bin", Pattern(300, 2)},
                                          {"ソ\\d.txt", BytesOf("short")}}),
                                     options));
    // "*" serves as a search pattern here, and when read as a path it must simply fail.
    const char *paths[] = {"Sub\\a.txt", "Sub\\Deeper\\c.txt", "b.bin", "ソ\\d.txt", "*"};
    uint32_t seed = 12345;
    // A fixed-seed linear congruential generator makes every run mutate the same bytes, so a
    // failure replays; the shift drops the weaker low bits.
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int opened = 0;
    for (int round = 0; round < 1500; round++) {
        Bytes plain = good;
        // Each round rewrites 1 to 6 bytes, about a quarter of them with 0xFF so that counts and
        // offsets also take extreme values.
        int flips = 1 + (int)(next() % 6);
        for (int k = 0; k < flips; k++) {
            size_t at = next() % plain.size();
            plain[at] = (next() % 4 == 0) ? (uint8_t)0xFF : (uint8_t)next();
        }
        // About one round in ten also truncates the archive to a random length.
        if (next() % 10 == 0)
            plain.resize(next() % plain.size());
        // Anything shorter than the six header words at offsets 0..20 is skipped.
        if (plain.size() < 24)
            continue;
        Bytes bytes = Scrambled(plain);
        // The image ends right at a guard page, so any read past its end faults at once.
        GuardedImage guarded(bytes.size());
        memcpy(guarded.Data(), bytes.data(), bytes.size());
        ArchiveContext a;
        ResetArchiveContext(&a);
        // Refusal is fine; only the archives that open go on to the searches and reads.
        if (AttachArchiveImage(&a, guarded.Data(), (int)bytes.size(), nullptr) != 0)
            continue;
        opened++;
        for (const char *p : paths) {
            FileInfoRecord info;
            ArchiveFindRecord *f = FindFirstInArchive(&a, p, &info);
            if (f != (ArchiveFindRecord *)-1) {
                while (FindNextInArchive(f, &info) == 0) {
                }
                CloseArchiveFind(f);
            }
            Bytes got;
            ReadEntry(&a, p, 0, got);
        }
        ReleaseArchiveContext(&a);
    }
    EXPECT_GT(opened, 100) << "most mutations should still open, so the lookups get exercised";

    // Fewer rounds from disk, where the header and table come through the worker.
    ScratchDir dir;
    for (int round = 0; round < 60; round++) {
        Bytes plain = good;
        for (int k = 0; k < 1 + (int)(next() % 3); k++)
            plain[next() % 80 < 28 ? next() % 28 : next() % plain.size()] = (uint8_t)next();
        dir.Write("f.vna", Scrambled(plain));
        // Both modes read the damaged file themselves, so the header and table checks run on data
        // from disk.
        for (Mode mode : {DISK, WHOLE}) {
            Bytes unused;
            ArchiveContext a;
            if (!OpenIn(mode, &a, dir / "f.vna", unused))
                continue;
            for (const char *p : paths) {
                Bytes got;
                ReadEntry(&a, p, 0, got);
            }
            ReleaseArchiveContext(&a);
        }
    }
}

TEST(ArchiveFuzz, LzDecoderOnMutatedBlocks)
{
    Bytes text = Compressible(6000);
    Bytes block = VnaCompress(text.data(), text.size());
    uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 3000; round++) {
        Bytes b = block;
        for (int k = 0; k < 1 + (int)(next() % 4); k++)
            b[9 + next() % (b.size() - 9)] = (uint8_t)next();
        // Source and destination both end at a guard page, so reading past the block or writing
        // past text.size() faults.
        GuardedImage src(b.size()), dst(text.size());
        memcpy(src.Data(), b.data(), b.size());
        int r = DecompressArchiveData(src.Data(), (uint32_t)b.size(), dst.Data(), (uint32_t)text.size());
        // The decoder must either refuse the block or produce exactly the full unpacked size.
        EXPECT_TRUE(r == -1 || r == (int)text.size());
    }
}
