// Text on the software path: straight into the draw target when nothing
// blends, else staged in a work image and blitted; and the glyph writer
// that composites one cached glyph into a memory image.
#include "font/VnFontInternal.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

namespace Vornel {

namespace {

// Colour channels of a screen value: 5-6-5 or 8-8-8.
template <int Bits> struct ChannelLayout;
template <> struct ChannelLayout<16> {
    static constexpr int Shift[3] = {11, 5, 0};
    static constexpr uint32_t Mask[3] = {31, 63, 31};
    static constexpr int AlphaShift = 20; // byte 2, upper nibble
    static constexpr uint32_t FullAlpha = 0xFFu << 16;
};
template <> struct ChannelLayout<32> {
    static constexpr int Shift[3] = {16, 8, 0};
    static constexpr uint32_t Mask[3] = {255, 255, 255};
    static constexpr int AlphaShift = 28;
    static constexpr uint32_t FullAlpha = 0xFFu << 24;
};

// Edge-to-text mix of a partly covered pixel with an edge around it.
template <int Bits> uint32_t MixChannels(uint32_t text, uint32_t edge, int weight)
{
    using L = ChannelLayout<Bits>;
    uint32_t out = 0;
    for (int i = 0; i < 3; ++i) {
        const int ct = (int)((text >> L::Shift[i]) & L::Mask[i]), ce = (int)((edge >> L::Shift[i]) & L::Mask[i]);
        const int c = ce + (((ct - ce) * weight) >> 8); // arithmetic shift: floor
        out |= ((uint32_t)c & L::Mask[i]) << L::Shift[i];
    }
    return out;
}

inline void Store(uint8_t *p, uint32_t value, int bytes) { memcpy(p, &value, (size_t)bytes); }

// The cell value of glyph pixel (gx, gy).
inline int CellValue(const SoftGlyph &g, int gx, int gy)
{
    const uint8_t *row = g.Cell + (ptrdiff_t)gy * g.Pitch;
    if (g.FontType == FONTTYPE_PLAIN)
        return (row[gx >> 3] >> (7 - (gx & 7))) & 1;
    return row[gx];
}

// One pixel by the font type's rule. Returns false for a skipped pixel.
template <int Bits> bool WritePixel(uint8_t *p, int type, int v, uint32_t text, uint32_t edge, int bytes)
{
    switch (type) {
    case FONTTYPE_PLAIN:
        if (!v)
            return false;
        Store(p, text, bytes);
        return true;
    case FONTTYPE_EDGE:
        if (v != 1 && v != 2)
            return false;
        Store(p, v == 1 ? text : edge, bytes);
        return true;
    default:
        break;
    }
    if constexpr (Bits == 8) {
        return true; // antialiased glyphs never meet an 8-bit target: nothing written
    } else {
        using L = ChannelLayout<Bits>;
        if (type == FONTTYPE_ANTIALIAS) {
            if (v == 0)
                return false;
            Store(p, text | (uint32_t)v << L::AlphaShift, 4);
            return true;
        }
        const int g = v & 0x0F, e = v >> 4;
        if (g == 15) {
            Store(p, text | L::FullAlpha, 4);
        } else if (g >= 1) {
            const int alpha = g * 16 + e * (15 - g);
            const uint32_t mixed = MixChannels<Bits>(text, edge, g * 4096 / alpha);
            if (Bits == 16) {
                Store(p, mixed, 2);
                p[2] = (uint8_t)alpha;
            } else {
                Store(p, (uint32_t)alpha << 24 | mixed, 4);
            }
        } else if (e > 0) {
            Store(p, edge | (uint32_t)e << L::AlphaShift, 4);
        } else {
            return false;
        }
        return true;
    }
}

template <int Bits>
void WriteGlyphBox(MEMIMG *target, const RECT &box, const RECT &area, int vertical, int transparent,
                   const SoftGlyph &g, uint32_t text, uint32_t edge)
{
    const int bytes = Bits == 8 ? 1 : Bits == 32 ? 4 : (g.FontType & FONTTYPE_ANTIALIAS) ? 4 : 2;
    const int32_t pitch = target->Body->Pitch;
    for (int ty = area.top; ty < area.bottom; ++ty) {
        uint8_t *row = target->Pixels + (ptrdiff_t)ty * pitch;
        for (int tx = area.left; tx < area.right; ++tx) {
            const int gx = vertical ? ty - box.top : tx - box.left;
            const int gy = vertical ? box.right - 1 - tx : ty - box.top;
            uint8_t *p = row + (ptrdiff_t)tx * bytes;
            if (!WritePixel<Bits>(p, g.FontType, CellValue(g, gx, gy), text, edge, bytes) && !transparent)
                memset(p, 0, (size_t)bytes);
        }
    }
}

void SetDrawArea(const RECT &area)
{
    DrawSettings &d = g_DrawSettings;
    d.DrawArea = area;
    d.DrawAreaF[0] = (float)area.left;
    d.DrawAreaF[1] = (float)area.top;
    d.DrawAreaF[2] = (float)area.right;
    d.DrawAreaF[3] = (float)area.bottom;
}

void SetBright(uint32_t bright)
{
    SetBrightRgb((int)(bright >> 16) & 0xFF, (int)(bright >> 8) & 0xFF, (int)bright & 0xFF);
}

// Stages the text in a work image with its top-left at (ox, oy), inside
// limit (work-image coordinates): the key, the fill (widened by extra
// pixels right and below) and the glyphs. Returns the work image.
MEMIMG *StageText(const char *text, uint32_t color, FontHandle font, uint32_t edgeColor, int vertical, int ox,
                  int oy, const RECT &limit, int extra, RECT *workArea)
{
    const FontRecord *r = LookupFontRecord(font);
    int32_t size[2] = {0, 0};
    LayoutAndPaintText(0, 0, 0, 0, 1.0, 1.0, text, color, nullptr, nullptr, 0, font, edgeColor, -1, vertical, size);
    const bool aa = (r->Type & FONTTYPE_ANTIALIAS) != 0;
    SoftwareScreens &ss = g_SoftwareScreens;
    MEMIMG *work = aa ? &ss.WorkAlpha : &ss.Work;
    const RECT screen = {0, 0, ss.Screen.Width, ss.Screen.Height};
    RECT area = {ox, oy, (int32_t)((int64_t)ox + size[0]), (int32_t)((int64_t)oy + size[1])};
    IntersectRectInPlace(&area, &screen);
    IntersectRectInPlace(&area, &limit);
    *workArea = area;
    SetDrawArea(area);
    uint32_t key = 0;
    if (!aa) {
        // Within the pixel's width, so that a 16-bit key wraps to 0.
        const uint32_t mask = work->Body->Format->bytesPerPixel >= 4 ? 0xFFFFFFFFu : 0xFFFFu;
        const uint32_t t = PrepareTextColor(color).Value, e = PrepareTextColor(edgeColor).Value;
        key = work->Body->ColorKey & mask;
        while (key == t || key == e)
            key = (key + 1) & mask;
    }
    work->Body->ColorKey = key;
    RECT fill = {area.left, area.top, area.right + extra, area.bottom + extra};
    IntersectRectInPlace(&fill, &screen);
    if (fill.right > fill.left && fill.bottom > fill.top)
        FillMemImageRectangle(work, &fill, key);
    LayoutAndPaintText(1, ox, oy, 0, 1.0, 1.0, text, color, work, &area, 1, font, edgeColor, -1, vertical, nullptr);
    return work;
}

// The blend image as the blit reads it beside a work image whose (0, 0) is
// pixel (dx, dy) of the text: still aligned with the text. False when none
// of it is left.
bool BlendBesideWork(const MEMIMG *blend, int dx, int dy, MEMIMG *view)
{
    *view = *blend;
    if (dx >= blend->Width || dy >= blend->Height)
        return false;
    view->Pixels += (ptrdiff_t)dy * blend->Body->Pitch + dx; // one byte a pixel
    view->SecondPlane = nullptr;
    view->Width -= dx;
    view->Height -= dy;
    return true;
}

// v - by (by >= 0), held within 32 bits.
int32_t Shifted(int32_t v, int by)
{
    const int64_t r = (int64_t)v - by;
    return r < INT32_MIN ? INT32_MIN : (int32_t)r;
}

bool SoftwareTextPossible(FontHandle font)
{
    const FontRecord *r = LookupFontRecord(font);
    return r != nullptr && !r->TextureForm && IsMemImageValid(&g_SoftwareScreens.Screen) &&
           g_SoftwareScreens.DrawTarget != nullptr;
}

} // namespace

void WriteSoftwareGlyph(MEMIMG *target, const RECT &box, const RECT &clip, int vertical, int transparent,
                        int screenBits, const SoftGlyph &glyph, uint32_t text, uint32_t edge)
{
    RECT area = box;
    IntersectRectInPlace(&area, &clip);
    const RECT bounds = {0, 0, target->Width, target->Height};
    IntersectRectInPlace(&area, &bounds);
    if (area.right <= area.left || area.bottom <= area.top)
        return;
    switch (screenBits) {
    case 8:
        WriteGlyphBox<8>(target, box, area, vertical, transparent, glyph, text, edge);
        break;
    case 16:
        WriteGlyphBox<16>(target, box, area, vertical, transparent, glyph, text, edge);
        break;
    case 32:
        WriteGlyphBox<32>(target, box, area, vertical, transparent, glyph, text, edge);
        break;
    default:
        break;
    }
}

int PaintTextViaFontSoftware(int x, int y, const char *text, uint32_t color, FontHandle font, uint32_t edgeColor,
                             int vertical)
{
    if (!SoftwareTextPossible(font))
        return 0;
    const FontRecord *r = LookupFontRecord(font);
    DrawSettings &d = g_DrawSettings;
    SoftwareScreens &ss = g_SoftwareScreens;
    const bool aa = (r->Type & FONTTYPE_ANTIALIAS) != 0;
    if (!aa && (d.BlendMode == BLENDMODE_NONE || (d.BlendMode == BLENDMODE_ALPHA && d.BlendParam == 255))) {
        LayoutAndPaintText(1, x, y, 0, 1.0, 1.0, text, color, SoftDrawTarget(), &d.DrawArea, 1, font, edgeColor,
                           -1, vertical, nullptr);
        return 0;
    }
    const RECT saved = d.DrawArea;
    const uint32_t bright = d.BrightColor;
    // Text left of or above the screen goes into the work image at its
    // place on the screen, so that the work image holds what is visible.
    const int ox = x < 0 ? x : 0, oy = y < 0 ? y : 0;
    const int bx = x - ox, by = y - oy; // the work image's origin on the screen
    const RECT limit = {Shifted(saved.left, bx), Shifted(saved.top, by), Shifted(saved.right, bx),
                        Shifted(saved.bottom, by)};
    RECT area;
    MEMIMG *work = StageText(text, color, font, edgeColor, vertical, ox, oy, limit, 0, &area);
    SetBright(BRIGHT_COLOR_WHITE);
    const RECT out = {area.left + bx, area.top + by, area.right + bx, area.bottom + by};
    SetDrawArea(out);
    MEMIMG blendView;
    const MEMIMG *blend = ss.BlendImage;
    bool draw = out.right > out.left && out.bottom > out.top;
    if (draw && blend != nullptr) {
        draw = BlendBesideWork(blend, -ox, -oy, &blendView);
        blend = &blendView;
    }
    if (draw)
        RasterBlitImage(SoftDrawTarget(), work, bx, by, 1, blend);
    SetDrawArea(saved);
    SetBright(bright);
    return 0;
}

int PaintScaledTextViaFontSoftware(int x, int y, double xScale, double yScale, const char *text, uint32_t color,
                                   FontHandle font, uint32_t edgeColor, int vertical)
{
    if (!SoftwareTextPossible(font))
        return 0;
    DrawSettings &d = g_DrawSettings;
    SoftwareScreens &ss = g_SoftwareScreens;
    const RECT saved = d.DrawArea;
    const uint32_t bright = d.BrightColor;
    RECT area;
    const RECT screen = {0, 0, ss.Screen.Width, ss.Screen.Height};
    MEMIMG *work = StageText(text, color, font, edgeColor, vertical, 0, 0, screen, 4, &area);
    SetBright(BRIGHT_COLOR_WHITE);
    RECT out = {x, y, x + (int)((area.right - area.left) * xScale) + 3,
                y + (int)((area.bottom - area.top) * yScale) + 3};
    IntersectRectInPlace(&out, &saved);
    SetDrawArea(out);
    const int32_t rect[4] = {x, y, x + (int)(ss.Screen.Width * xScale) + 3, y + (int)(ss.Screen.Height * yScale) + 3};
    if (out.right > out.left && out.bottom > out.top)
        RasterBlitImageScaled(SoftDrawTarget(), work, rect, 1, ss.BlendImage);
    SetDrawArea(saved);
    SetBright(bright);
    return 0;
}

} // namespace Vornel
