// DirectShow movies loaded as images under the engine: the renderer's 24-bit
// frames on the software path (16- and 32-bit screens) and on Direct3D,
// read back from the draw target; a sound-only file refused as an image.
#include "VnMovieHandleKit.h"
#include "VnTestFolders.h"
#include "../graphics/images/VnImagesTestKit.h"

#include <fstream>
#include <iterator>

using namespace Vornel;
using namespace VnMovieTest;

namespace {

[[maybe_unused]] const std::string &g_Fixtures = FixtureFolder();

const int W = 64, H = 48, kFrames = 10;
const size_t kFrameBytes = (size_t)W * H * 3;

uint32_t To565(uint32_t rgb) { return (rgb >> 8 & 0xF800) | (rgb >> 5 & 0x07E0) | (rgb >> 3 & 0x001F); }

class DShowMovieImagesWindow : public VnImagesTest::ImagesWindowTest {
protected:
    void SetUp() override
    {
        ImagesWindowTest::SetUp();
        if (IsSkipped())
            return;
        std::ifstream in(Fixture("frames10.bgr"), std::ios::binary);
        source_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_EQ(kFrameBytes * kFrames, source_.size());
        temp_ = File("temp");
        CreateDirectoryA(temp_.c_str(), nullptr);
        for (const char *name : {"TMP", "TEMP"}) {
            char old[MAX_PATH] = "";
            GetEnvironmentVariableA(name, old, MAX_PATH);
            savedEnv_.push_back(old);
            SetEnvironmentVariableA(name, temp_.c_str());
        }
    }
    void TearDown() override
    {
        ImagesWindowTest::TearDown();
        if (savedEnv_.size() == 2) {
            SetEnvironmentVariableA("TMP", savedEnv_[0].c_str());
            SetEnvironmentVariableA("TEMP", savedEnv_[1].c_str());
        }
    }
    void StartWith(Path path, int bits)
    {
        AllowDirect3D(path == PATH_SOFTWARE ? 0 : 1);
        g_ScreenSettings.ColorBits = bits;
        ASSERT_EQ(0, StartEngine());
        if (path != PATH_SOFTWARE && !g_ScreenSettings.Direct3DInUse)
            GTEST_SKIP() << "no Direct3D";
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    }
    bool NoTempFiles() const
    {
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA((temp_ + "\\tmp*.tmp").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE)
            return true;
        FindClose(find);
        return false;
    }
    static std::vector<uint32_t> DrawAndRead(int image)
    {
        EXPECT_EQ(0, DrawImageAt(0, 0, image, 0));
        std::vector<uint32_t> out;
        const int32_t rect[4] = {0, 0, W, H};
        BASEIMAGE view;
        EXPECT_EQ(0, LockTargetPixels(rect, &view));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                out.push_back(ReadBaseImageArgb(&view, x, y) & 0xFFFFFF);
        UnlockTargetPixels();
        return out;
    }
    // The source frame the pixels show exactly (at the screen's depth); -1 for none.
    int ShownFrame(const std::vector<uint32_t> &pixels, int bits) const
    {
        for (int f = 0; f < kFrames; ++f) {
            bool same = true;
            for (int i = 0; same && i < W * H; ++i) {
                const uint8_t *p = &source_[kFrameBytes * f + (size_t)i * 3];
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
    void CheckFrames(Path path, int bits)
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
            const int f = ShownFrame(DrawAndRead(image), bits);
            if (f != -1 && (shown.empty() || shown.back() != f))
                shown.push_back(f);
            return shown.size() >= 3;
        }));
        for (size_t i = 1; i < shown.size(); ++i)
            EXPECT_LT(shown[i - 1], shown[i]);
        EXPECT_EQ(0, DeleteImage(image));
    }

    std::vector<uint8_t> source_;
    std::string temp_;
    std::vector<std::string> savedEnv_;
};

} // namespace

TEST_F(DShowMovieImagesWindow, SoftwareImagesShowTheFrames32)
{
    CheckFrames(PATH_SOFTWARE, 32);
}

TEST_F(DShowMovieImagesWindow, SoftwareImagesShowTheFrames16)
{
    CheckFrames(PATH_SOFTWARE, 16);
}

TEST_F(DShowMovieImagesWindow, Direct3DImagesShowTheFrames)
{
    CheckFrames(PATH_9EX, 32);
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
    EXPECT_TRUE(NoTempFiles());
}
