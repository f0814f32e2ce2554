// Shared pieces of the font tests: a font system of its own (no engine
// needed for the memory form), a scripted glyph source in front of GDI, and
// readers of cells.
#pragma once

#include <gtest/gtest.h>

#include "VnLogCapture.h"
#include "font/VnFontInternal.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <string.h>

#include <string>
#include <vector>

namespace VnFontTest {

using namespace Vornel;

// Scripted answers for some character codes; the rest go to GDI.
struct ScriptedGlyphs {
    UINT FailCode = 0xFFFFFFFF;  // GDI_ERROR (at the size query)
    UINT EmptyCode = 0xFFFFFFFF; // size 0
    UINT BigCode = 0xFFFFFFFF;   // a full ink box of BigSize
    int BigWidth = 100, BigHeight = 90;
    UINT ShortCode = 0xFFFFFFFF; // a buffer too small for its box
    int Calls = 0;
};
inline ScriptedGlyphs g_Script;

inline DWORD WINAPI ScriptedOutline(HDC dc, UINT code, UINT format, LPGLYPHMETRICS gm, DWORD size, LPVOID buffer,
                                    const MAT2 *matrix)
{
    ScriptedGlyphs &s = g_Script;
    ++s.Calls;
    if (code == s.FailCode)
        return GDI_ERROR;
    if (code == s.EmptyCode) {
        memset(gm, 0, sizeof *gm);
        gm->gmCellIncX = 7;
        return 0;
    }
    if (code == s.BigCode || code == s.ShortCode) {
        const int w = code == s.BigCode ? s.BigWidth : 30, h = code == s.BigCode ? s.BigHeight : 30;
        memset(gm, 0, sizeof *gm);
        gm->gmBlackBoxX = (UINT)w;
        gm->gmBlackBoxY = (UINT)h;
        gm->gmptGlyphOrigin.x = -3;
        gm->gmptGlyphOrigin.y = 5;
        gm->gmCellIncX = 9;
        const DWORD pitch = (DWORD)GlyphBitmapPitch(format, w);
        const DWORD need = code == s.ShortCode ? pitch * h / 2 : pitch * h;
        if (buffer != nullptr)
            memset(buffer, format == GGO_BITMAP ? 0xFF : 16, need < size ? need : size);
        return need;
    }
    return GetGlyphOutlineA(dc, code, format, gm, size, buffer, matrix);
}

// A font system of the test's own: the set-up's default font in slot 0,
// Shift-JIS, memory form, a log file to read.
class FontSystemTest : public VornelTest::LogCaptureTest {
protected:
    void SetUp() override
    {
        LogCaptureTest::SetUp();
        g_Script = ScriptedGlyphs();
        g_FontTestHooks = FontTestHooks();
        ASSERT_EQ(0, SetupFontSystem());
        ASSERT_NE(-1, ReadDefaultFontId());
    }
    void TearDown() override
    {
        ReleaseAllFonts();
        g_FontTestHooks = FontTestHooks();
        EXPECT_EQ(0, GetTrackedBlockCount());
        EndLogFile();
        LogCaptureTest::TearDown();
    }
    static FontHandle Make(int size = 16, int type = -1, int edge = -1, int italic = 0, const char *face = nullptr)
    {
        return CreateFontToHandle(face, size, -1, type, CHARSET_SHIFTJIS, edge, italic, -1, -1);
    }
    static std::vector<int> FreeSlots()
    {
        std::vector<int> free;
        for (int i = 0; i < FONT_SLOT_COUNT; ++i)
            if (g_FontSystem.Fonts[i] == nullptr)
                free.push_back(i);
        return free;
    }
};

// The memory-form cell of an entry: value at (x, y) of its glyph box.
inline int CellAt(const FontRecord *r, const GlyphCacheEntry *e, int x, int y)
{
    const uint8_t *row = r->Strip + (ptrdiff_t)(e->CellIndex * r->CellSize + y) * r->StripPitch;
    if (r->Type == FONTTYPE_PLAIN)
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    return row[x];
}

inline const GlyphCacheEntry *EntryOf(const FontRecord *r, const char *ch)
{
    const uint8_t b0 = (uint8_t)ch[0], b1 = IsLeadByteForCharSet(ch, r->CharSet) ? (uint8_t)ch[1] : 0;
    const GlyphCodeSlot &slot = r->Codes[b0 + 256 * b1];
    return slot.Cached ? slot.Entry : nullptr;
}

// A Shift-JIS font of the built-in face.
inline FontHandle MakeFont(int size, int type = -1, int edge = -1)
{
    return CreateFontToHandle(nullptr, size, -1, type, CHARSET_SHIFTJIS, edge, 0, -1, -1);
}

// The draw target's pixels (0x00RRGGBB) over the top-left w x h.
inline std::vector<uint32_t> TargetPixels(int w, int h)
{
    std::vector<uint32_t> out;
    const int32_t rect[4] = {0, 0, w, h};
    BASEIMAGE view;
    EXPECT_EQ(0, LockTargetPixels(rect, &view));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.push_back(ReadBaseImageArgb(&view, x, y) & 0xFFFFFF);
    UnlockTargetPixels();
    return out;
}

} // namespace VnFontTest
