// The font table: handles, creation and release of fonts with their metrics,
// the default font, and the rebuild that keeps handle values.
#include "font/VnFontInternal.h"
#include "system/VnSystem.h"

#include <string.h>

namespace Vornel {

// The font records by slot, the next check number and the default settings; SetupFontSystem zeroes
// all of it before the first font is made.
FontSystemState g_FontSystem;
FontTestHooks g_FontTestHooks;

namespace {

const char BUILTIN_FACE[] = "ＭＳ ゴシック";
const uint32_t FONT_HANDLE_BASE = 0x20000000u;

// GDI character set of each CharSetCode.
const BYTE GDI_CHARSETS[] = {DEFAULT_CHARSET, SHIFTJIS_CHARSET, HANGUL_CHARSET, CHINESEBIG5_CHARSET,
                             GB2312_CHARSET};

// Maps a CharSetCode to a GDI set by index; any code outside the table, such as 5 or -1, falls
// back to DEFAULT_CHARSET.
BYTE GdiCharSet(int code)
{
    return code >= 0 && code < (int)(sizeof GDI_CHARSETS) ? GDI_CHARSETS[code] : (BYTE)DEFAULT_CHARSET;
}

HFONT MakeGdiFont(int size, int thickness, int italic, BYTE charSet, const char *face)
{
    // The height is the size and the weight is thickness times 100, so 6 gives 600; glyphs are
    // requested non-antialiased and fixed pitch.
    return CreateFontA(size, 0, 0, 0, thickness * 100, (DWORD)italic, FALSE, FALSE, charSet, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH, face);
}

// The three attempts of a named face or of the built-in one.
HFONT CreateRecordFont(const FontRecord *r, int charSetCode)
{
    const BYTE set = GdiCharSet(charSetCode);
    HFONT font;
    // A named face tries the requested set, then DEFAULT_CHARSET, then SHIFTJIS_CHARSET. The
    // built-in face below tries the requested set, then drops italic and the set, and last passes
    // no face so GDI picks one.
    if (r->Face[0] != '\0') {
        font = MakeGdiFont(r->Size, r->Thickness, r->Italic, set, r->Face);
        if (font == nullptr)
            font = MakeGdiFont(r->Size, r->Thickness, r->Italic, DEFAULT_CHARSET, r->Face);
        if (font == nullptr)
            font = MakeGdiFont(r->Size, r->Thickness, r->Italic, SHIFTJIS_CHARSET, r->Face);
        if (font == nullptr)
            AppendLog("指定のフォントの作成に失敗しました\n");
        return font;
    }
    font = MakeGdiFont(r->Size, r->Thickness, r->Italic, set, BUILTIN_FACE);
    if (font == nullptr)
        font = MakeGdiFont(r->Size, r->Thickness, 0, DEFAULT_CHARSET, BUILTIN_FACE);
    if (font == nullptr)
        font = MakeGdiFont(r->Size, r->Thickness, 0, DEFAULT_CHARSET, nullptr);
    if (font == nullptr)
        AppendLog("フォントの作成に失敗しました\n");
    return font;
}

// Cell size and line height from the GDI font's metrics; -1 without a DC.
int ReadFontMetrics(FontRecord *r, HFONT font)
{
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
        AppendLog("ＤＣの取得に失敗しました\n");
        return -1;
    }
    // The font must be selected into a DC to read its metrics; the old object goes back in before
    // the DC is deleted.
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA tm = {};
    GetTextMetricsA(dc, &tm);
    FontCellMetrics(tm.tmMaxCharWidth, tm.tmHeight, r->EdgeSize, r->Type & FONTTYPE_EDGE, &r->CellSize,
                    &r->LineHeight);
    SelectObject(dc, old);
    DeleteDC(dc);
    return 0;
}

int LowestFreeSlot()
{
    for (int i = 0; i < FONT_SLOT_COUNT; ++i)
        if (g_FontSystem.Fonts[i] == nullptr)
            return i;
    return -1;
}

// Undoes a creation that failed after the record was stored.
FontHandle AbandonFont(FontRecord *r, int slot)
{
    if (r->Font != nullptr) {
        HFONT font = r->Font;
        r->Font = nullptr; // the release below must not delete it again
        DeleteObject(font);
    }
    // The handle built below has check 0, so the record's check is set to match and the lookup
    // inside ReleaseFontHandle finds the record.
    r->Check = 0;
    ReleaseFontHandle((FontHandle)(FONT_HANDLE_BASE | (uint32_t)slot));
    return -1;
}

// A snapshot of the settings needed to recreate a font, taken because releasing the handle frees
// the record.
struct FontCopy {
    char Face[FONT_FACE_BYTES];
    int32_t Size, Thickness, Type, CharSet, EdgeSize, Italic, LetterSpacing, Check;
};

void CopyFontSettings(const FontRecord *r, FontCopy *c)
{
    CopyStringBounded(c->Face, (int32_t)sizeof c->Face, r->Face);
    c->Size = r->Size;
    c->Thickness = r->Thickness;
    c->Type = r->Type;
    c->CharSet = r->CharSet;
    c->EdgeSize = r->EdgeSize;
    c->Italic = r->Italic;
    c->LetterSpacing = r->LetterSpacing;
    c->Check = r->Check;
}

} // namespace

