// vnoggpage: changes an Ogg file page by page, recomputing each checksum.
//   vnoggpage <in> <out> swap-bos          the first two pages trade places
//   vnoggpage <in> <out> cut-headers       keep pages up to the one that
//                                          completes the Theora headers
//   vnoggpage <in> <out> theora-size W H   coded size in macroblocks
//   vnoggpage <in> <out> theora-rate N D   frame-rate fraction
//   vnoggpage <in> <out> flip SEED COUNT   flip bytes of page bodies
//   vnoggpage <in> <out> no-frames         drop the Theora pages after its
//                                          headers (other streams stay)
#include "lib/VnOggPages.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <utility>
#include <vector>

using namespace Vornel;

static void PutBig(std::vector<uint8_t> &b, size_t at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + i] = (uint8_t)(value >> (8 * (bytes - 1 - i)));
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: vnoggpage <in> <out> <operation> [arguments]\n");
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (!in) {
        fprintf(stderr, "vnoggpage: cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<uint8_t> file;
    int c;
    while ((c = fgetc(in)) != EOF)
        file.push_back((uint8_t)c);
    fclose(in);
    std::vector<OggPageBytes> pages = SplitOggPages(file);
    const char *op = argv[3];
    long a = argc > 4 ? strtol(argv[4], nullptr, 0) : 0;
    long b = argc > 5 ? strtol(argv[5], nullptr, 0) : 0;
    int theora = FindTheoraBos(pages);
    if (strcmp(op, "swap-bos") == 0 && pages.size() >= 2) {
        std::swap(pages[0], pages[1]);
    } else if (strcmp(op, "cut-headers") == 0 && FindTheoraHeadersEnd(pages) >= 0) {
        pages.resize((size_t)FindTheoraHeadersEnd(pages) + 1);
    } else if ((strcmp(op, "theora-size") == 0 || strcmp(op, "theora-rate") == 0) && theora >= 0 && argc > 5) {
        // The identification header: 7 bytes of name, 3 of version, then
        // the macroblock counts (16 bits each), the picture size and
        // offset, then the frame-rate fraction (32 bits each), big-endian.
        OggPageBytes &p = pages[(size_t)theora];
        size_t h = p.HeaderSize();
        if (strcmp(op, "theora-size") == 0) {
            PutBig(p.bytes, h + 10, (uint32_t)a, 2);
            PutBig(p.bytes, h + 12, (uint32_t)b, 2);
        } else {
            PutBig(p.bytes, h + 22, (uint32_t)a, 4);
            PutBig(p.bytes, h + 26, (uint32_t)b, 4);
        }
    } else if (strcmp(op, "no-frames") == 0 && FindTheoraHeadersEnd(pages) >= 0) {
        int end = FindTheoraHeadersEnd(pages);
        uint32_t serial = pages[(size_t)theora].Serial();
        std::vector<OggPageBytes> kept;
        for (size_t i = 0; i < pages.size(); ++i)
            if ((int)i <= end || pages[i].Serial() != serial)
                kept.push_back(pages[i]);
        pages.swap(kept);
    } else if (strcmp(op, "flip") == 0 && argc > 5) {
        FlipOggBodyBytes(pages, (uint32_t)a, (int)b);
    } else {
        fprintf(stderr, "vnoggpage: cannot %s %s\n", op, argv[1]);
        return 2;
    }
    std::vector<uint8_t> out = JoinOggPages(pages);
    FILE *o = fopen(argv[2], "wb");
    if (!o || fwrite(out.data(), 1, out.size(), o) != out.size() || fclose(o) != 0) {
        fprintf(stderr, "vnoggpage: cannot write %s\n", argv[2]);
        return 2;
    }
    return 0;
}
