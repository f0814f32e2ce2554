// Texture tile sizes, the nominal pixel format of each device format index,
// the descriptors of the Direct3D colour formats, and colour values.
#include "graphics/VnGraphicsInternal.h"

namespace Vornel {

namespace {

// Bits per pixel and channel masks, passed to SetupFormatFromMasks.
struct MaskRow {
    int32_t Bits;
    uint32_t Red, Green, Blue, Alpha;
};

// The nominal format of each device format index, named by the Direct3D
// format whose masks it has.
const D3DFORMAT NOMINAL_FORMATS[FORMAT_INDEX_COUNT] = {
    D3DFMT_R5G6B5,   D3DFMT_X8R8G8B8, // colour
    D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, // alpha
    D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, // alpha test
    // DXT1 to DXT5: the masks of index 3
    D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8,
    D3DFMT_R5G6B5,   D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, // drawable
};

struct D3DFormatRow {
    D3DFORMAT Format;
    MaskRow Masks;
};

// Looked up by linear search on Format. A format that is not listed gets null.
const D3DFormatRow D3D_FORMAT_ROWS[] = {
    {D3DFMT_R8G8B8, {24, 0xFF0000, 0xFF00, 0xFF, 0}},
    {D3DFMT_A8R8G8B8, {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
    {D3DFMT_X8R8G8B8, {32, 0xFF0000, 0xFF00, 0xFF, 0}},
    {D3DFMT_R5G6B5, {16, 0xF800, 0x07E0, 0x001F, 0}},
    {D3DFMT_X1R5G5B5, {16, 0x7C00, 0x03E0, 0x001F, 0}},
    {D3DFMT_A1R5G5B5, {16, 0x7C00, 0x03E0, 0x001F, 0x8000}},
    {D3DFMT_A4R4G4B4, {16, 0x0F00, 0x00F0, 0x000F, 0xF000}},
    {D3DFMT_R3G3B2, {8, 0xE0, 0x1C, 0x03, 0}},
    {D3DFMT_A8R3G3B2, {16, 0xE0, 0x1C, 0x03, 0xFF00}},
    {D3DFMT_X4R4G4B4, {16, 0x0F00, 0x00F0, 0x000F, 0}},
    {D3DFMT_A2B10G10R10, {32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000}},
    {D3DFMT_A8B8G8R8, {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
    {D3DFMT_X8B8G8R8, {32, 0xFF, 0xFF00, 0xFF0000, 0}},
    {D3DFMT_A2R10G10B10, {32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}},
};
const int D3D_FORMAT_COUNT = (int)(sizeof(D3D_FORMAT_ROWS) / sizeof(D3D_FORMAT_ROWS[0]));

// Both tables are filled on first request; the flags record that they have been built.
PixelFormatInfo g_NominalFormats[FORMAT_INDEX_COUNT];
PixelFormatInfo g_D3DFormats[D3D_FORMAT_COUNT];
bool g_NominalBuilt, g_D3DBuilt;

void FillFromRow(PixelFormatInfo *format, const MaskRow &row)
{
    SetupFormatFromMasks(format, row.Bits, row.Red, row.Green, row.Blue, row.Alpha);
}

// Every nominal format is in D3D_FORMAT_ROWS, so each copy has a source. The DXT slots then get
// depth 4 for DXT1 and 8 for the others, and dxtCode 1 to 5.
void BuildNominalFormats()
{
    for (int i = 0; i < FORMAT_INDEX_COUNT; ++i)
        g_NominalFormats[i] = *GetPixelFormatForD3DFormat(NOMINAL_FORMATS[i]);
    for (int i = FORMAT_SLOT_DXT1; i <= FORMAT_SLOT_DXT5; ++i) {
        g_NominalFormats[i].depth = i == FORMAT_SLOT_DXT1 ? 4 : 8;
        g_NominalFormats[i].dxtCode = (uint32_t)(i - FORMAT_SLOT_DXT1 + 1);
    }
    g_NominalBuilt = true;
}

// The tile limits: the program's maximum when set, else the device's.
int TileMaximum()
{
    uint32_t program = g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_PROGRAM_MAX_TEXTURE];
    return program != 0 ? (int)program : g_GraphicsDevice.MaxTextureSize;
}

// Returns -1 when the array has no room, otherwise a count of 1.
int OneTile(int32_t *tiles, int capacity, int size)
{
    if (capacity < 1)
        return -1;
    tiles[0] = size;
    return 1;
}

int ColorFormatIsSixteenBit() { return g_ScreenSettings.ColorBits == 16; }

// The pixel format colour values are packed in, chosen on every call.
const PixelFormatInfo *ColorValueFormat()
{
    const int sixteen = ColorFormatIsSixteenBit();
    if (g_ScreenSettings.Direct3DInUse)
        return GetPixelFormatForD3DFormat(sixteen ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8);
    return GetMemImagePixelFormat(sixteen ? MEMIMG_KIND_RGB565 : MEMIMG_KIND_RGB32, 0, 0);
}

// Keeps the top bits of an 8-bit value: value 200 with 5 bits and shift 11 gives 25 << 11 =
// 0xC800.
uint32_t PackChannel(int value, int bits, int shift)
{
    if (bits == 0)
        return 0;
    return ((uint32_t)(value & 0xFF) >> (8 - bits)) << shift;
}

int UnpackChannel(uint32_t color, uint32_t mask, int shift, int bits)
{
    if (bits == 0)
        return 0;
    const uint32_t v = (color & mask) >> shift;
    // Scales the field to 0..255 as v*255/(2^bits-1): for 5 bits, 31 gives 255 and 25 gives
    // 6375/31 = 205.
    return (int)((v * 256 - v) / ((1u << bits) - 1));
}

} // namespace

// Sizes of 8 or less get one 8-wide tile. t starts at the largest power step at or below size.
// With maximum 256, size 300 and no program maximum, the loop gives 256, 32, 8, 8, and the equal
// trailing pair merges into 256, 32, 16. With maximum 1024, the same size is one 512 tile when
// size is below the screen width. Returns -1 if capacity runs out.
int SplitTextureTileSizes(int size, int32_t *tiles, int capacity, int single)
{
    if (size <= 8)
        return OneTile(tiles, capacity, 8);
    const int maximum = TileMaximum();
    int t = maximum;
    while (t > size && t > 8)
        t /= 2;
    const bool tilingOff = g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_TILING_OFF] != 0 || single == 1;
    const bool noProgramMax = g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_PROGRAM_MAX_TEXTURE] == 0;
    if (2 * t <= maximum) {
        if (tilingOff || (noProgramMax && size < g_ScreenSettings.ScreenWidth))
            return OneTile(tiles, capacity, size > t ? 2 * t : t);
    }
    int count = 0;
    int remaining = size;
    for (;;) {
        if (count >= capacity)
            return -1;
        tiles[count] = t;
        remaining -= t;
        if (remaining <= 0)
            break;
        // A remainder over three quarters of a tile turns the last tile into a double-size tile
        // that covers it.
        if (remaining > 3 * t / 4 && t < maximum) {
            tiles[count] = 2 * t;
            break;
        }
        if (t > remaining) {
            while (t > remaining && t > 8)
                t /= 2;
        }
        ++count;
    }
    ++count;
    // Two equal trailing tiles merge into one of twice the size when that stays within the
    // maximum.
    if (count >= 2 && tiles[count - 1] == tiles[count - 2] && 2 * tiles[count - 1] <= maximum) {
        tiles[count - 2] *= 2;
        --count;
    }
    return count;
}

// Out-of-range indexes give null. The table is built on first use.
const PixelFormatInfo *GetPixelFormatRecord(int formatIndex)
{
    if (formatIndex < 0 || formatIndex >= FORMAT_INDEX_COUNT)
        return nullptr;
    if (!g_NominalBuilt)
        BuildNominalFormats();
    return &g_NominalFormats[formatIndex];
}

// DXT kinds 1 to 5 map to the DXT slots, above 5 give -1, and zero or less take the non-DXT path.
// Each 32-bit slot directly follows its 16-bit one. A drawable with alpha or alpha test always
// gets the 32-bit alpha slot, whatever bits32 says.
int GetDeviceFormatIndex(int dxtKind, int alpha, int alphaTest, int bits32, int drawable)
{
    if (dxtKind > 5)
        return -1;
    if (dxtKind >= 1)
        return FORMAT_SLOT_DXT1 + dxtKind - 1;
    const int w = bits32 ? 1 : 0;
    if (drawable)
        return (alpha == 1 || alphaTest == 1) ? FORMAT_SLOT_DRAWABLE_ALPHA32 : FORMAT_SLOT_DRAWABLE16 + w;
    if (alpha)
        return FORMAT_SLOT_ALPHA16 + w;
    if (alphaTest)
        return FORMAT_SLOT_ALPHATEST16 + w;
    return w;
}

const PixelFormatInfo *FindPixelFormatRecord(int alpha, int alphaTest, int bits32, int drawable)
{
    return GetPixelFormatRecord(GetDeviceFormatIndex(0, alpha, alphaTest, bits32, drawable));
}

const PixelFormatInfo *GetPixelFormatForD3DFormat(D3DFORMAT format)
{
    if (!g_D3DBuilt) {
        for (int i = 0; i < D3D_FORMAT_COUNT; ++i)
            FillFromRow(&g_D3DFormats[i], D3D_FORMAT_ROWS[i].Masks);
        g_D3DBuilt = true;
    }
    for (int i = 0; i < D3D_FORMAT_COUNT; ++i)
        if (D3D_FORMAT_ROWS[i].Format == format)
            return &g_D3DFormats[i];
    return nullptr;
}

namespace {

// A device buffer through the given creation call; null without a device.
template <class Buffer, class Create> Buffer *CreateDeviceBuffer(Create create)
{
    Buffer *buffer = nullptr;
    // A failed creation gives null; the HRESULT is dropped.
    if (g_GraphicsDevice.Device == nullptr || FAILED(create(g_GraphicsDevice.Device, &buffer)))
        return nullptr;
    return buffer;
}

} // namespace

IDirect3DVertexBuffer9 *CreateDeviceVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
{
    return CreateDeviceBuffer<IDirect3DVertexBuffer9>([&](IDirect3DDevice9 *device, IDirect3DVertexBuffer9 **out) {
        return device->CreateVertexBuffer(length, usage, fvf, pool, out, nullptr);
    });
}

IDirect3DIndexBuffer9 *CreateDeviceIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
{
    return CreateDeviceBuffer<IDirect3DIndexBuffer9>([&](IDirect3DDevice9 *device, IDirect3DIndexBuffer9 **out) {
        return device->CreateIndexBuffer(length, usage, format, pool, out, nullptr);
    });
}

// Channels are packed into the current screen format plus its unused mask. In 16-bit mode, red 255
// puts 31 << 11, which is 0xF800, in the red field.
uint32_t ColorFromRgb(int red, int green, int blue)
{
    const PixelFormatInfo *f = ColorValueFormat();
    return PackChannel(red, f->redBits, f->redShift) + PackChannel(green, f->greenBits, f->greenShift) +
           PackChannel(blue, f->blueBits, f->blueShift) + f->unusedMask;
}

int RgbFromColor(uint32_t color, int *red, int *green, int *blue)
{
    const PixelFormatInfo *f = ColorValueFormat();
    // Null outputs are skipped, and a channel with 0 bits reads as 0.
    if (red)
        *red = UnpackChannel(color, f->redMask, f->redShift, f->redBits);
    if (green)
        *green = UnpackChannel(color, f->greenMask, f->greenShift, f->greenBits);
    if (blue)
        *blue = UnpackChannel(color, f->blueMask, f->blueShift, f->blueBits);
    return 0;
}

} // namespace Vornel