// The test hook makes the antialias rule act as on an 8-bit screen.
int FontScreenColorBits() { return g_FontTestHooks.ScreenBits8 ? 8 : GetScreenColorBits(); }

FontRecord *LookupFontRecord(FontHandle font)
{
    // A handle resolves only if its kind is font, its slot is in range and filled, and the
    // record's check equals the handle's; a stale handle to a reused slot fails unless the check
    // number matches.
    if (font < 0 || HandleKindOf(font) != HANDLEKIND_FONT)
        return nullptr;
    const int slot = HandleSlotOf(font);
    if (slot >= FONT_SLOT_COUNT)
        return nullptr;
    FontRecord *r = g_FontSystem.Fonts[slot];
    if (r == nullptr || r->Check != HandleCheckOf(font))
        return nullptr;
    return r;
}

int IsLiveFontHandle(FontHandle value) { return LookupFontRecord(value) != nullptr ? 1 : 0; }

FontHandle CreateFontToHandle(const char *face, int size, int thickness, int fontType, int charSet, int edgeSize,
                              int italic, int slot, int checkNumber)
{
    FontSystemState &fs = g_FontSystem;
    if (g_System.WindowDestroyed == 1)
        return -1;
    if (fontType == -1)
        fontType = FONTTYPE_PLAIN;
    // An edge size above 1 forces the edge bit. This test comes before the -1 default, so a
    // defaulted edge size of 1 leaves the type as given.
    if (edgeSize > 1)
        fontType |= FONTTYPE_EDGE;
    if (size == -1)
        size = 16;
    if (thickness == -1)
        thickness = 6;
    if (edgeSize == -1)
        edgeSize = 1;
    if (charSet == -1)
        charSet = g_System.CharSet;
    // An explicit slot must be in range and empty; -1 takes the lowest empty slot, failing with a
    // log line when all are full.
    if (slot == -1) {
        slot = LowestFreeSlot();
        if (slot < 0) {
            AppendLogFormat("作成できるフォントハンドル数 %d の限界を超えました", FONT_SLOT_COUNT);
            return -1;
        }
    } else if (slot < 0 || slot >= FONT_SLOT_COUNT || fs.Fonts[slot] != nullptr) {
        return -1;
    }
    FontRecord *r = (FontRecord *)TrackedAllocZero((int)sizeof(FontRecord), __FILE__, __LINE__);
    if (r == nullptr) {
        AppendLog("フォント管理用メモリ領域の確保に失敗しました\n");
        return -1;
    }
    fs.Fonts[slot] = r;
    // Set before anything can fail, so releasing an abandoned record skips the image deletion
    // rather than deleting image 0.
    r->CacheImage = -1;
    r->EdgeImage = -1;
    // On an 8-bit screen the antialias bit is dropped: type 3 becomes 1, and type 2 becomes 0.
    if (FontScreenColorBits() == 8)
        fontType &= ~FONTTYPE_ANTIALIAS;
    r->Size = size;
    r->Thickness = thickness;
    r->Type = fontType;
    r->EdgeSize = edgeSize;
    r->Italic = italic;
    r->LetterSpacing = 0;
    if (checkNumber != -1) {
        // A given check number keeps its low 11 bits, so 2049 gives 1. Otherwise the counter hands
        // out 0 to 2047 and wraps to 0.
        r->Check = checkNumber & 0x7FF;
    } else {
        r->Check = fs.NextCheck;
        fs.NextCheck = (fs.NextCheck + 1) % 2048;
    }
    // The texture form is chosen only when Direct3D is in use and the texture cache is not
    // switched off.
    r->TextureForm = g_ScreenSettings.Direct3DInUse && fs.TextureCacheOff == 0 ? 1 : 0;
    CopyStringBounded(r->Face, FONT_FACE_BYTES, face != nullptr ? face : "");

    HFONT font = CreateRecordFont(r, charSet);
    if (font == nullptr)
        return AbandonFont(r, slot);
    if (ReadFontMetrics(r, font) < 0) {
        DeleteObject(font);
        return AbandonFont(r, slot);
    }
    r->Font = font;
    if (SetupGlyphCache(r) < 0)
        return AbandonFont(r, slot);
    // The check goes in from bit 16 up, then the base and the slot: check 5 in slot 3 gives
    // 0x20050003. The record already holds this check, so the flush finds it.
    const FontHandle handle = (FontHandle)(((uint32_t)r->Check << 16) | FONT_HANDLE_BASE | (uint32_t)slot);
    FlushFontGlyphCache(handle);
    r->CharSet = charSet;
    // Any earlier loss notice is dropped; a holder must register again after each creation.
    r->LossNotice = nullptr;
    return handle;
}

