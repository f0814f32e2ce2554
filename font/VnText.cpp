// Text layout with a font's glyph cache, and the text calls around it: the
// texture path's glyph draws, the mask and inversion brackets, formatted
// printing and measuring.
#include "font/VnFontInternal.h"
#include "system/VnSystem.h"

#include <stdarg.h>
#include <string.h>

namespace Vornel {

namespace {

// Holds three bytes per collected character for texts of up to 256 bytes. LayoutAndPaintText
// switches to a heap buffer for longer texts, and every shorter call writes this same static
// buffer.
uint8_t g_CharBuffer[256 * 3];

} // namespace

// Scales each channel of color by the matching channel of the bright colour over 255: bright
// 0x80FFFF and red 200 give 128 * 200 / 255 = 100. Value is the screen-format colour with every
// bit that ColorFromRgb sets for black cleared, and the software path reads it. Packed holds the
// same channels as opaque 0xFFRRGGBB for SetBrightPacked on the texture path.
PreparedColor PrepareTextColor(uint32_t color)
{
    int r = 0, g = 0, b = 0;
    RgbFromColor(color, &r, &g, &b);
    const uint32_t bright = g_DrawSettings.BrightColor;
    r = (int)((bright >> 16) & 0xFF) * r / 255;
    g = (int)((bright >> 8) & 0xFF) * g / 255;
    b = (int)(bright & 0xFF) * b / 255;
    PreparedColor p;
    p.Value = ColorFromRgb(r, g, b) & ~ColorFromRgb(0, 0, 0);
    p.Packed = 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
    return p;
}

namespace {

// Matches a single 0x20 byte or the pair 0x81 0x40, and reads c[1] only when c[0] is 0x81. Blank
// characters are not drawn but still move the pen.
bool IsBlankChar(const uint8_t *c) { return c[0] == 0x20 || (c[0] == 0x81 && c[1] == 0x40); }

// Filled once per layout call with the font, origin, scale flags and scales; Entry, Pen, SrcLeft
// and SrcTop are rewritten before each glyph. Pen is the distance along the line from X, or from Y
// when Vertical is set.
struct GlyphPlacement {
    const FontRecord *Font;
    const GlyphCacheEntry *Entry;
    int X, Y;
    double Pen;
    int SrcLeft, SrcTop;
    int Scaled, Vertical;
    double XScale, YScale;
};

// Restores g_System.SavedClipArea after SetClipArea, so the temporary per-glyph clips leave that
// saved area as it was.
void SetClipAreaKeepingSaved(const RECT &area)
{
    int32_t saved[4];
    memcpy(saved, g_System.SavedClipArea, sizeof saved);
    SetClipArea(area.left, area.top, area.right, area.bottom);
    memcpy(g_System.SavedClipArea, saved, sizeof saved);
}

// The draw area becomes box clipped to the saved area.
void ClipToBox(const RECT &saved, int left, int top, int right, int bottom)
{
    RECT box = {left, top, right, bottom};
    IntersectRectInPlace(&box, &saved);
    SetClipAreaKeepingSaved(box);
}

// Horizontal glyphs go through DrawImagePart at the integer pen, or through DrawImageRegion at
// float corners when scaled. Vertical glyphs are turned a quarter turn clockwise: image x runs
// down the screen and image y runs leftwards, so the glyph's top edge sits on the right at X +
// LineHeight - Top. The draw area is narrowed to the glyph's box first and put back at the end.
void DrawGlyphImage(const GlyphPlacement &p, int image, bool glyph)
{
    const GlyphCacheEntry &e = *p.Entry;
    const int w = e.Width, h = e.Height;
    if (!p.Vertical) {
        if (!p.Scaled) {
            DrawImagePart(p.X + (int)p.Pen + e.OriginX, p.Y + e.Top, p.SrcLeft, p.SrcTop, w, h, image, 1, 0);
            return;
        }
        const float x1 = (float)(p.X + p.Pen + p.XScale * e.OriginX), y1 = (float)(p.Y + p.YScale * e.Top);
        DrawImageRegion(x1, y1, (float)(x1 + p.XScale * w), (float)(y1 + p.YScale * h), p.SrcLeft, p.SrcTop, w, h,
                        image, 1);
        return;
    }
    const RECT saved = g_DrawSettings.DrawArea;
    if (!p.Scaled) {
        // The whole image is drawn rotated and offset so that source pixel (SrcLeft, SrcTop) lands
        // at (x0 - 0.5, y0 - 0.5), and the clip box hides every other cell. With x0 100, y0 50,
        // SrcLeft 34 and SrcTop 1, left is 100.5 and top is 15.5, and (34, 1) maps to (100.5 - 1,
        // 15.5 + 34).
        const int x0 = p.X + p.Font->LineHeight - e.Top, y0 = p.Y + (int)p.Pen + e.OriginX;
        ClipToBox(saved, x0 - h - 1, y0, x0 + 1, y0 + w);
        int iw = 0, ih = 0;
        GetTargetSize(image, &iw, &ih);
        const float left = (float)(x0 + p.SrcTop) - 0.5f, top = (float)(y0 - p.SrcLeft) - 0.5f;
        DrawImageFourCorners(left, top, left, top + (float)iw, left - (float)ih, top + (float)iw, left - (float)ih,
                             top, image, 1);
    } else {
        // Here only the glyph's cell is cut out as a sub-image, its corners are placed rotated,
        // and the sub-image is deleted afterwards. Filter mode 1 is set for the glyph pass, not
        // for the edge pass.
        const double m = p.X + p.XScale * (p.Font->LineHeight - e.Top);
        const double d = p.Y + p.Pen + p.YScale * e.OriginX;
        ClipToBox(saved, FloatToInt((float)(m - (int)(p.XScale * h))) - 1, FloatToInt((float)d),
                  FloatToInt((float)m) + 1, FloatToInt((float)(p.YScale * w + d)));
        const int sub = CreateSubImage(p.SrcLeft, p.SrcTop, w, h, image);
        if (glyph)
            SetFilterMode(1);
        const float l = (float)m - 0.5f, t = (float)d - 0.5f;
        const float r = (float)(m - p.XScale * h) - 0.5f, b = (float)(d + p.YScale * w) - 0.5f;
        DrawImageFourCorners(l, t, l, b, r, b, r, t, sub, 1);
        DeleteImage(sub);
    }
    // Puts back the draw area captured before ClipToBox.
    SetClipAreaKeepingSaved(saved);
}

// Drops the blend image for both passes and draws the edge image first when the font type has
// FONTTYPE_EDGE, so the text image lands over it. It then restores the blend image, its border
// values and the bright colour. The glyph colour travels through the bright colour, which is why
// it is replaced for each pass.
void PlaceTextureGlyph(const GlyphPlacement &p, const PreparedColor &text, const PreparedColor &edge)
{
    DrawSettings &d = g_DrawSettings;
    const int blendImage = d.BlendImage, border = d.BlendBorderParam, range = d.BlendBorderRange;
    AssignBlendImage(-1, 0, 0);
    const uint32_t bright = d.BrightColor;
    if (p.Font->Type & FONTTYPE_EDGE) {
        SetBrightPacked(edge.Packed);
        DrawGlyphImage(p, p.Font->EdgeImage, false);
    }
    SetBrightPacked(text.Packed);
    DrawGlyphImage(p, p.Font->CacheImage, true);
    AssignBlendImage(blendImage, border, range);
    SetBrightRgb((int)(bright >> 16) & 0xFF, (int)(bright >> 8) & 0xFF, (int)bright & 0xFF);
}

// Builds the destination box, turned for vertical text as in DrawGlyphImage, and hands
// WriteSoftwareGlyph the strip rows starting at SrcTop; clipping to clip happens there.
void PlaceSoftwareGlyph(const GlyphPlacement &p, MEMIMG *target, const RECT &clip, int transparent, uint32_t text,
                        uint32_t edge)
{
    const FontRecord &f = *p.Font;
    const GlyphCacheEntry &e = *p.Entry;
    const int pen = (int)p.Pen;
    RECT box;
    if (!p.Vertical) {
        box.left = p.X + pen + e.OriginX;
        box.top = p.Y + e.Top;
        box.right = box.left + e.Width;
        box.bottom = box.top + e.Height;
    } else {
        box.left = p.X + f.LineHeight - e.Top - e.Height;
        box.right = p.X + f.LineHeight - e.Top;
        box.top = p.Y + pen + e.OriginX;
        box.bottom = box.top + e.Width;
    }
    SoftGlyph g;
    g.Cell = f.Strip + (ptrdiff_t)p.SrcTop * f.StripPitch;
    g.Pitch = f.StripPitch;
    g.Width = e.Width;
    g.Height = e.Height;
    g.FontType = f.Type;
    WriteSoftwareGlyph(target, box, clip, p.Vertical, transparent, GetScreenColorBits(), g, text, edge);
}

} // namespace

// Walks the text once, fetching each character's cache entry (rasterising it on a miss) and
// advancing a double pen. Mode 1 also draws; mode 0 only measures. Returns the truncated pen
// length, 0 for null or empty text, and -1 when drawing is suspended, the font is unknown, or a
// buffer or glyph cannot be made.
int LayoutAndPaintText(int mode, int x, int y, int scaleFlag, double xScale, double yScale, const char *text,
                       uint32_t color, MEMIMG *target, const RECT *clip, int transparent, FontHandle font,
                       uint32_t edgeColor, int length, int vertical, int32_t *sizeOut)
{
    FontRecord *r = LookupFontRecord(font);
    if (g_DrawSettings.DrawingSuspended || r == nullptr)
        return -1;
    // Only the low byte counts, so 0x100 becomes 0.
    scaleFlag &= 0xFF;
    // Scales are forced to 1 for non-texture fonts and for drawing calls without the scale flag;
    // measuring keeps the scales it is given.
    if (!r->TextureForm || (mode != 0 && scaleFlag == 0)) {
        scaleFlag = 0;
        xScale = yScale = 1.0;
    }
    const double penScale = vertical ? yScale : xScale;
    const PreparedColor textColor = PrepareTextColor(color), edge = PrepareTextColor(edgeColor);
    if (text == nullptr || text[0] == '\0')
        return 0;
    const int whole = (int)strlen(text);
    // A length of -1, or one past the text's end, means the whole text.
    if (length == -1 || length > whole)
        length = whole;
    uint8_t *chars = g_CharBuffer;
    // Sized by the whole text rather than by length, so any clamped length fits.
    if (whole >= 257) {
        chars = (uint8_t *)TrackedAlloc(whole * 3, __FILE__, __LINE__);
        if (chars == nullptr)
            return -1;
    }
    int32_t count = 0;
    // Leaves count three-byte records in chars; the first two bytes of each index r->Codes.
    CollectUncachedChars(font, text, length, chars, &count);
    double pen = 0.0;
    GlyphPlacement p = {r, nullptr, x, y, 0.0, 0, 0, scaleFlag, vertical, xScale, yScale};
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t *c = chars + i * 3;
        // Low byte first: the bytes 0x81, 0x40 give 0x81 + 256 * 0x40 = 0x4081.
        const GlyphCodeSlot &slot = r->Codes[(uint16_t)(c[0] + 256 * c[1])];
        const GlyphCacheEntry *e = slot.Cached ? slot.Entry : RasterizeGlyphsToCache(1, c, font);
        // The loop stops with -1 on a failed entry, and the buffer is still freed below.
        if (e == nullptr) {
            AppendLog("テキストキャッシュの作成に失敗しました");
            result = -1;
            break;
        }
        // Blanks and empty glyphs are not drawn but still advance the pen.
        if (mode == 1 && !IsBlankChar(c) && (e->Width != 0 || e->Height != 0)) {
            p.Entry = e;
            p.Pen = pen;
            // Cells run column by column: with CellsPerColumn 8 and CellSize 34, cell 19 is in
            // column 2, row 3. A texture font adds 1, giving SrcLeft 69 and SrcTop 103.
            p.SrcLeft = e->CellIndex / r->CellsPerColumn * r->CellSize + (r->TextureForm ? 1 : 0);
            p.SrcTop = e->CellIndex % r->CellsPerColumn * r->CellSize + (r->TextureForm ? 1 : 0);
            // The software path draws only when both target and clip are given; otherwise the
            // glyph only advances the pen.
            if (r->TextureForm)
                PlaceTextureGlyph(p, textColor, edge);
            else if (target != nullptr && clip != nullptr)
                PlaceSoftwareGlyph(p, target, *clip, transparent, textColor.Value, edge.Value);
        }
        // Advance 12, spacing 2 and scale 1.5 move the pen by 21.
        pen += (e->Advance + r->LetterSpacing) * penScale;
    }
    if (result == 0) {
        // Width comes first, then height: the line height lies across the line and the pen length
        // along it.
        if (sizeOut != nullptr) {
            sizeOut[0] = vertical ? r->LineHeight : (int32_t)pen;
            sizeOut[1] = vertical ? (int32_t)pen : r->LineHeight;
        }
        result = (int)pen;
    }
    // Only a heap buffer is freed; the static one stays.
    if (chars != g_CharBuffer)
        TrackedFree(chars);
    return result;
}

