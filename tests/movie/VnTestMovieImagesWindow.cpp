// Theora files loaded as images, end to end under the engine: the frame
// handler on the software path (16 and 32 bits) and on Direct3D (through
// the YUV surface, or through the upload with every FourCC refused), read
// back from the draw target; the window's activation; the device rebuild.
#include "VnMovieImageKit.h"

using namespace Vornel;
using namespace VnMovieTest;

namespace {

[[maybe_unused]] const std::string &g_Fixtures = FixtureFolder();

const int W = 48, H = 32;

uint32_t Rgb(const std::vector<uint8_t> &bgrx, int x, int y)
{
    const uint8_t *p = &bgrx[((size_t)y * W + x) * 4];
    return (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

// The first luma byte of the movie's YUV surface.
int SurfaceLuma(TheoraMovie *theora)
{
    IDirect3DSurface9 *surface = GetTheoraOverlaySurface(theora);
    D3DLOCKED_RECT locked;
    if (surface == nullptr || surface->LockRect(&locked, nullptr, D3DLOCK_READONLY) != D3D_OK)
        return -1;
    const int luma = ((const uint8_t *)locked.pBits)[theora->SurfaceFourCC == FOURCC_UYVY ? 1 : 0];
    surface->UnlockRect();
    return luma;
}

uint32_t To565(uint32_t rgb) { return (rgb >> 8 & 0xF800) | (rgb >> 5 & 0x07E0) | (rgb >> 3 & 0x001F); }

// A Theora movie file's reference decode on the fake clock; the player's
// hooks are put back and its threads checked at the end.
class TheoraImagesWindowTest : public MovieImagesWindowTest {
protected:
    virtual std::string MovieFile() const = 0;
    void SetUp() override
    {
        MovieImagesWindowTest::SetUp();
        if (IsSkipped())
            return;
        InstallFakeWorld();
        oracle_ = DecodeWithOracle(Fixture(MovieFile()));
        ASSERT_GE(oracle_.size(), 10u);
    }
    void TearDown() override
    {
        MovieImagesWindowTest::TearDown();
        g_MovieSeams = DefaultMovieSeams();
        g_TheoraTestHooks = TheoraTestHooks();
        EXPECT_EQ(0, GetTheoraThreadCountForTest()) << "a decode thread still runs";
    }
    std::vector<OraclePicture> oracle_;
};

class MovieImagesWindow : public TheoraImagesWindowTest {
protected:
    std::string MovieFile() const override { return "silent.ogg"; }
    void SetUp() override
    {
        TheoraImagesWindowTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure())
            ASSERT_EQ(30u, oracle_.size());
    }
    int LoadMovieImage()
    {
        const int image = LoadImageFileToHandle(Fixture("silent.ogg").c_str(), 0, 0, 0);
        EXPECT_NE(-1, image) << "the movie image";
        int w = 0, h = 0;
        EXPECT_EQ(0, GetTargetSize(image, &w, &h));
        EXPECT_EQ(W, w);
        EXPECT_EQ(H, h);
        return image;
    }
    static MovieRecord *MovieOf(int image) { return LookupMovie(LookupImageRecord(image)->Movie); }
    // Starts the image's movie on the fake clock and moves the clock to the frame.
    static void PlayTo(int image, int frame)
    {
        MovieRecord *m = MovieOf(image);
        if (m->Stopped)
            StartMovie(LookupImageRecord(image)->Movie, SOUNDPLAY_BACKGROUND, 0);
        g_World.Now = m->ClockOrigin + FrameTime(frame);
    }
    static std::vector<uint32_t> DrawAndRead(int image) { return DrawAndReadBack(image, W, H); }
    // Pixels off from the picture (each compared at 16 or 32 bits).
    static int Mismatches(const std::vector<uint32_t> &pixels, const std::vector<uint8_t> &bgrx, int bits)
    {
        int bad = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint32_t want = Rgb(bgrx, x, y), got = pixels[(size_t)y * W + x];
                bad += bits == 16 ? To565(want) != To565(got) : want != got;
            }
        return bad;
    }
    // The oracle frame nearest to the pixels: Direct3D's own YUV conversion
    // differs a little from the player's.
    int NearestFrame(const std::vector<uint32_t> &pixels) const
    {
        int best = -1;
        int64_t bestDistance = INT64_MAX;
        for (size_t f = 0; f < oracle_.size(); ++f) {
            const std::vector<uint8_t> bgrx = ConvertWithOracle(oracle_[f]);
            int64_t d = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    for (int c = 0; c < 3; ++c) {
                        int a = (int)(Rgb(bgrx, x, y) >> (8 * c) & 0xFF);
                        int b = (int)(pixels[(size_t)y * W + x] >> (8 * c) & 0xFF);
                        d += a > b ? a - b : b - a;
                    }
            if (d < bestDistance) {
                bestDistance = d;
                best = (int)f;
            }
        }
        return best;
    }
    void CheckSoftwareFrames(int bits)
    {
        StartWith(PATH_SOFTWARE, bits);
        const int image = LoadMovieImage();
        ASSERT_NE(-1, image);
        EXPECT_EQ(bits, VnImagesTest::Shared(image)->Flags.ColorBits);
        EXPECT_EQ(0, Mismatches(DrawAndRead(image), Oracle(0), bits));
        PlayTo(image, 7);
        EXPECT_EQ(0, Mismatches(DrawAndRead(image), Oracle(7), bits));
    }
    // The frame on screen: exactly the player's on the software path, told
    // by the surface's luma on Direct3D.
    void ExpectShows(Path path, int image, int frame)
    {
        const std::vector<uint32_t> pixels = DrawAndRead(image);
        if (path == PATH_SOFTWARE) {
            EXPECT_EQ(0, Mismatches(pixels, Oracle(frame), 32)) << "frame " << frame;
        } else {
            EXPECT_EQ(oracle_[(size_t)frame].Y(0, 0), SurfaceLuma(MovieOf(image)->Theora));
            EXPECT_NEAR(frame, NearestFrame(pixels), 8);
        }
    }
    void CheckActivation(Path path)
    {
        StartWith(path, 32);
        const int image = LoadMovieImage();
        ASSERT_NE(-1, image);
        PlayTo(image, 4);
        ExpectShows(path, image, 4);
        MovieRecord *m = MovieOf(image);
        HWND window = GetEngineWindow();
        g_World.Now = m->ClockOrigin + FrameTime(6);
        SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
        EXPECT_EQ(1, m->Stopped);
        EXPECT_EQ(1, m->WasPlaying);
        EXPECT_EQ(6, GetTheoraDisplayFrame(m->Theora)) << "the halt stepped to its time";
        g_World.Now += 3000000;
        SendMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
        PumpWindowMessages();
        EXPECT_EQ(0, m->Stopped);
        g_World.Now += 10;
        ExpectShows(path, image, 6); // the clock goes on from frame 6
        g_World.Now += FrameTime(3);
        ExpectShows(path, image, 9);
    }
    std::vector<uint8_t> Oracle(int frame) const { return ConvertWithOracle(oracle_[(size_t)frame]); }
};

} // namespace