int ReleaseFontHandle(FontHandle font)
{
    FontRecord *r = LookupFontRecord(font);
    if (r == nullptr)
        return -1;
    if (r->Font != nullptr)
        DeleteObject(r->Font);
    r->Font = nullptr;
    if (r->Strip != nullptr)
        TrackedFree(r->Strip);
    r->Strip = nullptr;
    // The edge image is deleted together with the cache image, and only when the cache image
    // exists.
    if (r->CacheImage >= 0) {
        DeleteImage(r->CacheImage);
        DeleteImage(r->EdgeImage);
    }
    r->CacheImage = -1;
    r->EdgeImage = -1;
    if (r->Staging.pixels != nullptr)
        TrackedFree(r->Staging.pixels);
    r->Staging.pixels = nullptr;
    // The registered flag becomes 1, so its holder knows to make the font again.
    if (r->LossNotice != nullptr)
        *r->LossNotice = 1;
    TrackedFree(r);
    g_FontSystem.Fonts[HandleSlotOf(font)] = nullptr;
    return 0;
}

int RegisterFontLossNotice(FontHandle font, int32_t *flag)
{
    FontRecord *r = LookupFontRecord(font);
    if (r == nullptr)
        return -1;
    r->LossNotice = flag;
    if (flag != nullptr)
        *flag = 0;
    return 0;
}

int SetFontLetterSpacing(int spacing, FontHandle font)
{
    FontRecord *r = LookupFontRecord(font);
    if (r == nullptr)
        return -1;
    r->LetterSpacing = spacing;
    return 0;
}

int QueryFontFaceAndSize(char *face, int32_t faceSize, int *size, int *thickness, FontHandle font)
{
    const FontRecord *r = LookupFontRecord(font);
    if (r == nullptr)
        return -1;
    if (face != nullptr && faceSize > 0)
        CopyStringBounded(face, faceSize, r->Face);
    if (size != nullptr)
        *size = r->Size;
    if (thickness != nullptr)
        *thickness = r->Thickness;
    return 0;
}

int QueryFontHeight(FontHandle font)
{
    const FontRecord *r = LookupFontRecord(font);
    return r != nullptr ? r->Size : -1;
}

FontHandle ReadDefaultFontId() { return g_FontSystem.Defaults.Font; }

int SetupFontSystem()
{
    FontSystemState &fs = g_FontSystem;
    // Zeroing drops the slot pointers without releasing them and restarts check numbers at 0.
    memset(&fs, 0, sizeof fs);
    DefaultFontSettings &d = fs.Defaults;
    d.Font = -1;
    d.Size = 16;
    d.Thickness = 6;
    d.Type = FONTTYPE_PLAIN;
    d.CharSet = g_System.CharSet;
    d.EdgeSize = 1;
    return ResetFontSystem();
}

