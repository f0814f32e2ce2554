// Opening a Theora movie: headers, the page and keyframe index, frame 0 in
// the output image, and every refusal and allocation failure of the open.
#include "VnMovieTestKit.h"

using namespace Vornel;
using namespace VnMovieTest;

namespace {

[[maybe_unused]] const std::string &g_Fixtures = FixtureFolder();

class TheoraOpen : public TheoraTest {};

// The installed table with its read slot counting bytes.
int g_BytesRead;
int CountingRead(void *buffer, unsigned itemSize, unsigned itemCount, FileHandle file)
{
    int items = GetInstalledFileFunctions()->Read(buffer, itemSize, itemCount, file);
    if (items > 0)
        g_BytesRead += items * (int)itemSize;
    return items;
}

} // namespace

TEST_F(TheoraOpen, ReportsCodedSizeAndFrameCountWithFrameZeroShown)
{
    std::vector<OraclePicture> oracle = DecodeWithOracle(Fixture("small.ogg"));
    ASSERT_EQ(30u, oracle.size());
    TheoraMovie *m = Open(Fixture("small.ogg"));
    ASSERT_NE(nullptr, m);
    TheoraMovieInfo info;
    EXPECT_EQ(0, GetTheoraMovieInfo(m, &info));
    // The picture is 40 x 24 at an offset; the coded frame is what counts.
    EXPECT_EQ(48, info.Width);
    EXPECT_EQ(32, info.Height);
    EXPECT_EQ(30, info.FrameCount);
    EXPECT_EQ(30.0, info.FrameRate);
    EXPECT_EQ(0, GetTheoraDisplayFrame(m));
    EXPECT_EQ(&m->Image, GetTheoraFrameImage(m));
    EXPECT_EQ(48, m->Image.width);
    EXPECT_EQ(32, m->Image.height);
    EXPECT_EQ(1, m->ImageDelivered) << "the open delivers frame 0";
    EXPECT_TRUE(ImageBytes(m->Image) == ConvertWithOracle(oracle[0]));
    EXPECT_EQ(0, m->Pages[0].Offset);
    EXPECT_EQ(1, m->Keyframes[0]);
    EXPECT_EQ("", ReadLog());
}

TEST_F(TheoraOpen, SoundTrackFirstStillOpens)
{
    std::vector<OraclePicture> oracle = DecodeWithOracle(Fixture("vorbisfirst.ogg"));
    ASSERT_EQ(30u, oracle.size());
    TheoraMovie *m = Open(Fixture("vorbisfirst.ogg"));
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(30, m->FrameCount);
    EXPECT_TRUE(ImageBytes(m->Image) == ConvertWithOracle(oracle[0]));
}

TEST_F(TheoraOpen, NotOggIsRefusedAfterFourBytes)
{
    FileHandle file = OpenDataFile(Fixture("oggx.ogg").c_str(), 0, 1, 0);
    ASSERT_NE(0u, file);
    FileFunctionTable counting = *GetInstalledFileFunctions();
    counting.Read = CountingRead;
    g_BytesRead = 0;
    EXPECT_EQ(nullptr, OpenTheoraMovie(&counting, file, 10));
    EXPECT_EQ(4, g_BytesRead);
    CloseDataFile(file);
    // A failed open of the file gives no handle: nothing is read at all.
    g_BytesRead = 0;
    EXPECT_EQ(nullptr, OpenTheoraMovie(&counting, 0, 10));
    EXPECT_EQ(0, g_BytesRead);
    EXPECT_EQ("", ReadLog());
}

