// Font handles, creation rules and the default font, on a font system of
// the test's own (memory form, no window).
#include "VnFontTestKit.h"

using namespace Vornel;
using namespace VnFontTest;

namespace {

// Uses FontSystemTest's setup unchanged.
class FontHandles : public FontSystemTest {};

TEST_F(FontHandles, EveryInvalidHandleIsRefused)
{
    const FontHandle good = Make();
    ASSERT_NE(-1, good);
    const int slot = HandleSlotOf(good);
    // Kind bits 0x20000000 mark a font handle, as the 0x78000000 mask test further down shows.
    // Combined with the first free slot, this names a slot that holds no font.
    const FontHandle empty = (FontHandle)(0x20000000u | (uint32_t)FreeSlots()[0]);
    struct Bad {
        const char *what;
        FontHandle value;
    } bad[] = {
        {"-1", -1},
        {"bit 31", (FontHandle)((uint32_t)good | 0x80000000u)},
        {"kind 1", MakeHandleId(HANDLEKIND_IMAGE, HandleCheckOf(good), slot)},
        {"kind 5", MakeHandleId(HANDLEKIND_MASK, HandleCheckOf(good), slot)},
        {"slot 40", MakeHandleId(HANDLEKIND_FONT, HandleCheckOf(good), 40)},
        {"slot 0xFFFF", MakeHandleId(HANDLEKIND_FONT, HandleCheckOf(good), 0xFFFF)},
        {"empty slot", empty},
        {"other check", MakeHandleId(HANDLEKIND_FONT, (HandleCheckOf(good) + 1) & 0x7FF, slot)},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        // Sentinel values: a refused call must leave notice at 5 and size at 3, and both are
        // checked below.
        int32_t notice = 5;
        char face[8] = "x";
        int size = 3;
        uint8_t chars[8];
        EXPECT_EQ(nullptr, LookupFontRecord(b.value));
        EXPECT_EQ(0, IsLiveFontHandle(b.value));
        EXPECT_EQ(-1, RegisterFontLossNotice(b.value, &notice));
        EXPECT_EQ(5, notice);
        EXPECT_EQ(-1, SetFontLetterSpacing(2, b.value));
        EXPECT_EQ(-1, QueryFontFaceAndSize(face, sizeof face, &size, nullptr, b.value));
        EXPECT_EQ(3, size);
        EXPECT_EQ(-1, QueryFontHeight(b.value));
        EXPECT_EQ(-1, FlushFontGlyphCache(b.value));
        EXPECT_EQ(-1, PrepareFontCacheTexture(b.value));
        EXPECT_EQ(-1, CollectUncachedChars(b.value, "A", -1, chars, nullptr));
        EXPECT_EQ(nullptr, RasterizeGlyphsToCache(1, (const uint8_t *)"A\0\0", b.value));
        EXPECT_EQ(-1, MeasureTextWidth("A", -1, b.value, 0));
        EXPECT_EQ(-1, ReleaseFontHandle(b.value));
    }
    // None of the refusals above may have affected the real handle.
    EXPECT_EQ(1, IsLiveFontHandle(good));
    EXPECT_EQ(0, ReleaseFontHandle(good));
}

TEST_F(FontHandles, LimitLowestFreeSlotAndLossNotices)
{
    std::vector<FontHandle> made;
    // Each new font takes the lowest free slot, so creations follow FreeSlots() in order.
    for (int slot : FreeSlots()) {
        const FontHandle f = Make(12);
        ASSERT_NE(-1, f);
        EXPECT_EQ(slot, HandleSlotOf(f));
        // Bits 27 to 30 hold the handle kind, and fonts have 0x20000000 there.
        EXPECT_EQ(0x20000000, f & 0x78000000);
        made.push_back(f);
    }
    ASSERT_TRUE(FreeSlots().empty());
    // With every slot taken, creation fails and logs the limit of 40 handles.
    EXPECT_EQ(-1, Make(12));
    EXPECT_NE(std::string::npos, ReadLog().find("作成できるフォントハンドル数 40 の限界を超えました"));
    // A given slot that is taken: -1, no line.
    const size_t logLength = ReadLog().size();
    // The eighth argument asks for a particular slot. A taken slot is refused without a log line,
    // so the log length stays the same.
    EXPECT_EQ(-1, CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, HandleSlotOf(made[0]), -1));
    EXPECT_EQ(logLength, ReadLog().size());