// Software path: frame 0 after the load, a later frame once the clock
// moves, at 32 bits (rows copied) and 16 (converted).
TEST_F(MovieImagesWindow, SoftwareImagesShowTheFrames32)
{
    CheckSoftwareFrames(32);
}

TEST_F(MovieImagesWindow, SoftwareImagesShowTheFrames16)
{
    CheckSoftwareFrames(16);
}

// An invalid image is left alone: the player is not even asked.
TEST_F(MovieImagesWindow, InvalidImageIsLeftAlone)
{
    StartWith(PATH_SOFTWARE, 32);
    const int image = LoadMovieImage();
    ASSERT_NE(-1, image);
    MovieRecord *m = MovieOf(image);
    m->Theora->ImageDelivered = 0;
    for (int bad : {-1, image + 1, image ^ 0x10000})
        CopyMovieFrameToImage(m, bad);
    EXPECT_EQ(0, m->Theora->ImageDelivered);
    // Deleting the image deletes the movie.
    const int movie = LookupImageRecord(image)->Movie;
    EXPECT_EQ(0, DeleteImage(image, 0));
    EXPECT_EQ(nullptr, LookupMovie(movie));
    EXPECT_EQ(0, GetTheoraThreadCountForTest());
}

// Without the movie player's hooks a movie file makes no image, and a
// movie image is neither stepped as it is drawn nor closes its movie.
TEST_F(MovieImagesWindow, WithoutThePlayerNothingReachesIt)
{
    StartWith(PATH_SOFTWARE, 32);
    const int image = LoadMovieImage();
    ASSERT_NE(-1, image);
    const int movie = LookupImageRecord(image)->Movie;
    EXPECT_EQ(0, Mismatches(DrawAndRead(image), Oracle(0), 32));
    {
        struct Cleared {
            MovieImageHooks Saved = g_MovieImageHooks;
            Cleared() { g_MovieImageHooks = MovieImageHooks(); }
            ~Cleared() { g_MovieImageHooks = Saved; }
        } cleared;
        EXPECT_EQ(-1, LoadImageFileToHandle(Fixture("silent.ogg").c_str(), 0, 0, 0));
        PlayTo(image, 7);
        EXPECT_EQ(0, Mismatches(DrawAndRead(image), Oracle(0), 32)) << "stepped";
        EXPECT_EQ(0, DeleteImage(image, 0));
        EXPECT_NE(nullptr, LookupMovie(movie)) << "closed";
    }
    EXPECT_EQ(0, DeleteMovieHandle(movie));
}

