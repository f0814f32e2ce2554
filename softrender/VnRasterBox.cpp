// Filled boxes through the draw state, and the raw rectangle store.
#include "softrender/VnRasterInternal.h"

namespace Vornel {

namespace {

// Mode 0 rows: 16-bit targets store pixel pairs as one doubled 32-bit word.
template <class PF> void StoreCopyRow(uint8_t *at, int width, uint32_t colour)
{
    // For 2-byte pixels a pair is stored as one 32-bit word. For example, a width of 5 writes 2
    // words (4 pixels) and then 1 single pixel.
    if (PF::BYTES == 2) {
        // The low 16 bits are repeated in the high half, so 0xF800 becomes 0xF800F800 and both
        // pixels of the pair get the colour.
        const uint32_t pair = (colour & 0xFFFF) | (colour << 16);
        for (int i = 0; i < width / 2; i++, at += 4)
            StorePixel<uint32_t>(at, pair);
        // An odd width leaves one pixel after the pairs. `at` already points at it, because each
        // pair advanced it by 4 bytes.
        if (width & 1)
            StorePixel<uint16_t>(at, (uint16_t)colour);
    } else {
        // Other formats reaching here take 4 bytes per pixel, so each pixel is one 32-bit store.
        for (int i = 0; i < width; i++, at += 4)
            StorePixel<uint32_t>(at, colour);
    }
}

template <class Op> void FillBoxRows(const Op &op, uint8_t *row, ptrdiff_t pitch, int width, int height)
{
    typedef typename Op::Format PF;
    for (int y = 0; y < height; y++, row += pitch) {
        // IS_COPY is a compile-time constant of the operation type. A copy ignores the target
        // pixel, so `op(0)` yields the fill colour once per row. Every other mode must read and
        // rewrite each pixel.
        if (Op::IS_COPY) {
            StoreCopyRow<PF>(row, width, op(0));
        } else {
            uint8_t *at = row;
            for (int x = 0; x < width; x++, at += PF::BYTES)
                ApplyAt(op, at);
        }
    }
}

// Writes one raw value into every pixel of the block, with no bright colour or blend mode applied.
template <class W> void StoreValueRows(uint8_t *row, ptrdiff_t pitch, int width, int height, W value)
{
    for (int y = 0; y < height; y++, row += pitch)
        for (int x = 0; x < width; x++)
            StorePixel<W>(row + (ptrdiff_t)x * sizeof(W), value);
}

} // namespace

// A null rect fills the whole image, cut to the draw area.
void RasterFilledBox(MEMIMG *target, const int32_t *rect, uint32_t color)
{
    const MemImageBody *body = target->Body;
    // Palette and alpha targets are left untouched.
    if (body->PaletteFlag || body->AlphaFlag)
        return;
    RECT box = {0, 0, target->Width, target->Height};
    if (rect) {
        // The corners may come in either order. For example, {10,5,2,8} becomes left 2, right 10,
        // top 5, bottom 8. The larger coordinate is exclusive, so that box is 8 by 3 pixels.
        box.left = rect[0] < rect[2] ? rect[0] : rect[2];
        box.right = rect[0] < rect[2] ? rect[2] : rect[0];
        box.top = rect[1] < rect[3] ? rect[1] : rect[3];
        box.bottom = rect[1] < rect[3] ? rect[3] : rect[1];
    }
    const RECT clip = DrawAreaWithin(target);
    IntersectRectInPlace(&box, &clip);
    const int width = (int)(box.right - box.left), height = (int)(box.bottom - box.top);
    // A box that lies wholly outside the draw area, or has a zero side, draws nothing.
    if (width <= 0 || height <= 0)
        return;
    const int bytes = MemImageBytesPerPixel(target);
    uint8_t *row = MemImagePixelAt(target, (int)box.left, (int)box.top, bytes);
    // The blend mode and the target kind choose the per-pixel operation. DispatchPrimitive may
    // skip the draw entirely.
    DispatchPrimitive(body->Kind, color, [&](const auto &op) { FillBoxRows(op, row, body->Pitch, width, height); });
}

// The rect is used as given, right and bottom exclusive, and only cut to the image, not to the
// draw area. A reversed rect gives a non-positive side and stores nothing.
void FillMemImageRectangle(MEMIMG *image, const RECT *rect, uint32_t value)
{
    RECT box = {0, 0, image->Width, image->Height};
    if (rect) {
        const RECT whole = box;
        box = *rect;
        IntersectRectInPlace(&box, &whole);
    }
    const int width = (int)(box.right - box.left), height = (int)(box.bottom - box.top);
    if (width <= 0 || height <= 0)
        return;
    const int bytes = MemImageBytesPerPixel(image);
    uint8_t *row = MemImagePixelAt(image, (int)box.left, (int)box.top, bytes);
    const ptrdiff_t pitch = image->Body->Pitch;
    // The value is truncated to the pixel width. Pixel sizes other than 1, 2 or 4 bytes store
    // nothing.
    if (bytes == 1)
        StoreValueRows<uint8_t>(row, pitch, width, height, (uint8_t)value);
    else if (bytes == 2)
        StoreValueRows<uint16_t>(row, pitch, width, height, (uint16_t)value);
    else if (bytes == 4)
        StoreValueRows<uint32_t>(row, pitch, width, height, value);
}

} // namespace Vornel