    // Loss notices: cleared on registration, set on release; null removes.
    int32_t a = 7, b = 7;
    // Registering sets the notice value to 0, and releasing the font sets it to 1.
    EXPECT_EQ(0, RegisterFontLossNotice(made[3], &a));
    EXPECT_EQ(0, a);
    EXPECT_EQ(0, RegisterFontLossNotice(made[2], &b));
    // A null registration removes b, so releasing made[2] leaves b at 0.
    EXPECT_EQ(0, RegisterFontLossNotice(made[2], nullptr));
    EXPECT_EQ(0, b);
    EXPECT_EQ(0, ReleaseFontHandle(made[3]));
    EXPECT_EQ(1, a);
    EXPECT_EQ(0, ReleaseFontHandle(made[2]));
    EXPECT_EQ(0, b);
    // A second release of the same handle is refused.
    EXPECT_EQ(-1, ReleaseFontHandle(made[3]));

    // The lowest free slot comes back first.
    const FontHandle again = Make(12);
    EXPECT_EQ(HandleSlotOf(made[2]), HandleSlotOf(again));
    // The slot is the same, but a fresh check number makes the value differ.
    EXPECT_NE(made[2], again); // a new check number
    EXPECT_EQ(HandleSlotOf(made[3]), HandleSlotOf(Make(12)));
    // Handles that were already released return -1 here, which is ignored.
    for (FontHandle f : made)
        ReleaseFontHandle(f);
}

// Check numbers run to 2047 and start again at 0; a handle kept that long
// in the same slot is valid again.
TEST_F(FontHandles, CheckNumbersWrapAfter2047)
{
    // New handles take their check number from NextCheck, which the test sets directly.
    g_FontSystem.NextCheck = 2046;
    const FontHandle kept = Make(8);
    ASSERT_NE(-1, kept);
    EXPECT_EQ(2046, HandleCheckOf(kept));
    ASSERT_EQ(0, ReleaseFontHandle(kept));
    // After 2046 come 2047, 0 and 1. Each reuses the slot freed by the previous release, while the
    // kept value stays dead.
    const int expected[] = {2047, 0, 1};
    for (int check : expected) {
        const FontHandle f = Make(8);
        EXPECT_EQ(check, HandleCheckOf(f));
        EXPECT_EQ(HandleSlotOf(kept), HandleSlotOf(f));
        EXPECT_EQ(0, IsLiveFontHandle(kept));
        ASSERT_EQ(0, ReleaseFontHandle(f));
    }
    // Three creations after 2047 leave NextCheck at 2.
    EXPECT_EQ(2, g_FontSystem.NextCheck);
    g_FontSystem.NextCheck = 2046; // as after 2048 more creations
    // Slot and check 2046 together rebuild exactly the kept value, so the old handle is live
    // again.
    EXPECT_EQ(kept, Make(8));
    EXPECT_EQ(1, IsLiveFontHandle(kept));
}

