// DirectShow movies loaded as images under the engine: the renderer's 24-bit
// frames on the software path (16- and 32-bit screens) and on Direct3D,
// read back from the draw target; a sound-only file refused as an image.
#include "VnMovieDShowKit.h"
#include "VnMovieImageKit.h"

#include <memory>

using namespace Vornel;
using namespace VnMovieTest;

namespace {

[[maybe_unused]] const std::string &g_Fixtures = FixtureFolder();

const int W = kAviWidth, H = kAviHeight;

uint32_t To565(uint32_t rgb) { return (rgb >> 8 & 0xF800) | (rgb >> 5 & 0x07E0) | (rgb >> 3 & 0x001F); }

class DShowMovieImagesWindow : public MovieImagesWindowTest {
protected:
    void SetUp() override
    {
        MovieImagesWindowTest::SetUp();
        if (IsSkipped())
            return;
        source_ = ReadFixtureBytes("frames10.bgr");
        ASSERT_EQ(kAviFrameBytes * kAviFrames, source_.size());
        temp_.reset(new ScopedTempFolder(File("temp")));
    }
    void TearDown() override
    {
        MovieImagesWindowTest::TearDown();
        temp_.reset();
    }
    // The source frame the pixels show exactly (at the screen's depth); -1 for none.
    int ShownFrame(const std::vector<uint32_t> &pixels, int bits) const
    {
        for (int f = 0; f < kAviFrames; ++f) {
            bool same = true;
            for (int i = 0; same && i < W * H; ++i) {
                const uint8_t *p = &source_[kAviFrameBytes * f + (size_t)i * 3];
                const uint32_t want = (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
                same = bits == 16 ? To565(want) == To565(pixels[(size_t)i]) : want == pixels[(size_t)i];
            }
            if (same)
                return f;
        }
        return -1;
    }
    // Plays the movie image and draws it until three source frames were
    // shown exactly, in order.
    void CheckAviFrames(Path path, int bits)
    {
        StartWith(path, bits);
        const int image = LoadImageFileToHandle(Fixture("bgr10.avi").c_str(), 0, 0, 0);
        ASSERT_NE(-1, image);
        int w = 0, h = 0;
        EXPECT_EQ(0, GetTargetSize(image, &w, &h));
        EXPECT_EQ(W, w);
        EXPECT_EQ(H, h);
        const int movie = LookupImageRecord(image)->Movie;
        ASSERT_EQ(0, StartMovie(movie, SOUNDPLAY_BACKGROUND, 0));
        std::vector<int> shown;
        EXPECT_TRUE(WaitFor([&] {
            const int f = ShownFrame(DrawAndReadBack(image, W, H), bits);
            if (f != -1 && (shown.empty() || shown.back() != f))
                shown.push_back(f);
            return shown.size() >= 3;
        }));
        for (size_t i = 1; i < shown.size(); ++i)
            EXPECT_LT(shown[i - 1], shown[i]);
        EXPECT_EQ(0, DeleteImage(image));
    }

    std::vector<uint8_t> source_;
    std::unique_ptr<ScopedTempFolder> temp_;
};

} // namespace

TEST_F(DShowMovieImagesWindow, SoftwareImagesShowTheFrames32)
{
    CheckAviFrames(PATH_SOFTWARE, 32);
}

TEST_F(DShowMovieImagesWindow, SoftwareImagesShowTheFrames16)
{
    CheckAviFrames(PATH_SOFTWARE, 16);
}

TEST_F(DShowMovieImagesWindow, Direct3DImagesShowTheFrames)
{
    CheckAviFrames(PATH_9EX, 32);
}

// A WAV renders (with a sound device) to no picture: the image layer
// refuses the 0 x 0 movie and deletes it; without a device DirectShow
// refuses it already. Either way no copy is left.
TEST_F(DShowMovieImagesWindow, SoundOnlyFileIsNoImage)
{
    StartWith(PATH_SOFTWARE, 32);
    EXPECT_EQ(-1, LoadImageFileToHandle(Fixture("short.wav").c_str(), 0, 0, 0));
    for (MovieRecord *m : g_MovieTable.Slots)
        EXPECT_EQ(nullptr, m);
    EXPECT_TRUE(temp_->Copies().empty());
    // Rendered to a 0 x 0 movie, or refused by DirectShow.
    const std::vector<std::string> lines = StopAndReadLog();
    const bool sizeRefused = VnTest::FindLineStarting(lines, "画像のサイズが不正です") != -1;
    bool openRefused = false;
    for (const std::string &line : lines)
        openRefused |= line.find("ムービーファイルオープン処理時にエラーが発生しました") != std::string::npos;
    EXPECT_NE(sizeRefused, openRefused);
    std::printf("sound-only file: %s\n", sizeRefused ? "the image refused its size" : "DirectShow refused it");
}
