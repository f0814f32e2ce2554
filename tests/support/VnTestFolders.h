// Scratch folders of the tests. Wine hands out process ids again once a
// process has ended, so a folder named after the id may be left over from
// an earlier test program with its files still in it: a new folder is made
// under a name nobody has used, and removed with its contents afterwards.
#pragma once

#include <windows.h>

#include <string>

namespace VnTest {

inline void RemoveFolderTree(const std::string &folder)
{
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            const std::string path = folder + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveFolderTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    RemoveDirectoryA(folder.c_str());
}

// A folder under the temporary folder that did not exist before this call:
// <temp><stem><process id>_<n>.
inline std::string MakeFreshTempFolder(const char *stem)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    static int counter;
    for (;;) {
        const std::string path =
            std::string(temp) + stem + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter);
        if (CreateDirectoryA(path.c_str(), nullptr))
            return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return std::string(); // no temporary folder to write to
    }
}

} // namespace VnTest