TEST_F(FontHandles, CreationRulesAndFaceQuery)
{
    // Edge size above 1 sets the edge bit; an 8-bit screen clears antialiasing.
    const FontHandle edged = Make(16, 0, 3);
    ASSERT_NE(-1, edged);
    EXPECT_EQ(FONTTYPE_EDGE, LookupFontRecord(edged)->Type);
    EXPECT_EQ(3, LookupFontRecord(edged)->EdgeSize);
    g_FontTestHooks.ScreenBits8 = 1;
    // With ScreenBits8 set, FONTTYPE_ANTIALIAS_EDGE loses antialiasing and keeps the edge, whose
    // size comes out as 1 from the -1 default.
    const FontHandle on8 = Make(16, FONTTYPE_ANTIALIAS_EDGE, -1);
    ASSERT_NE(-1, on8);
    EXPECT_EQ(FONTTYPE_EDGE, LookupFontRecord(on8)->Type);
    EXPECT_EQ(1, LookupFontRecord(on8)->EdgeSize);
    g_FontTestHooks.ScreenBits8 = 0;
    // Without the 8-bit hook, antialiasing is kept.
    EXPECT_EQ(FONTTYPE_ANTIALIAS, LookupFontRecord(Make(16, FONTTYPE_ANTIALIAS, -1))->Type);

    // Defaults of -1; the built-in face reports an empty name.
    const FontHandle plain = CreateFontToHandle(nullptr, -1, -1, -1, -1, -1, 0, -1, -1);
    ASSERT_NE(-1, plain);
    char face[16];
    // The 'x' fill shows that the terminator is written at the start.
    memset(face, 'x', sizeof face);
    int size = 0, thickness = 0;
    EXPECT_EQ(0, QueryFontFaceAndSize(face, sizeof face, &size, &thickness, plain));
    EXPECT_STREQ("", face);
    EXPECT_EQ(16, size);
    EXPECT_EQ(6, thickness);
    EXPECT_EQ(16, QueryFontHeight(plain));

    // A named face is copied bounded and terminated.
    const char longName[] = "IPAGothic-with-a-long-tail";
    const FontHandle named = Make(14, -1, -1, 0, longName);
    ASSERT_NE(-1, named);
    char small[8 + 4];
    memset(small, '#', sizeof small);
    // A buffer length of 8 gets 7 name characters and a terminator. Bytes 8 to 11 keep their '#'
    // fill.
    EXPECT_EQ(0, QueryFontFaceAndSize(small, 8, nullptr, nullptr, named));
    EXPECT_STREQ("IPAGoth", small);
    for (int i = 8; i < (int)sizeof small; ++i)
        EXPECT_EQ('#', small[i]) << "byte " << i << " past the buffer";
    char full[64];
    EXPECT_EQ(0, QueryFontFaceAndSize(full, sizeof full, nullptr, nullptr, named));
    EXPECT_STREQ(longName, full);
}

TEST_F(FontHandles, RebuildKeepsHandlesAndSpacingWithEmptyCaches)
{
    const FontHandle a = Make(16), b = Make(20, FONTTYPE_EDGE, 2);
    ASSERT_NE(-1, a);
    ASSERT_NE(-1, b);
    ASSERT_EQ(0, SetFontLetterSpacing(3, a));
    int32_t notice = 0;
    ASSERT_EQ(0, RegisterFontLossNotice(b, &notice));
    const int before = MeasureTextWidth("AB", -1, a, 0);
    ASSERT_NE(nullptr, EntryOf(LookupFontRecord(a), "A"));
    const int nextCheck = g_FontSystem.NextCheck;
    // The rebuild keeps every handle valid without new check numbers. Loss notices fire and are
    // unregistered, and letter spacing, type and edge size carry over. Glyph caches start empty
    // but measure the same.
    ASSERT_EQ(0, RebuildAllFonts());
    EXPECT_EQ(1, notice);
    EXPECT_EQ(1, IsLiveFontHandle(a));
    EXPECT_EQ(1, IsLiveFontHandle(b));
    EXPECT_EQ(nextCheck, g_FontSystem.NextCheck);
    EXPECT_EQ(3, LookupFontRecord(a)->LetterSpacing);
    EXPECT_EQ(nullptr, LookupFontRecord(b)->LossNotice);
    EXPECT_EQ(FONTTYPE_EDGE, LookupFontRecord(b)->Type);
    EXPECT_EQ(2, LookupFontRecord(b)->EdgeSize);
    EXPECT_EQ(nullptr, EntryOf(LookupFontRecord(a), "A"));
    EXPECT_EQ(before, MeasureTextWidth("AB", -1, a, 0));

    // A reset keeps no letter spacing of the default font.
    ASSERT_EQ(0, SetFontLetterSpacing(4, ReadDefaultFontId()));
    ASSERT_EQ(0, ResetFontSystem());
    // A reset releases the fonts made by the test.
    EXPECT_EQ(0, IsLiveFontHandle(a));
    EXPECT_EQ(0, LookupFontRecord(ReadDefaultFontId())->LetterSpacing);
}

