// vnapack: packs a folder into a VNA archive.
//   vnapack <folder> <out.vna> [--version N] [--no-compress]
// The folder's names (UTF-8 here) go in as code page 932, the code page the
// engine opens names in (and version 4 archives are marked with); a name
// without a code page 932 form of its own stops the packing.
#include "lib/VnArchiveWriter.h"

#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using namespace Vornel;

// FILETIME (100 ns since 1601) of the file's last write, to the tick.
static bool WriteTimeOf(const fs::path &path, uint64_t &fileTime)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    const long long unixEpoch = 116444736000000000LL; // 1970-01-01 in FILETIME units
    const long long units = (long long)st.st_mtim.tv_sec * 10000000 + st.st_mtim.tv_nsec / 100 + unixEpoch;
    fileTime = units > 0 ? (uint64_t)units : 0;
    return true;
}

// The text converted by cd, or false when some of it has no form there.
static bool Convert(iconv_t cd, const std::string &text, std::string &out)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.assign(text.size() * 2 + 4, '\0');
    char *in = const_cast<char *>(text.data()), *put = &out[0];
    size_t inLeft = text.size(), outLeft = out.size();
    if (iconv(cd, &in, &inLeft, &put, &outLeft) == (size_t)-1 || inLeft != 0)
        return false;
    out.resize(out.size() - outLeft);
    return true;
}

// The name as the archive holds it: code page 932, the engine's and
// Windows' own. False, with a message, for a name that has no such form or
// that would hold the archive's separator.
static bool NameInCodePage932(const fs::path &path, std::string &out)
{
    static iconv_t toCp932 = iconv_open("CP932", "UTF-8"), fromCp932 = iconv_open("UTF-8", "CP932");
    if (toCp932 == (iconv_t)-1 || fromCp932 == (iconv_t)-1) {
        std::fprintf(stderr, "vnapack: this system cannot convert names to code page 932\n");
        return false;
    }
    // The converter also takes characters that Windows does not (the wave
    // dash as the fullwidth tilde, the yen sign as the backslash): only a
    // name that comes back unchanged has a form of its own.
    const std::string name = path.filename().string();
    std::string back;
    if (!Convert(toCp932, name, out) || !Convert(fromCp932, out, back) || back != name) {
        std::fprintf(stderr, "vnapack: %s: the name has no code page 932 form\n", path.c_str());
        return false;
    }
    for (size_t i = 0; i < out.size(); i++) {
        const uint8_t c = (uint8_t)out[i];
        if (VnaIsLeadByte(c, 1)) {
            i++; // a trail byte may be 0x5C
        } else if (c == '\\') {
            std::fprintf(stderr, "vnapack: %s: the name holds the folder separator\n", path.c_str());
            return false;
        }
    }
    return true;
}

static bool AddFolder(const fs::path &dir, VnaWriterItem &folder)
{
    std::error_code ec;
    std::vector<fs::directory_entry> list;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        list.push_back(*it);
    if (ec) {
        std::fprintf(stderr, "vnapack: cannot list %s\n", dir.string().c_str());
        return false;
    }
    std::sort(list.begin(), list.end(),
              [](const fs::directory_entry &a, const fs::directory_entry &b) { return a.path() < b.path(); });
    for (const auto &e : list) {
        const bool isFolder = e.is_directory();
        if (!isFolder && !e.is_regular_file())
            continue;
        VnaWriterItem item;
        if (!NameInCodePage932(e.path(), item.name))
            return false;
        if (!WriteTimeOf(e.path(), item.writeTime)) {
            std::fprintf(stderr, "vnapack: cannot read the time of %s\n", e.path().c_str());
            return false;
        }
        item.creationTime = item.accessTime = item.writeTime;
        for (const VnaWriterItem &other : folder.children)
            if (other.name == item.name) {
                std::fprintf(stderr, "vnapack: %s: another name here has the same code page 932 form\n",
                             e.path().c_str());
                return false;
            }
        if (isFolder) {
            item.isFolder = true;
            if (!AddFolder(e.path(), item))
                return false;
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "vnapack: cannot read %s\n", e.path().string().c_str());
                return false;
            }
            item.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        folder.children.push_back(std::move(item));
    }
    return true;
}

int main(int argc, char **argv)
{
    VnaWriterOptions options;
    const char *folder = nullptr, *output = nullptr;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--version" && i + 1 < argc) {
            options.version = std::atoi(argv[++i]);
        } else if (a == "--no-compress") {
            options.compress = false;
        } else if (!folder) {
            folder = argv[i];
        } else if (!output) {
            output = argv[i];
        } else {
            folder = nullptr;
            break;
        }
    }
    if (!folder || !output || options.version < 0 || options.version > 4) {
        std::fprintf(stderr, "usage: vnapack <folder> <out.vna> [--version N] [--no-compress]\n");
        return 2;
    }
    VnaWriterItem root;
    root.isFolder = true;
    if (!AddFolder(folder, root))
        return 1;
    std::vector<uint8_t> bytes;
    if (VnaWriteArchive(root, options, bytes) != 0) {
        std::fprintf(stderr, "vnapack: cannot build the archive\n");
        return 1;
    }
    std::ofstream out(output, std::ios::binary);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    if (!out) {
        std::fprintf(stderr, "vnapack: cannot write %s\n", output);
        return 1;
    }
    return 0;
}
