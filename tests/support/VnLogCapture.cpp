/*
 * Gives each log test a fresh temporary folder as both the current and the start-up folder, with
 * logging on, Shift-JIS text and no time stamps, and then creates the log file. TearDown goes back
 * to the previous working folder, removes the temporary one and restores the saved system record.
 */
#include "VnLogCapture.h"
#include "VnTestFolders.h"

#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <stdio.h>
#include <string.h>

namespace VornelTest {

namespace {

Vornel::SystemState g_SavedSystem;

} // namespace

void LogCaptureTest::SetUp()
{
    // Saved before anything can fail, because gtest still runs TearDown when an ASSERT ends SetUp,
    // and TearDown restores this copy.
    g_SavedSystem = Vornel::g_System;
    char current[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, current);
    previousDirectory_ = current;

    folder_ = VnTest::MakeFreshTempFolder("vn_log_");
    ASSERT_FALSE(folder_.empty());
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));

    Vornel::g_System.CharSet = Vornel::CHARSET_SHIFTJIS;
    Vornel::g_System.LogOff = 0;
    Vornel::g_System.UserWindow = 0;
    Vornel::SetLogDateNameForTest(0);
    Vornel::SetLogNoTimeStampForTest(1);
    Vornel::SetStartupFolderForTest(folder_.c_str());
    Vornel::CreateLogFile();
}

void LogCaptureTest::TearDown()
{
    // Leaves the folder first, because Windows will not remove a folder that is a current
    // directory.
    SetCurrentDirectoryA(previousDirectory_.c_str());
    VnTest::RemoveFolderTree(folder_);
    Vornel::g_System = g_SavedSystem;
}

std::string LogCaptureTest::PathInFolder(const char *name) const { return folder_ + "\\" + name; }

std::string LogCaptureTest::ReadLog() const { return ReadFileBytes(PathInFolder("Log.txt")); }

bool LogCaptureTest::LogExists() const
{
    return GetFileAttributesA(PathInFolder("Log.txt").c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadFileBytes(const std::string &path)
{
    std::string bytes;
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.append(buffer, n);
    fclose(file);
    return bytes;
}

} // namespace VornelTest
