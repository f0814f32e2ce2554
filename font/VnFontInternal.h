// Engine-internal part of the fonts: the font table and records, the glyph
// cache's pieces (geometry, bitmap-to-cell renderers, software glyph
// writer) and the test seams. Not part of the game's API.
#pragma once

#include "font/VnFont.h"
#include "graphics/VnGraphicsInternal.h"

#include <windows.h>

namespace Vornel {

const int32_t GLYPH_CODE_SLOTS = 65536;
const int32_t GLYPH_CACHE_MAX_CELLS = 2024;
const int32_t FONT_FACE_BYTES = 256;
const int32_t DEFAULT_FACE_BYTES = 128;
const int32_t TEXT_FORMAT_BUFFER = 2048;

struct GlyphCacheEntry;

struct GlyphCodeSlot {
    int32_t Cached;
    GlyphCacheEntry *Entry;
};

struct GlyphCacheEntry {
    uint8_t InUse;
    int16_t OriginX;
    int16_t Top;      // tmAscent - gmptGlyphOrigin.y
    int16_t Advance;
    int32_t CellIndex; // -1 in the sentinel
    int16_t Width, Height;
    GlyphCodeSlot *Slot;
};

struct FontRecord {
    int32_t Check;
    int32_t *LossNotice;
    GlyphCacheEntry Entries[GLYPH_CACHE_MAX_CELLS + 1];
    GlyphCodeSlot Codes[GLYPH_CODE_SLOTS];
    int32_t Cursor;
    int32_t CellCount;
    uint8_t *Strip;
    int32_t StripPitch;
    int32_t StripBits;
    char Face[FONT_FACE_BYTES];
    int32_t Thickness;
    int32_t Size;
    int32_t LineHeight;
    int32_t Italic;
    int32_t LetterSpacing;
    int32_t CellSize;
    HFONT Font;
    int32_t Type;
    int32_t CharSet;
    int32_t EdgeSize;
    int32_t CacheWidth, CacheHeight;
    int32_t CellsPerColumn;
    int32_t CacheImage;
    int32_t EdgeImage;
    int32_t CacheImageLost;
    BASEIMAGE Staging;
    int32_t TextureForm;
};

struct DefaultFontSettings {
    FontHandle Font;
    char Face[DEFAULT_FACE_BYTES];
    int32_t Size;
    int32_t Thickness;
    int32_t Type;
    int32_t CharSet;
    int32_t EdgeSize;
    int32_t Italic;
    int32_t LetterSpacing;
};

struct FontSystemState {
    FontRecord *Fonts[FONT_SLOT_COUNT];
    int32_t NextCheck;
    int32_t TextureCacheOff;
    int32_t CacheCellCount;
    DefaultFontSettings Defaults;
};
extern FontSystemState g_FontSystem;

// ---- Test seams (never used by the game) ----
typedef DWORD(WINAPI *GlyphOutlineSource)(HDC dc, UINT code, UINT format, LPGLYPHMETRICS metrics, DWORD size,
                                          LPVOID buffer, const MAT2 *matrix);
struct FontTestHooks {
    GlyphOutlineSource Outline;  // null: GetGlyphOutlineA
    int32_t FailTextureCache;    // the cache image cannot be made
    int32_t ScreenBits8;         // the antialias rule sees an 8-bit screen
};
extern FontTestHooks g_FontTestHooks;

// ---- Handles ----
FontRecord *LookupFontRecord(FontHandle font);
// The depth the antialias rule looks at.
int FontScreenColorBits();

// ---- Cache geometry ----
struct GlyphCacheGeometry {
    int32_t Width, Height; // of the glyph area (the edge half not counted)
    int32_t CellCount;
    int32_t CellsPerColumn;
};
// requested 0: automatic.
GlyphCacheGeometry TextureCacheGeometry(int cellSize, int requested);
GlyphCacheGeometry MemoryCacheGeometry(int cellSize, int requested);
// Cell side and line height from the font's text metrics.
void FontCellMetrics(int maxCharWidth, int height, int edgeSize, int hasEdge, int32_t *cellSize,
                     int32_t *lineHeight);
// Bytes per row of a GGO_BITMAP / GGO_GRAY4_BITMAP bitmap.
int32_t GlyphBitmapPitch(UINT format, int blackBoxX);
// The cell's glyph area origin: (X, Y) of cell index in the form.
void GlyphCellOrigin(const FontRecord *font, int cellIndex, int32_t *x, int32_t *y);

// ---- Bitmap-to-cell renderers ----
struct GlyphBitmap {
    const uint8_t *Bits;
    int32_t Pitch;
    int32_t Width, Height; // black box
    UINT Format;           // GGO_BITMAP or GGO_GRAY4_BITMAP
};
// Memory form: cell rows start at strip row cellY; the cell is side x side.
void RenderGlyphToStripCell(uint8_t *strip, int32_t pitch, int32_t cellY, int32_t side, int fontType, int edge,
                            const GlyphBitmap &bitmap);
// Texture form: the glyph area (limit pixels square) at (x, y) of the
// staging image, its edge twin at (x + edgeOffset, y).
void RenderGlyphToStagingCell(BASEIMAGE *staging, int32_t x, int32_t y, int32_t limit, int32_t edgeOffset, int edge,
                              const GlyphBitmap &bitmap);
// Texture form grey value of coverage level v (0 to 16) in the staging format.
uint16_t StagingGreyValue(const PixelFormatInfo &format, int level);

// ---- Software glyph writer ----
struct SoftGlyph {
    const uint8_t *Cell; // first row of the glyph box in the strip
    int32_t Pitch;
    int32_t Width, Height;
    int32_t FontType;
};
// Writes the glyph whose box is (left, top, right, bottom) (vertical: turned
// clockwise) into target, only inside clip; screenBits picks the writer.
void WriteSoftwareGlyph(MEMIMG *target, const RECT &box, const RECT &clip, int vertical, int transparent,
                        int screenBits, const SoftGlyph &glyph, uint32_t text, uint32_t edge);

// A text or edge colour with the bright colour applied.
struct PreparedColor {
    uint32_t Value;  // screen format, black's bits removed
    uint32_t Packed; // 0xFF RR GG BB
};
PreparedColor PrepareTextColor(uint32_t color);

// ---- Cache and layout steps ----
int CollectUncachedChars(FontHandle font, const char *text, int length, uint8_t *chars, int32_t *count);
GlyphCacheEntry *RasterizeGlyphsToCache(int count, const uint8_t *chars, FontHandle font);
int SetupGlyphCache(FontRecord *font);
int LayoutAndPaintText(int mode, int x, int y, int scaleFlag, double xScale, double yScale, const char *text,
                       uint32_t color, MEMIMG *target, const RECT *clip, int transparent, FontHandle font,
                       uint32_t edgeColor, int length, int vertical, int32_t *sizeOut);

} // namespace Vornel
