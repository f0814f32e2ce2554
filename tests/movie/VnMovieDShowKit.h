// Shared pieces of the DirectShow movie tests: the fixture AVIs' source
// frames, and the temporary folder pointed at a folder of the test's own.
#pragma once

#include "VnMovieTestKit.h"

#include <fstream>
#include <iterator>

namespace VnMovieTest {

// bgr10.avi and mjpeg10.avi: ten 64 x 48 frames; frames10.bgr holds them
// as tight BGR rows, top row first.
const int kAviWidth = 64, kAviHeight = 48, kAviFrames = 10;
const size_t kAviFrameBytes = (size_t)kAviWidth * kAviHeight * 3;

inline std::vector<uint8_t> ReadFixtureBytes(const char *name)
{
    std::ifstream in(Fixture(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// TMP and TEMP name the folder while the object lives.
class ScopedTempFolder {
public:
    explicit ScopedTempFolder(const std::string &folder) : folder_(folder)
    {
        CreateDirectoryA(folder.c_str(), nullptr);
        for (int i = 0; i < 2; ++i) {
            char old[MAX_PATH] = "";
            GetEnvironmentVariableA(kNames[i], old, MAX_PATH);
            saved_[i] = old;
            SetEnvironmentVariableA(kNames[i], folder.c_str());
        }
    }
    ~ScopedTempFolder()
    {
        for (int i = 0; i < 2; ++i)
            SetEnvironmentVariableA(kNames[i], saved_[i].c_str());
    }
    // The temporary copies left in the folder.
    std::vector<std::string> Copies() const
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA((folder_ + "\\tmp*.tmp").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE)
            return names;
        do
            names.push_back(found.cFileName);
        while (FindNextFileA(find, &found));
        FindClose(find);
        return names;
    }

private:
    static constexpr const char *kNames[2] = {"TMP", "TEMP"};
    std::string folder_;
    std::string saved_[2];
};

} // namespace VnMovieTest