// Files that are no movie of ours: no movie, no log line, no thread left.
TEST_F(TheoraOpen, RefusalsLeaveNothingBehind)
{
    const struct {
        const char *file;
        const char *reason; // the header read's, or null
    } cases[] = {
        {"vorbisonly.ogg", "End of file while searching for codec headers."},
        {"headercut.ogg", "End of file while searching for codec headers."},
        {"oggx.ogg", nullptr},
        {"oversize.ogg", nullptr},
        // libtheora itself refuses a zero rate in the header: no Theora
        // stream is found at all.
        {"zerorate.ogg", "End of file while searching for codec headers."},
        {"zeroden.ogg", "End of file while searching for codec headers."},
        {"noframes.ogg", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(nullptr, Open(Fixture(c.file)));
        EXPECT_STREQ(c.reason, GetTheoraHeaderFailureForTest());
        EXPECT_EQ(blocks_, GetTrackedBlockCount());
    }
    EXPECT_EQ("", ReadLog());
}

// The coded size limit: 8192 opens (the frames' data no longer fits the
// size, which the decoder survives), 8208 is refused.
TEST_F(TheoraOpen, CodedWidthUpTo8192Opens)
{
    TheoraMovie *m = Open(Fixture("widest.ogg"));
    ASSERT_NE(nullptr, m);
    TheoraMovieInfo info;
    GetTheoraMovieInfo(m, &info);
    EXPECT_EQ(8192, info.Width);
    EXPECT_EQ(32, info.Height);
    EXPECT_EQ(8192, m->Image.width);
    Close(m);
    EXPECT_EQ(nullptr, Open(Fixture("oversize.ogg")));
    EXPECT_EQ(nullptr, GetTheoraHeaderFailureForTest()) << "the headers themselves were read";
}

TEST_F(TheoraOpen, KeyframeFlagsGrowAtTheThousandAndFirstFrame)
{
    TheoraMovie *m = Open(Fixture("tiny1000.ogg"));
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(1000, m->FrameCount);
    EXPECT_EQ(1000, m->KeyframeCapacity);
    Close(m);
    m = Open(Fixture("tiny1001.ogg"));
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(1001, m->FrameCount);
    EXPECT_EQ(2000, m->KeyframeCapacity);
    EXPECT_EQ(1, m->Keyframes[1000]) << "keyframes every 100 frames";
    Close(m);
    // The growth is the fourth tagged allocation: the record, the page
    // index, the flags, then their growth. Failing it fails the open.
    SetAllocFailCountdown(4, THEORA_TAG);
    EXPECT_EQ(nullptr, Open(Fixture("tiny1001.ogg")));
    EXPECT_NE(std::string::npos, ReadLog().find("Theora キーフレーム情報格納用メモリの確保に失敗しました\r\n"));
}

// A page per frame: the index grows on its 1001st entry, before the flags
// grow for the 1001st frame; failing that growth fails the open.
TEST_F(TheoraOpen, PageIndexGrowsPastAThousandRuns)
{
    TheoraMovie *m = Open(Fixture("paged1001.ogg"));
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(1001, m->PageCount);
    EXPECT_EQ(2000, m->PageCapacity);
    for (int e = 0; e < m->PageCount; ++e)
        ASSERT_EQ(e, m->Pages[e].FirstFrame);
    Close(m);
    SetAllocFailCountdown(4, THEORA_TAG);
    EXPECT_EQ(nullptr, Open(Fixture("paged1001.ogg")));
    EXPECT_NE(std::string::npos, ReadLog().find("Theora ページ情報格納用メモリの確保に失敗しました\r\n"));
    EXPECT_EQ(std::string::npos, ReadLog().find("キーフレーム"));
}

// Each allocation of the open failed in turn: the line, then nothing left.
TEST_F(TheoraOpen, EachAllocationFailureWritesItsLine)
{
    const struct {
        int countdown;
        const char *tag;
        const char *line;
    } cases[] = {
        {1, THEORA_TAG, "Theora ムービーデコード処理用のメモリ確保に失敗しました"},
        {2, THEORA_TAG, "Theora ページ情報格納用メモリの確保に失敗しました"},
        {3, THEORA_TAG, "Theora キーフレーム情報格納用メモリの確保に失敗しました"},
        {4, THEORA_TAG, "Theora ムービーデコードフレームストック用のメモリ確保に失敗しました"},
        {4, nullptr, "Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        size_t before = ReadLog().size();
        FileHandle file = OpenDataFile(Fixture("silent.ogg").c_str(), 0, 1, 0);
        ASSERT_NE(0u, file);
        SetAllocFailCountdown(c.countdown, c.tag);
        EXPECT_EQ(nullptr, OpenTheoraMovie(GetInstalledFileFunctions(), file, 10));
        CloseDataFile(file);
        EXPECT_EQ(0, GetAllocFailCountdown());
        std::string log = ReadLog().substr(before);
        EXPECT_NE(std::string::npos, log.find(std::string(c.line) + "\r\n")) << log;
        EXPECT_EQ(blocks_, GetTrackedBlockCount());
    }
    // And the same file opens once nothing fails.
    EXPECT_NE(nullptr, Open(Fixture("silent.ogg")));
}

// The decode thread's first plane copy (the fifth tagged allocation, after
// the open's four) fails: the slot stays empty and the next round fills it.
TEST_F(TheoraOpen, FailedPlaneCopyIsTriedAgain)
{
    std::vector<OraclePicture> oracle = DecodeWithOracle(Fixture("silent.ogg"));
    for (int countdown : {5, 6, 7}) {
        SCOPED_TRACE(countdown);
        SetAllocFailCountdown(countdown, THEORA_TAG);
        TheoraMovie *m = Open(Fixture("silent.ogg"));
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(0, GetAllocFailCountdown());
        EXPECT_TRUE(ImageBytes(m->Image) == ConvertWithOracle(oracle[0]));
        ASSERT_TRUE(WaitForFullStock(m));
        Close(m);
    }
}

TEST_F(TheoraOpen, ArchivedAndLooseGiveTheSamePictures)
{
    // A copy of its own: an open archive is held alone, and the program's
    // Silent run may read the same fixture meanwhile.
    ASSERT_TRUE(CopyFileA(Fixture("packed.vna").c_str(), PathInFolder("packed.vna").c_str(), FALSE));
    for (const char *name : {"small.ogg", "sparse.ogg"}) {
        SCOPED_TRACE(name);
        TheoraMovie *loose = Open(Fixture(name));
        TheoraMovie *packed = Open(std::string("packed\\") + name);
        ASSERT_NE(nullptr, loose);
        ASSERT_NE(nullptr, packed);
        EXPECT_EQ(loose->FrameCount, packed->FrameCount);
        EXPECT_EQ(loose->PageCount, packed->PageCount);
        for (int step : {0, 7, 13}) {
            AdvanceTheoraMovie(loose, step);
            AdvanceTheoraMovie(packed, step);
            if (step != 0) {
                ASSERT_EQ(1, FetchTheoraFrame(loose, 1, 0));
                ASSERT_EQ(1, FetchTheoraFrame(packed, 1, 0));
            }
            EXPECT_TRUE(ImageBytes(loose->Image) == ImageBytes(packed->Image)) << step;
        }
        Close(packed);
        Close(loose);
    }
    EndArchiveLayer();
}
