// Helpers of the file-layer tests: scratch folders, archive fixtures, leak checks.
#pragma once

#include "file/VnFileInternal.h"
#include "system/VnSystemInternal.h"
#include "tools/vnapack/lib/VnArchiveWriter.h"
#include "VnTestFolders.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace VnFileTest {

using Bytes = std::vector<uint8_t>;

inline Bytes BytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

inline Bytes Pattern(size_t n, uint32_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = (uint8_t)(seed >> 16);
    }
    return b;
}

// Text-like data that the LZ coder packs well.
inline Bytes Compressible(size_t n)
{
    std::string s;
    for (int i = 0; s.size() < n; i++)
        s += "line " + std::to_string(i % 37) + " of the repeated text\r\n";
    s.resize(n);
    return BytesOf(s);
}

using VnTest::RemoveFolderTree;

// A fresh folder under the temporary folder; removed with everything in it.
class ScratchDir {
public:
    ScratchDir() : m_path(VnTest::MakeFreshTempFolder("vnfile")) {}
    ~ScratchDir()
    {
        // Archives stay open (and locked) while unreferenced: close them first.
        Vornel::CloseUnusedArchives();
        RemoveFolderTree(m_path);
    }
    const std::string &Path() const { return m_path; }
    std::string operator/(const std::string &rel) const { return m_path + "\\" + rel; }
    void MakeDir(const std::string &rel) const { CreateDirectoryA((*this / rel).c_str(), nullptr); }
    void Write(const std::string &rel, const Bytes &data) const
    {
        HANDLE h = CreateFileA((*this / rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << rel;
        DWORD w = 0;
        if (!data.empty())
            WriteFile(h, data.data(), (DWORD)data.size(), &w, nullptr);
        CloseHandle(h);
        ASSERT_EQ(w, data.size());
    }

private:
    std::string m_path;
};

// Runs a test body inside a folder and restores the current folder after.
class InDir {
public:
    explicit InDir(const std::string &dir)
    {
        GetCurrentDirectoryA(MAX_PATH, m_saved);
        SetCurrentDirectoryA(dir.c_str());
    }
    ~InDir() { SetCurrentDirectoryA(m_saved); }

private:
    char m_saved[MAX_PATH];
};

// Fails the test when tracked blocks were left behind.
class LeakCheck {
public:
    LeakCheck() : m_before(Vornel::GetTrackedBlockCount()) {}
    ~LeakCheck() { EXPECT_EQ(Vornel::GetTrackedBlockCount(), m_before) << "tracked blocks leaked"; }

private:
    int32_t m_before;
};

inline Bytes WriteArchive(const Vornel::VnaWriterItem &root, const Vornel::VnaWriterOptions &options)
{
    Bytes out;
    EXPECT_EQ(Vornel::VnaWriteArchive(root, options, out), 0);
    return out;
}

inline Vornel::VnaWriterItem Tree(const std::vector<std::pair<std::string, Bytes>> &files)
{
    Vornel::VnaWriterItem root;
    root.isFolder = true;
    for (const auto &f : files)
        Vornel::VnaAddPath(root, f.first, f.second);
    return root;
}

// Unscrambled copy of an archive written with the default key.
inline Bytes Plain(const Bytes &archive)
{
    Bytes b = archive;
    uint8_t key[12];
    Vornel::VnaMakeKey(nullptr, key);
    Vornel::VnaScramble(b.data(), b.size(), 0, key);
    return b;
}
inline Bytes Scrambled(const Bytes &plain) { return Plain(plain); }

inline void Put32(Bytes &b, size_t at, uint32_t v)
{
    if (b.size() < at + 4)
        b.resize(at + 4);
    for (int i = 0; i < 4; i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}
inline uint32_t Get32(const Bytes &b, size_t at)
{
    return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

} // namespace VnFileTest
