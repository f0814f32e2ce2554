// Filling a memory image from a base image, with the premultiplied second
// plane and the transparent-run table of the run blit path.
#include "softrender/VnRasterInternal.h"

namespace Vornel {

namespace {

// These values index RUN_CODE_BASE, so their order must match it.
enum PixelClass { CLASS_TRANSPARENT = 0, CLASS_OPAQUE = 1, CLASS_PARTIAL = 2 };

// A run of n pixels of one class is stored as base + n - 1. For example, five opaque pixels give
// MEMIMG_RUN_OPAQUE + 4.
const uint8_t RUN_CODE_BASE[3] = {MEMIMG_RUN_TRANSPARENT, MEMIMG_RUN_OPAQUE, MEMIMG_RUN_PARTIAL};

inline int ClassOfAlpha(uint8_t a)
{
    return a == 0 ? CLASS_TRANSPARENT : a == 255 ? CLASS_OPAQUE : CLASS_PARTIAL;
}

// Pixel class of the pixel at `at` for this body.
int ClassifyPixel(const MemImageBody *body, const uint8_t *at)
{
    // A palette index is compared with the key, so palette images are never partial. Alpha bodies
    // read their alpha byte at offset 2 for kind 0 and at offset 3 for kind 1. Other bodies
    // compare the whole pixel word with the key.
    if (body->PaletteFlag)
        return at[0] == body->ColorKey ? CLASS_TRANSPARENT : CLASS_OPAQUE;
    if (body->AlphaFlag)
        return ClassOfAlpha(at[body->Kind == MEMIMG_KIND_RGB565 ? 2 : 3]);
    const uint32_t value =
        body->Kind == MEMIMG_KIND_RGB565 ? LoadPixel<uint16_t>(at) : LoadPixel<uint32_t>(at);
    return value == body->ColorKey ? CLASS_TRANSPARENT : CLASS_OPAQUE;
}

// Rows of run codes, one after another; each row ends with MEMIMG_RUN_END.
void BuildRunTable(const MEMIMG *view)
{
    // Scans each row left to right, extending a run while the class stays the same and the run is
    // below MEMIMG_RUN_MAX. For example, a row of T T O gives two codes and then the end byte.
    const MemImageBody *body = view->Body;
    const int bytes = MemImageBytesPerPixel(view);
    uint8_t *out = body->RunTable;
    const uint8_t *row = view->Pixels;
    for (int y = 0; y < view->Height; y++, row += body->Pitch) {
        int x = 0;
        while (x < view->Width) {
            const int cls = ClassifyPixel(body, row + (ptrdiff_t)x * bytes);
            int run = 1;
            while (x + run < view->Width && run < MEMIMG_RUN_MAX &&
                   ClassifyPixel(body, row + (ptrdiff_t)(x + run) * bytes) == cls)
                run++;
            *out++ = (uint8_t)(RUN_CODE_BASE[cls] + run - 1);
            x += run;
        }
        *out++ = MEMIMG_RUN_END;
    }
}

// Each field is multiplied by the alpha, shifted down 8 bits and masked back into place. For
// example, alpha 128 turns red 31 into 15.
uint32_t PremultiplyRgb565(uint32_t c, uint32_t a)
{
    return (((c & 0xF800) * a) >> 8 & 0xF800) | (((c & 0x07E0) * a) >> 8 & 0x07E0) |
           (((c & 0x001F) * a) >> 8 & 0x001F);
}

// Second-plane pixels are 4 bytes at the image's pitch. Kind 0 keeps the premultiplied word, alpha
// at byte 2 and 0 at byte 3. Kind 1 scales bytes 0 to 2 by alpha / 256 and keeps alpha at byte 3.
void FillSecondPlane(const MEMIMG *view)
{
    const MemImageBody *body = view->Body;
    const uint8_t *srcRow = view->Pixels;
    uint8_t *dstRow = view->SecondPlane;
    for (int y = 0; y < view->Height; y++, srcRow += body->Pitch, dstRow += body->Pitch) {
        for (int x = 0; x < view->Width; x++) {
            const uint8_t *s = srcRow + x * 4;
            uint8_t *d = dstRow + x * 4;
            if (body->Kind == MEMIMG_KIND_RGB565) {
                const uint32_t a = s[2];
                StorePixel<uint16_t>(d, (uint16_t)PremultiplyRgb565(LoadPixel<uint16_t>(s), a));
                d[2] = (uint8_t)a;
                d[3] = 0;
            } else {
                const uint32_t a = s[3];
                for (int c = 0; c < 3; c++)
                    d[c] = (uint8_t)((s[c] * a) >> 8);
                d[3] = (uint8_t)a;
            }
        }
    }
}

// Copies the base image's palette into the body, then into its second half.
void CopyPaletteToBody(const BASEIMAGE *colorImage, MemImageBody *body)
{
    // All 256 entries are converted whatever PaletteCount is: kind 0 yields 512 bytes of 5-6-5
    // words and other kinds yield 1024 bytes of 0x00RRGGBB.
    const PaletteEntry *src = colorImage->format.palette;
    int bytes;
    if (body->Kind == MEMIMG_KIND_RGB565) {
        for (int i = 0; i < 256; i++) {
            const uint16_t word =
                (uint16_t)(((src[i].red >> 3) << 11) | ((src[i].green >> 2) << 5) | (src[i].blue >> 3));
            StorePixel<uint16_t>(body->PaletteBlock + i * 2, word);
        }
        bytes = 512;
    } else {
        for (int i = 0; i < 256; i++) {
            const uint32_t entry = ((uint32_t)src[i].red << 16) | ((uint32_t)src[i].green << 8) | src[i].blue;
            StorePixel<uint32_t>(body->PaletteBlock + i * 4, entry);
        }
        bytes = 1024;
    }
    memcpy(body->PaletteCopy, body->PaletteBlock, bytes);
}

// The converter reads a key as 0x00RRGGBB. Kind-0 bodies keep theirs as a
// 5-6-5 word, so it is widened first (bits replicated: 31 gives 255).
uint32_t KeyForConverter(const MemImageBody *body)
{
    if (body->Kind != MEMIMG_KIND_RGB565 || body->PaletteFlag)
        return body->ColorKey;
    const uint32_t k = body->ColorKey;
    // For example, green 32 widens to 130, because (32 << 2) | (32 >> 4) is 128 | 2.
    const uint32_t r = (k >> 11) & 31, g = (k >> 5) & 63, b = k & 31;
    return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

// This is false for a region shared from a larger image: its pointer or size differs from the
// body's.
bool CoversWholeBody(const MEMIMG *view)
{
    const MemImageBody *body = view->Body;
    return view->Pixels == body->Pixels && view->Width == body->Width && view->Height == body->Height;
}

} // namespace

int FillMemImageFromBaseImage(BASEIMAGE *colorImage, BASEIMAGE *alphaImage, MEMIMG *view, int32_t srcX,
                              int32_t srcY, int32_t width, int32_t height, int32_t dstX, int32_t dstY,
                              int transparency)
{
    // The converter reads plain pixels only.
    if (DecodeDxtBaseImage(colorImage) < 0 || (alphaImage && DecodeDxtBaseImage(alphaImage) < 0))
        return -1;
    MemImageBody *body = view->Body;
    const int32_t rect[4] = {srcX, srcY, srcX + width, srcY + height};
    if (body->Kind == MEMIMG_KIND_ALPHA8 || body->Kind == MEMIMG_KIND_DEPTH16) {
        // Single-channel images take the source's red channel.
        ConvertPixelsBetweenFormats(view->Pixels, body->Pitch, body->Format, colorImage->pixels, colorImage->pitch,
                                    &colorImage->format, nullptr, 0, nullptr, dstX, dstY, rect, 0, 0, 0, 0, 1, 1,
                                    0, 0);
    } else if (alphaImage) {
        // Alpha comes from the second image; the key and transparency flag are passed as well.
        const int result = ConvertPixelsBetweenFormats(
            view->Pixels, body->Pitch, body->Format, colorImage->pixels, colorImage->pitch, &colorImage->format,
            alphaImage->pixels, alphaImage->pitch, &alphaImage->format, dstX, dstY, rect, 0, transparency,
            KeyForConverter(body), 0, 0, 0, 0, 0);
        if (result < 0)
            return result;
    } else {
        const int result = ConvertPixelsBetweenFormats(
            view->Pixels, body->Pitch, body->Format, colorImage->pixels, colorImage->pitch, &colorImage->format,
            nullptr, 0, nullptr, dstX, dstY, rect, 0, transparency, KeyForConverter(body), 0, 0, 0, 0, 0);
        if (result < 0)
            return result;
        if (body->PaletteFlag)
            body->PaletteCount = result + 1;
    }

    if (body->PaletteFlag)
        CopyPaletteToBody(colorImage, body);

    // Both flags are cleared before the checks, so a partial, shared-region or single-channel fill
    // leaves them stale instead of describing old pixels.
    body->SecondPlaneFilled = 0;
    body->RunTableValid = 0;
    // The table and plane are rebuilt only when the fill spans the whole body of a colour kind
    // that has a run table. dstX and dstY are not tested here.
    if (width != view->Width || height != view->Height || width <= 0 || height <= 0 || !CoversWholeBody(view) ||
        body->Kind > MEMIMG_KIND_RGB32 || !body->RunTable)
        return 0;

    body->RunTableValid = 1;
    // The second plane exists only for alpha bodies set up with extra planes, so other bodies keep
    // SecondPlaneFilled at 0.
    if (body->AlphaFlag && body->SecondPlane) {
        body->SecondPlaneFilled = 1;
        FillSecondPlane(view);
    }
    BuildRunTable(view);
    return 0;
}

} // namespace Vornel
