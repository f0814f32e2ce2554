// Writer of VNA archives: LZ encoder, name keys, folder tables and scrambling.
// Portable C++: built into the host tool vnapack and into the engine's tests.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace Vornel {

// One file or folder of the tree to write.
struct VnaWriterItem {
    std::string name; // as written; keys are made from it upper-cased
    bool isFolder = false;
    std::vector<uint8_t> data;
    uint32_t attributes = 0; // 0: 0x20 for a file, 0x10 for a folder
    uint64_t creationTime = 0, accessTime = 0, writeTime = 0; // FILETIME values
    std::vector<VnaWriterItem> children;
};

struct VnaWriterOptions {
    int version = 4;          // 0 to 4; packing needs 2 or more
    bool compress = true;     // pack each file when that makes it smaller
    uint32_t codePage = 932;  // version 4 only
    bool useFallbackKey = false;
    const char *password = nullptr; // key from a password instead of the built-in fill
};

enum { VNA_KEY_SIZE = 12 };

// The built-in key (no password, or a password) and the fallback key.
void VnaMakeKey(const char *password, uint8_t key[VNA_KEY_SIZE]);
void VnaMakeFallbackKey(uint8_t key[VNA_KEY_SIZE]);
void VnaScramble(uint8_t *data, size_t size, uint64_t position, const uint8_t key[VNA_KEY_SIZE]);

// Whether b leads a double-byte character in charSet (1 Shift-JIS, 2 to 4
// the other double-byte sets).
bool VnaIsLeadByte(uint8_t b, int charSet);

// One LZ block (9-byte header and code stream) of the data.
std::vector<uint8_t> VnaCompress(const uint8_t *data, size_t size);

// Adds a file (or folder, with a trailing separator) by a path such as
// "SUB\\DIR\\name.bin", creating the folders on the way; double-byte
// characters (lead bytes of charSet, 1 Shift-JIS) are never split. Returns the item.
VnaWriterItem &VnaAddPath(VnaWriterItem &root, const std::string &path, const std::vector<uint8_t> &data,
                          int charSet = 1);

// The whole archive, scrambled. 0 on success, -1 for a bad option or tree.
int VnaWriteArchive(const VnaWriterItem &root, const VnaWriterOptions &options, std::vector<uint8_t> &out);

} // namespace Vornel