int ResetFontSystem()
{
    FontSystemState &fs = g_FontSystem;
    DefaultFontSettings &d = fs.Defaults;
    AppendLog("フォントの初期化を行います\n");
    IndentLog();
    FontCopy old;
    const FontRecord *current = LookupFontRecord(d.Font);
    // The default font's settings are copied before the loop below frees its record, so it is
    // recreated with its own face, type and edge rather than the stored defaults.
    if (current != nullptr)
        CopyFontSettings(current, &old);
    for (int i = 0; i < FONT_SLOT_COUNT; ++i) {
        FontRecord *r = fs.Fonts[i];
        if (r != nullptr)
            ReleaseFontHandle((FontHandle)(((uint32_t)r->Check << 16) | FONT_HANDLE_BASE | (uint32_t)i));
    }
    // The default gets a fresh slot and check, so its handle value may change.
    if (current != nullptr)
        d.Font = CreateFontToHandle(old.Face, old.Size, old.Thickness, old.Type, old.CharSet, old.EdgeSize,
                                    old.Italic, -1, -1);
    else
        d.Font = CreateFontToHandle(nullptr, d.Size, d.Thickness, d.Type, d.CharSet, d.EdgeSize, d.Italic, -1, -1);
    UnindentLog();
    AppendLog("フォントの初期化は正常に終了しました\n");
    return 0;
}

int ReleaseAllFonts()
{
    ResetFontSystem();
    // The reset just made a new default font; releasing it leaves every slot empty.
    ReleaseFontHandle(g_FontSystem.Defaults.Font);
    return 0;
}

int RebuildAllFonts()
{
    FontSystemState &fs = g_FontSystem;
    for (int i = 0; i < FONT_SLOT_COUNT; ++i) {
        FontRecord *r = fs.Fonts[i];
        if (r == nullptr)
            continue;
        FontCopy c;
        CopyFontSettings(r, &c);
        // Release and create in the same slot with the same check, so the handle value stays
        // valid. The new record starts with letter spacing 0, hence the call after.
        ReleaseFontHandle((FontHandle)(((uint32_t)c.Check << 16) | FONT_HANDLE_BASE | (uint32_t)i));
        const FontHandle font = CreateFontToHandle(c.Face, c.Size, c.Thickness, c.Type, c.CharSet, c.EdgeSize,
                                                   c.Italic, i, c.Check);
        SetFontLetterSpacing(c.LetterSpacing, font);
    }
    return 0;
}

int SyncDefaultFont()
{
    DefaultFontSettings &d = g_FontSystem.Defaults;
    const FontRecord *r = LookupFontRecord(d.Font);
    // The font is kept when every compared setting matches; letter spacing is not compared, but it
    // is reapplied on each recreation.
    if (r != nullptr && StringsDiffer(r->Face, d.Face) == 0 && r->Type == d.Type && r->Size == d.Size &&
        r->Thickness == d.Thickness && r->CharSet == d.CharSet && r->EdgeSize == d.EdgeSize && r->Italic == d.Italic)
        return 0;
    ReleaseFontHandle(d.Font);
    d.Font = CreateFontToHandle(d.Face, d.Size, d.Thickness, d.Type, d.CharSet,
                                (d.Type & FONTTYPE_EDGE) ? d.EdgeSize : -1, d.Italic, -1, -1);
    SetFontLetterSpacing(d.LetterSpacing, d.Font);
    return 0;
}

int SetDefaultFontHeight(int size)
{
    g_FontSystem.Defaults.Size = size == -1 ? 16 : size;
    return SyncDefaultFont();
}

int SetDefaultFontSizeAndThickness(int size, int thickness)
{
    DefaultFontSettings &d = g_FontSystem.Defaults;
    d.Size = size == -1 ? 16 : size;
    d.Thickness = thickness == -1 ? 6 : thickness;
    return SyncDefaultFont();
}

int GetDefaultFontSize(int *size, int *thickness)
{
    char face[FONT_FACE_BYTES];
    // The face is read into a local buffer and thrown away; the result is -1 when the default
    // handle is not live.
    return QueryFontFaceAndSize(face, (int32_t)sizeof face, size, thickness, g_FontSystem.Defaults.Font);
}

} // namespace Vornel