// Direct3D through the YUV surface: Wine converts the YUV itself, so the
// frame is told by the surface's luma (every fixture frame has a flat level
// of its own, compared with the reference decode) and the drawn picture is
// only near the player's.
TEST_F(MovieImagesWindow, Direct3DThroughTheSurface)
{
    StartWith(PATH_9EX, 32);
    const int image = LoadMovieImage();
    ASSERT_NE(-1, image);
    TheoraMovie *theora = MovieOf(image)->Theora;
    ASSERT_NE(nullptr, GetTheoraOverlaySurface(theora));
    const std::vector<uint32_t> first = DrawAndRead(image);
    EXPECT_EQ(oracle_[0].Y(0, 0), SurfaceLuma(theora));
    EXPECT_NEAR(0, NearestFrame(first), 8);
    PlayTo(image, 20);
    const std::vector<uint32_t> later = DrawAndRead(image);
    EXPECT_EQ(oracle_[20].Y(0, 0), SurfaceLuma(theora));
    EXPECT_NEAR(20, NearestFrame(later), 8);
    EXPECT_GT(NearestFrame(later), NearestFrame(first));
}

// Direct3D with every FourCC refused: the player's own picture goes up
// through the upload, exactly.
TEST_F(MovieImagesWindow, Direct3DThroughTheUpload)
{
    StartWith(PATH_9EX, 32);
    g_TheoraTestHooks.RefusedFourCCs[0] = FOURCC_YV12;
    g_TheoraTestHooks.RefusedFourCCs[1] = FOURCC_YUY2;
    g_TheoraTestHooks.RefusedFourCCs[2] = FOURCC_UYVY;
    const int image = LoadMovieImage();
    ASSERT_NE(-1, image);
    MovieRecord *m = MovieOf(image);
    ASSERT_EQ(nullptr, GetTheoraOverlaySurface(m->Theora));
    EXPECT_EQ(0, Mismatches(DrawAndRead(image), ImageBytes(*m->CurrentFrame), 32));
    EXPECT_EQ(0, Mismatches(DrawAndRead(image), Oracle(0), 32));
    PlayTo(image, 9);
    EXPECT_EQ(0, Mismatches(DrawAndRead(image), Oracle(9), 32));
}

