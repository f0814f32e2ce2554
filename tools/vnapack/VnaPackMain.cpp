// vnapack: packs a folder into a VNA archive.
//   vnapack <folder> <out.vna> [--version N] [--no-compress]
#include "lib/VnArchiveWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using namespace Vornel;

static uint64_t ToFileTime(fs::file_time_type t)
{
    // C++17 has no clock conversion: go through both clocks' "now".
    auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        t - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
    long long units = std::chrono::duration_cast<std::chrono::microseconds>(sys.time_since_epoch()).count() * 10;
    const long long unixEpoch = 116444736000000000LL; // 1970-01-01 in FILETIME units
    return units + unixEpoch > 0 ? (uint64_t)(units + unixEpoch) : 0;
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
        VnaWriterItem item;
        item.name = e.path().filename().string();
        item.writeTime = item.creationTime = item.accessTime = ToFileTime(e.last_write_time(ec));
        if (e.is_directory()) {
            item.isFolder = true;
            if (!AddFolder(e.path(), item))
                return false;
        } else if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "vnapack: cannot read %s\n", e.path().string().c_str());
                return false;
            }
            item.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else {
            continue;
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