namespace {

// Prepares the cache texture, then lays out in mode 1 with the draw area as clip and no software
// target. Returns 0 whatever the layout returns, and does nothing for non-texture fonts or null
// text.
int PaintTextureText(int x, int y, int scaleFlag, double xScale, double yScale, const char *text, uint32_t color,
                     FontHandle font, uint32_t edgeColor, int vertical)
{
    const FontRecord *r = LookupFontRecord(font);
    if (r == nullptr || !r->TextureForm || text == nullptr)
        return 0;
    PrepareFontCacheTexture(font);
    LayoutAndPaintText(1, x, y, scaleFlag, xScale, yScale, text, color, nullptr, &g_DrawSettings.DrawArea, 1, font,
                       edgeColor, (int)strlen(text), vertical, nullptr);
    return 0;
}

} // namespace

// Scale flag 0 makes the layout force both scales to 1.
int PaintTextViaFontTexture(int x, int y, const char *text, uint32_t color, FontHandle font, uint32_t edgeColor,
                            int vertical)
{
    return PaintTextureText(x, y, 0, 1.0, 1.0, text, color, font, edgeColor, vertical);
}

int PaintScaledTextViaFontTexture(int x, int y, double xScale, double yScale, const char *text, uint32_t color,
                                  FontHandle font, uint32_t edgeColor, int vertical)
{
    return PaintTextureText(x, y, 1, xScale, yScale, text, color, font, edgeColor, vertical);
}