TEST_F(FontHandles, AfterReleaseAllNoValueIsLive)
{
    Make(16);
    Make(24, FONTTYPE_ANTIALIAS);
    ASSERT_EQ(0, ReleaseAllFonts());
    EXPECT_NE(std::string::npos, ReadLog().find("フォントの初期化は正常に終了しました"));
    // Every slot must be empty, and none of the 2048 check numbers of any slot may name a live
    // font.
    for (int slot = 0; slot < FONT_SLOT_COUNT; ++slot) {
        EXPECT_EQ(nullptr, g_FontSystem.Fonts[slot]);
        for (int check = 0; check < 2048; ++check)
            ASSERT_EQ(0, IsLiveFontHandle(MakeHandleId(HANDLEKIND_FONT, check, slot)));
    }
}

TEST_F(FontHandles, DefaultFontIsRemadeOnlyWhenASettingChanged)
{
    const FontHandle first = ReadDefaultFontId();
    int size = 0, thickness = 0;
    ASSERT_EQ(0, GetDefaultFontSize(&size, &thickness));
    EXPECT_EQ(16, size);
    EXPECT_EQ(6, thickness);
    // Setting the height the font already has keeps the same handle.
    ASSERT_EQ(0, SetDefaultFontHeight(16));
    EXPECT_EQ(first, ReadDefaultFontId());
    // A new height remakes the default font under a new handle and releases the old one.
    ASSERT_EQ(0, SetDefaultFontHeight(30));
    const FontHandle second = ReadDefaultFontId();
    EXPECT_NE(first, second);
    EXPECT_EQ(0, IsLiveFontHandle(first));
    EXPECT_EQ(30, QueryFontHeight(second));
    // With unchanged settings, SyncDefaultFont keeps the handle.
    ASSERT_EQ(0, SyncDefaultFont());
    EXPECT_EQ(second, ReadDefaultFontId());
    // -1 returns to the default height of 16.
    ASSERT_EQ(0, SetDefaultFontHeight(-1));
    EXPECT_EQ(16, QueryFontHeight(ReadDefaultFontId()));
    ASSERT_EQ(0, SetDefaultFontSizeAndThickness(22, 3));
    ASSERT_EQ(0, GetDefaultFontSize(&size, &thickness));
    EXPECT_EQ(22, size);
    EXPECT_EQ(3, thickness);
    const FontHandle third = ReadDefaultFontId();
    // Repeating the same size and thickness keeps the handle.
    ASSERT_EQ(0, SetDefaultFontSizeAndThickness(22, 3));
    EXPECT_EQ(third, ReadDefaultFontId());
    // A reset carries the default font's settings over.
    ASSERT_EQ(0, ResetFontSystem());
    ASSERT_EQ(0, GetDefaultFontSize(&size, &thickness));
    EXPECT_EQ(22, size);
    EXPECT_EQ(3, thickness);
}

// The game's result screen remakes the default font twice a frame: every
// GDI font made is gone again, and the process's GDI objects do not grow.
TEST_F(FontHandles, DefaultFontRemakesLeakNoGdiObjects)
{
    std::vector<HFONT> fonts;
    // Counts this process's GDI objects before 200 remakes that alternate between heights 30 and
    // 20.
    const DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(0, SetDefaultFontHeight(i % 2 ? 20 : 30));
        fonts.push_back(LookupFontRecord(ReadDefaultFontId())->Font);
    }
    const DWORD after = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    // Two objects of slack are allowed.
    EXPECT_LE(after, before + 2);
    // GetObjectType returns 0 for a deleted object. Only the last font, which is still the
    // default, exists.
    for (size_t i = 0; i + 1 < fonts.size(); ++i)
        EXPECT_EQ(0u, GetObjectType(fonts[i])) << "font " << i << " still exists";
    EXPECT_EQ((DWORD)OBJ_FONT, GetObjectType(fonts.back()));
}

} // namespace
