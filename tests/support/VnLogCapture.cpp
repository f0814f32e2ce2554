#include "VnLogCapture.h"

#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <stdio.h>
#include <string.h>

namespace VornelTest {

namespace {

Vornel::SystemState g_SavedSystem;
int g_FolderCounter;

void RemoveFolder(const std::string &folder)
{
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (strcmp(found.cFileName, ".") != 0 && strcmp(found.cFileName, "..") != 0)
                DeleteFileA((folder + "\\" + found.cFileName).c_str());
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    RemoveDirectoryA(folder.c_str());
}

} // namespace

void LogCaptureTest::SetUp()
{
    g_SavedSystem = Vornel::g_System;
    char current[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, current);
    previousDirectory_ = current;

    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    char name[MAX_PATH + 64];
    snprintf(name, sizeof(name), "%svn_log_%lu_%d", temp, GetCurrentProcessId(), ++g_FolderCounter);
    folder_ = name;
    RemoveFolder(folder_);
    ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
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
    SetCurrentDirectoryA(previousDirectory_.c_str());
    RemoveFolder(folder_);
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
