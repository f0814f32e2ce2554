// Entries of one archive read from several threads at once: each reader
// gets its own entry's bytes.
#include "VnFileTestKit.h"

#include <atomic>
#include <thread>

using namespace Vornel;
using namespace VnFileTest;

TEST(ArchiveThreads, FourReadersOfOneArchiveGetTheirOwnBytes)
{
    LeakCheck leaks;
    ScratchDir dir;
    InDir in(dir.Path());
    // Packed (compressible) and stored (random) entries, large enough that
    // reads interleave.
    std::vector<Bytes> contents = {Compressible(200000), Pattern(150000, 1), Compressible(90000),
                                   Pattern(120000, 2)};
    std::vector<std::pair<std::string, Bytes>> files;
    for (size_t i = 0; i < contents.size(); i++)
        files.push_back({"e" + std::to_string(i) + ".bin", contents[i]});
    dir.Write("pack.VNA", WriteArchive(Tree(files), VnaWriterOptions()));

    std::atomic<int> failures{0};
    auto reader = [&](int index) {
        const Bytes &want = contents[(size_t)index];
        std::string path = "e" + std::to_string(index) + ".bin";
        Bytes got(7919);
        for (int round = 0; round < 6; round++) {
            ArchiveContext *archive = GetArchiveSlotContext(0);
            ArchiveEntryStream s;
            if (!archive || OpenArchiveEntry(&s, archive, path.c_str(), 0) != 0) {
                failures++;
                return;
            }
            // Odd-sized reads from scattered starts, every byte checked.
            for (size_t at = (size_t)round * 1301; at < want.size(); at += got.size() * 3) {
                SeekArchiveEntry(&s, (int)at, 0);
                int n = ReadArchiveEntry(&s, got.data(), (int)got.size());
                size_t expect = std::min(got.size(), want.size() - at);
                if ((size_t)n != expect || memcmp(got.data(), want.data() + at, expect) != 0)
                    failures++;
            }
            CloseArchiveEntry(&s);
        }
    };
    // The archive is opened (slot 0) by a first handle on this thread.
    FileHandle keep = OpenDataFile("pack\\e0.bin", 0, 1, 0);
    ASSERT_NE(keep, 0u);
    ASSERT_NE(GetArchiveSlotContext(0), nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
        threads.emplace_back(reader, i);
    // The handle's own reads go on meanwhile.
    Bytes mine(contents[0].size());
    for (int round = 0; round < 4; round++) {
        SeekDataFile(keep, 0, 0);
        EXPECT_EQ(ReadDataFile(mine.data(), 1, (unsigned)mine.size(), keep), (int)mine.size());
        EXPECT_TRUE(mine == contents[0]);
    }
    for (std::thread &t : threads)
        t.join();
    CloseDataFile(keep);
    EXPECT_EQ(failures.load(), 0);
}