// Deactivation halts the running movie and activation resumes it; neither
// loses the frame.
TEST_F(MovieImagesWindow, ActivationKeepsTheMovieSoftware)
{
    CheckActivation(PATH_SOFTWARE);
}

TEST_F(MovieImagesWindow, ActivationKeepsTheMovieDirect3D)
{
    CheckActivation(PATH_9EX);
}

// A rebuild with a live movie image: the old device really goes, and the
// cleared image shows the same frame again.
TEST_F(MovieImagesWindow, DeviceRebuildKeepsTheFrame)
{
    StartWith(PATH_9EX, 32);
    const int image = LoadMovieImage();
    ASSERT_NE(-1, image);
    const std::vector<uint32_t> before = DrawAndRead(image);
    ASSERT_EQ(0, OnDeviceLost());
    EXPECT_EQ(0u, g_DeviceTestHooks.LastDeviceRelease) << "no movie surface holds the old device";
    TheoraMovie *theora = MovieOf(image)->Theora;
    ASSERT_NE(nullptr, GetTheoraOverlaySurface(theora));
    EXPECT_TRUE(before == DrawAndRead(image)) << "the frame shows again";
    PlayTo(image, 12);
    DrawAndRead(image);
    EXPECT_EQ(oracle_[12].Y(0, 0), SurfaceLuma(theora));
}

// Every chroma subsampling as an image, on both paths: the first frame, a
// later one after a step, and the same frame again after a device rebuild,
// against the reference decode. A 4:2:0 movie on Direct3D goes through the
// YUV surface, which Wine converts itself (near the reference); the others
// and the software path go up as the player's own picture (exact).
namespace {

struct SubsamplingCase {
    const char *file;
    bool software;
    bool throughSurface;
};

class MovieSubsamplingWindow : public TheoraImagesWindowTest, public ::testing::WithParamInterface<SubsamplingCase> {
protected:
    std::string MovieFile() const override { return GetParam().file; }
    // The largest difference of one channel between the drawn picture and
    // the reference frame; the centre pixels of both printed. Through the
    // surface, the frame is told by the surface's luma too, as Wine's
    // conversion lies further from the reference than one frame from the
    // next.
    int LargestDifference(int image, int frame, const char *when) const
    {
        const std::vector<uint32_t> drawn = DrawAndReadBack(image, W, H);
        if (GetParam().throughSurface)
            EXPECT_EQ(oracle_[(size_t)frame].Y(0, 0), SurfaceLuma(LookupMovie(LookupImageRecord(image)->Movie)->Theora))
                << when << ": the surface holds another frame";
        const std::vector<uint8_t> want = ConvertWithOracle(oracle_[(size_t)frame]);
        int largest = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int a = (int)(Rgb(want, x, y) >> (8 * c) & 0xFF);
                    const int b = (int)(drawn[(size_t)y * W + x] >> (8 * c) & 0xFF);
                    largest = std::max(largest, std::abs(a - b));
                }
        const uint32_t got = drawn[(size_t)(H / 2) * W + W / 2], ref = Rgb(want, W / 2, H / 2);
        printf("%s %s, %s (frame %d): centre (%u,%u,%u), reference (%u,%u,%u), largest difference %d\n",
               GetParam().file, GetParam().software ? "software" : "Direct3D", when, frame,
               got >> 16 & 0xFF, got >> 8 & 0xFF, got & 0xFF, ref >> 16 & 0xFF, ref >> 8 & 0xFF, ref & 0xFF, largest);
        return largest;
    }
};

// Wine's own YUV conversion (seen: 17 levels off) stays near the player's,
// far from the flat green of a surface never written.
const int kSurfaceTolerance = 24;

} // namespace

