// Fixture of the mesh-pass tests on built models: the model system marked
// started (no device), the log captured, and no model, tracked block or
// damaged block left at the end.
#pragma once

#include "VnLogCapture.h"
#include "VnModelBuilder.h"
#include "model/VnModelInternal.h"

#include <gtest/gtest.h>

#include <string>

namespace VnModelTest {

class ModelPassTest : public ModelsReleasedTest {
protected:
    void SetUp() override
    {
        ModelsReleasedTest::SetUp();
        log_.SetUp();
        Vornel::SetModelSystemStarted(1);
    }
    void TearDown() override
    {
        Vornel::SetAllocFailCountdown(0);
        EXPECT_EQ(0, Vornel::CheckAllocations());
        log_.TearDown();
        ModelsReleasedTest::TearDown();
    }
    bool Logged(const char *line) const { return log_.ReadLog().find(std::string(line) + "\r\n") != std::string::npos; }

private:
    // Held as a member: the fixture already derives from the models' one.
    struct Log : VornelTest::LogCaptureTest {
        void SetUp() override { LogCaptureTest::SetUp(); }
        void TearDown() override { LogCaptureTest::TearDown(); }
        void TestBody() override {}
        using LogCaptureTest::ReadLog;
    } log_;
};

} // namespace VnModelTest