// Checks the text and the handle, waits while the program is inactive, then looks the font up
// again. The draw is bracketed by the mask capture and, for subtractive blending without device
// blend-op support on a texture font, an inversion pass; the mask bracket encloses the inversion.
int PaintTextWithFont(int x, int y, const char *text, uint32_t color, FontHandle font, uint32_t edgeColor,
                      int vertical)
{
    DrawSettings &d = g_DrawSettings;
    if (text == nullptr || text[0] == '\0' || d.DrawingSuspended || d.EmptyDrawArea)
        return 0;
    if (LookupFontRecord(font) == nullptr) {
        AppendLog("フォントハンドル値が異常です\n");
        return -1;
    }
    WaitWhileInactive();
    const FontRecord *r = LookupFontRecord(font); // a rebuild may have run meanwhile
    if (r == nullptr)
        return -1;
    const bool texture = r->TextureForm != 0;
    const bool mask = IsMaskInUse() != 0;
    // Stays all zero only when neither the mask nor the inversion reads it, because both
    // conditions also make the branch below run.
    RECT rect = {};
    if ((d.BlendMode == BLENDMODE_SUB && texture) || mask || d.DrawTarget == DRAWTARGET_FRONT_BUFFER) {
        // Across the line: its height holds an edge on both sides, which
        // reaches past the size; outside the rectangle the mask would drop
        // those rows and the inversions would leave them added.
        const int across = (r->LineHeight > r->Size ? r->LineHeight : r->Size) + 3;
        // With LineHeight 20 and Size 16, horizontal text at y 100 gets rows 100 to 123, reaching
        // the draw area's right edge.
        rect.left = x;
        rect.top = y;
        rect.right = vertical ? x + across : d.DrawArea.right;
        rect.bottom = vertical ? d.DrawArea.bottom : y + across;
        // Text starting at or past the draw area's right edge is skipped, but this is checked only
        // when a rectangle is built.
        if (x >= d.DrawArea.right)
            return 0;
    }
    if (mask)
        CaptureForMaskedDraw(&rect);
    const bool invert = d.BlendMode == BLENDMODE_SUB && !g_GraphicsDevice.BlendOpSupported && texture;
    if (invert)
        BeginInvertPass(&rect);
    const int result = texture ? PaintTextViaFontTexture(x, y, text, color, font, edgeColor, vertical)
                               : PaintTextViaFontSoftware(x, y, text, color, font, edgeColor, vertical);
    if (invert)
        EndInvertPass(&rect);
    if (mask)
        ApplyMaskAfterDraw(&rect);
    return result;
}

// Formats into a TEXT_FORMAT_BUFFER-sized stack buffer through the bounded formatter and calls
// SyncDefaultFont before reading the default handle. Draws horizontally with edge colour 0 and
// returns what PaintTextWithFont returns.
int PrintTextFormatted(int x, int y, uint32_t color, const char *format, ...)
{
    char buffer[TEXT_FORMAT_BUFFER];
    va_list args;
    va_start(args, format);
    FormatTextBoundedV(buffer, (int32_t)sizeof buffer, format, args);
    va_end(args);
    SyncDefaultFont();
    return PaintTextWithFont(x, y, buffer, color, g_FontSystem.Defaults.Font, 0, 0);
}

// Lays out in mode 0 at scale 1 with no target, so nothing is drawn. Returns the pen length, 0 for
// empty text, or -1, including while drawing is suspended.
int MeasureTextWidth(const char *text, int length, FontHandle font, int vertical)
{
    return LayoutAndPaintText(0, 0, 0, 0, 1.0, 1.0, text, 0, nullptr, nullptr, 0, font, 0, length, vertical,
                              nullptr);
}

} // namespace Vornel
