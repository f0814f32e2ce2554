// Fixture of the model-read tests: one read data per test, whose chain is
// freed at the end, leaving no tracked block alive and none damaged.
#pragma once

#include "VnLogCapture.h"
#include "VnModelBuilder.h"

#include <gtest/gtest.h>

#include <string>

namespace VnModelTest {

class ReadFixture : public VornelTest::LogCaptureTest {
protected:
    void SetUp() override
    {
        LogCaptureTest::SetUp();
        blocksBefore_ = Vornel::GetTrackedBlockCount();
    }
    void TearDown() override
    {
        Vornel::SetAllocFailCountdown(0);
        EXPECT_EQ(0, Vornel::CheckAllocations());
        Vornel::FreeModelBlockChain(&data_.blocks);
        EXPECT_EQ(blocksBefore_, Vornel::GetTrackedBlockCount());
        LogCaptureTest::TearDown();
    }
    bool Logged(const char *line) const { return ReadLog().find(std::string(line) + "\r\n") != std::string::npos; }

    Vornel::ModelReadData data_ = {};
    int32_t blocksBefore_ = 0;
};

} // namespace VnModelTest
