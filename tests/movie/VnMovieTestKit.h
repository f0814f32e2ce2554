// Shared pieces of the movie tests: the generated fixtures, opening a
// TheoraMovie straight from a file, waits that give up, the decode thread
// seen through its record, and the checks every test ends with.
#pragma once

#include "VnLogCapture.h"
#include "VnTheoraOracle.h"
#include "VnTestWait.h"
#include "VnTestWindowSupport.h"

#include "movie/VnMovieInternal.h"
#include "system/VnSystemInternal.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace VnMovieTest {

// The fixtures' folder, fixed at start-up (tests change the current folder):
// the test program's sources each call it once while statics are made.
inline const std::string &FixtureFolder()
{
    static const std::string folder = [] {
        char full[MAX_PATH];
        GetFullPathNameA("movie_fixtures", MAX_PATH, full, nullptr);
        return std::string(full);
    }();
    return folder;
}
inline std::string Fixture(const std::string &name) { return FixtureFolder() + "\\" + name; }

// Polls until the condition holds; false after the time limit.
template <typename Condition> bool WaitFor(Condition condition, DWORD milliseconds = 10000)
{
    return VornelTest::WaitUntil(condition, milliseconds);
}

// Frame numbers held by filled slots, in slot order.
inline std::vector<int> StockedFrames(const Vornel::TheoraMovie *m)
{
    std::vector<int> frames;
    for (int i = 0; i < m->StockCount; ++i)
        if (m->Stock[i].Filled.load())
            frames.push_back(m->Stock[i].Frame);
    return frames;
}

inline bool WaitForFullStock(const Vornel::TheoraMovie *m)
{
    return WaitFor([m] { return m->State.load() == Vornel::THEORA_STOCK_FULL && (int)StockedFrames(m).size() == m->StockCount; });
}

// The engine's output image as tight rows of width x 4 bytes.
inline std::vector<uint8_t> ImageBytes(const Vornel::BASEIMAGE &image)
{
    std::vector<uint8_t> out;
    for (int r = 0; r < image.height; ++r) {
        const uint8_t *row = (const uint8_t *)image.pixels + (ptrdiff_t)r * image.pitch;
        out.insert(out.end(), row, row + image.width * 4);
    }
    return out;
}

// Opens the movie's file through the installed table and the movie from it;
// closes both at the end of the test unless closed before.
class TheoraTest : public VornelTest::LogCaptureTest {
protected:
    void SetUp() override
    {
        LogCaptureTest::SetUp();
        Vornel::BuildYuvToRgbTables();
        blocks_ = Vornel::GetTrackedBlockCount();
    }
    void TearDown() override
    {
        CloseAll();
        Vornel::SetAllocFailCountdown(0);
        Vornel::g_TheoraTestHooks = Vornel::TheoraTestHooks();
        EXPECT_EQ(blocks_, Vornel::GetTrackedBlockCount()) << "a tracked block is still alive";
        EXPECT_EQ(0, Vornel::GetTheoraThreadCountForTest()) << "a decode thread still runs";
        LogCaptureTest::TearDown();
    }
    Vornel::TheoraMovie *Open(const std::string &path, int stock = 10)
    {
        Vornel::FileHandle file = Vornel::OpenDataFile(path.c_str(), 0, 1, 0);
        EXPECT_NE(0u, file) << path;
        Vornel::TheoraMovie *m = Vornel::OpenTheoraMovie(Vornel::GetInstalledFileFunctions(), file, stock);
        if (m == nullptr) {
            if (file != 0)
                Vornel::CloseDataFile(file);
        } else {
            open_.push_back({m, file});
        }
        return m;
    }
    void Close(Vornel::TheoraMovie *m)
    {
        for (size_t i = 0; i < open_.size(); ++i)
            if (open_[i].movie == m) {
                Vornel::CloseTheoraMovie(m);
                Vornel::CloseDataFile(open_[i].file);
                open_.erase(open_.begin() + (ptrdiff_t)i);
                return;
            }
    }
    void CloseAll()
    {
        while (!open_.empty())
            Close(open_.back().movie);
    }
    // The display frame converted now, next to the oracle's frame.
    void ExpectFrame(Vornel::TheoraMovie *m, const std::vector<OraclePicture> &oracle, int frame)
    {
        ASSERT_LT(frame, (int)oracle.size());
        m->ImageDelivered = 0;
        ASSERT_EQ(1, Vornel::FetchTheoraFrame(m, 1, 0)) << "frame " << frame;
        EXPECT_TRUE(ImageBytes(m->Image) == ConvertWithOracle(oracle[(size_t)frame])) << "frame " << frame;
    }

    struct OpenMovie {
        Vornel::TheoraMovie *movie;
        Vornel::FileHandle file;
    };
    std::vector<OpenMovie> open_;
    int32_t blocks_ = 0;
    VnTest::Watchdog watchdog_{VnTest::kHungTestMs};
};

} // namespace VnMovieTest
