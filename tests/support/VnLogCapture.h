// Fixture for tests that read the log file: a fresh folder as start-up and
// current folder, Shift-JIS, no time stamps, and the whole system record
// restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <string>

namespace VornelTest {

class LogCaptureTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Bytes of the log file in the folder ("" when there is none).
    std::string ReadLog() const;
    bool LogExists() const;
    std::string PathInFolder(const char *name) const;

    std::string folder_;
    std::string previousDirectory_;
};

// Reads a whole file as bytes; "" when it cannot be opened.
std::string ReadFileBytes(const std::string &path);

} // namespace VornelTest