TEST_P(MovieSubsamplingWindow, ImagesShowTheReferenceFrames)
{
    const SubsamplingCase &c = GetParam();
    StartWith(c.software ? PATH_SOFTWARE : PATH_9EX, 32);
    const int image = LoadImageFileToHandle(Fixture(c.file).c_str(), 0, 0, 0);
    ASSERT_NE(-1, image);
    int w = 0, h = 0;
    ASSERT_EQ(0, GetTargetSize(image, &w, &h));
    ASSERT_EQ(W, w);
    ASSERT_EQ(H, h);
    const int movie = LookupImageRecord(image)->Movie;
    TheoraMovie *theora = LookupMovie(movie)->Theora;
    EXPECT_EQ(c.throughSurface, GetTheoraOverlaySurface(theora) != nullptr);
    const int tolerance = c.throughSurface ? kSurfaceTolerance : 0;
    EXPECT_LE(LargestDifference(image, 0, "first"), tolerance);
    StartMovie(movie, SOUNDPLAY_BACKGROUND, 0);
    g_World.Now = LookupMovie(movie)->ClockOrigin + FrameTime(7);
    EXPECT_LE(LargestDifference(image, 7, "after a step"), tolerance);
    ASSERT_EQ(0, OnDeviceLost());
    EXPECT_EQ(c.throughSurface, GetTheoraOverlaySurface(theora) != nullptr);
    EXPECT_LE(LargestDifference(image, 7, "after a rebuild"), tolerance);
    g_World.Now = LookupMovie(movie)->ClockOrigin + FrameTime(9);
    EXPECT_LE(LargestDifference(image, 9, "after the rebuild and a step"), tolerance);
}

INSTANTIATE_TEST_SUITE_P(Movies, MovieSubsamplingWindow,
                         ::testing::Values(SubsamplingCase{"silent.ogg", true, false},
                                           SubsamplingCase{"yuv422.ogg", true, false},
                                           SubsamplingCase{"yuv444.ogg", true, false},
                                           SubsamplingCase{"silent.ogg", false, true},
                                           SubsamplingCase{"yuv422.ogg", false, false},
                                           SubsamplingCase{"yuv444.ogg", false, false}),
                         [](const ::testing::TestParamInfo<SubsamplingCase> &info) {
                             const std::string file = info.param.file;
                             const char *chroma = file == "silent.ogg" ? "Yuv420"
                                                  : file == "yuv422.ogg" ? "Yuv422"
                                                                         : "Yuv444";
                             return chroma + std::string(info.param.software ? "Software" : "Direct3D");
                         });

// A 4:2:0 movie image larger than the device's textures, or on a device
// that takes only square ones, is held in several tiles: each tile shows
// its own part of the YUV surface, at the first frame, after a step and
// after a rebuild, against the reference decode (the 320 x 240 noise
// fixture). Untiled, the same draw shows how far Wine's own conversion lies.
namespace {

struct TilingCase {
    const char *name;
    int maxTexture; // the device's largest texture, 0 as it is
    bool squareOnly;
};

class MovieTilesWindow : public TheoraImagesWindowTest, public ::testing::WithParamInterface<TilingCase> {
protected:
    static const int kWidth = 320, kHeight = 240;
    std::string MovieFile() const override { return "spanning.ogg"; }
    // The largest difference of one channel between the drawn picture and
    // the reference frame, and the columns where it lies, printed.
    int LargestDifference(int image, int frame, const char *when) const
    {
        const std::vector<uint32_t> drawn = DrawAndReadBack(image, kWidth, kHeight);
        const std::vector<uint8_t> want = ConvertWithOracle(oracle_[(size_t)frame]);
        int largest = 0, column = -1;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t *w = &want[((size_t)y * kWidth + x) * 4];
                const uint32_t got = drawn[(size_t)y * kWidth + x];
                for (int c = 0; c < 3; ++c) {
                    const int d = std::abs((int)w[c] - (int)(got >> (8 * c) & 0xFF));
                    if (d > largest) {
                        largest = d;
                        column = x;
                    }
                }
            }
        printf("%s, %d tiles, %s (frame %d): largest difference %d (first at column %d)\n", GetParam().name,
               LookupImageRecord(image)->Shared->TileCount, when, frame, largest, column);
        return largest;
    }
};

} // namespace

