// vnshaderpack: writes the C++ source that embeds the engine's shader pack.
//   vnshaderpack <out.cpp>
// The output depends on nothing but this tool's source, so every run gives
// the same bytes.
#include "lib/VnShaderPackBuilder.h"

#include <cstdio>
#include <fstream>
#include <string>

using namespace Vornel;

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vnshaderpack <out.cpp>\n");
        return 2;
    }
    std::string error;
    const std::vector<uint8_t> image = BuildShaderPackImage(&error);
    if (image.empty()) {
        std::fprintf(stderr, "vnshaderpack: %s\n", error.c_str());
        return 1;
    }
    // Written beside and renamed, so an interrupted run leaves no half file.
    const std::string path = argv[1], temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary);
        out << ShaderPackImageSource(image);
        if (!out) {
            std::fprintf(stderr, "vnshaderpack: cannot write %s\n", temp.c_str());
            return 1;
        }
    }
    std::remove(path.c_str());
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "vnshaderpack: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
