// Blend, product and tone tables shared by every software kernel.
#include "softrender/VnSoftRender.h"
#include "softrender/VnRasterInternal.h"

namespace Vornel {

int32_t SignedProductTable255[256][512];
int32_t ProductTable255[256][256];
uint8_t Lerp6Table[64][64][64];
uint8_t BlendImageToneTable[256];

int BuildMemImageTables()
{
    for (int p = 0; p < 256; p++) {
        // C++ division truncates toward zero, which is what the 16-bit blends expect.
        for (int d = -255; d <= 255; d++)
            SignedProductTable255[p][SIGNED_PRODUCT_ZERO + d] = p * d / 255;
        for (int b = 0; b < 256; b++)
            ProductTable255[p][b] = p * b / 255;
    }
    for (int i = 0; i < 64; i++)
        for (int j = 0; j < 64; j++)
            for (int k = 0; k < 64; k++)
                Lerp6Table[i][j][k] = (uint8_t)((i * j + (63 - i) * k) / 63);
    return 0;
}

void BuildBlendImageToneTable(int border, int range)
{
    const int r1 = range + 1;
    const int q = 65536 / r1;
    const int t = ((q + 256) * border) / 256;
    const int c = 256 - t;
    for (int i = 0; i < 256; i++) {
        int v = i * 256 / r1 + c;
        BlendImageToneTable[i] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

} // namespace Vornel