TEST_P(MovieTilesWindow, EveryTileShowsItsPartOfTheSurface)
{
    const TilingCase &c = GetParam();
    g_DeviceTestHooks.MaxTextureSize = c.maxTexture;
    StartWith(PATH_9EX, 32);
    if (c.squareOnly)
        g_GraphicsDevice.Caps.TextureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
    ASSERT_EQ((size_t)kWidth, (size_t)oracle_[0].yWidth);
    const int image = LoadImageFileToHandle(Fixture(MovieFile()).c_str(), 0, 0, 0);
    ASSERT_NE(-1, image);
    // A movie image is drawable: one square texture on a square-only device.
    const bool tiled = c.maxTexture != 0;
    EXPECT_EQ(tiled, LookupImageRecord(image)->Shared->TileCount > 1);
    const int movie = LookupImageRecord(image)->Movie;
    TheoraMovie *theora = LookupMovie(movie)->Theora;
    ASSERT_NE(nullptr, GetTheoraOverlaySurface(theora));
    EXPECT_LE(LargestDifference(image, 0, "first"), kSurfaceTolerance);
    StartMovie(movie, SOUNDPLAY_BACKGROUND, 0);
    g_World.Now = LookupMovie(movie)->ClockOrigin + FrameTime(5);
    EXPECT_LE(LargestDifference(image, 5, "after a step"), kSurfaceTolerance);
    ASSERT_EQ(0, OnDeviceLost());
    ASSERT_NE(nullptr, GetTheoraOverlaySurface(theora));
    EXPECT_LE(LargestDifference(image, 5, "after a rebuild"), kSurfaceTolerance);
    g_World.Now = LookupMovie(movie)->ClockOrigin + FrameTime(9);
    EXPECT_LE(LargestDifference(image, 9, "after the rebuild and a step"), kSurfaceTolerance);
}

INSTANTIATE_TEST_SUITE_P(Tilings, MovieTilesWindow,
                         ::testing::Values(TilingCase{"Untiled", 0, false}, TilingCase{"Max256", 256, false},
                                           TilingCase{"Max128", 128, false}, TilingCase{"Max64", 64, false},
                                           TilingCase{"SquareOnly", 0, true}),
                         [](const ::testing::TestParamInfo<TilingCase> &info) { return std::string(info.param.name); });

// A surface made for a picture its writers cannot take is let go at the
// first frame, and the picture goes up as RGB instead of a flat colour.
TEST_F(MovieImagesWindow, SurfaceThatCannotTakeThePictureIsLetGo)
{
    StartWith(PATH_9EX, 32);
    const std::vector<OraclePicture> oracle = DecodeWithOracle(Fixture("yuv444.ogg"));
    ASSERT_GE(oracle.size(), 4u);
    const int image = LoadImageFileToHandle(Fixture("yuv444.ogg").c_str(), 0, 0, 0);
    ASSERT_NE(-1, image);
    MovieRecord *m = MovieOf(image);
    ASSERT_EQ(nullptr, GetTheoraOverlaySurface(m->Theora));
    // A stream that claims 4:2:0 gets a surface; its 4:4:4 frames do not fit.
    m->Theora->Info.pixelformat = OC_PF_420;
    TheoraPickOverlayFormat(m->Theora);
    ASSERT_NE(nullptr, GetTheoraOverlaySurface(m->Theora));
    PlayTo(image, 3);
    EXPECT_EQ(0, Mismatches(DrawAndRead(image), ConvertWithOracle(oracle[3]), 32));
    EXPECT_EQ(nullptr, GetTheoraOverlaySurface(m->Theora));
    EXPECT_EQ(0u, m->Theora->SurfaceFourCC);
}
